// VtSoundBuffer: playable sound buffers, their shared wave blocks and the software realisation that
// the mixer reads (positions, rate, gains, the mixer list). Buffers of the platform-mixed back-ends
// forward to their platform half (VtSoundBufferWin), which may hand an operation back to the
// software code here; a software buffer moves onto a platform-mixed output that takes the mixer's place.
// Stands on the sound state (mixer list and lock, output), memory, the log and the base math.
#include "sound/VtSoundBuffer.h"

#include <string.h>

#include "foundation/VtBaseFunc.h"
#include "foundation/VtLog.h"
#include "foundation/VtMemory.h"
#include "sound/VtSound.h"
#include "sound/VtSoundBufferWin.h"
#include "sound/VtSoundWin.h"

namespace Vantrel {

namespace {

// The mixer-list lock guards the list, the playing flag and the positions; it exists while the sound
// system is up (a buffer outlives it only by its owner's mistake, and then touches no list).
#define SOUND_MIXER_LOCK() \
    if (SoundSystemState.MixerLockCreated) CriticalSection_Enter(&SoundSystemState.SoundMixerListLock, "VtSoundBuffer", __LINE__)
// Both macros test MixerLockCreated at each use, so a lock and its unlock in one function pair up
// only while that flag stays the same between them.
#define SOUND_MIXER_UNLOCK() \
    if (SoundSystemState.MixerLockCreated) CriticalSection_Leave(&SoundSystemState.SoundMixerListLock)

// The rate the frames are stored at, taken from the buffer's own format. Frequency, position
// estimates and the resampling decision are all measured against it.
int SoundBuffer_DataRate(const SoundBuffer* buffer) { return (int)buffer->Format.nSamplesPerSec; }

// A buffer counts as platform-mixed exactly when it holds a platform voice. Most public calls
// below branch on this first.
bool SoundBuffer_IsPlatform(const SoundBuffer* buffer) { return buffer->PlatformVoice != nullptr; }

}  // namespace

// One allocation holds header, data and optional copy. The +15 covers the worst shift of Data to
// its 16-byte boundary, and the +16 inside copyBytes covers the shift of the copy.
SoundWaveBlock* SoundWaveBlock_Allocate(uint32_t byteSize, int stereoCopy)
{
    // The header sits at the start of the allocation; the data follows at the next 16-byte boundary,
    // and a two-channel copy (twice the bytes) at the first 16-byte boundary after the data.
    const uint64_t copyBytes = stereoCopy ? (uint64_t)byteSize * 2 + 16 : 0;
    const uint64_t total = (uint64_t)byteSize + sizeof(SoundWaveBlock) + 15 + copyBytes;
    // The sum is formed in 64 bits so that totals beyond the 32-bit size Memory_Allocate takes are
    // refused rather than wrapped. For example, 0x80000000 bytes with a stereo copy needs over 6
    // GiB and returns null.
    if (total > 0xFFFFFFFFull) return nullptr;
    uint8_t* block = (uint8_t*)Memory_Allocate((uint32_t)total, "VtSoundBuffer", __LINE__);
    if (block == nullptr) return nullptr;
    SoundWaveBlock* wave = (SoundWaveBlock*)block;
    // Round up to 16: an address ending 0x1234 becomes 0x1243 after +15, then 0x1240 after
    // clearing the low four bits.
    wave->Data = (uint8_t*)(((uintptr_t)block + sizeof(SoundWaveBlock) + 15) & ~(uintptr_t)15);
    wave->StereoCopy = stereoCopy ? (uint8_t*)(((uintptr_t)wave->Data + byteSize + 15) & ~(uintptr_t)15) : nullptr;
    wave->ByteSize = byteSize;
    // The creator holds the first reference; each SoundWaveBlock_AddRef adds one and each
    // SoundWaveBlock_Drop takes one away.
    wave->ReferenceCount = 1;
    return wave;
}

// The count changes atomically, so buffers sharing a block may take and drop references from
// different threads. The block must not be null, since it is dereferenced unchecked.
SoundWaveBlock* SoundWaveBlock_AddRef(SoundWaveBlock* block)
{
    InterlockedIncrement(&block->ReferenceCount);
    return block;
}

// Null is accepted. Header and data are one allocation, so the last drop frees both together.
void SoundWaveBlock_Drop(SoundWaveBlock* wave)
{
    if (wave == nullptr) return;
    if (InterlockedDecrement(&wave->ReferenceCount) == 0) Memory_Free(wave);
}

// Levels are hundredths of a decibel: -600 is -6 dB, giving 10^(-0.3) ≈ 0.501. A level of 0 gives
// 1.0, and -10000 gives 10^-5.
float SoundBuffer_LevelToGain(int level)
{
    return BaseFunc_Pow(10.0f, (float)level / 100.0f / 20.0f);
}

// Maps pan -10000..10000 to -1..1 with magnitude 1 minus the gain of -|pan|. Pan 600 gives 1 -
// 0.501 = 0.499, and -600 gives -0.499. Ends are clamped to exactly ±1, and 0 gives 0 without the
// pow call.
float SoundBuffer_PanToGain(int pan)
{
    if (pan <= -10000) return -1.0f;
    if (pan >= 10000) return 1.0f;
    if (pan == 0) return 0.0f;
    const float magnitude = 1.0f - SoundBuffer_LevelToGain(pan < 0 ? pan : -pan);
    return pan < 0 ? -magnitude : magnitude;
}

int SoundBuffer_Create(SoundBuffer* buffer, uint32_t byteSize, const WAVEFORMATEX* format, const SoundBuffer* source,
                       int is3D)
{
    // Creating over a live buffer is refused. A new buffer needs a format with nonzero
    // nBlockAlign, since byteSize is divided by it. A copied buffer needs a valid source that has
    // a wave block, unless the source is platform-mixed.
    if (buffer->Valid) return -1;
    if (source == nullptr && (format == nullptr || format->nBlockAlign == 0)) return -1;
    if (source != nullptr && (!source->Valid || (source->Wave == nullptr && !SoundBuffer_IsPlatform(source)))) return -1;
    // Cleared before the platform half runs, so both it and the failure path below see known
    // values.
    buffer->Wave = nullptr;
    buffer->ReverbCycleState = 0;
    buffer->ReverbCycleStamp = 0;
    buffer->Is3D = is3D;

    buffer->PlatformVoice = nullptr;
    buffer->ReverbSubmix = nullptr;
    buffer->ReverbEffect = nullptr;
    buffer->VoiceCallback = nullptr;

    if (!SoundSystemState.SoftwareMixing) {
        if (SoundBufferWin_Create(buffer, byteSize, format, source, is3D) != 0) {
            // The platform half may have attached a wave block before failing; it is dropped here
            // so none is left behind.
            SoundWaveBlock_Drop(buffer->Wave);
            buffer->Wave = nullptr;
            return -1;
        }
    } else if (source != nullptr) {
        // A software copy shares the source's samples by reference. The block is freed only when
        // the last buffer sharing it drops it.
        buffer->Wave = SoundWaveBlock_AddRef(source->Wave);
    } else {
        // No two-channel copy is requested for software buffers.
        buffer->Wave = SoundWaveBlock_Allocate(byteSize, 0);
        if (buffer->Wave == nullptr) {
            Log_AddTextUTF16(L"サウンドバッファ用のメモリ確保に失敗しました\n");
            return -1;
        }
    }

    SoundBuffer_SetPlayingFlag(buffer, 0);
    buffer->PlayPosition = 0;
    buffer->ReadCursor = 0;
    buffer->ReadFraction = 0;
    buffer->ReadFractionScale = 0;
    buffer->Resampling = 0;
    buffer->Loop = 0;
    buffer->PanGain = 0.0f;
    buffer->Tracking = 0;
    buffer->StartFrame = 0;
    buffer->RateChanged = 0;
    buffer->VolumeGain = 1.0f;
    buffer->InMixerList = 0;
    buffer->StartDelay = 0;
    // -1 means no data end is set; SoundBuffer_SetDataEnd stores -1 for any negative position.
    buffer->DataEnd = -1;
    buffer->WaitCarry = 0;
    buffer->Volume3DFactor = 1.0f;
    buffer->Pan3DFactor = 0.0f;

    if (source != nullptr) {
        buffer->Pan = source->Pan;
        memcpy(buffer->Volume, source->Volume, sizeof(buffer->Volume));
        buffer->Frequency = source->Frequency;
        buffer->SampleCount = source->SampleCount;
        buffer->Format = source->Format;
    } else {
        buffer->Pan = 0;
        memset(buffer->Volume, 0, sizeof(buffer->Volume));
        // -1 means "play at the data rate"; SoundBuffer_GetRate reports DataRate in that case.
        buffer->Frequency = -1;
        // Whole frames only: 4410 bytes at nBlockAlign 4 gives 1102 frames, and the trailing 2
        // bytes are never addressed by position calls.
        buffer->SampleCount = (int)(byteSize / format->nBlockAlign);
        buffer->Format = *format;
    }

    // A fresh 3D buffer sits at the origin, faces +Z with +Y up and is still. A copy takes every
    // 3D setting from its source.
    if (is3D) {
        buffer->Refresh3DPending = 1;
        if (source != nullptr) {
            memcpy(buffer->Position3D, source->Position3D, sizeof(buffer->Position3D));
            memcpy(buffer->Front3D, source->Front3D, sizeof(buffer->Front3D));
            memcpy(buffer->Up3D, source->Up3D, sizeof(buffer->Up3D));
            memcpy(buffer->Velocity3D, source->Velocity3D, sizeof(buffer->Velocity3D));
            memcpy(buffer->Extra3D, source->Extra3D, sizeof(buffer->Extra3D));
            buffer->Radius3D = source->Radius3D;
            buffer->InnerRadius3D = source->InnerRadius3D;
        } else {
            static const float front[3] = {0.0f, 0.0f, 1.0f};
            static const float up[3] = {0.0f, 1.0f, 0.0f};
            memset(buffer->Position3D, 0, sizeof(buffer->Position3D));
            memcpy(buffer->Front3D, front, sizeof(front));
            memcpy(buffer->Up3D, up, sizeof(up));
            memset(buffer->Velocity3D, 0, sizeof(buffer->Velocity3D));
        }
        // The platform 3D set-up runs only when the platform mixes; software buffers keep just the
        // fields above.
        if (!SoundSystemState.SoftwareMixing) SoundBufferWin_Create3D(buffer, source, is3D);
    }
    // Valid is set before the calls below, because SoundBuffer_UpdateGains returns -1 on an
    // invalid buffer.
    buffer->Valid = 1;
    if (SoundBuffer_IsPlatform(buffer) && source != nullptr) {
        // The voice starts at its own defaults: it takes the copied volumes, rate and pan.
        if (buffer->Frequency > 0) SoundBufferWin_SetRate(buffer, buffer->Frequency);
        // Pushes the copied volumes and pan to the new voice through the platform branch of
        // SoundBuffer_UpdateGains.
        SoundBuffer_UpdateGains(buffer);
    }
    return 0;
}

int SoundBuffer_CreateShared(SoundBuffer* buffer, const SoundBuffer* source, int is3D)
{
    // Size and format come from the source, so none are passed.
    return SoundBuffer_Create(buffer, 0, nullptr, source, is3D);
}

int SoundBuffer_Release(SoundBuffer* buffer)
{
    if (!buffer->Valid) return -1;
    // A software buffer still in the mixer list is taken out before its wave reference is dropped,
    // so the mixer stops reading that block first.
    if (SoundBuffer_IsPlatform(buffer)) SoundBufferWin_Release(buffer);
    else if (SoundBuffer_PlayingFlag(buffer) || buffer->InMixerList) SoundBuffer_Halt(buffer, 1);
    SoundWaveBlock_Drop(buffer->Wave);
    buffer->Wave = nullptr;
    buffer->Valid = 0;
    return 0;
}

int SoundBuffer_LockRegion(SoundBuffer* buffer, int32_t offset, int32_t length, void** pointer1, uint32_t* length1,
                           void** pointer2, uint32_t* length2)
{
    if (!buffer->Valid) return -1;
    if (SoundBuffer_IsPlatform(buffer)) {
        const int result = SoundBufferWin_Lock(buffer, offset, length, pointer1, length1, pointer2, length2);
        // Only when the platform half declines does the software path below serve the lock from
        // Wave.
        if (result != SOUNDBUFFERWIN_NOT_HANDLED) return result;
    }
    if (buffer->Wave == nullptr) return -1;
    // Byte-exact and bounded: the regions never reach past the data, however the range is given.
    const int64_t size = (int64_t)buffer->SampleCount * buffer->Format.nBlockAlign;
    // The bound is frames times nBlockAlign, not the block's ByteSize, so trailing partial-frame
    // bytes are not reachable.
    if (offset < 0 || length < 0 || offset >= size) return -1;
    const int64_t wanted = length < size ? length : size;
    *pointer1 = buffer->Wave->Data + offset;
    // Past the end, the request wraps to the start. With size 1000, offset 800 and length 300,
    // this gives 200 bytes at 800, then 100 at 0. A length of 5000 is cut to 1000: 200 bytes at
    // 800, then 800 at 0.
    if (offset + wanted > size) {
        *length1 = (uint32_t)(size - offset);
        *pointer2 = buffer->Wave->Data;
        *length2 = (uint32_t)(wanted - (size - offset));
    } else {
        *length1 = (uint32_t)wanted;
        *pointer2 = nullptr;
        *length2 = 0;
    }
    return 0;
}

int SoundBuffer_UnlockRegion(SoundBuffer* buffer, void* pointer1, uint32_t length1, void* pointer2, uint32_t length2)
{
    if (!buffer->Valid) return -1;
    // Software regions point straight into the wave data, so there is nothing to write back.
    if (SoundBuffer_IsPlatform(buffer)) return SoundBufferWin_Unlock(buffer, pointer1, length1, pointer2, length2);
    return 0;
}

int SoundBuffer_Start(SoundBuffer* buffer, int loop)
{
    if (!buffer->Valid) return -1;
    if (SoundBuffer_IsPlatform(buffer)) {
        buffer->Loop = loop;
        // Loop is kept on the buffer too, so SoundBuffer_MoveToPlatform and the software code see
        // the last requested mode.
        return SoundBufferWin_Start(buffer, loop);
    }
    // Without the mixer lock there is no mixer list, so a software start fails.
    if (!SoundSystemState.MixerLockCreated) return -1;
    buffer->Loop = loop;
    SOUND_MIXER_LOCK();
    // Only the first start from outside the list appends and sets the time base. A repeated start
    // while listed just clears the delay and sets the flag.
    if (!buffer->InMixerList) {
        Handle_PtrList_Append(&SoundSystemState.SoundMixerList.End, &buffer->MixerNode, buffer);
        buffer->InMixerList = 1;
        // StartFrame is "now" converted to the buffer's frames, minus the frames already read. At
        // 22050 Hz data and 44100 Hz output, 88200 output frames become 44100; with ReadCursor
        // 1000, StartFrame is 43100. GetPosition later subtracts it from its own estimate.
        const double frames = (double)(uint32_t)SoundBuffer_DataRate(buffer) * (double)SoundSystemState.TotalOutputFrames /
                              (double)(uint32_t)SoundSystemState.SoftwareOutputRate;
        buffer->StartFrame = BaseFunc_DoubleToInt64(frames) - buffer->ReadCursor;
        buffer->Tracking = 1;
    }
    buffer->StartDelay = 0;
    SoundSystemState.PlayStartCounter += SoundSystemState.PlayStartIncrement;
    SoundBuffer_SetPlayingFlag(buffer, 1);
    SOUND_MIXER_UNLOCK();
    return 0;
}

int SoundBuffer_Halt(SoundBuffer* buffer, int cut)
{
    if (!buffer->Valid) return -1;
    // Only the platform path uses cut; the software path always removes the buffer outright.
    if (SoundBuffer_IsPlatform(buffer)) return SoundBufferWin_Halt(buffer, cut);
    SOUND_MIXER_LOCK();
    // The list is touched only when the lock exists. The flags are still cleared below in either
    // case.
    if (buffer->InMixerList && SoundSystemState.MixerLockCreated) {
        Handle_PtrList_Remove(&buffer->MixerNode);
    }
    buffer->InMixerList = 0;
    SoundBuffer_SetPlayingFlag(buffer, 0);
    SOUND_MIXER_UNLOCK();
    return 0;
}

int SoundBuffer_IsPlaying(const SoundBuffer* buffer)
{
    // -1 for an invalid buffer, so callers that test for 1 treat it as not playing.
    if (!buffer->Valid) return -1;
    if (SoundBuffer_IsPlatform(buffer)) return SoundBufferWin_IsPlaying(buffer);
    return SoundBuffer_PlayingFlag(buffer);
}

int SoundBuffer_GetPosition(const SoundBuffer* buffer, int32_t* playBytes, int32_t* writeBytes)
{
    if (!buffer->Valid) return -1;
    if (SoundBuffer_IsPlatform(buffer)) {
        const int result = SoundBufferWin_GetPosition(buffer, playBytes, writeBytes);
        if (result != SOUNDBUFFERWIN_NOT_HANDLED) return result;
    }
    const int blockAlign = buffer->Format.nBlockAlign;
    const int dataRate = SoundBuffer_DataRate(buffer);
    int64_t play = (int64_t)buffer->PlayPosition * blockAlign;
    uint64_t clock = 0, frequency = 0;
    // PlayPosition is reported as-is when the buffer is stopped, has been repositioned, has had
    // its rate changed, plays at a rate other than the data rate, or the output clock is
    // unavailable.
    const bool direct = !SoundBuffer_PlayingFlag(buffer) || !buffer->Tracking || buffer->RateChanged ||
                        (buffer->Frequency > 0 && buffer->Frequency != dataRate) ||
                        SoundWin_GetOutputClock(&clock, &frequency) != 0 || frequency == 0;
    if (!direct) {
        // The clock divided by its frequency is seconds of output, and times the data rate it is
        // frames. With 44100 Hz data, clock 88200 and frequency 44100, the estimate is 88200. With
        // StartFrame 80000, that gives 8200 frames played.
        const int64_t estimate = BaseFunc_DoubleToInt64((double)(uint32_t)dataRate * (double)clock / (double)frequency);
        if (buffer->StartFrame > estimate) {
            play = 0;
        } else {
            const int64_t played = estimate - buffer->StartFrame;
            // Past the end, a looping buffer wraps: 50000 played in 44100 frames gives 5900. A
            // one-shot buffer stays at its end.
            if (played < buffer->SampleCount) play = played * blockAlign;
            else if (buffer->Loop) play = (played % buffer->SampleCount) * blockAlign;
            else play = (int64_t)buffer->SampleCount * blockAlign;
        }
    }
    if (playBytes) *playBytes = (int32_t)play;
    // The write position is always the mixer's own PlayPosition, never the estimate.
    if (writeBytes) *writeBytes = (int32_t)((int64_t)buffer->PlayPosition * blockAlign);
    return 0;
}

int SoundBuffer_SetPosition(SoundBuffer* buffer, int32_t bytePosition)
{
    if (!buffer->Valid || bytePosition < 0) return -1;
    // Truncates to a whole frame: byte 10 at nBlockAlign 4 is frame 2. The bound is checked before
    // the platform call, so both paths share it.
    const int frame = bytePosition / buffer->Format.nBlockAlign;
    if (frame >= buffer->SampleCount) return -1;
    if (SoundBuffer_IsPlatform(buffer)) return SoundBufferWin_SetPosition(buffer, bytePosition);
    SOUND_MIXER_LOCK();
    buffer->PlayPosition = frame;
    buffer->ReadCursor = frame;
    buffer->ReadFraction = 0;
    // Resampling is cleared only when the buffer plays at the data rate; otherwise the mixer keeps
    // resampling from the new frame.
    if (buffer->Frequency < 0 || buffer->Frequency == SoundBuffer_DataRate(buffer)) buffer->Resampling = 0;
    // Tracking off makes GetPosition report PlayPosition until a start from outside the mixer list
    // sets a new StartFrame.
    buffer->Tracking = 0;
    SOUND_MIXER_UNLOCK();
    return 0;
}

int SoundBuffer_SetDataEnd(SoundBuffer* buffer, int32_t bytePosition)
{
    if (!buffer->Valid) return -1;
    const int align = buffer->Format.nBlockAlign > 0 ? buffer->Format.nBlockAlign : 1;
    SOUND_MIXER_LOCK();
    // Stored as a frame index wrapped into the buffer. With 1000 frames at align 4, byte 4400 is
    // frame 1100, stored as 100. The align and count fallbacks of 1 keep the divisions from
    // hitting zero.
    buffer->DataEnd = bytePosition < 0 ? -1 : (bytePosition / align) % (buffer->SampleCount > 0 ? buffer->SampleCount : 1);
    SOUND_MIXER_UNLOCK();
    return 0;
}

int SoundBuffer_SetRate(SoundBuffer* buffer, int frequency)
{
    if (!buffer->Valid) return -1;
    // A rate of 0 means the data rate.
    buffer->Frequency = frequency == 0 ? -1 : frequency;
    SOUND_MIXER_LOCK();
    if (buffer->Frequency > 0 && buffer->Frequency != SoundBuffer_DataRate(buffer)) {
        buffer->Resampling = 1;
        buffer->ReadFraction = 0;
    } else if (buffer->ReadFractionScale == 0 || (uint64_t)buffer->ReadFraction * 10000 < buffer->ReadFractionScale) {
        // Back at the data rate, and the position is (within a ten-thousandth) on a whole frame.
        buffer->Resampling = 0;
        buffer->ReadFraction = 0;
    }
    // Makes GetPosition fall back to PlayPosition, since a clock-based estimate assumes a constant
    // rate.
    buffer->RateChanged = 1;
    SOUND_MIXER_UNLOCK();
    // The platform half receives the rate as given, 0 included.
    if (SoundBuffer_IsPlatform(buffer)) return SoundBufferWin_SetRate(buffer, frequency);
    return 0;
}

int SoundBuffer_GetRate(const SoundBuffer* buffer, int* frequency)
{
    if (!buffer->Valid) return -1;
    if (SoundBuffer_IsPlatform(buffer)) {
        const int result = SoundBufferWin_GetRate(buffer, frequency);
        if (result != SOUNDBUFFERWIN_NOT_HANDLED) return result;
    }
    *frequency = buffer->Frequency > 0 ? buffer->Frequency : SoundBuffer_DataRate(buffer);
    return 0;
}

int SoundBuffer_SetPanning(SoundBuffer* buffer, int pan)
{
    if (!buffer->Valid) return -1;
    // Clamped to ±10000, the range SoundBuffer_PanToGain maps onto -1..1.
    buffer->Pan = pan < -10000 ? -10000 : pan > 10000 ? 10000 : pan;
    return SoundBuffer_UpdateGains(buffer);
}

int SoundBuffer_GetPanning(const SoundBuffer* buffer, int* pan)
{
    if (!buffer->Valid) return -1;
    *pan = buffer->Pan;
    return 0;
}

int SoundBuffer_SetChannelVolume(SoundBuffer* buffer, int channel, int value)
{
    // Eight channel slots, 0..7. Software gains read only slot 0 for plain buffers, and slots 0
    // and 1 for 3D buffers.
    if (!buffer->Valid || channel < 0 || channel > 7) return -1;
    buffer->Volume[channel] = value;
    return SoundBuffer_UpdateGains(buffer);
}

int SoundBuffer_SetAllVolumes(SoundBuffer* buffer, int value)
{
    if (!buffer->Valid) return -1;
    for (int i = 0; i < 8; i++) buffer->Volume[i] = value;
    return SoundBuffer_UpdateGains(buffer);
}

int SoundBuffer_GetChannelVolume(const SoundBuffer* buffer, int channel, int* value)
{
    if (!buffer->Valid || channel < 0 || channel > 7) return -1;
    *value = buffer->Volume[channel];
    return 0;
}

void SoundBuffer_CombineSideLevels(int leftLevel, int rightLevel, int pan, int* level, int* combinedPan)
{
    // Positive pan scales the left side down and negative pan scales the right side down. Levels
    // are shifted by 10000 first, so -10000 scales from 0 and 0 scales from 10000.
    const int leftScale = pan >= 0 ? 10000 - pan : 10000;
    const int rightScale = pan >= 0 ? 10000 : pan + 10000;
    const int scaledLeft = (leftLevel + 10000) * leftScale / 10000;
    const int scaledRight = (rightLevel + 10000) * rightScale / 10000;
    *combinedPan = 0;
    *level = scaledLeft - 10000;
    // The louder side sets the level and the quieter one sets the pan. With left -600, right 0 and
    // pan 0, the sides are 9400 and 10000, giving pan 10000 - 9400 = 600 and level 0. With both at
    // 0 and pan 5000, the left side becomes 5000, giving pan 5000.
    if (scaledLeft > scaledRight) {
        *combinedPan = -10000 + (int)(10000.0 / scaledLeft * scaledRight);
    } else if (scaledLeft < scaledRight) {
        *combinedPan = 10000 - (int)(10000.0 / scaledRight * scaledLeft);
        *level = scaledRight - 10000;
    }
}

void SoundBuffer_Combine3DLevels(const SoundBuffer* buffer, int* level, int* combinedPan)
{
    float left = SoundBuffer_LevelToGain(buffer->Volume[0]);
    float right = SoundBuffer_LevelToGain(buffer->Volume[1]);
    const float panFactor = buffer->Pan3DFactor;
    // The side opposite the 3D pan is attenuated: a factor of -0.25 keeps 0.75 of the left gain.
    if (panFactor < 0.0f) left = (panFactor + 1.0f) * left;
    else if (panFactor > 0.0f) right = (1.0f - panFactor) * right;
    int sideLevel[2];
    const float sides[2] = {left, right};
    for (int i = 0; i < 2; i++) {
        const float product = buffer->Volume3DFactor * sides[i];
        // Back to hundredths of a decibel, clamped to -10000..0: a product of 0.5 gives 20 ×
        // -0.301 × 100 = -602. Zero or negative products map to -10000, since their logarithm is
        // undefined.
        int side = product <= 0.0f ? -10000 : (int)BaseFunc_DoubleToInt64(20.0 * BaseFunc_Log10D(product) * 100.0);
        if (side < -10000) side = -10000;
        if (side > 0) side = 0;
        sideLevel[i] = side;
    }
    SoundBuffer_CombineSideLevels(sideLevel[0], sideLevel[1], buffer->Pan, level, combinedPan);
}

int SoundBuffer_UpdateGains(SoundBuffer* buffer)
{
    if (!buffer->Valid) return -1;
    if (SoundBuffer_IsPlatform(buffer)) return SoundBufferWin_UpdateVolume(buffer);
    if (!buffer->Is3D) {
        const int level = buffer->Volume[0];
        // At -10000 and below the gain is exactly 0, rather than the 10^-5 the formula would give.
        buffer->VolumeGain = level >= -9999 ? SoundBuffer_LevelToGain(level) : 0.0f;
        buffer->PanGain = SoundBuffer_PanToGain(buffer->Pan);
        return 0;
    }
    int level = 0, combinedPan = 0;
    SoundBuffer_Combine3DLevels(buffer, &level, &combinedPan);
    buffer->VolumeGain = level >= -9999 ? SoundBuffer_LevelToGain(level) : 0.0f;
    buffer->PanGain = SoundBuffer_PanToGain(combinedPan);
    return 0;
}

int SoundBuffer_MoveToPlatform(SoundBuffer* buffer)
{
    // Returns 0 when there is nothing to move: an invalid buffer, one already platform-mixed, or
    // one without samples.
    if (!buffer->Valid || SoundBuffer_IsPlatform(buffer) || buffer->Wave == nullptr) return 0;
    SoundWaveBlock* wave = buffer->Wave;
    const uint64_t size = (uint64_t)(uint32_t)buffer->SampleCount * buffer->Format.nBlockAlign;
    // Copies at most the frames in use and never more than the block holds.
    const uint64_t bytes = size < wave->ByteSize ? size : wave->ByteSize;
    int32_t play = 0;
    if (SoundBuffer_GetPosition(buffer, &play, nullptr) != 0) play = 0;
    const int playing = SoundBuffer_PlayingFlag(buffer);
    const int loop = buffer->Loop;
    // Position, playing state and loop were captured first, because the halt clears the playing
    // flag and leaves the mixer list.
    SoundBuffer_Halt(buffer, 1);
    // Refused after the halt, so the buffer is left stopped but still software, with its wave.
    if (bytes > 0x7FFFFFFF) return -1;
    // The platform half's 3D set-up starts from its own defaults: the buffer keeps its own settings.
    float extra[4];
    memcpy(extra, buffer->Extra3D, sizeof(extra));
    const float radius = buffer->Radius3D, innerRadius = buffer->InnerRadius3D;
    if (SoundBufferWin_Create(buffer, (uint32_t)bytes, &buffer->Format, nullptr, buffer->Is3D) != 0) {
        // On failure, any block the platform create attached is dropped and the software wave is
        // put back, so the buffer stays a stopped software buffer.
        if (buffer->Wave != wave) SoundWaveBlock_Drop(buffer->Wave);
        buffer->Wave = wave;
        return -1;
    }
    void* region[2] = {nullptr, nullptr};
    uint32_t length[2] = {0, 0};
    // PlatformVoice is now set, so the lock goes to the platform half. A second region is copied
    // only if the platform returns one.
    if (bytes > 0 && SoundBuffer_LockRegion(buffer, 0, (int32_t)bytes, &region[0], &length[0], &region[1], &length[1]) == 0) {
        memcpy(region[0], wave->Data, length[0]);
        if (region[1] != nullptr) memcpy(region[1], wave->Data + length[0], length[1]);
        SoundBuffer_UnlockRegion(buffer, region[0], length[0], region[1], length[1]);
    }
    // Releases this buffer's software reference; the block survives only while other buffers still
    // share it.
    SoundWaveBlock_Drop(wave);
    if (buffer->Is3D) {
        SoundBufferWin_Create3D(buffer, nullptr, 1);
        memcpy(buffer->Extra3D, extra, sizeof(extra));
        buffer->Radius3D = radius;
        buffer->InnerRadius3D = innerRadius;
        SoundBufferWin_Store3DPosition(buffer, buffer->Position3D);
        SoundBufferWin_Store3DVelocity(buffer, buffer->Velocity3D);
        SoundBufferWin_Store3DRadius(buffer, radius);
        buffer->Refresh3DPending = 1;
    }
    if (buffer->Frequency > 0) SoundBufferWin_SetRate(buffer, buffer->Frequency);
    SoundBuffer_UpdateGains(buffer);
    // Restored only when strictly inside the copied data, since 0 is where the new voice starts
    // anyway.
    if (play > 0 && (uint64_t)play < bytes) SoundBufferWin_SetPosition(buffer, play);
    // Forced, because the restored 3D settings must reach the voice even if nothing is marked
    // pending.
    if (buffer->Is3D) SoundBuffer_Update3D(buffer, 1);
    buffer->Loop = loop;
    // Start now takes the platform branch.
    if (playing) SoundBuffer_Start(buffer, loop);
    return 0;
}

namespace {

// The 3D refresh: X3DAudio for XAudio2 voices, the listener model otherwise (VtSoundBufferWin).
int SoundBuffer_Refresh3D(SoundBuffer* buffer)
{
    // Every 3D refresh goes through the platform half, whichever mixer is in use.
    return SoundBufferWin_Update3D(buffer);
}

bool SoundBuffer_VectorUnchanged(const float* stored, const float* given)
{
    for (int i = 0; i < 3; i++) {
        const float difference = stored[i] - given[i];
        // Per-axis tolerance: a change of 0.0005 counts as unchanged, while 0.001 counts as a
        // change.
        if (difference >= 0.001f || difference <= -0.001f) return false;
    }
    return true;
}

// Whether a 3D change is refreshed at once: on a buffer that plays (as the platform tells for its
// own buffers); otherwise the refresh waits for the next play.
bool SoundBuffer_RefreshesNow(const SoundBuffer* buffer)
{
    return !buffer->Valid || SoundBuffer_IsPlaying(buffer) == 1;
}

int SoundBuffer_Store3DVector(SoundBuffer* buffer, float* stored, const float* given,
                              int (*storeInEmitter)(SoundBuffer*, const float*))
{
    if (!buffer->Is3D) return -1;
    // Tiny changes return without marking a refresh as pending.
    if (SoundBuffer_VectorUnchanged(stored, given)) return 0;
    memcpy(stored, given, sizeof(float) * 3);
    storeInEmitter(buffer, stored);
    buffer->Refresh3DPending = 1;
    // A buffer that is not playing keeps Refresh3DPending set, so SoundBuffer_Update3D refreshes
    // it later.
    if (!SoundBuffer_RefreshesNow(buffer)) return 0;
    // If the refresh fails, the pending mark stays for the next attempt.
    if (SoundBuffer_Refresh3D(buffer) == 0) buffer->Refresh3DPending = 0;
    return 0;
}

}  // namespace

int SoundBuffer_Move3D(SoundBuffer* buffer, const float* position)
{
    return SoundBuffer_Store3DVector(buffer, buffer->Position3D, position, SoundBufferWin_Store3DPosition);
}

int SoundBuffer_SetVelocity3D(SoundBuffer* buffer, const float* velocity)
{
    return SoundBuffer_Store3DVector(buffer, buffer->Velocity3D, velocity, SoundBufferWin_Store3DVelocity);
}

int SoundBuffer_SetReach3D(SoundBuffer* buffer, float radius)
{
    if (!buffer->Is3D) return -1;
    const float difference = buffer->Radius3D - radius;
    // Uses the same 0.001 tolerance as the vector setters.
    if (difference < 0.001f && difference > -0.001f) return 0;
    buffer->Radius3D = radius;
    SoundBufferWin_Store3DRadius(buffer, radius);
    buffer->Refresh3DPending = 1;
    if (!SoundBuffer_RefreshesNow(buffer)) return 0;
    // The non-forced update still runs, because the pending flag was just set.
    return SoundBuffer_Update3D(buffer, 0);
}

int SoundBuffer_Update3D(SoundBuffer* buffer, int force)
{
    if (!buffer->Is3D || !buffer->Valid) return -1;
    // Without force, only a marked change triggers a refresh.
    if (!force && !buffer->Refresh3DPending) return 0;
    // A failed refresh returns -1 and keeps the pending mark for the next attempt.
    if (SoundBuffer_Refresh3D(buffer) != 0) return -1;
    buffer->Refresh3DPending = 0;
    return 0;
}

}  // namespace Vantrel
