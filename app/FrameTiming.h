// Where the tool's frames go: each frame (from one pad read to the next) split into the steps of the
// loop and the library's pump, the count of frames longer than two frame times, and the three longest
// frames with their steps. The record is the latency benchmark's: when the environment variable
// QELVAR_FRAME_TIMING names a file mapping (the benchmark makes it before it starts the tool), the tool
// keeps the record there and the library's frame clock runs; otherwise nothing is timed and a step
// switch only tests a flag. The tool never prints or logs any of it.
// Stands on the library's frame clock.
#pragma once

#include <cstdint>

#include "system/VtFrameClock.h"

namespace Qelvar {

// The tool's own steps, after the library's pump steps.
enum AppFrameStep : int32_t {
    AppStep_Loop = Vantrel::FrameStep_ProgramFirst,  // the loop's own work between the steps below
    AppStep_Mouse,        // mouse buttons, position and wheel
    AppStep_PadRead,      // ReadPadState: the library's pad query and the platform's pad read
    AppStep_Pages,        // the tab bar and the current page, without their drawing
    AppStep_Converters,   // the four converters, without the injection
    AppStep_Injection,    // SendInput and mouse_event
    AppStep_Drawing,      // pages redrawn into their layers and the layers composed
    AppStep_Wait,         // the frame wait's sleeps (its message pumps go to the pump's steps)
    AppStep_Present,
    AppStep_End
};

// The name of a step of the frame clock (the library's and the tool's), for the benchmark's lines.
const char* FrameTiming_StepName(int32_t step);

constexpr int FrameTimingWorstCount = 3;

struct FrameTimingFrame {
    int64_t Total;                          // counter ticks from its pad read to the next one
    uint64_t Index;                         // frames since the figures started
    int64_t End;                            // the performance counter at the pad read that ended it
    int64_t Ticks[Vantrel::FrameStep_Max];  // per step
};

struct FrameTimingRecord {
    uint32_t Size;                 // sizeof(FrameTimingRecord), written by the tool once it keeps the record
    volatile int32_t ResetRequest; // set to 1 by the reader: the figures start anew at the next frame
    volatile uint32_t Sequence;    // odd while the tool writes the figures
    int32_t FrameMicroseconds;     // the pacing's frame time of the last frame
    int64_t Frequency;             // counter ticks per second
    uint64_t Frames;
    uint64_t FramesOverTwo;        // frames longer than two frame times
    int64_t Longest;               // ticks
    int64_t StepTicks[Vantrel::FrameStep_Max];         // per step over all frames
    int64_t StepLongest[Vantrel::FrameStep_Max];       // per step, its longest time in one frame
    FrameTimingFrame Worst[FrameTimingWorstCount];     // longest first
};

// Name of the environment variable that names the benchmark's file mapping.
extern const wchar_t* const FrameTimingVariable;

// At start-up: keeps the record in the mapping named by the environment variable and starts the
// frame clock; does nothing when the variable is not set or the mapping does not open.
void FrameTiming_Open();
// At the end: the mapping let go, the clock stopped.
void FrameTiming_Close();
// 1 while the frames are timed.
int FrameTiming_IsOn();
// The frame ends here (just before the pad read): its steps go into the record.
void FrameTiming_EndFrame(int32_t frameMicroseconds);
// Adds a frame of these step ticks to a record (the record's figures only; used by FrameTiming_EndFrame).
void FrameTiming_AddFrame(FrameTimingRecord* record, const int64_t* ticks, int32_t frameMicroseconds);

}  // namespace Qelvar
