// VtUseCStrmBaseFilterRenderer: the renderer base: stopped, paused (the first sample is held) and
// running (samples wait for their time on the graph's clock), end of stream signalled after the last
// sample's stop time, flushing, and the input pin that feeds it.
#include "movie/directshow/VtUseCStrmBaseFilterInternal.h"
#include "movie/directshow/VtUseCStrmBaseFilterRenderer.h"

namespace Vantrel {

// The shortest wait for the end of the stream worth a timer (milliseconds).
constexpr LONGLONG StrmBase_EndOfStreamTimerMinimum = 50;

// ---- Input pin ---------------------------------------------------------------------------------------

D_CRendererInputPin::D_CRendererInputPin(D_CBaseRenderer* renderer, HRESULT* result, const wchar_t* pinName)
    : D_CBaseInputPin(L"Renderer pin", renderer, &renderer->InterfaceLock, result, pinName), Renderer(renderer)
{
}

// The pin's activation is handed to the renderer, whose Active does nothing in this base.
HRESULT D_CRendererInputPin::Active() { return Renderer->Active(); }

// RunTimeError is cleared so that a failure in the next run is reported again: Receive raises
// EC_ERRORABORT only while it is 0.
HRESULT D_CRendererInputPin::Inactive()
{
    RunTimeError = 0;
    return Renderer->Inactive();
}

HRESULT D_CRendererInputPin::CheckMediaType(const AM_MEDIA_TYPE* type) { return Renderer->CheckMediaType(type); }

// The base pin records the type first. The renderer hears of it only when that succeeds, so both
// always agree on the connected type.
HRESULT D_CRendererInputPin::SetMediaType(const AM_MEDIA_TYPE* type)
{
    HRESULT hr = D_CBaseInputPin::SetMediaType(type);
    if (FAILED(hr)) return hr;
    return Renderer->SetMediaType(type);
}

// A pin of the same direction (input to input) is refused before the base pin makes its own
// checks.
HRESULT D_CRendererInputPin::CheckConnect(D_IPin* pin)
{
    PIN_DIRECTION direction;
    HRESULT hr = pin->QueryDirection(&direction);
    if (FAILED(hr)) return hr;
    if (direction == Direction) return VFW_E_INVALID_DIRECTION;
    return D_CBaseInputPin::CheckConnect(pin);
}

// The renderer goes first and may refuse with VFW_E_NOT_STOPPED when it is active and cannot
// reconnect. Only after that is the allocator decommitted and released; if the decommit fails, the
// allocator is kept.
HRESULT D_CRendererInputPin::BreakConnect()
{
    HRESULT hr = Renderer->BreakConnect();
    if (FAILED(hr)) return hr;
    if (Allocator != nullptr) {
        hr = Allocator->Decommit();
        if (FAILED(hr)) return hr;
        Allocator->Release();
        Allocator = nullptr;
    }
    return S_OK;
}

HRESULT D_CRendererInputPin::CompleteConnect(D_IPin* receivePin) { return Renderer->CompleteConnect(receivePin); }

// Nothing to do per pin: streaming is started by the renderer's own Run, which schedules any held
// sample.
HRESULT D_CRendererInputPin::Run(REFERENCE_TIME start) { return S_OK; }

// The interface lock is taken before the renderer lock, the same order Receive and PrepareReceive
// use. A CheckStreaming result other than S_OK (for example while flushing) is passed back without
// touching the renderer.
HRESULT STDMETHODCALLTYPE D_CRendererInputPin::EndOfStream()
{
    StrmBase_AutoLock interfaceLock(&Renderer->InterfaceLock);
    StrmBase_AutoLock rendererLock(&Renderer->RendererLock);
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    hr = Renderer->EndOfStream();
    if (FAILED(hr)) return hr;
    return S_OK;
}

// ResetEndOfStream runs only after the renderer lock is released. It kills the end-of-stream timer
// first, and the timer's callback takes that lock.
HRESULT STDMETHODCALLTYPE D_CRendererInputPin::BeginFlush()
{
    StrmBase_AutoLock interfaceLock(&Renderer->InterfaceLock);
    {
        StrmBase_AutoLock rendererLock(&Renderer->RendererLock);
        D_CBaseInputPin::BeginFlush();
        Renderer->BeginFlush();
    }
    return Renderer->ResetEndOfStream();
}

// The renderer resets its media time and lets the streaming thread wait again before the base pin
// leaves the flushing state.
HRESULT STDMETHODCALLTYPE D_CRendererInputPin::EndFlush()
{
    StrmBase_AutoLock interfaceLock(&Renderer->InterfaceLock);
    StrmBase_AutoLock rendererLock(&Renderer->RendererLock);
    HRESULT hr = Renderer->EndFlush();
    if (FAILED(hr)) return hr;
    return D_CBaseInputPin::EndFlush();
}

// The renderer is called with no pin-level lock, since it blocks until the sample's render time. A
// failure is reported at most once per run (RunTimeError). It is skipped when stopped, flushing or
// aborted. EC_COMPLETE is also delivered unless one already was.
HRESULT STDMETHODCALLTYPE D_CRendererInputPin::Receive(D_IMediaSample* sample)
{
    HRESULT hr = Renderer->Receive(sample);
    if (FAILED(hr)) {
        StrmBase_AutoLock interfaceLock(&Renderer->InterfaceLock);
        if (!Renderer->IsStopped() && !Flushing && !Renderer->Abort && !RunTimeError) {
            // The stream cannot go on: the graph hears of the error and of the end of the stream.
            Renderer->NotifyEvent(EC_ERRORABORT, hr, 0);
            {
                StrmBase_AutoLock rendererLock(&Renderer->RendererLock);
                if (Renderer->IsStreaming() && !Renderer->IsEndOfStreamDelivered()) Renderer->NotifyEndOfStream();
            }
            RunTimeError = 1;
        }
    }
    return hr;
}

// "In" is the only identifier FindPin accepts.
HRESULT STDMETHODCALLTYPE D_CRendererInputPin::QueryId(LPWSTR* id) { return StrmBase_GetWideString(L"In", id); }

// ---- Renderer ----------------------------------------------------------------------------------------

D_CBaseRenderer::D_CBaseRenderer(REFCLSID classId, const wchar_t* objectName, D_IUnknown* outer, HRESULT* result)
    : D_CBaseFilter(objectName, outer, &InterfaceLock, classId),
      Position(nullptr),
      RenderEvent(FALSE),
      ThreadSignal(TRUE),
      CompleteEvent(TRUE),
      Abort(0),
      Streaming(0),
      AdviseToken(0),
      PendingSample(nullptr),
      EndOfStreamFlag(0),
      EndOfStreamDelivered(0),
      InputPin(nullptr),
      QualitySink(nullptr),
      RepaintStatus(1),
      InReceive(0),
      SignalTime(0),
      EndOfStreamTimer(0)
{
    // Only a missing event handle is reported here; the caller must check `result`, because the
    // object is built either way.
    if ((RenderEvent.Event == nullptr || ThreadSignal.Event == nullptr || CompleteEvent.Event == nullptr) &&
        result != nullptr)
        *result = E_OUTOFMEMORY;
    // A new filter is stopped, so CompleteEvent starts set and GetState returns at once.
    if (CompleteEvent.Event != nullptr) Ready();
}

// The timer is killed first because its callback holds this pointer. StopStreaming ends the timer
// period raised by StartStreaming, then the held sample's reference is dropped.
D_CBaseRenderer::~D_CBaseRenderer()
{
    KillEndOfStreamTimer();
    StopStreaming();
    ClearPendingSample();
    delete Position;
    Position = nullptr;
    delete InputPin;
    InputPin = nullptr;
    if (QualitySink != nullptr) QualitySink->Release();
}

// Both seeking interfaces come from one pass-through object, built on the first request.
HRESULT STDMETHODCALLTYPE D_CBaseRenderer::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IMediaPosition || iid == IID_IMediaSeeking) return GetMediaPositionInterface(iid, object);
    return D_CBaseFilter::NonDelegatingQueryInterface(iid, object);
}

// ObjectCreationLock keeps two threads from building two pass-through objects. If the object
// reports a failure in `hr`, it is deleted and the caller gets E_NOINTERFACE; a later call tries
// again.
HRESULT D_CBaseRenderer::GetMediaPositionInterface(REFIID iid, void** object)
{
    StrmBase_AutoLock lock(&ObjectCreationLock);
    if (Position == nullptr) {
        D_CBasePin* pin = GetPin(0);
        if (pin == nullptr) return E_OUTOFMEMORY;
        HRESULT hr = S_OK;
        Position = new (__FILE__, __LINE__) D_CRendererPosPassThru(L"Renderer D_CPosPassThru", GetOwner(), &hr,
                                                                   pin->AsPin());
        if (Position == nullptr) return E_OUTOFMEMORY;
        if (FAILED(hr)) {
            delete Position;
            Position = nullptr;
            return E_NOINTERFACE;
        }
    }
    return Position->NonDelegatingQueryInterface(iid, object);
}

// Exactly one pin, index 0.
int D_CBaseRenderer::GetPinCount() { return 1; }

// The pin is made on first use. A failed construction leaves InputPin null, so a later call
// retries.
D_CBasePin* D_CBaseRenderer::GetPin(int index)
{
    if (index != 0) return nullptr;
    StrmBase_AutoLock lock(&ObjectCreationLock);
    if (InputPin == nullptr) {
        HRESULT hr = S_OK;
        InputPin = new (__FILE__, __LINE__) D_CRendererInputPin(this, &hr, L"In");
        if (InputPin != nullptr && FAILED(hr)) {
            delete InputPin;
            InputPin = nullptr;
        }
    }
    return InputPin;
}

// The returned pin carries a reference the caller must release.
HRESULT STDMETHODCALLTYPE D_CBaseRenderer::FindPin(LPCWSTR id, D_IPin** pin)
{
    if (pin == nullptr) return E_POINTER;
    *pin = nullptr;
    if (!StrmBase_Text_Equal(id, L"In")) return VFW_E_NOT_FOUND;
    D_CBasePin* input = GetPin(0);
    if (input == nullptr) return E_OUTOFMEMORY;
    *pin = input->AsPin();
    input->AsPin()->AddRef();
    return S_OK;
}

// The wait dispatches messages and lasts until CompleteEvent is set or `timeout` passes. A pause
// still waiting for its first sample leaves the event reset, giving VFW_S_STATE_INTERMEDIATE
// together with the state.
HRESULT STDMETHODCALLTYPE D_CBaseRenderer::GetState(DWORD timeout, FILTER_STATE* state)
{
    if (state == nullptr) return E_POINTER;
    DWORD waited = StrmBase_WaitDispatchingMessages(CompleteEvent.Event, timeout);
    *state = (FILTER_STATE)State;
    return waited == WAIT_TIMEOUT ? VFW_S_STATE_INTERMEDIATE : S_OK;
}

// An unconnected filter only changes state. Otherwise the steps run in order: stop streaming, set
// ThreadSignal so a Receive blocked in WaitForRenderTime returns, drop end-of-stream state and the
// clock advise, mark the state complete, then wait until no Receive is inside the renderer.
HRESULT STDMETHODCALLTYPE D_CBaseRenderer::Stop()
{
    StrmBase_AutoLock lock(&InterfaceLock);
    if (State == StrmBase_State_Stopped) return S_OK;
    if (InputPin == nullptr || !InputPin->IsConnected()) {
        State = StrmBase_State_Stopped;
        return S_OK;
    }
    D_CBaseFilter::Stop();
    if (InputPin->Allocator != nullptr) InputPin->Allocator->Decommit();
    SetRepaintStatus(1);
    StopStreaming();
    SourceThreadCanWait(FALSE);
    ResetEndOfStream();
    CancelNotification();
    Ready();
    WaitForReceiveToComplete();
    Abort = 0;
    return S_OK;
}

// From running, StopStreaming stops scheduling, and resetting ThreadSignal makes a streaming
// thread wait for its render time. From stopped, the pause completes (S_FALSE until then) only
// when Receive holds a first sample and calls Ready.
HRESULT STDMETHODCALLTYPE D_CBaseRenderer::Pause()
{
    StrmBase_AutoLock lock(&InterfaceLock);
    int32_t oldState = State;
    // Already paused: readiness is reported again from the current sample and end-of-stream state.
    if (State == StrmBase_State_Paused) return CompleteStateChange(StrmBase_State_Paused);
    if (InputPin == nullptr || !InputPin->IsConnected()) {
        State = StrmBase_State_Paused;
        return CompleteStateChange(StrmBase_State_Paused);
    }
    HRESULT hr = D_CBaseFilter::Pause();
    if (FAILED(hr)) return hr;
    SetRepaintStatus(1);
    StopStreaming();
    SourceThreadCanWait(TRUE);
    CancelNotification();
    KillEndOfStreamTimer();
    hr = CommitFromState(oldState);
    if (FAILED(hr)) return hr;
    return CompleteStateChange(oldState);
}

// An unconnected renderer will never get samples, so EC_COMPLETE is raised at once. Otherwise
// StartStreaming schedules the sample held while paused, or delivers an end of stream already
// received.
HRESULT STDMETHODCALLTYPE D_CBaseRenderer::Run(REFERENCE_TIME start)
{
    StrmBase_AutoLock lock(&InterfaceLock);
    int32_t oldState = State;
    if (State == StrmBase_State_Running) return S_OK;
    if (InputPin == nullptr || !InputPin->IsConnected()) {
        NotifyEvent(EC_COMPLETE, S_OK, (LONG_PTR)StrmBase_AsIBaseFilter(this));
        State = StrmBase_State_Running;
        return S_OK;
    }
    Ready();
    HRESULT hr = D_CBaseFilter::Run(start);
    if (FAILED(hr)) return hr;
    SourceThreadCanWait(TRUE);
    SetRepaintStatus(0);
    hr = CommitFromState(oldState);
    if (FAILED(hr)) return hr;
    return StartStreaming();
}

// Example: Stopped to Paused commits the allocator and clears Abort and any held sample. Paused to
// Running only commits again.
HRESULT D_CBaseRenderer::CommitFromState(int32_t oldState)
{
    if (InputPin->Allocator != nullptr) {
        HRESULT hr = InputPin->Allocator->Commit();
        if (FAILED(hr)) return hr;
    }
    if (oldState == StrmBase_State_Stopped) {
        // A fresh start: nothing of an earlier run is kept.
        Abort = 0;
        ClearPendingSample();
    }
    return S_OK;
}

// The state change is complete when nothing can arrive (unconnected, or end of stream seen), or
// when a sample is held and the filter was not stopped. Otherwise CompleteEvent is reset and
// S_FALSE returned; Receive sets it when the first sample comes.
HRESULT D_CBaseRenderer::CompleteStateChange(int32_t oldState)
{
    if (InputPin == nullptr || !InputPin->IsConnected() || IsEndOfStream()) {
        Ready();
        return S_OK;
    }
    if (HaveCurrentSample() && oldState != StrmBase_State_Stopped) {
        Ready();
        return S_OK;
    }
    NotReady();
    return S_FALSE;
}

// ThreadSignal is manual reset. TRUE resets it, so WaitForRenderTime waits for RenderEvent. FALSE
// sets it, releasing any waiter at once and every later wait until it is reset.
HRESULT D_CBaseRenderer::SourceThreadCanWait(BOOL canWait)
{
    if (canWait)
        ThreadSignal.Reset();
    else
        ThreadSignal.Set();
    return S_OK;
}

// When both events are set, WaitForMultipleObjects reports the lower index, ThreadSignal, so a
// release wins over a due sample. The 10 s timeout only slices an unbounded wait. Any result but
// RenderEvent, a failed wait included, gives VFW_E_STATE_CHANGED.
HRESULT D_CBaseRenderer::WaitForRenderTime()
{
    HANDLE events[2] = {ThreadSignal.Event, RenderEvent.Event};
    OnWaitStart();
    DWORD woken;
    do {
        woken = ::WaitForMultipleObjects(2, events, FALSE, 10000);
    } while (woken == WAIT_TIMEOUT);
    OnWaitEnd();
    if (woken != WAIT_OBJECT_0 + 1) return VFW_E_STATE_CHANGED;
    // The advise was one-shot and has fired, so there is nothing to cancel.
    AdviseToken = 0;
    return S_OK;
}

// Hooks that do nothing in this base; derived renderers override them.
void D_CBaseRenderer::OnReceiveFirstSample(D_IMediaSample* sample) {}

void D_CBaseRenderer::OnRenderStart(D_IMediaSample* sample) {}

void D_CBaseRenderer::OnRenderEnd(D_IMediaSample* sample) {}

HRESULT D_CBaseRenderer::OnStartStreaming() { return S_OK; }

HRESULT D_CBaseRenderer::OnStopStreaming() { return S_OK; }

void D_CBaseRenderer::OnWaitStart() {}

void D_CBaseRenderer::OnWaitEnd() {}

void D_CBaseRenderer::PrepareRender() {}

// S_FALSE tells GetSampleTimes the sample is to be scheduled on the clock at its start time.
HRESULT D_CBaseRenderer::ShouldDrawSampleNow(D_IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* end)
{
    return S_FALSE;
}

// S_OK from GetSampleTimes means draw now, so RenderEvent is set directly. S_FALSE asks the clock
// to set RenderEvent at StartTime plus the sample's start. FALSE makes PrepareReceive reject the
// sample, which Receive then drops without an error.
BOOL D_CBaseRenderer::ScheduleSample(D_IMediaSample* sample)
{
    if (sample == nullptr) return FALSE;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
    HRESULT hr = GetSampleTimes(sample, &start, &end);
    if (FAILED(hr)) return FALSE;
    if (hr == S_OK) {
        RenderEvent.Set();
        return TRUE;
    }
    if (Clock == nullptr) return FALSE;
    hr = Clock->AdviseTime(StartTime, start, (HEVENT)RenderEvent.Event, &AdviseToken);
    return SUCCEEDED(hr);
}

// A sample without times, or any sample when there is no clock, is drawn at once. Example: start
// 400,000 and end 0 gives VFW_E_START_TIME_AFTER_END.
HRESULT D_CBaseRenderer::GetSampleTimes(D_IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* end)
{
    HRESULT hr = sample->GetTime(start, end);
    if (FAILED(hr)) return S_OK;  // no time: shown at once
    if (*end < *start) return VFW_E_START_TIME_AFTER_END;
    if (Clock == nullptr) return S_OK;
    return ShouldDrawSampleNow(sample, start, end);
}

// RenderEvent is reset even with no advise outstanding, so a stale signal cannot release the next
// sample early. S_OK means an advise was cancelled; S_FALSE means there was none.
HRESULT D_CBaseRenderer::CancelNotification()
{
    HRESULT hr = S_FALSE;
    DWORD_PTR token = AdviseToken;
    if (token != 0) {
        if (Clock != nullptr) Clock->Unadvise(token);
        AdviseToken = 0;
        hr = S_OK;
    }
    RenderEvent.Reset();
    return hr;
}

// Drops the reference PrepareReceive took on the held sample.
HRESULT D_CBaseRenderer::ClearPendingSample()
{
    StrmBase_AutoLock lock(&RendererLock);
    if (PendingSample != nullptr) {
        PendingSample->Release();
        PendingSample = nullptr;
    }
    return S_OK;
}

// The Streaming flag keeps timeBeginPeriod(1) paired with the single timeEndPeriod(1) in
// StopStreaming. A held sample that cannot be scheduled is released at once through RenderEvent.
// With none held, SendEndOfStream acts only if an end of stream has already arrived.
HRESULT D_CBaseRenderer::StartStreaming()
{
    StrmBase_AutoLock lock(&RendererLock);
    if (Streaming) return S_OK;
    Streaming = 1;
    MediaPlatform().timeBeginPeriod(1);
    OnStartStreaming();
    if (PendingSample != nullptr) {
        if (!ScheduleSample(PendingSample)) RenderEvent.Set();
    } else {
        SendEndOfStream();
    }
    return S_OK;
}

// EndOfStreamDelivered is cleared even when not streaming, so the next run can raise EC_COMPLETE
// again.
HRESULT D_CBaseRenderer::StopStreaming()
{
    StrmBase_AutoLock lock(&RendererLock);
    EndOfStreamDelivered = 0;
    if (Streaming) {
        Streaming = 0;
        OnStopStreaming();
        MediaPlatform().timeEndPeriod(1);
    }
    return S_OK;
}

// While a sample is held, the flag alone is set; Receive delivers the end once that sample is
// rendered. Ready completes a pause that would otherwise wait for a sample that will never come.
HRESULT D_CBaseRenderer::EndOfStream()
{
    if (IsStopped()) return S_OK;
    EndOfStreamFlag = 1;
    if (PendingSample != nullptr) return S_OK;  // signalled once that sample is rendered
    Ready();
    if (Streaming) SendEndOfStream();
    return S_OK;
}

// The answer is cached in a static: -1 not yet known, 0 no, 1 yes. Versions above 5.0 count, and a
// failed version query counts as no.
BOOL StrmBase_TimerKillSynchronousSupported()
{
    static int supported = -1;
    if (supported < 0) {
            OSVERSIONINFOA version;
        version.dwOSVersionInfoSize = sizeof(version);
        supported = 0;
        if (::GetVersionExA(&version))
            supported = version.dwMajorVersion > 5 || (version.dwMajorVersion == 5 && version.dwMinorVersion > 0);
    }
    return supported != 0;
}

// Runs on the multimedia timer's thread. The id check under the renderer lock ignores a timer that
// was killed or replaced after it fired. Clearing the id first keeps SendEndOfStream's
// pending-timer guard from returning early.
static void CALLBACK StrmBase_EndOfStreamTimerProc(UINT id, UINT message, DWORD_PTR user, DWORD_PTR, DWORD_PTR)
{
    D_CBaseRenderer* renderer = reinterpret_cast<D_CBaseRenderer*>(user);
    StrmBase_AutoLock lock(&renderer->RendererLock);
    if (renderer->EndOfStreamTimer != id) return;
    renderer->EndOfStreamTimer = 0;
    renderer->SendEndOfStream();
}

// The end is delivered at the last sample's stop time. Example: SignalTime 20,000,000, StartTime
// 5,000,000, clock 23,000,000 gives a wait of 200 ms and a one-shot timer. A 30 ms or negative
// wait, a failed timer or no clock notifies at once.
HRESULT D_CBaseRenderer::SendEndOfStream()
{
    if (!EndOfStreamFlag || EndOfStreamDelivered || EndOfStreamTimer != 0) return S_OK;
    if (Clock != nullptr) {
        REFERENCE_TIME now = 0;
        if (SUCCEEDED(Clock->GetTime(&now))) {
            LONGLONG wait = (SignalTime + StartTime - now) / 10000;
            if (wait >= StrmBase_EndOfStreamTimerMinimum && wait <= 0x7FFFFFFF) {
                UINT flags = TIME_ONESHOT | TIME_CALLBACK_FUNCTION;
                if (StrmBase_TimerKillSynchronousSupported()) flags |= TIME_KILL_SYNCHRONOUS;
                EndOfStreamTimer = MediaPlatform().timeSetEvent((UINT)wait, 10, StrmBase_EndOfStreamTimerProc,
                                                            (DWORD_PTR)this, flags);
                if (EndOfStreamTimer != 0) return S_OK;
            }
        }
    }
    return NotifyEndOfStream();
}

// Nothing is delivered while not streaming; StartStreaming calls SendEndOfStream again when the
// run starts.
HRESULT D_CBaseRenderer::NotifyEndOfStream()
{
    StrmBase_AutoLock lock(&RendererLock);
    if (!Streaming) return S_OK;
    EndOfStreamTimer = 0;
    if (Position != nullptr) Position->EOS();
    EndOfStreamDelivered = 1;
    return NotifyEvent(EC_COMPLETE, S_OK, (LONG_PTR)StrmBase_AsIBaseFilter(this));
}

// It runs outside the renderer lock, which the timer's callback takes. With TIME_KILL_SYNCHRONOUS
// the event cannot fire after timeKillEvent returns.
void D_CBaseRenderer::KillEndOfStreamTimer()
{
    UINT timer = EndOfStreamTimer;
    if (timer != 0) {
        MediaPlatform().timeKillEvent(timer);
        EndOfStreamTimer = 0;
    }
}

// Returns all end-of-stream state to a fresh stream, after a flush or a stop.
HRESULT D_CBaseRenderer::ResetEndOfStream()
{
    KillEndOfStreamTimer();
    StrmBase_AutoLock lock(&RendererLock);
    EndOfStreamFlag = 0;
    EndOfStreamDelivered = 0;
    SignalTime = 0;
    return S_OK;
}

HRESULT D_CBaseRenderer::Active() { return S_OK; }

// The held sample is dropped and the pass-through's media time is reset, so a later run starts
// clean.
HRESULT D_CBaseRenderer::Inactive()
{
    if (Position != nullptr) Position->ResetMediaTime();
    ClearPendingSample();
    return S_OK;
}

// A paused filter loses its held sample, so the pause is again incomplete. Setting ThreadSignal
// releases a Receive waiting for its time before this call waits for that Receive to leave.
HRESULT D_CBaseRenderer::BeginFlush()
{
    if (State == StrmBase_State_Paused) NotReady();
    SourceThreadCanWait(FALSE);
    CancelNotification();
    ClearPendingSample();
    WaitForReceiveToComplete();
    return S_OK;
}

// ThreadSignal is reset so samples after the flush wait for their render time again.
HRESULT D_CBaseRenderer::EndFlush()
{
    if (Position != nullptr) Position->ResetMediaTime();
    SourceThreadCanWait(TRUE);
    return S_OK;
}

// The quality sink is released even when unconnected. Only a stopped filter, or one whose pin
// allows reconnecting while active, clears its stream state.
HRESULT D_CBaseRenderer::BreakConnect()
{
    if (QualitySink != nullptr) {
        QualitySink->Release();
        QualitySink = nullptr;
    }
    if (InputPin == nullptr || !InputPin->IsConnected()) return S_FALSE;
    if (!IsStopped() && !InputPin->CanReconnectWhenActive) return VFW_E_NOT_STOPPED;
    SetRepaintStatus(0);
    ResetEndOfStream();
    ClearPendingSample();
    Abort = 0;
    if (State == StrmBase_State_Running) StopStreaming();
    return S_OK;
}

HRESULT D_CBaseRenderer::SetMediaType(const AM_MEDIA_TYPE* type) { return S_OK; }

// When connected while running, streaming starts at once; otherwise a repaint is marked.
HRESULT D_CBaseRenderer::CompleteConnect(D_IPin* receivePin)
{
    Abort = 0;
    if (State == StrmBase_State_Running) {
        HRESULT hr = StartStreaming();
        if (FAILED(hr)) return hr;
        SetRepaintStatus(0);
    } else {
        SetRepaintStatus(1);
    }
    return S_OK;
}

// InReceive is set before any work and cleared on every failing return. On success it stays set
// for Receive to clear. Any result but S_OK from the base pin's Receive becomes E_FAIL. A type
// change carried by the sample goes through the pin, so both base pin and renderer see it.
HRESULT D_CBaseRenderer::PrepareReceive(D_IMediaSample* sample)
{
    StrmBase_AutoLock interfaceLock(&InterfaceLock);
    InReceive = 1;
    HRESULT hr = InputPin->D_CBaseInputPin::Receive(sample);
    if (hr != S_OK) {
        InReceive = 0;
        return E_FAIL;
    }
    AM_SAMPLE2_PROPERTIES* props = InputPin->GetSampleProps();
    if ((props->dwSampleFlags & StrmBase_Sample_TypeChanged) != 0 && props->pMediaType != nullptr) {
        hr = InputPin->SetMediaType(props->pMediaType);
        if (FAILED(hr)) {
            InReceive = 0;
            return hr;
        }
    }

    StrmBase_AutoLock rendererLock(&RendererLock);
    // Only one sample is held at a time. A second sample, one after the end of stream or one after
    // an abort is refused, and Ready keeps GetState from waiting on it.
    if (PendingSample != nullptr || EndOfStreamFlag || Abort) {
        Ready();
        InReceive = 0;
        return E_UNEXPECTED;
    }
    if (Position != nullptr) Position->RegisterMediaTime(sample);
    if (Streaming && !ScheduleSample(sample)) {
        InReceive = 0;
        return VFW_E_SAMPLE_REJECTED;
    }
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    // The stop time is what SendEndOfStream waits for. A sample without times leaves 0, so an end
    // of stream after it is delivered without a timer.
    SignalTime = SUCCEEDED(sample->GetTime(&start, &stop)) ? stop : 0;
    PendingSample = sample;
    sample->AddRef();
    if (!Streaming) SetRepaintStatus(1);
    return S_OK;
}

// A rejected sample is dropped with S_OK so upstream keeps sending. Any other failure goes back to
// the pin, which raises EC_ERRORABORT.
HRESULT D_CBaseRenderer::Receive(D_IMediaSample* sample)
{
    HRESULT hr = PrepareReceive(sample);
    if (FAILED(hr)) return hr == VFW_E_SAMPLE_REJECTED ? S_OK : hr;

    if (State == StrmBase_State_Paused) {
        // The first sample of a pause is held: the state change is complete.
        PrepareRender();
        // InReceive is cleared before the interface lock is taken: Stop holds that lock while
        // waiting for InReceive to reach 0, so keeping it set here would leave both threads
        // waiting.
        InReceive = 0;
        {
            StrmBase_AutoLock interfaceLock(&InterfaceLock);
            // A Stop may have run while the lock was free; the sample it cleared is then not used.
            if (State == StrmBase_State_Stopped) return S_OK;
            InReceive = 1;
            StrmBase_AutoLock rendererLock(&RendererLock);
            OnReceiveFirstSample(sample);
        }
        Ready();
    }

    // While paused, streaming is off and nothing sets RenderEvent. This wait lasts until Run's
    // StartStreaming schedules the held sample, or a stop or flush sets ThreadSignal, in which
    // case the sample is not drawn.
    hr = WaitForRenderTime();
    if (FAILED(hr)) {
        InReceive = 0;
        return S_OK;
    }
    PrepareRender();
    InReceive = 0;
    StrmBase_AutoLock interfaceLock(&InterfaceLock);
    if (State == StrmBase_State_Stopped) return S_OK;
    StrmBase_AutoLock rendererLock(&RendererLock);
    Render(PendingSample);
    ClearPendingSample();
    // An end of stream that came while this sample was held is delivered now. CancelNotification
    // then resets RenderEvent for the next sample.
    SendEndOfStream();
    CancelNotification();
    return S_OK;
}

BOOL D_CBaseRenderer::HaveCurrentSample()
{
    StrmBase_AutoLock lock(&RendererLock);
    return PendingSample != nullptr;
}

// The sample carries a reference the caller must release; null when none is held.
D_IMediaSample* D_CBaseRenderer::GetCurrentSample()
{
    StrmBase_AutoLock lock(&RendererLock);
    if (PendingSample != nullptr) PendingSample->AddRef();
    return PendingSample;
}

// S_FALSE when nothing is held or streaming has stopped. DoRenderSample's result is not passed on.
HRESULT D_CBaseRenderer::Render(D_IMediaSample* sample)
{
    if (sample == nullptr || !Streaming) return S_FALSE;
    OnRenderStart(sample);
    DoRenderSample(sample);
    OnRenderEnd(sample);
    return S_OK;
}

// The loop polls every 1 ms. Each PeekMessageW dispatches messages sent to this thread, which the
// streaming thread may be waiting on. The WM_NULL marks the queue as having new input again after
// the peeks have seen the posted messages.
void D_CBaseRenderer::WaitForReceiveToComplete()
{
    while (InReceive) {
        // Sent messages go through while the streaming thread finishes.
        MSG message;
        MediaPlatform().PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
        ::Sleep(1);
    }
    if ((HIWORD(MediaPlatform().GetQueueStatus(QS_POSTMESSAGE)) & QS_POSTMESSAGE) != 0)
        MediaPlatform().PostThreadMessageW(::GetCurrentThreadId(), WM_NULL, 0, 0);
}

void D_CBaseRenderer::SetRepaintStatus(int32_t repaint)
{
    StrmBase_AutoLock lock(&RendererLock);
    RepaintStatus = repaint;
}

}  // namespace Vantrel
