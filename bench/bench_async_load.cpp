// Asynchronous loading of 100 pictures: each job decodes a PNG (the library's own decoder) on a loader
// thread and hands the image to the main thread as a request, which the main thread takes once a frame
// (every 16 ms), as the library's message processing does. Prints the wall time, the processor time of
// the whole process and of the decoding alone, and what the process spent beyond the decoding: the
// loader's own cost, which includes any idle loader threads kept busy while the jobs wait for the main
// thread. Then one picture whose job waits a whole second for the main thread (busy elsewhere, its
// requests not taken): the processor time of the process in that second. And one idle second with the
// loader threads made. The best of the rounds counts; "bench_async_load N" runs N rounds (default 5).
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "bench/BenchBuild.h"
#include "foundation/VtASyncLoad.h"
#include "foundation/VtStream.h"
#include "image/VtImageLoad.h"
#include "tests/image/ImageLoadFixtures.h"

using namespace Vantrel;

namespace {

constexpr int JobCount = 100;

ImageFixtures::Bytes Picture;
volatile LONG JobsDone = 0;
volatile LONG JobsDecoded = 0;
volatile LONG64 DecodeTicks = 0;   // 100 ns units of the jobs' own threads

double ProcessSeconds()
{
    FILETIME creation, exit, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user);
    const uint64_t k = ((uint64_t)kernel.dwHighDateTime << 32) | kernel.dwLowDateTime;
    const uint64_t u = ((uint64_t)user.dwHighDateTime << 32) | user.dwLowDateTime;
    return (double)(k + u) * 1e-7;
}

int64_t ThreadTicks()
{
    FILETIME creation, exit, kernel, user;
    GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user);
    return (int64_t)((((uint64_t)kernel.dwHighDateTime << 32) | kernel.dwLowDateTime) +
                     (((uint64_t)user.dwHighDateTime << 32) | user.dwLowDateTime));
}

double Now()
{
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart / (double)frequency.QuadPart;
}

// On the main thread: takes the decoded image (where a graph would make its texture from it).
int TakeImage(MainThreadRequest* request)
{
    BaseImage* image = (BaseImage*)request->Params[0];
    BaseImage_Release(image);
    return 0;
}

int LoadPicture(ASyncLoadEntry* entry)
{
    const int64_t start = ThreadTicks();
    Stream stream = {*File_GetMemStreamOps(), File_MemStream_Open(Picture.data(), (uint32_t)Picture.size())};
    BaseImage image = {};
    const int result = BaseImage_LoadPngOwn(&stream, &image, 0);
    stream.ops.Close(stream.data);
    InterlockedAdd64(&DecodeTicks, ThreadTicks() - start);
    InterlockedIncrement(&JobsDecoded);
    if (result == 0) ASyncLoad_MainThreadRequest_PostWords(TakeImage, {(intptr_t)&image});
    InterlockedIncrement(&JobsDone);
    return 0;
}

bool Queue(int count)
{
    for (int i = 0; i < count; i++) {
        ASyncLoadEntry* entry = ASyncLoad_Entry_Allocate(0);
        if (entry == nullptr) return false;
        entry->Procedure = LoadPicture;
        if (ASyncLoad_Entry_Enqueue(entry) != 0) {
            ASyncLoad_Entry_Free(entry);
            return false;
        }
    }
    return true;
}

// Frames of 16 ms, each taking the requests, until the jobs are done.
void RunFrames(LONG target)
{
    while (JobsDone < target || ASyncLoad_GetPendingCount() > 0) {
        Sleep(16);
        ASyncLoad_ServeMainThreadRequests();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Bench_PrintBuild("bench_async_load");
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    ImageFixtures::PngSpec spec;
    spec.width = 512, spec.height = 512, spec.bitDepth = 8, spec.colorType = 2;
    for (int y = 0; y < spec.height; y++)
        for (int x = 0; x < spec.width; x++)
            for (int c = 0; c < 3; c++) spec.samples.push_back((uint16_t)((x * (c + 1) + y * (3 - c) + (x * y) % 7) & 255));
    Picture = ImageFixtures::Png(spec, 3);
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    if (ASyncLoad_Prepare(GetCurrentThreadId()) != 0 || ASyncLoad_StartThreads((int)system.dwNumberOfProcessors) != 0) return 1;
    // One job first: the loader threads are made with it.
    if (!Queue(1)) return 1;
    RunFrames(1);

    double bestWall = 1e30, bestProcess = 1e30, bestDecode = 1e30, bestBeyond = 1e30;
    for (int round = 0; round < rounds; round++) {
        const LONG target = JobsDone + JobCount;
        InterlockedExchange64(&DecodeTicks, 0);
        const double wallStart = Now(), processStart = ProcessSeconds();
        if (!Queue(JobCount)) return 1;
        RunFrames(target);
        const double wall = Now() - wallStart, process = ProcessSeconds() - processStart;
        const double decode = (double)DecodeTicks * 1e-7;
        bestWall = std::min(bestWall, wall);
        bestProcess = std::min(bestProcess, process);
        bestDecode = std::min(bestDecode, decode);
        bestBeyond = std::min(bestBeyond, process - decode);
    }
    // One job that waits a second for the main thread.
    double bestWaiting = 1e30;
    for (int round = 0; round < rounds; round++) {
        const LONG target = JobsDone + 1, decoded = JobsDecoded + 1;
        if (!Queue(1)) return 1;
        // Its picture decoded and handed over (the job is done when its request has been taken).
        while (JobsDecoded < decoded) Sleep(1);
        Sleep(50);
        const double waitStart = ProcessSeconds();
        Sleep(1000);
        bestWaiting = std::min(bestWaiting, ProcessSeconds() - waitStart);
        RunFrames(target);
    }
    const double idleStart = ProcessSeconds();
    for (int frame = 0; frame < 60; frame++) {
        Sleep(16);
        ASyncLoad_ServeMainThreadRequests();
    }
    const double idle = ProcessSeconds() - idleStart;
    ASyncLoad_StopThreads();
    ASyncLoad_Finish();

    printf("bench_async_load ran as the %d-bit build, %lu logical processors\n", (int)sizeof(void*) * 8,
           (unsigned long)system.dwNumberOfProcessors);
    printf("%d pictures of 512 x 512 decoded on the loader threads, handed to the main thread once a frame (best of %d rounds)\n",
           JobCount, rounds);
    printf("wall %.0f ms; processor time of the process %.0f ms (%.0f%% of one core), of the decoding %.0f ms, beyond it %.0f ms\n",
           bestWall * 1e3, bestProcess * 1e3, bestProcess / bestWall * 100, bestDecode * 1e3, bestBeyond * 1e3);
    printf("one job waiting for the main thread: %.0f ms of processor time in 1 s\n", bestWaiting * 1e3);
    printf("idle, threads made: %.0f ms of processor time in 1 s of frames\n", idle * 1e3);
    return 0;
}
