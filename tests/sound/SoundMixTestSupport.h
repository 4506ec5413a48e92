// Shared helpers of the sound-buffer, mixer and capture tests: the sound module started on its own
// (device-less output, its threads held), device formats, and buffers filled with known PCM.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <mmreg.h>

#include <cstring>
#include <vector>

#include "foundation/VtMemory.h"
#include "foundation/VtWinAPI.h"
#include "sound/VtSound.h"
#include "sound/VtSoundBuffer.h"
#include "sound/VtSoundMixer.h"
#include "sound/VtSoundWin.h"

namespace SoundMixTest {

// The device format the mixer writes, as a test describes it.
struct Device {
    int Channels;
    int ContainerBits;
    int ValidBits;
    bool IsFloat;
    bool LowJustified;
    int Rate;
};

constexpr Device Device16 = {2, 16, 16, false, false, 44100};

inline WAVEFORMATEXTENSIBLE DeviceFormat(const Device& device)
{
    static const GUID pcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    static const GUID ieeeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    WAVEFORMATEXTENSIBLE format;
    std::memset(&format, 0, sizeof(format));
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = (WORD)device.Channels;
    format.Format.nSamplesPerSec = (DWORD)device.Rate;
    format.Format.wBitsPerSample = (WORD)device.ContainerBits;
    format.Format.nBlockAlign = (WORD)(device.Channels * device.ContainerBits / 8);
    format.Format.nAvgBytesPerSec = format.Format.nBlockAlign * (DWORD)device.Rate;
    format.Format.cbSize = 22;
    format.Samples.wValidBitsPerSample = (WORD)device.ValidBits;
    format.dwChannelMask = device.Channels == 1 ? 4 : 3;
    format.SubFormat = device.IsFloat ? ieeeFloat : pcm;
    return format;
}

// Opens the device-less output in the device's format.
inline void OpenDevice(const Device& device)
{
    const WAVEFORMATEXTENSIBLE format = DeviceFormat(device);
    ASSERT_EQ(Vantrel::SoundWin_OpenDevicelessOutput(&format), 0);
    ASSERT_EQ(Vantrel::Sound_Mixer_SetOutputFormat(&format, 0, device.LowJustified ? 1 : 0), 0);
}

// Mixes frames into an interleaved device block.
inline std::vector<uint8_t> Render(const Device& device, int frames)
{
    const int sampleBytes = device.ContainerBits / 8;
    const int blockAlign = device.Channels * sampleBytes;
    std::vector<uint8_t> out((size_t)frames * blockAlign, 0xCD);
    EXPECT_EQ(Vantrel::Sound_Mixer_Render(out.data(), out.data() + sampleBytes, blockAlign, frames), 0);
    return out;
}

inline WAVEFORMATEX PcmFormat(int channels, int bits, int rate)
{
    WAVEFORMATEX format;
    std::memset(&format, 0, sizeof(format));
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = (WORD)channels;
    format.nSamplesPerSec = (DWORD)rate;
    format.wBitsPerSample = (WORD)bits;
    format.nBlockAlign = (WORD)(channels * bits / 8);
    format.nAvgBytesPerSec = format.nBlockAlign * (DWORD)rate;
    return format;
}

// Makes a software buffer holding the bytes.
inline void MakeBuffer(Vantrel::SoundBuffer* buffer, const WAVEFORMATEX& format, const std::vector<uint8_t>& bytes)
{
    std::memset(buffer, 0, sizeof(*buffer));
    ASSERT_EQ(Vantrel::SoundBuffer_Create(buffer, (uint32_t)bytes.size(), &format, nullptr, 0), 0);
    std::memcpy(buffer->Wave->Data, bytes.data(), bytes.size());
}

inline std::vector<uint8_t> Pcm16(const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// Holds the sound module's own threads that mix, refill and feed (the sound-processing thread, the
// clock feed and, when asked, the WASAPI render thread) in their sleeps (the render thread in its
// wait for the device's event), so that the test alone mixes and runs the per-frame services: the
// system function table's Sleep and WaitForSingleObject keep them there until the hold ends or the
// module asks the thread to stop (so that ending or re-opening the output never waits for a held
// thread). Begin before the module starts, so that they are held from their first sleep.
class ThreadHold {
public:
    enum : int { ProcessThread = 1, ClockFeed = 2, RenderThread = 4 };
    ~ThreadHold() { End(); }
    void Begin(int threads = ProcessThread | ClockFeed)
    {
        if (Active()) return;
        Vantrel::WinAPI_EnsureLoaded();
        Threads() = threads;
        // A table that still holds this hold's entries (a copy of it put back) keeps the system's.
        if (Vantrel::WinAPITable.Sleep != HeldSleep) SystemSleep() = Vantrel::WinAPITable.Sleep;
        if (Vantrel::WinAPITable.WaitForSingleObject != HeldWait) SystemWait() = Vantrel::WinAPITable.WaitForSingleObject;
        Vantrel::WinAPITable.Sleep = HeldSleep;
        Vantrel::WinAPITable.WaitForSingleObject = HeldWait;
        InterlockedExchange(&Active(), 1);
    }
    void End()
    {
        if (!Active()) return;
        InterlockedExchange(&Active(), 0);
        Vantrel::WinAPITable.Sleep = SystemSleep();
        Vantrel::WinAPITable.WaitForSingleObject = SystemWait();
    }

private:
    static volatile LONG& Active()
    {
        static volatile LONG active = 0;
        return active;
    }
    static int& Threads()
    {
        static int threads = 0;
        return threads;
    }
    static decltype(Vantrel::WinAPITable.Sleep)& SystemSleep()
    {
        static decltype(Vantrel::WinAPITable.Sleep) sleep = nullptr;
        return sleep;
    }
    static decltype(Vantrel::WinAPITable.WaitForSingleObject)& SystemWait()
    {
        static decltype(Vantrel::WinAPITable.WaitForSingleObject) wait = nullptr;
        return wait;
    }
    // Whether the calling thread is one to hold, and still to be held.
    static bool HoldHere()
    {
        using Vantrel::SoundWinState;
        if (InterlockedCompareExchange(&Active(), 0, 0) == 0) return false;
        const DWORD self = GetCurrentThreadId();
        if ((Threads() & ProcessThread) && self == SoundWinState.ProcessThreadId)
            return InterlockedCompareExchange(&SoundWinState.ProcessThreadState, 0, 0) == 0;
        if ((Threads() & ClockFeed) && self == SoundWinState.ClockFeedThreadId)
            return InterlockedCompareExchange(&SoundWinState.ClockFeedStop, 0, 0) == 0;
        if ((Threads() & RenderThread) && SoundWinState.WasapiThread != nullptr && self == GetThreadId(SoundWinState.WasapiThread))
            return InterlockedCompareExchange(&SoundWinState.WasapiRunning, 0, 0) == 1;
        return false;
    }
    static void WINAPI HeldSleep(DWORD milliseconds)
    {
        if (!HoldHere()) {
            SystemSleep()(milliseconds);
            return;
        }
        while (HoldHere()) SystemSleep()(1);
    }
    // The render thread waits for the device's event between its fills.
    static DWORD WINAPI HeldWait(HANDLE handle, DWORD milliseconds)
    {
        if (handle == nullptr || handle != Vantrel::SoundWinState.WasapiEvent || !HoldHere()) return SystemWait()(handle, milliseconds);
        while (HoldHere()) SystemSleep()(1);
        return WAIT_TIMEOUT;
    }
};

// Runs the clock feed on a clock of the test's own: the feed makes a pass only when the test asks for
// one (Step), reading the time the test gives, so that what it mixes follows from those times alone,
// however busy the machine. Through the system function table's Sleep and QueryPerformanceCounter,
// for the feed's thread only; a feed asked to stop goes on as ever. Begin before the module starts.
class ClockFeedSteps {
public:
    ~ClockFeedSteps() { End(); }
    void Begin()
    {
        if (Active()) return;
        Vantrel::WinAPI_EnsureLoaded();
        SystemSleep() = Vantrel::WinAPITable.Sleep;
        SystemCounter() = Vantrel::WinAPITable.QueryPerformanceCounter;
        // Made once and kept: a feed may still look at them after the end.
        if (Go() == nullptr) Go() = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (Idle() == nullptr) Idle() = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        ResetEvent(Go());
        ResetEvent(Idle());
        Microseconds() = 0;
        waiting_ = false;
        Vantrel::WinAPITable.Sleep = SteppedSleep;
        Vantrel::WinAPITable.QueryPerformanceCounter = SteppedCounter;
        InterlockedExchange(&Active(), 1);
    }
    void End()
    {
        if (!Active()) return;
        InterlockedExchange(&Active(), 0);
        Vantrel::WinAPITable.Sleep = SystemSleep();
        Vantrel::WinAPITable.QueryPerformanceCounter = SystemCounter();
        // A feed inside its wait sees the end within its next look.
        SetEvent(Go());
    }
    // One pass of the feed at the given time (microseconds on the test's clock); false when the feed
    // did not come to its pass, or did not end it, within 10 s.
    bool Step(uint64_t microseconds)
    {
        if (!waiting_ && WaitForSingleObject(Idle(), 10000) != WAIT_OBJECT_0) return false;
        Microseconds() = microseconds;
        SetEvent(Go());
        waiting_ = WaitForSingleObject(Idle(), 10000) == WAIT_OBJECT_0;
        return waiting_;
    }

private:
    static volatile LONG& Active()
    {
        static volatile LONG active = 0;
        return active;
    }
    static decltype(Vantrel::WinAPITable.Sleep)& SystemSleep()
    {
        static decltype(Vantrel::WinAPITable.Sleep) sleep = nullptr;
        return sleep;
    }
    static decltype(Vantrel::WinAPITable.QueryPerformanceCounter)& SystemCounter()
    {
        static decltype(Vantrel::WinAPITable.QueryPerformanceCounter) counter = nullptr;
        return counter;
    }
    static HANDLE& Go()
    {
        static HANDLE go = nullptr;
        return go;
    }
    static HANDLE& Idle()
    {
        static HANDLE idle = nullptr;
        return idle;
    }
    static volatile uint64_t& Microseconds()
    {
        static volatile uint64_t microseconds = 0;
        return microseconds;
    }
    static bool InFeed()
    {
        using Vantrel::SoundWinState;
        return InterlockedCompareExchange(&Active(), 0, 0) != 0 && GetCurrentThreadId() == SoundWinState.ClockFeedThreadId &&
               InterlockedCompareExchange(&SoundWinState.ClockFeedStop, 0, 0) == 0;
    }
    // The feed's sleep between two passes: it waits for the test's next step.
    static void WINAPI SteppedSleep(DWORD milliseconds)
    {
        if (!InFeed()) {
            SystemSleep()(milliseconds);
            return;
        }
        SetEvent(Idle());
        while (InFeed() && WaitForSingleObject(Go(), 5) != WAIT_OBJECT_0) {
        }
    }
    static BOOL WINAPI SteppedCounter(LARGE_INTEGER* counter)
    {
        if (!InFeed()) return SystemCounter()(counter);
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        counter->QuadPart = (LONGLONG)((double)Microseconds() * (double)frequency.QuadPart / 1000000.0);
        return TRUE;
    }
    bool waiting_ = false;
};

// The sound module started on its own for each test, its threads held: the test is the device
// (the output is the device-less one) and the processing thread.
class SoundModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hold_.Begin();
        ASSERT_EQ(Vantrel::Sound_Initialize(), 0);
    }
    void TearDown() override
    {
        hold_.End();
        Vantrel::Sound_Terminate();
    }
    ThreadHold hold_;
};

}  // namespace SoundMixTest
