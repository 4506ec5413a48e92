// The build a benchmark ran as, the first line every benchmark prints: "NAME ran as the 32-bit build"
// (or 64-bit), with " (emulated)" added where the scripts run the 32-bit build under user-mode
// emulation (VT_EMULATED=1), whose times are no measure of the product's own speed.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

inline void Bench_PrintBuild(const char* name)
{
    const char* emulated = getenv("VT_EMULATED");
    printf("%s ran as the %d-bit build%s\n", name, (int)sizeof(void*) * 8,
           emulated != nullptr && strcmp(emulated, "1") == 0 ? " (emulated)" : "");
    fflush(stdout);
}
