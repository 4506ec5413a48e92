// Calls into the platform's media components (Media Foundation, DirectShow) with a time limit, for the
// sound decoders and the movie players alike: under Wine the platform decoders stand on GStreamer,
// which now and then never answers on a damaged stream, and a load must be refused then, not hang.
//
// A call runs on a helper thread (a worker) while its caller waits at most the limit. A call that does
// not return in time is given up: from then on it owns everything it can still touch (its block, the
// references it holds, the temporary file it reads), and the last of the two, the caller and the
// helper, to let go releases them. Whatever a given-up call or the library's objects in the platform's
// hands may use after the library has ended lives outside the library: blocks on the process heap
// (MediaCall_Allocate), kernel32 called directly, and the few other platform functions through
// MediaPlatform(), whose modules stay loaded for the process. The library's end leaves Media Foundation
// started while a given-up call is still inside the platform.
#pragma once

#include <stdint.h>
#include <windows.h>
#include <objbase.h>
#include <mmsystem.h>
#include <propidl.h>

struct IMFAsyncResult;
struct IMFAsyncCallback;
struct IMFSourceReader;

namespace Vantrel {

// ---- Limits ---------------------------------------------------------------------------------------------

// How long a platform call may take before it is given up: far more than any sound file or movie
// takes to open once the platform's decoders are loaded, and short enough that a refused file does not
// freeze the program.
constexpr DWORD MediaCall_TimeLimitMs = 5000;
// Until the platform has loaded its decoders in this process (a first reader or graph made: GStreamer
// and its plugins under Wine, seconds on a slow or emulated machine), a call may take this long.
constexpr DWORD MediaCall_FirstTimeLimitMs = 15000;
// A whole open or load (a movie's players, a sound's platform converters, each of several calls) may
// take the call limit at its start and this much more.
constexpr DWORD MediaCall_OpenExtraMs = 5000;
// At most this many given-up calls may be inside the platform at once: with that many stuck, a new open
// or load is refused without asking the platform (each would cost a thread that may never end).
constexpr LONG MediaCall_GivenUpLimit = 8;

// The limit for the next call: MediaCall_FirstTimeLimitMs until the platform has loaded its decoders,
// then MediaCall_TimeLimitMs.
DWORD MediaCall_TimeLimit();
// A call that loads the platform's decoders (a reader or a graph made) has succeeded: the shorter limit
// holds from now on. A call that fails at once loads nothing and leaves the longer one.
void MediaCall_NotePlatformLoaded();
// Whether the platform has loaded its decoders (1) or not (0); the setter returns the former value
// (for tests, which put it back).
LONG MediaCall_IsPlatformLoaded();
LONG MediaCall_SetPlatformLoaded(LONG loaded);

// The time of one open or load: every call in it has the call limit or what is left of the whole,
// whichever is less.
struct MediaCallBudget {
    DWORD Start;   // GetTickCount at its start
    DWORD Limit;   // milliseconds for the whole
    int32_t Spent; // logged once
};
// Starts a budget: 0, or -1 with a log line when MediaCall_GivenUpLimit given-up calls are still inside
// the platform (nothing may be asked of it then).
int MediaCall_Budget_Begin(MediaCallBudget* budget);
// The limit of the budget's next call; 0 (logged once) when the whole is spent.
DWORD MediaCall_Budget_CallLimit(MediaCallBudget* budget);

// ---- Calls --------------------------------------------------------------------------------------------

enum MediaCallOutcome {
    MediaCall_Returned = 0,    // the call returned; its result is given back
    MediaCall_GivenUp = 1,     // it did not return in time: see MediaCall_Worker_Run
    MediaCall_NotStarted = 2,  // nothing ran (no helper thread, a worker given up, a zero limit)
};

// A helper thread for a series of calls (a movie's player, a decoder's reader): each call runs on the
// same thread. Create gives null when no thread can be made.
struct MediaCallWorker;
MediaCallWorker* MediaCall_Worker_Create();
// Runs body(context) on the worker (COM started in the multi-threaded apartment there) and waits for it
// at most timeLimitMs. Returned: *result holds the body's HRESULT. GivenUp: the call goes on on the
// helper thread and owns context, which the caller must never touch again; when it returns,
// release(context) runs there (when given; it may use only what MediaCall_Allocate, kernel32 and
// MediaPlatform offer). A call given up before the helper thread took it never runs its body (its
// release runs all the same). The worker is then gone with the call: every later call is NotStarted.
// *result is E_FAIL unless the call returned.
MediaCallOutcome MediaCall_Worker_Run(MediaCallWorker* worker, HRESULT (*body)(void* context),
                                      void (*release)(void* context), void* context, DWORD timeLimitMs,
                                      HRESULT* result);
// 1 once a call of the worker was given up (or for no worker), else 0.
int MediaCall_Worker_IsGone(const MediaCallWorker* worker);
// Lets go of a worker: an idle one ends within the time limit (or is left to end by itself), a given-up
// one ends when its call returns.
void MediaCall_Worker_Destroy(MediaCallWorker* worker);
// One call on a worker of its own.
MediaCallOutcome MediaCall_Run(HRESULT (*body)(void* context), void (*release)(void* context), void* context,
                               DWORD timeLimitMs, HRESULT* result);

// Given-up calls still inside the platform, helper threads alive, and process-heap blocks of the media
// calls alive.
LONG MediaCall_GivenUpCount();
LONG MediaCall_ThreadCount();
LONG MediaCall_BlockCount();
// Calls inside the platform now, given up or still waited for (a caller the library's end left
// behind may be waiting for one).
LONG MediaCall_InsideCount();

// Zeroed blocks on the process heap (null when memory runs out); they outlive the library.
void* MediaCall_Allocate(size_t bytes);
void MediaCall_Free(void* block);

// ---- Source readers ---------------------------------------------------------------------------------
//
// A source reader's media source carries out its seeks and sample requests on a command thread of its
// own, one request at a time and in order. Under Wine the source's shut-down (the reader's last release)
// does not wait for that thread: a reader let go while its source still works on a seek, or on the end
// of its stream, has the source's streams and decoding pipeline torn down under that thread, which then
// frees them a second time or calls through what is gone, and the process dies inside the platform.
// A read that delivered a sample tells that the source has finished everything asked before it: the
// reader's owner keeps track of whether its last call was such a read (settled) or a seek, a read that
// ended without a sample, or a call given up (not settled).

// Before the last release of a reader that is not settled, on the thread that releases it (the worker,
// within the release's time limit): moves the reader to its start and reads one sample of `stream`, so
// that the source has carried out every earlier request; where no sample comes (an empty or broken
// stream) the source is given MediaCall_SettleGraceMs to finish. Calls the reader and kernel32 alone: it
// may run after the library's end.
constexpr DWORD MediaCall_SettleGraceMs = 100;
void MediaCall_Reader_Settle(IMFSourceReader* reader, DWORD stream);

// ---- Temporary files ---------------------------------------------------------------------------------

// A temporary file that a player reads, with a reference for each of those that may still read it (the
// movie, a call given up with it): the last reference deletes the file.
struct MediaCallFile;
// Takes over the file at `path` (one reference); null when memory runs out (the file is then deleted).
MediaCallFile* MediaCall_File_Create(const wchar_t* path);
MediaCallFile* MediaCall_File_AddRef(MediaCallFile* file);  // the file (null stays null)
void MediaCall_File_Release(MediaCallFile* file);
const wchar_t* MediaCall_File_Path(const MediaCallFile* file);

// ---- Inputs given up -----------------------------------------------------------------------------------

// What identifies an input's bytes: its length and a hash of its first and last 64 KiB; and whether it
// is a container cut short (an AVI file whose RIFF chunk, or a Matroska or WebM file whose segment, says
// it is longer than the file), which the platform's decoders (GStreamer under Wine) may get stuck on for
// good: it is refused without them.
struct MediaCallInput {
    uint64_t Length;
    uint64_t Hash;
    int32_t CutShort;
};
constexpr uint32_t MediaCall_InputSpan = 65536;
// Identifies an input of `length` bytes, which read(context, offset, buffer, count) gives (the bytes it
// read); false when they cannot all be read.
bool MediaCall_Input_Identify(MediaCallInput* input, uint64_t length,
                              uint32_t (*read)(void* context, uint64_t offset, void* buffer, uint32_t count),
                              void* context);
// 1 when a call on the same input was given up in this process (it is refused from then on), else 0.
int MediaCall_Input_WasGivenUp(const MediaCallInput* input);
void MediaCall_Input_NoteGivenUp(const MediaCallInput* input);
// 1 when an input (identified true) is not to be handed to the platform: given up before in this process
// (logs `givenUpLine`) or cut short (logs `cutShortLine`); else 0.
int MediaCall_Input_Refuse(const MediaCallInput* input, bool identified, const wchar_t* givenUpLine,
                           const wchar_t* cutShortLine);
// Forgets every input given up (for tests, which load the same files again).
void MediaCall_Input_ForgetAll();

// ---- Platform entries that outlive the library --------------------------------------------------------

struct MediaPlatformEntries {
    decltype(&::CoInitializeEx) CoInitializeEx;
    decltype(&::CoUninitialize) CoUninitialize;
    decltype(&::CoTaskMemAlloc) CoTaskMemAlloc;
    decltype(&::CoTaskMemFree) CoTaskMemFree;
    decltype(&::CoCreateInstance) CoCreateInstance;
    decltype(&::CoFreeUnusedLibraries) CoFreeUnusedLibraries;
    HRESULT(WINAPI* PropVariantClear)(PROPVARIANT* value);
    decltype(&::timeGetTime) timeGetTime;
    decltype(&::timeBeginPeriod) timeBeginPeriod;
    decltype(&::timeEndPeriod) timeEndPeriod;
    decltype(&::timeSetEvent) timeSetEvent;
    decltype(&::timeKillEvent) timeKillEvent;
    decltype(&::PeekMessageW) PeekMessageW;
    decltype(&::GetQueueStatus) GetQueueStatus;
    decltype(&::PostThreadMessageW) PostThreadMessageW;
    decltype(&::MsgWaitForMultipleObjects) MsgWaitForMultipleObjects;
    decltype(&::RegisterWindowMessageW) RegisterWindowMessageW;
    HRESULT(WINAPI* MFCreateAsyncResult)(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state,
                                         IMFAsyncResult** result);
    HRESULT(WINAPI* MFInvokeCallback)(IMFAsyncResult* result);
    HRESULT(WINAPI* MFPutWorkItem)(DWORD queue, IMFAsyncCallback* callback, IUnknown* state);
};
// The entries, loaded on the first call from any thread (ole32, winmm, user32 and Mfplat are loaded for
// the process and never let go of, and so are Mfreadwrite and quartz, inside which a given-up call may
// wait); an entry whose module is missing is null.
const MediaPlatformEntries& MediaPlatform();

}  // namespace Vantrel
