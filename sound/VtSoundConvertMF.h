// The Media Foundation converter's records (VtSoundConvertMF.cpp): the library's IMFByteStream over a
// Stream, whose asynchronous reads run on a thread of its own, and the converter's state in the
// record's per-converter area.
#pragma once

#include <windows.h>
#include <mfidl.h>
#include <mfapi.h>
#include <mfreadwrite.h>

#include "foundation/VtStream.h"
#include "foundation/VtThread.h"
#include "movie/VtMediaCall.h"
#include "sound/VtSoundConvert.h"

namespace Vantrel {

// The published byte stream interface, as the library's byte stream implements it.
using D_IMFByteStream = IMFByteStream;

// Reads a Stream (not owned) for Media Foundation: synchronous reads and seeks under the lock;
// BeginRead hands the read to the read thread, which performs it and invokes the caller's callback.
// The object lives on the process heap and its block stays until its read thread has ended as well as
// its last reference gone; once made it calls no entry of the system function table (the platform may
// keep it past the library's end).
class D_SoundConvertMFByteStream : public D_IMFByteStream {
public:
    volatile LONG ReferenceCount;
    int32_t ReadPending;            // 1 between BeginRead and EndRead
    IMFAsyncResult* PendingResult;  // one reference
    void* ReadDestination;
    uint32_t RequestedBytes;
    int64_t PositionAtBegin;
    uint32_t BytesRead;
    Stream* Source;
    int64_t Length;
    IMFAttributes* Attributes;      // empty; owned
    CriticalSection Lock;
    HANDLE ReadThread;
    HANDLE WakeEvent;               // auto-reset
    volatile int32_t ExitRequest;
    volatile int32_t ThreadEnded;
    volatile int32_t ReadPosted;    // a read handed over that the read thread has not taken yet
    volatile LONG Holders;          // the references' side and the read thread: the last frees the block
    DWORD ReadThreadId;
    uint8_t* KeptBytes;             // the copy KeepBytes took (owned), read through KeptReader and KeptSource
    MemStream KeptReader;
    Stream KeptSource;

    D_SoundConvertMFByteStream(Stream* source, int64_t length);
    virtual ~D_SoundConvertMFByteStream();
    // Creates the wake event and the read thread: 0, or -1 (nothing left behind) when either fails.
    int Start();
    // Cuts the byte stream off its Stream for good and ends the read thread: a read pending now
    // delivers nothing, and every later read, seek or position query fails. For a platform that may
    // keep the object after its owner has let the Stream go (a reader given up, an old reader let go
    // for a new one over the same Stream). Its owner calls it before letting go: the read thread ends
    // only when asked.
    void Detach();
    // Reads a copy of its Stream's bytes (on the process heap) from now on, at the same position: for a
    // reader that a call given up still holds, which is settled from its bytes when the call comes back,
    // perhaps after the Stream's owner has let it go. Where the copy cannot be had, it is detached.
    void KeepBytes();

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) override;
    HRESULT STDMETHODCALLTYPE GetLength(QWORD* length) override;
    HRESULT STDMETHODCALLTYPE SetLength(QWORD length) override;
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(QWORD* position) override;
    HRESULT STDMETHODCALLTYPE SetCurrentPosition(QWORD position) override;
    HRESULT STDMETHODCALLTYPE IsEndOfStream(BOOL* end) override;
    HRESULT STDMETHODCALLTYPE Read(BYTE* buffer, ULONG count, ULONG* read) override;
    HRESULT STDMETHODCALLTYPE BeginRead(BYTE* buffer, ULONG count, IMFAsyncCallback* callback, IUnknown* state) override;
    HRESULT STDMETHODCALLTYPE EndRead(IMFAsyncResult* result, ULONG* read) override;
    HRESULT STDMETHODCALLTYPE Write(const BYTE* buffer, ULONG count, ULONG* written) override;
    HRESULT STDMETHODCALLTYPE BeginWrite(const BYTE* buffer, ULONG count, IMFAsyncCallback* callback,
                                         IUnknown* state) override;
    HRESULT STDMETHODCALLTYPE EndWrite(IMFAsyncResult* result, ULONG* written) override;
    HRESULT STDMETHODCALLTYPE Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD flags,
                                   QWORD* current) override;
    HRESULT STDMETHODCALLTYPE Flush() override;
    HRESULT STDMETHODCALLTYPE Close() override;

private:
    static DWORD WINAPI ReadThreadEntry(void* parameter);
    // The last reference went: the thread ends (bounded wait), the interfaces held go, and the block goes
    // once the thread has let go of it too.
    void Retire();
    void LetGo();
};

// A byte stream over the stream with its read thread running (one reference), or null when it cannot
// be made.
D_SoundConvertMFByteStream* SoundConvertMF_CreateByteStream(Stream* source, int64_t length);

// Media Foundation converter state.
struct SoundConvertMFArea {
    IMFSourceReader* Reader;      // held by a call while it runs (null then), and by a call given up
    int32_t ReaderSettled;        // the last call on the reader was a read that delivered a sample (or none
                                  // was made): its source works on nothing it was asked (MediaCall_Reader_Settle)
    int32_t SeekPending;          // the next read moves the reader to SeekTime first
    int64_t SeekTime;             // 100-ns units
    IMFMediaType* CurrentType;    // the reader's decoded type
    IMFMediaType* RequestedType;  // audio/PCM
    D_SoundConvertMFByteStream* ByteStream;
    D_SoundConvertMFByteStream* GivenUpByteStream;  // the byte stream of a reader a call given up holds: it
                                  // reads on (the reader is settled from it), from a copy of the bytes once
                                  // the record is closed
    int32_t GivenUpKeepsBytes;    // that call was a read or a release (not the reader's making): the copy is
                                  // taken, else the byte stream is detached at the close
    int64_t Duration;             // 100-ns units
    int32_t SampleCapacity;
    uint8_t* SampleBuffer;        // a copy of the last sample's bytes (owned)
    int32_t Consumed;             // bytes of it already copied out
    int32_t Held;                 // bytes it holds
    MediaCallWorker* Worker;      // the thread every call on the reader runs on, with a time limit
    MediaCallInput Input;         // what identifies the bytes, when InputKnown: a call given up refuses them
    int32_t InputKnown;
};

}  // namespace Vantrel
