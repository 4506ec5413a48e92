// The process-wide Media Foundation started flag. Callers may come from the loading thread (sound
// decoding) and the main thread (movies) at once: the flag passes through a "starting" state so that
// only one of them calls MFStartup. The end leaves Media Foundation started while a given-up platform
// call is still inside it. Stands on the system function table, the platform calls' count (VtMediaCall)
// and the log.
#include "movie/VtMovieMediaFoundation.h"

#include "foundation/VtLog.h"
#include "foundation/VtWinAPI.h"
#include "movie/VtMediaCall.h"

namespace Vantrel {

namespace {

enum : LONG { MediaFoundation_Stopped = 0, MediaFoundation_Starting = 1, MediaFoundation_Started = 2 };
volatile LONG MediaFoundationState = MediaFoundation_Stopped;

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
    if (MediaCall_GivenUpCount() > 0) {
        // A call given up is still inside the platform: its source and work queues must stay. Media
        // Foundation stays started for the process (a later start finds it so).
        InterlockedExchange(&MediaFoundationState, MediaFoundation_Started);
        Log_AddTextUTF16(L"応答しないプラットフォームの呼び出しが残っているため Media Foundation を終了しません\n");
        return 0;
    }
    if (WinAPITable.MFShutdown != nullptr) WinAPITable.MFShutdown();
    InterlockedExchange(&MediaFoundationState, MediaFoundation_Stopped);
    return 0;
}

int MovieWin_IsMediaFoundationStarted() { return MediaFoundationState == MediaFoundation_Started ? 1 : 0; }

}  // namespace Vantrel
