// The main window: the window state record, window start-up and end, COM start and end, the system
// information log and the queries other modules use.
// Stands on the system function table and its text wrappers, the log, asynchronous loading, the file
// module, the graphics core's screen settings and display list, and the window settings and procedure.
#include "system/VtWindow.h"

#include <cstddef>
#include <cstdio>
#include <cwchar>
#include <cstring>

#include "foundation/VtASyncLoad.h"
#include "foundation/VtBaseFunc.h"
#include "foundation/VtFile.h"
#include "foundation/VtLog.h"
#include "foundation/VtWinAPI.h"
#include "foundation/VtWinAPIText.h"
#include "graphics/VtGraphicsScreen.h"
#include "image/VtBaseImage.h"
#include "system/VtSystem.h"
#include "system/VtWindowSettings.h"
#include "system/VtSystemNeighbours.h"
#include "system/VtTime.h"
#include "system/VtWindowWin.h"

namespace Vantrel {

// Zero at process start: settings made by static initialisers of the program are kept.
WindowState Window;

namespace {

// Class name used when the program set neither a class name nor a title before start-up. The
// double-start check in step 9 also looks for another window by this class.
const wchar_t* const DefaultClassName = L"V123987T";
// Title given to the window when the program set none (TitleSet is 0).
const wchar_t* const DefaultWindowTitle = L"Vantrel";
// Read only by the version line of the system information log.
const char* const LibraryVersionText = "1.0.0";

// Multimedia timer period raised by the system information log; it lives outside the window state
// because the log runs before the window start-up clears that record.
UINT Window_InfoTimerPeriod = 0;

// The kept settings: saved before the start-up reset, put back afterwards.
struct WindowKeptSettings {
    // Window_ResetState copies each field here to and from the WindowState field of the same name.
    // A setting that must survive start-up needs a field here and both copies there.
    int32_t StyleMode, WindowMode, CloseDisabled, AllowMultipleInstances, TitleSet, RunWhileInactive, IconId;
    int32_t ScaleRateSet, OsVersionCode;
    double ScaleRateX, ScaleRateY;
    // The text fields are copied with memcpy at this full size, so each must be exactly as large
    // as its WindowState counterpart.
    wchar_t WindowTitle[256];
    wchar_t ClassName[256];
    int32_t LogicalProcessorCount;
    wchar_t OsDescription[256];
    int32_t ComStarted;
    wchar_t StartDirectory[1536];
};

// Gets the smallest multimedia timer period the system reports. Returns 0 when timeGetDevCaps is
// absent or fails, and both callers take 0 to mean the period is not raised at all.
UINT Window_QueryFinestTimerPeriod() {
    TIMECAPS caps{};
    if (WinAPITable.timeGetDevCaps == nullptr) return 0;
    if (WinAPITable.timeGetDevCaps(&caps, sizeof(caps)) != TIMERR_NOERROR) return 0;
    return caps.wPeriodMin;
}

// Copies at most units - 1 characters and always writes a terminator, so units must be at least 1
// and from must not be null. For example, units 4 and "Vantrel" give "Van".
void Window_CopyText(wchar_t* to, int units, const wchar_t* from) {
    int i = 0;
    for (; i < units - 1 && from[i] != 0; ++i) to[i] = from[i];
    to[i] = 0;
}

// Logs total and free physical memory in megabytes (bytes divided by 1048576). It does nothing
// below the Windows 2000 version code, which Window_LogSystemInfo has set by now.
void Window_LogMemoryStatus() {
    if (Window.OsVersionCode < OsVersionWin2000) return;
    HMODULE kernel = WinAPITable.GetModuleHandleA ? WinAPITable.GetModuleHandleA("Kernel32.dll") : nullptr;
    typedef BOOL(WINAPI * GlobalMemoryStatusExProc)(LPMEMORYSTATUSEX);
    // GlobalMemoryStatusEx is looked up at run time in Kernel32. When the module or the export is
    // missing, or the call fails, the older 32-bit query below is used instead.
    GlobalMemoryStatusExProc statusEx =
        kernel ? reinterpret_cast<GlobalMemoryStatusExProc>(
                     reinterpret_cast<void*>(GetProcAddress(kernel, "GlobalMemoryStatusEx")))
               : nullptr;
    if (statusEx != nullptr) {
        MEMORYSTATUSEX status{};
        status.dwLength = sizeof(status);
        if (statusEx(&status)) {
            Log_AddFormatShiftJIS("メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ",
                                  static_cast<double>(status.ullTotalPhys) / 1048576.0,
                                  static_cast<double>(status.ullAvailPhys) / 1048576.0);
            return;
        }
    }
    // In this fallback the free amount also goes to the debugger output. With 2147483648 bytes
    // free, it writes "2048.00MB".
    if (WinAPITable.GlobalMemoryStatus == nullptr) return;
    MEMORYSTATUS status{};
    status.dwLength = sizeof(status);
    WinAPITable.GlobalMemoryStatus(&status);
    const double total = static_cast<double>(status.dwTotalPhys) / 1048576.0;
    const double available = static_cast<double>(status.dwAvailPhys) / 1048576.0;
    Log_AddFormatShiftJIS("メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", total, available);
    char line[64];
    std::snprintf(line, sizeof(line), "%.2fMB\n", available);
    if (WinAPITable.OutputDebugStringA) WinAPITable.OutputDebugStringA(line);
}

// Counts how often the multimedia timer and the performance counter change value, for up to one
// second or until either has changed 60 times. Only a timer that changed strictly more often
// clears UsePerfCounter, so a tie keeps the counter.
void Window_TestTimers() {
    Log_AddTextShiftJIS("タイマーの精度を検査します\n");
    LARGE_INTEGER counter{};
    WinAPITable.QueryPerformanceCounter(&counter);
    int64_t lastCounter = counter.QuadPart;
    DWORD lastTimer = WinAPITable.timeGetTime();
    const DWORD start = lastTimer;
    int timerChanges = 0, counterChanges = 0;
    // The unsigned difference stays right when timeGetTime wraps during the test.
    while (WinAPITable.timeGetTime() - start < 1000 && timerChanges < 60 && counterChanges < 60) {
        WinAPITable.QueryPerformanceCounter(&counter);
        if (counter.QuadPart != lastCounter) {
            ++counterChanges;
            lastCounter = counter.QuadPart;
        }
        const DWORD timer = WinAPITable.timeGetTime();
        if (timer != lastTimer) {
            ++timerChanges;
            lastTimer = timer;
        }
    }
    Log_AddFormatShiftJIS("精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d", timerChanges,
                          counterChanges);
    // Example: timer 60 changes and counter 58 selects the timer. Counter 60 and timer 16 keeps
    // the counter.
    if (timerChanges > counterChanges) {
        // TimerPeriod is the period raised in step 6, or 0 when raising it failed.
        Log_AddFormatShiftJIS("Multi Media Timer を使用します Timer 精度 : %d.00 ms ", Window.TimerPeriod);
        Window.UsePerfCounter = 0;
    } else {
        Log_AddFormatShiftJIS("パフォーマンスカウンターを使用します タイマー精度 : %lf KHz ",
                              static_cast<double>(Window.PerfFrequency) / 1000.0);
    }
}

// Switches the screen saver off, remembering the setting found first.
void Window_ScreenSaverOff() {
    // Only the first call records the setting, so later calls cannot overwrite it with the
    // already-disabled state. If the query fails, nothing is recorded and
    // Window_RestoreProcessSettings leaves the screen saver alone.
    if (!Window.ScreenSaverSaved) {
        BOOL active = TRUE;
        if (WinAPI_SystemParametersInfo(SPI_GETSCREENSAVEACTIVE, 0, &active, 0)) {
            Window.ScreenSaverWasActive = active ? 1 : 0;
            Window.ScreenSaverSaved = 1;
        }
    }
    WinAPI_SystemParametersInfo(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_SENDCHANGE);
}

}  // namespace

// Undoes the process-wide changes: the screen saver setting and both raised timer periods. Each is
// guarded by its flag, which is then cleared, so a second call changes nothing. Every failure path
// of Window_Initialize calls it, and so do System_InitFailed and Window_Terminate.
void Window_RestoreProcessSettings() {
    WinAPI_EnsureLoaded();
    if (Window.ScreenSaverSaved) {
        WinAPI_SystemParametersInfo(SPI_SETSCREENSAVEACTIVE, Window.ScreenSaverWasActive ? TRUE : FALSE, nullptr,
                                    SPIF_SENDCHANGE);
        Window.ScreenSaverSaved = 0;
    }
    if (Window.TimerPeriod != 0) {
        if (WinAPITable.timeEndPeriod) WinAPITable.timeEndPeriod(static_cast<UINT>(Window.TimerPeriod));
        Window.TimerPeriod = 0;
    }
    // This period was raised by Window_LogSystemInfo, which runs before the window start-up.
    if (Window_InfoTimerPeriod != 0) {
        if (WinAPITable.timeEndPeriod) WinAPITable.timeEndPeriod(Window_InfoTimerPeriod);
        Window_InfoTimerPeriod = 0;
    }
}

// Clears the whole window record except the kept settings and the call gate. The kept copy is
// static, so its text buffers of several kilobytes are not on the stack. It must run after
// Window_LogSystemInfo and Window_Com_Initialize, whose results it carries over.
void Window_ResetState() {
    static WindowKeptSettings kept;
    kept.StyleMode = Window.StyleMode;
    kept.WindowMode = Window.WindowMode;
    kept.CloseDisabled = Window.CloseDisabled;
    kept.AllowMultipleInstances = Window.AllowMultipleInstances;
    kept.TitleSet = Window.TitleSet;
    kept.RunWhileInactive = Window.RunWhileInactive;
    kept.IconId = Window.IconId;
    kept.ScaleRateSet = Window.ScaleRateSet;
    kept.OsVersionCode = Window.OsVersionCode;
    kept.ScaleRateX = Window.ScaleRateX;
    kept.ScaleRateY = Window.ScaleRateY;
    std::memcpy(kept.WindowTitle, Window.WindowTitle, sizeof(kept.WindowTitle));
    std::memcpy(kept.ClassName, Window.ClassName, sizeof(kept.ClassName));
    // The system information logged just before belongs to this start too.
    kept.LogicalProcessorCount = Window.LogicalProcessorCount;
    std::memcpy(kept.OsDescription, Window.OsDescription, sizeof(kept.OsDescription));
    // Set by the start-up just before: without them COM would never be ended and the current
    // directory never given back.
    kept.ComStarted = Window.ComStarted;
    std::memcpy(kept.StartDirectory, Window.StartDirectory, sizeof(kept.StartDirectory));
    // The call gate is never touched: another thread may hold its lock or queue on it right now,
    // and a copy put back would undo what that thread did. Everything before and after it is cleared.
    constexpr size_t gateStart = offsetof(WindowState, Gate);
    constexpr size_t gateEnd = gateStart + sizeof(LibraryCallGate);
    std::memset(&Window, 0, gateStart);
    std::memset(reinterpret_cast<char*>(&Window) + gateEnd, 0, sizeof(WindowState) - gateEnd);
    Window.StyleMode = kept.StyleMode;
    Window.WindowMode = kept.WindowMode;
    Window.CloseDisabled = kept.CloseDisabled;
    Window.AllowMultipleInstances = kept.AllowMultipleInstances;
    Window.TitleSet = kept.TitleSet;
    Window.RunWhileInactive = kept.RunWhileInactive;
    Window.IconId = kept.IconId;
    Window.ScaleRateSet = kept.ScaleRateSet;
    Window.OsVersionCode = kept.OsVersionCode;
    Window.ScaleRateX = kept.ScaleRateX;
    Window.ScaleRateY = kept.ScaleRateY;
    std::memcpy(Window.WindowTitle, kept.WindowTitle, sizeof(kept.WindowTitle));
    std::memcpy(Window.ClassName, kept.ClassName, sizeof(kept.ClassName));
    // A count of 0, left when the system information was never logged, becomes 1. Loader-thread
    // start-up and the single-processor sound upkeep then always see at least one processor.
    Window.LogicalProcessorCount = kept.LogicalProcessorCount > 0 ? kept.LogicalProcessorCount : 1;
    std::memcpy(Window.OsDescription, kept.OsDescription, sizeof(kept.OsDescription));
    Window.ComStarted = kept.ComStarted;
    std::memcpy(Window.StartDirectory, kept.StartDirectory, sizeof(kept.StartDirectory));
}

// Builds the main window in numbered steps. On any failure it sets EndFlag and the end request,
// undoes the process settings and returns -1, and System_InitBody then reports that start-up
// failed.
int Window_Initialize() {
    // 1. Reset the record, keeping the settings and the call gate.
    Window_ResetState();

    // 2. Instance, window thread, asynchronous loading and the file module.
    WinAPI_EnsureLoaded();
    Window.Instance = WinAPI_GetModuleHandle(nullptr);
    Window.WindowThreadId = WinAPITable.GetCurrentThreadId();
    ASyncLoad_Prepare(Window.WindowThreadId);
    // The pump handed over here is the ungated one, because the caller already holds the call
    // gate.
    ASyncLoad_SetMessagePump(System_PollMessagesNoLock);  // waits for loader threads keep the window alive
    File_Initialize();

    // 3. Default class name.
    if (Window.ClassName[0] == 0)
        Window_CopyText(Window.ClassName, 256, Window.WindowTitle[0] != 0 ? Window.WindowTitle : DefaultClassName);

    // 4. Memory status; 5. content size.
    Window_LogMemoryStatus();
    int contentWidth = 0, contentHeight = 0;
    // In full screen this first lets the graphics core choose the display mode, so the content
    // size matches that mode.
    Window_GetContentSize(&contentWidth, &contentHeight);

    // 6. Timers.
    LARGE_INTEGER frequency{};
    // The reset above cleared the frequency and the counter switch that System_InitBody had set,
    // so they are read again here.
    if (WinAPITable.QueryPerformanceFrequency) WinAPITable.QueryPerformanceFrequency(&frequency);
    Window.PerfFrequency = frequency.QuadPart;
    Window.UsePerfCounter = frequency.QuadPart != 0 ? 1 : 0;
    const UINT period = Window_QueryFinestTimerPeriod();
    // The period is stored only when timeBeginPeriod succeeds, so the restore never ends a period
    // that was never begun.
    if (period != 0 && WinAPITable.timeBeginPeriod && WinAPITable.timeBeginPeriod(period) == TIMERR_NOERROR)
        Window.TimerPeriod = static_cast<int32_t>(period);

    // 7. Timer test.
    if (Window.UsePerfCounter) Window_TestTimers();
    // The time module gets the choice as the timer test left it.
    Time_SetPerfCounter(Window.UsePerfCounter, Window.PerfFrequency);

    // 8. Random numbers, screen saver.
    Random_Seed(static_cast<uint32_t>(GetMillisecondCount()));
    // The setting found first is saved, and Window_RestoreProcessSettings puts it back on failure
    // or at the end.
    Window_ScreenSaverOff();

    // 9. The window.
    if (!LibraryCore.NoWindow) {
        Log_AddTextShiftJIS("ソフトの二重起動検査... ");
        // A window of this class anywhere on the desktop counts as a running instance. Refusing
        // happens before the class is registered here, so nothing needs to be unregistered.
        if (WinAPI_FindWindow(Window.ClassName, nullptr) != nullptr) {
            if (Window.AllowMultipleInstances == 0) {
                Log_AddTextUTF16WithError(0x1010002, L"二重起動されています、ソフトを終了します\n");
                Window.EndFlag = 1;
                System_RequestEnd();
                Window_RestoreProcessSettings();
                return -1;
            }
            Log_AddTextShiftJIS("二重起動されていますが続行します\n");
        } else {
            Log_AddTextShiftJIS("二重起動はされていませんでした\n");
        }

        // While this is 1, Window_QueueActivate handles activations at once instead of queuing
        // them, because the pump is not what delivers messages during creation.
        Window.CreatingWindow = 1;
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = Window_MainWindow_MessageProc;
        windowClass.hInstance = Window.Instance;
        // IconId 0 falls back to a fixed resource number. Otherwise the low 16 bits of IconId name
        // the icon resource.
        windowClass.hIcon = WinAPI_LoadIcon(Window.Instance, MAKEINTRESOURCEW(Window.IconId == 0 ? 0x7F00 : (Window.IconId & 0xFFFF)));
        windowClass.hCursor = WinAPI_LoadCursor(nullptr, MAKEINTRESOURCEW(32512));
        // With a null brush the system does not paint the client area's background.
        windowClass.hbrBackground = static_cast<HBRUSH>(WinAPITable.GetStockObject(NULL_BRUSH));
        windowClass.lpszClassName = Window.ClassName;
        Log_AddTextShiftJIS("ウインドウクラスを登録します... ");
        // A failed registration only sets the end flags and start-up goes on. The window creation
        // below then decides whether -1 is returned.
        if (WinAPI_RegisterClassEx(&windowClass) != 0) {
            Window.ClassRegistered = 1;
            Log_AddTextShiftJIS("登録に成功しました\n");
        } else {
            Window.EndFlag = 1;
            System_RequestEnd();
        }

        if (Window.TitleSet == 0) Window_CopyText(Window.WindowTitle, 256, DefaultWindowTitle);

        // StyleMode indexes the table directly, so it must already be a valid index.
        const WindowStyleEntry& style = WindowStyleTable[Window.StyleMode];
        if (Window.WindowMode) {
            Log_AddTextShiftJIS("ウインドウモード起動用のウインドウを作成します\n");
            Window.MouseVisibleSetting = 1;
            int desktopWidth = 0, desktopHeight = 0, desktopLeft = 0, desktopTop = 0, dpiX = 96, dpiY = 96;
            Window_GetDesktopInfo(&desktopWidth, &desktopHeight, nullptr, nullptr, &desktopLeft, &desktopTop, nullptr,
                                  nullptr, &dpiX, &dpiY);
            double rateX = 1.0, rateY = 1.0;
            Window_GetScaleRate(&rateX, &rateY);
            // The scale follows the monitor DPI only when the program set no rate itself. For
            // example, a rate of 1.0 at 144 dpi becomes 1.5, and a 640x480 content size gives a
            // 960x720 client area.
            if (Window.ScaleRateSet == 0 && (dpiX != 96 || dpiY != 96)) {
                rateX = rateX * dpiX / 96.0;
                rateY = rateY * dpiY / 96.0;
                Window_SetScaleRate(rateX, rateY);
            }
            const int clientWidth = static_cast<int>(contentWidth * rateX);
            const int clientHeight = static_cast<int>(contentHeight * rateY);
            RECT rect = {0, 0, clientWidth, clientHeight};
            // This grows the rectangle from the client size to the outer window size, which makes
            // rect.left and rect.top negative by the frame. Example: a 1920-wide desktop at 0, a
            // 960-wide client and an 8-pixel frame give rect.left -8, windowWidth 976, and left
            // (1920 - 976) / 2 - 8 = 464.
            WinAPITable.AdjustWindowRectEx(&rect, style.WindowedStyle, FALSE, style.WindowedExStyle);
            const int windowWidth = rect.right - rect.left;
            const int windowHeight = rect.bottom - rect.top;
            const int left = desktopLeft + (desktopWidth - windowWidth) / 2 + rect.left;
            const int top = desktopTop + (desktopHeight - windowHeight) / 2 + rect.top;
            Log_AddFormatShiftJIS("ウインドウ矩形 ( %d, %d )-( %d, %d )", left, top, left + windowWidth,
                                  top + windowHeight);
            Window.MainWindow = WinAPI_CreateWindowEx(style.WindowedExStyle, Window.ClassName, Window.WindowTitle,
                                                      style.WindowedStyle, left, top, windowWidth, windowHeight,
                                                      nullptr, nullptr, Window.Instance, nullptr);
        } else {
            Log_AddTextShiftJIS("フルスクリーンモード用のウインドウを作成します\n");
            int dpiX = 96, dpiY = 96, desktopLeft = 0, desktopTop = 0, desktopWidth = 0, desktopHeight = 0;
            Window_GetDesktopInfo(&desktopWidth, &desktopHeight, nullptr, nullptr, &desktopLeft, &desktopTop, nullptr,
                                  nullptr, &dpiX, &dpiY);
            double rateX = 1.0, rateY = 1.0;
            Window_GetScaleRate(&rateX, &rateY);
            if (Window.ScaleRateSet == 0 && (dpiX != 96 || dpiY != 96))
                Window_SetScaleRate(rateX * dpiX / 96.0, rateY * dpiY / 96.0);
            Window.MouseVisibleSetting = 0;
            // The full-screen window sits at the desktop origin with the content size.
            Window.MainWindow = WinAPI_CreateWindowEx(style.FullScreenExStyle, Window.ClassName, Window.WindowTitle,
                                                      style.FullScreenStyle, desktopLeft, desktopTop, contentWidth,
                                                      contentHeight, nullptr, nullptr, Window.Instance, nullptr);
            // In resolution modes 2 and 3 the recorded client area covers the content size. In
            // every other mode it covers the whole desktop.
            const int mode = Graphics_Screen_GetFullScreenResolutionMode();
            Window.ClientRect.left = desktopLeft;
            Window.ClientRect.top = desktopTop;
            Window.ClientRect.right = desktopLeft + ((mode == 2 || mode == 3) ? contentWidth : desktopWidth);
            Window.ClientRect.bottom = desktopTop + ((mode == 2 || mode == 3) ? contentHeight : desktopHeight);
        }

        // Failure also clears CreatingWindow, so later activations are not treated as happening
        // during creation.
        if (Window.MainWindow == nullptr) {
            Window.EndFlag = 1;
            System_RequestEnd();
            Log_AddTextUTF16WithError(0x1010003, L"ウインドウの作成に失敗しました\n");
            Window.CreatingWindow = 0;
            // The class of a window that was never made is given back, so that a later start can
            // register it again.
            if (Window.ClassRegistered) {
                WinAPI_UnregisterClass(Window.ClassName, Window.Instance);
                Window.ClassRegistered = 0;
            }
            Window_RestoreProcessSettings();
            return -1;
        }
        Log_AddTextShiftJIS("ウインドウの作成に成功しました\n");
        Log_AddTextShiftJIS("ウインドウを表示します\n");
        WinAPITable.ShowWindow(Window.MainWindow, style.ShowCommand);
        WinAPITable.UpdateWindow(Window.MainWindow);
        if (WinAPITable.RegisterTouchWindow) WinAPITable.RegisterTouchWindow(Window.MainWindow, 0);

        // From here the window counts as active and not closing, so the pump does not wait for an
        // activation before the first frame.
        Window.DestroyRequested = 0;
        Window.Destroyed = 0;
        Window.ActiveFlag = 1;
        if (Window_IsTrueFullScreen()) {
            Log_AddTextShiftJIS("カーソルを不可視にしました\n");
            // ShowCursor keeps a display count. Calling it until the count goes negative hides the
            // cursor however many times it had been shown.
            while (WinAPITable.ShowCursor(FALSE) >= 0) {
            }
        }

        // A library started again keeps the IME of a field that used it when the library ended.
        Log_AddTextShiftJIS("ＩＭＥを無効にしました\n");
        // The IME is switched on for the window only while Ime_IsAttached reports one. Otherwise
        // FALSE turns it off.
        if (WinAPITable.WINNLSEnableIME) WinAPITable.WINNLSEnableIME(Window.MainWindow, Ime_IsAttached() ? TRUE : FALSE);

        // In windowed mode ClientRect holds the client area in screen coordinates. For example, an
        // origin of (472, 200) and a 960x720 client give {472, 200, 1432, 920}.
        if (Window.WindowMode) {
            RECT client{};
            if (WinAPITable.GetClientRect(Window.MainWindow, &client)) {
                POINT origin = {0, 0};
                WinAPITable.ClientToScreen(Window.MainWindow, &origin);
                Window.ClientRect = {origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
            }
        }

        Window_SetMouseCursorVisible(-1);
        Window.CloseState = CloseStateNormal;
        WinAPITable.BringWindowToTop(Window.MainWindow);
        Window_ProcessSize();
        // Activations that arrive during later pumping are queued again from here on.
        Window.CreatingWindow = 0;
        Window_RefreshDragAcceptFiles();
    }

    // This mark comes before the loader threads, so System_InitBody's LoaderThreads mark times
    // them on their own.
    System_StartupClock_Mark(StartupStep_Window);
    // 10. Loader threads, last, so that every field is set before any of them runs.
    if (ASyncLoad_StartThreads(Window.LogicalProcessorCount) != 0) {
        // The window stays up. System_InitBody's failure path, through System_InitFailed, does not
        // destroy it.
        Log_AddTextUTF16WithError(0x1010004, L"非同期読み込み処理を行うスレッドの立ち上げに失敗しました\n");
        Window.EndFlag = 1;
        System_RequestEnd();
        Window_RestoreProcessSettings();
        return -1;
    }
    return 0;
}

// Ends the window side. It returns 0 at once when a window was expected but none exists. Without a
// window it only sets the end flags. Otherwise it closes the window and waits for it, then stops
// the file module and the loader threads, and finally restores the process settings.
int Window_Terminate() {
    WinAPI_EnsureLoaded();
    if (Window.MainWindow == nullptr && !LibraryCore.NoWindow) return 0;
    Log_AddTextShiftJIS("ウィンドウ関連の終了処理... ");
    if (LibraryCore.NoWindow) {
        Window.EndFlag = 1;
        System_RequestEnd();
    } else {
        if (WinAPITable.WINNLSEnableIME) WinAPITable.WINNLSEnableIME(Window.MainWindow, TRUE);
        Window_SetMouseCursorVisible(1);
        // DestroyRequested makes sure WM_CLOSE is posted only once, even when the program already
        // asked for the close.
        if (Window.DestroyRequested == 0) {
            Window.DestroyRequested = 1;
            WinAPI_PostMessage(Window.MainWindow, WM_CLOSE, 0, 0);
        }
        // Bounded: a window that never reaches WM_DESTROY must not hang the shut-down.
        const int32_t start = GetMillisecondCount();
        // The pump returns -1 once EndFlag is 1, so a WM_QUIT also ends the wait. The 5000 ms
        // check bounds it otherwise.
        while (System_PollMessagesNoLock() == 0 && Window.Destroyed == 0) {
            if (GetMillisecondCount() - start > 5000) break;
        }
        // This may fail while the window still exists. System_EndBody unregisters again once the
        // window is gone.
        if (Window.ClassRegistered) {
            WinAPI_UnregisterClass(Window.ClassName, Window.Instance);
            Window.ClassRegistered = 0;
        }
        KeyInput_DeleteAll();
        Window_FreeDroppedFiles();
    }
    File_Terminate();
    // The loader threads are stopped before ASyncLoad_Finish.
    ASyncLoad_StopThreads();
    ASyncLoad_Finish();
    // The screen saver goes back to the setting found at start-up; both timer raises are undone.
    Window_RestoreProcessSettings();
    Log_AddTextShiftJIS("完了\n");
    return 0;
}

// Runs before Window_Initialize. The processor count, OS description and version code it sets are
// carried through the record reset. It also raises a timer period of its own, which lives outside
// the record.
int Window_LogSystemInfo() {
    WinAPI_EnsureLoaded();
    Log_AddTextShiftJIS("システムの情報を出力します\n");
    Log_Indent_Increase();
    char versionLine[64];
    std::snprintf(versionLine, sizeof(versionLine), "Vantrel Ver%s\n", LibraryVersionText);
    Log_AddTextShiftJIS(versionLine);

    SYSTEM_INFO info{};
    WinAPITable.GetSystemInfo(&info);
    Window.LogicalProcessorCount = static_cast<int32_t>(info.dwNumberOfProcessors);
    Log_AddFormatShiftJIS("論理プロセッサの数 : %d", Window.LogicalProcessorCount);

    Log_AddTextShiftJIS("ＯＳ  ");
    const wchar_t* name = L"";
    wchar_t servicePack[128] = {0};
    int build = -1;
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    // GetVersionEx reports at most 6.2 to a process without a compatibility manifest, so any
    // 6.2-or-higher answer is read again below.
    WinAPI_GetVersionEx(&version);
    Window_CopyText(servicePack, 128, version.szCSDVersion);
    // Only the low 16 bits of the build number are kept from this call.
    build = static_cast<int>(version.dwBuildNumber & 0xFFFF);
    DWORD major = version.dwMajorVersion, minor = version.dwMinorVersion;
    bool decided = false;
    // RtlGetVersion reports the real version and build. When it is missing, VerifyVersionInfoW
    // comparisons name the system, with no build number or service pack.
    if (version.dwPlatformId == VER_PLATFORM_WIN32_NT && major >= 6 && minor >= 2) {
        if (WinAPITable.RtlGetVersion) {
            RTL_OSVERSIONINFOW real{};
            real.dwOSVersionInfoSize = sizeof(real);
            if (WinAPITable.RtlGetVersion(&real) == 0) {
                major = real.dwMajorVersion;
                minor = real.dwMinorVersion;
                build = static_cast<int>(real.dwBuildNumber);
                Window_CopyText(servicePack, 128, real.szCSDVersion);
            }
        } else if (WinAPITable.VerifyVersionInfoW && WinAPITable.VerSetConditionMask) {
            // Returns whether the running system compares to wantMajor.wantMinor by the given
            // condition, checking both the major and the minor version.
            auto atLeast = [](DWORD wantMajor, DWORD wantMinor, BYTE condition) {
                OSVERSIONINFOEXW want{};
                want.dwOSVersionInfoSize = sizeof(want);
                want.dwMajorVersion = wantMajor;
                want.dwMinorVersion = wantMinor;
                ULONGLONG mask = WinAPITable.VerSetConditionMask(0, VER_MAJORVERSION, condition);
                mask = WinAPITable.VerSetConditionMask(mask, VER_MINORVERSION, condition);
                return WinAPITable.VerifyVersionInfoW(&want, VER_MAJORVERSION | VER_MINORVERSION, mask) != FALSE;
            };
            build = 0;
            servicePack[0] = 0;
            // decided skips the platform table below, since the name and code have already been
            // chosen.
            decided = true;
            if (atLeast(10, 0, VER_GREATER)) {
                name = L"10 After";
                Window.OsVersionCode = OsVersionWin10;
            } else if (atLeast(10, 0, VER_GREATER_EQUAL) || atLeast(6, 4, VER_GREATER_EQUAL)) {
                name = L"10";
                Window.OsVersionCode = OsVersionWin10;
            } else if (atLeast(6, 3, VER_GREATER_EQUAL)) {
                name = L"8.1";
                Window.OsVersionCode = 0x10B;
            } else {
                name = L"8";
                Window.OsVersionCode = 0x10A;
            }
        }
    }
    // Decodes platform, major and minor. Example: major 6, minor 1 gives index 1, "7" and version
    // code 0x108 + 1. A minor above 4 is clamped to index 4.
    if (!decided) {
        if (version.dwPlatformId == VER_PLATFORM_WIN32s) {
            name = L"3.1";
            Window.OsVersionCode = 0;
        } else if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
            if (minor == 0) {
                name = servicePack[0] == L'C' ? L"95OSR2" : L"95";
                Window.OsVersionCode = 1;
            } else if (minor == 10) {
                name = servicePack[0] == L'A' ? L"98SE" : L"98";
                Window.OsVersionCode = 2;
            } else {
                name = L"Me";
                Window.OsVersionCode = 3;
            }
        } else if (major <= 3) {
            name = L"NT 3.51";
            Window.OsVersionCode = 0x104;
        } else if (major == 4) {
            name = L"4.0";
            Window.OsVersionCode = 0x105;
        } else if (major == 5) {
            name = minor == 0 ? L"2000" : L"XP";
            Window.OsVersionCode = minor == 0 ? 0x106 : 0x107;
        } else if (major == 6) {
            static const wchar_t* const names[] = {L"Vista", L"7", L"8", L"8.1", L"10"};
            const DWORD index = minor > 4 ? 4 : minor;
            name = names[index];
            Window.OsVersionCode = static_cast<int32_t>(0x108 + index);
        } else {
            // With major 7 or more, a build of 22000 or more is named 11, and anything lower is
            // named 10.
            const bool eleven = build >= 22000;
            name = eleven ? L"11" : L"10";
            Window.OsVersionCode = eleven ? OsVersionWin11 : OsVersionWin10;
        }
    }
    // The name follows the 7 characters of "Windows". For example, name "10", build 19045 and no
    // service pack give "Windows10 ( Build 19045  )".
    wchar_t full[64] = L"Windows";
    const int prefix = 7;
    Window_CopyText(full + prefix, 64 - prefix, name);
    if (build >= 0)
        std::swprintf(Window.OsDescription, 256, L"%ls ( Build %d %ls )", full, build, servicePack);
    else
        Window_CopyText(Window.OsDescription, 256, full);
    Log_AddFormatUTF16(L"%s", Window.OsDescription);

    // The period is raised only once. Because it lives outside the record, the reset in
    // Window_Initialize keeps it, and Window_RestoreProcessSettings ends it.
    if (Window_InfoTimerPeriod == 0) {
        const UINT period = Window_QueryFinestTimerPeriod();
        if (period != 0 && WinAPITable.timeBeginPeriod && WinAPITable.timeBeginPeriod(period) == TIMERR_NOERROR)
            Window_InfoTimerPeriod = period;
    }
    Log_Indent_Decrease();
    return 0;
}

// Starts an apartment-threaded COM on the calling thread. It returns -1 when COM is already
// started or when CoInitializeEx is missing or fails. ComStarted is set only on success, so
// Window_Com_Terminate balances only a start that worked.
int Window_Com_Initialize() {
    WinAPI_EnsureLoaded();
    if (Window.ComStarted) return -1;
    Log_AddTextShiftJIS("ＣＯＭの初期化... ");
    if (WinAPITable.CoInitializeEx == nullptr || FAILED(WinAPITable.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        Log_AddTextShiftJIS("失敗\n");
        return -1;
    }
    Log_AddTextShiftJIS("成功\n");
    Window.ComStarted = 1;
    return 0;
}

// Returns -1 without calling CoUninitialize when this module did not start COM.
int Window_Com_Terminate() {
    WinAPI_EnsureLoaded();
    if (!Window.ComStarted) return -1;
    WinAPITable.CoUninitialize();
    Log_AddTextShiftJIS("ＣＯＭを終了... 完了\n");
    Window.ComStarted = 0;
    return 0;
}

// Brings window to the front. It attaches its input to the thread that owns the foreground window
// and sets the foreground lock timeout to 0 around SetForegroundWindow. It then puts the timeout
// back and detaches. With reposition 1, the main window, not necessarily window, becomes topmost.
void Window_ForceForeground(HWND window, int reposition) {
    WinAPI_EnsureLoaded();
    HWND foreground = WinAPITable.GetForegroundWindow();
    const DWORD foregroundThread = foreground ? WinAPITable.GetWindowThreadProcessId(foreground, nullptr) : 0;
    const DWORD windowThread = WinAPITable.GetWindowThreadProcessId(window, nullptr);
    if (foregroundThread) WinAPITable.AttachThreadInput(windowThread, foregroundThread, TRUE);
    DWORD timeout = 0;
    WinAPI_SystemParametersInfo(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
    WinAPI_SystemParametersInfo(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
    WinAPITable.SetForegroundWindow(window);
    // For this setting the timeout is passed as the pointer value itself.
    WinAPI_SystemParametersInfo(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(timeout)), 0);
    if (foregroundThread) WinAPITable.AttachThreadInput(windowThread, foregroundThread, FALSE);
    if (reposition == 1)
        WinAPITable.SetWindowPos(Window.MainWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOREDRAW);
}

// Every output pointer may be null. The current display's entry from the display list fills them
// all. Without an entry, system metrics and the screen DC are used, and left, top and the mode
// sizes are left as the caller set them.
int Window_GetDesktopInfo(int* desktopWidth, int* desktopHeight, int* colourBits, int* refreshRate, int* desktopLeft,
                          int* desktopTop, int* modeWidth, int* modeHeight, int* dpiX, int* dpiY) {
    WinAPI_EnsureLoaded();
    if (Graphics_Display_GetCount() <= 0) Graphics_Display_SetupInfo();
    const GraphicsDisplayInfo* display = Graphics_Display_Get(Graphics_Display_GetCurrentIndex());
    if (display != nullptr) {
        if (desktopWidth) *desktopWidth = display->Width;
        if (desktopHeight) *desktopHeight = display->Height;
        if (colourBits) *colourBits = display->ColourBits;
        if (refreshRate) *refreshRate = display->RefreshRate;
        if (desktopLeft) *desktopLeft = display->Left;
        if (desktopTop) *desktopTop = display->Top;
        if (modeWidth) *modeWidth = display->ModeWidth;
        if (modeHeight) *modeHeight = display->ModeHeight;
        if (dpiX) *dpiX = display->DpiX;
        if (dpiY) *dpiY = display->DpiY;
        return 0;
    }
    if (desktopWidth) *desktopWidth = WinAPITable.GetSystemMetrics(SM_CXSCREEN);
    if (desktopHeight) *desktopHeight = WinAPITable.GetSystemMetrics(SM_CYSCREEN);
    HDC dc = WinAPITable.GetDC(nullptr);
    if (dc != nullptr) {
        if (colourBits) *colourBits = WinAPITable.GetDeviceCaps(dc, BITSPIXEL) * WinAPITable.GetDeviceCaps(dc, PLANES);
        if (refreshRate) *refreshRate = WinAPITable.GetDeviceCaps(dc, VREFRESH);
        if (dpiX) *dpiX = WinAPITable.GetDeviceCaps(dc, LOGPIXELSX);
        if (dpiY) *dpiY = WinAPITable.GetDeviceCaps(dc, LOGPIXELSY);
        WinAPITable.ReleaseDC(nullptr, dc);
    }
    return 0;
}

// Returns the height as well as filling width and height.
int Window_GetContentSize(int* width, int* height) {
    int w = 640, h = 480;
    if (!Window.WindowMode) Graphics_Screen_ChooseFullScreenDisplayMode();
    GetMainScreenSize(&w, &h);
    if (width) *width = w;
    if (height) *height = h;
    return h;
}

// A negative index means the current display, and an index at or past the count returns -1. When
// the list has no entry, the desktop DPI is used, and 96 is left if even that cannot be read.
int Window_GetMonitorDpi(int* dpiX, int* dpiY, int displayIndex) {
    if (Graphics_Display_GetCount() <= 0) Graphics_Display_SetupInfo();
    const int count = Graphics_Display_GetCount();
    if (displayIndex >= count && displayIndex >= 0) return -1;
    const GraphicsDisplayInfo* display =
        Graphics_Display_Get(displayIndex < 0 ? Graphics_Display_GetCurrentIndex() : displayIndex);
    int x = 96, y = 96;
    if (display != nullptr) {
        x = display->DpiX;
        y = display->DpiY;
    } else {
        Window_GetDesktopInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &x, &y);
    }
    if (dpiX) *dpiX = x;
    if (dpiY) *dpiY = y;
    return 0;
}

HWND Window_GetMainHandle() { return Window.MainWindow; }
HWND Window_GetOutputWindow() { return Window.MainWindow; }
int Window_GetActiveFlag() { return Window.ActiveFlag; }
int Window_IsWindowed() { return Window.WindowMode; }
int GetRunWhileInactive() { return Window.RunWhileInactive; }
int Window_IsDestroyRequested() { return Window.DestroyRequested; }

// True full screen means not windowed with a full-screen resolution mode other than 0.
int Window_IsTrueFullScreen() {
    return Window.WindowMode == 0 && Graphics_Screen_GetFullScreenResolutionMode() != 0 ? 1 : 0;
}

int Window_IsNormalWindow() { return Window_IsTrueFullScreen() ? 0 : 1; }

int Window_IsLayered() { return Window.LayeredWindow[0] || Window.LayeredWindow[1] ? 1 : 0; }

// Shows part of a picture as the per-pixel-alpha content of a layered main window. The area must
// lie inside the image and be non-empty. In a 100x50 image, {10, 10, 110, 20} is refused because
// its right edge exceeds 100. The picture is converted to 32-bit ARGB in a top-down section,
// premultiplied, and handed to UpdateLayeredWindow.
int Window_UpdateLayeredFromBackBuffer(const void* baseImage, const RECT* sourceRect, const void* pixels, int flagA,
                                       int flagB) {
    const BaseImage* image = static_cast<const BaseImage*>(baseImage);
    if (image == nullptr || image->pixels == nullptr || Window.MainWindow == nullptr) return -1;
    RECT area = {0, 0, image->width, image->height};
    if (sourceRect != nullptr) area = *sourceRect;
    if (area.left < 0 || area.top < 0 || area.right > image->width || area.bottom > image->height ||
        area.right <= area.left || area.bottom <= area.top)
        return -1;
    WinAPI_EnsureLoaded();
    if (WinAPITable.UpdateLayeredWindow == nullptr || WinAPITable.CreateDIBSection == nullptr) return -1;
    const int width = area.right - area.left, height = area.bottom - area.top;

    // A top-down 32-bit section of the picture, alpha premultiplied as per-pixel alpha wants it.
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HDC screenDc = WinAPITable.GetDC(nullptr);
    const HBITMAP section = WinAPITable.CreateDIBSection(screenDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HDC memoryDc = section != nullptr ? WinAPITable.CreateCompatibleDC(screenDc) : nullptr;
    int result = -1;
    if (memoryDc != nullptr && bits != nullptr) {
        ColorFormatDesc argb = {};
        BaseImage_ColorFormat_InitARGB8(&argb);
        const BaseImageRect source = {area.left, area.top, area.right, area.bottom};
        BaseImage_ColorConvertBlt(bits, width * 4, &argb, image->pixels, image->pitch, &image->format, nullptr, 0,
                                  nullptr, 0, 0, &source, 0, 0, 0, 0, 0, 0, 0, 0);
        uint8_t* pixel = static_cast<uint8_t*>(bits);
        // Bytes 0 to 2 hold the colour and byte 3 the alpha. Each colour is scaled by alpha with
        // rounding: colour 200 at alpha 128 gives (25600 + 127) / 255 = 100.
        for (int64_t i = 0; i < static_cast<int64_t>(width) * height; ++i, pixel += 4)
            for (int c = 0; c < 3; ++c) pixel[c] = static_cast<uint8_t>((pixel[c] * pixel[3] + 127) / 255);
        const HGDIOBJ previous = WinAPITable.SelectObject(memoryDc, section);
        POINT origin = {0, 0};
        SIZE size = {width, height};
        // A constant alpha of 255 leaves the per-pixel alpha as it is.
        BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        result = WinAPITable.UpdateLayeredWindow(Window.MainWindow, screenDc, nullptr, &size, memoryDc, &origin, 0,
                                                 &blend, ULW_ALPHA)
                     ? 0
                     : -1;
        // The previous bitmap goes back into the memory DC before the section is deleted below.
        WinAPITable.SelectObject(memoryDc, previous);
    }
    // Each object is released only if it was made, which covers every partial failure above.
    if (memoryDc != nullptr) WinAPITable.DeleteDC(memoryDc);
    if (section != nullptr) WinAPITable.DeleteObject(section);
    if (screenDc != nullptr) WinAPITable.ReleaseDC(nullptr, screenDc);
    return result;
}

}  // namespace Vantrel
