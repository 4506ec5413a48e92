// Direct3D 11 normal-draw state: its cached setters, the normal-draw set-up over the blend-mode table,
// and the draw preparation from the core's draw settings.
// Stands on the call layer, the state cache, the vertex batch, the constant buffers, the built-in
// shader objects and the core's draw settings.
#include "graphics_d3d11/VtGraphicsD3D11NormalDraw.h"

#include <string.h>

#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsDrawSetting.h"
#include "graphics/VtGraphicsLight.h"
#include "graphics_d3d11/VtGraphicsD3D11Batch.h"
#include "graphics_d3d11/VtGraphicsD3D11ConstantBuffer.h"
#include "graphics_d3d11/VtGraphicsD3D11ShaderCode.h"
#include "graphics_d3d11/VtGraphicsD3D11State.h"

namespace Vantrel {

NormalDrawState D3D11NormalDrawState;

namespace {

// Local alias of the one normal-draw record; every setter, the set-up and the preparation in this
// file read and write it through this name.
NormalDrawState& State = D3D11NormalDrawState;

// True while a refresh is running, either through this record's Force or the state cache's Force;
// setters then re-apply values even when they are unchanged.
bool Forced() { return State.Force != 0 || D3D11StateCache.Force != 0; }
bool Changes(bool differs) { return differs || Forced(); }
// Draws the queued vertices with the old state before a value changes. It is skipped while forced,
// so a refresh never flushes.
void FlushBeforeChange() {
    if (!Forced()) Graphics_D3D11_VertexBatch_Flush(-1, 0);
}

// Copies one 4-byte value to a byte offset in the standard pixel-shader base constant buffer and
// marks it changed. Nothing happens before that buffer exists. The caller keeps offset plus 4
// inside the buffer.
void WritePSBase(uint32_t offset, const void* value) {
    D3D11ConstantBuffer* buffer = D3D11ConstantBufferState.Standard[D3D11CB_PS_BASE];
    if (buffer == nullptr) return;
    memcpy((uint8_t*)buffer->Data + offset, value, 4);
    buffer->Changed = 1;
}

// The pixel-shader base constants of a kind-1 blend graph wider than one step.
void BorderConstants(int param, int width, float out[4]) {
    // The width picks a bracket (scale, span, knee, tail). Example: width 64 and param 128 give h
    // = 128*1280/255 = 642 and c = 638. Since c < 1024, x = (255 - 158) / -255 = -0.380, so out =
    // {0, 0, 4, -0.380}. Param 0 gives c = 1280 and x = 64/255 = 0.251. Param 255 gives c = 0 and
    // x = -1.
    int scale, span, knee, tail;
    if (width <= 64) scale = 4, span = 1280, knee = 1024, tail = 64;
    else if (width <= 128) scale = 2, span = 768, knee = 512, tail = 128;
    else scale = 1, span = 512, knee = 256, tail = 255;
    const int h = param * span / 255;
    const int c = span - h;
    const float x = c < knee ? (float)(255 - c * 255 / knee) / -255.0f : (float)((c - knee) * tail / 256) / 255.0f;
    out[0] = 0.0f;
    out[1] = 0.0f;
    out[2] = (float)scale;
    out[3] = x;
}

// Maps setting 1 to back culling and 2 to front culling; any other value means no culling. It is
// only used to compare against the cached mode.
D3D11_CULL_MODE CullFromSetting(int mode) {
    return mode == 1 ? D3D11_CULL_BACK : mode == 2 ? D3D11_CULL_FRONT : D3D11_CULL_NONE;
}

}  // namespace

// ---- The set-up's choice ----

D3D11NormalDrawChoice Graphics_D3D11_NormalDraw_Choose(const D3D11NormalDrawInputs& in) {
    // Pure: reads only the inputs and the blend-mode table, touches no device or cached state, and
    // returns a zero-initialised choice filled in below.
    D3D11NormalDrawChoice out = {};
    const bool alphaFlag = in.AlphaChannel || in.CutOut;
    int preset;
    // Mode 3 picks row 16. Other non-zero modes pick their own row, or row 0 when out of range.
    // Mode 0 starts at row 14 (premultiplied) or row 0, and textured draws may switch to row 1. A
    // kind-1 graph of width 1 or less later resets any of these to 0.
    if (in.BlendMode == 3) {
        preset = 16;
    } else if (in.BlendMode != 0) {
        preset = in.BlendMode >= 0 && in.BlendMode < D3D11BlendPresetCount ? in.BlendMode : 0;
    } else {
        preset = in.Premultiplied ? 14 : 0;
        if (in.Textured) {
            // With a blend graph, kind 1 always blends to alpha, while kinds 0 and 2 do so only
            // with an alpha channel or cut-out. Without a graph, only the alpha channel counts;
            // cut-out alone does not.
            const bool toAlpha = in.BlendGraph ? (in.BlendGraphKind == 1 || ((in.BlendGraphKind == 0 || in.BlendGraphKind == 2) && alphaFlag))
                                               : in.AlphaChannel != 0;
            if (toAlpha) preset = 1;
        }
    }
    // Opaque means no alpha channel and no cut-out, plus either depth off or a blend graph
    // present. It selects the +2 textured shader variant.
    const bool opaque = !in.AlphaChannel && !in.CutOut && (!in.DepthEnabled || in.BlendGraph);
    const bool ignore = in.IgnoreTextureColor != 0;
    // The draw's own alpha test applies when its mode is not -1.
    const bool userTest = in.AlphaTestMode >= 0;
    auto userAlphaTest = [&]() {
        out.AlphaTestOn = 1;
        out.AlphaFunc = in.AlphaTestMode;
        out.AlphaRef = in.AlphaTestRef;
    };
    // The automatic test uses comparison 5 with the given reference. The user test copies the
    // draw's mode and reference unchanged.
    auto autoAlphaTest = [&](int reference) {
        out.AlphaTestOn = 1;
        out.AlphaFunc = 5;
        out.AlphaRef = reference;
    };

    if (!in.Textured) {
        out.VertexKind = 0;
        out.ShaderType = D3D11BlendModeTable[0].ShaderType;
        if (userTest) userAlphaTest();
    } else if (!in.BlendGraph) {
        out.VertexKind = 1;
        const D3D11BlendModeRow& row = D3D11BlendModeTable[preset];
        if (userTest) userAlphaTest();
        else if (in.CutOut) autoAlphaTest(16);
        else if (row.Blend.BlendEnable && row.DiscardTransparent) autoAlphaTest(0);
    } else {
        out.VertexKind = 2;
        const D3D11BlendModeRow& row = D3D11BlendModeTable[preset];
        if (in.BlendGraphKind == 0) {
            if (userTest) userAlphaTest();
            else if (in.CutOut || in.AlphaChannel || row.Blend.BlendEnable) autoAlphaTest(0);
            out.BaseConstantsSet = 1;
            out.BaseConstants[0] = out.BaseConstants[1] = out.BaseConstants[2] = 1.0f;
            // Kind 0 tints white with the ratio as alpha, e.g. ratio 128 gives 128/255 = 0.502.
            out.BaseConstants[3] = (float)in.BlendGraphParams[0] / 255.0f;
        } else if (in.BlendGraphKind == 1) {
            const int param = in.BlendGraphParams[0], width = in.BlendGraphParams[1];
            // Parameter 255 marks the batch to skip drawing. Kind 1 never uses the draw's own
            // alpha test.
            out.SkipDraw = param == 255;
            out.BaseConstantsSet = 1;
            if (width <= 1) {
                preset = 0;
                out.AlphaTestOn = 1;
                out.AlphaFunc = 7;
                // Width 0 or 1 forces row 0 and comparison 7 with the parameter as reference.
                // Parameter 0 with an alpha flag uses 1 instead. The base constants become {0, 0,
                // 1, 0} from the zeroed choice.
                out.AlphaRef = param == 0 && alphaFlag ? 1 : param;
                out.BaseConstants[2] = 1.0f;
            } else {
                BorderConstants(param, width, out.BaseConstants);
            }
        } else {
            // Kind 2, and any out-of-range kind, lands here.
            if (userTest) userAlphaTest();
            else if (row.Blend.BlendEnable) autoAlphaTest(0);
        }
    }
    out.Preset = preset;
    // Textured draws take the shader type from the final row, so the width-1 reset also changes
    // it.
    if (in.Textured) out.ShaderType = D3D11BlendModeTable[preset].ShaderType;
    // Only a test with a comparison other than 5 picks the tested shader variant; the automatic
    // test leaves it at 0.
    const int test = out.AlphaTestOn && out.AlphaFunc != 5 ? 1 : 0;
    if (!in.Textured) {
        // Untextured shaders come two per shader type: plain, then tested.
        out.PixelShader = D3D11SHADER_UNTEXTURED_PS + out.ShaderType * 2 + test;
    } else {
        const int group = in.BlendGraph ? 1 + (in.BlendGraphKind >= 0 && in.BlendGraphKind <= 2 ? in.BlendGraphKind : 0) : 0;
        // The textured pack is laid out as 56 entries per group, 8 per shader type, +4 to ignore
        // texture colour, +2 opaque, +1 tested. Example: kind 1, width 1, no alpha flags, no
        // ignore gives base + 112 + 8*type + 2 + 1. Out-of-range kinds fall into group 1.
        out.PixelShader = D3D11SHADER_TEXTURED_PS + group * 56 + out.ShaderType * 8 + (ignore ? 4 : 0) + (opaque ? 2 : 0) + test;
    }
    return out;
}

// ---- Set-up ----

int Graphics_D3D11_StateCache_Setup2D() {
    // Without a device it returns -1 and no flag is cleared.
    if (!D3D11Call_Device_Exists()) return -1;
    State.SetupNeeded = 0;
    State.TextureChanged = 0;
    // Set every time, so the next readiness check asks for a preparation again.
    State.StateChanged = 1;
    D3D11NormalDrawInputs in = {};
    in.BlendMode = State.BlendMode;
    in.Premultiplied = DrawSettings.PremultipliedAlpha;
    in.Textured = State.DrawTexture != nullptr;
    in.BlendGraph = State.BlendTexture != nullptr;
    in.BlendGraphKind = State.BlendGraphKind;
    in.BlendGraphParams[0] = State.BlendGraphParams[0];
    in.BlendGraphParams[1] = State.BlendGraphParams[1];
    in.AlphaChannel = State.AlphaBlendWanted;
    in.CutOut = State.AlphaTestWanted;
    in.AlphaTestMode = State.AlphaTestMode;
    in.AlphaTestRef = State.AlphaTestRef;
    in.IgnoreTextureColor = State.IgnoreTextureColor;
    // Read from the cached depth state, which the preparation updates before it calls this set-up.
    in.DepthEnabled = D3D11StateCache.DepthStencilDesc.DepthEnable;
    const D3D11NormalDrawChoice choice = Graphics_D3D11_NormalDraw_Choose(in);

    D3D11VertexBatchRecord& batch = D3D11VertexBatch;
    // A change of vertex kind or skip flag flushes first, so queued vertices are drawn with the
    // kind they were built for.
    if (batch.Kind != choice.VertexKind || batch.SkipDraw != choice.SkipDraw) {
        FlushBeforeChange();
        batch.Kind = choice.VertexKind;
        batch.SkipDraw = choice.SkipDraw;
    }
    if (in.Textured) {
        ID3D11ShaderResourceView* views[2] = {State.DrawTextureView, State.BlendTextureView};
        // Slot 1 carries the blend graph only when one is used; untextured draws bind nothing.
        Graphics_D3D11_StateCache_SetPSShaderResources(0, in.BlendGraph ? 2 : 1, views);
    }
    // With no test, reference -1 and comparison 5 are sent.
    Graphics_D3D11_StateCache_SetAlphaTestRef(choice.AlphaTestOn ? choice.AlphaRef : -1);
    Graphics_D3D11_StateCache_SetAlphaTestFunc(choice.AlphaTestOn ? choice.AlphaFunc : 5);
    // When not set, the previous blend-graph constants stay as they were.
    if (choice.BaseConstantsSet)
        Graphics_D3D11_StateCache_SetBlendGraphParams(choice.BaseConstants[0], choice.BaseConstants[1],
                                                      choice.BaseConstants[2], choice.BaseConstants[3]);
    const int32_t* p = State.BlendParams;
    Graphics_D3D11_StateCache_SetBlendStateKey(choice.Preset, p[0], p[1], p[2], p[3], p[4], p[5], p[6], State.KeepDestAlpha);
    // A missing shader entry leaves the current shader bound. Rebinding happens only on a change
    // or while forced.
    ID3D11PixelShader* shader = D3D11ShaderObjects.PixelShader[choice.PixelShader];
    if (shader != nullptr && (shader != D3D11StateCache.PixelShader || Forced()))
        Graphics_D3D11_StateCache_SetPixelShader(shader, 1);
    return 0;
}

// ---- Setters ----

int Graphics_D3D11_StateCache_SetDrawTexture(ID3D11Texture2D* texture, ID3D11ShaderResourceView* view) {
    if (!D3D11Call_Device_Exists()) return -1;
    // Every setter returns -1 without a device, and returns 0 without flushing when nothing
    // differs and nothing is forced.
    if (!Changes(State.DrawTexture != texture || State.DrawTextureView != view)) return 0;
    FlushBeforeChange();
    State.TextureChanged = 1;
    // Only a switch between textured and untextured asks for set-up. Swapping one texture for
    // another still reaches set-up through TextureChanged.
    if ((State.DrawTexture == nullptr) != (texture == nullptr)) State.SetupNeeded = 1;
    State.DrawTexture = texture;
    State.DrawTextureView = view;
    State.StateChanged = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetBlendTexture(ID3D11Texture2D* texture, ID3D11ShaderResourceView* view, int width,
                                              int height) {
    if (!D3D11Call_Device_Exists()) return -1;
    if (!Changes(State.BlendTexture != texture || State.BlendTextureView != view)) return 0;
    FlushBeforeChange();
    State.TextureChanged = 1;
    State.StateChanged = 1;
    if ((State.BlendTexture == nullptr) != (texture == nullptr)) State.SetupNeeded = 1;
    State.BlendTexture = texture;
    State.BlendTextureView = view;
    // The size is kept only with a texture. A zero side gives reciprocal 0 rather than dividing by
    // zero; width 256 gives 0.00390625.
    if (texture != nullptr) {
        State.BlendWidth = width;
        State.BlendHeight = height;
        State.BlendInvWidth = width != 0 ? 1.0f / (float)width : 0.0f;
        State.BlendInvHeight = height != 0 ? 1.0f / (float)height : 0.0f;
    }
    return 0;
}

int Graphics_D3D11_StateCache_SetBlendGraphParam(int kind, const int* params) {
    if (!D3D11Call_Device_Exists()) return -1;
    // Parameters are normalised before comparing: kind 0 keeps one, kind 1 keeps two, and other
    // kinds or null parameters keep zeros. So kind 2 with different parameters counts as
    // unchanged.
    int values[2] = {0, 0};
    if (params != nullptr && (kind == 0 || kind == 1)) values[0] = params[0];
    if (params != nullptr && kind == 1) values[1] = params[1];
    if (!Changes(State.BlendGraphKind != kind || State.BlendGraphParams[0] != values[0] ||
                 State.BlendGraphParams[1] != values[1]))
        return 0;
    FlushBeforeChange();
    State.BlendGraphKind = kind;
    State.BlendGraphParams[0] = values[0];
    State.BlendGraphParams[1] = values[1];
    State.SetupNeeded = 1;
    State.StateChanged = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetAlphaTest(int mode, int reference) {
    if (!D3D11Call_Device_Exists()) return -1;
    if (!Changes(State.AlphaTestMode != mode || State.AlphaTestRef != reference)) return 0;
    FlushBeforeChange();
    State.AlphaTestMode = mode;
    State.AlphaTestRef = reference;
    State.StateChanged = 1;
    State.SetupNeeded = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetBlendMode(int mode, const int* params, int alphaTestWanted, int alphaBlendWanted) {
    if (!D3D11Call_Device_Exists()) return -1;
    int values[7] = {};
    // Null parameters count as seven zeros. The comparison covers the mode, all seven values and
    // both alpha wishes.
    if (params != nullptr) memcpy(values, params, sizeof(values));
    if (!Changes(State.BlendMode != mode || memcmp(State.BlendParams, values, sizeof(values)) != 0 ||
                 State.AlphaTestWanted != alphaTestWanted || State.AlphaBlendWanted != alphaBlendWanted))
        return 0;
    FlushBeforeChange();
    State.BlendMode = mode;
    memcpy(State.BlendParams, values, sizeof(values));
    State.AlphaTestWanted = alphaTestWanted;
    State.AlphaBlendWanted = alphaBlendWanted;
    State.StateChanged = 1;
    State.SetupNeeded = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetIgnoreTextureColor(int flag) {
    if (!D3D11Call_Device_Exists()) return -1;
    if (!Changes(State.IgnoreTextureColor != flag)) return 0;
    FlushBeforeChange();
    State.IgnoreTextureColor = flag;
    const float value = flag ? 1.0f : 0.0f;
    // The same float goes to the three floats at byte offsets 36, 40 and 44. StateChanged is not
    // set here, only SetupNeeded.
    for (int i = 0; i < 3; ++i) WritePSBase(D3D11CB4_IGNORE_COLOUR + 4 * i, &value);
    State.SetupNeeded = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetPSSwitch(int index, int flag) {
    if (!D3D11Call_Device_Exists()) return -1;
    if (index < 0 || index > 2) return -1;
    // Any non-zero flag is stored as 1, so flag 5 matches a stored 1 and changes nothing.
    const int value = flag != 0;
    if (!Changes(State.Switch[index] != value)) return 0;
    FlushBeforeChange();
    State.Switch[index] = value;
    // Switch 0 is written as a float at offset 48; switches 1 and 2 are written as integers at
    // offsets 52 and 56.
    if (index == 0) {
        const float f = value ? 1.0f : 0.0f;
        WritePSBase(D3D11CB4_SWITCHES, &f);
    } else {
        WritePSBase(D3D11CB4_SWITCHES + 4 * index, &value);
    }
    State.StateChanged = 1;
    return 0;
}

void Graphics_D3D11_NormalDraw_Refresh() {
    if (!D3D11Call_Device_Exists()) return;
    // Force makes each setter below apply and skip the flush; it is cleared once all have run. The
    // alpha test and blend-graph parameters are not re-sent here.
    State.Force = 1;
    Graphics_D3D11_StateCache_SetDrawTexture(nullptr, nullptr);
    Graphics_D3D11_StateCache_SetBlendTexture(nullptr, nullptr, 0, 0);
    const int32_t mode = State.BlendMode;
    int32_t params[7];
    // Copied first so the setter's memcpy does not read from and write to the same array.
    memcpy(params, State.BlendParams, sizeof(params));
    Graphics_D3D11_StateCache_SetBlendMode(mode, params, 0, 0);
    Graphics_D3D11_StateCache_SetIgnoreTextureColor(State.IgnoreTextureColor);
    for (int i = 0; i < 3; ++i) Graphics_D3D11_StateCache_SetPSSwitch(i, State.Switch[i]);
    State.Force = 0;
}

void Graphics_D3D11_NormalDraw_Reset() {
    memset(&State, 0, sizeof(State));
    // -1 means no user alpha test. SetupNeeded makes the first preparation run the set-up, and
    // Prepared starts at 0.
    State.AlphaTestMode = -1;
    State.SetupNeeded = 1;
}

// ---- Draw preparation ----

int Graphics_D3D11_DrawStateNeedsPrepare(uint32_t flags) {
    // A preparation is needed after any change flag, a different flag word, or before the first
    // preparation.
    return DrawSettings.StateChanged || State.StateChanged || flags != State.LastFlags || !State.Prepared;
}

void Graphics_D3D11_PrepareDrawState(uint32_t flags) {
    if (!D3D11Call_Device_Exists()) return;
    D3D11StateCacheRecord& cache = D3D11StateCache;
    const DrawSettingsRecord& settings = DrawSettings;
    // Cleared first, so any setter below that sets StateChanged again makes the next check ask for
    // another preparation.
    State.StateChanged = 0;
    DrawSettings.StateChanged = 0;

    // Lighting: the pixel-shader choice reads the cached switch, so switching off sends nothing.
    if ((flags & DRAWPREP_LIGHTING) && !settings.LightingOff) {
        // Changed lights, or a forced resend, refresh all device lights. Otherwise lighting is
        // only enabled when the cache has it off.
        if (settings.LightsChanged || LightState.ForceResend) Graphics_Light_RefreshDeviceLights();
        else if (!cache.LightingEnable) Graphics_D3D11_Lighting_SetEnable(1);
    } else if (cache.LightingEnable) {
        FlushBeforeChange();
        cache.LightingEnable = 0;
        State.StateChanged = 1;
    }
    // The material is sent only when flagged, and the flag is cleared before sending.
    if (settings.MaterialChanged) {
        DrawSettings.MaterialChanged = 0;
        Graphics_D3D11_StateCache_SetMaterial(settings.MaterialDiffuse, settings.MaterialAmbient,
                                              settings.MaterialSpecular, settings.MaterialEmissive,
                                              settings.MaterialPower);
        Graphics_D3D11_StateCache_SetMaterialColorSource(settings.MaterialColorSource);
    }
    Graphics_D3D11_StateCache_SetVSSwitch0(1);
    Graphics_D3D11_StateCache_SetVSSwitch1(1);
    Graphics_D3D11_StateCache_SetVSSwitch2((flags & DRAWPREP_SPECULAR) != 0);

    // Each depth array holds enable, write enable, comparison and bias. When depth is off, only
    // the cached write mask is cleared and marked dirty.
    const int32_t* depth = (flags & DRAWPREP_DEPTH_3D) ? settings.Depth3D : settings.DepthNormal;
    if (depth[0]) {
        Graphics_D3D11_StateCache_SetDepthEnable(1);
        Graphics_D3D11_StateCache_SetDepthWriteEnable(depth[1]);
        Graphics_D3D11_StateCache_SetDepthFunc((D3D11_COMPARISON_FUNC)depth[2]);
        Graphics_D3D11_StateCache_SetDepthBias(depth[3]);
    } else {
        Graphics_D3D11_StateCache_SetDepthEnable(0);
        if (cache.DepthStencilDesc.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL) {
            FlushBeforeChange();
            cache.DepthStencilDesc.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
            cache.DepthStencilDirty = 1;
            State.StateChanged = 1;
        }
    }
    // Any fill word other than wireframe draws solid.
    const D3D11_FILL_MODE fill = settings.FillWord == D3D11_FILL_WIREFRAME ? D3D11_FILL_WIREFRAME : D3D11_FILL_SOLID;
    if (cache.RasterizerDesc.FillMode != fill) {
        Graphics_D3D11_StateCache_SetFillMode(fill);
        State.StateChanged = 1;
    }
    const int fog = (flags & DRAWPREP_FOG) && settings.FogEnable ? 1 : 0;
    if (cache.FogEnable[0] != fog) Graphics_D3D11_StateCache_SetFogEnable(fog);

    // With KEEP_BLEND the blend mode, alpha test and set-up are left as they are.
    if (!(flags & DRAWPREP_KEEP_BLEND)) {
        int test = 0, blend = 0;
        // Alpha wishes arise only for textured, transparent draws with an alpha channel or
        // cut-out. Blend modes other than 0 and 8, or draw mode 1 without PIXEL_EXACT, turn on
        // blending alone. Otherwise cut-out asks for a test and the alpha channel asks for
        // blending.
        if ((flags & DRAWPREP_TEXTURED) && (flags & DRAWPREP_TRANS) && (flags & (DRAWPREP_ALPHA_CHANNEL | DRAWPREP_CUT_OUT))) {
            if (settings.BlendMode != 0 && settings.BlendMode != 8) {
                blend = 1;
            } else if (!(flags & DRAWPREP_PIXEL_EXACT) && settings.DrawMode == 1) {
                blend = 1;
            } else {
                test = (flags & DRAWPREP_CUT_OUT) != 0;
                blend = (flags & DRAWPREP_ALPHA_CHANNEL) != 0;
            }
        }
        if (State.IgnoreTextureColor != settings.IgnoreTextureColor)
            Graphics_D3D11_StateCache_SetIgnoreTextureColor(settings.IgnoreTextureColor);
        Graphics_D3D11_StateCache_SetBlendMode(settings.BlendMode, settings.BlendFactor, test, blend);
        Graphics_D3D11_StateCache_SetAlphaTest(settings.AlphaTestMode, settings.AlphaTestParam);
        // Runs after the blend and alpha setters, because they are what set SetupNeeded. It also
        // runs when shaders are usable but no pixel shader is cached yet.
        if (State.SetupNeeded || State.TextureChanged || (GraphicsSystemState.ShadersUsable && cache.PixelShader == nullptr))
            Graphics_D3D11_StateCache_Setup2D();
    }

    if (cache.DrawMode != settings.DrawMode) Graphics_D3D11_StateCache_SetDrawMode(settings.DrawMode);
    if (cache.AllMaxAnisotropy != settings.MaxAnisotropy) Graphics_D3D11_StateCache_SetMaxAnisotropy(settings.MaxAnisotropy, -1);

    if (flags & DRAWPREP_CULLING) {
        // Compared through the mapped mode, but the raw setting is what gets passed on.
        const D3D11_CULL_MODE cull = CullFromSetting(settings.CullMode);
        if (cache.RasterizerDesc.CullMode != cull) Graphics_D3D11_StateCache_SetCullMode(settings.CullMode);
    } else if (cache.RasterizerDesc.CullMode != D3D11_CULL_NONE) {
        FlushBeforeChange();
        cache.RasterizerDesc.CullMode = D3D11_CULL_NONE;
        cache.RasterizerDirty = 1;
        State.StateChanged = 1;
    }

    // Texture matrix slot 0 is cleared once, at the first preparation.
    if (!State.Prepared) {
        Graphics_D3D11_StateCache_SetTextureMatrix(0, nullptr);
        State.Prepared = 1;
        State.StateChanged = 1;
    }

    if (flags & DRAWPREP_ADDRESS_MODES) {
        for (int slot = 0; slot < D3D11SamplerCount; ++slot) {
            const auto u = (D3D11_TEXTURE_ADDRESS_MODE)settings.AddressModeU[slot];
            const auto v = (D3D11_TEXTURE_ADDRESS_MODE)settings.AddressModeV[slot];
            const D3D11_SAMPLER_DESC& desc = cache.SamplerDesc[slot];
            // When U and V differ, each is sent only if it changed. When they match, both are sent
            // together if either differs.
            if (u != v) {
                if (desc.AddressU != u) Graphics_D3D11_StateCache_SetAddressU(u, slot);
                if (desc.AddressV != v) Graphics_D3D11_StateCache_SetAddressV(v, slot);
            } else if (desc.AddressU != u || desc.AddressV != v) {
                Graphics_D3D11_StateCache_SetAddressU(u, slot);
                Graphics_D3D11_StateCache_SetAddressV(v, slot);
            }
        }
    } else {
        // Without the address-mode flag, the first five sampler slots are put back to clamp.
        for (int slot = 0; slot < 5; ++slot) {
            const D3D11_SAMPLER_DESC& desc = cache.SamplerDesc[slot];
            if (desc.AddressU != D3D11_TEXTURE_ADDRESS_CLAMP || desc.AddressV != D3D11_TEXTURE_ADDRESS_CLAMP) {
                Graphics_D3D11_StateCache_SetAddressU(D3D11_TEXTURE_ADDRESS_CLAMP, slot);
                Graphics_D3D11_StateCache_SetAddressV(D3D11_TEXTURE_ADDRESS_CLAMP, slot);
            }
        }
    }
    // Recorded last, for the next readiness check to compare against.
    State.LastFlags = flags;
}

}  // namespace Vantrel
