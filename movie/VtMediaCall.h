// Calls into the platform's media components (Media Foundation, DirectShow) with a time limit, for the
// sound decoders and the movie players alike: under Wine the platform decoders stand on GStreamer,
// which now and then never answers on a damaged stream, and a load must be refused then, not hang.
// The call runs on a helper thread of its own; a call that does not return in time is abandoned.
#pragma once

#include <windows.h>
#include <strmif.h>
#include <mfidl.h>
#include <mfreadwrite.h>

namespace Vantrel {

// How long a platform call may take before it is given up: far more than any sound file or movie
// takes to open once the platform's decoders are loaded, and short enough that a refused file does not
// freeze the program.
constexpr DWORD MediaCall_TimeLimitMs = 5000;
// Until the platform has answered a first call in this process (which loads its decoders: GStreamer
// and its plugins under Wine, seconds on a slow or emulated machine), a call may take this long.
constexpr DWORD MediaCall_FirstTimeLimitMs = 15000;

// The limit for the next call: MediaCall_FirstTimeLimitMs until a call has returned, then
// MediaCall_TimeLimitMs.
DWORD MediaCall_TimeLimit();

// The result of a bounded call that did not return in time.
constexpr HRESULT MediaCall_E_TimedOut = HRESULT_FROM_WIN32(ERROR_TIMEOUT);

enum MediaCallOutcome {
    MediaCall_Returned = 0,    // the call returned; its result is given back
    MediaCall_Abandoned = 1,   // it did not return in time: see MediaCall_Run
    MediaCall_NotStarted = 2,  // no helper thread could be made: nothing ran
};

// Runs body(context) on a helper thread (COM started in the multi-threaded apartment there) and waits
// for it at most timeLimitMs. When it returns in time, *result gets its HRESULT and the outcome is
// MediaCall_Returned. When it does not, the outcome is MediaCall_Abandoned: the helper thread goes on
// waiting for the platform, and if the call ever returns, release(context) runs there (when given);
// from then on the caller must leave context, and everything the call uses, alone: they belong to
// the helper thread. *result then holds MediaCall_E_TimedOut (E_FAIL when nothing started).
MediaCallOutcome MediaCall_Run(HRESULT (*body)(void* context), void (*release)(void* context), void* context,
                               DWORD timeLimitMs, HRESULT* result);

// A helper thread for a series of calls (a decoder's reads): each runs as MediaCall_Run says, on the
// same thread; once a call is given up the worker goes with it, and every later call is refused
// (MediaCall_NotStarted). Destroy ends an idle worker at once; a given-up one ends when its call
// returns. Create gives null when no thread can be made.
struct MediaCallWorker;
MediaCallWorker* MediaCall_Worker_Create();
MediaCallOutcome MediaCall_Worker_Run(MediaCallWorker* worker, HRESULT (*body)(void* context), void (*release)(void* context),
                                      void* context, DWORD timeLimitMs, HRESULT* result);
void MediaCall_Worker_Destroy(MediaCallWorker* worker);

// MFCreateSourceReaderFromURL (through the system function table) within the time limit. A reader
// made after the time limit is released on the helper thread. Returns the platform's result, or
// MediaCall_E_TimedOut.
HRESULT MediaCall_CreateReaderFromURL(const wchar_t* url, IMFAttributes* attributes, IMFSourceReader** reader);

// IGraphBuilder::Render of a pin and IGraphBuilder::RenderFile within the time limit. On
// MediaCall_E_TimedOut the graph is busy on the helper thread for as long as the platform keeps it:
// when it returns, release(owned) runs there, so that the caller can hand over the graph and the
// filters it uses instead of destroying them under the platform.
HRESULT MediaCall_RenderPin(IGraphBuilder* graph, IPin* pin, void (*release)(void* owned), void* owned);
HRESULT MediaCall_RenderFile(IGraphBuilder* graph, const wchar_t* path, void (*release)(void* owned), void* owned);

}  // namespace Vantrel
