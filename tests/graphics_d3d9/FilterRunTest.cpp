// Graph filters on Direct3D 9 through the public filter calls: the shared table of filter cases held to
// the software bodies (its YUV cases also on their own), and the resampling filters (which have no
// software body) held to bicubic resampling in software and to the definition of Lanczos-3, up and
// down, within 2 per channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "../graphics/GraphFilterDeviceCases.h"
#include "../system/WindowTestSupport.h"
#include "D3D9TestSupport.h"
#include "graphics/VtGraphFilter.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsDraw.h"
#include "graphics/VtGraphicsDrawTarget.h"
#include "graphics/VtGraphicsImage.h"
#include "graphics/VtGraphicsDrawSetting.h"
#include "graphics/VtGraphicsShadowMap.h"
#include "foundation/VtHandle.h"
#include "graphics_d3d11/VtGraphicsD3D11System.h"
#include "graphics_d3d9/VtGraphicsD3D9Draw.h"
#include "graphics_d3d9/VtGraphicsD3D9Filter.h"
#include "graphics_d3d9/VtGraphicsD3D9Light.h"
#include "graphics_d3d9/VtGraphicsD3D9ShaderPack.h"
#include "graphics_d3d9/VtGraphicsD3D9State.h"
#include "graphics_d3d9/VtGraphicsD3D9Texture.h"
#include "image/VtBaseImage.h"

using namespace Vantrel;
using namespace GraphFilterCases;

namespace {

// The cases left out on Direct3D 9, each with its largest gap to the software road: none today.
const std::vector<std::string> NotBuiltOnD3D9 = {};

// The plain HSB kind keeps hue, saturation and lightness between its two passes in a work image of the
// destination's 8 bits, the hue in steps of 1 / 255 of a turn where the software road has 1 / 1536:
// rounding it moves a channel of the pure hue by up to 3 (a sixth of a turn spans 255 steps), on top of
// the float shaders' own 1 or 2 (the hue lock and the darker case stay within the common bound). The
// bounds are the largest gaps measured.
const std::vector<CaseBound> BoundsOnD3D9 = {{"hsb", 4}, {"hsb, premultiplied", 5}};

int MakeDrawableGraph(int width, int height) {
    GraphCreateParam param;
    Graphics_Image_InitRenderTargetFormatParam(&param, 32, 1);
    return Graphics_Image_MakeEmptyGraph_GParam(&param, width, height, 0, 0, 0, 0, 0);
}

// A graph's top-left width x height pixels as 0xAARRGGBB through the core's read (the memory image
// without a device).
std::vector<uint32_t> ReadThroughCore(int graph, int width, int height) {
    std::vector<uint32_t> pixels;
    const BaseImageRect rect = {0, 0, width, height};
    BaseImage image;
    if (BaseImage_CreateARGB8(width, height, &image) < 0) return pixels;
    if (GraphFilter_Graph_Read(graph, &rect, &image) == 0)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels.push_back(*(const uint32_t*)((const uint8_t*)image.pixels + (size_t)y * image.pitch + x * 4));
    BaseImage_Release(&image);
    return pixels;
}

// The same from the graph's first texture on the device (a render target through a system-memory copy,
// a lockable texture as it is); empty when it cannot be read so.
std::vector<uint32_t> ReadTexture(int graph, int width, int height) {
    std::vector<uint32_t> pixels;
    GraphHandleRecord* record = Graphics_Image_GetGraphRecord(graph, 0);
    if (record == nullptr || record->Orig == nullptr || record->Orig->parts == nullptr) return pixels;
    const D3D9GraphTexture* part = Graphics_D3D9_GraphTexture_Of(&record->Orig->parts[0]);
    if (part == nullptr || part->Texture == nullptr) return pixels;
    if (D3D9DeviceStateCache.Scene == 1) {
        D3D9Call_Device_EndScene();
        D3D9DeviceStateCache.Scene = 0;
    }
    IDirect3DTexture9* texture = (IDirect3DTexture9*)part->Texture;
    IDirect3DSurface9 *surface = nullptr, *copy = nullptr;
    if (D3D9Call_Texture_GetSurfaceLevel(texture, 0, &surface) != D3D_OK) return pixels;
    D3DSURFACE_DESC desc = {};
    D3D9Call_Surface_GetDesc(surface, &desc);
    IDirect3DSurface9* read = surface;
    if (desc.Pool == D3DPOOL_DEFAULT && !(desc.Usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DYNAMIC))) {
        // Neither lockable nor a render target: copied by the device (down-scale by 1) into a drawable
        // graph, which is read.
        D3D9Call_Object_Release(surface);
        const int drawable = MakeDrawableGraph(width, height);
        if (drawable >= 0 && FilterGraphToGraph(graph, drawable, DownScale, 1) == 0)
            pixels = ReadTexture(drawable, width, height);
        if (drawable >= 0) DeleteGraph(drawable);
        return pixels;
    }
    if (desc.Usage & D3DUSAGE_RENDERTARGET) {
        if (D3D9Call_Device_CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                        nullptr) != D3D_OK ||
            D3D9Call_Device_GetRenderTargetData(surface, copy) != D3D_OK) {
            if (copy != nullptr) D3D9Call_Object_Release(copy);
            D3D9Call_Object_Release(surface);
            return pixels;
        }
        read = copy;
    }
    D3DLOCKED_RECT locked = {};
    if (desc.Format == D3DFMT_A8R8G8B8 && D3D9Call_Surface_LockRect(read, &locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels.push_back(((const uint32_t*)((const uint8_t*)locked.pBits + (size_t)y * locked.Pitch))[x]);
        D3D9Call_Surface_UnlockRect(read);
    }
    if (copy != nullptr) D3D9Call_Object_Release(copy);
    D3D9Call_Object_Release(surface);
    return pixels;
}

// A graph's pixels: from its texture on the device where it can be read, else through the core.
std::vector<uint32_t> ReadGraph(int graph, int width = Width, int height = Height) {
    std::vector<uint32_t> pixels;
    if (GraphicsSystemState.DeviceValid) pixels = ReadTexture(graph, width, height);
    return !pixels.empty() ? pixels : ReadThroughCore(graph, width, height);
}


// Bicubic resampling of `pixel` (sw x sh) to w x h in software.
std::vector<uint32_t> BicubicReference(uint32_t (*pixel)(int, int), int sw, int sh, int w, int h) {
    std::vector<uint32_t> out;
    BaseImage source, destination;
    if (BaseImage_CreateARGB8(sw, sh, &source) < 0) return out;
    if (BaseImage_CreateARGB8(w, h, &destination) < 0) {
        BaseImage_Release(&source);
        return out;
    }
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) *(uint32_t*)((uint8_t*)source.pixels + (size_t)y * source.pitch + x * 4) = pixel(x, y);
    if (GraphFilter_BicubicImage(&source, &destination) == 0)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                out.push_back(*(const uint32_t*)((const uint8_t*)destination.pixels + (size_t)y * destination.pitch + x * 4));
    BaseImage_Release(&source);
    BaseImage_Release(&destination);
    return out;
}

// A channel mix of `selectors` from a fresh SourcePixel graph and `second` into that graph: its largest
// channel gap to the source's pixel (selectors 0-3) or `secondPixel` (4-7); 256 when it cannot run or be read.
int ChannelMixGap(int second, const std::array<int, 4>& selectors, uint32_t (*secondPixel)(int, int)) {
    static const int Shifts[4] = {16, 8, 0, 24};   // red, green, blue, alpha of 0xAARRGGBB
    const int graph = MakeSource(SourcePixel);
    if (graph < 0) return 256;
    const int result = GraphFilter_Execute(1, graph, second, graph, 255, BlendRgbaMix, 0, 0, Width, Height, 0, 0, 0, 0, 0, 0,
                                           0, 0, selectors[0], selectors[1], selectors[2], selectors[3]);
    const std::vector<uint32_t> drawn = ReadGraph(graph);
    DeleteGraph(graph);
    if (result != 0 || drawn.size() != (size_t)(Width * Height)) return 256;
    int worst = 0;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            for (int c = 0; c < 4; ++c) {
                const int s = selectors[c];
                const uint32_t from = s < 4 ? SourcePixel(x, y) : secondPixel(x, y);
                const int want = (int)(from >> Shifts[s & 3] & 0xFF);
                worst = std::max(worst, std::abs((int)(drawn[(size_t)y * Width + x] >> Shifts[c] & 0xFF) - want));
            }
    return worst;
}

}  // namespace

class D3D9FilterRun : public WindowTest::LibraryTest {
public:
    // With Direct3D 11 off, the library starts on Direct3D 9.
    void Start(int device) {
        Graphics_D3D11_SetDeviceEnabled(0);
        SetScreenResolution(64, 64, 32, 60);
        ASSERT_EQ(SetHardwareGraphicsEnable(device), 0);
        ASSERT_EQ(InitializeLibrary(), 0);
        ASSERT_EQ(GraphicsSystemState.DeviceValid, device);
        if (device) {
            ASSERT_EQ(GraphicsApi, GRAPHICS_API_D3D9);
        }
    }

    void TearDown() override {
        LibraryTest::TearDown();
        Graphics_D3D11_SetDeviceEnabled(D3D11DeviceEnabledByDefault);
    }
};

TEST_F(D3D9FilterRun, EveryBuiltFilterMatchesTheSoftwareBodyWithinTwoPerChannel) {
    Start(0);
    std::vector<int> softwareResults, deviceResults;
    const auto read = [](int graph) { return ReadGraph(graph); };
    const std::vector<std::vector<uint32_t>> software = RunAll(false, read, &softwareResults);
    TerminateLibrary();
    Start(1);
    const std::vector<std::vector<uint32_t>> device = RunAll(true, read, &deviceResults);
    ExpectWithin("d3d9", software, softwareResults, device, deviceResults, Tolerance, NotBuiltOnD3D9, BoundsOnD3D9);
}

// Up and down, into a drawable graph: bicubic against the software resampler, Lanczos-3 against its
// definition (the shaders' float weights against double arithmetic).
TEST_F(D3D9FilterRun, ResamplingFollowsTheSoftwareResamplersWithinTwoPerChannel) {
    Start(1);
    const int source = MakeSource(BusyPixel), destination = MakeDrawableGraph(64, 64);
    ASSERT_GE(source, 0);
    ASSERT_GE(destination, 0);
    struct Kind {
        const char* Name;
        int Filter;
        std::vector<uint32_t> (*Reference)(uint32_t (*)(int, int), int, int, int, int);
    };
    const Kind kinds[] = {{"bicubic", Bicubic, BicubicReference},
                          {"lanczos-3", Lanczos3, LanczosReference}};
    for (const Kind& kind : kinds)
        for (const auto& size : {std::pair<int, int>{40, 30}, std::pair<int, int>{17, 13}, std::pair<int, int>{Width, Height}}) {
            const int w = size.first, h = size.second;
            ASSERT_EQ(FilterGraphToGraph(source, destination, kind.Filter, w, h), 0) << kind.Name;
            const std::vector<uint32_t> device = ReadGraph(destination, w, h);
            const std::vector<uint32_t> reference = kind.Reference(BusyPixel, Width, Height, w, h);
            ASSERT_EQ(device.size(), reference.size()) << kind.Name;
            int worst = 0, differing = 0;
            for (size_t p = 0; p < device.size(); ++p)
                for (int shift = 0; shift < 32; shift += 8) {
                    const int d = std::abs((int)(device[p] >> shift & 0xFF) - (int)(reference[p] >> shift & 0xFF));
                    worst = d > worst ? d : worst;
                    differing += d > Tolerance;
                }
            printf("[ d3d9     ] %s to %dx%d largest gap %d\n", kind.Name, w, h, worst);
            EXPECT_EQ(differing, 0) << kind.Name << " to " << w << " x " << h << ": worst gap " << worst;
        }
}

// A channel mix whose second image differs from the source in size goes through the base shader, which
// reads the second image over its whole area, stretched over the source's rectangle; the shaders that
// draw the second image as their source would read it with the source's rectangle instead, past its edge
// when it is smaller. Channels 0-3 come from the source as it is. Like every filter body but the blend,
// down-scale, Gauss and levels ones, the channel mix samples the nearest texel (it sampled bilinearly
// before): each pixel takes the second image's texel under its centre.
TEST_F(D3D9FilterRun, ChannelMixOfASecondImageOfAnotherSizeStretchesItOverTheRectangle) {
    Start(1);
    const struct {
        int SecondWidth, SecondHeight;
        int Selectors[4];
    } rows[] = {{16, 16, {4, 5, 6, 7}}, {32, 32, {6, 5, 4, 7}}, {16, 16, {0, 5, 2, 7}}};
    static const int Shifts[4] = {16, 8, 0, 24};   // red, green, blue, alpha of 0xAARRGGBB
    for (const auto& r : rows) {
        const int sw = r.SecondWidth, sh = r.SecondHeight;
        SCOPED_TRACE(std::to_string(sw) + " x " + std::to_string(sh) + ", selectors " + std::to_string(r.Selectors[0]) +
                     std::to_string(r.Selectors[1]) + std::to_string(r.Selectors[2]) + std::to_string(r.Selectors[3]));
        const int graph = MakeSource(SourcePixel), second = MakeSource(BusyPixel, sw, sh);
        ASSERT_GE(graph, 0);
        ASSERT_GE(second, 0);
        ASSERT_EQ(GraphFilter_Execute(1, graph, second, graph, 255, BlendRgbaMix, 0, 0, Width, Height, 0, 0, 0, 0, 0, 0,
                                      0, 0, r.Selectors[0], r.Selectors[1], r.Selectors[2], r.Selectors[3]),
                  0);
        const std::vector<uint32_t> drawn = ReadGraph(graph);
        DeleteGraph(graph);
        DeleteGraph(second);
        ASSERT_EQ(drawn.size(), (size_t)(Width * Height));
        // The texel under a pixel's centre, (2 i + 1) size / (2 extent); a centre on the edge between two
        // texels may take either.
        const auto texels = [](int i, int size, int extent) {
            const int num = (2 * i + 1) * size, den = 2 * extent;
            return std::pair<int, int>{num % den == 0 ? num / den - 1 : num / den, num / den};
        };
        int worst = 0;
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                for (int c = 0; c < 4; ++c) {
                    const int s = r.Selectors[c];
                    const int got = (int)(drawn[(size_t)y * Width + x] >> Shifts[c] & 0xFF);
                    int gap = 255;
                    const auto [x0, x1] = texels(x, sw, Width);
                    const auto [y0, y1] = texels(y, sh, Height);
                    for (const int tx : {x0, x1})
                        for (const int ty : {y0, y1}) {
                            const uint32_t from = s < 4 ? SourcePixel(x, y) : BusyPixel(tx, ty);
                            gap = std::min(gap, std::abs(got - (int)(from >> Shifts[s & 3] & 0xFF)));
                        }
                    worst = std::max(worst, gap);
                }
        EXPECT_LE(worst, Tolerance);
    }
}

// The colour channels of the second image with alpha from the source (one colour three times, or red,
// green and blue as they are) draw through the named two-image shaders with the images changed places,
// which are put back afterwards: the picture is the selection's, and a second run with the source's
// colours gives its own.
TEST_F(D3D9FilterRun, ChannelMixOfTheSecondImagesColoursDrawsItAsTheSource) {
    Start(1);
    const int second = MakeSource(BusyPixel);
    ASSERT_GE(second, 0);
    for (const auto& selectors : {std::array<int, 4>{5, 5, 5, 0}, std::array<int, 4>{4, 5, 6, 3},
                                  std::array<int, 4>{2, 2, 2, 6}, std::array<int, 4>{0, 1, 2, 7}}) {
        SCOPED_TRACE(std::to_string(selectors[0]) + std::to_string(selectors[1]) + std::to_string(selectors[2]) +
                     std::to_string(selectors[3]));
        EXPECT_LE(ChannelMixGap(second, selectors, BusyPixel), Tolerance);
    }
    // With the filter archive shut, the lines name the shader each selection asked for (none made yet):
    // one colour three times with its own line.
    D3D9ShaderCodeState.FilterArchiveOpen = 0;
    const int graph = MakeSource(SourcePixel);
    GraphFilter_Execute(1, graph, second, graph, 255, BlendRgbaMix, 0, 0, Width, Height, 0, 0, 0, 0, 0, 0, 0, 0, 6, 6, 6, 1);
    GraphFilter_Execute(1, graph, second, graph, 255, BlendRgbaMix, 0, 0, Width, Height, 0, 0, 0, 0, 0, 0, 0, 0, 4, 5, 6, 2);
    D3D9ShaderCodeState.FilterArchiveOpen = 1;
    EXPECT_TRUE(WindowTest::LogContains(u8"RGBAMixS フィルター用シェーダーの作成に失敗しました RGBAMix_SBSBSBBG.pso"));
    EXPECT_TRUE(WindowTest::LogContains(u8"フィルター用シェーダーの作成に失敗しました RGBAMix_SRSGSBBB.pso"));
    EXPECT_FALSE(WindowTest::LogContains(u8"RGBAMixS フィルター用シェーダーの作成に失敗しました RGBAMix_SRSGSBBB.pso"));
    DeleteGraph(graph);
    DeleteGraph(second);
}

// The YUV cases of the shared table (a full-size and a half-size chroma graph, the alpha picture at the
// right) on Direct3D 9 against the software body, within two per channel.
TEST_F(D3D9FilterRun, YuvToRgbFollowsTheSoftwareBodyWithinTwoPerChannel) {
    std::vector<const FilterCase*> yuv;
    for (const FilterCase& c : Cases())
        if (std::string(c.Name).rfind("yuv", 0) == 0) yuv.push_back(&c);
    ASSERT_EQ(yuv.size(), 3u);
    std::vector<std::vector<uint32_t>> pictures[2];
    for (int device : {0, 1}) {
        Start(device);
        const Fixtures fixtures = MakeFixtures();
        for (const FilterCase* c : yuv) {
            const int graph = MakeSource(SourcePixel);
            ASSERT_GE(graph, 0);
            EXPECT_EQ(c->Run(graph, fixtures), 0) << c->Name << (device ? " on the device" : " in software");
            pictures[device].push_back(ReadGraph(graph));
            DeleteGraph(graph);
        }
        TerminateLibrary();
    }
    for (size_t i = 0; i < yuv.size(); ++i) {
        const std::vector<uint32_t>&software = pictures[0][i], &device = pictures[1][i];
        ASSERT_EQ(software.size(), (size_t)(Width * Height)) << yuv[i]->Name;
        ASSERT_EQ(device.size(), software.size()) << yuv[i]->Name;
        const int columns = yuv[i]->Columns > 0 ? yuv[i]->Columns : Width;
        int worst = 0;
        for (int p = 0; p < Width * Height; ++p)
            for (int shift = 0; shift < 32 && p % Width < columns; shift += 8)
                worst = std::max(worst, std::abs((int)(device[p] >> shift & 0xFF) - (int)(software[p] >> shift & 0xFF)));
        printf("[ d3d9     ] %s largest gap %d\n", yuv[i]->Name, worst);
        EXPECT_LE(worst, Tolerance) << yuv[i]->Name;
    }
}

// A gradient map whose gradient is the multisampled draw screen reads what was drawn into it: the same
// picture as from the gradient it was drawn from.
TEST_F(D3D9FilterRun, AGradientThatIsTheMultisampledDrawScreenIsResolvedFirst) {
    Start(1);
    const int plain = MakeGradient();
    GraphCreateParam param;
    Graphics_Image_InitRenderTargetFormatParam(&param, 32, 1);
    param.multiSampleCount = 4;
    const int drawn = Graphics_Image_MakeEmptyGraph_GParam(&param, 64, 1, 0, 0, 0, 0, 0);
    ASSERT_GE(plain, 0);
    ASSERT_GE(drawn, 0);
    if (!Graphics_Image_CheckMSAADrawTarget(drawn)) GTEST_SKIP() << "no multisampled draw target on this device";
    ASSERT_EQ(SelectDrawScreen(drawn), 0);
    ASSERT_EQ(DrawGraphAt(0, 0, plain, 0), 0);
    std::vector<uint32_t> pictures[2];
    for (int i = 0; i < 2; ++i) {
        const int graph = MakeSource(SourcePixel);
        ASSERT_EQ(FilterGraph(graph, GradientMap, i == 0 ? drawn : plain, 0), 0);
        pictures[i] = ReadGraph(graph);
        DeleteGraph(graph);
    }
    ASSERT_EQ(pictures[0].size(), (size_t)(Width * Height));
    EXPECT_EQ(pictures[0], pictures[1]);
    SelectDrawScreen(DRAW_SCREEN_BACK);
}

// A second image derived from inside a larger picture is read at its own place in that picture's
// texture, whichever shader the selection takes, not at the texture's corner.
TEST_F(D3D9FilterRun, ChannelMixOfADerivedSecondImageReadsItsOwnPlace) {
    Start(1);
    constexpr int Left = 9, Top = 5;
    const int larger = MakeSource(BusyPixel, Width + 11, Height + 7);
    ASSERT_GE(larger, 0);
    const int second = DeriveGraphRect(Left, Top, Width, Height, larger);
    ASSERT_GE(second, 0);
    for (const auto& selectors : {std::array<int, 4>{4, 5, 6, 7}, std::array<int, 4>{6, 4, 5, 7}}) {
        SCOPED_TRACE(std::to_string(selectors[0]) + std::to_string(selectors[1]) + std::to_string(selectors[2]) +
                     std::to_string(selectors[3]));
        EXPECT_LE(ChannelMixGap(second, selectors, [](int x, int y) { return BusyPixel(x + Left, y + Top); }), Tolerance);
    }
    DeleteGraph(second);
    DeleteGraph(larger);
}

// A two-pass filter into a destination position past the source texture's size draws there what it
// draws at the corner: its passes run through work images that reach the position.
TEST_F(D3D9FilterRun, ATwoPassFilterIntoAFarPositionDrawsWhatItDrawsAtTheCorner) {
    Start(1);
    const int source = MakeSource(BusyPixel, 32, 32), corner = MakeDrawableGraph(128, 128), distant = MakeDrawableGraph(128, 128);
    ASSERT_GE(source, 0);
    ASSERT_GE(corner, 0);
    ASSERT_GE(distant, 0);
    ASSERT_EQ(FilterGraphRectToGraph(source, corner, 0, 0, 32, 32, 0, 0, Gauss, 16, 100), 0);
    ASSERT_EQ(FilterGraphRectToGraph(source, distant, 0, 0, 32, 32, 64, 64, Gauss, 16, 100), 0);
    const std::vector<uint32_t> atCorner = ReadGraph(corner, 128, 128), atDistant = ReadGraph(distant, 128, 128);
    ASSERT_EQ(atCorner.size(), 128u * 128u);
    ASSERT_EQ(atDistant.size(), 128u * 128u);
    int differing = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) differing += atCorner[(size_t)y * 128 + x] != atDistant[(size_t)(y + 64) * 128 + x + 64];
    EXPECT_EQ(differing, 0);
}

// Whatever a 3D draw left on the device (fog, culling either way, wires, a small draw target's depth
// surface), a filter pass draws its whole rectangle as it is.
TEST_F(D3D9FilterRun, APassIsNeitherFoggedCulledNorCutByTheStateADrawLeft) {
    Start(1);
    GraphCreateParam param;
    Graphics_Image_InitRenderTargetFormatParam(&param, 32, 1);
    param.withDepthBuffer = 1;
    const int small = Graphics_Image_MakeEmptyGraph_GParam(&param, 8, 8, 0, 0, 0, 0, 0);
    ASSERT_GE(small, 0);
    const struct {
        const char* Name;
        void (*Leave)(int small);
        void (*Undo)();
    } states[] = {
        {"fog", [](int) { Graphics_D3D9_StateCache_SetFogEnable(1); }, [] { Graphics_D3D9_StateCache_SetFogEnable(0); }},
        {"culling clockwise", [](int) { Graphics_D3D9_StateCache_SetCullMode(2); }, [] { Graphics_D3D9_StateCache_SetCullMode(0); }},
        {"culling counter-clockwise", [](int) { Graphics_D3D9_StateCache_SetCullMode(1); },
         [] { Graphics_D3D9_StateCache_SetCullMode(0); }},
        {"wires", [](int) { Graphics_D3D9_StateCache_SetFillMode(D3DFILL_WIREFRAME); },
         [] { Graphics_D3D9_StateCache_SetFillMode(D3DFILL_SOLID); }},
        {"a small draw target with its depth", [](int graph) { SelectDrawScreen(graph); },
         [] { SelectDrawScreen(DRAW_SCREEN_BACK); }},
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.Name);
        const int graph = MakeSource(SourcePixel);
        ASSERT_GE(graph, 0);
        state.Leave(small);
        EXPECT_EQ(FilterGraph(graph, Invert), 0);
        state.Undo();
        const std::vector<uint32_t> inverted = ReadGraph(graph);
        DeleteGraph(graph);
        ASSERT_EQ(inverted.size(), (size_t)(Width * Height));
        int wrong = 0;
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                wrong += (inverted[(size_t)y * Width + x] & 0xFFFFFF) != (~SourcePixel(x, y) & 0xFFFFFF);
        EXPECT_EQ(wrong, 0);
    }
    DeleteGraph(small);
}

// A float graph filtered in place goes through a float work image of its channel width.
// A float graph keeps its range through a filter: its passes go through a float work image, and a value
// beyond 1.0 (a uniform 2.0, 0.5 and 3.0 in red, green and blue) comes out of a blur as it went in.
TEST_F(D3D9FilterRun, AFloatGraphIsFilteredThroughAFloatWorkImage) {
    Start(1);
    GraphCreateParam param;
    Graphics_Image_InitRenderTargetFormatParam(&param, 32, 1);
    param.drawableIsFloat = 1;
    param.channelBits = 16;
    const int graph = Graphics_Image_MakeEmptyGraph_GParam(&param, Width, Height, 0, 0, 0, 0, 0);
    ASSERT_GE(graph, 0);
    const D3D9GraphTexture* part = Graphics_D3D9_GraphTexture_Of(&Graphics_Image_GetGraphRecord(graph, 0)->Orig->parts[0]);
    ASSERT_NE(part, nullptr);
    IDirect3DSurface9* level = part->Surfaces[0];
    ASSERT_NE(level, nullptr);
    D3DSURFACE_DESC desc = {};
    ASSERT_EQ(D3D9Call_Surface_GetDesc(level, &desc), D3D_OK);
    ASSERT_EQ(desc.Format, D3DFMT_A16B16G16R16F);
    IDirect3DSurface9* memory = nullptr;
    ASSERT_EQ(D3D9Call_Device_CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &memory, nullptr),
              D3D_OK);
    const float wanted[4] = {2.0f, 0.5f, 3.0f, 1.0f};   // red, green, blue, alpha
    D3DLOCKED_RECT locked = {};
    ASSERT_EQ(D3D9Call_Surface_LockRect(memory, &locked, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < desc.Height; ++y)
        for (UINT x = 0; x < desc.Width; ++x)
            for (int c = 0; c < 4; ++c)
                ((uint16_t*)((uint8_t*)locked.pBits + (size_t)y * locked.Pitch))[x * 4 + c] = BaseImage_FloatToHalf(wanted[c]);
    D3D9Call_Surface_UnlockRect(memory);
    ASSERT_EQ(D3D9Call_Device_UpdateSurfaceASync(memory, nullptr, level, nullptr, 0), D3D_OK);

    ASSERT_EQ(FilterGraph(graph, Gauss, 8, 100), 0);
    const int graphs = HandleManagerTable[HandleType_Graph].Count;
    const int work = Graphics_D3D9_GraphFilter_GetWorkTexture(1, 16, Width, Height, 0);
    ASSERT_GE(work, 0);
    EXPECT_EQ(HandleManagerTable[HandleType_Graph].Count, graphs);   // the one the run used
    const GraphOrigRecord* orig = Graphics_Image_GetGraphRecord(work, 0)->Orig;
    EXPECT_EQ(orig->format.isFloat, 1);
    EXPECT_EQ(Graphics_D3D9_Texture_FormatOf(orig), D3DFMT_A16B16G16R16F);

    Graphics_D3D9_Scene_FlushAndEnd();
    ASSERT_EQ(D3D9Call_Device_GetRenderTargetData(level, memory), D3D_OK);
    ASSERT_EQ(D3D9Call_Surface_LockRect(memory, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    float worst = 0.0f;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            for (int c = 0; c < 4; ++c) {
                const float got =
                    BaseImage_HalfToFloat(((const uint16_t*)((const uint8_t*)locked.pBits + (size_t)y * locked.Pitch))[x * 4 + c]);
                worst = std::max(worst, std::fabs(got - wanted[c]));
            }
    D3D9Call_Surface_UnlockRect(memory);
    D3D9Call_Object_Release(memory);
    EXPECT_LT(worst, 0.01f);
    DeleteGraph(graph);
}

// A filter run after a 3D draw's state (fog, lighting, clockwise culling, a depth test into a draw target
// with its own depth surface) leaves the device and the core's settings as it found them.
TEST_F(D3D9FilterRun, ARunLeavesTheDeviceAsTheThreeDimensionalDrawBeforeItLeftIt) {
    Start(1);
    GraphCreateParam param;
    Graphics_Image_InitRenderTargetFormatParam(&param, 32, 1);
    param.withDepthBuffer = 1;
    const int target = Graphics_Image_MakeEmptyGraph_GParam(&param, 64, 64, 0, 0, 0, 0, 0);
    ASSERT_GE(target, 0);
    ASSERT_EQ(SelectDrawScreen(target), 0);
    ASSERT_EQ(SetDrawFogEnable(1), 0);
    ASSERT_EQ(SetLightingEnableFlag(1), 0);
    ASSERT_EQ(SetDepthTest3DFlag(1), 0);
    DrawSettings.Depth3D[1] = 1;
    DrawSettings.Depth3D[2] = D3DCMP_LESSEQUAL;
    DrawSettings.CullMode = 2;
    DrawSettings.StateChanged = 1;
    ASSERT_EQ(SetBlendModeAndParam(1, 128), 0);
    Graphics_D3D9_PrepareDrawState(D3D9DRAWPREP_LIGHTING | D3D9DRAWPREP_FOG | D3D9DRAWPREP_DEPTH_3D | D3D9DRAWPREP_CULLING |
                                   D3D9DRAWPREP_GOURAUD);

    IDirect3DDevice9* device = D3D9CallState.Device;
    ASSERT_NE(device, nullptr);
    static const D3DRENDERSTATETYPE States[] = {
        D3DRS_FOGENABLE, D3DRS_LIGHTING,   D3DRS_CULLMODE,         D3DRS_ZENABLE,  D3DRS_ZWRITEENABLE, D3DRS_ZFUNC,
        D3DRS_FILLMODE,  D3DRS_SHADEMODE,  D3DRS_SPECULARENABLE,   D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND,
        D3DRS_DESTBLEND, D3DRS_BLENDOP,    D3DRS_ALPHATESTENABLE};
    struct Held {
        DWORD States[sizeof(States) / sizeof(States[0])];
        DWORD AlphaCompare[2];   // function and reference, which count while the test is on
        DWORD Sampler[4];     // sampler 0: magnification, minification, U and V addressing
        IDirect3DSurface9 *Target, *Depth;
        D3DVIEWPORT9 Viewport;
        int32_t Blend, BlendParam, DrawMode, AlphaTest, Fog, LightingOff, Depth3D, Cull, Fill;
    };
    auto read = [&] {
        Held held = {};
        for (size_t i = 0; i < sizeof(States) / sizeof(States[0]); ++i) device->GetRenderState(States[i], &held.States[i]);
        device->GetRenderState(D3DRS_ALPHAFUNC, &held.AlphaCompare[0]);
        device->GetRenderState(D3DRS_ALPHAREF, &held.AlphaCompare[1]);
        device->GetSamplerState(0, D3DSAMP_MAGFILTER, &held.Sampler[0]);
        device->GetSamplerState(0, D3DSAMP_MINFILTER, &held.Sampler[1]);
        device->GetSamplerState(0, D3DSAMP_ADDRESSU, &held.Sampler[2]);
        device->GetSamplerState(0, D3DSAMP_ADDRESSV, &held.Sampler[3]);
        device->GetRenderTarget(0, &held.Target);
        device->GetDepthStencilSurface(&held.Depth);
        if (held.Target != nullptr) held.Target->Release();
        if (held.Depth != nullptr) held.Depth->Release();
        device->GetViewport(&held.Viewport);
        const DrawSettingsRecord& s = DrawSettings;
        held.Blend = s.BlendMode, held.BlendParam = s.BlendParam, held.DrawMode = s.DrawMode, held.AlphaTest = s.AlphaTestMode;
        held.Fog = s.FogEnable, held.LightingOff = s.LightingOff, held.Depth3D = s.Depth3D[0], held.Cull = s.CullMode;
        held.Fill = s.FillWord;
        return held;
    };
    const Held before = read();
    ASSERT_EQ(before.States[0], (DWORD)TRUE);
    ASSERT_EQ(before.States[1], (DWORD)TRUE);
    ASSERT_EQ(before.States[2], (DWORD)D3DCULL_CW);
    ASSERT_EQ(before.States[3], (DWORD)D3DZB_TRUE);
    ASSERT_NE(before.Depth, nullptr);

    const int graph = MakeSource(SourcePixel), second = MakeSource(BusyPixel);
    ASSERT_GE(graph, 0);
    ASSERT_GE(second, 0);
    ASSERT_EQ(FilterGraph(graph, Gauss, 8, 100), 0);
    ASSERT_EQ(GraphFilter_Execute(1, graph, second, graph, 128, BlendMultiple, 0, 0, Width, Height, 0, 0, 0, 0, 0, 0, 0, 0), 0);
    const Held after = read();
    for (size_t i = 0; i < sizeof(States) / sizeof(States[0]); ++i)
        EXPECT_EQ(after.States[i], before.States[i]) << "render state " << (int)States[i];
    if (before.States[sizeof(States) / sizeof(States[0]) - 1]) {
        EXPECT_EQ(after.AlphaCompare[0], before.AlphaCompare[0]);
        EXPECT_EQ(after.AlphaCompare[1], before.AlphaCompare[1]);
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(after.Sampler[i], before.Sampler[i]) << "sampler state " << i;
    EXPECT_EQ(after.Target, before.Target);
    EXPECT_EQ(after.Depth, before.Depth);
    EXPECT_EQ(memcmp(&after.Viewport, &before.Viewport, sizeof(D3DVIEWPORT9)), 0);
    EXPECT_EQ(after.Blend, before.Blend);
    EXPECT_EQ(after.BlendParam, before.BlendParam);
    EXPECT_EQ(after.DrawMode, before.DrawMode);
    EXPECT_EQ(after.AlphaTest, before.AlphaTest);
    EXPECT_EQ(after.Fog, before.Fog);
    EXPECT_EQ(after.LightingOff, before.LightingOff);
    EXPECT_EQ(after.Depth3D, before.Depth3D);
    EXPECT_EQ(after.Cull, before.Cull);
    EXPECT_EQ(after.Fill, before.Fill);
    // The run itself was neither fogged, lit, culled nor cut by the depth test.
    const std::vector<uint32_t> blurred = ReadGraph(graph);
    ASSERT_EQ(blurred.size(), (size_t)(Width * Height));
    int dark = 0;
    for (const uint32_t pixel : blurred) dark += (pixel & 0xFFFFFF) == 0;
    EXPECT_LT(dark, Width * Height / 2);
    SelectDrawScreen(DRAW_SCREEN_BACK);
    DeleteGraph(graph);
    DeleteGraph(second);
    DeleteGraph(target);
}

// A shadow map is a filter destination and source like a graph: a picture filtered into it (its one
// channel takes the red), blurred in place, and filtered out of it into a graph gives what the same blur
// gives the picture as a graph.
TEST_F(D3D9FilterRun, AShadowMapIsAFilterSourceAndDestination) {
    Start(1);
    constexpr int Size = 32;
    const auto value = [](int x, int y) { return x >= 13 && y >= 9 && y < 23 ? 0xFFFF0000u : 0xFF000000u; };
    BaseImage picture;
    ASSERT_EQ(BaseImage_CreateARGB8(Size, Size, &picture), 0);
    for (int y = 0; y < Size; ++y)
        for (int x = 0; x < Size; ++x) *(uint32_t*)((uint8_t*)picture.pixels + (size_t)y * picture.pitch + x * 4) = value(x, y);
    const int source = MakeGraphFromBaseImage(&picture, nullptr, 0), reference = MakeGraphFromBaseImage(&picture, nullptr, 0);
    BaseImage_Release(&picture);
    const int map = Graphics_ShadowMap_Make(Size, Size, 32, 1), out = MakeDrawableGraph(Size, Size);
    ASSERT_GE(source, 0);
    ASSERT_GE(reference, 0);
    ASSERT_GT(map, 0);
    ASSERT_GE(out, 0);
    const auto redOf = [](const std::vector<uint32_t>& pixels) {
        std::vector<int> red;
        for (const uint32_t pixel : pixels) red.push_back((int)(pixel >> 16 & 0xFF));
        return red;
    };

    // Into the map and out of it again, as it was.
    ASSERT_EQ(FilterGraphToGraph(source, map, DownScale, 1), 0);
    ASSERT_EQ(FilterGraphToGraph(map, out, DownScale, 1), 0);
    const std::vector<int> copied = redOf(ReadGraph(out, Size, Size));
    ASSERT_EQ(copied.size(), (size_t)(Size * Size));
    int wrong = 0;
    for (int p = 0; p < Size * Size; ++p) wrong += copied[p] != (int)(value(p % Size, p / Size) >> 16 & 0xFF);
    EXPECT_EQ(wrong, 0);

    // Blurred in place.
    ASSERT_EQ(FilterGraph(map, Gauss, 8, 300), 0);
    ASSERT_EQ(FilterGraphToGraph(map, out, DownScale, 1), 0);
    ASSERT_EQ(FilterGraph(reference, Gauss, 8, 300), 0);
    const std::vector<int> blurred = redOf(ReadGraph(out, Size, Size)), wanted = redOf(ReadGraph(reference, Size, Size));
    ASSERT_EQ(blurred.size(), (size_t)(Size * Size));
    ASSERT_EQ(wanted.size(), blurred.size());
    int worst = 0, softened = 0;
    for (int p = 0; p < Size * Size; ++p) {
        worst = std::max(worst, std::abs(blurred[p] - wanted[p]));
        softened += blurred[p] > 2 && blurred[p] < 253;
    }
    printf("[ d3d9     ] shadow-map blur against the graph's largest gap %d, %d texels softened\n", worst, softened);
    EXPECT_LE(worst, Tolerance);
    EXPECT_GT(softened, 0);
    Graphics_ShadowMap_Delete(map);
    DeleteGraph(out);
    DeleteGraph(reference);
    DeleteGraph(source);
}

namespace {

constexpr int MapSize = 32;

// The shadow map's test picture in red: smooth, over the whole range.
uint32_t MapRed(int x, int y) { return (uint32_t)(x * 5 + y * 3) & 0xFF; }
uint32_t MapPicture(int x, int y) { return 0xFF000000u | MapRed(x, y) << 16; }
// What a shadow map's texel reads as: its one channel in red, the channels it lacks full.
uint32_t MapTexel(int x, int y) { return 0xFF00FFFFu | MapRed(x, y) << 16; }

// A 32-bit float shadow map holding MapPicture's red (a picture filtered into it: its channel takes the red).
int MakeMap() {
    const int picture = MakeSource(MapPicture, MapSize, MapSize);
    const int map = Graphics_ShadowMap_Make(MapSize, MapSize, 32, 1);
    const bool filled = picture >= 0 && map > 0 && FilterGraphToGraph(picture, map, DownScale, 1) == 0;
    if (picture >= 0) DeleteGraph(picture);
    if (!filled && map > 0) Graphics_ShadowMap_Delete(map);
    return filled ? map : -1;
}

// The map's texels as a drawable graph's pixels.
std::vector<uint32_t> ReadMap(int map) {
    const int out = MakeDrawableGraph(MapSize, MapSize);
    std::vector<uint32_t> pixels;
    if (out >= 0 && FilterGraphToGraph(map, out, DownScale, 1) == 0) pixels = ReadGraph(out, MapSize, MapSize);
    if (out >= 0) DeleteGraph(out);
    return pixels;
}

int LargestGap(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    if (a.size() != b.size() || a.empty()) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int shift = 0; shift < 32; shift += 8)
            worst = std::max(worst, std::abs((int)(a[i] >> shift & 0xFF) - (int)(b[i] >> shift & 0xFF)));
    return worst;
}

}  // namespace

// A shadow map read by a filter (the source of the YUV conversions and the channel mix, a gradient map's
// gradient) gives what the same filter gives with a graph of what the map's texels read as.
TEST_F(D3D9FilterRun, AShadowMapIsReadByEveryFilterAsTheGraphOfItsTexels) {
    Start(1);
    const int map = MakeMap(), texels = MakeSource(MapTexel, MapSize, MapSize);
    const int uv = MakeSource(UvPixel, MapSize, MapSize), second = MakeSource(BusyPixel, MapSize, MapSize);
    const int picture = MakeSource(BusyPixel, MapSize, MapSize);
    ASSERT_GT(map, 0);
    ASSERT_GE(texels, 0);
    ASSERT_GE(uv, 0);
    ASSERT_GE(second, 0);
    ASSERT_GE(picture, 0);
    struct Case {
        const char* Name;
        std::function<int(int image, int out)> Run;   // `image` is the map or the graph of its texels
    };
    const Case cases[] = {
        {"yuv to rgb", [](int image, int out) { return FilterGraphToGraph(image, out, YuvToRgb); }},
        {"yuv to rgb, alpha from the right half", [](int image, int out) { return FilterGraphToGraph(image, out, YuvToRgbRra); }},
        {"yuv to rgb with a uv graph", [&](int image, int out) { return FilterGraphToGraph(image, out, YuvToRgbUv, uv); }},
        {"gradient map", [&](int image, int out) { return FilterGraphToGraph(picture, out, GradientMap, image, 0); }},
        {"channel mix, colour from the map",
         [&](int image, int out) {
             return GraphFilter_Execute(1, image, second, out, 255, BlendRgbaMix, 0, 0, MapSize, MapSize, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0, 1, 2, 7);
         }},
        {"channel mix, one channel of the map three times",
         [&](int image, int out) {
             return GraphFilter_Execute(1, image, second, out, 255, BlendRgbaMix, 0, 0, MapSize, MapSize, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0, 0, 0, 5);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint32_t> results[2];
        for (int road = 0; road < 2; ++road) {
            const int out = MakeDrawableGraph(MapSize, MapSize);
            ASSERT_GE(out, 0);
            EXPECT_EQ(c.Run(road == 0 ? map : texels, out), 0);
            results[road] = ReadGraph(out, MapSize, MapSize);
            DeleteGraph(out);
        }
        EXPECT_LE(LargestGap(results[0], results[1]), Tolerance);
    }
    Graphics_ShadowMap_Delete(map);
    for (const int graph : {texels, uv, second, picture}) DeleteGraph(graph);
}

// A gradient map whose gradient is no live image fails, as in software, and leaves the graph as it was.
TEST_F(D3D9FilterRun, AGradientMapWithoutAGradientFailsAndLeavesTheGraph) {
    Start(1);
    const int deleted = MakeGradient();
    ASSERT_GE(deleted, 0);
    DeleteGraph(deleted);
    for (const int gradient : {0x12345, deleted, -1}) {
        SCOPED_TRACE(gradient);
        const int graph = MakeSource(SourcePixel);
        ASSERT_GE(graph, 0);
        const std::vector<uint32_t> before = ReadGraph(graph);
        EXPECT_EQ(FilterGraph(graph, GradientMap, gradient, 0), -1);
        EXPECT_EQ(ReadGraph(graph), before);
        DeleteGraph(graph);
    }
}

// A bright clip without fill leaves the pixels it clips as they were; a shadow map filtered in place too,
// whatever an earlier run left in the work image its passes go through.
TEST_F(D3D9FilterRun, AnUnfilledBrightClipInPlaceKeepsAShadowMapsClippedTexels) {
    Start(1);
    const int map = MakeMap(), other = Graphics_ShadowMap_Make(MapSize, MapSize, 32, 1);
    ASSERT_GT(map, 0);
    ASSERT_GT(other, 0);
    const std::vector<uint32_t> before = ReadMap(map);
    ASSERT_EQ(before.size(), (size_t)(MapSize * MapSize));
    // Another map of the same kind filtered in place first: its result stays in the shared work image.
    ASSERT_EQ(FilterGraph(other, Invert), 0);
    // The texels read as red r with full green and blue: those with r below about half are clipped.
    ASSERT_EQ(FilterGraph(map, BrightClip, 2, 220, 0, 0, 0), 0);
    const std::vector<uint32_t> after = ReadMap(map);
    int clipped = 0;
    for (int y = 0; y < MapSize; ++y)
        for (int x = 0; x < MapSize; ++x) clipped += MapRed(x, y) < 100;
    EXPECT_GT(clipped, 0);
    EXPECT_EQ(after, before);
    Graphics_ShadowMap_Delete(other);
    Graphics_ShadowMap_Delete(map);
}

// A filter whose destination is a drawable graph derived from inside a larger one writes at the derived
// graph's place in the larger one (as the software road writes through the graph), one pass straight into
// it or through work images and the final copy; nothing else of the larger graph changes.
TEST_F(D3D9FilterRun, AFilterIntoADerivedGraphWritesItsOwnPlace) {
    Start(1);
    constexpr int Full = 64, Left = 16, Top = 8, DestX = 3, DestY = 2;
    const int source = MakeSource(SourcePixel);
    ASSERT_GE(source, 0);
    struct Case {
        const char* Name;
        std::function<int(int destination)> Run;
    };
    const Case cases[] = {
        {"one pass", [&](int destination) {
             return FilterGraphRectToGraph(source, destination, 0, 0, Width, Height, DestX, DestY, Invert);
         }},
        {"two passes and the final copy", [&](int destination) {
             return FilterGraphRectToGraph(source, destination, 0, 0, Width, Height, DestX, DestY, Gauss, 8, 100);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const int reference = MakeDrawableGraph(Width + DestX, Height + DestY), full = MakeDrawableGraph(Full, Full);
        ASSERT_GE(reference, 0);
        ASSERT_GE(full, 0);
        ASSERT_EQ(FillGraphRect(full, 0, 0, Full, Full, 0x30, 0x50, 0x70, 255), 0);
        ASSERT_EQ(FillGraphRect(reference, 0, 0, Width + DestX, Height + DestY, 0x30, 0x50, 0x70, 255), 0);
        const int derived = DeriveGraphRect(Left, Top, Width + DestX, Height + DestY, full);
        ASSERT_GE(derived, 0);
        ASSERT_EQ(c.Run(reference), 0);
        ASSERT_EQ(c.Run(derived), 0);
        const std::vector<uint32_t> wanted = ReadGraph(reference, Width + DestX, Height + DestY), got = ReadGraph(full, Full, Full);
        ASSERT_EQ(got.size(), (size_t)(Full * Full));
        ASSERT_EQ(wanted.size(), (size_t)((Width + DestX) * (Height + DestY)));
        int wrong = 0;
        for (int y = 0; y < Full; ++y)
            for (int x = 0; x < Full; ++x) {
                const bool inside = x >= Left && x < Left + Width + DestX && y >= Top && y < Top + Height + DestY;
                const uint32_t want = inside ? wanted[(size_t)(y - Top) * (Width + DestX) + (x - Left)] : 0xFF305070u;
                if (got[(size_t)y * Full + x] != want && wrong++ < 3)
                    ADD_FAILURE() << "(" << x << ", " << y << ") " << std::hex << got[(size_t)y * Full + x] << ", not " << want;
            }
        EXPECT_EQ(wrong, 0);
        DeleteGraph(derived);
        DeleteGraph(full);
        DeleteGraph(reference);
    }
    DeleteGraph(source);
}
