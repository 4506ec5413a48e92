// The frame's mouse read over the library's main window and the real input stream: a click handed over
// as a touchpad's tap does (the press and the release together) while a frame takes a second is taken
// exactly once, at the place pressed; two taps within one frame make two clicks.
#include <gtest/gtest.h>
#include <windows.h>

#include "app/AppMain.h"
#include "system/VtInput.h"
#include "tests/system/WindowTestSupport.h"

namespace QelvarTest {
namespace {

using namespace Qelvar;

class ClickReadingLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WindowTest::PinXInputLibraries();
        WindowTest::StartLibraryForSuite();
        MouseClickState = {};
    }
    void TearDown() override
    {
        Vantrel::TerminateLibrary();
        WindowTest::UnpinXInputLibraries();
        MouseClickState = {};
    }

    // Hands the system taps at a point of the client area: for each, the press and the release in one call.
    static void Tap(int x, int y, int taps)
    {
        const HWND window = Vantrel::Window_GetMainHandle();
        SetForegroundWindow(window);
        BringWindowToTop(window);
        POINT point = {x, y};
        ClientToScreen(window, &point);
        const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
        INPUT inputs[8] = {};
        int count = 0;
        for (int tap = 0; tap < taps; ++tap) {
            for (const DWORD flags : {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP}) {
                INPUT& input = inputs[count++];
                input.type = INPUT_MOUSE;
                // Rounded up: the system's way back (times the size, over 65,536) gives the point.
                input.mi.dx = static_cast<LONG>((point.x * 65536LL + width - 1) / width);
                input.mi.dy = static_cast<LONG>((point.y * 65536LL + height - 1) / height);
                input.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
            }
        }
        ASSERT_EQ(SendInput(static_cast<UINT>(count), inputs, sizeof(INPUT)), static_cast<UINT>(count));
    }

    struct Seen {
        int Presses = 0, Releases = 0;
        int32_t PressX = -1, PressY = -1;
    };
    // Frames read the mouse until nothing more happens (bounded), counting the events.
    static Seen ReadFrames(int frames)
    {
        Seen seen;
        for (int frame = 0; frame < frames; ++frame) {
            ReadMouseClicks();
            if (MouseClickState.PressEvent) {
                ++seen.Presses;
                seen.PressX = MouseClickState.PressX;
                seen.PressY = MouseClickState.PressY;
            }
            seen.Releases += MouseClickState.ReleaseEvent;
            Sleep(20);
        }
        return seen;
    }
};

TEST_F(ClickReadingLibraryTest, ATapDuringASlowFrameIsTakenOnceWhereItWasPressed)
{
    ReadFrames(3);  // whatever the start-up left
    Tap(300, 200, 1);
    Sleep(1000);  // the frame's own work
    ReadMouseClicks();
    EXPECT_EQ(MouseClickState.PressEvent, 1) << "the tap was lost";
    EXPECT_EQ(MouseClickState.PressX, 300);
    EXPECT_EQ(MouseClickState.PressY, 200);
    ReadMouseClicks();
    EXPECT_EQ(MouseClickState.PressEvent, 0);
    EXPECT_EQ(MouseClickState.ReleaseEvent, 1);
    const Seen after = ReadFrames(10);
    EXPECT_EQ(after.Presses, 0) << "the tap acted twice";
    EXPECT_EQ(after.Releases, 0);
}

TEST_F(ClickReadingLibraryTest, TwoTapsWithinOneFrameAreTwoClicks)
{
    ReadFrames(3);
    Tap(400, 100, 2);
    Sleep(1000);
    const Seen seen = ReadFrames(10);
    EXPECT_EQ(seen.Presses, 2);
    EXPECT_EQ(seen.Releases, 2);
    EXPECT_EQ(seen.PressX, 400);
    EXPECT_EQ(seen.PressY, 100);
}

}  // namespace
}  // namespace QelvarTest
