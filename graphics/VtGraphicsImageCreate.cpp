// Graph creation, loading and image transfer: empty graphs, graphs from image files, memory images
// and base images (at once or as a job on the loader threads), divided graphs, the transfer of a base
// image into a graph, filling, and the restore of every graph's pixels after a device loss.
// Stands on the graph records, the image loader chain, memory images, the asynchronous loader and
// the switch layer.
#include <string.h>
#include <wchar.h>

#include "foundation/VtASyncLoad.h"
#include "foundation/VtCharCode.h"
#include "foundation/VtFile.h"
#include "foundation/VtLog.h"
#include "foundation/VtMemory.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsDispatch.h"
#include "graphics/VtGraphicsDraw.h"
#include "graphics/VtGraphicsImage.h"
#include "image/VtImageLoad.h"
#include "system/VtSystem.h"

namespace Vantrel {

namespace {

constexpr int AbsolutePathBytes = 2048;

// A positive handleToReuse asks Handle_New for that very handle value. Zero or a negative value
// passes -1, which leaves the choice of value to the handle manager.
int NewGraphHandle(const GraphCreateParam* param, int inJob) {
    return Handle_New(HandleType_Graph, inJob, param->handleToReuse > 0 ? param->handleToReuse : -1);
}

// Runs `work` on a handle made in a job: the handle's asynchronous count covers the work.
template <typename Work>
int RunCounted(int graph, int inJob, Work work) {
    // Inside a job, the handle is counted as loading while the work runs, under queue index -1
    // because no queue entry exists. This makes it look like a queued job's handle.
    if (inJob) Handle_ASyncLoad_Begin(graph, -1);
    const int result = work();
    // The count ends whatever the result. On failure the caller deletes the handle afterwards,
    // with the same in-job flag.
    if (inJob) Handle_ASyncLoad_End(graph);
    return result;
}

}  // namespace

// ---- Empty graphs ----

namespace {

// The parameters of an empty graph made on a loader thread, packed by value.
struct MakeGraphJob {
    // The parameter is held by value, so the caller may release its own parameter as soon as the
    // job is queued.
    GraphCreateParam param;
    // graph also serves as the one-element handle array that Graphics_Image_MakeGraph_ASyncJob
    // hands to FinishGraphLoadJob.
    int32_t graph, width, height, unused, palette, paletteBits;
};

// Queues the set-up of `graph` as a loader-thread job and registers the job on the handle. 0 / -1.
int QueueMakeGraphJob(const GraphCreateParam* param, int graph, int width, int height, int unused, int palette,
                      int paletteBits) {
    // The entry's parameter area is sized for exactly one MakeGraphJob. Nothing follows it, unlike
    // a GraphLoadJob.
    ASyncLoadEntry* entry = ASyncLoad_Entry_Allocate(static_cast<int>(sizeof(MakeGraphJob)));
    if (entry == nullptr) return -1;
    MakeGraphJob* job = reinterpret_cast<MakeGraphJob*>(entry->Params);
    *job = {*param, graph, width, height, unused, palette, paletteBits};
    // The handle array belongs to divided graphs: an empty graph leaves it with its caller.
    job->param.handleArray = nullptr;
    job->param.handleArrayCount = 0;
    // Graphics_Image_MakeGraph_ASyncJob runs on a loader thread and ends the count that is begun
    // below.
    entry->Procedure = Graphics_Image_MakeGraph_ASyncJob;
    int index = -1;
    // If the enqueue fails, the entry is freed here and nothing has been registered on the handle.
    // The caller then only has to delete the handle.
    if (ASyncLoad_Entry_Enqueue(entry, &index) < 0) {
        ASyncLoad_Entry_Free(entry);
        return -1;
    }
    // The handle's count begins only after the entry is queued and has its index. It is ended by
    // FinishGraphLoadJob inside the job.
    Handle_ASyncLoad_Begin(graph, index);
    return 0;
}

}  // namespace

// Returns the new handle or -1. An asynchronous call from the main thread returns at once, and the
// handle stays loading until the queued set-up ends. Every other call sets the graph up before
// returning.
int Graphics_Image_MakeEmptyGraph_GParam(const GraphCreateParam* param, int width, int height, int unused, int palette,
                                         int paletteBits, int async, int inJob) {
    if (!GraphicsSystemState.Initialised) return -1;
    // Only the main thread waits for an inactive graphics system. A loader thread goes straight
    // on.
    if (!inJob) Graphics_WaitWhileInactive();
    const int graph = NewGraphHandle(param, inJob);
    if (graph < 0) return -1;
    // A job never queues a further job. Inside one, the set-up runs at once under RunCounted.
    if (async && !inJob) {
        if (QueueMakeGraphJob(param, graph, width, height, unused, palette, paletteBits) == 0) return graph;
        // The handle never began a count, so it is deleted from the main thread (in-job flag 0).
        Handle_Delete(graph, 0, 0);
        return -1;
    }
    const int result = RunCounted(graph, inJob, [&] {
        // Compressed format 0 and mip levels -1 are the same values
        // Graphics_Image_CreateGraphForImage_GParam passes for an image without a compressed
        // format code or a mip count.
        return Graphics_Image_SetupHandle_GParam(param, graph, width, height, unused, param->alpha, palette,
                                                 paletteBits, 0, -1, inJob);
    });
    if (result < 0) {
        // A failed set-up deletes the handle with the caller's in-job flag, so that a failure
        // inside a job takes the job's deletion path.
        Handle_Delete(graph, inJob, 0);
        return -1;
    }
    return graph;
}

// A synchronous graph with the default creation settings and no palette. The parameter is released
// afterwards, because Graphics_Image_InitCreateParam may give it a copy of the handle array.
int MakeGraph(int width, int height) {
    GraphCreateParam param;
    Graphics_Image_InitCreateParam(&param);
    const int graph = Graphics_Image_MakeEmptyGraph_GParam(&param, width, height, 0, 0, 0, 0, 0);
    Graphics_Image_ReleaseCreateParam(&param);
    return graph;
}

int CreateDrawableGraph(int width, int height, int alpha) {
    // Software drawing has no alpha plane to draw into.
    if (alpha && !GraphicsSystemState.DeviceValid) return -1;
    GraphCreateParam param;
    Graphics_Image_InitCreateParam(&param);
    param.drawable = 1;
    // alpha is set along with drawableAlpha because Graphics_Image_MakeEmptyGraph_GParam passes
    // param->alpha, not drawableAlpha, on to the set-up.
    param.drawableAlpha = param.alpha = alpha ? 1 : 0;
    // Whether the set-up runs on a loader thread follows the current asynchronous-load switch.
    const int graph = Graphics_Image_MakeEmptyGraph_GParam(&param, width, height, 0, 0, 0, IsAsyncLoadEnabled(), 0);
    Graphics_Image_ReleaseCreateParam(&param);
    return graph;
}

// ---- From base images ----

int Graphics_Image_CreateGraphForImage_GParam(const GraphCreateParam* param, int graph, const BaseImage* image,
                                              const BaseImage* alphaImage, int inJob) {
    // Chooses the format arguments for Graphics_Image_SetupHandle_GParam from the image and
    // returns its result.
    if (!GraphicsSystemState.Initialised) return -1;
    // The alpha image must match the colour image in size. For example, a 64x64 image with a 64x32
    // alpha image gives -1 before any set-up.
    if (alphaImage && (alphaImage->width != image->width || alphaImage->height != image->height)) return -1;
    // The local copy takes the cube-map and channel overrides, so the caller's parameter is left
    // as it was.
    GraphCreateParam local = *param;
    // An image with six faces is set up as a cube map, and any other face count as a plain
    // texture.
    local.cubeMap = image->faceCount == 6 ? 1 : 0;
    const ColorFormatDesc& f = image->format;
    // A one-byte pixel whose format carries the full 8-bit red, green and blue masks is treated as
    // a palette index into colour entries.
    const bool paletteImage = f.bytesPerPixel == 1 && f.redMask == 0xFF0000 && f.greenMask == 0xFF00 && f.blueMask == 0xFF;
    int palette = 0, paletteBits = 8;
    // A palette texture is chosen only when there is a device or the format has no alpha mask,
    // when no separate alpha image is given, and when noPaletteTexture is clear.
    if (paletteImage && (GraphicsSystemState.DeviceValid || f.alphaMask == 0) && alphaImage == nullptr &&
        !param->noPaletteTexture) {
        palette = 1;
        if (GraphicsSystemState.BackEndCaps[0] & 1) {  // 4-bit palette textures
            uint32_t highest = f.maxPaletteIndex;
            // A recorded highest index of 0 or 255 gives no usable bound, so the image is scanned
            // for its real highest index.
            if (highest == 0 || highest == 255) highest = static_cast<uint32_t>(BaseImage_GetMaxPaletteIndex(image));
            // For example, an 8-bit image whose highest index is 12 gets 4-bit palette texels. A
            // highest index of 16 keeps 8 bits.
            if (f.bitDepth == 8 && highest < 16) paletteBits = 4;
        }
    }
    // A positive channel count goes to drawableChannelCount for a draw target and to channelCount
    // for any other graph. The bits per channel go with it in both cases.
    if (f.channelCount > 0) {
        if (local.drawable) local.drawableChannelCount = f.channelCount;
        else local.channelCount = f.channelCount;
        local.channelBits = f.channelBits;
    }
    // The graph gets alpha when the format has an alpha mask or alpha width, or when a separate
    // alpha image is given.
    const int alpha = f.alphaMask != 0 || f.alphaWidth != 0 || alphaImage != nullptr ? 1 : 0;
    // An image that records no mip levels (0) passes -1 for the mip count.
    return Graphics_Image_SetupHandle_GParam(&local, graph, image->width, image->height, 0, alpha, palette, paletteBits,
                                             f.formatCode, image->mipLevelCount == 0 ? -1 : image->mipLevelCount,
                                             inJob);
}

namespace {

// The image with every key-coloured pixel made transparent and given its opaque neighbour's colour.
int KeyToAlpha(const BaseImage* image, uint32_t key, BaseImage* out) {
    // The result is a new ARGB8 image of the same size, which the caller releases. On -1 nothing
    // is left to release.
    if (BaseImage_CreateARGB8(image->width, image->height, out) < 0) return -1;
    const int w = image->width, h = image->height;
    // The key is compared with the pixel's red, green and blue only. Its alpha does not count.
    auto keyed = [&](int x, int y) { return (BaseImage_GetPixelARGB8(image, x, y) & 0xFFFFFF) == key; };
    uint32_t* pixels = static_cast<uint32_t*>(out->pixels);
    const int pitch = out->pitch / 4;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t colour = BaseImage_GetPixelARGB8(image, x, y);
            // A source with neither an alpha mask nor an alpha width counts as fully opaque.
            const uint32_t alpha = image->format.alphaMask || image->format.alphaWidth ? colour >> 24 : 255;
            // A keyed pixel gets alpha 0 but keeps its own colour until the second pass.
            pixels[y * pitch + x] = keyed(x, y) ? (colour & 0xFFFFFF) : (colour & 0xFFFFFF) | (alpha << 24);
        }
    // The second pass writes the colour of each unkeyed pixel into each of its keyed four
    // neighbours, so a transparent pixel at the picture's edge carries the picture's colour
    // instead of the key.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (keyed(x, y)) continue;
            const uint32_t rgb = BaseImage_GetPixelARGB8(image, x, y) & 0xFFFFFF;
            const int around[4][2] = {{x - 1, y}, {x, y - 1}, {x + 1, y}, {x, y + 1}};
            for (const auto& n : around)
                if (n[0] >= 0 && n[1] >= 0 && n[0] < w && n[1] < h && keyed(n[0], n[1])) pixels[n[1] * pitch + n[0]] = rgb;
        }
    return 0;
}

}  // namespace

// On a first creation, sets the graph up for the image and then transfers the image into it. When
// refreshing, it only checks that the existing graph still has the image's size before the
// transfer. Returns 0 or -1.
int Graphics_Image_MakeGraphFromBaseImage_GParam(GraphLoadParam* param, int graph, const BaseImage* image,
                                                 const BaseImage* alphaImage, int inJob) {
    BaseImage keyed = {};
    // The key becomes alpha only on a first creation, only when transColorToAlpha asks for it, and
    // only when the transparent colour is in use.
    const bool convert = !param->refresh && param->transColorToAlpha && !param->noTransColor;
    if (convert) {
        // The key is the low 24 bits of the creation parameter's transparent colour. From here on,
        // image points at the converted copy.
        if (KeyToAlpha(image, static_cast<uint32_t>(param->create.transColor) & 0xFFFFFF, &keyed) < 0) return -1;
        image = &keyed;
    }
    // These are local copies, so setting the unused masks changes only this call's formats and not
    // the caller's images.
    BaseImage colour = *image, alpha = alphaImage ? *alphaImage : BaseImage{};
    BaseImage_ColorFormat_SetUnusedMask(&colour.format);
    if (alphaImage) BaseImage_ColorFormat_SetUnusedMask(&alpha.format);
    int result = 0;
    // A refresh keeps the existing graph. Its width and height must equal the image's, and an
    // alpha image must match too, or the refresh fails without a transfer.
    if (param->refresh) {
        const GraphHandleRecord* record = Graphics_Image_GetGraphRecord(graph, inJob);
        if (record == nullptr || record->Width != image->width || record->Height != image->height ||
            (alphaImage && (alphaImage->width != image->width || alphaImage->height != image->height)))
            result = -1;
    } else {
        result = Graphics_Image_CreateGraphForImage_GParam(&param->create, graph, &colour, alphaImage ? &alpha : nullptr,
                                                           inJob);
    }
    if (result == 0) {
        // The top-left pixel's colour becomes the transparent colour. When the full image is a
        // software memory image, its key is also stored, and it is packed into the memory image's
        // own colour format.
        if (param->leftTopIsTransColor) {
            param->create.transColor = static_cast<int32_t>(BaseImage_GetPixelARGB8(&colour, 0, 0) & 0xFFFFFF);
            GraphHandleRecord* record = Graphics_Image_GetGraphRecord(graph, inJob);
            if (record && record->Orig && record->Orig->format.softwareImage && record->Orig->memImage.body) {
                const uint32_t key = static_cast<uint32_t>(param->create.transColor);
                record->Orig->transColor = key;
                record->Orig->memImage.body->transColor = BaseImage_ColorFormat_PackColor(
                    record->Orig->memImage.body->format, (key >> 16) & 0xFF, (key >> 8) & 0xFF, key & 0xFF, 0);
            }
        }
        // The image goes in at source position (0, 0). The transparent-colour flag is 0 when
        // noTransColor is set and 1 otherwise.
        result = Graphics_Image_BltImageAtSourcePos(&colour, alphaImage ? &alpha : nullptr, 0, 0, graph,
                                                    param->noTransColor ? 0 : 1, inJob);
    }
    // The converted copy is released whatever the result. image pointed at it from the conversion
    // onwards.
    if (convert) BaseImage_Release(&keyed);
    return result;
}

// ---- Loading ----

int Graphics_Image_LoadSourceImage(GraphLoadParam* param, GraphSourceImages* out) {
    *out = {};
    // A file name or memory image comes first. The alpha kind is 1 or 2 for memory, depending on
    // whether an alpha memory image is given. For a file it is 2 or 0, depending on noAlphaImage.
    if (param->fileName != nullptr || param->memImage != nullptr) {
        const int fromMemory = param->fileName == nullptr ? 1 : 0;
        const int alphaKind = fromMemory ? (param->alphaMemImage ? 1 : 2) : (param->create.noAlphaImage ? 2 : 0);
        const int got = BaseImage_LoadWithAlphaFile(&param->loadSettings, param->fileName, param->memImage,
                                                    param->memSize, fromMemory, param->alphaMemImage,
                                                    param->alphaMemSize, alphaKind, &out->image, &out->alphaImage,
                                                    param->mirror, param->noTransColor);
        // A failed load leaves out empty, so the caller has nothing to release.
        if (got < 0) return -1;
        out->owned = 1;
        // A return of 0 means an alpha image was loaded alongside. Any other non-negative return
        // means only the colour image was loaded.
        out->hasAlpha = got == 0 ? 1 : 0;
    } else if (param->bitmapInfo != nullptr && param->bitmapBits != nullptr) {
        if (BaseImage_ConvertFromDIB(param->bitmapInfo, param->bitmapBits, &out->image, 1) < 0) return -1;
        out->owned = 1;
        if (param->alphaBitmapInfo != nullptr && param->alphaBitmapBits != nullptr) {
            // If the alpha bitmap fails, the colour image already converted is released and out is
            // cleared, so the whole call fails without leaving anything owned.
            if (BaseImage_ConvertFromDIB(param->alphaBitmapInfo, param->alphaBitmapBits, &out->alphaImage, 1) < 0) {
                BaseImage_Release(&out->image);
                *out = {};
                return -1;
            }
            out->hasAlpha = 1;
        }
        // The converted images are owned here, so they are mirrored in place.
        if (param->mirror) {
            BaseImage_MirrorHorizontal(&out->image);
            if (out->hasAlpha) BaseImage_MirrorHorizontal(&out->alphaImage);
        }
    } else if (param->image != nullptr) {
        // The caller's image descriptions are taken over without owning the pixels. Mirroring
        // therefore works on the caller's pixels, and Graphics_Image_ReleaseSourceImage turns them
        // back.
        out->image = *param->image;
        if (param->alphaImage) out->alphaImage = *param->alphaImage, out->hasAlpha = 1;
        // caller marks the images as the caller's, which tells the release to mirror them back
        // instead of freeing them.
        out->caller = param;
        if (param->mirror) {
            BaseImage_MirrorHorizontal(&out->image);
            if (out->hasAlpha) BaseImage_MirrorHorizontal(&out->alphaImage);
        }
    } else {
        // None of the four kinds of source is present.
        return -1;
    }
    // use and useAlpha are what the callers hand on. useAlpha is null when no alpha image came
    // with the source.
    out->use = &out->image;
    out->useAlpha = out->hasAlpha ? &out->alphaImage : nullptr;
    return 0;
}

// Owned images are freed. The caller's images are mirrored back when the load mirrored them.
// Clearing the record afterwards makes a second release do nothing.
void Graphics_Image_ReleaseSourceImage(GraphSourceImages* images) {
    if (images->owned) {
        BaseImage_Release(&images->image);
        if (images->hasAlpha) BaseImage_Release(&images->alphaImage);
    } else if (images->caller != nullptr && images->caller->mirror) {
        // The caller's images go back as they came.
        BaseImage_MirrorHorizontal(&images->image);
        if (images->hasAlpha) BaseImage_MirrorHorizontal(&images->alphaImage);
    }
    *images = {};
}

int Graphics_Image_RecordSource(const GraphLoadParam* param, int graph, const GraphSourceImages* images,
                                int sourceGraph, int inJob) {
    // Images from a file or memory are read again from there; any other kind is kept as the
    // (already mirrored) images the graph was made from.
    const bool fromData = param->fileName != nullptr || param->memImage != nullptr;
    // A file name takes precedence over a memory image. Images are recorded only for sources that
    // cannot be read again, and they are passed already mirrored together with the mirror flag.
    return Graphics_Image_SetSourceInfo(param->noSourceInfo, graph, param->fileName, nullptr, nullptr, nullptr,
                                        param->fileName ? nullptr : param->memImage, param->memSize,
                                        param->alphaMemImage, param->alphaMemSize,
                                        fromData ? nullptr : images->use, fromData ? nullptr : images->useAlpha,
                                        param->mirror, param->loadSettings.premultiplyAlpha, param->noTransColor,
                                        sourceGraph, inJob);
}

// Loads the source, makes the graph from it and records the source. When no image loader takes
// file or memory data, it tries to open the data as a movie. Returns 0 or -1.
int Graphics_Image_LoadGraphWorker(GraphLoadParam* param, int graph, int inJob) {
    GraphSourceImages images;
    if (Graphics_Image_LoadSourceImage(param, &images) < 0) {
        // A refresh, or a source that is neither a file nor a memory image, fails straight away
        // with no movie attempt.
        if (param->refresh || (param->fileName == nullptr && param->memImage == nullptr)) return -1;
        // The data's first bytes: a picture no image loader took is damaged, and is no movie either.
        uint8_t lead[32] = {0};
        // leadBytes stays 0 for a memory image whose size is 0 or less, so no signature can match.
        int64_t leadBytes = 0;
        if (param->fileName != nullptr) {
            // A file that cannot be opened is logged as missing, and the movie attempt is skipped.
            const FileAccessHandle file = File_Access_Open(param->fileName, 0, 1, 0);
            if (file == 0) {
                Log_AddFormatUTF16(L"画像ファイル %s がありません", param->fileName);
                return -1;
            }
            // At most the first 32 bytes are read. A shorter file gives fewer bytes.
            leadBytes = File_Access_Read(lead, 1, sizeof(lead), file);
            File_Access_Close(file);
        } else if (param->memSize > 0) {
            // The lead is the smaller of the memory size and 32. For example, a 10-byte memory
            // image gives 10 bytes.
            leadBytes = param->memSize < static_cast<int>(sizeof(lead)) ? param->memSize : static_cast<int>(sizeof(lead));
            memcpy(lead, param->memImage, static_cast<size_t>(leadBytes));
        }
        // No image loader took the data: unless it is a picture, it may be a movie. The movie players'
        // platform decoders are not offered a damaged picture: they may spend minutes on it.
        if (BaseImage_HasImageSignature(lead, leadBytes) ||
            Graphics_Image_OpenMovieGraph(param, graph, param->fileName, param->memImage, param->memSize, param->option,
                                          param->movieOption, 0, inJob) < 0) {
            // Either a damaged picture or a failed movie open ends here, with a message for a file
            // or for memory.
            if (param->fileName != nullptr)
                Log_AddFormatUTF16(L"画像ファイル %s のロードに失敗しました", param->fileName);
            else
                Log_AddTextShiftJIS("メモリからの画像データのロードに失敗しました\n");
            return -1;
        }
        // A movie graph starts out filled with black at alpha 0 until its frame callback transfers
        // a frame.
        return Graphics_Image_FillGraph_GParam(graph, 0, 0, 0, 0, inJob);
    }

    const int result = Graphics_Image_MakeGraphFromBaseImage_GParam(param, graph, images.use, images.useAlpha, inJob);
    // A source record that cannot be kept leaves the graph standing without one (logged).
    if (result == 0 && !param->refresh) Graphics_Image_RecordSource(param, graph, &images, -1, inJob);
    // The images are released only after the source has been recorded, because the record is made
    // from images.use and images.useAlpha.
    Graphics_Image_ReleaseSourceImage(&images);
    return result;
}

namespace {

// The job of one asynchronous load: the parameters by value, then every block they point at, the
// pixels of the caller's base images included, so that the caller may free them at once; then the
// handles the job ends (one graph, or the cells and the hidden whole graph of a division).
struct GraphLoadJob {
    // param's pointers are re-pointed into the entry when the job is unpacked, so that they refer
    // to the copies that follow it.
    GraphLoadParam param;
    int32_t handleCount;
    // These are the byte sizes of the blocks after the struct, in the order used by the copy and
    // the unpack. Each block takes its size rounded up by Aligned.
    int32_t fileNameBytes, memSize, alphaMemSize, imageBytes, alphaBytes;
    // These are the caller's image descriptions. Their pixel pointers are replaced by pointers to
    // the copied pixels on unpack.
    BaseImage image, alphaImage;
    int32_t hasImage, hasAlpha;
};

// Rounds a byte count up to a multiple of 8. For example, 13 becomes 16, 16 stays 16 and 0 stays
// 0.
int64_t Aligned(int64_t bytes) { return (bytes + 7) & ~static_cast<int64_t>(7); }

// Unpacks a job's parameters in place; the handles follow them.
int32_t* UnpackGraphLoadJob(ASyncLoadEntry* entry) {
    // The blocks are read in the same order Graphics_Image_QueueLoadJob writes them: handles, file
    // name, memory image, alpha memory image, image pixels, alpha pixels.
    GraphLoadJob* job = reinterpret_cast<GraphLoadJob*>(entry->Params);
    uint8_t* blob = entry->Params + Aligned(sizeof(GraphLoadJob));
    auto take = [&](int64_t bytes) {
        // A block of no bytes gives a null pointer and advances nothing. An absent source
        // therefore stays null, as it was in the caller's parameter.
        uint8_t* at = bytes > 0 ? blob : nullptr;
        blob += Aligned(bytes);
        return at;
    };
    int32_t* handles = reinterpret_cast<int32_t*>(take(static_cast<int64_t>(job->handleCount) * 4));
    GraphLoadParam& param = job->param;
    param.fileName = reinterpret_cast<const wchar_t*>(take(job->fileNameBytes));
    param.memImage = take(job->memSize);
    param.alphaMemImage = take(job->alphaMemSize);
    job->image.pixels = take(job->imageBytes);
    job->alphaImage.pixels = take(job->alphaBytes);
    // The image pointers are set only for images the caller gave, and they point at the job's own
    // descriptions.
    param.image = job->hasImage ? &job->image : nullptr;
    param.alphaImage = job->hasAlpha ? &job->alphaImage : nullptr;
    return handles;
}

// Ends the job's count on each handle with its result. A failed job hands their deletion to the main
// thread (texture release, draw-target and state-cache unbinding and movie deletion belong there),
// asked for before the count ends so that a main thread waiting for the handle finds it asked for;
// from then on the failed result makes the handles dead for every caller.
void FinishGraphLoadJob(const int32_t* handles, int count, int result) {
    // Each handle's record receives the result before its count ends. A handle whose record is
    // already gone still gets its deletion asked for and its count ended.
    for (int i = 0; i < count; ++i) {
        HandleHeader* record = Handle_GetRecord(handles[i]);
        if (record != nullptr) record->ASyncLoadResult = result;
        if (result < 0) Handle_Delete(handles[i], 1, 0);
        Handle_ASyncLoad_End(handles[i]);
    }
}

}  // namespace

// Sets up the graph with the in-job flag 1, reduces the result to 0 or -1 for the handle, and
// always returns 0 to the loader. The outcome travels only through the handle.
int Graphics_Image_MakeGraph_ASyncJob(ASyncLoadEntry* entry) {
    MakeGraphJob* job = reinterpret_cast<MakeGraphJob*>(entry->Params);
    const int result = Graphics_Image_SetupHandle_GParam(&job->param, job->graph, job->width, job->height, job->unused,
                                                         job->param.alpha, job->palette, job->paletteBits, 0, -1, 1);
    FinishGraphLoadJob(&job->graph, 1, result < 0 ? -1 : 0);
    return 0;
}

namespace {

// The job of one asynchronous load: one handle, loaded with the in-job flag 1, with the worker's
// result passed to the handle.
int Graphics_Image_CreateGraph_ASyncJob(ASyncLoadEntry* entry) {
    const int32_t* handles = UnpackGraphLoadJob(entry);
    GraphLoadParam& param = reinterpret_cast<GraphLoadJob*>(entry->Params)->param;
    const int result = Graphics_Image_LoadGraphWorker(&param, handles[0], 1);
    FinishGraphLoadJob(handles, 1, result);
    return 0;
}

}  // namespace

int Graphics_Image_QueueLoadJob(const GraphLoadParam* param, const int32_t* handles, int handleCount,
                                ASyncLoadJobProc procedure) {
    wchar_t absolute[AbsolutePathBytes / sizeof(wchar_t)];
    const wchar_t* name = param->fileName;
    // A relative file name is made absolute on the caller's thread at queue time. If the
    // conversion fails, the name is kept as given.
    if (name != nullptr && File_Path_ToAbsoluteW(name, absolute, sizeof(absolute), nullptr) >= 0) name = absolute;
    const int64_t handleBytes = static_cast<int64_t>(handleCount) * 4;
    // The name's size includes its terminator. For example, a five-character name takes 12 bytes,
    // which Aligned rounds to 16.
    const int64_t nameBytes = name ? static_cast<int64_t>(wcslen(name) + 1) * sizeof(wchar_t) : 0;
    // A memory size counts only when its pointer is given, so a stray size without data copies
    // nothing.
    const int64_t memSize = param->memImage ? param->memSize : 0;
    const int64_t alphaMemSize = param->alphaMemImage ? param->alphaMemSize : 0;
    // An image's pixels are copied only when it has pixels. A description without them keeps a
    // pixel size of 0 and gets a null pixel pointer on unpack.
    const int64_t imageBytes = param->image && param->image->pixels ? BaseImage_GetDataSize(param->image) : 0;
    const int64_t alphaBytes =
        param->alphaImage && param->alphaImage->pixels ? BaseImage_GetDataSize(param->alphaImage) : 0;
    // At least one handle is needed, and any negative block size refuses the job.
    if (handleCount < 1 || memSize < 0 || alphaMemSize < 0 || imageBytes < 0 || alphaBytes < 0) return -1;
    // For example, one handle and a 16-byte name add 8 + 16 bytes to the aligned struct.
    const int64_t total = Aligned(sizeof(GraphLoadJob)) + Aligned(handleBytes) + Aligned(nameBytes) +
                          Aligned(memSize) + Aligned(alphaMemSize) + Aligned(imageBytes) + Aligned(alphaBytes);
    // The bound keeps the total inside the int that ASyncLoad_Entry_Allocate takes.
    if (total > 0x7FFF0000) return -1;
    ASyncLoadEntry* entry = ASyncLoad_Entry_Allocate(static_cast<int>(total));
    if (entry == nullptr) return -1;
    GraphLoadJob* job = reinterpret_cast<GraphLoadJob*>(entry->Params);
    *job = {};
    job->param = *param;
    job->param.handles = nullptr;   // the caller's array is filled already and may be gone
    // The handle-array copy stays with the caller, who frees it: a divided graph has used it already.
    job->param.create.handleArray = nullptr;
    job->param.create.handleArrayCount = 0;
    job->handleCount = handleCount;
    job->fileNameBytes = static_cast<int32_t>(nameBytes);
    job->memSize = static_cast<int32_t>(memSize);
    job->alphaMemSize = static_cast<int32_t>(alphaMemSize);
    job->imageBytes = static_cast<int32_t>(imageBytes);
    job->alphaBytes = static_cast<int32_t>(alphaBytes);
    if (param->image) job->image = *param->image, job->hasImage = 1;
    if (param->alphaImage) job->alphaImage = *param->alphaImage, job->hasAlpha = 1;
    // The blocks are written in the order UnpackGraphLoadJob reads them. Each one advances by its
    // aligned size, even when nothing is copied.
    uint8_t* blob = entry->Params + Aligned(sizeof(GraphLoadJob));
    auto put = [&](const void* data, int64_t bytes) {
        if (bytes > 0) memcpy(blob, data, static_cast<size_t>(bytes));
        blob += Aligned(bytes);
    };
    put(handles, handleBytes);
    put(name, nameBytes);
    put(param->memImage, memSize);
    put(param->alphaMemImage, alphaMemSize);
    put(imageBytes ? param->image->pixels : nullptr, imageBytes);
    put(alphaBytes ? param->alphaImage->pixels : nullptr, alphaBytes);
    entry->Procedure = procedure;
    int index = -1;
    // A failed enqueue frees the entry before any handle has begun its count.
    if (ASyncLoad_Entry_Enqueue(entry, &index) < 0) {
        ASyncLoad_Entry_Free(entry);
        return -1;
    }
    // Every handle begins its count with the same queue index. FinishGraphLoadJob ends each of
    // them with the job's result.
    for (int i = 0; i < handleCount; ++i) Handle_ASyncLoad_Begin(handles[i], index);
    return 0;
}

// The parameter points into the entry itself, so it lives as long as the entry does.
int32_t* Graphics_Image_UnpackLoadJob(ASyncLoadEntry* entry, GraphLoadParam** param, int* handleCount) {
    GraphLoadJob* job = reinterpret_cast<GraphLoadJob*>(entry->Params);
    int32_t* handles = UnpackGraphLoadJob(entry);
    *param = &job->param;
    *handleCount = job->handleCount;
    return handles;
}

void Graphics_Image_FinishLoadJob(const int32_t* handles, int count, int result) {
    FinishGraphLoadJob(handles, count, result);
}

// Returns a new handle, -1, or, when refreshing, 0.
int Graphics_Image_CreateGraph_GParam(GraphLoadParam* param, int async, int inJob) {
    if (!GraphicsSystemState.Initialised) return -1;
    // A refresh reloads into param->graph and makes no handle. Inside a job it refuses a graph
    // that is still loading.
    if (param->refresh) {
        const GraphHandleRecord* record = Graphics_Image_GetGraphRecord(param->graph, inJob);
        if (record == nullptr || (inJob && record->Header.ASyncLoadCount > 0)) return -1;
        return Graphics_Image_LoadGraphWorker(param, param->graph, inJob) < 0 ? -1 : 0;
    }
    if (!inJob) Graphics_WaitWhileInactive();
    // A positive handleToReuse in the creation parameter picks the new handle's value.
    const int graph = NewGraphHandle(&param->create, inJob);
    if (graph < 0) return -1;
    // A bitmap is read where it lies: its load runs at once.
    if (async && !inJob && param->bitmapInfo == nullptr) {
        const int32_t handles[1] = {graph};
        // Once queued, the handle is returned at once and stays loading until the job ends it.
        if (Graphics_Image_QueueLoadJob(param, handles, 1, Graphics_Image_CreateGraph_ASyncJob) == 0) return graph;
        Handle_Delete(graph, 0, 0);
        return -1;
    }
    // Synchronous loads, and loads inside a job, run the worker under RunCounted.
    const int result = RunCounted(graph, inJob, [&] { return Graphics_Image_LoadGraphWorker(param, graph, inJob); });
    if (result < 0) {
        Handle_Delete(graph, inJob, 0);
        return -1;
    }
    return graph;
}

// The parameter is released after the creation, because Graphics_Image_InitLoadParam may have
// given it a handle-array copy that a queued job leaves with the caller.
int LoadGraphFileExW(const wchar_t* fileName, int option, int mirror, int movieOption) {
    if (fileName == nullptr) return -1;
    GraphLoadParam param;
    Graphics_Image_InitLoadParam(&param);
    param.fileName = fileName;
    param.option = option;
    param.mirror = mirror;
    param.movieOption = movieOption;
    const int graph = Graphics_Image_CreateGraph_GParam(&param, IsAsyncLoadEnabled(), 0);
    Graphics_Image_ReleaseCreateParam(&param.create);
    return graph;
}

int LoadGraphFileEx(const char* fileName, int option, int mirror, int movieOption) {
    if (fileName == nullptr) return -1;
    // A name of any length is converted whole: short ones in a buffer on the stack, longer ones in
    // an allocated one of their own size.
    const CodePageId page = CharCode_GetNarrowPage();
    // The first conversion only measures the bytes needed, since no output buffer is given. A size
    // of 0 or less ends the load.
    const int32_t bytes = CharCode_ConvertString(fileName, -1, page, nullptr, 0x7FFFFFFF, CodePage_Utf16LE);
    if (bytes <= 0) return -1;
    // The local buffer holds 256 wide characters, which is 512 bytes. For example, a name needing
    // 600 bytes gets an allocated buffer of exactly 600 bytes.
    wchar_t local[256];
    wchar_t* name = bytes <= static_cast<int32_t>(sizeof(local))
                        ? local
                        : static_cast<wchar_t*>(Memory_Allocate(static_cast<uint32_t>(bytes), __FILE__, __LINE__));
    if (name == nullptr) return -1;
    // The second call converts into whichever buffer was chosen, bounded by the measured size.
    CharCode_ConvertString(fileName, -1, page, name, bytes, CodePage_Utf16LE);
    const int graph = LoadGraphFileExW(name, option, mirror, movieOption);
    // Only an allocated buffer is freed. The stack one is simply left.
    if (name != local) Memory_Free(name);
    return graph;
}

// No mirroring and no movie option.
int LoadGraphFile(const char* fileName, int option) { return LoadGraphFileEx(fileName, option, 0, 0); }

int CreateGraphFromMemoryImage(const void* image, int size, const void* alphaImage, int alphaSize, int mirror) {
    if (image == nullptr || size <= 0) return -1;
    GraphLoadParam param;
    Graphics_Image_InitLoadParam(&param);
    param.memImage = image;
    param.memSize = size;
    param.alphaMemImage = alphaImage;
    // An alpha size is taken only together with an alpha image.
    param.alphaMemSize = alphaImage ? alphaSize : 0;
    param.mirror = mirror;
    const int graph = Graphics_Image_CreateGraph_GParam(&param, IsAsyncLoadEnabled(), 0);
    Graphics_Image_ReleaseCreateParam(&param.create);
    return graph;
}

// option is handed to the load parameter, and the source is the caller's base images. Whether they
// load at once follows the asynchronous-load switch.
int MakeGraphFromBaseImage(const BaseImage* image, const BaseImage* alphaImage, int option) {
    if (image == nullptr) return -1;
    GraphLoadParam param;
    Graphics_Image_InitLoadParam(&param);
    param.image = image;
    param.alphaImage = alphaImage;
    param.option = option;
    const int graph = Graphics_Image_CreateGraph_GParam(&param, IsAsyncLoadEnabled(), 0);
    Graphics_Image_ReleaseCreateParam(&param.create);
    return graph;
}

// ---- Transfer and fill ----

int Graphics_Image_BltImageToGraph(const BaseImageRect* rect, int destX, int destY, int graph, const BaseImage* image,
                                   const BaseImage* alphaImage, int blendImage, int transFlag, int origCoordinates,
                                   int inJob) {
    if (!GraphicsSystemState.Initialised) return -1;
    GraphHandleRecord* record = Graphics_Image_GetGraphRecord(graph, inJob);
    if (record == nullptr) return -1;
    // Local copies of the rectangle and the images, so the block rounding below never reaches the
    // caller's values.
    BaseImageRect r = *rect;
    BaseImage colour = *image, alpha = alphaImage ? *alphaImage : BaseImage{};
    // Format codes 1 to 7 are handled as block-compressed, in blocks of 4 by 4 pixels.
    const bool compressed = colour.format.formatCode >= 1 && colour.format.formatCode <= 7;
    if (compressed) {
        // For example, a width of 30 becomes 32, and a rectangle from 5 to 30 becomes 4 to 32.
        colour.width = (colour.width + 3) & ~3, colour.height = (colour.height + 3) & ~3;
        r.left &= ~3, r.top &= ~3, r.right = (r.right + 3) & ~3, r.bottom = (r.bottom + 3) & ~3;
    }
    GraphOrigRecord* orig = record->Orig;
    // A cube-map full image takes only images with faces, and a plain one only images without. A
    // mismatch gives -1.
    if ((orig->format.cubeMap != 0) != (image->faceCount != 0)) return -1;
    // An empty rectangle succeeds without any transfer.
    if (r.left >= r.right || r.top >= r.bottom) return 0;

    bool expanded = false, alphaExpanded = false;
    // The software path expands every compressed image. The hardware path expands only what the
    // back-end reports it cannot take as it is.
    int expandColour = compressed, expandAlpha = alphaImage && alpha.format.formatCode >= 1 && alpha.format.formatCode <= 7;
    if (orig->format.hardware) {
        int colourConvert = 0, alphaConvert = 0;
        Graphics_Dispatch_Texture_CheckConvertNeeded(orig, colour.format.formatCode, &colourConvert,
                                                     alphaImage ? alpha.format.formatCode : -1, &alphaConvert);
        expandColour = compressed && colourConvert, expandAlpha = expandAlpha && alphaConvert;
    }
    if (expandColour) {
        // Expansion works on a fresh copy of the caller's image, not on the rounded one.
        colour = *image;
        // The expanded pixels are owned here and released after the transfer.
        if (BaseImage_ExpandCompressed(&colour, 0) < 0) {
            Log_AddTextShiftJIS("標準イメージ用のメモリ確保に失敗しました\n");
            return -1;
        }
        expanded = true;
    }
    if (expandAlpha) {
        // A failed alpha expansion also releases the colour expansion before giving -1.
        if (BaseImage_ExpandCompressed(&alpha, 0) < 0) {
            Log_AddTextShiftJIS("標準イメージ用のメモリ確保に失敗しました\n");
            if (expanded) BaseImage_Release(&colour);
            return -1;
        }
        alphaExpanded = true;
    }
    int result = 0;
    if (orig->format.hardware) {
        const RECT source = {r.left, r.top, r.right, r.bottom};
        result = Graphics_Dispatch_BltBmpOrBaseImageToGraph3(&source, destX, destY, graph, &colour,
                                                             alphaImage ? &alpha : nullptr, blendImage, transFlag,
                                                             origCoordinates, inJob);
    } else {
        int width = r.right - r.left, height = r.bottom - r.top;
        // origCoordinates writes into the full image's memory image. Otherwise the write goes into
        // the graph's own view of it.
        MEMIMG* target = origCoordinates ? &orig->memImage : &record->memImage;
        if (origCoordinates) {
            // In full-image coordinates, the size is clamped to the full image. For example, a
            // 300-pixel-wide rectangle into a 256-wide full image transfers 256.
            if (width > orig->width) width = orig->width;
            if (height > orig->height) height = orig->height;
        }
        result = MemImg_BltBaseImage(&colour, alphaImage ? &alpha : nullptr, target, r.left, r.top, width, height,
                                     destX, destY, transFlag);
    }
    if (expanded) BaseImage_Release(&colour);
    if (alphaExpanded) BaseImage_Release(&alpha);
    // Any negative result of the back-end or the memory-image transfer becomes -1, and anything
    // else becomes 0.
    return result < 0 ? -1 : 0;
}

// Records the source position and then transfers the image's rectangle that starts there to the
// graph's (0, 0). For example, sourceX 16 with a 64-wide image gives a rectangle from 16 to 80.
int Graphics_Image_BltImageAtSourcePos(const BaseImage* image, const BaseImage* alphaImage, int sourceX, int sourceY,
                                       int graph, int transFlag, int inJob) {
    GraphHandleRecord* record = Graphics_Image_GetGraphRecord(graph, inJob);
    if (record == nullptr) return -1;
    record->sourceX = sourceX, record->sourceY = sourceY;
    record->sourceXF = static_cast<float>(sourceX), record->sourceYF = static_cast<float>(sourceY);
    const BaseImageRect rect = {sourceX, sourceY, sourceX + image->width, sourceY + image->height};
    return Graphics_Image_BltImageToGraph(&rect, 0, 0, graph, image, alphaImage, record->Orig->format.blendImage,
                                          transFlag, 0, inJob);
}

// The recorded source position is the rectangle's origin less the destination. For example, rect
// left 10 placed at x 4 gives sourceX 6, so image x equals graph x plus 6.
int Graphics_Image_BltImageRectToGraph(const BaseImage* image, const BaseImage* alphaImage, const BaseImageRect* rect,
                                       int x, int y, int graph, int transFlag, int inJob) {
    GraphHandleRecord* record = Graphics_Image_GetGraphRecord(graph, inJob);
    if (record == nullptr) return -1;
    record->sourceX = rect->left - x, record->sourceY = rect->top - y;
    record->sourceXF = static_cast<float>(record->sourceX), record->sourceYF = static_cast<float>(record->sourceY);
    return Graphics_Image_BltImageToGraph(rect, x, y, graph, image, alphaImage, record->Orig->format.blendImage,
                                          transFlag, 0, inJob);
}

int Graphics_Image_FillGraph_GParam(int graph, int red, int green, int blue, int alpha, int inJob) {
    GraphHandleRecord* record = Graphics_Image_GetGraphRecord(graph, inJob);
    if (record == nullptr) return -1;
    GraphOrigRecord* orig = record->Orig;
    // A graph that shows only part of its full image fills its own rectangle and nothing beside it.
    if (record->x != 0 || record->y != 0 || record->Width != orig->width || record->Height != orig->height)
        return FillGraphRect(graph, 0, 0, record->Width, record->Height, red, green, blue, alpha);
    // Each component is clamped into 0..255. For example, 300 becomes 255 and -5 becomes 0.
    auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    red = clamp(red), green = clamp(green), blue = clamp(blue), alpha = clamp(alpha);
    if (orig->format.hardware) {
        // A back-end result of 2 means it did not fill the graph itself. That case falls through
        // to the transfer of a filled image. Any other result is returned as 0 or -1.
        const int filled = Graphics_Dispatch_Graph_Fill(record, red, green, blue, alpha, inJob);
        if (filled != 2) return filled < 0 ? -1 : 0;
        BaseImage image;
        // The filled image is an ARGB8 image of the graph's size, released at the end whatever
        // happened.
        if (BaseImage_CreateARGB8(record->Width, record->Height, &image) < 0) return -1;
        BaseImage_Fill(&image, red, green, blue, alpha);
        // The fill becomes the graph's source, which it shows from (0, 0); the source position moves
        // only with the source.
        const BaseImageRect whole = {0, 0, image.width, image.height};
        const int result =
            Graphics_Image_BltImageToGraph(&whole, 0, 0, graph, &image, nullptr, orig->format.blendImage, 0, 0, inJob) < 0
                ? -1
                : 0;
        // The source position is reset only when the fill image was recorded as the graph's
        // source.
        if (result == 0 && Graphics_Image_SetSourceInfo(0, graph, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                                        nullptr, 0, &image, nullptr, 0, 0, 1, -1, 1) == 0) {
            record->sourceX = record->sourceY = 0;
            record->sourceXF = record->sourceYF = 0.0f;
        }
        BaseImage_Release(&image);
        return result;
    }
    // Without a device, the graph's own memory-image view is filled. A graph without one gives -1.
    MemImgBody* body = record->memImage.body;
    if (body == nullptr) return -1;
    const int32_t rect[4] = {0, 0, record->Width, record->Height};
    // The colour is packed into the memory image's own colour format before the fill.
    MemImg_FillRect(&record->memImage, rect, BaseImage_ColorFormat_PackColor(body->format, red, green, blue, alpha));
    return 0;
}

// ---- Restore after a device loss ----

namespace {

// Whether two source records load the same images: one file read the same way, or one memory copy
// (the record graphs share).
bool SameLoadSource(const GraphSourceInfo* a, const GraphSourceInfo* b) {
    // Any difference in mirroring, premultiplied alpha or the transparent-colour switch needs a
    // new load. For example, the same file with one record mirrored gives false.
    if (a->mirror != b->mirror || a->premultiplyAlpha != b->premultiplyAlpha || a->noTransColor != b->noTransColor)
        return false;
    // Two file names are compared as strings. Otherwise both names must be null and both memory
    // pointers must be equal.
    if (a->fileName != nullptr && b->fileName != nullptr) return wcscmp(a->fileName, b->fileName) == 0;
    return a->fileName == nullptr && b->fileName == nullptr && a->memImage == b->memImage &&
           a->alphaMemImage == b->alphaMemImage;
}

}  // namespace

void Graphics_Image_RestoreFromSourceInfo() {
    Log_AddTextShiftJIS("グラフィックを復帰します\n");
    HandleManager& manager = HandleManagerTable[HandleType_Graph];
    if (!manager.Initialized) return;
    // The first pass clears every full image's restored mark, so the second pass can mark and skip
    // full images that a whole-image transfer has already refilled.
    for (int slot = manager.LowestUsed; slot <= manager.HighestUsed && slot < manager.MaxCount; ++slot) {
        const GraphHandleRecord* record = reinterpret_cast<GraphHandleRecord*>(manager.Slots[slot]);
        if (record && record->Orig) record->Orig->restored = 0;
    }
    BaseImage image = {}, alpha = {};
    bool haveImage = false, haveAlpha = false;
    // loadedFrom keeps the last images loaded from a file or from memory. Only consecutive graphs
    // with the same source reuse them, and any other source reloads.
    const GraphSourceInfo* loadedFrom = nullptr;
    auto releaseLoaded = [&] {
        if (haveImage) BaseImage_Release(&image);
        if (haveAlpha) BaseImage_Release(&alpha);
        haveImage = haveAlpha = false;
        loadedFrom = nullptr;
    };
    for (int slot = manager.LowestUsed; slot <= manager.HighestUsed && slot < manager.MaxCount; ++slot) {
        GraphHandleRecord* record = reinterpret_cast<GraphHandleRecord*>(manager.Slots[slot]);
        // Graphs without a source record or a full image are skipped, as are graphs whose full
        // image is already restored.
        if (record == nullptr || record->sourceInfo == nullptr || record->Orig == nullptr || record->Orig->restored)
            continue;
        const GraphSourceInfo* info = record->sourceInfo;
        const BaseImage* useImage = info->image;
        const BaseImage* useAlpha = info->alphaImage;
        // File and memory sources are read again. Any other record uses the images it keeps.
        if (info->fileName != nullptr || info->memImage != nullptr) {
            if (loadedFrom == nullptr || !SameLoadSource(loadedFrom, info)) {
                releaseLoaded();
                BaseImageLoadSettings settings;
                // Default load settings, with only premultiplied alpha taken from the record.
                BaseImage_InitLoadSettings(&settings, 0);
                settings.premultiplyAlpha = info->premultiplyAlpha;
                const int fromMemory = info->fileName == nullptr ? 1 : 0;
                const int got = BaseImage_LoadWithAlphaFile(&settings, info->fileName, info->memImage, info->memSize,
                                                            fromMemory, info->alphaMemImage, info->alphaMemSize,
                                                            fromMemory ? (info->alphaMemImage ? 1 : 2) : 0, &image,
                                                            &alpha, info->mirror, info->noTransColor);
                if (got < 0) {
                    if (info->fileName)
                        Log_AddFormatUTF16(L"Image File Load Error : %s", info->fileName);
                    else
                        Log_AddTextShiftJIS("メモリからの画像データのローができませんでした");
                    // A failed load skips only this graph. The cache is already empty, so the next
                    // graph with the same source tries again.
                    continue;
                }
                haveImage = true, haveAlpha = got == 0, loadedFrom = info;
            }
            useImage = &image;
            useAlpha = haveAlpha ? &alpha : nullptr;
        }
        // A record with neither loadable data nor a kept image restores nothing.
        if (useImage == nullptr) continue;
        const int index = record->Orig->colorFormatIndex;
        // For these colour-format indices on hardware, the whole image goes into the full image in
        // its own coordinates. The full image is then marked, so graphs sharing it are skipped.
        if (record->Orig->format.hardware && index >= 12 && index <= 18) {
            const BaseImageRect rect = {0, 0, useImage->width, useImage->height};
            Graphics_Image_BltImageToGraph(&rect, 0, 0, record->Header.Handle, useImage, useAlpha,
                                           record->Orig->format.blendImage, 0, 1, 0);
            record->Orig->restored = 1;
        } else {
            // Any other graph gets its own part at its recorded source position and marks nothing,
            // so each graph sharing a full image refills its own part.
            Graphics_Image_BltImageAtSourcePos(useImage, useAlpha, record->sourceX, record->sourceY,
                                               record->Header.Handle, info->noTransColor ? 0 : 1, 0);
        }
    }
    // The last loaded images are freed once every graph has been visited.
    releaseLoaded();
    Log_AddTextShiftJIS("グラフィックの復帰が完了しました\n");
}

}  // namespace Vantrel
