// The waveOut device of the test's own: see FakeWaveOut.h.
#include "FakeWaveOut.h"

#include <stdint.h>

#include <deque>

#include "foundation/VtWinAPI.h"

namespace FakeWaveOut {

// The one handle every opening is given; DeviceOpen writes it out and each done-callback, whether
// from the device thread, HandBack, CallBack or DeliverHeldCallback, passes it back.
const HWAVEOUT Device = (HWAVEOUT)0x1234;

namespace {

using WriteEntry = MMRESULT(WINAPI*)(HWAVEOUT, LPWAVEHDR, UINT);
using DoneCallback = void(CALLBACK*)(HWAVEOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

// One written header waiting to be played; along the queue each Due is at or after the one before,
// since each write starts where the previous one ends.
struct Queued {
    LPWAVEHDR Header;
    DWORD Due;  // the tick count by which the device has played it
};

// A hand-back kept to be delivered late: the callback and instance of the opening that wrote the header.
struct Kept {
    DoneCallback Callback;
    DWORD_PTR Instance;
    LPWAVEHDR Header;
};

// All the device's state, made once by Install and freed by Uninstall. Lock guards Open, the
// callback and instance, the rate, the queue, LastDue, PlayHeld, KeepNext and Held; the counters
// are read and changed with interlocked calls so the test reads them without Lock.
struct Shared {
    CRITICAL_SECTION Lock;
    bool Open = false;
    DoneCallback Callback = nullptr;
    DWORD_PTR Instance = 0;
    DWORD BytesPerSecond = 0;
    std::deque<Queued> Queue;
    // The tick by which the last queued header has played; a write made before then starts its
    // play here rather than at the current tick.
    DWORD LastDue = 0;
    HANDLE Thread = nullptr;
    volatile LONG Stop = 0;
    volatile LONG Hold = 0;
    // Manual-reset and unsignalled, so a single SetEvent lets every held write go at once.
    HANDLE WriteRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    volatile LONG Inside = 0;
    volatile LONG Writes = 0;
    volatile LONG WritesAfterClose = 0;
    // Where TakeData's reads go, so the header data is really read.
    volatile LONG DataSum = 0;
    // The driver's own lock, taken by every call once the calls are serialised (a held write holds it).
    CRITICAL_SECTION Driver;
    volatile LONG Serialised = 0;
    volatile LONG CallsWaiting = 0;  // serialised calls waiting for the driver or inside it
    bool PlayHeld = false;
    bool KeepNext = false;
    Kept Held = {};
    // Set while Held has a hand-back, read with an interlocked call so CallbackHeld needs no Lock.
    volatile LONG HeldOne = 0;
    WriteEntry Write = nullptr;  // the entry installed
    // The table's entries from before the fake went in; Uninstall puts them back.
    struct {
        decltype(Vantrel::WinAPITable.waveOutOpen) Open;
        decltype(Vantrel::WinAPITable.waveOutWrite) Write;
        decltype(Vantrel::WinAPITable.waveOutPrepareHeader) Prepare;
        decltype(Vantrel::WinAPITable.waveOutUnprepareHeader) Unprepare;
        decltype(Vantrel::WinAPITable.waveOutReset) Reset;
        decltype(Vantrel::WinAPITable.waveOutClose) Close;
    } System = {};
};
// Null until Install; every function but Install, Uninstall and ReleaseWrites reads through it, so
// those need Install first.
Shared* State = nullptr;

// One call of the device: while the calls are serialised it holds the driver's lock throughout.
struct DriverCall {
    bool Entered = false;
    DriverCall()
    {
        // Serialised is read once, at construction, so a call begun before SerialiseCalls neither
        // takes nor leaves the driver lock.
        if (InterlockedCompareExchange(&State->Serialised, 0, 0) == 0) return;
        // Counted before the wait, so Uninstall also waits for calls queued behind a held write,
        // not only the one holding the lock.
        InterlockedIncrement(&State->CallsWaiting);
        EnterCriticalSection(&State->Driver);
        Entered = true;
    }
    ~DriverCall()
    {
        if (!Entered) return;
        LeaveCriticalSection(&State->Driver);
        InterlockedDecrement(&State->CallsWaiting);
    }
};

// Reads a header's data, as a device that takes it does.
void TakeData(const WAVEHDR* header)
{
    // Every 64th byte is read: a 256-byte buffer reads bytes 0, 64, 128 and 192.
    LONG sum = 0;
    for (DWORD i = 0; i < header->dwBufferLength; i += 64) sum += (unsigned char)header->lpData[i];
    InterlockedExchangeAdd(&State->DataSum, sum);
}

MMRESULT WINAPI DeviceOpen(LPHWAVEOUT device, UINT, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
{
    // Only function callbacks and 4-byte frames are taken; anything else is refused before the
    // driver lock is waited for.
    if (flags != CALLBACK_FUNCTION || format->nBlockAlign != 4) return MMSYSERR_INVALPARAM;
    const DriverCall call;
    EnterCriticalSection(&State->Lock);
    State->Callback = (DoneCallback)callback;
    State->Instance = instance;
    State->BytesPerSecond = format->nAvgBytesPerSec;
    // A new opening drops what an earlier one queued and times its play from the first write
    // again.
    State->Queue.clear();
    State->LastDue = 0;
    State->Open = true;
    LeaveCriticalSection(&State->Lock);
    *device = Device;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI DeviceWrite(HWAVEOUT, LPWAVEHDR header, UINT)
{
    // Taken first, so while calls are serialised a held write keeps the driver lock for its whole
    // wait, and reset and close wait behind it.
    const DriverCall call;
    InterlockedIncrement(&State->Inside);
    EnterCriticalSection(&State->Lock);
    // A write after close is counted here but carries on; Open is read again below, after the
    // hold, because a close may land while the write is held.
    if (!State->Open) InterlockedIncrement(&State->WritesAfterClose);
    LeaveCriticalSection(&State->Lock);
    if (InterlockedCompareExchange(&State->Hold, 0, 0) != 0) {
        WaitForSingleObject(State->WriteRelease, 60000);
        // The data is taken as the call comes back.
        TakeData(header);
    }
    EnterCriticalSection(&State->Lock);
    const bool open = State->Open;
    if (open) {
        const DWORD now = GetTickCount();
        // The signed difference keeps the test right across the tick count's wrap. Example:
        // 176,400 bytes per second and a 17,640-byte header last 100 ms; written at tick 1000 to
        // an empty queue it is due at 1100, and a second written at 1050 is due at 1200.
        const DWORD from = !State->Queue.empty() && (LONG)(State->LastDue - now) > 0 ? State->LastDue : now;
        // The 64-bit product keeps length times 1000 from passing 32 bits; a rate of zero makes
        // the header due at once.
        const DWORD length = State->BytesPerSecond != 0 ? (DWORD)((uint64_t)header->dwBufferLength * 1000 / State->BytesPerSecond) : 0;
        State->LastDue = from + length;
        State->Queue.push_back({header, State->LastDue});
    }
    LeaveCriticalSection(&State->Lock);
    InterlockedIncrement(&State->Writes);
    InterlockedDecrement(&State->Inside);
    return open ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT WINAPI DevicePrepare(HWAVEOUT, LPWAVEHDR header, UINT)
{
    const DriverCall call;
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI DeviceUnprepare(HWAVEOUT, LPWAVEHDR header, UINT)
{
    const DriverCall call;
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

// The queue is emptied without any done-callback, so a reset header is never handed back.
MMRESULT WINAPI DeviceReset(HWAVEOUT)
{
    const DriverCall call;
    EnterCriticalSection(&State->Lock);
    State->Queue.clear();
    LeaveCriticalSection(&State->Lock);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI DeviceClose(HWAVEOUT)
{
    const DriverCall call;
    EnterCriticalSection(&State->Lock);
    State->Queue.clear();
    // With Open false the device thread hands nothing back and later writes answer
    // MMSYSERR_INVALHANDLE.
    State->Open = false;
    LeaveCriticalSection(&State->Lock);
    return MMSYSERR_NOERROR;
}

// Hands the first queued header back (under the lock), or keeps the hand-back to be delivered late.
void HandBack()
{
    // Needs Lock held and a queue that is not empty; the done-callback runs while Lock is still
    // held.
    LPWAVEHDR header = State->Queue.front().Header;
    State->Queue.pop_front();
    TakeData(header);
    // KeepNext covers one hand-back only; another kept before DeliverHeldCallback replaces Held.
    if (State->KeepNext) {
        State->KeepNext = false;
        State->Held = {State->Callback, State->Instance, header};
        InterlockedExchange(&State->HeldOne, 1);
        return;
    }
    State->Callback(Device, WOM_DONE, State->Instance, (DWORD_PTR)header, 0);
}

// Plays the queued headers in time and hands each back once played.
DWORD WINAPI DeviceThread(LPVOID)
{
    while (InterlockedCompareExchange(&State->Stop, 0, 0) == 0) {
        // Polled every 2 ms, so a header comes back a few milliseconds after its Due at most,
        // scheduling aside.
        Sleep(2);
        EnterCriticalSection(&State->Lock);
        // Hands back every header already due in one pass, unless play is held or the device
        // closed.
        while (State->Open && !State->PlayHeld && !State->Queue.empty() && (LONG)(GetTickCount() - State->Queue.front().Due) >= 0)
            HandBack();
        LeaveCriticalSection(&State->Lock);
    }
    return 0;
}

}  // namespace

void Install(WriteEntry write)
{
    Vantrel::WinAPI_EnsureLoaded();
    // A later Install keeps the same state, thread and counts.
    if (State == nullptr) {
        State = new Shared();
        InitializeCriticalSection(&State->Lock);
        InitializeCriticalSection(&State->Driver);
        State->Thread = CreateThread(nullptr, 0, DeviceThread, nullptr, 0, nullptr);
    }
    Vantrel::WinAPITableRecord& table = Vantrel::WinAPITable;
    // The system's entries, unless the fake's are in the table still.
    if (table.waveOutOpen != DeviceOpen) {
        State->System = {table.waveOutOpen, table.waveOutWrite, table.waveOutPrepareHeader, table.waveOutUnprepareHeader,
                         table.waveOutReset, table.waveOutClose};
    }
    // A test's write does not queue, so nothing it writes is played or handed back unless the test
    // calls CallBack.
    State->Write = write != nullptr ? write : DeviceWrite;
    table.waveOutOpen = DeviceOpen;
    table.waveOutWrite = State->Write;
    table.waveOutPrepareHeader = DevicePrepare;
    table.waveOutUnprepareHeader = DeviceUnprepare;
    table.waveOutReset = DeviceReset;
    table.waveOutClose = DeviceClose;
}

void Uninstall()
{
    if (State == nullptr) return;
    // Held writes let go first; then the loop polls every 5 ms for at most 10,000 ms (2,000 polls)
    // for Inside and CallsWaiting to reach zero.
    ReleaseWrites();
    for (int waited = 0; waited < 10000 && (InterlockedCompareExchange(&State->Inside, 0, 0) != 0 ||
                                            InterlockedCompareExchange(&State->CallsWaiting, 0, 0) != 0);
         waited += 5)
        Sleep(5);
    InterlockedExchange(&State->Stop, 1);
    WaitForSingleObject(State->Thread, 10000);
    CloseHandle(State->Thread);
    Vantrel::WinAPITableRecord& table = Vantrel::WinAPITable;
    // A table the library's end let go of (and loaded again since) holds the system's entries already.
    if (table.waveOutOpen == DeviceOpen) {
        table.waveOutOpen = State->System.Open;
        table.waveOutWrite = State->System.Write;
        table.waveOutPrepareHeader = State->System.Prepare;
        table.waveOutUnprepareHeader = State->System.Unprepare;
        table.waveOutReset = State->System.Reset;
        table.waveOutClose = State->System.Close;
    }
    CloseHandle(State->WriteRelease);
    DeleteCriticalSection(&State->Driver);
    DeleteCriticalSection(&State->Lock);
    delete State;
    State = nullptr;
}

void CallBack(UINT message, LPWAVEHDR header)
{
    // Uses the latest opening's callback; before any opening it is null.
    State->Callback(Device, message, State->Instance, (DWORD_PTR)header, 0);
}

void HoldWrites()
{
    // Reset before Hold is set, so a write that sees Hold finds the event unsignalled and waits.
    ResetEvent(State->WriteRelease);
    InterlockedExchange(&State->Hold, 1);
}

void ReleaseWrites()
{
    if (State == nullptr) return;
    // Cleared before the event is set, so a write that reads Hold after this does not wait at all.
    InterlockedExchange(&State->Hold, 0);
    SetEvent(State->WriteRelease);
}

LONG WritesInside() { return InterlockedCompareExchange(&State->Inside, 0, 0); }

void SerialiseCalls() { InterlockedExchange(&State->Serialised, 1); }

void HoldPlay()
{
    EnterCriticalSection(&State->Lock);
    State->PlayHeld = true;
    LeaveCriticalSection(&State->Lock);
}

void ResumePlay()
{
    EnterCriticalSection(&State->Lock);
    State->PlayHeld = false;
    LeaveCriticalSection(&State->Lock);
}

void HandBackNext()
{
    EnterCriticalSection(&State->Lock);
    // Ignores PlayHeld, so the test can step headers out while play is held; does nothing on a
    // closed device or an empty queue.
    if (State->Open && !State->Queue.empty()) HandBack();
    LeaveCriticalSection(&State->Lock);
}

void HoldCallbacks()
{
    EnterCriticalSection(&State->Lock);
    State->KeepNext = true;
    LeaveCriticalSection(&State->Lock);
}

bool CallbackHeld() { return InterlockedCompareExchange(&State->HeldOne, 0, 0) != 0; }

void DeliverHeldCallback()
{
    EnterCriticalSection(&State->Lock);
    const Kept held = State->Held;
    State->Held = {};
    InterlockedExchange(&State->HeldOne, 0);
    // Held is taken and cleared under Lock and the callback made after Lock is left; with nothing
    // kept, Callback is null and no call is made.
    LeaveCriticalSection(&State->Lock);
    if (held.Callback != nullptr) held.Callback(Device, WOM_DONE, held.Instance, (DWORD_PTR)held.Header, 0);
}
LONG Writes() { return InterlockedCompareExchange(&State->Writes, 0, 0); }
LONG WritesAfterClose() { return InterlockedCompareExchange(&State->WritesAfterClose, 0, 0); }

}  // namespace FakeWaveOut
