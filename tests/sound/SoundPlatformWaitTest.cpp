// Waits on the platform's decoders are bounded: a Media Foundation reader that never answers (a
// scripted MFCreateSourceReaderFromByteStream in the system function table) makes a load return -1
// within the time limit, and the byte stream the platform keeps touches nothing once it is given up;
// a reader rebuilt after a failed read never overlaps the old one's reads; damaged files of the
// library's own kinds are refused without the platform; a loop over damaged files finishes; and in
// the device run a graph that never answers while it is built, reconnected or run (a scripted filter
// graph around the system's) ends the DirectShow MP3 set-up within the same limit.
#include <gtest/gtest.h>

#include <memory>

#include "ScriptedSourceReader.h"
#include "SoundCaptureSupport.h"
#include "SoundConvertTestSupport.h"
#include "SoundHandleTestSupport.h"
#include "../foundation/BlockCountWait.h"
#include "../foundation/LogReadBack.h"
#include "foundation/VtMemory.h"
#include "foundation/VtWinAPI.h"
#include "movie/VtMediaCall.h"
#include "movie/VtMovieMediaFoundation.h"
#include "sound/VtSoundConvertMF.h"

#include <mferror.h>

#include "../fakes/stuck_graph/StuckFilterGraph.h"

using namespace Vantrel;
using namespace SoundTest;
using FoundationTest::BlocksReturnTo;  // the platform's first use may also free a block the library had cached

namespace {

int32_t Only(int32_t converter) { return ~converter; }

// How long a bounded call may take in all: the limit and the thread hand-over around it.
constexpr DWORD GiveUpBound = MediaCall_TimeLimitMs + 2000;

bool LogHas(const std::wstring& log, const wchar_t* text) { return log.find(text) != std::wstring::npos; }

// Has the platform answer a first call (a real decode through Media Foundation), so that the calls
// after it have the time limit, not the longer one of the process's first call.
void WarmPlatform()
{
    const SoundTest::Bytes file = SoundTest::ReadFixture("flac.flac");
    SoundTest::MemorySource source(file);
    Vantrel::SoundConvertRecord record = {};
    ASSERT_EQ(0, Vantrel::SoundConvert_Setup(&record, source.Get(), ~Vantrel::SoundConvertDisable_MediaFoundation, 2, 0));
    Vantrel::SoundConvert_Close(&record);
    ASSERT_EQ(MediaCall_TimeLimitMs, MediaCall_TimeLimit());
}

// A call given up took the time limit, and not much more.
void ExpectGivenUpInTime(DWORD took)
{
    EXPECT_GE(took + 50, MediaCall_TimeLimitMs);
    EXPECT_LT(took, GiveUpBound);
}

// Sets a Media Foundation converter up over the source and runs it into a read the platform does not
// answer: the read is given up within its limit, the data ends, and the log says so.
void RunIntoAReadGivenUp(SoundConvertRecord* record, MemorySource& source)
{
    ASSERT_EQ(0, SoundConvert_Setup(record, source.Get(), Only(SoundConvertDisable_MediaFoundation), 2, 0));
    const DWORD started = GetTickCount();
    uint8_t some[4096];
    EXPECT_EQ(0, SoundConvert_Run(record, some, sizeof(some)));
    ExpectGivenUpInTime(GetTickCount() - started);
    EXPECT_EQ(1, SoundConvert_IsEnd(record));
    EXPECT_TRUE(LogHas(FoundationTest::ReadLog(), L"Media Foundation の音声デコーダーが時間内に応答しなかったため中止しました\r\n"));
}

// ---- A reader creation that never answers ----------------------------------------------------------

// The scripted platform: it keeps the byte stream it is given and answers only when the test lets it
// go; then it tries the stream as a platform thread that wakes up late would.
struct StuckPlatform {
    HANDLE Entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE Go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE Finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HRESULT LateRead = S_OK, LateSeek = S_OK, LatePosition = S_OK, LateBeginRead = S_OK;
    BOOL LateEnd = FALSE;
    ~StuckPlatform()
    {
        CloseHandle(Entered);
        CloseHandle(Go);
        CloseHandle(Finished);
    }
};
StuckPlatform* stuck = nullptr;

HRESULT WINAPI StuckCreateReader(IMFByteStream* stream, IMFAttributes*, IMFSourceReader** reader)
{
    *reader = nullptr;
    stream->AddRef();
    SetEvent(stuck->Entered);
    WaitForSingleObject(stuck->Go, INFINITE);
    uint8_t bytes[64];
    ULONG got = 0;
    QWORD position = 0;
    stuck->LateRead = stream->Read(bytes, sizeof(bytes), &got);
    stuck->LateSeek = stream->Seek(msoBegin, 16, 0, &position);
    stuck->LatePosition = stream->GetCurrentPosition(&position);
    stream->IsEndOfStream(&stuck->LateEnd);
    stuck->LateBeginRead = stream->BeginRead(bytes, sizeof(bytes), nullptr, nullptr);
    stream->Release();
    SetEvent(stuck->Finished);
    return E_FAIL;
}

class SoundPlatformWaitTest : public SoundHandleTestSupport::SoundHandleTest {
protected:
    void SetUp() override
    {
        SoundHandleTest::SetUp();
        WinAPI_EnsureLoaded();
        realCreate_ = WinAPITable.MFCreateSourceReaderFromByteStream;
    }
    void TearDown() override
    {
        WinAPITable.MFCreateSourceReaderFromByteStream = realCreate_;
        // The files given up here are loaded again by other tests.
        MediaCall_Input_ForgetAll();
        SoundHandleTest::TearDown();
    }
    WinAPI_MFCreateSourceReaderFromByteStreamProc realCreate_ = nullptr;
    SoundCapture::ComScope com_;
};

}  // namespace

// The load gives up within the time limit, says so in the log, and frees its image; when the platform
// wakes up later, the byte stream it kept reads, seeks and reports nothing (the image is gone: a read
// of it would fault), and everything the load made is freed once the platform lets go.
TEST_F(SoundPlatformWaitTest, LoadGivesUpAReaderThatNeverAnswers)
{
    if (realCreate_ == nullptr || WinAPITable.MFStartup == nullptr) GTEST_SKIP() << "no Media Foundation";
    ASSERT_EQ(0, MovieWin_StartupMediaFoundation());
    WarmPlatform();
    StuckPlatform platform;
    stuck = &platform;
    FoundationTest::StartFreshLog(L"SoundPlatformWait.log");
    auto image = std::make_unique<GuardedBlock>(ReadFixture("flac.flac"));
    ASSERT_GT(image->Size(), 1000u);
    const int32_t blocks = Memory_GetBlockCount();
    WinAPITable.MFCreateSourceReaderFromByteStream = StuckCreateReader;
    param_.ConvertDisableFlags = Only(SoundConvertDisable_MediaFoundation);

    const DWORD started = GetTickCount();
    EXPECT_EQ(-1, LoadSoundFromMemImageWithParam(&param_, 1, -1, image->Data(), image->Size(), 1, -1, 0, 0));
    const DWORD took = GetTickCount() - started;
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(platform.Entered, 0)) << "the platform was asked";
    ExpectGivenUpInTime(took);
    const std::wstring log = FoundationTest::ReadLog();
    EXPECT_TRUE(LogHas(log, L"Media Foundation のソースリーダーの作成が時間内に終わらなかったため中止しました\r\n"));
    EXPECT_TRUE(LogHas(log, L"音声ファイルのＰＣＭへの変換に失敗しました\r\n"));

    image.reset();
    SetEvent(platform.Go);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(platform.Finished, 10000));
    EXPECT_EQ(E_FAIL, platform.LateRead);
    EXPECT_EQ(E_FAIL, platform.LateSeek);
    EXPECT_EQ(E_FAIL, platform.LatePosition);
    EXPECT_EQ(E_FAIL, platform.LateBeginRead);
    EXPECT_TRUE(platform.LateEnd);
    EXPECT_TRUE(BlocksReturnTo(blocks, 3000)) << Memory_GetBlockCount() - blocks << " blocks left";
    stuck = nullptr;
}

// A detached byte stream answers nothing more and its read thread has ended; the stream under it may
// be gone.
TEST_F(SoundPlatformWaitTest, DetachedByteStreamLeavesItsStreamAlone)
{
    if (WinAPITable.MFCreateAttributes == nullptr) GTEST_SKIP() << "no Media Foundation";
    ASSERT_EQ(0, MovieWin_StartupMediaFoundation());
    Bytes data(5000, 0x5A);
    auto block = std::make_unique<GuardedBlock>(data);
    auto source = std::make_unique<MemorySource>(block->Data(), block->Size());
    Stream stream = *source->Get();
    D_SoundConvertMFByteStream* bytes = SoundConvertMF_CreateByteStream(&stream, int64_t(data.size()));
    ASSERT_NE(nullptr, bytes);
    uint8_t some[16];
    ULONG got = 0;
    ASSERT_EQ(S_OK, bytes->Read(some, sizeof(some), &got));
    EXPECT_EQ(16u, got);
    bytes->Detach();
    EXPECT_EQ(nullptr, bytes->ReadThread);
    EXPECT_EQ(1, bytes->ThreadEnded);
    source.reset();
    block.reset();
    QWORD position = 7;
    EXPECT_EQ(E_FAIL, bytes->Read(some, sizeof(some), &got));
    EXPECT_EQ(E_FAIL, bytes->Seek(msoCurrent, 4, 0, &position));
    EXPECT_EQ(E_FAIL, bytes->GetCurrentPosition(&position));
    EXPECT_EQ(E_FAIL, bytes->BeginRead(some, sizeof(some), nullptr, nullptr));
    BOOL end = FALSE;
    EXPECT_EQ(S_OK, bytes->IsEndOfStream(&end));
    EXPECT_TRUE(end);
    EXPECT_EQ(0u, bytes->Release());
}

namespace {

// ---- A reader whose read fails once -------------------------------------------------------------------

// A scripted source reader delivering 16-bit stereo PCM at 44,100 Hz: the first reader's reads fail
// after the set-up's read; the reader made again ends the data. With Hold given, the reads after the
// set-up's instead wait for it (a decoder that stops answering mid-stream).
struct ScriptedReader : SoundTest::ScriptedSourceReader {
    int Generation;
    int Reads = 0;
    HANDLE Hold = nullptr;
    explicit ScriptedReader(int generation, HANDLE hold = nullptr) : Generation(generation), Hold(hold) {}
    HRESULT STDMETHODCALLTYPE SetCurrentPosition(REFGUID, REFPROPVARIANT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ReadSample(DWORD, DWORD, DWORD*, DWORD* flags, LONGLONG* time, IMFSample** sample) override
    {
        *flags = 0;
        *time = 0;
        *sample = nullptr;
        // The set-up's read passes; afterwards the first reader fails and the second one has ended.
        if (Generation == 0 && Reads++ == 0) return S_OK;
        if (Hold != nullptr) {
            WaitForSingleObject(Hold, INFINITE);
            return E_FAIL;
        }
        if (Generation == 0) return E_FAIL;
        *flags = MF_SOURCE_READERF_ENDOFSTREAM;
        return S_OK;
    }
};

struct RebuildWatch {
    D_SoundConvertMFByteStream* Streams[2] = {};
    int Creations = 0;
    HRESULT OldRead = S_OK;  // a read of the old byte stream at the time the new reader is made
    LONG OldThreadEnded = 0;
};
RebuildWatch* rebuild = nullptr;

HRESULT WINAPI ScriptedCreateReader(IMFByteStream* stream, IMFAttributes*, IMFSourceReader** reader)
{
    const int generation = rebuild->Creations++;
    if (generation >= 2) return E_FAIL;
    stream->AddRef();
    rebuild->Streams[generation] = static_cast<D_SoundConvertMFByteStream*>(stream);
    if (generation == 1) {
        uint8_t bytes[4];
        ULONG got = 0;
        rebuild->OldRead = rebuild->Streams[0]->Read(bytes, 4, &got);
        rebuild->OldThreadEnded = rebuild->Streams[0]->ThreadEnded;
    }
    *reader = new ScriptedReader(generation);
    return S_OK;
}

}  // namespace

// After a failed read the reader chain is made again over the same stream: the old byte stream has
// stopped reading it (its thread ended, its reads refused) before the new one exists.
TEST_F(SoundPlatformWaitTest, RebuiltReaderNeverOverlapsTheOldByteStream)
{
    if (realCreate_ == nullptr || WinAPITable.MFCreateMediaType == nullptr) GTEST_SKIP() << "no Media Foundation";
    RebuildWatch watch;
    rebuild = &watch;
    WinAPITable.MFCreateSourceReaderFromByteStream = ScriptedCreateReader;
    Bytes data(20000, 0x11);
    MemorySource source(data);
    SoundConvertRecord record = {};
    ASSERT_EQ(0, SoundConvert_Setup(&record, source.Get(), Only(SoundConvertDisable_MediaFoundation), 2, 0));
    EXPECT_EQ(SoundConvertKind_MediaFoundation, record.Kind);
    EXPECT_EQ(0u, RunToEnd(&record).size());
    EXPECT_EQ(2, watch.Creations) << "one rebuild after the failed read";
    EXPECT_EQ(E_FAIL, watch.OldRead);
    EXPECT_EQ(1, watch.OldThreadEnded);
    EXPECT_EQ(0, SoundConvert_Close(&record));
    for (D_SoundConvertMFByteStream* stream : watch.Streams) {
        if (stream != nullptr) {
            EXPECT_EQ(0u, stream->Release());
        }
    }
    rebuild = nullptr;
}

namespace {

HANDLE readHold = nullptr;
volatile LONG heldReaders = 0;
HRESULT WINAPI HoldingCreateReader(IMFByteStream*, IMFAttributes*, IMFSourceReader** reader)
{
    InterlockedIncrement(&heldReaders);
    *reader = new ScriptedReader(0, readHold);
    return S_OK;
}

}  // namespace

// A decoder that stops answering mid-stream (refills run under the Sound lock): the read is given up
// within the time limit and the data ends there, without a new reader; the reader goes once the
// platform answers.
TEST_F(SoundPlatformWaitTest, ReadThatNeverAnswersEndsTheData)
{
    if (realCreate_ == nullptr || WinAPITable.MFCreateMediaType == nullptr) GTEST_SKIP() << "no Media Foundation";
    readHold = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    heldReaders = 0;
    WinAPITable.MFCreateSourceReaderFromByteStream = HoldingCreateReader;
    FoundationTest::StartFreshLog(L"SoundPlatformWaitRead.log");
    const int32_t blocks = Memory_GetBlockCount();
    {
        Bytes data(20000, 0x22);
        MemorySource source(data);
        SoundConvertRecord record = {};
        RunIntoAReadGivenUp(&record, source);
        if (HasFatalFailure()) return;
        EXPECT_EQ(1, heldReaders) << "no reader is made again for a stuck platform";
        EXPECT_EQ(0, SoundConvert_Close(&record));
    }
    SetEvent(readHold);
    EXPECT_TRUE(BlocksReturnTo(blocks, 3000)) << Memory_GetBlockCount() - blocks << " blocks left";
    CloseHandle(readHold);
    readHold = nullptr;
}

namespace {

// Counts the platform readers asked for; the refusing one answers as the platform does for a file it
// has no source for, the passing one hands each request on to the platform.
int platformReaders = 0;
WinAPI_MFCreateSourceReaderFromByteStreamProc platformCreate = nullptr;
HRESULT WINAPI CountingCreateReader(IMFByteStream* stream, IMFAttributes* attributes, IMFSourceReader** reader)
{
    ++platformReaders;
    return platformCreate(stream, attributes, reader);
}
HRESULT WINAPI RefusingCreateReader(IMFByteStream*, IMFAttributes*, IMFSourceReader** reader)
{
    ++platformReaders;
    *reader = nullptr;
    return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
}

// The checksum of an Ogg page (its checksum field zeroed): CRC-32 of polynomial 0x04C11DB7, most
// significant bit first, starting at 0.
uint32_t OggChecksum(const uint8_t* page, size_t size)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= uint32_t(page[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// A first Ogg page (beginning of stream) whose one packet is the given bytes, with its checksum.
Bytes OggFirstPage(const Bytes& packet)
{
    Bytes page(27, 0);
    memcpy(page.data(), "OggS", 4);
    page[5] = 2;
    page[14] = 0x2A;  // serial number
    page[26] = 1;
    page.push_back(uint8_t(packet.size()));
    page.insert(page.end(), packet.begin(), packet.end());
    const uint32_t crc = OggChecksum(page.data(), page.size());
    for (int i = 0; i < 4; ++i) page[22 + size_t(i)] = uint8_t(crc >> (8 * i));
    return page;
}

Bytes Cut(const Bytes& file, size_t bytes) { return Bytes(file.begin(), file.begin() + ptrdiff_t(std::min(bytes, file.size()))); }

Bytes Flipped(const Bytes& file, size_t at)
{
    Bytes copy = file;
    copy[at] ^= 0x40;
    return copy;
}

}  // namespace

// A file whose RIFF WAVE or Ogg Vorbis / Opus header the library recognised and found damaged, or a
// container cut short (which the platform's decoders may get stuck on for good), is refused without the
// platform's decoders; what the library cannot decode still reaches them (a
// scripted platform that has no source for it answers, and the DirectShow graph is left out: real
// platform decoders may get stuck on these).
TEST_F(SoundPlatformWaitTest, DamagedFilesOfTheLibrarysKindsNeverReachThePlatform)
{
    if (realCreate_ == nullptr || WinAPITable.MFStartup == nullptr) GTEST_SKIP() << "no Media Foundation";
    ASSERT_EQ(0, MovieWin_StartupMediaFoundation());
    const Bytes wave = ReadFixture("mono.wav");
    const Bytes vorbis = ReadFixture("vorbis.ogg");
    const Bytes opus = ReadFixture("short.opus");
    ASSERT_GT(vorbis.size(), 4000u);
    Bytes noData = wave;  // the "data" chunk renamed
    for (size_t i = 12; i + 4 < noData.size(); ++i)
        if (memcmp(&noData[i], "data", 4) == 0) {
            memcpy(&noData[i], "dxta", 4);
            break;
        }
    ASSERT_EQ(0, memcmp(&wave[12], "fmt ", 4));
    Bytes noChannels = wave;  // the format chunk's channel count (its bytes 2 and 3) made 0
    noChannels[22] = noChannels[23] = 0;
    Bytes compressed = Cut(wave, 200);  // a RIFF WAVE of a codec the library leaves to the platform
    compressed[20] = 0x55;
    const char flacHead[] = "\x7f" "FLAC\x01\x00\x00\x01" "fLaC";
    Bytes flac = OggFirstPage(Bytes(flacHead, flacHead + 13));  // an Ogg stream of a codec left to the platform
    Bytes vorbisPage(vorbis.begin(), vorbis.begin() + 58);  // the Vorbis file's first page checks out
    const uint32_t stored = uint32_t(vorbisPage[22]) | uint32_t(vorbisPage[23]) << 8 | uint32_t(vorbisPage[24]) << 16 |
                            uint32_t(vorbisPage[25]) << 24;
    memset(&vorbisPage[22], 0, 4);
    ASSERT_EQ(stored, OggChecksum(vorbisPage.data(), vorbisPage.size()));
    Bytes cutAvi = Cut(wave, 400);  // a RIFF AVI whose chunk says it is longer than the file
    memcpy(&cutAvi[8], "AVI ", 4);
    Bytes riffAvi = cutAvi;  // the same, its chunk as long as the file
    riffAvi[4] = uint8_t(riffAvi.size() - 8);
    riffAvi[5] = uint8_t((riffAvi.size() - 8) >> 8);
    riffAvi[6] = riffAvi[7] = 0;
    struct Case {
        const char* Name;
        Bytes Copy;
        bool ReachesPlatform;
    };
    const Case cases[] = {
        {"WAVE cut inside its header", Cut(wave, 30), false},
        {"WAVE without a data chunk", noData, false},
        {"WAVE format chunk of zero channels", noChannels, false},
        {"Ogg Vorbis cut after its first page", Cut(vorbis, 100), false},
        {"Ogg Vorbis cut inside its headers", Cut(vorbis, 2000), false},
        {"Ogg Opus cut after its first page", Cut(opus, 80), false},
        {"RIFF WAVE of another codec", compressed, true},
        {"RIFF of another form", riffAvi, true},
        {"RIFF AVI cut short", cutAvi, false},
        {"Ogg of another codec", flac, true},
        {"Ogg Vorbis with its first page's checksum broken", Flipped(vorbis, 40), false},
    };
    WinAPITable.MFCreateSourceReaderFromByteStream = RefusingCreateReader;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        platformReaders = 0;
        MemorySource source(c.Copy);
        SoundConvertRecord record = {};
        EXPECT_EQ(-1, SoundConvert_Setup(&record, source.Get(), SoundConvertDisable_Mp3DirectShow, 2, 0));
        EXPECT_EQ(c.ReachesPlatform ? 1 : 0, platformReaders);
    }
}

// Damaged copies of the kinds the users load, one after another in one process through the
// whole chain, each loaded from memory or from a file, played a moment, stopped and deleted: every
// load ends within the time limit and the loop finishes.
TEST_F(SoundPlatformWaitTest, LoopOverDamagedFilesFinishes)
{
    const Bytes vorbis = ReadFixture("vorbis.ogg");
    const Bytes wave = ReadFixture("mono.wav");
    ASSERT_GT(vorbis.size(), 4000u);
    std::vector<Bytes> copies;
    for (size_t cut : {20, 58, 100, 300, 1000, 3000, 6000}) copies.push_back(Cut(vorbis, cut));
    for (size_t at : {0, 5, 26, 28, 30, 60, 120, 400}) copies.push_back(Flipped(vorbis, at));
    for (size_t cut : {12, 40, 100, 1000}) copies.push_back(Cut(wave, cut));
    const std::string path = SoundHandleTestSupport::WorkFolder() + "/damaged.ogg";
    platformReaders = 0;
    platformCreate = realCreate_;
    if (realCreate_ != nullptr) WinAPITable.MFCreateSourceReaderFromByteStream = CountingCreateReader;
    DWORD longest = 0;
    int loaded = 0;
    const DWORD started = GetTickCount();
    for (size_t i = 0; i < copies.size(); ++i) {
        SCOPED_TRACE(i);
        const DWORD before = GetTickCount();
        HandleValue handle;
        if (i % 2 == 0) {
            handle = LoadImage(copies[i]);
        } else {
            SoundHandleTestSupport::WriteFile(path, copies[i].data(), copies[i].size());
            handle = LoadSoundFromFileWithParam(&param_, SoundHandleTestSupport::WindowsPath(path).c_str(), 1, -1, 0, 0);
        }
        longest = std::max(longest, GetTickCount() - before);
        if (handle == -1) continue;
        ++loaded;
        EXPECT_EQ(0, StartSoundPlayback(handle, 1, 1));
        SoundHandleTestSupport::PlayFrames(1323);
        EXPECT_EQ(0, StopSoundPlayback(handle, 0));
        EXPECT_EQ(0, Handle_Delete(handle, 0, 0));
    }
    printf("%lu damaged copies: %d loaded, %d reached the platform reader, longest load %lu ms, all %lu ms\n",
           (unsigned long)copies.size(), loaded, platformReaders, (unsigned long)longest, (unsigned long)(GetTickCount() - started));
    EXPECT_LT(longest, GiveUpBound);
}

namespace {
class SoundDeviceGraphWaitTest : public SoundCapture::SoundDeviceFixture {
protected:
    // The files given up here are loaded again by other tests.
    void TearDown() override
    {
        MediaCall_Input_ForgetAll();
        SoundCapture::SoundDeviceFixture::TearDown();
    }
};
}  // namespace

// The MP3 set-up gives up a graph that does not answer within the time limit -- while it is built, while
// its renderer is swapped for the null renderer (Connect), or when it is run -- says so in the log, and
// leaves the graph with everything it reads to the helper thread, which lets all of it go once the
// graph answers; no sample reaches the closed record.
TEST_F(SoundDeviceGraphWaitTest, Mp3SetupGivesUpAGraphThatNeverAnswers)
{
    WinAPI_EnsureLoaded();
    ASSERT_EQ(0, SoundConvertWin_Initialize());
    ASSERT_EQ(0, MovieWin_StartupMediaFoundation());
    WarmPlatform();
    const struct {
        const char* Name;
        unsigned Holds;
        const wchar_t* Reason;
        const wchar_t* Step;
    } cases[] = {
        {"building", StuckGraphFake::HoldBuild, L"DirectShow のフィルタグラフの構築が時間内に終わらなかったため中止しました\r\n",
         L"グラフの構築に失敗しました\r\n"},
        {"connecting the null renderer", StuckGraphFake::HoldConnect,
         L"DirectShow のフィルタグラフが時間内に応答しなかったため中止しました\r\n",
         L"既存レンダラーをNullレンダラーと交換する処理が失敗しました\r\n"},
        {"running", StuckGraphFake::HoldRun, L"DirectShow のフィルタグラフが時間内に応答しなかったため中止しました\r\n",
         L"MP3変換の途中でエラーが発生しました\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gives up the same file: the process would otherwise refuse it from the second case on.
        MediaCall_Input_ForgetAll();
        StuckGraphFake::Events events;
        events.Holds = c.Holds;
        auto file = std::make_unique<GuardedBlock>(ReadFixture("part44.mp3"));
        auto source = std::make_unique<MemorySource>(file->Data(), file->Size());
        FoundationTest::StartFreshLog(L"SoundDeviceGraphWait.log");
        const int32_t blocks = Memory_GetBlockCount();
        SoundConvertRecord record = {};
        DWORD took;
        {
            StuckGraphFake::Installed stuckGraphs(&events);
            const DWORD started = GetTickCount();
            EXPECT_EQ(-1, SoundConvert_Setup(&record, source->Get(), Only(SoundConvertDisable_Mp3DirectShow), 2, 0));
            took = GetTickCount() - started;
        }
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(events.Entered, 0)) << "the graph got there";
        ExpectGivenUpInTime(took);
        const std::wstring log = FoundationTest::ReadLog();
        EXPECT_TRUE(LogHas(log, c.Reason));
        EXPECT_TRUE(LogHas(log, c.Step));
        source.reset();
        file.reset();
        SetEvent(events.Go);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(events.Gone, 10000)) << "the graph goes once it answers";
        EXPECT_TRUE(BlocksReturnTo(blocks, 3000)) << Memory_GetBlockCount() - blocks << " blocks left";
    }
}

namespace {

// ---- A reader refused, whose last release waits ---------------------------------------------------------

// A scripted reader whose request for PCM is refused, as a platform refuses a stream it made a source
// for; its last reference waits, as the platform's source does for its threads, until let go (or 20 s),
// and notes the thread it ran on.
struct RefusingReader : ScriptedReader {
    HANDLE Go;
    DWORD* ReleasedOn;
    RefusingReader(HANDLE go, DWORD* releasedOn) : ScriptedReader(0), Go(go), ReleasedOn(releasedOn) {}
    HRESULT STDMETHODCALLTYPE SetCurrentMediaType(DWORD, DWORD*, IMFMediaType*) override { return MF_E_INVALIDMEDIATYPE; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG count = InterlockedDecrement(&References);
        if (count == 0) {
            *ReleasedOn = GetCurrentThreadId();
            WaitForSingleObject(Go, 20000);
            delete this;
        }
        return ULONG(count);
    }
};
HANDLE refusedGo = nullptr;
DWORD refusedReleasedOn = 0;
HRESULT WINAPI RefusedReaderCreation(IMFByteStream*, IMFAttributes*, IMFSourceReader** reader)
{
    *reader = new RefusingReader(refusedGo, &refusedReleasedOn);
    return S_OK;
}

}  // namespace

// A set-up that fails after the platform made its reader lets go of the reader on the converter's worker
// within the time limit, not on the loading thread (whose wait would have no limit, perhaps under the
// Sound lock).
TEST_F(SoundPlatformWaitTest, ASetupFailureLetsGoOfTheReaderOnTheWorker)
{
    if (realCreate_ == nullptr || WinAPITable.MFCreateMediaType == nullptr) GTEST_SKIP() << "no Media Foundation";
    ASSERT_EQ(0, MovieWin_StartupMediaFoundation());
    refusedGo = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    refusedReleasedOn = 0;
    WinAPITable.MFCreateSourceReaderFromByteStream = RefusedReaderCreation;
    Bytes data(20000, 0x33);
    MemorySource source(data);
    SoundConvertRecord record = {};
    const DWORD started = GetTickCount();
    EXPECT_EQ(-1, SoundConvert_Setup(&record, source.Get(), Only(SoundConvertDisable_MediaFoundation), 2, 0));
    EXPECT_LT(GetTickCount() - started, GiveUpBound);
    EXPECT_NE(0u, refusedReleasedOn);
    EXPECT_NE(GetCurrentThreadId(), refusedReleasedOn) << "the reader's last release ran on the loading thread";
    SetEvent(refusedGo);
    for (int waited = 0; waited < 10000 && MediaCall_GivenUpCount() != 0; waited += 10) Sleep(10);
    EXPECT_EQ(0, MediaCall_GivenUpCount());
    CloseHandle(refusedGo);
    refusedGo = nullptr;
}

namespace {

// ---- Calls that come back just after their limit --------------------------------------------------------

// A scripted reader whose first read after the set-up's comes back `LateMs` after it was asked, with
// nothing: a decoder that answers just after the converter gave it up (its later reads answer at once).
// Counts its destructions.
volatile LONG lateReaderDestroyed = 0;
DWORD lateReadMs = 0;
struct LateReader : ScriptedReader {
    LateReader() : ScriptedReader(0) {}
    ~LateReader() override { InterlockedIncrement(&lateReaderDestroyed); }
    HRESULT STDMETHODCALLTYPE ReadSample(DWORD stream, DWORD control, DWORD* actual, DWORD* flags, LONGLONG* time,
                                         IMFSample** sample) override
    {
        *flags = 0;
        *time = 0;
        *sample = nullptr;
        // The set-up's read passes at once.
        const int read = Reads++;
        if (read == 0) return S_OK;
        *flags = MF_SOURCE_READERF_ENDOFSTREAM;
        if (read == 1) Sleep(lateReadMs);
        return S_OK;
    }
};
HRESULT WINAPI LateReaderCreation(IMFByteStream*, IMFAttributes*, IMFSourceReader** reader)
{
    *reader = new LateReader();
    return S_OK;
}

}  // namespace

// A read that comes back just after its limit (a few milliseconds either side of the moment the converter
// gives it up): the data ends there, the log names the decoder (not the reader's making), and the
// reader, its call and the byte stream are let go of exactly once, by whichever side comes last.
TEST_F(SoundPlatformWaitTest, AReadBackJustAfterItsLimitIsLetGoOfOnce)
{
    if (realCreate_ == nullptr || WinAPITable.MFCreateMediaType == nullptr) GTEST_SKIP() << "no Media Foundation";
    ASSERT_EQ(0, MovieWin_StartupMediaFoundation());
    WarmPlatform();
    WinAPITable.MFCreateSourceReaderFromByteStream = LateReaderCreation;
    for (const DWORD late : {DWORD(0), DWORD(5), DWORD(20)}) {
        SCOPED_TRACE(late);
        lateReadMs = MediaCall_TimeLimitMs + late;
        lateReaderDestroyed = 0;
        // (A log ended and started again under the same name goes on in the same file.)
        FoundationTest::StartFreshLog((L"SoundPlatformWaitLate" + std::to_wstring(late) + L".log").c_str());
        const LONG blocks = MediaCall_BlockCount();
        {
            Bytes data(20000, 0x44);
            MemorySource source(data);
            SoundConvertRecord record = {};
            ASSERT_EQ(0, SoundConvert_Setup(&record, source.Get(), Only(SoundConvertDisable_MediaFoundation), 2, 0));
            uint8_t some[4096];
            EXPECT_EQ(0, SoundConvert_Run(&record, some, sizeof(some)));
            EXPECT_EQ(1, SoundConvert_IsEnd(&record));
            EXPECT_EQ(0, SoundConvert_Close(&record));
        }
        // The helper thread frees its worker's block last, just before it ends. (A helper thread of an
        // earlier test may end meanwhile and take its own block with it: only more blocks are a fault.)
        for (int waited = 0; waited < 10000 && (lateReaderDestroyed == 0 || MediaCall_GivenUpCount() != 0 ||
                                               MediaCall_BlockCount() > blocks);
             waited += 10)
            Sleep(10);
        EXPECT_EQ(1, lateReaderDestroyed);
        EXPECT_EQ(0, MediaCall_GivenUpCount());
        EXPECT_LE(MediaCall_BlockCount(), blocks);
        const std::wstring log = FoundationTest::ReadLog();
        EXPECT_FALSE(LogHas(log, L"Media Foundation のソースリーダーの作成が時間内に終わらなかったため中止しました"));
        // A read given up while the sound played refuses the same bytes from then on, as a set-up given
        // up does.
        if (LogHas(log, L"Media Foundation の音声デコーダーが時間内に応答しなかったため中止しました")) {
            Bytes data(20000, 0x44);
            MemorySource source(data);
            SoundConvertRecord record = {};
            EXPECT_EQ(-1, SoundConvert_Setup(&record, source.Get(), Only(SoundConvertDisable_MediaFoundation), 2, 0));
            EXPECT_TRUE(LogHas(FoundationTest::ReadLog(), L"以前にプラットフォームのデコーダーが応答しなかった音声のため読み込みません"));
        }
        MediaCall_Input_ForgetAll();
    }
}

namespace {

// ---- A reader whose source works on a thread of its own -------------------------------------------------

// A scripted source reader whose source carries out seeks and sample requests one at a time, in order,
// on a command thread of its own, as the platform's does: a seek returns at once and goes on there for
// SeekMs; a read waits for its answer; the read that finds the end answers and then goes on finishing the
// stream for TailMs. Its last release notes whether the command thread was still at work (the platform's
// source is then torn down under that thread). It delivers Samples samples of 441 frames of 16-bit stereo
// silence at 44,100 Hz.
struct CommandThreadWatch {
    volatile LONG LetGoWhileBusy = 0;
    volatile LONG Destroyed = 0;
    volatile LONG Seeks = 0;
    int Samples = 20;
    DWORD SeekMs = 300, TailMs = 300;
    // The platform's makers of the samples the source hands over.
    HRESULT(WINAPI* CreateSample)(IMFSample**) = nullptr;
    HRESULT(WINAPI* CreateMemoryBuffer)(DWORD, IMFMediaBuffer**) = nullptr;
    CommandThreadWatch()
    {
        const HMODULE mfplat = GetModuleHandleA("mfplat.dll");
        if (mfplat == nullptr) return;
        CreateSample = reinterpret_cast<decltype(CreateSample)>(GetProcAddress(mfplat, "MFCreateSample"));
        CreateMemoryBuffer = reinterpret_cast<decltype(CreateMemoryBuffer)>(GetProcAddress(mfplat, "MFCreateMemoryBuffer"));
    }
    // A source that reads its samples from the byte stream it was made over: a seek moves the byte
    // stream, and a request that finds no bytes there is the end. The request numbered HeldRequest (the
    // set-up's is 0) waits for HeldRelease and then fails.
    bool ReadsItsBytes = false;
    int HeldRequest = -1;
    HANDLE HeldRelease = nullptr;
    volatile LONG Requests = 0;
};
CommandThreadWatch* commandWatch = nullptr;

struct CommandThreadReader : ScriptedReader {
    enum Kind { Seek, Request };
    struct Command {
        Kind What;
        int64_t Time;
        HANDLE Answered;  // a request's answer is ready
        IMFSample* Sample;
        bool End;
        bool Failed = false;
    };
    CRITICAL_SECTION Lock;
    CONDITION_VARIABLE Changed;
    std::vector<Command*> Queue;
    int Busy = 0;  // commands queued or at work
    bool Ending = false;
    int Next = 0;  // the next sample
    HANDLE Thread;
    IMFByteStream* Bytes;  // with ReadsItsBytes
    explicit CommandThreadReader(IMFByteStream* bytes = nullptr) : ScriptedReader(0), Bytes(bytes)
    {
        if (Bytes != nullptr) Bytes->AddRef();
        InitializeCriticalSection(&Lock);
        InitializeConditionVariable(&Changed);
        Thread = CreateThread(nullptr, 0, Entry, this, 0, nullptr);
    }
    ~CommandThreadReader() override
    {
        EnterCriticalSection(&Lock);
        if (Busy != 0) InterlockedIncrement(&commandWatch->LetGoWhileBusy);
        Ending = true;
        WakeAllConditionVariable(&Changed);
        LeaveCriticalSection(&Lock);
        WaitForSingleObject(Thread, 10000);
        CloseHandle(Thread);
        DeleteCriticalSection(&Lock);
        if (Bytes != nullptr) Bytes->Release();
        InterlockedIncrement(&commandWatch->Destroyed);
    }
    void Post(Command* command)
    {
        EnterCriticalSection(&Lock);
        Queue.push_back(command);
        ++Busy;
        WakeAllConditionVariable(&Changed);
        LeaveCriticalSection(&Lock);
    }
    static DWORD WINAPI Entry(void* parameter)
    {
        CommandThreadReader* self = static_cast<CommandThreadReader*>(parameter);
        EnterCriticalSection(&self->Lock);
        for (;;) {
            while (self->Queue.empty() && !self->Ending) SleepConditionVariableCS(&self->Changed, &self->Lock, INFINITE);
            if (self->Queue.empty()) break;
            Command* command = self->Queue.front();
            self->Queue.erase(self->Queue.begin());
            LeaveCriticalSection(&self->Lock);
            const bool over = self->Carry(command);
            EnterCriticalSection(&self->Lock);
            if (!over) --self->Busy;
        }
        LeaveCriticalSection(&self->Lock);
        return 0;
    }
    // Carries a command out; true when it was counted off already (a sample handed over is all the work
    // of its request).
    bool Carry(Command* command)
    {
        if (command->What == Seek) {
            Sleep(commandWatch->SeekMs);
            Next = int(command->Time / 100000);  // 10 ms a sample
            if (Bytes != nullptr) Bytes->SetCurrentPosition(QWORD(Next) * 441 * 4);
            delete command;
            return false;
        }
        bool found = Next < commandWatch->Samples;
        if (Bytes != nullptr) {
            if (InterlockedIncrement(&commandWatch->Requests) - 1 == commandWatch->HeldRequest) {
                WaitForSingleObject(commandWatch->HeldRelease, 60000);
                command->Failed = true;
                SetEvent(command->Answered);
                Sleep(commandWatch->TailMs);  // the failed request is still being dealt with
                return false;
            }
            uint8_t bytes[441 * 4];
            ULONG got = 0;
            found = found && SUCCEEDED(Bytes->Read(bytes, sizeof(bytes), &got)) && got == sizeof(bytes);
        }
        if (!found) {
            command->End = true;
            SetEvent(command->Answered);  // (the command goes with its reader's answer)
            Sleep(commandWatch->TailMs);  // the end of the stream is still being dealt with
            return false;
        }
        IMFMediaBuffer* buffer = nullptr;
        if (SUCCEEDED(commandWatch->CreateSample(&command->Sample)) &&
            SUCCEEDED(commandWatch->CreateMemoryBuffer(441 * 4, &buffer))) {
            buffer->SetCurrentLength(441 * 4);
            command->Sample->AddBuffer(buffer);
            command->Sample->SetSampleTime(int64_t(Next) * 100000);
            buffer->Release();
        }
        ++Next;
        EnterCriticalSection(&Lock);
        --Busy;
        LeaveCriticalSection(&Lock);
        SetEvent(command->Answered);
        return true;
    }
    HRESULT STDMETHODCALLTYPE SetCurrentPosition(REFGUID, REFPROPVARIANT position) override
    {
        InterlockedIncrement(&commandWatch->Seeks);
        Post(new Command{Seek, position.hVal.QuadPart, nullptr, nullptr, false});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReadSample(DWORD, DWORD, DWORD*, DWORD* flags, LONGLONG* time, IMFSample** sample) override
    {
        *flags = 0;
        *time = 0;
        *sample = nullptr;
        Command* command = new Command{Request, 0, CreateEventA(nullptr, TRUE, FALSE, nullptr), nullptr, false};
        Post(command);
        // (A request never answered is left to the command thread.)
        if (WaitForSingleObject(command->Answered, 70000) != WAIT_OBJECT_0) return E_FAIL;
        CloseHandle(command->Answered);
        if (command->Failed) {
            delete command;
            return E_FAIL;
        }
        *flags = command->End ? DWORD(MF_SOURCE_READERF_ENDOFSTREAM) : 0;
        *time = int64_t(Next - 1) * 100000;
        *sample = command->Sample;
        delete command;
        return S_OK;
    }
};

HRESULT WINAPI CommandThreadCreation(IMFByteStream* bytes, IMFAttributes*, IMFSourceReader** reader)
{
    *reader = new CommandThreadReader(commandWatch->ReadsItsBytes ? bytes : nullptr);
    return S_OK;
}

}  // namespace

// A reader is never let go of while its source still works on something the converter asked of it (a
// seek, the end of its stream): set up and closed at once, closed after a seek, and closed after the
// data ended, the source's command thread is idle at the reader's last release, and every sample still
// comes out once and in order.
TEST_F(SoundPlatformWaitTest, AReaderIsNeverLetGoOfWhileItsSourceIsAtWork)
{
    if (realCreate_ == nullptr || WinAPITable.MFCreateMediaType == nullptr) GTEST_SKIP() << "no Media Foundation";
    CommandThreadWatch watch;
    ASSERT_NE(nullptr, watch.CreateSample);
    ASSERT_NE(nullptr, watch.CreateMemoryBuffer);
    commandWatch = &watch;
    WinAPITable.MFCreateSourceReaderFromByteStream = CommandThreadCreation;
    enum Close { AtOnce, AfterASeek, AtTheEnd, AfterASeekPastTheEnd };
    for (const Close close : {AtOnce, AfterASeek, AtTheEnd, AfterASeekPastTheEnd}) {
        SCOPED_TRACE(int(close));
        watch.LetGoWhileBusy = 0;
        watch.Destroyed = 0;
        Bytes data(20000, 0x66);
        MemorySource source(data);
        SoundConvertRecord record = {};
        ASSERT_EQ(0, SoundConvert_Setup(&record, source.Get(), Only(SoundConvertDisable_MediaFoundation), 2, 0));
        if (close == AfterASeek) {
            EXPECT_EQ(0, SoundConvert_SetSampleTime(&record, 441 * 5));
        }
        if (close == AtTheEnd) {
            EXPECT_EQ(size_t(watch.Samples) * 441 * 4, RunToEnd(&record).size());
        }
        if (close == AfterASeekPastTheEnd) {
            EXPECT_EQ(0, SoundConvert_SetSampleTime(&record, 441 * 30));
            EXPECT_EQ(0u, RunToEnd(&record).size());
        }
        EXPECT_EQ(0, SoundConvert_Close(&record));
        EXPECT_EQ(1, watch.Destroyed) << "the reader was let go of";
        EXPECT_EQ(0, watch.LetGoWhileBusy) << "the reader was let go of while its source was at work";
    }
    commandWatch = nullptr;
}

// A read given up while the sound plays leaves the reader's byte stream on the sound's bytes: when the
// read comes back (failed), the reader is settled from those bytes (moved to its start, a sample read)
// before it is let go of, so that it is never let go of while its source still works on the failed read.
// So whether the read comes back while the sound is open, or after the sound was closed and its bytes
// freed (the byte stream then reads a copy of them).
TEST_F(SoundPlatformWaitTest, AReaderWhoseReadWasGivenUpIsSettledFromItsBytes)
{
    if (realCreate_ == nullptr || WinAPITable.MFCreateMediaType == nullptr) GTEST_SKIP() << "no Media Foundation";
    WinAPITable.MFCreateSourceReaderFromByteStream = CommandThreadCreation;
    for (const bool closedFirst : {false, true}) {
        SCOPED_TRACE(closedFirst ? "the sound closed before the read comes back" : "the read back while the sound is open");
        CommandThreadWatch watch;
        ASSERT_NE(nullptr, watch.CreateSample);
        ASSERT_NE(nullptr, watch.CreateMemoryBuffer);
        watch.ReadsItsBytes = true;
        watch.HeldRequest = 1;  // the first read after the set-up's
        watch.HeldRelease = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        commandWatch = &watch;
        struct Restore {
            CommandThreadWatch& Watch;
            ~Restore()
            {
                SetEvent(Watch.HeldRelease);
                for (int waited = 0; waited < 20000 && (Watch.Destroyed == 0 || MediaCall_GivenUpCount() != 0); waited += 10) Sleep(10);
                CloseHandle(Watch.HeldRelease);
                commandWatch = nullptr;
            }
        } restore{watch};
        FoundationTest::StartFreshLog(L"SoundPlatformWaitSettle.log");
        MediaCall_Input_ForgetAll();  // (the bytes of the round before were given up)
        auto data = std::make_unique<Bytes>(size_t(watch.Samples) * 441 * 4, 0x66);
        auto source = std::make_unique<MemorySource>(*data);
        SoundConvertRecord record = {};
        RunIntoAReadGivenUp(&record, *source);
        if (HasFatalFailure()) return;
        if (closedFirst) {
            EXPECT_EQ(0, SoundConvert_Close(&record));
            source.reset();
            data.reset();
        }

        SetEvent(watch.HeldRelease);
        for (int waited = 0; waited < 10000 && watch.Destroyed == 0; waited += 10) Sleep(10);
        EXPECT_EQ(1, watch.Destroyed) << "the reader was let go of";
        EXPECT_EQ(0, watch.LetGoWhileBusy) << "the reader was let go of while its source was at work";
        if (!closedFirst) {
            EXPECT_EQ(0, SoundConvert_Close(&record));
        }
    }
}

namespace {

// A scripted reader whose first read after the set-up's answers with the code a Windows wait gives on
// its time-out; the reader made again ends the data.
struct TimeoutCodeReader : ScriptedReader {
    explicit TimeoutCodeReader(int generation) : ScriptedReader(generation) {}
    HRESULT STDMETHODCALLTYPE ReadSample(DWORD stream, DWORD control, DWORD* actual, DWORD* flags, LONGLONG* time,
                                         IMFSample** sample) override
    {
        if (Generation == 0 && Reads > 0) {
            *flags = 0;
            *sample = nullptr;
            return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        }
        return ScriptedReader::ReadSample(stream, control, actual, flags, time, sample);
    }
};
int timeoutCodeCreations = 0;
HRESULT WINAPI TimeoutCodeCreation(IMFByteStream*, IMFAttributes*, IMFSourceReader** reader)
{
    *reader = new TimeoutCodeReader(timeoutCodeCreations++);
    return S_OK;
}

}  // namespace

// A read that fails with the code of a wait's time-out is a failure like any other: the reader is made
// again once, as after any failed read (it is no giving up).
TEST_F(SoundPlatformWaitTest, ATimeOutCodeFromAReadIsNoGivingUp)
{
    if (realCreate_ == nullptr || WinAPITable.MFCreateMediaType == nullptr) GTEST_SKIP() << "no Media Foundation";
    timeoutCodeCreations = 0;
    WinAPITable.MFCreateSourceReaderFromByteStream = TimeoutCodeCreation;
    Bytes data(20000, 0x55);
    MemorySource source(data);
    SoundConvertRecord record = {};
    ASSERT_EQ(0, SoundConvert_Setup(&record, source.Get(), Only(SoundConvertDisable_MediaFoundation), 2, 0));
    EXPECT_EQ(0u, RunToEnd(&record).size());
    EXPECT_EQ(2, timeoutCodeCreations) << "the reader was not made again";
    EXPECT_EQ(0, SoundConvert_Close(&record));
}

namespace {

// An asynchronous-read callback that ends each read it hears of and counts them.
struct CountingReadCallback : IMFAsyncCallback {
    IMFByteStream* Stream = nullptr;
    volatile LONG Answered = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IMFAsyncCallback) {
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override
    {
        ULONG got = 0;
        Stream->EndRead(result, &got);
        InterlockedIncrement(&Answered);
        return S_OK;
    }
};

struct CloseRace {
    D_SoundConvertMFByteStream* Stream;
    HANDLE Start;
};
DWORD WINAPI CloseAfterStart(void* parameter)
{
    CloseRace* race = static_cast<CloseRace*>(parameter);
    WaitForSingleObject(race->Start, INFINITE);
    race->Stream->Close();
    return 0;
}

}  // namespace

// Reads posted while the byte stream is closed, by the platform and the converter at once: every read
// the stream accepted is answered (its caller would wait for ever otherwise), and both closes return.
TEST_F(SoundPlatformWaitTest, AByteStreamClosedTwiceAtOnceAnswersEveryReadItTook)
{
    if (WinAPITable.MFCreateAttributes == nullptr) GTEST_SKIP() << "no Media Foundation";
    ASSERT_EQ(0, MovieWin_StartupMediaFoundation());
    Bytes data(5000, 0x66);
    MemorySource source(data);
    int accepted = 0;
    int answered = 0;
    for (int round = 0; round < 60; ++round) {
        Stream stream = *source.Get();
        D_SoundConvertMFByteStream* bytes = SoundConvertMF_CreateByteStream(&stream, int64_t(data.size()));
        ASSERT_NE(nullptr, bytes);
        CountingReadCallback callback;
        callback.Stream = bytes;
        CloseRace race = {bytes, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
        HANDLE closers[2] = {CreateThread(nullptr, 0, CloseAfterStart, &race, 0, nullptr),
                             CreateThread(nullptr, 0, CloseAfterStart, &race, 0, nullptr)};
        uint8_t buffer[16];
        SetEvent(race.Start);
        if (round % 2 != 0) Sleep(round % 3);
        if (bytes->BeginRead(buffer, sizeof(buffer), &callback, nullptr) == S_OK) ++accepted;
        EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, closers, TRUE, 10000));
        for (int waited = 0; waited < 2000 && callback.Answered == 0 && bytes->ReadPending; waited += 2) Sleep(2);
        answered += callback.Answered;
        CloseHandle(closers[0]);
        CloseHandle(closers[1]);
        CloseHandle(race.Start);
        EXPECT_EQ(1, bytes->ThreadEnded);
        bytes->Release();
    }
    EXPECT_EQ(accepted, answered) << "a read the stream took was never answered";
}

namespace {

// Counts the platform's reader creations over a byte stream, handing each on to the platform.
volatile LONG byteStreamReaders = 0;
HRESULT WINAPI CountingByteStreamReader(IMFByteStream* stream, IMFAttributes* attributes, IMFSourceReader** reader)
{
    InterlockedIncrement(&byteStreamReaders);
    return platformCreate(stream, attributes, reader);
}

// A copy of an MP3 whose third frame header names the reserved MPEG version: the library's MP3 parse
// (and with it the ACM converter) refuses it, the platform's decoders get it.
Bytes DamagedMp3(const Bytes& mp3)
{
    Bytes copy = mp3;
    size_t at = 0;
    if (copy.size() > 10 && memcmp(copy.data(), "ID3", 3) == 0)
        at = 10 + ((size_t(copy[6]) << 21) | (size_t(copy[7]) << 14) | (size_t(copy[8]) << 7) | copy[9]);
    for (int frame = 0; frame < 3 && at + 4 <= copy.size(); ++frame) {
        while (at + 4 <= copy.size() && !(copy[at] == 0xFF && (copy[at + 1] & 0xE0) == 0xE0)) ++at;
        Mp3FrameHeader header = {};
        if (at + 4 > copy.size() || SoundConvertWin_Mp3_ParseFrameHeader(&copy[at], &header) != 0) break;
        if (frame == 2) {
            copy[at + 1] = uint8_t((copy[at + 1] & ~0x18) | 0x08);
            break;
        }
        at += header.FrameLength;
    }
    return copy;
}

}  // namespace

// A damaged MP3 through the whole converter chain: the ACM converter refuses it, the DirectShow graph's
// building does not answer and is given up within the limit, and the load ends there (said in the log)
// without handing the same bytes to Media Foundation (a second wait on the same decoders); loaded again,
// the same bytes are refused at once.
TEST_F(SoundPlatformWaitTest, ADamagedMp3GivenUpIsNotHandedToAnotherDecoder)
{
    if (realCreate_ == nullptr || WinAPITable.MFStartup == nullptr) GTEST_SKIP() << "no Media Foundation";
    ASSERT_EQ(0, SoundConvertWin_Initialize());
    ASSERT_EQ(0, MovieWin_StartupMediaFoundation());
    WarmPlatform();
    const Bytes damaged = DamagedMp3(ReadFixture("part44.mp3"));
    ASSERT_NE(damaged, ReadFixture("part44.mp3"));
    platformCreate = realCreate_;
    WinAPITable.MFCreateSourceReaderFromByteStream = CountingByteStreamReader;
    byteStreamReaders = 0;
    FoundationTest::StartFreshLog(L"SoundPlatformWaitMp3.log");
    StuckGraphFake::Events events;
    {
        StuckGraphFake::Installed stuckGraphs(&events);
        DWORD started = GetTickCount();
        EXPECT_EQ(-1, LoadImage(damaged));
        ExpectGivenUpInTime(GetTickCount() - started);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(events.Entered, 0)) << "the graph was not built";
        EXPECT_EQ(0, byteStreamReaders) << "Media Foundation was handed the bytes the graph got stuck on";
        started = GetTickCount();
        EXPECT_EQ(-1, LoadImage(damaged));
        EXPECT_LT(GetTickCount() - started, 2000u);
        EXPECT_EQ(0, byteStreamReaders);
    }
    const std::wstring log = FoundationTest::ReadLog();
    EXPECT_TRUE(LogHas(log, L"DirectShow のフィルタグラフの構築が時間内に終わらなかったため中止しました\r\n"));
    EXPECT_TRUE(LogHas(log, L"プラットフォームのデコーダーが応答しなかったため、この音声はほかの変換方法でも読み込みません\r\n"));
    EXPECT_TRUE(LogHas(log, L"以前にプラットフォームのデコーダーが応答しなかった音声のため読み込みません\r\n"));
    SetEvent(events.Go);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(events.Gone, 10000)) << "the graph goes once it answers";
    for (int waited = 0; waited < 10000 && MediaCall_GivenUpCount() != 0; waited += 10) Sleep(10);
    EXPECT_EQ(0, MediaCall_GivenUpCount());
    MediaCall_Input_ForgetAll();
}
