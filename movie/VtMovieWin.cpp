// The platform movie players. A movie file that is not Ogg Theora is played by a DirectShow filter
// graph: the library's movie renderer is put into the graph before the graph manager renders the
// file, so the decoded picture ends in the renderer's frame buffer (or its Y and UV planes) and the
// sound goes to the audio renderer the graph manager picks; the graph keeps the time.
// Stands on the movie records (VtMovie), the library's DirectShow classes (the movie renderer), file
// access and temporary files, graph handles, and the log.
#include "movie/VtMovieWin.h"

#include "movie/directshow/VtUseCStrmBaseFilterRenderer.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include "foundation/VtASyncLoad.h"
#include "foundation/VtFile.h"
#include "foundation/VtFileWin.h"
#include "foundation/VtHandle.h"
#include "foundation/VtLog.h"
#include "foundation/VtMemory.h"
#include "foundation/VtWinAPIText.h"
#include "graphics/VtGraphics.h"
#include "movie/VtMediaCall.h"
#include "movie/VtMovie.h"
#include "movie/VtUseCLibOgg.h"
#include "sound/VtSoundHandle.h"
#include "movie/VtMovieMediaFoundation.h"
#include "movie/VtMovieYuv.h"
#include "system/VtTime.h"

namespace Vantrel {

namespace {

// The time per frame when the graph names none (100-ns units, 60 frames a second).
constexpr int64_t MovieWin_DefaultTimePerFrame = 166666;
// How long an open waits for a DirectShow graph's first picture (milliseconds).
constexpr LONG MovieWin_FirstFrameWait = 2000;
// How long a graph started just before its release may take to begin its stream (milliseconds).
constexpr DWORD MovieWin_StreamStartWait = 1000;
// Copies of archived movies go to their temporary file in chunks of at most this many bytes.
constexpr uint32_t MovieWin_CopyChunk = 1 << 20;

template <typename Interface>
void MovieWin_Release(Interface*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}

// Copies `path` into the record's path field with "/" turned into "\".
void MovieWin_SetPlayerPath(MovieRecord* movie, const wchar_t* path) {
    const size_t room = sizeof(movie->PlayerPath) / sizeof(wchar_t);
    size_t i = 0;
    for (; path[i] != 0 && i + 1 < room; i++) movie->PlayerPath[i] = path[i] == L'/' ? L'\\' : path[i];
    movie->PlayerPath[i] = 0;
}

// The extension of the path's file name without its dot (the temporary file adds one), or an empty text.
const wchar_t* MovieWin_Extension(const wchar_t* path) {
    const wchar_t* dot = nullptr;
    for (const wchar_t* at = path; *at != 0; at++) {
        if (*at == L'\\' || *at == L'/') dot = nullptr;
        else if (*at == L'.') dot = at;
    }
    return dot != nullptr ? dot + 1 : L"";
}

// Copies an opened file into a new temporary file with the extension; the temporary path goes into the
// record's path field and the temporary-copy flag is set. 0 / -1 (nothing left behind).
int MovieWin_CopyToTempFile(MovieRecord* movie, FileAccessHandle file, const wchar_t* extension) {
    File_Access_Seek(file, 0, SEEK_END);
    const int64_t size = File_Access_Tell(file);
    File_Access_Seek(file, 0, SEEK_SET);
    if (size < 0) return -1;
    void* buffer = Memory_Allocate(MovieWin_CopyChunk, __FILE__, __LINE__);
    if (buffer == nullptr) return -1;
    HANDLE temp = static_cast<HANDLE>(File_CreateTempFile(movie->PlayerPath, sizeof(movie->PlayerPath), extension));
    if (temp == nullptr || temp == INVALID_HANDLE_VALUE) {
        Memory_Free(buffer);
        return -1;
    }
    for (int64_t left = size; left > 0;) {
        const uint32_t chunk = left < MovieWin_CopyChunk ? (uint32_t)left : MovieWin_CopyChunk;
        const uint32_t got = File_Access_Read(buffer, 1, chunk, file);
        DWORD written = 0;
        if (got == 0 || !WriteFile(temp, buffer, got, &written, nullptr) || written < got) break;
        left -= got;
    }
    CloseHandle(temp);
    Memory_Free(buffer);
    // The copy is the movie's and that of every call given up while it read it: the last one deletes it.
    movie->TempFile = MediaCall_File_Create(movie->PlayerPath);
    if (movie->TempFile == nullptr) return -1;
    movie->TempCopy = 1;
    return 0;
}

// The movie lets go of its temporary copy (deleted now, or by the last call given up while reading it).
void MovieWin_DeleteTempCopy(MovieRecord* movie) {
    MediaCall_File_Release(movie->TempFile);
    movie->TempFile = nullptr;
    movie->TempCopy = 0;
}

// The frame image over the renderer's frame buffer, in the colour format of its subtype.
void MovieWin_DS_SetFrameImage(MovieRecord* movie) {
    const D_CMovieRender* renderer = movie->MovieRender;
    BaseImage& image = movie->PlatformFrameImage;
    image.width = renderer->Width;
    image.height = renderer->Height;
    image.pitch = renderer->FramePitch;
    image.pixels = renderer->FrameBuffer;
    movie->PlatformFramePixelsNotOwned = 1;
    switch (renderer->Subtype) {
    case MovieRender_RGB24: BaseImage_ColorFormat_InitRGB24(&image.format); break;
    case MovieRender_RGB32:
        if (movie->OpenSettings.Alpha)
            BaseImage_ColorFormat_InitARGB8(&image.format);
        else
            BaseImage_ColorFormat_InitXRGB8(&image.format);
        break;
    case MovieRender_RGB565: BaseImage_ColorFormat_InitR5G6B5(&image.format); break;
    case MovieRender_RGB555: BaseImage_ColorFormat_InitX1R5G5B5(&image.format); break;
    case MovieRender_RGB8:
        BaseImage_ColorFormat_InitPal8(&image.format);
        for (int i = 0; i < 256; i++) image.format.palette[i] = (renderer->Palette[i] & 0xFFFFFF) | 0xFF000000u;
        break;
    default: BaseImage_ColorFormat_InitXRGB8(&image.format); break;
    }
    movie->FrameImage = &image;
}

// 1 when the file's video is Motion JPEG, whose pictures are full-range YUV (JPEG's own), 0 otherwise.
// The platforms' decoders do not always say which range their YUV frames have: the coding tells. Looks
// for the video stream header of an AVI file (its handler or compression 'MJPG') and the codec name of
// a Matroska file ("V_MJPEG") in the first 64 KiB.
int MovieWin_CodesMotionJpeg(const wchar_t* path) {
    const FileAccessHandle file = File_Access_Open(path, 0, 1, 0);
    if (file == 0) return 0;
    static const uint32_t HeadBytes = 65536;
    uint8_t* head = static_cast<uint8_t*>(Memory_Allocate(HeadBytes, __FILE__, __LINE__));
    const uint32_t got = head != nullptr ? File_Access_Read(head, 1, HeadBytes, file) : 0;
    File_Access_Close(file);
    auto isMjpg = [](const uint8_t* code) {
        return (code[0] | 0x20) == 'm' && (code[1] | 0x20) == 'j' && (code[2] | 0x20) == 'p' && (code[3] | 0x20) == 'g';
    };
    int motionJpeg = 0;
    for (uint32_t at = 0; head != nullptr && at + 16 <= got && !motionJpeg; ++at) {
        // AVI: "strh", size, fccType "vids", fccHandler; "strf", size, BITMAPINFOHEADER (compression at 16).
        if (memcmp(head + at, "strh", 4) == 0 && memcmp(head + at + 8, "vids", 4) == 0) motionJpeg = isMjpg(head + at + 12);
        else if (memcmp(head + at, "strf", 4) == 0 && at + 28 <= got) motionJpeg = isMjpg(head + at + 24);
        else if (memcmp(head + at, "V_MJPEG", 7) == 0) motionJpeg = 1;
    }
    Memory_Free(head);
    return motionJpeg;
}

// Logs "Movie File Open Error : " with the path.
void MovieWin_DS_LogOpenError(const wchar_t* path) {
    std::wstring line = L"Movie File Open Error : ";
    line += path;
    line += L"\n";
    Log_AddTextUTF16(line.c_str());
}

// ---- Calls on the player's worker ----------------------------------------------------------------------
//
// Every call on a movie's filter graph or source reader, its making included, runs on the movie's worker
// (one helper thread for the movie's life, so that a call costs a thread hand-over, not a thread) with
// the platform time limit: under Wine the platform's decoders may never answer on a damaged stream, and
// movies are opened and updated on the main thread. A call works on a block of its own on the process
// heap; one that is given up owns what it uses from then on: the graph with the library's renderer in
// it, or its reference to the reader, and its reference to the temporary copy the player reads. They go
// on the worker's thread once the platform lets go, whether the library still runs or not; the movie
// stands on its last frame, and a movie whose open was given up is refused for every player.

// The movie stands where it is: its player is gone with a call given up.
void MovieWin_StopStanding(MovieRecord* movie) {
    MediaCall_Worker_Destroy(movie->PlayerWorker);
    movie->PlayerWorker = nullptr;
    movie->PlayerGivenUp = 1;
    if (movie->Sound > 0) StopSoundPlayback(movie->Sound, 0);
    movie->Playing = 0;
    movie->Paused = 1;
}

// The limit of a player call: a release has the call limit; the others what the open leaves them.
DWORD MovieWin_CallLimit(const MovieRecord* movie, bool release) {
    return release ? MediaCall_TimeLimit() : MediaCall_Budget_CallLimit(movie->PlayerBudget);
}

// What a graph call does.
enum MovieWinGraphCallKind {
    MovieWinGraph_Render,              // build the graph for the file
    MovieWinGraph_Timing,              // the stop position, the frame count and the duration
    MovieWinGraph_Position,            // the current position
    MovieWinGraph_Run,
    MovieWinGraph_Pause,
    MovieWinGraph_PauseForFirstFrame,  // pause and wait (bounded) for the first picture
    MovieWinGraph_Rewind,              // to the start, and run
    MovieWinGraph_Release,             // stop and let go of everything
};

// A graph call, with everything the graph goes on using should the platform keep it past the time limit
// (the record's references, not references of its own: they are the call's once the record lets go)
// and its answers.
struct MovieWinGraphCall {
    MovieWinGraphCallKind Kind;
    IGraphBuilder* GraphBuilder;
    IMediaControl* MediaControl;
    IMediaSeeking* MediaSeeking;
    IBasicAudio* BasicAudio;
    D_CMovieRender* MovieRender;
    MediaCallFile* File;      // one reference to the temporary copy the graph reads, or null
    LONGLONG Stop, Frames, Duration, Position;
    HRESULT DurationResult;
    wchar_t Path[1];          // render: the file (the rest of the block)
};

// A call block on the process heap with the path (or none) after it, of the kind, holding a reference to
// the movie's temporary copy.
template <typename Call, typename Kind>
Call* MovieWin_AllocateCall(const MovieRecord* movie, Kind kind, const wchar_t* path) {
    const size_t pathUnits = path != nullptr ? wcslen(path) : 0;
    Call* call = static_cast<Call*>(MediaCall_Allocate(sizeof(Call) + pathUnits * sizeof(wchar_t)));
    if (call == nullptr) return nullptr;
    call->Kind = kind;
    call->File = MediaCall_File_AddRef(movie->TempFile);
    if (path != nullptr) memcpy(call->Path, path, (pathUnits + 1) * sizeof(wchar_t));
    return call;
}

MovieWinGraphCall* MovieWin_DS_MakeCall(MovieRecord* movie, MovieWinGraphCallKind kind, const wchar_t* path = nullptr) {
    MovieWinGraphCall* call = MovieWin_AllocateCall<MovieWinGraphCall>(movie, kind, path);
    if (call == nullptr) return nullptr;
    call->GraphBuilder = movie->GraphBuilder;
    call->MediaControl = movie->MediaControl;
    call->MediaSeeking = movie->MediaSeeking;
    call->BasicAudio = movie->BasicAudio;
    call->MovieRender = movie->MovieRender;
    return call;
}

// A call that keeps nothing of the graph (it returned in time: the record keeps its graph).
void MovieWin_DS_FreeCall(MovieWinGraphCall* call) {
    MediaCall_File_Release(call->File);
    MediaCall_Free(call);
}

// The record lets go of its graph (the call has it now) and of the frame in the renderer's buffer.
void MovieWin_DS_HandOver(MovieRecord* movie) {
    movie->GraphBuilder = nullptr;
    movie->MediaControl = nullptr;
    movie->MediaSeeking = nullptr;
    movie->BasicAudio = nullptr;
    movie->MovieRender = nullptr;
    if (movie->PlatformFramePixelsNotOwned) {
        movie->PlatformFramePixelsNotOwned = 0;
        movie->PlatformFrameImage.pixels = nullptr;
        if (movie->FrameImage == &movie->PlatformFrameImage) movie->FrameImage = nullptr;
    }
}

// Stops the graph and lets go of it, the renderer and the call (on the worker's thread, or on the caller's
// when there is no worker).
void MovieWin_DS_ReleaseKeptGraph(void* context) {
    MovieWinGraphCall* call = static_cast<MovieWinGraphCall*>(context);
    // The graph stops before it goes, so that no streaming thread still reaches the renderer. A graph
    // still on its way to a state (a run that came back late) gets there first, and one just started
    // stops once its stream has begun (Wine's graph released before its first picture reached the
    // renderer never finishes its release); both waits are bounded.
    if (call->MediaControl != nullptr) {
        OAFilterState state = State_Stopped;
        call->MediaControl->GetState(MovieWin_FirstFrameWait, &state);
        if (state == State_Running && call->MovieRender != nullptr) {
            const DWORD started = GetTickCount();
            int drawn = 0;
            while (call->MovieRender->get_FramesDrawn(&drawn) == S_OK && drawn == 0 &&
                   GetTickCount() - started < MovieWin_StreamStartWait)
                Sleep(5);
        }
        call->MediaControl->Stop();
    }
    MovieWin_Release(call->BasicAudio);
    MovieWin_Release(call->MediaSeeking);
    MovieWin_Release(call->MediaControl);
    MovieWin_Release(call->GraphBuilder);
    delete call->MovieRender;
    call->MovieRender = nullptr;
    MovieWin_DS_FreeCall(call);
}

HRESULT MovieWin_DS_CallBody(void* context) {
    MovieWinGraphCall* call = static_cast<MovieWinGraphCall*>(context);
    IMediaControl* control = call->MediaControl;
    switch (call->Kind) {
    case MovieWinGraph_Render: return call->GraphBuilder->RenderFile(call->Path, nullptr);
    case MovieWinGraph_Timing: {
        IMediaSeeking* seeking = call->MediaSeeking;
        if (FAILED(seeking->GetStopPosition(&call->Stop))) call->Stop = 0;
        if (SUCCEEDED(seeking->SetTimeFormat(&TIME_FORMAT_FRAME))) {
            if (FAILED(seeking->GetStopPosition(&call->Frames))) call->Frames = 0;
            seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
        }
        call->DurationResult = seeking->GetDuration(&call->Duration);
        return S_OK;
    }
    case MovieWinGraph_Position: return call->MediaSeeking->GetCurrentPosition(&call->Position);
    case MovieWinGraph_Run: return control->Run();
    case MovieWinGraph_Pause: return control->Pause();
    case MovieWinGraph_PauseForFirstFrame: {
        // Paused, the graph hands its first picture to the renderer.
        const HRESULT hr = control->Pause();
        OAFilterState state = State_Stopped;
        if (SUCCEEDED(hr)) control->GetState(MovieWin_FirstFrameWait, &state);
        return hr;
    }
    case MovieWinGraph_Rewind: {
        LONGLONG start = 0;
        const HRESULT hr =
            call->MediaSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        return FAILED(hr) ? hr : control->Run();
    }
    case MovieWinGraph_Release: MovieWin_DS_ReleaseKeptGraph(call); return S_OK;
    }
    return E_FAIL;
}

// Runs a graph call on the movie's worker. Returned: the platform's answer in *hr; the caller frees the
// call (MovieWin_DS_FreeCall), unless it was the release, which freed itself. Given up: the call has the
// graph (handed over by the record), the movie stands; the caller must not touch the call. Not started:
// the call is freed (a release has let go of the graph here all the same).
MediaCallOutcome MovieWin_DS_Run(MovieRecord* movie, MovieWinGraphCall* call, HRESULT* hr) {
    const MovieWinGraphCallKind kind = call->Kind;
    const bool release = kind == MovieWinGraph_Release;
    if (release) MovieWin_DS_HandOver(movie);
    const MediaCallOutcome outcome =
        MediaCall_Worker_Run(movie->PlayerWorker, MovieWin_DS_CallBody, release ? nullptr : MovieWin_DS_ReleaseKeptGraph,
                             call, MovieWin_CallLimit(movie, release), hr);
    if (outcome == MediaCall_NotStarted) {
        *hr = E_FAIL;
        if (release) MovieWin_DS_ReleaseKeptGraph(call);
        else MovieWin_DS_FreeCall(call);
    } else if (outcome == MediaCall_GivenUp) {
        Log_AddTextUTF16(kind == MovieWinGraph_Render
                             ? L"DirectShow のフィルタグラフの構築が時間内に終わらなかったため中止しました\n"
                             : L"DirectShow のフィルタグラフが時間内に応答しなかったため中止しました\n");
        if (!release) MovieWin_DS_HandOver(movie);
        MovieWin_StopStanding(movie);
    }
    return outcome;
}

// A graph call with nothing to hand back but its result: the platform's answer, or E_FAIL when it did not
// run or was given up.
HRESULT MovieWin_DS_Call(MovieRecord* movie, MovieWinGraphCallKind kind) {
    if (kind != MovieWinGraph_Release && movie->MediaControl == nullptr) return E_FAIL;
    MovieWinGraphCall* call = MovieWin_DS_MakeCall(movie, kind);
    if (call == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = E_FAIL;
    const MediaCallOutcome outcome = MovieWin_DS_Run(movie, call, &hr);
    if (outcome == MediaCall_Returned && kind != MovieWinGraph_Release) MovieWin_DS_FreeCall(call);
    return outcome == MediaCall_Returned ? hr : E_FAIL;
}

// Stops the graph and lets go of it and of the movie's worker (the temporary copy goes after the graph).
void MovieWin_DS_Close(MovieRecord* movie) {
    if (movie->GraphBuilder == nullptr && movie->MovieRender == nullptr) return;
    MovieWin_DS_Call(movie, MovieWinGraph_Release);
    MediaCall_Worker_Destroy(movie->PlayerWorker);
    movie->PlayerWorker = nullptr;
}

// Renders the file (or its temporary copy when it lives in an archive). S_OK or a failure.
HRESULT MovieWin_DS_Render(MovieRecord* movie) {
    const FileAccessHandle file = File_Access_Open(movie->PlayerPath, 0, 1, 0);
    if (file == 0) return E_FAIL;
    if (File_Access_IsArchived(file) == 1) {
        if (movie->TempCopy) {
            File_Access_Close(file);
            return E_FAIL;
        }
        wchar_t extension[64] = {};
        wcsncpy(extension, MovieWin_Extension(movie->PlayerPath), 63);
        const int copied = MovieWin_CopyToTempFile(movie, file, extension);
        File_Access_Close(file);
        if (copied < 0) return E_FAIL;
    } else {
        File_Access_Close(file);
    }
    MovieWinGraphCall* call = MovieWin_DS_MakeCall(movie, MovieWinGraph_Render, movie->PlayerPath);
    if (call == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = E_FAIL;
    if (MovieWin_DS_Run(movie, call, &hr) != MediaCall_Returned) return E_FAIL;
    MovieWin_DS_FreeCall(call);
    if (SUCCEEDED(hr)) MediaCall_NotePlatformLoaded();
    return hr;
}

// Reads the stop position, the frame count and the time per frame from the graph. 0, or -1 when the graph
// did not answer.
int MovieWin_DS_ReadTiming(MovieRecord* movie) {
    if (movie->MediaSeeking == nullptr) return -1;
    MovieWinGraphCall* call = MovieWin_DS_MakeCall(movie, MovieWinGraph_Timing);
    if (call == nullptr) return -1;
    HRESULT hr = E_FAIL;
    if (MovieWin_DS_Run(movie, call, &hr) != MediaCall_Returned) return -1;
    movie->Duration = call->Stop;
    movie->DsFrameCount = call->Frames;
    // A graph that counts no frames names no time per frame: the default stands in.
    if (SUCCEEDED(call->DurationResult) && call->Duration != 0 && call->Frames > 0)
        movie->DsTimePerFrame = call->Stop / call->Frames;
    else
        movie->DsTimePerFrame = MovieWin_DefaultTimePerFrame;
    MovieWin_DS_FreeCall(call);
    return 0;
}

// The graph's current position in *position: 0, or -1 when it did not answer.
int MovieWin_DS_GetPosition(MovieRecord* movie, LONGLONG* position) {
    MovieWinGraphCall* call = MovieWin_DS_MakeCall(movie, MovieWinGraph_Position);
    if (call == nullptr) return -1;
    HRESULT hr = E_FAIL;
    if (MovieWin_DS_Run(movie, call, &hr) != MediaCall_Returned) return -1;
    *position = call->Position;
    MovieWin_DS_FreeCall(call);
    return SUCCEEDED(hr) ? 0 : -1;
}

}  // namespace

// ---- Media Foundation -------------------------------------------------------------------------------

namespace {

// A player's Y plane and interleaved UV plane as the plane graphs and the RGB conversion take them (the
// Media Foundation record and the movie renderer name their plane sizes alike).
template <typename Player>
TheoraFrameStockEntry MovieWin_PlanesOf(const Player& player, uint8_t* y, uint8_t* uv) {
    TheoraFrameStockEntry planes = {};
    planes.YPlane = y;
    planes.UVPlane = uv;
    planes.YWidth = player.YWidth;
    planes.YHeight = player.YHeight;
    planes.YStride = player.YPitch;
    planes.UVWidth = player.UVWidth;
    planes.UVHeight = player.UVHeight;
    planes.UVStride = player.UVPitch;
    return planes;
}

int64_t MovieWin_AlignUp(int64_t value, int64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// The form the graph side takes frames in: planes when the graph filters can turn them into RGB.
bool MovieWin_WantsPlanes() { return GraphicsSystemState.ShadersUsable != 0; }

// What a reader call does (on the first video stream).
enum MovieWinReaderCallKind {
    MovieWinReader_Create,   // make the reader for the file
    MovieWinReader_Read,
    MovieWinReader_Position,
    MovieWinReader_SetType,
    MovieWinReader_GetType,
    MovieWinReader_Duration,
    MovieWinReader_Release,  // the last reference, which shuts the platform's source down
};

// A reader call on the process heap, with references of its own. It holds the record's reader while it
// runs (the record's reference goes back with its answer): a call given up takes the reader with it to
// the worker's thread, which lets go of it there as every other time.
struct MovieWinReaderCall {
    MovieWinReaderCallKind Kind;
    IMFSourceReader* Reader;  // the reader's reference (create: the answer)
    int32_t Settled;          // its source works on nothing it was asked
    IMFMediaType* Type;       // set: the type asked for; get: the answer (one reference)
    LONGLONG Time;            // position: where to; read: the sample's time stamp (100-ns units)
    DWORD Flags;              // read
    IMFSample* Sample;        // read
    PROPVARIANT Value;        // duration
    MediaCallFile* File;      // one reference to the temporary copy the reader reads, or null
    wchar_t Path[1];          // create: the file (the rest of the block)
};

// The reader the call holds goes: settled first where its source may still work on something it was
// asked.
void MovieWin_MF_LetGoOfReader(MovieWinReaderCall* call) {
    if (call->Reader == nullptr) return;
    if (!call->Settled) MediaCall_Reader_Settle(call->Reader, (DWORD)MF_SOURCE_READER_FIRST_VIDEO_STREAM);
    MovieWin_Release(call->Reader);
}

HRESULT MovieWin_MF_CallBody(void* context) {
    MovieWinReaderCall* call = static_cast<MovieWinReaderCall*>(context);
    const DWORD video = (DWORD)MF_SOURCE_READER_FIRST_VIDEO_STREAM;
    switch (call->Kind) {
    case MovieWinReader_Create: return WinAPITable.MFCreateSourceReaderFromURL(call->Path, nullptr, &call->Reader);
    case MovieWinReader_Read: {
        call->Settled = 0;
        const HRESULT hr = call->Reader->ReadSample(video, 0, nullptr, &call->Flags, &call->Time, &call->Sample);
        call->Settled = SUCCEEDED(hr) && call->Sample != nullptr ? 1 : 0;
        return hr;
    }
    case MovieWinReader_Position: {
        // The source moves on a thread of its own after this returns.
        call->Settled = 0;
        PROPVARIANT position;
        PropVariantInit(&position);
        position.vt = VT_I8;
        position.hVal.QuadPart = call->Time;
        return call->Reader->SetCurrentPosition(GUID_NULL, position);
    }
    case MovieWinReader_SetType: return call->Reader->SetCurrentMediaType(video, nullptr, call->Type);
    case MovieWinReader_GetType: return call->Reader->GetCurrentMediaType(video, &call->Type);
    case MovieWinReader_Duration:
        return call->Reader->GetPresentationAttribute((DWORD)MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, &call->Value);
    case MovieWinReader_Release: MovieWin_MF_LetGoOfReader(call); return S_OK;
    }
    return E_FAIL;
}

// Lets go of everything the call holds (on the caller's thread once it returned, else on the worker's).
void MovieWin_MF_FreeCall(void* context) {
    MovieWinReaderCall* call = static_cast<MovieWinReaderCall*>(context);
    MovieWin_Release(call->Sample);
    MovieWin_Release(call->Type);
    MovieWin_MF_LetGoOfReader(call);
    if (call->Value.vt != VT_EMPTY && MediaPlatform().PropVariantClear != nullptr) MediaPlatform().PropVariantClear(&call->Value);
    MediaCall_File_Release(call->File);
    MediaCall_Free(call);
}

MovieWinReaderCall* MovieWin_MF_MakeCall(MovieRecord* movie, MovieWinReaderCallKind kind, const wchar_t* url = nullptr) {
    MovieWinReaderCall* call = MovieWin_AllocateCall<MovieWinReaderCall>(movie, kind, url);
    if (call == nullptr) return nullptr;
    call->Reader = movie->SourceReader;
    call->Settled = call->Reader != nullptr ? movie->MfReaderSettled : 1;
    movie->SourceReader = nullptr;
    PropVariantInit(&call->Value);
    return call;
}

// Runs a reader call on the movie's worker. Returned: the platform's answer in *hr, the reader is the
// record's again (create: the new one), and the caller frees the call. Given up: the call belongs to the
// worker with the reader, and the movie stands on its last frame without one; the caller must not touch
// the call. Not started: the reader is the record's again; the caller frees the call.
MediaCallOutcome MovieWin_MF_Call(MovieRecord* movie, MovieWinReaderCall* call, HRESULT* hr) {
    const MovieWinReaderCallKind kind = call->Kind;
    const MediaCallOutcome outcome =
        MediaCall_Worker_Run(movie->PlayerWorker, MovieWin_MF_CallBody, MovieWin_MF_FreeCall, call,
                             MovieWin_CallLimit(movie, kind == MovieWinReader_Release), hr);
    if (outcome == MediaCall_GivenUp) {
        Log_AddTextUTF16(kind == MovieWinReader_Create
                             ? L"Media Foundation のソースリーダーの作成が時間内に終わらなかったため中止しました\n"
                             : L"Media Foundation の動画デコーダーが時間内に応答しなかったため中止しました\n");
        MovieWin_StopStanding(movie);
        return outcome;
    }
    if (outcome == MediaCall_NotStarted) *hr = E_FAIL;
    if (call->Reader != nullptr) {
        movie->SourceReader = call->Reader;
        movie->MfReaderSettled = call->Settled;
        call->Reader = nullptr;
    }
    return outcome;
}

// Runs a reader call of `kind` (with the type or time it takes) and hands it back for its answers, to be
// freed by the caller; null with the failure in *hr (E_FAIL when the call did not run or was given up).
MovieWinReaderCall* MovieWin_MF_Ask(MovieRecord* movie, MovieWinReaderCallKind kind, IMFMediaType* type, LONGLONG time,
                                    HRESULT* hr) {
    *hr = E_FAIL;
    if (movie->SourceReader == nullptr) return nullptr;
    MovieWinReaderCall* call = MovieWin_MF_MakeCall(movie, kind);
    if (call == nullptr) {
        *hr = E_OUTOFMEMORY;
        return nullptr;
    }
    call->Type = type;
    if (type != nullptr) type->AddRef();
    call->Time = time;
    const MediaCallOutcome outcome = MovieWin_MF_Call(movie, call, hr);
    if (outcome == MediaCall_GivenUp) {
        *hr = E_FAIL;
        return nullptr;
    }
    if (outcome == MediaCall_Returned && SUCCEEDED(*hr)) return call;
    MovieWin_MF_FreeCall(call);
    return nullptr;
}

// A reader call with nothing to hand back but its result.
HRESULT MovieWin_MF_Simple(MovieRecord* movie, MovieWinReaderCallKind kind, IMFMediaType* type, LONGLONG time) {
    HRESULT hr;
    MovieWinReaderCall* call = MovieWin_MF_Ask(movie, kind, type, time, &hr);
    if (call != nullptr) MovieWin_MF_FreeCall(call);
    return hr;
}

// Makes the reader for the record's path (the temporary copy's when there is one): the platform's answer
// (E_FAIL when the call did not run or was given up; the record's reader is set on success).
HRESULT MovieWin_MF_CreateReader(MovieRecord* movie) {
    MovieWinReaderCall* call = MovieWin_MF_MakeCall(movie, MovieWinReader_Create, movie->PlayerPath);
    if (call == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = E_FAIL;
    const MediaCallOutcome outcome = MovieWin_MF_Call(movie, call, &hr);
    if (outcome == MediaCall_GivenUp) return E_FAIL;
    MovieWin_MF_FreeCall(call);
    if (outcome == MediaCall_Returned && SUCCEEDED(hr) && movie->SourceReader != nullptr) {
        // A reader made: the platform's decoders are loaded.
        MediaCall_NotePlatformLoaded();
    } else if (SUCCEEDED(hr)) {
        hr = E_FAIL;
    }
    return hr;
}

// The reader's current video type (one reference in *type), or a failure.
HRESULT MovieWin_MF_GetType(MovieRecord* movie, IMFMediaType** type) {
    HRESULT hr;
    MovieWinReaderCall* call = MovieWin_MF_Ask(movie, MovieWinReader_GetType, nullptr, 0, &hr);
    *type = call != nullptr ? call->Type : nullptr;
    if (call == nullptr) return hr;
    call->Type = nullptr;
    MovieWin_MF_FreeCall(call);
    return *type != nullptr ? hr : E_FAIL;
}

// The movie's duration in 100-ns units (0 when the source names none), or a failure.
HRESULT MovieWin_MF_GetDuration(MovieRecord* movie, int64_t* duration) {
    HRESULT hr;
    MovieWinReaderCall* call = MovieWin_MF_Ask(movie, MovieWinReader_Duration, nullptr, 0, &hr);
    *duration = call != nullptr && call->Value.vt == VT_UI8 ? (int64_t)call->Value.uhVal.QuadPart : 0;
    if (call != nullptr) MovieWin_MF_FreeCall(call);
    return hr;
}

// The next sample of the video stream: the platform's answer (the sample, one reference, in *sample), or
// a failure (E_FAIL when the call did not run or was given up).
HRESULT MovieWin_MF_ReadSample(MovieRecord* movie, DWORD* flags, LONGLONG* time, IMFSample** sample) {
    HRESULT hr;
    MovieWinReaderCall* call = MovieWin_MF_Ask(movie, MovieWinReader_Read, nullptr, 0, &hr);
    *flags = call != nullptr ? call->Flags : 0;
    *time = call != nullptr ? call->Time : 0;
    *sample = call != nullptr ? call->Sample : nullptr;
    if (call == nullptr) return hr;
    call->Sample = nullptr;
    MovieWin_MF_FreeCall(call);
    return hr;
}

// Lets go of the reader (its last reference on the worker, within the time limit: the platform's source
// waits for its threads), the worker, the types and the buffers. The temporary copy goes after the
// reader: the release call holds a reference to it.
void MovieWin_MF_Release(MovieRecord* movie) {
    if (movie->SourceReader != nullptr && !MediaCall_Worker_IsGone(movie->PlayerWorker)) {
        // The call takes the record's reference: the last one, let go of on the worker.
        MovieWinReaderCall* call = MovieWin_MF_MakeCall(movie, MovieWinReader_Release);
        if (call != nullptr) {
            HRESULT hr = E_FAIL;
            if (MovieWin_MF_Call(movie, call, &hr) != MediaCall_GivenUp) MovieWin_MF_FreeCall(call);
        }
    }
    // Without a worker (none could be made) the reader goes here.
    if (movie->SourceReader != nullptr && !movie->MfReaderSettled)
        MediaCall_Reader_Settle(movie->SourceReader, (DWORD)MF_SOURCE_READER_FIRST_VIDEO_STREAM);
    MovieWin_Release(movie->SourceReader);
    movie->MfReaderSettled = 1;
    MediaCall_Worker_Destroy(movie->PlayerWorker);
    movie->PlayerWorker = nullptr;
    MovieWin_Release(movie->MfCurrentType);
    MovieWin_Release(movie->MfOutputType);
    if (movie->PlatformFrameImage.pixels == movie->RgbBuffer) movie->PlatformFrameImage.pixels = nullptr;
    Memory_Free(movie->RgbBuffer);
    Memory_Free(movie->YBuffer);
    Memory_Free(movie->UVBuffer);
    movie->RgbBuffer = movie->YBuffer = movie->UVBuffer = nullptr;
}

// Copies the locked IYUV sample into the Y buffer and the interleaved UV buffer. The layout comes from the
// sample: the pitches and padded rows whose planes take exactly its length (the reader's default stride
// first, when it names one); a length no layout explains falls back to the first of the usual paddings
// that fits. 0, or -1 when none fits the sample's length.
int MovieWin_MF_CopyPlanes(MovieRecord* movie, const uint8_t* data, DWORD length) {
    const int64_t width = movie->MfWidth, height = movie->MfHeight;
    const MovieYuvShape shape = {width, height, (width + 1) / 2, 1, 2};
    MovieYuvLayout layout;
    if (!MovieYuv_FindLayout(shape, length, movie->MfStride, &layout)) {
        static const int64_t Alignments[5][4] = {{16, 32, 8, 16}, {16, 16, 8, 8}, {8, 8, 4, 4}, {4, 4, 2, 2}, {2, 2, 1, 1}};
        bool found = false;
        for (const auto& a : Alignments) {
            layout = {MovieWin_AlignUp(width, a[0]), MovieWin_AlignUp(height, a[1]),
                      MovieWin_AlignUp(shape.ChromaRowBytes, a[2]), MovieWin_AlignUp((height + 1) / 2, a[3])};
            if (MovieYuv_LayoutBytes(shape, layout) <= (int64_t)length) {
                found = true;
                break;
            }
        }
        if (!found) return -1;
    }
    const int64_t yPitch = layout.LumaPitch, cPitch = layout.ChromaPitch;
    if (yPitch == movie->YPitch) {
        memcpy(movie->YBuffer, data, (size_t)(yPitch * height));
    } else {
        for (int64_t y = 0; y < height; y++)
            memcpy(movie->YBuffer + y * movie->YPitch, data + y * yPitch, (size_t)width);
    }
    const uint8_t* u = data + yPitch * layout.LumaRows;
    const uint8_t* v = u + cPitch * layout.ChromaRows;
    for (int64_t y = 0; y < movie->UVHeight; y++) {
        uint8_t* out = movie->UVBuffer + y * movie->UVPitch;
        for (int64_t x = 0; x < movie->UVWidth; x++) {
            out[2 * x] = u[y * cPitch + x];
            out[2 * x + 1] = v[y * cPitch + x];
        }
    }
    return 0;
}

}  // namespace

int MovieWin_MF_DecodeFrame(MovieRecord* movie, int wantRGB, int wantPlanes, int asynchronous) {
    if (movie->SourceReader == nullptr) return -1;
    if ((!wantRGB || movie->RgbDone) && (!wantPlanes || movie->PlanesDone)) return 0;
    const uint64_t numerator = movie->FrameRateNumerator, denominator = movie->FrameRateDenominator;
    while (movie->LastSampleFrame < movie->TargetFrame) {
        DWORD flags = 0;
        LONGLONG time = 0;
        IMFSample* sample = nullptr;
        // (A read given up has let go of the reader: the movie stands on the frame it has.)
        const HRESULT hr = MovieWin_MF_ReadSample(movie, &flags, &time, &sample);
        if (FAILED(hr) || (flags & MF_SOURCE_READERF_ENDOFSTREAM) || sample == nullptr) {
            // A movie that named no duration has its length once its stream ends: its frame count is
            // known from then on (the clock wraps or ends the movie by it).
            if (SUCCEEDED(hr) && (flags & MF_SOURCE_READERF_ENDOFSTREAM) && movie->MfFrameCount <= 0 &&
                movie->LastSampleFrame >= 0)
                movie->MfFrameCount = movie->LastSampleFrame + 1;
            MovieWin_Release(sample);
            return -1;
        }
        if (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) {
            sample->Release();
            continue;
        }
        const int64_t at = time + movie->MfTimePerFrame / 4;
        const uint64_t perSecond = denominator != 0 ? numerator * 4096 / denominator : 0;
        const int32_t frame = at > 0 ? (int32_t)Movie_MulDiv128((uint64_t)at, perSecond, 10000000ull * 4096) : 0;
        movie->LastSampleTime = time;
        movie->LastSampleFrame = frame;
        if (frame < movie->TargetFrame) {
            sample->Release();
            continue;
        }
        IMFMediaBuffer* buffer = nullptr;
        BYTE* data = nullptr;
        DWORD maxLength = 0, length = 0;
        int copied = -1;
        if (SUCCEEDED(sample->GetBufferByIndex(0, &buffer)) && SUCCEEDED(buffer->Lock(&data, &maxLength, &length))) {
            copied = MovieWin_MF_CopyPlanes(movie, data, length);
            buffer->Unlock();
        }
        MovieWin_Release(buffer);
        sample->Release();
        if (copied < 0) return -1;
    }
    const TheoraFrameStockEntry planes = MovieWin_PlanesOf(*movie, movie->YBuffer, movie->UVBuffer);
    if (wantPlanes && !movie->PlanesDone && GetShaderModelVersion() > 199) {
        if (Movie_FillPlaneGraphs(&planes, movie->MfFullRange ? 0 : 1, &movie->LumaGraph, &movie->ChromaGraph,
                                  &movie->PlaneScratch, &movie->PlaneScratchPixels, asynchronous) < 0)
            return -1;
        movie->PlanesDone = 1;
    }
    if (wantRGB && !movie->RgbDone) {
        Theora_ConvertToRGB(&planes, &movie->PlatformFrameImage, movie->MfFullRange);
        movie->RgbDone = 1;
    }
    return 0;
}

namespace {

int MovieWin_MF_DecodeWanted(MovieRecord* movie, int asynchronous) {
    const bool planes = MovieWin_WantsPlanes();
    return MovieWin_MF_DecodeFrame(movie, planes ? 0 : 1, planes ? 1 : 0, asynchronous);
}

// Microseconds of play at which a frame starts, rounded up: the clock names the frame itself at that
// time, not the one before (at 24 or 29.97 frames a second a frame starts inside a microsecond).
uint64_t MovieWin_MF_ElapsedAt(const MovieRecord* movie, int frame) {
    const uint64_t numerator = movie->FrameRateNumerator;
    if (frame <= 0 || numerator == 0) return 0;
    const uint64_t scaled = (uint64_t)frame * movie->FrameRateDenominator;
    const uint64_t elapsed = Movie_MulDiv128(scaled, 1000000, numerator);
    return Movie_MulDiv128(elapsed, numerator, 1000000) < scaled ? elapsed + 1 : elapsed;
}

// The frame the clock names after `elapsed` microseconds of play, at the exact frame rate.
int64_t MovieWin_MF_FrameAt(const MovieRecord* movie, uint64_t elapsed) {
    return (int64_t)Movie_MulDiv128(elapsed, movie->FrameRateNumerator, (uint64_t)movie->FrameRateDenominator * 1000000);
}

int MovieWin_MF_Fail(MovieRecord* movie) {
    MovieWin_MF_Release(movie);
    MovieWin_DeleteTempCopy(movie);
    return -1;
}

}  // namespace

int MovieWin_MF_Seek(MovieRecord* movie, int frame) {
    if (movie->SourceReader == nullptr || frame < 0 || frame >= movie->MfFrameCount) return -1;
    const LONGLONG position = (LONGLONG)Movie_MulDiv128((uint64_t)frame * movie->FrameRateDenominator, 10000000,
                                                        movie->FrameRateNumerator);
    if (FAILED(MovieWin_MF_Simple(movie, MovieWinReader_Position, nullptr, position))) return -1;
    movie->TargetFrame = frame;
    movie->MfElapsed = MovieWin_MF_ElapsedAt(movie, frame);
    movie->LastSampleTime = -1;
    movie->LastSampleFrame = -1;
    movie->RgbDone = movie->PlanesDone = 0;
    if (movie->Sound > 0) {
        if (movie->Playing) StopSoundPlayback(movie->Sound, 0);
        SeekSoundToTime((int64_t)(movie->MfElapsed / 1000), movie->Sound);
        if (movie->Playing) StartSoundPlayback(movie->Sound, 1, 0);
    }
    return 0;
}

int MovieWin_MF_Advance(MovieRecord* movie, int steps) {
    if (steps <= 0) return 0;
    movie->TargetFrame += steps;
    if (movie->LastSampleFrame >= movie->TargetFrame) return 0;
    movie->RgbDone = movie->PlanesDone = 0;
    MovieWin_MF_DecodeWanted(movie, 0);
    return 0;
}

int MovieWin_MF_Open(MovieRecord* movie, const wchar_t* path, int* width, int* height, int noSound,
                     int asynchronous) {
    movie->PlatformFrameImage.pixels = nullptr;
    movie->RgbBuffer = movie->YBuffer = movie->UVBuffer = nullptr;
    movie->LastSampleTime = -1;
    movie->LastSampleFrame = -1;
    movie->Sound = -1;
    WinAPI_EnsureLoaded();
    if (WinAPITable.MFStartup == nullptr || WinAPITable.MFCreateSourceReaderFromURL == nullptr ||
        WinAPITable.MFCreateMediaType == nullptr)
        return -1;
    if (MovieWin_StartupMediaFoundation() < 0) {
        Log_AddTextUTF16(L"MFStartup Error\n");
        return -1;
    }
    MovieWin_SetPlayerPath(movie, path);
    // Every call on the reader, its making included, runs on the movie's worker within the time limit.
    movie->PlayerWorker = MediaCall_Worker_Create();
    if (movie->PlayerWorker == nullptr) return -1;
    HRESULT hr = MovieWin_MF_CreateReader(movie);
    // A file the platform gets stuck on is refused at once (and not tried again from a copy, or by
    // DirectShow, which stands on the same decoders).
    if (movie->PlayerGivenUp) return MovieWin_MF_Fail(movie);
    if (FAILED(hr) && !movie->TempCopy) {
        // Files Media Foundation cannot open by their path (those inside archives) are read from a copy.
        const FileAccessHandle file = File_Access_Open(movie->PlayerPath, 0, 1, 0);
        if (file == 0) return MovieWin_MF_Fail(movie);
        const int copied = MovieWin_CopyToTempFile(movie, file, nullptr);
        File_Access_Close(file);
        if (copied < 0) return MovieWin_MF_Fail(movie);
        hr = MovieWin_MF_CreateReader(movie);
    }
    if (FAILED(hr) || movie->SourceReader == nullptr) return MovieWin_MF_Fail(movie);
    if (FAILED(hr = MovieWin_MF_GetType(movie, &movie->MfCurrentType))) return MovieWin_MF_Fail(movie);
    if (FAILED(MFGetAttributeSize(movie->MfCurrentType, MF_MT_FRAME_SIZE, &movie->MfWidth, &movie->MfHeight)))
        return MovieWin_MF_Fail(movie);
    // Sizes from the platform are checked before anything is made for them.
    if (movie->MfWidth == 0 || movie->MfHeight == 0 || movie->MfWidth > 16384 || movie->MfHeight > 16384)
        return MovieWin_MF_Fail(movie);
    if (FAILED(MFGetAttributeRatio(movie->MfCurrentType, MF_MT_FRAME_RATE, &movie->FrameRateNumerator,
                                   &movie->FrameRateDenominator)))
        return MovieWin_MF_Fail(movie);
    if (FAILED(MFGetAttributeRatio(movie->MfCurrentType, MF_MT_PIXEL_ASPECT_RATIO, &movie->AspectNumerator,
                                   &movie->AspectDenominator))) {
        movie->AspectNumerator = movie->AspectDenominator = 1;
    }
    if (FAILED(hr = MovieWin_MF_GetDuration(movie, &movie->MfDuration))) return MovieWin_MF_Fail(movie);
    movie->Duration = movie->MfDuration;
    // Frames in the duration, to the nearest whole frame: a duration held in 100-ns units falls a little
    // short of a whole number of frames whose time is no whole number of such units (29.97 a second).
    const uint64_t twiceFrames = Movie_MulDiv128((uint64_t)(movie->MfDuration > 0 ? movie->MfDuration : 0) * 2,
                                                 movie->FrameRateNumerator,
                                                 (uint64_t)movie->FrameRateDenominator * 10000000ull);
    movie->MfFrameCount = (int32_t)((twiceFrames + 1) / 2);

    IMFMediaType* output = nullptr;
    if (FAILED(WinAPITable.MFCreateMediaType(&output))) return MovieWin_MF_Fail(movie);
    movie->MfOutputType = output;
    output->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    output->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_IYUV);
    output->SetUINT32(MF_MT_DEFAULT_STRIDE, movie->MfWidth);
    MFSetAttributeRatio(output, MF_MT_FRAME_RATE, movie->FrameRateNumerator, movie->FrameRateDenominator);
    MFSetAttributeSize(output, MF_MT_FRAME_SIZE, movie->MfWidth, movie->MfHeight);
    output->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    MFSetAttributeRatio(output, MF_MT_PIXEL_ASPECT_RATIO, movie->AspectNumerator, movie->AspectDenominator);
    hr = MovieWin_MF_Simple(movie, MovieWinReader_SetType, output, 0);
    if (FAILED(hr) && !movie->PlayerGivenUp) {
        // Some readers (Wine's) refuse the fully described type but convert to IYUV when asked for the
        // subtype alone.
        IMFMediaType* plain = nullptr;
        if (FAILED(WinAPITable.MFCreateMediaType(&plain))) return MovieWin_MF_Fail(movie);
        plain->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        plain->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_IYUV);
        hr = MovieWin_MF_Simple(movie, MovieWinReader_SetType, plain, 0);
        plain->Release();
    }
    if (FAILED(hr)) return MovieWin_MF_Fail(movie);
    // The luma pitch of the decoded frames, when the reader names one (the layout of each sample is
    // found from its size otherwise), and their range: the nominal range the reader names, else the
    // coding's (Motion JPEG is full range, other video codings video range).
    movie->MfStride = 0;
    movie->MfFullRange = -1;
    IMFMediaType* decoded = nullptr;
    if (SUCCEEDED(hr = MovieWin_MF_GetType(movie, &decoded))) {
        UINT32 stride = 0, range = 0;
        if (SUCCEEDED(decoded->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride)) && (int32_t)stride > 0)
            movie->MfStride = (int32_t)stride;
        if (SUCCEEDED(decoded->GetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, &range)) &&
            (range == MFNominalRange_0_255 || range == MFNominalRange_16_235))
            movie->MfFullRange = range == MFNominalRange_0_255 ? 1 : 0;
        decoded->Release();
    } else if (movie->PlayerGivenUp) {
        return MovieWin_MF_Fail(movie);
    }
    if (movie->MfFullRange < 0) movie->MfFullRange = MovieWin_CodesMotionJpeg(movie->PlayerPath);
    movie->MfTimePerFrame = movie->FrameRateNumerator != 0
                                ? (int64_t)((uint64_t)movie->FrameRateDenominator * 10000000ull /
                                            movie->FrameRateNumerator)
                                : MovieWin_DefaultTimePerFrame;

    const int64_t width64 = movie->MfWidth, height64 = movie->MfHeight;
    BaseImage& image = movie->PlatformFrameImage;
    const int64_t rgbPitch = (width64 * 4 + 15) / 16 * 16, planePitch = MovieWin_AlignUp(width64, 16);
    movie->RgbBuffer = static_cast<uint8_t*>(Memory_AllocateZeroed((uint32_t)(rgbPitch * height64), __FILE__, __LINE__));
    movie->YBuffer = static_cast<uint8_t*>(Memory_Allocate((uint32_t)(planePitch * height64), __FILE__, __LINE__));
    movie->UVBuffer = static_cast<uint8_t*>(
        Memory_AllocateZeroed((uint32_t)(planePitch * ((height64 + 1) / 2)), __FILE__, __LINE__));
    if (movie->RgbBuffer == nullptr || movie->YBuffer == nullptr || movie->UVBuffer == nullptr)
        return MovieWin_MF_Fail(movie);
    BaseImage_ColorFormat_InitXRGB8(&image.format);
    image.width = (int32_t)width64;
    image.height = (int32_t)height64;
    image.pitch = (int32_t)rgbPitch;
    image.pixels = movie->RgbBuffer;
    movie->PlatformFramePixelsNotOwned = 1;
    movie->FrameImage = &image;
    movie->YWidth = (int32_t)width64;
    movie->YHeight = (int32_t)height64;
    movie->YPitch = (int32_t)planePitch;
    // Odd sizes keep their last chroma column and row.
    movie->UVWidth = (int32_t)((width64 + 1) / 2);
    movie->UVHeight = (int32_t)((height64 + 1) / 2);
    movie->UVPitch = (int32_t)planePitch;
    movie->PlayRate = 1.0;
    movie->TargetFrame = 0;
    movie->RgbDone = movie->PlanesDone = 0;
    // The first frame; a reader that does not answer for it refuses the file before its sound is loaded.
    MovieWin_MF_DecodeWanted(movie, asynchronous);
    if (movie->SourceReader == nullptr) return MovieWin_MF_Fail(movie);
    if (width != nullptr) *width = image.width;
    if (height != nullptr) *height = image.height;

    // The no-sound flag leaves the sound out, nothing else: the player decodes as it would with it.
    movie->Sound = -1;
    movie->SoundLength = 0;
    if (!noSound) {
        SoundLoadParam param;
        Sound_LoadParam_Init(&param);
        param.KeepFlag = 1;
        param.VorbisVariant = 1;
        param.ConvertDisableFlags = -65;
        param.DataType = 3;
        movie->Sound = LoadSoundFromFileWithParam(&param, movie->PlayerPath, 1, -1, 0, asynchronous);
        movie->SoundLength = movie->Sound != -1 ? (int32_t)GetSoundLengthMs(movie->Sound) : 0;
    }
    return 0;
}

namespace {

// The Media Foundation part of the update: the clock, the frame it names, the end.
void MovieWin_MF_Update(MovieRecord* movie) {
    if (movie->Paused) {
        MovieWin_MF_DecodeWanted(movie, 0);
        return;
    }
    const uint64_t now = GetMicrosecondCount();
    uint64_t delta = now - movie->MfLastClock;
    if (movie->PlayRate < 0.999999999 || movie->PlayRate > 1.0000000001) {
        const double scaled = movie->PlayRate > 0.0 ? movie->PlayRate * 65536.0 : 0.0;
        delta = Movie_MulDiv128(delta, scaled < 1099511627776.0 ? (uint64_t)scaled : 1099511627776ull, 65536);
    }
    movie->MfElapsed += delta;
    movie->MfLastClock = now;
    const uint64_t denominator = movie->FrameRateDenominator;
    int64_t frame = MovieWin_MF_FrameAt(movie, movie->MfElapsed);
    const int64_t count = movie->MfFrameCount;
    const bool loop = (movie->PlayType & 2) != 0;
    int64_t passes = 0;
    if (count > 0 && frame >= count) {
        passes = loop ? frame / count : 0;
        frame = loop ? frame % count : count - 1;
    }
    if (frame != movie->TargetFrame) {
        if (frame < movie->TargetFrame) {
            const uint64_t elapsed = movie->MfElapsed;
            if (MovieWin_MF_Seek(movie, (int)frame) == 0) {
                // A wrap keeps the clock's time into the new pass (the seek puts it at the start of the
                // frame, which would leave the picture behind by what has passed of it).
                const uint64_t passed =
                    Movie_MulDiv128((uint64_t)passes * count * denominator, 1000000, movie->FrameRateNumerator);
                if (passes > 0 && passed <= elapsed) movie->MfElapsed = elapsed - passed;
                MovieWin_MF_DecodeWanted(movie, 0);
            }
        } else {
            // A step of exactly two becomes one (each frame shown, when the updates are only a little
            // late) unless nearly two frames' time has passed since the last change.
            int64_t step = frame - movie->TargetFrame;
            const int64_t frameMicroseconds = movie->MfTimePerFrame / 10;
            if (step == 2 && !(frameMicroseconds != 0 &&
                               ((int64_t)(now - movie->LastFrameChangeClock) + movie->MfTimePerFrame / 100) /
                                       frameMicroseconds >= 2))
                step = 1;
            MovieWin_MF_Advance(movie, (int)step);
        }
        movie->LastFrameChangeClock = now;
    } else if (count > 0 && frame >= count - 1 && !loop) {
        // (Without a known length the movie goes on until its stream ends.)
        if (movie->Sound <= 0 || IsSoundPlaying(movie->Sound) != 1) {
            movie->Playing = 0;
            movie->Paused = 1;
        }
    }
}

}  // namespace

int MovieWin_DS_Open(MovieRecord* movie, const wchar_t* path, int* width, int* height, int platformOption,
                     int asynchronous) {
    movie->PlatformFrameImage.pixels = nullptr;
    movie->DsShownTime = -1;
    const int offMainThread = asynchronous && !ASyncLoad_IsMainThread() ? 1 : 0;
    HRESULT hr = WinAPI_CoCreateInstanceOnMainThread(CLSID_FilterGraph, nullptr,
                                                     CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_IGraphBuilder,
                                                     reinterpret_cast<void**>(&movie->GraphBuilder), offMainThread);
    if (FAILED(hr) || movie->GraphBuilder == nullptr) {
        movie->GraphBuilder = nullptr;
        Log_AddTextUTF16(L"CoCreateInstance Error : CLSID_FilterGraph\n");
        return -1;
    }
    const wchar_t* failure = nullptr;
    if (movie->MovieRender == nullptr) movie->MovieRender = StrmBase_MovieRender_Create(nullptr, &hr);
    // Every call on the graph after it is built runs on the movie's worker within the time limit.
    if (movie->PlayerWorker == nullptr) movie->PlayerWorker = MediaCall_Worker_Create();
    if (movie->PlayerWorker == nullptr || movie->MovieRender == nullptr ||
        FAILED(movie->GraphBuilder->AddFilter(StrmBase_AsIBaseFilter(movie->MovieRender), L"MovieRenderer")))
        failure = L"Could not add renderer filter to graph!\n";
    else if (FAILED(movie->GraphBuilder->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&movie->BasicAudio))))
        failure = L"QueryInterface Error : IID_IBasicAudio\n";
    else if (FAILED(movie->GraphBuilder->QueryInterface(IID_IMediaControl,
                                                        reinterpret_cast<void**>(&movie->MediaControl))))
        failure = L"QueryInterface Error : IID_IMediaControl\n";
    else if (FAILED(movie->GraphBuilder->QueryInterface(IID_IMediaSeeking,
                                                        reinterpret_cast<void**>(&movie->MediaSeeking))))
        failure = L"QueryInterface Error : IID_IMediaSeeking\n";
    if (failure != nullptr) {
        Log_AddTextUTF16(failure);
        MovieWin_DS_Close(movie);
        return -1;
    }
    MovieWin_SetPlayerPath(movie, path);
    // DirectShow's YUV types name no range: video range, but Motion JPEG's pictures are full range.
    movie->MovieRender->FullRange = MovieWin_CodesMotionJpeg(movie->PlayerPath);
    // A graph whose picture did not reach our renderer (no video, or only types it refuses) has no frame.
    if (FAILED(MovieWin_DS_Render(movie)) || movie->MovieRender == nullptr || movie->MovieRender->FrameBuffer == nullptr ||
        MovieWin_DS_ReadTiming(movie) != 0) {
        MovieWin_DS_LogOpenError(movie->PlayerPath);
        MovieWin_DS_Close(movie);
        MovieWin_DeleteTempCopy(movie);
        return -1;
    }
    MovieWin_DS_SetFrameImage(movie);
    // Paused, the graph hands its first picture to the renderer, which keeps it: the movie stands on it
    // until it is played, as the other players' movies do. The wait for it is bounded; a graph that does
    // not pause in time refuses the file.
    MovieWin_DS_Call(movie, MovieWinGraph_PauseForFirstFrame);
    if (movie->PlayerGivenUp) {
        MovieWin_DS_LogOpenError(path);
        MovieWin_DS_Close(movie);
        MovieWin_DeleteTempCopy(movie);
        return -1;
    }
    if (width != nullptr) *width = movie->PlatformFrameImage.width;
    if (height != nullptr) *height = movie->PlatformFrameImage.height;
    return 0;
}

namespace {

// What identifies the file's bytes (for the inputs given up); false when it cannot be read.
uint32_t MovieWin_ReadAt(void* context, uint64_t offset, void* buffer, uint32_t count) {
    const FileAccessHandle file = *static_cast<FileAccessHandle*>(context);
    File_Access_Seek(file, (int64_t)offset, SEEK_SET);
    return File_Access_Read(buffer, 1, count, file);
}

bool MovieWin_IdentifyInput(const wchar_t* path, MediaCallInput* input) {
    FileAccessHandle file = File_Access_Open(path, 0, 1, 0);
    if (file == 0) return false;
    File_Access_Seek(file, 0, SEEK_END);
    const int64_t size = File_Access_Tell(file);
    const bool read = size >= 0 && MediaCall_Input_Identify(input, (uint64_t)size, MovieWin_ReadAt, &file);
    File_Access_Close(file);
    return read;
}

}  // namespace

int MovieWin_Open(MovieRecord* movie, const wchar_t* path, int* width, int* height, int platformOption, int noSound,
                  int asynchronous) {
    if (movie == nullptr || path == nullptr) return -1;
    movie->TempCopy = 0;
    movie->TempFile = nullptr;
    movie->PlayerGivenUp = 0;
    // Bytes the platform got stuck on once are not handed to it again (each time would cost a thread).
    MediaCallInput input;
    const bool identified = MovieWin_IdentifyInput(path, &input);
    if (MediaCall_Input_Refuse(&input, identified, L"以前にプラットフォームのデコーダーが応答しなかったムービーのため開きません\n",
                               L"途中で切れているファイルのためプラットフォームのデコーダーでは開きません\n"))
        return -1;
    // The whole open, Media Foundation and DirectShow together, has one time limit.
    MediaCallBudget budget;
    if (MediaCall_Budget_Begin(&budget) != 0) return -1;
    movie->PlayerBudget = &budget;
    int opened = MovieWin_MF_Open(movie, path, width, height, noSound, asynchronous);
    // A player given up refuses the file for both: DirectShow stands on the same decoders.
    if (opened != 0 && !movie->PlayerGivenUp) {
        movie->TempCopy = 0;
        opened = MovieWin_DS_Open(movie, path, width, height, platformOption, asynchronous);
    }
    movie->PlayerBudget = nullptr;
    if (opened != 0 && movie->PlayerGivenUp) {
        Log_AddTextUTF16(L"プラットフォームのデコーダーが応答しなかったため、このムービーはほかの再生方法でも開きません\n");
        if (identified) MediaCall_Input_NoteGivenUp(&input);
    }
    return opened;
}

int MovieWin_Pause(MovieRecord* movie) {
    if (movie->SourceReader != nullptr) {
        if (movie->Sound > 0) StopSoundPlayback(movie->Sound, 0);
        Movie_Update(movie->Header.Handle, 0);
        return 0;
    }
    if (movie->MediaControl != nullptr) {
        MovieWin_DS_Call(movie, MovieWinGraph_Pause);
        return 0;
    }
    // A movie whose player was given up stands: its sound is kept quiet.
    if (movie->PlayerGivenUp) {
        if (movie->Sound > 0) StopSoundPlayback(movie->Sound, 0);
        return 0;
    }
    return -1;
}

int MovieWin_Play(MovieRecord* movie, int playType) {
    if (movie->SourceReader != nullptr) {
        MovieWin_MF_DecodeWanted(movie, 0);
        // A read given up has let go of the reader: the movie stands on its frame, without its sound.
        if (movie->SourceReader == nullptr) return 0;
        if (movie->Sound > 0) StartSoundPlayback(movie->Sound, 1, 0);
        movie->MfLastClock = GetMicrosecondCount();
        movie->MfElapsed = MovieWin_MF_ElapsedAt(movie, movie->TargetFrame);
        return 0;
    }
    if (movie->MediaControl != nullptr) {
        MovieWin_DS_Call(movie, MovieWinGraph_Run);
    } else if (movie->PlayerGivenUp) {
        movie->Playing = 0;
        movie->Paused = 1;
    }
    return 0;
}

namespace {

// Hands the renderer's newest frame to the frame callback: the frame image, or the Y and UV graphs.
void MovieWin_DS_DeliverFrame(MovieRecord* movie) {
    D_CMovieRender* renderer = movie->MovieRender;
    // The streaming thread writes the buffers under the renderer lock: the frame is read under it too.
    StrmBase_AutoLock lock(&renderer->RendererLock);
    if (renderer->FrameBuffer != nullptr && renderer->PlaneBlock == nullptr) {
        MovieWin_DS_SetFrameImage(movie);
    } else if (renderer->PlaneBlock != nullptr) {
        const TheoraFrameStockEntry planes = MovieWin_PlanesOf(*renderer, renderer->PlaneBlock, renderer->UVPlane);
        // The renderer has widened video-range samples already.
        if (Movie_FillPlaneGraphs(&planes, 0, &movie->LumaGraph, &movie->ChromaGraph, &movie->PlaneScratch,
                                  &movie->PlaneScratchPixels, 0) < 0)
            return;
    } else {
        return;
    }
    movie->DsShownTime = renderer->FrameTime;
    movie->FrameCallback(movie, movie->FrameCallbackValue);
}

}  // namespace

int MovieWin_Update(MovieRecord* movie, int platformFlag) {
    if (movie->SourceReader != nullptr) {
        MovieWin_MF_Update(movie);
        if (movie->FrameCallback != nullptr) movie->FrameCallback(movie, movie->FrameCallbackValue);
    }
    if (movie->GraphBuilder == nullptr) return 0;
    D_CMovieRender* renderer = movie->MovieRender;
    if (renderer != nullptr && renderer->NewFrame) {
        renderer->NewFrame = 0;
        if (movie->FrameCallback != nullptr) MovieWin_DS_DeliverFrame(movie);
    }
    // (A movie that stands, at its end or paused, is not asked about: the pause at the end is made once.)
    if (movie->MediaSeeking != nullptr && movie->MediaControl != nullptr && movie->Playing && !movie->Paused) {
        LONGLONG position = 0;
        // The graph's position runs ahead of the stream time its renderer shows frames by: the end is
        // reached once the renderer has also shown its last sample.
        const bool shownAll = renderer == nullptr || renderer->IsEndOfStreamDelivered();
        if (shownAll && MovieWin_DS_GetPosition(movie, &position) == 0 && position >= movie->Duration) {
            if (movie->PlayType & 2) {
                MovieWin_DS_Call(movie, MovieWinGraph_Rewind);
            } else {
                MovieWin_DS_Call(movie, MovieWinGraph_Pause);
                movie->Playing = 0;
                movie->Paused = 1;
            }
        }
    }
    return 0;
}

int MovieWin_Terminate(MovieRecord* movie) {
    // The graph stops before it goes, so that no streaming thread still reaches the renderer.
    MovieWin_DS_Close(movie);
    // The sound reads the movie's file (the temporary copy, when there is one): it goes before the copy
    // (once the sound system has ended it has gone with it, or is kept for a thread its end left).
    if (!movie->Theora && movie->Sound > 0) {
        Sound_Handle_DeleteIfRunning(movie->Sound);
        movie->Sound = -1;
    }
    MovieWin_MF_Release(movie);
    // The copy goes now, or once the last call given up while reading it lets go.
    MovieWin_DeleteTempCopy(movie);
    if (movie->MovieRender != nullptr) delete movie->MovieRender;
    movie->MovieRender = nullptr;
    if (movie->PlatformFramePixelsNotOwned) {
        movie->PlatformFrameImage.pixels = nullptr;
        movie->PlatformFramePixelsNotOwned = 0;
    }
    Memory_Free(movie->PlaneScratch);
    movie->PlaneScratch = nullptr;
    movie->PlaneScratchPixels = 0;
    return 0;
}

int MovieWin_Shutdown() { return MovieWin_ShutdownMediaFoundation(); }

}  // namespace Vantrel
