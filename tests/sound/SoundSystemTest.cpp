// Sound system lifecycle: the library started and ended three times with sounds playing (nothing
// left allocated, the processing thread gone each time), a second start refused, the services
// without an output, the lookup tables, pausing and resuming, and the tone buffers' refill rule.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "SoundMixTestSupport.h"
#include "foundation/VtHandle.h"
#include "foundation/VtMemory.h"
#include "foundation/VtWinAPI.h"
#include "graphics/VtGraphicsScreen.h"
#include "system/VtSystem.h"
#include "system/VtTime.h"
#include "system/VtWindow.h"
#include "system/VtWindowSettings.h"

using namespace Vantrel;
using namespace SoundMixTest;

namespace {

// A sound handle with two buffers over one block of 16-bit mono PCM, joined to the playing list
// as starting it would.
SoundHandle* MakePlayingSound(bool play)
{
    // Handle_New returns -1 on failure, so the record lookup below is skipped for a bad handle and
    // the caller sees nullptr.
    const HandleValue handle = Handle_New(HandleType_Sound, 0, -1);
    EXPECT_NE(handle, -1);
    SoundHandle* sound = (SoundHandle*)Handle_GetRecord(handle);
    if (sound == nullptr) return nullptr;
    // The first buffer owns eight 16-bit mono samples at 44.1 kHz; the second is built over the
    // same block.
    MakeBuffer(&sound->Buffers[0], PcmFormat(1, 16, 44100), Pcm16({1, 2, 3, 4, 5, 6, 7, 8}));
    // CreateShared gives buffer 1 its own play state over buffer 0's wave data and returns 0 on
    // success.
    EXPECT_EQ(SoundBuffer_CreateShared(&sound->Buffers[1], &sound->Buffers[0], 0), 0);
    // With a count of 2, pausing, resuming and the playing-list pass all visit both buffers, which
    // the pause test checks.
    sound->BufferCount = 2;
    if (play) {
        // The second argument is the loop flag: buffer 0 loops and buffer 1 plays once, as the
        // resume checks on Loop confirm.
        SoundBuffer_Start(&sound->Buffers[0], 1);
        SoundBuffer_Start(&sound->Buffers[1], 0);
    }
    // The playing list is walked by the processing thread too, so it is joined only under its
    // lock.
    CriticalSection_Enter(&SoundSystemState.SoundPlayingListLock, __FILE__, __LINE__);
    Handle_List_Append(&SoundSystemState.SoundPlayingList.End, &sound->NodePlaying, handle, sound);
    sound->InPlayingList = 1;
    CriticalSection_Leave(&SoundSystemState.SoundPlayingListLock);
    return sound;
}

// EnumThreadWindows stops at the first FALSE, so a window that cannot be destroyed ends the sweep.
BOOL CALLBACK DestroyLeftover(HWND window, LPARAM) { return DestroyWindow(window); }

TEST(SoundLifecycleTest, StartAndEndThreeTimesWithSoundsPlaying)
{
    HMODULE xinput = LoadLibraryW(L"xinput1_4.dll");   // kept across the library's starts and ends
    SetScreenResolution(860, 560, 32, 60);
    ChangeWindowMode(1);
    SetWaitVSyncEnable(0);
    SetRunWhileInactive(1);
    SetAllowMultipleInstances(1);
    SetWindowCloseEnabled(1);
    // Three rounds prove that an end leaves nothing behind that would stop the next start from
    // succeeding.
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        Window.ClassName[0] = 0;
        // Windows left by the previous round's start are removed before the library makes its own
        // again.
        EnumThreadWindows(GetCurrentThreadId(), DestroyLeftover, 0);
        ASSERT_EQ(InitializeLibrary(), 0);
        Window.EndFlag = 0;
        // Any end request from the previous round is cleared, so the message pump below is not
        // told to end.
        System_ClearEndRequest();
        ASSERT_EQ(SoundSystemState.Initialized, 1);
        ASSERT_EQ(SoundWin_IsOutputReady(), 1);
        // A processing thread exists only with more than one logical processor; with one, the
        // message pump does its work.
        const bool threaded = Window.LogicalProcessorCount > 1;
        EXPECT_EQ(SoundWinState.ProcessThread != nullptr, threaded);

        SoundHandle* playing = MakePlayingSound(true);
        SoundHandle* stopped = MakePlayingSound(false);
        ASSERT_NE(playing, nullptr);
        ASSERT_NE(stopped, nullptr);
        // A looped tone is also left playing, so termination must stop it along with the two
        // sounds.
        ASSERT_EQ(SoundBuffer_Start(&SoundSystemState.Tones[0].Buffer, 1), 0);
        std::vector<uint8_t> block = Render(Device16, 256);

        // The processing thread (or, on one processor, the pump) drops the stopped sound from the
        // playing list and keeps the playing one.
        for (int i = 0; i < 400 && stopped->InPlayingList; i++) {
            PollMessages();
            Sleep(5);
        }
        EXPECT_EQ(stopped->InPlayingList, 0);
        EXPECT_EQ(playing->InPlayingList, 1);

        // Termination clears ProcessThread, so a duplicate handle with SYNCHRONIZE and
        // THREAD_QUERY_INFORMATION is kept to wait on the thread and read its exit code
        // afterwards.
        HANDLE thread = nullptr;
        if (threaded)
            DuplicateHandle(GetCurrentProcess(), SoundWinState.ProcessThread, GetCurrentProcess(), &thread, SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, 0);
        ASSERT_EQ(TerminateLibrary(), 0);
        EXPECT_EQ(SoundSystemState.Initialized, 0);
        EXPECT_EQ(SoundWinState.ProcessThread, nullptr);
        if (thread != nullptr) {
            // A zero timeout means the thread must already have ended by the time TerminateLibrary
            // returns.
            EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "the thread has ended";
            // The code starts as STILL_ACTIVE, so a failed GetExitCodeThread cannot pass as exit
            // code 0.
            DWORD code = STILL_ACTIVE;
            GetExitCodeThread(thread, &code);
            EXPECT_EQ(code, 0u);
            CloseHandle(thread);
        }
        EXPECT_EQ(SoundWin_IsOutputReady(), 0);
        EXPECT_EQ(SoundSystemState.MixerLockCreated, 0);
        EXPECT_EQ(SoundSystemState.ListLocksCreated, 0);
        EXPECT_EQ(SoundSystemState.MixBuffer, nullptr);
        for (int type : {HandleType_Sound, HandleType_SoftSound, HandleType_Music}) EXPECT_EQ(HandleManagerTable[type].Initialized, 0);
        // Every block allocated during the round, the sounds made here included, must have been
        // freed.
        EXPECT_EQ(MemoryState.AllocBlockCount, 0);
    }
    if (xinput) FreeLibrary(xinput);
}

using SoundModuleLifecycleTest = SoundModuleTest;

TEST_F(SoundModuleLifecycleTest, SecondStartIsRefusedAndChangesNothing)
{
    // The block count and the tone's wave pointer are taken first, to show that a refused start
    // allocates and replaces nothing.
    const int32_t blocks = Memory_GetBlockCount();
    const SoundWaveBlock* tone = SoundSystemState.Tones[0].Buffer.Wave;
    EXPECT_EQ(Sound_Initialize(), -1);
    EXPECT_EQ(Memory_GetBlockCount(), blocks);
    EXPECT_EQ(SoundSystemState.Tones[0].Buffer.Wave, tone);
    EXPECT_EQ(SoundSystemState.Initialized, 1);
}

TEST_F(SoundModuleLifecycleTest, TablesAndDefaults)
{
    const SoundSystemStateRecord& state = SoundSystemState;
    // The table spans a full turn, with index 16384 as a quarter turn and 16384 as the amplitude,
    // so 49152 (three quarters) gives -16384.
    EXPECT_EQ(state.SineTable[0], 0);
    EXPECT_EQ(state.SineTable[16384], 16384);
    EXPECT_EQ(state.SineTable[32768], 0);
    EXPECT_EQ(state.SineTable[49152], -16384);
    EXPECT_EQ(state.SineTable[8192], 11585);   // 16384 x sin(pi / 4), truncated
    EXPECT_EQ(state.Byte8To16Table[0], -32768);
    EXPECT_EQ(state.Byte8To16Table[128], 128);
    EXPECT_EQ(state.Byte8To16Table[255], 32767);
    EXPECT_EQ(state.OutputRate, 44100);
    EXPECT_EQ(state.PlayStartIncrement, 91);
    // HalfOutputRate is OutputRate / 2: 44100 / 2 = 22050.
    EXPECT_EQ(state.HalfOutputRate, 22050);
    EXPECT_FLOAT_EQ(state.ConeOuterVolume, 0.75f);
    EXPECT_EQ(state.ListenerFront[2], 1.0f);
    SoundLoadParam param;
    Sound_LoadParam_Init(&param);
    EXPECT_EQ(param.OggBytesPerSample, 2);
    EXPECT_EQ(param.PitchRate, 1.0f);
    for (const SoundToneBuffer& tone : state.Tones) {
        EXPECT_EQ(tone.Buffer.Valid, 1);
        // Each tone buffer holds 22050 16-bit samples, which is 22050 x 2 = 44100 bytes, as the
        // next check shows.
        EXPECT_EQ(tone.Buffer.SampleCount, 22050);
        EXPECT_EQ(tone.Buffer.Frequency, -1);
        EXPECT_EQ(tone.Buffer.Wave->ByteSize, 44100u);
    }
}

TEST(SoundModuleOffTest, ServicesRefuseWithoutAnOutput)
{
    // No fixture starts the module here, so every service below must refuse with -1 rather than
    // touch unmade state.
    ASSERT_EQ(SoundWin_IsOutputReady(), 0);
    EXPECT_EQ(Sound_ProcessStreamsAll(), -1);
    EXPECT_EQ(SoftSound_ProcessPlayersAll(), -1);
    EXPECT_EQ(Sound_Process3DAll(), -1);
    EXPECT_EQ(Sound_ProcessPlayingAll(), -1);
    EXPECT_EQ(Sound_ProcessFinishDeleteAll(), -1);
    EXPECT_EQ(Sound_Music_ProcessAll(), -1);
    EXPECT_EQ(PauseAllSounds(1), -1);
    EXPECT_EQ(PauseAllSoftSoundPlayers(1), -1);
    EXPECT_EQ(Sound_Terminate(), 0);   // an end without a start is harmless
}

TEST(SoundModuleStartFailureTest, OutputThatCannotOpenRunsTheWholeShutDown)
{
    const int32_t blocks = Memory_GetBlockCount();
    SoundWinState.OutputDevice = 1;   // an output already open: opening another is refused
    EXPECT_EQ(Sound_Initialize(), -1);
    EXPECT_EQ(SoundSystemState.Initialized, 0);
    EXPECT_EQ(SoundWin_IsOutputReady(), 0);
    EXPECT_EQ(SoundSystemState.ListLocksCreated, 0);
    EXPECT_EQ(SoundSystemState.MixerLockCreated, 0);
    // Handle managers that the failed start set up are torn down again.
    for (int type : {HandleType_Sound, HandleType_SoftSound, HandleType_Music}) EXPECT_EQ(HandleManagerTable[type].Initialized, 0);
    EXPECT_EQ(Sound_ProcessPlayingAll(), -1);
    EXPECT_EQ(Sound_ProcessStreamsAll(), -1);
    EXPECT_EQ(Memory_GetBlockCount(), blocks);

    ASSERT_EQ(Sound_Initialize(), 0);   // a later start begins from a clean state
    EXPECT_EQ(Sound_Terminate(), 0);
    EXPECT_EQ(Memory_GetBlockCount(), blocks);
}

// The real CreateThread is kept here so that the hook below can forward every other thread to it.
decltype(WinAPITable.CreateThread) SystemCreateThread;

HANDLE WINAPI CreateThreadExceptTheProcessingThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                                                    LPVOID parameter, DWORD flags, LPDWORD id)
{
    // Only the processing thread's entry point is refused, with ERROR_NOT_ENOUGH_MEMORY; every
    // other thread is created normally.
    if (start == SoundWin_ProcessThread_Main) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return SystemCreateThread(attributes, stack, start, parameter, flags, id);
}

// With more than one logical processor only the processing thread refills streams and feeds players
// (the message processing leaves that to it): a start that cannot make it fails, runs the whole
// shut-down and leaves nothing behind; the next start makes it.
TEST(SoundModuleStartFailureTest, NoProcessingThreadFailsTheStart)
{
    // The WinAPI table is filled first, so the CreateThread entry swapped below is the loaded one.
    WinAPI_EnsureLoaded();
    const int32_t processors = Window.LogicalProcessorCount;
    // Two processors force the start to need a processing thread.
    Window.LogicalProcessorCount = 2;
    // One full start and end is run first, so the block count taken next is that of an ended
    // module.
    ASSERT_EQ(Sound_Initialize(), 0);
    ASSERT_EQ(Sound_Terminate(), 0);
    const int32_t blocks = Memory_GetBlockCount();
    SystemCreateThread = WinAPITable.CreateThread;
    // The hook is installed only around the start and restored at once, so the retry below gets a
    // real thread.
    WinAPITable.CreateThread = CreateThreadExceptTheProcessingThread;
    const int started = Sound_Initialize();
    WinAPITable.CreateThread = SystemCreateThread;
    EXPECT_EQ(started, -1);
    EXPECT_EQ(SoundSystemState.Initialized, 0);
    EXPECT_EQ(SoundWin_IsOutputReady(), 0);
    EXPECT_EQ(SoundWinState.ProcessThread, nullptr);
    for (int type : {HandleType_Sound, HandleType_SoftSound, HandleType_Music}) EXPECT_EQ(HandleManagerTable[type].Initialized, 0);
    EXPECT_EQ(Memory_GetBlockCount(), blocks);

    ASSERT_EQ(Sound_Initialize(), 0);
    EXPECT_NE(SoundWinState.ProcessThread, nullptr);
    EXPECT_EQ(Sound_Terminate(), 0);
    EXPECT_EQ(SoundWinState.ProcessThread, nullptr);
    // The real processor count is restored for the tests that follow.
    Window.LogicalProcessorCount = processors;
}

TEST_F(SoundModuleLifecycleTest, PauseRemembersTheFirstStatesAndResumesOnlyWhatPlayed)
{
    SoundHandle* sound = MakePlayingSound(true);
    ASSERT_NE(sound, nullptr);
    SoundHandle* idle = MakePlayingSound(false);
    ASSERT_NE(idle, nullptr);
    // Pausing stops each playing buffer and records in WasPlaying whether it was playing.
    ASSERT_EQ(PauseAllSounds(1), 0);
    EXPECT_EQ(SoundBuffer_IsPlaying(&sound->Buffers[0]), 0);
    EXPECT_EQ(sound->Paused[0], 1);
    EXPECT_EQ(sound->WasPlaying[0], 1);
    EXPECT_EQ(idle->WasPlaying[0], 0);
    ASSERT_EQ(PauseAllSounds(1), 0);   // a second pause keeps what the first remembered
    EXPECT_EQ(sound->WasPlaying[0], 1);
    // Buffer 1 was started too, so its state is remembered as playing.
    EXPECT_EQ(sound->WasPlaying[1], 1);

    // The playing list keeps a paused sound that was playing.
    ASSERT_EQ(Sound_ProcessPlayingAll(), 0);
    EXPECT_EQ(sound->InPlayingList, 1);
    EXPECT_EQ(idle->InPlayingList, 0);

    // Resuming restarts only buffers recorded as playing, and each keeps its loop flag: buffer 0
    // loops, buffer 1 plays once, and the idle sound stays stopped.
    ASSERT_EQ(PauseAllSounds(0), 0);
    EXPECT_EQ(SoundBuffer_IsPlaying(&sound->Buffers[0]), 1);
    EXPECT_EQ(sound->Buffers[0].Loop, 1);
    EXPECT_EQ(SoundBuffer_IsPlaying(&sound->Buffers[1]), 1);
    EXPECT_EQ(sound->Buffers[1].Loop, 0);
    EXPECT_EQ(SoundBuffer_IsPlaying(&idle->Buffers[0]), 0);
    EXPECT_EQ(sound->Paused[0], 0);
}

TEST_F(SoundModuleLifecycleTest, FinishedSoundsOfTheFinishListAreDeleted)
{
    SoundHandle* sound = MakePlayingSound(false);
    ASSERT_NE(sound, nullptr);
    // The handle is read from the record's header, since MakePlayingSound returns only the record.
    const HandleValue handle = sound->Header.Handle;
    Handle_List_Append(&SoundSystemState.SoundFinishDeleteList.End, &sound->NodeFinishDelete, handle, sound);
    sound->InFinishDeleteList = 1;
    // Deleting a finished sound also unlinks it from the playing list; End.Prev pointing back at
    // Start shows that list is now empty.
    ASSERT_EQ(Sound_ProcessFinishDeleteAll(), 0);
    EXPECT_EQ(Handle_GetRecord(handle), nullptr);
    EXPECT_EQ(SoundSystemState.SoundPlayingList.End.Prev, &SoundSystemState.SoundPlayingList.Start);
}

TEST_F(SoundModuleLifecycleTest, ToneBufferRefillsOnlyWhenTheWriterIsClose)
{
    SoundToneBuffer& tone = SoundSystemState.Tones[1];
    // A three-sample tone table, -300, 0 and 300, is repeated across the buffer as it refills.
    tone.ToneTable = (int16_t*)Memory_Allocate(3 * sizeof(int16_t), __FILE__, __LINE__);
    tone.ToneTable[0] = -300;
    tone.ToneTable[1] = 0;
    tone.ToneTable[2] = 300;
    tone.ToneLength = 3;
    ASSERT_EQ(SoundBuffer_Start(&tone.Buffer, 1), 0);

    ASSERT_EQ(Sound_ProcessStreamsAll(), 0);   // writer at the player: 22,050 samples ahead
    EXPECT_EQ(tone.WritePosition, 0);

    tone.WritePosition = 22000;                // 50 ahead of the player, across the end of the buffer
    // Positions are in bytes: 2 x 21950 puts the player at sample 21950, 50 samples behind the
    // writer at 22000.
    ASSERT_EQ(SoundBuffer_SetPosition(&tone.Buffer, 2 * 21950), 0);
    ASSERT_EQ(Sound_ProcessStreamsAll(), 0);
    // The refill wraps around the end of the buffer: 22000 + 5512 = 27512, and 27512 mod 22050 =
    // 5462.
    EXPECT_EQ(tone.WritePosition, (22000 + 5512) % 22050);
    const int16_t* samples = (const int16_t*)tone.Buffer.Wave->Data;
    // The table restarts at sample 22000. Sample 22049 is the 49th written (49 % 3 = 1, giving 0),
    // sample 0 the 50th (50 % 3 = 2, giving 300), and the last written is the 5511th (5511 % 3 =
    // 0, giving -300).
    EXPECT_EQ(samples[22000], -300);
    EXPECT_EQ(samples[22049], 0);
    EXPECT_EQ(samples[0], 300);
    EXPECT_EQ(samples[(22000 + 5512) % 22050 - 1], (int16_t)((5511 % 3 - 1) * 300));

    tone.StopTimerSet = 1;
    // A stamp 20 ms in the past makes the stop timer already due, so the next pass stops the
    // buffer and clears the flag.
    tone.StopTimerStamp = GetMillisecondCount() - 20;
    ASSERT_EQ(Sound_ProcessStreamsAll(), 0);
    EXPECT_EQ(SoundBuffer_IsPlaying(&tone.Buffer), 0);
    EXPECT_EQ(tone.StopTimerSet, 0);
}

}  // namespace
