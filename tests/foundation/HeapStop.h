// Test aids for the heap's fatal errors and for the system function table. The heap stops the process
// once it has logged an error; a test installs ThrowOnFatal instead (FatalToException), which throws
// HeapStopped after leaving the memory layer's lock where this thread holds it (the stopped process
// would never leave it). TableEntryGuard replaces one entry of the system function table and puts the
// real one back on every path.
#pragma once

#include <windows.h>

#include <stdexcept>

#include "foundation/VtHeap.h"
#include "foundation/VtMemory.h"

namespace FoundationTest {

struct HeapStopped : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline bool ThisThreadHoldsMemoryLock()
{
    const CRITICAL_SECTION& lock = Vantrel::MemoryState.MemoryLock.System;
    return Vantrel::MemoryState.LockCreated == 2 && lock.OwningThread == (HANDLE)(ULONG_PTR)GetCurrentThreadId() &&
           lock.RecursionCount > 0;
}

inline void ThrowOnFatal(const char* message)
{
    while (ThisThreadHoldsMemoryLock()) Vantrel::CriticalSection_Leave(&Vantrel::MemoryState.MemoryLock);
    throw HeapStopped(message);
}

// Heap errors throw HeapStopped while it lives; the handler before it comes back after.
struct FatalToException {
    Vantrel::HeapFatalProc Saved;
    FatalToException() : Saved(Vantrel::Heap_FatalHandler) { Vantrel::Heap_FatalHandler = ThrowOnFatal; }
    ~FatalToException() { Vantrel::Heap_FatalHandler = Saved; }
    FatalToException(const FatalToException&) = delete;
    FatalToException& operator=(const FatalToException&) = delete;
};

template <typename Entry>
struct TableEntryGuard {
    Entry& Slot;
    Entry Saved;
    TableEntryGuard(Entry& slot, Entry replacement) : Slot(slot), Saved(slot) { Slot = replacement; }
    ~TableEntryGuard() { Slot = Saved; }
    TableEntryGuard(const TableEntryGuard&) = delete;
    TableEntryGuard& operator=(const TableEntryGuard&) = delete;
};

}  // namespace FoundationTest
