// Where a gap in the device's output comes from, in the device run: what reaches the capture device is
// exactly what the mixer produced (the library's own capture of its mix), with nothing lost, repeated
// or moved at a loop's wrap; the only difference are whole periods of silence the platform plays
// when the render thread comes late (under Wine the capture device takes sound as fast as it is
// given, so a busy machine shows them), no more than the render thread's own record of its lateness
// accounts for, and none longer than 5 ms on a quiet machine (SoundWasapiTest holds the thread's
// lateness against a device that plays in time). A looped normal sound, a stream looping between "smpl" points and an IMA
// ADPCM file resampled to the device's rate each play for a second.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "SoundCaptureSupport.h"
#include "SoundConvertTestSupport.h"
#include "SoundHandleTestSupport.h"
#include "foundation/VtHandle.h"
#include "sound/VtSoundConvert.h"
#include "sound/VtSoundHandle.h"
#include "sound/VtSoundWave.h"
#include "sound/VtSoundWin.h"

using namespace Vantrel;
using namespace SoundCapture;

namespace {

struct FeedCase {
    const char* Name;
    int Kind;  // 0: a normal sound played with play type 3; 1: a stream looping between "smpl" points;
               // 2: the IMA ADPCM file played once
    int Busy;  // threads that keep a processor busy meanwhile
};

// Spins until told to stop: one processor's worth of load beside the sound.
DWORD WINAPI SpinWhileSoundPlays(LPVOID parameter)
{
    volatile LONG* stop = (volatile LONG*)parameter;
    volatile uint64_t sum = 0;
    while (InterlockedCompareExchange(stop, 0, 0) == 0)
        for (int i = 0; i < 10000; i++) sum = sum + (uint64_t)i * 2654435761u;
    return 0;
}

class SoundDeviceFeedTest : public SoundDeviceFixture, public ::testing::WithParamInterface<FeedCase> {};

// A mono WAVE image of distinct frames at 44.1 kHz (resampled by the mixer to the device's rate),
// with a "smpl" loop when asked.
std::vector<uint8_t> DistinctWave(int frames, int loopStart, int loopEnd)
{
    std::vector<uint8_t> image = SoundHandleTestSupport::WaveImage(
        SoundMixTest::Pcm16(SoundHandleTestSupport::DistinctFrames(frames, 1)), SoundMixTest::PcmFormat(1, 16, 44100));
    if (loopEnd > loopStart) {
        uint8_t chunk[8 + 60] = {'s', 'm', 'p', 'l', 60};
        chunk[8 + 28] = 1;
        memcpy(chunk + 8 + 44, &loopStart, 4);
        memcpy(chunk + 8 + 48, &loopEnd, 4);
        image.insert(image.end(), chunk, chunk + sizeof(chunk));
        const uint32_t riffSize = (uint32_t)image.size() - 8;
        memcpy(image.data() + 4, &riffSize, 4);
    }
    return image;
}

struct Frame {
    int Left, Right;
};

bool Silent(const Frame& f) { return abs(f.Left) <= 1 && abs(f.Right) <= 1; }
bool Near(const Frame& a, const Frame& b) { return abs(a.Left - b.Left) <= 1 && abs(a.Right - b.Right) <= 1; }

std::vector<Frame> Frames(const Capture& capture)
{
    std::vector<Frame> frames(capture.Left.size());
    for (size_t i = 0; i < frames.size(); i++)
        frames[i] = {(int)lrint(capture.Left[i] * 32768.0), (int)lrint(capture.Right[i] * 32768.0)};
    return frames;
}

}  // namespace

TEST_P(SoundDeviceFeedTest, DeviceOutputIsTheMixWithOnlyPlatformSilenceAdded)
{
    const FeedCase& c = GetParam();
    if (c.Kind == 2) {
        ASSERT_EQ(SoundConvertWin_Initialize(), 0) << "ACM decodes the IMA ADPCM file";
    }
    ASSERT_EQ(Sound_Initialize(), 0);
    SoundLoadParam param;
    Sound_LoadParam_Init(&param);
    std::vector<uint8_t> image = c.Kind == 2 ? SoundTest::ReadFixture("ima-adpcm.wav")
                                             : DistinctWave(4410, c.Kind == 1 ? 1000 : 0, c.Kind == 1 ? 3000 : 0);
    const HandleValue handle = LoadSoundFromMemImageWithParam(&param, 1, -1, image.data(), (int64_t)image.size(), 1, -1, 0, 0);
    ASSERT_GE(handle, 0);
    const std::string mix = SoundHandleTestSupport::WorkFolder() + "/feed-mix.wav";
    CreateDirectoryW(SoundHandleTestSupport::WindowsPath(SoundHandleTestSupport::WorkFolder()).c_str(), nullptr);
    ASSERT_EQ(Sound_BeginCapture(SoundHandleTestSupport::WindowsPath(mix).c_str()), 0);
    volatile LONG stop = 0;
    std::vector<HANDLE> busy;
    for (int i = 0; i < c.Busy; i++) busy.push_back(CreateThread(nullptr, 0, SpinWhileSoundPlays, (LPVOID)&stop, 0, nullptr));
    ASSERT_EQ(StartSoundPlayback(handle, c.Kind == 2 ? SoundPlayType_Back : SoundPlayType_Loop, 1), 0);
    Sleep(1000);
    InterlockedExchange(&stop, 1);
    for (HANDLE thread : busy) {
        WaitForSingleObject(thread, 10000);
        CloseHandle(thread);
    }
    EXPECT_EQ(StopSoundPlayback(handle, 0), 0);
    Sleep(50);
    ASSERT_EQ(Sound_EndCapture(), 0);
    EXPECT_EQ(Handle_Delete(handle, 0, 0), 0);
    // The render thread's own record of its lateness (the gaps between two of its writes that were
    // longer than a device period), and the device's period in frames.
    const LONG latePeriods = SoundWinState.FeedLatePeriods, lateGaps = SoundWinState.FeedLateGaps;
    const double longestGapMs = SoundWinState.FeedLongestGapUs / 1000.0;
    const size_t period = (size_t)(SoundWinState.WasapiDefaultPeriod * SoundSystemState.SoftwareOutputRate / 10000000);
    const uint64_t clockFed = SoundWin_ClockFeedFrames();
    Sound_Terminate();

    Capture device, mixed;
    ASSERT_TRUE(ReadCapture(CapturePath(), &device));
    ASSERT_TRUE(ReadCapture("Z:" + mix, &mixed));
    ASSERT_EQ(device.Rate, mixed.Rate);
    const std::vector<Frame> out = Frames(device), ours = Frames(mixed);
    size_t i = 0, j = 0;
    while (i < ours.size() && Silent(ours[i])) i++;
    while (j < out.size() && Silent(out[j])) j++;
    size_t last = ours.size();
    while (last > i && Silent(ours[last - 1])) last--;
    ASSERT_GT(last - i, (size_t)mixed.Rate / 2) << "the mix holds the sound";
    // Walk both: equal frames go together; a silent frame of the device where the mix sounds is silence
    // the platform added; anything else is sound lost, repeated or moved.
    const size_t allowance = (size_t)mixed.Rate * 5 / 1000;
    size_t matched = 0, added = 0, runs = 0, longest = 0, run = 0, beyond = 0, mismatch = SIZE_MAX;
    auto endRun = [&] {
        if (run > allowance) beyond += run;
        run = 0;
    };
    while (i < last && j < out.size()) {
        if (Near(out[j], ours[i])) {
            endRun();
            i++, j++, matched++;
        } else if (Silent(out[j])) {
            if (run++ == 0) runs++;
            longest = std::max(longest, run);
            j++, added++;
        } else {
            mismatch = i;
            break;
        }
    }
    endRun();
    printf("%s: %lu frames as mixed, %lu frames of silence added in %lu runs (longest %lu), %lu of the mix not played;"
           " the render thread wrote late %ld times (%ld periods of %lu frames, longest gap %.1f ms); the clock feed mixed %llu frames\n",
           c.Name, (unsigned long)matched, (unsigned long)added, (unsigned long)runs, (unsigned long)longest, (unsigned long)(last - i),
           (long)lateGaps, (long)latePeriods, (unsigned long)period, longestGapMs, (unsigned long long)clockFed);
    if (mismatch != SIZE_MAX) {
        // Where the two part: the frames on either side, to tell sound lost from sound moved.
        printf("%s: the device's frame %lu leaves the mix at its frame %lu (of %lu and %lu frames):", c.Name, (unsigned long)j,
               (unsigned long)mismatch, (unsigned long)out.size(), (unsigned long)ours.size());
        for (size_t k = 0; k < 4 && j + k < out.size() && i + k < ours.size(); k++)
            printf(" device %d,%d mix %d,%d;", out[j + k].Left, out[j + k].Right, ours[i + k].Left, ours[i + k].Right);
        printf("\n");
    }
    EXPECT_EQ(mismatch, SIZE_MAX) << "the device's output leaves the mix at its frame " << mismatch;
    // No silence longer than 5 ms that the render thread's lateness does not account for. Wine's
    // capture device takes everything queued at each of its periods, so a period passes in silence
    // whenever the render thread has written nothing since the one before, whatever the buffer held
    // (bench_sound_feed): a gap of the render thread's writes spanning n whole periods may let n
    // periods of silence through. On a quiet machine the thread is never that late, and the bound
    // is 5 ms.
    ASSERT_GT(period, 0u);
    const size_t excusedLongest = (size_t)(longestGapMs * mixed.Rate / 1000) / period * period;
    EXPECT_LE(longest, std::max(allowance, excusedLongest)) << "frames of silence in one run";
    EXPECT_LE(beyond, (size_t)latePeriods * period) << "frames of silence in runs longer than 5 ms";
    // What the device had queued when the output closed may not have been played.
    EXPECT_LE(last - i, (size_t)mixed.Rate / 10);
    // Frames the clock feed mixed in the device's place (the render thread fell more than 100 ms
    // behind real time) were never the device's to play: the sound moved on by them.
    EXPECT_GE(matched + (size_t)clockFed, (size_t)mixed.Rate * 8 / 10);
}

INSTANTIATE_TEST_SUITE_P(Sounds, SoundDeviceFeedTest,
                         ::testing::Values(FeedCase{"PlayType3", 0, 0}, FeedCase{"SmplStream", 1, 0}, FeedCase{"ImaAdpcm", 2, 0},
                                           FeedCase{"PlayType3Busy", 0, 6}, FeedCase{"SmplStreamBusy", 1, 6}),
                         [](const ::testing::TestParamInfo<FeedCase>& info) { return std::string(info.param.Name); });
