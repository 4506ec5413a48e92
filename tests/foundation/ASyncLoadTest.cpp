// Asynchronous loading: parameter packing, and the loader threads under load: hundreds of jobs on the
// 33 threads, jobs that post main-thread requests, run-now on started and unstarted jobs, deleting
// handles while they load, stopping the threads with jobs queued; jobs refused while no thread can run
// them, idle threads that stay parked, a wait nested in another for one job, the end of a job given up
// on, and a job shared by two handles; a failed start that meets the stop, an end that waits for a
// start failing on another thread, and a start after a finish that gave up on a thread. Every wait here
// is bounded.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <cstring>
#include <memory>
#include <vector>

#include "foundation/VtASyncLoad.h"
#include "foundation/VtHandle.h"
#include "foundation/VtMemory.h"
#include "foundation/VtThread.h"
#include "foundation/VtWinAPI.h"
#include "tests/foundation/HeapStop.h"
#include "tests/foundation/LogReadBack.h"

using namespace Vantrel;

namespace {

constexpr int JobType = 14;   // a type no module registers

TEST(ASyncLoadParamTest, PackAndUnpackInOrder)
{
    static const uint8_t block[5] = {1, 2, 3, 4, 5};
    auto pack = [&](void* area, int* offset) {
        ASyncLoad_Param_PutInt(area, offset, -7);
        ASyncLoad_Param_PutInt64(area, offset, 0x0123456789ABCDEFll);
        ASyncLoad_Param_PutString(area, offset, nullptr);
        ASyncLoad_Param_PutString(area, offset, L"");
        ASyncLoad_Param_PutString(area, offset, L"絵.png");
        ASyncLoad_Param_PutBlock(area, offset, block, 5);
        ASyncLoad_Param_PutPointer(area, offset, block);
    };
    int size = 0;
    pack(nullptr, &size);
    EXPECT_EQ(4 + 8 + 2 + 4 + 14 + 7 + 8, size);
    ASyncLoadEntry* entry = ASyncLoad_Entry_Allocate(size);
    ASSERT_NE(nullptr, entry);
    int offset = 0;
    pack(entry->Params, &offset);
    EXPECT_EQ(size, offset);
    // Low word first.
    EXPECT_EQ(0xEF, entry->Params[4]);
    EXPECT_EQ(0x67, entry->Params[8]);
    EXPECT_EQ(2, entry->Params[12]);   // a null string is its length alone

    offset = 0;
    EXPECT_EQ(-7, ASyncLoad_Param_GetInt(entry->Params, &offset));
    EXPECT_EQ(0x0123456789ABCDEFll, ASyncLoad_Param_GetInt64(entry->Params, &offset));
    EXPECT_EQ(nullptr, ASyncLoad_Param_GetString(entry->Params, &offset));
    const wchar_t* empty = ASyncLoad_Param_GetString(entry->Params, &offset);
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0, empty[0]);
    EXPECT_EQ(0, wcscmp(L"絵.png", ASyncLoad_Param_GetString(entry->Params, &offset)));
    int bytes = 0;
    EXPECT_EQ(0, memcmp(block, ASyncLoad_Param_GetBlock(entry->Params, &offset, &bytes), 5));
    EXPECT_EQ(5, bytes);
    EXPECT_EQ(block, ASyncLoad_Param_GetPointer(entry->Params, &offset));
    EXPECT_EQ(size, offset);
    ASyncLoad_Entry_Free(entry);
}

TEST(ASyncLoadParamTest, OverLongStringOrBlockIsRefused)
{
    std::vector<uint8_t> big(65534, 0x41);
    int offset = 0;
    EXPECT_EQ(0, ASyncLoad_Param_PutBlock(nullptr, &offset, big.data(), 65533));   // the longest
    EXPECT_EQ(65535, offset);
    offset = 0;
    EXPECT_EQ(-1, ASyncLoad_Param_PutBlock(nullptr, &offset, big.data(), 65534));
    EXPECT_EQ(-1, offset);
    EXPECT_EQ(-1, ASyncLoad_Param_PutInt(nullptr, &offset, 1));   // stays refused
    EXPECT_EQ(-1, offset);
    EXPECT_EQ(nullptr, ASyncLoad_Entry_Allocate(offset));

    // 32767 units with the terminator: 65534 bytes, one too many; one unit fewer fits.
    std::wstring text(32766, L'x');
    offset = 0;
    EXPECT_EQ(-1, ASyncLoad_Param_PutString(nullptr, &offset, text.c_str()));
    EXPECT_EQ(-1, offset);
    text.pop_back();
    offset = 0;
    EXPECT_EQ(0, ASyncLoad_Param_PutString(nullptr, &offset, text.c_str()));
    EXPECT_EQ(65534, offset);
}

// ---- Loader threads --------------------------------------------------------------------------------

uint32_t MainThreadId;
volatile LONG RequestsServed;
volatile LONG RequestsOffMainThread;

struct Job {
    HandleValue Handle = -1;
    int Index = -1;
    volatile LONG Started = 0;
    volatile LONG Release = 1;      // 0: the job waits for it (at most HoldMs)
    DWORD HoldMs = 5000;
    int Requests = 0;               // main-thread requests the job posts
    volatile LONG Finished = 0;
    volatile LONG RequestResults = 0;
    DWORD ThreadId = 0;
    LONG StartOrder = 0;
    ASyncLoadEntry* Entry = nullptr;   // valid only while the job waits in the table
    MainThreadRequestProc RequestProc = nullptr;   // the requests' procedure (MainThreadProc when null)
};

volatile LONG StartCounter;

int MainThreadProc(MainThreadRequest* request)
{
    if (Thread_GetCurrentId() != MainThreadId) InterlockedIncrement(&RequestsOffMainThread);
    InterlockedIncrement(&RequestsServed);
    return (int)request->Params[0] + 1;
}

int JobProc(ASyncLoadEntry* entry)
{
    int offset = 0;
    const HandleValue handle = ASyncLoad_Param_GetInt(entry->Params, &offset);
    Job* job = (Job*)ASyncLoad_Param_GetPointer(entry->Params, &offset);
    const wchar_t* name = ASyncLoad_Param_GetString(entry->Params, &offset);
    job->ThreadId = GetCurrentThreadId();
    job->StartOrder = InterlockedIncrement(&StartCounter);
    InterlockedExchange(&job->Started, 1);
    const DWORD start = GetTickCount();
    while (!job->Release && GetTickCount() - start < job->HoldMs) Sleep(1);
    for (int i = 0; i < job->Requests; i++) {
        MainThreadRequest request = {};
        request.Procedure = job->RequestProc != nullptr ? job->RequestProc : MainThreadProc;
        request.Params[0] = 100 + i;
        request.Params[10] = (intptr_t)job;   // eleven words fit
        if (ASyncLoad_MainThreadRequest_Post(&request) == 101 + i) InterlockedIncrement(&job->RequestResults);
    }
    HandleHeader* record = Handle_GetRecord(handle);
    if (record != nullptr) record->ASyncLoadResult = name != nullptr && wcscmp(name, L"job") == 0 ? 1 : -1;
    Handle_ASyncLoad_End(handle);
    InterlockedExchange(&job->Finished, 1);
    return 0;
}

// The creator's pattern: a handle, the measured parameters, the queued job, the count on the handle.
// A job that is refused gives its entry and handle back, as a creator does: -1.
int TryQueueJob(Job* job)
{
    job->Handle = Handle_New(JobType, 0, -1);
    if (job->Handle < 0) return -2;
    auto pack = [&](void* area, int* offset) {
        ASyncLoad_Param_PutInt(area, offset, job->Handle);
        ASyncLoad_Param_PutPointer(area, offset, job);
        ASyncLoad_Param_PutString(area, offset, L"job");
    };
    int size = 0;
    pack(nullptr, &size);
    ASyncLoadEntry* entry = ASyncLoad_Entry_Allocate(size);
    if (entry == nullptr) return -2;
    entry->Procedure = JobProc;
    job->Entry = entry;
    int offset = 0;
    pack(entry->Params, &offset);
    if (ASyncLoad_Entry_Enqueue(entry, &job->Index) != 0) {
        ASyncLoad_Entry_Free(entry);
        job->Entry = nullptr;
        Handle_DeleteNow(job->Handle);
        job->Handle = -1;
        return -1;
    }
    return Handle_ASyncLoad_Begin(job->Handle, job->Index) == 0 ? 0 : -2;
}

void QueueJob(Job* job)
{
    ASSERT_EQ(0, TryQueueJob(job));
}

// Serves the main thread's duties until the condition holds or the time is up.
template <typename Condition>
bool ServeUntil(Condition condition, DWORD limitMs = 10000)
{
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > limitMs) return false;
        ASyncLoad_ServeMainThreadRequests();
        Handle_ProcessDeleteRequests(0);
        Sleep(1);
    }
    return true;
}

int EndingPump() { return 1; }

// Every one of the 33 threads, the 32 workers and the one for jobs needed at once, is started in the
// one worker loop, which tells the slots apart itself.
TEST(ASyncLoadThreadEntries, EverySlotStartsInTheWorkerLoop)
{
    static_assert(sizeof(ASyncLoadThreadEntryTable) / sizeof(ASyncLoadThreadEntryTable[0]) == ASyncLoad_ThreadCount);
    for (int slot = 0; slot < ASyncLoad_ThreadCount; slot++)
        EXPECT_EQ(ASyncLoadThreadEntryTable[slot], &ASyncLoad_WorkerThread_Main) << slot;
}


class ASyncLoadThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MainThreadId = Thread_GetCurrentId();
        RequestsServed = 0;
        RequestsOffMainThread = 0;
        ASSERT_EQ(0, ASyncLoad_Prepare(MainThreadId));
        ASSERT_EQ(-1, ASyncLoad_Prepare(MainThreadId));
        ASyncLoad_SetActiveThreadLimit(3);
        ASSERT_EQ(0, ASyncLoad_StartThreads(4));
        ASSERT_EQ(0, Handle_Type_Setup(JobType, sizeof(HandleHeader) + 16, 4096, nullptr, nullptr, nullptr, L"Job"));
    }
    void TearDown() override
    {
        ASyncLoad_SetMessagePump(nullptr);
        Thread_ParkHookForTest = nullptr;
        for (auto& job : jobs) InterlockedExchange(&job->Release, 1);
        EXPECT_TRUE(ServeUntil([] { return ASyncLoad_GetPendingCount() == 0; }));
        EXPECT_EQ(0, ASyncLoad_StopThreads());
        Handle_Type_Shutdown(JobType);
        EXPECT_EQ(0, ASyncLoad_Finish());
        EXPECT_EQ(-1, ASyncLoad_Finish());
        ASyncLoad_SetActiveThreadLimit(0);   // the default again for the next start
        EXPECT_EQ(0, RequestsOffMainThread);
    }
    void RunManyJobs(int count);
    Job* NewJob(LONG release = 1, int requests = 0)
    {
        jobs.push_back(std::make_unique<Job>());
        jobs.back()->Release = release;
        jobs.back()->Requests = requests;
        return jobs.back().get();
    }
    std::vector<std::unique_ptr<Job>> jobs;
};

TEST_F(ASyncLoadThreadTest, HundredsOfJobsWithRequestsRunNowAndDeletion)
{
    RunManyJobs(400);
}

// The same while every parking thread lingers between announcing its park and waiting, so that
// wakes arrive early.
TEST_F(ASyncLoadThreadTest, ManyJobsWithLateParking)
{
    Thread_ParkHookForTest = [](ThreadRecord*) { Sleep(2); };
    RunManyJobs(150);
    Thread_ParkHookForTest = nullptr;
}

void ASyncLoadThreadTest::RunManyJobs(int count)
{
    int expectedRequests = 0;
    std::vector<Job*> deletedNow, runNow;
    for (int i = 0; i < count; i++) {
        Job* job = NewJob(1, i % 3 == 0 ? 2 : 0);
        QueueJob(job);
        if (i % 10 == 5) {
            ASSERT_EQ(0, Handle_Delete(job->Handle, 0, 1));   // deleted once loaded
        }
        if (i % 7 == 3) {
            ASSERT_EQ(0, Handle_DeleteNow(job->Handle));                  // removed, or waited for
            deletedNow.push_back(job);
        } else if (i % 11 == 4) {
            HandleHeader* record = Handle_GetRecord(job->Handle);
            const int result = record->ASyncLoadCount == 1 && record->JobIndex >= 0 ? ASyncLoad_Entry_RunNow(record->JobIndex)
                                                                                    : Handle_ASyncLoad_Wait(job->Handle);
            EXPECT_EQ(0, result);
            EXPECT_EQ(0, Handle_ASyncLoad_Wait(job->Handle));
            EXPECT_EQ(1, Handle_GetRecord(job->Handle)->ASyncLoadResult);
            runNow.push_back(job);
        }
    }
    ASSERT_TRUE(ServeUntil([] { return ASyncLoad_GetPendingCount() == 0; }, 30000));
    ASSERT_TRUE(ServeUntil([&] { return HandleManagerTable[JobType].DeleteRequestCount == 0; }));

    for (int i = 0; i < count; i++) {
        Job* job = jobs[i].get();
        const bool removed = std::find(deletedNow.begin(), deletedNow.end(), job) != deletedNow.end();
        if (removed) {
            // Either it never ran, or the deletion waited for its end.
            EXPECT_TRUE(job->Started == 0 || job->Finished == 1) << i;
            EXPECT_EQ(nullptr, Handle_GetRecord(job->Handle)) << i;
            continue;
        }
        ASSERT_EQ(1, job->Finished) << i;
        expectedRequests += job->Requests;
        EXPECT_EQ(job->Requests, job->RequestResults) << i;
        if (i % 10 == 5) {
            EXPECT_EQ(nullptr, Handle_GetRecord(job->Handle)) << i;
        } else {
            ASSERT_NE(nullptr, Handle_GetRecord(job->Handle)) << i;
            EXPECT_EQ(0, Handle_IsASyncLoading(job->Handle)) << i;
            EXPECT_EQ(1, Handle_GetRecord(job->Handle)->ASyncLoadResult) << i;
        }
    }
    EXPECT_GE(RequestsServed, expectedRequests);
    EXPECT_FALSE(runNow.empty());
}

TEST_F(ASyncLoadThreadTest, OldestJobFirstHigherIndexOnEqualTimes)
{
    ASyncLoad_SetActiveThreadLimit(1);
    Job* blocker = NewJob(0);
    QueueJob(blocker);
    ASSERT_TRUE(ServeUntil([&] { return blocker->Started == 1; }));
    Job* a = NewJob();
    Job* b = NewJob();
    Job* c = NewJob();
    for (Job* job : {a, b, c}) QueueJob(job);
    ASSERT_LT(a->Index, b->Index);
    ASSERT_LT(b->Index, c->Index);
    // The one worker is busy, so the queued entries stay in the table untouched: give them times.
    HandleHeader* records[] = {Handle_GetRecord(a->Handle), Handle_GetRecord(b->Handle), Handle_GetRecord(c->Handle)};
    for (HandleHeader* record : records) ASSERT_EQ(1, record->ASyncLoadCount);
    ASSERT_EQ(0, a->Started + b->Started + c->Started);
    const int now = ASyncLoad_GetTime();
    a->Entry->QueueTime = now;
    b->Entry->QueueTime = now;
    c->Entry->QueueTime = now - 5;

    InterlockedExchange(&blocker->Release, 1);
    ASSERT_TRUE(ServeUntil([&] { return a->Finished && b->Finished && c->Finished; }));
    EXPECT_LT(c->StartOrder, b->StartOrder);   // oldest first
    EXPECT_LT(b->StartOrder, a->StartOrder);   // then the higher index of equal times
}

TEST_F(ASyncLoadThreadTest, RunNowOnUnstartedJobUsesTheDedicatedThread)
{
    ASyncLoad_SetActiveThreadLimit(1);
    Job* blocker = NewJob(0);
    QueueJob(blocker);
    ASSERT_TRUE(ServeUntil([&] { return blocker->Started == 1; }));
    Job* job = NewJob(1, 1);
    QueueJob(job);
    ServeUntil([] { return false; }, 30);
    ASSERT_EQ(0, job->Started);   // the one allowed worker is busy

    EXPECT_EQ(0, ASyncLoad_Entry_RunNow(job->Index));
    EXPECT_EQ(1, job->Finished);
    EXPECT_EQ(1, job->RequestResults);   // its request was served while the main thread waited
    EXPECT_NE(blocker->ThreadId, job->ThreadId);
    EXPECT_EQ(0, blocker->Finished);
    EXPECT_EQ(0, ASyncLoad_Entry_RunNow(job->Index));    // gone from the table: nothing to run

    InterlockedExchange(&blocker->Release, 1);
    EXPECT_TRUE(ServeUntil([&] { return blocker->Finished == 1; }));
}

TEST_F(ASyncLoadThreadTest, RunNowOnStartedJobWaitsForIt)
{
    Job* job = NewJob(0, 2);
    job->HoldMs = 100;   // ends by itself
    QueueJob(job);
    ASSERT_TRUE(ServeUntil([&] { return job->Started == 1; }));
    EXPECT_EQ(-2, ASyncLoad_Entry_Remove(job->Index, 1));
    EXPECT_EQ(0, ASyncLoad_Entry_RunNow(job->Index));
    EXPECT_EQ(1, job->Finished);
    EXPECT_EQ(2, job->RequestResults);
    EXPECT_EQ(0, Handle_IsASyncLoading(job->Handle));
}

TEST_F(ASyncLoadThreadTest, DeletingHandlesWhileTheyLoad)
{
    ASyncLoad_SetActiveThreadLimit(1);
    Job* running = NewJob(0, 1);
    running->HoldMs = 100;
    QueueJob(running);
    ASSERT_TRUE(ServeUntil([&] { return running->Started == 1; }));
    Job* queued = NewJob(1);
    QueueJob(queued);

    // The unstarted job is taken out and never runs; the running one is waited for.
    EXPECT_EQ(0, Handle_DeleteNow(queued->Handle));
    EXPECT_EQ(nullptr, Handle_GetRecord(queued->Handle));
    EXPECT_EQ(0, Handle_DeleteNow(running->Handle));
    EXPECT_EQ(1, running->Finished);
    EXPECT_EQ(1, running->RequestResults);
    EXPECT_EQ(nullptr, Handle_GetRecord(running->Handle));
    EXPECT_EQ(-1, Handle_DeleteNow(running->Handle));
    EXPECT_TRUE(ServeUntil([] { return ASyncLoad_GetPendingCount() == 0; }));
    ServeUntil([] { return false; }, 30);
    EXPECT_EQ(0, queued->Started);
}

// A job whose load ends in a main-thread request that deletes its handle.
int EndAndDeleteProc(MainThreadRequest* request)
{
    const HandleValue handle = (HandleValue)request->Params[0];
    Handle_ASyncLoad_End(handle);
    return Handle_DeleteNow(handle);
}

int DeletingJobProc(ASyncLoadEntry* entry)
{
    int offset = 0;
    MainThreadRequest request = {};
    request.Procedure = EndAndDeleteProc;
    request.Params[0] = ASyncLoad_Param_GetInt(entry->Params, &offset);
    ASyncLoad_MainThreadRequest_Post(&request);
    return 0;
}

// A walk over a type's records waits for each loading one, serving the main thread's requests meanwhile;
// a record those requests delete is not visited.
TEST_F(ASyncLoadThreadTest, AWalkOverRecordsSkipsOneDeletedWhileItWaitedForItsLoad)
{
    struct JobRecord {
        HandleHeader Header;
        uint8_t Data[16];
    };
    const HandleValue deleted = Handle_New(JobType, 0, -1), kept = Handle_New(JobType, 0, -1);
    ASSERT_GE(deleted, 0);
    ASSERT_GE(kept, 0);
    int size = 0;
    ASyncLoad_Param_PutInt(nullptr, &size, deleted);
    ASyncLoadEntry* entry = ASyncLoad_Entry_Allocate(size);
    ASSERT_NE(nullptr, entry);
    entry->Procedure = DeletingJobProc;
    int offset = 0, index = -1;
    ASyncLoad_Param_PutInt(entry->Params, &offset, deleted);
    ASSERT_EQ(0, ASyncLoad_Entry_Enqueue(entry, &index));
    ASSERT_EQ(0, Handle_ASyncLoad_Begin(deleted, index));

    std::vector<HandleValue> visited;
    int stale = 0;
    Handle_ForEachRecord<JobRecord>(JobType, [&](JobRecord* record) {
        if (Handle_GetRecord(record->Header.Handle) != &record->Header) ++stale;
        else visited.push_back(record->Header.Handle);
    });
    EXPECT_EQ(0, stale);
    EXPECT_EQ(std::vector<HandleValue>{kept}, visited);
    EXPECT_EQ(nullptr, Handle_GetRecord(deleted));
}

TEST_F(ASyncLoadThreadTest, StoppingThreadsWithJobsQueued)
{
    ASyncLoad_SetActiveThreadLimit(1);
    Job* blocker = NewJob(0, 1);
    blocker->HoldMs = 50;
    QueueJob(blocker);
    ASSERT_TRUE(ServeUntil([&] { return blocker->Started == 1; }));
    for (int i = 0; i < 20; i++) QueueJob(NewJob(1, 1));

    EXPECT_EQ(0, ASyncLoad_StopThreads());
    EXPECT_EQ(1, blocker->Finished);   // a started job runs to its end
    EXPECT_GT(ASyncLoad_GetPendingCount(), 0);
    for (auto& job : jobs) EXPECT_TRUE(job->Started == 0 || job->Finished == 1);

    // What never ran is taken out with its handle.
    for (auto& job : jobs)
        if (job->Started == 0) {
            EXPECT_EQ(0, Handle_DeleteNow(job->Handle));
        }
    EXPECT_EQ(0, ASyncLoad_GetPendingCount());
}

TEST_F(ASyncLoadThreadTest, RunNowGivenUpWhenTheProgramEndsReportsFailure)
{
    ASyncLoad_SetActiveThreadLimit(1);
    Job* blocker = NewJob(0);
    QueueJob(blocker);
    ASSERT_TRUE(ServeUntil([&] { return blocker->Started == 1; }));
    Job* job = NewJob(0);
    QueueJob(job);

    ASyncLoad_SetMessagePump(EndingPump);
    EXPECT_EQ(-1, ASyncLoad_Entry_RunNow(job->Index));
    ASyncLoad_SetMessagePump(nullptr);
    EXPECT_EQ(0, job->Finished);
    InterlockedExchange(&job->Release, 1);
    InterlockedExchange(&blocker->Release, 1);
    EXPECT_TRUE(ServeUntil([&] { return job->Finished == 1 && blocker->Finished == 1; }));
}

TEST_F(ASyncLoadThreadTest, RequestFromOtherThreadIsRefused)
{
    static int ran;
    ran = 0;
    MainThreadRequest request = {};
    request.Procedure = [](MainThreadRequest*) { return ++ran; };
    EXPECT_EQ(-1, ASyncLoad_MainThreadRequest_Post(&request));
    ASyncLoad_ServeMainThreadRequests();
    EXPECT_EQ(0, ran);
    EXPECT_EQ(1, ASyncLoad_IsMainThread());
    EXPECT_EQ(-1, ASyncLoad_Entry_Remove(ASyncLoad_JobTableSize, 0));
    EXPECT_EQ(-1, ASyncLoad_Entry_RunNow(-1));
}

// The threads of this process, as the system lists them.
int ThreadsOfThisProcess()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) count++;
    CloseHandle(snapshot);
    return count;
}

// The thread count once threads that were ending have gone (a stopped loader thread ends a moment
// after it has said so).
int SettledThreadCount()
{
    int count = ThreadsOfThisProcess();
    for (int round = 0; round < 100; round++) {
        Sleep(20);
        const int now = ThreadsOfThisProcess();
        if (now == count) break;
        count = now;
    }
    return count;
}

// Starting the loader threads (as every library start-up does) makes none yet: the 33 threads come
// with the first job, which then runs as before, and a start after an end does the same again.
TEST(ASyncLoadStartTest, TheThreadsAreMadeWithTheFirstJob)
{
    MainThreadId = Thread_GetCurrentId();
    ASSERT_EQ(0, Handle_Type_Setup(JobType, sizeof(HandleHeader) + 16, 4096, nullptr, nullptr, nullptr, L"Job"));
    for (int start = 0; start < 2; start++) {
        const int before = SettledThreadCount();
        ASSERT_GT(before, 0);
        ASSERT_EQ(0, ASyncLoad_Prepare(MainThreadId));
        ASSERT_EQ(0, ASyncLoad_StartThreads(4));
        EXPECT_LT(ThreadsOfThisProcess(), before + ASyncLoad_ThreadCount) << start;
        Job job;
        job.Requests = 1;
        QueueJob(&job);
        EXPECT_GE(ThreadsOfThisProcess(), before + ASyncLoad_ThreadCount) << start;
        EXPECT_TRUE(ServeUntil([&] { return job.Finished == 1 && ASyncLoad_GetPendingCount() == 0; })) << start;
        EXPECT_EQ(1, job.RequestResults) << start;
        EXPECT_EQ(1, Handle_GetRecord(job.Handle)->ASyncLoadResult) << start;
        Handle_DeleteNow(job.Handle);
        EXPECT_EQ(0, ASyncLoad_StopThreads());
        EXPECT_EQ(0, ASyncLoad_Finish());
    }
    Handle_Type_Shutdown(JobType);
}


// ---- What runs the jobs, and when ----------------------------------------------------------------

// Type set-up for the tests that start the loader themselves; shut down on every path.
struct JobTypeFor {
    bool Ready = Handle_Type_Setup(JobType, sizeof(HandleHeader) + 16, 4096, nullptr, nullptr, nullptr, L"Job") == 0;
    ~JobTypeFor() { Handle_Type_Shutdown(JobType); }
};

decltype(&::CreateThread) RealCreateThread = nullptr;
volatile LONG CreateThreadCalls = 0;
LONG CreateThreadFailsAt = 0;

// The system's CreateThread, refusing the one call it is told to.
HANDLE WINAPI CreateThreadRefusingOnce(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                                       LPVOID parameter, DWORD flags, LPDWORD id)
{
    if (InterlockedIncrement(&CreateThreadCalls) == CreateThreadFailsAt) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return RealCreateThread(security, stack, start, parameter, flags, id);
}

bool ThreadCountFallsTo(int count)
{
    const DWORD start = GetTickCount();
    while (ThreadsOfThisProcess() > count) {
        if (GetTickCount() - start > 10000) return false;
        Sleep(5);
    }
    return true;
}

// The system refuses to make a loader thread (the first, a middle one, the dedicated 33rd): the job that
// asked for the threads is refused, and so is every later one, since nothing would run it; nothing is
// left pending for the library's end to wait for, and the threads made before the refusal end again.
TEST(ASyncLoadStartTest, WhenTheThreadsCannotBeMadeEveryJobIsRefused)
{
    MainThreadId = Thread_GetCurrentId();
    JobTypeFor type;
    ASSERT_TRUE(type.Ready);
    for (LONG failAt : {1, 12, 33}) {
        const int before = SettledThreadCount();
        ASSERT_EQ(0, ASyncLoad_Prepare(MainThreadId));
        ASSERT_EQ(0, ASyncLoad_StartThreads(4));
        Job first, later;
        {
            FoundationTest::TableEntryGuard create(WinAPITable.CreateThread, CreateThreadRefusingOnce);
            RealCreateThread = create.Saved;
            CreateThreadCalls = 0;
            CreateThreadFailsAt = failAt;
            EXPECT_EQ(-1, TryQueueJob(&first)) << failAt;
            EXPECT_GE(CreateThreadCalls, failAt);
        }
        EXPECT_EQ(-1, TryQueueJob(&later)) << failAt;
        EXPECT_EQ(0, ASyncLoad_GetPendingCount()) << failAt;
        EXPECT_NE(FoundationTest::ReadLog().find(L"非同期読み込み処理を行うスレッドの立ち上げに失敗しました"), std::wstring::npos);
        const DWORD start = GetTickCount();
        EXPECT_EQ(0, ASyncLoad_StopThreads());
        EXPECT_EQ(0, ASyncLoad_Finish());
        EXPECT_LT(GetTickCount() - start, 10000u) << failAt;
        EXPECT_TRUE(ThreadCountFallsTo(before)) << failAt;
        EXPECT_EQ(0, first.Started + later.Started);
    }
}

// ---- A failed start that meets the stop; a start after a finish that gave up ---------------------

HANDLE LoaderThreadHandles[ASyncLoad_ThreadCount];
volatile LONG LoaderThreadsMade = 0;
HANDLE FailingNow = nullptr;
volatile DWORD FailingThreadId = 0;
SRWLOCK ClosedLock = SRWLOCK_INIT;
std::vector<HANDLE>* ClosedHandles = nullptr;
volatile LONG ClosedTwice = 0;
decltype(&::CloseHandle) RealCloseHandle = nullptr;

// Makes loader threads (noting their handles) until the call it is told to refuse; that one first
// says so and waits, so that the stop the main thread starts meanwhile meets the failed start.
HANDLE WINAPI CreateThreadFailingWhileStopping(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                                               LPVOID parameter, DWORD flags, LPDWORD id)
{
    if (InterlockedIncrement(&CreateThreadCalls) == CreateThreadFailsAt) {
        FailingThreadId = GetCurrentThreadId();
        SetEvent(FailingNow);
        Sleep(200);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HANDLE thread = RealCreateThread(security, stack, start, parameter, flags, id);
    const LONG made = InterlockedIncrement(&LoaderThreadsMade);
    if (thread != nullptr && made <= ASyncLoad_ThreadCount) LoaderThreadHandles[made - 1] = thread;
    return thread;
}

// Closes a loader thread's handle slowly, so that two callers releasing the same thread overlap; a
// handle closed a second time is counted and left alone (by then it may name another object).
BOOL WINAPI CloseHandleSlowly(HANDLE handle)
{
    bool loaderThread = false;
    for (LONG i = 0; i < LoaderThreadsMade && i < ASyncLoad_ThreadCount; i++) loaderThread |= LoaderThreadHandles[i] == handle;
    if (!loaderThread) return RealCloseHandle(handle);
    Sleep(20);
    AcquireSRWLockExclusive(&ClosedLock);
    bool again = false;
    for (HANDLE closed : *ClosedHandles) again |= closed == handle;
    if (!again) ClosedHandles->push_back(handle);
    ReleaseSRWLockExclusive(&ClosedLock);
    if (again) {
        InterlockedIncrement(&ClosedTwice);
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return RealCloseHandle(handle);
}

DWORD WINAPI QueueOneJob(LPVOID result)
{
    ASyncLoadEntry* entry = ASyncLoad_Entry_Allocate(0);
    *(int*)result = entry == nullptr ? -2 : ASyncLoad_Entry_Enqueue(entry, nullptr);
    if (*(int*)result != 0 && entry != nullptr) ASyncLoad_Entry_Free(entry);
    return 0;
}

// The loader prepared for a start that fails at its twelfth thread (CreateThreadFailingWhileStopping in
// the table); false when it could not be.
bool PrepareAStartThatFails()
{
    LoaderThreadsMade = 0;
    CreateThreadCalls = 0;
    CreateThreadFailsAt = 12;
    FailingThreadId = 0;
    FailingNow = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return FailingNow != nullptr && ASyncLoad_Prepare(MainThreadId) == 0 && ASyncLoad_StartThreads(4) == 0;
}

// Another thread queues the first job, which makes the threads; it is returned once the start has
// reached the call that fails.
HANDLE QueueOnAnotherThreadUntilTheStartFails(int* queued)
{
    HANDLE queuer = CreateThread(nullptr, 0, QueueOneJob, queued, 0, nullptr);
    EXPECT_NE(nullptr, queuer);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(FailingNow, 10000));
    return queuer;
}

void AwaitAndClose(HANDLE thread)
{
    if (thread == nullptr) return;
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 30000));
    CloseHandle(thread);
}

// Another thread's first job makes the threads, the twelfth cannot be made, and the main thread stops
// the threads while that start ends the eleven it made: each thread's handle is closed once.
TEST(ASyncLoadStartTest, AStartFailingWhileTheThreadsStopClosesEachHandleOnce)
{
    MainThreadId = Thread_GetCurrentId();
    const int before = SettledThreadCount();
    std::vector<HANDLE> closed;
    ClosedHandles = &closed;
    ClosedTwice = 0;
    ASSERT_TRUE(PrepareAStartThatFails());
    int queued = 1;
    {
        FoundationTest::TableEntryGuard create(WinAPITable.CreateThread, CreateThreadFailingWhileStopping);
        FoundationTest::TableEntryGuard close(WinAPITable.CloseHandle, CloseHandleSlowly);
        RealCreateThread = create.Saved;
        RealCloseHandle = close.Saved;
        HANDLE queuer = QueueOnAnotherThreadUntilTheStartFails(&queued);
        const DWORD start = GetTickCount();
        EXPECT_EQ(0, ASyncLoad_StopThreads());
        AwaitAndClose(queuer);
        EXPECT_LT(GetTickCount() - start, 10000u);
    }
    CloseHandle(FailingNow);
    ClosedHandles = nullptr;
    EXPECT_EQ(-1, queued);
    EXPECT_EQ(11, LoaderThreadsMade);
    EXPECT_EQ(11u, closed.size());
    EXPECT_EQ(0, ClosedTwice) << "loader thread handles closed twice";
    EXPECT_EQ(0, ASyncLoad_Finish());
    EXPECT_TRUE(ThreadCountFallsTo(before));
}

decltype(&::WriteFile) RealWriteFile = nullptr;
decltype(&::InitializeCriticalSection) RealInitializeCriticalSection = nullptr;
decltype(&::DeleteCriticalSection) RealDeleteCriticalSection = nullptr;
decltype(&::EnterCriticalSection) RealEnterCriticalSection = nullptr;
LPCRITICAL_SECTION volatile DeletedLock = nullptr;
volatile LONG EnteredAfterDelete = 0;

// The log's file writes of the failing start take half a second: the start is still under way, past
// the lock, while the main thread stops the threads and finishes.
BOOL WINAPI WriteFileSlowlyOnTheFailingStart(HANDLE file, LPCVOID data, DWORD bytes, LPDWORD done, LPOVERLAPPED overlapped)
{
    if (GetCurrentThreadId() == FailingThreadId) Sleep(500);
    return RealWriteFile(file, data, bytes, done, overlapped);
}

// The system's critical sections, noting the last one deleted (until it is made again) and counting
// every entry into it meanwhile.
void WINAPI InitializeNotingLock(LPCRITICAL_SECTION lock)
{
    InterlockedCompareExchangePointer((void* volatile*)&DeletedLock, nullptr, lock);
    RealInitializeCriticalSection(lock);
}

void WINAPI DeleteNotingLock(LPCRITICAL_SECTION lock)
{
    RealDeleteCriticalSection(lock);
    InterlockedExchangePointer((void* volatile*)&DeletedLock, lock);
}

void WINAPI EnterCountingDeletedLock(LPCRITICAL_SECTION lock)
{
    if (lock == DeletedLock) InterlockedIncrement(&EnteredAfterDelete);
    RealEnterCriticalSection(lock);
}

// Another thread's first job makes the threads and the twelfth cannot be made; the main thread stops
// the threads and finishes while that start, past the lock, still logs its failure. The end waits for
// the start, which ends the eleven threads it made without entering the module's lock once it is gone.
TEST(ASyncLoadStartTest, TheEndWaitsForAStartFailingOnAnotherThread)
{
    MainThreadId = Thread_GetCurrentId();
    const int before = SettledThreadCount();
    DeletedLock = nullptr;
    EnteredAfterDelete = 0;
    ASSERT_TRUE(PrepareAStartThatFails());
    int queued = 1;
    {
        FoundationTest::TableEntryGuard create(WinAPITable.CreateThread, CreateThreadFailingWhileStopping);
        FoundationTest::TableEntryGuard write(WinAPITable.WriteFile, WriteFileSlowlyOnTheFailingStart);
        FoundationTest::TableEntryGuard initialize(WinAPITable.InitializeCriticalSection, InitializeNotingLock);
        FoundationTest::TableEntryGuard remove(WinAPITable.DeleteCriticalSection, DeleteNotingLock);
        FoundationTest::TableEntryGuard enter(WinAPITable.EnterCriticalSection, EnterCountingDeletedLock);
        RealCreateThread = create.Saved;
        RealWriteFile = write.Saved;
        RealInitializeCriticalSection = initialize.Saved;
        RealDeleteCriticalSection = remove.Saved;
        RealEnterCriticalSection = enter.Saved;
        HANDLE queuer = QueueOnAnotherThreadUntilTheStartFails(&queued);
        EXPECT_EQ(0, ASyncLoad_StopThreads());
        EXPECT_EQ(0, ASyncLoad_Finish());
        AwaitAndClose(queuer);
    }
    CloseHandle(FailingNow);
    FailingThreadId = 0;
    EXPECT_EQ(0, EnteredAfterDelete) << "the module's lock entered after the finish deleted it";
    EXPECT_EQ(-1, queued);
    EXPECT_EQ(11, LoaderThreadsMade);
    EXPECT_TRUE(ThreadCountFallsTo(before));
}

decltype(&::timeGetTime) RealTimeGetTime = nullptr;
volatile LONG ClockSkew = 0;

// The system's millisecond clock, running fast: a wait bounded at seconds gives up within a moment.
DWORD WINAPI FastClock()
{
    return RealTimeGetTime() + (DWORD)InterlockedAdd(&ClockSkew, 50);
}

// Ends on every path what a test that starts the loader itself left: its jobs are let go, the threads
// stopped and the module finished, with the default thread limit again for the next start.
struct LoaderEnd {
    Job* Jobs[2];
    ~LoaderEnd()
    {
        ASyncLoad_SetMessagePump(nullptr);
        for (Job* job : Jobs) InterlockedExchange(&job->Release, 1);
        ServeUntil([] { return ASyncLoad_GetPendingCount() == 0; });
        ASyncLoad_StopThreads();
        ASyncLoad_Finish();
        ASyncLoad_SetActiveThreadLimit(0);
    }
};

// Starts the threads (one worker allowed) and leaves `job` on the thread for jobs needed at once, given
// up on (the program ended while the main thread waited for it) and held until released; `blocker`,
// which kept the worker busy meanwhile, has ended. False when any step did not go so.
bool GiveUpAJobOnTheDedicatedThread(Job* blocker, Job* job)
{
    ASyncLoad_SetActiveThreadLimit(1);
    blocker->Release = 0;
    job->Release = 0;
    if (ASyncLoad_StartThreads(4) != 0 || TryQueueJob(blocker) != 0) return false;
    if (!ServeUntil([&] { return blocker->Started == 1; }) || TryQueueJob(job) != 0) return false;
    ASyncLoad_SetMessagePump(EndingPump);
    const int gaveUp = ASyncLoad_Entry_RunNow(job->Index);
    ASyncLoad_SetMessagePump(nullptr);
    if (gaveUp != -1 || !ServeUntil([&] { return job->Started == 1; })) return false;
    InterlockedExchange(&blocker->Release, 1);
    return ServeUntil([&] { return blocker->Finished == 1; });
}

// The finish gives up on the thread for jobs needed at once, still inside a job given up on. A start
// made before that thread has ended is refused (its slot and record are still its own); once it has
// ended, the next start runs jobs as ever and every thread ends with the next finish.
TEST(ASyncLoadStartTest, AStartAfterAFinishThatGaveUpWaitsForTheThreadLeftBehind)
{
    MainThreadId = Thread_GetCurrentId();
    JobTypeFor type;
    ASSERT_TRUE(type.Ready);
    const int before = SettledThreadCount();
    Job blocker, stuck, after;   // outlive the threads
    stuck.HoldMs = 60000;
    LoaderEnd end{{&blocker, &stuck}};
    ASSERT_EQ(0, ASyncLoad_Prepare(MainThreadId));
    ASSERT_TRUE(GiveUpAJobOnTheDedicatedThread(&blocker, &stuck));
    EXPECT_EQ(0, ASyncLoad_StopThreads());
    {
        FoundationTest::TableEntryGuard clock(WinAPITable.timeGetTime, FastClock);
        RealTimeGetTime = clock.Saved;
        EXPECT_EQ(0, ASyncLoad_Finish());
    }
    EXPECT_NE(FoundationTest::ReadLog().find(L"非同期読み込みスレッドが処理を終えないまま終了処理を行いました"), std::wstring::npos);
    EXPECT_EQ(0, stuck.Finished);
    const int32_t blocksWhileStuck = Memory_GetBlockCount();

    const int early = ASyncLoad_Prepare(MainThreadId);
    EXPECT_EQ(-1, early) << "a start while the thread left behind still runs";
    EXPECT_NE(FoundationTest::ReadLog().find(L"前回の非同期読み込みスレッドが処理を終えていないため非同期読み込み処理を初期化できません"),
              std::wstring::npos);
    InterlockedExchange(&stuck.Release, 1);
    if (early == 0) ASSERT_EQ(0, ASyncLoad_Finish());
    int started = -1;
    for (DWORD start = GetTickCount(); started != 0 && GetTickCount() - start < 10000; Sleep(5))
        started = ASyncLoad_Prepare(MainThreadId);
    ASSERT_EQ(0, started);
    EXPECT_EQ(1, stuck.Finished);
    EXPECT_EQ(blocksWhileStuck - 1, Memory_GetBlockCount()) << "the entry of the job given up on is freed when it ends";
    EXPECT_EQ(0, ASyncLoad_StartThreads(4));
    after.Requests = 1;
    QueueJob(&after);
    EXPECT_TRUE(ServeUntil([&] { return after.Finished == 1 && ASyncLoad_GetPendingCount() == 0; }));
    EXPECT_EQ(1, after.RequestResults);
    EXPECT_EQ(0, ASyncLoad_StopThreads());
    EXPECT_EQ(0, ASyncLoad_Finish());
    for (Job* job : {&blocker, &stuck, &after}) Handle_DeleteNow(job->Handle);
    EXPECT_TRUE(ThreadCountFallsTo(before));
}

// A job queued before the threads are started, or after they were stopped, would never run: refused.
TEST(ASyncLoadStartTest, AJobQueuedWhileNoThreadsRunIsRefused)
{
    MainThreadId = Thread_GetCurrentId();
    JobTypeFor type;
    ASSERT_TRUE(type.Ready);
    ASSERT_EQ(0, ASyncLoad_Prepare(MainThreadId));
    Job early;
    EXPECT_EQ(-1, TryQueueJob(&early));
    EXPECT_EQ(0, ASyncLoad_GetPendingCount());
    ASSERT_EQ(0, ASyncLoad_StartThreads(4));
    Job job;
    job.Requests = 1;
    ASSERT_EQ(0, TryQueueJob(&job));
    EXPECT_TRUE(ServeUntil([&] { return job.Finished == 1 && ASyncLoad_GetPendingCount() == 0; }));
    EXPECT_EQ(0, ASyncLoad_StopThreads());
    Job late;
    EXPECT_EQ(-1, TryQueueJob(&late));
    EXPECT_EQ(0, ASyncLoad_GetPendingCount());
    EXPECT_EQ(0, ASyncLoad_Finish());
    EXPECT_EQ(0, early.Started + late.Started);
}

volatile LONG Parks = 0;

// A job that waits for the main thread while nothing else is queued: the idle workers stay parked
// (they do not wake one another in turn while the job is in the table). The threads are made, and
// have parked, before the parks are counted.
TEST_F(ASyncLoadThreadTest, IdleWorkersStayParkedWhileAJobWaitsForTheMainThread)
{
    Job* warmUp = NewJob();
    QueueJob(warmUp);
    ASSERT_TRUE(ServeUntil([&] { return warmUp->Finished == 1 && ASyncLoad_GetPendingCount() == 0; }));
    InterlockedExchange(&Parks, 0);
    Thread_ParkHookForTest = [](ThreadRecord*) { InterlockedIncrement(&Parks); };
    for (int round = 0; round < 30; round++) {   // at most 3 s, should the parks never settle
        const LONG before = Parks;
        Sleep(100);
        if (Parks == before) break;
    }
    InterlockedExchange(&Parks, 0);
    Job* job = NewJob(1, 1);
    QueueJob(job);
    for (int waited = 0; job->Started == 0 && waited < 10000; waited++) Sleep(1);
    ASSERT_EQ(1, job->Started);
    Sleep(500);   // the job's request is not served meanwhile
    Thread_ParkHookForTest = nullptr;
    EXPECT_LT(Parks, 10) << "threads parked while one job waited for the main thread";
    EXPECT_TRUE(ServeUntil([&] { return job->Finished == 1; }));
    EXPECT_EQ(1, job->RequestResults);
}

// A wait for a started job nested in another wait for it (a request served meanwhile needs the same
// job): both end when the job does. A watchdog ends the outer wait after 20 s, should it hang.
Job* HeldJob = nullptr;
int* volatile OuterWaitFlag = nullptr;
volatile LONG InnerWaitResult = -5;

int WaitForTheHeldJobToo(MainThreadRequest* request)
{
    OuterWaitFlag = HeldJob->Entry->DoneFlag;
    InterlockedExchange(&InnerWaitResult, ASyncLoad_Entry_RunNow(HeldJob->Index));
    return (int)request->Params[0] + 1;
}

struct Watchdog {
    HANDLE Quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE Thread = nullptr;
    volatile LONG Fired = 0;
    Watchdog() { Thread = CreateThread(nullptr, 0, Run, this, 0, nullptr); }
    ~Watchdog()
    {
        SetEvent(Quit);
        if (Thread != nullptr) WaitForSingleObject(Thread, 30000), CloseHandle(Thread);
        CloseHandle(Quit);
    }
    static DWORD WINAPI Run(LPVOID parameter)
    {
        Watchdog* self = (Watchdog*)parameter;
        if (WaitForSingleObject(self->Quit, 20000) == WAIT_TIMEOUT && OuterWaitFlag != nullptr) {
            InterlockedExchange(&self->Fired, 1);
            InterlockedExchange((volatile LONG*)OuterWaitFlag, 1);
        }
        return 0;
    }
};

TEST_F(ASyncLoadThreadTest, AWaitNestedInAnotherForTheSameJobEndsBoth)
{
    Job* held = NewJob(0);
    held->HoldMs = 400;   // ends by itself
    QueueJob(held);
    ASSERT_TRUE(ServeUntil([&] { return held->Started == 1; }));
    HeldJob = held;
    OuterWaitFlag = nullptr;
    InterlockedExchange(&InnerWaitResult, -5);
    Job* asker = NewJob(1, 1);
    asker->RequestProc = WaitForTheHeldJobToo;
    QueueJob(asker);
    int outer;
    bool fired;
    {
        Watchdog watchdog;
        outer = ASyncLoad_Entry_RunNow(held->Index);
        SetEvent(watchdog.Quit);
        fired = watchdog.Fired != 0;
    }
    EXPECT_FALSE(fired) << "the outer wait did not end with the job";
    EXPECT_EQ(0, outer);
    EXPECT_NE(nullptr, OuterWaitFlag);
    EXPECT_TRUE(ServeUntil([&] { return asker->Finished == 1; }));
    EXPECT_EQ(0, InnerWaitResult);
    EXPECT_EQ(1, held->Finished);
}

// A job given up on the dedicated thread (the program ended while the main thread waited) that then
// posts a request while the module finishes: the finish serves the request, so the job gets its
// result, and ends before the module's lock goes.
TEST(ASyncLoadStartTest, TheFinishServesARequestOfAJobGivenUp)
{
    MainThreadId = Thread_GetCurrentId();
    JobTypeFor type;
    ASSERT_TRUE(type.Ready);
    Job blocker, job;   // outlive the threads
    job.Requests = 1;
    LoaderEnd end{{&blocker, &job}};
    ASSERT_EQ(0, ASyncLoad_Prepare(MainThreadId));
    ASSERT_TRUE(GiveUpAJobOnTheDedicatedThread(&blocker, &job));
    EXPECT_EQ(0, ASyncLoad_StopThreads());
    InterlockedExchange(&job.Release, 1);   // it posts its request now
    EXPECT_EQ(0, ASyncLoad_Finish());
    EXPECT_EQ(1, job.Finished);
    EXPECT_EQ(1, job.RequestResults);
}

// One job counted in by two handles (the cells of a divided graph share one load): deleting one
// handle while the job waits does not take the job away from the other, which still loads.
struct SharedJob {
    HandleValue Handles[2] = {-1, -1};
    volatile LONG Finished = 0;
};

int SharedJobProc(ASyncLoadEntry* entry)
{
    int offset = 0;
    SharedJob* shared = (SharedJob*)ASyncLoad_Param_GetPointer(entry->Params, &offset);
    // Marked before the handles are let go: the test reads the mark once the loading ends.
    InterlockedExchange(&shared->Finished, 1);
    for (HandleValue handle : shared->Handles) Handle_ASyncLoad_End(handle);
    return 0;
}

TEST_F(ASyncLoadThreadTest, DeletingOneHandleOfASharedJobLeavesTheJobToTheOther)
{
    ASyncLoad_SetActiveThreadLimit(1);
    Job* blocker = NewJob(0);
    blocker->HoldMs = 300;   // ends by itself
    QueueJob(blocker);
    ASSERT_TRUE(ServeUntil([&] { return blocker->Started == 1; }));
    SharedJob shared;
    for (HandleValue& handle : shared.Handles) {
        handle = Handle_New(JobType, 0, -1);
        ASSERT_GE(handle, 0);
    }
    int size = 0;
    ASyncLoad_Param_PutPointer(nullptr, &size, &shared);
    ASyncLoadEntry* entry = ASyncLoad_Entry_Allocate(size);
    ASSERT_NE(nullptr, entry);
    entry->Procedure = SharedJobProc;
    int offset = 0, index = -1;
    ASyncLoad_Param_PutPointer(entry->Params, &offset, &shared);
    ASSERT_EQ(0, ASyncLoad_Entry_Enqueue(entry, &index));
    for (HandleValue handle : shared.Handles) ASSERT_EQ(0, Handle_ASyncLoad_Begin(handle, index));

    EXPECT_EQ(0, Handle_DeleteNow(shared.Handles[0]));
    EXPECT_EQ(nullptr, Handle_GetRecord(shared.Handles[0]));
    EXPECT_TRUE(ServeUntil([&] { return Handle_IsASyncLoading(shared.Handles[1]) == 0; }));
    EXPECT_EQ(1, shared.Finished);
    EXPECT_EQ(0, Handle_DeleteNow(shared.Handles[1]));
}

}  // namespace
