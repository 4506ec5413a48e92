// A block-compressed (DXT1) image spread over several texture parts on Direct3D 9, through the public
// calls: larger than the device's largest texture, or on a device that makes square textures only. Every
// part holds its own place of the image, with and without mip levels: drawn at its size the graph shows
// the image's blocks, drawn at half its size (the second level) what the same image in one texture shows,
// and no transfer is refused.
#include <gtest/gtest.h>

#include <vector>

#include "D3D9LibrarySupport.h"
#include "D3D9TestSupport.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsDraw.h"
#include "graphics/VtGraphicsDrawSetting.h"
#include "graphics/VtGraphicsDrawTarget.h"
#include "graphics/VtGraphicsImage.h"
#include "graphics_d3d9/VtGraphicsD3D9Texture.h"
#include "image/VtBaseImage.h"

using namespace Vantrel;

namespace {

constexpr int Screen = 64;

// The colour (R5G6B5) of block (column, row) of a level: every block its own.
uint16_t BlockColour(int level, int column, int row) {
    const int red = (column * 5 + level * 7) & 31, green = (row * 9 + level * 13 + column) & 63, blue = (level * 11 + 3) & 31;
    return (uint16_t)(red << 11 | green << 5 | blue);
}

uint32_t ToRgb(uint16_t c) {
    const uint32_t r = c >> 11 & 31, g = c >> 5 & 63, b = c & 31;
    return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

// A DXT1 image of width x height (multiples of 4) with `levels` levels, each block one solid colour.
struct BlockImage {
    std::vector<uint8_t> Blocks;
    BaseImage Image = {};

    BlockImage(int width, int height, int levels) {
        for (int level = 0; level < levels; ++level) {
            const int w = std::max(width >> level, 1), h = std::max(height >> level, 1);
            for (int row = 0; row < (h + 3) / 4; ++row)
                for (int column = 0; column < (w + 3) / 4; ++column) {
                    const uint16_t c = BlockColour(level, column, row);
                    // Both end colours the same, every index 0: the whole block that colour.
                    Blocks.insert(Blocks.end(), {(uint8_t)c, (uint8_t)(c >> 8), (uint8_t)c, (uint8_t)(c >> 8), 0, 0, 0, 0});
                }
        }
        Image.format.formatCode = BaseImageFormat_DXT1;
        Image.width = width;
        Image.height = height;
        Image.pitch = (width + 3) / 4 * 8;
        Image.mipLevelCount = levels;
        Image.pixels = Blocks.data();
    }
};

// The graph drawn at (0, 0) at width x height with the nearest texel and level, read back.
std::vector<uint32_t> Drawn(int graph, int width, int height) {
    SetBlendModeAndParam(0, 255);
    DrawRectangle(0, 0, Screen, Screen, 0, 1, 1);
    SetTextureFilterMode(0);
    if (DrawGraphStretched(0, 0, width, height, graph, 0) != 0) return {};
    SetTextureFilterMode(1);
    return D3D9Test::ReadDrawScreen(width, height);
}

class D3D9BlockImageParts : public D3D9Test::D3D9LibraryTest {
protected:
    int32_t savedMax = 0, savedSquare = 0;

    void SetUp() override {
        D3D9LibraryTest::SetUp();
        StartOnD3D9(Screen, Screen);
        savedMax = GraphicsSystemState.MaxTextureSize;
        savedSquare = GraphicsSystemState.TextureSquareOnly;
    }

    void TearDown() override {
        GraphicsSystemState.MaxTextureSize = savedMax;
        GraphicsSystemState.TextureSquareOnly = savedSquare;
        D3D9LibraryTest::TearDown();
    }
};

}  // namespace

TEST_F(D3D9BlockImageParts, EveryPartHoldsItsOwnPlaceOfTheImageWithAndWithoutLevels) {
    bool dxt1 = false;
    for (int code = 0; code < D3D9TextureFormatCount; ++code) dxt1 = dxt1 || D3D9TextureFormatTable[code] == D3DFMT_DXT1;
    if (!dxt1) GTEST_SKIP() << "no DXT1 textures on this device";
    struct Case {
        const char* Name;
        int Width, Height, MaxTexture, SquareOnly, Levels, Parts;
    };
    const Case cases[] = {
        {"larger than the largest texture", 48, 32, 16, 0, 1, 6},
        {"larger than the largest texture, with levels", 32, 32, 16, 0, 6, 4},
        {"on a square-only device", 32, 16, 0, 1, 1, 2},
        {"on a square-only device, with levels", 32, 16, 0, 1, 5, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const BlockImage image(c.Width, c.Height, c.Levels);
        // The same image in one texture, for the levels.
        GraphicsSystemState.MaxTextureSize = savedMax;
        GraphicsSystemState.TextureSquareOnly = 0;
        const int whole = MakeGraphFromBaseImage(&image.Image, nullptr, 0);
        ASSERT_GE(whole, 0);
        if (c.MaxTexture > 0) GraphicsSystemState.MaxTextureSize = c.MaxTexture;
        GraphicsSystemState.TextureSquareOnly = c.SquareOnly;
        const size_t logStart = D3D9Test::ReadLog().size();
        const int graph = MakeGraphFromBaseImage(&image.Image, nullptr, 0);
        GraphicsSystemState.MaxTextureSize = savedMax;
        GraphicsSystemState.TextureSquareOnly = savedSquare;
        ASSERT_GE(graph, 0);
        const GraphOrigRecord* orig = Graphics_Image_GetGraphRecord(graph, 0)->Orig;
        ASSERT_EQ(orig->partCount, c.Parts);
        EXPECT_EQ(Graphics_D3D9_Texture_FormatOf(orig), D3DFMT_DXT1);
        EXPECT_EQ(D3D9Test::ReadLog().find("DXT", logStart), std::string::npos) << D3D9Test::ReadLog().substr(logStart);

        const std::vector<uint32_t> full = Drawn(graph, c.Width, c.Height);
        ASSERT_EQ(full.size(), (size_t)c.Width * c.Height);
        int wrong = 0;
        for (int y = 0; y < c.Height; ++y)
            for (int x = 0; x < c.Width; ++x) {
                const uint32_t want = ToRgb(BlockColour(0, x / 4, y / 4));
                if (full[(size_t)y * c.Width + x] != want && wrong++ < 3)
                    ADD_FAILURE() << "(" << x << ", " << y << ") " << std::hex << full[(size_t)y * c.Width + x] << ", not " << want;
            }
        EXPECT_EQ(wrong, 0);
        if (c.Levels > 1) {
            const std::vector<uint32_t> half = Drawn(graph, c.Width / 2, c.Height / 2);
            EXPECT_EQ(half, Drawn(whole, c.Width / 2, c.Height / 2));
        }
        DeleteGraph(graph);
        DeleteGraph(whole);
    }
}
