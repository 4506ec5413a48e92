// Multisampled drawable graphs through the public calls on Direct3D 9: every write reaches the surface
// that is read and drawn next. A graph's picture is seen two ways: read back while it is the draw screen
// (the lock reads its multisample surface) and drawn onto the screen after it was left (its texture, which
// leaving resolves from the multisample surface). A fill, a copy of the screen, a filter run in place, a
// masked draw, and a filter that reads the graph while it is still being drawn into, each seen both ways.
// Derived drawable graphs as a copy's destination are written at their own place.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "D3D9LibrarySupport.h"
#include "graphics/VtGraphFilter.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsDraw.h"
#include "graphics/VtGraphicsDrawSetting.h"
#include "graphics/VtGraphicsDrawTarget.h"
#include "graphics/VtGraphicsImage.h"
#include "graphics/VtMask.h"
#include "graphics_d3d9/VtGraphicsD3D9Texture.h"
#include "image/VtBaseImage.h"

using namespace Vantrel;

namespace {

constexpr int Screen = 64, Size = 32;
constexpr uint32_t Old = 0x204060, Drawn = 0xF0A010, Fill = 0x1080F0;

// A masked column pattern: the mask byte is 0 (drawing passes) on columns 0-3, 8-11, ...
bool MaskOpen(int x, int) { return (x / 4) % 2 == 0; }

int MakeDrawable(int width, int height, int samples) {
    GraphCreateParam param;
    Graphics_Image_InitRenderTargetFormatParam(&param, 32, 1);
    param.multiSampleCount = samples;
    return Graphics_Image_MakeEmptyGraph_GParam(&param, width, height, 0, 0, 0, 0, 0);
}

bool Multisampled(int graph) {
    const GraphHandleRecord* record = Graphics_Image_GetGraphRecord(graph, 0);
    if (record == nullptr || record->Orig == nullptr || record->Orig->partCount < 1) return false;
    const D3D9GraphTexture* part = Graphics_D3D9_GraphTexture_Of(&record->Orig->parts[0]);
    return part != nullptr && part->MultiSampleSurface != nullptr;
}

// A filled box of `colour` over (x1, y1)-(x2, y2) of the current draw screen, drawn opaque. On a
// multisampled target its first row and column are only partly covered: the shape's edges lie on the pixel
// centres there.
void Box(int x1, int y1, int x2, int y2, uint32_t colour) {
    SetBlendModeAndParam(0, 255);
    ASSERT_EQ(DrawRectangle(x1, y1, x2, y2, colour, 1, 1), 0);
}

// The whole draw screen cleared to `colour` (opaque), every sample of a multisampled one.
void ClearTo(uint32_t colour) {
    int32_t* background = GraphicsScreenState.BackgroundColor;
    background[0] = (int32_t)(colour >> 16 & 0xFF), background[1] = (int32_t)(colour >> 8 & 0xFF);
    background[2] = (int32_t)(colour & 0xFF), background[3] = 255;
    ClearDrawScreen();
}

// A pixel an expectation leaves unchecked.
constexpr uint32_t Any = 0xFFFFFFFF;

// The graph's picture read back while it is the draw screen (its multisample surface).
std::vector<uint32_t> ReadWhileDrawScreen(int graph, int width, int height) {
    if (SelectDrawScreen(graph) != 0) return {};
    std::vector<uint32_t> pixels = D3D9Test::ReadDrawScreen(width, height);
    SelectDrawScreen(DRAW_SCREEN_BACK);
    return pixels;
}

// The graph drawn onto the cleared back screen after leaving it (its texture, resolved), read back there.
std::vector<uint32_t> ReadAsDrawn(int graph, int width, int height) {
    SelectDrawScreen(DRAW_SCREEN_BACK);
    ClearTo(0x000000);
    SetBlendModeAndParam(0, 255);
    if (DrawGraphAt(0, 0, graph, 0) != 0) return {};
    return D3D9Test::ReadDrawScreen(width, height);
}

// Pixels of `pixels` (width x height) that differ from `expected`(x, y); the first few are reported.
int Wrong(const std::vector<uint32_t>& pixels, int width, int height, const std::function<uint32_t(int, int)>& expected,
          const char* seen) {
    if (pixels.size() != (size_t)width * height) {
        ADD_FAILURE() << seen << ": " << pixels.size() << " pixels";
        return width * height;
    }
    int wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (expected(x, y) != Any && pixels[(size_t)y * width + x] != expected(x, y) && wrong++ < 3)
                ADD_FAILURE() << seen << " (" << x << ", " << y << ") " << std::hex << pixels[(size_t)y * width + x] << ", not "
                              << expected(x, y);
    return wrong;
}

class D3D9MultisampledGraph : public D3D9Test::D3D9LibraryTest {
protected:
    int32_t savedBackground[5] = {};

    void SetUp() override {
        D3D9LibraryTest::SetUp();
        memcpy(savedBackground, GraphicsScreenState.BackgroundColor, sizeof(int32_t) * 4);
        savedBackground[4] = GraphicsScreenState.BackgroundColorSet;
        StartOnD3D9(Screen, Screen);
    }

    void TearDown() override {
        memcpy(GraphicsScreenState.BackgroundColor, savedBackground, sizeof(int32_t) * 4);
        GraphicsScreenState.BackgroundColorSet = savedBackground[4];
        D3D9LibraryTest::TearDown();
    }

    // A multisampled 32 x 32 drawable graph holding the old colour; -1 (the test skipped) where the
    // device has no multisampled render target.
    int MakeOld() {
        const int graph = MakeDrawable(Size, Size, 4);
        if (graph < 0) return -1;
        SelectDrawScreen(graph);
        ClearTo(Old);
        SelectDrawScreen(DRAW_SCREEN_BACK);
        return graph;
    }
};

}  // namespace

TEST_F(D3D9MultisampledGraph, EveryWriteIsSeenInTheDrawScreenAndInTheDrawnGraph) {
    struct Case {
        const char* Name;
        std::function<int(int graph)> Write;
        std::function<uint32_t(int, int)> Expected;
    };
    const Case cases[] = {
        {"a fill", [](int graph) { return FillGraphRect(graph, 0, 0, Size, Size, 0x10, 0x80, 0xF0, 255); },
         [](int, int) { return Fill; }},
        {"a copy of the screen",
         [](int graph) {
             SelectDrawScreen(DRAW_SCREEN_BACK);
             ClearTo(Drawn);
             return CopyDrawScreenToGraph(8, 8, 8 + Size, 8 + Size, graph);
         },
         [](int, int) { return Drawn; }},
        {"a filter run in place", [](int graph) { return FilterGraph(graph, Invert); },
         [](int, int) { return ~Old & 0xFFFFFF; }},
        {"a masked draw",
         [](int graph) {
             if (CreateMaskScreen() != 0 || FillMaskScreenRect(0, 0, Screen, Screen, 1) != 0) return -1;
             for (int x = 0; x < Screen; x += 8)
                 if (FillMaskScreenRect(x, 0, x + 4, Screen, 0) != 0) return -1;
             SelectDrawScreen(graph);
             SetMaskScreenUse(1);
             Box(0, 0, Size, Size, Drawn);
             SetMaskScreenUse(0);
             SelectDrawScreen(DRAW_SCREEN_BACK);
             return 0;
         },
         [](int x, int y) { return x == 0 || y == 0 ? Any : MaskOpen(x, y) ? Drawn : Old; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const int graph = MakeOld();
        ASSERT_GE(graph, 0);
        if (!Multisampled(graph)) GTEST_SKIP() << "no multisampled render target on this device";
        ASSERT_EQ(c.Write(graph), 0);
        EXPECT_EQ(Wrong(ReadWhileDrawScreen(graph, Size, Size), Size, Size, c.Expected, "read as the draw screen"), 0);
        EXPECT_EQ(Wrong(ReadAsDrawn(graph, Size, Size), Size, Size, c.Expected, "drawn after leaving it"), 0);
        DeleteGraph(graph);
    }
}

// A filter that reads the multisampled draw screen while it is still being drawn into reads what was drawn.
TEST_F(D3D9MultisampledGraph, AFilterReadsWhatWasDrawnIntoTheCurrentDrawScreen) {
    const int graph = MakeOld(), out = MakeDrawable(Size, Size, 0);
    ASSERT_GE(graph, 0);
    ASSERT_GE(out, 0);
    if (!Multisampled(graph)) GTEST_SKIP() << "no multisampled render target on this device";
    struct Case {
        const char* Name;
        std::function<int()> Run;
        uint32_t Expected;
    };
    const Case cases[] = {
        {"as the source", [&] { return FilterGraphToGraph(graph, out, DownScale, 1); }, Drawn},
        {"as the second image of a blend", [&] {
             return GraphFilter_Execute(1, out, graph, out, 255, BlendRgbaMix, 0, 0, Size, Size, 0, 0, 0, 0, 0, 0, 0, 0, 4, 5,
                                        6, 7);
         },
         Drawn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(FillGraphRect(out, 0, 0, Size, Size, 0, 0, 0, 255), 0);
        // The texture holds the old picture (resolved when the graph was left), the multisample surface the
        // new one, drawn since the graph became the draw screen again.
        ASSERT_EQ(SelectDrawScreen(graph), 0);
        ClearTo(Old);
        ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_BACK), 0);
        ASSERT_EQ(SelectDrawScreen(graph), 0);
        ClearTo(Drawn);
        ASSERT_EQ(c.Run(), 0);
        EXPECT_EQ(Wrong(ReadAsDrawn(out, Size, Size), Size, Size, [&](int, int) { return c.Expected; }, "the filter's output"), 0);
    }
    SelectDrawScreen(DRAW_SCREEN_BACK);
    DeleteGraph(out);
    DeleteGraph(graph);
}

// A derived drawable graph is written at its own place in its full image: a copy of the screen into it and
// a copy out of it land where the graph lies, and nothing else of the full image changes.
TEST_F(D3D9MultisampledGraph, ACopyIntoAndOutOfADerivedGraphUsesItsOwnPlace) {
    for (const int samples : {0, 4}) {
        SCOPED_TRACE(samples);
        const int full = MakeDrawable(Size, Size, samples);
        ASSERT_GE(full, 0);
        if (samples != 0 && !Multisampled(full)) continue;
        ASSERT_EQ(FillGraphRect(full, 0, 0, Size, Size, 0x20, 0x40, 0x60, 255), 0);
        constexpr int Left = 10, Top = 6, W = 12, H = 8;
        const int derived = DeriveGraphRect(Left, Top, W, H, full);
        ASSERT_GE(derived, 0);
        SelectDrawScreen(DRAW_SCREEN_BACK);
        ClearTo(Drawn);
        ASSERT_EQ(CopyDrawScreenToGraph(0, 0, W, H, derived), 0);
        const auto inside = [&](int x, int y) { return x >= Left && x < Left + W && y >= Top && y < Top + H; };
        const auto expected = [&](int x, int y) { return inside(x, y) ? Drawn : Old; };
        EXPECT_EQ(Wrong(ReadAsDrawn(full, Size, Size), Size, Size, expected, "the full image"), 0);

        // Out of it, into a drawable graph (a device copy) and into a graph that is no render target (read
        // back through the lock): the derived graph's own pixels, not the full image's corner.
        BaseImage black;
        ASSERT_EQ(BaseImage_CreateARGB8(W, H, &black), 0);
        BaseImage_Fill(&black, 0, 0, 0, 255);
        const int copies[2] = {MakeDrawable(W, H, 0), MakeGraphFromBaseImage(&black, nullptr, 0)};
        BaseImage_Release(&black);
        for (const int copy : copies) {
            ASSERT_GE(copy, 0);
            ASSERT_EQ(Graphics_Image_CopyDrawTargetToGraph(derived, 0, 0, 0, 0, W, H, 0, 0, copy), 0);
            EXPECT_EQ(Wrong(ReadAsDrawn(copy, W, H), W, H, [](int, int) { return Drawn; }, "copied out"), 0);
            DeleteGraph(copy);
        }
        DeleteGraph(derived);
        DeleteGraph(full);
    }
}
