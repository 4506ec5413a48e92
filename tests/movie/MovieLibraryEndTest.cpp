// The library's end with a movie still open whose sound the sound system's end leaves to a processing
// thread stuck in its pass (held in the system's time query, with the sound handles' lock taken): the
// movie's end forgets the sound instead of waiting for that lock, the end keeps its bound, and once the
// thread has ended the next start takes the sound back and leaves nothing behind (a movie deleted while
// the sound system runs still deletes its sound). A Theora movie, whose sound the movie module loads, and
// a Media Foundation movie, whose sound its player loads.
#include "TheoraTestSupport.h"

#include "foundation/VtWinAPI.h"
#include "movie/VtMediaCall.h"
#include "sound/VtSoundHandle.h"
#include "sound/VtSoundWin.h"

using namespace Vantrel;
using namespace TheoraTest;

namespace {

// The processing pass held in the system's time query (it reads the clock with the sound handles' lock
// taken) while armed, until let go (at most a minute).
decltype(WinAPITable.timeGetTime) systemTimeGetTime = nullptr;
volatile LONG holdPass = 0;
HANDLE passHeld = nullptr, passRelease = nullptr;

DWORD WINAPI TimeGetTimeHoldingThePass() {
    if (InterlockedCompareExchange(&holdPass, 0, 0) != 0 && GetCurrentThreadId() == SoundWinState.ProcessThreadId) {
        SetEvent(passHeld);
        WaitForSingleObject(passRelease, 60000);
    }
    return systemTimeGetTime();
}

// Lets the pass go when the end has not returned within its bound, so that the program goes on.
struct EndWatch {
    HANDLE Returned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD Bound = 0;
    volatile LONG Overran = 0;
    ~EndWatch() { CloseHandle(Returned); }
};

DWORD WINAPI WatchTheEnd(LPVOID parameter) {
    EndWatch* watch = static_cast<EndWatch*>(parameter);
    if (WaitForSingleObject(watch->Returned, watch->Bound) != WAIT_OBJECT_0) {
        InterlockedExchange(&watch->Overran, 1);
        InterlockedExchange(&holdPass, 0);
        SetEvent(passRelease);
    }
    return 0;
}

struct MovieCase {
    const char* Name;
    std::string Path;
    int Theora;
};
void PrintTo(const MovieCase& c, std::ostream* out) { *out << c.Name; }

class MovieLibraryEndTest : public SoftwareMovieTest, public ::testing::WithParamInterface<MovieCase> {
protected:
    void SetUp() override {
        SoftwareMovieTest::SetUp();
        if (HasFatalFailure()) return;
        passHeld = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        passRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        systemTimeGetTime = WinAPITable.timeGetTime;
        WinAPITable.timeGetTime = TimeGetTimeHoldingThePass;
    }
    void TearDown() override {
        // The pass goes on every path; a thread the end left then ends, and a start takes back what it
        // was left (the memory, the log's lock and the system function table among it) before the end
        // below checks that nothing is left.
        InterlockedExchange(&holdPass, 0);
        if (passRelease != nullptr) SetEvent(passRelease);
        if (HANDLE left = SoundWinState.ProcessThreadLeft) WaitForSingleObject(left, 20000 * EmulationFactor());
        if (WinAPITable.timeGetTime == TimeGetTimeHoldingThePass) WinAPITable.timeGetTime = systemTimeGetTime;
        if (LibraryCore.Initialised == 0 && SoundWinState.ProcessThreadLeft != nullptr) {
            EXPECT_EQ(InitializeLibrary(), 0);
        }
        MediaCall_Input_ForgetAll();
        SoftwareMovieTest::TearDown();
        for (HANDLE* event : {&passHeld, &passRelease}) {
            if (*event != nullptr) CloseHandle(*event);
            *event = nullptr;
        }
    }
};

}  // namespace

TEST_P(MovieLibraryEndTest, TheEndKeepsItsBoundWithAMoviesSoundLeftToAStuckProcessingThread) {
    const MovieCase& c = GetParam();
    if (SoundWinState.ProcessThread == nullptr) GTEST_SKIP() << "one processor: no processing thread";
    // The movie and its sound, loaded by the movie's own road.
    const auto openMovie = [&c](HandleValue* sound) {
        MovieOpenSettings settings;
        Movie_InitOpenSettings(&settings);
        const int handle = Movie_Open(-1, &settings, Wide(c.Path).c_str(), nullptr, 0, nullptr, nullptr, 0, 0, 0);
        const MovieRecord* movie = Movie_Handle_GetRecord(handle);
        EXPECT_TRUE(movie != nullptr && movie->Theora == c.Theora);
        *sound = movie != nullptr ? movie->Sound : -1;
        return handle;
    };
    // While the sound system runs, a movie deleted takes its sound with it.
    HandleValue sound = -1;
    const int closed = openMovie(&sound);
    ASSERT_GT(sound, 0) << "the movie's sound track is loaded";
    ASSERT_EQ(Handle_Delete(closed, 0, 0), 0);
    EXPECT_EQ(Handle_GetRecord(sound), nullptr) << "the sound goes with the movie";

    ASSERT_GE(openMovie(&sound), 0);
    ASSERT_GT(sound, 0);

    InterlockedExchange(&holdPass, 1);
    ASSERT_EQ(WaitForSingleObject(passHeld, 5000 * EmulationFactor()), WAIT_OBJECT_0) << "the processing pass is held";

    EndWatch watch;
    watch.Bound = SOUND_THREAD_END_WAIT_MS + 5000 * EmulationFactor();
    HANDLE watcher = CreateThread(nullptr, 0, WatchTheEnd, &watch, 0, nullptr);
    ASSERT_NE(watcher, nullptr);
    const DWORD ending = GetTickCount();
    EXPECT_EQ(TerminateLibrary(), 0);
    const DWORD took = GetTickCount() - ending;
    SetEvent(watch.Returned);
    WaitForSingleObject(watcher, 5000);
    CloseHandle(watcher);
    printf("%s: the library ended in %lu ms\n", c.Name, (unsigned long)took);
    EXPECT_EQ(watch.Overran, 0) << "the end waited " << watch.Bound << " ms for the lock the stuck pass holds";
    EXPECT_EQ(HandleManagerTable[HandleType_Movie].Initialized, 0) << "the movie module has ended";
    ASSERT_NE(SoundWinState.ProcessThreadLeft, nullptr) << "the processing thread was left";
    EXPECT_NE(Handle_GetRecord(sound), nullptr) << "the sound stays for the thread until it is taken back";

    // The pass goes on, the thread ends, and the next start takes the sound back.
    HANDLE left = nullptr;
    DuplicateHandle(GetCurrentProcess(), SoundWinState.ProcessThreadLeft, GetCurrentProcess(), &left, SYNCHRONIZE, FALSE, 0);
    InterlockedExchange(&holdPass, 0);
    SetEvent(passRelease);
    EXPECT_EQ(WaitForSingleObject(left, 10000 * EmulationFactor()), WAIT_OBJECT_0) << "the processing thread ends";
    CloseHandle(left);
    ASSERT_EQ(InitializeLibrary(), 0);
    EXPECT_EQ(SoundWinState.ProcessThreadLeft, nullptr);
    EXPECT_EQ(Handle_GetRecord(sound), nullptr) << "the sound is taken back";
}

INSTANTIATE_TEST_SUITE_P(Movies, MovieLibraryEndTest,
                         ::testing::Values(MovieCase{"Theora", MoviePath("counted.ogv"), 1},
                                           MovieCase{"MediaFoundation", PlatformMoviePath("sound.avi"), 0}),
                         [](const ::testing::TestParamInfo<MovieCase>& info) { return std::string(info.param.Name); });
