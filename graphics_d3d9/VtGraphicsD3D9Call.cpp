// Direct3D 9 call layer: the wrappers over the global Direct3D 9 object and device and over the objects
// they make, the live-object counters (a small table of the objects the layer handed out, so that one
// release wrapper serves every type), the device-call counters, the main-thread hand-over of the ASync
// variants, and d3d9.dll.
// Stands on the asynchronous-loading service (main-thread requests), the allocator, the log and the
// state cache's scene flag.
#include "graphics_d3d9/VtGraphicsD3D9Call.h"

#include <initializer_list>
#include <type_traits>
#include <string.h>

#include "foundation/VtASyncLoad.h"
#include "foundation/VtLog.h"
#include "foundation/VtMemory.h"
#include "graphics_d3d9/VtGraphicsD3D9State.h"

namespace Vantrel {

D3D9CallApiRecord D3D9CallApi;
D3D9CallStateRecord D3D9CallState;

namespace {

// These expand to the raw pointers in D3D9CallState, and the wrappers that use them do no null
// check, so the object or device must exist before those wrappers are called.
#define VT_D3D9_DEVICE (D3D9CallState.Device)
#define VT_D3D9_OBJECT (D3D9CallState.Direct3D9)

// Every device wrapper calls this before it reaches the device. It counts the call under its own
// D3D9DeviceCall slot and records the calling thread. OtherThreadCalls grows only when that thread
// differs from DeviceThread, which this file never sets.
inline void NoteDeviceCall(D3D9DeviceCall call) {
    const uint32_t thread = GetCurrentThreadId();
    D3D9CallState.DeviceCalls[call]++;
    D3D9CallState.LastDeviceCallThread = thread;
    // GetCurrentThreadId is read once, so the recorded thread and the comparison always agree,
    // even if DeviceThread changes between them.
    if (thread != D3D9CallState.DeviceThread) D3D9CallState.OtherThreadCalls++;
}

// ---- The objects handed out, with their type and the references the library holds ----

struct LiveObject {
    // Object is compared only as a pointer value and never dereferenced here, so an entry can
    // outlive the object it names without harm to the lookup.
    void* Object;        // null: empty slot
    // A released slot keeps its pointer instead of going back to null. Probing treats only null as
    // the end of a chain, so clearing it would cut off entries that were placed beyond it.
    int32_t Type;        // -1: a slot whose object was released (the search goes on past it)
    // References counts how many times the same pointer was recorded, for example the same
    // back-buffer surface fetched twice. The slot becomes a tombstone only when this drops to
    // zero.
    int32_t References;
};

// This is an open-addressed table with linear probing. Live counts real entries and Released
// counts tombstones; both take up probe slots until a rebuild drops the tombstones.
struct LiveObjectTable {
    LiveObject* Slots;
    uint32_t Capacity;   // a power of two
    uint32_t Live;
    uint32_t Released;
};
// Zero-initialised at start, so Slots is null until the first object is recorded, and it goes back
// to that state whenever the last live object is released.
LiveObjectTable LiveObjects;

uint32_t SlotOf(const void* object, uint32_t capacity) {
    // Dropping the low three bits keeps pointers that differ only by 8-byte alignment from sharing
    // one key pattern in the bits that the multiply spreads upward.
    const uint64_t key = (uint64_t)(uintptr_t)object >> 3;
    // The product's bits from 32 upward are masked down to the table size. For a capacity of 64
    // the mask is 63, so the slot is bits 32 to 37 of the product. Capacity must be a power of two
    // for this mask to cover every slot.
    return (uint32_t)((key * 0x9E3779B97F4A7C15ull) >> 32) & (capacity - 1);
}

LiveObject* FindLive(const void* object) {
    const LiveObjectTable& table = LiveObjects;
    if (table.Slots == nullptr) return nullptr;
    // Probing starts at the hashed slot and wraps with the same mask. It stops after Capacity
    // steps, so a table with no null slot still ends the search.
    for (uint32_t i = SlotOf(object, table.Capacity), n = 0; n < table.Capacity; i = (i + 1) & (table.Capacity - 1), ++n) {
        LiveObject& slot = table.Slots[i];
        // A null slot ends the chain. PutLive never skips a null slot, so the object cannot have
        // been placed beyond it.
        if (slot.Object == nullptr) return nullptr;
        // Tombstones holding the same address are passed over. A released address can be handed
        // out again, and the new entry then sits further along the same chain.
        if (slot.Object == object && slot.Type >= 0) return &slot;
    }
    return nullptr;
}

// This only succeeds because ReserveLive keeps at least one slot null. Tombstones are not reused,
// since their Object is non-null, so a new entry takes the first truly empty slot on its chain.
void PutLive(LiveObject* slots, uint32_t capacity, void* object, int32_t type, int32_t references) {
    for (uint32_t i = SlotOf(object, capacity);; i = (i + 1) & (capacity - 1))
        if (slots[i].Object == nullptr) {
            slots[i] = {object, type, references};
            return;
        }
}

// Makes room for one more object; false when the table cannot grow (the object then goes uncounted
// on release, and shows as left over in the dump).
bool ReserveLive() {
    // The check below counts tombstones as well as live entries, because both lengthen the chains
    // that FindLive walks.
    LiveObjectTable& table = LiveObjects;
    // Adding one more entry must leave at most three quarters of the slots taken. For example,
    // with capacity 64 and Live plus Released at 47, the check is 48 × 4 = 192 ≤ 192 and passes;
    // at 48, it is 196 > 192 and the table is rebuilt.
    if (table.Slots != nullptr && ((uint64_t)table.Live + table.Released + 1) * 4 <= (uint64_t)table.Capacity * 3)
        return true;
    // The new size is the smallest power of two from 64 whose three quarters holds twice the live
    // entries after this one. With Live at 47 that needs 48 × 8 = 384 ≤ capacity × 3, so 64 gives
    // 192 and doubling once gives 128.
    uint64_t capacity = 64;
    while (capacity * 3 < ((uint64_t)table.Live + 1) * 4 * 2) capacity *= 2;
    const uint64_t bytes = capacity * sizeof(LiveObject);
    // The allocator takes a 32-bit size, so a table that would not fit one is refused rather than
    // truncated.
    if (bytes > 0x7FFFFFFFull) return false;
    LiveObject* slots = (LiveObject*)Memory_AllocateZeroed((uint32_t)bytes, __FILE__, __LINE__);
    if (slots == nullptr) return false;
    // Only live entries are carried over. Tombstones are dropped, which is why Released goes back
    // to zero while Live stays the same.
    for (uint32_t i = 0; table.Slots != nullptr && i < table.Capacity; ++i) {
        const LiveObject& old = table.Slots[i];
        // Entries are placed again with the new capacity, because SlotOf masks by capacity and
        // their slots change when it grows.
        if (old.Object != nullptr && old.Type >= 0) PutLive(slots, (uint32_t)capacity, old.Object, old.Type, old.References);
    }
    // On the first growth Slots is still null, and the copy loop above has already been skipped by
    // its own null check.
    Memory_Free(table.Slots);
    table.Slots = slots;
    table.Capacity = (uint32_t)capacity;
    table.Released = 0;
    return true;
}

// A null out value from a successful call is ignored here, so Counted does not have to test for
// it.
void TrackObject(void* object, D3D9ObjectType type) {
    if (object == nullptr) return;
    // The per-type count goes up even when the table cannot take the entry. Such an object is then
    // never found on release, and its count stays raised in the dump.
    D3D9CallState.ObjectCount[type]++;
    if (LiveObject* known = FindLive(object)) {
        // A pointer that is already known keeps its first recorded type. If the same address comes
        // back under another type, the count rises under the new type but falls under the first
        // one on release.
        known->References++;
        return;
    }
    if (!ReserveLive()) return;
    PutLive(LiveObjects.Slots, LiveObjects.Capacity, object, type, 1);
    LiveObjects.Live++;
}

// A pointer that was never recorded, or whose entry is already a tombstone, is ignored. Releasing
// it still goes ahead in D3D9Call_Object_Release.
void UntrackObject(void* object) {
    LiveObject* known = FindLive(object);
    if (known == nullptr) return;
    D3D9CallState.ObjectCount[known->Type]--;
    // Each release lowers the type count by one. The slot is retired only once every recorded
    // reference has been released.
    if (--known->References > 0) return;
    known->Type = -1;
    LiveObjects.Live--;
    LiveObjects.Released++;
    // When nothing is left, the whole table is freed and zeroed, so the next TrackObject starts
    // again with a fresh table of 64 slots and no tombstones.
    if (LiveObjects.Live == 0) {
        Memory_Free(LiveObjects.Slots);
        LiveObjects = {};
    }
}

// Counted returns the HRESULT unchanged, so a wrapper can both record the object and pass the
// result to its caller in one expression. Nothing is recorded on any result other than D3D_OK.
template <typename T>
HRESULT Counted(HRESULT result, T** out, D3D9ObjectType type) {
    if (result == D3D_OK && out != nullptr) TrackObject(*out, type);
    return result;
}

// Hands a call to the main thread; the loader thread waits until the procedure has run.
int PostToMainThread(MainThreadRequestProc procedure, std::initializer_list<intptr_t> words) {
    // The lambdas passed here have no captures, which lets them convert to MainThreadRequestProc.
    // Words are read back by index, so the list order must match the Params indices each lambda
    // reads, and any pointed-to data must stay alive until the procedure has run.
    return ASyncLoad_MainThreadRequest_PostWords(procedure, words);
}

template <typename T>
T* Param(const MainThreadRequest* request, int index) {
    // T names the pointee, so Param<IDirect3DSurface9*> gives an IDirect3DSurface9**, the out
    // parameter the creation wrappers need.
    return (T*)request->Params[index];
}

// The last release of a reference the layer holds: an object that still lives afterwards (something
// made from it was never released) keeps running code of d3d9.dll.
template <typename T>
ULONG ReleaseLastAndClear(T*& object) {
    // The reference count that Release returns is the only check on whether the object survived,
    // and the pointer is cleared whatever that count is.
    if (object == nullptr) return 0;
    const ULONG left = object->Release();
    // D3D9Call_Library_Free reads this flag to decide whether to pin the module. Only
    // D3D9Call_Library_Load clears it, and only when a new load begins.
    if (left != 0) D3D9CallState.ObjectsOutlived = 1;
    object = nullptr;
    return left;
}

}  // namespace

// ---- Library and object ----

int D3D9Call_Library_Load() {
    // Calling this again while the module is loaded does nothing and reports success, and it does
    // not reset ObjectsOutlived.
    if (D3D9CallState.Module != nullptr) return 0;
    D3D9CallState.ObjectsOutlived = 0;
    D3D9CallState.Module = LoadLibraryW(L"d3d9.dll");
    if (D3D9CallState.Module == nullptr) {
        Log_AddTextShiftJIS("d3d9.dll の読み込みに失敗しました\n");
        // On failure the module handle stays null, so D3D9Call_GetProc falls back to entries that
        // were already set and otherwise returns null.
        return -1;
    }
    return 0;
}

int D3D9Call_Library_Free() {
    // An unloaded module makes this a no-op that returns 0, so a second call is harmless.
    if (D3D9CallState.Module == nullptr) return 0;
    Log_AddTextShiftJIS("d3d9.dll の解放 1\n");
    if (D3D9CallState.ObjectsOutlived) {
        // A late release of those objects (or a thread of the runtime serving them) must never run
        // unloaded code: the module stays for the rest of the process.
        Log_AddTextShiftJIS("解放されていない Direct3D 9 のオブジェクトがあるので d3d9.dll は読み込んだままにします\n");
        HMODULE pinned = nullptr;
        // Pinning adds a hold that no FreeLibrary can drop, so the FreeLibrary below releases only
        // the LoadLibraryW reference and the code stays mapped until the process exits.
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, L"d3d9.dll", &pinned);
    }
    FreeLibrary(D3D9CallState.Module);
    D3D9CallState.Module = nullptr;
    // Entry points that came from the module are cleared so that the next D3D9Call_GetProc looks
    // them up again after a reload. An entry whose Faked flag is set is kept as it is.
    if (!D3D9CallApi.Faked[0]) D3D9CallApi.Direct3DCreate9 = nullptr;
    if (!D3D9CallApi.Faked[1]) D3D9CallApi.Direct3DCreate9Ex = nullptr;
    return 0;
}

FARPROC D3D9Call_GetProc(const char* name) {
    HMODULE module = D3D9CallState.Module;
    // This looks an entry up only while it is null and then caches it in D3D9CallApi. An entry
    // that was set beforehand is returned unchanged, even when no module is loaded.
    auto lookUp = [&](auto& entry) -> FARPROC {
        if (entry == nullptr && module != nullptr)
            entry = (std::remove_reference_t<decltype(entry)>)(void*)GetProcAddress(module, name);
        return (FARPROC)(void*)entry;
    };
    if (strcmp(name, "Direct3DCreate9") == 0) return lookUp(D3D9CallApi.Direct3DCreate9);
    if (strcmp(name, "Direct3DCreate9Ex") == 0) return lookUp(D3D9CallApi.Direct3DCreate9Ex);
    // Other names are not cached; each call asks the module again, and with no module loaded the
    // result is null.
    return module != nullptr ? GetProcAddress(module, name) : nullptr;
}

ULONG D3D9Call_Direct3D9_Release() {
    // Direct3D9Ex is only forgotten here, never released. The single Release goes through
    // Direct3D9.
    D3D9CallState.Direct3D9Ex = nullptr;
    return ReleaseLastAndClear(D3D9CallState.Direct3D9);
}

int D3D9Call_Direct3D9_Exists() { return D3D9CallState.Direct3D9 != nullptr ? 1 : 0; }
int D3D9Call_Direct3D9Ex_Exists() { return D3D9CallState.Direct3D9Ex != nullptr ? 1 : 0; }

HRESULT D3D9Call_Direct3D9_GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) {
    // None of these Direct3D9 wrappers counts calls or checks for null; they need
    // D3D9Call_Direct3D9_Exists to be true first.
    return VT_D3D9_OBJECT->GetAdapterIdentifier(adapter, flags, identifier);
}
HMONITOR D3D9Call_Direct3D9_GetAdapterMonitor(UINT adapter) { return VT_D3D9_OBJECT->GetAdapterMonitor(adapter); }
HRESULT D3D9Call_Direct3D9_GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) {
    return VT_D3D9_OBJECT->GetAdapterDisplayMode(adapter, mode);
}
UINT D3D9Call_Direct3D9_GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
    return VT_D3D9_OBJECT->GetAdapterModeCount(adapter, format);
}
HRESULT D3D9Call_Direct3D9_GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
    return VT_D3D9_OBJECT->GetDeviceCaps(adapter, type, caps);
}
HRESULT D3D9Call_Direct3D9_CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                             D3DRESOURCETYPE resourceType, D3DFORMAT format) {
    return VT_D3D9_OBJECT->CheckDeviceFormat(adapter, type, adapterFormat, usage, resourceType, format);
}
HRESULT D3D9Call_Direct3D9_CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                                  D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat) {
    return VT_D3D9_OBJECT->CheckDepthStencilMatch(adapter, type, adapterFormat, renderTargetFormat, depthFormat);
}
HRESULT D3D9Call_Direct3D9_CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL windowed,
                                                      D3DMULTISAMPLE_TYPE multiSample, DWORD* qualityLevels) {
    return VT_D3D9_OBJECT->CheckDeviceMultiSampleType(adapter, type, format, windowed, multiSample, qualityLevels);
}

// Returns 0 only when depthFormat is usable as a depth-stencil surface at all and also pairs with
// renderTargetFormat. For example, a format that passes the first check but fails the match with
// that render-target format gives -1.
int D3D9Call_Direct3D9_CheckDepthFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                        D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat) {
    if (D3D9Call_Direct3D9_CheckDeviceFormat(adapter, type, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                             depthFormat) != D3D_OK)
        return -1;
    // The pairing check runs only after the format check has passed, so an unsupported depth
    // format never reaches CheckDepthStencilMatch.
    return D3D9Call_Direct3D9_CheckDepthStencilMatch(adapter, type, adapterFormat, renderTargetFormat, depthFormat) ==
                   D3D_OK
               ? 0
               : -1;
}

// ---- Device ----

int D3D9Call_Device_Exists() { return D3D9CallState.Device != nullptr ? 1 : 0; }

int D3D9Call_Device_CheckLost() {
    // A missing device is reported as lost, so callers take the same recovery path in both cases.
    if (VT_D3D9_DEVICE == nullptr) return 1;
    NoteDeviceCall(D3D9CALL_TestCooperativeLevel);
    // A TestCooperativeLevel hook, when set, is called with the device as its first argument
    // instead of the device's own method. Both paths count as the same device call.
    const HRESULT result = D3D9CallApi.TestCooperativeLevel != nullptr ? D3D9CallApi.TestCooperativeLevel(VT_D3D9_DEVICE)
                                                                       : VT_D3D9_DEVICE->TestCooperativeLevel();
    // Any result other than D3D_OK counts as lost, including a device that is ready to be reset.
    return result != D3D_OK ? 1 : 0;
}

int D3D9Call_Device_Release() {
    if (D3D9CallState.SwapChain != nullptr) {
        // The swap chain goes through the tracked release so that its entry and type count fall,
        // and it is released before the device it was made from.
        D3D9Call_Object_Release(D3D9CallState.SwapChain);
        D3D9CallState.SwapChain = nullptr;
    }
    if (D3D9CallState.Device != nullptr) {
        Log_AddTextShiftJIS("Direct3DDevice9 の解放 2\n");
        // DeviceEx is only forgotten; the one Release is made through Device.
        D3D9CallState.DeviceEx = nullptr;
        ReleaseLastAndClear(D3D9CallState.Device);
    }
    return 0;
}

HRESULT D3D9Call_Device_BeginScene() {
    NoteDeviceCall(D3D9CALL_BeginScene);
    return VT_D3D9_DEVICE->BeginScene();
}

void D3D9Call_Device_BeginSceneOnce() {
    // The guard order means no device call is counted when the Direct3D object is gone, a scene is
    // already open, or there is no device.
    if (!D3D9Call_Direct3D9_Exists() || D3D9DeviceStateCache.Scene == 1 || !D3D9Call_Device_Exists()) return;
    D3D9Call_Device_BeginScene();
    // The scene is marked open even if BeginScene failed, because its result is ignored, so later
    // calls are skipped until something clears Scene.
    D3D9DeviceStateCache.Scene = 1;
    // Clearing LastPrepareFlags makes the state cache's next preparation start from nothing inside
    // the new scene.
    D3D9DeviceStateCache.LastPrepareFlags = 0;
}

HRESULT D3D9Call_Device_EndScene() {
    NoteDeviceCall(D3D9CALL_EndScene);
    return VT_D3D9_DEVICE->EndScene();
}

HRESULT D3D9Call_Device_Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) {
    NoteDeviceCall(D3D9CALL_Clear);
    return VT_D3D9_DEVICE->Clear(count, rects, flags, colour, z, stencil);
}

HRESULT D3D9Call_Device_Present(const RECT* source, const RECT* destination, HWND window, const RGNDATA* dirty) {
    NoteDeviceCall(D3D9CALL_Present);
    return VT_D3D9_DEVICE->Present(source, destination, window, dirty);
}

HRESULT D3D9Call_Device_ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR colour) {
    NoteDeviceCall(D3D9CALL_ColorFill);
    return VT_D3D9_DEVICE->ColorFill(surface, rect, colour);
}

// The direct path returns 0 and drops the ColorFill result. The posted path returns whatever
// PostToMainThread returns.
int D3D9Call_Device_ColorFillASync(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR colour, int async) {
    if (!async) {
        D3D9Call_Device_ColorFill(surface, rect, colour);
        return 0;
    }
    return PostToMainThread(
        [](MainThreadRequest* r) {
            // The colour was widened to intptr_t when it was packed, and the cast back to D3DCOLOR
            // restores its 32 bits.
            D3D9Call_Device_ColorFill(Param<IDirect3DSurface9>(r, 0), Param<const RECT>(r, 1), (D3DCOLOR)r->Params[2]);
            return 0;
        },
        {(intptr_t)surface, (intptr_t)rect, (intptr_t)colour});
}

// A D3D_OK result with a non-null texture is recorded as a texture. The caller must later release
// it through D3D9Call_Object_Release, or the count stays raised.
HRESULT D3D9Call_Device_CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DTexture9** texture, HANDLE* shared) {
    NoteDeviceCall(D3D9CALL_CreateTexture);
    return Counted(VT_D3D9_DEVICE->CreateTexture(width, height, levels, usage, format, pool, texture, shared), texture,
                   D3D9OBJ_TEXTURE);
}

HRESULT D3D9Call_Device_CreateTextureASync(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                           D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* shared, int async) {
    // With async zero the call runs on the current thread and the device-call record notes that
    // thread, so OtherThreadCalls grows if it is not DeviceThread.
    if (!async) return D3D9Call_Device_CreateTexture(width, height, levels, usage, format, pool, texture, shared);
    return PostToMainThread(
        [](MainThreadRequest* r) {
            // The procedure's int is the HRESULT narrowed for the request. The out pointer at
            // index 6 is filled by the main thread.
            return (int)D3D9Call_Device_CreateTexture((UINT)r->Params[0], (UINT)r->Params[1], (UINT)r->Params[2],
                                                      (DWORD)r->Params[3], (D3DFORMAT)r->Params[4],
                                                      (D3DPOOL)r->Params[5], Param<IDirect3DTexture9*>(r, 6),
                                                      Param<HANDLE>(r, 7));
        },
        {(intptr_t)width, (intptr_t)height, (intptr_t)levels, (intptr_t)usage, (intptr_t)format, (intptr_t)pool,
         (intptr_t)texture, (intptr_t)shared});
}

HRESULT D3D9Call_Device_CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                          IDirect3DCubeTexture9** texture, HANDLE* shared) {
    NoteDeviceCall(D3D9CALL_CreateCubeTexture);
    return Counted(VT_D3D9_DEVICE->CreateCubeTexture(edge, levels, usage, format, pool, texture, shared), texture,
                   D3D9OBJ_CUBE_TEXTURE);
}

HRESULT D3D9Call_Device_CreateCubeTextureASync(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                               IDirect3DCubeTexture9** texture, HANDLE* shared, int async) {
    // This follows the same direct-or-post split as the texture creation, with the cube edge in
    // place of width and height.
    if (!async) return D3D9Call_Device_CreateCubeTexture(edge, levels, usage, format, pool, texture, shared);
    return PostToMainThread(
        [](MainThreadRequest* r) {
            return (int)D3D9Call_Device_CreateCubeTexture((UINT)r->Params[0], (UINT)r->Params[1], (DWORD)r->Params[2],
                                                          (D3DFORMAT)r->Params[3], (D3DPOOL)r->Params[4],
                                                          Param<IDirect3DCubeTexture9*>(r, 5), Param<HANDLE>(r, 6));
        },
        {(intptr_t)edge, (intptr_t)levels, (intptr_t)usage, (intptr_t)format, (intptr_t)pool, (intptr_t)texture,
         (intptr_t)shared});
}

HRESULT D3D9Call_Device_CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                           DWORD quality, BOOL lockable, IDirect3DSurface9** surface, HANDLE* shared) {
    // Render targets, depth-stencil surfaces, offscreen surfaces and fetched surfaces all add to
    // the single surface count.
    NoteDeviceCall(D3D9CALL_CreateRenderTarget);
    return Counted(
        VT_D3D9_DEVICE->CreateRenderTarget(width, height, format, multiSample, quality, lockable, surface, shared),
        surface, D3D9OBJ_SURFACE);
}

HRESULT D3D9Call_Device_CreateRenderTargetASync(UINT width, UINT height, D3DFORMAT format,
                                                D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL lockable,
                                                IDirect3DSurface9** surface, HANDLE* shared, int async) {
    // The multisample type and the lockable flag travel as plain words and are cast back to their
    // enum and BOOL types by index.
    if (!async)
        return D3D9Call_Device_CreateRenderTarget(width, height, format, multiSample, quality, lockable, surface, shared);
    return PostToMainThread(
        [](MainThreadRequest* r) {
            return (int)D3D9Call_Device_CreateRenderTarget(
                (UINT)r->Params[0], (UINT)r->Params[1], (D3DFORMAT)r->Params[2], (D3DMULTISAMPLE_TYPE)r->Params[3],
                (DWORD)r->Params[4], (BOOL)r->Params[5], Param<IDirect3DSurface9*>(r, 6), Param<HANDLE>(r, 7));
        },
        {(intptr_t)width, (intptr_t)height, (intptr_t)format, (intptr_t)multiSample, (intptr_t)quality,
         (intptr_t)lockable, (intptr_t)surface, (intptr_t)shared});
}

HRESULT D3D9Call_Device_CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                                  D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL discard,
                                                  IDirect3DSurface9** surface, HANDLE* shared) {
    NoteDeviceCall(D3D9CALL_CreateDepthStencilSurface);
    // This is recorded under the surface type, the same as render targets, so the dump cannot tell
    // the two apart.
    return Counted(VT_D3D9_DEVICE->CreateDepthStencilSurface(width, height, format, multiSample, quality, discard,
                                                             surface, shared),
                   surface, D3D9OBJ_SURFACE);
}

HRESULT D3D9Call_Device_CreateDepthStencilSurfaceASync(UINT width, UINT height, D3DFORMAT format,
                                                       D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL discard,
                                                       IDirect3DSurface9** surface, HANDLE* shared, int async) {
    if (!async)
        return D3D9Call_Device_CreateDepthStencilSurface(width, height, format, multiSample, quality, discard, surface,
                                                         shared);
    return PostToMainThread(
        [](MainThreadRequest* r) {
            return (int)D3D9Call_Device_CreateDepthStencilSurface(
                (UINT)r->Params[0], (UINT)r->Params[1], (D3DFORMAT)r->Params[2], (D3DMULTISAMPLE_TYPE)r->Params[3],
                (DWORD)r->Params[4], (BOOL)r->Params[5], Param<IDirect3DSurface9*>(r, 6), Param<HANDLE>(r, 7));
        },
        {(intptr_t)width, (intptr_t)height, (intptr_t)format, (intptr_t)multiSample, (intptr_t)quality,
         (intptr_t)discard, (intptr_t)surface, (intptr_t)shared});
}

HRESULT D3D9Call_Device_CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                    IDirect3DSurface9** surface, HANDLE* shared) {
    // The pool is passed through unchanged. Whatever pool is chosen, a successful creation is
    // recorded once.
    NoteDeviceCall(D3D9CALL_CreateOffscreenPlainSurface);
    return Counted(VT_D3D9_DEVICE->CreateOffscreenPlainSurface(width, height, format, pool, surface, shared), surface,
                   D3D9OBJ_SURFACE);
}

HRESULT D3D9Call_Device_CreateOffscreenPlainSurfaceASync(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                         IDirect3DSurface9** surface, HANDLE* shared, int async) {
    if (!async) return D3D9Call_Device_CreateOffscreenPlainSurface(width, height, format, pool, surface, shared);
    return PostToMainThread(
        [](MainThreadRequest* r) {
            return (int)D3D9Call_Device_CreateOffscreenPlainSurface((UINT)r->Params[0], (UINT)r->Params[1],
                                                                    (D3DFORMAT)r->Params[2], (D3DPOOL)r->Params[3],
                                                                    Param<IDirect3DSurface9*>(r, 4),
                                                                    Param<HANDLE>(r, 5));
        },
        {(intptr_t)width, (intptr_t)height, (intptr_t)format, (intptr_t)pool, (intptr_t)surface, (intptr_t)shared});
}

int D3D9Call_Device_CreateVertexBufferASync(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                            IDirect3DVertexBuffer9** buffer, int async) {
    // The posted procedure calls this same function with async set to 0, so on the main thread it
    // takes the direct path below and returns its 0 or -1.
    if (async)
        return PostToMainThread(
            [](MainThreadRequest* r) {
                return D3D9Call_Device_CreateVertexBufferASync((UINT)r->Params[0], (DWORD)r->Params[1],
                                                               (DWORD)r->Params[2], (D3DPOOL)r->Params[3],
                                                               Param<IDirect3DVertexBuffer9*>(r, 4), 0);
            },
            {(intptr_t)length, (intptr_t)usage, (intptr_t)fvf, (intptr_t)pool, (intptr_t)buffer});
    // Unlike the HRESULT wrappers, these buffer creators check for the device and report failure
    // as -1 instead of dereferencing a null device.
    if (!D3D9Call_Device_Exists()) return -1;
    NoteDeviceCall(D3D9CALL_CreateVertexBuffer);
    // No shared handle is passed, and any failure HRESULT becomes -1, so callers see only 0 or -1.
    return Counted(VT_D3D9_DEVICE->CreateVertexBuffer(length, usage, fvf, pool, buffer, nullptr), buffer,
                   D3D9OBJ_VERTEX_BUFFER) == D3D_OK
               ? 0
               : -1;
}

int D3D9Call_Device_CreateIndexBufferASync(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                           IDirect3DIndexBuffer9** buffer, int async) {
    if (async)
        return PostToMainThread(
            [](MainThreadRequest* r) {
                // The index format travels as a word in place of the vertex buffer's FVF; the rest
                // matches the vertex buffer path.
                return D3D9Call_Device_CreateIndexBufferASync((UINT)r->Params[0], (DWORD)r->Params[1],
                                                              (D3DFORMAT)r->Params[2], (D3DPOOL)r->Params[3],
                                                              Param<IDirect3DIndexBuffer9*>(r, 4), 0);
            },
            {(intptr_t)length, (intptr_t)usage, (intptr_t)format, (intptr_t)pool, (intptr_t)buffer});
    if (!D3D9Call_Device_Exists()) return -1;
    NoteDeviceCall(D3D9CALL_CreateIndexBuffer);
    return Counted(VT_D3D9_DEVICE->CreateIndexBuffer(length, usage, format, pool, buffer, nullptr), buffer,
                   D3D9OBJ_INDEX_BUFFER) == D3D_OK
               ? 0
               : -1;
}

// A shader creation (code, out) and its ASync twin.
#define VT_D3D9_CREATE_SHADER(kind, counter)                                                                          \
    HRESULT D3D9Call_Device_Create##kind(const DWORD* code, IDirect3D##kind##9** shader) {                             \
        NoteDeviceCall(D3D9CALL_Create##kind);                                                                         \
        return Counted(VT_D3D9_DEVICE->Create##kind(code, shader), shader, counter);                                   \
    }                                                                                                                 \
    HRESULT D3D9Call_Device_Create##kind##ASync(const DWORD* code, IDirect3D##kind##9** shader, int async) {           \
        if (!async) return D3D9Call_Device_Create##kind(code, shader);                                                 \
        return PostToMainThread(                                                                                      \
            [](MainThreadRequest* r) {                                                                                \
                return (int)D3D9Call_Device_Create##kind(Param<const DWORD>(r, 0), Param<IDirect3D##kind##9*>(r, 1)); \
            },                                                                                                        \
            {(intptr_t)code, (intptr_t)shader});                                                                      \
    }
// Token pasting turns each kind into its interface name, so VertexShader gives
// IDirect3DVertexShader9 and a D3D9CALL_CreateVertexShader counter. Each line here defines both
// the direct and the ASync function.
VT_D3D9_CREATE_SHADER(VertexShader, D3D9OBJ_VERTEX_SHADER)
VT_D3D9_CREATE_SHADER(PixelShader, D3D9OBJ_PIXEL_SHADER)
#undef VT_D3D9_CREATE_SHADER

HRESULT D3D9Call_Device_CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                                IDirect3DVertexDeclaration9** declaration) {
    // There is no ASync twin for this creation, so it must be called on the thread that may use
    // the device.
    NoteDeviceCall(D3D9CALL_CreateVertexDeclaration);
    return Counted(VT_D3D9_DEVICE->CreateVertexDeclaration(elements, declaration), declaration,
                   D3D9OBJ_VERTEX_DECLARATION);
}

HRESULT D3D9Call_Device_UpdateSurfaceASync(IDirect3DSurface9* source, const RECT* sourceRect,
                                           IDirect3DSurface9* destination, const POINT* destinationPoint, int async) {
    if (!async) {
        NoteDeviceCall(D3D9CALL_UpdateSurface);
        // The direct path counts the call itself instead of going through a separate wrapper, and
        // the posted procedure comes back here with async set to 0.
        return VT_D3D9_DEVICE->UpdateSurface(source, sourceRect, destination, destinationPoint);
    }
    return PostToMainThread(
        [](MainThreadRequest* r) {
            return (int)D3D9Call_Device_UpdateSurfaceASync(Param<IDirect3DSurface9>(r, 0), Param<const RECT>(r, 1),
                                                           Param<IDirect3DSurface9>(r, 2), Param<const POINT>(r, 3), 0);
        },
        {(intptr_t)source, (intptr_t)sourceRect, (intptr_t)destination, (intptr_t)destinationPoint});
}

int D3D9Call_Device_UpdateTextureASync(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination, int async) {
    if (!async) {
        NoteDeviceCall(D3D9CALL_UpdateTexture);
        // The UpdateTexture result is dropped, and both paths of this wrapper report 0 for the
        // direct call.
        VT_D3D9_DEVICE->UpdateTexture(source, destination);
        return 0;
    }
    return PostToMainThread(
        [](MainThreadRequest* r) {
            return D3D9Call_Device_UpdateTextureASync(Param<IDirect3DBaseTexture9>(r, 0),
                                                      Param<IDirect3DBaseTexture9>(r, 1), 0);
        },
        {(intptr_t)source, (intptr_t)destination});
}

HRESULT D3D9Call_Device_StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                                    const RECT* destinationRect, D3DTEXTUREFILTERTYPE filter) {
    NoteDeviceCall(D3D9CALL_StretchRect);
    return VT_D3D9_DEVICE->StretchRect(source, sourceRect, destination, destinationRect, filter);
}

HRESULT D3D9Call_Device_StretchRectASync(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                                         const RECT* destinationRect, D3DTEXTUREFILTERTYPE filter, int async) {
    // The filter travels as a word and is cast back to D3DTEXTUREFILTERTYPE in the procedure.
    if (!async) return D3D9Call_Device_StretchRect(source, sourceRect, destination, destinationRect, filter);
    return PostToMainThread(
        [](MainThreadRequest* r) {
            return (int)D3D9Call_Device_StretchRect(Param<IDirect3DSurface9>(r, 0), Param<const RECT>(r, 1),
                                                    Param<IDirect3DSurface9>(r, 2), Param<const RECT>(r, 3),
                                                    (D3DTEXTUREFILTERTYPE)r->Params[4]);
        },
        {(intptr_t)source, (intptr_t)sourceRect, (intptr_t)destination, (intptr_t)destinationRect, (intptr_t)filter});
}

HRESULT D3D9Call_Device_GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* systemSurface) {
    NoteDeviceCall(D3D9CALL_GetRenderTargetData);
    // The system-memory surface must already exist; nothing is created here, so nothing is
    // recorded.
    return VT_D3D9_DEVICE->GetRenderTargetData(renderTarget, systemSurface);
}

HRESULT D3D9Call_Device_GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) {
    NoteDeviceCall(D3D9CALL_GetBackBuffer);
    // The surface returned here carries a reference that the caller must give back through
    // D3D9Call_Object_Release. Fetching the same buffer twice raises that entry's References to 2.
    return Counted(VT_D3D9_DEVICE->GetBackBuffer(swapChain, index, type, surface), surface, D3D9OBJ_SURFACE);
}

HRESULT D3D9Call_Device_GetDepthStencilSurface(IDirect3DSurface9** surface) {
    NoteDeviceCall(D3D9CALL_GetDepthStencilSurface);
    // This is recorded like any other surface, so a call that returns the current depth buffer
    // adds to the surface count until it is released.
    return Counted(VT_D3D9_DEVICE->GetDepthStencilSurface(surface), surface, D3D9OBJ_SURFACE);
}

HRESULT D3D9Call_Device_GetDeviceCaps(D3DCAPS9* caps) {
    NoteDeviceCall(D3D9CALL_GetDeviceCaps);
    // This device-level caps query is counted, unlike D3D9Call_Direct3D9_GetDeviceCaps, which goes
    // to the Direct3D object.
    return VT_D3D9_DEVICE->GetDeviceCaps(caps);
}

HRESULT D3D9Call_Device_GetMaterial(D3DMATERIAL9* material) {
    NoteDeviceCall(D3D9CALL_GetMaterial);
    return VT_D3D9_DEVICE->GetMaterial(material);
}

HRESULT D3D9Call_Device_SetDialogBoxMode(BOOL enable) {
    NoteDeviceCall(D3D9CALL_SetDialogBoxMode);
    return VT_D3D9_DEVICE->SetDialogBoxMode(enable);
}

// The device setters that take their arguments straight through.
#define VT_D3D9_DEVICE_SETTER(name, params, args)                                                                     \
    HRESULT D3D9Call_Device_##name params {                                                                            \
        NoteDeviceCall(D3D9CALL_##name);                                                                               \
        return VT_D3D9_DEVICE->name args;                                                                              \
    }
// The params and args lists are pasted in as they stand, so they must be written with their
// parentheses. The two draw calls at the end of this list use the same pattern and are counted
// under their own names.
VT_D3D9_DEVICE_SETTER(SetRenderTarget, (DWORD index, IDirect3DSurface9* surface), (index, surface))
VT_D3D9_DEVICE_SETTER(SetDepthStencilSurface, (IDirect3DSurface9* surface), (surface))
VT_D3D9_DEVICE_SETTER(SetViewport, (const D3DVIEWPORT9* viewport), (viewport))
VT_D3D9_DEVICE_SETTER(SetScissorRect, (const RECT* rect), (rect))
VT_D3D9_DEVICE_SETTER(SetTransform, (D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix), (state, matrix))
VT_D3D9_DEVICE_SETTER(SetMaterial, (const D3DMATERIAL9* material), (material))
VT_D3D9_DEVICE_SETTER(SetLight, (DWORD index, const D3DLIGHT9* light), (index, light))
VT_D3D9_DEVICE_SETTER(LightEnable, (DWORD index, BOOL enable), (index, enable))
VT_D3D9_DEVICE_SETTER(SetRenderState, (D3DRENDERSTATETYPE state, DWORD value), (state, value))
VT_D3D9_DEVICE_SETTER(SetSamplerState, (DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value), (sampler, type, value))
VT_D3D9_DEVICE_SETTER(SetTextureStageState, (DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value),
                      (stage, type, value))
VT_D3D9_DEVICE_SETTER(SetTexture, (DWORD stage, IDirect3DBaseTexture9* texture), (stage, texture))
VT_D3D9_DEVICE_SETTER(SetFVF, (DWORD fvf), (fvf))
VT_D3D9_DEVICE_SETTER(SetVertexDeclaration, (IDirect3DVertexDeclaration9* declaration), (declaration))
VT_D3D9_DEVICE_SETTER(SetStreamSource, (UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride),
                      (stream, buffer, offset, stride))
VT_D3D9_DEVICE_SETTER(SetIndices, (IDirect3DIndexBuffer9* buffer), (buffer))
VT_D3D9_DEVICE_SETTER(SetVertexShader, (IDirect3DVertexShader9* shader), (shader))
VT_D3D9_DEVICE_SETTER(SetPixelShader, (IDirect3DPixelShader9* shader), (shader))
VT_D3D9_DEVICE_SETTER(DrawPrimitiveUP, (D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices, UINT stride),
                      (type, primitiveCount, vertices, stride))
VT_D3D9_DEVICE_SETTER(DrawIndexedPrimitiveUP,
                      (D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT primitiveCount, const void* indices,
                       D3DFORMAT indexFormat, const void* vertices, UINT stride),
                      (type, minIndex, vertexCount, primitiveCount, indices, indexFormat, vertices, stride))
#undef VT_D3D9_DEVICE_SETTER

// The six constant setters also count the registers they send.
#define VT_D3D9_CONSTANT_SETTER(name, type, set)                                                                      \
    HRESULT D3D9Call_Device_##name(UINT start, const type* data, UINT count) {                                         \
        NoteDeviceCall(D3D9CALL_##name);                                                                               \
        D3D9CallState.ConstantRegistersSent[set] += count;                                                             \
        return VT_D3D9_DEVICE->name(start, data, count);                                                               \
    }
VT_D3D9_CONSTANT_SETTER(SetVertexShaderConstantF, float, 0)
VT_D3D9_CONSTANT_SETTER(SetVertexShaderConstantI, int, 1)
VT_D3D9_CONSTANT_SETTER(SetVertexShaderConstantB, BOOL, 2)
VT_D3D9_CONSTANT_SETTER(SetPixelShaderConstantF, float, 3)
VT_D3D9_CONSTANT_SETTER(SetPixelShaderConstantI, int, 4)
VT_D3D9_CONSTANT_SETTER(SetPixelShaderConstantB, BOOL, 5)
#undef VT_D3D9_CONSTANT_SETTER

// ---- Other objects ----

ULONG D3D9Call_Object_Release(IUnknown* object) {
    // A null object returns 0 without touching the table or the device.
    if (object == nullptr) return 0;
    // The entry is looked up while the pointer still names a live object. After Release the same
    // address could be handed to a new object and recorded again.
    UntrackObject(object);
    // The remaining reference count is returned as Release gives it, whether or not the object was
    // recorded.
    return object->Release();
}

int D3D9Call_Object_ReleaseASync(IUnknown* object, int async) {
    if (!async) {
        // The direct path drops the remaining count and returns 0.
        D3D9Call_Object_Release(object);
        return 0;
    }
    return PostToMainThread(
        [](MainThreadRequest* r) {
            D3D9Call_Object_Release(Param<IUnknown>(r, 0));
            return 0;
        },
        {(intptr_t)object});
}

HRESULT D3D9Call_SwapChain_Present(IDirect3DSwapChain9* swapChain, const RECT* source, const RECT* destination,
                                   HWND window, const RGNDATA* dirty, DWORD flags) {
    NoteDeviceCall(D3D9CALL_Present);
    // Swap-chain presents share the device's Present counter, so the two paths cannot be told
    // apart in the counts.
    return swapChain->Present(source, destination, window, dirty, flags);
}

HRESULT D3D9Call_Texture_GetSurfaceLevel(IDirect3DTexture9* texture, UINT level, IDirect3DSurface9** surface) {
    // Surfaces fetched from a texture level are recorded but are not counted as device calls.
    return Counted(texture->GetSurfaceLevel(level, surface), surface, D3D9OBJ_SURFACE);
}

HRESULT D3D9Call_Texture_GetSurfaceLevelASync(IDirect3DTexture9* texture, UINT level, IDirect3DSurface9** surface,
                                              int async) {
    if (!async) return D3D9Call_Texture_GetSurfaceLevel(texture, level, surface);
    return PostToMainThread(
        [](MainThreadRequest* r) {
            return (int)D3D9Call_Texture_GetSurfaceLevel(Param<IDirect3DTexture9>(r, 0), (UINT)r->Params[1],
                                                         Param<IDirect3DSurface9*>(r, 2));
        },
        {(intptr_t)texture, (intptr_t)level, (intptr_t)surface});
}

HRESULT D3D9Call_Texture_LockRectASync(IDirect3DTexture9* texture, UINT level, D3DLOCKED_RECT* locked,
                                       const RECT* rect, DWORD flags, int async) {
    // Locks and unlocks on textures, surfaces and buffers are neither counted nor recorded; they
    // just run or are posted.
    if (!async) return texture->LockRect(level, locked, rect, flags);
    return PostToMainThread(
        [](MainThreadRequest* r) {
            // The procedure re-enters with async set to 0. The locked rectangle is written by the
            // main thread into the caller's D3DLOCKED_RECT.
            return (int)D3D9Call_Texture_LockRectASync(Param<IDirect3DTexture9>(r, 0), (UINT)r->Params[1],
                                                       Param<D3DLOCKED_RECT>(r, 2), Param<const RECT>(r, 3),
                                                       (DWORD)r->Params[4], 0);
        },
        {(intptr_t)texture, (intptr_t)level, (intptr_t)locked, (intptr_t)rect, (intptr_t)flags});
}

int D3D9Call_Texture_UnlockRectASync(IDirect3DTexture9* texture, UINT level, int async) {
    if (!async) {
        // The UnlockRect result is dropped, and this wrapper reports 0 for the direct call.
        texture->UnlockRect(level);
        return 0;
    }
    return PostToMainThread(
        [](MainThreadRequest* r) {
            return D3D9Call_Texture_UnlockRectASync(Param<IDirect3DTexture9>(r, 0), (UINT)r->Params[1], 0);
        },
        {(intptr_t)texture, (intptr_t)level});
}

HRESULT D3D9Call_CubeTexture_GetCubeMapSurfaceASync(IDirect3DCubeTexture9* texture, D3DCUBEMAP_FACES face, UINT level,
                                                    IDirect3DSurface9** surface, int async) {
    // The direct path records the face surface itself, and the posted procedure re-enters here
    // with async set to 0.
    if (!async) return Counted(texture->GetCubeMapSurface(face, level, surface), surface, D3D9OBJ_SURFACE);
    return PostToMainThread(
        [](MainThreadRequest* r) {
            return (int)D3D9Call_CubeTexture_GetCubeMapSurfaceASync(Param<IDirect3DCubeTexture9>(r, 0),
                                                                    (D3DCUBEMAP_FACES)r->Params[1], (UINT)r->Params[2],
                                                                    Param<IDirect3DSurface9*>(r, 3), 0);
        },
        {(intptr_t)texture, (intptr_t)face, (intptr_t)level, (intptr_t)surface});
}

HRESULT D3D9Call_CubeTexture_LockRectASync(IDirect3DCubeTexture9* texture, D3DCUBEMAP_FACES face, UINT level,
                                           D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags, int async) {
    // The face and level together pick the sub-rectangle to lock; both are posted as words.
    if (!async) return texture->LockRect(face, level, locked, rect, flags);
    return PostToMainThread(
        [](MainThreadRequest* r) {
            return (int)D3D9Call_CubeTexture_LockRectASync(Param<IDirect3DCubeTexture9>(r, 0),
                                                           (D3DCUBEMAP_FACES)r->Params[1], (UINT)r->Params[2],
                                                           Param<D3DLOCKED_RECT>(r, 3), Param<const RECT>(r, 4),
                                                           (DWORD)r->Params[5], 0);
        },
        {(intptr_t)texture, (intptr_t)face, (intptr_t)level, (intptr_t)locked, (intptr_t)rect, (intptr_t)flags});
}

int D3D9Call_CubeTexture_UnlockRectASync(IDirect3DCubeTexture9* texture, D3DCUBEMAP_FACES face, UINT level, int async) {
    if (!async) {
        // The result is dropped here in the same way as in the plain texture unlock.
        texture->UnlockRect(face, level);
        return 0;
    }
    return PostToMainThread(
        [](MainThreadRequest* r) {
            return D3D9Call_CubeTexture_UnlockRectASync(Param<IDirect3DCubeTexture9>(r, 0),
                                                        (D3DCUBEMAP_FACES)r->Params[1], (UINT)r->Params[2], 0);
        },
        {(intptr_t)texture, (intptr_t)face, (intptr_t)level});
}

HRESULT D3D9Call_Surface_GetDesc(IDirect3DSurface9* surface, D3DSURFACE_DESC* desc) { return surface->GetDesc(desc); }

HRESULT D3D9Call_Surface_LockRect(IDirect3DSurface9* surface, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    // This plain lock is also the path the posted procedure below runs on the main thread.
    return surface->LockRect(locked, rect, flags);
}

HRESULT D3D9Call_Surface_LockRectASync(IDirect3DSurface9* surface, D3DLOCKED_RECT* locked, const RECT* rect,
                                       DWORD flags, int async) {
    // The direct path returns the lock's HRESULT, while the posted path returns what
    // PostToMainThread gives back.
    if (!async) return D3D9Call_Surface_LockRect(surface, locked, rect, flags);
    return PostToMainThread(
        [](MainThreadRequest* r) {
            return (int)D3D9Call_Surface_LockRect(Param<IDirect3DSurface9>(r, 0), Param<D3DLOCKED_RECT>(r, 1),
                                                  Param<const RECT>(r, 2), (DWORD)r->Params[3]);
        },
        {(intptr_t)surface, (intptr_t)locked, (intptr_t)rect, (intptr_t)flags});
}

// The HRESULT of the unlock is kept here, unlike in the ASync wrapper below, which returns 0.
HRESULT D3D9Call_Surface_UnlockRect(IDirect3DSurface9* surface) { return surface->UnlockRect(); }

int D3D9Call_Surface_UnlockRectASync(IDirect3DSurface9* surface, int async) {
    if (!async) {
        // The unlock result is dropped so that the direct and posted paths both return an int
        // status.
        D3D9Call_Surface_UnlockRect(surface);
        return 0;
    }
    return PostToMainThread(
        [](MainThreadRequest* r) {
            D3D9Call_Surface_UnlockRect(Param<IDirect3DSurface9>(r, 0));
            return 0;
        },
        {(intptr_t)surface});
}

HRESULT D3D9Call_Buffer_Lock(IDirect3DResource9* buffer, UINT offset, UINT size, void** data, DWORD flags) {
    // Only a resource that reports D3DRTYPE_INDEXBUFFER is locked as an index buffer; every other
    // resource takes the vertex-buffer path.
    if (buffer->GetType() == D3DRTYPE_INDEXBUFFER)
        return static_cast<IDirect3DIndexBuffer9*>(buffer)->Lock(offset, size, data, flags);
    return static_cast<IDirect3DVertexBuffer9*>(buffer)->Lock(offset, size, data, flags);
}

HRESULT D3D9Call_Buffer_Unlock(IDirect3DResource9* buffer) {
    // This dispatches by type in the same way as D3D9Call_Buffer_Lock, so one function unlocks
    // either kind of buffer.
    if (buffer->GetType() == D3DRTYPE_INDEXBUFFER) return static_cast<IDirect3DIndexBuffer9*>(buffer)->Unlock();
    return static_cast<IDirect3DVertexBuffer9*>(buffer)->Unlock();
}

// ---- Counts ----

void D3D9Call_CountObject(IUnknown* object, D3D9ObjectType type) { TrackObject(object, type); }

int D3D9Call_DumpObjectCounts() {
    // The text is indexed by D3D9ObjectType, so its order must follow that enum: texture, cube
    // texture, surface, the two buffers, the two shaders, declaration and swap chain.
    static const char* const formats[D3D9OBJ_TYPE_COUNT] = {
        "IDirect3DTexture9 : %d",      "IDirect3DCubeTexture9 : %d",       "IDirect3DSurface9 : %d",
        "IDirect3DVertexBuffer9 : %d", "IDirect3DIndexBuffer9 : %d",       "IDirect3DVertexShader9 : %d",
        "IDirect3DPixelShader9 : %d",  "IDirect3DVertexDeclaration9 : %d", "IDirect3DSwapChain9 : %d",
    };
    Log_AddTextShiftJIS("Direct3D9 のオブジェクト数を出力\n");
    int total = 0;
    for (int type = 0; type < D3D9OBJ_TYPE_COUNT; ++type) {
        const int count = D3D9CallState.ObjectCount[type];
        // Zero and negative counts are left out of both the log and the total. A count can go
        // below zero when an object recorded under one type is released under another.
        if (count <= 0) continue;
        Log_AddFormatShiftJIS(formats[type], count);
        total += count;
    }
    // The logged total is the sum of the printed positive counts only, so it can differ from
    // D3D9Call_GetTotalObjectCount.
    Log_AddFormatShiftJIS("Direct3D9 のオブジェクト合計数 : %d", total);
    return 0;
}

int D3D9Call_GetTotalObjectCount() {
    int total = 0;
    // Every slot is added, negative ones included, so a mismatched release can hide a leftover
    // object of another type.
    for (int count : D3D9CallState.ObjectCount) total += count;
    return total;
}

void D3D9Call_ResetDeviceCallCounts() {
    // Only the call and register counters are cleared; the object counts, the live-object table,
    // OtherThreadCalls and LastDeviceCallThread keep their values.
    memset(D3D9CallState.DeviceCalls, 0, sizeof(D3D9CallState.DeviceCalls));
    memset(D3D9CallState.ConstantRegistersSent, 0, sizeof(D3D9CallState.ConstantRegistersSent));
}

}  // namespace Vantrel
