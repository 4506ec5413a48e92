// The Direct3D 9 back-end's life inside the library started on it (this program's prefix has no
// Direct3D 11): the circle rasterisation probe driven by scripted read-back answers, a lost device
// (TestCooperativeLevel answering lost through the call layer) rebuilt on the next activation with its
// graphs, draw targets, fonts and mask screen, a restore that cannot build the device, a screen-mode change, and the
// end leaving no object alive; multisampled graphs resolved into their textures before their pictures are
// read, and the end putting back a display mode the library set itself.
#include <gtest/gtest.h>

#include <vector>

#include "D3D9TestSupport.h"
#include "FakeDirect3D9.h"
#include "font/VtFont.h"
#include "font/VtFontDraw.h"
#include "foundation/VtHandle.h"
#include "foundation/VtWinAPI.h"
#include "graphics/VtGraphFilter.h"
#include "graphics/VtGraphicsCamera.h"
#include "graphics/VtGraphicsDispatch.h"
#include "graphics/VtGraphicsDraw.h"
#include "graphics/VtGraphicsDrawSetting.h"
#include "graphics/VtGraphicsDrawTarget.h"
#include "graphics/VtGraphicsImage.h"
#include "graphics/VtMask.h"
#include "graphics/VtGraphicsShader.h"
#include "graphics_d3d9/VtGraphicsD3D9.h"
#include "graphics_d3d9/VtGraphicsD3D9Draw.h"
#include "graphics_d3d9/VtGraphicsD3D9Shape.h"
#include "graphics_d3d9/VtGraphicsD3D9Texture.h"
#include "image/VtBaseImage.h"

using namespace Vantrel;
using namespace D3D9Test;

namespace {

HRESULT WINAPI AnswerLost(IDirect3DDevice9*) { return D3DERR_DEVICENOTRESET; }

// The scripted read-back of the probe: the answers for (5, 16) and (26, 16) of each round.
std::vector<int> ProbeAnswers;
size_t ProbeAsked = 0;
int ScriptedPixel(int, int) { return ProbeAsked < ProbeAnswers.size() ? ProbeAnswers[ProbeAsked++] : -1; }

constexpr int Dark = (int)0xFF000000, Lit = (int)0xFFFFFFFF;

// The 0x00RRGGBB pixels of a graph, read back through the core's draw-target lock; empty when unreadable.
std::vector<uint32_t> GraphPixels(int graph) {
    std::vector<uint32_t> pixels;
    BaseImage image = {};
    int width = 0, height = 0;
    if (QueryGraphSize(graph, &width, &height) < 0) return pixels;
    const RECT whole = {0, 0, width, height};
    if (Graphics_Screen_LockDrawTarget(&whole, &image, graph, 0, 0, 1, 0) < 0) return pixels;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            uint32_t value = 0;
            memcpy(&value, (const uint8_t*)image.pixels + (size_t)y * image.pitch + (size_t)x * image.format.bytesPerPixel,
                   image.format.bytesPerPixel);
            int r = 0, g = 0, b = 0;
            BaseImage_ColorFormat_UnpackColor(&image.format, value, &r, &g, &b, nullptr);
            pixels.push_back((uint32_t)(r << 16 | g << 8 | b));
        }
    Graphics_Screen_UnlockDrawTarget();
    return pixels;
}

bool AllPixels(const std::vector<uint32_t>& pixels, uint32_t colour, size_t count) {
    if (pixels.size() != count) return false;
    for (uint32_t p : pixels)
        if (p != colour) return false;
    return true;
}

// The device texture of a graph's first part, null when it has none.
IDirect3DBaseTexture9* GraphTexture(int graph) {
    GraphHandleRecord* record = Graphics_Image_GetGraphRecord(graph, 0);
    if (record == nullptr || record->Orig == nullptr || record->Orig->parts == nullptr) return nullptr;
    const D3D9GraphTexture* texture = Graphics_D3D9_GraphTexture_Of(&record->Orig->parts[0]);
    return texture != nullptr ? texture->Texture : nullptr;
}

class D3D9Lifecycle : public WindowTest::LibraryTest {
protected:
    void SetUp() override {
        WindowTest::LibraryTest::SetUp();
        ASSERT_EQ(InitializeLibrary(), 0);
        ASSERT_EQ(GraphicsApi, GRAPHICS_API_D3D9);
        ASSERT_EQ(D3D9Call_Device_Exists(), 1);
    }

    void TearDown() override {
        D3D9CallApi.TestCooperativeLevel = nullptr;
        D3D9SystemState.ProbeReadPixel = nullptr;
        RemoveFakeObject();
        D3D9CallState.NoEx = 0;
        WindowTest::LibraryTest::TearDown();
        EXPECT_EQ(D3D9Call_GetTotalObjectCount(), 0);
        EXPECT_EQ(D3D9Call_Device_Exists(), 0);
        EXPECT_EQ(D3D9CallState.Module, nullptr);
    }

    // Loses the device and activates the window's check: the whole system is built again.
    void LoseAndActivate() {
        D3D9CallApi.TestCooperativeLevel = AnswerLost;
        const uint32_t asked = DeviceCalls(D3D9CALL_TestCooperativeLevel);
        Graphics_D3D9_Device_CheckLostOnActivate();
        EXPECT_EQ(DeviceCalls(D3D9CALL_TestCooperativeLevel), asked + 1);
        D3D9CallApi.TestCooperativeLevel = nullptr;
    }
};

}  // namespace

TEST_F(D3D9Lifecycle, TheProbeSettlesTheCircleStartOffsetFromWhatTheScreenShows) {
    const struct {
        const char* Device;
        std::vector<int> Answers;   // (5, 16), (26, 16) of round 1, then of round 2
        float StartX;
        int Rounds;
    } cases[] = {
        {"circles where they belong", {Dark, Lit}, -0.5f, 1},
        {"one pixel to the left, right at -0.1", {Lit, Dark, Dark, Lit}, -0.1f, 2},
        {"right end missing, right at -0.1", {Dark, Dark, Dark, Lit}, -0.1f, 2},
        {"still wrong at -0.1", {Lit, Dark, Lit, Dark}, 0.0f, 2},
    };
    D3D9SystemState.ProbeReadPixel = ScriptedPixel;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Device);
        ProbeAnswers = c.Answers;
        ProbeAsked = 0;
        EXPECT_EQ(Graphics_D3D9_Device_ProbeCircleRaster(), 0);
        EXPECT_EQ(D3D9ShapeState.CirclePixelOffset[0], c.StartX);
        EXPECT_EQ(D3D9ShapeState.CirclePixelOffset[1], -0.5f);
        EXPECT_EQ(D3D9SystemState.ProbeRounds, c.Rounds);
        EXPECT_EQ(ProbeAsked, c.Answers.size());
    }
}

TEST_F(D3D9Lifecycle, ActivatingAHealthyDeviceAsksOnceAndRestoresNothing) {
    const int restores = D3D9SystemState.Restores;
    IDirect3DDevice9* device = D3D9CallState.Device;
    const uint32_t asked = DeviceCalls(D3D9CALL_TestCooperativeLevel);
    D3D9Call_Device_BeginSceneOnce();
    EXPECT_EQ(Graphics_D3D9_Device_CheckLostOnActivate(), 0);
    EXPECT_EQ(DeviceCalls(D3D9CALL_TestCooperativeLevel), asked + 1);
    EXPECT_EQ(D3D9DeviceStateCache.Scene, 0);
    EXPECT_EQ(D3D9SystemState.Restores, restores);
    EXPECT_EQ(D3D9CallState.Device, device);
}

TEST_F(D3D9Lifecycle, ALostDeviceIsRebuiltWithItsGraphsDrawTargetsFontsAndView) {
    // A graph filled in memory (its fill is its source), a drawable graph, a font with its glyph cache.
    const int graph = MakeGraph(24, 16);
    ASSERT_GT(graph, 0);
    ASSERT_EQ(Graphics_Image_FillGraph_GParam(graph, 0x20, 0x40, 0x60, 255, 0), 0);
    const int target = CreateDrawableGraph(32, 32, 0);
    ASSERT_GT(target, 0);
    const int font = CreateFontToHandle(nullptr, 16, 1, 0, -1, 0, 0, -1);
    ASSERT_GT(font, 0);
    DrawTextToHandle(0, 0, "Qelvar", 0xFFFFFF, font, 0, 0);
    FontHandleRecord* fontRecord = Font_GetRecord(font);
    ASSERT_NE(fontRecord, nullptr);
    const int cache = fontRecord->CacheGraph;
    ASSERT_GT(cache, 0);
    ASSERT_NE(GraphTexture(cache), nullptr);
    EXPECT_TRUE(AllPixels(GraphPixels(graph), 0x204060, 24 * 16));

    // The caller's view, projection and draw area.
    MatrixD view = {}, projection = {};
    for (int i = 0; i < 4; ++i) view.m[i][i] = projection.m[i][i] = 1.0;
    view.m[3][0] = 5.0, view.m[3][2] = 40.0;
    projection.m[0][0] = 0.5, projection.m[2][3] = 1.0, projection.m[3][2] = -2.0, projection.m[3][3] = 0.0;
    ASSERT_EQ(SetViewTransformMatrix(&view), 0);
    ASSERT_EQ(Graphics_Camera_SetUserProjectionMatrix(&projection), 0);
    ASSERT_EQ(Graphics_DrawSetting_SetDrawAreaRect(10, 20, 200, 150), 0);
    const MatrixD viewBefore = GraphicsTransform.View, projectionBefore = GraphicsTransform.Projection;
    const RECT areaBefore = DrawSettings.DrawArea;

    IDirect3DBaseTexture9* before = GraphTexture(graph);
    const int restores = D3D9SystemState.Restores;
    LoseAndActivate();
    EXPECT_EQ(D3D9SystemState.Restores, restores + 1);
    ASSERT_EQ(D3D9Call_Device_Exists(), 1);
    EXPECT_EQ(GraphicsSystemState.DeviceValid, 1);
    EXPECT_TRUE(LogHasLines(ReadLog(), u8"Direct3D 9 のデバイスが失われたので作り直します\n"));

    // Everything came back on the new device, with its pixels.
    EXPECT_NE(GraphTexture(graph), nullptr);
    EXPECT_NE(GraphTexture(graph), before);
    EXPECT_TRUE(AllPixels(GraphPixels(graph), 0x204060, 24 * 16));
    ASSERT_NE(GraphTexture(target), nullptr);
    EXPECT_EQ(Graphics_Image_FillGraph_GParam(target, 0x80, 0x10, 0x30, 255, 0), 0);
    EXPECT_TRUE(AllPixels(GraphPixels(target), 0x801030, 32 * 32));
    fontRecord = Font_GetRecord(font);
    ASSERT_NE(fontRecord, nullptr);
    ASSERT_GT(fontRecord->CacheGraph, 0);
    EXPECT_NE(GraphTexture(fontRecord->CacheGraph), nullptr);

    EXPECT_EQ(memcmp(&GraphicsTransform.View, &viewBefore, sizeof(MatrixD)), 0);
    EXPECT_EQ(memcmp(&GraphicsTransform.Projection, &projectionBefore, sizeof(MatrixD)), 0);
    EXPECT_EQ(GraphicsTransform.ProjectionType, PROJECTION_USER);
    EXPECT_EQ(DrawSettings.DrawArea.left, areaBefore.left);
    EXPECT_EQ(DrawSettings.DrawArea.top, areaBefore.top);
    EXPECT_EQ(DrawSettings.DrawArea.right, areaBefore.right);
    EXPECT_EQ(DrawSettings.DrawArea.bottom, areaBefore.bottom);

    DeleteFontToHandle(font);
    DeleteGraph(target);
    DeleteGraph(graph);
}

// What the device holds of the fog, light 0, the material and the transforms.
struct DeviceStates {
    DWORD Fog[5];   // enable, vertex mode, colour, start, end
    D3DLIGHT9 Light;
    BOOL LightOn;
    D3DMATERIAL9 Material;
    D3DMATRIX World, View, Projection;
};

DeviceStates ReadDeviceStates() {
    DeviceStates states = {};
    IDirect3DDevice9* device = D3D9CallState.Device;
    if (device == nullptr) return states;
    const D3DRENDERSTATETYPE fog[5] = {D3DRS_FOGENABLE, D3DRS_FOGVERTEXMODE, D3DRS_FOGCOLOR, D3DRS_FOGSTART, D3DRS_FOGEND};
    for (int i = 0; i < 5; ++i) device->GetRenderState(fog[i], &states.Fog[i]);
    device->GetLight(0, &states.Light);
    device->GetLightEnable(0, &states.LightOn);
    device->GetMaterial(&states.Material);
    device->GetTransform(D3DTS_WORLD, &states.World);
    device->GetTransform(D3DTS_VIEW, &states.View);
    device->GetTransform(D3DTS_PROJECTION, &states.Projection);
    return states;
}

TEST_F(D3D9Lifecycle, ALostDeviceGetsBackTheFogLightMaterialAndTransformsItHad) {
    // The core's fog of start-up (linear, white, 0 to 1500) switched on, its default light and material
    // sent by a lit draw's preparation, a world and view of the caller.
    MatrixD world = {}, view = {};
    for (int i = 0; i < 4; ++i) world.m[i][i] = view.m[i][i] = 1.0;
    world.m[3][0] = 3.0, view.m[3][2] = 25.0;
    ASSERT_EQ(SetWorldTransformMatrix(&world), 0);
    ASSERT_EQ(SetViewTransformMatrix(&view), 0);
    ASSERT_EQ(SetDrawFogEnable(1), 0);
    Graphics_D3D9_PrepareDrawState(D3D9DRAWPREP_LIGHTING | D3D9DRAWPREP_FOG | D3D9DRAWPREP_DEPTH_3D);
    const DeviceStates before = ReadDeviceStates();
    float fogEnd = 0;
    memcpy(&fogEnd, &before.Fog[4], 4);
    ASSERT_EQ(before.Fog[0], (DWORD)TRUE);
    ASSERT_EQ(before.Fog[1], (DWORD)D3DFOG_LINEAR);
    ASSERT_EQ(before.Fog[2], 0xFFFFFFFFu);
    ASSERT_EQ(fogEnd, 1500.0f);
    ASSERT_TRUE(before.LightOn);
    ASSERT_EQ(before.Material.Power, 20.0f);

    LoseAndActivate();
    ASSERT_EQ(D3D9Call_Device_Exists(), 1);
    const DeviceStates after = ReadDeviceStates();
    EXPECT_EQ(memcmp(after.Fog, before.Fog, sizeof(before.Fog)), 0);
    EXPECT_EQ(memcmp(&after.Light, &before.Light, sizeof(D3DLIGHT9)), 0);
    EXPECT_EQ(after.LightOn, before.LightOn);
    EXPECT_EQ(memcmp(&after.Material, &before.Material, sizeof(D3DMATERIAL9)), 0);
    EXPECT_EQ(memcmp(&after.World, &before.World, sizeof(D3DMATRIX)), 0);
    EXPECT_EQ(memcmp(&after.View, &before.View, sizeof(D3DMATRIX)), 0);
    EXPECT_EQ(memcmp(&after.Projection, &before.Projection, sizeof(D3DMATRIX)), 0);
}

TEST_F(D3D9Lifecycle, FilterRunsAfterLossesKeepUsingTheSameWorkGraphs) {
    const int graph = MakeGraph(24, 16);
    ASSERT_GT(graph, 0);
    // A two-pass filter into its own source draws through both work graphs of its size and its shader's
    // handle: ten losses later the same ones serve.
    auto filterAndCount = [&](int* graphs) {
        EXPECT_EQ(FilterGraph(graph, Gauss, 16, 100), 0);
        *graphs = HandleManagerTable[HandleType_Graph].Count;
        return D3D9Call_GetTotalObjectCount();
    };
    LoseAndActivate();
    int graphsAfterOne = 0, graphsAfterTen = 0;
    const int objectsAfterOne = filterAndCount(&graphsAfterOne);
    const int shadersAfterOne = HandleManagerTable[HandleType_Shader].Count;
    int objectsAfterTen = 0;
    for (int loss = 2; loss <= 10; ++loss) {
        LoseAndActivate();
        objectsAfterTen = filterAndCount(&graphsAfterTen);
    }
    EXPECT_EQ(graphsAfterTen, graphsAfterOne);
    EXPECT_EQ(objectsAfterTen, objectsAfterOne);
    EXPECT_EQ(HandleManagerTable[HandleType_Shader].Count, shadersAfterOne);
    DeleteGraph(graph);
}

TEST_F(D3D9Lifecycle, ARestoreThatCannotBuildTheDeviceLeavesNoneAndTheNextActivationTriesAgain) {
    const int graph = MakeGraph(8, 8);
    ASSERT_EQ(Graphics_Image_FillGraph_GParam(graph, 0x11, 0x22, 0x33, 255, 0), 0);
    PutFakeObject();
    FakeSettings.RefuseDevices = 1000;
    EXPECT_EQ(Graphics_D3D9_Device_RestoreOrChange(0, -1, -1, -1, -1), -1);
    EXPECT_EQ(D3D9Call_Device_Exists(), 0);
    EXPECT_EQ(GraphicsSystemState.DeviceValid, 0);
    EXPECT_EQ(D3D9Call_GetTotalObjectCount(), 0);
    EXPECT_EQ(GraphTexture(graph), nullptr);
    // Drawing finds no device and touches nothing released.
    EXPECT_EQ(Graphics_Image_FillGraph_GParam(graph, 0, 0, 0, 255, 0), -1);
    EXPECT_EQ(Graphics_D3D9_DrawScreen_GetPixel(0, 0), -1);
    EXPECT_EQ(Graphics_D3D9_Device_PostInitialize(), -1);

    FakeSettings.RefuseDevices = 0;
    EXPECT_EQ(Graphics_D3D9_Device_CheckLostOnActivate(), 0);
    ASSERT_EQ(D3D9Call_Device_Exists(), 1);
    EXPECT_EQ(GraphicsSystemState.DeviceValid, 1);
    EXPECT_TRUE(AllPixels(GraphPixels(graph), 0x112233, 8 * 8));
    DeleteGraph(graph);
}

TEST_F(D3D9Lifecycle, AModeChangeRebuildsAtTheNewSize) {
    ASSERT_EQ(Graphics_DrawSetting_SetDrawAreaRect(10, 20, 200, 150), 0);
    const int graph = MakeGraph(8, 8);
    ASSERT_EQ(Graphics_Image_FillGraph_GParam(graph, 0x44, 0x55, 0x66, 255, 0), 0);
    ASSERT_EQ(Graphics_D3D9_Device_RestoreOrChange(1, 320, 240, 32, 60), 0);
    ASSERT_EQ(D3D9Call_Device_Exists(), 1);
    EXPECT_EQ(D3D9DeviceState.PresentParams.BackBufferWidth, 320u);
    EXPECT_EQ(D3D9DeviceState.PresentParams.BackBufferHeight, 240u);
    EXPECT_EQ(GraphicsScreenState.MainScreenWidth, 320);
    EXPECT_EQ(GraphicsScreenState.MainScreenHeight, 240);
    EXPECT_EQ(DrawSettings.DrawArea.left, 0);
    EXPECT_EQ(DrawSettings.DrawArea.top, 0);
    EXPECT_EQ(DrawSettings.DrawArea.right, 320);
    EXPECT_EQ(DrawSettings.DrawArea.bottom, 240);
    EXPECT_TRUE(AllPixels(GraphPixels(graph), 0x445566, 8 * 8));
    DeleteGraph(graph);
}

// The mask screen outlives a lost device: it exists again with its use switch on, its bytes start at 0
// (everything drawable), and masked drawing with the same mask gives the same picture as before the loss.
TEST_F(D3D9Lifecycle, TheMaskScreenComesBackAfterALostDeviceAndMasksAsBefore) {
    ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_BACK), 0);
    ASSERT_EQ(CreateMaskScreen(), 0);
    // The old picture without the mask, a new colour drawn over the whole screen through it; every
    // fourth pixel of a 64 x 64 corner (each read locks the back buffer), where the mask keeps a box of
    // the old picture: x 16 to 47, y 8 to 39.
    auto maskedPicture = [](bool fillMask) {
        std::vector<int> pixels;
        SetMaskScreenUse(0);
        DrawFilledRectangle(0, 0, 64, 64, 0x204060);
        SetMaskScreenUse(1);
        if (fillMask) FillMaskScreenRect(16, 8, 48, 40, 1);
        DrawFilledRectangle(0, 0, 64, 64, 0xF0A010);
        for (int y = 0; y < 64; y += 4)
            for (int x = 0; x < 64; x += 4) pixels.push_back(ReadDrawScreenPixel(x, y) & 0xFFFFFF);
        return pixels;
    };
    const std::vector<int> before = maskedPicture(true);
    ASSERT_EQ(before.size(), 16u * 16u);
    for (int y = 0; y < 64; y += 4)
        for (int x = 0; x < 64; x += 4)
            EXPECT_EQ(before[(y / 4) * 16 + x / 4], x >= 16 && x < 48 && y >= 8 && y < 40 ? 0x204060 : 0xF0A010)
                << x << ", " << y;

    LoseAndActivate();
    ASSERT_EQ(D3D9Call_Device_Exists(), 1);
    EXPECT_EQ(MaskScreenState.MaskScreenCreated, 1);
    EXPECT_EQ(GetMaskScreenUseFlag(), 1);
    // The contents went with the device: every byte lets drawing through.
    const std::vector<int> cleared = maskedPicture(false);
    EXPECT_EQ(cleared, std::vector<int>(16 * 16, 0xF0A010));
    // The same mask masks as before.
    EXPECT_EQ(maskedPicture(true), before);
    EXPECT_EQ(Mask_DeleteScreen(), 0);
}

namespace {

// The level-0 surface of a graph's texture (what sampling reads), not the multisample surface drawing
// goes to: its pixel at (x, y) as 0x00RRGGBB, or 0xFFFFFFFF when it cannot be read.
uint32_t TexturePixel(int graph, int x, int y) {
    GraphHandleRecord* record = Graphics_Image_GetGraphRecord(graph, 0);
    const D3D9GraphTexture* texture = Graphics_D3D9_GraphTexture_OfGraph(record);
    if (texture == nullptr || texture->Surfaces[0] == nullptr) return 0xFFFFFFFFu;
    Graphics_D3D9_Scene_FlushAndEnd();
    D3DSURFACE_DESC desc = {};
    D3D9Call_Surface_GetDesc(texture->Surfaces[0], &desc);
    IDirect3DSurface9* copy = nullptr;
    uint32_t pixel = 0xFFFFFFFFu;
    if (D3D9Call_Device_CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr) != D3D_OK)
        return pixel;
    D3DLOCKED_RECT locked = {};
    if (D3D9Call_Device_GetRenderTargetData(texture->Surfaces[0], copy) == D3D_OK &&
        D3D9Call_Surface_LockRect(copy, &locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
        pixel = ((const uint32_t*)((const uint8_t*)locked.pBits + (size_t)y * locked.Pitch))[x] & 0xFFFFFF;
        D3D9Call_Surface_UnlockRect(copy);
    }
    D3D9Call_Object_Release(copy);
    return pixel;
}

// A 32 x 32 drawable graph with alpha, multisampled with `samples`, filled with opaque black.
int MakeTargetGraph(int samples) {
    GraphCreateParam param;
    Graphics_Image_InitRenderTargetFormatParam(&param, 32, 1);
    param.multiSampleCount = samples;
    const int graph = Graphics_Image_MakeEmptyGraph_GParam(&param, 32, 32, 0, 0, 0, 0, 0);
    if (graph >= 0) FillGraphRect(graph, 0, 0, 32, 32, 0, 0, 0, 255);
    return graph;
}

IDirect3DSurface9* MultiSampleSurface(int graph) {
    const D3D9GraphTexture* texture = Graphics_D3D9_GraphTexture_OfGraph(Graphics_Image_GetGraphRecord(graph, 0));
    return texture != nullptr ? texture->MultiSampleSurface : nullptr;
}

}  // namespace

// Drawing into a multisampled graph lands in its multisample surface; each place that next reads the
// picture through the texture resolves it first: the draw screen moving away, an extra render target
// unbound, a gradient map whose gradient is the draw screen, and a filter's final copy into it.
TEST_F(D3D9Lifecycle, AMultisampledGraphIsResolvedIntoItsTextureBeforeItsPictureIsRead) {
    const int target = MakeTargetGraph(4);
    ASSERT_GE(target, 0);
    if (MultiSampleSurface(target) == nullptr) GTEST_SKIP() << "the device offers no 4-sample render target";
    ASSERT_EQ(Graphics_Image_CheckMSAADrawTarget(target), 1);
    EXPECT_EQ(TexturePixel(target, 4, 4), 0x000000u);

    // The draw screen: resolved when drawing moves back to the screen.
    ASSERT_EQ(SelectDrawScreen(target), 0);
    DrawFilledRectangle(0, 0, 32, 32, 0xFF0000);
    Graphics_D3D9_Scene_FlushAndEnd();
    EXPECT_EQ(TexturePixel(target, 4, 4), 0x000000u);   // drawn, not yet resolved
    const uint32_t stretches = DeviceCalls(D3D9CALL_StretchRect);
    ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_BACK), 0);
    EXPECT_EQ(DeviceCalls(D3D9CALL_StretchRect), stretches + 1);
    EXPECT_EQ(TexturePixel(target, 4, 4), 0xFF0000u);
    EXPECT_EQ(TexturePixel(target, 31, 31), 0xFF0000u);

    // An extra render target: what was drawn into it is resolved when the slot is given up.
    const int extra = MakeTargetGraph(4);
    ASSERT_GE(extra, 0);
    ASSERT_EQ(SetShaderRenderTarget(1, extra, 0, 0), 0);
    EXPECT_EQ(D3D9DeviceStateCache.RenderTarget[1], MultiSampleSurface(extra));
    ASSERT_EQ(D3D9Call_Device_ColorFill(MultiSampleSurface(extra), nullptr, 0xFF00FF00), D3D_OK);
    EXPECT_EQ(TexturePixel(extra, 4, 4), 0x000000u);
    ASSERT_EQ(SetShaderRenderTarget(1, -1, 0, 0), 0);
    EXPECT_EQ(D3D9DeviceStateCache.RenderTarget[1], nullptr);
    EXPECT_EQ(TexturePixel(extra, 4, 4), 0x00FF00u);

    // A gradient map reading the draw screen as its gradient sees what was drawn into it.
    GraphCreateParam param;
    Graphics_Image_InitRenderTargetFormatParam(&param, 32, 1);
    const int source = Graphics_Image_MakeEmptyGraph_GParam(&param, 32, 32, 0, 0, 0, 0, 0);
    const int output = Graphics_Image_MakeEmptyGraph_GParam(&param, 32, 32, 0, 0, 0, 0, 0);
    ASSERT_GE(source, 0);
    ASSERT_GE(output, 0);
    FillGraphRect(source, 0, 0, 32, 32, 255, 255, 255, 255);
    ASSERT_EQ(SelectDrawScreen(target), 0);
    DrawFilledRectangle(0, 0, 32, 32, 0x0000FF);
    ASSERT_EQ(FilterGraphToGraph(source, output, GradientMap, target, 0), 0);
    // White maps to the right end of the gradient's top row: blue, not the red resolved before. (Wine's
    // multisampling covers the edge pixels of a draw only partly, so the edge row is not full blue.)
    const uint32_t mapped = TexturePixel(output, 4, 4);
    EXPECT_EQ(mapped & 0xFFFF00u, 0u) << std::hex << mapped;
    EXPECT_GE(mapped & 0xFFu, 0x80u) << std::hex << mapped;
    ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_BACK), 0);

    // A filter of the graph into itself ends with a copy into its multisample surface, resolved too.
    EXPECT_EQ(TexturePixel(target, 4, 4), 0x0000FFu);
    ASSERT_EQ(FilterGraphToGraph(target, target, Invert), 0);
    EXPECT_EQ(TexturePixel(target, 4, 4), 0xFFFF00u);
    EXPECT_EQ(TexturePixel(target, 31, 31), 0xFFFF00u);
}

namespace {

int ModeResets = 0;
DEVMODEA* ModeResetWith = (DEVMODEA*)1;
LONG WINAPI FakeChangeDisplaySettingsA(DEVMODEA* mode, DWORD) {
    ++ModeResets;
    ModeResetWith = mode;
    return DISP_CHANGE_SUCCESSFUL;
}
LONG FakeModeAnswer = DISP_CHANGE_SUCCESSFUL;
LONG WINAPI FakeChangeDisplaySettingsW(DEVMODEW*, DWORD) { return FakeModeAnswer; }

}  // namespace

// A display mode the library set itself is put back by the end of the Direct3D 9 system; one it gave
// back already, or could not set, is left alone.
TEST_F(D3D9Lifecycle, TheEndPutsBackADisplayModeTheLibrarySetItself) {
    const auto savedA = WinAPITable.ChangeDisplaySettingsA;
    const auto savedW = WinAPITable.ChangeDisplaySettingsW;
    struct Case {
        const char* Name;
        LONG Answer;
        bool GivenBack;
        int Result, Resets;
    };
    const Case cases[] = {{"set by the library", DISP_CHANGE_SUCCESSFUL, false, 0, 1},
                          {"set, then given back", DISP_CHANGE_SUCCESSFUL, true, 0, 0},
                          {"refused", DISP_CHANGE_FAILED, false, -1, 0}};
    bool started = true;   // by the fixture
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (!started) {
            ASSERT_EQ(InitializeLibrary(), 0);
        }
        // The start loads the system function table: the fakes go in after it.
        WinAPITable.ChangeDisplaySettingsA = FakeChangeDisplaySettingsA;
        WinAPITable.ChangeDisplaySettingsW = FakeChangeDisplaySettingsW;
        ModeResets = 0;
        ModeResetWith = (DEVMODEA*)1;
        FakeModeAnswer = c.Answer;
        DEVMODEW mode = {};
        mode.dmSize = sizeof(mode);
        mode.dmPelsWidth = 640;
        mode.dmPelsHeight = 480;
        mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
        EXPECT_EQ(Graphics_Display_ChangeSettings(&mode, CDS_FULLSCREEN), c.Result);
        EXPECT_EQ(GraphicsSystemState.DisplaySettingsChanged, c.Result == 0 ? 1 : 0);
        if (c.GivenBack) {
            EXPECT_EQ(Graphics_Display_ChangeSettings(nullptr, 0), 0);
            EXPECT_EQ(GraphicsSystemState.DisplaySettingsChanged, 0);
        }
        TerminateLibrary();
        started = false;
        EXPECT_EQ(ModeResets, c.Resets);
        if (c.Resets) {
            EXPECT_EQ(ModeResetWith, nullptr);
        }
        EXPECT_EQ(GraphicsSystemState.DisplaySettingsChanged, 0);
    }
    WinAPITable.ChangeDisplaySettingsA = savedA;
    WinAPITable.ChangeDisplaySettingsW = savedW;
    ASSERT_EQ(InitializeLibrary(), 0);   // the fixture's end ends it
}
