// Direct3D 9 graph filters: the run's framework bodies (set-up with the saving of the draw state, pass
// set-up, restore, the final copy), the work textures, the filter shaders as shader handles, the
// preparation of a draw through the core's selected shaders, the draw pass, and one body per filter kind
// whose shader the filter archive holds.
// Stands on the call layer, the state cache, the draw preparation and stage set-up, the shader-constant
// manager, the filter-shader pack, the graph textures, the shadow maps and the core's filter run, draw
// settings, shader selection and graph handles.
#include "graphics_d3d9/VtGraphicsD3D9Filter.h"
#include "graphics_d3d9/VtGraphicsD3D9Draw.h"

#include <stdio.h>
#include <string.h>

#include <initializer_list>
#include <utility>

#include "foundation/VtHandle.h"
#include "foundation/VtLog.h"
#include "graphics/VtGraphFilter.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsDispatch.h"
#include "graphics/VtGraphicsDraw.h"
#include "graphics/VtGraphicsDrawSetting.h"
#include "graphics/VtGraphicsImage.h"
#include "graphics/VtGraphicsShader.h"
#include "graphics/VtGraphicsShadowMap.h"
#include "graphics_d3d9/VtGraphicsD3D9Batch.h"
#include "graphics_d3d9/VtGraphicsD3D9DrawTarget.h"
#include "graphics_d3d9/VtGraphicsD3D9NormalDraw.h"
#include "graphics_d3d9/VtGraphicsD3D9Operation.h"
#include "graphics_d3d9/VtGraphicsD3D9Shader.h"
#include "graphics_d3d9/VtGraphicsD3D9ShaderConstant.h"
#include "graphics_d3d9/VtGraphicsD3D9ShaderPack.h"
#include "graphics_d3d9/VtGraphicsD3D9Stage.h"
#include "graphics_d3d9/VtGraphicsD3D9State.h"
#include "graphics_d3d9/VtGraphicsD3D9System.h"
#include "graphics_d3d9/VtGraphicsD3D9Texture.h"
#include "image/VtBaseImage.h"

namespace Vantrel {

D3D9FilterSavedDrawParams D3D9FilterSavedParams;

namespace {

constexpr int ScreenHandle = -2;
constexpr int SizeSteps = 18;
// The pass's preparation: shaders kept, specular, the blend part left to the pass's own stage set-up.
// Culling stays off and samplers 0-3 clamp, whatever the settings say: a pass covers its whole rectangle
// and reads its image's edge beyond it.
constexpr uint32_t ShaderDrawFlags = D3D9DRAWPREP_KEEP_SHADERS | D3D9DRAWPREP_SPECULAR | D3D9DRAWPREP_KEEP_BLEND;

// Filter shaders by file name: shader handles, -1 once the handle is deleted (its delete notification),
// made again on the next use.
struct ShaderEntry {
    char Name[48];
    int32_t Handle;
};
constexpr int ShaderCacheSize = 160;
ShaderEntry Shaders[ShaderCacheSize];
int ShaderCount = 0;
// The pre-built channel-mix shaders by index, -1 until made.
int32_t ChannelMixShaders[D3D9SHADER_CHANNEL_MIX_COUNT];
bool ChannelMixShadersReady = false;

// Work graphs by (float flag, 32-bit channels, log2 width, log2 height, slot); -1 until made, set back
// to -1 by the handle manager when the graph is deleted.
int32_t WorkTextures[2][2][SizeSteps][SizeSteps][2];
bool WorkTexturesReady = false;

int Log2Ceil(int value) {
    int step = 0;
    while ((1 << step) < value && step < SizeSteps - 1) ++step;
    return step;
}

// A live pass image: a graph (its first texture part) or a shadow map (its colour texture), with the
// texture's size, the picture's size and the surface a pass draws into (null when it cannot be drawn).
struct Image {
    GraphHandleRecord* Graph;
    ShadowMapRecord* Map;
    IDirect3DTexture9* Texture;
    int TextureWidth, TextureHeight;
    int Width, Height;
};

ShadowMapRecord* ShadowMapOf(int handle) {
    return handle > 0 && Handle_TypeOf(handle) == HandleType_ShadowMap ? Graphics_ShadowMap_GetHandleData(handle, 0) : nullptr;
}

bool ResolveGraph(int handle, Image* out) {
    *out = {};
    if (handle < 0) return false;
    if (ShadowMapRecord* map = ShadowMapOf(handle)) {
        const D3D9ShadowMapPlatform* p = Graphics_D3D9_ShadowMap_Platform(map);
        if (p == nullptr || p->Texture == nullptr || p->Surface == nullptr || map->Width <= 0 || map->Height <= 0) return false;
        *out = {nullptr, map, p->Texture, map->Width, map->Height, map->Width, map->Height};
        return true;
    }
    GraphHandleRecord* graph = Graphics_Image_GetGraphRecord(handle, 0);
    if (graph == nullptr || graph->Orig == nullptr || graph->Orig->partCount < 1 || graph->Orig->parts == nullptr ||
        !graph->Orig->format.hardware)
        return false;
    GraphTexturePart& part = graph->Orig->parts[0];
    D3D9GraphTexture* objects = Graphics_D3D9_GraphTexture_Of(&part);
    if (objects == nullptr || objects->Texture == nullptr || part.textureWidth <= 0 || part.textureHeight <= 0) return false;
    *out = {graph, nullptr, (IDirect3DTexture9*)objects->Texture, part.textureWidth, part.textureHeight, graph->Width,
            graph->Height};
    return true;
}

// The texel of the image's top-left pixel in its texture: a shadow map is its texture from (0, 0), a graph
// of one texture starts at its place in it.
void TexelOrigin(const Image& image, int* x, int* y) {
    *x = *y = 0;
    if (image.Graph != nullptr) Graphics_Image_GetTexturePlace(image.Graph, x, y);
}

// The image is one texture of its own from texel (0, 0): a shadow map, or a graph of one division at the
// corner of its full image.
bool WholeTextureAtCorner(const Image& image) {
    if (image.Map != nullptr) return true;
    const GraphHandleRecord* graph = image.Graph;
    return graph != nullptr && graph->drawPartCount == 1 && graph->x == 0 && graph->y == 0 &&
           graph->drawParts[0].srcX == 0 && graph->drawParts[0].srcY == 0;
}

// The surface a pass draws into: the screen's, a shadow map's, or a drawable graph's (its multisample
// surface when it has one).
IDirect3DSurface9* OutputSurface(int handle, bool* multiSampled) {
    *multiSampled = false;
    if (handle == ScreenHandle) return Graphics_D3D9_DrawScreen_ScreenSurface();
    if (ShadowMapRecord* map = ShadowMapOf(handle)) {
        const D3D9ShadowMapPlatform* p = Graphics_D3D9_ShadowMap_Platform(map);
        return p != nullptr ? p->Surface : nullptr;
    }
    GraphHandleRecord* graph = handle >= 0 ? Graphics_Image_GetGraphRecord(handle, 0) : nullptr;
    D3D9GraphSurfaces surfaces = {};
    if (graph == nullptr || Graphics_D3D9_GraphTexture_GetSurfaces(graph, 0, 0, &surfaces) != 0 || surfaces.Surface == nullptr ||
        !surfaces.RenderTarget)
        return nullptr;
    *multiSampled = surfaces.MultiSample != nullptr;
    return surfaces.MultiSample != nullptr ? surfaces.MultiSample : surfaces.Surface;
}

// The picture drawn into a multisampled graph moved into its texture (outside a scene).
void ResolveOutput(int handle) {
    Graphics_D3D9_EndSceneIfOpen();
    GraphHandleRecord* graph = handle >= 0 ? Graphics_Image_GetGraphRecord(handle, 0) : nullptr;
    Graphics_D3D9_RenderTarget_ResolveMSAA(Graphics_D3D9_GraphTexture_OfGraph(graph), 0);
}

// `surface` bound as render target 0 with a viewport over all of it.
void BindOutput(IDirect3DSurface9* surface) {
    Graphics_D3D9_StateCache_SetRenderTarget(surface, 0);
    D3DSURFACE_DESC desc = {};
    D3D9Call_Surface_GetDesc(surface, &desc);
    D3D9DeviceStateCacheRecord& cache = D3D9DeviceStateCache;
    const int32_t force = cache.Force;
    cache.Force = 1;
    Graphics_D3D9_StateCache_SetViewportRect(0, 0, (int)desc.Width, (int)desc.Height);
    cache.Force = force;
}

// A quad of the filter's own vertex over the pixels `to` (end exclusive, shifted by -0.5 onto the pixel
// grid) whose first coordinate set runs over `from` (texels, end exclusive) of a tw x th texture.
void PutQuad(D3D9FilterVertex (&quad)[4], const RECT& to, const RECT& from, float tw, float th) {
    for (int corner = 0; corner < 4; ++corner) {
        const bool right = (corner & 1) != 0, bottom = (corner & 2) != 0;
        D3D9FilterVertex& v = quad[corner];
        v = {};
        v.X = (float)(right ? to.right : to.left) - 0.5f, v.Y = (float)(bottom ? to.bottom : to.top) - 0.5f;
        v.Z = 0.0f, v.Rhw = 1.0f, v.Diffuse = 0xFFFFFFFF;
        v.Coords[0][0] = (float)(right ? from.right : from.left) / tw;
        v.Coords[0][1] = (float)(bottom ? from.bottom : from.top) / th;
    }
}

// The layer-1 constants of one body, written from c0 up.
struct Constants {
    float Values[24][4];
    int Count;
    void Put(int reg, float x, float y, float z, float w) {
        Values[reg][0] = x, Values[reg][1] = y, Values[reg][2] = z, Values[reg][3] = w;
        if (reg + 1 > Count) Count = reg + 1;
    }
    void PutColour(int reg, const FloatColor* c) {
        if (c != nullptr) Put(reg, c->r, c->g, c->b, c->a);
        else Put(reg, 0, 0, 0, 0);
    }
    void PutPacked(int reg, uint32_t c) {
        Put(reg, (float)(c >> 16 & 0xFF) / 255.0f, (float)(c >> 8 & 0xFF) / 255.0f, (float)(c & 0xFF) / 255.0f,
            (float)(c >> 24) / 255.0f);
    }
};

constexpr const char* FilterShaderFailure = "フィルター用シェーダーの作成に失敗しました %s";

// The shader handle of a file of the archive, made on first use; -1 after the log line (`failure`
// formats the file name).
int FilterShader(const char* name, const char* failure = FilterShaderFailure) {
    if (name == nullptr || !D3D9Call_Device_Exists()) return -1;
    ShaderEntry* entry = nullptr;
    for (int i = 0; i < ShaderCount && entry == nullptr; ++i)
        if (strcmp(Shaders[i].Name, name) == 0) entry = &Shaders[i];
    if (entry != nullptr && entry->Handle != -1) return entry->Handle;
    const int handle = entry != nullptr || (ShaderCount < ShaderCacheSize && strlen(name) < sizeof(Shaders[0].Name))
                           ? Graphics_D3D9_GraphFilter_CreateShader(name, SHADER_KIND_PIXEL)
                           : -1;
    if (handle < 0) {
        Log_AddFormatShiftJIS(failure, name);
        return -1;
    }
    if (entry == nullptr) {
        entry = &Shaders[ShaderCount++];
        strcpy(entry->Name, name);
    }
    entry->Handle = handle;
    Handle_SetDeleteNotify(handle, &entry->Handle);
    return handle;
}

// A body's pass: the core's shader selection kept, its shader and the extra image (a graph handle, or
// -1) selected, its constants over layer 0 in layer 1, the draw mode (bilinear with `linear`), the pass;
// then the selection and the constants as they were.
int PassWithShader(GraphFilterContext* run, int shader, const Constants& constants, int extraGraph, int divisor,
                   int linear, const D3D9FilterVertex* quad = nullptr) {
    if (!D3D9Call_Device_Exists() || shader < 0) return -1;
    D3D9FilterPassShaders kept;
    Graphics_D3D9_GraphFilter_SavePassShaders(&kept, run->BlendFlag || extraGraph >= 0 ? 2 : 1);
    D3D9ShaderConstantManager* manager = &D3D9ShaderConstants;
    const int layers = manager->LayerMask;
    Graphics_D3D9_ShaderConstant_SelectLayers(manager, layers | 3);
    if (constants.Count > 0)
        Graphics_D3D9_ShaderConstant_SetValues(manager, D3D9CONST_PIXEL_FLOAT, 1, 0, constants.Values, constants.Count, 0);
    SetTextureFilterMode(linear ? 1 : 0);
    SelectPixelShader(shader);
    if (extraGraph >= 0) SelectShaderTexture(1, extraGraph);
    const int result = Graphics_D3D9_GraphFilter_DrawPass(run, divisor, quad);
    Graphics_D3D9_GraphFilter_SetPassShaders(&kept);
    if (constants.Count > 0) Graphics_D3D9_ShaderConstant_ResetArea(manager, D3D9CONST_PIXEL_FLOAT, 1, 0, constants.Count);
    Graphics_D3D9_ShaderConstant_SelectLayers(manager, layers);
    return result < 0 ? -1 : 0;
}

int Pass(GraphFilterContext* run, const char* shaderName, const Constants& constants, int extraGraph, int divisor,
         int linear, const D3D9FilterVertex* quad = nullptr) {
    if (!D3D9Call_Device_Exists()) return -1;
    const int shader = FilterShader(shaderName);
    if (shader < 0) return -1;
    return PassWithShader(run, shader, constants, extraGraph, divisor, linear, quad);
}

const char* Variant(char (&buffer)[64], const char* base, int pma) {
    snprintf(buffer, sizeof(buffer), "%s%s.pso", base, pma ? "_PMA" : "");
    return buffer;
}

void PutLuminance(Constants& c, int reg) { c.Put(reg, 0.299f, 0.587f, 0.114f, 0); }

// Bicubic (cubic) or Lanczos-3 resampling of the whole pass-source texture onto (0, 0)-(width, height)
// of the pass output: one quad whose corners carry their texture corner plus the texel offsets of the
// shader's taps (bicubic: columns -1.5 and -0.5, rows -1.5 to 1.5; Lanczos-3: column -0.5, rows -2.5 to
// 2.5); the shader reaches the other columns by c1.x.
int Resample(GraphFilterContext* run, bool cubic, int width, int height) {
    if (!D3D9Call_Device_Exists()) return -1;
    Image source;
    if (!ResolveGraph(run->PassSource, &source)) return -1;
    if (width <= 0 || height <= 0) return 0;
    const float tw = (float)source.TextureWidth, th = (float)source.TextureHeight;
    Constants c = {};
    c.Put(0, tw, th, 0, 0);
    c.Put(1, (cubic ? 2.0f : 1.0f) / tw, 0, 0, 0);
    D3D9FilterVertex quad[4] = {};
    for (int corner = 0; corner < 4; ++corner) {
        const bool right = (corner & 1) != 0, bottom = (corner & 2) != 0;
        D3D9FilterVertex& v = quad[corner];
        v.X = (right ? (float)width : 0.0f) - 0.5f, v.Y = (bottom ? (float)height : 0.0f) - 0.5f;
        v.Z = 0.0f, v.Rhw = 1.0f, v.Diffuse = 0xFFFFFFFF;
        const float u = right ? 1.0f : 0.0f, t = bottom ? 1.0f : 0.0f;
        for (int pair = 0; pair < (cubic ? 8 : 6); ++pair) {
            const float dx = cubic ? (pair < 4 ? -1.5f : -0.5f) : -0.5f;
            const float dy = cubic ? -1.5f + (float)(pair % 4) : -2.5f + (float)pair;
            v.Coords[pair][0] = u + dx / tw, v.Coords[pair][1] = t + dy / th;
        }
    }
    return Pass(run, cubic ? "Bicubic.pso" : "Lanczos3.pso", c, -1, 1, 0, quad);
}

}  // namespace

// ---- Shaders and work textures ----

namespace {

// A shader handle of kind `shaderType` made from byte code of a pack; -1 for no code or code too large for
// the core's size.
int ShaderHandleOf(const D3D9ShaderCode& code, int shaderType) {
    if (code.Code == nullptr || code.Size == 0 || code.Size > (uint32_t)INT32_MAX) return -1;
    return Graphics_Shader_CreateFromBinary_GParam(shaderType, code.Code, (int)code.Size, 0, 0, 0);
}

}  // namespace

int Graphics_D3D9_GraphFilter_CreateShader(const char* name, int shaderType) {
    if (name == nullptr) return -1;
    return ShaderHandleOf(Graphics_D3D9_ShaderCode_GetFilter(name), shaderType);
}

int Graphics_D3D9_GraphFilter_ReleaseShaders() {
    // A restore makes the device shaders of every shader handle again, these with them.
    if (D3D9SystemState.Restoring) return 0;
    for (int i = 0; i < ShaderCount; ++i)
        if (Shaders[i].Handle > 0) Handle_Delete(Shaders[i].Handle, 0, 0);
    ShaderCount = 0;
    if (ChannelMixShadersReady)
        for (int32_t& handle : ChannelMixShaders)
            if (handle > 0) Handle_Delete(handle, 0, 0);
    ChannelMixShadersReady = false;
    // The work graphs stay: they are graphs, made again with the device like any other.
    return 0;
}

void Graphics_D3D9_GraphFilter_ResetWorkTextures() {
    memset(WorkTextures, 0xFF, sizeof(WorkTextures));
    WorkTexturesReady = true;
}

int Graphics_D3D9_GraphFilter_GetWorkTexture(int floatFlag, int bitsPerChannel, int width, int height, int slot) {
    if (!WorkTexturesReady) Graphics_D3D9_GraphFilter_ResetWorkTextures();
    if (width <= 0 || height <= 0) return -1;
    const int w = Log2Ceil(width), h = Log2Ceil(height);
    const int f = floatFlag ? 1 : 0, d = floatFlag && bitsPerChannel == 32 ? 1 : 0, s = slot ? 1 : 0;
    int32_t& entry = WorkTextures[f][d][w][h][s];
    if (entry >= 0 && Graphics_Image_GetGraphRecord(entry, 0) != nullptr) return entry;
    // A 32-bit colour render target, or for a float image a float one of its channel width (the
    // intermediate results keep their range and precision).
    GraphCreateParam param;
    Graphics_Image_InitRenderTargetFormatParam(&param, 32, 1);
    if (f) {
        param.drawableIsFloat = 1;
        param.drawableChannelCount = 4;
        param.channelBits = d ? 32 : 16;
    }
    const int graph = Graphics_Image_MakeEmptyGraph_GParam(&param, 1 << w, 1 << h, 0, 0, 0, 0, 0);
    if (graph < 0) {
        char line[96];
        snprintf(line, sizeof(line), "作業用描画可能テクスチャの作成に失敗しました Size:%dx%d\n", 1 << w, 1 << h);
        Log_AddTextShiftJIS(line);
        return -1;
    }
    entry = graph;
    Handle_SetDeleteNotify((HandleValue)graph, &entry);
    return graph;
}

// ---- The core's shader selection ----

void Graphics_D3D9_GraphFilter_SavePassShaders(D3D9FilterPassShaders* record, int textureCount) {
    record->VertexShader = UserShaderState.VertexShader;
    record->PixelShader = UserShaderState.PixelShader;
    for (int i = 0; i < 8; ++i) record->Textures[i] = UserShaderState.Textures[i];
    record->TextureCount = textureCount < 1 ? 1 : textureCount > 8 ? 8 : textureCount;
}

int Graphics_D3D9_GraphFilter_SetPassShaders(const D3D9FilterPassShaders* record) {
    for (int slot = 0; slot < record->TextureCount && slot < 8; ++slot) {
        const int handle = record->Textures[slot];
        // A texture deleted meanwhile leaves the slot empty.
        if (SelectShaderTexture(slot, handle != 0 ? handle : -1) < 0) UserShaderState.Textures[slot] = 0;
    }
    if (SelectVertexShader(record->VertexShader) < 0) UserShaderState.VertexShader = 0;
    if (SelectPixelShader(record->PixelShader) < 0) UserShaderState.PixelShader = 0;
    return 0;
}

// ---- Drawing through the selected shaders ----

void Graphics_D3D9_PrepareShaderDrawState(uint32_t flags, int declaration, int is3D, int twoLayers) {
    if (!D3D9Call_Device_Exists()) return;
    D3D9DeviceStateCacheRecord& cache = D3D9DeviceStateCache;
    Graphics_D3D9_StateCache_SetDrawTexture(nullptr);
    Graphics_D3D9_PrepareDrawStateIfNeeded(flags | ShaderDrawFlags | (is3D ? (uint32_t)D3D9DRAWPREP_DEPTH_3D : 0u));
    Graphics_D3D9_ShaderConstant_SelectLayers(&D3D9ShaderConstants, twoLayers ? 0x3 : 0x9);
    Graphics_D3D9_StateCache_SetVertexDeclaration(nullptr);

    // Alpha test and blend states of the settings; one stage per shader texture of the core, each reading
    // its own coordinate set, the stage operations left to the shader.
    const DrawSettingsRecord& s = DrawSettings;
    D3D9StageSetup setup = {};
    setup.AlphaTestEnable = 1;
    setup.AlphaFunc = s.AlphaTestMode == -1 ? D3DCMP_GREATER : s.AlphaTestMode;
    setup.AlphaRef = s.AlphaTestMode == -1 ? 0 : s.AlphaTestParam;
    setup.TextureFactor = cache.Applied.TextureFactor;
    const D3D9BlendModeRow& row = D3D9BlendModeTable[s.BlendMode >= 0 && s.BlendMode < D3D9BlendModeCount ? s.BlendMode : 0];
    setup.BlendEnable = row.BlendEnable;
    setup.SeparateAlphaEnable = row.SeparateAlpha;
    setup.SrcBlend = row.SrcBlend, setup.DestBlend = row.DestBlend, setup.BlendOp = row.BlendOp;
    setup.SrcBlendAlpha = row.SrcBlendAlpha, setup.DestBlendAlpha = row.DestBlendAlpha, setup.BlendOpAlpha = row.BlendOpAlpha;
    int stages = 0;
    for (int i = 0; i < D3D9TextureStageCount; ++i)
        if (UserShaderState.Textures[i] != 0) stages = i + 1;
    // A caller's quad carries eight coordinate sets: the first eight stages read their own.
    if (flags & D3D9DRAWPREP_USER_VERTICES && stages < 8) stages = 8;
    setup.StageCount = stages;
    for (int i = 0; i < stages; ++i) {
        setup.Stages[i] = {(uintptr_t)(uint32_t)UserShaderState.Textures[i], i, -1, -1, -1, -1, -1, -1, -1};
    }
    Graphics_Dispatch_VertexBatch_Flush(0);
    Graphics_D3D9_StateCache_BuildStageSetup(&setup, 0, 1, 0);
    D3D9NormalDrawState.SetupNeeded = 1;
    D3D9NormalDrawState.TextureChanged = 1;

    if (declaration < 0 || declaration >= D3D9VertexDeclarationCount) {
        Graphics_D3D9_StateCache_ResetVertexShader(0);
        Graphics_D3D9_StateCache_SetFVF(is3D ? 0x2C4 : 0x2D2);
    } else {
        Graphics_D3D9_StateCache_SetVertexDeclaration(D3D9VertexDeclarations[declaration]);
        if (UserShaderState.VertexShader <= 0 || Graphics_D3D9_StateCache_SetVertexShaderHandle(UserShaderState.VertexShader) < 0)
            Graphics_D3D9_StateCache_SetVertexShader(nullptr, 0);
    }
    if (UserShaderState.PixelShader <= 0 || Graphics_D3D9_StateCache_SetPixelShaderHandle(UserShaderState.PixelShader) < 0)
        Graphics_D3D9_StateCache_ResetPixelShader(0);
}

int Graphics_D3D9_DrawPrimitive2DWithGraphUV(const void* vertices, int count, int primitiveType, int image,
                                             uint32_t flags, int fillUV, int is3D, int reverseX, int reverseY,
                                             int divisionIndex, int shadowMap) {
    if (!D3D9Call_Device_Exists()) return -1;
    if (count < 0 || (count > 0 && vertices == nullptr)) return -1;
    Graphics_D3D9_VertexBatch_Flush(0);
    D3D9Call_Device_BeginSceneOnce();
    if (D3D9NormalDrawState.BlendTexture != nullptr) Graphics_D3D9_StateCache_SetBlendTexture(nullptr, 0, 0);
    uint32_t word = flags | 0x58F8u;
    if (fillUV == 1) word &= ~0x4078u;
    if (!is3D) word &= ~0x880u;
    IDirect3DTexture9* texture = nullptr;
    RECT texels = {0, 0, 1, 1};
    float textureWidth = 1.0f, textureHeight = 1.0f;
    if (shadowMap) {
        ShadowMapRecord* map = ShadowMapOf(image);
        const D3D9ShadowMapPlatform* p = Graphics_D3D9_ShadowMap_Platform(map);
        if (p == nullptr || p->Texture == nullptr) return -1;
        texture = p->Texture;
        texels = {0, 0, map->Width, map->Height};
        textureWidth = (float)map->Width, textureHeight = (float)map->Height;
        word |= D3D9DRAWPREP_TEXTURED;
    } else if (image > 0) {
        GraphHandleRecord* graph = Graphics_Image_GetGraphRecord(image, 0);
        if (graph == nullptr || graph->Orig == nullptr || divisionIndex < 0 || divisionIndex >= graph->drawPartCount) return -1;
        const GraphDrawPart& division = graph->drawParts[divisionIndex];
        D3D9GraphTexture* objects = division.part != nullptr ? Graphics_D3D9_GraphTexture_Of(division.part) : nullptr;
        if (objects == nullptr || objects->Texture == nullptr) return -1;
        texture = (IDirect3DTexture9*)objects->Texture;
        texels = {division.srcX, division.srcY, division.srcX + division.width, division.srcY + division.height};
        textureWidth = (float)division.part->textureWidth, textureHeight = (float)division.part->textureHeight;
        word |= D3D9DRAWPREP_TEXTURED;
        if (graph->Orig->format.alpha) word |= D3D9DRAWPREP_ALPHA_CHANNEL;
        if (graph->Orig->format.alphaTest) word |= D3D9DRAWPREP_CUT_OUT;
    }
    Graphics_D3D9_StateCache_SetDrawTexture(texture);
    Graphics_D3D9_PrepareDrawStateIfNeeded(word);
    Graphics_D3D9_SetVertexTypeInput(0);
    const UINT primitives = Graphics_D3D9_PrimitiveCount((D3DPRIMITIVETYPE)primitiveType, (uint32_t)count);
    if (primitives == 0) return 0;
    struct Vertex {
        float X, Y, Z, Rhw;
        D3DCOLOR Colour;
        float U, V;
    };
    static_assert(sizeof(Vertex) == 28, "vertex type 0");
    const void* drawn = vertices;
    Vertex filled[6 * 64];
    if (fillUV == 1 && texture != nullptr) {
        // Each group of six corners takes the texture rectangle's corner on its side of the group, the
        // sides swapped by the mirror flags.
        if (count > (int)(sizeof(filled) / sizeof(filled[0]))) return -1;
        memcpy(filled, vertices, (size_t)count * sizeof(Vertex));
        const float u0 = (float)texels.left / textureWidth, u1 = (float)texels.right / textureWidth;
        const float v0 = (float)texels.top / textureHeight, v1 = (float)texels.bottom / textureHeight;
        for (int group = 0; group + 6 <= count; group += 6) {
            float left = filled[group].X, top = filled[group].Y;
            for (int i = 1; i < 6; ++i) {
                if (filled[group + i].X < left) left = filled[group + i].X;
                if (filled[group + i].Y < top) top = filled[group + i].Y;
            }
            for (int i = 0; i < 6; ++i) {
                Vertex& v = filled[group + i];
                const bool leftSide = (v.X == left) != (reverseX != 0), topSide = (v.Y == top) != (reverseY != 0);
                v.U = leftSide ? u0 : u1;
                v.V = topSide ? v0 : v1;
            }
        }
        drawn = filled;
    }
    const HRESULT result = D3D9Call_Device_DrawPrimitiveUP((D3DPRIMITIVETYPE)primitiveType, primitives, drawn, sizeof(Vertex));
    GraphicsSystemState.DrawCallCount++;
    return result == D3D_OK ? 0 : -1;
}

// ---- The run's framework ----

namespace {

// The pixels `from` of a graph (over all its divisions, at their places) or of a shadow map drawn onto
// `to` of the drawable work graph `into` through the graph-coordinate draw: pixel for pixel where the sizes
// agree; where `from` is one pixel wide or high, that column or row stretched (every corner at the texel's
// centre). False when an image cannot be drawn.
bool CopyImagePixels(int image, const RECT& from, int into, const RECT& to) {
    bool multiSampled = false;
    IDirect3DSurface9* output = OutputSurface(into, &multiSampled);
    const GraphHandleRecord* graph = nullptr;
    const ShadowMapRecord* map = ShadowMapOf(image);
    if (map == nullptr) graph = image >= 0 ? Graphics_Image_GetGraphRecord(image, 0) : nullptr;
    if (output == nullptr || (graph == nullptr && map == nullptr)) return false;
    BindOutput(output);
    // A shadow map is one division: its whole texture, at the corner.
    struct Division {
        int DestX, DestY, SrcX, SrcY, Width, Height, TextureWidth, TextureHeight;
    };
    const int count = map != nullptr ? 1 : graph->drawPartCount;
    const bool stretchX = from.right - from.left != to.right - to.left, stretchY = from.bottom - from.top != to.bottom - to.top;
    bool drawn = true;
    for (int i = 0; i < count; ++i) {
        Division division = {0, 0, 0, 0, 0, 0, 0, 0};
        if (map != nullptr) {
            division = {0, 0, 0, 0, map->Width, map->Height, map->Width, map->Height};
        } else {
            const GraphDrawPart& d = graph->drawParts[i];
            if (d.part == nullptr) continue;
            division = {d.destX, d.destY, d.srcX, d.srcY, d.width, d.height, d.part->textureWidth, d.part->textureHeight};
        }
        if (division.TextureWidth <= 0 || division.TextureHeight <= 0) continue;
        // The part of `from` in this division, and where it lands.
        const RECT in = {from.left > division.DestX ? from.left : division.DestX,
                         from.top > division.DestY ? from.top : division.DestY,
                         from.right < division.DestX + division.Width ? from.right : division.DestX + division.Width,
                         from.bottom < division.DestY + division.Height ? from.bottom : division.DestY + division.Height};
        if (in.right <= in.left || in.bottom <= in.top) continue;
        const RECT at = {stretchX ? to.left : to.left + (in.left - from.left), stretchY ? to.top : to.top + (in.top - from.top),
                         stretchX ? to.right : to.left + (in.right - from.left),
                         stretchY ? to.bottom : to.top + (in.bottom - from.top)};
        const float tw = (float)division.TextureWidth, th = (float)division.TextureHeight;
        const float u0 = stretchX ? ((float)(division.SrcX + in.left - division.DestX) + 0.5f) / tw
                                  : (float)(division.SrcX + in.left - division.DestX) / tw;
        const float u1 = stretchX ? u0 : (float)(division.SrcX + in.right - division.DestX) / tw;
        const float v0 = stretchY ? ((float)(division.SrcY + in.top - division.DestY) + 0.5f) / th
                                  : (float)(division.SrcY + in.top - division.DestY) / th;
        const float v1 = stretchY ? v0 : (float)(division.SrcY + in.bottom - division.DestY) / th;
        struct Corner {
            float X, Y, Z, Rhw;
            D3DCOLOR Colour;
            float U, V;
        };
        const float l = (float)at.left - 0.5f, t = (float)at.top - 0.5f, r = (float)at.right - 0.5f, b = (float)at.bottom - 0.5f;
        const Corner strip[4] = {{l, t, 0, 1, 0xFFFFFFFF, u0, v0},
                                 {r, t, 0, 1, 0xFFFFFFFF, u1, v0},
                                 {l, b, 0, 1, 0xFFFFFFFF, u0, v1},
                                 {r, b, 0, 1, 0xFFFFFFFF, u1, v1}};
        drawn = Graphics_D3D9_DrawPrimitive2DWithGraphUV(strip, 4, PRIMITIVE_TRIANGLESTRIP, image, D3D9DRAWPREP_TRANS, 0, 0, 0, 0,
                                                         i, map != nullptr ? 1 : 0) == 0 &&
                drawn;
    }
    if (multiSampled) ResolveOutput(into);
    return drawn;
}

// The source graph drawn division by division into the work graph `copy` at its own positions (a
// divided picture, or one that starts inside its texture, becomes one texture at texel (0, 0)). Beyond
// the picture its last column and row are repeated out to the texture's edges, as a picture that fills
// its own texture reads at its edges. With `edgeColumns` the rows of the run's rectangle repeat the
// rectangle's first and last columns out to the texture's left and right edges instead.
bool GatherSource(const GraphFilterContext* run, const GraphHandleRecord* graph, int copy, bool edgeColumns) {
    Image into;
    if (!ResolveGraph(copy, &into)) return false;
    const int w = graph->Width, h = graph->Height, tw = into.TextureWidth, th = into.TextureHeight;
    const int source = graph->Header.Handle;
    bool copied = CopyImagePixels(source, RECT{0, 0, w, h}, copy, RECT{0, 0, w, h});
    if (w < tw) copied = CopyImagePixels(source, RECT{w - 1, 0, w, h}, copy, RECT{w, 0, tw, h}) && copied;
    if (h < th) copied = CopyImagePixels(source, RECT{0, h - 1, w, h}, copy, RECT{0, h, w, th}) && copied;
    if (w < tw && h < th) copied = CopyImagePixels(source, RECT{w - 1, h - 1, w, h}, copy, RECT{w, h, tw, th}) && copied;
    if (edgeColumns) {
        if (run->X1 > 0)
            copied = CopyImagePixels(source, RECT{run->X1, run->Y1, run->X1 + 1, run->Y2}, copy, RECT{0, run->Y1, run->X1, run->Y2}) &&
                     copied;
        if (run->X2 < tw)
            copied = CopyImagePixels(source, RECT{run->X2 - 1, run->Y1, run->X2, run->Y2}, copy, RECT{run->X2, run->Y1, tw, run->Y2}) &&
                     copied;
    }
    return copied;
}

// Whether an image's pixels are floats and how many bits a channel has (8 for a colour graph): a graph by
// its original image, a shadow map by its texture (a 32-bit float one keeps 32 bits, any other 16).
void PixelType(const Image& image, int* isFloat, int* bits) {
    *isFloat = 0, *bits = 8;
    if (image.Map != nullptr) {
        D3DSURFACE_DESC desc = {};
        D3D9Call_Surface_GetDesc(Graphics_D3D9_ShadowMap_Platform(image.Map)->Surface, &desc);
        *isFloat = 1;
        *bits = desc.Format == D3DFMT_R32F || desc.Format == D3DFMT_G32R32F || desc.Format == D3DFMT_A32B32G32R32F ? 32 : 16;
        return;
    }
    if (image.Graph == nullptr || image.Graph->Orig == nullptr) return;
    const GraphFormatDesc& format = image.Graph->Orig->format;
    if (format.explicitFormat >= 17 && format.explicitFormat <= 22) {
        *isFloat = 1, *bits = format.explicitFormat <= 19 ? 16 : 32;
    } else if (format.isFloat) {
        *isFloat = 1, *bits = format.channelBits >= 32 || (format.channelBits == 0 && format.bitDepth >= 128) ? 32 : 16;
    }
}

}  // namespace

int Graphics_D3D9_GraphFilter_RectBltSetup(GraphFilterContext* run, const GraphFilterParams* params) {
    if (!D3D9Call_Device_Exists()) return -1;
    int passes = 1;
    if (!run->BlendFlag) {
        const int kind = run->Kind;
        if (kind == Gauss) passes = 2;
        else if ((kind == Hsb || kind == HsbPma) && !(params != nullptr && params->HsbType == 1))
            passes = 2;
    }
    // An image the run reads (its source, second image, gradient or UV graph) that shows the multisampled
    // draw screen is read from its texture: what was drawn into the multisample surface is resolved into it
    // first.
    if (run->MsaaTargetRecord != nullptr) {
        for (const int image : {run->Source, run->SampledGraph}) {
            const GraphHandleRecord* graph = image >= 0 ? Graphics_Image_GetGraphRecord(image, 0) : nullptr;
            if (graph == nullptr || graph->Orig != run->MsaaTargetRecord->Orig) continue;
            Graphics_Dispatch_VertexBatch_Flush(0);
            ResolveOutput(image);
            break;
        }
    }
    run->WorkTextureFlag = 1;
    if (!GraphicsSystemState.ShadersUsable) passes = 1;
    run->PassCount = passes;
    // The flag word of the draw before the run is read before a scene begun here clears it.
    Graphics_D3D9_GraphFilter_SaveDrawParams(&D3D9FilterSavedParams, run->OutputBlendMode);
    D3D9Call_Device_BeginSceneOnce();
    return 0;
}

int Graphics_D3D9_GraphFilter_RectBltPassSetup(GraphFilterContext* run, int* source, int* destination) {
    if (!D3D9Call_Device_Exists()) return -1;
    Image from;
    if (!ResolveGraph(*source, &from)) return -1;
    const int runDestination = run->Destination;
    if (!GraphicsSystemState.ShadersUsable) {
        *destination = runDestination;
        return 0;
    }
    bool drawable = true, multiSampled = false;
    Image to = {};
    if (runDestination != ScreenHandle) {
        if (!ResolveGraph(runDestination, &to)) return -1;
        drawable = OutputSurface(runDestination, &multiSampled) != nullptr;
    }
    // No pass renders into an image it samples: a destination that is the source (a graph or a shadow map)
    // or the run's second image (blend, gradient or UV graph), or that shows the same full image as one of
    // them (a graph derived from it, or the graph it was derived from), takes the passes' result from a work
    // image.
    const bool work = runDestination != ScreenHandle && (runDestination == run->Source || run->DestinationSampled || !drawable);
    const bool alternate = run->WorkTextureFlag && (run->PassIndex % 2) == (run->PassCount % 2);
    // A shadow map is its own texture, placed at texel (0, 0): it needs no gathering.
    const bool gather = from.Graph != nullptr && run->PassIndex == 0 &&
                        (from.Graph->drawPartCount > 1 || from.Graph->drawParts[0].srcX != 0 ||
                         from.Graph->drawParts[0].srcY != 0);
    // The horizontal blur reads up to 30 pixels beside the rectangle, where the software road repeats the
    // rectangle's edge columns: its first pass reads a copy whose columns beside the rectangle are those
    // edge columns.
    const bool edgeColumns = from.Graph != nullptr && run->Kind == Gauss && !run->BlendFlag && run->PassIndex == 0 &&
                             (run->X1 > 0 || run->X2 < from.TextureWidth);
    int output = runDestination;
    if (work || alternate) {
        // The passes draw at the destination position in a work image too: it reaches past it.
        int64_t w = gather ? from.Width : from.TextureWidth, h = gather ? from.Height : from.TextureHeight;
        const int64_t right = (int64_t)run->DestX + (run->X2 - run->X1), bottom = (int64_t)run->DestY + (run->Y2 - run->Y1);
        if (right > w) w = right;
        if (bottom > h) h = bottom;
        if (w > 0x7FFFFFFF || h > 0x7FFFFFFF) return -1;
        int isFloat = 0, bits = 8;
        if (runDestination != ScreenHandle) PixelType(to, &isFloat, &bits);
        output = Graphics_D3D9_GraphFilter_GetWorkTexture(isFloat, bits, (int)w, (int)h, alternate ? 0 : 1);
        if (output < 0) return -1;
    }
    if (gather || edgeColumns) {
        int isFloat = 0, bits = 8;
        PixelType(from, &isFloat, &bits);
        const int copy = Graphics_D3D9_GraphFilter_GetWorkTexture(isFloat, bits, from.Width, from.Height, alternate ? 1 : 0);
        if (copy < 0 || !GatherSource(run, from.Graph, copy, edgeColumns)) return -1;
        *source = copy;
    }
    *destination = output;
    return 0;
}

int Graphics_D3D9_GraphFilter_RectBltFinish(GraphFilterContext* run, int lastOutput, int lastResult) {
    if (!D3D9Call_Device_Exists()) return -1;
    if (lastResult < 0 || run->Destination < 0) return 0;
    if (!GraphicsSystemState.ShadersUsable) return 0;
    if (lastOutput == run->Destination && !(run->WorkTextureFlag && run->Source == run->Destination)) return 0;
    const int divisor = run->Divisor > 1 ? run->Divisor : 1;
    const RECT rect = {run->DestX, run->DestY, run->DestX + (run->X2 - run->X1) / divisor,
                       run->DestY + (run->Y2 - run->Y1) / divisor};
    if (rect.right <= rect.left || rect.bottom <= rect.top || lastOutput == run->Destination) return 0;
    int copied = -1;
    Image last;
    if (ShadowMapOf(run->Destination) != nullptr || ShadowMapOf(lastOutput) != nullptr) {
        // A shadow map is no graph the core copies into: the rectangle of the last image is drawn into it,
        // texel for texel, through a pass of its own.
        if (ResolveGraph(lastOutput, &last)) {
            GraphFilterContext copy = *run;
            copy.PassIndex = 1;   // reads at the destination position, where the passes drew
            copy.PassSource = lastOutput;
            copy.PassOutput = run->Destination;
            copy.BlendFlag = 0;
            copy.BlendGraph = -1;
            D3D9FilterSavedDrawParams kept = {};
            Graphics_D3D9_GraphFilter_SaveDrawParams(&kept, 0);
            Constants c = {};
            c.Put(0, 0, 0, 0, 0);
            copy.X1 = 0, copy.Y1 = 0, copy.X2 = rect.right - rect.left, copy.Y2 = rect.bottom - rect.top;
            copied = Pass(&copy, "DownScaleX2.pso", c, -1, 1, 0);
            Graphics_D3D9_GraphFilter_RestoreSavedDrawParams(&kept);
        }
    } else if (ResolveGraph(lastOutput, &last)) {
        // Any other destination takes the rectangle at the same place through the core's graph copy, which
        // also serves a graph the device cannot draw into. A last image that is gone leaves nothing to copy.
        Graphics_Dispatch_VertexBatch_Flush(0);
        Graphics_D3D9_EndSceneIfOpen();
        copied = Graphics_Image_CopyGraphRect(lastOutput, 0, 0, rect.left, rect.top, rect.right, rect.bottom, rect.left, rect.top,
                                              run->Destination);
    }
    if (copied < 0) {
        Log_AddTextShiftJIS("フィルター結果をグラフィックに転送できませんでした\n");
        return -1;
    }
    return 0;
}

void Graphics_D3D9_GraphFilter_SaveDrawParams(D3D9FilterSavedDrawParams* record, int blendMode) {
    D3D9FilterSavedDrawParams& saved = *record;
    const int slots = GraphicsSystemState.MaxRenderTargets > 0 && GraphicsSystemState.MaxRenderTargets < 8
                          ? GraphicsSystemState.MaxRenderTargets
                          : 8;
    for (int i = 0; i < 8; ++i) saved.RenderTargets[i] = i < slots ? D3D9DeviceStateCache.RenderTarget[i] : nullptr;
    // No target but the pass's own is bound while the passes draw.
    for (int i = 1; i < slots; ++i)
        if (D3D9DeviceStateCache.RenderTarget[i] != nullptr) Graphics_D3D9_StateCache_SetRenderTarget(nullptr, i);
    const DrawSettingsRecord& s = DrawSettings;
    saved.DepthTest3D = s.Depth3D[0];
    saved.BlendMode = s.BlendMode, saved.BlendParam = s.BlendParam;
    saved.DrawMode = s.DrawMode;
    saved.AlphaTestMode = s.AlphaTestMode, saved.AlphaTestParam = s.AlphaTestParam;
    saved.FogEnable = s.FogEnable;
    saved.LightingEnable = s.LightingOff ? 0 : 1;
    saved.CullMode = s.CullMode, saved.FillWord = s.FillWord;
    saved.PrepareFlags = D3D9DeviceStateCache.LastPrepareFlags;
    saved.Saved = 1;
    SetDepthTest3DFlag(0);
    SetBlendModeAndParam(blendMode != 0 ? blendMode : 14, 255);
    SetTextureFilterMode(1);
    SetAlphaTestMode(8, 0);
    SetDrawFogEnable(0);
    SetLightingEnableFlag(0);
    if (DrawSettings.CullMode != 0 || DrawSettings.FillWord != D3DFILL_SOLID) {
        Graphics_Dispatch_VertexBatch_Flush(0);
        DrawSettings.CullMode = 0;
        DrawSettings.FillWord = D3DFILL_SOLID;
        DrawSettings.StateChanged = 1;
    }
    // No depth surface while the passes draw: one of the draw target's size would cut off a larger
    // pass output, and none tests the passes' depth.
    saved.DepthSurface = nullptr;
    if (D3D9Call_Device_Exists() && D3D9Call_Device_GetDepthStencilSurface(&saved.DepthSurface) != D3D_OK)
        saved.DepthSurface = nullptr;
    if (saved.DepthSurface != nullptr) {
        Graphics_Dispatch_VertexBatch_Flush(0);
        D3D9Call_Device_SetDepthStencilSurface(nullptr);
    }
}

int Graphics_D3D9_GraphFilter_RestoreDrawState() {
    if (!D3D9Call_Device_Exists()) return -1;
    return Graphics_D3D9_GraphFilter_RestoreSavedDrawParams(&D3D9FilterSavedParams);
}

int Graphics_D3D9_GraphFilter_RestoreSavedDrawParams(D3D9FilterSavedDrawParams* record) {
    D3D9FilterSavedDrawParams& saved = *record;
    if (!saved.Saved) return 0;
    Graphics_Dispatch_VertexBatch_Flush(0);
    if (saved.DepthSurface != nullptr) {
        if (D3D9Call_Device_Exists()) D3D9Call_Device_SetDepthStencilSurface(saved.DepthSurface);
        D3D9Call_Object_Release(saved.DepthSurface);
        saved.DepthSurface = nullptr;
    }
    for (int i = 0; i < 8; ++i)
        if (D3D9DeviceStateCache.RenderTarget[i] != saved.RenderTargets[i] && (i == 0 || saved.RenderTargets[i] != nullptr ||
                                                                               D3D9DeviceStateCache.RenderTarget[i] != nullptr))
            Graphics_D3D9_StateCache_SetRenderTarget(saved.RenderTargets[i], i);
    saved.Saved = 0;
    const RECT& area = DrawSettings.DrawArea;
    const int32_t force = D3D9DeviceStateCache.Force;
    D3D9DeviceStateCache.Force = 1;
    Graphics_D3D9_StateCache_SetViewportRect(area.left, area.top, area.right, area.bottom);
    D3D9DeviceStateCache.Force = force;
    SetLightingEnableFlag(saved.LightingEnable);
    SetDrawFogEnable(saved.FogEnable);
    SetAlphaTestMode(saved.AlphaTestMode, saved.AlphaTestParam);
    SetTextureFilterMode(saved.DrawMode);
    SetBlendModeAndParam(saved.BlendMode, saved.BlendParam);
    SetDepthTest3DFlag(saved.DepthTest3D);
    if (DrawSettings.CullMode != saved.CullMode || DrawSettings.FillWord != saved.FillWord) {
        DrawSettings.CullMode = saved.CullMode;
        DrawSettings.FillWord = saved.FillWord;
        DrawSettings.StateChanged = 1;
    }
    // The device gets back what the last draw before the run was prepared with (culling, fill, depth, fog,
    // lighting, filters, address modes); the next draw prepares its own from there.
    if (saved.PrepareFlags != 0 && D3D9Call_Device_Exists()) Graphics_D3D9_PrepareDrawState((uint32_t)saved.PrepareFlags);
    return 0;
}

// ---- The draw pass ----

int Graphics_D3D9_GraphFilter_DrawPass(GraphFilterContext* run, int divisor, const D3D9FilterVertex* quad) {
    if (!D3D9Call_Device_Exists()) return -1;
    Image source;
    if (!ResolveGraph(run->PassSource, &source)) return -1;
    bool multiSampled = false;
    IDirect3DSurface9* output = OutputSurface(run->PassOutput, &multiSampled);
    if (output == nullptr) return -1;
    // A derived graph is written at its own place in its full image's texture.
    int originX = 0, originY = 0;
    Image target;
    if (run->PassOutput != ScreenHandle && ResolveGraph(run->PassOutput, &target)) TexelOrigin(target, &originX, &originY);
    Graphics_Dispatch_VertexBatch_Flush(0);
    BindOutput(output);

    const int width = run->X2 - run->X1, height = run->Y2 - run->Y1;
    const int scale = divisor > 1 ? divisor : 1;
    // A reduction reads whole blocks only: the columns and rows left over at the right and the bottom of
    // the rectangle are not read (as in software), so that each output pixel is the mean of its own block.
    const int readWidth = width / scale * scale, readHeight = height / scale * scale;
    // The first pass reads the run's rectangle; later ones what the pass before wrote at the destination
    // position.
    const RECT from = run->PassIndex == 0 ? RECT{run->X1, run->Y1, run->X1 + readWidth, run->Y1 + readHeight}
                                          : RECT{run->DestX, run->DestY, run->DestX + readWidth, run->DestY + readHeight};
    float second[4] = {0, 0, 0, 0};
    if (run->BlendFlag && run->BlendGraph >= 0) {
        Image image;
        if (!ResolveGraph(run->BlendGraph, &image)) return -1;
        RECT at = {0, 0, image.Width, image.Height};
        if (const GraphHandleRecord* graph = image.Graph) {
            if (run->BlendRectFlag) {
                at.left = run->BlendX + graph->x;
                at.top = run->BlendY + graph->y;
                at.right = run->BlendScaleFlag ? run->BlendX2 + graph->x : at.left + width;
                at.bottom = run->BlendScaleFlag ? run->BlendY2 + graph->y : at.top + height;
            } else {
                at = {graph->x, graph->y, graph->x + graph->Width, graph->y + graph->Height};
            }
        }
        second[0] = (float)at.left / image.TextureWidth, second[1] = (float)at.top / image.TextureHeight;
        second[2] = (float)at.right / image.TextureWidth, second[3] = (float)at.bottom / image.TextureHeight;
        SelectShaderTexture(1, run->BlendGraph);
    }
    SelectShaderTexture(0, run->PassSource);

    struct Vertex {
        float X, Y, Z, Rhw;
        D3DCOLOR Diffuse, Specular;
        float U0, V0, U1, V1;
    };
    static_assert(sizeof(Vertex) == 40, "the pass's vertex");
    const float l = (float)(run->DestX + originX) - 0.5f, t = (float)(run->DestY + originY) - 0.5f;
    const float r = l + (float)(width / scale), b = t + (float)(height / scale);
    const float u0 = (float)from.left / source.TextureWidth, v0 = (float)from.top / source.TextureHeight;
    const float u1 = (float)from.right / source.TextureWidth, v1 = (float)from.bottom / source.TextureHeight;
    const Vertex strip[4] = {{l, t, 0, 1, 0xFFFFFFFF, 0, u0, v0, second[0], second[1]},
                             {r, t, 0, 1, 0xFFFFFFFF, 0, u1, v0, second[2], second[1]},
                             {l, b, 0, 1, 0xFFFFFFFF, 0, u0, v1, second[0], second[3]},
                             {r, b, 0, 1, 0xFFFFFFFF, 0, u1, v1, second[2], second[3]}};
    Graphics_Dispatch_VertexBatch_Flush(0);
    D3D9Call_Device_BeginSceneOnce();
    Graphics_D3D9_PrepareShaderDrawState(quad != nullptr ? (uint32_t)D3D9DRAWPREP_USER_VERTICES : 0u, -1, 1, 1);
    // Each coordinate pair of a quad reaches the shader as its own set.
    Graphics_D3D9_StateCache_SetFVF(quad != nullptr ? D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX8
                                                    : D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2);
    D3D9FilterVertex placed[4];
    if (quad != nullptr) {
        for (int i = 0; i < 4; ++i) {
            placed[i] = quad[i];
            placed[i].X += (float)originX, placed[i].Y += (float)originY;
        }
    }
    const HRESULT drawn = quad != nullptr ? D3D9Call_Device_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, placed, sizeof(*placed))
                                          : D3D9Call_Device_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof(Vertex));
    GraphicsSystemState.DrawCallCount++;
    if (multiSampled && run->PassOutput >= 0) ResolveOutput(run->PassOutput);
    if (drawn != D3D_OK) return -1;
    ++run->DrawnPasses;  // the run copies a pass's output only when a pass drew
    return 0;
}

// ---- Bodies ----

int Graphics_D3D9_GraphFilter_Mono(GraphFilterContext* run, float cb, float cr) {
    Constants c = {};
    PutLuminance(c, 0);
    c.Put(1, cr * 1.402f, cb * 0.34414f - cr * 0.71414f, cb * 1.772f, 0);
    return Pass(run, "Mono.pso", c, -1, 1, 0);
}

namespace {

// After the horizontal pass the vertical one reads up to 30 rows above and below what it wrote, where the
// software road repeats the rectangle's first and last rows: the rectangle's last row, blurred the same
// way, fills the output's texture below the written rows, and its first row the rows above them.
void GaussEdgeRows(GraphFilterContext* run, const char* shader, const Constants& c, const Image& source) {
    bool multiSampled = false;
    IDirect3DSurface9* output = OutputSurface(run->PassOutput, &multiSampled);
    if (output == nullptr) return;
    D3DSURFACE_DESC desc = {};
    D3D9Call_Surface_GetDesc(output, &desc);
    const int width = run->X2 - run->X1, bottom = run->DestY + (run->Y2 - run->Y1);
    const float tw = (float)source.TextureWidth, th = (float)source.TextureHeight;
    D3D9FilterVertex quad[4];
    if (bottom < (int)desc.Height) {
        PutQuad(quad, RECT{run->DestX, bottom, run->DestX + width, (LONG)desc.Height}, RECT{run->X1, run->Y2 - 1, run->X2, run->Y2},
                tw, th);
        for (D3D9FilterVertex& v : quad) v.Coords[0][1] = ((float)run->Y2 - 0.5f) / th;
        Pass(run, shader, c, -1, 1, 1, quad);
    }
    if (run->DestY > 0) {
        PutQuad(quad, RECT{run->DestX, 0, run->DestX + width, run->DestY}, RECT{run->X1, run->Y1, run->X2, run->Y1 + 1}, tw, th);
        for (D3D9FilterVertex& v : quad) v.Coords[0][1] = ((float)run->Y1 + 0.5f) / th;
        Pass(run, shader, c, -1, 1, 1, quad);
    }
}

}  // namespace

int Graphics_D3D9_GraphFilter_Gauss(GraphFilterContext* run, int taps, float strength, const float* weights) {
    Image source;
    if (!ResolveGraph(run->PassSource, &source)) return -1;
    const char* shader = taps <= 8 ? "Gauss_08Pixel_PS.pso" : taps <= 16 ? "Gauss_16Pixel_PS.pso" : "Gauss_32Pixel_PS.pso";
    const int used = taps / 2 < 16 ? taps / 2 : 16;
    Constants c = {};
    c.Put(0, (float)source.TextureWidth, (float)source.TextureHeight, 0, 0);
    for (int i = 0; i < 16; ++i) c.Values[1 + i / 4][i % 4] = weights != nullptr && i < used ? weights[i] : 0.0f;
    for (int k = 0; k < 16; ++k) {
        const float offset = k == 0 ? 0.0f : (float)(2 * k) - 0.5f;
        c.Put(5 + k, run->PassIndex == 0 ? offset / source.TextureWidth : 0.0f,
              run->PassIndex == 0 ? 0.0f : offset / source.TextureHeight, 0, 0);
    }
    const int result = Pass(run, shader, c, -1, 1, 1);
    if (result == 0 && run->PassIndex == 0) GaussEdgeRows(run, shader, c, source);
    return result;
}

int Graphics_D3D9_GraphFilter_DownScale(GraphFilterContext* run, int divisor) {
    Image source;
    if (!ResolveGraph(run->PassSource, &source)) return -1;
    const float w = (float)source.TextureWidth, h = (float)source.TextureHeight;
    Constants c = {};
    const char* shader = "DownScaleX2.pso";
    if (divisor <= 2) {
        c.Put(0, 0, 0, 0, 0);
    } else if (divisor == 4) {
        static const float X4[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
        for (int i = 0; i < 4; ++i) c.Put(i, X4[i][0] / w, X4[i][1] / h, 0, 0);
        shader = "DownScaleX4.pso";
    } else {
        static const float Steps[4] = {-3, -1, 1, 3};
        for (int i = 0; i < 16; ++i) c.Put(i, Steps[i % 4] / w, Steps[i / 4] / h, 0, 0);
        shader = "DownScaleX8.pso";
    }
    return Pass(run, shader, c, -1, divisor, 1);
}

int Graphics_D3D9_GraphFilter_BrightClip(GraphFilterContext* run, int compare, float threshold, int fill,
                                         const FloatColor* fillColor, int pma) {
    char name[64];
    const bool filled = fill == 1;
    const char* base = compare == 5 ? (filled ? "BrightClipFillGreater" : "BrightClipGreater")
                                    : (filled ? "BrightClipFillLess" : "BrightClipLess");
    Constants c = {};
    c.Put(0, threshold, threshold, threshold, threshold);
    PutLuminance(c, 1);
    c.PutColour(2, filled ? fillColor : nullptr);
    // Without fill the clipped pixels are not written and keep what the destination holds: a work
    // texture standing in for the destination (a graph or a shadow map) takes its pixels first.
    if (!filled && run->PassOutput != run->Destination && run->Destination >= 0) {
        const RECT area = {run->DestX, run->DestY, run->DestX + (run->X2 - run->X1), run->DestY + (run->Y2 - run->Y1)};
        if (!CopyImagePixels(run->Destination, area, run->PassOutput, area)) return -1;
    }
    return Pass(run, Variant(name, base, pma), c, -1, 1, 0);
}

int Graphics_D3D9_GraphFilter_BrightScale(GraphFilterContext* run, int min, int max, int pma) {
    char name[64];
    Constants c = {};
    c.Put(0, (float)min / 255.0f, max > min ? 255.0f / (float)(max - min) : 255.0f, 0, 0);
    // c1: the lowest lightness and the software road's scale (255 x 4096 / range, integer division, so
    // negative for a range turned round) over 4096, from which the shader counts in whole bytes.
    const int range = max != min ? max - min : 1;
    c.Put(1, (float)min, (float)(1044480 / range) / 4096.0f, 0, 0);
    return Pass(run, Variant(name, "BrightnessScale", pma), c, -1, 1, 0);
}

int Graphics_D3D9_GraphFilter_Invert(GraphFilterContext* run, int pma) {
    char name[64];
    return Pass(run, Variant(name, "Invert", pma), Constants{}, -1, 1, 0);
}

// Hue, saturation and brightness: the plain kind goes through the model in two passes (pass 0 into
// hue, saturation and lightness, pass 1 back to colour with the hue turned), the hue lock in one.
int Graphics_D3D9_GraphFilter_Hsb(GraphFilterContext* run, int type, float hue, float saturation, float brightness,
                                  int pma) {
    char name[64];
    const char* stage = type == 1 ? "Hsb_HSB_HLOCK" : run->PassIndex == 0 ? "Hsb_RGB_TO_HSB" : "Hsb_HSB_TO_RGB";
    Constants c = {};
    c.Put(0, hue, saturation > 0 ? saturation * 5.0f : saturation, brightness, 0);
    c.Put(1, 0.5f, 0.5f, 0.5f, 0.5f);
    c.Put(2, 1, 1, 1, 1);
    return Pass(run, Variant(name, stage, pma), c, -1, 1, 0);
}

// Levels: the input range stretched over the core's 256 x 1 gamma table graph, read back into the
// output range. An empty input range becomes a step at its one value, as on the software road.
int Graphics_D3D9_GraphFilter_Level(GraphFilterContext* run, float inMin, float inMax, float gamma, float outMin,
                                    float outMax, int pma) {
    (void)gamma;   // already in the core's table graph
    char name[64];
    Constants c = {};
    // Channels are steps of 1 / 255: a slope of 512 lifts the next step above the range to the top
    // while rounding in the subtraction stays far below one table entry.
    c.Put(0, inMin, inMax > inMin ? 1.0f / (inMax - inMin) : 512.0f, outMin, outMax);
    return Pass(run, Variant(name, "Level", pma), c, GraphFilter_LevelGammaGraphHandle(), 1, 1);
}

int Graphics_D3D9_GraphFilter_TwoColor(GraphFilterContext* run, float threshold, const FloatColor* color1,
                                       const FloatColor* color2, int pma) {
    char name[64];
    Constants c = {};
    c.Put(0, 0.299f, 0.587f, 0.114f, threshold / 255.0f);
    c.PutColour(1, color1);
    c.PutColour(2, color2);
    return Pass(run, Variant(name, "TwoColor", pma), c, -1, 1, 0);
}

int Graphics_D3D9_GraphFilter_GradientMap(GraphFilterContext* run, int gradientGraph, int reverse, int pma) {
    char name[64];
    Constants c = {};
    PutLuminance(c, 0);
    // c1: the gradient's width / 256 and the place of its top row's texels in its texture (the shader
    // picks a column by whole steps, as the software road does).
    // A gradient that is no live image has nothing to map to: no pass is drawn, as in software.
    Image gradient;
    if (!ResolveGraph(gradientGraph, &gradient)) return -1;
    int left = 0, top = 0;
    TexelOrigin(gradient, &left, &top);
    const float tw = (float)gradient.TextureWidth, th = (float)gradient.TextureHeight;
    c.Put(1, (float)gradient.Width / 256.0f, 1.0f / tw, ((float)left + 0.5f) / tw, ((float)top + 0.5f) / th);
    return Pass(run, Variant(name, reverse ? "GradientMapRev" : "GradientMap", pma), c, gradientGraph, 1, 0);
}

int Graphics_D3D9_GraphFilter_Replacement(GraphFilterContext* run, unsigned int target, unsigned int replacement, int pma) {
    char name[64];
    Constants c = {};
    c.PutPacked(0, target);
    c.PutPacked(1, replacement);
    return Pass(run, Variant(name, "Replacement", pma), c, -1, 1, 0);
}

int Graphics_D3D9_GraphFilter_PremultipliedAlpha(GraphFilterContext* run) {
    return Pass(run, "PremultipliedAlpha.pso", Constants{}, -1, 1, 0);
}

int Graphics_D3D9_GraphFilter_InterpolatedAlpha(GraphFilterContext* run) {
    return Pass(run, "InterpolatedAlpha.pso", Constants{}, -1, 1, 0);
}

// YUV to RGB: Y from the source, U and V from the UV graph (any of the sizes the core lets through,
// read at the place of the source pixel scaled to it) or from the source itself; with the alpha
// picture the source's right half (and the UV graph's) gives the alpha.
int Graphics_D3D9_GraphFilter_YuvToRgb(GraphFilterContext* run, int uv) {
    static const char* const Names[4] = {"Y2uv2ToRgb.pso", "Y2uv1ToRgb.pso", "Y2uv2ToRgb_RRA.pso", "Y2uv1ToRgb_RRA.pso"};
    if (!D3D9Call_Device_Exists()) return -1;
    const bool rra = run->Kind == YuvToRgbRra || run->Kind == YuvToRgbUvRra;
    Image source, chroma;
    if (!ResolveGraph(run->PassSource, &source) || (uv >= 0 && !ResolveGraph(uv, &chroma))) return -1;
    Constants c = {};
    if (uv >= 0 || rra) {
        const float ratio = (float)source.Width / (float)source.TextureWidth;
        c.Put(0, 0, 0, ratio * 0.5f, 0);
        if (uv >= 0) {
            const float uw = (float)chroma.Width / (float)chroma.TextureWidth;
            const float uh = (float)chroma.Height / (float)chroma.TextureHeight;
            const float sh = (float)source.Height / (float)source.TextureHeight;
            c.Put(0, uw / ratio, uh / sh, ratio * 0.5f, uw * 0.5f);
        }
    }
    return Pass(run, Names[(rra ? 2 : 0) + (uv >= 0 ? 1 : 0)], c, uv, 1, 0);
}

int Graphics_D3D9_GraphFilter_Blend(GraphFilterContext* run, int pma) {
    static const char* const Names[36] = {
        "BasBF_Normal.pso",     nullptr,                    "BasBF_Multiple.pso",      "BasBF_Difference.pso",
        "BasBF_Add.pso",        "BasBF_Screen.pso",         "BasBF_Overlay.pso",       "BasBF_Dodge.pso",
        "BasBF_Burn.pso",       "BasBF_Darken.pso",         "BasBF_Lighten.pso",       "BasBF_SoftLight.pso",
        "BasBF_HardLight.pso",  "BasBF_Exclusion.pso",      "BasBF_Normal_AlphaCh.pso", "BasBF_Add_AlphaCh.pso",
        "BasBF_Multiple_AOnly.pso", "BasBF_Normal_PMA.pso", nullptr,                   "BasBF_Multiple_PMA.pso",
        "BasBF_Difference_PMA.pso", "BasBF_Add_PMA.pso",    "BasBF_Screen_PMA.pso",    "BasBF_Overlay_PMA.pso",
        "BasBF_Dodge_PMA.pso",  "BasBF_Burn_PMA.pso",       "BasBF_Darken_PMA.pso",    "BasBF_Lighten_PMA.pso",
        "BasBF_SoftLight_PMA.pso", "BasBF_HardLight_PMA.pso", "BasBF_Exclusion_PMA.pso", "BasBF_Normal_AlphaCh_PMA.pso",
        "BasBF_Add_AlphaCh_PMA.pso", "BasBF_Multiple_AOnly_PMA.pso", "BasBF_Mask.pso",  "BasBF_Mask_PMA.pso"};
    int kind = run->Kind;
    if (pma && kind >= 0 && kind <= 16 && kind != 1) kind += 17;
    else if (pma && kind == BlendMask) kind = BlendMaskPma;
    if (kind < 0 || kind >= 36 || Names[kind] == nullptr) return -1;
    Constants c = {};
    c.Put(0, run->BlendRatio, run->BlendRatio, run->BlendRatio, run->BlendRatio);
    c.Put(1, 1, 1, 1, 1);
    return Pass(run, Names[kind], c, -1, 1, 1);
}

// The pre-built channel-mix shader of one image as a shader handle, made on first use; -1 when the table is
// not loaded or the shader cannot be made (then the entry is tried again next time).
static int Graphics_D3D9_GraphFilter_ChannelMixShader(int index) {
    if (index < 0 || index >= D3D9SHADER_CHANNEL_MIX_COUNT || !D3D9Call_Device_Exists()) return -1;
    if (!ChannelMixShadersReady) {
        for (int32_t& handle : ChannelMixShaders) handle = -1;
        ChannelMixShadersReady = true;
    }
    int32_t& entry = ChannelMixShaders[index];
    if (entry != -1) return entry;
    const D3D9ShaderCode code = Graphics_D3D9_ShaderCode_GetChannelMix(index);
    if (code.Code == nullptr || code.Size == 0) return -1;
    const int handle = ShaderHandleOf(code, SHADER_KIND_PIXEL);
    if (handle < 0) {
        Log_AddTextShiftJIS("RGBAMixS フィルター用シェーダーの作成に失敗しました\n");
        return -1;
    }
    entry = handle;
    Handle_SetDeleteNotify(handle, &entry);
    return handle;
}

int Graphics_D3D9_GraphFilter_BlendRGBAMix(GraphFilterContext* run, int r, int g, int b, int a, int pma) {
    const bool constants = r > 7 || g > 7 || b > 7 || a > 7 || r < 0 || g < 0 || b < 0 || a < 0;
    const bool rectMoved = run->BlendRectFlag && (run->BlendX != run->X1 || run->BlendY != run->Y1 ||
                                                  (run->BlendScaleFlag && (run->BlendX2 != run->X2 || run->BlendY2 != run->Y2)));
    // Images of different sizes meet only in the base shader, which reads the second image over its
    // own area: one drawn as the source would be read with the other's rectangle, past its edge.
    Image first, second;
    const bool sizeDiffers = !ResolveGraph(run->Source, &first) || !ResolveGraph(run->BlendGraph, &second) ||
                             first.Width != second.Width || first.Height != second.Height;
    // The second image drawn as the source (the two swapped) is read with the run's rectangle as texels of
    // its texture, and the source as the second image over its own area: only a second image that is a
    // texture of its own from texel (0, 0), and a source read as it is (not gathered from divisions), may
    // change places. Otherwise (a part of a larger picture, a cell of a divided one) the base shader reads
    // each at its place.
    const bool swappable = !sizeDiffers && WholeTextureAtCorner(second) && run->PassSource == run->Source;
    const bool base = constants || rectMoved || sizeDiffers;
    const auto inSecond = [](int selector) { return selector >= 4 && selector <= 7; };
    const bool allSource = r < 4 && g < 4 && b < 4 && a < 4;
    const bool allSecond = inSecond(r) && inSecond(g) && inSecond(b) && inSecond(a);
    // One colour channel three times (not alpha), or red, green and blue as they are, with alpha from the
    // other image: from the second image's colours the two change places and alpha comes from the source.
    const bool sameColour = r == g && g == b && r != 3 && r != 7;
    const bool plainColour = (r == 0 && g == 1 && b == 2) || (r == 4 && g == 5 && b == 6);
    const bool colourSwap = inSecond(r);
    char name[64];
    Constants c = {};
    c.Put(0, run->BlendRatio, run->BlendRatio, run->BlendRatio, run->BlendRatio);
    if (!base && (allSource || (allSecond && swappable))) {
        // All four channels from one image: the pre-built shader of that image's selection.
        if (!D3D9Call_Device_Exists()) return -1;
        const int k = allSecond ? 4 : 0;
        const int index = ((((r - k) * 4 + (g - k)) * 4 + (b - k)) * 4 + (a - k)) * 2 + (pma ? 1 : 0);
        const int shader = Graphics_D3D9_GraphFilter_ChannelMixShader(index);
        if (shader < 0) return -1;
        if (allSecond) std::swap(run->PassSource, run->BlendGraph);
        c.Put(1, (float)(r - k) + 0.5f, (float)(g - k) + 0.5f, (float)(b - k) + 0.5f, (float)(a - k) + 0.5f);
        const int result = PassWithShader(run, shader, c, -1, 1, 0);
        if (allSecond) std::swap(run->PassSource, run->BlendGraph);
        return result;
    }
    if (!base && (sameColour || plainColour) && (!colourSwap || swappable)) {
        // The named two-image shaders: red, green and blue from the source, alpha from the second image.
        const int k = colourSwap ? 4 : 0;
        const int alpha = colourSwap ? a + 4 : a;
        static const char Letters[] = "RGBA";
        snprintf(name, sizeof(name), "RGBAMix_S%cS%cS%cB%c%s.pso", Letters[r - k], Letters[g - k], Letters[b - k],
                 Letters[alpha - 4], pma ? "_PMA" : "");
        const int shader =
            FilterShader(name, sameColour ? "RGBAMixS フィルター用シェーダーの作成に失敗しました %s" : FilterShaderFailure);
        if (shader < 0) return -1;
        if (colourSwap) std::swap(run->PassSource, run->BlendGraph);
        c.Put(1, (float)(r - k) + 0.5f, (float)(g - k) + 0.5f, (float)(b - k) + 0.5f, (float)alpha + 0.5f);
        const int result = PassWithShader(run, shader, c, -1, 1, 0);
        if (colourSwap) std::swap(run->PassSource, run->BlendGraph);
        return result;
    }
    // Any other selection: the base shader picks each channel by its selector.
    c.Put(1, (float)r + 0.5f, (float)g + 0.5f, (float)b + 0.5f, (float)a + 0.5f);
    return Pass(run, Variant(name, "RGBAMix_Base", pma), c, -1, 1, 0);
}

int Graphics_D3D9_GraphFilter_Bicubic(GraphFilterContext* run, int width, int height) {
    return Resample(run, true, width, height);
}

int Graphics_D3D9_GraphFilter_Lanczos3(GraphFilterContext* run, int width, int height) {
    return Resample(run, false, width, height);
}

}  // namespace Vantrel
