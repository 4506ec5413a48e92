// Direct3D 11 graph textures and image transfer: creation and release of each texture part's objects, the
// transfer of base images into them (converted into a scratch block, the edge repeated where the image
// ends inside the texture, mip levels halved from level 0), block-compressed images copied whole, and
// the conversion check.
// Stands on the call layer, the state cache, the vertex batch, the device set-up's format table, the graph
// records and the image module's conversions.
#include "graphics_d3d11/VtGraphicsD3D11Texture.h"

#include <string.h>

#include "foundation/VtASyncLoad.h"
#include "foundation/VtLog.h"
#include "foundation/VtMemory.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsImage.h"
#include "graphics_d3d11/VtGraphicsD3D11Batch.h"
#include "graphics_d3d11/VtGraphicsD3D11Device.h"
#include "graphics_d3d11/VtGraphicsD3D11NormalDraw.h"
#include "graphics_d3d11/VtGraphicsD3D11ShaderBlit.h"
#include "graphics_d3d11/VtGraphicsD3D11State.h"
#include "image/VtBaseImage.h"
#include "system/VtWindow.h"

namespace Vantrel {

namespace {

// The shared scratch block for main-thread transfers. It only grows, through
// Graphics_D3D11_Texture_SetupCommonBuffer, and stays allocated until
// Graphics_D3D11_Texture_FreeCommonBuffer. Loader threads never touch it, since TakeScratch gives
// them a private block instead.
void* CommonBuffer = nullptr;
// Bytes currently held by CommonBuffer, or 0 when there is none; the setup compares against it to
// decide whether to reallocate.
uint32_t CommonBufferSize = 0;

// Logged by both transfer paths when a block-compressed image or texture format cannot be copied
// as whole blocks.
const char* const DxtRefusedText = "DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n";
const char* const CommonBufferFailedText =
    "テクスチャに画像を転送するためのメモリの確保に失敗しました[Graphics_D3D11_Texture_SetupCommonBuffer]\n";

// An index outside the device set-up's format table yields DXGI_FORMAT_UNKNOWN, which creation
// reports as having no usable format.
DXGI_FORMAT TextureFormatOf(const GraphOrigRecord* orig) {
    const int index = orig->colorFormatIndex;
    return index >= 0 && index < D3D11TextureFormatCount ? D3D11DeviceState.TextureFormat[index] : DXGI_FORMAT_UNKNOWN;
}

// A graph record with zero or a negative level count is treated as having the single level 0.
int MipCountOf(const GraphOrigRecord* orig) { return orig->mipLevels > 0 ? orig->mipLevels : 1; }

// The levels of one part: the full image's, but no more than the part's own size has (a part of 8 x 16
// texels of a 40 x 24 image holds 5 levels, not the image's 6).
int PartMipCount(const GraphOrigRecord* orig, const GraphTexturePart* part) {
    const int mips = MipCountOf(orig);
    // Counts the halvings of the part's longer side down to 1: for a side of 16 that is 16, 8, 4,
    // 2, 1, five levels.
    int levels = 1;
    for (int side = part->textureWidth > part->textureHeight ? part->textureWidth : part->textureHeight; side > 1;
         side >>= 1)
        ++levels;
    return mips < levels ? mips : levels;
}
// A cube map is one texture array of six slices; subresources are numbered face * levels + level
// throughout this file.
int FaceCountOf(const GraphOrigRecord* orig) { return orig->format.cubeMap ? 6 : 1; }

// A call for a loader thread: made inside a loading job, or simply on a thread that is not the main one (the
// device is used on the main thread only).
int OtherThread(int inJob) {
    // While the main thread's id is still 0 (not yet known), every call outside a loading job
    // counts as main-thread.
    return inJob || (Window.WindowThreadId != 0 && GetCurrentThreadId() != Window.WindowThreadId) ? 1 : 0;
}

// Relies on the DXGI enumeration holding BC1 to BC5 and BC6H to BC7 as two contiguous runs of
// values.
bool IsBlockFormat(DXGI_FORMAT format) {
    return (format >= DXGI_FORMAT_BC1_TYPELESS && format <= DXGI_FORMAT_BC5_SNORM) ||
           (format >= DXGI_FORMAT_BC6H_TYPELESS && format <= DXGI_FORMAT_BC7_UNORM_SRGB);
}

// Image format codes 1 to 7 are the block-compressed ones;
// Graphics_D3D11_Texture_CheckConvertNeeded uses the same range.
bool IsBlockImage(const BaseImage* image) { return image->format.formatCode >= 1 && image->format.formatCode <= 7; }

// A scratch block of `bytes`: the shared one on the main thread, a private one for a loader thread.
void* TakeScratch(int64_t bytes, int otherThread, const char* failure) {
    // Sizes pass on as 32-bit counts, so a size of zero or above 2^31 - 1 is refused with the
    // caller's log text.
    if (bytes <= 0 || bytes > 0x7FFFFFFF) {
        Log_AddTextShiftJIS(failure);
        return nullptr;
    }
    // A loader thread gets a block of its own so that it cannot resize or overwrite the shared
    // block while the main thread uses it; it must be handed back through GiveBackScratch with the
    // same flag.
    if (otherThread) {
        void* block = Memory_Allocate((uint32_t)bytes, __FILE__, __LINE__);
        if (block == nullptr) Log_AddTextShiftJIS(failure);
        return block;
    }
    // The setup logs its own failure text, so only the null result is passed on here.
    if (Graphics_D3D11_Texture_SetupCommonBuffer((uint32_t)bytes) < 0) return nullptr;
    return CommonBuffer;
}

void GiveBackScratch(void* block, int otherThread) {
    // The shared block is kept for the next transfer; only a loader thread's private block is
    // freed.
    if (otherThread) Memory_Free(block);
}

void ReleaseTextureASync(ID3D11Texture2D*& texture, int otherThread) {
    // The pointer is nulled even when it already was null, so a second call does nothing.
    if (texture != nullptr) D3D11Call_Texture2D_ReleaseASync(texture, otherThread);
    texture = nullptr;
}

// Depth objects of a part.
void ReleaseDepth(D3D11OrigTexture* object, int mips) {
    // Views go first: a view the state cache holds as the bound depth target is unbound before
    // release, so the cache keeps no released pointer. `mips` must equal the count DepthViews was
    // allocated with.
    if (object->DepthViews != nullptr) {
        for (int i = 0; i < mips; ++i) {
            if (object->DepthViews[i] != nullptr && D3D11StateCache.DepthView == object->DepthViews[i])
                Graphics_D3D11_StateCache_SetDepthStencilView(nullptr, nullptr);
            D3D11Call_DepthStencilView_Release(object->DepthViews[i]);
        }
        Memory_Free(object->DepthViews);
        object->DepthViews = nullptr;
    }
    // The depth shader view is unbound from every pixel-shader slot and pending draw state before
    // release; the depth texture itself is released last.
    Graphics_D3D11_ShaderResourceView_UnbindAndRelease(object->DepthTextureView);
    object->DepthTextureView = nullptr;
    D3D11Call_Texture2D_Release(object->DepthTexture);
    object->DepthTexture = nullptr;
}

// Render-target slots of the state cache that hold the texture are emptied.
void UnbindRenderTarget(ID3D11Texture2D* texture) {
    if (texture == nullptr) return;
    // Eight slots, the number of render targets Direct3D 11 can bind at once.
    for (int slot = 0; slot < 8; ++slot)
        if (D3D11StateCache.RenderTargetTexture[slot] == texture) Graphics_D3D11_StateCache_SetRenderTarget(nullptr, nullptr, slot);
}

// The rectangle of a division or part that a transfer touches: destination in the part's texels and the
// matching source rectangle; false when they do not overlap.
bool ClipToPart(const RECT& source, int destX, int destY, int regionX, int regionY, int regionWidth, int regionHeight,
                int texelX, int texelY, RECT* sourceOut, RECT* destOut) {
    // Worked in 64-bit so destX + width cannot overflow. Example: source {10,20,110,70} to (30,0)
    // against a region at (64,0) of 64 x 64 with texel offset (0,0) clips to [64,128) x [0,50),
    // giving source {44,20,108,70} and destination {0,0,64,50}.
    const int64_t width = (int64_t)source.right - source.left, height = (int64_t)source.bottom - source.top;
    const int64_t left = destX > regionX ? destX : regionX;
    const int64_t top = destY > regionY ? destY : regionY;
    const int64_t right = destX + width < (int64_t)regionX + regionWidth ? destX + width : (int64_t)regionX + regionWidth;
    const int64_t bottom = destY + height < (int64_t)regionY + regionHeight ? destY + height : (int64_t)regionY + regionHeight;
    if (left >= right || top >= bottom) return false;
    *sourceOut = {(LONG)(source.left + (left - destX)), (LONG)(source.top + (top - destY)),
                  (LONG)(source.left + (right - destX)), (LONG)(source.top + (bottom - destY))};
    *destOut = {(LONG)(texelX + (left - regionX)), (LONG)(texelY + (top - regionY)), (LONG)(texelX + (right - regionX)),
                (LONG)(texelY + (bottom - regionY))};
    return true;
}

// The size an image really has: a block-compressed image reaches the transfer widened to whole blocks,
// and the full image it was made for keeps its own size (a 102 x 102 image's levels are 51, 25, 12 ...
// pixels wide, not the 52, 26, 13 ... of 104).
void TrueImageSize(const GraphOrigRecord* orig, const BaseImage* image, int* width, int* height) {
    *width = image->width, *height = image->height;
    // An uncompressed image is taken at its stored size; a 104-wide image on a 104-wide graph also
    // keeps 104, since (104 + 3) & ~3 is 104.
    if (!IsBlockImage(image)) return;
    if (image->width == ((orig->width + 3) & ~3)) *width = orig->width;
    if (image->height == ((orig->height + 3) & ~3)) *height = orig->height;
}

// Bytes of one level of an image (level 0 with the image's pitch), blocks of `blockBytes` or pixels.
int64_t ImageLevelBytes(const BaseImage* image, int width, int height, int level, int blockBytes) {
    // Each level halves with rounding down but stays at least 1; block images round up to whole 4
    // x 4 blocks. Example: a 102 x 102 level 0 with 8-byte blocks is 26 * 26 * 8 = 5408 bytes.
    // Level 0 of a pixel image uses the stored pitch, which may pad rows; later levels are taken
    // as tightly packed.
    const int64_t w = width >> level > 0 ? width >> level : 1, h = height >> level > 0 ? height >> level : 1;
    if (blockBytes > 0) return ((w + 3) / 4) * ((h + 3) / 4) * blockBytes;
    return level == 0 ? (int64_t)image->pitch * height : w * h * image->format.bytesPerPixel;
}

// Bytes of one face of an image: every level it holds, one after another.
int64_t ImageFaceBytes(const BaseImage* image, int width, int height, int blockBytes) {
    // An image with a level count of zero is treated as holding level 0 only.
    const int levels = image->mipLevelCount > 0 ? image->mipLevelCount : 1;
    int64_t bytes = 0;
    for (int level = 0; level < levels; ++level) bytes += ImageLevelBytes(image, width, height, level, blockBytes);
    return bytes;
}

// Face stride of an uncompressed image at its stored size, used to find face `face` in a cube
// image stored face after face.
int64_t FaceBytes(const BaseImage* image) { return ImageFaceBytes(image, image->width, image->height, 0); }

// Converts the source rectangle of one face of the colour image (and of the alpha image, when given)
// into `block` in the texture's format.
int ConvertFaceRect(void* block, int pitch, const ColorFormatDesc* desc, const GraphOrigRecord* orig,
                    const BaseImage* colour, const BaseImage* alpha, int face, const RECT& source, int convertOption,
                    int transparentToAlpha) {
    const BaseImageRect rect = {source.left, source.top, source.right, source.bottom};
    // The transparent colour becomes alpha only when the texture format has alpha bits and no
    // separate alpha image supplies them.
    const bool keyToAlpha = transparentToAlpha && desc->alphaWidth != 0 && alpha == nullptr;
    const uint8_t* colourPixels = (const uint8_t*)colour->pixels + FaceBytes(colour) * face;
    const uint8_t* alphaPixels = alpha != nullptr ? (const uint8_t*)alpha->pixels + FaceBytes(alpha) * face : nullptr;
    // Writes the rectangle at the top-left of `block` with `pitch`; callers treat a negative
    // result as a failed transfer.
    return BaseImage_ColorConvertBlt(block, pitch, desc, colourPixels, colour->pitch, &colour->format, alphaPixels,
                                     alpha != nullptr ? alpha->pitch : 0, alpha != nullptr ? &alpha->format : nullptr, 0,
                                     0, &rect, 0, keyToAlpha ? 1 : 0, orig->transColor, 0, 0, convertOption, 0, 0);
}

// Whether a transfer rectangle in a part's texels takes the whole of the image the part shows: it starts
// in the part's first unit (a 4 x 4 block of a block image, else a texel) and reaches, widened to whole
// units, the part's used width and height. The texels of a texture that reach past the image are the
// copy's to fill (it repeats the image's last unit column and row): the last part of an image spread
// over several textures may be wider than its share (124 texels in parts of 64 leave it 60 of 64).
bool CoversPart(const RECT& dest, const GraphTexturePart* part, int unit) {
    // Example: a part using 60 x 64 texels with block unit 4 is covered by destination
    // {0,0,58,64}, since 58 widens to 60; with unit 1 the same rectangle is not covered, since 58
    // < 60.
    const int64_t right = ((int64_t)dest.right + unit - 1) / unit * unit;
    const int64_t bottom = ((int64_t)dest.bottom + unit - 1) / unit * unit;
    return dest.left >= 0 && dest.top >= 0 && dest.left < unit && dest.top < unit && right >= part->usedWidth &&
           bottom >= part->usedHeight;
}

// Bytes of a 4 x 4 block of a block-compressed image (DXT1 8, the others 16).
int BlockBytesOf(const BaseImage* image) { return image->format.formatCode == 1 ? 8 : 16; }

// Levels [0, levels) of an image copied as they are into a part, faces outer and levels inner: texel
// (x, y) of the part's level L takes the image's level-L unit (a 4 x 4 block with `blockBytes`, else a
// pixel of the texture's own format) at (originX >> L) + x, (originY >> L) + y, where (originX, originY)
// is the image pixel at texel (0, 0) of level 0. A texture reaching past the image repeats the image's
// last unit column and row, so that sampling at its edge reads the image. (A part whose place in a level
// falls inside a block, only in levels a few texels wide, takes that whole block.) 0 / -1.
int CopyLevelsStraight(ID3D11Texture2D* texture, int partMips, int faces, const GraphTexturePart* part,
                       const BaseImage* image, int imageWidth, int imageHeight, int blockBytes, int originX,
                       int originY, int levels, int otherThread) {
    const bool blocks = blockBytes > 0;
    const int unit = blocks ? 4 : 1;
    const int64_t unitBytes = blocks ? blockBytes : image->format.bytesPerPixel;
    // A zero unit size (an image format without bytes per pixel) or an origin left or above the
    // image cannot be copied.
    if (unitBytes <= 0 || originX < 0 || originY < 0) return -1;
    // Sized for level 0 of the part in whole units; every later level is no larger, so the one
    // block serves them all.
    const int64_t scratchBytes =
        ((int64_t)part->textureWidth + unit - 1) / unit * (((int64_t)part->textureHeight + unit - 1) / unit) * unitBytes;
    const char* failure = otherThread ? "テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n"
                                      : CommonBufferFailedText;
    uint8_t* scratch = (uint8_t*)TakeScratch(scratchBytes, otherThread, failure);
    if (scratch == nullptr) return -1;
    // The face stride follows the image's own level sizes (the true size, not the block-widened
    // one), so face n starts where the image stores it.
    const int64_t faceBytes = ImageFaceBytes(image, imageWidth, imageHeight, blockBytes);
    int result = 0;
    for (int face = 0; face < faces && result == 0; ++face) {
        const uint8_t* level = (const uint8_t*)image->pixels + faceBytes * face;
        for (int L = 0; L < levels && result == 0; ++L) {
            const int64_t iw = imageWidth >> L > 0 ? imageWidth >> L : 1, ih = imageHeight >> L > 0 ? imageHeight >> L : 1;
            const int64_t imageUnitsW = (iw + unit - 1) / unit, imageUnitsH = (ih + unit - 1) / unit;
            // Level 0 of a pixel image keeps its padded pitch; block rows and later levels are
            // packed rows of units.
            const int64_t rowBytes = L == 0 && !blocks ? image->pitch : imageUnitsW * unitBytes;
            const int64_t tw = part->textureWidth >> L > 0 ? part->textureWidth >> L : 1;
            const int64_t th = part->textureHeight >> L > 0 ? part->textureHeight >> L : 1;
            const int64_t unitsW = (tw + unit - 1) / unit, unitsH = (th + unit - 1) / unit;
            // The unit of the image level at texel (0, 0). Example: originX 64 at level 2 with
            // blocks: (64 >> 2) / 4 = unit 4.
            const int64_t ux = (originX >> L) / unit, uy = (originY >> L) / unit;
            const int64_t pitch = unitsW * unitBytes;
            // The units the image has in this row, then its last one repeated.
            const int64_t run = ux < imageUnitsW ? (unitsW < imageUnitsW - ux ? unitsW : imageUnitsW - ux) : 0;
            for (int64_t j = 0; j < unitsH; ++j) {
                // Rows below the image clamp to its last unit row, which repeats it downward.
                const int64_t sy = uy + j < imageUnitsH ? uy + j : imageUnitsH - 1;
                const uint8_t* from = level + sy * rowBytes;
                uint8_t* to = scratch + j * pitch;
                if (run > 0) memcpy(to, from + ux * unitBytes, (size_t)(run * unitBytes));
                for (int64_t i = run; i < unitsW; ++i)
                    memcpy(to + i * unitBytes, from + (imageUnitsW - 1) * unitBytes, (size_t)unitBytes);
            }
            // No box, so the whole level is written; for block formats `pitch` is the byte length
            // of one row of blocks, as UpdateSubresource expects.
            if (D3D11Call_DeviceContext_UpdateSubresourceASync(texture, (UINT)(face * partMips + L), nullptr, scratch,
                                                               (UINT)pitch, 0, otherThread) < 0)
                result = -1;
            // Steps by the image's level size, not the part's, since the image's levels lie one
            // after another at full width.
            level += ImageLevelBytes(image, imageWidth, imageHeight, L, blockBytes);
        }
    }
    GiveBackScratch(scratch, otherThread);
    return result;
}

// After a transfer into the texture of a multisampled render target, its multisample texture (the one
// drawn into, read back and resolved from) takes the rectangle too; a loader thread has the main thread
// draw it.
int BlitTextureToMultiSample(D3D11OrigTexture* object, const RECT& box) {
    // Copies the same rectangle from the sampled texture, through its shader view, into the
    // multisample texture through render-target view 0.
    return Graphics_D3D11_ShaderBlit(object->Texture, object->TextureView, &box, object->MultiSampleTexture,
                                     object->RenderTargetViews[0], &box, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, 0);
}

// The parameter order matches what PushToMultiSample posts: object, then left, top, right and
// bottom.
int BlitTextureToMultiSampleRequest(MainThreadRequest* request) {
    const RECT box = {(LONG)request->Params[1], (LONG)request->Params[2], (LONG)request->Params[3],
                      (LONG)request->Params[4]};
    return BlitTextureToMultiSample((D3D11OrigTexture*)request->Params[0], box);
}

void PushToMultiSample(D3D11OrigTexture* object, const RECT& box, int otherThread) {
    // Only a drawable multisampled part with both views has a multisample texture to refresh;
    // every other part returns at once.
    if (object->MultiSampleTexture == nullptr || object->RenderTargetViews == nullptr ||
        object->RenderTargetViews[0] == nullptr || object->TextureView == nullptr)
        return;
    if (otherThread)
        ASyncLoad_MainThreadRequest_PostWords(BlitTextureToMultiSampleRequest, {(intptr_t)object, (intptr_t)box.left,
                                                                                (intptr_t)box.top, (intptr_t)box.right,
                                                                                (intptr_t)box.bottom});
    else
        BlitTextureToMultiSample(object, box);
}

}  // namespace

D3D11OrigTexture* Graphics_D3D11_OrigTexture_Of(GraphTexturePart* part) {
    // A null part or a part without a platform area yields null, which the functions below treat
    // as failure or skip.
    return part != nullptr && part->platformArea != nullptr ? reinterpret_cast<D3D11OrigTexture*>(part->platformArea)
                                                            : nullptr;
}

int Graphics_D3D11_OrigTexture_MipCount(const GraphOrigRecord* orig, int partIndex) {
    // An out-of-range part index answers one level rather than failing.
    if (orig == nullptr || partIndex < 0 || partIndex >= orig->partCount) return 1;
    return PartMipCount(orig, &orig->parts[partIndex]);
}

void Graphics_D3D11_OrigTexture_ResolveMultiSample(GraphOrigRecord* orig) {
    // Graphs without hardware textures, or calls after the device is gone, do nothing.
    if (orig == nullptr || !orig->format.hardware || !D3D11Call_Device_Exists()) return;
    for (int p = 0; p < orig->partCount; ++p) {
        D3D11OrigTexture* object = Graphics_D3D11_OrigTexture_Of(&orig->parts[p]);
        if (object == nullptr || object->MultiSampleTexture == nullptr || object->Texture == nullptr) continue;
        // Queued vertices are drawn first, so that whatever they draw into the multisample texture
        // is part of the resolve.
        Graphics_D3D11_VertexBatch_Flush(-1, 0);
        // A multisample texture has one level and one slice.
        D3D11Call_DeviceContext_ResolveSubresource(object->Texture, 0, object->MultiSampleTexture, 0, TextureFormatOf(orig));
    }
}

ID3D11RenderTargetView* Graphics_D3D11_OrigTexture_RenderTargetView(const GraphOrigRecord* orig, int partIndex, int face,
                                                                     int mip) {
    // Returns null for any index outside the record's parts, faces or the part's levels, and for a
    // graph that is not drawable (it has no view array).
    if (orig == nullptr || partIndex < 0 || partIndex >= orig->partCount) return nullptr;
    const D3D11OrigTexture* object = Graphics_D3D11_OrigTexture_Of(&orig->parts[partIndex]);
    const int mips = PartMipCount(orig, &orig->parts[partIndex]);
    if (object == nullptr || object->RenderTargetViews == nullptr || face < 0 || face >= FaceCountOf(orig) || mip < 0 ||
        mip >= mips)
        return nullptr;
    // Same layout Graphics_D3D11_OrigTexture_Create fills: face-major, levels inner.
    return object->RenderTargetViews[face * mips + mip];
}

// ---- Scratch ----

int Graphics_D3D11_Texture_SetupCommonBuffer(uint32_t bytes) {
    // Only grows. When it must grow, the old block is freed before the new one is allocated, so
    // its contents are not kept.
    if (CommonBufferSize >= bytes && CommonBuffer != nullptr) return 0;
    Memory_Free(CommonBuffer);
    CommonBuffer = Memory_Allocate(bytes, __FILE__, __LINE__);
    // On failure both the pointer and the size fall back to empty, so the next call tries again.
    CommonBufferSize = CommonBuffer != nullptr ? bytes : 0;
    if (CommonBuffer == nullptr) {
        Log_AddTextShiftJIS(CommonBufferFailedText);
        return -1;
    }
    return 0;
}

// The pointer may change after a call to Graphics_D3D11_Texture_SetupCommonBuffer grows the block.
void* Graphics_D3D11_Texture_CommonBuffer() { return CommonBuffer; }

int Graphics_D3D11_Texture_FreeCommonBuffer() {
    // After this the next main-thread transfer allocates the shared block afresh.
    Memory_Free(CommonBuffer);
    CommonBuffer = nullptr;
    CommonBufferSize = 0;
    return 0;
}

// ---- Unbinding ----

int Graphics_D3D11_DrawTexture_Clear() { return Graphics_D3D11_StateCache_SetDrawTexture(nullptr, nullptr); }

int Graphics_D3D11_ShaderResourceView_UnbindAndRelease(ID3D11ShaderResourceView* view) {
    if (view == nullptr) return 0;
    bool held = false;
    // Without a device nothing is bound, so the view is only released.
    if (D3D11Call_Device_Exists()) {
        for (int slot = 0; slot < D3D11PSResourceCount; ++slot) {
            if (D3D11StateCache.PSResources[slot] != view) continue;
            // The batch is flushed once, before the first slot is emptied, so queued draws that
            // sample the view are drawn while it is still bound.
            if (!held) Graphics_D3D11_VertexBatch_Flush(-1, 0);
            held = true;
            ID3D11ShaderResourceView* none = nullptr;
            Graphics_D3D11_StateCache_SetPSShaderResources(slot, 1, &none);
        }
        // A view still waiting in the normal-draw state would be sent by the next draw.
        if (held || D3D11NormalDrawState.DrawTextureView == view) Graphics_D3D11_DrawTexture_Clear();
        // A blend texture holding the view is dropped from the state as well, so no later draw
        // sends a released view.
        if (D3D11NormalDrawState.BlendTextureView == view) Graphics_D3D11_StateCache_SetBlendTexture(nullptr, nullptr, 0, 0);
    }
    D3D11Call_ShaderResourceView_Release(view);
    return 0;
}

// ---- Creation and release ----

namespace {

// A texture the program made itself becomes every part's texture as it is (not referenced again, never
// released here); only its shader-resource view is made, in the texture's own format and mip levels.
int AdoptExternalTexture(GraphOrigRecord* orig, int otherThread) {
    ID3D11Texture2D* texture = static_cast<ID3D11Texture2D*>(orig->externalTexture);
    D3D11_TEXTURE2D_DESC desc = {};
    // The view takes its format, dimension and level count from the texture itself, since the
    // graph record's format table plays no part here.
    D3D11Call_Texture2D_GetDesc(texture, &desc);
    D3D11_SHADER_RESOURCE_VIEW_DESC srv = {};
    srv.Format = desc.Format;
    if (desc.MiscFlags & D3D11_RESOURCE_MISC_TEXTURECUBE) {
        srv.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBE;
        srv.TextureCube.MipLevels = desc.MipLevels;
    } else {
        srv.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        srv.Texture2D.MipLevels = desc.MipLevels;
    }
    // Every part shares the one texture; the graph is not split into several textures.
    for (int p = 0; p < orig->partCount; ++p) {
        D3D11OrigTexture* object = Graphics_D3D11_OrigTexture_Of(&orig->parts[p]);
        // A part without its platform object fails the whole adoption; parts before it keep what
        // they were given.
        if (object == nullptr) return -1;
        object->Texture = texture;
        // A part that already has a view keeps it, so adopting again makes no second view.
        if (object->TextureView != nullptr) continue;
        if (D3D11Call_Device_CreateShaderResourceViewASync(texture, &srv, &object->TextureView, otherThread) != S_OK) {
            object->TextureView = nullptr;
            Log_AddFormatShiftJIS("テクスチャ用シェーダーリソースビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ",
                                  (int)desc.Format, (int)desc.Width, (int)desc.Height);
            return -1;
        }
    }
    return 0;
}

}  // namespace

int Graphics_D3D11_OrigTexture_Create(GraphOrigRecord* orig, int inJob) {
    // Worked out before the checks so that every device call below is routed the same way for the
    // whole graph.
    const int otherThread = OtherThread(inJob);
    if (!D3D11Call_Device_Exists() || orig == nullptr) return -1;
    // A graph without hardware textures has no Direct3D objects to make; that counts as success.
    if (!orig->format.hardware) return 0;
    if (orig->externalTexture != nullptr) return AdoptExternalTexture(orig, otherThread);
    const DXGI_FORMAT format = TextureFormatOf(orig);
    if (format == DXGI_FORMAT_UNKNOWN) {
        Log_AddTextShiftJIS("指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
        return -1;
    }
    const bool cube = orig->format.cubeMap != 0;
    const bool drawable = orig->format.drawable != 0;
    const int faces = FaceCountOf(orig);
    UINT samples = orig->format.multiSampleCount, quality = orig->format.multiSampleQuality;
    // A requested count of 0 means one sample.
    if (samples == 0) samples = 1;
    // A multisample texture has one level: a graph of several levels is drawn without multisampling.
    if (cube || MipCountOf(orig) > 1 || D3D11CallState.FeatureLevel < D3D_FEATURE_LEVEL_10_0) {
        samples = 1;
        quality = 0;
    } else {
        // The check takes samples and quality by address; the values it leaves are the ones every
        // part is created with.
        D3D11Call_Device_CheckMultiSampleParamASync(format, &samples, &quality, 0, otherThread);
    }
    // A depth format index outside 0 to 2 falls back to the first entry of the depth tables.
    const int depthIndex = orig->depthFormat >= 0 && orig->depthFormat <= 2 ? orig->depthFormat : 0;
    // A screen sample count of 0 counts as one sample.
    const int screenSamples = GraphicsSystemState.ScreenMultiSampleCount > 0 ? GraphicsSystemState.ScreenMultiSampleCount : 1;

    // Each object already present is kept (except depth, which is made afresh), so calling again
    // after a failure only adds what is missing.
    for (int p = 0; p < orig->partCount; ++p) {
        GraphTexturePart* part = &orig->parts[p];
        D3D11OrigTexture* object = Graphics_D3D11_OrigTexture_Of(part);
        if (object == nullptr) return -1;
        const int mips = PartMipCount(orig, part);
        D3D11_TEXTURE2D_DESC desc = {};
        desc.Width = (UINT)part->textureWidth;
        desc.Height = (UINT)part->textureHeight;
        desc.MipLevels = (UINT)mips;
        desc.ArraySize = cube ? 6 : 1;
        desc.Format = format;
        desc.SampleDesc = {samples, quality};
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | (drawable ? D3D11_BIND_RENDER_TARGET : 0);
        desc.MiscFlags = cube ? D3D11_RESOURCE_MISC_TEXTURECUBE : 0;
        // The multisample texture shares the description, with the sample count in force, and is
        // only made when more than one sample is used.
        if (object->MultiSampleTexture == nullptr && samples > 1 &&
            D3D11Call_Device_CreateTexture2DASync(&desc, nullptr, &object->MultiSampleTexture, otherThread) != S_OK) {
            object->MultiSampleTexture = nullptr;
            Log_AddTextShiftJIS("マルチサンプルテクスチャの作成に失敗しました\n");
            return -1;
        }
        // The sampled texture is single-sample, with every level.
        desc.SampleDesc = {1, 0};
        if (object->Texture == nullptr &&
            D3D11Call_Device_CreateTexture2DASync(&desc, nullptr, &object->Texture, otherThread) != S_OK) {
            object->Texture = nullptr;
            Log_AddTextShiftJIS("テクスチャの作成に失敗しました\n");
            return -1;
        }
        if (drawable) {
            if (object->RenderTargetViews == nullptr) {
                object->RenderTargetViews = (ID3D11RenderTargetView**)Memory_AllocateZeroed(
                    (uint32_t)(sizeof(ID3D11RenderTargetView*) * faces * mips), __FILE__, __LINE__);
                if (object->RenderTargetViews == nullptr) {
                    Log_AddTextShiftJIS(
                        "テクスチャ用レンダーターゲットビューのアドレスを保存するためのメモリの確保に失敗しました\n");
                    return -1;
                }
            }
            // With multisampling, drawing goes into the multisample texture, and the resolve
            // brings it into the sampled one.
            ID3D11Texture2D* viewed = object->MultiSampleTexture != nullptr ? object->MultiSampleTexture : object->Texture;
            for (int face = 0; face < faces; ++face)
                for (int mip = 0; mip < mips; ++mip) {
                    // Index face * mips + mip, the layout the render-target-view lookup reads.
                    ID3D11RenderTargetView*& view = object->RenderTargetViews[face * mips + mip];
                    if (view != nullptr) continue;
                    D3D11_RENDER_TARGET_VIEW_DESC rtv = {};
                    rtv.Format = format;
                    // Each view of a cube map addresses one face as a single array slice at one
                    // level; a cube is never multisampled, as the sample count was forced to 1
                    // above.
                    if (cube) {
                        rtv.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
                        rtv.Texture2DArray.MipSlice = (UINT)mip;
                        rtv.Texture2DArray.FirstArraySlice = (UINT)face;
                        rtv.Texture2DArray.ArraySize = 1;
                    } else if (samples > 1) {
                        // A multisample texture has one level, so its view has no level to choose.
                        rtv.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DMS;
                    } else {
                        rtv.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
                        rtv.Texture2D.MipSlice = (UINT)mip;
                    }
                    if (D3D11Call_Device_CreateRenderTargetViewASync(viewed, &rtv, &view, otherThread) != S_OK) {
                        view = nullptr;
                        Log_AddFormatShiftJIS(
                            "テクスチャ用レンダーターゲットビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ",
                            (int)format, part->textureWidth, part->textureHeight);
                        return -1;
                    }
                }

            // Depth is made when the graph asks for it, or when exactly one of target and screen
            // is multisampled (a 4-sample target with a 1-sample screen, or the other way round).
            const bool needDepth = orig->hasDepthBuffer || ((samples > 1) != (screenSamples > 1));
            // Released first so a second call builds the depth objects afresh.
            ReleaseDepth(object, mips);
            if (needDepth) {
                // Copied from the description after it was set to one sample; the depth texture is
                // one slice even for a cube, so the cube flag is dropped and the sample count
                // restored.
                D3D11_TEXTURE2D_DESC depth = desc;
                depth.ArraySize = 1;
                depth.Format = D3D11DeviceState.DepthTextureFormat[depthIndex];
                depth.SampleDesc = {samples, quality};
                depth.MiscFlags = 0;
                // D16 depth is never shader-readable; other formats first try with a shader
                // binding, and on failure are made again with depth binding only.
                depth.BindFlags = D3D11_BIND_DEPTH_STENCIL | (depth.Format != DXGI_FORMAT_D16_UNORM ? D3D11_BIND_SHADER_RESOURCE : 0);
                if (D3D11Call_Device_CreateTexture2DASync(&depth, nullptr, &object->DepthTexture, otherThread) != S_OK) {
                    depth.BindFlags = D3D11_BIND_DEPTH_STENCIL;
                    if (D3D11Call_Device_CreateTexture2DASync(&depth, nullptr, &object->DepthTexture, otherThread) != S_OK) {
                        object->DepthTexture = nullptr;
                        Log_AddTextShiftJIS("書き込み専用マルチサンプル深度テクスチャの作成に失敗しました\n");
                        return -1;
                    }
                }
                // One depth view per level; all faces of a cube share the single depth slice.
                object->DepthViews = (ID3D11DepthStencilView**)Memory_AllocateZeroed(
                    (uint32_t)(sizeof(ID3D11DepthStencilView*) * mips), __FILE__, __LINE__);
                if (object->DepthViews == nullptr) {
                    Log_AddTextShiftJIS("深度バッファ用深度ステンシルビューのアドレスを保存するためのメモリの確保に失敗しました\n");
                    return -1;
                }
                for (int mip = 0; mip < mips; ++mip) {
                    D3D11_DEPTH_STENCIL_VIEW_DESC dsv = {};
                    dsv.Format = D3D11DeviceState.DepthViewFormat[depthIndex];
                    if (samples > 1) {
                        dsv.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2DMS;
                    } else {
                        dsv.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
                        dsv.Texture2D.MipSlice = (UINT)mip;
                    }
                    if (D3D11Call_Device_CreateDepthStencilViewASync(object->DepthTexture, &dsv, &object->DepthViews[mip],
                                                                     otherThread) != S_OK) {
                        object->DepthViews[mip] = nullptr;
                        Log_AddTextShiftJIS("深度バッファ用深度ステンシルビューの作成に失敗しました\n");
                        return -1;
                    }
                }
            }
        }
        // The shader view covers the sampled texture and all its levels, never the multisample
        // one.
        if (object->TextureView == nullptr) {
            D3D11_SHADER_RESOURCE_VIEW_DESC srv = {};
            srv.Format = format;
            if (cube) {
                srv.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBE;
                srv.TextureCube.MipLevels = (UINT)mips;
            } else {
                srv.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
                srv.Texture2D.MipLevels = (UINT)mips;
            }
            if (D3D11Call_Device_CreateShaderResourceViewASync(object->Texture, &srv, &object->TextureView, otherThread) !=
                S_OK) {
                object->TextureView = nullptr;
                Log_AddFormatShiftJIS(
                    "テクスチャ用シェーダーリソースビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ",
                    (int)format, part->textureWidth, part->textureHeight);
                return -1;
            }
        }
        const DXGI_FORMAT depthFormat = D3D11DeviceState.DepthTextureFormat[depthIndex];
        // Only a depth texture that may be shader-readable gets a view; when it was made without
        // the shader binding the creation fails, and the view is simply left null without failing
        // creation.
        if (object->DepthTexture != nullptr && object->DepthTextureView == nullptr && depthFormat != DXGI_FORMAT_D16_UNORM) {
            D3D11_SHADER_RESOURCE_VIEW_DESC srv = {};
            srv.Format = D3D11DeviceState.DepthShaderViewFormat[depthIndex];
            if (samples > 1) {
                srv.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DMS;
            } else {
                srv.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
                srv.Texture2D.MipLevels = (UINT)mips;
            }
            if (D3D11Call_Device_CreateShaderResourceViewASync(object->DepthTexture, &srv, &object->DepthTextureView,
                                                               otherThread) != S_OK)
                object->DepthTextureView = nullptr;
        }
        if (drawable) {
            // A new target starts as transparent black at every face and level, with depth cleared
            // to 1.0.
            const FLOAT clear[4] = {0, 0, 0, 0};
            for (int i = 0; i < faces * mips; ++i)
                D3D11Call_DeviceContext_ClearRenderTargetViewASync(object->RenderTargetViews[i], clear, otherThread);
            // The views of a multisampled target clear its multisample texture: the texture that is sampled
            // takes the cleared picture from it.
            if (object->MultiSampleTexture != nullptr)
                D3D11Call_DeviceContext_ResolveSubresourceASync(object->Texture, 0, object->MultiSampleTexture, 0, format,
                                                                otherThread);
            // Depth views exist only when depth was made above.
            if (object->DepthViews != nullptr)
                for (int mip = 0; mip < mips; ++mip)
                    D3D11Call_DeviceContext_ClearDepthStencilViewASync(object->DepthViews[mip], D3D11_CLEAR_DEPTH, 1.0f, 0,
                                                                       otherThread);
        }
    }
    return 0;
}

int Graphics_D3D11_Texture_Release(GraphOrigRecord* orig) {
    // Graphs without hardware textures have nothing to release.
    if (orig == nullptr || !orig->format.hardware) return 0;
    const int faces = FaceCountOf(orig);
    const bool device = D3D11Call_Device_Exists() != 0;
    for (int p = 0; p < orig->partCount; ++p) {
        D3D11OrigTexture* object = Graphics_D3D11_OrigTexture_Of(&orig->parts[p]);
        if (object == nullptr) continue;
        // Recomputed as at creation, so the view arrays are walked with the length they were
        // allocated with.
        const int mips = PartMipCount(orig, &orig->parts[p]);
        // Without a device the state cache is not consulted; the objects are still released.
        if (device) {
            // Render-target slots are emptied before the views and textures they refer to are
            // released.
            UnbindRenderTarget(object->MultiSampleTexture);
            UnbindRenderTarget(object->Texture);
        }
        if (object->RenderTargetViews != nullptr) {
            for (int i = 0; i < faces * mips; ++i) D3D11Call_RenderTargetView_Release(object->RenderTargetViews[i]);
            Memory_Free(object->RenderTargetViews);
            object->RenderTargetViews = nullptr;
        }
        Graphics_D3D11_ShaderResourceView_UnbindAndRelease(object->TextureView);
        object->TextureView = nullptr;
        // Flag 0: release takes the main-thread route.
        ReleaseTextureASync(object->MultiSampleTexture, 0);
        // The program's own texture stays the program's: it is only forgotten.
        if (orig->externalTexture != nullptr && object->Texture == orig->externalTexture) object->Texture = nullptr;
        ReleaseTextureASync(object->Texture, 0);
        // Depth goes last, after its views are unbound from the state cache.
        ReleaseDepth(object, mips);
    }
    return 0;
}

// ---- Transfer ----

int Graphics_D3D11_Texture_CheckConvertNeeded(GraphOrigRecord* orig, int colorFormat, int* colorConvert, int alphaFormat,
                                              int* alphaConvert) {
    // Codes outside 1 to 7 answer 0. A block code answers 1 on a graph without hardware textures;
    // on a hardware graph it answers 0 only when the texture format is that code's own: 1 BC1, 3
    // BC2, 5 BC3, 6 BC7, 7 BC7 sRGB. Codes 2 and 4 always answer 1.
    auto needed = [orig](int code) -> int {
        if (code < 1 || code > 7) return 0;
        if (orig == nullptr || !orig->format.hardware) return 1;
        const DXGI_FORMAT format = TextureFormatOf(orig);
        switch (code) {
            case 1: return format != DXGI_FORMAT_BC1_UNORM;
            case 3: return format != DXGI_FORMAT_BC2_UNORM;
            case 5: return format != DXGI_FORMAT_BC3_UNORM;
            case 6: return format != DXGI_FORMAT_BC7_UNORM;
            case 7: return format != DXGI_FORMAT_BC7_UNORM_SRGB;
            default: return 1;
        }
    };
    if (colorConvert != nullptr) *colorConvert = needed(colorFormat);
    // A negative alpha format stands for no alpha image, which needs no conversion.
    if (alphaConvert != nullptr) *alphaConvert = alphaFormat < 0 ? 0 : needed(alphaFormat);
    return 0;
}

int Graphics_D3D11_BltBmpOrBaseImageToGraph3(const RECT* sourceRect, int destX, int destY, int graph,
                                             const BaseImage* colorImage, const BaseImage* alphaImage, int convertOption,
                                             int transparentToAlpha, int wholeOrig, int inJob) {
    const int otherThread = OtherThread(inJob);
    if (!D3D11Call_Device_Exists()) return -1;
    // Queued draws go out before the checks, so draws already batched are drawn before the texture
    // changes.
    Graphics_D3D11_VertexBatch_Flush(-1, otherThread);
    if (sourceRect == nullptr || colorImage == nullptr) return -1;
    // An empty or inverted source rectangle succeeds without touching anything.
    if (sourceRect->left >= sourceRect->right || sourceRect->top >= sourceRect->bottom) return 0;
    GraphHandleRecord* record = Graphics_Image_GetGraphRecord(graph, 1);
    if (record == nullptr || record->Orig == nullptr) return -1;
    GraphOrigRecord* orig = record->Orig;
    auto transfer = [&](GraphTexturePart* part, const RECT& source, const RECT& dest) {
        // Parts with two or more levels take the mipmap path, which refreshes every level; others
        // write level 0 only.
        if (PartMipCount(orig, part) >= 2)
            return Graphics_D3D11_BltBmpOrBaseImageToGraph3_MipMapBlt(orig, part, &source, &dest, colorImage, alphaImage,
                                                                      convertOption, transparentToAlpha, otherThread);
        return Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(orig, part, &source, &dest, colorImage, alphaImage,
                                                                    convertOption, transparentToAlpha, otherThread);
    };
    RECT source, dest;
    // Through the handle's draw divisions, the destination is in the handle's coordinates and each
    // division adds its texel offset within its part; with wholeOrig the parts are matched in the
    // full graph's coordinates from texel (0, 0).
    if (!wholeOrig) {
        for (int i = 0; i < record->drawPartCount; ++i) {
            const GraphDrawPart& division = record->drawParts[i];
            if (!ClipToPart(*sourceRect, destX, destY, division.destX, division.destY, division.width, division.height,
                            division.srcX, division.srcY, &source, &dest))
                continue;
            // The first failing division stops the transfer; divisions before it keep what they
            // received.
            if (transfer(division.part, source, dest) < 0) return -1;
        }
    } else {
        for (int i = 0; i < orig->partCount; ++i) {
            GraphTexturePart* part = &orig->parts[i];
            if (!ClipToPart(*sourceRect, destX, destY, part->x, part->y, part->usedWidth, part->usedHeight, 0, 0, &source,
                            &dest))
                continue;
            if (transfer(part, source, dest) < 0) return -1;
        }
    }
    return 0;
}

int Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(GraphOrigRecord* orig, GraphTexturePart* part,
                                                         const RECT* sourceRect, const RECT* destRect,
                                                         const BaseImage* colorImage, const BaseImage* alphaImage,
                                                         int convertOption, int transparentToAlpha, int otherThread) {
    D3D11OrigTexture* object = Graphics_D3D11_OrigTexture_Of(part);
    // A part without its texture (not created, or released) cannot take a transfer.
    if (object == nullptr || object->Texture == nullptr) return -1;
    const DXGI_FORMAT format = TextureFormatOf(orig);
    const int faces = FaceCountOf(orig), mips = PartMipCount(orig, part);
    if (IsBlockImage(colorImage) || IsBlockFormat(format)) {
        // Block-compressed, in whole 4 x 4 blocks: the rectangle must take the whole of the part's share of
        // the image, and the part takes the image's blocks from the rectangle's place in the image.
        const int originX = sourceRect->left - destRect->left, originY = sourceRect->top - destRect->top;
        // Both the image and the texture must be block-compressed, the rectangle must cover the
        // part's share, and the origin must sit on a block boundary; anything else would need a
        // partial block.
        if (!IsBlockImage(colorImage) || !IsBlockFormat(format) || !CoversPart(*destRect, part, 4) || originX < 0 ||
            originY < 0 || (originX & 3) != 0 || (originY & 3) != 0) {
            Log_AddTextShiftJIS(DxtRefusedText);
            return -1;
        }
        int imageWidth, imageHeight;
        TrueImageSize(orig, colorImage, &imageWidth, &imageHeight);
        // Only level 0 is copied; `mips` serves only to number the subresources of each face.
        return CopyLevelsStraight(object->Texture, mips, faces, part, colorImage, imageWidth, imageHeight,
                                  BlockBytesOf(colorImage), originX, originY, 1, otherThread);
    }
    const ColorFormatDesc* desc = Graphics_D3D11_Format_GetColorFormatDesc(format);
    if (desc == nullptr) return -1;
    const int bytes = desc->bytesPerPixel;
    const int width = destRect->right - destRect->left, height = destRect->bottom - destRect->top;
    // When the rectangle ends at the image's edge inside a wider texture, one texel more is
    // written. Example: usedWidth 60, textureWidth 64, right 60: the box reaches 61.
    const int extraColumn = part->usedWidth < part->textureWidth && destRect->right == part->usedWidth ? 1 : 0;
    const int extraRow = part->usedHeight < part->textureHeight && destRect->bottom == part->usedHeight ? 1 : 0;
    // Rows are packed tightly, including the extra column.
    const int64_t pitch = (int64_t)(width + extraColumn) * bytes;
    const int64_t scratchBytes = pitch * (height + extraRow);
    const char* failure = otherThread ? "テクスチャに画像を転送するためのメモリの確保に失敗しました"
                                        "[Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt]\n"
                                      : CommonBufferFailedText;
    uint8_t* scratch = (uint8_t*)TakeScratch(scratchBytes, otherThread, failure);
    if (scratch == nullptr) return -1;
    int result = 0;
    for (int face = 0; face < faces && result == 0; ++face) {
        if (ConvertFaceRect(scratch, (int)pitch, desc, orig, colorImage, alphaImage, face, *sourceRect, convertOption,
                            transparentToAlpha) < 0) {
            result = -1;
            break;
        }
        // The texels past the image repeat its last column and row, so that filtering at the edge samples
        // the image and not what the texture held there.
        if (extraColumn)
            for (int y = 0; y < height; ++y) {
                uint8_t* row = scratch + pitch * y;
                memcpy(row + (int64_t)width * bytes, row + (int64_t)(width - 1) * bytes, (size_t)bytes);
            }
        // The extra row copies only the image's width; the corner texel is set just below.
        if (extraRow) memcpy(scratch + pitch * height, scratch + pitch * (height - 1), (size_t)(width * bytes));
        if (extraColumn && extraRow) {
            uint8_t* corner = scratch + pitch * height + (int64_t)width * bytes;
            memcpy(corner, scratch + pitch * (height - 1) + (int64_t)(width - 1) * bytes, (size_t)bytes);
        }
        const D3D11_BOX box = {(UINT)destRect->left, (UINT)destRect->top, 0, (UINT)(destRect->right + extraColumn),
                               (UINT)(destRect->bottom + extraRow), 1};
        // Level 0 of the face; a part on this path has one level, so face * mips is the face's
        // slice.
        if (D3D11Call_DeviceContext_UpdateSubresourceASync(object->Texture, (UINT)(face * mips), &box, scratch, (UINT)pitch, 0,
                                                           otherThread) < 0)
            result = -1;
    }
    GiveBackScratch(scratch, otherThread);
    // The multisample copy takes the same widened box, and only after every face was written.
    if (result == 0)
        PushToMultiSample(object, {destRect->left, destRect->top, destRect->right + extraColumn, destRect->bottom + extraRow},
                          otherThread);
    return result;
}

int Graphics_D3D11_BltBmpOrBaseImageToGraph3_MipMapBlt(GraphOrigRecord* orig, GraphTexturePart* part,
                                                       const RECT* sourceRect, const RECT* destRect,
                                                       const BaseImage* colorImage, const BaseImage* alphaImage,
                                                       int convertOption, int transparentToAlpha, int otherThread) {
    D3D11OrigTexture* object = Graphics_D3D11_OrigTexture_Of(part);
    if (object == nullptr || object->Texture == nullptr) return -1;
    const DXGI_FORMAT format = TextureFormatOf(orig);
    const int faces = FaceCountOf(orig), mips = PartMipCount(orig, part);
    // An image with a level count of zero has only level 0.
    const int imageLevels = colorImage->mipLevelCount > 0 ? colorImage->mipLevelCount : 1;
    const ColorFormatDesc* desc = IsBlockFormat(format) ? nullptr : Graphics_D3D11_Format_GetColorFormatDesc(format);
    // Pixels can be copied raw only when the image's layout matches the texture's exactly and no
    // separate alpha image has to be merged in.
    const bool sameFormat = desc != nullptr && !IsBlockImage(colorImage) &&
                            colorImage->format.bytesPerPixel == desc->bytesPerPixel &&
                            colorImage->format.redMask == desc->redMask && colorImage->format.greenMask == desc->greenMask &&
                            colorImage->format.blueMask == desc->blueMask && colorImage->format.alphaMask == desc->alphaMask &&
                            colorImage->format.channelCount == desc->channelCount && alphaImage == nullptr;
    const bool blocks = IsBlockImage(colorImage) && IsBlockFormat(format);
    // The image's levels are the full image's when the image lies on it as it is (its pixel (x, y) at the
    // full image's (x, y)) and the transfer covers the part (a block image in whole blocks).
    const int originX = sourceRect->left - destRect->left, originY = sourceRect->top - destRect->top;
    const bool covers = CoversPart(*destRect, part, blocks ? 4 : 1);
    // Example: a part at x = 64 written from its own texel 0 needs source left 64; then the
    // image's level L lies on the full graph's level L.
    const bool onFullImage = originX == part->x && originY == part->y;
    // The image must also hold at least as many levels as the part, since every level comes from
    // it.
    if (covers && onFullImage && imageLevels >= mips && (blocks || sameFormat)) {
        int imageWidth, imageHeight;
        TrueImageSize(orig, colorImage, &imageWidth, &imageHeight);
        return CopyLevelsStraight(object->Texture, mips, faces, part, colorImage, imageWidth, imageHeight,
                                  blocks ? BlockBytesOf(colorImage) : 0, originX, originY, mips, otherThread);
    }
    // Past the straight copy, any block-compressed side is refused: the halving below works only
    // on pixels.
    if (IsBlockFormat(format) || IsBlockImage(colorImage) || desc == nullptr) {
        Log_AddTextShiftJIS(DxtRefusedText);
        return -1;
    }
    const int bytes = desc->bytesPerPixel;
    const int width = destRect->right - destRect->left, height = destRect->bottom - destRect->top;
    // Rounded up to powers of two: a 60 x 40 rectangle gets a 64 x 64 area.
    int64_t W = 1, H = 1;
    while (W < width) W *= 2;
    while (H < height) H *= 2;
    const int64_t pitch = W * bytes, half = pitch * H;
    const char* failure = otherThread ? "テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n"
                                      : CommonBufferFailedText;
    // Two areas of that size: the converted level 0 lands in the first, and each halving reads one
    // area and writes the other.
    uint8_t* scratch = (uint8_t*)TakeScratch(half * 2, otherThread, failure);
    if (scratch == nullptr) return -1;
    int result = 0;
    for (int face = 0; face < faces && result == 0; ++face) {
        if (ConvertFaceRect(scratch, (int)pitch, desc, orig, colorImage, alphaImage, face, *sourceRect, convertOption,
                            transparentToAlpha) < 0) {
            result = -1;
            break;
        }
        int w = width, h = height;
        uint8_t* current = scratch;
        for (int level = 0; level < mips; ++level) {
            if (level > 0) {
                // Alternates between the two areas, so a halving never reads pixels it is
                // overwriting.
                uint8_t* next = current == scratch ? scratch + half : scratch;
                BaseImage_HalfSizeBlt(desc, next, (int)pitch, current, (int)pitch, 0, 0, 0, 0, w, h);
                // Tracks the halved size, which stays at least 1 when one side reaches a single
                // texel before the other.
                w = w > 1 ? w / 2 : 1;
                h = h > 1 ? h / 2 : 1;
                current = next;
            }
            // Example: destination {8,0,60,40} at level 3 becomes {1,0,7,5}, six texels wide,
            // matching the halved width 60 - 8 = 52, then 26, 13 and 6.
            D3D11_BOX box = {(UINT)destRect->left >> level, (UINT)destRect->top >> level, 0, (UINT)destRect->right >> level,
                             (UINT)destRect->bottom >> level, 1};
            // A rectangle that shifts to nothing at a deep level still writes one texel.
            if (box.right <= box.left) box.right = box.left + 1;
            if (box.bottom <= box.top) box.bottom = box.top + 1;
            if (D3D11Call_DeviceContext_UpdateSubresourceASync(object->Texture, (UINT)(face * mips + level), &box, current,
                                                               (UINT)pitch, 0, otherThread) < 0) {
                result = -1;
                break;
            }
        }
    }
    // No multisample copy here: a part with two or more levels comes from a graph whose sample
    // count was forced to 1 at creation.
    GiveBackScratch(scratch, otherThread);
    return result;
}

}  // namespace Vantrel
