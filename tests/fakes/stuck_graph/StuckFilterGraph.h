// A filter graph that never answers until the test lets it go: the system's filter graph behind a
// scripted front, made by a CoCreateInstance entry of the system function table. The calls the test
// names in Holds (graph building: Render and RenderFile; Connect; IMediaControl::Run of the graph's
// control; the position queries of its IMediaSeeking) wait for the Go event (after setting Entered; at
// most a minute, or HoldMs when it is set: a call that answers late) and then go on for real; every
// other call goes to the system's graph. Gone is set when the last reference to the front goes.
// Include it after the library's headers: the DirectShow header deprecates string functions they use.
#pragma once

#include <windows.h>
#include <dshow.h>

#include "foundation/VtWinAPI.h"

namespace StuckGraphFake {

// Puts a front before each filter graph made through the system function table's CoCreateInstance
// entry, so a test can stall chosen graph calls and then let them go through. Installed swaps that
// entry for the wrapper here, which calls the saved entry and wraps any IGraphBuilder of
// CLSID_FilterGraph in a StuckGraph tied to the Events installed at that moment. The front hands
// out StuckControl or StuckSeeking wrappers only when their holds are asked for; each wrapper
// keeps a reference to the front, and its other interfaces come from the system's graph directly.
// A held call sets Entered, waits for Go or the timeout, then calls the system's graph. The Events
// object is read by every front and wrapper, including in their last Release, so it has to outlive
// them.
enum Hold : unsigned { HoldBuild = 1, HoldConnect = 2, HoldRun = 4, HoldStopPosition = 8, HoldCurrentPosition = 16 };

struct Events {
    // By default only graph building holds; Connect, Run and the position queries pass straight
    // through.
    unsigned Holds = HoldBuild;
    // Zero selects the one-minute wait in StuckGraph::Hold; any other value is the wait in
    // milliseconds.
    DWORD HoldMs = 0;
    // All three events are manual-reset and start unset: once set they stay set, so after Go every
    // later held call passes at once, and Entered still reads as set after the first hold.
    HANDLE Entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE Go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE Gone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Closes the events while fronts may still exist; they must be gone before this runs, since
    // Release sets Gone.
    ~Events()
    {
        CloseHandle(Entered);
        CloseHandle(Go);
        CloseHandle(Gone);
    }
};

struct StuckGraph : IGraphBuilder {
    IGraphBuilder* Real;
    Events* Signals;
    // Starts at one reference, the one handed back by CoCreateInstance; the front also owns one
    // reference to Real, released with its own last one.
    LONG References = 1;
    StuckGraph(IGraphBuilder* real, Events* signals) : Real(real), Signals(signals) {}
    virtual ~StuckGraph() = default;
    // Holds is tested as a bit mask: with Holds = HoldBuild | HoldRun = 5, HoldConnect (2) gives 5
    // & 2 = 0 and returns at once, while HoldRun (4) sets Entered and waits. The wait's result is
    // not checked, so after a timeout the call goes on to the real graph all the same.
    void Hold(unsigned call)
    {
        if ((Signals->Holds & call) == 0) return;
        SetEvent(Signals->Entered);
        WaitForSingleObject(Signals->Go, Signals->HoldMs != 0 ? Signals->HoldMs : 60000);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&References)); }
    // On the last reference the real graph is released and Gone is set before the object deletes
    // itself, so a test that waits on Gone knows the graph it wrapped has gone as well.
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG count = InterlockedDecrement(&References);
        if (count == 0) {
            Real->Release();
            SetEvent(Signals->Gone);
            delete this;
        }
        return ULONG(count);
    }
    HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* filter, LPCWSTR name) override { return Real->AddFilter(filter, name); }
    HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* filter) override { return Real->RemoveFilter(filter); }
    HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** filters) override { return Real->EnumFilters(filters); }
    HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR name, IBaseFilter** filter) override
    {
        return Real->FindFilterByName(name, filter);
    }
    HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) override
    {
        return Real->ConnectDirect(out, in, type);
    }
    HRESULT STDMETHODCALLTYPE Reconnect(IPin* pin) override { return Real->Reconnect(pin); }
    HRESULT STDMETHODCALLTYPE Disconnect(IPin* pin) override { return Real->Disconnect(pin); }
    HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override { return Real->SetDefaultSyncSource(); }
    HRESULT STDMETHODCALLTYPE Connect(IPin* out, IPin* in) override
    {
        Hold(HoldConnect);
        return Real->Connect(out, in);
    }
    // Render and RenderFile share HoldBuild, so one bit stalls both ways of building.
    HRESULT STDMETHODCALLTYPE Render(IPin* pin) override
    {
        Hold(HoldBuild);
        return Real->Render(pin);
    }
    HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR file, LPCWSTR list) override
    {
        Hold(HoldBuild);
        return Real->RenderFile(file, list);
    }
    HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** filter) override
    {
        return Real->AddSourceFilter(file, name, filter);
    }
    HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR file) override { return Real->SetLogFile(file); }
    HRESULT STDMETHODCALLTYPE Abort() override { return Real->Abort(); }
    HRESULT STDMETHODCALLTYPE ShouldOperationContinue() override { return Real->ShouldOperationContinue(); }
};

// The graph's control: Run holds when asked to; it keeps the front (and so the graph) alive.
struct StuckControl : IMediaControl {
    IMediaControl* Real;
    StuckGraph* Graph;
    LONG References = 1;
    // The wrapper takes its own reference to the front, so the front and the real graph behind it
    // live at least as long as the wrapper. Real arrives already referenced from the front's
    // QueryInterface and is owned here.
    StuckControl(IMediaControl* real, StuckGraph* graph) : Real(real), Graph(graph) { Graph->AddRef(); }
    virtual ~StuckControl() = default;
    // Only its own three interfaces are answered here; any other request goes through the front,
    // so a seeking pointer asked from the control is wrapped too when the seeking holds are on.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IMediaControl) {
            AddRef();
            *object = this;
            return S_OK;
        }
        return Graph->QueryInterface(iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&References)); }
    // Releases the real control first, then the front's reference; when that was the front's last
    // one, the front deletes itself and sets Gone.
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG count = InterlockedDecrement(&References);
        if (count == 0) {
            Real->Release();
            Graph->Release();
            delete this;
        }
        return ULONG(count);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return Real->GetTypeInfoCount(count); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override
    {
        return Real->GetTypeInfo(index, locale, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override
    {
        return Real->GetIDsOfNames(iid, names, count, locale, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                                     EXCEPINFO* exception, UINT* argument) override
    {
        return Real->Invoke(id, iid, locale, flags, parameters, result, exception, argument);
    }
    // Holds through the front, so it uses the same Signals, mask and timeout as the graph's own
    // calls.
    HRESULT STDMETHODCALLTYPE Run() override
    {
        Graph->Hold(HoldRun);
        return Real->Run();
    }
    HRESULT STDMETHODCALLTYPE Pause() override { return Real->Pause(); }
    HRESULT STDMETHODCALLTYPE Stop() override { return Real->Stop(); }
    HRESULT STDMETHODCALLTYPE GetState(LONG timeout, OAFilterState* state) override { return Real->GetState(timeout, state); }
    HRESULT STDMETHODCALLTYPE RenderFile(BSTR file) override { return Real->RenderFile(file); }
    HRESULT STDMETHODCALLTYPE AddSourceFilter(BSTR file, IDispatch** filter) override
    {
        return Real->AddSourceFilter(file, filter);
    }
    HRESULT STDMETHODCALLTYPE get_FilterCollection(IDispatch** collection) override
    {
        return Real->get_FilterCollection(collection);
    }
    HRESULT STDMETHODCALLTYPE get_RegFilterCollection(IDispatch** collection) override
    {
        return Real->get_RegFilterCollection(collection);
    }
    HRESULT STDMETHODCALLTYPE StopWhenReady() override { return Real->StopWhenReady(); }
};

// The graph's seeking: the position queries hold when asked to; it keeps the front alive.
struct StuckSeeking : IMediaSeeking {
    IMediaSeeking* Real;
    StuckGraph* Graph;
    LONG References = 1;
    // Same ownership as StuckControl: the front is kept alive by this reference until the last
    // Release.
    StuckSeeking(IMediaSeeking* real, StuckGraph* graph) : Real(real), Graph(graph) { Graph->AddRef(); }
    virtual ~StuckSeeking() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IMediaSeeking) {
            AddRef();
            *object = this;
            return S_OK;
        }
        return Graph->QueryInterface(iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&References)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG count = InterlockedDecrement(&References);
        if (count == 0) {
            Real->Release();
            Graph->Release();
            delete this;
        }
        return ULONG(count);
    }
    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) override { return Real->GetCapabilities(capabilities); }
    HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* capabilities) override
    {
        return Real->CheckCapabilities(capabilities);
    }
    HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* format) override { return Real->IsFormatSupported(format); }
    HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* format) override { return Real->QueryPreferredFormat(format); }
    HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* format) override { return Real->GetTimeFormat(format); }
    HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* format) override { return Real->IsUsingTimeFormat(format); }
    HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* format) override { return Real->SetTimeFormat(format); }
    HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* duration) override { return Real->GetDuration(duration); }
    // GetStopPosition and GetCurrentPosition each have their own bit; GetPositions and GetDuration
    // are never held.
    HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* stop) override
    {
        Graph->Hold(HoldStopPosition);
        return Real->GetStopPosition(stop);
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* current) override
    {
        Graph->Hold(HoldCurrentPosition);
        return Real->GetCurrentPosition(current);
    }
    HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                                const GUID* sourceFormat) override
    {
        return Real->ConvertTimeFormat(target, targetFormat, source, sourceFormat);
    }
    HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override
    {
        return Real->SetPositions(current, currentFlags, stop, stopFlags);
    }
    HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* current, LONGLONG* stop) override
    {
        return Real->GetPositions(current, stop);
    }
    HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* earliest, LONGLONG* latest) override
    {
        return Real->GetAvailable(earliest, latest);
    }
    HRESULT STDMETHODCALLTYPE SetRate(double rate) override { return Real->SetRate(rate); }
    HRESULT STDMETHODCALLTYPE GetRate(double* rate) override { return Real->GetRate(rate); }
    HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* preroll) override { return Real->GetPreroll(preroll); }
};

// Identity interfaces return the front itself with one more reference.
inline HRESULT STDMETHODCALLTYPE StuckGraph::QueryInterface(REFIID iid, void** object)
{
    if (iid == IID_IUnknown || iid == IID_IFilterGraph || iid == IID_IGraphBuilder) {
        AddRef();
        *object = this;
        return S_OK;
    }
    // The wrapper is made only if the hold is set when the interface is asked for: a pointer taken
    // before Holds gains HoldRun stays unwrapped. The new wrapper starts at one reference and
    // takes over the reference QueryInterface added to the real control.
    if (iid == IID_IMediaControl && (Signals->Holds & HoldRun) != 0) {
        IMediaControl* real = nullptr;
        const HRESULT hr = Real->QueryInterface(iid, reinterpret_cast<void**>(&real));
        // On failure the real graph's HRESULT is passed back and no wrapper is made.
        if (FAILED(hr)) return hr;
        *object = static_cast<IMediaControl*>(new StuckControl(real, this));
        return S_OK;
    }
    // Either position bit is enough for the whole seeking interface to be wrapped.
    if (iid == IID_IMediaSeeking && (Signals->Holds & (HoldStopPosition | HoldCurrentPosition)) != 0) {
        IMediaSeeking* real = nullptr;
        const HRESULT hr = Real->QueryInterface(iid, reinterpret_cast<void**>(&real));
        if (FAILED(hr)) return hr;
        *object = static_cast<IMediaSeeking*>(new StuckSeeking(real, this));
        return S_OK;
    }
    // Every other interface, such as the event or video interfaces, is the real graph's own and
    // bypasses the front entirely.
    return Real->QueryInterface(iid, object);
}

// The CoCreateInstance entry that puts the front before every filter graph made while installed.
inline Events*& InstalledEvents()
{
    // Shared by every front created while installed; a function-local static keeps this header
    // usable from several files. Each front copies the pointer when made, so a later change does
    // not reach fronts already made.
    static Events* events = nullptr;
    return events;
}
inline decltype(Vantrel::WinAPITable.CoCreateInstance)& RealCoCreateInstance()
{
    // The entry that was in the table before installing, called by the fake for every class.
    static decltype(Vantrel::WinAPITable.CoCreateInstance) real = nullptr;
    return real;
}
// The real entry always runs first; only a successful CLSID_FilterGraph request for IGraphBuilder
// is wrapped, so asking CoCreateInstance for another interface of the graph returns the bare
// system object.
inline HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object)
{
    const HRESULT hr = RealCoCreateInstance()(clsid, outer, context, iid, object);
    if (FAILED(hr) || clsid != CLSID_FilterGraph || iid != IID_IGraphBuilder) return hr;
    *object = static_cast<IGraphBuilder*>(new StuckGraph(static_cast<IGraphBuilder*>(*object), InstalledEvents()));
    return hr;
}

// Puts the entry in the table for as long as it lives.
class Installed {
public:
    explicit Installed(Events* events)
    {
        // The events and the saved entry must be in place before the table points at the fake,
        // since the fake reads both on its first call.
        InstalledEvents() = events;
        RealCoCreateInstance() = Vantrel::WinAPITable.CoCreateInstance;
        Vantrel::WinAPITable.CoCreateInstance = StuckGraphFake::CoCreateInstance;
    }
    // Restores the saved entry but leaves InstalledEvents set; fronts made earlier keep working
    // with their own pointer.
    ~Installed() { Vantrel::WinAPITable.CoCreateInstance = RealCoCreateInstance(); }
    // Copying is deleted so that only one destructor restores the entry.
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;
};

}  // namespace StuckGraphFake
