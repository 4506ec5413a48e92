// Sound handles: loading from files and memory images (at once and as loading jobs), normal-sound
// playback control, stream sounds with loop points (checked sample for sample in the capture file
// of a mixed run), the loop-tag text, and every public call refusing a dead handle.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "SoundConvertTestSupport.h"
#include "SoundHandleTestSupport.h"
#include "SoundMixTestSupport.h"
#include "foundation/VtASyncLoad.h"
#include "foundation/VtHandle.h"
#include "foundation/VtMemory.h"
#include "foundation/VtThread.h"
#include "sound/VtSoundHandle.h"
#include "sound/VtSoundWave.h"

using namespace Vantrel;
using namespace SoundMixTest;
using namespace SoundHandleTestSupport;

namespace {

// The source frame that output frame k of a sound looping from loopStart to loopEnd plays.
int LoopedSourceFrame(int k, int loopStart, int loopEnd)
{
    // Frames before loopEnd play in order; from loopEnd on, the output cycles through
    // loopStart..loopEnd-1. For loopStart 30000 and loopEnd 70000, frame 70000 maps to 30000,
    // 109999 to 69999 and 110000 back to 30000. The loop must be non-empty, because the modulus
    // divides by loopEnd - loopStart.
    return k < loopEnd ? k : loopStart + (k - loopEnd) % (loopEnd - loopStart);
}

// Every one of the first `played` stereo output frames is the source frame the loop names.
void ExpectLoopedOutput(const int16_t* out, int played, const std::vector<int16_t>& source, int loopStart, int loopEnd)
{
    // Mismatches are counted rather than asserted one by one, so a broken wrap gives one failure
    // naming the first bad frame instead of thousands; firstWrong stays -1 when all frames match.
    int wrong = 0, firstWrong = -1;
    for (int k = 0; k < played; k++) {
        const int from = LoopedSourceFrame(k, loopStart, loopEnd);
        // Both buffers are interleaved stereo: frame k sits at indices 2k and 2k+1. The source
        // must hold every frame below loopEnd, since that is the highest frame the mapping
        // returns.
        if (out[2 * k] != source[2 * from] || out[2 * k + 1] != source[2 * from + 1]) {
            if (firstWrong < 0) firstWrong = k;
            wrong++;
        }
    }
    // The single expectation reports the total count together with the first differing frame.
    EXPECT_EQ(wrong, 0) << "first differing output frame " << firstWrong;
}

// Drives a tag-file loop through the whole chain: tag file, stream creation, mixing, capture file
// and the byte position after the wraps.
TEST_F(SoundHandleTest, LoopedStreamPlaysAcrossTheLoopPointSampleForSample)
{
    // 88200 frames are two seconds at 44100 Hz; the 18200 frames after loopEnd are never heard
    // once looping starts.
    constexpr int frames = 88200, loopStart = 30000, loopEnd = 70000;
    const std::vector<int16_t> source = DistinctFrames(frames, 2);
    const std::string wave = WorkFolder() + "/looped.wav";
    const std::vector<uint8_t> image = WaveImage(Pcm16(source), PcmFormat(2, 16, 44100));
    WriteFile(wave, image.data(), image.size());
    // LOOPLENGTH is counted from LOOPSTART, so the end is 30000 + 40000 = 70000, which the
    // assertion on LoopEndSample below checks. The name looped_loop.txt follows the naming rule
    // tested in SoundLoopTagTest; sizeof - 1 leaves out the terminating NUL.
    const char tag[] = "LOOPSTART=30000\r\nLOOPLENGTH=40000\r\n";
    WriteFile(WorkFolder() + "/looped_loop.txt", tag, sizeof(tag) - 1);

    const HandleValue handle = LoadSoundFromFileWithParam(&param_, WindowsPath(wave).c_str(), 1, -1, 0, 0);
    ASSERT_GE(handle, 0);
    // The tag file is what makes this load a stream; the same image without it would be a normal
    // sound of two seconds.
    ASSERT_EQ(Record(handle)->IsStream, 1) << "loop points make a stream";
    EXPECT_EQ(Record(handle)->Sources[0].LoopStartSample, loopStart);
    EXPECT_EQ(Record(handle)->Sources[0].LoopEndSample, loopEnd);
    // The sample count is the whole source, not the loop length.
    EXPECT_EQ(GetSoundSampleCount(handle, 0), frames);

    const std::string capture = WorkFolder() + "/looped-capture.wav";
    // The capture has to begin before playback so that it holds every played frame from the first
    // one.
    ASSERT_EQ(Sound_BeginCapture(WindowsPath(capture).c_str()), 0);
    ASSERT_EQ(StartSoundPlayback(handle, SoundPlayType_Loop, 1), 0);
    // The first wrap is at 70000 and then every 40000 frames: 110000, 150000 and 190000, all below
    // 200000.
    constexpr int played = 200000;   // across the loop end three times
    PlayFrames(played);
    ASSERT_EQ(Sound_EndCapture(), 0);

    // Where frame k of the output comes from in the source.
    auto sourceFrame = [](int k) { return LoopedSourceFrame(k, loopStart, loopEnd); };
    const std::vector<uint8_t> file = ReadFile(capture);
    // The capture is a 46-byte header followed by exactly 4 bytes (two 16-bit samples) per played
    // frame: 46 + 200000 * 4 = 800046 bytes.
    ASSERT_EQ(file.size(), 46u + (size_t)played * 4);
    // The samples start right after the 46-byte header.
    const int16_t* out = (const int16_t*)(file.data() + 46);
    ExpectLoopedOutput(out, played, source, loopStart, loopEnd);
    // Spot checks on each side of the first two wraps: 69999 plays 69999, 70000 plays 30000, 70001
    // plays 30001, 109999 plays 69999 and 110000 plays 30000.
    for (int k : {loopEnd - 1, loopEnd, loopEnd + 1, 2 * loopEnd - loopStart - 1, 2 * loopEnd - loopStart}) {
        EXPECT_EQ(out[2 * k], source[2 * sourceFrame(k)]) << "frame " << k;
    }
    // The position is a byte offset into the source: sourceFrame(200000) = 30000 + 130000 % 40000
    // = 40000 frames, or 160000 bytes.
    EXPECT_EQ(GetSoundPosition(handle), (int64_t)sourceFrame(played) * 4) << "played bytes follow the wraps";
    EXPECT_EQ(IsSoundPlaying(handle), 1);
    // Flag 0 stops at once: the handle reports not playing right after the call.
    EXPECT_EQ(StopSoundPlayback(handle, 0), 0);
    EXPECT_EQ(IsSoundPlaying(handle), 0);
    EXPECT_EQ(Handle_Delete(handle, 0, 0), 0);
}

TEST_F(SoundHandleTest, StreamWithoutLoopDrainsStopsAndStartsAgainFromTheTop)
{
    // 22050 mono frames at 44100 Hz are 500 ms, the length checked below.
    const std::vector<int16_t> source = DistinctFrames(22050, 1);
    const std::vector<uint8_t> image = WaveImage(Pcm16(source), PcmFormat(1, 16, 44100));
    // DataType 2 in the fixture's parameters makes the next LoadImage build a stream, as the
    // IsStream assertion confirms.
    param_.DataType = 2;
    const HandleValue handle = LoadImage(image);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(Record(handle)->IsStream, 1);
    EXPECT_EQ(GetSoundLengthMs(handle), 500);

    ASSERT_EQ(StartSoundPlayback(handle, SoundPlayType_Back, 0), 0);
    EXPECT_EQ(IsSoundPlaying(handle), 1);
    // 88200 frames are four times the data, so the stream has run well past its end.
    PlayFrames(44100 * 2);
    EXPECT_EQ(IsSoundPlaying(handle), 0) << "the stream stops by itself after its data";
    // The stream has already stopped, but the record leaves the playing list only after this pass
    // over the playing sounds.
    Sound_ProcessPlayingAll();
    EXPECT_EQ(Record(handle)->InPlayingList, 0);

    ASSERT_EQ(StartSoundPlayback(handle, SoundPlayType_Back, 0), 0);
    EXPECT_EQ(IsSoundPlaying(handle), 1);
    PlayFrames(4410);
    // 4410 mono 16-bit frames are 8820 bytes, counted from the top rather than from where the
    // first run ended.
    EXPECT_EQ(GetSoundPosition(handle), 4410 * 2) << "the second run starts at the top";
    EXPECT_EQ(StartSoundPlayback(handle, SoundPlayType_Back, 0), -1) << "a playing stream is not started twice";
    // 100 ms at 44100 Hz is 4410 frames, or 8820 bytes: the seek lands on the current position, so
    // the position below is unchanged.
    EXPECT_EQ(SeekSoundToTime(100, handle), 0);
    EXPECT_EQ(IsSoundPlaying(handle), 1) << "a seek keeps a playing stream playing";
    EXPECT_EQ(GetSoundPosition(handle), 4410 * 2);
    // 22051 frames lie one frame past the 22050 the data holds; the refusal leaves playback
    // running.
    EXPECT_EQ(SetSoundPosition(22051 * 2, handle), -1) << "beyond the data";
    EXPECT_EQ(IsSoundPlaying(handle), 1);
}

TEST_F(SoundHandleTest, NormalSoundRotatesBuffersAndRestartsAfterEndingByItself)
{
    const std::vector<int16_t> source = DistinctFrames(22050, 1);
    // The second argument asks for three buffers, which BufferCount confirms.
    const HandleValue handle = LoadImage(WaveImage(Pcm16(source), PcmFormat(1, 16, 44100)), 3);
    ASSERT_GE(handle, 0);
    SoundHandle* sound = Record(handle);
    ASSERT_EQ(sound->IsStream, 0);
    EXPECT_EQ(sound->BufferCount, 3);
    EXPECT_EQ(GetSoundLengthMs(handle), 500);
    EXPECT_EQ(GetSoundFrequency(handle), 44100);

    // Each start takes the next buffer in turn, 0, 1 and 2. The fourth finds buffer 0 still
    // playing and returns 0 without moving on, so CurrentBuffer is back at 0.
    for (int i = 0; i < 4; i++) EXPECT_EQ(StartSoundPlayback(handle, SoundPlayType_Back, 0), 0);
    EXPECT_EQ(sound->CurrentBuffer, 0) << "the fourth start found buffer 0 playing and did nothing";
    for (int i = 0; i < 3; i++) EXPECT_EQ(SoundBuffer_IsPlaying(&sound->Buffers[i]), 1);
    // 30000 frames outlast the 22050-frame data, so every buffer reaches its end.
    PlayFrames(30000);
    EXPECT_EQ(IsSoundPlaying(handle), 0);

    // Every buffer ended at the end of its data; a start without the from-top flag plays the sound
    // again from its beginning.
    ASSERT_EQ(StartSoundPlayback(handle, SoundPlayType_Back, 0), 0);
    EXPECT_EQ(IsSoundPlaying(handle), 1);
    EXPECT_EQ(GetSoundPosition(handle), 0);
    // Render gives interleaved stereo device frames: out[0] is frame 0 and out[198] is the first
    // sample of frame 99, both equal to the mono source sample.
    const std::vector<uint8_t> block = Render(Device16, 100);
    const int16_t* out = (const int16_t*)block.data();
    EXPECT_EQ(out[0], source[0]);
    EXPECT_EQ(out[198], source[99]);

    EXPECT_EQ(StopSoundPlayback(handle, 0), 0);
    EXPECT_EQ(IsSoundPlaying(handle), 0);
    ASSERT_EQ(StartSoundPlayback(handle, SoundPlayType_Loop, 0), 0);
    // Flag 1 lets the looping pass run to its end; 30000 played frames cover the whole 22050-frame
    // pass.
    EXPECT_EQ(StopSoundPlayback(handle, 1), 0) << "let the current pass end";
    PlayFrames(30000);
    EXPECT_EQ(IsSoundPlaying(handle), 0);
}

TEST_F(SoundHandleTest, SettersKeepLevelsInRangeAndConvertTime)
{
    const std::vector<int16_t> source = DistinctFrames(88200, 2);
    const HandleValue handle = LoadImage(WaveImage(Pcm16(source), PcmFormat(2, 16, 44100)), 2);
    ASSERT_GE(handle, 0);
    SoundHandle* sound = Record(handle);
    // Given is the value passed to SetSoundVolume; Level is what every channel slot and buffer
    // then stores.
    struct Case {
        int Given;
        int Level;
    };
    // Stored level = clamp(given, 0, 10000) - 10000: 2500 gives -7500, while 20000 and INT32_MAX
    // clamp to 0, and -5 and INT32_MIN clamp to -10000. The extremes check that the clamp happens
    // without overflow.
    for (const Case& c : {Case{0, -10000}, Case{10000, 0}, Case{2500, -7500}, Case{20000, 0}, Case{-5, -10000},
                          Case{INT32_MAX, 0}, Case{INT32_MIN, -10000}}) {
        SCOPED_TRACE(c.Given);
        EXPECT_EQ(SetSoundVolume(c.Given, handle), 0);
        // All eight channel slots of the record and of both buffers take the same level.
        for (int channel = 0; channel < 8; channel++) {
            EXPECT_EQ(sound->ChannelVolume[channel], c.Level);
            for (int i = 0; i < 2; i++) EXPECT_EQ(sound->Buffers[i].Volume[channel], c.Level);
        }
        // The getter adds 10000 back, so it returns the clamped input value, e.g. 2500.
        EXPECT_EQ(GetSoundChannelVolume(0, handle), c.Level + 10000);
    }
    // Channels run from 0 to 7, so channel 8 is refused.
    EXPECT_EQ(GetSoundChannelVolume(8, handle), -1);
    EXPECT_EQ(SetSoundPan(-30000, handle), 0);
    EXPECT_EQ(GetSoundPan(handle), -10000);
    EXPECT_EQ(SetSoundFrequency(22050, handle), 0);
    EXPECT_EQ(GetSoundFrequency(handle), 22050);
    // A negative frequency returns the sound to its data's own rate, 44100.
    EXPECT_EQ(SetSoundFrequency(-1, handle), 0);
    EXPECT_EQ(GetSoundFrequency(handle), 44100);

    // 1000 ms of 44.1 kHz 16-bit stereo is 44100 frames * 4 bytes = 176400 bytes.
    EXPECT_EQ(SeekSoundToTime(1000, handle), 0);
    EXPECT_EQ(GetSoundPosition(handle), 176400);
    // 88200 * 4 is the byte offset one frame past the last; 88199 * 4, the last frame, is
    // accepted.
    EXPECT_EQ(SetSoundPosition(88200 * 4, handle), -1) << "the sample count itself is beyond the data";
    EXPECT_EQ(SetSoundPosition(88199 * 4, handle), 0);
    EXPECT_EQ(Sound_MsToSamples(44100, 1000), 44100);
    EXPECT_EQ(Sound_SamplesToMs(44100, 22050), 500);
    // 2^50 ms * 192000 would overflow int64, so the expected value is split into whole seconds
    // times the rate plus the remaining milliseconds times 192 (192000 / 1000). The call must give
    // exactly this without overflowing.
    EXPECT_EQ(Sound_MsToSamples(192000, INT64_C(1) << 50), (INT64_C(1) << 50) / 1000 * 192000 + ((INT64_C(1) << 50) % 1000) * 192);

    // A loop start must lie before the sample count, so 88200 is refused and 88199 would be the
    // last allowed.
    EXPECT_EQ(Sound_SetLoopStartSample(88200, handle, 0), -1) << "a loop start at the sample count is refused";
    // -1 clears the loop start; with no loop point set, the sound is not converted.
    EXPECT_EQ(Sound_SetLoopStartSample(-1, handle, 0), 0);
    EXPECT_EQ(Record(handle)->IsStream, 0) << "clearing a loop start changes nothing";
    // Setting a real loop area converts the normal sound into a stream in place.
    EXPECT_EQ(Sound_SetLoopAreaSamples(1000, 5000, handle, 0), 0);
    // The record is looked up again after the conversion rather than going through the pointer
    // taken before it.
    sound = Record(handle);
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->IsStream, 1) << "a loop point turns the sound into a stream with the same handle";
    EXPECT_EQ(sound->Sources[0].LoopStartSample, 1000);
    EXPECT_EQ(sound->Sources[0].LoopEndSample, 5000);
    EXPECT_EQ(GetSoundPan(handle), -10000) << "the settings survive the change";
    // The position set earlier, 88199 * 4, carries over into the stream.
    EXPECT_EQ(GetSoundPosition(handle), 88199 * 4);
}

// Byte positions and times at or past 2 GiB of data are beyond any sound: refused, never wrapped to
// a small position that happens to be valid.
TEST_F(SoundHandleTest, SeeksFarPastTheDataFail)
{
    const std::vector<uint8_t> image = WaveImage(Pcm16(DistinctFrames(88200, 2)), PcmFormat(2, 16, 44100));
    const HandleValue handle = LoadImage(image);
    ASSERT_GE(handle, 0);
    // 4000 bytes are frame 1000; the refusals below must leave this position alone.
    ASSERT_EQ(SetSoundPosition(4000, handle), 0);
    // 2^32 + 4000 would become the valid 4000 if truncated to 32 bits, and 2^31 is the first value
    // at 2 GiB; -4 checks negative offsets.
    for (int64_t bytes : {INT64_C(1) << 32, (INT64_C(1) << 32) + 4000, INT64_C(1) << 31, INT64_C(1) << 40, INT64_MAX, INT64_C(-4)})
        EXPECT_EQ(SetSoundPosition(bytes, handle), -1) << bytes;
    EXPECT_EQ(GetSoundPosition(handle), 4000);
    // 24,347,900 ms of 44.1 kHz stereo are 4,294,969,560 bytes: 2,264 past 4 GiB.
    for (int64_t ms : {INT64_C(24347900), INT64_C(24348000), INT64_C(48695800), INT64_C(100000000000000), INT64_MAX,
                       INT64_C(-1), INT64_MIN})
        EXPECT_EQ(SeekSoundToTime(ms, handle), -1) << ms;
    // No refused seek moved the position.
    EXPECT_EQ(GetSoundPosition(handle), 4000);
    // 1500 ms is 66150 frames * 4 bytes = 264600 bytes.
    EXPECT_EQ(SeekSoundToTime(1500, handle), 0);
    EXPECT_EQ(GetSoundPosition(handle), 264600);

    // The same limits are checked on a stream built from the same image.
    param_.DataType = 2;
    const HandleValue stream = LoadImage(image);
    ASSERT_GE(stream, 0);
    ASSERT_EQ(Record(stream)->IsStream, 1);
    EXPECT_EQ(SeekSoundToTime(24347900, stream), -1);
    EXPECT_EQ(SeekSoundToTime(-1, stream), -1);
    EXPECT_EQ(SetSoundPosition((INT64_C(1) << 32) + 4000, stream), -1);
    EXPECT_EQ(SeekSoundToTime(1500, stream), 0);
    EXPECT_EQ(GetSoundPosition(stream), 264600);
}

// A load asking for no buffer at all keeps the data and has nothing to play, from a file as from
// memory; its deletion leaves nothing behind.
TEST_F(SoundHandleTest, LoadWithBufferCountZeroHasNoBuffers)
{
    // The block count is taken before either load so the final check covers both handles
    // completely.
    const int32_t blocks = Memory_GetBlockCount();
    const std::vector<uint8_t> image = WaveImage(Pcm16(DistinctFrames(4410, 2)), PcmFormat(2, 16, 44100));
    const std::string wave = WorkFolder() + "/nobuffer.wav";
    WriteFile(wave, image.data(), image.size());
    const HandleValue fromMemory = LoadImage(image, 0);
    // The third argument 0 asks the file load for no buffer, like the second argument of LoadImage
    // above.
    const HandleValue fromFile = LoadSoundFromFileWithParam(&param_, WindowsPath(wave).c_str(), 0, -1, 0, 0);
    for (HandleValue handle : {fromMemory, fromFile}) {
        ASSERT_GE(handle, 0);
        const SoundHandle* sound = Record(handle);
        EXPECT_EQ(sound->IsStream, 0);
        EXPECT_EQ(sound->BufferCount, 0);
        // Every slot up to SOUND_HANDLE_BUFFER_MAX stays unused, not just the first BufferCount.
        for (int i = 0; i < SOUND_HANDLE_BUFFER_MAX; i++) EXPECT_EQ(sound->Buffers[i].Valid, 0) << "buffer " << i;
        EXPECT_EQ(GetSoundSampleCount(handle, 0), 4410);
        // 4410 frames at 44100 Hz are 100 ms; length and sample count come from the kept data, not
        // from a buffer.
        EXPECT_EQ(GetSoundLengthMs(handle), 100);
        EXPECT_EQ(StartSoundPlayback(handle, SoundPlayType_Back, 0), -1) << "nothing to play";
        EXPECT_EQ(IsSoundPlaying(handle), 0);
        EXPECT_EQ(Handle_Delete(handle, 0, 0), 0);
    }
    // An equal count means deleting both handles freed every block their loads allocated.
    EXPECT_EQ(Memory_GetBlockCount(), blocks);
}

TEST_F(SoundHandleTest, LongSoundsAndFoundLoopPointsBecomeStreams)
{
    // 181 s of 8-bit mono at 8,000 Hz.
    std::vector<uint8_t> pcm(181 * 8000);
    // Unsigned 8-bit samples centred on 128: i % 50 - 25 runs from -25 to 24, so values stay
    // between 103 and 152.
    for (size_t i = 0; i < pcm.size(); i++) pcm[i] = (uint8_t)(128 + (int)(i % 50) - 25);
    const HandleValue longSound = LoadImage(WaveImage(pcm, PcmFormat(1, 8, 8000)));
    ASSERT_GE(longSound, 0);
    // 181 s is long enough to stream, and the stream keeps no decoded PCM.
    EXPECT_EQ(Record(longSound)->IsStream, 1);
    EXPECT_EQ(Record(longSound)->Pcm, nullptr);
    EXPECT_EQ(GetSoundSampleCount(longSound, 0), 181 * 8000);
    // The same data cut to 180 s loads as a normal sound, so the limit lies between the two
    // lengths.
    pcm.resize(180 * 8000);
    const HandleValue shorter = LoadImage(WaveImage(pcm, PcmFormat(1, 8, 8000)));
    ASSERT_GE(shorter, 0);
    EXPECT_EQ(Record(shorter)->IsStream, 0);

    const SoundTest::Bytes ogg = SoundTest::ReadFixture("vorbis.ogg");
    ASSERT_FALSE(ogg.empty());
    const HandleValue looped = LoadImage(ogg);
    ASSERT_GE(looped, 0);
    EXPECT_EQ(Record(looped)->IsStream, 1) << "the Ogg Vorbis loop comments make a stream";
    // The fixture's loop comments give the loop start and count read here.
    EXPECT_EQ(Record(looped)->Sources[0].LoopStartSample, 44100);
    EXPECT_EQ(Record(looped)->Sources[0].LoopCount, 255);

    // 100 bytes of value 7 match no format, so the load fails with -1.
    EXPECT_EQ(LoadImage(std::vector<uint8_t>(100, 7)), -1) << "no converter takes it";
    EXPECT_EQ(LoadSoundFromFileWithParam(&param_, L"Z:\\no\\such\\sound.wav", 1, -1, 0, 0), -1);
}

// An Ogg file tells its length from the position of its last page, before a sample is decoded. A file
// whose last page claims more than three minutes is streamed on that word alone, however little audio
// its pages really hold: the length is never learnt by decoding the whole file first.
TEST_F(SoundHandleTest, TheLengthThatDecidesStreamingIsTheReportedOne)
{
    // Three seconds over several pages; the file's loop comments are not asked for.
    SoundTest::Bytes ogg = SoundTest::ReadFixture("vorbis.ogg");
    ASSERT_GT(ogg.size(), 100u);
    // Without loop comments only the length can make the file a stream, and three seconds load as
    // a normal sound.
    param_.LoopAreaOff = 1;
    const HandleValue plain = LoadImage(ogg);
    ASSERT_GE(plain, 0);
    EXPECT_EQ(Record(plain)->IsStream, 0);
    // The real sample count, decoded from the unaltered file, is kept for the failure message
    // below.
    const int64_t realSamples = GetSoundSampleCount(plain, 0);
    ASSERT_GT(realSamples, 0);

    // The sample rate from the identification header; the last page's position made 181 s.
    const uint8_t vorbisId[7] = {1, 'v', 'o', 'r', 'b', 'i', 's'};
    const auto id = std::search(ogg.begin(), ogg.end(), vorbisId, vorbisId + 7);
    ASSERT_NE(id, ogg.end());
    uint32_t rate;
    memcpy(&rate, &*(id + 12), 4);
    // Scans for the last "OggS" capture pattern that still has a full 27-byte page header after
    // it.
    size_t last = ogg.size();
    for (size_t at = 0; at + 27 <= ogg.size(); at++)
        if (memcmp(&ogg[at], "OggS", 4) == 0) last = at;
    ASSERT_LT(last, ogg.size());
    // The granule position at page offset 6 holds the last sample number; rate * 181 claims 181 s.
    const int64_t claimed = (int64_t)rate * 181;
    memcpy(&ogg[last + 6], &claimed, 8);
    // The page checksum: CRC-32 with polynomial 0x04C11DB7, not reflected, over the page with the
    // checksum field zero.
    size_t pageSize = 27 + ogg[last + 26];
    for (int i = 0; i < ogg[last + 26]; i++) pageSize += ogg[last + 27 + i];
    // The last page must end the file, or the patched length and checksum would cover the wrong
    // bytes.
    ASSERT_EQ(last + pageSize, ogg.size());
    // The checksum field at page offset 22 must be zero while the CRC is computed.
    memset(&ogg[last + 22], 0, 4);
    uint32_t crc = 0;
    // Each byte is XORed into the top byte of the register, then shifted out bit by bit with the
    // polynomial applied on a carry.
    for (size_t i = 0; i < pageSize; i++) {
        crc ^= (uint32_t)ogg[last + i] << 24;
        for (int bit = 0; bit < 8; bit++) crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
    }
    // The result goes back into offset 22 so the modified page still passes its check.
    memcpy(&ogg[last + 22], &crc, 4);

    const HandleValue claimedLong = LoadImage(ogg);
    ASSERT_GE(claimedLong, 0);
    EXPECT_EQ(Record(claimedLong)->IsStream, 1) << "decided by the reported length (the data holds "
                                                << realSamples << " samples)";
    EXPECT_EQ(Record(claimedLong)->Pcm, nullptr);
    // The reported length, just over rate * 180, is used rather than the three seconds the pages
    // really hold.
    EXPECT_GT(GetSoundSampleCount(claimedLong, 0), (int64_t)rate * 180);
}

TEST(SoundLoopTagTest, TextsAndWhatTheyGive)
{
    struct Case {
        const wchar_t* Text;
        int Result;
        int64_t Start, End;
    };
    // LOOPLENGTH adds to the start (1000 + 500 = 1500) while LOOPEND is the end itself; an end at
    // or before the start fails. Spaces, ';' and leading text are allowed, but LOOPSTART must come
    // first and be followed by a complete LOOPLENGTH or LOOPEND pair.
    const Case cases[] = {
        {L"LOOPSTART=1000 LOOPLENGTH=500", 0, 1000, 1500},
        {L"LOOPSTART=1000\r\nLOOPEND=4000", 0, 1000, 4000},
        {L"LOOPSTART=1000 LOOPEND=800", -1, 0, 0},
        {L"LOOPSTART=1000 LOOPEND=1000", -1, 0, 0},
        {L"xx LOOPSTART = 7 ; LOOPLENGTH = 3", 0, 7, 10},
        {L"LOOPSTART=1000", -1, 0, 0},            // a first value at the very end of the text
        {L"LOOPSTART=1000 ", -1, 0, 0},
        {L"LOOPLENGTH=5 LOOPSTART=1", -1, 0, 0},
        {L"LOOPSTART=5 LOOPX=9", -1, 0, 0},
        {L"LOOPSTART=5 LOOPEND", -1, 0, 0},
        {L"", -1, 0, 0},
    };
    for (const Case& c : cases) {
        // The index of the case in the table labels failures.
        SCOPED_TRACE(&c - cases);
        int64_t start = 0, end = 0;
        EXPECT_EQ(Sound_LoopTagFile_Parse(c.Text, &start, &end), c.Result);
        // Start and end are compared only for successful cases.
        if (c.Result == 0) {
            EXPECT_EQ(start, c.Start);
            EXPECT_EQ(end, c.End);
        }
    }
    wchar_t name[64];
    // Only the extension after the last dot of the file name is replaced; the dot in the folder
    // name "a.b" is kept.
    ASSERT_EQ(Sound_LoopTagFile_MakeName(L"C:\\a.b\\music.ogg", name, sizeof(name)), 0);
    EXPECT_STREQ(name, L"C:\\a.b\\music_loop.txt");
    // A name without an extension gets "_loop.txt" appended.
    ASSERT_EQ(Sound_LoopTagFile_MakeName(L"music", name, sizeof(name)), 0);
    EXPECT_STREQ(name, L"music_loop.txt");
    // A size of 10 is too small for the result, so the call fails.
    EXPECT_EQ(Sound_LoopTagFile_MakeName(L"music.wav", name, 10), -1);
}

TEST_F(SoundHandleTest, LoopTagFilesInEveryEncoding)
{
    const std::string base = WorkFolder() + "/tag";
    struct Case {
        std::vector<uint8_t> Bytes;
        int64_t Start, End;
    };
    const char ascii[] = "LOOPSTART=20 LOOPLENGTH=30";
    // Each variant starts with its byte order mark: FF FE for UTF-16LE, FE FF for UTF-16BE and EF
    // BB BF for UTF-8.
    std::vector<uint8_t> utf16le = {0xFF, 0xFE}, utf16be = {0xFE, 0xFF}, utf8 = {0xEF, 0xBB, 0xBF};
    for (const char* p = ascii; *p; p++) {
        // Each ASCII character becomes two bytes, low byte first for LE and high byte first for
        // BE.
        utf16le.insert(utf16le.end(), {(uint8_t)*p, 0});
        utf16be.insert(utf16be.end(), {0, (uint8_t)*p});
        utf8.push_back((uint8_t)*p);
    }
    // Shift-JIS without a prefix, with a double-byte character before the tags.
    std::vector<uint8_t> sjis = {0x83, 0x8B, 0x81, 0x5B, 0x83, 0x76, ' '};
    // The tag text follows the prefix bytes, without its terminating NUL.
    sjis.insert(sjis.end(), ascii, ascii + sizeof(ascii) - 1);
    // Every readable case gives 20 and 20 + 30 = 50; the last holds only "LO", and its Start of -1
    // marks a case expected to fail.
    const Case cases[] = {{utf16le, 20, 50}, {utf16be, 20, 50}, {utf8, 20, 50}, {sjis, 20, 50}, {{'L', 'O'}, -1, -1}};
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(i);
        const std::string path = base + std::to_string(i++) + "_loop.txt";
        WriteFile(path, c.Bytes.data(), c.Bytes.size());
        int64_t start = -1, end = -1;
        EXPECT_EQ(Sound_LoopTagFile_Read(WindowsPath(path).c_str(), &start, &end), c.Start < 0 ? -1 : 0);
        if (c.Start >= 0) {
            EXPECT_EQ(start, c.Start);
            EXPECT_EQ(end, c.End);
        }
    }
    int64_t start = 0, end = 0;
    // A missing tag file is a failure, not an empty result.
    EXPECT_EQ(Sound_LoopTagFile_Read(WindowsPath(base + "-missing_loop.txt").c_str(), &start, &end), -1);
}

TEST_F(SoundHandleTest, EveryCallOnADeadHandleGivesMinusOne)
{
    const std::vector<uint8_t> image = WaveImage(Pcm16(DistinctFrames(4410, 2)), PcmFormat(2, 16, 44100));
    const HandleValue deleted = LoadImage(image);
    ASSERT_GE(deleted, 0);
    param_.DataType = 2;
    const HandleValue deletedStream = LoadImage(image);
    ASSERT_GE(deletedStream, 0);
    // Both handles are deleted before the live handle is loaded.
    ASSERT_EQ(Handle_Delete(deleted, 0, 0), 0);
    ASSERT_EQ(Handle_Delete(deletedStream, 0, 0), 0);
    const HandleValue live = LoadImage(image);
    ASSERT_GE(live, 0);
    // A handle of another type is valid in itself but must still be refused by the sound calls.
    const HandleValue softSound = Handle_New(HandleType_SoftSound, 0, -1);
    ASSERT_GE(softSound, 0);
    // The live handle with the bit at HandleValue_CheckShift flipped differs from a live value in
    // that bit alone.
    const HandleValue dead[] = {deleted, deletedStream, -1, 0, softSound, live ^ (1 << HandleValue_CheckShift),
                                Handle_MakeValue(HandleType_Sound, 3, 32767)};
    const std::string wave = WorkFolder() + "/dead.wav";
    WriteFile(wave, image.data(), image.size());
    const std::wstring wavePath = WindowsPath(wave);

    // Each entry pairs a call name, used in the failure message, with a wrapper widening its
    // result to int64_t so every call compares against -1 the same way.
    const std::pair<const char*, std::function<int64_t(HandleValue)>> calls[] = {
        {"StartSoundPlayback", [](HandleValue h) { return StartSoundPlayback(h, SoundPlayType_Back, 1); }},
        {"StopSoundPlayback", [](HandleValue h) { return StopSoundPlayback(h, 0); }},
        {"IsSoundPlaying", [](HandleValue h) { return IsSoundPlaying(h); }},
        {"GetSoundFrequency", [](HandleValue h) { return GetSoundFrequency(h); }},
        {"GetSoundSampleCount", [](HandleValue h) { return GetSoundSampleCount(h, 0); }},
        {"GetSoundLengthMs", [](HandleValue h) { return GetSoundLengthMs(h); }},
        {"GetSoundPosition", [](HandleValue h) { return GetSoundPosition(h); }},
        {"SetSoundPosition", [](HandleValue h) { return SetSoundPosition(0, h); }},
        {"SeekSoundToTime", [](HandleValue h) { return SeekSoundToTime(0, h); }},
        {"SetSoundVolume", [](HandleValue h) { return SetSoundVolume(5000, h); }},
        {"SetSoundPan", [](HandleValue h) { return SetSoundPan(0, h); }},
        {"SetSoundFrequency", [](HandleValue h) { return SetSoundFrequency(0, h); }},
        {"GetSoundChannelVolume", [](HandleValue h) { return GetSoundChannelVolume(0, h); }},
        {"GetSoundPan", [](HandleValue h) { return GetSoundPan(h); }},
        {"Sound_SetLoopAreaSamples", [](HandleValue h) { return Sound_SetLoopAreaSamples(10, 20, h, 0); }},
        {"Sound_SetLoopAreaTime", [](HandleValue h) { return Sound_SetLoopAreaTime(1, 2, h, 0); }},
        {"Sound_SetLoopStartSample", [](HandleValue h) { return Sound_SetLoopStartSample(-1, h, 0); }},
        {"Sound_SetLoopEndSample", [](HandleValue h) { return Sound_SetLoopEndSample(-1, h, 0); }},
        {"Sound_SetLoopStartTime", [](HandleValue h) { return Sound_SetLoopStartTime(1, h, 0); }},
        {"Sound_SetLoopEndTime", [](HandleValue h) { return Sound_SetLoopEndTime(1, h, 0); }},
        {"Sound_RecreateAsStream", [](HandleValue h) { return Sound_RecreateAsStream(h); }},
        {"Sound_Stream_GetPlayedBytes", [](HandleValue h) { return Sound_Stream_GetPlayedBytes(h); }},
        {"Sound_Stream_Seek", [](HandleValue h) { return Sound_Stream_Seek(0, h, 0); }},
        {"Sound_Stream_Stop", [](HandleValue h) { return Sound_Stream_Stop(h, 0); }},
        {"Sound_Stream_IsPlaying", [](HandleValue h) { return Sound_Stream_IsPlaying(h); }},
        {"Sound_Stream_Prepare", [](HandleValue h) { return Sound_Stream_Prepare(h, 0); }},
        {"Sound_Stream_Refill", [](HandleValue h) { return Sound_Stream_Refill(h, 0); }},
        {"Sound_Stream_SeekToTime", [](HandleValue h) { return Sound_Stream_SeekToTime(0, h); }},
        {"Sound_Stream_AddFromFile", [&](HandleValue h) {
             // The dead handle is passed where these calls take the stream handle to add to.
             return Sound_Stream_AddFromFile(&param_, wavePath.c_str(), 0, h, 2, -1, 0);
         }},
        {"Sound_Stream_AddFromMemImage", [&](HandleValue h) {
             return Sound_Stream_AddFromMemImage(&param_, image.data(), (int64_t)image.size(), 0, h, 2, -1, 0);
         }},
        {"LoadSoundFromMemImageWithParam", [&](HandleValue h) {
             return (int64_t)LoadSoundFromMemImageWithParam(&param_, 0, h, image.data(), (int64_t)image.size(), 1, -1, 0, 0);
         }},
    };
    for (const auto& call : calls) {
        // Every call is tried with every dead value; the hex print identifies the value that
        // failed.
        for (HandleValue h : dead) EXPECT_EQ(call.second(h), -1) << call.first << " on 0x" << std::hex << h;
    }
    // The live handle is untouched and still answers.
    EXPECT_EQ(IsSoundPlaying(live), 0);
    EXPECT_EQ(GetSoundSampleCount(live, 0), 4410);
    // The handle of another type was created only for this test and is deleted here.
    Handle_Delete(softSound, 0, 0);
}

TEST_F(SoundHandleTest, HundredAsynchronousLoadsWithDeletesLeakNothing)
{
    const std::string wave = WorkFolder() + "/async.wav";
    const std::vector<uint8_t> image = WaveImage(Pcm16(DistinctFrames(8000, 2)), PcmFormat(2, 16, 44100));
    WriteFile(wave, image.data(), image.size());
    // 64 bytes of value 3 that no converter accepts, so these loads fail once their jobs run.
    const std::vector<uint8_t> broken(64, 3);
    const std::wstring path = WindowsPath(wave);

    const int32_t blocksBefore = Memory_GetBlockCount();
    // Setup happens in order: preparation with the current thread as the main thread, then four
    // worker threads; the end of the test undoes it in reverse, stopping the threads before
    // finishing.
    ASSERT_EQ(ASyncLoad_Prepare(Thread_GetCurrentId()), 0);
    ASSERT_EQ(ASyncLoad_StartThreads(4), 0);
    std::vector<HandleValue> kept;
    for (int i = 0; i < 100; i++) {
        SoundLoadParam param;
        Sound_LoadParam_Init(&param);
        // DataType cycles over i % 4: 2 for 1, 3 for 3 and 0 otherwise.
        param.DataType = i % 4 == 1 ? 2 : i % 4 == 3 ? 3 : 0;
        HandleValue handle;
        // Every fifth load (i % 5 == 4) uses the broken image; the rest alternate between the
        // memory image for even i and the file for odd i.
        if (i % 5 == 4) {
            handle = LoadSoundFromMemImageWithParam(&param, 1, -1, broken.data(), (int64_t)broken.size(), 1, -1, 1, 0);
        } else if (i % 2 == 0) {
            handle = LoadSoundFromMemImageWithParam(&param, 1, -1, image.data(), (int64_t)image.size(), 2, -1, 1, 0);
        } else {
            handle = LoadSoundFromFileWithParam(&param, path.c_str(), 2, -1, 1, 0);
        }
        ASSERT_GE(handle, 0) << i;
        if (i % 3 == 0) {
            // Deleting a broken load may fail, so only deletions of good loads are checked.
            const int deleted = Handle_Delete(handle, 0, 0);   // while it may still be loading
            if (i % 5 != 4) {
                EXPECT_EQ(deleted, 0) << i;
            }
        } else if (i % 7 == 0) {
            // A broken load answers -1 here, a good one 0.
            EXPECT_EQ(IsSoundPlaying(handle), i % 5 == 4 ? -1 : 0) << i;   // finishes the load first
            Handle_Delete(handle, 0, 0);
        } else {
            kept.push_back(handle);
        }
        // Pending delete requests are processed after every tenth load.
        if (i % 10 == 9) Handle_ProcessDeleteRequests(0);
    }
    int loaded = 0;
    for (HandleValue handle : kept) {
        const int64_t samples = GetSoundSampleCount(handle, 0);
        if (samples < 0) continue;   // the broken images fail and drop their handle
        EXPECT_EQ(samples, 8000);
        EXPECT_EQ(StartSoundPlayback(handle, SoundPlayType_Back, 1), 0);
        loaded++;
    }
    // 56 of the 100 loads are kept and 11 of them use the broken image, so 45 good loads can
    // answer; the check asks for at least 40.
    EXPECT_GE(loaded, 40);
    PlayFrames(2000);
    for (HandleValue handle : kept) Handle_Delete(handle, 0, 0);
    // Up to 500 rounds of 2 ms serve main-thread requests and deletions until no load is pending
    // and no sound delete request remains.
    for (int i = 0; i < 500 && (ASyncLoad_GetPendingCount() != 0 || HandleManagerTable[HandleType_Sound].DeleteRequestCount != 0); i++) {
        ASyncLoad_ServeMainThreadRequests();
        Handle_ProcessDeleteRequests(0);
        Sleep(2);
    }
    // No sound handle survives the deletions.
    EXPECT_EQ(HandleManagerTable[HandleType_Sound].Count, 0);
    EXPECT_EQ(ASyncLoad_StopThreads(), 0);
    EXPECT_EQ(ASyncLoad_Finish(), 0);
    // An equal block count means every load, including failed and deleted ones, freed all its
    // memory.
    EXPECT_EQ(Memory_GetBlockCount(), blocksBefore) << "every block of the loads was freed";
}

// Looped sounds of each kind, played over many wraps in mixer blocks of changing sizes with the stream
// service run before each block (as the processing thread runs between device blocks): every output
// frame is the source frame the loop names, none lost, repeated or silenced at a wrap, also for a
// loop far shorter than a stream's lead.
struct LoopKind {
    // The test name shown for the case.
    const char* Name;
    int Kind;  // 0: a normal sound played with play type 3; 1: a "smpl" chunk; 2: a "_loop.txt" file
    // Loop range in frames; the end is exclusive, as in LoopedSourceFrame.
    int LoopStart, LoopEnd;
};

// The fixture joined with the LoopKind parameter.
class SoundLoopTest : public SoundHandleTest, public ::testing::WithParamInterface<LoopKind> {};

TEST_P(SoundLoopTest, PlaysSampleForSampleOverManyWraps)
{
    const LoopKind& c = GetParam();
    // 120000 frames make 20 passes over a 6000-frame loop, and about 392 wraps of the 300-frame
    // loop from 2000 to 2300.
    constexpr int frames = 6000, played = 120000;
    const std::vector<int16_t> source = DistinctFrames(frames, 2);
    std::vector<uint8_t> image = WaveImage(Pcm16(source), PcmFormat(2, 16, 44100));
    if (c.Kind == 1) {
        // A "smpl" chunk after the data: its first sample loop's start and end at body offsets 44 and 48.
        uint8_t chunk[8 + 60] = {'s', 'm', 'p', 'l', 60};
        chunk[8 + 28] = 1;  // one sample loop
        memcpy(chunk + 8 + 44, &c.LoopStart, 4);
        memcpy(chunk + 8 + 48, &c.LoopEnd, 4);
        image.insert(image.end(), chunk, chunk + sizeof(chunk));
        // The RIFF size at offset 4 counts everything after the first 8 bytes, so it must grow
        // with the appended chunk.
        const uint32_t riffSize = (uint32_t)image.size() - 8;
        memcpy(image.data() + 4, &riffSize, 4);
    }
    HandleValue handle;
    if (c.Kind == 2) {
        const std::string wave = WorkFolder() + "/wrapped.wav";
        WriteFile(wave, image.data(), image.size());
        // This kind uses LOOPEND rather than LOOPLENGTH.
        const std::string tag = "LOOPSTART=" + std::to_string(c.LoopStart) + "\r\nLOOPEND=" + std::to_string(c.LoopEnd) + "\r\n";
        WriteFile(WorkFolder() + "/wrapped_loop.txt", tag.data(), tag.size());
        handle = LoadSoundFromFileWithParam(&param_, WindowsPath(wave).c_str(), 1, -1, 0, 0);
    } else {
        handle = LoadImage(image);
    }
    ASSERT_GE(handle, 0);
    // Only the play-type case stays a normal sound; a loop found in the image or in a tag file
    // makes a stream.
    ASSERT_EQ(Record(handle)->IsStream, c.Kind == 0 ? 0 : 1);
    ASSERT_EQ(StartSoundPlayback(handle, SoundPlayType_Loop, 1), 0);

    std::vector<int16_t> out;
    // Block sizes cycle through these five, so wraps fall at varying offsets within a block; the
    // last block is cut to what remains.
    const int blocks[] = {441, 735, 97, 1024, 480};
    for (int done = 0, i = 0; done < played; i++) {
        const int count = std::min(blocks[i % 5], played - done);
        // The stream service runs before each block, in the same order as the processing thread
        // runs between device blocks.
        Sound_ProcessStreamsAll();
        const std::vector<uint8_t> block = Render(Device16, count);
        // Each rendered block holds 2 * count samples of interleaved stereo.
        out.insert(out.end(), (const int16_t*)block.data(), (const int16_t*)block.data() + 2 * count);
        done += count;
    }
    ExpectLoopedOutput(out.data(), played, source, c.LoopStart, c.LoopEnd);
    // For the short loop: 2000 + (120000 - 2300) % 300 = 2100 frames, or 8400 bytes; for
    // PlayType3, 120000 % 6000 = 0.
    EXPECT_EQ(GetSoundPosition(handle), (int64_t)LoopedSourceFrame(played, c.LoopStart, c.LoopEnd) * 4)
        << "the position follows the wraps";
    EXPECT_EQ(StopSoundPlayback(handle, 0), 0);
    EXPECT_EQ(Handle_Delete(handle, 0, 0), 0);
}

// Each case's Name becomes its test name.
INSTANTIATE_TEST_SUITE_P(Kinds, SoundLoopTest,
                         ::testing::Values(LoopKind{"PlayType3", 0, 0, 6000}, LoopKind{"SmplChunk", 1, 1000, 5000},
                                           LoopKind{"ShortSmplLoop", 1, 2000, 2300}, LoopKind{"LoopTagFile", 2, 1500, 4000}),
                         [](const ::testing::TestParamInfo<LoopKind>& info) { return std::string(info.param.Name); });

}  // namespace
