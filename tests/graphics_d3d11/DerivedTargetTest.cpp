// A graph derived inside a drawable graph, written on the Direct3D 11 device: a filter's pass and its final
// copy, the bright clip's copy of what it keeps, a copy of the screen, drawing and clearing with it as the
// draw screen, and a filter from the graph it was derived from. Each must land at the derived graph's own
// place in the shared texture and nowhere else, as the software road writes through the graph's view;
// the derived graph's lock reads its own pixels.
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
#include "graphics_d3d11/VtGraphicsD3D11.h"
#include "graphics_d3d11/VtGraphicsD3D11Call.h"
#include "system/VtSystem.h"

using namespace Vantrel;

namespace {

constexpr int ParentSize = 32;
// The derived graph's rectangle in its parent.
constexpr int ChildX = 8, ChildY = 12, ChildWidth = 16, ChildHeight = 10;
constexpr uint32_t ParentColour = 0x1E3C5A;   // (30, 60, 90)
constexpr uint32_t DrawnColour = 0xF0A010;

uint32_t ChildPattern(int x, int y) { return (uint32_t)(x * 13 + 40) << 16 | (uint32_t)(y * 21 + 20) << 8 | (uint32_t)(x * 3 + y * 5); }
uint32_t InvertedPattern(int x, int y) { return ~ChildPattern(x, y) & 0xFFFFFF; }

BaseImage ChildImage() {
    return D3D11Test::ImageOf(ChildWidth, ChildHeight, [](int x, int y) { return 0xFF000000u | ChildPattern(x, y); });
}

// The pattern transferred into a graph at (x, y).
void TransferPattern(int graph, int x, int y) {
    BaseImage image = ChildImage();
    const BaseImageRect rect = {0, 0, ChildWidth, ChildHeight};
    EXPECT_EQ(Graphics_Image_BltImageToGraph(&rect, x, y, graph, &image, nullptr, 0, 0, 0, 0), 0);
    BaseImage_Release(&image);
}

}  // namespace

class DerivedTargetTest : public D3D11Test::DeviceLibraryTest {
protected:
    void SetUp() override {
        StartOnDevice(64);
        ASSERT_FALSE(HasFatalFailure());
    }
};

TEST_F(DerivedTargetTest, EveryWriteLandsAtTheDerivedGraphsOwnPlace) {
    BaseImage image = ChildImage();
    const int source = MakeGraphFromBaseImage(&image, nullptr, 0);
    BaseImage_Release(&image);
    ASSERT_GE(source, 0);
    struct Case {
        const char* Name;
        std::function<void(int parent, int child)> Write;
        std::function<uint32_t(int, int)> Inside;   // the child's pixels, in its own coordinates
        bool PatternAtCorner;                          // the parent's corner holds the pattern (the filter from it)
    };
    const Case cases[] = {
        {"filter pass into it", [&](int, int child) { EXPECT_EQ(FilterGraphToGraph(source, child, Invert), 0); },
         InvertedPattern, false},
        {"filter in place (its final copy)",
         [&](int, int child) {
             TransferPattern(child, 0, 0);
             EXPECT_EQ(FilterGraph(child, Invert), 0);
         },
         InvertedPattern, false},
        {"bright clip without fill in place (the copy of what it keeps)",
         [&](int, int child) {
             TransferPattern(child, 0, 0);
             EXPECT_EQ(FilterGraph(child, BrightClip, 2, 128, 0, 0, 0), 0);
         },
         ChildPattern, false},
        {"copy of the screen",
         [&](int, int child) {
             EXPECT_EQ(SelectDrawScreen(DRAW_SCREEN_BACK), 0);
             EXPECT_EQ(DrawGraphAt(5, 7, source, 0), 0);
             EXPECT_EQ(CopyDrawScreenToGraph(5, 7, 5 + ChildWidth, 7 + ChildHeight, child), 0);
         },
         ChildPattern, false},
        {"drawn on as the draw screen",
         [&](int, int child) {
             EXPECT_EQ(SelectDrawScreen(child), 0);
             EXPECT_EQ(DrawGraphAt(0, 0, source, 0), 0);
             EXPECT_EQ(DrawFilledRectangle(10, 5, 40, 40, DrawnColour), 0);
             EXPECT_EQ(SelectDrawScreen(DRAW_SCREEN_BACK), 0);
         },
         [](int x, int y) { return x >= 10 && y >= 5 ? DrawnColour : ChildPattern(x, y); }, false},
        {"cleared as the draw screen",
         [&](int, int child) {
             EXPECT_EQ(SelectDrawScreen(child), 0);
             GraphicsScreenState.BackgroundColor[0] = DrawnColour >> 16 & 0xFF;
             GraphicsScreenState.BackgroundColor[1] = DrawnColour >> 8 & 0xFF;
             GraphicsScreenState.BackgroundColor[2] = DrawnColour & 0xFF;
             GraphicsScreenState.BackgroundColor[3] = 255;
             EXPECT_EQ(ClearDrawTarget(nullptr), 0);
             EXPECT_EQ(SelectDrawScreen(DRAW_SCREEN_BACK), 0);
         },
         [](int, int) { return DrawnColour; }, false},
        {"filter from the graph it was derived from",
         [&](int parent, int child) {
             TransferPattern(parent, 0, 0);
             EXPECT_EQ(FilterGraphRectToGraph(parent, child, 0, 0, ChildWidth, ChildHeight, 0, 0, Invert), 0);
         },
         InvertedPattern, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        GraphCreateParam param;
        Graphics_Image_InitRenderTargetFormatParam(&param, 32, 1);
        const int parent = Graphics_Image_MakeEmptyGraph_GParam(&param, ParentSize, ParentSize, 0, 0, 0, 0, 0);
        ASSERT_GE(parent, 0);
        ASSERT_EQ(FillGraphRect(parent, 0, 0, ParentSize, ParentSize, ParentColour >> 16, ParentColour >> 8 & 0xFF,
                                ParentColour & 0xFF, 255),
                  0);
        const int child = DeriveGraphRect(ChildX, ChildY, ChildWidth, ChildHeight, parent);
        ASSERT_GE(child, 0);
        c.Write(parent, child);
        const auto expected = [&](int x, int y) {
            if (x >= ChildX && x < ChildX + ChildWidth && y >= ChildY && y < ChildY + ChildHeight)
                return c.Inside(x - ChildX, y - ChildY);
            if (c.PatternAtCorner && x < ChildWidth && y < ChildHeight) return ChildPattern(x, y);
            return ParentColour;
        };
        EXPECT_EQ(D3D11Test::CountWrongPixels(D3D11Test::ReadGraphLocked(parent, ParentSize, ParentSize), ParentSize,
                                              ParentSize, expected, "the parent"),
                  0);
        EXPECT_EQ(D3D11Test::CountWrongPixels(D3D11Test::ReadGraphLocked(child, ChildWidth, ChildHeight), ChildWidth,
                                              ChildHeight, c.Inside, "the derived graph"),
                  0);
        DeleteGraph(child);
        DeleteGraph(parent);
    }
    DeleteGraph(source);
}
