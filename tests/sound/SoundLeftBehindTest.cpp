// The whole library ended while the sound system's threads are stuck, then started again. A device call
// that does not return (the release of an opening the output let go of, or every call of the device:
// the render thread's, the clock's and a new opening's; with waveOut as the output, the refill thread's
// waveOutWrite, also on a driver that serialises its calls, whose reset then waits for that write too),
// a processing pass held inside the system's time query, and a stream's Media Foundation
// read that does not answer (a scripted source reader of the system function table), alone or together:
// the end keeps its bound; once the stuck calls return
// after it, the threads left behind touch nothing that was released, freed or unloaded (the heap checks
// every block at each allocation and free); and the library starts again and plays through the device.
// A device that does not answer when the library starts holds the start up no longer than a bound, and
// one that then fails makes the output fall back as a failure within the start does.
#include <gtest/gtest.h>
#include <windows.h>
#include <strmif.h>  // before audioclient.h (FakeWasapi.h)

#include <string>
#include <vector>

#include "../foundation/LogReadBack.h"
#include "FakeWasapi.h"
#include "FakeWaveOut.h"
#include "ScriptedSourceReader.h"
#include "SoundCaptureSupport.h"
#include "SoundHandleTestSupport.h"
#include "../system/WindowTestSupport.h"
#include "foundation/VtHandle.h"
#include "foundation/VtMemory.h"
#include "foundation/VtWinAPI.h"
#include "movie/VtMediaCall.h"
#include "sound/VtSoundConvert.h"
#include "sound/VtSoundHandle.h"

using namespace Vantrel;
using SoundCapture::Scaled;
using SoundCapture::WaitFor;

namespace {

// What is stuck when the library ends.
enum Stuck : int {
    ReleaseOfTheOldOpening = 1,  // the device thread inside the Release of an opening the output let go of
    EveryDeviceCall = 2,         // the render thread, the clock thread and a new opening inside the device
    ProcessingPass = 4,          // the processing thread inside its pass (the time query of the streams' refill)
    MediaRead = 8,               // the processing thread waiting for a stream's read that does not answer
    WaveOutWrite = 16,           // the output is waveOut, its refill thread inside a waveOutWrite that does not return
    SerialisingDriver = 32,      // with WaveOutWrite: the driver serialises its calls (the end's reset waits for the write)
};

struct LeftCase {
    const char* Name;
    int What;
};

// ---- The processing pass held in the system's time query -------------------------------------------

decltype(WinAPITable.timeGetTime) SystemTimeGetTime = nullptr;
volatile LONG HoldPass = 0;
HANDLE PassHeld = nullptr, PassRelease = nullptr;

DWORD WINAPI TimeGetTimeHoldingThePass()
{
    if (InterlockedCompareExchange(&HoldPass, 0, 0) != 0 && GetCurrentThreadId() == SoundWinState.ProcessThreadId) {
        SetEvent(PassHeld);
        WaitForSingleObject(PassRelease, 60000);
    }
    return SystemTimeGetTime();
}

// ---- A stream's reader whose reads stop answering --------------------------------------------------------

// Delivers 100 ms samples of 16-bit stereo at 44,100 Hz, ten seconds of them, until the test holds it:
// from then on a read waits for the test (at most a minute) and fails.
struct ReaderHold {
    volatile LONG Armed = 0;
    HANDLE Entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE Release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HRESULT(WINAPI* CreateSample)(IMFSample**) = nullptr;
    HRESULT(WINAPI* CreateMemoryBuffer)(DWORD, IMFMediaBuffer**) = nullptr;
    ~ReaderHold()
    {
        CloseHandle(Entered);
        CloseHandle(Release);
    }
};
ReaderHold* Reads = nullptr;

struct HoldableReader : SoundTest::ScriptedSourceReader {
    int Next = 0;
    static constexpr int Samples = 100;
    static constexpr DWORD Frames = 4410;
    HoldableReader() { Duration = int64_t(Samples) * 1000000; }
    HRESULT STDMETHODCALLTYPE SetCurrentPosition(REFGUID, REFPROPVARIANT position) override
    {
        Next = int(position.hVal.QuadPart / 1000000);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReadSample(DWORD, DWORD, DWORD*, DWORD* flags, LONGLONG* time, IMFSample** sample) override
    {
        *flags = 0;
        *time = 0;
        *sample = nullptr;
        if (InterlockedCompareExchange(&Reads->Armed, 0, 0) != 0) {
            SetEvent(Reads->Entered);
            WaitForSingleObject(Reads->Release, 60000);
            return E_FAIL;
        }
        if (Next >= Samples) {
            *flags = MF_SOURCE_READERF_ENDOFSTREAM;
            return S_OK;
        }
        IMFMediaBuffer* buffer = nullptr;
        if (FAILED(Reads->CreateSample(sample)) || FAILED(Reads->CreateMemoryBuffer(Frames * 4, &buffer))) return E_OUTOFMEMORY;
        BYTE* data = nullptr;
        buffer->Lock(&data, nullptr, nullptr);
        for (DWORD i = 0; i < Frames * 2; i++) ((int16_t*)data)[i] = 1000;
        buffer->Unlock();
        buffer->SetCurrentLength(Frames * 4);
        (*sample)->AddBuffer(buffer);
        (*sample)->SetSampleTime(int64_t(Next) * 1000000);
        buffer->Release();
        *time = int64_t(Next) * 1000000;
        ++Next;
        return S_OK;
    }
};

HRESULT WINAPI HoldableReaderCreation(IMFByteStream*, IMFAttributes*, IMFSourceReader** reader)
{
    *reader = new HoldableReader();
    return S_OK;
}

// ---- The end's own order -----------------------------------------------------------------------------

// Whether the library's end has ended Media Foundation yet, and the readers let go of after that. The
// processing thread is let go inside the end once the sound system's end has left it: at the window's
// end, between the end's two looks at the thread.
volatile LONG MediaFoundationEnded = 0, ReadersGoneAfter = 0;
decltype(WinAPITable.MFShutdown) SystemMFShutdown = nullptr;
decltype(WinAPITable.UnregisterClassW) SystemUnregisterClass = nullptr;

HRESULT WINAPI MFShutdownNoted()
{
    InterlockedExchange(&MediaFoundationEnded, 1);
    return SystemMFShutdown();
}

BOOL WINAPI UnregisterClassLettingThePassGo(LPCWSTR name, HINSTANCE instance)
{
    HANDLE left = SoundWinState.ProcessThreadLeft;
    if (left != nullptr && InterlockedCompareExchange(&HoldPass, 0, 1) == 1) {
        SetEvent(PassRelease);
        WaitForSingleObject(left, Scaled(5000));
    }
    return SystemUnregisterClass(name, instance);
}

struct NotingReader final : HoldableReader {
    ~NotingReader() override
    {
        if (InterlockedCompareExchange(&MediaFoundationEnded, 0, 0) != 0) InterlockedIncrement(&ReadersGoneAfter);
    }
};

HRESULT WINAPI NotingReaderCreation(IMFByteStream*, IMFAttributes*, IMFSourceReader** reader)
{
    *reader = new NotingReader();
    return S_OK;
}

// ---- The library -----------------------------------------------------------------------------------------

// The whole library started on the fake endpoint, or with waveOut chosen first on the fake waveOut
// device; both play in time.
void StartLibrary(bool waveOut = false)
{
    FakeWasapi::Settings settings;
    settings.RealTimeDevice = true;
    FakeWasapi::Install(settings);
    if (waveOut) {
        FakeWaveOut::Install();
        SoundWinState.UseWaveOut = 1;
    }
    WindowTest::StartLibraryForSuite();
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(SoundSystemState.Initialized, 1);
    if (waveOut) {
        ASSERT_EQ(SoundWinState.WaveOutDevice, FakeWaveOut::Device) << "the fake waveOut device is the output";
    } else {
        ASSERT_NE(SoundWinState.WasapiAudioClient, nullptr) << "the fake endpoint is the output";
    }
    ASSERT_NE(SoundWinState.ProcessThread, nullptr);
}

std::vector<uint8_t> ToneImage(double seconds)
{
    const int rate = 48000;
    std::vector<int16_t> samples((size_t)(rate * seconds));
    for (size_t i = 0; i < samples.size(); i++) samples[i] = (int16_t)(8000 * sin(2 * 3.14159265358979 * 440.0 * (double)i / rate));
    return SoundHandleTestSupport::WaveImage(SoundMixTest::Pcm16(samples), SoundMixTest::PcmFormat(1, 16, rate));
}

HandleValue LoadSound(const std::vector<uint8_t>& image, int dataType, int disableFlags)
{
    SoundLoadParam param;
    Sound_LoadParam_Init(&param);
    param.DataType = dataType;
    param.ConvertDisableFlags = disableFlags;
    return LoadSoundFromMemImageWithParam(&param, 1, -1, image.data(), (int64_t)image.size(), 1, -1, 0, 0);
}

// Pumps the library's messages (the per-frame services, the device check among them) until the
// condition holds.
template <class Condition> bool PumpUntil(DWORD limit, Condition condition)
{
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > limit) return false;
        PollMessages();
        Sleep(5);
    }
    return true;
}

class SoundLeftBehindTest : public ::testing::TestWithParam<LeftCase> {
protected:
    void SetUp() override
    {
        if (!SoundCapture::CapturePath().empty()) GTEST_SKIP() << "the device run has a device of its own";
        SoundCapture::ResetSwitches();
        WindowTest::PinXInputLibraries();  // kept across the library's starts and ends
        WinAPI_EnsureLoaded();
        SystemTimeGetTime = WinAPITable.timeGetTime;
        systemCreateReader_ = WinAPITable.MFCreateSourceReaderFromByteStream;
        PassHeld = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        PassRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        Reads = new ReaderHold();
        const HMODULE mfplat = LoadLibraryW(L"mfplat.dll");
        mfplat_ = mfplat;
        if (mfplat != nullptr) {
            Reads->CreateSample = reinterpret_cast<decltype(Reads->CreateSample)>(GetProcAddress(mfplat, "MFCreateSample"));
            Reads->CreateMemoryBuffer =
                reinterpret_cast<decltype(Reads->CreateMemoryBuffer)>(GetProcAddress(mfplat, "MFCreateMemoryBuffer"));
        }
        platformLoaded_ = MediaCall_SetPlatformLoaded(1);
        MemoryState.CheckEachTime = 1;
    }
    void TearDown() override
    {
        if (IsSkipped()) return;
        // Whatever is still held goes, and the library ends, on every path.
        InterlockedExchange(&HoldPass, 0);
        SetEvent(PassRelease);
        InterlockedExchange(&Reads->Armed, 0);
        SetEvent(Reads->Release);
        FakeWasapi::ReleaseStall();
        FakeWaveOut::ReleaseWrites();
        TerminateLibrary();
        WaitFor(Scaled(20000), [] { return SoundWin_OutputThreadsRunning() == 0 && MediaCall_GivenUpCount() == 0; });
        HANDLE left = SoundWinState.ProcessThreadLeft;
        if (left != nullptr) WaitForSingleObject(left, Scaled(20000));
        Sound_TakeBackLeftovers();
        MemoryState.CheckEachTime = 0;
        WinAPI_EnsureLoaded();
        WinAPITable.timeGetTime = SystemTimeGetTime;
        WinAPITable.MFCreateSourceReaderFromByteStream = systemCreateReader_;
        FakeWasapi::Uninstall();
        FakeWaveOut::Uninstall();
        MediaCall_SetPlatformLoaded(platformLoaded_);
        MediaCall_Input_ForgetAll();
        CloseHandle(PassHeld);
        CloseHandle(PassRelease);
        PassHeld = PassRelease = nullptr;
        delete Reads;
        Reads = nullptr;
        if (mfplat_ != nullptr) FreeLibrary(mfplat_);
        WindowTest::UnpinXInputLibraries();
        SoundCapture::ResetSwitches();
    }
    HMODULE mfplat_ = nullptr;
    WinAPI_MFCreateSourceReaderFromByteStreamProc systemCreateReader_ = nullptr;
    LONG platformLoaded_ = 0;
    SoundCapture::ComScope com_;
};

}  // namespace

TEST_P(SoundLeftBehindTest, TheLibraryEndsInItsBoundStartsAgainAndPlays)
{
    const LeftCase& c = GetParam();
    if ((c.What & MediaRead) && (Reads->CreateSample == nullptr || WinAPITable.MFCreateMediaType == nullptr))
        GTEST_SKIP() << "no Media Foundation";
    WinAPITable.timeGetTime = TimeGetTimeHoldingThePass;
    WinAPITable.MFCreateSourceReaderFromByteStream = HoldableReaderCreation;
    const bool waveOut = (c.What & WaveOutWrite) != 0;
    StartLibrary(waveOut);
    if (HasFatalFailure()) return;
    if (c.What & SerialisingDriver) FakeWaveOut::SerialiseCalls();
    // What the device took: the endpoint's renders, or the waveOut device's writes.
    auto fed = [waveOut] { return waveOut ? FakeWaveOut::Writes() : FakeWasapi::RenderCalls(); };

    // A looped sound plays, and (for the stuck read) a stream decoded through Media Foundation.
    const std::vector<uint8_t> tone = ToneImage(0.5);
    const HandleValue looped = LoadSound(tone, 0, 0);
    ASSERT_GE(looped, 0);
    ASSERT_EQ(StartSoundPlayback(looped, SoundPlayType_Loop, 1), 0);
    if (c.What & MediaRead) {
        const std::vector<uint8_t> bytes(20000, 0x33);
        const HandleValue stream = LoadSound(bytes, 2, ~SoundConvertDisable_MediaFoundation);
        ASSERT_GE(stream, 0);
        ASSERT_EQ(StartSoundPlayback(stream, SoundPlayType_Back, 1), 0);
    }
    ASSERT_TRUE(PumpUntil(Scaled(2000), [&] { return fed() > 10; })) << "the device is fed";

    if (c.What & ReleaseOfTheOldOpening) {
        // The device fails: the output lets go of the opening on the device thread, whose first
        // release does not return.
        FakeWasapi::SetBehaviour(FakeWasapi::Behaviour::FailsAndStallsReleases);
        ASSERT_TRUE(PumpUntil(Scaled(5000), [] { return FakeWasapi::CallsInside() > 0; })) << "the release is under way";
    }
    if (c.What & EveryDeviceCall) {
        FakeWasapi::SetBehaviour(FakeWasapi::Behaviour::StallsEverything);
        // The render thread's call, then the new opening the output is opened again with.
        ASSERT_TRUE(PumpUntil(Scaled(5000), [] { return FakeWasapi::CallsInside() >= 2 && SoundWin_Wasapi_IsReopening() == 1; }))
            << "the device thread is inside the device";
    }
    if (c.What & ProcessingPass) {
        InterlockedExchange(&HoldPass, 1);
        ASSERT_EQ(WaitForSingleObject(PassHeld, Scaled(2000)), WAIT_OBJECT_0) << "the pass is under way";
    }
    if (c.What & MediaRead) {
        InterlockedExchange(&Reads->Armed, 1);
        ASSERT_TRUE(PumpUntil(Scaled(5000), [] { return WaitForSingleObject(Reads->Entered, 0) == WAIT_OBJECT_0; }))
            << "the stream's refill waits for its read";
    }
    if (c.What & WaveOutWrite) {
        FakeWaveOut::HoldWrites();
        ASSERT_TRUE(PumpUntil(Scaled(2000), [] { return FakeWaveOut::WritesInside() > 0; })) << "the refill thread is inside waveOutWrite";
    }

    const DWORD ending = GetTickCount();
    ASSERT_EQ(TerminateLibrary(), 0);
    const DWORD endTook = GetTickCount() - ending;
    printf("%s: the library ended in %lu ms\n", c.Name, (unsigned long)endTook);
    EXPECT_LE(endTook, (DWORD)SOUND_THREAD_END_WAIT_MS + Scaled(5000));
    if (waveOut) {
        EXPECT_NE(FoundationTest::ReadLog().find(L"waveOut のバッファとイベントは解放せずに残します"), std::wstring::npos)
            << "the log says what the refill thread left behind keeps";
    }
    const bool processLeft = (c.What & (ProcessingPass | MediaRead)) != 0;
    HANDLE left = nullptr;
    if (processLeft) {
        ASSERT_NE(SoundWinState.ProcessThreadLeft, nullptr) << "the processing thread was left";
        DuplicateHandle(GetCurrentProcess(), SoundWinState.ProcessThreadLeft, GetCurrentProcess(), &left, SYNCHRONIZE, FALSE, 0);
    }

    // The system function table as the end's last step leaves it, unloaded (the call gate's release
    // loads it again at once: a call that returns in between finds it so): the threads left inside the
    // device must not need it. (A processing thread left running keeps it loaded.)
    if (!processLeft) WinAPI_UnloadAll();

    // What was stuck returns after the end (a waveOut write takes its header's data as it comes back).
    // A read waited for is given up within its limit first, after the end.
    FakeWasapi::ReleaseStall();
    FakeWaveOut::ReleaseWrites();
    InterlockedExchange(&HoldPass, 0);
    SetEvent(PassRelease);
    if (left != nullptr) {
        EXPECT_EQ(WaitForSingleObject(left, Scaled(MediaCall_TimeLimitMs + 5000)), WAIT_OBJECT_0) << "the processing thread ends";
        CloseHandle(left);
    }
    InterlockedExchange(&Reads->Armed, 0);
    SetEvent(Reads->Release);
    EXPECT_GE(WaitFor(Scaled(10000), [] { return SoundWin_OutputThreadsRunning() == 0; }), 0) << "the output's threads end";
    EXPECT_GE(WaitFor(Scaled(10000), [] { return MediaCall_GivenUpCount() == 0; }), 0) << "the given-up read is let go of";
    EXPECT_EQ(FakeWasapi::CallsAfterRelease(), 0) << "nothing of the endpoint is called after its release";
    if (waveOut) {
        EXPECT_EQ(FakeWaveOut::WritesAfterClose(), 0) << "nothing is written to the waveOut device after its close";
    }
    if (MemoryState.SetUp) Memory_CheckHeaps();

    // The library starts again, takes back what was left, and plays through the device.
    StartLibrary(waveOut);
    if (HasFatalFailure()) return;
    EXPECT_EQ(SoundWinState.ProcessThreadLeft, nullptr);
    const HandleValue again = LoadSound(ToneImage(0.3), 0, 0);
    ASSERT_GE(again, 0);
    const LONG renders = fed();
    const DWORD started = GetTickCount();
    ASSERT_EQ(StartSoundPlayback(again, SoundPlayType_Back, 1), 0);
    EXPECT_TRUE(PumpUntil(300 + Scaled(1500), [&] { return IsSoundPlaying(again) == 0; })) << "the sound ends";
    printf("%s: a sound of 300 ms after the new start ended after %lu ms\n", c.Name, (unsigned long)(GetTickCount() - started));
    EXPECT_TRUE(PumpUntil(Scaled(2000), [&] { return fed() > renders + 10; })) << "the device takes the mix";
    ASSERT_EQ(TerminateLibrary(), 0);
    EXPECT_EQ(MemoryState.AllocBlockCount, 0) << "nothing of the first run is left";
}

INSTANTIATE_TEST_SUITE_P(Stuck, SoundLeftBehindTest,
                         ::testing::Values(LeftCase{"ReleaseOfTheOldOpening", ReleaseOfTheOldOpening},
                                           LeftCase{"EveryDeviceCall", EveryDeviceCall}, LeftCase{"ProcessingPass", ProcessingPass},
                                           LeftCase{"MediaRead", MediaRead},
                                           LeftCase{"EveryDeviceCallAndAMediaRead", EveryDeviceCall | MediaRead},
                                           LeftCase{"WaveOutWrite", WaveOutWrite},
                                           LeftCase{"WaveOutWriteOnASerialisingDriver", WaveOutWrite | SerialisingDriver}),
                         [](const ::testing::TestParamInfo<LeftCase>& info) { return std::string(info.param.Name); });

// A processing thread left by the sound system's end that ends before the library's end is done (here
// while the window ends) has its sounds taken back by the end, with their Media Foundation readers, before
// Media Foundation ends (which it then does all the same). (COM ends after them too; the tests' own
// apartment keeps the library from starting its own here.)
TEST_F(SoundLeftBehindTest, AThreadEndingDuringTheEndHasItsSoundsTakenBackBeforeMediaFoundationEnds)
{
    if (Reads->CreateSample == nullptr || WinAPITable.MFCreateMediaType == nullptr || WinAPITable.MFShutdown == nullptr)
        GTEST_SKIP() << "no Media Foundation";
    WinAPITable.timeGetTime = TimeGetTimeHoldingThePass;
    WinAPITable.MFCreateSourceReaderFromByteStream = NotingReaderCreation;
    MediaFoundationEnded = 0;
    ReadersGoneAfter = 0;
    StartLibrary();
    if (HasFatalFailure()) return;
    const std::vector<uint8_t> bytes(20000, 0x33);
    const HandleValue stream = LoadSound(bytes, 2, ~SoundConvertDisable_MediaFoundation);
    ASSERT_GE(stream, 0);
    ASSERT_EQ(StartSoundPlayback(stream, SoundPlayType_Loop, 1), 0);
    ASSERT_TRUE(PumpUntil(Scaled(2000), [] { return FakeWasapi::RenderCalls() > 10; })) << "the device is fed";
    InterlockedExchange(&HoldPass, 1);
    ASSERT_EQ(WaitForSingleObject(PassHeld, Scaled(2000)), WAIT_OBJECT_0) << "the pass is under way";

    struct Hooks {
        Hooks()
        {
            SystemMFShutdown = WinAPITable.MFShutdown;
            SystemUnregisterClass = WinAPITable.UnregisterClassW;
            WinAPITable.MFShutdown = MFShutdownNoted;
            WinAPITable.UnregisterClassW = UnregisterClassLettingThePassGo;
        }
        ~Hooks()
        {
            WinAPI_EnsureLoaded();
            WinAPITable.MFShutdown = SystemMFShutdown;
            WinAPITable.UnregisterClassW = SystemUnregisterClass;
        }
    } hooks;
    ASSERT_EQ(TerminateLibrary(), 0);
    EXPECT_EQ(HoldPass, 0) << "the thread was let go during the end";
    EXPECT_EQ(SoundWinState.ProcessThreadLeft, nullptr) << "the end took its sounds back";
    EXPECT_EQ(MediaFoundationEnded, 1) << "Media Foundation ended";
    EXPECT_EQ(ReadersGoneAfter, 0) << "a reader of its sounds was let go of after Media Foundation had ended";
}

// A device that does not answer when the library starts (no call of it returns, the creation of its
// enumerator first): the start ends within its bound without it, a sound plays through to its end all
// the same (mixed by the clock), and once the device answers the output opens on it and the device
// takes the mix, without a call of the pump waiting for it.
namespace {

// A sound of 300 ms plays to its end through the fake endpoint, which takes the mix.
void PlayThroughTheEndpoint()
{
    const LONG renders = FakeWasapi::RenderCalls();
    const HandleValue again = LoadSound(ToneImage(0.3), 0, 0);
    ASSERT_GE(again, 0);
    ASSERT_EQ(StartSoundPlayback(again, SoundPlayType_Back, 1), 0);
    EXPECT_TRUE(PumpUntil(300 + Scaled(1500), [&] { return IsSoundPlaying(again) == 0; })) << "the sound ends";
    EXPECT_GT(FakeWasapi::RenderCalls(), renders + 10) << "the device takes the mix";
}

// Lets the device answer after a while, in case a start waits for it (unless the test ends first).
HANDLE ReleaserStop = nullptr;
DWORD WINAPI ReleaseTheDeviceLater(LPVOID parameter)
{
    if (WaitForSingleObject(ReleaserStop, (DWORD)(uintptr_t)parameter) == WAIT_TIMEOUT) FakeWasapi::ReleaseStall();
    return 0;
}

}  // namespace

TEST(SoundStuckAtStartTest, TheLibraryStartsInItsBoundAndPlaysOnceTheDeviceAnswers)
{
    if (!SoundCapture::CapturePath().empty()) GTEST_SKIP() << "the device run has a device of its own";
    SoundCapture::ResetSwitches();
    SoundCapture::ComScope com;
    struct Ending {
        HANDLE Releaser = nullptr;
        Ending() { WindowTest::PinXInputLibraries(); }
        ~Ending()
        {
            FakeWasapi::ReleaseStall();
            TerminateLibrary();
            if (Releaser != nullptr) {
                SetEvent(ReleaserStop);
                WaitForSingleObject(Releaser, INFINITE);
                CloseHandle(Releaser);
            }
            CloseHandle(ReleaserStop);
            ReleaserStop = nullptr;
            FakeWasapi::Uninstall();
            WindowTest::UnpinXInputLibraries();
            SoundCapture::ResetSwitches();
        }
    } ending;
    // A start with the device answering, for the time a start takes here.
    const DWORD answering = GetTickCount();
    StartLibrary();
    const DWORD startWithTheDevice = GetTickCount() - answering;
    if (HasFatalFailure()) return;
    ASSERT_EQ(TerminateLibrary(), 0);

    FakeWasapi::Settings settings;
    settings.RealTimeDevice = true;
    FakeWasapi::Install(settings);  // into the table the end let go of
    FakeWasapi::SetBehaviour(FakeWasapi::Behaviour::StallsEverything);
    ReleaserStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ending.Releaser = CreateThread(nullptr, 0, ReleaseTheDeviceLater, (LPVOID)(uintptr_t)Scaled(15000), 0, nullptr);

    const DWORD starting = GetTickCount();
    WindowTest::StartLibraryForSuite();
    const DWORD startTook = GetTickCount() - starting;
    if (HasFatalFailure()) return;
    printf("the library started in %lu ms with the device answering, in %lu ms with a device that does not answer\n",
           (unsigned long)startWithTheDevice, (unsigned long)startTook);
    EXPECT_LE(startTook, startWithTheDevice + (DWORD)SOUND_OPEN_WAIT_MS + Scaled(1500)) << "the start waited for the device";
    ASSERT_EQ(SoundSystemState.Initialized, 1);
    ASSERT_EQ(SoundSystemState.SoftwareMixing, 1);

    const HandleValue sound = LoadSound(ToneImage(0.5), 0, 0);
    ASSERT_GE(sound, 0);
    const DWORD started = GetTickCount();
    ASSERT_EQ(StartSoundPlayback(sound, SoundPlayType_Back, 1), 0);
    EXPECT_TRUE(PumpUntil(500 + Scaled(1000), [&] { return IsSoundPlaying(sound) == 0; })) << "the sound ends without the device";
    printf("a sound of 500 ms ended after %lu ms\n", (unsigned long)(GetTickCount() - started));

    // The device answers (and plays): the output opens on it.
    FakeWasapi::SetBehaviour(FakeWasapi::Behaviour::Plays);
    EXPECT_TRUE(PumpUntil(Scaled(5000), [] { return SoundWinState.WasapiAudioClient != nullptr; })) << "the output opened on the device";
    PlayThroughTheEndpoint();
}

// The device's opening that the start went on without fails after the start's bound (its enumerator
// answers late, with a failure): the output falls back as after a failure within the start,
// DirectSound first (here there is none: the device-less output goes on, and a sound plays out by the
// clock meanwhile), and WASAPI is tried again in the device-less output's turn, which opens the
// output on the endpoint once it is there.
TEST(SoundStuckAtStartTest, AStartThatFailsLateFallsBackAsOneThatFailsAtOnce)
{
    if (!SoundCapture::CapturePath().empty()) GTEST_SKIP() << "the device run has a device of its own";
    SoundCapture::ResetSwitches();
    SoundCapture::ComScope com;
    struct Ending {
        Ending() { WindowTest::PinXInputLibraries(); }
        ~Ending()
        {
            FakeWasapi::ReleaseStall();
            TerminateLibrary();
            FakeWasapi::Uninstall();
            WindowTest::UnpinXInputLibraries();
            SoundCapture::ResetSwitches();
        }
    } ending;
    FakeWasapi::Settings settings;
    settings.RealTimeDevice = true;
    settings.FailEnumerator = true;
    FakeWasapi::Install(settings);
    FakeWasapi::SetBehaviour(FakeWasapi::Behaviour::StallsEverything);
    WindowTest::StartLibraryForSuite();
    if (HasFatalFailure()) return;
    ASSERT_EQ(SoundSystemState.Initialized, 1);
    ASSERT_EQ(SoundWinState.Deviceless, 1) << "the start went on without the device";
    ASSERT_EQ(SoundWinState.UseDirectSoundFamily, 0);

    const HandleValue sound = LoadSound(ToneImage(0.5), 0, 0);
    ASSERT_GE(sound, 0);
    ASSERT_EQ(StartSoundPlayback(sound, SoundPlayType_Back, 1), 0);
    FakeWasapi::SetBehaviour(FakeWasapi::Behaviour::Plays);  // the device answers: its enumerator cannot be made
    // (The fall-back runs whole within one pass of the pump, on this thread.)
    EXPECT_TRUE(PumpUntil(Scaled(10000), [] { return SoundWinState.UseDirectSoundFamily == 1; }))
        << "the late failure fell back as a failure within the start does";
    EXPECT_NE(FoundationTest::ReadLog().find(L"DirectSound の初期化を行います"), std::wstring::npos) << "DirectSound was tried";
    EXPECT_EQ(SoundWinState.OutputDevice, 1u) << "without DirectSound the device-less output goes on";
    EXPECT_EQ(SoundSystemState.SoftwareMixing, 1);
    EXPECT_TRUE(PumpUntil(500 + Scaled(1000), [&] { return IsSoundPlaying(sound) == 0; })) << "the sound plays out by the clock";

    // The endpoint is there again: the device-less output opens the output on it in its turn.
    FakeWasapi::Current().FailEnumerator = false;
    EXPECT_TRUE(PumpUntil(Scaled(20000), [] { return SoundWinState.WasapiAudioClient != nullptr && SoundWin_Wasapi_IsReopening() == 0; }))
        << "the output opened on the device";
    EXPECT_EQ(SoundWinState.UseDirectSoundFamily, 0);
    PlayThroughTheEndpoint();
}
