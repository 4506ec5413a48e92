// The memory layer with more than one thread on one block: a block freed by two threads while a third
// allocation falls between the second free's look at the block and its release (the window is opened
// at the system's LeaveCriticalSection); and the check comparing the layer's totals with the heaps.
#include <gtest/gtest.h>

#include <string>

#include "foundation/VtHeap.h"
#include "foundation/VtMemory.h"
#include "foundation/VtWinAPI.h"
#include "tests/foundation/HeapStop.h"
#include "tests/foundation/LogReadBack.h"

using namespace Vantrel;
using FoundationTest::FatalToException;
using FoundationTest::HeapStopped;
using FoundationTest::ReadLog;
using FoundationTest::TableEntryGuard;

namespace {

// The class the heap files a free block of this size in: the highest bit, then the five bits below it.
void ClassOf(uint32_t size, int* f, int* s)
{
    *f = 31 - __builtin_clz(size);
    *s = (int)((size & ~(1u << *f)) >> (*f - 5));
}

// The class the heap's search for a request of this size (alignment 16) starts in: one above the
// class of the size with the heap's slack added.
void SearchClassOf(uint32_t size, int* f, int* s)
{
    const uint64_t rounded = ((uint64_t)size + 15) & ~15ull;
    ClassOf((uint32_t)((rounded + HEAP_MIN_BLOCK + 31) & ~15ull), f, s);
    if (++*s == 32) {
        *s = 0;
        ++*f;
    }
}

decltype(&::LeaveCriticalSection) RealLeave = nullptr;
volatile LONG WindowArmed = 0;
DWORD ArmedThread = 0;
HANDLE LetIn = nullptr;
HANDLE Allocated = nullptr;

// The system's LeaveCriticalSection; when the armed thread has given up the memory layer's lock
// altogether, another thread's allocation runs before this thread goes on.
void WINAPI LeaveAndLetTheOtherThreadIn(LPCRITICAL_SECTION section)
{
    RealLeave(section);
    if (section == &MemoryState.MemoryLock.System && GetCurrentThreadId() == ArmedThread &&
        section->OwningThread != (HANDLE)(ULONG_PTR)GetCurrentThreadId() && InterlockedExchange(&WindowArmed, 0) == 1) {
        SetEvent(LetIn);
        WaitForSingleObject(Allocated, 30000);
    }
}

DWORD WINAPI FreeOnce(LPVOID block)
{
    Memory_Free(block);
    return 0;
}

struct Allocation {
    uint32_t Size;
    void* Block;
};

DWORD WINAPI AllocateWhenLetIn(LPVOID parameter)
{
    Allocation* allocation = (Allocation*)parameter;
    if (WaitForSingleObject(LetIn, 30000) == WAIT_OBJECT_0)
        allocation->Block = Memory_Allocate(allocation->Size, "MemoryRace", 2);
    SetEvent(Allocated);
    return 0;
}

struct Handles {
    HANDLE Items[3] = {};
    ~Handles()
    {
        for (HANDLE item : Items)
            if (item != nullptr) CloseHandle(item);
    }
};

}  // namespace

// A block freed by one thread and then by another, while a third allocation (sized to be given that very
// block) comes between the second free's look at the block and its release: the second free is
// reported, and the new owner's block stays alive.
TEST(MemoryRaceTest, ABlockFreedByTwoThreadsIsReportedAndItsNewOwnerKeepsIt)
{
    FoundationTest::StartFreshLog(L"MemoryRaceTest.txt");
    const size_t logStart = ReadLog().size();
    FatalToException fatal;
    void* keep = Memory_Allocate(MEMORY_SMALL_LIMIT + 1, "MemoryRace", 1);
    void* p = Memory_Allocate(200000, "MemoryRace", 1);
    ASSERT_NE(keep, nullptr);
    ASSERT_NE(p, nullptr);
    // The area stays whatever happens to p: keep is another block in it.
    ASSERT_EQ(Heap_TagFromPointer(p)->UseHeapMem, Heap_TagFromPointer(keep)->UseHeapMem);

    HANDLE first = CreateThread(nullptr, 0, FreeOnce, p, 0, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(WaitForSingleObject(first, 30000), WAIT_OBJECT_0);
    CloseHandle(first);
    // The freed block starts at p's tag (the block before it was in use); a request whose search starts
    // in that block's class is given it (it heads its class list).
    MemTag* freed = Heap_TagFromPointer(p);
    ASSERT_EQ(freed->Flags & MEMTAG_FLAG_USED, 0);
    int blockF, blockS;
    ClassOf(freed->Size, &blockF, &blockS);
    Allocation allocation = {0, nullptr};
    for (uint32_t size = MEMORY_SMALL_LIMIT + 16; size < freed->Size; size += 16) {
        int f, s;
        SearchClassOf(size, &f, &s);
        if (f == blockF && s == blockS) {
            allocation.Size = size;
            break;
        }
    }
    ASSERT_NE(allocation.Size, 0u);

    Handles handles;
    LetIn = handles.Items[0] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Allocated = handles.Items[1] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE other = handles.Items[2] = CreateThread(nullptr, 0, AllocateWhenLetIn, &allocation, 0, nullptr);
    ASSERT_NE(other, nullptr);
    bool reported = false;
    {
        TableEntryGuard leave(WinAPITable.LeaveCriticalSection, LeaveAndLetTheOtherThreadIn);
        RealLeave = leave.Saved;
        ArmedThread = GetCurrentThreadId();
        InterlockedExchange(&WindowArmed, 1);
        try {
            Memory_Free(p);
        } catch (const HeapStopped&) {
            reported = true;
        }
        InterlockedExchange(&WindowArmed, 0);
    }
    SetEvent(LetIn);   // when the window never opened
    ASSERT_EQ(WaitForSingleObject(other, 30000), WAIT_OBJECT_0);
    EXPECT_TRUE(reported);
    EXPECT_NE(ReadLog().find(L"FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました\r\n", logStart), std::wstring::npos);
    ASSERT_NE(allocation.Block, nullptr);
    const bool alive = (Heap_TagFromPointer(allocation.Block)->Flags & MEMTAG_FLAG_USED) != 0;
    EXPECT_TRUE(alive) << "the second free released the block another thread had just been given";
    if (alive) {
        EXPECT_EQ(Memory_CheckHeaps(), 0);
        Memory_Free(allocation.Block);
    }
    Memory_Free(keep);
}

// The check compares the layer's running totals with the sums over the heaps' used blocks.
TEST(MemoryRaceTest, TheCheckComparesTheLayersTotalsWithTheHeaps)
{
    FoundationTest::StartFreshLog(L"MemoryRaceTest.txt");
    const size_t logStart = ReadLog().size();
    FatalToException fatal;
    void* p = Memory_Allocate(100, "MemoryRace", 3);
    ASSERT_NE(p, nullptr);
    struct Restore {
        uint32_t Total = MemoryState.AllocTotalSize;
        int32_t Count = MemoryState.AllocBlockCount;
        ~Restore()
        {
            MemoryState.AllocTotalSize = Total;
            MemoryState.AllocBlockCount = Count;
        }
    };
    {
        Restore restore;
        MemoryState.AllocTotalSize += 8;
        EXPECT_THROW(Memory_CheckHeaps(), HeapStopped);
    }
    {
        Restore restore;
        MemoryState.AllocBlockCount += 1;
        EXPECT_THROW(Memory_CheckHeaps(), HeapStopped);
    }
    EXPECT_EQ(Memory_CheckHeaps(), 0);
    const std::wstring log = ReadLog();
    size_t reports = 0;
    for (size_t at = log.find(L"Memory_CheckHeaps Error : 確保メモリの合計が一致しません", logStart); at != std::wstring::npos;
         at = log.find(L"Memory_CheckHeaps Error : 確保メモリの合計が一致しません", at + 1))
        reports++;
    EXPECT_EQ(reports, 2u);
    Memory_Free(p);
}
