// Opening a damaged movie never hangs: truncated copies of an Ogg Theora movie are refused by the
// library itself, without asking the platform players (which may get stuck on them); a Media Foundation
// reader that never answers (a scripted MFCreateSourceReaderFromURL in the system function table) and a
// DirectShow graph whose RenderFile never answers (a scripted filter graph around the system's) are given
// up within the platform time limit, and what they hold goes once they return.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
