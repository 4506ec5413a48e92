// Multisampled drawable graphs on the Direct3D 11 device: whatever writes into one (a fill, a copy of the
// screen, a filter's pass or its final copy, an image transfer, a masked draw) must reach both what the
// graph reads back (its multisample texture, resolved by the lock) and what drawing and filters sample
// (its texture), and a filter reading the multisampled draw screen sees what was drawn on it. Each case
// is held to its expected picture through the lock and through drawing the graph onto the screen. Also a
// multisampled graph of several levels (drawn without multisampling) and a new graph that reads back
// cleared both ways.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <vector>

#include "../system/WindowTestSupport.h"
#include "D3D11TestSupport.h"
#include "graphics/VtGraphFilter.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsDraw.h"
#include "graphics/VtGraphicsDrawSetting.h"
#include "graphics/VtGraphicsDrawTarget.h"
#include "graphics/VtGraphicsImage.h"
#include "graphics/VtGraphicsShader.h"
#include "graphics/VtMask.h"
#include "graphics_d3d11/VtGraphicsD3D11.h"
#include "graphics_d3d11/VtGraphicsD3D11Call.h"
#include "graphics_d3d11/VtGraphicsD3D11Texture.h"
#include "system/VtSystem.h"

using namespace Vantrel;

namespace {

constexpr int MsScreen = 64;
constexpr int MsSize = 32;

uint32_t MsPattern(int x, int y) { return (uint32_t)(x * 7 + 20) << 16 | (uint32_t)(y * 5 + 30) << 8 | (uint32_t)((x ^ y) * 3 + 10); }

BaseImage MsImage(int width, int height, const std::function<uint32_t(int, int)>& colour) {
    return D3D11Test::ImageOf(width, height, [&](int x, int y) { return 0xFF000000u | colour(x, y); });
}

int MsPatternGraph() {
    BaseImage image = MsImage(MsSize, MsSize, MsPattern);
    const int graph = MakeGraphFromBaseImage(&image, nullptr, 0);
    BaseImage_Release(&image);
    return graph;
}

int MsDrawable(int samples, int levels) {
    GraphCreateParam param;
    Graphics_Image_InitCreateParam(&param);
    param.drawable = 1;
    param.drawableAlpha = 1;
    param.drawableMipLevels = levels;
    param.multiSampleCount = samples;
    param.multiSampleQuality = 0;
    return Graphics_Image_MakeEmptyGraph_GParam(&param, MsSize, MsSize, 0, 0, 0, 0, 0);
}

bool Multisampled(int graph) {
    const GraphHandleRecord* record = Graphics_Image_GetGraphRecord(graph, 0);
    return record != nullptr && Graphics_D3D11_OrigTexture_Of(&record->Orig->parts[0])->MultiSampleTexture != nullptr;
}

// The graph as its lock reads it (0x00RRGGBB).
std::vector<uint32_t> ReadBack(int graph) { return D3D11Test::ReadGraphLocked(graph, MsSize, MsSize); }

// The graph as drawing samples it: drawn opaque onto the cleared back screen and read from there.
std::vector<uint32_t> Drawn(int graph) {
    if (SelectDrawScreen(DRAW_SCREEN_BACK) < 0) return {};
    for (int i = 0; i < 3; ++i) GraphicsScreenState.BackgroundColor[i] = 0x55;
    ClearDrawTarget(nullptr);
    if (DrawGraphAt(0, 0, graph, 0) < 0) return {};
    return D3D11Test::ReadDrawTarget(MsSize);
}

int Differing(const std::vector<uint32_t>& picture, const std::function<uint32_t(int, int)>& expected, const char* road) {
    return D3D11Test::CountWrongPixels(picture, MsSize, MsSize, expected, road);
}

// Draws the pattern on the graph as the draw screen (the road that always reached both textures).
void DrawPatternOn(int graph, int pattern) {
    ASSERT_EQ(SelectDrawScreen(graph), 0);
    ASSERT_EQ(DrawGraphAt(0, 0, pattern, 0), 0);
    ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_BACK), 0);
}

}  // namespace

class MultiSampleTargetTest : public D3D11Test::DeviceLibraryTest {
protected:
    void SetUp() override {
        StartOnDevice(MsScreen);
        ASSERT_FALSE(HasFatalFailure());
    }
};

TEST_F(MultiSampleTargetTest, EveryWriteReachesWhatIsReadBackAndWhatIsDrawn) {
    const int pattern = MsPatternGraph();
    ASSERT_GE(pattern, 0);
    const auto inverted = [](int x, int y) { return ~MsPattern(x, y) & 0xFFFFFF; };
    const auto patterned = [](int x, int y) { return MsPattern(x, y); };
    struct Case {
        const char* Name;
        // Writes into the multisampled graph; returns the graph whose picture is checked.
        std::function<int(int)> Write;
        std::function<uint32_t(int, int)> Expected;
    };
    const Case cases[] = {
        {"made", [](int ms) { return ms; }, [](int, int) { return 0u; }},
        {"fill",
         [](int ms) {
             EXPECT_EQ(FillGraphRect(ms, 0, 0, MsSize, MsSize, 200, 40, 90, 255), 0);
             return ms;
         },
         [](int, int) { return 0xC8285Au; }},
        {"copy of the screen",
         [&](int ms) {
             EXPECT_EQ(SelectDrawScreen(DRAW_SCREEN_BACK), 0);
             EXPECT_EQ(DrawGraphAt(0, 0, pattern, 0), 0);
             EXPECT_EQ(CopyDrawScreenToGraph(0, 0, MsSize, MsSize, ms), 0);
             return ms;
         },
         patterned},
        {"filter pass into it",
         [&](int ms) {
             EXPECT_EQ(FilterGraphToGraph(pattern, ms, Invert), 0);
             return ms;
         },
         inverted},
        {"filter in place (its final copy)",
         [&](int ms) {
             DrawPatternOn(ms, pattern);
             EXPECT_EQ(FilterGraph(ms, Invert), 0);
             return ms;
         },
         inverted},
        {"image transfer",
         [&](int ms) {
             DrawPatternOn(ms, pattern);
             BaseImage square = MsImage(16, 16, [](int, int) { return 0x10E070u; });
             const BaseImageRect rect = {0, 0, 16, 16};
             EXPECT_EQ(Graphics_Image_BltImageToGraph(&rect, 8, 8, ms, &square, nullptr, 0, 0, 0, 0), 0);
             BaseImage_Release(&square);
             return ms;
         },
         [](int x, int y) { return x >= 8 && x < 24 && y >= 8 && y < 24 ? 0x10E070u : MsPattern(x, y); }},
        {"the multisampled draw screen filtered",
         [&](int ms) {
             const int other = MsDrawable(0, 0);
             EXPECT_GE(other, 0);
             EXPECT_EQ(SelectDrawScreen(ms), 0);
             EXPECT_EQ(DrawGraphAt(0, 0, pattern, 0), 0);
             EXPECT_EQ(FilterGraphToGraph(ms, other, Invert), 0);
             EXPECT_EQ(SelectDrawScreen(DRAW_SCREEN_BACK), 0);
             return other;
         },
         inverted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const int ms = MsDrawable(4, 0);
        ASSERT_GE(ms, 0);
        if (!Multisampled(ms)) GTEST_SKIP() << "no 4-sample render targets on this device";
        const int checked = c.Write(ms);
        EXPECT_EQ(Differing(ReadBack(checked), c.Expected, "read back"), 0);
        EXPECT_EQ(Differing(Drawn(checked), c.Expected, "drawn"), 0);
        // Drawn on and left again (its texture taking the multisample texture's picture), it keeps it.
        ASSERT_EQ(SelectDrawScreen(checked), 0);
        ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_BACK), 0);
        EXPECT_EQ(Differing(Drawn(checked), c.Expected, "drawn after a resolve"), 0);
        if (checked != ms) DeleteGraph(checked);
        DeleteGraph(ms);
    }
    DeleteGraph(pattern);
}

// A masked draw on a multisampled draw screen starts from the screen as drawn so far: the drawn
// rectangle's pixels the draw does not touch keep their picture.
TEST_F(MultiSampleTargetTest, AMaskedDrawOnAMultisampledDrawScreenKeepsWhatItDoesNotTouch) {
    const int pattern = MsPatternGraph();
    const int ms = MsDrawable(4, 0);
    ASSERT_GE(pattern, 0);
    ASSERT_GE(ms, 0);
    if (!Multisampled(ms)) GTEST_SKIP() << "no 4-sample render targets on this device";
    ASSERT_EQ(CreateMaskScreen(), 0);
    // Mask bytes set on the left half: drawing passes on the right half only.
    ASSERT_EQ(FillMaskScreenRect(0, 0, MsSize / 2, MsSize, 1), 0);
    ASSERT_EQ(SelectDrawScreen(ms), 0);
    ASSERT_EQ(SetMaskScreenUse(0), 0);
    ASSERT_EQ(DrawGraphAt(0, 0, pattern, 0), 0);
    ASSERT_EQ(SetMaskScreenUse(1), 0);
    ASSERT_EQ(DrawRectangleOutline(4, 4, 28, 28, MakeColorCode(255, 255, 255), 1), 0);
    ASSERT_EQ(SetMaskScreenUse(0), 0);
    const auto expected = [](int x, int y) {
        const bool outline = (x >= 4 && x < 28 && (y == 4 || y == 27)) || (y >= 4 && y < 28 && (x == 4 || x == 27));
        return outline && x >= MsSize / 2 ? 0xFFFFFFu : MsPattern(x, y);
    };
    EXPECT_EQ(Differing(ReadBack(ms), expected, "read back"), 0);
    ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_BACK), 0);
    EXPECT_EQ(Differing(Drawn(ms), expected, "drawn"), 0);
    DeleteGraph(ms);
    DeleteGraph(pattern);
}

// A multisample texture has one level: a graph asked for several levels and several samples is made with
// one sample (Direct3D 11 refuses a multisample texture of two levels; Wine makes one, whose view of the
// second level is the first level's picture), and each of its levels draws and reads back as any other.
TEST_F(MultiSampleTargetTest, AGraphOfSeveralLevelsIsMadeWithoutMultisampling) {
    const int pattern = MsPatternGraph();
    ASSERT_GE(pattern, 0);
    const int graph = MsDrawable(4, 2);
    ASSERT_GE(graph, 0) << "not made";
    EXPECT_FALSE(Multisampled(graph));
    EXPECT_EQ(Graphics_Image_GetGraphRecord(graph, 0)->Orig->mipLevels, 2);
    DrawPatternOn(graph, pattern);
    EXPECT_EQ(Differing(ReadBack(graph), MsPattern, "read back"), 0);
    EXPECT_EQ(Differing(Drawn(graph), MsPattern, "drawn"), 0);
    // The second level drawn on (render target 0 bound at level 1) and read back at that level.
    ASSERT_EQ(SetShaderRenderTarget(0, graph, 0, 1), 0);
    ASSERT_EQ(DrawFilledRectangle(0, 0, MsSize / 2, MsSize / 2, MakeColorCode(250, 10, 10)), 0);
    ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_BACK), 0);
    EXPECT_EQ(D3D11Test::CountWrongPixels(D3D11Test::ReadGraphLocked(graph, MsSize / 2, MsSize / 2, 1), MsSize / 2,
                                          MsSize / 2, [](int, int) { return 0xFA0A0Au; }, "second level read back"),
              0);
    // The first level keeps the pattern.
    EXPECT_EQ(Differing(ReadBack(graph), MsPattern, "first level read back"), 0);
    DeleteGraph(graph);
    DeleteGraph(pattern);
}
