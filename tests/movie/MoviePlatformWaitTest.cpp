// Opening or playing a damaged movie never hangs: truncated copies of an Ogg Theora movie are refused by
// the library itself, without asking the platform players (which may get stuck on them); a Media
// Foundation reader that never answers (a scripted MFCreateSourceReaderFromURL in the system function
// table), at its making or at any later call, and a DirectShow graph whose RenderFile or Run never
// answers (a scripted filter graph around the system's) are given up within the platform time limit, and
// what they hold goes once they return.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PlatformReaderFront.h"
#include "TheoraTestSupport.h"
#include "foundation/VtWinAPI.h"
#include "movie/VtMediaCall.h"
#include "movie/VtMovieWin.h"
#include "movie/directshow/VtUseCStrmBaseFilter.h"

#include "../fakes/stuck_graph/StuckFilterGraph.h"

using namespace Vantrel;
using namespace TheoraTest;

namespace {

// How long a given-up platform call may take in all: the limit and the thread hand-over around it.
constexpr DWORD GiveUpBound = MediaCall_TimeLimitMs + 2000;

// A call given up took the time limit, and not much more.
void ExpectGivenUpInTime(DWORD took) {
    EXPECT_GE(took + 50, MediaCall_TimeLimitMs);
    EXPECT_LT(took, GiveUpBound);
}

int OpenMovie(const std::wstring& path) {
    MovieOpenSettings settings;
    Movie_InitOpenSettings(&settings);
    return Movie_Open(-1, &settings, path.c_str(), nullptr, 0, nullptr, nullptr, 0, 0, 0);
}

// Polls until the library's block count is back at `blocks` or below (a helper thread lets go late).
bool BlocksReturnTo(int32_t blocks, DWORD milliseconds) {
    for (DWORD waited = 0; waited < milliseconds; waited += 10) {
        if (Memory_GetBlockCount() <= blocks) return true;
        Sleep(10);
    }
    return Memory_GetBlockCount() <= blocks;
}

// How often the log holds a text.
size_t LogCount(const char8_t* text) {
    const std::string log = WindowTest::ReadLog(), wanted = WindowTest::Utf8(text);
    size_t count = 0;
    for (size_t at = log.find(wanted); at != std::string::npos; at = log.find(wanted, at + 1)) ++count;
    return count;
}
constexpr const char8_t* ReaderGivenUp = u8"Media Foundation の動画デコーダーが時間内に応答しなかったため中止しました";

// Platform entries that count what the players ask for and refuse it.
int readerRequests = 0;
int graphRequests = 0;
decltype(WinAPITable.CoCreateInstance) realCoCreate = nullptr;
HRESULT WINAPI CountingReaderFromURL(LPCWSTR, IMFAttributes*, IMFSourceReader** reader) {
    ++readerRequests;
    *reader = nullptr;
    return E_FAIL;
}
HRESULT WINAPI CountingCoCreate(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object) {
    if (clsid == CLSID_FilterGraph) ++graphRequests;
    return realCoCreate(clsid, outer, context, iid, object);
}

// A Media Foundation reader creation that answers only when the test lets it go.
struct StuckReader {
    HANDLE Go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE Finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    volatile LONG Calls = 0;
    ~StuckReader() {
        CloseHandle(Go);
        CloseHandle(Finished);
    }
};
StuckReader* stuckReader = nullptr;
HRESULT WINAPI StuckReaderFromURL(LPCWSTR, IMFAttributes*, IMFSourceReader** reader) {
    *reader = nullptr;
    InterlockedIncrement(&stuckReader->Calls);
    WaitForSingleObject(stuckReader->Go, INFINITE);
    SetEvent(stuckReader->Finished);
    return E_FAIL;
}

class MoviePlatformWaitTest : public SoftwareMovieTest {
protected:
    void SetUp() override {
        SoftwareMovieTest::SetUp();
        reader_ = WinAPITable.MFCreateSourceReaderFromURL;
        realCoCreate = WinAPITable.CoCreateInstance;
    }
    void TearDown() override {
        WinAPITable.MFCreateSourceReaderFromURL = reader_;
        WinAPITable.CoCreateInstance = realCoCreate;
        SoftwareMovieTest::TearDown();
    }
    WinAPI_MFCreateSourceReaderFromURLProc reader_ = nullptr;
};

}  // namespace

// The three cuts of the issue: after 100 bytes, at the end of the headers, and 200 bytes later; none of
// them reaches a platform player, and each is refused at once.
TEST_F(MoviePlatformWaitTest, TruncatedTheoraCopiesAreRefusedWithoutThePlatform) {
    const std::vector<uint8_t> movie = ReadMovieBytes("counted.ogv");
    ASSERT_GT(movie.size(), 4000u);
    size_t headersEnd = 0;
    for (const OggPageSpan& page : OggPages(movie)) {
        const size_t end = page.Start + page.HeaderBytes + page.BodyBytes;
        for (size_t at = page.Start + page.HeaderBytes; at + 7 <= end; ++at)
            if (memcmp(&movie[at], "\x82theora", 7) == 0) headersEnd = end;
    }
    ASSERT_GT(headersEnd, 100u);
    WinAPITable.MFCreateSourceReaderFromURL = CountingReaderFromURL;
    WinAPITable.CoCreateInstance = CountingCoCreate;
    readerRequests = graphRequests = 0;
    for (const size_t cut : {size_t(100), headersEnd, headersEnd + 200}) {
        SCOPED_TRACE(cut);
        const std::string path = MoviePath("cut.ogv");
        FILE* file = fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fwrite(movie.data(), 1, cut, file);
        fclose(file);
        const DWORD started = GetTickCount();
        EXPECT_EQ(OpenMovie(Wide(path)), -1);
        EXPECT_LT(GetTickCount() - started, 2000u);
        DeleteFileA(path.c_str());
    }
    EXPECT_EQ(readerRequests, 0);
    EXPECT_EQ(graphRequests, 0);
    EXPECT_TRUE(WindowTest::LogContains(u8"ムービーファイルオープン処理時にエラーが発生しました"));
    EXPECT_EQ(LiveMovieCount(), 0);
}

// Platform players that never answer: a Media Foundation reader creation is given up within the limit
// (the process's first call has a longer one, which loads the platform's decoders),
// and the open tries neither a copy of the file nor DirectShow (which stands on the same decoders); a
// DirectShow graph whose RenderFile never answers is given up as well, and the graph with the library's
// movie renderer in it goes once RenderFile returns. Both say why in the log.
TEST_F(MoviePlatformWaitTest, PlayersThatNeverAnswerAreGivenUp) {
    // A first open through Media Foundation loads the platform's decoders: the calls after it have the
    // time limit, not the longer one of the process's first call.
    const int opened = OpenMovie(Wide(PlatformMoviePath("counted.webm")));
    ASSERT_GE(opened, 0);
    EXPECT_EQ(Handle_Delete(opened, 0, 0), 0);
    ASSERT_EQ(MediaCall_TimeLimit(), MediaCall_TimeLimitMs);
    StuckReader stuck;
    stuckReader = &stuck;
    WinAPITable.MFCreateSourceReaderFromURL = StuckReaderFromURL;
    WinAPITable.CoCreateInstance = CountingCoCreate;
    graphRequests = 0;
    DWORD started = GetTickCount();
    EXPECT_EQ(OpenMovie(Wide(PlatformMoviePath("counted.webm"))), -1);
    DWORD took = GetTickCount() - started;
    ExpectGivenUpInTime(took);
    EXPECT_EQ(stuck.Calls, 1) << "no second try from a copy";
    EXPECT_EQ(graphRequests, 0) << "DirectShow is not asked";
    EXPECT_TRUE(WindowTest::LogContains(u8"Media Foundation のソースリーダーの作成が時間内に終わらなかったため中止しました"));
    SetEvent(stuck.Go);
    EXPECT_EQ(WaitForSingleObject(stuck.Finished, 10000), WAIT_OBJECT_0);
    stuckReader = nullptr;
    WinAPITable.CoCreateInstance = realCoCreate;

    WinAPITable.MFCreateSourceReaderFromURL = nullptr;  // Media Foundation would take the file first
    StuckGraphFake::Events events;
    const int32_t blocks = Memory_GetBlockCount();
    const LONG objects = StrmBase_GetObjectCount();
    {
        StuckGraphFake::Installed stuckGraphs(&events);
        started = GetTickCount();
        EXPECT_EQ(OpenMovie(Wide(PlatformMoviePath("counted.avi"))), -1);
        took = GetTickCount() - started;
    }
    EXPECT_EQ(WaitForSingleObject(events.Entered, 0), WAIT_OBJECT_0);
    ExpectGivenUpInTime(took);
    EXPECT_TRUE(WindowTest::LogContains(u8"DirectShow のフィルタグラフの構築が時間内に終わらなかったため中止しました"));
    EXPECT_EQ(LiveMovieCount(), 0);
    SetEvent(events.Go);
    EXPECT_EQ(WaitForSingleObject(events.Gone, 10000), WAIT_OBJECT_0) << "the graph goes once RenderFile returns";
    EXPECT_TRUE(BlocksReturnTo(blocks, 3000)) << Memory_GetBlockCount() - blocks << " blocks left";
    for (int waited = 0; waited < 3000 && StrmBase_GetObjectCount() > objects; waited += 10) Sleep(10);
    EXPECT_EQ(StrmBase_GetObjectCount(), objects) << "the movie renderer is gone too";
}

namespace {

// Which call of a Media Foundation reader never answers (until the test lets it go).
enum class ReaderHold { FirstRead, LaterRead, Seek, Release };

// The system's source reader behind a scripted front: the call named holds (after setting Entered) until
// Go, then goes on for real; Gone is set once the front's last reference goes.
class HoldingReader final : public PlatformReaderFront {
public:
    HoldingReader(IMFSourceReader* real, ReaderHold hold, StuckGraphFake::Events* signals)
        : PlatformReaderFront(real), Hold(hold), Signals(signals) {}
    void LastRelease() override {
        if (Hold == ReaderHold::Release) Wait();
        SetEvent(Signals->Gone);
    }
    HRESULT STDMETHODCALLTYPE SetCurrentPosition(REFGUID format, REFPROPVARIANT position) override {
        if (Hold == ReaderHold::Seek) Wait();
        return Real->SetCurrentPosition(format, position);
    }
    HRESULT STDMETHODCALLTYPE ReadSample(DWORD stream, DWORD control, DWORD* actual, DWORD* flags, LONGLONG* time,
                                         IMFSample** sample) override {
        const LONG read = InterlockedIncrement(&Reads);
        if ((Hold == ReaderHold::FirstRead && read == 1) || (Hold == ReaderHold::LaterRead && read == HeldRead)) Wait();
        return Real->ReadSample(stream, control, actual, flags, time, sample);
    }

    // A later read holds: the `reads`-th from now.
    void HoldRead(LONG reads) { HeldRead = Reads + reads; }

private:
    void Wait() {
        SetEvent(Signals->Entered);
        WaitForSingleObject(Signals->Go, INFINITE);
    }
    ReaderHold Hold;
    StuckGraphFake::Events* Signals;
    volatile LONG Reads = 0;
    LONG HeldRead = -1;
};

WinAPI_MFCreateSourceReaderFromURLProc realReaderFromURL = nullptr;
ReaderHold readerHold = ReaderHold::FirstRead;
StuckGraphFake::Events* readerEvents = nullptr;
HRESULT WINAPI HoldingReaderFromURL(LPCWSTR url, IMFAttributes* attributes, IMFSourceReader** reader) {
    const HRESULT hr = realReaderFromURL(url, attributes, reader);
    if (SUCCEEDED(hr)) *reader = new HoldingReader(*reader, readerHold, readerEvents);
    return hr;
}

}  // namespace

// A Media Foundation reader that stops answering after it was made, at each call the player makes of it
// (the first frame's read in the open, a read while it plays, a seek, the last release when it goes): the
// call is given up within the time limit and says so in the log; a movie whose reader went stands on its
// last frame; what the call holds goes once the platform lets go of it.
TEST_F(MoviePlatformWaitTest, ReadersThatStopAnsweringAreGivenUp) {
    const int warm = OpenMovie(Wide(PlatformMoviePath("counted.webm")));
    ASSERT_GE(warm, 0);
    EXPECT_EQ(Handle_Delete(warm, 0, 0), 0);
    ASSERT_EQ(MediaCall_TimeLimit(), MediaCall_TimeLimitMs);
    realReaderFromURL = reader_;
    WinAPITable.MFCreateSourceReaderFromURL = HoldingReaderFromURL;
    WinAPITable.CoCreateInstance = CountingCoCreate;
    const struct {
        const char* Name;
        ReaderHold Hold;
    } cases[] = {{"the first read", ReaderHold::FirstRead},
                 {"a read while it plays", ReaderHold::LaterRead},
                 {"a seek", ReaderHold::Seek},
                 {"the release", ReaderHold::Release}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        StuckGraphFake::Events events;
        readerEvents = &events;
        readerHold = c.Hold;
        graphRequests = 0;
        const size_t givenUp = LogCount(ReaderGivenUp);
        const int32_t blocks = Memory_GetBlockCount();
        const LONG movies = LiveMovieCount();
        DWORD started = GetTickCount();
        const int graph = LoadGraphFile(PlatformMoviePath("counted.webm").c_str(), 0);
        DWORD took = GetTickCount() - started;
        if (c.Hold == ReaderHold::FirstRead) {
            EXPECT_EQ(graph, -1);
            ExpectGivenUpInTime(took);
            EXPECT_EQ(graphRequests, 0) << "DirectShow is not asked";
        } else {
            ASSERT_GE(graph, 0);
            MovieRecord* movie = MovieOf(graph);
            ASSERT_NE(movie->SourceReader, nullptr);
            EXPECT_EQ(DrawAndReadFrame(graph), 0);
            if (c.Hold == ReaderHold::LaterRead) {
                static_cast<HoldingReader*>(movie->SourceReader)->HoldRead(3);
                StartMovie(graph, 1, 1.0);
                int shown = 0;
                DWORD longest = 0;
                started = GetTickCount();
                while (movie->Playing && GetTickCount() - started < 10000) {
                    const DWORD before = GetTickCount();
                    shown = DrawAndReadFrame(graph);
                    longest = std::max(longest, GetTickCount() - before);
                    Sleep(5);
                }
                ExpectGivenUpInTime(longest);
                EXPECT_EQ(movie->Playing, 0);
                EXPECT_EQ(movie->SourceReader, nullptr);
                Sleep(100);
                EXPECT_EQ(DrawAndReadFrame(graph), shown) << "the movie stands on its last frame";
            } else if (c.Hold == ReaderHold::Seek) {
                started = GetTickCount();
                EXPECT_EQ(MovieWin_MF_Seek(movie, 10), -1);
                ExpectGivenUpInTime(GetTickCount() - started);
                EXPECT_EQ(DrawAndReadFrame(graph), 0);
            }
            started = GetTickCount();
            EXPECT_EQ(DeleteGraph(graph), 0);
            took = GetTickCount() - started;
            if (c.Hold == ReaderHold::Release) {
                ExpectGivenUpInTime(took);
            } else {
                EXPECT_LT(took, 1000u);
            }
        }
        EXPECT_EQ(WaitForSingleObject(events.Entered, 0), WAIT_OBJECT_0);
        EXPECT_EQ(LogCount(ReaderGivenUp), givenUp + 1);
        EXPECT_EQ(LiveMovieCount(), movies);
        SetEvent(events.Go);
        EXPECT_EQ(WaitForSingleObject(events.Gone, 10000), WAIT_OBJECT_0) << "the reader goes once it answers";
        EXPECT_TRUE(BlocksReturnTo(blocks, 3000)) << Memory_GetBlockCount() - blocks << " blocks left";
    }
    readerEvents = nullptr;
}

// A DirectShow graph whose Run never answers: playing the movie gives up within the time limit and says
// so in the log; the movie stands on its first frame, is deleted at once, and the graph with the library's
// renderer in it goes once Run returns.
TEST_F(MoviePlatformWaitTest, AGraphThatNeverRunsIsGivenUp) {
    WinAPITable.MFCreateSourceReaderFromURL = nullptr;  // Media Foundation would take the file first
    const int warm = OpenMovie(Wide(PlatformMoviePath("counted.avi")));
    ASSERT_GE(warm, 0);
    EXPECT_EQ(Handle_Delete(warm, 0, 0), 0);
    ASSERT_EQ(MediaCall_TimeLimit(), MediaCall_TimeLimitMs);
    StuckGraphFake::Events events;
    events.Holds = StuckGraphFake::HoldRun;
    const int32_t blocks = Memory_GetBlockCount();
    const LONG objects = StrmBase_GetObjectCount();
    {
        StuckGraphFake::Installed stuckGraphs(&events);
        const int graph = LoadGraphFile(PlatformMoviePath("counted.avi").c_str(), 0);
        ASSERT_GE(graph, 0);
        MovieRecord* movie = MovieOf(graph);
        ASSERT_NE(movie->GraphBuilder, nullptr);
        EXPECT_EQ(DrawAndReadFrame(graph), 0);
        // Started as a start call would (StartMovie expects it to play).
        movie->PlayType = 3;
        movie->Playing = 1;
        const DWORD started = GetTickCount();
        EXPECT_EQ(Movie_ResumeAll(), 0);
        ExpectGivenUpInTime(GetTickCount() - started);
        EXPECT_EQ(WaitForSingleObject(events.Entered, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(WindowTest::LogContains(u8"DirectShow のフィルタグラフが時間内に応答しなかったため中止しました"));
        EXPECT_EQ(movie->Playing, 0);
        EXPECT_EQ(movie->GraphBuilder, nullptr);
        EXPECT_EQ(DrawAndReadFrame(graph), 0) << "the movie stands on its first frame";
        const DWORD deleting = GetTickCount();
        EXPECT_EQ(DeleteGraph(graph), 0);
        EXPECT_LT(GetTickCount() - deleting, 1000u);
    }
    EXPECT_EQ(LiveMovieCount(), 0);
    SetEvent(events.Go);
    EXPECT_TRUE(WindowTest::PumpUntil([&] { return WaitForSingleObject(events.Gone, 0) == WAIT_OBJECT_0; }))
        << "the graph goes once Run returns";
    EXPECT_TRUE(BlocksReturnTo(blocks, 3000)) << Memory_GetBlockCount() - blocks << " blocks left";
    for (int waited = 0; waited < 3000 && StrmBase_GetObjectCount() > objects; waited += 10) Sleep(10);
    EXPECT_EQ(StrmBase_GetObjectCount(), objects) << "the movie renderer is gone too";
}
