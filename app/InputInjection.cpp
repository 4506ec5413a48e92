// Input injection: key events by scan code through SendInput, mouse buttons and moves through
// mouse_event, the tables of what the tool holds down, and the one release of everything held.
// While the delivery thread runs, the events reach the system from it, in the order sent (consecutive
// moves may join into one): SendInput may wait (for every low-level keyboard hook of the system to see
// the event, under Wine for the hook's thread to answer), and that wait must not hold up the frame that
// reads the pad. No event ever goes ahead of one sent before it, so a key-up never reaches the system
// before its key-down. The thread notes which keys and buttons it put down in the system, so that the
// program's end can let go of them even when the system keeps the thread.
// Stands on the key names (virtual keys) and the converters' state records.
#include "app/InputInjection.h"

#include <atomic>
#include <cstring>

#include "app/ButtonConverter.h"
#include "app/FrameTiming.h"
#include "app/KeyNames.h"
#include "app/PovConverter.h"
#include "app/StickConverters.h"
#include "foundation/VtLog.h"

namespace Qelvar {

uint8_t PressedKeyTable[256];
uint8_t PressedMouseTable[4];

namespace {

constexpr int32_t PressedKeyInput = 0x100;
constexpr int32_t PressedMouseInput = 0x200;
// How long after the tool let go of a key the keyboard state may still show it down.
constexpr int32_t KeyUpSettleMilliseconds = 250;

// Keys whose key-up the tool sent, and when (the button converter's millisecond clock).
uint8_t KeyReleasedRecently[256];
int32_t KeyReleaseTime[256];
// Keys and mouse buttons whose press was left out because the system took nothing for a while (the
// delivery queue was at its limit): their release is left out too.
uint8_t KeyDownLeftOut[256];
uint8_t MouseDownLeftOut[4];

// What the sink was given last for each key and mouse button (1 down, 0 up): what the system has down
// because of the tool. Written by whichever thread hands the event to the sink.
std::atomic<uint8_t> SystemKeyDown[256];
std::atomic<uint8_t> SystemMouseDown[4];

const DWORD MouseDownFlags[4] = {0, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_RIGHTDOWN};
const DWORD MouseUpFlags[4] = {0, MOUSEEVENTF_LEFTUP, MOUSEEVENTF_MIDDLEUP, MOUSEEVENTF_RIGHTUP};

UINT WINAPI SystemSendInput(UINT count, LPINPUT inputs, int size)
{
    return ::SendInput(count, inputs, size);
}

void WINAPI SystemMouseEvent(DWORD flags, DWORD dx, DWORD dy, DWORD data, ULONG_PTR extraInfo)
{
    ::mouse_event(flags, dx, dy, data, extraInfo);
}

// One event for the system: a keyboard INPUT for SendInput, or the arguments of mouse_event.
struct InjectionEvent {
    uint8_t IsKey;
    INPUT Key;
    DWORD MouseFlags, MouseDx, MouseDy;
};

// What an event does in the system: a release lets go of a key or mouse button that the tool has down;
// a press is any other key or button event.
enum class EventKind { Press, Release, Move };

// The delivery thread's queue: a ring of events sent and not yet delivered, written by the one thread
// that sends and taken by the delivery thread without a lock (a sender never waits for a lock that
// the delivery thread could hold while the system keeps it from running). Write, Read and Delivered
// count events since the start. Presses are queued while fewer than DeliveryQueueLimit events wait, and
// left out at once beyond; releases and moves always find room above it: once the limit is reached no
// press is queued, so only the releases of what is held (at most one per key and one per mouse button)
// and one move before each of them can follow, far fewer than the ring's other 1,024 places.
constexpr uint32_t DeliveryQueueLimit = 1024;
constexpr uint32_t DeliveryQueueSize = 2048;
static_assert((DeliveryQueueSize & (DeliveryQueueSize - 1)) == 0, "the counters wrap at a multiple of the ring");
// How long the end of delivery waits for the thread to empty the queue.
constexpr DWORD DeliveryEndWaitMilliseconds = 5000;
// The thread looks at its stop request at least this often while nothing comes.
constexpr DWORD DeliveryIdleWaitMilliseconds = 100;

// A place of the ring. Claim: SlotOpen while the event waits (the sender may still add a move to it),
// SlotTaken once the thread has it, SlotJoining while the sender adds a move to it.
constexpr uint32_t SlotOpen = 0, SlotTaken = 1, SlotJoining = 2;
struct DeliverySlot {
    std::atomic<uint32_t> Claim;
    InjectionEvent Event;
};

// The thread runs, is asked to stop (the stop waits and nothing is sent meanwhile), has seen the queue
// empty after the request and ends, or was given up at the program's end while the system held it: it
// delivers nothing more once the system lets it go, and events go to the sink at once.
constexpr uint32_t DeliveryRun = 0, DeliveryStopping = 1, DeliveryEnding = 2, DeliveryAbandoned = 3;

// WaitOnAddress and WakeByAddressSingle (Windows 8 and later): a wake that takes no kernel object (under
// Wine no trip to its server); without them the wake is an event.
using WaitOnAddressFunction = BOOL(WINAPI*)(volatile VOID* address, PVOID compare, SIZE_T size, DWORD milliseconds);
using WakeByAddressFunction = void(WINAPI*)(PVOID address);

struct DeliveryRecord {
    HANDLE Thread;
    HANDLE Wake;                      // auto-reset: the wake where there is no wake by address
    WaitOnAddressFunction WaitOnAddress;
    WakeByAddressFunction WakeByAddress;
    std::atomic<uint32_t> WakeCount;  // raised by every wake; the address waited on
    bool Running;                     // the sender's own flag: the thread runs (and delivers unless abandoned)
    bool LastIsMove;                  // the newest queued event is a move
    std::atomic<uint32_t> Write;      // events queued
    std::atomic<uint32_t> Read;       // events taken from the queue
    std::atomic<uint32_t> Delivered;  // events through the sink
    std::atomic<uint32_t> Waiting;    // 1 while the thread is about to wait or waits for the wake
    std::atomic<uint32_t> State;      // DeliveryRun, DeliveryStopping, DeliveryEnding, DeliveryAbandoned
    std::atomic<uint32_t> Handing;    // 1 while the thread takes an event and notes it, up to the sink's call
    DeliverySlot Queue[DeliveryQueueSize];
};
DeliveryRecord Delivery;

// Notes what the sink was just given: a key or mouse button down or up in the system.
void NoteDelivered(const InjectionEvent& event)
{
    if (event.IsKey) {
        const bool up = (event.Key.ki.dwFlags & KEYEVENTF_KEYUP) != 0;
        SystemKeyDown[event.Key.ki.wScan & 0xFF].store(up ? 0 : 1, std::memory_order_release);
        return;
    }
    for (int code = 1; code <= 3; ++code) {
        if (event.MouseFlags == MouseDownFlags[code]) SystemMouseDown[code].store(1, std::memory_order_release);
        if (event.MouseFlags == MouseUpFlags[code]) SystemMouseDown[code].store(0, std::memory_order_release);
    }
}

bool IsRelease(const InjectionEvent& event)
{
    if (event.IsKey) return (event.Key.ki.dwFlags & KEYEVENTF_KEYUP) != 0;
    return event.MouseFlags == MouseUpFlags[1] || event.MouseFlags == MouseUpFlags[2] || event.MouseFlags == MouseUpFlags[3];
}

// Hands the event to the sink. A release is noted as done before the sink has it: once handed over it
// reaches the system, also while the system keeps the thread inside the call, and the program's end
// must not send it a second time. A press is noted once the sink returned: a key-down the system still
// holds is not let go of by the end, whose key-up could overtake it. `handing`, when given, is cleared
// once the note of a release is made, right before the call.
void DeliverNow(InjectionEvent& event, std::atomic<uint32_t>* handing = nullptr)
{
    const bool release = IsRelease(event);
    if (release) NoteDelivered(event);
    if (handing != nullptr) handing->store(0, std::memory_order_seq_cst);
    if (event.IsKey)
        InputInjection_Sink.SendInput(1, &event.Key, static_cast<int>(sizeof(INPUT)));
    else
        InputInjection_Sink.MouseEvent(event.MouseFlags, event.MouseDx, event.MouseDy, 0, 0);
    if (!release) NoteDelivered(event);
}

bool DeliveryAbandonedNow()
{
    return Delivery.State.load(std::memory_order_seq_cst) == DeliveryAbandoned;
}

// Takes the oldest queued event; false when none is there. One taker only: the delivery thread.
bool TakeQueued(InjectionEvent* event)
{
    const uint32_t read = Delivery.Read.load(std::memory_order_relaxed);
    if (read == Delivery.Write.load(std::memory_order_acquire)) return false;
    DeliverySlot& slot = Delivery.Queue[read % DeliveryQueueSize];
    // A sender adding a move to this event holds it for a few instructions.
    for (uint32_t open = SlotOpen; !slot.Claim.compare_exchange_weak(open, SlotTaken, std::memory_order_acquire);
         open = SlotOpen) {
        if (open == SlotJoining) SwitchToThread();
    }
    *event = slot.Event;
    Delivery.Read.store(read + 1, std::memory_order_release);
    return true;
}

// Takes and delivers queued events until none is left or the thread was given up. Handing is raised
// before the look at the abandonment, and the end looks at Handing after abandoning (both sequentially
// consistent): either the thread sees the abandonment and hands over nothing more, or the end waits the
// few instructions until the event the thread took is noted.
void DeliverQueued()
{
    InjectionEvent event;
    for (;;) {
        Delivery.Handing.store(1, std::memory_order_seq_cst);
        if (DeliveryAbandonedNow() || !TakeQueued(&event)) {
            Delivery.Handing.store(0, std::memory_order_seq_cst);
            return;
        }
        DeliverNow(event, &Delivery.Handing);
        Delivery.Delivered.fetch_add(1, std::memory_order_release);
    }
}

void WakeDelivery()
{
    Delivery.WakeCount.fetch_add(1, std::memory_order_seq_cst);
    if (Delivery.WakeByAddress != nullptr)
        Delivery.WakeByAddress(&Delivery.WakeCount);
    else
        SetEvent(Delivery.Wake);
}

DWORD WINAPI DeliveryThread(LPVOID)
{
    for (;;) {
        DeliverQueued();
        if (DeliveryAbandonedNow()) return 0;
        if (Delivery.State.load(std::memory_order_seq_cst) != DeliveryRun) {
            // Nothing is sent while the stop waits: the queue seen empty after its request holds all that
            // was sent. A stop that gave up waiting has taken its request back, and the thread goes on.
            uint32_t stopping = DeliveryStopping;
            if (Delivery.Read.load(std::memory_order_relaxed) == Delivery.Write.load(std::memory_order_seq_cst) &&
                Delivery.State.compare_exchange_strong(stopping, DeliveryEnding, std::memory_order_seq_cst)) {
                return 0;
            }
            continue;
        }
        // Announced before the last look, so that a sender that queues after the look wakes it; a wake
        // after the count was read ends the wait at once.
        Delivery.Waiting.store(1, std::memory_order_seq_cst);
        uint32_t seen = Delivery.WakeCount.load(std::memory_order_seq_cst);
        const bool empty = Delivery.Read.load(std::memory_order_seq_cst) == Delivery.Write.load(std::memory_order_seq_cst);
        if (empty && Delivery.State.load(std::memory_order_seq_cst) == DeliveryRun) {
            if (Delivery.WaitOnAddress != nullptr)
                Delivery.WaitOnAddress(&Delivery.WakeCount, &seen, sizeof(seen), DeliveryIdleWaitMilliseconds);
            else
                WaitForSingleObject(Delivery.Wake, DeliveryIdleWaitMilliseconds);
        }
        Delivery.Waiting.store(0, std::memory_order_seq_cst);
    }
}

// Adds a relative move to the newest queued event when that is a move the thread has not taken yet, so
// that a system that takes nothing for a while does not fill the queue with moves. False when the move
// goes into the queue on its own (also when the sum would pass 32 bits).
bool JoinQueuedMove(const InjectionEvent& event)
{
    if (!Delivery.LastIsMove) return false;
    DeliverySlot& slot = Delivery.Queue[(Delivery.Write.load(std::memory_order_relaxed) - 1) % DeliveryQueueSize];
    uint32_t open = SlotOpen;
    if (!slot.Claim.compare_exchange_strong(open, SlotJoining, std::memory_order_acquire)) return false;
    const int64_t dx = static_cast<int64_t>(static_cast<int32_t>(slot.Event.MouseDx)) + static_cast<int32_t>(event.MouseDx);
    const int64_t dy = static_cast<int64_t>(static_cast<int32_t>(slot.Event.MouseDy)) + static_cast<int32_t>(event.MouseDy);
    const bool fits = dx >= INT32_MIN && dx <= INT32_MAX && dy >= INT32_MIN && dy <= INT32_MAX;
    if (fits) {
        slot.Event.MouseDx = static_cast<DWORD>(static_cast<int32_t>(dx));
        slot.Event.MouseDy = static_cast<DWORD>(static_cast<int32_t>(dy));
    }
    slot.Claim.store(SlotOpen, std::memory_order_release);
    return fits;
}

// Queues the event for the delivery thread, behind everything sent before it, or delivers it at once
// when the thread does not run. Never waits: a press that finds the queue at its limit is left out, and
// false tells the caller that the system never gets it.
bool Deliver(InjectionEvent& event, EventKind kind)
{
    const Vantrel::FrameClockScope injectionTime(AppStep_Injection);
    if (!Delivery.Running || DeliveryAbandonedNow()) {
        DeliverNow(event);
        return true;
    }
    if (kind == EventKind::Move && JoinQueuedMove(event)) return true;
    const uint32_t room = kind == EventKind::Press ? DeliveryQueueLimit : DeliveryQueueSize;
    const uint32_t write = Delivery.Write.load(std::memory_order_relaxed);
    if (write - Delivery.Read.load(std::memory_order_acquire) >= room) return false;
    DeliverySlot& slot = Delivery.Queue[write % DeliveryQueueSize];
    slot.Event = event;
    slot.Claim.store(SlotOpen, std::memory_order_relaxed);
    Delivery.LastIsMove = kind == EventKind::Move;
    Delivery.Write.store(write + 1, std::memory_order_seq_cst);
    // Only a thread that waits needs the wake.
    uint32_t waiting = 1;
    if (Delivery.Waiting.compare_exchange_strong(waiting, 0, std::memory_order_seq_cst)) WakeDelivery();
    return true;
}

// Waits at most `milliseconds` for the thread to end, handling this thread's messages meanwhile (the
// window goes on answering; a quit met on the way is posted again for the caller's own loop).
bool WaitForThreadEnd(HANDLE thread, DWORD milliseconds)
{
    const DWORD start = GetTickCount();
    bool ended = false, quit = false;
    WPARAM quitCode = 0;
    for (;;) {
        const DWORD waited = GetTickCount() - start;
        const DWORD result = MsgWaitForMultipleObjectsEx(1, &thread, waited < milliseconds ? milliseconds - waited : 0,
                                                         QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (result == WAIT_OBJECT_0) {
            ended = true;
            break;
        }
        if (result != WAIT_OBJECT_0 + 1) break;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                quit = true;
                quitCode = message.wParam;
                continue;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (GetTickCount() - start >= milliseconds) {
            ended = WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
            break;
        }
    }
    if (quit) PostQuitMessage(static_cast<int>(quitCode));
    return ended;
}

// The releases sent at the end when the system keeps the delivery thread: made once, by the program's
// end, and kept for a sending thread that the system may keep past it.
struct EndReleasesRecord {
    INPUT Keys[256];
    UINT KeyCount;
    DWORD MouseFlags[3];
    UINT MouseCount;
};
EndReleasesRecord EndReleases;
// How long the end waits for them to go.
constexpr DWORD EndReleaseWaitMilliseconds = 2000;
// How long the end waits for the thread to note the event it is taking.
constexpr DWORD DeliveryHandingWaitMilliseconds = 1000;

DWORD WINAPI SendEndReleases(LPVOID)
{
    const EndReleasesRecord& releases = EndReleases;
    if (releases.KeyCount > 0) InputInjection_Sink.SendInput(releases.KeyCount, const_cast<INPUT*>(releases.Keys),
                                                              static_cast<int>(sizeof(INPUT)));
    for (UINT i = 0; i < releases.MouseCount; ++i) InputInjection_Sink.MouseEvent(releases.MouseFlags[i], 0, 0, 0, 0);
    return 0;
}

INPUT MakeKeyInput(int code, DWORD extraFlags)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = static_cast<WORD>(ScanCodeToVirtualKey(code));
    input.ki.wScan = static_cast<WORD>(code);
    input.ki.dwFlags = InputInjection_KeyFlags(code) | extraFlags;
    input.ki.time = 0;
    input.ki.dwExtraInfo = static_cast<ULONG_PTR>(GetMessageExtraInfo());
    return input;
}

bool SendKeyEvent(int code, DWORD extraFlags)
{
    InjectionEvent event = {};
    event.IsKey = 1;
    event.Key = MakeKeyInput(code, extraFlags);
    return Deliver(event, (extraFlags & KEYEVENTF_KEYUP) != 0 ? EventKind::Release : EventKind::Press);
}

bool SendMouseEvent(DWORD flags, DWORD dx, DWORD dy, EventKind kind)
{
    InjectionEvent event = {};
    event.MouseFlags = flags;
    event.MouseDx = dx;
    event.MouseDy = dy;
    return Deliver(event, kind);
}

}  // namespace

int InputInjection_StartDelivery()
{
    if (Delivery.Running) return 0;
    Delivery.Write = Delivery.Read = Delivery.Delivered = 0;
    Delivery.Waiting = 0;
    Delivery.Handing = 0;
    Delivery.WakeCount = 0;
    Delivery.State = DeliveryRun;
    Delivery.LastIsMove = false;
    for (std::atomic<uint8_t>& down : SystemKeyDown) down.store(0, std::memory_order_relaxed);
    for (std::atomic<uint8_t>& down : SystemMouseDown) down.store(0, std::memory_order_relaxed);
    const HMODULE kernelBase = GetModuleHandleW(L"kernelbase.dll");
    Delivery.WaitOnAddress = kernelBase != nullptr ? reinterpret_cast<WaitOnAddressFunction>(reinterpret_cast<void*>(
                                                         GetProcAddress(kernelBase, "WaitOnAddress")))
                                                   : nullptr;
    Delivery.WakeByAddress = kernelBase != nullptr ? reinterpret_cast<WakeByAddressFunction>(reinterpret_cast<void*>(
                                                         GetProcAddress(kernelBase, "WakeByAddressSingle")))
                                                   : nullptr;
    if (Delivery.WaitOnAddress == nullptr || Delivery.WakeByAddress == nullptr) {
        Delivery.WaitOnAddress = nullptr;
        Delivery.WakeByAddress = nullptr;
    }
    Delivery.Wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    Delivery.Thread = Delivery.Wake != nullptr ? CreateThread(nullptr, 0, DeliveryThread, nullptr, 0, nullptr) : nullptr;
    if (Delivery.Thread == nullptr) {
        if (Delivery.Wake != nullptr) CloseHandle(Delivery.Wake);
        Delivery.Wake = nullptr;
        return -1;
    }
    // The thread only hands events on: it must not wait behind the frame's own work for a processor.
    SetThreadPriority(Delivery.Thread, THREAD_PRIORITY_ABOVE_NORMAL);
    Delivery.Running = true;
    return 0;
}

int InputInjection_StopDelivery()
{
    if (!Delivery.Running) return 0;
    uint32_t running = DeliveryRun;
    Delivery.State.compare_exchange_strong(running, DeliveryStopping, std::memory_order_seq_cst);
    WakeDelivery();
    if (!WaitForThreadEnd(Delivery.Thread, DeliveryEndWaitMilliseconds)) {
        // The system holds the thread inside the event it took: whatever waits behind that event must
        // reach the system after it, so the thread keeps the queue and delivery goes on.
        uint32_t stopping = DeliveryStopping;
        if (Delivery.State.compare_exchange_strong(stopping, DeliveryRun, std::memory_order_seq_cst)) return -1;
        // A thread given up on at the end is still held.
        if (DeliveryAbandonedNow()) return -1;
        // It saw the queue empty at the last moment and is ending: it uses nothing here any more.
    }
    Delivery.Running = false;
    CloseHandle(Delivery.Thread);
    CloseHandle(Delivery.Wake);
    Delivery.Thread = nullptr;
    Delivery.Wake = nullptr;
    return 0;
}

int InputInjection_EndDelivery()
{
    if (InputInjection_StopDelivery() == 0) return 0;
    // The system keeps the thread inside an event. Nothing queued behind that event goes any more (a
    // key-down delivered now could no longer be followed by its key-up); the releases of what the
    // system has down go by a thread of their own, waited for a while: a system that takes nothing from
    // any thread must not keep the program from ending.
    Delivery.State.store(DeliveryAbandoned, std::memory_order_seq_cst);
    // The event the thread may be taking at this moment is noted before the look below (bounded: taking
    // and noting call nothing that the system could hold).
    for (const DWORD start = GetTickCount(); Delivery.Handing.load(std::memory_order_seq_cst) != 0 &&
                                             GetTickCount() - start < DeliveryHandingWaitMilliseconds;)
        SwitchToThread();
    EndReleasesRecord& releases = EndReleases;
    releases.KeyCount = releases.MouseCount = 0;
    for (int code = 0; code < 256; ++code) {
        if (SystemKeyDown[code].load(std::memory_order_acquire) != 0)
            releases.Keys[releases.KeyCount++] = MakeKeyInput(code, KEYEVENTF_KEYUP);
    }
    for (int code = 1; code <= 3; ++code) {
        if (SystemMouseDown[code].load(std::memory_order_acquire) != 0) releases.MouseFlags[releases.MouseCount++] = MouseUpFlags[code];
    }
    Vantrel::Log_AddTextShiftJIS("入力の送出がシステムに止められたまま終了します。押したままのキーとマウスボタンを離します\n");
    if (releases.KeyCount + releases.MouseCount == 0) return -1;
    const HANDLE thread = CreateThread(nullptr, 0, SendEndReleases, nullptr, 0, nullptr);
    if (thread == nullptr) {
        SendEndReleases(nullptr);
        return -1;
    }
    if (!WaitForThreadEnd(thread, EndReleaseWaitMilliseconds))
        Vantrel::Log_AddTextShiftJIS("システムがキーを離す入力を受け取らないまま終了します\n");
    CloseHandle(thread);
    return -1;
}

int InputInjection_PendingCount()
{
    // What a given-up thread kept will never go.
    if (!Delivery.Running || DeliveryAbandonedNow()) return 0;
    return static_cast<int>(Delivery.Write.load(std::memory_order_acquire) -
                            Delivery.Delivered.load(std::memory_order_acquire));
}

InputSink InputInjection_Sink = {SystemSendInput, SystemMouseEvent};

void InputInjection_UseSystemSink()
{
    InputInjection_Sink = {SystemSendInput, SystemMouseEvent};
}

DWORD InputInjection_KeyFlags(int code)
{
    switch (code) {
    case 0xC7: case 0xC8: case 0xC9: case 0xCB: case 0xCD:
    case 0xCF: case 0xD0: case 0xD1: case 0xD2: case 0xD3:
        return KEYEVENTF_SCANCODE | KEYEVENTF_EXTENDEDKEY;
    default:
        return KEYEVENTF_SCANCODE;
    }
}

void SendKeyDown(int code)
{
    if (code < 0 || code > 255 || PressedKeyTable[code] == UINT8_MAX) {
        return;
    }
    if (PressedKeyTable[code]++ == 0) {
        KeyDownLeftOut[code] = SendKeyEvent(code, 0) ? 0 : 1;
    }
}

void SendKeyUp(int code)
{
    if (code < 0 || code > 255 || PressedKeyTable[code] == 0) {
        return;
    }
    if (--PressedKeyTable[code] != 0) {
        return;
    }
    if (KeyDownLeftOut[code] != 0) {
        KeyDownLeftOut[code] = 0;  // the system never had it down
        return;
    }
    SendKeyEvent(code, KEYEVENTF_KEYUP);
    KeyReleasedRecently[code] = 1;
    KeyReleaseTime[code] = ButtonConverter_Clock();
}

void SendMouseButton(int code, bool down)
{
    if (code < 1 || code > 3) {
        return;
    }
    if (down) {
        if (SendMouseEvent(MouseDownFlags[code], 0, 0, EventKind::Press))
            PressedMouseTable[code] = 1;
        else
            MouseDownLeftOut[code] = 1;
        return;
    }
    // The release of a press that was left out lets go of nothing: the system never had it down.
    if (PressedMouseTable[code] == 0 && MouseDownLeftOut[code] != 0) {
        MouseDownLeftOut[code] = 0;
        return;
    }
    // A button-up for a button the tool does not have down (another input let go of it first) lets go
    // of nothing of the tool's: it takes room as a press does.
    const EventKind kind = PressedMouseTable[code] != 0 ? EventKind::Release : EventKind::Press;
    PressedMouseTable[code] = 0;
    SendMouseEvent(MouseUpFlags[code], 0, 0, kind);
}

void SendMouseMove(int dx, int dy)
{
    SendMouseEvent(MOUSEEVENTF_MOVE, static_cast<DWORD>(dx), static_cast<DWORD>(dy), EventKind::Move);
}

int32_t InputInjection_PressInput(uint8_t type, int32_t key, int32_t mouse)
{
    if (type == 0) {
        if (key < 0 || key > 255) {
            return 0;
        }
        SendKeyDown(key);
        return PressedKeyInput + key;
    }
    if (mouse < 1 || mouse > 3) {
        return 0;
    }
    SendMouseButton(mouse, true);
    return PressedMouseInput + mouse;
}

void InputInjection_ReleaseInput(int32_t pressed)
{
    if (pressed >= PressedMouseInput) {
        SendMouseButton(pressed - PressedMouseInput, false);
    } else if (pressed >= PressedKeyInput) {
        SendKeyUp(pressed - PressedKeyInput);
    }
}

void ReleaseAllHeld()
{
    for (int code = 0; code < 256; ++code) {
        if (PressedKeyTable[code] != 0) {
            PressedKeyTable[code] = 1;
            SendKeyUp(code);
        }
    }
    for (int code = 1; code <= 3; ++code) {
        if (PressedMouseTable[code]) {
            SendMouseButton(code, false);
        }
        MouseDownLeftOut[code] = 0;
    }
    LeftStick_ClearHeld();
    ButtonConverter_ClearHeld();
    PovConverter_ClearHeld();
}

bool InputInjection_IsInjectedKey(int code)
{
    if (code < 0 || code > 255) {
        return false;
    }
    if (PressedKeyTable[code] != 0) {
        return true;
    }
    if (KeyReleasedRecently[code] == 0) {
        return false;
    }
    // A key-up still on its way to the system (queued for delivery) keeps the key counted.
    if (InputInjection_PendingCount() > 0) {
        return true;
    }
    if (ElapsedMilliseconds(KeyReleaseTime[code], ButtonConverter_Clock()) < KeyUpSettleMilliseconds) {
        return true;
    }
    KeyReleasedRecently[code] = 0;
    return false;
}

void InputInjection_Clear()
{
    memset(PressedKeyTable, 0, sizeof(PressedKeyTable));
    memset(KeyReleasedRecently, 0, sizeof(KeyReleasedRecently));
    memset(KeyDownLeftOut, 0, sizeof(KeyDownLeftOut));
    memset(MouseDownLeftOut, 0, sizeof(MouseDownLeftOut));
}

}  // namespace Qelvar
