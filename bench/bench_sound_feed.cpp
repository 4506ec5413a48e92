// How the WASAPI output is fed while other threads load the processor: a looped tone plays for a few
// seconds through the default device with 0, 3 and 6 busy threads beside it; printed are how late the
// render thread wakes after its sleeps (median, 99th percentile, worst), the endpoint buffer it keeps
// filled, and the periods of silence the device played between the tone's samples (read back from the
// capture file the device writes). Needs a sound device: run it as the device tests run,
//   tests/sound/device-run.sh build build/bench_sound_feed.exe
// (an ALSA file device over null, which takes sound as fast as it is given: under Wine a period of
// silence is played whenever the render thread has not refilled the buffer between two of the
// driver's periods, whatever the buffer holds; a device that plays in time has the buffer's lead).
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

#include "bench/BenchBuild.h"
#include "foundation/VtWinAPI.h"
#include "sound/VtSound.h"
#include "sound/VtSoundBuffer.h"
#include "sound/VtSoundWin.h"

using namespace Vantrel;

namespace {

constexpr int Seconds = 3;

// The render thread's sleeps, timed: how much longer each took than asked.
DWORD renderThread = 0;
double counterPerMs = 1;
std::vector<double> lateness;
decltype(WinAPITable.Sleep) systemSleep = nullptr;

double NowMs()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart / counterPerMs;
}

void WINAPI TimedSleep(DWORD milliseconds)
{
    if (GetCurrentThreadId() != renderThread) {
        systemSleep(milliseconds);
        return;
    }
    const double before = NowMs();
    systemSleep(milliseconds);
    lateness.push_back(NowMs() - before - milliseconds);
}

volatile LONG stopBusy = 0;
DWORD WINAPI Busy(void*)
{
    volatile double x = 1.0;
    while (!stopBusy) x = x * 1.0000001 + 1e-9;
    return 0;
}

// The first channel of the capture file as values of the 16-bit scale, and its rate.
std::vector<int> ReadCapture(const char* path, int* rate)
{
    std::vector<int> samples;
    FILE* file = fopen(path, "rb");
    if (file == nullptr) return samples;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(file);
    int channels = 0, bits = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size;
        memcpy(&size, &bytes[at + 4], 4);
        if (memcmp(&bytes[at], "fmt ", 4) == 0 && at + 24 <= bytes.size()) {
            channels = bytes[at + 10] | bytes[at + 11] << 8;
            memcpy(rate, &bytes[at + 12], 4);
            bits = bytes[at + 22] | bytes[at + 23] << 8;
        } else if (memcmp(&bytes[at], "data", 4) == 0) {
            const size_t step = (size_t)channels * bits / 8;
            for (size_t p = at + 8; step != 0 && p + step <= bytes.size(); p += step) {
                int32_t value = 0;
                memcpy((uint8_t*)&value + (4 - bits / 8), &bytes[p], (size_t)bits / 8);
                samples.push_back(value >> 16);
            }
            break;
        }
        at += 8 + size + (size & 1);
    }
    return samples;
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

    lateness.clear();
    lateness.reserve(10000);
    renderThread = GetThreadId(SoundWinState.WasapiThread);
    WinAPITable.Sleep = TimedSleep;
    SoundBuffer_Start(&tone, 1);
    Sleep(Seconds * 1000);
    SoundBuffer_Halt(&tone, 1);
    WinAPITable.Sleep = systemSleep;
    Sleep(50);
    SoundBuffer_Release(&tone);
    Sound_Terminate();
    stopBusy = 1;
    for (HANDLE thread : busy) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }

    std::vector<double> late = lateness;
    std::sort(late.begin(), late.end());
    const double median = late.empty() ? 0 : late[late.size() / 2];
    const double p99 = late.empty() ? 0 : late[late.size() * 99 / 100];
    const double worst = late.empty() ? 0 : late.back();
    int rate = 0;
    const std::vector<int> out = ReadCapture(capture, &rate);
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
    printf("%d busy threads: render thread late by %.1f ms (median), %.1f ms (99%%), %.1f ms (worst) over %zu sleeps;"
           " buffer %u frames; %.2f s of tone with %d runs of silence, %.1f ms in all\n",
           busyThreads, median, p99, worst, late.size(), bufferFrames, rate > 0 ? (double)(last - first) / rate : 0.0, runs,
           rate > 0 ? 1000.0 * silent / rate : 0.0);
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
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    counterPerMs = (double)frequency.QuadPart / 1000.0;
    systemSleep = WinAPITable.Sleep;
    const std::string windowsCapture = std::string("Z:") + capture;
    for (int busy : {0, 3, 6}) Run(busy, windowsCapture.c_str());
    CoUninitialize();
    return 0;
}
