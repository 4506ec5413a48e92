// Graph handles: the handle check, the creation settings, the format description and texture
// colour format, the division of an image into texture parts, the set-up of a graph on a new full
// image and its draw parts, and the small public queries.
// Stands on the handle manager, the asynchronous loader, base and memory images and the switch layer.
#include "graphics/VtGraphicsImage.h"

#include <string.h>

#include "foundation/VtASyncLoad.h"
#include "foundation/VtLog.h"
#include "foundation/VtMemory.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsDispatch.h"
#include "graphics/VtGraphicsShadowMap.h"
#include "graphics/VtGraphicsSoftScreen.h"
#include "image/VtImageLoad.h"

namespace Vantrel {

// The start-up creation settings: transparent colour 0xFF00FF, alpha test on and no handle array.
// ResetCreateDefaults restores only the bit depth and alpha test.
GraphCreateSettingsRecord GraphCreateSettings = {0xFF00FF, 0, 1, 0, nullptr, 0};

namespace {

// Indexed by the values SelectTextureColorFormat returns. The table is filled on the first lookup
// through GetTextureColorFormatByIndex.
constexpr int TextureColorFormatCount = 49;
ColorFormatDesc TextureColorFormatTable[TextureColorFormatCount];
int TextureColorFormatTableBuilt = 0;

void BuildTextureColorFormatTable() {
    ColorFormatDesc* t = TextureColorFormatTable;
    BaseImage_ColorFormat_InitR5G6B5(&t[6]);
    BaseImage_ColorFormat_InitXRGB8(&t[7]);
    BaseImage_ColorFormat_InitFromMasks(&t[8], 16, 0x0F00, 0x00F0, 0x000F, 0xF000, 0, 0, 0);
    BaseImage_ColorFormat_InitARGB8(&t[9]);
    BaseImage_ColorFormat_InitFromMasks(&t[10], 16, 0x7C00, 0x03E0, 0x001F, 0x8000, 0, 0, 0);
    BaseImage_ColorFormat_InitARGB8(&t[11]);
    // Indexes 12 to 22 stand for compressed codes 1 to 11, which SelectTextureColorFormat maps as
    // 11 + code. Each entry carries its code, with bit depth 4 for code 1 and 8 for the rest.
    for (int code = 1; code <= 11; ++code) {
        ColorFormatDesc& desc = t[11 + code];
        BaseImage_ColorFormat_InitARGB8(&desc);
        desc.formatCode = static_cast<uint8_t>(code);
        desc.bitDepth = code == 1 ? 4 : 8;
    }
    // Per-channel layouts: four channels, one channel, two channels; integer 8/16, float 16/32.
    auto channels = [](ColorFormatDesc* desc, int count, int bits, int isFloat) {
        // A channel layout has no masks, and its bit depth is the channel count times the channel
        // width: 4 x 16 gives 64.
        BaseImage_ColorFormat_InitFromMasks(desc, count * bits, 0, 0, 0, 0, count, bits, isFloat);
    };
    // Indexes 24 to 34 are the non-drawable layouts. Indexes 35 to 48 repeat the packed and
    // channel layouts for drawable graphs.
    channels(&t[24], 4, 16, 0), channels(&t[25], 4, 16, 1), channels(&t[26], 4, 32, 1);
    channels(&t[27], 1, 8, 0), channels(&t[28], 1, 16, 0), channels(&t[29], 1, 16, 1), channels(&t[30], 1, 32, 1);
    channels(&t[31], 2, 8, 0), channels(&t[32], 2, 16, 0), channels(&t[33], 2, 16, 1), channels(&t[34], 2, 32, 1);
    BaseImage_ColorFormat_InitR5G6B5(&t[35]);
    BaseImage_ColorFormat_InitXRGB8(&t[36]);
    BaseImage_ColorFormat_InitARGB8(&t[37]);
    channels(&t[38], 4, 16, 0), channels(&t[39], 4, 16, 1), channels(&t[40], 4, 32, 1);
    channels(&t[41], 1, 8, 0), channels(&t[42], 1, 16, 0), channels(&t[43], 1, 16, 1), channels(&t[44], 1, 32, 1);
    channels(&t[45], 2, 8, 0), channels(&t[46], 2, 16, 0), channels(&t[47], 2, 16, 1), channels(&t[48], 2, 32, 1);
    // Set only after every entry is written.
    TextureColorFormatTableBuilt = 1;
}

// An explicit maximum wins, then the device's; 4096 is used when neither is positive.
int MaxTextureSizeOf(int parameterMax) {
    if (parameterMax > 0) return parameterMax;
    const int device = GraphicsSystemState.MaxTextureSize;
    return device > 0 ? device : 4096;
}

}  // namespace

// ---- Handles ----

// Deletions that load jobs handed to the main thread (the handles of a failed job, the hidden whole
// graph of a divided image), carried out when the main thread meets a job's end in a lookup.
static void Graphics_Image_DeleteAfterJobs() {
    // Works only on the main thread and only with requests pending. The static flag keeps a nested
    // call from starting a second pass while requests are being processed.
    static int running = 0;
    if (running || HandleManagerTable[HandleType_Graph].DeleteRequestCount == 0 || !ASyncLoad_IsMainThread()) return;
    running = 1;
    Handle_ProcessDeleteRequests(0);
    running = 0;
}

GraphHandleRecord* Graphics_Image_GetGraphRecord(int graph, int inJob) {
    const HandleManager& manager = HandleManagerTable[HandleType_Graph];
    // The handle must be non-negative, carry the graph type bits, name a slot in range and match
    // that record's check value.
    if (!manager.Initialized || graph < 0 || (graph & HandleValue_TypeMask) != manager.TypeMask) return nullptr;
    const int slot = Handle_SlotOf(graph);
    if (slot >= manager.MaxCount) return nullptr;
    HandleHeader* record = manager.Slots[slot];
    if (record == nullptr || record->CheckValue != Handle_CheckOf(graph)) return nullptr;
    // Outside a job, a pending load is finished first. A single load with a job index is run now
    // on this thread, and the code waits for it if running fails; otherwise it simply waits.
    if (!inJob && record->ASyncLoadCount > 0) {
        int result;
        if (record->ASyncLoadCount <= 1 && record->JobIndex >= 0)
            result = ASyncLoad_Entry_RunNow(record->JobIndex) < 0 ? Handle_ASyncLoad_Wait(graph) : 0;
        else
            result = Handle_ASyncLoad_Wait(graph);
        if (result < 0) return nullptr;
        // Finishing the load can delete or replace the record, so the slot and check value are
        // read again.
        record = manager.Slots[slot];
        if (record == nullptr || record->CheckValue != Handle_CheckOf(graph)) return nullptr;
        // A load that is still pending after the first pass, such as one started meanwhile, is
        // waited for as well.
        if (record->ASyncLoadCount > 0 && Handle_ASyncLoad_Wait(graph) < 0) return nullptr;
        Graphics_Image_DeleteAfterJobs();
        // The pending deletions just processed may include this handle, so it is looked up once
        // more.
        record = manager.Slots[slot];
        if (record == nullptr || record->CheckValue != Handle_CheckOf(graph)) return nullptr;
    }
    // A failed load job leaves its handle's deletion to the main thread: from the job's end the handle
    // is gone for every caller, and the main thread deletes it as soon as it looks at it.
    if (!inJob && record->ASyncLoadResult < 0) {
        // Deletion runs only once no load is pending; the handle reads as gone either way.
        if (record->DeleteRequested && record->ASyncLoadCount == 0) Graphics_Image_DeleteAfterJobs();
        return nullptr;
    }
    return reinterpret_cast<GraphHandleRecord*>(record);
}

// Like any lookup outside a job, this finishes a pending load first.
int Graphics_Image_CheckGraphHandle(int graph) { return Graphics_Image_GetGraphRecord(graph, 0) != nullptr ? 1 : 0; }

// Leaves the transparent colour, the handle array and the keep flag as they are.
void Graphics_Image_ResetCreateDefaults() {
    GraphCreateSettings.bitDepth = 0;
    GraphCreateSettings.alphaTest = 1;
}

void Graphics_Image_InitCreateParam(GraphCreateParam* out) {
    *out = {};
    out->transColor = static_cast<int32_t>(GraphCreateSettings.transColor);
    out->bitDepth = GraphCreateSettings.bitDepth;
    out->alphaTest = GraphCreateSettings.alphaTest;
    out->managed = 1;
    out->withDepthBuffer = 1;
    out->keepAtModeChange = GraphCreateSettings.keepAtModeChange;
    // Divided graphs made under these settings take their cell handles from the current array: the
    // parameter owns a copy of it, which the division frees once it has used it.
    const int count = GraphCreateSettings.handleArrayCount;
    if (GraphCreateSettings.handleArray == nullptr || count <= 0) return;
    // The size is computed in 64 bits. Anything above INT32_MAX counts as a failed allocation, and
    // the parameter is then left with no array: pointer null and count 0 from the zeroing. 1000
    // handles need 4000 bytes.
    const int64_t bytes = static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(int32_t));
    void* copy = bytes <= INT32_MAX ? Memory_Allocate(static_cast<uint32_t>(bytes), __FILE__, __LINE__) : nullptr;
    if (copy == nullptr) {
        Log_AddFormatShiftJIS("分割画像グラフィックハンドル値指定用配列のメモリ %dbyte の確保に失敗しました",
                           static_cast<int>(bytes > INT32_MAX ? INT32_MAX : bytes));
        return;
    }
    memcpy(copy, GraphCreateSettings.handleArray, static_cast<size_t>(bytes));
    out->handleArray = static_cast<int32_t*>(copy);
    out->handleArrayCount = count;
}

void Graphics_Image_ReleaseCreateParam(GraphCreateParam* param) {
    // Clearing the fields makes a second release harmless.
    if (param->handleArray != nullptr) Memory_Free(param->handleArray);
    param->handleArray = nullptr;
    param->handleArrayCount = 0;
}

void Graphics_Image_SetCreateHandleArray(const int32_t* handles, int count) {
    // Stores the caller's pointer, not a copy, so the array has to stay alive until
    // InitCreateParam copies it. A null array or a count below 1 clears the setting.
    GraphCreateSettings.handleArray = handles != nullptr && count > 0 ? handles : nullptr;
    GraphCreateSettings.handleArrayCount = handles != nullptr && count > 0 ? count : 0;
}

// A plain texture format: managed, one mip level, not drawable.
void Graphics_Image_InitGraphFormatParam(GraphCreateParam* out, int bitDepth, int alpha, int alphaTest) {
    *out = {};
    out->transColor = 0xFF00FF;
    out->bitDepth = bitDepth;
    out->alpha = alpha;
    out->alphaTest = alphaTest;
    out->managed = 1;
    out->mipLevels = 1;
    out->reserved24 = 1;
    out->noAlphaImage = 1;
}

// A render-target format: drawable, not managed, with the alpha flag also used as the drawable
// alpha.
void Graphics_Image_InitRenderTargetFormatParam(GraphCreateParam* out, int bitDepth, int alpha) {
    *out = {};
    out->transColor = 0xFF00FF;
    out->bitDepth = bitDepth;
    out->alpha = out->drawableAlpha = alpha;
    out->drawable = 1;
    out->mipLevels = 1;
    out->reserved24 = 1;
    out->noAlphaImage = 1;
}

void Graphics_Image_InitLoadParam(GraphLoadParam* out) {
    *out = {};
    BaseImage_InitLoadSettings(&out->loadSettings, 0);
    Movie_InitOpenSettings(&out->movieSettings);
    // The create part may own a copy of the handle array, which Graphics_Image_ReleaseCreateParam
    // frees.
    Graphics_Image_InitCreateParam(&out->create);
    out->graph = -1;
    out->wholeGraph = -1;
}

// ---- Format description and texture colour format ----

void Graphics_Image_BuildFormatDesc(GraphFormatDesc* out, const GraphCreateParam* param, int width, int height,
                                    int alpha, int palette, int paletteBits, int compressedFormat, int mipLevels) {
    *out = {};
    // The graph is hardware exactly when a device exists; without one, the software branch below
    // clears every device-only field.
    const bool device = GraphicsSystemState.DeviceValid != 0;
    out->hardware = device ? 1 : 0;
    out->managed = param->managed ? 1 : 0;
    out->cubeMap = param->cubeMap ? 1 : 0;
    out->compressedFormat = static_cast<uint8_t>(compressedFormat);
    int levels = mipLevels;
    // A mip count of -1 defers to the parameter, where -1 means a full chain: levels are counted
    // until both sides halve to 1. 256x64 gives 9; a parameter of 0 gives 1.
    if (levels == -1) {
        if (param->mipLevels == -1) {
            levels = 1;
            for (int w = width, h = height; w > 1 || h > 1; ++levels) {
                w = w / 2 < 1 ? 1 : w / 2;
                h = h / 2 < 1 ? 1 : h / 2;
            }
        } else {
            levels = param->mipLevels == 0 ? 1 : param->mipLevels;
        }
    }
    out->mipLevels = static_cast<uint8_t>(levels);
    // A drawable graph has one mip level, is not managed and takes its alpha from drawableAlpha.
    // Alpha test and blend image stay 0 from the zeroing.
    if (param->drawable) {
        out->drawable = 1;
        out->alpha = param->drawableAlpha ? 1 : 0;
        out->mipLevels = 1;
        out->managed = 0;
    } else {
        out->alpha = alpha ? 1 : 0;
        out->alphaTest = param->alphaTest ? 1 : 0;
        out->blendImage = param->blendImage ? 1 : 0;
    }
    const int screenBits = GetScreenColorBitDepth();
    if (device) {
        // An explicit bit depth wins; otherwise alpha 1 gives 32 and anything else the screen
        // depth. Alpha 0 on a 16-bit screen gives 16.
        out->bitDepth = static_cast<uint8_t>(param->bitDepth != 0 ? param->bitDepth : alpha == 1 ? 32 : screenBits);
        out->channelCount = static_cast<uint8_t>(param->channelCount);
        out->isFloat = param->isFloat ? 1 : 0;
        out->channelBits = static_cast<uint8_t>(param->channelCount > 0 ? param->channelBits : 0);
        // Alpha replaces alpha testing.
        if (out->alpha) out->alphaTest = 0;
        if (out->blendImage) {
            out->bitDepth = 32, out->alpha = 1, out->alphaTest = 0, out->drawable = 0;
        } else if (out->drawable) {
            // Replaces the single mip level set above with drawableMipLevels when positive, and
            // takes the drawable channel layout and multisampling.
            out->mipLevels = static_cast<uint8_t>(param->drawableMipLevels > 0 ? param->drawableMipLevels : 1);
            out->channelCount = static_cast<uint8_t>(param->drawableChannelCount);
            out->channelBits = static_cast<uint8_t>(param->channelBits);
            out->isFloat = param->drawableIsFloat ? 1 : 0;
            out->multiSampleCount = static_cast<uint8_t>(param->multiSampleCount);
            out->multiSampleQuality = static_cast<uint8_t>(param->multiSampleQuality);
        } else if (palette) {
            // Palette graphs on a device are 4-bit only when asked for 4 bits, else 8.
            out->bitDepth = paletteBits == 4 ? 4 : 8;
        }
    } else {
        out->bitDepth = static_cast<uint8_t>(param->bitDepth != 0 ? param->bitDepth : screenBits);
        out->palette = palette ? 1 : 0;
        out->softwareImage = 1;
        // Without a device, every graph except a blend image is drawable.
        out->drawable = out->blendImage ? 0 : 1;
        out->mipLevels = out->compressedFormat = out->alphaTest = out->isFloat = 0;
        out->channelCount = out->channelBits = out->managed = out->cubeMap = 0;
        out->multiSampleCount = out->multiSampleQuality = 0;
    }
}

int Graphics_Image_SelectTextureColorFormat(const GraphFormatDesc* d) {
    // Checked in order: compressed codes, then one or two channels, palette depths, drawable,
    // float, wide channels, packed 16/32-bit. A non-drawable two-channel half-float gives 33, the
    // entry built as 2 x 16 float.
    if (d->compressedFormat >= 1 && d->compressedFormat <= 11) return 11 + d->compressedFormat;
    if (d->channelCount == 1 || d->channelCount == 2) {
        // Wide means 32-bit float or 16-bit integer channels. Without channel bits this is judged
        // from the whole depth: two 16-bit channels are 32 bits.
        const bool wide = d->isFloat ? (d->channelBits != 0 ? d->channelBits >= 32
                                                            : d->bitDepth >= (d->channelCount == 1 ? 32 : 64))
                                     : (d->channelBits != 0 ? d->channelBits >= 16
                                                            : d->bitDepth >= (d->channelCount == 1 ? 16 : 32));
        const int base = d->channelCount == 1 ? (d->drawable ? (d->isFloat ? 43 : 41) : (d->isFloat ? 29 : 27))
                                              : (d->drawable ? (d->isFloat ? 47 : 45) : (d->isFloat ? 33 : 31));
        return base + (wide ? 1 : 0);
    }
    if (d->bitDepth == 4) return d->alpha ? 2 : d->alphaTest ? 4 : 0;
    if (d->bitDepth == 8) return d->alpha ? 3 : d->alphaTest ? 5 : 1;
    if (d->drawable) {
        // Without channel bits the depth chooses: 64 bits gives 39 (half), 128 gives 40 (float).
        if (d->isFloat) return d->channelBits == 0 ? 39 + d->bitDepth / 128 : d->channelBits < 32 ? 39 : 40;
        if (d->channelBits > 8) return 38;
        // Alpha or alpha test give 37 (ARGB8), otherwise 16 bits gives 35 (R5G6B5) and other
        // depths 36 (XRGB8).
        return d->alpha || d->alphaTest ? 37 : d->bitDepth == 16 ? 35 : 36;
    }
    if (d->isFloat) return d->channelBits == 0 ? 25 + d->bitDepth / 128 : d->channelBits < 32 ? 25 : 26;
    if (d->channelBits > 8) return 24;
    // 16-bit formats: 8 has a 4-bit alpha mask, 10 a 1-bit one, 6 is R5G6B5. The 32-bit line has
    // the same order: 9, 11, 7.
    if (d->bitDepth == 16) return d->alpha ? 8 : d->alphaTest ? 10 : 6;
    return d->alpha ? 9 : d->alphaTest ? 11 : 7;
}

const ColorFormatDesc* Graphics_Image_GetTextureColorFormatByIndex(int index) {
    // An index outside 0 to 48 gives null and does not build the table.
    if (index < 0 || index >= TextureColorFormatCount) return nullptr;
    if (!TextureColorFormatTableBuilt) BuildTextureColorFormatTable();
    return &TextureColorFormatTable[index];
}

const ColorFormatDesc* GetTextureColorFormat(int alpha, int alphaTest, int bits32, int drawable) {
    // Only these four fields are set. Alpha on, 32-bit and not drawable selects 9.
    GraphFormatDesc desc = {};
    desc.alpha = alpha ? 1 : 0;
    desc.alphaTest = alphaTest ? 1 : 0;
    desc.drawable = drawable ? 1 : 0;
    desc.bitDepth = bits32 ? 32 : 16;
    return Graphics_Image_GetTextureColorFormatByIndex(Graphics_Image_SelectTextureColorFormat(&desc));
}

// Lists the texture sizes that cover `size` pixels along one axis. When any size is allowed and it
// fits, one texture is enough, rounded up to a multiple of 4 for block formats: 13 becomes 16.
int Graphics_Image_ListTextureSizes(int size, int16_t* sizes, int maxTextureSize, int blockCompressed) {
    const int minimum = blockCompressed ? 4 : 1;
    const int max = MaxTextureSizeOf(maxTextureSize);
    if (!GraphicsSystemState.TexturePowerOfTwoOnly && size <= max) {
        sizes[0] = static_cast<int16_t>(blockCompressed ? (size + 3) / 4 * 4 : size);
        return 1;
    }
    if (size <= minimum) {
        sizes[0] = static_cast<int16_t>(minimum);
        return 1;
    }
    // Halves from the maximum until it no longer exceeds `size`. With a maximum of 4096, 300 stops
    // at 256 and one 512 texture covers it.
    int s = max;
    while (s > minimum && s > size) s /= 2;
    if (s * 2 <= max) {
        sizes[0] = static_cast<int16_t>(s < size ? s * 2 : s);
        return 1;
    }
    int count = 0;
    // Used when even the maximum is too small. Maximum 1024 and size 2500 give 1024 and 1024,
    // which leaves 452. s then drops to 256, leaving a 196 remainder above 3/4 of 256, so the last
    // entry becomes 512. The result is 1024, 1024, 512.
    for (;;) {
        sizes[count++] = static_cast<int16_t>(s);
        size -= s;
        if (size < 1) break;
        if (size > s * 3 / 4 && s < max) {
            sizes[count - 1] = static_cast<int16_t>(s * 2);
            break;
        }
        while (s > size && s > minimum) s /= 2;
        // The caller's arrays hold 32 entries.
        if (count >= 32) return -1;
    }
    // Two equal trailing sizes become one of double size when that still fits the maximum.
    if (count >= 2 && sizes[count - 1] == sizes[count - 2] && sizes[count - 1] * 2 <= max) {
        sizes[count - 2] = static_cast<int16_t>(sizes[count - 1] * 2);
        --count;
    }
    return count;
}

int Graphics_Image_ComputeMipLevelSize(int width, int height, int level, int* outWidth, int* outHeight) {
    // Halves with integer division each level and keeps at least 1: 100x30 at level 3 gives 12x3.
    for (int i = 0; i < level; ++i) width /= 2, height /= 2;
    if (outWidth) *outWidth = width < 1 ? 1 : width;
    if (outHeight) *outHeight = height < 1 ? 1 : height;
    return 0;
}

int Graphics_Image_CheckMSAADrawTarget(int graph) {
    const GraphHandleRecord* record = Graphics_Image_GetGraphRecord(graph, 0);
    if (record == nullptr || record->Orig == nullptr) return 0;
    // 1 only for a hardware graph created with multisampling.
    return record->Orig->format.hardware && record->Orig->format.multiSampleCount != 0 ? 1 : 0;
}

int Graphics_Image_GetTexturePlace(const GraphHandleRecord* graph, int* x, int* y) {
    // A single place exists only when the graph is drawn from exactly one part.
    const bool one = graph != nullptr && graph->drawPartCount == 1;
    if (x) *x = one ? graph->drawParts[0].srcX : 0;
    if (y) *y = one ? graph->drawParts[0].srcY : 0;
    return one ? 0 : -1;
}

// ---- Draw parts ----

namespace {

// One axis of a draw part in integer mode.
void CutAxisInt(int graphPos, int graphSize, int partPos, int partUsed, int32_t* dest, int32_t* src, int32_t* size) {
    // Overlaps the graph range [graphPos, graphPos + graphSize) with the part range [partPos,
    // partPos + partUsed). dest is the offset in the graph, src the offset in the part and size
    // the overlap. A graph at 100 of width 300 and a part at 256 using 256 give dest 156, src 0,
    // size 144.
    if (graphPos < partPos) {
        *src = 0;
        *dest = partPos - graphPos;
        *size = graphPos + graphSize < partPos + partUsed ? graphPos + graphSize - partPos : partUsed;
    } else {
        *dest = 0;
        *src = graphPos - partPos;
        *size = graphPos + graphSize < partPos + partUsed ? graphSize : partPos + partUsed - graphPos;
    }
}

void CutAxisFloat(float graphPos, float graphSize, int partPos, int partUsed, float* dest, float* src, float* size) {
    const float partEnd = static_cast<float>(partPos + partUsed);
    // The float version of CutAxisInt. When both start at the same position, either branch gives
    // dest 0 and src 0.
    if (static_cast<float>(partPos) <= graphPos) {
        *dest = 0.0f;
        *src = graphPos - static_cast<float>(partPos);
        *size = graphPos + graphSize < partEnd ? graphSize : partEnd - graphPos;
    } else {
        *src = 0.0f;
        *dest = static_cast<float>(partPos) - graphPos;
        *size = graphPos + graphSize < partEnd ? graphSize + graphPos - static_cast<float>(partPos)
                                               : static_cast<float>(partUsed);
    }
}

void TruncateAxis(float destF, float srcF, float sizeF, int partUsed, int32_t* dest, int32_t* src, int32_t* size) {
    *dest = static_cast<int32_t>(destF);
    *src = static_cast<int32_t>(srcF);
    // The size is measured from the truncated source start and rounded up when the fraction
    // exceeds 0.01, then clamped to the part. src 10.5 with size 20.25 gives src 10 and size 21.
    const float exact = sizeF + srcF - static_cast<float>(*src);
    *size = static_cast<int32_t>(exact);
    if (exact - static_cast<float>(*size) > 0.01f) {
        *size += 1;
        if (*src + *size > partUsed) *size = partUsed - *src;
    }
}

}  // namespace

int Graphics_Image_BuildDrawParts(int graph, int floatMode, int inJob) {
    GraphHandleRecord* record = Graphics_Image_GetGraphRecord(graph, 1);
    if (record == nullptr) return -1;
    GraphOrigRecord* orig = record->Orig;
    // A software graph gets a window of its whole image's memory image at its own position instead
    // of draw parts.
    if (orig->format.softwareImage) {
        MemImg_Release(&record->memImage);
        MemImg_Derive(&record->memImage, &orig->memImage, record->x, record->y, record->Width, record->Height);
        return MemImg_IsValid(&record->memImage) ? 0 : -1;
    }
    const float gx = floatMode ? record->xF : static_cast<float>(record->x);
    const float gy = floatMode ? record->yF : static_cast<float>(record->y);
    const float gw = floatMode ? record->widthF : static_cast<float>(record->Width);
    const float gh = floatMode ? record->heightF : static_cast<float>(record->Height);
    int used = 0;
    for (int i = 0; i < orig->partCount; ++i) {
        const GraphTexturePart& part = orig->parts[i];
        // A strict overlap test on both axes, counting the parts the graph touches.
        if (part.x < gx + gw && gx < part.x + part.usedWidth && part.y < gy + gh && gy < part.y + part.usedHeight)
            ++used;
    }
    if (used == 0) {
        Log_AddTextShiftJIS("テクスチャ描画情報の作成に失敗しました\n");
        return -1;
    }
    // Parts beyond the inline ones are stored past the record's end. The record is enlarged if it
    // is too small, then fetched again after the resize.
    if (used > GraphHandle_InlineDrawParts) {
        const int64_t size = static_cast<int64_t>(sizeof(GraphHandleRecord)) +
                             static_cast<int64_t>(used - GraphHandle_InlineDrawParts) * sizeof(GraphDrawPart);
        if (record->Header.RecordSize < size && Handle_ResizeRecord(graph, static_cast<int>(size)) < 0) {
            Log_AddTextShiftJIS("画像描画情報格納用メモリの確保に失敗しました\n");
            return -1;
        }
        record = reinterpret_cast<GraphHandleRecord*>(Handle_GetRecord(graph));
    }
    record->drawPartCount = used;
    GraphDrawPart* out = record->drawParts;
    for (int i = 0; i < orig->partCount; ++i) {
        GraphTexturePart* part = &orig->parts[i];
        if (!(part->x < gx + gw && gx < part->x + part->usedWidth && part->y < gy + gh && gy < part->y + part->usedHeight))
            continue;
        GraphDrawPart& d = *out++;
        if (!floatMode) {
            CutAxisInt(record->x, record->Width, part->x, part->usedWidth, &d.destX, &d.srcX, &d.width);
            CutAxisInt(record->y, record->Height, part->y, part->usedHeight, &d.destY, &d.srcY, &d.height);
            d.destXF = static_cast<float>(d.destX), d.srcXF = static_cast<float>(d.srcX), d.widthF = static_cast<float>(d.width);
            d.destYF = static_cast<float>(d.destY), d.srcYF = static_cast<float>(d.srcY), d.heightF = static_cast<float>(d.height);
        } else {
            CutAxisFloat(record->xF, record->widthF, part->x, part->usedWidth, &d.destXF, &d.srcXF, &d.widthF);
            CutAxisFloat(record->yF, record->heightF, part->y, part->usedHeight, &d.destYF, &d.srcYF, &d.heightF);
            TruncateAxis(d.destXF, d.srcXF, d.widthF, part->usedWidth, &d.destX, &d.srcX, &d.width);
            TruncateAxis(d.destYF, d.srcYF, d.heightF, part->usedHeight, &d.destY, &d.srcY, &d.height);
        }
        const float tw = static_cast<float>(part->textureWidth), th = static_cast<float>(part->textureHeight);
        // Vertex c takes left or right from bit 0 and top or bottom from bit 1: 0 top-left, 1
        // top-right, 2 bottom-left, 3 bottom-right. u and v are fractions of the whole texture, so
        // src 0 and width 144 on a 256 texture span u 0 to 0.5625.
        const float xs[2] = {d.destXF, d.destXF + d.widthF}, ys[2] = {d.destYF, d.destYF + d.heightF};
        const float us[2] = {d.srcXF / tw, (d.srcXF + d.widthF) / tw}, vs[2] = {d.srcYF / th, (d.srcYF + d.heightF) / th};
        for (int c = 0; c < 4; ++c) {
            GraphDrawVertex& v = d.vertices[c];
            v.x = xs[c & 1], v.y = ys[c >> 1], v.u = us[c & 1], v.v = vs[c >> 1];
            // 1 when the vertex lies on or above the line from (0, gh) to (gw, 0), with y growing
            // downward.
            d.diagonalSide[c] = v.y <= gh - v.x * (gh / gw) ? 1 : 0;
        }
        d.part = part;
    }
    return 0;
}

// ---- Set-up ----

int Graphics_Image_SetupHandle_GParam(const GraphCreateParam* param, int graph, int width, int height, int unused,
                                      int alpha, int palette, int paletteBits, int compressedFormat, int mipLevels,
                                      int inJob) {
    GraphHandleRecord* record = Graphics_Image_GetGraphRecord(graph, 1);
    if (record == nullptr || width <= 0 || height <= 0) return -1;
    GraphFormatDesc format;
    Graphics_Image_BuildFormatDesc(&format, param, width, height, alpha, palette, paletteBits, compressedFormat,
                                   mipLevels);

    // Hardware: the grid of texture parts.
    int16_t columns[32], rows[32];
    int columnCount = 1, rowCount = 1, partCount = 0;
    struct PartPlace { int x, y, w, h; } places[GraphOrig_MaxTextureParts];
    if (format.hardware) {
        // Only codes 1 to 7 get the 4-pixel minimum and rounding.
        const int compressed = compressedFormat >= 1 && compressedFormat <= 7;
        if (param->singleTexture) {
            columns[0] = static_cast<int16_t>(width), rows[0] = static_cast<int16_t>(height);
        } else {
            columnCount = Graphics_Image_ListTextureSizes(width, columns, param->maxTextureSize, compressed);
            rowCount = Graphics_Image_ListTextureSizes(height, rows, param->maxTextureSize, compressed);
            if (columnCount <= 0 || rowCount <= 0) return -1;
        }
        // A drawable hardware graph must fit in one texture.
        if (format.drawable && columnCount * rowCount > 1) return -1;
        // Parts are laid out row by row at the running sums of the sizes: columns 1024, 1024, 512
        // put parts at x 0, 1024 and 2048.
        for (int r = 0, y = 0; r < rowCount; y += rows[r++])
            for (int c = 0, x = 0; c < columnCount; x += columns[c++]) {
                if (partCount >= GraphOrig_MaxTextureParts) return -1;
                places[partCount++] = {x, y, columns[c], rows[r]};
            }
        // Each non-square grid part is cut into squares of its shorter side, with the extra
        // squares appended after the grid. 512x128 keeps 128x128 in place and adds three more at x
        // + 128, x + 256 and x + 384.
        if (GraphicsSystemState.TextureSquareOnly) {
            const int gridCount = partCount;
            for (int i = 0; i < gridCount; ++i) {
                PartPlace& p = places[i];
                if (p.w == p.h) continue;
                const int side = p.w < p.h ? p.w : p.h, extra = (p.w < p.h ? p.h : p.w) / side - 1;
                for (int k = 1; k <= extra; ++k) {
                    if (partCount >= GraphOrig_MaxTextureParts) return -1;
                    places[partCount++] = p.w < p.h ? PartPlace{p.x, p.y + k * side, side, side}
                                                    : PartPlace{p.x + k * side, p.y, side, side};
                }
                p.w = p.h = side;
            }
        }
    }

    // One zeroed block holds the record, then the parts, then each part's platform-area pointer
    // slots. Graphics_Image_SetupHandle_GParam points parts and areas into it below.
    const int64_t bytes = static_cast<int64_t>(sizeof(GraphOrigRecord)) +
                          static_cast<int64_t>(partCount) * (sizeof(GraphTexturePart) + GraphOrig_PlatformAreaSlots * sizeof(void*));
    GraphOrigRecord* orig =
        static_cast<GraphOrigRecord*>(Memory_AllocateZeroed(static_cast<uint32_t>(bytes), __FILE__, __LINE__));
    if (orig == nullptr) {
        Log_AddTextShiftJIS("グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
        return -1;
    }
    orig->refCount = 1;
    orig->format = format;
    orig->transColor = static_cast<uint32_t>(param->transColor);
    orig->width = width;
    orig->height = height;
    orig->movie = -1;
    orig->singleTexture = param->singleTexture ? 1 : 0;
    record->Orig = orig;
    // A new graph covers the whole image from its origin.
    record->x = record->y = 0;
    record->xF = record->yF = 0.0f;
    record->Width = width, record->Height = height;
    record->widthF = static_cast<float>(width), record->heightF = static_cast<float>(height);
    record->keepAlways = param->keepAlways;
    record->keepAtModeChange = param->keepAtModeChange;

    if (format.hardware) {
        orig->colorFormatIndex = Graphics_Image_SelectTextureColorFormat(&format);
        orig->mipLevels = format.mipLevels;
        orig->partCount = partCount;
        orig->parts = reinterpret_cast<GraphTexturePart*>(orig + 1);
        void** areas = reinterpret_cast<void**>(orig->parts + partCount);
        for (int i = 0; i < partCount; ++i) {
            GraphTexturePart& part = orig->parts[i];
            part.platformArea = areas + i * GraphOrig_PlatformAreaSlots;
            part.x = places[i].x, part.y = places[i].y;
            part.textureWidth = places[i].w, part.textureHeight = places[i].h;
            // The used extent is clipped to the image: a 512 texture at x 2048 in a 2500-wide
            // image uses 452.
            part.usedWidth = places[i].w < width - part.x ? places[i].w : width - part.x;
            part.usedHeight = places[i].h < height - part.y ? places[i].h : height - part.y;
        }
        if (format.drawable && param->withDepthBuffer) {
            orig->hasDepthBuffer = 1;
            // Depth format 1 for 24 bits, 2 for 32 bits and 0 for any other request.
            orig->depthFormat = param->depthBits == 24 ? 1 : param->depthBits == 32 ? 2 : 0;
        }
        if (Graphics_Dispatch_OrigTexture_Create(orig, inJob) < 0) return -1;
    } else if (format.blendImage) {
        // A blend image is a single 8-bit channel.
        if (Graphics_MemImg_Setup(&orig->memImage, width, height, 0, MemImgColorType_One8, 0, 0) < 0) {
            Log_AddTextShiftJIS("ブレンド画像用メモリイメージの作成に失敗しました\n");
            return -1;
        }
    } else {
        const int colorType = format.bitDepth == 16 ? MemImgColorType_R5G6B5 : MemImgColorType_XRGB8;
        // Index 51 or 53 for 16 or 32 bits, plus 1 with alpha.
        orig->colorFormatIndex = (format.bitDepth == 16 ? 51 : 53) + (format.alpha ? 1 : 0);
        uint32_t trans = 0xFFFF;
        // Palette images keep the key 0xFFFF. Others pack the creation settings' colour into the
        // image's own format.
        if (!format.palette) {
            const uint32_t key = GraphCreateSettings.transColor;
            trans = BaseImage_ColorFormat_PackColor(MemImg_GetColorData(colorType, 0, 0), (key >> 16) & 0xFF,
                                                    (key >> 8) & 0xFF, key & 0xFF, 0);
        }
        if (Graphics_MemImg_Setup(&orig->memImage, width, height, trans, colorType, format.palette, format.alpha) < 0) {
            Log_AddTextShiftJIS("メモリイメージの作成に失敗しました\n");
            return -1;
        }
    }
    // Built in integer mode, from the whole image just set up.
    return Graphics_Image_BuildDrawParts(graph, 0, inJob);
}

// ---- Queries ----

namespace {

// A shadow map named where a graph may be: its depth texture's size, 0; -1 when it is no live shadow map.
int QueryShadowMapSize(int handle, int* width, int* height) {
    const ShadowMapRecord* shadowMap = Graphics_ShadowMap_GetHandleData(handle, 0);
    if (shadowMap == nullptr) return -1;
    if (width) *width = shadowMap->Width;
    if (height) *height = shadowMap->Height;
    return 0;
}

}  // namespace

int QueryGraphSize(int graph, int* width, int* height) {
    // The back and front screen codes report the main screen size. Shadow maps are recognised by
    // their handle type before any graph lookup.
    if (graph == DRAW_SCREEN_BACK || graph == DRAW_SCREEN_FRONT) return GetMainScreenSize(width, height);
    if (graph >= 0 && Handle_TypeOf(graph) == HandleType_ShadowMap)
        return QueryShadowMapSize(graph, width, height);
    const GraphHandleRecord* record = Graphics_Image_GetGraphRecord(graph, 0);
    if (record == nullptr) return -1;
    if (width) *width = record->Width;
    if (height) *height = record->Height;
    return 0;
}

int QueryGraphTextureSize(int graph, int* width, int* height) {
    if (graph >= 0 && Handle_TypeOf(graph) == HandleType_ShadowMap)
        return QueryShadowMapSize(graph, width, height);
    const GraphHandleRecord* record = Graphics_Image_GetGraphRecord(graph, 0);
    if (record == nullptr) return -1;
    const GraphOrigRecord* orig = record->Orig;
    // A hardware graph reports its first part's texture, so a 2500-wide graph cut into 1024, 1024
    // and 512 reports 1024. Other graphs report their own size.
    const bool parts = orig->format.hardware && orig->partCount > 0;
    if (width) *width = parts ? orig->parts[0].textureWidth : record->Width;
    if (height) *height = parts ? orig->parts[0].textureHeight : record->Height;
    return 0;
}

int SetTransparentColor(int red, int green, int blue) {
    // Ignored on an 8-bit screen. Otherwise stored as 0x00RRGGBB with each value masked to 8 bits,
    // so (255, 0, 255) gives 0xFF00FF; the image loader gets the same key.
    if (GetScreenColorBitDepth() == 8) return 0;
    GraphCreateSettings.transColor = ((red & 0xFFu) << 16) | ((green & 0xFFu) << 8) | (blue & 0xFFu);
    BaseImage_SetLoadTransparentColor(GraphCreateSettings.transColor);
    return 0;
}

int QueryTransColor(int* red, int* green, int* blue) {
    // Unlike SetTransparentColor, this fails on an 8-bit screen.
    if (GetScreenColorBitDepth() == 8) return -1;
    const uint32_t key = GraphCreateSettings.transColor;
    if (red) *red = (key >> 16) & 0xFF;
    if (green) *green = (key >> 8) & 0xFF;
    if (blue) *blue = key & 0xFF;
    return 0;
}

}  // namespace Vantrel
