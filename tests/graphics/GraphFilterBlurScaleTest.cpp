// Gaussian blur, down-scale and bicubic resampling against direct double-precision computations,
// within 1 per channel, with the kernel and edge values the blur is known for.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "GraphFilterFixture.h"

namespace GraphFilterTest {
namespace {

// Adds nothing to the fixture; it only groups the blur, down-scale and bicubic cases under one
// name.
class GraphFilterBlurScale : public GraphFilterFixture {};

// The blur in doubles: paired taps, 16.16 weights, edge pixels repeated, the horizontal result held as a byte
// between the passes as the 8-bit work image holds it (truncated).
std::vector<double> BlurReference(int width, int height, int taps, double strength)
{
    // Each weight after the first serves a pair of taps on each side, so 8 taps give n = 4 weights
    // and a reach of 2 * 3 = 6 pixels either way.
    const int n = taps / 2;
    std::vector<double> w(n);
    double sum = 0;
    // The centre weight is counted once and every other weight twice, because each w[k] is spread
    // over taps on both sides.
    for (int k = 0; k < n; k++) {
        w[k] = std::exp(-0.5 * k * k / strength);
        sum += k == 0 ? w[k] : 2 * w[k];
    }
    // Worked for 8 taps at strength 1: the raw weights 1, 0.6065, 0.1353, 0.0111 sum to 2.5059,
    // and flooring gives 26152, 15862, 3539 and 290 in 65536ths, the values GaussKernelAndEdges
    // expects from the real kernel.
    for (double& v : w) v = std::floor(v / sum * 65536.0) / 65536.0;  // the 16.16 weights
    // Clamps an index into 0..count-1, so a tap off either edge reads the edge pixel again.
    auto at = [](int i, int count) { return i < 0 ? 0 : i >= count ? count - 1 : i; };
    std::vector<double> mid(width * height * 4);
    std::vector<double> out(width * height * 4);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int c = 0; c < 4; c++) {
                // The horizontal pass reads the source picture itself, moving only along x.
                auto p = [&](int j) { return Byte(Varied(at(x + j, width), y), c); };
                double v = w[0] * p(0);
                // Taps at distances 2k-1 and 2k on both sides share w[k], each taking half of it.
                // For k = 1 that covers offsets -2, -1, +1 and +2.
                for (int k = 1; k < n; k++) v += w[k] * (p(-(2 * k - 1)) + p(-2 * k) + p(2 * k - 1) + p(2 * k)) / 2;
                // Flooring here stands for the byte the work image keeps between the passes.
                // Without it the reference would drift above the filter by up to a level.
                mid[(y * width + x) * 4 + c] = std::floor(v);
            }
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int c = 0; c < 4; c++) {
                // The vertical pass reads only the truncated middle values, moving along y.
                auto p = [&](int j) { return mid[(at(y + j, height) * width + x) * 4 + c]; };
                double v = w[0] * p(0);
                for (int k = 1; k < n; k++) v += w[k] * (p(-(2 * k - 1)) + p(-2 * k) + p(2 * k - 1) + p(2 * k)) / 2;
                // Left unfloored; the test floors it at comparison time.
                out[(y * width + x) * 4 + c] = v;
            }
    return out;
}

TEST_F(GraphFilterBlurScale, GaussAgainstDoubles)
{
    // pixelWidth is turned into a tap count by GraphFilter_GaussTapCount, and strength is in
    // hundredths: 250 becomes 2.5.
    struct Case { int width, height, pixelWidth, strength; };
    // The 1-wide and 1-high cases make every tap along the short side clamp onto the same pixel.
    const Case cases[] = {{16, 16, 8, 100}, {13, 9, 16, 250}, {16, 5, 32, 400}, {1, 12, 8, 300}, {12, 1, 16, 100}};
    for (const Case& c : cases) {
        const int source = MakeGraph(c.width, c.height, Varied);
        const int out = MakeSolid(c.width, c.height, 0);
        ASSERT_EQ(0, FilterGraphToGraph(source, out, Gauss, c.pixelWidth, c.strength));
        const std::vector<double> expected =
            BlurReference(c.width, c.height, GraphFilter_GaussTapCount(c.pixelWidth), c.strength / 100.0);
        for (int y = 0; y < c.height; y++)
            for (int x = 0; x < c.width; x++)
                for (int ch = 0; ch < 4; ch++)
                    // The byte the exact blur truncates to, within 1 (the fixed-point weights sum a
                    // little below 1, so the filter never comes out above it).
                    ASSERT_NEAR(std::floor(expected[(y * c.width + x) * 4 + ch]), Byte(Pixel(out, x, y), ch), 1.0)
                        << c.width << "x" << c.height << " at " << x << "," << y << " channel " << ch;
    }
}

// The blur's fixed-point formula written out per channel: paired taps, positions clamped to the image,
// 32-bit sums, the low byte of each pass kept.
void GaussFormula(const std::vector<uint8_t>& in, std::vector<uint8_t>& mid, std::vector<uint8_t>& out, int width,
                  int height, const int32_t* w, int n)
{
    // One body serves both passes; the flag chooses which coordinate is offset and clamped, and
    // the other stays fixed.
    auto pass = [&](const std::vector<uint8_t>& from, std::vector<uint8_t>& to, bool vertical) {
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                for (int c = 0; c < 4; c++) {
                    auto p = [&](int j) -> int32_t {
                        const int px = vertical ? x : std::clamp(x + j, 0, width - 1);
                        const int py = vertical ? std::clamp(y + j, 0, height - 1) : y;
                        return from[((size_t)py * width + px) * 4 + c];
                    };
                    // Each pair term is summed before halving; keeping the sum in uint32_t lets
                    // negative and oversized weights wrap as the filter's arithmetic does.
                    uint32_t sum = 0;   // 32-bit arithmetic that wraps as the filter's does
                    for (int k = 1; k < n; k++) sum += (uint32_t)w[k] * (uint32_t)(p(-(2 * k - 1)) + p(-2 * k) + p(2 * k - 1) + p(2 * k));
                    // The pair sum is halved by an arithmetic shift of its signed value, which
                    // rounds toward minus infinity, and only then is the centre term added.
                    // Reversing that order would change odd sums.
                    const uint32_t total = (uint32_t)((int32_t)sum >> 1) + (uint32_t)w[0] * (uint32_t)p(0);
                    // The signed shift by 16 is cut to its low byte, so out-of-range totals wrap
                    // instead of clamping: 0x01230000 gives 0x123 and keeps 0x23.
                    to[((size_t)y * width + x) * 4 + c] = (uint8_t)((int32_t)total >> 16);
                }
    };
    // The middle image is filled first and kept, so the test can check each pass on its own.
    pass(in, mid, false);
    pass(mid, out, true);
}

// The image-level blur gives exactly the formula's bytes in both passes, at widths and heights on both
// sides of the kernel's reach and of the filter's eight-value steps, for every weight count, and for
// weights no kernel makes (negative ones, a centre of 65536 or far beyond, taps too large for 16 bits),
// over random bytes and over images of 255 alone.
TEST_F(GraphFilterBlurScale, GaussImageGivesTheFixedPointFormulaExactly)
{
    // A fixed seed makes the random bytes and the wild weights the same on every run.
    std::mt19937 random(77);
    std::vector<std::vector<int32_t>> weightSets;
    for (int taps : {8, 16, 32}) {
        // 32 taps use strength 9 and the others 2.5. The kernel gives taps / 2 float weights.
        const float* kernel = GraphFilter_GaussKernel(taps, taps == 32 ? 9.0f : 2.5f);
        std::vector<int32_t> w;
        // Truncation to 65536ths, the same conversion the 16.16 weights get elsewhere.
        for (int k = 0; k < taps / 2; k++) w.push_back((int32_t)(kernel[k] * 65536.0f));
        weightSets.push_back(w);
    }
    std::vector<int32_t> wild(16);
    // Sixteen weights anywhere in -32768..32767, signs mixed.
    for (int32_t& v : wild) v = (int32_t)(random() % 65536) - 32768;
    weightSets.push_back(wild);
    // A centre of exactly 65536, with pair weights at both 16-bit signed limits.
    weightSets.push_back({65536, 32767, -32768, 1, 0, 32767, 32767, 32767});
    // A large negative centre drives the totals below zero, where the shifts round downward.
    weightSets.push_back({-7000000, 20000, 300});
    weightSets.push_back({123456789, 40000, 5});   // a tap beyond 16 bits
    // A centre alone: n = 1 runs no pair loop at all.
    weightSets.push_back({65536});
    for (const std::vector<int32_t>& weights : weightSets) {
        for (int n = 1; n <= (int)weights.size(); n++) {
            // Only the full count and every count with n % 3 == 1 run; for 8 weights that is n =
            // 1, 4, 7 and 8.
            if (n != (int)weights.size() && n % 3 != 1) continue;
            for (int width : {1, 2, 3, 5, 8, 17, 33}) {
                for (int height : {1, 4, 31}) {
                    BaseImage source, mid, out;
                    ASSERT_EQ(0, BaseImage_CreateARGB8(width, height, &source));
                    ASSERT_EQ(0, BaseImage_CreateARGB8(width, height, &mid));
                    ASSERT_EQ(0, BaseImage_CreateARGB8(width, height, &out));
                    std::vector<uint8_t> in((size_t)width * height * 4), expectedMid(in.size()), expectedOut(in.size());
                    // Random bytes; the images 4 rows high all 255, the largest sums every tap can make.
                    for (uint8_t& v : in) v = height == 4 ? 255 : (uint8_t)random();
                    // Rows are copied one at a time through PixelAt, so nothing assumes the image
                    // rows lie back to back.
                    for (int y = 0; y < height; y++)
                        memcpy(PixelAt(source, 0, y), &in[(size_t)y * width * 4], (size_t)width * 4);
                    GaussFormula(in, expectedMid, expectedOut, width, height, weights.data(), n);
                    // The middle image is passed in explicitly, which is what lets the first pass
                    // be compared byte for byte.
                    ASSERT_EQ(0, GraphFilter_GaussImage(&source, &mid, &out, weights.data(), n));
                    std::vector<uint8_t> gotMid(in.size()), gotOut(in.size());
                    for (int y = 0; y < height; y++) {
                        memcpy(&gotMid[(size_t)y * width * 4], PixelAt(mid, 0, y), (size_t)width * 4);
                        memcpy(&gotOut[(size_t)y * width * 4], PixelAt(out, 0, y), (size_t)width * 4);
                    }
                    EXPECT_EQ(expectedMid, gotMid) << width << "x" << height << " n " << n << " centre " << weights[0];
                    EXPECT_EQ(expectedOut, gotOut) << width << "x" << height << " n " << n << " centre " << weights[0];
                    // Released inside the loop, so every size combination starts with fresh
                    // images.
                    BaseImage_Release(&source);
                    BaseImage_Release(&mid);
                    BaseImage_Release(&out);
                }
            }
        }
    }
}

TEST_F(GraphFilterBlurScale, GaussKernelAndEdges)
{
    const float* kernel = GraphFilter_GaussKernel(8, 1.0f);
    const int expected[4] = {26152, 15862, 3539, 290};
    // The four weights give 26152 + 2 * (15862 + 3539 + 290) = 65534, two short of 65536.
    for (int k = 0; k < 4; k++) EXPECT_EQ(expected[k], (int)(kernel[k] * 65536.0f));
    // Tap counts seen here: anything up to 8, even -5, gives 8; 9 gives 16; 1000 is capped at 32.
    EXPECT_EQ(8, GraphFilter_GaussTapCount(-5));
    EXPECT_EQ(8, GraphFilter_GaussTapCount(8));
    EXPECT_EQ(16, GraphFilter_GaussTapCount(9));
    EXPECT_EQ(32, GraphFilter_GaussTapCount(1000));

    const int white = MakeSolid(10, 10, 0xFFFFFFFF);
    const int out = MakeSolid(10, 10, 0);
    // The weights sum to a little under 65536: each pass loses a little, 255 -> 254 -> 253.
    for (int taps : {8, 16, 32}) {
        // 32 taps are run at strength 400, the others at 100.
        ASSERT_EQ(0, FilterGraphToGraph(white, out, Gauss, taps, taps == 32 ? 400 : 100));
        // With weights summing to 65534, 255 * 65534 / 65536 truncates to 254, and the second pass
        // turns 254 into 253.
        EXPECT_EQ(Bgra(253, 253, 253, 253), Pixel(out, 5, 5));
    }
    const int black = MakeSolid(10, 10, 0);
    // Zero stays zero, whatever the weights.
    ASSERT_EQ(0, FilterGraphToGraph(black, out, Gauss, 8, 100));
    EXPECT_EQ(0u, Pixel(out, 5, 5));
    // Strength 0 or below copies the source exactly.
    const int picture = MakeGraph(7, 7, Varied);
    // Zero and a negative strength both take the copying path.
    for (int strength : {0, -50}) {
        ASSERT_EQ(0, FilterGraphToGraph(picture, out, Gauss, 16, strength));
        for (int y = 0; y < 7; y++)
            for (int x = 0; x < 7; x++) ASSERT_EQ(Varied(x, y), Pixel(out, x, y));
    }
}

TEST_F(GraphFilterBlurScale, DownScaleBlockMeans)
{
    for (int divisor : {1, 2, 3, 8}) {
        // The divisor goes to a power of two: 0 gives 1, 3 gives 4 and 100 gives 8, so this loop
        // covers blocks of 1, 2, 4 and 8.
        const int d = GraphFilter_DownScaleDivisor(divisor);
        const int source = MakeGraph(16, 16, Varied);
        const int out = MakeSolid(16, 16, 0x01020304);
        ASSERT_EQ(0, FilterGraphToGraph(source, out, DownScale, divisor));
        // Only the top-left 16 / d square of the destination is written.
        for (int y = 0; y < 16 / d; y++)
            for (int x = 0; x < 16 / d; x++)
                for (int c = 0; c < 4; c++) {
                    double sum = 0;
                    for (int by = 0; by < d; by++)
                        for (int bx = 0; bx < d; bx++) sum += Byte(Varied(x * d + bx, y * d + by), c);
                    // The nearness check and the exact floor check together pin the mean as
                    // truncated, not rounded.
                    ASSERT_NEAR(sum / (d * d), Byte(Pixel(out, x, y), c), 1.0) << d;
                    ASSERT_EQ((int)std::floor(sum / (d * d)), Byte(Pixel(out, x, y), c)) << d;
                }
        // Past the written square the destination keeps its fill, here checked at the far corner.
        if (d > 1) {
            EXPECT_EQ(0x01020304u, Pixel(out, 15, 15));
        }
    }
    EXPECT_EQ(1, GraphFilter_DownScaleDivisor(0));
    EXPECT_EQ(4, GraphFilter_DownScaleDivisor(3));
    EXPECT_EQ(8, GraphFilter_DownScaleDivisor(100));

    // 5 x 3 by 2: a 2 x 1 result from the top-left 4 x 2 pixels.
    const int small = MakeGraph(5, 3, [](int x, int y) { return Bgra(x + 2 * y + 1, 0, 0, 255); });
    const int out = MakeSolid(5, 3, 0);
    ASSERT_EQ(0, FilterGraphToGraph(small, out, DownScale, 2));
    // The block holds 1, 2, 3 and 4: 10 >> 2 gives 2.
    EXPECT_EQ(Bgra((1 + 2 + 3 + 4) >> 2, 0, 0, 255), Pixel(out, 0, 0));
    // Column 2 is beyond the 2-wide result, so it keeps the destination's zero.
    EXPECT_EQ(0u, Pixel(out, 2, 0));
    // One 255 among sixty-four zeros gives 3.
    const int block = MakeGraph(8, 8, [](int x, int y) { return x == 3 && y == 4 ? 0xFFFFFFFFu : 0u; });
    ASSERT_EQ(0, FilterGraphToGraph(block, out, DownScale, 8));
    // 255 / 64 = 3.98, truncated to 3 in every channel.
    EXPECT_EQ(Bgra(3, 3, 3, 3), Pixel(out, 0, 0));
    // In place: the result at the top-left, the rest transparent black.
    const int graph = MakeGraph(16, 16, [](int, int) { return 0xFF808080u; });
    // In place, 16 x 16 with blocks of 2 leaves an 8 x 8 result at the top-left, and the rest of
    // the graph is cleared to zero instead of kept.
    ASSERT_EQ(0, FilterGraph(graph, DownScale, 2));
    EXPECT_EQ(0xFF808080u, Pixel(graph, 7, 7));
    EXPECT_EQ(0u, Pixel(graph, 8, 8));
    EXPECT_EQ(0u, Pixel(graph, 15, 0));
    // A rectangle smaller than the divisor writes nothing.
    const int target = MakeSolid(4, 4, 0x5A5A5A5A);
    // A 3 x 3 rectangle with blocks of 4 makes no whole block.
    ASSERT_EQ(0, FilterGraphRectToGraph(graph, target, 0, 0, 3, 3, 0, 0, DownScale, 4));
    EXPECT_EQ(0x5A5A5A5Au, Pixel(target, 0, 0));
}

TEST_F(GraphFilterBlurScale, BicubicImageAgainstDoubles)
{
    struct Case { int sw, sh, dw, dh; };
    const Case cases[] = {{8, 8, 16, 16}, {16, 12, 5, 7}, {4, 4, 4, 4}, {1, 6, 3, 9}};
    for (const Case& c : cases) {
        BaseImage source, destination;
        ASSERT_EQ(0, BaseImage_CreateARGB8(c.sw, c.sh, &source));
        ASSERT_EQ(0, BaseImage_CreateARGB8(c.dw, c.dh, &destination));
        for (int y = 0; y < c.sh; y++)
            for (int x = 0; x < c.sw; x++) *PixelAt(source, x, y) = Varied(x, y);
        ASSERT_EQ(0, GraphFilter_BicubicImage(&source, &destination));
        // The cubic convolution kernel with a = -0.5, zero from distance 2 onwards.
        auto kernel = [](double x) {
            x = std::fabs(x);
            return x < 1 ? 1.5 * x * x * x - 2.5 * x * x + 1 : x < 2 ? -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2 : 0.0;
        };
        for (int y = 0; y < c.dh; y++)
            for (int x = 0; x < c.dw; x++)
                for (int ch = 0; ch < 4; ch++) {
                    // Pixel centres are mapped, not corners: 8 to 16 wide puts x = 0 at u = 0.5 *
                    // 8 / 16 - 0.5 = -0.25.
                    const double u = (x + 0.5) * c.sw / c.dw - 0.5, v = (y + 0.5) * c.sh / c.dh - 0.5;
                    double sum = 0;
                    // Four taps around the sample: for u = -0.25 the floor is -1, so i runs from
                    // -2 to 1, and 516 clamps both negatives onto column 0.
                    for (int j = (int)std::floor(v) - 1; j <= (int)std::floor(v) + 2; j++)
                        for (int i = (int)std::floor(u) - 1; i <= (int)std::floor(u) + 2; i++) {
                            const int si = i < 0 ? 0 : i >= c.sw ? c.sw - 1 : i, sj = j < 0 ? 0 : j >= c.sh ? c.sh - 1 : j;
                            sum += kernel(u - i) * kernel(v - j) * Byte(Varied(si, sj), ch);
                        }
                    // The kernel's negative lobes can push the sum outside 0..255, so it is
                    // clamped before the comparison.
                    sum = sum < 0 ? 0 : sum > 255 ? 255 : sum;
                    ASSERT_NEAR(sum, Byte(*PixelAt(destination, x, y), ch), 1.0) << x << "," << y;
                }
        BaseImage_Release(&source);
        BaseImage_Release(&destination);
    }
}

TEST_F(GraphFilterBlurScale, DeviceOnlyKindsChangeNothingInSoftware)
{
    const int source = MakeGraph(8, 8, Varied);
    const int out = MakeSolid(8, 8, 0x12345678);
    // Each of these kinds returns 0 yet leaves the destination untouched, even though
    // GraphFilter_BicubicImage resamples when it is called directly.
    EXPECT_EQ(0, FilterGraphToGraph(source, out, Bicubic, 16, 16));
    EXPECT_EQ(0, FilterGraphToGraph(source, out, Lanczos3, -5, 0));
    EXPECT_EQ(0, FilterGraphToGraph(source, out, FloatColorScale, 1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0));
    EXPECT_EQ(0, FilterGraphToGraph(source, out, Ssao, source, 1.0, 2.0, 3.0, 4.0, 0xFFFFFF, 0.5));
    // The fill 0x12345678 survives all four runs.
    EXPECT_EQ(0x12345678u, Pixel(out, 3, 3));
}

}  // namespace
}  // namespace GraphFilterTest
