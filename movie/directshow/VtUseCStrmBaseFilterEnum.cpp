// VtUseCStrmBaseFilterEnum: the companions of the filter and pin bases: pin and media-type
// enumerators, media-type records, the pointer list, filter registration, the IDispatch support
// (OLE Automation loaded at run time) and the wait that keeps a window thread's messages flowing.
#include <string.h>

#include "movie/directshow/VtUseCStrmBaseFilter.h"
#include "movie/directshow/VtUseCStrmBaseFilterInternal.h"

namespace Vantrel {

// Loaded by the first type-information request, freed with the last object of the family.
HMODULE StrmBase_OleAutomationModule;

// ---- Media-type records ------------------------------------------------------------------------------

void StrmBase_MediaType_Init(AM_MEDIA_TYPE* type)
{
    // A null record is ignored. Every other field starts zeroed, so pbFormat and pUnk are null and
    // a Destroy on a freshly initialised record frees nothing.
    if (type == nullptr) return;
    memset(type, 0, sizeof(*type));
    // A fresh record claims fixed-size samples of one byte each until the caller overwrites these
    // fields.
    type->bFixedSizeSamples = TRUE;
    type->lSampleSize = 1;
}

// Makes a deep copy. The struct is copied bitwise first, then the format block gets its own
// CoTaskMem allocation and pUnk its own reference, so source and destination can be destroyed
// independently.
HRESULT StrmBase_MediaType_Copy(AM_MEDIA_TYPE* destination, const AM_MEDIA_TYPE* source)
{
    if (destination == nullptr || source == nullptr) return E_POINTER;
    *destination = *source;
    // A zero size or a null block both yield an empty format, e.g. cbFormat 40 with pbFormat null
    // copies as cbFormat 0.
    if (source->cbFormat != 0 && source->pbFormat != nullptr) {
        destination->pbFormat = (BYTE*)MediaPlatform().CoTaskMemAlloc(source->cbFormat);
        // After a failed allocation the destination holds no block and no pUnk, so a later Destroy
        // on it neither frees the source's block nor releases the source's reference.
        if (destination->pbFormat == nullptr) {
            destination->cbFormat = 0;
            destination->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        memcpy(destination->pbFormat, source->pbFormat, source->cbFormat);
    } else {
        destination->cbFormat = 0;
        destination->pbFormat = nullptr;
    }
    // The reference is taken only after the block succeeded, so the failure path above needs no
    // matching Release.
    if (destination->pUnk != nullptr) destination->pUnk->AddRef();
    return S_OK;
}

// Releases what Copy acquired but not the record itself, which stays usable for another Init or
// Copy.
void StrmBase_MediaType_Destroy(AM_MEDIA_TYPE* type)
{
    if (type == nullptr) return;
    if (type->pbFormat != nullptr) {
            MediaPlatform().CoTaskMemFree(type->pbFormat);
    }
    type->cbFormat = 0;
    type->pbFormat = nullptr;
    if (type->pUnk != nullptr) {
        type->pUnk->Release();
        type->pUnk = nullptr;
    }
}

// Two nulls compare equal; a null against a record does not. Only the major type, subtype, format
// type and format bytes are compared; sample size, the fixed-size flag and pUnk play no part.
BOOL StrmBase_MediaType_Equal(const AM_MEDIA_TYPE* a, const AM_MEDIA_TYPE* b)
{
    if (a == nullptr || b == nullptr) return a == b;
    if (a->majortype != b->majortype || a->subtype != b->subtype || a->formattype != b->formattype) return FALSE;
    if (a->cbFormat != b->cbFormat) return FALSE;
    // Equal sizes of zero match without either block being read.
    if (a->cbFormat == 0) return TRUE;
    // With a nonzero size, a block missing on one side only is a mismatch.
    if (a->pbFormat == nullptr || b->pbFormat == nullptr) return a->pbFormat == b->pbFormat;
    return memcmp(a->pbFormat, b->pbFormat, a->cbFormat) == 0;
}

// The pointer must not be null. The subtype is not consulted, so a type with major and format type
// set and a null subtype counts as fully specified.
BOOL StrmBase_MediaType_IsPartiallySpecified(const AM_MEDIA_TYPE* type)
{
    return type->majortype == GUID_NULL || type->formattype == GUID_NULL;
}

// GUID_NULL in the partial acts as a wildcard field by field. Format bytes are compared only when
// the partial names a format type, and then the sizes must match exactly: a partial of
// FORMAT_VideoInfo with cbFormat 0 matches only types whose cbFormat is also 0.
BOOL StrmBase_MediaType_MatchesPartial(const AM_MEDIA_TYPE* type, const AM_MEDIA_TYPE* partial)
{
    if (partial->majortype != GUID_NULL && partial->majortype != type->majortype) return FALSE;
    if (partial->subtype != GUID_NULL && partial->subtype != type->subtype) return FALSE;
    if (partial->formattype != GUID_NULL) {
        if (partial->formattype != type->formattype) return FALSE;
        if (partial->cbFormat != type->cbFormat) return FALSE;
        if (partial->cbFormat != 0 &&
            (partial->pbFormat == nullptr || type->pbFormat == nullptr ||
             memcmp(partial->pbFormat, type->pbFormat, partial->cbFormat) != 0))
            return FALSE;
    }
    return TRUE;
}

// Returns a heap record owned by the caller and freed with StrmBase_MediaType_Delete, or null for
// a null source or any failed allocation.
AM_MEDIA_TYPE* StrmBase_MediaType_Duplicate(const AM_MEDIA_TYPE* source)
{
    if (source == nullptr) return nullptr;
    AM_MEDIA_TYPE* copy = (AM_MEDIA_TYPE*)MediaPlatform().CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE));
    if (copy == nullptr) return nullptr;
    // A failed Copy leaves nothing acquired in the record, so freeing the shell is enough.
    if (FAILED(StrmBase_MediaType_Copy(copy, source))) {
        MediaPlatform().CoTaskMemFree(copy);
        return nullptr;
    }
    return copy;
}

// The counterpart of Duplicate and of the records the media-type enumerator hands out: it frees
// the contents, then the CoTaskMem shell.
void StrmBase_MediaType_Delete(AM_MEDIA_TYPE* type)
{
    if (type == nullptr) return;
    StrmBase_MediaType_Destroy(type);
    MediaPlatform().CoTaskMemFree(type);
}

// The caller frees the result with CoTaskMemFree. A null text yields an empty string rather than a
// null pointer.
HRESULT StrmBase_GetWideString(const wchar_t* text, LPWSTR* out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // The size counts the terminator, e.g. three characters take (3 + 1) * sizeof(wchar_t) bytes,
    // so the memcpy below brings the terminator along.
    size_t bytes = (StrmBase_Text_Length(text) + 1) * sizeof(wchar_t);
    wchar_t* copy = (wchar_t*)MediaPlatform().CoTaskMemAlloc(bytes);
    if (copy == nullptr) return E_OUTOFMEMORY;
    if (text != nullptr)
        memcpy(copy, text, bytes);
    else
        copy[0] = 0;
    *out = copy;
    return S_OK;
}

// ---- Pointer list ------------------------------------------------------------------------------------

void StrmBase_PtrList_Init(StrmBase_PtrList* list)
{
    // All links and counts start at zero; only the cap on spare nodes is set.
    memset(list, 0, sizeof(*list));
    list->CacheLimit = 10;
}

// Follows Next links only, so it serves both the live chain and the spare chain, whose nodes have
// Previous cleared.
static void StrmBase_PtrList_FreeChain(StrmBase_PtrListNode* node)
{
    while (node != nullptr) {
        StrmBase_PtrListNode* next = node->Next;
        MediaCall_Free(node);
        node = next;
    }
}

// Frees live and spare nodes but never the objects they point to. The cap survives, so the list
// can be reused without another Init.
void StrmBase_PtrList_Free(StrmBase_PtrList* list)
{
    StrmBase_PtrList_FreeChain(list->Head);
    StrmBase_PtrList_FreeChain(list->CacheHead);
    int32_t limit = list->CacheLimit;
    memset(list, 0, sizeof(*list));
    list->CacheLimit = limit;
}

// Reuses a spare node when one is cached, else allocates one. Returns null only when that
// allocation fails, leaving the list unchanged. Duplicates are not checked.
StrmBase_PtrListNode* StrmBase_PtrList_AddTail(StrmBase_PtrList* list, void* object)
{
    StrmBase_PtrListNode* node = list->CacheHead;
    if (node != nullptr) {
        list->CacheHead = node->Next;
        list->CachedCount--;
    } else {
        node = (StrmBase_PtrListNode*)MediaCall_Allocate(sizeof(StrmBase_PtrListNode));
        if (node == nullptr) return nullptr;
    }
    node->Object = object;
    node->Next = nullptr;
    node->Previous = list->Tail;
    // An empty list has no tail, so the new node becomes the head as well.
    if (list->Tail != nullptr)
        list->Tail->Next = node;
    else
        list->Head = node;
    list->Tail = node;
    list->Count++;
    return node;
}

// The node must be in this list. It is detached, with head or tail fixed at either end, then kept
// as a spare while fewer than CacheLimit are cached, else freed.
static void StrmBase_PtrList_Unlink(StrmBase_PtrList* list, StrmBase_PtrListNode* node)
{
    if (node->Previous != nullptr)
        node->Previous->Next = node->Next;
    else
        list->Head = node->Next;
    if (node->Next != nullptr)
        node->Next->Previous = node->Previous;
    else
        list->Tail = node->Previous;
    list->Count--;
    if (list->CachedCount < list->CacheLimit) {
        node->Next = list->CacheHead;
        node->Previous = nullptr;
        list->CacheHead = node;
        list->CachedCount++;
    } else {
        MediaCall_Free(node);
    }
}

// Returns null for an empty list, which cannot be told apart from a stored null object.
void* StrmBase_PtrList_RemoveHead(StrmBase_PtrList* list)
{
    StrmBase_PtrListNode* node = list->Head;
    if (node == nullptr) return nullptr;
    void* object = node->Object;
    StrmBase_PtrList_Unlink(list, node);
    return object;
}

// A linear scan by pointer identity.
BOOL StrmBase_PtrList_Contains(const StrmBase_PtrList* list, const void* object)
{
    for (StrmBase_PtrListNode* node = list->Head; node != nullptr; node = node->Next)
        if (node->Object == object) return TRUE;
    return FALSE;
}

// The nodes go to the spare chain up to the cap; the objects are untouched.
void StrmBase_PtrList_RemoveAll(StrmBase_PtrList* list)
{
    while (list->Head != nullptr) StrmBase_PtrList_Unlink(list, list->Head);
}

// Appends in order. On FALSE, the entries already appended stay in the destination.
BOOL StrmBase_PtrList_AppendCopy(StrmBase_PtrList* destination, const StrmBase_PtrList* source)
{
    for (StrmBase_PtrListNode* node = source->Head; node != nullptr; node = node->Next)
        if (StrmBase_PtrList_AddTail(destination, node->Object) == nullptr) return FALSE;
    return TRUE;
}

// ---- Pin enumerator ----------------------------------------------------------------------------------

D_CEnumPins::D_CEnumPins(D_CBaseFilter* filter, const D_CEnumPins* copyFrom)
    : Position(0), PinCount(0), Filter(filter), Version(0), ReferenceCount(1)
{
    // The list is initialised before a source's entries are copied into it.
    StrmBase_PtrList_Init(&HandedOut);
    if (copyFrom != nullptr) {
        Position = copyFrom->Position;
        PinCount = copyFrom->PinCount;
        Version = copyFrom->Version;
        // A failed append is not reported here; Clone notices it by comparing counts.
        StrmBase_PtrList_AppendCopy(&HandedOut, &copyFrom->HandedOut);
    } else {
        // A fresh enumerator snapshots the filter's pin version and count, so Next can notice
        // later pin changes.
        Version = Filter->GetPinVersion();
        PinCount = Filter->GetPinCount();
    }
    // The enumerator holds a filter reference for its whole lifetime, released in the destructor.
    Filter->AsBaseFilter()->AddRef();
}

D_CEnumPins::~D_CEnumPins()
{
    Filter->AsBaseFilter()->Release();
    StrmBase_PtrList_Free(&HandedOut);
}

HRESULT STDMETHODCALLTYPE D_CEnumPins::QueryInterface(REFIID iid, void** object)
{
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IEnumPins || iid == IID_IUnknown) return StrmBase_GetInterface(this, object);
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE D_CEnumPins::AddRef() { return (ULONG)InterlockedIncrement(&ReferenceCount); }

// The constructor sets the count to one, so the creator owns the first reference and the last
// Release deletes the object.
ULONG STDMETHODCALLTYPE D_CEnumPins::Release()
{
    LONG count = InterlockedDecrement(&ReferenceCount);
    if (count == 0) delete this;
    return (ULONG)count;
}

// fetched may be null only when exactly one pin is asked for. The result is S_OK only when count
// pins were produced.
HRESULT STDMETHODCALLTYPE D_CEnumPins::Next(ULONG count, D_IPin** pins, ULONG* fetched)
{
    if (pins == nullptr) return E_POINTER;
    if (fetched == nullptr && count != 1) return E_INVALIDARG;
    if (fetched != nullptr) *fetched = 0;
    // HandedOut is kept across this restart, and that is what stops a pin from being handed out
    // twice.
    if (Filter->GetPinVersion() != Version) {
        // The filter's pins changed: start over, but never hand out a pin twice.
        Version = Filter->GetPinVersion();
        PinCount = Filter->GetPinCount();
        Position = 0;
    }
    // Example: with 5 pins, Position 3 and count 4, left is 2 and wanted is 2, so the call ends
    // with S_FALSE and *fetched 2.
    int32_t left = PinCount - Position;
    if (left <= 0) return S_FALSE;
    ULONG wanted = count < (ULONG)left ? count : (ULONG)left;
    ULONG got = 0;
    // Pins already handed out still use up a position without being counted, so fewer than wanted
    // may come back.
    while (got < wanted && Position < PinCount) {
        D_CBasePin* pin = Filter->GetPin(Position);
        Position++;
        // A null pin below the snapshot count means the filter's pins changed without a version
        // change. Pins already placed in the array keep their references.
        if (pin == nullptr) {
            if (fetched != nullptr) *fetched = got;
            return VFW_E_ENUM_OUT_OF_SYNC;
        }
        if (StrmBase_PtrList_Contains(&HandedOut, pin)) continue;
        // If no tracking node can be had, the batch ends early and the call returns S_FALSE, not
        // an error.
        if (StrmBase_PtrList_AddTail(&HandedOut, pin) == nullptr) break;
        pins[got] = pin->AsPin();
        // The caller owns each returned reference.
        pin->AsPin()->AddRef();
        got++;
    }
    if (fetched != nullptr) *fetched = got;
    return got == count ? S_OK : S_FALSE;
}

// Unlike Next, Skip does not resynchronise after a version change. Skipping past the end moves
// nothing: with 2 pins left, Skip(3) returns S_FALSE and keeps Position.
HRESULT STDMETHODCALLTYPE D_CEnumPins::Skip(ULONG count)
{
    if (Filter->GetPinVersion() != Version) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG left = PinCount > Position ? (ULONG)(PinCount - Position) : 0;
    if (count > left) return S_FALSE;
    Position += (int32_t)count;
    return S_OK;
}

// This is the only place that clears HandedOut, so after a Reset every pin can be handed out
// again.
HRESULT STDMETHODCALLTYPE D_CEnumPins::Reset()
{
    Version = Filter->GetPinVersion();
    PinCount = Filter->GetPinCount();
    Position = 0;
    StrmBase_PtrList_RemoveAll(&HandedOut);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CEnumPins::Clone(D_IEnumPins** clone)
{
    if (clone == nullptr) return E_POINTER;
    *clone = nullptr;
    if (Filter->GetPinVersion() != Version) return VFW_E_ENUM_OUT_OF_SYNC;
    // A null result is treated as out of memory.
    D_CEnumPins* copy = new (__FILE__, __LINE__) D_CEnumPins(Filter, this);
    if (copy == nullptr) return E_OUTOFMEMORY;
    // A shorter list means an append failed in the copy constructor. The clone is discarded rather
    // than returned with a set that would let it repeat pins.
    if (copy->HandedOut.Count != HandedOut.Count) {
        copy->Release();
        return E_OUTOFMEMORY;
    }
    *clone = copy;
    return S_OK;
}

// ---- Media-type enumerator ---------------------------------------------------------------------------

D_CEnumMediaTypes::D_CEnumMediaTypes(D_CBasePin* pin, const D_CEnumMediaTypes* copyFrom)
    : Position(0), Pin(pin), Version(0), ReferenceCount(1)
{
    // A clone copies only the position and version. There is no set of types handed out; the
    // version check stands in for one.
    if (copyFrom != nullptr) {
        Position = copyFrom->Position;
        Version = copyFrom->Version;
    } else {
        Version = Pin->GetMediaTypeVersion();
    }
    Pin->AsPin()->AddRef();
}

D_CEnumMediaTypes::~D_CEnumMediaTypes() { Pin->AsPin()->Release(); }

HRESULT STDMETHODCALLTYPE D_CEnumMediaTypes::QueryInterface(REFIID iid, void** object)
{
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IEnumMediaTypes || iid == IID_IUnknown) return StrmBase_GetInterface(this, object);
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE D_CEnumMediaTypes::AddRef() { return (ULONG)InterlockedIncrement(&ReferenceCount); }

ULONG STDMETHODCALLTYPE D_CEnumMediaTypes::Release()
{
    LONG count = InterlockedDecrement(&ReferenceCount);
    if (count == 0) delete this;
    return (ULONG)count;
}

// Each record is CoTaskMem memory the caller frees, e.g. with StrmBase_MediaType_Delete. Unlike
// the pin enumerator, a version change is reported rather than restarted.
HRESULT STDMETHODCALLTYPE D_CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched)
{
    if (types == nullptr) return E_POINTER;
    if (fetched == nullptr && count != 1) return E_INVALIDARG;
    if (fetched != nullptr) *fetched = 0;
    if (Pin->GetMediaTypeVersion() != Version) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG got = 0;
    while (got < count) {
        AM_MEDIA_TYPE type;
        StrmBase_MediaType_Init(&type);
        // Position advances even when the fetch fails. Any result other than S_OK, S_FALSE at the
        // end included, ends the batch.
        HRESULT hr = Pin->GetMediaType(Position, &type);
        Position++;
        if (hr != S_OK) {
            StrmBase_MediaType_Destroy(&type);
            break;
        }
        AM_MEDIA_TYPE* record = (AM_MEDIA_TYPE*)MediaPlatform().CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE));
        if (record == nullptr) {
            StrmBase_MediaType_Destroy(&type);
            break;
        }
        *record = type;  // the record takes over the format block
        types[got++] = record;
    }
    if (fetched != nullptr) *fetched = got;
    return got == count ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE D_CEnumMediaTypes::Skip(ULONG count)
{
    // Zero returns S_OK even when out of sync.
    if (count == 0) return S_OK;
    if (Pin->GetMediaTypeVersion() != Version) return VFW_E_ENUM_OUT_OF_SYNC;
    // Position moves first; fetching the last skipped index then tells whether it exists. Skip(3)
    // from 0 asks for type 2 and returns S_FALSE when the pin has fewer than three, with Position
    // advanced either way.
    Position += (int32_t)count;
    AM_MEDIA_TYPE type;
    StrmBase_MediaType_Init(&type);
    HRESULT hr = Pin->GetMediaType(Position - 1, &type);
    StrmBase_MediaType_Destroy(&type);
    return hr == S_OK ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE D_CEnumMediaTypes::Reset()
{
    // Re-reading the version here is what lets a stale enumerator work again.
    Position = 0;
    Version = Pin->GetMediaTypeVersion();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CEnumMediaTypes::Clone(D_IEnumMediaTypes** clone)
{
    if (clone == nullptr) return E_POINTER;
    *clone = nullptr;
    // A stale enumerator cannot be cloned; it must be Reset first.
    if (Pin->GetMediaTypeVersion() != Version) return VFW_E_ENUM_OUT_OF_SYNC;
    D_CEnumMediaTypes* copy = new (__FILE__, __LINE__) D_CEnumMediaTypes(Pin, this);
    if (copy == nullptr) return E_OUTOFMEMORY;
    *clone = copy;
    return S_OK;
}

// ---- Filter registration -----------------------------------------------------------------------------

HRESULT StrmBase_RegisterFilterSetup(const StrmBase_FilterSetup* setup, IFilterMapper* mapper, BOOL registering)
{
    // A null setup means there is nothing to register and returns S_FALSE.
    if (setup == nullptr) return S_FALSE;
    if (mapper == nullptr) return E_POINTER;
    const CLSID& classId = *setup->ClassId;
    // The filter is always unregistered first, so registering replaces earlier pins and types.
    // When only unregistering, this call's result is the one returned.
    HRESULT hr = mapper->UnregisterFilter(classId);
    if (registering) {
        hr = mapper->RegisterFilter(classId, setup->Name, setup->Merit);
        // The first failure stops all further pins and types, so a filter may be left partly
        // registered.
        for (UINT i = 0; SUCCEEDED(hr) && i < setup->PinCount; i++) {
            const REGFILTERPINS& pin = setup->Pins[i];
            // Class pointers left null in the setup are registered as GUID_NULL.
            CLSID connectsTo = pin.clsConnectsToFilter != nullptr ? *pin.clsConnectsToFilter : GUID_NULL;
            hr = mapper->RegisterPin(classId, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany, connectsTo,
                                     pin.strConnectsToPin);
            for (UINT t = 0; SUCCEEDED(hr) && t < pin.nMediaTypes; t++) {
                const REGPINTYPES& type = pin.lpMediaType[t];
                hr = mapper->RegisterPinType(classId, pin.strName,
                                             type.clsMajorType != nullptr ? *type.clsMajorType : GUID_NULL,
                                             type.clsMinorType != nullptr ? *type.clsMinorType : GUID_NULL);
            }
        }
    }
    // Whichever call ran last, a result equal to StrmBase_FileNotFound counts as success.
    if (hr == StrmBase_FileNotFound) hr = S_OK;
    return hr;
}

// ---- IDispatch support -------------------------------------------------------------------------------

typedef HRESULT(WINAPI* StrmBase_LoadRegTypeLibProc)(REFGUID library, WORD major, WORD minor, LCID locale,
                                                     ITypeLib** typeLib);
typedef HRESULT(WINAPI* StrmBase_LoadTypeLibProc)(LPCOLESTR file, ITypeLib** typeLib);

// The type info is loaded once and cached in dispatch. Later calls return S_OK at once, whatever
// iid or locale they pass.
static HRESULT StrmBase_Dispatch_Load(StrmBase_Dispatch* dispatch, REFIID iid, LCID locale)
{
    if (dispatch->TypeInfo != nullptr) return S_OK;
    HMODULE module = StrmBase_OleAutomationModule;
    // The module is shared by all objects. If two threads load it at once, the compare-exchange
    // keeps the handle stored first and the loser frees its extra load.
    if (module == nullptr) {
        module = ::LoadLibraryW(L"OleAut32.dll");
        if (module == nullptr) return HRESULT_FROM_WIN32(::GetLastError());
        HMODULE previous =
            (HMODULE)InterlockedCompareExchangePointer((void* volatile*)&StrmBase_OleAutomationModule, module, nullptr);
        if (previous != nullptr) {
            ::FreeLibrary(module);
            module = previous;
        }
    }
    StrmBase_LoadRegTypeLibProc loadRegistered =
        (StrmBase_LoadRegTypeLibProc)(void*)::GetProcAddress(module, "LoadRegTypeLib");
    StrmBase_LoadTypeLibProc loadFile = (StrmBase_LoadTypeLibProc)(void*)::GetProcAddress(module, "LoadTypeLib");
    if (loadRegistered == nullptr || loadFile == nullptr) return HRESULT_FROM_WIN32(::GetLastError());
    ITypeLib* library = nullptr;
    // Version 1.0 of the registered library is tried first, then the file.
    HRESULT hr = loadRegistered(LIBID_QuartzTypeLib, 1, 0, locale, &library);
    if (FAILED(hr)) hr = loadFile(L"control.tlb", &library);
    if (FAILED(hr)) return hr;
    ITypeInfo* info = nullptr;
    hr = library->GetTypeInfoOfGuid(iid, &info);
    library->Release();
    if (FAILED(hr)) return hr;
    // The cache keeps the reference from GetTypeInfoOfGuid until StrmBase_Dispatch_Release.
    dispatch->TypeInfo = info;
    return S_OK;
}

HRESULT StrmBase_Dispatch_GetTypeInfo(StrmBase_Dispatch* dispatch, REFIID iid, UINT index, LCID locale,
                                      ITypeInfo** typeInfo)
{
    if (typeInfo == nullptr) return E_POINTER;
    *typeInfo = nullptr;
    // Only one type info exists, at index 0.
    if (index != 0) return TYPE_E_ELEMENTNOTFOUND;
    HRESULT hr = StrmBase_Dispatch_Load(dispatch, iid, locale);
    if (FAILED(hr)) return hr;
    *typeInfo = dispatch->TypeInfo;
    // The caller gets its own reference, separate from the cached one.
    dispatch->TypeInfo->AddRef();
    return S_OK;
}

HRESULT StrmBase_Dispatch_GetIDsOfNames(StrmBase_Dispatch* dispatch, REFIID iid, LPOLESTR* names, UINT count,
                                        LCID locale, DISPID* ids)
{
    ITypeInfo* info = nullptr;
    // Borrows a counted reference through GetTypeInfo and drops it after the lookup.
    HRESULT hr = StrmBase_Dispatch_GetTypeInfo(dispatch, iid, 0, locale, &info);
    if (FAILED(hr)) return hr;
    hr = info->GetIDsOfNames(names, count, ids);
    info->Release();
    return hr;
}

void StrmBase_Dispatch_Release(StrmBase_Dispatch* dispatch)
{
    // Releases only the cached type info; the shared module stays loaded.
    if (dispatch->TypeInfo != nullptr) {
        dispatch->TypeInfo->Release();
        dispatch->TypeInfo = nullptr;
    }
}

// ---- Message-dispatching wait ------------------------------------------------------------------------

DWORD StrmBase_WaitDispatchingMessages(HANDLE event, DWORD timeout)
{
    static UINT unblockMessage;
    // Registered on the first call only; the same name always yields the same message number
    // within a session.
    if (unblockMessage == 0) unblockMessage = MediaPlatform().RegisterWindowMessageW(L"AMUnblock");

    // timeGetTime counts milliseconds in a DWORD; the unsigned subtractions below still give the
    // right elapsed time when the counter wraps.
    const DWORD begin = MediaPlatform().timeGetTime();
    HANDLE thread = ::GetCurrentThread();
    BOOL dispatched = FALSE;
    int oldPriority = THREAD_PRIORITY_NORMAL;
    DWORD result;
    for (;;) {
        // The wait runs in slices of at most 10 ms, with the last one cut to what remains: a 25 ms
        // timeout after 20 ms waits 5 ms.
        DWORD slice = 10;
        if (timeout != INFINITE) {
            DWORD elapsed = MediaPlatform().timeGetTime() - begin;
            DWORD left = elapsed < timeout ? timeout - elapsed : 0;
            if (left < slice) slice = left;
        }
        // Only the event and sent messages (QS_SENDMESSAGE) wake the wait; posted messages do not.
        result = MediaPlatform().MsgWaitForMultipleObjects(1, &event, FALSE, slice, QS_SENDMESSAGE);
        if (result == WAIT_OBJECT_0 + 1) {
            // A sent message: a peek with no removal lets it through.
            MSG message;
            MediaPlatform().PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
            // On the first message the thread's priority is raised to highest, once, and the old
            // priority is saved so it can be restored.
            if (!dispatched) {
                dispatched = TRUE;
                oldPriority = ::GetThreadPriority(thread);
                if (oldPriority < THREAD_PRIORITY_HIGHEST) ::SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST);
            }
            // Handled like a timeout so the loop keeps waiting.
            result = WAIT_TIMEOUT;
        }
        // Any other result (event signalled, abandoned or failed) ends the wait and is returned.
        if (result != WAIT_TIMEOUT) break;
        // Reaching the timeout returns WAIT_TIMEOUT.
        if (timeout != INFINITE && MediaPlatform().timeGetTime() - begin >= timeout) break;
    }
    // Only a wait that dispatched messages changed the priority or could have let posted messages
    // pile up.
    if (dispatched) {
        ::SetThreadPriority(thread, oldPriority);
        // The high word of GetQueueStatus holds the kinds of message currently in the queue.
        if ((HIWORD(MediaPlatform().GetQueueStatus(QS_POSTMESSAGE)) & QS_POSTMESSAGE) != 0) {
            // Posted messages wait: make sure the thread's message loop wakes for them.
            MSG message;
            // A window handle of -1 selects thread messages only. Any unblock messages already
            // queued are removed first, so at most one stays queued.
            while (MediaPlatform().PeekMessageW(&message, (HWND)-1, unblockMessage, unblockMessage, PM_REMOVE)) {
            }
            MediaPlatform().PostThreadMessageW(::GetCurrentThreadId(), unblockMessage, 0, 0);
        }
    }
    // The result is the wait's own code, e.g. WAIT_OBJECT_0 when the event was signalled.
    return result;
}

}  // namespace Vantrel
