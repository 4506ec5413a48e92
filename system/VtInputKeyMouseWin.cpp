// Keyboard and mouse back end: the KeyStateTable, the mouse buttons and the DirectInput keyboard and mouse
// devices (read only before Vista; from Vista on the keyboard state of the window thread is used).
// Stands on the pad back end's InputSystemState, the system function table, the window state and the pump.
#include "system/VtInputKeyMouseWin.h"

#include <cstring>

#include "foundation/VtLog.h"
#include "foundation/VtWinAPI.h"
#include "system/VtInputPadWin.h"
#include "system/VtSystem.h"
#include "system/VtWindow.h"

namespace Vantrel {

// Set to 1 for the length of one Keyboard_Refresh by Keyboard_RefreshGuarded, so that a refresh
// reached again while the pump inside the first one runs returns 0 at once instead of nesting.
int32_t KeyboardRefreshGuard = 0;

namespace {
// Window.OsVersionCode is compared with this value. Below it, the DirectInput keyboard and mouse
// devices are read when present. At or above it, the keyboard state of the window thread is used
// and the two extra mouse buttons are reported.
const int32_t OsVersionVista = 0x108;
}

// Each row sends the state of one virtual key to KeyStateTable[KeyCode] on the window-thread path,
// and keys left out stay 0 there. Both Enter rows read the same virtual key, so they always show
// the same state. The scan stops at the 0xFFFF row, so new rows go before it.
const VirtualKeyRow VirtualKeyTable[] = {
    {0x41, DIK_A}, {0x42, DIK_B}, {0x43, DIK_C}, {0x44, DIK_D}, {0x45, DIK_E}, {0x46, DIK_F}, {0x47, DIK_G},
    {0x48, DIK_H}, {0x49, DIK_I}, {0x4A, DIK_J}, {0x4B, DIK_K}, {0x4C, DIK_L}, {0x4D, DIK_M}, {0x4E, DIK_N},
    {0x4F, DIK_O}, {0x50, DIK_P}, {0x51, DIK_Q}, {0x52, DIK_R}, {0x53, DIK_S}, {0x54, DIK_T}, {0x55, DIK_U},
    {0x56, DIK_V}, {0x57, DIK_W}, {0x58, DIK_X}, {0x59, DIK_Y}, {0x5A, DIK_Z}, {0x30, DIK_0}, {0x31, DIK_1},
    {0x32, DIK_2}, {0x33, DIK_3}, {0x34, DIK_4}, {0x35, DIK_5}, {0x36, DIK_6}, {0x37, DIK_7}, {0x38, DIK_8},
    {0x39, DIK_9}, {0x25, DIK_LEFT}, {0x26, DIK_UP}, {0x27, DIK_RIGHT}, {0x28, DIK_DOWN}, {0xBB, DIK_SEMICOLON},
    {0xBA, DIK_COLON}, {0xDB, DIK_LBRACKET}, {0xDD, DIK_RBRACKET}, {0xC0, DIK_AT}, {0xE2, DIK_BACKSLASH},
    {0xBC, DIK_COMMA}, {0xDE, DIK_CIRCUMFLEX}, {0xDF, DIK_GRAVE}, {0xBD, DIK_MINUS}, {0xDC, DIK_YEN},
    {0xBE, DIK_PERIOD}, {0xBF, DIK_SLASH}, {0x2E, DIK_DELETE}, {0x1B, DIK_ESCAPE}, {0x20, DIK_SPACE},
    {0x08, DIK_BACK}, {0x09, DIK_TAB}, {0x0D, DIK_RETURN}, {0x90, DIK_NUMLOCK}, {0x60, DIK_NUMPAD0},
    {0x61, DIK_NUMPAD1}, {0x62, DIK_NUMPAD2}, {0x63, DIK_NUMPAD3}, {0x64, DIK_NUMPAD4}, {0x65, DIK_NUMPAD5},
    {0x66, DIK_NUMPAD6}, {0x67, DIK_NUMPAD7}, {0x68, DIK_NUMPAD8}, {0x69, DIK_NUMPAD9}, {0x6A, DIK_MULTIPLY},
    {0x6B, DIK_ADD}, {0x6D, DIK_SUBTRACT}, {0x6E, DIK_DECIMAL}, {0x6F, DIK_DIVIDE}, {0x0D, DIK_NUMPADENTER},
    {0xA0, DIK_LSHIFT}, {0xA1, DIK_RSHIFT}, {0xA2, DIK_LCONTROL}, {0xA3, DIK_RCONTROL}, {0x21, DIK_PRIOR},
    {0x22, DIK_NEXT}, {0x23, DIK_END}, {0x24, DIK_HOME}, {0x2D, DIK_INSERT}, {0xA4, DIK_LMENU}, {0xA5, DIK_RMENU},
    {0x91, DIK_SCROLL}, {0x5D, DIK_APPS}, {0x14, DIK_CAPITAL}, {0x2C, DIK_SYSRQ}, {0x13, DIK_PAUSE},
    {0x5B, DIK_LWIN}, {0x5C, DIK_RWIN}, {0xF4, DIK_KANJI}, {0x1C, DIK_CONVERT}, {0x1D, DIK_NOCONVERT},
    {0xF2, DIK_KANA}, {0x70, DIK_F1}, {0x71, DIK_F2}, {0x72, DIK_F3}, {0x73, DIK_F4}, {0x74, DIK_F5},
    {0x75, DIK_F6}, {0x76, DIK_F7}, {0x77, DIK_F8}, {0x78, DIK_F9}, {0x79, DIK_F10}, {0x7A, DIK_F11},
    {0x7B, DIK_F12}, {0xFFFF, 0},
};
static_assert(sizeof(VirtualKeyTable) / sizeof(VirtualKeyTable[0]) == 111, "110 rows and the end row");

// All three must hold: DirectInput mode (neither null nor the joystick-call marker), a keyboard
// device that set-up managed to create, and a system older than OsVersionVista. Otherwise
// Keyboard_Refresh takes the window-thread path.
int Input_KeyMouse_UsesDirectInputKeyboard()
{
    return Input_IsDirectInputMode() && InputSystem.KeyboardDevice != nullptr && Window.OsVersionCode < OsVersionVista;
}

int Input_KeyMouse_UsesDirectInputMouse()
{
    return Input_IsDirectInputMode() && InputSystem.MouseDevice != nullptr && Window.OsVersionCode < OsVersionVista;
}

// Any failing step releases what was made, leaves MouseDevice null and returns -1. GetMouseButtons
// then falls back to the window thread's state, so the failure is not fatal.
int Input_KeyMouse_SetupMouseDevice()
{
    Log_AddTextShiftJIS("マウスデバイスの初期化... ");
    IDirectInputDevice8W* device = nullptr;
    if (FAILED(InputSystem.DirectInput->CreateDevice(GUID_SysMouse, &device, nullptr)) || device == nullptr ||
        FAILED(device->SetDataFormat(Input_DataFormatMouse2())) ||
        FAILED(device->SetCooperativeLevel(Window.MainWindow, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE))) {
        if (device != nullptr) device->Release();
        InputSystem.MouseDevice = nullptr;
        Log_AddTextShiftJIS("マウスデバイスの取得に失敗しました\n");
        return -1;
    }
    InputSystem.MouseDevice = device;
    Log_AddTextShiftJIS("初期化成功\n");
    return 0;
}

int Input_KeyMouse_SetupKeyboardDevice()
{
    InputSystem.KeyboardRefreshTime = static_cast<int32_t>(WinAPITable.timeGetTime());
    Log_AddTextShiftJIS("キーボードデバイスの初期化... ");
    IDirectInputDevice8W* device = nullptr;
    HANDLE event = nullptr;
    int ok = SUCCEEDED(InputSystem.DirectInput->CreateDevice(GUID_SysKeyboard, &device, nullptr)) && device != nullptr &&
             SUCCEEDED(device->SetDataFormat(Input_DataFormatKeyboard())) &&
             SUCCEEDED(device->SetCooperativeLevel(Window.MainWindow, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE));
    if (ok) {
        DIPROPDWORD buffer;
        memset(&buffer, 0, sizeof(buffer));
        buffer.diph.dwSize = sizeof(DIPROPDWORD);
        buffer.diph.dwHeaderSize = sizeof(DIPROPHEADER);
        buffer.diph.dwObj = 0;
        buffer.diph.dwHow = DIPH_DEVICE;
        // A buffer of 100 entries is requested. Failing to set it is only logged.
        buffer.dwData = 100;
        if (FAILED(device->SetProperty(DIPROP_BUFFERSIZE, &buffer.diph)))
            Log_AddTextShiftJIS("キーボードのプロパティ設定に失敗しました\n");
        // The event is manual-reset and created unsignalled. DirectInput sets it on a key change,
        // and it stays set until Keyboard_Refresh resets it after a read, which allows that read
        // even within one tick. DI_POLLEDDEVICE counts as success below.
        event = WinAPITable.CreateEventA(nullptr, TRUE, FALSE, nullptr);
        HRESULT result = event != nullptr ? device->SetEventNotification(event) : E_FAIL;
        if (result != DI_OK && result != DI_POLLEDDEVICE) {
            Log_AddTextShiftJIS("キーボードイベントのセットアップが失敗しました\n");
            ok = 0;
        }
    }
    // Acquire gets a second try before the device is given up.
    if (ok && FAILED(device->Acquire()) && FAILED(device->Acquire())) ok = 0;
    if (!ok) {
        if (device != nullptr) {
            device->SetEventNotification(nullptr);
            device->Release();
        }
        if (event != nullptr) WinAPITable.CloseHandle(event);
        InputSystem.KeyboardDevice = nullptr;
        InputSystem.KeyboardEvent = nullptr;
        Log_AddTextShiftJIS("キーボードデバイスの取得に失敗しました\n");
    } else {
        InputSystem.KeyboardDevice = device;
        InputSystem.KeyboardEvent = event;
        Log_AddTextShiftJIS("初期化成功\n");
    }
    // Stamping the tick again here means a Keyboard_Refresh in the tick where set-up ends reads
    // nothing unless the event is signalled.
    InputSystem.KeyboardRefreshTime = static_cast<int32_t>(WinAPITable.timeGetTime());
    return ok ? 0 : -1;
}

// Each member is released only when present and then nulled. A second call therefore does nothing,
// and both UsesDirectInput queries report 0 afterwards.
int Input_KeyMouse_ReleaseDevices()
{
    if (InputSystem.KeyboardDevice != nullptr) {
        InputSystem.KeyboardDevice->SetEventNotification(nullptr);
        InputSystem.KeyboardDevice->Unacquire();
        InputSystem.KeyboardDevice->Release();
        InputSystem.KeyboardDevice = nullptr;
    }
    if (InputSystem.KeyboardEvent != nullptr) {
        WinAPITable.CloseHandle(InputSystem.KeyboardEvent);
        InputSystem.KeyboardEvent = nullptr;
    }
    if (InputSystem.MouseDevice != nullptr) {
        InputSystem.MouseDevice->Unacquire();
        InputSystem.MouseDevice->Release();
        InputSystem.MouseDevice = nullptr;
    }
    return 0;
}

// Refills KeyStateTable and returns 1, or returns 0 when nothing was read. Reads are limited to
// one per timeGetTime tick, except that a signalled key event on the DirectInput path allows
// another read within the tick. With pump set, the message queue is handled first and a nonzero
// result from it ends the call.
int Keyboard_Refresh(int pump)
{
    WinAPI_EnsureLoaded();
    if (Input_KeyMouse_UsesDirectInputKeyboard()) {
        int32_t now = static_cast<int32_t>(WinAPITable.timeGetTime());
        int signalled = InputSystem.KeyboardEvent != nullptr &&
                        WinAPITable.WaitForSingleObject(InputSystem.KeyboardEvent, 0) == WAIT_OBJECT_0;
        if (now == InputSystem.KeyboardRefreshTime && !signalled) return 0;
        if (pump && System_PollMessagesNoLock() != 0) return 0;
        // The pump may run the window procedure, so the mode and the device are checked again
        // after it.
        if (!Input_IsDirectInputMode() || InputSystem.KeyboardDevice == nullptr) return 0;
        IDirectInputDevice8W* device = InputSystem.KeyboardDevice;
        // A lost device is reacquired once and read again. If that fails, the table keeps its old
        // contents and the tick is not stamped, so the next call retries.
        if (FAILED(device->GetDeviceState(256, InputSystem.KeyStateTable))) {
            if (FAILED(device->Acquire())) return 0;
            if (FAILED(device->GetDeviceState(256, InputSystem.KeyStateTable))) return 0;
        }
        InputSystem.KeyboardRefreshTime = now;
        if (InputSystem.KeyboardEvent != nullptr &&
            WinAPITable.WaitForSingleObject(InputSystem.KeyboardEvent, 0) == WAIT_OBJECT_0)
            WinAPITable.ResetEvent(InputSystem.KeyboardEvent);
        BYTE keys[256];
        // This one slot is overwritten from the window thread's keyboard state when that state can
        // be read. If GetKeyboardState fails, the slot keeps the device's value.
        if (WinAPITable.GetKeyboardState(keys)) InputSystem.KeyStateTable[0x36] = keys[VK_RSHIFT];
        return 1;
    }

    // GetKeyboardState reports the calling thread's input state, so only the window's thread
    // refills the table. Other threads see the last contents.
    if (WinAPITable.GetCurrentThreadId() != Window.WindowThreadId) return 0;
    int32_t now = static_cast<int32_t>(WinAPITable.timeGetTime());
    if (now == InputSystem.KeyboardRefreshTime) return 0;
    InputSystem.KeyboardRefreshTime = now;
    if (pump && System_PollMessagesNoLock() != 0) return 0;
    BYTE keys[256];
    if (!WinAPITable.GetKeyboardState(keys)) return 0;
    // The table is cleared first because only keys in VirtualKeyTable are copied. The >> 7 below
    // keeps just the pressed bit: 0x81 gives 1 and 0x01 gives 0.
    memset(InputSystem.KeyStateTable, 0, sizeof(InputSystem.KeyStateTable));
    for (const VirtualKeyRow* row = VirtualKeyTable; row->VirtualKey != 0xFFFF; ++row)
        InputSystem.KeyStateTable[row->KeyCode] = keys[row->VirtualKey];
    InputSystem.MouseLeft = keys[VK_LBUTTON] >> 7;
    InputSystem.MouseRight = keys[VK_RBUTTON] >> 7;
    InputSystem.MouseMiddle = keys[VK_MBUTTON] >> 7;
    if (Window.OsVersionCode >= OsVersionVista) {
        InputSystem.MouseExtra1 = keys[VK_XBUTTON1] >> 7;
        InputSystem.MouseExtra2 = keys[VK_XBUTTON2] >> 7;
    }
    InputSystem.MouseFlagsValid = 1;
    return 1;
}

int Keyboard_RefreshGuarded(int pump)
{
    if (KeyboardRefreshGuard == 1) return 0;
    KeyboardRefreshGuard = 1;
    int result = Keyboard_Refresh(pump);
    KeyboardRefreshGuard = 0;
    return result;
}

int GetMouseButtons()
{
    WinAPI_EnsureLoaded();
    // The DirectInput mouse shows a press as soon as the system has it, the window only once its message
    // is handled: the messages waiting are handled first, so that the click log holds every press the
    // device shows but one that arrives between the two.
    const bool directInput = Input_KeyMouse_UsesDirectInputMouse() && Window.ActiveFlag;
    if (directInput) Keyboard_RefreshGuarded(1);
    // The refresh above pumps messages, which may change the mode, the device or the active flag,
    // so all three are checked again before the device is read.
    if (directInput && Input_KeyMouse_UsesDirectInputMouse() && Window.ActiveFlag) {
        IDirectInputDevice8W* device = InputSystem.MouseDevice;
        DIMOUSESTATE2 state;
        if (FAILED(device->GetDeviceState(sizeof(state), &state))) {
            if (FAILED(device->Acquire())) return 0;
            if (FAILED(device->GetDeviceState(sizeof(state), &state))) return 0;
        }
        // Button i sets bit i, so eight buttons reach 0xFF. The first three bits line up with
        // MouseButtonLeft, MouseButtonRight and MouseButtonMiddle. The wheel movement since the
        // last read accumulates in DirectInputWheel.
        int mask = 0;
        for (int i = 0; i < 8; ++i)
            if (state.rgbButtons[i] & 0x80) mask |= 1 << i;
        InputSystem.DirectInputWheel += state.lZ;
        return mask;
    }

    // Without the DirectInput mouse, the buttons come from the refresh's copy once one has been
    // made. With left and middle held the mask is 1 | 4 = 5. Before any refresh, the keyboard
    // state is read directly.
    Keyboard_RefreshGuarded(1);
    int vista = Window.OsVersionCode >= OsVersionVista;
    if (InputSystem.MouseFlagsValid) {
        int mask = (InputSystem.MouseLeft ? MouseButtonLeft : 0) | (InputSystem.MouseRight ? MouseButtonRight : 0) |
                   (InputSystem.MouseMiddle ? MouseButtonMiddle : 0);
        if (vista)
            mask |= (InputSystem.MouseExtra1 ? MouseButtonExtra1 : 0) | (InputSystem.MouseExtra2 ? MouseButtonExtra2 : 0);
        return mask;
    }
    BYTE keys[256];
    if (!WinAPITable.GetKeyboardState(keys)) return 0;
    int mask = ((keys[VK_LBUTTON] & 0x80) ? MouseButtonLeft : 0) | ((keys[VK_RBUTTON] & 0x80) ? MouseButtonRight : 0) |
               ((keys[VK_MBUTTON] & 0x80) ? MouseButtonMiddle : 0);
    if (vista)
        mask |= ((keys[VK_XBUTTON1] & 0x80) ? MouseButtonExtra1 : 0) | ((keys[VK_XBUTTON2] & 0x80) ? MouseButtonExtra2 : 0);
    return mask;
}

int Input_LogMouseClick(int button, int x, int y)
{
    // Full: the oldest press goes (a program that never reads the log keeps only the newest).
    if (InputSystem.ClickLogCount >= MouseClickLogSize) {
        // With a full log of 64, entries 1..63 move down to 0..62 and the count drops to 63. The
        // new press then lands at index 63, bringing the count back to 64.
        memmove(&InputSystem.ClickLog[0], &InputSystem.ClickLog[1], sizeof(MouseClickLogEntry) * (MouseClickLogSize - 1));
        InputSystem.ClickLogCount = MouseClickLogSize - 1;
    }
    InputSystem.ClickLog[InputSystem.ClickLogCount++] = {button, x, y};
    return 0;
}

// Copies the oldest entry into each non-null pointer and returns 0. With take set, the rest move
// down one place, so repeated calls with take 1 walk the log oldest first.
int GetMouseClickLog(int* button, int* x, int* y, int take)
{
    if (InputSystem.ClickLogCount <= 0) return -1;
    const MouseClickLogEntry entry = InputSystem.ClickLog[0];
    if (button != nullptr) *button = entry.Button;
    if (x != nullptr) *x = entry.X;
    if (y != nullptr) *y = entry.Y;
    if (take) {
        --InputSystem.ClickLogCount;
        memmove(&InputSystem.ClickLog[0], &InputSystem.ClickLog[1], sizeof(MouseClickLogEntry) * InputSystem.ClickLogCount);
    }
    return 0;
}

int Input_LogMouseInput(int, int, int, int)
{
    return 0;
}

int Input_LogTouch(const void*)
{
    return 0;
}

} // namespace Vantrel
