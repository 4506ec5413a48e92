// Direct3D 9 graph filters: the device half of the core's filter run (pass planning, each pass's source
// and output with power-of-two work textures kept across runs, the final copy, the saving and restoring
// of the draw state), the filter pixel shaders made from the filter archive on first use as shader
// handles, the preparation of a draw through the core's selected shaders, the draw pass every body ends
// in, and the body of each filter kind that has its shader in the archive (its shader, its constants in
// layer 1 of the shader-constant manager, one pass).
// Stands on the call layer, the state cache, the shader-constant manager, the filter-shader pack, the
// graph textures, the shadow maps, the sub back buffer, the draw preparation and the core's filter run,
// draw settings, shader selection and graph handles.
#pragma once

#include <stdint.h>

#include "graphics/VtGraphicsDispatchTable.h"
#include "graphics_d3d9/VtGraphicsD3D9Call.h"

namespace Vantrel {

// What a run changes of the draw state, kept by its set-up and given back by its restore: the render targets
// of every slot and the depth-stencil surface (held with a reference while the passes draw without it), the
// core's blend mode and parameter, alpha test, second depth-setting switch, draw mode, fog and lighting,
// and beyond those the core's cull mode and fill word (a pass is never culled nor drawn as wires) and the
// flag word of the last draw's preparation, prepared again at the restore so that the device holds what
// it held before the run.
struct D3D9FilterSavedDrawParams {
    IDirect3DSurface9* RenderTargets[8];
    IDirect3DSurface9* DepthSurface;
    int32_t BlendMode, BlendParam;
    int32_t AlphaTestMode, AlphaTestParam;
    int32_t DepthTest3D;
    int32_t DrawMode;
    int32_t FogEnable;
    int32_t LightingEnable;
    int32_t CullMode, FillWord;
    int32_t PrepareFlags;
    int32_t Saved;
};
extern D3D9FilterSavedDrawParams D3D9FilterSavedParams;
// Keeps the draw state into the record, takes render targets 1-7 and the depth surface off, and sets the
// filter defaults through the core's setters: depth test of the second set off, `blendMode` (14 for 0)
// with parameter 255, bilinear draw mode, alpha test mode 8 with reference 0, fog and lighting off.
void Graphics_D3D9_GraphFilter_SaveDrawParams(D3D9FilterSavedDrawParams* record, int blendMode);
// Binds the record's depth surface and render targets again, sets the viewport of the draw area and
// gives the core's settings back through its setters; nothing when nothing was saved. 0.
int Graphics_D3D9_GraphFilter_RestoreSavedDrawParams(D3D9FilterSavedDrawParams* record);

// The core's user-shader selection a filter body replaces for its pass: vertex and pixel shader, eight
// shader textures, and how many texture slots go back (1, or 2 for the bodies with a second image).
struct D3D9FilterPassShaders {
    int32_t VertexShader;
    int32_t PixelShader;
    int32_t Textures[8];
    int32_t TextureCount;
};
// Keeps the core's selection into the record (`textureCount` slots to give back).
void Graphics_D3D9_GraphFilter_SavePassShaders(D3D9FilterPassShaders* record, int textureCount);
// Selects the record's shader textures (up to its count) and its vertex and pixel shader through the core. 0.
int Graphics_D3D9_GraphFilter_SetPassShaders(const D3D9FilterPassShaders* record);

// The state of a draw through the core's selected shaders: the preparation (the draw texture off; flags
// with shaders, specular and the blend part kept; the second depth set with `is3D`), constant layers 0
// and 1 (`twoLayers`) or 0 and 3, a stage set-up of the core's shader textures in their own coordinate
// sets with the alpha test and blend states of the settings, the vertex input (declaration `declaration`
// with the selected vertex shader, or for -1 no vertex shader and the 2D (3D flag) or 3D vertex format)
// and the selected pixel shader.
void Graphics_D3D9_PrepareShaderDrawState(uint32_t flags, int declaration, int is3D, int twoLayers);
// 28-byte pre-transformed vertices drawn through the normal-draw preparation with a graph's division (or,
// with `shadowMap`, a shadow map) as texture: `flags` (0x1 the texture's alpha) with the 2D user-vertex
// word; with `fillUV` each six vertices take the texture rectangle at their corners (mirrored by
// `reverseX` and `reverseY`). 0, or -1 for a bad image or a failed draw.
int Graphics_D3D9_DrawPrimitive2DWithGraphUV(const void* vertices, int count, int primitiveType, int image,
                                             uint32_t flags, int fillUV, int is3D, int reverseX, int reverseY,
                                             int divisionIndex, int shadowMap);

// A shader handle (`shaderType` 1: pixel) made from a file of the filter archive; -1 when the archive has
// no such file or the shader cannot be made.
int Graphics_D3D9_GraphFilter_CreateShader(const char* name, int shaderType);
// The drawable work graph of the power-of-two size class of width x height in slot 0 or 1, made on
// first use and kept until it is deleted; -1 (with its size in the log) when it cannot be made.
int Graphics_D3D9_GraphFilter_GetWorkTexture(int floatFlag, int bitsPerChannel, int width, int height, int slot);
// A corner of a pass's own quad: screen position, colour and eight texture-coordinate pairs (84 bytes).
struct D3D9FilterVertex {
    float X, Y, Z, Rhw;
    uint32_t Diffuse;
    float Coords[8][2];
};
static_assert(sizeof(D3D9FilterVertex) == 84, "the filter quad's vertex");

// One full-rectangle pass of the run's pass source (shader texture 0; the run's second image as shader
// texture 1) into its pass output (the pass's size divided by `divisor`) through the pixel shader the core
// has selected; with `quad`, its four corners (a strip, each coordinate pair its own set) are drawn
// instead of the rectangle. 0, or -1 when an image is invalid.
int Graphics_D3D9_GraphFilter_DrawPass(GraphFilterContext* run, int divisor, const D3D9FilterVertex* quad = nullptr);
// The device ends: the filter shaders' handles go with a device that is not made again (a restore makes
// their shaders anew with every other shader handle); the work graphs stay.
int Graphics_D3D9_GraphFilter_ReleaseShaders();
// The work-graph cache emptied (start-up: no work graph exists yet).
void Graphics_D3D9_GraphFilter_ResetWorkTextures();

}  // namespace Vantrel
