// Theora frame output: waits until the decode-ahead thread has the current frame in its stock, then
// fills what is asked for once per frame: the XRGB8 image (converted here), the Y and UV plane graphs
// (converted by the graph filters), and the Direct3D 9 surface slot, which stays empty.
// Stands on the decoder (VtUseCLibOgg), the image module's YUV tables, graph handles and the
// main-thread requests of asynchronous loading.
#include <windows.h>
#include <emmintrin.h>
#include <unknwn.h>

#include "foundation/VtASyncLoad.h"
#include "foundation/VtHandle.h"
#include "foundation/VtMemory.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsImage.h"
#include "image/VtBaseImageStart.h"
#include "movie/VtMovie.h"
#include "movie/VtUseCLibOgg.h"

namespace Vantrel {

#define THEORA_LOCK(decoder) CriticalSection_Enter(&(decoder)->Lock, __FILE__, __LINE__)
#define THEORA_UNLOCK(decoder) CriticalSection_Leave(&(decoder)->Lock)

namespace {

// Waits until the current packet's frame is in the stock: its entry, or -1 when none can be had (the
// thread has ended, or the data ended before the frame).
int WaitForCurrentFrame(TheoraDecoder* decoder) {
    for (;;) {
        THEORA_LOCK(decoder);
        const int state = decoder->ThreadState;
        if (state == TheoraThread_Exited) {
            THEORA_UNLOCK(decoder);
            return -1;
        }
        // A seek that the thread has not taken up yet counts as seeking: the stock is about to go.
        if (state == TheoraThread_Seeking || decoder->SeekRequest) {
            THEORA_UNLOCK(decoder);
            Thread_Sleep(1);
            continue;
        }
        const int entry = Theora_Stock_Find(decoder, decoder->CurrentPacket);
        const int ended = decoder->EndOfData;
        THEORA_UNLOCK(decoder);
        if (entry >= 0) return entry;
        if (ended) return -1;
        Thread_Sleep(0);
    }
}

void FillPlanes(TheoraDecoder* decoder, const TheoraFrameStockEntry* entry, int asynchronous) {
    // Theora pictures are video range.
    if (Movie_FillPlaneGraphs(entry, 1, &decoder->YGraph, &decoder->UVGraph, &decoder->PlaneScratch,
                              &decoder->PlaneScratchPixels, asynchronous) == 0)
        decoder->PlanesFilled = 1;
}

inline uint32_t TablePixel(const YuvLookupTables& tables, int luma, int red, int green, int blue) {
    const int y = tables.Y[luma];
    return 0xFF000000u | (uint32_t)BaseImage_ClampTable[(y + red) >> 14] << 16 |
           (uint32_t)BaseImage_ClampTable[(y + green) >> 14] << 8 | BaseImage_ClampTable[(y + blue) >> 14];
}

// The terms of full-range samples (Motion JPEG) in the layout and 2^14 scale of the image module's
// video-range tables.
constexpr YuvLookupTables FullRangeTables() {
    YuvLookupTables tables{};
    for (int k = 0; k < 256; ++k) {
        tables.Y[k] = 16384 * k;
        tables.VToRed[k] = 22970 * (k - 128);
        tables.UToGreen[k] = -5636 * (k - 128);
        tables.VToGreen[k] = -11698 * (k - 128);
        tables.UToBlue[k] = 29032 * (k - 128);
    }
    return tables;
}
constinit const YuvLookupTables FullRangeYuvTables = FullRangeTables();

// The tables as 16-bit factors, each term being factor x (sample - centre): luma centred on its
// offset, chroma on 128, the blue factor halved (it takes twice the chroma sample). Eight pixels a
// step then give the tables' sums exactly in 32-bit lanes.
struct YuvFactors {
    __m128i LumaOffset, LumaFactor, Red, Green, BlueHalf;
};

// False when a table is not of that form or a factor does not fit 16 bits (the tables alone then).
bool YuvFactorsOf(const YuvLookupTables& tables, YuvFactors* factors) {
    const int32_t luma = tables.Y[1] - tables.Y[0], red = tables.VToRed[129] - tables.VToRed[128],
                  greenU = tables.UToGreen[129] - tables.UToGreen[128], greenV = tables.VToGreen[129] - tables.VToGreen[128],
                  blue = tables.UToBlue[129] - tables.UToBlue[128];
    if (luma <= 0 || luma > 32767 || tables.Y[0] % luma != 0 || (blue & 1) != 0) return false;
    const int32_t offset = -tables.Y[0] / luma;
    for (int32_t factor : {red, greenU, greenV, blue / 2})
        if (factor < -32768 || factor > 32767) return false;
    if (offset < 0 || offset > 255) return false;
    for (int k = 0; k < 256; ++k)
        if (tables.Y[k] != luma * (k - offset) || tables.VToRed[k] != red * (k - 128) ||
            tables.UToGreen[k] != greenU * (k - 128) || tables.VToGreen[k] != greenV * (k - 128) ||
            tables.UToBlue[k] != blue * (k - 128))
            return false;
    factors->LumaOffset = _mm_set1_epi16((short)offset);
    factors->LumaFactor = _mm_set1_epi16((short)luma);
    // Per (u, v) pair of 16-bit lanes, u low: red takes v alone, blue u alone.
    factors->Red = _mm_set1_epi32((int)((uint32_t)red << 16));
    factors->Green = _mm_set1_epi32((int)((uint32_t)greenV << 16 | ((uint32_t)greenU & 0xFFFF)));
    factors->BlueHalf = _mm_set1_epi32((int)((uint32_t)(blue / 2) & 0xFFFF));
    return true;
}

// Eight pixels of one row from their luma samples and the chroma terms of their four pairs (each
// term already doubled out to the two pixels it serves: the low and the high four).
inline void ConvertEight(uint32_t* out, const uint8_t* luma, const YuvFactors& factors, const __m128i (&terms)[6]) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i l = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)luma), zero), factors.LumaOffset);
    const __m128i low = _mm_mullo_epi16(l, factors.LumaFactor), high = _mm_mulhi_epi16(l, factors.LumaFactor);
    const __m128i y0 = _mm_unpacklo_epi16(low, high), y1 = _mm_unpackhi_epi16(low, high);
    // (y + term) >> 14, clamped to 0..255 by the two saturating packs.
    __m128i channel[3];
    for (int c = 0; c < 3; ++c) {
        const __m128i sum = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(y0, terms[2 * c]), 14),
                                            _mm_srai_epi32(_mm_add_epi32(y1, terms[2 * c + 1]), 14));
        channel[c] = _mm_packus_epi16(sum, sum);
    }
    const __m128i blueGreen = _mm_unpacklo_epi8(channel[2], channel[1]);
    const __m128i redAlpha = _mm_unpacklo_epi8(channel[0], _mm_set1_epi8((char)0xFF));
    _mm_storeu_si128((__m128i*)out, _mm_unpacklo_epi16(blueGreen, redAlpha));
    _mm_storeu_si128((__m128i*)(out + 4), _mm_unpackhi_epi16(blueGreen, redAlpha));
}

// One or two rows of luma (`luma1` null for one) over one row of chroma pairs: eight pixels of both rows
// a step where the tables allow it, the rest pixel by pixel. With `phaseX` 1 the first pixel is the
// second of its pair and takes that pair alone.
void ConvertRowPair(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* chroma, uint32_t* out0, uint32_t* out1,
                    int width, int phaseX, const YuvLookupTables& tables, const YuvFactors* factors) {
    auto pixel = [&](int x, int u, int v) {
        const int red = tables.VToRed[v], green = tables.UToGreen[u] + tables.VToGreen[v], blue = tables.UToBlue[u];
        out0[x] = TablePixel(tables, luma0[x], red, green, blue);
        if (luma1 != nullptr) out1[x] = TablePixel(tables, luma1[x], red, green, blue);
    };
    if (phaseX && width > 0) {
        pixel(0, chroma[0], chroma[1]);
        ++luma0, ++out0, ++out1, chroma += 2, --width;
        if (luma1 != nullptr) ++luma1;
    }
    const __m128i centre = _mm_set1_epi16(128);
    int x = 0;
    for (; factors != nullptr && x + 8 <= width; x += 8) {
        // Four (u, v) pairs, centred: chroma pair i serves pixels 2i and 2i + 1.
        const __m128i uv =
            _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)(chroma + x)), _mm_setzero_si128()), centre);
        const __m128i red = _mm_madd_epi16(uv, factors->Red), green = _mm_madd_epi16(uv, factors->Green),
                      blue = _mm_madd_epi16(_mm_add_epi16(uv, uv), factors->BlueHalf);
        const __m128i terms[6] = {_mm_unpacklo_epi32(red, red),     _mm_unpackhi_epi32(red, red),
                                  _mm_unpacklo_epi32(green, green), _mm_unpackhi_epi32(green, green),
                                  _mm_unpacklo_epi32(blue, blue),   _mm_unpackhi_epi32(blue, blue)};
        ConvertEight(out0 + x, luma0 + x, *factors, terms);
        if (luma1 != nullptr) ConvertEight(out1 + x, luma1 + x, *factors, terms);
    }
    for (; x < width; ++x) pixel(x, chroma[x & ~1], chroma[(x & ~1) + 1]);
}

// 4:2:0: each chroma sample serves a 2 x 2 block, its terms taken from the tables once. A picture that
// starts inside its first block (a phase of 1) has a first column or row of its own.
void ConvertTable(const TheoraFrameStockEntry* entry, BaseImage* image, int width, int height,
                  const YuvLookupTables& tables) {
    YuvFactors factors;
    const YuvFactors* wide = YuvFactorsOf(tables, &factors) ? &factors : nullptr;
    const int phaseX = entry->ChromaPhaseX != 0, phaseY = entry->ChromaPhaseY != 0;
    for (int y = 0; y < height;) {
        const int rows = y == 0 && phaseY ? 1 : 2;
        const uint8_t* luma0 = entry->YPlane + (size_t)y * entry->YStride;
        const uint8_t* luma1 = rows == 2 && y + 1 < height ? luma0 + entry->YStride : nullptr;
        const uint8_t* chroma = entry->UVPlane + (size_t)((y + phaseY) / 2) * entry->UVStride;
        uint32_t* out0 = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(image->pixels) + (size_t)y * image->pitch);
        uint32_t* out1 = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out0) + image->pitch);
        ConvertRowPair(luma0, luma1, chroma, out0, out1, width, phaseX, tables, wide);
        y += rows;
    }
}

int ClampChannel(float value) {
    const int channel = (int)value;
    return channel < 0 ? 0 : channel > 255 ? 255 : channel;
}

// Any other layout: each pixel with the chroma sample at its place in the chroma plane. Full-range
// samples take luma as it is and chroma scaled by 224 / 255, which turns the video-range terms into the
// full-range ones.
void ConvertPerPixel(const TheoraFrameStockEntry* entry, BaseImage* image, int width, int height, int fullRange) {
    const float lumaScale = fullRange ? 1.0f : 1.164f, lumaOffset = fullRange ? 0.0f : 16.0f;
    const float chromaScale = fullRange ? 224.0f / 255.0f : 1.0f;
    // Planes whose sizes match no ratio take the last chroma sample for what lies beyond.
    const int phaseX = entry->ChromaPhaseX != 0, phaseY = entry->ChromaPhaseY != 0;
    int ratioX = TheoraFrame_ChromaRatio(entry->YWidth, phaseX, entry->UVWidth);
    int ratioY = TheoraFrame_ChromaRatio(entry->YHeight, phaseY, entry->UVHeight);
    if (ratioX == 0) ratioX = 4;
    if (ratioY == 0) ratioY = 4;
    for (int y = 0; y < height; ++y) {
        const uint8_t* luma = entry->YPlane + (size_t)y * entry->YStride;
        const int cy = (y + phaseY) / ratioY;
        const uint8_t* chroma = entry->UVPlane + (size_t)(cy < entry->UVHeight ? cy : entry->UVHeight - 1) * entry->UVStride;
        uint32_t* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(image->pixels) + (size_t)y * image->pitch);
        for (int x = 0; x < width; ++x) {
            int cx = (x + phaseX) / ratioX;
            if (cx >= entry->UVWidth) cx = entry->UVWidth - 1;
            const float l = ((float)luma[x] - lumaOffset) * lumaScale;
            const float u = (float)(chroma[2 * cx] - 128) * chromaScale, v = (float)(chroma[2 * cx + 1] - 128) * chromaScale;
            const int r = ClampChannel(l + 1.596f * v), g = ClampChannel(l - 0.391f * u - 0.813f * v),
                      b = ClampChannel(l + 2.018f * u);
            out[x] = 0xFF000000u | (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b;
        }
    }
}

int Theora_CreateSurface_MainThreadProc(MainThreadRequest* request) {
    Theora_CreateSurface(reinterpret_cast<TheoraDecoder*>(request->Params[0]), 0);
    return 0;
}

}  // namespace

void Theora_ConvertToRGB(const TheoraFrameStockEntry* entry, BaseImage* image, int fullRange) {
    if (entry->YPlane == nullptr || entry->UVPlane == nullptr || image->pixels == nullptr) return;
    BaseImage_EnsureTables();
    const int width = entry->YWidth < image->width ? entry->YWidth : image->width;
    const int height = entry->YHeight < image->height ? entry->YHeight : image->height;
    if (entry->UVWidth <= 0 || entry->UVHeight <= 0) return;
    if ((entry->YWidth + (entry->ChromaPhaseX != 0) + 1) / 2 == entry->UVWidth &&
        (entry->YHeight + (entry->ChromaPhaseY != 0) + 1) / 2 == entry->UVHeight)
        ConvertTable(entry, image, width, height, fullRange ? FullRangeYuvTables : BaseImage_YuvTables);
    else
        ConvertPerPixel(entry, image, width, height, fullRange);
}

int Theora_PrepareFrame(TheoraDecoder* decoder, int wantRGB, int wantPlanes, int wantSurface, int asynchronous) {
    if (decoder == nullptr) return 0;
    const bool rgb = wantRGB && !decoder->RGBFilled;
    const bool planes = wantPlanes && !decoder->PlanesFilled && decoder->NoPlanes != 1;
    const bool surface = wantSurface && !decoder->SurfaceFilled && decoder->SurfaceUsable;
    if (!rgb && !planes && !surface) return 0;
    const int index = WaitForCurrentFrame(decoder);
    if (index < 0) return 0;
    // The thread never writes a filled entry, and only this thread moves the current frame.
    const TheoraFrameStockEntry* entry = &decoder->Stock[index];
    // A surface is never made usable (see Theora_Surface_Reset), so there is nothing to fill.
    if (planes && decoder->NoPlanes == 0 && GetShaderModelVersion() > 199) FillPlanes(decoder, entry, asynchronous);
    if (rgb) {
        Theora_ConvertToRGB(entry, &decoder->RGBImage, 0);
        decoder->RGBFilled = 1;
    }
    return 1;
}

BaseImage* Theora_GetRGBImage(TheoraDecoder* decoder) {
    if (!decoder->RGBFilled) Theora_PrepareFrame(decoder, 1, 0, 0, 0);
    return &decoder->RGBImage;
}

int Theora_GetYGraphHandle(TheoraDecoder* decoder) { return decoder != nullptr ? decoder->YGraph : -1; }

int Theora_GetUVGraphHandle(TheoraDecoder* decoder) { return decoder != nullptr ? decoder->UVGraph : -1; }

void* Theora_GetD3D9Surface(TheoraDecoder* decoder) {
    if (decoder == nullptr || GraphicsApi != GRAPHICS_API_D3D9) return nullptr;
    return *decoder->SurfaceSlot;
}

void Theora_CreateSurface(TheoraDecoder* decoder, int asynchronous) {
    if (asynchronous && !ASyncLoad_IsMainThread()) {
        MainThreadRequest request = {};
        request.Procedure = Theora_CreateSurface_MainThreadProc;
        request.Params[0] = reinterpret_cast<intptr_t>(decoder);
        ASyncLoad_MainThreadRequest_Post(&request);
        return;
    }
    Theora_Surface_Release(decoder);
    Theora_Surface_Reset(decoder);
}

void Theora_Surface_Release(TheoraDecoder* decoder) {
    if (GraphicsApi != GRAPHICS_API_D3D9) return;
    decoder->SurfaceLost = 0;
    if (decoder->Surface != nullptr) static_cast<IUnknown*>(decoder->Surface)->Release();
    decoder->Surface = nullptr;
}

void Theora_Surface_Reset(TheoraDecoder* decoder) {
    if (GraphicsApi != GRAPHICS_API_D3D9 && GraphicsApi != GRAPHICS_API_D3D11) return;
    decoder->SurfaceFormat = 0;
    decoder->SurfaceUsable = 0;
}

int Theora_MarkSurfaceLost(TheoraDecoder* decoder) {
    if (decoder != nullptr) decoder->SurfaceLost = 1;
    return 0;
}

}  // namespace Vantrel
