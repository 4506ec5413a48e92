// A DirectMusic performance, segment and loader of the test's own (FakeDirectMusic.cpp), built over
// the interfaces' published method tables, that answer the calls of the MIDI paths and count them.
#pragma once

#include <windows.h>

namespace FakeDirectMusic {

struct Counts {
    int IsPlaying = 0;
    HRESULT IsPlayingAnswer = S_OK;
    int StopEx = 0;
    HRESULT StopExResult = S_OK;
    void* StopExObject = nullptr;
    int Stop = 0;
    int Unload = 0;
    void* UnloadPath = nullptr;
    int ReleaseObject = 0;
    int SegmentRelease = 0;
};
extern Counts Calls;

// The objects as the library keeps them (IDirectMusicPerformance8*, IDirectMusicSegment8*,
// IDirectMusicLoader8*); they live as long as the program.
void* Performance();
void* Segment();
void* Loader();

// Follows a performance of the platform's (an IDirectMusicPerformance8*): the DirectMusic object its
// InitAudio hands out is watched to its end. Each watched object gets a copy of its method table
// with InitAudio, or Release, wrapped (the objects themselves stay the platform's). Watching starts
// the counts afresh.
struct MusicObjectCounts {
    int Handed = 0;      // DirectMusic objects InitAudio handed to its caller
    int Destroyed = 0;   // of them, the ones whose last reference went
};
extern MusicObjectCounts Watched;
void WatchPerformance(void* performance);

}  // namespace FakeDirectMusic
