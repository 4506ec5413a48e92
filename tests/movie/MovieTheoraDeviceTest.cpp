// Theora movies with devices: on Direct3D 11 and Direct3D 9 the frames reach the graph as Y and UV plane
// graphs converted by the YUV graph filter, and the end leaves no device object; with a sound device (the
// device run, whose ALSA output is a capture file) the audio track plays through the sound system for
// the movie's length, starts again when a looping movie wraps, and a movie whose sound outlasts its
// pictures ends only once the sound has stopped; a device re-creation (on Direct3D 9 a lost device found
// on activation) tells the movie its surface went.
#include "TheoraTestSupport.h"

#include "../sound/SoundCaptureSupport.h"
#include "graphics/VtGraphicsDispatch.h"
#include "graphics_d3d11/VtGraphicsD3D11Call.h"
#include "graphics_d3d11/VtGraphicsD3D11System.h"
#include "graphics_d3d9/VtGraphicsD3D9Call.h"
#include "graphics_d3d9/VtGraphicsD3D9System.h"
#include "foundation/VtWinAPI.h"
#include "movie/VtMovieWin.h"
#include "sound/VtSoundHandle.h"

using namespace Vantrel;
using namespace TheoraTest;

namespace {

HRESULT WINAPI AnswerLost(IDirect3DDevice9*) { return D3DERR_DEVICENOTRESET; }

// The library started on one device road: Direct3D 11, or Direct3D 9 with Direct3D 11 switched off as
// on a machine without it. The end leaves no object of that road alive.
template <int Api>
class MovieDeviceRoadTest : public WindowTest::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        Graphics_D3D11_SetDeviceEnabled(Api == GRAPHICS_API_D3D11 ? 1 : 0);
        SetScreenResolution(128, 96, 32, 60);
        ASSERT_EQ(SetHardwareGraphicsEnable(1), 0);
        ASSERT_EQ(InitializeLibrary(), 0);
        ASSERT_EQ(GraphicsApi, Api);
        ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_BACK), 0);
    }
    void TearDown() override {
        D3D9CallApi.TestCooperativeLevel = nullptr;
        LibraryTest::TearDown();
        Graphics_D3D11_SetDeviceEnabled(D3D11DeviceEnabledByDefault);
        for (int type = 0; type < D3D11OBJ_TYPE_COUNT; ++type) EXPECT_EQ(D3D11CallState.ObjectCount[type], 0) << type;
        memset(D3D11CallState.ObjectCount, 0, sizeof(D3D11CallState.ObjectCount));
        EXPECT_EQ(D3D9Call_GetTotalObjectCount(), 0);
        EXPECT_EQ(D3D9Call_Device_Exists(), 0);
        EXPECT_EQ(MemoryState.AllocBlockCount, 0);
    }
};

}  // namespace

using MovieTheoraD3D11Test = MovieDeviceRoadTest<GRAPHICS_API_D3D11>;
using MovieTheoraD3D9Test = MovieDeviceRoadTest<GRAPHICS_API_D3D9>;

TEST_F(MovieTheoraD3D11Test, FramesReachTheGraphThroughThePlaneGraphsAndTheYuvFilter) {
    ASSERT_GT(GetShaderModelVersion(), 199);
    const int graphsBefore = HandleManagerTable[HandleType_Graph].Count;
    const int graph = LoadGraphFile(MoviePath("counted.ogv").c_str(), 0);
    ASSERT_GE(graph, 0);
    MovieRecord* movie = MovieOf(graph);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(DrawAndReadFrame(graph), 0);
    const int y = Theora_GetYGraphHandle(movie->Decoder), uv = Theora_GetUVGraphHandle(movie->Decoder);
    ASSERT_GE(y, 0);
    ASSERT_GE(uv, 0);
    int width = 0, height = 0;
    QueryGraphSize(y, &width, &height);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    QueryGraphSize(uv, &width, &height);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 24);
    EXPECT_EQ(movie->Decoder->PlanesFilled, 1);
    EXPECT_EQ(Theora_GetD3D9Surface(movie->Decoder), nullptr);
    for (int frame : {1, 2, 13, 49}) {
        Theora_SeekToFrame(movie->Decoder, frame);
        EXPECT_EQ(DrawAndReadFrame(graph), frame);
    }
    // The plane graphs deleted from outside are made again at the next frame.
    DeleteGraph(y);
    EXPECT_EQ(Theora_GetYGraphHandle(movie->Decoder), -1);
    Theora_SeekToFrame(movie->Decoder, 7);
    EXPECT_EQ(DrawAndReadFrame(graph), 7);
    EXPECT_GE(Theora_GetYGraphHandle(movie->Decoder), 0);
    // Played, then deleted with its plane graphs; a second one stays open to the library's end.
    StartMovie(graph, 3, 2.0);
    for (int i = 0; i < 20; ++i) DrawAndReadFrame(graph), Sleep(10);
    EXPECT_EQ(DeleteGraph(graph), 0);
    EXPECT_EQ(HandleManagerTable[HandleType_Graph].Count, graphsBefore);
    EXPECT_EQ(LiveMovieCount(), 0);
    // Opened in a loading job, its plane graphs made there too.
    ASSERT_EQ(EnableAsyncLoad(1), 0);
    const int open = LoadGraphFile(MoviePath("silent.ogv").c_str(), 0);
    ASSERT_GE(open, 0);
    EXPECT_EQ(DrawAndReadFrame(open), 0);
    EXPECT_GE(Theora_GetYGraphHandle(MovieOf(open)->Decoder), 0);
    Theora_SeekToFrame(MovieOf(open)->Decoder, 21);
    EXPECT_EQ(DrawAndReadFrame(open), 21);
    EnableAsyncLoad(0);
    StartMovie(open, 3, 1.0);
    DrawAndReadFrame(open);
}

// Releasing the device objects for a re-creation tells the movie that its surface went with them; its
// frames reach the graph again on the new device.
TEST_F(MovieTheoraD3D11Test, ADeviceReCreationReleasesTheMoviesSurfaceAndItsFramesComeBack) {
    const int graph = LoadGraphFile(MoviePath("counted.ogv").c_str(), 0);
    ASSERT_GE(graph, 0);
    MovieRecord* movie = MovieOf(graph);
    ASSERT_NE(movie, nullptr);
    Theora_SeekToFrame(movie->Decoder, 5);
    EXPECT_EQ(DrawAndReadFrame(graph), 5);
    EXPECT_EQ(movie->Decoder->SurfaceLost, 0);
    ASSERT_EQ(Graphics_Dispatch_Device_RestoreOrChange(0, -1, -1, -1, -1), 0);
    EXPECT_EQ(movie->Decoder->SurfaceLost, 1);
    EXPECT_EQ(MovieOf(graph), movie);
    int width = 0, height = 0;
    EXPECT_EQ(QueryGraphSize(graph, &width, &height), 0);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    EXPECT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
}

// A lost device found on activation releases the movie's surface with every device object; the graph
// showing the movie is kept on the rebuilt device, its frames (through the plane graphs and the YUV
// filter, as on Direct3D 11) reach it again, and the end leaves no Direct3D 9 object alive.
TEST_F(MovieTheoraD3D9Test, ALostDeviceReleasesTheMoviesSurfaceAndItsFramesComeBack) {
    ASSERT_GT(GetShaderModelVersion(), 199);
    const int graph = LoadGraphFile(MoviePath("counted.ogv").c_str(), 0);
    ASSERT_GE(graph, 0);
    MovieRecord* movie = MovieOf(graph);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(DrawAndReadFrame(graph), 0);
    EXPECT_GE(Theora_GetYGraphHandle(movie->Decoder), 0);
    EXPECT_GE(Theora_GetUVGraphHandle(movie->Decoder), 0);
    EXPECT_EQ(Theora_GetD3D9Surface(movie->Decoder), nullptr);
    for (int frame : {5, 13}) {
        Theora_SeekToFrame(movie->Decoder, frame);
        EXPECT_EQ(DrawAndReadFrame(graph), frame);
    }
    EXPECT_EQ(movie->Decoder->SurfaceLost, 0);
    D3D9CallApi.TestCooperativeLevel = AnswerLost;
    Graphics_D3D9_Device_CheckLostOnActivate();
    D3D9CallApi.TestCooperativeLevel = nullptr;
    ASSERT_EQ(D3D9Call_Device_Exists(), 1);
    EXPECT_EQ(movie->Decoder->SurfaceLost, 1);
    EXPECT_EQ(MovieOf(graph), movie);
    int width = 0, height = 0;
    EXPECT_EQ(QueryGraphSize(graph, &width, &height), 0);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    for (int frame : {9, 49}) {
        Theora_SeekToFrame(movie->Decoder, frame);
        EXPECT_EQ(DrawAndReadFrame(graph), frame);
    }
}

namespace {

// The sound cases run only in the device run; each starts with no capture file.
class MovieDeviceSoundTest : public SoftwareMovieTest {
protected:
    void SetUp() override {
        if (SoundCapture::CapturePath().empty()) GTEST_SKIP() << "only the device run has a capture device";
        std::string path = "Z:" + SoundCapture::CapturePath();
        for (char& c : path)
            if (c == '/') c = '\\';
        DeleteFileA(path.c_str());
        SoftwareMovieTest::SetUp();
    }

    // Ends the library (which closes the device and finishes the capture) and measures the tone.
    SoundCapture::ToneFigures EndAndMeasure() {
        TerminateLibrary();
        SoundCapture::Capture capture;
        EXPECT_TRUE(SoundCapture::ReadCapture(SoundCapture::CapturePath(), &capture));
        const SoundCapture::ToneFigures figures = SoundCapture::MeasureTone(capture);
        sounding = capture.Rate > 0 ? figures.Seconds - (double)figures.GapFrames / capture.Rate : 0;
        return figures;
    }

    // Draws and pumps until the movie stops playing or the time runs out; false when it ran out.
    bool PlayOut(int graph, int milliseconds) {
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < (DWORD)milliseconds) {
            DrawAndReadFrame(graph);
            PollMessages();
            if (MovieOf(graph)->Playing == 0) return true;
            Sleep(5);
        }
        return false;
    }

    double sounding = 0;
};

}  // namespace

TEST_F(MovieDeviceSoundTest, TheAudioTrackPlaysForTheMoviesLength) {
    const int graph = LoadGraphFile(MoviePath("counted.ogv").c_str(), 0);
    ASSERT_GE(graph, 0);
    MovieRecord* movie = MovieOf(graph);
    ASSERT_GE(movie->Sound, 0);
    EXPECT_NEAR(movie->SoundLength, 2000, 30);
    EXPECT_EQ(movie->TotalTime, 2000);
    StartMovie(graph, 1, 1.0);
    EXPECT_EQ(IsSoundPlaying(movie->Sound), 1);
    EXPECT_TRUE(PlayOut(graph, 8000));
    EXPECT_EQ(DrawAndReadFrame(graph), 49);
    const SoundCapture::ToneFigures figures = EndAndMeasure();
    EXPECT_NEAR(figures.Frequency, 1000.0, 5.0);
    EXPECT_NEAR(sounding, 2.0, 0.1);
}

TEST_F(MovieDeviceSoundTest, ALoopingMovieStartsItsSoundAgainAtEachWrap) {
    const int graph = LoadGraphFile(MoviePath("counted.ogv").c_str(), 0);
    ASSERT_GE(graph, 0);
    MovieRecord* movie = MovieOf(graph);
    ASSERT_GE(movie->Sound, 0);
    EXPECT_EQ(movie->MovieShorterThanSound, 0);
    // Two and a half passes of two seconds: the sound is started three times from its top.
    StartMovie(graph, 3, 1.0);
    EXPECT_FALSE(PlayOut(graph, 5000));
    EndAndMeasure();
    EXPECT_GE(sounding, 4.0);
}

TEST_F(MovieDeviceSoundTest, AMovieWhoseSoundOutlastsItsPicturesEndsWhenTheSoundStops) {
    const int graph = LoadGraphFile(MoviePath("longsound.ogv").c_str(), 0);
    ASSERT_GE(graph, 0);
    MovieRecord* movie = MovieOf(graph);
    ASSERT_GE(movie->Sound, 0);
    EXPECT_EQ(movie->MovieShorterThanSound, 1);
    StartMovie(graph, 1, 1.0);
    const DWORD start = GetTickCount();
    int lastFrameWhileSounding = 0;
    while (movie->Playing && GetTickCount() - start < 15000) {
        const int shown = DrawAndReadFrame(graph);
        // A sound still playing after the update was playing during it: the movie went on.
        if (IsSoundPlaying(movie->Sound) == 1) {
            EXPECT_EQ(movie->Playing, 1);
            if (shown == 14) ++lastFrameWhileSounding;
        }
        PollMessages();
        Sleep(5);
    }
    EXPECT_EQ(movie->Playing, 0);
    EXPECT_EQ(IsSoundPlaying(movie->Sound), 0);
    EXPECT_EQ(DrawAndReadFrame(graph), 14);
    EXPECT_GT(lastFrameWhileSounding, 0);
    EndAndMeasure();
    EXPECT_NEAR(sounding, 6.0, 0.2);
}

// A Media Foundation movie plays its sound as a sound handle of its own: a seek of the movie (a jump back
// or a looping movie's wrap) moves the sound to the same time, whether the movie plays or stands.
TEST_F(MovieDeviceSoundTest, AMediaFoundationMoviesSoundFollowsItsSeeks) {
    const int graph = LoadGraphFile(PlatformMoviePath("sound.avi").c_str(), 0);
    ASSERT_GE(graph, 0);
    MovieRecord* movie = MovieOf(graph);
    ASSERT_NE(movie->SourceReader, nullptr);
    ASSERT_GT(movie->Sound, 0);
    EXPECT_NEAR(movie->SoundLength, 2000, 30);
    // 22,050 frames of two bytes a second: frame 25 of 25 a second is 44,100 bytes in.
    ASSERT_EQ(MovieWin_MF_Seek(movie, 25), 0);
    EXPECT_EQ(GetSoundPosition(movie->Sound), 44100);
    EXPECT_EQ(DrawAndReadFrame(graph), 25);
    ASSERT_EQ(MovieWin_MF_Seek(movie, 5), 0);
    EXPECT_EQ(GetSoundPosition(movie->Sound), 8820);
    // Playing: the sound goes on from the new place.
    StartMovie(graph, 3, 1.0);
    ASSERT_EQ(MovieWin_MF_Seek(movie, 40), 0);
    EXPECT_GE(GetSoundPosition(movie->Sound), 70560);
    EXPECT_EQ(IsSoundPlaying(movie->Sound), 1);
    EXPECT_EQ(DeleteGraph(graph), 0);
}

// A looping Media Foundation movie wraps with its sound: at the wrap the sound is moved to the movie's
// time (a frame or two in) and plays again, and it sounds on after the first pass. (The capture device
// does not pace playback: the sound's position runs ahead of the wall clock, and only its place at the
// wrap says where it was moved to.)
TEST_F(MovieDeviceSoundTest, ALoopingMediaFoundationMoviesSoundFollowsTheWrap) {
    const int graph = LoadGraphFile(PlatformMoviePath("sound.avi").c_str(), 0);
    ASSERT_GE(graph, 0);
    MovieRecord* movie = MovieOf(graph);
    ASSERT_NE(movie->SourceReader, nullptr);
    ASSERT_GT(movie->Sound, 0);
    ASSERT_EQ(movie->MfFrameCount, 50);
    StartMovie(graph, 3, 1.0);
    int passes = 0, last = 0;
    int64_t atWrap = -1, movieAtWrap = -1;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 2500) {
        const int shown = DrawAndReadFrame(graph);
        if (shown + 25 < last && passes++ == 0) {
            // 22,050 frames of two bytes a second.
            atWrap = GetSoundPosition(movie->Sound) * 1000 / 44100;
            movieAtWrap = (int64_t)(movie->MfElapsed / 1000);
            EXPECT_EQ(IsSoundPlaying(movie->Sound), 1) << "the sound plays again after the wrap";
        }
        last = shown;
        PollMessages();
        Sleep(5);
    }
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(movie->Playing, 1);
    EXPECT_GE(atWrap, 0);
    EXPECT_LT(movieAtWrap, 200);
    EXPECT_LE(atWrap, movieAtWrap + 100) << "the sound is moved to the movie's time at the wrap";
    EXPECT_EQ(IsSoundPlaying(movie->Sound), 1);
    EndAndMeasure();
    EXPECT_GE(sounding, 2.4) << "the sound sounds on after its first pass";
}

namespace {

// MFShutdown as the library calls it, noting how many sound handles were still alive then.
WinAPI_MFShutdownProc RealShutdown = nullptr;
int SoundsAliveAtShutdown = -1;

HRESULT WINAPI CountingShutdown() {
    const HandleManager& sounds = HandleManagerTable[HandleType_Sound];
    SoundsAliveAtShutdown = sounds.Initialized ? sounds.Count : 0;
    return RealShutdown();
}

}  // namespace

// A sound streamed through Media Foundation's decoder holds its source reader until the sound goes: the
// library's end releases every sound before it shuts Media Foundation down.
TEST_F(MovieDeviceSoundTest, MediaFoundationIsShutDownAfterTheSoundsDecodedThroughIt) {
    SoundLoadParam param;
    Sound_LoadParam_Init(&param);
    param.KeepFlag = 1;
    param.ConvertDisableFlags = -65;
    param.DataType = 3;
    const std::wstring path = [] {
        const std::string narrow = PlatformMoviePath("sound.avi");
        return std::wstring(narrow.begin(), narrow.end());
    }();
    const int sound = LoadSoundFromFileWithParam(&param, path.c_str(), 1, -1, 0, 0);
    ASSERT_GT(sound, 0);
    ASSERT_NE(WinAPITable.MFShutdown, nullptr);
    RealShutdown = WinAPITable.MFShutdown;
    WinAPITable.MFShutdown = CountingShutdown;
    SoundsAliveAtShutdown = -1;
    TerminateLibrary();
    WinAPITable.MFShutdown = RealShutdown;
    EXPECT_EQ(SoundsAliveAtShutdown, 0);
}
