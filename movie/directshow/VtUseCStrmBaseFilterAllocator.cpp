// VtUseCStrmBaseFilterAllocator: the media sample and the memory allocator of the library's
// DirectShow classes: samples recycled through a free list, buffers from one VirtualAlloc block,
// GetBuffer callers blocked on a semaphore until a sample comes home.
#include <string.h>

#include "movie/directshow/VtUseCStrmBaseFilter.h"
#include "movie/directshow/VtUseCStrmBaseFilterInternal.h"

namespace Vantrel {

// ---- Media sample ------------------------------------------------------------------------------------

D_CMediaSample::D_CMediaSample(const wchar_t* objectName, D_CBaseAllocator* allocator, HRESULT* result, BYTE* buffer,
                               LONG length)
    : Flags(0),
      TypeSpecificFlags(0),
      Buffer(buffer),
      ActualLength(length),
      BufferSize(length),
      Allocator(allocator),
      NextFree(nullptr),
      Start(0),
      Stop(0),
      MediaStart(0),
      MediaStopOffset(0),
      MediaType(nullptr),
      StreamId(AM_STREAM_MEDIA),
      ReferenceCount(0)
{
    // A negative length still builds the sample but reports VFW_E_BUFFER_OVERFLOW through result
    // when one is given; result is never written on success, so the caller must set it beforehand.
    if (length < 0 && result != nullptr) *result = VFW_E_BUFFER_OVERFLOW;
}

// Any media type the sample still holds is freed here; Release normally frees it earlier, when the
// TypeChanged flag is set.
D_CMediaSample::~D_CMediaSample() { StrmBase_MediaType_Delete(MediaType); }

HRESULT STDMETHODCALLTYPE D_CMediaSample::QueryInterface(REFIID iid, void** object)
{
    if (object == nullptr) return E_POINTER;
    // Both sample interfaces and IUnknown resolve to the same D_IMediaSample2 pointer, and the
    // pointer returned carries a new reference.
    if (iid == IID_IMediaSample || iid == IID_IMediaSample2 || iid == IID_IUnknown) {
        *object = static_cast<D_IMediaSample2*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE D_CMediaSample::AddRef() { return (ULONG)InterlockedIncrement(&ReferenceCount); }

// The sample is never deleted when its count reaches zero; it resets its per-use state and goes
// back to its allocator's free list for reuse.
ULONG STDMETHODCALLTYPE D_CMediaSample::Release()
{
    LONG count;
    if (ReferenceCount == 1) {
        ReferenceCount = 0;
        count = 0;
    } else {
        count = InterlockedDecrement(&ReferenceCount);
    }
    // Flags are cleared but Start, Stop and ActualLength keep their values; with the time flags
    // gone, GetTime reports VFW_E_SAMPLE_TIME_NOT_SET until SetTime runs again.
    if (count == 0) {
        // The sample goes home clean.
        if ((Flags & StrmBase_Sample_TypeChanged) != 0) {
            StrmBase_MediaType_Delete(MediaType);
            MediaType = nullptr;
        }
        Flags = 0;
        TypeSpecificFlags = 0;
        StreamId = AM_STREAM_MEDIA;
        // Handing the sample back comes last, because once it is on the free list another thread's
        // GetBuffer can take it and set it up.
        Allocator->ReleaseBuffer(this);
    }
    return (ULONG)count;
}

HRESULT STDMETHODCALLTYPE D_CMediaSample::GetPointer(BYTE** buffer)
{
    if (buffer == nullptr) return E_POINTER;
    *buffer = Buffer;
    return S_OK;
}

// This is the capacity fixed at construction, not the data length set by SetActualDataLength.
long STDMETHODCALLTYPE D_CMediaSample::GetSize() { return BufferSize; }

HRESULT STDMETHODCALLTYPE D_CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop)
{
    // With only a start time, stop is reported as start + 1 and VFW_S_NO_STOP_TIME marks it as
    // made up; start 1000 gives stop 1001.
    if ((Flags & StrmBase_Sample_StopValid) != 0) {
        if (start != nullptr) *start = Start;
        if (stop != nullptr) *stop = Stop;
        return S_OK;
    }
    if ((Flags & StrmBase_Sample_TimeValid) != 0) {
        if (start != nullptr) *start = Start;
        if (stop != nullptr) *stop = Start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    return VFW_E_SAMPLE_TIME_NOT_SET;
}

HRESULT STDMETHODCALLTYPE D_CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop)
{
    // A null start clears both time flags whatever stop is; a null stop alone keeps start valid
    // but drops StopValid, so GetTime falls back to start + 1.
    if (start == nullptr) {
        Flags &= ~(DWORD)(StrmBase_Sample_TimeValid | StrmBase_Sample_StopValid);
        return S_OK;
    }
    Start = *start;
    Flags |= StrmBase_Sample_TimeValid;
    if (stop == nullptr) {
        Flags &= ~(DWORD)StrmBase_Sample_StopValid;
    } else {
        Stop = *stop;
        Flags |= StrmBase_Sample_StopValid;
    }
    return S_OK;
}

// Flag queries answer S_OK when the flag is set and S_FALSE when it is clear, the COM boolean
// convention used by IsSyncPoint, IsPreroll and IsDiscontinuity.
static HRESULT StrmBase_Sample_Flag(DWORD flags, DWORD flag) { return (flags & flag) != 0 ? S_OK : S_FALSE; }

static void StrmBase_Sample_SetFlag(DWORD* flags, DWORD flag, BOOL on)
{
    if (on)
        *flags |= flag;
    else
        *flags &= ~flag;
}

HRESULT STDMETHODCALLTYPE D_CMediaSample::IsSyncPoint() { return StrmBase_Sample_Flag(Flags, StrmBase_Sample_SyncPoint); }

HRESULT STDMETHODCALLTYPE D_CMediaSample::SetSyncPoint(BOOL syncPoint)
{
    StrmBase_Sample_SetFlag(&Flags, StrmBase_Sample_SyncPoint, syncPoint);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CMediaSample::IsPreroll() { return StrmBase_Sample_Flag(Flags, StrmBase_Sample_Preroll); }

HRESULT STDMETHODCALLTYPE D_CMediaSample::SetPreroll(BOOL preroll)
{
    StrmBase_Sample_SetFlag(&Flags, StrmBase_Sample_Preroll, preroll);
    return S_OK;
}

long STDMETHODCALLTYPE D_CMediaSample::GetActualDataLength() { return ActualLength; }

HRESULT STDMETHODCALLTYPE D_CMediaSample::SetActualDataLength(long length)
{
    // Accepted lengths run from 0 to BufferSize inclusive; a 4096-byte buffer takes 4096 but
    // refuses 4097.
    if (length < 0 || length > BufferSize) return VFW_E_BUFFER_OVERFLOW;
    ActualLength = length;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CMediaSample::GetMediaType(AM_MEDIA_TYPE** type)
{
    if (type == nullptr) return E_POINTER;
    *type = nullptr;
    // A type is reported only while TypeChanged is set, and the caller receives its own duplicate
    // to free.
    if ((Flags & StrmBase_Sample_TypeChanged) == 0 || MediaType == nullptr) return S_FALSE;
    *type = StrmBase_MediaType_Duplicate(MediaType);
    return *type != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE D_CMediaSample::SetMediaType(AM_MEDIA_TYPE* type)
{
    // The old type is freed before duplicating, so a failed duplicate leaves the sample with no
    // type and TypeChanged clear, not with the old type.
    StrmBase_MediaType_Delete(MediaType);
    MediaType = nullptr;
    if (type == nullptr) {
        Flags &= ~(DWORD)StrmBase_Sample_TypeChanged;
        return S_OK;
    }
    MediaType = StrmBase_MediaType_Duplicate(type);
    if (MediaType == nullptr) {
        Flags &= ~(DWORD)StrmBase_Sample_TypeChanged;
        return E_OUTOFMEMORY;
    }
    Flags |= StrmBase_Sample_TypeChanged;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CMediaSample::IsDiscontinuity()
{
    return StrmBase_Sample_Flag(Flags, StrmBase_Sample_Discontinuity);
}

HRESULT STDMETHODCALLTYPE D_CMediaSample::SetDiscontinuity(BOOL discontinuity)
{
    StrmBase_Sample_SetFlag(&Flags, StrmBase_Sample_Discontinuity, discontinuity);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* stop)
{
    if ((Flags & StrmBase_Sample_MediaTimeValid) == 0) return VFW_E_MEDIA_TIME_NOT_SET;
    if (start != nullptr) *start = MediaStart;
    // Media stop is stored as a LONG offset from start; SetMediaTime with start 100 and stop 150
    // stores 50, and this line rebuilds 150.
    if (stop != nullptr) *stop = MediaStart + MediaStopOffset;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* stop)
{
    if (start == nullptr) {
        Flags &= ~(DWORD)StrmBase_Sample_MediaTimeValid;
        return S_OK;
    }
    MediaStart = *start;
    // Without a stop the offset is 0, so GetMediaTime later returns stop equal to start.
    MediaStopOffset = stop != nullptr ? (LONG)(*stop - *start) : 0;
    Flags |= StrmBase_Sample_MediaTimeValid;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CMediaSample::GetProperties(DWORD size, BYTE* properties)
{
    // A zero size returns S_OK before the pointer is checked.
    if (size == 0) return S_OK;
    if (properties == nullptr) return E_POINTER;
    AM_SAMPLE2_PROPERTIES props;
    memset(&props, 0, sizeof(props));
    // Only the smaller of size and the structure is copied, and cbData tells the caller how much
    // was filled; an 8-byte block receives just cbData and dwTypeSpecificFlags.
    DWORD count = size < sizeof(props) ? size : (DWORD)sizeof(props);
    props.cbData = count;
    props.dwTypeSpecificFlags = TypeSpecificFlags;
    // MediaTimeValid is kept out of the reported flags; media times are only read through
    // GetMediaTime.
    props.dwSampleFlags = Flags & ~(DWORD)StrmBase_Sample_MediaTimeValid;
    props.lActual = ActualLength;
    props.tStart = Start;
    props.tStop = Stop;
    props.dwStreamId = StreamId;
    // The pointer handed out is the sample's own type, not a duplicate.
    props.pMediaType = (Flags & StrmBase_Sample_TypeChanged) != 0 ? MediaType : nullptr;
    props.pbBuffer = Buffer;
    props.cbBuffer = BufferSize;
    memcpy(properties, &props, count);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CMediaSample::SetProperties(DWORD size, const BYTE* properties)
{
    // When the check on cbData fails, the call returns S_OK without reading properties at all.
    if (!VT_STRMBASE_PROPS_COVER(size, cbData)) return S_OK;
    if (properties == nullptr) return E_POINTER;
    AM_SAMPLE2_PROPERTIES in;
    memset(&in, 0, sizeof(in));
    // Both size and the block's own cbData must fit the structure, and the smaller of the two
    // decides which fields are read.
    if (size > sizeof(in)) return E_INVALIDARG;
    memcpy(&in, properties, size);
    if (in.cbData > sizeof(in)) return E_INVALIDARG;
    if (in.cbData < size) size = in.cbData;

    // Checks first: a refused block changes nothing.
    if (VT_STRMBASE_PROPS_COVER(size, dwSampleFlags)) {
        if ((in.dwSampleFlags & ~(DWORD)0x1DF) != 0) return E_INVALIDARG;
        // Turning TimeValid on for a sample that had no time requires the block to reach tStop, so
        // start and stop arrive with the flag.
        if ((in.dwSampleFlags & StrmBase_Sample_TimeValid) != 0 && (Flags & StrmBase_Sample_TimeValid) == 0 &&
            !VT_STRMBASE_PROPS_COVER(size, tStop))
            return E_INVALIDARG;
    }
    // The buffer pointer and size cannot be changed: a nonzero value must equal the sample's own.
    if (VT_STRMBASE_PROPS_COVER(size, pbBuffer) && in.pbBuffer != nullptr && in.pbBuffer != Buffer)
        return E_INVALIDARG;
    if (VT_STRMBASE_PROPS_COVER(size, cbBuffer) && in.cbBuffer != 0 && in.cbBuffer != BufferSize) return E_INVALIDARG;
    if (VT_STRMBASE_PROPS_COVER(size, lActual) && (in.lActual < 0 || in.lActual > BufferSize)) return E_INVALIDARG;
    AM_MEDIA_TYPE* newType = nullptr;
    BOOL flagsGiven = VT_STRMBASE_PROPS_COVER(size, dwSampleFlags);
    // The new type is duplicated before any field is written, so a null pMediaType or a failed
    // copy returns with the sample untouched.
    if (flagsGiven && (in.dwSampleFlags & StrmBase_Sample_TypeChanged) != 0 &&
        VT_STRMBASE_PROPS_COVER(size, pMediaType)) {
        if (in.pMediaType == nullptr) return E_POINTER;
        newType = StrmBase_MediaType_Duplicate(in.pMediaType);
        if (newType == nullptr) return E_OUTOFMEMORY;
    }

    if (VT_STRMBASE_PROPS_COVER(size, dwStreamId)) StreamId = in.dwStreamId;
    if (flagsGiven) {
        // The caller's flags replace the sample's, except MediaTimeValid, which is carried over
        // from the sample.
        Flags = (in.dwSampleFlags & ~(DWORD)StrmBase_Sample_MediaTimeValid) | (Flags & StrmBase_Sample_MediaTimeValid);
        TypeSpecificFlags = in.dwTypeSpecificFlags;
    } else if (VT_STRMBASE_PROPS_COVER(size, dwTypeSpecificFlags)) {
        TypeSpecificFlags = in.dwTypeSpecificFlags;
    }
    if (VT_STRMBASE_PROPS_COVER(size, lActual)) ActualLength = in.lActual;
    if (VT_STRMBASE_PROPS_COVER(size, tStop)) Stop = in.tStop;
    if (VT_STRMBASE_PROPS_COVER(size, tStart)) Start = in.tStart;
    // A new type replaces the old; flags given with TypeChanged clear drop the old type; then
    // TypeChanged follows whether a type remains, so TypeChanged set by a block too short for
    // pMediaType on a sample with no type ends up cleared.
    if (newType != nullptr) {
        StrmBase_MediaType_Delete(MediaType);
        MediaType = newType;
    } else if (flagsGiven && (Flags & StrmBase_Sample_TypeChanged) == 0 && MediaType != nullptr) {
        StrmBase_MediaType_Delete(MediaType);
        MediaType = nullptr;
    }
    StrmBase_Sample_SetFlag(&Flags, StrmBase_Sample_TypeChanged, MediaType != nullptr);
    return S_OK;
}

// ---- Allocator base ----------------------------------------------------------------------------------

D_CBaseAllocator::D_CBaseAllocator(const wchar_t* objectName, D_IUnknown* outer, HRESULT* result,
                                   BOOL createSemaphore, BOOL enableReleaseCallback)
    : D_CUnknown(objectName, outer),
      D_CCritSec(),
      FreeHead(nullptr),
      FreeCount(0),
      Semaphore(nullptr),
      Waiting(0),
      BufferCount(0),
      AllocatedCount(0),
      BufferSize(0),
      Alignment(0),
      Prefix(0),
      Changed(0),
      Committed(0),
      DecommitInProgress(0),
      NotifyCallback(nullptr),
      ReleaseCallbackEnabled(enableReleaseCallback ? 1 : 0)
{
    // The semaphore starts at zero and serves as a wake-up signal, released once per blocked
    // caller by ReleaseWaiters; without it GetBuffer returns VFW_E_TIMEOUT instead of blocking on
    // an empty list.
    if (createSemaphore) {
        Semaphore = ::CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr);
        if (Semaphore == nullptr && result != nullptr) *result = E_OUTOFMEMORY;
    }
}

D_CBaseAllocator::~D_CBaseAllocator()
{
    if (Semaphore != nullptr) ::CloseHandle(Semaphore);
    // The reference taken on the callback in SetNotify is dropped here.
    if (NotifyCallback != nullptr) NotifyCallback->Release();
}

HRESULT STDMETHODCALLTYPE D_CBaseAllocator::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IMemAllocator) return StrmBase_GetInterface(static_cast<D_IMemAllocator*>(this), object);
    // The callback interface is offered only when enabled at construction.
    if (iid == IID_IMemAllocatorCallbackTemp && ReleaseCallbackEnabled)
        return StrmBase_GetInterface(static_cast<D_IMemAllocatorCallbackTemp*>(this), object);
    return D_CUnknown::NonDelegatingQueryInterface(iid, object);
}

// All IUnknown calls go through GetOwner, so with an outer object, identity and lifetime belong to
// the outer one.
HRESULT STDMETHODCALLTYPE D_CBaseAllocator::QueryInterface(REFIID iid, void** object)
{
    return GetOwner()->QueryInterface(iid, object);
}

ULONG STDMETHODCALLTYPE D_CBaseAllocator::AddRef() { return GetOwner()->AddRef(); }

ULONG STDMETHODCALLTYPE D_CBaseAllocator::Release() { return GetOwner()->Release(); }

// The step is the distance between slots in the block: BufferSize plus Prefix rounded up to
// Alignment; 1000 + 16 with alignment 64 leaves remainder 56, so step is 1024.
uint64_t D_CBaseAllocator::SampleStep() const
{
    uint64_t step = (uint64_t)BufferSize + (uint64_t)Prefix;
    uint64_t remainder = step % (uint64_t)Alignment;
    if (remainder != 0) step += (uint64_t)Alignment - remainder;
    return step;
}

HRESULT D_CBaseAllocator::CreateSamples(BYTE* memory, uint64_t step)
{
    // Counting from AllocatedCount creates only the missing samples; each buffer starts Prefix
    // bytes into its slot, so with step 1024 and prefix 16, sample 2 gets memory + 2064, and the
    // last created sits at the free-list head.
    for (int32_t i = AllocatedCount; i < BufferCount; i++) {
        HRESULT made = S_OK;
        BYTE* buffer = memory + Prefix + (size_t)i * (size_t)step;
        D_CMediaSample* sample =
            new (__FILE__, __LINE__) D_CMediaSample(L"Default memory media sample", this, &made, buffer, BufferSize);
        if (sample == nullptr) return E_OUTOFMEMORY;
        sample->NextFree = FreeHead;
        FreeHead = sample;
        FreeCount++;
        AllocatedCount++;
    }
    return S_OK;
}

HRESULT D_CBaseAllocator::Alloc()
{
    // The base Alloc only checks that SetProperties set a count, size and alignment;
    // D_CMemAllocator::Alloc calls it before SampleStep divides by Alignment.
    if (BufferCount < 1 || BufferSize < 1 || Alignment < 1) return VFW_E_SIZENOTSET;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual)
{
    if (actual == nullptr || request == nullptr) return E_POINTER;
    StrmBase_AutoLock lock(this);
    SYSTEM_INFO system;
    memset(&system, 0, sizeof(system));
    ::GetSystemInfo(&system);
    if (request->cbAlign <= 0 || (((DWORD)request->cbAlign - 1) & system.dwAllocationGranularity) != 0)
        return VFW_E_BADALIGN;
    // Properties are frozen while committed or while any sample is out, which FreeCount below
    // AllocatedCount shows.
    if (Committed) return VFW_E_ALREADY_COMMITTED;
    if (FreeCount < AllocatedCount) return VFW_E_BUFFERS_OUTSTANDING;
    if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0) return E_INVALIDARG;
    // cbBuffer grows so that buffer plus prefix is a multiple of cbAlign: 1000 with prefix 16 and
    // align 64 becomes 1008; 64-bit arithmetic lets sizes past 0x7FFFFFFF be refused.
    int64_t size = request->cbBuffer;
    int64_t remainder = (size + request->cbPrefix) % request->cbAlign;
    if (remainder != 0) size += request->cbAlign - remainder;
    if (size > 0x7FFFFFFF) return E_INVALIDARG;
    BufferCount = request->cBuffers;
    BufferSize = (int32_t)size;
    Alignment = request->cbAlign;
    Prefix = request->cbPrefix;
    actual->cBuffers = BufferCount;
    actual->cbBuffer = BufferSize;
    actual->cbAlign = Alignment;
    actual->cbPrefix = Prefix;
    // Changed makes the next Alloc discard the old samples and memory and build new ones.
    Changed = 1;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* properties)
{
    if (properties == nullptr) return E_POINTER;
    StrmBase_AutoLock lock(this);
    properties->cBuffers = BufferCount;
    properties->cbBuffer = BufferSize;
    properties->cbAlign = Alignment;
    properties->cbPrefix = Prefix;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CBaseAllocator::Commit()
{
    StrmBase_AutoLock lock(this);
    // A repeated Commit is a no-op; one arriving while a decommit waits for samples cancels it and
    // keeps the memory and the reference from the earlier commit.
    if (Committed) return S_OK;
    Committed = 1;
    if (DecommitInProgress) {
        DecommitInProgress = 0;
        return S_OK;
    }
    HRESULT hr = Alloc();
    if (FAILED(hr)) {
        Committed = 0;
        return hr;
    }
    // Each real commit holds a reference on the allocator, dropped when a decommit completes in
    // Decommit or in the last ReleaseBuffer, so the allocator outlives outstanding samples.
    AsMemAllocator()->AddRef();
    return S_OK;
}

void D_CBaseAllocator::ReleaseWaiters()
{
    // Releasing by the number of waiters wakes each blocked GetBuffer once; each rechecks under
    // the lock and either takes a sample or returns VFW_E_NOT_COMMITTED.
    if (Waiting > 0 && Semaphore != nullptr) ::ReleaseSemaphore(Semaphore, Waiting, nullptr);
    Waiting = 0;
}

HRESULT STDMETHODCALLTYPE D_CBaseAllocator::Decommit()
{
    BOOL completed = FALSE;
    {
        StrmBase_AutoLock lock(this);
        // With samples still out the decommit is deferred, and the last ReleaseBuffer finishes it;
        // waiters are woken in both cases.
        if (Committed || DecommitInProgress) {
            Committed = 0;
            if (FreeCount < AllocatedCount) {
                DecommitInProgress = 1;
            } else {
                DecommitInProgress = 0;
                Free();
                completed = TRUE;
            }
            ReleaseWaiters();
        }
    }
    // The reference is dropped outside the lock because it may destroy the allocator, whose
    // destructor calls Decommit again.
    if (completed) AsMemAllocator()->Release();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CBaseAllocator::GetBuffer(D_IMediaSample** sample, REFERENCE_TIME* start,
                                                      REFERENCE_TIME* stop, DWORD flags)
{
    if (sample == nullptr) return E_POINTER;
    *sample = nullptr;
    // Each pass takes a sample under the lock or registers as a waiter, then blocks outside it; a
    // wake-up can find the list emptied by another thread, and the caller waits again.
    for (;;) {
        D_CMediaSample* taken = nullptr;
        {
            StrmBase_AutoLock lock(this);
            if (!Committed) return VFW_E_NOT_COMMITTED;
            taken = FreeHead;
            if (taken != nullptr) {
                FreeHead = taken->NextFree;
                taken->NextFree = nullptr;
                FreeCount--;
            } else {
                if ((flags & AM_GBF_NOWAIT) != 0 || Semaphore == nullptr) return VFW_E_TIMEOUT;
                Waiting++;
            }
        }
        if (taken != nullptr) {
            // A free sample has count 0; setting it to 1 gives the caller the single reference
            // whose release returns the sample.
            taken->ReferenceCount = 1;
            *sample = taken;
            return S_OK;
        }
        ::WaitForSingleObject(Semaphore, INFINITE);
    }
}

HRESULT STDMETHODCALLTYPE D_CBaseAllocator::ReleaseBuffer(D_IMediaSample* sample)
{
    if (sample == nullptr) return E_POINTER;
    // The cast runs through D_IMediaSample2, the same path QueryInterface uses to hand the sample
    // out.
    D_CMediaSample* returned = static_cast<D_CMediaSample*>(static_cast<D_IMediaSample2*>(sample));
    BOOL completed = FALSE;
    IMemAllocatorNotifyCallbackTemp* notify = nullptr;
    {
        StrmBase_AutoLock lock(this);
        returned->NextFree = FreeHead;
        FreeHead = returned;
        FreeCount++;
        // Every return wakes all waiters; those that find the list empty again simply go back to
        // waiting.
        ReleaseWaiters();
        if (DecommitInProgress && FreeCount == AllocatedCount) {
            Free();
            DecommitInProgress = 0;
            completed = TRUE;
        }
        // The callback is referenced under the lock and called after the lock is dropped, so
        // NotifyRelease runs without the allocator's lock held and survives a concurrent
        // SetNotify.
        notify = NotifyCallback;
        if (notify != nullptr) notify->AddRef();
    }
    if (notify != nullptr) {
        notify->NotifyRelease();
        notify->Release();
    }
    if (completed) AsMemAllocator()->Release();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CBaseAllocator::SetNotify(IMemAllocatorNotifyCallbackTemp* notify)
{
    StrmBase_AutoLock lock(this);
    // The new callback is referenced before the old is released, so setting the same one again
    // never drops it to zero.
    if (notify != nullptr) notify->AddRef();
    if (NotifyCallback != nullptr) NotifyCallback->Release();
    NotifyCallback = notify;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CBaseAllocator::GetFreeCount(LONG* freeCount)
{
    if (freeCount == nullptr) return E_POINTER;
    StrmBase_AutoLock lock(this);
    *freeCount = BufferCount + FreeCount - AllocatedCount;
    return S_OK;
}

// ---- Memory allocator --------------------------------------------------------------------------------

D_CMemAllocator::D_CMemAllocator(const wchar_t* objectName, D_IUnknown* outer, HRESULT* result)
    : D_CBaseAllocator(objectName, outer, result, TRUE, TRUE), Memory(nullptr)
{
}

D_CMemAllocator::~D_CMemAllocator()
{
    // Free is a no-op here, so ReallyFree must follow Decommit to delete the samples and the
    // block.
    Decommit();
    ReallyFree();
}

// Memory stays with the allocator across decommit and commit.
void D_CMemAllocator::Free() {}

// Only samples on the free list are deleted; the counts are then forced to zero.
void D_CMemAllocator::ReallyFree()
{
    StrmBase_AutoLock lock(this);
    while (FreeHead != nullptr) {
        D_CMediaSample* sample = FreeHead;
        FreeHead = sample->NextFree;
        delete sample;
        FreeCount--;
        AllocatedCount--;
    }
    FreeCount = 0;
    AllocatedCount = 0;
    if (Memory != nullptr) {
        ::VirtualFree(Memory, 0, MEM_RELEASE);
        Memory = nullptr;
    }
}

HRESULT D_CMemAllocator::Alloc()
{
    StrmBase_AutoLock lock(this);
    HRESULT hr = D_CBaseAllocator::Alloc();
    if (FAILED(hr)) return hr;
    // Unchanged properties reuse the existing samples and memory, so commit after decommit
    // allocates nothing.
    if (!Changed) return S_OK;
    ReallyFree();
    uint64_t step = SampleStep();
    uint64_t total = step * (uint64_t)BufferCount;
    // Total size is capped at half the address range; step 1024 with 8 buffers asks for 8192 bytes
    // in one region.
    if (total > (uint64_t)(SIZE_MAX / 2)) return E_OUTOFMEMORY;
    Memory = (BYTE*)::VirtualAlloc(nullptr, (SIZE_T)total, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (Memory == nullptr) return E_OUTOFMEMORY;
    hr = CreateSamples(Memory, step);
    // Changed is cleared only on success, so a failed Alloc rebuilds on the next commit.
    if (SUCCEEDED(hr)) Changed = 0;
    return hr;
}

}  // namespace Vantrel
