// A DirectDraw 7 object at the platform edge for the vertical-blank tests: put in through the system
// function table's CoCreateInstance entry, it records how the library sets it up (the window and flags
// of SetCooperativeLevel) and plays a display whose blanks begin on a time grid: WaitForVerticalBlank
// either returns at once (as Wine's does) or blocks until the next blank of the grid, and
// GetVerticalBlankStatus reports the first millisecond after each grid point as the blank; the time of
// the last WaitForVerticalBlank call is kept. Every other method answers DDERR_UNSUPPORTED.
#pragma once

#include <windows.h>
#include <ddraw.h>
#include <stdint.h>

#include "foundation/VtWinAPI.h"

namespace D3D9Test {

struct FakeDirectDrawSettings {
    int BlockingWait = 0;          // WaitForVerticalBlank waits for the next blank of the grid
    double IntervalMs = 10.0;      // the grid's interval
    double JitterMs = 0.0;         // every other blank comes this much later
    int Objects = 0;               // objects made
    int Initialized = 0;           // Initialize calls
    int CooperativeCalls = 0;
    HWND CooperativeWindow = (HWND)-1;
    DWORD CooperativeFlags = 0;
    int Waits = 0;
    int64_t LastWaitCalled = 0;    // performance-counter value when WaitForVerticalBlank was last called
};
inline FakeDirectDrawSettings FakeDirectDraw;

class ScriptedDirectDraw final : public IDirectDraw7 {
public:
    STDMETHOD(QueryInterface)(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++References; }
    STDMETHOD_(ULONG, Release)() override {
        const ULONG left = --References;
        if (left == 0) delete this;
        return left;
    }
    STDMETHOD(Compact)() override { return DDERR_UNSUPPORTED; }
    STDMETHOD(CreateClipper)(DWORD, LPDIRECTDRAWCLIPPER*, IUnknown*) override { return DDERR_UNSUPPORTED; }
    STDMETHOD(CreatePalette)(DWORD, LPPALETTEENTRY, LPDIRECTDRAWPALETTE*, IUnknown*) override { return DDERR_UNSUPPORTED; }
    STDMETHOD(CreateSurface)(LPDDSURFACEDESC2, LPDIRECTDRAWSURFACE7*, IUnknown*) override { return DDERR_UNSUPPORTED; }
    STDMETHOD(DuplicateSurface)(LPDIRECTDRAWSURFACE7, LPDIRECTDRAWSURFACE7*) override { return DDERR_UNSUPPORTED; }
    STDMETHOD(EnumDisplayModes)(DWORD, LPDDSURFACEDESC2, LPVOID, LPDDENUMMODESCALLBACK2) override { return DDERR_UNSUPPORTED; }
    STDMETHOD(EnumSurfaces)(DWORD, LPDDSURFACEDESC2, LPVOID, LPDDENUMSURFACESCALLBACK7) override { return DDERR_UNSUPPORTED; }
    STDMETHOD(FlipToGDISurface)() override { return DDERR_UNSUPPORTED; }
    STDMETHOD(GetCaps)(LPDDCAPS, LPDDCAPS) override { return DDERR_UNSUPPORTED; }
    STDMETHOD(GetDisplayMode)(LPDDSURFACEDESC2) override { return DDERR_UNSUPPORTED; }
    STDMETHOD(GetFourCCCodes)(LPDWORD, LPDWORD) override { return DDERR_UNSUPPORTED; }
    STDMETHOD(GetGDISurface)(LPDIRECTDRAWSURFACE7*) override { return DDERR_UNSUPPORTED; }
    STDMETHOD(GetMonitorFrequency)(LPDWORD) override { return DDERR_UNSUPPORTED; }
    STDMETHOD(GetScanLine)(LPDWORD) override { return DDERR_UNSUPPORTED; }
    STDMETHOD(GetVerticalBlankStatus)(WINBOOL* inBlank) override {
        const double since = Now() - LastBlankBefore(Now());
        *inBlank = since < 1.0;
        return DD_OK;
    }
    STDMETHOD(Initialize)(GUID*) override {
        ++FakeDirectDraw.Initialized;
        return DD_OK;
    }
    STDMETHOD(RestoreDisplayMode)() override { return DDERR_UNSUPPORTED; }
    STDMETHOD(SetCooperativeLevel)(HWND window, DWORD flags) override {
        ++FakeDirectDraw.CooperativeCalls;
        FakeDirectDraw.CooperativeWindow = window;
        FakeDirectDraw.CooperativeFlags = flags;
        return DD_OK;
    }
    STDMETHOD(SetDisplayMode)(DWORD, DWORD, DWORD, DWORD, DWORD) override { return DDERR_UNSUPPORTED; }
    STDMETHOD(WaitForVerticalBlank)(DWORD, HANDLE) override {
        ++FakeDirectDraw.Waits;
        LARGE_INTEGER called;
        QueryPerformanceCounter(&called);
        FakeDirectDraw.LastWaitCalled = called.QuadPart;
        if (!FakeDirectDraw.BlockingWait) return DD_OK;
        const double now = Now(), next = NextBlankAfter(now);
        while (next - Now() > 1.5) Sleep(1);
        while (Now() < next) Sleep(0);
        return DD_OK;
    }
    STDMETHOD(GetAvailableVidMem)(LPDDSCAPS2, LPDWORD, LPDWORD) override { return DDERR_UNSUPPORTED; }
    STDMETHOD(GetSurfaceFromDC)(HDC, LPDIRECTDRAWSURFACE7*) override { return DDERR_UNSUPPORTED; }
    STDMETHOD(RestoreAllSurfaces)() override { return DDERR_UNSUPPORTED; }
    STDMETHOD(TestCooperativeLevel)() override { return DD_OK; }
    STDMETHOD(GetDeviceIdentifier)(LPDDDEVICEIDENTIFIER2, DWORD) override { return DDERR_UNSUPPORTED; }
    STDMETHOD(StartModeTest)(LPSIZE, DWORD, DWORD) override { return DDERR_UNSUPPORTED; }
    STDMETHOD(EvaluateMode)(DWORD, DWORD*) override { return DDERR_UNSUPPORTED; }

private:
    // Milliseconds on the performance counter.
    static double Now() {
        LARGE_INTEGER counter, frequency;
        QueryPerformanceCounter(&counter);
        QueryPerformanceFrequency(&frequency);
        return (double)counter.QuadPart * 1000.0 / (double)frequency.QuadPart;
    }
    // Blank n begins at n x interval, plus the jitter for odd n.
    static double BlankAt(long long n) {
        return (double)n * FakeDirectDraw.IntervalMs + ((n & 1) ? FakeDirectDraw.JitterMs : 0.0);
    }
    static double LastBlankBefore(double t) {
        long long n = (long long)(t / FakeDirectDraw.IntervalMs);
        while (BlankAt(n) > t) --n;
        return BlankAt(n);
    }
    static double NextBlankAfter(double t) {
        long long n = (long long)(t / FakeDirectDraw.IntervalMs);
        while (BlankAt(n) <= t) ++n;
        return BlankAt(n);
    }

    ULONG References = 1;
};

inline HRESULT WINAPI CreateScriptedDirectDraw(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID* out) {
    ++FakeDirectDraw.Objects;
    *out = static_cast<IDirectDraw7*>(new ScriptedDirectDraw());
    return S_OK;
}

// Puts the scripted object in place of the system's for the objects made from now on; the returned
// entry puts the system's back.
inline decltype(Vantrel::WinAPITable.CoCreateInstance) PutScriptedDirectDraw(const FakeDirectDrawSettings& settings) {
    Vantrel::WinAPI_EnsureLoaded();
    FakeDirectDraw = settings;
    const auto real = Vantrel::WinAPITable.CoCreateInstance;
    Vantrel::WinAPITable.CoCreateInstance = CreateScriptedDirectDraw;
    return real;
}

}  // namespace D3D9Test
