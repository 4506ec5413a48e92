// Direct3D 9 lighting, material, fog and view state: the fixed-function call and the built-in shaders'
// registers from one setter, and the light registers kept in step with the material and the view.
// Stands on the call layer, the state cache, the shader-constant manager, the vertex batch (through the
// core's flush switch) and the graphics core's view matrix.
#include "graphics_d3d9/VtGraphicsD3D9Light.h"

#include <math.h>
#include <string.h>

#include "foundation/VtBaseFunc.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsCamera.h"
#include "graphics/VtGraphicsDispatch.h"
#include "graphics/VtGraphicsDrawSetting.h"
#include "graphics/VtGraphicsLight.h"
#include "graphics/VtMatrix.h"
#include "graphics_d3d9/VtGraphicsD3D9ShaderConstant.h"
#include "graphics_d3d9/VtGraphicsD3D9State.h"

namespace Vantrel {

namespace {

// Every setter in this file reads and writes the device state cache through this alias; while its
// Force flag is set, setters skip the equal-value checks and write the device and the registers
// anyway.
D3D9DeviceStateCacheRecord& Cache = D3D9DeviceStateCache;

// The file's return convention: 0 when the device call gives D3D_OK, -1 for any other result.
int Result(HRESULT result) { return result == D3D_OK ? 0 : -1; }

// Vertices already batched under the old state are drawn before a state changes; during a forced
// pass, such as the restore below, no flush is made.
void FlushBeforeChange() {
    if (!Cache.Force) Graphics_Dispatch_VertexBatch_Flush(0);
}

// Float render states are passed as their bit pattern in a DWORD; for example, 1.0f goes as
// 0x3F800000.
DWORD FloatBits(float value) {
    DWORD bits;
    memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// Writes `count` four-float registers, starting at register `first`, into layer 0 of the vertex
// float constants.
void VertexFloats(int first, const float* values, int count) {
    Graphics_D3D9_ShaderConstant_SetValues(&D3D9ShaderConstants, D3D9CONST_VERTEX_FLOAT, 0, first, values, count, 1);
}

void PixelFloats(int first, const float* values, int count) {
    Graphics_D3D9_ShaderConstant_SetValues(&D3D9ShaderConstants, D3D9CONST_PIXEL_FLOAT, 0, first, values, count, 1);
}

void VertexBool(int reg, bool value) {
    const BOOL word = value ? TRUE : FALSE;
    Graphics_D3D9_ShaderConstant_SetValues(&D3D9ShaderConstants, D3D9CONST_VERTEX_BOOL, 0, reg, &word, 1, 1);
}

void ColourFloats(const D3DCOLORVALUE& c, float out[4]) {
    out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = c.a;
}

// The registers of one light as the shaders read them (seven for the position-dependent part).
void LightRegisters(const D3DLIGHT9& light, const D3DMATRIX& view, float out[7][4]) {
    const D3DVECTOR& p = light.Position;
    const D3DVECTOR& d = light.Direction;
    for (int c = 0; c < 3; ++c) {
        out[0][c] = p.x * view.m[0][c] + p.y * view.m[1][c] + p.z * view.m[2][c] + view.m[3][c];
        out[1][c] = d.x * view.m[0][c] + d.y * view.m[1][c] + d.z * view.m[2][c];
    }
    out[0][3] = 1.0f;
    out[1][3] = 0.0f;
    ColourFloats(light.Diffuse, out[2]);
    ColourFloats(light.Specular, out[3]);
    ColourFloats(light.Ambient, out[4]);
    out[5][0] = light.Range * light.Range;
    out[5][1] = light.Falloff;
    out[5][2] = light.Attenuation0;
    out[5][3] = light.Attenuation1;
    float sine, cosTheta, cosPhi;
    // Only the cosines are kept; the sine is written and ignored. For example, theta = pi/2 and
    // phi = pi give 0.7071 - 0 and a reciprocal of about 1.414.
    BaseFunc_SinCos(light.Theta * 0.5f, &sine, &cosTheta);
    BaseFunc_SinCos(light.Phi * 0.5f, &sine, &cosPhi);
    const float difference = cosTheta - cosPhi;
    out[6][0] = light.Attenuation2;
    out[6][1] = cosPhi;
    // Equal cone angles would divide by zero, so a large fixed value stands in for the reciprocal.
    out[6][2] = fabsf(difference) < 1e-7f ? 100000.0f : 1.0f / difference;
    out[6][3] = 0.0f;
}

// The view-space position and direction of light `index` (below 6) for `view`.
void SendLightPlacement(int index, const D3DMATRIX& view) {
    float regs[7][4];
    LightRegisters(Cache.Light[index], view, regs);
    if (index < D3D9VertexShaderLightCount) VertexFloats(D3D9VertexRegister_Light + 7 * index, regs[0], 2);
    PixelFloats(D3D9PixelRegister_Light + 7 * index, regs[0], 2);
}

// The core's matrix is used rather than the device's, so light positions sent by SetLight and by
// SetViewMatrix are placed by the same view.
D3DMATRIX CoreView() {
    static_assert(sizeof(MatrixF) == sizeof(D3DMATRIX), "both are 4 x 4 floats");
    D3DMATRIX view;
    memcpy(&view, &GraphicsTransform.ViewF, sizeof(view));
    return view;
}

// VS c43: where the diffuse and specular colours come from.
void SendMaterialSource() {
    // Each component is 1 only for a source flag of exactly 1, else 0.
    const float source[4] = {Cache.DiffuseMaterialSource == 1 ? 1.0f : 0.0f,
                             Cache.SpecularMaterialSource == 1 ? 1.0f : 0.0f, 0.0f, 0.0f};
    VertexFloats(D3D9VertexRegister_MaterialSource, source, 1);
}

// VS c10: the linear fog's scale and offset, the density and e.
void SendFogConstants() {
    const float range = Cache.FogEnd - Cache.FogStart;
    float fog[4] = {0.0f, 0.0f, Cache.FogDensity, 0.0f};
    if (range != 0.0f) fog[0] = Cache.FogEnd / range, fog[1] = -1.0f / range;
    const DWORD e = 0x402DF854;
    memcpy(&fog[3], &e, sizeof(float));
    VertexFloats(D3D9VertexRegister_Fog, fog, 1);
}

// A fog mode other than none turns the shaders' fog on; a later fog enable of 0 turns it off again.
void SendFogModeBools() {
    // Without usable shaders, none of the fog bools are written.
    if (!GraphicsSystemState.ShadersUsable) return;
    VertexBool(D3D9VertexBool_Fog + 0, Cache.FogMode == D3DFOG_LINEAR);
    VertexBool(D3D9VertexBool_Fog + 1, Cache.FogMode == D3DFOG_EXP);
    VertexBool(D3D9VertexBool_Fog + 2, Cache.FogMode == D3DFOG_EXP2);
    VertexBool(D3D9VertexBool_Fog + 3, Cache.FogMode != D3DFOG_NONE);
}

bool SameMaterial(const D3DMATERIAL9& a, const D3DMATERIAL9& b) { return memcmp(&a, &b, sizeof(a)) == 0; }

}  // namespace

// For each enabled cached light up to LightMaxIndex, the product of the light's ambient and the
// material's ambient goes into the ambient slot (register 4) of its block. Then the global ambient
// times the material ambient, plus the emissive, goes into one shared register; for example, 0.2 *
// 0.5 + 0.1 = 0.2. Every material, light, enable and ambient setter ends here.
int Graphics_D3D9_StateCache_RefreshLightConstants() {
    const D3DCOLORVALUE& material = Cache.Material.Ambient;
    for (int i = 0; i <= Cache.LightMaxIndex && i < D3D9LightCacheCount; ++i) {
        if (!Cache.LightEnable[i]) continue;
        const D3DCOLORVALUE& light = Cache.Light[i].Ambient;
        const float ambient[4] = {light.r * material.r, light.g * material.g, light.b * material.b, light.a * material.a};
        if (i < D3D9VertexShaderLightCount) {
            VertexFloats(D3D9VertexRegister_Light + 7 * i + 4, ambient, 1);
            // The per-light colour block of the pixel shader is three registers wide; its third
            // register is the ambient.
            PixelFloats(D3D9PixelRegister_LightColor + 3 * i + 2, ambient, 1);
        }
        if (i < D3D9ShaderLightCount) PixelFloats(D3D9PixelRegister_Light + 7 * i + 4, ambient, 1);
    }
    const float* global = Cache.GlobalAmbient;
    const D3DCOLORVALUE& emissive = Cache.Material.Emissive;
    const float sum[4] = {global[0] * material.r + emissive.r, global[1] * material.g + emissive.g,
                          global[2] * material.b + emissive.b, global[3] * material.a + emissive.a};
    VertexFloats(D3D9VertexRegister_AmbientEmissive, sum, 1);
    PixelFloats(D3D9PixelRegister_AmbientEmissive, sum, 1);
    return 0;
}

// Unlike the other setters, this one returns 0 when there is no device. The ARGB word is kept as
// RGBA floats; for example, 0x80FF4000 gives 1.0, 0.251, 0.0, 0.502.
int Graphics_D3D9_StateCache_SetAmbientColor(D3DCOLOR color) {
    if (!D3D9Call_Device_Exists()) return 0;
    FlushBeforeChange();
    const int result = Result(D3D9Call_Device_SetRenderState(D3DRS_AMBIENT, color));
    Cache.GlobalAmbient[0] = (float)(color >> 16 & 0xFF) / 255.0f;
    Cache.GlobalAmbient[1] = (float)(color >> 8 & 0xFF) / 255.0f;
    Cache.GlobalAmbient[2] = (float)(color & 0xFF) / 255.0f;
    Cache.GlobalAmbient[3] = (float)(color >> 24) / 255.0f;
    Graphics_D3D9_StateCache_RefreshLightConstants();
    return result;
}

int Graphics_D3D9_StateCache_SetMaterial(const D3DMATERIAL9* material) {
    if (!D3D9Call_Device_Exists()) return -1;
    if (material == nullptr) return -1;
    // The core's four further material values (where the lit colours come from) travel with the material.
    float extra[4];
    // The extras are part of the cache comparison, so a change to the core's colour-source
    // settings alone still resends the material.
    for (int i = 0; i < 4; ++i) extra[i] = (float)DrawSettings.MaterialColorSource[i];
    if (!Cache.Force && SameMaterial(Cache.Material, *material) && memcmp(Cache.MaterialExtra, extra, sizeof(extra)) == 0)
        return 0;
    FlushBeforeChange();
    const int result = Result(D3D9Call_Device_SetMaterial(material));
    Cache.Material = *material;
    memcpy(Cache.MaterialExtra, extra, sizeof(extra));
    // Three registers are sent: diffuse, specular, and then power followed by the first three
    // extras.
    float values[3][4];
    ColourFloats(material->Diffuse, values[0]);
    ColourFloats(material->Specular, values[1]);
    values[2][0] = material->Power;
    values[2][1] = Cache.MaterialExtra[0];
    values[2][2] = Cache.MaterialExtra[1];
    values[2][3] = Cache.MaterialExtra[2];
    VertexFloats(D3D9VertexRegister_Material, values[0], 3);
    PixelFloats(D3D9PixelRegister_Material, values[0], 3);
    Graphics_D3D9_StateCache_RefreshLightConstants();
    return result;
}

int Graphics_D3D9_StateCache_SetDiffuseMaterialSource(int flag) {
    if (!D3D9Call_Device_Exists()) return -1;
    if (!Cache.Force && Cache.DiffuseMaterialSource == flag) return 0;
    FlushBeforeChange();
    // Any nonzero flag takes the colour from the vertex's diffuse colour, and zero takes it from
    // the material; the shader register set after this tests for exactly 1.
    const int result = Result(D3D9Call_Device_SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, flag ? D3DMCS_COLOR1 : D3DMCS_MATERIAL));
    Cache.DiffuseMaterialSource = flag;
    SendMaterialSource();
    return result;
}

int Graphics_D3D9_StateCache_SetSpecularMaterialSource(int flag) {
    if (!D3D9Call_Device_Exists()) return -1;
    if (!Cache.Force && Cache.SpecularMaterialSource == flag) return 0;
    FlushBeforeChange();
    const int result = Result(D3D9Call_Device_SetRenderState(D3DRS_SPECULARMATERIALSOURCE, flag ? D3DMCS_COLOR2 : D3DMCS_MATERIAL));
    Cache.SpecularMaterialSource = flag;
    SendMaterialSource();
    return result;
}

// The device call is made for any index of 0 or more. The cache keeps only indices below
// D3D9LightCacheCount, and only indices below D3D9ShaderLightCount reach the registers. Vertex
// registers and the bool switches go only to the vertex shader's lights.
int Graphics_D3D9_StateCache_SetLight(int index, const D3DLIGHT9* light) {
    if (!D3D9Call_Device_Exists()) return -1;
    if (index < 0 || light == nullptr) return -1;
    FlushBeforeChange();
    const int result = Result(D3D9Call_Device_SetLight((DWORD)index, light));
    if (index >= D3D9LightCacheCount) return result;
    Cache.Light[index] = *light;
    if (index < D3D9ShaderLightCount) {
        float regs[7][4];
        LightRegisters(*light, CoreView(), regs);
        if (index < D3D9VertexShaderLightCount) {
            VertexFloats(D3D9VertexRegister_Light + 7 * index, regs[0], 7);
            PixelFloats(D3D9PixelRegister_LightColor + 3 * index, regs[2], 3);
            const bool placed = light->Type == D3DLIGHT_POINT || light->Type == D3DLIGHT_SPOT;
            // In each light's three bools, slot +1 is set for point and spot lights (they have a
            // position) and slot +2 for spot lights; slot +0, the enable, belongs to
            // SetLightEnable.
            VertexBool(D3D9VertexBool_Light + 3 * index + 1, placed);
            VertexBool(D3D9VertexBool_Light + 3 * index + 2, light->Type == D3DLIGHT_SPOT);
        }
        PixelFloats(D3D9PixelRegister_Light + 7 * index, regs[0], 7);
        Graphics_D3D9_StateCache_RefreshLightConstants();
    }
    return result;
}

int Graphics_D3D9_StateCache_SetLightEnable(int index, int flag) {
    if (!D3D9Call_Device_Exists()) return -1;
    if (index < 0) return -1;
    FlushBeforeChange();
    const int result = Result(D3D9Call_Device_LightEnable((DWORD)index, flag ? TRUE : FALSE));
    if (index >= D3D9LightCacheCount) return result;
    Cache.LightEnable[index] = flag ? 1 : 0;
    // Enabling a light raises the highest-index mark. Disabling the light at that mark scans down
    // to the next enabled one, stopping at 0; for example, with 0, 2 and 5 enabled, disabling 5
    // leaves the mark at 2.
    if (flag && index > Cache.LightMaxIndex) Cache.LightMaxIndex = index;
    if (!flag && index == Cache.LightMaxIndex) {
        int highest = index - 1;
        while (highest > 0 && !Cache.LightEnable[highest]) --highest;
        Cache.LightMaxIndex = highest > 0 ? highest : 0;
    }
    if (index < D3D9VertexShaderLightCount && GraphicsSystemState.ShadersUsable)
        VertexBool(D3D9VertexBool_Light + 3 * index, flag != 0);
    Graphics_D3D9_StateCache_RefreshLightConstants();
    return result;
}

int Graphics_D3D9_StateCache_SetFogEnable(int flag) {
    if (!D3D9Call_Device_Exists()) return -1;
    // The shaders' fog switch follows every call: a fog mode may have turned it on without the device's
    // fog enable changing.
    VertexBool(D3D9VertexBool_Fog + 3, flag != 0);
    // The early return comes after the bool write, so a repeated equal flag still resets the
    // shaders' switch.
    if (!Cache.Force && Cache.FogEnable == flag) return 0;
    FlushBeforeChange();
    const int result = Result(D3D9Call_Device_SetRenderState(D3DRS_FOGENABLE, flag ? TRUE : FALSE));
    Cache.FogEnable = flag;
    return result;
}

int Graphics_D3D9_StateCache_SetFogMode(int mode) {
    if (!D3D9Call_Device_Exists()) return -1;
    if (!Cache.Force && Cache.FogMode == mode) return 0;
    FlushBeforeChange();
    const int result = Result(D3D9Call_Device_SetRenderState(D3DRS_FOGVERTEXMODE, (DWORD)mode));
    Cache.FogMode = mode;
    SendFogModeBools();
    return result;
}

int Graphics_D3D9_StateCache_SetFogColor(D3DCOLOR color) {
    if (!D3D9Call_Device_Exists()) return -1;
    if (!Cache.Force && Cache.FogColor == color) return 0;
    FlushBeforeChange();
    const int result = Result(D3D9Call_Device_SetRenderState(D3DRS_FOGCOLOR, color));
    Cache.FogColor = color;
    // The pixel register takes the fog colour with alpha forced to 1; for example, 0x00FF8000
    // gives 1.0, 0.502, 0.0, 1.0.
    const float colour[4] = {(float)(color >> 16 & 0xFF) / 255.0f, (float)(color >> 8 & 0xFF) / 255.0f,
                             (float)(color & 0xFF) / 255.0f, 1.0f};
    PixelFloats(D3D9PixelRegister_FogColor, colour, 1);
    return result;
}

int Graphics_D3D9_StateCache_SetFogStartEnd(float start, float end) {
    if (!D3D9Call_Device_Exists()) return -1;
    FlushBeforeChange();
    // Start and end are compared separately. Both are cached even when a device call fails, and
    // either failure makes the result -1.
    int result = 0;
    if (Cache.Force || Cache.FogStart != start) {
        if (D3D9Call_Device_SetRenderState(D3DRS_FOGSTART, FloatBits(start)) != D3D_OK) result = -1;
        Cache.FogStart = start;
        SendFogConstants();
    }
    if (Cache.Force || Cache.FogEnd != end) {
        if (D3D9Call_Device_SetRenderState(D3DRS_FOGEND, FloatBits(end)) != D3D_OK) result = -1;
        Cache.FogEnd = end;
    }
    // Also for the values the device already has: the register starts empty, not at the defaults'
    // start 0 and end 1.
    SendFogConstants();
    return result;
}

int Graphics_D3D9_StateCache_SetFogDensity(float density) {
    if (!D3D9Call_Device_Exists()) return -1;
    if (!Cache.Force && Cache.FogDensity == density) return 0;
    FlushBeforeChange();
    const int result = Result(D3D9Call_Device_SetRenderState(D3DRS_FOGDENSITY, FloatBits(density)));
    Cache.FogDensity = density;
    // The density sits in the third component of the same fog register as the linear scale and
    // offset.
    SendFogConstants();
    return result;
}

// No cache check is made: every call sets the device transform, the register copy and all shader
// lights' placements.
int Graphics_D3D9_StateCache_SetViewMatrix(const D3DMATRIX* matrix) {
    if (!D3D9Call_Device_Exists()) return -1;
    if (matrix == nullptr) return -1;
    const int result = Result(D3D9Call_Device_SetTransform(D3DTS_VIEW, matrix));
    // Register r receives column r of the matrix, so a shader's dot products give the row-vector
    // product the device uses.
    float transposed[4][4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) transposed[r][c] = matrix->m[c][r];
    VertexFloats(D3D9VertexRegister_View, transposed[0], 4);
    // Light positions and directions are kept in view space, so each one is placed again under the
    // new view.
    for (int i = 0; i < D3D9ShaderLightCount; ++i) SendLightPlacement(i, *matrix);
    return result;
}

// Used once the device holds none of these states any more. Force is turned on so that every
// setter writes even values equal to the cache, and its earlier value is put back at the end.
int Graphics_D3D9_StateCache_RestoreLighting() {
    if (!D3D9Call_Device_Exists()) return -1;
    const int force = Cache.Force;
    Cache.Force = 1;
    Graphics_D3D9_StateCache_SetFogEnable(Cache.FogEnable);
    Graphics_D3D9_StateCache_SetFogMode(Cache.FogMode);
    Graphics_D3D9_StateCache_SetFogColor(Cache.FogColor);
    Graphics_D3D9_StateCache_SetFogStartEnd(Cache.FogStart, Cache.FogEnd);
    Graphics_D3D9_StateCache_SetFogDensity(Cache.FogDensity);
    // The two values kept in the cache for the restore are sent as they stand, except that the
    // pixel one's fourth component is set to 1 first.
    VertexFloats(D3D9VertexRegister_RestoreValue, Cache.RestoreVertexConstant57, 1);
    Cache.RestorePixelConstant25[3] = 1.0f;
    PixelFloats(D3D9PixelRegister_RestoreValue, Cache.RestorePixelConstant25, 1);
    // A copy is passed because the setter overwrites the very cache entry it would otherwise read
    // from. The material goes before the ambient and the lights, since their refresh multiplies by
    // it.
    const D3DMATERIAL9 material = Cache.Material;
    Graphics_D3D9_StateCache_SetMaterial(&material);
    Graphics_D3D9_StateCache_SetDiffuseMaterialSource(Cache.DiffuseMaterialSource);
    Graphics_D3D9_StateCache_SetSpecularMaterialSource(Cache.SpecularMaterialSource);
    // The float ambient is rebuilt into an ARGB word with rounding; for example, 0.502 * 255 =
    // 128.01 becomes 128.
    const D3DCOLOR ambient = (D3DCOLOR)((uint32_t)lroundf(Cache.GlobalAmbient[3] * 255.0f) << 24 |
                                        (uint32_t)lroundf(Cache.GlobalAmbient[0] * 255.0f) << 16 |
                                        (uint32_t)lroundf(Cache.GlobalAmbient[1] * 255.0f) << 8 |
                                        (uint32_t)lroundf(Cache.GlobalAmbient[2] * 255.0f));
    Graphics_D3D9_StateCache_SetAmbientColor(ambient);
    for (int i = 0; i < D3D9LightCacheCount; ++i) {
        // A cached light of type 0 has never been set, since the light types start at 1, so it is
        // left out.
        if (Cache.Light[i].Type == 0) continue;
        const D3DLIGHT9 light = Cache.Light[i];
        Graphics_D3D9_StateCache_SetLight(i, &light);
        Graphics_D3D9_StateCache_SetLightEnable(i, Cache.LightEnable[i]);
    }
    Cache.Force = force;
    return 0;
}

// The core's switch bodies for lights, fog and the view. The core's light parameters are laid out as
// D3DLIGHT9.
static_assert(sizeof(LightParams) == sizeof(D3DLIGHT9), "the core's light is a D3DLIGHT9");
// The core's light parameters are copied bytewise into a D3DLIGHT9, which the size check above
// allows.
int Graphics_D3D9_Light_SetParam(int index, const LightParams* params) {
    if (params == nullptr) return -1;
    D3DLIGHT9 light;
    memcpy(&light, params, sizeof(light));
    return Graphics_D3D9_StateCache_SetLight(index, &light);
}
int Graphics_D3D9_Light_SetEnable(int index, int flag) { return Graphics_D3D9_StateCache_SetLightEnable(index, flag); }
int Graphics_D3D9_Fog_SetColor(unsigned int color) { return Graphics_D3D9_StateCache_SetFogColor(color); }
int Graphics_D3D9_Fog_SetEnable(int flag) { return Graphics_D3D9_StateCache_SetFogEnable(flag); }
int Graphics_D3D9_Fog_SetMode(int mode) { return Graphics_D3D9_StateCache_SetFogMode(mode); }
int Graphics_D3D9_Fog_SetStartEnd(float start, float end) { return Graphics_D3D9_StateCache_SetFogStartEnd(start, end); }
// The core's matrix is copied bytewise, with the same four-by-four float layout that CoreView
// relies on.
int Graphics_D3D9_Transform_SetView(const MatrixF* matrix) {
    if (matrix == nullptr) return -1;
    D3DMATRIX view;
    memcpy(&view, matrix, sizeof(view));
    return Graphics_D3D9_StateCache_SetViewMatrix(&view);
}

}  // namespace Vantrel
