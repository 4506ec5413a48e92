// VtUseCStrmBaseFilterMovieRender: the movie renderer, the video renderer at the end of a movie graph.
// It accepts uncompressed RGB and the common YUV layouts in a VIDEOINFOHEADER, keeps each frame it
// draws in its own buffer (YUV converted to XRGB8 by the image module's converters) and, for YUV on
// capable hardware, splits it into a Y plane and an interleaved UV plane. It draws nothing itself.
// The picture is the type's source rectangle when it names one inside a wider (padded) bitmap, whose
// width is then the samples' row length. YUV samples are repacked first: their rows may be padded (the
// layout is the type's, else found from the sample's size), odd sizes are filled out to the even ones
// the converters read, and video-range samples are widened to the full range the converters and the YUV
// graph filter use.
#include <string.h>

#include "graphics/VtGraphics.h"
#include "movie/VtMovieYuv.h"
#include "movie/directshow/VtUseCStrmBaseFilterInternal.h"
#include "movie/directshow/VtUseCStrmBaseFilterRenderer.h"

namespace Vantrel {

const CLSID CLSID_D_MovieRender = {0x71771540, 0x2017, 0x11CF, {0xAE, 0x26, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67}};

namespace {

// NV11 (4:1:1, one plane of interleaved chroma) is not named by the compiler's headers.
const GUID MovieRender_SubtypeNV11 = {0x3131564E, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

struct MovieRenderSubtypeEntry {
    const GUID* Subtype;
    int32_t Code;
};

const MovieRenderSubtypeEntry MovieRender_Subtypes[] = {
    {&MEDIASUBTYPE_RGB24, MovieRender_RGB24},   {&MEDIASUBTYPE_RGB32, MovieRender_RGB32},
    {&MEDIASUBTYPE_YV12, MovieRender_YV12},     {&MEDIASUBTYPE_NV12, MovieRender_NV12},
    {&MEDIASUBTYPE_YUY2, MovieRender_YUY2},     {&MEDIASUBTYPE_UYVY, MovieRender_UYVY},
    {&MEDIASUBTYPE_YVYU, MovieRender_YVYU},     {&MovieRender_SubtypeNV11, MovieRender_NV11},
    {&MEDIASUBTYPE_RGB565, MovieRender_RGB565}, {&MEDIASUBTYPE_RGB555, MovieRender_RGB555},
    {&MEDIASUBTYPE_RGB8, MovieRender_RGB8},
};

// The largest frame the renderer takes: every buffer it makes stays within what an image may hold.
constexpr int64_t MovieRender_MaxSide = 16384;

// The VIDEOINFOHEADER of a type, or null when its block is missing or too short.
const VIDEOINFOHEADER* MovieRender_VideoInfo(const AM_MEDIA_TYPE* type) {
    if (type->pbFormat == nullptr || type->cbFormat < sizeof(VIDEOINFOHEADER)) return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
}

// Whether the bitmap size is one the renderer can hold: both sides 1 .. 16384 (64-bit arithmetic).
bool MovieRender_SizeUsable(const BITMAPINFOHEADER& bitmap) {
    const int64_t width = bitmap.biWidth, height = bitmap.biHeight < 0 ? -(int64_t)bitmap.biHeight : bitmap.biHeight;
    return width > 0 && width <= MovieRender_MaxSide && height > 0 && height <= MovieRender_MaxSide;
}

// The bytes of one RGB row of `width` pixels of a subtype (rows of 24, 16 and 8 bits end on 4 bytes).
int64_t MovieRender_RgbRowBytes(int32_t code, int64_t width) {
    switch (code) {
    case MovieRender_RGB24: return (width * 3 + 3) & ~3;
    case MovieRender_RGB32: return width * 4;
    case MovieRender_RGB565:
    case MovieRender_RGB555: return (width * 2 + 3) & ~3;
    case MovieRender_RGB8: return (width + 3) & ~3;
    default: return 0;
    }
}

uint8_t* MovieRender_Allocate(int64_t bytes) {
    if (bytes <= 0 || bytes > BaseImage_MaxDataSize) return nullptr;
    return static_cast<uint8_t*>(MediaCall_Allocate((size_t)bytes));
}

typedef int (*MovieRenderToXRGB8)(const uint8_t*, int, int, BaseImage*);
typedef int (*MovieRenderToPlanes)(const uint8_t*, int, int, uint8_t*, uint8_t*);

MovieRenderToXRGB8 MovieRender_ConverterOf(int32_t code) {
    switch (code) {
    case MovieRender_YV12: return BaseImage_Yuv_YV12ToXRGB8;
    case MovieRender_NV12: return BaseImage_Yuv_NV12ToXRGB8;
    case MovieRender_YUY2: return BaseImage_Yuv_YUY2ToXRGB8;
    case MovieRender_UYVY: return BaseImage_Yuv_UYVYToXRGB8;
    case MovieRender_YVYU: return BaseImage_Yuv_YVYUToXRGB8;
    case MovieRender_NV11: return BaseImage_Yuv_NV11ToXRGB8;
    default: return nullptr;
    }
}

MovieRenderToPlanes MovieRender_SplitterOf(int32_t code) {
    switch (code) {
    case MovieRender_YV12: return BaseImage_Yuv_YV12ToPlanes;
    case MovieRender_NV12: return BaseImage_Yuv_NV12ToPlanes;
    case MovieRender_YUY2: return BaseImage_Yuv_YUY2ToPlanes;
    case MovieRender_UYVY: return BaseImage_Yuv_UYVYToPlanes;
    case MovieRender_YVYU: return BaseImage_Yuv_YVYUToPlanes;
    case MovieRender_NV11: return BaseImage_Yuv_NV11ToPlanes;
    default: return nullptr;
    }
}

}  // namespace

D_CMovieRender::D_CMovieRender(D_IUnknown* outer, HRESULT* result)
    : D_CBaseVideoRenderer(CLSID_D_MovieRender, nullptr, outer, result)
{
    MediaTypeSet = NoPlanes = FirstFrameConverted = Reserved = Yuv = 0;
    ConvertImage = nullptr;
    Subtype = 0;
    memset(Palette, 0, sizeof(Palette));
    FrameBuffer = PlaneBlock = UVPlane = nullptr;
    NewFrame = BottomUp = 0;
    Width = Height = FramePitch = 0;
    YWidth = YHeight = YPitch = UVWidth = UVHeight = UVPitch = 0;
    PlaneBlockBytes = 0;
    FullRange = 0;
    PackedFrame = nullptr;
    PackedWidth = PackedHeight = 0;
    PackedBytes = 0;
    SampleStride = SampleRows = SamplePitch = 0;
    FrameTime = -1;
}

D_CMovieRender::~D_CMovieRender() { FreeBuffers(); }

D_CMovieRender* StrmBase_MovieRender_Create(D_IUnknown* outer, HRESULT* result)
{
    HRESULT hr = S_OK;
    D_CMovieRender* renderer = new (__FILE__, __LINE__) D_CMovieRender(outer, &hr);
    if (renderer == nullptr) hr = E_OUTOFMEMORY;
    if (renderer != nullptr && FAILED(hr)) {
        delete renderer;
        renderer = nullptr;
    }
    if (result != nullptr) *result = hr;
    return renderer;
}

void D_CMovieRender::FreeBuffers()
{
    MediaCall_Free(FrameBuffer);
    FrameBuffer = nullptr;
    MediaCall_Free(PlaneBlock);
    PlaneBlock = UVPlane = nullptr;
    MediaCall_Free(PackedFrame);
    PackedFrame = nullptr;
    if (ConvertImage != nullptr) {
        MediaCall_Free(ConvertImage->pixels);
        MediaCall_Free(ConvertImage);
        ConvertImage = nullptr;
    }
}

HRESULT D_CMovieRender::CheckMediaType(const AM_MEDIA_TYPE* type)
{
    if (type == nullptr) return E_POINTER;
    if (type->formattype != FORMAT_VideoInfo) return E_INVALIDARG;
    if (type->majortype != MEDIATYPE_Video) return E_FAIL;
    for (const MovieRenderSubtypeEntry& entry : MovieRender_Subtypes) {
        if (type->subtype != *entry.Subtype) continue;
        // A format block too short for its header, or a frame no buffer could hold, is refused here.
        const VIDEOINFOHEADER* info = MovieRender_VideoInfo(type);
        if (info == nullptr || !MovieRender_SizeUsable(info->bmiHeader)) return E_FAIL;
        if (entry.Code == MovieRender_RGB8 &&
            type->cbFormat < sizeof(VIDEOINFOHEADER) + 256 * sizeof(RGBQUAD))
            return E_FAIL;
        // Once connected, a type asked about (QueryAccept, a proposed change) leaves the connected
        // type's subtype alone: SetMediaType takes the subtype of the type that is really used.
        if (InputPin == nullptr || InputPin->ConnectedPin == nullptr) Subtype = entry.Code;
        return S_OK;
    }
    return E_FAIL;
}

HRESULT D_CMovieRender::SetMediaType(const AM_MEDIA_TYPE* type)
{
    if (type == nullptr) return E_POINTER;
    const VIDEOINFOHEADER* info = MovieRender_VideoInfo(type);
    if (info == nullptr || !MovieRender_SizeUsable(info->bmiHeader)) return E_FAIL;
    for (const MovieRenderSubtypeEntry& entry : MovieRender_Subtypes)
        if (type->subtype == *entry.Subtype) Subtype = entry.Code;

    StrmBase_AutoLock lock(&RendererLock);
    const BITMAPINFOHEADER& bitmap = info->bmiHeader;
    SampleStride = bitmap.biWidth;
    SampleRows = bitmap.biHeight < 0 ? -bitmap.biHeight : bitmap.biHeight;
    // A source rectangle from the bitmap's top-left corner inside it names the picture; an empty one
    // (or one the bitmap does not hold) names the whole bitmap.
    const RECT& source = info->rcSource;
    const bool picture = source.left == 0 && source.top == 0 && source.right > 0 && source.bottom > 0 &&
                         source.right <= SampleStride && source.bottom <= SampleRows;
    Width = picture ? source.right : SampleStride;
    Height = picture ? source.bottom : SampleRows;
    BottomUp = bitmap.biHeight > 0 ? 1 : 0;
    Yuv = 0;
    FreeBuffers();
    FrameTime = -1;
    const int64_t width = Width;
    FramePitch = (int32_t)MovieRender_RgbRowBytes(Subtype, width);
    SamplePitch = (int32_t)MovieRender_RgbRowBytes(Subtype, SampleStride);
    switch (Subtype) {
    case MovieRender_RGB24:
    case MovieRender_RGB32:
    case MovieRender_RGB565:
    case MovieRender_RGB555: break;
    case MovieRender_RGB8: {
        const RGBQUAD* colours = reinterpret_cast<const RGBQUAD*>(type->pbFormat + sizeof(VIDEOINFOHEADER));
        for (int i = 0; i < 256; i++)
            Palette[i] = (uint32_t)colours[i].rgbBlue | (uint32_t)colours[i].rgbGreen << 8 |
                         (uint32_t)colours[i].rgbRed << 16 | (uint32_t)colours[i].rgbReserved << 24;
        break;
    }
    default: {
        BottomUp = 0;
        Yuv = 1;
        FramePitch = (int32_t)(width * 4);
        NoPlanes = GetShaderModelVersion() < 200 ? 1 : 0;
        // The converters and splitters read frames of whole chroma groups: odd sizes are filled out.
        const int64_t height = Height;
        const bool fourToOne = Subtype == MovieRender_NV11;
        const bool halfRows = Subtype == MovieRender_YV12 || Subtype == MovieRender_NV12;
        PackedWidth = (int32_t)(fourToOne ? (width + 3) & ~3 : (width + 1) & ~1);
        PackedHeight = (int32_t)(halfRows ? (height + 1) & ~1 : height);
        YWidth = Width;
        YHeight = Height;
        YPitch = PackedWidth;
        // The splitters write chroma rows at the packed width (NV11: half of it).
        UVWidth = fourToOne ? PackedWidth / 4 : PackedWidth / 2;
        UVHeight = halfRows ? PackedHeight / 2 : PackedHeight;
        UVPitch = fourToOne ? PackedWidth / 2 : PackedWidth;
        const int64_t packedWidth = PackedWidth, packedHeight = PackedHeight;
        PackedBytes = halfRows || fourToOne ? packedWidth * packedHeight * 3 / 2 : packedWidth * packedHeight * 2;
        break;
    }
    }
    const HRESULT hr = AllocateBuffers() == 0 ? S_OK : E_OUTOFMEMORY;
    NewFrame = 0;
    MediaTypeSet = 1;
    return hr;
}

int D_CMovieRender::AllocateBuffers()
{
    if (FramePitch == 0) return 0;
    if (Yuv && ConvertImage == nullptr) {
        // On the process heap like the filter: a graph given up may still render into it.
        BaseImage* image = static_cast<BaseImage*>(MediaCall_Allocate(sizeof(BaseImage)));
        if (image == nullptr) return -1;
        BaseImage_ColorFormat_InitXRGB8(&image->format);
        image->width = PackedWidth;
        image->height = PackedHeight;
        image->pitch = PackedWidth * 4;
        image->pixels = MovieRender_Allocate((int64_t)PackedWidth * 4 * PackedHeight);
        if (image->pixels == nullptr) {
            MediaCall_Free(image);
            return -1;
        }
        ConvertImage = image;
    }
    if (FrameBuffer == nullptr) {
        FrameBuffer = MovieRender_Allocate((int64_t)FramePitch * Height);
        if (FrameBuffer == nullptr) return -1;
    }
    if (Yuv && PackedFrame == nullptr) {
        PackedFrame = MovieRender_Allocate(PackedBytes);
        if (PackedFrame == nullptr) return -1;
    }
    if (Yuv && !NoPlanes && PlaneBlock == nullptr) {
        // The splitters write every row of the packed frame.
        const int64_t yBytes = (int64_t)PackedWidth * PackedHeight;
        PlaneBlockBytes = yBytes + (int64_t)UVPitch * UVHeight;
        PlaneBlock = MovieRender_Allocate(PlaneBlockBytes);
        if (PlaneBlock == nullptr) return -1;
        UVPlane = PlaneBlock + yBytes;
    }
    return 0;
}

namespace {

// Copies `count` samples, widened from video range through `table` unless it is null.
inline void MovieRender_CopySamples(uint8_t* out, const uint8_t* in, int64_t count, const uint8_t* table) {
    if (table == nullptr) {
        memcpy(out, in, (size_t)count);
        return;
    }
    for (int64_t i = 0; i < count; ++i) out[i] = table[in[i]];
}

}  // namespace

bool D_CMovieRender::PackSample(const uint8_t* data, int64_t length)
{
    const uint8_t* luma = FullRange ? nullptr : MovieYuv_FullRangeLuma.data();
    const uint8_t* chroma = FullRange ? nullptr : MovieYuv_FullRangeChroma.data();
    const int64_t width = Width, height = Height, packedWidth = PackedWidth, packedHeight = PackedHeight;
    if (Subtype == MovieRender_YUY2 || Subtype == MovieRender_UYVY || Subtype == MovieRender_YVYU) {
        // One plane of groups (two luma samples and a chroma pair): rows of 2 x the packed width,
        // perhaps padded.
        const int64_t rowBytes = packedWidth * 2;
        const int64_t typePitch = (((int64_t)SampleStride + 1) & ~1) * 2;
        const int64_t pitch = typePitch > rowBytes && typePitch * height <= length          ? typePitch
                              : length % height == 0 && length / height >= rowBytes ? length / height
                                                                                     : rowBytes;
        if (pitch * height > length) return false;
        const int lumaFirst = Subtype == MovieRender_UYVY ? 1 : 0;
        for (int64_t y = 0; y < height; ++y) {
            const uint8_t* in = data + y * pitch;
            uint8_t* out = PackedFrame + y * rowBytes;
            for (int64_t i = 0; i < rowBytes; ++i) {
                const uint8_t* table = i % 2 == lumaFirst ? luma : chroma;
                out[i] = table != nullptr ? table[in[i]] : in[i];
            }
        }
        return true;
    }
    // Planar: the luma plane, then two chroma planes (YV12: V, then U) or one of U and V pairs.
    MovieYuvShape shape = {};
    shape.Width = width;
    shape.Height = height;
    shape.ChromaHalfRows = Subtype == MovieRender_NV11 ? 0 : 1;
    shape.ChromaPlanes = Subtype == MovieRender_YV12 ? 2 : 1;
    shape.ChromaRowBytes = Subtype == MovieRender_YV12   ? (width + 1) / 2
                           : Subtype == MovieRender_NV12 ? 2 * ((width + 1) / 2)
                                                         : 2 * ((width + 3) / 4);
    // The connected type's layout when its bitmap is wider or taller than the picture (rows of the
    // bitmap width, chroma following it) and the sample holds it; else the layout the sample's size
    // tells, the bitmap width tried first.
    const int64_t stride = SampleStride, rows = SampleRows;
    const int64_t strideChroma = Subtype == MovieRender_YV12   ? (stride + 1) / 2
                                 : Subtype == MovieRender_NV12 ? (stride + 1) & ~1
                                                               : 2 * ((stride + 3) / 4);
    MovieYuvLayout layout = {stride, rows, strideChroma, shape.ChromaHalfRows ? (rows + 1) / 2 : rows};
    const bool padded = stride > width || rows > height;
    if (!(padded && MovieYuv_LayoutBytes(shape, layout) <= length) &&
        !MovieYuv_FindLayout(shape, length, stride > width ? stride : 0, &layout)) {
        // No padding the size explains: rows as tight as they can be, when the sample holds them.
        layout = {width, height, shape.ChromaRowBytes, shape.ChromaHalfRows ? (height + 1) / 2 : height};
        if (MovieYuv_LayoutBytes(shape, layout) > length) return false;
    }
    // Luma, the last column and row repeated out to the packed size.
    for (int64_t y = 0; y < packedHeight; ++y) {
        const uint8_t* in = data + (y < height ? y : height - 1) * layout.LumaPitch;
        uint8_t* out = PackedFrame + y * packedWidth;
        MovieRender_CopySamples(out, in, width, luma);
        for (int64_t x = width; x < packedWidth; ++x) out[x] = out[width - 1];
    }
    // Chroma: the packed planes have exactly the chroma rows and row bytes of the picture.
    const uint8_t* chromaIn = data + layout.LumaPitch * layout.LumaRows;
    uint8_t* chromaOut = PackedFrame + packedWidth * packedHeight;
    const int64_t chromaRows = shape.ChromaHalfRows ? packedHeight / 2 : packedHeight;
    for (int plane = 0; plane < shape.ChromaPlanes; ++plane) {
        for (int64_t y = 0; y < chromaRows; ++y)
            MovieRender_CopySamples(chromaOut + y * shape.ChromaRowBytes, chromaIn + y * layout.ChromaPitch,
                                    shape.ChromaRowBytes, chroma);
        chromaIn += layout.ChromaPitch * layout.ChromaRows;
        chromaOut += shape.ChromaRowBytes * chromaRows;
    }
    return true;
}

void D_CMovieRender::OnReceiveFirstSample(D_IMediaSample* sample) { DoRenderSample(sample); }

HRESULT D_CMovieRender::ShouldDrawSampleNow(D_IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* end)
{
    const REFERENCE_TIME ownStart = *start, ownEnd = *end;
    const HRESULT hr = D_CBaseVideoRenderer::ShouldDrawSampleNow(sample, start, end);
    if (FAILED(hr) || Clock == nullptr) return hr;
    *start = ownStart;
    *end = ownEnd;
    REFERENCE_TIME now = 0;
    if (FAILED(Clock->GetTime(&now))) return hr;
    return now - StartTime >= ownStart ? S_OK : S_FALSE;
}

HRESULT D_CMovieRender::DoRenderSample(D_IMediaSample* sample)
{
    if (sample == nullptr) return E_POINTER;
    if (!MediaTypeSet || AllocateBuffers() < 0) return S_OK;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || data == nullptr) return S_OK;
    // A sample too short for its frame is not read at all: the previous frame stays.
    const int64_t length = sample->GetActualDataLength();
    // RGB rows: the picture's rows of a bottom-up bitmap are its last ones.
    const int64_t rgbRows = BottomUp ? SampleRows : Height;
    if (Yuv ? !PackSample(data, length) : length < (int64_t)SamplePitch * rgbRows) return S_OK;

    bool written = false;
    if (FrameBuffer != nullptr && (PlaneBlock == nullptr || !FirstFrameConverted)) {
        FirstFrameConverted = 1;
        const uint8_t* source = data;
        int64_t sourcePitch = SamplePitch;
        if (Yuv) {
            MovieRender_ConverterOf(Subtype)(PackedFrame, PackedWidth, PackedHeight, ConvertImage);
            source = static_cast<const uint8_t*>(ConvertImage->pixels);
            sourcePitch = ConvertImage->pitch;
        }
        if (BottomUp) {
            for (int64_t y = 0; y < Height; y++)
                memcpy(FrameBuffer + y * FramePitch, source + (rgbRows - 1 - y) * sourcePitch, (size_t)FramePitch);
        } else if (sourcePitch == FramePitch) {
            memcpy(FrameBuffer, source, (size_t)((int64_t)FramePitch * Height));
        } else {
            for (int y = 0; y < Height; y++)
                memcpy(FrameBuffer + (int64_t)y * FramePitch, source + y * sourcePitch, (size_t)FramePitch);
        }
        written = true;
    }
    if (PlaneBlock != nullptr) {
        MovieRender_SplitterOf(Subtype)(PackedFrame, PackedWidth, PackedHeight, PlaneBlock, UVPlane);
        written = true;
    }
    if (written) {
        REFERENCE_TIME start = 0, end = 0;
        FrameTime = SUCCEEDED(sample->GetTime(&start, &end)) ? start : -1;
        NewFrame = 1;
    }
    return S_OK;
}

}  // namespace Vantrel
