// The frame clock: the time of a frame charged step by step to the step current when it passed.
// Stands on the system function table (the performance counter).
#include "system/VtFrameClock.h"

#include <cstring>

#include "foundation/VtWinAPI.h"

namespace Vantrel {

FrameClockRecord FrameClock;

namespace {

int64_t FrameClock_Now()
{
    LARGE_INTEGER counter{};
    WinAPITable.QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

}  // namespace

void FrameClock_Enable(int32_t on)
{
    WinAPI_EnsureLoaded();
    memset(&FrameClock, 0, sizeof(FrameClock));
    if (!on || WinAPITable.QueryPerformanceCounter == nullptr || WinAPITable.QueryPerformanceFrequency == nullptr)
        return;
    LARGE_INTEGER frequency{};
    WinAPITable.QueryPerformanceFrequency(&frequency);
    if (frequency.QuadPart <= 0) return;
    FrameClock.Frequency = frequency.QuadPart;
    FrameClock.Current = FrameStep_Other;
    FrameClock.Last = FrameClock_Now();
    FrameClock.Enabled = 1;
}

int32_t FrameClock_SwitchTimed(int32_t step)
{
    const int64_t now = FrameClock_Now();
    const int32_t outer = FrameClock.Current;
    FrameClock.Ticks[outer] += now - FrameClock.Last;
    FrameClock.Last = now;
    FrameClock.Current = step >= 0 && step < FrameStep_Max ? step : FrameStep_Other;
    return outer;
}

void FrameClock_Take(int64_t* ticks)
{
    if (FrameClock.Enabled) FrameClock_SwitchTimed(FrameClock.Current);
    memcpy(ticks, FrameClock.Ticks, sizeof(FrameClock.Ticks));
    memset(FrameClock.Ticks, 0, sizeof(FrameClock.Ticks));
}

}  // namespace Vantrel
