// WASAPI through an endpoint of the test's own (FakeWasapi): the exclusive-mode format search and its
// fall-back to shared mode, the retry walk over the formats with a fresh audio client each, the
// period adjustment inside that walk, the event-driven render thread, play positions that run on
// across a re-opening after a default-device change, and the audio clock never read after its
// release while the output is opened again.
#include <gtest/gtest.h>
#include <windows.h>
#include <mmreg.h>

#include <cmath>
#include <cstring>
#include <cwchar>
#include <vector>

#include "../foundation/LogReadBack.h"
#include "FakeWasapi.h"
#include "SoundCaptureSupport.h"
#include "SoundMixTestSupport.h"
#include "sound/VtSound.h"
#include "sound/VtSoundBuffer.h"
#include "sound/VtSoundMixer.h"
#include "sound/VtSoundSoft.h"
#include "sound/VtSoundWin.h"
#include "foundation/VtMemory.h"
#include "sound/VtSoundWave.h"
#include "sound/VtSoundHandle.h"
#include "foundation/VtHandle.h"
#include "foundation/VtWinAPI.h"

using namespace Vantrel;

namespace {

const GUID SubtypeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// The exclusive-mode format table: container bits, valid bits, float.
struct Row {
    int Bits, Valid;
    bool Float;
};
const Row Rows[5] = {{16, 16, false}, {24, 24, false}, {32, 24, false}, {32, 32, false}, {32, 32, true}};
const int Rates[6] = {44100, 48000, 88200, 96000, 176400, 192000};

bool Is(const WAVEFORMATEXTENSIBLE& f, int rate, int row)
{
    return f.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && f.Format.nChannels == 2 && (int)f.Format.nSamplesPerSec == rate &&
           f.Format.wBitsPerSample == Rows[row].Bits && f.Samples.wValidBitsPerSample == Rows[row].Valid &&
           IsEqualGUID(f.SubFormat, SubtypeFloat) == Rows[row].Float &&
           f.Format.nBlockAlign == 2 * Rows[row].Bits / 8 && f.Format.nAvgBytesPerSec == (DWORD)(rate * 2 * Rows[row].Bits / 8);
}

bool LogHas(const wchar_t* text)
{
    std::wstring wanted = text;
    if (!wanted.empty() && wanted.back() == L'\n') wanted.insert(wanted.size() - 1, L"\r");
    return FoundationTest::ReadLog().find(wanted) != std::wstring::npos;
}

class SoundWasapiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SoundCapture::ResetSwitches();
        FoundationTest::StartFreshLog(L"SoundWasapiTest.txt");
    }
    void TearDown() override
    {
        Hold.End();
        Sound_Terminate();
        FakeWasapi::Uninstall();
        SoundCapture::ResetSwitches();
    }
    void Open(const FakeWasapi::Settings& settings, bool exclusive)
    {
        FakeWasapi::Install(settings);
        SoundWinState.WasapiExclusive = exclusive ? 1 : 0;
        ASSERT_EQ(Sound_Initialize(), 0);
        ASSERT_EQ(SoundWinState.OutputDevice, 1u);
        ASSERT_NE(SoundWinState.WasapiAudioClient, nullptr);
    }
    // Mixes frames into a block of the output format, as the render thread would.
    void Mix(int frames)
    {
        std::vector<uint8_t> block((size_t)frames * SoundSystemState.Output.BlockAlign);
        ASSERT_EQ(SoundWin_MixInto(block.data(), frames), 0);
    }
    SoundCapture::ComScope Com;
    // For the tests that mix by hand in the render thread's place.
    SoundMixTest::ThreadHold Hold;
};

// A device that takes only 24-bit samples at 48 kHz in exclusive mode: after the wanted format
// (16 bits at 44.1 kHz) the search asks rate by rate, row by row, and opens the first one it accepts,
// event-driven, with that format published to the mixer.
TEST_F(SoundWasapiTest, ExclusiveSearchAsksRateByRateRowByRow)
{
    FakeWasapi::Settings settings;
    settings.ExclusiveSupported = [](const WAVEFORMATEXTENSIBLE& f) { return Is(f, 48000, 1); };
    Open(settings, true);
    const std::vector<WAVEFORMATEXTENSIBLE> asked = FakeWasapi::ExclusiveQueries();
    ASSERT_EQ(asked.size(), 8u);
    EXPECT_TRUE(Is(asked[0], 44100, 0));
    for (int row = 0; row < 5; row++) EXPECT_TRUE(Is(asked[1 + row], 44100, row)) << row;
    EXPECT_TRUE(Is(asked[6], 48000, 0));
    EXPECT_TRUE(Is(asked[7], 48000, 1));

    const std::vector<FakeWasapi::InitializeCall> calls = FakeWasapi::Initializations();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Mode, AUDCLNT_SHAREMODE_EXCLUSIVE);
    EXPECT_EQ(calls[0].Flags, (DWORD)AUDCLNT_STREAMFLAGS_EVENTCALLBACK);
    EXPECT_EQ(calls[0].Duration, 300000) << "the device period of 10 ms and 20 ms for a late render thread";
    EXPECT_EQ(calls[0].Periodicity, 300000);
    EXPECT_TRUE(Is(calls[0].Format, 48000, 1));
    EXPECT_EQ(SoundWinState.WasapiExclusive, 1);
    EXPECT_EQ(SoundSystemState.Output.SamplesPerSec, 48000u);
    EXPECT_EQ(SoundSystemState.Output.BitsPerSample, 24);
    EXPECT_EQ(SoundSystemState.Output.ValidBits, 24);
    EXPECT_EQ(SoundSystemState.Output.FloatFlag, 0);
    EXPECT_EQ(SoundSystemState.SoftwareOutputRate, 48000);
    EXPECT_NE(SoundWinState.WasapiEvent, nullptr);
    EXPECT_EQ(FakeWasapi::EventHandle(), SoundWinState.WasapiEvent);
    EXPECT_TRUE(LogHas(L"デバイスが指定のフォーマットに非対応だったため他のフォーマットでの初期化を試みます"));
    EXPECT_TRUE(LogHas(L"動作モード         : 排他モード"));
}

// No format at all in exclusive mode: the open fails without choosing DirectSound, and the choice
// loop's next pass opens the same endpoint in shared mode with its mix format.
TEST_F(SoundWasapiTest, ExclusiveWithoutAFormatFallsBackToSharedMode)
{
    FakeWasapi::Settings settings;
    Open(settings, true);
    EXPECT_EQ(FakeWasapi::ExclusiveQueries().size(), 31u) << "the wanted format, then all 30 of the table";
    EXPECT_EQ(SoundWinState.WasapiExclusive, 0);
    EXPECT_EQ(SoundWinState.UseDirectSoundFamily, 0);
    EXPECT_NE(SoundWinState.WasapiEvent, nullptr) << "shared mode is fed on the device's event too";
    EXPECT_EQ(FakeWasapi::EventHandle(), SoundWinState.WasapiEvent);
    const std::vector<FakeWasapi::InitializeCall> calls = FakeWasapi::Initializations();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Mode, AUDCLNT_SHAREMODE_SHARED);
    EXPECT_EQ(calls[0].Flags, (DWORD)AUDCLNT_STREAMFLAGS_EVENTCALLBACK);
    EXPECT_EQ(calls[0].Periodicity, 0);
    EXPECT_EQ(std::memcmp(&calls[0].Format, &FakeWasapi::Current().MixFormat, sizeof(WAVEFORMATEXTENSIBLE)), 0);
    EXPECT_EQ(SoundSystemState.Output.FloatFlag, 1);
    EXPECT_EQ(SoundSystemState.Output.SamplesPerSec, 48000u);
    EXPECT_TRUE(LogHas(L"WASAPI の排他モードがサポートするフォーマットが見つかりませんでした\n"));
    EXPECT_TRUE(LogHas(L"排他モードの初期化に失敗したので共有モードの初期化を試行します\n"));
    EXPECT_TRUE(LogHas(L"動作モード         : 共有モード\n"));
}

namespace {

// The render thread's waits against the paced device: each moves the device's clock on by the time
// the thread would have waited instead of waiting it, and every seventh comes late by feedLateMs
// (the thread waited behind the rest of a busy machine). The render thread waits for the device's
// event, which comes at the start of the next period; a device that never signals lets the wait run
// out instead (half a period). Other threads wait as asked.
volatile LONG feedSleeps = 0;
DWORD feedLateMs = 0;
bool deviceSignals = true;
decltype(WinAPITable.Sleep) systemSleep = nullptr;
decltype(WinAPITable.WaitForSingleObject) systemWait = nullptr;
DWORD FeedLateFrames()
{
    const LONG count = InterlockedIncrement(&feedSleeps);
    return count % 7 == 0 ? feedLateMs * SoundSystemState.Output.SamplesPerSec / 1000 : 0;
}
DWORD WINAPI PacedEventWait(HANDLE handle, DWORD milliseconds)
{
    if (handle == nullptr || handle != SoundWinState.WasapiEvent || InterlockedCompareExchange(&SoundWinState.WasapiRunning, 0, 0) != 1)
        return systemWait(handle, milliseconds);
    if (!deviceSignals) {
        FakeWasapi::AdvanceDevice(milliseconds * SoundSystemState.Output.SamplesPerSec / 1000 + FeedLateFrames());
        systemSleep(1);
        return WAIT_TIMEOUT;
    }
    // No event before the stream has started.
    const bool signalled = FakeWasapi::AdvanceDeviceToNextPeriod(FeedLateFrames());
    systemSleep(1);
    return signalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

struct LateFeedCase {
    const char* Name;
    bool Exclusive;
    bool Signals;           // the device signals its event (else the render thread's wait runs out)
    REFERENCE_TIME Buffer;  // the endpoint buffer asked for
    const char* Why;
};

}  // namespace

// A looped sound on a device that plays in time, fed by a render thread that now and then comes 20 ms
// late: the device never runs short of sound (no period of silence), over many wraps of the loop, in
// shared mode (a buffer that holds the lateness) and in exclusive mode (a period that holds it).
TEST_F(SoundWasapiTest, LateRenderThreadLeavesNoGapInALoopedSound)
{
    const LateFeedCase cases[] = {
        {"shared", false, true, 450000, "half a period, 20 ms and two periods"},
        {"shared, no event", false, false, 450000, "half a period, 20 ms and two periods"},
        {"exclusive", true, true, 300000, "20 ms and a device period"},
    };
    systemSleep = WinAPITable.Sleep;
    systemWait = WinAPITable.WaitForSingleObject;
    for (const LateFeedCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FakeWasapi::Settings settings;
        settings.PacedDevice = true;
        settings.ExclusiveSupported = [](const WAVEFORMATEXTENSIBLE& f) { return Is(f, 48000, 3); };
        feedSleeps = 0;
        feedLateMs = 20;
        deviceSignals = c.Signals;
        WinAPITable.WaitForSingleObject = PacedEventWait;
        Open(settings, c.Exclusive);
        if (HasFatalFailure()) break;
        const FakeWasapi::DevicePlay opened = FakeWasapi::PlayedByDevice();
        EXPECT_EQ(FakeWasapi::Initializations().back().Duration, c.Buffer) << c.Why;
        EXPECT_EQ(SoundWinState.WasapiExclusive, c.Exclusive ? 1 : 0);
        SoundBuffer tone;
        SoundCapture::MakeTone(&tone, 48000, 1000.0, 0.05, 16384);
        ASSERT_EQ(SoundBuffer_Start(&tone, 1), 0);
        for (int waited = 0; waited < 20000 && feedSleeps < 700; waited += 5) Sleep(5);
        WinAPITable.WaitForSingleObject = systemWait;
        const FakeWasapi::DevicePlay played = FakeWasapi::PlayedByDevice();
        printf("%s: buffer %u frames: %llu periods played, %llu underruns (%llu frames of silence)\n", c.Name,
               opened.BufferFrames, (unsigned long long)played.Periods, (unsigned long long)played.Underruns,
               (unsigned long long)played.SilentFrames);
        EXPECT_GE(played.Periods, 400u) << "several seconds of device time, the 50 ms loop wrapped some 80 times";
        EXPECT_EQ(played.Underruns, 0u);
        EXPECT_EQ(SoundBuffer_IsPlaying(&tone), 1);
        SoundBuffer_Release(&tone);
        Sound_Terminate();
        FakeWasapi::Uninstall();
    }
    WinAPITable.Sleep = systemSleep;
    WinAPITable.WaitForSingleObject = systemWait;
}

namespace {

// The processing thread on the paced device's clock: each of its sleeps lasts until the device has
// played that long (every seventh 20 ms longer), so that it refills at the pace the device plays,
// late as the render thread is, however busy the machine.
void WINAPI PacedProcessSleep(DWORD milliseconds)
{
    if (GetCurrentThreadId() != SoundWinState.ProcessThreadId) {
        systemSleep(milliseconds);
        return;
    }
    const UINT64 rate = SoundSystemState.Output.SamplesPerSec;
    const UINT64 until = FakeWasapi::DeviceFrames() + milliseconds * rate / 1000 + FeedLateFrames();
    while (FakeWasapi::DeviceFrames() < until && InterlockedCompareExchange(&SoundWinState.ProcessThreadState, 0, 0) == 0 &&
           InterlockedCompareExchange(&SoundWinState.WasapiRunning, 0, 0) == 1)
        systemSleep(1);
}

struct PlayCase {
    const char* Name;
    bool Exclusive;
    int Kind;   // 0 a normal sound looped; 1 a stream played to its end; 2 a normal sound played to its end
};

}  // namespace

// A looped sound, a stream of a second and a half (longer than its ring) and a sound of a second,
// each played from the start, on a device that plays in time, while the render thread and the
// processing thread come 20 ms late at every seventh wake: the device plays the sound's samples one
// after another, exactly, with no silence in between. (The clock feed keeps to the wall clock, not to
// the paced device's: it is held.)
TEST_F(SoundWasapiTest, LateFeedLeavesNoSilenceInALoopAStreamOrASoundPlayedToItsEnd)
{
    const PlayCase cases[] = {{"shared loop", false, 0},     {"shared stream", false, 1},     {"shared to its end", false, 2},
                              {"exclusive loop", true, 0}, {"exclusive stream", true, 1}, {"exclusive to its end", true, 2}};
    systemSleep = WinAPITable.Sleep;
    systemWait = WinAPITable.WaitForSingleObject;
    struct Restore {
        ~Restore()
        {
            WinAPITable.Sleep = systemSleep;
            WinAPITable.WaitForSingleObject = systemWait;
        }
    } restore;
    // Values that are never 0 (silence) and differ from their neighbours.
    std::vector<int16_t> data(72000);
    for (size_t i = 0; i < data.size(); i++) data[i] = (int16_t)(2000 + (i * 7919) % 20000);
    for (const PlayCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FakeWasapi::Settings settings;
        settings.PacedDevice = true;
        settings.ExclusiveSupported = [](const WAVEFORMATEXTENSIBLE& f) { return Is(f, 48000, 4); };
        feedSleeps = 0;
        feedLateMs = 20;
        deviceSignals = true;
        WinAPITable.WaitForSingleObject = PacedEventWait;
        WinAPITable.Sleep = PacedProcessSleep;
        // The clock feed keeps to the wall clock, which the paced device does not: it is held.
        Hold.Begin(SoundMixTest::ThreadHold::ClockFeed);
        Open(settings, c.Exclusive);
        if (HasFatalFailure()) break;
        ASSERT_EQ(SoundSystemState.Output.FloatFlag, 1);
        ASSERT_EQ(SoundSystemState.Output.SamplesPerSec, 48000u);
        SoundLoadParam param;
        Sound_LoadParam_Init(&param);
        const int frames = c.Kind == 1 ? 72000 : c.Kind == 2 ? 48000 : 2400;
        param.DataType = c.Kind == 1 ? 2 : 0;
        const std::vector<int16_t> part(data.begin(), data.begin() + frames);
        void* image = nullptr;
        uint32_t imageSize = 0;
        const WAVEFORMATEX format = SoundMixTest::PcmFormat(1, 16, 48000);
        ASSERT_EQ(Sound_CreateWaveFileImage(&image, &imageSize, &format, 18, part.data(), (uint32_t)part.size() * 2), 0);
        const HandleValue handle = LoadSoundFromMemImageWithParam(&param, 1, -1, image, imageSize, 1, -1, 0, 0);
        Memory_Free(image);
        ASSERT_GE(handle, 0);
        // Counted from the start: the device plays silence meanwhile while the sound is made (the
        // paced device runs several times faster than real time, so a busy machine's slow load
        // would otherwise eat into the sound's own time).
        const UINT64 startedAt = FakeWasapi::DeviceFrames();
        ASSERT_EQ(StartSoundPlayback(handle, c.Kind == 0 ? SoundPlayType_Loop : SoundPlayType_Back, 1), 0);
        const UINT64 until = startedAt + (UINT64)(c.Kind == 0 ? 3 * 48000 : frames + 24000);
        for (int waited = 0; waited < 60000 && FakeWasapi::DeviceFrames() < until; waited += 5) Sleep(5);
        EXPECT_GE(FakeWasapi::DeviceFrames(), until) << "the device played on";
        if (c.Kind != 0) {
            EXPECT_EQ(IsSoundPlaying(handle), 0) << "ended";
        }
        const std::vector<float> played = FakeWasapi::PlayedLeft();
        EXPECT_EQ(Handle_Delete(handle, 0, 0), 0);
        Hold.End();
        WinAPITable.Sleep = systemSleep;
        WinAPITable.WaitForSingleObject = systemWait;
        Sound_Terminate();
        FakeWasapi::Uninstall();

        size_t first = 0;
        while (first < played.size() && played[first] == 0.0f) first++;
        ASSERT_LT(first, played.size()) << "the device played the sound";
        size_t same = 0;
        const size_t wanted = c.Kind == 0 ? played.size() - first : (size_t)frames;
        while (same < wanted && first + same < played.size() && played[first + same] == data[same % frames] / 32768.0f) same++;
        printf("%s: the device played %zu frames of the sound in order from frame %zu\n", c.Name, same, first);
        EXPECT_EQ(same, wanted) << "the device's output leaves the sound at its frame " << same;
        if (c.Kind != 0) {
            for (size_t i = first + frames; i < played.size(); i++) {
                ASSERT_EQ(played[i], 0.0f) << "only silence after the end";
            }
        }
    }
}

// A soft-sound player behind a device that holds its whole endpoint buffer queued (the mixer reads
// 45 ms ahead of what has played), mixed in blocks of 10 ms (the device's periods) or 23 ms (an ASIO
// half of 1,120 frames), and fed by the processing thread every 10 ms, 20 ms late with every seventh
// pass: the mixer reads the queued frames, every one, in order. (A writer kept 31 ms ahead stops
// writing while it is more than that ahead, and a late pass then let two 23 ms blocks past it.)
TEST_F(SoundWasapiTest, SoftSoundPlayerRidesOutALateFeedingPass)
{
    FakeWasapi::Settings settings;
    Hold.Begin(SoundMixTest::ThreadHold::ProcessThread | SoundMixTest::ThreadHold::ClockFeed |
               SoundMixTest::ThreadHold::RenderThread);  // the test mixes, and makes the feeding passes, itself
    Open(settings, false);
    ASSERT_EQ(SoundSystemState.Output.FloatFlag, 1);
    const int rate = 48000, total = 2 * rate;
    std::vector<int16_t> source((size_t)total * 2);
    for (size_t i = 0; i < source.size(); i++) source[i] = (int16_t)((i * 7919) % 20011 - 10005 + (i % 2 == 0 ? 1 : -1) * 3);
    for (int blockMs : {10, 23}) {
        SCOPED_TRACE(blockMs);
        const HandleValue player = SoftSound_MakePlayer(2, 16, rate, 0);
        ASSERT_GE(player, 0);
        ASSERT_EQ(SoftSound_Player_AddData(player, source.data(), total), 0);
        ASSERT_EQ(SoftSound_Player_Start(player), 0);
        const int blockFrames = rate * blockMs / 1000;
        std::vector<float> block((size_t)blockFrames * 2);
        std::vector<int> out;
        uint64_t mixed = 0;
        int nextPass = 0, passes = 0;
        for (int ms = 0; ms < 1500; ms++) {
            if (ms == nextPass) {
                ASSERT_EQ(SoftSound_ProcessPlayersAll(), 0);
                passes++;
                nextPass += passes % 7 == 0 ? 30 : 10;
            }
            if (ms % blockMs == blockMs / 2) {
                ASSERT_EQ(SoundWin_MixInto(block.data(), blockFrames), 0);
                for (float v : block) out.push_back((int)lrintf(v * 32768.0f));
                mixed += (uint64_t)blockFrames;
                // The device's clock counts the silence queued at the opening (as much as it holds)
                // and then what it took of the mix: all of it but what it holds.
                FakeWasapi::SetClockFrames(mixed);
            }
        }
        size_t start = 0;
        while (start < out.size() && out[start] == 0) start++;
        ASSERT_LT(start, out.size());
        ASSERT_EQ(start % 2, 0u);
        ASSERT_LT(start / 2, (size_t)blockFrames) << "the data starts in the first block";
        size_t same = 0;
        while (start + same < out.size() && out[start + same] == source[same]) same++;
        EXPECT_EQ(start + same, out.size()) << "the mix leaves the queued data at its frame " << same / 2 << " of "
                                           << (out.size() - start) / 2;
        EXPECT_EQ(Handle_Delete(player, 0, 0), 0);
    }
}

// Initialize refuses every format but 32-bit integers at 48 kHz: the walk tries row 0 at 44.1 kHz
// first, then row by row and rate by rate, each format once on a freshly activated client, and
// the format that opened is the one the mixer writes.
TEST_F(SoundWasapiTest, ExclusiveRetryWalkTriesEachFormatOnceOnAFreshClient)
{
    FakeWasapi::Settings settings;
    settings.ExclusiveSupported = [](const WAVEFORMATEXTENSIBLE&) { return true; };
    settings.InitializeResult = [](const FakeWasapi::InitializeCall& call) {
        return Is(call.Format, 48000, 3) ? S_OK : AUDCLNT_E_DEVICE_IN_USE;
    };
    Open(settings, true);
    const std::vector<FakeWasapi::InitializeCall> calls = FakeWasapi::Initializations();
    ASSERT_EQ(calls.size(), 10u) << "the wanted format, then five rows at 44.1 kHz and four at 48 kHz";
    EXPECT_TRUE(Is(calls[0].Format, 44100, 0)) << "the wanted format";
    for (int i = 1; i < 10; i++) {
        const int candidate = i - 1;
        EXPECT_TRUE(Is(calls[i].Format, Rates[candidate / 5], candidate % 5)) << "call " << i;
        EXPECT_EQ(calls[i].Client, i + 1) << "a fresh client for each format";
        EXPECT_EQ(calls[i].Mode, AUDCLNT_SHAREMODE_EXCLUSIVE);
    }
    EXPECT_EQ(FakeWasapi::Activations(), 10);
    EXPECT_EQ(SoundWinState.WasapiExclusive, 1);
    EXPECT_EQ(SoundSystemState.Output.BitsPerSample, 32);
    EXPECT_EQ(SoundSystemState.Output.ValidBits, 32);
    EXPECT_EQ(SoundSystemState.Output.FloatFlag, 0);
    EXPECT_EQ(SoundSystemState.Output.SamplesPerSec, 48000u);
    EXPECT_TRUE(LogHas(L"フォーマットに変更があったためフォーマット情報を再出力"));
}

// Every format refused: after the last candidate the exclusive fall-back, and shared mode opens.
TEST_F(SoundWasapiTest, ExclusiveRetryWalkUsedUpFallsBackToSharedMode)
{
    FakeWasapi::Settings settings;
    settings.ExclusiveSupported = [](const WAVEFORMATEXTENSIBLE&) { return true; };
    settings.InitializeResult = [](const FakeWasapi::InitializeCall& call) {
        return call.Mode == AUDCLNT_SHAREMODE_EXCLUSIVE ? AUDCLNT_E_DEVICE_IN_USE : S_OK;
    };
    Open(settings, true);
    const std::vector<FakeWasapi::InitializeCall> calls = FakeWasapi::Initializations();
    ASSERT_EQ(calls.size(), 32u) << "the wanted format, 30 candidates, then shared mode";
    EXPECT_EQ(calls.back().Mode, AUDCLNT_SHAREMODE_SHARED);
    EXPECT_EQ(SoundWinState.WasapiExclusive, 0);
    wchar_t failure[96];
    swprintf(failure, 96, L"オーディオクライアントの初期化に失敗しました　エラーコード：%08x", (unsigned)AUDCLNT_E_DEVICE_IN_USE);
    EXPECT_TRUE(LogHas(failure));
    EXPECT_TRUE(LogHas(L"排他モードでの初期化に失敗したので共有モードでの初期化を試行します\n"));
}

// A candidate of the walk whose period the device wants aligned: the period is adjusted once, the
// same format opens on a fresh client, and it is that format (not the one asked for first) that
// the mixer writes.
TEST_F(SoundWasapiTest, AlignedPeriodInsideTheWalkKeepsTheFormatThatOpened)
{
    FakeWasapi::Settings settings;
    settings.BufferFrames = 1344;
    settings.ExclusiveSupported = [](const WAVEFORMATEXTENSIBLE&) { return true; };
    settings.InitializeResult = [](const FakeWasapi::InitializeCall& call) {
        if (!Is(call.Format, 44100, 1)) return AUDCLNT_E_DEVICE_IN_USE;
        return call.Duration == 300000 ? AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED : S_OK;
    };
    Open(settings, true);
    const std::vector<FakeWasapi::InitializeCall> calls = FakeWasapi::Initializations();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_TRUE(Is(calls[0].Format, 44100, 0));
    EXPECT_TRUE(Is(calls[1].Format, 44100, 0));
    EXPECT_TRUE(Is(calls[2].Format, 44100, 1));
    EXPECT_TRUE(Is(calls[3].Format, 44100, 1));
    EXPECT_EQ(calls[3].Duration, 304761) << "1,344 frames at 44.1 kHz, in 100 ns units";
    EXPECT_EQ(calls[3].Client, 4);
    EXPECT_EQ(SoundSystemState.Output.BitsPerSample, 24) << "the mixer writes the format that opened";
    EXPECT_EQ(SoundSystemState.Output.BlockAlign, 6);
    EXPECT_TRUE(LogHas(L"オーディオクライアントの初期化が AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED エラーで失敗しました、遅延時間を調整します"));
}

// Exclusive mode is event-driven: each time the device signals, the render thread (not the caller)
// takes the whole endpoint buffer and the mixer fills it; without a signal nothing is written.
TEST_F(SoundWasapiTest, EventThreadFillsTheWholeBufferOnEachSignal)
{
    FakeWasapi::Settings settings;
    settings.BufferFrames = 441;
    Hold.Begin(SoundMixTest::ThreadHold::ClockFeed);  // it would mix in the device's place while no signal comes
    settings.ExclusiveSupported = [](const WAVEFORMATEXTENSIBLE& f) { return Is(f, 44100, 0); };
    Open(settings, true);
    ASSERT_NE(FakeWasapi::EventHandle(), nullptr);
    ASSERT_EQ(SoundSystemState.Output.BitsPerSample, 16);

    std::vector<int16_t> samples(2 * 2000);
    for (size_t i = 0; i < samples.size(); i++) samples[i] = (int16_t)(i * 37 % 20000 - 10000);
    SoundBuffer buffer;
    SoundMixTest::MakeBuffer(&buffer, SoundMixTest::PcmFormat(2, 16, 44100), SoundMixTest::Pcm16(samples));
    ASSERT_EQ(SoundBuffer_Start(&buffer, 0), 0);

    const LONG before = FakeWasapi::RenderCalls();
    Sleep(100);
    EXPECT_EQ(FakeWasapi::RenderCalls(), before) << "no signal, no block";
    for (int block = 0; block < 2; block++) {
        SCOPED_TRACE(block);
        const LONG calls = FakeWasapi::RenderCalls();
        ASSERT_TRUE(SetEvent(FakeWasapi::EventHandle()));
        for (int waited = 0; waited < 10000 && FakeWasapi::RenderCalls() == calls; waited += 2) Sleep(2);
        ASSERT_EQ(FakeWasapi::RenderCalls(), calls + 1);
        EXPECT_NE(FakeWasapi::RenderThread(), GetCurrentThreadId());
        EXPECT_EQ(FakeWasapi::LastRenderedFrames(), 441u);
        const std::vector<uint8_t> rendered = FakeWasapi::LastRendered();
        ASSERT_EQ(rendered.size(), 441u * 4);
        EXPECT_EQ(std::memcmp(rendered.data(), samples.data() + (size_t)block * 441 * 2, rendered.size()), 0);
    }
    SoundBuffer_Release(&buffer);
}

// Play positions come from the audio clock, which starts again at 0 when the output is opened
// again after a default-device change and counts the silence the opening queued (480 frames, the
// endpoint buffer) before anything mixed: a buffer started before the change, and one started
// after it, both report the time they have played.
TEST_F(SoundWasapiTest, PositionsRunOnAcrossAReopening)
{
    FakeWasapi::Settings settings;
    Hold.Begin(SoundMixTest::ThreadHold::ProcessThread | SoundMixTest::ThreadHold::ClockFeed |
               SoundMixTest::ThreadHold::RenderThread);  // the test mixes in the render thread's place
    Open(settings, false);
    ASSERT_EQ(SoundSystemState.SoftwareOutputRate, 48000);
    const uint64_t prefill = SoundWinState.WasapiBufferFrames;
    ASSERT_EQ(prefill, 480u);
    Mix(48000);
    FakeWasapi::SetClockFrames(prefill + 48000);

    SoundBuffer first;
    SoundMixTest::MakeBuffer(&first, SoundMixTest::PcmFormat(1, 16, 44100), std::vector<uint8_t>(3 * 44100 * 2, 1));
    ASSERT_EQ(SoundBuffer_Start(&first, 0), 0);
    int32_t play = -1;
    FakeWasapi::SetClockFrames(prefill + 47000);
    ASSERT_EQ(SoundBuffer_GetPosition(&first, &play, nullptr), 0);
    EXPECT_EQ(play, 0) << "what the device plays now was mixed before the start";
    Mix(24000);
    FakeWasapi::SetClockFrames(prefill + 72000);
    ASSERT_EQ(SoundBuffer_GetPosition(&first, &play, nullptr), 0);
    EXPECT_EQ(play, 22050 * 2);
    FakeWasapi::SetClockFrames(prefill + 80000);
    ASSERT_EQ(SoundBuffer_GetPosition(&first, &play, nullptr), 0);
    EXPECT_EQ(play, 22050 * 2) << "never beyond what was mixed";

    ASSERT_NE(FakeWasapi::Notification(), nullptr);
    FakeWasapi::Notification()->OnDefaultDeviceChanged(eRender, eConsole, L"{1}");
    EXPECT_TRUE(SoundCapture::SettleDeviceChange());
    EXPECT_EQ(FakeWasapi::Activations(), 2) << "opened again";
    FakeWasapi::SetClockFrames(prefill / 2);
    ASSERT_EQ(SoundBuffer_GetPosition(&first, &play, nullptr), 0);
    EXPECT_EQ(play, 22050 * 2) << "the new opening still plays its silence";
    Mix(4800);
    FakeWasapi::SetClockFrames(prefill + 4800);
    ASSERT_EQ(SoundBuffer_GetPosition(&first, &play, nullptr), 0);
    EXPECT_EQ(play, 26460 * 2) << "0.6 s played";

    SoundBuffer second;
    SoundMixTest::MakeBuffer(&second, SoundMixTest::PcmFormat(1, 16, 44100), std::vector<uint8_t>(44100 * 2, 1));
    ASSERT_EQ(SoundBuffer_Start(&second, 0), 0);
    Mix(2400);
    FakeWasapi::SetClockFrames(prefill + 7200);
    ASSERT_EQ(SoundBuffer_GetPosition(&second, &play, nullptr), 0);
    EXPECT_EQ(play, 2205 * 2) << "50 ms played";
    ASSERT_EQ(SoundBuffer_GetPosition(&first, &play, nullptr), 0);
    EXPECT_EQ(play, 28665 * 2);
    SoundBuffer_Release(&first);
    SoundBuffer_Release(&second);
}

// The processing thread reads the audio clock for play positions while the main thread opens the
// output again: the old clock is released only once no reader is inside it.
struct PositionReader {
    SoundBuffer* Buffer;
    volatile LONG Stop;
};

DWORD WINAPI ReadPositions(LPVOID parameter)
{
    PositionReader* reader = (PositionReader*)parameter;
    int32_t play = 0;
    while (InterlockedCompareExchange(&reader->Stop, 0, 0) == 0) SoundBuffer_GetPosition(reader->Buffer, &play, nullptr);
    return 0;
}

TEST_F(SoundWasapiTest, ClockIsNeverReadAfterItsRelease)
{
    FakeWasapi::Settings settings;
    settings.ClockCallMilliseconds = 1;
    Open(settings, false);
    SoundBuffer buffer;
    SoundMixTest::MakeBuffer(&buffer, SoundMixTest::PcmFormat(1, 16, 48000), std::vector<uint8_t>(48000 * 2, 1));
    ASSERT_EQ(SoundBuffer_Start(&buffer, 1), 0);
    PositionReader reading = {&buffer, 0};
    HANDLE reader = CreateThread(nullptr, 0, ReadPositions, &reading, 0, nullptr);
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(FakeWasapi::Notification(), nullptr);
    for (int i = 0; i < 40; i++) {
        FakeWasapi::Notification()->OnDefaultDeviceChanged(eRender, eConsole, L"{1}");
        EXPECT_TRUE(SoundCapture::SettleDeviceChange());
        Sleep(1);
    }
    InterlockedExchange(&reading.Stop, 1);
    EXPECT_EQ(WaitForSingleObject(reader, 10000), WAIT_OBJECT_0);
    CloseHandle(reader);
    EXPECT_EQ(FakeWasapi::Activations(), 41);
    EXPECT_EQ(FakeWasapi::ClockCallsAfterRelease(), 0);
    SoundBuffer_Release(&buffer);
}

}  // namespace
