// Media Foundation converter: a source reader asked for PCM decodes whatever Media Foundation reads,
// through the library's own byte stream over the record's Stream, so that sounds in archives and in
// memory decode as plain files do. Stands on the front end (VtSoundConvert), the system function
// table, the foundation's locks and memory, and the shared Media Foundation start-up of the movie
// module.
#include "sound/VtSoundConvertMF.h"

#include <new>
#include <string.h>

#include "foundation/VtLog.h"
#include "foundation/VtMemory.h"
#include "foundation/VtWinAPI.h"
#include "movie/VtMediaCall.h"
#include "movie/VtMovieMediaFoundation.h"

namespace Vantrel {

// ---- Byte stream -------------------------------------------------------------------------------------
//
// The platform may keep the byte stream after the converter has let go of it (a reader given up, or
// simply released late by the platform's threads), perhaps after the library's end: its block is on the
// process heap, its block lives until both its last reference and its read thread have let go, and
// everything it calls once made goes to kernel32 directly or through MediaPlatform(). Cut off its Stream
// (Detach), it reads and seeks nothing.

void* D_SoundConvertMFByteStream::operator new(size_t size) noexcept { return MediaCall_Allocate(size); }

void D_SoundConvertMFByteStream::operator delete(void* block) noexcept { MediaCall_Free(block); }

D_SoundConvertMFByteStream::D_SoundConvertMFByteStream(Stream* source, int64_t length)
    : ReferenceCount(1), ReadPending(0), PendingResult(nullptr), ReadDestination(nullptr), RequestedBytes(0),
      PositionAtBegin(0), BytesRead(0), Source(source), Length(length), Attributes(nullptr), Lock(), ReadThread(nullptr),
      WakeEvent(nullptr), ExitRequest(0), ThreadEnded(0), ReadPosted(0), Holders(1), ReadThreadId(0), KeptBytes(nullptr),
      KeptReader(), KeptSource()
{
    InitializeCriticalSection(&Lock.System);
    if (WinAPITable.MFCreateAttributes != nullptr) WinAPITable.MFCreateAttributes(&Attributes, 0);
}

D_SoundConvertMFByteStream::~D_SoundConvertMFByteStream()
{
    if (WakeEvent != nullptr) CloseHandle(WakeEvent);
    if (KeptBytes != nullptr) MediaCall_Free(KeptBytes);
    DeleteCriticalSection(&Lock.System);
}

void D_SoundConvertMFByteStream::Retire()
{
    Close();
    if (Attributes != nullptr) Attributes->Release();
    Attributes = nullptr;
    EnterCriticalSection(&Lock.System);
    IMFAsyncResult* pending = PendingResult;
    PendingResult = nullptr;
    LeaveCriticalSection(&Lock.System);
    if (pending != nullptr) pending->Release();
    LetGo();
}

void D_SoundConvertMFByteStream::LetGo()
{
    if (InterlockedDecrement(&Holders) == 0) delete this;
}

int D_SoundConvertMFByteStream::Start()
{
    WakeEvent = WinAPITable.CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (WakeEvent == nullptr) return -1;
    // The thread holds the block: its memory outlives the thread, whichever of it and the last reference
    // goes first.
    InterlockedIncrement(&Holders);
    ReadThread = WinAPITable.CreateThread(nullptr, 0, ReadThreadEntry, this, 0, &ReadThreadId);
    if (ReadThread == nullptr) {
        InterlockedDecrement(&Holders);
        CloseHandle(WakeEvent);
        WakeEvent = nullptr;
        return -1;
    }
    return 0;
}

DWORD WINAPI D_SoundConvertMFByteStream::ReadThreadEntry(void* parameter)
{
    D_SoundConvertMFByteStream* self = static_cast<D_SoundConvertMFByteStream*>(parameter);
    const MediaPlatformEntries& platform = MediaPlatform();
    for (;;) {
        WaitForSingleObject(self->WakeEvent, 16);
        EnterCriticalSection(&self->Lock.System);
        if (!self->ReadPosted) {
            // Asked to end with no read to answer: the end is decided under the lock, so that no read is
            // posted after it (BeginRead refuses from then on).
            if (self->ExitRequest) {
                self->ThreadEnded = 1;
                LeaveCriticalSection(&self->Lock.System);
                break;
            }
            LeaveCriticalSection(&self->Lock.System);
            continue;
        }
        // A read posted is answered even when the thread is asked to end, so that its caller hears
        // back; a detached stream delivers nothing. The read is made under the lock: every use of the
        // stream position is serialised by it.
        self->ReadPosted = 0;
        uint32_t got = 0;
        if (self->RequestedBytes != 0 && self->Source != nullptr)
            got = self->Source->ops.Read(self->ReadDestination, 1, self->RequestedBytes, self->Source->data);
        self->BytesRead = got > self->RequestedBytes ? self->RequestedBytes : got;
        IMFAsyncResult* result = self->PendingResult;
        result->AddRef();
        LeaveCriticalSection(&self->Lock.System);
        if (platform.MFInvokeCallback != nullptr) platform.MFInvokeCallback(result);
        result->Release();
    }
    self->LetGo();
    return 0;
}

HRESULT STDMETHODCALLTYPE D_SoundConvertMFByteStream::QueryInterface(REFIID iid, void** object)
{
    if (object == nullptr) return E_INVALIDARG;
    *object = nullptr;
    if (iid == IID_IMFByteStream || iid == IID_IUnknown) {
        AddRef();
        *object = static_cast<IMFByteStream*>(this);
        return S_OK;
    }
    if (iid == IID_IMFAttributes && Attributes != nullptr) {
        Attributes->AddRef();
        *object = Attributes;
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE D_SoundConvertMFByteStream::AddRef() { return ULONG(InterlockedIncrement(&ReferenceCount)); }

ULONG STDMETHODCALLTYPE D_SoundConvertMFByteStream::Release()
{
    LONG count = InterlockedDecrement(&ReferenceCount);
    if (count == 0) {
        Retire();
        return 0;
    }
    return ULONG(count);
}

HRESULT STDMETHODCALLTYPE D_SoundConvertMFByteStream::GetCapabilities(DWORD* capabilities)
{
    if (capabilities == nullptr) return E_INVALIDARG;
    *capabilities = MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_SoundConvertMFByteStream::GetLength(QWORD* length)
{
    if (length == nullptr) return E_INVALIDARG;
    *length = QWORD(Length);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_SoundConvertMFByteStream::SetLength(QWORD) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE D_SoundConvertMFByteStream::GetCurrentPosition(QWORD* position)
{
    if (position == nullptr) return E_INVALIDARG;
    EnterCriticalSection(&Lock.System);
    const bool attached = Source != nullptr;
    *position = attached ? QWORD(Source->ops.Tell(Source->data)) : 0;
    LeaveCriticalSection(&Lock.System);
    return attached ? S_OK : E_FAIL;
}

HRESULT STDMETHODCALLTYPE D_SoundConvertMFByteStream::SetCurrentPosition(QWORD position)
{
    return Seek(msoBegin, LONGLONG(position), 0, nullptr);
}

HRESULT STDMETHODCALLTYPE D_SoundConvertMFByteStream::IsEndOfStream(BOOL* end)
{
    if (end == nullptr) return E_INVALIDARG;
    EnterCriticalSection(&Lock.System);
    *end = Source == nullptr || Source->ops.Tell(Source->data) >= Length ? TRUE : FALSE;
    LeaveCriticalSection(&Lock.System);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_SoundConvertMFByteStream::Read(BYTE* buffer, ULONG count, ULONG* read)
{
    EnterCriticalSection(&Lock.System);
    if (ReadPending || Source == nullptr) {
        LeaveCriticalSection(&Lock.System);
        return E_FAIL;
    }
    uint32_t got = count != 0 ? Source->ops.Read(buffer, 1, count, Source->data) : 0;
    if (got > count) got = count;
    LeaveCriticalSection(&Lock.System);
    if (read != nullptr) *read = got;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_SoundConvertMFByteStream::BeginRead(BYTE* buffer, ULONG count, IMFAsyncCallback* callback,
                                                                IUnknown* state)
{
    const MediaPlatformEntries& platform = MediaPlatform();
    EnterCriticalSection(&Lock.System);
    if (ReadPending || ReadThread == nullptr || ThreadEnded || ExitRequest || Source == nullptr ||
        platform.MFCreateAsyncResult == nullptr) {
        LeaveCriticalSection(&Lock.System);
        return E_FAIL;
    }
    IMFAsyncResult* result = nullptr;
    HRESULT hr = platform.MFCreateAsyncResult(nullptr, callback, state, &result);
    if (FAILED(hr)) {
        LeaveCriticalSection(&Lock.System);
        return hr;
    }
    PendingResult = result;
    ReadDestination = buffer;
    RequestedBytes = count;
    ReadPending = 1;
    ReadPosted = 1;
    PositionAtBegin = Source->ops.Tell(Source->data);
    BytesRead = 0;
    SetEvent(WakeEvent);
    LeaveCriticalSection(&Lock.System);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_SoundConvertMFByteStream::EndRead(IMFAsyncResult* result, ULONG* read)
{
    EnterCriticalSection(&Lock.System);
    if (!ReadPending || ReadPosted || result == nullptr || result != PendingResult) {
        LeaveCriticalSection(&Lock.System);
        return E_FAIL;
    }
    if (read != nullptr) *read = BytesRead;
    PendingResult->Release();
    PendingResult = nullptr;
    ReadPending = 0;
    LeaveCriticalSection(&Lock.System);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_SoundConvertMFByteStream::Write(const BYTE*, ULONG, ULONG*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE D_SoundConvertMFByteStream::BeginWrite(const BYTE*, ULONG, IMFAsyncCallback*, IUnknown*)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE D_SoundConvertMFByteStream::EndWrite(IMFAsyncResult*, ULONG*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE D_SoundConvertMFByteStream::Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD,
                                                           QWORD* current)
{
    if (origin != msoBegin && origin != msoCurrent) return E_INVALIDARG;
    EnterCriticalSection(&Lock.System);
    const bool attached = Source != nullptr;
    if (!ReadPending && attached) {
        Source->ops.Seek(Source->data, offset, origin == msoCurrent ? SeekOrigin_Current : SeekOrigin_Start);
        if (current != nullptr) *current = QWORD(Source->ops.Tell(Source->data));
    }
    LeaveCriticalSection(&Lock.System);
    return attached ? S_OK : E_FAIL;
}

HRESULT STDMETHODCALLTYPE D_SoundConvertMFByteStream::Flush() { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE D_SoundConvertMFByteStream::Close()
{
    // The platform and the converter may close it at once: the first to come takes the thread's handle
    // and waits (bounded) for the thread's end, the other waits for the thread to report it. The wake
    // event stays until the block goes (the thread holds it: that is after its end).
    EnterCriticalSection(&Lock.System);
    ExitRequest = 1;
    const HANDLE thread = ReadThread;
    ReadThread = nullptr;
    const bool started = WakeEvent != nullptr;
    if (started) SetEvent(WakeEvent);
    LeaveCriticalSection(&Lock.System);
    // (The read thread itself closing it, from a callback it invoked, does not wait for itself.)
    const bool onReadThread = GetCurrentThreadId() == ReadThreadId;
    if (thread != nullptr) {
        if (!onReadThread) WaitForSingleObject(thread, MediaCall_TimeLimitMs);
        CloseHandle(thread);
    } else if (started && !onReadThread) {
        for (DWORD waited = 0; !ThreadEnded && waited < MediaCall_TimeLimitMs; waited += 2) Sleep(2);
    }
    return S_OK;
}

void D_SoundConvertMFByteStream::Detach()
{
    EnterCriticalSection(&Lock.System);
    Source = nullptr;
    LeaveCriticalSection(&Lock.System);
    Close();
}

void D_SoundConvertMFByteStream::KeepBytes()
{
    EnterCriticalSection(&Lock.System);
    uint8_t* copy = nullptr;
    if (Source != nullptr && KeptBytes == nullptr && Length > 0 && uint64_t(Length) <= 0xFFFFFFFFull &&
        uint64_t(Length) <= uint64_t(SIZE_MAX))
        copy = static_cast<uint8_t*>(MediaCall_Allocate(size_t(Length)));
    if (copy != nullptr) {
        const int64_t position = Source->ops.Tell(Source->data);
        Source->ops.Seek(Source->data, 0, SeekOrigin_Start);
        uint64_t got = 0;
        while (got < uint64_t(Length)) {
            const uint64_t left = uint64_t(Length) - got;
            const uint32_t read = Source->ops.Read(copy + got, 1, uint32_t(left < 65536 ? left : 65536), Source->data);
            if (read == 0) break;
            got += read;
        }
        KeptBytes = copy;
        KeptReader.data = copy;
        KeptReader.size = uint32_t(got);
        KeptReader.position = 0;
        KeptReader.endFlag = 0;
        KeptSource.ops = *File_GetMemStreamOps();
        KeptSource.data = &KeptReader;
        KeptSource.ops.Seek(&KeptReader, position < 0 ? 0 : position, SeekOrigin_Start);
        Source = &KeptSource;
    }
    LeaveCriticalSection(&Lock.System);
    if (copy == nullptr) Detach();
}

D_SoundConvertMFByteStream* SoundConvertMF_CreateByteStream(Stream* source, int64_t length)
{
    D_SoundConvertMFByteStream* stream = new D_SoundConvertMFByteStream(source, length);
    if (stream == nullptr) return nullptr;
    if (stream->Attributes == nullptr || stream->Start() != 0) {
        stream->Release();
        return nullptr;
    }
    return stream;
}

// ---- Converter ---------------------------------------------------------------------------------------

namespace {

SoundConvertMFArea* MF(SoundConvertRecord* record) { return SoundConvert_Area<SoundConvertMFArea>(record); }

constexpr int64_t MF_UnitsPerSecond = 10000000;

// value x multiplier / divisor rounded down, for non-negative values, without overflow on the way.
int64_t MF_MulDiv(int64_t value, int64_t multiplier, int64_t divisor)
{
    if (value <= 0 || multiplier <= 0 || divisor <= 0) return 0;
    return value / divisor * multiplier + value % divisor * multiplier / divisor;
}

// The time of a sample, in 100-ns units, rounded up: a time rounded down lies inside the sample before,
// and the source would start from that one.
int64_t MF_SampleTime(int64_t sample, int64_t rate)
{
    int64_t time = MF_MulDiv(sample, MF_UnitsPerSecond, rate);
    return MF_MulDiv(time, rate, MF_UnitsPerSecond) < sample ? time + 1 : time;
}

template <typename T> void MF_ReleaseInterface(T*& object)
{
    if (object != nullptr) object->Release();
    object = nullptr;
}

// ---- Reader calls on the converter's worker ---------------------------------------------------------------
//
// Every call on the platform's reader (making it and asking it for PCM, reading a sample, letting go of
// it) runs on the converter's worker with the platform time limit: under Wine the decoders may never
// answer on a damaged stream, and a sound is refilled under the Sound lock. A call works on a block of its
// own on the process heap and holds the reader's one reference while it runs (the area's goes back once
// it returns): a call given up takes the reader with it to the worker's thread, where its last reference
// is let go of, as every other time. A seek is carried out by the next read, in the same call, so that
// the reader is never let go of while its source still moves (MediaCall_Reader_Settle).

enum MFCallKind { MFCall_Open, MFCall_Read, MFCall_Release };

struct MFCall {
    MFCallKind Kind;
    D_SoundConvertMFByteStream* ByteStream;  // open: the stream the reader reads (one reference)
    bool ReadFirst;                          // open: read one sample (the decoded type may change with it)
                                             // and take the duration
    IMFSourceReader* Reader;                 // the reader's reference (open: the answer)
    int32_t Settled;                         // the reader's source works on nothing it was asked
    IMFMediaType* RequestedType;
    IMFMediaType* CurrentType;
    int64_t Duration;                        // 100-ns units
    bool Seek;                               // read: move to Time first
    int64_t Time;                            // read: where to move; then the sample's time stamp
    DWORD Flags;                             // read
    IMFSample* Sample;                       // read
};

constexpr DWORD MF_AudioStream = DWORD(MF_SOURCE_READER_FIRST_AUDIO_STREAM);

// The reader goes: settled first where its source may still work on something it was asked. On the
// worker's thread (or, without one, the converter's).
void MF_Call_LetGoOfReader(MFCall* call)
{
    if (call->Reader == nullptr) return;
    if (!call->Settled) MediaCall_Reader_Settle(call->Reader, MF_AudioStream);
    MF_ReleaseInterface(call->Reader);
}

void MF_Call_Free(void* context)
{
    MFCall* call = static_cast<MFCall*>(context);
    MF_ReleaseInterface(call->Sample);
    MF_ReleaseInterface(call->CurrentType);
    MF_ReleaseInterface(call->RequestedType);
    MF_Call_LetGoOfReader(call);
    MF_ReleaseInterface(call->ByteStream);
    MediaCall_Free(call);
}

void MF_Call_SetPosition(IMFSourceReader* reader, int64_t time)
{
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_I8;
    value.hVal.QuadPart = time;
    reader->SetCurrentPosition(GUID_NULL, value);
}

// Reads a sample into the call; the reader is settled when one came.
HRESULT MF_Call_ReadSample(MFCall* call)
{
    call->Settled = 0;
    const HRESULT hr = call->Reader->ReadSample(MF_AudioStream, 0, nullptr, &call->Flags, &call->Time, &call->Sample);
    call->Settled = SUCCEEDED(hr) && call->Sample != nullptr ? 1 : 0;
    return hr;
}

// The reader over the byte stream, asked for PCM from the first audio stream. The entries it needs are
// taken before the platform is first asked: a creation given up may come back after the library's end.
HRESULT MF_Call_Open(MFCall* call)
{
    const auto createReader = WinAPITable.MFCreateSourceReaderFromByteStream;
    const auto createType = WinAPITable.MFCreateMediaType;
    const auto clear = MediaPlatform().PropVariantClear;
    call->Settled = 1;  // a reader asked for nothing has its source idle
    HRESULT hr = createReader(call->ByteStream, nullptr, &call->Reader);
    if (FAILED(hr) || call->Reader == nullptr) return FAILED(hr) ? hr : E_FAIL;
    if (FAILED(hr = createType(&call->RequestedType))) return hr;
    if (FAILED(hr = call->RequestedType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio)) ||
        FAILED(hr = call->RequestedType->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM)) ||
        FAILED(hr = call->Reader->SetCurrentMediaType(MF_AudioStream, nullptr, call->RequestedType)) ||
        FAILED(hr = call->Reader->GetCurrentMediaType(MF_AudioStream, &call->CurrentType)) ||
        FAILED(hr = call->Reader->SetStreamSelection(MF_AudioStream, TRUE)))
        return hr;
    if (!call->ReadFirst) return S_OK;
    if (FAILED(hr = MF_Call_ReadSample(call))) return hr;
    MF_ReleaseInterface(call->Sample);
    if (call->Flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) {
        MF_ReleaseInterface(call->CurrentType);
        if (FAILED(hr = call->Reader->GetCurrentMediaType(MF_AudioStream, &call->CurrentType))) return hr;
    }
    PROPVARIANT duration;
    PropVariantInit(&duration);
    if (SUCCEEDED(call->Reader->GetPresentationAttribute(DWORD(MF_SOURCE_READER_MEDIASOURCE), MF_PD_DURATION, &duration))) {
        if (duration.vt == VT_UI8) call->Duration = int64_t(duration.uhVal.QuadPart);
        else if (duration.vt == VT_I8) call->Duration = duration.hVal.QuadPart;
        if (clear != nullptr) clear(&duration);
    }
    return S_OK;
}

HRESULT MF_Call_Body(void* context)
{
    MFCall* call = static_cast<MFCall*>(context);
    switch (call->Kind) {
    case MFCall_Open:
        return MF_Call_Open(call);
    case MFCall_Read:
        if (call->Seek) {
            call->Settled = 0;
            MF_Call_SetPosition(call->Reader, call->Time);
        }
        return MF_Call_ReadSample(call);
    case MFCall_Release:
        // The last reference shuts the platform's source down, which waits for its threads.
        MF_Call_LetGoOfReader(call);
        return S_OK;
    }
    return E_FAIL;
}

// A call that takes the area's reader (and its settled state) for as long as it runs.
MFCall* MF_Call_Make(MFCallKind kind, SoundConvertMFArea* area)
{
    MFCall* call = static_cast<MFCall*>(MediaCall_Allocate(sizeof(MFCall)));
    if (call == nullptr) return nullptr;
    call->Kind = kind;
    call->Settled = 1;
    if (area != nullptr) {
        call->Reader = area->Reader;
        call->Settled = area->ReaderSettled;
        area->Reader = nullptr;
    }
    return call;
}

// A call that returned (or never ran) gives the reader back to the area.
void MF_Call_GiveBack(MFCall* call, SoundConvertMFArea* area)
{
    if (call->Reader == nullptr) return;
    area->Reader = call->Reader;
    area->ReaderSettled = call->Settled;
    call->Reader = nullptr;
}

MediaCallOutcome MF_Call_Run(SoundConvertMFArea* area, MFCall* call, MediaCallBudget* budget, HRESULT* result);

// Lets go of the reader (its last reference on the worker, within the time limit) and its types, then cuts
// the byte stream off the record's stream before letting go of it: the platform may hold it for a while
// longer, and the stream may be read by a new byte stream (a rebuilt reader) or be gone (the record
// closed) meanwhile.
void MF_ReleaseReaderChain(SoundConvertMFArea* area)
{
    if (area->Reader != nullptr && !MediaCall_Worker_IsGone(area->Worker)) {
        MFCall* call = MF_Call_Make(MFCall_Release, area);
        if (call != nullptr) {
            HRESULT hr = E_FAIL;
            if (MF_Call_Run(area, call, nullptr, &hr) != MediaCall_GivenUp) MF_Call_Free(call);
        }
    }
    // Without a worker (none could be made, or one given up with another call) the reader goes here.
    if (area->Reader != nullptr) {
        if (!area->ReaderSettled) MediaCall_Reader_Settle(area->Reader, MF_AudioStream);
        MF_ReleaseInterface(area->Reader);
    }
    area->ReaderSettled = 1;
    area->SeekPending = 0;
    MF_ReleaseInterface(area->CurrentType);
    MF_ReleaseInterface(area->RequestedType);
    if (area->ByteStream != nullptr) area->ByteStream->Detach();
    MF_ReleaseInterface(area->ByteStream);
}

// Runs a call on the converter's worker. Returned: the platform's answer in *result; the reader is the
// area's again and the caller frees the call. Given up: the call, its reader and the worker go on without
// the converter, which lets go of the rest of its reader chain (but for the byte stream, which reads on
// until the record is closed) and refuses the bytes from now on (the decoders got stuck on them): it has
// no data any more; the caller must not touch the call. Not started:
// E_FAIL, the reader is the area's again; the caller frees the call.
MediaCallOutcome MF_Call_Run(SoundConvertMFArea* area, MFCall* call, MediaCallBudget* budget, HRESULT* result)
{
    const MFCallKind kind = call->Kind;
    const DWORD limit = kind == MFCall_Release ? MediaCall_TimeLimit() : MediaCall_Budget_CallLimit(budget);
    const MediaCallOutcome outcome = MediaCall_Worker_Run(area->Worker, MF_Call_Body, MF_Call_Free, call, limit, result);
    if (outcome == MediaCall_GivenUp) {
        Log_AddTextUTF16(kind == MFCall_Open ? L"Media Foundation のソースリーダーの作成が時間内に終わらなかったため中止しました\n"
                                             : L"Media Foundation の音声デコーダーが時間内に応答しなかったため中止しました\n");
        if (area->InputKnown) MediaCall_Input_NoteGivenUp(&area->Input);
        // When the call comes back, its reader is settled before it is let go of (its source may still
        // work on what it was asked): from its bytes, so the byte stream stays on the record's stream,
        // and on a copy of its bytes once the record is closed. (A reader's making given up has its
        // byte stream cut off at the close.)
        if (area->GivenUpByteStream == nullptr) {
            area->GivenUpByteStream = area->ByteStream;
            area->GivenUpKeepsBytes = kind != MFCall_Open;
            area->ByteStream = nullptr;
        }
        MF_ReleaseReaderChain(area);
        return outcome;
    }
    if (outcome == MediaCall_NotStarted) *result = E_FAIL;
    MF_Call_GiveBack(call, area);
    return outcome;
}

void MF_FreeAll(SoundConvertMFArea* area)
{
    MF_ReleaseReaderChain(area);
    // The reader a call given up holds is settled from its bytes once the call comes back: they stay
    // with its byte stream, the record's Stream going now.
    if (area->GivenUpByteStream != nullptr) {
        if (area->GivenUpKeepsBytes) area->GivenUpByteStream->KeepBytes();
        else area->GivenUpByteStream->Detach();
    }
    MF_ReleaseInterface(area->GivenUpByteStream);
    MediaCall_Worker_Destroy(area->Worker);
    area->Worker = nullptr;
    if (area->SampleBuffer != nullptr) Memory_Free(area->SampleBuffer);
    area->SampleBuffer = nullptr;
    area->SampleCapacity = 0;
    area->Consumed = area->Held = 0;
}

// Moves the reader, in 100-ns units: with its next read.
void MF_SetReaderPosition(SoundConvertMFArea* area, int64_t time)
{
    area->SeekPending = 1;
    area->SeekTime = time;
}

// The next sample of the first audio stream (after the pending move, if any): the platform's answer, or a
// failure (E_FAIL without a reader or when the call did not run; *givenUp set when it was given up).
HRESULT MF_ReadSample(SoundConvertMFArea* area, DWORD* flags, LONGLONG* timeStamp, IMFSample** sample, bool* givenUp)
{
    *flags = 0;
    *timeStamp = 0;
    *sample = nullptr;
    *givenUp = false;
    if (area->Reader == nullptr) return E_FAIL;
    MFCall* call = MF_Call_Make(MFCall_Read, area);
    if (call == nullptr) return E_OUTOFMEMORY;
    call->Seek = area->SeekPending != 0;
    call->Time = area->SeekTime;
    area->SeekPending = 0;
    HRESULT hr = E_FAIL;
    const MediaCallOutcome outcome = MF_Call_Run(area, call, nullptr, &hr);
    if (outcome == MediaCall_GivenUp) {
        *givenUp = true;
        return E_FAIL;
    }
    if (outcome == MediaCall_Returned) {
        *flags = call->Flags;
        *timeStamp = call->Time;
        *sample = call->Sample;
        call->Sample = nullptr;
    }
    MF_Call_Free(call);
    return hr;
}

// The stream's length, the position left at 0.
int64_t MF_MeasureStream(SoundConvertRecord* record)
{
    record->Source.ops.Seek(record->Source.data, 0, SeekOrigin_End);
    int64_t length = record->Source.ops.Tell(record->Source.data);
    record->Source.ops.Seek(record->Source.data, 0, SeekOrigin_Start);
    return length;
}

// Byte stream, reader and the request for PCM (and with readFirst the first read and the duration, the
// next read moving back to the start) into the area. 0, -1, or SOUND_CONVERT_GIVEN_UP.
int MF_OpenReader(SoundConvertRecord* record, SoundConvertMFArea* area, int64_t length, bool readFirst,
                  MediaCallBudget* budget)
{
    area->ByteStream = SoundConvertMF_CreateByteStream(&record->Source, length);
    if (area->ByteStream == nullptr) return -1;
    MFCall* call = MF_Call_Make(MFCall_Open, nullptr);
    if (call == nullptr) return -1;
    call->ByteStream = area->ByteStream;
    call->ByteStream->AddRef();
    call->ReadFirst = readFirst;
    HRESULT hr = E_FAIL;
    const MediaCallOutcome outcome = MF_Call_Run(area, call, budget, &hr);
    if (outcome == MediaCall_GivenUp) return SOUND_CONVERT_GIVEN_UP;
    // What the call made is the area's now (the reader came back with the call); on a failure it goes at
    // once, the reader on the worker (its release waits for the platform's threads).
    area->RequestedType = call->RequestedType;
    area->CurrentType = call->CurrentType;
    if (readFirst) area->Duration = call->Duration;
    call->RequestedType = call->CurrentType = nullptr;
    MF_Call_Free(call);
    if (outcome != MediaCall_Returned || FAILED(hr) || area->Reader == nullptr) {
        MF_ReleaseReaderChain(area);
        return -1;
    }
    if (readFirst) MF_SetReaderPosition(area, 0);
    return 0;
}

// The decoded type as a WAVEFORMATEX (freed with CoTaskMemFree); null when it cannot be had.
WAVEFORMATEX* MF_CurrentFormat(SoundConvertMFArea* area)
{
    WAVEFORMATEX* format = nullptr;
    UINT32 size = 0;
    if (area->CurrentType == nullptr ||
        FAILED(WinAPITable.MFCreateWaveFormatExFromMFMediaType(area->CurrentType, &format, &size, 0)))
        return nullptr;
    if (format != nullptr && size < 16) {
        WinAPITable.CoTaskMemFree(format);
        return nullptr;
    }
    return format;
}

// 0, -1, or SOUND_CONVERT_GIVEN_UP.
int MF_Setup(SoundConvertRecord* record, SoundConvertMFArea* area, WAVEFORMATEX** format, MediaCallBudget* budget)
{
    int64_t here = record->Source.ops.Tell(record->Source.data);
    record->Source.ops.Seek(record->Source.data, 0, SeekOrigin_End);
    int64_t length = record->Source.ops.Tell(record->Source.data);
    record->Source.ops.Seek(record->Source.data, here < 0 ? 0 : here, SeekOrigin_Start);
    if (length <= 0) return -1;
    if (MovieWin_StartupMediaFoundation() != 0) return -1;
    if ((area->Worker = MediaCall_Worker_Create()) == nullptr) return -1;
    const int opened = MF_OpenReader(record, area, length, true, budget);
    if (opened != 0) return opened;
    // A reader made: the platform's decoders are loaded.
    MediaCall_NotePlatformLoaded();
    if ((*format = MF_CurrentFormat(area)) == nullptr) return -1;
    if (area->Duration < 0) area->Duration = 0;

    area->SampleBuffer = static_cast<uint8_t*>(Memory_Allocate(4096, "VtSoundConvertMF", __LINE__));
    if (area->SampleBuffer == nullptr) return -1;
    area->SampleCapacity = 4096;
    area->Consumed = area->Held = 0;

    const WAVEFORMATEX* f = *format;
    if (f->nChannels == 0 || f->nSamplesPerSec == 0 || f->wBitsPerSample == 0 || f->wBitsPerSample % 8 != 0) return -1;
    SoundConvert_SetPcmOutput(record, f->nChannels, int(f->nSamplesPerSec), f->wBitsPerSample);
    int64_t blockAlign = record->OutputFormat.nBlockAlign;
    record->StagingSize = (4096 + blockAlign - 1) / blockAlign * blockAlign;
    record->DataSize = MF_MulDiv(area->Duration, record->OutputFormat.nAvgBytesPerSec, MF_UnitsPerSecond);
    return 0;
}

// Rebuilds the reader chain after a failed read and reads again at the current output position.
HRESULT MF_ReadAfterRebuild(SoundConvertRecord* record, SoundConvertMFArea* area, DWORD* flags, LONGLONG* timeStamp,
                            IMFSample** sample, bool* givenUp)
{
    *givenUp = false;
    MF_ReleaseReaderChain(area);
    int64_t length = MF_MeasureStream(record);
    if (length <= 0 || MF_OpenReader(record, area, length, false, nullptr) != 0) return E_FAIL;
    int64_t sampleAt = (record->Position + record->Staged) / record->OutputFormat.nBlockAlign;
    MF_SetReaderPosition(area, MF_SampleTime(sampleAt, record->OutputFormat.nSamplesPerSec));
    return MF_ReadSample(area, flags, timeStamp, sample, givenUp);
}

// Reads the next sample that carries bytes at or after the record's position into the sample buffer.
// 0, or -1 at the end of the data.
int MF_FetchSample(SoundConvertRecord* record, SoundConvertMFArea* area)
{
    const int64_t blockAlign = record->OutputFormat.nBlockAlign;
    const int64_t rate = record->OutputFormat.nSamplesPerSec;
    bool rebuilt = false;
    for (;;) {
        DWORD flags = 0;
        LONGLONG timeStamp = 0;
        IMFSample* sample = nullptr;
        // A reader given up (the platform did not answer) is not made again: it is stuck on this stream.
        if (area->Reader == nullptr) return -1;
        bool givenUp = false;
        HRESULT hr = MF_ReadSample(area, &flags, &timeStamp, &sample, &givenUp);
        if (givenUp) return -1;
        if (FAILED(hr) || (flags & MF_SOURCE_READERF_ERROR)) {
            if (sample != nullptr) sample->Release();
            sample = nullptr;
            if (rebuilt) return -1;
            rebuilt = true;
            flags = 0;
            hr = MF_ReadAfterRebuild(record, area, &flags, &timeStamp, &sample, &givenUp);
            if (FAILED(hr) || (flags & MF_SOURCE_READERF_ERROR)) {
                if (sample != nullptr) sample->Release();
                return -1;
            }
        }
        if (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) {
            if (sample != nullptr) sample->Release();
            continue;
        }
        if ((flags & MF_SOURCE_READERF_ENDOFSTREAM) || sample == nullptr) {
            if (sample != nullptr) sample->Release();
            return -1;
        }
        // Where the sample starts, in whole frames (rounded to the nearest, so that contiguous samples
        // whose time stamps were truncated to 100 ns meet exactly).
        int64_t startFrame = timeStamp < 0 ? -MF_MulDiv(-timeStamp * 2, rate, MF_UnitsPerSecond) / 2
                                           : (MF_MulDiv(timeStamp, rate * 2, MF_UnitsPerSecond) + 1) / 2;
        int64_t startByte = startFrame * blockAlign;

        IMFMediaBuffer* buffer = nullptr;
        if (FAILED(sample->ConvertToContiguousBuffer(&buffer)) || buffer == nullptr) {
            sample->Release();
            return -1;
        }
        BYTE* data = nullptr;
        DWORD length = 0;
        int result = 0;
        if (FAILED(buffer->Lock(&data, nullptr, &length))) {
            result = -1;
        } else {
            int64_t skip = record->Position - startByte;
            if (length == 0) {
                result = -1;
            } else if (skip >= int64_t(length)) {
                result = 1;  // wholly before the position: the next one
            } else {
                if (int64_t(length) + 4096 > INT32_MAX) {
                    result = -1;
                } else if (int64_t(length) > area->SampleCapacity) {
                    uint8_t* grown = static_cast<uint8_t*>(
                        Memory_Allocate(uint32_t(length) + 4096, "VtSoundConvertMF", __LINE__));
                    if (grown == nullptr) {
                        result = -1;
                    } else {
                        Memory_Free(area->SampleBuffer);
                        area->SampleBuffer = grown;
                        area->SampleCapacity = int32_t(length) + 4096;
                    }
                }
                if (result == 0) {
                    memcpy(area->SampleBuffer, data, length);
                    area->Held = int32_t(length);
                    // A sample that straddles the position starts at it.
                    area->Consumed = skip > 0 ? int32_t(skip) : 0;
                }
            }
            if (FAILED(buffer->Unlock())) result = -1;
        }
        buffer->Release();
        sample->Release();
        if (result <= 0) return result;
    }
}

}  // namespace

int SoundConvertWin_MF_Setup(SoundConvertRecord* record, MediaCallBudget* budget, const MediaCallInput* input)
{
    WinAPI_EnsureLoaded();
    if (WinAPITable.MfplatDLL == nullptr || WinAPITable.MfreadwriteDLL == nullptr || WinAPITable.MFStartup == nullptr ||
        WinAPITable.MFCreateMediaType == nullptr || WinAPITable.MFCreateWaveFormatExFromMFMediaType == nullptr ||
        WinAPITable.MFCreateAttributes == nullptr || WinAPITable.MFCreateAsyncResult == nullptr ||
        WinAPITable.MFInvokeCallback == nullptr || WinAPITable.MFCreateSourceReaderFromURL == nullptr ||
        WinAPITable.MFCreateSourceReaderFromByteStream == nullptr)
        return -1;
    SoundConvertMFArea* area = MF(record);
    memset(record->Area, 0, sizeof(record->Area));
    area->ReaderSettled = 1;
    if (input != nullptr) {
        area->Input = *input;
        area->InputKnown = 1;
    }
    WAVEFORMATEX* format = nullptr;
    int result = MF_Setup(record, area, &format, budget);
    if (format != nullptr) WinAPITable.CoTaskMemFree(format);
    if (result != 0) {
        MF_FreeAll(area);
        return result == SOUND_CONVERT_GIVEN_UP ? SOUND_CONVERT_GIVEN_UP : -1;
    }
    record->Kind = SoundConvertKind_MediaFoundation;
    return 0;
}

int SoundConvertWin_MF_Step(SoundConvertRecord* record)
{
    SoundConvertMFArea* area = MF(record);
    if (area->Held == area->Consumed && MF_FetchSample(record, area) != 0) return -1;
    const int64_t blockAlign = record->OutputFormat.nBlockAlign;
    int64_t available = int64_t(area->Held) - area->Consumed;
    int64_t n = available < record->StagingSize ? available : record->StagingSize;
    memcpy(record->StagingBuffer, area->SampleBuffer + area->Consumed, size_t(n));
    // A part frame at the end of a sample is completed with silence: never past the held bytes.
    int64_t whole = (n + blockAlign - 1) / blockAlign * blockAlign;
    if (whole > n) memset(record->StagingBuffer + n, 0, size_t(whole - n));
    area->Consumed += int32_t(n);
    record->Staged = whole;
    return 0;
}

void SoundConvertWin_MF_Seek(SoundConvertRecord* record, int64_t sample)
{
    SoundConvertMFArea* area = MF(record);
    if (area->Reader != nullptr)
        MF_SetReaderPosition(area, MF_SampleTime(sample, record->OutputFormat.nSamplesPerSec));
    area->Consumed = area->Held = 0;
    record->Staged = 0;
    record->StagingOffset = 0;
    record->Position = sample * record->OutputFormat.nBlockAlign;
}

int64_t SoundConvertWin_MF_GetTotalBytes(SoundConvertRecord* record)
{
    return MF_MulDiv(MF(record)->Duration, record->OutputFormat.nAvgBytesPerSec, MF_UnitsPerSecond);
}

void SoundConvertWin_MF_Close(SoundConvertRecord* record) { MF_FreeAll(MF(record)); }

}  // namespace Vantrel
