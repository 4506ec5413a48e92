// VtUseCStrmBaseFilter: object counting, the non-delegating unknown, locks and events, the filter
// base, the pin bases and connection negotiation of the library's DirectShow classes. The objects live
// on the process heap and call kernel32 directly and the other platform functions through
// MediaPlatform(): a graph the platform keeps past a given-up call may use them after the library's end,
// which empties the system function table and ends the library heap.
#include "movie/directshow/VtUseCStrmBaseFilter.h"

#include <string.h>

#include "movie/directshow/VtUseCStrmBaseFilterInternal.h"

namespace Vantrel {

// The OLE Automation library the IDispatch support loaded (VtUseCStrmBaseFilterEnum.cpp).
extern HMODULE StrmBase_OleAutomationModule;

namespace {

// Counts the live D_CBaseObject instances, and is changed only with interlocked operations. When
// the count returns to zero, the OLE Automation module is freed. StrmBase_GetObjectCount reports
// it.
volatile LONG StrmBase_ObjectCount;

// Capacity of the name fields of FILTER_INFO and PIN_INFO, terminator included.
constexpr size_t StrmBase_InfoNameCapacity = 128;

}  // namespace

// ---- Object memory and counting ----------------------------------------------------------------------

void* StrmBase_AllocateObject(size_t size, const char* file, int line)
{
    // Sizes above 0x7FFFFFFF are refused with null before they reach the allocator, so callers
    // cannot tell this refusal from an allocation that failed.
    if (size > 0x7FFFFFFF) return nullptr;
    return MediaCall_Allocate(size);
}

// Blocks from StrmBase_AllocateObject are handed back to MediaCall_Free, the same layer that gave
// them out.
void StrmBase_FreeObject(void* block) { MediaCall_Free(block); }

// Each base object raises the shared count when it is built, and its destructor lowers it again.
D_CBaseObject::D_CBaseObject() { InterlockedIncrement(&StrmBase_ObjectCount); }

D_CBaseObject::~D_CBaseObject()
{
    // Only the destructor that brings the count to zero looks at the module, and only while a
    // handle is still stored.
    if (InterlockedDecrement(&StrmBase_ObjectCount) == 0 && StrmBase_OleAutomationModule != nullptr) {
        // Swapping the handle for null in one interlocked step means only one caller gets the
        // non-null handle and frees the library. Any other caller sees null and does nothing.
        HMODULE module = (HMODULE)InterlockedExchangePointer((void* volatile*)&StrmBase_OleAutomationModule, nullptr);
        if (module != nullptr) ::FreeLibrary(module);
    }
}

// A plain read of the counter: another thread may change it as soon as the value is returned.
LONG StrmBase_GetObjectCount() { return StrmBase_ObjectCount; }

// ---- Text helpers ------------------------------------------------------------------------------------

size_t StrmBase_Text_Length(const wchar_t* text)
{
    // Counts wchar_t units, without the terminator. A null pointer counts as empty, giving 0.
    size_t length = 0;
    if (text != nullptr)
        while (text[length] != 0) length++;
    return length;
}

wchar_t* StrmBase_Text_Duplicate(const wchar_t* text)
{
    if (text == nullptr) return nullptr;
    // The size is worked out in 64 bits and includes the terminator. For example, "Pin" gives (3 +
    // 1) x 2 = 8 bytes with Windows' 2-byte wchar_t. Null text, a size over 0x7FFFFFFF or a failed
    // allocation all give null, and the caller frees a copy with MediaCall_Free.
    uint64_t bytes = ((uint64_t)StrmBase_Text_Length(text) + 1) * sizeof(wchar_t);
    if (bytes > 0x7FFFFFFF) return nullptr;
    wchar_t* copy = (wchar_t*)MediaCall_Allocate((size_t)bytes);
    if (copy != nullptr) memcpy(copy, text, (size_t)bytes);
    return copy;
}

BOOL StrmBase_Text_Equal(const wchar_t* a, const wchar_t* b)
{
    // Two nulls are equal, but null and any text are not, not even empty text.
    if (a == nullptr || b == nullptr) return a == b;
    // Walks while the characters agree, stopping at a's terminator or at the first difference. The
    // final comparison is then true only when both strings end there. For example, "ab" against
    // "abc" stops at index 2 with 0 against 'c', so they are unequal.
    while (*a != 0 && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}

void StrmBase_Text_CopyBounded(wchar_t* destination, size_t capacity, const wchar_t* source)
{
    // A capacity of zero writes nothing at all, not even a terminator.
    if (capacity == 0) return;
    size_t i = 0;
    if (source != nullptr)
        for (; i + 1 < capacity && source[i] != 0; i++) destination[i] = source[i];
    destination[i] = 0;
}

// ---- Non-delegating unknown --------------------------------------------------------------------------

HRESULT StrmBase_GetInterface(D_IUnknown* interfacePointer, void** object)
{
    // The caller receives the pointer with one reference added and must release it. A null
    // out-pointer gives E_POINTER and adds no reference.
    if (object == nullptr) return E_POINTER;
    *object = interfacePointer;
    interfacePointer->AddRef();
    return S_OK;
}

D_CUnknown::D_CUnknown(const wchar_t* objectName, D_IUnknown* outer) : OuterUnknown(outer), ReferenceCount(0)
{
    // Without an outer unknown, OuterUnknown points at the object's own identity instead of
    // staying null.
    if (OuterUnknown == nullptr) OuterUnknown = AsIdentity();
}

HRESULT STDMETHODCALLTYPE D_CUnknown::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (object == nullptr) return E_POINTER;
    // Only IUnknown is answered at this level; derived classes test their own interfaces first and
    // fall back here. As COM requires, the out-pointer is nulled on refusal.
    if (iid == IID_IUnknown) {
        *object = AsIdentity();
        NonDelegatingAddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE D_CUnknown::NonDelegatingAddRef()
{
    LONG count = ReferenceCount;
    return (ULONG)count > 1 ? (ULONG)count : 1;
}

ULONG STDMETHODCALLTYPE D_CUnknown::NonDelegatingRelease()
{
    LONG count = InterlockedDecrement(&ReferenceCount);
    if (count == 0) {
        // Reached only by an object whose count somebody raised: it goes as COM asks.
        ReferenceCount = 1;
        delete this;
        return 0;
    }
    return (ULONG)count > 1 ? (ULONG)count : 1;
}

// ---- Locks and events --------------------------------------------------------------------------------

D_CCritSec::D_CCritSec()
{
    ::InitializeCriticalSection(&Section);
}

// Deleting the section when the object goes means no thread may still hold or wait on it at that
// point.
D_CCritSec::~D_CCritSec() { ::DeleteCriticalSection(&Section); }

void D_CCritSec::Lock() { ::EnterCriticalSection(&Section); }

void D_CCritSec::Unlock() { ::LeaveCriticalSection(&Section); }

D_CAMEvent::D_CAMEvent(BOOL manualReset)
{
    // The event is unnamed and starts non-signalled. manualReset decides whether a satisfied Wait
    // leaves it signalled (TRUE) or resets it (FALSE).
    Event = ::CreateEventA(nullptr, manualReset, FALSE, nullptr);
}

D_CAMEvent::~D_CAMEvent()
{
    // If CreateEventA failed, Event stays null and there is nothing to close.
    if (Event != nullptr) ::CloseHandle(Event);
}

void D_CAMEvent::Set() { ::SetEvent(Event); }

void D_CAMEvent::Reset() { ::ResetEvent(Event); }

// TRUE only when the event was signalled within the timeout. A timeout, an abandoned wait or a
// failure of the call all give FALSE.
BOOL D_CAMEvent::Wait(DWORD timeout) { return ::WaitForSingleObject(Event, timeout) == WAIT_OBJECT_0; }

// ---- Filter base -------------------------------------------------------------------------------------

D_CBaseFilter::D_CBaseFilter(const wchar_t* objectName, D_IUnknown* outer, D_CCritSec* lock, REFCLSID classId)
    : D_CUnknown(objectName, outer),
      State(StrmBase_State_Stopped),
      Clock(nullptr),
      StartTime(0),
      ClassId(classId),
      FilterLock(lock),
      Name(nullptr),
      Graph(nullptr),
      EventSink(nullptr),
      PinVersion(1)
{
}

D_CBaseFilter::~D_CBaseFilter()
{
    // Frees the name copied by JoinFilterGraph and drops the clock reference taken by
    // SetSyncSource.
    MediaCall_Free(Name);
    if (Clock != nullptr) Clock->Release();
}

void StrmBase_Filter_Delete(D_CBaseFilter* filter)
{
    // Deletes through the D_INonDelegatingUnknown pointer. Null is ignored.
    if (filter != nullptr) delete static_cast<D_INonDelegatingUnknown*>(filter);
}

HRESULT STDMETHODCALLTYPE D_CBaseFilter::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (object == nullptr) return E_POINTER;
    // All three interfaces are handed the same D_IBaseFilter pointer.
    if (iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist)
        return StrmBase_GetInterface(static_cast<D_IBaseFilter*>(this), object);
    if (iid == IID_IAMovieSetup) return StrmBase_GetInterface(static_cast<D_IAMovieSetup*>(this), object);
    return D_CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT STDMETHODCALLTYPE D_CBaseFilter::QueryInterface(REFIID iid, void** object)
{
    // These forward to the owner, which is the outer unknown when the filter is aggregated and the
    // filter's own identity otherwise.
    return GetOwner()->QueryInterface(iid, object);
}

ULONG STDMETHODCALLTYPE D_CBaseFilter::AddRef() { return GetOwner()->AddRef(); }

ULONG STDMETHODCALLTYPE D_CBaseFilter::Release() { return GetOwner()->Release(); }

HRESULT D_CBaseFilter::StreamTime(REFERENCE_TIME* time)
{
    if (time == nullptr) return E_POINTER;
    // Without a clock from SetSyncSource there is no stream time, so this returns VFW_E_NO_CLOCK.
    if (Clock == nullptr) return VFW_E_NO_CLOCK;
    REFERENCE_TIME now = 0;
    HRESULT hr = Clock->GetTime(&now);
    if (FAILED(hr)) return hr;
    *time = now - StartTime;
    return S_OK;
}

LONG D_CBaseFilter::GetPinVersion() { return PinVersion; }

const StrmBase_FilterSetup* D_CBaseFilter::GetSetupData() { return nullptr; }

HRESULT STDMETHODCALLTYPE D_CBaseFilter::GetClassID(CLSID* classId)
{
    if (classId == nullptr) return E_POINTER;
    *classId = ClassId;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CBaseFilter::Stop()
{
    StrmBase_AutoLock lock(FilterLock);
    HRESULT result = S_OK;
    // Pins are made inactive only when leaving pause or run, and unconnected pins are skipped. The
    // loop goes on past a failing pin and keeps the first failure to return.
    if (State != StrmBase_State_Stopped) {
        int count = GetPinCount();
        for (int i = 0; i < count; i++) {
            D_CBasePin* pin = GetPin(i);
            if (pin == nullptr || !pin->IsConnected()) continue;
            HRESULT hr = pin->Inactive();
            if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        }
    }
    // The filter counts as stopped even when a pin failed to go inactive.
    State = StrmBase_State_Stopped;
    return result;
}

HRESULT STDMETHODCALLTYPE D_CBaseFilter::Pause()
{
    StrmBase_AutoLock lock(FilterLock);
    // Pins are activated only when coming from stopped, so pausing a running filter only changes
    // the state. The first failure returns at once with the state unchanged, and pins already
    // activated stay active.
    if (State == StrmBase_State_Stopped) {
        int count = GetPinCount();
        for (int i = 0; i < count; i++) {
            D_CBasePin* pin = GetPin(i);
            if (pin == nullptr || !pin->IsConnected()) continue;
            HRESULT hr = pin->Active();
            if (FAILED(hr)) return hr;
        }
    }
    State = StrmBase_State_Paused;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CBaseFilter::Run(REFERENCE_TIME start)
{
    StrmBase_AutoLock lock(FilterLock);
    // StartTime is stored before any check, so even a Run that fails, or one on a filter already
    // running, moves the base of StreamTime.
    StartTime = start;
    if (State == StrmBase_State_Stopped) {
        // Pause is called through the interface, so an override in a derived filter takes part in
        // a Run from stopped.
        HRESULT hr = static_cast<D_IBaseFilter*>(this)->Pause();
        if (FAILED(hr)) return hr;
    }
    // A running filter does not pass Run on to its pins again.
    if (State == StrmBase_State_Running) return S_OK;
    int count = GetPinCount();
    for (int i = 0; i < count; i++) {
        D_CBasePin* pin = GetPin(i);
        if (pin == nullptr || !pin->IsConnected()) continue;
        HRESULT hr = pin->Run(start);
        if (FAILED(hr)) return hr;
    }
    State = StrmBase_State_Running;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CBaseFilter::GetState(DWORD timeout, FILTER_STATE* state)
{
    if (state == nullptr) return E_POINTER;
    *state = (FILTER_STATE)State;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CBaseFilter::SetSyncSource(IReferenceClock* clock)
{
    StrmBase_AutoLock lock(FilterLock);
    // Adding the new reference before releasing the old one keeps a clock alive when the same
    // clock is set twice.
    if (clock != nullptr) clock->AddRef();
    if (Clock != nullptr) Clock->Release();
    Clock = clock;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CBaseFilter::GetSyncSource(IReferenceClock** clock)
{
    if (clock == nullptr) return E_POINTER;
    StrmBase_AutoLock lock(FilterLock);
    // The caller gets its own reference, or null with S_OK when no clock is set.
    if (Clock != nullptr) Clock->AddRef();
    *clock = Clock;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CBaseFilter::EnumPins(D_IEnumPins** pins)
{
    if (pins == nullptr) return E_POINTER;
    // If the allocation fails, *pins is null and the result is E_OUTOFMEMORY.
    D_CEnumPins* enumerator = new (__FILE__, __LINE__) D_CEnumPins(this, nullptr);
    *pins = enumerator;
    return enumerator != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE D_CBaseFilter::FindPin(LPCWSTR id, D_IPin** pin)
{
    if (pin == nullptr) return E_POINTER;
    StrmBase_AutoLock lock(FilterLock);
    int count = GetPinCount();
    for (int i = 0; i < count; i++) {
        D_CBasePin* candidate = GetPin(i);
        if (candidate == nullptr) continue;
        // The match is exact and case-sensitive. A null id matches nothing, not even a pin with no
        // name. The reference added through AsPin goes to the owning filter's count, because pins
        // forward AddRef there.
        if (StrmBase_Text_Equal(candidate->PinName, id) && id != nullptr) {
            *pin = candidate->AsPin();
            candidate->AsPin()->AddRef();
            return S_OK;
        }
    }
    *pin = nullptr;
    return VFW_E_NOT_FOUND;
}

HRESULT STDMETHODCALLTYPE D_CBaseFilter::QueryFilterInfo(FILTER_INFO* info)
{
    if (info == nullptr) return E_POINTER;
    // Long names are cut to 127 characters and a filter with no name gets an empty string. The
    // caller receives a reference to the graph, when there is one.
    StrmBase_Text_CopyBounded(info->achName, StrmBase_InfoNameCapacity, Name);
    info->pGraph = Graph;
    if (Graph != nullptr) Graph->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name)
{
    StrmBase_AutoLock lock(FilterLock);
    // The graph pointer is stored without a reference. Joining with null clears both the graph and
    // the event sink.
    Graph = graph;
    EventSink = nullptr;
    if (graph != nullptr) {
        // Kept without a reference: the graph holds the filter, not the other way round.
        IMediaEventSink* sink = nullptr;
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, (void**)&sink)) && sink != nullptr) {
            EventSink = sink;
            sink->Release();
        }
    }
    // The old name is freed first. A null name, or a copy that fails, leaves Name null.
    MediaCall_Free(Name);
    Name = StrmBase_Text_Duplicate(name);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CBaseFilter::QueryVendorInfo(LPWSTR* vendorInfo) { return E_NOTIMPL; }

// Runs one step with the system filter mapper in a multithreaded apartment of its own. COM is
// uninitialised only when this call initialised it (a thread already in another apartment keeps it).
static HRESULT StrmBase_WithFilterMapper(D_CBaseFilter* filter, HRESULT (*step)(D_CBaseFilter*, IFilterMapper*))
{
    // S_FALSE, returned when the thread is already multithreaded, counts as success, so that call
    // is balanced by CoUninitialize too. RPC_E_CHANGED_MODE is a failure and skips CoUninitialize.
    HRESULT initialised = MediaPlatform().CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IFilterMapper* mapper = nullptr;
    HRESULT hr = MediaPlatform().CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                                              (void**)&mapper);
    if (SUCCEEDED(hr) && mapper != nullptr) {
        hr = step(filter, mapper);
        mapper->Release();
    }
    // Lets COM unload any library that the filter mapper brought in and nothing uses any more.
    MediaPlatform().CoFreeUnusedLibraries();
    if (SUCCEEDED(initialised)) MediaPlatform().CoUninitialize();
    return hr;
}

HRESULT STDMETHODCALLTYPE D_CBaseFilter::Register()
{
    // A filter with no setup data registers nothing and reports S_FALSE.
    if (GetSetupData() == nullptr) return S_FALSE;
    // The registration's own result is not passed on.
    StrmBase_WithFilterMapper(this, [](D_CBaseFilter* filter, IFilterMapper* mapper) {
        return StrmBase_RegisterFilterSetup(filter->GetSetupData(), mapper, TRUE);
    });
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CBaseFilter::Unregister()
{
    if (GetSetupData() == nullptr) return S_FALSE;
    return StrmBase_WithFilterMapper(this, [](D_CBaseFilter* filter, IFilterMapper* mapper) {
        // A class with no registration to remove, reported as StrmBase_FileNotFound, counts as
        // unregistered.
        HRESULT hr = mapper->UnregisterFilter(filter->ClassId);
        return hr == StrmBase_FileNotFound ? S_OK : hr;
    });
}

HRESULT D_CBaseFilter::NotifyEvent(long code, LONG_PTR parameter1, LONG_PTR parameter2)
{
    // The sink is read once into a local, so the check and the call use the same pointer. Without
    // a graph that offers IMediaEventSink, the result is E_NOTIMPL.
    IMediaEventSink* sink = EventSink;
    if (sink == nullptr) return E_NOTIMPL;
    return sink->Notify(code, parameter1, parameter2);
}

// ---- Pin base ----------------------------------------------------------------------------------------

D_CBasePin::D_CBasePin(const wchar_t* objectName, D_CBaseFilter* filter, D_CCritSec* lock, HRESULT* result,
                       const wchar_t* pinName, PIN_DIRECTION direction)
    : D_CUnknown(objectName, nullptr),
      PinName(nullptr),
      ConnectedPin(nullptr),
      Direction(direction),
      PinLock(lock),
      RunTimeError(0),
      CanReconnectWhenActive(0),
      TryMyTypesFirst(0),
      Filter(filter),
      QualitySink(nullptr),
      MediaTypeVersion(1),
      SegmentStart(0),
      SegmentStop(0x7FFFFFFFFFFFFFFFLL),
      SegmentRate(1.0)
{
    // ConnectionType starts empty, so SetMediaType and the destructor can destroy it whether or
    // not a type was ever set.
    StrmBase_MediaType_Init(&ConnectionType);
    if (pinName != nullptr) {
        PinName = StrmBase_Text_Duplicate(pinName);
        // The pin is still built when the name cannot be copied, with a null name. The failure
        // reaches the caller only through *result, when the caller passed one.
        if (PinName == nullptr && result != nullptr) *result = E_OUTOFMEMORY;
    }
}

D_CBasePin::~D_CBasePin()
{
    MediaCall_Free(PinName);
    // Drops the reference to the peer that was taken when the connection was made.
    if (ConnectedPin != nullptr) ConnectedPin->Release();
    StrmBase_MediaType_Destroy(&ConnectionType);
}

HRESULT STDMETHODCALLTYPE D_CBasePin::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IPin) return StrmBase_GetInterface(static_cast<D_IPin*>(this), object);
    if (iid == IID_IQualityControl) return StrmBase_GetInterface(static_cast<D_IQualityControl*>(this), object);
    return D_CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT STDMETHODCALLTYPE D_CBasePin::QueryInterface(REFIID iid, void** object)
{
    return GetOwner()->QueryInterface(iid, object);
}

// Pins keep no count of their own here: AddRef and Release go to the owning filter, so the
// filter's count keeps its pins alive.
ULONG STDMETHODCALLTYPE D_CBasePin::AddRef() { return Filter->AsBaseFilter()->AddRef(); }

ULONG STDMETHODCALLTYPE D_CBasePin::Release() { return Filter->AsBaseFilter()->Release(); }

LONG D_CBasePin::GetMediaTypeVersion() { return MediaTypeVersion; }

// Hooks for derived pins. The base versions do nothing and succeed, so state changes and
// connections act only through pins that override them.
HRESULT D_CBasePin::Active() { return S_OK; }

HRESULT D_CBasePin::Inactive() { return S_OK; }

HRESULT D_CBasePin::Run(REFERENCE_TIME start) { return S_OK; }

HRESULT D_CBasePin::SetMediaType(const AM_MEDIA_TYPE* type)
{
    StrmBase_MediaType_Destroy(&ConnectionType);
    return StrmBase_MediaType_Copy(&ConnectionType, type);
}

HRESULT D_CBasePin::CheckConnect(D_IPin* pin) { return S_OK; }

HRESULT D_CBasePin::BreakConnect() { return S_OK; }

HRESULT D_CBasePin::CompleteConnect(D_IPin* receivePin) { return S_OK; }

HRESULT D_CBasePin::GetMediaType(int position, AM_MEDIA_TYPE* type) { return E_UNEXPECTED; }

HRESULT D_CBasePin::DisconnectInternal()
{
    // Returns S_FALSE when not connected. If BreakConnect fails, the peer and its reference stay
    // in place.
    if (ConnectedPin == nullptr) return S_FALSE;
    HRESULT hr = BreakConnect();
    if (FAILED(hr)) return hr;
    ConnectedPin->Release();
    ConnectedPin = nullptr;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CBasePin::Connect(D_IPin* receivePin, const AM_MEDIA_TYPE* type)
{
    if (receivePin == nullptr) return E_POINTER;
    StrmBase_AutoLock lock(PinLock);
    if (ConnectedPin != nullptr) return VFW_E_ALREADY_CONNECTED;
    // A pin may connect while its filter runs or pauses only if CanReconnectWhenActive is set.
    if (!IsFilterStopped() && !CanReconnectWhenActive) return VFW_E_NOT_STOPPED;
    // AgreeMediaType sets up the peer when it succeeds. After a failure, BreakConnect is called
    // once more here.
    HRESULT hr = AgreeMediaType(receivePin, type);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    return S_OK;
}

// A refusal of CheckMediaType that carries no reason of its own becomes the published refusal.
static HRESULT StrmBase_TypeRefusal(HRESULT hr)
{
    // Any success code, S_FALSE included, counts as a refusal because only S_OK accepts. E_FAIL
    // and E_INVALIDARG become VFW_E_TYPE_NOT_ACCEPTED, and other errors pass through. For example,
    // S_FALSE gives VFW_E_TYPE_NOT_ACCEPTED.
    if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) return VFW_E_TYPE_NOT_ACCEPTED;
    return hr;
}

HRESULT STDMETHODCALLTYPE D_CBasePin::ReceiveConnection(D_IPin* connector, const AM_MEDIA_TYPE* type)
{
    if (connector == nullptr || type == nullptr) return E_POINTER;
    StrmBase_AutoLock lock(PinLock);
    if (ConnectedPin != nullptr) return VFW_E_ALREADY_CONNECTED;
    if (!IsFilterStopped() && !CanReconnectWhenActive) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(type);
    if (hr != S_OK) {
        BreakConnect();
        return StrmBase_TypeRefusal(hr);
    }
    // The peer is stored and referenced before SetMediaType and CompleteConnect run. If either
    // fails, the reference is dropped and BreakConnect undoes the rest.
    ConnectedPin = connector;
    ConnectedPin->AddRef();
    hr = SetMediaType(type);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(connector);
        if (SUCCEEDED(hr)) return S_OK;
    }
    ConnectedPin->Release();
    ConnectedPin = nullptr;
    BreakConnect();
    return hr;
}

HRESULT STDMETHODCALLTYPE D_CBasePin::Disconnect()
{
    StrmBase_AutoLock lock(PinLock);
    // Unlike Connect, Disconnect has no exception for CanReconnectWhenActive: the filter must be
    // stopped.
    if (!IsFilterStopped()) return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

HRESULT STDMETHODCALLTYPE D_CBasePin::ConnectedTo(D_IPin** pin)
{
    if (pin == nullptr) return E_POINTER;
    // Read without the pin lock. On VFW_E_NOT_CONNECTED, *pin is still written, as null.
    D_IPin* peer = ConnectedPin;
    *pin = peer;
    if (peer == nullptr) return VFW_E_NOT_CONNECTED;
    peer->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type)
{
    if (type == nullptr) return E_POINTER;
    StrmBase_AutoLock lock(PinLock);
    if (ConnectedPin != nullptr) return StrmBase_MediaType_Copy(type, &ConnectionType);
    // When not connected, the caller's type is set to empty, so the caller can free it in the same
    // way as a copied type.
    StrmBase_MediaType_Init(type);
    return VFW_E_NOT_CONNECTED;
}

HRESULT STDMETHODCALLTYPE D_CBasePin::QueryPinInfo(PIN_INFO* info)
{
    if (info == nullptr) return E_POINTER;
    // The caller receives a reference to the owning filter along with its pointer.
    info->pFilter = StrmBase_AsIBaseFilter(Filter);
    if (Filter != nullptr) Filter->AsBaseFilter()->AddRef();
    StrmBase_Text_CopyBounded(info->achName, StrmBase_InfoNameCapacity, PinName);
    info->dir = Direction;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CBasePin::QueryDirection(PIN_DIRECTION* direction)
{
    if (direction == nullptr) return E_POINTER;
    *direction = Direction;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CBasePin::QueryId(LPWSTR* id) { return StrmBase_GetWideString(PinName, id); }

HRESULT STDMETHODCALLTYPE D_CBasePin::QueryAccept(const AM_MEDIA_TYPE* type)
{
    // Any failure becomes S_FALSE, while success codes pass through unchanged, so S_FALSE from
    // CheckMediaType also stays S_FALSE.
    HRESULT hr = CheckMediaType(type);
    if (FAILED(hr)) return S_FALSE;
    return hr;
}

HRESULT STDMETHODCALLTYPE D_CBasePin::EnumMediaTypes(D_IEnumMediaTypes** types)
{
    if (types == nullptr) return E_POINTER;
    D_CEnumMediaTypes* enumerator = new (__FILE__, __LINE__) D_CEnumMediaTypes(this, nullptr);
    *types = enumerator;
    return enumerator != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE D_CBasePin::QueryInternalConnections(D_IPin** pins, ULONG* count) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE D_CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    // The segment is stored as given, with no check of its values. Until the first call, the
    // constructor's values apply: start 0, stop the largest 64-bit value, rate 1.0.
    SegmentStart = start;
    SegmentStop = stop;
    SegmentRate = rate;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CBasePin::Notify(D_IBaseFilter* sender, Quality quality)
{
    // Accepts a quality message from any non-null sender without acting on it.
    return sender != nullptr ? S_OK : E_POINTER;
}

HRESULT STDMETHODCALLTYPE D_CBasePin::SetSink(D_IQualityControl* sink)
{
    StrmBase_AutoLock lock(PinLock);
    // The sink is stored without a reference.
    QualitySink = sink;
    return S_OK;
}

static BOOL StrmBase_IsPlainRefusal(HRESULT hr)
{
    // These three codes only say "not this type" and carry no other reason. Negotiation goes on
    // past them and never reports them as its own error.
    return hr == E_FAIL || hr == E_INVALIDARG || hr == VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT D_CBasePin::AgreeMediaType(D_IPin* receivePin, const AM_MEDIA_TYPE* type)
{
    // A fully specified type is tried on its own, with no enumeration of either pin's types.
    if (type != nullptr && !StrmBase_MediaType_IsPartiallySpecified(type)) return AttemptConnection(receivePin, type);
    HRESULT error = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int attempt = 0; attempt < 2; attempt++) {
        // The receiving pin's types first unless this pin asks to go first.
        BOOL theirs = (attempt == 0) != (TryMyTypesFirst != 0);
        D_IEnumMediaTypes* types = nullptr;
        HRESULT hr = theirs ? receivePin->EnumMediaTypes(&types) : AsPin()->EnumMediaTypes(&types);
        // A side whose enumerator cannot be had is skipped, not treated as an error.
        if (FAILED(hr) || types == nullptr) continue;
        hr = TryMediaTypes(receivePin, type, types);
        types->Release();
        if (SUCCEEDED(hr)) return S_OK;
        // Keeps the last failure that is not a plain refusal. If every failure was plain, the
        // result is VFW_E_NO_ACCEPTABLE_TYPES.
        if (!StrmBase_IsPlainRefusal(hr)) error = hr;
    }
    return error;
}

HRESULT D_CBasePin::TryMediaTypes(D_IPin* receivePin, const AM_MEDIA_TYPE* partial, D_IEnumMediaTypes* types)
{
    // Resetting starts the walk at the first type, however far the enumerator was used before.
    HRESULT hr = types->Reset();
    if (FAILED(hr)) return hr;
    HRESULT firstError = S_OK;
    for (;;) {
        AM_MEDIA_TYPE* candidate = nullptr;
        ULONG fetched = 0;
        hr = types->Next(1, &candidate, &fetched);
        // The end of the list, or any failure of Next, ends the walk. A type handed back together
        // with a failure is still freed.
        if (hr != S_OK || fetched != 1 || candidate == nullptr) {
            if (candidate != nullptr) StrmBase_MediaType_Delete(candidate);
            break;
        }
        hr = VFW_E_NO_ACCEPTABLE_TYPES;
        // Candidates that do not match the partial type are skipped without trying them.
        if (partial == nullptr || StrmBase_MediaType_MatchesPartial(candidate, partial))
            hr = AttemptConnection(receivePin, candidate);
        StrmBase_MediaType_Delete(candidate);
        // Only exactly S_OK ends the search with a connection. Other success codes go on to the
        // next candidate.
        if (hr == S_OK) return S_OK;
        // Only the first meaningful error is kept; later ones do not replace it.
        if (FAILED(hr) && firstError == S_OK && !StrmBase_IsPlainRefusal(hr) && hr != VFW_E_NO_ACCEPTABLE_TYPES)
            firstError = hr;
    }
    return firstError != S_OK ? firstError : VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT D_CBasePin::AttemptConnection(D_IPin* receivePin, const AM_MEDIA_TYPE* type)
{
    HRESULT hr = CheckConnect(receivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(type);
    if (hr == S_OK) {
        // The peer is stored before ReceiveConnection is asked. It is kept only if both the
        // receiving side and this pin's CompleteConnect succeed.
        ConnectedPin = receivePin;
        ConnectedPin->AddRef();
        hr = SetMediaType(type);
        if (SUCCEEDED(hr)) {
            hr = receivePin->ReceiveConnection(AsPin(), type);
            if (SUCCEEDED(hr)) {
                hr = CompleteConnect(receivePin);
                if (SUCCEEDED(hr)) return hr;
                // If this side cannot complete, the receiving pin is disconnected again, so
                // neither side stays half connected.
                receivePin->Disconnect();
            }
        }
    } else {
        hr = StrmBase_TypeRefusal(hr);
    }
    // Every failure ends here: BreakConnect runs and any peer reference taken above is dropped.
    BreakConnect();
    if (ConnectedPin != nullptr) {
        ConnectedPin->Release();
        ConnectedPin = nullptr;
    }
    return hr;
}

// ---- Input pin base ----------------------------------------------------------------------------------

D_CBaseInputPin::D_CBaseInputPin(const wchar_t* objectName, D_CBaseFilter* filter, D_CCritSec* lock,
                                 HRESULT* result, const wchar_t* pinName)
    : D_CBasePin(objectName, filter, lock, result, pinName, PINDIR_INPUT),
      Allocator(nullptr),
      ReadOnly(0),
      Flushing(0),
      OwnsSampleType(0)
{
    // Zeroed so that the destructor and the first Receive see no media type owned by this pin.
    memset(&SampleProps, 0, sizeof(SampleProps));
}

D_CBaseInputPin::~D_CBaseInputPin()
{
    if (Allocator != nullptr) Allocator->Release();
    // The pin owns a sample's type only when it took that type from GetMediaType in Receive's
    // one-by-one path.
    if (OwnsSampleType) StrmBase_MediaType_Delete(SampleProps.pMediaType);
}

HRESULT STDMETHODCALLTYPE D_CBaseInputPin::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IMemInputPin) return StrmBase_GetInterface(static_cast<D_IMemInputPin*>(this), object);
    return D_CBasePin::NonDelegatingQueryInterface(iid, object);
}

HRESULT STDMETHODCALLTYPE D_CBaseInputPin::QueryInterface(REFIID iid, void** object)
{
    return D_CBasePin::QueryInterface(iid, object);
}

ULONG STDMETHODCALLTYPE D_CBaseInputPin::AddRef() { return D_CBasePin::AddRef(); }

ULONG STDMETHODCALLTYPE D_CBaseInputPin::Release() { return D_CBasePin::Release(); }

HRESULT D_CBaseInputPin::CheckStreaming()
{
    // The checks run in order: stopped gives VFW_E_WRONG_STATE, then flushing gives S_FALSE, then
    // an earlier type refusal gives VFW_E_RUNTIME_ERROR. Receive turns away anything but S_OK.
    if (IsFilterStopped()) return VFW_E_WRONG_STATE;
    if (Flushing) return S_FALSE;
    if (RunTimeError) return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CBaseInputPin::GetAllocator(D_IMemAllocator** allocator)
{
    if (allocator == nullptr) return E_POINTER;
    StrmBase_AutoLock lock(PinLock);
    // The allocator is made on the first request and kept, so later calls share it. If creation
    // fails, it stays null and the next call tries again.
    if (Allocator == nullptr) {
        HRESULT hr = MediaPlatform().CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                                  IID_IMemAllocator, (void**)&Allocator);
        if (FAILED(hr)) {
            Allocator = nullptr;
            *allocator = nullptr;
            return hr;
        }
    }
    *allocator = Allocator;
    Allocator->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CBaseInputPin::NotifyAllocator(D_IMemAllocator* allocator, BOOL readOnly)
{
    if (allocator == nullptr) return E_POINTER;
    StrmBase_AutoLock lock(PinLock);
    // The new allocator is referenced before the old one is released, so passing the same
    // allocator twice keeps it alive. The read-only flag is stored as 0 or 1.
    allocator->AddRef();
    if (Allocator != nullptr) Allocator->Release();
    Allocator = allocator;
    ReadOnly = readOnly ? 1 : 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE D_CBaseInputPin::Receive(D_IMediaSample* sample)
{
    if (sample == nullptr) return E_POINTER;
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;

    // The previous sample's type is freed before the properties are cleared for this one.
    if (OwnsSampleType) {
        StrmBase_MediaType_Delete(SampleProps.pMediaType);
        OwnsSampleType = 0;
    }
    memset(&SampleProps, 0, sizeof(SampleProps));
    D_IMediaSample2* sample2 = nullptr;
    // IMediaSample2 gives all the properties in one call, and a failure there refuses the sample.
    // Without it, each property is read from the sample one by one.
    if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, (void**)&sample2)) && sample2 != nullptr) {
        hr = sample2->GetProperties(sizeof(SampleProps), (BYTE*)&SampleProps);
        sample2->Release();
        if (FAILED(hr)) return hr;
    } else {
        SampleProps.cbData = sizeof(SampleProps);
        SampleProps.dwTypeSpecificFlags = 0;
        SampleProps.dwStreamId = AM_STREAM_MEDIA;
        SampleProps.dwSampleFlags = 0;
        if (sample->IsDiscontinuity() == S_OK) SampleProps.dwSampleFlags |= StrmBase_Sample_Discontinuity;
        if (sample->IsPreroll() == S_OK) SampleProps.dwSampleFlags |= StrmBase_Sample_Preroll;
        if (sample->IsSyncPoint() == S_OK) SampleProps.dwSampleFlags |= StrmBase_Sample_SyncPoint;
        // Both the time and the stop flags are set whenever GetTime succeeds.
        if (SUCCEEDED(sample->GetTime(&SampleProps.tStart, &SampleProps.tStop)))
            SampleProps.dwSampleFlags |= StrmBase_Sample_TimeValid | StrmBase_Sample_StopValid;
        AM_MEDIA_TYPE* type = nullptr;
        // Only S_OK marks a type change. A type that comes back with any other code is freed at
        // once.
        if (sample->GetMediaType(&type) == S_OK) {
            SampleProps.dwSampleFlags |= StrmBase_Sample_TypeChanged;
            SampleProps.pMediaType = type;
            OwnsSampleType = type != nullptr;
        } else if (type != nullptr) {
            StrmBase_MediaType_Delete(type);
        }
        sample->GetPointer(&SampleProps.pbBuffer);
        SampleProps.lActual = sample->GetActualDataLength();
        SampleProps.cbBuffer = sample->GetSize();
    }

    if ((SampleProps.dwSampleFlags & StrmBase_Sample_TypeChanged) != 0) {
        // A missing type counts as a refusal. After a refusal, RunTimeError makes later samples
        // fail with VFW_E_RUNTIME_ERROR until EndFlush. The pin also calls EndOfStream and posts
        // EC_ERRORABORT to the graph.
        hr = SampleProps.pMediaType != nullptr ? CheckMediaType(SampleProps.pMediaType) : E_POINTER;
        if (hr != S_OK) {
            RunTimeError = 1;
            EndOfStream();
            Filter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
            return VFW_E_INVALIDMEDIATYPE;
        }
    }
    // At this level a sample is only checked and its properties recorded in SampleProps.
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CBaseInputPin::ReceiveMultiple(D_IMediaSample** samples, long count, long* processed)
{
    if (samples == nullptr) return E_POINTER;
    HRESULT hr = S_OK;
    long done = 0;
    // Stops at the first result that is not S_OK, including the S_FALSE given while flushing.
    // processed counts the samples taken before that point. A count of 0 or less gives S_OK and 0.
    for (long i = 0; i < count; i++) {
        hr = Receive(samples[i]);
        if (hr != S_OK) break;
        done++;
    }
    if (processed != nullptr) *processed = done;
    return hr;
}

HRESULT STDMETHODCALLTYPE D_CBaseInputPin::ReceiveCanBlock()
{
    // Returns S_FALSE only when at least one output pin is connected and every connected peer says
    // S_FALSE. A peer without IMemInputPin, or with any other answer, gives S_OK, and so does a
    // filter with no connected outputs. For example, if the second of two connected outputs has a
    // peer answering S_OK, the result is S_OK.
    int count = Filter->GetPinCount();
    BOOL anyOutput = FALSE;
    for (int i = 0; i < count; i++) {
        D_CBasePin* pin = Filter->GetPin(i);
        if (pin == nullptr) continue;
        PIN_DIRECTION direction;
        HRESULT hr = pin->AsPin()->QueryDirection(&direction);
        if (FAILED(hr)) return hr;
        if (direction != PINDIR_OUTPUT) continue;
        D_IPin* peer = nullptr;
        if (FAILED(pin->AsPin()->ConnectedTo(&peer)) || peer == nullptr) continue;
        anyOutput = TRUE;
        D_IMemInputPin* input = nullptr;
        hr = peer->QueryInterface(IID_IMemInputPin, (void**)&input);
        peer->Release();
        if (FAILED(hr) || input == nullptr) return S_OK;
        hr = input->ReceiveCanBlock();
        input->Release();
        if (hr != S_FALSE) return S_OK;
    }
    return anyOutput ? S_FALSE : S_OK;
}

HRESULT STDMETHODCALLTYPE D_CBaseInputPin::BeginFlush()
{
    StrmBase_AutoLock lock(PinLock);
    // While this flag is set, CheckStreaming gives S_FALSE, so Receive turns samples away.
    Flushing = 1;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CBaseInputPin::EndFlush()
{
    StrmBase_AutoLock lock(PinLock);
    Flushing = 0;
    // EndFlush also clears a runtime error, so streaming can resume after a type refusal.
    RunTimeError = 0;
    return S_OK;
}

// ---- Output pin base ---------------------------------------------------------------------------------

D_CBaseOutputPin::D_CBaseOutputPin(const wchar_t* objectName, D_CBaseFilter* filter, D_CCritSec* lock,
                                   HRESULT* result, const wchar_t* pinName)
    : D_CBasePin(objectName, filter, lock, result, pinName, PINDIR_OUTPUT), Allocator(nullptr), InputPin(nullptr)
{
}

D_CBaseOutputPin::~D_CBaseOutputPin()
{
    if (Allocator != nullptr) Allocator->Release();
    if (InputPin != nullptr) InputPin->Release();
}

HRESULT D_CBaseOutputPin::CheckConnect(D_IPin* pin)
{
    PIN_DIRECTION direction;
    HRESULT hr = pin->QueryDirection(&direction);
    if (FAILED(hr)) return hr;
    // A pin of the same direction is refused with VFW_E_INVALID_DIRECTION.
    if (direction == Direction) return VFW_E_INVALID_DIRECTION;
    D_IMemInputPin* input = nullptr;
    // The peer must offer IMemInputPin. Its reference replaces any earlier one and is held until
    // BreakConnect or the destructor.
    hr = pin->QueryInterface(IID_IMemInputPin, (void**)&input);
    if (FAILED(hr)) return hr;
    if (InputPin != nullptr) InputPin->Release();
    InputPin = input;
    return S_OK;
}

HRESULT D_CBaseOutputPin::BreakConnect()
{
    // If Decommit fails, the failure is returned and both the allocator and InputPin are left in
    // place.
    if (Allocator != nullptr) {
        HRESULT hr = Allocator->Decommit();
        if (FAILED(hr)) return hr;
        Allocator->Release();
        Allocator = nullptr;
    }
    if (InputPin != nullptr) {
        InputPin->Release();
        InputPin = nullptr;
    }
    return S_OK;
}

HRESULT D_CBaseOutputPin::CompleteConnect(D_IPin* receivePin)
{
    // CheckConnect must have run first to set InputPin; otherwise the result is E_UNEXPECTED.
    if (InputPin == nullptr) return E_UNEXPECTED;
    return DecideAllocator(InputPin, &Allocator);
}

HRESULT D_CBaseOutputPin::Active()
{
    // Without an allocator, Active fails, so pausing a filter from stopped fails when a connected
    // output pin has none.
    if (Allocator == nullptr) return VFW_E_NO_ALLOCATOR;
    return Allocator->Commit();
}

HRESULT D_CBaseOutputPin::Inactive()
{
    // The runtime error is cleared even when there is no allocator to decommit.
    RunTimeError = 0;
    if (Allocator == nullptr) return VFW_E_NO_ALLOCATOR;
    return Allocator->Decommit();
}

HRESULT D_CBaseOutputPin::DecideAllocator(D_IMemInputPin* pin, D_IMemAllocator** allocator)
{
    if (pin == nullptr || allocator == nullptr) return E_POINTER;
    // Any allocator already held is released before a new one is chosen.
    if (*allocator != nullptr) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    ALLOCATOR_PROPERTIES properties;
    memset(&properties, 0, sizeof(properties));
    // The result of GetAllocatorRequirements is not checked, so a pin that does not give them
    // leaves the properties zeroed. An alignment of 0 is raised to 1.
    pin->GetAllocatorRequirements(&properties);
    if (properties.cbAlign == 0) properties.cbAlign = 1;

    // The downstream pin's allocator first, then one of our own.
    HRESULT hr = S_OK;
    // Attempt 0 takes the downstream pin's allocator and attempt 1 makes one of this pin's own.
    // Success with a null allocator counts as E_FAIL. Each allocator must pass DecideBufferSize
    // and be accepted by NotifyAllocator with readOnly FALSE. A rejected allocator is released
    // before the next attempt.
    for (int attempt = 0; attempt < 2; attempt++) {
        hr = attempt == 0 ? pin->GetAllocator(allocator) : InitAllocator(allocator);
        if (SUCCEEDED(hr) && *allocator == nullptr) hr = E_FAIL;
        if (SUCCEEDED(hr)) {
            hr = DecideBufferSize(*allocator, &properties);
            if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(*allocator, FALSE);
            if (SUCCEEDED(hr)) return S_OK;
        }
        if (*allocator != nullptr) {
            (*allocator)->Release();
            *allocator = nullptr;
        }
    }
    // When both attempts fail, the result of the second is returned and *allocator is null.
    return hr;
}

HRESULT D_CBaseOutputPin::GetDeliveryBuffer(D_IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                            DWORD flags)
{
    // Without an allocator from DecideAllocator, the result is E_NOINTERFACE.
    if (Allocator == nullptr) return E_NOINTERFACE;
    return Allocator->GetBuffer(sample, start, stop, flags);
}

HRESULT D_CBaseOutputPin::Deliver(D_IMediaSample* sample)
{
    // Samples go straight to the downstream IMemInputPin taken in CheckConnect.
    if (InputPin == nullptr) return VFW_E_NOT_CONNECTED;
    return InputPin->Receive(sample);
}

HRESULT D_CBaseOutputPin::InitAllocator(D_IMemAllocator** allocator)
{
    return MediaPlatform().CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                        (void**)allocator);
}

HRESULT D_CBaseOutputPin::DeliverEndOfStream()
{
    // End-of-stream, flush and segment calls go to the peer's IPin, not to InputPin.
    if (ConnectedPin == nullptr) return VFW_E_NOT_CONNECTED;
    return ConnectedPin->EndOfStream();
}

HRESULT D_CBaseOutputPin::DeliverBeginFlush()
{
    if (ConnectedPin == nullptr) return VFW_E_NOT_CONNECTED;
    return ConnectedPin->BeginFlush();
}

HRESULT D_CBaseOutputPin::DeliverEndFlush()
{
    if (ConnectedPin == nullptr) return VFW_E_NOT_CONNECTED;
    return ConnectedPin->EndFlush();
}

HRESULT D_CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    if (ConnectedPin == nullptr) return VFW_E_NOT_CONNECTED;
    return ConnectedPin->NewSegment(start, stop, rate);
}

// An output pin refuses the stream calls that upstream pins send to input pins, each with
// E_UNEXPECTED.
HRESULT STDMETHODCALLTYPE D_CBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }

HRESULT STDMETHODCALLTYPE D_CBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }

HRESULT STDMETHODCALLTYPE D_CBaseOutputPin::EndFlush() { return E_UNEXPECTED; }

}  // namespace Vantrel
