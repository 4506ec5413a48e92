// Direct3D 9 graph filters: the device half of the core's filter run (pass planning, each pass's source
// and output with power-of-two work textures kept across runs, the final copy, the restore of the
// render targets), the filter pixel shaders made from the filter archive on first use, the draw pass
// every body ends in, and the body of each filter kind that has its shader in the archive (its shader,
// its constants in layer 1 of the shader-constant manager, one pass).
// Stands on the call layer, the state cache, the shader-constant manager, the filter-shader pack, the
// graph textures, the sub back buffer and the core's filter run and graph handles.
#pragma once

#include <stdint.h>

#include "graphics/VtGraphicsDispatchTable.h"
#include "graphics_d3d9/VtGraphicsD3D9Call.h"

namespace Vantrel {

// The render targets a run found bound, given back by the restore.
struct D3D9FilterSavedDrawParams {
    IDirect3DSurface9* RenderTargets[8];
    IDirect3DSurface9* DepthSurface;   // held with a reference while the passes draw without it
    int32_t Saved;
};
extern D3D9FilterSavedDrawParams D3D9FilterSavedParams;
// Keeps the render targets and the depth surface bound into the record and takes targets 1-7 and the
// depth surface off for the passes. The filter draws set their own device states and put back the
// cached ones themselves, so the targets, the depth surface (and the viewport, rebuilt from the draw
// area) are all a run changes beyond one draw.
void Graphics_D3D9_GraphFilter_SaveDrawParams(D3D9FilterSavedDrawParams* record);
// Binds the record's render targets again where they differ and sets the viewport of the draw area;
// nothing when nothing was saved. 0.
int Graphics_D3D9_GraphFilter_RestoreSavedDrawParams(D3D9FilterSavedDrawParams* record);

// A pixel shader of the filter archive by file name, made on first use and kept until the device goes;
// null (with the log line, `failure` when given, formatting the name) when the archive has no such file or
// the device refuses it.
IDirect3DPixelShader9* Graphics_D3D9_GraphFilter_CreateShader(const char* name, const char* failure = nullptr);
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

// One full-rectangle pass of the run's pass source into its pass output (the pass's size divided by
// `divisor`) through the pixel shader bound by the body, bilinear when `linear`; with `quad`, its four
// corners (a strip) are drawn instead of the rectangle. 0, or -1 when an image is invalid.
int Graphics_D3D9_GraphFilter_DrawPass(GraphFilterContext* run, int divisor, int linear,
                                       const D3D9FilterVertex* quad = nullptr);
// The filter shaders released and their caches emptied (device end); the work graphs stay.
int Graphics_D3D9_GraphFilter_ReleaseShaders();
// The work-graph cache emptied (start-up: no work graph exists yet).
void Graphics_D3D9_GraphFilter_ResetWorkTextures();

}  // namespace Vantrel
