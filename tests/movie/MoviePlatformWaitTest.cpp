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

#include "ArchivedMovieSupport.h"
#include "PlatformReaderFront.h"
#include "TheoraTestSupport.h"
#include "../foundation/BlockCountWait.h"
#include "foundation/VtWinAPI.h"
#include "movie/VtMediaCall.h"
#include "movie/VtMovieMediaFoundation.h"
#include "movie/VtMovieWin.h"
#include "movie/directshow/VtUseCStrmBaseFilter.h"
#include "sound/VtSoundConvertMF.h"
#include "sound/VtSoundHandle.h"

#include "../fakes/stuck_graph/StuckFilterGraph.h"

using namespace Vantrel;
using namespace TheoraTest;
using FoundationTest::BlocksReturnTo;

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
        // The files given up here are opened again by other tests.
        MediaCall_Input_ForgetAll();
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

// Which call of a Media Foundation reader never answers (until the test lets it go); or every call of the
// open answers slowly (each within the limit); or the duration query answers at once with the code a
// Windows wait gives on its time-out.
enum class ReaderHold { FirstRead, LaterRead, Seek, Release, SlowOpen, TimeoutCode };
// How long each call of a slow open takes.
constexpr DWORD SlowCallMs = 4000;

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
        Slow();
        return Real->ReadSample(stream, control, actual, flags, time, sample);
    }
    HRESULT STDMETHODCALLTYPE GetCurrentMediaType(DWORD stream, IMFMediaType** type) override {
        Slow();
        return Real->GetCurrentMediaType(stream, type);
    }
    HRESULT STDMETHODCALLTYPE SetCurrentMediaType(DWORD stream, DWORD* reserved, IMFMediaType* type) override {
        Slow();
        return Real->SetCurrentMediaType(stream, reserved, type);
    }
    HRESULT STDMETHODCALLTYPE GetPresentationAttribute(DWORD stream, REFGUID attribute, PROPVARIANT* value) override {
        if (Hold == ReaderHold::TimeoutCode) return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        Slow();
        return Real->GetPresentationAttribute(stream, attribute, value);
    }

    // A later read holds: the `reads`-th from now.
    void HoldRead(LONG reads) { HeldRead = Reads + reads; }

private:
    void Wait() {
        SetEvent(Signals->Entered);
        WaitForSingleObject(Signals->Go, 60000);
    }
    void Slow() {
        if (Hold != ReaderHold::SlowOpen) return;
        SetEvent(Signals->Entered);
        Sleep(SlowCallMs);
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
        // The same file is opened by the next case: a file given up is refused from then on.
        MediaCall_Input_ForgetAll();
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

namespace {

// Has the platform load its decoders (a first open through Media Foundation), so that the calls after
// it have the time limit, not the longer one of the process's first call.
void WarmPlatform() {
    const int warm = OpenMovie(Wide(PlatformMoviePath("counted.webm")));
    ASSERT_GE(warm, 0);
    EXPECT_EQ(Handle_Delete(warm, 0, 0), 0);
    ASSERT_EQ(MediaCall_TimeLimit(), MediaCall_TimeLimitMs);
}

// Polls (pumping messages) until the condition holds or 10 s have passed.
template <typename Condition>
bool Within10s(Condition condition) {
    for (int waited = 0; waited < 10000; waited += 10) {
        if (condition()) return true;
        Sleep(10);
    }
    return condition();
}

// Media Foundation reader creations by path, scripted: a path inside the test's archive answers at once
// as the platform does (no such file); another (a temporary copy) holds until Go and then goes on for
// real, or with DelayMs set answers for real that much later.
struct CreationScript {
    HANDLE Entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE Go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE Finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD DelayMs = 0;
    volatile LONG Calls = 0;
    wchar_t Copy[MAX_PATH] = {};
    ~CreationScript() {
        CloseHandle(Entered);
        CloseHandle(Go);
        CloseHandle(Finished);
    }
};
CreationScript* creations = nullptr;
HRESULT WINAPI ScriptedReaderFromURL(LPCWSTR url, IMFAttributes* attributes, IMFSourceReader** reader) {
    InterlockedIncrement(&creations->Calls);
    if (wcsstr(url, L"\\packed\\") != nullptr) return realReaderFromURL(url, attributes, reader);
    wcsncpy(creations->Copy, url, MAX_PATH - 1);
    if (creations->DelayMs != 0) {
        Sleep(creations->DelayMs);
        return realReaderFromURL(url, attributes, reader);
    }
    SetEvent(creations->Entered);
    WaitForSingleObject(creations->Go, 60000);
    const HRESULT hr = realReaderFromURL(url, attributes, reader);
    SetEvent(creations->Finished);
    return hr;
}

// Puts the platform's state of having loaded its decoders back as it was.
class PlatformLoadedGuard {
public:
    explicit PlatformLoadedGuard(LONG loaded) : Saved(MediaCall_SetPlatformLoaded(loaded)) {}
    ~PlatformLoadedGuard() { MediaCall_SetPlatformLoaded(Saved); }

private:
    LONG Saved;
};

constexpr const char8_t* RefusedForEveryPlayer =
    u8"プラットフォームのデコーダーが応答しなかったため、このムービーはほかの再生方法でも開きません";

}  // namespace

// A movie inside an archive is read from a temporary copy: when the reader's making on the copy is given
// up, the open refuses the movie without a second wait (DirectShow stands on the same decoders) and says
// so; the copy stays as long as the given-up call may read it and goes with it; the same bytes opened
// again are refused at once, without the platform.
TEST_F(MoviePlatformWaitTest, AnArchivedMovieGivenUpIsRefusedForEveryPlayer) {
    WarmPlatform();
    const std::wstring folder = PackMoviesIntoArchive();
    ASSERT_FALSE(folder.empty());
    CreationScript script;
    creations = &script;
    realReaderFromURL = reader_;
    WinAPITable.MFCreateSourceReaderFromURL = ScriptedReaderFromURL;
    WinAPITable.CoCreateInstance = CountingCoCreate;
    graphRequests = 0;
    DWORD started = GetTickCount();
    EXPECT_EQ(OpenMovie(folder + L"counted.webm"), -1);
    ExpectGivenUpInTime(GetTickCount() - started);
    EXPECT_EQ(script.Calls, 2) << "the archive's path, then the copy";
    EXPECT_EQ(graphRequests, 0) << "DirectShow is not asked";
    EXPECT_TRUE(WindowTest::LogContains(RefusedForEveryPlayer));
    const std::wstring copy = script.Copy;
    EXPECT_EQ(FileBytes(copy.c_str()), (int64_t)ReadFileBytes(PlatformMoviePath("counted.webm")).size())
        << "the copy stays while the call given up may read it";
    started = GetTickCount();
    EXPECT_EQ(OpenMovie(folder + L"counted.webm"), -1);
    EXPECT_LT(GetTickCount() - started, 2000u);
    EXPECT_EQ(script.Calls, 2) << "the same bytes are not handed to the platform again";
    EXPECT_TRUE(WindowTest::LogContains(u8"以前にプラットフォームのデコーダーが応答しなかったムービーのため開きません"));
    EXPECT_EQ(LiveMovieCount(), 0);
    SetEvent(script.Go);
    EXPECT_EQ(WaitForSingleObject(script.Finished, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(Within10s([&] { return FileBytes(copy.c_str()) == -1; })) << "the copy goes with the call";
    EXPECT_TRUE(Within10s([] { return MediaCall_GivenUpCount() == 0; }));
    creations = nullptr;
    DeleteFileA("packed.vta");
}

// A first call that fails at once (Media Foundation cannot open a path inside an archive) loads no
// decoders: the call that does (on the copy) still has the longer limit of the process's first calls.
TEST_F(MoviePlatformWaitTest, AFirstCallThatFailsAtOnceLeavesTheLongerLimit) {
    const std::wstring folder = PackMoviesIntoArchive();
    ASSERT_FALSE(folder.empty());
    PlatformLoadedGuard notLoaded(0);
    CreationScript script;
    script.DelayMs = MediaCall_TimeLimitMs + 1500;
    creations = &script;
    realReaderFromURL = reader_;
    WinAPITable.MFCreateSourceReaderFromURL = ScriptedReaderFromURL;
    const int movie = OpenMovie(folder + L"counted.webm");
    EXPECT_GE(movie, 0) << "the slow first making of a reader was given up";
    EXPECT_EQ(script.Calls, 2);
    if (movie >= 0) EXPECT_EQ(Handle_Delete(movie, 0, 0), 0);
    EXPECT_EQ(MediaCall_TimeLimit(), MediaCall_TimeLimitMs) << "a reader made loads the decoders";
    creations = nullptr;
    DeleteFileA("packed.vta");
}

// A reader whose every call answers slowly, each within the time limit: the open as a whole is given up
// within its own limit (the call limit and MediaCall_OpenExtraMs), not after the sum of its calls.
TEST_F(MoviePlatformWaitTest, AWholeOpenHasOneTimeLimit) {
    WarmPlatform();
    StuckGraphFake::Events events;
    readerEvents = &events;
    readerHold = ReaderHold::SlowOpen;
    realReaderFromURL = reader_;
    WinAPITable.MFCreateSourceReaderFromURL = HoldingReaderFromURL;
    WinAPITable.CoCreateInstance = CountingCoCreate;
    graphRequests = 0;
    const DWORD started = GetTickCount();
    EXPECT_EQ(OpenMovie(Wide(PlatformMoviePath("counted.webm"))), -1);
    const DWORD took = GetTickCount() - started;
    EXPECT_LT(took, MediaCall_TimeLimitMs + MediaCall_OpenExtraMs + 2000);
    EXPECT_GE(took + 50, MediaCall_TimeLimitMs + MediaCall_OpenExtraMs);
    EXPECT_EQ(graphRequests, 0) << "the open's time is spent for every player";
    EXPECT_EQ(WaitForSingleObject(events.Gone, 20000), WAIT_OBJECT_0) << "the reader goes once its call returns";
    EXPECT_TRUE(Within10s([] { return MediaCall_GivenUpCount() == 0; }));
    readerEvents = nullptr;
}

// A platform answer that happens to be the code of a wait's time-out is an answer like any other: the
// open fails there as on any failure and goes on to DirectShow, which plays the movie.
TEST_F(MoviePlatformWaitTest, ATimeOutCodeFromThePlatformIsNoGivingUp) {
    WarmPlatform();
    StuckGraphFake::Events events;
    readerEvents = &events;
    readerHold = ReaderHold::TimeoutCode;
    realReaderFromURL = reader_;
    WinAPITable.MFCreateSourceReaderFromURL = HoldingReaderFromURL;
    WinAPITable.CoCreateInstance = CountingCoCreate;
    graphRequests = 0;
    const size_t refused = LogCount(RefusedForEveryPlayer);
    const int movie = OpenMovie(Wide(PlatformMoviePath("counted.webm")));
    EXPECT_GE(movie, 0);
    EXPECT_GE(graphRequests, 1) << "DirectShow was not tried";
    if (movie >= 0) EXPECT_EQ(Handle_Delete(movie, 0, 0), 0);
    EXPECT_EQ(LogCount(RefusedForEveryPlayer), refused);
    readerEvents = nullptr;
}

// A Media Foundation movie whose read is given up while it is played (Movie_ResumeAll after a seek, as a
// start call makes) stands on its frame without its sound, also when the window is deactivated and
// activated again.
TEST_F(MoviePlatformWaitTest, APlayWhoseReadIsGivenUpLeavesTheSoundStill) {
    WarmPlatform();
    StuckGraphFake::Events events;
    readerEvents = &events;
    readerHold = ReaderHold::LaterRead;
    realReaderFromURL = reader_;
    WinAPITable.MFCreateSourceReaderFromURL = HoldingReaderFromURL;
    const int graph = LoadGraphFile(PlatformMoviePath("sound.avi").c_str(), 0);
    ASSERT_GE(graph, 0);
    MovieRecord* movie = MovieOf(graph);
    ASSERT_NE(movie->SourceReader, nullptr);
    ASSERT_GT(movie->Sound, 0) << "the movie's sound was not loaded";
    EXPECT_EQ(DrawAndReadFrame(graph), 0);
    // Paused, the frame sought is read when it is next wanted: by the play.
    ASSERT_EQ(MovieWin_MF_Seek(movie, 5), 0);
    static_cast<HoldingReader*>(movie->SourceReader)->HoldRead(1);
    movie->PlayType = 1;
    movie->Playing = 1;
    const DWORD started = GetTickCount();
    EXPECT_EQ(Movie_ResumeAll(), 0);
    ExpectGivenUpInTime(GetTickCount() - started);
    EXPECT_EQ(WaitForSingleObject(events.Entered, 0), WAIT_OBJECT_0);
    EXPECT_NE(IsSoundPlaying(movie->Sound), 1) << "the sound plays under a picture that stands";
    EXPECT_EQ(movie->Paused, 1);
    EXPECT_EQ(movie->Playing, 0);
    // Deactivated and activated: it still stands, quietly.
    StartSoundPlayback(movie->Sound, 1, 0);
    movie->Playing = 1;
    movie->Paused = 0;
    EXPECT_EQ(Movie_PauseAll(), 0);
    EXPECT_NE(IsSoundPlaying(movie->Sound), 1) << "a deactivated window does not pause the movie's sound";
    EXPECT_EQ(movie->Paused, 1);
    EXPECT_EQ(Movie_ResumeAll(), 0);
    EXPECT_NE(IsSoundPlaying(movie->Sound), 1);
    EXPECT_EQ(DeleteGraph(graph), 0);
    SetEvent(events.Go);
    EXPECT_EQ(WaitForSingleObject(events.Gone, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(Within10s([] { return MediaCall_GivenUpCount() == 0; }));
    readerEvents = nullptr;
}

// A movie from an archive whose read is given up: deleting it deletes its sound (which reads the same
// temporary copy) first, and the copy goes once the call given up lets go of it; nothing is left behind.
TEST_F(MoviePlatformWaitTest, TheCopyOfAMovieGivenUpGoesAfterItsSoundAndItsCall) {
    WarmPlatform();
    const std::wstring folder = PackMoviesIntoArchive();
    ASSERT_FALSE(folder.empty());
    StuckGraphFake::Events events;
    readerEvents = &events;
    readerHold = ReaderHold::LaterRead;
    realReaderFromURL = reader_;
    WinAPITable.MFCreateSourceReaderFromURL = HoldingReaderFromURL;
    const int graph = LoadGraphFileExW((folder + L"sound.avi").c_str(), 0, 0, 0);
    ASSERT_GE(graph, 0);
    MovieRecord* movie = MovieOf(graph);
    ASSERT_NE(movie->SourceReader, nullptr);
    ASSERT_EQ(movie->TempCopy, 1);
    ASSERT_GT(movie->Sound, 0);
    const std::wstring copy = movie->PlayerPath;
    ASSERT_EQ(MovieWin_MF_Seek(movie, 5), 0);
    static_cast<HoldingReader*>(movie->SourceReader)->HoldRead(1);
    EXPECT_EQ(MovieWin_MF_DecodeFrame(movie, 1, 0, 0), -1);
    EXPECT_EQ(movie->SourceReader, nullptr);
    EXPECT_EQ(DeleteGraph(graph), 0);
    EXPECT_GT(FileBytes(copy.c_str()), 0) << "the copy goes before the call given up lets go of it";
    SetEvent(events.Go);
    EXPECT_EQ(WaitForSingleObject(events.Gone, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(Within10s([&] { return FileBytes(copy.c_str()) == -1; })) << "the temporary copy is left behind";
    EXPECT_TRUE(Within10s([] { return MediaCall_GivenUpCount() == 0; }));
    readerEvents = nullptr;
    DeleteFileA("packed.vta");
}

// The position queries of a DirectShow graph are bounded like its other calls: at the open (the stop
// position) and while it plays to its end (the current position).
TEST_F(MoviePlatformWaitTest, GraphPositionQueriesAreGivenUp) {
    WinAPITable.MFCreateSourceReaderFromURL = nullptr;  // Media Foundation would take the file first
    const int warm = OpenMovie(Wide(PlatformMoviePath("counted.avi")));
    ASSERT_GE(warm, 0);
    EXPECT_EQ(Handle_Delete(warm, 0, 0), 0);
    ASSERT_EQ(MediaCall_TimeLimit(), MediaCall_TimeLimitMs);
    for (const unsigned hold : {unsigned(StuckGraphFake::HoldStopPosition), unsigned(StuckGraphFake::HoldCurrentPosition)}) {
        SCOPED_TRACE(hold);
        StuckGraphFake::Events events;
        events.Holds = hold;
        const LONG objects = StrmBase_GetObjectCount();
        {
            StuckGraphFake::Installed stuckGraphs(&events);
            DWORD started = GetTickCount();
            const int graph = LoadGraphFile(PlatformMoviePath("counted.avi").c_str(), 0);
            DWORD took = GetTickCount() - started;
            if (hold == StuckGraphFake::HoldStopPosition) {
                EXPECT_EQ(graph, -1);
                ExpectGivenUpInTime(took);
            } else {
                ASSERT_GE(graph, 0);
                MovieRecord* movie = MovieOf(graph);
                StartMovie(graph, 1, 1.0);
                DWORD longest = 0;
                started = GetTickCount();
                // The movie's update, where the position is asked for, is timed apart from the drawing.
                while (movie->Playing && GetTickCount() - started < 20000) {
                    const DWORD before = GetTickCount();
                    Movie_Update(movie->Header.Handle, 0);
                    longest = std::max(longest, GetTickCount() - before);
                    DrawAndReadFrame(graph);
                    Sleep(5);
                }
                ExpectGivenUpInTime(longest);
                EXPECT_EQ(movie->Playing, 0);
                EXPECT_EQ(DeleteGraph(graph), 0);
            }
        }
        EXPECT_EQ(WaitForSingleObject(events.Entered, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(WindowTest::LogContains(u8"DirectShow のフィルタグラフが時間内に応答しなかったため中止しました"));
        SetEvent(events.Go);
        EXPECT_TRUE(WindowTest::PumpUntil([&] { return WaitForSingleObject(events.Gone, 0) == WAIT_OBJECT_0; }));
        EXPECT_TRUE(Within10s([&] { return StrmBase_GetObjectCount() == objects; })) << "the movie renderer is gone too";
        MediaCall_Input_ForgetAll();
    }
}

namespace {

// A Media Foundation reader creation for a sound that keeps the library's byte stream and answers only
// when let go; then it tries the stream as a platform thread that wakes up late would.
struct StuckByteStreamPlatform {
    HANDLE Entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE Go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE Finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HRESULT LateRead = S_OK, LateSeek = S_OK, LateBeginRead = S_OK;
    ~StuckByteStreamPlatform() {
        CloseHandle(Entered);
        CloseHandle(Go);
        CloseHandle(Finished);
    }
};
StuckByteStreamPlatform* stuckBytes = nullptr;
HRESULT WINAPI StuckByteStreamReader(IMFByteStream* stream, IMFAttributes*, IMFSourceReader** reader) {
    *reader = nullptr;
    stream->AddRef();
    SetEvent(stuckBytes->Entered);
    WaitForSingleObject(stuckBytes->Go, 60000);
    uint8_t bytes[64];
    ULONG got = 0;
    QWORD position = 0;
    stuckBytes->LateRead = stream->Read(bytes, sizeof(bytes), &got);
    stuckBytes->LateSeek = stream->Seek(msoBegin, 16, 0, &position);
    stuckBytes->LateBeginRead = stream->BeginRead(bytes, sizeof(bytes), nullptr, nullptr);
    stream->Release();
    SetEvent(stuckBytes->Finished);
    return E_FAIL;
}

int MFShutdowns = 0;
HRESULT WINAPI CountingMFShutdown() {
    ++MFShutdowns;
    return S_OK;
}

}  // namespace

// The library ends while three calls are still inside the platform (a movie's reader creation, a movie's
// graph build with the library's renderer in it, a sound's reader creation with the library's byte
// stream): the end takes no longer than usual, leaves Media Foundation started (no MFShutdown under
// them), and the calls that come back after it -- while the library is ended, and after it started
// again -- let go of everything without the library; a later start plays movies again.
TEST_F(MoviePlatformWaitTest, TheLibraryEndsWithCallsStuckAndStartsAgain) {
    WarmPlatform();
    const LONG objects = StrmBase_GetObjectCount();
    const LONG blocks = MediaCall_BlockCount();
    // A movie's reader creation.
    CreationScript script;
    creations = &script;
    realReaderFromURL = reader_;
    WinAPITable.MFCreateSourceReaderFromURL = ScriptedReaderFromURL;
    EXPECT_EQ(OpenMovie(Wide(PlatformMoviePath("counted.webm"))), -1);
    // A movie's graph build.
    WinAPITable.MFCreateSourceReaderFromURL = nullptr;
    StuckGraphFake::Events graphEvents;
    {
        StuckGraphFake::Installed stuckGraphs(&graphEvents);
        EXPECT_EQ(OpenMovie(Wide(PlatformMoviePath("counted.avi"))), -1);
    }
    // A sound's reader creation.
    WinAPITable.MFCreateSourceReaderFromURL = reader_;
    StuckByteStreamPlatform bytes;
    stuckBytes = &bytes;
    const auto realByteStreamReader = WinAPITable.MFCreateSourceReaderFromByteStream;
    WinAPITable.MFCreateSourceReaderFromByteStream = StuckByteStreamReader;
    SoundLoadParam param;
    Sound_LoadParam_Init(&param);
    param.ConvertDisableFlags = ~SoundConvertDisable_MediaFoundation;
    EXPECT_EQ(LoadSoundFromFileWithParam(&param, Wide(PlatformMoviePath("sound.avi")).c_str(), 1, -1, 0, 0), -1);
    WinAPITable.MFCreateSourceReaderFromByteStream = realByteStreamReader;
    EXPECT_EQ(MediaCall_GivenUpCount(), 3);

    MFShutdowns = 0;
    WinAPITable.MFShutdown = CountingMFShutdown;
    DWORD started = GetTickCount();
    TerminateLibrary();
    EXPECT_LT(GetTickCount() - started, 10000u);
    EXPECT_EQ(MFShutdowns, 0) << "Media Foundation was shut down under calls still inside it";
    EXPECT_EQ(MovieWin_IsMediaFoundationStarted(), 1);

    // Two calls come back while the library is ended.
    SetEvent(script.Go);
    SetEvent(bytes.Go);
    EXPECT_EQ(WaitForSingleObject(script.Finished, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(bytes.Finished, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(bytes.LateRead, E_FAIL);
    EXPECT_EQ(bytes.LateSeek, E_FAIL);
    EXPECT_EQ(bytes.LateBeginRead, E_FAIL);
    EXPECT_TRUE(Within10s([] { return MediaCall_GivenUpCount() == 1; }));

    // The library starts again; the graph comes back after that.
    SetScreenResolution(128, 96, 32, 60);
    ASSERT_EQ(SetHardwareGraphicsEnable(0), 0);
    ASSERT_EQ(InitializeLibrary(), 0);
    ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_BACK), 0);
    SetEvent(graphEvents.Go);
    EXPECT_TRUE(WindowTest::PumpUntil([&] { return WaitForSingleObject(graphEvents.Gone, 0) == WAIT_OBJECT_0; }));
    EXPECT_TRUE(Within10s([] { return MediaCall_GivenUpCount() == 0; }));
    EXPECT_TRUE(Within10s([&] { return StrmBase_GetObjectCount() == objects; })) << "the movie renderer is gone too";
    EXPECT_TRUE(Within10s([&] { return MediaCall_BlockCount() <= blocks; }))
        << MediaCall_BlockCount() - blocks << " blocks of the calls left";
    // The players work again (on bytes not given up before).
    reader_ = WinAPITable.MFCreateSourceReaderFromURL;
    MediaCall_Input_ForgetAll();
    const int movie = OpenMovie(Wide(PlatformMoviePath("counted.webm")));
    EXPECT_GE(movie, 0);
    if (movie >= 0) EXPECT_EQ(Handle_Delete(movie, 0, 0), 0);
    realCoCreate = WinAPITable.CoCreateInstance;
    creations = nullptr;
    stuckBytes = nullptr;
}

namespace {

// A work item of the platform's standard queue that holds on until the test lets it go: the queue carries
// out one item at a time, so whatever the platform's objects queue behind it waits too.
struct HeldWorkItem : IMFAsyncCallback {
    HANDLE Go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    volatile LONG References = 1;
    volatile LONG Invoked = 0;
    ~HeldWorkItem() { CloseHandle(Go); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IMFAsyncCallback) {
            AddRef();
            *object = static_cast<IMFAsyncCallback*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&References)); }
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(InterlockedDecrement(&References)); }
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult*) override {
        InterlockedIncrement(&Invoked);
        WaitForSingleObject(Go, 30000);
        return S_OK;
    }
};

}  // namespace

// Media Foundation is not shut down under an item its standard work queue is still carrying out (under
// Wine its shut-down tears the queue down under it): the shut-down waits a bounded while, leaves the
// platform started and says so; once the queue has got through, the next shut-down ends it.
TEST_F(MoviePlatformWaitTest, MediaFoundationIsNotShutDownUnderItsBusyWorkQueue) {
    ASSERT_EQ(MovieWin_StartupMediaFoundation(), 0);
    const HMODULE mfplat = GetModuleHandleA("mfplat.dll");
    ASSERT_NE(mfplat, nullptr);
    const auto put = reinterpret_cast<HRESULT(WINAPI*)(DWORD, IMFAsyncCallback*, IUnknown*)>(
        reinterpret_cast<void*>(GetProcAddress(mfplat, "MFPutWorkItem")));
    ASSERT_NE(put, nullptr);
    const auto realShutdown = WinAPITable.MFShutdown;
    HeldWorkItem item;
    ASSERT_EQ(put(MFASYNC_CALLBACK_QUEUE_STANDARD, &item, nullptr), S_OK);
    EXPECT_TRUE(Within10s([&] { return item.Invoked == 1; }));
    constexpr const char8_t* KeptStarted = u8"Media Foundation の作業キューが時間内に空かなかったため Media Foundation を終了しません";
    const size_t keptBefore = LogCount(KeptStarted);
    MFShutdowns = 0;
    WinAPITable.MFShutdown = CountingMFShutdown;
    const DWORD started = GetTickCount();
    EXPECT_EQ(MovieWin_ShutdownMediaFoundation(), 0);
    const DWORD took = GetTickCount() - started;
    EXPECT_GE(took + 50, MovieWin_WorkQueueWaitMs);
    EXPECT_LT(took, MovieWin_WorkQueueWaitMs + 3000);
    EXPECT_EQ(MFShutdowns, 0) << "Media Foundation was shut down under an item of its work queue";
    EXPECT_EQ(MovieWin_IsMediaFoundationStarted(), 1);
    EXPECT_EQ(LogCount(KeptStarted), keptBefore + 1);

    SetEvent(item.Go);
    EXPECT_TRUE(Within10s([&] { return item.References == 1; })) << "the platform let go of the item";
    EXPECT_EQ(MovieWin_ShutdownMediaFoundation(), 0);
    EXPECT_EQ(MFShutdowns, 1);
    EXPECT_EQ(MovieWin_IsMediaFoundationStarted(), 0);
    // The counting entry stood in for the platform's shut-down: the platform's start-up is ended here.
    WinAPITable.MFShutdown = realShutdown;
    realShutdown();
}

namespace {

struct LateCall {
    volatile LONG BodyRan = 0;
    volatile LONG Released = 0;
};
HRESULT LateCallBody(void* context) {
    InterlockedIncrement(&static_cast<LateCall*>(context)->BodyRan);
    return S_OK;
}
void LateCallRelease(void* context) { InterlockedIncrement(&static_cast<LateCall*>(context)->Released); }
HRESULT NothingToDo(void*) { return S_OK; }

}  // namespace

// A call given up before its helper thread took it (the thread not yet scheduled) never runs its body
// later, when the caller (perhaps the library) has long gone on; what it owns is let go of all the same.
TEST_F(MoviePlatformWaitTest, ACallGivenUpBeforeItsThreadTookItNeverRuns) {
    const std::set<DWORD> before = ProcessThreads();
    MediaCallWorker* worker = MediaCall_Worker_Create();
    ASSERT_NE(worker, nullptr);
    // A first call brings the helper thread to its wait for the next one.
    HRESULT result = E_FAIL;
    ASSERT_EQ(MediaCall_Worker_Run(worker, NothingToDo, nullptr, nullptr, 10000, &result), MediaCall_Returned);
    std::vector<DWORD> added;
    for (DWORD id : ProcessThreads())
        if (before.count(id) == 0) added.push_back(id);
    ASSERT_EQ(added.size(), 1u) << "the helper thread is the one thread made";
    const HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, added[0]);
    ASSERT_NE(thread, nullptr);
    ASSERT_NE(SuspendThread(thread), DWORD(-1));
    const LONG givenUp = MediaCall_GivenUpCount();
    LateCall call;
    EXPECT_EQ(MediaCall_Worker_Run(worker, LateCallBody, LateCallRelease, &call, 200, &result), MediaCall_GivenUp);
    EXPECT_EQ(MediaCall_GivenUpCount(), givenUp + 1);
    MediaCall_Worker_Destroy(worker);
    ResumeThread(thread);
    CloseHandle(thread);
    EXPECT_TRUE(Within10s([&] { return call.Released == 1 && MediaCall_GivenUpCount() == givenUp; }));
    EXPECT_EQ(call.BodyRan, 0) << "the call's body ran after it was given up";
}
