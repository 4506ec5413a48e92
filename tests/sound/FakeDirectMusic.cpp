// The DirectMusic fakes: the C layout of the published interfaces, so that only the methods the MIDI
// paths call need a body (the others stay null and would fault if called).
#define CINTERFACE
#include "FakeDirectMusic.h"

#include <dmusici.h>

namespace FakeDirectMusic {

// Shared by every fake below: each counts its calls here, and IsPlaying and StopEx answer with the
// results a test stored in it. Nothing in this file resets it, so a test clears it itself.
Counts Calls;

namespace {

// IsPlaying answers with whatever the test put in IsPlayingAnswer (S_OK by default), so a test
// decides whether the segment seems to be playing.
HRESULT STDMETHODCALLTYPE PerformanceIsPlaying(IDirectMusicPerformance8*, IDirectMusicSegment*, IDirectMusicSegmentState*)
{
    Calls.IsPlaying++;
    return Calls.IsPlayingAnswer;
}
// StopEx keeps the object it was asked to stop, so a test can check which segment or state the
// library passed.
HRESULT STDMETHODCALLTYPE PerformanceStopEx(IDirectMusicPerformance8*, IUnknown* object, __int64, DWORD)
{
    Calls.StopEx++;
    Calls.StopExObject = object;
    return Calls.StopExResult;
}
HRESULT STDMETHODCALLTYPE PerformanceStop(IDirectMusicPerformance8*, IDirectMusicSegment*, IDirectMusicSegmentState*,
                                          MUSIC_TIME, DWORD)
{
    Calls.Stop++;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE SegmentUnload(IDirectMusicSegment8*, IUnknown* path)
{
    Calls.Unload++;
    Calls.UnloadPath = path;
    return S_OK;
}
// Release always answers 0, but the object is static and is never freed, so later calls on it
// still work.
ULONG STDMETHODCALLTYPE SegmentRelease(IDirectMusicSegment8*)
{
    Calls.SegmentRelease++;
    return 0;
}
HRESULT STDMETHODCALLTYPE LoaderReleaseObject(IDirectMusicLoader8*, IUnknown*)
{
    Calls.ReleaseObject++;
    return S_OK;
}

// The performance's lpVtbl is pointed at this copy, so the copy lives at namespace scope, as long
// as the program.
IDirectMusicPerformance8Vtbl WatchedPerformanceTable;
decltype(IDirectMusicPerformance8Vtbl::InitAudio) PlatformInitAudio;
// The object's table is IDirectMusic8's (the longer one), whichever of the two it was handed out as.
IDirectMusic8Vtbl WatchedMusicTable;
decltype(IDirectMusic8Vtbl::Release) PlatformMusicRelease;
IDirectMusic8* WatchedMusic;

// The platform's Release runs first. The watched object counts as destroyed only when that Release
// returns 0. Clearing WatchedMusic then lets a later InitAudio watch a new object.
ULONG STDMETHODCALLTYPE WatchedMusicRelease(IDirectMusic8* music)
{
    const ULONG left = PlatformMusicRelease(music);
    if (left == 0 && music == WatchedMusic) {
        Watched.Destroyed++;
        WatchedMusic = nullptr;
    }
    return left;
}

HRESULT STDMETHODCALLTYPE WatchedInitAudio(IDirectMusicPerformance8* performance, IDirectMusic** music, IDirectSound** sound,
                                           HWND window, DWORD pathType, DWORD channels, DWORD flags, DMUS_AUDIOPARAMS* params)
{
    IDirectMusic** given = music;
    const HRESULT result = PlatformInitAudio(performance, music, sound, window, pathType, channels, flags, params);
    // A table is swapped only when the caller asked for the DirectMusic object, got one, and no
    // other object is being watched. The whole table is copied and only Release is replaced, so
    // every other method stays the platform's.
    if (given != nullptr && *given != nullptr && WatchedMusic == nullptr) {
        Watched.Handed++;
        WatchedMusic = (IDirectMusic8*)*given;
        WatchedMusicTable = *WatchedMusic->lpVtbl;
        PlatformMusicRelease = WatchedMusicTable.Release;
        WatchedMusicTable.Release = WatchedMusicRelease;
        WatchedMusic->lpVtbl = &WatchedMusicTable;
    }
    return result;
}

}  // namespace

MusicObjectCounts Watched;

// Clears the counts and any watched object, then wraps InitAudio. It has to run before the library
// calls InitAudio on this performance.
void WatchPerformance(void* performance)
{
    IDirectMusicPerformance8* object = (IDirectMusicPerformance8*)performance;
    Watched = MusicObjectCounts();
    WatchedMusic = nullptr;
    WatchedPerformanceTable = *object->lpVtbl;
    PlatformInitAudio = WatchedPerformanceTable.InitAudio;
    WatchedPerformanceTable.InitAudio = WatchedInitAudio;
    object->lpVtbl = &WatchedPerformanceTable;
}

void* Performance()
{
    // The object and its table are built once. Every slot the code does not set stays null.
    static IDirectMusicPerformance8Vtbl table = {};
    static IDirectMusicPerformance8 object = {&table};
    table.IsPlaying = PerformanceIsPlaying;
    table.StopEx = PerformanceStopEx;
    table.Stop = PerformanceStop;
    return &object;
}

void* Segment()
{
    static IDirectMusicSegment8Vtbl table = {};
    static IDirectMusicSegment8 object = {&table};
    table.Unload = SegmentUnload;
    table.Release = SegmentRelease;
    return &object;
}

void* Loader()
{
    static IDirectMusicLoader8Vtbl table = {};
    static IDirectMusicLoader8 object = {&table};
    table.ReleaseObjectByUnknown = LoaderReleaseObject;
    return &object;
}

}  // namespace FakeDirectMusic
