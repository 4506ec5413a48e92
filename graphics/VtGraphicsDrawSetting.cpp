// Draw settings: the record, the reset to defaults, the draw area, blending, filtering, alpha test,
// brightness, address modes and the blend graph; the saving and restoring of the draw state and the
// draw-call bracket. The draw area keeps the draw-area viewport matrix and its inverse up to date
// for the transform pipeline; without a device the memory-image drawing is told every change.
// Stands on the graphics state records, the switch layer and the transform pipeline.
#include "graphics/VtGraphicsDrawSetting.h"

#include "foundation/VtLog.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsCamera.h"
#include "graphics/VtGraphicsDispatch.h"
#include "graphics/VtGraphicsDrawTarget.h"
#include "graphics/VtGraphicsImage.h"
#include "graphics/VtGraphicsLight.h"
#include "graphics/VtGraphicsShadowMap.h"
#include "image/VtMemImg.h"
#include "system/VtSystem.h"
#include "graphics/VtMask.h"

#include <stdarg.h>

namespace Vantrel {

// The one draw state every setter here writes; StateChanged goes to 1 when a field that affects
// draws changes, LightsChanged and MaterialChanged mark lights and material for resending.
DrawSettingsRecord DrawSettings;

namespace {

// Returns low below the range and high above it, e.g. Clamp(300, 0, 255) = 255 and Clamp(-4, 0,
// 255) = 0.
int Clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

}  // namespace

// Zeroes the whole record, then writes each non-zero default, pushes brightness and fog to the
// device or the memory image, and selects the front screen; returns 0.
int Graphics_DrawSetting_ResetDefaults() {
    // Kept across the zeroing at 37; if the selection at 76 succeeds, it replaces the request with
    // the full screen.
    const RECT requested = DrawSettings.RequestedDrawArea;
    // A default light left from an earlier reset would be lost with the record.
    Graphics_Light_Delete(DrawSettings.DefaultLight);
    DrawSettings = {};
    DrawSettings.RequestedDrawArea = requested;
    // Every slot goes to zero here; slot 0 only gets a real target at 75.
    for (DrawTargetSlot& slot : GraphicsScreenState.DrawTargets) slot = {};
    Graphics_Camera_ResetFields();

    // Mode 3 on U, V and W of all 16 samplers; SaveState records these and the address-mode
    // setters compare against them.
    for (int i = 0; i < 16; ++i) DrawSettings.AddressModeU[i] = DrawSettings.AddressModeV[i] = DrawSettings.AddressModeW[i] = 3;
    // -1 means no blend graph: SetBlendGraph and DrawBegin treat only values above 0 as a graph.
    DrawSettings.BlendGraph = -1;
    // The third entry is the compare function, so 2D and 3D depth both start with function 4.
    DrawSettings.DepthNormal[2] = DrawSettings.Depth3D[2] = 4;
    DrawSettings.LightsChanged = 1;
    DrawSettings.StateChanged = 1;
    DrawSettings.DrawZ2D = 0.2f;
    // The record is already zero, so setting the diagonal to 1 makes the texture transform an
    // identity.
    for (int i = 0; i < 4; ++i) DrawSettings.TextureTransform.m[i][i] = 1.0f;
    DrawSettings.MaxAnisotropy = 1;
    DrawSettings.CullMode = 3;
    // -1 differs from any mode 0 or above, so the first SetAlphaTestMode with such a mode is not
    // skipped as unchanged.
    DrawSettings.AlphaTestMode = -1;
    Mask_ResetUseFlag();
    // The handle is kept so that the next reset can delete this light at 36 before the record is
    // zeroed.
    DrawSettings.DefaultLight = Graphics_Light_CreateDirectional({1.0f, -1.0f, 1.0f});

    Graphics_Image_ResetCreateDefaults();
    BaseImage_SetLoadUseTransparentColor(1);
    // Mode 0 with parameter 0 matches the BlendMode and BlendParam that the zeroing at 37 left in
    // the record.
    MemImg_SetBlendMode(0, 0);

    // Red, green and blue all 255 in the low three bytes, so drawn colours are not dimmed.
    DrawSettings.DrawBright = 0x00FFFFFF;
    if (GraphicsSystemState.DeviceValid)
        Graphics_Dispatch_DiffuseColor_Refresh();
    else
        MemImg_SetDrawBright(0x00FFFFFF);

    // Fog defaults always go into the record but reach the device only when there is one; FogColor
    // -1 has the same bits as the 0xFFFFFFFF sent at 71.
    DrawSettings.FogMode = 3;
    DrawSettings.FogColor = -1;
    DrawSettings.FogStart = 0.0f;
    DrawSettings.FogEnd = 1500.0f;
    if (GraphicsSystemState.DeviceValid) {
        Graphics_Dispatch_Fog_SetMode(3);
        Graphics_Dispatch_Fog_SetColor(0xFFFFFFFFu);
        Graphics_Dispatch_Fog_SetStartEnd(0.0f, 1500.0f);
    }

    // SelectDrawScreen presents only when it leaves the front screen, so putting the back screen
    // in slot 0 first means no present happens during the reset.
    GraphicsScreenState.DrawTargets[0] = {DRAW_SCREEN_BACK, 0, 0};
    SelectDrawScreen(DRAW_SCREEN_FRONT);

    // Runs again after the selection at 76, which itself resets the camera for the new screen.
    Graphics_Camera_ResetFields();
    // Ambient and emissive stay zero from 37; diffuse and specular come from the vertex colour,
    // ambient and emissive from the material.
    DrawSettings.MaterialDiffuse[0] = DrawSettings.MaterialDiffuse[1] = DrawSettings.MaterialDiffuse[2] = 0.8f;
    DrawSettings.MaterialDiffuse[3] = 1.0f;
    DrawSettings.MaterialSpecular[0] = DrawSettings.MaterialSpecular[1] = DrawSettings.MaterialSpecular[2] = 0.8f;
    DrawSettings.MaterialPower = 20.0f;
    DrawSettings.MaterialColorSource[0] = DrawSettings.MaterialColorSource[1] = 1;
    DrawSettings.MaterialColorSource[2] = DrawSettings.MaterialColorSource[3] = 0;
    DrawSettings.MaterialChanged = 1;
    DrawSettings.StateChanged = 1;
    return 0;
}

// Pending batched vertices are flushed first, so they are drawn under the area they were queued
// with before it changes.
int Graphics_DrawSetting_SetDrawAreaRect(int left, int top, int right, int bottom) {
    Graphics_Dispatch_VertexBatch_Flush(0);
    DrawSettings.RequestedDrawArea = {left, top, right, bottom};
    // The back and front screens have the screen's size; the size-less codes -3 and -16 have none, so
    // their draw area is empty and draw calls draw nothing.
    const int target = GraphicsScreenState.DrawTargets[0].Handle;
    int width = 0, height = 0;
    if (target == DRAW_SCREEN_BACK || target == DRAW_SCREEN_FRONT) {
        GetMainScreenSize(&width, &height);
    } else if (target != -3 && target != -16) {
        // A handle is looked up as a graph first and as a shadow map only when no graph matches; a
        // graph target's size is the size of the mip level held in slot 0.
        const GraphHandleRecord* graph = Graphics_Image_GetGraphRecord(target, 0);
        const ShadowMapRecord* shadowMap = graph == nullptr ? Graphics_ShadowMap_GetHandleData(target, 0) : nullptr;
        if (graph != nullptr) {
            Graphics_Image_ComputeMipLevelSize(graph->Width, graph->Height, GraphicsScreenState.DrawTargets[0].MipLevel,
                                               &width, &height);
        } else if (shadowMap != nullptr) {
            width = shadowMap->Width;
            height = shadowMap->Height;
        } else {
            return -1;
        }
    }

    // Opposite corners are accepted: (100, 50, 20, 80) becomes left 20, right 100, top 50, bottom
    // 80.
    if (left > right) {
        const int swap = left;
        left = right;
        right = swap;
    }
    if (top > bottom) {
        const int swap = top;
        top = bottom;
        bottom = swap;
    }
    // On a 640x480 screen, (-10, 0, 700, 480) becomes (0, 0, 640, 480); a size-less target has
    // width and height 0, so every edge clamps to 0.
    left = Clamp(left, 0, width);
    right = Clamp(right, 0, width);
    top = Clamp(top, 0, height);
    bottom = Clamp(bottom, 0, height);
    DrawSettings.DrawArea = {left, top, right, bottom};
    DrawSettings.DrawAreaF[0] = static_cast<float>(left);
    DrawSettings.DrawAreaF[1] = static_cast<float>(top);
    DrawSettings.DrawAreaF[2] = static_cast<float>(right);
    DrawSettings.DrawAreaF[3] = static_cast<float>(bottom);
    const int32_t memImgArea[4] = {left, top, right, bottom};
    // The memory image gets the clamped area whether or not there is a device.
    MemImg_SetDrawArea(memImgArea);
    // With an empty area, the viewport and the device area keep their earlier values; DrawBegin
    // returns 0 while DrawAreaEmpty is set.
    if (left == right || top == bottom) {
        DrawSettings.DrawAreaEmpty = 1;
        return 0;
    }
    DrawSettings.DrawAreaEmpty = 0;
    Graphics_Camera_SetDrawAreaViewport(left, top, right, bottom);
    if (GraphicsSystemState.DeviceValid) Graphics_Dispatch_DrawArea_Set();
    return 0;
}

// Gives the clamped area, not the request; -1 for a null pointer.
int GetDrawAreaRect(RECT* rect) {
    if (rect == nullptr) return -1;
    *rect = DrawSettings.DrawArea;
    return 0;
}

// The stored parameter is clamped, so a repeated call with 300 compares 300 with 255 and runs the
// whole update again.
int SetBlendModeAndParam(int blendMode, int param) {
    if (blendMode == DrawSettings.BlendMode && param == DrawSettings.BlendParam) return 0;
    Graphics_WaitWhileInactive();
    if (blendMode != DrawSettings.BlendMode) {
        DrawSettings.BlendMode = blendMode;
        // A parameter change alone does not set StateChanged; on a device it gets there only
        // through the diffuse-colour refresh at 159.
        DrawSettings.StateChanged = 1;
    }
    DrawSettings.BlendParam = Clamp(param, 0, 255);
    MemImg_SetBlendMode(blendMode, DrawSettings.BlendParam);
    if (GraphicsSystemState.DeviceValid) Graphics_Dispatch_DiffuseColor_Refresh();
    return 0;
}

// Either pointer may be null; that value is simply not written.
int GetBlendModeAndParam(int* blendMode, int* param) {
    if (blendMode) *blendMode = DrawSettings.BlendMode;
    if (param) *param = DrawSettings.BlendParam;
    return 0;
}

// Unlike the blend mode, any change here sets StateChanged, including a change of the reference
// alone; the reference is stored clamped to 0-255.
int SetAlphaTestMode(int mode, int reference) {
    if (mode == DrawSettings.AlphaTestMode && reference == DrawSettings.AlphaTestParam) return 0;
    Graphics_WaitWhileInactive();
    DrawSettings.AlphaTestMode = mode;
    DrawSettings.StateChanged = 1;
    DrawSettings.AlphaTestParam = Clamp(reference, 0, 255);
    if (GraphicsSystemState.DeviceValid) Graphics_Dispatch_DiffuseColor_Refresh();
    return 0;
}

int SetDrawColorBrightness(int red, int green, int blue) {
    red = Clamp(red, 0, 255), green = Clamp(green, 0, 255), blue = Clamp(blue, 0, 255);
    // Packs the channels as 0x00RRGGBB, e.g. (255, 128, 0) gives 0x00FF8000; an unchanged packed
    // value returns early.
    const uint32_t bright = (static_cast<uint32_t>(red) << 16) | (static_cast<uint32_t>(green) << 8) | blue;
    if (bright == DrawSettings.DrawBright) return 0;
    DrawSettings.DrawBright = bright;
    if (GraphicsSystemState.DeviceValid)
        Graphics_Dispatch_DiffuseColor_Refresh();
    else
        MemImg_SetDrawBright(bright);
    return 0;
}

// The filter mode is kept as DrawMode, the field SaveState and RestoreState carry.
int SetTextureFilterMode(int mode) {
    if (mode == DrawSettings.DrawMode) return 0;
    DrawSettings.DrawMode = mode;
    DrawSettings.StateChanged = 1;
    if (GraphicsSystemState.DeviceValid) Graphics_Dispatch_DrawMode_Set(mode);
    return 0;
}

// Batched vertices are flushed first so that fog applies only to draws queued after the change.
int SetDrawFogEnable(int flag) {
    if (flag == DrawSettings.FogEnable) return 0;
    Graphics_Dispatch_VertexBatch_Flush(0);
    DrawSettings.FogEnable = flag;
    DrawSettings.StateChanged = 1;
    if (GraphicsSystemState.DeviceValid) Graphics_Dispatch_Fog_SetEnable(flag);
    return 0;
}

// Depth3D[0] is the test-on entry; this call only marks the state changed and sends nothing to the
// device itself.
int SetDepthTest3DFlag(int flag) {
    if (flag == DrawSettings.Depth3D[0]) return 0;
    Graphics_Dispatch_VertexBatch_Flush(0);
    DrawSettings.Depth3D[0] = flag;
    DrawSettings.StateChanged = 1;
    return 0;
}

// Sampler -1 covers all 16 samplers; a sampler outside 0-15 returns 0 with nothing changed.
int Graphics_DrawSetting_SetTextureAddressModesUVW(int u, int v, int w, int sampler) {
    int first = sampler, last = sampler;
    if (sampler == -1)
        first = 0, last = 15;
    else if (sampler < 0 || sampler > 15)
        return 0;
    // Unchanged only if every sampler in the range already matches, so one differing sampler makes
    // the loop at 228 rewrite them all.
    bool same = true;
    for (int i = first; i <= last; ++i)
        same = same && DrawSettings.AddressModeU[i] == u && DrawSettings.AddressModeV[i] == v &&
               DrawSettings.AddressModeW[i] == w;
    if (same) return 0;
    Graphics_Dispatch_VertexBatch_Flush(0);
    for (int i = first; i <= last; ++i)
        DrawSettings.AddressModeU[i] = u, DrawSettings.AddressModeV[i] = v, DrawSettings.AddressModeW[i] = w;
    DrawSettings.StateChanged = 1;
    // The device is given u, v and the sampler as passed (-1 included), not w.
    if (GraphicsSystemState.DeviceValid) Graphics_Dispatch_TextureAddressMode_Set(u, v, sampler);
    return 0;
}

int SetTextureAddressModes(int u, int v, int sampler) {
    // The W mode goes with the others: the mode of one sampler keeps its own W.
    const int w = sampler >= 0 && sampler <= 15 ? DrawSettings.AddressModeW[sampler] : DrawSettings.AddressModeW[0];
    // For -1, U and V of all samplers are compared and set while every sampler keeps its W; the w
    // chosen above is not used on this path.
    if (sampler == -1) {
        bool same = true;
        for (int i = 0; i < 16; ++i) same = same && DrawSettings.AddressModeU[i] == u && DrawSettings.AddressModeV[i] == v;
        if (same) return 0;
        Graphics_Dispatch_VertexBatch_Flush(0);
        for (int i = 0; i < 16; ++i) DrawSettings.AddressModeU[i] = u, DrawSettings.AddressModeV[i] = v;
        DrawSettings.StateChanged = 1;
        if (GraphicsSystemState.DeviceValid) Graphics_Dispatch_TextureAddressMode_Set(u, v, sampler);
        return 0;
    }
    return Graphics_DrawSetting_SetTextureAddressModesUVW(u, v, w, sampler);
}

int SetLightingEnableFlag(int flag) {
    // Any non-zero flag turns lighting on and stores 0; 0 stores 1.
    DrawSettings.LightingOff = flag == 0 ? 1 : 0;
    // Unlike most setters here, this is sent without a device check and with no early return on an
    // unchanged flag.
    Graphics_Dispatch_Lighting_SetEnable(flag);
    DrawSettings.LightsChanged = 1;
    DrawSettings.StateChanged = 1;
    return 0;
}

int Graphics_DrawSetting_SetMaterialColorSource(int index, int fromVertex) {
    if (index < 0 || index > 3) {
        Log_AddTextShiftJIS("マテリアルの色の取得元の番号が範囲外です\n");
        return -1;
    }
    // Normalised to 0 or 1, so fromVertex 5 is stored as 1.
    const int32_t value = fromVertex != 0;
    if (DrawSettings.MaterialColorSource[index] != value) {
        DrawSettings.MaterialColorSource[index] = value;
        DrawSettings.MaterialChanged = 1;
        DrawSettings.StateChanged = 1;
    }
    return 0;
}

int Graphics_DrawSetting_SetIgnoreTextureColor(int flag) {
    if (flag != DrawSettings.IgnoreTextureColor) {
        DrawSettings.IgnoreTextureColor = flag;
        DrawSettings.StateChanged = 1;
    }
    return 0;
}

int Graphics_DrawSetting_GetIgnoreTextureColor() { return DrawSettings.IgnoreTextureColor; }

int Graphics_DrawSetting_SetBlendGraph(int graph, int type, const int* params) {
    // Negative types pass this check; a dead graph returns -1 at 288 before BlendGraph is touched,
    // while a graph of 0 or below clears it to -1.
    if (type > 2) return -1;
    GraphHandleRecord* record = nullptr;
    if (graph > 0) {
        record = Graphics_Image_GetGraphRecord(graph, 0);
        if (record == nullptr) return -1;
        DrawSettings.BlendGraph = graph;
    } else {
        DrawSettings.BlendGraph = -1;
    }
    Graphics_WaitWhileInactive();
    int passed[2] = {0, 0};
    if (record != nullptr && params != nullptr) {
        // Type 0 passes one clamped parameter without storing it; type 1 stores border parameter
        // and range; type 2 and negative types pass zeros.
        if (type == 0) {
            passed[0] = Clamp(params[0], 0, 255);
        } else if (type == 1) {
            DrawSettings.BlendGraphBorderParam = passed[0] = Clamp(params[0], 0, 255);
            DrawSettings.BlendGraphBorderRange = passed[1] = Clamp(params[1], 0, 255);
            if (!GraphicsSystemState.DeviceValid) MemImg_SetBlendGraphBorder(passed[0], passed[1]);
        }
    }
    // On a device, a null record clears the blend graph there; without one, the memory-image
    // drawing gets the graph's image or null.
    if (GraphicsSystemState.DeviceValid)
        Graphics_Dispatch_BlendGraph_Setup(record, type, passed);
    else
        GraphicsSystemState.BlendGraphMemImg = record != nullptr ? &record->memImage : nullptr;
    return 0;
}

int SetBlendGraphPosition(int x, int y, int mode) {
    // Other modes are refused with a log line; the position marks the state changed only when x, y
    // or mode actually differ.
    if (mode != 0 && mode != 1) {
        Log_AddTextShiftJIS("ブレンドグラフィックの位置の指定方法が範囲外です\n");
        return -1;
    }
    if (DrawSettings.BlendGraphX != x || DrawSettings.BlendGraphY != y || DrawSettings.BlendGraphPositionMode != mode) {
        DrawSettings.BlendGraphX = x;
        DrawSettings.BlendGraphY = y;
        DrawSettings.BlendGraphPositionMode = mode;
        DrawSettings.StateChanged = 1;
    }
    return 0;
}

int Graphics_DrawSetting_SetDrawAreaClipOff(int flag) {
    // Stored as 0 or 1 without setting StateChanged or calling the device.
    DrawSettings.DrawAreaClipOff = flag != 0;
    return 0;
}

int SetUseReverseDepth(int flag) {
    // Stored as 0 or 1 without setting StateChanged or calling the device.
    DrawSettings.ReverseDepth = flag != 0;
    return 0;
}

int SetBlendGraphParams(int graph, int type, ...) {
    // Reads one int for type 0 and two for type 1, so the caller must pass exactly that many;
    // other types read none and pass zeros.
    if (type > 2) return -1;
    int params[2] = {0, 0};
    va_list args;
    va_start(args, type);
    if (type == 0) params[0] = va_arg(args, int);
    if (type == 1) params[0] = va_arg(args, int), params[1] = va_arg(args, int);
    va_end(args);
    return Graphics_DrawSetting_SetBlendGraph(graph, type, params);
}

// Type 1, so param1 and param2 become the border parameter and range, each clamped to 0-255.
int SetBlendGraphTwoParam(int graph, int param1, int param2) { return SetBlendGraphParams(graph, 1, param1, param2); }

// ---- Saving and restoring ----

int Graphics_DrawSetting_SaveState(DrawStateSnapshot* out) {
    *out = {};
    // out must not be null; the zeroing before this clears Reserved and every field not copied.
    out->HardwareRendering = IsHardwareRenderingActive();
    for (int i = 0; i < 4; ++i) out->BackgroundColor[i] = GraphicsScreenState.BackgroundColor[i];
    out->BlendMode = DrawSettings.BlendMode;
    out->BlendParam = DrawSettings.BlendParam;
    out->DrawMode = DrawSettings.DrawMode;
    out->WaitVSync = GetWaitVSyncEnable();
    out->DrawTarget = GraphicsScreenState.DrawTargets[0].Handle;
    out->View = GraphicsTransform.View;
    out->Projection = GraphicsTransform.Projection;
    out->Viewport3D = GraphicsTransform.Viewport3D;
    out->World = GraphicsTransform.World;
    out->ProjectionType = GraphicsTransform.ProjectionType;
    out->FieldOfView = GraphicsTransform.FieldOfView;
    out->OrthoSize = GraphicsTransform.OrthoSize;
    out->Near = GraphicsTransform.Near;
    out->Far = GraphicsTransform.Far;
    out->AspectScale = GraphicsTransform.AspectScale;
    out->UserProjection = GraphicsTransform.ProjectionSource;
    // The clamped draw area is saved, not the request.
    out->DrawArea[0] = DrawSettings.DrawArea.left, out->DrawArea[1] = DrawSettings.DrawArea.top;
    out->DrawArea[2] = DrawSettings.DrawArea.right, out->DrawArea[3] = DrawSettings.DrawArea.bottom;
    for (int i = 0; i < 16; ++i) {
        out->AddressModeU[i] = DrawSettings.AddressModeU[i];
        out->AddressModeV[i] = DrawSettings.AddressModeV[i];
        out->AddressModeW[i] = DrawSettings.AddressModeW[i];
    }
    out->MaxAnisotropy = DrawSettings.MaxAnisotropy;
    out->FillWord = DrawSettings.FillWord;
    return 0;
}

// Order matters: selecting the target at 391 resets the draw area to the whole target and resets
// the camera, so the area and matrices are restored after it.
int Graphics_DrawSetting_RestoreState(const DrawStateSnapshot* state) {
    for (int i = 0; i < 4; ++i) GraphicsScreenState.BackgroundColor[i] = state->BackgroundColor[i];
    GraphicsScreenState.BackgroundColorSet = 1;
    // Goes through the setter, so the memory image and the device colour are updated too.
    SetBlendModeAndParam(state->BlendMode, state->BlendParam);
    // Filter mode is restored without setting StateChanged, unlike SetTextureFilterMode.
    if (state->DrawMode != DrawSettings.DrawMode) {
        DrawSettings.DrawMode = state->DrawMode;
        if (GraphicsSystemState.DeviceValid) Graphics_Dispatch_DrawMode_Set(state->DrawMode);
    }
    // Mirrors SetWaitVSyncEnable, which refuses once the library runs unless the setting is
    // changeable.
    if (!LibraryCore.Initialised || GraphicsSystemState.WaitVSyncChangeable) SetWaitVSyncEnable(state->WaitVSync);
    SelectDrawScreen(state->DrawTarget);
    // The software-only choice can change only before the library is initialised.
    if (!LibraryCore.Initialised) GraphicsSystemState.SoftwareOnly = state->HardwareRendering == 0 ? 1 : 0;
    // The saved area is clamped again against the newly selected target.
    Graphics_DrawSetting_SetDrawAreaRect(state->DrawArea[0], state->DrawArea[1], state->DrawArea[2], state->DrawArea[3]);
    SetWorldTransformMatrix(&state->World);
    SetViewTransformMatrix(&state->View);
    // The projection is rebuilt from its parameters instead of copying the saved Projection
    // matrix; any type other than 0 or 1 uses the saved user matrix.
    if (state->ProjectionType == 0)
        Graphics_Camera_SetPerspective(state->FieldOfView);
    else if (state->ProjectionType == 1)
        Graphics_Camera_SetOrthographic(state->OrthoSize);
    else
        Graphics_Camera_SetUserProjectionMatrix(&state->UserProjection);
    // Refreshes after the projection type, after near/far and after the aspect scale, so each
    // later setting builds on the one before.
    Graphics_Camera_RefreshProjection();
    Graphics_Camera_SetNearFar(state->Near, state->Far);
    Graphics_Camera_RefreshProjection();
    Graphics_Camera_SetAspectScale(state->AspectScale);
    Graphics_Camera_RefreshProjection();
    Graphics_Camera_SetViewportMatrix(&state->Viewport3D);
    // The W mode is restored with U and V, so a saved state comes back whole.
    for (int i = 0; i < 16; ++i)
        Graphics_DrawSetting_SetTextureAddressModesUVW(state->AddressModeU[i], state->AddressModeV[i],
                                                       state->AddressModeW[i], i);
    // The fill word is copied without setting StateChanged.
    if (state->FillWord != DrawSettings.FillWord) DrawSettings.FillWord = state->FillWord;
    // The anisotropy call is made without checking for a device.
    if (state->MaxAnisotropy != DrawSettings.MaxAnisotropy) {
        DrawSettings.MaxAnisotropy = state->MaxAnisotropy;
        Graphics_Dispatch_MaxAnisotropy_Set(state->MaxAnisotropy);
    }
    return 0;
}

// ---- The draw-call bracket ----

int Graphics_DrawSetting_DrawBegin(int graph) {
    // Both the library and the graphics module must be initialised.
    if (!LibraryCore.Initialised || !GraphicsSystemState.Initialised) return -1;
    // An empty draw area returns before the wait, so nothing is drawn and no handle is checked.
    if (DrawSettings.DrawAreaEmpty) return 0;
    Graphics_WaitWhileInactive();
    // A negative graph means no graph and skips the check.
    if (graph >= 0 && Graphics_Image_GetGraphRecord(graph, 0) == nullptr) return -1;
    // A dead blend graph is dropped instead of failing the draw.
    if (DrawSettings.BlendGraph > 0 && Graphics_Image_GetGraphRecord(DrawSettings.BlendGraph, 0) == nullptr)
        DrawSettings.BlendGraph = -1;
    // The 2D projection is set up only while Projection2DSet is clear.
    if (GraphicsSystemState.DeviceValid && !GraphicsTransform.Projection2DSet) Graphics_Camera_Setup2DMatrix();
    return 1;
}

int Graphics_DrawSetting_NeedsSubBlendEmulation(int graph) {
    // 1 only in mode 3, only when the device lacks subtractive blending, and only for a graph
    // whose original is in a hardware format.
    if (DrawSettings.BlendMode != 3 || GraphicsSystemState.SubtractiveBlendSupported) return 0;
    const GraphHandleRecord* record = Graphics_Image_GetGraphRecord(graph, 0);
    return record != nullptr && record->Orig->format.hardware ? 1 : 0;
}

namespace {

// Shared by the Begin and End below: Begin must run before End, and a second Begin before End
// overwrites them.
uint32_t SavedBright;
int SavedBlendParam;

// White fill of the rectangle with mode 3 at full strength: on a device without subtraction this
// inverts the destination.
void InvertRect(const RECT* rect) {
    // The blend mode stays at 3 afterwards; both callers set it again.
    SetBlendModeAndParam(3, 255);
    Graphics_Dispatch_DrawFillRect(rect->left, rect->top, rect->right, rect->bottom, MakeColorCode(255, 255, 255));
}

}  // namespace

// Full brightness keeps the white fill from being dimmed; the caller's brightness comes back
// before its draw, which runs in mode 5 with the saved parameter.
int Graphics_DrawSetting_SubBlendEmulateBegin(const RECT* rect) {
    SavedBright = DrawSettings.DrawBright;
    SavedBlendParam = DrawSettings.BlendParam;
    SetDrawColorBrightness(255, 255, 255);
    InvertRect(rect);
    SetDrawColorBrightness((SavedBright >> 16) & 0xFF, (SavedBright >> 8) & 0xFF, SavedBright & 0xFF);
    SetBlendModeAndParam(5, SavedBlendParam);
    return 0;
}

int Graphics_DrawSetting_SubBlendEmulateEnd(const RECT* rect) {
    // The brightness is read again here because it may have changed since Begin; the second
    // inversion runs at full brightness, then mode 3 returns with the saved parameter.
    const uint32_t bright = DrawSettings.DrawBright;
    SetDrawColorBrightness(255, 255, 255);
    InvertRect(rect);
    SetDrawColorBrightness((bright >> 16) & 0xFF, (bright >> 8) & 0xFF, bright & 0xFF);
    SetBlendModeAndParam(3, SavedBlendParam);
    return 0;
}

}  // namespace Vantrel
