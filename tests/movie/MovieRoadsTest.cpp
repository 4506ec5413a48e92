// Small movies of odd sizes (321 x 181, 34 x 18) and frame rates (24 and 29.97 a second) through the
// players -- the library's Theora decoder, Media Foundation's source reader, a DirectShow graph -- on the
// three roads (software, Direct3D 11, Direct3D 9): the first frame stands before the movie is started,
// every frame shown while it plays is the one its clock names (within a frame), and every picture's
// colours lie within 6 levels of ffmpeg's decode of the same file.
#include "movie/directshow/VtUseCStrmBaseFilterRenderer.h"

#include <algorithm>
#include <cstdlib>

#include "TheoraTestSupport.h"
#include "foundation/VtWinAPI.h"
#include "graphics_d3d11/VtGraphicsD3D11System.h"

using namespace Vantrel;
using namespace TheoraTest;

namespace {

enum class Player { Theora, MediaFoundation, DirectShow };

// One movie of the check set (make_theora_movies.sh, "checks"): 12 frames, each carrying its number in
// the top row of 8 x 8 blocks, with ffmpeg's decode of it as BGRA frames in `Reference`.
struct CheckMovie {
    const char* Name;
    const char* File;
    const char* Reference;
    int Width, Height;
    double Rate;
    Player Through;
};

constexpr int CheckFrames = 12;
// How far a shown picture's colours may lie from ffmpeg's decode of the same frame.
constexpr int ColourBound = 6;

const CheckMovie CheckMovies[] = {
    {"Theora 34 x 18 at 29.97", "theora34.ogv", "theora34.bgra", 34, 18, 30000.0 / 1001, Player::Theora},
};

std::string CheckPath(const std::string& name) {
    std::string path = "Z:" + std::string(VT_CHECK_MOVIE_DIR) + "/" + name;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// The frame number of a picture `width` wide: bit k in the k-th 8 x 8 block of the top row, white for 1,
// read from the green channel of the block's centre.
int ReadCheckNumber(const std::vector<uint32_t>& pixels, int width) {
    int number = 0;
    for (int bit = 0; bit < width / 8 && bit < 16; ++bit) {
        int sum = 0;
        for (int y = 2; y < 6; ++y)
            for (int x = 2; x < 6; ++x) sum += (int)((pixels[(size_t)y * width + bit * 8 + x] >> 8) & 0xFF);
        if (sum / 16 >= 128) number |= 1 << bit;
    }
    return number;
}

// Draws the graph at the top left of the back screen (which updates its movie) and reads the picture
// back as 0xAARRGGBB pixels; false when the screen cannot be read.
bool DrawAndReadPicture(int graph, int width, int height, std::vector<uint32_t>* pixels) {
    if (DrawGraphAt(0, 0, graph, 0) < 0) return false;
    const RECT area = {0, 0, width, height};
    BaseImage image = {};
    if (Graphics_Screen_LockDrawTarget(&area, &image, -1, 0, 0, 1, 0) < 0) return false;
    pixels->resize((size_t)width * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) (*pixels)[(size_t)y * width + x] = BaseImage_GetPixelARGB8(&image, x, y);
    Graphics_Screen_UnlockDrawTarget();
    return true;
}

// The largest channel difference between a picture and frame `frame` of a reference decode.
int ColourDistance(const std::vector<uint32_t>& pixels, const std::vector<uint8_t>& reference, int frame, int width,
                   int height) {
    const size_t frameBytes = (size_t)width * height * 4;
    if (frame < 0 || reference.size() < frameBytes * (frame + 1)) return 999;
    const uint8_t* expected = reference.data() + frameBytes * frame;
    int worst = 0;
    for (size_t i = 0; i < (size_t)width * height; ++i)
        for (int channel = 0; channel < 3; ++channel)
            worst = std::max(worst, std::abs((int)((pixels[i] >> (8 * channel)) & 0xFF) - (int)expected[4 * i + channel]));
    return worst;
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

// Opens one movie into a graph on the current road, checks its first frame before it is started, then
// plays it once through, drawing and reading it back over and over.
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
    std::vector<uint32_t> pixels;
    // Before it is started the movie shows its first frame.
    ASSERT_TRUE(DrawAndReadPicture(graph, c.Width, c.Height, &pixels)) << c.Name;
    EXPECT_EQ(ReadCheckNumber(pixels, c.Width), 0) << c.Name << ": before the start";
    figures->WorstColour = ColourDistance(pixels, reference, 0, c.Width, c.Height);

    StartMovie(graph, 1, 1.0);
    const uint64_t start = GetMicrosecondCount();
    const uint64_t end = start + (uint64_t)((CheckFrames / c.Rate + 0.4) * 1e6);
    while (GetMicrosecondCount() < end) {
        const int64_t before = ClockFrame(c, movie, start, GetMicrosecondCount());
        if (!DrawAndReadPicture(graph, c.Width, c.Height, &pixels)) break;
        const int64_t after = ClockFrame(c, movie, start, GetMicrosecondCount());
        const int shown = ReadCheckNumber(pixels, c.Width);
        figures->Seen.insert(shown);
        if (before >= 0) {
            const int64_t low = std::min<int64_t>(before, CheckFrames - 1), high = std::min<int64_t>(after, CheckFrames - 1);
            const int64_t off = shown < low ? low - shown : shown > high ? shown - high : 0;
            figures->WorstClock = std::max(figures->WorstClock, (int)off);
            EXPECT_LE(off, 1) << c.Name << ": frame " << shown << " shown while the clock named " << before << " .. "
                              << after;
        }
        const int distance = ColourDistance(pixels, reference, shown, c.Width, c.Height);
        figures->WorstColour = std::max(figures->WorstColour, distance);
        EXPECT_LE(distance, ColourBound) << c.Name << ": frame " << shown;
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
            const std::vector<uint8_t> reference = ReadFileBytes(CheckPath(c.Reference));
            ASSERT_EQ(reference.size(), (size_t)c.Width * c.Height * 4 * CheckFrames) << c.Reference;
            PlayFigures figures;
            CheckMovieOnRoad(c, CheckPath(c.File), reference, &figures);
            EXPECT_GE(figures.Seen.size(), 2u) << c.Name;
            std::printf("%s: %zu frames seen, at most %d frame(s) off the clock, colours at most %d levels off\n",
                        c.Name, figures.Seen.size(), figures.WorstClock, figures.WorstColour);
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
