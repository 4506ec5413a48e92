// The fake WASAPI endpoint: enumerator, device, audio client, render client and clock over the
// published interfaces, answering from the test's settings and recording the calls.
#include "FakeWasapi.h"

#include <string.h>

#include <deque>
#include <memory>

#include "SoundMixTestSupport.h"
#include "foundation/VtWinAPI.h"
#include "sound/VtSoundWin.h"

namespace FakeWasapi {

namespace {

// The enumerator's class id. FakeCoCreateInstance intercepts only this class and passes every
// other class to the system.
const CLSID ClsidEnumerator = {0xbcde0395, 0xe52f, 0x467c, {0x8e, 0x3d, 0xc4, 0x57, 0x92, 0x91, 0x69, 0x2e}};
const IID IidAudioClient = {0x1cb9ad4c, 0xdbfa, 0x4c32, {0xb1, 0x78, 0xc2, 0xf5, 0x68, 0xa7, 0x03, 0xb2}};
const IID IidAudioClock = {0xcd63314f, 0x3fba, 0x4a1b, {0x81, 0x2c, 0xef, 0x96, 0x35, 0x87, 0x28, 0xe7}};
const IID IidRenderClient = {0xf294acfc, 0x3146, 0x4483, {0xa7, 0xbf, 0xad, 0xdc, 0xa7, 0xc2, 0x60, 0xe2}};

// Every fake object stays allocated until Uninstall; Release only marks it released.
struct FakeObject {
    virtual ~FakeObject() = default;
    // Starts at 1, the reference held by whoever asked for the object.
    volatile LONG References = 1;
    volatile LONG Released = 0;
    ULONG Add() { return (ULONG)InterlockedIncrement(&References); }
    // Released is set when the count reaches 0 and is never cleared. The memory stays until
    // Uninstall, so a late call is counted instead of touching freed memory.
    ULONG Drop()
    {
        const LONG count = InterlockedDecrement(&References);
        if (count == 0) InterlockedExchange(&Released, 1);
        return (ULONG)count;
    }
    // Each call: counted when the object was released before it (or while it was held), and held
    // while the device StallsEverything.
    void Enter();
    // A Release: held while the device stalls its releases.
    void StallRelease();
};

// The IUnknown part every fake shares: no other interface is handed out, references are counted.
template <class Interface> struct FakeCom : Interface, FakeObject {
    // No other interface is handed out here, so the sound system can reach the client, clock and
    // render client only through Activate and GetService.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** result) override
    {
        *result = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return Add(); }
    // Enter runs first, so a Release on an object that is already released is counted. Only then
    // can the release stall, and only after that does the count drop.
    ULONG STDMETHODCALLTYPE Release() override
    {
        Enter();
        StallRelease();
        return Drop();
    }
};

// One instance lives from the first Install until Uninstall. Lock guards the vectors and the
// paced-device counters, while the volatile LONG fields are read and written with Interlocked
// calls.
struct Shared {
    CRITICAL_SECTION Lock;
    Settings Configured;
    std::vector<std::unique_ptr<FakeObject>> Objects;
    std::vector<WAVEFORMATEXTENSIBLE> Queries;
    std::vector<InitializeCall> Calls;
    int Activations = 0;
    HANDLE Event = nullptr;
    IMMNotificationClient* Notify = nullptr;
    // Counts only clock calls made after their clock was released; AnyAfterRelease counts calls on
    // any fake.
    volatile LONG AfterRelease = 0;
    volatile LONG Renders = 0;
    volatile DWORD Thread = 0;
    std::vector<uint8_t> Rendered;
    UINT32 RenderedFrames = 0;
    // For a device that is neither paced nor real-time: the frames the test says are free, from
    // which GetCurrentPadding derives the padding.
    volatile LONG FreeFrames = 0;
    struct Clock* LatestClock = nullptr;
    // The paced device (Settings::PacedDevice): frames written and played, its clock since the
    // start, the period and buffer of the opening, and what it played.
    UINT64 Written = 0, Consumed = 0, ClockFrames = 0;
    // Stays at 480 until a paced or real-time Initialize works it out from the period and the
    // rate.
    UINT32 PeriodFrames = 480;
    bool Started = false;
    DevicePlay Played;
    // What was written and not yet played (first channel), and what the device played.
    std::deque<float> Queued;
    std::vector<float> PlayedSamples;
    UINT32 BlockAlign = 8;
    bool FloatSamples = true;
    // The real-time device: its behaviour, when its stream started, and the periods it has run.
    Behaviour Doing = Behaviour::Plays;
    LARGE_INTEGER StartCounter = {};
    UINT64 PeriodsRun = 0;
    // A manual-reset event that every stall waits on. Once set, every held thread and every later
    // wait pass until it is reset.
    HANDLE StallRelease = nullptr;
    // Threads currently inside EnterCall or held in a stall. Uninstall waits for this to reach 0.
    volatile LONG Inside = 0;
    volatile LONG StallAll = 0;
    volatile LONG StallReleases = 0;
    volatile LONG AnyAfterRelease = 0;
};
// Null before Install and after Uninstall; every function except those two reads it without
// checking.
Shared* State = nullptr;

// Held while the device stalls everything (60 s at most, the fake's own cap).
void StallHere()
{
    // Passes straight through unless StallsEverything set StallAll. A held thread counts in Inside
    // and waits on the event.
    if (InterlockedCompareExchange(&State->StallAll, 0, 0) == 0) return;
    InterlockedIncrement(&State->Inside);
    WaitForSingleObject(State->StallRelease, 60000);
    InterlockedDecrement(&State->Inside);
}

void FakeObject::Enter()
{
    // Each check adds one: the first catches a call made after the release, the second a call that
    // was held across the release.
    if (Released) InterlockedIncrement(&State->AnyAfterRelease);
    StallHere();
    if (Released) InterlockedIncrement(&State->AnyAfterRelease);
}

void FakeObject::StallRelease()
{
    // Works like StallHere, but is driven by the StallReleases flag that FailsAndStallsReleases
    // sets.
    if (InterlockedCompareExchange(&State->StallReleases, 0, 0) == 0) return;
    InterlockedIncrement(&State->Inside);
    WaitForSingleObject(State->StallRelease, 60000);
    InterlockedDecrement(&State->Inside);
}
// The library's own CoCreateInstance, saved at the first Install and put back by Uninstall.
decltype(Vantrel::WinAPITable.CoCreateInstance) SystemCoCreateInstance = nullptr;

// The object goes into Objects as a unique_ptr, so it is freed only when Uninstall deletes State.
template <class T> T* Keep(T* object)
{
    EnterCriticalSection(&State->Lock);
    State->Objects.emplace_back(object);
    LeaveCriticalSection(&State->Lock);
    return object;
}

WAVEFORMATEXTENSIBLE Copy(const WAVEFORMATEX* format)
{
    WAVEFORMATEXTENSIBLE copy;
    memset(&copy, 0, sizeof(copy));
    // The extensible tail is copied only when the tag says extensible and cbSize covers its 22
    // bytes; otherwise only the base WAVEFORMATEX is copied. The rest stays zero, so memcmp
    // against MixFormat compares zeros there.
    if (format != nullptr)
        memcpy(&copy, format, format->wFormatTag == WAVE_FORMAT_EXTENSIBLE && format->cbSize >= 22 ? sizeof(copy) : sizeof(WAVEFORMATEX));
    return copy;
}

// One period of the paced device, under the lock: what it takes and plays.
void PlayPeriod(bool drainEverything)
{
    // For example, with PeriodFrames 480 and 300 frames queued, 300 are played and 180 are counted
    // as silent underrun frames. PlayedSamples then gets the 300 queued values followed by 180
    // zeros. When draining with 1000 queued, all 1000 are taken; with nothing queued, a full
    // period of silence is taken anyway.
    const UINT64 queued = State->Written - State->Consumed;
    State->Played.Periods++;
    UINT64 take = State->PeriodFrames;
    if (drainEverything && queued > 0) take = queued;
    const UINT64 played = queued < take ? queued : take;
    if (played < take) {
        State->Played.Underruns++;
        State->Played.SilentFrames += take - played;
    }
    State->Consumed += played;
    for (UINT64 i = 0; i < take; i++) {
        float value = 0.0f;
        if (i < played && !State->Queued.empty()) {
            value = State->Queued.front();
            State->Queued.pop_front();
        }
        // Keeps at most 60 × 192000 samples of the first channel; later samples are dropped.
        if (State->PlayedSamples.size() < 60 * 192000) State->PlayedSamples.push_back(value);
    }
}

// The real-time device catches up with the wall clock (under the lock).
void CatchUp()
{
    // Does nothing until a real-time device has been started.
    if (!State->Configured.RealTimeDevice || !State->Started || State->PeriodFrames == 0) return;
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    const double periodSeconds = (double)State->Configured.DefaultPeriod / 10000000.0;
    // DefaultPeriod is in 100 ns units. For example, with DefaultPeriod 100000 (10 ms) and 55 ms
    // since Start, due is 5 periods.
    const UINT64 due = (UINT64)((double)(now.QuadPart - State->StartCounter.QuadPart) / (double)frequency.QuadPart / periodSeconds);
    for (; State->PeriodsRun < due; State->PeriodsRun++) {
        // In these behaviours a period is still counted as run, but neither the clock nor the play
        // advances, so those periods are never made up later.
        if (State->Doing == Behaviour::StopsDraining || State->Doing == Behaviour::Fails || State->Doing == Behaviour::Stalls ||
            State->Doing == Behaviour::StallsEverything || State->Doing == Behaviour::FailsAndStallsReleases)
            continue;
        State->ClockFrames += State->PeriodFrames;
        PlayPeriod(State->Doing == Behaviour::DrainsEverything);
    }
}

// The render thread's calls into a real-time device: a failing device answers with an error, a
// stalled one does not answer until released.
HRESULT EnterCall()
{
    // Inside covers the whole call, so Uninstall and the tests can see a thread held here.
    if (!State->Configured.RealTimeDevice) return S_OK;
    InterlockedIncrement(&State->Inside);
    EnterCriticalSection(&State->Lock);
    const Behaviour doing = State->Doing;
    HANDLE release = State->StallRelease;
    bool failing = doing == Behaviour::Fails || doing == Behaviour::FailsAndStallsReleases;
    // A device that fails each opening works for FailAfterMilliseconds after each Start and fails
    // after that. Start resets StartCounter, so every new opening works again for that long.
    if (doing == Behaviour::FailsEachOpening && State->Started) {
        LARGE_INTEGER now, frequency;
        QueryPerformanceCounter(&now);
        QueryPerformanceFrequency(&frequency);
        failing = (double)(now.QuadPart - State->StartCounter.QuadPart) * 1000.0 / (double)frequency.QuadPart >=
                  (double)State->Configured.FailAfterMilliseconds;
    }
    // The lock is left before waiting, so other calls, SetBehaviour and ReleaseStall can proceed
    // while this thread is held.
    LeaveCriticalSection(&State->Lock);
    if (doing == Behaviour::Stalls) WaitForSingleObject(release, 60000);
    InterlockedDecrement(&State->Inside);
    return failing ? AUDCLNT_E_DEVICE_INVALIDATED : S_OK;
}

struct Clock final : FakeCom<IAudioClock> {
    volatile UINT64 Frames = 0;
    UINT32 Rate = 48000;

    void Check()
    {
        if (Released) InterlockedIncrement(&State->AfterRelease);
    }
    HRESULT STDMETHODCALLTYPE GetFrequency(UINT64* frequency) override
    {
        Enter();
        Check();
        // The optional sleep leaves time for the clock to be released during the call; the Check
        // on each side of it catches that.
        if (State->Configured.ClockCallMilliseconds) Sleep(State->Configured.ClockCallMilliseconds);
        Check();
        *frequency = State->Configured.ClockFrequency;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPosition(UINT64* position, UINT64* counter) override
    {
        Enter();
        Check();
        UINT64 frames = Frames;
        // A paced device's clock is the frames it has taken from the stream.
        if (State->Configured.PacedDevice || State->Configured.RealTimeDevice) {
            EnterCriticalSection(&State->Lock);
            CatchUp();
            frames = State->Consumed;
            LeaveCriticalSection(&State->Lock);
        }
        *position = frames * State->Configured.ClockFrequency / (Rate != 0 ? Rate : 1);
        if (counter != nullptr) *counter = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) override
    {
        Enter();
        *characteristics = 0;
        return S_OK;
    }
};

struct RenderClient final : FakeCom<IAudioRenderClient> {
    std::vector<uint8_t> Data;
    UINT32 BlockAlign = 4;

    HRESULT STDMETHODCALLTYPE GetBuffer(UINT32 frames, BYTE** data) override
    {
        Enter();
        const HRESULT answer = EnterCall();
        if (answer != S_OK) return answer;
        // Refuses a request larger than the buffer sized at GetService. The region is then filled
        // with 0xCD, so any byte the caller leaves unwritten reaches Rendered as 0xCD.
        if ((size_t)frames * BlockAlign > Data.size()) return AUDCLNT_E_BUFFER_TOO_LARGE;
        memset(Data.data(), 0xCD, (size_t)frames * BlockAlign);
        State->Thread = GetCurrentThreadId();
        *data = Data.data();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames, DWORD) override
    {
        Enter();
        const HRESULT answer = EnterCall();
        if (answer != S_OK) return answer;
        if (frames == 0) return S_OK;
        EnterCriticalSection(&State->Lock);
        // Rendered holds only the bytes of the latest release.
        State->Rendered.assign(Data.begin(), Data.begin() + (size_t)frames * BlockAlign);
        State->RenderedFrames = frames;
        State->Written += frames;
        if (State->Configured.PacedDevice || State->Configured.RealTimeDevice) {
            // Only the first channel of each frame is queued. It is read as a float when the
            // opened format had 32 bits per sample, and otherwise as a 16-bit integer divided by
            // 32768.
            for (UINT32 i = 0; i < frames; i++) {
                float value = 0.0f;
                const uint8_t* at = Data.data() + (size_t)i * BlockAlign;
                if (State->FloatSamples) memcpy(&value, at, 4);
                else {
                    int16_t sample;
                    memcpy(&sample, at, 2);
                    value = sample / 32768.0f;
                }
                State->Queued.push_back(value);
            }
        }
        LeaveCriticalSection(&State->Lock);
        InterlockedIncrement(&State->Renders);
        return S_OK;
    }
};

struct AudioClient final : FakeCom<IAudioClient> {
    int Number = 0;
    bool Initialized = false;
    WAVEFORMATEXTENSIBLE Format = {};

    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME duration,
                                         REFERENCE_TIME periodicity, const WAVEFORMATEX* format, LPCGUID) override
    {
        Enter();
        // A second Initialize on the same client is refused and not recorded. Every other call is
        // recorded before InitializeResult decides, so failed openings show up too.
        if (Initialized) return AUDCLNT_E_ALREADY_INITIALIZED;
        const InitializeCall call = {mode, flags, duration, periodicity, Copy(format), Number};
        EnterCriticalSection(&State->Lock);
        State->Calls.push_back(call);
        LeaveCriticalSection(&State->Lock);
        const HRESULT result = State->Configured.InitializeResult ? State->Configured.InitializeResult(call) : S_OK;
        if (result == S_OK) {
            Initialized = true;
            Format = call.Format;
            if (State->Configured.PacedDevice || State->Configured.RealTimeDevice) {
                const UINT64 rate = Format.Format.nSamplesPerSec;
                EnterCriticalSection(&State->Lock);
                // Shared mode plays the engine's default period; an exclusive stream its own.
                const REFERENCE_TIME period = mode == AUDCLNT_SHAREMODE_EXCLUSIVE ? periodicity : State->Configured.DefaultPeriod;
                // For example, in shared mode with DefaultPeriod 100000 at 48000 Hz the period is
                // 480 frames, and a duration of 200000 gives a 960-frame buffer. Each opening
                // starts the play counters afresh.
                State->PeriodFrames = (UINT32)(period * rate / 10000000);
                State->Played = DevicePlay();
                State->Played.BufferFrames = (UINT32)((UINT64)duration * rate / 10000000);
                State->Written = State->Consumed = State->ClockFrames = 0;
                State->Started = false;
                State->Queued.clear();
                State->PlayedSamples.clear();
                State->PeriodsRun = 0;
                State->BlockAlign = Format.Format.nBlockAlign;
                State->FloatSamples = Format.Format.wBitsPerSample == 32;
                LeaveCriticalSection(&State->Lock);
            }
        }
        return result;
    }
    static UINT32 BufferFrames()
    {
        // A paced or real-time device uses the buffer Initialize computed; any other device uses
        // the configured size.
        return State->Configured.PacedDevice || State->Configured.RealTimeDevice ? State->Played.BufferFrames
                                                                                : State->Configured.BufferFrames;
    }
    HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) override
    {
        Enter();
        *frames = BufferFrames();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME* latency) override
    {
        Enter();
        *latency = State->Configured.DefaultPeriod;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* padding) override
    {
        Enter();
        const HRESULT answer = EnterCall();
        if (answer != S_OK) return answer;
        if (State->Configured.PacedDevice || State->Configured.RealTimeDevice) {
            EnterCriticalSection(&State->Lock);
            CatchUp();
            *padding = (UINT32)(State->Written - State->Consumed);
            LeaveCriticalSection(&State->Lock);
            return S_OK;
        }
        // The free frames are capped at the buffer size. For example, a 960-frame buffer with
        // FreeFrames 2000 has padding 0, and with FreeFrames still 0 the buffer reads as full.
        const UINT32 frames = State->Configured.BufferFrames;
        const UINT32 free = (UINT32)State->FreeFrames < frames ? (UINT32)State->FreeFrames : frames;
        *padding = frames - free;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format, WAVEFORMATEX** closest) override
    {
        Enter();
        if (closest != nullptr) *closest = nullptr;
        const WAVEFORMATEXTENSIBLE asked = Copy(format);
        // Exclusive queries are recorded and answered by the test's ExclusiveSupported; without
        // one, every format is unsupported. In shared mode only an exact byte match with MixFormat
        // is supported, and closest is left null.
        if (mode == AUDCLNT_SHAREMODE_EXCLUSIVE) {
            EnterCriticalSection(&State->Lock);
            State->Queries.push_back(asked);
            LeaveCriticalSection(&State->Lock);
            const bool supported = State->Configured.ExclusiveSupported && State->Configured.ExclusiveSupported(asked);
            return supported ? S_OK : AUDCLNT_E_UNSUPPORTED_FORMAT;
        }
        return memcmp(&asked, &State->Configured.MixFormat, sizeof(asked)) == 0 ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override
    {
        Enter();
        // The caller owns the copy and frees it with CoTaskMemFree, as WASAPI's contract requires.
        void* copy = CoTaskMemAlloc(sizeof(WAVEFORMATEXTENSIBLE));
        if (copy == nullptr) return E_OUTOFMEMORY;
        memcpy(copy, &State->Configured.MixFormat, sizeof(WAVEFORMATEXTENSIBLE));
        *format = (WAVEFORMATEX*)copy;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod) override
    {
        Enter();
        if (defaultPeriod != nullptr) *defaultPeriod = State->Configured.DefaultPeriod;
        if (minimumPeriod != nullptr) *minimumPeriod = State->Configured.MinimumPeriod;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Start() override
    {
        Enter();
        if (!Initialized) return AUDCLNT_E_NOT_INITIALIZED;
        // A configured failure leaves the stream unstarted. A success restarts the wall-clock
        // origin and PeriodsRun, so CatchUp counts from here.
        if (State->Configured.StartResult != S_OK) return State->Configured.StartResult;
        EnterCriticalSection(&State->Lock);
        State->Started = true;
        QueryPerformanceCounter(&State->StartCounter);
        State->PeriodsRun = 0;
        LeaveCriticalSection(&State->Lock);
        return S_OK;
    }
    // These skip Enter, so they are neither counted after a release nor held by a stall.
    HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Reset() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE event) override
    {
        Enter();
        State->Event = event;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** result) override
    {
        Enter();
        *result = nullptr;
        if (!Initialized) return AUDCLNT_E_NOT_INITIALIZED;
        // Each call makes a new clock. SetClockFrames moves only the latest one.
        if (IsEqualIID(iid, IidAudioClock)) {
            Clock* clock = Keep(new Clock());
            clock->Rate = Format.Format.nSamplesPerSec;
            EnterCriticalSection(&State->Lock);
            State->LatestClock = clock;
            LeaveCriticalSection(&State->Lock);
            *result = static_cast<IAudioClock*>(clock);
            return S_OK;
        }
        if (IsEqualIID(iid, IidRenderClient)) {
            RenderClient* render = Keep(new RenderClient());
            render->BlockAlign = Format.Format.nBlockAlign;
            // The render buffer is sized from BufferFrames at this moment, and GetBuffer checks
            // requests against it.
            render->Data.resize((size_t)BufferFrames() * render->BlockAlign);
            *result = static_cast<IAudioRenderClient*>(render);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
};

struct Device final : FakeCom<IMMDevice> {
    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT*, void** result) override
    {
        Enter();
        *result = nullptr;
        if (!IsEqualIID(iid, IidAudioClient)) return E_NOINTERFACE;
        AudioClient* client = Keep(new AudioClient());
        EnterCriticalSection(&State->Lock);
        // Clients are numbered from 1 in order of activation, and each InitializeCall carries its
        // client's number.
        client->Number = ++State->Activations;
        LeaveCriticalSection(&State->Lock);
        *result = static_cast<IAudioClient*>(client);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore** store) override
    {
        Enter();
        *store = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override
    {
        Enter();
        *id = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override
    {
        Enter();
        *state = DEVICE_STATE_ACTIVE;
        return S_OK;
    }
};

struct Enumerator final : FakeCom<IMMDeviceEnumerator> {
    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow, DWORD, IMMDeviceCollection** devices) override
    {
        Enter();
        *devices = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole, IMMDevice** endpoint) override
    {
        Enter();
        *endpoint = nullptr;
        // Only the render flow gets an endpoint, and each call makes a new Device.
        if (flow != eRender) return E_NOTFOUND;
        *endpoint = Keep(new Device());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR, IMMDevice** device) override
    {
        Enter();
        *device = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* client) override
    {
        Enter();
        // One client is kept, and unregistering clears it only if it is the same one.
        State->Notify = client;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override
    {
        Enter();
        if (State->Notify == client) State->Notify = nullptr;
        return S_OK;
    }
};

HRESULT WINAPI FakeCoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* result)
{
    if (!IsEqualCLSID(clsid, ClsidEnumerator)) return SystemCoCreateInstance(clsid, outer, context, iid, result);
    *result = nullptr;
    // The stall comes before the FailEnumerator check, so a device that stalls everything holds
    // even the enumerator's creation.
    StallHere();
    if (State->Configured.FailEnumerator) return REGDB_E_CLASSNOTREG;
    *result = static_cast<IMMDeviceEnumerator*>(Keep(new Enumerator()));
    return S_OK;
}

}  // namespace

void Install(const Settings& settings)
{
    Vantrel::WinAPI_EnsureLoaded();
    // State is made once and kept across Installs. Objects, recorded calls and Activations carry
    // over; the settings, behaviour and stalls are set afresh.
    if (State == nullptr) {
        State = new Shared();
        InitializeCriticalSection(&State->Lock);
        SystemCoCreateInstance = Vantrel::WinAPITable.CoCreateInstance;
    }
    State->Configured = settings;
    // A zero-channel mix format means none was set, and a default built by
    // SoundMixTest::DeviceFormat is used instead.
    if (settings.MixFormat.Format.nChannels == 0) State->Configured.MixFormat = SoundMixTest::DeviceFormat({2, 32, 32, true, false, 48000});
    if (State->StallRelease == nullptr) State->StallRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    State->Doing = Behaviour::Plays;
    InterlockedExchange(&State->StallAll, 0);
    InterlockedExchange(&State->StallReleases, 0);
    ResetEvent(State->StallRelease);
    // The hook goes in last, after State is ready.
    Vantrel::WinAPITable.CoCreateInstance = FakeCoCreateInstance;
}

void Uninstall()
{
    if (State == nullptr) return;
    // A thread the sound system left inside a stalled call goes before the objects it may still use
    // do (and while it may still make an endpoint of the fake's).
    InterlockedExchange(&State->StallAll, 0);
    InterlockedExchange(&State->StallReleases, 0);
    SetEvent(State->StallRelease);
    // Waits up to 10 s, in 5 ms steps, for held calls to leave, then up to 10 s for the sound
    // output threads to end, plus a short extra pause. Only after that are the hook removed and
    // State, with every fake object, freed.
    for (int waited = 0; waited < 10000 && InterlockedCompareExchange(&State->Inside, 0, 0) != 0; waited += 5) Sleep(5);
    for (int waited = 0; waited < 10000 && Vantrel::SoundWin_OutputThreadsRunning() != 0; waited += 5) Sleep(5);
    Sleep(50);
    Vantrel::WinAPITable.CoCreateInstance = SystemCoCreateInstance;
    CloseHandle(State->StallRelease);
    DeleteCriticalSection(&State->Lock);
    delete State;
    State = nullptr;
}

// Returns a reference, so a test can change the settings while a stream runs.
Settings& Current() { return State->Configured; }

std::vector<WAVEFORMATEXTENSIBLE> ExclusiveQueries()
{
    EnterCriticalSection(&State->Lock);
    std::vector<WAVEFORMATEXTENSIBLE> copy = State->Queries;
    LeaveCriticalSection(&State->Lock);
    return copy;
}

std::vector<InitializeCall> Initializations()
{
    EnterCriticalSection(&State->Lock);
    std::vector<InitializeCall> copy = State->Calls;
    LeaveCriticalSection(&State->Lock);
    return copy;
}

int Activations() { return State->Activations; }
HANDLE EventHandle() { return State->Event; }
IMMNotificationClient* Notification() { return State->Notify; }
LONG ClockCallsAfterRelease() { return State->AfterRelease; }
LONG CallsAfterRelease() { return InterlockedCompareExchange(&State->AnyAfterRelease, 0, 0); }
LONG RenderCalls() { return State->Renders; }
DWORD RenderThread() { return State->Thread; }

std::vector<uint8_t> LastRendered()
{
    EnterCriticalSection(&State->Lock);
    std::vector<uint8_t> copy = State->Rendered;
    LeaveCriticalSection(&State->Lock);
    return copy;
}

UINT32 LastRenderedFrames() { return State->RenderedFrames; }

void SetFreeFrames(UINT32 frames) { InterlockedExchange(&State->FreeFrames, (LONG)frames); }

// Lets a test drive the device clock by hand and plays one period for each period boundary
// crossed. For example, with PeriodFrames 480, moving ClockFrames from 400 to 1000 crosses
// boundaries 1 and 2 and plays two periods. Nothing happens before Start or with PeriodFrames 0.
void AdvanceDevice(UINT32 frames)
{
    EnterCriticalSection(&State->Lock);
    if (State->Started && State->PeriodFrames > 0) {
        const UINT64 before = State->ClockFrames / State->PeriodFrames;
        State->ClockFrames += frames;
        for (UINT64 period = before; period < State->ClockFrames / State->PeriodFrames; period++) PlayPeriod(false);
    }
    LeaveCriticalSection(&State->Lock);
}

bool AdvanceDeviceToNextPeriod(UINT32 lateFrames)
{
    EnterCriticalSection(&State->Lock);
    const UINT64 period = State->PeriodFrames, clock = State->ClockFrames;
    const bool started = State->Started;
    LeaveCriticalSection(&State->Lock);
    if (!started || period == 0) return false;
    // For example, at clock 1000 with period 480 this advances (2 + 1) × 480 − 1000 = 440 frames.
    // On an exact boundary such as 960 it advances a full 480.
    AdvanceDevice((UINT32)((clock / period + 1) * period - clock) + lateFrames);
    return true;
}

DevicePlay PlayedByDevice()
{
    EnterCriticalSection(&State->Lock);
    const DevicePlay played = State->Played;
    LeaveCriticalSection(&State->Lock);
    return played;
}

UINT64 DeviceFrames()
{
    EnterCriticalSection(&State->Lock);
    // Catches up first, so a real-time clock is current. ClockFrames counts every period run,
    // silent ones included, whereas GetPosition reports frames consumed.
    CatchUp();
    const UINT64 frames = State->ClockFrames;
    LeaveCriticalSection(&State->Lock);
    return frames;
}

void SetClockFrames(UINT64 frames)
{
    EnterCriticalSection(&State->Lock);
    if (State->LatestClock != nullptr) State->LatestClock->Frames = frames;
    LeaveCriticalSection(&State->Lock);
}

void SetBehaviour(Behaviour behaviour)
{
    EnterCriticalSection(&State->Lock);
    // Periods that are already due are run under the old behaviour before it changes.
    CatchUp();
    State->Doing = behaviour;
    LeaveCriticalSection(&State->Lock);
    const bool stalls = behaviour == Behaviour::Stalls || behaviour == Behaviour::StallsEverything ||
                        behaviour == Behaviour::FailsAndStallsReleases;
    // For a stalling behaviour the event is reset before the flags are set, so threads that arrive
    // block. Any other behaviour clears the flags and sets the event, which lets held threads go.
    if (stalls) ResetEvent(State->StallRelease);
    InterlockedExchange(&State->StallAll, behaviour == Behaviour::StallsEverything ? 1 : 0);
    InterlockedExchange(&State->StallReleases, behaviour == Behaviour::FailsAndStallsReleases ? 1 : 0);
    if (!stalls) SetEvent(State->StallRelease);
}

void ReleaseStall()
{
    // Doing is left as it is, but the event stays set, so later stalls under Stalls pass at once
    // until SetBehaviour resets the event.
    InterlockedExchange(&State->StallAll, 0);
    InterlockedExchange(&State->StallReleases, 0);
    SetEvent(State->StallRelease);
}

LONG CallsInside() { return InterlockedCompareExchange(&State->Inside, 0, 0); }

std::vector<float> PlayedLeft()
{
    EnterCriticalSection(&State->Lock);
    // Catches up first, so the copy includes every period due by now.
    CatchUp();
    std::vector<float> copy = State->PlayedSamples;
    LeaveCriticalSection(&State->Lock);
    return copy;
}

}  // namespace FakeWasapi
