// The Direct3D 9 device on Wine's real device: the set-up's log report, the capabilities handed to the
// core against GetDeviceCaps, the format tables against CheckDeviceFormat, three starts and ends with
// every live-object count back at 0, a refused Ex device, the ladder of safer screen settings, a device
// without block-compressed formats, the multisample check and the back-buffer lock measurement, and the
// library's start-up landing on Direct3D 9 where Direct3D 11 is missing.
#include <gtest/gtest.h>

#include <initializer_list>

#include "D3D9TestSupport.h"
#include "graphics_d3d9/VtGraphicsD3D9Present.h"
#include "FakeDirect3D9.h"
#include "graphics/VtGraphicsDispatch.h"
#include "graphics/VtGraphicsDraw.h"
#include "graphics/VtGraphicsDrawTarget.h"

using namespace Vantrel;
using namespace D3D9Test;

namespace {

// True when the lines of `text` appear in the log one after the other, searching from the log's
// start; the std::string form of LogHasLines, so the text can be built at run time (see Format).
bool LogHas(const std::string& log, const std::string& text) { return LogFindLines(log, text) != std::string::npos; }

// Builds an expected log line from a printf-style UTF-8 format and one int, the way the value
// appears in the log. The char8_t format is cast to char so its UTF-8 bytes pass through snprintf
// unchanged; results longer than 255 bytes are cut, which the short lines used here stay under.
std::string Format(const char8_t* format, int value) {
    char text[256];
    snprintf(text, sizeof(text), (const char*)format, value);
    return text;
}

// Asks the Direct3D 9 object, through the call layer, whether the HAL device on the adapter in use
// takes `format` as a texture with `usage` over the current screen format. Only D3D_OK counts, so
// any other result means not usable.
bool TextureUsable(D3DFORMAT format, DWORD usage) {
    return D3D9Call_Direct3D9_CheckDeviceFormat(D3D9DeviceState.Adapter, D3DDEVTYPE_HAL, D3D9DeviceState.ScreenFormat,
                                                usage, D3DRTYPE_TEXTURE, format) == D3D_OK;
}

// The expected value of a format-table row: the first candidate the device takes, tried in the
// given order, or D3DFMT_UNKNOWN when it takes none. The candidate order therefore states the
// preference the set-up is held to.
D3DFORMAT FirstUsable(std::initializer_list<D3DFORMAT> candidates, DWORD usage) {
    for (D3DFORMAT format : candidates)
        if (TextureUsable(format, usage)) return format;
    return D3DFMT_UNKNOWN;
}

// Each test starts the back-end itself, some only after putting the fake object in place or
// changing the core's settings, so there is no SetUp and TearDown undoes every such change.
class D3D9DeviceSetUp : public ::testing::Test {
protected:
    // The back-end ends before the fake object goes, then every counted object must be gone,
    // whatever the test did.
    void TearDown() override {
        EndBackEnd();
        RemoveFakeObject();
        // A refused Ex device keeps Ex off for the rest of the process, so the flag is cleared
        // here or every later test would start on the plain road.
        D3D9CallState.NoEx = 0;
        EXPECT_EQ(D3D9Call_GetTotalObjectCount(), 0);
    }
};

}  // namespace

// Each capability the core holds is compared with what GetDeviceCaps reports for the same device,
// and the log of the set-up must name the formats, limits and measurements.
TEST_F(D3D9DeviceSetUp, LogsTheReportAndHandsTheCapabilitiesToTheCore) {
    ASSERT_EQ(StartBackEnd(), 0);
    ASSERT_EQ(D3D9Call_Device_Exists(), 1);
    D3DCAPS9 caps = {};
    ASSERT_EQ(D3D9Call_Device_GetDeviceCaps(&caps), D3D_OK);
    const GraphicsSystemStateRecord& core = GraphicsSystemState;
    // A zero maximum width or height is expected to read as 256 (CapabilitiesOfAnUnusualDevice
    // checks this directly).
    const int width = caps.MaxTextureWidth ? (int)caps.MaxTextureWidth : 256;
    const int height = caps.MaxTextureHeight ? (int)caps.MaxTextureHeight : 256;
    EXPECT_EQ(core.MaxTextureWidth, width);
    EXPECT_EQ(core.MaxTextureHeight, height);
    // The core's single size limit is the smaller side: 8192 wide and 4096 high would give 4096.
    EXPECT_EQ(core.MaxTextureSize, width < height ? width : height);
    // Render targets are capped at 8: a device with 12 gives 8, one with 4 gives 4.
    EXPECT_EQ(core.MaxRenderTargets, caps.NumSimultaneousRTs < 8 ? (int)caps.NumSimultaneousRTs : 8);
    EXPECT_EQ(core.MaxPrimitiveCount, (int)caps.MaxPrimitiveCount);
    EXPECT_EQ(core.MaxVertexIndex, (int)caps.MaxVertexIndex);
    EXPECT_EQ(core.SubtractiveBlendSupported, (caps.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP) != 0);
    EXPECT_EQ(core.SeparateAlphaBlendSupported, (caps.PrimitiveMiscCaps & D3DPMISCCAPS_SEPARATEALPHABLEND) != 0);
    EXPECT_EQ(core.TexturePowerOfTwoOnly, (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0);
    EXPECT_EQ(core.TextureSquareOnly, (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) != 0);
    EXPECT_EQ(core.TextureNonPowerOfTwoConditional, (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) != 0);
    EXPECT_EQ(core.WaitVSyncChangeable, 1);
    EXPECT_EQ(core.FurtherCapsSwitch, 1);
    EXPECT_EQ(core.NoHalfPixelOffset, 0);
    EXPECT_EQ(core.DeviceValid, 1);
    EXPECT_EQ(D3D9DeviceState.TextureStageCount, (int)caps.MaxTextureBlendStages);
    EXPECT_EQ(D3D9DeviceState.StageTemporary, (caps.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP) != 0);
    // Shader model 3.0 needs both versions; the low word holds the version number, so
    // D3DPS_VERSION(3, 0) = 0xFFFF0300 masks to 0x300 and passes, 2.0 masks to 0x200 and fails.
    EXPECT_EQ(D3D9DeviceState.PixelShader30, (caps.PixelShaderVersion & 0xFFFF) >= 0x300 &&
                                                 (caps.VertexShaderVersion & 0xFFFF) >= 0x300);
    // The core reads 300 or 200 from the same flag.
    EXPECT_EQ(GetShaderModelVersion(), D3D9DeviceState.PixelShader30 ? 300 : 200);
    EXPECT_EQ(GraphicsScreenState.ColourBits, 32);   // the desktop's X8R8G8B8
    EXPECT_EQ(D3D9DeviceState.ScreenFormat, D3DFMT_X8R8G8B8);

    // Texts ending in a new line must end a log line there and follow one another; the others only
    // need to appear somewhere.
    const std::string log = ReadLog();
    for (const char8_t* line :
         {u8"DirectDraw オブジェクトの取得を行います....  成功\n引き続き初期化処理... 初期化に成功しました\n",
          u8"IDirect3D9Ex オブジェクトを取得します.... 成功\n",
          u8"IDirect3DDevice9Ex オブジェクトを取得します.... ハードウエア頂点演算を使用します\n",
          u8"Driver:", u8"  Description:", u8"画面のフォーマットは D3DFMT_X8R8G8B8 です\n",
          u8"16bit Zバッファフォーマットは D3DFMT_D16 です\n", u8"32bit カラーフォーマットは D3DFMT_X8R8G8B8 です\n",
          u8"アルファ付き 32bit カラーフォーマットは D3DFMT_A8R8G8B8 です\n",
          u8"描画用アルファ付き 32bit カラーフォーマットは D3DFMT_A8R8G8B8 です\n",
          u8"A8R8G8B8 カラーフォーマットは頂点テクスチャフェッチに使用", u8"最大テクスチャサイズ　幅:",
          u8"減算合成のハードウェア対応：ネイティブ\n", u8"ハードウェア頂点シェーダーバージョンコード：",
          u8"エミュレーション頂点シェーダーバージョンコード：エミュレーション無し\n",
          u8"バックバッファロック転送の時間:", u8"nsec  一時的な描画可能バッファを使用した転送の時間:"})
        EXPECT_TRUE(LogHas(log, Utf8(line))) << Utf8(line);
    // These lines are built from the same caps values the core took, so they hold whatever limits
    // Wine reports.
    EXPECT_TRUE(LogHas(log, Format(u8"一度に描画できるプリミティブの最大数:%d\n", (int)caps.MaxPrimitiveCount)));
    EXPECT_TRUE(LogHas(log, Format(u8"対応している最大頂点インデックス:%d\n", (int)caps.MaxVertexIndex)));
    EXPECT_TRUE(LogHas(log, Format(u8"同時にレンダリングできるバッファの数:%d\n", core.MaxRenderTargets)));
    EXPECT_TRUE(LogHas(log, Format(u8"ピクセルシェーダーバージョンコード：%x\n", (int)(caps.PixelShaderVersion & 0xFFFF))));
    // Whether the back buffer is locked is decided at set-up, so the expected line is chosen from
    // the flag rather than fixed.
    EXPECT_TRUE(LogHas(log, Utf8(D3D9DeviceState.BackBufferLock ? u8"バックバッファロックを使用します\n"
                                                                : u8"バックバッファロックを使用しません\n")));
    // The times are measured on the real device and vary from run to run, so only their sign is
    // held.
    EXPECT_EQ(D3D9DeviceState.LockEdge, 64);   // 256 halved to fit the 64 x 64 screen
    EXPECT_GE(D3D9DeviceState.LockTimeNs, 0);
    EXPECT_GE(D3D9DeviceState.CopyTimeNs, 0);
}

// Each listed row of the texture-format table must hold the first candidate the device takes, and
// every filled row must be one the device takes for its use.
TEST_F(D3D9DeviceSetUp, FormatTablesHoldWhatTheDeviceAllows) {
    ASSERT_EQ(StartBackEnd(), 0);
    // t is indexed by the table's format codes; the codes are taken as they stand.
    const D3DFORMAT* t = D3D9TextureFormatTable;
    const DWORD texture = 0, render = D3DUSAGE_RENDERTARGET;
    // One expected row: its code in the table, the usage to check the format with, and the
    // candidates in the order the set-up prefers them.
    struct Row {
        int Code;
        DWORD Usage;
        std::initializer_list<D3DFORMAT> Candidates;
    };
    const Row rows[] = {
        {6, texture, {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5}},
        {8, texture, {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8}},
        {9, texture, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}},
        {10, texture, {D3DFMT_A1R5G5B5, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}},
        {11, texture, {D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4}},
        {24, texture, {D3DFMT_A16B16G16R16}},
        {26, texture, {D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}},
        {28, texture, {D3DFMT_G16R16, D3DFMT_A16B16G16R16}},
        {29, texture, {D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F}},
        {34, texture, {D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}},
        {35, render, {D3DFMT_X1R5G5B5, D3DFMT_R5G6B5, D3DFMT_X8R8G8B8}},   // the screen is not R5G6B5
        {36, render, {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5}},
        {37, render, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}},
        {41, render, {D3DFMT_L8, D3DFMT_A8L8, D3DFMT_A8R8G8B8}},
        {42, render, {D3DFMT_L16, D3DFMT_G16R16, D3DFMT_A16B16G16R16}},
        {44, render, {D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}},
        {45, render, {D3DFMT_A8L8, D3DFMT_A8R8G8B8}},
    };
    // The row's code is streamed so a failure names the row.
    for (const Row& row : rows) EXPECT_EQ(t[row.Code], FirstUsable(row.Candidates, row.Usage)) << row.Code;
    // Every row the set-up filled names a format the device takes for that use.
    for (int code = 6; code <= 48; ++code) {
        // Rows the set-up left unknown have nothing to check.
        if (t[code] == D3DFMT_UNKNOWN) continue;
        // Codes from 35 on are checked as render targets and the lower ones as plain textures,
        // matching the usages in the rows above.
        EXPECT_TRUE(TextureUsable(t[code], code >= 35 ? render : texture)) << code;
    }
    // FirstUsable's result serves as a truth value: D3DFMT_UNKNOWN is 0, so a usable X8R8G8B8
    // selects it and otherwise row 7 must repeat row 6.
    EXPECT_EQ(t[7], FirstUsable({D3DFMT_X8R8G8B8}, texture) ? D3DFMT_X8R8G8B8 : t[6]);
    // Without DXT1, row 12 falls back to row 10; without DXT5, row 16 falls back to row 9
    // (WithoutBlockFormatsTheDxtRowsTakeTheAlphaFormats forces this case).
    EXPECT_EQ(t[12], TextureUsable(D3DFMT_DXT1, texture) ? D3DFMT_DXT1 : t[10]);
    EXPECT_EQ(t[16], TextureUsable(D3DFMT_DXT5, texture) ? D3DFMT_DXT5 : t[9]);
    // These rows carry no choice of their own: each must equal the row it repeats.
    for (int code : {0, 1}) EXPECT_EQ(t[code], t[7]);   // a 32-bit screen
    for (int code : {2, 3, 17, 18}) EXPECT_EQ(t[code], t[9]);
    for (int code : {4, 5, 50}) EXPECT_EQ(t[code], t[11]);
    for (int code = 19; code <= 23; ++code) EXPECT_EQ(t[code], D3DFMT_UNKNOWN);
    EXPECT_EQ(t[49], t[36]);
    // The first depth format is fixed at D16, and the next two must pass the depth check against
    // an X8R8G8B8 adapter and render target; the layer reports a match as 0.
    EXPECT_EQ(D3D9DepthFormatTable[0], D3DFMT_D16);
    for (int depth = 1; depth < 3; ++depth)
        EXPECT_EQ(D3D9Call_Direct3D9_CheckDepthFormat(D3D9DeviceState.Adapter, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8,
                                                      D3DFMT_X8R8G8B8, D3D9DepthFormatTable[depth]),
                  0)
            << depth;
}

// Three full rounds in one process: what one end leaves behind (the DirectDraw object, the module,
// outlived objects) would show in the next start's counts.
TEST_F(D3D9DeviceSetUp, StartsAndEndsThreeTimesWithEveryCountBackAtZero) {
    // Before the first start no device may exist, which also checks the earlier tests' TearDown.
    EXPECT_EQ(D3D9Call_Device_Exists(), 0);
    for (int round = 0; round < 3; ++round) {
        // SCOPED_TRACE tags every failure inside the loop with its round.
        SCOPED_TRACE(round);
        ASSERT_EQ(StartBackEnd(), 0);
        EXPECT_EQ(D3D9Call_Device_Exists(), 1);
        EXPECT_EQ(D3D9Call_Direct3D9Ex_Exists(), 1);
        EXPECT_NE(D3D9CallState.SwapChain, nullptr);
        EXPECT_EQ(D3D9CallState.ObjectCount[D3D9OBJ_SURFACE], 2);      // the back buffer and the depth buffer
        EXPECT_EQ(D3D9CallState.ObjectCount[D3D9OBJ_SWAP_CHAIN], 1);
        // Objects of every kind the layer counts, made and released again.
        IDirect3DTexture9* texture = nullptr;
        // A texture, one of its surfaces and a vertex buffer, so that more than the set-up's own
        // kinds are counted.
        IDirect3DSurface9* level = nullptr;
        IDirect3DVertexBuffer9* vertices = nullptr;
        ASSERT_EQ(D3D9Call_Device_CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &texture, nullptr), D3D_OK);
        ASSERT_EQ(D3D9Call_Texture_GetSurfaceLevel(texture, 0, &level), D3D_OK);
        // The vertex buffer call reports success as 0 rather than an HRESULT.
        ASSERT_EQ(D3D9Call_Device_CreateVertexBufferASync(256, 0, 0, D3DPOOL_SYSTEMMEM, &vertices, 0), 0);
        // With them the built-in shaders: the 2D vertex shader, 14 untextured, 224 textured and 9 mask
        // pixel shaders, and the twelve vertex declarations.
        EXPECT_EQ(GraphicsSystemState.ShadersUsable, 1);
        // 248 shaders (1 + 14 + 224 + 9) and 12 declarations, as listed above, plus six other
        // objects, 266 in all.
        EXPECT_EQ(D3D9Call_GetTotalObjectCount(), 6 + 248 + 12);
        // The surface level goes before the texture it came from.
        D3D9Call_Object_Release(level);
        D3D9Call_Object_Release(texture);
        D3D9Call_Object_Release(vertices);
        // After the end, every per-kind count, the module and the outlived count must be back at
        // zero or null, round after round.
        EndBackEnd();
        EXPECT_EQ(D3D9Call_Device_Exists(), 0);
        EXPECT_EQ(D3D9Call_Direct3D9_Exists(), 0);
        EXPECT_EQ(D3D9CallState.SwapChain, nullptr);
        EXPECT_EQ(D3D9VBlankState.DirectDraw, nullptr);
        for (int type = 0; type < D3D9OBJ_TYPE_COUNT; ++type) EXPECT_EQ(D3D9CallState.ObjectCount[type], 0) << type;
        EXPECT_EQ(D3D9CallState.Module, nullptr);
        EXPECT_EQ(D3D9CallState.ObjectsOutlived, 0);
    }
    // The log gathered over the three rounds must hold the zero total and the release lines in
    // that order.
    const std::string log = ReadLog();
    EXPECT_TRUE(LogHas(log, Utf8(u8"Direct3D9 のオブジェクト合計数 : 0\n")));
    EXPECT_TRUE(LogHas(log, Utf8(u8"Direct3DDevice9 の解放 2\nd3d9.dll の解放 1\n")));
}

// With the fake object refusing Ex devices, the set-up must fall back to the plain object and
// device, and keep off Ex for the next start too.
TEST_F(D3D9DeviceSetUp, ARefusedExDeviceIsMadeAgainWithAPlainObject) {
    PutFakeObject();
    FakeSettings.RefuseDeviceEx = 1;
    ASSERT_EQ(StartBackEnd(), 0);
    EXPECT_EQ(D3D9CallState.NoEx, 1);
    EXPECT_EQ(D3D9Call_Direct3D9Ex_Exists(), 0);
    EXPECT_EQ(D3D9CallState.DeviceEx, nullptr);
    EXPECT_EQ(D3D9Call_Device_Exists(), 1);
    // Three creation calls: Ex, its software retry, then the plain device.
    EXPECT_EQ(FakeSettings.CreateCalls, 3);   // Ex, its software retry, then the plain device
    const std::string log = ReadLog();
    EXPECT_TRUE(LogHas(log, Utf8(u8"IDirect3DDevice9Ex オブジェクトを取得します.... Direct3DDevice9Ex の作成に失敗しました\n"
                                 u8"IDirect3D9 オブジェクトを取得します.... 成功\n"
                                 u8"IDirect3DDevice9 オブジェクトを取得します.... ハードウエア頂点演算を使用します\n")));
    // The Ex road stays closed for the rest of the process.
    EndBackEnd();
    // A second start after the end must still skip Ex, since the NoEx flag outlives the end;
    // TearDown clears it.
    ASSERT_EQ(StartBackEnd(), 0);
    EXPECT_EQ(D3D9Call_Direct3D9Ex_Exists(), 0);
}

// Each refused creation moves down the ladder of screen settings, two tries per setting, and a
// ladder refused to its end leaves nothing behind.
TEST_F(D3D9DeviceSetUp, RefusedDevicesStepDownTheScreenSettings) {
    PutFakeObject();
    // The plain road (a refused Ex device skips the ladder). Both tries of the first two settings refused:
    // 32-bit colour, then 800 x 600 succeeds.
    D3D9CallState.NoEx = 1;
    // Four refusals cover both tries of the first two settings, so the fifth call, the first try
    // of the third setting, succeeds: five calls in all.
    FakeSettings.RefuseDevices = 4;
    PrepareCore(64, 64);
    // A 16-bit screen leaves room for the first step up to 32-bit colour.
    GraphicsScreenState.ColourBits = 16;
    ASSERT_EQ(Graphics_D3D9_System_Initialize(), 0);
    EXPECT_EQ(FakeSettings.CreateCalls, 5);
    // The successful setting replaces the 64 x 64 screen with 800 x 600 in the core, and the back
    // buffer follows it.
    EXPECT_EQ(GraphicsScreenState.MainScreenWidth, 800);
    EXPECT_EQ(GraphicsScreenState.MainScreenHeight, 600);
    EXPECT_EQ(FakeSettings.LastBackBufferWidth, 800u);
    // The success came on a first try, so no software retry is in force.
    EXPECT_EQ(D3D9DeviceState.SoftwareRetry, 0);
    EndBackEnd();
    // Every rung refused: no device, nothing left.
    FakeSettings.RefuseDevices = 100;
    // The count is reset so the second run is counted on its own.
    FakeSettings.CreateCalls = 0;
    PrepareCore(64, 64);
    EXPECT_EQ(Graphics_D3D9_System_Initialize(), -1);
    EXPECT_EQ(D3D9Call_Device_Exists(), 0);
    EXPECT_EQ(D3D9Call_Direct3D9_Exists(), 0);
    EXPECT_EQ(D3D9CallState.Module, nullptr);
    EXPECT_EQ(FakeSettings.CreateCalls, 8);   // four settings, two tries each
    EXPECT_TRUE(LogHas(ReadLog(), Utf8(u8"Direct3DDevice9 の作成に失敗しました\n")));
    // The ladder changed the core's main screen size; it is set back to 64 x 64.
    Graphics_Screen_SetMainScreenSize(64, 64);
}

// With the block formats hidden by the fake object, row 12 must repeat row 10, rows 13 to 16 must
// repeat row 9, and the log must say why.
TEST_F(D3D9DeviceSetUp, WithoutBlockFormatsTheDxtRowsTakeTheAlphaFormats) {
    PutFakeObject();
    FakeSettings.HideBlockFormats = 1;
    ASSERT_EQ(StartBackEnd(), 0);
    EXPECT_EQ(D3D9TextureFormatTable[12], D3D9TextureFormatTable[10]);
    for (int code = 13; code <= 16; ++code) EXPECT_EQ(D3D9TextureFormatTable[code], D3D9TextureFormatTable[9]) << code;
    const std::string log = ReadLog();
    EXPECT_TRUE(LogHas(log, Utf8(u8"ＤＸＴ１テクスチャフォーマットは使えません\n")));
    EXPECT_TRUE(LogHas(log, Utf8(u8"ＤＸＴ５テクスチャフォーマットは使えません\n")));
}

// The device's real caps are copied, bent into an unusual device and fed straight to the caps
// reader, so cases that Wine never reports can be checked.
TEST_F(D3D9DeviceSetUp, CapabilitiesOfAnUnusualDevice) {
    ASSERT_EQ(StartBackEnd(), 0);
    D3DCAPS9 caps = D3D9DeviceState.Caps;
    caps.MaxTextureWidth = 0;
    caps.MaxTextureHeight = 2048;
    caps.VertexShaderVersion = D3DVS_VERSION(3, 0);
    caps.PixelShaderVersion = D3DPS_VERSION(2, 0);
    caps.NumSimultaneousRTs = 12;
    caps.PrimitiveMiscCaps &= ~(DWORD)(D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_TSSARGTEMP);
    Graphics_D3D9_Device_ReadCaps(&caps);
    // A zero width reads as 256; the size limit is then the smaller of 256 and 2048.
    EXPECT_EQ(GraphicsSystemState.MaxTextureWidth, 256);   // 0 is taken as 256
    EXPECT_EQ(GraphicsSystemState.MaxTextureSize, 256);
    // 12 simultaneous targets are capped at 8.
    EXPECT_EQ(GraphicsSystemState.MaxRenderTargets, 8);
    // Vertex shader 3.0 with pixel shader 2.0: the 2.0 vertex flag is set, but neither 3.0 flag
    // is, because they need both.
    EXPECT_EQ(D3D9DeviceState.VertexShader20, 1);
    EXPECT_EQ(D3D9DeviceState.VertexShader30, 0);   // the 3.0 flags only together
    EXPECT_EQ(D3D9DeviceState.PixelShader30, 0);
    EXPECT_EQ(GraphicsSystemState.SubtractiveBlendSupported, 0);
    EXPECT_EQ(D3D9DeviceState.StageTemporary, 0);
    EXPECT_EQ(D3D9DeviceStateCache.DiffuseMaterialSource, 255);
}

// The multisample check lowers an unsupported type and brings the quality below the device's level
// count, and with the fail flag it reports -1 instead of lowering.
TEST_F(D3D9DeviceSetUp, MultiSampleCheckSettlesTypeAndQuality) {
    ASSERT_EQ(StartBackEnd(), 0);
    D3DMULTISAMPLE_TYPE type = D3DMULTISAMPLE_NONE;
    // With no multisampling, a quality of 7 must come back as 0.
    DWORD quality = 7;
    EXPECT_EQ(D3D9Call_Direct3D9_CheckMultiSampleParam(D3DFMT_X8R8G8B8, &type, &quality, 0), 0);
    EXPECT_EQ(quality, 0u);
    // 4 samples with quality 100, above any level count; the call may lower the type. If a type
    // remains, the quality must be below the levels the device reports for it.
    type = D3DMULTISAMPLE_4_SAMPLES;
    quality = 100;
    EXPECT_EQ(D3D9Call_Direct3D9_CheckMultiSampleParam(D3DFMT_X8R8G8B8, &type, &quality, 0), 0);
    if (type != D3DMULTISAMPLE_NONE) {
        DWORD levels = 0;
        ASSERT_EQ(D3D9Call_Direct3D9_CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, type, &levels), D3D_OK);
        EXPECT_LT(quality, levels);
    }
    // A format that takes no multisampling: down to none, or -1 with the fail flag.
    type = D3DMULTISAMPLE_8_SAMPLES;
    // Block-compressed DXT1 takes no multisampling: with the fail flag the call returns -1 and
    // still sets the quality to 0; without it, 8 samples fall to none.
    quality = 3;
    EXPECT_EQ(D3D9Call_Direct3D9_CheckMultiSampleParam(D3DFMT_DXT1, &type, &quality, 1), -1);
    EXPECT_EQ(quality, 0u);
    type = D3DMULTISAMPLE_8_SAMPLES;
    EXPECT_EQ(D3D9Call_Direct3D9_CheckMultiSampleParam(D3DFMT_DXT1, &type, &quality, 0), 0);
    EXPECT_EQ(type, D3DMULTISAMPLE_NONE);
    EXPECT_EQ(quality, 0u);
}

// A multisampled windowed screen keeps a COPY swap chain without samples or locking; a 200 x 100
// screen measures the lock with a smaller square.
TEST_F(D3D9DeviceSetUp, AMultiSampledScreenIsNotLockedAndASmallOneMeasuresSmallSquares) {
    PrepareCore(64, 64);
    // Four samples are asked for; the check may settle on none, and then only the second half
    // runs.
    GraphicsSystemState.ScreenMultiSampleCount = 4;
    ASSERT_EQ(Graphics_D3D9_System_Initialize(), 0);
    const int samples = GraphicsSystemState.ScreenMultiSampleCount;
    if (samples != 0) {
        // Windowed, the samples are the sub back buffer's, made with the device; the swap chain keeps COPY.
        EXPECT_EQ(D3D9DeviceState.PresentParams.SwapEffect, D3DSWAPEFFECT_COPY);
        EXPECT_EQ(D3D9DeviceState.PresentParams.MultiSampleType, D3DMULTISAMPLE_NONE);
        D3DSURFACE_DESC sub = {};
        ASSERT_NE(D3D9PresentState.SubBackBuffer, nullptr);
        ASSERT_EQ(D3D9Call_Surface_GetDesc(D3D9PresentState.SubBackBuffer, &sub), D3D_OK);
        EXPECT_EQ((int)sub.MultiSampleType, samples);
        EXPECT_EQ(D3D9DeviceState.PresentParams.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER, 0u);
        EXPECT_EQ(D3D9DeviceState.BackBufferLock, 0);
        EXPECT_TRUE(LogHas(ReadLog(), Utf8(u8"フルシーンアンチエイリアスを使用する場合はバックバッファはロックできません\n")));
    }
    EndBackEnd();

    // A second start at 200 x 100, after the first was ended.
    PrepareCore(200, 100);
    ASSERT_EQ(Graphics_D3D9_System_Initialize(), 0);
    EXPECT_EQ(D3D9DeviceState.PresentParams.SwapEffect, D3DSWAPEFFECT_COPY);
    EXPECT_EQ(D3D9DeviceState.LockEdge, 64);   // 256 halved until it fits 200 x 100
    EXPECT_EQ(D3D9DeviceState.PresentParams.BackBufferWidth, 200u);
    EXPECT_EQ(D3D9DeviceState.PresentParams.BackBufferHeight, 100u);
}

// The library's own start on a machine without Direct3D 11 (this program's prefix disables d3d11.dll):
// the choice lands on Direct3D 9, which starts, tells the log, presents frames, and at the end leaves
// no Direct3D 9 object alive.
class D3D9LibraryStart : public WindowTest::LibraryTest {};

// The library's own start picks the back-end: here it must land on Direct3D 9, start the system
// once more, present frames, count draw calls and end with no object left.
TEST_F(D3D9LibraryStart, WithoutDirect3D11TheStartUpLandsOnDirect3D9AndDrawsThroughIt) {
    // The start count is read first, since earlier tests in the same program may already have
    // started the system.
    const int starts = D3D9SystemState.Starts;
    ASSERT_EQ(InitializeLibrary(), 0);
    EXPECT_EQ(GraphicsApi, GRAPHICS_API_D3D9);
    EXPECT_EQ(GraphicsSystemState.DeviceValid, 1);
    EXPECT_EQ(D3D9SystemState.Starts, starts + 1);
    EXPECT_EQ(D3D9Call_Device_Exists(), 1);
    EXPECT_EQ(GraphicsScreenState.MainScreenWidth, 860);
    EXPECT_EQ(GraphicsScreenState.MainScreenHeight, 560);
    EXPECT_EQ(D3D9DeviceState.PresentParams.BackBufferWidth, 860u);
    EXPECT_GT(GraphicsSystemState.MaxTextureSize, 0);
    std::string log = ReadLog();
    // The last failed d3d11.dll load is this start's, so the later searches begin there and skip
    // earlier starts' lines in the same log.
    const size_t d3d11 = log.rfind(Utf8(u8"d3d11.dll の読み込み.... 失敗\r\n"));
    ASSERT_NE(d3d11, std::string::npos);
    const size_t object = LogFindLines(log, Utf8(u8"IDirect3D9Ex オブジェクトを取得します.... 成功\n"), d3d11);
    ASSERT_NE(object, std::string::npos);
    EXPECT_NE(LogFindLines(log, Utf8(u8"Direct3D 11 が使えないので Direct3D 9 で描画します\n"), object), std::string::npos);
    for (int frame = 0; frame < 3; ++frame) {
        // Messages are polled before each present, as the library's main loop would.
        EXPECT_EQ(PollMessages(), 0);
        EXPECT_EQ(PresentScreen(), 0);
    }
    // Each device draw counts in the core's draw-call counter, which starts again with every present.
    EXPECT_EQ(GraphicsSystemState.DrawCallCount, 0);
    // A white 8 x 8 rectangle, flushed at once so its device draw is counted before the present.
    DrawRectangle(0, 0, 8, 8, 0xFFFFFF, 1, 1);
    Graphics_Dispatch_VertexBatch_Flush(0);
    EXPECT_EQ(GraphicsSystemState.DrawCallCount, 1);
    // The Present count is read before and after, so presents of the earlier frames do not matter.
    const uint32_t presents = DeviceCalls(D3D9CALL_Present);
    EXPECT_EQ(PresentScreen(), 0);
    EXPECT_GT(DeviceCalls(D3D9CALL_Present), presents);
    // The present started the draw-call count again.
    EXPECT_EQ(GraphicsSystemState.DrawCallCount, 0);

    // After the library ends, the device, the module and every counted object are gone.
    TerminateLibrary();
    EXPECT_EQ(D3D9Call_Device_Exists(), 0);
    EXPECT_EQ(D3D9CallState.Module, nullptr);
    EXPECT_EQ(D3D9Call_GetTotalObjectCount(), 0);
    log = ReadLog();
    // The search starts at this start's object line, so the zero total found is from this end.
    EXPECT_NE(LogFindLines(log, Utf8(u8"Direct3D9 のオブジェクト合計数 : 0\n"), object), std::string::npos);
}
