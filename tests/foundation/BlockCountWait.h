// A bounded wait for the library's block count: a helper thread (a loader, a platform call given up)
// may let its blocks go just after the call that waited for it has returned.
#pragma once

#include <windows.h>

#include <stdint.h>

#include "foundation/VtMemory.h"

namespace FoundationTest {

// Polls until the library's block count is back at `blocks` or below; false when it is not within
// `milliseconds`.
inline bool BlocksReturnTo(int32_t blocks, DWORD milliseconds)
{
    for (DWORD waited = 0; waited < milliseconds; waited += 10) {
        if (Vantrel::Memory_GetBlockCount() <= blocks) return true;
        Sleep(10);
    }
    return Vantrel::Memory_GetBlockCount() <= blocks;
}

}  // namespace FoundationTest
