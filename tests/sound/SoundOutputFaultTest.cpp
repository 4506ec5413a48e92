// A self-mixed output whatever its device does. WASAPI through an endpoint of the test's own that
// plays by the wall clock (FakeWasapi) and fails to start, fails in the middle, stops taking sound,
// takes everything it is given at each period (as Wine's file device does), is fed by a starved or a
// 20 ms late render thread, stalls in a call, cannot be opened again after a device change; and no
// device at all. Each time a normal sound of a second ends within its length and a bounded margin,
// a stream longer than its ring is refilled and ends, a soft-sound player is fed until it runs dry,
// a failed feed is opened again, and the sound system ends within its bound. The module runs on its
// own (no window): its own processing thread refills and feeds.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../foundation/LogReadBack.h"
#include "FakeWasapi.h"
#include "SoundCaptureSupport.h"
#include "SoundHandleTestSupport.h"
#include "foundation/VtHandle.h"
#include "foundation/VtWinAPI.h"
#include "sound/VtSoundHandle.h"
#include "sound/VtSoundSoft.h"

using namespace Vantrel;
using SoundCapture::Scaled;
using SoundCapture::WaitFor;

namespace {

using Behaviour = FakeWasapi::Behaviour;

struct FaultCase {
    const char* Name;
    Behaviour During;       // what the device does from 100 ms into the first sound
    bool FailStart;         // IAudioClient::Start fails
    bool NoDevice;          // no endpoint at all
    DWORD StarveMs;         // every wake of the render thread comes this much later
    DWORD LateMs;           // every seventh wake of the render thread comes this much later
    bool ReopenFails;       // a device change after the start, and no endpoint to open again
    bool Reopens;           // the failure is seen, and the per-frame check opens the output again
};

// The render thread's waits for the device's event (or its sleeps), starved or late as the case
// says: the thread gets the processor that much later.
decltype(WinAPITable.Sleep) SystemSleep = nullptr;
decltype(WinAPITable.WaitForSingleObject) SystemWait = nullptr;
DWORD StarveMs = 0, LateMs = 0;
volatile LONG RenderWaits = 0;
DWORD RenderThreadDelay()
{
    if (SoundWinState.WasapiThread == nullptr || GetCurrentThreadId() != GetThreadId(SoundWinState.WasapiThread)) return 0;
    const LONG count = InterlockedIncrement(&RenderWaits);
    return StarveMs + (count % 7 == 0 ? LateMs : 0);
}
void WINAPI FaultSleep(DWORD milliseconds) { SystemSleep(milliseconds + RenderThreadDelay()); }
DWORD WINAPI FaultWait(HANDLE handle, DWORD milliseconds)
{
    if (handle != nullptr && handle == SoundWinState.WasapiEvent) {
        const DWORD delay = RenderThreadDelay();
        if (delay > 0) SystemSleep(delay);
    }
    return SystemWait(handle, milliseconds);
}

struct DelayGuard {
    DelayGuard(DWORD starve, DWORD late)
    {
        WinAPI_EnsureLoaded();
        SystemSleep = WinAPITable.Sleep;
        SystemWait = WinAPITable.WaitForSingleObject;
        StarveMs = starve;
        LateMs = late;
        RenderWaits = 0;
        WinAPITable.Sleep = FaultSleep;
        WinAPITable.WaitForSingleObject = FaultWait;
    }
    ~DelayGuard()
    {
        WinAPITable.Sleep = SystemSleep;
        WinAPITable.WaitForSingleObject = SystemWait;
    }
};

std::vector<uint8_t> ToneImage(int rate, int channels, double seconds)
{
    const int frames = (int)(rate * seconds);
    std::vector<int16_t> samples((size_t)frames * channels);
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++) samples[(size_t)i * channels + c] = (int16_t)(8000 * sin(2 * 3.14159265358979 * 440.0 * i / rate));
    return SoundHandleTestSupport::WaveImage(SoundMixTest::Pcm16(samples), SoundMixTest::PcmFormat(channels, 16, rate));
}

// A sound loaded from its image with the default load settings, or streamed from it (`stream`).
HandleValue LoadSoundImage(const std::vector<uint8_t>& image, bool stream = false)
{
    SoundLoadParam param;
    Sound_LoadParam_Init(&param);
    if (stream) param.DataType = 2;
    return LoadSoundFromMemImageWithParam(&param, 1, -1, image.data(), (int64_t)image.size(), 1, -1, 0, 0);
}

// Milliseconds until the condition holds, or -1 when it did not within the limit.
class SoundOutputFaultTest : public ::testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override
    {
        if (!SoundCapture::CapturePath().empty()) GTEST_SKIP() << "the device run has a device of its own";
        SoundCapture::ResetSwitches();
    }
    void TearDown() override
    {
        Sound_Terminate();
        FakeWasapi::Uninstall();
        SoundCapture::ResetSwitches();
    }
    SoundCapture::ComScope Com;
};

}  // namespace

TEST_P(SoundOutputFaultTest, SoundsEndStreamsAndPlayersAreFedAndTheEndIsBounded)
{
    const FaultCase& c = GetParam();
    const DWORD margin = Scaled(750);
    FakeWasapi::Settings settings;
    settings.RealTimeDevice = true;
    settings.StartResult = c.FailStart ? AUDCLNT_E_DEVICE_INVALIDATED : S_OK;
    settings.FailEnumerator = c.NoDevice;
    FakeWasapi::Install(settings);
    if (c.During == Behaviour::DrainsEverything) FakeWasapi::SetBehaviour(c.During);
    DelayGuard delays(c.StarveMs, c.LateMs);

    ASSERT_EQ(Sound_Initialize(), 0);
    ASSERT_EQ(SoundSystemState.SoftwareMixing, 1);
    EXPECT_EQ(SoundWinState.Deviceless, c.FailStart || c.NoDevice ? 1 : 0) << "no device: the output of last resort";
    EXPECT_NE(SoundWinState.ProcessThread, nullptr) << "the module counts the processors itself";
    if (c.ReopenFails) {
        FakeWasapi::Current().FailEnumerator = true;
        ASSERT_NE(FakeWasapi::Notification(), nullptr);
        FakeWasapi::Notification()->OnDefaultDeviceChanged(eRender, eConsole, L"{1}");
        EXPECT_EQ(Sound_ProcessDeviceChange(), 0);
        EXPECT_EQ(SoundWinState.WasapiReopenPending, 1);
        EXPECT_EQ(SoundWinState.WasapiAudioClient, nullptr);
    }

    // A normal sound of a second.
    const HandleValue sound = LoadSoundImage(ToneImage(48000, 1, 1.0));
    ASSERT_GE(sound, 0);
    const DWORD started = GetTickCount();
    ASSERT_EQ(StartSoundPlayback(sound, SoundPlayType_Back, 1), 0);
    if (c.During != Behaviour::Plays && c.During != Behaviour::DrainsEverything) {
        Sleep(100);
        FakeWasapi::SetBehaviour(c.During);
    }
    const LONG soundEnded = WaitFor(1000 + margin + Scaled(5000), [&] { return IsSoundPlaying(sound) == 0; });
    ASSERT_GE(soundEnded, 0) << "the sound never ended";
    const DWORD soundTook = GetTickCount() - started;
    printf("%s: a sound of 1 s ended after %lu ms\n", c.Name, (unsigned long)soundTook);
    EXPECT_LE(soundTook, 1000 + margin);

    // A stream of a second and a half: its ring of a second is primed with 0.75 s, refilled and
    // drained.
    const HandleValue stream = LoadSoundImage(ToneImage(44100, 2, 1.5), true);
    ASSERT_GE(stream, 0);
    ASSERT_EQ(SoundHandleTestSupport::Record(stream)->IsStream, 1);
    const DWORD streamStarted = GetTickCount();
    ASSERT_EQ(StartSoundPlayback(stream, SoundPlayType_Back, 1), 0);
    int64_t furthest = 0;
    const LONG streamEnded = WaitFor(1500 + margin + Scaled(5000), [&] {
        const int64_t at = GetSoundPosition(stream);
        if (at > furthest) furthest = at;
        return IsSoundPlaying(stream) == 0;
    });
    ASSERT_GE(streamEnded, 0) << "the stream never ended";
    const DWORD streamTook = GetTickCount() - streamStarted;
    printf("%s: a stream of 1.5 s ended after %lu ms, its position reached %.3f s\n", c.Name, (unsigned long)streamTook,
           (double)furthest / (44100 * 4));
    EXPECT_LE(streamTook, 1500 + margin);
    EXPECT_GT(furthest, (int64_t)44100 * 4) << "played beyond its first second: refilled";

    // A soft-sound player with a third of a second queued runs dry.
    const HandleValue player = SoftSound_MakePlayer(2, 16, 48000, 0);
    ASSERT_GE(player, 0);
    std::vector<int16_t> queued((size_t)16000 * 2, 1000);
    ASSERT_EQ(SoftSound_Player_AddData(player, queued.data(), 16000), 0);
    ASSERT_EQ(SoftSound_Player_Start(player), 0);
    const LONG dry = WaitFor(333 + margin + Scaled(5000), [&] {
        return SoftSound_Player_GetQueuedFrames(player) == 0 && SoftSound_Player_IsDry(player) == 1;
    });
    ASSERT_GE(dry, 0) << "the player was never fed to its end";
    EXPECT_LE((DWORD)dry, 333 + margin);

    if (c.Reopens) {
        EXPECT_EQ(SoundWinState.WasapiFault, 1) << "the failed feed was seen";
        FakeWasapi::SetBehaviour(Behaviour::Plays);
        const LONG calls = FakeWasapi::RenderCalls();
        EXPECT_TRUE(SoundCapture::SettleDeviceChange());
        EXPECT_EQ(FakeWasapi::Activations(), 2) << "opened again";
        EXPECT_EQ(SoundWinState.WasapiFault, 0);
        EXPECT_GE(WaitFor(Scaled(5000), [&] { return FakeWasapi::RenderCalls() > calls + 10; }), 0)
            << "the new opening feeds the device";
    } else if (!c.FailStart && !c.NoDevice && !c.ReopenFails) {
        EXPECT_EQ(SoundWinState.WasapiFault, c.During == Behaviour::Stalls ? 1 : 0);
    }

    EXPECT_EQ(Handle_Delete(sound, 0, 0), 0);
    EXPECT_EQ(Handle_Delete(stream, 0, 0), 0);
    EXPECT_EQ(Handle_Delete(player, 0, 0), 0);
    HANDLE render = nullptr;
    if (SoundWinState.WasapiThread != nullptr)
        DuplicateHandle(GetCurrentProcess(), SoundWinState.WasapiThread, GetCurrentProcess(), &render, SYNCHRONIZE, FALSE, 0);
    const DWORD ending = GetTickCount();
    EXPECT_EQ(Sound_Terminate(), 0);
    const DWORD endTook = GetTickCount() - ending;
    printf("%s: the sound system ended in %lu ms\n", c.Name, (unsigned long)endTook);
    EXPECT_LE(endTook, (DWORD)SOUND_THREAD_END_WAIT_MS + margin);
    // A render thread left inside a stalled call goes once the call returns, touching nothing.
    FakeWasapi::ReleaseStall();
    if (render != nullptr) {
        EXPECT_EQ(WaitForSingleObject(render, 10000), WAIT_OBJECT_0);
        CloseHandle(render);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, SoundOutputFaultTest,
    ::testing::Values(FaultCase{"FailsToStart", Behaviour::Plays, true, false, 0, 0, false, false},
                      FaultCase{"FailsInTheMiddle", Behaviour::Fails, false, false, 0, 0, false, true},
                      FaultCase{"StopsDraining", Behaviour::StopsDraining, false, false, 0, 0, false, true},
                      FaultCase{"DrainsEverything", Behaviour::DrainsEverything, false, false, 0, 0, false, false},
                      FaultCase{"Starved", Behaviour::Plays, false, false, 300, 0, false, false},
                      FaultCase{"Stalls", Behaviour::Stalls, false, false, 0, 0, false, false},
                      FaultCase{"LateBy20ms", Behaviour::Plays, false, false, 0, 20, false, false},
                      FaultCase{"NoDevice", Behaviour::Plays, false, true, 0, 0, false, false},
                      FaultCase{"ReopenFails", Behaviour::Plays, false, false, 0, 0, true, false}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.Name); });

// The sound module started on its own (no window, no device): its processing thread refills a
// stream of a second and a half (its ring holds a second) and the clock feed mixes it, so that the
// stream plays through to its end, every frame once and in order, and ends by itself.
TEST(SoundModuleAloneTest, StreamPlaysThroughItsEnd)
{
    if (!SoundCapture::CapturePath().empty()) GTEST_SKIP() << "the device run has a device of its own";
    SoundCapture::ResetSwitches();
    SoundCapture::ComScope com;
    FakeWasapi::Settings settings;
    settings.FailEnumerator = true;
    FakeWasapi::Install(settings);
    struct Ending {
        ~Ending()
        {
            Sound_Terminate();
            FakeWasapi::Uninstall();
            SoundCapture::ResetSwitches();
        }
    } ending;
    ASSERT_EQ(Sound_Initialize(), 0);
    ASSERT_EQ(SoundWinState.Deviceless, 1);
    ASSERT_EQ(SoundSystemState.SoftwareOutputRate, 44100);

    const std::string folder = SoundHandleTestSupport::WorkFolder();
    CreateDirectoryW(SoundHandleTestSupport::WindowsPath(folder).c_str(), nullptr);
    const std::string wave = folder + "/alone-stream.wav";
    ASSERT_EQ(Sound_BeginCapture(SoundHandleTestSupport::WindowsPath(wave).c_str()), 0);
    const int frames = 66150;
    const std::vector<int16_t> data = SoundHandleTestSupport::DistinctFrames(frames, 2);
    const std::vector<uint8_t> image = SoundHandleTestSupport::WaveImage(SoundMixTest::Pcm16(data), SoundMixTest::PcmFormat(2, 16, 44100));
    const HandleValue stream = LoadSoundImage(image, true);
    ASSERT_GE(stream, 0);
    ASSERT_EQ(StartSoundPlayback(stream, SoundPlayType_Back, 1), 0);
    const DWORD margin = Scaled(750);
    const LONG ended = WaitFor(1500 + margin + Scaled(5000), [&] { return IsSoundPlaying(stream) == 0; });
    ASSERT_GE(ended, 0) << "the stream never ended";
    EXPECT_LE((DWORD)ended, 1500 + margin);
    ASSERT_EQ(Sound_EndCapture(), 0);
    EXPECT_EQ(Handle_Delete(stream, 0, 0), 0);

    const std::vector<uint8_t> file = SoundHandleTestSupport::ReadFile(wave);
    ASSERT_GT(file.size(), 46u);
    const int16_t* out = (const int16_t*)(file.data() + 46);
    const size_t outFrames = (file.size() - 46) / 4;
    size_t first = 0;
    while (first < outFrames && out[2 * first] == 0 && out[2 * first + 1] == 0) first++;
    ASSERT_LE(first + frames, outFrames) << "the whole stream was mixed";
    EXPECT_EQ(memcmp(out + 2 * first, data.data(), data.size() * 2), 0) << "every frame once, in order";
    for (size_t i = first + frames; i < outFrames; i++) {
        ASSERT_EQ(out[2 * i], 0) << "silence after the end, frame " << i - first - frames;
        ASSERT_EQ(out[2 * i + 1], 0);
    }
}

// A device that stops answering altogether, 100 ms into a sound of a second: no call of it returns,
// its clock's and a new opening's included (or it first fails with an error, so that the per-frame
// check opens it again, and that opening stalls). A soft-sound player is fed meanwhile, so the
// processing thread asks for play positions all along. The clock feed mixes in the device's place
// and the sound ends on time, the per-frame check (run here every 10 ms as the pump runs it) never
// waits for the device, the shut-down ends within its bound, and what the threads left inside the
// device may still touch is left to them: nothing of the endpoint is called after its release.
namespace {

struct StallCase {
    const char* Name;
    bool FailsFirst;
};

// Milliseconds since a counter value.
double SinceMs(const LARGE_INTEGER& from)
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (double)(now.QuadPart - from.QuadPart) * 1000.0 / (double)frequency.QuadPart;
}

// One pass of the pump's device check, timed.
double TimedDeviceCheck()
{
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    Sound_ProcessDeviceChange();
    return SinceMs(start);
}

// The module on its own over the fake endpoint, with a log of the test's own.
template <class Case> class SoundDeviceCaseTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (!SoundCapture::CapturePath().empty()) GTEST_SKIP() << "the device run has a device of its own";
        SoundCapture::ResetSwitches();
        FoundationTest::StartFreshLog(L"SoundDeviceCaseTest.txt");
    }
    void TearDown() override
    {
        Sound_Terminate();
        FakeWasapi::Uninstall();
        SoundCapture::ResetSwitches();
    }
    // The device plays by the wall clock, doing from its start what it is told.
    void Start(Behaviour doing)
    {
        FakeWasapi::Settings settings;
        settings.RealTimeDevice = true;
        settings.FailAfterMilliseconds = 100;
        FakeWasapi::Install(settings);
        FakeWasapi::SetBehaviour(doing);
        ASSERT_EQ(Sound_Initialize(), 0);
        ASSERT_NE(SoundWinState.WasapiAudioClient, nullptr);
    }
    SoundCapture::ComScope Com;
};

class SoundStalledDeviceTest : public SoundDeviceCaseTest<StallCase> {};

}  // namespace

TEST_P(SoundStalledDeviceTest, SoundsEndThePumpGoesOnAndTheEndIsBounded)
{
    const StallCase& c = GetParam();
    Start(Behaviour::Plays);
    if (HasFatalFailure()) return;

    const HandleValue player = SoftSound_MakePlayer(2, 16, 48000, 0);
    ASSERT_GE(player, 0);
    std::vector<int16_t> queued((size_t)48000 * 2 * 4, 1000);
    ASSERT_EQ(SoftSound_Player_AddData(player, queued.data(), 48000 * 4), 0);
    ASSERT_EQ(SoftSound_Player_Start(player), 0);
    const HandleValue sound = LoadSoundImage(ToneImage(48000, 1, 1.0));
    ASSERT_GE(sound, 0);
    const DWORD started = GetTickCount();
    ASSERT_EQ(StartSoundPlayback(sound, SoundPlayType_Back, 1), 0);
    Sleep(100);
    if (c.FailsFirst) {
        FakeWasapi::SetBehaviour(Behaviour::Fails);
        ASSERT_GE(WaitFor(Scaled(2000), [] { return SoundWinState.WasapiFault == 1; }), 0) << "the error was seen";
    }
    FakeWasapi::SetBehaviour(Behaviour::StallsEverything);

    double longest = 0;
    const DWORD limit = 1000 + Scaled(500);
    while (IsSoundPlaying(sound) == 1 && GetTickCount() - started <= limit + Scaled(3000)) {
        const double took = TimedDeviceCheck();
        if (took > longest) longest = took;
        Sleep(10);
    }
    const DWORD soundTook = GetTickCount() - started;
    printf("%s: a sound of 1 s ended after %lu ms; the longest device check took %.2f ms; the clock feed mixed %llu frames\n",
           c.Name, (unsigned long)soundTook, longest, (unsigned long long)SoundWin_ClockFeedFrames());
    EXPECT_EQ(IsSoundPlaying(sound), 0) << "the sound never ended";
    EXPECT_LE(soundTook, limit);
    EXPECT_GT(SoundWin_ClockFeedFrames(), 0u) << "the clock feed mixed in the device's place";
    // A few more passes while the device thread is inside the stalled opening.
    for (int i = 0; i < 20; i++) {
        const double took = TimedDeviceCheck();
        if (took > longest) longest = took;
        Sleep(10);
    }
    EXPECT_LE(longest, (double)Scaled(50)) << "the pump waited for the device";
    EXPECT_NE(FoundationTest::ReadLog().find(L"WASAPI の出力が止まったので開き直します"), std::wstring::npos);

    // The shut-down deletes the sound and the player itself.
    const DWORD ending = GetTickCount();
    EXPECT_EQ(Sound_Terminate(), 0);
    const DWORD endTook = GetTickCount() - ending;
    printf("%s: the sound system ended in %lu ms\n", c.Name, (unsigned long)endTook);
    EXPECT_LE(endTook, (DWORD)SOUND_THREAD_END_WAIT_MS + Scaled(750));
    EXPECT_NE(FoundationTest::ReadLog().find(L"応答しないスレッドが使っているため、WASAPI のオブジェクトは解放せずに残します"), std::wstring::npos);
    // The threads left inside the device come back once it answers, and touch nothing released.
    FakeWasapi::ReleaseStall();
    EXPECT_GE(WaitFor(Scaled(10000), [] { return SoundWin_OutputThreadsRunning() == 0; }), 0);
    EXPECT_EQ(FakeWasapi::CallsAfterRelease(), 0);
}

INSTANTIATE_TEST_SUITE_P(Devices, SoundStalledDeviceTest,
                         ::testing::Values(StallCase{"StallsEverything", false}, StallCase{"FailsThenStallsEverything", true}),
                         [](const ::testing::TestParamInfo<StallCase>& info) { return std::string(info.param.Name); });

// A device that keeps failing: one that opens but never takes sound, and one whose fault comes back
// 100 ms after each opening. The per-frame check (every 10 ms, as the pump runs it) opens it again
// at once the first time and then after a second, two, four...: a handful of openings in six
// seconds, one log line each, and never a wait in the check.
namespace {

struct KeepsFailingCase {
    const char* Name;
    Behaviour Doing;
};

class SoundKeepsFailingTest : public SoundDeviceCaseTest<KeepsFailingCase> {};

}  // namespace

TEST_P(SoundKeepsFailingTest, OpensAgainWithABackOffAndLogsOncePerAttempt)
{
    const KeepsFailingCase& c = GetParam();
    Start(c.Doing);
    if (HasFatalFailure()) return;
    const std::wstring startLog = FoundationTest::ReadLog();
    const size_t linesAtStart = (size_t)std::count(startLog.begin(), startLog.end(), L'\n');

    double longest = 0;
    const DWORD started = GetTickCount();
    size_t linesAfterTwoSeconds = 0;
    int openingsAfterTwoSeconds = 0;
    while (GetTickCount() - started < 6000) {
        const double took = TimedDeviceCheck();
        if (took > longest) longest = took;
        if (linesAfterTwoSeconds == 0 && GetTickCount() - started >= 2000) {
            const std::wstring log = FoundationTest::ReadLog();
            linesAfterTwoSeconds = (size_t)std::count(log.begin(), log.end(), L'\n');
            openingsAfterTwoSeconds = FakeWasapi::Activations();
        }
        Sleep(10);
    }
    const std::wstring log = FoundationTest::ReadLog();
    const size_t lines = (size_t)std::count(log.begin(), log.end(), L'\n');
    const int openings = FakeWasapi::Activations();
    printf("%s: %d openings in 6 s (%d after the first 2 s), %zu log lines (%zu after the first 2 s), the longest device check %.2f ms\n",
           c.Name, openings, openings - openingsAfterTwoSeconds, lines - linesAtStart, lines - linesAfterTwoSeconds, longest);
    EXPECT_GE(openings, 3) << "it is tried again";
    EXPECT_LE(openings, 5) << "a second, two, four... between the attempts";
    // From the third attempt on, one line each (the first opening again logs as a start does).
    EXPECT_LE(lines - linesAfterTwoSeconds, (size_t)(openings - openingsAfterTwoSeconds) + 1);
    EXPECT_LE(longest, (double)Scaled(50)) << "the pump waited for the device";
}

INSTANTIATE_TEST_SUITE_P(Devices, SoundKeepsFailingTest,
                         ::testing::Values(KeepsFailingCase{"NeverTakesSound", Behaviour::StopsDraining},
                                           KeepsFailingCase{"FailsAfterEachOpening", Behaviour::FailsEachOpening}),
                         [](const ::testing::TestParamInfo<KeepsFailingCase>& info) { return std::string(info.param.Name); });

// A processing thread that does not end: stuck in its pass while it holds the sound handles' lock
// (here in the time query of the streams' refill, held until the test lets it go). The shut-down
// ends within its bound all the same and leaves the thread the handles and locks it may still be
// inside (and says so); the sound system starts again only once the thread has ended.
namespace {

decltype(WinAPITable.timeGetTime) SystemTimeGetTime = nullptr;
volatile LONG HoldProcessThread = 0;
volatile LONG ProcessThreadHeld = 0;
HANDLE ProcessThreadRelease = nullptr;

DWORD WINAPI TimeGetTimeHoldingTheProcessThread()
{
    if (InterlockedCompareExchange(&HoldProcessThread, 0, 0) != 0 && GetCurrentThreadId() == SoundWinState.ProcessThreadId) {
        InterlockedIncrement(&ProcessThreadHeld);
        WaitForSingleObject(ProcessThreadRelease, 20000);
    }
    return SystemTimeGetTime();
}

// The module on its own with the device-less output, its processing thread held in its pass (in the
// time query of the streams' refill) once the test asks; the system's entries put back, the thread
// let go and taken back, and the module ended on every path.
class SoundProcessThreadLeftTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!SoundCapture::CapturePath().empty()) GTEST_SKIP() << "the device run has a device of its own";
        SoundCapture::ResetSwitches();
        FoundationTest::StartFreshLog(L"SoundProcessThreadLeftTest.txt");
        FakeWasapi::Settings settings;
        settings.FailEnumerator = true;
        FakeWasapi::Install(settings);
        WinAPI_EnsureLoaded();
        SystemTimeGetTime = WinAPITable.timeGetTime;
        systemSleep_ = WinAPITable.Sleep;
        systemWait_ = WinAPITable.WaitForSingleObject;
        ProcessThreadRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_EQ(Sound_Initialize(), 0);
        ASSERT_NE(SoundWinState.ProcessThread, nullptr);
    }
    void TearDown() override
    {
        if (IsSkipped()) return;
        InterlockedExchange(&HoldProcessThread, 0);
        SetEvent(ProcessThreadRelease);
        WinAPITable.timeGetTime = SystemTimeGetTime;
        WinAPITable.Sleep = systemSleep_;
        WinAPITable.WaitForSingleObject = systemWait_;
        for (int i = 0; i < 1000 && SoundWinState.ProcessThreadLeft != nullptr &&
                        WaitForSingleObject(SoundWinState.ProcessThreadLeft, 0) != WAIT_OBJECT_0;
             i++)
            Sleep(10);
        Sound_TakeBackLeftovers();
        Sound_Terminate();
        CloseHandle(ProcessThreadRelease);
        ProcessThreadRelease = nullptr;
        FakeWasapi::Uninstall();
        SoundCapture::ResetSwitches();
    }
    // Holds the processing thread in its next pass.
    void HoldThePass()
    {
        ProcessThreadHeld = 0;
        InterlockedExchange(&HoldProcessThread, 1);
        WinAPITable.timeGetTime = TimeGetTimeHoldingTheProcessThread;
        ASSERT_GE(WaitFor(Scaled(2000), [] { return ProcessThreadHeld > 0; }), 0) << "the pass is under way";
    }
    decltype(WinAPITable.Sleep) systemSleep_ = nullptr;
    decltype(WinAPITable.WaitForSingleObject) systemWait_ = nullptr;
    SoundCapture::ComScope com_;
};

}  // namespace

TEST_F(SoundProcessThreadLeftTest, ShutDownLeavesItItsHandlesAndTheNextStartWaitsForItsEnd)
{
    HoldThePass();
    if (HasFatalFailure()) return;

    const DWORD ending = GetTickCount();
    EXPECT_EQ(Sound_Terminate(), 0);
    const DWORD endTook = GetTickCount() - ending;
    printf("the sound system ended in %lu ms\n", (unsigned long)endTook);
    EXPECT_LE(endTook, (DWORD)SOUND_THREAD_END_WAIT_MS + Scaled(750));
    EXPECT_NE(SoundWinState.ProcessThreadLeft, nullptr);
    EXPECT_EQ(HandleManagerTable[HandleType_Sound].Initialized, 1) << "left to the thread";
    EXPECT_NE(FoundationTest::ReadLog().find(L"終了しなかったサウンド処理用スレッドが使うため、サウンドハンドルとロックは解放せずに残します"),
              std::wstring::npos);
    EXPECT_EQ(Sound_Initialize(), -1) << "not while the thread runs";

    InterlockedExchange(&HoldProcessThread, 0);
    SetEvent(ProcessThreadRelease);
    EXPECT_GE(WaitFor(Scaled(5000), [] { return WaitForSingleObject(SoundWinState.ProcessThreadLeft, 0) == WAIT_OBJECT_0; }), 0);
    EXPECT_EQ(Sound_Initialize(), 0) << "once it has ended";
    EXPECT_EQ(SoundWinState.ProcessThreadLeft, nullptr);
}

// A processing thread left at the end keeps its stop request: let go while the end still releases the
// output (here while it waits for the clock feed), it finishes the pass it was in and makes no other.
namespace {

decltype(WinAPITable.Sleep) LeftSystemSleep = nullptr;
decltype(WinAPITable.WaitForSingleObject) LeftSystemWait = nullptr;
volatile LONG PassReleased = 0;
volatile LONG SleepsAfterRelease = 0;
volatile LONG ReleasedDuringTheEnd = 0;

void WINAPI SleepCountingTheLeftThread(DWORD milliseconds)
{
    if (InterlockedCompareExchange(&PassReleased, 0, 0) != 0 && SoundWinState.ProcessThreadLeft != nullptr &&
        GetCurrentThreadId() == GetThreadId(SoundWinState.ProcessThreadLeft))
        InterlockedIncrement(&SleepsAfterRelease);
    LeftSystemSleep(milliseconds);
}

// The end's wait for the clock feed: the left thread is let go first, and given a while to go on.
DWORD WINAPI WaitReleasingTheLeftThread(HANDLE handle, DWORD milliseconds)
{
    HANDLE left = SoundWinState.ProcessThreadLeft;
    if (handle != nullptr && handle == SoundWinState.ClockFeedThread && left != nullptr &&
        InterlockedCompareExchange(&PassReleased, 1, 0) == 0) {
        InterlockedExchange(&ReleasedDuringTheEnd, 1);
        InterlockedExchange(&HoldProcessThread, 0);
        SetEvent(ProcessThreadRelease);
        for (int waited = 0; waited < 500 && InterlockedCompareExchange(&SleepsAfterRelease, 0, 0) == 0 &&
                             LeftSystemWait(left, 0) != WAIT_OBJECT_0;
             waited += 5)
            LeftSystemSleep(5);
    }
    return LeftSystemWait(handle, milliseconds);
}

}  // namespace

TEST_F(SoundProcessThreadLeftTest, ALeftThreadMakesNoFurtherPassWhileTheOutputGoes)
{
    ASSERT_NE(SoundWinState.ClockFeedThread, nullptr);
    LeftSystemSleep = systemSleep_;
    LeftSystemWait = systemWait_;
    PassReleased = 0;
    SleepsAfterRelease = 0;
    ReleasedDuringTheEnd = 0;
    HoldThePass();
    if (HasFatalFailure()) return;
    WinAPITable.Sleep = SleepCountingTheLeftThread;
    WinAPITable.WaitForSingleObject = WaitReleasingTheLeftThread;

    EXPECT_EQ(Sound_Terminate(), 0);
    EXPECT_EQ(ReleasedDuringTheEnd, 1) << "the thread was left and let go while the output went";
    ASSERT_NE(SoundWinState.ProcessThreadLeft, nullptr);
    EXPECT_GE(WaitFor(Scaled(2000), [] { return WaitForSingleObject(SoundWinState.ProcessThreadLeft, 0) == WAIT_OBJECT_0; }), 0)
        << "it ends after its pass";
    EXPECT_EQ(SleepsAfterRelease, 0) << "it went on to another pass";
}
