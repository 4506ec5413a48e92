// VtSoundSoft: soft sounds (plain PCM in memory: made, loaded, converted, copied, read and written
// frame by frame, played as sound handles) and soft-sound players (a looping one-second buffer fed
// from a queue of frames by the per-frame service, with the dry state once the queue ran out).
// Stands on the sound state and its lists, sound buffers, the sound conversion, ring buffers, files,
// memory streams, asynchronous loading, the sound handles and WAVE images.
#include "sound/VtSoundSoft.h"

#include <windows.h>
#include <mmreg.h>
#include <string.h>

#include "foundation/VtFile.h"
#include "foundation/VtLog.h"
#include "foundation/VtMemory.h"
#include "foundation/VtStream.h"
#include "sound/VtSoundHandle.h"
#include "sound/VtSoundWave.h"
#include "sound/VtSoundWin.h"
#include "system/VtSystem.h"
#include "system/VtWindow.h"

namespace Vantrel {

namespace {

// Size in bytes of the buffer that holds an absolute path for a queued load: 2048 bytes give 1024
// wide characters. File_Path_ToAbsoluteW receives the byte size, not the count.
constexpr uint32_t SOFT_SOUND_PATH_BYTES = 2048;

// Every soft sound, plain or player, shares this one lock of the soft-sound handle type. The
// feeding pass, queue additions, start, stop and player teardown all serialise on it.
CriticalSection& SoftSound_Lock() { return HandleManagerTable[HandleType_SoftSound].Lock; }

// The enter macro tags each lock with this file's name and the line it was taken on.
#define SOFT_SOUND_LOCK() CriticalSection_Enter(&SoftSound_Lock(), "VtSoundSoft", __LINE__)
#define SOFT_SOUND_UNLOCK() CriticalSection_Leave(&SoftSound_Lock())

// Looks up a soft-sound record of either kind; nothing is found before the sound system is
// initialized. inJob is passed through to the handle lookup for callers running inside an
// asynchronous job.
SoftSoundRecord* SoftSound_Get(HandleValue handle, int inJob)
{
    if (!SoundSystemState.Initialized) return nullptr;
    return (SoftSoundRecord*)Sound_Handle_GetOfType(HandleType_SoftSound, handle, inJob);
}

// Only plain data records pass and players are refused, so every function reached through here can
// rely on Pcm and SampleCount being set.
SoftSoundRecord* SoftSound_GetData(HandleValue handle, int inJob = 0)
{
    SoftSoundRecord* soft = SoftSound_Get(handle, inJob);
    return soft != nullptr && !soft->IsPlayer ? soft : nullptr;
}

// The counterpart of SoftSound_GetData: only records made as players pass, always looked up
// outside a job.
SoftSoundRecord* SoftSound_GetPlayer(HandleValue handle)
{
    SoftSoundRecord* soft = SoftSound_Get(handle, 0);
    return soft != nullptr && soft->IsPlayer ? soft : nullptr;
}

// Bytes per frame, that is all channels of one sample instant; for example 4 for 16-bit stereo.
int SoftSound_BlockAlign(const SoftSoundRecord* soft) { return soft->Format.nBlockAlign; }

// Fills the public description from the record's WAVE format. Data points at the record's own PCM,
// so writes through a view change the sound itself.
SoftSoundData SoftSound_View(const SoftSoundRecord* soft)
{
    SoftSoundData view;
    view.FormatTag = soft->Format.wFormatTag;
    view.Channels = soft->Format.nChannels;
    view.SampleRate = (int)soft->Format.nSamplesPerSec;
    view.BitsPerSample = soft->Format.wBitsPerSample;
    view.SampleCount = soft->SampleCount;
    view.Data = soft->Pcm;
    return view;
}

// The byte offset of one value of plain data; -1 outside the data.
int64_t SoftSound_ValueOffset(const SoftSoundRecord* soft, int64_t frame, int channel)
{
    // Frame and channel are both checked against the record, so an offset never lands outside the
    // data. Example: 16-bit stereo, frame 10, channel 1 gives 10 x 4 + 1 x 2 = 42.
    if (frame < 0 || frame >= soft->SampleCount || channel < 0 || channel >= soft->Format.nChannels) return -1;
    return frame * SoftSound_BlockAlign(soft) + (int64_t)channel * (soft->Format.wBitsPerSample / 8);
}

void SoftSound_FillSilence(void* at, uint32_t bytes, int bits)
{
    // 8-bit PCM is unsigned, so it is filled with 127, near the middle of its range; wider or
    // float data gets zero bytes. A null or empty region, such as the second part of a lock that
    // did not wrap, is skipped.
    if (at != nullptr && bytes > 0) memset(at, bits == 8 ? 127 : 0, bytes);
}

// Rounds bytes per second x numerator / 256 up to whole frames, in bytes.
int SoftSound_WholeFrames(int64_t bytesPerSecond, int numerator, int blockAlign)
{
    // Dividing by 256 x blockAlign and multiplying back by blockAlign keeps the result on a frame
    // boundary. Example at 44100 Hz 16-bit stereo (176400 bytes/s, blockAlign 4): numerator 256
    // gives 176400 bytes, one second; numerator 8 gives ceil(1411200 / 1024) = 1379 frames, 5516
    // bytes, about 31 ms.
    const int64_t unit = 256 * (int64_t)blockAlign;
    return (int)(((bytesPerSecond * numerator + unit - 1) / unit) * blockAlign);
}

// How late the processing thread may come with a feeding pass without a player running out of
// written data, in microseconds.
constexpr int64_t SOFT_SOUND_LATENESS_US = (int64_t)SOUND_THREAD_LATENESS_MS * 1000;

// The most the output reads of a buffer at once, in microseconds: a self-mixed output mixes up to its
// work buffer in one block (a waveOut header, an ASIO half, what a WASAPI render pass finds free), a
// platform-mixed one takes a 60th of a second at a time.
static int64_t SoftSound_OutputBlockMicroseconds()
{
    const SoundSystemStateRecord& state = SoundSystemState;
    // Only a self-mixed output with a known rate and block size uses its block. Example: 1024
    // frames at 48000 Hz give 1024 x 1000000 / 48000 = 21333 microseconds. Any other output gives
    // 16666.
    if (state.SoftwareMixing && state.SoftwareOutputRate > 0 && state.MixFrameCount > 0)
        return (int64_t)state.MixFrameCount * 1000000 / state.SoftwareOutputRate;
    return 1000000 / 60;
}

// The writer's lead: about 31 ms (the processing thread's period and its pass), and on top of it the
// lateness above and one block of the output, since the output may read a whole block just before a
// pass that comes late. 31 ms alone ran dry behind a 33 ms waveOut header even with every pass in time.
static int SoftSound_PlayerLead(const WAVEFORMATEX& format)
{
    const int blockAlign = format.nBlockAlign;
    const int64_t extra = SOFT_SOUND_LATENESS_US + SoftSound_OutputBlockMicroseconds();
    // The extra microseconds become frames at the player's own rate, rounded up; for example,
    // 40000 us at 44100 Hz gives 1764 frames. Both parts of the sum are whole frames, so the lead
    // stays frame-aligned.
    const int64_t frames = ((int64_t)format.nSamplesPerSec * extra + 999999) / 1000000;
    return SoftSound_WholeFrames(format.nAvgBytesPerSec, 8, blockAlign) + (int)(frames * blockAlign);
}

int SoftSound_Player_Silence(SoftSoundRecord* player)
{
    void* region[2] = {nullptr, nullptr};
    uint32_t length[2] = {0, 0};
    // The whole ring is locked at once. The lock may come back split in two parts where it wraps,
    // so both are filled. A failed lock returns -1 and leaves the buffer as it was.
    if (SoundBuffer_LockRegion(&player->Buffer, 0, player->RingSize, &region[0], &length[0], &region[1], &length[1]) != 0)
        return -1;
    SoftSound_FillSilence(region[0], length[0], player->Format.wBitsPerSample);
    SoftSound_FillSilence(region[1], length[1], player->Format.wBitsPerSample);
    SoundBuffer_UnlockRegion(&player->Buffer, region[0], length[0], region[1], length[1]);
    return 0;
}

// Sets a player's buffer to silence from the start, with the writer and the dry state at rest.
int SoftSound_Player_Reset(SoftSoundRecord* player)
{
    // If silencing fails, nothing else is reset, and the caller sees -1 with the previous
    // positions intact.
    if (SoftSound_Player_Silence(player) != 0) return -1;
    // The buffer's own position goes back to zero together with the writer, so the first feeding
    // pass finds play, read and write at 0. StopPosition -1 means no end mark is set.
    SoundBuffer_SetPosition(&player->Buffer, 0);
    player->WritePosition = 0;
    player->StopPosition = -1;
    player->LastPlayPosition = 0;
    player->Dry = 0;
    return 0;
}

// One feeding pass of a started player (under the SoftSound handle-type lock): keeps the writer a
// lead ahead of where the output reads next, with queued frames while there are any and silence after
// them. That is the buffer's write cursor: a self-mixed output's mixer reads ahead of what the device
// has played (the play position) by all that the device holds queued, which may be more than a lead.
void SoftSound_Player_Feed(SoftSoundRecord* player)
{
    int32_t play = 0, read = 0;
    // play is where the device is and read is where the output next reads, both as byte offsets in
    // the ring. A failed query skips the whole pass.
    if (SoundBuffer_GetPosition(&player->Buffer, &play, &read) != 0) return;
    const int ring = player->RingSize, lead = player->Lead, blockAlign = SoftSound_BlockAlign(player);
    // A player with a zero ring or frame size is never fed.
    if (ring <= 0 || blockAlign <= 0) return;

    // The end mark is tested only while it is set and the player is not yet dry, against the play
    // position seen by the previous pass.
    if (player->StopPosition != -1 && !player->Dry) {
        const int stop = player->StopPosition, last = player->LastPlayPosition;
        // Crossed means play moved over stop since the last pass, with or without wrapping.
        // Example in a 1000-byte ring: last 900 and play 100 have wrapped, so stop 950 or stop 50
        // counts as crossed but stop 500 does not. An unchanged play position never counts.
        const bool crossed = (last < play && last <= stop && stop <= play) || (play < last && (stop >= last || play >= stop));
        if (crossed) {
            // Everything queued has played: the whole buffer goes silent, so that a pass that comes
            // late finds silence and not the buffer's last round again.
            player->Dry = 1;
            SoftSound_Player_Silence(player);
        } else {
            // Not crossed yet: the next pass measures from here.
            player->LastPlayPosition = play;
        }
    }

    // The writer stays at most two leads ahead of the read position. When the read position has
    // overtaken it (a pass came late, or the device read a long block at once) the writer starts
    // again at the read position: otherwise the buffer would play its stale second round.
    int ahead = player->WritePosition - read;
    // Distance is taken modulo the ring. A read position just past the writer gives almost a whole
    // ring, far more than two leads, which triggers the restart below.
    if (ahead < 0) ahead += ring;
    // The writer restarts on the frame boundary at or below read.
    if (ahead > 2 * lead) player->WritePosition = read - read % blockAlign;
    const int write = player->WritePosition;
    // from is one lead behind the writer. A pass writes only when read lies between from and the
    // writer, that is, when the writer is at most one lead ahead; otherwise enough is already
    // written.
    int from = write - lead;
    if (from < 0) from += ring;
    const bool inRange = from <= write ? read >= from && read <= write : read >= from || read <= write;
    if (!inRange) return;
    int distance = read - from;
    if (distance < 0) distance += ring;
    // Bytes needed = lead + (read - from) = 2 x lead - (write - read), so the writer ends two
    // leads past read. Example: lead 8000, write 10000, read 5000 give from 2000, distance 3000
    // and 11000 bytes, and the writer ends at 21000.
    const int needed = (lead + distance) / blockAlign;
    const int queued = player->QueuedFrames;
    // Queued frames go first. Silence is written only once the queue is empty, so a short queue
    // writes just its own frames and the rest waits for later passes.
    const int dataFrames = queued >= needed ? needed : queued;
    const int silentFrames = queued == 0 ? needed : 0;
    const int bytes = (dataFrames + silentFrames) * blockAlign;
    if (bytes <= 0) return;

    void* region[2] = {nullptr, nullptr};
    uint32_t length[2] = {0, 0};
    if (SoundBuffer_LockRegion(&player->Buffer, write, bytes, &region[0], &length[0], &region[1], &length[1]) != 0) return;
    // Silence implies an empty queue, so dataFrames is 0 here and the end mark falls on the writer
    // itself. Only the first silent pass sets it, together with the play position the crossing
    // check starts from.
    const bool ending = silentFrames > 0 && player->StopPosition == -1;
    if (ending) {
        int stop = write + dataFrames * blockAlign;
        if (stop >= ring) stop -= ring;
        player->StopPosition = stop;
        player->LastPlayPosition = play;
        player->Dry = 0;
    }
    // New data follows whatever ended before: the end mark goes with it.
    if (dataFrames > 0) {
        player->Dry = 0;
        player->LastPlayPosition = 0;
        player->StopPosition = -1;
    }
    // QueuedFrames falls by exactly the frames taken from the queue below.
    player->QueuedFrames -= dataFrames;
    uint32_t dataBytes = (uint32_t)dataFrames * blockAlign;
    // The data bytes are spread over the lock's two parts in order. Whatever each part has beyond
    // its share of data is filled with silence.
    for (int part = 0; part < 2; part++) {
        const uint32_t take = length[part] < dataBytes ? length[part] : dataBytes;
        if (take > 0) RingBuffer_Get(&player->Queue, region[part], (int32_t)take, 0);
        SoftSound_FillSilence((uint8_t*)region[part] + take, length[part] - take, player->Format.wBitsPerSample);
        dataBytes -= take;
    }
    SoundBuffer_UnlockRegion(&player->Buffer, region[0], length[0], region[1], length[1]);
    // The writer advances by the bytes the lock returned, wrapped once into the ring.
    int next = write + (int)(length[0] + length[1]);
    if (next >= ring) next -= ring;
    player->WritePosition = next;
    // The queue ran out: what lies beyond the writer up to the play position is last round's, and
    // goes silent now, so that a late pass finds silence.
    if (ending) {
        // stale runs from the new writer forward to the play position, rounded down to whole
        // frames.
        int stale = play - next;
        if (stale < 0) stale += ring;
        stale -= stale % blockAlign;
        if (stale > 0 &&
            SoundBuffer_LockRegion(&player->Buffer, next, stale, &region[0], &length[0], &region[1], &length[1]) == 0) {
            SoftSound_FillSilence(region[0], length[0], player->Format.wBitsPerSample);
            SoftSound_FillSilence(region[1], length[1], player->Format.wBitsPerSample);
            SoundBuffer_UnlockRegion(&player->Buffer, region[0], length[0], region[1], length[1]);
        }
    }
}

// Packs a load job's arguments in the order SoftSound_Load_ASyncJob reads them back: load
// parameters, handle, path, image pointer, image size. The two must change together. Returns the
// bytes used.
int SoftSound_PackLoadJob(void* area, const SoundLoadParam* param, HandleValue handle, const wchar_t* path,
                          const void* image, int64_t imageSize)
{
    int offset = 0;
    ASyncLoad_Param_PutBlock(area, &offset, param, sizeof(*param));
    ASyncLoad_Param_PutInt(area, &offset, handle);
    ASyncLoad_Param_PutString(area, &offset, path);
    ASyncLoad_Param_PutPointer(area, &offset, image);
    ASyncLoad_Param_PutInt64(area, &offset, imageSize);
    return offset;
}

// Packs a make job's arguments in the order SoftSound_Make_ASyncJob reads them, with the sample
// count as the only 64-bit value. Returns the bytes used.
int SoftSound_PackMakeJob(void* area, HandleValue handle, int isPlayer, int channels, int bits, int rate,
                          int64_t sampleCount, int floatFlag, HandleValue formatSource)
{
    int offset = 0;
    ASyncLoad_Param_PutInt(area, &offset, handle);
    ASyncLoad_Param_PutInt(area, &offset, isPlayer);
    ASyncLoad_Param_PutInt(area, &offset, channels);
    ASyncLoad_Param_PutInt(area, &offset, bits);
    ASyncLoad_Param_PutInt(area, &offset, rate);
    ASyncLoad_Param_PutInt64(area, &offset, sampleCount);
    ASyncLoad_Param_PutInt(area, &offset, floatFlag);
    ASyncLoad_Param_PutInt(area, &offset, formatSource);
    return offset;
}

// Two plain soft sounds of equal length and channel count; false otherwise.
bool SoftSound_GetPair(HandleValue source, HandleValue destination, SoftSoundRecord** first, SoftSoundRecord** second)
{
    *first = SoftSound_GetData(source);
    *second = SoftSound_GetData(destination);
    // A handle may be paired with itself. Bit depth and format tag are not compared here; each
    // caller checks what it needs.
    return *first != nullptr && *second != nullptr && (*first)->SampleCount == (*second)->SampleCount &&
           (*first)->Format.nChannels == (*second)->Format.nChannels;
}

}  // namespace

// ---- Records ------------------------------------------------------------------------------------------

int AddSoftSoundData(HandleValue handle, int isPlayer, int channels, int bits, int rate, int floatFlag, int64_t sampleCount)
{
    SoundSystemStateRecord& state = SoundSystemState;
    // Works on a handle that already exists, looked up in its job form, so it serves both direct
    // calls and jobs.
    SoftSoundRecord* soft = SoftSound_Get(handle, 1);
    if (soft == nullptr) return -1;
    // Float data always counts as 32-bit, whatever bits says.
    if (floatFlag) bits = 32;
    const bool depthOk = floatFlag || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    // A refusal leaves the record untouched and logs the values as given.
    if (channels < 1 || channels > SOFT_SOUND_CHANNEL_MAX || !depthOk || rate <= 0 || sampleCount < 0) {
        Log_AddFormatUTF16(L"ソフトサウンドの形式が正しくありません( チャンネル数 %d  ビット数 %d  周波数 %d ) in AddSoftSoundData",
                           channels, bits, rate);
        return -1;
    }
    // Example: 2 channels at 24 bits and 48000 Hz give blockAlign 6 and 288000 bytes per second.
    const int blockAlign = bits / 8 * channels;
    const int64_t bytesPerSecond = (int64_t)rate * blockAlign;
    if (bytesPerSecond > SOFT_SOUND_BYTE_MAX) {
        Log_AddTextUTF16(L"ソフトサウンドの周波数が大きすぎます in AddSoftSoundData\n");
        return -1;
    }

    soft->IsPlayer = isPlayer ? 1 : 0;
    // Both kinds get the same format, with cbSize 0, so it is the plain 18-byte WAVEFORMATEX
    // layout.
    memset(&soft->Format, 0, sizeof(soft->Format));
    soft->Format.wFormatTag = floatFlag ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    soft->Format.nChannels = (WORD)channels;
    soft->Format.nSamplesPerSec = (DWORD)rate;
    soft->Format.nAvgBytesPerSec = (DWORD)bytesPerSecond;
    soft->Format.nBlockAlign = (WORD)blockAlign;
    soft->Format.wBitsPerSample = (WORD)bits;
    soft->Format.cbSize = 0;

    if (!soft->IsPlayer) {
        // Every byte of the data must be reachable with 32-bit offsets: a count whose size does not
        // fit is refused, never cut to its low bits.
        if (sampleCount > SOFT_SOUND_BYTE_MAX / blockAlign) {
            Log_AddFormatUTF16(L"ソフトサウンドの波形が大きすぎます( %lld サンプル ) in AddSoftSoundData", (long long)sampleCount);
            return -1;
        }
        const int64_t bytes = sampleCount * blockAlign;
        soft->SampleCount = sampleCount;
        // At least one byte is allocated, so a sound of zero frames still has non-null Pcm, which
        // teardown then frees. The data starts zeroed.
        soft->Pcm = Memory_AllocateZeroed((uint32_t)(bytes > 0 ? bytes : 1), "VtSoundSoft", __LINE__);
        if (soft->Pcm == nullptr) {
            Log_AddTextUTF16(L"ソフトハンドルの波形を格納するメモリ領域の確保に失敗しました in AddSoftSoundData\n");
            return -1;
        }
        return 0;
    }

    // The mixer reads integer PCM only.
    if (floatFlag && state.SoftwareMixing) {
        Log_AddTextUTF16(L"ソフトサウンドプレイヤー用サウンドバッファの作成に失敗しました\n");
        return -1;
    }
    // The queue is made ready before the buffer, so a failed buffer creation can terminate it.
    RingBuffer_Initialize(&soft->Queue);
    soft->QueuedFrames = 0;
    // The ring holds one second of whole frames, for example 176400 bytes at 44100 Hz 16-bit
    // stereo. StartThreshold is 51/256 of a second, which there gives 8786 frames or 35144 bytes.
    const int ringSize = SoftSound_WholeFrames(bytesPerSecond, 256, blockAlign);
    if (SoundBuffer_Create(&soft->Buffer, (uint32_t)ringSize, &soft->Format, nullptr, 0) != 0) {
        Log_AddTextUTF16(L"ソフトサウンドプレイヤー用サウンドバッファの作成に失敗しました\n");
        RingBuffer_Terminate(&soft->Queue);
        return -1;
    }
    soft->RingSize = ringSize;
    soft->StartThreshold = SoftSound_WholeFrames(bytesPerSecond, 51, blockAlign);
    soft->Lead = SoftSound_PlayerLead(soft->Format);
    soft->PlayerStarted = 0;
    // The new buffer starts silent with the writer at zero; the result of this reset is not
    // checked.
    SoftSound_Player_Reset(soft);
    // The feeding pass walks this list under the same lock. InPlayerList tells teardown that there
    // is a node to remove.
    SOFT_SOUND_LOCK();
    Handle_List_Append(&state.SoftSoundPlayerList.End, &soft->NodePlayer, handle, soft);
    soft->InPlayerList = 1;
    SOFT_SOUND_UNLOCK();
    return 0;
}

int SoftSound_HandleRecord_Terminate(HandleHeader* record)
{
    // A player's list node, buffer and queue are released under the lock, so a feeding pass never
    // meets a half-released player. The lock is taken only while the soft-sound handle manager is
    // initialized. Plain data just frees its PCM.
    SoftSoundRecord* soft = (SoftSoundRecord*)record;
    if (soft->IsPlayer) {
        // The feeding pass holds the same lock while it touches the player.
        const bool locked = HandleManagerTable[HandleType_SoftSound].Initialized;
        if (locked) SOFT_SOUND_LOCK();
        if (soft->InPlayerList) {
            Handle_List_Remove(&soft->NodePlayer);
            soft->InPlayerList = 0;
        }
        if (soft->Buffer.Valid) SoundBuffer_Release(&soft->Buffer);
        RingBuffer_Terminate(&soft->Queue);
        soft->QueuedFrames = 0;
        if (locked) SOFT_SOUND_UNLOCK();
    } else if (soft->Pcm != nullptr) {
        Memory_Free(soft->Pcm);
        soft->Pcm = nullptr;
    }
    return 0;
}

// ---- Loading and making -----------------------------------------------------------------------------------

namespace {

HandleValue SoftSound_LoadIn(const SoundLoadParam* param, const wchar_t* path, const void* image, int64_t imageSize,
                             int asynchronous, int inJob)
{
    // Common path for both loads. The handle is made first, and every failure after that deletes
    // it again.
    if (!SoundSystemState.Initialized) return -1;
    // Only a caller outside a job waits for the window.
    if (!inJob) Window_WaitWhileInactive();
    const HandleValue handle = Handle_New(HandleType_SoftSound, inJob, -1);
    if (handle < 0) return -1;
    SoundLoadParam defaults;
    // Missing parameters are replaced by defaults that live in this stack frame.
    if (param == nullptr) {
        Sound_LoadParam_Init(&defaults);
        param = &defaults;
    }
    if (asynchronous && !inJob) {
        // The path is made absolute here, in the caller's thread, before the job is queued. A path
        // that cannot be resolved fails the whole load.
        wchar_t absolute[SOFT_SOUND_PATH_BYTES / sizeof(wchar_t)];
        if (path != nullptr && File_Path_ToAbsoluteW(path, absolute, sizeof(absolute), nullptr) < 0) {
            Handle_Delete(handle, 0, 0);
            return -1;
        }
        const wchar_t* given = path != nullptr ? absolute : nullptr;
        // The lambda packs the job arguments into the area that Sound_Job_Queue hands it. given is
        // null when loading from a memory image.
        auto pack = [&](void* area) { return SoftSound_PackLoadJob(area, param, handle, given, image, imageSize); };
        if (Sound_Job_Queue(handle, SoftSound_Load_ASyncJob, pack) != 0) {
            Handle_Delete(handle, 0, 0);
            return -1;
        }
        return handle;
    }
    // Synchronous and in-job loads run the worker right away.
    const int result = SoftSound_Load_Worker(param, handle, path, image, imageSize, inJob);
    // A handle made inside a job counts as loading until here.
    if (inJob) Handle_ASyncLoad_End(handle);
    if (result != 0) {
        Handle_Delete(handle, inJob, 0);
        return -1;
    }
    return handle;
}

HandleValue SoftSound_MakeIn(int isPlayer, int channels, int bits, int rate, int64_t sampleCount, int floatFlag,
                             HandleValue formatSource, int asynchronous)
{
    // Always runs outside a job: the handle is made with inJob 0, and the synchronous path passes
    // 0 to the worker as well.
    if (!SoundSystemState.Initialized) return -1;
    Window_WaitWhileInactive();
    const HandleValue handle = Handle_New(HandleType_SoftSound, 0, -1);
    if (handle < 0) return -1;
    if (asynchronous) {
        auto pack = [&](void* area) {
            return SoftSound_PackMakeJob(area, handle, isPlayer, channels, bits, rate, sampleCount, floatFlag, formatSource);
        };
        if (Sound_Job_Queue(handle, SoftSound_Make_ASyncJob, pack) != 0) {
            Handle_Delete(handle, 0, 0);
            return -1;
        }
        return handle;
    }
    if (SoftSound_Make_Worker(handle, isPlayer, channels, bits, rate, sampleCount, floatFlag, formatSource, 0) != 0) {
        Handle_Delete(handle, 0, 0);
        return -1;
    }
    return handle;
}

}  // namespace

HandleValue SoftSound_Load(const SoundLoadParam* param, const wchar_t* path, const void* image, int64_t imageSize,
                           int asynchronous)
{
    return SoftSound_LoadIn(param, path, image, imageSize, asynchronous, 0);
}

HandleValue SoftSound_LoadForJob(const SoundLoadParam* param, const wchar_t* path, const void* image, int64_t imageSize,
                                 int inJob)
{
    return SoftSound_LoadIn(param, path, image, imageSize, 0, inJob);
}

int SoftSound_Load_Worker(const SoundLoadParam* param, HandleValue handle, const wchar_t* path, const void* image,
                          int64_t imageSize, int inJob)
{
    Stream stream;
    FileAccessHandle file = 0;
    MemStream* memory = nullptr;
    // A path is used when given; otherwise the memory image is used. The image must be non-null
    // and its size must fit 32 bits (at most 0xFFFFFFFF), since the memory stream takes a 32-bit
    // size.
    if (path != nullptr) {
        file = File_Access_Open(path, 0, 1, 0);
        if (file == 0) {
            Log_AddFormatUTF16(L"Sound File Open Error : %s", path);
            return -1;
        }
        stream = {*File_GetFileStreamOps(), (void*)file};
    } else {
        if (image != nullptr && imageSize >= 0 && imageSize <= 0xFFFFFFFFll) memory = File_MemStream_Open(image, (uint32_t)imageSize);
        if (memory == nullptr) return -1;
        stream = {*File_GetMemStreamOps(), memory};
    }
    // closeStream closes whichever stream was opened, and every exit after opening calls it.
    auto closeStream = [&]() {
        if (file != 0) File_Access_Close(file);
        if (memory != nullptr) File_MemStream_Close(memory);
    };

    SoundConvertRecord* convert = (SoundConvertRecord*)Memory_AllocateZeroed(sizeof(SoundConvertRecord), "VtSoundSoft", __LINE__);
    if (convert == nullptr ||
        SoundConvert_Setup(convert, &stream, param->ConvertDisableFlags, param->OggBytesPerSample, param->VorbisVariant) != 0) {
        Log_AddTextUTF16(L"ソフトサウンド用の音声ファイルのＰＣＭへの変換に失敗しました\n");
        Memory_Free(convert);
        closeStream();
        return -1;
    }
    WAVEFORMATEX format;
    void* pcm = nullptr;
    uint32_t pcmSize = 0;
    const int converted = SoundConvert_ConvertWhole(convert, &format, &pcm, &pcmSize);
    // The converter and the stream are released before the result is checked, so neither exit
    // below leaves them open. pcm stays owned here until the end.
    SoundConvert_Close(convert);
    Memory_Free(convert);
    closeStream();
    if (converted != 0) {
        Log_AddTextUTF16(L"ソフトサウンド用の音声ファイルを格納するメモリ領域の確保に失敗しました\n");
        return -1;
    }
    int result = -1;
    // The frame count is the converted size divided by blockAlign, so a trailing partial frame is
    // dropped. A zero blockAlign is refused before the division.
    if (format.nBlockAlign != 0 &&
        AddSoftSoundData(handle, 0, format.nChannels, format.wBitsPerSample, (int)format.nSamplesPerSec,
                         format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT, pcmSize / format.nBlockAlign) == 0) {
        SoftSoundRecord* soft = SoftSound_Get(handle, 1);
        // The block align is compared again because AddSoftSoundData may change the format. Float
        // data with 64-bit samples would be stored as 32-bit, giving a different block align, and
        // is refused here.
        if (soft != nullptr && soft->Format.nBlockAlign == format.nBlockAlign) {
            memcpy(soft->Pcm, pcm, (size_t)(soft->SampleCount * soft->Format.nBlockAlign));
            result = 0;
        }
    }
    // Freed on every path once conversion has succeeded.
    Memory_Free(pcm);
    return result;
}

int SoftSound_Load_ASyncJob(ASyncLoadEntry* entry)
{
    int offset = 0;
    SoundLoadParam param;
    // Unpacks in the order of SoftSound_PackLoadJob. The worker's result goes to Sound_Job_Finish,
    // and the job itself always returns 0.
    Sound_Job_UnpackParam(entry, &offset, &param);
    const HandleValue handle = ASyncLoad_Param_GetInt(entry->Params, &offset);
    const wchar_t* path = ASyncLoad_Param_GetString(entry->Params, &offset);
    const void* image = ASyncLoad_Param_GetPointer(entry->Params, &offset);
    const int64_t imageSize = ASyncLoad_Param_GetInt64(entry->Params, &offset);
    const int result = SoftSound_Load_Worker(&param, handle, path, image, imageSize, 1);
    Sound_Job_Finish(handle, result, true);
    return 0;
}

HandleValue SoftSound_Make(int isPlayer, int channels, int bits, int rate, int64_t sampleCount, int floatFlag,
                           HandleValue formatSource, int asynchronous)
{
    return SoftSound_MakeIn(isPlayer, channels, bits, rate, sampleCount, floatFlag, formatSource, asynchronous);
}

int SoftSound_Make_Worker(HandleValue handle, int isPlayer, int channels, int bits, int rate, int64_t sampleCount,
                          int floatFlag, HandleValue formatSource, int inJob)
{
    // A formatSource other than -1 replaces channels, bits, rate and float flag with those of a
    // plain soft sound, while sampleCount still comes from the caller. A player or a missing
    // handle as source fails.
    if (formatSource != -1 && SoftSound_GetFormat(formatSource, &channels, &bits, &rate, &floatFlag) != 0) return -1;
    return AddSoftSoundData(handle, isPlayer, channels, bits, rate, floatFlag, sampleCount);
}

int SoftSound_Make_ASyncJob(ASyncLoadEntry* entry)
{
    int offset = 0;
    // Reads the fields back in exactly the order SoftSound_PackMakeJob wrote them.
    const HandleValue handle = ASyncLoad_Param_GetInt(entry->Params, &offset);
    const int isPlayer = ASyncLoad_Param_GetInt(entry->Params, &offset);
    const int channels = ASyncLoad_Param_GetInt(entry->Params, &offset);
    const int bits = ASyncLoad_Param_GetInt(entry->Params, &offset);
    const int rate = ASyncLoad_Param_GetInt(entry->Params, &offset);
    const int64_t sampleCount = ASyncLoad_Param_GetInt64(entry->Params, &offset);
    const int floatFlag = ASyncLoad_Param_GetInt(entry->Params, &offset);
    const HandleValue formatSource = ASyncLoad_Param_GetInt(entry->Params, &offset);
    const int result = SoftSound_Make_Worker(handle, isPlayer, channels, bits, rate, sampleCount, floatFlag, formatSource, 1);
    Sound_Job_Finish(handle, result, true);
    return 0;
}

HandleValue SoftSound_MakeData(int channels, int bits, int rate, int64_t sampleCount, int floatFlag)
{
    // Plain data follows the global asynchronous-load setting.
    return SoftSound_Make(0, channels, bits, rate, sampleCount, floatFlag, -1, IsAsyncLoadEnabled());
}

HandleValue SoftSound_MakePlayer(int channels, int bits, int rate, int floatFlag)
{
    // Players are always made at once, with no sample count.
    return SoftSound_Make(1, channels, bits, rate, 0, floatFlag, -1, 0);
}

// ---- Plain data ---------------------------------------------------------------------------------------------

int SoftSound_GetFormat(HandleValue handle, int* channels, int* bits, int* rate, int* floatFlag)
{
    // Any output pointer may be null to skip it. Players are refused.
    const SoftSoundRecord* soft = SoftSound_GetData(handle);
    if (soft == nullptr) return -1;
    if (channels != nullptr) *channels = soft->Format.nChannels;
    if (bits != nullptr) *bits = soft->Format.wBitsPerSample;
    if (rate != nullptr) *rate = (int)soft->Format.nSamplesPerSec;
    if (floatFlag != nullptr) *floatFlag = soft->Format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ? 1 : 0;
    return 0;
}

int64_t SoftSound_GetSampleCount(HandleValue handle)
{
    const SoftSoundRecord* soft = SoftSound_GetData(handle);
    // -1 marks a missing handle or a player, since a valid count is never negative.
    return soft != nullptr ? soft->SampleCount : -1;
}

int SoftSound_GetDataView(HandleValue handle, SoftSoundData* view, int inJob)
{
    const SoftSoundRecord* soft = SoftSound_GetData(handle, inJob);
    if (soft == nullptr || view == nullptr) return -1;
    *view = SoftSound_View(soft);
    return 0;
}

int SoftSound_ConvertFloatToInt(HandleValue floatSource, HandleValue intDestination)
{
    SoftSoundRecord *source, *destination;
    // Both must be plain soft sounds equal in length and channel count; the data conversion
    // decides which formats it accepts.
    if (!SoftSound_GetPair(floatSource, intDestination, &source, &destination)) return -1;
    const SoftSoundData from = SoftSound_View(source);
    SoftSoundData to = SoftSound_View(destination);
    return SoftSound_ConvertFloatToIntData(&from, &to);
}

int SoftSound_ConvertIntToFloat(HandleValue intSource, HandleValue floatDestination)
{
    SoftSoundRecord *source, *destination;
    if (!SoftSound_GetPair(intSource, floatDestination, &source, &destination)) return -1;
    const SoftSoundData from = SoftSound_View(source);
    SoftSoundData to = SoftSound_View(destination);
    return SoftSound_ConvertIntToFloatData(&from, &to);
}

int SoftSound_Copy(HandleValue sourceHandle, HandleValue destinationHandle)
{
    SoftSoundRecord *source, *destination;
    if (!SoftSound_GetPair(sourceHandle, destinationHandle, &source, &destination)) return -1;
    // A copy also needs the same bit depth and format tag. Copying a sound onto itself succeeds
    // without touching the data.
    if (source->Format.wBitsPerSample != destination->Format.wBitsPerSample ||
        source->Format.wFormatTag != destination->Format.wFormatTag)
        return -1;
    if (source != destination) memcpy(destination->Pcm, source->Pcm, (size_t)(source->SampleCount * SoftSound_BlockAlign(source)));
    return 0;
}

int SoftSound_WriteSample(HandleValue handle, int64_t frame, int channel, int value)
{
    SoftSoundRecord* soft = SoftSound_GetData(handle);
    // Integer PCM only; float sounds go through SoftSound_WriteSampleF.
    if (soft == nullptr || soft->Format.wFormatTag != WAVE_FORMAT_PCM) return -1;
    const int64_t offset = SoftSound_ValueOffset(soft, frame, channel);
    if (offset < 0) return -1;
    uint8_t* at = (uint8_t*)soft->Pcm + offset;
    switch (soft->Format.wBitsPerSample) {
    // Values are clamped to the depth's range, not wrapped: 8-bit takes 0 to 255, 40000 in 16-bit
    // becomes 32767, and -9000000 in 24-bit becomes -8388608.
    case 8: *at = (uint8_t)(value < 0 ? 0 : value > 255 ? 255 : value); break;
    case 16: {
        const int16_t v = (int16_t)(value < -32768 ? -32768 : value > 32767 ? 32767 : value);
        memcpy(at, &v, 2);
        break;
    }
    case 24: {
        const int32_t v = value < -8388608 ? -8388608 : value > 8388607 ? 8388607 : value;
        // 24-bit values are stored as three little-endian bytes, low byte first.
        at[0] = (uint8_t)v;
        at[1] = (uint8_t)(v >> 8);
        at[2] = (uint8_t)(v >> 16);
        break;
    }
    // 32-bit PCM stores the int as it is.
    default: memcpy(at, &value, 4); break;
    }
    return 0;
}

int SoftSound_ReadSample(HandleValue handle, int64_t frame, int channel, int* value)
{
    const SoftSoundRecord* soft = SoftSound_GetData(handle);
    if (soft == nullptr || value == nullptr || soft->Format.wFormatTag != WAVE_FORMAT_PCM) return -1;
    const int64_t offset = SoftSound_ValueOffset(soft, frame, channel);
    if (offset < 0) return -1;
    const uint8_t* at = (const uint8_t*)soft->Pcm + offset;
    switch (soft->Format.wBitsPerSample) {
    // 8-bit values come back unsigned, 0 to 255, the same range the write accepts.
    case 8: *value = *at; break;
    case 16: {
        int16_t v;
        memcpy(&v, at, 2);
        *value = v;
        break;
    }
    // The three bytes are placed in the top of a 32-bit word and shifted right by 8, which carries
    // the sign bit down. Bytes FF FF FF read as -1, and bytes 00 00 80 read as -8388608.
    case 24: *value = (int32_t)((uint32_t)at[0] << 8 | (uint32_t)at[1] << 16 | (uint32_t)at[2] << 24) >> 8; break;
    default: memcpy(value, at, 4); break;
    }
    return 0;
}

int SoftSound_WriteSampleF(HandleValue handle, int64_t frame, int channel, float value)
{
    SoftSoundRecord* soft = SoftSound_GetData(handle);
    if (soft == nullptr || soft->Format.wFormatTag != WAVE_FORMAT_IEEE_FLOAT) return -1;
    const int64_t offset = SoftSound_ValueOffset(soft, frame, channel);
    if (offset < 0) return -1;
    memcpy((uint8_t*)soft->Pcm + offset, &value, 4);
    return 0;
}

int SoftSound_ReadSampleF(HandleValue handle, int64_t frame, int channel, float* value)
{
    const SoftSoundRecord* soft = SoftSound_GetData(handle);
    if (soft == nullptr || value == nullptr || soft->Format.wFormatTag != WAVE_FORMAT_IEEE_FLOAT) return -1;
    const int64_t offset = SoftSound_ValueOffset(soft, frame, channel);
    if (offset < 0) return -1;
    memcpy(value, (const uint8_t*)soft->Pcm + offset, 4);
    return 0;
}

HandleValue LoadSoundFromSoftSound(HandleValue softSound, int bufferCount)
{
    const SoftSoundRecord* soft = SoftSound_GetData(softSound);
    if (soft == nullptr || !SoundWin_IsOutputReady()) return -1;
    // The plain data is wrapped in an in-memory WAVE image with an 18-byte format header and
    // loaded as an ordinary sound, with pitch and time-stretch switched off. The image is freed
    // once the load call returns.
    const int64_t bytes = soft->SampleCount * SoftSound_BlockAlign(soft);
    void* image = nullptr;
    uint32_t imageSize = 0;
    if (Sound_CreateWaveFileImage(&image, &imageSize, &soft->Format, 18, soft->Pcm, (uint32_t)bytes) != 0) return -1;
    SoundLoadParam param;
    Sound_LoadParam_Init(&param);
    param.DataType = 0;
    param.PitchSwitch = 0;
    param.TimeStretchSwitch = 0;
    const HandleValue handle = LoadSoundFromMemImageWithParam(&param, 1, -1, image, imageSize, bufferCount, -1, 0, 0);
    Memory_Free(image);
    return handle;
}

// ---- Players ---------------------------------------------------------------------------------------------------

int SoftSound_Player_AddData(HandleValue handle, const void* frames, int frameCount)
{
    SoftSoundRecord* player = SoftSound_GetPlayer(handle);
    if (player == nullptr || frames == nullptr || frameCount < 0) return -1;
    const int64_t bytes = (int64_t)frameCount * SoftSound_BlockAlign(player);
    SOFT_SOUND_LOCK();
    int result = -1;
    // The size is checked in 64 bits, counting bytes already stored, before it is cast to 32 bits.
    // QueuedFrames grows only when both the reserve and the put succeed.
    if (bytes + player->Queue.Stored <= SOFT_SOUND_BYTE_MAX && RingBuffer_Reserve(&player->Queue, (int32_t)bytes) == 0 &&
        RingBuffer_Put(&player->Queue, frames, (int32_t)bytes) == 0) {
        player->QueuedFrames += frameCount;
        result = 0;
    }
    SOFT_SOUND_UNLOCK();
    // The log entry is written after the lock is left.
    if (result != 0) Log_AddTextUTF16(L"ソフトサウンドプレイヤーにデータを追加できませんでした\n");
    return result;
}

int SoftSound_Player_Start(HandleValue handle)
{
    SoftSoundRecord* player = SoftSound_GetPlayer(handle);
    if (player == nullptr || !player->Buffer.Valid) return -1;
    SOFT_SOUND_LOCK();
    int result = 0;
    // A player that is started and playing is left alone, and the call returns 0. Otherwise the
    // buffer is reset and refilled before it starts.
    if (!player->PlayerStarted || SoundBuffer_IsPlaying(&player->Buffer) != 1) {
        // Playing starts from a silent buffer whose first lead the feeding writes at once.
        if (SoftSound_Player_Reset(player) != 0) result = -1;
        if (result == 0) {
            player->PlayerStarted = 1;
            player->Paused = 0;
            // The first feed writes before the buffer starts. With frames queued they come first;
            // with an empty queue it writes silence and sets the end mark.
            SoftSound_Player_Feed(player);
            result = SoundBuffer_Start(&player->Buffer, 1) == 0 ? 0 : -1;
            if (result != 0) player->PlayerStarted = 0;
        }
    }
    SOFT_SOUND_UNLOCK();
    return result;
}

int SoftSound_Player_Stop(HandleValue handle)
{
    SoftSoundRecord* player = SoftSound_GetPlayer(handle);
    if (player == nullptr) return -1;
    SOFT_SOUND_LOCK();
    // Frames stay in the queue after a stop. The next start resets the buffer and the writer but
    // keeps them.
    if (player->Buffer.Valid) SoundBuffer_Halt(&player->Buffer, 0);
    player->PlayerStarted = 0;
    player->Paused = 0;
    player->WasPlaying = 0;
    SOFT_SOUND_UNLOCK();
    return 0;
}

int SoftSound_Player_IsPlaying(HandleValue handle)
{
    SoftSoundRecord* player = SoftSound_GetPlayer(handle);
    if (player == nullptr) return -1;
    if (!player->PlayerStarted) return 0;
    // While paused, the state saved for the pause is reported instead of the buffer's.
    if (player->Paused) return player->WasPlaying ? 1 : 0;
    return SoundBuffer_IsPlaying(&player->Buffer) == 1 ? 1 : 0;
}

int SoftSound_Player_GetQueuedFrames(HandleValue handle)
{
    SoftSoundRecord* player = SoftSound_GetPlayer(handle);
    // -1 for a missing handle or a plain soft sound.
    return player != nullptr ? player->QueuedFrames : -1;
}

int SoftSound_Player_IsDry(HandleValue handle)
{
    SoftSoundRecord* player = SoftSound_GetPlayer(handle);
    // 1 once a feeding pass has seen the end mark played and silenced the buffer; newly fed data
    // clears it.
    return player != nullptr ? player->Dry : -1;
}

int SoftSound_ProcessPlayersAll()
{
    SoundSystemStateRecord& state = SoundSystemState;
    // Returns -1 without feeding when the output is not ready or the soft-sound handle manager is
    // not initialized.
    if (!SoundWin_IsOutputReady() || !HandleManagerTable[HandleType_SoftSound].Initialized) return -1;
    SOFT_SOUND_LOCK();
    // Walks the list backwards from End to Start with the lock held for the whole pass. Stopped
    // players and players without a valid buffer are skipped.
    for (HandleListNode* node = state.SoftSoundPlayerList.End.Prev; node != nullptr && node != &state.SoftSoundPlayerList.Start;
         node = node->Prev) {
        SoftSoundRecord* player = (SoftSoundRecord*)node->Record;
        if (player != nullptr && player->PlayerStarted && player->Buffer.Valid) SoftSound_Player_Feed(player);
    }
    SOFT_SOUND_UNLOCK();
    return 0;
}

}  // namespace Vantrel
