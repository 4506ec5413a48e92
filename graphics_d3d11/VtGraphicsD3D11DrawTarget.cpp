// Direct3D 11 draw targets, clearing and read-back: binding render target 0 and its depth buffer, extra
// render targets, clearing (whole targets or one rectangle), graph fills, copies into graphs, locks
// through a staging texture and single pixels.
// Stands on the call layer, the state cache, the vertex batch, the target windows, the graph textures, the
// simple-transfer blit and the graphics core's screen state.
#include "graphics_d3d11/VtGraphicsD3D11DrawTarget.h"

#include <string.h>

#include "foundation/VtASyncLoad.h"
#include "foundation/VtLog.h"
#include "foundation/VtWinAPI.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsDispatch.h"
#include "graphics/VtGraphicsDrawSetting.h"
#include "graphics/VtGraphicsDrawTarget.h"
#include "graphics/VtGraphicsImage.h"
#include "graphics/VtGraphicsShadowMap.h"
#include "graphics_d3d11/VtGraphicsD3D11.h"
#include "graphics_d3d11/VtGraphicsD3D11Batch.h"
#include "graphics_d3d11/VtGraphicsD3D11Device.h"
#include "graphics_d3d11/VtGraphicsD3D11Light.h"
#include "graphics_d3d11/VtGraphicsD3D11Mask.h"
#include "graphics_d3d11/VtGraphicsD3D11NormalDraw.h"
#include "graphics_d3d11/VtGraphicsD3D11ShaderBlit.h"
#include "graphics_d3d11/VtGraphicsD3D11State.h"
#include "graphics_d3d11/VtGraphicsD3D11System.h"
#include "graphics_d3d11/VtGraphicsD3D11Texture.h"
#include "graphics_d3d11/VtGraphicsD3D11Window.h"
#include "image/VtBaseImage.h"
#include "graphics/VtMask.h"

namespace Vantrel {

// Holds ReadBack, the staging texture left mapped by the last successful read-back;
// Texture_CreateReadBack sets it and DrawScreen_Unlock unmaps and releases it.
D3D11DrawTargetStateRecord D3D11DrawTargetState;

namespace {

// Logged by DrawScreen_Lock on each path where the lock fails.
const char* const LockFailedText = "描画対象バッファのロックに失敗しました\n";

// Sends the vertices batched so far before a target, binding or content changes, so pending draws
// land where and when they were issued.
void Flush() { Graphics_D3D11_VertexBatch_Flush(-1, 0); }

// A single-sample texture of one level and one slice in the format of `like`, of the given size and use.
D3D11_TEXTURE2D_DESC PlainTextureDesc(const D3D11_TEXTURE2D_DESC& like, UINT width, UINT height, D3D11_USAGE usage,
                                      UINT bindFlags, UINT cpuAccess) {
    // Copying `like` keeps the format and any fields not set below. The rest are overwritten, so a
    // mipmapped, arrayed or multisampled source still yields one plain 2D texture; for example, a
    // 4-sample target with 10 levels gives a 1-sample, 1-level texture of the asked size.
    D3D11_TEXTURE2D_DESC desc = like;
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.SampleDesc = {1, 0};
    desc.Usage = usage;
    desc.BindFlags = bindFlags;
    desc.CPUAccessFlags = cpuAccess;
    desc.MiscFlags = 0;
    return desc;
}

// Null for a missing graph, no original, no parts or a format without hardware, so callers read
// null as "no GPU texture to use". Only part 0 is looked at.
D3D11OrigTexture* FirstPart(GraphHandleRecord* graph) {
    if (graph == nullptr || graph->Orig == nullptr || graph->Orig->partCount < 1 || !graph->Orig->format.hardware)
        return nullptr;
    return Graphics_D3D11_OrigTexture_Of(&graph->Orig->parts[0]);
}

// Level count of part 0 of the graph's original; used to keep a mip index inside the depth-view
// array.
int MipCount(const GraphHandleRecord* graph) { return Graphics_D3D11_OrigTexture_MipCount(graph->Orig, 0); }

// Null when the slot's handle is negative, so a caller can tell a graph target from any other kind
// of slot.
GraphHandleRecord* SlotGraph(int slot) {
    const int handle = GraphicsScreenState.DrawTargets[slot].Handle;
    return handle >= 0 ? Graphics_Image_GetGraphRecord(handle, 0) : nullptr;
}

// The sub back buffer when there is one, else the main window's back buffer.
void ScreenTarget(ID3D11Texture2D** texture, ID3D11RenderTargetView** view, ID3D11ShaderResourceView** shaderView) {
    // `view` and `shaderView` may be null when the caller does not want them; `texture` must point
    // somewhere.
    const D3D11WindowStateRecord& windows = D3D11WindowState;
    if (windows.SubTexture != nullptr) {
        *texture = windows.SubTexture;
        if (view) *view = windows.SubRTV;
        if (shaderView) *shaderView = windows.SubSRV;
        return;
    }
    const D3D11TargetWindow& main = windows.Targets[windows.MainTarget];
    *texture = main.BackBuffer;
    if (view) *view = main.BackBufferRTV;
    if (shaderView) *shaderView = main.BackBufferSRV;
}

// The texture of a multisampled graph takes what was drawn into its multisample texture (which has one
// level and one face).
void ResolveGraph(GraphHandleRecord* graph) {
    // A null graph is a no-op, so callers can pass SlotGraph results straight in.
    if (graph != nullptr) Graphics_D3D11_OrigTexture_ResolveMultiSample(graph->Orig);
}

// A graph's place in its texture (a graph derived inside another's full image lies there, not at the
// texture's corner).
POINT PlaceOf(const GraphHandleRecord* graph) {
    // Stays at the origin when there is no graph or GetTexturePlace returns non-zero.
    POINT place = {0, 0};
    int x = 0, y = 0;
    if (graph != nullptr && Graphics_Image_GetTexturePlace(graph, &x, &y) == 0) place = {x, y};
    return place;
}

// Translation only. For example, {10,20,30,40} moved by {100,50} gives {110,70,130,90}.
RECT Moved(const RECT& rect, POINT by) { return {rect.left + by.x, rect.top + by.y, rect.right + by.x, rect.bottom + by.y}; }

// All three must hold for slot-0 drawing to be redirected to the mask screen; an active mask
// without its texture or view leaves the real target bound.
bool MaskScreenBound() {
    return MaskScreenState.MaskActive && D3D11MaskState.ScreenTexture != nullptr &&
           D3D11MaskState.ScreenRenderTargetView != nullptr;
}

// Goes through the state cache, so D3D11StateCache.DepthView, which DrawScreen_Clear reads,
// follows each binding made here.
void BindDepth(ID3D11Texture2D* texture, ID3D11DepthStencilView* view) {
    Graphics_D3D11_StateCache_SetDepthStencilView(texture, view);
}

// The depth buffer the system created for the screen.
void BindMainDepth() { BindDepth(D3D11SystemState.DepthTexture, D3D11SystemState.DepthView); }

// A rectangle of one render-target view set to the colour: the texels written directly for a single-sample
// target of a plain format, else the device's rectangle clear (11.1 runtimes). Nothing outside the rectangle
// changes either way.
void ClearRect(ID3D11RenderTargetView* view, const FLOAT colour[4], const RECT& rect) {
    // GetResource adds a reference, which is dropped right after the query for the texture
    // interface.
    ID3D11Resource* resource = nullptr;
    D3D11Call_View_GetResource(view, &resource);
    if (resource == nullptr) return;
    ID3D11Texture2D* texture = nullptr;
    resource->QueryInterface(__uuidof(ID3D11Texture2D), (void**)&texture);
    resource->Release();
    if (texture == nullptr) return;
    texture->Release();   // the view keeps it alive
    D3D11_TEXTURE2D_DESC desc = {};
    D3D11Call_Texture2D_GetDesc(texture, &desc);
    D3D11_RENDER_TARGET_VIEW_DESC viewDesc = {};
    D3D11Call_View_GetDesc(view, &viewDesc);
    UINT mip = 0, sub = 0;
    // A 2D view's subresource is its mip. An array view's is mip + slice × MipLevels; for example,
    // mip 1 of slice 2 with 5 levels is 11. Other view kinds keep subresource 0.
    if (viewDesc.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2D) {
        mip = sub = viewDesc.Texture2D.MipSlice;
    } else if (viewDesc.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2DARRAY) {
        mip = viewDesc.Texture2DArray.MipSlice;
        sub = mip + viewDesc.Texture2DArray.FirstArraySlice * desc.MipLevels;
    }
    // Level size clamped to at least 1: a width of 100 at mip 7 shifts to 0 and becomes 1.
    const LONG width = (LONG)(desc.Width >> mip > 0 ? desc.Width >> mip : 1);
    const LONG height = (LONG)(desc.Height >> mip > 0 ? desc.Height >> mip : 1);
    // Clipped to the level. For example, {-5,-5,50,50} on a 32×32 level becomes {0,0,32,32}; a
    // rectangle that ends up empty returns with nothing written.
    RECT r = rect;
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    if (r.right > width) r.right = width;
    if (r.bottom > height) r.bottom = height;
    if (r.left >= r.right || r.top >= r.bottom) return;
    const ColorFormatDesc* format = Graphics_D3D11_Format_GetColorFormatDesc(desc.Format);
    // Counted in 64 bits so a large rectangle cannot overflow before the byte-size check below.
    const int64_t pixels = (int64_t)(r.right - r.left) * (r.bottom - r.top);
    // The direct write needs a single-sample target, a known non-float format with channelCount 0,
    // at most 4 bytes per pixel, a byte count that fits in 31 bits, and a common buffer set up to
    // that size. If any of these fail, the device's ClearView is used instead.
    if (desc.SampleDesc.Count <= 1 && format != nullptr && !format->isFloat && format->channelCount == 0 &&
        format->bytesPerPixel <= 4 && pixels * format->bytesPerPixel <= 0x7FFFFFFF &&
        Graphics_D3D11_Texture_SetupCommonBuffer((uint32_t)(pixels * format->bytesPerPixel)) == 0) {
        const int bytes = format->bytesPerPixel;
        // Each channel is scaled from 0..1 to 0..255 with rounding, so 0.5 gives 128.
        const uint32_t value = BaseImage_ColorFormat_PackColor(format, (int)(colour[0] * 255.0f + 0.5f),
                                                               (int)(colour[1] * 255.0f + 0.5f),
                                                               (int)(colour[2] * 255.0f + 0.5f),
                                                               (int)(colour[3] * 255.0f + 0.5f));
        uint8_t* block = (uint8_t*)Graphics_D3D11_Texture_CommonBuffer();
        // The packed value is written low byte first into every pixel. For example, 4 bytes of
        // 0xAABBCCDD are stored as DD CC BB AA.
        for (int64_t i = 0; i < pixels; ++i)
            for (int b = 0; b < bytes; ++b) block[i * bytes + b] = (uint8_t)(value >> (8 * b));
        const D3D11_BOX box = {(UINT)r.left, (UINT)r.top, 0, (UINT)r.right, (UINT)r.bottom, 1};
        // The block is tightly packed, so its row pitch is the rectangle's width times the bytes
        // per pixel.
        D3D11Call_DeviceContext_UpdateSubresource(texture, sub, &box, block, (UINT)((r.right - r.left) * bytes), 0);
        return;
    }
    // Fallback for multisampled, float, wide or unknown formats, or when the buffer cannot be set
    // up.
    const D3D11_RECT clip = {r.left, r.top, r.right, r.bottom};
    D3D11Call_DeviceContext_ClearView(view, colour, &clip, 1);
}

}  // namespace

// ---- Binding ----

int Graphics_D3D11_DrawScreen_Set(int target, int previousSurface, int previousMip, GraphHandleRecord* graph,
                                  GraphHandleRecord* previousGraph, ShadowMapRecord* shadowMap,
                                  ShadowMapRecord* previousShadowMap) {
    // Same as SetTargets with no explicit views: the target then comes from the mask screen, the
    // shadow map, the graph or the screen.
    return Graphics_D3D11_DrawScreen_SetTargets(target, previousSurface, previousMip, graph, previousGraph, shadowMap,
                                                previousShadowMap, nullptr, nullptr);
}

int Graphics_D3D11_DrawScreen_SetTargets(int target, int previousSurface, int previousMip, GraphHandleRecord* graph,
                                         GraphHandleRecord* previousGraph, ShadowMapRecord* shadowMap,
                                         ShadowMapRecord* previousShadowMap, ID3D11RenderTargetView* view,
                                         ID3D11DepthStencilView* depthView) {
    // Without a device nothing is flushed or bound, and -1 is returned.
    if (!D3D11Call_Device_Exists()) return -1;
    // Pending draws are flushed before any binding changes so they reach the old target.
    Flush();
    if (D3D11NormalDrawState.DrawTexture != nullptr) Graphics_D3D11_DrawTexture_Clear();
    // Every pixel-shader resource is unbound so the new target is not also bound as an input;
    // Direct3D 11 does not allow a resource to be read and written at once.
    ID3D11ShaderResourceView* none[D3D11PSResourceCount] = {};
    Graphics_D3D11_StateCache_SetPSShaderResources(0, D3D11PSResourceCount, none);
    // The outgoing graph is resolved so its sampled texture holds what was drawn into it.
    if (previousGraph != nullptr) ResolveGraph(previousGraph);

    ID3D11Texture2D* texture = nullptr;
    ID3D11RenderTargetView* targetView = nullptr;
    // Slot 0 supplies the surface and mip for the graph's view, and its handle for the shadow-map
    // fallback.
    const DrawTargetSlot& slot = GraphicsScreenState.DrawTargets[0];
    // The shadow map given, else the one slot 0 names (a re-binding after the device came back).
    D3D11ShadowMapPlatform* map = shadowMap != nullptr ? Graphics_D3D11_ShadowMap_Platform(shadowMap)
                                  : graph == nullptr && view == nullptr ? Graphics_D3D11_ShadowMap_PlatformOf(slot.Handle)
                                                                        : nullptr;
    // A shadow map takes precedence, so the graph's texture is only looked up when there is no
    // map.
    D3D11OrigTexture* object = map == nullptr ? FirstPart(graph) : nullptr;
    const D3D11MaskStateRecord& mask = D3D11MaskState;
    // While the mask screen is in use, drawing lands on it and each draw is composited into the real
    // target afterwards (the mask notes the real target at every draw's start).
    if (MaskScreenBound()) {
        texture = mask.ScreenTexture;
        targetView = mask.ScreenRenderTargetView;
        object = nullptr;
    } else if (map != nullptr) {
        texture = map->Texture;
        targetView = map->TargetView;
    } else if (object != nullptr) {
        // A multisampled graph is drawn into its multisample texture; it is resolved into Texture
        // when it is unbound, copied or filled.
        texture = object->MultiSampleTexture != nullptr ? object->MultiSampleTexture : object->Texture;
        targetView = Graphics_D3D11_OrigTexture_RenderTargetView(graph->Orig, 0, slot.Surface, slot.MipLevel);
    } else if (view != nullptr) {
        // With an explicit view, the texture is taken from the view's resource, and the extra
        // reference is dropped because the view keeps the texture alive.
        ID3D11Resource* resource = nullptr;
        D3D11Call_View_GetResource(view, &resource);
        if (resource != nullptr) {
            resource->QueryInterface(__uuidof(ID3D11Texture2D), (void**)&texture);
            resource->Release();
            if (texture != nullptr) texture->Release();   // the view keeps it alive
        }
        targetView = view;
    } else {
        ScreenTarget(&texture, &targetView, nullptr);
    }
    // With nothing to bind, the call fails before the state cache changes, so the old render
    // target stays bound.
    if (texture == nullptr || targetView == nullptr) return -1;
    Graphics_D3D11_StateCache_SetRenderTarget(texture, targetView, 0);
    D3D11_TEXTURE2D_DESC desc = {};
    D3D11Call_Texture2D_GetDesc(texture, &desc);
    // Only a graph target uses the slot's mip, so the viewport covers that level. For example, 512
    // wide at mip 2 gives a 128-wide viewport. The mask screen, a shadow map, a view or the screen
    // use level 0.
    const int mip = object != nullptr ? slot.MipLevel : 0;
    const UINT width = desc.Width >> mip > 0 ? desc.Width >> mip : 1, height = desc.Height >> mip > 0 ? desc.Height >> mip : 1;
    Graphics_D3D11_StateCache_SetViewportRect(0.0f, 0.0f, (float)width, (float)height);
    // Depth is bound after the render target because its choice depends on slot 0's target and
    // size.
    Graphics_D3D11_DepthBuffer_Bind(depthView);
    return 0;
}

POINT Graphics_D3D11_DrawScreen_Place() {
    // While the mask screen is bound, drawing lands at its corner, so there is no offset.
    if (MaskScreenBound()) return {0, 0};
    // The slot-0 graph's place scaled to its level. For example, place (64,32) at mip 1 gives
    // (32,16); a negative mip counts as 0.
    const POINT place = PlaceOf(SlotGraph(0));
    const int level = GraphicsScreenState.DrawTargets[0].MipLevel > 0 ? GraphicsScreenState.DrawTargets[0].MipLevel : 0;
    return {place.x >> level, place.y >> level};
}

void Graphics_D3D11_DrawScreen_ResolveBoundTargets() {
    if (!D3D11Call_Device_Exists()) return;
    // All eight slots are resolved; slots without a graph give null, which ResolveGraph ignores.
    for (int i = 0; i < 8; ++i) ResolveGraph(SlotGraph(i));
}

int Graphics_D3D11_DepthBuffer_Bind(ID3D11DepthStencilView* view) {
    if (!D3D11Call_Device_Exists()) return -1;
    // A shadow map on slot 0 uses its own depth, even when a view is passed.
    D3D11ShadowMapPlatform* map = Graphics_D3D11_ShadowMap_PlatformOf(GraphicsScreenState.DrawTargets[0].Handle);
    if (map != nullptr) {
        BindDepth(map->DepthTexture, map->DepthView);
        return 0;
    }
    if (view != nullptr) {
        ID3D11Resource* resource = nullptr;
        ID3D11Texture2D* texture = nullptr;
        D3D11Call_View_GetResource(view, &resource);
        if (resource != nullptr) {
            resource->QueryInterface(__uuidof(ID3D11Texture2D), (void**)&texture);
            resource->Release();
            // The reference from the query is dropped; the view keeps the texture alive.
            if (texture != nullptr) texture->Release();
        }
        BindDepth(texture, view);
        return 0;
    }
    GraphHandleRecord* target = SlotGraph(0);
    const int depthHandle = GraphicsScreenState.DepthBufferGraph;
    // Only a positive handle names a depth graph; a depth graph without a depth texture counts as
    // none.
    GraphHandleRecord* depth = depthHandle > 0 ? Graphics_Image_GetGraphRecord(depthHandle, 0) : nullptr;
    D3D11OrigTexture* depthObject = FirstPart(depth);
    if (depthObject != nullptr && depthObject->DepthTexture == nullptr) depthObject = nullptr;
    const int mip = GraphicsScreenState.DrawTargets[0].MipLevel;
    // The depth view for slot 0's mip. Null when the views are missing or the mip is past the
    // graph's levels, in which case the texture is bound with no view.
    auto viewOf = [mip](D3D11OrigTexture* object, GraphHandleRecord* graph) -> ID3D11DepthStencilView* {
        return object->DepthViews != nullptr && mip < MipCount(graph) ? object->DepthViews[mip] : nullptr;
    };
    // On the screen, the depth graph is used only when it is exactly screen-sized; otherwise the
    // main depth buffer is used.
    if (target == nullptr) {
        if (depthObject == nullptr || depth->Width != GraphicsScreenState.ScreenWidth ||
            depth->Height != GraphicsScreenState.ScreenHeight)
            BindMainDepth();
        else
            BindDepth(depthObject->DepthTexture, viewOf(depthObject, depth));
        return 0;
    }
    // A graph target uses the depth graph only when it is at least as large. Otherwise it uses the
    // target's own depth, else the main depth when the target is screen-sized, else no depth. For
    // example, a 640×480 target with a 320×240 depth graph falls through to these.
    if (depthObject == nullptr || depth->Width < target->Width || depth->Height < target->Height) {
        D3D11OrigTexture* own = FirstPart(target);
        if (own != nullptr && own->DepthTexture != nullptr)
            BindDepth(own->DepthTexture, viewOf(own, target));
        else if (target->Width == GraphicsScreenState.ScreenWidth && target->Height == GraphicsScreenState.ScreenHeight)
            BindMainDepth();
        else
            BindDepth(nullptr, nullptr);
        return 0;
    }
    BindDepth(depthObject->DepthTexture, viewOf(depthObject, depth));
    return 0;
}

// Rebinds depth for the current slot-0 target with no explicit view.
int Graphics_D3D11_ZBuffer_Setup() { return Graphics_D3D11_DepthBuffer_Bind(nullptr); }

int Graphics_D3D11_DrawScreen_SetPost(int screen) {
    WinAPI_EnsureLoaded();
    // Only the front screen arms its timer; any other screen just returns 0.
    if (screen == DRAW_SCREEN_FRONT) Graphics_FrontScreen_ArmTimer();
    return 0;
}

int Graphics_D3D11_ShaderRenderTarget_Set(int slotIndex, int graph, int surface, int mip) {
    // Fails when shaders are unusable, there is no device, or the slot lies outside 0..7.
    if (!GraphicsSystemState.ShadersUsable || !D3D11Call_Device_Exists() || slotIndex < 0 || slotIndex >= 8) return -1;
    if (D3D11NormalDrawState.DrawTexture != nullptr) Graphics_D3D11_DrawTexture_Clear();
    DrawTargetSlot& slot = GraphicsScreenState.DrawTargets[slotIndex];
    GraphHandleRecord* previous = slot.Handle >= 0 ? Graphics_Image_GetGraphRecord(slot.Handle, 0) : nullptr;
    // The graph leaving the slot is resolved so what was drawn reaches its sampled texture.
    if (previous != nullptr) ResolveGraph(previous);
    GraphHandleRecord* record = graph >= 0 ? Graphics_Image_GetGraphRecord(graph, 0) : nullptr;
    D3D11OrigTexture* object = FirstPart(record);
    // With no graph or no GPU texture, the slot is reset and unbound, and 0 is returned. Slot 0
    // keeps a negative graph value, or 0; every other slot gets -1.
    if (record == nullptr || object == nullptr) {
        slot = {graph < 0 ? graph : 0, 0, 0};
        if (slotIndex > 0) slot.Handle = -1;
        Graphics_D3D11_StateCache_SetRenderTarget(nullptr, nullptr, slotIndex);
        return 0;
    }
    // A graph whose format is not drawable fails with the binding unchanged.
    if (!record->Orig->format.drawable) return -1;
    ID3D11RenderTargetView* view = Graphics_D3D11_OrigTexture_RenderTargetView(record->Orig, 0, surface, mip);
    ID3D11Texture2D* texture = object->MultiSampleTexture != nullptr ? object->MultiSampleTexture : object->Texture;
    // While the mask screen is in use, the draw screen's drawing lands on it (the mask notes the level
    // bound here as the real target).
    if (slotIndex == 0 && MaskScreenBound()) texture = D3D11MaskState.ScreenTexture, view = D3D11MaskState.ScreenRenderTargetView;
    Graphics_D3D11_StateCache_SetRenderTarget(texture, view, slotIndex);
    // The depth binding is redone for slot 0 because the new target's size decides which depth
    // buffer fits.
    if (slotIndex == 0) Graphics_Screen_RebindDepthBuffer();
    return 0;
}

// ---- Clearing and filling ----

int Graphics_D3D11_DrawScreen_Clear(const RECT* rect) {
    // Without a device there is nothing to clear, and 0 is returned.
    if (!D3D11Call_Device_Exists()) return 0;
    const int32_t* background = GraphicsScreenState.BackgroundColor;
    // The background colour is stored as 0..255 per channel; the clears take 0..1.
    const FLOAT colour[4] = {background[0] / 255.0f, background[1] / 255.0f, background[2] / 255.0f,
                             background[3] / 255.0f};
    // Slots cleared are MaxRenderTargets, clamped to the range 1..8.
    int slots = GraphicsSystemState.MaxRenderTargets < 8 ? GraphicsSystemState.MaxRenderTargets : 8;
    if (slots < 1) slots = 1;
    for (int i = 0; i < slots; ++i) {
        const DrawTargetSlot& slot = GraphicsScreenState.DrawTargets[i];
        GraphHandleRecord* graph = SlotGraph(i);
        ID3D11RenderTargetView* view = nullptr;
        // A shadow map is looked for only on slot 0, and only when it holds no graph.
        D3D11ShadowMapPlatform* map = i == 0 && graph == nullptr ? Graphics_D3D11_ShadowMap_PlatformOf(slot.Handle) : nullptr;
        if (map != nullptr) {
            view = map->TargetView;
        } else if (graph != nullptr && graph->Orig != nullptr) {
            view = Graphics_D3D11_OrigTexture_RenderTargetView(graph->Orig, 0, slot.Surface, slot.MipLevel);
            // A graph derived inside another's texture clears its own rectangle there, nothing beside it.
            const POINT place = PlaceOf(graph);
            const GraphTexturePart& part = graph->Orig->parts[0];
            // A graph that is offset in, or smaller than, its texture part gets a rectangle clear;
            // otherwise its whole view is cleared below.
            if (view != nullptr && (place.x != 0 || place.y != 0 || graph->Width < part.textureWidth ||
                                    graph->Height < part.textureHeight)) {
                const int level = slot.MipLevel > 0 ? slot.MipLevel : 0;
                int width = 0, height = 0;
                Graphics_Image_ComputeMipLevelSize(graph->Width, graph->Height, level, &width, &height);
                // The graph's own rectangle at this level. For example, place (64,0) with a 100×50
                // graph at level 1 gives {32,0,82,25}.
                const RECT own = {place.x >> level, place.y >> level, (place.x >> level) + width, (place.y >> level) + height};
                RECT area = own;
                if (rect != nullptr) {
                    // The caller's rectangle is relative to the graph, so it is moved to the
                    // graph's place and cut to its own rectangle. For example, {10,10,200,200}
                    // with own {32,0,82,25} becomes {42,10,82,25}.
                    const RECT asked = Moved(*rect, {own.left, own.top});
                    area = {asked.left > own.left ? asked.left : own.left, asked.top > own.top ? asked.top : own.top,
                            asked.right < own.right ? asked.right : own.right,
                            asked.bottom < own.bottom ? asked.bottom : own.bottom};
                }
                Flush();
                ClearRect(view, colour, area);
                continue;
            }
        } else if (i > 0) {
            continue;
        } else if (slot.Handle == -6) {
            // A slot-0 handle of -6 clears whatever render target the state cache has bound at
            // index 0.
            view = D3D11StateCache.RenderTargetView[0];
        } else {
            ID3D11Texture2D* texture = nullptr;
            ScreenTarget(&texture, &view, nullptr);
        }
        if (view == nullptr) continue;
        Flush();
        // No rectangle clears the whole view; a rectangle goes through ClearRect, which clips it
        // to the view.
        if (rect == nullptr) D3D11Call_DeviceContext_ClearRenderTargetView(view, colour);
        else ClearRect(view, colour, *rect);
    }
    // The depth buffer has no rectangle clear: a rectangle clear leaves it alone.
    if (rect == nullptr && D3D11StateCache.DepthView != nullptr) {
        Flush();
        // Reversed depth puts the far plane at 0, except in a shadow map, whose depth the lit shaders
        // compare the usual way.
        const float farDepth = DrawSettings.ReverseDepth && !ShadowMapSlots.Drawing ? 0.0f : 1.0f;
        // Clears the depth currently bound through the state cache, whichever buffer
        // DepthBuffer_Bind chose.
        D3D11Call_DeviceContext_ClearDepthStencilView(D3D11StateCache.DepthView, D3D11_CLEAR_DEPTH, farDepth, 0);
    }
    return 0;
}

namespace {

int FillOnMainThread(MainThreadRequest* request) {
    // Unpacks the words in the order Graph_Fill posted them, and passes inJob 0 so the fill runs
    // here instead of posting again.
    return Graphics_D3D11_Graph_Fill((GraphHandleRecord*)request->Params[0], (int)request->Params[1],
                                     (int)request->Params[2], (int)request->Params[3], (int)request->Params[4], 0);
}

}  // namespace

int Graphics_D3D11_Graph_Fill(GraphHandleRecord* graph, int red, int green, int blue, int alpha, int inJob) {
    // Inside a loading job the main thread fills.
    if (inJob)
        return ASyncLoad_MainThreadRequest_PostWords(FillOnMainThread, {(intptr_t)graph, red, green, blue, alpha});
    // A missing device returns -1; a missing or non-drawable graph returns 2, a separate code.
    if (!D3D11Call_Device_Exists()) return -1;
    if (graph == nullptr || graph->Orig == nullptr || !graph->Orig->format.drawable) return 2;
    Flush();
    const FLOAT colour[4] = {red / 255.0f, green / 255.0f, blue / 255.0f, alpha / 255.0f};
    // Only the graph's own piece of each texture: a texture may carry other graphs beside it.
    for (int i = 0; i < graph->drawPartCount; ++i) {
        const GraphDrawPart& division = graph->drawParts[i];
        D3D11OrigTexture* object = Graphics_D3D11_OrigTexture_Of(division.part);
        // Parts with no render-target view are skipped without failing the fill.
        if (object == nullptr || object->RenderTargetViews == nullptr || object->RenderTargetViews[0] == nullptr) continue;
        const RECT piece = {division.srcX, division.srcY, division.srcX + division.width, division.srcY + division.height};
        const GraphTexturePart& part = *division.part;
        // A piece covering the part's used area is cleared whole. For example, a piece of
        // {0,0,256,256} on a 256×256 used area takes ClearRenderTargetView; any smaller piece
        // takes ClearRect.
        if (piece.left <= 0 && piece.top <= 0 && piece.right >= part.usedWidth && piece.bottom >= part.usedHeight)
            D3D11Call_DeviceContext_ClearRenderTargetView(object->RenderTargetViews[0], colour);
        else
            ClearRect(object->RenderTargetViews[0], colour, piece);
    }
    // The views of a multisampled graph clear its multisample texture: the texture that is sampled takes it.
    ResolveGraph(graph);
    return 0;
}

// ---- Copy into a graph ----

namespace {

// A rectangle of a texture copied to another place of the same texture: a texture cannot be read while
// it is the render target, so the rectangle goes through a texture of its own first.
int CopyWithinTexture(ID3D11Texture2D* texture, const RECT& from, ID3D11RenderTargetView* view, const RECT& to) {
    // An identical source and destination is a no-op that succeeds.
    if (from.left == to.left && from.top == to.top && from.right == to.right && from.bottom == to.bottom) return 0;
    D3D11_TEXTURE2D_DESC desc = {};
    D3D11Call_Texture2D_GetDesc(texture, &desc);
    // The source must lie inside level 0 and be non-empty; `to` is not checked here.
    if (from.left < 0 || from.top < 0 || from.right > (LONG)desc.Width || from.bottom > (LONG)desc.Height ||
        from.left >= from.right || from.top >= from.bottom)
        return -1;
    // The intermediate texture has the size of `from`. For example, {10,10,74,42} gives 64×32.
    const D3D11_TEXTURE2D_DESC copyDesc = PlainTextureDesc(desc, (UINT)(from.right - from.left), (UINT)(from.bottom - from.top),
                                                          D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0);
    ID3D11Texture2D* copy = nullptr;
    ID3D11ShaderResourceView* copyView = nullptr;
    int result = -1;
    // If either creation fails, the result stays -1.
    if (D3D11Call_Device_CreateTexture2D(&copyDesc, nullptr, &copy) == S_OK &&
        D3D11Call_Device_CreateShaderResourceView(copy, nullptr, &copyView) == S_OK) {
        const D3D11_BOX box = {(UINT)from.left, (UINT)from.top, 0, (UINT)from.right, (UINT)from.bottom, 1};
        D3D11Call_DeviceContext_CopySubresourceRegion(copy, 0, 0, 0, 0, texture, 0, &box);
        const RECT whole = {0, 0, (LONG)copyDesc.Width, (LONG)copyDesc.Height};
        // The whole intermediate texture is drawn by shader into `to` through the destination
        // view.
        result = Graphics_D3D11_ShaderBlit(copy, copyView, &whole, texture, view, &to, 0, 0, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    }
    // Both objects are released on every path, whether the copy succeeded or not.
    D3D11Call_ShaderResourceView_Release(copyView);
    D3D11Call_Texture2D_Release(copy);
    return result < 0 ? -1 : 0;
}

}  // namespace

int Graphics_D3D11_DrawScreen_CopyToGraph(GraphHandleRecord* destination, GraphHandleRecord* source, int lockTarget,
                                          int lockSurface, int lockMip, int reserved1, int reserved2, int left, int top,
                                          int right, int bottom, int destX, int destY) {
    if (!D3D11Call_Device_Exists() || destination == nullptr || destination->Orig == nullptr) return -1;
    Flush();
    // A destination that cannot be rendered to is filled on the CPU: the screen rectangle is
    // locked, blitted into the graph and unlocked.
    if (!destination->Orig->format.drawable) {
        const RECT rect = {left, top, right, bottom};
        BaseImage image = {};
        // If the lock fails, the call returns before any unlock.
        if (Graphics_Screen_LockDrawTarget(&rect, &image, lockTarget, lockSurface, lockMip, 1, 0) < 0) return -1;
        const BaseImageRect whole = {0, 0, image.width, image.height};
        const int result = Graphics_Image_BltImageToGraph(&whole, destX, destY, destination->Header.Handle, &image, nullptr,
                                                          0, 0, 0, 0);
        // Unlocked whatever the blit returned, so the read-back texture is not left mapped.
        Graphics_Screen_UnlockDrawTarget();
        return result < 0 ? -1 : 0;
    }
    ID3D11Texture2D* texture = nullptr;
    ID3D11ShaderResourceView* view = nullptr;
    D3D11OrigTexture* sourceObject = FirstPart(source);
    // A source graph with a GPU texture is read from its sampled texture; otherwise the screen's
    // back buffer is read, with no place offset.
    if (sourceObject != nullptr) {
        // A multisampled source (the draw screen being drawn into) is read as drawn so far.
        ResolveGraph(source);
        texture = sourceObject->Texture;
        view = sourceObject->TextureView;
    } else {
        ScreenTarget(&texture, nullptr, &view);
    }
    // A copy that cannot be made is a failure: the graph would keep what it held and the caller believe
    // it copied.
    D3D11OrigTexture* target = FirstPart(destination);
    if (texture == nullptr || view == nullptr || target == nullptr || target->RenderTargetViews == nullptr ||
        target->RenderTargetViews[0] == nullptr)
        return -1;
    // Both rectangles lie at their graph's place in its texture (a derived graph's is not the corner).
    const RECT from = Moved({left, top, right, bottom}, sourceObject != nullptr ? PlaceOf(source) : POINT{0, 0});
    const RECT to = Moved({destX, destY, destX + (right - left), destY + (bottom - top)}, PlaceOf(destination));
    int result;
    // Different textures take a direct shader blit. The same texture cannot be both read and the
    // render target, so it goes through CopyWithinTexture.
    if (texture != target->Texture)
        result = Graphics_D3D11_ShaderBlit(texture, view, &from, target->Texture, target->RenderTargetViews[0], &to, 0, 0,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0) < 0
                     ? -1
                     : 0;
    else
        result = CopyWithinTexture(texture, from, target->RenderTargetViews[0], to);
    // The copy went into the multisample texture of a multisampled destination: its texture takes it too.
    if (result == 0) ResolveGraph(destination);
    return result;
}

// ---- Lock and read-back ----

int Graphics_D3D11_DrawScreen_Lock(const RECT* rect, BaseImage* out, int target, GraphHandleRecord* graph, int surface,
                                   int mip, int readOnly, int partIndex) {
    // Both failures log the lock message and return -1 without flushing.
    if (!D3D11Call_Device_Exists() || out == nullptr) {
        Log_AddTextShiftJIS(LockFailedText);
        return -1;
    }
    Flush();
    ID3D11Texture2D* texture = nullptr;
    RECT placed;
    if (graph != nullptr && graph->Orig != nullptr && graph->Orig->format.hardware) {
        // A part index out of range falls back to part 0.
        if (partIndex < 0 || partIndex >= graph->Orig->partCount) partIndex = 0;
        D3D11OrigTexture* object = Graphics_D3D11_OrigTexture_Of(&graph->Orig->parts[partIndex]);
        // The multisample texture is preferred; CreateReadBack resolves it before reading.
        if (object != nullptr) texture = object->MultiSampleTexture != nullptr ? object->MultiSampleTexture : object->Texture;
        // The graph's rectangle lies at its place in the texture (at that level's scale).
        if (rect != nullptr && graph->drawPartCount == 1 && graph->drawParts[0].part == &graph->Orig->parts[partIndex]) {
            const POINT place = PlaceOf(graph);
            const int level = mip > 0 ? mip : 0;
            placed = Moved(*rect, {place.x >> level, place.y >> level});
            rect = &placed;
        }
    } else if (D3D11ShadowMapPlatform* map = Graphics_D3D11_ShadowMap_PlatformOf(target)) {
        texture = map->Texture;
        surface = 0;
        mip = 0;
    } else {
        ScreenTarget(&texture, nullptr, nullptr);
        surface = 0;
        mip = 0;
    }
    // A null rectangle reads the whole level.
    if (texture == nullptr || Graphics_D3D11_Texture_CreateReadBack(texture, rect, mip, surface, out) < 0) {
        Log_AddTextShiftJIS(LockFailedText);
        return -1;
    }
    return 0;
}

int Graphics_D3D11_Texture_CreateReadBack(ID3D11Texture2D* texture, const RECT* rect, int mip, int face, BaseImage* out) {
    // Flushes so the copy sees every draw, and ends any earlier lock, because only one read-back
    // texture is held at a time.
    Flush();
    Graphics_D3D11_DrawScreen_Unlock();
    D3D11_TEXTURE2D_DESC desc = {};
    D3D11Call_Texture2D_GetDesc(texture, &desc);
    const ColorFormatDesc* format = Graphics_D3D11_Format_GetColorFormatDesc(desc.Format);
    // Fails when the format has no description, or the mip or face lies outside the texture.
    if (format == nullptr || mip < 0 || (UINT)mip >= desc.MipLevels || face < 0 || (UINT)face >= desc.ArraySize) return -1;
    const UINT width = desc.Width >> mip > 0 ? desc.Width >> mip : 1, height = desc.Height >> mip > 0 ? desc.Height >> mip : 1;
    RECT area = {0, 0, (LONG)width, (LONG)height};
    if (rect != nullptr) {
        // The rectangle is not clipped: any part outside the level, or an empty one, fails.
        if (rect->left < 0 || rect->top < 0 || rect->right > (LONG)width || rect->bottom > (LONG)height ||
            rect->left >= rect->right || rect->top >= rect->bottom)
            return -1;
        area = *rect;
    }
    // Subresource index: mip 2 of face 3 with 10 levels is 32.
    const UINT sub = (UINT)(mip + face * (int)desc.MipLevels);

    // A multisampled texture is resolved first; any other is copied straight from its subresource.
    ID3D11Texture2D* source = texture;
    UINT sourceSub = sub;
    ID3D11Texture2D* resolved = nullptr;
    if (desc.SampleDesc.Count > 1) {
        // The resolve target has the level's size and a single level, so its subresource is 0.
        const D3D11_TEXTURE2D_DESC single = PlainTextureDesc(desc, width, height, D3D11_USAGE_DEFAULT, 0, 0);
        if (D3D11Call_Device_CreateTexture2D(&single, nullptr, &resolved) != S_OK) {
            Log_AddTextShiftJIS("ダウンサンプリング用テクスチャの作成に失敗しました\n");
            return -1;
        }
        D3D11Call_DeviceContext_ResolveSubresource(resolved, 0, texture, sub, desc.Format);
        source = resolved;
        sourceSub = 0;
    }
    // The staging texture holds only the asked area and can be read by the CPU.
    const D3D11_TEXTURE2D_DESC staging = PlainTextureDesc(desc, (UINT)(area.right - area.left), (UINT)(area.bottom - area.top),
                                                         D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ);
    ID3D11Texture2D* readBack = nullptr;
    if (D3D11Call_Device_CreateTexture2D(&staging, nullptr, &readBack) != S_OK) {
        D3D11Call_Texture2D_Release(resolved);
        Log_AddTextShiftJIS("描画対象バッファ読み取り用のテクスチャの作成に失敗しました\n");
        return -1;
    }
    const D3D11_BOX box = {(UINT)area.left, (UINT)area.top, 0, (UINT)area.right, (UINT)area.bottom, 1};
    D3D11Call_DeviceContext_CopySubresourceRegion(readBack, 0, 0, 0, 0, source, sourceSub, &box);
    // The resolved texture is no longer needed once the copy has been issued.
    D3D11Call_Texture2D_Release(resolved);
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    // Map with no flags waits until the GPU has finished the copy.
    if (D3D11Call_DeviceContext_Map(readBack, 0, D3D11_MAP_READ, 0, &mapped) != S_OK) {
        D3D11Call_Texture2D_Release(readBack);
        Log_AddTextShiftJIS("描画対象バッファ読み取り用のテクスチャのマッピングに失敗しました\n");
        return -1;
    }
    *out = {};
    out->format = *format;
    out->width = (int32_t)staging.Width;
    out->height = (int32_t)staging.Height;
    out->pitch = (int32_t)mapped.RowPitch;
    out->pixels = mapped.pData;
    // Kept mapped; DrawScreen_Unlock ends it.
    D3D11DrawTargetState.ReadBack = readBack;
    return 0;
}

int Graphics_D3D11_DrawScreen_Unlock() {
    // With nothing locked this returns 0, so repeated unlocks are harmless.
    if (D3D11DrawTargetState.ReadBack == nullptr) return 0;
    D3D11Call_DeviceContext_UnmapASync(D3D11DrawTargetState.ReadBack, 0, 0);
    D3D11Call_Texture2D_Release(D3D11DrawTargetState.ReadBack);
    // Cleared so the next unlock or read-back does not release it twice.
    D3D11DrawTargetState.ReadBack = nullptr;
    return 0;
}

int Graphics_D3D11_DrawScreen_GetPixelWithStatus(int x, int y, int* status) {
    // The status stays -1 until a read succeeds, so a caller can tell a failure from a colour that
    // equals -1.
    if (status) *status = -1;
    if (!D3D11Call_Device_Exists()) return -1;
    Flush();
    const RECT rect = {x, y, x + 1, y + 1};
    BaseImage image = {};
    // Locks a 1×1 rectangle at (x, y) of the current draw target.
    if (Graphics_Screen_LockDrawTarget(&rect, &image, -1, 0, 0, 1, 0) < 0) return -1;
    uint32_t colour = 0;
    const int read = Graphics_Screen_LockedPixelColour(&image, &colour);
    // Unlocked before the read result is checked, so a failed read still releases the lock.
    Graphics_Screen_UnlockDrawTarget();
    if (read < 0) return -1;
    if (status) *status = 0;
    return (int)colour;
}

int Graphics_D3D11_DrawScreen_GetPixel(int x, int y) { return Graphics_D3D11_DrawScreen_GetPixelWithStatus(x, y, nullptr); }

int Graphics_D3D11_DrawScreen_RefreshTargetFlag() {
    int flag = 0;
    bool onlyFirst = true;
    for (int i = 1; i < 8; ++i)
        if (GraphicsScreenState.DrawTargets[i].Handle > 0) onlyFirst = false;
    const int handle = GraphicsScreenState.DrawTargets[0].Handle;
    // The flag is 1 only when slot 0 alone is bound, its handle is not one of the listed values,
    // and its graph is a hardware graph with alpha.
    if (onlyFirst && handle != -2 && handle != -3 && handle != -4 && handle != -16) {
        GraphHandleRecord* graph = handle >= 0 ? Graphics_Image_GetGraphRecord(handle, 0) : nullptr;
        if (graph != nullptr && graph->Orig != nullptr && graph->Orig->format.alpha && graph->Orig->format.hardware) flag = 1;
    }
    // State is touched only when the flag changes, which marks normal-draw setup and the draw
    // settings for renewal.
    if (flag != DrawSettings.DrawTargetFlag) {
        DrawSettings.DrawTargetFlag = flag;
        D3D11NormalDrawState.SetupNeeded = 1;
        DrawSettings.StateChanged = 1;
    }
    return 0;
}

}  // namespace Vantrel
