// VtSoundWave: RIFF WAVE in two places: complete WAVE file images of PCM in memory, and the capture
// file, into which what the mixer produced goes as 16-bit stereo (queued by the mixer, written by the
// clock feed) and whose header is written when the capture ends. Stands on memory, the log, the write-only files and the sound state.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <stdint.h>

namespace Vantrel {

// One allocation of 28 + format size + PCM size bytes; the caller frees it with Memory_Free.
int Sound_CreateWaveFileImage(void** image, uint32_t* imageSize, const void* format, uint32_t formatSize, const void* pcm,
                              uint32_t pcmSize);

// Starts capturing the mixer's output into a new file at the path (an open capture is ended first).
int Sound_BeginCapture(const wchar_t* path);
// Writes the header with the frames captured and closes the file; -1 when no capture is active.
int Sound_EndCapture();
// Appends frames of the mixer's work buffer (float or 16-bit-scale integer cells) as 16-bit stereo to
// the block waiting to be written (under the mixer lock; no file is written here).
int Sound_Capture_Append(const void* cells, bool floatCells, int frames);
// Writes what the mixer captured so far to the file (outside the mixer lock); 0 also without a capture.
int Sound_Capture_Flush();

}  // namespace Vantrel
