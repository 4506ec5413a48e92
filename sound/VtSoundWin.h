// VtSoundWin: the platform half of the sound state: choosing and opening the output back-end
// (WASAPI, waveOut, ASIO, XAudio2, DirectSound, DirectMusic's DirectSound), the output format the mixer
// writes, the reverb presets and 3D defaults, and the sound-processing thread with its start and stop.
// Stands on the sound state, the mixer, the window state and the system function table.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <stdint.h>

#include "foundation/VtThread.h"
#include "sound/VtAsioDecl.h"
#include "sound/VtXAudio2Decl.h"

// Platform objects are only named here; the modules that use them include their headers.
struct IMMDeviceEnumerator;
struct IMMDevice;
struct IAudioClient;
struct IAudioClock;
struct IAudioRenderClient;
struct IDirectSoundBuffer;
struct IDirectMusicLoader8;
struct IDirectMusicPerformance8;
struct IXAudio2MasteringVoice;

namespace Vantrel {

class D_CMMNotificationClient;

constexpr int SOUND_REVERB_PRESET_COUNT = 30;
constexpr int SOUND_ASIO_DRIVER_MAX = 32;
constexpr int SOUND_ASIO_SAMPLE_TYPE_COUNT = 44;
// How late a thread that feeds an output may come (it waited behind the rest of a busy machine)
// without the output running out of sound: the WASAPI render thread, the ASIO driver's buffer switch
// and the soft-sound processing pass alike.
constexpr int SOUND_THREAD_LATENESS_MS = 20;
// How long an open device may take nothing before the clock feed mixes in its place (the device has
// then played silence for most of that after its buffer ran out: its feeding thread is starved or
// stuck, or the device stopped taking sound). Only the time since its last take counts.
constexpr int SOUND_CLOCK_FEED_MARGIN_MS = 100;
// How far a device that takes sound faster than it plays (Wine's file device) may run the mix ahead of
// the clock and still count: a device that then stops is made up for within this and the margin.
constexpr int SOUND_CLOCK_FEED_CREDIT_MS = 500;
// How long a WASAPI device may take nothing (its padding stands, or no event comes), or one call into
// it may last, before the output counts it as failed and opens it again.
constexpr int SOUND_OUTPUT_STALL_MS = 500;
// How long a reader of the output clock waits for the device's clock to answer once its call is
// under way (the clock is read on a thread of its own; a reading not had in time leaves the last one).
constexpr int SOUND_CLOCK_READ_WAIT_MS = 20;
// How long shut-down waits for each thread that feeds an output or processes sounds (all of them
// together within about this bound: the shut-down's waits share one deadline).
constexpr int SOUND_THREAD_END_WAIT_MS = 2000;
// A re-opening of the output that takes this long is logged (once): the output goes on without its
// device until it ends.
constexpr int SOUND_REOPEN_SLOW_MS = 5000;
// How long the sound system's start waits for the device thread to open WASAPI: a start that takes
// longer goes on with the device-less output, and the output opens on the device once it answers.
constexpr int SOUND_OPEN_WAIT_MS = 2000;
// The device-less output tries a device again after this long, doubling up to a minute.
constexpr int SOUND_DEVICE_RETRY_FIRST_MS = 1000;
constexpr int SOUND_DEVICE_RETRY_LAST_MS = 60000;

struct SoundWasapiOpening;
struct SoundWasapiReopener;

// One opening of the waveOut device: what its refill thread and the end of its device use. The
// closing may leave the thread inside a waveOutWrite that does not return, or the end of the device
// inside a call the driver holds, and either may come back after the library has ended: the record
// and the block live on the process heap (not the library's, which the end frees), and a record whose
// thread was left is never freed.
struct SoundWaveOutOpening {
    HWAVEOUT Device;
    WAVEHDR Headers[2];
    uint8_t* Block;                 // both headers' data
    int32_t Frames;                 // of each header
    // What the opening gave waveOutOpen as the done-callback's instance: the callback serves the
    // opening only while it is the output and the instance is its own (never the same twice).
    DWORD_PTR Serial;
    // Set (under Gate) by the closing: the thread mixes no more and leaves once it sees it.
    volatile LONG Stop;
    volatile LONG DoneMask;         // bit 0 header 0, bit 1 header 1
    HANDLE RefillEvent;
    HANDLE RefillThread;
    CRITICAL_SECTION Gate;          // held by the thread while it mixes
    // The device calls of the refill thread and of the device's end, taken from the system function
    // table at the opening (the table is let go of at the library's end); their module is kept loaded
    // for a thread left inside one.
    MMRESULT(WINAPI* Write)(HWAVEOUT device, LPWAVEHDR header, UINT size);
    MMRESULT(WINAPI* Reset)(HWAVEOUT device);
    MMRESULT(WINAPI* Unprepare)(HWAVEOUT device, LPWAVEHDR header, UINT size);
    MMRESULT(WINAPI* Close)(HWAVEOUT device);
};

// One installed ASIO driver as the registry lists it.
struct SoundAsioDriver {
    CLSID Clsid;
    wchar_t Name[256];
    IASIO* Driver;          // null until created
};

// One row of the ASIO sample-type table; rows without a name are types the output does not know.
struct SoundAsioSampleType {
    const wchar_t* Name;
    int32_t Bits;           // container bits
    int32_t ValidBits;
    int32_t Float;
    int32_t MsbFirst;
};
extern const SoundAsioSampleType SoundWin_AsioSampleTypes[SOUND_ASIO_SAMPLE_TYPE_COUNT];

struct SoundWinStateRecord {
    uintptr_t OutputDevice;         // 0 no output; 1 a self-mixed output (no object); else the object
    uint32_t OutputGeneration;      // counts the closings of platform outputs: buffers of an older one are stale
    int32_t UseAsio;
    int32_t UseWaveOut;
    int32_t UseDirectSoundFamily;
    int32_t UseXAudio2;
    int32_t UseSoftwareBuffers;
    WAVEFORMATEXTENSIBLE OutputFormat;
    HANDLE ProcessThread;
    DWORD ProcessThreadId;
    volatile LONG ProcessThreadState;   // 0 running, 1 stop requested, 2 ended
    // A processing thread the shut-down did not see end: the handles, lists and locks it may still be
    // inside were left to it, and the sound system starts again only once it has ended.
    HANDLE ProcessThreadLeft;
    // While the shut-down runs: the tick count by which it means to be done waiting for threads.
    int32_t EndDeadlineSet;
    DWORD EndDeadline;

    // The clock feed (self-mixed outputs): keeps the mix up with the clock where no device takes it.
    HANDLE ClockFeedThread;
    DWORD ClockFeedThreadId;
    volatile LONG ClockFeedStop;
    volatile LONG ClockFeedMixing;      // 1 while the clock feed mixes in the device's place
    uint64_t ClockFeedFrames;           // frames it mixed in all (under the mixer lock: SoundWin_ClockFeedFrames)
    // The device-less output is open: no device takes the mix, and one is tried again now and then.
    int32_t Deviceless;
    // The back-off of the attempts to open a device (the device-less output's, and WASAPI's after a
    // failure): the last attempt's tick count and the wait before the next (0: none).
    DWORD DeviceRetryStamp;
    DWORD DeviceRetryInterval;

    // waveOut. The done-callback only notes which header finished; the refill thread fills and
    // queues it again (the system forbids waveOut calls inside the callback). The headers, their
    // block and the refill thread belong to the opening's record.
    int32_t WaveOutConfigured;
    int32_t WaveOutConfigFrames;
    int32_t WaveOutConfigRate;
    HWAVEOUT WaveOutDevice;
    int32_t WaveOutFrames;
    volatile LONG WaveOutStopping;      // 1 makes the done-callback return at once
    // The opening that is the output; set and cleared under the done-callback's lock, which the
    // callback holds while it reads the record (a callback late from the system never reads one the
    // closing let go of).
    SoundWaveOutOpening* WaveOutOpening;

    // ASIO. The driver thread reaches these only through the buffer-switch and sample-rate callbacks.
    int32_t AsioDriverCount;
    SoundAsioDriver AsioDrivers[SOUND_ASIO_DRIVER_MAX];
    int32_t AsioSelected;
    int32_t AsioBufferMinimum;
    int32_t AsioBufferMaximum;
    int32_t AsioBufferPreferred;
    int32_t AsioBufferGranularity;
    int32_t AsioBufferSize;             // frames of each half-buffer in use
    int32_t AsioConfigured;
    int32_t AsioConfigBufferSize;
    int32_t AsioConfigRate;
    int32_t AsioSampleType;
    ASIOBufferInfo AsioBuffers[2];      // output channels 0 and 1
    ASIOCallbacks AsioCallbacks;
    int32_t AsioBuffersCreated;
    int32_t AsioStarted;
    float* AsioFloatBlock;              // 64-bit float devices: the block mixed as 32-bit floats first

    // WASAPI.
    int32_t WasapiExclusive;
    int32_t WasapiConfigured;
    int32_t WasapiConfigPeriod;
    int32_t WasapiConfigRate;
    IMMDeviceEnumerator* WasapiEnumerator;
    D_CMMNotificationClient* WasapiNotifyClient;
    int32_t WasapiNotifyRegistered;
    IMMDevice* WasapiDevice;
    IAudioClient* WasapiAudioClient;
    IAudioClock* WasapiAudioClock;
    // The opening that is the output, its clock's base and the reading of its clock go through this
    // lock, which is taken last of all and never held across a call into the device.
    CriticalSection WasapiClockLock;
    int32_t WasapiClockLockCreated;
    uint64_t WasapiClockBase;       // output frames mixed before this opening's clock started
    uint32_t WasapiClockRate;       // the output rate of this opening
    uint32_t WasapiClockPrefill;    // frames of silence queued at the opening, which its clock counts first
    IAudioRenderClient* WasapiRenderClient;
    HANDLE WasapiEvent;
    HANDLE WasapiThread;
    volatile LONG WasapiRunning;
    // The opening that is the output: its objects, its render and clock threads. It outlives a thread
    // that does not end. The fields above name its objects while it is the output.
    SoundWasapiOpening* WasapiOpening;
    // The device thread, which closes and opens the output for the per-frame check.
    SoundWasapiReopener* WasapiReopener;
    // The feed failed (an error, a device that takes nothing, a call that does not return, the
    // clock included): the per-frame check opens the output again, and play positions no longer come
    // from its clock. The reason is one of the module's texts.
    volatile LONG WasapiFault;
    const wchar_t* volatile WasapiFaultReason;
    // The render thread's record of its own lateness: device writes, the gaps between two of them
    // longer than a device period (each may have let the device play that many periods of silence),
    // the periods those gaps span, and the longest gap in microseconds. Cleared at each opening.
    volatile LONG FeedWrites;
    volatile LONG FeedLateGaps;
    volatile LONG FeedLatePeriods;
    volatile LONG FeedLongestGapUs;
    // The opening's periods and endpoint buffer, written with OutputFormat under WasapiClockLock when
    // an opening becomes the output (a 64-bit field read while it is written would be torn on the
    // 32-bit product).
    int64_t WasapiDefaultPeriod;
    int64_t WasapiMinimumPeriod;
    int64_t WasapiPeriod;
    uint32_t WasapiBufferFrames;
    volatile LONG DefaultDeviceChanged;
    int32_t WasapiChangeSeen;       // a device change not yet acted on (a re-opening was under way)
    int32_t WasapiReopenPending;    // the output was closed to be opened again and is not yet
    int32_t WasapiReopenAfterChange;
    int32_t WasapiRetryCount;       // attempts since the last good stretch (or device change)
    DWORD WasapiOpenedStamp;        // when the output was last opened

    // DirectMusic.
    IDirectMusicLoader8* MusicLoader;
    IDirectMusicPerformance8* MusicPerformance;
    uint32_t MidiMasterVolume;

    // XAudio2 (2.8 from its DLL, 2.7 through COM) and X3DAudio.
    HMODULE XAudio2Module;
    FARPROC XAudio2CreateEntry;
    FARPROC CreateAudioVolumeMeterEntry;
    FARPROC CreateAudioReverbEntry;
    X3DAudioInitializeProc X3DAudioInitializeEntry;
    X3DAudioCalculateProc X3DAudioCalculateEntry;
    HMODULE X3DAudioModule;
    IXAudio2MasteringVoice* MasteringVoice27;
    IXAudio2MasteringVoice* MasteringVoice28;
    uint32_t OutputChannelMask;
    X3DAudioHandle X3DInstance;
    XAudio2ReverbParameters28 ReverbPresets28[SOUND_REVERB_PRESET_COUNT];
    XAudio2ReverbParameters27 ReverbPresets27[SOUND_REVERB_PRESET_COUNT];
    int32_t XAudio2Ready;

    // DirectSound.
    IDirectSoundBuffer* PrimaryBuffer;
    IDirectSoundBuffer* SilentBuffer;

    // 3D defaults, stored at the end of every output start-up.
    X3DAudioCone DefaultCone;
    X3DAudioListener DefaultListener;
};
extern SoundWinStateRecord SoundWinState;

int SoundWin_InitializeOutput();
int SoundWin_InitializeOutput_Finish();
int SoundWin_IsOutputReady();
DWORD WINAPI SoundWin_ProcessThread_Main(LPVOID parameter);
int SoundWin_Terminate_StopThread();
int SoundWin_Terminate_ReleaseOutput();
int SoundWin_Midi_IsPlaying(const void* musicRecord);
BOOL CALLBACK SoundWin_DirectSoundEnum_LogCallback(LPGUID guid, LPCWSTR description, LPCWSTR module, LPVOID context);

// Opens (or opens again) the device-less output in the given format (null: 16-bit stereo at
// 44,100 Hz), with a mixing block of a thirtieth of a second. The output of last resort when no
// device opens: the library runs on, silent.
int SoundWin_OpenDevicelessOutput(const WAVEFORMATEXTENSIBLE* format);
// The WASAPI opening the start went on without (the device-less output meanwhile) has failed since:
// as after a failure within the start, the DirectSound family (XAudio2 when chosen, else DirectSound)
// is opened in the device-less output's place and every sound moves onto it, playing on. Called by the
// per-frame check on the thread that pumps the messages. 0 moved; -1 nothing opened (the device-less
// output goes on, trying WASAPI again in its turn).
int SoundWin_FallBackToPlatformOutput();

// The output clock where the output offers one (WASAPI): output frames played since the sound
// system started, across re-openings of the output, and the output rate; -1 else (and while the
// output's feed has failed). Never beyond the frames mixed.
int SoundWin_GetOutputClock(uint64_t* position, uint64_t* frequency);

// The logical processors the sound module counts with: the window module's count when it has made
// one, else the system's.
int SoundWin_ProcessorCount();

// The clock feed's thread: started with a self-mixed output, stopped (within its bound) at shut-down.
int SoundWin_ClockFeed_Start();
int SoundWin_ClockFeed_Stop();
// The frames the clock feed has mixed in all, counted and read under the mixer lock.
void SoundWin_ClockFeed_Count(uint64_t frames);
uint64_t SoundWin_ClockFeedFrames();
DWORD WINAPI SoundWin_ClockFeedThread_Main(LPVOID parameter);
// The performance counter in microseconds (the tick count where there is none), through the system
// function table; the Kernel one calls the kernel itself, for the output's threads, which may outlive
// the table.
uint64_t SoundWin_NowMicroseconds();
uint64_t SoundWin_KernelMicroseconds();
// Waits for a thread to end within the shut-down bound; logs the name and returns -1 when it did not.
int SoundWin_WaitThreadEnd(HANDLE thread, const wchar_t* name);
// How long to wait for one more thread to end: the shut-down bound, or what is left of the
// shut-down's deadline (a short wait at least).
DWORD SoundWin_ThreadEndWaitMs();
// The shut-down's waits for threads share one deadline from here to its end.
void SoundWin_EndDeadline_Start();
void SoundWin_EndDeadline_Clear();
// The output's threads (WASAPI's render, clock and device threads, the waveOut refill thread and the
// thread of its device's end, the stop of a kept output) that have not yet ended, also those a closing or the shut-down left inside a call
// into the device.
int SoundWin_OutputThreadsRunning();
// Starts one of those threads (the kernel's CreateThread), counted until it ends with
// SoundWin_OutputThread_Ends (its last step, which touches nothing but the count).
HANDLE SoundWin_OutputThread_Start(LPTHREAD_START_ROUTINE entry, void* parameter, DWORD flags);
DWORD SoundWin_OutputThread_Ends(DWORD result);

// waveOut.
int SoundWin_WaveOut_Open();
int SoundWin_WaveOut_Close();
void CALLBACK SoundWin_WaveOut_DoneCallback(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR parameter1,
                                            DWORD_PTR parameter2);

// ASIO.
int SoundWin_Asio_EnumerateDrivers();
int SoundWin_Asio_Open();
int SoundWin_Asio_Close();
void SoundWin_Asio_BufferSwitchCallback(long doubleBufferIndex, ASIOBool directProcess);
void SoundWin_Asio_SampleRateCallback(ASIOSampleRate sampleRate);
long SoundWin_Asio_MessageCallback(long selector, long value, void* message, double* optional);

// WASAPI. The opening at the start: 0 open; 1 not done within SOUND_OPEN_WAIT_MS, the device-less
// output open meanwhile (the per-frame check makes the device's opening the output once it is done,
// or falls back as the choice loop does once it has failed); -1 failed (fall back as the choice loop
// says); -2 not even the device-less output opened.
int SoundWin_Wasapi_Open();
int SoundWin_Wasapi_Close();
int SoundWin_Wasapi_CheckDeviceChange();
int SoundWin_Wasapi_GetClockPosition(uint64_t* position, uint64_t* frequency);
// Asks the opening's clock thread for a reading of the device's clock, within bounds (no lock held).
int SoundWin_Wasapi_ReadClock(SoundWasapiOpening* opening, uint64_t* position, uint64_t* frequency);
// The render thread and the clock thread; their parameter is the opening.
DWORD WINAPI SoundWin_WasapiRenderThread_Main(LPVOID parameter);
DWORD WINAPI SoundWin_WasapiClockThread_Main(LPVOID parameter);
// The clock feed mixed frames in the device's place: the output clock counts them as played.
int SoundWin_Wasapi_AdvanceClock(uint64_t frames);
// Counts a render or clock thread stuck in a call into the device for too long as a failure of the feed.
int SoundWin_Wasapi_CheckFeed();
// 1 while the device thread closes or opens the output, or its result waits for the per-frame check.
int SoundWin_Wasapi_IsReopening();
// Makes the device thread ahead of need (an output that may be opened again: WASAPI, or the
// device-less output that tries it), so that the per-frame check never makes it; 0 / -1.
int SoundWin_Wasapi_StartDeviceThread();

// The platform-mixed back-ends; each returns 0 or -1 as the choice loop expects.
int SoundWin_DirectMusic_Open();
int SoundWin_XAudio2_Open();
int SoundWin_DirectSound_Open();
int SoundWin_PlatformOutput_Finish();
int SoundWin_PlatformOutput_Close();
// The shut-down with a processing thread left running: the platform-mixed output is closed for the
// library (its buffers' voices count as gone for every use but their release) and stopped at once
// (the XAudio2 engine, the DirectSound buffers), but its objects and modules are kept, logged, until
// SoundWin_PlatformOutput_ReleaseKept (once the thread has ended). The stop is bounded as the other
// steps of the shut-down: one that a stuck device holds keeps the objects until it returns.
int SoundWin_PlatformOutput_Keep();
// 1 while the stop of the kept output is still inside the platform (nothing of it may go yet), else 0.
int SoundWin_PlatformOutput_KeptInUse();
// 1 when buffers made on the given opening of the output have voices of the kept output, which their
// release lets go of (before the output itself goes).
int SoundWin_PlatformOutput_IsKept(uint32_t generation);
// Releases the kept objects: 0, or -1 (nothing released) while their stop is still inside the platform.
int SoundWin_PlatformOutput_ReleaseKept();

// Reverb presets and 3D parameters.
extern const XAudio2I3DL2Parameters SoundWin_ReverbPresetsI3DL2[SOUND_REVERB_PRESET_COUNT];
void SoundWin_Reverb_I3DL2ToNative28(const XAudio2I3DL2Parameters* preset, XAudio2ReverbParameters28* native);
void SoundWin_Reverb_I3DL2ToNative27(const XAudio2I3DL2Parameters* preset, XAudio2ReverbParameters27* native);
int SoundWin_Reverb_ConvertPresets(int version);
int SoundWin_GetReverbPresetParam(XAudio2ReverbParameters27* native, int preset);
float SoundWin_AmplitudeToDecibel(float amplitude);
int SoundWin_Store3DDefaults();

// Writes one block of the self-mixed output: frames of the output format at data (interleaved).
int SoundWin_MixInto(void* data, int32_t frames);
// Logs the output format lines of a self-mixed back-end.
void SoundWin_LogOutputFormat();
// Logs a formatted text as it stands (at most 1024 units), with no line end added: the entries of
// the device description that continue a line, or end it with their own line end.
int SoundWin_LogFormatText(const wchar_t* format, ...);

}  // namespace Vantrel
