// Direct3D 9 graph filters: the run's framework bodies, the work textures, the filter shaders, the draw
// pass, and one body per filter kind whose shader the filter archive holds.
// Stands on the call layer, the state cache, the shader-constant manager, the filter-shader pack, the
// graph textures and the core's filter run and graph handles.
#include "graphics_d3d9/VtGraphicsD3D9Filter.h"
#include "graphics_d3d9/VtGraphicsD3D9Draw.h"

#include <stdio.h>
#include <string.h>

#include <utility>

#include "foundation/VtHandle.h"
#include "foundation/VtLog.h"
#include "graphics/VtGraphFilter.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsDispatch.h"
#include "graphics/VtGraphicsDrawSetting.h"
#include "graphics/VtGraphicsImage.h"
#include "graphics_d3d9/VtGraphicsD3D9Batch.h"
#include "graphics_d3d9/VtGraphicsD3D9DrawTarget.h"
#include "graphics_d3d9/VtGraphicsD3D9NormalDraw.h"
#include "graphics_d3d9/VtGraphicsD3D9ShaderConstant.h"
#include "graphics_d3d9/VtGraphicsD3D9ShaderPack.h"
#include "graphics_d3d9/VtGraphicsD3D9State.h"
#include "graphics_d3d9/VtGraphicsD3D9Texture.h"
#include "image/VtBaseImage.h"

namespace Vantrel {

D3D9FilterSavedDrawParams D3D9FilterSavedParams;

namespace {

constexpr int ScreenHandle = -2;
constexpr int SizeSteps = 18;

struct ShaderEntry {
    char Name[48];
    IDirect3DPixelShader9* Shader;
};
constexpr int ShaderCacheSize = 160;
ShaderEntry Shaders[ShaderCacheSize];
int ShaderCount = 0;

// Work graphs by (float flag, 32-bit channels, log2 width, log2 height, slot); -1 until made, set back
// to -1 by the handle manager when the graph is deleted.
int32_t WorkTextures[2][2][SizeSteps][SizeSteps][2];
bool WorkTexturesReady = false;

int Log2Ceil(int value) {
    int step = 0;
    while ((1 << step) < value && step < SizeSteps - 1) ++step;
    return step;
}

// A live graph with its first texture part's device texture.
struct Image {
    GraphHandleRecord* Graph;
    IDirect3DTexture9* Texture;
    int TextureWidth, TextureHeight;
};

bool ResolveGraph(int handle, Image* out) {
    *out = {nullptr, nullptr, 0, 0};
    if (handle < 0) return false;
    GraphHandleRecord* graph = Graphics_Image_GetGraphRecord(handle, 0);
    if (graph == nullptr || graph->Orig == nullptr || graph->Orig->partCount < 1 || graph->Orig->parts == nullptr ||
        !graph->Orig->format.hardware)
        return false;
    GraphTexturePart& part = graph->Orig->parts[0];
    D3D9GraphTexture* objects = Graphics_D3D9_GraphTexture_Of(&part);
    if (objects == nullptr || objects->Texture == nullptr || part.textureWidth <= 0 || part.textureHeight <= 0) return false;
    *out = {graph, (IDirect3DTexture9*)objects->Texture, part.textureWidth, part.textureHeight};
    return true;
}

// The surface a pass draws into: the screen's, or a drawable graph's (its multisample surface when it
// has one).
IDirect3DSurface9* OutputSurface(int handle, bool* multiSampled) {
    *multiSampled = false;
    if (handle == ScreenHandle) return Graphics_D3D9_DrawScreen_ScreenSurface();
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

// A body's pass: its shader, its constants over layer 0 for the pass, the extra texture in stage 1 (a
// graph handle, or -1), the pass; the constants fall back to layer 0 afterwards.
int PassWithShader(GraphFilterContext* run, IDirect3DPixelShader9* shader, const Constants& constants, int extraGraph,
                   int divisor, int linear, const D3D9FilterVertex* quad = nullptr) {
    if (!D3D9Call_Device_Exists() || shader == nullptr) return -1;
    D3D9ShaderConstantManager* manager = &D3D9ShaderConstants;
    const int layers = manager->LayerMask;
    Graphics_D3D9_ShaderConstant_SelectLayers(manager, layers | 3);
    if (constants.Count > 0)
        Graphics_D3D9_ShaderConstant_SetValues(manager, D3D9CONST_PIXEL_FLOAT, 1, 0, constants.Values, constants.Count, 0);
    IDirect3DTexture9* extra = nullptr;
    if (extraGraph >= 0) {
        Image image;
        if (ResolveGraph(extraGraph, &image)) extra = image.Texture;
    }
    Graphics_Dispatch_VertexBatch_Flush(0);
    Graphics_D3D9_StateCache_SetPixelShader(shader, 0);
    if (extra != nullptr) D3D9Call_Device_SetTexture(1, extra);
    const int result = Graphics_D3D9_GraphFilter_DrawPass(run, divisor, linear, quad);
    if (extra != nullptr) D3D9Call_Device_SetTexture(1, nullptr);
    D3D9DeviceStateCache.Applied.Stages[1].Texture = 0;
    Graphics_D3D9_StateCache_ResetPixelShader(0);
    if (constants.Count > 0)
        Graphics_D3D9_ShaderConstant_ResetArea(manager, D3D9CONST_PIXEL_FLOAT, 1, 0, constants.Count);
    Graphics_D3D9_ShaderConstant_SelectLayers(manager, layers);
    return result < 0 ? -1 : 0;
}

int Pass(GraphFilterContext* run, const char* shaderName, const Constants& constants, int extraGraph, int divisor,
         int linear, const D3D9FilterVertex* quad = nullptr) {
    if (!D3D9Call_Device_Exists()) return -1;
    return PassWithShader(run, Graphics_D3D9_GraphFilter_CreateShader(shaderName), constants, extraGraph, divisor, linear,
                          quad);
}

// The result in `rect` of the drawable graph `finalImage` read back and transferred like an image to the
// same place of the graph `destination`, which the device cannot draw into (a plain picture); 0 or -1.
int TransferToGraph(int finalImage, const RECT& rect, int destination) {
    GraphHandleRecord* from = Graphics_Image_GetGraphRecord(finalImage, 0);
    GraphHandleRecord* to = Graphics_Image_GetGraphRecord(destination, 0);
    D3D9GraphSurfaces surfaces = {};
    if (from == nullptr || to == nullptr || to->Orig == nullptr ||
        Graphics_D3D9_GraphTexture_GetSurfaces(from, 0, 0, &surfaces) != 0 || surfaces.Surface == nullptr)
        return -1;
    D3DSURFACE_DESC desc = {};
    D3D9Call_Surface_GetDesc(surfaces.Surface, &desc);
    if (desc.Format != D3DFMT_A8R8G8B8 && desc.Format != D3DFMT_X8R8G8B8) return -1;
    const int64_t width = (int64_t)rect.right - rect.left, height = (int64_t)rect.bottom - rect.top;
    if (width <= 0 || height <= 0 || rect.right > (LONG)desc.Width || rect.bottom > (LONG)desc.Height) return -1;
    IDirect3DSurface9* copy = nullptr;
    if (D3D9Call_Device_CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr) !=
        D3D_OK)
        return -1;
    BaseImage image = {};
    int sent = -1;
    D3DLOCKED_RECT locked = {};
    if (D3D9Call_Device_GetRenderTargetData(surfaces.Surface, copy) == D3D_OK &&
        BaseImage_CreateARGB8((int)width, (int)height, &image) == 0) {
        if (D3D9Call_Surface_LockRect(copy, &locked, &rect, D3DLOCK_READONLY) == D3D_OK) {
            for (int64_t y = 0; y < height; ++y) {
                uint32_t* row = (uint32_t*)((uint8_t*)image.pixels + y * image.pitch);
                memcpy(row, (const uint8_t*)locked.pBits + y * locked.Pitch, (size_t)(width * 4));
                if (desc.Format == D3DFMT_X8R8G8B8)
                    for (int64_t x = 0; x < width; ++x) row[x] |= 0xFF000000u;
            }
            D3D9Call_Surface_UnlockRect(copy);
            const BaseImageRect whole = {0, 0, (int)width, (int)height};
            sent = Graphics_Image_BltImageToGraph(&whole, rect.left, rect.top, destination, &image, nullptr,
                                                  to->Orig->format.blendImage, 0, 0, 0);
        }
        BaseImage_Release(&image);
    }
    D3D9Call_Object_Release(copy);
    return sent < 0 ? -1 : 0;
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

IDirect3DPixelShader9* Graphics_D3D9_GraphFilter_CreateShader(const char* name, const char* failure) {
    if (name == nullptr || !D3D9Call_Device_Exists()) return nullptr;
    for (int i = 0; i < ShaderCount; ++i)
        if (strcmp(Shaders[i].Name, name) == 0) return Shaders[i].Shader;
    const D3D9ShaderCode code = Graphics_D3D9_ShaderCode_GetFilter(name);
    IDirect3DPixelShader9* shader = nullptr;
    if (code.Code == nullptr || ShaderCount >= ShaderCacheSize || strlen(name) >= sizeof(Shaders[0].Name) ||
        D3D9Call_Device_CreatePixelShader((const DWORD*)code.Code, &shader) != D3D_OK || shader == nullptr) {
        char line[160];
        snprintf(line, sizeof(line), failure != nullptr ? failure : "フィルター用シェーダーの作成に失敗しました %s\n", name);
        Log_AddTextShiftJIS(line);
        return nullptr;
    }
    ShaderEntry& entry = Shaders[ShaderCount++];
    strcpy(entry.Name, name);
    entry.Shader = shader;
    return shader;
}

static void Graphics_D3D9_GraphFilter_ReleaseChannelMixShaders();

int Graphics_D3D9_GraphFilter_ReleaseShaders() {
    Graphics_D3D9_GraphFilter_ReleaseChannelMixShaders();
    for (int i = 0; i < ShaderCount; ++i)
        if (Shaders[i].Shader != nullptr) D3D9Call_Object_Release(Shaders[i].Shader);
    ShaderCount = 0;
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

// ---- The run's framework ----

namespace {

bool CopyGraphPixels(const GraphHandleRecord* graph, const RECT& from, int into, const RECT& to);

// The source graph drawn division by division into the work graph `copy` at its own positions (a
// divided picture, or one that starts inside its texture, becomes one texture at texel (0, 0)). Beyond
// the picture its last column and row are repeated out to the texture's edges, as a picture that fills
// its own texture reads at its edges. With `edgeColumns` the rows of the run's rectangle repeat the
// rectangle's first and last columns out to the texture's left and right edges instead.
bool GatherSource(const GraphFilterContext* run, const GraphHandleRecord* graph, int copy, bool edgeColumns) {
    Image into;
    if (!ResolveGraph(copy, &into)) return false;
    const int w = graph->Width, h = graph->Height, tw = into.TextureWidth, th = into.TextureHeight;
    bool copied = CopyGraphPixels(graph, RECT{0, 0, w, h}, copy, RECT{0, 0, w, h});
    if (w < tw) copied = CopyGraphPixels(graph, RECT{w - 1, 0, w, h}, copy, RECT{w, 0, tw, h}) && copied;
    if (h < th) copied = CopyGraphPixels(graph, RECT{0, h - 1, w, h}, copy, RECT{0, h, w, th}) && copied;
    if (w < tw && h < th) copied = CopyGraphPixels(graph, RECT{w - 1, h - 1, w, h}, copy, RECT{w, h, tw, th}) && copied;
    if (edgeColumns) {
        if (run->X1 > 0)
            copied = CopyGraphPixels(graph, RECT{run->X1, run->Y1, run->X1 + 1, run->Y2}, copy, RECT{0, run->Y1, run->X1, run->Y2}) &&
                     copied;
        if (run->X2 < tw)
            copied = CopyGraphPixels(graph, RECT{run->X2 - 1, run->Y1, run->X2, run->Y2}, copy, RECT{run->X2, run->Y1, tw, run->Y2}) &&
                     copied;
    }
    return copied;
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
        // A gradient that is the multisampled draw screen is read from its texture: what was drawn into
        // its multisample surface is resolved into it first.
        if ((kind == GradientMap || kind == GradientMapPma) && params != nullptr &&
            run->MsaaTargetRecord != nullptr && params->GradientGraph >= 0 &&
            Graphics_Image_GetGraphRecord(params->GradientGraph, 0) == run->MsaaTargetRecord) {
            Graphics_Dispatch_VertexBatch_Flush(0);
            ResolveOutput(params->GradientGraph);
        }
    }
    run->WorkTextureFlag = 1;
    if (!GraphicsSystemState.ShadersUsable) passes = 1;
    run->PassCount = passes;
    D3D9Call_Device_BeginSceneOnce();
    Graphics_D3D9_GraphFilter_SaveDrawParams(&D3D9FilterSavedParams);
    return 0;
}

namespace {

// Whether a graph's pixels are floats and how many bits a channel has (8 for a colour graph).
void PixelType(const GraphHandleRecord* graph, int* isFloat, int* bits) {
    *isFloat = 0, *bits = 8;
    if (graph == nullptr || graph->Orig == nullptr) return;
    const GraphFormatDesc& format = graph->Orig->format;
    if (format.explicitFormat >= 17 && format.explicitFormat <= 22) {
        *isFloat = 1, *bits = format.explicitFormat <= 19 ? 16 : 32;
    } else if (format.isFloat) {
        *isFloat = 1, *bits = format.channelBits >= 32 || (format.channelBits == 0 && format.bitDepth >= 128) ? 32 : 16;
    }
}

}  // namespace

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
    if (runDestination != ScreenHandle) {
        Image to;
        if (!ResolveGraph(runDestination, &to)) return -1;
        drawable = OutputSurface(runDestination, &multiSampled) != nullptr;
    }
    const bool work = runDestination != ScreenHandle && (runDestination == run->Source || !drawable);
    const bool alternate = run->WorkTextureFlag && (run->PassIndex % 2) == (run->PassCount % 2);
    const bool gather = run->PassIndex == 0 && (from.Graph->drawPartCount > 1 || from.Graph->drawParts[0].srcX != 0 ||
                                                from.Graph->drawParts[0].srcY != 0);
    // The horizontal blur reads up to 30 pixels beside the rectangle, where the software road repeats the
    // rectangle's edge columns: its first pass reads a copy whose columns beside the rectangle are those
    // edge columns.
    const bool edgeColumns = run->Kind == Gauss && !run->BlendFlag && run->PassIndex == 0 &&
                             (run->X1 > 0 || run->X2 < from.TextureWidth);
    int output = runDestination;
    if (work || alternate) {
        // The passes draw at the destination position in a work image too: it reaches past it.
        int64_t w = gather ? from.Graph->Width : from.TextureWidth, h = gather ? from.Graph->Height : from.TextureHeight;
        const int64_t right = (int64_t)run->DestX + (run->X2 - run->X1), bottom = (int64_t)run->DestY + (run->Y2 - run->Y1);
        if (right > w) w = right;
        if (bottom > h) h = bottom;
        if (w > 0x7FFFFFFF || h > 0x7FFFFFFF) return -1;
        int isFloat = 0, bits = 8;
        if (runDestination != ScreenHandle) PixelType(Graphics_Image_GetGraphRecord(runDestination, 0), &isFloat, &bits);
        output = Graphics_D3D9_GraphFilter_GetWorkTexture(isFloat, bits, (int)w, (int)h, alternate ? 0 : 1);
        if (output < 0) return -1;
    }
    if (gather || edgeColumns) {
        int isFloat = 0, bits = 8;
        PixelType(from.Graph, &isFloat, &bits);
        const int copy = Graphics_D3D9_GraphFilter_GetWorkTexture(isFloat, bits, from.Graph->Width, from.Graph->Height,
                                                                  alternate ? 1 : 0);
        if (copy < 0 || !GatherSource(run, from.Graph, copy, edgeColumns)) return -1;
        *source = copy;
    }
    *destination = output;
    return 0;
}

int Graphics_D3D9_GraphFilter_RectBltFinish(GraphFilterContext* run, int lastOutput, int lastResult) {
    if (!D3D9Call_Device_Exists()) return -1;
    if (lastResult < 0 || (run->Destination < 0 && run->Destination != ScreenHandle)) return 0;
    if (!GraphicsSystemState.ShadersUsable || lastOutput == run->Destination) return 0;
    bool fromMultiSampled = false, toMultiSampled = false;
    IDirect3DSurface9* from = OutputSurface(lastOutput, &fromMultiSampled);
    IDirect3DSurface9* to = OutputSurface(run->Destination, &toMultiSampled);
    const int divisor = run->Divisor > 1 ? run->Divisor : 1;
    const RECT rect = {run->DestX, run->DestY, run->DestX + (run->X2 - run->X1) / divisor,
                       run->DestY + (run->Y2 - run->Y1) / divisor};
    const bool empty = rect.right <= rect.left || rect.bottom <= rect.top;
    if (from != nullptr && to == nullptr && run->Destination >= 0) {
        // A plain picture takes the result through a read-back, as an image.
        if (empty) return 0;
        Graphics_Dispatch_VertexBatch_Flush(0);
        Graphics_D3D9_EndSceneIfOpen();
        if (TransferToGraph(lastOutput, rect, run->Destination) == 0) return 0;
    }
    if (from == nullptr || to == nullptr) {
        Log_AddTextShiftJIS("フィルター結果を描画可能ではないグラフィックに転送できませんでした\n");
        return -1;
    }
    if (empty) return 0;
    Graphics_Dispatch_VertexBatch_Flush(0);
    Graphics_D3D9_EndSceneIfOpen();
    const HRESULT copied = D3D9Call_Device_StretchRect(from, &rect, to, &rect, D3DTEXF_NONE);
    // A multisampled destination is sampled through its texture.
    if (toMultiSampled) ResolveOutput(run->Destination);
    return copied == D3D_OK ? 0 : -1;
}

void Graphics_D3D9_GraphFilter_SaveDrawParams(D3D9FilterSavedDrawParams* record) {
    D3D9FilterSavedDrawParams& saved = *record;
    for (int i = 0; i < 8; ++i) saved.RenderTargets[i] = D3D9DeviceStateCache.RenderTarget[i];
    saved.Saved = 1;
    // No target but the pass's own is bound while the passes draw, and no depth surface: one of the draw
    // target's size would cut off a larger pass output.
    for (int i = 1; i < 8; ++i)
        if (D3D9DeviceStateCache.RenderTarget[i] != nullptr) Graphics_D3D9_StateCache_SetRenderTarget(nullptr, i);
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
    return 0;
}

// ---- The draw pass ----

namespace {

// One strip of four vertices drawn from `source` (sampler 0; `second` in sampler 1 when given) into
// `output` through the pixel shader bound, with the filter's own states (no blending, no alpha test, no
// depth, clamped addressing, bilinear when `linear`); with `ownSets` stage s reads coordinate set s. What
// the draw changed behind the state cache goes back to what the cache holds afterwards.
HRESULT DrawStrip(IDirect3DTexture9* source, IDirect3DTexture9* second, IDirect3DSurface9* output, int linear,
                  const void* vertices, UINT stride, DWORD fvf, bool ownSets) {
    D3D9DeviceStateCacheRecord& cache = D3D9DeviceStateCache;
    Graphics_Dispatch_VertexBatch_Flush(0);
    Graphics_D3D9_StateCache_SetRenderTarget(output, 0);
    D3DSURFACE_DESC desc = {};
    D3D9Call_Surface_GetDesc(output, &desc);
    const int32_t force = cache.Force;
    cache.Force = 1;
    Graphics_D3D9_StateCache_SetViewportRect(0, 0, (int)desc.Width, (int)desc.Height);
    cache.Force = force;
    D3D9Call_Device_BeginSceneOnce();

    const DWORD filter = linear ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    for (DWORD s = 0; s < 2; ++s) {
        D3D9Call_Device_SetSamplerState(s, D3DSAMP_MAGFILTER, filter);
        D3D9Call_Device_SetSamplerState(s, D3DSAMP_MINFILTER, filter);
        D3D9Call_Device_SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        D3D9Call_Device_SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    }
    D3D9Call_Device_SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    D3D9Call_Device_SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    D3D9Call_Device_SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    // Whatever a 3D draw left: the pass is neither fogged, culled nor drawn as wires.
    D3D9Call_Device_SetRenderState(D3DRS_FOGENABLE, FALSE);
    D3D9Call_Device_SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    D3D9Call_Device_SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
    D3D9Call_Device_SetTexture(0, source);
    if (second != nullptr) D3D9Call_Device_SetTexture(1, second);
    Graphics_D3D9_StateCache_ResetVertexShader(0);
    Graphics_D3D9_StateCache_SetVertexBuffer(nullptr, 0);
    Graphics_D3D9_StateCache_SetFVF(fvf);
    constexpr int StagesSaved = (int)(sizeof(cache.Applied.Stages) / sizeof(cache.Applied.Stages[0]));
    if (ownSets)
        for (DWORD s = 0; s < 8; ++s) D3D9Call_Device_SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, s);
    const HRESULT drawn = D3D9Call_Device_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices, stride);
    GraphicsSystemState.DrawCallCount++;

    if (ownSets)
        for (int s = 0; s < StagesSaved && s < 8; ++s)
            D3D9Call_Device_SetTextureStageState((DWORD)s, D3DTSS_TEXCOORDINDEX, (DWORD)cache.Applied.Stages[s].TexCoordIndex);
    D3D9Call_Device_SetTexture(0, nullptr);
    if (second != nullptr) D3D9Call_Device_SetTexture(1, nullptr);
    cache.Applied.Stages[0].Texture = 0;
    cache.Applied.Stages[1].Texture = 0;
    // The next normal draw binds its texture again, also when it samples the one it drew with before.
    Graphics_D3D9_StateCache_SetDrawTexture(nullptr);
    for (DWORD s = 0; s < 2; ++s) {
        D3D9Call_Device_SetSamplerState(s, D3DSAMP_MAGFILTER, cache.MagFilter[s]);
        D3D9Call_Device_SetSamplerState(s, D3DSAMP_MINFILTER, cache.MinFilter[s]);
        D3D9Call_Device_SetSamplerState(s, D3DSAMP_ADDRESSU, cache.AddressU[s]);
        D3D9Call_Device_SetSamplerState(s, D3DSAMP_ADDRESSV, cache.AddressV[s]);
    }
    D3D9Call_Device_SetRenderState(D3DRS_ALPHABLENDENABLE, cache.Applied.BlendEnable ? TRUE : FALSE);
    D3D9Call_Device_SetRenderState(D3DRS_ALPHATESTENABLE, cache.Applied.AlphaTestEnable ? TRUE : FALSE);
    D3D9Call_Device_SetRenderState(D3DRS_ZENABLE, cache.ZEnable == 1 ? D3DZB_TRUE : D3DZB_FALSE);
    static const DWORD cull[3] = {D3DCULL_NONE, D3DCULL_CCW, D3DCULL_CW};
    D3D9Call_Device_SetRenderState(D3DRS_FOGENABLE, cache.FogEnable ? TRUE : FALSE);
    D3D9Call_Device_SetRenderState(D3DRS_CULLMODE, cull[cache.CullMode == 1 ? 1 : cache.CullMode == 2 ? 2 : 0]);
    D3D9Call_Device_SetRenderState(D3DRS_FILLMODE, cache.FillMode == D3DFILL_WIREFRAME ? D3DFILL_WIREFRAME
                                                   : cache.FillMode == D3DFILL_POINT ? D3DFILL_POINT : D3DFILL_SOLID);
    cache.StateChanged = 1;
    return drawn;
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

// Copies the pixels `from` of a graph (over all its divisions) onto `to` of the drawable work graph
// `into`, point-sampled: pixel for pixel where the sizes agree, one column or row stretched where `from`
// is one pixel wide or high. False when an image cannot be drawn.
bool CopyGraphPixels(const GraphHandleRecord* graph, const RECT& from, int into, const RECT& to) {
    bool multiSampled = false;
    IDirect3DSurface9* output = OutputSurface(into, &multiSampled);
    IDirect3DPixelShader9* shader = Graphics_D3D9_GraphFilter_CreateShader("DownScaleX2.pso");
    if (output == nullptr || shader == nullptr) return false;
    const bool stretchX = from.right - from.left != to.right - to.left, stretchY = from.bottom - from.top != to.bottom - to.top;
    D3D9ShaderConstantManager* manager = &D3D9ShaderConstants;
    const int layers = manager->LayerMask;
    Graphics_D3D9_ShaderConstant_SelectLayers(manager, layers | 3);
    const float origin[1][4] = {{0, 0, 0, 0}};
    Graphics_D3D9_ShaderConstant_SetValues(manager, D3D9CONST_PIXEL_FLOAT, 1, 0, origin, 1, 0);
    Graphics_D3D9_StateCache_SetPixelShader(shader, 0);
    bool drawn = true;
    for (int i = 0; i < graph->drawPartCount; ++i) {
        const GraphDrawPart& division = graph->drawParts[i];
        D3D9GraphTexture* objects = division.part != nullptr ? Graphics_D3D9_GraphTexture_Of(division.part) : nullptr;
        if (objects == nullptr || objects->Texture == nullptr) continue;
        // The part of `from` in this division, and where it lands.
        const RECT in = {from.left > division.destX ? from.left : division.destX, from.top > division.destY ? from.top : division.destY,
                         from.right < division.destX + division.width ? from.right : division.destX + division.width,
                         from.bottom < division.destY + division.height ? from.bottom : division.destY + division.height};
        if (in.right <= in.left || in.bottom <= in.top) continue;
        const RECT at = {stretchX ? to.left : to.left + (in.left - from.left), stretchY ? to.top : to.top + (in.top - from.top),
                         stretchX ? to.right : to.left + (in.right - from.left),
                         stretchY ? to.bottom : to.top + (in.bottom - from.top)};
        const RECT texels = {division.srcX + in.left - division.destX, division.srcY + in.top - division.destY,
                             division.srcX + in.right - division.destX, division.srcY + in.bottom - division.destY};
        D3D9FilterVertex quad[4];
        PutQuad(quad, at, texels, (float)division.part->textureWidth, (float)division.part->textureHeight);
        drawn = DrawStrip((IDirect3DTexture9*)objects->Texture, nullptr, output, 0, quad, sizeof(quad[0]),
                          D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX8, true) == D3D_OK && drawn;
    }
    Graphics_D3D9_StateCache_ResetPixelShader(0);
    Graphics_D3D9_ShaderConstant_ResetArea(manager, D3D9CONST_PIXEL_FLOAT, 1, 0, 1);
    Graphics_D3D9_ShaderConstant_SelectLayers(manager, layers);
    if (multiSampled) ResolveOutput(into);
    return drawn;
}

}  // namespace

int Graphics_D3D9_GraphFilter_DrawPass(GraphFilterContext* run, int divisor, int linear, const D3D9FilterVertex* quad) {
    if (!D3D9Call_Device_Exists()) return -1;
    Image source;
    if (!ResolveGraph(run->PassSource, &source)) return -1;
    bool multiSampled = false;
    IDirect3DSurface9* output = OutputSurface(run->PassOutput, &multiSampled);
    if (output == nullptr) return -1;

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
    IDirect3DTexture9* secondTexture = nullptr;
    if (run->BlendFlag && run->BlendGraph >= 0) {
        Image image;
        if (!ResolveGraph(run->BlendGraph, &image)) return -1;
        const GraphHandleRecord* graph = image.Graph;
        RECT at;
        if (run->BlendRectFlag) {
            at.left = run->BlendX + graph->x;
            at.top = run->BlendY + graph->y;
            at.right = run->BlendScaleFlag ? run->BlendX2 + graph->x : at.left + width;
            at.bottom = run->BlendScaleFlag ? run->BlendY2 + graph->y : at.top + height;
        } else {
            at = {graph->x, graph->y, graph->x + graph->Width, graph->y + graph->Height};
        }
        second[0] = (float)at.left / image.TextureWidth, second[1] = (float)at.top / image.TextureHeight;
        second[2] = (float)at.right / image.TextureWidth, second[3] = (float)at.bottom / image.TextureHeight;
        secondTexture = image.Texture;
    }

    struct Vertex {
        float X, Y, Z, Rhw;
        D3DCOLOR Diffuse, Specular;
        float U0, V0, U1, V1;
    };
    const float l = run->DestX - 0.5f, t = run->DestY - 0.5f;
    const float r = run->DestX + (float)(width / scale) - 0.5f, b = run->DestY + (float)(height / scale) - 0.5f;
    const float u0 = (float)from.left / source.TextureWidth, v0 = (float)from.top / source.TextureHeight;
    const float u1 = (float)from.right / source.TextureWidth, v1 = (float)from.bottom / source.TextureHeight;
    const Vertex strip[4] = {{l, t, 0, 1, 0xFFFFFFFF, 0, u0, v0, second[0], second[1]},
                             {r, t, 0, 1, 0xFFFFFFFF, 0, u1, v0, second[2], second[1]},
                             {l, b, 0, 1, 0xFFFFFFFF, 0, u0, v1, second[0], second[3]},
                             {r, b, 0, 1, 0xFFFFFFFF, 0, u1, v1, second[2], second[3]}};
    // Each coordinate pair of a quad reaches the shader as its own set: stage s reads set s while it draws.
    const HRESULT drawn =
        quad != nullptr
            ? DrawStrip(source.Texture, secondTexture, output, linear, quad, sizeof(*quad),
                        D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX8, true)
            : DrawStrip(source.Texture, secondTexture, output, linear, strip, sizeof(Vertex),
                        D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2, false);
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
    // texture standing in for the destination takes the destination's pixels first.
    if (!filled && run->PassOutput != run->Destination && run->Destination >= 0) {
        const GraphHandleRecord* destination = Graphics_Image_GetGraphRecord(run->Destination, 0);
        const RECT area = {run->DestX, run->DestY, run->DestX + (run->X2 - run->X1), run->DestY + (run->Y2 - run->Y1)};
        if (destination == nullptr || !CopyGraphPixels(destination, area, run->PassOutput, area)) return -1;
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
    Image gradient;
    c.Put(1, 0, 0, 0, 0);
    if (ResolveGraph(gradientGraph, &gradient)) {
        const GraphDrawPart& first = gradient.Graph->drawParts[0];
        const float tw = (float)gradient.TextureWidth, th = (float)gradient.TextureHeight;
        c.Put(1, (float)gradient.Graph->Width / 256.0f, 1.0f / tw, ((float)first.srcX + 0.5f) / tw,
              ((float)first.srcY + 0.5f) / th);
    }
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
        const float ratio = (float)source.Graph->Width / (float)source.TextureWidth;
        c.Put(0, 0, 0, ratio * 0.5f, 0);
        if (uv >= 0) {
            const float uw = (float)chroma.Graph->Width / (float)chroma.TextureWidth;
            const float uh = (float)chroma.Graph->Height / (float)chroma.TextureHeight;
            const float sh = (float)source.Graph->Height / (float)source.TextureHeight;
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

// The pre-built channel-mix shaders of one image, made on first use; null when the table is not
// loaded or the shader cannot be made (then the entry is tried again next time).
static IDirect3DPixelShader9* ChannelMixShaders[D3D9SHADER_CHANNEL_MIX_COUNT];

static IDirect3DPixelShader9* Graphics_D3D9_GraphFilter_ChannelMixShader(int index) {
    if (index < 0 || index >= D3D9SHADER_CHANNEL_MIX_COUNT) return nullptr;
    if (ChannelMixShaders[index] != nullptr) return ChannelMixShaders[index];
    const D3D9ShaderCode code = Graphics_D3D9_ShaderCode_GetChannelMix(index);
    if (code.Code == nullptr) return nullptr;
    IDirect3DPixelShader9* shader = nullptr;
    if (D3D9Call_Device_CreatePixelShader((const DWORD*)code.Code, &shader) != D3D_OK || shader == nullptr) {
        Log_AddTextShiftJIS("RGBAMixS フィルター用シェーダーの作成に失敗しました\n");
        return nullptr;
    }
    ChannelMixShaders[index] = shader;
    return shader;
}

static void Graphics_D3D9_GraphFilter_ReleaseChannelMixShaders() {
    for (IDirect3DPixelShader9*& shader : ChannelMixShaders)
        if (shader != nullptr) {
            D3D9Call_Object_Release(shader);
            shader = nullptr;
        }
}

int Graphics_D3D9_GraphFilter_BlendRGBAMix(GraphFilterContext* run, int r, int g, int b, int a, int pma) {
    const bool constants = r > 7 || g > 7 || b > 7 || a > 7 || r < 0 || g < 0 || b < 0 || a < 0;
    const bool rectMoved = run->BlendRectFlag && (run->BlendX != run->X1 || run->BlendY != run->Y1 ||
                                                  (run->BlendScaleFlag && (run->BlendX2 != run->X2 || run->BlendY2 != run->Y2)));
    // Images of different sizes meet only in the base shader, which reads the second image over its
    // own area: one drawn as the source would be read with the other's rectangle, past its edge.
    Image first, second;
    const bool sizeDiffers = !ResolveGraph(run->Source, &first) || !ResolveGraph(run->BlendGraph, &second) ||
                             first.Graph->Width != second.Graph->Width || first.Graph->Height != second.Graph->Height;
    // The second image drawn as the source (the two swapped) is read with the run's rectangle as texels of
    // its texture, and the source as the second image over its own area: only a second image that is a
    // texture of its own from texel (0, 0), and a source read as it is (not gathered from divisions), may
    // change places. Otherwise (a part of a larger picture, a cell of a divided one) the base shader reads
    // each at its place.
    const bool swappable = !sizeDiffers && second.Graph->drawPartCount == 1 && second.Graph->x == 0 && second.Graph->y == 0 &&
                           second.Graph->drawParts[0].srcX == 0 && second.Graph->drawParts[0].srcY == 0 &&
                           run->PassSource == run->Source;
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
        IDirect3DPixelShader9* shader = Graphics_D3D9_GraphFilter_ChannelMixShader(index);
        if (shader == nullptr) return -1;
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
        IDirect3DPixelShader9* shader =
            Graphics_D3D9_GraphFilter_CreateShader(name, sameColour ? "RGBAMixS フィルター用シェーダーの作成に失敗しました %s\n" : nullptr);
        if (shader == nullptr) return -1;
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
