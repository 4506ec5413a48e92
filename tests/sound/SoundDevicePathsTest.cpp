// Platform-mixed paths with a device (the device run's capture file): DirectSound buffer creation
// retried with fewer controls, handle setters that report a failing platform call, a playing 3D
// DirectSound buffer refreshed the moment it moves, XAudio2 looping and seeking, and 3D sound
// handles on both back-ends: the 3D lists, the reverb cycle of Sound_Process3DAll and the 3D
// settings applied at each start. The DirectSound object is the system's, seen through a proxy of
// the test's own (CoCreateInstance of the system function table) that can refuse or trim buffers.
#include <gtest/gtest.h>
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>
#include <xaudio2.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "SoundCaptureSupport.h"
#include "SoundHandleTestSupport.h"
#include "SoundMixTestSupport.h"
#include "foundation/VtHandle.h"
#include "foundation/VtMemory.h"
#include "foundation/VtWinAPI.h"
#include "sound/VtSound.h"
#include "sound/VtSoundBuffer.h"
#include "sound/VtSoundBufferWin.h"
#include "sound/VtSoundHandle.h"
#include "sound/VtSoundWave.h"
#include "sound/VtSoundWin.h"

using namespace Vantrel;
using namespace SoundCapture;

namespace {

// The DirectSound object through a proxy: secondary buffers asked for with frequency control can
// be refused a number of times, and their controls can be trimmed away, as a lesser device would.
struct ProxyControl {
    int RefuseFrequencyControl = 0;     // refusals of buffers with frequency control left
    int RefuseAny = 0;                  // refusals of any secondary buffer left
    bool TrimControls = false;
    std::vector<DWORD> SecondaryFlags;  // the flags of every secondary buffer asked for
};
ProxyControl Proxy;

class DirectSoundProxy final : public IDirectSound {
public:
    explicit DirectSoundProxy(IDirectSound* inner) : Inner(inner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override { return Inner->QueryInterface(iid, result); }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&References); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG count = InterlockedDecrement(&References);
        if (count == 0) {
            Inner->Release();
            delete this;
        }
        return (ULONG)count;
    }
    HRESULT STDMETHODCALLTYPE CreateSoundBuffer(LPCDSBUFFERDESC desc, LPLPDIRECTSOUNDBUFFER buffer, IUnknown* outer) override
    {
        if (desc == nullptr || (desc->dwFlags & DSBCAPS_PRIMARYBUFFER)) return Inner->CreateSoundBuffer(desc, buffer, outer);
        Proxy.SecondaryFlags.push_back(desc->dwFlags);
        if (Proxy.RefuseAny > 0 || ((desc->dwFlags & DSBCAPS_CTRLFREQUENCY) && Proxy.RefuseFrequencyControl > 0)) {
            if (Proxy.RefuseAny > 0) Proxy.RefuseAny--;
            else Proxy.RefuseFrequencyControl--;
            *buffer = nullptr;
            return DSERR_CONTROLUNAVAIL;
        }
        DSBUFFERDESC trimmed = *desc;
        if (Proxy.TrimControls) trimmed.dwFlags &= ~(DWORD)(DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME);
        return Inner->CreateSoundBuffer(&trimmed, buffer, outer);
    }
    HRESULT STDMETHODCALLTYPE GetCaps(LPDSCAPS caps) override { return Inner->GetCaps(caps); }
    HRESULT STDMETHODCALLTYPE DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER original, LPLPDIRECTSOUNDBUFFER duplicate) override
    {
        return Inner->DuplicateSoundBuffer(original, duplicate);
    }
    HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND window, DWORD level) override { return Inner->SetCooperativeLevel(window, level); }
    HRESULT STDMETHODCALLTYPE Compact() override { return Inner->Compact(); }
    HRESULT STDMETHODCALLTYPE GetSpeakerConfig(LPDWORD config) override { return Inner->GetSpeakerConfig(config); }
    HRESULT STDMETHODCALLTYPE SetSpeakerConfig(DWORD config) override { return Inner->SetSpeakerConfig(config); }
    HRESULT STDMETHODCALLTYPE Initialize(LPCGUID device) override { return Inner->Initialize(device); }

private:
    IDirectSound* Inner;
    volatile LONG References = 1;
};

decltype(WinAPITable.CoCreateInstance) SystemCoCreateInstance;
const CLSID DirectSoundClass = {0x47d4d946, 0x62e8, 0x11cf, {0x93, 0xbc, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

HRESULT WINAPI CoCreateInstanceThroughTheProxy(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* result)
{
    const HRESULT hr = SystemCoCreateInstance(clsid, outer, context, iid, result);
    if (hr == S_OK && IsEqualCLSID(clsid, DirectSoundClass) && *result != nullptr)
        *result = static_cast<IDirectSound*>(new DirectSoundProxy((IDirectSound*)*result));
    return hr;
}

constexpr DWORD AllControls = DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS |
                              DSBCAPS_GETCURRENTPOSITION2;
const float Right5[3] = {5.0f, 0.0f, 0.0f};

std::vector<uint8_t> ToneImage(int rate, double frequency, double seconds, int amplitude)
{
    std::vector<int16_t> samples((size_t)(rate * seconds));
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = (int16_t)lrint(amplitude * sin(2.0 * 3.14159265358979323846 * frequency * (double)i / rate));
    return SoundHandleTestSupport::WaveImage(SoundMixTest::Pcm16(samples), SoundMixTest::PcmFormat(1, 16, rate));
}

class SoundDevicePathsTest : public SoundDeviceFixture {
protected:
    void SetUp() override
    {
        SoundDeviceFixture::SetUp();
        if (IsSkipped()) return;
        WinAPI_EnsureLoaded();
        Proxy = ProxyControl();
        SystemCoCreateInstance = WinAPITable.CoCreateInstance;
        WinAPITable.CoCreateInstance = CoCreateInstanceThroughTheProxy;
    }
    void TearDown() override
    {
        SoundDeviceFixture::TearDown();
        if (SystemCoCreateInstance != nullptr) WinAPITable.CoCreateInstance = SystemCoCreateInstance;
        SystemCoCreateInstance = nullptr;
    }
    void OpenDirectSound()
    {
        SoundWinState.UseDirectSoundFamily = 1;
        ASSERT_EQ(Sound_Initialize(), 0);
        ASSERT_EQ(SoundSystemState.SoftwareMixing, 0);
        ASSERT_EQ(SoundWinState.UseXAudio2, 0);
        ASSERT_GT(SoundWinState.OutputDevice, 1u);
    }
    void OpenXAudio2()
    {
        SoundWinState.UseDirectSoundFamily = 1;
        SoundWinState.UseXAudio2 = 1;
        ASSERT_EQ(Sound_Initialize(), 0);
        ASSERT_EQ(SoundWinState.XAudio2Ready, 1);
    }
    HandleValue LoadTone(const std::vector<uint8_t>& image, int buffers, int is3D)
    {
        SoundLoadParam param;
        Sound_LoadParam_Init(&param);
        param.Is3D = is3D;
        return LoadSoundFromMemImageWithParam(&param, 1, -1, image.data(), (int64_t)image.size(), buffers, -1, 0, 0);
    }
};

// A device that refuses a buffer with frequency control gets the request again with pan and volume
// control only (the location flag kept); a second refusal fails the creation. The retried buffer
// plays, and a rate change on it reports the platform's refusal.
TEST_F(SoundDevicePathsTest, DirectSoundCreationIsRetriedWithFewerControls)
{
    OpenDirectSound();
    for (int software = 0; software < 2; software++) {
        SCOPED_TRACE(software);
        SoundWinState.UseSoftwareBuffers = software;
        const DWORD location = software ? DSBCAPS_LOCSOFTWARE : DSBCAPS_STATIC;
        Proxy.SecondaryFlags.clear();
        Proxy.RefuseFrequencyControl = 1;
        SoundBuffer tone;
        MakeTone(&tone, 44100, 1000.0, 0.1, 8000);
        if (HasFatalFailure()) return;
        ASSERT_EQ(Proxy.SecondaryFlags.size(), 2u);
        EXPECT_EQ(Proxy.SecondaryFlags[0], AllControls | location);
        EXPECT_EQ(Proxy.SecondaryFlags[1], (DWORD)(DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME) | location);
        EXPECT_EQ(SoundBuffer_SetRate(&tone, 22050), -1) << "no frequency control: the platform refuses";
        EXPECT_EQ(SoundBuffer_SetPanning(&tone, 2000), 0);
        ASSERT_EQ(SoundBuffer_Start(&tone, 0), 0);
        EXPECT_TRUE(WaitUntilEnded(&tone, 5000));
        SoundBuffer_Release(&tone);
    }
    // Refused twice: no buffer, and nothing of it left.
    SoundWinState.UseSoftwareBuffers = 0;
    Proxy.SecondaryFlags.clear();
    Proxy.RefuseAny = 2;
    const WAVEFORMATEX format = SoundMixTest::PcmFormat(1, 16, 44100);
    SoundBuffer refused;
    memset(&refused, 0, sizeof(refused));
    EXPECT_EQ(SoundBuffer_Create(&refused, 4410 * 2, &format, nullptr, 0), -1);
    EXPECT_EQ(Proxy.SecondaryFlags.size(), 2u);
    EXPECT_EQ(refused.Valid, 0);
    EXPECT_EQ(refused.PlatformVoice, nullptr);
}

// Setters of a sound handle tell when the platform refused: a device whose buffers have no pan,
// volume or frequency control makes them return -1, and the handle keeps its settings.
TEST_F(SoundDevicePathsTest, HandleSettersReportARefusingPlatform)
{
    OpenDirectSound();
    const std::vector<uint8_t> image = ToneImage(44100, 1000.0, 0.2, 8000);
    const HandleValue working = LoadTone(image, 2, 0);
    ASSERT_GE(working, 0);
    EXPECT_EQ(SetSoundVolume(5000, working), 0);
    EXPECT_EQ(SetSoundPan(-3000, working), 0);
    EXPECT_EQ(SetSoundFrequency(22050, working), 0);
    EXPECT_EQ(GetSoundFrequency(working), 22050);

    Proxy.TrimControls = true;
    const HandleValue trimmed = LoadTone(image, 2, 0);
    ASSERT_GE(trimmed, 0);
    SoundHandle* sound = (SoundHandle*)Handle_GetRecord(trimmed);
    ASSERT_NE(sound, nullptr);
    ASSERT_EQ(sound->BufferCount, 2);
    EXPECT_EQ(SetSoundVolume(5000, trimmed), -1);
    EXPECT_EQ(sound->ChannelVolume[0], 0) << "the handle keeps its volume";
    EXPECT_EQ(SetSoundPan(-3000, trimmed), -1);
    EXPECT_EQ(sound->Pan, 0);
    EXPECT_EQ(SetSoundFrequency(22050, trimmed), -1);
    EXPECT_EQ(sound->Frequency, 44100);
    EXPECT_EQ(Handle_Delete(trimmed, 0, 0), 0);
    EXPECT_EQ(Handle_Delete(working, 0, 0), 0);
}

// A playing DirectSound 3D buffer that moves is refreshed at once: its pan and volume follow the
// listener model before the next explicit update.
TEST_F(SoundDevicePathsTest, PlayingDirectSound3DBufferFollowsAMoveAtOnce)
{
    OpenDirectSound();
    SoundBuffer tone;
    MakeTone(&tone, 44100, 1000.0, 2.0, 8000, 1);
    if (HasFatalFailure()) return;
    ASSERT_EQ(SoundBuffer_Update3D(&tone, 1), 0);
    ASSERT_EQ(SoundBuffer_Start(&tone, 1), 0);
    ASSERT_EQ(SoundBuffer_IsPlaying(&tone), 1);
    LONG pan = -1, volume = -1;
    ((IDirectSoundBuffer*)tone.PlatformVoice)->GetPan(&pan);
    EXPECT_EQ(pan, 0);
    ASSERT_EQ(SoundBuffer_Move3D(&tone, Right5), 0);
    EXPECT_EQ(tone.Refresh3DPending, 0) << "refreshed while playing";
    int level = 0, combinedPan = 0;
    SoundBuffer_Combine3DLevels(&tone, &level, &combinedPan);
    EXPECT_GT(combinedPan, 0);
    ((IDirectSoundBuffer*)tone.PlatformVoice)->GetPan(&pan);
    ((IDirectSoundBuffer*)tone.PlatformVoice)->GetVolume(&volume);
    EXPECT_EQ(pan, combinedPan);
    EXPECT_EQ(volume, level);
    ASSERT_EQ(SoundBuffer_SetReach3D(&tone, 7.0f), 0);
    EXPECT_EQ(tone.Refresh3DPending, 0);
    ((IDirectSoundBuffer*)tone.PlatformVoice)->GetVolume(&volume);
    SoundBuffer_Combine3DLevels(&tone, &level, &combinedPan);
    EXPECT_EQ(volume, level) << "a shorter reach lowers the level at once";
    SoundBuffer_Halt(&tone, 1);
    SoundBuffer_Release(&tone);
}

// XAudio2 looping: a quarter second played round and round without a seam until halted.
TEST_F(SoundDevicePathsTest, XAudio2LoopsWithoutASeam)
{
    OpenXAudio2();
    SoundBuffer tone;
    MakeTone(&tone, 44100, 1000.0, 0.25, 16384);
    if (HasFatalFailure()) return;
    ASSERT_EQ(SoundBuffer_Start(&tone, 1), 0);
    int wraps = 0, last = 0;
    for (int waited = 0; waited < 20000 && wraps < 3; waited += 2) {
        const int position = tone.PlayPosition;
        if (position < last) wraps++;
        last = position;
        Sleep(2);
    }
    EXPECT_EQ(wraps, 3);
    EXPECT_EQ(SoundBuffer_IsPlaying(&tone), 1) << "a looping buffer plays on";
    ASSERT_EQ(SoundBuffer_Halt(&tone, 1), 0);
    EXPECT_EQ(SoundBuffer_IsPlaying(&tone), 0);
    Capture capture;
    PlayOutAndCapture(&tone, &capture);
    if (HasFatalFailure()) return;
    const ToneFigures figures = MeasureTone(capture);
    printf("XAudio2 loop: tone %.3f s at %.1f Hz, RMS %.4f, longest gap %d frames\n", figures.Seconds, figures.Frequency,
           figures.Rms, figures.LongestGap);
    EXPECT_GT(figures.Seconds, 0.7);
    EXPECT_NEAR(figures.Frequency, 1000.0, 2.0);
    EXPECT_NEAR(figures.Rms, 0.5 / sqrt(2.0), 0.02);
    EXPECT_LT(figures.LongestGap, capture.Rate / 60);
}

// XAudio2 seeking: a buffer of 500 Hz then 1 kHz, sought to its middle, plays only the second half.
TEST_F(SoundDevicePathsTest, XAudio2SeekPlaysFromThePositionSought)
{
    OpenXAudio2();
    const int rate = 44100;
    const WAVEFORMATEX format = SoundMixTest::PcmFormat(1, 16, rate);
    SoundBuffer tone;
    memset(&tone, 0, sizeof(tone));
    ASSERT_EQ(SoundBuffer_Create(&tone, (uint32_t)rate * 2, &format, nullptr, 0), 0);
    void* region[2];
    uint32_t length[2];
    ASSERT_EQ(SoundBuffer_LockRegion(&tone, 0, rate * 2, &region[0], &length[0], &region[1], &length[1]), 0);
    int16_t* samples = (int16_t*)region[0];
    for (int i = 0; i < rate; i++) {
        const double frequency = i < rate / 2 ? 500.0 : 1000.0;
        samples[i] = (int16_t)lrint(16384 * sin(2.0 * 3.14159265358979323846 * frequency * i / rate));
    }
    ASSERT_EQ(SoundBuffer_UnlockRegion(&tone, region[0], length[0], region[1], length[1]), 0);
    EXPECT_EQ(SoundBuffer_SetPosition(&tone, rate * 2), -1) << "the end of the data";
    ASSERT_EQ(SoundBuffer_SetPosition(&tone, rate), 0);
    EXPECT_EQ(tone.ReadCursor, rate / 2);
    int32_t play = -1;
    ASSERT_EQ(SoundBuffer_GetPosition(&tone, &play, nullptr), 0);
    EXPECT_EQ(play, rate);
    ASSERT_EQ(SoundBuffer_Start(&tone, 0), 0);
    Capture capture;
    PlayOutAndCapture(&tone, &capture);
    if (HasFatalFailure()) return;
    const ToneFigures figures = MeasureTone(capture);
    printf("XAudio2 after a seek: tone %.3f s at %.1f Hz\n", figures.Seconds, figures.Frequency);
    EXPECT_NEAR(figures.Seconds - (double)figures.GapFrames / capture.Rate, 0.5, 0.01);
    EXPECT_NEAR(figures.Frequency, 1000.0, 2.0);
}

// A processing thread left by the end inside a call of a voice (DirectSound: the play state of a
// playing sound; XAudio2: the reverb of a 3D sound switched off once its tail has rung out) finds the
// voice, its device and the platform's module still there when the call returns after the end: the
// output is kept for it, and the next start takes it back with the handles. The voice's method is held
// through a copy of its method table with that method wrapped (the voice stays the platform's).
namespace {

struct VoiceCallCase {
    const char* Name;
    bool XAudio2;
};

struct VoiceCallHold {
    void* Method = nullptr;  // the platform's
    std::vector<void*> Table;
    volatile LONG Armed = 0;
    HANDLE Inside = nullptr, Release = nullptr;
};
VoiceCallHold VoiceHold;

void HoldTheProcessThread()
{
    if (InterlockedCompareExchange(&VoiceHold.Armed, 0, 0) == 0 || GetCurrentThreadId() != SoundWinState.ProcessThreadId) return;
    InterlockedExchange(&VoiceHold.Armed, 0);
    SetEvent(VoiceHold.Inside);
    WaitForSingleObject(VoiceHold.Release, 60000);
}

HRESULT STDMETHODCALLTYPE HeldGetStatus(IDirectSoundBuffer* self, DWORD* status)
{
    HoldTheProcessThread();
    return ((HRESULT(STDMETHODCALLTYPE*)(IDirectSoundBuffer*, DWORD*))VoiceHold.Method)(self, status);
}

HRESULT STDMETHODCALLTYPE HeldDisableEffect(IXAudio2Voice* self, UINT32 index, UINT32 operationSet)
{
    HoldTheProcessThread();
    return ((HRESULT(STDMETHODCALLTYPE*)(IXAudio2Voice*, UINT32, UINT32))VoiceHold.Method)(self, index, operationSet);
}

// Gives the object a copy of its method table (slots entries) whose entry at index is the wrapper.
void WrapMethod(void* object, int slots, int index, void* wrapper, VoiceCallHold* hold = &VoiceHold)
{
    void** table = *(void***)object;
    hold->Table.assign(table, table + slots);
    hold->Method = table[index];
    hold->Table[(size_t)index] = wrapper;
    *(void***)object = hold->Table.data();
}

class SoundDeviceLeftInAVoiceCallTest : public SoundDevicePathsTest, public ::testing::WithParamInterface<VoiceCallCase> {
protected:
    void SetUp() override
    {
        SoundDevicePathsTest::SetUp();
        VoiceHold.Armed = 0;
        VoiceHold.Inside = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        VoiceHold.Release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    void TearDown() override
    {
        InterlockedExchange(&VoiceHold.Armed, 0);
        SetEvent(VoiceHold.Release);
        HANDLE left = SoundWinState.ProcessThreadLeft;
        if (left != nullptr) WaitForSingleObject(left, 10000);
        Sound_TakeBackLeftovers();
        SoundDevicePathsTest::TearDown();
        CloseHandle(VoiceHold.Inside);
        CloseHandle(VoiceHold.Release);
    }
};

}  // namespace

TEST_P(SoundDeviceLeftInAVoiceCallTest, TheOutputStaysUntilTheThreadHasEnded)
{
    const VoiceCallCase& c = GetParam();
    if (c.XAudio2) OpenXAudio2();
    else OpenDirectSound();
    if (HasFatalFailure()) return;
    ASSERT_NE(SoundWinState.ProcessThread, nullptr);
    const HandleValue handle = LoadTone(ToneImage(44100, 1000.0, c.XAudio2 ? 0.2 : 1.0, 8000), 1, c.XAudio2 ? 1 : 0);
    ASSERT_GE(handle, 0);
    SoundBuffer& buffer = SoundHandleTestSupport::Record(handle)->Buffers[0];
    if (c.XAudio2) {
        ASSERT_NE(buffer.ReverbSubmix, nullptr);
        WrapMethod(buffer.ReverbSubmix, 19, 4, (void*)HeldDisableEffect);
        ASSERT_EQ(StartSoundPlayback(handle, SoundPlayType_Back, 1), 0);
        // Played to its end, its reverb rings on for three seconds (cut short here).
        for (int waited = 0; waited < 5000 && buffer.ReverbCycleState != 2; waited += 5) Sleep(5);
        ASSERT_EQ(buffer.ReverbCycleState, 2);
        InterlockedExchange(&VoiceHold.Armed, 1);
        buffer.ReverbCycleStamp -= 3000;
    } else {
        WrapMethod(buffer.PlatformVoice, 21, 9, (void*)HeldGetStatus);
        InterlockedExchange(&VoiceHold.Armed, 1);
        ASSERT_EQ(StartSoundPlayback(handle, SoundPlayType_Loop, 1), 0);
    }
    ASSERT_EQ(WaitForSingleObject(VoiceHold.Inside, 10000), WAIT_OBJECT_0) << "the processing thread is inside the voice call";

    EXPECT_EQ(Sound_Terminate(), 0);
    ASSERT_NE(SoundWinState.ProcessThreadLeft, nullptr) << "the thread was left";
    HANDLE left = nullptr;
    DuplicateHandle(GetCurrentProcess(), SoundWinState.ProcessThreadLeft, GetCurrentProcess(), &left, SYNCHRONIZE, FALSE, 0);
    SetEvent(VoiceHold.Release);
    EXPECT_EQ(WaitForSingleObject(left, 5000), WAIT_OBJECT_0) << "the thread ends after its call";
    CloseHandle(left);

    // The next start takes back the handles and the output kept for the thread, and plays.
    ASSERT_EQ(Sound_Initialize(), 0);
    EXPECT_EQ(SoundWinState.ProcessThreadLeft, nullptr);
    SoundBuffer tone;
    MakeTone(&tone, 44100, 1000.0, 0.2, 8000);
    if (HasFatalFailure()) return;
    ASSERT_EQ(SoundBuffer_Start(&tone, 0), 0);
    for (int waited = 0; waited < 5000 && SoundBuffer_IsPlaying(&tone) == 1; waited += 5) Sleep(5);
    EXPECT_EQ(SoundBuffer_IsPlaying(&tone), 0) << "the tone played to its end";
    SoundBuffer_Release(&tone);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, SoundDeviceLeftInAVoiceCallTest,
                         ::testing::Values(VoiceCallCase{"DirectSound", false}, VoiceCallCase{"XAudio2", true}),
                         [](const ::testing::TestParamInfo<VoiceCallCase>& info) { return std::string(info.param.Name); });

// The output kept for a processing thread that the end left behind (its pass held in the time query)
// falls silent with the end: a looping sound's XAudio2 voice is processed no more (its read cursor
// stands while an engine of the test's own runs twenty passes), and its DirectSound buffer stops
// playing. The stop is bounded: one that the device holds lets the end keep its bound and holds the
// kept objects, and no start takes them back before it has returned. Once the thread has ended, the
// next start lets the buffers' voices go before their callbacks and data, and the output last (500
// sounds loaded make that take-back long enough for a voice still fed to meet a freed buffer), and plays.
namespace {

struct KeptCase {
    const char* Name;
    bool XAudio2;
    bool StopHeld;  // the device holds the stop of the looping sound's buffer
};

// An XAudio2 engine of the test's own looping silence: the passes it counts tell how far the
// platform's engines have gone.
struct PassCounter final : IXAudio2VoiceCallback {
    volatile LONG Passes = 0;
    void STDMETHODCALLTYPE OnVoiceProcessingPassStart(UINT32) override { InterlockedIncrement(&Passes); }
    void STDMETHODCALLTYPE OnVoiceProcessingPassEnd() override {}
    void STDMETHODCALLTYPE OnStreamEnd() override {}
    void STDMETHODCALLTYPE OnBufferStart(void*) override {}
    void STDMETHODCALLTYPE OnBufferEnd(void*) override {}
    void STDMETHODCALLTYPE OnLoopEnd(void*) override {}
    void STDMETHODCALLTYPE OnVoiceError(void*, HRESULT) override {}
};

struct WitnessEngine {
    HMODULE Module = nullptr;
    IXAudio2* Engine = nullptr;
    IXAudio2MasteringVoice* Mastering = nullptr;
    IXAudio2SourceVoice* Voice = nullptr;
    PassCounter Counter;
    std::vector<int16_t> Silence = std::vector<int16_t>(4410);
    bool Start()
    {
        typedef HRESULT(WINAPI * Create)(IXAudio2**, UINT32, XAUDIO2_PROCESSOR);
        Module = LoadLibraryW(L"XAudio2_8.dll");
        Create create = Module != nullptr ? (Create)(void*)GetProcAddress(Module, "XAudio2Create") : nullptr;
        if (create == nullptr || create(&Engine, 0, XAUDIO2_DEFAULT_PROCESSOR) != S_OK) return false;
        if (Engine->CreateMasteringVoice(&Mastering, 0, 44100, 0, nullptr, nullptr, AudioCategory_GameEffects) != S_OK) return false;
        const WAVEFORMATEX format = SoundMixTest::PcmFormat(1, 16, 44100);
        if (Engine->CreateSourceVoice(&Voice, &format, 0, 2.0f, &Counter, nullptr, nullptr) != S_OK) return false;
        XAUDIO2_BUFFER buffer = {};
        buffer.AudioBytes = (UINT32)(Silence.size() * 2);
        buffer.pAudioData = (const BYTE*)Silence.data();
        buffer.LoopCount = XAUDIO2_LOOP_INFINITE;
        return Voice->SubmitSourceBuffer(&buffer, nullptr) == S_OK && Voice->Start(0, XAUDIO2_COMMIT_NOW) == S_OK;
    }
    // Waits until it has run that many more passes than now.
    bool Run(LONG passes) const
    {
        const LONG from = Counter.Passes;
        return WaitFor(10000, [&] { return Counter.Passes - from >= passes; }) >= 0;
    }
    ~WitnessEngine()
    {
        if (Voice != nullptr) Voice->DestroyVoice();
        if (Mastering != nullptr) Mastering->DestroyVoice();
        if (Engine != nullptr) Engine->Release();
        if (Module != nullptr) FreeLibrary(Module);
    }
};

// The processing pass, held in the system's time query once armed.
decltype(WinAPITable.timeGetTime) SystemTimeGetTime = nullptr;
VoiceCallHold PassHold;

DWORD WINAPI TimeGetTimeHoldingThePass()
{
    if (InterlockedCompareExchange(&PassHold.Armed, 0, 0) != 0 && GetCurrentThreadId() == SoundWinState.ProcessThreadId) {
        InterlockedExchange(&PassHold.Armed, 0);
        SetEvent(PassHold.Inside);
        WaitForSingleObject(PassHold.Release, 60000);
    }
    return SystemTimeGetTime();
}

// The stop of a buffer, held by the device when it comes from any thread but the test's.
VoiceCallHold StopHold;
DWORD TestThread = 0;

HRESULT STDMETHODCALLTYPE HeldStop(IDirectSoundBuffer* self)
{
    if (InterlockedCompareExchange(&StopHold.Armed, 0, 0) != 0 && GetCurrentThreadId() != TestThread) {
        SetEvent(StopHold.Inside);
        WaitForSingleObject(StopHold.Release, 60000);
    }
    return ((HRESULT(STDMETHODCALLTYPE*)(IDirectSoundBuffer*))StopHold.Method)(self);
}

// The destruction of the looping sound's XAudio2 voice, noted with whether its buffer still had its
// callback then.
VoiceCallHold VoiceGone;
SoundBuffer* VoiceGoneBuffer = nullptr;
volatile LONG VoiceDestroyed = 0, VoiceDestroyedBeforeItsCallback = 0;

void STDMETHODCALLTYPE NotedDestroyVoice(IXAudio2Voice* self)
{
    InterlockedIncrement(&VoiceDestroyed);
    if (VoiceGoneBuffer->VoiceCallback != nullptr) InterlockedIncrement(&VoiceDestroyedBeforeItsCallback);
    ((void(STDMETHODCALLTYPE*)(IXAudio2Voice*))VoiceGone.Method)(self);
}

class SoundDeviceKeptOutputTest : public SoundDevicePathsTest, public ::testing::WithParamInterface<KeptCase> {
protected:
    void SetUp() override
    {
        SoundDevicePathsTest::SetUp();
        if (IsSkipped()) return;
        TestThread = GetCurrentThreadId();
        for (VoiceCallHold* hold : {&PassHold, &StopHold}) {
            hold->Armed = 0;
            hold->Inside = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            hold->Release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        }
        SystemTimeGetTime = WinAPITable.timeGetTime;
        WinAPITable.timeGetTime = TimeGetTimeHoldingThePass;
    }
    void TearDown() override
    {
        if (IsSkipped()) return;
        for (VoiceCallHold* hold : {&PassHold, &StopHold}) {
            InterlockedExchange(&hold->Armed, 0);
            SetEvent(hold->Release);
        }
        WaitFor(10000, [] { return Sound_TakeBackLeftovers() == 0; });
        WinAPITable.timeGetTime = SystemTimeGetTime;
        SoundDevicePathsTest::TearDown();
        for (VoiceCallHold* hold : {&PassHold, &StopHold}) {
            CloseHandle(hold->Inside);
            CloseHandle(hold->Release);
        }
    }
};

}  // namespace

TEST_P(SoundDeviceKeptOutputTest, FallsSilentWithTheEndAndGoesAfterItsBuffers)
{
    const KeptCase& c = GetParam();
    WitnessEngine witness;
    if (c.XAudio2) ASSERT_TRUE(witness.Start()) << "an engine of the test's own";
    if (c.XAudio2) OpenXAudio2();
    else OpenDirectSound();
    if (HasFatalFailure()) return;
    ASSERT_NE(SoundWinState.ProcessThread, nullptr);
    const HandleValue looped = LoadTone(ToneImage(44100, 1000.0, 0.5, 8000), 1, 0);
    ASSERT_GE(looped, 0);
    // (Taken back after the looping one.)
    const std::vector<uint8_t> blip = ToneImage(44100, 500.0, 0.02, 4000);
    for (int i = 0; i < 500; i++) ASSERT_GE(LoadTone(blip, 1, 0), 0);
    SoundBuffer& buffer = SoundHandleTestSupport::Record(looped)->Buffers[0];
    if (c.StopHeld) {
        WrapMethod(buffer.PlatformVoice, 21, 18, (void*)HeldStop, &StopHold);
        InterlockedExchange(&StopHold.Armed, 1);
    }
    if (c.XAudio2) {
        VoiceDestroyed = 0;
        VoiceDestroyedBeforeItsCallback = 0;
        VoiceGoneBuffer = &buffer;
        WrapMethod(buffer.PlatformVoice, 29, 18, (void*)NotedDestroyVoice, &VoiceGone);
    }
    ASSERT_EQ(StartSoundPlayback(looped, SoundPlayType_Loop, 1), 0);
    if (c.XAudio2) {
        ASSERT_GE(WaitFor(5000, [&] { return buffer.ReadCursor != 0; }), 0) << "the voice is fed";
    }
    InterlockedExchange(&PassHold.Armed, 1);
    ASSERT_EQ(WaitForSingleObject(PassHold.Inside, 10000), WAIT_OBJECT_0) << "the pass is under way";

    const DWORD ending = GetTickCount();
    EXPECT_EQ(Sound_Terminate(), 0);
    const DWORD endTook = GetTickCount() - ending;
    printf("%s: the sound system ended in %lu ms\n", c.Name, (unsigned long)endTook);
    EXPECT_LE(endTook, (DWORD)SOUND_THREAD_END_WAIT_MS + 1000);
    ASSERT_NE(SoundWinState.ProcessThreadLeft, nullptr) << "the thread was left";
    if (c.XAudio2) {
        // (A pass of the kept engine under way at its stop may still end.)
        ASSERT_TRUE(witness.Run(2));
        const int cursor = *(volatile int*)&buffer.ReadCursor;
        ASSERT_TRUE(witness.Run(20));
        EXPECT_EQ(*(volatile int*)&buffer.ReadCursor, cursor) << "the kept voice plays on";
    } else if (!c.StopHeld) {
        DWORD status = 0;
        ASSERT_EQ(((IDirectSoundBuffer*)buffer.PlatformVoice)->GetStatus(&status), S_OK);
        EXPECT_EQ(status & DSBSTATUS_PLAYING, 0u) << "the kept buffer plays on";
    } else {
        EXPECT_EQ(WaitForSingleObject(StopHold.Inside, 0), WAIT_OBJECT_0) << "the buffer was stopped";
    }

    HANDLE left = nullptr;
    DuplicateHandle(GetCurrentProcess(), SoundWinState.ProcessThreadLeft, GetCurrentProcess(), &left, SYNCHRONIZE, FALSE, 0);
    SetEvent(PassHold.Release);
    EXPECT_EQ(WaitForSingleObject(left, 5000), WAIT_OBJECT_0) << "the thread ends after its pass";
    CloseHandle(left);
    if (c.StopHeld) {
        EXPECT_EQ(Sound_Initialize(), -1) << "a start while the stop is inside the device";
        SetEvent(StopHold.Release);
        EXPECT_GE(WaitFor(5000, [] { return Sound_TakeBackLeftovers() == 0; }), 0) << "taken back once the stop has returned";
    }

    // The next start takes the sounds and the kept output back, and plays.
    const DWORD starting = GetTickCount();
    ASSERT_EQ(Sound_Initialize(), 0);
    printf("%s: the start that took back 501 sounds and the kept output took %lu ms\n", c.Name, (unsigned long)(GetTickCount() - starting));
    EXPECT_EQ(SoundWinState.ProcessThreadLeft, nullptr);
    if (c.XAudio2) {
        EXPECT_EQ(VoiceDestroyed, 1) << "the looping sound's voice went with its buffer";
        EXPECT_EQ(VoiceDestroyedBeforeItsCallback, 1) << "the voice went before its callback";
    }
    SoundBuffer tone;
    MakeTone(&tone, 44100, 1000.0, 0.2, 8000);
    if (HasFatalFailure()) return;
    ASSERT_EQ(SoundBuffer_Start(&tone, 0), 0);
    EXPECT_TRUE(WaitUntilEnded(&tone, 5000)) << "the tone played to its end";
    SoundBuffer_Release(&tone);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, SoundDeviceKeptOutputTest,
                         ::testing::Values(KeptCase{"XAudio2", true, false}, KeptCase{"DirectSound", false, false},
                                           KeptCase{"DirectSoundStopHeld", false, true}),
                         [](const ::testing::TestParamInfo<KeptCase>& info) { return std::string(info.param.Name); });

// 3D sound handles on both platform back-ends: a 3D handle is listed from its creation; a start
// applies its stored position and radius and a one-shot velocity, refreshes the buffer and lists
// the handle as 3D-playing; the per-frame 3D service keeps it listed while its reverb rings (XAudio2:
// while playing and 3 s after) and drops it at once where there is no reverb (DirectSound).
struct ThreeDCase {
    const char* Name;
    bool XAudio2;
};

class SoundDevice3DHandleTest : public SoundDevicePathsTest, public ::testing::WithParamInterface<ThreeDCase> {};

bool Listed(const SoundHandleList& list, const void* record)
{
    for (const HandleListNode* node = list.End.Prev; node != nullptr && node != &list.Start; node = node->Prev)
        if (node->Record == record) return true;
    return false;
}

TEST_P(SoundDevice3DHandleTest, StartAppliesThe3DSettingsAndTheListsFollow)
{
    if (GetParam().XAudio2) OpenXAudio2();
    else OpenDirectSound();
    if (HasFatalFailure()) return;
    const HandleValue handle = LoadTone(ToneImage(44100, 1000.0, 0.3, 8000), 2, 1);
    ASSERT_GE(handle, 0);
    SoundHandle* sound = (SoundHandle*)Handle_GetRecord(handle);
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->Is3D, 1);
    EXPECT_TRUE(Listed(SoundSystemState.Sound3DHandleList, sound));
    EXPECT_FALSE(Listed(SoundSystemState.Sound3DPlayingList, sound));

    memcpy(sound->Position3D, Right5, sizeof(Right5));
    sound->Radius3D = 10.0f;
    const float velocity[3] = {1.0f, 0.0f, 0.0f};
    memcpy(sound->Velocity3DOverride, velocity, sizeof(velocity));
    sound->Velocity3DOverrideSet = 1;
    ASSERT_EQ(StartSoundPlayback(handle, SoundPlayType_Back, 0), 0);
    SoundBuffer& buffer = sound->Buffers[sound->CurrentBuffer];
    EXPECT_EQ(buffer.Position3D[0], 5.0f);
    EXPECT_EQ(buffer.Radius3D, 10.0f);
    EXPECT_EQ(buffer.Velocity3D[0], 1.0f);
    EXPECT_EQ(sound->Velocity3DOverrideSet, 0) << "the override served one start";
    EXPECT_EQ(buffer.Refresh3DPending, 0);
    EXPECT_EQ(buffer.Emitter.Position.x, 5.0f);
    EXPECT_EQ(buffer.Emitter.CurveDistanceScaler, 10.0f);
    EXPECT_EQ(buffer.Emitter.Velocity.x, 1.0f);
    if (GetParam().XAudio2) {
        float expected[2], matrix[2] = {-1, -1};
        X3DAudioStereoLevels(buffer, expected);
        ((IXAudio2SourceVoice*)buffer.PlatformVoice)->GetOutputMatrix((IXAudio2Voice*)SoundWinState.MasteringVoice28, 1, 2, matrix);
        EXPECT_FLOAT_EQ(matrix[0], expected[0]);
        EXPECT_FLOAT_EQ(matrix[1], expected[1]);
        EXPECT_GT(expected[1], expected[0]) << "on the right";
    } else {
        int level = 0, combinedPan = 0;
        SoundBuffer_Combine3DLevels(&buffer, &level, &combinedPan);
        LONG pan = 0;
        ((IDirectSoundBuffer*)buffer.PlatformVoice)->GetPan(&pan);
        EXPECT_EQ(pan, combinedPan);
        EXPECT_GT(pan, 0);
    }
    EXPECT_TRUE(Listed(SoundSystemState.Sound3DPlayingList, sound));
    EXPECT_EQ(sound->In3DPlayingList, 1);

    ASSERT_EQ(Sound_Process3DAll(), 0);
    if (!GetParam().XAudio2) {
        EXPECT_EQ(sound->In3DPlayingList, 0) << "no reverb cycle: it leaves at the first pass";
        EXPECT_FALSE(Listed(SoundSystemState.Sound3DPlayingList, sound));
    } else {
        EXPECT_EQ(sound->In3DPlayingList, 1) << "playing";
        ASSERT_EQ(StopSoundPlayback(handle, 0), 0);
        ASSERT_EQ(Sound_Process3DAll(), 0);
        EXPECT_EQ(sound->In3DPlayingList, 1) << "the reverb tail rings on";
        EXPECT_EQ(buffer.ReverbCycleState, 2);
        buffer.ReverbCycleStamp -= 3000;
        ASSERT_EQ(Sound_Process3DAll(), 0);
        EXPECT_EQ(sound->In3DPlayingList, 0);
        EXPECT_EQ(buffer.ReverbCycleState, 0);
    }

    // The next start takes the next buffer and gives it the stored settings (no override now).
    ASSERT_EQ(StartSoundPlayback(handle, SoundPlayType_Back, 1), 0);
    SoundBuffer& next = sound->Buffers[sound->CurrentBuffer];
    EXPECT_NE(&next, &buffer);
    EXPECT_EQ(next.Position3D[0], 5.0f);
    EXPECT_EQ(next.Velocity3D[0], 0.0f);
    EXPECT_EQ(next.Refresh3DPending, 0);
    EXPECT_EQ(sound->In3DPlayingList, 1);
    EXPECT_EQ(Handle_Delete(handle, 0, 0), 0);
    EXPECT_FALSE(Listed(SoundSystemState.Sound3DHandleList, sound));
    EXPECT_FALSE(Listed(SoundSystemState.Sound3DPlayingList, sound));
}

INSTANTIATE_TEST_SUITE_P(BackEnds, SoundDevice3DHandleTest, ::testing::Values(ThreeDCase{"DirectSound", false}, ThreeDCase{"XAudio2", true}),
                         [](const ::testing::TestParamInfo<ThreeDCase>& info) { return std::string(info.param.Name); });

}  // namespace
