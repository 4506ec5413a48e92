// The waveOut device of the test's own: see FakeWaveOut.h.
#include "FakeWaveOut.h"

#include <stdint.h>

#include <deque>

#include "foundation/VtWinAPI.h"

namespace FakeWaveOut {

const HWAVEOUT Device = (HWAVEOUT)0x1234;

namespace {

using WriteEntry = MMRESULT(WINAPI*)(HWAVEOUT, LPWAVEHDR, UINT);
using DoneCallback = void(CALLBACK*)(HWAVEOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

struct Queued {
    LPWAVEHDR Header;
    DWORD Due;  // the tick count by which the device has played it
};

struct Shared {
    CRITICAL_SECTION Lock;
    bool Open = false;
    DoneCallback Callback = nullptr;
    DWORD_PTR Instance = 0;
    DWORD BytesPerSecond = 0;
    std::deque<Queued> Queue;
    DWORD LastDue = 0;
    HANDLE Thread = nullptr;
    volatile LONG Stop = 0;
    volatile LONG Hold = 0;
    HANDLE WriteRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    volatile LONG Inside = 0;
    volatile LONG Writes = 0;
    volatile LONG WritesAfterClose = 0;
    volatile LONG DataSum = 0;
    WriteEntry Write = nullptr;  // the entry installed
    struct {
        decltype(Vantrel::WinAPITable.waveOutOpen) Open;
        decltype(Vantrel::WinAPITable.waveOutWrite) Write;
        decltype(Vantrel::WinAPITable.waveOutPrepareHeader) Prepare;
        decltype(Vantrel::WinAPITable.waveOutUnprepareHeader) Unprepare;
        decltype(Vantrel::WinAPITable.waveOutReset) Reset;
        decltype(Vantrel::WinAPITable.waveOutClose) Close;
    } System = {};
};
Shared* State = nullptr;

// Reads a header's data, as a device that takes it does.
void TakeData(const WAVEHDR* header)
{
    LONG sum = 0;
    for (DWORD i = 0; i < header->dwBufferLength; i += 64) sum += (unsigned char)header->lpData[i];
    InterlockedExchangeAdd(&State->DataSum, sum);
}

MMRESULT WINAPI DeviceOpen(LPHWAVEOUT device, UINT, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
{
    if (flags != CALLBACK_FUNCTION || format->nBlockAlign != 4) return MMSYSERR_INVALPARAM;
    EnterCriticalSection(&State->Lock);
    State->Callback = (DoneCallback)callback;
    State->Instance = instance;
    State->BytesPerSecond = format->nAvgBytesPerSec;
    State->Queue.clear();
    State->LastDue = 0;
    State->Open = true;
    LeaveCriticalSection(&State->Lock);
    *device = Device;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI DeviceWrite(HWAVEOUT, LPWAVEHDR header, UINT)
{
    InterlockedIncrement(&State->Inside);
    EnterCriticalSection(&State->Lock);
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
        const DWORD from = !State->Queue.empty() && (LONG)(State->LastDue - now) > 0 ? State->LastDue : now;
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
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI DeviceUnprepare(HWAVEOUT, LPWAVEHDR header, UINT)
{
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI DeviceReset(HWAVEOUT)
{
    EnterCriticalSection(&State->Lock);
    State->Queue.clear();
    LeaveCriticalSection(&State->Lock);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI DeviceClose(HWAVEOUT)
{
    EnterCriticalSection(&State->Lock);
    State->Queue.clear();
    State->Open = false;
    LeaveCriticalSection(&State->Lock);
    return MMSYSERR_NOERROR;
}

// Plays the queued headers in time and hands each back once played.
DWORD WINAPI DeviceThread(LPVOID)
{
    while (InterlockedCompareExchange(&State->Stop, 0, 0) == 0) {
        Sleep(2);
        EnterCriticalSection(&State->Lock);
        while (State->Open && !State->Queue.empty() && (LONG)(GetTickCount() - State->Queue.front().Due) >= 0) {
            LPWAVEHDR header = State->Queue.front().Header;
            State->Queue.pop_front();
            TakeData(header);
            State->Callback(Device, WOM_DONE, State->Instance, (DWORD_PTR)header, 0);
        }
        LeaveCriticalSection(&State->Lock);
    }
    return 0;
}

}  // namespace

void Install(WriteEntry write)
{
    Vantrel::WinAPI_EnsureLoaded();
    if (State == nullptr) {
        State = new Shared();
        InitializeCriticalSection(&State->Lock);
        State->Thread = CreateThread(nullptr, 0, DeviceThread, nullptr, 0, nullptr);
    }
    Vantrel::WinAPITableRecord& table = Vantrel::WinAPITable;
    // The system's entries, unless the fake's are in the table still.
    if (table.waveOutOpen != DeviceOpen) {
        State->System = {table.waveOutOpen, table.waveOutWrite, table.waveOutPrepareHeader, table.waveOutUnprepareHeader,
                         table.waveOutReset, table.waveOutClose};
    }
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
    ReleaseWrites();
    for (int waited = 0; waited < 10000 && InterlockedCompareExchange(&State->Inside, 0, 0) != 0; waited += 5) Sleep(5);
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
    DeleteCriticalSection(&State->Lock);
    delete State;
    State = nullptr;
}

void CallBack(UINT message, LPWAVEHDR header)
{
    State->Callback(Device, message, State->Instance, (DWORD_PTR)header, 0);
}

void HoldWrites()
{
    ResetEvent(State->WriteRelease);
    InterlockedExchange(&State->Hold, 1);
}

void ReleaseWrites()
{
    if (State == nullptr) return;
    InterlockedExchange(&State->Hold, 0);
    SetEvent(State->WriteRelease);
}

LONG WritesInside() { return InterlockedCompareExchange(&State->Inside, 0, 0); }
LONG Writes() { return InterlockedCompareExchange(&State->Writes, 0, 0); }
LONG WritesAfterClose() { return InterlockedCompareExchange(&State->WritesAfterClose, 0, 0); }

}  // namespace FakeWaveOut
