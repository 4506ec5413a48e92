// Platform media calls with a time limit: each call runs on a helper thread (a worker, of its own or
// one that serves a converter's calls one after another) while the caller waits at most the limit; a
// call that does not return in time is left to that thread, which releases what the call holds if
// the platform ever lets it go. The control blocks live on the process heap, not in the library's
// memory layer: a call the platform keeps may outlive the library. Stands on the system function table.
#include "movie/VtMediaCall.h"

#include <string.h>
#include <wchar.h>

#include "foundation/VtLog.h"
#include "foundation/VtWinAPI.h"

namespace Vantrel {

namespace {

enum : LONG { MediaCall_Running = 1, MediaCall_Done = 2, MediaCall_GivenUp = 3 };

// Set once a call has returned: the platform's decoders are loaded.
volatile LONG MediaCallPlatformAnswered = 0;

void* MediaCall_Allocate(size_t bytes)
{
    return WinAPITable.HeapAlloc(WinAPITable.GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
}

void MediaCall_Free(void* block)
{
    if (block != nullptr) WinAPITable.HeapFree(WinAPITable.GetProcessHeap(), 0, block);
}

}  // namespace

// The worker: its thread waits for a request, runs it and signals it done. The block has two owners,
// the worker's owner and its thread; the last of them to let go frees it.
struct MediaCallWorker {
    HANDLE Thread;
    HANDLE Request;   // auto-reset: a call (or the end) is waiting
    HANDLE Done;      // auto-reset: the call returned
    volatile LONG References;
    volatile LONG State;
    volatile LONG Exit;
    bool GivenUp;     // the owner's view: a call was given up, the worker is gone
    HRESULT (*Body)(void* context);
    void (*Release)(void* context);
    void* Context;
    HRESULT Result;
};

namespace {

void MediaCall_Worker_Drop(MediaCallWorker* worker)
{
    if (InterlockedDecrement(&worker->References) != 0) return;
    WinAPITable.CloseHandle(worker->Request);
    WinAPITable.CloseHandle(worker->Done);
    MediaCall_Free(worker);
}

DWORD WINAPI MediaCall_ThreadEntry(void* parameter)
{
    MediaCallWorker* worker = static_cast<MediaCallWorker*>(parameter);
    const HRESULT com = WinAPITable.CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (;;) {
        WinAPITable.WaitForSingleObject(worker->Request, INFINITE);
        if (worker->Exit) break;
        worker->Result = worker->Body(worker->Context);
        // Whoever comes second of the call's return and the owner's time-out cleans up: the owner once
        // it sees the call done, this thread when the owner has gone (the worker then ends).
        if (InterlockedCompareExchange(&worker->State, MediaCall_Done, MediaCall_Running) == MediaCall_GivenUp) {
            if (worker->Release != nullptr) worker->Release(worker->Context);
            break;
        }
        WinAPITable.SetEvent(worker->Done);
    }
    if (SUCCEEDED(com)) WinAPITable.CoUninitialize();
    MediaCall_Worker_Drop(worker);
    return 0;
}

// ---- Source readers ---------------------------------------------------------------------------------

struct MediaCallReader {
    IMFAttributes* Attributes;   // one reference, or null
    IMFSourceReader* Reader;
    wchar_t Url[1];              // the rest of the block
};

HRESULT MediaCall_ReaderFromURLBody(void* context)
{
    MediaCallReader* call = static_cast<MediaCallReader*>(context);
    return WinAPITable.MFCreateSourceReaderFromURL(call->Url, call->Attributes, &call->Reader);
}

void MediaCall_ReleaseReaderCall(void* context)
{
    MediaCallReader* call = static_cast<MediaCallReader*>(context);
    if (call->Reader != nullptr) call->Reader->Release();
    if (call->Attributes != nullptr) call->Attributes->Release();
    MediaCall_Free(call);
}

HRESULT MediaCall_CreateReader(const wchar_t* url, IMFAttributes* attributes, IMFSourceReader** reader)
{
    if (reader == nullptr) return E_POINTER;
    *reader = nullptr;
    const size_t urlUnits = wcslen(url);
    MediaCallReader* call =
        static_cast<MediaCallReader*>(MediaCall_Allocate(sizeof(MediaCallReader) + urlUnits * sizeof(wchar_t)));
    if (call == nullptr) return E_OUTOFMEMORY;
    memcpy(call->Url, url, (urlUnits + 1) * sizeof(wchar_t));
    call->Attributes = attributes;
    if (attributes != nullptr) attributes->AddRef();
    HRESULT result = E_FAIL;
    const MediaCallOutcome outcome =
        MediaCall_Run(MediaCall_ReaderFromURLBody, MediaCall_ReleaseReaderCall, call, MediaCall_TimeLimit(), &result);
    if (outcome == MediaCall_Abandoned) {
        Log_AddTextUTF16(L"Media Foundation のソースリーダーの作成が時間内に終わらなかったため中止しました\n");
        return result;
    }
    if (SUCCEEDED(result) && call->Reader != nullptr) {
        *reader = call->Reader;
        call->Reader = nullptr;
    } else if (SUCCEEDED(result)) {
        result = E_FAIL;
    }
    MediaCall_ReleaseReaderCall(call);
    return result;
}

// ---- Filter graphs ------------------------------------------------------------------------------------

struct MediaCallRender {
    IGraphBuilder* Graph;  // one reference
    IPin* Pin;             // one reference, or null for a file
    void (*Release)(void* owned);
    void* Owned;
    wchar_t Path[1];       // the rest of the block
};

HRESULT MediaCall_RenderBody(void* context)
{
    MediaCallRender* call = static_cast<MediaCallRender*>(context);
    return call->Pin != nullptr ? call->Graph->Render(call->Pin) : call->Graph->RenderFile(call->Path, nullptr);
}

void MediaCall_ReleaseRenderCall(void* context)
{
    MediaCallRender* call = static_cast<MediaCallRender*>(context);
    if (call->Pin != nullptr) call->Pin->Release();
    call->Graph->Release();
    if (call->Release != nullptr) call->Release(call->Owned);
    MediaCall_Free(call);
}

HRESULT MediaCall_Render(IGraphBuilder* graph, IPin* pin, const wchar_t* path, void (*release)(void*), void* owned)
{
    if (graph == nullptr || (pin == nullptr && path == nullptr)) return E_POINTER;
    const size_t pathUnits = path != nullptr ? wcslen(path) : 0;
    MediaCallRender* call =
        static_cast<MediaCallRender*>(MediaCall_Allocate(sizeof(MediaCallRender) + pathUnits * sizeof(wchar_t)));
    if (call == nullptr) return E_OUTOFMEMORY;
    if (path != nullptr) memcpy(call->Path, path, (pathUnits + 1) * sizeof(wchar_t));
    call->Graph = graph;
    call->Pin = pin;
    call->Release = release;
    call->Owned = owned;
    graph->AddRef();
    if (pin != nullptr) pin->AddRef();
    HRESULT result = E_FAIL;
    if (MediaCall_Run(MediaCall_RenderBody, MediaCall_ReleaseRenderCall, call, MediaCall_TimeLimit(), &result) ==
        MediaCall_Abandoned) {
        Log_AddTextUTF16(L"DirectShow のフィルタグラフの構築が時間内に終わらなかったため中止しました\n");
        return result;
    }
    // Returned (or never started): the caller keeps what it owns.
    call->Release = nullptr;
    MediaCall_ReleaseRenderCall(call);
    return result;
}

}  // namespace

DWORD MediaCall_TimeLimit() { return MediaCallPlatformAnswered ? MediaCall_TimeLimitMs : MediaCall_FirstTimeLimitMs; }

MediaCallWorker* MediaCall_Worker_Create()
{
    MediaCallWorker* worker = static_cast<MediaCallWorker*>(MediaCall_Allocate(sizeof(MediaCallWorker)));
    if (worker == nullptr) return nullptr;
    worker->Request = WinAPITable.CreateEventA(nullptr, FALSE, FALSE, nullptr);
    worker->Done = WinAPITable.CreateEventA(nullptr, FALSE, FALSE, nullptr);
    worker->References = 2;
    if (worker->Request != nullptr && worker->Done != nullptr)
        worker->Thread = WinAPITable.CreateThread(nullptr, 0, MediaCall_ThreadEntry, worker, 0, nullptr);
    if (worker->Thread == nullptr) {
        if (worker->Request != nullptr) WinAPITable.CloseHandle(worker->Request);
        if (worker->Done != nullptr) WinAPITable.CloseHandle(worker->Done);
        MediaCall_Free(worker);
        return nullptr;
    }
    return worker;
}

MediaCallOutcome MediaCall_Worker_Run(MediaCallWorker* worker, HRESULT (*body)(void* context), void (*release)(void* context),
                                      void* context, DWORD timeLimitMs, HRESULT* result)
{
    *result = E_FAIL;
    if (worker == nullptr || worker->GivenUp) return MediaCall_NotStarted;
    worker->Body = body;
    worker->Release = release;
    worker->Context = context;
    worker->Result = E_FAIL;
    InterlockedExchange(&worker->State, MediaCall_Running);
    WinAPITable.SetEvent(worker->Request);
    if (WinAPITable.WaitForSingleObject(worker->Done, timeLimitMs) != WAIT_OBJECT_0) {
        if (InterlockedCompareExchange(&worker->State, MediaCall_GivenUp, MediaCall_Running) == MediaCall_Running) {
            worker->GivenUp = true;
            *result = MediaCall_E_TimedOut;
            return MediaCall_Abandoned;
        }
        // It returned just now: its signal is on the way.
        WinAPITable.WaitForSingleObject(worker->Done, INFINITE);
    }
    InterlockedExchange(&MediaCallPlatformAnswered, 1);
    *result = worker->Result;
    return MediaCall_Returned;
}

void MediaCall_Worker_Destroy(MediaCallWorker* worker)
{
    if (worker == nullptr) return;
    if (!worker->GivenUp) {
        // Idle: it ends at once.
        InterlockedExchange(&worker->Exit, 1);
        WinAPITable.SetEvent(worker->Request);
        WinAPITable.WaitForSingleObject(worker->Thread, INFINITE);
    }
    WinAPITable.CloseHandle(worker->Thread);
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

HRESULT MediaCall_CreateReaderFromURL(const wchar_t* url, IMFAttributes* attributes, IMFSourceReader** reader)
{
    if (WinAPITable.MFCreateSourceReaderFromURL == nullptr) return E_NOTIMPL;
    if (url == nullptr) return E_POINTER;
    return MediaCall_CreateReader(url, attributes, reader);
}

HRESULT MediaCall_RenderPin(IGraphBuilder* graph, IPin* pin, void (*release)(void* owned), void* owned)
{
    if (pin == nullptr) return E_POINTER;
    return MediaCall_Render(graph, pin, nullptr, release, owned);
}

HRESULT MediaCall_RenderFile(IGraphBuilder* graph, const wchar_t* path, void (*release)(void* owned), void* owned)
{
    if (path == nullptr) return E_POINTER;
    return MediaCall_Render(graph, nullptr, path, release, owned);
}

}  // namespace Vantrel
