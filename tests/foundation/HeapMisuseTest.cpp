// The library heap against misuse and damage: pointers that are no block (foreign memory, inside a
// block, memory with no pages) reported without being read through; the last block of an area freed
// twice; the empty area kept for the next blocks; reallocation to a 32- or 64-byte alignment; and the
// self-check finding damage it once passed over, and lists that loop, within its bound.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/VtHeap.h"
#include "foundation/VtLog.h"
#include "foundation/VtMemory.h"
#include "tests/foundation/HeapStop.h"
#include "tests/foundation/LogReadBack.h"

using namespace Vantrel;
using FoundationTest::FatalToException;
using FoundationTest::HeapStopped;
using FoundationTest::ReadLog;

namespace {

int AreasAsked = 0;

int CountingAllocArea(void* user, AreaRecord* record, size_t size)
{
    AreasAsked++;
    return BackingStore_AllocArea(user, record, size);
}

// A heap of the test's own over the system's virtual memory, ended on every path.
struct OwnHeap {
    HeapRecord Record;
    explicit OwnHeap(uint32_t growUnit = 0x100000, HeapAllocAreaProc allocArea = BackingStore_AllocArea)
    {
        memset(&Record, 0, sizeof(Record));
        StartHeap(&Record, HEAP_PLACEMENT_TLSF, 16, 1, growUnit, nullptr, allocArea, BackingStore_GetAddress,
                  BackingStore_GetSize, BackingStore_FreeArea, nullptr, 0);
    }
    ~OwnHeap() { EndHeap(&Record); }
    OwnHeap(const OwnHeap&) = delete;
    OwnHeap& operator=(const OwnHeap&) = delete;

    uint8_t* Reserve(uint32_t size, int line) { return (uint8_t*)ReserveMemory(&Record, size, 0, 0, "HeapMisuse", line, nullptr); }
    int Areas() const
    {
        int count = 0;
        for (const HeapMemInfo* area = Record.AreaList; area != nullptr && count < 1000; area = area->Next) count++;
        return count;
    }
};

// Where this test's part of the log starts (a log file started again under the same name goes on).
size_t LogStart = 0;

size_t CountInLog(const std::wstring& text)
{
    const std::wstring log = ReadLog();
    size_t count = 0;
    for (size_t at = log.find(text, LogStart); at != std::wstring::npos; at = log.find(text, at + 1)) count++;
    return count;
}

class HeapMisuseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FoundationTest::StartFreshLog(L"HeapMisuseTest.txt");
        LogStart = ReadLog().size();
    }
    FatalToException Fatal;
};

}  // namespace

// Each pointer is handed to free, resize and size: reported with the MagicID message and stopped,
// never followed into memory that has no pages, never taken for the block it points into.
TEST_F(HeapMisuseTest, PointersThatAreNoBlockAreReportedWithoutBeingReadThrough)
{
    OwnHeap heap;
    uint8_t* live = heap.Reserve(200, 1);
    ASSERT_NE(live, nullptr);
    const uint32_t liveSize = GetAllocSize(live);
    // 128 KiB of address space with pages only in its upper half: a distance word there that leads
    // into the lower half, and a pointer at the upper half's start (its distance word would lie below).
    uint8_t* space = (uint8_t*)VirtualAlloc(nullptr, 0x20000, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(space, nullptr);
    struct Release {
        uint8_t* Space;
        ~Release() { VirtualFree(Space, 0, MEM_RELEASE); }
    } release{space};
    uint8_t* pages = (uint8_t*)VirtualAlloc(space + 0x10000, 0x10000, MEM_COMMIT, PAGE_READWRITE);
    ASSERT_EQ(pages, space + 0x10000);
    *(uint32_t*)(pages + 0x100 - 4) = 0x8000;
    // A pointer into the live block whose data looks like a distance word leading to the block's tag.
    uint8_t* inside = live + 32;
    *(uint32_t*)(inside - 4) = (uint32_t)(inside - (uint8_t*)Heap_TagFromPointer(live));
    // Memory of no heap with a small distance word before it.
    alignas(16) static uint8_t notHeap[256];
    *(uint32_t*)(notHeap + 124) = 112;

    const uint8_t* const pointers[] = {pages + 0x100, pages, inside, notHeap + 128};
    for (const uint8_t* p : pointers) {
        EXPECT_THROW(FreeMemory((void*)p), HeapStopped) << (const void*)p;
        EXPECT_THROW(ReallocMemory((void*)p, 10, 0, "HeapMisuse", 2), HeapStopped) << (const void*)p;
        EXPECT_THROW(GetAllocSize((void*)p), HeapStopped) << (const void*)p;
    }
    EXPECT_EQ(CountInLog(L"FreeMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています\r\n"),
              std::size(pointers));
    EXPECT_EQ(CountInLog(L"ReallocMemory Error : メモリタグの MagicID が不正です"), std::size(pointers));
    EXPECT_EQ(CountInLog(L"GetAllocSize Error : メモリタグの MagicID が不正です"), std::size(pointers));
    // The block pointed into is still whole and in use.
    EXPECT_EQ(GetAllocSize(live), liveSize);
    EXPECT_EQ(HeapErrorCheck(&heap.Record), 0);
    EXPECT_EQ(FreeMemory(live), 0);
}

// A block whose tag names a size running past the end of its area is reported, and nothing is read
// through that size: near 4 GiB the block's offset plus its size wraps round in a 32-bit build.
TEST_F(HeapMisuseTest, ABlockWhoseSizeRunsPastItsAreaIsReported)
{
    OwnHeap heap;
    uint8_t* live = heap.Reserve(200, 1);
    ASSERT_NE(live, nullptr);
    MemTag* tag = Heap_TagFromPointer(live);
    const uint32_t size = tag->Size;
    struct Restore {
        MemTag* Tag;
        uint32_t Size;
        ~Restore() { Tag->Size = Size; }
    } restore{tag, size};
    const uint32_t damagedSizes[] = {0xFFFFFFF0u, 0x80000000u, 0x7FFFFFF0u};
    for (uint32_t damaged : damagedSizes) {
        tag->Size = damaged;
        EXPECT_THROW(FreeMemory(live), HeapStopped) << damaged;
    }
    tag->Size = size;
    EXPECT_EQ(CountInLog(L"FreeMemory Error : メモリタグの MagicID が不正です"), std::size(damagedSizes));
    EXPECT_EQ(HeapErrorCheck(&heap.Record), 0);
    EXPECT_EQ(FreeMemory(live), 0);
}

// The only block of an area freed twice: the area stays with the heap, so the second free meets the
// freed block and is reported; a block that another heap makes meanwhile is not freed by it.
TEST_F(HeapMisuseTest, TheLastBlockOfAnAreaFreedTwiceIsReported)
{
    OwnHeap heap;
    uint8_t* p = heap.Reserve(1000, 1);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(heap.Areas(), 1);
    ASSERT_EQ(heap.Record.AreaList->UseMemTagCount, 1);
    EXPECT_EQ(FreeMemory(p), 0);
    EXPECT_THROW(FreeMemory(p), HeapStopped);
    EXPECT_THROW(GetAllocSize(p), HeapStopped);
    EXPECT_EQ(CountInLog(L"FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました\r\n"), 1u);

    OwnHeap other;
    uint8_t* q = other.Reserve(1000, 2);
    ASSERT_NE(q, nullptr);
    for (int i = 0; i < 1000; i++) q[i] = (uint8_t)i;
    EXPECT_THROW(FreeMemory(p), HeapStopped);
    EXPECT_EQ(CountInLog(L"FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました\r\n"), 2u);
    EXPECT_NE(Heap_TagFromPointer(q)->Flags & MEMTAG_FLAG_USED, 0);
    for (int i = 0; i < 1000; i++) ASSERT_EQ(q[i], (uint8_t)i);
    EXPECT_EQ(HeapErrorCheck(&heap.Record), 0);
    EXPECT_EQ(HeapErrorCheck(&other.Record), 0);
    EXPECT_EQ(FreeMemory(q), 0);
}

// Of two areas left empty the larger stays and the other goes back at once; a free of a block of the
// area given back is reported as a pointer of no heap, not followed.
TEST_F(HeapMisuseTest, AFreeIntoAnAreaGivenBackIsReported)
{
    OwnHeap heap;
    uint8_t* small = heap.Reserve(64, 1);
    uint8_t* big = heap.Reserve(3 * 0x100000, 2);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(big, nullptr);
    ASSERT_EQ(heap.Areas(), 2);
    ASSERT_NE(Heap_TagFromPointer(small)->UseHeapMem, Heap_TagFromPointer(big)->UseHeapMem);
    const HeapMemInfo* bigArea = Heap_TagFromPointer(big)->UseHeapMem;
    EXPECT_EQ(FreeMemory(small), 0);
    EXPECT_EQ(heap.Areas(), 2);
    EXPECT_EQ(FreeMemory(big), 0);
    ASSERT_EQ(heap.Areas(), 1);
    EXPECT_EQ(heap.Record.AreaList, bigArea);
    EXPECT_THROW(FreeMemory(small), HeapStopped);
    EXPECT_EQ(CountInLog(L"FreeMemory Error : メモリタグの MagicID が不正です"), 1u);
    EXPECT_THROW(FreeMemory(big), HeapStopped);
    EXPECT_EQ(CountInLog(L"FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました\r\n"), 1u);
    EXPECT_EQ(HeapErrorCheck(&heap.Record), 0);
}

// A block allocated and freed over and over in an otherwise empty heap takes one area from the
// backing store, not one each time; the heap's end gives it back.
TEST_F(HeapMisuseTest, AllocateAndFreeInAnEmptyHeapKeepsItsArea)
{
    AreasAsked = 0;
    {
        OwnHeap heap(0x2000000, CountingAllocArea);
        for (int round = 0; round < 20; round++) {
            uint8_t* p = heap.Reserve(0x100000, round);
            ASSERT_NE(p, nullptr) << round;
            p[0] = 1;
            p[0x100000 - 1] = 2;
            ASSERT_EQ(FreeMemory(p), 0);
        }
        EXPECT_EQ(AreasAsked, 1);
        EXPECT_EQ(heap.Areas(), 1);
        EXPECT_EQ(heap.Record.UseTagNum, 0);
        EXPECT_EQ(HeapErrorCheck(&heap.Record), 0);
    }
}

// Resizing a block whose address is 16 bytes past a multiple of 32 or 64 to that alignment: to the same
// size, smaller and larger (with free room behind it), the result has the alignment and the contents.
TEST_F(HeapMisuseTest, ReallocationToALargerAlignmentGivesAnAlignedBlock)
{
    OwnHeap heap;
    uint8_t* keep = heap.Reserve(64, 1);   // so that no block below records a grown size
    ASSERT_NE(keep, nullptr);
    struct Case {
        uint32_t Alignment;
        uint32_t Size;
    };
    const Case cases[] = {{32, 100}, {32, 48}, {32, 400}, {64, 100}, {64, 48}, {64, 400}};
    for (const Case& c : cases) {
        std::vector<uint8_t*> aligned;
        uint8_t* p = nullptr;
        while (aligned.size() < 16) {
            // Sizes 16 bytes apart, so that the blocks' addresses do not keep one step that is a
            // multiple of the alignment (the tags of the two builds differ in size).
            p = heap.Reserve(100 + 16 * (uint32_t)(aligned.size() % 4), 2);
            ASSERT_NE(p, nullptr);
            if ((uintptr_t)p % c.Alignment != 0) break;
            aligned.push_back(p);
        }
        ASSERT_NE((uintptr_t)p % c.Alignment, 0u);
        for (int i = 0; i < 100; i++) p[i] = (uint8_t)(i + 1);
        uint8_t* q = (uint8_t*)ReallocMemory(p, c.Size, c.Alignment, "HeapMisuse", 3);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ((uintptr_t)q % c.Alignment, 0u) << c.Alignment << " " << c.Size;
        EXPECT_EQ(GetAllocSize(q), c.Size);
        for (uint32_t i = 0; i < 100 && i < c.Size; i++) ASSERT_EQ(q[i], (uint8_t)(i + 1)) << c.Alignment << " " << c.Size;
        EXPECT_EQ(HeapErrorCheck(&heap.Record), 0);
        FreeMemory(q);
        for (uint8_t* block : aligned) FreeMemory(block);
    }
    FreeMemory(keep);

    // The same through the memory layer, whose totals follow.
    std::vector<void*> aligned;
    void* p = nullptr;
    uint32_t size = 0;
    while (aligned.size() < 16) {
        size = 100 + 16 * (uint32_t)(aligned.size() % 4);
        p = Memory_Allocate(size, "HeapMisuse", 4);
        ASSERT_NE(p, nullptr);
        if ((uintptr_t)p % 64 != 0) break;
        aligned.push_back(p);
    }
    ASSERT_NE((uintptr_t)p % 64, 0u);
    const uint32_t total = Memory_GetTotalSize();
    void* q = Memory_ReallocateEx(p, size, 64, "HeapMisuse", 5);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ((uintptr_t)q % 64, 0u);
    EXPECT_EQ(Memory_GetTotalSize(), total);
    Memory_Free(q);
    for (void* block : aligned) Memory_Free(block);
    EXPECT_EQ(Memory_CheckHeaps(), 0);
}

namespace {

// Blocks laid out for the damage cases: used blocks a to e one after another, b and d freed between
// used neighbours (same size, so one class list holds both).
struct Layout {
    OwnHeap Heap;
    uint8_t* Block[5] = {};
    MemTag* Tag[5] = {};
    bool Ready = false;
    Layout()
    {
        for (int i = 0; i < 5; i++) {
            Block[i] = Heap.Reserve(200, 10 + i);
            if (Block[i] == nullptr) return;
            Tag[i] = Heap_TagFromPointer(Block[i]);
            memset(Block[i], 0x11 * (i + 1), 200);
        }
        for (int i = 0; i + 1 < 5; i++) {
            if (Tag[i]->Next != Tag[i + 1]) return;
        }
        FreeMemory(Block[1]);
        FreeMemory(Block[3]);
        Ready = Tag[1]->ListNext == Tag[3] || Tag[3]->ListNext == Tag[1];
    }
};

class HeapDamageTest : public HeapMisuseTest {
protected:
    void SetUp() override
    {
        HeapMisuseTest::SetUp();
        ASSERT_TRUE(layout.Ready);
    }
    void TearDown() override
    {
        for (int i : {0, 2, 4})
            if (layout.Block[i] != nullptr) FreeMemory(layout.Block[i]);
    }
    Layout layout;
    MemTag** tag = layout.Tag;
    HeapRecord* heap = &layout.Heap.Record;
};

}  // namespace

// Damage the check used to pass over: each case is found (and stops), and once repaired the heap is
// sound again.
TEST_F(HeapDamageTest, TheCheckFindsDamageItOncePassedOver)
{
    HeapRecord stranger = {};
    MemTag* saved = nullptr;
    HeapRecord* savedHeap = nullptr;
    uint32_t savedSize = 0;
    // The free tag of the class list that comes second.
    MemTag* second = tag[1]->ListPrev != nullptr ? tag[1] : tag[3];
    struct Case {
        const char* Name;
        const wchar_t* Message;
        std::function<void()> Damage, Repair;
    };
    const Case cases[] = {
        {"the byte before the distance word", L"HeapErrorCheck Error : デバッグ領域の破壊を確認しました",
         [&] { layout.Block[2][-5] ^= 0xFF; }, [&] { layout.Block[2][-5] ^= 0xFF; }},
        {"a write into a freed block", L"HeapErrorCheck Error : 解放済みのメモリへの書き込みを確認しました",
         [&] { layout.Block[1][0] ^= 0xFF; }, [&] { layout.Block[1][0] ^= 0xFF; }},
        {"the first tag's back link", L"HeapErrorCheck Error : メモリタグの逆方向の連結が不正です",
         [&] { saved = heap->FirstTag->Prev; heap->FirstTag->Prev = tag[2]; }, [&] { heap->FirstTag->Prev = saved; }},
        {"a used list back link", L"HeapErrorCheck Error : 使用メモリタグのリストの連結が不正です",
         [&] { saved = tag[4]->ListPrev; tag[4]->ListPrev = tag[0]; }, [&] { tag[4]->ListPrev = saved; }},
        {"a class list back link", L"HeapErrorCheck Error : 空きメモリタグのリストの連結が不正です",
         [&] { saved = second->ListPrev; second->ListPrev = nullptr; }, [&] { second->ListPrev = saved; }},
        {"an area's count of used blocks", L"HeapErrorCheck Error : ヒープメモリ内の使用メモリタグの数が一致しません",
         [&] { heap->AreaList->UseMemTagCount++; }, [&] { heap->AreaList->UseMemTagCount--; }},
        {"the owner of a tag", L"HeapErrorCheck Error : メモリタグの所属するヒープが不正です",
         [&] { savedHeap = tag[2]->Heap; tag[2]->Heap = &stranger; }, [&] { tag[2]->Heap = savedHeap; }},
        // No block is smaller than the smallest a request makes: a size below it is named as such at once.
        {"a size below the smallest block", L"HeapErrorCheck Error : メモリタグが確保したヒープメモリの範囲にありません",
         [&] { savedSize = tag[2]->Size; tag[2]->Size = HEAP_LEAST_BLOCK - 16; }, [&] { tag[2]->Size = savedSize; }},
    };
    for (const Case& c : cases) {
        c.Damage();
        EXPECT_THROW(HeapErrorCheck(heap), HeapStopped) << c.Name;
        c.Repair();
        EXPECT_EQ(CountInLog(c.Message), 1u) << c.Name;
        EXPECT_EQ(HeapErrorCheck(heap), 0) << c.Name;
    }
}

namespace {

struct CheckRun {
    HeapRecord* Heap;
    volatile LONG Result = -1;   // 0 passed, 1 stopped, 2 anything else
};

DWORD WINAPI RunCheck(LPVOID parameter)
{
    CheckRun* run = (CheckRun*)parameter;
    LONG result = 2;
    try {
        HeapErrorCheck(run->Heap);
        result = 0;
    } catch (const HeapStopped&) {
        result = 1;
    } catch (...) {
    }
    InterlockedExchange(&run->Result, result);
    return 0;
}

}  // namespace

// A list damaged into a loop (the chain, the used list, a class list, the area list): the check stops
// with its report within its bound instead of walking round for ever. Each check runs on a thread of
// its own, given 30 seconds.
TEST_F(HeapDamageTest, TheCheckReportsAListThatLoopsWithinItsBound)
{
    MemTag* saved = nullptr;
    HeapMemInfo* savedArea = nullptr;
    struct Case {
        const char* Name;
        std::function<void()> Damage, Repair;
    };
    const Case cases[] = {
        {"the chain", [&] { saved = tag[4]->Next; tag[4]->Next = tag[0]; }, [&] { tag[4]->Next = saved; }},
        {"the used list", [&] { saved = tag[4]->ListNext; tag[4]->ListNext = tag[0]; }, [&] { tag[4]->ListNext = saved; }},
        {"a class list", [&] { saved = tag[1]->ListNext; tag[1]->ListNext = tag[1]; }, [&] { tag[1]->ListNext = saved; }},
        {"the area list", [&] { savedArea = heap->AreaList->Next; heap->AreaList->Next = heap->AreaList; },
         [&] { heap->AreaList->Next = savedArea; }},
    };
    for (const Case& c : cases) {
        c.Damage();
        CheckRun run{heap};
        HANDLE thread = CreateThread(nullptr, 0, RunCheck, &run, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        const DWORD waited = WaitForSingleObject(thread, 30000);
        if (waited != WAIT_OBJECT_0) {
            // Still walking round: stopped here, and the heap's lock (held by the stopped thread) made anew.
            TerminateThread(thread, 1);
            WaitForSingleObject(thread, 5000);
            CriticalSection_Create(&heap->Lock);
        }
        CloseHandle(thread);
        c.Repair();
        EXPECT_EQ(waited, (DWORD)WAIT_OBJECT_0) << c.Name << ": the check did not end";
        EXPECT_EQ(run.Result, 1) << c.Name;
        EXPECT_EQ(HeapErrorCheck(heap), 0) << c.Name;
    }
}
