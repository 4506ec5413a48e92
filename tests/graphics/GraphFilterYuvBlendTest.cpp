// YUV-to-RGB layouts and known conversions, and the blend kinds against their per-pixel rules
// worked out here, compared exactly.
#include <cmath>

#include "GraphFilterFixture.h"

namespace GraphFilterTest {
namespace {

class GraphFilterYuvBlend : public GraphFilterFixture {};

// Sums are fixed point with 15 fraction bits: negative sums give 0, sums above 255 << 15 give 255,
// and the rest are shifted down; 255 * 32768 gives exactly 255.
int ToByte(int64_t sum) { return sum < 0 ? 0 : sum > 255 * 32768 ? 255 : (int)(sum >> 15); }

uint32_t YuvPixel(int y, int u, int v, int alpha)
{
    // Luma is scaled by 32768; U and V are centred at 128 and times fixed coefficients, so U = V =
    // 128 leaves luma alone in every channel.
    return Bgra(ToByte(y * 32768LL + 58064LL * (u - 128)), ToByte(y * 32768LL - 11272LL * (u - 128) - 23396LL * (v - 128)),
                ToByte(y * 32768LL + 45940LL * (v - 128)), alpha);
}

TEST_F(GraphFilterYuvBlend, YuvKnownValues)
{
    EXPECT_EQ(Bgra(255, 255, 255, 255), YuvPixel(255, 128, 128, 255));
    const int y = MakeGraph(3, 1, [](int x, int) { return Bgra(x == 0 ? 255 : x == 1 ? 128 : 76, 0, 0, 0); });
    const int uv = MakeGraph(3, 1, [](int x, int) { return x == 0 ? Bgra(128, 128, 0, 0) : x == 1 ? Bgra(255, 128, 0, 0) : Bgra(85, 255, 0, 0); });
    const int out = MakeSolid(3, 1, 0);
    ASSERT_EQ(0, FilterGraphToGraph(y, out, YuvToRgbUv, uv));
    EXPECT_EQ(Bgra(255, 255, 255, 255), Pixel(out, 0, 0));
    // y 128, u 255, v 128: byte 0 is 4194304 + 58064 * 127, above the cap, so 255; byte 1 is
    // 4194304 - 11272 * 127 = 2762760, shifted to 84; byte 2 is 128.
    EXPECT_EQ(Bgra(255, 84, 128, 255), Pixel(out, 1, 0));
    // y 76, u 85, v 255: byte 0 goes negative and gives 0, byte 1 sums to 3772 and shifts to 0,
    // and byte 2 is 2490368 + 45940 * 127 = 8324748, shifted to 254.
    EXPECT_EQ(Bgra(0, 0, 254, 255), Pixel(out, 2, 0));
}

TEST_F(GraphFilterYuvBlend, YuvLayouts)
{
    struct Case { int uvw, uvh, bw, bh; };
    // Source 8 x 6 except the odd case, whose last column and row stay unconverted.
    const Case cases[] = {{8, 6, 1, 1}, {4, 3, 2, 2}, {4, 6, 2, 1}, {8, 3, 1, 2}, {2, 6, 4, 1}};
    for (const Case& c : cases) {
        const int y = MakeGraph(8, 6, Varied);
        const int uv = MakeGraph(c.uvw, c.uvh, [](int x, int yy) { return Varied(yy + 5, x + 3); });
        const int out = MakeSolid(8, 6, 0x77777777);
        ASSERT_EQ(0, FilterGraphToGraph(y, out, YuvToRgbUv, uv));
        for (int py = 0; py < 6; py++)
            for (int px = 0; px < 8; px++) {
                // Each output pixel reads the UV pixel of its block, (px / bw, py / bh); luma
                // comes from byte 0 of the source, U and V from bytes 0 and 1.
                const uint32_t u = Varied(py / c.bh + 5, px / c.bw + 3);
                ASSERT_EQ(YuvPixel(Byte(Varied(px, py), 0), Byte(u, 0), Byte(u, 1), 255), Pixel(out, px, py)) << c.bw << c.bh;
            }
    }
    // 2 x 2 blocks over an odd size: the last column and row get no old memory, only clear pixels.
    const int odd = MakeGraph(5, 3, Varied);
    const int uvOdd = MakeGraph(2, 1, [](int, int) { return Bgra(128, 128, 0, 0); });
    const int out = MakeSolid(5, 3, 0x77777777);
    ASSERT_EQ(0, FilterGraphToGraph(odd, out, YuvToRgbUv, uvOdd));
    // With 2 x 2 blocks, (3, 1) lies in UV block (1, 0), which is neutral, so only luma counts.
    EXPECT_EQ(YuvPixel(Byte(Varied(3, 1), 0), 128, 128, 255), Pixel(out, 3, 1));
    EXPECT_EQ(0u, Pixel(out, 4, 0));
    EXPECT_EQ(0u, Pixel(out, 0, 2));
    // A quarter width and half height passes the size check but matches no layout.
    const int uvQuarter = MakeGraph(2, 3, Varied);
    const int eight = MakeGraph(8, 6, Varied);
    const int out2 = MakeSolid(8, 6, 0x77777777);
    ASSERT_EQ(0, FilterGraphToGraph(eight, out2, YuvToRgbUv, uvQuarter));
    // The width ratio 4 and height ratio 2 fit none of the listed cases, and the destination comes
    // out cleared rather than keeping 0x77777777.
    EXPECT_EQ(0u, Pixel(out2, 0, 0));
}

TEST_F(GraphFilterYuvBlend, YuvAlphaInTheRightHalf)
{
    const int y = MakeGraph(8, 4, Varied);
    const int uv = MakeGraph(4, 2, [](int x, int yy) { return Varied(x + 9, yy); });
    const int out = MakeSolid(8, 4, 0);
    ASSERT_EQ(0, FilterGraphRectToGraph(y, out, 0, 0, 4, 4, 0, 0, YuvToRgbUvRra, uv));
    for (int py = 0; py < 4; py++)
        for (int px = 0; px < 4; px++) {
            // Colour uses the 2 x 2 block in the left half of the UV graph; alpha uses the UV
            // pixel two columns to the right with luma from column px + 4, through the same
            // formula as byte 2.
            const uint32_t u = Varied(px / 2 + 9, py / 2), ua = Varied(px / 2 + 2 + 9, py / 2);
            const int alpha = ToByte(Byte(Varied(px + 4, py), 0) * 32768LL + 45940LL * (Byte(ua, 1) - 128));
            ASSERT_EQ(YuvPixel(Byte(Varied(px, py), 0), Byte(u, 0), Byte(u, 1), alpha), Pixel(out, px, py));
        }
    EXPECT_EQ(-1, FilterGraphRectToGraph(y, out, 1, 0, 5, 4, 0, 0, YuvToRgbUvRra, uv));
    EXPECT_EQ(-1, FilterGraphToGraph(y, out, YuvToRgb));
    EXPECT_EQ(-1, FilterGraphRectToGraph(y, out, 0, 0, 4, 4, 0, 0, YuvToRgbRra));
    const int third = MakeGraph(3, 4, Varied);
    EXPECT_EQ(-1, FilterGraphToGraph(y, out, YuvToRgbUv, third));
    // 9999 names no graph.
    EXPECT_EQ(-1, FilterGraphToGraph(y, out, YuvToRgbUv, 9999));
}

// The blend form through the dispatcher: source and blend graph the same size, ratio given.
int Blend(int source, int blend, int destination, int kind, int ratio, int r = 0, int g = 0, int b = 0, int a = 0)
{
    // Always the whole 8 x 8 rectangle at the origin; the trailing four numbers are the channel
    // selectors that only the mix kinds read.
    return GraphFilter_Execute(1, source, blend, destination, ratio, kind, 0, 0, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, r, g, b, a);
}

// Per-channel rule of each straight kind, dividing by 256 rather than 255; kinds not listed give
// -1.
int Operation(int kind, int s, int b)
{
    int x = 0;
    switch (kind) {
    case BlendNormal: return b;
    case BlendMultiple: return b * s / 256;
    case BlendDifference: return std::max(s - b, 0);
    case BlendAdd: return std::min(s + b, 255);
    case BlendScreen: return 255 - (255 - b) * (255 - s) / 256;
    case BlendOverlay: x = s < 128 ? 2 * b * s / 256 : ((256 - b) * s + 256 * b) * 2 / 256 - 255; return std::min(x, 255);
    // b of 255 would make the divisor zero, so it is taken as full scale.
    case BlendDodge: return b == 255 ? 255 : std::min(s * 256 / (255 - b), 255);
    case BlendBurn: return std::max((s - 255) * 256 / (b + 1) + 255, 0);
    case BlendDarken: return std::min(s, b);
    case BlendLighten: return std::max(s, b);
    case BlendSoftLight: {
        const float e = b < 128 ? 2.0f * (1.0f - b / 255.0f) : 0.5f / (b / 255.0f);
        return std::min(std::max((int)(std::pow(s / 255.0f, e) * 255.0f), 0), 255);
    }
    case BlendHardLight: x = b < 128 ? 2 * s * b / 256 : ((256 - b) * s + 256 * b) * 2 / 256 - 255; return std::min(x, 255);
    case BlendExclusion: return std::min(((128 - b) * s + 128 * b) * 2 / 256, 255);
    }
    return -1;
}

TEST_F(GraphFilterYuvBlend, BlendKindsMatchTheirRules)
{
    const int source = MakeGraph(8, 8, Varied);
    const int blend = MakeGraph(8, 8, [](int x, int y) { return Varied(y + 3, x + 1); });
    const int out = MakeSolid(8, 8, 0);
    for (int ratio : {255, 100}) {
        // Maps a 0..255 ratio onto 0..256: 255 gives 256, and 100 gives 100.39, cut to 100.
        const int r = (int)(ratio / 255.0f * 256.0f);
        for (int kind = 0; kind <= 35; kind++) {
            if (kind == BlendRgbaMix || kind == BlendRgbaMixPma) continue;
            // Kinds from 17 up, except 34, work on premultiplied pixels; 17 maps to 0, 19..33 drop
            // by 17, and 35 maps to 34.
            const int pma = kind >= 17 && kind != 34;
            const int straight = kind == 17 ? 0 : kind == 35 ? 34 : kind >= 19 && kind <= 33 ? kind - 17 : kind;
            ASSERT_EQ(0, Blend(source, blend, out, kind, ratio)) << kind;
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++) {
                    const uint32_t sp = Varied(x, y), bp = Varied(y + 3, x + 1);
                    const int sa = Byte(sp, 3), ba = Byte(bp, 3);
                    int s[3], b[3], o[4];
                    for (int c = 0; c < 3; c++) {
                        s[c] = pma ? AlphaDivTable[Byte(sp, c)][sa] : Byte(sp, c);
                        b[c] = pma ? AlphaDivTable[Byte(bp, c)][ba] : Byte(bp, c);
                    }
                    // t is blend alpha times ratio, at most 255 * 256 = 65280, the weight of the
                    // general rule; a is the same scaled back to 0..255.
                    const int t = ba * r;
                    const int a = ba * r / 256;
                    if (straight == 14) {
                        const int64_t d = (int64_t)sa * (256 - a) + a * 256;
                        // d is zero only when the source alpha and a are both zero; the pixel must
                        // then be fully clear, not old destination memory.
                        if (d == 0) {
                            ASSERT_EQ(0u, Pixel(out, x, y));
                            continue;
                        }
                        o[3] = (int)(d / 256);
                        for (int c = 0; c < 3; c++) o[c] = (int)(((int64_t)s[c] * sa * (256 - a) + (int64_t)b[c] * a * 256) / d);
                    } else if (straight == 15) {
                        const int d = (sa * (256 - a) + a * 256) / 256;
                        if (d == 0) {
                            ASSERT_EQ(0u, Pixel(out, x, y));
                            continue;
                        }
                        o[3] = d;
                        for (int c = 0; c < 3; c++) o[c] = std::min((b[c] * a + s[c] * sa) / d, 255);
                    } else if (straight == 16) {
                        // Colours stay those of the source; alpha falls by the blend alpha
                        // weighted by the ratio.
                        o[3] = (int)std::floor((sa * 65536.0 + ((ba * sa / 256) - sa) * (double)r * 255) / 65536);
                        for (int c = 0; c < 3; c++) o[c] = s[c];
                    } else if (straight == 34) {
                        o[3] = sa;
                        for (int c = 0; c < 3; c++) {
                            // Channels are first mixed by the blend alpha and cut to a byte, then
                            // mixed with the source by the ratio.
                            const int m = (int)std::floor(((b[c] - s[c]) * ba + s[c] * 256) / 256.0) & 255;
                            o[c] = (int)std::floor(((m - s[c]) * r + s[c] * 256) / 256.0);
                        }
                    } else {
                        o[3] = sa;
                        for (int c = 0; c < 3; c++)
                            o[c] = (int)std::floor((s[c] * 65536.0 + (Operation(straight, s[c], b[c]) - s[c]) * (double)t) / 65536);
                    }
                    if (pma)
                        for (int c = 0; c < 3; c++) o[c] = AlphaMulTable[o[c]][o[3]];
                    ASSERT_EQ(Bgra(o[0], o[1], o[2], o[3]), Pixel(out, x, y)) << "kind " << kind << " ratio " << ratio << " at " << x << "," << y;
                }
        }
    }
}

TEST_F(GraphFilterYuvBlend, BlendEdgesAndChannelMix)
{
    const int black = MakeSolid(8, 8, Bgra(0, 0, 0, 255));
    const int white = MakeSolid(8, 8, Bgra(255, 255, 255, 255));
    const int out = MakeSolid(8, 8, 0);
    ASSERT_EQ(0, Blend(black, white, out, BlendNormal, 255));
    EXPECT_EQ(Bgra(254, 254, 254, 255), Pixel(out, 0, 0));
    ASSERT_EQ(0, Blend(black, black, out, BlendScreen, 255));
    EXPECT_EQ(Bgra(0, 0, 0, 255), Pixel(out, 0, 0));
    const int picture = MakeGraph(8, 8, Varied);
    ASSERT_EQ(0, Blend(picture, white, out, BlendMultiple, 0));
    // Ratio 0 makes t zero, so every pixel stays as the source.
    EXPECT_EQ(Varied(4, 4), Pixel(out, 4, 4));
    // Two fully transparent pixels composite to nothing: the clear work image, not old memory.
    const int clear = MakeSolid(8, 8, 0);
    const int target = MakeSolid(8, 8, 0x55555555);
    ASSERT_EQ(0, Blend(clear, clear, target, BlendNormalAlphaCh, 255));
    EXPECT_EQ(0u, Pixel(target, 0, 0));
    // Selectors 2, 1, 0, 3 swap red and blue; 4 to 7 read the blend graph; others write nothing.
    ASSERT_EQ(0, Blend(picture, white, out, BlendRgbaMix, 255, 2, 1, 0, 3));
    const uint32_t p = Varied(2, 5);
    EXPECT_EQ(Bgra(Byte(p, 2), Byte(p, 1), Byte(p, 0), Byte(p, 3)), Pixel(out, 2, 5));
    ASSERT_EQ(0, Blend(picture, black, out, BlendRgbaMixPma, 255, 4, 5, 99, -1));
    EXPECT_EQ(Bgra(0, 0, 0, 0), Pixel(out, 2, 5));
    // Refused: a dead blend graph or a kind above 35.
    EXPECT_EQ(-1, Blend(picture, 4242, out, BlendNormal, 255));
    EXPECT_EQ(-1, Blend(picture, white, out, 36, 255));
    EXPECT_EQ(-1, Blend(picture, white, out, -1, 255));
    // A ratio far above 255 is still accepted.
    EXPECT_EQ(0, Blend(picture, white, out, BlendNormal, 100000));
}

}  // namespace
}  // namespace GraphFilterTest
