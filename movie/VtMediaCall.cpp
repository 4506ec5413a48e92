// Platform media calls with a time limit: each call runs on a helper thread (a worker, of its own or
// one that serves a player's or a converter's calls one after another) while the caller waits at most
// the limit; a call that does not return in time is left to that thread with everything it owns, and
// its release runs there if the platform ever lets go. The helper side stands on kernel32 alone (called
// directly), the process heap and the platform entries of MediaPlatform(): a given-up call may outlive
// the library, whose end empties the system function table and ends its heap. The caller side logs
// through the library's log.
#include "movie/VtMediaCall.h"

#include <mfidl.h>
#include <mfreadwrite.h>
#include <string.h>
#include <wchar.h>

#include "foundation/VtLog.h"

namespace Vantrel {

namespace {

// A call's way: asked for (its thread has not taken it yet), in its body, returned, or given up by its
// caller (before or inside its body).
enum : LONG { MediaCall_Asked = 1, MediaCall_InBody = 2, MediaCall_Done = 3, MediaCall_GaveUp = 4 };

// Set once the platform has loaded its decoders.
volatile LONG MediaCallPlatformLoaded = 0;
volatile LONG MediaCallGivenUpCalls = 0;
volatile LONG MediaCallThreads = 0;
volatile LONG MediaCallBodies = 0;
volatile LONG MediaCallBlocks = 0;

}  // namespace

// ---- Process-heap blocks ----------------------------------------------------------------------------------

void* MediaCall_Allocate(size_t bytes)
{
    void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes != 0 ? bytes : 1);
    if (block != nullptr) InterlockedIncrement(&MediaCallBlocks);
    return block;
}

void MediaCall_Free(void* block)
{
    if (block == nullptr) return;
    HeapFree(GetProcessHeap(), 0, block);
    InterlockedDecrement(&MediaCallBlocks);
}

LONG MediaCall_GivenUpCount() { return MediaCallGivenUpCalls; }
LONG MediaCall_ThreadCount() { return MediaCallThreads; }
LONG MediaCall_InsideCount() { return InterlockedCompareExchange(&MediaCallBodies, 0, 0); }
LONG MediaCall_BlockCount() { return MediaCallBlocks; }

// ---- Limits -----------------------------------------------------------------------------------------------

DWORD MediaCall_TimeLimit() { return MediaCallPlatformLoaded ? MediaCall_TimeLimitMs : MediaCall_FirstTimeLimitMs; }

void MediaCall_NotePlatformLoaded() { InterlockedExchange(&MediaCallPlatformLoaded, 1); }

LONG MediaCall_IsPlatformLoaded() { return MediaCallPlatformLoaded; }

LONG MediaCall_SetPlatformLoaded(LONG loaded) { return InterlockedExchange(&MediaCallPlatformLoaded, loaded ? 1 : 0); }

int MediaCall_Budget_Begin(MediaCallBudget* budget)
{
    budget->Start = GetTickCount();
    budget->Limit = MediaCall_TimeLimit() + MediaCall_OpenExtraMs;
    budget->Spent = 0;
    if (MediaCallGivenUpCalls < MediaCall_GivenUpLimit) return 0;
    budget->Limit = 0;
    budget->Spent = 1;
    Log_AddTextUTF16(L"プラットフォームのデコーダーに応答しない呼び出しが多く残っているため、読み込みを断りました\n");
    return -1;
}

DWORD MediaCall_Budget_CallLimit(MediaCallBudget* budget)
{
    if (budget == nullptr) return MediaCall_TimeLimit();
    const DWORD used = GetTickCount() - budget->Start;
    const DWORD left = used < budget->Limit ? budget->Limit - used : 0;
    if (left == 0) {
        if (!budget->Spent)
            Log_AddTextUTF16(L"プラットフォームでの読み込みが全体の制限時間内に終わらなかったため中止しました\n");
        budget->Spent = 1;
        return 0;
    }
    const DWORD call = MediaCall_TimeLimit();
    return left < call ? left : call;
}

// ---- Platform entries ---------------------------------------------------------------------------------------

namespace {

MediaPlatformEntries MediaPlatformTable;
volatile LONG MediaPlatformState = 0;  // 0 not loaded, 1 being loaded, 2 loaded

template <typename Entry>
void MediaPlatform_Take(HMODULE module, const char* name, Entry& entry)
{
    entry = module != nullptr ? reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

}  // namespace

const MediaPlatformEntries& MediaPlatform()
{
    if (MediaPlatformState == 2) return MediaPlatformTable;
    if (InterlockedCompareExchange(&MediaPlatformState, 1, 0) == 0) {
        // Loaded for the process: these references are never given back.
        MediaPlatformEntries entries = {};
        const HMODULE ole32 = LoadLibraryW(L"ole32.dll");
        const HMODULE winmm = LoadLibraryW(L"winmm.dll");
        const HMODULE user32 = LoadLibraryW(L"user32.dll");
        const HMODULE mfplat = LoadLibraryW(L"Mfplat.dll");
        // The modules a given-up call may be inside stay loaded too: the library's end frees its own
        // references to them.
        LoadLibraryW(L"Mfreadwrite.dll");
        LoadLibraryW(L"quartz.dll");
        MediaPlatform_Take(ole32, "CoInitializeEx", entries.CoInitializeEx);
        MediaPlatform_Take(ole32, "CoUninitialize", entries.CoUninitialize);
        MediaPlatform_Take(ole32, "CoTaskMemAlloc", entries.CoTaskMemAlloc);
        MediaPlatform_Take(ole32, "CoTaskMemFree", entries.CoTaskMemFree);
        MediaPlatform_Take(ole32, "CoCreateInstance", entries.CoCreateInstance);
        MediaPlatform_Take(ole32, "CoFreeUnusedLibraries", entries.CoFreeUnusedLibraries);
        MediaPlatform_Take(ole32, "PropVariantClear", entries.PropVariantClear);
        MediaPlatform_Take(winmm, "timeGetTime", entries.timeGetTime);
        MediaPlatform_Take(winmm, "timeBeginPeriod", entries.timeBeginPeriod);
        MediaPlatform_Take(winmm, "timeEndPeriod", entries.timeEndPeriod);
        MediaPlatform_Take(winmm, "timeSetEvent", entries.timeSetEvent);
        MediaPlatform_Take(winmm, "timeKillEvent", entries.timeKillEvent);
        MediaPlatform_Take(user32, "PeekMessageW", entries.PeekMessageW);
        MediaPlatform_Take(user32, "GetQueueStatus", entries.GetQueueStatus);
        MediaPlatform_Take(user32, "PostThreadMessageW", entries.PostThreadMessageW);
        MediaPlatform_Take(user32, "MsgWaitForMultipleObjects", entries.MsgWaitForMultipleObjects);
        MediaPlatform_Take(user32, "RegisterWindowMessageW", entries.RegisterWindowMessageW);
        MediaPlatform_Take(mfplat, "MFCreateAsyncResult", entries.MFCreateAsyncResult);
        MediaPlatform_Take(mfplat, "MFInvokeCallback", entries.MFInvokeCallback);
        MediaPlatform_Take(mfplat, "MFPutWorkItem", entries.MFPutWorkItem);
        MediaPlatformTable = entries;
        InterlockedExchange(&MediaPlatformState, 2);
    } else {
        while (MediaPlatformState != 2) Sleep(0);
    }
    return MediaPlatformTable;
}

// ---- Workers ------------------------------------------------------------------------------------------------

// The worker: its thread waits for a request, runs it and signals it done. The block has two owners,
// the worker's owner and its thread; the last of them to let go frees it.
struct MediaCallWorker {
    HANDLE Thread;
    HANDLE Request;  // auto-reset: a call (or the end) is waiting
    HANDLE Done;     // auto-reset: the call returned
    volatile LONG References;
    volatile LONG State;
    volatile LONG Exit;
    int32_t Gone;    // the owner's view: a call was given up, the worker went with it
    HRESULT (*Body)(void* context);
    void (*Release)(void* context);
    void* Context;
    HRESULT Result;
};

namespace {

void MediaCall_Worker_Drop(MediaCallWorker* worker)
{
    if (InterlockedDecrement(&worker->References) != 0) return;
    CloseHandle(worker->Request);
    CloseHandle(worker->Done);
    MediaCall_Free(worker);
}

DWORD WINAPI MediaCall_ThreadEntry(void* parameter)
{
    MediaCallWorker* worker = static_cast<MediaCallWorker*>(parameter);
    const MediaPlatformEntries& platform = MediaPlatform();
    const HRESULT com = platform.CoInitializeEx != nullptr ? platform.CoInitializeEx(nullptr, COINIT_MULTITHREADED)
                                                           : E_NOTIMPL;
    for (;;) {
        WaitForSingleObject(worker->Request, INFINITE);
        if (worker->Exit) break;
        // A call given up before this thread took it (the thread not yet scheduled on a busy machine)
        // never runs its body: its caller has gone on, perhaps past the library's end, whose system
        // function table the body may read. What it owns is let go of here all the same.
        if (InterlockedCompareExchange(&worker->State, MediaCall_InBody, MediaCall_Asked) != MediaCall_Asked) {
            if (worker->Release != nullptr) worker->Release(worker->Context);
            InterlockedDecrement(&MediaCallGivenUpCalls);
            break;
        }
        InterlockedIncrement(&MediaCallBodies);
        worker->Result = worker->Body(worker->Context);
        InterlockedDecrement(&MediaCallBodies);
        // Whoever comes second of the call's return and the owner's time-out cleans up: the owner once
        // it sees the call done, this thread when the owner has gone (the worker then ends).
        if (InterlockedCompareExchange(&worker->State, MediaCall_Done, MediaCall_InBody) == MediaCall_GaveUp) {
            if (worker->Release != nullptr) worker->Release(worker->Context);
            InterlockedDecrement(&MediaCallGivenUpCalls);
            break;
        }
        SetEvent(worker->Done);
    }
    if (SUCCEEDED(com)) platform.CoUninitialize();
    MediaCall_Worker_Drop(worker);
    InterlockedDecrement(&MediaCallThreads);
    return 0;
}

}  // namespace

MediaCallWorker* MediaCall_Worker_Create()
{
    MediaPlatform();
    MediaCallWorker* worker = static_cast<MediaCallWorker*>(MediaCall_Allocate(sizeof(MediaCallWorker)));
    if (worker == nullptr) return nullptr;
    worker->Request = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    worker->Done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    worker->References = 2;
    if (worker->Request != nullptr && worker->Done != nullptr) {
        InterlockedIncrement(&MediaCallThreads);
        worker->Thread = CreateThread(nullptr, 0, MediaCall_ThreadEntry, worker, 0, nullptr);
        if (worker->Thread == nullptr) InterlockedDecrement(&MediaCallThreads);
    }
    if (worker->Thread == nullptr) {
        if (worker->Request != nullptr) CloseHandle(worker->Request);
        if (worker->Done != nullptr) CloseHandle(worker->Done);
        MediaCall_Free(worker);
        return nullptr;
    }
    return worker;
}

MediaCallOutcome MediaCall_Worker_Run(MediaCallWorker* worker, HRESULT (*body)(void* context),
                                      void (*release)(void* context), void* context, DWORD timeLimitMs,
                                      HRESULT* result)
{
    *result = E_FAIL;
    if (worker == nullptr || worker->Gone || timeLimitMs == 0) return MediaCall_NotStarted;
    worker->Body = body;
    worker->Release = release;
    worker->Context = context;
    worker->Result = E_FAIL;
    InterlockedExchange(&worker->State, MediaCall_Asked);
    SetEvent(worker->Request);
    if (WaitForSingleObject(worker->Done, timeLimitMs) != WAIT_OBJECT_0) {
        // Counted before the call is let go: the helper thread counts it off once it has released it.
        InterlockedIncrement(&MediaCallGivenUpCalls);
        for (;;) {
            const LONG state = worker->State;
            if (state == MediaCall_Done) break;
            if (InterlockedCompareExchange(&worker->State, MediaCall_GaveUp, state) == state) {
                worker->Gone = 1;
                return MediaCall_GivenUp;
            }
        }
        InterlockedDecrement(&MediaCallGivenUpCalls);
        // It returned just now: its signal is on the way.
        WaitForSingleObject(worker->Done, INFINITE);
    }
    *result = worker->Result;
    return MediaCall_Returned;
}

int MediaCall_Worker_IsGone(const MediaCallWorker* worker) { return worker == nullptr || worker->Gone ? 1 : 0; }

void MediaCall_Worker_Destroy(MediaCallWorker* worker)
{
    if (worker == nullptr) return;
    if (!worker->Gone) {
        // Idle: it ends at once; one that does not (its thread not yet scheduled on a busy machine) is
        // left to end by itself, holding its own reference.
        InterlockedExchange(&worker->Exit, 1);
        SetEvent(worker->Request);
        WaitForSingleObject(worker->Thread, MediaCall_TimeLimitMs);
    }
    CloseHandle(worker->Thread);
    MediaCall_Worker_Drop(worker);
}

MediaCallOutcome MediaCall_Run(HRESULT (*body)(void* context), void (*release)(void* context), void* context,
                               DWORD timeLimitMs, HRESULT* result)
{
    *result = E_FAIL;
    MediaCallWorker* worker = MediaCall_Worker_Create();
    if (worker == nullptr) return MediaCall_NotStarted;
    const MediaCallOutcome outcome = MediaCall_Worker_Run(worker, body, release, context, timeLimitMs, result);
    MediaCall_Worker_Destroy(worker);
    return outcome;
}

// ---- Source readers ---------------------------------------------------------------------------------

void MediaCall_Reader_Settle(IMFSourceReader* reader, DWORD stream)
{
    if (reader == nullptr) return;
    PROPVARIANT start;
    PropVariantInit(&start);
    start.vt = VT_I8;
    start.hVal.QuadPart = 0;
    DWORD flags = 0;
    LONGLONG time = 0;
    IMFSample* sample = nullptr;
    // (A reader that cannot move still reads on; one at its end answers at once without asking the
    // source, which then had the grace to finish.)
    reader->SetCurrentPosition(GUID_NULL, start);
    const HRESULT hr = reader->ReadSample(stream, 0, nullptr, &flags, &time, &sample);
    const bool delivered = SUCCEEDED(hr) && sample != nullptr;
    if (sample != nullptr) sample->Release();
    if (!delivered) Sleep(MediaCall_SettleGraceMs);
}

// ---- Temporary files ------------------------------------------------------------------------------------

struct MediaCallFile {
    volatile LONG References;
    wchar_t Path[1];  // the rest of the block
};

MediaCallFile* MediaCall_File_Create(const wchar_t* path)
{
    const size_t units = wcslen(path);
    MediaCallFile* file = static_cast<MediaCallFile*>(MediaCall_Allocate(sizeof(MediaCallFile) + units * sizeof(wchar_t)));
    if (file == nullptr) {
        DeleteFileW(path);
        return nullptr;
    }
    file->References = 1;
    memcpy(file->Path, path, (units + 1) * sizeof(wchar_t));
    return file;
}

MediaCallFile* MediaCall_File_AddRef(MediaCallFile* file)
{
    if (file != nullptr) InterlockedIncrement(&file->References);
    return file;
}

void MediaCall_File_Release(MediaCallFile* file)
{
    if (file == nullptr || InterlockedDecrement(&file->References) != 0) return;
    DeleteFileW(file->Path);
    MediaCall_Free(file);
}

const wchar_t* MediaCall_File_Path(const MediaCallFile* file) { return file != nullptr ? file->Path : L""; }

// ---- Inputs given up ----------------------------------------------------------------------------------------

namespace {

constexpr int MediaCall_InputsKept = 64;
MediaCallInput MediaCallGivenUpInputs[MediaCall_InputsKept];
int MediaCallGivenUpInputCount = 0;
int MediaCallGivenUpInputNext = 0;
SRWLOCK MediaCallInputLock = SRWLOCK_INIT;

constexpr uint64_t MediaCall_HashPrime = 1099511628211ull;

}  // namespace

namespace {

void MediaCall_Input_Add(MediaCallInput* input, const void* bytes, size_t count)
{
    const uint8_t* at = static_cast<const uint8_t*>(bytes);
    uint64_t hash = input->Hash;
    for (size_t i = 0; i < count; ++i) hash = (hash ^ at[i]) * MediaCall_HashPrime;
    input->Hash = hash;
}

// An EBML variable-length number at `at` (its length in *bytes, 0 when it does not fit or is not one);
// the all-ones value of its length stands for an unknown size (returned as UINT64_MAX).
uint64_t MediaCall_EbmlNumber(const uint8_t* bytes, size_t count, size_t at, size_t* length)
{
    *length = 0;
    if (at >= count || bytes[at] == 0) return 0;
    size_t width = 1;
    while ((bytes[at] & (0x80 >> (width - 1))) == 0) ++width;
    if (at + width > count) return 0;
    uint64_t value = bytes[at] & (0xFF >> width);
    bool allOnes = value == (0xFFu >> width);
    for (size_t i = 1; i < width; ++i) {
        value = value << 8 | bytes[at + i];
        allOnes = allOnes && bytes[at + i] == 0xFF;
    }
    *length = width;
    return allOnes ? UINT64_MAX : value;
}

// Where the container that starts the head says the file ends (0 when it names no end): the RIFF chunk
// of an AVI file, the segment of a Matroska or WebM file.
uint64_t MediaCall_ContainerEnd(const uint8_t* head, size_t count)
{
    if (count >= 12 && memcmp(head, "RIFF", 4) == 0 && memcmp(head + 8, "AVI ", 4) == 0)
        return (uint64_t(head[4]) | uint64_t(head[5]) << 8 | uint64_t(head[6]) << 16 | uint64_t(head[7]) << 24) + 8;
    static const uint8_t Ebml[4] = {0x1A, 0x45, 0xDF, 0xA3}, Segment[4] = {0x18, 0x53, 0x80, 0x67};
    if (count < 8 || memcmp(head, Ebml, 4) != 0) return 0;
    size_t width = 0;
    const uint64_t headerSize = MediaCall_EbmlNumber(head, count, 4, &width);
    if (width == 0 || headerSize == UINT64_MAX || headerSize > count) return 0;
    const size_t at = 4 + width + size_t(headerSize);
    if (at + 4 > count || memcmp(head + at, Segment, 4) != 0) return 0;
    const uint64_t segmentSize = MediaCall_EbmlNumber(head, count, at + 4, &width);
    if (width == 0 || segmentSize == UINT64_MAX) return 0;
    return at + 4 + width + segmentSize;
}

}  // namespace

bool MediaCall_Input_Identify(MediaCallInput* input, uint64_t length,
                              uint32_t (*read)(void* context, uint64_t offset, void* buffer, uint32_t count),
                              void* context)
{
    // The hash takes the length, the first bytes and the last ones (the two spans may overlap).
    input->Length = length;
    input->Hash = 14695981039346656037ull;
    MediaCall_Input_Add(input, &length, sizeof(length));
    uint8_t* span = static_cast<uint8_t*>(MediaCall_Allocate(MediaCall_InputSpan));
    if (span == nullptr) return false;
    const uint32_t head = length < MediaCall_InputSpan ? uint32_t(length) : MediaCall_InputSpan;
    bool complete = read(context, 0, span, head) == head;
    MediaCall_Input_Add(input, span, head);
    input->CutShort = complete && MediaCall_ContainerEnd(span, head) > length ? 1 : 0;
    if (complete && length > MediaCall_InputSpan) {
        complete = read(context, length - MediaCall_InputSpan, span, MediaCall_InputSpan) == MediaCall_InputSpan;
        MediaCall_Input_Add(input, span, MediaCall_InputSpan);
    }
    MediaCall_Free(span);
    return complete;
}

int MediaCall_Input_WasGivenUp(const MediaCallInput* input)
{
    AcquireSRWLockShared(&MediaCallInputLock);
    int found = 0;
    for (int i = 0; i < MediaCallGivenUpInputCount && !found; ++i)
        found = MediaCallGivenUpInputs[i].Length == input->Length && MediaCallGivenUpInputs[i].Hash == input->Hash;
    ReleaseSRWLockShared(&MediaCallInputLock);
    return found;
}

int MediaCall_Input_Refuse(const MediaCallInput* input, bool identified, const wchar_t* givenUpLine,
                           const wchar_t* cutShortLine)
{
    if (!identified) return 0;
    if (MediaCall_Input_WasGivenUp(input)) {
        Log_AddTextUTF16(givenUpLine);
        return 1;
    }
    if (input->CutShort) {
        Log_AddTextUTF16(cutShortLine);
        return 1;
    }
    return 0;
}

void MediaCall_Input_NoteGivenUp(const MediaCallInput* input)
{
    if (MediaCall_Input_WasGivenUp(input)) return;
    AcquireSRWLockExclusive(&MediaCallInputLock);
    MediaCallGivenUpInputs[MediaCallGivenUpInputNext] = *input;
    MediaCallGivenUpInputNext = (MediaCallGivenUpInputNext + 1) % MediaCall_InputsKept;
    if (MediaCallGivenUpInputCount < MediaCall_InputsKept) ++MediaCallGivenUpInputCount;
    ReleaseSRWLockExclusive(&MediaCallInputLock);
}

void MediaCall_Input_ForgetAll()
{
    AcquireSRWLockExclusive(&MediaCallInputLock);
    MediaCallGivenUpInputCount = 0;
    MediaCallGivenUpInputNext = 0;
    ReleaseSRWLockExclusive(&MediaCallInputLock);
}

}  // namespace Vantrel
