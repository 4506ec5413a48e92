// Direct3D 11 per-operation bodies of the switch layer: the packed draw colour, colour add, the blend
// graph, the draw area and transforms, draw mode, fog, lights, texture address modes, buffer data,
// buffer, constant-buffer and shader release, shader creation, the shadow-map slot and the vertical-
// blank wait.
// Stands on the call layer, the state cache, the normal-draw state, the constant buffers and the
// core's draw settings, transforms and handle records.
#include <string.h>

#include "font/VtFontText.h"
#include "foundation/VtLog.h"
#include "foundation/VtMemory.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsCamera.h"
#include "graphics/VtGraphicsDrawSetting.h"
#include "graphics/VtGraphicsImage.h"
#include "graphics/VtGraphicsShader.h"
#include "graphics/VtGraphicsShadowMap.h"
#include "graphics_d3d11/VtGraphicsD3D11.h"
#include "graphics_d3d11/VtGraphicsD3D11DrawTarget.h"
#include "graphics_d3d11/VtGraphicsD3D11Batch.h"
#include "graphics_d3d11/VtGraphicsD3D11ConstantBuffer.h"
#include "graphics_d3d11/VtGraphicsD3D11Device.h"
#include "graphics_d3d11/VtGraphicsD3D11Lit3D.h"
#include "graphics_d3d11/VtGraphicsD3D11NormalDraw.h"
#include "graphics_d3d11/VtGraphicsD3D11Shape.h"
#include "graphics_d3d11/VtGraphicsD3D11State.h"
#include "graphics_d3d11/VtGraphicsD3D11Window.h"

namespace Vantrel {

namespace {

// Byte offset into the data of the pixel-shader base constant buffer where the colour-add vector
// starts; Graphics_D3D11_ColorAdd_Set writes 16 bytes from here.
constexpr uint32_t ColourAddOffset = 64;    // four floats of the pixel-shader base buffer

// Draws out whatever the vertex batch has queued. Each state change below calls it first, so
// queued vertices are drawn with the state they were queued under.
void Flush() { Graphics_D3D11_VertexBatch_Flush(-1, 0); }

// True when either the state cache or the normal-draw state has its Force flag set. Callers then
// skip their "value unchanged, return early" shortcut and apply the state again.
bool Forced() { return D3D11StateCache.Force != 0 || D3D11NormalDrawState.Force != 0; }

// The float matrix product a x b (row vectors).
void Product(float* out, const float* a, const float* b) {
    // The result goes into a local first, so out may be the same array as a or b, as in
    // WriteProjection's Product(p, p, ...).
    float r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            // Row-major indexing: element (i, j) is the dot product of row i of a with column j of
            // b.
            for (int k = 0; k < 4; ++k) sum += a[i * 4 + k] * b[k * 4 + j];
            r[i * 4 + j] = sum;
        }
    // Copied out only after every element is computed, which keeps aliased calls correct.
    memcpy(out, r, sizeof(r));
}

// The device projection: (2D mode ? the 2D matrix : view x projection) x the draw area's viewport
// conversion, written transposed into the vertex-shader base buffer.
int WriteProjection() {
    const GraphicsTransformRecord& t = GraphicsTransform;
    float p[16];
    // A set 2D projection replaces the whole view, projection and 3D-viewport chain.
    if (t.Projection2DSet) {
        memcpy(p, &t.Projection2DF, sizeof(p));
    } else {
        Product(p, (const float*)&t.ViewF, (const float*)&t.ProjectionF);
        // p now holds (View x Projection) x Viewport3D.
        Product(p, p, (const float*)&t.Viewport3DF);
    }
    // Both branches end with the draw area's inverse viewport conversion, so a draw-area change
    // requires this function to run again.
    Product(p, p, (const float*)&t.DrawAreaViewportInverseF);
    // The caller gets the state cache's result directly.
    return Graphics_D3D11_StateCache_SetProjectionMatrix(p);
}

}  // namespace

// Packs the blend parameter and the draw brightness into the 32-bit D3D11DrawColor. It only writes
// the global and neither flushes nor marks any buffer.
int Graphics_D3D11_DiffuseColor_Refresh() {
    if (!D3D11Call_Device_Exists()) return -1;
    const DrawSettingsRecord& s = DrawSettings;
    // Alpha is the low byte of BlendParam only while a blend mode is active or text is being
    // drawn; otherwise it is 255.
    const uint32_t alpha = s.BlendMode != 0 || Font_TextDrawing ? (uint32_t)s.BlendParam & 0xFF : 255u;
    // DrawBright is read as 0x00RRGGBB, so 0x00FF8000 gives red 255, green 128 and blue 0.
    const uint32_t red = (s.DrawBright >> 16) & 0xFF, green = (s.DrawBright >> 8) & 0xFF, blue = s.DrawBright & 0xFF;
    // With the BGRA capability the bytes are A,R,G,B from the top, otherwise A,B,G,R. For the
    // example above with alpha 255 that gives 0xFFFF8000 or 0xFF0080FF.
    // Graphics_D3D11_InputLayout_CreateAll picks the matching colour format.
    if (GraphicsSystemState.BackEndCaps[D3D11CAPS_VERTEX_COLOR_BGRA])
        D3D11DrawColor = alpha << 24 | red << 16 | green << 8 | blue;
    else
        D3D11DrawColor = alpha << 24 | blue << 16 | green << 8 | red;
    return 0;
}

int Graphics_D3D11_ColorAdd_Set(int red, int green, int blue) {
    if (!D3D11Call_Device_Exists()) return -1;
    // The batch is flushed before the constant data changes, so vertices already queued keep the
    // old colour add.
    Flush();
    D3D11ConstantBuffer* buffer = D3D11ConstantBufferState.Standard[D3D11CB_PS_BASE];
    if (buffer == nullptr) return -1;
    // Each component is scaled from 0..255 to 0..1, so 128 becomes about 0.502. No clamping is
    // done, so values outside 0..255 land outside 0..1. The fourth lane is 0.
    const float values[4] = {(float)red / 255.0f, (float)green / 255.0f, (float)blue / 255.0f, 0.0f};
    memcpy((uint8_t*)buffer->Data + ColourAddOffset, values, sizeof(values));
    // Only flags the buffer as modified. Nothing here uploads it.
    buffer->Changed = 1;
    return 0;
}

int Graphics_D3D11_BlendGraph_Setup(GraphHandleRecord* blendGraph, int type, const int* params) {
    if (!D3D11Call_Device_Exists()) return -1;
    NormalDrawState& state = D3D11NormalDrawState;
    // A graph is bound only when it is hardware-format, has at least one draw part, and its first
    // part has a platform area. The texture and view come from platform-area slots 1 and 2,
    // together with the texture size.
    if (blendGraph != nullptr && blendGraph->Orig != nullptr && blendGraph->Orig->format.hardware &&
        blendGraph->drawPartCount > 0 && blendGraph->drawParts[0].part != nullptr &&
        blendGraph->drawParts[0].part->platformArea != nullptr) {
        const GraphTexturePart* part = blendGraph->drawParts[0].part;
        Graphics_D3D11_StateCache_SetBlendTexture((ID3D11Texture2D*)part->platformArea[1],
                                                  (ID3D11ShaderResourceView*)part->platformArea[2], part->textureWidth,
                                                  part->textureHeight);
        return Graphics_D3D11_StateCache_SetBlendGraphParam(type, params);
    }
    // Every other input, including a null graph, clears the blend graph setting.
    DrawSettings.BlendGraph = -1;
    // With nothing bound and no Force flag there is nothing to undo, so the function returns
    // without flushing.
    if (!Forced() && state.BlendTexture == nullptr) return 0;
    Flush();
    const bool wasBound = state.BlendTexture != nullptr;
    state.BlendTexture = nullptr;
    state.BlendTextureView = nullptr;
    state.TextureChanged = 1;
    state.StateChanged = 1;
    // SetupNeeded is raised only when a texture was actually unbound. Under Force with nothing
    // bound, only the changed flags are set.
    if (wasBound) state.SetupNeeded = 1;
    return 0;
}

int Graphics_D3D11_DrawArea_Set() {
    if (!D3D11Call_Device_Exists()) return -1;
    const RECT& area = DrawSettings.DrawArea;
    // An empty or inverted area is rejected, e.g. left 100 with right 100.
    if (area.right <= area.left || area.bottom <= area.top) return -1;
    // A draw screen derived inside another graph's texture is drawn at its place there.
    const POINT place = Graphics_D3D11_DrawScreen_Place();
    // The viewport is the area moved by the draw screen's place, with depth 0..1. For area
    // (10,20)-(330,260) at place (0,0) this gives x 10, y 20, width 320, height 240.
    const D3D11_VIEWPORT viewport = {(float)(area.left + place.x), (float)(area.top + place.y),
                                     (float)(area.right - area.left), (float)(area.bottom - area.top), 0.0f, 1.0f};
    Graphics_D3D11_StateCache_SetViewport(&viewport);
    // The device projection ends with the draw area's conversion, so it is rebuilt here. Its
    // result is ignored and the 2D matrix's result is returned.
    WriteProjection();
    // The 2D vertex shaders place pixels through the draw area's viewport conversion alone.
    return Graphics_D3D11_StateCache_Set2DProjectionMatrix((const float*)&GraphicsTransform.DrawAreaViewportInverseF);
}

// Rebuilds the projection from the current GraphicsTransform; the view and world setters below do
// not rebuild it.
int Graphics_D3D11_Transform_SetProjection() {
    if (!D3D11Call_Device_Exists()) return -1;
    return WriteProjection();
}

int Graphics_D3D11_Transform_SetView(const MatrixF* matrix) {
    // There is no device check here. Only a null matrix is refused, and the matrix is passed on
    // read as floats.
    if (matrix == nullptr) return -1;
    return Graphics_D3D11_StateCache_SetViewMatrix((const float*)matrix);
}

int Graphics_D3D11_Transform_SetWorld(const MatrixF* matrix) {
    if (matrix == nullptr) return -1;
    return Graphics_D3D11_StateCache_SetWorldMatrix((const float*)matrix);
}

// Thin forward to the state cache, with no device check or flush at this layer; the same holds for
// the fog colour, fog range and light setters.
int Graphics_D3D11_DrawMode_Set(int mode) { return Graphics_D3D11_StateCache_SetDrawMode(mode); }

int Graphics_D3D11_Fog_SetColor(unsigned int color) { return Graphics_D3D11_StateCache_SetFogColor(color); }

int Graphics_D3D11_Fog_SetEnable(int flag) {
    if (!D3D11Call_Device_Exists()) return -1;
    // Any non-zero flag is normalised to 1 so it compares equal to the cached value; e.g. flag 5
    // matches a cached 1.
    const int value = flag != 0;
    // Only slot 0 of the cached fog enable is compared.
    if (D3D11StateCache.FogEnable[0] == value && !Forced()) return 0;
    Flush();
    D3D11NormalDrawState.StateChanged = 1;
    return Graphics_D3D11_StateCache_SetFogEnable(value);
}

int Graphics_D3D11_Fog_SetMode(int mode) {
    if (!D3D11Call_Device_Exists()) return -1;
    if (D3D11StateCache.FogMode[0] == mode && !Forced()) return 0;
    Flush();
    // The mode is stored directly with no range check, and then the fog constants are recomputed
    // from the cache.
    D3D11StateCache.FogMode[0] = mode;
    D3D11NormalDrawState.StateChanged = 1;
    return Graphics_D3D11_StateCache_UpdateFogConstants();
}

int Graphics_D3D11_Fog_SetStartEnd(float start, float end) { return Graphics_D3D11_StateCache_SetFogStartEnd(start, end); }

int Graphics_D3D11_Light_SetEnable(int index, int flag) { return Graphics_D3D11_StateCache_SetLightEnable(index, flag); }

int Graphics_D3D11_TextureAddressMode_Set(int u, int v, int sampler) {
    // Any negative sampler becomes -1 before it is passed on. If setting U fails, V is left
    // unchanged.
    if (Graphics_D3D11_StateCache_SetAddressU((D3D11_TEXTURE_ADDRESS_MODE)u, sampler < 0 ? -1 : sampler) < 0) return -1;
    return Graphics_D3D11_StateCache_SetAddressV((D3D11_TEXTURE_ADDRESS_MODE)v, sampler < 0 ? -1 : sampler);
}

// ---- Buffers and shaders ----

int Graphics_D3D11_Buffer_SetData(BufferHandleRecord* buffer, int first, const void* data, int count) {
    if (!D3D11Call_Device_Exists()) return -1;
    // A negative first index or count is refused, and data may be null only when count is 0.
    if (buffer == nullptr || first < 0 || count < 0 || (count > 0 && data == nullptr)) return -1;
    ID3D11Buffer* object = (ID3D11Buffer*)buffer->PlatformArea[0];
    // A record with no device buffer yet, or a zero count, returns success with nothing written.
    if (object == nullptr || count == 0) return 0;
    // The byte range [left, right) is computed in 64 bits. For first 10, count 5 and element size
    // 16 it is [160, 240).
    const uint64_t left = (uint64_t)first * (uint32_t)buffer->ElementSize;
    const uint64_t right = ((uint64_t)first + (uint64_t)count) * (uint32_t)buffer->ElementSize;
    // Only right is checked against the 32-bit limit; since left is no larger than right, left
    // then fits too.
    if (right > 0xFFFFFFFFu) return -1;
    // A one-dimensional byte range on x; y and z span 0..1 as the box requires.
    const D3D11_BOX box = {(UINT)left, 0, 0, (UINT)right, 1, 1};
    // The update's outcome is not checked, and the function reports 0.
    D3D11Call_DeviceContext_UpdateSubresource(object, 0, &box, data, 0, 0);
    return 0;
}

int Graphics_D3D11_Buffer_Release(BufferHandleRecord* buffer) {
    if (!D3D11Call_Device_Exists()) return -1;
    // A null record counts as released.
    if (buffer == nullptr) return 0;
    ID3D11Buffer* object = (ID3D11Buffer*)buffer->PlatformArea[0];
    if (object != nullptr) {
        // Cache entries that point at this buffer are cleared, so the cache no longer treats a
        // released object as bound.
        if (D3D11StateCache.VertexBuffer == object) D3D11StateCache.VertexBuffer = nullptr;
        if (D3D11StateCache.IndexBuffer == object) D3D11StateCache.IndexBuffer = nullptr;
        D3D11Call_Buffer_Release(object);
    }
    // Cleared whether or not an object existed, so a second call finds null and only clears again.
    buffer->PlatformArea[0] = nullptr;
    return 0;
}

int Graphics_D3D11_Buffer_Create(BufferHandleRecord* buffer, int indexBuffer) {
    if (!D3D11Call_Device_Exists()) return -1;
    if (buffer == nullptr) return -1;
    // A record that already has a device buffer is left as it is and reported as success.
    if (buffer->PlatformArea[0] != nullptr) return 0;
    // Element size times count, in 64 bits: a device buffer holds at most 4 GB - 1 bytes.
    const int64_t bytes = (int64_t)buffer->ElementSize * (int64_t)buffer->ElementCount;
    // Both factors must be positive and the product must fit in 32 bits. For example, 16 x
    // 300,000,000 = 4,800,000,000 bytes fails.
    const bool sized = buffer->ElementSize > 0 && buffer->ElementCount > 0 && bytes <= 0xFFFFFFFFll;
    D3D11_BUFFER_DESC desc = {};
    desc.ByteWidth = sized ? (UINT)bytes : 0;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = indexBuffer ? D3D11_BIND_INDEX_BUFFER : D3D11_BIND_VERTEX_BUFFER;
    D3D11_SUBRESOURCE_DATA data = {};
    data.pSysMem = buffer->SystemCopy;
    ID3D11Buffer* object = nullptr;
    // An unsized request skips the device call and takes the same logged failure. Initial contents
    // are passed only when a system copy exists.
    if (!sized || D3D11Call_Device_CreateBuffer(&desc, buffer->SystemCopy != nullptr ? &data : nullptr, &object) != S_OK) {
        Log_AddTextShiftJIS(indexBuffer ? "インデックスバッファハンドル用のインデックスバッファの作成に失敗しました\n"
                                        : "頂点バッファハンドル用の頂点バッファの作成に失敗しました\n");
        return -1;
    }
    // The record holds the buffer from here until Graphics_D3D11_Buffer_Release.
    buffer->PlatformArea[0] = object;
    return 0;
}

int Graphics_D3D11_ShaderConstantBuffer_Release(ConstantBufferHandleRecord* record) {
    if (!D3D11Call_Device_Exists()) return -1;
    if (record == nullptr) return 0;
    D3D11ConstantBuffer* buffer = (D3D11ConstantBuffer*)record->PlatformArea[0];
    // The constant buffer is deleted through its own module, then the record's pointer is cleared.
    if (buffer != nullptr) Graphics_D3D11_ConstantBuffer_Delete(buffer);
    record->PlatformArea[0] = nullptr;
    return 0;
}

namespace {

// The device shader of one kind (0 vertex, 1 pixel, 2 geometry) from its byte code; a failure is logged.
int MakeShader(int kind, const void* byteCode, int size, int inJob, void** object) {
    // Stays E_FAIL if a case never assigns it.
    HRESULT made = E_FAIL;
    switch (kind) {
        case 0:
            made = D3D11Call_Device_CreateVertexShaderASync(byteCode, (SIZE_T)size, nullptr, (ID3D11VertexShader**)object,
                                                            inJob);
            if (made != S_OK) Log_AddTextShiftJIS("頂点シェーダーの作成に失敗しました\n");
            break;
        case 1:
            made = D3D11Call_Device_CreatePixelShaderASync(byteCode, (SIZE_T)size, nullptr, (ID3D11PixelShader**)object,
                                                           inJob);
            if (made != S_OK) Log_AddTextShiftJIS("ピクセルシェーダーの作成に失敗しました\n");
            break;
        case 2:
            made = D3D11Call_Device_CreateGeometryShaderASync(byteCode, (SIZE_T)size, nullptr,
                                                              (ID3D11GeometryShader**)object, inJob);
            if (made != S_OK) Log_AddTextShiftJIS("ジオメトリシェーダーの作成に失敗しました\n");
            break;
        default:
            // An unknown kind returns -1 without touching *object.
            return -1;
    }
    if (made == S_OK) return 0;
    *object = nullptr;
    return -1;
}

}  // namespace

int Graphics_D3D11_Shader_Create(int shader, int kind, const void* byteCode, int size, int freeSource, int inJob) {
    // The source is freed on every return path, success or failure, whenever freeSource is set. A
    // caller that passes freeSource must not use byteCode after the call.
    auto end = [&](int result) {
        if (freeSource) Memory_Free(const_cast<void*>(byteCode));
        return result;
    };
    if (!D3D11Call_Device_Exists()) return end(-1);
    ShaderHandleRecord* record = Graphics_Shader_GetHandleData(shader, inJob);
    // The handle record is looked up with the same inJob flag that is passed to creation.
    if (record == nullptr || byteCode == nullptr || size <= 0) return end(-1);
    if (kind < 0 || kind > 2) return end(-1);
    void* object = nullptr;
    if (MakeShader(kind, byteCode, size, inJob, &object) < 0) return end(-1);
    // The record keeps its own copy of the byte code so Graphics_D3D11_Shader_ReCreate can rebuild
    // the object later.
    void* copy = Memory_Allocate((uint32_t)size, __FILE__, __LINE__);
    if (copy == nullptr) {
        Log_AddTextShiftJIS("メモリの確保に失敗しました");
        // The object just made is released with the release matching its kind, so a failed copy
        // leaves no device object behind.
        if (kind == 0) D3D11Call_VertexShader_Release((ID3D11VertexShader*)object);
        else if (kind == 1) D3D11Call_PixelShader_Release((ID3D11PixelShader*)object);
        else D3D11Call_GeometryShader_Release((ID3D11GeometryShader*)object);
        return end(-1);
    }
    memcpy(copy, byteCode, (size_t)size);
    // Any previous byte-code copy is freed and replaced.
    Memory_Free(record->ByteCode);
    record->ByteCode = copy;
    record->ByteCodeSize = size;
    // Kind is stored so that release and re-creation pick the matching shader type.
    record->Kind = kind;
    record->PlatformArea[0] = object;
    return end(0);
}

int Graphics_D3D11_Shader_ReCreate(ShaderHandleRecord* record) {
    if (!D3D11Call_Device_Exists()) return -1;
    if (record == nullptr) return -1;
    // A record that already has an object, or has no byte code, needs no work and reports success.
    if (record->PlatformArea[0] != nullptr || record->ByteCode == nullptr) return 0;
    void* object = nullptr;
    // Re-creation always passes inJob 0 to the creation call.
    if (record->ByteCodeSize <= 0 || MakeShader(record->Kind, record->ByteCode, record->ByteCodeSize, 0, &object) < 0)
        return -1;
    record->PlatformArea[0] = object;
    return 0;
}

int Graphics_D3D11_Shader_Release(ShaderHandleRecord* record) {
    if (!D3D11Call_Device_Exists()) return -1;
    // A null record or one without an object counts as released.
    if (record == nullptr || record->PlatformArea[0] == nullptr) return 0;
    void* object = record->PlatformArea[0];
    D3D11StateCacheRecord& cache = D3D11StateCache;
    switch (record->Kind) {
        case 0:
            // Vertex and geometry shaders are unbound through state-cache helpers. The pixel
            // shader is unbound only by nulling the cache pointer.
            if (cache.VertexShader == object) Graphics_D3D11_StateCache_ClearVertexShader(0);
            D3D11Call_VertexShader_Release((ID3D11VertexShader*)object);
            break;
        case 1:
            if (cache.PixelShader == object) cache.PixelShader = nullptr;
            D3D11Call_PixelShader_Release((ID3D11PixelShader*)object);
            break;
        case 2:
            if (cache.GeometryShader == object) Graphics_D3D11_StateCache_ClearGeometryShader();
            D3D11Call_GeometryShader_Release((ID3D11GeometryShader*)object);
            break;
        default:
            // An unknown kind leaves the record's object pointer in place.
            return 0;
    }
    record->PlatformArea[0] = nullptr;
    return 0;
}

int Graphics_D3D11_WaitVSync(int count) {
    if (!D3D11Call_Device_Exists()) return -1;
    const int main = D3D11WindowState.MainTarget;
    // The main target index must be inside the table and mark a used target.
    if (main < 0 || main >= D3D11TargetWindowMax || !D3D11WindowState.Targets[main].Used) return -1;
    IDXGIOutput* output = D3D11WindowState.Targets[main].Output;
    if (output == nullptr) return -1;
    // An output that cannot wait (Wine answers E_NOTIMPL) returns at once; the frame goes on.
    for (int i = 0; i < count; ++i)
        if (FAILED(D3D11Call_Output_WaitForVBlank(output))) break;
    // A count of 0 or less waits no times. A failed wait stops the loop, but the result is still
    // 0.
    return 0;
}

int Graphics_D3D11_ShadowMap_SetSlot(int slot, int shadowMap) {
    if (!D3D11Call_Device_Exists()) return -1;
    // Marks the normal-draw state for setup and change, and copies the current slot count into the
    // lit-3D state.
    D3D11NormalDrawState.SetupNeeded = 1;
    D3D11NormalDrawState.StateChanged = 1;
    D3D11Lit3DState.ShadowMapsInUse = ShadowMapSlots.Count;
    return 0;
}

}  // namespace Vantrel
