// WAVE images in memory and the capture file: the image layout, ending a capture that never began,
// and the capture of a mixed run, which sox reads back as the samples the mixer produced.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SoundMixTestSupport.h"
#include "foundation/VtMemory.h"
#include "foundation/VtWinAPI.h"
#include "sound/VtSoundWave.h"

using namespace Vantrel;
using namespace SoundMixTest;

namespace {

// Reads four bytes at any alignment in host byte order, which on Windows is little-endian, the
// same order RIFF and WAVE fields use.
uint32_t Get32(const uint8_t* at)
{
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

uint16_t Get16(const uint8_t* at)
{
    uint16_t v;
    std::memcpy(&v, at, 2);
    return v;
}

// Opens a Unix path through Wine's Z: drive and returns its whole contents. If the file cannot be
// opened, the iterators meet at once and the vector comes back empty.
std::vector<uint8_t> ReadFile(const std::string& unixPath)
{
    std::ifstream in("Z:" + unixPath, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Turns each slash into a backslash and widens each byte on its own, with no UTF-8 decoding. For
// example, "/tmp/a" becomes "Z:\tmp\a".
std::wstring WindowsPath(const std::string& unixPath)
{
    std::wstring path = L"Z:";
    for (char c : unixPath) path.push_back(c == '/' ? L'\\' : (wchar_t)(unsigned char)c);
    return path;
}

// A folder of this test's own under the build folder (a Unix path; Wine shows it on drive Z:).
std::string WorkFolder()
{
    const char* binary = std::getenv("VT_TEST_BINARY_DIR");
    // Without the environment variable the folder falls back to /tmp/sound_capture.
    std::string folder = std::string(binary ? binary : "/tmp") + "/sound_capture";
    // A failure because the folder already exists is ignored, so a second call returns the same
    // folder.
    CreateDirectoryW(WindowsPath(folder).c_str(), nullptr);
    return folder;
}

// Runs a shell command line of the host (Wine starts Unix programs without a process handle to wait
// on) and waits until it has touched the marker file.
bool RunHostCommand(const std::string& command, const std::string& marker)
{
    // The old marker is deleted first, so one left over from an earlier run does not count as this
    // command finishing.
    DeleteFileW(WindowsPath(marker).c_str());
    std::wstring line = L"Z:\\bin\\sh -c \"";
    // The touch follows a ";", so the marker appears even when the command fails. The caller's
    // command must not contain a double quote, because the whole line is wrapped in double quotes
    // for sh -c.
    for (char c : command + "; touch '" + marker + "'") line.push_back((wchar_t)(unsigned char)c);
    line += L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line, so it gets the string's writable buffer
    // rather than a literal.
    if (!CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) return false;
    // The handles are closed at once because they cannot be waited on; the marker file is the only
    // completion signal.
    if (process.hProcess) CloseHandle(process.hProcess);
    if (process.hThread) CloseHandle(process.hThread);
    // Polls 300 times at 50 ms, about 15 seconds, before giving up.
    for (int i = 0; i < 300; i++) {
        if (GetFileAttributesW(WindowsPath(marker).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        Sleep(50);
    }
    return false;
}

TEST(SoundWaveImageTest, LayoutOfAnImage)
{
    // A full 18-byte WAVEFORMATEX (with cbSize) makes the expected size 12 (RIFF header) + 8 (fmt
    // header) + 18 + 8 (data header) + 0 = 46, and the RIFF size 46 − 8 = 38.
    const WAVEFORMATEX format = PcmFormat(2, 16, 44100);
    void* image = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(Sound_CreateWaveFileImage(&image, &size, &format, 18, nullptr, 0), 0);
    EXPECT_EQ(size, 46u);
    const uint8_t* bytes = (const uint8_t*)image;
    EXPECT_EQ(std::memcmp(bytes, "RIFF", 4), 0);
    EXPECT_EQ(Get32(bytes + 4), 38u);
    EXPECT_EQ(std::memcmp(bytes + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(Get32(bytes + 16), 18u);
    EXPECT_EQ(std::memcmp(bytes + 20, &format, 18), 0);
    EXPECT_EQ(std::memcmp(bytes + 38, "data", 4), 0);
    EXPECT_EQ(Get32(bytes + 42), 0u);
    Memory_Free(image);

    const int16_t pcm[3] = {-1, 2, -32768};
    // With a 16-byte format and 6 PCM bytes the size is 12 + 8 + 16 + 8 + 6 = 50, the RIFF size is
    // 42, and "data" moves up to offset 36.
    ASSERT_EQ(Sound_CreateWaveFileImage(&image, &size, &format, 16, pcm, 6), 0);
    bytes = (const uint8_t*)image;
    EXPECT_EQ(size, 50u);
    EXPECT_EQ(Get32(bytes + 4), 42u);
    EXPECT_EQ(std::memcmp(bytes + 36, "data", 4), 0);
    EXPECT_EQ(Get32(bytes + 40), 6u);
    EXPECT_EQ(std::memcmp(bytes + 44, pcm, 6), 0);
    Memory_Free(image);

    // 0xFFFFFFF0 bytes plus the 46-byte header cannot fit in the 32-bit size fields.
    EXPECT_EQ(Sound_CreateWaveFileImage(&image, &size, &format, 18, pcm, 0xFFFFFFF0u), -1);   // past 4 GB
}

using SoundCaptureTest = SoundModuleTest;

TEST_F(SoundCaptureTest, EndingWithoutACaptureTouchesNoFile)
{
    EXPECT_EQ(Sound_EndCapture(), -1);
    EXPECT_EQ(SoundSystemState.CaptureActive, 0);
    // A path whose folder does not exist fails to open, and no capture is left active.
    EXPECT_EQ(Sound_BeginCapture(L"Z:\\no\\such\\folder\\capture.wav"), -1);
    EXPECT_EQ(SoundSystemState.CaptureActive, 0);
}

TEST_F(SoundCaptureTest, CaptureOfAMixedRunIsAWaveThatSoxReads)
{
    OpenDevice(Device16);
    const std::string folder = WorkFolder();
    const std::string wave = folder + "/capture.wav";
    ASSERT_EQ(Sound_BeginCapture(WindowsPath(wave).c_str()), 0);

    std::vector<int16_t> stereo;
    // 300 stereo frames of 16-bit samples, each a simple ramp.
    for (int i = 0; i < 300; i++) stereo.insert(stereo.end(), {(int16_t)(i * 211 - 31000), (int16_t)(20000 - i * 137)});
    SoundBuffer music, voice;
    MakeBuffer(&music, PcmFormat(2, 16, 44100), Pcm16(stereo));
    std::vector<uint8_t> bytes8(500);
    for (int i = 0; i < 500; i++) bytes8[i] = (uint8_t)(i * 37);
    // A 500-frame mono 8-bit buffer at 22050 Hz, so the mixer must convert both width and rate
    // into the 16-bit 44100 Hz device format.
    MakeBuffer(&voice, PcmFormat(1, 8, 22050), bytes8);
    SoundBuffer_SetAllVolumes(&music, -600);
    SoundBuffer_SetPanning(&music, 2000);
    SoundBuffer_SetAllVolumes(&voice, -1500);
    SoundBuffer_Start(&music, 1);
    SoundBuffer_Start(&voice, 0);

    std::vector<uint8_t> mixed;
    // Blocks of uneven size (1000 + 470 + 2000 = 3470 frames) check that the capture joins several
    // renders with no gap or overlap.
    for (int frames : {1000, 470, 2000}) {
        const std::vector<uint8_t> block = Render(Device16, frames);
        mixed.insert(mixed.end(), block.begin(), block.end());
    }
    ASSERT_EQ(Sound_EndCapture(), 0);
    SoundBuffer_Release(&music);
    SoundBuffer_Release(&voice);

    const std::vector<uint8_t> file = ReadFile(wave);
    // 46 is the header with an 18-byte fmt chunk, as in LayoutOfAnImage.
    ASSERT_EQ(file.size(), 46 + mixed.size());
    EXPECT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
    // Each frame is 2 channels × 2 bytes = 4 bytes, so the data is 4 × 3470 = 13880 bytes and the
    // RIFF size is 13880 + 38.
    EXPECT_EQ(Get32(&file[4]), 4 * 3470u + 38);
    EXPECT_EQ(std::memcmp(&file[8], "WAVEfmt ", 8), 0);
    EXPECT_EQ(Get32(&file[16]), 18u);
    EXPECT_EQ(Get16(&file[20]), 1);
    EXPECT_EQ(Get16(&file[22]), 2);
    EXPECT_EQ(Get32(&file[24]), 44100u);
    // The byte rate is 44100 × 4 = 176400 and the block align is 4.
    EXPECT_EQ(Get32(&file[28]), 176400u);
    EXPECT_EQ(Get16(&file[32]), 4);
    EXPECT_EQ(Get16(&file[34]), 16);
    EXPECT_EQ(std::memcmp(&file[38], "data", 4), 0);
    EXPECT_EQ(Get32(&file[42]), 4 * 3470u);
    EXPECT_TRUE(std::equal(mixed.begin(), mixed.end(), file.begin() + 46)) << "the captured PCM is what the device got";

    const std::string info = folder + "/info.txt", raw = folder + "/capture.raw";
    // sox prints the channel count, sample rate, bit depth and per-channel sample count into
    // info.txt, then converts the WAVE to headerless signed 16-bit PCM for a byte-for-byte
    // comparison.
    ASSERT_TRUE(RunHostCommand("sox --i -c '" + wave + "' > '" + info + "'; sox --i -r '" + wave + "' >> '" + info +
                                   "'; sox --i -b '" + wave + "' >> '" + info + "'; sox --i -s '" + wave + "' >> '" + info +
                                   "'; sox '" + wave + "' -t raw -e signed-integer -b 16 '" + raw + "'",
                               folder + "/sox.done"))
        << "sox did not run";
    const std::vector<uint8_t> text = ReadFile(info);
    EXPECT_EQ(std::string(text.begin(), text.end()), "2\n44100\n16\n3470\n");
    EXPECT_EQ(ReadFile(raw), mixed) << "sox reads the samples the mixer produced";
}


// A device's thread mixes under the mixer lock: it never writes the capture file itself (a slow disk
// would hold the device's feed and every play, start and stop behind the lock). The frames go to
// the file afterwards, all of them, in order.
decltype(WinAPITable.WriteFile) SystemWriteFile = nullptr;
// Set by the test only while it renders; CountingWriteFile reads it with a compare-exchange of 0
// against 0, which is an atomic read.
volatile LONG Mixing = 0;
volatile LONG WritesWhileMixing = 0;
// Counts the writes that happen while Mixing is set, then forwards every call to the saved
// function so the capture file is still written.
BOOL WINAPI CountingWriteFile(HANDLE file, LPCVOID data, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped)
{
    if (InterlockedCompareExchange(&Mixing, 0, 0) != 0) InterlockedIncrement(&WritesWhileMixing);
    return SystemWriteFile(file, data, bytes, written, overlapped);
}

TEST_F(SoundCaptureTest, MixingNeverWritesTheCaptureFile)
{
    OpenDevice(Device16);
    const std::string wave = WorkFolder() + "/capture-later.wav";
    ASSERT_EQ(Sound_BeginCapture(WindowsPath(wave).c_str()), 0);
    std::vector<int16_t> stereo;
    for (int i = 0; i < 4410; i++) stereo.insert(stereo.end(), {(int16_t)(i * 7 - 15000), (int16_t)(9000 - i * 3)});
    SoundBuffer music;
    MakeBuffer(&music, PcmFormat(2, 16, 44100), Pcm16(stereo));
    SoundBuffer_Start(&music, 1);
    // The real entry is saved before the swap, and Restore's destructor puts it back even when an
    // ASSERT leaves the test early.
    SystemWriteFile = WinAPITable.WriteFile;
    WinAPITable.WriteFile = CountingWriteFile;
    struct Restore {
        ~Restore() { WinAPITable.WriteFile = SystemWriteFile; }
    } restore;
    WritesWhileMixing = 0;
    std::vector<uint8_t> mixed;
    InterlockedExchange(&Mixing, 1);
    // 40 blocks of 441 frames give 17640 frames, or 70560 bytes at 4 bytes a frame.
    for (int block = 0; block < 40; block++) {
        const std::vector<uint8_t> part = Render(Device16, 441);
        mixed.insert(mixed.end(), part.begin(), part.end());
    }
    InterlockedExchange(&Mixing, 0);
    // Only writes made during rendering are counted; the writes that Sound_EndCapture makes after
    // Mixing is cleared are expected.
    EXPECT_EQ(WritesWhileMixing, 0);
    ASSERT_EQ(Sound_EndCapture(), 0);
    SoundBuffer_Release(&music);
    const std::vector<uint8_t> file = ReadFile(wave);
    ASSERT_EQ(file.size(), 46 + mixed.size());
    EXPECT_EQ(Get32(&file[42]), (uint32_t)mixed.size());
    EXPECT_TRUE(std::equal(mixed.begin(), mixed.end(), file.begin() + 46));
}

}  // namespace
