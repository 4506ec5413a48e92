// Movies that are not Ogg Theora, played on the software road through Media Foundation's source reader
// and through a DirectShow graph around the library's movie renderer, and read back from the screen by
// the frame numbers their pictures carry: which files each player plays here, frames at their times,
// looping, pausing and resuming with the window, deleting a playing movie, a file no player opens, and
// movies inside an archive (played from a temporary copy that goes with the movie).
#include "movie/directshow/VtUseCStrmBaseFilterRenderer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "ArchivedMovieSupport.h"
#include "PlatformReaderFront.h"
#include "TheoraTestSupport.h"
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include "foundation/VtWinAPI.h"
#include "movie/VtMediaCall.h"
#include "movie/VtMovieWin.h"

using namespace Vantrel;
using namespace TheoraTest;

namespace {

// How far the picture may lag the graph's stream time (the clock its renderer schedules by) once it has
// caught up after a frame the platform handed over late (CatchUpWatch), and how far the stream time may
// lag the wall clock since the movie was started (the graph starts its stream time about 0.2 s after it
// is run), in frames of 40 ms.
constexpr int StreamBound = 3;
constexpr int WallBound = 12;

// How long an open may take, files no player takes included: every platform call has the time limit,
// and the first call given up ends the open (milliseconds, measured from now).
DWORD OpenBound() { return MediaCall_TimeLimit() + 2000; }

// Media Foundation takes every file here that the graph plays: for the graph's tests its reader is
// taken out of the system function table.
class MovieDirectShowPlayTest : public SoftwareMovieTest {
protected:
    void SetUp() override {
        SoftwareMovieTest::SetUp();
        Reader = WinAPITable.MFCreateSourceReaderFromURL;
        WinAPITable.MFCreateSourceReaderFromURL = nullptr;
    }
    void TearDown() override {
        WinAPITable.MFCreateSourceReaderFromURL = Reader;
        SoftwareMovieTest::TearDown();
    }
    WinAPI_MFCreateSourceReaderFromURLProc Reader = nullptr;
};

class MovieMediaFoundationPlayTest : public SoftwareMovieTest {};

// Draws a movie that does not loop over and over for `milliseconds`. Every picture is the frame whose
// stream time the library names for it (the start of the sample the renderer put into its buffers), never
// ahead of the graph's stream time, and lags it by at most StreamBound frames but for a while (`lag`);
// neither the picture nor the stream time is ever ahead of `startFrame` + the time since `start`
// (microseconds) at 25 frames a second, and the stream time is at most WallBound frames behind that.
// The frames seen, in order.
std::vector<int> PlayAndCheck(int graph, uint64_t start, int startFrame, int count, int milliseconds,
                              CatchUpWatch* lag) {
    std::vector<int> seen;
    MovieRecord* movie = MovieOf(graph);
    const uint64_t end = GetMicrosecondCount() + (uint64_t)milliseconds * 1000;
    auto streamFrame = [&](int64_t* frame) {
        REFERENCE_TIME stream = 0;
        if (movie->MovieRender->State != State_Running || movie->MovieRender->StreamTime(&stream) != S_OK || stream < 0)
            return false;
        *frame = std::min<int64_t>(stream / 400000, count - 1);
        return true;
    };
    while (GetMicrosecondCount() < end) {
        const uint64_t at = GetMicrosecondCount();
        int64_t before = 0, after = 0;
        const bool running = streamFrame(&before);
        const int shown = DrawAndReadFrame(graph);
        const bool stillRunning = running && streamFrame(&after);
        if (movie->DsShownTime >= 0) {
            EXPECT_EQ(shown, std::min<int64_t>(movie->DsShownTime / 400000, count - 1)) << "the picture is not its frame";
        }
        const int64_t wallFrame = std::min<int64_t>(startFrame + (int64_t)(GetMicrosecondCount() - start) / 40000, count - 1);
        EXPECT_LE(shown, wallFrame + 1) << "frame " << shown << " shown at wall-clock frame " << wallFrame;
        if (stillRunning) {
            EXPECT_LE(shown, after + 1) << "frame " << shown << " shown at stream frame " << after;
            lag->Note(before - shown, at, "DirectShow play");
            EXPECT_LE(after, wallFrame + 1) << "stream frame " << after << " at wall-clock frame " << wallFrame;
            EXPECT_GE(after, std::min<int64_t>(startFrame + (int64_t)(at - start) / 40000, count - 1) - WallBound)
                << "stream frame " << after << " at wall-clock frame " << wallFrame;
        }
        seen.push_back(shown);
        PollMessages();
        Sleep(5);
    }
    return seen;
}

// The end of a movie that does not loop: the frames seen never went back, the movie stops paused on its
// last frame, and deleting its graph leaves no movie behind.
void ExpectEndsOnItsLastFrameAndGoes(int graph, const std::vector<int>& seen, int lastFrame) {
    MovieRecord* movie = MovieOf(graph);
    ASSERT_FALSE(seen.empty());
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
    EXPECT_TRUE(WindowTest::PumpUntil([&] {
        DrawAndReadFrame(graph);
        return movie->Playing == 0;
    }));
    EXPECT_EQ(movie->Paused, 1);
    int dropped = -1;
    if (movie->MovieRender != nullptr) movie->MovieRender->get_FramesDroppedInRenderer(&dropped);
    EXPECT_EQ(DrawAndReadFrame(graph), lastFrame) << dropped << " frames dropped by a graph's renderer";
    EXPECT_EQ(DeleteGraph(graph), 0);
    EXPECT_EQ(LiveMovieCount(), 0);
}

// How often a looping movie's frames seen went back to the start (a step back of more than half its 30
// frames).
int PassWraps(const std::vector<int>& seen) {
    int wraps = 0;
    for (size_t i = 1; i < seen.size(); ++i) wraps += seen[i] + 15 < seen[i - 1] ? 1 : 0;
    return wraps;
}
bool NoWrapYet(const std::vector<int>& seen) { return PassWraps(seen) == 0; }

}  // namespace

TEST_F(MovieDirectShowPlayTest, TheGraphPlaysWhatTheSystemDecodes) {
    struct Case {
        const char* Name;
        int Expected;
    };
    const Case cases[] = {
        {"counted.avi", 0},    // Motion JPEG
        {"sound.avi", 0},      // Motion JPEG with PCM sound
        {"counted.webm", 0},   // VP8
        {"counted.ogv", 0},    // Theora, through the system's splitter
        {"counted.mpg", -1},   // MPEG-1: no decoder here
        {"noise.avi", -1},
        {"missing.avi", -1},
    };
    const LONG objectsBefore = StrmBase_GetObjectCount();
    for (const Case& c : cases) {
        MovieRecord* movie = static_cast<MovieRecord*>(Memory_AllocateZeroed(sizeof(MovieRecord), __FILE__, __LINE__));
        ASSERT_NE(movie, nullptr);
        movie->LumaGraph = movie->ChromaGraph = -1;
        int width = 0, height = 0;
        const std::wstring path = Wide(PlatformMoviePath(c.Name));
        const DWORD bound = OpenBound(), started = GetTickCount();
        EXPECT_EQ(MovieWin_Open(movie, path.c_str(), &width, &height, 0, 0, 0), c.Expected) << c.Name;
        EXPECT_LT(GetTickCount() - started, bound) << c.Name;
        if (c.Expected == 0) {
            EXPECT_NE(movie->GraphBuilder, nullptr) << c.Name;
            EXPECT_EQ(width, 64) << c.Name;
            EXPECT_EQ(height, 48) << c.Name;
            ASSERT_NE(movie->MovieRender, nullptr);
            EXPECT_EQ(movie->FrameImage, &movie->PlatformFrameImage) << c.Name;
            EXPECT_EQ(movie->PlatformFrameImage.pixels, movie->MovieRender->FrameBuffer) << c.Name;
            EXPECT_GT(movie->Duration, 0) << c.Name;
            EXPECT_GT(movie->DsTimePerFrame, 0) << c.Name;
            RecordProperty(std::string(c.Name) + " subtype", movie->MovieRender->Subtype);
            RecordProperty(std::string(c.Name) + " frames", (int)movie->DsFrameCount);
            RecordProperty(std::string(c.Name) + " time per frame", (int)movie->DsTimePerFrame);
        } else {
            EXPECT_EQ(movie->GraphBuilder, nullptr) << c.Name;
            EXPECT_TRUE(WindowTest::LogContains(u8"Movie File Open Error : ")) << c.Name;
        }
        EXPECT_EQ(MovieWin_Terminate(movie), 0);
        EXPECT_EQ(movie->MovieRender, nullptr);
        EXPECT_EQ(movie->PlatformFrameImage.pixels, nullptr);
        Memory_Free(movie);
    }
    EXPECT_EQ(StrmBase_GetObjectCount(), objectsBefore);
}

TEST_F(MovieDirectShowPlayTest, FramesShowAtTheirTimesAndAMovieThatEndsKeepsItsLastFrame) {
    const int graph = LoadGraphFile(PlatformMoviePath("counted.avi").c_str(), 0);
    ASSERT_GE(graph, 0);
    int width = 0, height = 0;
    ASSERT_EQ(QueryGraphSize(graph, &width, &height), 0);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    MovieRecord* movie = MovieOf(graph);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->Theora, 0);
    EXPECT_NE(movie->GraphBuilder, nullptr);
    EXPECT_EQ(movie->Paused, 1);
    EXPECT_EQ(movie->Playing, 0);

    const uint64_t start = GetMicrosecondCount();
    StartMovie(graph, 1, 1.0);
    CatchUpWatch lag(StreamBound);
    const std::vector<int> seen = PlayAndCheck(graph, start, 0, 50, 2300, &lag);
    RecordProperty("largest lag behind the stream time in frames", lag.Worst);
    RecordProperty("longest lag beyond the bound in milliseconds", (int)lag.Longest);
    std::printf("DirectShow play: largest lag behind the stream time %d frames, beyond %d frames for %d ms at most\n",
                lag.Worst, StreamBound, (int)lag.Longest);
    ExpectEndsOnItsLastFrameAndGoes(graph, seen, 49);
}

TEST_F(MovieDirectShowPlayTest, ALoopingMovieStartsAgainAtItsEnd) {
    const int graph = LoadGraphFile(PlatformMoviePath("counted.webm").c_str(), 0);
    ASSERT_GE(graph, 0);
    StartMovie(graph, 3, 1.0);
    // 30 frames: 1.2 s a pass; draws far apart (a busy machine) play on until the wrap is seen.
    std::vector<int> seen;
    const uint64_t started = GetMicrosecondCount();
    const uint64_t end = started + 2000000, longest = started + 8000000ull * EmulationFactor();
    for (uint64_t now = started; now < end || (NoWrapYet(seen) && now < longest); now = GetMicrosecondCount()) {
        seen.push_back(DrawAndReadFrame(graph));
        PollMessages();
        Sleep(5);
    }
    EXPECT_EQ(PassWraps(seen), 1);
    EXPECT_LT(seen.back(), 29);
    MovieRecord* movie = MovieOf(graph);
    EXPECT_EQ(movie->Playing, 1);
    EXPECT_EQ(movie->Paused, 0);
    EXPECT_EQ(DeleteGraph(graph), 0);
}

TEST_F(MovieDirectShowPlayTest, PausingAndResumingWithTheWindowKeepsThePosition) {
    const int graph = LoadGraphFile(PlatformMoviePath("sound.avi").c_str(), 0);
    ASSERT_GE(graph, 0);
    MovieRecord* movie = MovieOf(graph);
    const uint64_t start = GetMicrosecondCount();
    StartMovie(graph, 1, 1.0);
    CatchUpWatch lag(StreamBound);
    const std::vector<int> before = PlayAndCheck(graph, start, 0, 50, 700, &lag);
    ASSERT_FALSE(before.empty());
    // The window is deactivated: the graph pauses where its stream time is, and the picture stands on the
    // frame it shows then or on the sample the paused graph hands on (the one after it).
    ASSERT_EQ(Movie_PauseAll(), 0);
    REFERENCE_TIME paused = 0;
    ASSERT_EQ(movie->MovieRender->StreamTime(&paused), S_OK);
    const int pausedFrame = (int)std::min<int64_t>(paused / 400000, 49);
    EXPECT_EQ(movie->Paused, 1);
    EXPECT_EQ(movie->Playing, 1);
    Sleep(100);
    const int held = DrawAndReadFrame(graph);
    EXPECT_GE(held, before.back());
    EXPECT_LE(held, pausedFrame + 1);
    Sleep(400);
    EXPECT_EQ(DrawAndReadFrame(graph), held);

    // Activated again: on from where it paused, on the graph's clock.
    const uint64_t resumed = GetMicrosecondCount();
    ASSERT_EQ(Movie_ResumeAll(), 0);
    EXPECT_EQ(movie->Paused, 0);
    const std::vector<int> after = PlayAndCheck(graph, resumed, pausedFrame, 50, 500, &lag);
    ASSERT_FALSE(after.empty());
    EXPECT_GE(after.front(), held);
    EXPECT_GT(after.back(), held + 4);
    RecordProperty("largest lag behind the stream time in frames", lag.Worst);
    EXPECT_EQ(DeleteGraph(graph), 0);
}

TEST_F(MovieDirectShowPlayTest, DeletingAPlayingMovieLeavesNoGraphThreadOrObject) {
    const LONG objectsBefore = StrmBase_GetObjectCount();
    // The first graph of the process starts services that stay; they are counted before.
    const int warm = LoadGraphFile(PlatformMoviePath("sound.avi").c_str(), 0);
    ASSERT_GE(warm, 0);
    StartMovie(warm, 1, 1.0);
    Sleep(200);
    ASSERT_EQ(DeleteGraph(warm), 0);
    Sleep(200);
    const std::set<DWORD> before = ProcessThreads();

    const int graph = LoadGraphFile(PlatformMoviePath("sound.avi").c_str(), 0);
    ASSERT_GE(graph, 0);
    StartMovie(graph, 3, 1.0);
    Sleep(300);
    DrawAndReadFrame(graph);
    EXPECT_GT(StrmBase_GetObjectCount(), objectsBefore);
    ASSERT_EQ(DeleteGraph(graph), 0);
    EXPECT_EQ(LiveMovieCount(), 0);
    EXPECT_EQ(StrmBase_GetObjectCount(), objectsBefore);
    // The graph's threads end with it.
    std::set<DWORD> left;
    WindowTest::PumpUntil([&] {
        left.clear();
        for (DWORD id : ProcessThreads())
            if (before.count(id) == 0) left.insert(id);
        return left.empty();
    });
    EXPECT_TRUE(left.empty()) << left.size() << " threads left";
}

TEST_F(MovieMediaFoundationPlayTest, AFileNoPlayerOpensIsLoggedAndLeavesNoHandle) {
    const int graphsBefore = HandleManagerTable[HandleType_Graph].Count;
    for (const char* name : {"noise.avi", "counted.mpg"}) {
        DWORD bound = OpenBound(), started = GetTickCount();
        EXPECT_EQ(LoadGraphFile(PlatformMoviePath(name).c_str(), 0), -1) << name;
        EXPECT_LT(GetTickCount() - started, bound) << name;
        const std::wstring path = Wide(PlatformMoviePath(name));
        MovieOpenSettings settings;
        Movie_InitOpenSettings(&settings);
        int width = -7;
        bound = OpenBound(), started = GetTickCount();
        EXPECT_EQ(Movie_Open(-1, &settings, path.c_str(), nullptr, 0, &width, nullptr, 0, 0, 0), -1) << name;
        EXPECT_LT(GetTickCount() - started, bound) << name;
        EXPECT_EQ(width, -7);
    }
    EXPECT_TRUE(WindowTest::LogContains(u8"ムービーファイルオープン処理時にエラーが発生しました"));
    EXPECT_TRUE(WindowTest::LogContains(u8"Movie File Open Error : "));
    EXPECT_EQ(LiveMovieCount(), 0);
    EXPECT_EQ(HandleManagerTable[HandleType_Graph].Count, graphsBefore);
}

namespace {

// Plays a Media Foundation movie for a while, drawing it over and over (`pause` ms apart): every frame
// shown is within one frame of what the player's own clock names just before and just after the draw (25
// frames a second). It plays for `milliseconds`, and on while `more` (given the frames seen) asks for
// more, at most four times as long (scaled under emulation: a busy machine may leave long gaps between
// the draws).
std::vector<int> PlayOnOwnClock(int graph, int count, bool loop, int milliseconds, int pause = 5,
                                const std::function<bool(const std::vector<int>&)>& more = nullptr) {
    std::vector<int> seen;
    MovieRecord* movie = MovieOf(graph);
    const uint64_t start = movie->MfLastClock;
    const uint64_t end = start + (uint64_t)milliseconds * 1000;
    const uint64_t longest = start + (uint64_t)milliseconds * 4000 * EmulationFactor();
    for (;;) {
        const uint64_t before = GetMicrosecondCount();
        if (before >= end && (more == nullptr || !more(seen) || before >= longest)) break;
        const int shown = DrawAndReadFrame(graph);
        const uint64_t after = GetMicrosecondCount();
        ExpectShownWithinClockFrames(shown, (int64_t)(before - start) / 40000 - 1, (int64_t)(after - start) / 40000 + 1,
                                     count, loop);
        seen.push_back(shown);
        PollMessages();
        Sleep(pause);
    }
    return seen;
}

}  // namespace

// A movie file opens through the source reader, shows frame 0 until it is played and then its frames on
// its own clock, and ends on its last one; opened without its sound it plays the same.
TEST_F(MovieMediaFoundationPlayTest, AMovieFileOpensThroughTheSourceReaderAndShowsFramesOnItsClock) {
    const int graph = LoadGraphFile(PlatformMoviePath("counted.avi").c_str(), 0);
    ASSERT_GE(graph, 0);
    MovieRecord* movie = MovieOf(graph);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->Theora, 0);
    ASSERT_NE(movie->SourceReader, nullptr);
    EXPECT_EQ(movie->GraphBuilder, nullptr);
    EXPECT_EQ(movie->FrameWidth, 64);
    EXPECT_EQ(movie->FrameHeight, 48);
    EXPECT_EQ(movie->MfFrameCount, 50);
    EXPECT_EQ(movie->MfTimePerFrame, 400000);
    EXPECT_EQ(movie->Sound, -1);
    EXPECT_EQ(DrawAndReadFrame(graph), 0);
    Sleep(100);
    EXPECT_EQ(DrawAndReadFrame(graph), 0);

    StartMovie(graph, 1, 1.0);
    const std::vector<int> seen = PlayOnOwnClock(graph, 50, false, 2200);
    ExpectEndsOnItsLastFrameAndGoes(graph, seen, 49);

    // The no-sound flag leaves the sound track out and nothing else: the player shows its first frame
    // and plays on its clock.
    const std::wstring path = Wide(PlatformMoviePath("sound.avi"));
    MovieOpenSettings settings;
    Movie_InitOpenSettings(&settings);
    int width = 0, height = 0;
    const int handle = Movie_Open(-1, &settings, path.c_str(), nullptr, 0, &width, &height, 0, 1, 0);
    ASSERT_GE(handle, 0);
    movie = Movie_Handle_GetRecord(handle);
    ASSERT_NE(movie, nullptr);
    ASSERT_NE(movie->SourceReader, nullptr);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    EXPECT_EQ(movie->Sound, -1);
    EXPECT_EQ(movie->MfFrameCount, 50);
    ASSERT_NE(movie->FrameImage, nullptr);
    EXPECT_EQ(ReadFrameNumberOfImage(*movie->FrameImage), 0);
    movie->PlayType = 1;
    movie->Playing = 1;
    ASSERT_EQ(Movie_ResumeAll(), 0);
    Sleep(300);
    ASSERT_EQ(Movie_Update(handle, 0), 0);
    const int shown = ReadFrameNumberOfImage(*movie->FrameImage);
    EXPECT_GE(shown, 7);
    EXPECT_LE(shown, 12);
    EXPECT_EQ(Movie_Handle_Delete(handle), 0);
    EXPECT_EQ(LiveMovieCount(), 0);
}

TEST_F(MovieMediaFoundationPlayTest, ALoopingMovieSeeksBackToItsStart) {
    const int graph = LoadGraphFile(PlatformMoviePath("counted.webm").c_str(), 0);
    ASSERT_GE(graph, 0);
    ASSERT_NE(MovieOf(graph)->SourceReader, nullptr);
    StartMovie(graph, 3, 1.0);
    const std::vector<int> seen = PlayOnOwnClock(graph, 30, true, 2000, 5, NoWrapYet);
    EXPECT_EQ(PassWraps(seen), 1);
    EXPECT_EQ(MovieOf(graph)->Playing, 1);
    EXPECT_EQ(DeleteGraph(graph), 0);
}

namespace {

// The platform's source reader with its duration taken away (an empty MF_PD_DURATION, as a stream that
// does not know its length answers): everything else goes to the real reader.
class ReaderWithoutDuration final : public PlatformReaderFront {
public:
    explicit ReaderWithoutDuration(IMFSourceReader* real) : PlatformReaderFront(real) {}
    HRESULT STDMETHODCALLTYPE GetPresentationAttribute(DWORD stream, REFGUID attribute, PROPVARIANT* value) override {
        if (attribute == MF_PD_DURATION) {
            PropVariantInit(value);
            return S_OK;
        }
        return Real->GetPresentationAttribute(stream, attribute, value);
    }
};

WinAPI_MFCreateSourceReaderFromURLProc RealReaderFromURL = nullptr;

HRESULT WINAPI ReaderFromURLWithoutDuration(LPCWSTR url, IMFAttributes* attributes, IMFSourceReader** reader) {
    IMFSourceReader* real = nullptr;
    const HRESULT hr = RealReaderFromURL(url, attributes, &real);
    if (FAILED(hr)) return hr;
    *reader = new ReaderWithoutDuration(real);
    return S_OK;
}

}  // namespace

// The clock at a movie's end. Updates far apart (a slow road draws every 65 ms or so: steps of two frames
// and more) keep the picture on the clock, also after a looping movie wraps. A movie whose reader names
// no duration plays until its stream ends; from then on its length is known: once through, it ends on
// its last frame; looping, it wraps.
TEST_F(MovieMediaFoundationPlayTest, SlowUpdatesAndAMissingDurationKeepTheEndOnTheClock) {
    const int slow = LoadGraphFile(PlatformMoviePath("counted.webm").c_str(), 0);
    ASSERT_GE(slow, 0);
    ASSERT_NE(MovieOf(slow)->SourceReader, nullptr);
    StartMovie(slow, 3, 1.0);
    const std::vector<int> slowly = PlayOnOwnClock(slow, 30, true, 1600, 60, NoWrapYet);
    EXPECT_EQ(PassWraps(slowly), 1);
    EXPECT_EQ(DeleteGraph(slow), 0);

    RealReaderFromURL = WinAPITable.MFCreateSourceReaderFromURL;
    auto open = [] {
        WinAPITable.MFCreateSourceReaderFromURL = ReaderFromURLWithoutDuration;
        const int graph = LoadGraphFile(PlatformMoviePath("counted.webm").c_str(), 0);
        WinAPITable.MFCreateSourceReaderFromURL = RealReaderFromURL;
        return graph;
    };
    const int once = open();
    ASSERT_GE(once, 0);
    ASSERT_NE(MovieOf(once)->SourceReader, nullptr);
    EXPECT_EQ(MovieOf(once)->MfFrameCount, 0);
    EXPECT_EQ(DrawAndReadFrame(once), 0);
    StartMovie(once, 1, 1.0);
    // 30 frames, 1.2 s: it plays on, ends on its last frame, and has learnt its length.
    const std::vector<int> seen =
        PlayOnOwnClock(once, 30, false, 1000, 5, [](const std::vector<int>& frames) { return frames.empty() || frames.back() < 20; });
    EXPECT_EQ(MovieOf(once)->Playing, 1);
    EXPECT_GE(seen.back(), 20);
    ExpectEndsOnItsLastFrameAndGoes(once, seen, 29);
    const int looping = open();
    ASSERT_GE(looping, 0);
    StartMovie(looping, 3, 1.0);
    const std::vector<int> passes = PlayOnOwnClock(looping, 30, true, 1600, 5, NoWrapYet);
    EXPECT_EQ(PassWraps(passes), 1);
    EXPECT_EQ(MovieOf(looping)->MfFrameCount, 30);
    EXPECT_EQ(DeleteGraph(looping), 0);
}

TEST_F(MovieMediaFoundationPlayTest, PausingAndResumingWithTheWindowKeepsThePosition) {
    const int graph = LoadGraphFile(PlatformMoviePath("sound.avi").c_str(), 0);
    ASSERT_GE(graph, 0);
    MovieRecord* movie = MovieOf(graph);
    ASSERT_NE(movie->SourceReader, nullptr);
    RecordProperty("sound track through Media Foundation", movie->Sound != -1 ? 1 : 0);
    StartMovie(graph, 1, 1.0);
    PlayOnOwnClock(graph, 50, false, 500);
    ASSERT_EQ(Movie_PauseAll(), 0);
    EXPECT_EQ(movie->Paused, 1);
    EXPECT_EQ(movie->Playing, 1);
    const int held = DrawAndReadFrame(graph);
    EXPECT_GE(held, 11);
    EXPECT_LE(held, 14);
    Sleep(400);
    EXPECT_EQ(DrawAndReadFrame(graph), held);
    ASSERT_EQ(Movie_ResumeAll(), 0);
    EXPECT_EQ(movie->Paused, 0);
    Sleep(300);
    const int later = DrawAndReadFrame(graph);
    EXPECT_GE(later, held + 6);
    EXPECT_LE(later, held + 9);
    EXPECT_EQ(DeleteGraph(graph), 0);
    EXPECT_EQ(LiveMovieCount(), 0);
}

namespace {

// A performance counter that stands still (the system function table's entry), so that a clock reading
// right after a resume is the resume's own.
LARGE_INTEGER StandingCounterValue = {};
BOOL WINAPI StandingPerformanceCounter(LARGE_INTEGER* counter) {
    *counter = StandingCounterValue;
    return TRUE;
}

}  // namespace

// At 24 and 29.97 frames a second a frame starts inside a microsecond: a movie resumed (or sought) at a
// frame stays on it when the clock is read at once, rather than naming the frame before and seeking
// back to it.
TEST_F(MovieMediaFoundationPlayTest, AResumedMovieStaysOnItsFrameAtRatesOfNoWholeMicroseconds) {
    const auto realCounter = WinAPITable.QueryPerformanceCounter;
    for (const char* name : {"mjpeg34.avi", "raw34.avi"}) {
        const int graph = LoadGraphFile(CheckMoviePath(name).c_str(), 0);
        ASSERT_GE(graph, 0) << name;
        MovieRecord* movie = MovieOf(graph);
        ASSERT_NE(movie->SourceReader, nullptr) << name;
        RecordProperty(std::string(name) + " rate", std::to_string(movie->FrameRateNumerator) + "/" +
                                                       std::to_string(movie->FrameRateDenominator));
        ASSERT_EQ(movie->MfFrameCount, 8) << name;
        for (int frame = 1; frame < movie->MfFrameCount; ++frame) {
            ASSERT_EQ(MovieWin_MF_Seek(movie, frame), 0) << name;
            realCounter(&StandingCounterValue);
            WinAPITable.QueryPerformanceCounter = StandingPerformanceCounter;
            StartMovie(graph, 1, 1.0);
            Movie_Update(MovieHandleOf(graph), 0);
            WinAPITable.QueryPerformanceCounter = realCounter;
            EXPECT_EQ(movie->TargetFrame, frame) << name << " resumed at frame " << frame;
            EXPECT_EQ(movie->LastSampleFrame, frame) << name << " resumed at frame " << frame;
            ASSERT_EQ(Movie_PauseAll(), 0);
        }
        EXPECT_EQ(DeleteGraph(graph), 0);
    }
    WinAPITable.QueryPerformanceCounter = realCounter;
}

namespace {

// Plays a movie read from the archive: it shows its frames, plays from a temporary copy exactly as long
// as the original (the system's temporary name, with the movie's extension added when one is given), and
// the copy goes with the movie.
void PlayFromTheArchive(const std::wstring& path, const char* original, const wchar_t* extension, bool mediaFoundation) {
    const int graph = LoadGraphFileExW(path.c_str(), 0, 0, 0);
    ASSERT_GE(graph, 0);
    MovieRecord* movie = MovieOf(graph);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->SourceReader != nullptr, mediaFoundation);
    EXPECT_EQ(movie->TempCopy, 1);
    const std::wstring copy = movie->PlayerPath;
    EXPECT_NE(copy, path);
    EXPECT_EQ(FileBytes(copy.c_str()), (int64_t)ReadFileBytes(PlatformMoviePath(original)).size());
    const std::wstring ending = std::wstring(L".tmp") + extension;
    ASSERT_GT(copy.size(), ending.size());
    EXPECT_EQ(copy.substr(copy.size() - ending.size()), ending);
    EXPECT_EQ(DrawAndReadFrame(graph), 0);
    StartMovie(graph, 1, 1.0);
    Sleep(700);
    EXPECT_GE(DrawAndReadFrame(graph), 8);
    EXPECT_EQ(DeleteGraph(graph), 0);
    EXPECT_EQ(FileBytes(copy.c_str()), -1) << "the temporary copy is left behind";
}

}  // namespace

// A movie inside an archive cannot be opened by its path: Media Foundation reads it from a temporary copy
// under the system's temporary name; a graph renders a copy that keeps the movie's extension (the graph
// manager picks its source by it).
TEST_F(MovieMediaFoundationPlayTest, AMovieInsideAnArchivePlaysFromATemporaryCopyThatGoesWithIt) {
    const std::wstring folder = PackMoviesIntoArchive();
    ASSERT_FALSE(folder.empty());
    PlayFromTheArchive(folder + L"counted.avi", "counted.avi", L"", true);
    const WinAPI_MFCreateSourceReaderFromURLProc reader = WinAPITable.MFCreateSourceReaderFromURL;
    WinAPITable.MFCreateSourceReaderFromURL = nullptr;
    PlayFromTheArchive(folder + L"counted.webm", "counted.webm", L".webm", false);
    WinAPITable.MFCreateSourceReaderFromURL = reader;
    EXPECT_EQ(LiveMovieCount(), 0);
    DeleteFileA("packed.vta");
}
