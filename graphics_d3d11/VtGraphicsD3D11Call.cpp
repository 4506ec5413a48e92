// Direct3D 11 call layer: the wrappers over the global device, immediate context and factory, the
// live-object counters, the main-thread hand-over of the ASync variants, and the two libraries.
// Stands on the asynchronous-loading service (main-thread requests) and the log.
#include "graphics_d3d11/VtGraphicsD3D11Call.h"

#include <d3d11_1.h>

#include <initializer_list>
#include <string.h>

#include "foundation/VtASyncLoad.h"
#include "foundation/VtLog.h"
#include "foundation/VtWinAPI.h"

namespace Vantrel {

// The entry-point table: D3D11CreateDevice and the three factory creators, each either looked up
// from a loaded library or put in from outside, with a Faked flag per entry that decides whether
// it survives the library's release.
D3D11CallApiRecord D3D11CallApi;
// The layer's shared state: the two module handles, the device, immediate context, factories and
// adapters, the per-type object counters, the per-call context counters and the thread
// bookkeeping. Every wrapper below reads its objects from here rather than taking them as
// arguments.
D3D11CallStateRecord D3D11CallState;
// Tick totals for timed calls and Present, the call count and the counter frequency.
// D3D11Call_SetTiming and D3D11Call_ResetTiming fill and clear them.
D3D11CallTimingRecord D3D11CallTiming;

namespace {

// The wrappers dereference these without a check, so a device and an immediate context must exist
// before any context or device wrapper runs.
#define VT_D3D11_CONTEXT (D3D11CallState.Context)
#define VT_D3D11_DEVICE (D3D11CallState.Device)

// Records the calling thread on each device or context call and counts the calls made from a
// thread other than DeviceThread. The ASync variants with otherThread 1 avoid adding to that
// count, because their call runs later on the main thread.
inline void NoteCall() {
    const uint32_t thread = GetCurrentThreadId();
    D3D11CallState.LastDeviceCallThread = thread;
    if (thread != D3D11CallState.DeviceThread) D3D11CallState.OtherThreadCalls++;
}
// Bumps the counter of the named context call (indexed by the D3D11ContextCall value) before
// noting the thread, so D3D11Call_ResetContextCallCounts can zero all of them at once.
inline void NoteContextCall(D3D11ContextCall call) {
    D3D11CallState.ContextCalls[call]++;
    NoteCall();
}

// Only S_OK adds to the live count of that type. S_FALSE, which a Direct3D 11 creation returns
// when its out pointer is null, makes no object and is not counted, and neither is any failure.
inline HRESULT Counted(HRESULT result, D3D11ObjectType type) {
    if (result == S_OK) D3D11CallState.ObjectCount[type]++;
    return result;
}

// Hands a call to the main thread: the request carries the arguments as words (pointers as they are;
// the caller's data stays valid because the loader thread waits until the procedure has run).
int PostToMainThread(MainThreadRequestProc procedure, std::initializer_list<intptr_t> words) {
    // The request starts zeroed, so any parameter slot past the words given stays 0.
    MainThreadRequest request = {};
    request.Procedure = procedure;
    int i = 0;
    // Words go into the slots in the order given, and each procedure below reads them back by the
    // same index.
    for (intptr_t word : words) request.Params[i++] = word;
    // On the other-thread path the ASync variants return this post result in place of the call's
    // own result.
    return ASyncLoad_MainThreadRequest_Post(&request);
}

// Copies the bits of the float into a word, because a plain cast would convert the value: a depth
// of 0.5f cast to intptr_t would arrive as 0, while its bits arrive unchanged and WordFloat turns
// them back into 0.5f.
intptr_t FloatWord(float value) {
    intptr_t word = 0;
    memcpy(&word, &value, sizeof(value));
    return word;
}
// The reverse of FloatWord: reads the float from the low bytes of the word it was copied into.
float WordFloat(intptr_t word) {
    float value;
    memcpy(&value, &word, sizeof(value));
    return value;
}

// Turns a parameter word back into the pointer type the posted procedure expects; the pointer was
// stored as it was, so no data was copied.
template <typename T>
T* Param(const MainThreadRequest* request, int index) {
    return (T*)request->Params[index];
}

// Takes an export of a loaded library, unless the entry was put in from outside.
template <typename Proc>
FARPROC LookUp(Proc& entry, int fakedIndex, HMODULE module, const char* name) {
    // An entry that is already set is returned as it stands, whether looked up earlier or put in
    // from outside, and the module is not consulted.
    if (entry != nullptr) return (FARPROC)entry;
    // Without a loaded module there is nothing to look up, and the entry stays null.
    if (module == nullptr) return nullptr;
    // A failed lookup leaves the entry null, so the next call tries GetProcAddress again.
    entry = (Proc)(void*)GetProcAddress(module, name);
    // Clearing the flag marks the entry as the module's own, so ForgetLookUps clears it when that
    // module is freed.
    D3D11CallApi.Faked[fakedIndex] = 0;
    return (FARPROC)entry;
}

// Clears the cached entry points that belong to a freed library: 0 for d3d11.dll, anything else
// for dxgi.dll. Entries whose Faked flag is set stay, so a replacement put in from outside
// outlives any number of loads and frees.
void ForgetLookUps(int dxgi) {
    // The Faked indices match those LookUp is given: 0 for D3D11CreateDevice, 1 to 3 for
    // CreateDXGIFactory, CreateDXGIFactory1 and CreateDXGIFactory2.
    if (!dxgi && !D3D11CallApi.Faked[0]) D3D11CallApi.D3D11CreateDevice = nullptr;
    if (dxgi) {
        if (!D3D11CallApi.Faked[1]) D3D11CallApi.CreateDXGIFactory = nullptr;
        if (!D3D11CallApi.Faked[2]) D3D11CallApi.CreateDXGIFactory1 = nullptr;
        if (!D3D11CallApi.Faked[3]) D3D11CallApi.CreateDXGIFactory2 = nullptr;
    }
}

template <typename T>
void ReleaseAndClear(T*& object) {
    // A pointer that is already null is skipped, so a second release pass over the same fields
    // does nothing.
    if (object == nullptr) return;
    // The pointer is nulled only after the release, so no later wrapper reaches an object whose
    // reference this layer has given up.
    object->Release();
    object = nullptr;
}

// The last release of the layer's own reference: an object that still lives afterwards (something made
// from it was never released) keeps running code of the module that made it.
template <typename T>
void ReleaseLastAndClear(T*& object) {
    // Used for the device and the factory, whose lifetimes decide whether their libraries can be
    // unloaded.
    if (object == nullptr) return;
    // Release returns the references left. 0 means the object is gone; anything above 0 means
    // another holder, such as an object made from it, still keeps it alive, and the flag goes up.
    if (object->Release() != 0) D3D11CallState.ObjectsOutlived = 1;
    object = nullptr;
}

// Frees a module unless objects outlived the device: such a module is pinned for the rest of the process,
// so that a late release of those objects (or a thread of the system's runtime serving them) never runs
// unloaded code.
void FreeLibraryUnlessOutlived(HMODULE module, const wchar_t* name) {
    // The flag is shared by both libraries, so objects that outlived either the device or the
    // factory keep d3d11.dll and dxgi.dll loaded alike.
    if (D3D11CallState.ObjectsOutlived) {
        HMODULE pinned = nullptr;
        // Pinning by name holds the module until the process ends; the handle it returns is not
        // used further.
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, name, &pinned);
    }
    // Still called when pinned, which drops the reference this layer's LoadLibraryW took while the
    // pin keeps the module in memory.
    FreeLibrary(module);
}

}  // namespace

// ---- Libraries and globals ----

int D3D11Call_LoadD3D11() {
    // Cleared only here, at each new load of d3d11.dll. The flag then stands for both
    // D3D11Call_FreeD3D11 and D3D11Call_FreeDXGI until the next load.
    D3D11CallState.ObjectsOutlived = 0;
    Log_AddTextShiftJIS("d3d11.dll の読み込み.... ");
    {
        // The block confines the timed object to the library load alone, leaving the log calls
        // outside its scope.
        const D3D11CallTimed timed;
        D3D11CallState.D3D11Module = LoadLibraryW(L"d3d11.dll");
    }
    if (D3D11CallState.D3D11Module == nullptr) {
        Log_AddTextShiftJIS("失敗\n");
        return -1;
    }
    Log_AddTextShiftJIS("成功\n");
    return 0;
}

// log 0 loads the library without any log lines.
int D3D11Call_LoadDXGI(int log) {
    if (log) Log_AddTextShiftJIS("dxgi.dll の読み込み.... ");
    {
        const D3D11CallTimed timed;
        D3D11CallState.DXGIModule = LoadLibraryW(L"dxgi.dll");
    }
    if (D3D11CallState.DXGIModule == nullptr) {
        // The two libraries are loaded as a pair: when dxgi.dll fails, a d3d11.dll loaded before
        // it is freed too, and the caller is left with neither.
        if (D3D11CallState.D3D11Module != nullptr) {
            FreeLibrary(D3D11CallState.D3D11Module);
            D3D11CallState.D3D11Module = nullptr;
            // The d3d11 entry point looked up from the freed module would point into unloaded
            // code, so it is dropped unless it was put in from outside.
            ForgetLookUps(0);
        }
        if (log) Log_AddTextShiftJIS("失敗\n");
        return -1;
    }
    if (log) Log_AddTextShiftJIS("成功\n");
    return 0;
}

int D3D11Call_FreeD3D11() {
    // Freeing when nothing is loaded is not an error and returns 0.
    if (D3D11CallState.D3D11Module == nullptr) return 0;
    Log_AddTextShiftJIS("d3d11.dll の解放 1\n");
    // Reports that both libraries will stay loaded, since the flag is shared by both frees.
    if (D3D11CallState.ObjectsOutlived)
        Log_AddTextShiftJIS("解放されていない Direct3D 11 のオブジェクトがあるので d3d11.dll と dxgi.dll は読み込んだままにします\n");
    FreeLibraryUnlessOutlived(D3D11CallState.D3D11Module, L"d3d11.dll");
    D3D11CallState.D3D11Module = nullptr;
    // Entry points taken from the module are dropped with it, so the next load looks them up
    // afresh.
    ForgetLookUps(0);
    return 0;
}

int D3D11Call_FreeDXGI(int log) {
    // Same as D3D11Call_FreeD3D11: returns 0 when the library was never loaded, and writes no log
    // line when log is 0.
    if (D3D11CallState.DXGIModule == nullptr) return 0;
    if (log) Log_AddTextShiftJIS("dxgi.dll の解放 1\n");
    FreeLibraryUnlessOutlived(D3D11CallState.DXGIModule, L"dxgi.dll");
    D3D11CallState.DXGIModule = nullptr;
    // Only the three factory creators are cleared; D3D11CreateDevice belongs to d3d11.dll and
    // stays.
    ForgetLookUps(1);
    return 0;
}

FARPROC D3D11Call_GetD3D11Proc(const char* name) {
    // Only D3D11CreateDevice goes through the cached, replaceable entry; every other name is
    // looked up each time.
    if (strcmp(name, "D3D11CreateDevice") == 0)
        return LookUp(D3D11CallApi.D3D11CreateDevice, 0, D3D11CallState.D3D11Module, name);
    // Without the module there is nothing to look up, so unknown names then get null.
    return D3D11CallState.D3D11Module != nullptr ? GetProcAddress(D3D11CallState.D3D11Module, name) : nullptr;
}

FARPROC D3D11Call_GetDXGIProc(const char* name) {
    HMODULE module = D3D11CallState.DXGIModule;
    // The three factory creators each have their own cached entry with Faked indices 1 to 3; other
    // names are looked up directly and are null without dxgi.dll.
    if (strcmp(name, "CreateDXGIFactory") == 0) return LookUp(D3D11CallApi.CreateDXGIFactory, 1, module, name);
    if (strcmp(name, "CreateDXGIFactory1") == 0) return LookUp(D3D11CallApi.CreateDXGIFactory1, 2, module, name);
    if (strcmp(name, "CreateDXGIFactory2") == 0) return LookUp(D3D11CallApi.CreateDXGIFactory2, 3, module, name);
    return module != nullptr ? GetProcAddress(module, name) : nullptr;
}

int D3D11Call_Device_ReleaseAll() {
    // ClearState unbinds every view, buffer and state from the pipeline, so the context stops
    // holding references to them; Flush then submits the commands still pending before the context
    // goes.
    if (D3D11CallState.Context != nullptr) {
        D3D11CallState.Context->ClearState();
        D3D11CallState.Context->Flush();
        ReleaseAndClear(D3D11CallState.Context);
    }
    // The context is released before the device, and the DXGI interface before the device as well,
    // so the device release is the last reference this layer holds to it.
    ReleaseAndClear(D3D11CallState.DXGIDevice);
    // Only the device release is checked for outliving objects; the adapters that follow are plain
    // releases.
    ReleaseLastAndClear(D3D11CallState.Device);
    ReleaseAndClear(D3D11CallState.Adapter);
    ReleaseAndClear(D3D11CallState.Adapter1);
    ReleaseAndClear(D3D11CallState.Adapter2);
    ReleaseAndClear(D3D11CallState.Adapter3);
    ReleaseAndClear(D3D11CallState.Adapter4);
    // The factories go last, after the device and adapters taken from them.
    D3D11Call_DXGIFactory_ReleaseAll();
    return 0;
}

int D3D11Call_DXGIFactory_ReleaseAll() {
    // Factory6 is released first, leaving Factory as the last reference whose count is checked.
    ReleaseAndClear(D3D11CallState.Factory6);
    ReleaseLastAndClear(D3D11CallState.Factory);
    D3D11CallState.Factory1 = nullptr;
    D3D11CallState.Factory2 = nullptr;
    return 0;
}

int D3D11Call_DumpObjectCounts() {
    // The formats are indexed by object type; the null entry leaves that type out of the dump and
    // its total, while D3D11Call_GetTotalObjectCount still counts it.
    static const char* const formats[D3D11OBJ_TYPE_COUNT] = {
        "ID3D11Buffer : %d",           "ID3D11Texture1D : %d",          "ID3D11Texture2D : %d",
        "ID3D11Texture3D : %d",        "ID3D11ShaderResourceView : %d", "ID3D11RenderTargetView : %d",
        "ID3D11DepthStencilView : %d", "ID3D11InputLayout : %d",        "ID3D11VertexShader : %d",
        nullptr,                       "ID3D11PixelShader : %d",        "ID3D11BlendState : %d",
        "ID3D11DepthStencilState : %d", "ID3D11RasterizerState : %d",   "ID3D11SamplerState : %d",
    };
    Log_AddTextShiftJIS("Direct3D11 のオブジェクト数を出力\n");
    int total = 0;
    for (int type = 0; type < D3D11OBJ_TYPE_COUNT; ++type) {
        const int count = D3D11CallState.ObjectCount[type];
        // A count at or below 0 is left out of the dump and adds nothing to the total printed
        // here.
        if (formats[type] == nullptr || count <= 0) continue;
        Log_AddFormatShiftJIS(formats[type], count);
        total += count;
    }
    Log_AddFormatShiftJIS("Direct3D11 のオブジェクト合計数 : %d", total);
    return 0;
}

int D3D11Call_GetTotalObjectCount() {
    int total = 0;
    // Sums every type, the one without a format included, and adds counts that have gone below 0
    // as they are.
    for (int count : D3D11CallState.ObjectCount) total += count;
    return total;
}

void D3D11Call_SetTiming(int enabled) {
    // The counter functions come from the WinAPI table, which must be loaded before the frequency
    // can be read.
    WinAPI_EnsureLoaded();
    LARGE_INTEGER frequency = {};
    WinAPITable.QueryPerformanceFrequency(&frequency);
    D3D11CallTiming.Frequency = frequency.QuadPart;
    // Timing switches on only when asked for and when the counter reports a frequency above 0, so
    // D3D11Call_TicksToMilliseconds never divides by 0 while timing is on.
    D3D11CallTiming.Enabled = enabled != 0 && frequency.QuadPart > 0;
    // Each change of the switch starts the totals from 0.
    D3D11Call_ResetTiming();
}

void D3D11Call_ResetTiming() {
    D3D11CallTiming.CallTicks = 0;
    D3D11CallTiming.PresentTicks = 0;
    D3D11CallTiming.Calls = 0;
}

double D3D11Call_TicksToMilliseconds(int64_t ticks) {
    // Ticks times 1000 over ticks per second: 30000 ticks at a frequency of 10000000 give 3 ms.
    // Without a frequency the result is 0.
    return D3D11CallTiming.Frequency > 0 ? (double)ticks * 1000.0 / (double)D3D11CallTiming.Frequency : 0.0;
}

// Zeroes every per-call context counter at once; the per-type object counts are left as they are.
void D3D11Call_ResetContextCallCounts() { memset(D3D11CallState.ContextCalls, 0, sizeof(D3D11CallState.ContextCalls)); }

// Reports 1 while the layer holds a device and 0 after D3D11Call_Device_ReleaseAll has cleared it.
int D3D11Call_Device_Exists() { return D3D11CallState.Device != nullptr ? 1 : 0; }
int D3D11Call_DXGIFactory_Exists() { return D3D11CallState.Factory != nullptr ? 1 : 0; }
int D3D11Call_DXGIFactory6_Exists() { return D3D11CallState.Factory6 != nullptr ? 1 : 0; }

// ---- Immediate context ----

void D3D11Call_DeviceContext_ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth, UINT8 stencil) {
    // The counters are noted before the timed object exists, so only the context call itself sits
    // inside its scope.
    NoteContextCall(D3D11CALL_ClearDepthStencilView);
    const D3D11CallTimed timed;
    VT_D3D11_CONTEXT->ClearDepthStencilView(view, flags, depth, stencil);
}

int D3D11Call_DeviceContext_ClearDepthStencilViewASync(ID3D11DepthStencilView* view, UINT flags, FLOAT depth,
                                                       UINT8 stencil, int otherThread) {
    // otherThread 0 runs the call at once on the calling thread and always returns 0.
    if (!otherThread) {
        D3D11Call_DeviceContext_ClearDepthStencilView(view, flags, depth, stencil);
        return 0;
    }
    // Depth is posted through FloatWord so its bits survive the trip through an integer word, and
    // the stencil is widened to a word and narrowed back to UINT8 on the main thread.
    return PostToMainThread(
        [](MainThreadRequest* r) {
            D3D11Call_DeviceContext_ClearDepthStencilView(Param<ID3D11DepthStencilView>(r, 0), (UINT)r->Params[1],
                                                          WordFloat(r->Params[2]), (UINT8)r->Params[3]);
            return 0;
        },
        {(intptr_t)view, (intptr_t)flags, FloatWord(depth), (intptr_t)stencil});
}

void D3D11Call_DeviceContext_ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) {
    NoteContextCall(D3D11CALL_ClearRenderTargetView);
    const D3D11CallTimed timed;
    VT_D3D11_CONTEXT->ClearRenderTargetView(view, color);
}

int D3D11Call_DeviceContext_ClearRenderTargetViewASync(ID3D11RenderTargetView* view, const FLOAT color[4],
                                                       int otherThread) {
    if (!otherThread) {
        D3D11Call_DeviceContext_ClearRenderTargetView(view, color);
        return 0;
    }
    return PostToMainThread(
        [](MainThreadRequest* r) {
            // The colour is passed as a pointer, so the four values are copied out of the caller's
            // array only when the procedure runs on the main thread.
            FLOAT color[4];
            memcpy(color, Param<const FLOAT>(r, 1), sizeof(color));
            D3D11Call_DeviceContext_ClearRenderTargetView(Param<ID3D11RenderTargetView>(r, 0), color);
            return 0;
        },
        {(intptr_t)view, (intptr_t)color});
}

void D3D11Call_DeviceContext_CopyResource(ID3D11Resource* destination, ID3D11Resource* source) {
    NoteContextCall(D3D11CALL_CopyResource);
    const D3D11CallTimed timed;
    VT_D3D11_CONTEXT->CopyResource(destination, source);
}
// Like every context wrapper, a counted, timed pass-through with no check of its arguments.
void D3D11Call_DeviceContext_Draw(UINT vertexCount, UINT startVertex) {
    NoteContextCall(D3D11CALL_Draw);
    const D3D11CallTimed timed;
    VT_D3D11_CONTEXT->Draw(vertexCount, startVertex);
}
void D3D11Call_DeviceContext_DrawIndexed(UINT indexCount, UINT startIndex, INT baseVertex) {
    NoteContextCall(D3D11CALL_DrawIndexed);
    const D3D11CallTimed timed;
    VT_D3D11_CONTEXT->DrawIndexed(indexCount, startIndex, baseVertex);
}
void D3D11Call_DeviceContext_CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const* instances, UINT count) {
    NoteContextCall(D3D11CALL_CSSetShader);
    const D3D11CallTimed timed;
    VT_D3D11_CONTEXT->CSSetShader(shader, instances, count);
}
void D3D11Call_DeviceContext_DSSetShader(ID3D11DomainShader* shader, ID3D11ClassInstance* const* instances, UINT count) {
    NoteContextCall(D3D11CALL_DSSetShader);
    const D3D11CallTimed timed;
    VT_D3D11_CONTEXT->DSSetShader(shader, instances, count);
}
void D3D11Call_DeviceContext_HSSetShader(ID3D11HullShader* shader, ID3D11ClassInstance* const* instances, UINT count) {
    NoteContextCall(D3D11CALL_HSSetShader);
    const D3D11CallTimed timed;
    VT_D3D11_CONTEXT->HSSetShader(shader, instances, count);
}
void D3D11Call_DeviceContext_GSSetShader(ID3D11GeometryShader* shader, ID3D11ClassInstance* const* instances,
                                         UINT count) {
    NoteContextCall(D3D11CALL_GSSetShader);
    const D3D11CallTimed timed;
    VT_D3D11_CONTEXT->GSSetShader(shader, instances, count);
}
void D3D11Call_DeviceContext_GSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) {
    NoteContextCall(D3D11CALL_GSSetShaderResources);
    const D3D11CallTimed timed;
    VT_D3D11_CONTEXT->GSSetShaderResources(start, count, views);
}
void D3D11Call_DeviceContext_IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) {
    NoteContextCall(D3D11CALL_IASetIndexBuffer);
    const D3D11CallTimed timed;
    VT_D3D11_CONTEXT->IASetIndexBuffer(buffer, format, offset);
}
void D3D11Call_DeviceContext_IASetInputLayout(ID3D11InputLayout* layout) {
    NoteContextCall(D3D11CALL_IASetInputLayout);
    const D3D11CallTimed timed;
    VT_D3D11_CONTEXT->IASetInputLayout(layout);
}
void D3D11Call_DeviceContext_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) {
    NoteContextCall(D3D11CALL_IASetPrimitiveTopology);
    const D3D11CallTimed timed;
    VT_D3D11_CONTEXT->IASetPrimitiveTopology(topology);
}
void D3D11Call_DeviceContext_IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                                                const UINT* offsets) {
    NoteContextCall(D3D11CALL_IASetVertexBuffers);
    const D3D11CallTimed timed;
    VT_D3D11_CONTEXT->IASetVertexBuffers(start, count, buffers, strides, offsets);
}

// Returns the Map result unchanged; the caller reads the mapped pointer and pitches from mapped.
HRESULT D3D11Call_DeviceContext_Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                                    D3D11_MAPPED_SUBRESOURCE* mapped) {
    NoteContextCall(D3D11CALL_Map);
    const D3D11CallTimed timed;
    return VT_D3D11_CONTEXT->Map(resource, subresource, type, flags, mapped);
}

HRESULT D3D11Call_DeviceContext_MapASync(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                                         D3D11_MAPPED_SUBRESOURCE* mapped, int otherThread) {
    // Without a thread change the result is the Map result itself; posted, the procedure returns
    // it cast to int.
    if (!otherThread) return D3D11Call_DeviceContext_Map(resource, subresource, type, flags, mapped);
    return PostToMainThread(
        [](MainThreadRequest* r) {
            // mapped is the caller's own structure, so the main thread writes the mapped pointer
            // straight into it.
            return (int)D3D11Call_DeviceContext_Map(Param<ID3D11Resource>(r, 0), (UINT)r->Params[1],
                                                    (D3D11_MAP)r->Params[2], (UINT)r->Params[3],
                                                    Param<D3D11_MAPPED_SUBRESOURCE>(r, 4));
        },
        {(intptr_t)resource, (intptr_t)subresource, (intptr_t)type, (intptr_t)flags, (intptr_t)mapped});
}

// Unmap has no plain wrapper: this function with otherThread 0 is the direct path, counted and
// timed like the others.
int D3D11Call_DeviceContext_UnmapASync(ID3D11Resource* resource, UINT subresource, int otherThread) {
    if (!otherThread) {
        NoteContextCall(D3D11CALL_Unmap);
        const D3D11CallTimed timed;
        VT_D3D11_CONTEXT->Unmap(resource, subresource);
        return 0;
    }
    return PostToMainThread(
        [](MainThreadRequest* r) { return D3D11Call_DeviceContext_UnmapASync(Param<ID3D11Resource>(r, 0), (UINT)r->Params[1], 0); },
        {(intptr_t)resource, (intptr_t)subresource});
}

void D3D11Call_DeviceContext_OMSetBlendState(ID3D11BlendState* state, const FLOAT factor[4], UINT sampleMask) {
    NoteContextCall(D3D11CALL_OMSetBlendState);
    const D3D11CallTimed timed;
    VT_D3D11_CONTEXT->OMSetBlendState(state, factor, sampleMask);
}
void D3D11Call_DeviceContext_OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef) {
    NoteContextCall(D3D11CALL_OMSetDepthStencilState);
    const D3D11CallTimed timed;
    VT_D3D11_CONTEXT->OMSetDepthStencilState(state, stencilRef);
}
void D3D11Call_DeviceContext_OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views,
                                                ID3D11DepthStencilView* depth) {
    NoteContextCall(D3D11CALL_OMSetRenderTargets);
    const D3D11CallTimed timed;
    VT_D3D11_CONTEXT->OMSetRenderTargets(count, views, depth);
}
void D3D11Call_DeviceContext_PSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) {
    NoteContextCall(D3D11CALL_PSSetConstantBuffers);
    const D3D11CallTimed timed;
    VT_D3D11_CONTEXT->PSSetConstantBuffers(start, count, buffers);
}
void D3D11Call_DeviceContext_PSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) {
    NoteContextCall(D3D11CALL_PSSetSamplers);
    const D3D11CallTimed timed;
    VT_D3D11_CONTEXT->PSSetSamplers(start, count, samplers);
}
void D3D11Call_DeviceContext_PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const* instances, UINT count) {
    NoteContextCall(D3D11CALL_PSSetShader);
    const D3D11CallTimed timed;
    VT_D3D11_CONTEXT->PSSetShader(shader, instances, count);
}
void D3D11Call_DeviceContext_PSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) {
    NoteContextCall(D3D11CALL_PSSetShaderResources);
    const D3D11CallTimed timed;
    VT_D3D11_CONTEXT->PSSetShaderResources(start, count, views);
}
void D3D11Call_DeviceContext_VSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) {
    NoteContextCall(D3D11CALL_VSSetConstantBuffers);
    const D3D11CallTimed timed;
    VT_D3D11_CONTEXT->VSSetConstantBuffers(start, count, buffers);
}
void D3D11Call_DeviceContext_VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const* instances, UINT count) {
    NoteContextCall(D3D11CALL_VSSetShader);
    const D3D11CallTimed timed;
    VT_D3D11_CONTEXT->VSSetShader(shader, instances, count);
}
void D3D11Call_DeviceContext_VSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) {
    NoteContextCall(D3D11CALL_VSSetShaderResources);
    const D3D11CallTimed timed;
    VT_D3D11_CONTEXT->VSSetShaderResources(start, count, views);
}
void D3D11Call_DeviceContext_RSSetState(ID3D11RasterizerState* state) {
    NoteContextCall(D3D11CALL_RSSetState);
    const D3D11CallTimed timed;
    VT_D3D11_CONTEXT->RSSetState(state);
}
void D3D11Call_DeviceContext_RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) {
    NoteContextCall(D3D11CALL_RSSetViewports);
    const D3D11CallTimed timed;
    VT_D3D11_CONTEXT->RSSetViewports(count, viewports);
}
void D3D11Call_DeviceContext_ResolveSubresource(ID3D11Resource* destination, UINT destinationSub, ID3D11Resource* source,
                                                UINT sourceSub, DXGI_FORMAT format) {
    NoteContextCall(D3D11CALL_ResolveSubresource);
    const D3D11CallTimed timed;
    VT_D3D11_CONTEXT->ResolveSubresource(destination, destinationSub, source, sourceSub, format);
}
// A direct call returns 0; the posted procedure also returns 0, since ResolveSubresource reports
// no result.
int D3D11Call_DeviceContext_ResolveSubresourceASync(ID3D11Resource* destination, UINT destinationSub,
                                                    ID3D11Resource* source, UINT sourceSub, DXGI_FORMAT format,
                                                    int otherThread) {
    if (!otherThread) {
        D3D11Call_DeviceContext_ResolveSubresource(destination, destinationSub, source, sourceSub, format);
        return 0;
    }
    return PostToMainThread(
        [](MainThreadRequest* r) {
            D3D11Call_DeviceContext_ResolveSubresource(Param<ID3D11Resource>(r, 0), (UINT)r->Params[1],
                                                       Param<ID3D11Resource>(r, 2), (UINT)r->Params[3],
                                                       (DXGI_FORMAT)r->Params[4]);
            return 0;
        },
        {(intptr_t)destination, (intptr_t)destinationSub, (intptr_t)source, (intptr_t)sourceSub, (intptr_t)format});
}
void D3D11Call_DeviceContext_UpdateSubresource(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box,
                                               const void* data, UINT rowPitch, UINT depthPitch) {
    NoteContextCall(D3D11CALL_UpdateSubresource);
    const D3D11CallTimed timed;
    VT_D3D11_CONTEXT->UpdateSubresource(resource, subresource, box, data, rowPitch, depthPitch);
}

// The data pointer and the box are posted as they are, so the bytes are read from the caller's
// memory only when the main thread runs the update.
int D3D11Call_DeviceContext_UpdateSubresourceASync(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box,
                                                   const void* data, UINT rowPitch, UINT depthPitch, int otherThread) {
    if (!otherThread) {
        D3D11Call_DeviceContext_UpdateSubresource(resource, subresource, box, data, rowPitch, depthPitch);
        return 0;
    }
    return PostToMainThread(
        [](MainThreadRequest* r) {
            D3D11Call_DeviceContext_UpdateSubresource(Param<ID3D11Resource>(r, 0), (UINT)r->Params[1],
                                                      Param<const D3D11_BOX>(r, 2), Param<const void>(r, 3),
                                                      (UINT)r->Params[4], (UINT)r->Params[5]);
            return 0;
        },
        {(intptr_t)resource, (intptr_t)subresource, (intptr_t)box, (intptr_t)data, (intptr_t)rowPitch,
         (intptr_t)depthPitch});
}

// ---- Device ----

// A creation with a resource or description, optional data and an out pointer, and its ASync twin.
#define VT_D3D11_CREATE_WITH_ASYNC(name, argType1, argType2, outType, counter)                                        \
    HRESULT D3D11Call_Device_##name(argType1 a, argType2 b, outType** out) {                                          \
        NoteCall();                                                                                                   \
        const D3D11CallTimed timed;                                                                                        \
        return Counted(VT_D3D11_DEVICE->name(a, b, out), counter);                                                    \
    }                                                                                                                 \
    HRESULT D3D11Call_Device_##name##ASync(argType1 a, argType2 b, outType** out, int otherThread) {                  \
        if (!otherThread) return D3D11Call_Device_##name(a, b, out);                                                  \
        return PostToMainThread(                                                                                      \
            [](MainThreadRequest* r) {                                                                                \
                return (int)D3D11Call_Device_##name((argType1)r->Params[0], (argType2)r->Params[1],                   \
                                                    Param<outType*>(r, 2));                                           \
            },                                                                                                        \
            {(intptr_t)a, (intptr_t)b, (intptr_t)out});                                                               \
    }

// Each expansion makes a counted, timed creation and its ASync twin; the twin's procedure casts
// the three words back to the argument types and returns the HRESULT as an int.
VT_D3D11_CREATE_WITH_ASYNC(CreateBuffer, const D3D11_BUFFER_DESC*, const D3D11_SUBRESOURCE_DATA*, ID3D11Buffer,
                           D3D11OBJ_BUFFER)
VT_D3D11_CREATE_WITH_ASYNC(CreateTexture2D, const D3D11_TEXTURE2D_DESC*, const D3D11_SUBRESOURCE_DATA*, ID3D11Texture2D,
                           D3D11OBJ_TEXTURE2D)
VT_D3D11_CREATE_WITH_ASYNC(CreateShaderResourceView, ID3D11Resource*, const D3D11_SHADER_RESOURCE_VIEW_DESC*,
                           ID3D11ShaderResourceView, D3D11OBJ_SHADER_RESOURCE_VIEW)
VT_D3D11_CREATE_WITH_ASYNC(CreateRenderTargetView, ID3D11Resource*, const D3D11_RENDER_TARGET_VIEW_DESC*,
                           ID3D11RenderTargetView, D3D11OBJ_RENDER_TARGET_VIEW)
VT_D3D11_CREATE_WITH_ASYNC(CreateDepthStencilView, ID3D11Resource*, const D3D11_DEPTH_STENCIL_VIEW_DESC*,
                           ID3D11DepthStencilView, D3D11OBJ_DEPTH_STENCIL_VIEW)
#undef VT_D3D11_CREATE_WITH_ASYNC

// A shader creation (code, size, linkage, out) and its ASync twin.
#define VT_D3D11_CREATE_SHADER(kind, counter)                                                                         \
    HRESULT D3D11Call_Device_Create##kind(const void* code, SIZE_T size, ID3D11ClassLinkage* linkage,                 \
                                          ID3D11##kind** shader) {                                                    \
        NoteCall();                                                                                                   \
        const D3D11CallTimed timed;                                                                                        \
        return Counted(VT_D3D11_DEVICE->Create##kind(code, size, linkage, shader), counter);                          \
    }                                                                                                                 \
    HRESULT D3D11Call_Device_Create##kind##ASync(const void* code, SIZE_T size, ID3D11ClassLinkage* linkage,          \
                                                 ID3D11##kind** shader, int otherThread) {                            \
        if (!otherThread) return D3D11Call_Device_Create##kind(code, size, linkage, shader);                          \
        return PostToMainThread(                                                                                      \
            [](MainThreadRequest* r) {                                                                                \
                return (int)D3D11Call_Device_Create##kind(Param<const void>(r, 0), (SIZE_T)r->Params[1],             \
                                                          Param<ID3D11ClassLinkage>(r, 2),                            \
                                                          Param<ID3D11##kind*>(r, 3));                                \
            },                                                                                                        \
            {(intptr_t)code, (intptr_t)size, (intptr_t)linkage, (intptr_t)shader});                                   \
    }

VT_D3D11_CREATE_SHADER(VertexShader, D3D11OBJ_VERTEX_SHADER)
VT_D3D11_CREATE_SHADER(GeometryShader, D3D11OBJ_GEOMETRY_SHADER)
VT_D3D11_CREATE_SHADER(PixelShader, D3D11OBJ_PIXEL_SHADER)
#undef VT_D3D11_CREATE_SHADER

HRESULT D3D11Call_Device_CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* code,
                                           SIZE_T codeSize, ID3D11InputLayout** layout) {
    // Input layouts and the state objects below have no ASync twin and run only on the calling
    // thread.
    NoteCall();
    const D3D11CallTimed timed;
    return Counted(VT_D3D11_DEVICE->CreateInputLayout(elements, count, code, codeSize, layout), D3D11OBJ_INPUT_LAYOUT);
}
HRESULT D3D11Call_Device_CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) {
    NoteCall();
    const D3D11CallTimed timed;
    return Counted(VT_D3D11_DEVICE->CreateBlendState(desc, state), D3D11OBJ_BLEND_STATE);
}
HRESULT D3D11Call_Device_CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** state) {
    NoteCall();
    const D3D11CallTimed timed;
    return Counted(VT_D3D11_DEVICE->CreateDepthStencilState(desc, state), D3D11OBJ_DEPTH_STENCIL_STATE);
}
HRESULT D3D11Call_Device_CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state) {
    NoteCall();
    const D3D11CallTimed timed;
    return Counted(VT_D3D11_DEVICE->CreateRasterizerState(desc, state), D3D11OBJ_RASTERIZER_STATE);
}
HRESULT D3D11Call_Device_CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) {
    NoteCall();
    const D3D11CallTimed timed;
    return Counted(VT_D3D11_DEVICE->CreateSamplerState(desc, state), D3D11OBJ_SAMPLER_STATE);
}
// A query, not a creation, so no object count changes.
HRESULT D3D11Call_Device_CheckFormatSupport(DXGI_FORMAT format, UINT* support) {
    NoteCall();
    const D3D11CallTimed timed;
    return VT_D3D11_DEVICE->CheckFormatSupport(format, support);
}

int D3D11Call_Device_CheckMultiSampleParam(DXGI_FORMAT format, UINT* samples, UINT* quality, int strict) {
    NoteCall();
    const D3D11CallTimed timed;
    // One sample needs no check: quality becomes 0 and the call succeeds.
    if (*samples <= 1) {
        *quality = 0;
        return 0;
    }
    UINT levels[2] = {0, 0};
    // The colour format is checked first, then a 16-bit depth format at the sample count that
    // survived the first check, so the count is one both can use.
    const DXGI_FORMAT formats[2] = {format, DXGI_FORMAT_D16_UNORM};
    for (int step = 0; step < 2; ++step) {
        for (;;) {
            HRESULT result = VT_D3D11_DEVICE->CheckMultisampleQualityLevels(formats[step], *samples, &levels[step]);
            // A level count above 0 means the count is supported; the loop then moves on to the
            // next format.
            if (result == S_OK && levels[step] > 0) break;
            // strict refuses any lowering: quality is reset to 0 and -1 is returned, with samples
            // left as asked.
            if (strict) {
                *quality = 0;
                return -1;
            }
            // Otherwise the count drops by one and the same format is tried again; at 1 the search
            // ends with one sample, quality 0 and success, e.g. asking 2 where 2 fails gives 1 at
            // once.
            if (--*samples <= 1) {
                *samples = 1;
                *quality = 0;
                return 0;
            }
        }
    }
    // Both loops ended only on a level count above 0, so subtracting 1 cannot wrap. Example: 8
    // samples asked, the colour format fails at 8 to 5 and has 4 levels at 4, the depth format has
    // 2 at 4: the highest quality is 2 - 1 = 1, so a quality of 3 becomes 1.
    const UINT most = (levels[0] < levels[1] ? levels[0] : levels[1]) - 1;
    if (*quality > most) *quality = most;
    return 0;
}

int D3D11Call_Device_CheckMultiSampleParamASync(DXGI_FORMAT format, UINT* samples, UINT* quality, int strict,
                                                int otherThread) {
    // samples and quality are posted as pointers, so the main thread writes the lowered count and
    // the clamped quality back into the caller's variables.
    if (!otherThread) return D3D11Call_Device_CheckMultiSampleParam(format, samples, quality, strict);
    return PostToMainThread(
        [](MainThreadRequest* r) {
            return D3D11Call_Device_CheckMultiSampleParam((DXGI_FORMAT)r->Params[0], Param<UINT>(r, 1),
                                                          Param<UINT>(r, 2), (int)r->Params[3]);
        },
        {(intptr_t)format, (intptr_t)samples, (intptr_t)quality, (intptr_t)strict});
}

// ---- Factory, adapter, output, swap chain, texture, view ----

HRESULT D3D11Call_DXGIFactory_EnumAdapters(UINT index, IDXGIAdapter** adapter) {
    // The factory, adapter, output and swap-chain wrappers are timed but not noted by thread, and
    // Factory must exist first.
    const D3D11CallTimed timed;
    return D3D11CallState.Factory->EnumAdapters(index, adapter);
}
HRESULT D3D11Call_DXGIFactory_EnumAdapterByGpuPreference(UINT index, DXGI_GPU_PREFERENCE preference, REFIID riid,
                                                         void** adapter) {
    const D3D11CallTimed timed;
    // Factory6 may be absent; D3D11Call_DXGIFactory6_Exists tells whether this call can be made.
    return D3D11CallState.Factory6->EnumAdapterByGpuPreference(index, preference, riid, adapter);
}
HRESULT D3D11Call_DXGIFactory_MakeWindowAssociation(HWND window, UINT flags) {
    const D3D11CallTimed timed;
    return D3D11CallState.Factory->MakeWindowAssociation(window, flags);
}
HRESULT D3D11Call_DXGIFactory_CreateSwapChain(DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swapChain) {
    const D3D11CallTimed timed;
    // The swap chain is made for the layer's own device, not for one passed in.
    return D3D11CallState.Factory->CreateSwapChain(D3D11CallState.Device, desc, swapChain);
}
HRESULT D3D11Call_DXGIFactory_CreateSwapChainForHwnd(IUnknown* device, HWND window, const DXGI_SWAP_CHAIN_DESC1* desc,
                                                     const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* fullscreenDesc,
                                                     IDXGIOutput* restrictTo, IDXGISwapChain1** swapChain) {
    const D3D11CallTimed timed;
    // Factory2 must have been set before this runs; the device is passed in rather than taken from
    // the state.
    return D3D11CallState.Factory2->CreateSwapChainForHwnd(device, window, desc, fullscreenDesc, restrictTo, swapChain);
}
HRESULT D3D11Call_Adapter_EnumOutputs(IDXGIAdapter* adapter, UINT index, IDXGIOutput** output) {
    const D3D11CallTimed timed;
    return adapter->EnumOutputs(index, output);
}
HRESULT D3D11Call_Adapter_GetDesc(IDXGIAdapter* adapter, DXGI_ADAPTER_DESC* desc) {
    const D3D11CallTimed timed;
    return adapter->GetDesc(desc);
}
HRESULT D3D11Call_Output_GetDesc(IDXGIOutput* output, DXGI_OUTPUT_DESC* desc) {
    const D3D11CallTimed timed;
    return output->GetDesc(desc);
}
HRESULT D3D11Call_Output_WaitForVBlank(IDXGIOutput* output) {
    const D3D11CallTimed timed;
    return output->WaitForVBlank();
}
HRESULT D3D11Call_SwapChain_GetBuffer(IDXGISwapChain* swapChain, UINT index, REFIID riid, void** buffer) {
    const D3D11CallTimed timed;
    // The back buffer counts as a Texture2D, so releasing it through D3D11Call_Texture2D_Release
    // keeps that count balanced.
    return Counted(swapChain->GetBuffer(index, riid, buffer), D3D11OBJ_TEXTURE2D);
}
HRESULT D3D11Call_SwapChain_GetContainingOutput(IDXGISwapChain* swapChain, IDXGIOutput** output) {
    const D3D11CallTimed timed;
    return swapChain->GetContainingOutput(output);
}
HRESULT D3D11Call_SwapChain_GetDesc(IDXGISwapChain* swapChain, DXGI_SWAP_CHAIN_DESC* desc) {
    const D3D11CallTimed timed;
    return swapChain->GetDesc(desc);
}
HRESULT D3D11Call_SwapChain_Present(IDXGISwapChain* swapChain, UINT syncInterval, UINT flags) {
    // Present's time goes to PresentTicks, which D3D11Call_ResetTiming clears beside CallTicks.
    const D3D11CallTimed timed(D3D11CallTiming.PresentTicks);
    return swapChain->Present(syncInterval, flags);
}
HRESULT D3D11Call_SwapChain_ResizeBuffers(IDXGISwapChain* swapChain, UINT count, UINT width, UINT height,
                                          DXGI_FORMAT format, UINT flags) {
    const D3D11CallTimed timed;
    return swapChain->ResizeBuffers(count, width, height, format, flags);
}
HRESULT D3D11Call_SwapChain_SetFullscreenState(IDXGISwapChain* swapChain, BOOL fullscreen, IDXGIOutput* output) {
    const D3D11CallTimed timed;
    return swapChain->SetFullscreenState(fullscreen, output);
}
void D3D11Call_Texture2D_GetDesc(ID3D11Texture2D* texture, D3D11_TEXTURE2D_DESC* desc) {
    const D3D11CallTimed timed;
    texture->GetDesc(desc);
}
void D3D11Call_View_GetResource(ID3D11View* view, ID3D11Resource** resource) {
    // GetResource adds a reference to the resource it returns, which the caller must release.
    const D3D11CallTimed timed;
    view->GetResource(resource);
}
void D3D11Call_View_GetDesc(ID3D11RenderTargetView* view, D3D11_RENDER_TARGET_VIEW_DESC* desc) {
    const D3D11CallTimed timed;
    view->GetDesc(desc);
}

// ---- Region copy and rectangle clear ----

D3D11CallRegionCountsRecord D3D11CallRegionCounts;

void D3D11Call_DeviceContext_CopySubresourceRegion(ID3D11Resource* destination, UINT destinationSub, UINT x, UINT y,
                                                   UINT z, ID3D11Resource* source, UINT sourceSub, const D3D11_BOX* box) {
    // Counted in D3D11CallRegionCounts rather than in the per-call context counters, so
    // D3D11Call_ResetContextCallCounts leaves it as it is.
    NoteCall();
    const D3D11CallTimed timed;
    ++D3D11CallRegionCounts.CopySubresourceRegion;
    VT_D3D11_CONTEXT->CopySubresourceRegion(destination, destinationSub, x, y, z, source, sourceSub, box);
}

HRESULT D3D11Call_DeviceContext_ClearView(ID3D11View* view, const FLOAT colour[4], const D3D11_RECT* rects, UINT count) {
    NoteCall();
    const D3D11CallTimed timed;
    ID3D11DeviceContext1* context1 = nullptr;
    // ClearView needs the 11.1 context; it is queried on each call, and without it the call
    // returns E_NOINTERFACE and the counter stays unchanged.
    if (VT_D3D11_CONTEXT->QueryInterface(__uuidof(ID3D11DeviceContext1), (void**)&context1) != S_OK || context1 == nullptr)
        return E_NOINTERFACE;
    ++D3D11CallRegionCounts.ClearView;
    context1->ClearView(view, colour, rects, count);
    // Drops the reference QueryInterface added, leaving the context's own count as it was before
    // the call.
    context1->Release();
    return S_OK;
}

// ---- Releases ----

#define VT_D3D11_RELEASE_BODY(name, type, counter)                                                                    \
    ULONG D3D11Call_##name##_Release(type* object) {                                                                  \
        if (object == nullptr) return 0;                                                                              \
        D3D11CallState.ObjectCount[counter]--;                                                                        \
        const D3D11CallTimed timed;                                                                                        \
        return object->Release();                                                                                     \
    }
// One counted release per type in the type list: a null object returns 0 and changes nothing;
// otherwise the count of its type goes down on every call, whatever Release returns.
VT_D3D11_COUNTED_TYPES(VT_D3D11_RELEASE_BODY)
#undef VT_D3D11_RELEASE_BODY

#define VT_D3D11_RELEASE_ASYNC_BODY(name, type)                                                                       \
    int D3D11Call_##name##_ReleaseASync(type* object, int otherThread) {                                              \
        if (!otherThread) {                                                                                           \
            D3D11Call_##name##_Release(object);                                                                       \
            return 0;                                                                                                 \
        }                                                                                                             \
        return PostToMainThread(                                                                                      \
            [](MainThreadRequest* r) {                                                                                \
                D3D11Call_##name##_Release(Param<type>(r, 0));                                                        \
                return 0;                                                                                             \
            },                                                                                                        \
            {(intptr_t)object});                                                                                      \
    }
VT_D3D11_RELEASE_ASYNC_BODY(DepthStencilView, ID3D11DepthStencilView)
VT_D3D11_RELEASE_ASYNC_BODY(PixelShader, ID3D11PixelShader)
VT_D3D11_RELEASE_ASYNC_BODY(Texture2D, ID3D11Texture2D)
VT_D3D11_RELEASE_ASYNC_BODY(VertexShader, ID3D11VertexShader)
#undef VT_D3D11_RELEASE_ASYNC_BODY

ULONG D3D11Call_Object_Release(IUnknown* object) {
    // Releases objects outside the counted types, such as adapters and outputs, without touching
    // any object count.
    if (object == nullptr) return 0;
    const D3D11CallTimed timed;
    return object->Release();
}

}  // namespace Vantrel
