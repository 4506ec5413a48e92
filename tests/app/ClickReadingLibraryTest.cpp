// The frame's mouse read over the library's main window and the real input stream: a click handed over
// as a touchpad's tap does (the press and the release together) while a frame takes a second is taken
// exactly once, at the place pressed; two taps within one frame make two clicks. Where the mouse is read
// through DirectInput (systems before Vista), whose device shows a press before the window has its
// message, a press arriving between the frame's handling of the messages and its read is one press; and
// clicks at random moments of a frame loop make one press and one release each, on both roads.
#include <gtest/gtest.h>
#include <windows.h>
#ifndef DIRECTINPUT_VERSION
#define DIRECTINPUT_VERSION 0x0800
#endif
#include <dinput.h>

#include <random>

#include "app/AppMain.h"
#include "foundation/VtWinAPI.h"
#include "system/VtInput.h"
#include "system/VtInputKeyMouseWin.h"
#include "system/VtInputPadWin.h"
#include "system/VtWindow.h"
#include "tests/app/ToolProcess.h"
#include "tests/system/LogReading.h"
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
        INPUT inputs[8] = {};
        int count = 0;
        for (int tap = 0; tap < taps; ++tap) {
            for (const DWORD flags : {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP}) inputs[count++] = MouseAt(window, x, y, flags);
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

// ----- the DirectInput road -----

// Hands the system a left-button event at a point of the main window's client area.
void SendLeftButton(POINT client, DWORD flags)
{
    INPUT input = MouseAt(Vantrel::Window_GetMainHandle(), client.x, client.y, flags);
    SendInput(1, &input, sizeof(INPUT));
}

// The system's DirectInput mouse, but for the read after a press was asked for: that read first hands
// the system a real press and waits until the device shows it, so that the press arrives after the
// frame's messages were handled and before its read of the device (the window sees it at the next pump).
class PressBeforeReadMouse final : public IDirectInputDevice8W {
public:
    IDirectInputDevice8W* Real = nullptr;
    volatile LONG PressDue = 0;
    POINT PressAt = {};  // in the client area
    bool PressShown = false;

    STDMETHOD(GetDeviceState)(DWORD size, LPVOID state) override
    {
        if (InterlockedExchange(&PressDue, 0) != 0) {
            SendLeftButton(PressAt, MOUSEEVENTF_LEFTDOWN);
            PressShown = false;
            for (const DWORD start = GetTickCount(); !PressShown && GetTickCount() - start < 5000; Sleep(1)) {
                DIMOUSESTATE2 now = {};
                if (FAILED(Real->GetDeviceState(sizeof(now), &now))) Real->Acquire();
                PressShown = (now.rgbButtons[0] & 0x80) != 0;
            }
        }
        return Real->GetDeviceState(size, state);
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** object) override { return Real->QueryInterface(iid, object); }
    STDMETHOD_(ULONG, AddRef)() override { return Real->AddRef(); }
    STDMETHOD_(ULONG, Release)() override { return Real->Release(); }
    STDMETHOD(GetCapabilities)(LPDIDEVCAPS caps) override { return Real->GetCapabilities(caps); }
    STDMETHOD(EnumObjects)(LPDIENUMDEVICEOBJECTSCALLBACKW callback, LPVOID context, DWORD flags) override
    {
        return Real->EnumObjects(callback, context, flags);
    }
    STDMETHOD(GetProperty)(REFGUID guid, LPDIPROPHEADER header) override { return Real->GetProperty(guid, header); }
    STDMETHOD(SetProperty)(REFGUID guid, LPCDIPROPHEADER header) override { return Real->SetProperty(guid, header); }
    STDMETHOD(Acquire)() override { return Real->Acquire(); }
    STDMETHOD(Unacquire)() override { return Real->Unacquire(); }
    STDMETHOD(GetDeviceData)(DWORD size, LPDIDEVICEOBJECTDATA data, LPDWORD count, DWORD flags) override
    {
        return Real->GetDeviceData(size, data, count, flags);
    }
    STDMETHOD(SetDataFormat)(LPCDIDATAFORMAT format) override { return Real->SetDataFormat(format); }
    STDMETHOD(SetEventNotification)(HANDLE event) override { return Real->SetEventNotification(event); }
    STDMETHOD(SetCooperativeLevel)(HWND window, DWORD flags) override { return Real->SetCooperativeLevel(window, flags); }
    STDMETHOD(GetObjectInfo)(LPDIDEVICEOBJECTINSTANCEW info, DWORD object, DWORD how) override
    {
        return Real->GetObjectInfo(info, object, how);
    }
    STDMETHOD(GetDeviceInfo)(LPDIDEVICEINSTANCEW info) override { return Real->GetDeviceInfo(info); }
    STDMETHOD(RunControlPanel)(HWND owner, DWORD flags) override { return Real->RunControlPanel(owner, flags); }
    STDMETHOD(Initialize)(HINSTANCE instance, DWORD version, REFGUID guid) override
    {
        return Real->Initialize(instance, version, guid);
    }
    STDMETHOD(CreateEffect)(REFGUID guid, LPCDIEFFECT effect, LPDIRECTINPUTEFFECT* out, LPUNKNOWN outer) override
    {
        return Real->CreateEffect(guid, effect, out, outer);
    }
    STDMETHOD(EnumEffects)(LPDIENUMEFFECTSCALLBACKW callback, LPVOID context, DWORD type) override
    {
        return Real->EnumEffects(callback, context, type);
    }
    STDMETHOD(GetEffectInfo)(LPDIEFFECTINFOW info, REFGUID guid) override { return Real->GetEffectInfo(info, guid); }
    STDMETHOD(GetForceFeedbackState)(LPDWORD state) override { return Real->GetForceFeedbackState(state); }
    STDMETHOD(SendForceFeedbackCommand)(DWORD command) override { return Real->SendForceFeedbackCommand(command); }
    STDMETHOD(EnumCreatedEffectObjects)(LPDIENUMCREATEDEFFECTOBJECTSCALLBACK callback, LPVOID context, DWORD flags) override
    {
        return Real->EnumCreatedEffectObjects(callback, context, flags);
    }
    STDMETHOD(Escape)(LPDIEFFESCAPE escape) override { return Real->Escape(escape); }
    STDMETHOD(Poll)() override { return Real->Poll(); }
    STDMETHOD(SendDeviceData)(DWORD size, LPCDIDEVICEOBJECTDATA data, LPDWORD count, DWORD flags) override
    {
        return Real->SendDeviceData(size, data, count, flags);
    }
    STDMETHOD(EnumEffectsInFile)(LPCWSTR file, LPDIENUMEFFECTSINFILECALLBACK callback, LPVOID context, DWORD flags) override
    {
        return Real->EnumEffectsInFile(file, callback, context, flags);
    }
    STDMETHOD(WriteEffectToFile)(LPCWSTR file, DWORD count, LPDIFILEEFFECT effects, DWORD flags) override
    {
        return Real->WriteEffectToFile(file, count, effects, flags);
    }
    STDMETHOD(BuildActionMap)(LPDIACTIONFORMATW format, LPCWSTR user, DWORD flags) override
    {
        return Real->BuildActionMap(format, user, flags);
    }
    STDMETHOD(SetActionMap)(LPDIACTIONFORMATW format, LPCWSTR user, DWORD flags) override
    {
        return Real->SetActionMap(format, user, flags);
    }
    STDMETHOD(GetImageInfo)(LPDIDEVICEIMAGEINFOHEADERW header) override { return Real->GetImageInfo(header); }
};

// The system's DirectInput object, handing out the mouse above in place of the system's own.
class MouseWrappingDirectInput final : public IDirectInput8W {
public:
    IDirectInput8W* Real = nullptr;
    PressBeforeReadMouse Mouse;

    STDMETHOD(CreateDevice)(REFGUID guid, LPDIRECTINPUTDEVICE8W* device, LPUNKNOWN outer) override
    {
        const HRESULT result = Real->CreateDevice(guid, device, outer);
        if (SUCCEEDED(result) && *device != nullptr && IsEqualGUID(guid, GUID_SysMouse)) {
            Mouse.Real = *device;
            *device = &Mouse;
        }
        return result;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** object) override { return Real->QueryInterface(iid, object); }
    STDMETHOD_(ULONG, AddRef)() override { return Real->AddRef(); }
    STDMETHOD_(ULONG, Release)() override { return Real->Release(); }
    STDMETHOD(EnumDevices)(DWORD type, LPDIENUMDEVICESCALLBACKW callback, LPVOID context, DWORD flags) override
    {
        return Real->EnumDevices(type, callback, context, flags);
    }
    STDMETHOD(GetDeviceStatus)(REFGUID guid) override { return Real->GetDeviceStatus(guid); }
    STDMETHOD(RunControlPanel)(HWND owner, DWORD flags) override { return Real->RunControlPanel(owner, flags); }
    STDMETHOD(Initialize)(HINSTANCE instance, DWORD version) override { return Real->Initialize(instance, version); }
    STDMETHOD(FindDevice)(REFGUID guid, LPCWSTR name, LPGUID instance) override
    {
        return Real->FindDevice(guid, name, instance);
    }
    STDMETHOD(EnumDevicesBySemantics)(LPCWSTR user, LPDIACTIONFORMATW format, LPDIENUMDEVICESBYSEMANTICSCBW callback,
                                      LPVOID context, DWORD flags) override
    {
        return Real->EnumDevicesBySemantics(user, format, callback, context, flags);
    }
    STDMETHOD(ConfigureDevices)(LPDICONFIGUREDEVICESCALLBACK callback, LPDICONFIGUREDEVICESPARAMSW params, DWORD flags,
                                LPVOID data) override
    {
        return Real->ConfigureDevices(callback, params, flags, data);
    }
};

MouseWrappingDirectInput WrappedDirectInput;
decltype(Vantrel::WinAPITable.CoCreateInstance) SystemCoCreateInstance = nullptr;

HRESULT WINAPI WrappingCoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object)
{
    const HRESULT result = SystemCoCreateInstance(clsid, outer, context, iid, object);
    if (SUCCEEDED(result) && IsEqualCLSID(clsid, CLSID_DirectInput8) && IsEqualIID(iid, IID_IDirectInput8W)) {
        WrappedDirectInput.Real = static_cast<IDirectInput8W*>(*object);
        *object = static_cast<IDirectInput8W*>(&WrappedDirectInput);
    }
    return result;
}

// What the library's log says of the input's start.
std::string InputStartLog()
{
    const std::string log = LogReading::ReadLog();
    const size_t start = log.rfind("DirectInput");
    return start == std::string::npos ? "no DirectInput line in the log" : log.substr(start > 400 ? start - 400 : 0, 1200);
}

// The library over the system's DirectInput with the mouse above, the system reported as Windows XP x64
// (the mouse is then read through DirectInput) or as it is.
class ClickReadingRoadTest : public ClickReadingLibraryTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        WindowTest::PinXInputLibraries();
        Vantrel::WinAPI_EnsureLoaded();
        SystemCoCreateInstance = Vantrel::WinAPITable.CoCreateInstance;
        Vantrel::WinAPITable.CoCreateInstance = WrappingCoCreateInstance;
        WrappedDirectInput.Mouse.Real = nullptr;
        WrappedDirectInput.Mouse.PressDue = 0;
        WrappedDirectInput.Mouse.PressShown = false;
        WindowTest::StartLibraryForSuite();
        // Input made anew inside the library, over the wrapped DirectInput (a query made before the
        // library started may have started it on its own, without COM).
        Vantrel::Input_Terminate();
        Vantrel::Input_Initialize();
        MouseClickState = {};
        SavedOsVersion = Vantrel::Window.OsVersionCode;
        if (GetParam()) Vantrel::Window.OsVersionCode = 0x107;
        ASSERT_EQ(Vantrel::Input_KeyMouse_UsesDirectInputMouse() != 0, GetParam())
            << "the mouse is read through DirectInput only before Vista (DirectInput mode "
            << Vantrel::Input_IsDirectInputMode() << ", mouse device " << Vantrel::InputSystem.MouseDevice
            << ", system " << std::hex << Vantrel::Window.OsVersionCode << ")\n" << InputStartLog();
        ASSERT_EQ(Vantrel::InputSystem.MouseDevice, &WrappedDirectInput.Mouse);
        // The clicks go to the window, which reads the mouse only while it is the active one.
        const HWND window = Vantrel::Window_GetMainHandle();
        for (const DWORD start = GetTickCount();
             (GetForegroundWindow() != window || !Vantrel::Window.ActiveFlag) && GetTickCount() - start < 10000;) {
            SetForegroundWindow(window);
            BringWindowToTop(window);
            Frames(1);
        }
        ASSERT_EQ(GetForegroundWindow(), window);
        ASSERT_EQ(Vantrel::Window.ActiveFlag, 1);
        Frames(5);
    }
    void TearDown() override
    {
        // A test that stopped half way lets go of the button it pressed.
        if (GetAsyncKeyState(VK_LBUTTON) & 0x8000) SendLeftButton(WrappedDirectInput.Mouse.PressAt, MOUSEEVENTF_LEFTUP);
        Vantrel::Window.OsVersionCode = SavedOsVersion;
        ClickReadingLibraryTest::TearDown();
        if (Vantrel::WinAPITable.Loaded) Vantrel::WinAPITable.CoCreateInstance = SystemCoCreateInstance;
    }

    // Frames shaped like the tool's: the mouse read, the frame's work, the messages handled; counted.
    Seen Counted;
    void Frames(int frames, DWORD work = 5)
    {
        for (int frame = 0; frame < frames; ++frame) {
            ReadMouseClicks();
            Counted.Presses += MouseClickState.PressEvent;
            Counted.Releases += MouseClickState.ReleaseEvent;
            if (MouseClickState.PressEvent) {
                Counted.PressX = MouseClickState.PressX;
                Counted.PressY = MouseClickState.PressY;
            }
            Sleep(work);
            Vantrel::PollMessages();
            InterlockedIncrement(&FramesRun);
        }
    }
    volatile LONG FramesRun = 0;

    int32_t SavedOsVersion = 0;
};

// A press that arrives after the frame handled the messages and before it reads the mouse, held for
// five frames: one press where it was made, and one release.
TEST_P(ClickReadingRoadTest, APressBetweenTheMessagesAndTheReadIsOnePress)
{
    WrappedDirectInput.Mouse.PressAt = {250, 150};
    Counted = {};
    // On the window's road the level comes from the messages themselves: the press is simply made.
    if (GetParam()) {
        InterlockedExchange(&WrappedDirectInput.Mouse.PressDue, 1);
    } else {
        SendLeftButton(WrappedDirectInput.Mouse.PressAt, MOUSEEVENTF_LEFTDOWN);
    }
    Frames(5);
    if (GetParam()) {
        ASSERT_TRUE(WrappedDirectInput.Mouse.PressShown) << "the device never showed the press";
    }
    EXPECT_EQ(Counted.Presses, 1) << "one click, held";
    EXPECT_EQ(Counted.Releases, 0);
    EXPECT_EQ(Counted.PressX, 250);
    EXPECT_EQ(Counted.PressY, 150);
    SendLeftButton(WrappedDirectInput.Mouse.PressAt, MOUSEEVENTF_LEFTUP);
    Frames(5);
    EXPECT_EQ(Counted.Presses, 1);
    EXPECT_EQ(Counted.Releases, 1);
}

// Clicks at random moments of the frames from another thread (taps among them, the button held up to
// 40 ms), while frames of 0 to 12 ms of work run: one press and one release each. The tool takes a click
// in two frames, its press and then its release, so each click comes two frames after the one before, as
// fast as the tool takes them: clicks coming faster queue up in the click log, which keeps the newest 64
// (on a loaded machine, where a frame takes longer than a click, one click a frame overflowed it).
TEST_P(ClickReadingRoadTest, ClicksAtRandomMomentsAreOnePressAndOneReleaseEach)
{
    struct Clicker {
        POINT At;
        int Clicks;
        volatile LONG* FramesRun;
        volatile LONG Done;
        static DWORD WINAPI Run(LPVOID context)
        {
            Clicker& clicker = *static_cast<Clicker*>(context);
            std::mt19937 random(97);
            LONG seen = *clicker.FramesRun;
            for (int click = 0; click < clicker.Clicks; ++click) {
                for (const DWORD start = GetTickCount(); *clicker.FramesRun - seen < 2 && GetTickCount() - start < 10000;)
                    Sleep(1);
                Sleep(random() % 13);
                const DWORD hold = random() % 41;
                SendLeftButton(clicker.At, MOUSEEVENTF_LEFTDOWN);
                if (hold > 0) Sleep(hold);
                SendLeftButton(clicker.At, MOUSEEVENTF_LEFTUP);
                seen = *clicker.FramesRun;
            }
            InterlockedExchange(&clicker.Done, 1);
            return 0;
        }
    };
    Clicker clicker = {{320, 240}, 150, &FramesRun, 0};
    Counted = {};
    const HANDLE thread = CreateThread(nullptr, 0, Clicker::Run, &clicker, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    std::mt19937 random(13);
    for (const DWORD start = GetTickCount(); clicker.Done == 0 && GetTickCount() - start < 900000;)
        Frames(1, random() % 13);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(thread);
    // Until ten frames in a row take nothing more.
    for (int quiet = 0, frames = 0; quiet < 10 && frames < 1000; ++frames) {
        const Seen before = Counted;
        Frames(1);
        quiet = before.Presses == Counted.Presses && before.Releases == Counted.Releases ? quiet + 1 : 0;
    }
    EXPECT_EQ(Counted.Presses, 150);
    EXPECT_EQ(Counted.Releases, 150);
}

INSTANTIATE_TEST_SUITE_P(Roads, ClickReadingRoadTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "DirectInputBeforeVista" : "WindowMessages";
                         });

}  // namespace
}  // namespace QelvarTest
