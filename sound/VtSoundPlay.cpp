// VtSoundPlay: playback control of sound handles: start with a play type, stop, play state, position,
// frequency, pan and volume, millisecond conversions and loop points. Normal sounds act on their
// buffers, rotating through them at each start; stream sounds go to VtSoundStream.cpp.
// Stands on sound buffers, the sound lists, the base 128-bit arithmetic and the WAVE images.
#include "sound/VtSoundHandle.h"

#include <string.h>

#include "foundation/VtBaseFunc.h"
#include "foundation/VtLog.h"
#include "foundation/VtMemory.h"
#include "system/VtSystem.h"
#include "system/VtWindow.h"
#include "sound/VtSoundWave.h"
#include "sound/VtSoundWin.h"

namespace Vantrel {

namespace {

// Every caller takes this lock only around a fresh Sound_Handle_Get(handle, 1), so the record is
// looked up again while the lock is held.
CriticalSection* Sound_TypeLock() { return &HandleManagerTable[HandleType_Sound].Lock; }

// Holds a value inside low..high, e.g. Sound_Clamp(12000, -10000, 10000) gives 10000 and
// Sound_Clamp(-3, 0, 10000) gives 0.
int Sound_Clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// a x b / divisor over an unsigned 128-bit product.
int64_t Sound_MulDiv128(uint64_t a, uint64_t b, uint64_t divisor)
{
    // Each 64-bit operand is split into two 32-bit words, low word first, which is the word order
    // the base 128-bit multiply and divide take. The full product cannot overflow, e.g. 1500 ms x
    // 44100 Hz = 66,150,000, and dividing by 1000 gives 66150.
    const uint32_t left[2] = {(uint32_t)a, (uint32_t)(a >> 32)};
    const uint32_t right[2] = {(uint32_t)b, (uint32_t)(b >> 32)};
    const uint32_t by[2] = {(uint32_t)divisor, (uint32_t)(divisor >> 32)};
    uint32_t product[4], quotient[2];
    BaseFunc_Mul64To128(left, right, product);
    BaseFunc_Div128By64(product, by, quotient);
    // The two quotient words are joined back, high word shifted up by 32.
    return (int64_t)((uint64_t)quotient[1] << 32 | quotient[0]);
}

// The buffer whose state the getters report: the last started buffer, or the ring a stream uses.
SoundBuffer* Sound_ReportBuffer(HandleValue handle, SoundHandle* sound)
{
    // A normal sound reports the buffer that CurrentBuffer names. The index is checked against the
    // array size rather than BufferCount, and an invalid slot yields null, so the getters then
    // return -1.
    if (!sound->IsStream) {
        if (sound->CurrentBuffer < 0 || sound->CurrentBuffer >= SOUND_HANDLE_BUFFER_MAX) return nullptr;
        SoundBuffer* buffer = &sound->Buffers[sound->CurrentBuffer];
        return buffer->Valid ? buffer : nullptr;
    }
    // Ring loads of the handles sharing the ring are finished before the type lock is taken, the
    // same order StartSoundPlayback keeps. The ring is then resolved under the lock.
    Sound_Stream_FinishRingLoads(handle, sound);
    CriticalSection_Enter(Sound_TypeLock(), "VtSoundPlay", __LINE__);
    SoundBuffer* ring = nullptr;
    Sound_Stream_ResolveBuffer(handle, sound, &ring, 0, 1);
    CriticalSection_Leave(Sound_TypeLock());
    return ring;
}

// Puts the handle in the 3D playing list (3D sounds only) and in the general playing list, each
// under its own lock. The In3DPlayingList and InPlayingList flags keep a repeated start from
// appending the same node twice.
void Sound_JoinPlayingLists(HandleValue handle, SoundHandle* sound)
{
    SoundSystemStateRecord& state = SoundSystemState;
    if (sound->Is3D && !sound->In3DPlayingList) {
        CriticalSection_Enter(&state.Sound3DPlayingListLock, "VtSoundPlay", __LINE__);
        Handle_List_Append(&state.Sound3DPlayingList.End, &sound->Node3DPlaying, handle, sound);
        sound->In3DPlayingList = 1;
        CriticalSection_Leave(&state.Sound3DPlayingListLock);
    }
    if (!sound->InPlayingList) {
        CriticalSection_Enter(&state.SoundPlayingListLock, "VtSoundPlay", __LINE__);
        Handle_List_Append(&state.SoundPlayingList.End, &sound->NodePlaying, handle, sound);
        sound->InPlayingList = 1;
        CriticalSection_Leave(&state.SoundPlayingListLock);
    }
}

// Runs a buffer setter on every buffer the handle has: -1 when it failed on any of them (a
// platform call that failed), 0 otherwise.
template <typename Setter> int Sound_ForEachBuffer(SoundHandle* sound, Setter set)
{
    // Once any buffer fails, the result stays -1, but the loop still runs the setter on every
    // remaining valid buffer. Callers store the new value in the record only when this returns 0.
    int result = 0;
    for (int i = 0; i < SOUND_HANDLE_BUFFER_MAX; i++)
        if (sound->Buffers[i].Valid && set(&sound->Buffers[i]) != 0) result = -1;
    return result;
}

// A stream reports TotalSamples. A normal sound divides its PCM bytes by the block alignment, e.g.
// 176,400 bytes of 16-bit stereo (align 4) gives 44,100 samples. An alignment of 0 gives 0.
int64_t Sound_SampleCountOf(const SoundHandle* sound)
{
    if (sound->IsStream) return sound->TotalSamples;
    return sound->WaveFormat.nBlockAlign != 0 ? sound->PcmSize / sound->WaveFormat.nBlockAlign : 0;
}

// Checks a loop point against the sound and turns a normal sound into a stream first. Returns the
// record, or null (no lock held). On success the Sound handle-type lock is held.
SoundHandle* Sound_LoopPoint_Begin(int64_t sample, HandleValue handle, int inJob)
{
    // -1 means "clear the loop point" and is always accepted. Any other sample must lie in
    // 0..count-1.
    SoundHandle* sound = Sound_Handle_Get(handle, inJob);
    if (sound == nullptr || sample >= Sound_SampleCountOf(sound) || sample < -1) return nullptr;
    // Setting a real loop point on a normal sound first rebuilds it as a stream. Inside a job
    // (inJob nonzero) that rebuild is not attempted and the call fails.
    if (sample != -1 && !sound->IsStream && (inJob || Sound_RecreateAsStream(handle) != 0)) return nullptr;
    CriticalSection_Enter(Sound_TypeLock(), "VtSoundPlay", __LINE__);
    // The record is fetched again under the lock because the rebuild deletes and recreates the
    // record, so the pointer from before is not reused.
    sound = Sound_Handle_Get(handle, 1);
    if (sound == nullptr) CriticalSection_Leave(Sound_TypeLock());
    return sound;
}

}  // namespace

// ---- Time ---------------------------------------------------------------------------------------------

int64_t Sound_MsToSamples(int rate, int64_t ms) { return Sound_MulDiv128((uint64_t)ms, (uint64_t)(int64_t)rate, 1000); }

// A rate of 0 gives -1. Otherwise samples x 1000 / rate, e.g. 66150 samples at 44100 Hz gives 1500
// ms.
int64_t Sound_SamplesToMs(int rate, int64_t samples)
{
    if (rate == 0) return -1;
    return Sound_MulDiv128((uint64_t)samples, 1000, (uint64_t)(int64_t)rate);
}

// ---- Start and stop -----------------------------------------------------------------------------------

void Sound_ApplySettings(SoundHandle* sound, SoundBuffer* buffer)
{
    // For each of the eight channels, a pending override is used for this one start and its flag
    // is cleared, so the next start falls back to the stored ChannelVolume.
    for (int channel = 0; channel < 8; channel++) {
        int volume = sound->ChannelVolume[channel];
        if (sound->VolumeOverrideSet[channel]) {
            sound->VolumeOverrideSet[channel] = 0;
            volume = sound->VolumeOverride[channel];
        }
        SoundBuffer_SetChannelVolume(buffer, channel, volume);
    }
    int pan = sound->Pan;
    if (sound->PanOverrideSet) {
        sound->PanOverrideSet = 0;
        pan = sound->PanOverride;
    }
    // The pan is clamped here because PanOverride is stored without clamping.
    SoundBuffer_SetPanning(buffer, Sound_Clamp(pan, -10000, 10000));
    int frequency = sound->Frequency;
    if (sound->FrequencyOverrideSet) {
        sound->FrequencyOverrideSet = 0;
        frequency = sound->FrequencyOverride;
    }
    // The pitch rate scales the frequency the buffer gets, e.g. 44100 x 1.5 = 66150.
    // Sound->Frequency itself stays unscaled.
    if (sound->PitchApplied) frequency = (int)((float)frequency * sound->PitchRate);
    SoundBuffer_SetRate(buffer, frequency);
    if (!sound->Is3D) return;
    const float* position = sound->Position3D;
    if (sound->Position3DOverrideSet) {
        sound->Position3DOverrideSet = 0;
        position = sound->Position3DOverride;
    }
    float radius = sound->Radius3D;
    if (sound->Radius3DOverrideSet) {
        sound->Radius3DOverrideSet = 0;
        radius = sound->Radius3DOverride;
    }
    const float* velocity = sound->Velocity3D;
    if (sound->Velocity3DOverrideSet) {
        sound->Velocity3DOverrideSet = 0;
        velocity = sound->Velocity3DOverride;
    }
    // Position, reach and velocity are all set before Update3D, so the buffer's 3D state is
    // committed in one step.
    SoundBuffer_Move3D(buffer, position);
    SoundBuffer_SetReach3D(buffer, radius);
    SoundBuffer_SetVelocity3D(buffer, velocity);
    SoundBuffer_Update3D(buffer, 0);
}

// Returns -1 on failure, 0 when the next buffer is ready, and 1 when it is still playing and the
// start is not from the top. The position is read from the current buffer before the rotation, so
// the next buffer resumes where the last one stood. With BufferCount 3, buffer 2 rotates to 0.
int Sound_PrepareNextBuffer(SoundHandle* sound, int fromTop)
{
    if (sound->BufferCount <= 0) return -1;
    // An index out of range, e.g. -1 before the first start, restarts the rotation at buffer 0.
    if (sound->CurrentBuffer < 0 || sound->CurrentBuffer >= sound->BufferCount) sound->CurrentBuffer = 0;
    int32_t position = -1;
    if (SoundBuffer_GetPosition(&sound->Buffers[sound->CurrentBuffer], &position, nullptr) != 0) position = -1;
    sound->CurrentBuffer = (sound->CurrentBuffer + 1) % sound->BufferCount;
    SoundBuffer* buffer = &sound->Buffers[sound->CurrentBuffer];
    if (!buffer->Valid) return -1;
    // A buffer that is still playing is left alone unless the start is from the top, in which case
    // it is halted and reused.
    if (SoundBuffer_IsPlaying(buffer) == 1) {
        if (!fromTop) return 1;
        SoundBuffer_Halt(buffer, 0);
    }
    // A sound that ended by itself left its position at (or past) the end of the data: it starts
    // again from the beginning.
    const int align = buffer->Format.nBlockAlign;
    // Example: a position of 176,400 with align 4 is frame 44,100, which is not below a
    // SampleCount of 44,100, so playback starts at 0.
    if (fromTop || position < 0 || align == 0 || position / align >= buffer->SampleCount) position = 0;
    // If the carried-over position is refused, the buffer starts at 0 instead.
    if (SoundBuffer_SetPosition(buffer, position) != 0) SoundBuffer_SetPosition(buffer, 0);
    Sound_ApplySettings(sound, buffer);
    return 0;
}

// Returns 0 or -1. With SoundPlayType_Normal it returns only once playback has ended or message
// polling has returned nonzero.
int StartSoundPlayback(HandleValue handle, int playType, int fromTop)
{
    if (!SoundWin_IsOutputReady()) return -1;
    Window_WaitWhileInactive();
    SoundHandle* sound = Sound_Handle_Get(handle, 0);
    if (sound == nullptr) return -1;

    if (sound->IsStream) {
        if (!SoundSystemState.Initialized) return -1;
        // Loads of the handles sharing the ring end before the lock is taken: their jobs need it.
        Sound_Stream_FinishRingLoads(handle, sound);
        CriticalSection_Enter(Sound_TypeLock(), "VtSoundPlay", __LINE__);
        // The record is fetched again under the lock, and a null record makes the preparation
        // count as failed.
        sound = Sound_Handle_Get(handle, 1);
        SoundBuffer* ring = nullptr;
        const int prepared = sound != nullptr ? Sound_Stream_PrepareStart(handle, sound, playType, fromTop, &ring) : -1;
        // A stream's ring is always started with loop argument 1. When preparation fails,
        // SoundBuffer_Start is not reached, because the || short-circuits.
        if (prepared != 0 || SoundBuffer_Start(ring, 1) != 0) {
            CriticalSection_Leave(Sound_TypeLock());
            return -1;
        }
        Sound_JoinPlayingLists(handle, sound);
        CriticalSection_Leave(Sound_TypeLock());
    } else {
        const int prepared = Sound_PrepareNextBuffer(sound, fromTop);
        // The next buffer is still playing: this counts as success, with no new start and no list
        // join.
        if (prepared == 1) return 0;
        if (prepared != 0) return -1;
        // Only SoundPlayType_Loop passes a loop argument of 1 to a normal buffer.
        if (SoundBuffer_Start(&sound->Buffers[sound->CurrentBuffer], playType == SoundPlayType_Loop ? 1 : 0) != 0) return -1;
        Sound_JoinPlayingLists(handle, sound);
    }

    // Normal playback blocks, polling messages and sleeping 1 ms per turn, until the sound stops
    // or polling returns nonzero.
    if (playType == SoundPlayType_Normal) {
        while (System_PollMessagesNoLock() == 0 && IsSoundPlaying(handle) == 1) Thread_Sleep(1);
    }
    return 0;
}

// With letFinish 0, every valid buffer loses its pause state and is halted with argument 1. With
// letFinish set, a playing buffer is left to run out instead.
int StopSoundPlayback(HandleValue handle, int letFinish)
{
    SoundHandle* sound = Sound_Handle_Get(handle, 0);
    if (sound == nullptr) return -1;
    if (sound->IsStream) return Sound_Stream_Stop(handle, letFinish);
    // Under software mixing or XAudio2, clearing the buffer's Loop flag is how a playing buffer is
    // let finish. Otherwise the buffer is halted with argument 0 and started again with loop
    // argument 0.
    const bool clearLoop = SoundSystemState.SoftwareMixing || SoundWinState.UseXAudio2;
    for (int i = 0; i < sound->BufferCount; i++) {
        SoundBuffer* buffer = &sound->Buffers[i];
        if (!buffer->Valid) continue;
        if (!letFinish) sound->Paused[i] = sound->WasPlaying[i] = 0;
        const int playing = SoundBuffer_IsPlaying(buffer);
        // An IsPlaying error returns -1 at once, so later buffers are left as they were.
        if (playing < 0) return -1;
        if (playing != 1) continue;
        if (!letFinish) {
            SoundBuffer_Halt(buffer, 1);
        } else if (clearLoop) {
            buffer->Loop = 0;
        } else {
            SoundBuffer_Halt(buffer, 0);
            SoundBuffer_Start(buffer, 0);
        }
    }
    return 0;
}

// A paused buffer counts as playing when it was playing at the pause, so pausing does not read as
// stopped. Streams answer 1 only on an exact 1 from the record check.
int IsSoundPlaying(HandleValue handle)
{
    SoundHandle* sound = Sound_Handle_Get(handle, 0);
    if (sound == nullptr) return -1;
    if (sound->IsStream) return Sound_Stream_IsPlayingRecord(handle, sound) == 1 ? 1 : 0;
    for (int i = 0; i < sound->BufferCount; i++) {
        if (!sound->Buffers[i].Valid) continue;
        if (sound->Paused[i] ? sound->WasPlaying[i] != 0 : SoundBuffer_IsPlaying(&sound->Buffers[i]) == 1) return 1;
    }
    return 0;
}

// ---- Getters and setters --------------------------------------------------------------------------------

int GetSoundFrequency(HandleValue handle)
{
    // The rate is read back from the buffer, so it includes any pitch scaling that was applied.
    SoundHandle* sound = Sound_Handle_Get(handle, 0);
    SoundBuffer* buffer = sound != nullptr ? Sound_ReportBuffer(handle, sound) : nullptr;
    int frequency = 0;
    if (buffer == nullptr || SoundBuffer_GetRate(buffer, &frequency) != 0) return -1;
    return frequency;
}

int64_t GetSoundSampleCount(HandleValue handle, int inJob)
{
    SoundHandle* sound = Sound_Handle_Get(handle, inJob);
    return sound != nullptr ? Sound_SampleCountOf(sound) : -1;
}

// Example: 44,100 samples at 44,100 Hz is 1000 ms. A record with a rate of 0 gives -1.
int64_t GetSoundLengthMs(HandleValue handle)
{
    SoundHandle* sound = Sound_Handle_Get(handle, 0);
    if (sound == nullptr) return -1;
    return Sound_SamplesToMs((int)sound->WaveFormat.nSamplesPerSec, Sound_SampleCountOf(sound));
}

int64_t GetSoundPosition(HandleValue handle)
{
    SoundHandle* sound = Sound_Handle_Get(handle, 0);
    if (sound == nullptr) return -1;
    // A stream reports the bytes it has played. A normal sound reports the play offset of its
    // reported buffer, in bytes.
    if (sound->IsStream) return Sound_Stream_GetPlayedBytes(handle);
    SoundBuffer* buffer = Sound_ReportBuffer(handle, sound);
    int32_t play = 0;
    if (buffer == nullptr || SoundBuffer_GetPosition(buffer, &play, nullptr) != 0) return -1;
    return play;
}

int SetSoundPosition(int64_t bytePosition, HandleValue handle)
{
    SoundHandle* sound = Sound_Handle_Get(handle, 0);
    if (sound == nullptr) return -1;
    if (sound->IsStream) return Sound_Stream_Seek(bytePosition, handle, 0);
    SoundBuffer* buffer = Sound_ReportBuffer(handle, sound);
    // A buffer's positions are 32-bit: a position beyond them is beyond the data, never a wrapped
    // small one.
    if (buffer == nullptr || bytePosition < 0 || bytePosition > INT32_MAX) return -1;
    return SoundBuffer_SetPosition(buffer, (int32_t)bytePosition);
}

int SeekSoundToTime(int64_t ms, HandleValue handle)
{
    SoundHandle* sound = Sound_Handle_Get(handle, 0);
    if (sound == nullptr || ms < 0) return -1;
    if (sound->IsStream) return Sound_Stream_SeekToTime(ms, handle);
    // No normal sound holds 2^31 frames: a time past that is past the data (and its frame count
    // times the block alignment stays far inside 64 bits).
    if (ms > (int64_t)INT32_MAX * 1000) return -1;
    // Example: 1500 ms at 44,100 Hz is 66,150 frames. With align 4 that becomes byte 264,600,
    // which SetSoundPosition checks again.
    const int64_t samples = Sound_MsToSamples((int)sound->WaveFormat.nSamplesPerSec, ms);
    if (samples > INT32_MAX) return -1;
    return SetSoundPosition(samples * sound->WaveFormat.nBlockAlign, handle);
}

int SetSoundVolume(int volume, HandleValue handle)
{
    SoundHandle* sound = Sound_Handle_Get(handle, 0);
    if (sound == nullptr) return -1;
    // The public volume runs 0..10,000; outside it is held at the ends, so that the buffers only
    // ever get levels from silence (-10,000) to full (0).
    const int level = Sound_Clamp(volume, 0, 10000) - 10000;
    if (Sound_ForEachBuffer(sound, [&](SoundBuffer* buffer) { return SoundBuffer_SetAllVolumes(buffer, level); }) != 0)
        return -1;
    // The level is stored for all eight channels only after every buffer took it, and later starts
    // reapply it through Sound_ApplySettings.
    for (int channel = 0; channel < 8; channel++) sound->ChannelVolume[channel] = level;
    return 0;
}

int SetSoundPan(int pan, HandleValue handle)
{
    SoundHandle* sound = Sound_Handle_Get(handle, 0);
    if (sound == nullptr) return -1;
    pan = Sound_Clamp(pan, -10000, 10000);
    if (Sound_ForEachBuffer(sound, [&](SoundBuffer* buffer) { return SoundBuffer_SetPanning(buffer, pan); }) != 0) return -1;
    sound->Pan = pan;
    return 0;
}

int SetSoundFrequency(int frequency, HandleValue handle)
{
    SoundHandle* sound = Sound_Handle_Get(handle, 0);
    if (sound == nullptr) return -1;
    // -1 is taken as 0. Buffers get the pitch-scaled rate, while the record keeps the unscaled
    // value.
    if (frequency == -1) frequency = 0;
    const int applied = sound->PitchApplied ? (int)((float)frequency * sound->PitchRate) : frequency;
    if (Sound_ForEachBuffer(sound, [&](SoundBuffer* buffer) { return SoundBuffer_SetRate(buffer, applied); }) != 0) return -1;
    sound->Frequency = frequency;
    return 0;
}

int GetSoundChannelVolume(int channel, HandleValue handle)
{
    SoundHandle* sound = Sound_Handle_Get(handle, 0);
    if (sound == nullptr || channel < 0 || channel > 7) return -1;
    SoundBuffer* buffer = Sound_ReportBuffer(handle, sound);
    int volume = 0;
    if (buffer == nullptr || SoundBuffer_GetChannelVolume(buffer, channel, &volume) != 0) return -1;
    // This undoes SetSoundVolume's offset, e.g. a buffer level of -2500 reads back as 7500.
    return volume + 10000;
}

int GetSoundPan(HandleValue handle)
{
    SoundHandle* sound = Sound_Handle_Get(handle, 0);
    SoundBuffer* buffer = sound != nullptr ? Sound_ReportBuffer(handle, sound) : nullptr;
    int pan = 0;
    if (buffer == nullptr || SoundBuffer_GetPanning(buffer, &pan) != 0) return -1;
    return pan;
}

// ---- Loop points ------------------------------------------------------------------------------------------

int Sound_SetLoopAreaSamples(int64_t start, int64_t end, HandleValue handle, int inJob)
{
    // The start point is set first. If the end point then fails, the start point stays as set.
    if (start >= end) return -1;
    if (Sound_SetLoopStartSample(start, handle, inJob) != 0) return -1;
    return Sound_SetLoopEndSample(end, handle, inJob);
}

int Sound_SetLoopAreaTime(int64_t startMs, int64_t endMs, HandleValue handle, int inJob)
{
    if (startMs >= endMs) return -1;
    if (Sound_SetLoopStartTime(startMs, handle, inJob) != 0) return -1;
    return Sound_SetLoopEndTime(endMs, handle, inJob);
}

int Sound_SetLoopStartTime(int64_t ms, HandleValue handle, int inJob)
{
    // -1 is passed through as "clear". Otherwise milliseconds become samples at the record's rate,
    // e.g. 2000 ms at 48,000 Hz is 96,000.
    if (ms == -1) return Sound_SetLoopStartSample(-1, handle, inJob);
    SoundHandle* sound = Sound_Handle_Get(handle, inJob);
    if (sound == nullptr) return -1;
    return Sound_SetLoopStartSample(Sound_MsToSamples((int)sound->WaveFormat.nSamplesPerSec, ms), handle, inJob);
}

int Sound_SetLoopEndTime(int64_t ms, HandleValue handle, int inJob)
{
    if (ms == -1) return Sound_SetLoopEndSample(-1, handle, inJob);
    SoundHandle* sound = Sound_Handle_Get(handle, inJob);
    if (sound == nullptr) return -1;
    return Sound_SetLoopEndSample(Sound_MsToSamples((int)sound->WaveFormat.nSamplesPerSec, ms), handle, inJob);
}

int Sound_SetLoopStartSample(int64_t sample, HandleValue handle, int inJob)
{
    SoundHandle* sound = Sound_LoopPoint_Begin(sample, handle, inJob);
    if (sound == nullptr) return -1;
    int result = 0;
    // A normal sound reaches here only with -1, and that, like a stream without sources, counts as
    // a successful clear. Any other sample fails.
    if (!sound->IsStream || sound->SourceCount == 0) {
        result = sample == -1 ? 0 : -1;
    } else if (sample == -1) {
        // Clearing resets the start to sample 0 and the loop count to 0.
        sound->Sources[0].LoopStartSample = 0;
        sound->Sources[0].LoopCount = 0;
    } else if (sound->SourceCount > 1) {
        Log_AddTextUTF16(L"二つ以上の音声ファイルから作成されたサウンドハンドルにループポイントを指定する事は出来ません\n");
        result = -1;
    } else {
        sound->Sources[0].LoopStartSample = sample;
        SoundConvert_SetLoopStartSample(&sound->Sources[0].Convert, sample);
        // The start point goes both to the source record and to its converter, with a loop count
        // of 255.
        sound->Sources[0].LoopCount = 255;
    }
    // Releases the type lock that Sound_LoopPoint_Begin left held, on every path.
    CriticalSection_Leave(Sound_TypeLock());
    return result;
}

int Sound_SetLoopEndSample(int64_t sample, HandleValue handle, int inJob)
{
    SoundHandle* sound = Sound_LoopPoint_Begin(sample, handle, inJob);
    if (sound == nullptr) return -1;
    int result = 0;
    if (!sound->IsStream || sound->SourceCount == 0) {
        result = sample == -1 ? 0 : -1;
    } else if (sample == -1) {
        sound->Sources[0].LoopEndSample = -1;
    } else if (sound->SourceCount > 1) {
        Log_AddTextUTF16(L"二つ以上の音声ファイルから作成されたサウンドハンドルにループ開始位置を指定する事は出来ません\n");
        result = -1;
    } else {
        sound->Sources[0].LoopEndSample = sample;
        // When the bytes consumed already lie past the new end, the played bytes are updated
        // first. The stream is then sought to them with the lock-held argument 1, so reading goes
        // on from where playback actually is.
        if (sound->Consumed > sample * sound->WaveFormat.nBlockAlign) {
            Sound_Stream_UpdatePlayedBytes(handle, -1, 1);
            result = Sound_Stream_Seek(sound->PlayedBytes, handle, 1);
        }
    }
    CriticalSection_Leave(Sound_TypeLock());
    return result;
}

// Rebuilds a normal sound as a stream under the same handle value. It makes an in-memory WAVE
// image of the PCM, reads the current settings, deletes and recreates the handle, adds the image
// as a stream source, and then restores those settings.
int Sound_RecreateAsStream(HandleValue handle)
{
    SoundHandle* sound = Sound_Handle_Get(handle, 0);
    if (sound == nullptr) return -1;
    if (sound->IsStream) return 0;
    void* image = nullptr;
    uint32_t imageSize = 0;
    WAVEFORMATEX format = sound->WaveFormat;
    // The format is written with cbSize 0 and a size of 18, the byte size of a WAVEFORMATEX
    // without extra data.
    format.cbSize = 0;
    if (sound->Pcm == nullptr || Sound_CreateWaveFileImage(&image, &imageSize, &format, 18, sound->Pcm, sound->PcmSize) != 0) {
        Log_AddTextUTF16(L"ストリームサウンドハンドルの作成に失敗しました\n");
        return -1;
    }
    // These values are read before the handle is stopped and deleted, while the old buffers still
    // exist. Each one reads -1 when its getter fails.
    const int volume = GetSoundChannelVolume(0, handle);
    const int64_t position = GetSoundPosition(handle);
    const int frequency = GetSoundFrequency(handle);
    const int pan = GetSoundPan(handle);
    const int is3D = sound->Is3D;
    const int keep = sound->KeepFlag;
    StopSoundPlayback(handle, 0);
    Handle_Delete(handle, 0, 0);

    int result = -1;
    // The rebuild goes on only if the new handle gets the same value. The 3D flag and KeepFlag are
    // copied over, and a 3D sound rejoins the 3D handle list.
    if (Handle_New(HandleType_Sound, 0, handle) == handle) {
        sound = (SoundHandle*)Handle_GetRecord(handle);
        sound->Is3D = is3D;
        sound->KeepFlag = keep;
        if (is3D) {
            CriticalSection_Enter(&SoundSystemState.Sound3DHandleListLock, "VtSoundPlay", __LINE__);
            Handle_List_Append(&SoundSystemState.Sound3DHandleList.End, &sound->Node3D, handle, sound);
            CriticalSection_Leave(&SoundSystemState.Sound3DHandleListLock);
        }
        SoundLoadParam param;
        Sound_LoadParam_Init(&param);
        result = Sound_Stream_AddFromMemImage(&param, image, imageSize, 0, handle, 0, -1, 0);
    }
    // The image is freed whether or not the stream was added.
    Memory_Free(image);
    if (result != 0) {
        Log_AddTextUTF16(L"ストリームサウンドハンドルの作成に失敗しました\n");
        return -1;
    }
    // Only values that read back valid are restored. Channel 0's volume is applied to every
    // channel, and the byte position is restored through the stream seek.
    if (volume >= 0) SetSoundVolume(volume, handle);
    if (position >= 0) SetSoundPosition(position, handle);
    if (frequency > 0) SetSoundFrequency(frequency, handle);
    if (pan != -1) SetSoundPan(pan, handle);
    return 0;
}

}  // namespace Vantrel
