// The process-wide Media Foundation started flag. Callers may come from the loading thread (sound
// decoding) and the main thread (movies) at once: the flag passes through a "starting" state so that
// only one of them calls MFStartup. The end leaves Media Foundation started while a given-up platform
// call is still inside it, while it is held for objects that outlive their module, or while the
// platform's standard work queue has not got through what it was given. Stands on the system function
// table, the platform calls' count and entries (VtMediaCall) and the log.
#include "movie/VtMovieMediaFoundation.h"

#include <mfapi.h>
#include <mfidl.h>

#include "foundation/VtLog.h"
#include "foundation/VtWinAPI.h"
#include "movie/VtMediaCall.h"

namespace Vantrel {

namespace {

enum : LONG { MediaFoundation_Stopped = 0, MediaFoundation_Starting = 1, MediaFoundation_Started = 2 };
volatile LONG MediaFoundationState = MediaFoundation_Stopped;
// Holders that keep it started across the end (MovieWin_HoldMediaFoundation).
volatile LONG MediaFoundationHolds = 0;

// Takes the flag from one state to "starting"; waits while another thread holds it there.
bool MediaFoundation_Claim(LONG from)
{
    for (;;) {
        LONG seen = InterlockedCompareExchange(&MediaFoundationState, MediaFoundation_Starting, from);
        if (seen == from) return true;
        if (seen != MediaFoundation_Starting) return false;
        Sleep(1);
    }
}

// The mark the shut-down puts on the platform's standard work queue, which carries out one item at a time,
// in order: once a mark has run, every item queued before it has finished. The object lives for the
// process (a mark may run after a wait for it gave up); marks are counted, so a late one is never taken
// for a newer one.
struct MediaFoundationQueueMark : IMFAsyncCallback {
    volatile LONG Ran = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IMFAsyncCallback) {
            *object = static_cast<IMFAsyncCallback*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult*) override
    {
        InterlockedIncrement(&Ran);
        return S_OK;
    }
};
MediaFoundationQueueMark MediaFoundationMark;
volatile LONG MediaFoundationMarksPut = 0;

// True once everything the standard work queue was given before now has finished (or there is no way to
// ask); false when it did not within MovieWin_WorkQueueWaitMs.
bool MediaFoundation_WorkQueueIdle()
{
    const auto put = MediaPlatform().MFPutWorkItem;
    if (put == nullptr) return true;
    const LONG mark = InterlockedIncrement(&MediaFoundationMarksPut);
    if (FAILED(put(MFASYNC_CALLBACK_QUEUE_STANDARD, &MediaFoundationMark, nullptr))) {
        InterlockedDecrement(&MediaFoundationMarksPut);
        return true;
    }
    const DWORD started = GetTickCount();
    while (MediaFoundationMark.Ran < mark) {
        if (GetTickCount() - started >= MovieWin_WorkQueueWaitMs) return false;
        Sleep(1);
    }
    return true;
}

}  // namespace

int MovieWin_StartupMediaFoundation()
{
    if (!MediaFoundation_Claim(MediaFoundation_Stopped)) return 0;  // started already
    WinAPI_EnsureLoaded();
    HRESULT hr = WinAPITable.MFStartup != nullptr
                     ? WinAPITable.MFStartup(MovieWin_MediaFoundationVersion, 0 /* MFSTARTUP_FULL */)
                     : E_NOTIMPL;
    InterlockedExchange(&MediaFoundationState, SUCCEEDED(hr) ? MediaFoundation_Started : MediaFoundation_Stopped);
    return SUCCEEDED(hr) ? 0 : -1;
}

int MovieWin_ShutdownMediaFoundation()
{
    if (!MediaFoundation_Claim(MediaFoundation_Started)) return 0;
    if (InterlockedCompareExchange(&MediaFoundationHolds, 0, 0) > 0) {
        InterlockedExchange(&MediaFoundationState, MediaFoundation_Started);
        Log_AddTextUTF16(L"終了しなかったサウンド処理用スレッドのサウンドが使うため Media Foundation を終了しません\n");
        return 0;
    }
    if (MediaCall_GivenUpCount() > 0 || MediaCall_InsideCount() > 0) {
        // A call given up, or one whose caller was left waiting for it (a sound's processing thread
        // the library's end did not see end), is still inside the platform: its source and work queues
        // must stay. Media Foundation stays started for the process (a later start finds it so).
        InterlockedExchange(&MediaFoundationState, MediaFoundation_Started);
        Log_AddTextUTF16(L"応答しないプラットフォームの呼び出しが残っているため Media Foundation を終了しません\n");
        return 0;
    }
    if (!MediaFoundation_WorkQueueIdle()) {
        InterlockedExchange(&MediaFoundationState, MediaFoundation_Started);
        Log_AddTextUTF16(L"Media Foundation の作業キューが時間内に空かなかったため Media Foundation を終了しません\n");
        return 0;
    }
    if (WinAPITable.MFShutdown != nullptr) WinAPITable.MFShutdown();
    InterlockedExchange(&MediaFoundationState, MediaFoundation_Stopped);
    return 0;
}

void MovieWin_HoldMediaFoundation(int hold)
{
    if (hold) InterlockedIncrement(&MediaFoundationHolds);
    else InterlockedDecrement(&MediaFoundationHolds);
}

int MovieWin_IsMediaFoundationStarted() { return MediaFoundationState == MediaFoundation_Started ? 1 : 0; }

}  // namespace Vantrel
