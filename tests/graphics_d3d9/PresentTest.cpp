// The flip on Wine's device: the window shows what was drawn into the sub back buffer, a maximised window
// shows it scaled and centred with its borders painted on the presents after a change, the destination
// geometry, a minimised window that presents nothing, an inactive window with its own picture, the layered
// window's present from the back screen, the visible area, the present-target window, a user's screen image
// in each screen colour format (also on a device that cannot stretch from textures), and the picture of a
// multisampled screen, pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>

#include "D3D9TestSupport.h"
#include "ScriptedMethods.h"
#include "../system/WindowReadBack.h"
#include "foundation/VtWinAPI.h"
#include "graphics/VtGraphicsDrawTarget.h"
#include "graphics_d3d9/VtGraphicsD3D9Present.h"
#include "graphics_d3d9/VtGraphicsD3D9SysMemPool.h"
#include "graphics_d3d9/VtGraphicsD3D9Texture.h"
#include "image/VtBaseImage.h"

using namespace Vantrel;
using namespace D3D9Test;

namespace {

constexpr uint32_t Red = 0xFF0000, Green = 0x00FF00, Blue = 0x0000FF, White = 0xFFFFFF, Yellow = 0xFFFF00;

// Gives the test window a client area of width x height and shows it without activating it.
void ShowClient(int width, int height) {
    const HWND window = TestWindow();
    RECT frame = {0, 0, width, height};
    AdjustWindowRectEx(&frame, (DWORD)GetWindowLongW(window, GWL_STYLE), FALSE, 0);
    SetWindowPos(window, HWND_TOP, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOACTIVATE | SWP_SHOWWINDOW);
    RECT client = {};
    GetClientRect(window, &client);
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    Window.ClientRect = {origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

// Four quadrants of the 64 x 64 screen and one yellow pixel at (10, 20), drawn into render target 0.
void DrawQuadrants() {
    ASSERT_EQ(D3D9Call_Device_Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    ASSERT_TRUE(AddBox(0, 0, 32, 32, 0xFF000000 | Red));
    ASSERT_TRUE(AddBox(32, 0, 64, 32, 0xFF000000 | Green));
    ASSERT_TRUE(AddBox(0, 32, 32, 64, 0xFF000000 | Blue));
    ASSERT_TRUE(AddBox(32, 32, 64, 64, 0xFF000000 | White));
    ASSERT_TRUE(AddBox(10, 20, 11, 21, 0xFF000000 | Yellow));
}

uint32_t QuadrantColour(int x, int y) {
    if (x == 10 && y == 20) return Yellow;
    return y < 32 ? (x < 32 ? Red : Green) : (x < 32 ? Blue : White);
}

// Every pixel of `shown` (width x height, rows packed) against `expected`(x, y); the first few differences
// are reported. The number of differing pixels.
template <typename Expected>
int CountWrongPixels(const std::vector<uint32_t>& shown, int width, int height, Expected expected) {
    if (shown.size() != (size_t)width * height) {
        ADD_FAILURE() << shown.size() << " pixels";
        return width * height;
    }
    int wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (shown[y * width + x] != expected(x, y) && wrong++ < 5)
                ADD_FAILURE() << "(" << x << ", " << y << ") shows " << std::hex << shown[y * width + x] << ", not "
                              << expected(x, y);
    return wrong;
}

// The same over the window's width x height client area as it shows.
template <typename Expected>
int CountWrongPixels(HWND window, int width, int height, Expected expected) {
    return CountWrongPixels(WindowTest::ReadWindowPixels(window, width, height), width, height, expected);
}

class D3D9Present : public BackEndTest {
protected:
    // The present's counters start at zero whatever presented before (the library's own start presents too).
    void SetUp() override {
        D3D9PresentState = {};
        BackEndTest::SetUp();
    }

    void TearDown() override {
        Window.PresentTargetWindow = nullptr;
        Window.PresentTargetScaleX = Window.PresentTargetScaleY = 0;
        Window.LayeredWindow[0] = Window.LayeredWindow[1] = 0;
        Window.InactivePicture = nullptr;
        Window.InactivePictureDrawing = 0;
        Window.ActiveFlag = 1;
        GraphicsScreenState.UserScreenImage = nullptr;
        GraphicsScreenState.UserScreenImageFormat = 0;
        GraphicsScreenState.VisibleAreaEnable = 0;
        GraphicsScreenState.VisibleArea = {};
        GraphicsScreenState.LowResolutionEmulation = GraphicsScreenState.EmulationFilter = 0;
        Graphics_D3D9_SysMemPool_ReleaseAll();
        Window.Maximised = 0;
        Window.NoFitToMaximised[0] = Window.NoFitToMaximised[1] = 0;
        Window.ToolBarPresent = Window.ToolBarHeight = 0;
        Window.MinimisedFlag = 0;
        Window.ClientRect = {};
        GraphicsScreenState.BackgroundColorSet = 0;
        for (int32_t& c : GraphicsScreenState.BackgroundColor) c = 0;
        ShowWindow(TestWindow(), SW_HIDE);
        BackEndTest::TearDown();
        EXPECT_EQ(D3D9PresentState.SubBackBuffer, nullptr);
        D3D9PresentState = {};
    }
};

}  // namespace

TEST_F(D3D9Present, TheWindowShowsTheScreenDrawnIntoTheSubBackBuffer) {
    ShowClient(96, 80);
    ASSERT_EQ(Graphics_D3D9_SubBackBuffer_Create(), 0);
    ASSERT_NE(D3D9PresentState.SubBackBuffer, nullptr);
    EXPECT_EQ(D3D9DeviceStateCache.RenderTarget[0], D3D9PresentState.SubBackBuffer);
    EXPECT_EQ(Graphics_D3D9_SubBackBuffer_Create(), 0);   // once only
    DrawQuadrants();
    ASSERT_EQ(Graphics_D3D9_Screen_Flip(), 0);
    EXPECT_EQ(D3D9PresentState.Presents, 1u);
    // Not maximised: nothing is painted around the picture.
    EXPECT_EQ(D3D9PresentState.BorderPaints, 0u);

    EXPECT_EQ(CountWrongPixels(TestWindow(), 64, 64, QuadrantColour), 0);
}

TEST_F(D3D9Present, AMaximisedWindowShowsTheScreenScaledAndPaintsItsBordersAfterAChange) {
    ShowClient(200, 140);
    Window.Maximised = 1;
    GraphicsScreenState.BackgroundColor[0] = 255;
    GraphicsScreenState.BackgroundColor[2] = 255;
    GraphicsScreenState.BackgroundColorSet = 1;
    ASSERT_EQ(Graphics_D3D9_SubBackBuffer_Create(), 0);
    DrawQuadrants();
    // The fit rate is (140 - 1) / 64: a 139 x 139 picture, centred, its bottom snapped onto the client's.
    const RECT expected = {30, 0, 169, 140};
    const RECT destination = Graphics_D3D9_Screen_GetDestinationRect();
    EXPECT_TRUE(EqualRect(&destination, &expected))
        << destination.left << "," << destination.top << "," << destination.right << "," << destination.bottom;
    ASSERT_EQ(Graphics_D3D9_Screen_Flip(), 0);

    const std::vector<uint32_t> shown = WindowTest::ReadWindowPixels(TestWindow(), 200, 140);
    const auto at = [&](int x, int y) { return shown[y * 200 + x]; };
    for (int y : {0, 70, 139}) {
        for (int x : {0, 15, 29, 169, 185, 199}) EXPECT_EQ(at(x, y), 0xFF00FFu) << x << "," << y;
    }
    // Quadrant centres, scaled by about 2.17.
    EXPECT_EQ(at(30 + 35, 35), Red);
    EXPECT_EQ(at(30 + 104, 35), Green);
    EXPECT_EQ(at(30 + 35, 104), Blue);
    EXPECT_EQ(at(30 + 104, 104), White);
    // The yellow pixel covers about two by two pixels from (51.7, 43.4): the scaling may filter it.
    EXPECT_GE((at(30 + 23, 44) >> 8) & 0xFF, 0x40u);
    EXPECT_EQ((at(30 + 23, 44) >> 16) & 0xFF, 0xFFu);

    // Three presents paint the borders after the change, later ones do not until the next change.
    EXPECT_EQ(D3D9PresentState.BorderPaints, 1u);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Graphics_D3D9_Screen_Flip(), 0);
    EXPECT_EQ(D3D9PresentState.BorderPaints, 3u);
    D3D9PresentState.BorderChanged = 1;
    ASSERT_EQ(Graphics_D3D9_Screen_Flip(), 0);
    EXPECT_EQ(D3D9PresentState.BorderPaints, 4u);
}

TEST_F(D3D9Present, TheDestinationFollowsScaleFitAndClientEdges) {
    struct Case {
        int Maximised;
        double Scale;
        RECT Client;   // desktop coordinates
        RECT Expected;
        int NoFitA = 0, NoFitB = 0, ToolBarHeight = 0;   // tool bar height 0: no tool bar
    };
    const Case cases[] = {
        {0, 1.0, {0, 0, 300, 300}, {0, 0, 64, 64}},
        {0, 2.0, {0, 0, 300, 300}, {0, 0, 128, 128}},
        {0, 1.5, {10, 10, 50, 50}, {0, 0, 96, 96}},
        // Fitted and centred; an edge within a pixel of the client's goes onto it.
        {1, 1.0, {0, 0, 65, 65}, {0, 0, 65, 65}},
        {1, 1.0, {100, 50, 229, 179}, {0, 0, 129, 129}},
        {1, 1.0, {0, 0, 200, 140}, {30, 0, 169, 140}},
        {1, 1.0, {0, 0, 129, 400}, {0, 136, 129, 264}},
        // Either fitting switch off: a maximised window shows the picture unscaled at its corner.
        {1, 1.0, {0, 0, 200, 140}, {0, 0, 64, 64}, 1, 0},
        {1, 1.0, {0, 0, 200, 140}, {0, 0, 64, 64}, 0, 1},
        // A tool bar: at the bottom of the client area while fitted (and in a normal window), else
        // just below the bar.
        {1, 1.0, {0, 0, 200, 140}, {30, 1, 169, 140}, 0, 0, 10},
        {1, 1.0, {0, 0, 200, 140}, {0, 10, 64, 74}, 1, 0, 10},
        {0, 1.0, {0, 0, 100, 80}, {0, 16, 64, 80}, 0, 0, 10},
    };
    for (const Case& c : cases) {
        Window.Maximised = c.Maximised;
        Window.NoFitToMaximised[0] = c.NoFitA;
        Window.NoFitToMaximised[1] = c.NoFitB;
        Window.ToolBarPresent = c.ToolBarHeight > 0;
        Window.ToolBarHeight = c.ToolBarHeight;
        Window.ClientRect = c.Client;
        Window.ScaleRateX = Window.ScaleRateY = c.Scale;
        const RECT got = Graphics_D3D9_Screen_GetDestinationRect();
        EXPECT_TRUE(EqualRect(&got, &c.Expected))
            << c.Client.right - c.Client.left << "x" << c.Client.bottom - c.Client.top << " gives " << got.left << ","
            << got.top << "," << got.right << "," << got.bottom;
    }
    Window.ScaleRateX = Window.ScaleRateY = 1.0;
}

TEST_F(D3D9Present, AMinimisedWindowPresentsNothingAndTheFlipStillSucceeds) {
    ShowClient(96, 80);
    Window.MinimisedFlag = 1;
    EXPECT_EQ(Graphics_D3D9_Screen_Flip(), 0);
    EXPECT_EQ(D3D9PresentState.Presents, 0u);
    // The flip made the sub back buffer all the same: drawing goes there from now on.
    EXPECT_EQ(D3D9DeviceStateCache.RenderTarget[0], D3D9PresentState.SubBackBuffer);
    Window.MinimisedFlag = 0;
    EXPECT_EQ(Graphics_D3D9_Screen_Flip(), 0);
    EXPECT_EQ(D3D9PresentState.Presents, 1u);
    // Released with the system; the back buffer is render target 0 again.
    EXPECT_EQ(Graphics_D3D9_SubBackBuffer_Release(), 0);
    EXPECT_EQ(D3D9PresentState.SubBackBuffer, nullptr);
    EXPECT_EQ(D3D9DeviceStateCache.RenderTarget[0], D3D9DeviceState.BackBuffer);
}

TEST_F(D3D9Present, AnInactiveWindowWithItsOwnPictureIsNotPresented) {
    ShowClient(96, 80);
    static const int picture = 1;
    Window.ActiveFlag = 0;
    Window.InactivePicture = &picture;
    EXPECT_EQ(Graphics_D3D9_Screen_Flip(), 0);
    EXPECT_EQ(D3D9PresentState.Presents, 0u);
    Window.InactivePictureDrawing = 1;   // the picture is being drawn: that present goes through
    EXPECT_EQ(Graphics_D3D9_Screen_Flip(), 0);
    EXPECT_EQ(D3D9PresentState.Presents, 1u);
    Window.InactivePictureDrawing = 0;
    Window.InactivePicture = nullptr;   // inactive without a picture of its own: presented
    EXPECT_EQ(Graphics_D3D9_Screen_Flip(), 0);
    EXPECT_EQ(D3D9PresentState.Presents, 2u);
}

namespace {

// What the layered window was given: its size and its pixels.
int LayeredUpdates = 0;
SIZE LayeredUpdateSize = {};
std::vector<uint32_t> LayeredUpdatePixels;
BOOL WINAPI RecordLayeredUpdate(HWND, HDC, POINT*, SIZE* size, HDC source, POINT*, COLORREF, BLENDFUNCTION*, DWORD) {
    ++LayeredUpdates;
    LayeredUpdateSize = size != nullptr ? *size : SIZE{};
    return WindowTest::ReadSelectedDibSection(source, &LayeredUpdatePixels) ? TRUE : FALSE;
}

}  // namespace

TEST_F(D3D9Present, ALayeredWindowIsShownFromTheBackScreenInsteadOfAPresent) {
    ShowClient(96, 80);
    ASSERT_EQ(Graphics_D3D9_SubBackBuffer_Create(), 0);
    DrawQuadrants();
    WinAPI_EnsureLoaded();
    auto* const original = WinAPITable.UpdateLayeredWindow;
    WinAPITable.UpdateLayeredWindow = RecordLayeredUpdate;
    const DrawTargetSlot slot = GraphicsScreenState.DrawTargets[0];
    GraphicsScreenState.DrawTargetWidth = GraphicsScreenState.DrawTargetHeight = 16;   // a small graph's
    LayeredUpdates = 0;
    int results[2] = {};
    for (int which = 0; which < 2; ++which) {
        Window.LayeredWindow[0] = which == 0;
        Window.LayeredWindow[1] = which == 1;
        results[which] = Graphics_D3D9_Screen_Flip();
    }
    WinAPITable.UpdateLayeredWindow = original;
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(D3D9PresentState.Presents, 0u);
    EXPECT_EQ(DeviceCalls(D3D9CALL_Present), 0u);
    ASSERT_EQ(LayeredUpdates, 2);
    EXPECT_EQ(LayeredUpdateSize.cx, 64);
    EXPECT_EQ(LayeredUpdateSize.cy, 64);
    std::vector<uint32_t> colours;
    for (uint32_t pixel : LayeredUpdatePixels) colours.push_back(pixel & 0xFFFFFF);
    EXPECT_EQ(CountWrongPixels(colours, 64, 64, QuadrantColour), 0);
    // The draw target, its size and the lock are as they were.
    EXPECT_EQ(GraphicsScreenState.DrawTargets[0].Handle, slot.Handle);
    EXPECT_EQ(GraphicsScreenState.DrawTargetWidth, 16);
    EXPECT_EQ(GraphicsScreenState.DrawTargetHeight, 16);
    EXPECT_EQ(GraphicsSystemState.DrawTargetLocked, 0);
}

TEST_F(D3D9Present, TheVisibleAreaIsShownStretchedOverThePictureAndAnAreaOffTheScreenFails) {
    ShowClient(64, 64);
    ASSERT_EQ(Graphics_D3D9_SubBackBuffer_Create(), 0);
    struct Case {
        RECT Area;
        int Result;
        RECT Shown;   // the part of the screen the window shows (nearest pixel)
    };
    const Case cases[] = {
        {{16, 16, 48, 48}, 0, {16, 16, 48, 48}},
        {{8, 24, 40, 32}, 0, {8, 24, 40, 32}},
        {{48, 40, 16, 8}, -1, {}},                     // corners the other way round: empty
        {{32, 32, 100, 100}, 0, {32, 32, 64, 64}},     // clipped to the screen
        {{100, 100, 200, 200}, -1, {}},                // nothing of it on the screen
        {{10, 10, 10, 50}, -1, {}},                    // empty
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Area.left << "," << c.Area.top << "," << c.Area.right << "," << c.Area.bottom);
        DrawQuadrants();
        GraphicsScreenState.VisibleAreaEnable = 1;
        GraphicsScreenState.VisibleArea = c.Area;
        const uint32_t presents = D3D9PresentState.Presents;
        ASSERT_EQ(Graphics_D3D9_Screen_Flip(), c.Result);
        if (c.Result < 0) {
            EXPECT_EQ(D3D9PresentState.Presents, presents);
            continue;
        }
        const RECT& s = c.Shown;
        EXPECT_EQ(CountWrongPixels(TestWindow(), 64, 64,
                                   [&](int x, int y) {
                                       return QuadrantColour(s.left + x * (s.right - s.left) / 64,
                                                             s.top + y * (s.bottom - s.top) / 64);
                                   }),
                  0);
    }
}

TEST_F(D3D9Present, APresentTargetWindowGetsThePictureAtItsOwnScale) {
    ShowClient(96, 80);
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VtD3D9PresentTarget";
    RegisterClassW(&windowClass);
    const HWND target = CreateWindowExW(0, L"VtD3D9PresentTarget", L"target", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 200, 0, 240, 240,
                                        nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(target, nullptr);
    MSG message;
    for (int i = 0; i < 20; ++i, Sleep(10))
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Window.PresentTargetWindow = target;
    Window.PresentTargetScaleX = 2.0;
    Window.PresentTargetScaleY = 1.5;
    const RECT expected = {0, 0, 128, 96};
    const RECT destination = Graphics_D3D9_Screen_GetDestinationRect();
    EXPECT_TRUE(EqualRect(&destination, &expected))
        << destination.left << "," << destination.top << "," << destination.right << "," << destination.bottom;
    ASSERT_EQ(Graphics_D3D9_SubBackBuffer_Create(), 0);
    DrawQuadrants();
    ASSERT_EQ(Graphics_D3D9_Screen_Flip(), 0);
    // Wine makes the window's drawable on the first present and shows the presents after the messages that
    // brings were handled.
    for (int i = 0; i < 20; ++i, Sleep(10))
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    ASSERT_EQ(Graphics_D3D9_Screen_Flip(), 0);
    EXPECT_EQ(D3D9PresentState.BorderPaints, 0u);
    const std::vector<uint32_t> shown = WindowTest::ReadWindowPixels(target, 128, 96);
    const auto at = [&](int x, int y) { return shown[y * 128 + x]; };
    EXPECT_EQ(at(32, 24), Red);
    EXPECT_EQ(at(96, 24), Green);
    EXPECT_EQ(at(32, 72), Blue);
    EXPECT_EQ(at(96, 72), White);
    EXPECT_EQ(at(1, 1), Red);
    EXPECT_EQ(at(126, 94), White);
    DestroyWindow(target);
}

namespace {

// The quadrant picture as a user's screen image of screen colour format `code`: rows packed.
std::vector<uint8_t> QuadrantImage(int code) {
    const ColorFormatDesc* desc = Graphics_Screen_GetScreenColorFormat(code);
    std::vector<uint8_t> pixels((size_t)64 * 64 * desc->bytesPerPixel);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint32_t c = QuadrantColour(x, y);
            const uint32_t value =
                BaseImage_ColorFormat_PackColor(desc, (int)(c >> 16 & 0xFF), (int)(c >> 8 & 0xFF), (int)(c & 0xFF), 255);
            memcpy(&pixels[((size_t)y * 64 + x) * desc->bytesPerPixel], &value, desc->bytesPerPixel);
        }
    return pixels;
}

}  // namespace

TEST_F(D3D9Present, AUserScreenImageOfEveryScreenColourFormatIsShown) {
    ShowClient(64, 64);
    for (int code = 0; code < 5; ++code) {
        SCOPED_TRACE(code);
        const std::vector<uint8_t> image = QuadrantImage(code);
        GraphicsScreenState.UserScreenImage = image.data();
        GraphicsScreenState.UserScreenImageFormat = code;
        // The screen's multisampling is switched off for the image.
        GraphicsSystemState.ScreenMultiSampleCount = 2;
        GraphicsSystemState.ScreenMultiSampleQuality = 1;
        // Something drawn meanwhile does not show: the image is the screen.
        ASSERT_TRUE(AddBox(0, 0, 64, 64, 0xFF808080));
        ASSERT_EQ(Graphics_D3D9_Screen_Flip(), 0);
        EXPECT_EQ(GraphicsSystemState.ScreenMultiSampleCount, 0);
        EXPECT_EQ(GraphicsSystemState.ScreenMultiSampleQuality, 0);
        ASSERT_NE(D3D9PresentState.SubBackBuffer, nullptr);
        EXPECT_EQ(D3D9PresentState.UserImage, 1);
        // A plain texture in a format of the image's depth; drawing stays on the back buffer.
        D3DSURFACE_DESC desc = {};
        ASSERT_EQ(D3D9Call_Surface_GetDesc(D3D9PresentState.SubBackBuffer, &desc), D3D_OK);
        EXPECT_EQ(desc.Usage & D3DUSAGE_RENDERTARGET, 0u);
        EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
        EXPECT_EQ(Graphics_D3D9_GetColorDataOfFormat(desc.Format)->bitDepth, code < 3 ? 16 : 32);
        EXPECT_EQ(D3D9DeviceStateCache.RenderTarget[0], D3D9DeviceState.BackBuffer);
        EXPECT_EQ(CountWrongPixels(TestWindow(), 64, 64, QuadrantColour), 0);
        // Uploaded through a pooled system-memory surface of the sub back buffer's key, given back.
        int pooled = 0;
        for (const D3D9SysMemSurfaceEntry& entry : D3D9SysMemSurfacePool.Entries)
            if (entry.Used && entry.Width == D3D9PresentState.SubWidth && entry.Height == D3D9PresentState.SubHeight &&
                entry.Format == desc.Format) {
                ++pooled;
                EXPECT_EQ(entry.UseFlag, 0);
            }
        EXPECT_EQ(pooled, 1);
        GraphicsScreenState.UserScreenImage = nullptr;
        Graphics_D3D9_SubBackBuffer_Release();
    }
    // Without the image the next flip makes a sub back buffer drawing goes to again.
    GraphicsScreenState.UserScreenImage = QuadrantImage(4).data();
    ASSERT_EQ(Graphics_D3D9_Screen_Flip(), 0);
    GraphicsScreenState.UserScreenImage = nullptr;
    ASSERT_EQ(Graphics_D3D9_Screen_Flip(), 0);
    EXPECT_EQ(D3D9PresentState.UserImage, 0);
    EXPECT_EQ(D3D9DeviceStateCache.RenderTarget[0], D3D9PresentState.SubBackBuffer);
    DrawQuadrants();
    ASSERT_EQ(Graphics_D3D9_Screen_Flip(), 0);
    EXPECT_EQ(CountWrongPixels(TestWindow(), 64, 64, QuadrantColour), 0);
}

// A multisampled windowed screen is drawn into a multisampled sub back buffer and presented as any other
// (a COPY swap chain, with rectangles): the picture lands where the rectangles put it with the background
// around, and keeps every pixel, one-pixel lines included (a squeeze into a screen-sized back buffer before
// a stretch over the window would lose columns).
TEST_F(D3D9Present, AMultisampledScreenShowsEveryPixelWhereTheRectanglesPutIt) {
    constexpr uint32_t Magenta = 0xFF00FF, Black = 0;
    struct Probe {
        int X, Y;
        uint32_t Colour;
    };
    struct Case {
        const char* Name;
        int ScreenWidth, ScreenHeight, ClientWidth, ClientHeight, Maximised, LowResolution;
        Probe Probes[9];
        RECT Picture;   // where the picture's 64 (or 320) columns land in the client area
        int Columns;
    };
    // The picture: the quadrants with a yellow stripe over x 8 to 16 of the top half.
    const Case cases[] = {
        // Fitted into 200 x 140: the 64 x 64 picture at (30, 0)-(169, 140), about 2.17 times, magenta around.
        {"maximised, fitted", 64, 64, 200, 140, 1, 0,
         {{5, 70, Magenta}, {190, 70, Magenta}, {20, 130, Magenta}, {80, 55, Red}, {134, 35, Green},
          {65, 104, Blue}, {134, 104, White}, {56, 20, Yellow}, {40, 20, Red}},
         {30, 0, 169, 140}, 64},
        // A 320 x 240 screen doubled to 640 x 480 at the top-left of a 700 x 500 client area, black beyond its
        // 64 x 64 quadrants.
        {"low resolution", 320, 240, 700, 500, 0, 1,
         {{48, 32, Red}, {96, 32, Green}, {32, 96, Blue}, {96, 96, White}, {24, 16, Yellow}, {600, 400, Black},
          {60, 120, Blue}, {200, 300, Black}, {639, 479, Black}},
         {0, 0, 640, 480}, 320},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EndBackEnd();
        ASSERT_EQ(StartBackEnd(c.ScreenWidth, c.ScreenHeight, 4), 0);
        if (GraphicsSystemState.ScreenMultiSampleCount == 0) GTEST_SKIP() << "no multisampled screen";
        // The samples are the sub back buffer's, made with the device; the swap chain keeps its rectangles.
        EXPECT_EQ(D3D9DeviceState.PresentParams.SwapEffect, D3DSWAPEFFECT_COPY);
        EXPECT_EQ(D3D9DeviceState.PresentParams.MultiSampleType, D3DMULTISAMPLE_NONE);
        ASSERT_NE(D3D9PresentState.SubBackBuffer, nullptr);
        D3DSURFACE_DESC sub = {};
        ASSERT_EQ(D3D9Call_Surface_GetDesc(D3D9PresentState.SubBackBuffer, &sub), D3D_OK);
        EXPECT_NE(sub.MultiSampleType, D3DMULTISAMPLE_NONE);
        EXPECT_EQ(D3D9DeviceStateCache.RenderTarget[0], D3D9PresentState.SubBackBuffer);
        UntexturedStages();
        ShowClient(c.ClientWidth, c.ClientHeight);
        Window.Maximised = c.Maximised;
        GraphicsScreenState.LowResolutionEmulation = GraphicsScreenState.EmulationFilter = c.LowResolution;
        GraphicsScreenState.BackgroundColor[0] = GraphicsScreenState.BackgroundColor[2] = 255;
        GraphicsScreenState.BackgroundColorSet = 1;
        DrawQuadrants();
        ASSERT_TRUE(AddBox(8, 0, 16, 32, 0xFF000000 | Yellow));
        ASSERT_EQ(Graphics_D3D9_Screen_Flip(), 0);
        std::vector<uint32_t> shown = WindowTest::ReadWindowPixels(TestWindow(), c.ClientWidth, c.ClientHeight);
        for (const Probe& p : c.Probes)
            EXPECT_EQ(shown[(size_t)p.Y * c.ClientWidth + p.X], p.Colour) << p.X << "," << p.Y;

        // One-pixel white lines on every fourth column: each shows in the columns its pixel spans.
        ASSERT_EQ(D3D9Call_Device_Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
        for (int x = 1; x < c.Columns; x += 4) ASSERT_TRUE(AddBox(x, 0, x + 1, 64, 0xFFFFFFFF));
        ASSERT_EQ(Graphics_D3D9_Screen_Flip(), 0);
        shown = WindowTest::ReadWindowPixels(TestWindow(), c.ClientWidth, c.ClientHeight);
        const int row = (c.Picture.top + 20) * c.ClientWidth, width = c.Picture.right - c.Picture.left;
        int lost = 0;
        for (int x = 1; x < c.Columns; x += 4) {
            const int from = c.Picture.left + x * width / c.Columns, to = c.Picture.left + (x + 1) * width / c.Columns;
            int brightest = 0;
            for (int at = from; at <= to && at < c.ClientWidth; ++at) brightest = std::max(brightest, (int)(shown[row + at] >> 8 & 0xFF));
            if (brightest < 0x80 && lost++ < 3) ADD_FAILURE() << "the line at column " << x << " is lost";
        }
        EXPECT_EQ(lost, 0);
        Window.Maximised = 0;
        GraphicsScreenState.LowResolutionEmulation = GraphicsScreenState.EmulationFilter = 0;
        Graphics_D3D9_SubBackBuffer_Release();
    }
}

namespace {

// A device that cannot use a plain texture as the source of a StretchRect (no
// D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES): the call refuses such a source, as such a device does.
typedef HRESULT(STDMETHODCALLTYPE* StretchRectMethod)(IDirect3DDevice9*, IDirect3DSurface9*, const RECT*, IDirect3DSurface9*,
                                                      const RECT*, D3DTEXTUREFILTERTYPE);
StretchRectMethod OriginalStretchRect = nullptr;
int RefusedTextureSources = 0;
HRESULT STDMETHODCALLTYPE StretchRectNotFromTextures(IDirect3DDevice9* self, IDirect3DSurface9* source, const RECT* from,
                                                     IDirect3DSurface9* destination, const RECT* to, D3DTEXTUREFILTERTYPE filter) {
    IDirect3DTexture9* container = nullptr;
    if (source != nullptr && source->GetContainer(__uuidof(IDirect3DTexture9), (void**)&container) == D3D_OK &&
        container != nullptr) {
        container->Release();
        D3DSURFACE_DESC desc = {};
        source->GetDesc(&desc);
        if (!(desc.Usage & D3DUSAGE_RENDERTARGET)) {
            ++RefusedTextureSources;
            return D3DERR_INVALIDCALL;
        }
    }
    return OriginalStretchRect(self, source, from, destination, to, filter);
}

}  // namespace

// On a device that cannot stretch from plain textures a user's screen image goes another road and is shown.
TEST_F(D3D9Present, AUserScreenImageIsShownOnADeviceThatCannotStretchFromTextures) {
    ShowClient(64, 64);
    struct Caps {
        D3DCAPS9 Real = D3D9DeviceState.Caps;
        ~Caps() { Graphics_D3D9_Device_ReadCaps(&Real); }
    } kept;
    D3DCAPS9 caps = kept.Real;
    caps.DevCaps2 &= ~(DWORD)D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES;
    Graphics_D3D9_Device_ReadCaps(&caps);
    ScriptedMethods device(D3D9CallState.Device, DeviceMethodCount());
    OriginalStretchRect = device.Original<StretchRectMethod>(DeviceMethod_StretchRect);
    device.Replace(DeviceMethod_StretchRect, StretchRectNotFromTextures);
    RefusedTextureSources = 0;
    const std::vector<uint8_t> image = QuadrantImage(4);
    GraphicsScreenState.UserScreenImage = image.data();
    GraphicsScreenState.UserScreenImageFormat = 4;
    ASSERT_EQ(Graphics_D3D9_Screen_Flip(), 0);
    ASSERT_EQ(Graphics_D3D9_Screen_Flip(), 0);
    EXPECT_EQ(RefusedTextureSources, 0);
    EXPECT_EQ(CountWrongPixels(TestWindow(), 64, 64, QuadrantColour), 0);
    GraphicsScreenState.UserScreenImage = nullptr;
    Graphics_D3D9_SubBackBuffer_Release();
}
