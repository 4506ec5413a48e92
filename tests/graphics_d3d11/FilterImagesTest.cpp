// What the Direct3D 11 graph filters read and keep: a shadow map blurred in place keeps its own precision
// through the work textures (a 16-bit integer map is not cut to 1/255, a 32-bit float map not to half
// floats); a shadow map is a source of the YUV, bicubic and Lanczos-3 filters as a graph holding the same
// values is; and a gradient map without a gradient graph fails and leaves its graph as it was.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "../system/WindowTestSupport.h"
#include "D3D11TestSupport.h"
#include "graphics/VtGraphFilter.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsImage.h"
#include "graphics/VtGraphicsShadowMap.h"
#include "graphics_d3d11/VtGraphicsD3D11.h"
#include "graphics_d3d11/VtGraphicsD3D11Call.h"
#include "graphics_d3d11/VtGraphicsD3D11DrawTarget.h"
#include "graphics_d3d11/VtGraphicsD3D11Light.h"
#include "graphics_d3d11/VtGraphicsD3D11Texture.h"
#include "system/VtSystem.h"

using namespace Vantrel;

namespace {

constexpr int MapSize = 32;

// A shadow map's texels, written straight into its colour texture (what its drawing would leave there).
void FillMap(int map, const void* texels, int bytesPerTexel) {
    D3D11ShadowMapPlatform* platform = Graphics_D3D11_ShadowMap_PlatformOf(map);
    ASSERT_NE(platform, nullptr);
    D3D11Call_DeviceContext_UpdateSubresource(platform->Texture, 0, nullptr, texels, MapSize * bytesPerTexel, 0);
}

// A shadow map's texels as floats (16-bit integers as 0 to 65535).
std::vector<float> ReadMap(int map, bool integer16) {
    std::vector<float> values;
    D3D11ShadowMapPlatform* platform = Graphics_D3D11_ShadowMap_PlatformOf(map);
    const RECT whole = {0, 0, MapSize, MapSize};
    BaseImage image = {};
    if (platform == nullptr || Graphics_D3D11_Texture_CreateReadBack(platform->Texture, &whole, 0, 0, &image) < 0)
        return values;
    for (int y = 0; y < MapSize; ++y)
        for (int x = 0; x < MapSize; ++x) {
            const uint8_t* at = (const uint8_t*)image.pixels + (size_t)y * image.pitch;
            if (integer16) {
                uint16_t v;
                memcpy(&v, at + x * 2, 2);
                values.push_back((float)v);
            } else {
                float v;
                memcpy(&v, at + x * 4, 4);
                values.push_back(v);
            }
        }
    Graphics_D3D11_DrawScreen_Unlock();
    return values;
}

// A graph's texture as 0xAARRGGBB words.
std::vector<uint32_t> ReadFilterGraph(int graph) {
    std::vector<uint32_t> pixels;
    GraphHandleRecord* record = Graphics_Image_GetGraphRecord(graph, 0);
    if (record == nullptr) return pixels;
    const RECT whole = {0, 0, MapSize, MapSize};
    BaseImage image = {};
    if (Graphics_D3D11_Texture_CreateReadBack(Graphics_D3D11_OrigTexture_Of(&record->Orig->parts[0])->Texture, &whole, 0, 0,
                                              &image) < 0)
        return pixels;
    pixels = D3D11Test::UnpackPixels(image, MapSize, MapSize, true);
    Graphics_D3D11_DrawScreen_Unlock();
    return pixels;
}

int FilterTarget() {
    GraphCreateParam param;
    Graphics_Image_InitRenderTargetFormatParam(&param, 32, 1);
    return Graphics_Image_MakeEmptyGraph_GParam(&param, MapSize, MapSize, 0, 0, 0, 0, 0);
}

int MapLevel(int x, int y) { return (x * 7 + y * 3) & 255; }

}  // namespace

class FilterImagesTest : public D3D11Test::DeviceLibraryTest {
protected:
    void SetUp() override {
        StartOnDevice(64);
        ASSERT_FALSE(HasFatalFailure());
    }
};

// The blur of a shadow map goes through work textures of the map's own precision: a 16-bit integer map
// blurred across an edge takes values between the 8-bit steps and stays within three of its 65,535 steps
// of the same blur on a 32-bit float map, and a 32-bit float map of 1/3 everywhere stays 1/3 (half floats
// would give 0.33325).
TEST_F(FilterImagesTest, AShadowMapIsBlurredAtItsOwnPrecision) {
    const int integer = Graphics_ShadowMap_Make(MapSize, MapSize, 16, 0);
    const int floating = Graphics_ShadowMap_Make(MapSize, MapSize, 32, 1);
    const int third = Graphics_ShadowMap_Make(MapSize, MapSize, 32, 1);
    ASSERT_GT(integer, 0);
    ASSERT_GT(floating, 0);
    ASSERT_GT(third, 0);
    std::vector<uint16_t> edge16;
    std::vector<float> edgeF, thirds((size_t)MapSize * MapSize, 1.0f / 3.0f);
    for (int y = 0; y < MapSize; ++y)
        for (int x = 0; x < MapSize; ++x) {
            edge16.push_back(x >= 13 ? 65535 : 0);
            edgeF.push_back(x >= 13 ? 1.0f : 0.0f);
        }
    FillMap(integer, edge16.data(), 2);
    FillMap(floating, edgeF.data(), 4);
    FillMap(third, thirds.data(), 4);
    for (const int map : {integer, floating, third}) ASSERT_EQ(FilterGraph(map, Gauss, 8, 300), 0);

    const std::vector<float> blurred16 = ReadMap(integer, true), blurredF = ReadMap(floating, false);
    const std::vector<float> blurredThird = ReadMap(third, false);
    ASSERT_EQ(blurred16.size(), (size_t)(MapSize * MapSize));
    ASSERT_EQ(blurredF.size(), blurred16.size());
    ASSERT_EQ(blurredThird.size(), blurred16.size());
    int between = 0, apart = 0, offThird = 0;
    double worst = 0, worstThird = 0;
    for (size_t i = 0; i < blurred16.size(); ++i) {
        between += fmodf(blurred16[i], 257.0f) != 0.0f;
        const double gap = fabs(blurred16[i] / 65535.0 - blurredF[i]);
        worst = gap > worst ? gap : worst;
        apart += gap > 3.0 / 65535.0;
        const double thirdGap = fabs(blurredThird[i] - 1.0 / 3.0);
        worstThird = thirdGap > worstThird ? thirdGap : worstThird;
        offThird += thirdGap > 1e-5;
    }
    printf("[ filter   ] 16-bit map against the float map's blur: largest gap %.7f; 1/3 map: largest gap %.7f\n", worst,
           worstThird);
    EXPECT_GT(between, 0) << "every texel on an 8-bit step";
    EXPECT_EQ(apart, 0);
    EXPECT_EQ(offThird, 0);
    for (const int map : {integer, floating, third}) EXPECT_EQ(Graphics_ShadowMap_Delete(map), 0);
}

// A shadow map as the source of the filters that resample or convert a whole source gives what a graph
// holding the same values (the map's one channel as red) gives.
TEST_F(FilterImagesTest, AShadowMapIsASourceOfTheYuvBicubicAndLanczosFilters) {
    const int map = Graphics_ShadowMap_Make(MapSize, MapSize, 32, 1);
    ASSERT_GT(map, 0);
    std::vector<float> texels;
    BaseImage twinImage = {};
    ASSERT_EQ(BaseImage_CreateARGB8(MapSize, MapSize, &twinImage), 0);
    for (int y = 0; y < MapSize; ++y)
        for (int x = 0; x < MapSize; ++x) {
            texels.push_back((float)MapLevel(x, y) / 255.0f);
            const uint32_t pixel = 0xFF000000u | (uint32_t)MapLevel(x, y) << 16;
            memcpy((uint8_t*)twinImage.pixels + (size_t)y * twinImage.pitch + (size_t)x * 4, &pixel, 4);
        }
    FillMap(map, texels.data(), 4);
    const int twin = MakeGraphFromBaseImage(&twinImage, nullptr, 0);
    BaseImage_Release(&twinImage);
    ASSERT_GE(twin, 0);
    struct Case {
        const char* Name;
        int Kind;
    };
    const Case cases[] = {{"yuv to rgb", YuvToRgb}, {"bicubic", Bicubic}, {"lanczos-3", Lanczos3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const int fromMap = FilterTarget(), fromTwin = FilterTarget();
        ASSERT_GE(fromMap, 0);
        ASSERT_GE(fromTwin, 0);
        if (c.Kind == YuvToRgb) {
            EXPECT_EQ(FilterGraphToGraph(map, fromMap, c.Kind), 0);
            ASSERT_EQ(FilterGraphToGraph(twin, fromTwin, c.Kind), 0);
        } else {
            EXPECT_EQ(FilterGraphToGraph(map, fromMap, c.Kind, MapSize, MapSize), 0);
            ASSERT_EQ(FilterGraphToGraph(twin, fromTwin, c.Kind, MapSize, MapSize), 0);
        }
        const std::vector<uint32_t> mapped = ReadFilterGraph(fromMap), twinned = ReadFilterGraph(fromTwin);
        ASSERT_EQ(mapped.size(), (size_t)(MapSize * MapSize));
        ASSERT_EQ(twinned.size(), mapped.size());
        int worst = 0;
        for (size_t i = 0; i < mapped.size(); ++i)
            for (int shift = 0; shift < 32; shift += 8) {
                const int gap = abs((int)(mapped[i] >> shift & 0xFF) - (int)(twinned[i] >> shift & 0xFF));
                worst = gap > worst ? gap : worst;
            }
        EXPECT_LE(worst, 1);
        DeleteGraph(fromMap);
        DeleteGraph(fromTwin);
    }
    DeleteGraph(twin);
    EXPECT_EQ(Graphics_ShadowMap_Delete(map), 0);
}

// No gradient graph to map through (a negative handle): the filter fails, as on the software road, and
// the graph keeps its picture.
TEST_F(FilterImagesTest, AGradientMapWithoutAGradientGraphFailsAndLeavesTheGraph) {
    const int graph = FilterTarget();
    ASSERT_GE(graph, 0);
    ASSERT_EQ(FillGraphRect(graph, 0, 0, MapSize, MapSize, 200, 100, 50, 255), 0);
    const std::vector<uint32_t> before = ReadFilterGraph(graph);
    ASSERT_EQ(before.size(), (size_t)(MapSize * MapSize));
    EXPECT_EQ(FilterGraph(graph, GradientMap, -1, 0), -1);
    EXPECT_EQ(ReadFilterGraph(graph), before);
    EXPECT_EQ(FilterGraph(graph, GradientMapPma, -5, 1), -1);
    EXPECT_EQ(ReadFilterGraph(graph), before);
    DeleteGraph(graph);
}
