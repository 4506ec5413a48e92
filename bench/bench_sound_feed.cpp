// How the WASAPI output is fed while other threads load the processor: a looped tone plays for a few
// seconds through the default device with 0, 3 and 6 busy threads beside it; printed are the render
// thread's own lateness record (its writes to the device, the gaps between two of them longer than a
// device period and the periods they span, the longest gap), the endpoint buffer it keeps filled,
// and the periods of silence the device played between the tone's samples (read back from the
// capture file the device writes). Needs a sound device: run it as the device tests run,
//   tests/sound/device-run.sh build build/bench_sound_feed.exe
// (an ALSA file device over null, which takes sound as fast as it is given: under Wine a period of
// silence is played whenever the render thread has not refilled the buffer between two of the
// driver's periods, whatever the buffer holds; bench_sound_floor measures that floor).
#include <windows.h>
#include <mmreg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "BenchSoundCapture.h"
#include "bench/BenchBuild.h"
#include "foundation/VtWinAPI.h"
#include "sound/VtSound.h"
#include "sound/VtSoundBuffer.h"
#include "sound/VtSoundWin.h"

using namespace Vantrel;

namespace {

constexpr int Seconds = 3;

volatile LONG stopBusy = 0;
DWORD WINAPI Busy(void*)
{
    volatile double x = 1.0;
    while (!stopBusy) x = x * 1.0000001 + 1e-9;
    return 0;
}

// The machine's load average (Wine shows the host's /proc on drive Z:).
std::string LoadAverage()
{
    FILE* file = fopen("Z:\\proc\\loadavg", "rb");
    if (file == nullptr) return "?";
    char text[64] = {};
    fread(text, 1, sizeof(text) - 1, file);
    fclose(file);
    std::string load(text);
    const size_t third = load.find(' ', load.find(' ', load.find(' ') + 1) + 1);
    return third != std::string::npos ? load.substr(0, third) : load;
}

void Run(int busyThreads, const char* capture)
{
    DeleteFileA(capture);
    stopBusy = 0;
    std::vector<HANDLE> busy;
    for (int i = 0; i < busyThreads; i++) busy.push_back(CreateThread(nullptr, 0, Busy, nullptr, 0, nullptr));
    if (Sound_Initialize() != 0) {
        printf("no sound output\n");
        return;
    }
    const UINT32 bufferFrames = SoundWinState.WasapiBufferFrames;
    WAVEFORMATEX format = {WAVE_FORMAT_PCM, 1, 48000, 96000, 2, 16, 0};
    SoundBuffer tone;
    memset(&tone, 0, sizeof(tone));
    const int frames = 4800;
    SoundBuffer_Create(&tone, frames * 2, &format, nullptr, 0);
    void* region[2];
    uint32_t length[2];
    SoundBuffer_LockRegion(&tone, 0, frames * 2, &region[0], &length[0], &region[1], &length[1]);
    for (int i = 0; i < frames; i++) ((int16_t*)region[0])[i] = (int16_t)lrint(16000 * sin(2 * 3.14159265358979 * 1000.0 * i / 48000));
    SoundBuffer_UnlockRegion(&tone, region[0], length[0], region[1], length[1]);

    SoundBuffer_Start(&tone, 1);
    Sleep(Seconds * 1000);
    SoundBuffer_Halt(&tone, 1);
    Sleep(50);
    const LONG writes = SoundWinState.FeedWrites, lateGaps = SoundWinState.FeedLateGaps, latePeriods = SoundWinState.FeedLatePeriods;
    const double longestGap = SoundWinState.FeedLongestGapUs / 1000.0;
    SoundBuffer_Release(&tone);
    Sound_Terminate();
    stopBusy = 1;
    for (HANDLE thread : busy) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }

    int rate = 0;
    const std::vector<int> out = BenchSound::ReadCapture(capture, &rate);
    size_t first = 0, last = out.size();
    while (first < out.size() && abs(out[first]) < 200) first++;
    while (last > first && abs(out[last - 1]) < 200) last--;
    // Silence inside the tone longer than a zero crossing: whole periods the device played instead.
    int runs = 0, silent = 0, run = 0;
    for (size_t i = first; i < last; i++) {
        if (abs(out[i]) < 200) {
            run++;
        } else {
            if (run > 24) runs++, silent += run;
            run = 0;
        }
    }
    printf("%d busy threads (load %s): %ld writes, %ld of them more than a device period after the one before (%ld periods),"
           " longest gap %.1f ms; buffer %u frames; %.2f s of tone with %d runs of silence, %.1f ms in all\n",
           busyThreads, LoadAverage().c_str(), (long)writes, (long)lateGaps, (long)latePeriods, longestGap, bufferFrames,
           rate > 0 ? (double)(last - first) / rate : 0.0, runs, rate > 0 ? 1000.0 * silent / rate : 0.0);
}

}  // namespace

int main()
{
    Bench_PrintBuild("bench_sound_feed");
    const char* capture = getenv("VT_SOUND_CAPTURE");
    if (capture == nullptr) {
        printf("run it through tests/sound/device-run.sh: it needs the capture device\n");
        return 1;
    }
    WinAPI_EnsureLoaded();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const std::string windowsCapture = std::string("Z:") + capture;
    for (int busy : {0, 3, 6}) Run(busy, windowsCapture.c_str());
    CoUninitialize();
    return 0;
}
