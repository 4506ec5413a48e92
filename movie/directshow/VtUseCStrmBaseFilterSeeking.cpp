// VtUseCStrmBaseFilterSeeking: seeking requests passed upstream: the pass-through that answers
// IMediaSeeking and IMediaPosition for a filter by asking the pin its input is connected to, its
// renderer form that knows the media time being shown, and the system's pass-through object.
#include "movie/directshow/VtUseCStrmBaseFilter.h"
#include "movie/directshow/VtUseCStrmBaseFilterInternal.h"

namespace Vantrel {

// ---- IDispatch half of IMediaPosition ----------------------------------------------------------------

D_CMediaPosition::D_CMediaPosition() { Dispatch.TypeInfo = nullptr; }

// The constructor sets Dispatch.TypeInfo to null before any use, and this destructor hands
// Dispatch to StrmBase_Dispatch_Release, the counterpart of StrmBase_Dispatch_GetTypeInfo below.
D_CMediaPosition::~D_CMediaPosition() { StrmBase_Dispatch_Release(&Dispatch); }

HRESULT STDMETHODCALLTYPE D_CMediaPosition::GetTypeInfoCount(UINT* count)
{
    // The count is always 1: the IMediaPosition type information that GetTypeInfo supplies. A null
    // count pointer gives E_POINTER.
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CMediaPosition::GetTypeInfo(UINT index, LCID locale, ITypeInfo** typeInfo)
{
    // The interface passed on is fixed to IID_IMediaPosition, so index and locale select within
    // that type information only.
    return StrmBase_Dispatch_GetTypeInfo(&Dispatch, IID_IMediaPosition, index, locale, typeInfo);
}

HRESULT STDMETHODCALLTYPE D_CMediaPosition::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                                          DISPID* ids)
{
    // The iid argument is not used; names are always looked up in IMediaPosition's type
    // information.
    return StrmBase_Dispatch_GetIDsOfNames(&Dispatch, IID_IMediaPosition, names, count, locale, ids);
}

HRESULT STDMETHODCALLTYPE D_CMediaPosition::Invoke(DISPID id, REFIID iid, LCID locale, WORD flags,
                                                   DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                                                   UINT* argumentError)
{
    // Only GUID_NULL is accepted as the reserved interface argument; any other value gives
    // DISP_E_UNKNOWNINTERFACE before type information is fetched.
    if (iid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* info = nullptr;
    // Index 0 asks for the IMediaPosition type information; on failure info is never used.
    HRESULT hr = GetTypeInfo(0, locale, &info);
    if (FAILED(hr)) return hr;
    // The type information calls through this object's D_IMediaPosition table, so a dispatched
    // call such as put_Rate ends in the method below and is forwarded upstream like a direct call.
    hr = info->Invoke(static_cast<D_IMediaPosition*>(this), id, flags, parameters, result, exception, argumentError);
    // The type information is released whether or not Invoke succeeded; hr still carries Invoke's
    // result.
    info->Release();
    return hr;
}

// ---- Pass-through ------------------------------------------------------------------------------------

D_CPosPassThru::D_CPosPassThru(const wchar_t* objectName, D_IUnknown* outer, HRESULT* result, D_IPin* inputPin)
    : D_CMediaPosition(), D_CUnknown(objectName, outer), InputPin(inputPin)
{
    // Only a null pin is reported, and result is otherwise left as the caller set it. The object
    // is still built, and with no pin every forwarded call returns E_NOTIMPL through
    // GetPeerSeeking or GetPeerPosition.
    if (inputPin == nullptr && result != nullptr) *result = E_POINTER;
}

D_CPosPassThru::~D_CPosPassThru() {}

HRESULT STDMETHODCALLTYPE D_CPosPassThru::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (object == nullptr) return E_POINTER;
    // Both seeking interfaces come from this object's own tables; any other IID goes to
    // D_CUnknown.
    if (iid == IID_IMediaSeeking) return StrmBase_GetInterface(static_cast<D_IMediaSeeking*>(this), object);
    if (iid == IID_IMediaPosition) return StrmBase_GetInterface(static_cast<D_IMediaPosition*>(this), object);
    return D_CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT STDMETHODCALLTYPE D_CPosPassThru::QueryInterface(REFIID iid, void** object)
{
    // The public IUnknown methods defer to the owner, which is the outer object when one was
    // given, so references and queries belong to the filter.
    return GetOwner()->QueryInterface(iid, object);
}

ULONG STDMETHODCALLTYPE D_CPosPassThru::AddRef() { return GetOwner()->AddRef(); }

ULONG STDMETHODCALLTYPE D_CPosPassThru::Release() { return GetOwner()->Release(); }

// The caller must pass a non-null pointer; it is cleared first so every failure path leaves it
// null.
HRESULT D_CPosPassThru::GetPeerSeeking(D_IMediaSeeking** seeking)
{
    *seeking = nullptr;
    // A missing pin and an unconnected pin both map to E_NOTIMPL, so callers see the method as
    // unsupported rather than a connection error.
    if (InputPin == nullptr) return E_NOTIMPL;
    D_IPin* peer = nullptr;
    HRESULT hr = InputPin->ConnectedTo(&peer);
    if (FAILED(hr) || peer == nullptr) return E_NOTIMPL;
    hr = peer->QueryInterface(IID_IMediaSeeking, (void**)seeking);
    // The pin reference is dropped at once; the interface returned holds its own reference, which
    // the caller releases.
    peer->Release();
    // A query that reports success yet yields null is treated as a failure too.
    if (FAILED(hr) || *seeking == nullptr) {
        *seeking = nullptr;
        return E_NOTIMPL;
    }
    return S_OK;
}

// The same steps as GetPeerSeeking, for IMediaPosition on the connected pin.
HRESULT D_CPosPassThru::GetPeerPosition(D_IMediaPosition** position)
{
    *position = nullptr;
    if (InputPin == nullptr) return E_NOTIMPL;
    D_IPin* peer = nullptr;
    HRESULT hr = InputPin->ConnectedTo(&peer);
    if (FAILED(hr) || peer == nullptr) return E_NOTIMPL;
    hr = peer->QueryInterface(IID_IMediaPosition, (void**)position);
    peer->Release();
    if (FAILED(hr) || *position == nullptr) {
        *position = nullptr;
        return E_NOTIMPL;
    }
    return S_OK;
}

// One forwarded call: the same method on the upstream pin's interface.
#define VT_STRMBASE_FORWARD(getter, type, call)                                                          \
    type* peer = nullptr;                                                                               \
    HRESULT hr = getter(&peer);                                                                         \
    if (FAILED(hr)) return hr;                                                                          \
    hr = peer->call;                                                                                    \
    peer->Release();                                                                                    \
    return hr;
// Every forwarding method fetches the upstream interface anew, calls the same method, releases it
// and returns the upstream result; nothing is cached, so a reconnected pin is used on the next
// call. The macro returns, so it must end the method body.
#define VT_STRMBASE_FORWARD_SEEKING(call) VT_STRMBASE_FORWARD(GetPeerSeeking, D_IMediaSeeking, call)
#define VT_STRMBASE_FORWARD_POSITION(call) VT_STRMBASE_FORWARD(GetPeerPosition, D_IMediaPosition, call)

HRESULT STDMETHODCALLTYPE D_CPosPassThru::GetCapabilities(DWORD* capabilities)
{
    VT_STRMBASE_FORWARD_SEEKING(GetCapabilities(capabilities))
}

HRESULT STDMETHODCALLTYPE D_CPosPassThru::CheckCapabilities(DWORD* capabilities)
{
    VT_STRMBASE_FORWARD_SEEKING(CheckCapabilities(capabilities))
}

HRESULT STDMETHODCALLTYPE D_CPosPassThru::IsFormatSupported(const GUID* format)
{
    VT_STRMBASE_FORWARD_SEEKING(IsFormatSupported(format))
}

HRESULT STDMETHODCALLTYPE D_CPosPassThru::QueryPreferredFormat(GUID* format)
{
    VT_STRMBASE_FORWARD_SEEKING(QueryPreferredFormat(format))
}

HRESULT STDMETHODCALLTYPE D_CPosPassThru::GetTimeFormat(GUID* format) { VT_STRMBASE_FORWARD_SEEKING(GetTimeFormat(format)) }

HRESULT STDMETHODCALLTYPE D_CPosPassThru::IsUsingTimeFormat(const GUID* format)
{
    VT_STRMBASE_FORWARD_SEEKING(IsUsingTimeFormat(format))
}

HRESULT STDMETHODCALLTYPE D_CPosPassThru::SetTimeFormat(const GUID* format) { VT_STRMBASE_FORWARD_SEEKING(SetTimeFormat(format)) }

HRESULT STDMETHODCALLTYPE D_CPosPassThru::GetDuration(LONGLONG* duration) { VT_STRMBASE_FORWARD_SEEKING(GetDuration(duration)) }

HRESULT STDMETHODCALLTYPE D_CPosPassThru::GetStopPosition(LONGLONG* stop) { VT_STRMBASE_FORWARD_SEEKING(GetStopPosition(stop)) }

HRESULT STDMETHODCALLTYPE D_CPosPassThru::GetCurrentPosition(LONGLONG* current)
{
    // The filter's own media time is tried first; the base GetMediaTime always fails, so only an
    // override such as the renderer form can answer, and upstream is asked only when it fails.
    // Passing null for stop asks for the current position alone.
    HRESULT local = GetMediaTime(current, nullptr);
    if (SUCCEEDED(local)) return local;
    VT_STRMBASE_FORWARD_SEEKING(GetCurrentPosition(current))
}

HRESULT STDMETHODCALLTYPE D_CPosPassThru::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                                            const GUID* sourceFormat)
{
    VT_STRMBASE_FORWARD_SEEKING(ConvertTimeFormat(target, targetFormat, source, sourceFormat))
}

HRESULT STDMETHODCALLTYPE D_CPosPassThru::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                                       DWORD stopFlags)
{
    VT_STRMBASE_FORWARD_SEEKING(SetPositions(current, currentFlags, stop, stopFlags))
}

HRESULT STDMETHODCALLTYPE D_CPosPassThru::GetPositions(LONGLONG* current, LONGLONG* stop)
{
    VT_STRMBASE_FORWARD_SEEKING(GetPositions(current, stop))
}

HRESULT STDMETHODCALLTYPE D_CPosPassThru::GetAvailable(LONGLONG* earliest, LONGLONG* latest)
{
    VT_STRMBASE_FORWARD_SEEKING(GetAvailable(earliest, latest))
}

HRESULT STDMETHODCALLTYPE D_CPosPassThru::SetRate(double rate)
{
    // A zero rate is refused here without asking upstream; negative and other rates are passed on
    // unchanged.
    if (rate == 0.0) return E_INVALIDARG;
    VT_STRMBASE_FORWARD_SEEKING(SetRate(rate))
}

HRESULT STDMETHODCALLTYPE D_CPosPassThru::GetRate(double* rate) { VT_STRMBASE_FORWARD_SEEKING(GetRate(rate)) }

HRESULT STDMETHODCALLTYPE D_CPosPassThru::GetPreroll(LONGLONG* preroll) { VT_STRMBASE_FORWARD_SEEKING(GetPreroll(preroll)) }

// Always E_FAIL, so GetCurrentPosition forwards upstream unless a derived class overrides this.
HRESULT D_CPosPassThru::GetMediaTime(LONGLONG* current, LONGLONG* stop) { return E_FAIL; }

HRESULT STDMETHODCALLTYPE D_CPosPassThru::get_Duration(REFTIME* length) { VT_STRMBASE_FORWARD_POSITION(get_Duration(length)) }

HRESULT STDMETHODCALLTYPE D_CPosPassThru::put_CurrentPosition(REFTIME time)
{
    VT_STRMBASE_FORWARD_POSITION(put_CurrentPosition(time))
}

HRESULT STDMETHODCALLTYPE D_CPosPassThru::get_CurrentPosition(REFTIME* time)
{
    VT_STRMBASE_FORWARD_POSITION(get_CurrentPosition(time))
}

HRESULT STDMETHODCALLTYPE D_CPosPassThru::get_StopTime(REFTIME* time) { VT_STRMBASE_FORWARD_POSITION(get_StopTime(time)) }

HRESULT STDMETHODCALLTYPE D_CPosPassThru::put_StopTime(REFTIME time) { VT_STRMBASE_FORWARD_POSITION(put_StopTime(time)) }

HRESULT STDMETHODCALLTYPE D_CPosPassThru::get_PrerollTime(REFTIME* time)
{
    VT_STRMBASE_FORWARD_POSITION(get_PrerollTime(time))
}

HRESULT STDMETHODCALLTYPE D_CPosPassThru::put_PrerollTime(REFTIME time)
{
    VT_STRMBASE_FORWARD_POSITION(put_PrerollTime(time))
}

HRESULT STDMETHODCALLTYPE D_CPosPassThru::put_Rate(double rate)
{
    // As in SetRate, zero is refused locally; put_Rate uses the IMediaPosition peer instead of
    // IMediaSeeking.
    if (rate == 0.0) return E_INVALIDARG;
    VT_STRMBASE_FORWARD_POSITION(put_Rate(rate))
}

HRESULT STDMETHODCALLTYPE D_CPosPassThru::get_Rate(double* rate) { VT_STRMBASE_FORWARD_POSITION(get_Rate(rate)) }

HRESULT STDMETHODCALLTYPE D_CPosPassThru::CanSeekForward(LONG* canSeek)
{
    VT_STRMBASE_FORWARD_POSITION(CanSeekForward(canSeek))
}

HRESULT STDMETHODCALLTYPE D_CPosPassThru::CanSeekBackward(LONG* canSeek)
{
    VT_STRMBASE_FORWARD_POSITION(CanSeekBackward(canSeek))
}

// ---- Renderer form -----------------------------------------------------------------------------------

D_CRendererPosPassThru::D_CRendererPosPassThru(const wchar_t* objectName, D_IUnknown* outer, HRESULT* result,
                                               D_IPin* inputPin)
    : D_CPosPassThru(objectName, outer, result, inputPin), StartMedia(0), StopMedia(0), NoMediaTime(1)
{
}

// Answers with the times of the last registered sample, converted from media time by the upstream
// filter; a null target format asks for the format currently in use.
HRESULT D_CRendererPosPassThru::GetMediaTime(LONGLONG* current, LONGLONG* stop)
{
    // PositionLock guards StartMedia, StopMedia and NoMediaTime, which RegisterMediaTime,
    // ResetMediaTime and EOS change.
    StrmBase_AutoLock lock(&PositionLock);
    // NoMediaTime is 1 from construction and after ResetMediaTime; failing here lets
    // GetCurrentPosition fall back to the upstream answer.
    if (NoMediaTime) return E_FAIL;
    HRESULT hr = ConvertTimeFormat(current, nullptr, StartMedia, &TIME_FORMAT_MEDIA_TIME);
    // The stop time is converted only when asked for and after the current time converted; hr is
    // the first failure.
    if (stop != nullptr && SUCCEEDED(hr)) hr = ConvertTimeFormat(stop, nullptr, StopMedia, &TIME_FORMAT_MEDIA_TIME);
    return hr;
}

HRESULT D_CRendererPosPassThru::RegisterMediaTime(D_IMediaSample* sample)
{
    if (sample == nullptr) return E_POINTER;
    LONGLONG start = 0;
    LONGLONG stop = 0;
    // A sample without media times leaves the stored times unchanged and returns the sample's
    // error.
    HRESULT hr = sample->GetMediaTime(&start, &stop);
    if (FAILED(hr)) return hr;
    return RegisterMediaTime(start, stop);
}

HRESULT D_CRendererPosPassThru::RegisterMediaTime(LONGLONG start, LONGLONG stop)
{
    StrmBase_AutoLock lock(&PositionLock);
    StartMedia = start;
    StopMedia = stop;
    // From here GetMediaTime answers from these values until ResetMediaTime.
    NoMediaTime = 0;
    return S_OK;
}

HRESULT D_CRendererPosPassThru::ResetMediaTime()
{
    StrmBase_AutoLock lock(&PositionLock);
    StartMedia = 0;
    StopMedia = 0;
    // Marks the times unknown, so GetCurrentPosition again asks upstream.
    NoMediaTime = 1;
    return S_OK;
}

HRESULT D_CRendererPosPassThru::EOS()
{
    StrmBase_AutoLock lock(&PositionLock);
    if (NoMediaTime) return E_FAIL;
    // At end of stream the current position jumps to the last sample's stop: a last sample of 900
    // to 1000 reports 1000. Fails when no times were registered.
    StartMedia = StopMedia;
    return S_OK;
}

// ---- The system's pass-through object ----------------------------------------------------------------

HRESULT StrmBase_CreateSeekingPassThru(IUnknown* outer, BOOL renderer, D_IPin* inputPin, IUnknown** result)
{
    // Only a null result pointer is rejected before creation; *result stays null on every failure
    // after this.
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    IUnknown* object = nullptr;
    // Creates the system seeking pass-through, aggregated into outer when one is given;
    // aggregation needs IUnknown as the first interface.
    HRESULT hr =
        MediaPlatform().CoCreateInstance(CLSID_SeekingPassThru, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, (void**)&object);
    if (FAILED(hr)) return hr;
    ISeekingPassThru* passThru = nullptr;
    // ISeekingPassThru is needed only for Init and is released straight after; the caller gets the
    // IUnknown reference alone.
    hr = object->QueryInterface(IID_ISeekingPassThru, (void**)&passThru);
    if (SUCCEEDED(hr)) {
        // renderer picks the renderer form of the pass-through, and inputPin is the pin whose peer
        // it asks.
        hr = passThru->Init(renderer, reinterpret_cast<IPin*>(inputPin));
        passThru->Release();
    }
    // A failed query or Init releases the new object so nothing is kept.
    if (FAILED(hr)) {
        object->Release();
        return hr;
    }
    *result = object;
    return S_OK;
}

}  // namespace Vantrel
