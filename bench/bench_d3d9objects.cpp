// What the Direct3D 9 back-end holds while the tool runs its pages for a long time: the tool starts on
// Direct3D 9 (Direct3D 11 switched off in the process, in a scratch folder), then frame after frame it goes
// round its pages (a click on each tab and sub-tab, a few hundred frames each, the tab bar and the page
// drawn anew every frame, the pointer wandering over the page), the run page with the conversion on and a
// random pad state every frame (the injected input goes nowhere), pumping messages as the tool's loop does.
// After 100 frames (the start's own objects made), 1,000 and then every 10,000 frames up to the count asked
// for (50,000 by default) it prints the live Direct3D 9 objects by kind (counted by the call layer), the
// pooled system-memory surfaces and textures (used and busy), the live handles by type, the library heap
// (blocks and bytes) and the process's working set and page-file use (under Wine its resident memory and
// data segment).
// Run after the build: scripts/wine-run.sh build/bench_d3d9objects.exe [frames]
#include <windows.h>
#include <psapi.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>


#include "bench/BenchBuild.h"
#include "BenchToolPages.h"
#include "app/AppMain.h"
#include "app/InputInjection.h"
#include "app/PadReading.h"
#include "app/SettingsPage.h"
#include "app/Tabs.h"
#include "foundation/VtHandle.h"
#include "foundation/VtMemory.h"
#include "graphics/VtGraphics.h"
#include "graphics_d3d11/VtGraphicsD3D11System.h"
#include "graphics_d3d9/VtGraphicsD3D9Call.h"
#include "graphics_d3d9/VtGraphicsD3D9SysMemPool.h"
#include "system/VtSystem.h"

using namespace Vantrel;
using namespace BenchToolPages;

namespace {

constexpr int FramesPerPage = 300;

UINT WINAPI DropInput(UINT count, LPINPUT, int) { return count; }
void WINAPI DropMouseEvent(DWORD, DWORD, DWORD, DWORD, ULONG_PTR) {}

// A random pad state: sticks anywhere, a few buttons down, the hat in one of its nine places.
void RandomPad() {
    Qelvar::PadState& pad = Qelvar::Pad;
    pad = {};
    pad.X = rand() % 2001 - 1000, pad.Y = rand() % 2001 - 1000;
    pad.Rx = rand() % 2001 - 1000, pad.Ry = rand() % 2001 - 1000;
    for (int i = 0; i < 4; ++i) pad.POV[i] = -1;
    const int hat = rand() % 9;
    pad.POV[0] = hat == 8 ? -1 : hat * 4500;
    for (int i = 0; i < 20; ++i) pad.Buttons[i] = rand() % 4 == 0 ? 0x80 : 0;
    Qelvar::PadCount = 1;
    Qelvar::SelectedPad = 1;
    Qelvar::UpdateVirtualAxes();
}

// One frame of the tool: the click state (a press at `press`, or the pointer at `rest`), the pad, the tabs
// and pages drawn anew, the layers composed, the present, the message pump.
void RunToolFrame(const POINT* press, POINT rest) {
    if (press != nullptr) {
        Qelvar::UpdateClickState(0, press->x, press->y);
        Qelvar::UpdateClickState(1, press->x, press->y);
    } else {
        Qelvar::UpdateClickState(0, rest.x, rest.y);
    }
    RandomPad();
    MarkForRedrawing();
    Qelvar::UpdateTabs();
    Qelvar::ComposeFrame();
    Qelvar::AppMain_Present();
    PollMessages();
}


// The process's working set and page-file use as the system reports them (under Wine the Linux process's
// resident memory and its data segment).
struct ProcessMemory {
    size_t WorkingSet = 0, PagefileUsage = 0;
};

ProcessMemory ReadProcessMemory() {
    ProcessMemory memory;
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    typedef BOOL(WINAPI * Query)(HANDLE, PPROCESS_MEMORY_COUNTERS, DWORD);
    const Query query = (Query)(void*)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "K32GetProcessMemoryInfo");
    if (query != nullptr && query(GetCurrentProcess(), &counters, sizeof(counters))) {
        memory.WorkingSet = counters.WorkingSetSize;
        memory.PagefileUsage = counters.PagefileUsage;
    }
    return memory;
}

template <typename Pool>
void PoolCounts(const Pool& pool, int* used, int* busy) {
    *used = pool.UsedCount;
    *busy = 0;
    for (const auto& entry : pool.Entries) *busy += entry.Used && entry.UseFlag;
}

void PrintCounts(uint64_t frame) {
    static const char* const Kinds[D3D9OBJ_TYPE_COUNT] = {"texture", "cube texture", "surface", "vertex buffer",
                                                          "index buffer", "vertex shader", "pixel shader",
                                                          "vertex declaration", "swap chain"};
    printf("after %llu frames:\n  Direct3D 9 objects:", (unsigned long long)frame);
    int total = 0;
    for (int kind = 0; kind < D3D9OBJ_TYPE_COUNT; ++kind) {
        printf(" %s %d,", Kinds[kind], D3D9CallState.ObjectCount[kind]);
        total += D3D9CallState.ObjectCount[kind];
    }
    printf(" all %d\n", total);
    int surfaces = 0, busySurfaces = 0, textures = 0, busyTextures = 0;
    PoolCounts(D3D9SysMemSurfacePool, &surfaces, &busySurfaces);
    PoolCounts(D3D9SysMemTexturePool, &textures, &busyTextures);
    printf("  pooled system-memory surfaces %d (busy %d), textures %d (busy %d)\n", surfaces, busySurfaces, textures,
           busyTextures);
    printf("  handles:");
    for (int type = 1; type < HandleType_Count; ++type)
        if (HandleManagerTable[type].Initialized && HandleManagerTable[type].Count > 0)
            printf(" %d:%d", type, HandleManagerTable[type].Count);
    const ProcessMemory memory = ReadProcessMemory();
    printf("\n  library heap %d blocks, %u bytes; process working set %zu kB, page-file use %zu kB\n", Memory_GetBlockCount(),
           Memory_GetTotalSize(), memory.WorkingSet / 1024, memory.PagefileUsage / 1024);
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Bench_PrintBuild("bench_d3d9objects");
    const long long asked = argc > 1 ? atoll(argv[1]) : 50000;
    const uint64_t frames = asked >= 1000 ? (uint64_t)asked : 1000;
    if (!EnterScratchFolder(L"qelvar-bench-d3d9objects")) {
        printf("the scratch folder could not be made\n");
        return 1;
    }
    srand(12345);
    Graphics_D3D11_SetDeviceEnabled(0);
    Qelvar::RunStaticInitialisers();
    if (Qelvar::StartApplication() != 0 || GraphicsApi != GRAPHICS_API_D3D9) {
        printf("the tool did not start on Direct3D 9\n");
        return 1;
    }
    Qelvar::InputInjection_Sink = {DropInput, DropMouseEvent};
    Qelvar::RunPage.ConversionOn = 1;
    printf("The tool's pages on Direct3D 9, %llu frames, drawn anew every frame, a random pad state each frame\n",
           (unsigned long long)frames);
    uint64_t frame = 0;
    for (int round = 0; frame < frames; ++round) {
        const Page& page = Pages[round % PageCount];
        const POINT tab = TabCentre(page.Tab);
        for (int i = 0; i < FramesPerPage && frame < frames; ++i) {
            POINT press = tab;
            if (i == 1 && page.SubTab >= 0) press = SubTabCentre(page.SubTab);
            const POINT rest = {PageOriginX + (int)((frame * 37) % 700), (int)((frame * 53) % 540) + 10};
            // The run button is never pressed: a click on the run tab keeps the conversion as it is.
            RunToolFrame(i == 0 || (i == 1 && page.SubTab >= 0) ? &press : nullptr, rest);
            ++frame;
            if (frame == 100 || frame == 1000 || frame % 10000 == 0 || frame == frames) PrintCounts(frame);
        }
    }
    Qelvar::InputInjection_UseSystemSink();
    TerminateLibrary();
    return 0;
}
