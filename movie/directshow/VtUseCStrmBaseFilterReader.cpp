// VtUseCStrmBaseFilterReader: the asynchronous reader filter: queued reads served by a worker
// thread, synchronous reads on the caller's thread, flushing, and the memory stream it reads from.
#include <string.h>

#include <initializer_list>

#include "movie/directshow/VtUseCStrmBaseFilterInternal.h"
#include "movie/directshow/VtUseCStrmBaseFilterReader.h"

namespace Vantrel {

// Serves byte reads from a stream to a downstream pin, either queued and served later or done at
// once on the caller's thread. D_CAsyncOutputPin turns each sample's times into a byte position
// and length and passes them to D_CAsyncIo. D_CAsyncIo queues requests on a work list, and a
// worker thread started on the first queued request moves each one, once read, to a done list that
// WaitForNext drains. ListLock guards both lists and the flush and in-progress counters, and four
// events connect producers, the worker and waiters. D_CMemStream supplies the bytes from a
// caller-owned buffer and can pace its reads to a byte rate; D_CAsyncReader owns the pin and the
// I/O object.
const CLSID CLSID_D_AsyncReader = {0xC553F2C0, 0x1529, 0x11D0, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};

// A stream's read that reports this success marks its sample as a discontinuity.
constexpr HRESULT StrmBase_ReadDiscontinuity = (HRESULT)0x00040000;

// Sample times of the pull model carry byte positions in these units.
constexpr LONGLONG StrmBase_BytePositionUnit = 10000000;

// ---- Memory stream -----------------------------------------------------------------------------------

D_CMemStream::D_CMemStream(const BYTE* data, LONGLONG length, DWORD rate)
    : Data(data), Length(length < 0 ? 0 : length), Position(0), Rate(rate), StartTime(0)
{
    // The start time anchors the rate pacing in Read and the available count in Size.
    StartTime = MediaPlatform().timeGetTime();
}

D_CMemStream* StrmBase_MemStream_Create(const void* data, LONGLONG length, DWORD rate)
{
    // Null data is accepted only with a zero length, which gives an empty stream.
    if (data == nullptr && length > 0) return nullptr;
    return new (__FILE__, __LINE__) D_CMemStream((const BYTE*)data, length, rate);
}

// The reader and I/O objects never delete their stream, so the creator releases it through this
// call.
void StrmBase_Stream_Delete(D_CAsyncStream* stream) { delete stream; }

HRESULT D_CMemStream::SetPointer(LONGLONG position)
{
    // Position == Length is allowed and leaves nothing to read. A position outside the range is
    // refused with S_FALSE, which Process turns into a zero-length read.
    if (position < 0 || position > Length) return S_FALSE;
    Position = position;
    return S_OK;
}

HRESULT D_CMemStream::Read(BYTE* buffer, DWORD count, BOOL aligned, DWORD* read)
{
    StrmBase_AutoLock lock(&StreamLock);
    LONGLONG left = Length - Position;
    // The count is clipped to the bytes left, so a read at or past the end copies nothing and
    // still returns S_OK.
    if ((LONGLONG)count > left) count = (DWORD)(left > 0 ? left : 0);
    // Rate is in bytes per millisecond. For example, with Rate 1000, Position 0 and count 5000 the
    // bytes are due at 5 ms, so if 2 ms have passed the call sleeps 3 ms.
    if (Rate != StrmBase_MemStream_NoRateLimit && Rate != 0) {
        // The bytes up to the end of this read are due (position + count) / rate ms after the start.
        LONGLONG due = (Position + (LONGLONG)count) / (LONGLONG)Rate;
        // The difference is taken as a DWORD, so it stays correct when the millisecond counter
        // wraps.
        LONGLONG elapsed = (LONGLONG)(DWORD)(MediaPlatform().timeGetTime() - StartTime);
        if (due > elapsed) ::Sleep((DWORD)(due - elapsed));
    }
    if (count > 0) memcpy(buffer, Data + Position, count);
    Position += count;
    if (read != nullptr) *read = count;
    return S_OK;
}

// Size returns the full length. When `available` is non-null it also reports how many bytes the
// pacing has released so far.
LONGLONG D_CMemStream::Size(LONGLONG* available)
{
    if (available != nullptr) {
        if (Rate == StrmBase_MemStream_NoRateLimit || Rate == 0) {
            *available = Length;
        } else {
            LONGLONG elapsed = (LONGLONG)(DWORD)(MediaPlatform().timeGetTime() - StartTime);
            // For example, with Rate 100 and 30 ms elapsed, 3000 bytes are available, capped at
            // Length.
            LONGLONG reached = elapsed * (LONGLONG)Rate;
            *available = reached < Length ? reached : Length;
        }
    }
    return Length;
}

// Alignment 1 means every position, length and buffer passes the alignment checks.
DWORD D_CMemStream::Alignment() { return 1; }

void D_CMemStream::Lock() { StreamLock.Lock(); }

void D_CMemStream::Unlock() { StreamLock.Unlock(); }

// ---- I/O object --------------------------------------------------------------------------------------

D_CAsyncIo::D_CAsyncIo(D_CAsyncStream* stream)
    : Stream(stream), Flushing(0), InProgress(0), WaitingForAll(0), Thread(nullptr)
{
    StrmBase_PtrList_Init(&WorkList);
    StrmBase_PtrList_Init(&DoneList);
    // WorkEvent, DoneEvent and StopEvent are manual-reset and stay set until reset explicitly.
    // AllDoneEvent is auto-reset, so each wait on it consumes one signal.
    WorkEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DoneEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    AllDoneEvent = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    StopEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

// Flushing first makes sure no request is left running. Signalling StopEvent then ends the worker
// before the lists and events are released.
D_CAsyncIo::~D_CAsyncIo()
{
    BeginFlush();
    if (StopEvent != nullptr) ::SetEvent(StopEvent);
    if (Thread != nullptr) {
        ::WaitForSingleObject(Thread, INFINITE);
        ::CloseHandle(Thread);
        Thread = nullptr;
    }
    // Requests still on either list are freed here; their samples are not released.
    for (StrmBase_PtrList* list : {&WorkList, &DoneList}) {
        void* request;
        while ((request = StrmBase_PtrList_RemoveHead(list)) != nullptr) MediaCall_Free(request);
        StrmBase_PtrList_Free(list);
    }
    for (HANDLE event : {WorkEvent, DoneEvent, AllDoneEvent, StopEvent})
        if (event != nullptr) ::CloseHandle(event);
}

// Process runs one request under the stream's own lock, so the seek and the read cannot interleave
// with another reader. It is used both by the worker and by SyncRead.
void D_CAsyncIo::Process(StrmBase_AsyncRequest* request)
{
    request->Stream->Lock();
    HRESULT hr = request->Stream->SetPointer(request->Position);
    if (hr == S_OK) {
        DWORD read = 0;
        hr = request->Stream->Read(request->Buffer, (DWORD)request->Length, request->Aligned, &read);
        // The discontinuity success code is folded into S_OK once the sample carries the flag.
        if (hr == StrmBase_ReadDiscontinuity) {
            if (request->Sample != nullptr) request->Sample->SetDiscontinuity(TRUE);
            hr = S_OK;
        }
        if (SUCCEEDED(hr)) {
            // A short read shrinks Length to the bytes actually read and marks the result S_FALSE.
            // WaitForNext later decides whether that counts as the end of the stream.
            if ((LONG)read < request->Length) {
                request->Length = (LONG)read;
                hr = S_FALSE;
            } else {
                hr = S_OK;
            }
        }
    } else {
        // A position outside the stream reads nothing.
        request->Length = 0;
    }
    request->Stream->Unlock();
    // When the seek failed, the seek's own code becomes the result.
    request->Result = hr;
}

DWORD WINAPI D_CAsyncIo::ThreadProc(LPVOID parameter) { return static_cast<D_CAsyncIo*>(parameter)->ThreadLoop(); }

DWORD D_CAsyncIo::ThreadLoop()
{
    // StopEvent is listed first, so when both events are set the wait reports the stop and the
    // loop ends.
    HANDLE events[2] = {StopEvent, WorkEvent};
    for (;;) {
        DWORD woken = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
        // Any outcome other than WorkEvent, including a failed wait, ends the thread.
        if (woken != WAIT_OBJECT_0 + 1) return 0;
        StrmBase_AsyncRequest* request = nullptr;
        {
            StrmBase_AutoLock lock(&ListLock);
            request = (StrmBase_AsyncRequest*)StrmBase_PtrList_RemoveHead(&WorkList);
            // WorkEvent is reset under the same lock that Request uses to add work and set it, so
            // a new request's signal cannot be lost.
            if (WorkList.Count == 0) ::ResetEvent(WorkEvent);
            // InProgress is raised under the lock. BeginFlush therefore either finds the request
            // still queued or sees it counted as running.
            if (request != nullptr) InProgress++;
        }
        // An empty list after a wake-up, for example after a flush emptied it, simply waits again.
        if (request == nullptr) continue;
        Process(request);
        StrmBase_AutoLock lock(&ListLock);
        if (StrmBase_PtrList_AddTail(&DoneList, request) == nullptr) {
            // No node for it: the read is lost to its waiter but not to memory.
            MediaCall_Free(request);
        }
        ::SetEvent(DoneEvent);
        InProgress--;
        // The last running request to finish releases a BeginFlush that is waiting for it.
        if (InProgress == 0 && WaitingForAll) ::SetEvent(AllDoneEvent);
    }
}

HRESULT D_CAsyncIo::Request(LONGLONG position, LONG length, BOOL aligned, BYTE* buffer, D_IMediaSample* sample,
                            DWORD_PTR user)
{
    if (aligned) {
        DWORD alignment = Stream->Alignment();
        if (alignment == 0) alignment = 1;
        // Misaligned position, length or buffer are refused before anything is queued.
        if (position % alignment != 0 || (DWORD)length % alignment != 0 || (uintptr_t)buffer % alignment != 0)
            return VFW_E_BADALIGN;
    }
    StrmBase_AsyncRequest* request =
        (StrmBase_AsyncRequest*)MediaCall_Allocate(sizeof(StrmBase_AsyncRequest));
    if (request == nullptr) return E_OUTOFMEMORY;
    request->Io = this;
    request->Stream = Stream;
    request->Position = position;
    request->Aligned = aligned;
    request->Length = length;
    request->Buffer = buffer;
    request->Sample = sample;
    request->User = user;
    // The preset result is what a waiter receives for a request that a flush returns before it was
    // read.
    request->Result = VFW_E_TIMEOUT;

    StrmBase_AutoLock lock(&ListLock);
    // No new work is accepted while a flush is in effect.
    if (Flushing) {
        MediaCall_Free(request);
        return VFW_E_WRONG_STATE;
    }
    // The worker thread is created lazily, under ListLock, the first time a request is queued.
    if (Thread == nullptr) {
        DWORD id = 0;
        Thread = ::CreateThread(nullptr, 0, ThreadProc, this, 0, &id);
        if (Thread == nullptr) {
            MediaCall_Free(request);
            return HRESULT_FROM_WIN32(::GetLastError());
        }
    }
    if (StrmBase_PtrList_AddTail(&WorkList, request) == nullptr) {
        MediaCall_Free(request);
        return E_OUTOFMEMORY;
    }
    ::SetEvent(WorkEvent);
    return S_OK;
}

// The outputs are cleared first, so a timeout or wrong-state return leaves null and zero in them.
HRESULT D_CAsyncIo::WaitForNext(DWORD timeout, D_IMediaSample** sample, DWORD_PTR* user, LONG* actual)
{
    *sample = nullptr;
    *user = 0;
    if (actual != nullptr) *actual = 0;
    StrmBase_AsyncRequest* request = nullptr;
    for (;;) {
        // The timeout applies to each wait on DoneEvent, so a loop that repeats can take longer in
        // total.
        if (::WaitForSingleObject(DoneEvent, timeout) != WAIT_OBJECT_0) return VFW_E_TIMEOUT;
        StrmBase_AutoLock lock(&ListLock);
        request = (StrmBase_AsyncRequest*)StrmBase_PtrList_RemoveHead(&DoneList);
        // During a flush that is no longer waiting for running reads, DoneEvent stays set. Every
        // waiter then wakes and gets VFW_E_WRONG_STATE instead of blocking once the list is empty.
        if (DoneList.Count == 0 && (!Flushing || WaitingForAll)) ::ResetEvent(DoneEvent);
        if (request != nullptr) break;
        if (Flushing && !WaitingForAll) return VFW_E_WRONG_STATE;
    }
    HRESULT hr = request->Result;
    // For example, with a stream size of 1000, a request at 900 cut to 100 bytes ends exactly at
    // the end and becomes S_OK. A seek past the end leaves Length 0, so it gives E_FAIL.
    if (hr == S_FALSE) {
        // A short read is fine only at the end of the stream.
        hr = request->Position + request->Length == Stream->Size(nullptr) ? S_OK : E_FAIL;
    }
    *sample = request->Sample;
    *user = request->User;
    if (actual != nullptr) *actual = request->Length;
    // The request record is freed here; the sample and the user value pass back to the caller.
    MediaCall_Free(request);
    return hr;
}

// SyncRead uses a stack request run directly by Process. It ignores the flush state and the
// queues, and returns S_FALSE for a short read unchanged.
HRESULT D_CAsyncIo::SyncRead(LONGLONG position, LONG length, BOOL aligned, BYTE* buffer, D_IMediaSample* sample,
                             LONG* actual)
{
    if (aligned) {
        DWORD alignment = Stream->Alignment();
        if (alignment == 0) alignment = 1;
        if (position % alignment != 0 || (DWORD)length % alignment != 0 || (uintptr_t)buffer % alignment != 0)
            return VFW_E_BADALIGN;
    }
    StrmBase_AsyncRequest request;
    memset(&request, 0, sizeof(request));
    request.Io = this;
    request.Stream = Stream;
    request.Position = position;
    request.Aligned = aligned;
    request.Length = length;
    request.Buffer = buffer;
    request.Sample = sample;
    request.Result = VFW_E_TIMEOUT;
    Process(&request);
    if (actual != nullptr) *actual = request.Length;
    return request.Result;
}

HRESULT D_CAsyncIo::BeginFlush()
{
    BOOL wait = FALSE;
    {
        StrmBase_AutoLock lock(&ListLock);
        // Once Flushing is set, Request refuses new work and WaitForNext stops blocking.
        Flushing = 1;
        StrmBase_AsyncRequest* request;
        // Queued but unread requests move to the done list so their owners get their samples back,
        // each with the preset timeout result.
        while ((request = (StrmBase_AsyncRequest*)StrmBase_PtrList_RemoveHead(&WorkList)) != nullptr) {
            if (StrmBase_PtrList_AddTail(&DoneList, request) == nullptr) MediaCall_Free(request);
        }
        ::ResetEvent(WorkEvent);
        if (DoneList.Count > 0) ::SetEvent(DoneEvent);
        // Reads already inside Process cannot be cancelled, so the flush waits for them to finish.
        if (InProgress > 0) {
            WaitingForAll = 1;
            wait = TRUE;
        }
    }
    // AllDoneEvent is auto-reset, so the count is checked again under the lock after each wake.
    while (wait) {
        ::WaitForSingleObject(AllDoneEvent, INFINITE);
        StrmBase_AutoLock lock(&ListLock);
        if (InProgress == 0) {
            WaitingForAll = 0;
            wait = FALSE;
        }
    }
    ::SetEvent(DoneEvent);
    return S_OK;
}

HRESULT D_CAsyncIo::EndFlush()
{
    StrmBase_AutoLock lock(&ListLock);
    Flushing = 0;
    // After the flush ends, DoneEvent again reflects whether finished requests are waiting.
    if (DoneList.Count > 0)
        ::SetEvent(DoneEvent);
    else
        ::ResetEvent(DoneEvent);
    return S_OK;
}

// ---- Output pin --------------------------------------------------------------------------------------

D_CAsyncOutputPin::D_CAsyncOutputPin(HRESULT* result, D_CAsyncReader* reader, D_CAsyncIo* io, D_CCritSec* lock)
    : D_CBasePin(L"Async output pin", reader, lock, result, L"Output", PINDIR_OUTPUT),
      Queried(0),
      Reader(reader),
      Io(io)
{
    // The list holds allocators this pin created in RequestAllocator, and the destructor deletes
    // them.
    StrmBase_PtrList_Init(&OwnedAllocators);
}

D_CAsyncOutputPin::~D_CAsyncOutputPin()
{
    void* allocator;
    while ((allocator = StrmBase_PtrList_RemoveHead(&OwnedAllocators)) != nullptr)
        delete static_cast<D_CMemAllocator*>(allocator);
    StrmBase_PtrList_Free(&OwnedAllocators);
}

HRESULT STDMETHODCALLTYPE D_CAsyncOutputPin::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IAsyncReader) {
        // Recording the query lets CompleteConnect require that the peer asked for IAsyncReader
        // while connecting.
        Queried = 1;
        return StrmBase_GetInterface(static_cast<D_IAsyncReader*>(this), object);
    }
    return D_CBasePin::NonDelegatingQueryInterface(iid, object);
}

HRESULT STDMETHODCALLTYPE D_CAsyncOutputPin::QueryInterface(REFIID iid, void** object)
{
    return D_CBasePin::QueryInterface(iid, object);
}

ULONG STDMETHODCALLTYPE D_CAsyncOutputPin::AddRef() { return D_CBasePin::AddRef(); }

ULONG STDMETHODCALLTYPE D_CAsyncOutputPin::Release() { return D_CBasePin::Release(); }

HRESULT D_CAsyncOutputPin::GetMediaType(int position, AM_MEDIA_TYPE* type)
{
    if (position < 0) return E_INVALIDARG;
    // Only one type is offered: the reader's own Type at position 0.
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    if (type == nullptr) return E_POINTER;
    if (Reader == nullptr) return E_UNEXPECTED;
    StrmBase_AutoLock lock(&Reader->ReaderLock);
    // The caller's type is emptied before the copy, so whatever it held is released rather than
    // overwritten.
    StrmBase_MediaType_Destroy(type);
    return StrmBase_MediaType_Copy(type, &Reader->Type);
}

HRESULT D_CAsyncOutputPin::CheckMediaType(const AM_MEDIA_TYPE* type)
{
    if (type == nullptr) return E_POINTER;
    StrmBase_AutoLock lock(&Reader->ReaderLock);
    // The major type must match. A GUID_NULL subtype on the reader accepts any subtype.
    if (type->majortype == Reader->Type.majortype &&
        (Reader->Type.subtype == GUID_NULL || Reader->Type.subtype == type->subtype))
        return S_OK;
    return S_FALSE;
}

HRESULT D_CAsyncOutputPin::SetMediaType(const AM_MEDIA_TYPE* type)
{
    HRESULT hr = D_CBasePin::SetMediaType(type);
    // Every failure from the base class is reported as E_OUTOFMEMORY.
    return FAILED(hr) ? E_OUTOFMEMORY : hr;
}

HRESULT D_CAsyncOutputPin::CheckConnect(D_IPin* pin)
{
    Queried = 0;
    PIN_DIRECTION direction;
    HRESULT hr = pin->QueryDirection(&direction);
    if (FAILED(hr)) return hr;
    // Two pins of the same direction cannot connect.
    if (direction == Direction) return VFW_E_INVALID_DIRECTION;
    return D_CBasePin::CheckConnect(pin);
}

HRESULT D_CAsyncOutputPin::BreakConnect()
{
    Queried = 0;
    return D_CBasePin::BreakConnect();
}

// A connection completes only if the peer queried IAsyncReader after CheckConnect cleared the
// flag.
HRESULT D_CAsyncOutputPin::CompleteConnect(D_IPin* receivePin) { return Queried ? S_OK : E_FAIL; }

HRESULT D_CAsyncOutputPin::Inactive()
{
    RunTimeError = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CAsyncOutputPin::QueryId(LPWSTR* id) { return StrmBase_GetWideString(PinName, id); }

HRESULT STDMETHODCALLTYPE D_CAsyncOutputPin::EndOfStream() { return S_OK; }

HRESULT STDMETHODCALLTYPE D_CAsyncOutputPin::BeginFlush() { return Io->BeginFlush(); }

HRESULT STDMETHODCALLTYPE D_CAsyncOutputPin::EndFlush() { return Io->EndFlush(); }

HRESULT STDMETHODCALLTYPE D_CAsyncOutputPin::Notify(D_IBaseFilter* sender, Quality quality) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE D_CAsyncOutputPin::RequestAllocator(D_IMemAllocator* preferred,
                                                              ALLOCATOR_PROPERTIES* properties,
                                                              D_IMemAllocator** actual)
{
    if (preferred == nullptr || properties == nullptr || actual == nullptr) return E_POINTER;
    *actual = nullptr;
    DWORD alignment = Io->Stream->Alignment();
    if (alignment == 0) alignment = 1;
    // The mask test catches an alignment the stream cannot use. For example, with stream alignment
    // 4, a cbAlign of 6 gives 3 & 6 = 2, so cbAlign becomes 4. With alignment 1 only a zero
    // cbAlign is replaced.
    if (properties->cbAlign == 0 || (((LONG)alignment - 1) & properties->cbAlign) != 0)
        properties->cbAlign = (LONG)alignment;

    ALLOCATOR_PROPERTIES got;
    memset(&got, 0, sizeof(got));
    HRESULT hr = preferred->SetProperties(properties, &got);
    // The peer's preferred allocator is kept if it accepts properties with a usable alignment. The
    // reference added here belongs to the caller.
    if (SUCCEEDED(hr) && (((LONG)alignment - 1) & got.cbAlign) == 0) {
        *actual = preferred;
        preferred->AddRef();
        return S_OK;
    }

    // Our own allocator, kept by this pin and destroyed with it.
    HRESULT made = S_OK;
    D_CMemAllocator* own = new (__FILE__, __LINE__) D_CMemAllocator(L"AsyncReader allocator", nullptr, &made);
    if (own == nullptr) return E_OUTOFMEMORY;
    // The allocator is recorded in OwnedAllocators before use, so the pin's destructor deletes it
    // even if a later step fails.
    if (FAILED(made) || StrmBase_PtrList_AddTail(&OwnedAllocators, own) == nullptr) {
        delete own;
        return FAILED(made) ? made : E_OUTOFMEMORY;
    }
    D_IMemAllocator* allocator = nullptr;
    hr = own->NonDelegatingQueryInterface(IID_IMemAllocator, (void**)&allocator);
    if (FAILED(hr)) return hr;
    hr = allocator->SetProperties(properties, &got);
    if (SUCCEEDED(hr)) {
        // An alignment that the allocator settled on but the stream cannot use is reported as
        // VFW_E_BADALIGN.
        if ((((LONG)alignment - 1) & got.cbAlign) != 0) {
            hr = VFW_E_BADALIGN;
        } else {
            *actual = allocator;
            return S_OK;
        }
    }
    allocator->Release();
    return hr;
}

HRESULT D_CAsyncOutputPin::ConvertSampleTimes(D_IMediaSample* sample, LONGLONG* position, LONG* length, BYTE** buffer)
{
    if (sample == nullptr) return E_POINTER;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    HRESULT hr = sample->GetPointer(buffer);
    if (FAILED(hr)) return hr;
    hr = sample->GetTime(&start, &stop);
    if (FAILED(hr)) return hr;
    // Sample times count bytes in units of StrmBase_BytePositionUnit. For example, a start of 0
    // and a stop of 40,000,000 give position 0 and length 4.
    LONGLONG first = start / StrmBase_BytePositionUnit;
    LONGLONG count = (stop - start) / StrmBase_BytePositionUnit;
    if (first < 0 || count < 0) return E_INVALIDARG;
    LONGLONG total = Io->Stream->Size(nullptr);
    if (first + count > total) {
        LONGLONG alignment = Io->Stream->Alignment();
        if (alignment <= 0) alignment = 1;
        // The stream size is rounded up to the alignment so that an aligned read of the final
        // block is still allowed. For example, a size of 10 with alignment 4 gives 12.
        LONGLONG rounded = (total + alignment - 1) / alignment * alignment;
        if (first + count > rounded) {
            // Continuing that example, a request at 8 for 8 bytes is clipped to 4 bytes, and the
            // sample's stop time is rewritten to 12 units.
            count = rounded > first ? rounded - first : 0;
            REFERENCE_TIME newStop = rounded * StrmBase_BytePositionUnit;
            sample->SetTime(&start, &newStop);
        }
    }
    // Never more than the sample holds.
    if (count > sample->GetSize()) return E_INVALIDARG;
    *position = first;
    *length = (LONG)count;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CAsyncOutputPin::Request(D_IMediaSample* sample, DWORD_PTR user)
{
    LONGLONG position = 0;
    LONG length = 0;
    BYTE* buffer = nullptr;
    HRESULT hr = ConvertSampleTimes(sample, &position, &length, &buffer);
    if (FAILED(hr)) return hr;
    // Queued reads are always treated as aligned, so Io->Request enforces the stream's alignment.
    return Io->Request(position, length, TRUE, buffer, sample, user);
}

HRESULT STDMETHODCALLTYPE D_CAsyncOutputPin::WaitForNext(DWORD timeout, D_IMediaSample** sample, DWORD_PTR* user)
{
    if (sample == nullptr || user == nullptr) return E_POINTER;
    LONG actual = 0;
    HRESULT hr = Io->WaitForNext(timeout, sample, user, &actual);
    // The sample's data length is set only when a read succeeds.
    if (SUCCEEDED(hr) && *sample != nullptr) (*sample)->SetActualDataLength(actual);
    return hr;
}

HRESULT STDMETHODCALLTYPE D_CAsyncOutputPin::SyncReadAligned(D_IMediaSample* sample)
{
    LONGLONG position = 0;
    LONG length = 0;
    BYTE* buffer = nullptr;
    HRESULT hr = ConvertSampleTimes(sample, &position, &length, &buffer);
    if (FAILED(hr)) return hr;
    LONG actual = 0;
    hr = Io->SyncRead(position, length, TRUE, buffer, sample, &actual);
    // The data length is set even when the read failed. A seek failure leaves it at 0.
    sample->SetActualDataLength(actual);
    return hr;
}

HRESULT STDMETHODCALLTYPE D_CAsyncOutputPin::SyncRead(LONGLONG position, LONG length, BYTE* buffer)
{
    // A null buffer is accepted only for a zero-length read.
    if (buffer == nullptr && length > 0) return E_POINTER;
    if (position < 0 || length < 0) return E_INVALIDARG;
    DWORD alignment = Io->Stream->Alignment();
    if (alignment == 0) alignment = 1;
    // Unaligned input is not refused here; it is marked as unaligned and passed to the stream that
    // way.
    BOOL aligned = position % alignment == 0 && (DWORD)length % alignment == 0 && (uintptr_t)buffer % alignment == 0;
    return Io->SyncRead(position, length, aligned, buffer, nullptr, nullptr);
}

HRESULT STDMETHODCALLTYPE D_CAsyncOutputPin::Length(LONGLONG* total, LONGLONG* available)
{
    if (total == nullptr) return E_POINTER;
    *total = Io->Stream->Size(available);
    return S_OK;
}

// ---- Reader filter -----------------------------------------------------------------------------------

D_CAsyncReader::D_CAsyncReader(const wchar_t* objectName, D_IUnknown* outer, D_CAsyncStream* stream, HRESULT* result)
    : D_CBaseFilter(objectName, outer, &ReaderLock, CLSID_D_AsyncReader), Io(nullptr), OutputPin(nullptr)
{
    StrmBase_MediaType_Init(&Type);
    // On success `result` is left untouched, so the caller must set it beforehand.
    // StrmBase_MemReader_Create starts it at S_OK.
    Io = new (__FILE__, __LINE__) D_CAsyncIo(stream);
    if (Io == nullptr) {
        if (result != nullptr) *result = E_OUTOFMEMORY;
        return;
    }
    HRESULT hr = S_OK;
    // The pin shares ReaderLock with the filter and keeps a pointer to Io.
    OutputPin = new (__FILE__, __LINE__) D_CAsyncOutputPin(&hr, this, Io, &ReaderLock);
    if (OutputPin != nullptr && FAILED(hr)) {
        delete OutputPin;
        OutputPin = nullptr;
    }
    if (OutputPin == nullptr && result != nullptr) *result = E_OUTOFMEMORY;
}

D_CAsyncReader::~D_CAsyncReader()
{
    // The pin is deleted before Io because it holds Io.
    delete OutputPin;
    delete Io;
    StrmBase_MediaType_Destroy(&Type);
}

// The filter has one pin, or none if the pin failed to be created.
int D_CAsyncReader::GetPinCount() { return OutputPin != nullptr ? 1 : 0; }

D_CBasePin* D_CAsyncReader::GetPin(int index)
{
    if (GetPinCount() > 0 && index == 0) return OutputPin;
    return nullptr;
}

HRESULT D_CAsyncReader::Connect(D_IPin* receivePin, const AM_MEDIA_TYPE* type)
{
    if (OutputPin == nullptr) return E_UNEXPECTED;
    return OutputPin->Connect(receivePin, type);
}

D_CMemReader::D_CMemReader(D_CMemStream* stream, const AM_MEDIA_TYPE* type, HRESULT* result)
    : D_CAsyncReader(L"Mem Reader", nullptr, stream, result)
{
    // If the copy fails, Type is reset to empty so the destructor does not release a partial copy.
    if (type != nullptr && FAILED(StrmBase_MediaType_Copy(&Type, type))) {
        StrmBase_MediaType_Init(&Type);
        if (result != nullptr) *result = E_OUTOFMEMORY;
    }
}

D_CMemReader* StrmBase_MemReader_Create(D_CMemStream* stream, const AM_MEDIA_TYPE* type, HRESULT* result)
{
    HRESULT hr = S_OK;
    D_CMemReader* reader = new (__FILE__, __LINE__) D_CMemReader(stream, type, &hr);
    if (reader == nullptr) hr = E_OUTOFMEMORY;
    if (result != nullptr) *result = hr;
    // A reader is returned even when hr reports a failure, so the caller must check both the
    // pointer and the result.
    return reader;
}

}  // namespace Vantrel
