// Output back-ends: the choice loop and its fall-backs, the waveOut refill off the callback thread and
// a done-callback that comes late, the reverb presets, and (in the device run, where ALSA's default
// device writes a WAVE file) a 1 kHz tone through each back-end measured in that file, and WASAPI
// following a device change or falling back to DirectSound when its opening fails after the start.
#include <gtest/gtest.h>
#include <windows.h>
#include <mmreg.h>
#include <objbase.h>
#include <strmif.h>  // before audioclient.h (FakeWasapi.h)
#include <mmdeviceapi.h>
#include <xaudio2.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "../foundation/HeapStop.h"
#include "../foundation/LogReadBack.h"
#include "FakeDirectMusic.h"
#include "FakeWasapi.h"
#include "FakeWaveOut.h"
#include "SoundHandleTestSupport.h"
#include "foundation/VtWinAPI.h"
#include "sound/VtSound.h"
#include "sound/VtSoundBuffer.h"
#include "sound/VtSoundHandle.h"
#include "sound/VtSoundWin.h"
#include "SoundCaptureSupport.h"

using namespace Vantrel;
using namespace SoundCapture;


// Reverb presets ---------------------------------------------------------------------------------

TEST(SoundReverbTest, PresetConversionFollowsTheI3DL2Rules)
{
    XAudio2ReverbParameters28 native;
    SoundWin_Reverb_I3DL2ToNative28(&SoundWin_ReverbPresetsI3DL2[1], &native);
    EXPECT_FLOAT_EQ(native.RoomFilterMain, -100.0f);
    EXPECT_FLOAT_EQ(native.ReflectionsGain, -100.0f);
    EXPECT_FLOAT_EQ(native.ReverbGain, -100.0f);
    EXPECT_FLOAT_EQ(native.DecayTime, 1.0f);
    EXPECT_EQ(native.LowEQGain, 8);
    EXPECT_EQ(native.HighEQGain, 7);
    EXPECT_EQ(native.ReflectionsDelay, 20u);
    EXPECT_EQ(native.ReverbDelay, 40);
    EXPECT_EQ(native.RearDelay, 5);
    EXPECT_EQ(native.PositionMatrixLeft, 27);
    EXPECT_FLOAT_EQ(native.RoomSize, 100.0f);
    EXPECT_EQ(native.EarlyDiffusion, 15);
    EXPECT_EQ(native.DisableLateField, 0);

    XAudio2ReverbParameters27 cave;
    SoundWin_Reverb_I3DL2ToNative27(&SoundWin_ReverbPresetsI3DL2[10], &cave);
    EXPECT_FLOAT_EQ(cave.DecayTime, 2.91f * 1.30f);
    EXPECT_EQ(cave.LowEQGain, 8);
    EXPECT_EQ(cave.HighEQGain, 8);

    XAudio2ReverbParameters27 mountains;
    SoundWin_Reverb_I3DL2ToNative27(&SoundWin_ReverbPresetsI3DL2[18], &mountains);
    EXPECT_EQ(mountains.ReflectionsDelay, 299u);
    EXPECT_EQ(mountains.ReverbDelay, 84);   // 100 ms is beyond the longest reverb delay
    EXPECT_EQ(mountains.EarlyDiffusion, 4); // 27 % of 15

    XAudio2ReverbParameters27 padded;
    SoundWin_Reverb_I3DL2ToNative27(&SoundWin_ReverbPresetsI3DL2[3], &padded);
    EXPECT_EQ(padded.ReflectionsDelay, 1u);  // 1 ms stays at the shortest delay
    EXPECT_EQ(padded.HighEQGain, 5);         // 0.1 in single precision: 4 x log10 is just above -4
}

TEST(SoundReverbTest, PresetQueryNeedsXAudio2AndDecibels)
{
    XAudio2ReverbParameters27 native;
    SoundWinState.UseXAudio2 = 0;
    EXPECT_EQ(SoundWin_GetReverbPresetParam(&native, 0), -1);
    SoundWinState.UseXAudio2 = 1;
    EXPECT_EQ(SoundWin_GetReverbPresetParam(nullptr, 0), 0);
    SoundWin_Reverb_ConvertPresets(7);
    EXPECT_EQ(SoundWin_GetReverbPresetParam(&native, 2), 0);
    EXPECT_FLOAT_EQ(native.RoomFilterHF, -1.0f);
    SoundWinState.UseXAudio2 = 0;

    EXPECT_FLOAT_EQ(SoundWin_AmplitudeToDecibel(1.0f), 0.0f);
    EXPECT_NEAR(SoundWin_AmplitudeToDecibel(0.5f), -6.0206f, 1e-3);
    EXPECT_EQ(SoundWin_AmplitudeToDecibel(0.0f), -3.4028235e38f);
}

// Without a device -------------------------------------------------------------------------------

class SoundNoDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CapturePath().empty()) GTEST_SKIP() << "the device run has a device";
        ResetSwitches();
    }
    void TearDown() override
    {
        Sound_Terminate();
        ResetSwitches();
    }
    ComScope Com;
};

// WASAPI, then DirectSound fail; the library runs on with the device-less output, and 3D defaults
// are stored on that road too. waveOut or DirectSound forced first fall through the same way, and
// buffers, 3D ones too, play on silently. (XAudio2 is never forced here: inside Wine it crashes
// without a device.)
TEST_F(SoundNoDeviceTest, StartFallsBackAndRunsOnSilent)
{
    for (int road = 0; road < 3; road++) {
        SCOPED_TRACE(road);
        ResetSwitches();
        SoundWinState.UseWaveOut = road == 1;
        SoundWinState.UseDirectSoundFamily = road == 2;
        ASSERT_EQ(Sound_Initialize(), 0);
        EXPECT_EQ(SoundWin_IsOutputReady(), 1);
        EXPECT_EQ(SoundWinState.OutputDevice, 1u);
        EXPECT_EQ(SoundWinState.UseWaveOut, 0);
        EXPECT_EQ(SoundWinState.UseDirectSoundFamily, 1);
        EXPECT_EQ(SoundSystemState.SoftwareMixing, 1);
        EXPECT_EQ(SoundWinState.WasapiAudioClient, nullptr);
        EXPECT_EQ(SoundWinState.PrimaryBuffer, nullptr);
        EXPECT_FLOAT_EQ(SoundWinState.DefaultCone.OuterVolume, 0.75f);
        EXPECT_EQ(SoundWinState.DefaultListener.pCone, &SoundWinState.DefaultCone);
        EXPECT_FLOAT_EQ(SoundWinState.DefaultListener.OrientFront.z, 1.0f);

        SoundBuffer tone;
        MakeTone(&tone, 44100, 1000.0, 0.1, 8000);
        EXPECT_EQ(SoundBuffer_Start(&tone, 1), 0);
        EXPECT_EQ(Sound_ProcessDeviceChange(), 0);
        SoundBuffer_Halt(&tone, 1);
        SoundBuffer_Release(&tone);
        MakeTone(&tone, 44100, 1000.0, 0.1, 8000, 1);
        const float position[3] = {1.0f, 0.0f, 1.0f};
        EXPECT_EQ(SoundBuffer_SetReach3D(&tone, 14.0f), 0);
        EXPECT_EQ(SoundBuffer_Start(&tone, 1), 0);
        EXPECT_EQ(SoundBuffer_Move3D(&tone, position), 0);
        EXPECT_EQ(tone.Refresh3DPending, 0);
        EXPECT_EQ(Sound_Process3DAll(), 0);
        SoundBuffer_Release(&tone);
        Sound_Terminate();
        EXPECT_EQ(SoundWin_IsOutputReady(), 0);
    }
}

// waveOut through fakes: the done-callback only hands the header over; the refill and the next
// waveOutWrite happen on another thread.
namespace {
DWORD FakeWriteThreads[64];
volatile LONG FakeWriteCount;

MMRESULT WINAPI FakeWaveOutWrite(HWAVEOUT, LPWAVEHDR, UINT)
{
    const LONG n = InterlockedIncrement(&FakeWriteCount);
    if (n <= 64) FakeWriteThreads[n - 1] = GetCurrentThreadId();
    return MMSYSERR_NOERROR;
}
}  // namespace

TEST_F(SoundNoDeviceTest, WaveOutRefillsOffTheCallbackThread)
{
    FakeWaveOut::Install(FakeWaveOutWrite);
    FakeWriteCount = 0;
    SoundWinState.UseWaveOut = 1;
    const int started = Sound_Initialize();
    if (started == 0) {
        EXPECT_EQ(SoundWinState.UseWaveOut, 1);
        EXPECT_EQ(SoundWinState.WaveOutFrames, 1470);
        SoundWaveOutOpening* opening = SoundWinState.WaveOutOpening;
        EXPECT_EQ(opening->Headers[0].dwBufferLength, 1470u * 4);
        EXPECT_EQ(opening->Headers[1].lpData, opening->Headers[0].lpData + 1470 * 4);
        EXPECT_EQ(FakeWriteCount, 2);
        const DWORD callbackThread = GetCurrentThreadId();
        FakeWaveOut::CallBack(WOM_DONE, &opening->Headers[1]);
        FakeWaveOut::CallBack(WOM_OPEN, nullptr);
        for (int i = 0; i < 200 && FakeWriteCount < 3; i++) Sleep(5);
        EXPECT_EQ(FakeWriteCount, 3);
        EXPECT_NE(FakeWriteThreads[2], callbackThread);
        // Once stopping, a finished header is not queued again.
        SoundWinState.WaveOutStopping = 1;
        FakeWaveOut::CallBack(WOM_DONE, &opening->Headers[0]);
        Sleep(50);
        EXPECT_EQ(FakeWriteCount, 3);
    }
    Sound_Terminate();
    FakeWaveOut::Uninstall();
    ASSERT_EQ(started, 0);
    EXPECT_EQ(SoundWinState.WaveOutDevice, nullptr);
    EXPECT_EQ(SoundWinState.WaveOutOpening, nullptr);
}

// A done-callback the system made for an opening, delivered late from its thread after that opening has
// been closed and the next one plays: it hands none of the next opening's headers over for refilling
// (the header it names is the closed opening's), so no header the device still holds is mixed into and
// written again. The next opening's refill thread is held inside a write meanwhile, so whatever the
// callback handed over stays to be seen.
TEST_F(SoundNoDeviceTest, ALateDoneCallbackOfAClosedOpeningHandsTheNextOneNothing)
{
    struct Device {
        Device() { FakeWaveOut::Install(); }
        ~Device()
        {
            FakeWaveOut::ReleaseWrites();
            Sound_Terminate();
            FakeWaveOut::Uninstall();
        }
    } device;
    SoundWinState.UseWaveOut = 1;
    ASSERT_EQ(Sound_Initialize(), 0);
    ASSERT_EQ(SoundWinState.WaveOutDevice, FakeWaveOut::Device);
    FakeWaveOut::HoldCallbacks();
    ASSERT_GE(WaitFor(Scaled(2000), [] { return FakeWaveOut::CallbackHeld(); }), 0) << "a header played, its callback on its way";
    Sound_Terminate();

    FakeWaveOut::HoldPlay();
    SoundWinState.UseWaveOut = 1;
    ASSERT_EQ(Sound_Initialize(), 0);
    SoundWaveOutOpening* next = SoundWinState.WaveOutOpening;
    ASSERT_NE(next, nullptr);
    FakeWaveOut::HoldWrites();
    FakeWaveOut::HandBackNext();
    ASSERT_GE(WaitFor(Scaled(2000), [] { return FakeWaveOut::WritesInside() == 1; }), 0) << "the refill thread writes the first header";
    FakeWaveOut::DeliverHeldCallback();
    EXPECT_EQ(InterlockedCompareExchange(&next->DoneMask, 0, 0), 0) << "the late callback handed a header of the next opening over";

    // The next opening plays on.
    FakeWaveOut::ReleaseWrites();
    FakeWaveOut::ResumePlay();
    const LONG writes = FakeWaveOut::Writes();
    EXPECT_GE(WaitFor(Scaled(2000), [&] { return FakeWaveOut::Writes() > writes + 4; }), 0) << "the device is fed";
}

// waveOut against a device that plays in time: the fake's clock is moved on by the test, a header
// that has played is handed back through the done-callback, and the refill thread's waveOutWrite of
// every seventh refill arrives late (the thread waited behind the rest of a busy machine). Whatever
// the device finds nothing queued for it plays as silence.
namespace {
struct PacedWaveOutDevice {
    CRITICAL_SECTION Lock;
    std::vector<std::pair<LPWAVEHDR, uint64_t>> Queue;  // header, clock frame it arrives at
    uint64_t Clock = 0;
    uint64_t LateFrames = 0;
    volatile LONG Writes = 0;
};
PacedWaveOutDevice* PacedWaveOut = nullptr;

MMRESULT WINAPI PacedWaveOutWrite(HWAVEOUT, LPWAVEHDR header, UINT)
{
    EnterCriticalSection(&PacedWaveOut->Lock);
    const LONG n = PacedWaveOut->Writes + 1;
    // The two writes of the opening are not refills.
    const uint64_t late = n > 2 && (n - 2) % 7 == 0 ? PacedWaveOut->LateFrames : 0;
    PacedWaveOut->Queue.push_back({header, PacedWaveOut->Clock + late});
    LeaveCriticalSection(&PacedWaveOut->Lock);
    InterlockedIncrement(&PacedWaveOut->Writes);
    return MMSYSERR_NOERROR;
}
}  // namespace

TEST_F(SoundNoDeviceTest, WaveOutRidesOutALateRefill)
{
    const struct {
        int LateMs;
        bool Gap;
    } cases[] = {{20, false}, {40, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.LateMs);
        PacedWaveOutDevice device;
        InitializeCriticalSection(&device.Lock);
        device.LateFrames = (uint64_t)c.LateMs * 44100 / 1000;
        PacedWaveOut = &device;
        FakeWaveOut::Install(PacedWaveOutWrite);
        SoundWinState.UseWaveOut = 1;
        const int started = Sound_Initialize();
        EXPECT_EQ(started, 0);
        EXPECT_EQ(SoundWinState.UseWaveOut, 1);
        SoundBuffer tone;
        MakeTone(&tone, 44100, 1000.0, 0.05, 16384);
        EXPECT_EQ(SoundBuffer_Start(&tone, 1), 0);

        // Three seconds of device time, 1 ms at a time.
        uint64_t silent = 0, played = 0, headerFrames = 0;
        LPWAVEHDR current = nullptr;
        for (int step = started == 0 && SoundWinState.UseWaveOut ? 0 : 3000; step < 3000; step++) {
            uint64_t frames = 44;
            while (frames > 0) {
                EnterCriticalSection(&device.Lock);
                if (current == nullptr && !device.Queue.empty() && device.Queue.front().second <= device.Clock) {
                    current = device.Queue.front().first;
                    device.Queue.erase(device.Queue.begin());
                    headerFrames = 0;
                }
                LeaveCriticalSection(&device.Lock);
                const uint64_t length = current != nullptr ? current->dwBufferLength / 4 : 0;
                const uint64_t take = current != nullptr ? std::min(frames, length - headerFrames) : 1;
                if (current == nullptr) silent += take;
                else played += take, headerFrames += take;
                EnterCriticalSection(&device.Lock);
                device.Clock += take;
                LeaveCriticalSection(&device.Lock);
                frames -= take;
                if (current != nullptr && headerFrames == length) {
                    // Played out: handed back, and the device waits until the refill has been written.
                    const LONG writes = device.Writes;
                    LPWAVEHDR done = current;
                    current = nullptr;
                    FakeWaveOut::CallBack(WOM_DONE, done);
                    for (int waited = 0; waited < 2000 && device.Writes == writes; waited++) Sleep(1);
                    if (device.Writes == writes) {
                        ADD_FAILURE() << "the refill thread did not queue the header again";
                        step = 3000;
                        break;
                    }
                }
            }
        }
        printf("waveOut, refill %d ms late: %llu frames played, %llu frames of silence, %ld writes\n", c.LateMs,
               (unsigned long long)played, (unsigned long long)silent, (long)device.Writes);
        if (c.Gap) {
            EXPECT_GT(silent, 0u) << "a refill later than a header's time leaves the device without sound";
        } else {
            EXPECT_EQ(silent, 0u) << "one header of 33 ms stays queued while the other is refilled";
        }
        EXPECT_GT(device.Writes, 80);
        SoundBuffer_Release(&tone);
        Sound_Terminate();
        FakeWaveOut::Uninstall();
        PacedWaveOut = nullptr;
        DeleteCriticalSection(&device.Lock);
    }
}

// XAudio2 2.7 through COM where only the debug class can be made: the success line names version
// 2.6 and continues the line of the search, which it ends with its own line end; the engine then
// refuses to start and DirectSound is tried. No entry of the start leaves an empty line.
namespace {
const CLSID ReleaseXAudio27 = {0x5a508685, 0xa254, 0x4fba, {0x9b, 0x82, 0x9a, 0x24, 0xb0, 0x03, 0x06, 0xaf}};
const CLSID DebugXAudio27 = {0xdb05ea35, 0x0329, 0x4d4b, {0xa5, 0x3a, 0x6d, 0xea, 0xd0, 0x3d, 0x38, 0x52}};

// An XAudio2 2.7 engine that refuses to initialise.
struct RefusingXAudio27 final : IXAudio27 {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** result) override
    {
        *result = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetDeviceCount(UINT32* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceDetails(UINT32, XAUDIO2_DEVICE_DETAILS*) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE Initialize(UINT32, XAUDIO2_PROCESSOR) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE RegisterForCallbacks(IXAudio2EngineCallback*) override { return E_FAIL; }
    void STDMETHODCALLTYPE UnregisterForCallbacks(IXAudio2EngineCallback*) override {}
    HRESULT STDMETHODCALLTYPE CreateSourceVoice(IXAudio2SourceVoice**, const WAVEFORMATEX*, UINT32, float, IXAudio2VoiceCallback*,
                                                const XAUDIO2_VOICE_SENDS*, const XAUDIO2_EFFECT_CHAIN*) override
    {
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE CreateSubmixVoice(IXAudio2SubmixVoice**, UINT32, UINT32, UINT32, UINT32, const XAUDIO2_VOICE_SENDS*,
                                                const XAUDIO2_EFFECT_CHAIN*) override
    {
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE CreateMasteringVoice(IXAudio2MasteringVoice**, UINT32, UINT32, UINT32, UINT32,
                                                   const XAUDIO2_EFFECT_CHAIN*) override
    {
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE StartEngine() override { return E_FAIL; }
    void STDMETHODCALLTYPE StopEngine() override {}
    HRESULT STDMETHODCALLTYPE CommitChanges(UINT32) override { return S_OK; }
    void STDMETHODCALLTYPE GetPerformanceData(XAUDIO2_PERFORMANCE_DATA*) override {}
    void STDMETHODCALLTYPE SetDebugConfiguration(const XAUDIO2_DEBUG_CONFIGURATION*, void*) override {}
};
RefusingXAudio27 DebugEngine;
decltype(WinAPITable.CoCreateInstance) SystemCreateInstance = nullptr;
decltype(WinAPITable.LoadLibraryW) SystemLoadLibrary = nullptr;

HRESULT WINAPI DebugOnlyXAudio27(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* result)
{
    if (IsEqualCLSID(clsid, ReleaseXAudio27)) {
        *result = nullptr;
        return REGDB_E_CLASSNOTREG;
    }
    if (IsEqualCLSID(clsid, DebugXAudio27)) {
        *result = static_cast<IXAudio27*>(&DebugEngine);
        return S_OK;
    }
    return SystemCreateInstance(clsid, outer, context, iid, result);
}
HMODULE WINAPI NoXAudio28(LPCWSTR name)
{
    if (name != nullptr && _wcsicmp(name, L"XAudio2_8.dll") == 0) return nullptr;
    return SystemLoadLibrary(name);
}
}  // namespace

TEST_F(SoundNoDeviceTest, XAudio27DebugClassLogsVersionSixOnItsLine)
{
    WinAPI_EnsureLoaded();
    const auto saved = WinAPITable;
    SystemCreateInstance = WinAPITable.CoCreateInstance;
    SystemLoadLibrary = WinAPITable.LoadLibraryW;
    WinAPITable.CoCreateInstance = DebugOnlyXAudio27;
    WinAPITable.LoadLibraryW = NoXAudio28;
    FoundationTest::StartFreshLog(L"SoundOutputXAudio27.txt");
    SoundWinState.UseDirectSoundFamily = 1;
    SoundWinState.UseXAudio2 = 1;
    const int started = Sound_Initialize();
    WinAPITable = saved;
    EXPECT_EQ(started, 0) << "DirectSound, or the device-less output, after XAudio2";
    EXPECT_EQ(SoundWinState.UseXAudio2, 0);
    const std::wstring log = FoundationTest::ReadLog();
    EXPECT_NE(log.find(L"XAudio2 インターフェースの取得を行います....  成功 Ver2.6\r\n"), std::wstring::npos) << "the line of the search";
    EXPECT_NE(log.find(L"引き続きインターフェースの初期化処理...  初期化に失敗しました\r\n"), std::wstring::npos);
    EXPECT_EQ(log.find(L"\n\r\n"), std::wstring::npos) << "an empty line in the log";
}

// With a device ----------------------------------------------------------------------------------

struct BackEndCase {
    const char* Name;
    int WaveOut;
    int DirectSoundFamily;
    int XAudio2;
    bool SelfMixed;
    int MidiMode = 0;   // 1: DirectMusic's DirectSound 8 object plays the buffers
};

class SoundDeviceTest : public SoundDeviceFixture, public ::testing::WithParamInterface<BackEndCase> {};
class SoundDeviceChangeTest : public SoundDeviceFixture {};

// Wine's DirectMusic performance never releases the synthesizer port it made for its default audio
// path (its CloseDown leaves it), and that port keeps two references on the performance's
// DirectSound object. Wine has one DirectSound device a process, which would then stay open on this
// case's capture file: every later case through DirectSound in the process would play into that
// deleted file and find no capture. The guard holds a reference to the output's DirectSound object
// from the start on; at its end it ends the sound system and gives back its own reference and
// whatever the platform still holds after the shut-down, so that the device closes as it does where
// the performance lets go of its port. A platform that does leaves it nothing to give back.
class DirectMusicDeviceGuard {
public:
    DirectMusicDeviceGuard() = default;
    DirectMusicDeviceGuard(const DirectMusicDeviceGuard&) = delete;
    DirectMusicDeviceGuard& operator=(const DirectMusicDeviceGuard&) = delete;
    void Hold()
    {
        if (Object != nullptr || SoundWinState.MusicPerformance == nullptr || SoundWinState.OutputDevice <= 1) return;
        Object = (IUnknown*)SoundWinState.OutputDevice;
        Object->AddRef();
    }
    ~DirectMusicDeviceGuard()
    {
        if (Object == nullptr) return;
        Sound_Terminate();
        ULONG left = Object->Release();
        if (left > 0) printf("DirectMusic left %lu references on its DirectSound object after the shut-down\n", (unsigned long)left);
        for (int i = 0; i < 16 && left > 0; i++) left = Object->Release();
    }

private:
    IUnknown* Object = nullptr;
};

TEST_P(SoundDeviceTest, OneSecondToneLandsInTheCapture)
{
    const BackEndCase& c = GetParam();
    SoundWinState.UseWaveOut = c.WaveOut;
    SoundWinState.UseDirectSoundFamily = c.DirectSoundFamily;
    SoundWinState.UseXAudio2 = c.XAudio2;
    SoundSystemState.MidiMode = c.MidiMode;
    FoundationTest::StartFreshLog(L"SoundOutputDevice.txt");
    DirectMusicDeviceGuard music;
    ASSERT_EQ(Sound_Initialize(), 0);
    music.Hold();
    // Each entry of the start ends its line once: the device description's pairs share a line.
    const std::wstring log = FoundationTest::ReadLog();
    EXPECT_EQ(log.find(L"\n\r\n"), std::wstring::npos) << "an empty line in the log";
    if (!c.SelfMixed && !c.XAudio2) {
        auto sameLine = [&](const wchar_t* first, const wchar_t* second) {
            const size_t at = log.find(second);
            if (at == std::wstring::npos) return false;
            const size_t lineStart = log.rfind(L'\n', at);
            return log.substr(lineStart == std::wstring::npos ? 0 : lineStart, at - lineStart).find(first) != std::wstring::npos;
        };
        EXPECT_TRUE(sameLine(L"最大サンプリングレート:", L"総サウンドメモリ領域:"));
        EXPECT_TRUE(sameLine(L"  Primary    16bit = ", L"  Secondary  16bit = "));
        EXPECT_TRUE(sameLine(L"  Primary    MONO = ", L"  Secondary  MONO = "));
    }
    EXPECT_EQ(SoundSystemState.MidiMode, c.MidiMode);
    EXPECT_EQ(SoundWinState.UseWaveOut, c.WaveOut);
    EXPECT_EQ(SoundWinState.UseDirectSoundFamily, c.DirectSoundFamily || c.MidiMode);
    EXPECT_EQ(SoundWinState.UseXAudio2, c.XAudio2);
    EXPECT_EQ(SoundSystemState.SoftwareMixing, c.SelfMixed ? 1 : 0);
    if (c.SelfMixed) {
        EXPECT_EQ(SoundWinState.OutputDevice, 1u);
    } else {
        EXPECT_GT(SoundWinState.OutputDevice, 1u);
        if (c.XAudio2) {
            EXPECT_EQ(SoundWinState.XAudio2Ready, 1);
            EXPECT_NE(SoundWinState.MasteringVoice28, nullptr);
            EXPECT_EQ(SoundSystemState.OutputChannels, 2);
            XAudio2ReverbParameters27 reverb;
            EXPECT_EQ(SoundWin_GetReverbPresetParam(&reverb, 1), 0);
            EXPECT_EQ(reverb.HighEQGain, 7);
        } else if (c.MidiMode) {
            EXPECT_NE(SoundWinState.MusicPerformance, nullptr);
        } else {
            EXPECT_NE(SoundWinState.PrimaryBuffer, nullptr);
            EXPECT_NE(SoundWinState.SilentBuffer, nullptr);
        }
        EXPECT_FLOAT_EQ(SoundWinState.DefaultCone.InnerReverb, 0.708f);
    }
    SoundBuffer tone;
    MakeTone(&tone, 44100, 1000.0, 1.0, 16384);
    if (HasFatalFailure()) return;
    ASSERT_EQ(SoundBuffer_Start(&tone, 0), 0);
    Capture capture;
    PlayOutAndCapture(&tone, &capture);
    if (HasFatalFailure()) return;
    if (!c.SelfMixed) {
        // Shut-down released every platform object, once.
        EXPECT_EQ(SoundWinState.OutputDevice, 0u);
        EXPECT_EQ(SoundWinState.SilentBuffer, nullptr);
        EXPECT_EQ(SoundWinState.MasteringVoice28, nullptr);
        EXPECT_EQ(SoundWinState.XAudio2Module, nullptr);
        SoundWin_Terminate_ReleaseOutput();
    }
    const ToneFigures figures = MeasureTone(capture);
    // One buffer: the device block of the self-mixed outputs, a 60th of a second (the XAudio2
    // submission slice) for the platform-mixed ones.
    const int bufferFrames = c.WaveOut ? 1470 : c.SelfMixed ? (int)SoundWinState.WasapiBufferFrames : capture.Rate / 60;
    printf("%s: %d Hz capture, tone %.3f s at %.1f Hz, RMS %.4f, longest gap %d frames, %d frames of gaps (one buffer: %d frames)\n",
           c.Name, capture.Rate, figures.Seconds, figures.Frequency, figures.Rms, figures.LongestGap, figures.GapFrames,
           bufferFrames);
    EXPECT_NEAR(figures.Frequency, 1000.0, 2.0);
    // The self-mixed outputs resample in the library's mixer (WASAPI from 44.1 to 48 kHz here): the
    // pitch is exact.
    const double fitted = FittedFrequency(capture.Left, capture.Rate);
    printf("%s: tone fitted at %.4f Hz\n", c.Name, fitted);
    if (c.SelfMixed) {
        EXPECT_NEAR(fitted, 1000.0, 0.01);
    }
    // The whole second sounds: nothing lost, nothing repeated. A self-mixed output whose render thread
    // comes late (the capture device does not pace playback, and the machine may be busy) gets a
    // period of silence from the platform in between; such a gap only delays the rest.
    EXPECT_NEAR(figures.Seconds - (double)figures.GapFrames / capture.Rate, 1.0, 0.01);
    EXPECT_NEAR(figures.Rms, 0.5 / sqrt(2.0), 0.02);
    EXPECT_LT(figures.LongestGap, bufferFrames > 0 ? bufferFrames : 1);
}

// A sound at a rate no output runs at (55,125 Hz, 0.8 s), played through each output: it lasts as
// long as its frames at its own rate, gaps the platform added left out.
TEST_P(SoundDeviceTest, ToneAtItsOwnRateKeepsItsLength)
{
    const BackEndCase& c = GetParam();
    SoundWinState.UseWaveOut = c.WaveOut;
    SoundWinState.UseDirectSoundFamily = c.DirectSoundFamily;
    SoundWinState.UseXAudio2 = c.XAudio2;
    SoundSystemState.MidiMode = c.MidiMode;
    DirectMusicDeviceGuard music;
    ASSERT_EQ(Sound_Initialize(), 0);
    music.Hold();
    SoundBuffer tone;
    MakeTone(&tone, 55125, 1000.0, 0.8, 16384);
    if (HasFatalFailure()) return;
    ASSERT_EQ(SoundBuffer_Start(&tone, 0), 0);
    Capture capture;
    PlayOutAndCapture(&tone, &capture);
    if (HasFatalFailure()) return;
    if (!c.SelfMixed) SoundWin_Terminate_ReleaseOutput();
    const ToneFigures figures = MeasureTone(capture);
    const double sounding = figures.Seconds - (double)figures.GapFrames / capture.Rate;
    printf("%s at 55125 Hz: tone %.4f s (%.4f s with gaps), %.2f Hz\n", c.Name, sounding, figures.Seconds, figures.Frequency);
    EXPECT_NEAR(sounding, 0.8, 0.004);
    EXPECT_NEAR(figures.Frequency, 1000.0, 2.0);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, SoundDeviceTest,
                         ::testing::Values(BackEndCase{"WASAPI", 0, 0, 0, true}, BackEndCase{"waveOut", 1, 0, 0, true},
                                           BackEndCase{"DirectSound", 0, 1, 0, false},
                                           BackEndCase{"XAudio2", 0, 1, 1, false},
                                           BackEndCase{"DirectMusic", 0, 0, 0, false, 1}),
                         [](const ::testing::TestParamInfo<BackEndCase>& info) { return std::string(info.param.Name); });

namespace {
HRESULT WINAPI FailingCoCreateInstance(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID* result)
{
    *result = nullptr;
    return E_FAIL;
}

void SignalDefaultDeviceChange(EDataFlow flow, ERole role)
{
    ASSERT_NE(SoundWinState.WasapiNotifyClient, nullptr);
    reinterpret_cast<IMMNotificationClient*>(SoundWinState.WasapiNotifyClient)->OnDefaultDeviceChanged(flow, role, L"{0}");
}
}  // namespace

// The notification only raises the flag; the per-frame check closes and opens WASAPI again, and the
// sound that was playing plays on to its end through the new output.
TEST_F(SoundDeviceChangeTest, WasapiFollowsADefaultDeviceChange)
{
    ASSERT_EQ(Sound_Initialize(), 0);
    ASSERT_NE(SoundWinState.WasapiAudioClient, nullptr);
    SoundBuffer tone;
    MakeTone(&tone, 44100, 1000.0, 1.0, 16384);
    ASSERT_EQ(SoundBuffer_Start(&tone, 0), 0);
    for (int i = 0; i < 500 && tone.PlayPosition < 4410; i++) Sleep(2);

    SignalDefaultDeviceChange(eCapture, eConsole);
    SignalDefaultDeviceChange(eRender, eMultimedia);
    EXPECT_EQ(SoundWinState.DefaultDeviceChanged, 0);
    SignalDefaultDeviceChange(eRender, eConsole);
    EXPECT_EQ(SoundWinState.DefaultDeviceChanged, 1);
    DeleteFileA(CapturePathWindows().c_str());
    EXPECT_TRUE(SettleDeviceChange());
    EXPECT_EQ(SoundWinState.DefaultDeviceChanged, 0);
    EXPECT_NE(SoundWinState.WasapiAudioClient, nullptr);
    EXPECT_EQ(SoundWinState.OutputDevice, 1u);

    Capture capture;
    PlayOutAndCapture(&tone, &capture);
    if (HasFatalFailure()) return;
    const ToneFigures figures = MeasureTone(capture);
    // The opening again may leave a short silence where the old stream ended: the tone's pitch is
    // measured on its last quarter second, after any such gap.
    Capture tail = capture;
    size_t last = tail.Left.size();
    while (last > 0 && fabs(tail.Left[last - 1]) <= 0.01) last--;
    const size_t quarter = (size_t)tail.Rate / 4;
    ASSERT_GT(last, quarter);
    tail.Left.assign(capture.Left.begin() + (last - quarter), capture.Left.begin() + last);
    const ToneFigures end = MeasureTone(tail);
    printf("after the change: tone %.3f s, longest gap %d frames, last quarter second at %.1f Hz, RMS %.4f\n",
           figures.Seconds, figures.LongestGap, end.Frequency, end.Rms);
    EXPECT_NEAR(end.Frequency, 1000.0, 2.0);
    EXPECT_NEAR(end.Rms, 0.5 / sqrt(2.0), 0.02);
    EXPECT_GT(figures.Seconds, 0.25);
}

// A re-opening that fails keeps the output a self-mixed one waiting for an endpoint, tries again a
// second later and plays once the endpoint is back.
TEST_F(SoundDeviceChangeTest, FailedReopenIsTriedAgain)
{
    ASSERT_EQ(Sound_Initialize(), 0);
    ASSERT_NE(SoundWinState.WasapiAudioClient, nullptr);
    const auto saved = WinAPITable.CoCreateInstance;
    WinAPITable.CoCreateInstance = FailingCoCreateInstance;
    SignalDefaultDeviceChange(eRender, eConsole);
    EXPECT_TRUE(SettleDeviceChange());
    WinAPITable.CoCreateInstance = saved;
    EXPECT_EQ(SoundWinState.WasapiAudioClient, nullptr);
    EXPECT_EQ(SoundWinState.WasapiReopenPending, 1);
    EXPECT_EQ(SoundWinState.OutputDevice, 1u);
    EXPECT_EQ(SoundWinState.UseDirectSoundFamily, 0);
    EXPECT_EQ(SoundSystemState.SoftwareMixing, 1);

    EXPECT_TRUE(SettleDeviceChange());   // within the second: no new attempt
    EXPECT_EQ(SoundWinState.WasapiAudioClient, nullptr);
    SoundWinState.DeviceRetryStamp -= 2000;
    EXPECT_TRUE(SettleDeviceChange());
    EXPECT_NE(SoundWinState.WasapiAudioClient, nullptr);
    EXPECT_EQ(SoundWinState.WasapiReopenPending, 0);

    SoundBuffer tone;
    MakeTone(&tone, 44100, 1000.0, 0.2, 16384);
    ASSERT_EQ(SoundBuffer_Start(&tone, 0), 0);
    EXPECT_TRUE(WaitUntilEnded(&tone, 5000));
    SoundBuffer_Release(&tone);
}

// The device's opening that the start went on without (the device-less output meanwhile) fails after the
// start's bound: the output falls back to DirectSound as after a failure within the start, and a sound
// the device-less output was playing, a whole one or a stream, plays on through DirectSound from where
// it was to its end (what the capture holds is the rest of it).
namespace {
struct LateFailureCase {
    const char* Name;
    int DataType;   // 0 whole in memory, 2 a stream
};
class SoundDeviceLateFailureTest : public SoundDeviceFixture, public ::testing::WithParamInterface<LateFailureCase> {
protected:
    void TearDown() override
    {
        SoundDeviceFixture::TearDown();
        FakeWasapi::Uninstall();
    }
};
}  // namespace

TEST_P(SoundDeviceLateFailureTest, TheOutputFallsBackToDirectSoundAndTheSoundPlaysOn)
{
    const LateFailureCase& c = GetParam();
    FakeWasapi::Settings settings;
    settings.FailEnumerator = true;
    FakeWasapi::Install(settings);
    FakeWasapi::SetBehaviour(FakeWasapi::Behaviour::StallsEverything);
    ASSERT_EQ(Sound_Initialize(), 0);
    ASSERT_EQ(SoundWinState.Deviceless, 1) << "the start went on without the device";

    constexpr int rate = 44100;
    constexpr double seconds = 2.0;
    std::vector<int16_t> samples((size_t)(rate * seconds));
    for (size_t i = 0; i < samples.size(); i++) samples[i] = (int16_t)lrint(16384 * sin(2.0 * 3.14159265358979323846 * 1000.0 * (double)i / rate));
    const std::vector<uint8_t> image = SoundHandleTestSupport::WaveImage(SoundMixTest::Pcm16(samples), SoundMixTest::PcmFormat(1, 16, rate));
    SoundLoadParam param;
    Sound_LoadParam_Init(&param);
    param.DataType = c.DataType;
    const HandleValue sound = LoadSoundFromMemImageWithParam(&param, 1, -1, image.data(), (int64_t)image.size(), 1, -1, 0, 0);
    ASSERT_GE(sound, 0);
    ASSERT_EQ(StartSoundPlayback(sound, SoundPlayType_Back, 1), 0);
    ASSERT_GE(WaitFor(2000, [&] { return GetSoundPosition(sound) >= rate * 2 / 4; }), 0) << "the clock plays the sound";
    const int64_t before = GetSoundPosition(sound);

    FakeWasapi::SetBehaviour(FakeWasapi::Behaviour::Plays);  // the device answers: its enumerator cannot be made
    ASSERT_GE(WaitFor(10000,
                      [] {
                          Sound_ProcessDeviceChange();
                          return SoundWinState.OutputDevice > 1;
                      }),
              0)
        << "the output fell back to DirectSound";
    const int64_t moved = GetSoundPosition(sound);
    EXPECT_EQ(SoundWinState.UseDirectSoundFamily, 1);
    EXPECT_EQ(SoundWinState.Deviceless, 0);
    EXPECT_EQ(SoundSystemState.SoftwareMixing, 0);
    EXPECT_NE(SoundHandleTestSupport::Record(sound)->Buffers[0].PlatformVoice, nullptr) << "the sound's buffer has a DirectSound buffer";
    EXPECT_EQ(IsSoundPlaying(sound), 1);
    EXPECT_GE(moved, before) << "the sound plays on from where it was";

    EXPECT_GE(WaitFor(5000, [&] { return IsSoundPlaying(sound) == 0; }), 0) << "the sound ends";
    Sleep(200);
    Sound_Terminate();
    Capture capture;
    ASSERT_TRUE(ReadCapture(CapturePath(), &capture));
    const ToneFigures figures = MeasureTone(capture);
    const double rest = seconds - (double)moved / (rate * 2);
    printf("%s: %.3f s played without a device, %.3f s through DirectSound (%.1f Hz)\n", c.Name, (double)moved / (rate * 2), figures.Seconds,
           figures.Frequency);
    EXPECT_NEAR(figures.Seconds, rest, 0.1) << "the rest of the sound, from where it was";
    EXPECT_NEAR(figures.Frequency, 1000.0, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Sounds, SoundDeviceLateFailureTest,
                         ::testing::Values(LateFailureCase{"WholeSound", 0}, LateFailureCase{"Stream", 2}),
                         [](const ::testing::TestParamInfo<LateFailureCase>& info) { return std::string(info.param.Name); });

// DirectMusic: a failure after the performance exists ends the start-up once, with everything
// released, and the next start-up begins clean.
namespace {
const CLSID DirectMusicClass = {0x636b9f10, 0x0c7d, 0x11d1, {0x95, 0xb2, 0x00, 0x20, 0xaf, 0xdc, 0x74, 0x21}};
decltype(WinAPITable.CoCreateInstance) RealCoCreateInstance;
HRESULT WINAPI CoCreateInstanceWithoutDirectMusic(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* result)
{
    if (IsEqualCLSID(clsid, DirectMusicClass)) {
        *result = nullptr;
        return E_FAIL;
    }
    return RealCoCreateInstance(clsid, outer, context, iid, result);
}
}  // namespace

// The DirectMusic output's start takes the DirectMusic object the performance hands out with its
// DirectSound object; the shut-down gives it back (the performance holds its own), so that it does not
// outlive the output with the ports it holds, and a start after the shut-down begins as the first did.
namespace {
const CLSID DirectMusicPerformanceClass = {0xd2ac2881, 0xb39b, 0x11d1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xb1, 0xbd}};
decltype(WinAPITable.CoCreateInstance) PlatformCoCreateInstance;
HRESULT WINAPI CoCreateInstanceWatchingThePerformance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* result)
{
    const HRESULT hr = PlatformCoCreateInstance(clsid, outer, context, iid, result);
    if (hr == S_OK && *result != nullptr && IsEqualCLSID(clsid, DirectMusicPerformanceClass))
        FakeDirectMusic::WatchPerformance(*result);
    return hr;
}
class SoundDeviceMusicTest : public SoundDeviceFixture {};
}  // namespace

TEST_F(SoundDeviceMusicTest, ShutDownGivesBackTheDirectMusicObjectOfTheStart)
{
    WinAPI_EnsureLoaded();
    PlatformCoCreateInstance = WinAPITable.CoCreateInstance;
    FoundationTest::TableEntryGuard<decltype(WinAPITable.CoCreateInstance)> watch(WinAPITable.CoCreateInstance,
                                                                                CoCreateInstanceWatchingThePerformance);
    FakeDirectMusic::Watched = FakeDirectMusic::MusicObjectCounts();
    for (int start = 0; start < 2; start++) {
        SCOPED_TRACE(start == 0 ? "first start" : "start after a shut-down");
        SoundSystemState.MidiMode = 1;
        DirectMusicDeviceGuard music;
        ASSERT_EQ(Sound_Initialize(), 0);
        music.Hold();
        ASSERT_NE(SoundWinState.MusicPerformance, nullptr);
        EXPECT_EQ(FakeDirectMusic::Watched.Handed, 1);
        Sound_Terminate();
        EXPECT_EQ(SoundWinState.MusicPerformance, nullptr);
        EXPECT_EQ(FakeDirectMusic::Watched.Destroyed, 1) << "the DirectMusic object outlived the shut-down";
    }
}

TEST_F(SoundNoDeviceTest, DirectMusicFailureEndsTheStartOnce)
{
    WinAPI_EnsureLoaded();
    RealCoCreateInstance = WinAPITable.CoCreateInstance;
    WinAPITable.CoCreateInstance = CoCreateInstanceWithoutDirectMusic;
    SoundSystemState.MidiMode = 1;
    const int started = Sound_Initialize();
    WinAPITable.CoCreateInstance = RealCoCreateInstance;
    EXPECT_EQ(started, -1);
    EXPECT_EQ(SoundSystemState.Initialized, 0);
    EXPECT_EQ(SoundWinState.OutputDevice, 0u);
    EXPECT_EQ(SoundWinState.MusicPerformance, nullptr);
    EXPECT_EQ(SoundWinState.MusicLoader, nullptr);
    EXPECT_EQ(SoundWinState.UseDirectSoundFamily, 0);   // no further back-end was tried
    ResetSwitches();
    ASSERT_EQ(Sound_Initialize(), 0);
    EXPECT_EQ(SoundWin_IsOutputReady(), 1);
}
