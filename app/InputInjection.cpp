// Input injection: key events by scan code through SendInput, mouse buttons and moves through
// mouse_event, the tables of what the tool holds down, and the one release of everything held.
// While the delivery thread runs, the events reach the system from it, in the order sent: SendInput
// may wait (for every low-level keyboard hook of the system to see the event, under Wine for the hook's
// thread to answer), and that wait must not hold up the frame that reads the pad.
// Stands on the key names (virtual keys) and the converters' state records.
#include "app/InputInjection.h"

#include <atomic>
#include <cstring>

#include "app/ButtonConverter.h"
#include "app/FrameTiming.h"
#include "app/KeyNames.h"
#include "app/PovConverter.h"
#include "app/StickConverters.h"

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

// The delivery thread's queue: a ring of events sent and not yet delivered, written by the one thread
// that sends and taken by the delivery thread without a lock (a sender never waits for a lock that
// the delivery thread could hold while the system keeps it from running). Write, Read and Delivered
// count events since the start; a slot is copied out before Read moves past it, so the stop can take
// what a stuck thread left behind.
constexpr uint32_t DeliveryQueueSize = 1024;
// How long a sender waits for room in a full queue before it delivers the event itself, and how
// long the end of delivery waits for the thread to empty the queue.
constexpr DWORD DeliveryRoomWaitMilliseconds = 2000;
constexpr DWORD DeliveryEndWaitMilliseconds = 5000;
// The thread looks at its stop flag at least this often while nothing comes.
constexpr DWORD DeliveryIdleWaitMilliseconds = 100;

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
    bool Running;                     // the sender's own flag
    bool Stuck;                       // a wait for room ran out and the queue has stayed full since
    bool Abandoned;                   // the thread did not end at the stop: it is never started again
    std::atomic<uint32_t> Write;      // events queued
    std::atomic<uint32_t> Read;       // events taken from the queue
    std::atomic<uint32_t> Delivered;  // events through the sink
    std::atomic<uint32_t> Waiting;    // 1 while the thread is about to wait or waits for the wake
    std::atomic<uint32_t> Stop;
    InjectionEvent Queue[DeliveryQueueSize];
};
DeliveryRecord Delivery;

void DeliverNow(InjectionEvent& event)
{
    if (event.IsKey)
        InputInjection_Sink.SendInput(1, &event.Key, static_cast<int>(sizeof(INPUT)));
    else
        InputInjection_Sink.MouseEvent(event.MouseFlags, event.MouseDx, event.MouseDy, 0, 0);
}

// Takes the oldest queued event (copied out before the slot is given back); false when none is there.
bool TakeQueued(InjectionEvent* event)
{
    uint32_t read = Delivery.Read.load(std::memory_order_relaxed);
    for (;;) {
        if (read == Delivery.Write.load(std::memory_order_acquire)) return false;
        *event = Delivery.Queue[read % DeliveryQueueSize];
        if (Delivery.Read.compare_exchange_weak(read, read + 1, std::memory_order_acq_rel)) return true;
    }
}

// Takes and delivers queued events until none is left.
void DeliverQueued()
{
    InjectionEvent event;
    while (TakeQueued(&event)) {
        DeliverNow(event);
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
        if (Delivery.Stop.load(std::memory_order_acquire)) return 0;
        // Announced before the last look, so that a sender that queues after the look wakes it; a wake
        // after the count was read ends the wait at once.
        Delivery.Waiting.store(1, std::memory_order_seq_cst);
        uint32_t seen = Delivery.WakeCount.load(std::memory_order_seq_cst);
        const bool empty = Delivery.Read.load(std::memory_order_seq_cst) == Delivery.Write.load(std::memory_order_seq_cst);
        if (empty && !Delivery.Stop.load(std::memory_order_seq_cst)) {
            if (Delivery.WaitOnAddress != nullptr)
                Delivery.WaitOnAddress(&Delivery.WakeCount, &seen, sizeof(seen), DeliveryIdleWaitMilliseconds);
            else
                WaitForSingleObject(Delivery.Wake, DeliveryIdleWaitMilliseconds);
        }
        Delivery.Waiting.store(0, std::memory_order_seq_cst);
    }
}

// Queues the event for the delivery thread, or delivers it at once when the thread does not run
// (or the queue stayed full: the thread is stuck in the system).
void Deliver(InjectionEvent& event)
{
    const Vantrel::FrameClockScope injectionTime(AppStep_Injection);
    if (Delivery.Running) {
        const DWORD start = GetTickCount();
        for (;;) {
            const uint32_t write = Delivery.Write.load(std::memory_order_relaxed);
            if (write - Delivery.Read.load(std::memory_order_acquire) < DeliveryQueueSize) {
                Delivery.Queue[write % DeliveryQueueSize] = event;
                Delivery.Write.store(write + 1, std::memory_order_seq_cst);
                Delivery.Stuck = false;
                // Only a thread that waits needs the wake.
                uint32_t waiting = 1;
                if (Delivery.Waiting.compare_exchange_strong(waiting, 0, std::memory_order_seq_cst)) WakeDelivery();
                return;
            }
            // Full: the system has taken nothing for a while. Once a wait for room has run out, the
            // senders no longer wait while the queue stays full.
            if (!Delivery.Stuck && GetTickCount() - start >= DeliveryRoomWaitMilliseconds) Delivery.Stuck = true;
            if (Delivery.Stuck) break;
            Sleep(1);
        }
    }
    DeliverNow(event);
}

void SendKeyEvent(int code, DWORD extraFlags)
{
    InjectionEvent event = {};
    event.IsKey = 1;
    INPUT& input = event.Key;
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = static_cast<WORD>(ScanCodeToVirtualKey(code));
    input.ki.wScan = static_cast<WORD>(code);
    input.ki.dwFlags = InputInjection_KeyFlags(code) | extraFlags;
    input.ki.time = 0;
    input.ki.dwExtraInfo = static_cast<ULONG_PTR>(GetMessageExtraInfo());
    Deliver(event);
}

void SendMouseEvent(DWORD flags, DWORD dx, DWORD dy)
{
    InjectionEvent event = {};
    event.MouseFlags = flags;
    event.MouseDx = dx;
    event.MouseDy = dy;
    Deliver(event);
}

}  // namespace

int InputInjection_StartDelivery()
{
    if (Delivery.Running) return 0;
    if (Delivery.Abandoned) return -1;
    Delivery.Write = Delivery.Read = Delivery.Delivered = 0;
    Delivery.Waiting = 0;
    Delivery.WakeCount = 0;
    Delivery.Stop = 0;
    Delivery.Stuck = false;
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
    Delivery.Stop.store(1, std::memory_order_seq_cst);
    WakeDelivery();
    const bool ended = WaitForSingleObject(Delivery.Thread, DeliveryEndWaitMilliseconds) == WAIT_OBJECT_0;
    Delivery.Running = false;
    if (!ended) {
        // The thread is stuck inside the system: what it had not taken yet goes from here, in order;
        // its record stays (the thread may still use it).
        Delivery.Abandoned = true;
        DeliverQueued();
        return -1;
    }
    CloseHandle(Delivery.Thread);
    CloseHandle(Delivery.Wake);
    Delivery.Thread = nullptr;
    Delivery.Wake = nullptr;
    return 0;
}

int InputInjection_PendingCount()
{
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
        SendKeyEvent(code, 0);
    }
}

void SendKeyUp(int code)
{
    if (code < 0 || code > 255 || PressedKeyTable[code] == 0) {
        return;
    }
    if (--PressedKeyTable[code] == 0) {
        SendKeyEvent(code, KEYEVENTF_KEYUP);
        KeyReleasedRecently[code] = 1;
        KeyReleaseTime[code] = ButtonConverter_Clock();
    }
}

void SendMouseButton(int code, bool down)
{
    static const DWORD downFlags[4] = {0, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_RIGHTDOWN};
    static const DWORD upFlags[4] = {0, MOUSEEVENTF_LEFTUP, MOUSEEVENTF_MIDDLEUP, MOUSEEVENTF_RIGHTUP};
    if (code < 1 || code > 3) {
        return;
    }
    PressedMouseTable[code] = down ? 1 : 0;
    SendMouseEvent(down ? downFlags[code] : upFlags[code], 0, 0);
}

void SendMouseMove(int dx, int dy)
{
    SendMouseEvent(MOUSEEVENTF_MOVE, static_cast<DWORD>(dx), static_cast<DWORD>(dy));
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
}

}  // namespace Qelvar
