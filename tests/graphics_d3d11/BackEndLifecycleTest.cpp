// The Direct3D 11 back-end as the library starts it, on Wine's real device: three starts and ends with
// every live-object count back at 0, the swap chain presenting, graphs loaded from each lossless file
// format transferred and read back equal to their pictures, the edge column and row of a graph inside a
// larger texture, a mode change and a lost device with graphs alive, a start without Direct3D 11, clearing
// a rectangle, read-back errors told apart from white, the state defaults read back from the device, the
// API's name, the handler run before a re-creation, and the depth clear of reversed depth.
#include <gtest/gtest.h>
#include <d3dcompiler.h>

#include <functional>

#include "../graphics/GraphHandleSupport.h"
#include "../image/ImageLoadFixtures.h"
#include "foundation/VtASyncLoad.h"
#include "foundation/VtMemory.h"
#include "graphics/VtGraphicsDraw.h"
#include "graphics/VtGraphicsDrawSetting.h"
#include "graphics/VtGraphicsDrawTarget.h"
#include "graphics/VtGraphicsScreen.h"
#include "graphics/VtGraphicsShader.h"
#include "graphics_d3d11/VtGraphicsD3D11Call.h"
#include "graphics_d3d11/VtGraphicsD3D11ConstantBuffer.h"
#include "graphics_d3d11/VtGraphicsD3D11.h"
#include "graphics_d3d11/VtGraphicsD3D11Device.h"
#include "graphics_d3d11/VtGraphicsD3D11DrawTarget.h"
#include "graphics_d3d11/VtGraphicsD3D11NormalDraw.h"
#include "graphics_d3d11/VtGraphicsD3D11ShaderBlit.h"
#include "graphics_d3d11/VtGraphicsD3D11State.h"
#include "graphics_d3d11/VtGraphicsD3D11System.h"
#include "graphics_d3d11/VtGraphicsD3D11Texture.h"
#include "graphics_d3d11/VtGraphicsD3D11Window.h"

using namespace Vantrel;
using namespace WindowTest;
namespace Fixtures = ImageFixtures;

namespace {

// The picture of the tests: every pixel a different colour, alpha never 0 (0xAARRGGBB).
uint32_t Picture(int x, int y, bool alpha) {
    // Alpha runs from 0x80 to 0xFF and never reaches 0: for x 2, y 1 it is 0x80 + (7 & 0x7F) =
    // 0x87. Without alpha it is always 0xFF, which is what ReadGraph reports for formats that keep
    // no alpha.
    const uint32_t a = alpha ? 0x80u + (uint32_t)((x * 3 + y) & 0x7F) : 0xFFu;
    return a << 24 | GraphHandleSupport::PatternColor(x, y, 3);
}

// One lossless file format: Name labels the trace, File is the name under the temporary folder,
// Alpha says which Picture the read-back must equal, and Make builds the whole file's bytes for a
// width and height.
struct FileCase {
    const char* Name;
    const wchar_t* File;
    bool Alpha;
    std::function<Fixtures::Bytes(int, int)> Make;
};

// Writes each pixel's lowest `bytes` bytes, least significant first, so 0xAARRGGBB becomes B, G, R
// and then A when bytes is 4. bottomUp writes the last picture row first.
Fixtures::Bytes BgraRows(int width, int height, bool alpha, bool bottomUp, int bytes) {
    Fixtures::Bytes data;
    for (int row = 0; row < height; ++row) {
        const int y = bottomUp ? height - 1 - row : row;
        for (int x = 0; x < width; ++x) {
            const uint32_t c = Picture(x, y, alpha);
            // With bytes 3 the alpha byte is dropped; with bytes 4 and alpha false it is still
            // written, as 0xFF.
            for (int b = 0; b < bytes; ++b) data.push_back((uint8_t)(c >> (8 * b)));
        }
        while (bytes == 3 && data.size() % 4 != 0) data.push_back(0);
    }
    // Each 3-byte row is padded to a multiple of 4, and every earlier row already ended aligned,
    // so the test on the total size works per row: width 37 gives 111 bytes and one zero of
    // padding.
    return data;
}

// Each case builds its file from the same Picture, so any case must read back with no differences;
// the cases marked without alpha are compared against Picture(x, y, false).
const FileCase FileCases[] = {
    {"BMP 24-bit", L"d3d11_bmp24.bmp", false,
     [](int w, int h) { return Fixtures::Bmp(w, h, 24, 0, {}, BgraRows(w, h, false, true, 3)); }},
    {"BMP 32-bit", L"d3d11_bmp32.bmp", false,
     [](int w, int h) { return Fixtures::Bmp(w, h, 32, 0, {}, BgraRows(w, h, false, true, 4)); }},
    {"TGA 32-bit", L"d3d11_tga32.tga", true,
     [](int w, int h) { return Fixtures::Tga(2, w, h, 32, 0x28, {}, 0, 0, 0, BgraRows(w, h, true, false, 4), true); }},
    {"TGA 24-bit", L"d3d11_tga24.tga", false,
     [](int w, int h) {
         // Unpadded B, G, R triplets, top row first, as BgraRows writes them when bottomUp is
         // false.
         Fixtures::Bytes data;
         for (int y = 0; y < h; ++y)
             for (int x = 0; x < w; ++x) {
                 const uint32_t c = Picture(x, y, false);
                 data.insert(data.end(), {(uint8_t)c, (uint8_t)(c >> 8), (uint8_t)(c >> 16)});
             }
         return Fixtures::Tga(2, w, h, 24, 0x20, {}, 0, 0, 0, data, false);
     }},
    {"PNG RGBA", L"d3d11_rgba.png", true,
     [](int w, int h) {
         // Samples go in R, G, B, A order, one uint16_t per sample though each holds only 8 bits.
         Fixtures::PngSpec spec = {w, h, 8, 6, {}};
         for (int y = 0; y < h; ++y)
             for (int x = 0; x < w; ++x) {
                 const uint32_t c = Picture(x, y, true);
                 spec.samples.insert(spec.samples.end(), {(uint16_t)((c >> 16) & 255), (uint16_t)((c >> 8) & 255),
                                                          (uint16_t)(c & 255), (uint16_t)(c >> 24)});
             }
         return Fixtures::Png(spec);
     }},
    {"PNG RGB", L"d3d11_rgb.png", false,
     [](int w, int h) {
         // Three samples per pixel, R, G, B, and no alpha, so the graph reads back with alpha 255.
         Fixtures::PngSpec spec = {w, h, 8, 2, {}};
         for (int y = 0; y < h; ++y)
             for (int x = 0; x < w; ++x) {
                 const uint32_t c = Picture(x, y, false);
                 spec.samples.insert(spec.samples.end(),
                                     {(uint16_t)((c >> 16) & 255), (uint16_t)((c >> 8) & 255), (uint16_t)(c & 255)});
             }
         return Fixtures::Png(spec);
     }},
    {"DDS A8R8G8B8", L"d3d11_argb.dds", true,
     [](int w, int h) {
         // The masks pick R, G, B and A out of the 32-bit little-endian word that BgraRows writes
         // as B, G, R, A.
         const uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
         return Fixtures::Dds(w, h, 0x41, 0, 32, masks, 0, false, BgraRows(w, h, true, false, 4));
     }},
    {"DDS X8R8G8B8", L"d3d11_xrgb.dds", false,
     [](int w, int h) {
         // With the alpha mask 0 the fourth byte, written as 0xFF, is not taken as alpha.
         const uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
         return Fixtures::Dds(w, h, 0x40, 0, 32, masks, 0, false, BgraRows(w, h, false, false, 4));
     }},
};

// The graph's pixels as the device holds them, 0xAARRGGBB (alpha 255 for a texture without alpha).
std::vector<uint32_t> ReadGraph(int graph, int width, int height) {
    // Locks the graph as a draw target over the whole rectangle, unpacks each pixel through the
    // format the lock reports, and returns an empty vector when the lock fails.
    std::vector<uint32_t> pixels;
    const RECT rect = {0, 0, width, height};
    BaseImage image = {};
    if (Graphics_Screen_LockDrawTarget(&rect, &image, graph, 0, 0, 1, 0) < 0) return pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t value = 0;
            // Only bytesPerPixel bytes are copied into the zeroed value, so formats of up to 4
            // bytes per pixel land in its low bytes.
            memcpy(&value, (const uint8_t*)image.pixels + (size_t)y * image.pitch + (size_t)x * image.format.bytesPerPixel,
                   image.format.bytesPerPixel);
            int r = 0, g = 0, b = 0, a = 0;
            BaseImage_ColorFormat_UnpackColor(&image.format, value, &r, &g, &b, &a);
            // A format with no alpha bits would unpack a meaningless alpha; forcing 255 lets it be
            // compared with Picture(x, y, false).
            if (image.format.alphaWidth == 0) a = 255;
            pixels.push_back((uint32_t)a << 24 | (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b);
        }
    // The lock has to be given back before the graph or the screen is used again.
    Graphics_Screen_UnlockDrawTarget();
    return pixels;
}

// Returns -1 when the read failed and otherwise the count of pixels that differ from Picture, so 0
// means an exact match.
int PictureDifferences(int graph, int width, int height, bool alpha) {
    const std::vector<uint32_t> pixels = ReadGraph(graph, width, height);
    // A failed lock gives an empty vector, which is caught here and never compared as if it were
    // pixels.
    if ((int)pixels.size() != width * height) return -1;
    int differences = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (pixels[(size_t)y * width + x] != Picture(x, y, alpha)) ++differences;
    return differences;
}

// Writes the case's file to the temporary path and loads it, giving a graph handle, or a negative
// value on failure.
int LoadCase(const FileCase& c, int width, int height) {
    const std::wstring path = GraphHandleSupport::TempPath(c.File);
    GraphHandleSupport::WriteFile(path, c.Make(width, height));
    return LoadGraphFileExW(path.c_str(), 0, 0, 0);
}

// A pixel shader painting one colour (R 255, G 128, B 64) whatever it reads, compiled by the system's
// compiler; empty when there is none.
std::vector<uint8_t> ConstantColourPixelShader() {
    // The compiler is looked up at run time, so a machine without it makes the caller skip rather
    // than fail.
    HMODULE compiler = LoadLibraryW(L"d3dcompiler_47.dll");
    auto compile = compiler != nullptr ? (pD3DCompile)(void*)GetProcAddress(compiler, "D3DCompile") : nullptr;
    if (compile == nullptr) return {};
    static const char source[] =
        "float4 main(float4 position : SV_POSITION) : SV_TARGET { return float4(1.0, 128.0 / 255.0, 64.0 / 255.0, 1.0); }\n";
    ID3DBlob* code = nullptr;
    // The length leaves out the terminating NUL; the target is ps_4_0 with main as the entry
    // point, and any result other than S_OK gives an empty vector.
    if (compile(source, sizeof(source) - 1, "constant", nullptr, nullptr, "main", "ps_4_0", 0, 0, &code, nullptr) != S_OK)
        return {};
    const uint8_t* bytes = (const uint8_t*)code->GetBufferPointer();
    std::vector<uint8_t> out(bytes, bytes + code->GetBufferSize());
    // The blob is released once its bytes have been copied, so the caller owns only the vector.
    code->Release();
    return out;
}

// What a device buffer holds, copied out through a staging buffer.
std::vector<uint8_t> DeviceBufferBytes(ID3D11Buffer* buffer, UINT size) {
    // Returns an empty vector for a null buffer or when the staging buffer cannot be made or
    // mapped. Direct3D 11 copies a whole resource only between buffers of equal size, so `size`
    // must be the source buffer's byte width.
    std::vector<uint8_t> bytes;
    D3D11_BUFFER_DESC desc = {};
    desc.ByteWidth = size;
    desc.Usage = D3D11_USAGE_STAGING;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ID3D11Buffer* staging = nullptr;
    if (buffer == nullptr || D3D11Call_Device_CreateBuffer(&desc, nullptr, &staging) != S_OK) return bytes;
    D3D11Call_DeviceContext_CopyResource(staging, buffer);
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    // Only a successful map copies bytes; the staging buffer is released on both paths once it
    // exists.
    if (D3D11Call_DeviceContext_Map(staging, 0, D3D11_MAP_READ, 0, &mapped) == S_OK) {
        bytes.assign((const uint8_t*)mapped.pData, (const uint8_t*)mapped.pData + size);
        D3D11Call_DeviceContext_UnmapASync(staging, 0, 0);
    }
    D3D11Call_Buffer_Release(staging);
    return bytes;
}

// Set as the present hook, PresentLost reports a removed device for each present it sees, and the
// counter shows how many presents went through it.
int PresentLosses = 0;
HRESULT PresentLost(IDXGISwapChain*, UINT, UINT) {
    ++PresentLosses;
    return DXGI_ERROR_DEVICE_REMOVED;
}

// Has the signature of D3D11CreateDevice and fails every call, so a start that uses it never gets
// a device.
HRESULT WINAPI CreateNever(IDXGIAdapter*, D3D_DRIVER_TYPE, HMODULE, UINT, const D3D_FEATURE_LEVEL*, UINT, UINT,
                           ID3D11Device**, D3D_FEATURE_LEVEL*, ID3D11DeviceContext**) {
    return DXGI_ERROR_UNSUPPORTED;
}

// SetUp switches the device on for every test; TearDown ends the library and then requires every
// Direct3D 11 object counted by the call layer to be gone.
class D3D11LibraryTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        Graphics_D3D11_SetDeviceEnabled(1);
    }
    // Start passes only when the library started on Direct3D 11 with a valid device.
    void Start() {
        ASSERT_EQ(InitializeLibrary(), 0);
        ASSERT_EQ(GraphicsApi, GRAPHICS_API_D3D11);
        ASSERT_EQ(GraphicsSystemState.DeviceValid, 1);
    }
    void TearDown() override {
        // The hook is cleared before the library ends, so no present made during termination goes
        // through a test's hook.
        D3D11WindowState.PresentHook = nullptr;
        LibraryTest::TearDown();
        Graphics_D3D11_SetDeviceEnabled(D3D11DeviceEnabledByDefault);
        // Resetting the call table drops any entry point a test replaced, such as CreateNever.
        D3D11CallApi = {};
        // Checked after termination, so an object any test left alive shows up here.
        EXPECT_EQ(D3D11Call_GetTotalObjectCount(), 0);
        // Tests that ask for power-of-two textures rely on this reset to keep the setting from
        // leaking into the next test.
        GraphicsSystemState.TexturePowerOfTwoOnly = 0;
    }
};

}  // namespace

// Switched off, the start-up of the device only tells the log and falls back.
TEST(D3D11StartSwitch, StartUpUsesNoDeviceWhenTheSwitchIsOff) {
    // The switch starts at its default, and with it off the device start returns -1 without making
    // a device or loading the module.
    EXPECT_EQ(Graphics_D3D11_IsDeviceEnabled(), D3D11DeviceEnabledByDefault);
    Graphics_D3D11_SetDeviceEnabled(0);
    EXPECT_EQ(Graphics_D3D11_Device_Initialize(), -1);
    // The switch goes back to its default before the checks, so later tests start as usual.
    Graphics_D3D11_SetDeviceEnabled(D3D11DeviceEnabledByDefault);
    EXPECT_EQ(D3D11Call_Device_Exists(), 0);
    EXPECT_EQ(D3D11CallState.D3D11Module, nullptr);
}

TEST_F(D3D11LibraryTest, StartsAndEndsThreeTimesWithEveryCountBackAtZero) {
    const size_t earlier = ReadLog().size();   // the log file goes on from earlier runs
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Start();
        EXPECT_NE(D3D11WindowState.Targets[0].SwapChain, nullptr);
        EXPECT_EQ(D3D11WindowState.Targets[0].Window, Window_GetOutputWindow());
        EXPECT_GT(D3D11Call_GetTotalObjectCount(), 0);
        TerminateLibrary();
        EXPECT_EQ(D3D11Call_Device_Exists(), 0);
        // Each object type is checked on its own, and its index is printed on a failure.
        for (int type = 0; type < D3D11OBJ_TYPE_COUNT; ++type) EXPECT_EQ(D3D11CallState.ObjectCount[type], 0) << type;
        EXPECT_EQ(D3D11WindowState.UsedCount, 0);
    }
    const std::string log = ReadLog();
    // Each step of the start-up logs its own line, and the end logs a total of 0; the log lines
    // are matched as the library writes them.
    for (const char8_t* line : {u8"IDXGISwapChain2 を作成します.... 成功", u8"IDXGIOutput を取得します.... 成功",
                                u8"標準描画用の頂点バッファの作成.... 成功", u8"シェーダーコード関係の初期化.... 成功",
                                u8"画像の単純転送処理の初期化... 成功", u8"深度バッファを作成します.... 成功",
                                u8"Direct3D11 のオブジェクト合計数 : 0"})
        EXPECT_NE(log.find(Utf8(line)), std::string::npos) << Utf8(line);
    // The last swap-chain creation comes before the last device line in the log.
    EXPECT_LT(log.rfind(Utf8(u8"IDXGISwapChain2 を作成します")), log.rfind("Graphics Device:"));
    // Nothing outlived the device: the modules were freed each time.
    EXPECT_EQ(log.find(Utf8(u8"読み込んだままにします"), earlier <= log.size() ? earlier : 0), std::string::npos);
}

// PresentScreen presents once per call, with sync interval 1 while waiting for the vertical sync
// is on and 0 while it is off.
TEST_F(D3D11LibraryTest, FlipPresentsWithTheSyncIntervalOfTheWaitSetting) {
    Start();
    ASSERT_EQ(SetWaitVSyncEnable(1), 0);
    const uint32_t before = D3D11WindowState.Presents;
    ASSERT_EQ(PresentScreen(), 0);
    EXPECT_EQ(D3D11WindowState.Presents, before + 1);
    EXPECT_EQ(D3D11WindowState.LastSyncInterval, 1u);
    EXPECT_NE(D3D11WindowState.SubTexture, nullptr);   // windowed drawing goes to the sub back buffer
    EXPECT_EQ(D3D11StateCache.RenderTargetTexture[0], D3D11WindowState.SubTexture);
    ASSERT_EQ(SetWaitVSyncEnable(0), 0);
    ASSERT_EQ(PresentScreen(), 0);
    EXPECT_EQ(D3D11WindowState.LastSyncInterval, 0u);
    // Waiting is switched back on so the rest of this test presents as the library does by
    // default.
    SetWaitVSyncEnable(1);

    // Buffers of another size are resized back to the client area by the next flip; a zero size never resizes.
    const D3D11TargetWindow& main = D3D11WindowState.Targets[0];
    const UINT clientWidth = (UINT)(Window.ClientRect.right - Window.ClientRect.left);
    const UINT clientHeight = (UINT)(Window.ClientRect.bottom - Window.ClientRect.top);
    // A zero width is refused with -1 and the buffers keep their size.
    EXPECT_EQ(Graphics_D3D11_TargetWindow_ResizeBuffer(0, 0, 100), -1);
    // The new size shows in the description at once; the next PresentScreen puts it back to the
    // client area.
    ASSERT_EQ(Graphics_D3D11_TargetWindow_ResizeBuffer(0, 800, 500), 0);
    EXPECT_EQ(main.BackBufferDesc.Width, 800u);
    EXPECT_EQ(main.BackBufferDesc.Height, 500u);
    ASSERT_EQ(PresentScreen(), 0);
    EXPECT_EQ(main.BackBufferDesc.Width, clientWidth);
    EXPECT_EQ(main.BackBufferDesc.Height, clientHeight);
    // Attaching a window already attached returns its index, 0, and adds no target.
    EXPECT_EQ(Graphics_D3D11_TargetWindow_Attach(main.Window, 1), 0);   // attached already: its index
    EXPECT_EQ(D3D11WindowState.UsedCount, 1);
}

// 37 x 21 gives a 24-bit BMP row of 111 bytes plus one of padding, so both padded and unpadded
// rows are read.
TEST_F(D3D11LibraryTest, GraphFromEachLosslessFormatReadsBackEqualToItsPicture) {
    Start();
    for (const FileCase& c : FileCases) {
        SCOPED_TRACE(c.Name);
        const int graph = LoadCase(c, 37, 21);
        ASSERT_GE(graph, 0);
        const GraphHandleRecord* record = Graphics_Image_GetGraphRecord(graph, 0);
        ASSERT_NE(record, nullptr);
        // Each graph must sit in a hardware texture that exists, or the read-back would test no
        // device texture.
        ASSERT_TRUE(record->Orig->format.hardware);
        EXPECT_NE(Graphics_D3D11_OrigTexture_Of(&record->Orig->parts[0])->Texture, nullptr);
        EXPECT_EQ(PictureDifferences(graph, 37, 21, c.Alpha), 0);
        DeleteGraph(graph);
    }
    // Loaded on the loader threads, whose device calls the main thread makes.
    EnableAsyncLoad(1);
    // With asynchronous loading on, each call returns a handle before its load is done; the pixels
    // are checked only after loading is switched off.
    std::vector<int> graphs;
    for (const FileCase& c : FileCases) graphs.push_back(LoadCase(c, 23, 17));
    EnableAsyncLoad(0);
    for (size_t i = 0; i < graphs.size(); ++i) {
        ASSERT_GE(graphs[i], 0);
        // 23 x 17 gives 69-byte 24-bit rows padded to 72, another width that is not a multiple of
        // 4.
        EXPECT_EQ(PictureDifferences(graphs[i], 23, 17, FileCases[i].Alpha), 0) << FileCases[i].Name << " loaded apart";
    }
}

TEST_F(D3D11LibraryTest, ImageEndingInsideTheTextureRepeatsItsLastColumnAndRow) {
    Start();
    // With power-of-two textures only, 100 x 60 needs a 128 x 64 texture, leaving 28 columns and 4
    // rows beyond the image.
    GraphicsSystemState.TexturePowerOfTwoOnly = 1;
    const int graph = LoadCase(FileCases[0], 100, 60);
    ASSERT_GE(graph, 0);
    GraphOrigRecord* orig = Graphics_Image_GetGraphRecord(graph, 0)->Orig;
    ASSERT_EQ(orig->partCount, 1);
    ASSERT_EQ(orig->parts[0].textureWidth, 128);
    ASSERT_EQ(orig->parts[0].textureHeight, 64);
    BaseImage image = {};
    // The texture is read back directly, so the texels beyond the image are seen as well.
    ASSERT_EQ(Graphics_D3D11_Texture_CreateReadBack(Graphics_D3D11_OrigTexture_Of(&orig->parts[0])->Texture, nullptr, 0, 0,
                                                    &image),
              0);
    ASSERT_EQ(image.width, 128);
    // Reads 4 bytes per texel at the read-back's pitch; the 24-bit BMP sits in a 4-byte format.
    auto at = [&](int x, int y) {
        uint32_t v;
        memcpy(&v, (const uint8_t*)image.pixels + (size_t)y * image.pitch + (size_t)x * 4, 4);
        return v;
    };
    // Column 100, the first one beyond the image, must equal column 99 on every image row, and row
    // 60 must equal row 59 across the image.
    for (int y = 0; y < 60; ++y) ASSERT_EQ(at(100, y), at(99, y)) << y;
    for (int x = 0; x < 100; ++x) ASSERT_EQ(at(x, 60), at(x, 59)) << x;
    EXPECT_EQ(at(100, 60), at(99, 59));
    // Neighbouring pixels of the picture differ, so the repeated edge cannot come from a uniform
    // fill.
    EXPECT_NE(at(98, 59), at(99, 59));
    // The read-back is ended here, before PictureDifferences locks the graph again.
    Graphics_D3D11_DrawScreen_Unlock();
    EXPECT_EQ(PictureDifferences(graph, 100, 60, false), 0);
}

TEST_F(D3D11LibraryTest, ModeChangeAndLostDeviceLeaveEveryGraphWithItsPixels) {
    Start();
    std::vector<int> graphs;
    for (const FileCase& c : FileCases) graphs.push_back(LoadCase(c, 19, 13));
    for (int graph : graphs) ASSERT_GE(graph, 0);

    // The mode change asks for a screen 800 wide, which ScreenWidth then shows; the device must
    // still be valid afterwards.
    ASSERT_EQ(Graphics_Dispatch_Device_RestoreOrChange(1, 800, 600, 32, 60), 0);
    ASSERT_EQ(GraphicsSystemState.DeviceValid, 1);
    EXPECT_EQ(GraphicsScreenState.ScreenWidth, 800);
    for (size_t i = 0; i < graphs.size(); ++i)
        EXPECT_EQ(PictureDifferences(graphs[i], 19, 13, FileCases[i].Alpha), 0) << FileCases[i].Name << " after the mode change";

    PresentLosses = 0;
    // The hooked present reports a removed device; PresentScreen must still return 0 and restore
    // the device once.
    D3D11WindowState.PresentHook = PresentLost;
    const int restores = D3D11SystemState.Restores;
    EXPECT_EQ(PresentScreen(), 0);
    D3D11WindowState.PresentHook = nullptr;
    // Exactly one present went through the hook, and the restore count grew by exactly one.
    EXPECT_EQ(PresentLosses, 1);
    EXPECT_EQ(D3D11SystemState.Restores, restores + 1);
    ASSERT_EQ(GraphicsSystemState.DeviceValid, 1);
    // Every graph loaded before the loss must read back its full picture from the restored device.
    for (size_t i = 0; i < graphs.size(); ++i)
        EXPECT_EQ(PictureDifferences(graphs[i], 19, 13, FileCases[i].Alpha), 0) << FileCases[i].Name << " after the loss";
    // Once the hook is gone, presenting works again and counts one present.
    const uint32_t presents = D3D11WindowState.Presents;
    EXPECT_EQ(PresentScreen(), 0);
    EXPECT_EQ(D3D11WindowState.Presents, presents + 1);
}

// The shader comes from the system compiler; without one the test is skipped.
TEST_F(D3D11LibraryTest, BufferAndShaderHandlesAreMadeAgainAfterAModeChangeAndADeviceReCreation) {
    Start();
    const std::vector<uint8_t> code = ConstantColourPixelShader();
    if (code.empty()) GTEST_SKIP() << "no shader compiler";
    const int shader = Graphics_Shader_CreatePixelShaderFromMemory(code.data(), (int)code.size());
    ASSERT_GT(shader, 0);

    // A vertex buffer and an index buffer handle, each with its system copy and its device buffer.
    struct BufferCase {
        int Type, Index, ElementSize, Count;
    };
    // The vertex buffer holds 28 x 50 = 1400 bytes and the index buffer 2 x 90 = 180.
    const BufferCase cases[] = {{HandleType_VertexBuffer, 0, 28, 50}, {HandleType_IndexBuffer, 1, 2, 90}};
    std::vector<BufferHandleRecord*> buffers;
    for (const BufferCase& c : cases) {
        const int handle = Handle_New(c.Type, 0, -1);
        ASSERT_GE(handle, 0);
        BufferHandleRecord* record = reinterpret_cast<BufferHandleRecord*>(Handle_GetRecord(handle));
        record->ElementSize = c.ElementSize;
        record->ElementCount = c.Count;
        record->SystemCopy = Memory_AllocateZeroed((uint32_t)(c.ElementSize * c.Count), __FILE__, __LINE__);
        ASSERT_NE(record->SystemCopy, nullptr);
        // Byte i holds (i * 7 + Index) mod 256, so the two buffers differ and a copy out of place
        // shows up: vertex byte 40 is 280 mod 256 = 24.
        for (int i = 0; i < c.ElementSize * c.Count; ++i) ((uint8_t*)record->SystemCopy)[i] = (uint8_t)(i * 7 + c.Index);
        ASSERT_EQ(Graphics_D3D11_Buffer_Create(record, c.Index), 0);
        buffers.push_back(record);
    }
    const int source = LoadCase(FileCases[0], 8, 8);
    const int target = CreateDrawableGraph(8, 8, 0);
    ASSERT_GE(source, 0);
    ASSERT_GE(target, 0);

    // Each buffer's device contents must equal its system copy, and the shader handle must still
    // hold a pixel shader that paints.
    auto expectWorking = [&](const char* when) {
        SCOPED_TRACE(when);
        for (BufferHandleRecord* record : buffers) {
            const UINT size = (UINT)(record->ElementSize * record->ElementCount);
            const uint8_t* copy = (const uint8_t*)record->SystemCopy;
            EXPECT_EQ(DeviceBufferBytes((ID3D11Buffer*)record->PlatformArea[0], size), std::vector<uint8_t>(copy, copy + size));
        }
        // A blit through the shader handle's shader paints the whole target in its colour.
        ShaderHandleRecord* record = Graphics_Shader_GetHandleData(shader, 0);
        ASSERT_NE(record, nullptr);
        ASSERT_NE(record->PlatformArea[0], nullptr);
        ASSERT_EQ(SelectDrawScreen(target), 0);
        // The target is cleared first, so the colour read afterwards can only come from the blit.
        ASSERT_EQ(ClearDrawTarget(nullptr), 0);
        ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_BACK), 0);
        GraphOrigRecord* from = Graphics_Image_GetGraphRecord(source, 0)->Orig;
        GraphOrigRecord* to = Graphics_Image_GetGraphRecord(target, 0)->Orig;
        const D3D11OrigTexture* fromObject = Graphics_D3D11_OrigTexture_Of(&from->parts[0]);
        const RECT rect = {0, 0, 8, 8};
        // The shader paints one colour whatever the source holds, so every pixel of the 8 x 8
        // target must be 0xFF8040 in its low 24 bits.
        ASSERT_EQ(Graphics_D3D11_ShaderBlit(fromObject->Texture, fromObject->TextureView, &rect,
                                            Graphics_D3D11_OrigTexture_Of(&to->parts[0])->Texture,
                                            Graphics_D3D11_OrigTexture_RenderTargetView(to, 0, 0, 0), &rect, 0, 0,
                                            (ID3D11PixelShader*)record->PlatformArea[0], nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, 0),
                  0);
        const std::vector<uint32_t> pixels = ReadGraph(target, 8, 8);
        ASSERT_EQ(pixels.size(), 64u);
        for (uint32_t pixel : pixels) ASSERT_EQ(pixel & 0xFFFFFF, 0xFF8040u);
    };
    expectWorking("at the start");
    // Data written later is in the system copy, and so in the buffer made again.
    const uint8_t later[28] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28};
    // The 28 bytes become element 3 of the vertex buffer's system copy.
    ASSERT_EQ(Graphics_Buffer_SetVertexData(3, later, 1, buffers[0]->Header.Handle), 0);
    ASSERT_EQ(Graphics_Dispatch_Device_RestoreOrChange(1, 800, 600, 32, 60), 0);
    ASSERT_EQ(GraphicsSystemState.DeviceValid, 1);
    expectWorking("after the mode change");
    // Element 3's last byte, at 3 * 28 + 27 = 111, must be 28 in the buffer made for the new mode.
    const std::vector<uint8_t> remade = DeviceBufferBytes((ID3D11Buffer*)buffers[0]->PlatformArea[0], 28 * 50);
    ASSERT_EQ(remade.size(), 28u * 50u);
    EXPECT_EQ(remade[3 * 28 + 27], 28);
    // These arguments make the device again rather than change the mode; buffers and shader must
    // work once more.
    ASSERT_EQ(Graphics_Dispatch_Device_RestoreOrChange(0, -1, -1, -1, -1), 0);
    expectWorking("after the device was made again");
}

// A machine whose Direct3D 11 cannot make a device: the start logs the failure, gives every Direct3D 11
// object and the library back, and the library draws on through Direct3D 9.
TEST_F(D3D11LibraryTest, WithoutADirect3D11DeviceTheLibraryDrawsThroughDirect3D9) {
    // The start cannot make a Direct3D 11 device, so the library has to fall back to Direct3D 9.
    D3D11CallApi.D3D11CreateDevice = CreateNever;
    D3D11CallApi.Faked[0] = 1;
    ASSERT_EQ(InitializeLibrary(), 0);
    EXPECT_EQ(GraphicsApi, GRAPHICS_API_D3D9);
    EXPECT_EQ(GraphicsSystemState.DeviceValid, 1);
    EXPECT_EQ(D3D11Call_GetTotalObjectCount(), 0);
    // The failed start must leave no Direct3D 11 object and no module loaded.
    EXPECT_EQ(D3D11CallState.D3D11Module, nullptr);
    GraphicsScreenState.BackgroundColor[0] = 10;
    EXPECT_EQ(SelectDrawScreen(DRAW_SCREEN_BACK), 0);
    EXPECT_EQ(ClearDrawTarget(nullptr), 0);
    int status = -1;
    // A clear with a red background of 10 reads back 10 in the red byte and status 0, so drawing
    // works through Direct3D 9.
    EXPECT_EQ(ReadDrawScreenPixelWithStatus(5, 5, &status) & 0xFF0000, 10 << 16);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(PresentScreen(), 0);
    const int graph = LoadCase(FileCases[0], 8, 8);
    EXPECT_GE(graph, 0);
    const std::string log = ReadLog();
    // The failure to get a device is logged, and the fallback line must come after it.
    const size_t failed = log.rfind(Utf8(u8"ID3D11Device オブジェクトを取得します.... 失敗"));
    ASSERT_NE(failed, std::string::npos);
    EXPECT_NE(log.find(Utf8(u8"Direct3D 11 が使えないので Direct3D 9 で描画します"), failed), std::string::npos);
    // The background is put back so later tests clear to their usual colour.
    GraphicsScreenState.BackgroundColor[0] = 0;
}

TEST_F(D3D11LibraryTest, ClearOfARectangleClearsOnlyThatRectangle) {
    Start();
    ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_BACK), 0);
    // The background is saved and put back at the end, so later tests keep their clear colour.
    const int32_t saved[4] = {GraphicsScreenState.BackgroundColor[0], GraphicsScreenState.BackgroundColor[1],
                              GraphicsScreenState.BackgroundColor[2], GraphicsScreenState.BackgroundColor[3]};
    auto setBackground = [](int r, int g, int b) {
        GraphicsScreenState.BackgroundColor[0] = r, GraphicsScreenState.BackgroundColor[1] = g;
        GraphicsScreenState.BackgroundColor[2] = b, GraphicsScreenState.BackgroundColor[3] = 255;
    };
    const int drawable = CreateDrawableGraph(32, 32, 0);
    ASSERT_GE(drawable, 0);
    for (int target : {(int)DRAW_SCREEN_BACK, drawable}) {
        SCOPED_TRACE(target);
        ASSERT_EQ(SelectDrawScreen(target), 0);
        setBackground(200, 0, 0);
        ASSERT_EQ(ClearDrawTarget(nullptr), 0);
        setBackground(0, 0, 200);
        // The rectangle covers x 10 to 19 and y 12 to 16, 10 x 5 = 50 pixels; the other 850 of the
        // 30 x 30 checked must keep the first clear.
        const RECT rect = {10, 12, 20, 17};
        ASSERT_EQ(ClearDrawTarget(&rect), 0);
        int inside = 0, outside = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 30; ++x) {
                const uint32_t pixel = (uint32_t)ReadDrawScreenPixel(x, y);
                const bool in = x >= 10 && x < 20 && y >= 12 && y < 17;
                // 0xFF0000C8 is opaque blue 200, and 0xFFC80000 is opaque red 200.
                if (in && pixel == 0xFF0000C8u) ++inside;
                if (!in && pixel == 0xFFC80000u) ++outside;
            }
        EXPECT_EQ(inside, 50);
        EXPECT_EQ(outside, 900 - 50);
    }
    SelectDrawScreen(DRAW_SCREEN_BACK);
    for (int i = 0; i < 4; ++i) GraphicsScreenState.BackgroundColor[i] = saved[i];
}

// Clearing puts the depth buffer at the far end: 1.0, or 0.0 with reversed depth. A 2D box at depth 0.2
// with the depth test on then passes or fails as the far value says.
TEST_F(D3D11LibraryTest, ClearingPutsTheDepthBufferAtTheFarEndOfTheDepthInUse) {
    Start();
    ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_BACK), 0);
    struct Case {
        int Reverse, Function;
        bool Drawn;
    };
    // With normal depth the clear gives 1.0 and 0.2 <= 1.0 passes; reversed it gives 0.0 and 0.2
    // <= 0.0 fails; GREATER_EQUAL turns both results around.
    const Case cases[] = {{0, D3D11_COMPARISON_LESS_EQUAL, true},
                          {1, D3D11_COMPARISON_LESS_EQUAL, false},
                          {1, D3D11_COMPARISON_GREATER_EQUAL, true},
                          {0, D3D11_COMPARISON_GREATER_EQUAL, false}};
    for (const Case& c : cases) {
        // The trace shows Reverse * 10 + Function: reversed with LESS_EQUAL, whose value is 4,
        // reads 14.
        SCOPED_TRACE(c.Reverse * 10 + c.Function);
        ASSERT_EQ(SetUseReverseDepth(c.Reverse), 0);
        DrawSettings.DepthNormal[0] = 1, DrawSettings.DepthNormal[1] = 0, DrawSettings.DepthNormal[2] = c.Function;
        // The depth setting is changed directly in DrawSettings, so StateChanged is set for the
        // next draw to take it up.
        DrawSettings.StateChanged = 1;
        ASSERT_EQ(ClearDrawTarget(nullptr), 0);
        const uint32_t cleared = (uint32_t)ReadDrawScreenPixel(5, 5);
        // The cleared colour must not be white, or a drawn white box could not be told from a
        // rejected one.
        ASSERT_NE(cleared, 0xFFFFFFFFu);
        ASSERT_EQ(DrawFilledRectangle(2, 2, 10, 10, 0xFFFFFF), 0);
        EXPECT_EQ((uint32_t)ReadDrawScreenPixel(5, 5), c.Drawn ? 0xFFFFFFFFu : cleared);
    }
    SetUseReverseDepth(0);
    // The depth settings go back to normal depth with LESS_EQUAL, so later draws see the depth
    // defaults again.
    DrawSettings.DepthNormal[0] = 0, DrawSettings.DepthNormal[2] = D3D11_COMPARISON_LESS_EQUAL;
    DrawSettings.StateChanged = 1;
}

TEST_F(D3D11LibraryTest, ReadBackErrorsAreToldApartFromWhitePixelsAndPlainTargetsAreCopied) {
    Start();
    // A white clear makes the pixel read back as 0xFFFFFFFF, which as an int is the same -1 that a
    // failed read returns.
    for (int i = 0; i < 3; ++i) GraphicsScreenState.BackgroundColor[i] = 255;
    ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_BACK), 0);
    ASSERT_EQ(ClearDrawTarget(nullptr), 0);
    const uint32_t resolves = D3D11CallState.ContextCalls[D3D11CALL_ResolveSubresource];
    const uint32_t copies = D3D11CallRegionCounts.CopySubresourceRegion;
    int status = -1;
    // Only the status tells the two apart: 0 here for a white pixel.
    EXPECT_EQ(ReadDrawScreenPixelWithStatus(3, 4, &status), -1);   // white
    EXPECT_EQ(status, 0);
    // The back buffer is read by copying a region, with no resolve.
    EXPECT_EQ(D3D11CallState.ContextCalls[D3D11CALL_ResolveSubresource], resolves);
    EXPECT_GT(D3D11CallRegionCounts.CopySubresourceRegion, copies);

    // A target whose texture is gone cannot be read: the colour is -1 as well, the status says why.
    const int drawable = CreateDrawableGraph(16, 16, 0);
    ASSERT_GE(drawable, 0);
    ASSERT_EQ(SelectDrawScreen(drawable), 0);
    ASSERT_EQ(ClearDrawTarget(nullptr), 0);
    EXPECT_EQ(ReadDrawScreenPixelWithStatus(1, 1, &status), (int)0xFFFFFFFF);
    EXPECT_EQ(status, 0);
    // With the drawable's texture released the lock fails: the colour is -1, the status is -1, and
    // the failure is logged.
    Graphics_D3D11_Texture_Release(Graphics_Image_GetGraphRecord(drawable, 0)->Orig);
    EXPECT_EQ(ReadDrawScreenPixelWithStatus(1, 1, &status), -1);
    EXPECT_EQ(status, -1);
    EXPECT_NE(ReadLog().find(Utf8(u8"描画対象バッファのロックに失敗しました")), std::string::npos);
    SelectDrawScreen(DRAW_SCREEN_BACK);
    // The background goes back to black for later tests.
    for (int i = 0; i < 3; ++i) GraphicsScreenState.BackgroundColor[i] = 0;
}

TEST_F(D3D11LibraryTest, APartialTransferIntoABlockCompressedTextureIsRefusedAsAFailure) {
    Start();
    // The test needs the device's format table to hold BC1 at that slot, or there is no
    // block-compressed texture to write into.
    if (D3D11DeviceState.TextureFormat[12] != DXGI_FORMAT_BC1_UNORM) GTEST_SKIP() << "no BC1 textures on this device";
    // A 16 x 16 DXT1 file: 16 blocks of two colours.
    Fixtures::Bytes blocks;
    // Each 8-byte block holds two 16-bit colours and 32 bits of indices that differ per block; 16
    // x 16 pixels make 4 x 4 = 16 blocks.
    for (int i = 0; i < 16; ++i) {
        Fixtures::Put16(blocks, 0xF800), Fixtures::Put16(blocks, 0x001F), Fixtures::Put32(blocks, 0x55AA55AAu + i);
    }
    const Fixtures::Bytes file = Fixtures::Dds(16, 16, 0x4, Fixtures::FourCC("DXT1"), 0, nullptr, 0, false, blocks);
    BaseImageLoadSettings settings;
    BaseImage_InitLoadSettings(&settings, 0);
    BaseImage image = {}, alpha = {};
    // The image is decoded from the same file bytes, so it can be transferred into the graph made
    // from them.
    ASSERT_GE(BaseImage_LoadWithAlphaFile(&settings, nullptr, file.data(), (int)file.size(), 1, nullptr, 0, 2, &image, &alpha, 0, 1),
              0);
    ASSERT_EQ(image.format.formatCode, 1);
    const int graph = CreateGraphFromMemoryImage(file.data(), (int)file.size(), nullptr, 0, 0);
    ASSERT_GE(graph, 0);
    GraphOrigRecord* orig = Graphics_Image_GetGraphRecord(graph, 0)->Orig;
    // The graph made from the file must really sit in a BC1 texture, or the refusal below would
    // test nothing.
    ASSERT_EQ(D3D11DeviceState.TextureFormat[orig->colorFormatIndex], DXGI_FORMAT_BC1_UNORM);

    const RECT whole = {0, 0, 16, 16}, part = {4, 4, 8, 8};
    // Transferring the whole image succeeds, while a 4 x 4 part placed at (4, 4) is refused with
    // -1 and a log line.
    EXPECT_EQ(Graphics_D3D11_BltBmpOrBaseImageToGraph3(&whole, 0, 0, graph, &image, nullptr, 0, 0, 1, 0), 0);
    EXPECT_EQ(Graphics_D3D11_BltBmpOrBaseImageToGraph3(&part, 4, 4, graph, &image, nullptr, 0, 0, 1, 0), -1);
    EXPECT_NE(ReadLog().find(Utf8(u8"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません")),
              std::string::npos);
    // The alpha image is released only when the load filled it.
    BaseImage_Release(&image);
    if (alpha.pixels != nullptr) BaseImage_Release(&alpha);
}

TEST_F(D3D11LibraryTest, ReleasingATextureBoundForDrawingLeavesNoBindingBehind) {
    Start();
    const int graph = LoadCase(FileCases[0], 16, 16);
    ASSERT_GE(graph, 0);
    GraphOrigRecord* orig = Graphics_Image_GetGraphRecord(graph, 0)->Orig;
    D3D11OrigTexture* object = Graphics_D3D11_OrigTexture_Of(&orig->parts[0]);
    ID3D11ShaderResourceView* view = object->TextureView;
    ASSERT_NE(view, nullptr);
    // The view is bound both as the draw texture and in pixel shader slot 3, so the release has to
    // clear two bindings.
    ASSERT_EQ(Graphics_D3D11_StateCache_SetDrawTexture(object->Texture, view), 0);
    ASSERT_EQ(Graphics_D3D11_StateCache_SetPSShaderResources(3, 1, &view), 0);
    // Releasing the texture must drop every binding the state cache holds for it and set the
    // object's texture and view to null.
    ASSERT_EQ(Graphics_D3D11_Texture_Release(orig), 0);
    EXPECT_EQ(D3D11StateCache.PSResources[3], nullptr);
    EXPECT_EQ(D3D11NormalDrawState.DrawTexture, nullptr);
    EXPECT_EQ(D3D11NormalDrawState.DrawTextureView, nullptr);
    EXPECT_EQ(object->Texture, nullptr);
    EXPECT_EQ(object->TextureView, nullptr);
    // Made again, the graph holds its picture after the restore from its file.
    ASSERT_EQ(Graphics_D3D11_OrigTexture_Create(orig, 0), 0);
    Graphics_Image_RestoreAllAfterLoss();
    EXPECT_EQ(PictureDifferences(graph, 16, 16, false), 0);
}

// The defaults, run once per device, put back what the lit shaders and the first draw read: the
// material, the global ambient, the colour sources, the window's back buffer as render target 0, no draw
// texture, and clamp for every address mode the core left at 0. Read back from the device's buffer.
TEST_F(D3D11LibraryTest, DefaultsSendTheMaterialTheAmbientAndTheBackBufferAgain) {
    Start();
    const float one[4] = {1, 1, 1, 1};
    // Every value set here differs from the defaults, so the defaults can be seen to send each
    // value again.
    ASSERT_EQ(Graphics_D3D11_StateCache_SetMaterial(one, one, one, one, 5.0f), 0);
    ASSERT_EQ(Graphics_D3D11_StateCache_SetGlobalAmbient(one), 0);
    const int32_t none[3] = {0, 0, 0};
    ASSERT_EQ(Graphics_D3D11_StateCache_SetMaterialColorSource(none), 0);
    ASSERT_NE(D3D11WindowState.SubTexture, nullptr);
    ASSERT_EQ(D3D11StateCache.RenderTargetTexture[0], D3D11WindowState.SubTexture);
    ASSERT_EQ(Graphics_D3D11_StateCache_SetDrawTexture(D3D11WindowState.SubTexture, D3D11WindowState.SubSRV), 0);
    // Address mode 0 must become 3, which in Direct3D 11 is clamp.
    DrawSettings.AddressModeV[5] = 0;

    ASSERT_EQ(Graphics_D3D11_StateCache_SetDefaults(), 0);
    const D3D11TargetWindow& window = D3D11WindowState.Targets[0];
    EXPECT_EQ(D3D11StateCache.RenderTargetTexture[0], window.BackBuffer);
    EXPECT_EQ(D3D11StateCache.RenderTargetView[0], window.BackBufferRTV);
    EXPECT_EQ(D3D11NormalDrawState.DrawTexture, nullptr);
    EXPECT_EQ(DrawSettings.AddressModeV[5], 3);
    // The lighting constant buffer is 864 bytes; the material takes 13 floats, 52 bytes, from byte
    // 672, ending at byte 724, where the three colour-source ints begin.
    const std::vector<uint8_t> bytes = DeviceBufferBytes(D3D11ConstantBufferState.Standard[D3D11CB_LIGHTING]->Buffer, 864);
    ASSERT_EQ(bytes.size(), 864u);
    float material[13];
    memcpy(material, bytes.data() + 672, sizeof(material));
    // The defaults put back 0.8, 0.8, 0.8, 1 first and 20 last, and none of the 1.0 values or the
    // 5 set above.
    const float expected[13] = {0.8f, 0.8f, 0.8f, 1.0f, 0.8f, 0.8f, 0.8f, 0.0f, 0, 0, 0, 0, 20.0f};
    for (int i = 0; i < 13; ++i) EXPECT_FLOAT_EQ(material[i], expected[i]) << i;
    int32_t sources[3];
    memcpy(sources, bytes.data() + 724, sizeof(sources));
    EXPECT_EQ(sources[0], DrawSettings.MaterialColorSource[0]);
    EXPECT_EQ(sources[1], DrawSettings.MaterialColorSource[1]);
    EXPECT_EQ(sources[2], DrawSettings.MaterialColorSource[2]);
    EXPECT_EQ(sources[0], 1);   // the core's default: the diffuse colour comes from the vertices
}

// The started back-end names its API; a re-creation first runs the handler the program set, while the
// old device still stands, and a removed handler is not run again.
TEST_F(D3D11LibraryTest, TheApiIsNamedAndAReCreationRunsTheHandlerFirst) {
    Start();
    // The name of the Direct3D 11 back-end reads "DirectX 11".
    EXPECT_EQ(std::wstring(GetGraphicsApiName()), L"DirectX 11");
    struct Seen {
        int Calls;
        int DeviceValid;
    } seen = {0, -1};
    // The lambda captures nothing, so it passes as a plain function; it counts its calls and
    // records DeviceValid at the moment it runs.
    ASSERT_EQ(SetDeviceReCreateHandler(
                  [](void* param) {
                      Seen* s = (Seen*)param;
                      ++s->Calls;
                      s->DeviceValid = GraphicsSystemState.DeviceValid;
                  },
                  &seen),
              0);
    ASSERT_EQ(Graphics_Dispatch_Device_RestoreOrChange(0, -1, -1, -1, -1), 0);
    EXPECT_EQ(seen.Calls, 1);
    // The handler saw DeviceValid 1, so it ran while the old device was still in place.
    EXPECT_EQ(seen.DeviceValid, 1);
    ASSERT_EQ(GraphicsSystemState.DeviceValid, 1);
    // Once the handler is removed, a mode change must not run it again, so the count stays at 1.
    ASSERT_EQ(SetDeviceReCreateHandler(nullptr, nullptr), 0);
    ASSERT_EQ(Graphics_Dispatch_Device_RestoreOrChange(1, 800, 600, 32, 60), 0);
    EXPECT_EQ(seen.Calls, 1);
}

namespace {

// A swap chain that refuses every full-screen switch (the rest is never called here).
class RefusingSwapChain : public IDXGISwapChain {
public:
    // Counts the switches asked for; each is refused with DXGI_ERROR_NOT_CURRENTLY_AVAILABLE.
    int Switches = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override { *out = nullptr; return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetParent(REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Present(UINT, UINT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBuffer(UINT, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetFullscreenState(WINBOOL, IDXGIOutput*) override {
        ++Switches;
        return DXGI_ERROR_NOT_CURRENTLY_AVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE GetFullscreenState(WINBOOL*, IDXGIOutput**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_SWAP_CHAIN_DESC*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT, UINT, UINT, DXGI_FORMAT, UINT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ResizeTarget(const DXGI_MODE_DESC*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetContainingOutput(IDXGIOutput**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFrameStatistics(DXGI_FRAME_STATISTICS*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetLastPresentCount(UINT*) override { return E_NOTIMPL; }
};

// While the flag is nonzero each HeldJob keeps waiting, so queued jobs hold their table places
// until the test clears it.
volatile LONG HeldJobsWait = 0;
int HeldJob(ASyncLoadEntry*) {
    while (HeldJobsWait) Sleep(1);
    return 0;
}

}  // namespace

// A full-screen switch the swap chain refuses is reported and leaves the state as it was.
TEST_F(D3D11LibraryTest, AFullScreenSwitchTheSwapChainRefusesLeavesTheStateAsItWas) {
    Start();
    D3D11TargetWindow& target = D3D11WindowState.Targets[0];
    // The real swap chain is kept and put back before the checks, so TearDown ends the library
    // with its own swap chain.
    IDXGISwapChain* const real = target.SwapChain;
    ASSERT_NE(real, nullptr);
    ASSERT_EQ(D3D11WindowState.FullScreenState, 0);
    RefusingSwapChain refusing;
    target.SwapChain = &refusing;
    // The refused switch must return -1, be tried exactly once and leave FullScreenState at 0.
    const int result = Graphics_D3D11_TargetWindow_SetFullscreenState(1);
    target.SwapChain = real;
    EXPECT_EQ(result, -1);
    EXPECT_EQ(refusing.Switches, 1);
    EXPECT_EQ(D3D11WindowState.FullScreenState, 0);
}

// A shader whose asynchronous creation cannot be queued (the job table is full) fails, and the byte code
// handed over to be freed is freed.
TEST_F(D3D11LibraryTest, AShaderWhoseJobCannotBeQueuedFreesTheCodeItWasGiven) {
    Start();
    HeldJobsWait = 1;
    int queued = 0;
    // Entries are queued until the table refuses one; the refused entry was never queued, so the
    // test frees it itself.
    for (;;) {
        ASyncLoadEntry* entry = ASyncLoad_Entry_Allocate(4);
        ASSERT_NE(entry, nullptr);
        entry->Procedure = HeldJob;
        if (ASyncLoad_Entry_Enqueue(entry) < 0) {
            ASyncLoad_Entry_Free(entry);
            break;
        }
        ++queued;
    }
    EXPECT_EQ(queued, ASyncLoad_JobTableSize);
    // The block count is taken before the code is allocated, so it comes back only if that block
    // is freed.
    const int32_t blocks = Memory_GetBlockCount();
    void* code = Memory_Allocate(16, __FILE__, __LINE__);
    memset(code, 0x55, 16);
    // With the table full the shader cannot be queued; it must return -1 and free the 16 bytes it
    // was given.
    const int shader = Graphics_Shader_CreateFromBinary_GParam(SHADER_KIND_PIXEL, code, 16, 1, 1, 0);
    const int32_t after = Memory_GetBlockCount();
    // Releasing the held jobs lets them finish; the wait lasts at most 4000 x 5 ms = 20 seconds
    // before the pending count is checked.
    HeldJobsWait = 0;
    for (int i = 0; i < 4000 && ASyncLoad_GetPendingCount() > 0; ++i) Sleep(5);
    EXPECT_EQ(shader, -1);
    EXPECT_EQ(after, blocks);
    EXPECT_EQ(ASyncLoad_GetPendingCount(), 0);
}
