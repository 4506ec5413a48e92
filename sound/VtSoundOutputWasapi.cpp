// VtSoundOutputWasapi: the WASAPI output: the default render endpoint opened through the MMDevice
// API in shared mode (exclusive on request, with its format search), fed by a render thread that
// calls the software mixer, its clock read by a thread of its own, and opened again (on a device
// thread, never on the pump's) when the default endpoint changes or the feed fails. No call into the
// device is made while a lock another thread needs is held. Its threads may outlive the library (left
// inside a call into the device that does not return): once asked to stop they call only what stays
// valid after its end (the system's kernel functions directly, COM through the media calls' entries)
// and only let go of what they hold.
// Stands on the platform half of the sound state, the mixer, the log, the system function table and
// the media calls' platform entries.
#include <initguid.h>
#include <mmdeviceapi.h>
#include <audioclient.h>
#include <functiondiscoverykeys_devpkey.h>
#include <stdarg.h>
#include <string.h>

#include <new>

#include "foundation/VtCharCode.h"
#include "foundation/VtFormat.h"
#include "foundation/VtLog.h"
#include "foundation/VtWinAPI.h"
#include "movie/VtMediaCall.h"
#include "sound/VtSound.h"
#include "sound/VtSoundMixer.h"
#include "sound/VtSoundWin.h"

namespace Vantrel {

static const GUID SoundWin_SubtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
static const GUID SoundWin_SubtypeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
static const CLSID SoundWin_ClsidMMDeviceEnumerator = {0xbcde0395, 0xe52f, 0x467c, {0x8e, 0x3d, 0xc4, 0x57, 0x92, 0x91, 0x69, 0x2e}};
static const IID SoundWin_IidMMDeviceEnumerator = {0xa95664d2, 0x9614, 0x4f35, {0xa7, 0x46, 0xde, 0x8d, 0xb6, 0x36, 0x17, 0xe6}};
static const IID SoundWin_IidMMNotificationClient = {0x7991eec9, 0x7e89, 0x4d85, {0x83, 0x90, 0x6c, 0x70, 0x3c, 0xec, 0x60, 0xc0}};
static const IID SoundWin_IidAudioClient = {0x1cb9ad4c, 0xdbfa, 0x4c32, {0xb1, 0x78, 0xc2, 0xf5, 0x68, 0xa7, 0x03, 0xb2}};
static const IID SoundWin_IidAudioClock = {0xcd63314f, 0x3fba, 0x4a1b, {0x81, 0x2c, 0xef, 0x96, 0x35, 0x87, 0x28, 0xe7}};
static const IID SoundWin_IidAudioRenderClient = {0xf294acfc, 0x3146, 0x4483, {0xa7, 0xbf, 0xad, 0xdc, 0xa7, 0xc2, 0x60, 0xe2}};

// The published endpoint notification interface, as the library's client implements it.
using D_IMMNotificationClient = IMMNotificationClient;

// Learns of a change of the default render endpoint; the main thread's per-frame check acts on it.
class D_CMMNotificationClient : public D_IMMNotificationClient {
public:
    LONG ReferenceCount = 1;
    IMMDeviceEnumerator* Enumerator = nullptr;

    virtual ~D_CMMNotificationClient()
    {
        if (Enumerator != nullptr) Enumerator->Release();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, SoundWin_IidMMNotificationClient)) {
            AddRef();
            *result = this;
            return S_OK;
        }
        *result = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++ReferenceCount; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG count = --ReferenceCount;
        if (count == 0) delete this;
        return (ULONG)count;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override
    {
        if (flow == eRender && role == eConsole) InterlockedExchange(&SoundWinState.DefaultDeviceChanged, 1);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }
};

// The exclusive-mode format search: rows of container bits, valid bits and float samples.
static const struct {
    int ContainerBits, ValidBits, Float;
} SoundWin_WasapiFormatRows[5] = {{16, 16, 0}, {24, 24, 0}, {32, 24, 0}, {32, 32, 0}, {32, 32, 1}};
static const int SoundWin_WasapiRates[6] = {44100, 48000, 88200, 96000, 176400, 192000};

static void SoundWin_Wasapi_MakeFormat(WAVEFORMATEXTENSIBLE* format, int rate, int row)
{
    memset(format, 0, sizeof(*format));
    format->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format->Format.nChannels = 2;
    format->Format.nSamplesPerSec = (DWORD)rate;
    format->Format.wBitsPerSample = (WORD)SoundWin_WasapiFormatRows[row].ContainerBits;
    format->Format.nBlockAlign = (WORD)(2 * SoundWin_WasapiFormatRows[row].ContainerBits / 8);
    format->Format.nAvgBytesPerSec = (DWORD)format->Format.nBlockAlign * (DWORD)rate;
    format->Format.cbSize = 22;
    format->Samples.wValidBitsPerSample = (WORD)SoundWin_WasapiFormatRows[row].ValidBits;
    format->dwChannelMask = 3;
    format->SubFormat = SoundWin_WasapiFormatRows[row].Float ? SoundWin_SubtypeFloat : SoundWin_SubtypePcm;
}

template <class T> static void SoundWin_ReleaseObject(T*& object)
{
    if (object != nullptr) object->Release();
    object = nullptr;
}

// How late the render thread may come without the device running out of sound, in 100 ns units.
constexpr REFERENCE_TIME SoundWin_WasapiLateness = (REFERENCE_TIME)SOUND_THREAD_LATENESS_MS * 10000;

// The shared-mode endpoint buffer for a period: the render thread fills it and waits for the
// device's event (half a period at most), may come late by the lateness above, and the device takes a
// period at a time, whose turn may fall just before the fill. A buffer of one period (the device's own size) ran out whenever the thread
// came more than a few milliseconds late, and the device played silence in between.
static REFERENCE_TIME SoundWin_Wasapi_SharedBufferTime(REFERENCE_TIME period)
{
    return period / 2 + SoundWin_WasapiLateness + 2 * period;
}

// The exclusive-mode period (the endpoint buffer is one period): the device signals at the start of
// each period and plays the block filled before, so the render thread must fill the next block within
// that period. A period of the device's own (10 ms) left no room for a late thread; the period is at
// least the lateness above and one default device period more.
static REFERENCE_TIME SoundWin_Wasapi_ExclusivePeriod(REFERENCE_TIME period, REFERENCE_TIME defaultPeriod)
{
    const REFERENCE_TIME least = SoundWin_WasapiLateness + defaultPeriod;
    return period < least ? least : period;
}

struct SoundWasapiReopener;

// The lines an opening or a closing logs. Those made on the device thread are kept here and written by
// the per-frame check that takes its result, so that a thread left behind never writes the log and
// the indent of the library's other lines is never moved from another thread. A null record writes
// at once. The device thread's records format their lines (with the library's formatter) only while
// the shut-down has not given up on the thread.
struct SoundWasapiLog {
    struct Line {
        int Step;               // 0 a text; +1 or -1 the indent
        wchar_t Text[192];
    };
    int Count;
    int Written;                // lines of it already in the library log (the pump's queue)
    SoundWasapiReopener* Owner; // the device thread whose record it is (null: the pump's)
    Line Lines[64];
};

// One opening of the endpoint: the objects it made, its render thread (which calls the mixer) and
// its clock thread (the only one that reads the device's clock). A thread that does not end when
// the opening closes (stuck in a call into the device) is left with this record and every object of
// the opening: none of them is released or freed under it.
struct SoundWasapiOpening {
    IMMDeviceEnumerator* Enumerator;
    D_CMMNotificationClient* NotifyClient;
    int NotifyRegistered;
    IMMDevice* Device;
    IAudioClient* Client;
    IAudioClock* Clock;
    IAudioRenderClient* Render;
    HANDLE Event;
    WAVEFORMATEX* MixFormat;
    WAVEFORMATEXTENSIBLE Format;
    int Exclusive;
    REFERENCE_TIME DefaultPeriod;
    REFERENCE_TIME MinimumPeriod;
    REFERENCE_TIME Period;      // the sleep's period (shared) or the stream's (exclusive)
    UINT32 BufferFrames;
    UINT32 Prefill;             // frames of silence queued before the start, which the clock counts first
    int TryShared;              // failed in exclusive mode: shared mode is tried next (else DirectSound)
    wchar_t Failure[160];       // the failure's log line, without its line end

    // The render thread. It checks Running under the gate before it mixes or reads the system function
    // table (for its waits), and the closing clears it under the gate: once the opening is closed the
    // thread never touches the mixer or the table again.
    HANDLE RenderThread;
    volatile LONG Running;
    volatile LONG CallStart;    // the tick count (made odd, never 0) when a call into the device began; 0 outside
    CRITICAL_SECTION Gate;
    REFERENCE_TIME DevicePeriod;    // how often the device takes sound

    // The clock thread reads the clock when a reader asks (Requests), and publishes the reading
    // (under ClockGate) with the request count it served (Answered).
    HANDLE ClockThread;
    volatile LONG ClockRunning;
    volatile LONG ClockCallStart;   // as CallStart, for the clock's calls
    HANDLE ClockRequest;
    HANDLE ClockAnswer;
    volatile LONG Requests;
    volatile LONG Taken;
    volatile LONG Answered;
    volatile LONG Readers;          // readers between finding this opening and leaving it
    CRITICAL_SECTION ClockGate;
    int ThreadsResumed;             // both threads are made suspended with the opening, and resumed when it becomes the output
    uint64_t ClockPosition;
    uint64_t ClockFrequency;
    int ClockValid;
};

// The device thread: it opens the output at the sound system's start (which waits for it within a
// bound), and closes an opening and opens the next one for the per-frame check, so that no call into
// the device is ever made on the thread that pumps the messages. The per-frame check hands it a job
// (State 1) and takes the result once it is done (State 2); it never waits for it. Once asked to stop
// it opens nothing more and reads the system function table no more; after each call into the device
// that returns it looks whether it was asked to.
struct SoundWasapiReopener {
    HANDLE Thread;
    HANDLE Wake;
    volatile LONG Stop;
    volatile LONG Abandoned;        // the shut-down went on without it: it formats no more log lines
    volatile LONG State;            // 0 idle, 1 at work, 2 done
    DWORD Began;
    int ToldSlow;
    int Starting;                   // the job of the sound system's start, whose result the start takes
    SoundWasapiOpening* Retiring;   // the opening to close first
    int Open;                       // then open a new one
    int Exclusive;
    CRITICAL_SECTION Gate;          // held while it makes a new opening the output, and while the shut-down stops it
    SoundWasapiOpening* Opened;     // a new opening it made but did not make the output (stopping)
    int Published;                  // the new opening is the output
    int FellBackToShared;
    wchar_t Failure[160];
    SoundWasapiLog RetireLog;
    SoundWasapiLog OpenLog;
};

namespace {

// The log ------------------------------------------------------------------------------------------

void SoundWin_WasapiLog_Add(SoundWasapiLog* log, int step, const wchar_t* text)
{
    if (log == nullptr) {
        if (step > 0) Log_Indent_Increase();
        else if (step < 0) Log_Indent_Decrease();
        else Log_AddTextUTF16(text);
        return;
    }
    if (log->Count >= (int)(sizeof(log->Lines) / sizeof(log->Lines[0]))) return;
    SoundWasapiLog::Line& line = log->Lines[log->Count++];
    line.Step = step;
    line.Text[0] = 0;
    if (text == nullptr) return;
    const int last = (int)(sizeof(line.Text) / sizeof(line.Text[0])) - 1;
    int i = 0;
    for (; i < last && text[i] != 0; i++) line.Text[i] = text[i];
    line.Text[i] = 0;
}

void SoundWin_WasapiLog_Text(SoundWasapiLog* log, const wchar_t* text) { SoundWin_WasapiLog_Add(log, 0, text); }
void SoundWin_WasapiLog_Indent(SoundWasapiLog* log, int step) { SoundWin_WasapiLog_Add(log, step, nullptr); }

// A formatted line, ended by a line end (as the log's own formatted entries are). A device thread the
// shut-down gave up on formats nothing: the library may have ended.
void SoundWin_WasapiLog_FormatV(SoundWasapiLog* log, const wchar_t* format, va_list args, wchar_t* copy, int copyUnits)
{
    SoundWasapiReopener* owner = log != nullptr ? log->Owner : nullptr;
    if (owner != nullptr) {
        EnterCriticalSection(&owner->Gate);
        if (InterlockedCompareExchange(&owner->Abandoned, 0, 0) != 0) {
            LeaveCriticalSection(&owner->Gate);
            return;
        }
    }
    wchar_t text[1024];
    CharCode_FormatV(CodePage_Utf16LE, 1, CharCode_GetNarrowPage(), CharCode_GetWidePage(), text, 1024, format, args);
    if (owner != nullptr) LeaveCriticalSection(&owner->Gate);
    int length = 0;
    while (length < 1022 && text[length] != 0) length++;
    if (copy != nullptr) {
        int i = 0;
        for (; i < copyUnits - 1 && i < length; i++) copy[i] = text[i];
        copy[i] = 0;
    }
    text[length] = L'\n';
    text[length + 1] = 0;
    SoundWin_WasapiLog_Text(log, text);
}

void SoundWin_WasapiLog_Format(SoundWasapiLog* log, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    SoundWin_WasapiLog_FormatV(log, format, args, nullptr, 0);
    va_end(args);
}

// Writes the kept lines into the library log, and empties the record.
void SoundWin_WasapiLog_Write(SoundWasapiLog* log)
{
    for (int i = log->Written; i < log->Count; i++) SoundWin_WasapiLog_Add(nullptr, log->Lines[i].Step, log->Lines[i].Text);
    log->Count = 0;
    log->Written = 0;
}

// The lines the per-frame check has to log about the output. Each line costs the log file an opening
// and a write: a whole opening's lines at once would hold one pass of the pump for tens of
// milliseconds, so each pass writes a few of them, in order.
SoundWasapiLog SoundWin_PumpLog;
constexpr int SoundWin_PumpLogLinesPerPass = 2;

void SoundWin_PumpLog_WriteSome()
{
    SoundWasapiLog& log = SoundWin_PumpLog;
    for (int written = 0; log.Written < log.Count && written < SoundWin_PumpLogLinesPerPass; log.Written++) {
        const SoundWasapiLog::Line& line = log.Lines[log.Written];
        SoundWin_WasapiLog_Add(nullptr, line.Step, line.Text);
        if (line.Step == 0) written++;
    }
    if (log.Written == log.Count) log.Count = log.Written = 0;
}

// Queues the lines of a record after those still waiting; a full queue is written out first.
void SoundWin_PumpLog_Take(SoundWasapiLog* from)
{
    SoundWasapiLog& log = SoundWin_PumpLog;
    const int capacity = (int)(sizeof(log.Lines) / sizeof(log.Lines[0]));
    if (log.Count + from->Count - from->Written > capacity) SoundWin_WasapiLog_Write(&log);
    for (int i = from->Written; i < from->Count; i++) SoundWin_WasapiLog_Add(&log, from->Lines[i].Step, from->Lines[i].Text);
    from->Count = from->Written = 0;
}

void SoundWin_Wasapi_KeepText(wchar_t* to, int units, const wchar_t* text)
{
    int i = 0;
    for (; text != nullptr && i < units - 1 && text[i] != 0 && text[i] != L'\n'; i++) to[i] = text[i];
    to[i] = 0;
}

// The format lines of the opening, as the mixer will read the format.
void SoundWin_Wasapi_LogFormat(SoundWasapiLog* log, const WAVEFORMATEXTENSIBLE& format)
{
    const WAVEFORMATEX& head = format.Format;
    const bool extensible = head.wFormatTag == WAVE_FORMAT_EXTENSIBLE && head.cbSize >= 22;
    const int valid = extensible && format.Samples.wValidBitsPerSample != 0 ? format.Samples.wValidBitsPerSample : head.wBitsPerSample;
    const bool isFloat = head.wFormatTag == WAVE_FORMAT_IEEE_FLOAT || (extensible && IsEqualGUID(format.SubFormat, SoundWin_SubtypeFloat));
    SoundWin_WasapiLog_Format(log, L"チャンネル数  　   : %d ch", (int)head.nChannels);
    SoundWin_WasapiLog_Format(log, L"量子化ビット深度   : %d bit", (int)head.wBitsPerSample);
    SoundWin_WasapiLog_Format(log, L"有効ビット深度　   : %d bit", valid);
    SoundWin_WasapiLog_Format(log, L"サンプリングレート : %d Hz", (int)head.nSamplesPerSec);
    SoundWin_WasapiLog_Text(log, isFloat ? L"データ形式         : 浮動小数点型\n" : L"データ形式         : 整数型\n");
}

// Calls into the device -------------------------------------------------------------------------

LONG SoundWin_Wasapi_Stamp() { return (LONG)(GetTickCount() | 1); }

// Milliseconds since a call began (0 when none is in progress).
LONG SoundWin_Wasapi_CallAge(const volatile LONG* callStart)
{
    const LONG began = InterlockedCompareExchange((volatile LONG*)callStart, 0, 0);
    // The stamp was made odd, so it may lie a tick ahead of the clock: the difference is signed.
    if (began == 0) return 0;
    const LONG age = (LONG)(GetTickCount() - (DWORD)began);
    return age > 0 ? age : 1;
}

// The opening failed while it was the output (an error, a device that takes nothing, a call that
// does not return): the per-frame check opens the output again; until then the clock feed mixes and
// the positions no longer come from its clock.
void SoundWin_Wasapi_Fault(SoundWasapiOpening* opening, const wchar_t* why)
{
    if (InterlockedCompareExchange(&opening->Running, 1, 1) != 1) return;
    InterlockedCompareExchangePointer((PVOID volatile*)&SoundWinState.WasapiFaultReason, (PVOID)why, nullptr);
    InterlockedExchange(&SoundWinState.WasapiFault, 1);
}

void SoundWin_Wasapi_CallBegins(SoundWasapiOpening* opening) { InterlockedExchange(&opening->CallStart, SoundWin_Wasapi_Stamp()); }
void SoundWin_Wasapi_CallEnds(SoundWasapiOpening* opening) { InterlockedExchange(&opening->CallStart, 0); }

// One write to the device: the gaps between writes longer than the device's period go into the
// output's lateness record.
void SoundWin_Wasapi_NoteWrite(const SoundWasapiOpening* opening, uint64_t* lastWrite)
{
    SoundWinStateRecord& win = SoundWinState;
    const uint64_t now = SoundWin_KernelMicroseconds();
    InterlockedIncrement(&win.FeedWrites);
    const uint64_t periodUs = (uint64_t)(opening->DevicePeriod > 0 ? opening->DevicePeriod : 100000) / 10;
    if (*lastWrite != 0 && now > *lastWrite) {
        const uint64_t gap = now - *lastWrite;
        if (gap > periodUs) {
            InterlockedIncrement(&win.FeedLateGaps);
            InterlockedExchangeAdd(&win.FeedLatePeriods, (LONG)(gap / periodUs));
        }
        const LONG gapUs = gap < 0x7FFFFFFF ? (LONG)gap : 0x7FFFFFFF;
        if (gapUs > win.FeedLongestGapUs) InterlockedExchange(&win.FeedLongestGapUs, gapUs);
    }
    *lastWrite = now;
}

// Openings ---------------------------------------------------------------------------------------

SoundWasapiOpening* SoundWin_Wasapi_NewOpening()
{
    SoundWasapiOpening* opening = new (std::nothrow) SoundWasapiOpening();
    if (opening == nullptr) return nullptr;
    opening->ClockRequest = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    opening->ClockAnswer = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (opening->ClockRequest == nullptr || opening->ClockAnswer == nullptr) {
        if (opening->ClockRequest != nullptr) CloseHandle(opening->ClockRequest);
        if (opening->ClockAnswer != nullptr) CloseHandle(opening->ClockAnswer);
        delete opening;
        return nullptr;
    }
    InitializeCriticalSection(&opening->Gate);
    InitializeCriticalSection(&opening->ClockGate);
    return opening;
}

// Frees the record of an opening whose objects are released and whose threads have ended.
void SoundWin_Wasapi_FreeOpening(SoundWasapiOpening* opening)
{
    DeleteCriticalSection(&opening->Gate);
    DeleteCriticalSection(&opening->ClockGate);
    CloseHandle(opening->ClockRequest);
    CloseHandle(opening->ClockAnswer);
    delete opening;
}

// Releases the objects of an opening, in the order of a failed open (also after the library's end,
// when a release that did not return comes back).
void SoundWin_Wasapi_ReleaseObjects(SoundWasapiOpening* opening)
{
    SoundWin_ReleaseObject(opening->Render);
    if (opening->Event != nullptr) {
        CloseHandle(opening->Event);
        opening->Event = nullptr;
    }
    SoundWin_ReleaseObject(opening->Client);
    SoundWin_ReleaseObject(opening->Clock);
    SoundWin_ReleaseObject(opening->Device);
    if (opening->NotifyRegistered && opening->Enumerator != nullptr)
        opening->Enumerator->UnregisterEndpointNotificationCallback(opening->NotifyClient);
    opening->NotifyRegistered = 0;
    SoundWin_ReleaseObject(opening->Enumerator);
    SoundWin_ReleaseObject(opening->NotifyClient);
    if (opening->MixFormat != nullptr && MediaPlatform().CoTaskMemFree != nullptr) MediaPlatform().CoTaskMemFree(opening->MixFormat);
    opening->MixFormat = nullptr;
}

// Whether a thread of an opening ends: one inside a call into the device for longer than the stall
// bound is known stuck and not waited for; any other is waited for within the shut-down bound.
bool SoundWin_Wasapi_WaitThread(HANDLE thread, const volatile LONG* callStart, const wchar_t* name, SoundWasapiLog* log)
{
    if (thread == nullptr) return true;
    const LONG age = SoundWin_Wasapi_CallAge(callStart);
    if (age > SOUND_OUTPUT_STALL_MS) {
        SoundWin_WasapiLog_Format(log, L"%s はデバイスの呼び出しから %d ms 戻らないので、待たずに終了処理を続けます", name, (int)age);
        return false;
    }
    const DWORD wait = SoundWin_ThreadEndWaitMs();
    if (WaitForSingleObject(thread, wait) == WAIT_OBJECT_0) return true;
    SoundWin_WasapiLog_Format(log, L"%s が %d ms 以内に終了しなかったので、待たずに終了処理を続けます", name, (int)wait);
    return false;
}

const wchar_t* const SoundWin_WasapiLeftText = L"応答しないスレッドが使っているため、WASAPI のオブジェクトは解放せずに残します\n";

// Closes an opening that is no longer the output (unpublished, or never published): its threads
// are stopped and its objects released, unless a thread does not end; then the thread, the record
// and every object of the opening are left as they are. True when everything went.
bool SoundWin_Wasapi_Retire(SoundWasapiOpening* opening, SoundWasapiLog* log)
{
    InterlockedExchange(&opening->Running, 0);
    InterlockedExchange(&opening->ClockRunning, 0);
    // A reader of the clock leaves within its own bound.
    const uint64_t began = SoundWin_KernelMicroseconds();
    while (InterlockedCompareExchange(&opening->Readers, 0, 0) != 0 &&
           SoundWin_KernelMicroseconds() - began < (uint64_t)(SOUND_OUTPUT_STALL_MS + 100) * 1000)
        Sleep(1);
    bool ended = InterlockedCompareExchange(&opening->Readers, 0, 0) == 0;
    // Threads made for an opening that never became the output still wait to be resumed.
    if (opening->RenderThread != nullptr && !opening->ThreadsResumed) ResumeThread(opening->RenderThread);
    if (opening->ClockThread != nullptr && !opening->ThreadsResumed) ResumeThread(opening->ClockThread);
    opening->ThreadsResumed = 1;
    if (opening->RenderThread != nullptr) {
        // An exclusive-mode thread waiting for the device's event goes at once.
        if (opening->Event != nullptr) SetEvent(opening->Event);
        ended = SoundWin_Wasapi_WaitThread(opening->RenderThread, &opening->CallStart, L"WASAPI のオーディオ再生用スレッド", log) && ended;
    }
    if (opening->ClockThread != nullptr) {
        SetEvent(opening->ClockRequest);
        ended = SoundWin_Wasapi_WaitThread(opening->ClockThread, &opening->ClockCallStart, L"WASAPI のオーディオクロック読み取り用スレッド", log) &&
                ended;
    }
    if (!ended) {
        SoundWin_WasapiLog_Text(log, SoundWin_WasapiLeftText);
        return false;
    }
    if (opening->RenderThread != nullptr) CloseHandle(opening->RenderThread);
    if (opening->ClockThread != nullptr) CloseHandle(opening->ClockThread);
    SoundWin_Wasapi_ReleaseObjects(opening);
    SoundWin_Wasapi_FreeOpening(opening);
    return true;
}

// A failure of the device phase: the log indent goes down, the message is logged, everything made is
// released. A failure in exclusive mode (where the step allows) asks for shared mode next; any other
// falls back to DirectSound.
int SoundWin_Wasapi_Fail(SoundWasapiOpening* opening, SoundWasapiLog* log, const wchar_t* message, bool exclusiveFallBack)
{
    SoundWin_WasapiLog_Indent(log, -1);
    if (message != nullptr) {
        SoundWin_WasapiLog_Text(log, message);
        SoundWin_Wasapi_KeepText(opening->Failure, 160, message);
    }
    SoundWin_Wasapi_ReleaseObjects(opening);
    opening->TryShared = exclusiveFallBack && opening->Exclusive ? 1 : 0;
    if (opening->TryShared) SoundWin_WasapiLog_Text(log, L"排他モードでの初期化に失敗したので共有モードでの初期化を試行します\n");
    return -1;
}

// A failure with a formatted line of its own, logged one indent further out.
int SoundWin_Wasapi_FailFormat(SoundWasapiOpening* opening, SoundWasapiLog* log, bool exclusiveFallBack, const wchar_t* format, ...)
{
    SoundWin_WasapiLog_Indent(log, -1);
    va_list args;
    va_start(args, format);
    SoundWin_WasapiLog_FormatV(log, format, args, opening->Failure, 160);
    va_end(args);
    SoundWin_WasapiLog_Indent(log, 1);
    return SoundWin_Wasapi_Fail(opening, log, nullptr, exclusiveFallBack);
}

int SoundWin_Wasapi_Activate(SoundWasapiOpening* opening)
{
    return opening->Device->Activate(SoundWin_IidAudioClient, CLSCTX_ALL, nullptr, (void**)&opening->Client) == S_OK &&
                   opening->Client != nullptr
               ? 0
               : -1;
}

bool SoundWin_Wasapi_FormatUsable(const WAVEFORMATEXTENSIBLE& format)
{
    return format.Format.nChannels != 0 && format.Format.nSamplesPerSec != 0 && format.Format.nSamplesPerSec <= 0x7FFFFFFF;
}

// Whether the device thread was asked to stop (the shut-down): what it is making is let go of at once.
bool SoundWin_Wasapi_Stopping(SoundWasapiReopener* r) { return r != nullptr && InterlockedCompareExchange(&r->Stop, 0, 0) != 0; }

// An opening given up because the device thread was asked to stop: what it made goes, nothing is
// logged, and no other mode or back-end is asked for.
int SoundWin_Wasapi_GiveUp(SoundWasapiOpening* opening)
{
    SoundWin_Wasapi_ReleaseObjects(opening);
    opening->TryShared = 0;
    return -1;
}

// The device phase of an opening: every call into the device that opening needs, up to the started
// stream with its buffer filled with silence, into the opening's record and nothing else. It runs on
// the device thread (r), which gives it up as soon as it finds itself asked to stop after a call that
// returned (a call that did not return in time may come back after the library's end).
int SoundWin_Wasapi_OpenDevice(SoundWasapiOpening* opening, int exclusiveMode, SoundWasapiLog* log, SoundWasapiReopener* r)
{
    SoundWasapiOpening* o = opening;
    const SoundWinStateRecord& win = SoundWinState;
    const bool exclusive = exclusiveMode != 0;
    o->Exclusive = exclusive ? 1 : 0;
    SoundWin_WasapiLog_Text(log, L"WASAPI の初期化を行います\n");
    SoundWin_WasapiLog_Indent(log, 1);

    // The system function table's entry (where tests put an endpoint of their own) is read while the
    // library runs: under the device thread's gate, before the shut-down has asked it to stop.
    decltype(WinAPITable.CoCreateInstance) create = nullptr;
    if (r != nullptr) EnterCriticalSection(&r->Gate);
    if (!SoundWin_Wasapi_Stopping(r)) create = WinAPITable.CoCreateInstance;
    if (r != nullptr) LeaveCriticalSection(&r->Gate);
    if (create == nullptr) return SoundWin_Wasapi_GiveUp(o);
    const HRESULT created = create(SoundWin_ClsidMMDeviceEnumerator, nullptr, CLSCTX_ALL, SoundWin_IidMMDeviceEnumerator,
                                   (void**)&o->Enumerator);
    if (SoundWin_Wasapi_Stopping(r)) return SoundWin_Wasapi_GiveUp(o);
    if (created != S_OK || o->Enumerator == nullptr) {
        o->Enumerator = nullptr;
        return SoundWin_Wasapi_Fail(o, log, L"IMMDeviceEnumerator の取得に失敗しました\n", false);
    }
    o->NotifyClient = new (std::nothrow) D_CMMNotificationClient();
    if (o->NotifyClient != nullptr && o->Enumerator->RegisterEndpointNotificationCallback(o->NotifyClient) == S_OK)
        o->NotifyRegistered = 1;
    if (SoundWin_Wasapi_Stopping(r)) return SoundWin_Wasapi_GiveUp(o);
    const HRESULT found = o->Enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &o->Device);
    if (SoundWin_Wasapi_Stopping(r)) return SoundWin_Wasapi_GiveUp(o);
    if (found != S_OK || o->Device == nullptr) {
        o->Device = nullptr;
        return SoundWin_Wasapi_Fail(o, log, L"IMMDevice の取得に失敗しました\n", false);
    }
    IPropertyStore* store = nullptr;
    if (o->Device->OpenPropertyStore(STGM_READ, &store) == S_OK && store != nullptr) {
        PROPVARIANT name;
        PropVariantInit(&name);
        if (store->GetValue(PKEY_Device_FriendlyName, &name) == S_OK && name.vt == VT_LPWSTR && name.pwszVal != nullptr &&
            !SoundWin_Wasapi_Stopping(r))
            SoundWin_WasapiLog_Format(log, L"デバイス名 : %s", name.pwszVal);
        PropVariantClear(&name);
        store->Release();
    }
    if (SoundWin_Wasapi_Stopping(r)) return SoundWin_Wasapi_GiveUp(o);
    const int activated = SoundWin_Wasapi_Activate(o);
    if (SoundWin_Wasapi_Stopping(r)) return SoundWin_Wasapi_GiveUp(o);
    if (activated != 0) {
        o->Client = nullptr;
        return SoundWin_Wasapi_Fail(o, log, L"オーディオクライアントの取得に失敗しました\n", false);
    }

    REFERENCE_TIME defaultPeriod = 0, minimumPeriod = 0;
    o->Client->GetDevicePeriod(&defaultPeriod, &minimumPeriod);
    if (SoundWin_Wasapi_Stopping(r)) return SoundWin_Wasapi_GiveUp(o);
    o->DefaultPeriod = defaultPeriod;
    o->MinimumPeriod = minimumPeriod;
    SoundWin_WasapiLog_Format(log, L"デフォルト遅延時間 : %.3f ms", (double)((float)defaultPeriod / 10000.0f));
    SoundWin_WasapiLog_Format(log, L"最小遅延時間       : %.3f ms", (double)((float)minimumPeriod / 10000.0f));
    if (win.WasapiConfigured && win.WasapiConfigPeriod >= 0)
        o->Period = win.WasapiConfigPeriod < minimumPeriod ? minimumPeriod : win.WasapiConfigPeriod;
    else
        o->Period = defaultPeriod;
    SoundWin_WasapiLog_Format(log, L"遅延時間           : %.3f ms", (double)((float)o->Period / 10000.0f));

    if (exclusive) {
        SoundWin_Wasapi_MakeFormat(&o->Format, win.WasapiConfigured && win.WasapiConfigRate > 0 ? win.WasapiConfigRate : 44100, 0);
        const HRESULT wanted = o->Client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &o->Format.Format, nullptr);
        if (SoundWin_Wasapi_Stopping(r)) return SoundWin_Wasapi_GiveUp(o);
        if (wanted != S_OK) {
            SoundWin_WasapiLog_Text(log, L"デバイスが指定のフォーマットに非対応だったため他のフォーマットでの初期化を試みます\n");
            bool supported = false;
            for (int rate = 0; rate < 6 && !supported; rate++) {
                for (int row = 0; row < 5 && !supported; row++) {
                    SoundWin_Wasapi_MakeFormat(&o->Format, SoundWin_WasapiRates[rate], row);
                    supported = o->Client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &o->Format.Format, nullptr) == S_OK;
                    if (SoundWin_Wasapi_Stopping(r)) return SoundWin_Wasapi_GiveUp(o);
                }
            }
            if (!supported) {
                // The exclusive fall-back, with this case's own words: the next pass opens shared mode.
                SoundWin_WasapiLog_Indent(log, -1);
                SoundWin_WasapiLog_Text(log, L"WASAPI の排他モードがサポートするフォーマットが見つかりませんでした\n");
                SoundWin_WasapiLog_Text(log, L"排他モードの初期化に失敗したので共有モードの初期化を試行します\n");
                SoundWin_Wasapi_KeepText(o->Failure, 160, L"WASAPI の排他モードがサポートするフォーマットが見つかりませんでした");
                SoundWin_Wasapi_ReleaseObjects(o);
                o->TryShared = 1;
                return -1;
            }
        }
    } else {
        const HRESULT mixFormat = o->Client->GetMixFormat(&o->MixFormat);
        if (SoundWin_Wasapi_Stopping(r)) return SoundWin_Wasapi_GiveUp(o);
        if (mixFormat != S_OK || o->MixFormat == nullptr) {
            o->MixFormat = nullptr;
            return SoundWin_Wasapi_Fail(o, log, L"WASAPI の共有モードのサウンドフォーマットの取得に失敗しました\n", false);
        }
        memset(&o->Format, 0, sizeof(o->Format));
        memcpy(&o->Format, o->MixFormat, o->MixFormat->cbSize >= 22 ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX));
    }
    if (!SoundWin_Wasapi_FormatUsable(o->Format))
        return SoundWin_Wasapi_Fail(o, log, L"WASAPI の共有モードのサウンドフォーマットの取得に失敗しました\n", exclusive);
    SoundWin_Wasapi_LogFormat(log, o->Format);

    // Initialize, with at most one adjustment of the period to the device's alignment and, in
    // exclusive mode, the walk through the other formats: row 0 at 44,100 Hz first, then row by
    // row, rate by rate. Each candidate gets one fresh audio client; whichever format finally
    // opens is the one the mixer writes.
    bool aligned = false;
    int candidate = -1;
    constexpr int candidates = 6 * 5;
    for (;;) {
        if (exclusive) o->Period = SoundWin_Wasapi_ExclusivePeriod(o->Period, o->DefaultPeriod);
        const HRESULT hr = o->Client->Initialize(exclusive ? AUDCLNT_SHAREMODE_EXCLUSIVE : AUDCLNT_SHAREMODE_SHARED,
                                                 AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                                 exclusive ? o->Period : SoundWin_Wasapi_SharedBufferTime(o->Period),
                                                 exclusive ? o->Period : 0, &o->Format.Format, nullptr);
        if (SoundWin_Wasapi_Stopping(r)) return SoundWin_Wasapi_GiveUp(o);
        if (hr == S_OK) {
            if (candidate >= 0) {
                SoundWin_WasapiLog_Text(log, L"フォーマットに変更があったためフォーマット情報を再出力\n");
                SoundWin_Wasapi_LogFormat(log, o->Format);
            }
            break;
        }
        if (hr == AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED && !aligned) {
            aligned = true;
            SoundWin_WasapiLog_Text(log, L"オーディオクライアントの初期化が AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED エラーで失敗しました、遅延時間を調整します\n");
            UINT32 frames = 0;
            o->Client->GetBufferSize(&frames);
            if (SoundWin_Wasapi_Stopping(r)) return SoundWin_Wasapi_GiveUp(o);
            SoundWin_WasapiLog_Format(log, L"オーディオクライアントのバッファサンプル数 : %d sample", (int)frames);
            const uint64_t rate = o->Format.Format.nSamplesPerSec != 0 ? o->Format.Format.nSamplesPerSec : 1;
            // 10,000,000 x a 32-bit frame count stays below 2^56: the 64-bit product is exact.
            o->Period = (int64_t)(UINT64_C(10000000) * frames / rate);
            SoundWin_WasapiLog_Format(log, L"調整後の遅延時間   : %.1f μs ( %.3f ms )", (double)o->Period / 10.0, (double)o->Period / 10000.0);
            SoundWin_ReleaseObject(o->Client);
            const int again = SoundWin_Wasapi_Activate(o);
            if (SoundWin_Wasapi_Stopping(r)) return SoundWin_Wasapi_GiveUp(o);
            if (again != 0) {
                o->Client = nullptr;
                return SoundWin_Wasapi_Fail(o, log, L"オーディオクライアントの再取得に失敗しました\n", exclusive);
            }
            continue;
        }
        if (exclusive && !aligned && candidate + 1 < candidates) {
            candidate++;
            SoundWin_ReleaseObject(o->Client);
            const int again = SoundWin_Wasapi_Activate(o);
            if (SoundWin_Wasapi_Stopping(r)) return SoundWin_Wasapi_GiveUp(o);
            if (again != 0) {
                o->Client = nullptr;
                return SoundWin_Wasapi_Fail(o, log, L"オーディオクライアントの再取得に失敗しました\n", true);
            }
            SoundWin_Wasapi_MakeFormat(&o->Format, SoundWin_WasapiRates[candidate / 5], candidate % 5);
            continue;
        }
        return SoundWin_Wasapi_FailFormat(o, log, exclusive, L"オーディオクライアントの初期化に失敗しました　エラーコード：%08x", (unsigned)hr);
    }

    const HRESULT clock = o->Client->GetService(SoundWin_IidAudioClock, (void**)&o->Clock);
    if (SoundWin_Wasapi_Stopping(r)) return SoundWin_Wasapi_GiveUp(o);
    if (clock != S_OK || o->Clock == nullptr) {
        o->Clock = nullptr;
        return SoundWin_Wasapi_Fail(o, log, L"オーディオクロックの取得に失敗しました\n", false);
    }
    // Both modes are fed on the device's event: in shared mode the engine signals right after it
    // took its period, the moment when refilling is surest to come before the next one.
    o->Event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (o->Event == nullptr) return SoundWin_Wasapi_Fail(o, log, L"イベントオブジェクトの作成に失敗しました\n", exclusive);
    const HRESULT eventSet = o->Client->SetEventHandle(o->Event);
    if (SoundWin_Wasapi_Stopping(r)) return SoundWin_Wasapi_GiveUp(o);
    if (eventSet != S_OK) return SoundWin_Wasapi_Fail(o, log, L"イベントオブジェクトの設定に失敗しました\n", exclusive);
    const HRESULT render = o->Client->GetService(SoundWin_IidAudioRenderClient, (void**)&o->Render);
    if (SoundWin_Wasapi_Stopping(r)) return SoundWin_Wasapi_GiveUp(o);
    if (render != S_OK || o->Render == nullptr) {
        o->Render = nullptr;
        return SoundWin_Wasapi_Fail(o, log, L"オーディオレンダラーの取得に失敗しました\n", exclusive);
    }
    UINT32 bufferFrames = 0;
    o->Client->GetBufferSize(&bufferFrames);
    o->BufferFrames = bufferFrames;
    BYTE* data = nullptr;
    if (o->Render->GetBuffer(bufferFrames, &data) == S_OK && data != nullptr) {
        memset(data, 0, (size_t)o->Format.Format.nBlockAlign * bufferFrames);
        // The clock counts this silence first: the mixed frames start playing after it.
        if (o->Render->ReleaseBuffer(bufferFrames, 0) == S_OK) o->Prefill = bufferFrames;
    }
    if (SoundWin_Wasapi_Stopping(r)) return SoundWin_Wasapi_GiveUp(o);
    if (o->MixFormat != nullptr && MediaPlatform().CoTaskMemFree != nullptr) MediaPlatform().CoTaskMemFree(o->MixFormat);
    o->MixFormat = nullptr;
    // A stream that does not start would never take a frame: the opening fails like any other step.
    // It starts on the silence queued above, which lasts until the render thread feeds it.
    const HRESULT started = o->Client->Start();
    if (SoundWin_Wasapi_Stopping(r)) return SoundWin_Wasapi_GiveUp(o);
    if (started != S_OK)
        return SoundWin_Wasapi_FailFormat(o, log, exclusive, L"オーディオストリームの開始に失敗しました　エラーコード：%08x", (unsigned)started);
    o->DevicePeriod = exclusive ? o->Period : o->DefaultPeriod;
    return 0;
}

// The output's fields name the objects of the opening that is the output (null: none).
void SoundWin_Wasapi_NameObjects(const SoundWasapiOpening* o)
{
    SoundWinStateRecord& win = SoundWinState;
    win.WasapiEnumerator = o != nullptr ? o->Enumerator : nullptr;
    win.WasapiNotifyClient = o != nullptr ? o->NotifyClient : nullptr;
    win.WasapiNotifyRegistered = o != nullptr ? o->NotifyRegistered : 0;
    win.WasapiDevice = o != nullptr ? o->Device : nullptr;
    win.WasapiAudioClient = o != nullptr ? o->Client : nullptr;
    win.WasapiRenderClient = o != nullptr ? o->Render : nullptr;
    win.WasapiEvent = o != nullptr ? o->Event : nullptr;
    win.WasapiThread = o != nullptr ? o->RenderThread : nullptr;
}

// The opening's render and clock threads, made suspended with the opening (making a thread is slow
// on a busy machine: the per-frame check that makes the opening the output only resumes them). A
// failure releases what the opening made.
int SoundWin_Wasapi_MakeThreads(SoundWasapiOpening* o, SoundWasapiLog* log)
{
    o->RenderThread = SoundWin_OutputThread_Start(SoundWin_WasapiRenderThread_Main, o, CREATE_SUSPENDED);
    if (o->RenderThread != nullptr) o->ClockThread = SoundWin_OutputThread_Start(SoundWin_WasapiClockThread_Main, o, CREATE_SUSPENDED);
    if (o->ClockThread == nullptr) {
        SoundWin_WasapiLog_Indent(log, -1);
        SoundWin_WasapiLog_Text(log, o->RenderThread == nullptr ? L"オーディオ再生用スレッドの作成に失敗しました\n"
                                                                : L"オーディオクロック読み取り用スレッドの作成に失敗しました\n");
        SoundWin_Wasapi_KeepText(o->Failure, 160, o->RenderThread == nullptr ? L"オーディオ再生用スレッドの作成に失敗しました"
                                                                            : L"オーディオクロック読み取り用スレッドの作成に失敗しました");
        return -1;
    }
    SetThreadPriority(o->RenderThread, THREAD_PRIORITY_TIME_CRITICAL);
    SetThreadPriority(o->ClockThread, THREAD_PRIORITY_TIME_CRITICAL);
    return 0;
}

// Makes an opening the output (on the device thread, under its gate, while the sound system's start or
// the per-frame check leaves the output to it): the mixer's format and work buffer, the output clock,
// and the opening's two threads set going. No call into the device is made here. On failure the
// opening is taken back (unpublished, not closed).
int SoundWin_Wasapi_Publish(SoundWasapiOpening* o, SoundWasapiLog* log)
{
    SoundWinStateRecord& win = SoundWinState;
    if (Sound_Mixer_SetOutputFormat(&o->Format, 0, 0) != 0) {
        SoundWin_WasapiLog_Indent(log, -1);
        SoundWin_WasapiLog_Text(log, L"WASAPI の共有モードのサウンドフォーマットの取得に失敗しました\n");
        SoundWin_Wasapi_KeepText(o->Failure, 160, L"WASAPI の共有モードのサウンドフォーマットの取得に失敗しました");
        return -1;
    }
    if (Sound_SetupMixingWorkBuffer(SoundSystemState.Output.FloatFlag, (int)o->BufferFrames) != 0) {
        SoundWin_WasapiLog_Indent(log, -1);
        SoundWin_WasapiLog_Text(log, L"自前ミキシング作業用バッファの確保に失敗しました\n");
        SoundWin_Wasapi_KeepText(o->Failure, 160, L"自前ミキシング作業用バッファの確保に失敗しました");
        return -1;
    }
    win.FeedWrites = 0;
    win.FeedLateGaps = 0;
    win.FeedLatePeriods = 0;
    win.FeedLongestGapUs = 0;
    InterlockedExchange(&o->Running, 1);
    InterlockedExchange(&o->ClockRunning, 1);
    // The clock of a new opening counts from 0: the output frames mixed so far are its base. The
    // opening's format and periods, which a 32-bit reader could see half written, go under the lock too.
    CriticalSection_Enter(&win.WasapiClockLock, "VtSoundOutputWasapi", __LINE__);
    win.OutputFormat = o->Format;
    win.WasapiDefaultPeriod = o->DefaultPeriod;
    win.WasapiMinimumPeriod = o->MinimumPeriod;
    win.WasapiPeriod = o->Period;
    win.WasapiBufferFrames = o->BufferFrames;
    win.WasapiOpening = o;
    win.WasapiAudioClock = o->Clock;
    win.WasapiClockBase = Sound_Mixer_TotalFrames();
    win.WasapiClockRate = (uint32_t)SoundSystemState.SoftwareOutputRate;
    win.WasapiClockPrefill = o->Prefill;
    CriticalSection_Leave(&win.WasapiClockLock);
    InterlockedExchange(&win.WasapiFault, 0);
    InterlockedExchangePointer((PVOID volatile*)&win.WasapiFaultReason, nullptr);
    SoundWin_Wasapi_NameObjects(o);
    InterlockedExchange(&win.WasapiRunning, 1);
    o->ThreadsResumed = 1;
    ResumeThread(o->RenderThread);
    ResumeThread(o->ClockThread);
    win.WasapiOpenedStamp = GetTickCount();
    SoundWin_WasapiLog_Text(log, o->Exclusive ? L"動作モード         : 排他モード\n" : L"動作モード         : 共有モード\n");
    SoundWin_WasapiLog_Indent(log, -1);
    SoundWin_WasapiLog_Text(log, L"WASAPI の初期化は正常に終了しました\n");
    return 0;
}

// Takes the opening back from being the output, without a call into the device: its render thread
// mixes no more, its clock is read no more, and the output's fields no longer name its objects.
SoundWasapiOpening* SoundWin_Wasapi_Unpublish()
{
    SoundWinStateRecord& win = SoundWinState;
    SoundWasapiOpening* o = win.WasapiOpening;
    if (o == nullptr) return nullptr;
    EnterCriticalSection(&o->Gate);
    InterlockedExchange(&o->Running, 0);
    LeaveCriticalSection(&o->Gate);
    InterlockedExchange(&win.WasapiRunning, 0);
    CriticalSection_Enter(&win.WasapiClockLock, "VtSoundOutputWasapi", __LINE__);
    win.WasapiOpening = nullptr;
    win.WasapiAudioClock = nullptr;
    CriticalSection_Leave(&win.WasapiClockLock);
    InterlockedExchange(&o->ClockRunning, 0);
    SoundWin_Wasapi_NameObjects(nullptr);
    return o;
}

// The device thread ----------------------------------------------------------------------------------

DWORD WINAPI SoundWin_WasapiDeviceThread_Main(LPVOID parameter)
{
    SoundWasapiReopener* r = (SoundWasapiReopener*)parameter;
    // The endpoint's objects are made here and used on the output's threads: the multithreaded
    // apartment, which this thread keeps for as long as the output may be opened again.
    const MediaPlatformEntries& platform = MediaPlatform();
    const HRESULT com = platform.CoInitializeEx != nullptr ? platform.CoInitializeEx(nullptr, COINIT_MULTITHREADED) : E_NOTIMPL;
    for (;;) {
        WaitForSingleObject(r->Wake, INFINITE);
        if (SoundWin_Wasapi_Stopping(r)) break;
        if (InterlockedCompareExchange(&r->State, 1, 1) != 1) continue;
        if (r->Retiring != nullptr) {
            SoundWin_Wasapi_Retire(r->Retiring, &r->RetireLog);
            r->Retiring = nullptr;
        }
        int exclusive = r->Exclusive;
        while (r->Open && !SoundWin_Wasapi_Stopping(r)) {
            SoundWasapiOpening* o = SoundWin_Wasapi_NewOpening();
            if (o == nullptr) {
                SoundWin_Wasapi_KeepText(r->Failure, 160, L"WASAPI の作業用メモリの確保に失敗しました");
                break;
            }
            if (SoundWin_Wasapi_OpenDevice(o, exclusive, &r->OpenLog, r) == 0) {
                // Made the output here, under the gate: once the shut-down has asked this thread to
                // stop, nothing it opened becomes the output (it closes it on its way out).
                bool published = false, stopping = SoundWin_Wasapi_Stopping(r);
                if (!stopping && SoundWin_Wasapi_MakeThreads(o, &r->OpenLog) == 0) {
                    EnterCriticalSection(&r->Gate);
                    stopping = SoundWin_Wasapi_Stopping(r);
                    if (!stopping) {
                        published = SoundWin_Wasapi_Publish(o, &r->OpenLog) == 0;
                        if (!published) SoundWin_Wasapi_Unpublish();
                        r->Published = published ? 1 : 0;
                    }
                    LeaveCriticalSection(&r->Gate);
                }
                if (stopping) r->Opened = o;
                else if (!published) {
                    SoundWin_Wasapi_KeepText(r->Failure, 160, o->Failure);
                    SoundWin_Wasapi_Retire(o, &r->RetireLog);
                }
                break;
            }
            SoundWin_Wasapi_KeepText(r->Failure, 160, o->Failure);
            const bool shared = exclusive && o->TryShared;
            SoundWin_Wasapi_FreeOpening(o);
            if (!shared) break;
            exclusive = 0;
            r->FellBackToShared = 1;
        }
        InterlockedExchange(&r->State, 2);
    }
    // Stopped: what it was given and had not closed, and what it opened and nobody took, are its own
    // to close (also when the shut-down did not wait for it).
    if (r->Retiring != nullptr) SoundWin_Wasapi_Retire(r->Retiring, &r->RetireLog);
    if (r->Opened != nullptr) SoundWin_Wasapi_Retire(r->Opened, &r->RetireLog);
    r->Retiring = r->Opened = nullptr;
    if (SUCCEEDED(com)) platform.CoUninitialize();
    return SoundWin_OutputThread_Ends(0);
}

SoundWasapiReopener* SoundWin_Wasapi_Reopener()
{
    SoundWinStateRecord& win = SoundWinState;
    if (win.WasapiReopener != nullptr) return win.WasapiReopener;
    SoundWasapiReopener* r = new (std::nothrow) SoundWasapiReopener();
    if (r == nullptr) return nullptr;
    InitializeCriticalSection(&r->Gate);
    r->RetireLog.Owner = r;
    r->OpenLog.Owner = r;
    r->Wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (r->Wake != nullptr) r->Thread = SoundWin_OutputThread_Start(SoundWin_WasapiDeviceThread_Main, r, 0);
    if (r->Thread == nullptr) {
        if (r->Wake != nullptr) CloseHandle(r->Wake);
        DeleteCriticalSection(&r->Gate);
        delete r;
        return nullptr;
    }
    win.WasapiReopener = r;
    return r;
}

// Sets the device thread going on a job: close an opening (when given), then open a new one (when asked).
void SoundWin_Wasapi_Hand(SoundWasapiReopener* r, SoundWasapiOpening* retiring, bool open, bool starting)
{
    r->Retiring = retiring;
    r->Open = open ? 1 : 0;
    r->Exclusive = SoundWinState.WasapiExclusive;
    r->Starting = starting ? 1 : 0;
    r->Opened = nullptr;
    r->Published = 0;
    r->FellBackToShared = 0;
    r->Failure[0] = 0;
    r->RetireLog.Count = r->RetireLog.Written = 0;
    r->OpenLog.Count = r->OpenLog.Written = 0;
    r->Began = GetTickCount();
    r->ToldSlow = 0;
    InterlockedExchange(&r->State, 1);
    SetEvent(r->Wake);
}

// Hands the device thread a job of the per-frame check.
bool SoundWin_Wasapi_Post(SoundWasapiOpening* retiring, bool open)
{
    SoundWasapiReopener* r = SoundWin_Wasapi_Reopener();
    if (r == nullptr) {
        SoundWin_WasapiLog_Text(&SoundWin_PumpLog, L"WASAPI を開き直すスレッドの作成に失敗しました\n");
        // Nothing may close it off this thread: what it holds stays as it is.
        if (retiring != nullptr) SoundWin_WasapiLog_Text(&SoundWin_PumpLog, SoundWin_WasapiLeftText);
        return false;
    }
    SoundWin_Wasapi_Hand(r, retiring, open, false);
    return true;
}

// The next wait of the back-off: a second first, doubling up to a minute.
DWORD SoundWin_Wasapi_NextInterval(DWORD interval)
{
    if (interval == 0) return (DWORD)SOUND_DEVICE_RETRY_FIRST_MS;
    return interval * 2 < (DWORD)SOUND_DEVICE_RETRY_LAST_MS ? interval * 2 : (DWORD)SOUND_DEVICE_RETRY_LAST_MS;
}

// Takes the result of a job that is done. The first attempt after a failure (or a device change)
// logs as a start-up does; the later attempts of the back-off log one line each. Its lines join the
// pump's queue.
void SoundWin_Wasapi_TakeResult(SoundWasapiReopener* r)
{
    SoundWinStateRecord& win = SoundWinState;
    SoundWasapiLog* log = &SoundWin_PumpLog;
    SoundWin_PumpLog_Take(&r->RetireLog);
    const bool published = r->Published != 0;
    const bool opened = r->Open != 0;
    if (r->FellBackToShared) win.WasapiExclusive = 0;
    const bool deviceless = win.Deviceless != 0;
    // The opening of the sound system's start, which the start went on without, failed (in shared mode
    // too): as a failure within the start does, it falls back to the DirectSound family (not while the
    // sound system ends, whose wait for its processing thread runs this check).
    const bool startFailed = opened && !published && deviceless && r->Starting && !win.EndDeadlineSet;
    const bool full = deviceless ? published || startFailed : win.WasapiRetryCount <= 1;
    if (full) SoundWin_PumpLog_Take(&r->OpenLog);
    r->OpenLog.Count = r->OpenLog.Written = 0;
    r->Starting = 0;
    InterlockedExchange(&r->State, 0);
    if (!opened) return;
    if (published) {
        win.WasapiReopenPending = 0;
        if (deviceless) {
            win.Deviceless = 0;
            win.UseDirectSoundFamily = 0;
            SoundWin_WasapiLog_Text(log, L"出力デバイスが使えるようになったので、WASAPI で出力します\n");
        } else if (!full) {
            SoundWin_WasapiLog_Format(log, L"WASAPI を開き直しました ( %d 回目 )", (int)win.WasapiRetryCount);
        }
        return;
    }
    if (startFailed) {
        // The start's lines first, then those of the back-end that takes the output's place.
        SoundWin_WasapiLog_Write(log);
        if (SoundWin_FallBackToPlatformOutput() == 0) return;
    }
    // No other back-end opens while running: the switches keep what they had, the sound state stays
    // that of a self-mixed output (the clock feed mixes meanwhile), and the opening is tried again
    // after the back-off, so output goes on once an endpoint is there again.
    SoundSystemState.SoftwareMixing = 1;
    const int seconds = (int)(win.DeviceRetryInterval / 1000);
    if (deviceless) {
        SoundWin_WasapiLog_Format(log, L"出力デバイスはまだ使えません : %s、%d 秒後に再試行します", r->Failure, seconds);
    } else if (full) {
        if (win.WasapiReopenAfterChange) SoundWin_WasapiLog_Text(log, L"既定の出力デバイスの変更後に WASAPI を開き直せませんでした、再試行します\n");
    } else {
        SoundWin_WasapiLog_Format(log, L"WASAPI を開き直せませんでした ( %d 回目 ) : %s、%d 秒後に再試行します", (int)win.WasapiRetryCount,
                                  r->Failure, seconds);
    }
}

}  // namespace

int SoundWin_Wasapi_AdvanceClock(uint64_t frames)
{
    SoundWinStateRecord& win = SoundWinState;
    if (!win.WasapiClockLockCreated) return -1;
    CriticalSection_Enter(&win.WasapiClockLock, "VtSoundOutputWasapi", __LINE__);
    if (win.WasapiOpening != nullptr) win.WasapiClockBase += frames;
    CriticalSection_Leave(&win.WasapiClockLock);
    return 0;
}

int SoundWin_Wasapi_CheckFeed()
{
    SoundWinStateRecord& win = SoundWinState;
    if (!win.WasapiClockLockCreated) return 0;
    // The lock is never held across a call into the device: this check is never kept waiting by one.
    CriticalSection_Enter(&win.WasapiClockLock, "VtSoundOutputWasapi", __LINE__);
    SoundWasapiOpening* o = win.WasapiOpening;
    if (o != nullptr) {
        if (SoundWin_Wasapi_CallAge(&o->CallStart) > SOUND_OUTPUT_STALL_MS) SoundWin_Wasapi_Fault(o, L"デバイスの呼び出しが戻りません");
        else if (SoundWin_Wasapi_CallAge(&o->ClockCallStart) > SOUND_OUTPUT_STALL_MS) SoundWin_Wasapi_Fault(o, L"デバイスの時計が応答しません");
    }
    CriticalSection_Leave(&win.WasapiClockLock);
    return 0;
}

int SoundWin_Wasapi_StartDeviceThread() { return SoundWin_Wasapi_Reopener() != nullptr ? 0 : -1; }

int SoundWin_Wasapi_IsReopening()
{
    const SoundWasapiReopener* r = SoundWinState.WasapiReopener;
    return r != nullptr && InterlockedCompareExchange((volatile LONG*)&r->State, 0, 0) != 0 ? 1 : 0;
}

int SoundWin_Wasapi_Open()
{
    SoundWinStateRecord& win = SoundWinState;
    SoundSystemState.SoftwareMixing = 1;
    InterlockedExchange(&win.WasapiFault, 0);
    // The opening is made on the device thread, as every later one: the start waits for it within a
    // bound, so that a device that does not answer never holds the start up.
    SoundWasapiReopener* r = SoundWin_Wasapi_Reopener();
    if (r == nullptr) {
        Log_AddTextUTF16(L"WASAPI を開くスレッドの作成に失敗しました\n");
        win.UseDirectSoundFamily = 1;
        SoundSystemState.SoftwareMixing = 0;
        return -1;
    }
    SoundWin_Wasapi_Hand(r, nullptr, true, true);
    while (InterlockedCompareExchange(&r->State, 0, 0) != 2 && GetTickCount() - r->Began < (DWORD)SOUND_OPEN_WAIT_MS) Sleep(1);

    // Decided under the device thread's gate: an opening it makes the output is so before, or after the
    // device-less output is open and then by the per-frame check's leave.
    EnterCriticalSection(&r->Gate);
    const bool done = r->Published || InterlockedCompareExchange(&r->State, 0, 0) == 2;
    int result = 1;
    if (!done) {
        SoundWin_WasapiLog_Format(nullptr, L"WASAPI の初期化が %d ms 以内に終わらないため、終わるまで出力デバイスなしで続けます",
                                  SOUND_OPEN_WAIT_MS);
        if (SoundWin_OpenDevicelessOutput(nullptr) != 0) result = -2;
        r->ToldSlow = 1;
    }
    LeaveCriticalSection(&r->Gate);
    if (!done) {
        // The per-frame check takes the opening's result once it is there (the device-less output waits
        // for it before it tries again). Without even that output the sound system does not start.
        if (result == -2) SoundSystemState.SoftwareMixing = 0;
        return result;
    }
    while (InterlockedCompareExchange(&r->State, 0, 0) != 2) Sleep(1);  // published: the thread is on its way out of the job
    SoundWin_WasapiLog_Write(&r->RetireLog);
    SoundWin_WasapiLog_Write(&r->OpenLog);
    if (r->FellBackToShared) win.WasapiExclusive = 0;
    const bool published = r->Published != 0;
    r->Starting = 0;
    InterlockedExchange(&r->State, 0);
    if (published) return 0;
    // Exclusive mode was tried in shared mode too: every failure falls back to DirectSound.
    win.UseDirectSoundFamily = 1;
    SoundSystemState.SoftwareMixing = 0;
    return -1;
}

int SoundWin_Wasapi_Close()
{
    SoundWinStateRecord& win = SoundWinState;
    SoundWin_WasapiLog_Write(&SoundWin_PumpLog);
    SoundWasapiReopener* r = win.WasapiReopener;
    win.WasapiReopener = nullptr;
    if (r != nullptr) {
        // Under its gate: an opening it is making the output is made so before the stop, any later
        // one never is.
        EnterCriticalSection(&r->Gate);
        InterlockedExchange(&r->Stop, 1);
        LeaveCriticalSection(&r->Gate);
        SetEvent(r->Wake);
        if (SoundWin_WaitThreadEnd(r->Thread, L"WASAPI を開き直すスレッド") == 0) {
            // It closed on its way out what it had not yet closed, or opened and nobody took.
            SoundWin_WasapiLog_Write(&r->RetireLog);
            CloseHandle(r->Thread);
            CloseHandle(r->Wake);
            DeleteCriticalSection(&r->Gate);
            delete r;
        } else {
            // Stuck in a call into the device: it keeps its record, its event and every object it
            // holds or is making, and from now on lets go of them without a word (the library may end
            // before it comes back).
            EnterCriticalSection(&r->Gate);
            InterlockedExchange(&r->Abandoned, 1);
            LeaveCriticalSection(&r->Gate);
            Log_AddTextUTF16(SoundWin_WasapiLeftText);
            CloseHandle(r->Thread);
        }
    }
    SoundWasapiOpening* o = SoundWin_Wasapi_Unpublish();
    if (o != nullptr) SoundWin_Wasapi_Retire(o, nullptr);
    InterlockedExchange(&win.WasapiFault, 0);
    InterlockedExchangePointer((PVOID volatile*)&win.WasapiFaultReason, nullptr);
    win.WasapiReopenPending = 0;
    win.WasapiReopenAfterChange = 0;
    win.WasapiRetryCount = 0;
    win.WasapiChangeSeen = 0;
    return 0;
}

int SoundWin_Wasapi_CheckDeviceChange()
{
    SoundWinStateRecord& win = SoundWinState;
    SoundWin_PumpLog_WriteSome();
    const DWORD now = GetTickCount();
    if (InterlockedExchange(&win.DefaultDeviceChanged, 0) != 0) win.WasapiChangeSeen = 1;
    SoundWasapiReopener* r = win.WasapiReopener;
    SoundWasapiOpening* retiring = nullptr;
    if (r != nullptr) {
        const LONG state = InterlockedCompareExchange(&r->State, 0, 0);
        if (state == 1) {
            // The device thread is at work: the pump never waits for it, the clock feed mixes meanwhile.
            if (!r->ToldSlow && now - r->Began >= (DWORD)SOUND_REOPEN_SLOW_MS) {
                r->ToldSlow = 1;
                SoundWin_WasapiLog_Format(&SoundWin_PumpLog, L"WASAPI の開き直しが %d ms 以上終わらないため、終わるまで出力デバイスなしで続けます",
                                          SOUND_REOPEN_SLOW_MS);
            }
            return 0;
        }
        if (state == 2) SoundWin_Wasapi_TakeResult(r);
    }
    // Only WASAPI (open, waiting to open again, or tried by the device-less output) follows the
    // default endpoint.
    if (win.WasapiOpening == nullptr && !win.WasapiReopenPending && !win.Deviceless) {
        win.WasapiChangeSeen = 0;
        return 0;
    }
    const bool failed = win.WasapiOpening != nullptr && InterlockedCompareExchange(&win.WasapiFault, 0, 0) != 0;
    if (failed || win.WasapiChangeSeen) {
        if (win.WasapiChangeSeen || now - win.WasapiOpenedStamp >= (DWORD)SOUND_DEVICE_RETRY_LAST_MS) {
            // A device change, or a failure after a good stretch, opens again at once; a failure soon
            // after an opening waits its turn in the back-off.
            win.DeviceRetryInterval = 0;
            win.WasapiRetryCount = 0;
        }
        if (failed && win.WasapiRetryCount == 0) {
            const wchar_t* why = (const wchar_t*)InterlockedCompareExchangePointer((PVOID volatile*)&win.WasapiFaultReason, nullptr, nullptr);
            SoundWin_WasapiLog_Format(&SoundWin_PumpLog, L"WASAPI の出力が止まったので開き直します : %s", why != nullptr ? why : L"");
        }
        win.WasapiReopenAfterChange = win.WasapiChangeSeen && !failed;
        win.WasapiChangeSeen = 0;
        retiring = SoundWin_Wasapi_Unpublish();
        InterlockedExchange(&win.WasapiFault, 0);
        InterlockedExchangePointer((PVOID volatile*)&win.WasapiFaultReason, nullptr);
        if (!win.Deviceless) win.WasapiReopenPending = 1;
    }
    const bool due = win.DeviceRetryInterval == 0 || now - win.DeviceRetryStamp >= win.DeviceRetryInterval;
    const bool open = (win.WasapiReopenPending || win.Deviceless) && due;
    if (!open && retiring == nullptr) return 0;
    if (!SoundWin_Wasapi_Post(retiring, open)) return 0;
    if (open) {
        win.DeviceRetryStamp = now;
        win.DeviceRetryInterval = SoundWin_Wasapi_NextInterval(win.DeviceRetryInterval);
        win.WasapiRetryCount++;
    }
    return 0;
}

int SoundWin_GetOutputClock(uint64_t* position, uint64_t* frequency)
{
    // The WASAPI clock starts at 0 with each opening and counts the silence queued at the opening
    // first; the frames mixed before it (by an earlier opening, before a default-device change, or by
    // the clock feed in the device's place) come first, so that the clock runs on with the mixer's
    // count of output frames, which the buffers' start frames are counted in. It never runs beyond
    // what was mixed: a device that played silence in between does not move the sounds on. A feed
    // that failed is not asked (its device may not answer): the positions are the mixer's then.
    SoundWinStateRecord& win = SoundWinState;
    if (!win.WasapiClockLockCreated || InterlockedCompareExchange(&win.WasapiFault, 0, 0) != 0) return -1;
    const uint64_t mixed = Sound_Mixer_TotalFrames();
    CriticalSection_Enter(&win.WasapiClockLock, "VtSoundOutputWasapi", __LINE__);
    SoundWasapiOpening* o = win.WasapiOpening;
    if (o != nullptr) InterlockedIncrement(&o->Readers);
    const uint64_t base = win.WasapiClockBase;
    const uint32_t rate = win.WasapiClockRate;
    const uint64_t prefill = win.WasapiClockPrefill;
    CriticalSection_Leave(&win.WasapiClockLock);
    if (o == nullptr) return -1;
    uint64_t raw = 0, rawFrequency = 0;
    const int result = SoundWin_Wasapi_ReadClock(o, &raw, &rawFrequency);
    InterlockedDecrement(&o->Readers);
    if (result != 0 || rawFrequency == 0 || rate == 0) return -1;
    const uint64_t played = (uint64_t)((double)raw * (double)rate / (double)rawFrequency);
    const uint64_t clock = base + (played > prefill ? played - prefill : 0);
    *position = clock < mixed ? clock : mixed;
    *frequency = rate;
    return 0;
}

int SoundWin_Wasapi_GetClockPosition(uint64_t* position, uint64_t* frequency)
{
    SoundWinStateRecord& win = SoundWinState;
    if (!win.WasapiClockLockCreated) return -1;
    CriticalSection_Enter(&win.WasapiClockLock, "VtSoundOutputWasapi", __LINE__);
    SoundWasapiOpening* o = win.WasapiOpening;
    if (o != nullptr) InterlockedIncrement(&o->Readers);
    CriticalSection_Leave(&win.WasapiClockLock);
    if (o == nullptr) return -1;
    uint64_t p = 0, f = 0;
    const int result = SoundWin_Wasapi_ReadClock(o, &p, &f);
    InterlockedDecrement(&o->Readers);
    if (result != 0) return -1;
    if (position != nullptr) *position = p;
    if (frequency != nullptr) *frequency = f;
    return 0;
}

// Asks the opening's clock thread for a reading and waits for it within bounds: not at all while the
// thread is inside a call begun more than the read bound ago (the device may not answer), up to the
// read bound once the thread has taken the request, and up to the stall bound while it has not yet
// run (a busy machine). Without a fresh reading the last one stands. No lock is held meanwhile.
int SoundWin_Wasapi_ReadClock(SoundWasapiOpening* o, uint64_t* position, uint64_t* frequency)
{
    const LONG age = SoundWin_Wasapi_CallAge(&o->ClockCallStart);
    if (age > SOUND_OUTPUT_STALL_MS) SoundWin_Wasapi_Fault(o, L"デバイスの時計が応答しません");
    if (age <= SOUND_CLOCK_READ_WAIT_MS && InterlockedCompareExchange(&o->ClockRunning, 1, 1) == 1) {
        const LONG want = InterlockedIncrement(&o->Requests);
        SetEvent(o->ClockRequest);
        const uint64_t began = SoundWin_KernelMicroseconds();
        for (;;) {
            if ((LONG)(InterlockedCompareExchange(&o->Answered, 0, 0) - want) >= 0) break;
            const uint64_t waited = SoundWin_KernelMicroseconds() - began;
            const bool taken = (LONG)(InterlockedCompareExchange(&o->Taken, 0, 0) - want) >= 0;
            const bool inCall = InterlockedCompareExchange(&o->ClockCallStart, 0, 0) != 0;
            if (waited > (uint64_t)(taken || inCall ? SOUND_CLOCK_READ_WAIT_MS : SOUND_OUTPUT_STALL_MS) * 1000) break;
            WaitForSingleObject(o->ClockAnswer, 2);
        }
    }
    EnterCriticalSection(&o->ClockGate);
    const int valid = o->ClockValid;
    const uint64_t p = o->ClockPosition, f = o->ClockFrequency;
    LeaveCriticalSection(&o->ClockGate);
    if (!valid) return -1;
    *position = p;
    *frequency = f;
    return 0;
}

// The clock thread: reads the device's clock when a reader asks, and nothing else. Its waits, gate and
// stamps are the kernel's own: it may come back from the device after the library's end.
DWORD WINAPI SoundWin_WasapiClockThread_Main(LPVOID parameter)
{
    SoundWasapiOpening* o = (SoundWasapiOpening*)parameter;
    for (;;) {
        WaitForSingleObject(o->ClockRequest, INFINITE);
        if (InterlockedCompareExchange(&o->ClockRunning, 0, 0) != 1) break;
        const LONG taken = InterlockedCompareExchange(&o->Requests, 0, 0);
        InterlockedExchange(&o->Taken, taken);
        UINT64 f = 0, p = 0;
        InterlockedExchange(&o->ClockCallStart, SoundWin_Wasapi_Stamp());
        HRESULT hr = o->Clock->GetFrequency(&f);
        if (hr == S_OK) hr = o->Clock->GetPosition(&p, nullptr);
        InterlockedExchange(&o->ClockCallStart, 0);
        if (InterlockedCompareExchange(&o->ClockRunning, 0, 0) != 1) break;
        EnterCriticalSection(&o->ClockGate);
        o->ClockValid = hr == S_OK ? 1 : 0;
        o->ClockPosition = p;
        o->ClockFrequency = f;
        LeaveCriticalSection(&o->ClockGate);
        InterlockedExchange(&o->Answered, taken);
        SetEvent(o->ClockAnswer);
    }
    return SoundWin_OutputThread_Ends(0);
}

// The render thread. Each failing call, a device that takes nothing for a while (its padding stands,
// or no event comes) and a call that does not return count as a failure of the feed: the output is
// then opened again by the per-frame check, and the clock feed mixes meanwhile. After each call into
// the device it first looks whether its opening is still the output: one that is not (closed, perhaps
// by the library's end while the call did not return) is left at once, touching nothing more.
static void SoundWin_Wasapi_Feed(SoundWasapiOpening* feed);

DWORD WINAPI SoundWin_WasapiRenderThread_Main(LPVOID parameter)
{
    SoundWin_Wasapi_Feed((SoundWasapiOpening*)parameter);
    return SoundWin_OutputThread_Ends(0);
}

// The render thread's wait for the device: its event within the given time, or that long a sleep where
// it has none. The wait goes through the system function table (where tests pace the thread), read
// under the gate while the opening is the output: the table is unloaded only after the output has
// been closed. False when the opening is no longer the output.
static bool SoundWin_Wasapi_FeedWait(SoundWasapiOpening* feed, DWORD milliseconds, DWORD* waited)
{
    EnterCriticalSection(&feed->Gate);
    const bool running = InterlockedCompareExchange(&feed->Running, 0, 0) == 1;
    const auto wait = running ? WinAPITable.WaitForSingleObject : nullptr;
    const auto sleep = running ? WinAPITable.Sleep : nullptr;
    LeaveCriticalSection(&feed->Gate);
    if (!running) return false;
    if (feed->Event != nullptr) {
        *waited = wait(feed->Event, milliseconds);
    } else {
        sleep(milliseconds);
        *waited = WAIT_TIMEOUT;
    }
    return true;
}

static void SoundWin_Wasapi_Feed(SoundWasapiOpening* feed)
{
    if (feed == nullptr) return;
    IAudioRenderClient* render = feed->Render;
    IAudioClient* client = feed->Client;
    uint64_t lastWrite = 0, lastProgress = SoundWin_KernelMicroseconds();
    const uint64_t stall = (uint64_t)SOUND_OUTPUT_STALL_MS * 1000;
    auto running = [feed] { return InterlockedCompareExchange(&feed->Running, 0, 0) == 1; };
    // Mixes into the block the device handed out, unless the output is closing.
    auto mix = [feed, &running](BYTE* data, UINT32 frames) {
        EnterCriticalSection(&feed->Gate);
        const bool mixing = running();
        if (mixing) SoundWin_MixInto(data, (int32_t)frames);
        LeaveCriticalSection(&feed->Gate);
        return mixing;
    };
    DWORD waited = WAIT_TIMEOUT;
    if (feed->Exclusive) {
        while (SoundWin_Wasapi_FeedWait(feed, 2000, &waited)) {
            if (!running()) break;
            const uint64_t now = SoundWin_KernelMicroseconds();
            if (waited != WAIT_OBJECT_0) {
                if (now - lastProgress > stall) SoundWin_Wasapi_Fault(feed, L"デバイスからイベントが来ません");
                continue;
            }
            lastProgress = now;
            UINT32 frames = 0;
            BYTE* data = nullptr;
            SoundWin_Wasapi_CallBegins(feed);
            HRESULT hr = client->GetBufferSize(&frames);
            if (hr == S_OK) hr = render->GetBuffer(frames, &data);
            SoundWin_Wasapi_CallEnds(feed);
            if (!running()) break;
            if (hr != S_OK || data == nullptr) {
                SoundWin_Wasapi_Fault(feed, L"バッファを取得できません");
                continue;
            }
            const bool mixed = mix(data, frames);
            SoundWin_Wasapi_CallBegins(feed);
            hr = render->ReleaseBuffer(mixed ? frames : 0, 0);
            SoundWin_Wasapi_CallEnds(feed);
            if (!running()) break;
            if (hr != S_OK) SoundWin_Wasapi_Fault(feed, L"バッファを渡せません");
            else if (mixed) SoundWin_Wasapi_NoteWrite(feed, &lastWrite);
        }
        return;
    }
    // Shared mode: the device's event, or half a period at the latest (a device that does not
    // signal is fed as often as before).
    DWORD sleep = (DWORD)(feed->Period / 20000);
    if (sleep < 1) sleep = 1;
    while (SoundWin_Wasapi_FeedWait(feed, sleep, &waited)) {
        if (!running()) break;
        UINT32 padding = 0;
        SoundWin_Wasapi_CallBegins(feed);
        HRESULT hr = client->GetCurrentPadding(&padding);
        SoundWin_Wasapi_CallEnds(feed);
        if (!running()) break;
        const uint64_t now = SoundWin_KernelMicroseconds();
        if (hr != S_OK) {
            SoundWin_Wasapi_Fault(feed, L"再生位置を取得できません");
            continue;
        }
        const UINT32 free = feed->BufferFrames > padding ? feed->BufferFrames - padding : 0;
        if (free == 0) {
            if (now - lastProgress > stall) SoundWin_Wasapi_Fault(feed, L"デバイスが音を取りません");
            continue;
        }
        lastProgress = now;
        BYTE* data = nullptr;
        SoundWin_Wasapi_CallBegins(feed);
        hr = render->GetBuffer(free, &data);
        SoundWin_Wasapi_CallEnds(feed);
        if (!running()) break;
        if (hr != S_OK || data == nullptr) {
            SoundWin_Wasapi_Fault(feed, L"バッファを取得できません");
            continue;
        }
        const bool mixed = mix(data, free);
        SoundWin_Wasapi_CallBegins(feed);
        hr = render->ReleaseBuffer(mixed ? free : 0, 0);
        SoundWin_Wasapi_CallEnds(feed);
        if (!running()) break;
        if (hr != S_OK) SoundWin_Wasapi_Fault(feed, L"バッファを渡せません");
        else if (mixed) SoundWin_Wasapi_NoteWrite(feed, &lastWrite);
    }
}

}  // namespace Vantrel
