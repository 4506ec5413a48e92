// The library heap: blocks placed in large areas by two-level segregated fit (TLSF), each with a
// tag naming its source file, line, ID and time, guarded on both sides, and a full self-check.
// Stands on the critical sections, the log and the system's virtual memory (the backing store).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "foundation/VtThread.h"

namespace Vantrel {

struct HeapRecord;
struct HeapMemInfo;

// Flag bits of MemTag::Flags (MemTagFlags).
enum MemTagFlags : uint8_t {
    MEMTAG_FLAG_LINE_HIGH = 0x03,   // bits 16-17 of the line number
    MEMTAG_FLAG_USED = 0x04,
    MEMTAG_FLAG_NEXT_NEIGHBOUR = 0x08,
    MEMTAG_FLAG_PREV_NEIGHBOUR = 0x10,
    MEMTAG_FLAG_HIDDEN = 0x20,
};

// The tag at the start of every block, used or free, followed by the front guard.
struct MemTag {
    char MagicID[4];          // "VMEM"
    char Name[18];            // source file (last 17 characters when longer than 16), "NoName", "Free"
    uint8_t Flags;            // MEMTAG_FLAG_*
    uint8_t FLI;
    uint8_t SLI;
    uint8_t IDHigh;           // ID bits 16-23
    uint16_t IDLow;           // ID bits 0-15
    uint16_t Time;
    uint16_t LineLow;         // line bits 0-15
    uint32_t Size;            // bytes from this tag to the next tag
    uint8_t* AllocAddress;
    uint8_t* UserAddress;
    uint32_t UserSize;
    MemTag* Prev;
    MemTag* Next;
    MemTag* ListPrev;
    MemTag* ListNext;
    HeapRecord* Heap;
    HeapMemInfo* UseHeapMem;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(MemTag) == 72, "tag layout");
#endif

// Block geometry: the front guard follows the tag, the user area starts at least
// HEAP_USER_OFFSET_MIN bytes after the tag, the end guard takes the last 16 bytes of the block.
constexpr uint32_t HEAP_GUARD_SIZE = 16;
constexpr uint8_t HEAP_GUARD_BYTE = 0xAA;
constexpr uint32_t HEAP_TAG_SIZE = (uint32_t)sizeof(MemTag);
constexpr uint32_t HEAP_USER_OFFSET_MIN = HEAP_TAG_SIZE + HEAP_GUARD_SIZE + 4;
// The least remainder that becomes a free block of its own, and the slack added to a search.
constexpr uint32_t HEAP_MIN_BLOCK = ((HEAP_TAG_SIZE + 72) + 15) & ~15u;
// The smallest block there is: a used block of one 16-byte room at the least alignment (a request of 1
// to 16 bytes); freed between used neighbours it stays a free block of that size. No area holds more
// tags than its usable size over this.
constexpr uint32_t HEAP_LEAST_BLOCK = ((((HEAP_USER_OFFSET_MIN + 15) & ~15u) + 16 + HEAP_GUARD_SIZE) + 15) & ~15u;
static_assert(HEAP_LEAST_BLOCK <= HEAP_MIN_BLOCK, "a remainder is never smaller than the smallest block");

// The largest area the heap lays out, and so the largest block: every size of a tag is 32-bit, and
// a 32-bit process never has more than 2 GiB of address space in one piece. Both builds keep to it,
// so that a request the product cannot meet fails the same way in a 64-bit build.
constexpr uint64_t HEAP_AREA_LIMIT = 0x7FFF0000;

// 32 bytes exchanged with the backing store: word 0 the area address, word 1 its size.
struct AreaRecord {
    uintptr_t Words[32 / sizeof(uintptr_t)];
};
static_assert(sizeof(AreaRecord) == 32, "area record layout");

// One record per area, written at the area's start (rounded up to 16).
struct HeapMemInfo {
    uint8_t* RawAddress;
    uintptr_t RawSize;
    uint8_t* AlignedAddress;
    uintptr_t AlignedSize;
    uint8_t* UsableStart;
    uintptr_t UsableSize;
    int32_t UseMemTagCount;
    MemTag* FirstTag;
    HeapMemInfo* Prev;
    HeapMemInfo* Next;
    uint32_t Flags;           // bit 0: obtained from the backing store by the heap
    AreaRecord Area;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(HeapMemInfo) == 76, "area info layout");
#endif

typedef int (*HeapAllocAreaProc)(void* user, AreaRecord* record, size_t size);
typedef void* (*HeapAreaAddressProc)(void* user, AreaRecord* record);
typedef size_t (*HeapAreaSizeProc)(void* user, AreaRecord* record);
typedef int (*HeapFreeAreaProc)(void* user, AreaRecord* record);

constexpr int HEAP_PLACEMENT_TLSF = 1;

struct HeapRecord {
    int AutoGrow;
    uint32_t GrowUnit;
    void* CallbackUser;
    HeapAllocAreaProc AllocArea;
    HeapAreaAddressProc AreaAddress;
    HeapAreaSizeProc AreaSize;
    HeapFreeAreaProc FreeArea;
    int PlacementMode;
    uint32_t Aligned;
    uint32_t IDCounter;
    uint16_t Time;
    int UseSeparateInfo;      // always 0: tags live inside their blocks
    HeapMemInfo* AreaList;
    int32_t FreeTagNum;
    uint64_t TotalFreeSize;
    MemTag* FirstTag;
    MemTag* LastTag;
    int32_t UseTagNum;
    uint64_t TotalUseSize;
    MemTag* UseFirstTag;
    MemTag* UseLastTag;
    CriticalSection Lock;
    int LockCreated;
    uint32_t FLBitmap;
    uint32_t SLBitmap[32];
    MemTag* ClassHead[32][32];
    // Where the heap finds the blocks of pointers handed back to it (a started heap is registered, so
    // that free, resize and size find a pointer's heap without reading through the pointer first).
    uint32_t Signature;               // HEAP_SIGNATURE while started
    int32_t AreaCount;
    HeapMemInfo* LastArea;            // the area the last pointer was found in
    HeapMemInfo* EmptyArea;           // an area without used blocks kept for the next ones, or null
    uintptr_t LowAddress, HighAddress;  // every area of the heap lies between them
    CriticalSection* GuardLock;       // when set, taken instead of Lock (see Heap_SetGuardLock)
};

constexpr uint32_t HEAP_SIGNATURE = 0x50454856;  // "VHEP"
// An area of at most this size whose last block is freed stays with its heap (one per heap) for the
// blocks that follow; a larger one, or a second, goes back to the backing store at once.
constexpr uint64_t HEAP_EMPTY_AREA_KEEP_LIMIT = 0x4000000;
// Bytes of a free block after its front guard that hold guard bytes, so that a write into freed
// memory is found by the check (the distance word of the block it was stays among them).
constexpr uint32_t HEAP_FREE_FILL_SIZE = 64;

int StartHeap(HeapRecord* heap, int placementMode, uint32_t alignment, int autoGrow, uint32_t growUnit,
              void* callbackUser, HeapAllocAreaProc allocArea, HeapAreaAddressProc areaAddress,
              HeapAreaSizeProc areaSize, HeapFreeAreaProc freeArea, void* initialAddress,
              size_t initialSize);
void* ReserveMemory(HeapRecord* heap, uint32_t size, uint32_t alignment, int fromTop, const char* file,
                    int line, const void* hideArgument);
int FreeMemory(void* pointer);
void* ReallocMemory(void* pointer, uint32_t size, uint32_t alignment, const char* file, int line);
uint32_t GetAllocSize(void* pointer);
// The memory layer's forms of free and resize: as FreeMemory and ReallocMemory, and they report the
// user size of the block freed, and the old and new user sizes of the block resized.
int Heap_FreeSized(void* pointer, uint32_t* userSize);
void* Heap_ReallocSized(void* pointer, uint32_t size, uint32_t alignment, const char* file, int line,
                        uint32_t* oldUserSize, uint32_t* newUserSize);
// The user size of a used block, checked as FreeMemory checks it (its messages); the free form of
// the memory layer's trace uses it.
uint32_t Heap_FreeableSize(void* pointer);
// Sums over the used blocks of a heap (user sizes and count), for the memory layer's check.
int Heap_UsedTotals(HeapRecord* heap, uint64_t* userSizeSum, int32_t* blockCount);
int AttachHeapMemory(HeapRecord* heap, void* address, size_t size);
int SubHeapMemory(HeapRecord* heap, void* areaAddress);
int HeapErrorCheck(HeapRecord* heap);
void LogMemoryTag(const MemTag* tag);
int LogHeapTags(HeapRecord* heap);
int SetHeapTime(HeapRecord* heap, int seconds);
// Lets an outer lock serialise the heap instead of its own: the memory layer holds its lock around
// every call into its two heaps, so they take nothing more when called from there, and a direct call
// from elsewhere takes the memory layer's lock. Set once after StartHeap (null: the heap's own lock).
int Heap_SetGuardLock(HeapRecord* heap, CriticalSection* lock);
int EndHeap(HeapRecord* heap);

// The tag of a user pointer (pointer minus the distance word before it).
MemTag* Heap_TagFromPointer(const void* pointer);

// The backing store over the system's virtual memory.
int BackingStore_AllocArea(void* user, AreaRecord* record, size_t size);
void* BackingStore_GetAddress(void* user, AreaRecord* record);
size_t BackingStore_GetSize(void* user, AreaRecord* record);
int BackingStore_FreeArea(void* user, AreaRecord* record);

// What the heap does after it has logged a fatal error (corruption, misuse): by default it stops
// the process. Tests may install a handler that does not return normally (it throws). The heap
// leaves its own lock before calling it.
typedef void (*HeapFatalProc)(const char* message);
extern HeapFatalProc Heap_FatalHandler;
// Stops after an error that is in the log already (through Heap_FatalHandler), for the memory layer's
// own checks. The caller leaves no lock.
[[noreturn]] void Heap_Stop(const char* message);

}  // namespace Vantrel
