// The record of where the tool's frames go, kept in the latency benchmark's file mapping.
// Stands on the library's frame clock.
#include "app/FrameTiming.h"

#include <windows.h>

#include <cstddef>
#include <cstring>

namespace Qelvar {

using namespace Vantrel;

const wchar_t* const FrameTimingVariable = L"QELVAR_FRAME_TIMING";

namespace {

// The view is non-null only while the record is kept, which is what FrameTiming_IsOn reports.
HANDLE FrameTimingMapping = nullptr;
FrameTimingRecord* FrameTimingShared = nullptr;

// Indexed by the frame clock's step number: the library's steps first, then the tool's. The assert
// ties the count to AppStep_End.
const char* const StepNames[] = {
    "other",         "pump gate",        "message loop",  "peek message",    "dispatch",
    "paint",         "activations",      "sound upkeep",  "sysmem pool",     "handle deletes",
    "loader requests", "pad setup",      "keyboard refresh", "vibration timers", "network",
    "memory tick",   "sound device",     "key input",     "loop",            "mouse",
    "pad read",      "pages",            "converters",    "injection",       "drawing",
    "frame wait",    "present",
};
static_assert(sizeof(StepNames) / sizeof(StepNames[0]) == AppStep_End, "a name for every step");
static_assert(static_cast<int32_t>(AppStep_End) <= static_cast<int32_t>(FrameStep_Max),
              "the tool's steps fit the frame clock");

}  // namespace

const char* FrameTiming_StepName(int32_t step)
{
    return step >= 0 && step < AppStep_End ? StepNames[step] : "?";
}

// A length of 0 means the variable is unset, and 128 or more means it did not fit the buffer;
// either way nothing is timed. If the view fails, the handle is closed. ResetRequest is set so
// that the first frame, begun before the clock ran, is dropped.
void FrameTiming_Open()
{
    wchar_t name[128] = {};
    const DWORD length = GetEnvironmentVariableW(FrameTimingVariable, name, 128);
    if (length == 0 || length >= 128) return;
    FrameTimingMapping = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name);
    if (FrameTimingMapping == nullptr) return;
    FrameTimingShared = static_cast<FrameTimingRecord*>(
        MapViewOfFile(FrameTimingMapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(FrameTimingRecord)));
    if (FrameTimingShared == nullptr) {
        CloseHandle(FrameTimingMapping);
        FrameTimingMapping = nullptr;
        return;
    }
    FrameClock_Enable(1);
    FrameTimingShared->Frequency = FrameClock.Frequency;
    FrameTimingShared->ResetRequest = 1;
    FrameTimingShared->Size = sizeof(FrameTimingRecord);
    FrameClock_Switch(AppStep_Loop);
}

// Can be called even when FrameTiming_Open kept nothing; the cleared pointers make
// FrameTiming_IsOn give 0 afterwards.
void FrameTiming_Close()
{
    FrameClock_Enable(0);
    if (FrameTimingShared != nullptr) UnmapViewOfFile(FrameTimingShared);
    if (FrameTimingMapping != nullptr) CloseHandle(FrameTimingMapping);
    FrameTimingShared = nullptr;
    FrameTimingMapping = nullptr;
}

int FrameTiming_IsOn()
{
    return FrameTimingShared != nullptr ? 1 : 0;
}

// A frame is over two frame times when total / Frequency exceeds 2 * frameMicroseconds / 1000000,
// compared cross-multiplied in integers. At 10000000 ticks per second and 16667 microseconds, the
// bound is 333340 ticks. In Worst, an equal total stays behind the older frame, and the last entry
// drops out. Index counts from 0.
void FrameTiming_AddFrame(FrameTimingRecord* record, const int64_t* ticks, int32_t frameMicroseconds)
{
    int64_t total = 0;
    for (int step = 0; step < FrameStep_Max; ++step) {
        total += ticks[step];
        record->StepTicks[step] += ticks[step];
        if (ticks[step] > record->StepLongest[step]) record->StepLongest[step] = ticks[step];
    }
    record->FrameMicroseconds = frameMicroseconds;
    const uint64_t index = record->Frames++;
    if (record->Frequency > 0 && total * 1000000 > 2LL * frameMicroseconds * record->Frequency)
        ++record->FramesOverTwo;
    if (total > record->Longest) record->Longest = total;
    int place = 0;
    while (place < FrameTimingWorstCount && record->Worst[place].Total >= total) ++place;
    if (place == FrameTimingWorstCount) return;
    for (int i = FrameTimingWorstCount - 1; i > place; --i) record->Worst[i] = record->Worst[i - 1];
    FrameTimingFrame& frame = record->Worst[place];
    frame.Total = total;
    frame.Index = index;
    frame.End = FrameClock.Last;
    memcpy(frame.Ticks, ticks, sizeof(frame.Ticks));
}

// Sequence is raised before and after the update, so it is odd while the figures change. A reset
// clears everything from FrameMicroseconds onward, which includes Frequency, so Frequency is
// restored; the frame that ends now is not added.
void FrameTiming_EndFrame(int32_t frameMicroseconds)
{
    FrameTimingRecord* record = FrameTimingShared;
    if (record == nullptr) return;
    int64_t ticks[FrameStep_Max];
    FrameClock_Take(ticks);
    record->Sequence = record->Sequence + 1;
    if (record->ResetRequest) {
        // The frame that ends now began before the request: it is left out.
        const int64_t frequency = record->Frequency;
        const uint32_t size = record->Size;
        memset(reinterpret_cast<char*>(record) + offsetof(FrameTimingRecord, FrameMicroseconds), 0,
               sizeof(FrameTimingRecord) - offsetof(FrameTimingRecord, FrameMicroseconds));
        record->Frequency = frequency;
        record->Size = size;
        record->FrameMicroseconds = frameMicroseconds;
        record->ResetRequest = 0;
    } else {
        FrameTiming_AddFrame(record, ticks, frameMicroseconds);
    }
    record->Sequence = record->Sequence + 1;
}

}  // namespace Qelvar
