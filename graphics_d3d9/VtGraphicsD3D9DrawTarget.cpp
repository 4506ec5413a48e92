// Direct3D 9 draw targets, clearing and read-back: the bodies of the core's draw-screen switches.
// Graphs reach the device through the graph-texture module's surfaces (Graphics_D3D9_GraphTexture_GetSurfaces);
// the screen is the sub back buffer or the back buffer.
// Stands on the call layer, the state cache, the present module's sub back buffer, the system-memory
// surface pool, the graphics core's target slots and the base-image formats.
#include "graphics_d3d9/VtGraphicsD3D9DrawTarget.h"

#include <string.h>

#include <algorithm>

#include "foundation/VtASyncLoad.h"
#include "foundation/VtLog.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsDispatch.h"
#include "graphics/VtGraphicsDrawSetting.h"
#include "graphics/VtGraphicsDrawTarget.h"
#include "graphics/VtGraphicsImage.h"
#include "graphics/VtGraphicsShadowMap.h"
#include "graphics/VtMask.h"
#include "graphics_d3d9/VtGraphicsD3D9.h"
#include "graphics_d3d9/VtGraphicsD3D9Device.h"
#include "graphics_d3d9/VtGraphicsD3D9Mask.h"
#include "graphics_d3d9/VtGraphicsD3D9NormalDraw.h"
#include "graphics_d3d9/VtGraphicsD3D9Operation.h"
#include "graphics_d3d9/VtGraphicsD3D9Present.h"
#include "graphics_d3d9/VtGraphicsD3D9State.h"
#include "graphics_d3d9/VtGraphicsD3D9SysMemPool.h"
#include "graphics_d3d9/VtGraphicsD3D9Texture.h"
#include "image/VtBaseImage.h"

namespace Vantrel {

D3D9DrawTargetStateRecord D3D9DrawTargetState = {
    nullptr, 0, 0, 16, nullptr, -1, nullptr, {{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}};

namespace {

D3D9DrawTargetStateRecord& State = D3D9DrawTargetState;

// No texture is sampled while it may be a target. The normal draws' own record lets go of it too, so
// that the next draw of the same graph binds it again.
void UnbindDrawTexture() {
    Graphics_D3D9_StateCache_SetDrawTexture(nullptr);
    D3D9StageEntry& stage = D3D9DeviceStateCache.Applied.Stages[0];
    if (stage.Texture == 0) return;
    D3D9Call_Device_SetTexture(0, nullptr);
    stage.Texture = 0;
}

bool GraphSurfaces(GraphHandleRecord* graph, int part, int face, D3D9GraphSurfaces* out) {
    *out = {};
    if (graph == nullptr || graph->Orig == nullptr) return false;
    return Graphics_D3D9_GraphTexture_GetSurfaces(graph, part, face, out) == 0 && out->Surface != nullptr;
}

GraphHandleRecord* GraphOf(int handle) { return handle >= 0 ? Graphics_Image_GetGraphRecord(handle, 0) : nullptr; }

// The objects of the shadow map slot 0 holds (after its pending load), null when it holds none.
const D3D9ShadowMapPlatform* SlotShadowMap() {
    return Graphics_D3D9_ShadowMap_Platform(Graphics_ShadowMap_GetHandleData(GraphicsScreenState.DrawTargets[0].Handle, 0));
}

// The surface a graph is drawn into: its multisample surface when it has one.
IDirect3DSurface9* DrawnSurface(const D3D9GraphSurfaces& surfaces) {
    return surfaces.MultiSample != nullptr ? surfaces.MultiSample : surfaces.Surface;
}

// The multisample picture of a graph moved into its texture, so that it can be sampled.
void ResolveGraph(GraphHandleRecord* graph, int face) {
    Graphics_D3D9_RenderTarget_ResolveMSAA(Graphics_D3D9_GraphTexture_OfGraph(graph), face);
}

bool MaskDrawSurfaceInUse() { return MaskScreenState.MaskActive && D3D9MaskState.DrawSurface != nullptr; }

bool BackBufferLockable() {
    return (D3D9DeviceState.PresentParams.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0 &&
           D3D9DeviceState.PresentParams.MultiSampleType == D3DMULTISAMPLE_NONE;
}

}  // namespace

IDirect3DSurface9* Graphics_D3D9_DrawScreen_ScreenSurface() {
    // A sub back buffer holding a user's screen image is no render target: the screen is the back buffer then.
    const D3D9PresentStateRecord& present = D3D9PresentState;
    return present.SubBackBuffer != nullptr && !present.UserImage ? present.SubBackBuffer : D3D9DeviceState.BackBuffer;
}

// ---- Binding ----

int Graphics_D3D9_DrawScreen_Set(int target, int previousSurface, int previousMip, GraphHandleRecord* graph,
                                 GraphHandleRecord* previousGraph, ShadowMapRecord* shadowMap,
                                 ShadowMapRecord* previousShadowMap) {
    if (!D3D9Call_Device_Exists()) return -1;
    Graphics_D3D9_Scene_FlushAndEnd();
    UnbindDrawTexture();
    if (previousGraph != nullptr) ResolveGraph(previousGraph, previousSurface);

    IDirect3DSurface9* surface = nullptr;
    D3D9GraphSurfaces surfaces;
    if (MaskDrawSurfaceInUse()) {
        // The mask draw surface takes the drawing while the mask is in use; each draw reaches the real
        // target through the mask's composite, which notes that target at the draw's start.
        surface = D3D9MaskState.DrawSurface;
    } else if (shadowMap != nullptr) {
        const D3D9ShadowMapPlatform* map = Graphics_D3D9_ShadowMap_Platform(shadowMap);
        surface = map->Surface;
    } else if (graph != nullptr) {
        if (!GraphSurfaces(graph, 0, GraphicsScreenState.DrawTargets[0].Surface, &surfaces) || !surfaces.RenderTarget)
            return -1;
        surface = DrawnSurface(surfaces);
    } else {
        surface = Graphics_D3D9_DrawScreen_ScreenSurface();
    }
    if (surface == nullptr) return -1;
    Graphics_D3D9_StateCache_SetRenderTarget(surface, 0);
    Graphics_Screen_RebindDepthBuffer();
    return 0;
}

int Graphics_D3D9_DrawScreen_SetPost(int screen) {
    if (!D3D9Call_Device_Exists()) return -1;
    return Graphics_D3D9_FrontScreen_ArmFlipTimer(screen == DRAW_SCREEN_FRONT ? 1 : 0);
}

int Graphics_D3D9_ShaderRenderTarget_Set(int slot, int graph, int surface, int mip) {
    if (!GraphicsSystemState.ShadersUsable || !D3D9Call_Device_Exists()) return -1;
    if (slot < 0 || slot >= D3D9RenderTargetCount) return -1;
    Graphics_D3D9_Scene_FlushAndEnd();
    UnbindDrawTexture();
    // The picture drawn into the slot until now becomes readable through its texture.
    DrawTargetSlot& held = GraphicsScreenState.DrawTargets[slot];
    int32_t (&bound)[2] = State.BoundGraph[slot];
    if (GraphHandleRecord* previous = GraphOf(bound[0])) ResolveGraph(previous, bound[1]);
    if (held.Handle != bound[0] || held.Surface != bound[1])
        if (GraphHandleRecord* previous = GraphOf(held.Handle)) ResolveGraph(previous, held.Surface);
    bound[0] = -1;
    bound[1] = 0;
    D3D9GraphSurfaces surfaces;
    GraphHandleRecord* record = GraphOf(graph);
    if (record != nullptr && GraphSurfaces(record, 0, surface, &surfaces)) {
        if (!surfaces.RenderTarget) return -1;
        Graphics_D3D9_StateCache_SetRenderTarget(DrawnSurface(surfaces), slot);
        bound[0] = graph;
        bound[1] = surface;
        return 0;
    }
    held.Handle = 0;
    held.Surface = 0;
    if (slot > 0) Graphics_D3D9_StateCache_SetRenderTarget(nullptr, slot);
    return 0;
}

// ---- Depth buffers ----

int Graphics_D3D9_ZBuffer_Create() {
    if (!D3D9Call_Device_Exists()) return -1;
    Graphics_D3D9_ZBuffer_Release();
    Log_AddTextShiftJIS("Ｚバッファを作成します.... ");
    int width = 1, height = 1;
    while (width < GraphicsScreenState.MainScreenWidth) width <<= 1;
    while (height < GraphicsScreenState.MainScreenHeight) height <<= 1;
    State.DepthBits = 16;
    IDirect3DSurface9* surface = nullptr;
    if (D3D9Call_Device_CreateDepthStencilSurface(
            (UINT)width, (UINT)height, D3D9DepthFormatTable[0], (D3DMULTISAMPLE_TYPE)GraphicsSystemState.ScreenMultiSampleCount,
            (DWORD)GraphicsSystemState.ScreenMultiSampleQuality, TRUE, &surface, nullptr) != D3D_OK) {
        Log_AddTextShiftJIS("Ｚバッファの作成に失敗しました\n");
        return -1;
    }
    State.DepthBuffer = surface;
    State.DepthWidth = width;
    State.DepthHeight = height;
    D3D9Call_Device_SetDepthStencilSurface(surface);
    D3D9Call_Device_Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    Log_AddTextShiftJIS("成功\n");
    return 0;
}

int Graphics_D3D9_ZBuffer_Release() {
    if (State.DepthBuffer == nullptr) return 0;
    if (D3D9Call_Device_Exists()) D3D9Call_Device_SetDepthStencilSurface(nullptr);
    D3D9Call_Object_Release(State.DepthBuffer);
    State.DepthBuffer = nullptr;
    State.DepthWidth = State.DepthHeight = 0;
    return 0;
}

int Graphics_D3D9_ZBuffer_Setup() {
    if (!D3D9Call_Device_Exists()) return -1;
    if (const D3D9ShadowMapPlatform* map = SlotShadowMap()) {
        D3D9Call_Device_SetDepthStencilSurface(map->DepthSurface);
        return 0;
    }
    // Masked drawing lands in the mask draw surface, of the screen's size: the default depth buffer.
    if (MaskDrawSurfaceInUse()) {
        D3D9Call_Device_SetDepthStencilSurface(State.DepthBuffer);
        return 0;
    }
    GraphHandleRecord* target = GraphOf(GraphicsScreenState.DrawTargets[0].Handle);
    const int depthHandle = GraphicsScreenState.DepthBufferGraph;
    GraphHandleRecord* depth = depthHandle > 0 ? GraphOf(depthHandle) : nullptr;
    D3D9GraphSurfaces depthSurfaces;
    if (depth != nullptr && !GraphSurfaces(depth, 0, 0, &depthSurfaces)) depth = nullptr;

    IDirect3DSurface9* bound = nullptr;
    D3D9GraphSurfaces targetSurfaces;
    if (target == nullptr || !GraphSurfaces(target, 0, GraphicsScreenState.DrawTargets[0].Surface, &targetSurfaces)) {
        const bool depthFits = depth != nullptr && depth->Width >= GraphicsScreenState.MainScreenWidth &&
                               depth->Height >= GraphicsScreenState.MainScreenHeight;
        bound = depthFits ? depthSurfaces.Depth : State.DepthBuffer;
    } else if (depth == nullptr || depth->Width < target->Width || depth->Height < target->Height) {
        bound = targetSurfaces.Depth;
        if (bound == nullptr && State.DepthWidth >= targetSurfaces.Width && State.DepthHeight >= targetSurfaces.Height)
            bound = State.DepthBuffer;
    } else {
        bound = depthSurfaces.Depth;
    }
    D3D9Call_Device_SetDepthStencilSurface(bound);
    return 0;
}

int Graphics_D3D9_ZBuffer_CheckGraph(int reserved, GraphHandleRecord* graph) {
    if (!D3D9Call_Device_Exists()) return -1;
    if (graph == nullptr) return 0;
    D3D9GraphSurfaces surfaces;
    return GraphSurfaces(graph, 0, 0, &surfaces) && surfaces.RenderTarget && surfaces.Depth != nullptr ? 0 : -1;
}

// ---- Clearing, filling, copying ----

int Graphics_D3D9_DrawScreen_Clear(const RECT* rect) {
    if (!D3D9Call_Device_Exists()) return 0;
    const DrawTargetSlot& slot = GraphicsScreenState.DrawTargets[0];
    GraphHandleRecord* graph = GraphOf(slot.Handle);
    Graphics_D3D9_Scene_FlushAndEnd();
    int width = GraphicsScreenState.MainScreenWidth, height = GraphicsScreenState.MainScreenHeight;
    D3D9GraphSurfaces surfaces;
    IDirect3DSurface9* target = nullptr;
    const ShadowMapRecord* shadow = Graphics_ShadowMap_GetHandleData(slot.Handle, 0);
    if (shadow != nullptr) {
        width = shadow->Width;
        height = shadow->Height;
        if (const D3D9ShadowMapPlatform* map = SlotShadowMap()) target = map->Surface;
    } else if (GraphSurfaces(graph, 0, slot.Surface, &surfaces)) {
        width = surfaces.Width;
        height = surfaces.Height;
        target = DrawnSurface(surfaces);
    } else {
        target = Graphics_D3D9_DrawScreen_ScreenSurface();
    }
    // While the mask is in use the mask draw surface is render target 0: the clear is meant for the
    // target itself, which is bound for it and gives its place back to the mask draw surface after.
    const bool masked = MaskDrawSurfaceInUse() && target != nullptr;
    if (masked) Graphics_D3D9_StateCache_SetRenderTarget(target, 0);
    // The viewport limits the clear: the whole target (a viewport past its edges would be refused).
    const D3DVIEWPORT9 whole = {0, 0, (DWORD)width, (DWORD)height, 0.0f, 1.0f};
    Graphics_D3D9_StateCache_SetViewport(&whole);
    const int32_t* c = GraphicsScreenState.BackgroundColor;
    const D3DCOLOR colour = D3DCOLOR_ARGB(c[3] & 0xFF, c[0] & 0xFF, c[1] & 0xFF, c[2] & 0xFF);
    D3DRECT area = {};
    if (rect != nullptr) area = {rect->left, rect->top, rect->right, rect->bottom};
    D3D9Call_Device_Clear(rect != nullptr ? 1 : 0, rect != nullptr ? &area : nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0);
    if (State.DepthBuffer != nullptr) {
        // Reversed depth puts the far plane at 0, except in a shadow map, whose depth is compared the usual way.
        const float farDepth = DrawSettings.ReverseDepth && !ShadowMapSlots.Drawing ? 0.0f : 1.0f;
        D3D9Call_Device_Clear(rect != nullptr ? 1 : 0, rect != nullptr ? &area : nullptr, D3DCLEAR_ZBUFFER, 0, farDepth, 0);
    }
    if (masked) Graphics_D3D9_StateCache_SetRenderTarget(D3D9MaskState.DrawSurface, 0);
    const RECT& drawArea = DrawSettings.DrawArea;
    if (drawArea.right > drawArea.left && drawArea.bottom > drawArea.top)
        Graphics_D3D9_StateCache_SetViewportRect(drawArea.left, drawArea.top, drawArea.right, drawArea.bottom);
    return 0;
}

namespace {

int FillOnMainThread(MainThreadRequest* request) {
    return Graphics_D3D9_Graph_Fill((GraphHandleRecord*)request->Params[0], (int)request->Params[1],
                                    (int)request->Params[2], (int)request->Params[3], (int)request->Params[4], 0);
}

}  // namespace

int Graphics_D3D9_Graph_Fill(GraphHandleRecord* graph, int red, int green, int blue, int alpha, int inJob) {
    // Inside a loading job the main thread fills.
    if (inJob)
        return ASyncLoad_MainThreadRequest_PostWords(FillOnMainThread, {(intptr_t)graph, red, green, blue, alpha});
    if (!D3D9Call_Device_Exists()) return -1;
    D3D9GraphSurfaces surfaces;
    if (!GraphSurfaces(graph, 0, 0, &surfaces) || !surfaces.RenderTarget) return 2;
    Graphics_D3D9_Scene_FlushAndEnd();
    const D3DCOLOR colour = (D3DCOLOR)((alpha & 0xFF) << 24 | (red & 0xFF) << 16 | (green & 0xFF) << 8 | (blue & 0xFF));
    for (int i = 0; i < graph->drawPartCount; ++i) {
        const GraphDrawPart& division = graph->drawParts[i];
        const int part = division.part != nullptr ? (int)(division.part - graph->Orig->parts) : 0;
        D3D9GraphSurfaces partSurfaces;
        if (!GraphSurfaces(graph, part, 0, &partSurfaces)) continue;
        const RECT rect = {division.srcX, division.srcY, division.srcX + division.width, division.srcY + division.height};
        D3D9Call_Device_ColorFill(partSurfaces.Surface, &rect, colour);
        // Drawing, read-back and the next resolve go by the multisample surface: it takes the fill too.
        if (partSurfaces.MultiSample != nullptr) D3D9Call_Device_ColorFill(partSurfaces.MultiSample, &rect, colour);
    }
    return 0;
}

int Graphics_D3D9_DrawScreen_CopyToGraph(GraphHandleRecord* destination, GraphHandleRecord* source, int lockTarget,
                                         int lockSurface, int lockMip, int reserved1, int reserved2, int left, int top,
                                         int right, int bottom, int destX, int destY) {
    if (!D3D9Call_Device_Exists()) return -1;
    Graphics_D3D9_Scene_FlushAndEnd();
    D3D9GraphSurfaces target;
    if (GraphSurfaces(destination, 0, 0, &target) && target.RenderTarget) {
        IDirect3DSurface9* from = nullptr;
        D3D9GraphSurfaces sourceSurfaces;
        // Graphs are read and written at their own places in their full images' textures (a derived graph
        // lies inside its full image).
        int fromX = 0, fromY = 0, toX = 0, toY = 0;
        if (source != nullptr) {
            if (GraphSurfaces(source, 0, lockSurface, &sourceSurfaces)) from = DrawnSurface(sourceSurfaces);
            Graphics_Image_GetTexturePlace(source, &fromX, &fromY);
        } else {
            from = Graphics_D3D9_DrawScreen_ScreenSurface();
        }
        Graphics_Image_GetTexturePlace(destination, &toX, &toY);
        // A copy that cannot be made is a failure: the graph would keep what it held and the caller believe
        // it copied.
        if (from == nullptr) return -1;
        const RECT rect = {left + fromX, top + fromY, right + fromX, bottom + fromY};
        const RECT to = {destX + toX, destY + toY, destX + toX + (right - left), destY + toY + (bottom - top)};
        if (D3D9Call_Device_StretchRect(from, &rect, target.Surface, &to, D3DTEXF_NONE) != D3D_OK) return -1;
        // Drawing, read-back and the next resolve go by the multisample surface: it takes the copy from the
        // texture (a copy between two multisampled surfaces is not one the device makes).
        if (target.MultiSample != nullptr &&
            D3D9Call_Device_StretchRect(target.Surface, &to, target.MultiSample, &to, D3DTEXF_NONE) != D3D_OK)
            return -1;
        return 0;
    }
    const RECT rect = {left, top, right, bottom};
    BaseImage image = {};
    if (Graphics_Screen_LockDrawTarget(&rect, &image, lockTarget, lockSurface, lockMip, 1, 0) < 0) return -1;
    const BaseImageRect whole = {0, 0, right - left, bottom - top};
    const int handle = destination != nullptr ? destination->Header.Handle : -1;
    const int sent = Graphics_Image_BltImageToGraph(&whole, destX, destY, handle, &image, nullptr, 0, 0, 0, 0);
    Graphics_Screen_UnlockDrawTarget();
    return sent < 0 ? -1 : 0;
}

// ---- Lock and read-back ----

int Graphics_D3D9_DrawScreen_Lock(const RECT* rect, BaseImage* out, int target, GraphHandleRecord* graph, int surface,
                                  int mip, int readOnly, int partIndex) {
    if (!D3D9Call_Device_Exists() || out == nullptr) return -1;
    Graphics_D3D9_Scene_FlushAndEnd();
    Graphics_D3D9_DrawScreen_Unlock();
    IDirect3DSurface9* source = nullptr;
    D3DFORMAT format = D3D9DeviceState.ScreenFormat;
    // A graph of one texture is read at its own place in it (a derived graph lies inside its full image).
    int originX = 0, originY = 0;
    if (graph != nullptr) {
        D3D9GraphSurfaces surfaces;
        if (partIndex < 0 || partIndex >= graph->Orig->partCount) partIndex = 0;
        if (!GraphSurfaces(graph, partIndex, surface, &surfaces)) return -1;
        source = DrawnSurface(surfaces);
        format = surfaces.Format;
        if (graph->Orig->partCount == 1) Graphics_Image_GetTexturePlace(graph, &originX, &originY);
    } else {
        source = Graphics_D3D9_DrawScreen_ScreenSurface();
    }
    const ColorFormatDesc* desc = Graphics_D3D9_GetColorDataOfFormat(format);
    D3DSURFACE_DESC sourceDesc = {};
    if (source == nullptr || desc == nullptr || D3D9Call_Surface_GetDesc(source, &sourceDesc) != D3D_OK) return -1;
    RECT area = {0, 0, (LONG)sourceDesc.Width, (LONG)sourceDesc.Height};
    if (originX != 0 || originY != 0) {
        area = {originX, originY, (LONG)std::min<int64_t>((int64_t)originX + graph->Width, sourceDesc.Width),
                (LONG)std::min<int64_t>((int64_t)originY + graph->Height, sourceDesc.Height)};
    }
    if (rect != nullptr) {
        const int64_t left = (int64_t)rect->left + originX, top = (int64_t)rect->top + originY;
        const int64_t right = (int64_t)rect->right + originX, bottom = (int64_t)rect->bottom + originY;
        if (rect->left < 0 || rect->top < 0 || right > area.right || bottom > area.bottom || left >= right || top >= bottom)
            return -1;
        area = {(LONG)left, (LONG)top, (LONG)right, (LONG)bottom};
    }
    const DWORD flags = readOnly ? D3DLOCK_READONLY : 0;
    const UINT width = (UINT)(area.right - area.left), height = (UINT)(area.bottom - area.top);
    D3DLOCKED_RECT locked = {};

    if (source == D3D9DeviceState.BackBuffer && BackBufferLockable() &&
        D3D9Call_Surface_LockRect(source, &locked, &area, flags) == D3D_OK) {
        State.LockedDirect = source;
    } else {
        IDirect3DSurface9* copy = nullptr;
        if (D3D9Call_Device_CreateRenderTarget(width, height, format, D3DMULTISAMPLE_NONE, 0, FALSE, &copy, nullptr) !=
            D3D_OK) {
            Log_AddTextShiftJIS("バックバッファロック用描画可能サーフェスの作成に失敗しました\n");
            return -1;
        }
        const int index = Graphics_D3D9_SysMemSurfacePool_Wait((int)width, (int)height, format, nullptr);
        if (index < 0) {
            Log_AddTextShiftJIS("バックバッファロック用システムメモリサーフェスの作成に失敗しました\n");
            D3D9Call_Object_Release(copy);
            return -1;
        }
        IDirect3DSurface9* pooled = Graphics_D3D9_SysMemSurfacePool_Surface(index);
        const bool read = D3D9Call_Device_StretchRect(source, &area, copy, nullptr, D3DTEXF_NONE) == D3D_OK &&
                          D3D9Call_Device_GetRenderTargetData(copy, pooled) == D3D_OK &&
                          D3D9Call_Surface_LockRect(pooled, &locked, nullptr, flags) == D3D_OK;
        D3D9Call_Object_Release(copy);
        if (!read) {
            Graphics_D3D9_SysMemSurfacePool_ClearUseFlag(index, nullptr);
            return -1;
        }
        State.LockedPooled = pooled;
        State.LockedPoolIndex = index;
    }
    *out = {};
    out->format = *desc;
    out->width = (int32_t)width;
    out->height = (int32_t)height;
    out->pitch = (int32_t)locked.Pitch;
    out->pixels = locked.pBits;
    return 0;
}

int Graphics_D3D9_DrawScreen_Unlock() {
    if (State.LockedPooled != nullptr) {
        D3D9Call_Surface_UnlockRect(State.LockedPooled);
        Graphics_D3D9_SysMemSurfacePool_ClearUseFlag(State.LockedPoolIndex, nullptr);
        State.LockedPooled = nullptr;
        State.LockedPoolIndex = -1;
    } else if (State.LockedDirect != nullptr) {
        D3D9Call_Surface_UnlockRect(State.LockedDirect);
        State.LockedDirect = nullptr;
    }
    return 0;
}

int Graphics_D3D9_DrawScreen_GetPixel(int x, int y) {
    if (!D3D9Call_Device_Exists()) return -1;
    Graphics_D3D9_Scene_FlushAndEnd();
    const RECT rect = {x, y, x + 1, y + 1};
    BaseImage image = {};
    if (Graphics_Screen_LockDrawTarget(&rect, &image, -1, 0, 0, 1, 0) < 0) return -1;
    uint32_t colour = 0;
    const int read = Graphics_Screen_LockedPixelColour(&image, &colour);
    Graphics_Screen_UnlockDrawTarget();
    return read < 0 ? -1 : (int)colour;
}

int Graphics_D3D9_DrawScreen_RefreshTargetFlag() {
    bool onlyFirst = true;
    for (int i = 1; i < 8; ++i)
        if (GraphicsScreenState.DrawTargets[i].Handle != 0) onlyFirst = false;
    const int handle = GraphicsScreenState.DrawTargets[0].Handle;
    int flag = 0;
    if (onlyFirst && handle != -2 && handle != -3 && handle != -4 && handle != -16) {
        GraphHandleRecord* graph = GraphOf(handle);
        if (graph != nullptr && graph->Orig != nullptr && graph->Orig->format.alpha && graph->Orig->format.hardware)
            flag = 1;
    }
    if (flag != DrawSettings.DrawTargetFlag) {
        DrawSettings.DrawTargetFlag = flag;
        D3D9NormalDrawState.SetupNeeded = 1;
        DrawSettings.StateChanged = 1;
    }
    return 0;
}

}  // namespace Vantrel
