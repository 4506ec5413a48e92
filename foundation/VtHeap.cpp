// The library heap: two-level segregated fit over areas from a backing store, a tag and guard
// bytes around every block, dump lines and a full self-check. Stands on the critical sections, the
// log (Shift-JIS messages) and the system's virtual memory.
#include "foundation/VtHeap.h"
#include "foundation/VtWinAPI.h"

#include <emmintrin.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "foundation/VtCharCode.h"
#include "foundation/VtFormat.h"
#include "foundation/VtLog.h"

namespace Vantrel {

[[noreturn]] static void Heap_StopProcess(const char* message)
{
    // The message is already in the log: end at once, as after a fatal fault.
    RaiseException(0xC0000374 /* heap corruption */, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    TerminateProcess(GetCurrentProcess(), 0xC0000374);
    __builtin_unreachable();
}

HeapFatalProc Heap_FatalHandler = Heap_StopProcess;

// ---------------------------------------------------------------------------------------------
// Small helpers

// Sizes and addresses are worked out in 64 bits and checked before they are narrowed: with 32-bit
// pointers a request near 4 GiB plus a tag, or an address plus a size, would otherwise wrap round.
// Alignments are nearly always powers of two (16): a mask then, never a division (a 64-bit
// division is a library call in a 32-bit build).
// Worked out in the width of the value: 64 bits for sizes still to be checked, the pointer's own width
// (Heap_AlignUpPtr, Heap_AlignDownPtr) for addresses and sizes inside an area once the checks are
// passed, so that a 32-bit build then works in 32-bit registers.
template <typename Value>
static inline Value Heap_AlignUpIn(Value value, uint32_t alignment)
{
    if ((alignment & (alignment - 1)) == 0) return (value + alignment - 1) & ~(Value)(alignment - 1);
    return (value + alignment - 1) / alignment * alignment;
}

template <typename Value>
static inline Value Heap_AlignDownIn(Value value, uint32_t alignment)
{
    if ((alignment & (alignment - 1)) == 0) return value & ~(Value)(alignment - 1);
    return value / alignment * alignment;
}

static inline uint64_t Heap_AlignUp(uint64_t value, uint32_t alignment) { return Heap_AlignUpIn(value, alignment); }
static inline uint64_t Heap_AlignDown(uint64_t value, uint32_t alignment) { return Heap_AlignDownIn(value, alignment); }
static inline uintptr_t Heap_AlignUpPtr(uintptr_t value, uint32_t alignment) { return Heap_AlignUpIn(value, alignment); }
static inline uintptr_t Heap_AlignDownPtr(uintptr_t value, uint32_t alignment) { return Heap_AlignDownIn(value, alignment); }

static inline uint64_t Heap_Address(const void* pointer) { return (uint64_t)(uintptr_t)pointer; }

// The largest alignment a block can have: an area is never 2 GiB large.
constexpr uint32_t HEAP_ALIGNMENT_LIMIT = 0x7FFFFFF0;

// The alignment of one request: 0 takes the heap's, any other is at least 16 and a multiple of 16;
// 0 when it passes HEAP_ALIGNMENT_LIMIT (no block can have it).
static inline uint32_t Heap_RequestAlignment(const HeapRecord* heap, uint32_t alignment)
{
    if (alignment == 0) alignment = heap->Aligned;
    if (alignment > HEAP_ALIGNMENT_LIMIT) return 0;
    return alignment < 16 ? 16 : (alignment + 15) & ~15u;
}

// Highest and lowest set bit of a value that is not 0: the processor's bit scans (one instruction
// on every x86, 32- and 64-bit alike; no library call).
static inline int Heap_HighestBit(uint32_t value) { return 31 - __builtin_clz(value); }

static inline int Heap_LowestBit(uint32_t value) { return __builtin_ctz(value); }

static inline void Heap_Class(uint32_t size, int* fli, int* sli)
{
    const int f = size != 0 ? Heap_HighestBit(size) : -1;
    *fli = f;
    *sli = f >= 5 ? (int)((size & ~(1u << f)) >> (f - 5)) : 0;
}

// The class a search for size starts in: one above the size's own. 0 when that class lies past
// row 31 (no block can be that large).
static inline int Heap_SearchClass(uint64_t size, int* fli, int* sli)
{
    if ((size >> 32) != 0) return 0;
    Heap_Class((uint32_t)size, fli, sli);
    if (++*sli == 32) {
        *sli = 0;
        ++*fli;
    }
    return *fli <= 31;
}

static void Heap_LogFormat(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    CharCode_FormatV(CodePage_ShiftJis, 0, CodePage_ShiftJis, CodePage_Utf16LE, buffer, sizeof(buffer), format, args);
    va_end(args);
    Log_AddTextShiftJIS(buffer);
}

static inline int Heap_IsUsed(const MemTag* tag) { return (tag->Flags & MEMTAG_FLAG_USED) != 0; }

static inline uint32_t Heap_TagLine(const MemTag* tag)
{
    return (uint32_t)tag->LineLow | ((uint32_t)(tag->Flags & MEMTAG_FLAG_LINE_HIGH) << 16);
}

static inline uint32_t Heap_TagID(const MemTag* tag) { return (uint32_t)tag->IDLow | ((uint32_t)tag->IDHigh << 16); }

static inline uint8_t* Heap_EndGuard(const MemTag* tag) { return (uint8_t*)tag + tag->Size - HEAP_GUARD_SIZE; }

[[noreturn]] void Heap_Stop(const char* message)
{
    if (Heap_FatalHandler != nullptr) Heap_FatalHandler(message);
    // A handler must not return; if it does, stop anyway.
    Heap_StopProcess(message);
}

// The heap's lock: its own, or the lock that guards it (the memory layer's lock, which the layer holds
// around every call into its heaps). A thread that holds the guarding lock already takes nothing more:
// 1 when a lock was entered, to be left with Heap_Leave.
static inline int Heap_Enter(HeapRecord* heap, int line)
{
    CriticalSection* guard = heap->GuardLock;
    if (guard == nullptr) {
        CriticalSection_Enter(&heap->Lock, "VtHeap", line);
        return 1;
    }
    if (CriticalSection_IsHeldHere(guard)) return 0;
    CriticalSection_Enter(guard, "VtHeap", line);
    return 1;
}

static inline void Heap_Leave(HeapRecord* heap, int entered)
{
    if (entered) CriticalSection_Leave(heap->GuardLock != nullptr ? heap->GuardLock : &heap->Lock);
}

// Stops after a fatal error; the heap's own lock, when it has one, is left first (a lock that guards
// the heap is its holder's to leave).
[[noreturn]] static void Heap_Fatal(HeapRecord* lockedHeap, const char* message)
{
    if (lockedHeap != nullptr && lockedHeap->GuardLock == nullptr) CriticalSection_Leave(&lockedHeap->Lock);
    Heap_Stop(message);
}

// Guard bytes are written and compared 16 at a time in SSE2 registers (both builds have SSE2): the
// runs are short (the guards, the gap before the distance word, the slack after the user size), and
// a call of memset or memcmp for each would cost more than the bytes.
static inline __m128i Heap_GuardPattern() { return _mm_set1_epi8((char)HEAP_GUARD_BYTE); }

static inline void Heap_FillGuardBytes(uint8_t* from, uint8_t* to)
{
    const size_t length = (size_t)(to - from);
    const __m128i pattern = Heap_GuardPattern();
    if (length >= 16) {
        for (; to - from > 16; from += 16) _mm_storeu_si128((__m128i*)from, pattern);
        _mm_storeu_si128((__m128i*)(to - 16), pattern);   // the last 16, overlapping what went before
        return;
    }
    static const uint8_t bytes[16] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA,
                                      0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    if (length >= 8) {
        memcpy(from, bytes, 8);
        memcpy(to - 8, bytes, 8);
    } else if (length >= 4) {
        memcpy(from, bytes, 4);
        memcpy(to - 4, bytes, 4);
    } else {
        // 0 to 3 bytes (a loop here would become a call of memset)
        if (length > 0) from[0] = HEAP_GUARD_BYTE;
        if (length > 1) from[1] = HEAP_GUARD_BYTE;
        if (length > 2) from[2] = HEAP_GUARD_BYTE;
    }
}

static inline bool Heap_Guard16Intact(const uint8_t* at)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i*)at), Heap_GuardPattern())) == 0xFFFF;
}

static inline bool Heap_GuardBytesIntact(const uint8_t* from, const uint8_t* to)
{
    const size_t length = (size_t)(to - from);
    if (length >= 16) {
        for (; to - from > 16; from += 16)
            if (!Heap_Guard16Intact(from)) return false;
        return Heap_Guard16Intact(to - 16);
    }
    for (; from < to; from++)
        if (*from != HEAP_GUARD_BYTE) return false;
    return true;
}

static inline void Heap_WriteGuards(MemTag* tag)
{
    _mm_storeu_si128((__m128i*)((uint8_t*)tag + HEAP_TAG_SIZE), Heap_GuardPattern());
    _mm_storeu_si128((__m128i*)Heap_EndGuard(tag), Heap_GuardPattern());
}

// The guards of a block; for a used block also the bytes between the front guard and the distance
// word and the slack between the user size and the end guard, which hold guard bytes too, so that a
// write just before or just past the user area is found. The caller has checked that the size keeps
// the block inside its area.
static int Heap_GuardsIntact(const MemTag* tag)
{
    const uint8_t* end = Heap_EndGuard(tag);
    if (!Heap_Guard16Intact((const uint8_t*)tag + HEAP_TAG_SIZE) || !Heap_Guard16Intact(end)) return 0;
    if (Heap_IsUsed(tag)) {
        // A user range that does not lie between the front guard and the end guard is a broken tag.
        const uintptr_t user = (uintptr_t)tag->UserAddress, guard = (uintptr_t)end;
        if (user < (uintptr_t)tag + HEAP_USER_OFFSET_MIN || user > guard || tag->UserSize > guard - user) return 0;
        if (!Heap_GuardBytesIntact((const uint8_t*)tag + HEAP_TAG_SIZE + HEAP_GUARD_SIZE, tag->UserAddress - 4)) return 0;
        if (!Heap_GuardBytesIntact(tag->UserAddress + tag->UserSize, end)) return 0;
    }
    return 1;
}

// The first bytes of a free block's room (after its front guard) hold guard bytes, so that the check
// finds a write into freed memory; the distance word of the block it was, which a second free reads,
// is kept among them. At most HEAP_FREE_FILL_SIZE bytes, never into the end guard.
static inline uint32_t Heap_FreeFillLength(const MemTag* tag)
{
    const uint32_t room = tag->Size - HEAP_TAG_SIZE - 2 * HEAP_GUARD_SIZE;
    return room < HEAP_FREE_FILL_SIZE ? room : HEAP_FREE_FILL_SIZE;
}

static void Heap_FillFreeRoom(MemTag* tag, const uint8_t* distanceWord)
{
    uint8_t* start = (uint8_t*)tag + HEAP_TAG_SIZE + HEAP_GUARD_SIZE;
    const uint32_t length = Heap_FreeFillLength(tag);
    uint32_t word = 0;
    const bool keep = distanceWord != nullptr && distanceWord >= start && distanceWord + 4 <= start + length;
    if (keep) memcpy(&word, distanceWord, 4);
    Heap_FillGuardBytes(start, start + length);
    if (keep) memcpy((uint8_t*)distanceWord, &word, 4);
}

// Whether the fill of a free block is intact: every word guard bytes, but for one distance word
// (16 bytes apart from the tag by its alignment, 4 before a multiple of 16) holding its own distance.
static int Heap_FreeFillIntact(const MemTag* tag)
{
    const uint8_t* start = (const uint8_t*)tag + HEAP_TAG_SIZE + HEAP_GUARD_SIZE;
    const uint32_t length = Heap_FreeFillLength(tag) & ~3u;
    for (uint32_t i = 0; i < length; i += 4) {
        uint32_t word;
        memcpy(&word, start + i, 4);
        if (word == 0xAAAAAAAAu) continue;
        const uint32_t offset = HEAP_TAG_SIZE + HEAP_GUARD_SIZE + i;
        if ((offset & 15) != 12 || word != offset + 4) return 0;
    }
    return 1;
}

// The name of a tag: the source file's name when it has 16 characters or fewer, else its last 17;
// copied in one pass (a longer name, which is rare, is measured to find its last 17).
static inline void Heap_SetName(MemTag* tag, const char* file)
{
    if (file == nullptr) file = "NoName";
    char name[sizeof(tag->Name)] = {};
    size_t length = 0;
    while (length < 17 && file[length] != 0) {
        name[length] = file[length];
        length++;
    }
    if (length == 17 && file[17] != 0) memcpy(name, file + strlen(file) - 17, 17);
    memcpy(tag->Name, name, sizeof(name));
}

// Gives the tag the heap's next ID and the current time; the name is set by the caller.
static inline void Heap_StampFields(HeapRecord* heap, MemTag* tag, int line, int used, int hidden)
{
    memcpy(tag->MagicID, "VMEM", 4);
    const uint32_t storedLine = line < 0 ? 0u : (uint32_t)line & 0x3FFFF;
    uint8_t flags = tag->Flags & (MEMTAG_FLAG_NEXT_NEIGHBOUR | MEMTAG_FLAG_PREV_NEIGHBOUR);
    flags |= (uint8_t)(storedLine >> 16);
    if (used) flags |= MEMTAG_FLAG_USED;
    if (hidden) flags |= MEMTAG_FLAG_HIDDEN;
    tag->Flags = flags;
    tag->LineLow = (uint16_t)storedLine;
    const uint32_t id = heap->IDCounter;
    heap->IDCounter = (id + 1) & 0xFFFFFF;
    tag->IDHigh = (uint8_t)(id >> 16);
    tag->IDLow = (uint16_t)id;
    tag->Time = heap->Time;
    tag->Heap = heap;
}

static inline void Heap_Stamp(HeapRecord* heap, MemTag* tag, const char* file, int line, int used, int hidden)
{
    Heap_SetName(tag, file);
    Heap_StampFields(heap, tag, line, used, hidden);
}

// A free block's stamp: the name "Free", line 0.
static inline void Heap_StampFree(HeapRecord* heap, MemTag* tag)
{
    static const char freeName[sizeof(MemTag::Name)] = "Free";
    memcpy(tag->Name, freeName, sizeof(freeName));
    Heap_StampFields(heap, tag, 0, 0, 0);
}

// ---------------------------------------------------------------------------------------------
// Class lists

static void Heap_ClassInsert(HeapRecord* heap, MemTag* tag)
{
    int f, s;
    Heap_Class(tag->Size, &f, &s);
    tag->FLI = (uint8_t)f;
    tag->SLI = (uint8_t)s;
    MemTag* head = heap->ClassHead[f][s];
    tag->ListPrev = nullptr;
    tag->ListNext = head;
    if (head != nullptr) head->ListPrev = tag;
    heap->ClassHead[f][s] = tag;
    heap->SLBitmap[f] |= 1u << s;
    heap->FLBitmap |= 1u << f;
}

static void Heap_ClassRemove(HeapRecord* heap, MemTag* tag)
{
    const int f = tag->FLI, s = tag->SLI;
    if (tag->ListPrev != nullptr) tag->ListPrev->ListNext = tag->ListNext;
    else heap->ClassHead[f][s] = tag->ListNext;
    if (tag->ListNext != nullptr) tag->ListNext->ListPrev = tag->ListPrev;
    tag->ListPrev = tag->ListNext = nullptr;
    if (heap->ClassHead[f][s] == nullptr) {
        heap->SLBitmap[f] &= ~(1u << s);
        if (heap->SLBitmap[f] == 0) heap->FLBitmap &= ~(1u << f);
    }
}

// ---------------------------------------------------------------------------------------------
// Chain and used list

static void Heap_ChainInsertAfter(HeapRecord* heap, MemTag* after, MemTag* tag)
{
    tag->Prev = after;
    tag->Next = after->Next;
    if (after->Next != nullptr) after->Next->Prev = tag;
    else heap->LastTag = tag;
    after->Next = tag;
}

static void Heap_ChainInsertFront(HeapRecord* heap, MemTag* tag)
{
    tag->Prev = nullptr;
    tag->Next = heap->FirstTag;
    if (heap->FirstTag != nullptr) heap->FirstTag->Prev = tag;
    else heap->LastTag = tag;
    heap->FirstTag = tag;
}

static void Heap_ChainRemove(HeapRecord* heap, MemTag* tag)
{
    if (tag->Prev != nullptr) tag->Prev->Next = tag->Next;
    else heap->FirstTag = tag->Next;
    if (tag->Next != nullptr) tag->Next->Prev = tag->Prev;
    else heap->LastTag = tag->Prev;
}

static void Heap_UsedInsert(HeapRecord* heap, MemTag* tag)
{
    MemTag* before = tag->Prev;
    while (before != nullptr && !Heap_IsUsed(before)) before = before->Prev;
    tag->ListPrev = before;
    if (before != nullptr) {
        tag->ListNext = before->ListNext;
        before->ListNext = tag;
    } else {
        tag->ListNext = heap->UseFirstTag;
        heap->UseFirstTag = tag;
    }
    if (tag->ListNext != nullptr) tag->ListNext->ListPrev = tag;
    else heap->UseLastTag = tag;
}

static void Heap_UsedRemove(HeapRecord* heap, MemTag* tag)
{
    if (tag->ListPrev != nullptr) tag->ListPrev->ListNext = tag->ListNext;
    else heap->UseFirstTag = tag->ListNext;
    if (tag->ListNext != nullptr) tag->ListNext->ListPrev = tag->ListPrev;
    else heap->UseLastTag = tag->ListPrev;
    tag->ListPrev = tag->ListNext = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Dump lines

void LogMemoryTag(const MemTag* tag)
{
    if ((tag->Flags & MEMTAG_FLAG_HIDDEN) != 0) return;
    char buffer[512];
    char name[19];
    memcpy(name, tag->Name, 18);
    name[18] = 0;
    int length = CharCode_Format(CodePage_ShiftJis, 0, CodePage_ShiftJis, CodePage_Utf16LE, buffer, 512,
                                 "\tsize:%10d(%10.3fkb)  user size:%10d(%10.3fkb)  time:%05d  file:%-26s  line:%-6d  ID:%-5d  addr:%08llx",
                                 (int)tag->Size, (double)((float)tag->Size * (1.0f / 1024.0f)), (int)tag->UserSize,
                                 (double)((float)tag->UserSize * (1.0f / 1024.0f)), (int)tag->Time, name,
                                 (int)Heap_TagLine(tag), (int)Heap_TagID(tag), (long long)(uintptr_t)tag->UserAddress);
    if (length < 0 || length > (int)sizeof(buffer) - 64) length = (int)sizeof(buffer) - 64;
    static const char hex[] = "0123456789abcdef";
    const char* data = "  data:[";
    while (*data != 0) buffer[length++] = *data++;
    // The data bytes are shown only from a user area that lies inside the block (a damaged tag may
    // name any address).
    uint32_t count = tag->UserSize < 16 ? tag->UserSize : 16;
    const uint64_t user = Heap_Address(tag->UserAddress), block = Heap_Address(tag);
    if (user < block + HEAP_USER_OFFSET_MIN || user + count > block + tag->Size) count = 0;
    for (uint32_t i = 0; i < count; i++) {
        buffer[length++] = hex[tag->UserAddress[i] >> 4];
        buffer[length++] = hex[tag->UserAddress[i] & 15];
        buffer[length++] = ' ';
    }
    if (count > 0) length--;
    buffer[length++] = ']';
    buffer[length++] = '\n';
    buffer[length] = 0;
    Log_AddTextShiftJIS(buffer);
}

int LogHeapTags(HeapRecord* heap)
{
    const int entered = Heap_Enter(heap, __LINE__);
    // Bounded by the count of used blocks: a damaged list does not keep the dump going for ever.
    int32_t left = heap->UseTagNum;
    for (MemTag* tag = heap->UseFirstTag; tag != nullptr && left > 0; tag = tag->ListNext, left--) LogMemoryTag(tag);
    Heap_Leave(heap, entered);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The started heaps

// Every started heap is listed here, so that free, resize and size can find the heap and area of a
// pointer before they read anything through it: a foreign pointer, or one into an area already given
// back, is reported, not followed. Entries are set and cleared with interlocked operations; the
// lookup reads them without a lock (a heap is ended only when nobody uses its blocks any more).
constexpr int HEAP_REGISTRY_SIZE = 64;
static HeapRecord* volatile HeapRegistry[HEAP_REGISTRY_SIZE];
static volatile LONG HeapRegistryEnd;              // entries in use lie below it
static HeapRecord* volatile HeapLastFound;         // the heap of the last pointer found: tried first

static int Heap_Register(HeapRecord* heap)
{
    for (int i = 0; i < HEAP_REGISTRY_SIZE; i++) {
        if (HeapRegistry[i] == heap) return 0;
    }
    for (int i = 0; i < HEAP_REGISTRY_SIZE; i++) {
        if (InterlockedCompareExchangePointer((void* volatile*)&HeapRegistry[i], heap, nullptr) == nullptr) {
            for (LONG end = HeapRegistryEnd; end < i + 1; end = HeapRegistryEnd) {
                if (InterlockedCompareExchange(&HeapRegistryEnd, i + 1, end) == end) break;
            }
            return 0;
        }
    }
    return -1;
}

static void Heap_Unregister(HeapRecord* heap)
{
    for (int i = 0; i < HEAP_REGISTRY_SIZE; i++) {
        InterlockedCompareExchangePointer((void* volatile*)&HeapRegistry[i], nullptr, heap);
    }
    InterlockedCompareExchangePointer((void* volatile*)&HeapLastFound, nullptr, heap);
}

// Whether a user pointer can lie in the area: past the first tag's least user offset, before its end.
// Addresses inside an area do not wrap: pointer width.
static inline int Heap_AreaHolds(const HeapMemInfo* area, uintptr_t pointer)
{
    const uintptr_t start = (uintptr_t)area->UsableStart;
    return pointer >= start + HEAP_USER_OFFSET_MIN && pointer - start < area->UsableSize;
}

// The area of the heap that holds the user pointer, or null; the caller holds the heap's lock.
static HeapMemInfo* Heap_AreaOfPointer(HeapRecord* heap, uintptr_t pointer)
{
    HeapMemInfo* area = heap->LastArea;
    if (area != nullptr && Heap_AreaHolds(area, pointer)) return area;
    int32_t left = heap->AreaCount;
    for (area = heap->AreaList; area != nullptr && left > 0; area = area->Next, left--) {
        if (Heap_AreaHolds(area, pointer)) {
            heap->LastArea = area;
            return area;
        }
    }
    return nullptr;
}

// The tag a user pointer leads to when its distance word names a tag of this heap and area that lies
// inside the area; else null. Everything read lies inside the area.
static MemTag* Heap_TagInArea(HeapRecord* heap, HeapMemInfo* area, uintptr_t pointer)
{
    if ((pointer & 15) != 0) return nullptr;
    const uint32_t distance = *(const uint32_t*)(pointer - 4);
    const uintptr_t start = (uintptr_t)area->UsableStart;
    if (distance < HEAP_USER_OFFSET_MIN || (distance & 15) != 0 || distance > pointer - start) return nullptr;
    MemTag* tag = (MemTag*)(pointer - distance);
    // The tag must name this very pointer (a freed block's tag still does): a pointer into a block
    // whose data looks like a distance word leads to a tag that names another.
    if (memcmp(tag->MagicID, "VMEM", 4) != 0 || tag->Heap != heap || tag->UseHeapMem != area ||
        (uintptr_t)tag->UserAddress != pointer)
        return nullptr;
    // The guards are read through the size: it must keep the block inside the area.
    if (tag->Size < distance + HEAP_GUARD_SIZE || tag->Size > area->UsableSize - ((uintptr_t)tag - start)) return nullptr;
    return tag;
}

// Finds the tag of a user pointer among the started heaps and returns it with its heap's lock held
// (*entered as Heap_Enter gave it); null, with no lock held, when the pointer is no block of any
// started heap.
static MemTag* Heap_LockTagOfPointer(const void* pointer, int* entered)
{
    const uintptr_t address = (uintptr_t)pointer;
    HeapRecord* const hint = HeapLastFound;
    const LONG end = HeapRegistryEnd;
    for (LONG i = -1; i < end; i++) {
        HeapRecord* heap = i < 0 ? hint : HeapRegistry[i];
        if (heap == nullptr || (i >= 0 && heap == hint)) continue;
        if (heap->Signature != HEAP_SIGNATURE || address < heap->LowAddress || address >= heap->HighAddress) continue;
        *entered = Heap_Enter(heap, __LINE__);
        HeapMemInfo* area = Heap_AreaOfPointer(heap, address);
        MemTag* tag = area != nullptr ? Heap_TagInArea(heap, area, address) : nullptr;
        if (tag != nullptr) {
            if (heap != hint) HeapLastFound = heap;
            return tag;
        }
        Heap_Leave(heap, *entered);
    }
    return nullptr;
}

// The operations that take a user pointer, each with its own messages.
enum HeapOperation { HEAP_OP_FREE, HEAP_OP_REALLOC, HEAP_OP_SIZE };
static const char* const Heap_OperationNames[] = {"FreeMemory", "ReallocMemory", "GetAllocSize"};

[[noreturn]] static void Heap_ReportUnknownPointer(HeapOperation operation)
{
    static const char* const messages[] = {
        "FreeMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています\n",
        "ReallocMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています\n",
        "GetAllocSize Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています\n",
    };
    Log_AddTextShiftJIS(messages[operation]);
    Heap_Fatal(nullptr, Heap_OperationNames[operation]);
}

// The used block of a user pointer, checked, with its heap's lock held (*entered as Heap_Enter gave
// it). A pointer that is no block of a started heap, a freed block and (for free and resize) damaged
// guards are reported and stop.
static MemTag* Heap_LockUsedTag(const void* pointer, HeapOperation operation, int* entered)
{
    MemTag* tag = Heap_LockTagOfPointer(pointer, entered);
    if (tag == nullptr) Heap_ReportUnknownPointer(operation);
    HeapRecord* heap = tag->Heap;
    if (operation != HEAP_OP_SIZE && !Heap_GuardsIntact(tag)) {
        Log_AddTextShiftJIS(operation == HEAP_OP_FREE
                                ? "FreeMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます\n"
                                : "ReallocMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます\n");
        LogMemoryTag(tag);
        Heap_Fatal(heap, Heap_OperationNames[operation]);
    }
    if (!Heap_IsUsed(tag)) {
        static const char* const messages[] = {
            "FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました\n",
            "ReallocMemory Error : 解放済みのメモリに対して再確保をしようとしました\n",
            "GetAllocSize Error : 解放済みのメモリに対して確保メモリサイズの取得を行おうとしました\n",
        };
        Log_AddTextShiftJIS(messages[operation]);
        LogMemoryTag(tag);
        Heap_Fatal(heap, Heap_OperationNames[operation]);
    }
    return tag;
}

// ---------------------------------------------------------------------------------------------
// Start, areas, end

int StartHeap(HeapRecord* heap, int placementMode, uint32_t alignment, int autoGrow, uint32_t growUnit,
              void* callbackUser, HeapAllocAreaProc allocArea, HeapAreaAddressProc areaAddress,
              HeapAreaSizeProc areaSize, HeapFreeAreaProc freeArea, void* initialAddress,
              size_t initialSize)
{
    if (placementMode != HEAP_PLACEMENT_TLSF || alignment > 0xFFFFFFF0u) return -1;
    memset(heap, 0, sizeof(*heap));
    if (Heap_Register(heap) < 0) return -1;
    CriticalSection_Create(&heap->Lock);
    heap->LockCreated = 1;
    heap->PlacementMode = placementMode;
    heap->Aligned = alignment == 0 ? 16 : (uint32_t)Heap_AlignUp(alignment, 16);
    heap->AutoGrow = autoGrow;
    heap->GrowUnit = growUnit;
    heap->CallbackUser = callbackUser;
    heap->AllocArea = allocArea;
    heap->AreaAddress = areaAddress;
    heap->AreaSize = areaSize;
    heap->FreeArea = freeArea;
    heap->LowAddress = UINTPTR_MAX;
    heap->HighAddress = 0;
    heap->Signature = HEAP_SIGNATURE;
    if (initialAddress != nullptr && initialSize != 0) return AttachHeapMemory(heap, initialAddress, initialSize);
    return 0;
}

// Whether [address, address + size) lies inside the address space (no wrap past its top).
static inline int Heap_RangeFits(const void* address, uint64_t size)
{
    return size <= (uint64_t)UINTPTR_MAX - Heap_Address(address);
}

// Lays out an area (record and one free tag) over [address, address + size). An area larger than
// HEAP_AREA_LIMIT is used only up to the limit, so that every size stays a 32-bit value.
static int Heap_AttachArea(HeapRecord* heap, uint8_t* address, uint64_t size, int fromBackingStore,
                           const AreaRecord* record)
{
    if (!Heap_RangeFits(address, size)) return -1;
    const uint64_t start = Heap_Address(address);
    const uint64_t alignedStart = Heap_AlignUp(start, 16);
    uint64_t end = start + size;
    if (end - start > HEAP_AREA_LIMIT) end = start + HEAP_AREA_LIMIT;
    HeapMemInfo* info = (HeapMemInfo*)(uintptr_t)alignedStart;
    const uint64_t usableStart = Heap_AlignUp(alignedStart + sizeof(HeapMemInfo), 16);
    if (end < usableStart + 2 * HEAP_MIN_BLOCK) return -1;
    memset(info, 0, sizeof(*info));
    info->RawAddress = address;
    info->RawSize = (uintptr_t)size;
    info->AlignedAddress = (uint8_t*)(uintptr_t)alignedStart;
    info->AlignedSize = (uintptr_t)(Heap_AlignDown(end, 16) - alignedStart);
    info->UsableStart = (uint8_t*)(uintptr_t)usableStart;
    info->UsableSize = (uintptr_t)Heap_AlignDown(end - usableStart, 16);
    info->Flags = fromBackingStore ? 1u : 0u;
    if (record != nullptr) info->Area = *record;
    info->Prev = nullptr;
    info->Next = heap->AreaList;
    if (heap->AreaList != nullptr) heap->AreaList->Prev = info;
    heap->AreaList = info;
    heap->AreaCount++;
    if ((uintptr_t)usableStart < heap->LowAddress) heap->LowAddress = (uintptr_t)usableStart;
    if ((uintptr_t)(usableStart + info->UsableSize) > heap->HighAddress) heap->HighAddress = (uintptr_t)(usableStart + info->UsableSize);

    MemTag* tag = (MemTag*)(uintptr_t)usableStart;
    memset(tag, 0, sizeof(*tag));
    tag->Size = (uint32_t)info->UsableSize;
    tag->AllocAddress = (uint8_t*)tag;
    tag->UseHeapMem = info;
    Heap_StampFree(heap, tag);
    info->FirstTag = tag;
    Heap_WriteGuards(tag);
    Heap_FillFreeRoom(tag, nullptr);
    Heap_ChainInsertFront(heap, tag);
    Heap_ClassInsert(heap, tag);
    heap->FreeTagNum++;
    heap->TotalFreeSize += tag->Size;
    return 0;
}

// Asks the backing store for an area of at least size bytes (the heap's lock is held). A size
// beyond HEAP_AREA_LIMIT is refused as the backing store would refuse it.
static int Heap_AttachFromStore(HeapRecord* heap, uint64_t size)
{
    if (!heap->AutoGrow || heap->AllocArea == nullptr) return -1;
    const uint64_t request = Heap_AlignUp((size < 0x100000 ? 0x100000 : size) + 16, 16);
    AreaRecord record;
    memset(&record, 0, sizeof(record));
    if (request > HEAP_AREA_LIMIT || heap->AllocArea(heap->CallbackUser, &record, (size_t)request) < 0) {
        Log_AddTextShiftJIS("ヒープ用メモリの確保に失敗しました\n");
        return -1;
    }
    uint8_t* area = (uint8_t*)heap->AreaAddress(heap->CallbackUser, &record);
    const uint64_t areaSize = heap->AreaSize(heap->CallbackUser, &record);
    const int result = Heap_AttachArea(heap, area, areaSize, 1, &record);
    if (result < 0) heap->FreeArea(heap->CallbackUser, &record);
    return result;
}

int AttachHeapMemory(HeapRecord* heap, void* address, size_t size)
{
    const int entered = Heap_Enter(heap, __LINE__);
    int result;
    if (address == nullptr) {
        result = Heap_AttachFromStore(heap, size);
    } else {
        const uint64_t alignedStart = Heap_AlignUp(Heap_Address(address), 16);
        const uint64_t alignedEnd = Heap_AlignDown(Heap_Address(address) + size, 16);
        const uint64_t least = Heap_AlignUp(sizeof(HeapMemInfo), 16) + 2 * HEAP_MIN_BLOCK;
        if (!Heap_RangeFits(address, size)) {
            Heap_LogFormat("AttachHeapMemory Error : 指定されたメモリ( 0x%016llx から %lldbyte )がアドレス空間を越えています\n",
                           (unsigned long long)Heap_Address(address), (long long)size);
            result = -1;
        } else if (alignedEnd < alignedStart || alignedEnd - alignedStart < least) {
            Heap_LogFormat("ヒープのサイズ( %dbyte )が小さすぎます、最低でも %dbyte 必要です\n", (int)size, (int)least);
            result = -1;
        } else {
            result = Heap_AttachArea(heap, (uint8_t*)address, size, 0, nullptr);
        }
    }
    Heap_Leave(heap, entered);
    return result;
}

int SubHeapMemory(HeapRecord* heap, void* areaAddress)
{
    const int entered = Heap_Enter(heap, __LINE__);
    HeapMemInfo* info = (HeapMemInfo*)(uintptr_t)Heap_AlignUp(Heap_Address(areaAddress), 16);
    // Only an area of this heap is looked at.
    HeapMemInfo* listed = heap->AreaList;
    for (int32_t left = heap->AreaCount; listed != nullptr && listed != info && left > 0; left--) listed = listed->Next;
    if (listed != info) {
        Heap_Leave(heap, entered);
        return -1;
    }
    MemTag* first = info->FirstTag;
    if (info->UseMemTagCount != 0) {
        Heap_LogFormat("SubHeapMemory Error : 使用しているメモリタグがある状態でヒープメモリを外そうとしました  HeapMemInfo->UseMemTagCount:%d\n",
                       info->UseMemTagCount);
        Heap_Fatal(heap, "SubHeapMemory");
    }
    if (Heap_IsUsed(first)) {
        Log_AddTextShiftJIS("SubHeapMemory Error : ヒープメモリを使用している先頭タグが使用メモリタグでした\n");
        LogMemoryTag(first);
        Heap_Fatal(heap, "SubHeapMemory");
    }
    if (first->UseHeapMem != info) {
        Heap_LogFormat("SubHeapMemory Error : ヒープメモリを使用している先頭タグが使用しているヒープメモリ情報と一致しません MemTag->UseHeapMem:0x%016llx  HeapMemInfo:0x%016llx\n",
                       (unsigned long long)(uintptr_t)first->UseHeapMem, (unsigned long long)(uintptr_t)info);
        LogMemoryTag(first);
        Heap_Fatal(heap, "SubHeapMemory");
    }
    if (first->Next != nullptr && first->Next->UseHeapMem == info) {
        Log_AddTextShiftJIS("SubHeapMemory Error : ヒープメモリを使用している使用メモリタグが二つ以上あります\n");
        LogMemoryTag(first->Next);
        Heap_Fatal(heap, "SubHeapMemory");
    }
    Heap_ChainRemove(heap, first);
    Heap_ClassRemove(heap, first);
    heap->FreeTagNum--;
    heap->TotalFreeSize -= first->Size;
    if (info->Prev != nullptr) info->Prev->Next = info->Next;
    else heap->AreaList = info->Next;
    if (info->Next != nullptr) info->Next->Prev = info->Prev;
    heap->AreaCount--;
    if (heap->LastArea == info) heap->LastArea = nullptr;
    if (heap->EmptyArea == info) heap->EmptyArea = nullptr;
    if ((info->Flags & 1) != 0 && heap->FreeArea != nullptr) {
        AreaRecord record = info->Area;
        heap->FreeArea(heap->CallbackUser, &record);
    }
    Heap_Leave(heap, entered);
    return 0;
}

int EndHeap(HeapRecord* heap)
{
    if (!heap->LockCreated) return 0;
    Heap_Unregister(heap);
    const int entered = Heap_Enter(heap, __LINE__);
    heap->Signature = 0;
    HeapMemInfo* info = heap->AreaList;
    for (int32_t left = heap->AreaCount; info != nullptr && left > 0; left--) {
        HeapMemInfo* next = info->Next;
        if ((info->Flags & 1) != 0 && heap->FreeArea != nullptr) {
            AreaRecord record = info->Area;
            heap->FreeArea(heap->CallbackUser, &record);
        }
        info = next;
    }
    Heap_Leave(heap, entered);
    CriticalSection_Delete(&heap->Lock);
    memset(heap, 0, sizeof(*heap));
    return 0;
}

int Heap_SetGuardLock(HeapRecord* heap, CriticalSection* lock)
{
    heap->GuardLock = lock;
    return 0;
}

int SetHeapTime(HeapRecord* heap, int seconds)
{
    const int entered = Heap_Enter(heap, __LINE__);
    heap->Time = (uint16_t)seconds;
    Heap_Leave(heap, entered);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Reserve, release

// Makes the free block at tag a used block of the given user size at userAddress, splitting off
// the rest as a free block when it is large enough. The tag has already left its class list.
static void CarveMemoryTag(HeapRecord* heap, MemTag* tag, uint8_t* userAddress, uint32_t userSize, uint32_t roomSize,
                           const char* file, int line, int hidden)
{
    heap->UseTagNum++;
    HeapMemInfo* area = tag->UseHeapMem;
    // The kept empty area is empty no more.
    if (area->UseMemTagCount++ == 0 && heap->EmptyArea == area) heap->EmptyArea = nullptr;
    tag->UserSize = userSize;
    tag->UserAddress = userAddress;
    tag->AllocAddress = (uint8_t*)tag;
    Heap_Stamp(heap, tag, file, line, 1, hidden);
    Heap_UsedInsert(heap, tag);

    // The caller has checked that the room and the end guard fit inside the block, which lies inside
    // its area: from here the addresses are worked out in the pointer's own width.
    const uintptr_t blockEnd = (uintptr_t)tag + tag->Size;
    const uintptr_t nextPosition = Heap_AlignUpPtr((uintptr_t)userAddress + roomSize + HEAP_GUARD_SIZE, 16);
    if (blockEnd >= nextPosition + HEAP_MIN_BLOCK) {
        MemTag* rest = (MemTag*)nextPosition;
        rest->UserAddress = nullptr;
        rest->UserSize = 0;
        rest->Size = (uint32_t)(blockEnd - nextPosition);
        rest->AllocAddress = (uint8_t*)rest;
        rest->UseHeapMem = area;
        rest->Flags = MEMTAG_FLAG_PREV_NEIGHBOUR | (tag->Flags & MEMTAG_FLAG_NEXT_NEIGHBOUR);
        Heap_StampFree(heap, rest);
        Heap_ChainInsertAfter(heap, tag, rest);
        Heap_WriteGuards(rest);
        Heap_FillFreeRoom(rest, nullptr);
        Heap_ClassInsert(heap, rest);
        tag->Flags |= MEMTAG_FLAG_NEXT_NEIGHBOUR;
        tag->Size = (uint32_t)(nextPosition - (uintptr_t)tag);
    } else {
        heap->FreeTagNum--;
    }
    // Guards, then guard bytes from the front guard to the distance word and from the user size to
    // the end guard.
    Heap_WriteGuards(tag);
    Heap_FillGuardBytes((uint8_t*)tag + HEAP_TAG_SIZE + HEAP_GUARD_SIZE, userAddress - 4);
    *(uint32_t*)(userAddress - 4) = (uint32_t)(userAddress - (uint8_t*)tag);
    uint8_t* const userEnd = userAddress + userSize;
    uint8_t* const endGuard = Heap_EndGuard(tag);
    if (userEnd < endGuard) Heap_FillGuardBytes(userEnd, endGuard);
    heap->TotalFreeSize -= tag->Size;
    heap->TotalUseSize += tag->Size;
}

// The fill of the free room a new block was carved from is no part of it: the user bytes it covered
// are cleared, so that a new block holds no guard bytes (a fresh area's memory is zero, and image and
// glyph buffers built over a new block have been read as such). Not for a block carved again in place,
// whose bytes are its owner's.
static inline void Heap_ClearFreeFill(MemTag* tag)
{
    uint8_t* const fillStart = (uint8_t*)tag + HEAP_TAG_SIZE + HEAP_GUARD_SIZE;
    uint8_t* const userEnd = tag->UserAddress + tag->UserSize;
    uint8_t* const clearFrom = tag->UserAddress > fillStart ? tag->UserAddress : fillStart;
    uint8_t* const clearTo = userEnd < fillStart + HEAP_FREE_FILL_SIZE ? userEnd : fillStart + HEAP_FREE_FILL_SIZE;
    if (clearFrom < clearTo) memset(clearFrom, 0, (size_t)(clearTo - clearFrom));
}

// The first free block of class (f, s) or the lowest non-empty class above it, or null.
static MemTag* Heap_FindFree(HeapRecord* heap, int f, int s)
{
    uint32_t bits = heap->SLBitmap[f] & (~0u << s);
    if (bits == 0) {
        if (f == 31) return nullptr;
        const uint32_t rows = heap->FLBitmap & (~0u << (f + 1));
        if (rows == 0) return nullptr;
        f = Heap_LowestBit(rows);
        bits = heap->SLBitmap[f];
        if (bits == 0) return nullptr;   // a broken index (the check reports it)
    }
    return heap->ClassHead[f][Heap_LowestBit(bits)];
}

// Adds an area from the backing store whose free block lies in the target class (where the
// search starts) or above.
static int GrowHeap(HeapRecord* heap, uint64_t roundedSize, int targetF, int targetS)
{
    if (!heap->AutoGrow) return -1;
    uint64_t n = roundedSize;
    for (;;) {
        n += n / 100 > 0x100000 ? n / 100 : 0x100000;
        int f = 63;
        while ((n >> f) == 0) f--;
        if (f > targetF || (f == targetF && (int)((n & ~(1ull << f)) >> (f - 5)) >= targetS)) break;
    }
    for (uint64_t unit = heap->GrowUnit; unit >= 0x100000; unit /= 2) {
        if (Heap_AttachFromStore(heap, n + unit) == 0) return 0;
    }
    return -1;
}

static void* Heap_Reserve(HeapRecord* heap, uint32_t size, uint32_t alignment, const char* file, int line,
                          int hidden, int mayGrow)
{
    if (size == 0) return nullptr;
    // The rounded size and the search size are worked out in 64 bits and checked: a request whose
    // search size passes 32 bits cannot be met (no area is that large). Past the check both fit in 32
    // bits, and the block found lies inside its area.
    const uint32_t l = Heap_RequestAlignment(heap, alignment);
    if (l == 0) return nullptr;
    const uint64_t rounded = Heap_AlignUp(size, l);
    int f, s;
    if (!Heap_SearchClass(Heap_AlignDown(rounded + HEAP_MIN_BLOCK + 2 * (uint64_t)l - 1, l), &f, &s)) return nullptr;
    const uint32_t a = (uint32_t)rounded;
    MemTag* tag = Heap_FindFree(heap, f, s);
    if (tag == nullptr) {
        if (!mayGrow || GrowHeap(heap, a, f, s) < 0) return nullptr;
        // The block that made the heap grow records the rounded size.
        return Heap_Reserve(heap, a, alignment, file, line, hidden, 0);
    }
    const uint32_t userOffset = (uint32_t)(Heap_AlignUpPtr((uintptr_t)tag + HEAP_USER_OFFSET_MIN, l) - (uintptr_t)tag);
    if (tag->Size < userOffset + HEAP_GUARD_SIZE || tag->Size - userOffset - HEAP_GUARD_SIZE < a) {
        Heap_LogFormat("TLSF カテゴリ構造エラー 2  MemTag->Size %d\n", (int)tag->Size);
        Heap_Fatal(heap, "TLSF");
    }
    uint8_t* const user = (uint8_t*)tag + userOffset;
    Heap_ClassRemove(heap, tag);
    CarveMemoryTag(heap, tag, user, size, a, file, line, hidden);
    Heap_ClearFreeFill(tag);
    return user;
}

void* ReserveMemory(HeapRecord* heap, uint32_t size, uint32_t alignment, int fromTop, const char* file, int line,
                    const void* hideArgument)
{
    if (size == 0) return nullptr;
    const int entered = Heap_Enter(heap, __LINE__);
    void* result = Heap_Reserve(heap, size, alignment, file, line, hideArgument != nullptr, 1);
    Heap_Leave(heap, entered);
    return result;
}

MemTag* Heap_TagFromPointer(const void* pointer)
{
    const uint8_t* user = (const uint8_t*)pointer;
    return (MemTag*)(user - *(const uint32_t*)(user - 4));
}

// Turns a used block into a free one; merges with a free previous neighbour when mergeBackwards
// and with a free next neighbour. The result is not filed in a class yet.
static MemTag* ReleaseMemoryTag(HeapRecord* heap, MemTag* tag, int mergeBackwards)
{
    heap->UseTagNum--;
    tag->UseHeapMem->UseMemTagCount--;
    heap->FreeTagNum++;
    heap->TotalUseSize -= tag->Size;
    heap->TotalFreeSize += tag->Size;
    tag->Flags &= (uint8_t)~(MEMTAG_FLAG_USED | MEMTAG_FLAG_HIDDEN);
    Heap_UsedRemove(heap, tag);
    if (mergeBackwards && (tag->Flags & MEMTAG_FLAG_PREV_NEIGHBOUR) != 0 && !Heap_IsUsed(tag->Prev)) {
        MemTag* previous = tag->Prev;
        Heap_ClassRemove(heap, previous);
        previous->Size += tag->Size;
        Heap_ChainRemove(heap, tag);
        previous->Flags = (uint8_t)((previous->Flags & ~MEMTAG_FLAG_NEXT_NEIGHBOUR) | (tag->Flags & MEMTAG_FLAG_NEXT_NEIGHBOUR));
        heap->FreeTagNum--;
        tag = previous;
    }
    if ((tag->Flags & MEMTAG_FLAG_NEXT_NEIGHBOUR) != 0 && !Heap_IsUsed(tag->Next)) {
        MemTag* next = tag->Next;
        Heap_ClassRemove(heap, next);
        tag->Size += next->Size;
        Heap_ChainRemove(heap, next);
        tag->Flags = (uint8_t)((tag->Flags & ~MEMTAG_FLAG_NEXT_NEIGHBOUR) | (next->Flags & MEMTAG_FLAG_NEXT_NEIGHBOUR));
        heap->FreeTagNum--;
    }
    return tag;
}

// An area of the backing store whose last used block was freed. One such area (up to
// HEAP_EMPTY_AREA_KEEP_LIMIT) stays with the heap for the blocks that follow, so that a program that
// allocates and frees a block in an otherwise empty heap does not map and unmap an area each time,
// and a second free of that last block meets a free tag (reported) rather than memory given back;
// of two empty areas the larger stays, the other goes back at once.
static void Heap_AreaEmptied(HeapRecord* heap, HeapMemInfo* area)
{
    HeapMemInfo* kept = heap->EmptyArea;
    HeapMemInfo* giveBack = area;
    if (area->UsableSize <= HEAP_EMPTY_AREA_KEEP_LIMIT && kept != area) {
        if (kept == nullptr) {
            heap->EmptyArea = area;
            return;
        }
        if (area->UsableSize > kept->UsableSize) {
            heap->EmptyArea = area;
            giveBack = kept;
        }
    }
    if (giveBack == heap->EmptyArea) return;
    SubHeapMemory(heap, giveBack->RawAddress);
}

// Frees the used block of a checked tag (its heap's lock held), and leaves the lock.
static void Heap_ReleaseUsedTag(HeapRecord* heap, MemTag* tag, int entered)
{
    HeapMemInfo* area = tag->UseHeapMem;
    const uint8_t* distanceWord = tag->UserAddress - 4;
    // A free block before it takes it in: the guard bytes of that block's room grow with it.
    MemTag* previous = (tag->Flags & MEMTAG_FLAG_PREV_NEIGHBOUR) != 0 && !Heap_IsUsed(tag->Prev) ? tag->Prev : nullptr;
    const uint32_t oldFill = previous != nullptr ? Heap_FreeFillLength(previous) : 0;
    MemTag* freed = ReleaseMemoryTag(heap, tag, 1);
    Heap_StampFree(heap, freed);
    if (freed == tag) {
        Heap_FillFreeRoom(freed, distanceWord);
    } else {
        const uint32_t newFill = Heap_FreeFillLength(freed);
        uint8_t* const room = (uint8_t*)freed + HEAP_TAG_SIZE + HEAP_GUARD_SIZE;
        if (newFill > oldFill) Heap_FillGuardBytes(room + oldFill, room + newFill);
    }
    Heap_ClassInsert(heap, freed);
    if (area->UseMemTagCount == 0 && (area->Flags & 1) != 0) Heap_AreaEmptied(heap, area);
    Heap_Leave(heap, entered);
}

int Heap_FreeSized(void* pointer, uint32_t* userSize)
{
    if (pointer == nullptr) {
        if (userSize != nullptr) *userSize = 0;
        return 0;
    }
    int entered;
    MemTag* tag = Heap_LockUsedTag(pointer, HEAP_OP_FREE, &entered);
    if (userSize != nullptr) *userSize = tag->UserSize;
    Heap_ReleaseUsedTag(tag->Heap, tag, entered);
    return 0;
}

int FreeMemory(void* pointer)
{
    return Heap_FreeSized(pointer, nullptr);
}

// The user size of the checked used block of a pointer, with the messages of the operation.
static uint32_t Heap_CheckedUserSize(void* pointer, HeapOperation operation)
{
    int entered;
    MemTag* tag = Heap_LockUsedTag(pointer, operation, &entered);
    const uint32_t size = tag->UserSize;
    Heap_Leave(tag->Heap, entered);
    return size;
}

uint32_t Heap_FreeableSize(void* pointer)
{
    return Heap_CheckedUserSize(pointer, HEAP_OP_FREE);
}

uint32_t GetAllocSize(void* pointer)
{
    return Heap_CheckedUserSize(pointer, HEAP_OP_SIZE);
}

void* Heap_ReallocSized(void* pointer, uint32_t size, uint32_t alignment, const char* file, int line,
                        uint32_t* oldUserSize, uint32_t* newUserSize)
{
    if (pointer == nullptr) return nullptr;
    int entered;
    MemTag* tag = Heap_LockUsedTag(pointer, HEAP_OP_REALLOC, &entered);
    HeapRecord* heap = tag->Heap;
    if (oldUserSize != nullptr) *oldUserSize = tag->UserSize;
    if (size == 0) {
        Heap_Leave(heap, entered);
        return nullptr;
    }
    const uint32_t l = Heap_RequestAlignment(heap, alignment);
    uint8_t* const user = tag->UserAddress;
    // The block stays where it is only when its user address has the alignment asked for now (an
    // alignment no block can have leaves it to the new reservation, which fails).
    const bool aligned = l != 0 && Heap_AlignDownPtr((uintptr_t)user, l) == (uintptr_t)user;
    if (size == tag->UserSize && aligned) {
        Heap_Stamp(heap, tag, file, line, 1, 0);
        if (newUserSize != nullptr) *newUserSize = size;
        Heap_Leave(heap, entered);
        return pointer;
    }
    // The new size rounded (in 64 bits: a size near 4 GiB passes 32 bits), the room to the end guard,
    // and that room with a free block behind it (inside the area: pointer width).
    const uint64_t m = aligned ? Heap_AlignUp(size, l) : 0;
    const uintptr_t span = (uintptr_t)Heap_EndGuard(tag) - (uintptr_t)user;
    uint64_t room = aligned ? Heap_AlignDownPtr(span, l) : 0;
    if (aligned && (tag->Flags & MEMTAG_FLAG_NEXT_NEIGHBOUR) != 0 && !Heap_IsUsed(tag->Next)) {
        room = Heap_AlignDownPtr(span + tag->Next->Size, l);
    }
    if (aligned && m <= room) {
        // In place: release without merging backwards or returning the area, carve again.
        ReleaseMemoryTag(heap, tag, 0);
        CarveMemoryTag(heap, tag, user, size, (uint32_t)m, file, line, 0);
        if (newUserSize != nullptr) *newUserSize = size;
        Heap_Leave(heap, entered);
        return pointer;
    }
    void* moved = Heap_Reserve(heap, size, alignment, file, line, 0, 1);
    if (moved == nullptr) {
        Heap_Leave(heap, entered);
        return nullptr;
    }
    // Copy what the caller may have used of the old block: its user size (the rest is guard fill).
    memcpy(moved, user, tag->UserSize < size ? tag->UserSize : size);
    if (newUserSize != nullptr) *newUserSize = Heap_TagFromPointer(moved)->UserSize;
    // The old block goes, and the lock with it.
    Heap_ReleaseUsedTag(heap, tag, entered);
    return moved;
}

void* ReallocMemory(void* pointer, uint32_t size, uint32_t alignment, const char* file, int line)
{
    return Heap_ReallocSized(pointer, size, alignment, file, line, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Self-check

// Stops with the message, when given, and the dump line of the tag, when given.
[[noreturn]] static void Heap_CheckFailed(HeapRecord* heap, const char* message, const MemTag* tag)
{
    if (message != nullptr) Log_AddTextShiftJIS(message);
    if (tag != nullptr) LogMemoryTag(tag);
    Heap_Fatal(heap, "HeapErrorCheck");
}

// The area of the heap whose usable range holds the whole tag, or null (the area list is bounded by
// the heap's area count).
static HeapMemInfo* Heap_AreaOfTag(HeapRecord* heap, const MemTag* tag)
{
    const uint64_t address = Heap_Address(tag);
    HeapMemInfo* area = heap->AreaList;
    for (int32_t left = heap->AreaCount; area != nullptr && left > 0; area = area->Next, left--) {
        const uint64_t start = Heap_Address(area->UsableStart);
        if (address >= start && address + HEAP_TAG_SIZE + HEAP_GUARD_SIZE <= start + area->UsableSize) return area;
    }
    return nullptr;
}

// Checks one tag the way every list walk does before reading further through it: inside an area of
// the heap, the magic, the owning heap and area.
static void Heap_CheckTagPlace(HeapRecord* heap, const MemTag* tag)
{
    HeapMemInfo* area = Heap_AreaOfTag(heap, tag);
    if (area == nullptr) {
        Heap_CheckFailed(heap, "HeapErrorCheck Error : メモリタグが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = FALSE\n",
                         nullptr);
    }
    if (memcmp(tag->MagicID, "VMEM", 4) != 0) {
        Heap_CheckFailed(heap, "HeapErrorCheck Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています\n",
                         nullptr);
    }
    if (tag->Heap != heap) {
        Heap_LogFormat("HeapErrorCheck Error : メモリタグの所属するヒープが不正です  MemTag->Heap:0x%016llx  Heap:0x%016llx\n",
                       (unsigned long long)(uintptr_t)tag->Heap, (unsigned long long)(uintptr_t)heap);
        Heap_CheckFailed(heap, nullptr, tag);
    }
    if (tag->UseHeapMem != area) {
        Heap_LogFormat("HeapErrorCheck Error : メモリタグの所属するヒープメモリ情報が不正です  MemTag->UseHeapMem:0x%016llx  HeapMemInfo:0x%016llx\n",
                       (unsigned long long)(uintptr_t)tag->UseHeapMem, (unsigned long long)(uintptr_t)area);
        Heap_CheckFailed(heap, nullptr, tag);
    }
}

int HeapErrorCheck(HeapRecord* heap)
{
    const int entered = Heap_Enter(heap, __LINE__);

    // The areas: linked both ways, as many as counted. Their usable sizes bound every walk below: no
    // list can hold more tags than fit in the areas, so a list that loops is reported, not followed.
    uint64_t areaSize = 0;
    int32_t areaCount = 0;
    {
        HeapMemInfo* previous = nullptr;
        for (HeapMemInfo* area = heap->AreaList; area != nullptr; previous = area, area = area->Next) {
            if (++areaCount > heap->AreaCount || area->Prev != previous) {
                Heap_LogFormat("HeapErrorCheck Error : ヒープメモリ情報の連結が不正です  HeapMemInfo:0x%016llx  Heap->AreaCount:%d\n",
                               (unsigned long long)(uintptr_t)area, heap->AreaCount);
                Heap_Fatal(heap, "HeapErrorCheck");
            }
            areaSize += area->UsableSize;
        }
        if (areaCount != heap->AreaCount) {
            Heap_LogFormat("HeapErrorCheck Error : ヒープメモリ情報の数が一致しません  AreaNum:%d  Heap->AreaCount:%d\n", areaCount,
                           heap->AreaCount);
            Heap_Fatal(heap, "HeapErrorCheck");
        }
    }
    const uint64_t tagLimit = areaSize / HEAP_LEAST_BLOCK + 1;
    auto reportLoop = [heap](const char* list) {
        Heap_LogFormat("HeapErrorCheck Error : %s が循環しているか、タグの数が領域に収まりません\n", list);
        Heap_Fatal(heap, "HeapErrorCheck");
    };

    // 1. Every tag of the chain: its place, magic and owners, its range, its guards; the chain's back
    // links; the guard bytes kept in free blocks.
    uint64_t totalSize = 0;
    uint64_t steps = 0;
    int32_t chainUsed = 0, chainFree = 0;
    {
        const MemTag* previous = nullptr;
        for (MemTag* tag = heap->FirstTag; tag != nullptr; previous = tag, tag = tag->Next) {
            if (++steps > tagLimit) reportLoop("メモリタグの連結");
            Heap_CheckTagPlace(heap, tag);
            HeapMemInfo* area = tag->UseHeapMem;
            if (Heap_Address(tag) + tag->Size > Heap_Address(area->UsableStart) + area->UsableSize ||
                tag->Size < HEAP_LEAST_BLOCK) {
                Heap_CheckFailed(heap, "HeapErrorCheck Error : メモリタグが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = FALSE\n", tag);
            }
            if (!Heap_GuardsIntact(tag)) {
                Heap_CheckFailed(heap, "HeapErrorCheck Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます\n", tag);
            }
            if (tag->Prev != previous) {
                Heap_LogFormat("HeapErrorCheck Error : メモリタグの逆方向の連結が不正です  MemTag->Prev:0x%016llx  前のメモリタグ:0x%016llx\n",
                               (unsigned long long)(uintptr_t)tag->Prev, (unsigned long long)(uintptr_t)previous);
                Heap_CheckFailed(heap, nullptr, tag);
            }
            if (Heap_IsUsed(tag)) {
                chainUsed++;
            } else {
                chainFree++;
                if (!Heap_FreeFillIntact(tag)) {
                    Heap_CheckFailed(heap, "HeapErrorCheck Error : 解放済みのメモリへの書き込みを確認しました\n", tag);
                }
            }
        }
        if (heap->LastTag != previous) {
            Heap_LogFormat("HeapErrorCheck Error : メモリタグの逆方向の連結が不正です  Heap->LastTag:0x%016llx  最後のメモリタグ:0x%016llx\n",
                           (unsigned long long)(uintptr_t)heap->LastTag, (unsigned long long)(uintptr_t)previous);
            Heap_Fatal(heap, "HeapErrorCheck");
        }
    }
    // 2. Tag alignment.
    for (MemTag* tag = heap->FirstTag; tag != nullptr; tag = tag->Next) {
        if (((uintptr_t)tag & 15) != 0) {
            Heap_CheckFailed(heap, "HeapErrorCheck Error : メモリタグのアラインが不正です  Heap->UseSeparateInfo = FALSE\n", tag);
        }
        totalSize += tag->Size;
    }
    // 3. Sizes.
    if (totalSize != heap->TotalUseSize + heap->TotalFreeSize) {
        Heap_LogFormat("HeapErrorCheck Error : 総メモリサイズが一致しません  TotalSize:%lld   ( Heap->TotalUseSize + Heap->TotalFreeSize ):%lld\n",
                       (long long)totalSize, (long long)(heap->TotalUseSize + heap->TotalFreeSize));
        Heap_Fatal(heap, "HeapErrorCheck");
    }
    if (totalSize != areaSize) {
        Heap_LogFormat("HeapErrorCheck Error : 総メモリサイズが一致しません  TotalSize:%lld   TotalSize2:%lld\n",
                       (long long)totalSize, (long long)areaSize);
        Heap_Fatal(heap, "HeapErrorCheck");
    }
    // 4. Neighbour links.
    for (MemTag* tag = heap->FirstTag; tag != nullptr; tag = tag->Next) {
        if ((tag->Flags & MEMTAG_FLAG_PREV_NEIGHBOUR) != 0 &&
            (tag->Prev == nullptr || Heap_Address(tag->Prev) + tag->Prev->Size != Heap_Address(tag))) {
            Heap_LogFormat("HeapErrorCheck Error : メモリタグの連結情報が不正です  ( MemTag->Prev + MemTag->Prev->Size ):0x%016llx  MemTag:0x%016llx\n",
                           (unsigned long long)(tag->Prev ? Heap_Address(tag->Prev) + tag->Prev->Size : 0),
                           (unsigned long long)(uintptr_t)tag);
            Heap_CheckFailed(heap, nullptr, tag);
        }
        if ((tag->Flags & MEMTAG_FLAG_NEXT_NEIGHBOUR) != 0 &&
            (tag->Next == nullptr || Heap_Address(tag) + tag->Size != Heap_Address(tag->Next))) {
            Heap_LogFormat("HeapErrorCheck Error : メモリタグの連結情報が不正です  MemTag->Next:0x%016llx  ( MemTag + MemTag->Size ):0x%016llx\n",
                           (unsigned long long)(uintptr_t)tag->Next, (unsigned long long)(Heap_Address(tag) + tag->Size));
            Heap_CheckFailed(heap, nullptr, tag);
        }
    }
    // Each area: its first tag at its usable start, its tags one after another to its end, and as many
    // used ones as it counts.
    {
        HeapMemInfo* area = heap->AreaList;
        for (int32_t left = areaCount; area != nullptr && left > 0; area = area->Next, left--) {
            const uint64_t end = Heap_Address(area->UsableStart) + area->UsableSize;
            int32_t used = 0;
            const MemTag* tag = area->FirstTag;
            if ((uint8_t*)tag != area->UsableStart) {
                Heap_LogFormat("HeapErrorCheck Error : ヒープメモリ情報の先頭タグが不正です  HeapMemInfo->FirstTag:0x%016llx  HeapMemInfo->UsableStart:0x%016llx\n",
                               (unsigned long long)(uintptr_t)tag, (unsigned long long)(uintptr_t)area->UsableStart);
                Heap_Fatal(heap, "HeapErrorCheck");
            }
            uint64_t position = Heap_Address(tag);
            while (position + HEAP_TAG_SIZE <= end) {
                tag = (const MemTag*)(uintptr_t)position;
                if (tag->Size == 0 || tag->UseHeapMem != area) break;   // the chain walk has vouched for the sizes
                used += Heap_IsUsed(tag);
                position += tag->Size;
            }
            if (position != end) {
                Heap_LogFormat("HeapErrorCheck Error : ヒープメモリ内のメモリタグが連続していません  HeapMemInfo:0x%016llx  MemTag:0x%016llx\n",
                               (unsigned long long)(uintptr_t)area, (unsigned long long)position);
                Heap_Fatal(heap, "HeapErrorCheck");
            }
            if (used != area->UseMemTagCount) {
                Heap_LogFormat("HeapErrorCheck Error : ヒープメモリ内の使用メモリタグの数が一致しません  UseNum:%d  HeapMemInfo->UseMemTagCount:%d\n",
                               used, area->UseMemTagCount);
                Heap_Fatal(heap, "HeapErrorCheck");
            }
        }
    }
    // 5. No two free neighbours.
    for (MemTag* tag = heap->FirstTag; tag != nullptr; tag = tag->Next) {
        if (Heap_IsUsed(tag)) continue;
        if ((tag->Flags & MEMTAG_FLAG_PREV_NEIGHBOUR) != 0 && !Heap_IsUsed(tag->Prev)) {
            Heap_CheckFailed(heap, "HeapErrorCheck Error : 空きメモリタグが下位メモリアドレス方向に連続しています\n", tag);
        }
        if ((tag->Flags & MEMTAG_FLAG_NEXT_NEIGHBOUR) != 0 && !Heap_IsUsed(tag->Next)) {
            Heap_CheckFailed(heap, "HeapErrorCheck Error : 空きメモリタグが上位メモリアドレス方向に連続しています\n", tag);
        }
    }
    // 6. The used list: exactly the used tags, in chain order, linked both ways.
    int32_t useCount = 0;
    uint64_t useSize = 0;
    {
        const MemTag* chainTag = heap->FirstTag;
        const MemTag* previous = nullptr;
        steps = 0;
        for (MemTag* tag = heap->UseFirstTag; tag != nullptr; previous = tag, tag = tag->ListNext) {
            if (++steps > tagLimit) reportLoop("使用メモリタグのリスト");
            Heap_CheckTagPlace(heap, tag);
            if (!Heap_IsUsed(tag)) {
                Heap_CheckFailed(heap, "HeapErrorCheck Error : 使用メモリタグのリストの中に空きメモリタグがありました\n", tag);
            }
            while (chainTag != nullptr && !Heap_IsUsed(chainTag)) chainTag = chainTag->Next;
            if (chainTag != tag || tag->ListPrev != previous) {
                Heap_LogFormat("HeapErrorCheck Error : 使用メモリタグのリストの連結が不正です  MemTag:0x%016llx  MemTag->ListPrev:0x%016llx\n",
                               (unsigned long long)(uintptr_t)tag, (unsigned long long)(uintptr_t)tag->ListPrev);
                Heap_CheckFailed(heap, nullptr, tag);
            }
            chainTag = chainTag->Next;
            useCount++;
            useSize += tag->Size;
        }
        if (heap->UseLastTag != previous) {
            Heap_LogFormat("HeapErrorCheck Error : 使用メモリタグのリストの連結が不正です  Heap->UseLastTag:0x%016llx  最後の使用メモリタグ:0x%016llx\n",
                           (unsigned long long)(uintptr_t)heap->UseLastTag, (unsigned long long)(uintptr_t)previous);
            Heap_Fatal(heap, "HeapErrorCheck");
        }
    }
    if (useCount != heap->UseTagNum || useCount != chainUsed) {
        Heap_LogFormat("HeapErrorCheck Error : 使用メモリタグの数が一致しません  UseNum:%d  Heap->UseTagNum:%d\n", useCount,
                       heap->UseTagNum);
        Heap_Fatal(heap, "HeapErrorCheck");
    }
    if (useSize != heap->TotalUseSize) {
        Heap_LogFormat("HeapErrorCheck Error : 使用メモリのサイズが一致しません  TotalUseSize:%lld  Heap->TotalUseSize:%lld\n",
                       (long long)useSize, (long long)heap->TotalUseSize);
        Heap_Fatal(heap, "HeapErrorCheck");
    }
    // 7. The class lists.
    int32_t freeCount = 0;
    uint64_t freeSize = 0;
    steps = 0;
    for (int i = 0; i < 32; i++) {
        if ((heap->FLBitmap & (1u << i)) == 0) continue;
        if (heap->SLBitmap[i] == 0) {
            Heap_CheckFailed(heap, "HeapErrorCheck Error : TLSFエラー　　カテゴリ１テーブルエラー\n", nullptr);
        }
        for (int j = 0; j < 32; j++) {
            if ((heap->SLBitmap[i] & (1u << j)) == 0) {
                if (heap->ClassHead[i][j] != nullptr) {
                    Heap_CheckFailed(heap, "HeapErrorCheck Error : TLSFエラー　　カテゴリ２テーブルエラー\n", nullptr);
                }
                continue;
            }
            if (heap->ClassHead[i][j] == nullptr) {
                Heap_CheckFailed(heap, "HeapErrorCheck Error : TLSFエラー　　カテゴリ２テーブルエラー\n", nullptr);
            }
            const MemTag* previous = nullptr;
            for (MemTag* tag = heap->ClassHead[i][j]; tag != nullptr; previous = tag, tag = tag->ListNext) {
                if (++steps > tagLimit) reportLoop("空きメモリタグのリスト");
                Heap_CheckTagPlace(heap, tag);
                int msb, sli;
                Heap_Class(tag->Size, &msb, &sli);
                if (msb != i || sli != j) {
                    Heap_LogFormat("HeapErrorCheck Error : TLSFエラー　　空きメモリタグサイズエラー  MSB:%d  i:%d  SLI:%d  j:%d\n", msb, i,
                                   sli, j);
                    Heap_Fatal(heap, "HeapErrorCheck");
                }
                if (tag->FLI != msb || tag->SLI != sli) {
                    Heap_LogFormat("HeapErrorCheck Error : TLSFエラー　　空きメモリタグカテゴリ情報エラー  MemTag->FLI:%d  MSB:%d  MemTag->SLI:%d  SLI:%d\n",
                                   (int)tag->FLI, msb, (int)tag->SLI, sli);
                    Heap_Fatal(heap, "HeapErrorCheck");
                }
                if (Heap_IsUsed(tag)) {
                    Heap_CheckFailed(heap, "HeapErrorCheck Error : TLSFエラー　　空きメモリタグリストに使用メモリタグが含まれていました\n", tag);
                }
                if (tag->ListPrev != previous) {
                    Heap_LogFormat("HeapErrorCheck Error : 空きメモリタグのリストの連結が不正です  MemTag:0x%016llx  MemTag->ListPrev:0x%016llx\n",
                                   (unsigned long long)(uintptr_t)tag, (unsigned long long)(uintptr_t)tag->ListPrev);
                    Heap_CheckFailed(heap, nullptr, tag);
                }
                freeCount++;
                freeSize += tag->Size;
            }
        }
    }
    // A second-level bit without its row bit hides blocks from the search: a broken index too.
    for (int i = 0; i < 32; i++) {
        if ((heap->FLBitmap & (1u << i)) == 0 && heap->SLBitmap[i] != 0) {
            Heap_CheckFailed(heap, "HeapErrorCheck Error : TLSFエラー　　カテゴリ１テーブルエラー\n", nullptr);
        }
    }
    // 8. Free counts: the class lists hold every free tag of the chain once.
    if (freeCount != heap->FreeTagNum || freeCount != chainFree) {
        Heap_LogFormat("HeapErrorCheck Error : 空きメモリタグの数が一致しません  FreeNum:%d  Heap->FreeTagNum:%d\n", freeCount,
                       heap->FreeTagNum);
        Heap_Fatal(heap, "HeapErrorCheck");
    }
    if (freeSize != heap->TotalFreeSize) {
        Heap_LogFormat("HeapErrorCheck Error : 空きメモリのサイズが一致しません  TotalFreeSize:%lld  Heap->TotalFreeSize:%lld\n",
                       (long long)freeSize, (long long)heap->TotalFreeSize);
        Heap_Fatal(heap, "HeapErrorCheck");
    }
    // 9. Used blocks: user address alignment and the distance word.
    for (MemTag* tag = heap->UseFirstTag; tag != nullptr; tag = tag->ListNext) {
        if (((uintptr_t)tag->UserAddress % heap->Aligned) != 0) {
            Heap_LogFormat("HeapErrorCheck Error : ユーザーメモリのアラインが指定されたアラインと異なります  MemTag->UserAddress:0x%016llx  Heap->Aligned:0x%08x\n",
                           (unsigned long long)(uintptr_t)tag->UserAddress, heap->Aligned);
            Heap_CheckFailed(heap, nullptr, tag);
        }
        if (Heap_TagFromPointer(tag->UserAddress) != tag) {
            Heap_CheckFailed(heap, "HeapErrorCheck Error : ユーザーメモリが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = FALSE\n", tag);
        }
    }
    Heap_Leave(heap, entered);
    return 0;
}

int Heap_UsedTotals(HeapRecord* heap, uint64_t* userSizeSum, int32_t* blockCount)
{
    const int entered = Heap_Enter(heap, __LINE__);
    uint64_t sum = 0;
    int32_t count = 0;
    for (MemTag* tag = heap->UseFirstTag; tag != nullptr && count < heap->UseTagNum; tag = tag->ListNext) {
        sum += tag->UserSize;
        count++;
    }
    Heap_Leave(heap, entered);
    *userSizeSum = sum;
    *blockCount = count;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Backing store over virtual memory

int BackingStore_AllocArea(void* user, AreaRecord* record, size_t size)
{
    WinAPI_EnsureLoaded();
    void* address = WinAPITable.VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE);
    if (address == nullptr) return -1;
    MEMORY_BASIC_INFORMATION info;
    if (WinAPITable.VirtualQuery(address, &info, sizeof(info)) == 0) {
        WinAPITable.VirtualFree(address, 0, MEM_RELEASE);
        return -1;
    }
    memset(record, 0, sizeof(*record));
    record->Words[0] = (uintptr_t)address;
    record->Words[1] = (uintptr_t)info.RegionSize;
    return 0;
}

void* BackingStore_GetAddress(void* user, AreaRecord* record) { return (void*)record->Words[0]; }

size_t BackingStore_GetSize(void* user, AreaRecord* record) { return (size_t)record->Words[1]; }

int BackingStore_FreeArea(void* user, AreaRecord* record)
{
    WinAPI_EnsureLoaded();
    WinAPITable.VirtualFree((void*)record->Words[0], 0, MEM_RELEASE);
    return 0;
}

}  // namespace Vantrel
