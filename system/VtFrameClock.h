// The frame clock: where the time of a program's frame goes, step by step. Every tick between two
// looks goes to exactly one step (the one current when it passed), so the steps of a frame add up to
// the frame. The pump charges its own steps; a program that times its frame numbers its steps from
// FrameStep_ProgramFirst on. Switched off (the default) a switch only tests a flag.
// Stands on the system function table (the performance counter).
#pragma once

#include <cstdint>

namespace Vantrel {

enum FrameStep : int32_t {
    FrameStep_Other,              // outside every named step
    FrameStep_PumpGate,           // the library call gate's enter and leave around the pump
    FrameStep_PumpMessages,       // the message loop's own work (and the sleeps of an inactive wait)
    FrameStep_PumpPeek,           // looking for and taking the thread's messages (PeekMessage)
    FrameStep_PumpDispatch,       // translating and dispatching a message but a paint
    FrameStep_PumpPaint,          // dispatching a paint message (its present among it)
    FrameStep_PumpActivations,    // the activation changes deferred during the drain
    FrameStep_PumpSound,          // sound upkeep: streams on one processor, finished sounds, music
    FrameStep_PumpSysMemPool,     // the graphics system-memory pool's unused blocks
    FrameStep_PumpHandleDeletes,  // delayed handle deletions
    FrameStep_PumpLoaderRequests, // work that loader threads handed to the main thread
    FrameStep_PumpPadSetup,       // the pads set up again after a device change
    FrameStep_PumpKeyboard,       // the keyboard refresh
    FrameStep_PumpVibration,      // the pads' vibration timers
    FrameStep_PumpNetwork,        // network messages
    FrameStep_PumpMemoryTick,     // the heaps' clock
    FrameStep_PumpSoundDevice,    // the sound output following a change of the default device
    FrameStep_PumpKeyInput,       // key-input fields
    FrameStep_ProgramFirst,
    FrameStep_Max = 32
};

struct FrameClockRecord {
    int32_t Enabled;
    int32_t Current;               // the step the time now goes to
    int64_t Last;                  // the counter at the last switch
    int64_t Frequency;             // counter ticks per second
    int64_t Ticks[FrameStep_Max];  // per step since the last take
};
extern FrameClockRecord FrameClock;

// Switches the clock on (the time from now on goes to FrameStep_Other) or off.
void FrameClock_Enable(int32_t on);
// Charges the time since the last switch to the current step and makes `step` current; returns the
// step that was current. Switched off it returns FrameStep_Other and does nothing else.
int32_t FrameClock_SwitchTimed(int32_t step);
inline int32_t FrameClock_Switch(int32_t step)
{
    return FrameClock.Enabled ? FrameClock_SwitchTimed(step) : FrameStep_Other;
}
// Charges the time since the last switch, copies the steps' ticks into ticks[0..FrameStep_Max) and
// starts them from zero; the current step stays. Switched off it writes zeros.
void FrameClock_Take(int64_t* ticks);

// The time of a scope goes to one step; the step before it goes on after it (scopes nest).
struct FrameClockScope {
    const int32_t Outer;
    const int32_t On;
    explicit FrameClockScope(int32_t step) : Outer(FrameClock_Switch(step)), On(FrameClock.Enabled) {}
    ~FrameClockScope()
    {
        if (On) FrameClock_Switch(Outer);
    }
    FrameClockScope(const FrameClockScope&) = delete;
    FrameClockScope& operator=(const FrameClockScope&) = delete;
};

}  // namespace Vantrel
