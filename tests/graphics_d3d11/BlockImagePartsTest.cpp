// Block-compressed (DXT1) images on the Direct3D 11 device, loaded from DDS files made here: an image
// larger than the largest texture spread over several texture parts (also one whose last part's texture
// is wider or higher than its share of the image), an image whose sides are no multiple of 4, each with
// and without a full mip chain. Every texel of the first level is drawn back
// and held to the picture the blocks encode, and every level of every part is read back block by block
// and held to the image's blocks at the part's place in that level (the texture's blocks past the image
// repeating its last block column and row).
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "../image/ImageLoadFixtures.h"
#include "../system/WindowTestSupport.h"
#include "D3D11TestSupport.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsDrawSetting.h"
#include "graphics/VtGraphicsDrawTarget.h"
#include "graphics/VtGraphicsImage.h"
#include "graphics_d3d11/VtGraphicsD3D11.h"
#include "graphics_d3d11/VtGraphicsD3D11Call.h"
#include "graphics_d3d11/VtGraphicsD3D11Device.h"
#include "graphics_d3d11/VtGraphicsD3D11System.h"
#include "graphics_d3d11/VtGraphicsD3D11Texture.h"
#include "system/VtSystem.h"

using namespace Vantrel;

namespace {

constexpr int BlockScreen = 136;

int LevelSide(int side, int level) { return side >> level > 0 ? side >> level : 1; }
int Blocks(int side) { return (side + 3) / 4; }

// Endpoint 0 of block (bx, by) of a level: every block of the image has a colour of its own, above
// endpoint 1 (black), so that the block is in its four-colour mode; its texels use the endpoints only,
// in a checkerboard, so that they decode exactly.
uint16_t Endpoint(int bx, int by, int level) {
    return (uint16_t)((1 + bx) << 11 | (2 * by) << 5 | (4 * level));
}

// The 8 bytes of a block.
void PutBlock(ImageFixtures::Bytes& data, int bx, int by, int level) {
    ImageFixtures::Put16(data, Endpoint(bx, by, level));
    ImageFixtures::Put16(data, 0x0000);
    // Index 0 where (x + y) is even, 1 where it is odd: two bits per texel, a byte per row of four.
    ImageFixtures::Put32(data, 0x11441144u);
}

// The level of the image as its DDS file holds it (blocks row by row).
struct DxtImage {
    int Width, Height, Levels;
    ImageFixtures::Bytes File;
    std::vector<ImageFixtures::Bytes> LevelBlocks;
};

DxtImage MakeDxt(int width, int height, int levels) {
    DxtImage image = {width, height, levels > 0 ? levels : 1, {}, {}};
    ImageFixtures::Bytes data;
    for (int level = 0; level < image.Levels; ++level) {
        ImageFixtures::Bytes blocks;
        for (int by = 0; by < Blocks(LevelSide(height, level)); ++by)
            for (int bx = 0; bx < Blocks(LevelSide(width, level)); ++bx) PutBlock(blocks, bx, by, level);
        ImageFixtures::Append(data, blocks);
        image.LevelBlocks.push_back(blocks);
    }
    image.File = ImageFixtures::Dds(width, height, 0x4, ImageFixtures::FourCC("DXT1"), 0, nullptr, levels, false, data);
    return image;
}

// The colour of texel (x, y) of the first level, 0x00RRGGBB.
uint32_t Texel(int x, int y) {
    if (((x % 4) + (y % 4)) & 1) return 0;
    const uint16_t c = Endpoint(x / 4, y / 4, 0);
    const uint32_t r = c >> 11 & 31, g = c >> 5 & 63, b = c & 31;
    return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

// Every level of a part's texture, as the raw blocks the device holds.
std::vector<ImageFixtures::Bytes> ReadPartBlocks(ID3D11Texture2D* texture) {
    std::vector<ImageFixtures::Bytes> levels;
    D3D11_TEXTURE2D_DESC desc = {};
    ID3D11Texture2D* staging = D3D11Test::StagingCopy(texture, &desc);
    if (staging == nullptr) return levels;
    for (UINT level = 0; level < desc.MipLevels; ++level) {
        D3D11_MAPPED_SUBRESOURCE mapped = {};
        ImageFixtures::Bytes blocks;
        if (D3D11Call_DeviceContext_Map(staging, level, D3D11_MAP_READ, 0, &mapped) == S_OK) {
            const int columns = Blocks(LevelSide((int)desc.Width, (int)level)), rows = Blocks(LevelSide((int)desc.Height, (int)level));
            for (int row = 0; row < rows; ++row) {
                const uint8_t* at = (const uint8_t*)mapped.pData + (size_t)row * mapped.RowPitch;
                blocks.insert(blocks.end(), at, at + columns * 8);
            }
            D3D11Call_DeviceContext_UnmapASync(staging, level, 0);
        }
        levels.push_back(blocks);
    }
    D3D11Call_Texture2D_Release(staging);
    return levels;
}

}  // namespace

class BlockImagePartsTest : public D3D11Test::DeviceLibraryTest {
protected:
    int32_t savedMax = 0;

    void SetUp() override {
        StartOnDevice(BlockScreen);
        ASSERT_FALSE(HasFatalFailure());
        savedMax = GraphicsSystemState.MaxTextureSize;
    }

    void TearDown() override {
        GraphicsSystemState.MaxTextureSize = savedMax;
        DeviceLibraryTest::TearDown();
    }
};

TEST_F(BlockImagePartsTest, EveryPartAndLevelHoldsTheImagesBlocksAtItsPlace) {
    if (D3D11DeviceState.TextureFormat[12] != DXGI_FORMAT_BC1_UNORM) GTEST_SKIP() << "no BC1 textures on this device";
    struct Case {
        const char* Name;
        int Width, Height, Levels, MaxTexture, Parts;
    };
    // 40 x 24 with a largest texture of 16: columns of 16, 16 and 8, rows of 16 and 8; its full chain
    // has 6 levels, of which a part of 8 texels across holds 5 and one of 8 x 8 holds 4. 124 x 8 with a
    // largest texture of 64: two textures of 64, the second holding 60 columns of the image. 102 x 102: one
    // texture of 104 x 104, whose levels (52, 26, 13, 6 ...) are larger than the image's (51, 25, 12, 6 ...).
    const Case cases[] = {
        {"40 x 24 in six parts", 40, 24, 0, 16, 6},
        {"40 x 24 in six parts, mip-mapped", 40, 24, 6, 16, 6},
        {"124 x 8 in two parts, the last wider than its share", 124, 8, 0, 64, 2},
        {"124 x 8 in two parts, mip-mapped", 124, 8, 7, 64, 2},
        {"8 x 124 in two parts, the last higher than its share", 8, 124, 0, 64, 2},
        {"102 x 102", 102, 102, 0, 0, 1},
        {"102 x 102, mip-mapped", 102, 102, 7, 0, 1},
    };
    // Each case on its own: one that fails does not hide the others.
    const auto check = [&](const Case& c) {
        GraphicsSystemState.MaxTextureSize = c.MaxTexture > 0 ? c.MaxTexture : savedMax;
        const DxtImage image = MakeDxt(c.Width, c.Height, c.Levels);
        const int graph = CreateGraphFromMemoryImage(image.File.data(), (int)image.File.size(), nullptr, 0, 0);
        ASSERT_GE(graph, 0) << "the image did not load";
        const GraphOrigRecord* orig = Graphics_Image_GetGraphRecord(graph, 0)->Orig;
        ASSERT_EQ(orig->partCount, c.Parts);
        ASSERT_EQ(D3D11DeviceState.TextureFormat[orig->colorFormatIndex], DXGI_FORMAT_BC1_UNORM);

        // The first level drawn back: the picture the blocks encode, at its place.
        for (int i = 0; i < 3; ++i) GraphicsScreenState.BackgroundColor[i] = 0x20;
        Graphics_DrawSetting_SetDrawAreaRect(0, 0, BlockScreen, BlockScreen);
        ClearDrawTarget(nullptr);
        ASSERT_EQ(DrawGraphAt(3, 5, graph, 0), 0);
        const std::vector<uint32_t> screen = D3D11Test::ReadDrawTarget(BlockScreen);
        ASSERT_EQ(screen.size(), (size_t)(BlockScreen * BlockScreen));
        int wrong = 0;
        for (int y = 0; y < c.Height; ++y)
            for (int x = 0; x < c.Width; ++x)
                if (screen[(size_t)(5 + y) * BlockScreen + 3 + x] != Texel(x, y) && wrong++ < 3)
                    ADD_FAILURE() << "texel " << x << ", " << y;
        EXPECT_EQ(wrong, 0);

        // Every level of every part: texture block (i, j) of level L is the image's level-L block at the
        // part's place in that level plus (i, j), the last block column and row repeated past the image.
        for (int p = 0; p < orig->partCount; ++p) {
            const GraphTexturePart& part = orig->parts[p];
            D3D11OrigTexture* object = Graphics_D3D11_OrigTexture_Of(const_cast<GraphTexturePart*>(&part));
            ASSERT_NE(object->Texture, nullptr);
            const std::vector<ImageFixtures::Bytes> levels = ReadPartBlocks(object->Texture);
            // The full image's levels, but no more than the part's size has.
            int sizeLevels = 1;
            for (int side = part.textureWidth > part.textureHeight ? part.textureWidth : part.textureHeight; side > 1; side >>= 1)
                ++sizeLevels;
            const int expectedLevels = c.Levels > 0 ? (orig->mipLevels < sizeLevels ? orig->mipLevels : sizeLevels) : 1;
            ASSERT_EQ((int)levels.size(), expectedLevels) << "part " << p;
            for (int L = 0; L < expectedLevels; ++L) {
                // A part whose place in a level falls inside a block (levels of a texel or two) has no exact
                // blocks of its own there.
                if (((part.x >> L) & 3) != 0 || ((part.y >> L) & 3) != 0) continue;
                const int imageColumns = Blocks(LevelSide(c.Width, L)), imageRows = Blocks(LevelSide(c.Height, L));
                const int columns = Blocks(LevelSide(part.textureWidth, L)), rows = Blocks(LevelSide(part.textureHeight, L));
                ASSERT_EQ(levels[L].size(), (size_t)(columns * rows * 8)) << "part " << p << " level " << L;
                int wrongBlocks = 0;
                for (int j = 0; j < rows; ++j)
                    for (int i = 0; i < columns; ++i) {
                        int bx = (part.x >> L) / 4 + i, by = (part.y >> L) / 4 + j;
                        if (bx >= imageColumns) bx = imageColumns - 1;
                        if (by >= imageRows) by = imageRows - 1;
                        const uint8_t* want = &image.LevelBlocks[L][((size_t)by * imageColumns + bx) * 8];
                        if (memcmp(&levels[L][((size_t)j * columns + i) * 8], want, 8) != 0) ++wrongBlocks;
                    }
                EXPECT_EQ(wrongBlocks, 0) << "part " << p << " level " << L;
            }
        }
        DeleteGraph(graph);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        check(c);
    }
}
