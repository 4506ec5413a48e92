// A WASAPI endpoint of the test's own (FakeWasapi.cpp): a device enumerator handed out by the
// system function table's CoCreateInstance in place of the system's, with its device, audio
// clients, render clients and clocks. It answers as the test configures it (the formats exclusive
// mode supports, what Initialize says, the padding, the clock) and records what the sound system
// asked of it. Wine gives no exclusive mode, so this is how the exclusive paths are driven.
// Objects are never freed while installed: a call on a released one is counted, not a crash.
#pragma once

#include <windows.h>
#include <mmreg.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace FakeWasapi {

// One Initialize call as the fake saw it.
struct InitializeCall {
    AUDCLNT_SHAREMODE Mode;
    DWORD Flags;
    REFERENCE_TIME Duration;
    REFERENCE_TIME Periodicity;
    WAVEFORMATEXTENSIBLE Format;
    int Client;     // which activation of the device made the client (1 the first)
};

struct Settings {
    WAVEFORMATEXTENSIBLE MixFormat = {};                // shared mode; 32-bit float stereo 48 kHz by default
    // Exclusive mode: whether IsFormatSupported accepts the format (default: nothing).
    std::function<bool(const WAVEFORMATEXTENSIBLE&)> ExclusiveSupported;
    // What Initialize answers (default S_OK); the call is already recorded when it is asked.
    std::function<HRESULT(const InitializeCall&)> InitializeResult;
    UINT32 BufferFrames = 480;
    REFERENCE_TIME DefaultPeriod = 100000;              // 10 ms
    REFERENCE_TIME MinimumPeriod = 30000;
    UINT64 ClockFrequency = 10000000;                   // clock units per second
    DWORD ClockCallMilliseconds = 0;                    // GetFrequency takes this long
    bool FailEnumerator = false;
    // A device that plays in time: the endpoint buffer holds what Initialize asked for, the device
    // takes one period of frames from it at each period of its own clock (the default period in
    // shared mode, the stream's periodicity in exclusive mode; moved on by AdvanceDevice, not by the
    // wall clock), and a period that finds fewer frames queued plays them and then silence: an
    // underrun. Padding is what is queued; BufferFrames is not used.
    bool PacedDevice = false;
    // The paced device moved on by the wall clock instead (a period each default period of real
    // time, from the stream's start), with the behaviour SetBehaviour gives it.
    bool RealTimeDevice = false;
    // What IAudioClient::Start answers.
    HRESULT StartResult = S_OK;
    // Behaviour::FailsEachOpening: how long each opening plays after its start before it fails.
    DWORD FailAfterMilliseconds = 100;
};

// What a paced device does at each of its periods, and with the render thread's calls.
enum class Behaviour {
    Plays,              // takes a period of frames (an underrun when fewer are queued)
    DrainsEverything,   // takes everything queued, as Wine's file device does; silence only when nothing is
    StopsDraining,      // takes nothing more, and its clock stands
    Fails,              // every call of the render thread answers AUDCLNT_E_DEVICE_INVALIDATED
    Stalls,             // the render thread's calls do not return until ReleaseStall (or Uninstall)
    StallsEverything,   // no call of any of its objects returns until ReleaseStall (or Uninstall): the
                        // clock, an opening (the enumerator's creation included) and Release too
    FailsEachOpening,   // each opening plays for FailAfterMilliseconds after its start, then every
                        // call of its render thread fails, as Fails
    FailsAndStallsReleases,  // every call of the render thread fails, as Fails, and no Release of any
                             // of its objects returns until ReleaseStall (or Uninstall)
};
void SetBehaviour(Behaviour behaviour);
void ReleaseStall();
// Calls now held inside the device (the render thread's while it Stalls; any while it StallsEverything;
// the releases while it FailsAndStallsReleases).
LONG CallsInside();

// Installs the fake into the system function table (other classes still reach the system's).
void Install(const Settings& settings);
// Lets every stalled call return, waits (bounded) until no call is inside the device and the sound
// output's threads that were left inside one have ended, puts the system's CoCreateInstance back and
// frees every fake object.
void Uninstall();
Settings& Current();

// Recorded calls and the objects of the last opening.
std::vector<WAVEFORMATEXTENSIBLE> ExclusiveQueries();
std::vector<InitializeCall> Initializations();
int Activations();
HANDLE EventHandle();                   // what SetEventHandle was given last
IMMNotificationClient* Notification();  // the registered client, or null
LONG ClockCallsAfterRelease();
LONG CallsAfterRelease();               // calls on any object of the endpoint after its release
LONG RenderCalls();                     // ReleaseBuffer calls with frames
DWORD RenderThread();                   // the thread of the last GetBuffer
std::vector<uint8_t> LastRendered();    // the bytes of the last ReleaseBuffer
UINT32 LastRenderedFrames();

// The shared-mode render thread gets this many frames free (0: the endpoint buffer is full).
void SetFreeFrames(UINT32 frames);
// The position of the current opening's clock, in output frames (counted at the opening's rate).
void SetClockFrames(UINT64 frames);

// The paced device: moves its clock on by the given frames (the periods they complete are played),
// and what it has played so far.
void AdvanceDevice(UINT32 frames);
// Moves the clock on to the start of the next period (where an exclusive-mode device signals its
// event), and then lateFrames more; false (the clock stands) before the stream has started.
bool AdvanceDeviceToNextPeriod(UINT32 lateFrames);
struct DevicePlay {
    UINT32 BufferFrames = 0;   // the endpoint buffer the opening got
    UINT64 Periods = 0;        // periods played since the stream started
    UINT64 Underruns = 0;      // periods that found fewer frames queued than they play
    UINT64 SilentFrames = 0;   // frames of silence those played
};
DevicePlay PlayedByDevice();
// The paced device's clock: frames of device time since its stream started.
UINT64 DeviceFrames();
// The paced device: the first channel of what it played since the stream started (the mix format's
// 32-bit floats; 0 for the silence of an underrun), at most a minute of it.
std::vector<float> PlayedLeft();

}  // namespace FakeWasapi
