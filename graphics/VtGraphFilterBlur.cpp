// Gaussian blur: the kernel (paired taps, cached across runs) and the separable blur in 16.16 fixed
// point over ARGB8 work images, or the two device passes. Stands on the filter framework and the
// float helpers of the foundation.
#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "foundation/VtBaseFunc.h"
#include "foundation/VtMemory.h"
#include "graphics/VtGraphFilter.h"
#include "graphics/VtGraphFilterPixel.h"
#include "graphics/VtGraphicsDispatch.h"

namespace Vantrel {

static struct {
    float Strength = -10000000.0f;
    int32_t TapCount = 0;
    float Weights[16];
} GaussKernelCache;

int GraphFilter_GaussTapCount(int pixelWidth)
{
    if (pixelWidth <= 8) return 8;
    if (pixelWidth <= 16) return 16;
    return 32;
}

const float* GraphFilter_GaussKernel(int tapCount, float strength)
{
    const float moved = GaussKernelCache.Strength - strength;
    if (moved > 0.0002f || moved < -0.0002f || tapCount != GaussKernelCache.TapCount) {
        GaussKernelCache.Strength = strength;
        GaussKernelCache.TapCount = tapCount;
        const float variance = strength > 1e-10f ? strength : 1e-10f;
        const int n = tapCount / 2;
        float sum = 0.0f;
        for (int k = 0; k < n; k++) {
            const float x = ((float)(k * k) * -0.5f) / variance;
            GaussKernelCache.Weights[k] = BaseFunc_Exp(x);
            sum = k == 0 ? sum + GaussKernelCache.Weights[0] : sum + (GaussKernelCache.Weights[k] + GaussKernelCache.Weights[k]);
        }
        for (int k = 0; k < n; k++) GaussKernelCache.Weights[k] = GaussKernelCache.Weights[k] / sum;
    }
    return GaussKernelCache.Weights;
}

// One line of the blur: count pixels read from `in` at `inStep` bytes apart, written to `out` at
// `outStep`; every channel of a pixel together. Positions off either end read the end pixel. The plain
// road, taken when a tap weight does not fit the 16-bit lanes of the wide one.
static void GraphFilter_GaussLine(const uint8_t* in, int inStep, uint8_t* out, int outStep, int count,
                                  const int32_t* weights, int n)
{
    const int reach = 2 * (n - 1);
    for (int i = 0; i < count; i++) {
        int32_t sum[4] = {0, 0, 0, 0};
        const bool inside = i - reach >= 0 && i + reach < count;
        for (int k = 1; k < n; k++) {
            int j1 = i - (2 * k - 1), j2 = i - 2 * k, j3 = i + 2 * k - 1, j4 = i + 2 * k;
            if (!inside) {
                j1 = j1 < 0 ? 0 : j1;
                j2 = j2 < 0 ? 0 : j2;
                j3 = j3 >= count ? count - 1 : j3;
                j4 = j4 >= count ? count - 1 : j4;
            }
            const uint8_t* p1 = in + (int64_t)j1 * inStep;
            const uint8_t* p2 = in + (int64_t)j2 * inStep;
            const uint8_t* p3 = in + (int64_t)j3 * inStep;
            const uint8_t* p4 = in + (int64_t)j4 * inStep;
            const int32_t w = weights[k];
            for (int c = 0; c < 4; c++) sum[c] += w * (p1[c] + p2[c] + p3[c] + p4[c]);
        }
        const uint8_t* p0 = in + (int64_t)i * inStep;
        uint8_t* o = out + (int64_t)i * outStep;
        for (int c = 0; c < 4; c++) o[c] = (uint8_t)(((sum[c] >> 1) + weights[0] * p0[c]) >> 16);
    }
}

// The vertical pass row by row: every output row gathers its rows of the input whole, so the image
// is read in memory order.
static int GraphFilter_GaussColumns(const BaseImage* in, BaseImage* out, const int32_t* weights, int n)
{
    const int width = in->width, height = in->height;
    const int values = width * 4;
    int32_t stackSums[1024];
    int32_t* sums = stackSums;
    if (values > 1024) {
        const int64_t bytes = (int64_t)values * 4;
        if (bytes > 0x7FFFFFFF) return -1;
        sums = static_cast<int32_t*>(Memory_Allocate((uint32_t)bytes, __FILE__, __LINE__));
        if (sums == nullptr) return -1;
    }
    for (int y = 0; y < height; y++) {
        memset(sums, 0, sizeof(int32_t) * values);
        for (int k = 1; k < n; k++) {
            int r1 = y - (2 * k - 1), r2 = y - 2 * k, r3 = y + 2 * k - 1, r4 = y + 2 * k;
            r1 = r1 < 0 ? 0 : r1;
            r2 = r2 < 0 ? 0 : r2;
            r3 = r3 >= height ? height - 1 : r3;
            r4 = r4 >= height ? height - 1 : r4;
            const uint8_t* p1 = GraphFilter_Row(in, r1);
            const uint8_t* p2 = GraphFilter_Row(in, r2);
            const uint8_t* p3 = GraphFilter_Row(in, r3);
            const uint8_t* p4 = GraphFilter_Row(in, r4);
            const int32_t w = weights[k];
            for (int v = 0; v < values; v++) sums[v] += w * (p1[v] + p2[v] + p3[v] + p4[v]);
        }
        const uint8_t* p0 = GraphFilter_Row(in, y);
        uint8_t* o = GraphFilter_Row(out, y);
        const int32_t w0 = weights[0];
        for (int v = 0; v < values; v++) o[v] = (uint8_t)(((sums[v] >> 1) + w0 * p0[v]) >> 16);
    }
    if (sums != stackSums) Memory_Free(sums);
    return 0;
}

// ---- The wide road: SSE2, eight channel values (two pixels) a step, the same 32-bit arithmetic ----
// The taps go in pairs through one multiply-add: the 16-bit sums of four pixels of tap k interleaved
// with those of tap k + 1, against the pair of weights (W[k], W[k + 1]). A sum of four bytes fits 16 bits,
// and a weight below 2^15 in size (every weight after the centre's, for a kernel that sums to one) fits
// a lane. The centre's weight takes any 32-bit value: its product is made of 16-bit halves.

// The tap weights as the pairs' lanes: pair p holds W[2p + 1] in its low half and W[2p + 2] (0 past the
// last tap) in its high half.
struct GaussWide {
    int pairs;
    __m128i pair[8];
    __m128i centreLow, centreHigh;   // W[0]'s low and high 16 bits in every lane
};

static bool GraphFilter_GaussWideWeights(const int32_t* weights, int n, GaussWide* wide)
{
    for (int k = 1; k < n; k++)
        if (weights[k] < -32768 || weights[k] > 32767) return false;
    wide->pairs = n / 2;
    for (int p = 0; p < wide->pairs; p++) {
        const int k = 2 * p + 1;
        const uint32_t low = (uint16_t)weights[k], high = k + 1 < n ? (uint16_t)weights[k + 1] : 0;
        wide->pair[p] = _mm_set1_epi32((int)(low | high << 16));
    }
    wide->centreLow = _mm_set1_epi16((short)(uint16_t)weights[0]);
    wide->centreHigh = _mm_set1_epi16((short)(uint16_t)((uint32_t)weights[0] >> 16));
    return true;
}

// The tap sums of two pixels (eight 16-bit values) of taps k and k + 1 into the two pixels' 32-bit sums.
static inline void GraphFilter_GaussAddPair(__m128i tapK, __m128i tapNext, __m128i pair, __m128i* sum0, __m128i* sum1)
{
    *sum0 = _mm_add_epi32(*sum0, _mm_madd_epi16(_mm_unpacklo_epi16(tapK, tapNext), pair));
    *sum1 = _mm_add_epi32(*sum1, _mm_madd_epi16(_mm_unpackhi_epi16(tapK, tapNext), pair));
}

// ((sum >> 1) + W[0] x centre) >> 16 for two pixels, as the low bytes of their eight values.
static inline __m128i GraphFilter_GaussFinish(__m128i sum0, __m128i sum1, __m128i centre, const GaussWide& wide)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i productLow = _mm_mullo_epi16(centre, wide.centreLow);
    const __m128i productHigh = _mm_mulhi_epu16(centre, wide.centreLow);
    const __m128i upper = _mm_mullo_epi16(centre, wide.centreHigh);   // times 65536: only its low half counts
    const __m128i centre0 = _mm_add_epi32(_mm_unpacklo_epi16(productLow, productHigh), _mm_unpacklo_epi16(zero, upper));
    const __m128i centre1 = _mm_add_epi32(_mm_unpackhi_epi16(productLow, productHigh), _mm_unpackhi_epi16(zero, upper));
    const __m128i byteMask = _mm_set1_epi32(0xFF);
    const __m128i out0 = _mm_and_si128(_mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(sum0, 1), centre0), 16), byteMask);
    const __m128i out1 = _mm_and_si128(_mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(sum1, 1), centre1), 16), byteMask);
    return _mm_packus_epi16(_mm_packs_epi32(out0, out1), zero);
}

// The horizontal pass of one row: the row widened to 16-bit values in `line`, with `reach` copies of its
// first pixel before it and of its last pixel after it (and one more, for a last odd pixel), so that
// every tap reads straight from memory. The result goes to `out` as bytes and to `wideOut` as 16-bit
// values for the vertical pass.
static void GraphFilter_GaussLineWide(const uint8_t* in, uint8_t* out, int16_t* wideOut, int count, int n,
                                      const GaussWide& wide, int16_t* line)
{
    const int reach = 2 * (n - 1);
    const __m128i zero = _mm_setzero_si128();
    const __m128i first = _mm_unpacklo_epi8(_mm_cvtsi32_si128((int)GraphFilter_LoadPacked(in)), zero);
    const __m128i last = _mm_unpacklo_epi8(_mm_cvtsi32_si128((int)GraphFilter_LoadPacked(in + (ptrdiff_t)(count - 1) * 4)), zero);
    int16_t* at = line;
    for (int i = 0; i < reach; i++, at += 4) _mm_storel_epi64((__m128i*)at, first);
    int x = 0;
    for (; x + 4 <= count; x += 4, at += 16) {
        const __m128i v = _mm_loadu_si128((const __m128i*)(in + (ptrdiff_t)x * 4));
        _mm_storeu_si128((__m128i*)at, _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128((__m128i*)(at + 8), _mm_unpackhi_epi8(v, zero));
    }
    for (; x < count; x++, at += 4)
        _mm_storel_epi64((__m128i*)at, _mm_unpacklo_epi8(_mm_cvtsi32_si128((int)GraphFilter_LoadPacked(in + (ptrdiff_t)x * 4)), zero));
    for (int i = 0; i <= reach; i++, at += 4) _mm_storel_epi64((__m128i*)at, last);

    // The sum of four pixels of tap k (positions -(2k - 1), -2k, 2k - 1 and 2k) for two output pixels.
    auto tap = [](const int16_t* centre, int k) {
        return _mm_add_epi16(_mm_add_epi16(_mm_loadu_si128((const __m128i*)(centre - (2 * k - 1) * 4)),
                                           _mm_loadu_si128((const __m128i*)(centre - 2 * k * 4))),
                             _mm_add_epi16(_mm_loadu_si128((const __m128i*)(centre + (2 * k - 1) * 4)),
                                           _mm_loadu_si128((const __m128i*)(centre + 2 * k * 4))));
    };
    const int fullPairs = (n - 1) / 2;
    for (int i = 0; i < count; i += 2) {
        const int16_t* centre = line + (ptrdiff_t)(i + reach) * 4;
        __m128i sum0 = _mm_setzero_si128(), sum1 = _mm_setzero_si128();
        int p = 0;
        for (; p < fullPairs; p++) GraphFilter_GaussAddPair(tap(centre, 2 * p + 1), tap(centre, 2 * p + 2), wide.pair[p], &sum0, &sum1);
        if (p < wide.pairs) GraphFilter_GaussAddPair(tap(centre, 2 * p + 1), zero, wide.pair[p], &sum0, &sum1);
        const __m128i result = GraphFilter_GaussFinish(sum0, sum1, _mm_loadu_si128((const __m128i*)centre), wide);
        if (i + 1 < count) _mm_storel_epi64((__m128i*)(out + (ptrdiff_t)i * 4), result);
        else GraphFilter_StorePacked(out + (ptrdiff_t)i * 4, (uint32_t)_mm_cvtsi128_si32(result));
        _mm_storeu_si128((__m128i*)(wideOut + (ptrdiff_t)i * 4), _mm_unpacklo_epi8(result, zero));
    }
}

// One vertical output run of eight values (four at a row's end: Four) at offset v of the 16-bit rows,
// every tap summed in registers.
static inline void GraphFilter_GaussColumnRun(const int16_t* const* rows, const int16_t* centre, uint8_t* out,
                                              ptrdiff_t v, int n, const GaussWide& wide, bool four)
{
    auto tap = [v](const int16_t* const* r) {
        return _mm_add_epi16(_mm_add_epi16(_mm_loadu_si128((const __m128i*)(r[0] + v)), _mm_loadu_si128((const __m128i*)(r[1] + v))),
                             _mm_add_epi16(_mm_loadu_si128((const __m128i*)(r[2] + v)), _mm_loadu_si128((const __m128i*)(r[3] + v))));
    };
    const int fullPairs = (n - 1) / 2;
    __m128i sum0 = _mm_setzero_si128(), sum1 = _mm_setzero_si128();
    int p = 0;
    for (; p < fullPairs; p++) GraphFilter_GaussAddPair(tap(rows + 8 * p), tap(rows + 8 * p + 4), wide.pair[p], &sum0, &sum1);
    if (p < wide.pairs) GraphFilter_GaussAddPair(tap(rows + 8 * p), _mm_setzero_si128(), wide.pair[p], &sum0, &sum1);
    const __m128i result = GraphFilter_GaussFinish(sum0, sum1, _mm_loadu_si128((const __m128i*)(centre + v)), wide);
    if (four) GraphFilter_StorePacked(out + v, (uint32_t)_mm_cvtsi128_si32(result));
    else _mm_storel_epi64((__m128i*)(out + v), result);
}

// Both passes of the wide road, a row at a time: each horizontal row is kept as 16-bit values in a ring
// of the rows the vertical pass still reads (2 x reach + 1 of them), and each output row is made as soon
// as the rows below it that it reads are there. The ring's rows lie an odd number of cache lines apart,
// so that the 2 x reach + 1 rows a run reads never compete for the same cache sets, as rows of an image
// 1024 pixels wide (4096 bytes apart) would. -1 when the work memory cannot be had.
static int GraphFilter_GaussWideImage(const BaseImage* source, BaseImage* intermediate, BaseImage* destination,
                                      int n, const GaussWide& wide)
{
    const int width = source->width, height = source->height;
    const int reach = 2 * (n - 1);
    const int ringRows = 2 * reach + 1 < height ? 2 * reach + 1 : height;
    // The widened row: width + 2 x reach + 1 pixels of four 16-bit values; a ring row: the width's
    // values, rounded up to an odd number of 64-byte lines.
    const int64_t lineBytes = ((int64_t)width + 2 * reach + 1) * 4 * (int64_t)sizeof(int16_t);
    int64_t ringLines = ((int64_t)width * 4 * (int64_t)sizeof(int16_t) + 63) / 64;
    if (ringLines % 2 == 0) ringLines++;
    const int64_t ringStride = ringLines * 64 / (int64_t)sizeof(int16_t);   // in values
    const int64_t ringBytes = ringLines * 64 * ringRows;
    if (lineBytes > 0x7FFFFFFF || ringBytes > 0x7FFFFFFF) return -1;
    int16_t* line = static_cast<int16_t*>(Memory_Allocate((uint32_t)lineBytes, __FILE__, __LINE__));
    int16_t* ring = static_cast<int16_t*>(Memory_Allocate((uint32_t)ringBytes, __FILE__, __LINE__));
    if (line == nullptr || ring == nullptr) {
        if (line != nullptr) Memory_Free(line);
        if (ring != nullptr) Memory_Free(ring);
        return -1;
    }
    auto ringRow = [&](int y) { return ring + (ptrdiff_t)(y % ringRows) * (ptrdiff_t)ringStride; };
    const ptrdiff_t values = (ptrdiff_t)width * 4;
    int done = 0;   // horizontal rows made
    for (int y = 0; y < height; y++) {
        const int needed = y + reach < height ? y + reach : height - 1;
        for (; done <= needed; done++)
            GraphFilter_GaussLineWide(GraphFilter_Row(source, done), GraphFilter_Row(intermediate, done), ringRow(done), width,
                                      n, wide, line);
        // rows[4 * (k - 1) + 0 ... 3]: the rows at -(2k - 1), -2k, 2k - 1 and 2k for k = 1 ... n - 1.
        const int16_t* rows[4 * 15];
        for (int k = 1; k < n; k++) {
            const int r1 = y - (2 * k - 1), r2 = y - 2 * k, r3 = y + 2 * k - 1, r4 = y + 2 * k;
            rows[4 * (k - 1)] = ringRow(r1 < 0 ? 0 : r1);
            rows[4 * (k - 1) + 1] = ringRow(r2 < 0 ? 0 : r2);
            rows[4 * (k - 1) + 2] = ringRow(r3 >= height ? height - 1 : r3);
            rows[4 * (k - 1) + 3] = ringRow(r4 >= height ? height - 1 : r4);
        }
        const int16_t* centre = ringRow(y);
        uint8_t* o = GraphFilter_Row(destination, y);
        ptrdiff_t v = 0;
        for (; v + 8 <= values; v += 8) GraphFilter_GaussColumnRun(rows, centre, o, v, n, wide, false);
        if (v < values) GraphFilter_GaussColumnRun(rows, centre, o, v, n, wide, true);
    }
    Memory_Free(line);
    Memory_Free(ring);
    return 0;
}

int GraphFilter_GaussImage(const BaseImage* source, BaseImage* intermediate, BaseImage* destination,
                           const int32_t* weights, int weightCount)
{
    if (weightCount < 1 || weightCount > 16) return -1;
    GaussWide wide;
    if (source->width > 0 && source->height > 0 && GraphFilter_GaussWideWeights(weights, weightCount, &wide))
        return GraphFilter_GaussWideImage(source, intermediate, destination, weightCount, wide);
    for (int y = 0; y < source->height; y++)
        GraphFilter_GaussLine(GraphFilter_Row(source, y), 4, GraphFilter_Row(intermediate, y), 4, source->width,
                              weights, weightCount);
    return GraphFilter_GaussColumns(intermediate, destination, weights, weightCount);
}

int GraphFilter_Gauss(GraphFilterContext* context, int pixelWidth, float strength)
{
    const int taps = GraphFilter_GaussTapCount(pixelWidth);
    const float* kernel = GraphFilter_GaussKernel(taps, strength);
    if (GraphFilter_UseDevice()) {
        return Graphics_Dispatch_GraphFilter_Gauss(context, taps, strength, kernel) < 0 ? -1 : 0;
    }
    const int n = taps / 2;
    int32_t weights[16];
    for (int k = 0; k < n; k++) weights[k] = (int32_t)(kernel[k] * 65536.0f);
    if (GraphFilter_Software_Begin(context, 1, -1, -1, nullptr) != 0) return -1;
    if (strength < 0.0000001f) {
        for (int y = 0; y < context->SoftHeight; y++)
            memcpy(GraphFilter_Row(&context->DestImage, y), GraphFilter_Row(&context->SourceImage, y),
                   (size_t)context->SoftWidth * 4);
        return GraphFilter_Software_End(context);
    }
    BaseImage intermediate;
    if (BaseImage_CreateARGB8(context->SoftWidth, context->SoftHeight, &intermediate) != 0) {
        // Nothing is written: the run reports the failure.
        BaseImage_Release(&context->DestImage);
        context->DestImage.pixels = nullptr;
        GraphFilter_Software_End(context);
        return -1;
    }
    const int result = GraphFilter_GaussImage(&context->SourceImage, &intermediate, &context->DestImage, weights, n);
    BaseImage_Release(&intermediate);
    if (result != 0) {
        BaseImage_Release(&context->DestImage);
        context->DestImage.pixels = nullptr;
        GraphFilter_Software_End(context);
        return -1;
    }
    return GraphFilter_Software_End(context);
}

}  // namespace Vantrel
