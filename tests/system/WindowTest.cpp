// The main window on a real display: client size, style, title and class, the close box with closing
// disabled, deferred activation changes, the second-instance check, and the window settings.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "WindowTestSupport.h"
#include "foundation/VtWinAPI.h"
#include "system/VtInput.h"

using namespace Vantrel;
using namespace WindowTest;

namespace {

// GetClientRect always reports left and top as 0, so right and bottom are the client width and
// height that the tests compare.
RECT ClientRect() {
    RECT rect{};
    GetClientRect(Window_GetMainHandle(), &rect);
    return rect;
}

}  // namespace

// The title is set before start-up because the class name follows it. SetUp's tool settings ask
// for an 860 x 560 client, which is scaled by the monitor's DPI with integer division: at 96 DPI
// it stays 860 x 560, and at 120 DPI it becomes 1075 x 700.
TEST_F(LibraryTest, ClientAreaHasTheToolsContentSizeAndRowZeroStyle) {
    ASSERT_EQ(SetMainWindowTitle("Qelvar window test"), 0);
    ASSERT_EQ(InitializeLibrary(), 0);
    HWND window = Window_GetMainHandle();
    ASSERT_NE(window, nullptr);
    int dpiX = 0, dpiY = 0;
    Window_GetMonitorDpi(&dpiX, &dpiY, -1);
    const RECT client = ClientRect();
    EXPECT_EQ(client.right, 860 * dpiX / 96);
    EXPECT_EQ(client.bottom, 560 * dpiY / 96);
    // The library's own record of the client rectangle must agree with what the system reports.
    EXPECT_EQ(Window.ClientRect.right - Window.ClientRect.left, client.right);
    EXPECT_EQ(Window.ClientRect.bottom - Window.ClientRect.top, client.bottom);

    // The class is named after the title, so another copy of the program finds this window.
    EXPECT_EQ(FindWindowW(L"Qelvar window test", nullptr), window);
    wchar_t title[64] = {0};
    GetWindowTextW(window, title, 64);
    EXPECT_STREQ(title, L"Qelvar window test");

    // The window must be a popup with a caption, system menu and minimise box, and it must have no
    // maximise box or sizing frame.
    const LONG style = GetWindowLongW(window, GWL_STYLE);
    EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX), WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
    EXPECT_EQ(style & (WS_MAXIMIZEBOX | WS_THICKFRAME), 0);
    EXPECT_NE(style & WS_VISIBLE, 0);
    EXPECT_NE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_WINDOWEDGE, 0);
    // A running pump returns 0, and it returns -1 once the window is gone.
    EXPECT_EQ(PollMessages(), 0);
}

// Run in a child process whose prefix reports 144 DPI: writes the client size and scale rates.
TEST(WindowDpiChild, ReportClientArea) {
    const char* output = std::getenv("VT_DPI_CHILD_OUTPUT");
    if (output == nullptr) GTEST_SKIP() << "only run by ClientAreaIsScaledAt144Dpi";
    PinXInputLibraries();
    ApplyToolSettings();
    ASSERT_EQ(InitializeLibrary(), 0);
    RECT client{};
    GetClientRect(Window_GetMainHandle(), &client);
    double rateX = 0, rateY = 0;
    Window_GetScaleRate(&rateX, &rateY);
    int dpiX = 0, dpiY = 0;
    Window_GetMonitorDpi(&dpiX, &dpiY, -1);
    FILE* file = std::fopen(output, "w");
    ASSERT_NE(file, nullptr);
    // The parent reads exactly five fields from this line: width, height, both rates and the
    // horizontal DPI.
    std::fprintf(file, "%ld %ld %.3f %.3f %d\n", client.right, client.bottom, rateX, rateY, dpiX);
    std::fclose(file);
    TerminateLibrary();
}

// The parent sets the desktop LogPixels value to 144 and runs this same executable filtered to the
// child test. It then puts the registry value back and checks the child's report. At 144 DPI the
// rate is 144 / 96 = 1.5, so the client should be 860 x 1.5 = 1290 by 560 x 1.5 = 840.
TEST(WindowDpi, ClientAreaIsScaledAt144Dpi) {
    HKEY desktop = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &desktop, nullptr),
              ERROR_SUCCESS);
    DWORD previous = 0, size = sizeof(previous), type = 0;
    // When there was no value before, it is deleted afterwards instead of being rewritten.
    const bool hadValue =
        RegQueryValueExW(desktop, L"LogPixels", nullptr, &type, reinterpret_cast<BYTE*>(&previous), &size) == ERROR_SUCCESS;
    const DWORD dpi = 144;
    RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof(dpi));

    wchar_t exe[MAX_PATH] = {0};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    wchar_t folder[MAX_PATH] = {0};
    GetTempPathW(MAX_PATH, folder);
    std::wstring outputPath = std::wstring(folder) + L"vt_dpi_child.txt";
    // The output file is deleted first, so a file left by an earlier run cannot satisfy the
    // checks.
    DeleteFileW(outputPath.c_str());
    // The child inherits this process's environment because CreateProcessW is given no environment
    // block. That is how the child learns where to write.
    SetEnvironmentVariableW(L"VT_DPI_CHILD_OUTPUT", outputPath.c_str());
    // The path is quoted for folders with spaces. CreateProcessW may write into its command line,
    // so it gets the string's writable buffer.
    std::wstring command = L"\"" + std::wstring(exe) + L"\" --gtest_filter=WindowDpiChild.ReportClientArea";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                        &startup, &process);
    DWORD waited = WAIT_FAILED;
    if (started) {
        waited = WaitForSingleObject(process.hProcess, 60000);
        // A child still running after 60 seconds is killed, and the assert on `waited` fails
        // below.
        if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    // The variable and the registry are restored before any assert, so a failed start or a timeout
    // still leaves no 144 DPI behind.
    SetEnvironmentVariableW(L"VT_DPI_CHILD_OUTPUT", nullptr);
    if (hadValue)
        RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&previous), sizeof(previous));
    else
        RegDeleteValueW(desktop, L"LogPixels");
    RegCloseKey(desktop);
    ASSERT_TRUE(started);
    ASSERT_EQ(waited, WAIT_OBJECT_0);

    FILE* file = _wfopen(outputPath.c_str(), L"r");
    ASSERT_NE(file, nullptr);
    long width = 0, height = 0;
    double rateX = 0, rateY = 0;
    int childDpi = 0;
    const int fields = std::fscanf(file, "%ld %ld %lf %lf %d", &width, &height, &rateX, &rateY, &childDpi);
    std::fclose(file);
    DeleteFileW(outputPath.c_str());
    ASSERT_EQ(fields, 5);
    // A DPI other than 144 means the setting did not reach the child, so the size checks would
    // mean nothing.
    if (childDpi != 144) GTEST_SKIP() << "this Wine does not take the DPI from the registry (" << childDpi << ")";
    EXPECT_EQ(width, 1290);
    EXPECT_EQ(height, 840);
    EXPECT_DOUBLE_EQ(rateX, 1.5);
    EXPECT_DOUBLE_EQ(rateY, 1.5);
}

// With closing disabled, WM_CLOSE leaves the window alive and only records a request. Argument 0
// reports the request and keeps it, while 1 reports it and clears it.
TEST_F(LibraryTest, CloseBoxWithClosingDisabledIsReportedUntilReset) {
    SetWindowCloseEnabled(0);
    ASSERT_EQ(InitializeLibrary(), 0);
    HWND window = Window_GetMainHandle();
    EXPECT_EQ(CheckWindowCloseRequest(0), 0);
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(PollMessages(), 0);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(LogContains(u8"ウインドウを閉じようとしています\r\n"));
    EXPECT_EQ(CheckWindowCloseRequest(0), 1);
    EXPECT_EQ(PollMessages(), 0);
    EXPECT_EQ(CheckWindowCloseRequest(0), 1);
    EXPECT_EQ(CheckWindowCloseRequest(1), 1);  // reports, then resets
    EXPECT_EQ(CheckWindowCloseRequest(0), 0);
    EXPECT_EQ(PollMessages(), 0);
    // Shut-down destroys the window even though closing is disabled.
    EXPECT_EQ(TerminateLibrary(), 0);
    EXPECT_FALSE(IsWindow(window));
}

namespace {

// PeekMessage through the system function table, counted: the looks that found a message and those
// that found none.
struct PeekCount {
    // These are static, so the plain WINAPI hooks, which cannot carry state, can reach the
    // counters and the saved entries. The test resets the counters before each pump.
    static inline int Found = 0, Empty = 0;
    static inline decltype(WinAPITable.PeekMessageW) RealWide = nullptr;
    static inline decltype(WinAPITable.PeekMessageA) RealNarrow = nullptr;
    // Each call is forwarded to the saved entry, and a nonzero result counts as a found message.
    static BOOL WINAPI Wide(LPMSG message, HWND window, UINT first, UINT last, UINT remove) {
        const BOOL found = RealWide(message, window, first, last, remove);
        ++(found ? Found : Empty);
        return found;
    }
    static BOOL WINAPI Narrow(LPMSG message, HWND window, UINT first, UINT last, UINT remove) {
        const BOOL found = RealNarrow(message, window, first, last, remove);
        ++(found ? Found : Empty);
        return found;
    }
};

// The two entries counted while it lives.
struct CountedPeek {
    // The real entries are saved, then replaced, and the destructor puts them back. Only one may
    // live at a time, because a second would save the counting hooks as the real entries; copying
    // is deleted for the same reason.
    CountedPeek() {
        PeekCount::RealWide = WinAPITable.PeekMessageW;
        PeekCount::RealNarrow = WinAPITable.PeekMessageA;
        WinAPITable.PeekMessageW = PeekCount::Wide;
        WinAPITable.PeekMessageA = PeekCount::Narrow;
    }
    ~CountedPeek() {
        WinAPITable.PeekMessageW = PeekCount::RealWide;
        WinAPITable.PeekMessageA = PeekCount::RealNarrow;
    }
    CountedPeek(const CountedPeek&) = delete;
    CountedPeek& operator=(const CountedPeek&) = delete;
};

}  // namespace

// Every look at the queue is a trip to the system (under Wine to its server): a pump that finds the
// queue empty looks once and goes on to its services.
TEST_F(LibraryTest, AnEmptyQueueCostsThePumpOneLook) {
    ASSERT_EQ(InitializeLibrary(), 0);
    bool quiet = false;
    // This allows up to 200 pumps about 5 ms apart for start-up messages to stop arriving. A pump
    // that found no message must have looked exactly once.
    for (int pump = 0; pump < 200 && !quiet; ++pump) {
        // The counting lives only for one pump, so the real entries are back during Sleep and
        // after the loop.
        const CountedPeek counted;
        PeekCount::Found = PeekCount::Empty = 0;
        EXPECT_EQ(PollMessages(), 0);
        if (PeekCount::Found == 0) {
            quiet = true;
            EXPECT_EQ(PeekCount::Empty, 1);
        }
        if (!quiet) Sleep(5);
    }
    EXPECT_TRUE(quiet) << "the queue never stayed empty for a pump";
}

// The window procedure logs every button press with the place pressed, also a press whose release came
// in the same pump; the log gives its oldest entry until it is taken, and keeps the newest presses when a
// program never reads it.
TEST_F(LibraryTest, MouseClickLogKeepsEveryPressUntilTaken) {
    ASSERT_EQ(InitializeLibrary(), 0);
    const HWND window = Window_GetMainHandle();
    // Presses left over from start-up are taken until the log reports that it is empty.
    while (GetMouseClickLog(nullptr, nullptr, nullptr, 1) == 0) {
    }
    // Each down and up is posted together, so both arrive in the same pump. The last press is at
    // the bottom-right client pixel (859, 559) of the 860 x 560 area.
    const struct {
        UINT Down, Up;
        int Button, X, Y;
    } presses[] = {{WM_LBUTTONDOWN, WM_LBUTTONUP, MouseButtonLeft, 10, 20},
                   {WM_RBUTTONDOWN, WM_RBUTTONUP, MouseButtonRight, 30, 40},
                   {WM_MBUTTONDOWN, WM_MBUTTONUP, MouseButtonMiddle, 50, 60},
                   {WM_LBUTTONDOWN, WM_LBUTTONUP, MouseButtonLeft, 859, 559}};
    for (const auto& press : presses) {
        PostMessageW(window, press.Down, 0, MAKELPARAM(press.X, press.Y));
        PostMessageW(window, press.Up, 0, MAKELPARAM(press.X, press.Y));
    }
    for (int pump = 0; pump < 3; ++pump) EXPECT_EQ(PollMessages(), 0);
    // Entries come out in posting order. Looking with 0 leaves the entry in place, so the next
    // look still finds it, and only the take with 1 removes it.
    for (const auto& press : presses) {
        int button = 0, x = -1, y = -1;
        ASSERT_EQ(GetMouseClickLog(&button, &x, &y, 0), 0);
        EXPECT_EQ(GetMouseClickLog(nullptr, nullptr, nullptr, 0), 0) << "a look without taking leaves the entry";
        ASSERT_EQ(GetMouseClickLog(&button, &x, &y, 1), 0);
        EXPECT_EQ(button, press.Button);
        EXPECT_EQ(x, press.X);
        EXPECT_EQ(y, press.Y);
    }
    // An empty log answers -1.
    EXPECT_EQ(GetMouseClickLog(nullptr, nullptr, nullptr, 1), -1);

    // Six more presses than the log holds are posted, with x running from 0 to MouseClickLogSize +
    // 5. If the size were 16, the x values would be 0..21 and the log would keep 6..21.
    for (int i = 0; i < MouseClickLogSize + 6; ++i) PostMessageW(window, WM_LBUTTONDOWN, 0, MAKELPARAM(i, 1));
    for (int pump = 0; pump < 3; ++pump) EXPECT_EQ(PollMessages(), 0);
    int count = 0, x = -1, first = -1;
    // The loop relies on the final, failing take leaving x untouched, so x still holds the newest
    // entry afterwards.
    while (GetMouseClickLog(nullptr, &x, nullptr, 1) == 0) {
        if (count++ == 0) first = x;
    }
    EXPECT_EQ(count, MouseClickLogSize);
    EXPECT_EQ(first, 6);
    EXPECT_EQ(x, MouseClickLogSize + 5);
}

// With closing enabled, WM_CLOSE destroys the window and requests the end. The pump then reports
// -1 for good.
TEST_F(LibraryTest, CloseBoxWithClosingEnabledEndsTheProgram) {
    ASSERT_EQ(InitializeLibrary(), 0);
    HWND window = Window_GetMainHandle();
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(PumpUntil([] { return Window.EndFlag == 1; }));
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(PollMessages(), -1);
    EXPECT_EQ(System_IsEndRequested(), 1);
}

namespace {

// Records the activity flag at the moment a marker message reaches the window.
WNDPROC LibraryProcedure = nullptr;
// A private message is posted after the activations, to see the flag as it stood during the same
// drain.
const UINT MarkerMessage = WM_APP + 7;
// This stays at -1 until the marker has reached the window.
int ActiveAtMarker = -1;
int MarkersSeen = 0;

// Every message, the marker included, still goes on to the library's procedure, so the library
// behaves as without the recorder.
LRESULT CALLBACK RecordingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == MarkerMessage) {
        ActiveAtMarker = Window.ActiveFlag;
        ++MarkersSeen;
    }
    return CallWindowProcW(LibraryProcedure, window, message, wParam, lParam);
}

}  // namespace

TEST_F(LibraryTest, ActivationChangesDuringDispatchAreReplayedInOrderAfterTheDrain) {
    ASSERT_EQ(InitializeLibrary(), 0);
    HWND window = Window_GetMainHandle();
    // The pumps let the activations that start-up queued settle, so `before` is a settled state.
    for (int i = 0; i < 20; ++i) PollMessages();  // let the start-up's own activations settle
    // SetWindowLongPtrW returns the replaced procedure. It is kept both for forwarding and for
    // putting the library's procedure back.
    LibraryProcedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RecordingProcedure)));

    struct Case {
        WPARAM First, Second;
        int Expected;
    };
    // Each case ends in the opposite state of the case before it, so every case must really change
    // the flag: active, then inactive, then active again.
    const Case cases[] = {
        {WA_INACTIVE, WA_ACTIVE, 1},  // deactivate, then activate: ends active
        {WA_ACTIVE, WA_INACTIVE, 0},  // activate, then deactivate: ends inactive
        {WA_INACTIVE, WA_ACTIVE, 1},
    };
    for (const Case& c : cases) {
        const int before = Window.ActiveFlag;
        MarkersSeen = 0;
        PostMessageW(window, WM_ACTIVATE, c.First, 0);
        PostMessageW(window, WM_ACTIVATE, c.Second, 0);
        PostMessageW(window, MarkerMessage, 0, 0);
        EXPECT_EQ(PollMessages(), 0);
        ASSERT_EQ(MarkersSeen, 1);
        // When the marker arrives the flag is still unchanged. Changes made during dispatch are
        // therefore queued and applied only after the queue is drained, in posting order, so the
        // second one decides the result and the queue ends empty.
        EXPECT_EQ(ActiveAtMarker, before) << "an activation change ran inside the drain";
        EXPECT_EQ(Window.ActiveFlag, c.Expected);
        EXPECT_EQ(Window.ActivateQueue.Count, 0);
    }
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(LibraryProcedure));
}

namespace {

// Stands in for the window of another copy of the program. Its class belongs to another module so
// that the library can still register its own class of the same name in this process.
HINSTANCE OtherInstance() { return GetModuleHandleW(L"kernel32.dll"); }

// The window is created without WS_VISIBLE. It exists only to be found under the class name that
// the library's instance check looks for.
HWND CreateWindowOfClass(const wchar_t* className) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = OtherInstance();
    windowClass.lpszClassName = className;
    RegisterClassW(&windowClass);
    return CreateWindowExW(0, className, L"other copy", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                           OtherInstance(), nullptr);
}

}  // namespace

TEST_F(LibraryTest, SecondInstanceIsRefusedUnlessSeveralAreAllowed) {
    ASSERT_EQ(SetMainWindowTitle("Qelvar instance test"), 0);
    HWND other = CreateWindowOfClass(L"Qelvar instance test");
    ASSERT_NE(other, nullptr);
    // Switching the screen saver off first lets the check after the refused start show that the
    // library restores the earlier setting.
    SetScreenSaverActive(0);

    SetAllowMultipleInstances(0);
    // A refused start fails, creates no window, logs the refusal and the failed start-up, and
    // requests the end. Terminating afterwards still returns 0.
    EXPECT_EQ(InitializeLibrary(), -1);
    EXPECT_EQ(Window_GetMainHandle(), nullptr);
    EXPECT_TRUE(LogContains(u8"二重起動されています、ソフトを終了します\r\n"));
    EXPECT_TRUE(LogContains(u8"Vantrelの初期化処理失敗"));
    EXPECT_EQ(System_IsEndRequested(), 1);
    EXPECT_EQ(ScreenSaverActive(), 0);  // given back as it was, not forced on
    EXPECT_EQ(TerminateLibrary(), 0);

    // When several instances are allowed, start-up goes on beside the other window and creates its
    // own.
    SetAllowMultipleInstances(1);
    ASSERT_EQ(InitializeLibrary(), 0);
    EXPECT_NE(Window_GetMainHandle(), nullptr);
    EXPECT_NE(Window_GetMainHandle(), other);
    EXPECT_TRUE(LogContains(u8"二重起動されていますが続行します\r\n"));
    EXPECT_EQ(PollMessages(), 0);
    EXPECT_EQ(TerminateLibrary(), 0);
    EXPECT_EQ(ScreenSaverActive(), 0);

    // The class is unregistered with the same module instance it was registered under.
    DestroyWindow(other);
    UnregisterClassW(L"Qelvar instance test", OtherInstance());
    SetScreenSaverActive(1);
    SetMainWindowTitle("Vantrel");
}

// No library is running here. The setters only store values, so their effect is read straight from
// Window.
TEST(WindowSettings, SettersKeepTheirValuesAndRefuseBadOnes) {
    SetWindowCloseEnabled(0);
    EXPECT_EQ(Window.CloseDisabled, 1);
    // Any nonzero value enables closing: 5 gives CloseDisabled 0.
    SetWindowCloseEnabled(5);
    EXPECT_EQ(Window.CloseDisabled, 0);

    const double oldX = Window.ScaleRateX, oldY = Window.ScaleRateY;
    const int oldSet = Window.ScaleRateSet;
    // A Y rate of 0 takes X's value, giving 2.0 and 2.0. Negative rates fall back to 1.0, and
    // either call marks the rate as set.
    Window_SetScaleRate(2.0, 0);
    EXPECT_EQ(Window.ScaleRateX, 2.0);
    EXPECT_EQ(Window.ScaleRateY, 2.0);
    Window_SetScaleRate(-1, -1);
    EXPECT_EQ(Window.ScaleRateX, 1.0);
    EXPECT_EQ(Window.ScaleRateY, 1.0);
    EXPECT_EQ(Window.ScaleRateSet, 1);
    // The fields are restored directly, since the setter would not restore the earlier unset
    // state.
    Window.ScaleRateX = oldX;
    Window.ScaleRateY = oldY;
    Window.ScaleRateSet = oldSet;

    const int oldMode = Window.StyleMode;
    // Mode 12 is refused with -1, and the earlier mode stays.
    EXPECT_EQ(Window_SetStyleMode(12), -1);
    EXPECT_EQ(Window.StyleMode, oldMode);

    // A 300-character title is cut to 255 UTF-16 characters.
    std::string longTitle(300, 'a');
    ASSERT_EQ(SetMainWindowTitle(longTitle.c_str()), 0);
    EXPECT_EQ(std::wstring(Window.WindowTitle), std::wstring(255, L'a'));
    // Japanese titles come in the program's code page and are kept as UTF-16.
    ASSERT_EQ(SetMainWindowTitle("\x83\x65\x83\x58\x83\x67"), 0);  // "テスト" in Shift-JIS
    EXPECT_STREQ(Window.WindowTitle, L"\u30C6\u30B9\u30C8");
    SetMainWindowTitle("Vantrel");
}

TEST(WindowSettings, ChangeWindowModeLogsEachCallButChangesOnce) {
    // Starting from mode 0 makes the first call to 1 a real change and the second a repeat. Only
    // the log written after `before` is searched.
    ChangeWindowMode(0);
    const std::string before = ReadLog();
    ChangeWindowMode(1);
    ChangeWindowMode(1);
    const std::string after = ReadLog().substr(before.size());
    size_t calls = 0;
    // Searching again from one past each hit counts every occurrence of the call entry: two calls
    // give 2.
    for (size_t at = after.find(Utf8(u8"ChangeWindowMode実行 \r\n")); at != std::string::npos;
         at = after.find(Utf8(u8"ChangeWindowMode実行 \r\n"), at + 1))
        ++calls;
    EXPECT_EQ(calls, 2u);
    // Exactly one kind of change entry appears, the one for raising the flag, even though the
    // repeated call logged itself too.
    EXPECT_NE(after.find(Utf8(u8"ウインドウモードフラグが立てられました\r\n")), std::string::npos);
    EXPECT_EQ(after.find(Utf8(u8"ウインドウモードフラグが倒されました")), std::string::npos);
    EXPECT_EQ(Window.WindowMode, 1);
}
