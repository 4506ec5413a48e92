// Start-up and end of the library as the tool makes them: InitializeLibrary with the tool's settings,
// a few frames, then TerminateLibrary, several rounds in one process. Prints per round the start-up
// time, the time from the window's close ("ウインドウを閉じようとしています") to its destruction
// ("ウインドウが破棄されようとしています") read from the log's millisecond stamps, and the whole end;
// then where the start-up's time went, step by step (medians over the rounds after the first, which
// pays for loading the system's modules once): each step's time and the part of it spent inside
// Direct3D 11 and DXGI calls, the platform's share. The system function table's first load in the
// process (the first library call of round 1) is timed apart.
// Run after scripts/test.sh built everything: scripts/wine-run.sh build/bench_startup.exe [rounds]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchBuild.h"
#include "foundation/VtLog.h"
#include "foundation/VtWinAPI.h"
#include "graphics_d3d11/VtGraphicsD3D11Call.h"
#include "graphics/VtGraphicsScreen.h"
#include "system/VtSystem.h"
#include "system/VtWindow.h"
#include "system/VtWindowSettings.h"
#include "tests/system/LogReading.h"

using namespace Vantrel;

namespace {

// The millisecond stamp of the log entry that holds `text` (UTF-8 bytes), -1 when missing.
long StampOf(const std::string& log, const char8_t* text)
{
    const size_t at = log.rfind(reinterpret_cast<const char*>(text));
    if (at == std::string::npos) return -1;
    size_t lineStart = log.rfind('\n', at);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    return std::strtol(log.c_str() + lineStart, nullptr, 10);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

double Milliseconds(int64_t ticks, int64_t frequency) { return frequency > 0 ? ticks * 1000.0 / frequency : 0; }

double Now()
{
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return counter.QuadPart * 1000.0 / frequency.QuadPart;
}

const char* const StepNames[StartupStep_Count] = {
    "gate, first log lines", "foundation, log file, system information", "COM", "main window",
    "loader threads", "input (DirectInput, XInput)", "sound", "images, movies",
    "Direct3D 11 modules, factory, device, swap chain", "shader packs and shader objects",
    "device objects (buffers, layouts, states)", "depth buffer", "rest of the device start, draw state",
    "fonts", "masks, device post-initialisation", "first present", "five more presents", "key input",
    "on-screen log, draw screens", "Live2D",
};

// The steps of one start-up: the time of each (from the previous step reached) and the part of it
// inside Direct3D calls, in milliseconds.
struct StepTimes {
    double total[StartupStep_Count];
    double direct3D[StartupStep_Count];
};

StepTimes ReadSteps(double beforeStart)
{
    StepTimes times = {};
    const int64_t frequency = StartupClock.Frequency;
    int previous = -1;
    for (int step = 0; step < StartupStep_Count; ++step) {
        if (StartupClock.Ticks[step] == 0) continue;
        const double at = Milliseconds(StartupClock.Ticks[step], frequency);
        times.total[step] = at - (previous < 0 ? beforeStart : Milliseconds(StartupClock.Ticks[previous], frequency));
        times.direct3D[step] = Milliseconds(
            StartupClock.Direct3DTicks[step] - (previous < 0 ? 0 : StartupClock.Direct3DTicks[previous]), frequency);
        previous = step;
    }
    return times;
}

}  // namespace

int main(int argc, char** argv)
{
    Bench_PrintBuild("bench_startup");
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // Kept loaded across the rounds: Wine's XInput libraries freed at a library end while their
    // device thread still runs would make that thread run unloaded code (a program starts once).
    for (const wchar_t* name : {L"xinput1_4.dll", L"xinput1_3.dll", L"xinput9_1_0.dll"}) LoadLibraryW(name);
    std::vector<double> starts, closes, ends, tables;
    std::vector<StepTimes> steps;
    for (int round = 0; round < rounds; ++round) {
        // The first library call of the process loads the system function table.
        const double beforeTable = Now();
        WinAPI_EnsureLoaded();
        tables.push_back(Now() - beforeTable);
        SetScreenResolution(860, 560, 32, 60);
        ChangeWindowMode(1);
        SetWaitVSyncEnable(0);
        SetRunWhileInactive(1);
        SetAllowMultipleInstances(1);
        SetWindowCloseEnabled(0);  // the tool's system.data forbids the close box
        D3D11Call_SetTiming(1);
        const double beforeStart = Now();
        if (InitializeLibrary() != 0) {
            std::printf("InitializeLibrary failed\n");
            return 1;
        }
        const double started = Now();
        D3D11Call_SetTiming(0);
        for (int frame = 0; frame < 10; ++frame) PollMessages();
        const double beforeEnd = Now();
        TerminateLibrary();
        const double ended = Now();
        const std::string log = LogReading::ReadLog();
        const long closing = StampOf(log, u8"ウインドウを閉じようとしています");
        const long destroying = StampOf(log, u8"ウインドウが破棄されようとしています");
        starts.push_back(started - beforeStart);
        closes.push_back(closing >= 0 && destroying >= 0 ? static_cast<double>(destroying - closing) : -1);
        ends.push_back(ended - beforeEnd);
        if (round > 0 || rounds == 1) steps.push_back(ReadSteps(beforeStart));
        std::printf("round %d: start-up %.1f ms, close to destroy %.0f ms, end %.1f ms\n", round + 1, starts.back(),
                    closes.back(), ends.back());
    }
    std::printf("median: start-up %.1f ms, close to destroy %.0f ms, end %.1f ms\n", Median(starts), Median(closes),
                Median(ends));

    std::printf("\nwhere the start-up goes (medians of %zu rounds, ms): step, inside Direct3D 11 / DXGI calls\n",
                steps.size());
    std::printf("  %-50s %8.1f   (first load in the process, before round 1)\n", "system function table", tables[0]);
    double sumTotal = 0, sumDirect3D = 0;
    for (int step = 0; step < StartupStep_Count; ++step) {
        std::vector<double> total, direct3D;
        for (const StepTimes& times : steps) total.push_back(times.total[step]), direct3D.push_back(times.direct3D[step]);
        sumTotal += Median(total);
        sumDirect3D += Median(direct3D);
        std::printf("  %-50s %8.1f %8.1f\n", StepNames[step], Median(total), Median(direct3D));
    }
    std::printf("  %-50s %8.1f %8.1f   (the rest of the start-up: %.1f ms)\n", "sum of the step medians", sumTotal,
                sumDirect3D, sumTotal - sumDirect3D);
    return 0;
}
