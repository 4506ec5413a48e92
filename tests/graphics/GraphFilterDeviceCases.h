// The table of filter cases that every device road is held to: each case runs through the public filter
// calls on a fresh copy of one source picture, once without a device (the software bodies) and once on
// a device, and both results are compared within a bound per channel. The pictures, the fixtures the
// cases use and the comparison are shared by the Direct3D 11 and the Direct3D 9 filter tests; only the
// reading of a graph's pixels on the device is each back-end's own.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "graphics/VtGraphFilter.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsImage.h"
#include "image/VtBaseImage.h"

namespace GraphFilterCases {

using namespace Vantrel;

constexpr int Width = 24, Height = 20;
constexpr int Tolerance = 2;   // per channel, device against software

// Smooth colours (no sharp luminance steps on the thresholds used below), alpha varying too.
uint32_t SourcePixel(int x, int y) {
    const uint32_t r = (uint32_t)(x * 10 + 8), g = (uint32_t)(y * 11 + 20), b = (uint32_t)((x * 3 + y * 5 + 40) & 0xFF);
    const uint32_t a = (uint32_t)(255 - ((x + y) % 4) * 40);
    return a << 24 | r << 16 | g << 8 | b;
}

// An ARGB8 image of `pixel`; -1 when it cannot be made.
inline int MakePatternImage(uint32_t (*pixel)(int, int), int width, int height, BaseImage* image) {
    if (BaseImage_CreateARGB8(width, height, image) < 0) return -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t value = pixel(x, y);
            memcpy((uint8_t*)image->pixels + (size_t)y * image->pitch + (size_t)x * 4, &value, 4);
        }
    return 0;
}

// `pixel` written into an existing graph of the source's size: the graph, or -1.
inline int WritePattern(int graph, uint32_t (*pixel)(int, int)) {
    BaseImage image;
    if (graph < 0 || MakePatternImage(pixel, Width, Height, &image) < 0) return -1;
    const int written = GraphFilter_Graph_Write(graph, 0, 0, &image);
    BaseImage_Release(&image);
    return written == 0 ? graph : -1;
}

int MakeSource(uint32_t (*pixel)(int, int), int width = Width, int height = Height) {
    BaseImage image;
    if (MakePatternImage(pixel, width, height, &image) < 0) return -1;
    const int graph = MakeGraphFromBaseImage(&image, nullptr, 0);
    BaseImage_Release(&image);
    return graph;
}

// Chrominance: U in blue and V in green, both running over most of their range (clamped sums included).
uint32_t UvPixel(int x, int y) {
    return 0xFF000000u | (uint32_t)(x * 7 + 5) << 16 | (uint32_t)(250 - y * 12) << 8 | (uint32_t)(x * 10 + 10);
}

// A one-row gradient graph of 64 colours.
int MakeGradient() {
    BaseImage image;
    if (BaseImage_CreateARGB8(64, 1, &image) < 0) return -1;
    for (int x = 0; x < 64; ++x) {
        const uint32_t value = 0xFF000000u | (uint32_t)(x * 4) << 16 | (uint32_t)(255 - x * 3) << 8 | (uint32_t)(x * 2 + 30);
        memcpy((uint8_t*)image.pixels + (size_t)x * 4, &value, 4);
    }
    const int graph = MakeGraphFromBaseImage(&image, nullptr, 0);
    BaseImage_Release(&image);
    return graph;
}

uint32_t BlendPixel(int x, int y) { return 0xFF000000u | (uint32_t)(200 - x * 5) << 16 | (uint32_t)(y * 9) << 8 | 0x60u; }

// The images a case may use besides its own copy of the source.
struct Fixtures {
    int Blend, Gradient, Uv, UvHalf;
    int BlendPart;   // a graph of the source's size derived from inside a larger picture
    int Divided;     // a picture of the source's size cut into several textures (16 x 16 at most)
};

// Sharp detail in every channel, so that resampling has something to do.
uint32_t BusyPixel(int x, int y) {
    const uint32_t r = (uint32_t)(x * 53 + y * 17) & 0xFF, g = (uint32_t)(x * x * 7 + y * 29) & 0xFF;
    const uint32_t b = (uint32_t)((x ^ y) * 23) & 0xFF, a = (uint32_t)(255 - (x * y) % 100);
    return a << 24 | r << 16 | g << 8 | b;
}


// A render-target graph of the source's size holding `pixel`: the device's passes can draw into it
// directly. -1 when it cannot be made.
inline int MakeTargetSource(uint32_t (*pixel)(int, int)) {
    GraphCreateParam param;
    Graphics_Image_InitRenderTargetFormatParam(&param, 32, 1);
    return WritePattern(Graphics_Image_MakeEmptyGraph_GParam(&param, Width, Height, 0, 0, 0, 0, 0), pixel);
}

// A picture of `pixel` cut into textures of at most 16 x 16.
inline int MakeDivided(uint32_t (*pixel)(int, int)) {
    GraphCreateParam param;
    Graphics_Image_InitGraphFormatParam(&param, 32, 1, 0);
    param.maxTextureSize = 16;
    return WritePattern(Graphics_Image_MakeEmptyGraph_GParam(&param, Width, Height, 0, 0, 0, 0, 0), pixel);
}

inline Fixtures MakeFixtures() {
    const int larger = MakeSource(BusyPixel, Width + 11, Height + 7);
    const Fixtures fixtures = {MakeSource(BlendPixel), MakeGradient(), MakeSource(UvPixel),
                               MakeSource(UvPixel, Width / 2, Height / 2), DeriveGraphRect(9, 5, Width, Height, larger),
                               MakeDivided(BusyPixel)};
    EXPECT_GE(fixtures.Blend, 0);
    EXPECT_GE(fixtures.Gradient, 0);
    EXPECT_GE(fixtures.Uv, 0);
    EXPECT_GE(fixtures.UvHalf, 0);
    EXPECT_GE(fixtures.BlendPart, 0);
    EXPECT_GE(fixtures.Divided, 0);
    return fixtures;
}

struct FilterCase {
    const char* Name;
    std::function<int(int graph, const Fixtures&)> Run;
    // Device only: the software road leaves the graph as it was, which is what this case must give.
    bool DeviceOnly = false;
    // Compared over the left columns only (0: the whole width).
    int Columns = 0;
    // What the software road runs instead, where the device follows another rule on purpose.
    std::function<int(int graph, const Fixtures&)> SoftwareRun = nullptr;
    // The graph is a render target (made by MakeTargetSource), which the device's passes could draw into
    // while they read it.
    bool RenderTarget = false;
};

using F = const Fixtures&;

inline const std::vector<FilterCase>& Cases() {
    static const std::vector<FilterCase> cases = {
        {"mono", [](int g, F) { return FilterGraph(g, Mono, -60, 70); }},
        {"invert", [](int g, F) { return FilterGraph(g, Invert); }},
        {"bright clip less, filled", [](int g, F) { return FilterGraph(g, BrightClip, 2, 100, 1, 0x204060, 200); }},
        {"bright clip greater, unfilled", [](int g, F) { return FilterGraph(g, BrightClip, 5, 150, 0, 0, 0); }},
        {"bright clip less, unfilled, premultiplied",
         [](int g, F) { return FilterGraph(g, BrightClipPma, 2, 120, 0, 0, 0); }},
        {"bright clip greater, filled, premultiplied",
         [](int g, F) { return FilterGraph(g, BrightClipPma, 5, 90, 1, 0xC08040, 150); }},
        // A fill flag other than 1 clips without filling on the device.
        {"bright clip with fill flag 2", [](int g, F) { return FilterGraph(g, BrightClip, 5, 150, 2, 0xFF0000, 255); },
         false, 0, [](int g, F) { return FilterGraph(g, BrightClip, 5, 150, 0, 0, 0); }},
        {"bright scale", [](int g, F) { return FilterGraph(g, BrightScale, 30, 200); }},
        {"bright scale, premultiplied", [](int g, F) { return FilterGraph(g, BrightScalePma, 60, 180); }},
        {"two colour", [](int g, F) { return FilterGraph(g, TwoColor, 125, 0x102030, 255, 0xF0E0D0, 128); }},
        {"replacement", [](int g, F) { return FilterGraph(g, Replacement, 8, 20, 40, 255, 1, 2, 3, 4); }},
        {"level", [](int g, F) { return FilterGraph(g, Level, 20, 220, 150, 10, 240); }},
        {"gradient map", [](int g, F f) { return FilterGraph(g, GradientMap, f.Gradient, 0); }},
        {"gradient map reversed", [](int g, F f) { return FilterGraph(g, GradientMap, f.Gradient, 1); }},
        {"gradient map, premultiplied", [](int g, F f) { return FilterGraph(g, GradientMapPma, f.Gradient, 0); }},
        {"bicubic to the same size", [](int g, F) { return FilterGraph(g, Bicubic, Width, Height); }, true},
        {"premultiplied alpha", [](int g, F) { return FilterGraph(g, PremultipliedAlpha); }},
        {"interpolated alpha", [](int g, F) { return FilterGraph(g, InterpolatedAlpha); }},
        {"gauss 16", [](int g, F) { return FilterGraph(g, Gauss, 16, 300); }},
        {"gauss 8", [](int g, F) { return FilterGraph(g, Gauss, 8, 100); }},
        {"down-scale by 2", [](int g, F) { return FilterGraph(g, DownScale, 2); }},
        {"down-scale by 4", [](int g, F) { return FilterGraph(g, DownScale, 4); }},
        {"hsb", [](int g, F) { return FilterGraph(g, Hsb, 0, 40, 30, 20); }},
        {"hsb, less saturation, darker", [](int g, F) { return FilterGraph(g, Hsb, 0, -150, -120, -60); }},
        {"hsb hue lock", [](int g, F) { return FilterGraph(g, Hsb, 1, 200, 10, 0); }},
        {"hsb, premultiplied", [](int g, F) { return FilterGraph(g, HsbPma, 0, 90, 50, -30); }},
        {"yuv with a full-size uv graph", [](int g, F f) { return FilterGraph(g, YuvToRgbUv, f.Uv); }},
        {"yuv with a half-size uv graph", [](int g, F f) { return FilterGraph(g, YuvToRgbUv, f.UvHalf); }},
        // The alpha picture in the right half: the left half is the result.
        {"yuv with the alpha picture", [](int g, F f) {
             return FilterGraphRectToGraph(g, g, 0, 0, Width / 2, Height, 0, 0, YuvToRgbUvRra, f.Uv);
         }, false, Width / 2},
        {"blend normal", [](int g, F f) {
             return GraphFilter_Execute(1, g, f.Blend, g, 160, BlendNormal, 0, 0, Width, Height, 0, 0, 0, 0, 0, 0, 0, 0);
         }},
        {"blend multiple", [](int g, F f) {
             return GraphFilter_Execute(1, g, f.Blend, g, 255, BlendMultiple, 0, 0, Width, Height, 0, 0, 0, 0, 0, 0, 0, 0);
         }},
        {"channel mix from both", [](int g, F f) {
             return GraphFilter_Execute(1, g, f.Blend, g, 255, BlendRgbaMix, 0, 0, Width, Height, 0, 0, 0, 0, 0, 0, 0, 0, 2, 5,
                                        0, 7);
         }},
        {"channel mix of the second", [](int g, F f) {
             return GraphFilter_Execute(1, g, f.Blend, g, 255, BlendRgbaMix, 0, 0, Width, Height, 0, 0, 0, 0, 0, 0, 0, 0, 4, 5,
                                        6, 7);
         }},
        // A second graph that is part of a larger picture: its own texels, not those at the texture's corner.
        {"channel mix of a derived second", [](int g, F f) {
             return GraphFilter_Execute(1, g, f.BlendPart, g, 255, BlendRgbaMix, 0, 0, Width, Height, 0, 0, 0, 0, 0, 0, 0,
                                        0, 4, 5, 6, 7);
         }},
        {"channel mix of a derived second's green", [](int g, F f) {
             return GraphFilter_Execute(1, g, f.BlendPart, g, 255, BlendRgbaMix, 0, 0, Width, Height, 0, 0, 0, 0, 0, 0, 0,
                                        0, 5, 5, 5, 3);
         }},
        // Divisor 1 (and 0, which counts as 1) copies.
        {"down-scale by 1", [](int g, F) { return FilterGraph(g, DownScale, 1); }},
        {"down-scale by 0", [](int g, F) { return FilterGraph(g, DownScale, 0); }},
        // The run's planning: a divided source gathered into one work texture, a source derived from
        // inside a larger picture, a rectangle written at an offset of another graph, and blur and
        // down-scale on their largest sizes.
        {"invert of a divided picture", [](int g, F f) { return FilterGraphToGraph(f.Divided, g, Invert); }},
        {"gauss 16 of a divided picture", [](int g, F f) { return FilterGraphToGraph(f.Divided, g, Gauss, 16, 200); }},
        {"invert of a derived picture", [](int g, F f) { return FilterGraphToGraph(f.BlendPart, g, Invert); }},
        {"invert at a destination offset", [](int g, F f) {
             return FilterGraphRectToGraph(f.Blend, g, 2, 3, 14, 11, 5, 7, Invert);
         }},
        {"gauss 8 of a derived picture", [](int g, F f) { return FilterGraphToGraph(f.BlendPart, g, Gauss, 8, 200); }},
        {"mono of a divided picture's rectangle at an offset", [](int g, F f) {
             return FilterGraphRectToGraph(f.Divided, g, 10, 8, 22, 18, 1, 2, Mono, 30, -40);
         }},
        {"gauss 32", [](int g, F) { return FilterGraph(g, Gauss, 32, 400); }},
        {"down-scale by 8", [](int g, F) { return FilterGraph(g, DownScale, 8); }},
        {"down-scale by 8 into another graph at an offset", [](int g, F f) {
             return FilterGraphRectToGraph(f.Divided, g, 0, 0, 24, 16, 3, 5, DownScale, 8);
         }},
        // Premultiplied kinds on colours above their alpha (no premultiplied picture has them): the straight
        // colour is limited to 255, and a pixel the filter keeps stays as it was.
        {"invert, premultiplied", [](int g, F) { return FilterGraph(g, InvertPma); }},
        {"replacement, premultiplied",
         [](int g, F) { return FilterGraph(g, ReplacementPma, 8, 20, 40, 255, 1, 2, 3, 4); }},
        // Blur of a rectangle inside a larger picture: the rectangle's edge pixels repeat beyond it on
        // every side, whatever the picture holds there and wherever the result lands.
        {"gauss 8 of a rectangle at a destination offset", [](int g, F f) {
             return FilterGraphRectToGraph(f.Blend, g, 2, 3, 14, 11, 5, 7, Gauss, 8, 100);
         }},
        {"gauss 16 of a rectangle in place", [](int g, F) {
             return FilterGraphRectToGraph(g, g, 4, 3, 20, 15, 4, 3, Gauss, 16, 300);
         }},
        // A render target that is also an image the passes read (or shows the same full image as one) is
        // read as it was before the run: the passes draw elsewhere and the result is copied into it.
        {"add blend into its own blend graph", [](int g, F f) {
             return GraphFilter_Execute(1, f.Blend, g, g, 255, BlendAdd, 0, 0, Width, Height, 0, 0, 0, 0, 0, 0, 0, 0);
         }, false, 0, nullptr, true},
        {"blend into the graph its blend graph is derived from", [](int g, F f) {
             const int part = DeriveGraphRect(0, 0, Width, Height, g);
             const int result = GraphFilter_Execute(1, f.Blend, part, g, 160, BlendNormal, 0, 0, Width, Height, 0, 0, 0, 0,
                                                    0, 0, 0, 0);
             DeleteGraph(part);
             return part < 0 ? -1 : result;
         }, false, 0, nullptr, true},
        {"channel mix into its own second image", [](int g, F f) {
             return GraphFilter_Execute(1, f.Blend, g, g, 255, BlendRgbaMix, 0, 0, Width, Height, 0, 0, 0, 0, 0, 0, 0, 0, 4, 1,
                                        6, 3);
         }, false, 0, nullptr, true},
        {"channel mix of its own second image alone", [](int g, F f) {
             return GraphFilter_Execute(1, f.Blend, g, g, 255, BlendRgbaMix, 0, 0, Width, Height, 0, 0, 0, 0, 0, 0, 0, 0, 4, 5,
                                        6, 7);
         }, false, 0, nullptr, true},
        {"gradient map through its own destination", [](int g, F f) {
             return FilterGraphToGraph(f.Blend, g, GradientMap, g, 0);
         }, false, 0, nullptr, true},
        {"its own destination as the uv graph of a yuv filter", [](int g, F f) {
             return FilterGraphToGraph(f.Blend, g, YuvToRgbUv, g);
         }, false, 0, nullptr, true},
        {"invert of a graph derived from its destination", [](int g, F) {
             const int part = DeriveGraphRect(0, 0, Width, Height, g);
             const int result = FilterGraphToGraph(part, g, Invert);
             DeleteGraph(part);
             return part < 0 ? -1 : result;
         }, false, 0, nullptr, true},
    };
    return cases;
}

// Lanczos-3 by its definition: output pixel (x, y) of a w x h picture lies at ((x + 0.5) sw / w - 0.5,
// (y + 0.5) sh / h - 0.5) in the source's texels; the six texels on each side of that place, the edge
// texels repeated past the edge, are weighed by L(d) = sinc(d) sinc(d / 3) of their distance in each
// axis, and the sum is divided by the sum of the weights; each channel is clamped and rounded.
inline std::vector<uint32_t> LanczosReference(uint32_t (*pixel)(int, int), int sw, int sh, int w, int h) {
    auto weight = [](double d) {
        const double x = 3.14159265358979323846 * std::fabs(d);
        return x < 1e-9 ? 1.0 : std::sin(x) * std::sin(x / 3) / (x * x / 3);
    };
    std::vector<uint32_t> out((size_t)w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double px = (x + 0.5) * sw / w - 0.5, py = (y + 0.5) * sh / h - 0.5;
            const int fx = (int)std::floor(px), fy = (int)std::floor(py);
            double sum[4] = {0, 0, 0, 0}, total = 0;
            for (int j = fy - 2; j <= fy + 3; ++j)
                for (int i = fx - 2; i <= fx + 3; ++i) {
                    const double k = weight(px - i) * weight(py - j);
                    const uint32_t texel = pixel(i < 0 ? 0 : i >= sw ? sw - 1 : i, j < 0 ? 0 : j >= sh ? sh - 1 : j);
                    for (int c = 0; c < 4; ++c) sum[c] += k * (double)(texel >> (8 * c) & 0xFF);
                    total += k;
                }
            uint32_t value = 0;
            for (int c = 0; c < 4; ++c) {
                const double v = sum[c] / total;
                value |= (uint32_t)std::lround(v < 0 ? 0 : v > 255 ? 255 : v) << (8 * c);
            }
            out[(size_t)y * w + x] = value;
        }
    return out;
}

// Every case on a fresh copy of the source picture in the road started (`device`), each result read with
// `read`; the calls' results go to `results`.
inline std::vector<std::vector<uint32_t>> RunAll(bool device, const std::function<std::vector<uint32_t>(int)>& read,
                                                 std::vector<int>* results) {
    std::vector<std::vector<uint32_t>> pictures;
    const Fixtures fixtures = MakeFixtures();
    for (const FilterCase& c : Cases()) {
        const int graph = c.RenderTarget ? MakeTargetSource(SourcePixel) : MakeSource(SourcePixel);
        EXPECT_GE(graph, 0) << c.Name;
        results->push_back(!device && c.SoftwareRun ? c.SoftwareRun(graph, fixtures) : c.Run(graph, fixtures));
        pictures.push_back(read(graph));
        DeleteGraph(graph);
    }
    return pictures;
}

// A case that a road holds to its own bound, with the reason in the road's test.
struct CaseBound {
    std::string Name;
    int Bound;
};

// Both runs succeeded case by case and the device's pictures lie within `tolerance` per channel of the
// software's (or within the case's own bound in `bounds`); prints each case's largest gap under `road`.
inline void ExpectWithin(const char* road, const std::vector<std::vector<uint32_t>>& software,
                         const std::vector<int>& softwareResults, const std::vector<std::vector<uint32_t>>& device,
                         const std::vector<int>& deviceResults, int defaultTolerance = Tolerance,
                         const std::vector<std::string>& notBuilt = {}, const std::vector<CaseBound>& bounds = {}) {
    ASSERT_EQ(software.size(), Cases().size());
    ASSERT_EQ(device.size(), Cases().size());
    for (size_t i = 0; i < Cases().size(); ++i) {
        const FilterCase& c = Cases()[i];
        // A kind the road does not have yet is named in `notBuilt` and left out.
        bool skip = false;
        for (const std::string& name : notBuilt) skip = skip || name == c.Name;
        if (skip) {
            printf("[ %-8s ] %-50s not built on this road\n", road, c.Name);
            continue;
        }
        int tolerance = defaultTolerance;
        for (const CaseBound& bound : bounds)
            if (bound.Name == c.Name) tolerance = bound.Bound;
        EXPECT_EQ(softwareResults[i], 0) << c.Name;
        EXPECT_EQ(deviceResults[i], 0) << c.Name;
        ASSERT_EQ(software[i].size(), (size_t)(Width * Height)) << c.Name;
        ASSERT_EQ(device[i].size(), (size_t)(Width * Height)) << c.Name;
        const int columns = c.Columns > 0 ? c.Columns : Width;
        int differing = 0, worst = 0;
        std::string where;
        for (int p = 0; p < Width * Height; ++p) {
            if (p % Width >= columns) continue;
            int gap = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const int d = std::abs((int)(device[i][p] >> shift & 0xFF) - (int)(software[i][p] >> shift & 0xFF));
                gap = d > gap ? d : gap;
            }
            worst = gap > worst ? gap : worst;
            if (gap <= tolerance) continue;
            if (differing++ < 3) {
                char text[96];
                snprintf(text, sizeof(text), " (%d, %d: %08X vs %08X)", p % Width, p / Width, device[i][p], software[i][p]);
                where += text;
            }
        }
        printf("[ %-8s ] %-50s largest gap %d (bound %d)\n", road, c.Name, worst, tolerance);
        EXPECT_EQ(differing, 0) << c.Name << ": worst gap " << worst << where;
    }
}

}  // namespace GraphFilterCases
