// The common part of the tests' scripted Media Foundation source readers (handed out by the system
// function table's MFCreateSourceReaderFromByteStream in place of the platform's): reference counting,
// one selected audio stream decoded to 16-bit stereo PCM at 44,100 Hz, and a duration. Each test's
// reader says what its seeks and reads do.
#pragma once

#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include "foundation/VtWinAPI.h"

namespace SoundTest {

struct ScriptedSourceReader : IMFSourceReader {
    volatile LONG References = 1;
    int64_t Duration = 10000000;  // 100-ns units
    virtual ~ScriptedSourceReader() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IMFSourceReader) {
            AddRef();
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&References)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG count = InterlockedDecrement(&References);
        if (count == 0) delete this;
        return ULONG(count);
    }
    HRESULT STDMETHODCALLTYPE GetStreamSelection(DWORD, BOOL* selected) override
    {
        *selected = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetStreamSelection(DWORD, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetNativeMediaType(DWORD, DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentMediaType(DWORD, IMFMediaType** type) override
    {
        HRESULT hr = Vantrel::WinAPITable.MFCreateMediaType(type);
        if (FAILED(hr)) return hr;
        (*type)->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
        (*type)->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
        (*type)->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
        (*type)->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 44100);
        (*type)->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
        (*type)->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 4);
        (*type)->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 176400);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCurrentMediaType(DWORD, DWORD*, IMFMediaType*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Flush(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetServiceForStream(DWORD, REFGUID, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPresentationAttribute(DWORD, REFGUID, PROPVARIANT* value) override
    {
        PropVariantInit(value);
        value->vt = VT_UI8;
        value->uhVal.QuadPart = uint64_t(Duration);
        return S_OK;
    }
};

}  // namespace SoundTest
