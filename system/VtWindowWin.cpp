// The main window's procedure: activity, size and place, repaint, closing, cursor visibility,
// character filtering, mouse buttons and wheel, touch, device changes and the library's private
// messages; activation changes are deferred to the end of the message drain.
// Stands on the window state, the pump's activation queue, the graphics core's screen services,
// sound and movie pausing, input, key input and the log.
#include <cstdlib>
#include <cstring>

#include "foundation/VtWinAPI.h"
#include <dbt.h>
#include "foundation/VtLog.h"
#include "foundation/VtMemory.h"
#include "foundation/VtNetwork.h"
#include "foundation/VtWinAPI.h"
#include "foundation/VtWinAPIText.h"
#include "graphics/VtGraphicsDispatch.h"
#include "graphics/VtGraphicsScreen.h"
#include "graphics_d3d11/VtGraphicsD3D11Window.h"
#include "movie/VtMovie.h"
#include "sound/VtSound.h"
#include "system/VtInput.h"
#include "system/VtInputKeyMouseWin.h"
#include "system/VtInputPadWin.h"
#include "system/VtPadVibration.h"
#include "system/VtSystem.h"
#include "system/VtSystemNeighbours.h"
#include "system/VtTime.h"
#include "system/VtWindow.h"
#include "system/VtWindowSettings.h"
#include "system/VtWindowWin.h"

namespace Vantrel {

namespace {

// WM_KEYDOWN keys that enter the key-input buffer as control characters.
struct KeyCharEntry {
    WPARAM VirtualKey;
    wchar_t Character;
};
// Window_OnKeyDown searches this table in order. A key that is not listed stocks nothing, and each
// listed key maps to exactly one character.
const KeyCharEntry KeyCharTable[] = {
    {VK_DELETE, 0x10}, {VK_LEFT, 0x1D}, {VK_RIGHT, 0x1C}, {VK_UP, 0x1E},   {VK_DOWN, 0x1F},
    {VK_HOME, 0x1A},   {VK_END, 0x19},  {VK_PRIOR, 0x17}, {VK_NEXT, 0x15},
};

// The Windows 10 test gates both the IME checks and the repeat suppression below. On older systems
// every key down and every WM_CHAR that passes the other checks is stocked.
bool Window_IsWindows10OrLater() { return Window.OsVersionCode >= OsVersionWin10; }

// A key down stocks its table character unless the key-input buffer is full, an IME composition is
// running (Windows 10 or later) or the same character was stocked within 40 ms. Example: VK_LEFT
// at 1000 ms, then again at 1030 ms: the second is dropped (30 <= 40). At 1041 ms it would be
// stocked.
void Window_OnKeyDown(WPARAM key) {
    if (KeyInput_IsCharBufferFull()) return;
    if (Window_IsWindows10OrLater() && Ime_IsCompositionActive()) return;
    for (const KeyCharEntry& entry : KeyCharTable) {
        if (entry.VirtualKey != key) continue;
        // The subtraction is done in uint32_t, so a wrap of the millisecond count between two keys
        // still gives the true short gap.
        const uint32_t now = static_cast<uint32_t>(GetMillisecondCount());
        // LastChar and LastCharTime are shared with Window_OnChar. A key down and a WM_CHAR that
        // yield the same character within the window therefore stock it only once.
        if (Window_IsWindows10OrLater() && now - Window.LastCharTime <= 40 && Window.LastChar == entry.Character)
            return;
        Window.LastCharTime = now;
        Window.LastChar = entry.Character;
        KeyInput_StockChar(entry.Character);
        return;
    }
}

// Filters WM_CHAR on Windows 10 or later: it drops characters above 0x20 while IME conversion is
// open, drops everything during a composition, and drops the same code repeated within 40 ms. That
// test is strict (<), while the key-down test is <=. Codes that pass reach the buffer only if they
// are printable, a line feed or in the switch list below.
void Window_OnChar(WPARAM wParam) {
    const uint32_t now = static_cast<uint32_t>(GetMillisecondCount());
    const wchar_t character = static_cast<wchar_t>(wParam);
    if (Window_IsWindows10OrLater()) {
        // While conversion is open, only codes up to 0x20 (space included) get through; an active
        // composition blocks all of them.
        if ((Ime_IsConversionOpen() && character > 0x20) || Ime_IsCompositionActive()) return;
        if (now - Window.LastCharTime < 40 && Window.LastChar == static_cast<int32_t>(wParam)) return;
    }
    // The time and code are recorded before the code is judged. A control code that is dropped by
    // the switch below still suppresses its own repeat for 40 ms.
    Window.LastCharTime = now;
    Window.LastChar = static_cast<int32_t>(wParam);
    // A line feed is stocked as a carriage return, so both enter the buffer as the same code.
    if (character == 0x0A) {
        KeyInput_StockChar(0x0D);
        return;
    }
    if (character >= 0x20) {
        KeyInput_StockChar(character);
        return;
    }
    // Only the listed control codes are stocked; for example, 0x08 passes and 0x07 is dropped.
    switch (character) {
        case 0x01: case 0x03: case 0x08: case 0x09: case 0x0D: case 0x10: case 0x16: case 0x18: case 0x1B:
            KeyInput_StockChar(character);
            break;
        default:
            break;
    }
}

// Shows or hides the cursor by calling ShowCursor until the display count crosses the threshold.
void Window_ApplyCursorRule() {
    // Each ShowCursor call moves the system display counter by one. Each loop stops at the first
    // count that crosses zero, whatever count it started from. Example: from -3, three TRUE calls
    // give -2, -1, 0 and the loop ends at 0.
    if (Window.MouseVisible == 1 || (Window.WindowMode && !Window_IsCursorInClient())) {
        while (WinAPITable.ShowCursor(TRUE) < 0) {
        }
    } else {
        // Clearing the cursor shape first makes it vanish at once, before the counter drops below
        // zero.
        WinAPITable.SetCursor(nullptr);
        while (WinAPITable.ShowCursor(FALSE) >= 0) {
        }
    }
}

// lParam holds client coordinates as signed 16-bit halves, and the int16_t casts keep negative
// values negative. Adding the ClientRect origin turns them into screen coordinates, which
// Window_ScreenToDrawPosition expects.
void Window_OnMouse(UINT message, LPARAM lParam) {
    const int clientX = static_cast<int16_t>(LOWORD(lParam));
    const int clientY = static_cast<int16_t>(HIWORD(lParam));
    int x = 0, y = 0;
    Window_ScreenToDrawPosition(clientX + Window.ClientRect.left, clientY + Window.ClientRect.top, &x, &y);
    int button = 0, pressed = 0;
    // Buttons are logged as the codes 1, 2 and 4. A plain WM_MOUSEMOVE gets button 0, logs nothing
    // and only reapplies the cursor rule.
    switch (message) {
        case WM_LBUTTONDOWN: button = 1; pressed = 1; break;
        case WM_RBUTTONDOWN: button = 2; pressed = 1; break;
        case WM_MBUTTONDOWN: button = 4; pressed = 1; break;
        case WM_LBUTTONUP: button = 1; break;
        case WM_RBUTTONUP: button = 2; break;
        case WM_MBUTTONUP: button = 4; break;
        default: break;
    }
    if (button != 0) {
        // A press is logged twice, as a click and as an input event; a release is logged only as
        // an input event.
        if (pressed) Input_LogMouseClick(button, x, y);
        Input_LogMouseInput(button, pressed, x, y);
    }
    Window_ApplyCursorRule();
}

// Deltas in the same direction add up. A delta against the stored direction replaces the sum
// instead of reducing it. Example: accumulator 240, delta -120 gives -120, not 120; a zero delta
// adds nothing.
void Window_AccumulateWheel(int32_t& accumulator, int delta) {
    if ((delta < 0 && accumulator > 0) || (delta > 0 && accumulator < 0))
        accumulator = delta;
    else
        accumulator += delta;
}

// Up to 16 points are read into the stack array; larger counts use heap memory, which is freed at
// the end. The touch handle is closed whether or not the read succeeded.
void Window_OnTouch(WPARAM wParam, LPARAM lParam) {
    if (WinAPITable.GetTouchInputInfo == nullptr) return;
    const UINT count = LOWORD(wParam);
    if (count == 0) return;
    TOUCHINPUT local[16];
    TOUCHINPUT* inputs = local;
    if (count > 16) {
        inputs = static_cast<TOUCHINPUT*>(Memory_Allocate(static_cast<uint32_t>(sizeof(TOUCHINPUT) * count), "VtWindowWin", __LINE__));
        if (inputs == nullptr) return;
    }
    HTOUCHINPUT handle = reinterpret_cast<HTOUCHINPUT>(lParam);
    if (WinAPITable.GetTouchInputInfo(handle, count, inputs, sizeof(TOUCHINPUT))) {
        WindowTouchRecord record{};
        // The first point's dwTime, in milliseconds, is scaled by 1000 to give the record's Time.
        record.Time = static_cast<int64_t>(inputs[0].dwTime) * 1000;
        for (UINT i = 0; i < count && record.PointCount < WindowTouchPointMax; ++i) {
            // Points being lifted are skipped, so the record lists only points still in contact,
            // at most WindowTouchPointMax of them.
            if (inputs[i].dwFlags & TOUCHEVENTF_UP) continue;
            WindowTouchPoint& point = record.Points[record.PointCount++];
            point.Device = 0;
            point.Id = static_cast<int>(inputs[i].dwID);
            // TOUCHINPUT coordinates are in hundredths of a screen pixel, so dividing by 100 gives
            // the screen pixels Window_ScreenToDrawPosition takes.
            Window_ScreenToDrawPosition(inputs[i].x / 100, inputs[i].y / 100, &point.X, &point.Y);
        }
        Input_LogTouch(&record);
    }
    if (WinAPITable.CloseTouchInputHandle) WinAPITable.CloseTouchInputHandle(handle);
    if (inputs != local) Memory_Free(inputs);
}

void Window_OnDropFiles(HDROP drop) {
    // The index 0xFFFFFFFF asks DragQueryFile for the number of dropped files rather than for a
    // name.
    const UINT count = WinAPI_DragQueryFile(drop, 0xFFFFFFFF, nullptr, 0);
    // Files beyond MaxDroppedFiles are ignored, and an allocation failure stops the loop. The
    // stored names stay owned by Window.DroppedFiles until Window_FreeDroppedFiles.
    for (UINT i = 0; i < count && Window.DroppedFileCount < MaxDroppedFiles; ++i) {
        const UINT length = WinAPI_DragQueryFile(drop, i, nullptr, 0);
        // DragQueryFile reports the length without the terminator, hence length + 1 characters for
        // both the buffer and the copy.
        wchar_t* name = static_cast<wchar_t*>(Memory_Allocate((length + 1) * sizeof(wchar_t), "VtWindowWin", __LINE__));
        if (name == nullptr) break;
        WinAPI_DragQueryFile(drop, i, name, length + 1);
        Window.DroppedFiles[Window.DroppedFileCount++] = name;
    }
    if (WinAPITable.DragFinish) WinAPITable.DragFinish(drop);
}

// The window counts as inactive while the user moves it or uses its system menu.
void Window_EnterModalLoop() {
    // The ModalLoop guard makes a run of entry messages deactivate only once, for example
    // WM_NCRBUTTONDOWN followed by WM_ENTERMENULOOP. Deactivation is processed at once, while the
    // matching exit only queues the activation.
    if (Window_IsNormalWindow() && Window.ModalLoop == 0) {
        Window.ModalLoop = 1;
        Window_ProcessActivate(0, 0, 0, 1);
    }
}

void Window_ExitModalLoop() {
    if (Window.ModalLoop == 1) {
        Window.ModalLoop = 0;
        Window_QueueActivate(1, 0, 0, 1);
    }
}

// Every case in the main procedure that breaks instead of returning ends here, so default
// processing still follows the library's own handling.
LRESULT Window_PassOn(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return WinAPI_DefWindowProc(window, message, wParam, lParam);
}

}  // namespace

// Frees each stored name and resets the count, so the next drop fills the list from slot 0.
void Window_FreeDroppedFiles() {
    for (int i = 0; i < Window.DroppedFileCount; ++i) {
        Memory_Free(Window.DroppedFiles[i]);
        Window.DroppedFiles[i] = nullptr;
    }
    Window.DroppedFileCount = 0;
}

// GetClientRect always gives an origin of 0,0, so right and bottom are the width and height.
// Example: a 640x480 client at screen 100,50 yields {100, 50, 740, 530}. On failure it returns -1
// and leaves rect untouched.
int Window_ReadClientScreenRect(RECT* rect) {
    RECT client{};
    if (!WinAPITable.GetClientRect(Window.MainWindow, &client)) return -1;
    POINT origin = {0, 0};
    WinAPITable.ClientToScreen(Window.MainWindow, &origin);
    *rect = {origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    return 0;
}

LRESULT CALLBACK Window_MainWindow_MessageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WinAPI_EnsureLoaded();
    switch (message) {
        case WM_DESTROY:
            Log_AddTextShiftJIS("ウインドウが破棄されようとしています\n");
            // Posting the quit message ends the message pump. EndFlag and System_RequestEnd let
            // the rest of the library wind down as well.
            Window.Destroyed = 1;
            WinAPITable.PostQuitMessage(0);
            Window.EndFlag = 1;
            System_RequestEnd();
            Log_AddTextShiftJIS("ソフトを終了する準備が整いました\n");
            break;
        case WM_MOVE:
            WinAPITable.GetWindowRect(window, &Window.WindowRect);
            // WindowRect is refreshed on every move, but ClientRect only for a normal window
            // outside a mode change.
            if (Window_IsNormalWindow() && !Window.ModeChanging) Window_ProcessMove(lParam);
            break;
        case WM_SIZE: {
            WinAPITable.GetWindowRect(window, &Window.WindowRect);
            // Maximised is cleared by any size other than a maximise. The pre-maximise rects are
            // saved only when coming from a normal state. Example: maximise, minimise, maximise
            // again: the second maximise sees wasMinimised and keeps the rects saved by the first.
            const int wasMaximised = Window.Maximised, wasMinimised = Window.MinimisedFlag;
            Window.MinimisedFlag = wParam == SIZE_MINIMIZED ? 1 : 0;
            if (wParam != SIZE_MAXIMIZED) Window.Maximised = 0;
            if (wParam == SIZE_MAXIMIZED) {
                if (!wasMaximised && !wasMinimised) {
                    Window.MaximisedSavedClientRect = Window.ClientRect;
                    Window.MaximisedSavedWindowRect = Window.WindowRect;
                }
                Window.Maximised = 1;
            }
            Window_ProcessSize();
            break;
        }
        case WM_ACTIVATE:
            // Only queued here; the pump handles it after the message drain.
            Window_QueueActivate(wParam, lParam, 0, 0);
            break;
        case WM_PAINT: {
            PAINTSTRUCT paint{};
            // BeginPaint and EndPaint always run as a pair, which validates the region even when
            // nothing is drawn. Returning 0 keeps DefWindowProc out.
            HDC dc = WinAPITable.BeginPaint(window, &paint);
            if (Window_IsNormalWindow()) {
                Window.InPaint = 1;
                Window_ProcessPaint(dc, &paint.rcPaint, 0);
                Window.InPaint = 0;
            }
            WinAPITable.EndPaint(window, &paint);
            return 0;
        }
        case WM_CLOSE:
            Log_AddTextShiftJIS("ウインドウを閉じようとしています\n");
            // The window is destroyed unless closing is disabled, or always once the close state
            // is ending. Otherwise the press is only recorded for CheckWindowCloseRequest.
            // Returning 0 stops DefWindowProc from destroying the window itself.
            if (Window.CloseDisabled == 0 || Window.CloseState == CloseStateEnding) WinAPITable.DestroyWindow(window);
            if (Window.CloseState == CloseStateNormal) Window.CloseState = CloseStateCloseBox;
            return 0;
        case WM_ACTIVATEAPP:
            // Only losing the application's activation is queued from here; gaining it comes
            // through WM_ACTIVATE.
            if (wParam == 0) Window_QueueActivate(0, lParam, 1, 0);
            break;
        case WM_SETCURSOR:
            // A cursor message while ModalLoop is 1 ends the modal state just as
            // Window_ExitModalLoop does. Window_SetMouseCursorVisible posts WM_SETCURSOR to reach
            // the cursor rule here.
            if (Window.ModalLoop == 1) {
                Window.ModalLoop = 0;
                Window_QueueActivate(1, 0, 0, 1);
            }
            Window_ApplyCursorRule();
            break;
        case WM_DISPLAYCHANGE:
            if (Window_IsNormalWindow() && !Window.ModeChanging) {
                // wParam is the new colour depth. A change to 24 or 8 bits, or any change without
                // a restore callback, posts WM_CLOSE. DestroyRequested makes that happen only
                // once.
                if (static_cast<int>(wParam) != GetScreenColorBitDepth()) {
                    if (Graphics_Image_HasRestoreCallback() && wParam != 24 && wParam != 8) {
                        Movie_ResumeAll();
                    } else {
                        Log_AddTextShiftJIS(
                            "復元関数が登録されていないためか画面が24ビットカラー、又は8ビットカラーに変更されたため終了します\n");
                        if (!Window.DestroyRequested) {
                            Window.DestroyRequested = 1;
                            WinAPI_PostMessage(window, WM_CLOSE, 0, 0);
                        }
                    }
                } else {
                    Window.DisplayChanged = 1;
                }
            } else {
                Window.DisplayChanged = 1;
            }
            break;
        // A right click on the frame, a menu loop and the start of a size or move all count as
        // entering the modal state.
        case WM_NCRBUTTONDOWN:
        case WM_ENTERMENULOOP:
        case WM_ENTERSIZEMOVE:
            Window_EnterModalLoop();
            break;
        case WM_EXITMENULOOP:
        case WM_EXITSIZEMOVE:
            Window_ExitModalLoop();
            break;
        case WM_KEYDOWN:
            Window_OnKeyDown(wParam);
            break;
        case WM_CHAR:
            Window_OnChar(wParam);
            break;
        case WM_SYSCHAR:
            // System characters are swallowed instead of reaching DefWindowProc.
            return 0;
        case WM_SYSCOMMAND: {
            // The low four bits of a system command are reserved for the system, so they are
            // masked off before comparing. Returning 1 for monitor power and screen saver keeps
            // DefWindowProc from acting on them.
            const WPARAM command = wParam & 0xFFF0;
            if (command == SC_MOVE) Window_EnterModalLoop();
            if (command == SC_MONITORPOWER || command == SC_SCREENSAVE) return 1;
            break;
        }
        case WM_IME_STARTCOMPOSITION:
        case WM_IME_ENDCOMPOSITION:
        case WM_IME_COMPOSITION:
        case WM_IME_SETCONTEXT:
        case WM_IME_NOTIFY:
        case WM_IME_REQUEST:
            // The IME handler's result replaces default processing for all of these messages.
            return Ime_HandleWindowMessage(window, message, wParam, lParam);
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
            Window_OnMouse(message, lParam);
            break;
        case WM_MOUSEWHEEL:
            // The wheel delta is the signed high word of wParam.
            Window_AccumulateWheel(Window.WheelV, static_cast<int16_t>(HIWORD(wParam)));
            break;
        case WM_MOUSEHWHEEL:
            Window_AccumulateWheel(Window.WheelH, static_cast<int16_t>(HIWORD(wParam)));
            break;
        case WM_MOVING:
            WinAPITable.GetWindowRect(window, &Window.WindowRect);
            // In true full screen, the rect the system proposes in lParam is overwritten with the
            // current one, so dragging cannot move the window.
            if (Window_IsTrueFullScreen()) *reinterpret_cast<RECT*>(lParam) = Window.WindowRect;
            break;
        case WM_DEVICECHANGE:
            // Only sets a flag; nothing is rescanned here.
            if (wParam == DBT_DEVNODES_CHANGED) Window.DevicesChanged = 1;
            break;
        case WM_DROPFILES:
            Window_OnDropFiles(reinterpret_cast<HDROP>(wParam));
            break;
        case WM_TOUCH:
            Window_OnTouch(wParam, lParam);
            break;
        case MM_MCINOTIFY:
            Sound_Midi_OnMciNotify();
            break;
        case 0x46F:
            // wParam 1 sets the F10 report, and any other value clears it.
            if (wParam == 1)
                Input_SetReportF10();
            else
                Input_ClearReportF10();
            break;
        case 0x505:
            // The socket handler's result is returned as is, without default processing.
            return Network_OnSocketMessage(window, 0x505, wParam, lParam);
        default:
            break;
    }
    return Window_PassOn(window, message, wParam, lParam);
}

// InActivate stays set for the whole call and is cleared on every return path. While the window is
// being created only ActiveFlag is recorded.
int Window_ProcessActivate(WPARAM wParam, LPARAM lParam, int fromActivateApp, int skipBackPicture) {
    WinAPI_EnsureLoaded();
    Window.InActivate = 1;
    if (Window.CreatingWindow == 1) {
        Window.ActiveFlag = LOWORD(wParam) != 0 ? 1 : 0;
        Window.InActivate = 0;
        return 0;
    }
    // For WM_ACTIVATE, the high word is the minimised flag. An activation of a minimised window
    // therefore counts as inactive.
    const int active = (LOWORD(wParam) != 0 && HIWORD(wParam) == 0) ? 1 : 0;
    // An unchanged state returns early, so a deactivation arriving from both WM_ACTIVATE and
    // WM_ACTIVATEAPP is processed once.
    if (active == Window.ActiveFlag) {
        Window.InActivate = 0;
        return 0;
    }
    Window.ActiveFlag = active;
    const bool trueFullScreen = Window_IsTrueFullScreen() != 0;
    if (active) {
        Ime_RequestReopenIfOpen();
        if (!trueFullScreen) Graphics_Dispatch_Device_CheckLostOnActivate();
        // Full-screen state and the screen are restored only in true full screen and after the
        // library has finished initialising.
        if (trueFullScreen && LibraryCore.Initialised) {
            Graphics_D3D11_TargetWindow_SetFullscreenState(1);
            Graphics_Screen_RestoreOnActivate();
        }
        // With RunWhileInactive set, movies and sounds keep playing across activity changes.
        if (!Window.RunWhileInactive) {
            Movie_ResumeAll();
            PauseAllSounds(0);
            PauseAllSoftSoundPlayers(0);
        }
        Input_ReacquireDevices();
    } else {
        if (!Window.RunWhileInactive) {
            Movie_PauseAll();
            PauseAllSounds(1);
            PauseAllSoftSoundPlayers(1);
        }
        Input_ReacquireDevices();
        // Losing activation in true full screen leaves full screen, releases device objects,
        // resets the display mode and minimises the window. Without a restore callback it posts
        // WM_CLOSE and returns -1.
        if (trueFullScreen) {
            Graphics_D3D11_TargetWindow_SetFullscreenState(0);
            Graphics_Dispatch_DeviceObjects_ReleaseAll();
            Graphics_Display_ChangeSettings(nullptr, 0);
            WinAPITable.ShowWindow(Window.MainWindow, SW_MINIMIZE);
            if (!Graphics_Image_HasRestoreCallback()) {
                Log_AddTextShiftJIS("復元関数が登録されていないため終了します\n");
                WinAPI_PostMessage(Window.MainWindow, WM_CLOSE, 0, 0);
                Joypad_RefreshVibrationIfReady(0);
                Window.InActivate = 0;
                return -1;
            }
        }
    }
    Joypad_RefreshVibrationIfReady(0);
    Window.InActivate = 0;
    return 0;
}

// The client size is the content size times the scale rate; a maximised window uses the stored
// rates instead, falling back to 1.0. Example: 640x480 content at rate 1.5 gives a 960x720 client.
int Window_ProcessSize() {
    WinAPI_EnsureLoaded();
    if (Window.MainWindow == nullptr) return 0;
    if (!Window_IsNormalWindow()) return 0;
    int contentWidth = 0, contentHeight = 0;
    Window_GetContentSize(&contentWidth, &contentHeight);
    double rateX = 1.0, rateY = 1.0;
    Window_GetScaleRate(&rateX, &rateY);
    if (Window.Maximised) {
        rateX = Window.ScaleRateX > 0 ? Window.ScaleRateX : 1.0;
        rateY = Window.ScaleRateY > 0 ? Window.ScaleRateY : 1.0;
    }
    const int clientWidth = static_cast<int>(contentWidth * rateX);
    const int clientHeight = static_cast<int>(contentHeight * rateY);
    RECT windowRect{}, client{};
    WinAPITable.GetWindowRect(Window.MainWindow, &windowRect);
    if (Window_ReadClientScreenRect(&client) != 0) return 0;
    Window.ClientRect.left = client.left;
    Window.ClientRect.top = client.top;
    Window.ClientRect.right = client.left + clientWidth;
    Window.ClientRect.bottom = client.top + clientHeight;
    // The frame size is the difference between the window size and the client size. Example: a
    // 976x759 window around a 960x720 client gives 16x39, which is added to the new client size.
    const int frameWidth = (windowRect.right - windowRect.left) - (client.right - client.left);
    const int frameHeight = (windowRect.bottom - windowRect.top) - (client.bottom - client.top);
    int left = windowRect.left, top = windowRect.top;
    int width = clientWidth + frameWidth, height = clientHeight + frameHeight;
    // An explicit position wins over everything else. It is used once and then cleared, unless the
    // library is still initialising or the screen code keeps it.
    if (Window.PositionSet) {
        left = Window.PositionX;
        top = Window.PositionY;
        if (!LibraryCore.Initialising && !Graphics_Screen_ExplicitPositionKept()) Window.PositionSet = 0;
    } else if (Window.Maximised) {
        left = Window.MaximisedSavedWindowRect.left;
        top = Window.MaximisedSavedWindowRect.top;
        width = Window.MaximisedSavedWindowRect.right - Window.MaximisedSavedWindowRect.left;
        height = Window.MaximisedSavedWindowRect.bottom - Window.MaximisedSavedWindowRect.top;
    }
    // A minimised window keeps its place and size for its restore.
    if (!Window.MinimisedFlag)
        WinAPITable.MoveWindow(Window.MainWindow, left, top, width, height, TRUE);
    // The visible style is applied on the first size pass only.
    if (Window.VisibleStyle == 0) {
        Window.VisibleStyle = 1;
        Window_ApplyStyle(1);
    }
    return 0;
}

int Window_ProcessMove(LPARAM lParam) {
    RECT client{};
    if (!WinAPITable.GetClientRect(Window.MainWindow, &client)) return 0;
    // WM_MOVE's lParam holds the client area's upper-left corner in screen coordinates as signed
    // 16-bit halves; the size comes from GetClientRect.
    Window.ClientRect.left = static_cast<int16_t>(LOWORD(lParam));
    Window.ClientRect.top = static_cast<int16_t>(HIWORD(lParam));
    Window.ClientRect.right = Window.ClientRect.left + client.right;
    Window.ClientRect.bottom = Window.ClientRect.top + client.bottom;
    if (GetCurrentDrawScreen() == -4) {
        const int use = GetMaskScreenUseFlag();
        SetMaskScreenUse(0);
        SetMaskScreenUse(use);
    }
    return 0;
}

int Window_ProcessPaint(HDC dc, const RECT* rect, int forceFill) {
    Window.WindowPainted = 1;
    // Before initialisation, or when forced, the area is filled with the background colour,
    // falling back to the black stock brush. Only a brush created here is deleted.
    if (!LibraryCore.Initialised || forceFill == 1) {
        int red = 0, green = 0, blue = 0;
        HBRUSH brush = nullptr;
        bool own = false;
        if (Graphics_Screen_GetBackgroundColour(&red, &green, &blue) == 0) {
            brush = WinAPITable.CreateSolidBrush(RGB(red, green, blue));
            own = brush != nullptr;
        }
        if (brush == nullptr) brush = static_cast<HBRUSH>(WinAPITable.GetStockObject(BLACK_BRUSH));
        WinAPITable.FillRect(dc, rect, brush);
        if (own) WinAPITable.DeleteObject(brush);
    }
    // Presenting with the vsync wait off keeps painting from blocking, and the previous setting is
    // restored afterwards.
    if (LibraryCore.Initialised && GetCurrentDrawScreen() == -2) {
        const int wait = GetWaitVSyncEnable();
        SetWaitVSyncEnable(0);
        const bool whole = rect->left <= 0 && rect->top <= 0 &&
                           rect->right >= Window.ClientRect.right - Window.ClientRect.left &&
                           rect->bottom >= Window.ClientRect.bottom - Window.ClientRect.top;
        const uint32_t now = static_cast<uint32_t>(GetMillisecondCount());
        // A paint covering the whole client presents at once. Partial paints present at most once
        // per 64 ms. Example: partial paints at 0, 30 and 70 ms: 0 starts the timer, 30 is skipped
        // and 70 presents.
        if (whole) {
            PresentScreen();
        } else if (Window.PaintPending == 1) {
            if (now - Window.LastPresentTime > 64) {
                PresentScreen();
                Window.LastPresentTime = now;
            }
        } else {
            Window.PaintPending = 1;
            Window.LastPresentTime = now;
        }
        SetWaitVSyncEnable(wait);
    }
    return 0;
}

// A flag of -1 reapplies the stored setting, even when it equals the current state. Hiding takes
// effect only in true full screen or with the cursor inside the client; otherwise the cursor is
// shown and the WM_SETCURSOR posted here lets the cursor rule hide it later.
int Window_SetMouseCursorVisible(int flag) {
    WinAPI_EnsureLoaded();
    const int f = flag == -1 ? Window.MouseVisibleSetting : flag;
    Window.MouseVisibleSetting = f;
    const int show = f == 1 ? 1 : 0;
    if (flag != -1 && show == Window.MouseVisible) return 0;
    if (show == 0 && (Window_IsTrueFullScreen() || Window_IsCursorInClient())) {
        while (WinAPITable.ShowCursor(FALSE) >= 0) {
        }
    } else {
        while (WinAPITable.ShowCursor(TRUE) < 0) {
        }
    }
    if (Window.MainWindow) WinAPI_PostMessage(Window.MainWindow, WM_SETCURSOR, reinterpret_cast<WPARAM>(Window.MainWindow), 0);
    Window.MouseVisible = show;
    return 0;
}

// The rect is half-open, so a cursor on the right or bottom edge counts as outside. A failed
// GetCursorPos counts as outside too.
int Window_IsCursorInClient() {
    POINT cursor{};
    if (!WinAPITable.GetCursorPos(&cursor)) return 0;
    return (cursor.x >= Window.ClientRect.left && cursor.x < Window.ClientRect.right &&
            cursor.y >= Window.ClientRect.top && cursor.y < Window.ClientRect.bottom)
               ? 1
               : 0;
}

int Window_ScreenToDrawPosition(int x, int y, int* outX, int* outY) {
    int resultX = x, resultY = y;
    if (Window_IsNormalWindow()) {
        double rateX = 1.0, rateY = 1.0;
        Window_GetScaleRate(&rateX, &rateY);
        int relX = x - Window.ClientRect.left;
        int relY = y - Window.ClientRect.top;
        // A maximised client centres the scaled content, so the margin is removed first. Example:
        // client width 1920, content 640 at rate 2 gives a margin of 320; screen x of left + 420
        // becomes 100 and then 50.
        if (Window.Maximised) {
            int width = 0, height = 0;
            Window_GetContentSize(&width, &height);
            const int clientWidth = Window.ClientRect.right - Window.ClientRect.left;
            const int clientHeight = Window.ClientRect.bottom - Window.ClientRect.top;
            relX -= (clientWidth - static_cast<int>(width * rateX)) / 2;
            relY -= (clientHeight - static_cast<int>(height * rateY)) / 2;
        }
        resultX = static_cast<int>(relX / rateX);
        resultY = static_cast<int>(relY / rateY);
    } else {
        int convertedX = 0, convertedY = 0;
        // If the conversion fails, the screen coordinates are returned unchanged.
        if (Graphics_Screen_ConvWindowPosToScreenPos(x, y, &convertedX, &convertedY) >= 0) {
            resultX = convertedX;
            resultY = convertedY;
        }
    }
    // Either output pointer may be null, in which case that coordinate is not written.
    if (outX) *outX = resultX;
    if (outY) *outY = resultY;
    return 0;
}

// Reports a close-box press. With reset 1 and closing disabled, the state is set back to normal so
// the next press is reported afresh; otherwise it stays set.
int CheckWindowCloseRequest(int reset) {
    const int result = Window.CloseState == CloseStateCloseBox ? 1 : 0;
    if (reset == 1 && Window.CloseState == CloseStateCloseBox && Window.CloseDisabled == 1)
        Window.CloseState = CloseStateNormal;
    return result;
}

int Window_GetClientScreenRect(RECT* rect) {
    *rect = Window.ClientRect;
    // Both edges move down by the tool bar height, so the rect's height is unchanged.
    const int toolBar = Window_ToolBar_GetHeight();
    rect->top += toolBar;
    rect->bottom += toolBar;
    return 0;
}

int Window_SetPositionAndResize(int x, int y) {
    Window.PositionX = x;
    Window.PositionY = y;
    // Window_ProcessSize moves the window to this position, and it may clear PositionSet again.
    Window.PositionSet = 1;
    Window_ProcessSize();
    return 0;
}

}  // namespace Vantrel
