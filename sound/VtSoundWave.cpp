// VtSoundWave: WAVE file images of PCM in memory and the capture file of the mixer's output.
// Stands on memory, the log, the write-only files, the text wrappers of the system calls and the
// sound state (capture state, output rate, mixer lock).
#include "sound/VtSoundWave.h"

#include <string.h>

#include "foundation/VtFile.h"
#include "foundation/VtLog.h"
#include "foundation/VtMemory.h"
#include "foundation/VtWinAPIText.h"
#include "sound/VtSound.h"
#include "sound/VtSoundMixer.h"

namespace Vantrel {

namespace {

constexpr uint32_t CAPTURE_HEADER_BYTES = 46;

inline void Wave_Put32(uint8_t* at, uint32_t value) { memcpy(at, &value, 4); }
inline void Wave_Put16(uint8_t* at, uint16_t value) { memcpy(at, &value, 2); }

void Wave_Capture_Lock()
{
    if (SoundSystemState.MixerLockCreated) CriticalSection_Enter(&SoundSystemState.SoundMixerListLock, "VtSoundWave", __LINE__);
}

void Wave_Capture_Unlock()
{
    if (SoundSystemState.MixerLockCreated) CriticalSection_Leave(&SoundSystemState.SoundMixerListLock);
}

// The header of a capture of the given frames: 16-bit stereo PCM at the mixer's rate.
void Wave_Capture_BuildHeader(uint8_t* header, uint32_t frames)
{
    const uint32_t rate = SoundSystemState.SoftwareOutputRate > 0 ? (uint32_t)SoundSystemState.SoftwareOutputRate : 44100;
    memcpy(header, "RIFF", 4);
    Wave_Put32(header + 4, 4 * frames + 38);
    memcpy(header + 8, "WAVE", 4);
    memcpy(header + 12, "fmt ", 4);
    Wave_Put32(header + 16, 18);
    Wave_Put16(header + 20, 1);
    Wave_Put16(header + 22, 2);
    Wave_Put32(header + 24, rate);
    Wave_Put32(header + 28, rate * 4);
    Wave_Put16(header + 32, 4);
    Wave_Put16(header + 34, 16);
    Wave_Put16(header + 36, 0);
    memcpy(header + 38, "data", 4);
    Wave_Put32(header + 42, 4 * frames);
}

}  // namespace

int Sound_CreateWaveFileImage(void** image, uint32_t* imageSize, const void* format, uint32_t formatSize, const void* pcm,
                              uint32_t pcmSize)
{
    const uint64_t total = 28ull + formatSize + pcmSize;
    uint8_t* block = total <= 0xFFFFFFFFull ? (uint8_t*)Memory_Allocate((uint32_t)total, "VtSoundWave", __LINE__) : nullptr;
    if (block == nullptr) {
        Log_AddTextUTF16(L"仮WAVEファイルイメージ用のメモリ確保に失敗しました\n");
        return -1;
    }
    memcpy(block, "RIFF", 4);
    Wave_Put32(block + 4, (uint32_t)(total - 8));
    memcpy(block + 8, "WAVE", 4);
    memcpy(block + 12, "fmt ", 4);
    Wave_Put32(block + 16, formatSize);
    if (formatSize > 0) memcpy(block + 20, format, formatSize);
    memcpy(block + 20 + formatSize, "data", 4);
    Wave_Put32(block + 24 + formatSize, pcmSize);
    if (pcmSize > 0) memcpy(block + 28 + formatSize, pcm, pcmSize);
    *image = block;
    *imageSize = (uint32_t)total;
    return 0;
}

int Sound_BeginCapture(const wchar_t* path)
{
    if (path == nullptr) return -1;
    if (SoundSystemState.CaptureActive) Sound_EndCapture();
    HANDLE file = WinAPI_CreateFile(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE || file == nullptr) {
        Log_AddFormatUTF16(L"サウンドキャプチャ用のファイルを作成できませんでした : %s", path);
        return -1;
    }
    // The header's place is held until the capture ends and the frame count is known.
    uint8_t header[CAPTURE_HEADER_BYTES];
    Wave_Capture_BuildHeader(header, 0);
    uint32_t written = 0;
    File_WriteOnly_Write(file, header, CAPTURE_HEADER_BYTES, &written);
    // Two blocks of a quarter of a second each to begin with; the fill block grows when its writer
    // comes late.
    const uint32_t rate = SoundSystemState.SoftwareOutputRate > 0 ? (uint32_t)SoundSystemState.SoftwareOutputRate : 44100;
    const uint32_t frames = rate / 4;
    int16_t* fill = (int16_t*)Memory_Allocate(frames * 4, "VtSoundWave", __LINE__);
    int16_t* spare = (int16_t*)Memory_Allocate(frames * 4, "VtSoundWave", __LINE__);
    if (written != CAPTURE_HEADER_BYTES || fill == nullptr || spare == nullptr) {
        File_WriteOnly_Close(file);
        Memory_Free(fill);
        Memory_Free(spare);
        Log_AddFormatUTF16(L"サウンドキャプチャ用のファイルに書き込めませんでした : %s", path);
        return -1;
    }
    Wave_Capture_Lock();
    SoundSystemState.CaptureFile = file;
    SoundSystemState.CaptureFrames = 0;
    SoundSystemState.CaptureFill = fill;
    SoundSystemState.CaptureFillFrames = 0;
    SoundSystemState.CaptureFillCapacity = frames;
    SoundSystemState.CaptureSpare = spare;
    SoundSystemState.CaptureSpareCapacity = frames;
    SoundSystemState.CaptureDropped = 0;
    SoundSystemState.CaptureActive = 1;
    Wave_Capture_Unlock();
    return 0;
}

int Sound_Capture_Flush()
{
    SoundSystemStateRecord& state = SoundSystemState;
    if (!state.CaptureLockCreated || !state.CaptureActive) return 0;
    // The capture lock keeps the blocks in order between two writers; the mixer lock is held only
    // for the swap, never while the file is written.
    CriticalSection_Enter(&state.CaptureLock, "VtSoundWave", __LINE__);
    Wave_Capture_Lock();
    if (!state.CaptureActive || state.CaptureFile == nullptr) {
        Wave_Capture_Unlock();
        CriticalSection_Leave(&state.CaptureLock);
        return 0;
    }
    int16_t* full = state.CaptureFill;
    const uint32_t frames = state.CaptureFillFrames;
    const uint32_t capacity = state.CaptureFillCapacity;
    state.CaptureFill = state.CaptureSpare;
    state.CaptureFillCapacity = state.CaptureSpareCapacity;
    state.CaptureFillFrames = 0;
    void* file = state.CaptureFile;
    Wave_Capture_Unlock();

    uint32_t written = 0;
    if (frames > 0) File_WriteOnly_Write(file, full, frames * 4, &written);
    Wave_Capture_Lock();
    if (written / 4 < frames) state.CaptureFrames -= frames - written / 4;
    state.CaptureSpare = full;
    state.CaptureSpareCapacity = capacity;
    Wave_Capture_Unlock();
    CriticalSection_Leave(&state.CaptureLock);
    return written / 4 < frames ? -1 : 0;
}

int Sound_EndCapture()
{
    SoundSystemStateRecord& state = SoundSystemState;
    if (!state.CaptureActive) return -1;
    Sound_Capture_Flush();
    if (state.CaptureLockCreated) CriticalSection_Enter(&state.CaptureLock, "VtSoundWave", __LINE__);
    Wave_Capture_Lock();
    if (!state.CaptureActive) {
        Wave_Capture_Unlock();
        if (state.CaptureLockCreated) CriticalSection_Leave(&state.CaptureLock);
        return -1;
    }
    // Whatever came after the flush is written here, with the header.
    void* file = state.CaptureFile;
    int16_t* fill = state.CaptureFill;
    int16_t* spare = state.CaptureSpare;
    const uint32_t frames = state.CaptureFillFrames;
    const uint32_t dropped = state.CaptureDropped;
    uint32_t total = state.CaptureFrames;
    state.CaptureActive = 0;
    state.CaptureFile = nullptr;
    state.CaptureFill = state.CaptureSpare = nullptr;
    state.CaptureFillFrames = state.CaptureFillCapacity = state.CaptureSpareCapacity = 0;
    Wave_Capture_Unlock();
    if (frames > 0) {
        uint32_t written = 0;
        File_WriteOnly_Write(file, fill, frames * 4, &written);
        if (written != frames * 4) total -= frames - written / 4;
    }
    uint8_t header[CAPTURE_HEADER_BYTES];
    Wave_Capture_BuildHeader(header, total);
    File_WriteOnly_Seek(file, 0, 0, 0);
    File_WriteOnly_Write(file, header, CAPTURE_HEADER_BYTES, nullptr);
    File_WriteOnly_Close(file);
    Memory_Free(fill);
    Memory_Free(spare);
    if (state.CaptureLockCreated) CriticalSection_Leave(&state.CaptureLock);
    if (dropped > 0) Log_AddFormatUTF16(L"サウンドキャプチャに書き込めなかったフレームがあります : %u", dropped);
    return 0;
}

int Sound_Capture_Append(const void* cells, bool floatCells, int frames)
{
    SoundSystemStateRecord& state = SoundSystemState;
    if (!state.CaptureActive || frames <= 0) return -1;
    // The header counts bytes in 32 bits: the capture stops growing before they wrap.
    const uint32_t room = (0xFFFFFFFFu - 38 - 4 * state.CaptureFrames) / 4;
    if ((uint32_t)frames > room) frames = (int)room;
    // A writer that comes late finds a bigger block (no file is written here, under the mixer lock).
    const uint64_t wanted = (uint64_t)state.CaptureFillFrames + (uint64_t)frames;
    if (wanted > state.CaptureFillCapacity) {
        uint64_t capacity = (uint64_t)state.CaptureFillCapacity * 2;
        if (capacity < wanted) capacity = wanted;
        void* grown = capacity * 4 <= 0x40000000ull ? Memory_Reallocate(state.CaptureFill, (uint32_t)(capacity * 4), "VtSoundWave", __LINE__)
                                                   : nullptr;
        if (grown == nullptr) {
            state.CaptureDropped += (uint32_t)frames;
            return -1;
        }
        state.CaptureFill = (int16_t*)grown;
        state.CaptureFillCapacity = (uint32_t)capacity;
    }
    int16_t* out = state.CaptureFill + (size_t)state.CaptureFillFrames * 2;
    for (int k = 0; k < 2 * frames; k++) out[k] = (int16_t)Sound_Mixer_CellToSample16(cells, k, floatCells);
    state.CaptureFillFrames += (uint32_t)frames;
    state.CaptureFrames += (uint32_t)frames;
    return 0;
}

}  // namespace Vantrel
