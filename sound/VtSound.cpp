// VtSound: the sound system's lifecycle and per-frame services: the global state, the three handle
// types, the lists of playing objects and their locks, the sine and 8-bit tables, the tone buffers,
// pausing on deactivation, and shut-down that waits for the processing thread before freeing.
// Stands on the handle manager, critical sections, memory, the log, the base math, the platform
// output (VtSoundWin), sound buffers and the capture file (VtSoundWave).
#include "sound/VtSound.h"

#include <string.h>

#include "foundation/VtBaseFunc.h"
#include "foundation/VtLog.h"
#include "foundation/VtMemory.h"
#include "foundation/VtWinAPI.h"
#include "movie/VtMovieMediaFoundation.h"
#include "system/VtTime.h"
#include "sound/VtSoundHandle.h"
#include "sound/VtSoundWave.h"
#include "sound/VtSoundBufferWin.h"
#include "sound/VtSoundWin.h"

namespace Vantrel {

SoundSystemStateRecord SoundSystemState;

namespace {

// SOUND_LOCK passes this file's name and the caller's line to CriticalSection_Enter. Every
// SOUND_LOCK in this file is paired with a SOUND_UNLOCK of the same lock before the function
// returns.
#define SOUND_LOCK(lock) CriticalSection_Enter(&(lock), "VtSound", __LINE__)
#define SOUND_UNLOCK(lock) CriticalSection_Leave(&(lock))

// 44100 bytes of 16-bit mono hold 22050 samples, which is SOUND_TONE_SAMPLES. At the tone format's
// 44100 Hz that is half a second of ring.
constexpr uint32_t TONE_BUFFER_BYTES = 44100;
// A tone buffer is refilled once 5512 samples or fewer are written ahead of the play position.
// Each refill writes 5512 more samples, about 125 ms at 44100 Hz and a quarter of the ring.
constexpr int TONE_REFILL_SAMPLES = 5512;

HandleManager& Sound_Manager(int type) { return HandleManagerTable[type]; }

// A list node's handle still names the record it was added with.
bool Sound_NodeIsLive(const HandleListNode* node)
{
    // The record comparison keeps a node whose handle was deleted, or whose slot now holds another
    // record, from being treated as the sound it was added for.
    return node->Record != nullptr && Handle_GetRecord(node->Handle) == (HandleHeader*)node->Record;
}

// Whether a sound handle still has something playing (the paused buffers by what they did before).
bool Sound_HandleIsPlaying(SoundHandle* sound)
{
    // Streams answer through the stream code, and only a result of 1 counts as playing.
    if (sound->IsStream) return Sound_Stream_IsPlayingRecord(sound->Header.Handle, sound) == 1;
    for (int i = 0; i < sound->BufferCount && i < SOUND_HANDLE_BUFFER_MAX; i++) {
        SoundBuffer* buffer = &sound->Buffers[i];
        // A buffer not yet valid counts as playing, so a handle whose buffers are still being set
        // up is never reported finished.
        if (!buffer->Valid) return true;
        // For a paused buffer, WasPlaying stands in for the buffer's own state. Pausing therefore
        // never makes a handle look finished and drop out of the playing or finish-delete list.
        if (sound->Paused[i] ? sound->WasPlaying[i] != 0 : SoundBuffer_IsPlaying(buffer) == 1) return true;
    }
    return false;
}

// The first live handle of a list with nothing playing, or null.
HandleListNode* Sound_FindFinished(HandleListNode* end, HandleListNode* start)
{
    // The list is walked from End back to Start, so the most recently added entries are checked
    // first.
    for (HandleListNode* node = end->Prev; node != nullptr && node != start; node = node->Prev) {
        if (!Sound_NodeIsLive(node)) continue;
        SoundHandle* sound = (SoundHandle*)node->Record;
        // A handle still loading asynchronously is skipped, because its buffers are not yet ready
        // to say whether they play.
        if (sound->Header.ASyncLoadCount != 0) continue;
        if (!Sound_HandleIsPlaying(sound)) return node;
    }
    return nullptr;
}

// Only the three deletions of leftovers live here. Start-up runs this after Initialized is set,
// because the soft-sound deletions are guarded by that flag. Shut-down runs it only when the
// processing thread has ended.
void Sound_DeleteLeftoverHandles()
{
    // Sound handles whose KeepFlag is non-zero are kept, since the filter's non-zero result keeps
    // a handle. All the others are deleted. MciDeviceId is then reset to -1.
    if (Sound_Manager(HandleType_Sound).Initialized) Handle_DeleteAll(HandleType_Sound, Sound_HandleFilter_Flagged);
    SoundSystemState.MciDeviceId = -1;
    // The first pass keeps the players and deletes the plain data records. The second pass keeps
    // data and so deletes the players. After both passes no soft-sound record is left.
    if (SoundSystemState.Initialized && Sound_Manager(HandleType_SoftSound).Initialized)
        Handle_DeleteAll(HandleType_SoftSound, SoftSound_HandleFilter_IsPlayer);
    if (SoundSystemState.Initialized && Sound_Manager(HandleType_SoftSound).Initialized)
        Handle_DeleteAll(HandleType_SoftSound, SoftSound_HandleFilter_IsData);
}

void Sound_SetDefaults()
{
    SoundSystemStateRecord& state = SoundSystemState;
    // The listener faces +Z with +X to its right, at the origin and standing still.
    static const float front[3] = {0.0f, 0.0f, 1.0f};
    static const float right[3] = {1.0f, 0.0f, 0.0f};
    memset(state.ListenerPosition, 0, sizeof(state.ListenerPosition));
    memcpy(state.ListenerFront, front, sizeof(front));
    memset(state.ListenerVelocity, 0, sizeof(state.ListenerVelocity));
    state.ConeInnerAngle = 2.6179941f;
    state.ConeOuterAngle = 5.7595868f;
    state.ConeInnerVolume = 1.0f;
    state.ConeOuterVolume = 0.75f;
    memcpy(state.ListenerRight, right, sizeof(right));

    SoundLoadParam& param = state.DefaultLoadParam;
    // Zeroing leaves DataType 0, no 3D, no loop points and no pitch or time-stretch switch. The
    // three rates set next are the only non-zero defaults.
    memset(&param, 0, sizeof(param));
    param.PitchRate = 1.0f;
    param.TimeStretchRate = 1.0f;
    param.OggBytesPerSample = 2;
}

void Sound_CreateListsAndLocks()
{
    SoundSystemStateRecord& state = SoundSystemState;
    // Each lock group is created once behind its own flag. The locks survive
    // Sound_TakeBackLeftovers, so a new start after a take-back does not create them a second
    // time.
    if (!state.ListLocksCreated) {
        CriticalSection_Create(&state.Sound3DHandleListLock);
        CriticalSection_Create(&state.Sound3DPlayingListLock);
        CriticalSection_Create(&state.SoundPlayingListLock);
        CriticalSection_Create(&state.SoundStreamListLock);
        state.ListLocksCreated = 1;
    }
    if (!state.MixerLockCreated) {
        CriticalSection_Create(&state.SoundMixerListLock);
        state.MixerLockCreated = 1;
    }
    if (!state.CaptureLockCreated) {
        CriticalSection_Create(&state.CaptureLock);
        state.CaptureLockCreated = 1;
    }
    // The lists themselves are re-initialised on every call, even when their locks already
    // existed.
    Handle_List_Init(&state.Sound3DHandleList.End, &state.Sound3DHandleList.Start);
    Handle_List_Init(&state.Sound3DPlayingList.End, &state.Sound3DPlayingList.Start);
    Handle_List_Init(&state.SoundPlayingList.End, &state.SoundPlayingList.Start);
    Handle_List_Init(&state.SoundStreamList.End, &state.SoundStreamList.Start);
    Handle_List_Init(&state.SoftSoundPlayerList.End, &state.SoftSoundPlayerList.Start);
    Handle_List_Init(&state.SoundFinishDeleteList.End, &state.SoundFinishDeleteList.Start);
    Handle_PtrList_Init(&state.SoundMixerList.End, &state.SoundMixerList.Start);
}

// Replays or pauses one buffer for PauseAllSounds and PauseAllSoftSoundPlayers.
void Sound_PauseBuffer(SoundBuffer* buffer, int* paused, int* wasPlaying, int pause)
{
    // Pausing twice does nothing the second time, so the first pause's WasPlaying is never
    // overwritten with "not playing".
    if (pause) {
        if (*paused) return;
        const int playing = SoundBuffer_IsPlaying(buffer);
        // A negative result from SoundBuffer_IsPlaying leaves the buffer marked not paused, so a
        // later resume does not restart it.
        if (playing < 0) {
            *paused = 0;
            return;
        }
        *paused = 1;
        *wasPlaying = playing;
        if (playing) SoundBuffer_Halt(buffer, 1);
    } else {
        // On resume, only a buffer that was playing when it was paused is restarted, with its own
        // Loop setting. Paused is cleared in every case.
        if (*paused && *wasPlaying) SoundBuffer_Start(buffer, buffer->Loop);
        *paused = 0;
    }
}

// A running timer expires 16 ms after its stamp, or at once when the clock went back.
bool Sound_TimerExpired(int set, int stamp, int now) { return set && (now - stamp >= 16 || now < stamp); }

// The sounds left to a processing thread the end did not see end hold Media Foundation started until
// they are taken back.
bool Sound_HoldsMediaFoundation = false;

}  // namespace

void Sound_BuildTables()
{
    SoundSystemStateRecord& state = SoundSystemState;
    for (int i = 0; i < 65536; i++) {
        // The angle is i times 2π/65536, so the 65536 entries cover one full turn.
        const float angle = (float)i * 3.1415927f * 2.0f * (1.0f / 65536.0f);
        float sine = 0.0f, cosine = 0.0f;
        BaseFunc_SinCos(angle, &sine, &cosine);
        // Values are scaled to ±16384. For example, i = 16384 is a quarter turn and gives 16384,
        // and i = 49152 gives -16384.
        state.SineTable[i] = (int16_t)(int32_t)(sine * 16384.0f);
    }
    // Each 8-bit unsigned sample u maps to u*257-32768. For example, 0 gives -32768, 128 gives 128
    // and 255 gives 32767.
    for (int u = 0; u < 256; u++) state.Byte8To16Table[u] = (int16_t)(u * 257 - 32768);
}

// ---- Start and end -----------------------------------------------------------------------------------

int Sound_Initialize()
{
    SoundSystemStateRecord& state = SoundSystemState;
    // A second start without a shut-down in between is refused.
    if (state.Initialized) return -1;
    // A thread left by an earlier shut-down must be taken back first. While it still runs, its
    // handles and locks are in use and start-up is refused.
    if (Sound_TakeBackLeftovers() != 0) {
        Log_AddTextUTF16(L"終了しなかったサウンド処理用スレッドがまだ動いているため、サウンドの初期化を行いません\n");
        return -1;
    }
    // An output rate chosen before start-up is kept. Otherwise it defaults to 44100.
    if (state.OutputRate == 0) state.OutputRate = 44100;

    // The three handle types are set up with capacities of 32768, 8192 and 256 records. Each
    // failure path calls Sound_Terminate, which undoes only what its Initialized and Created flags
    // show was done.
    if (Handle_Type_Setup(HandleType_Sound, sizeof(SoundHandle), 32768, Sound_HandleRecord_Initialize,
                          Sound_HandleRecord_Terminate, Sound_HandleRecord_Dump, L"Sound") != 0 ||
        Handle_Type_Setup(HandleType_SoftSound, sizeof(SoftSoundRecord), 8192, nullptr, SoftSound_HandleRecord_Terminate,
                          nullptr, L"SoftSound") != 0 ||
        Handle_Type_Setup(HandleType_Music, sizeof(MusicRecord), 256, Sound_MusicHandleRecord_Initialize,
                          Sound_MusicHandleRecord_Terminate, nullptr, L"Music") != 0) {
        Sound_Terminate();
        return -1;
    }
    Sound_CreateListsAndLocks();
    Sound_BuildTables();
    state.TotalOutputFrames = 0;

    if (SoundWin_InitializeOutput() != 0) {
        Sound_Terminate();
        return -1;
    }
    Sound_SetDefaults();
    // Initialized must be set before Sound_DeleteLeftoverHandles, whose soft-sound deletions are
    // guarded by it.
    state.Initialized = 1;
    Sound_DeleteLeftoverHandles();

    if (SoundWin_InitializeOutput_Finish() != 0) {
        Sound_Terminate();
        return -1;
    }
    if (state.SoftwareMixing) {
        state.PlayStartCounter = 0;
        // For example, a software output rate of 48000 gives an increment of 100 and a half rate
        // of 24000.
        state.PlayStartIncrement = state.SoftwareOutputRate / 480;
        state.HalfOutputRate = state.SoftwareOutputRate / 2;
    }
    // The processing thread may already look at the tone buffers.
    CriticalSection_Enter(&Sound_Manager(HandleType_Sound).Lock, "VtSound", __LINE__);
    const int toneResult = Sound_Tone_Initialize();
    CriticalSection_Leave(&Sound_Manager(HandleType_Sound).Lock);
    if (toneResult != 0) {
        Sound_Terminate();
        return -1;
    }
    return 0;
}

int Sound_Terminate()
{
    SoundSystemStateRecord& state = SoundSystemState;
    Log_AddTextUTF16(L"サウンド関連の終了処理... ");
    // The end deadline spans the whole shut-down and is cleared just before the final log line.
    SoundWin_EndDeadline_Start();

    SoundWin_Terminate_StopThread();
    // A processing thread that did not end may still be inside a pass: the sound and soft-sound
    // handles, the lists and their locks and the mixer's lock stay as they are for it.
    const bool threadLeft = SoundWinState.ProcessThreadLeft != nullptr;
    // When the thread stayed, the tone buffers also stay. Sound_TakeBackLeftovers releases them
    // later.
    if (threadLeft) Log_AddTextUTF16(L"終了しなかったサウンド処理用スレッドが使うため、サウンドハンドルとロックは解放せずに残します\n");
    else Sound_Tone_Terminate();
    // Their Media Foundation readers go when they are taken back: Media Foundation stays started for them.
    if (threadLeft && !Sound_HoldsMediaFoundation) {
        MovieWin_HoldMediaFoundation(1);
        Sound_HoldsMediaFoundation = true;
    }
    // Capture is ended whether or not the thread stayed.
    Sound_EndCapture();

    if (state.Initialized && !threadLeft) Sound_DeleteLeftoverHandles();
    // Music handles are deleted and their type shut down in every case. Unlike sound and
    // soft-sound handles, they are not kept for a thread left behind.
    if (Sound_Manager(HandleType_Music).Initialized) Handle_DeleteAll(HandleType_Music, nullptr);
    if (Sound_Manager(HandleType_Sound).Initialized && !threadLeft) Handle_Type_Shutdown(HandleType_Sound);
    if (Sound_Manager(HandleType_SoftSound).Initialized && !threadLeft) Handle_Type_Shutdown(HandleType_SoftSound);
    if (Sound_Manager(HandleType_Music).Initialized) Handle_Type_Shutdown(HandleType_Music);

    // The locks go whenever they were made, also after a start-up that stopped half way.
    if (state.ListLocksCreated && !threadLeft) {
        CriticalSection_Delete(&state.Sound3DHandleListLock);
        CriticalSection_Delete(&state.Sound3DPlayingListLock);
        CriticalSection_Delete(&state.SoundPlayingListLock);
        CriticalSection_Delete(&state.SoundStreamListLock);
        state.ListLocksCreated = 0;
    }

    SoundWin_Terminate_ReleaseOutput();

    // No output calls the mixer any more: its lock and work buffer can go.
    if (state.MixerLockCreated && !threadLeft) {
        CriticalSection_Delete(&state.SoundMixerListLock);
        state.MixerLockCreated = 0;
    }
    // The capture lock is deleted even when the thread stayed, since its state is not among what
    // is kept for that thread.
    if (state.CaptureLockCreated) {
        CriticalSection_Delete(&state.CaptureLock);
        state.CaptureLockCreated = 0;
    }
    // The work buffer is freed in every case, including after a start-up that failed part way. The
    // function always returns 0.
    Memory_Free(state.MixBuffer);
    state.MixBuffer = nullptr;
    state.MixFrameCount = 0;
    state.Initialized = 0;
    SoundWin_EndDeadline_Clear();
    Log_AddTextUTF16(L"完了\n");
    return 0;
}

int Sound_TakeBackLeftovers()
{
    SoundWinStateRecord& win = SoundWinState;
    if (win.ProcessThreadLeft == nullptr) return 0;
    // A zero timeout makes this a poll and never a wait. While the thread has not signalled its
    // end, -1 is returned and nothing is freed.
    if (WaitForSingleObject(win.ProcessThreadLeft, 0) != WAIT_OBJECT_0) return -1;
    // (A stop of the kept output still inside the platform holds its objects, and with them the
    // buffers whose voices they are.)
    if (SoundWin_PlatformOutput_KeptInUse()) return -1;
    // It has ended since: what it was left goes now (the locks stay, made, for the new start). Each
    // buffer lets go of its voice of the kept output before its callback and its data go (a voice
    // that still exists would call the one and play the other), and the output goes last.
    CloseHandle(win.ProcessThreadLeft);
    win.ProcessThreadLeft = nullptr;
    // The thread state is reset once the handle is closed. A later shut-down then no longer sees a
    // thread left behind.
    InterlockedExchange(&win.ProcessThreadState, 0);
    Sound_Tone_Terminate();
    if (Sound_Manager(HandleType_Sound).Initialized) Handle_Type_Shutdown(HandleType_Sound);
    if (Sound_Manager(HandleType_SoftSound).Initialized) Handle_Type_Shutdown(HandleType_SoftSound);
    SoundWin_PlatformOutput_ReleaseKept();
    // The sounds' Media Foundation readers have gone with them.
    if (Sound_HoldsMediaFoundation) {
        MovieWin_HoldMediaFoundation(0);
        Sound_HoldsMediaFoundation = false;
    }
    return 0;
}

int Sound_LeftPlatformVoices(void** voices, int capacity)
{
    int count = 0;
    // Every valid buffer with a platform voice is counted, even past capacity. A first call with
    // null voices can therefore return the size needed for a second call.
    auto note = [&](const SoundBuffer& buffer) {
        if (!buffer.Valid || buffer.PlatformVoice == nullptr) return;
        if (voices != nullptr && count < capacity) voices[count] = buffer.PlatformVoice;
        count++;
    };
    // Nothing adds or removes them while the thread is left (the sound system has ended): they are
    // walked without the locks, which the thread may hold.
    for (int i = 0; i < SOUND_TONE_BUFFER_COUNT; i++) note(SoundSystemState.Tones[i].Buffer);
    const HandleManager& sounds = Sound_Manager(HandleType_Sound);
    // Only the used slot range is walked, bounded by MaxCount, and empty slots are skipped.
    for (int slot = sounds.LowestUsed; sounds.Initialized && slot <= sounds.HighestUsed && slot < sounds.MaxCount; slot++) {
        const SoundHandle* sound = (const SoundHandle*)sounds.Slots[slot];
        for (int i = 0; sound != nullptr && i < sound->BufferCount && i < SOUND_HANDLE_BUFFER_MAX; i++) note(sound->Buffers[i]);
    }
    const HandleManager& soft = Sound_Manager(HandleType_SoftSound);
    for (int slot = soft.LowestUsed; soft.Initialized && slot <= soft.HighestUsed && slot < soft.MaxCount; slot++) {
        const SoftSoundRecord* player = (const SoftSoundRecord*)soft.Slots[slot];
        // Data records own no buffer, so only players contribute a voice.
        if (player != nullptr && player->IsPlayer) note(player->Buffer);
    }
    return count;
}

int Sound_LeftThreadRunning()
{
    if (SoundWinState.ProcessThreadLeft == nullptr) return 0;
    // With a thread left behind, an attempt to take it back decides the answer. The result is 0
    // once the thread and the kept output have both ended, and 1 otherwise.
    return Sound_TakeBackLeftovers() != 0 ? 1 : 0;
}

int Sound_SetupMixingWorkBuffer(int option, int frameCount)
{
    SoundSystemStateRecord& state = SoundSystemState;
    // The lock is taken only once it exists, so the buffer can also be set up before start-up.
    // Under the lock, the mixer never sees a buffer being swapped.
    if (state.MixerLockCreated) SOUND_LOCK(state.SoundMixerListLock);
    state.MixOption = option;
    // The old buffer is freed before the new allocation. If the allocation fails, the mixer is
    // left with no buffer and a frame count of 0.
    Memory_Free(state.MixBuffer);
    state.MixBuffer = nullptr;
    state.MixFrameCount = 0;
    // Eight bytes per frame give two 4-bit-wide... two 4-byte cells, float or integer according to
    // option. For example, 1024 frames take 8192 bytes. A non-positive count, or a size above 4
    // GiB, allocates nothing and returns -1.
    const uint64_t bytes = frameCount > 0 ? (uint64_t)frameCount * 8 : 0;
    if (bytes > 0 && bytes <= 0xFFFFFFFFull) state.MixBuffer = Memory_AllocateZeroed((uint32_t)bytes, "VtSound", __LINE__);
    if (state.MixBuffer != nullptr) state.MixFrameCount = frameCount;
    if (state.MixerLockCreated) SOUND_UNLOCK(state.SoundMixerListLock);
    if (state.MixBuffer == nullptr) {
        Log_AddTextUTF16(L"自前ミキシング処理用のメモリの確保に失敗しました\n");
        return -1;
    }
    return 0;
}

void Sound_LoadParam_Init(SoundLoadParam* param)
{
    *param = SoundSystemState.DefaultLoadParam;
    // A loop is set when either the millisecond pair or the sample pair differs.
    const bool timeLoop = param->LoopStartTime != param->LoopEndTime;
    const bool sampleLoop = param->LoopStartSample != param->LoopEndSample;
    // With DataType 0 and a loop set, the sound becomes data type 2, which streams from the memory
    // image. For example, LoopStartTime 0 and LoopEndTime 5000 switch it, unless LoopAreaOff is
    // non-zero.
    if (param->DataType == 0 && (timeLoop || sampleLoop) && param->LoopAreaOff == 0) param->DataType = 2;
}

// ---- Handle records ----------------------------------------------------------------------------------

int Sound_HandleFilter_Flagged(HandleHeader* record) { return ((SoundHandle*)record)->KeepFlag != 0; }
// These two filters are complementary. Sound_DeleteLeftoverHandles uses them in turn to delete
// every soft-sound record.
int SoftSound_HandleFilter_IsPlayer(HandleHeader* record) { return ((SoftSoundRecord*)record)->IsPlayer != 0; }
int SoftSound_HandleFilter_IsData(HandleHeader* record) { return ((SoftSoundRecord*)record)->IsPlayer == 0; }

// ---- Per-frame services --------------------------------------------------------------------------------

int Sound_ProcessStreamsAll()
{
    SoundSystemStateRecord& state = SoundSystemState;
    // Both the output and the Sound handle type must be ready, because the Sound handle-type lock
    // is taken next.
    if (!SoundWin_IsOutputReady() || !Sound_Manager(HandleType_Sound).Initialized) return -1;
    CriticalSection& soundLock = Sound_Manager(HandleType_Sound).Lock;
    // The lock order is the Sound handle-type lock first, then the stream list lock. The tone work
    // below also runs under the handle-type lock, which Sound_Initialize takes around tone set-up.
    SOUND_LOCK(soundLock);
    // Streams still being loaded are left to their loading job.
    SOUND_LOCK(state.SoundStreamListLock);
    for (HandleListNode* node = state.SoundStreamList.End.Prev; node != nullptr && node != &state.SoundStreamList.Start;
         node = node->Prev) {
        if (!Sound_NodeIsLive(node)) continue;
        SoundHandle* sound = (SoundHandle*)node->Record;
        // Only prepared streams are refilled.
        if (sound->Header.ASyncLoadCount == 0 && sound->StreamPrepared) Sound_Stream_RefillRecord(sound);
    }
    SOUND_UNLOCK(state.SoundStreamListLock);

    const int now = GetMillisecondCount();
    for (int i = 0; i < SOUND_TONE_BUFFER_COUNT; i++) {
        SoundToneBuffer& tone = state.Tones[i];
        if (tone.Buffer.Valid && SoundBuffer_IsPlaying(&tone.Buffer) == 1) {
            int32_t playBytes = 0;
            SoundBuffer_GetPosition(&tone.Buffer, &playBytes, nullptr);
            // The position comes in bytes and is halved to 16-bit samples.
            const int played = playBytes / 2;
            // The lead wraps around the 22050-sample ring. For example, WritePosition 1000 with
            // 20000 samples played gives 1000-20000+22050 = 3050, at or below 5512, so the tone is
            // refilled. When the two positions are equal the lead counts as the full ring.
            const int ahead = tone.WritePosition > played ? tone.WritePosition - played
                                                          : tone.WritePosition - played + SOUND_TONE_SAMPLES;
            if (ahead <= TONE_REFILL_SAMPLES) Sound_Tone_Refill(i);
        }
        // When the volume-restore timer expires, channel 0's volume is set to 0 and the timer is
        // cleared, so it fires once.
        if (Sound_TimerExpired(tone.VolumeRestoreTimerSet, tone.VolumeRestoreTimerStamp, now)) {
            if (tone.Buffer.Valid) SoundBuffer_SetChannelVolume(&tone.Buffer, 0, 0);
            tone.VolumeRestoreTimerSet = 0;
            tone.VolumeRestoreTimerStamp = 0;
        }
        // When the stop timer expires, the tone buffer is halted with 0 as the second argument, as
        // in pausing, and the timer is cleared.
        if (Sound_TimerExpired(tone.StopTimerSet, tone.StopTimerStamp, now)) {
            SoundBuffer_Halt(&tone.Buffer, 0);
            tone.StopTimerSet = 0;
            tone.StopTimerStamp = 0;
        }
    }
    SOUND_UNLOCK(soundLock);
    return 0;
}

int Sound_Process3DAll()
{
    SoundSystemStateRecord& state = SoundSystemState;
    if (!SoundWin_IsOutputReady()) return -1;
    SOUND_LOCK(state.Sound3DPlayingListLock);
    // A handle stays while a buffer's reverb still rings (XAudio2 only; software buffers and
    // DirectSound have no reverb cycle, so their handles leave at the first pass).
    HandleListNode* node = state.Sound3DPlayingList.End.Prev;
    while (node != nullptr && node != &state.Sound3DPlayingList.Start) {
        HandleListNode* previous = node->Prev;
        SoundHandle* sound = (SoundHandle*)node->Record;
        bool ringing = false;
        // Under software mixing this loop does not run, so every entry is removed on this pass. An
        // entry whose record is null is removed as well.
        for (int i = 0; sound != nullptr && !state.SoftwareMixing && i < SOUND_HANDLE_BUFFER_MAX; i++) {
            // A ReverbTail result of 0 from any valid buffer keeps the handle in the list for
            // another pass.
            if (sound->Buffers[i].Valid && SoundBufferWin_ReverbTail(&sound->Buffers[i]) == 0) ringing = true;
        }
        if (!ringing) {
            Handle_List_Remove(node);
            if (sound != nullptr) sound->In3DPlayingList = 0;
        }
        node = previous;
    }
    SOUND_UNLOCK(state.Sound3DPlayingListLock);
    return 0;
}

int Sound_ProcessPlayingAll()
{
    SoundSystemStateRecord& state = SoundSystemState;
    if (!SoundWin_IsOutputReady()) return -1;
    SOUND_LOCK(state.SoundPlayingListLock);
    // The search starts from End again after each removal, until no live, loaded handle with
    // nothing playing remains.
    while (HandleListNode* node = Sound_FindFinished(&state.SoundPlayingList.End, &state.SoundPlayingList.Start)) {
        ((SoundHandle*)node->Record)->InPlayingList = 0;
        Handle_List_Remove(node);
    }
    SOUND_UNLOCK(state.SoundPlayingListLock);
    return 0;
}

int Sound_ProcessFinishDeleteAll()
{
    SoundSystemStateRecord& state = SoundSystemState;
    if (!SoundWin_IsOutputReady()) return -1;
    // No list lock is taken here. Handle_Delete is expected to take the node out of the list. On a
    // failed delete the loop stops, since the same node would be found again and again.
    while (HandleListNode* node = Sound_FindFinished(&state.SoundFinishDeleteList.End, &state.SoundFinishDeleteList.Start)) {
        if (Handle_Delete(node->Handle, 0, 0) != 0) break;
    }
    return 0;
}

int Sound_ProcessDeviceChange()
{
    // Only the WASAPI output follows a change of the default device.
    return SoundWin_Wasapi_CheckDeviceChange();
}

int PauseAllSounds(int pause)
{
    SoundSystemStateRecord& state = SoundSystemState;
    // A pause or resume before start-up, or without output, returns -1 and changes nothing.
    if (!state.Initialized || !SoundWin_IsOutputReady()) return -1;
    CriticalSection& soundLock = Sound_Manager(HandleType_Sound).Lock;
    SOUND_LOCK(soundLock);
    for (HandleListNode* node = state.SoundPlayingList.End.Prev; node != nullptr && node != &state.SoundPlayingList.Start;
         node = node->Prev) {
        if (!Sound_NodeIsLive(node)) continue;
        SoundHandle* sound = (SoundHandle*)node->Record;
        for (int i = 0; i < SOUND_HANDLE_BUFFER_MAX; i++) {
            // Without software mixing, buffers that have no platform voice are skipped, since
            // there is nothing to halt or restart.
            if (!sound->Buffers[i].Valid || (!state.SoftwareMixing && !SoundBufferWin_HasVoice(&sound->Buffers[i]))) continue;
            Sound_PauseBuffer(&sound->Buffers[i], &sound->Paused[i], &sound->WasPlaying[i], pause);
        }
    }
    if (state.ToneActive) {
        // Only the tone in use is touched. It is halted on pause and restarted looping on resume,
        // whatever state it was in before.
        SoundBuffer* tone = &state.Tones[state.ToneIndex].Buffer;
        if (pause) SoundBuffer_Halt(tone, 0);
        else SoundBuffer_Start(tone, 1);
    }
    SOUND_UNLOCK(soundLock);
    return 0;
}

int PauseAllSoftSoundPlayers(int pause)
{
    SoundSystemStateRecord& state = SoundSystemState;
    if (!state.Initialized || !SoundWin_IsOutputReady()) return -1;
    CriticalSection& softLock = Sound_Manager(HandleType_SoftSound).Lock;
    SOUND_LOCK(softLock);
    for (HandleListNode* node = state.SoftSoundPlayerList.End.Prev; node != nullptr && node != &state.SoftSoundPlayerList.Start;
         node = node->Prev) {
        if (!Sound_NodeIsLive(node)) continue;
        SoftSoundRecord* player = (SoftSoundRecord*)node->Record;
        // A player that was never started is not restarted on resume. Only its Paused mark is
        // cleared.
        if (!pause && !player->PlayerStarted) {
            player->Paused = 0;
            continue;
        }
        if (!player->Buffer.Valid) continue;
        Sound_PauseBuffer(&player->Buffer, &player->Paused, &player->WasPlaying, pause);
    }
    SOUND_UNLOCK(softLock);
    return 0;
}

// ---- Tone buffers ----------------------------------------------------------------------------------------

int Sound_Tone_Initialize()
{
    SoundSystemStateRecord& state = SoundSystemState;
    WAVEFORMATEX format;
    // The tone format is 16-bit mono PCM at 44100 Hz. 44100 samples of 2 bytes each give 88200
    // bytes per second, with a block align of 2.
    memset(&format, 0, sizeof(format));
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = 44100;
    format.nAvgBytesPerSec = 88200;
    format.nBlockAlign = 2;
    format.wBitsPerSample = 16;
    for (int i = 0; i < SOUND_TONE_BUFFER_COUNT; i++) {
        SoundToneBuffer& tone = state.Tones[i];
        // A buffer that is still valid fails start-up. Sound_Tone_Terminate must release the tones
        // before a new start.
        if (tone.Buffer.Valid) {
            Log_AddTextUTF16(L"BEEP音用のサウンドバッファの作成に失敗しました\n");
            return -1;
        }
        tone.WritePosition = 0;
        tone.ToneIndex = 0;
        tone.VolumeRestoreTimerSet = tone.VolumeRestoreTimerStamp = 0;
        tone.StopTimerSet = tone.StopTimerStamp = 0;
        // Each of the SOUND_TONE_BUFFER_COUNT buffers is created at TONE_BUFFER_BYTES. The first
        // failure returns -1 and leaves the rest to Sound_Terminate.
        if (SoundBuffer_Create(&tone.Buffer, TONE_BUFFER_BYTES, &format, nullptr, 0) != 0) {
            Log_AddTextUTF16(L"BEEP音用のサウンドバッファの作成に失敗しました\n");
            return -1;
        }
    }
    return 0;
}

int Sound_Tone_Refill(int index)
{
    if (index < 0 || index >= SOUND_TONE_BUFFER_COUNT) return -1;
    SoundToneBuffer& tone = SoundSystemState.Tones[index];
    void* region[2] = {nullptr, nullptr};
    uint32_t length[2] = {0, 0};
    // The lock covers 11024 bytes from the write position. Where they pass the ring's end, the
    // second region holds the part from its start.
    if (SoundBuffer_LockRegion(&tone.Buffer, 2 * tone.WritePosition, 2 * TONE_REFILL_SAMPLES, &region[0], &length[0],
                               &region[1], &length[1]) != 0) {
        Log_AddTextUTF16(L"BEEP音用のサウンドバッファのロックに失敗しました\n");
        return -1;
    }
    for (int part = 0; part < 2; part++) {
        int16_t* out = (int16_t*)region[part];
        for (uint32_t k = 0; k < length[part] / 2; k++) {
            // With no tone table, silence is written. The write and tone positions still advance
            // so the ring lead keeps growing.
            out[k] = tone.ToneTable != nullptr && tone.ToneLength > 0 ? tone.ToneTable[tone.ToneIndex] : 0;
            // The write position wraps at 22050 samples, the ring size. The tone index wraps at
            // the table length, so the table repeats as a waveform.
            if (++tone.WritePosition == SOUND_TONE_SAMPLES) tone.WritePosition = 0;
            if (++tone.ToneIndex >= tone.ToneLength) tone.ToneIndex = 0;
        }
    }
    SoundBuffer_UnlockRegion(&tone.Buffer, region[0], length[0], region[1], length[1]);
    return 0;
}

int Sound_Tone_Terminate()
{
    SoundSystemStateRecord& state = SoundSystemState;
    for (int i = 0; i < SOUND_TONE_BUFFER_COUNT; i++) {
        SoundToneBuffer& tone = state.Tones[i];
        // The tone table is freed and its length zeroed for each buffer, valid or not, and the
        // timers are cleared. After this, Refill writes only silence, until a tone table is set
        // again.
        if (tone.Buffer.Valid) SoundBuffer_Release(&tone.Buffer);
        Memory_Free(tone.ToneTable);
        tone.ToneTable = nullptr;
        tone.ToneLength = 0;
        tone.VolumeRestoreTimerSet = tone.VolumeRestoreTimerStamp = 0;
        tone.StopTimerSet = tone.StopTimerStamp = 0;
    }
    // ToneActive and ToneIndex are cleared, so no tone is active after this and the pause
    // functions leave the tones alone.
    state.ToneActive = 0;
    state.ToneIndex = 0;
    return 0;
}

}  // namespace Vantrel
