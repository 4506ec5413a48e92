// The image loader chain: load settings taken as a snapshot, the loaders tried in their fixed order
// over one memory stream, the post-load steps (mirroring, premultiplied alpha with colour keying,
// hand-over as a DIB) and the alpha companion image. Stands on base images, files and streams.
#include "image/VtImageLoad.h"

#include <cstring>
#include <initializer_list>

#include "foundation/VtLog.h"
#include "foundation/VtMemory.h"
#include "image/VtImageLoadInternal.h"

namespace Vantrel {

// Module-wide state; the settings functions copy it, so a load runs with the values that held when
// it was requested.
BaseImageLoadState BaseImage_LoadState = {};

// The built-in loaders in the order they are tried; the first to return 0 wins, so this order
// decides which loader reads data that several of them would accept.
const ImageLoaderProc ImageLoaderTable[] = {
    BaseImage_LoadBmp, BaseImage_LoadJpeg, BaseImage_LoadPngOwn, BaseImage_LoadPngLib, BaseImage_LoadTga,
    BaseImage_LoadDds, BaseImage_LoadTiff, BaseImage_LoadRawBGRA, BaseImage_LoadDump, nullptr,
};

// Tried before or after ImageLoaderTable, depending on platformLoadersLast.
const ImageLoaderProc PlatformImageLoaderTable[] = {BaseImage_LoadByWic, nullptr};

// ---------------------------------------------------------------------------------------------
// The stream as one block
// ---------------------------------------------------------------------------------------------

int ImageLoad_OpenSource(Stream* stream, ImageLoadSource* source)
{
    // Cleared first so that an empty stream or an early failure leaves a null block of size 0 that
    // owns nothing.
    memset(source, 0, sizeof(*source));
    // A memory stream's block is borrowed as it stands; owned stays null, so CloseSource frees
    // nothing.
    if (ImageLoad_IsMemStream(stream)) {
        const MemStream* mem = static_cast<const MemStream*>(stream->data);
        source->data = mem->data;
        source->size = mem->data == nullptr ? 0 : mem->size;
        return 0;
    }
    // Other streams are measured by seeking to the end and reading the position, then rewound;
    // lengths above BaseImage_MaxDataSize are refused before anything is allocated.
    if (stream->ops.Seek(stream->data, 0, SeekOrigin_End) != 0) return -1;
    const int64_t size = stream->ops.Tell(stream->data);
    if (stream->ops.Seek(stream->data, 0, SeekOrigin_Start) != 0) return -1;
    if (size < 0 || size > BaseImage_MaxDataSize) return -1;
    // An empty stream succeeds with a null block of size 0, which the decoder then has to refuse.
    if (size == 0) return 0;
    void* buffer = ImageLoad_Allocate(size, __LINE__);
    if (buffer == nullptr) return -1;
    // A short read frees the buffer and fails, so a decoder never sees a partly filled block.
    if (stream->ops.Read(buffer, 1, (uint32_t)size, stream->data) != (uint32_t)size) {
        Memory_Free(buffer);
        return -1;
    }
    source->data = static_cast<const uint8_t*>(buffer);
    source->size = (uint64_t)size;
    source->owned = buffer;
    return 0;
}

// Frees only a buffer that OpenSource allocated, then clears the source, so a second call does
// nothing.
void ImageLoad_CloseSource(ImageLoadSource* source)
{
    if (source->owned != nullptr) Memory_Free(source->owned);
    memset(source, 0, sizeof(*source));
}

// Hands the whole stream to a block decoder as one block; the block is released before this
// returns, so a decoder must not keep pointers into it.
int ImageLoad_DecodeStream(Stream* stream, BaseImage* image, int headerOnly, ImageLoadDecodeProc decode)
{
    ImageLoadSource source;
    if (ImageLoad_OpenSource(stream, &source) != 0) return -1;
    const int result = decode(source.data, source.size, image, headerOnly);
    ImageLoad_CloseSource(&source);
    // A failed decode passes the image to ImageLoad_Fail and returns that call's result.
    return result == 0 ? 0 : ImageLoad_Fail(image);
}

// ---------------------------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------------------------

void BaseImage_InitLoadSettingsLoaders(BaseImageLoadSettings* out, int headerOnly)
{
    // The user loaders are copied by value, so loaders added later do not change a snapshot
    // already taken.
    memcpy(out->userLoaders, BaseImage_LoadState.userLoaders, sizeof(out->userLoaders));
    out->userLoaderCount = BaseImage_LoadState.userLoaderCount;
    out->headerOnly = headerOnly;
}

void BaseImage_InitLoadSettings(BaseImageLoadSettings* out, int headerOnly)
{
    BaseImage_InitLoadSettingsLoaders(out, headerOnly);
    // The file-access table and both stream-operation tables are copied, not referenced.
    out->fileAccess = *File_Access_GetTable();
    out->fileStreamOps = *File_GetFileStreamOps();
    out->memStreamOps = *File_GetMemStreamOps();
    out->premultiplyAlpha = BaseImage_LoadState.premultiplyAlpha;
    out->expandCompressed = BaseImage_LoadState.expandCompressed;
    out->useTransparentColor = BaseImage_LoadState.useTransparentColor;
    out->transparentColor = BaseImage_LoadState.transparentColor;
}

void BaseImage_SetLoadUseTransparentColor(int use) { BaseImage_LoadState.useTransparentColor = use; }

// Only the low 24 bits, the RGB part, are kept; BaseImage_KeyTransparentColor adds the alpha byte
// when it compares.
void BaseImage_SetLoadTransparentColor(uint32_t color) { BaseImage_LoadState.transparentColor = color & 0xFFFFFF; }

int BaseImage_AddUserLoader(UserImageLoaderProc loader)
{
    // Null loaders are refused, and so is any loader once 10 are registered; adding the same
    // loader twice takes two slots.
    if (loader == nullptr || BaseImage_LoadState.userLoaderCount >= BaseImage_UserLoaderMax) return -1;
    BaseImage_LoadState.userLoaders[BaseImage_LoadState.userLoaderCount++] = loader;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The chain
// ---------------------------------------------------------------------------------------------

static int BaseImage_TryLoaderTable(const ImageLoaderProc* table, Stream* stream, BaseImage* out, int headerOnly)
{
    // Before each loader the stream is rewound and the image cleared, so each one starts at byte 0
    // with an empty image, whatever the previous one left.
    for (int i = 0; table[i] != nullptr; i++) {
        stream->ops.Seek(stream->data, 0, SeekOrigin_Start);
        memset(out, 0, sizeof(*out));
        if (table[i](stream, out, headerOnly) == 0) return 0;
    }
    return -1;
}

// Only the leading bytes are compared; nothing after the marks is checked.
int BaseImage_HasImageSignature(const void* data, int64_t size)
{
    if (data == nullptr || size <= 0) return 0;
    const uint8_t* b = static_cast<const uint8_t*>(data);
    auto starts = [&](const char* magic, int64_t length) { return size >= length && memcmp(b, magic, (size_t)length) == 0; };
    if (starts("\x89PNG\r\n\x1A\n", 8) || starts("GIF87a", 6) || starts("GIF89a", 6) || starts("\xFF\xD8\xFF", 3) ||
        starts("DDS ", 4) || starts("II*\0", 4) || starts("MM\0*", 4) || starts("BGRA", 4) || starts("VBIM", 4))
        return 1;
    // "BM" alone is too short a mark: the size of one of the bitmap info headers must follow the file header.
    if (starts("BM", 2) && size >= 18) {
        // The little-endian 32-bit value at offset 14, the first field of the info header that
        // follows the 14-byte file header; bytes 28 00 00 00 give 40.
        const uint32_t header = (uint32_t)b[14] | (uint32_t)b[15] << 8 | (uint32_t)b[16] << 16 | (uint32_t)b[17] << 24;
        for (const uint32_t known : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u})
            if (header == known) return 1;
    }
    return 0;
}

// Whether the data, which the table's rows all refused, is a PNG file, that is a damaged one: with
// libpng built in the own rows read every well-formed PNG (the own decoder hands what it declines, such as
// interlaced files, to libpng), so the platform decoder has nothing to add. It is not asked: its decoders
// may trust a damaged length (a text chunk claiming 2 GB had the imaging component allocate and clear
// 2 GB). Every other format still goes on to it, since it reads variants the own rows do not (tiled
// TIFFs, bitmaps holding JPEG or PNG data, DDS layouts, JPEG XR).
static bool BaseImage_IsRefusedPng(Stream* stream)
{
    // Without libpng this returns false, so PNG data the tables refused still goes on to the
    // platform decoder.
    if (!BaseImage_HasLibPng()) return false;
    uint8_t lead[8];
    stream->ops.Seek(stream->data, 0, SeekOrigin_Start);
    // True when the first 8 bytes match the PNG signature; a stream shorter than 8 bytes never
    // counts as PNG.
    return stream->ops.Read(lead, 1, 8, stream->data) == 8 && memcmp(lead, ImageLoad_PngSignature, 8) == 0;
}

int BaseImage_RunLoaderChain(const BaseImageLoadSettings* settings, Stream* stream, BaseImage* out)
{
    memset(out, 0, sizeof(*out));
    // The count is clamped to 0..BaseImage_UserLoaderMax, so a bad count in a settings block
    // cannot index past the array.
    const int count = settings->userLoaderCount < 0                          ? 0
                      : settings->userLoaderCount > BaseImage_UserLoaderMax ? BaseImage_UserLoaderMax
                                                                             : settings->userLoaderCount;
    for (int i = 0; i < count; i++) {
        // Empty slots are skipped; they do not end the list.
        if (settings->userLoaders[i] == nullptr) continue;
        stream->ops.Seek(stream->data, 0, SeekOrigin_Start);
        memset(out, 0, sizeof(*out));
        // User loaders run before both built-in tables and are not told whether only the header is
        // wanted.
        if (settings->userLoaders[i](stream, out) == 0) return 0;
    }
    // Read from the module state, not from the settings: before the module has started, the
    // platform table is tried first; after that, last.
    const int platformLast = BaseImage_LoadState.platformLoadersLast;
    if (!platformLast && BaseImage_TryLoaderTable(PlatformImageLoaderTable, stream, out, settings->headerOnly) == 0)
        return 0;
    if (BaseImage_TryLoaderTable(ImageLoaderTable, stream, out, settings->headerOnly) == 0) return 0;
    // PNG data refused by the tables is logged and never passed to the platform decoder, so the
    // load fails.
    if (BaseImage_IsRefusedPng(stream)) {
        Log_AddTextShiftJIS("PNG ファイルが壊れています\n");
    } else if (platformLast &&
               BaseImage_TryLoaderTable(PlatformImageLoaderTable, stream, out, settings->headerOnly) == 0) {
        return 0;
    }
    // Cleared so that a failed chain never returns whatever a refusing loader left in out.
    memset(out, 0, sizeof(*out));
    return -1;
}

// Reads a whole file through the settings' file-access table into a new buffer.
static int BaseImage_ReadWholeFile(const BaseImageLoadSettings* settings, const wchar_t* fileName, void** buffer,
                                   uint32_t* size)
{
    // A zero handle from Open means the file could not be opened.
    if (fileName == nullptr || settings->fileAccess.Open == nullptr) return -1;
    const FileAccessHandle file = settings->fileAccess.Open(fileName, 0, 1, 0);
    if (file == 0) return -1;
    int result = -1;
    settings->fileAccess.Seek(file, 0, SeekOrigin_End);
    const int64_t length = settings->fileAccess.Tell(file);
    settings->fileAccess.Seek(file, 0, SeekOrigin_Start);
    // Lengths above BaseImage_MaxDataSize are refused, since the length is narrowed to 32 bits
    // below.
    if (length >= 0 && length <= BaseImage_MaxDataSize) {
        void* data = ImageLoad_Allocate(length, __LINE__);
        if (data != nullptr) {
            // An empty file makes no read; anything else must arrive in a single read of one
            // element of the whole length.
            if (length == 0 || settings->fileAccess.Read(data, (uint32_t)length, 1, file) == 1) {
                *buffer = data;
                *size = (uint32_t)length;
                result = 0;
            } else {
                Memory_Free(data);
            }
        }
    }
    // Once the file is open, it is closed on every path.
    settings->fileAccess.Close(file);
    return result;
}

// True only for plain 32-bit ARGB with alpha in the top byte, the layout the keying loop reads and
// writes as whole 32-bit words.
static bool BaseImage_IsExactARGB8(const ColorFormatDesc* f)
{
    return f->formatCode == 0 && f->channelCount == 0 && f->bitDepth == 32 && f->bytesPerPixel == 4 &&
           f->isFloat == 0 && f->unusedMask == 0 && f->alphaMask == 0xFF000000u && f->redMask == 0xFF0000u &&
           f->greenMask == 0xFF00u && f->blueMask == 0xFFu;
}

static int BaseImage_ExpandIfCompressed(BaseImage* image)
{
    // Plain images are left as they are; any other format code goes through
    // BaseImage_ExpandCompressed.
    if (image->format.formatCode == BaseImageFormat_Plain) return 0;
    return BaseImage_ExpandCompressed(image, 1);
}

// Turns an image without alpha into ARGB8 and makes its transparent-colour pixels transparent black.
static int BaseImage_KeyTransparentColor(BaseImage* image, uint32_t transparentColor)
{
    if (BaseImage_ExpandIfCompressed(image) != 0) return -1;
    // Any other layout is drawn into a new ARGB8 image and the old image is released, so that the
    // loop below can treat each pixel as one 32-bit word.
    if (!BaseImage_IsExactARGB8(&image->format)) {
        BaseImage old = *image;
        BaseImage converted = {};
        if (BaseImage_CreateARGB8(old.width, old.height, &converted) != 0) return -1;
        BaseImage_BltWhole(0, 0, &old, &converted);
        BaseImage_Release(&old);
        *image = converted;
    }
    // The key carries alpha 0xFF, so only opaque pixels of that colour match: colour 0x12FF00FF
    // gives key 0xFFFF00FF. Matching pixels become 0, which is transparent black.
    const uint32_t key = 0xFF000000u | (transparentColor & 0xFFFFFF);
    for (int y = 0; y < image->height; y++) {
        // Rows are stepped by pitch, which may be wider than width times 4.
        uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(image->pixels) + (size_t)y * image->pitch);
        for (int x = 0; x < image->width; x++) {
            if (row[x] == key) row[x] = 0;
        }
    }
    return 0;
}

// Steps 4 to 7 of a load: mirror, expand, premultiply or key, hand over.
static int BaseImage_PostLoad(const BaseImageLoadSettings* settings, BaseImage* image, int toDIB, int mirror,
                              int noColorKey, BaseImage* out, BITMAPINFO** dibInfo, void** dibBits)
{
    // Mirroring needs expanded pixels, so a compressed image is expanded here even when
    // expandCompressed is off.
    if (mirror == 1) {
        if (BaseImage_ExpandIfCompressed(image) != 0) return ImageLoad_Fail(image);
        BaseImage_MirrorHorizontal(image);
    }
    if (settings->expandCompressed && BaseImage_ExpandIfCompressed(image) != 0) return ImageLoad_Fail(image);
    if (settings->premultiplyAlpha) {
        // Only when premultiplyAlpha is set: images without alpha bits are colour-keyed if keying
        // is on and the caller did not forbid it, and all others get premultiplied alpha.
        if (image->format.alphaWidth == 0 && settings->useTransparentColor == 1 && noColorKey == 0) {
            if (BaseImage_KeyTransparentColor(image, settings->transparentColor) != 0) return ImageLoad_Fail(image);
        } else if (BaseImage_ConvertPremultipliedAlpha(image) != 0) {
            return ImageLoad_Fail(image);
        }
    }
    // Without a DIB, the image goes to out as it is, and the caller owns its pixels.
    if (!toDIB) {
        *out = *image;
        return 0;
    }
    if (BaseImage_ExpandIfCompressed(image) != 0) return ImageLoad_Fail(image);
    // Room for the header and a 256-entry colour table, which BaseImage_ConvertToDIB fills for
    // 8-bit images.
    BITMAPINFO* info = static_cast<BITMAPINFO*>(
        Memory_AllocateZeroed(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), "VtImageLoad", __LINE__));
    if (info == nullptr) return ImageLoad_Fail(image);
    void* bits = nullptr;
    // -1 means failure, 1 means bits is a new buffer, and 0 means bits points into the image's own
    // pixels.
    const int converted = BaseImage_ConvertToDIB(image, info, &bits, 0, 0);
    if (converted == -1) {
        Memory_Free(info);
        return ImageLoad_Fail(image);
    }
    if (converted == 1) ImageLoad_Fail(image);   // the DIB bits are a copy: the image's own go
    *dibInfo = info;
    *dibBits = bits;
    return 0;
}

// Reads a file or takes a memory block, runs the chain over it as a memory stream, then returns
// just the header or runs the post-load steps; the result is 0 or -1.
int BaseImage_LoadImageOrDIB(const BaseImageLoadSettings* settings, const wchar_t* fileName, const void* memImage,
                             int memSize, int fromMemory, int toDIB, int mirror, int noColorKey, BaseImage* out,
                             BITMAPINFO** dibInfo, void** dibBits)
{
    void* fileBuffer = nullptr;
    const void* data = memImage;
    // For memory input the size is taken as given; a negative size is refused just below.
    uint32_t size = (uint32_t)memSize;
    if (fromMemory) {
        if (memImage == nullptr || memSize < 0) return -1;
    } else {
        if (BaseImage_ReadWholeFile(settings, fileName, &fileBuffer, &size) != 0) return -1;
        data = fileBuffer;
    }
    MemStream* mem = File_MemStream_Open(data, size);
    if (mem == nullptr) {
        if (fileBuffer != nullptr) Memory_Free(fileBuffer);
        return -1;
    }
    // The stream operations come from the settings snapshot; when the snapshot has no Read, the
    // module's memory-stream operations are used instead.
    Stream stream = {settings->memStreamOps, mem};
    if (stream.ops.Read == nullptr) stream.ops = *File_GetMemStreamOps();

    BaseImage image;
    const int loaded = BaseImage_RunLoaderChain(settings, &stream, &image);
    // The memory stream is closed as soon as the chain returns; the file buffer is freed at the
    // end on every path.
    stream.ops.Close(mem);
    int result = -1;
    if (loaded == 0) {
        // A header-only load runs no post-load step and leaves the DIB outputs untouched, even
        // when toDIB is set.
        if (settings->headerOnly) {
            if (!toDIB) *out = image;
            result = 0;
        } else {
            result = BaseImage_PostLoad(settings, &image, toDIB, mirror, noColorKey, out, dibInfo, dibBits);
        }
    }
    if (fileBuffer != nullptr) Memory_Free(fileBuffer);
    return result;
}

// Returns -1 when the main image fails, 0 when both images load, and 1 when the main image loaded
// but no companion was asked for or the companion failed.
int BaseImage_LoadWithAlphaFile(const BaseImageLoadSettings* settings, const wchar_t* fileName, const void* memImage,
                                int memSize, int fromMemory, const void* alphaMemImage, int alphaMemSize,
                                int alphaKind, BaseImage* out, BaseImage* alphaOut, int mirror, int noColorKey)
{
    if (BaseImage_LoadImageOrDIB(settings, fileName, memImage, memSize, fromMemory, 0, mirror, noColorKey, out,
                                 nullptr, nullptr) != 0)
        return -1;
    if (alphaOut == nullptr) return 1;
    int loaded = -1;
    // Kind 0 takes the companion from a file named after fileName, kind 1 from the given memory
    // block; any other kind loads nothing and yields 1.
    if (alphaKind == 0 && fileName != nullptr) {
        // The buffer's byte size is passed. Companion loads always use noColorKey 0, so the
        // settings may colour-key them.
        wchar_t alphaName[3072 / sizeof(wchar_t)];
        if (BaseImage_MakeAlphaFileName(fileName, alphaName, (int)sizeof(alphaName)) == 0)
            loaded = BaseImage_LoadImageOrDIB(settings, alphaName, nullptr, 0, 0, 0, mirror, 0, alphaOut, nullptr,
                                              nullptr);
    } else if (alphaKind == 1) {
        loaded = BaseImage_LoadImageOrDIB(settings, nullptr, alphaMemImage, alphaMemSize, 1, 0, mirror, 0, alphaOut,
                                          nullptr, nullptr);
    }
    return loaded == 0 ? 0 : 1;
}

}  // namespace Vantrel
