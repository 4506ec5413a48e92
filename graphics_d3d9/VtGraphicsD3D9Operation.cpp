// Direct3D 9 small operation bodies of the switch layer: the packed diffuse colour, colour add, the blend
// graph, the draw area and transforms, draw mode, anisotropy, texture address modes, the movie surface
// copy, the texture unbinding every release goes through, and the re-creation of all device objects.
// Stands on the call layer, the state cache, the normal-draw state, the shader-constant manager, the
// system-memory pools and the core's draw settings, transforms and handle records.
#include "graphics_d3d9/VtGraphicsD3D9Operation.h"

#include <string.h>

#include "foundation/VtHandle.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsCamera.h"
#include "graphics/VtGraphicsDispatch.h"
#include "graphics/VtGraphicsDrawSetting.h"
#include "graphics/VtGraphicsImage.h"
#include "graphics/VtGraphicsShader.h"
#include "graphics/VtGraphicsShadowMap.h"
#include "graphics/VtMatrix.h"
#include "graphics_d3d9/VtGraphicsD3D9.h"
#include "graphics_d3d9/VtGraphicsD3D9Batch.h"
#include "graphics_d3d9/VtGraphicsD3D9Device.h"
#include "graphics_d3d9/VtGraphicsD3D9NormalDraw.h"
#include "graphics_d3d9/VtGraphicsD3D9ShaderConstant.h"
#include "graphics_d3d9/VtGraphicsD3D9ShaderPack.h"
#include "graphics_d3d9/VtGraphicsD3D9State.h"
#include "graphics_d3d9/VtGraphicsD3D9SysMemPool.h"
#include "graphics_d3d9/VtGraphicsD3D9Texture.h"
#include "movie/VtMovie.h"
#include "movie/VtUseCLibOgg.h"

namespace Vantrel {

namespace {

constexpr int ColourAddRegister = 22;      // pixel float: (0, red, green, blue) / 255
constexpr int WorldRegister = 94;          // vertex float c94-c97: the world matrix, transposed

// Batched vertices are drawn with the state they were queued under, so every setter below calls
// this before it changes state that those vertices depend on.
void Flush() { Graphics_Dispatch_VertexBatch_Flush(0); }

// The count is in four-float registers, so a 4x4 matrix takes 4, filling c94 to c97 for the world
// matrix.
void SetVertexFloats(int first, const void* values, int count) {
    Graphics_D3D9_ShaderConstant_SetValues(&D3D9ShaderConstants, D3D9CONST_VERTEX_FLOAT, 0, first, values, count, 1);
}

// The device projection: the 2D matrix in 2D mode, else projection x 3D viewport, then the draw area's
// viewport conversion. The fixed-function pipeline gets it as it is (its view transform is a device state
// of its own); the shaders' registers get the view folded in front, transposed.
int RefreshProjection() {
    if (!D3D9Call_Device_Exists()) return -1;
    const GraphicsTransformRecord& t = GraphicsTransform;
    MatrixF device, withView;
    // In 2D mode the view transform is not applied, so the shader copy is the same matrix as the
    // device one.
    if (t.Projection2DSet) {
        MakeProductMatrix(&device, &t.Projection2DF, &t.DrawAreaViewportInverseF);
        withView = device;
    } else {
        // Example of the product order: projection, then the 3D viewport, then the draw area's
        // inverse viewport, each applied after the one before under Direct3D's row-vector
        // convention.
        MakeProductMatrix(&device, &t.ProjectionF, &t.Viewport3DF);
        MakeProductMatrix(&device, &device, &t.DrawAreaViewportInverseF);
        // The view is multiplied in front, so shader vertices go through view, then projection, in
        // one register block.
        MakeProductMatrix(&withView, &t.ViewF, &device);
    }
    // A failed transform call does not stop the register update; it only changes the return value
    // to -1.
    const HRESULT sent = D3D9Call_Device_SetTransform(D3DTS_PROJECTION, (const D3DMATRIX*)&device);
    MatrixF transposed;
    MakeTransposedMatrix(&transposed, &withView);
    SetVertexFloats(D3D9VertexRegister_Projection, &transposed, 4);
    return sent == D3D_OK ? 0 : -1;
}

bool Forced() { return D3D9DeviceStateCache.Force != 0; }

}  // namespace

// The vertex batch's diffuse colour is built from the draw settings. Alpha is 255 only for blend
// mode 0 with no colour add; otherwise it is the low byte of the blend parameter. Example: mode 1,
// parameter 128 and bright 0x00FF8000 give 0x80FF8000. The top byte of DrawBright is dropped.
int Graphics_D3D9_DiffuseColor_Refresh() {
    if (!D3D9Call_Device_Exists()) return -1;
    const DrawSettingsRecord& s = DrawSettings;
    const bool colourAdd = s.ColorAdd[0] != 0 || s.ColorAdd[1] != 0 || s.ColorAdd[2] != 0;
    const uint32_t alpha = s.BlendMode == 0 && !colourAdd ? 255u : (uint32_t)s.BlendParam & 0xFF;
    // The draw bodies combine their own colours with this one.
    D3D9VertexBatch.Diffuse = alpha << 24 | (s.DrawBright & 0xFFFFFF);
    return 0;
}

int Graphics_D3D9_ColorAdd_Set(int red, int green, int blue) {
    if (!D3D9Call_Device_Exists()) return -1;
    // While the state cache forces writes, the batch is not flushed.
    if (!Forced()) Flush();
    // Example: red 255, green 0, blue 51 gives (0, 1.0, 0, 0.2) in one pixel register.
    const float values[4] = {0.0f, (float)red / 255.0f, (float)green / 255.0f, (float)blue / 255.0f};
    return Graphics_D3D9_ShaderConstant_SetValues(&D3D9ShaderConstants, D3D9CONST_PIXEL_FLOAT, 0, ColourAddRegister,
                                                  values, 1, 1);
}

// Only a hardware graph with a part and a first draw part backed by a texture is used, and only
// that first part's texture. On success the result is that of the parameter setter; the texture
// setter's result is not checked.
int Graphics_D3D9_BlendGraph_Setup(GraphHandleRecord* blendGraph, int type, const int* params) {
    if (!D3D9Call_Device_Exists()) return -1;
    D3D9NormalDrawStateRecord& state = D3D9NormalDrawState;
    if (blendGraph != nullptr && blendGraph->Orig != nullptr && blendGraph->Orig->format.hardware &&
        blendGraph->Orig->partCount > 0 && blendGraph->drawPartCount > 0 && blendGraph->drawParts[0].part != nullptr) {
        GraphTexturePart* part = blendGraph->drawParts[0].part;
        const D3D9GraphTexture* objects = Graphics_D3D9_GraphTexture_Of(part);
        if (objects != nullptr && objects->Texture != nullptr) {
            Graphics_D3D9_StateCache_SetBlendTexture((IDirect3DTexture9*)objects->Texture, part->textureWidth,
                                                     part->textureHeight);
            return Graphics_D3D9_StateCache_SetBlendGraphParam(type, params);
        }
    }
    // Any graph that cannot be used clears the core's blend-graph setting, so the core and this
    // back-end agree that none is in use.
    DrawSettings.BlendGraph = -1;
    // When no blend texture is bound and writes are not forced, there is nothing to undo, so no
    // flush happens.
    if (!Forced() && state.BlendTexture == nullptr) return 0;
    Flush();
    const bool wasBound = state.BlendTexture != nullptr;
    state.BlendTexture = nullptr;
    state.TextureChanged = 1;
    state.StateChanged = 1;
    D3D9DeviceStateCache.StateChanged = 1;
    // The full stage set-up is rebuilt only when a blend texture was really bound. A forced call
    // with none bound only marks the textures and state as changed.
    if (wasBound) state.SetupNeeded = 1;
    return 0;
}

int Graphics_D3D9_DrawArea_Set() {
    if (!D3D9Call_Device_Exists()) return -1;
    const RECT& area = DrawSettings.DrawArea;
    // An empty or inverted area returns before any viewport, scissor or projection change.
    if (area.right <= area.left || area.bottom <= area.top) return -1;
    D3DVIEWPORT9 viewport = {};
    // Example: an area of (10, 20, 330, 260) gives a viewport at 10, 20 of 320 by 240, and a
    // scissor of the same rectangle.
    viewport.X = (DWORD)area.left;
    viewport.Y = (DWORD)area.top;
    viewport.Width = (DWORD)(area.right - area.left);
    viewport.Height = (DWORD)(area.bottom - area.top);
    viewport.MinZ = 0.0f;
    viewport.MaxZ = 1.0f;
    Graphics_D3D9_StateCache_SetViewport(&viewport);
    Graphics_D3D9_StateCache_SetScissorRect(&area);
    // The projection is rebuilt because it includes the draw area's viewport conversion.
    return RefreshProjection();
}

int Graphics_D3D9_Transform_SetProjection() { return RefreshProjection(); }

int Graphics_D3D9_Transform_SetWorld(const MatrixF* matrix) {
    // A null matrix fails even without a device.
    if (matrix == nullptr) return -1;
    if (!D3D9Call_Device_Exists()) return -1;
    const HRESULT sent = D3D9Call_Device_SetTransform(D3DTS_WORLD, (const D3DMATRIX*)matrix);
    MatrixF transposed;
    MakeTransposedMatrix(&transposed, matrix);
    SetVertexFloats(WorldRegister, &transposed, 4);
    // Only the fixed-function call decides the result; the register write is not checked.
    return sent == D3D_OK ? 0 : -1;
}

int Graphics_D3D9_DrawMode_Set(int mode) { return Graphics_D3D9_StateCache_SetFilterMode(mode); }

int Graphics_D3D9_MaxAnisotropy_Set(int value) {
    if (!D3D9Call_Device_Exists()) return -1;
    return Graphics_D3D9_StateCache_SetMaxAnisotropy(value, -1);
}

int Graphics_D3D9_TextureAddressMode_Set(int u, int v, int sampler) {
    if (!D3D9Call_Device_Exists()) return -1;
    // Any negative sampler becomes -1, which is passed to the address setters as it stands.
    const int which = sampler < 0 ? -1 : sampler;
    // When U fails, V is left unchanged.
    if (Graphics_D3D9_StateCache_SetTextureAddressU(u, which) < 0) return -1;
    return Graphics_D3D9_StateCache_SetTextureAddressV(v, which);
}

int Graphics_D3D9_ShaderConstantBuffer_Release(ConstantBufferHandleRecord* record) {
    (void)record;
    return -1;   // constant-buffer handles have no device object on this back-end
}

// The slot and handle are ignored; the call only marks the stage set-up for a rebuild so that the
// next preparation picks up the shadow-map state.
int Graphics_D3D9_ShadowMap_SetSlot(int slot, int shadowMap) {
    (void)slot;
    (void)shadowMap;
    if (!D3D9Call_Device_Exists()) return -1;
    D3D9NormalDrawState.SetupNeeded = 1;
    D3D9NormalDrawState.StateChanged = 1;
    D3D9DeviceStateCache.StateChanged = 1;
    return 0;
}

int Graphics_D3D9_Texture_UpdateFromMovie(MovieRecord* movie, GraphHandleRecord* graph) {
    if (!D3D9Call_Device_Exists()) return -1;
    // Only part 0 of the graph's texture is written, over the graph's full width and height.
    if (movie == nullptr || graph == nullptr || graph->Orig == nullptr || graph->Orig->partCount < 1) return -1;
    IDirect3DSurface9* source = (IDirect3DSurface9*)Theora_GetD3D9Surface(movie->Decoder);
    const D3D9GraphTexture* objects = Graphics_D3D9_GraphTexture_Of(&graph->Orig->parts[0]);
    if (source == nullptr || objects == nullptr || objects->Texture == nullptr || graph->Orig->format.cubeMap) return -1;
    IDirect3DSurface9* level = nullptr;
    // The surface obtained here holds a reference, which is released after the copy whether the
    // copy succeeded or not.
    if (D3D9Call_Texture_GetSurfaceLevel((IDirect3DTexture9*)objects->Texture, 0, &level) != D3D_OK || level == nullptr)
        return -1;
    // Draws still batched that sample this texture are drawn before its texels are replaced.
    Flush();
    const RECT rect = {0, 0, graph->Orig->width, graph->Orig->height};
    const HRESULT copied = D3D9Call_Device_StretchRect(source, &rect, level, &rect, D3DTEXF_NONE);
    D3D9Call_Object_Release(level);
    return copied == D3D_OK ? 0 : -1;
}

// With no device, only the cached records are cleared. There is no flush or device call, so the
// cache stays consistent for a later re-creation.
int Graphics_D3D9_StateCache_UnbindTexture(IDirect3DBaseTexture9* texture) {
    if (texture == nullptr) return 0;
    D3D9NormalDrawStateRecord& normal = D3D9NormalDrawState;
    const bool device = D3D9Call_Device_Exists() != 0;
    bool flushed = false;
    // However many stages and normal-draw fields match, the batch is flushed at most once, before
    // the first change.
    auto flushOnce = [&]() {
        if (!flushed && device) Flush();
        flushed = true;
    };
    for (int stage = 0; stage < D3D9TextureStageCount; ++stage) {
        D3D9StageEntry& applied = D3D9DeviceStateCache.Applied.Stages[stage];
        if (applied.Texture != (uintptr_t)texture) continue;
        flushOnce();
        if (device) {
            D3D9Call_Device_SetTexture((DWORD)stage, nullptr);
            // Stages 0 to 3 also clear the matching vertex-texture sampler, since a texture bound
            // there may be sampled by vertex shaders.
            if (stage < 4) D3D9Call_Device_SetTexture(D3DVERTEXTEXTURESAMPLER0 + (DWORD)stage, nullptr);
        }
        applied.Texture = 0;
    }
    if ((IDirect3DBaseTexture9*)normal.DrawTexture == texture || (IDirect3DBaseTexture9*)normal.BlendTexture == texture) {
        flushOnce();
        if ((IDirect3DBaseTexture9*)normal.DrawTexture == texture) normal.DrawTexture = nullptr;
        // Losing the draw texture only needs a rebind, but losing the blend texture changes the
        // stage layout, so a full set-up is requested.
        if ((IDirect3DBaseTexture9*)normal.BlendTexture == texture) {
            normal.BlendTexture = nullptr;
            normal.SetupNeeded = 1;
        }
        normal.TextureChanged = 1;
        normal.StateChanged = 1;
        D3D9DeviceStateCache.StateChanged = 1;
    }
    return 0;
}

// ---- Re-creation ----

int Graphics_D3D9_DeviceObjects_CreateAll() {
    // Objects are rebuilt in a set order: the system-memory pools, then hardware graph textures,
    // shadow maps, vertex and index buffers, and shaders last. The result is 0 whatever each
    // creation returns.
    if (!D3D9Call_Device_Exists()) return -1;
    Graphics_D3D9_SysMemPool_CreateObjects();

    Handle_ForEachRecord<GraphHandleRecord>(HandleType_Graph, [](GraphHandleRecord* graph) {
        if (graph->Orig != nullptr && graph->Orig->format.hardware)
            Graphics_Dispatch_OrigTexture_Create(graph->Orig, 0);
    });
    Handle_ForEachRecord<ShadowMapRecord>(HandleType_ShadowMap,
                                   [](ShadowMapRecord* record) { Graphics_D3D9_ShadowMap_Create(record, nullptr); });
    const D3D9DeviceStateRecord& device = D3D9DeviceState;
    // Vertex and index buffers are re-created only when the device has vertex shader 2.0 or 3.0.
    if (device.VertexShader20 || device.VertexShader30) {
        Handle_ForEachRecord<BufferHandleRecord>(HandleType_VertexBuffer,
                                          [](BufferHandleRecord* buffer) { Graphics_D3D9_VertexBuffer_Create(buffer, 0); });
        Handle_ForEachRecord<BufferHandleRecord>(HandleType_IndexBuffer,
                                          [](BufferHandleRecord* buffer) { Graphics_D3D9_IndexBuffer_Create(buffer, 0); });
    }
    Handle_ForEachRecord<ShaderHandleRecord>(HandleType_Shader, [](ShaderHandleRecord* record) { Graphics_D3D9_Shader_ReCreate(record); });
    return 0;
}

}  // namespace Vantrel
