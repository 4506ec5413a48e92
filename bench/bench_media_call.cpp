// What a platform media call with a time limit costs on top of the call itself: a call handed to a
// worker kept for the movie or decoder (one thread hand-over each way), against a helper thread made
// for every call, both with an empty call, in microseconds per call; and, for scale, what that is of a
// frame at 60 frames a second.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/BenchBuild.h"
#include "foundation/VtWinAPI.h"
#include "movie/VtMediaCall.h"

using namespace Vantrel;

namespace {

double Seconds() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (double)now.QuadPart / (double)frequency.QuadPart;
}

HRESULT EmptyCall(void*) { return S_OK; }

// Microseconds per call: the median of `rounds` rounds of `calls` calls each.
template <typename Call>
double MicrosecondsPerCall(int rounds, int calls, Call call) {
    std::vector<double> figures;
    for (int round = 0; round < rounds; ++round) {
        const double start = Seconds();
        for (int i = 0; i < calls; ++i) call();
        figures.push_back((Seconds() - start) * 1e6 / calls);
    }
    std::sort(figures.begin(), figures.end());
    return figures[figures.size() / 2];
}

}  // namespace

int main() {
    Bench_PrintBuild("bench_media_call");
    WinAPI_EnsureLoaded();
    MediaCallWorker* worker = MediaCall_Worker_Create();
    if (worker == nullptr) {
        std::printf("no worker could be made\n");
        return 1;
    }
    HRESULT result = E_FAIL;
    const double kept = MicrosecondsPerCall(7, 2000, [&] {
        MediaCall_Worker_Run(worker, EmptyCall, nullptr, nullptr, MediaCall_TimeLimit(), &result);
    });
    MediaCall_Worker_Destroy(worker);
    const double fresh = MicrosecondsPerCall(7, 100, [&] { MediaCall_Run(EmptyCall, nullptr, nullptr, MediaCall_TimeLimit(), &result); });
    std::printf("an empty call through a kept worker: %.1f us (%.3f%% of a 60 Hz frame)\n", kept, kept / 166.67);
    std::printf("an empty call through a thread of its own: %.1f us (%.3f%% of a 60 Hz frame)\n", fresh, fresh / 166.67);
    return 0;
}
