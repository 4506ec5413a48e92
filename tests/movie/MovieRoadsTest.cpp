// Small movies of odd sizes (321 x 181, 34 x 18) and frame rates (24 and 29.97 a second) through the
// players -- the library's Theora decoder, Media Foundation's source reader, a DirectShow graph -- on the
// three roads (software, Direct3D 11, Direct3D 9): the first frame stands before the movie is started,
// every frame shown while it plays (looping) is the one its clock names (within a frame), and every
// picture's colours lie within 6 levels of ffmpeg's decode of the same file.
#include "movie/directshow/VtUseCStrmBaseFilterRenderer.h"

#include <algorithm>
#include <cstdlib>

#include "TheoraTestSupport.h"
#include "foundation/VtWinAPI.h"
#include "graphics/VtGraphicsSoftScreen.h"
#include "graphics_d3d11/VtGraphicsD3D11System.h"
#include "movie/VtMovieYuv.h"

using namespace Vantrel;
using namespace TheoraTest;

namespace {

enum class Player { Theora, MediaFoundation, DirectShow };

// How ffmpeg's decode of a check movie is stored: 4:2:0 planes of video or full range (turned into
// colours here by BT.601, each chroma sample for its 2 x 2 pixels), or BGRA frames.
enum class Reference { VideoRange, FullRange, Bgra };

// One movie of the check set (make_theora_movies.sh, "checks"): 8 frames, each carrying its number in
// the top row of 8 x 8 blocks, with ffmpeg's decode of it; a picture read back is known by the reference
// frame it matches.
struct CheckMovie {
    const char* Name;
    const char* File;
    int Width, Height;
    double Rate;
    Player Through;
    const char* ReferenceFile;
    Reference Kind;
    // The reference frames' size and where the picture lies in them.
    int ReferenceWidth, ReferenceHeight, ReferenceX = 0, ReferenceY = 0;
    // Made here from this movie of the set by giving its header the picture of `Width` x `Height` at
    // (ReferenceX, ReferenceY).
    const char* PictureOf = nullptr;
};

constexpr int CheckFrames = 8;
// How far a shown picture's colours may lie from ffmpeg's decode of the same frame.
constexpr int ColourBound = 6;
constexpr double Ntsc = 30000.0 / 1001;

const CheckMovie CheckMovies[] = {
    {"Theora 34 x 18 at 29.97", "theora34.ogv", 34, 18, Ntsc, Player::Theora, "theora34.yuv", Reference::VideoRange,
     34, 18},
    {"Theora 321 x 181 at (8, 4) of 336 x 192, 24", "theora321.ogv", 321, 181, 24, Player::Theora, "theora336.yuv",
     Reference::VideoRange, 336, 192, 8, 4, "theora336.ogv"},
    // Odd places: the picture's first column or row is the second of its chroma sample.
    {"Theora 321 x 181 at (7, 4) of 336 x 192, sharp chroma", "theora_edged_7_4.ogv", 321, 181, 24, Player::Theora,
     "theora_edged336.yuv", Reference::VideoRange, 336, 192, 7, 4, "theora_edged336.ogv"},
    {"Theora 320 x 181 at (8, 5) of 336 x 192, sharp chroma", "theora_edged_8_5.ogv", 320, 181, 24, Player::Theora,
     "theora_edged336.yuv", Reference::VideoRange, 336, 192, 8, 5, "theora_edged336.ogv"},
    {"Theora 320 x 180 at (7, 5) of 336 x 192, sharp chroma", "theora_edged_7_5.ogv", 320, 180, 24, Player::Theora,
     "theora_edged336.yuv", Reference::VideoRange, 336, 192, 7, 5, "theora_edged336.ogv"},
    {"VP8 321 x 181 at 24 through Media Foundation", "vp8_321.webm", 321, 181, 24, Player::MediaFoundation,
     "vp8_321.yuv", Reference::VideoRange, 321, 181},
    {"VP8 321 x 181 at 29.97 through Media Foundation", "vp8_321_ntsc.webm", 321, 181, Ntsc, Player::MediaFoundation,
     "vp8_321_ntsc.yuv", Reference::VideoRange, 321, 181},
    {"Motion JPEG 34 x 18 at 29.97 through Media Foundation", "mjpeg34.avi", 34, 18, Ntsc, Player::MediaFoundation,
     "mjpeg34.yuv", Reference::FullRange, 34, 18},
    {"raw RGB 34 x 18 at 24 through Media Foundation", "raw34.avi", 34, 18, 24, Player::MediaFoundation, "raw34.bgra",
     Reference::Bgra, 34, 18},
    {"VP8 321 x 181 at 24 through DirectShow", "vp8_321.webm", 321, 181, 24, Player::DirectShow, "vp8_321.yuv",
     Reference::VideoRange, 321, 181},
    {"VP8 321 x 181 at 29.97 through DirectShow", "vp8_321_ntsc.webm", 321, 181, Ntsc, Player::DirectShow,
     "vp8_321_ntsc.yuv", Reference::VideoRange, 321, 181},
    {"Motion JPEG 34 x 18 at 29.97 through DirectShow", "mjpeg34.avi", 34, 18, Ntsc, Player::DirectShow, "mjpeg34.yuv",
     Reference::FullRange, 34, 18},
    {"raw RGB 34 x 18 at 24 through DirectShow", "raw34.avi", 34, 18, 24, Player::DirectShow, "raw34.bgra",
     Reference::Bgra, 34, 18},
};

// The colours of ffmpeg's decode of a check movie as BGRA frames of the picture's size: the reference
// frames' part where the picture lies; empty when the reference cannot be read.
std::vector<uint8_t> ReferenceFrames(const CheckMovie& c) {
    const std::vector<uint8_t> stored = ReadFileBytes(CheckMoviePath(c.ReferenceFile));
    const size_t width = c.ReferenceWidth, height = c.ReferenceHeight;
    const size_t chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
    const size_t frameBytes = c.Kind == Reference::Bgra ? width * height * 4 : width * height + 2 * chromaWidth * chromaHeight;
    if (stored.size() != frameBytes * CheckFrames) return {};
    std::vector<uint8_t> frames((size_t)c.Width * c.Height * 4 * CheckFrames);
    auto clamp = [](double value) { return (uint8_t)(value < 0 ? 0 : value > 255 ? 255 : value + 0.5); };
    for (int f = 0; f < CheckFrames; ++f) {
        const uint8_t* frame = stored.data() + frameBytes * f;
        const uint8_t* u = frame + width * height;
        const uint8_t* v = u + chromaWidth * chromaHeight;
        for (int y = 0; y < c.Height; ++y)
            for (int x = 0; x < c.Width; ++x) {
                const size_t rx = (size_t)x + c.ReferenceX, ry = (size_t)y + c.ReferenceY;
                uint8_t* out = &frames[(((size_t)f * c.Height + y) * c.Width + x) * 4];
                if (c.Kind == Reference::Bgra) {
                    memcpy(out, frame + (ry * width + rx) * 4, 4);
                    continue;
                }
                const size_t chroma = ry / 2 * chromaWidth + rx / 2;
                const bool full = c.Kind == Reference::FullRange;
                const double l = full ? frame[ry * width + rx] : 1.164383 * (frame[ry * width + rx] - 16);
                const double cb = u[chroma] - 128.0, cr = v[chroma] - 128.0;
                out[0] = clamp(l + (full ? 1.772 : 2.017232) * cb);
                out[1] = clamp(l - (full ? 0.344136 : 0.391762) * cb - (full ? 0.714136 : 0.812968) * cr);
                out[2] = clamp(l + (full ? 1.402 : 1.596027) * cr);
                out[3] = 255;
            }
    }
    return frames;
}

// A copy of a Theora movie of the set whose identification header places the picture at its place in
// the coded frame (PICY counts from the bottom), written into the working folder; its path, or an empty
// text when it cannot be made.
std::string MakePictureOffsetMovie(const CheckMovie& c) {
    std::vector<uint8_t> bytes = ReadFileBytes(CheckMoviePath(c.PictureOf));
    std::vector<OggPageSpan> pages;
    const OggPageSpan* page = TheoraHeaderPage(bytes, pages);
    if (page == nullptr) return "";
    uint8_t* header = &bytes[page->Start + page->HeaderBytes];
    const int codedHeight = header[12] << 12 | header[13] << 4;
    header[14] = 0, header[15] = (uint8_t)(c.Width >> 8), header[16] = (uint8_t)c.Width;
    header[17] = 0, header[18] = (uint8_t)(c.Height >> 8), header[19] = (uint8_t)c.Height;
    header[20] = (uint8_t)c.ReferenceX, header[21] = (uint8_t)(codedHeight - c.Height - c.ReferenceY);
    FixOggChecksums(bytes);
    FILE* file = fopen(c.File, "wb");
    if (file == nullptr) return "";
    const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    fclose(file);
    return written ? c.File : "";
}

// Draws the graph at the top left of the back screen (which updates its movie) and reads the picture
// back as 0xAARRGGBB pixels; false when the screen cannot be read.
bool DrawAndReadPicture(int graph, int width, int height, std::vector<uint32_t>* pixels) {
    if (DrawGraphAt(0, 0, graph, 0) < 0) return false;
    const RECT area = {0, 0, width, height};
    BaseImage image = {};
    if (Graphics_Screen_LockDrawTarget(&area, &image, -1, 0, 0, 1, 0) < 0) return false;
    pixels->resize((size_t)width * height);
    const ColorFormatDesc& format = image.format;
    const bool rgb32 = format.bytesPerPixel == 4 && !format.isFloat && format.redShift == 16 && format.greenShift == 8 &&
                       format.blueShift == 0 && format.redWidth == 8 && format.greenWidth == 8 && format.blueWidth == 8;
    for (int y = 0; y < height; ++y) {
        if (rgb32) {
            memcpy(&(*pixels)[(size_t)y * width], static_cast<const uint8_t*>(image.pixels) + (size_t)y * image.pitch,
                   (size_t)width * 4);
            continue;
        }
        for (int x = 0; x < width; ++x) (*pixels)[(size_t)y * width + x] = BaseImage_GetPixelARGB8(&image, x, y);
    }
    Graphics_Screen_UnlockDrawTarget();
    return true;
}

// Which frame of a reference decode a picture shows (the one its number blocks, the top 8 rows, differ
// least from on average: frames differ there by some 200 levels) and the largest channel difference of
// the whole picture from it.
struct FrameMatch {
    int Frame = -1;
    int Distance = 999;
};

FrameMatch MatchFrame(const std::vector<uint32_t>& pixels, const std::vector<uint8_t>& reference, int width,
                      int height) {
    const size_t count = (size_t)width * height, frameBytes = count * 4;
    auto compare = [&](int frame, size_t pixelCount, int* worst) {
        const uint8_t* expected = reference.data() + frameBytes * frame;
        int64_t sum = 0;
        for (size_t i = 0; i < pixelCount; ++i)
            for (int channel = 0; channel < 3; ++channel) {
                const int d = std::abs((int)((pixels[i] >> (8 * channel)) & 0xFF) - (int)expected[4 * i + channel]);
                sum += d;
                *worst = std::max(*worst, d);
            }
        return sum;
    };
    FrameMatch best;
    int64_t bestSum = INT64_MAX;
    for (int frame = 0; (size_t)(frame + 1) * frameBytes <= reference.size(); ++frame) {
        int ignored = 0;
        const int64_t sum = compare(frame, (size_t)width * std::min(height, 8), &ignored);
        if (sum < bestSum) bestSum = sum, best.Frame = frame;
    }
    if (best.Frame >= 0) {
        best.Distance = 0;
        compare(best.Frame, count, &best.Distance);
    }
    return best;
}

// What playing one movie showed: the frames seen, the largest distance of a shown frame from its clock's
// frame (in frames) and the largest colour distance.
struct PlayFigures {
    std::set<int> Seen;
    int WorstClock = 0;
    int WorstColour = 0;
};

// The frame a player's clock names at `now`: the movie's own clock for Theora and Media Foundation
// (microseconds since `start`), the graph's stream time for DirectShow. -1 while DirectShow's stream has
// not begun.
int64_t ClockFrame(const CheckMovie& c, MovieRecord* movie, uint64_t start, uint64_t now) {
    if (c.Through != Player::DirectShow) return (int64_t)((double)(now - start) * c.Rate / 1e6);
    REFERENCE_TIME stream = 0;
    if (movie->MovieRender->StreamTime(&stream) != S_OK || stream < 0) return -1;
    return (int64_t)((double)stream * c.Rate / 1e7);
}

// How many frames a shown picture may lie from its clock's frame, on every player.
constexpr int ClockBound = 1;

// Opens one movie into a graph on the current road and checks its first frame before it is started;
// then plays it looping, drawing and reading it back over and over, for a pass and until 4 frames were
// seen (at most 3 s: a slow road reads few pictures).
void CheckMovieOnRoad(const CheckMovie& c, const std::string& path, const std::vector<uint8_t>& reference,
                      PlayFigures* figures) {
    const int graph = LoadGraphFile(path.c_str(), 0);
    ASSERT_GE(graph, 0) << c.Name;
    MovieRecord* movie = MovieOf(graph);
    ASSERT_NE(movie, nullptr) << c.Name;
    EXPECT_EQ(movie->Theora, c.Through == Player::Theora ? 1 : 0) << c.Name;
    EXPECT_EQ(movie->SourceReader != nullptr, c.Through == Player::MediaFoundation) << c.Name;
    EXPECT_EQ(movie->GraphBuilder != nullptr, c.Through == Player::DirectShow) << c.Name;
    int width = 0, height = 0;
    QueryGraphSize(graph, &width, &height);
    EXPECT_EQ(width, c.Width) << c.Name;
    EXPECT_EQ(height, c.Height) << c.Name;
    // The players with a clock of their own count every frame (at 29.97 a second the frame time is no
    // whole number of microseconds; a graph keeps its own time).
    if (c.Through != Player::DirectShow) {
        EXPECT_EQ(c.Through == Player::Theora ? movie->Decoder->FrameCount : movie->MfFrameCount, CheckFrames) << c.Name;
    }
    std::vector<uint32_t> pixels;
    // Before it is started the movie shows its first frame.
    ASSERT_TRUE(DrawAndReadPicture(graph, c.Width, c.Height, &pixels)) << c.Name;
    const FrameMatch first = MatchFrame(pixels, reference, c.Width, c.Height);
    EXPECT_EQ(first.Frame, 0) << c.Name << ": before the start";
    EXPECT_LE(first.Distance, ColourBound) << c.Name << ": before the start";
    figures->WorstColour = first.Distance;

    StartMovie(graph, 3, 1.0);
    const uint64_t start = GetMicrosecondCount();
    const uint64_t pass = (uint64_t)(CheckFrames / c.Rate * 1e6);
    CatchUpWatch lag(ClockBound);
    for (;;) {
        const uint64_t now = GetMicrosecondCount();
        if (now - start >= 3000000 || (now - start >= pass && figures->Seen.size() >= 4)) break;
        const int64_t before = ClockFrame(c, movie, start, GetMicrosecondCount());
        if (!DrawAndReadPicture(graph, c.Width, c.Height, &pixels)) break;
        const int64_t after = ClockFrame(c, movie, start, GetMicrosecondCount());
        const FrameMatch match = MatchFrame(pixels, reference, c.Width, c.Height);
        const int shown = match.Frame;
        figures->Seen.insert(shown);
        // (A graph that wraps restarts its stream time: a reading across the restart says nothing.)
        if (before >= 0 && after >= before && c.Through == Player::DirectShow) {
            // A graph's picture is the frame whose stream time the library names for it; it lags the stream
            // time by at most ClockBound frames but for a while after a frame the platform handed over late.
            // (That the picture is never ahead of the stream time the platform play tests check: here the
            // frame named may still be one of the pass before the graph's restart.)
            const int64_t named = movie->DsShownTime >= 0 ? (int64_t)((double)movie->DsShownTime * c.Rate / 1e7 + 0.5) : -1;
            if (named >= 0) {
                EXPECT_EQ(shown, named % CheckFrames) << c.Name << ": the picture is not its frame";
                lag.Note(before - named, now, c.Name);
                figures->WorstClock = std::max(figures->WorstClock, (int)std::max<int64_t>(0, before - named));
            }
        } else if (before >= 0 && after >= before) {
            // Frames before, between and after the clock's readings, counted round the loop.
            const int bound = ClockBound;
            int off = CheckFrames;
            for (int64_t f = before - bound; f <= after + bound; ++f)
                if (f % CheckFrames == shown) off = std::min(off, (int)(f < before ? before - f : f > after ? f - after : 0));
            figures->WorstClock = std::max(figures->WorstClock, off);
            EXPECT_LE(off, bound) << c.Name << ": frame " << shown << " shown while the clock named " << before << " .. "
                                  << after;
        }
        figures->WorstColour = std::max(figures->WorstColour, match.Distance);
        EXPECT_LE(match.Distance, ColourBound) << c.Name << ": frame " << shown;
        PollMessages();
        Sleep(3);
    }
    EXPECT_EQ(DeleteGraph(graph), 0) << c.Name;
}

// The library started on one road: no device, Direct3D 11, or Direct3D 9 with Direct3D 11 switched off.
template <int Api>
class MovieRoadTest : public WindowTest::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        Graphics_D3D11_SetDeviceEnabled(Api == GRAPHICS_API_D3D11 ? 1 : 0);
        SetScreenResolution(336, 192, 32, 60);
        ASSERT_EQ(SetHardwareGraphicsEnable(Api == GRAPHICS_API_NONE ? 0 : 1), 0);
        ASSERT_EQ(InitializeLibrary(), 0);
        ASSERT_EQ(GraphicsApi, Api);
        ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_BACK), 0);
        Reader = WinAPITable.MFCreateSourceReaderFromURL;
    }
    void TearDown() override {
        WinAPITable.MFCreateSourceReaderFromURL = Reader;
        LibraryTest::TearDown();
        Graphics_D3D11_SetDeviceEnabled(D3D11DeviceEnabledByDefault);
        SetHardwareGraphicsEnable(1);
        EXPECT_EQ(MemoryState.AllocBlockCount, 0);
    }

    // Every movie of the set on this road.
    void CheckAll() {
        for (const CheckMovie& c : CheckMovies) {
            // Media Foundation takes every file the graph plays: for the graph it is taken out of the way.
            WinAPITable.MFCreateSourceReaderFromURL = c.Through == Player::DirectShow ? nullptr : Reader;
            const std::vector<uint8_t> reference = ReferenceFrames(c);
            ASSERT_FALSE(reference.empty()) << c.ReferenceFile;
            const std::string path = c.PictureOf != nullptr ? MakePictureOffsetMovie(c) : CheckMoviePath(c.File);
            ASSERT_FALSE(path.empty()) << c.Name;
            PlayFigures figures;
            CheckMovieOnRoad(c, path, reference, &figures);
            EXPECT_GE(figures.Seen.size(), 3u) << c.Name;
            std::printf("%s: %d frames seen, at most %d frame(s) off the clock, colours at most %d levels off\n",
                        c.Name, (int)figures.Seen.size(), figures.WorstClock, figures.WorstColour);
            RecordProperty(std::string(c.Name) + ": largest colour distance", figures.WorstColour);
        }
        EXPECT_EQ(LiveMovieCount(), 0);
    }

    WinAPI_MFCreateSourceReaderFromURLProc Reader = nullptr;
};

using MovieSoftwareRoadTest = MovieRoadTest<GRAPHICS_API_NONE>;
using MovieD3D11RoadTest = MovieRoadTest<GRAPHICS_API_D3D11>;
using MovieD3D9RoadTest = MovieRoadTest<GRAPHICS_API_D3D9>;

}  // namespace

TEST_F(MovieSoftwareRoadTest, EveryPlayerShowsItsFramesOnTheClockInTheReferenceColours) { CheckAll(); }

TEST_F(MovieD3D11RoadTest, EveryPlayerShowsItsFramesOnTheClockInTheReferenceColours) { CheckAll(); }

TEST_F(MovieD3D9RoadTest, EveryPlayerShowsItsFramesOnTheClockInTheReferenceColours) { CheckAll(); }

// The Y and UV plane graphs of the Theora movies, pictures at odd places among them, as the device roads
// hand them to the YUV filter: every picture pixel has its luma at its place in the Y graph and its own
// chroma sample where the filter reads the UV graph (its place scaled by the UV graph's share of the Y
// graph), the samples of ffmpeg's decode widened to full range, within 2 levels.
TEST_F(MovieSoftwareRoadTest, EveryPicturePixelFindsItsOwnSamplesInThePlaneGraphs) {
    auto graphPixel = [](int graph, int x, int y) {
        GraphHandleRecord* record = Graphics_Image_GetGraphRecord(graph, 0);
        return record != nullptr ? (uint32_t)Graphics_SoftScreen_GetPixel(&record->memImage, x, y) : 0xFFFFFFFFu;
    };
    for (const CheckMovie& c : CheckMovies) {
        if (c.Through != Player::Theora) continue;
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> stored = ReadFileBytes(CheckMoviePath(c.ReferenceFile));
        const size_t width = c.ReferenceWidth, height = c.ReferenceHeight;
        const size_t chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
        ASSERT_GE(stored.size(), width * height + 2 * chromaWidth * chromaHeight);
        const uint8_t *lumaIn = stored.data(), *uIn = lumaIn + width * height, *vIn = uIn + chromaWidth * chromaHeight;
        const std::string path = c.PictureOf != nullptr ? MakePictureOffsetMovie(c) : CheckMoviePath(c.File);
        ASSERT_FALSE(path.empty());
        const int graph = LoadGraphFile(path.c_str(), 0);
        ASSERT_GE(graph, 0);
        MovieRecord* movie = MovieOf(graph);
        ASSERT_NE(movie, nullptr);
        TheoraDecoder* decoder = movie->Decoder;
        ASSERT_NE(decoder, nullptr);
        // The first frame, in the stock since the movie opened.
        Theora_PrepareFrame(decoder, 1, 0, 0, 0);
        ASSERT_EQ(Theora_GetCurrentFrame(decoder), 0);
        CriticalSection_Enter(&decoder->Lock, __FILE__, __LINE__);
        const int entry = Theora_Stock_Find(decoder, decoder->CurrentPacket);
        CriticalSection_Leave(&decoder->Lock);
        ASSERT_GE(entry, 0);
        int32_t luma = -1, chroma = -1, scratchPixels = 0;
        uint32_t* scratch = nullptr;
        EXPECT_EQ(Movie_FillPlaneGraphs(&decoder->Stock[entry], 1, &luma, &chroma, &scratch, &scratchPixels, 0), 0);
        int lumaWidth = 0, lumaHeight = 0, chromaGraphWidth = 0, chromaGraphHeight = 0;
        QueryGraphSize(luma, &lumaWidth, &lumaHeight);
        QueryGraphSize(chroma, &chromaGraphWidth, &chromaGraphHeight);
        EXPECT_GE(lumaWidth, c.Width);
        EXPECT_GE(lumaHeight, c.Height);
        int wrong = 0;
        if (lumaWidth >= c.Width && lumaHeight >= c.Height && chromaGraphWidth > 0 && chromaGraphHeight > 0) {
            for (int y = 0; y < c.Height; ++y)
                for (int x = 0; x < c.Width; ++x) {
                    const size_t fx = (size_t)x + c.ReferenceX, fy = (size_t)y + c.ReferenceY;
                    const size_t at = fy / 2 * chromaWidth + fx / 2;
                    const int l = MovieYuv_FullRangeLuma[lumaIn[fy * width + fx]];
                    const int u = MovieYuv_FullRangeChroma[uIn[at]], v = MovieYuv_FullRangeChroma[vIn[at]];
                    const uint32_t y1 = graphPixel(luma, x, y);
                    const uint32_t uv = graphPixel(chroma, x * chromaGraphWidth / lumaWidth, y * chromaGraphHeight / lumaHeight);
                    const bool off = std::abs((int)(y1 & 0xFF) - l) > 2 || std::abs((int)(uv & 0xFF) - u) > 2 ||
                                     std::abs((int)(uv >> 8 & 0xFF) - v) > 2;
                    if (off && wrong++ == 0)
                        ADD_FAILURE() << "first wrong pixel (" << x << ", " << y << "): Y " << (y1 & 0xFF) << " U "
                                      << (uv & 0xFF) << " V " << (uv >> 8 & 0xFF) << ", expected " << l << " " << u << " "
                                      << v;
                }
        }
        EXPECT_EQ(wrong, 0);
        DeleteGraph(luma);
        DeleteGraph(chroma);
        Memory_Free(scratch);
        EXPECT_EQ(DeleteGraph(graph), 0);
    }
}
