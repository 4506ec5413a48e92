// VtSoundWin: the platform half of the sound state: the choice loop of the output back-ends, the
// waveOut output with its refill thread and the bounded end of its device, the device-less output of
// last resort and its fall-back to the DirectSound family, the clock feed that keeps a self-mixed
// output's mix up with the clock, releasing the output, and the sound-processing thread.
// Stands on the sound state, the mixer, the window state, the pump, the system function table and
// the back-end modules (VtSoundOutput*).
#include "sound/VtSoundWin.h"
#include "sound/VtSoundMusic.h"

#include <stdarg.h>
#include <string.h>

#include "foundation/VtCharCode.h"
#include "foundation/VtFormat.h"
#include "foundation/VtHandle.h"
#include "foundation/VtLog.h"
#include "foundation/VtWinAPI.h"
#include "sound/VtSound.h"
#include "sound/VtSoundMixer.h"
#include "sound/VtSoundWave.h"
#include "system/VtSystem.h"
#include "system/VtWindow.h"

namespace Vantrel {

SoundWinStateRecord SoundWinState;

int SoundWin_OpenDevicelessOutput(const WAVEFORMATEXTENSIBLE* format)
{
    static const GUID subtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    WAVEFORMATEXTENSIBLE chosen;
    if (format != nullptr) {
        chosen = *format;
    } else {
        memset(&chosen, 0, sizeof(chosen));
        chosen.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        chosen.Format.nChannels = 2;
        chosen.Format.nSamplesPerSec = 44100;
        chosen.Format.wBitsPerSample = 16;
        chosen.Format.nBlockAlign = 4;
        chosen.Format.nAvgBytesPerSec = 44100 * 4;
        chosen.Format.cbSize = 22;
        chosen.Samples.wValidBitsPerSample = 16;
        chosen.dwChannelMask = 3;
        chosen.SubFormat = subtypePcm;
    }
    SoundSystemState.SoftwareMixing = 1;
    if (Sound_Mixer_SetOutputFormat(&chosen, 0, 0) != 0) {
        SoundSystemState.SoftwareMixing = 0;
        return -1;
    }
    SoundWinState.OutputFormat = chosen;
    const int frames = (int)(chosen.Format.nSamplesPerSec / 30);
    if (Sound_SetupMixingWorkBuffer(SoundSystemState.Output.FloatFlag, frames > 0 ? frames : 1) != 0) {
        Log_AddTextUTF16(L"自前ミキシング作業用バッファの確保に失敗しました\n");
        SoundSystemState.SoftwareMixing = 0;
        return -1;
    }
    SoundWinState.OutputDevice = 1;
    // Nothing takes this output's mix but the clock feed; a device is tried again now and then.
    SoundWinState.Deviceless = 1;
    SoundWinState.DeviceRetryStamp = WinAPITable.GetTickCount();
    SoundWinState.DeviceRetryInterval = SOUND_DEVICE_RETRY_FIRST_MS;
    return 0;
}

namespace {

// Moves every buffer of the software mixer onto the platform-mixed output that took its place: the
// sound handles' buffers and the tone buffers under the Sound lock, the soft-sound players' under the
// SoftSound lock (the processing thread's passes take the same locks). The buffers that could not be
// moved.
int SoundWin_MoveBuffersToPlatform()
{
    int failed = 0;
    HandleManager& sounds = HandleManagerTable[HandleType_Sound];
    HandleManager& softSounds = HandleManagerTable[HandleType_SoftSound];
    if (sounds.Initialized) {
        Handle_ForEachRecord<SoundHandle>(HandleType_Sound, [&](SoundHandle* sound) {
            CriticalSection_Enter(&sounds.Lock, "VtSoundWin", __LINE__);
            for (int i = 0; i < SOUND_HANDLE_BUFFER_MAX; i++) failed += SoundBuffer_MoveToPlatform(&sound->Buffers[i]) != 0;
            CriticalSection_Leave(&sounds.Lock);
        });
        CriticalSection_Enter(&sounds.Lock, "VtSoundWin", __LINE__);
        for (SoundToneBuffer& tone : SoundSystemState.Tones) failed += SoundBuffer_MoveToPlatform(&tone.Buffer) != 0;
        CriticalSection_Leave(&sounds.Lock);
    }
    if (softSounds.Initialized) {
        Handle_ForEachRecord<SoftSoundRecord>(HandleType_SoftSound, [&](SoftSoundRecord* soft) {
            CriticalSection_Enter(&softSounds.Lock, "VtSoundWin", __LINE__);
            if (soft->IsPlayer) failed += SoundBuffer_MoveToPlatform(&soft->Buffer) != 0;
            CriticalSection_Leave(&softSounds.Lock);
        });
    }
    return failed;
}

}  // namespace

int SoundWin_FallBackToPlatformOutput()
{
    SoundWinStateRecord& win = SoundWinState;
    if (!win.Deviceless || !SoundSystemState.Initialized) return -1;
    win.UseDirectSoundFamily = 1;
    // The choice loop's road after WASAPI. Each back-end's open takes the output's place as it goes:
    // whatever it leaves there on failure is the device-less output's again.
    bool opened = false;
    if (win.UseXAudio2) {
        opened = SoundWin_XAudio2_Open() == 0;
        if (!opened) {
            SoundWin_PlatformOutput_Close();
            win.UseXAudio2 = 0;
        }
    }
    if (!opened) opened = SoundWin_DirectSound_Open() == 0;
    if (!opened) {
        win.OutputDevice = 1;
        Log_AddTextUTF16(L"DirectSound も使えないため、出力デバイスを使わない自前ミキシング出力のまま続けます\n");
        return -1;
    }
    SoundWin_PlatformOutput_Finish();
    // The XAudio2 open left the log indented for its closing line.
    if (win.UseXAudio2) Log_Indent_Decrease();
    Log_AddTextUTF16(win.UseXAudio2 ? L"XAudio2 の初期化は正常に終了しました\n" : L"DirectSound の初期化は正常に終了しました\n");
    // The device-less output ends: nothing mixes in software from here, and no buffer made from here is
    // a software one.
    SoundWin_ClockFeed_Stop();
    win.Deviceless = 0;
    SoundSystemState.SoftwareMixing = 0;
    const int failed = SoundWin_MoveBuffersToPlatform();
    if (failed > 0) Log_AddFormatUTF16(L"%d 個のサウンドバッファを出力デバイスに移せませんでした", failed);
    Log_AddTextUTF16(L"サウンドを出力デバイスに移しました\n");
    return 0;
}

int SoundWin_MixInto(void* data, int32_t frames)
{
    const int sampleBytes = SoundSystemState.Output.BitsPerSample / 8;
    return Sound_Mixer_Render(data, (uint8_t*)data + sampleBytes, SoundSystemState.Output.BlockAlign, frames);
}

void SoundWin_LogOutputFormat()
{
    const SoundOutputFormat& format = SoundSystemState.Output;
    Log_AddFormatUTF16(L"チャンネル数  　   : %d ch", (int)format.Channels);
    Log_AddFormatUTF16(L"量子化ビット深度   : %d bit", (int)format.BitsPerSample);
    Log_AddFormatUTF16(L"有効ビット深度　   : %d bit", (int)format.ValidBits);
    Log_AddFormatUTF16(L"サンプリングレート : %d Hz", (int)format.SamplesPerSec);
    Log_AddTextUTF16(format.FloatFlag ? L"データ形式         : 浮動小数点型\n" : L"データ形式         : 整数型\n");
}

int SoundWin_LogFormatText(const wchar_t* format, ...)
{
    wchar_t text[1024];
    va_list args;
    va_start(args, format);
    const int units = CharCode_FormatV(CodePage_Utf16LE, 1, CharCode_GetNarrowPage(), CharCode_GetWidePage(), text, 1024, format, args);
    va_end(args);
    if (units < 0) return -1;
    return Log_AddTextUTF16(text);
}

// waveOut ---------------------------------------------------------------------------------------

namespace {

bool SoundWin_WaveOut_Stopped(SoundWaveOutOpening* o) { return InterlockedCompareExchange(&o->Stop, 0, 0) != 0; }

// Held (shared) by the done-callback while it reads the opening that is the output, and (exclusive) by
// whoever makes another opening the output: the system may call back late, even after the library has
// ended, so the lock needs no making or deleting.
SRWLOCK SoundWin_WaveOutCallbackLock = SRWLOCK_INIT;

// The instances the openings give the done-callback: a callback of an earlier opening never matches.
volatile LONG SoundWin_WaveOutSerial = 0;

void SoundWin_WaveOut_SetOutput(SoundWaveOutOpening* o)
{
    AcquireSRWLockExclusive(&SoundWin_WaveOutCallbackLock);
    SoundWinState.WaveOutOpening = o;
    ReleaseSRWLockExclusive(&SoundWin_WaveOutCallbackLock);
}

// A record of its own for each opening, with its event and gate, on the process heap.
SoundWaveOutOpening* SoundWin_WaveOut_NewOpening()
{
    SoundWaveOutOpening* o = (SoundWaveOutOpening*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(SoundWaveOutOpening));
    if (o == nullptr) return nullptr;
    o->RefillEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (o->RefillEvent == nullptr) {
        HeapFree(GetProcessHeap(), 0, o);
        return nullptr;
    }
    InitializeCriticalSection(&o->Gate);
    o->Serial = (DWORD_PTR)(uint32_t)InterlockedIncrement(&SoundWin_WaveOutSerial);
    o->Write = WinAPITable.waveOutWrite;
    o->Reset = WinAPITable.waveOutReset;
    o->Unprepare = WinAPITable.waveOutUnprepareHeader;
    o->Close = WinAPITable.waveOutClose;
    return o;
}

// Frees the record of an opening whose threads have ended (or never ran).
void SoundWin_WaveOut_FreeOpening(SoundWaveOutOpening* o)
{
    DeleteCriticalSection(&o->Gate);
    CloseHandle(o->RefillEvent);
    if (o->Block != nullptr) HeapFree(GetProcessHeap(), 0, o->Block);
    HeapFree(GetProcessHeap(), 0, o);
}

// A refill thread, or an end of the device, that the closing did not see end keeps its opening's
// record, event, gate and block for good (leaked on purpose: it may come back after the library's
// end), and the module of the device calls it may be inside stays loaded for the process.
void SoundWin_WaveOut_LeaveOpening(SoundWaveOutOpening* o)
{
    const void* entries[4] = {(const void*)o->Write, (const void*)o->Reset, (const void*)o->Unprepare, (const void*)o->Close};
    for (const void* entry : entries) {
        HMODULE module = nullptr;
        if (entry != nullptr)
            GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN, (LPCWSTR)entry, &module);
    }
    Log_AddTextUTF16(L"応答しないスレッドが使っているため、waveOut のバッファとイベントは解放せずに残します\n");
}

}  // namespace

static void SoundWin_WaveOut_FillHeader(SoundWaveOutOpening* o, int index)
{
    SoundWin_MixInto(o->Headers[index].lpData, o->Frames);
}

// Refills and queues again every header the done-callback handed over, until its opening stops. The
// closing may leave it inside a waveOutWrite that does not return, and it may come back after the
// library has ended: it waits and takes its gate with the kernel's own functions, writes through the
// entry its opening took, mixes only under the gate while the opening has not been stopped, and once it
// finds the stop set it leaves, touching nothing more.
static DWORD WINAPI SoundWin_WaveOut_RefillThread_Main(LPVOID parameter)
{
    SoundWaveOutOpening* o = (SoundWaveOutOpening*)parameter;
    while (!SoundWin_WaveOut_Stopped(o)) {
        WaitForSingleObject(o->RefillEvent, INFINITE);
        const LONG done = InterlockedExchange(&o->DoneMask, 0);
        for (int i = 0; i < 2; i++) {
            if ((done & (1 << i)) == 0) continue;
            EnterCriticalSection(&o->Gate);
            const bool running = !SoundWin_WaveOut_Stopped(o);
            if (running) SoundWin_WaveOut_FillHeader(o, i);
            LeaveCriticalSection(&o->Gate);
            if (!running) break;
            o->Write(o->Device, &o->Headers[i], sizeof(WAVEHDR));
        }
    }
    return SoundWin_OutputThread_Ends(0);
}

// The end of the device on a thread of its own, so that the closing waits for it within the shut-down's
// bound: a driver that serialises its calls holds the reset while a waveOutWrite it does not let go of
// is under way. It calls the device only through the entries its opening took, and touches nothing
// but the opening's record (kept for it when the closing went on without it).
static void SoundWin_WaveOut_EndDevice(SoundWaveOutOpening* o)
{
    o->Reset(o->Device);
    for (int i = 0; i < 2; i++) {
        if (o->Headers[i].dwFlags & WHDR_PREPARED) o->Unprepare(o->Device, &o->Headers[i], sizeof(WAVEHDR));
    }
    o->Close(o->Device);
}

static DWORD WINAPI SoundWin_WaveOut_EndThread_Main(LPVOID parameter)
{
    SoundWin_WaveOut_EndDevice((SoundWaveOutOpening*)parameter);
    return SoundWin_OutputThread_Ends(0);
}

void CALLBACK SoundWin_WaveOut_DoneCallback(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR parameter1,
                                            DWORD_PTR parameter2)
{
    if (InterlockedCompareExchange(&SoundWinState.WaveOutStopping, 0, 0) != 0 || message != WOM_DONE) return;
    // Only the opening that is the output, and only for a callback of its own device: a callback the
    // system made for an opening closed since (late from its thread) hands nothing over, and reads no
    // record the closing may have freed.
    AcquireSRWLockShared(&SoundWin_WaveOutCallbackLock);
    SoundWaveOutOpening* o = SoundWinState.WaveOutOpening;
    if (o != nullptr && o->Serial == instance) {
        const int index = parameter1 == (DWORD_PTR)&o->Headers[0] ? 0 : parameter1 == (DWORD_PTR)&o->Headers[1] ? 1 : -1;
        if (index >= 0) {
            InterlockedOr(&o->DoneMask, 1 << index);
            // Only the refill thread may call waveOut functions: the system forbids them in this callback.
            SetEvent(o->RefillEvent);
        }
    }
    ReleaseSRWLockShared(&SoundWin_WaveOutCallbackLock);
}

// Releases whatever a waveOut open made, in the reverse order. Callable at any stage. The waits for the
// refill thread and for the end of the device keep to the shut-down's bound; one left behind keeps the
// opening's record for good.
int SoundWin_WaveOut_Close()
{
    SoundWinStateRecord& win = SoundWinState;
    InterlockedExchange(&win.WaveOutStopping, 1);
    SoundWaveOutOpening* o = win.WaveOutOpening;
    SoundWin_WaveOut_SetOutput(nullptr);
    bool left = false;
    if (o != nullptr && o->RefillThread != nullptr) {
        // Under the gate: once the stop is set, the thread mixes no more.
        EnterCriticalSection(&o->Gate);
        InterlockedExchange(&o->Stop, 1);
        LeaveCriticalSection(&o->Gate);
        SetEvent(o->RefillEvent);
        // A refill thread stuck in waveOutWrite is left behind with its opening: the device is
        // closed all the same.
        left = SoundWin_WaitThreadEnd(o->RefillThread, L"waveOut 補充用スレッド") != 0;
        CloseHandle(o->RefillThread);
        o->RefillThread = nullptr;
    }
    if (win.WaveOutDevice != nullptr && o != nullptr) {
        HANDLE ending = SoundWin_OutputThread_Start(SoundWin_WaveOut_EndThread_Main, o, 0);
        if (ending == nullptr) {
            // No thread for it: the device is ended here, as it comes.
            SoundWin_WaveOut_EndDevice(o);
        } else {
            if (SoundWin_WaitThreadEnd(ending, L"waveOut デバイスを閉じるスレッド") != 0) left = true;
            CloseHandle(ending);
        }
    }
    win.WaveOutDevice = nullptr;
    if (o != nullptr) {
        if (left) SoundWin_WaveOut_LeaveOpening(o);
        else SoundWin_WaveOut_FreeOpening(o);
    }
    return 0;
}

static int SoundWin_WaveOut_Fail(const wchar_t* message)
{
    Log_Indent_Decrease();
    Log_AddTextUTF16(message);
    SoundWin_WaveOut_Close();
    return -1;
}

int SoundWin_WaveOut_Open()
{
    static const GUID subtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    SoundWinStateRecord& win = SoundWinState;
    Log_AddTextUTF16(L"MME waveOut の初期化を行います\n");
    Log_Indent_Increase();
    win.WaveOutStopping = 0;

    const int rate = win.WaveOutConfigured && win.WaveOutConfigRate > 0 ? win.WaveOutConfigRate : 44100;
    const int frames = win.WaveOutConfigured && win.WaveOutConfigFrames > 0 ? win.WaveOutConfigFrames : rate / 30;
    win.WaveOutFrames = frames;

    WAVEFORMATEXTENSIBLE format;
    memset(&format, 0, sizeof(format));
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = 2;
    format.Format.nSamplesPerSec = (DWORD)rate;
    format.Format.wBitsPerSample = 16;
    format.Format.nBlockAlign = 4;
    format.Format.nAvgBytesPerSec = (DWORD)rate * 4;
    format.Format.cbSize = 22;
    format.Samples.wValidBitsPerSample = 16;
    format.dwChannelMask = 3;
    format.SubFormat = subtypePcm;
    win.OutputFormat = format;
    Sound_Mixer_SetOutputFormat(&format, 0, 0);
    SoundWin_LogOutputFormat();
    Log_AddFormatUTF16(L"遅延時間           : %.3f ms", (double)((float)frames / (float)rate * 1000.0f));

    if (Sound_SetupMixingWorkBuffer(0, frames) != 0) return SoundWin_WaveOut_Fail(L"自前ミキシング作業用バッファの確保に失敗しました\n");

    WAVEFORMATEX device = format.Format;
    device.wFormatTag = WAVE_FORMAT_PCM;
    device.cbSize = 0;
    // The refill thread exists before the device, so the first done-callback finds it.
    SoundWaveOutOpening* o = SoundWin_WaveOut_NewOpening();
    SoundWin_WaveOut_SetOutput(o);
    if (o != nullptr) {
        o->Frames = frames;
        o->RefillThread = SoundWin_OutputThread_Start(SoundWin_WaveOut_RefillThread_Main, o, 0);
    }
    if (o == nullptr || o->RefillThread == nullptr) return SoundWin_WaveOut_Fail(L"waveOut 補充用スレッドの作成に失敗しました\n");
    WinAPITable.SetThreadPriority(o->RefillThread, THREAD_PRIORITY_TIME_CRITICAL);

    if (WinAPITable.waveOutOpen(&win.WaveOutDevice, WAVE_MAPPER, &device, (DWORD_PTR)SoundWin_WaveOut_DoneCallback, o->Serial,
                                CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
        win.WaveOutDevice = nullptr;
        return SoundWin_WaveOut_Fail(L"waveOutOpen が失敗しました\n");
    }
    o->Device = win.WaveOutDevice;
    const uint64_t headerBytes = (uint64_t)device.nBlockAlign * (uint64_t)frames;
    if (headerBytes * 2 > 0x7fffffffu) return SoundWin_WaveOut_Fail(L"waveOutWrite 用のバッファの確保に失敗しました\n");
    // On the process heap with the record: a refill thread left inside waveOutWrite keeps it.
    o->Block = (uint8_t*)HeapAlloc(GetProcessHeap(), 0, (SIZE_T)(headerBytes * 2));
    if (o->Block == nullptr) return SoundWin_WaveOut_Fail(L"waveOutWrite 用のバッファの確保に失敗しました\n");
    for (int i = 0; i < 2; i++) {
        memset(&o->Headers[i], 0, sizeof(WAVEHDR));
        o->Headers[i].dwBufferLength = (DWORD)headerBytes;
        o->Headers[i].dwLoops = 1;
        o->Headers[i].lpData = (LPSTR)(o->Block + headerBytes * i);
    }
    for (int i = 0; i < 2; i++) {
        if (WinAPITable.waveOutPrepareHeader(win.WaveOutDevice, &o->Headers[i], sizeof(WAVEHDR)) != MMSYSERR_NOERROR)
            return SoundWin_WaveOut_Fail(L"waveOutPrepareHeader が失敗しました\n");
    }
    for (int i = 0; i < 2; i++) {
        SoundWin_WaveOut_FillHeader(o, i);
        if (WinAPITable.waveOutWrite(win.WaveOutDevice, &o->Headers[i], sizeof(WAVEHDR)) != MMSYSERR_NOERROR)
            return SoundWin_WaveOut_Fail(L"waveOutWrite が失敗しました\n");
    }
    Log_Indent_Decrease();
    Log_AddTextUTF16(L"MME waveOut の初期化は正常に終了しました\n");
    win.OutputDevice = 1;
    return 0;
}

// Choice loop ------------------------------------------------------------------------------------

int SoundWin_InitializeOutput()
{
    WinAPI_EnsureLoaded();
    SoundWinStateRecord& win = SoundWinState;
    SoundSystemStateRecord& state = SoundSystemState;
    if (win.OutputDevice != 0) return -1;
    if (!win.WasapiClockLockCreated) {
        CriticalSection_Create(&win.WasapiClockLock);
        win.WasapiClockLockCreated = 1;
    }
    win.Deviceless = 0;
    win.WasapiFault = 0;
    win.WasapiFaultReason = nullptr;
    win.DeviceRetryInterval = 0;
    win.WasapiRetryCount = 0;
    for (;;) {
        if (state.MidiMode != 0) {
            if (state.MidiMode < 1 || state.MidiMode > 2) break;
            win.UseXAudio2 = 0;
            const int result = SoundWin_DirectMusic_Open();
            if (result == 0) break;
            if (result == -2) return -1;    // fatal: the performance exists but could not start
            state.MidiMode = 0;
            continue;
        }
        if (win.UseAsio) {
            state.SoftwareMixing = 1;
            if (SoundWin_Asio_Open() == 0) break;
            win.UseAsio = 0;
            state.SoftwareMixing = 0;
            continue;
        }
        if (win.UseWaveOut) {
            state.SoftwareMixing = 1;
            if (SoundWin_WaveOut_Open() == 0) break;
            win.UseWaveOut = 0;
            state.SoftwareMixing = 0;
            continue;
        }
        if (win.UseDirectSoundFamily == 0) {
            const int wasapi = SoundWin_Wasapi_Open();
            if (wasapi == 0) {
                win.OutputDevice = 1;
                break;
            }
            if (wasapi == 1) break;     // the device-less output meanwhile
            if (wasapi == -2) return -1;
            continue;
        }
        if (win.UseXAudio2) {
            if (SoundWin_XAudio2_Open() == 0) break;
            SoundWin_PlatformOutput_Close();
            win.OutputDevice = 0;
            win.UseXAudio2 = 0;
            continue;
        }
        if (SoundWin_DirectSound_Open() != 0) {
            // No device at all: the library runs on with the device-less output, silent, so that
            // sound handles and the mixer keep working for whoever asks.
            Log_AddTextUTF16(L"出力デバイスが無いため、出力デバイスを使わない自前ミキシング出力を開きます\n");
            if (SoundWin_OpenDevicelessOutput(nullptr) != 0) return -1;
        }
        break;
    }
    SoundWin_PlatformOutput_Finish();
    SoundWin_Store3DDefaults();
    return 0;
}

int SoundWin_InitializeOutput_Finish()
{
    WinAPI_EnsureLoaded();
    SoundWinStateRecord& win = SoundWinState;
    const bool platformMixed = !win.UseWaveOut && !win.UseAsio && win.UseDirectSoundFamily && win.OutputDevice > 1;
    // The XAudio2 open left the log indented for this step's closing line.
    if (platformMixed && win.UseXAudio2) Log_Indent_Decrease();
    if (SoundWin_ProcessorCount() > 1 && win.ProcessThread == nullptr) {
        win.ProcessThreadState = 0;
        DWORD id = 0;
        HANDLE thread = WinAPITable.CreateThread(nullptr, 0, SoundWin_ProcessThread_Main, nullptr, CREATE_SUSPENDED, &id);
        if (thread == nullptr) {
            // Without it nothing would refill streams or feed players on this machine (the message
            // processing leaves that to the thread): the start-up fails, and its caller undoes it.
            Log_AddTextUTF16(L"サウンド処理用スレッドの作成に失敗しました\n");
            return -1;
        }
        WinAPITable.SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL);
        win.ProcessThread = thread;
        win.ProcessThreadId = id;
        WinAPITable.ResumeThread(thread);
    }
    // A self-mixed output keeps its mix up with the clock whatever its device does.
    if (SoundSystemState.SoftwareMixing) SoundWin_ClockFeed_Start();
    // WASAPI, and the device-less output that tries it, are opened again on a thread of their own.
    if (win.WasapiAudioClient != nullptr || win.Deviceless) SoundWin_Wasapi_StartDeviceThread();
    if (platformMixed) {
        Log_AddTextUTF16(win.UseXAudio2 ? L"XAudio2 の初期化は正常に終了しました\n" : L"DirectSound の初期化は正常に終了しました\n");
    }
    return 0;
}

int SoundWin_IsOutputReady() { return SoundWinState.OutputDevice != 0 ? 1 : 0; }

int SoundWin_ProcessorCount()
{
    if (Window.LogicalProcessorCount > 0) return Window.LogicalProcessorCount;
    WinAPI_EnsureLoaded();
    SYSTEM_INFO info;
    memset(&info, 0, sizeof(info));
    WinAPITable.GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? (int)info.dwNumberOfProcessors : 1;
}

void SoundWin_EndDeadline_Start()
{
    SoundWinState.EndDeadline = GetTickCount() + (DWORD)SOUND_THREAD_END_WAIT_MS;
    SoundWinState.EndDeadlineSet = 1;
}

void SoundWin_EndDeadline_Clear() { SoundWinState.EndDeadlineSet = 0; }

DWORD SoundWin_ThreadEndWaitMs()
{
    // After the deadline, a thread that was asked to end still gets a short while: one that ends at
    // once (the clock feed, an idle thread) is not left behind because another used the time up.
    constexpr DWORD least = 100;
    // (Also asked by the output's device thread, which may come back after the library's end: the
    // kernel's own tick count.)
    if (!SoundWinState.EndDeadlineSet) return (DWORD)SOUND_THREAD_END_WAIT_MS;
    const LONG left = (LONG)(SoundWinState.EndDeadline - GetTickCount());
    return left > (LONG)least ? (DWORD)left : least;
}

int SoundWin_WaitThreadEnd(HANDLE thread, const wchar_t* name)
{
    if (thread == nullptr) return 0;
    const DWORD wait = SoundWin_ThreadEndWaitMs();
    if (WinAPITable.WaitForSingleObject(thread, wait) == WAIT_OBJECT_0) return 0;
    Log_AddFormatUTF16(L"%s が %d ms 以内に終了しなかったので、待たずに終了処理を続けます", name, (int)wait);
    return -1;
}

namespace {

// The output's threads still running (the count outlives every record: a thread left behind lowers
// it as its last step).
volatile LONG SoundWin_OutputThreadCount = 0;

}  // namespace

HANDLE SoundWin_OutputThread_Start(LPTHREAD_START_ROUTINE entry, void* parameter, DWORD flags)
{
    InterlockedIncrement(&SoundWin_OutputThreadCount);
    HANDLE thread = CreateThread(nullptr, 0, entry, parameter, flags, nullptr);
    if (thread == nullptr) InterlockedDecrement(&SoundWin_OutputThreadCount);
    return thread;
}

DWORD SoundWin_OutputThread_Ends(DWORD result)
{
    InterlockedDecrement(&SoundWin_OutputThreadCount);
    return result;
}

int SoundWin_OutputThreadsRunning() { return (int)InterlockedCompareExchange(&SoundWin_OutputThreadCount, 0, 0); }

// The clock feed ----------------------------------------------------------------------------------

namespace {

// The performance counter in microseconds through the given entries (the tick count where there is none).
uint64_t SoundWin_MicrosecondsThrough(decltype(&::QueryPerformanceFrequency) frequencyOf, decltype(&::QueryPerformanceCounter) counterOf,
                                      decltype(&::GetTickCount) ticks)
{
    LARGE_INTEGER counter, frequency;
    if (!frequencyOf(&frequency) || frequency.QuadPart <= 0) return (uint64_t)ticks() * 1000;
    counterOf(&counter);
    return (uint64_t)((double)counter.QuadPart * 1000000.0 / (double)frequency.QuadPart);
}

}  // namespace

uint64_t SoundWin_NowMicroseconds()
{
    return SoundWin_MicrosecondsThrough(WinAPITable.QueryPerformanceFrequency, WinAPITable.QueryPerformanceCounter, WinAPITable.GetTickCount);
}

uint64_t SoundWin_KernelMicroseconds()
{
    return SoundWin_MicrosecondsThrough(::QueryPerformanceFrequency, ::QueryPerformanceCounter, ::GetTickCount);
}

namespace {

// Whether a device is open to take the mix (the clock feed then only makes up for what it missed).
bool SoundWin_DeviceTakesTheMix()
{
    const SoundWinStateRecord& win = SoundWinState;
    if (win.Deviceless) return false;
    return win.WasapiAudioClient != nullptr || win.WaveOutDevice != nullptr || win.AsioStarted != 0;
}

}  // namespace

// Mixes what a device playing in time would have taken and did not. With no device in place: the
// frames the clock has run since the output opened. With a device open: only once it has taken
// nothing for the margin, the frames the clock has run since it last took any, less the margin. A
// device that goes on taking keeps every frame however late it comes now and then and however its
// clock drifts from the machine's: what it fell behind before its last take is not held against it
// (mixing that in its place would skip what it has still to play). A device that takes the mix
// faster than it plays builds up at most a little credit. What it mixes with no device in place is
// captured; what it mixes in a device's place is not (the device never played it), and the output
// clock counts it as played.
DWORD WINAPI SoundWin_ClockFeedThread_Main(LPVOID parameter)
{
    (void)parameter;
    SoundWinStateRecord& win = SoundWinState;
    uint64_t last = SoundWin_NowMicroseconds();
    uint32_t rate = 0;
    uint64_t expected = 0;
    double fraction = 0;
    uint64_t seen = 0;  // the frames mixed when the last pass ended
    while (InterlockedCompareExchange(&win.ClockFeedStop, 0, 0) == 0) {
        WinAPITable.Sleep(5);
        if (InterlockedCompareExchange(&win.ClockFeedStop, 0, 0) != 0) break;
        SoundWin_Wasapi_CheckFeed();
        Sound_Capture_Flush();
        const uint64_t now = SoundWin_NowMicroseconds();
        const uint64_t total = Sound_Mixer_TotalFrames();
        const int outputRate = SoundSystemState.SoftwareOutputRate;
        if (outputRate <= 0) continue;
        if ((uint32_t)outputRate != rate) {
            // A new output rate: the count starts again from here.
            rate = (uint32_t)outputRate;
            expected = total;
            seen = total;
            fraction = 0;
            last = now;
            continue;
        }
        const double due = (double)(now - last) * rate / 1000000.0 + fraction;
        last = now;
        expected += (uint64_t)due;
        fraction = due - (double)(uint64_t)due;
        const uint64_t credit = (uint64_t)rate * SOUND_CLOCK_FEED_CREDIT_MS / 1000;
        if (total > expected + credit) expected = total - credit;
        const bool device = SoundWin_DeviceTakesTheMix();
        // The device took sound since the last pass: the clock counts from here.
        if (device && total != seen && expected > total) expected = total;
        seen = total;
        const uint64_t margin = device ? (uint64_t)rate * SOUND_CLOCK_FEED_MARGIN_MS / 1000 : 0;
        if (expected <= total + margin) {
            InterlockedExchange(&win.ClockFeedMixing, 0);
            continue;
        }
        InterlockedExchange(&win.ClockFeedMixing, 1);
        const int64_t mixed = Sound_Mixer_CatchUp(expected - margin, device ? 0 : 1);
        if (mixed > 0) {
            seen += (uint64_t)mixed;
            SoundWin_ClockFeed_Count((uint64_t)mixed);
            SoundWin_Wasapi_AdvanceClock((uint64_t)mixed);
        }
    }
    InterlockedExchange(&win.ClockFeedMixing, 0);
    return 0;
}

// The frames the clock feed mixed count up under the mixer lock, and are read under it: a 64-bit
// count is written in two halves on the 32-bit product.
void SoundWin_ClockFeed_Count(uint64_t frames)
{
    SoundSystemStateRecord& state = SoundSystemState;
    if (state.MixerLockCreated) CriticalSection_Enter(&state.SoundMixerListLock, "VtSoundWin", __LINE__);
    SoundWinState.ClockFeedFrames += frames;
    if (state.MixerLockCreated) CriticalSection_Leave(&state.SoundMixerListLock);
}

uint64_t SoundWin_ClockFeedFrames() { return Sound_Mixer_ReadCount(&SoundWinState.ClockFeedFrames); }

int SoundWin_ClockFeed_Start()
{
    SoundWinStateRecord& win = SoundWinState;
    if (win.ClockFeedThread != nullptr) return 0;
    win.ClockFeedStop = 0;
    win.ClockFeedMixing = 0;
    win.ClockFeedFrames = 0;
    DWORD id = 0;
    // Made suspended: it runs once its handle and id are known (its first sleep already finds them).
    win.ClockFeedThread = WinAPITable.CreateThread(nullptr, 0, SoundWin_ClockFeedThread_Main, nullptr, CREATE_SUSPENDED, &id);
    if (win.ClockFeedThread == nullptr) {
        // The output runs on without it: only what its device takes is mixed.
        Log_AddTextUTF16(L"時計でミキシングを進めるスレッドの作成に失敗しました\n");
        return -1;
    }
    win.ClockFeedThreadId = id;
    WinAPITable.SetThreadPriority(win.ClockFeedThread, THREAD_PRIORITY_TIME_CRITICAL);
    WinAPITable.ResumeThread(win.ClockFeedThread);
    return 0;
}

int SoundWin_ClockFeed_Stop()
{
    SoundWinStateRecord& win = SoundWinState;
    if (win.ClockFeedThread == nullptr) return 0;
    InterlockedExchange(&win.ClockFeedStop, 1);
    // Its own code never blocks for long: it ends within its sleep and one mix.
    SoundWin_WaitThreadEnd(win.ClockFeedThread, L"時計でミキシングを進めるスレッド");
    WinAPITable.CloseHandle(win.ClockFeedThread);
    win.ClockFeedThread = nullptr;
    win.ClockFeedThreadId = 0;
    return 0;
}

int SoundWin_Midi_IsPlaying(const void* musicRecord)
{
    const int mode = SoundSystemState.MidiMode;
    if (mode == 0) return SoundMusicState.MciPlaying;
    if (mode == 1 || mode == 2) return musicRecord != nullptr ? ((const MusicRecord*)musicRecord)->Playing : 0;
    return -1;
}

DWORD WINAPI SoundWin_ProcessThread_Main(LPVOID parameter)
{
    WinAPI_EnsureLoaded();
    while (InterlockedCompareExchange(&SoundWinState.ProcessThreadState, 0, 0) != 1 && SoundSystemState.Initialized) {
        WinAPITable.Sleep(10);
        if (InterlockedCompareExchange(&SoundWinState.ProcessThreadState, 0, 0) == 1 || !SoundSystemState.Initialized) break;
        CriticalSection_Enter(&HandleManagerTable[HandleType_Sound].Lock, "VtSoundWin", __LINE__);
        Sound_ProcessStreamsAll();
        Sound_Process3DAll();
        Sound_ProcessPlayingAll();
        CriticalSection_Leave(&HandleManagerTable[HandleType_Sound].Lock);
        CriticalSection_Enter(&HandleManagerTable[HandleType_SoftSound].Lock, "VtSoundWin", __LINE__);
        SoftSound_ProcessPlayersAll();
        CriticalSection_Leave(&HandleManagerTable[HandleType_SoftSound].Lock);
    }
    InterlockedExchange(&SoundWinState.ProcessThreadState, 2);
    return 0;
}

int SoundWin_Terminate_StopThread()
{
    WinAPI_EnsureLoaded();
    HANDLE thread = SoundWinState.ProcessThread;
    if (thread == nullptr) return 0;
    InterlockedExchange(&SoundWinState.ProcessThreadState, 1);
    const DWORD started = WinAPITable.GetTickCount();
    int pump = System_PollMessagesNoLock();
    while (pump == 0 && InterlockedCompareExchange(&SoundWinState.ProcessThreadState, 1, 1) == 1 &&
           WinAPITable.GetTickCount() - started < (DWORD)SOUND_THREAD_END_WAIT_MS) {
        WinAPITable.Sleep(2);
        pump = System_PollMessagesNoLock();
    }
    // Whatever the pump said, the thread still reads the lists, locks and buffers shut-down frees:
    // they go only once it has ended. One stuck past the bound is left with them (the shut-down goes
    // on and leaves them alone) and its handle is kept to see it end. Its stop request stays: once
    // what it is stuck in returns, it finishes that pass and ends, making no other while the outputs
    // go (the next start clears the request).
    if (SoundWin_WaitThreadEnd(thread, L"サウンド処理用スレッド") != 0) {
        SoundWinState.ProcessThreadLeft = thread;
    } else {
        WinAPITable.CloseHandle(thread);
        InterlockedExchange(&SoundWinState.ProcessThreadState, 0);
    }
    SoundWinState.ProcessThread = nullptr;
    SoundWinState.ProcessThreadId = 0;
    return 0;
}

int SoundWin_Terminate_ReleaseOutput()
{
    SoundWinStateRecord& win = SoundWinState;
    WinAPI_EnsureLoaded();
    SoundWin_Music_Terminate();
    SoundSystemState.MciDeviceId = -1;
    SoundWin_ClockFeed_Stop();
    SoundWin_WaveOut_Close();
    SoundWin_Asio_Close();
    SoundWin_Wasapi_Close();
    // A processing thread left running may be inside a call of a voice: the platform-mixed output's
    // objects and modules stay for it (its buffers' voices count as gone from now on), until the
    // next start takes back what the thread was left.
    if (win.ProcessThreadLeft != nullptr) SoundWin_PlatformOutput_Keep();
    else SoundWin_PlatformOutput_Close();
    // The processing thread has ended: nothing reads the clock any more (one left running keeps it).
    if (win.WasapiClockLockCreated && win.ProcessThreadLeft == nullptr) {
        CriticalSection_Delete(&win.WasapiClockLock);
        win.WasapiClockLockCreated = 0;
    }
    win.OutputDevice = 0;
    win.Deviceless = 0;
    win.WasapiFault = 0;
    SoundSystemState.SoftwareMixing = 0;
    return 0;
}

}  // namespace Vantrel
