// A Media Foundation source reader in front of the platform's, for scripting one call of a real reader:
// every call goes to the real reader unless a test's subclass overrides it; the real reader goes with
// the front's last reference (after LastRelease, which a subclass may use to hold or signal).
#pragma once

#include <windows.h>
#include <mfidl.h>
#include <mfreadwrite.h>

namespace TheoraTest {

// Forwards every IMFSourceReader call unchanged to Real, so a test subclass overrides only the
// call it scripts and the rest behave as the real reader does.
class PlatformReaderFront : public IMFSourceReader {
public:
    // Takes over the caller's reference to the real reader without an AddRef, and the front itself
    // starts with one reference owned by its creator.
    explicit PlatformReaderFront(IMFSourceReader* real) : Real(real) {}
    virtual ~PlatformReaderFront() = default;
    // IUnknown and IMFSourceReader return the front itself, so overrides stay in the path. Any
    // other interface comes from the real reader, whose count and calls the front never sees.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == __uuidof(IMFSourceReader)) {
            *object = this;
            AddRef();
            return S_OK;
        }
        return Real->QueryInterface(iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&References); }
    // On the last reference, LastRelease runs while Real is still held, so a subclass can still
    // use it. Only then is the real reader released and the front deleted.
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&References);
        if (left == 0) {
            LastRelease();
            Real->Release();
            delete this;
        }
        // Returns the local count rather than References, because the object may already be
        // deleted here.
        return left;
    }
    virtual void LastRelease() {}
    HRESULT STDMETHODCALLTYPE GetStreamSelection(DWORD stream, BOOL* selected) override {
        return Real->GetStreamSelection(stream, selected);
    }
    HRESULT STDMETHODCALLTYPE SetStreamSelection(DWORD stream, BOOL selected) override {
        return Real->SetStreamSelection(stream, selected);
    }
    HRESULT STDMETHODCALLTYPE GetNativeMediaType(DWORD stream, DWORD index, IMFMediaType** type) override {
        return Real->GetNativeMediaType(stream, index, type);
    }
    HRESULT STDMETHODCALLTYPE GetCurrentMediaType(DWORD stream, IMFMediaType** type) override {
        return Real->GetCurrentMediaType(stream, type);
    }
    HRESULT STDMETHODCALLTYPE SetCurrentMediaType(DWORD stream, DWORD* reserved, IMFMediaType* type) override {
        return Real->SetCurrentMediaType(stream, reserved, type);
    }
    HRESULT STDMETHODCALLTYPE SetCurrentPosition(REFGUID format, REFPROPVARIANT position) override {
        return Real->SetCurrentPosition(format, position);
    }
    HRESULT STDMETHODCALLTYPE ReadSample(DWORD stream, DWORD control, DWORD* actual, DWORD* flags, LONGLONG* time,
                                         IMFSample** sample) override {
        return Real->ReadSample(stream, control, actual, flags, time, sample);
    }
    HRESULT STDMETHODCALLTYPE Flush(DWORD stream) override { return Real->Flush(stream); }
    HRESULT STDMETHODCALLTYPE GetServiceForStream(DWORD stream, REFGUID service, REFIID iid, void** object) override {
        return Real->GetServiceForStream(stream, service, iid, object);
    }
    HRESULT STDMETHODCALLTYPE GetPresentationAttribute(DWORD stream, REFGUID attribute, PROPVARIANT* value) override {
        return Real->GetPresentationAttribute(stream, attribute, value);
    }

protected:
    IMFSourceReader* Real;
    // Starts at 1 so the reference handed back by construction needs no extra AddRef.
    LONG References = 1;
};

}  // namespace TheoraTest
