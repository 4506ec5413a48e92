// Damaged sound and movie files of every kind the library and the platform read, 200 of them loaded one
// after another in one process (cut short, bytes flipped in their headers and in their middle, a run of
// zeros), each played a moment and deleted: every load ends within the bounds of the platform's time
// limits, the helper threads left at the end are bounded by the calls given up (MediaCall_GivenUpLimit),
// and the program goes on (and ends) as usual. The platform's decoders (GStreamer under Wine) stay stuck
// for good on some of these files, and the calls given up then are refused to every later load of the
// process (MediaCall_GivenUpLimit): the loop runs only in a program of its own, never beside the other
// movie tests:
//   VT_TEST_DAMAGED_FILES=1 movie_tests --gtest_filter=MovieDamagedFilesTest.*
// (from the movie program's working folder, as ctest runs it). Wine ends such a process with a fault
// after the test has passed: GStreamer's own threads, still stuck on those files, run on while the
// process ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TheoraTestSupport.h"
#include "foundation/VtWinAPI.h"
#include "movie/VtMediaCall.h"
#include "sound/VtSoundHandle.h"

using namespace Vantrel;
using namespace TheoraTest;

namespace {

// The longest one load may take: the limit of a whole open, and the hand-over around it.
DWORD LoadBound() { return MediaCall_TimeLimit() + MediaCall_OpenExtraMs + 2000; }

struct Source {
    std::string Path;  // Unix path
    bool Movie;
};

std::vector<Source> Sources() {
    const std::string sounds = VT_SOUND_FIXTURE_DIR;
    const std::string platform = VT_PLATFORM_MOVIE_DIR;
    const std::string theora = VT_THEORA_MOVIE_DIR;
    return {{sounds + "/mono.wav", false},        {sounds + "/ima-adpcm.wav", false}, {sounds + "/vorbis.ogg", false},
            {sounds + "/opus.opus", false},       {sounds + "/mp3.mp3", false},       {sounds + "/flac.flac", false},
            {platform + "/counted.avi", true},    {platform + "/counted.webm", true}, {platform + "/sound.avi", true},
            {theora + "/counted.ogv", true}};
}

// The twenty damages of a file: cut short at eight lengths, a byte flipped at six places of its start and
// at four of its middle, and two runs of zeros.
std::vector<std::vector<uint8_t>> Damaged(const std::vector<uint8_t>& file) {
    std::vector<std::vector<uint8_t>> copies;
    const size_t size = file.size();
    for (const size_t cut : {size_t(12), size_t(40), size_t(200), size_t(1000), size / 8, size / 3, size / 2, size - size / 10})
        copies.emplace_back(file.begin(), file.begin() + (ptrdiff_t)std::min(cut, size));
    for (const size_t at : {size_t(0), size_t(4), size_t(9), size_t(21), size_t(36), size_t(70)}) {
        copies.push_back(file);
        if (at < size) copies.back()[at] ^= 0x5A;
    }
    for (const size_t at : {size / 5, size / 3, size / 2, size * 3 / 4}) {
        copies.push_back(file);
        for (size_t i = at; i < at + 16 && i < size; ++i) copies.back()[i] ^= 0xA5;
    }
    for (const size_t at : {size / 4, size * 2 / 3}) {
        copies.push_back(file);
        std::fill(copies.back().begin() + (ptrdiff_t)at, copies.back().begin() + (ptrdiff_t)std::min(at + 4096, size), 0);
    }
    return copies;
}

std::string Extension(const std::string& path) { return path.substr(path.rfind('.')); }

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    fclose(file);
    return written;
}

class MovieDamagedFilesTest : public SoftwareMovieTest {
protected:
    void TearDown() override {
        // The files given up here may be loaded again by other tests (undamaged ones are not).
        MediaCall_Input_ForgetAll();
        SoftwareMovieTest::TearDown();
    }
};

}  // namespace

TEST_F(MovieDamagedFilesTest, TwoHundredDamagedFilesLoadWithinTheirBounds) {
    const char* wanted = getenv("VT_TEST_DAMAGED_FILES");
    if (wanted == nullptr || strcmp(wanted, "1") != 0) GTEST_SKIP() << "runs alone (VT_TEST_DAMAGED_FILES=1)";
    char here[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, here);
    const std::string folder = here;
    const size_t threadsBefore = ProcessThreads().size();
    const LONG helpersBefore = MediaCall_ThreadCount();
    int loads = 0, loaded = 0;
    DWORD longest = 0;
    const DWORD started = GetTickCount();
    for (const Source& source : Sources()) {
        const std::vector<uint8_t> file = ReadFileBytes("Z:" + source.Path);
        ASSERT_GT(file.size(), 1000u) << source.Path;
        const std::vector<std::vector<uint8_t>> copies = Damaged(file);
        for (size_t i = 0; i < copies.size(); ++i) {
            SCOPED_TRACE(source.Path + " damage " + std::to_string(i));
            // Each copy under a name of its own (a platform that keeps one must not see it rewritten).
            const std::string path = folder + "\\damaged" + std::to_string(loads) + Extension(source.Path);
            ASSERT_TRUE(WriteBytes(path, copies[i]));
            const DWORD before = GetTickCount();
            const DWORD bound = LoadBound();
            if (source.Movie) {
                const int graph = LoadGraphFile(path.c_str(), 0);
                const DWORD took = GetTickCount() - before;
                EXPECT_LT(took, bound);
                longest = std::max(longest, took);
                if (graph >= 0) {
                    ++loaded;
                    MovieRecord* movie = MovieOf(graph);
                    if (movie != nullptr) {
                        movie->PlayType = 1;
                        movie->Playing = 1;
                        Movie_ResumeAll();
                        for (int frame = 0; frame < 5; ++frame) DrawAndReadFrame(graph);
                    }
                    EXPECT_EQ(DeleteGraph(graph), 0);
                }
            } else {
                SoundLoadParam param;
                Sound_LoadParam_Init(&param);
                const HandleValue sound =
                    i % 2 == 0 ? LoadSoundFromMemImageWithParam(&param, 1, -1, copies[i].data(), (int64_t)copies[i].size(), 1, -1, 0, 0)
                               : LoadSoundFromFileWithParam(&param, Wide(path).c_str(), 1, -1, 0, 0);
                const DWORD took = GetTickCount() - before;
                EXPECT_LT(took, bound);
                longest = std::max(longest, took);
                if (sound != -1) {
                    ++loaded;
                    StartSoundPlayback(sound, 1, 1);
                    Sleep(10);
                    StopSoundPlayback(sound, 0);
                    EXPECT_EQ(Handle_Delete(sound, 0, 0), 0);
                }
            }
            if (GetTickCount() - before >= MediaCall_TimeLimitMs)
                printf("given up: %s, damage %zu (%lu ms)\n", source.Path.c_str(), i, (unsigned long)(GetTickCount() - before));
            DeleteFileA(path.c_str());
            ++loads;
        }
    }
    EXPECT_EQ(loads, 200);
    EXPECT_EQ(LiveMovieCount(), 0);
    const size_t threadsAfter = ProcessThreads().size();
    printf("%d damaged files: %d loaded, longest load %lu ms, all %lu ms; helper threads %ld (before %ld), %ld calls "
           "still given up; process threads %zu (before %zu)\n",
           loads, loaded, (unsigned long)longest, (unsigned long)(GetTickCount() - started), (long)MediaCall_ThreadCount(),
           (long)helpersBefore, (long)MediaCall_GivenUpCount(), threadsAfter, threadsBefore);
    // Each movie and sound keeps at most one helper thread, and only for as long as it lives or its call
    // given up is inside the platform.
    EXPECT_LE(MediaCall_ThreadCount(), helpersBefore + MediaCall_GivenUpCount());
    EXPECT_LE(MediaCall_GivenUpCount(), MediaCall_GivenUpLimit);
}
