// VtUseCLibTiff: TIFF decoding over libtiff: client procedures reading the library's stream, and the first image
// directory read as RGBA strips into ARGB8 rows. Without libtiff in the build the row refuses
// every stream.
#include <cstring>

#include "image/VtImageLoad.h"
#include "image/VtImageLoadInternal.h"

#if VT_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace Vantrel {

#if VT_HAVE_LIBTIFF

namespace {

struct TiffClient {
    Stream* stream;
    void* unused;
    int64_t size;
};

}  // namespace

// Reads are clamped to the end position measured at open time; at or past that end, 0 is returned.
static tmsize_t TiffClient_Read(thandle_t client, void* buffer, tmsize_t size)
{
    TiffClient* c = static_cast<TiffClient*>(client);
    const int64_t left = c->size - c->stream->ops.Tell(c->stream->data);
    int64_t count = size;
    if (left < count) count = left;
    if (count <= 0) return 0;
    return (tmsize_t)c->stream->ops.Read(buffer, 1, (uint32_t)count, c->stream->data);
}

// Reports every byte written without writing anything, since the file is opened only for reading.
static tmsize_t TiffClient_Write(thandle_t, void*, tmsize_t size) { return size; }

static toff_t TiffClient_Seek(thandle_t client, toff_t offset, int origin)
{
    TiffClient* c = static_cast<TiffClient*>(client);
    // Maps the C seek constants onto the stream's origins, and any other value to the start.
    const int from = origin == SEEK_CUR ? SeekOrigin_Current : origin == SEEK_END ? SeekOrigin_End : SeekOrigin_Start;
    c->stream->ops.Seek(c->stream->data, (int64_t)offset, from);
    return (toff_t)c->stream->ops.Tell(c->stream->data);
}

static int TiffClient_Close(thandle_t) { return 0; }
static toff_t TiffClient_Size(thandle_t client) { return (toff_t)static_cast<TiffClient*>(client)->size; }
// Returning 0 refuses mapping, so libtiff reads through TiffClient_Read.
static int TiffClient_Map(thandle_t, void**, toff_t*) { return 0; }
static void TiffClient_Unmap(thandle_t, void*, toff_t) {}

int BaseImage_LoadTiff(Stream* stream, BaseImage* image, int headerOnly)
{
    TiffClient client = {stream, nullptr, 0};
    const int64_t position = stream->ops.Tell(stream->data);
    stream->ops.Seek(stream->data, 0, SeekOrigin_End);
    client.size = stream->ops.Tell(stream->data);
    stream->ops.Seek(stream->data, position, SeekOrigin_Start);
    uint8_t order[2];
    if (stream->ops.Read(order, 1, 2, stream->data) != 2) return -1;
    // The header must begin with "II" or "MM", the little- and big-endian byte-order marks.
    if (order[0] != order[1] || (order[0] != 'I' && order[0] != 'M')) return -1;
    // Steps back so that libtiff reads the header from its first byte.
    stream->ops.Seek(stream->data, -2, SeekOrigin_Current);
    TIFF* tiff = TIFFClientOpen("Read", "r", &client, TiffClient_Read, TiffClient_Write, TiffClient_Seek,
                                TiffClient_Close, TiffClient_Size, TiffClient_Map, TiffClient_Unmap);
    if (tiff == nullptr) return -1;
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    // With no strip tag, the whole image is treated as a single strip.
    if (TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) == 0) rowsPerStrip = height;
    // A strip never holds more rows than the image has.
    if (rowsPerStrip == 0 || rowsPerStrip > height) rowsPerStrip = height;
    const int64_t pitch = ImageLoad_Size(width, 4);
    const int64_t size = pitch < 0 ? -1 : ImageLoad_Size(pitch, height);
    // The strip buffer holds one 4-byte word per pixel for rowsPerStrip rows.
    const int64_t stripSize = pitch < 0 ? -1 : ImageLoad_Size(pitch, rowsPerStrip);
    if (width == 0 || height == 0 || size < 0 || stripSize < 0) {
        TIFFClose(tiff);
        return -1;
    }
    // The format and size are filled in before the header-only return, so a header load reports
    // them too.
    BaseImage_ColorFormat_InitARGB8(&image->format);
    image->width = (int)width;
    image->height = (int)height;
    image->pitch = (int)pitch;
    if (headerOnly) {
        TIFFClose(tiff);
        return 0;
    }
    uint32_t* strip = static_cast<uint32_t*>(ImageLoad_Allocate(stripSize, __LINE__));
    uint8_t* pixels = static_cast<uint8_t*>(ImageLoad_Allocate(size, __LINE__));
    int result = strip != nullptr && pixels != nullptr ? 0 : -1;
    for (uint32_t r = 0; result == 0 && r < height; r += rowsPerStrip) {
        // TIFFReadRGBAStrip returns the strip with its bottom row first, which is why rows are
        // flipped below.
        if (TIFFReadRGBAStrip(tiff, r, strip) == 0) {
            result = -1;
            break;
        }
        // The last strip may be short: with height 10 and 4 rows per strip, the strip at r = 8 has
        // k = 2.
        const uint32_t k = rowsPerStrip < height - r ? rowsPerStrip : height - r;
        for (uint32_t i = 0; i < k; i++) {
            const uint32_t* src = strip + (size_t)i * width;
            // Strip row i goes to image row r + k - 1 - i: with r = 0 and k = 3, row 0 lands at
            // image row 2.
            uint8_t* dst = pixels + (int64_t)(r + k - 1 - i) * pitch;
            for (uint32_t x = 0; x < width; x++) {
                const uint32_t v = src[x];
                // Bytes are stored as B, G, R, A for the ARGB8 format.
                dst[x * 4] = (uint8_t)TIFFGetB(v);
                dst[x * 4 + 1] = (uint8_t)TIFFGetG(v);
                dst[x * 4 + 2] = (uint8_t)TIFFGetR(v);
                dst[x * 4 + 3] = (uint8_t)TIFFGetA(v);
            }
        }
    }
    TIFFClose(tiff);
    if (strip != nullptr) Memory_Free(strip);
    if (result != 0) {
        if (pixels != nullptr) Memory_Free(pixels);
        return ImageLoad_Fail(image);
    }
    image->pixels = pixels;
    return 0;
}

int BaseImage_HasLibTiff() { return 1; }

#else

int BaseImage_LoadTiff(Stream* stream, BaseImage* image, int headerOnly) { return -1; }

int BaseImage_HasLibTiff() { return 0; }

#endif

}  // namespace Vantrel
