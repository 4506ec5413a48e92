// Platform media calls with a time limit: each call runs on a helper thread of its own while the
// caller waits at most the limit; a call that does not return in time is left to its helper thread,
// which releases what the call holds if the platform ever lets it go. The control blocks live on the
// process heap, not in the library's memory layer: a call the platform keeps may outlive the library.
// Stands on the system function table.
#include "movie/VtMediaCall.h"

#include <string.h>
#include <wchar.h>

#include "foundation/VtLog.h"
#include "foundation/VtWinAPI.h"

namespace Vantrel {

namespace {

enum : LONG { MediaCall_Running = 0, MediaCall_Done = 1, MediaCall_GivenUp = 2 };

struct MediaCallBlock {
    HRESULT (*Body)(void* context);
    void (*Release)(void* context);
    void* Context;
    HRESULT Result;
    volatile LONG State;
};

void* MediaCall_Allocate(size_t bytes)
{
    void* block = WinAPITable.HeapAlloc(WinAPITable.GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
    return block;
}

void MediaCall_Free(void* block)
{
    if (block != nullptr) WinAPITable.HeapFree(WinAPITable.GetProcessHeap(), 0, block);
}

DWORD WINAPI MediaCall_ThreadEntry(void* parameter)
{
    MediaCallBlock* block = static_cast<MediaCallBlock*>(parameter);
    const HRESULT com = WinAPITable.CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    block->Result = block->Body(block->Context);
    // Whoever comes second of the call's return and the caller's time-out cleans up: the caller once
    // it sees the thread end, this thread when the caller has gone.
    if (InterlockedCompareExchange(&block->State, MediaCall_Done, MediaCall_Running) == MediaCall_GivenUp) {
        if (block->Release != nullptr) block->Release(block->Context);
        MediaCall_Free(block);
    }
    if (SUCCEEDED(com)) WinAPITable.CoUninitialize();
    return 0;
}

// ---- Source readers ---------------------------------------------------------------------------------

struct MediaCallReader {
    IMFByteStream* Stream;       // one reference, or null
    IMFAttributes* Attributes;   // one reference, or null
    IMFSourceReader* Reader;
    wchar_t Url[1];              // the rest of the block
};

HRESULT MediaCall_ReaderFromByteStreamBody(void* context)
{
    MediaCallReader* call = static_cast<MediaCallReader*>(context);
    return WinAPITable.MFCreateSourceReaderFromByteStream(call->Stream, call->Attributes, &call->Reader);
}

HRESULT MediaCall_ReaderFromURLBody(void* context)
{
    MediaCallReader* call = static_cast<MediaCallReader*>(context);
    return WinAPITable.MFCreateSourceReaderFromURL(call->Url, call->Attributes, &call->Reader);
}

void MediaCall_ReleaseReaderCall(void* context)
{
    MediaCallReader* call = static_cast<MediaCallReader*>(context);
    if (call->Reader != nullptr) call->Reader->Release();
    if (call->Stream != nullptr) call->Stream->Release();
    if (call->Attributes != nullptr) call->Attributes->Release();
    MediaCall_Free(call);
}

HRESULT MediaCall_CreateReader(HRESULT (*body)(void*), IMFByteStream* stream, const wchar_t* url, IMFAttributes* attributes,
                               IMFSourceReader** reader)
{
    if (reader == nullptr) return E_POINTER;
    *reader = nullptr;
    const size_t urlUnits = url != nullptr ? wcslen(url) : 0;
    MediaCallReader* call =
        static_cast<MediaCallReader*>(MediaCall_Allocate(sizeof(MediaCallReader) + urlUnits * sizeof(wchar_t)));
    if (call == nullptr) return E_OUTOFMEMORY;
    if (url != nullptr) memcpy(call->Url, url, (urlUnits + 1) * sizeof(wchar_t));
    call->Stream = stream;
    call->Attributes = attributes;
    if (stream != nullptr) stream->AddRef();
    if (attributes != nullptr) attributes->AddRef();
    HRESULT result = E_FAIL;
    const MediaCallOutcome outcome =
        MediaCall_Run(body, MediaCall_ReleaseReaderCall, call, MediaCall_TimeLimitMs, &result);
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
    if (MediaCall_Run(MediaCall_RenderBody, MediaCall_ReleaseRenderCall, call, MediaCall_TimeLimitMs, &result) ==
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

MediaCallOutcome MediaCall_Run(HRESULT (*body)(void* context), void (*release)(void* context), void* context,
                               DWORD timeLimitMs, HRESULT* result)
{
    *result = E_FAIL;
    MediaCallBlock* block = static_cast<MediaCallBlock*>(MediaCall_Allocate(sizeof(MediaCallBlock)));
    if (block == nullptr) return MediaCall_NotStarted;
    block->Body = body;
    block->Release = release;
    block->Context = context;
    block->Result = E_FAIL;
    block->State = MediaCall_Running;
    HANDLE thread = WinAPITable.CreateThread(nullptr, 0, MediaCall_ThreadEntry, block, 0, nullptr);
    if (thread == nullptr) {
        MediaCall_Free(block);
        return MediaCall_NotStarted;
    }
    if (WinAPITable.WaitForSingleObject(thread, timeLimitMs) != WAIT_OBJECT_0) {
        if (InterlockedCompareExchange(&block->State, MediaCall_GivenUp, MediaCall_Running) == MediaCall_Running) {
            WinAPITable.CloseHandle(thread);
            *result = MediaCall_E_TimedOut;
            return MediaCall_Abandoned;
        }
        // It returned just now: its thread is ending.
        WinAPITable.WaitForSingleObject(thread, INFINITE);
    }
    WinAPITable.CloseHandle(thread);
    *result = block->Result;
    MediaCall_Free(block);
    return MediaCall_Returned;
}

HRESULT MediaCall_CreateReaderFromByteStream(IMFByteStream* stream, IMFAttributes* attributes, IMFSourceReader** reader)
{
    if (WinAPITable.MFCreateSourceReaderFromByteStream == nullptr) return E_NOTIMPL;
    return MediaCall_CreateReader(MediaCall_ReaderFromByteStreamBody, stream, nullptr, attributes, reader);
}

HRESULT MediaCall_CreateReaderFromURL(const wchar_t* url, IMFAttributes* attributes, IMFSourceReader** reader)
{
    if (WinAPITable.MFCreateSourceReaderFromURL == nullptr) return E_NOTIMPL;
    if (url == nullptr) return E_POINTER;
    return MediaCall_CreateReader(MediaCall_ReaderFromURLBody, nullptr, url, attributes, reader);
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
