// VtSoundOutputWasapi: the WASAPI output: the default render endpoint opened through the MMDevice
// API in shared mode (exclusive on request, with its format search), fed by a render thread that
// calls the software mixer, and opened again when the default endpoint changes.
// Stands on the platform half of the sound state, the mixer, the log and the system function table.
#include <initguid.h>
#include <mmdeviceapi.h>
#include <audioclient.h>
#include <functiondiscoverykeys_devpkey.h>
#include <string.h>

#include <new>

#include "foundation/VtLog.h"
#include "foundation/VtWinAPI.h"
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
static REFERENCE_TIME SoundWin_Wasapi_ExclusivePeriod(REFERENCE_TIME period)
{
    const REFERENCE_TIME least = SoundWin_WasapiLateness + SoundWinState.WasapiDefaultPeriod;
    return period < least ? least : period;
}

// What one opening's render thread works with. The thread checks Running under the gate before it
// mixes, and the closer clears it under the gate: a thread that does not end in time (stuck in a
// call into the device) is left with this record and the objects it may still be inside, and never
// touches the mixer again.
struct SoundWasapiFeed {
    volatile LONG Running;
    volatile LONG CallStart;    // the tick count (made odd, never 0) when a call into the device began; 0 outside
    CriticalSection Gate;
    IAudioClient* Client;
    IAudioRenderClient* Render;
    HANDLE Event;
    UINT32 BufferFrames;
    REFERENCE_TIME Period;      // the sleep's period (shared) or the stream's (exclusive)
    REFERENCE_TIME DevicePeriod;    // how often the device takes sound
    int Exclusive;
};

namespace {

// The feed failed: the per-frame check opens the output again (once per opening, logged once).
void SoundWin_Wasapi_Fault(SoundWasapiFeed* feed, const wchar_t* why)
{
    if (InterlockedCompareExchange(&feed->Running, 1, 1) != 1) return;
    if (InterlockedExchange(&SoundWinState.WasapiFault, 1) == 0)
        Log_AddFormatUTF16(L"WASAPI の出力が止まったので開き直します : %s", why);
}

void SoundWin_Wasapi_CallBegins(SoundWasapiFeed* feed) { InterlockedExchange(&feed->CallStart, (LONG)(WinAPITable.GetTickCount() | 1)); }
void SoundWin_Wasapi_CallEnds(SoundWasapiFeed* feed) { InterlockedExchange(&feed->CallStart, 0); }

// One write to the device: the gaps between writes longer than the device's period go into the
// feed's lateness record.
void SoundWin_Wasapi_NoteWrite(const SoundWasapiFeed* feed, uint64_t* lastWrite)
{
    SoundWinStateRecord& win = SoundWinState;
    const uint64_t now = SoundWin_NowMicroseconds();
    InterlockedIncrement(&win.FeedWrites);
    const uint64_t periodUs = (uint64_t)(feed->DevicePeriod > 0 ? feed->DevicePeriod : 100000) / 10;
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

}  // namespace

static int SoundWin_Wasapi_PublishFormat()
{
    const WAVEFORMATEXTENSIBLE& format = SoundWinState.OutputFormat;
    if (Sound_Mixer_SetOutputFormat(&format, 0, 0) != 0) return -1;
    SoundWin_LogOutputFormat();
    return 0;
}

// Puts a new audio clock in place (null: none) and releases the old one, under the clock lock, so
// that a reader on another thread never calls a released clock. The clock of a new opening counts
// from 0: the output frames mixed so far are its base.
static void SoundWin_Wasapi_SetClock(IAudioClock* clock)
{
    SoundWinStateRecord& win = SoundWinState;
    if (win.WasapiClockLockCreated) CriticalSection_Enter(&win.WasapiClockLock, "ViZedavWin", __LINE__);
    IAudioClock* old = win.WasapiAudioClock;
    win.WasapiAudioClock = clock;
    win.WasapiClockBase = Sound_Mixer_TotalFrames();
    win.WasapiClockRate = (uint32_t)SoundSystemState.SoftwareOutputRate;
    win.WasapiClockPrefill = 0;
    if (old != nullptr) old->Release();
    if (win.WasapiClockLockCreated) CriticalSection_Leave(&win.WasapiClockLock);
}

// The opening queued this many frames of silence, which its clock counts before anything mixed.
static void SoundWin_Wasapi_SetClockPrefill(uint32_t frames)
{
    SoundWinStateRecord& win = SoundWinState;
    if (win.WasapiClockLockCreated) CriticalSection_Enter(&win.WasapiClockLock, "ViZedavWin", __LINE__);
    win.WasapiClockPrefill = frames;
    if (win.WasapiClockLockCreated) CriticalSection_Leave(&win.WasapiClockLock);
}

int SoundWin_Wasapi_AdvanceClock(uint64_t frames)
{
    SoundWinStateRecord& win = SoundWinState;
    if (!win.WasapiClockLockCreated) return -1;
    CriticalSection_Enter(&win.WasapiClockLock, "ViZedavWin", __LINE__);
    if (win.WasapiAudioClock != nullptr) win.WasapiClockBase += frames;
    CriticalSection_Leave(&win.WasapiClockLock);
    return 0;
}

int SoundWin_Wasapi_CheckFeed()
{
    SoundWinStateRecord& win = SoundWinState;
    if (!win.WasapiClockLockCreated) return 0;
    CriticalSection_Enter(&win.WasapiClockLock, "ViZedavWin", __LINE__);
    SoundWasapiFeed* feed = win.WasapiFeed;
    const LONG began = feed != nullptr ? InterlockedCompareExchange(&feed->CallStart, 0, 0) : 0;
    // The stamp was made odd, so it may lie a tick ahead of the clock: the difference is signed.
    if (began != 0 && (LONG)(WinAPITable.GetTickCount() - (DWORD)began) > (LONG)SOUND_OUTPUT_STALL_MS)
        SoundWin_Wasapi_Fault(feed, L"デバイスの呼び出しが戻りません");
    CriticalSection_Leave(&win.WasapiClockLock);
    return 0;
}

static void SoundWin_Wasapi_SetFeed(SoundWasapiFeed* feed)
{
    SoundWinStateRecord& win = SoundWinState;
    if (win.WasapiClockLockCreated) CriticalSection_Enter(&win.WasapiClockLock, "ViZedavWin", __LINE__);
    win.WasapiFeed = feed;
    if (win.WasapiClockLockCreated) CriticalSection_Leave(&win.WasapiClockLock);
}

// Releases what an open made, in the order of a failed open; shutting the thread comes first. A
// thread that does not end within the bound is left behind with the objects it may still be inside.
static void SoundWin_Wasapi_ReleaseAll(WAVEFORMATEX* mixFormat)
{
    SoundWinStateRecord& win = SoundWinState;
    SoundWasapiFeed* feed = win.WasapiFeed;
    bool abandoned = false;
    if (feed != nullptr) {
        CriticalSection_Enter(&feed->Gate, "ViZedavWin", __LINE__);
        InterlockedExchange(&feed->Running, 0);
        CriticalSection_Leave(&feed->Gate);
    }
    InterlockedExchange(&win.WasapiRunning, 0);
    if (win.WasapiThread != nullptr) {
        // An exclusive-mode thread waiting for the device's event goes at once.
        if (win.WasapiEvent != nullptr) WinAPITable.SetEvent(win.WasapiEvent);
        abandoned = SoundWin_WaitThreadEnd(win.WasapiThread, L"WASAPI のオーディオ再生用スレッド") != 0;
        WinAPITable.CloseHandle(win.WasapiThread);
        win.WasapiThread = nullptr;
    }
    SoundWin_Wasapi_SetFeed(nullptr);
    if (abandoned) {
        win.WasapiRenderClient = nullptr;
        win.WasapiEvent = nullptr;
        win.WasapiAudioClient = nullptr;
    } else if (feed != nullptr) {
        CriticalSection_Delete(&feed->Gate);
        delete feed;
    }
    SoundWin_ReleaseObject(win.WasapiRenderClient);
    if (win.WasapiEvent != nullptr) {
        WinAPITable.CloseHandle(win.WasapiEvent);
        win.WasapiEvent = nullptr;
    }
    SoundWin_ReleaseObject(win.WasapiAudioClient);
    SoundWin_Wasapi_SetClock(nullptr);
    SoundWin_ReleaseObject(win.WasapiDevice);
    if (win.WasapiNotifyRegistered && win.WasapiEnumerator != nullptr)
        win.WasapiEnumerator->UnregisterEndpointNotificationCallback(win.WasapiNotifyClient);
    win.WasapiNotifyRegistered = 0;
    SoundWin_ReleaseObject(win.WasapiEnumerator);
    SoundWin_ReleaseObject(win.WasapiNotifyClient);
    if (mixFormat != nullptr) WinAPITable.CoTaskMemFree(mixFormat);
}

// A failure: the log indent goes down, the message is logged, everything made is released. A
// shared-mode failure (or any failure outside the exclusive search) falls back to DirectSound;
// an exclusive-mode failure asks the choice loop to try shared mode.
static int SoundWin_Wasapi_Fail(const wchar_t* message, WAVEFORMATEX* mixFormat, bool exclusiveFallBack)
{
    Log_Indent_Decrease();
    if (message != nullptr) Log_AddTextUTF16(message);
    SoundWin_Wasapi_ReleaseAll(mixFormat);
    if (exclusiveFallBack && SoundWinState.WasapiExclusive) {
        Log_AddTextUTF16(L"排他モードでの初期化に失敗したので共有モードでの初期化を試行します\n");
        SoundWinState.WasapiExclusive = 0;
    } else {
        SoundWinState.UseDirectSoundFamily = 1;
        SoundSystemState.SoftwareMixing = 0;
    }
    return -1;
}

static int SoundWin_Wasapi_Activate()
{
    return SoundWinState.WasapiDevice->Activate(SoundWin_IidAudioClient, CLSCTX_ALL, nullptr,
                                                (void**)&SoundWinState.WasapiAudioClient) == S_OK &&
                   SoundWinState.WasapiAudioClient != nullptr
               ? 0
               : -1;
}

int SoundWin_Wasapi_Open()
{
    SoundWinStateRecord& win = SoundWinState;
    const bool exclusive = win.WasapiExclusive != 0;
    WAVEFORMATEX* mixFormat = nullptr;
    SoundSystemState.SoftwareMixing = 1;
    win.WasapiFault = 0;
    Log_AddTextUTF16(L"WASAPI の初期化を行います\n");
    Log_Indent_Increase();

    const HRESULT created = WinAPITable.CoCreateInstance(SoundWin_ClsidMMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                                         SoundWin_IidMMDeviceEnumerator, (void**)&win.WasapiEnumerator);
    if (created != S_OK || win.WasapiEnumerator == nullptr) {
        win.WasapiEnumerator = nullptr;
        return SoundWin_Wasapi_Fail(L"IMMDeviceEnumerator の取得に失敗しました\n", nullptr, false);
    }
    win.WasapiNotifyClient = new (std::nothrow) D_CMMNotificationClient();
    if (win.WasapiNotifyClient != nullptr &&
        win.WasapiEnumerator->RegisterEndpointNotificationCallback(win.WasapiNotifyClient) == S_OK)
        win.WasapiNotifyRegistered = 1;
    if (win.WasapiEnumerator->GetDefaultAudioEndpoint(eRender, eConsole, &win.WasapiDevice) != S_OK ||
        win.WasapiDevice == nullptr) {
        win.WasapiDevice = nullptr;
        return SoundWin_Wasapi_Fail(L"IMMDevice の取得に失敗しました\n", nullptr, false);
    }
    IPropertyStore* store = nullptr;
    if (win.WasapiDevice->OpenPropertyStore(STGM_READ, &store) == S_OK && store != nullptr) {
        PROPVARIANT name;
        PropVariantInit(&name);
        if (store->GetValue(PKEY_Device_FriendlyName, &name) == S_OK && name.vt == VT_LPWSTR && name.pwszVal != nullptr)
            Log_AddFormatUTF16(L"デバイス名 : %s", name.pwszVal);
        PropVariantClear(&name);
        store->Release();
    }
    if (SoundWin_Wasapi_Activate() != 0) {
        win.WasapiAudioClient = nullptr;
        return SoundWin_Wasapi_Fail(L"オーディオクライアントの取得に失敗しました\n", nullptr, false);
    }

    REFERENCE_TIME defaultPeriod = 0, minimumPeriod = 0;
    win.WasapiAudioClient->GetDevicePeriod(&defaultPeriod, &minimumPeriod);
    win.WasapiDefaultPeriod = defaultPeriod;
    win.WasapiMinimumPeriod = minimumPeriod;
    Log_AddFormatUTF16(L"デフォルト遅延時間 : %.3f ms", (double)((float)defaultPeriod / 10000.0f));
    Log_AddFormatUTF16(L"最小遅延時間       : %.3f ms", (double)((float)minimumPeriod / 10000.0f));
    if (win.WasapiConfigured && win.WasapiConfigPeriod >= 0)
        win.WasapiPeriod = win.WasapiConfigPeriod < minimumPeriod ? minimumPeriod : win.WasapiConfigPeriod;
    else
        win.WasapiPeriod = defaultPeriod;
    Log_AddFormatUTF16(L"遅延時間           : %.3f ms", (double)((float)win.WasapiPeriod / 10000.0f));

    if (exclusive) {
        SoundWin_Wasapi_MakeFormat(&win.OutputFormat, win.WasapiConfigured && win.WasapiConfigRate > 0 ? win.WasapiConfigRate : 44100, 0);
        if (win.WasapiAudioClient->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &win.OutputFormat.Format, nullptr) != S_OK) {
            Log_AddTextUTF16(L"デバイスが指定のフォーマットに非対応だったため他のフォーマットでの初期化を試みます\n");
            bool found = false;
            for (int r = 0; r < 6 && !found; r++) {
                for (int row = 0; row < 5 && !found; row++) {
                    SoundWin_Wasapi_MakeFormat(&win.OutputFormat, SoundWin_WasapiRates[r], row);
                    found = win.WasapiAudioClient->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &win.OutputFormat.Format,
                                                                     nullptr) == S_OK;
                }
            }
            if (!found) {
                // The exclusive fall-back, with this case's own words: the next pass opens shared mode.
                Log_Indent_Decrease();
                Log_AddTextUTF16(L"WASAPI の排他モードがサポートするフォーマットが見つかりませんでした\n");
                Log_AddTextUTF16(L"排他モードの初期化に失敗したので共有モードの初期化を試行します\n");
                SoundWin_Wasapi_ReleaseAll(nullptr);
                win.WasapiExclusive = 0;
                return -1;
            }
        }
    } else {
        if (win.WasapiAudioClient->GetMixFormat(&mixFormat) != S_OK || mixFormat == nullptr) {
            mixFormat = nullptr;
            return SoundWin_Wasapi_Fail(L"WASAPI の共有モードのサウンドフォーマットの取得に失敗しました\n", nullptr, false);
        }
        memset(&win.OutputFormat, 0, sizeof(win.OutputFormat));
        memcpy(&win.OutputFormat, mixFormat, mixFormat->cbSize >= 22 ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX));
    }
    if (SoundWin_Wasapi_PublishFormat() != 0)
        return SoundWin_Wasapi_Fail(L"WASAPI の共有モードのサウンドフォーマットの取得に失敗しました\n", mixFormat, exclusive);

    // Initialize, with at most one adjustment of the period to the device's alignment and, in
    // exclusive mode, the walk through the other formats: row 0 at 44,100 Hz first, then row by
    // row, rate by rate. Each candidate gets one fresh audio client; whichever format finally
    // opens is the one the mixer writes.
    bool aligned = false;
    int candidate = -1;
    constexpr int candidates = 6 * 5;
    for (;;) {
        if (exclusive) win.WasapiPeriod = SoundWin_Wasapi_ExclusivePeriod(win.WasapiPeriod);
        const HRESULT hr = win.WasapiAudioClient->Initialize(
            exclusive ? AUDCLNT_SHAREMODE_EXCLUSIVE : AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
            exclusive ? win.WasapiPeriod : SoundWin_Wasapi_SharedBufferTime(win.WasapiPeriod), exclusive ? win.WasapiPeriod : 0,
            &win.OutputFormat.Format, nullptr);
        if (hr == S_OK) {
            if (candidate >= 0) {
                Log_AddTextUTF16(L"フォーマットに変更があったためフォーマット情報を再出力\n");
                SoundWin_Wasapi_PublishFormat();
            }
            break;
        }
        if (hr == AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED && !aligned) {
            aligned = true;
            Log_AddTextUTF16(L"オーディオクライアントの初期化が AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED エラーで失敗しました、遅延時間を調整します\n");
            UINT32 frames = 0;
            win.WasapiAudioClient->GetBufferSize(&frames);
            Log_AddFormatUTF16(L"オーディオクライアントのバッファサンプル数 : %d sample", (int)frames);
            const uint64_t rate = win.OutputFormat.Format.nSamplesPerSec != 0 ? win.OutputFormat.Format.nSamplesPerSec : 1;
            // 10,000,000 x a 32-bit frame count stays below 2^56: the 64-bit product is exact.
            win.WasapiPeriod = (int64_t)(UINT64_C(10000000) * frames / rate);
            Log_AddFormatUTF16(L"調整後の遅延時間   : %.1f μs ( %.3f ms )", (double)win.WasapiPeriod / 10.0,
                               (double)win.WasapiPeriod / 10000.0);
            SoundWin_ReleaseObject(win.WasapiAudioClient);
            if (SoundWin_Wasapi_Activate() != 0) {
                win.WasapiAudioClient = nullptr;
                return SoundWin_Wasapi_Fail(L"オーディオクライアントの再取得に失敗しました\n", mixFormat, exclusive);
            }
            continue;
        }
        if (exclusive && !aligned && candidate + 1 < candidates) {
            candidate++;
            SoundWin_ReleaseObject(win.WasapiAudioClient);
            if (SoundWin_Wasapi_Activate() != 0) {
                win.WasapiAudioClient = nullptr;
                return SoundWin_Wasapi_Fail(L"オーディオクライアントの再取得に失敗しました\n", mixFormat, true);
            }
            SoundWin_Wasapi_MakeFormat(&win.OutputFormat, SoundWin_WasapiRates[candidate / 5], candidate % 5);
            continue;
        }
        Log_Indent_Decrease();
        Log_AddFormatUTF16(L"オーディオクライアントの初期化に失敗しました　エラーコード：%08x", (unsigned)hr);
        Log_Indent_Increase();
        return SoundWin_Wasapi_Fail(nullptr, mixFormat, exclusive);
    }

    IAudioClock* clock = nullptr;
    if (win.WasapiAudioClient->GetService(SoundWin_IidAudioClock, (void**)&clock) != S_OK || clock == nullptr)
        return SoundWin_Wasapi_Fail(L"オーディオクロックの取得に失敗しました\n", mixFormat, false);
    SoundWin_Wasapi_SetClock(clock);
    // Both modes are fed on the device's event: in shared mode the engine signals right after it
    // took its period, the moment when refilling is surest to come before the next one.
    win.WasapiEvent = WinAPITable.CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (win.WasapiEvent == nullptr) return SoundWin_Wasapi_Fail(L"イベントオブジェクトの作成に失敗しました\n", mixFormat, exclusive);
    if (win.WasapiAudioClient->SetEventHandle(win.WasapiEvent) != S_OK)
        return SoundWin_Wasapi_Fail(L"イベントオブジェクトの設定に失敗しました\n", mixFormat, exclusive);
    if (win.WasapiAudioClient->GetService(SoundWin_IidAudioRenderClient, (void**)&win.WasapiRenderClient) != S_OK) {
        win.WasapiRenderClient = nullptr;
        return SoundWin_Wasapi_Fail(L"オーディオレンダラーの取得に失敗しました\n", mixFormat, exclusive);
    }
    UINT32 bufferFrames = 0;
    win.WasapiAudioClient->GetBufferSize(&bufferFrames);
    win.WasapiBufferFrames = bufferFrames;
    BYTE* data = nullptr;
    if (win.WasapiRenderClient->GetBuffer(bufferFrames, &data) == S_OK && data != nullptr) {
        memset(data, 0, (size_t)win.OutputFormat.Format.nBlockAlign * bufferFrames);
        // The clock counts this silence first: the mixed frames start playing after it.
        if (win.WasapiRenderClient->ReleaseBuffer(bufferFrames, 0) == S_OK) SoundWin_Wasapi_SetClockPrefill(bufferFrames);
    }
    if (Sound_SetupMixingWorkBuffer(SoundSystemState.Output.FloatFlag, (int)bufferFrames) != 0)
        return SoundWin_Wasapi_Fail(L"自前ミキシング作業用バッファの確保に失敗しました\n", mixFormat, false);

    SoundWasapiFeed* feed = new (std::nothrow) SoundWasapiFeed();
    if (feed == nullptr) return SoundWin_Wasapi_Fail(L"オーディオ再生用スレッドの作成に失敗しました\n", mixFormat, false);
    CriticalSection_Create(&feed->Gate);
    feed->Running = 1;
    feed->Client = win.WasapiAudioClient;
    feed->Render = win.WasapiRenderClient;
    feed->Event = win.WasapiEvent;
    feed->BufferFrames = bufferFrames;
    feed->Period = win.WasapiPeriod;
    feed->DevicePeriod = exclusive ? win.WasapiPeriod : win.WasapiDefaultPeriod;
    feed->Exclusive = exclusive ? 1 : 0;
    SoundWin_Wasapi_SetFeed(feed);
    win.FeedWrites = 0;
    win.FeedLateGaps = 0;
    win.FeedLatePeriods = 0;
    win.FeedLongestGapUs = 0;
    InterlockedExchange(&win.WasapiRunning, 1);
    win.WasapiThread = WinAPITable.CreateThread(nullptr, 0, SoundWin_WasapiRenderThread_Main, feed, 0, nullptr);
    if (win.WasapiThread == nullptr)
        return SoundWin_Wasapi_Fail(L"オーディオ再生用スレッドの作成に失敗しました\n", mixFormat, false);
    WinAPITable.SetThreadPriority(win.WasapiThread, THREAD_PRIORITY_TIME_CRITICAL);

    if (mixFormat != nullptr) WinAPITable.CoTaskMemFree(mixFormat);
    // A stream that does not start would never take a frame: the opening fails like any other step.
    const HRESULT started = win.WasapiAudioClient->Start();
    if (started != S_OK) {
        Log_Indent_Decrease();
        Log_AddFormatUTF16(L"オーディオストリームの開始に失敗しました　エラーコード：%08x", (unsigned)started);
        Log_Indent_Increase();
        return SoundWin_Wasapi_Fail(nullptr, nullptr, exclusive);
    }
    Log_AddTextUTF16(exclusive ? L"動作モード         : 排他モード\n" : L"動作モード         : 共有モード\n");
    Log_Indent_Decrease();
    Log_AddTextUTF16(L"WASAPI の初期化は正常に終了しました\n");
    return 0;
}

int SoundWin_Wasapi_Close()
{
    SoundWin_Wasapi_ReleaseAll(nullptr);
    return 0;
}

int SoundWin_Wasapi_CheckDeviceChange()
{
    SoundWinStateRecord& win = SoundWinState;
    const DWORD now = WinAPITable.GetTickCount();
    // The device-less output tries a device again now and then, less and less often.
    if (win.Deviceless && now - win.DeviceRetryStamp >= win.DeviceRetryInterval) {
        win.DeviceRetryStamp = now;
        win.DeviceRetryInterval = win.DeviceRetryInterval * 2 < (DWORD)SOUND_DEVICE_RETRY_LAST_MS ? win.DeviceRetryInterval * 2
                                                                                                 : (DWORD)SOUND_DEVICE_RETRY_LAST_MS;
        const int32_t useDirectSoundFamily = win.UseDirectSoundFamily;
        if (SoundWin_Wasapi_Open() == 0) {
            win.Deviceless = 0;
            win.UseDirectSoundFamily = 0;
            Log_AddTextUTF16(L"出力デバイスが使えるようになったので、WASAPI で出力します\n");
        } else {
            win.UseDirectSoundFamily = useDirectSoundFamily;
            SoundSystemState.SoftwareMixing = 1;
        }
        return 0;
    }
    const bool changed = InterlockedExchange(&win.DefaultDeviceChanged, 0) != 0;
    const bool failed = InterlockedCompareExchange(&win.WasapiFault, 0, 0) != 0;
    const bool retry = win.WasapiReopenPending && now - win.WasapiReopenStamp >= 1000;
    if (!changed && !failed && !retry) return 0;
    // Only a WASAPI output (open, or waiting to open again) follows the default endpoint.
    if (win.WasapiAudioClient == nullptr && !win.WasapiReopenPending) return 0;
    SoundWin_Wasapi_Close();
    const int32_t useDirectSoundFamily = win.UseDirectSoundFamily;
    if (SoundWin_Wasapi_Open() == 0) {
        win.WasapiReopenPending = 0;
        return 0;
    }
    // No other back-end opens while running: the switches keep what they had, the sound state
    // stays that of a self-mixed output (the clock feed mixes meanwhile), and the opening is tried
    // again every second, so output goes on once an endpoint is there again.
    win.UseDirectSoundFamily = useDirectSoundFamily;
    SoundSystemState.SoftwareMixing = 1;
    if (!win.WasapiReopenPending) Log_AddTextUTF16(L"既定の出力デバイスの変更後に WASAPI を開き直せませんでした、再試行します\n");
    win.WasapiReopenPending = 1;
    win.WasapiReopenStamp = WinAPITable.GetTickCount();
    return 0;
}

int SoundWin_Wasapi_GetClockPosition(uint64_t* position, uint64_t* frequency)
{
    SoundWinStateRecord& win = SoundWinState;
    if (!win.WasapiClockLockCreated) return -1;
    CriticalSection_Enter(&win.WasapiClockLock, "ViZedavWin", __LINE__);
    IAudioClock* clock = win.WasapiAudioClock;
    UINT64 f = 0, p = 0;
    if (clock != nullptr) {
        clock->GetFrequency(&f);
        clock->GetPosition(&p, nullptr);
    }
    CriticalSection_Leave(&win.WasapiClockLock);
    if (clock == nullptr) return -1;
    if (position != nullptr) *position = p;
    if (frequency != nullptr) *frequency = f;
    return 0;
}

// The render thread. Each failing call, a device that takes nothing for a while (its padding stands,
// or no event comes) and a call that does not return count as a failure of the feed: the output is
// then opened again by the per-frame check, and the clock feed mixes meanwhile.
DWORD WINAPI SoundWin_WasapiRenderThread_Main(LPVOID parameter)
{
    SoundWasapiFeed* feed = (SoundWasapiFeed*)parameter;
    if (feed == nullptr) return 0;
    IAudioRenderClient* render = feed->Render;
    IAudioClient* client = feed->Client;
    uint64_t lastWrite = 0, lastProgress = SoundWin_NowMicroseconds();
    const uint64_t stall = (uint64_t)SOUND_OUTPUT_STALL_MS * 1000;
    auto running = [feed] { return InterlockedCompareExchange(&feed->Running, 0, 0) == 1; };
    // Mixes into the block the device handed out, unless the output is closing.
    auto mix = [feed, &running](BYTE* data, UINT32 frames) {
        CriticalSection_Enter(&feed->Gate, "ViZedavWin", __LINE__);
        const bool mixing = running();
        if (mixing) SoundWin_MixInto(data, (int32_t)frames);
        CriticalSection_Leave(&feed->Gate);
        return mixing;
    };
    if (feed->Exclusive) {
        while (running()) {
            const DWORD waited = WinAPITable.WaitForSingleObject(feed->Event, 2000);
            if (!running()) break;
            const uint64_t now = SoundWin_NowMicroseconds();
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
            if (hr != S_OK || data == nullptr) {
                SoundWin_Wasapi_Fault(feed, L"バッファを取得できません");
                continue;
            }
            const bool mixed = mix(data, frames);
            SoundWin_Wasapi_CallBegins(feed);
            hr = render->ReleaseBuffer(mixed ? frames : 0, 0);
            SoundWin_Wasapi_CallEnds(feed);
            if (hr != S_OK) SoundWin_Wasapi_Fault(feed, L"バッファを渡せません");
            else if (mixed) SoundWin_Wasapi_NoteWrite(feed, &lastWrite);
        }
        return 0;
    }
    // Shared mode: the device's event, or half a period at the latest (a device that does not
    // signal is fed as often as before).
    DWORD sleep = (DWORD)(feed->Period / 20000);
    if (sleep < 1) sleep = 1;
    while (running()) {
        if (feed->Event != nullptr) WinAPITable.WaitForSingleObject(feed->Event, sleep);
        else WinAPITable.Sleep(sleep);
        if (!running()) break;
        UINT32 padding = 0;
        SoundWin_Wasapi_CallBegins(feed);
        HRESULT hr = client->GetCurrentPadding(&padding);
        SoundWin_Wasapi_CallEnds(feed);
        if (!running()) break;
        const uint64_t now = SoundWin_NowMicroseconds();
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
        if (hr != S_OK || data == nullptr) {
            SoundWin_Wasapi_Fault(feed, L"バッファを取得できません");
            continue;
        }
        const bool mixed = mix(data, free);
        SoundWin_Wasapi_CallBegins(feed);
        hr = render->ReleaseBuffer(mixed ? free : 0, 0);
        SoundWin_Wasapi_CallEnds(feed);
        if (hr != S_OK) SoundWin_Wasapi_Fault(feed, L"バッファを渡せません");
        else if (mixed) SoundWin_Wasapi_NoteWrite(feed, &lastWrite);
    }
    return 0;
}

}  // namespace Vantrel
