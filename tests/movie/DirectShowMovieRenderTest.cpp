// The movie renderer on its own: which video types it takes (a type asked about once connected leaves
// the connection alone), the frame layout each subtype gets, bottom-up RGB turned top-down, YUV converted
// (and split into planes) exactly as the image module's converters do it, video-range YUV widened first,
// padded and odd-sized YUV frames read where their samples lie, and samples too short for their frame
// left unread.
#include "DirectShowTestSupport.h"

#include <algorithm>
#include <climits>
#include <functional>

#include "TheoraTestSupport.h"
#include "graphics/VtGraphicsSoftScreen.h"
#include "image/VtBaseImage.h"

using namespace DirectShowTest;

namespace {

const GUID SubtypeNV11 = {0x3131564E, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// A video type with its VIDEOINFOHEADER followed by a 256-colour table (entry i: blue i, green 255 - i,
// red i / 2); `blockBytes` shortens the block.
struct VideoType {
    std::vector<uint8_t> Block;
    AM_MEDIA_TYPE Type;
};

VideoType MakeVideoType(const GUID& subtype, LONG width, LONG height, const GUID& format = FORMAT_VideoInfo,
                        size_t blockBytes = sizeof(VIDEOINFOHEADER) + 256 * sizeof(RGBQUAD))
{
    VideoType video;
    video.Block.assign(sizeof(VIDEOINFOHEADER) + 256 * sizeof(RGBQUAD), 0);
    VIDEOINFOHEADER* info = reinterpret_cast<VIDEOINFOHEADER*>(video.Block.data());
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = width;
    info->bmiHeader.biHeight = height;
    RGBQUAD* colours = reinterpret_cast<RGBQUAD*>(video.Block.data() + sizeof(VIDEOINFOHEADER));
    for (int i = 0; i < 256; i++) colours[i] = {(BYTE)i, (BYTE)(255 - i), (BYTE)(i / 2), 0};
    video.Type = PlainType(MEDIATYPE_Video, subtype, format);
    video.Type.cbFormat = (ULONG)blockBytes;
    video.Type.pbFormat = video.Block.data();
    return video;
}

std::vector<uint8_t> Pattern(size_t bytes, uint32_t seed)
{
    std::vector<uint8_t> data(bytes);
    for (uint8_t& b : data) {
        seed = seed * 1103515245u + 12345u;
        b = (uint8_t)(seed >> 16);
    }
    return data;
}

// Hands the first `length` bytes of `bytes` to the renderer as one sample.
HRESULT RenderSample(D_CMovieRender* renderer, std::vector<uint8_t>& bytes, size_t length)
{
    HRESULT hr = S_OK;
    D_CMediaSample* sample =
        new (__FILE__, __LINE__) D_CMediaSample(L"Test sample", nullptr, &hr, bytes.data(), (LONG)bytes.size());
    EXPECT_NE(sample, nullptr);
    sample->SetActualDataLength((long)length);
    hr = renderer->DoRenderSample(sample);
    delete sample;
    return hr;
}

class MovieRenderTest : public ComTest {
protected:
    D_CMovieRender* Renderer = nullptr;

    void SetUp() override
    {
        ComTest::SetUp();
        HRESULT hr = E_FAIL;
        Renderer = StrmBase_MovieRender_Create(nullptr, &hr);
        ASSERT_NE(Renderer, nullptr);
        ASSERT_EQ(hr, S_OK);
    }
    void TearDown() override
    {
        delete Renderer;
        ComTest::TearDown();
    }
    void Connect(const VideoType& video)
    {
        ASSERT_EQ(Renderer->CheckMediaType(&video.Type), S_OK);
        ASSERT_EQ(Renderer->SetMediaType(&video.Type), S_OK);
    }
    HRESULT Render(std::vector<uint8_t>& bytes, size_t length) { return RenderSample(Renderer, bytes, length); }
};

}  // namespace

TEST_F(MovieRenderTest, TakesUncompressedVideoInAVideoInfoBlockOnly)
{
    struct Case {
        const char* Name;
        GUID Major, Subtype, Format;
        LONG Width, Height;
        size_t BlockBytes;
        HRESULT Expected;
        int Code;
    };
    const size_t full = sizeof(VIDEOINFOHEADER) + 256 * sizeof(RGBQUAD), header = sizeof(VIDEOINFOHEADER);
    const Case cases[] = {
        {"RGB24", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 64, 48, header, S_OK, 0},
        {"RGB32", MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, 64, 48, header, S_OK, 1},
        {"YV12", MEDIATYPE_Video, MEDIASUBTYPE_YV12, FORMAT_VideoInfo, 64, -48, header, S_OK, 2},
        {"NV12", MEDIATYPE_Video, MEDIASUBTYPE_NV12, FORMAT_VideoInfo, 64, 48, header, S_OK, 3},
        {"YUY2", MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, 64, 48, header, S_OK, 4},
        {"UYVY", MEDIATYPE_Video, MEDIASUBTYPE_UYVY, FORMAT_VideoInfo, 64, 48, header, S_OK, 5},
        {"YVYU", MEDIATYPE_Video, MEDIASUBTYPE_YVYU, FORMAT_VideoInfo, 64, 48, header, S_OK, 6},
        {"NV11", MEDIATYPE_Video, SubtypeNV11, FORMAT_VideoInfo, 64, 48, header, S_OK, 7},
        {"RGB565", MEDIATYPE_Video, MEDIASUBTYPE_RGB565, FORMAT_VideoInfo, 64, 48, header, S_OK, 8},
        {"RGB555", MEDIATYPE_Video, MEDIASUBTYPE_RGB555, FORMAT_VideoInfo, 64, 48, header, S_OK, 9},
        {"RGB8", MEDIATYPE_Video, MEDIASUBTYPE_RGB8, FORMAT_VideoInfo, 64, 48, full, S_OK, 10},
        {"VideoInfo2", MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo2, 64, 48, full, E_INVALIDARG, -1},
        {"audio", MEDIATYPE_Audio, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, 64, 48, full, E_FAIL, -1},
        {"IYUV", MEDIATYPE_Video, MEDIASUBTYPE_IYUV, FORMAT_VideoInfo, 64, 48, full, E_FAIL, -1},
        {"short block", MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, 64, 48, header - 1, E_FAIL, -1},
        {"RGB8 without colours", MEDIATYPE_Video, MEDIASUBTYPE_RGB8, FORMAT_VideoInfo, 64, 48, header, E_FAIL, -1},
        {"no width", MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, 0, 48, full, E_FAIL, -1},
        {"negative width", MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, -64, 48, full, E_FAIL, -1},
        {"huge", MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, 0x40000000, 0x40000000, full, E_FAIL, -1},
        {"least height", MEDIATYPE_Video, MEDIASUBTYPE_YV12, FORMAT_VideoInfo, 64, LONG_MIN, full, E_FAIL, -1},
    };
    EXPECT_EQ(Renderer->CheckMediaType(nullptr), E_POINTER);
    for (const Case& c : cases) {
        VideoType video = MakeVideoType(c.Subtype, c.Width, c.Height, c.Format, c.BlockBytes);
        video.Type.majortype = c.Major;
        Renderer->Subtype = -1;
        EXPECT_EQ(Renderer->CheckMediaType(&video.Type), c.Expected) << c.Name;
        if (c.Expected == S_OK) {
            EXPECT_EQ(Renderer->Subtype, c.Code) << c.Name;
        }
    }
}

TEST_F(MovieRenderTest, EachSubtypeGetsItsFrameAndPlaneLayout)
{
    struct Case {
        const char* Name;
        GUID Subtype;
        LONG Width, Height;
        int Pitch, BottomUp, Yuv;
        int UVWidth, UVHeight, UVPitch;
    };
    const Case cases[] = {
        {"RGB24 101 wide", MEDIASUBTYPE_RGB24, 101, 10, 304, 1, 0, 0, 0, 0},
        {"RGB32 top-down", MEDIASUBTYPE_RGB32, 7, -3, 28, 0, 0, 0, 0, 0},
        {"RGB565", MEDIASUBTYPE_RGB565, 101, 4, 204, 1, 0, 0, 0, 0},
        {"RGB555", MEDIASUBTYPE_RGB555, 3, 4, 8, 1, 0, 0, 0, 0},
        {"RGB8", MEDIASUBTYPE_RGB8, 5, 4, 8, 1, 0, 0, 0, 0},
        {"YV12 never bottom-up", MEDIASUBTYPE_YV12, 64, 48, 256, 0, 1, 32, 24, 64},
        {"NV12", MEDIASUBTYPE_NV12, 66, -10, 264, 0, 1, 33, 5, 66},
        {"NV11", SubtypeNV11, 64, 48, 256, 0, 1, 16, 48, 32},
        {"YUY2", MEDIASUBTYPE_YUY2, 64, 48, 256, 0, 1, 32, 48, 64},
        {"UYVY", MEDIASUBTYPE_UYVY, 10, 2, 40, 0, 1, 5, 2, 10},
    };
    for (const Case& c : cases) {
        const VideoType video = MakeVideoType(c.Subtype, c.Width, c.Height);
        Connect(video);
        const LONG height = c.Height < 0 ? -c.Height : c.Height;
        EXPECT_EQ(Renderer->Width, c.Width) << c.Name;
        EXPECT_EQ(Renderer->Height, height) << c.Name;
        EXPECT_EQ(Renderer->FramePitch, c.Pitch) << c.Name;
        EXPECT_EQ(Renderer->BottomUp, c.BottomUp) << c.Name;
        EXPECT_EQ(Renderer->Yuv, c.Yuv) << c.Name;
        EXPECT_NE(Renderer->FrameBuffer, nullptr) << c.Name;
        EXPECT_EQ(Renderer->NewFrame, 0) << c.Name;
        EXPECT_EQ(Renderer->MediaTypeSet, 1) << c.Name;
        if (c.Yuv) {
            EXPECT_EQ(Renderer->YWidth, c.Width) << c.Name;
            EXPECT_EQ(Renderer->YHeight, height) << c.Name;
            EXPECT_EQ(Renderer->YPitch, c.Width) << c.Name;
            EXPECT_EQ(Renderer->UVWidth, c.UVWidth) << c.Name;
            EXPECT_EQ(Renderer->UVHeight, c.UVHeight) << c.Name;
            EXPECT_EQ(Renderer->UVPitch, c.UVPitch) << c.Name;
            ASSERT_NE(Renderer->ConvertImage, nullptr) << c.Name;
            EXPECT_EQ(Renderer->ConvertImage->width, c.Width) << c.Name;
        }
    }
    // The colour table of an 8-bit type is kept.
    Connect(MakeVideoType(MEDIASUBTYPE_RGB8, 8, 8));
    EXPECT_EQ(Renderer->Palette[0], 0x0000FF00u);
    EXPECT_EQ(Renderer->Palette[200], 0x006437C8u);
}

// A picture of 3 x 4 pixels, alone or named by the source rectangle in a bitmap of 5 x 6 (its top-left
// part as shown: the last rows in memory of a bottom-up bitmap).
TEST_F(MovieRenderTest, BottomUpRowsEndTopDownAndTopDownRowsStayAsTheyAre)
{
    for (const bool padded : {false, true})
        for (const LONG orientation : {1, -1}) {
            const LONG width = padded ? 5 : 3, rows = padded ? 6 : 4;
            VideoType video = MakeVideoType(MEDIASUBTYPE_RGB32, width, rows * orientation);
            if (padded) reinterpret_cast<VIDEOINFOHEADER*>(video.Block.data())->rcSource = {0, 0, 3, 4};
            Connect(video);
            EXPECT_EQ(Renderer->Width, 3);
            EXPECT_EQ(Renderer->Height, 4);
            EXPECT_EQ(Renderer->FramePitch, 12);
            std::vector<uint8_t> frame = Pattern((size_t)width * 4 * rows, (uint32_t)(rows * orientation) + 100);
            ASSERT_EQ(Render(frame, frame.size()), S_OK);
            EXPECT_EQ(Renderer->NewFrame, 1);
            for (int row = 0; row < 4; row++) {
                const int from = orientation > 0 ? rows - 1 - row : row;
                EXPECT_EQ(memcmp(Renderer->FrameBuffer + row * 12, frame.data() + from * width * 4, 12), 0)
                    << "bitmap " << width << " x " << rows * orientation << " row " << row;
            }
        }
}

TEST_F(MovieRenderTest, YuvFramesGoThroughTheImageConvertersAndPlanesFollowEverySample)
{
    struct Case {
        const char* Name;
        GUID Subtype;
        size_t Bytes;
        int (*ToXRGB8)(const uint8_t*, int, int, BaseImage*);
        int (*ToPlanes)(const uint8_t*, int, int, uint8_t*, uint8_t*);
        size_t UVBytes;
    };
    constexpr int W = 16, H = 8;
    // Full-range samples of an even size and without padding reach the converters as they are.
    Renderer->FullRange = 1;
    const Case cases[] = {
        {"YV12", MEDIASUBTYPE_YV12, W * H * 3 / 2, BaseImage_Yuv_YV12ToXRGB8, BaseImage_Yuv_YV12ToPlanes, W * H / 2},
        {"NV12", MEDIASUBTYPE_NV12, W * H * 3 / 2, BaseImage_Yuv_NV12ToXRGB8, BaseImage_Yuv_NV12ToPlanes, W * H / 2},
        {"NV11", SubtypeNV11, W * H * 3 / 2, BaseImage_Yuv_NV11ToXRGB8, BaseImage_Yuv_NV11ToPlanes, W * H / 2},
        {"YUY2", MEDIASUBTYPE_YUY2, W * H * 2, BaseImage_Yuv_YUY2ToXRGB8, BaseImage_Yuv_YUY2ToPlanes, W * H},
        {"UYVY", MEDIASUBTYPE_UYVY, W * H * 2, BaseImage_Yuv_UYVYToXRGB8, BaseImage_Yuv_UYVYToPlanes, W * H},
        {"YVYU", MEDIASUBTYPE_YVYU, W * H * 2, BaseImage_Yuv_YVYUToXRGB8, BaseImage_Yuv_YVYUToPlanes, W * H},
    };
    for (const Case& c : cases) {
        Connect(MakeVideoType(c.Subtype, W, H));
        // With no shader support there are no planes; with it, the planes come with every sample and
        // the RGB frame only with the first.
        ASSERT_EQ(Renderer->PlaneBlock, nullptr) << c.Name;
        Renderer->NoPlanes = 0;
        Renderer->FirstFrameConverted = 0;
        std::vector<uint8_t> first = Pattern(c.Bytes, 1), second = Pattern(c.Bytes, 2);
        ASSERT_EQ(Render(first, first.size()), S_OK);
        ASSERT_NE(Renderer->PlaneBlock, nullptr) << c.Name;

        BaseImage expected = {};
        ASSERT_EQ(BaseImage_CreateXRGB8(W, H, &expected), 0);
        c.ToXRGB8(first.data(), W, H, &expected);
        for (int y = 0; y < H; y++)
            EXPECT_EQ(memcmp(Renderer->FrameBuffer + y * W * 4, (uint8_t*)expected.pixels + y * expected.pitch, W * 4),
                      0)
                << c.Name << " row " << y;
        BaseImage_Release(&expected);

        Renderer->NewFrame = 0;
        const std::vector<uint8_t> kept(Renderer->FrameBuffer, Renderer->FrameBuffer + W * H * 4);
        ASSERT_EQ(Render(second, second.size()), S_OK);
        EXPECT_EQ(Renderer->NewFrame, 1) << c.Name;
        std::vector<uint8_t> y(W * H), uv(c.UVBytes);
        c.ToPlanes(second.data(), W, H, y.data(), uv.data());
        EXPECT_EQ(memcmp(Renderer->PlaneBlock, y.data(), y.size()), 0) << c.Name;
        EXPECT_EQ(memcmp(Renderer->UVPlane, uv.data(), uv.size()), 0) << c.Name;
        EXPECT_EQ(memcmp(Renderer->FrameBuffer, kept.data(), kept.size()), 0) << c.Name;
    }
}

TEST_F(MovieRenderTest, ASampleShorterThanItsFrameIsNotRead)
{
    struct Case {
        const char* Name;
        GUID Subtype;
        size_t Bytes;
    };
    const Case cases[] = {
        {"RGB24", MEDIASUBTYPE_RGB24, 52 * 8},  // 17 pixels: rows of 52 bytes
        {"YV12", MEDIASUBTYPE_YV12, 16 * 8 * 3 / 2},
        {"YUY2", MEDIASUBTYPE_YUY2, 16 * 8 * 2},
        {"NV11", SubtypeNV11, 16 * 8 * 3 / 2},
    };
    EXPECT_EQ(Renderer->DoRenderSample(nullptr), E_POINTER);
    for (const Case& c : cases) {
        Connect(MakeVideoType(c.Subtype, c.Subtype == MEDIASUBTYPE_RGB24 ? 17 : 16, 8));
        std::vector<uint8_t> frame = Pattern(c.Bytes, 3);
        ASSERT_EQ(Render(frame, c.Bytes - 1), S_OK);
        EXPECT_EQ(Renderer->NewFrame, 0) << c.Name;
        ASSERT_EQ(Render(frame, c.Bytes), S_OK);
        EXPECT_EQ(Renderer->NewFrame, 1) << c.Name;
    }
}

namespace {

// The colour a video-range YUV sample stands for (BT.601), as a reference decoder computes it.
void VideoRangePixel(int y, int u, int v, int* r, int* g, int* b)
{
    const double l = 1.164383 * (y - 16), cb = u - 128.0, cr = v - 128.0;
    auto clamp = [](double c) { return c < 0 ? 0 : c > 255 ? 255 : (int)(c + 0.5); };
    *r = clamp(l + 1.596027 * cr);
    *g = clamp(l - 0.391762 * cb - 0.812968 * cr);
    *b = clamp(l + 2.017232 * cb);
}

// A planar frame as a platform decoder hands it over: luma of `lumaPitch` x `lumaRows`, then chroma of
// `chromaPitch` x `chromaRows` (two planes, V first, for YV12; one of U and V pairs for NV12 and NV11),
// the padding filled with 0xEE. Luma, U and V of each place come from the given functions.
struct PlanarFrame {
    std::vector<uint8_t> Bytes;
    int Width, Height;
    std::function<int(int, int)> Luma, U, V;  // by luma place, by chroma place
};

PlanarFrame MakePlanarFrame(const GUID& subtype, int width, int height, int lumaPitch, int lumaRows, int chromaPitch)
{
    PlanarFrame frame;
    frame.Width = width, frame.Height = height;
    frame.Luma = [](int x, int y) { return 16 + (x * 7 + y * 3) % 220; };
    frame.U = [](int x, int y) { return 40 + (x * 5 + y * 11) % 180; };
    frame.V = [](int x, int y) { return 200 - (x * 3 + y * 13) % 170; };
    const bool nv11 = subtype == SubtypeNV11, yv12 = subtype == MEDIASUBTYPE_YV12;
    const int chromaRows = nv11 ? lumaRows : (lumaRows + 1) / 2;
    const int chromaWidth = nv11 ? (width + 3) / 4 : (width + 1) / 2;
    frame.Bytes.assign((size_t)lumaPitch * lumaRows + (yv12 ? 2 : 1) * (size_t)chromaPitch * chromaRows, 0xEE);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) frame.Bytes[(size_t)y * lumaPitch + x] = (uint8_t)frame.Luma(x, y);
    uint8_t* chroma = frame.Bytes.data() + (size_t)lumaPitch * lumaRows;
    const int rows = nv11 ? height : (height + 1) / 2;
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < chromaWidth; x++) {
            if (yv12) {
                chroma[(size_t)y * chromaPitch + x] = (uint8_t)frame.V(x, y);
                chroma[(size_t)(chromaRows + y) * chromaPitch + x] = (uint8_t)frame.U(x, y);
            } else {
                chroma[(size_t)y * chromaPitch + 2 * x] = (uint8_t)frame.U(x, y);
                chroma[(size_t)y * chromaPitch + 2 * x + 1] = (uint8_t)frame.V(x, y);
            }
        }
    return frame;
}

}  // namespace

// Planar YUV as decoders hand it over: rows padded to their own pitches (found from the sample's size, or
// the bitmap's when the type's source rectangle names a smaller picture in it), odd widths and heights
// (the last chroma column and row belong to the picture too), video range. Every
// pixel of the frame buffer is the reference colour of its samples within 2 levels, and the planes hold
// each chroma pair where the plane graphs read it (their pitch), widened to full range.
TEST_F(MovieRenderTest, PaddedAndOddSizedYuvFramesAreReadWhereTheirSamplesLie)
{
    struct Case {
        const char* Name;
        GUID Subtype;
        int Width, Height, LumaPitch, LumaRows, ChromaPitch;
        bool InBitmap;  // the type's bitmap is LumaPitch x LumaRows, its source rectangle the picture
    };
    const Case cases[] = {
        {"YV12 321 x 181, GStreamer's padding", MEDIASUBTYPE_YV12, 321, 181, 324, 182, 164, false},
        {"YV12 65 x 48, tight", MEDIASUBTYPE_YV12, 65, 48, 65, 48, 33, false},
        {"YV12 34 x 18, rows of 4 bytes", MEDIASUBTYPE_YV12, 34, 18, 36, 18, 20, false},
        {"NV12 65 x 47, pitch 80", MEDIASUBTYPE_NV12, 65, 47, 80, 48, 80, false},
        {"NV11 66 x 10, tight", SubtypeNV11, 66, 10, 66, 10, 34, false},
        {"YV12 321 x 181 in a bitmap of 400 x 181", MEDIASUBTYPE_YV12, 321, 181, 400, 181, 200, true},
        {"NV12 34 x 18 in a bitmap of 64 x 32", MEDIASUBTYPE_NV12, 34, 18, 64, 32, 64, true},
    };
    for (const Case& c : cases) {
        VideoType video = MakeVideoType(c.Subtype, c.InBitmap ? c.LumaPitch : c.Width, -(c.InBitmap ? c.LumaRows : c.Height));
        if (c.InBitmap) reinterpret_cast<VIDEOINFOHEADER*>(video.Block.data())->rcSource = {0, 0, c.Width, c.Height};
        Connect(video);
        ASSERT_EQ(Renderer->Width, c.Width) << c.Name;
        ASSERT_EQ(Renderer->Height, c.Height) << c.Name;
        Renderer->NoPlanes = 0;
        Renderer->FirstFrameConverted = 0;
        PlanarFrame frame = MakePlanarFrame(c.Subtype, c.Width, c.Height, c.LumaPitch, c.LumaRows, c.ChromaPitch);
        ASSERT_EQ(Render(frame.Bytes, frame.Bytes.size()), S_OK) << c.Name;
        ASSERT_EQ(Renderer->NewFrame, 1) << c.Name;
        ASSERT_NE(Renderer->PlaneBlock, nullptr) << c.Name;
        const bool nv11 = c.Subtype == SubtypeNV11;
        const int xShift = nv11 ? 2 : 1, yShift = nv11 ? 0 : 1;
        int worst = 0, misplaced = 0;
        for (int y = 0; y < c.Height; y++)
            for (int x = 0; x < c.Width; x++) {
                const int cx = x >> xShift, cy = y >> yShift;
                int r, g, b;
                VideoRangePixel(frame.Luma(x, y), frame.U(cx, cy), frame.V(cx, cy), &r, &g, &b);
                const uint8_t* pixel = Renderer->FrameBuffer + (size_t)y * Renderer->FramePitch + 4 * x;
                worst = std::max({worst, std::abs(pixel[0] - b), std::abs(pixel[1] - g), std::abs(pixel[2] - r)});
            }
        ASSERT_EQ(Renderer->UVWidth, nv11 ? (c.Width + 3) / 4 : (c.Width + 1) / 2) << c.Name;
        ASSERT_EQ(Renderer->UVHeight, nv11 ? c.Height : (c.Height + 1) / 2) << c.Name;
        for (int y = 0; y < Renderer->UVHeight; y++)
            for (int x = 0; x < Renderer->UVWidth; x++) {
                const uint8_t* pair = Renderer->UVPlane + (size_t)y * Renderer->UVPitch + 2 * x;
                const int u = (frame.U(x, y) - 128) * 255.0 / 224 + 128.5, v = (frame.V(x, y) - 128) * 255.0 / 224 + 128.5;
                misplaced += std::abs(pair[0] - u) > 1 || std::abs(pair[1] - v) > 1;
            }
        for (int y = 0; y < c.Height; y++)
            for (int x = 0; x < c.Width; x++) {
                const int l = (int)((frame.Luma(x, y) - 16) * 255.0 / 219 + 0.5);
                misplaced += std::abs(Renderer->PlaneBlock[(size_t)y * Renderer->YPitch + x] - l) > 1;
            }
        EXPECT_LE(worst, 2) << c.Name;
        EXPECT_EQ(misplaced, 0) << c.Name;
    }
}

// A type asked about once the pin is connected (a decoder's QueryAccept) may name another subtype: the
// samples of the connected type are still read as that type.
TEST_F(MovieRenderTest, ATypeAskedAboutWhileConnectedLeavesTheConnectionAlone)
{
    ScriptedSourceFilter decoder(1);
    const VideoType yv12 = MakeVideoType(MEDIASUBTYPE_YV12, 16, 8), nv12 = MakeVideoType(MEDIASUBTYPE_NV12, 16, 8);
    D_IPin* input = nullptr;
    ASSERT_EQ(Renderer->FindPin(L"In", &input), S_OK);
    ASSERT_EQ(input->ReceiveConnection(decoder.Pins[0]->AsPin(), &yv12.Type), S_OK);
    EXPECT_EQ(Renderer->Subtype, MovieRender_YV12);
    EXPECT_EQ(input->QueryAccept(&nv12.Type), S_OK);
    EXPECT_EQ(Renderer->Subtype, MovieRender_YV12);
    // A YV12 frame of one grey with blue chroma: NV12 reading would take the V plane as pairs.
    std::vector<uint8_t> frame(16 * 8 * 3 / 2, 128);
    std::fill(frame.begin() + 16 * 8, frame.begin() + 16 * 8 + 32, 128);    // V
    std::fill(frame.begin() + 16 * 8 + 32, frame.end(), 255);               // U
    ASSERT_EQ(Render(frame, frame.size()), S_OK);
    for (int x = 0; x < 16; x++) EXPECT_EQ(Renderer->FrameBuffer[4 * x], 255) << x;
    EXPECT_EQ(input->Disconnect(), S_OK);
    input->Release();
}

namespace {

// The renderer's planes handed to the plane graphs, with the library started on the software road.
class MoviePlaneGraphTest : public TheoraTest::SoftwareMovieTest {};

// A graph's pixel (x, y) as 0x00RRGGBB.
uint32_t GraphPixel(int graph, int x, int y)
{
    GraphHandleRecord* record = Graphics_Image_GetGraphRecord(graph, 0);
    return record != nullptr ? (uint32_t)Graphics_SoftScreen_GetPixel(&record->memImage, x, y) & 0xFFFFFF : 0xFFFFFFFF;
}

}  // namespace

// NV11 frames of every width from 1 to 17 (a chroma pair to four luma columns, the last pair covering one
// to four of them) through the plane graphs: the Y graph covers the picture, each column with its own
// samples (the columns past the picture repeat its last), the UV graph is a whole fraction of it as the
// YUV filter wants, and every picture pixel finds its own pair where the filter reads it (its place
// scaled by the UV graph's share of the Y graph).
TEST_F(MoviePlaneGraphTest, NV11FramesOfEveryWidthFillGraphsThatCoverTheirPicture)
{
    constexpr int Height = 3;
    for (int width = 1; width <= 17; width++) {
        SCOPED_TRACE(testing::Message() << "NV11 " << width << " x " << Height);
        HRESULT hr = E_FAIL;
        D_CMovieRender* renderer = StrmBase_MovieRender_Create(nullptr, &hr);
        ASSERT_NE(renderer, nullptr);
        const VideoType video = MakeVideoType(SubtypeNV11, width, -Height);
        ASSERT_EQ(renderer->CheckMediaType(&video.Type), S_OK);
        ASSERT_EQ(renderer->SetMediaType(&video.Type), S_OK);
        renderer->NoPlanes = 0;
        PlanarFrame frame = MakePlanarFrame(SubtypeNV11, width, Height, width, Height, 2 * ((width + 3) / 4));
        ASSERT_EQ(RenderSample(renderer, frame.Bytes, frame.Bytes.size()), S_OK);
        ASSERT_NE(renderer->PlaneBlock, nullptr);
        TheoraFrameStockEntry planes = {};
        planes.YPlane = renderer->PlaneBlock, planes.UVPlane = renderer->UVPlane;
        planes.YWidth = renderer->YWidth, planes.YHeight = renderer->YHeight, planes.YStride = renderer->YPitch;
        planes.UVWidth = renderer->UVWidth, planes.UVHeight = renderer->UVHeight, planes.UVStride = renderer->UVPitch;
        int32_t luma = -1, chroma = -1, scratchPixels = 0;
        uint32_t* scratch = nullptr;
        const int filled = Movie_FillPlaneGraphs(&planes, 0, &luma, &chroma, &scratch, &scratchPixels, 0);
        int lumaWidth = 0, lumaHeight = 0, chromaWidth = 0, chromaHeight = 0;
        QueryGraphSize(luma, &lumaWidth, &lumaHeight);
        QueryGraphSize(chroma, &chromaWidth, &chromaHeight);
        const bool whole = chromaWidth > 0 && (chromaWidth == lumaWidth || chromaWidth * 2 == lumaWidth ||
                                               chromaWidth * 4 == lumaWidth);
        EXPECT_EQ(filled, 0);
        EXPECT_GE(lumaWidth, width);
        EXPECT_EQ(lumaHeight, Height);
        EXPECT_TRUE(whole) << "Y graph " << lumaWidth << " wide, UV graph " << chromaWidth;
        EXPECT_EQ(chromaHeight, Height);
        if (filled == 0 && lumaWidth >= width && whole && chromaHeight == Height) {
            int wrong = 0;
            for (int y = 0; y < Height; y++)
                for (int x = 0; x < lumaWidth; x++) {
                    const int column = x < width ? x : width - 1;
                    wrong += (GraphPixel(luma, x, y) & 0xFF) != renderer->PlaneBlock[(size_t)y * renderer->YPitch + column];
                    if (x >= width) continue;
                    const uint8_t* pair = renderer->UVPlane + (size_t)y * renderer->UVPitch + 2 * (x / 4);
                    const uint32_t read = GraphPixel(chroma, x * chromaWidth / lumaWidth, y);
                    wrong += (read & 0xFF) != pair[0] || (read >> 8 & 0xFF) != pair[1];
                }
            EXPECT_EQ(wrong, 0);
        }
        DeleteGraph(luma);
        DeleteGraph(chroma);
        Memory_Free(scratch);
        delete renderer;
    }
}
