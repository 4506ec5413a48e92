// Direct3D 11 state cache: the cached setters (compare, flush before a change, send, store), the
// shared and private state objects made when a draw applies pending state, the full refresh, the
// defaults, and the blend-mode table.
// Stands on the call layer, the vertex batch, the constant buffers, the allocator and the log.
#include "graphics_d3d11/VtGraphicsD3D11State.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "foundation/VtLog.h"
#include "foundation/VtMemory.h"
#include "graphics/VtGraphFilter.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsDrawSetting.h"
#include "graphics_d3d11/VtGraphicsD3D11Batch.h"
#include "graphics_d3d11/VtGraphicsD3D11ConstantBuffer.h"
#include "graphics_d3d11/VtGraphicsD3D11NormalDraw.h"
#include "graphics_d3d11/VtGraphicsD3D11Window.h"

namespace Vantrel {

// The one cache record that every function here reads and writes; the anonymous-namespace alias
// Cache below refers to it, so both names see the same fields.
D3D11StateCacheRecord D3D11StateCache;

// Builds one blend-table row. The first and last arguments pass through unchanged, and the seven
// numeric codes are cast to the D3D11 blend and blend-op enums of a render-target description. The
// write mask 15 enables all four colour channels.
#define VT_BLEND_ROW(type, enable, cs, cd, co, as, ad, ao, flag)                                                       \
    {type,                                                                                                            \
     {enable, (D3D11_BLEND)cs, (D3D11_BLEND)cd, (D3D11_BLEND_OP)co, (D3D11_BLEND)as, (D3D11_BLEND)ad,                 \
      (D3D11_BLEND_OP)ao, 15},                                                                                        \
     flag}
// Indexed by blend preset. ApplyBlend copies the Blend member of row `preset` into the shared
// object at slot preset*2 or preset*2+1, and maps any selector outside 0..D3D11BlendPresetCount-1
// to row 0.
const D3D11BlendModeRow D3D11BlendModeTable[D3D11BlendPresetCount] = {
    VT_BLEND_ROW(0, 0, 2, 1, 1, 2, 1, 1, 1),   VT_BLEND_ROW(0, 1, 5, 6, 1, 5, 6, 1, 1),
    VT_BLEND_ROW(0, 1, 5, 2, 1, 5, 2, 1, 1),   VT_BLEND_ROW(0, 1, 10, 1, 1, 8, 1, 1, 1),
    VT_BLEND_ROW(0, 1, 1, 3, 1, 1, 5, 1, 0),   VT_BLEND_ROW(0, 1, 5, 2, 1, 5, 2, 1, 1),
    VT_BLEND_ROW(0, 0, 2, 1, 1, 2, 1, 1, 1),   VT_BLEND_ROW(0, 0, 2, 1, 1, 2, 1, 1, 1),
    VT_BLEND_ROW(0, 1, 1, 2, 1, 1, 2, 1, 0),   VT_BLEND_ROW(0, 1, 10, 1, 1, 8, 1, 1, 0),
    VT_BLEND_ROW(2, 1, 5, 6, 1, 5, 6, 1, 1),   VT_BLEND_ROW(1, 1, 1, 3, 1, 1, 5, 1, 1),
    VT_BLEND_ROW(3, 1, 5, 6, 1, 5, 6, 1, 1),   VT_BLEND_ROW(3, 1, 5, 2, 1, 5, 2, 1, 1),
    VT_BLEND_ROW(0, 1, 2, 1, 1, 2, 1, 1, 0),   VT_BLEND_ROW(0, 1, 2, 6, 1, 2, 6, 1, 0),
    VT_BLEND_ROW(0, 1, 5, 2, 3, 5, 2, 3, 1),   VT_BLEND_ROW(4, 1, 2, 6, 1, 2, 6, 1, 1),
    VT_BLEND_ROW(4, 1, 2, 2, 1, 2, 2, 1, 1),   VT_BLEND_ROW(4, 1, 2, 2, 3, 2, 2, 3, 1),
    VT_BLEND_ROW(5, 1, 2, 6, 1, 2, 6, 1, 1),   VT_BLEND_ROW(6, 1, 2, 6, 1, 2, 6, 1, 1),
    VT_BLEND_ROW(6, 1, 2, 2, 1, 2, 2, 1, 1),   VT_BLEND_ROW(0, 1, 1, 1, 1, 1, 1, 1, 0),
    VT_BLEND_ROW(0, 1, 2, 6, 1, 2, 6, 1, 0),   VT_BLEND_ROW(0, 1, 2, 2, 1, 1, 2, 1, 0),
    VT_BLEND_ROW(0, 1, 9, 6, 1, 1, 2, 1, 0),   VT_BLEND_ROW(0, 1, 1, 4, 1, 1, 6, 1, 0),
    VT_BLEND_ROW(0, 1, 5, 6, 1, 2, 6, 1, 0),   VT_BLEND_ROW(0, 1, 5, 2, 1, 2, 2, 1, 0),
    VT_BLEND_ROW(0, 1, 9, 6, 1, 6, 6, 1, 0),   VT_BLEND_ROW(0, 1, 2, 4, 1, 4, 4, 1, 0),
    VT_BLEND_ROW(0, 1, 5, 6, 1, 5, 6, 1, 0),   VT_BLEND_ROW(0, 1, 1, 2, 1, 2, 1, 1, 0),
    VT_BLEND_ROW(0, 1, 1, 2, 1, 8, 1, 1, 0),   VT_BLEND_ROW(0, 1, 1, 2, 1, 1, 5, 1, 0),
    VT_BLEND_ROW(0, 1, 1, 5, 1, 8, 1, 1, 0),   VT_BLEND_ROW(0, 1, 1, 5, 1, 1, 5, 1, 0),
};
#undef VT_BLEND_ROW

namespace {

// Short alias for the global record, used by every helper and setter in this file.
D3D11StateCacheRecord& Cache = D3D11StateCache;

constexpr int SamplerFilterCount = 18;
// Each axis of the shared sampler index gets its own count. There are 18 filters, six slots per
// address axis (D3D11 address modes run 1..5, so slot 0 of each axis is never used) and three
// anisotropy classes: 18*6*6*6*3 = 11664 pointers.
constexpr int SamplerTableSize = SamplerFilterCount * 6 * 6 * 6 * 3;  // 11664
// The filter values allowed in the shared table. A filter's position in this list, not its value,
// forms the filter part of the shared index.
const int SamplerFilters[SamplerFilterCount] = {0,   1,   4,   5,   16,  17,  20,  21,  85,
                                                128, 129, 132, 133, 144, 145, 148, 149, 213};

// A change is made when the value differs or the force flag asks for every value again; a change
// outside the force flag first draws what the batch holds, with the state it was written for.
bool Changes(bool differs) { return differs || Cache.Force; }
void FlushBeforeChange() {
    // Under Force nothing is flushed. RefreshAll flushes once before it raises Force, so the
    // forced resends that follow do not each draw the batch.
    if (!Cache.Force) Graphics_D3D11_VertexBatch_Flush(-1, 0);
}

template <typename T>
void ReleasePrivate(T*& object, int32_t& isPrivate, ULONG (*release)(T*)) {
    // Only objects this cache made for itself are released. Shared-table objects live until
    // ReleaseAll. The pointer and flag are cleared in every case, so the slot is empty and counted
    // as shared afterwards.
    if (isPrivate && object != nullptr) release(object);
    object = nullptr;
    isPrivate = 0;
}

int SamplerFilterIndex(D3D11_FILTER filter) {
    // Linear search of the 18 allowed values. A filter not in the list gives -1, which sends the
    // sampler down the private-object path.
    for (int i = 0; i < SamplerFilterCount; ++i)
        if (SamplerFilters[i] == (int)filter) return i;
    return -1;
}

// Only anisotropy 1, 2 and 16 have shared classes (0, 1, 2). Any other value, such as 8, gives -1
// and a private sampler object.
int AnisotropyClass(UINT value) { return value == 1 ? 0 : value == 2 ? 1 : value == 16 ? 2 : -1; }

bool IsZeroColour(const FLOAT colour[4]) { return colour[0] == 0 && colour[1] == 0 && colour[2] == 0 && colour[3] == 0; }

// The shared-table slot of a common sampler description, or -1 for one that needs a private object.
int SamplerSharedIndex(const D3D11_SAMPLER_DESC& d) {
    const int filter = SamplerFilterIndex(d.Filter);
    const int anisotropy = AnisotropyClass(d.MaxAnisotropy);
    // Any field away from its usual value (bias, comparison, border colour, LOD range, or an
    // address mode above 5) makes the description uncommon, so it gets its own object rather than
    // a shared slot.
    if (filter < 0 || anisotropy < 0 || d.MipLODBias != 0.0f || d.ComparisonFunc != D3D11_COMPARISON_ALWAYS ||
        !IsZeroColour(d.BorderColor) || d.MinLOD != -FLT_MAX || d.MaxLOD != FLT_MAX || d.AddressU > 5 ||
        d.AddressV > 5 || d.AddressW > 5)
        return -1;
    // Strides follow the table shape: 648 = 6*6*6*3, 108 = 6*6*3, 18 = 6*3. The SetDefaults
    // sampler gives point filter (index 0), clamp 3 on every axis and anisotropy 16 (class 2): 0 +
    // 324 + 54 + 9 + 2 = 389.
    return filter * 648 + d.AddressU * 108 + d.AddressV * 18 + d.AddressW * 3 + anisotropy;
}

// Turns every dirty sampler description into a state object and binds the changed slots. Runs of
// consecutive changed slots go out as one PSSetSamplers call each. Returns -1 if any slot failed,
// else 0.
int ApplySamplers() {
    int result = 0;
    int runStart = -1;
    // Sends the slots from runStart up to, but not including, `end` in one call, then closes the
    // run. It does nothing when no run is open.
    auto sendRun = [&](int end) {
        if (runStart >= 0)
            D3D11Call_DeviceContext_PSSetSamplers((UINT)runStart, (UINT)(end - runStart), &Cache.Sampler[runStart]);
        runStart = -1;
    };
    for (int slot = 0; slot < D3D11SamplerCount; ++slot) {
        // A slot that needs no change ends the current run. This keeps each call to contiguous
        // changed slots, so unchanged bindings are not resent.
        if (!Cache.SamplerDirty[slot] && !Cache.Force) {
            sendRun(slot);
            continue;
        }
        const D3D11_SAMPLER_DESC& desc = Cache.SamplerDesc[slot];
        ID3D11SamplerState* object = nullptr;
        const int shared = SamplerSharedIndex(desc);
        if (shared >= 0) {
            // The 11664-pointer table is allocated on first need and zeroed, so a null entry means
            // "not yet made". If allocation fails, the slot is treated like a failed creation.
            if (Cache.SamplerTable == nullptr) {
                Cache.SamplerTable = (ID3D11SamplerState**)Memory_AllocateZeroed(
                    (uint32_t)(sizeof(ID3D11SamplerState*) * SamplerTableSize), __FILE__, __LINE__);
            }
            // Creates the shared object on first use only. After a failed create the entry is set
            // back to null, so a later apply tries again instead of keeping a bad pointer.
            if (Cache.SamplerTable != nullptr && Cache.SamplerTable[shared] == nullptr &&
                D3D11Call_Device_CreateSamplerState(&desc, &Cache.SamplerTable[shared]) != S_OK)
                Cache.SamplerTable[shared] = nullptr;
            object = Cache.SamplerTable != nullptr ? Cache.SamplerTable[shared] : nullptr;
            // On failure the slot keeps its old object and its dirty flag, and the open run ends
            // before this slot, so its stale binding is not resent.
            if (object == nullptr) {
                Log_AddTextShiftJIS("ID3D11SamplerState の作成に失敗しました　箇所２\n");
                result = -1;
                sendRun(slot);
                continue;
            }
            // A private object held in this slot is released before the shared one replaces it. A
            // shared object there is simply dropped from the slot.
            ReleasePrivate(Cache.Sampler[slot], Cache.SamplerPrivate[slot], D3D11Call_SamplerState_Release);
        } else {
            // Uncommon description: a fresh object owned by this slot. It is released the next
            // time the slot changes, or in ReleaseAll.
            if (D3D11Call_Device_CreateSamplerState(&desc, &object) != S_OK) {
                Log_AddTextShiftJIS("ID3D11SamplerState の作成に失敗しました　箇所１\n");
                result = -1;
                sendRun(slot);
                continue;
            }
            ReleasePrivate(Cache.Sampler[slot], Cache.SamplerPrivate[slot], D3D11Call_SamplerState_Release);
            // The flag is set after ReleasePrivate, because ReleasePrivate clears it.
            Cache.SamplerPrivate[slot] = 1;
        }
        Cache.Sampler[slot] = object;
        Cache.SamplerDirty[slot] = 0;
        // A successfully changed slot opens a run or extends the open one.
        if (runStart < 0) runStart = slot;
    }
    // Sends the run that reaches the last slot.
    sendRun(D3D11SamplerCount);
    Cache.SamplersDirty = 0;
    return result;
}

// Builds or fetches the rasterizer object for RasterizerDesc, releases any private predecessor,
// and binds it. Returns -1 without binding if creation fails, leaving RasterizerDirty set.
int ApplyRasterizer() {
    const D3D11_RASTERIZER_DESC& d = Cache.RasterizerDesc;
    ID3D11RasterizerState* object = nullptr;
    // Only descriptions with no depth bias, no scissor, no line antialiasing and clockwise front
    // faces go to the shared table. These are the fields the index does not encode.
    const bool common = !d.FrontCounterClockwise && d.DepthBias == 0 && d.DepthBiasClamp == 0.0f &&
                        d.SlopeScaledDepthBias == 0.0f && !d.ScissorEnable && !d.AntialiasedLineEnable;
    if (common) {
        // CullMode (1..3) and FillMode (2..3) come from the D3D11 enums. The SetDefaults state
        // (solid 3, cull none 1, depth clip on, multisample on) gives 16 + 12 + 2 + 1 = 31.
        const int index = (d.DepthClipEnable ? 2 : 0) + d.CullMode * 16 + d.FillMode * 4 + (d.MultisampleEnable ? 1 : 0);
        // Made on first use. After a failed create the slot is reset to null, so the next apply
        // retries.
        if (Cache.RasterizerTable[index] == nullptr &&
            D3D11Call_Device_CreateRasterizerState(&d, &Cache.RasterizerTable[index]) != S_OK) {
            Cache.RasterizerTable[index] = nullptr;
            Log_AddTextShiftJIS("ID3D11RasterizerState の作成に失敗しました　箇所２\n");
            return -1;
        }
        object = Cache.RasterizerTable[index];
        ReleasePrivate(Cache.Rasterizer, Cache.RasterizerPrivate, D3D11Call_RasterizerState_Release);
    } else {
        if (D3D11Call_Device_CreateRasterizerState(&d, &object) != S_OK) {
            Log_AddTextShiftJIS("ID3D11RasterizerState の作成に失敗しました　箇所１\n");
            return -1;
        }
        ReleasePrivate(Cache.Rasterizer, Cache.RasterizerPrivate, D3D11Call_RasterizerState_Release);
        Cache.RasterizerPrivate = 1;
    }
    Cache.Rasterizer = object;
    Cache.RasterizerDirty = 0;
    // Bound only after the cache holds the new object, so Cache.Rasterizer always names what was
    // last sent.
    D3D11Call_DeviceContext_RSSetState(object);
    return 0;
}

// True for a stencil face that keeps every value and always passes, which is the face SetDefaults
// writes.
bool DefaultStencilFace(const D3D11_DEPTH_STENCILOP_DESC& f) {
    return f.StencilFailOp == D3D11_STENCIL_OP_KEEP && f.StencilDepthFailOp == D3D11_STENCIL_OP_KEEP &&
           f.StencilPassOp == D3D11_STENCIL_OP_KEEP && f.StencilFunc == D3D11_COMPARISON_ALWAYS;
}

// Same pattern as ApplyRasterizer, for DepthStencilDesc. The stencil reference sent with the state
// is always 0.
int ApplyDepthStencil() {
    const D3D11_DEPTH_STENCIL_DESC& d = Cache.DepthStencilDesc;
    ID3D11DepthStencilState* object = nullptr;
    // Stencil must be off with full masks and default faces. DepthFunc <= 8 keeps the index within
    // 0..35.
    const bool common = !d.StencilEnable && d.StencilReadMask == 0xFF && d.StencilWriteMask == 0xFF &&
                        DefaultStencilFace(d.FrontFace) && DefaultStencilFace(d.BackFace) && d.DepthFunc <= 8;
    if (common) {
        // Depth on adds 18 and full depth writes add 9, plus the comparison (1..8). The
        // SetDefaults state (depth off, writes off, LESS_EQUAL 4) lands in slot 4.
        const int index = (d.DepthEnable ? 18 : 0) + (d.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL ? 9 : 0) + d.DepthFunc;
        if (Cache.DepthStencilTable[index] == nullptr &&
            D3D11Call_Device_CreateDepthStencilState(&d, &Cache.DepthStencilTable[index]) != S_OK) {
            Cache.DepthStencilTable[index] = nullptr;
            Log_AddTextShiftJIS("ID3D11DepthStencilState の作成に失敗しました　箇所２\n");
            return -1;
        }
        object = Cache.DepthStencilTable[index];
        ReleasePrivate(Cache.DepthStencil, Cache.DepthStencilPrivate, D3D11Call_DepthStencilState_Release);
    } else {
        if (D3D11Call_Device_CreateDepthStencilState(&d, &object) != S_OK) {
            Log_AddTextShiftJIS("ID3D11DepthStencilState の作成に失敗しました　箇所１\n");
            return -1;
        }
        ReleasePrivate(Cache.DepthStencil, Cache.DepthStencilPrivate, D3D11Call_DepthStencilState_Release);
        Cache.DepthStencilPrivate = 1;
    }
    Cache.DepthStencil = object;
    Cache.DepthStencilDirty = 0;
    D3D11Call_DeviceContext_OMSetDepthStencilState(object, 0);
    return 0;
}

// Maps user factor codes 0..10 to D3D11 blend factors for the custom selector 32.
const D3D11_BLEND UserBlendFactors[11] = {
    D3D11_BLEND_ZERO,      D3D11_BLEND_ONE,           D3D11_BLEND_SRC_COLOR,  D3D11_BLEND_INV_SRC_COLOR,
    D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_DEST_COLOR, D3D11_BLEND_INV_DEST_COLOR,
    D3D11_BLEND_DEST_ALPHA, D3D11_BLEND_INV_DEST_ALPHA, D3D11_BLEND_SRC_ALPHA_SAT};
const D3D11_BLEND_OP UserBlendOps[5] = {D3D11_BLEND_OP_ADD, D3D11_BLEND_OP_SUBTRACT, D3D11_BLEND_OP_REV_SUBTRACT,
                                        D3D11_BLEND_OP_MIN, D3D11_BLEND_OP_MAX};

// Codes out of range fall back to ONE for factors and ADD for operations, so bad input still
// produces a valid description.
D3D11_BLEND UserFactor(int code) { return code >= 0 && code < 11 ? UserBlendFactors[code] : D3D11_BLEND_ONE; }
D3D11_BLEND_OP UserOp(int code) { return code >= 0 && code < 5 ? UserBlendOps[code] : D3D11_BLEND_OP_ADD; }

// Copies one target description into all eight render targets. Alpha-to-coverage and independent
// blend stay off from the zero initialisation.
D3D11_BLEND_DESC DescFromTarget(const D3D11_RENDER_TARGET_BLEND_DESC& target) {
    D3D11_BLEND_DESC desc = {};
    for (auto& entry : desc.RenderTarget) entry = target;
    return desc;
}

// Builds the blend object for BlendKey and binds it with BlendFactor and a full sample mask.
// Preset selectors use a cached table. Selector -1 uses BlendDesc as it stands, and selector 32
// builds the description from the user codes in the key.
int ApplyBlend() {
    const D3D11BlendKey& key = Cache.BlendKey;
    ID3D11BlendState* object = nullptr;
    // Selector -1 (BlendDesc) and 32 (user codes) always make a new private object. They are never
    // cached in the table, so each apply creates one.
    if (key.Selector == -1 || key.Selector == 32) {
        D3D11_BLEND_DESC desc = Cache.BlendDesc;
        if (key.Selector == 32) {
            D3D11_RENDER_TARGET_BLEND_DESC target = {key.Enable != 0,    UserFactor(key.ColorSource),
                                                     UserFactor(key.ColorDest), UserOp(key.ColorOp),
                                                     UserFactor(key.AlphaSource), UserFactor(key.AlphaDest),
                                                     UserOp(key.AlphaOp),  15};
            desc = DescFromTarget(target);
        }
        if (D3D11Call_Device_CreateBlendState(&desc, &object) != S_OK) {
            Log_AddTextShiftJIS(key.Selector == 32 ? "ID3D11BlendState の作成に失敗しました　箇所３\n"
                                                   : "ID3D11BlendState の作成に失敗しました　箇所１\n");
            return -1;
        }
        ReleasePrivate(Cache.Blend, Cache.BlendPrivate, D3D11Call_BlendState_Release);
        Cache.BlendPrivate = 1;
    } else {
        // Selectors outside the preset range use preset 0.
        const int preset = key.Selector >= 0 && key.Selector < D3D11BlendPresetCount ? key.Selector : 0;
        // Two slots per preset. For example, selector 3 with KeepDestAlpha set uses slot 3*2+1 =
        // 7.
        const int index = preset * 2 + (key.KeepDestAlpha ? 1 : 0);
        if (Cache.BlendTable[index] == nullptr) {
            D3D11_RENDER_TARGET_BLEND_DESC target = D3D11BlendModeTable[preset].Blend;
            // With KeepDestAlpha the alpha result becomes src*0 + dest*1, so the destination alpha
            // survives while colour blends as the preset says.
            if (key.KeepDestAlpha) {
                target.SrcBlendAlpha = D3D11_BLEND_ZERO;
                target.DestBlendAlpha = D3D11_BLEND_ONE;
                target.BlendOpAlpha = D3D11_BLEND_OP_ADD;
            }
            const D3D11_BLEND_DESC desc = DescFromTarget(target);
            if (D3D11Call_Device_CreateBlendState(&desc, &Cache.BlendTable[index]) != S_OK) {
                Cache.BlendTable[index] = nullptr;
                Log_AddTextShiftJIS("ID3D11BlendState の作成に失敗しました　箇所２\n");
                return -1;
            }
        }
        object = Cache.BlendTable[index];
        ReleasePrivate(Cache.Blend, Cache.BlendPrivate, D3D11Call_BlendState_Release);
    }
    Cache.Blend = object;
    Cache.BlendDirty = 0;
    D3D11Call_DeviceContext_OMSetBlendState(object, Cache.BlendFactor, 0xFFFFFFFF);
    return 0;
}

// Samplers: one field of every slot or of one slot, with the flush before the first change.
template <typename Field, typename Value>
int SetSamplerField(Field field, Value value, int slot) {
    // Returns -1 when there is no device. A negative slot means every slot; a slot past the last
    // returns -1.
    if (!D3D11Call_Device_Exists()) return -1;
    const int first = slot < 0 ? 0 : slot;
    const int last = slot < 0 ? D3D11SamplerCount - 1 : slot;
    if (slot >= D3D11SamplerCount) return -1;
    // The batch is flushed at most once, before the first slot that changes. Slots that already
    // match are skipped, so they are neither marked dirty nor flushed for.
    bool flushed = false;
    for (int i = first; i <= last; ++i) {
        D3D11_SAMPLER_DESC& desc = Cache.SamplerDesc[i];
        if (!Changes(desc.*field != value)) continue;
        if (!flushed) {
            FlushBeforeChange();
            flushed = true;
        }
        desc.*field = value;
        // Both the per-slot and the aggregate flag are raised. ApplyPending tests the aggregate
        // flag, and ApplySamplers tests each slot's flag.
        Cache.SamplerDirty[i] = 1;
        Cache.SamplersDirty = 1;
    }
    return 0;
}

float* CBFloat(int buffer, uint32_t offset) {
    // Returns null until the standard buffer exists, so every writer here can skip its write
    // before the buffers are created. Offsets are in bytes: a light's ambient written at offset
    // +80 is the out[20] that WriteLightConstants fills.
    return D3D11ConstantBufferState.Standard[buffer] != nullptr ? Graphics_D3D11_ConstantBuffer_Float(buffer, offset)
                                                                : nullptr;
}
void MarkChanged(int buffer) {
    // Marks the buffer for upload by Graphics_D3D11_ConstantBuffers_UpdateStandard.
    if (D3D11ConstantBufferState.Standard[buffer] != nullptr) D3D11ConstantBufferState.Standard[buffer]->Changed = 1;
}

// Writes a 4 x 4 matrix transposed (rows become columns) or its first `columns` columns as rows.
int WriteColumns(int buffer, uint32_t offset, const float* matrix, int columns) {
    // Writes straight into the buffer. There is no comparison and no flush, so the caller handles
    // both.
    if (!D3D11Call_Device_Exists()) return -1;
    float* out = CBFloat(buffer, offset);
    if (out == nullptr) return -1;
    for (int column = 0; column < columns; ++column)
        for (int row = 0; row < 4; ++row) out[column * 4 + row] = matrix[row * 4 + column];
    MarkChanged(buffer);
    return 0;
}

// Stores switch `index` as 1.0 or 0.0 in both the cache and the vertex base buffer, one float per
// switch at D3D11CB1_SWITCHES + 4*index bytes.
int SetVSSwitch(int index, int flag) {
    if (!D3D11Call_Device_Exists()) return -1;
    const float value = flag ? 1.0f : 0.0f;
    if (!Changes(Cache.VSSwitch[index] != value)) return 0;
    FlushBeforeChange();
    Cache.VSSwitch[index] = value;
    // If the buffer does not exist yet, only the cached value changes.
    if (float* out = CBFloat(D3D11CB_VS_BASE, D3D11CB1_SWITCHES + 4 * index)) {
        *out = value;
        MarkChanged(D3D11CB_VS_BASE);
    }
    return 0;
}

// Shared body of the VS and PS constant-buffer setters. It checks the range against
// D3D11ConstantSlotCount and compares the cached array before sending.
int SetConstantBuffers(ID3D11Buffer** cached, int firstSlot, int count, ID3D11Buffer* const* buffers,
                       void (*send)(UINT, UINT, ID3D11Buffer* const*)) {
    if (!D3D11Call_Device_Exists()) return -1;
    if (firstSlot < 0 || count <= 0 || firstSlot + count > D3D11ConstantSlotCount) return -1;
    bool differs = false;
    // One differing slot is enough to send the whole range.
    for (int i = 0; i < count; ++i) differs |= cached[firstSlot + i] != buffers[i];
    if (!Changes(differs)) return 0;
    FlushBeforeChange();
    // The whole requested range is sent, matching slots included. The cache is updated only after
    // the send.
    send((UINT)firstSlot, (UINT)count, buffers);
    for (int i = 0; i < count; ++i) cached[firstSlot + i] = buffers[i];
    return 0;
}

// Row-major identity, used as the default texture matrix and as the view matrix after a reset.
const float Identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Declared ahead because SetViewMatrix, above its definition, rewrites every light through it.
void WriteLightConstants(int index);

}  // namespace

// ---- Bindings ----

int Graphics_D3D11_StateCache_SetViewport(const D3D11_VIEWPORT* viewport) {
    // Only position and size are compared, so a viewport that differs only in MinDepth or MaxDepth
    // is not sent unless Force is set.
    if (!D3D11Call_Device_Exists()) return -1;
    const D3D11_VIEWPORT& v = Cache.Viewport;
    if (!Changes(v.TopLeftX != viewport->TopLeftX || v.TopLeftY != viewport->TopLeftY || v.Width != viewport->Width ||
                 v.Height != viewport->Height))
        return 0;
    FlushBeforeChange();
    D3D11Call_DeviceContext_RSSetViewports(1, viewport);
    Cache.Viewport = *viewport;
    return 0;
}

int Graphics_D3D11_StateCache_SetViewportRect(float x1, float y1, float x2, float y2) {
    // Corners become origin and size with a 0..1 depth range. For example, (10, 20, 110, 220)
    // gives a 100 by 200 viewport at (10, 20).
    const D3D11_VIEWPORT viewport = {x1, y1, x2 - x1, y2 - y1, 0.0f, 1.0f};
    return Graphics_D3D11_StateCache_SetViewport(&viewport);
}

// Binds all eight render-target views and the depth view together, but only when every bound
// target and the depth texture share one size. On a mismatch it returns 0 and leaves the device
// binding as it was.
int Graphics_D3D11_StateCache_ApplyRenderTargets() {
    if (!D3D11Call_Device_Exists()) return -1;
    const D3D11_TEXTURE2D_DESC* size = nullptr;
    // The first non-null target sets the reference size, and every later one must match it.
    for (int slot = 0; slot < 8; ++slot) {
        if (Cache.RenderTargetTexture[slot] == nullptr) continue;
        const D3D11_TEXTURE2D_DESC& desc = Cache.RenderTargetDesc[slot];
        if (size == nullptr) size = &desc;
        else if (desc.Width != size->Width || desc.Height != size->Height) return 0;
    }
    // The depth texture is checked only when at least one colour target is bound.
    if (size != nullptr && Cache.DepthTexture != nullptr &&
        (Cache.DepthDesc.Width != size->Width || Cache.DepthDesc.Height != size->Height))
        return 0;
    // All eight slots are sent, nulls included, so slots cleared in the cache are unbound on the
    // device too.
    D3D11Call_DeviceContext_OMSetRenderTargets(8, Cache.RenderTargetView, Cache.DepthView);
    return 0;
}

// Records a target for one of eight slots, reads its size and rebinds the set. For slot 0, the
// viewport is also fitted to the mip level the view targets.
int Graphics_D3D11_StateCache_SetRenderTarget(ID3D11Texture2D* texture, ID3D11RenderTargetView* view, int slot) {
    if (!D3D11Call_Device_Exists()) return -1;
    if (slot < 0 || slot >= 8) return -1;
    if (!Changes(Cache.RenderTargetTexture[slot] != texture || Cache.RenderTargetView[slot] != view)) return 0;
    FlushBeforeChange();
    Cache.RenderTargetTexture[slot] = texture;
    Cache.RenderTargetView[slot] = view;
    D3D11_TEXTURE2D_DESC& desc = Cache.RenderTargetDesc[slot];
    // Zeroed first, so an emptied slot has zero size. ApplyRenderTargets skips null slots anyway.
    memset(&desc, 0, sizeof(desc));
    if (texture != nullptr) D3D11Call_Texture2D_GetDesc(texture, &desc);
    Graphics_D3D11_StateCache_ApplyRenderTargets();
    // The mip level comes from the view description; other view dimensions keep mip 0.
    if (slot == 0 && texture != nullptr && view != nullptr) {
        D3D11_RENDER_TARGET_VIEW_DESC viewDesc = {};
        D3D11Call_View_GetDesc(view, &viewDesc);
        UINT mip = 0;
        if (viewDesc.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2D) mip = viewDesc.Texture2D.MipSlice;
        else if (viewDesc.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2DARRAY) mip = viewDesc.Texture2DArray.MipSlice;
        // Each mip halves the size, never below 1. A 1024 by 512 texture viewed at mip 2 gives 256
        // by 128; a width of 4 at mip 3 gives 0, raised to 1.
        const UINT width = desc.Width >> mip > 0 ? desc.Width >> mip : 1;
        const UINT height = desc.Height >> mip > 0 ? desc.Height >> mip : 1;
        // The viewport is reset only for a mip above 0. At mip 0 the caller's viewport stays.
        if (width != desc.Width || height != desc.Height)
            Graphics_D3D11_StateCache_SetViewportRect(0.0f, 0.0f, (float)width, (float)height);
    }
    return 0;
}

// The depth view is stored with its texture's size, which ApplyRenderTargets compares against the
// colour targets before binding.
int Graphics_D3D11_StateCache_SetDepthStencilView(ID3D11Texture2D* texture, ID3D11DepthStencilView* view) {
    if (!D3D11Call_Device_Exists()) return -1;
    if (!Changes(Cache.DepthTexture != texture || Cache.DepthView != view)) return 0;
    FlushBeforeChange();
    Cache.DepthTexture = texture;
    Cache.DepthView = view;
    memset(&Cache.DepthDesc, 0, sizeof(Cache.DepthDesc));
    if (texture != nullptr) D3D11Call_Texture2D_GetDesc(texture, &Cache.DepthDesc);
    return Graphics_D3D11_StateCache_ApplyRenderTargets();
}

int Graphics_D3D11_StateCache_SetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) {
    if (!D3D11Call_Device_Exists()) return -1;
    if (!Changes(Cache.Topology != topology)) return 0;
    FlushBeforeChange();
    D3D11Call_DeviceContext_IASetPrimitiveTopology(topology);
    Cache.Topology = topology;
    return 0;
}

int Graphics_D3D11_StateCache_SetInputLayout(ID3D11InputLayout* layout) {
    if (!D3D11Call_Device_Exists()) return -1;
    // A null layout is ignored and returns 0, so the device is never left without a layout by this
    // setter.
    if (layout == nullptr || !Changes(Cache.InputLayout != layout)) return 0;
    FlushBeforeChange();
    D3D11Call_DeviceContext_IASetInputLayout(layout);
    Cache.InputLayout = layout;
    return 0;
}

int Graphics_D3D11_StateCache_SetVertexBuffer(ID3D11Buffer* buffer, UINT stride) {
    if (!D3D11Call_Device_Exists()) return -1;
    // A null buffer is ignored. Slot 0 is bound with offset 0, and the stride is compared as well
    // as the buffer.
    if (buffer == nullptr || !Changes(Cache.VertexBuffer != buffer || Cache.VertexStride != stride)) return 0;
    FlushBeforeChange();
    const UINT offset = 0;
    D3D11Call_DeviceContext_IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
    Cache.VertexBuffer = buffer;
    Cache.VertexStride = stride;
    return 0;
}

int Graphics_D3D11_StateCache_SetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format) {
    if (!D3D11Call_Device_Exists()) return -1;
    // A null buffer is allowed here and unbinds the index buffer.
    if (!Changes(Cache.IndexBuffer != buffer || Cache.IndexFormat != format)) return 0;
    FlushBeforeChange();
    D3D11Call_DeviceContext_IASetIndexBuffer(buffer, format, 0);
    Cache.IndexBuffer = buffer;
    Cache.IndexFormat = format;
    return 0;
}

int Graphics_D3D11_StateCache_SetVertexShader(ID3D11VertexShader* shader, int standard) {
    if (!D3D11Call_Device_Exists()) return -1;
    // Only the shader pointer is compared. The same shader with a different `standard` flag sends
    // nothing and leaves the flag as it was.
    if (!Changes(Cache.VertexShader != shader)) return 0;
    FlushBeforeChange();
    D3D11Call_DeviceContext_VSSetShader(shader, nullptr, 0);
    Cache.VertexShader = shader;
    Cache.VertexShaderStandard = standard;
    // Binding a non-standard shader raises StateChanged for code outside this file to read.
    if (!standard) Cache.StateChanged = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetPixelShader(ID3D11PixelShader* shader, int standard) {
    if (!D3D11Call_Device_Exists()) return -1;
    if (!Changes(Cache.PixelShader != shader)) return 0;
    FlushBeforeChange();
    D3D11Call_DeviceContext_PSSetShader(shader, nullptr, 0);
    Cache.PixelShader = shader;
    Cache.PixelShaderStandard = standard;
    // Same rule as the vertex shader: a non-standard pixel shader raises StateChanged.
    if (!standard) Cache.StateChanged = 1;
    return 0;
}

int Graphics_D3D11_StateCache_ClearGeometryShader() {
    if (!D3D11Call_Device_Exists()) return -1;
    if (!Changes(Cache.GeometryShader != nullptr)) return 0;
    FlushBeforeChange();
    D3D11Call_DeviceContext_GSSetShader(nullptr, nullptr, 0);
    Cache.GeometryShader = nullptr;
    return 0;
}

int Graphics_D3D11_StateCache_ClearVertexShader(int keepStandard) {
    if (!D3D11Call_Device_Exists()) return -1;
    // With keepStandard, a bound standard vertex shader stays in place.
    if (keepStandard && Cache.VertexShaderStandard && Cache.VertexShader != nullptr) return 0;
    // The input layout is cleared together with the vertex shader.
    if (!Changes(Cache.VertexShader != nullptr || Cache.InputLayout != nullptr)) return 0;
    FlushBeforeChange();
    D3D11Call_DeviceContext_VSSetShader(nullptr, nullptr, 0);
    D3D11Call_DeviceContext_IASetInputLayout(nullptr);
    Cache.VertexShader = nullptr;
    Cache.VertexShaderStandard = 0;
    Cache.InputLayout = nullptr;
    return 0;
}

// Binds pixel-shader resources for firstSlot..firstSlot+count-1. It sends only the span from the
// first to the last differing view, and mirrors that span to the vertex and geometry stages when
// their flags are set.
int Graphics_D3D11_StateCache_SetPSShaderResources(int firstSlot, int count, ID3D11ShaderResourceView* const* views) {
    if (!D3D11Call_Device_Exists()) return -1;
    if (firstSlot < 0 || count <= 0 || firstSlot + count > D3D11PSResourceCount) return -1;
    int first = -1, last = -1;
    for (int i = 0; i < count; ++i) {
        // Finds the first and last changed index. Matching views between them are still resent as
        // part of the span.
        if (!Changes(Cache.PSResources[firstSlot + i] != views[i])) continue;
        if (first < 0) first = i;
        last = i;
    }
    if (first < 0) return 0;
    FlushBeforeChange();
    for (int i = first; i <= last; ++i) Cache.PSResources[firstSlot + i] = views[i];
    const UINT start = (UINT)(firstSlot + first);
    // For example, firstSlot 2 and count 4 with changes at i = 1 and i = 3 sends slots 3..5 in one
    // call of three views.
    const UINT run = (UINT)(last - first + 1);
    D3D11Call_DeviceContext_PSSetShaderResources(start, run, &Cache.PSResources[start]);
    if (Cache.VertexTextures) D3D11Call_DeviceContext_VSSetShaderResources(start, run, &Cache.PSResources[start]);
    if (Cache.GeometryTextures) D3D11Call_DeviceContext_GSSetShaderResources(start, run, &Cache.PSResources[start]);
    return 0;
}

int Graphics_D3D11_StateCache_SetVSConstantBuffers(int firstSlot, int count, ID3D11Buffer* const* buffers) {
    return SetConstantBuffers(Cache.VSConstantBuffers, firstSlot, count, buffers, D3D11Call_DeviceContext_VSSetConstantBuffers);
}

int Graphics_D3D11_StateCache_SetPSConstantBuffers(int firstSlot, int count, ID3D11Buffer* const* buffers) {
    return SetConstantBuffers(Cache.PSConstantBuffers, firstSlot, count, buffers, D3D11Call_DeviceContext_PSSetConstantBuffers);
}

// ---- Descriptions applied at the next draw ----

// One field of a description that the next draw turns into a state object.
template <typename Desc, typename Field, typename Value>
int SetDescField(Desc& desc, Field field, Value value, int32_t& dirty) {
    // Compares one member through a pointer-to-member, flushes, stores, and raises the given dirty
    // flag. The state object is built at the next ApplyPending, not here.
    if (!D3D11Call_Device_Exists()) return -1;
    if (!Changes(desc.*field != value)) return 0;
    FlushBeforeChange();
    desc.*field = value;
    dirty = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetFillMode(D3D11_FILL_MODE mode) {
    return SetDescField(Cache.RasterizerDesc, &D3D11_RASTERIZER_DESC::FillMode, mode, Cache.RasterizerDirty);
}
int Graphics_D3D11_StateCache_SetCullMode(int mode) {
    // Code 1 selects back-face culling, code 2 front-face culling, and any other value no culling.
    const D3D11_CULL_MODE cull = mode == 1 ? D3D11_CULL_BACK : mode == 2 ? D3D11_CULL_FRONT : D3D11_CULL_NONE;
    return SetDescField(Cache.RasterizerDesc, &D3D11_RASTERIZER_DESC::CullMode, cull, Cache.RasterizerDirty);
}
int Graphics_D3D11_StateCache_SetDepthBias(int bias) {
    return SetDescField(Cache.RasterizerDesc, &D3D11_RASTERIZER_DESC::DepthBias, (INT)bias, Cache.RasterizerDirty);
}
int Graphics_D3D11_StateCache_SetDepthEnable(int flag) {
    // Non-zero flags are stored as TRUE, so 1 and 5 compare equal.
    return SetDescField(Cache.DepthStencilDesc, &D3D11_DEPTH_STENCIL_DESC::DepthEnable, (BOOL)(flag != 0),
                        Cache.DepthStencilDirty);
}
int Graphics_D3D11_StateCache_SetDepthWriteEnable(int flag) {
    // Any non-zero flag enables full depth writes.
    return SetDescField(Cache.DepthStencilDesc, &D3D11_DEPTH_STENCIL_DESC::DepthWriteMask,
                        flag ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO, Cache.DepthStencilDirty);
}
int Graphics_D3D11_StateCache_SetDepthFunc(D3D11_COMPARISON_FUNC func) {
    return SetDescField(Cache.DepthStencilDesc, &D3D11_DEPTH_STENCIL_DESC::DepthFunc, func, Cache.DepthStencilDirty);
}

// Packs every blend parameter into a key. ApplyBlend interprets the key only at the next draw.
int Graphics_D3D11_StateCache_SetBlendStateKey(int selector, int enable, int colorSource, int colorDest, int colorOp,
                                               int alphaSource, int alphaDest, int alphaOp, int keepDestAlpha) {
    if (!D3D11Call_Device_Exists()) return -1;
    const D3D11BlendKey key = {selector, enable, colorSource, colorDest, colorOp, alphaSource, alphaDest, alphaOp,
                               keepDestAlpha};
    // The whole key is compared bytewise, so a change in any field, even one the selector ignores,
    // counts as a change.
    if (!Changes(memcmp(&key, &Cache.BlendKey, sizeof(key)) != 0)) return 0;
    FlushBeforeChange();
    Cache.BlendKey = key;
    Cache.BlendDirty = 1;
    return 0;
}

// Sets the filter on one slot, or on all of them when slot is negative. The AllFilter and DrawMode
// summaries are kept in step with what was set.
int Graphics_D3D11_StateCache_SetSamplerFilter(D3D11_FILTER filter, int slot) {
    if (!D3D11Call_Device_Exists()) return -1;
    if (slot < 0) {
        // An all-slot filter that matches one of the three draw-mode filters clears DrawMode.
        // SetDrawMode sets it again after this call returns.
        if (filter == D3D11_FILTER_MIN_MAG_MIP_POINT || filter == D3D11_FILTER_MIN_MAG_MIP_LINEAR ||
            filter == D3D11_FILTER_ANISOTROPIC)
            Cache.DrawMode = -1;
        // AllFilter lets a repeated all-slot call return before visiting every slot.
        if (!Cache.Force && Cache.AllFilter == (int)filter) return 0;
        Cache.AllFilter = (int)filter;
    } else {
        // A per-slot filter makes the all-slot summaries unknown, so the next all-slot call runs
        // fully.
        Cache.DrawMode = -1;
        Cache.AllFilter = -1;
    }
    return SetSamplerField(&D3D11_SAMPLER_DESC::Filter, filter, slot);
}

int Graphics_D3D11_StateCache_SetMaxAnisotropy(int value, int slot) {
    if (!D3D11Call_Device_Exists()) return -1;
    // Clamped to 1..16: 0 becomes 1 and 32 becomes 16. Only 1, 2 and 16 can use the shared sampler
    // table.
    const UINT clamped = (UINT)(value < 1 ? 1 : value > 16 ? 16 : value);
    if (slot < 0) {
        if (!Cache.Force && Cache.AllMaxAnisotropy == (int)clamped) return 0;
        Cache.AllMaxAnisotropy = (int)clamped;
    } else {
        // A per-slot value breaks the all-slot summary.
        Cache.AllMaxAnisotropy = -1;
    }
    return SetSamplerField(&D3D11_SAMPLER_DESC::MaxAnisotropy, clamped, slot);
}

int Graphics_D3D11_StateCache_SetAddressU(D3D11_TEXTURE_ADDRESS_MODE mode, int slot) {
    return SetSamplerField(&D3D11_SAMPLER_DESC::AddressU, mode, slot);
}
int Graphics_D3D11_StateCache_SetAddressV(D3D11_TEXTURE_ADDRESS_MODE mode, int slot) {
    return SetSamplerField(&D3D11_SAMPLER_DESC::AddressV, mode, slot);
}
int Graphics_D3D11_StateCache_SetAddressW(D3D11_TEXTURE_ADDRESS_MODE mode, int slot) {
    return SetSamplerField(&D3D11_SAMPLER_DESC::AddressW, mode, slot);
}
int Graphics_D3D11_StateCache_SetAddressUVW(D3D11_TEXTURE_ADDRESS_MODE mode, int slot) {
    // Stops only if U fails. The V result is not checked, and W's result is returned.
    if (Graphics_D3D11_StateCache_SetAddressU(mode, slot) < 0) return -1;
    Graphics_D3D11_StateCache_SetAddressV(mode, slot);
    return Graphics_D3D11_StateCache_SetAddressW(mode, slot);
}

int Graphics_D3D11_StateCache_SetDrawMode(int mode) {
    // Draw modes 0, 1 and 2 map to point, linear and anisotropic filtering on every slot.
    static const D3D11_FILTER filters[3] = {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_FILTER_MIN_MAG_MIP_LINEAR,
                                            D3D11_FILTER_ANISOTROPIC};
    if (mode < 0 || mode > 2) return -1;
    if (Graphics_D3D11_StateCache_SetSamplerFilter(filters[mode], -1) < 0) return -1;
    // Set after the filter call, which may have cleared it.
    Cache.DrawMode = mode;
    return 0;
}

// ---- Constants ----

int Graphics_D3D11_Lighting_SetEnable(int flag) {
    // Only stores the flag. Nothing is flushed and no constant is written here.
    if (!D3D11Call_Device_Exists()) return -1;
    Cache.LightingEnable = flag != 0;
    return 0;
}

int Graphics_D3D11_StateCache_SetVSSwitch0(int flag) { return SetVSSwitch(0, flag); }
int Graphics_D3D11_StateCache_SetVSSwitch1(int flag) { return SetVSSwitch(1, flag); }
int Graphics_D3D11_StateCache_SetVSSwitch2(int flag) { return SetVSSwitch(2, flag); }

int Graphics_D3D11_StateCache_SetFogEnable(int flag) {
    // Fog set 0. The update call turns the cached values into constants.
    if (!D3D11Call_Device_Exists()) return -1;
    Cache.FogEnable[0] = flag != 0;
    return Graphics_D3D11_StateCache_UpdateFogConstants();
}
int Graphics_D3D11_StateCache_SetFogColor(uint32_t color) {
    if (!D3D11Call_Device_Exists()) return -1;
    Cache.FogColor[0] = color;
    return Graphics_D3D11_StateCache_UpdateFogConstants();
}
int Graphics_D3D11_StateCache_SetFogStartEnd(float start, float end) {
    if (!D3D11Call_Device_Exists()) return -1;
    Cache.FogStart[0] = start;
    Cache.FogEnd[0] = end;
    return Graphics_D3D11_StateCache_UpdateFogConstants();
}
int Graphics_D3D11_StateCache_SetFog2Color(uint32_t color) {
    // Fog set 1, written through its own update call.
    if (!D3D11Call_Device_Exists()) return -1;
    Cache.FogColor[1] = color;
    return Graphics_D3D11_StateCache_UpdateFog2Constants();
}
int Graphics_D3D11_StateCache_SetFog2StartEnd(float start, float end) {
    if (!D3D11Call_Device_Exists()) return -1;
    Cache.FogStart[1] = start;
    Cache.FogEnd[1] = end;
    return Graphics_D3D11_StateCache_UpdateFog2Constants();
}

int Graphics_D3D11_StateCache_SetTextureMatrix(int use, const float* matrix) {
    if (!D3D11Call_Device_Exists()) return -1;
    // Use off or a null matrix both mean identity. The flag and all 16 values are compared, so
    // turning use off with an identity matrix already cached still counts as a change.
    const float* wanted = use && matrix != nullptr ? matrix : Identity;
    if (!Changes(Cache.TextureMatrixUsed != (use != 0) || memcmp(Cache.TextureMatrix, wanted, sizeof(Identity)) != 0))
        return 0;
    FlushBeforeChange();
    Cache.TextureMatrixUsed = use != 0;
    memcpy(Cache.TextureMatrix, wanted, sizeof(Identity));
    // Only two columns are written, one float4 row each, into the texture-matrix slot.
    return WriteColumns(D3D11CB_VS_TEXTURE, D3D11CB2_TEXTURE_MATRIX, wanted, 2);
}

int Graphics_D3D11_StateCache_Set2DProjectionMatrix(const float* matrix) {
    // Projection matrices fill four rows. The world and view matrices below fill three, which
    // leaves the last column unwritten.
    return WriteColumns(D3D11CB_VS_BASE, D3D11CB1_PROJECTION_2D, matrix, 4);
}
int Graphics_D3D11_StateCache_SetProjectionMatrix(const float* matrix) {
    return WriteColumns(D3D11CB_VS_BASE, D3D11CB1_PROJECTION, matrix, 4);
}
int Graphics_D3D11_StateCache_SetViewMatrix(const float* matrix) {
    // The view matrix is kept in the cache because light positions and directions are stored in
    // view space and must follow it.
    if (WriteColumns(D3D11CB_VS_BASE, D3D11CB1_VIEW, matrix, 3) < 0) return -1;
    memcpy(Cache.ViewMatrix, matrix, sizeof(Cache.ViewMatrix));
    // Every light is rewritten through the new view. Disabled lights are rewritten too.
    for (int i = 0; i < D3D11LightCount; ++i) WriteLightConstants(i);
    return 0;
}
int Graphics_D3D11_StateCache_SetWorldMatrix(const float* matrix) {
    return WriteColumns(D3D11CB_VS_BASE, D3D11CB1_WORLD, matrix, 3);
}

int Graphics_D3D11_StateCache_SetBlendGraphParams(float a, float b, float c, float d) {
    if (!D3D11Call_Device_Exists()) return -1;
    const float values[4] = {a, b, c, d};
    // The four parameters are compared as raw bytes, so 0.0 and -0.0 count as different.
    if (!Changes(memcmp(values, Cache.BlendGraphParams, sizeof(values)) != 0)) return 0;
    FlushBeforeChange();
    memcpy(Cache.BlendGraphParams, values, sizeof(values));
    if (float* out = CBFloat(D3D11CB_PS_BASE, D3D11CB4_BLEND_GRAPH)) {
        memcpy(out, values, sizeof(values));
        MarkChanged(D3D11CB_PS_BASE);
    }
    return 0;
}

int Graphics_D3D11_StateCache_SetAlphaTestFunc(int func) {
    if (!D3D11Call_Device_Exists()) return -1;
    if (!Changes(Cache.AlphaTestFunc != func)) return 0;
    FlushBeforeChange();
    // The function code is stored as integer bits in a float slot of the pixel base buffer.
    Cache.AlphaTestFunc = func;
    if (float* out = CBFloat(D3D11CB_PS_BASE, D3D11CB4_ALPHA_FUNC)) {
        *(int32_t*)out = func;
        MarkChanged(D3D11CB_PS_BASE);
    }
    return 0;
}

int Graphics_D3D11_StateCache_SetAlphaTestRef(int reference) {
    if (!D3D11Call_Device_Exists()) return -1;
    // The reference stays 0..255 in the cache and is scaled to 0..1 in the buffer: 128 becomes
    // about 0.502, and the -1 from SetDefaults becomes about -0.0039.
    if (!Changes(Cache.AlphaTestRef != reference)) return 0;
    FlushBeforeChange();
    Cache.AlphaTestRef = reference;
    if (float* out = CBFloat(D3D11CB_PS_BASE, D3D11CB4_ALPHA_REF)) {
        *out = reference / 255.0f;
        MarkChanged(D3D11CB_PS_BASE);
    }
    return 0;
}

// ---- Material ----

namespace {

// Byte offsets in the lighting buffer. Each colour takes 16 bytes, and the power and colour-source
// values follow the ambient term.
constexpr uint32_t MaterialDiffuseAt = 672, MaterialSpecularAt = 688, MaterialAmbientTermAt = 704, MaterialPowerAt = 720,
                   MaterialColorSourceAt = 724;

// 112 bytes, or 28 floats, per light, matching out[0..27] in WriteLightConstants.
constexpr uint32_t LightStride = 112;

// One light's constants in view space (row vectors: p' = p x View).
void WriteLightConstants(int index) {
    // Rebuilds one light's block from Cache.Light and Cache.ViewMatrix. Nothing is written while
    // the lighting buffer is missing.
    float* out = CBFloat(D3D11CB_LIGHTING, LightStride * index);
    if (out == nullptr) return;
    const D3D11LightRecord& l = Cache.Light[index];
    const float* v = Cache.ViewMatrix;
    *(int32_t*)out = l.Type;
    // Light type as integer bits in out[0].
    for (int c = 0; c < 3; ++c) {
        // Positions are transformed with w = 1, so the view translation in v[12..14] is added.
        // Directions on the next line use w = 0 and only rotate.
        out[4 + c] = l.Position[0] * v[c] + l.Position[1] * v[4 + c] + l.Position[2] * v[8 + c] + v[12 + c];
        out[8 + c] = l.Direction[0] * v[c] + l.Direction[1] * v[4 + c] + l.Direction[2] * v[8 + c];
    }
    // Range is stored squared, so the shader can compare it against squared distance.
    out[7] = l.Range * l.Range;
    out[11] = l.Falloff;
    memcpy(out + 12, l.Diffuse, 12);
    // Cosines of half the outer (Phi) and inner (Theta) cone angles.
    const float outer = cosf(l.Phi / 2), inner = cosf(l.Theta / 2);
    out[15] = outer;
    memcpy(out + 16, l.Specular, 12);
    // The reciprocal of the cone width. Theta = pi/3 and Phi = pi/2 give 0.866 - 0.707 = 0.159,
    // stored as about 6.29. Widths under 0.0001 store 100000 instead of dividing by a tiny value.
    out[19] = inner - outer < 0.0001f ? 100000.0f : 1.0f / (inner - outer);
    // Ambient is premultiplied by the material ambient, so SetMaterial must rewrite it through
    // UpdateAmbientConstants.
    for (int c = 0; c < 4; ++c) out[20 + c] = l.Ambient[c] * Cache.MaterialAmbient[c];
    memcpy(out + 24, l.Attenuation, 12);
    MarkChanged(D3D11CB_LIGHTING);
}

void WriteAmbientTerm() {
    float* out = CBFloat(D3D11CB_LIGHTING, MaterialAmbientTermAt);
    if (out == nullptr) return;
    // Global ambient times material ambient plus emissive, per channel.
    for (int i = 0; i < 4; ++i) out[i] = Cache.GlobalAmbient[i] * Cache.MaterialAmbient[i] + Cache.MaterialEmissive[i];
    MarkChanged(D3D11CB_LIGHTING);
}

}  // namespace

// Writes diffuse, specular and power straight into the lighting buffer. Ambient and emissive go
// through the cache, because the per-light and global ambient terms are products with them.
int Graphics_D3D11_StateCache_SetMaterial(const float* diffuse, const float* ambient, const float* specular,
                                          const float* emissive, float power) {
    if (!D3D11Call_Device_Exists()) return -1;
    float* out = CBFloat(D3D11CB_LIGHTING, MaterialDiffuseAt);
    if (out == nullptr) return -1;
    // No comparison here, so every call flushes unless Force is set. Returns -1 while the lighting
    // buffer is missing.
    FlushBeforeChange();
    memcpy(out, diffuse, 16);
    memcpy(CBFloat(D3D11CB_LIGHTING, MaterialSpecularAt), specular, 16);
    *CBFloat(D3D11CB_LIGHTING, MaterialPowerAt) = power < 1e-11f ? 1e-11f : power;
    // Cached before the ambient update, which reads them.
    memcpy(Cache.MaterialAmbient, ambient, 16);
    memcpy(Cache.MaterialEmissive, emissive, 16);
    Graphics_D3D11_StateCache_UpdateAmbientConstants();
    return 0;
}

int Graphics_D3D11_StateCache_SetMaterialColorSource(const int32_t* sources) {
    if (!D3D11Call_Device_Exists()) return -1;
    int32_t* out = (int32_t*)CBFloat(D3D11CB_LIGHTING, MaterialColorSourceAt);
    if (out == nullptr || sources == nullptr) return -1;
    int32_t values[3];
    // Sources are reduced to 0 or 1, so any non-zero input compares equal to 1.
    for (int i = 0; i < 3; ++i) values[i] = sources[i] != 0;
    // Compared against the buffer contents themselves, not a cached copy.
    if (!Changes(memcmp(out, values, sizeof(values)) != 0)) return 0;
    FlushBeforeChange();
    memcpy(out, values, sizeof(values));
    MarkChanged(D3D11CB_LIGHTING);
    return 0;
}

int Graphics_D3D11_StateCache_SetLight(int index, const D3D11LightRecord* light) {
    if (!D3D11Call_Device_Exists()) return -1;
    if (index < 0 || index >= D3D11LightCount || light == nullptr) return -1;
    // The whole record is compared bytewise, then the light's block is rewritten.
    if (!Changes(memcmp(&Cache.Light[index], light, sizeof(*light)) != 0)) return 0;
    FlushBeforeChange();
    Cache.Light[index] = *light;
    WriteLightConstants(index);
    return 0;
}

int Graphics_D3D11_StateCache_SetLightEnable(int index, int flag) {
    if (!D3D11Call_Device_Exists()) return -1;
    if (index < 0 || index >= D3D11LightCount) return -1;
    const int value = flag != 0;
    if (!Changes(Cache.LightEnable[index] != value)) return 0;
    FlushBeforeChange();
    Cache.LightEnable[index] = value;
    // LightMaxIndex becomes the highest enabled light, or -1 when none is enabled. It bounds the
    // loop in UpdateAmbientConstants.
    Cache.LightMaxIndex = -1;
    for (int i = 0; i < D3D11LightCount; ++i)
        if (Cache.LightEnable[i]) Cache.LightMaxIndex = i;
    Graphics_D3D11_StateCache_UpdateAmbientConstants();
    return 0;
}

// Rewrites the ambient product of each enabled light up to LightMaxIndex, then the global ambient
// term. Returns the lighting buffer, which is null before it is created.
D3D11ConstantBuffer* Graphics_D3D11_StateCache_UpdateAmbientConstants() {
    if (!D3D11Call_Device_Exists()) return nullptr;
    for (int i = 0; i <= Cache.LightMaxIndex && i < D3D11LightCount; ++i) {
        if (!Cache.LightEnable[i]) continue;
        float* out = CBFloat(D3D11CB_LIGHTING, LightStride * i + 80);
        // A missing buffer stops the loop. WriteAmbientTerm then finds the same null and writes
        // nothing.
        if (out == nullptr) break;
        for (int c = 0; c < 4; ++c) out[c] = Cache.Light[i].Ambient[c] * Cache.MaterialAmbient[c];
    }
    WriteAmbientTerm();
    return D3D11ConstantBufferState.Standard[D3D11CB_LIGHTING];
}

int Graphics_D3D11_StateCache_SetGlobalAmbient(const float* colour) {
    if (!D3D11Call_Device_Exists()) return -1;
    // Four floats compared bytewise.
    if (!Changes(memcmp(Cache.GlobalAmbient, colour, 16) != 0)) return 0;
    FlushBeforeChange();
    memcpy(Cache.GlobalAmbient, colour, 16);
    WriteAmbientTerm();
    return 0;
}

// ---- Whole state ----

int Graphics_D3D11_StateCache_ApplyPending() {
    // Called before a draw. It builds and binds, in order, the samplers, rasterizer, depth-stencil
    // and blend states that are dirty (all of them under Force), then uploads changed constant
    // buffers.
    if (!D3D11Call_Device_Exists()) return -1;
    int result = 0;
    // Each Apply returns 0 or -1, so OR-ing them gives -1 if any one failed. The later states are
    // still tried after an earlier failure.
    if (Cache.SamplersDirty || Cache.Force) result |= ApplySamplers();
    if (Cache.RasterizerDirty || Cache.Force) result |= ApplyRasterizer();
    if (Cache.DepthStencilDirty || Cache.Force) result |= ApplyDepthStencil();
    if (Cache.BlendDirty || Cache.Force) result |= ApplyBlend();
    // Constant buffers upload even when a state failed.
    Graphics_D3D11_ConstantBuffers_UpdateStandard();
    return result != 0 ? -1 : 0;
}

// Resends every cached binding to the device. It draws the batch once, then raises Force so each
// setter below sends its cached value without comparing or flushing again.
int Graphics_D3D11_StateCache_RefreshAll() {
    if (!D3D11Call_Device_Exists()) return -1;
    Graphics_D3D11_VertexBatch_Flush(-1, 0);
    Cache.Force = 1;
    const D3D11_VIEWPORT viewport = Cache.Viewport;
    Graphics_D3D11_StateCache_SetViewport(&viewport);
    // Hull, domain and compute shaders are not cached and are always cleared.
    D3D11Call_DeviceContext_HSSetShader(nullptr, nullptr, 0);
    D3D11Call_DeviceContext_DSSetShader(nullptr, nullptr, 0);
    D3D11Call_DeviceContext_CSSetShader(nullptr, nullptr, 0);
    Graphics_D3D11_StateCache_ApplyPending();
    // ApplySamplers already clears the flags of slots it set. This also clears slots whose
    // creation failed, so they are not retried at the next draw.
    for (int slot = 0; slot < D3D11SamplerCount; ++slot) Cache.SamplerDirty[slot] = 0;
    Graphics_D3D11_StateCache_SetPrimitiveTopology(Cache.Topology);
    Graphics_D3D11_StateCache_SetInputLayout(Cache.InputLayout);
    Graphics_D3D11_StateCache_SetVertexShader(Cache.VertexShader, Cache.VertexShaderStandard);
    Graphics_D3D11_StateCache_SetIndexBuffer(Cache.IndexBuffer, Cache.IndexFormat);
    // The geometry shader is only ever cleared here; this cache never binds one.
    if (Cache.GeometryShader == nullptr) Graphics_D3D11_StateCache_ClearGeometryShader();
    Graphics_D3D11_StateCache_SetPixelShader(Cache.PixelShader, Cache.PixelShaderStandard);
    Graphics_D3D11_StateCache_SetVertexBuffer(Cache.VertexBuffer, Cache.VertexStride);
    Graphics_D3D11_StateCache_ApplyRenderTargets();
    Graphics_D3D11_StateCache_SetViewport(&viewport);
    ID3D11Buffer* vs[4] = {};
    ID3D11Buffer* ps[4] = {};
    static const int vsBuffers[4] = {D3D11CB_LIGHTING, D3D11CB_VS_BASE, D3D11CB_VS_TEXTURE, D3D11CB_VS_3D};
    static const int psBuffers[4] = {D3D11CB_LIGHTING, D3D11CB_PS_BASE, D3D11CB_PS_3D, D3D11CB_PS_FILTER};
    bool buffersExist = true;
    // Collects the four vertex and four pixel buffers. Both lists are bound only when all eight
    // exist.
    for (int i = 0; i < 4; ++i) {
        D3D11ConstantBuffer* v = D3D11ConstantBufferState.Standard[vsBuffers[i]];
        D3D11ConstantBuffer* p = D3D11ConstantBufferState.Standard[psBuffers[i]];
        buffersExist &= v != nullptr && p != nullptr;
        vs[i] = v != nullptr ? v->Buffer : nullptr;
        ps[i] = p != nullptr ? p->Buffer : nullptr;
    }
    if (buffersExist) {
        // Every standard buffer is marked changed, so the upload below writes all of them in full.
        for (D3D11ConstantBuffer* buffer : D3D11ConstantBufferState.Standard) buffer->Changed = 1;
        Graphics_D3D11_ConstantBuffers_UpdateStandard();
        Graphics_D3D11_StateCache_SetVSConstantBuffers(0, 4, vs);
        Graphics_D3D11_StateCache_SetPSConstantBuffers(0, 4, ps);
    }
    // The normal-draw state resends its own part while Force is still set.
    Graphics_D3D11_NormalDraw_Refresh();
    Cache.Force = 0;
    return 0;
}

// Rewrites the cached descriptions and values to their defaults, sends them under Force, then runs
// RefreshAll and resets the vertex batch, returning the reset's result.
int Graphics_D3D11_StateCache_SetDefaults() {
    if (!D3D11Call_Device_Exists()) return -1;
    // The filter shaders are made again for the device in its default state.
    GraphFilter_ResetShaderHandles();
    // Descriptions are written directly without raising dirty flags. The RefreshAll at the end
    // applies them under Force.
    D3D11_RASTERIZER_DESC& r = Cache.RasterizerDesc;
    memset(&r, 0, sizeof(r));
    r.FillMode = D3D11_FILL_SOLID;
    r.CullMode = D3D11_CULL_NONE;
    r.DepthClipEnable = TRUE;
    r.MultisampleEnable = TRUE;
    D3D11_DEPTH_STENCIL_DESC& d = Cache.DepthStencilDesc;
    memset(&d, 0, sizeof(d));
    d.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
    d.DepthFunc = D3D11_COMPARISON_LESS_EQUAL;
    d.StencilReadMask = 0xFF;
    d.StencilWriteMask = 0xFF;
    d.FrontFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS};
    d.BackFace = d.FrontFace;
    // Opaque blending: src*1 + dest*0 with blending off and all channels written. ApplyBlend uses
    // this BlendDesc for selector -1.
    const D3D11_RENDER_TARGET_BLEND_DESC opaque = {FALSE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD,
                                                   D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 15};
    Cache.BlendDesc = DescFromTarget(opaque);
    // Every slot uses point filtering and clamping, with the full LOD range and ALWAYS comparison.
    // SamplerSharedIndex sends this description to shared slot 389.
    for (D3D11_SAMPLER_DESC& s : Cache.SamplerDesc) {
        s = {};
        s.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
        s.AddressU = s.AddressV = s.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
        s.MaxAnisotropy = 16;
        s.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
        s.MinLOD = -FLT_MAX;
        s.MaxLOD = FLT_MAX;
    }
    // The all-slot summaries are cleared so the all-slot setters below run through every slot.
    Cache.AllFilter = -1;
    Cache.AllMaxAnisotropy = -1;
    // Zero is not a D3D11 address mode (they start at 1), so unset entries in the draw settings
    // become clamp.
    for (int slot = 0; slot < D3D11SamplerCount; ++slot) {
        if (DrawSettings.AddressModeU[slot] == 0) DrawSettings.AddressModeU[slot] = D3D11_TEXTURE_ADDRESS_CLAMP;
        if (DrawSettings.AddressModeV[slot] == 0) DrawSettings.AddressModeV[slot] = D3D11_TEXTURE_ADDRESS_CLAMP;
        if (DrawSettings.AddressModeW[slot] == 0) DrawSettings.AddressModeW[slot] = D3D11_TEXTURE_ADDRESS_CLAMP;
    }
    memcpy(Cache.ViewMatrix, Identity, sizeof(Identity));
    Cache.LightMaxIndex = -1;
    // Light enables are kept across the reset; only the highest-enabled index is recomputed.
    for (int i = 0; i < D3D11LightCount; ++i)
        if (Cache.LightEnable[i]) Cache.LightMaxIndex = i;

    // With Force set, each setter below writes its value even if it matches the cache, and none of
    // them flushes.
    Cache.Force = 1;
    Graphics_D3D11_StateCache_SetSamplerFilter(D3D11_FILTER_MIN_MAG_MIP_POINT, -1);
    Graphics_D3D11_StateCache_SetMaxAnisotropy(16, -1);
    Graphics_D3D11_StateCache_SetTextureMatrix(0, nullptr);
    static const float materialDiffuse[4] = {0.8f, 0.8f, 0.8f, 1.0f}, materialSpecular[4] = {0.8f, 0.8f, 0.8f, 0.0f},
                       black[4] = {};
    Graphics_D3D11_StateCache_SetMaterial(materialDiffuse, black, materialSpecular, black, 20.0f);
    Graphics_D3D11_StateCache_SetMaterialColorSource(DrawSettings.MaterialColorSource);
    // All three vertex switches start on.
    for (int i = 0; i < 3; ++i) SetVSSwitch(i, 1);
    for (int set = 0; set < 2; ++set) {
        Cache.FogEnable[set] = 0;
        Cache.FogColor[set] = 0;
        Cache.FogMode[set] = 0;
        Cache.FogStart[set] = 0.0f;
        Cache.FogEnd[set] = 1.0f;
        Cache.FogDensity[set] = 1.0f;
    }
    Graphics_D3D11_StateCache_UpdateFogConstants();
    Graphics_D3D11_StateCache_UpdateFog2Constants();
    Graphics_D3D11_StateCache_SetGlobalAmbient(black);
    // The viewport covers the whole screen at depth 0..1.
    Graphics_D3D11_StateCache_SetViewportRect(0.0f, 0.0f, (float)GraphicsScreenState.ScreenWidth,
                                              (float)GraphicsScreenState.ScreenHeight);
    Graphics_D3D11_StateCache_SetIgnoreTextureColor(0);
    for (int i = 0; i < 3; ++i) Graphics_D3D11_StateCache_SetPSSwitch(i, 0);
    const D3D11TargetWindow& window = D3D11WindowState.Targets[0];
    Graphics_D3D11_StateCache_SetRenderTarget(window.BackBuffer, window.BackBufferRTV, 0);
    // Selector 0 is the first preset, with no user codes and without KeepDestAlpha.
    Graphics_D3D11_StateCache_SetBlendStateKey(0, 0, 0, 0, 0, 0, 0, 0, 0);
    Graphics_D3D11_StateCache_SetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    Graphics_D3D11_StateCache_SetAlphaTestFunc(5);
    Graphics_D3D11_StateCache_SetAlphaTestRef(-1);
    const NormalDrawState& normal = D3D11NormalDrawState;
    Graphics_D3D11_StateCache_SetBlendMode(normal.BlendMode, normal.BlendParams, 0, 0);
    Graphics_D3D11_StateCache_SetDrawTexture(nullptr, nullptr);
    Graphics_D3D11_StateCache_SetBlendTexture(nullptr, nullptr, 0, 0);
    // Force is dropped before RefreshAll, which raises it again after its own flush.
    Cache.Force = 0;
    Graphics_D3D11_StateCache_RefreshAll();
    return Graphics_D3D11_VertexBatch_Reset();
}

// Releases every state object this cache holds and zeroes the record. It needs no device, and the
// next setter call resends everything.
int Graphics_D3D11_StateCache_ReleaseAll() {
    // Private objects first. Shared objects are released next, from their tables.
    ReleasePrivate(Cache.Rasterizer, Cache.RasterizerPrivate, D3D11Call_RasterizerState_Release);
    ReleasePrivate(Cache.DepthStencil, Cache.DepthStencilPrivate, D3D11Call_DepthStencilState_Release);
    ReleasePrivate(Cache.Blend, Cache.BlendPrivate, D3D11Call_BlendState_Release);
    for (int slot = 0; slot < D3D11SamplerCount; ++slot)
        ReleasePrivate(Cache.Sampler[slot], Cache.SamplerPrivate[slot], D3D11Call_SamplerState_Release);
    // Table entries are released whether or not they were made; ReleasePrivate above already
    // removed any private object from the current slots.
    for (ID3D11RasterizerState*& object : Cache.RasterizerTable) {
        D3D11Call_RasterizerState_Release(object);
        object = nullptr;
    }
    for (ID3D11DepthStencilState*& object : Cache.DepthStencilTable) {
        D3D11Call_DepthStencilState_Release(object);
        object = nullptr;
    }
    for (ID3D11BlendState*& object : Cache.BlendTable) {
        D3D11Call_BlendState_Release(object);
        object = nullptr;
    }
    // Sampler entries are released one by one before the table's memory is freed.
    if (Cache.SamplerTable != nullptr) {
        for (int i = 0; i < SamplerTableSize; ++i) D3D11Call_SamplerState_Release(Cache.SamplerTable[i]);
        Memory_Free(Cache.SamplerTable);
    }
    // Everything else is a binding or a value: start again from nothing, so the next setter sends.
    memset(&Cache, 0, sizeof(Cache));
    // Restores the values whose resting state is not zero: identity view, no enabled light, and
    // unknown all-slot filter, anisotropy and draw mode.
    memcpy(Cache.ViewMatrix, Identity, sizeof(Identity));
    Cache.LightMaxIndex = -1;
    Cache.AllFilter = -1;
    Cache.AllMaxAnisotropy = -1;
    Cache.DrawMode = -1;
    return 0;
}

}  // namespace Vantrel
