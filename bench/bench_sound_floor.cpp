// The platform's own floor of sound output under load, beside the library's output in the same
// sitting: how much silence the device plays inside a tone.
//   floor: a bare feeder of the default endpoint, no library: shared-mode WASAPI at its mix format,
//          a 1 kHz tone written by the simplest loop: event-driven (the device's event at each of its
//          periods, AUDCLNT_STREAMFLAGS_EVENTCALLBACK) or timer-driven (a sleep of half a period, as
//          the library's render thread does); the endpoint buffer asked for in milliseconds (0: the
//          device's period); optionally the thread in the Multimedia Class Scheduler ("Pro Audio").
//   ours:  the library (its default output, WASAPI) playing the same tone: a short buffer looped, a
//          stream longer than its ring, or a sound played once to its end.
// Usage: bench_sound_floor floor event|timer BUFFER_MS plain|mmcss BUSY SECONDS
//        bench_sound_floor ours loop|stream|end BUSY SECONDS
// BUSY threads spin beside it. It prints one line: the tone's length, the runs of silence inside it
// (longer than a zero crossing: whole periods the device played instead) and their total, the wall
// time the output ran (the file device takes sound faster than it plays, so a sound played to its
// end runs for less than its length, and is exposed to the busy threads for that time only), the
// feeding thread's writes to the device with the gaps between two of them longer than a device
// period and the longest, and for the timer-driven feeder how late its thread woke. It needs the
// sound tests' capture device: run it through tests/sound/device-run.sh (bench/sound-floor.sh runs
// the whole table, 1 and 4 programs at once).
#include <initguid.h>
#include <windows.h>
#include <mmreg.h>
#include <mmdeviceapi.h>
#include <audioclient.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bench/BenchBuild.h"
#include "BenchSoundCapture.h"
#include "foundation/VtMemory.h"
#include "foundation/VtWinAPI.h"
#include "sound/VtSound.h"
#include "sound/VtSoundHandle.h"
#include "sound/VtSoundWave.h"
#include "sound/VtSoundWin.h"

using namespace Vantrel;

namespace {

const CLSID ClsidEnumerator = {0xbcde0395, 0xe52f, 0x467c, {0x8e, 0x3d, 0xc4, 0x57, 0x92, 0x91, 0x69, 0x2e}};
const IID IidEnumerator = {0xa95664d2, 0x9614, 0x4f35, {0xa7, 0x46, 0xde, 0x8d, 0xb6, 0x36, 0x17, 0xe6}};
const IID IidAudioClient = {0x1cb9ad4c, 0xdbfa, 0x4c32, {0xb1, 0x78, 0xc2, 0xf5, 0x68, 0xa7, 0x03, 0xb2}};
const IID IidRenderClient = {0xf294acfc, 0x3146, 0x4483, {0xa7, 0xbf, 0xad, 0xdc, 0xa7, 0xc2, 0x60, 0xe2}};
const GUID SubtypeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

constexpr double ToneHz = 1000.0;
constexpr double ToneLevel = 0.5;

double NowMs()
{
    static double perMs = 0;
    if (perMs == 0) {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        perMs = (double)f.QuadPart / 1000.0;
    }
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart / perMs;
}

volatile LONG stopBusy = 0;
DWORD WINAPI Busy(void*)
{
    volatile double x = 1.0;
    while (!stopBusy) x = x * 1.0000001 + 1e-9;
    return 0;
}

struct BusyThreads {
    std::vector<HANDLE> Threads;
    explicit BusyThreads(int count)
    {
        stopBusy = 0;
        for (int i = 0; i < count; i++) Threads.push_back(CreateThread(nullptr, 0, Busy, nullptr, 0, nullptr));
    }
    ~BusyThreads()
    {
        stopBusy = 1;
        for (HANDLE thread : Threads) {
            WaitForSingleObject(thread, 10000);
            CloseHandle(thread);
        }
    }
};

// The silences inside the tone of the capture: runs quieter than the tone ever is for longer than a
// zero crossing lasts.
struct Silences {
    double ToneSeconds = 0;
    int Runs = 0;
    double TotalMs = 0;
    double LongestMs = 0;
};

Silences Measure(const char* capture)
{
    Silences s;
    int rate = 0;
    const std::vector<int> out = BenchSound::ReadCapture(capture, &rate);
    if (rate <= 0) return s;
    size_t first = 0, last = out.size();
    while (first < out.size() && abs(out[first]) < 200) first++;
    while (last > first && abs(out[last - 1]) < 200) last--;
    const int crossing = (int)(rate / ToneHz / 2) + 2;
    int run = 0;
    for (size_t i = first; i <= last; i++) {
        if (i < last && abs(out[i]) < 200) {
            run++;
            continue;
        }
        if (run > crossing) {
            s.Runs++;
            s.TotalMs += 1000.0 * run / rate;
            s.LongestMs = std::max(s.LongestMs, 1000.0 * run / rate);
        }
        run = 0;
    }
    s.ToneSeconds = (double)(last - first) / rate;
    return s;
}

template <class T> void Release(T*& object)
{
    if (object != nullptr) object->Release();
    object = nullptr;
}

// How the output was fed: the wall time it ran, and the feeding thread's writes to the device.
struct Feeding {
    double WallSeconds = 0;
    long Writes = 0;
    long LateGaps = 0;      // gaps between two writes longer than a device period
    double LongestGapMs = 0;
};

// The bare feeder: returns the thread's wake lateness (median, 99th percentile, worst) in ms.
bool Floor(bool event, int bufferMs, bool mmcss, int seconds, double late[3], Feeding* feeding)
{
    IMMDeviceEnumerator* enumerator = nullptr;
    IMMDevice* device = nullptr;
    IAudioClient* client = nullptr;
    IAudioRenderClient* render = nullptr;
    WAVEFORMATEX* mix = nullptr;
    HANDLE wake = nullptr;
    bool ok = false;
    do {
        if (CoCreateInstance(ClsidEnumerator, nullptr, CLSCTX_ALL, IidEnumerator, (void**)&enumerator) != S_OK) break;
        if (enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device) != S_OK) break;
        if (device->Activate(IidAudioClient, CLSCTX_ALL, nullptr, (void**)&client) != S_OK) break;
        REFERENCE_TIME period = 0, minimum = 0;
        client->GetDevicePeriod(&period, &minimum);
        if (client->GetMixFormat(&mix) != S_OK) break;
        const bool isFloat = mix->wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
                             (mix->wFormatTag == WAVE_FORMAT_EXTENSIBLE && IsEqualGUID(((WAVEFORMATEXTENSIBLE*)mix)->SubFormat, SubtypeFloat));
        if (!isFloat || mix->wBitsPerSample != 32) {
            printf("the mix format is not 32-bit float\n");
            break;
        }
        const REFERENCE_TIME duration = bufferMs > 0 ? (REFERENCE_TIME)bufferMs * 10000 : period;
        if (client->Initialize(AUDCLNT_SHAREMODE_SHARED, event ? AUDCLNT_STREAMFLAGS_EVENTCALLBACK : 0, duration, 0, mix, nullptr) != S_OK)
            break;
        if (event) {
            wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            if (client->SetEventHandle(wake) != S_OK) break;
        }
        if (client->GetService(IidRenderClient, (void**)&render) != S_OK) break;
        UINT32 frames = 0;
        client->GetBufferSize(&frames);
        const int channels = mix->nChannels;
        const double rate = mix->nSamplesPerSec;
        BYTE* data = nullptr;
        if (render->GetBuffer(frames, &data) == S_OK) {
            memset(data, 0, (size_t)frames * mix->nBlockAlign);
            render->ReleaseBuffer(frames, 0);
        }
        HANDLE task = nullptr;
        HMODULE avrt = mmcss ? LoadLibraryW(L"avrt.dll") : nullptr;
        if (avrt != nullptr) {
            typedef HANDLE(WINAPI * SetCharacteristics)(LPCWSTR, LPDWORD);
            SetCharacteristics set = (SetCharacteristics)(void*)GetProcAddress(avrt, "AvSetMmThreadCharacteristicsW");
            DWORD index = 0;
            if (set != nullptr) task = set(L"Pro Audio", &index);
            if (task == nullptr) printf("(no Multimedia Class Scheduler task) ");
        } else {
            SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
        }
        std::vector<double> lateness;
        uint64_t written = 0;
        const DWORD sleep = std::max<DWORD>(1, (DWORD)(period / 20000));
        client->Start();
        const double start = NowMs(), end = start + seconds * 1000.0;
        double lastWrite = 0;
        while (NowMs() < end) {
            const double before = NowMs();
            if (event) {
                WaitForSingleObject(wake, 2000);
            } else {
                Sleep(sleep);
                lateness.push_back(NowMs() - before - sleep);
            }
            UINT32 padding = 0;
            if (client->GetCurrentPadding(&padding) != S_OK) continue;
            const UINT32 free = frames - padding;
            if (free == 0 || render->GetBuffer(free, &data) != S_OK) continue;
            float* out = (float*)data;
            for (UINT32 i = 0; i < free; i++, written++) {
                const float value = (float)(ToneLevel * sin(2 * 3.14159265358979 * ToneHz * (double)written / rate));
                for (int c = 0; c < channels; c++) out[(size_t)i * channels + c] = value;
            }
            render->ReleaseBuffer(free, 0);
            const double now = NowMs();
            if (lastWrite > 0) {
                if (now - lastWrite > period / 10000.0) feeding->LateGaps++;
                feeding->LongestGapMs = std::max(feeding->LongestGapMs, now - lastWrite);
            }
            lastWrite = now;
            feeding->Writes++;
        }
        feeding->WallSeconds = (NowMs() - start) / 1000.0;
        // The end of the tone: what is queued plays out, then the stream stops.
        Sleep(100);
        client->Stop();
        if (task != nullptr) {
            typedef BOOL(WINAPI * RevertCharacteristics)(HANDLE);
            RevertCharacteristics revert = (RevertCharacteristics)(void*)GetProcAddress(avrt, "AvRevertMmThreadCharacteristics");
            if (revert != nullptr) revert(task);
        }
        if (avrt != nullptr) FreeLibrary(avrt);
        std::sort(lateness.begin(), lateness.end());
        late[0] = lateness.empty() ? 0 : lateness[lateness.size() / 2];
        late[1] = lateness.empty() ? 0 : lateness[lateness.size() * 99 / 100];
        late[2] = lateness.empty() ? 0 : lateness.back();
        ok = true;
    } while (false);
    Release(render);
    if (wake != nullptr) CloseHandle(wake);
    Release(client);
    Release(device);
    Release(enumerator);
    if (mix != nullptr) CoTaskMemFree(mix);
    return ok;
}

std::vector<uint8_t> ToneImage(double seconds, int rate)
{
    const int frames = (int)(rate * seconds);
    std::vector<int16_t> samples((size_t)frames);
    for (int i = 0; i < frames; i++) samples[(size_t)i] = (int16_t)lrint(32767 * ToneLevel * sin(2 * 3.14159265358979 * ToneHz * i / rate));
    const WAVEFORMATEX format = {WAVE_FORMAT_PCM, 1, (DWORD)rate, (DWORD)rate * 2, 2, 16, 0};
    void* image = nullptr;
    uint32_t size = 0;
    Sound_CreateWaveFileImage(&image, &size, &format, 18, samples.data(), (uint32_t)samples.size() * 2);
    std::vector<uint8_t> copy((uint8_t*)image, (uint8_t*)image + size);
    Memory_Free(image);
    return copy;
}

// The library's output: the tone looped (50 ms), streamed (a ring of a second) or played to its end.
bool Ours(const std::string& kind, int seconds, Feeding* feeding)
{
    if (Sound_Initialize() != 0) return false;
    SoundLoadParam param;
    Sound_LoadParam_Init(&param);
    // At the device's rate (48 kHz under Wine), so that the mixer copies the samples.
    const int rate = SoundSystemState.SoftwareOutputRate > 0 ? SoundSystemState.SoftwareOutputRate : 48000;
    const bool loop = kind == "loop";
    param.DataType = kind == "stream" ? 2 : 0;
    const std::vector<uint8_t> image = ToneImage(loop ? 0.05 : seconds, rate);
    const HandleValue handle = LoadSoundFromMemImageWithParam(&param, 1, -1, image.data(), (int64_t)image.size(), 1, -1, 0, 0);
    if (handle < 0) {
        Sound_Terminate();
        return false;
    }
    StartSoundPlayback(handle, loop ? SoundPlayType_Loop : SoundPlayType_Back, 1);
    const double start = NowMs(), end = start + seconds * 1000.0 + (loop ? 0 : 2000);
    while (NowMs() < end) {
        if (!loop && IsSoundPlaying(handle) != 1) break;
        Sleep(10);
    }
    StopSoundPlayback(handle, 0);
    feeding->WallSeconds = (NowMs() - start) / 1000.0;
    feeding->Writes = SoundWinState.FeedWrites;
    feeding->LateGaps = SoundWinState.FeedLateGaps;
    feeding->LongestGapMs = SoundWinState.FeedLongestGapUs / 1000.0;
    Sleep(100);
    Handle_Delete(handle, 0, 0);
    Sound_Terminate();
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Bench_PrintBuild("bench_sound_floor");
    const char* capture = getenv("VT_SOUND_CAPTURE");
    if (capture == nullptr || argc < 2) {
        printf("usage: bench_sound_floor floor event|timer BUFFER_MS plain|mmcss BUSY SECONDS\n"
               "       bench_sound_floor ours loop|stream|end BUSY SECONDS\n"
               "run it through tests/sound/device-run.sh: it needs the capture device\n");
        return 1;
    }
    WinAPI_EnsureLoaded();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const std::string windowsCapture = std::string("Z:") + capture;
    const std::string mode = argv[1];
    std::string label;
    double late[3] = {0, 0, 0};
    Feeding feeding;
    bool ok = false;
    if (mode == "floor" && argc >= 7) {
        const bool event = std::string(argv[2]) == "event";
        const int bufferMs = atoi(argv[3]);
        const bool mmcss = std::string(argv[4]) == "mmcss";
        const int busy = atoi(argv[5]), seconds = atoi(argv[6]);
        label = std::string("floor ") + argv[2] + " " + argv[3] + " ms " + argv[4] + ", " + argv[5] + " busy";
        BusyThreads threads(busy);
        ok = Floor(event, bufferMs, mmcss, seconds, late, &feeding);
    } else if (mode == "ours" && argc >= 5) {
        const int busy = atoi(argv[3]), seconds = atoi(argv[4]);
        label = std::string("ours ") + argv[2] + ", " + argv[3] + " busy";
        BusyThreads threads(busy);
        ok = Ours(argv[2], seconds, &feeding);
    }
    CoUninitialize();
    if (!ok) {
        printf("%s: no output\n", label.c_str());
        return 1;
    }
    // The capture file is complete once the device is closed (the ALSA file plugin ends it then).
    const Silences s = Measure(windowsCapture.c_str());
    printf("%s: %.2f s of tone, %d runs of silence inside it, %.1f ms in all, longest %.1f ms; over %.2f s, %ld writes, %ld gaps "
           "longer than a period, longest %.1f ms",
           label.c_str(), s.ToneSeconds, s.Runs, s.TotalMs, s.LongestMs, feeding.WallSeconds, feeding.Writes, feeding.LateGaps,
           feeding.LongestGapMs);
    if (mode == "floor" && late[2] > 0) printf("; the thread woke late by %.1f / %.1f / %.1f ms (median, 99%%, worst)", late[0], late[1], late[2]);
    printf("\n");
    return 0;
}
