// What each of the tool's actions costs in memory over a long run: the tool starts in this process on the
// road asked for (Direct3D 9, Direct3D 11 or no device), reads its pad through the scripted xinput1_4.dll of
// the tests (built into build/tests), and then does one kind of action again and again, each kind in a phase
// of its own. The frames are the tool's own (click state, pad read, pages, the run page's converters with the
// conversion on and the injected input dropped unless a phase sends it, composing only what changed, pacing
// at 144 frames a second, present, message pump), with the tool's input delivery thread running. Before a
// phase, at each quarter and at its end it reads the library heap (blocks and bytes), the live handles, the
// Direct3D 9 objects (counted by the call layer), the process's kernel, GDI and USER handles, the busy blocks
// of its system heaps (where Wine's DLLs, wined3d among them, allocate) and its anonymous memory (RssAnon of
// its /proc entry: the Linux process under Wine; the C library's allocator of Mesa and Wine's Unix side shows
// only there), and prints the differences, in all and per action, with the Direct3D 9 calls per action that
// make, fill or show objects.
// Run after the build:
//   scripts/wine-run.sh build/bench_tool_actions.exe [d3d9|d3d11|nodevice [repeats [phase,phase,...]]]
// (no device: start Wine with WINEDLLOVERRIDES=d3d9=d, so that Direct3D 9 is missing as well)
// Phases (30 frames each unless said): frames; frames-home (on the home page); frames-drawn (every frame drawn
// anew); frames-off (the conversion off); padplay (a new pad state every third frame); padplay-injected (the
// same, the conversion's input sent into the system, where it reaches this program's window); keys, moves,
// clicks (a key, a relative mouse move or a right button sent every frame); pages (the next page, 10 frames);
// home, device, load, stick, buttons, pov, save (that page shown and left for the run page); unplug (the pad
// gone and back, the window told each time that the devices changed, 20 frames); devicechange (told alone,
// 10 frames); unplug-untold (20 frames); fullqueue (30 frames while the system takes nothing and the
// injection queue is at its limit, pad button 0 pressed and let go in turn: also prints the longest of
// these frames, which a press left out at the limit must not lengthen). Default:
// frames,padplay,pages,unplug,devicechange,unplug-untold.
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bench/BenchBuild.h"
#include "BenchProcessMemory.h"
#include "BenchToolPages.h"
#include "app/AppMain.h"
#include "app/InputInjection.h"
#include "app/PadReading.h"
#include "app/SettingFiles.h"
#include "app/SettingsPage.h"
#include "app/Tabs.h"
#include "foundation/VtHandle.h"
#include "foundation/VtMemory.h"
#include "graphics/VtGraphics.h"
#include "graphics_d3d11/VtGraphicsD3D11System.h"
#include "graphics_d3d9/VtGraphicsD3D9Call.h"
#include "system/VtSystem.h"
#include "system/VtWindow.h"

using namespace Vantrel;
using namespace BenchToolPages;

namespace {

UINT WINAPI DropInput(UINT count, LPINPUT, int) { return count; }
void WINAPI DropMouseEvent(DWORD, DWORD, DWORD, DWORD, ULONG_PTR) {}

std::wstring ScriptPath;
unsigned ScriptWrites = 0;

// Writes the pad script: user 0 connected with the state given, or not connected. The first line
// changes with every write, so that the scripted pad sees a new file even within one tick of the clock.
void WriteScript(bool connected, unsigned buttons, int lt, int rt, int lx, int ly, int rx, int ry) {
    char text[160];
    if (connected)
        snprintf(text, sizeof(text), "# %u\n0 0 0x%04x %d %d %d %d %d %d\n", ++ScriptWrites, buttons, lt, rt, lx, ly,
                 rx, ry);
    else
        snprintf(text, sizeof(text), "# %u\n0 0 -\n", ++ScriptWrites);
    FILE* file = _wfopen(ScriptPath.c_str(), L"wb");
    if (file == nullptr) return;
    fwrite(text, 1, strlen(text), file);
    fclose(file);
}

void WriteRandomPad() {
    WriteScript(true, (unsigned)(rand() & 0xF3FF), rand() % 256, rand() % 256, rand() % 65536 - 32768,
                rand() % 65536 - 32768, rand() % 65536 - 32768, rand() % 65536 - 32768);
}

POINT Rest = {PageOriginX + 300, 300};

// One frame of the tool's loop, with the click state given instead of read from the mouse.
void Frame(const POINT* press) {
    if (press != nullptr) Qelvar::UpdateClickState(1, press->x, press->y);
    else Qelvar::UpdateClickState(0, Rest.x, Rest.y);
    Qelvar::MouseClickState.Wheel = 0;
    Qelvar::ReadPadState();
    if (Qelvar::UpdateTabs() != -1) Qelvar::EndFrame();
    PollMessages();
}

void Frames(int count) {
    for (int i = 0; i < count; ++i) Frame(nullptr);
}

void Click(POINT at) {
    Frame(&at);
    Frame(nullptr);
}

void TellDevicesChanged() {
    PostMessageW(Window.MainWindow, WM_DEVICECHANGE, 0x0007 /* DBT_DEVNODES_CHANGED */, 0);
}

int NextPage = 0;

void GoToRunPage() {
    Click(TabCentre(Qelvar::TabRun));
    Frames(2);
}

// ---- The actions ----------------------------------------------------------------------------------------

void Idle() { Frames(30); }

// 30 frames with the tab bar and the run page drawn anew in each (the other phases draw only what changed).
void IdleDrawn() {
    for (int i = 0; i < 30; ++i) {
        MarkForRedrawing();
        Frame(nullptr);
    }
}

// 30 frames with the conversion off.
void IdleOff() {
    Qelvar::RunPage.ConversionOn = 0;
    Frames(30);
    Qelvar::RunPage.ConversionOn = 1;
}

// 30 frames on the home page (the others run on the run page, with the conversion on).
void IdleAtHome() {
    Click(TabCentre(Qelvar::TabHome));
    Frames(28);
}

void PadPlay() {
    for (int i = 0; i < 10; ++i) {
        WriteRandomPad();
        Frames(3);
    }
}

// Pad play with the conversion's input sent into the system (it reaches this program's own window, which
// has the focus), as the tool sends it.
void PadPlayInjected() {
    Qelvar::InputInjection_UseSystemSink();
    PadPlay();
    Qelvar::InputInjection_Sink = {DropInput, DropMouseEvent};
}

// 30 frames, each with one kind of input sent into the system straight away (it reaches this program's
// window): a key pressed and let go, a relative mouse move, a right click.
void SendKeyboard(WORD scan, bool up) {
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wScan = scan;
    input.ki.dwFlags = KEYEVENTF_SCANCODE | (up ? KEYEVENTF_KEYUP : 0);
    SendInput(1, &input, sizeof(input));
}

void SendMouse(DWORD flags, LONG dx, LONG dy) {
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dx = dx;
    input.mi.dy = dy;
    input.mi.dwFlags = flags;
    SendInput(1, &input, sizeof(input));
}

void InjectKeys() {
    for (int i = 0; i < 30; ++i) {
        const WORD scan = (WORD)(0x10 + rand() % 10);   // Q to P
        SendKeyboard(scan, false);
        Frame(nullptr);
        SendKeyboard(scan, true);
    }
}

void InjectMoves() {
    for (int i = 0; i < 30; ++i) {
        SendMouse(MOUSEEVENTF_MOVE, rand() % 41 - 20, rand() % 41 - 20);
        Frame(nullptr);
    }
}

void InjectClicks() {
    for (int i = 0; i < 30; ++i) {
        SendMouse(i % 2 == 0 ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP, 0, 0);
        Frame(nullptr);
    }
}

void PageChange() {
    const Page& page = Pages[NextPage++ % PageCount];
    Click(TabCentre(page.Tab));
    if (page.SubTab >= 0) Click(SubTabCentre(page.SubTab));
    Frames(10);
}

// One page shown and left again for the run page.
template <int PageIndex>
void VisitPage() {
    const Page& page = Pages[PageIndex];
    Click(TabCentre(page.Tab));
    if (page.SubTab >= 0) Click(SubTabCentre(page.SubTab));
    Frames(5);
    Click(TabCentre(Qelvar::TabRun));
    Frames(5);
}

void Unplug() {
    WriteScript(false, 0, 0, 0, 0, 0, 0, 0);
    TellDevicesChanged();
    Frames(10);
    WriteScript(true, 0, 0, 0, 0, 0, 0, 0);
    TellDevicesChanged();
    Frames(10);
}

void DeviceChange() {
    TellDevicesChanged();
    Frames(10);
}

// The system takes nothing: the sink holds the delivery thread until the phase lets it go.
HANDLE SinkRelease = nullptr;
UINT WINAPI HeldInput(UINT count, LPINPUT, int) {
    WaitForSingleObject(SinkRelease, 30000);
    return count;
}
void WINAPI HeldMouseEvent(DWORD, DWORD, DWORD, DWORD, ULONG_PTR) { WaitForSingleObject(SinkRelease, 30000); }

double LongestFullQueueFrameMs = 0;
long long FullQueueFrames = 0;

// 30 frames at the injection queue's limit, pad button 0 (typing W) pressed and let go every other frame.
void FullQueue() {
    Qelvar::Settings.Buttons.FirstAssigned[0] = 1;
    Qelvar::Settings.Buttons.FirstType[0] = 0;
    Qelvar::Settings.Buttons.FirstKey[0] = 0x11;
    ResetEvent(SinkRelease);
    Qelvar::InputInjection_Sink = {HeldInput, HeldMouseEvent};
    for (int i = 0; i < 1100 && Qelvar::InputInjection_PendingCount() < 1025; ++i) {
        Qelvar::SendKeyDown(0x1E);
        Qelvar::SendKeyUp(0x1E);
    }
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    for (int i = 0; i < 30; ++i) {
        WriteScript(true, i % 2 == 0 ? 0x0001 : 0, 0, 0, 0, 0, 0, 0);   // pad button 0: bit 0 of the buttons
        QueryPerformanceCounter(&before);
        Frame(nullptr);
        QueryPerformanceCounter(&after);
        const double ms = (after.QuadPart - before.QuadPart) * 1000.0 / frequency.QuadPart;
        if (ms > LongestFullQueueFrameMs) LongestFullQueueFrameMs = ms;
        ++FullQueueFrames;
    }
    SetEvent(SinkRelease);
    for (int wait = 0; wait < 5000 && Qelvar::InputInjection_PendingCount() > 0; ++wait) Sleep(1);
    Qelvar::InputInjection_Sink = {DropInput, DropMouseEvent};
}

void UnplugUntold() {
    WriteScript(false, 0, 0, 0, 0, 0, 0, 0);
    Frames(10);
    WriteScript(true, 0, 0, 0, 0, 0, 0, 0);
    Frames(10);
}

// ---- What is read ---------------------------------------------------------------------------------------

struct Reading {
    long long HeapBlocks = 0, HeapBytes = 0, Handles = 0, D3D9Objects = 0;
    long long KernelHandles = 0, GdiObjects = 0, UserObjects = 0, AnonymousKb = -1;
    long long SystemHeapBlocks = 0, SystemHeapBytes = 0;   // busy blocks of the process's system heaps
    uint32_t DeviceCalls[D3D9CALL_COUNT] = {};               // Direct3D 9 device calls so far, by method
};

const char* const DeviceCallNames[D3D9CALL_COUNT] = {
#define VT_BENCH_CALL_NAME(name) #name,
    VT_D3D9_DEVICE_CALLS(VT_BENCH_CALL_NAME)
#undef VT_BENCH_CALL_NAME
};

std::string ProcStatusPath;

Reading Read() {
    Reading reading;
    reading.HeapBlocks = Memory_GetBlockCount();
    reading.HeapBytes = Memory_GetTotalSize();
    for (int type = 1; type < HandleType_Count; ++type)
        if (HandleManagerTable[type].Initialized) reading.Handles += HandleManagerTable[type].Count;
    for (int kind = 0; kind < D3D9OBJ_TYPE_COUNT; ++kind) reading.D3D9Objects += D3D9CallState.ObjectCount[kind];
    DWORD kernel = 0;
    GetProcessHandleCount(GetCurrentProcess(), &kernel);
    reading.KernelHandles = kernel;
    reading.GdiObjects = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    reading.UserObjects = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
    reading.AnonymousKb = BenchProcessMemory::AnonymousKb(ProcStatusPath);
    BenchProcessMemory::SystemHeaps(&reading.SystemHeapBlocks, &reading.SystemHeapBytes);
    memcpy(reading.DeviceCalls, D3D9CallState.DeviceCalls, sizeof(reading.DeviceCalls));
    return reading;
}

void PrintDifference(const char* name, int done, double seconds, const Reading& before, const Reading& after) {
    printf("%-22s %5d times, %6.1f s: heap blocks %+lld, bytes %+lld; handles %+lld; Direct3D 9 objects %+lld; "
           "kernel handles %+lld, GDI %+lld, USER %+lld; system heaps %+lld blocks, %+lld bytes; "
           "anonymous memory %+lld kB (%+.2f kB each, %lld kB now)\n",
           name, done, seconds, after.HeapBlocks - before.HeapBlocks, after.HeapBytes - before.HeapBytes,
           after.Handles - before.Handles, after.D3D9Objects - before.D3D9Objects,
           after.KernelHandles - before.KernelHandles, after.GdiObjects - before.GdiObjects,
           after.UserObjects - before.UserObjects, after.SystemHeapBlocks - before.SystemHeapBlocks,
           after.SystemHeapBytes - before.SystemHeapBytes, after.AnonymousKb - before.AnonymousKb,
           (after.AnonymousKb - before.AnonymousKb) / (double)done, after.AnonymousKb);
    // The device calls that make, fill or show objects (of Direct3D 9), per action.
    bool any = false;
    for (int call = 0; call < D3D9CALL_COUNT; ++call) {
        const char* callName = DeviceCallNames[call];
        const uint32_t made = after.DeviceCalls[call] - before.DeviceCalls[call];
        if (made == 0 || (strncmp(callName, "Create", 6) != 0 && strncmp(callName, "Update", 6) != 0 &&
                          strncmp(callName, "Get", 3) != 0 && strcmp(callName, "StretchRect") != 0 &&
                          strcmp(callName, "ColorFill") != 0 && strcmp(callName, "Present") != 0 &&
                          strcmp(callName, "Clear") != 0 && strcmp(callName, "DrawPrimitiveUP") != 0))
            continue;
        printf("%s %s %.2f", any ? "," : "    device calls per action:", callName, made / (double)done);
        any = true;
    }
    if (any) printf("\n");
    fflush(stdout);
}

// An action done `repeats` times after five first ones (what those make once: glyphs, pages' layers),
// read before, at each quarter and at the end.
void Phase(const char* name, void (*action)(), int repeats) {
    for (int i = 0; i < 5; ++i) action();
    GoToRunPage();
    const Reading before = Read();
    const DWORD start = GetTickCount();
    for (int quarter = 1; quarter <= 4; ++quarter) {
        for (int i = repeats * (quarter - 1) / 4; i < repeats * quarter / 4; ++i) action();
        GoToRunPage();
        const Reading now = Read();
        PrintDifference(quarter < 4 ? "  so far" : name, repeats * quarter / 4, (GetTickCount() - start) / 1000.0,
                        before, now);
    }
}

struct PhaseRow {
    const char* Name;
    void (*Action)();
};
const PhaseRow Phases[] = {
    {"frames", Idle},                      // 30 frames
    {"frames-home", IdleAtHome},           // 30 frames on the home page
    {"frames-drawn", IdleDrawn},           // 30 frames, each drawn anew
    {"frames-off", IdleOff},               // 30 frames with the conversion off
    {"padplay", PadPlay},                  // 30 frames, a new pad state every third
    {"padplay-injected", PadPlayInjected}, // the same, the conversion's input sent into the system
    {"keys", InjectKeys},                  // 30 frames, each with a key pressed and let go
    {"moves", InjectMoves},                // 30 frames, each with a relative mouse move
    {"clicks", InjectClicks},              // 30 frames, a right button down or up in each
    {"pages", PageChange},                 // the next page in turn, 10 frames
    {"home", VisitPage<0>},                // one page and back to the run page
    {"device", VisitPage<1>},
    {"load", VisitPage<2>},
    {"stick", VisitPage<3>},
    {"buttons", VisitPage<4>},
    {"pov", VisitPage<5>},
    {"save", VisitPage<6>},
    {"unplug", Unplug},                    // gone and back, the window told each time
    {"devicechange", DeviceChange},
    {"unplug-untold", UnplugUntold},
    {"fullqueue", FullQueue},              // 30 frames at the injection queue's limit
};

// The scripted pad of the tests, taken instead of Wine's own xinput1_4.dll for this program (the override
// is given back at the end).
struct ScriptedPad {
    HKEY Key = nullptr;
    bool Loaded = false;
    ScriptedPad() {
        if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\DllOverrides", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &Key, nullptr) != ERROR_SUCCESS)
            Key = nullptr;
        else
            RegSetValueExW(Key, L"xinput1_4", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"native"), sizeof(L"native"));
        wchar_t path[MAX_PATH];
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring folder(path);
        folder.resize(folder.find_last_of(L"\\/") + 1);
        Loaded = LoadLibraryW((folder + L"tests\\xinput1_4.dll").c_str()) != nullptr;
    }
    ~ScriptedPad() {
        if (Key == nullptr) return;
        RegDeleteValueW(Key, L"xinput1_4");
        RegCloseKey(Key);
    }
};

}  // namespace

int main(int argc, char** argv) {
    Bench_PrintBuild("bench_tool_actions");
    const char* road = argc > 1 ? argv[1] : "d3d9";
    const int repeats = argc > 2 && atoi(argv[2]) > 0 ? atoi(argv[2]) : 200;
    const int wanted = strcmp(road, "d3d11") == 0 ? GRAPHICS_API_D3D11 : strcmp(road, "nodevice") == 0 ? 0 : GRAPHICS_API_D3D9;
    if (!EnterScratchFolder(L"qelvar-bench-tool-actions")) {
        printf("the scratch folder could not be made\n");
        return 1;
    }
    wchar_t folder[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, folder);
    ScriptPath = std::wstring(folder) + L"\\pad.txt";
    WriteScript(true, 0, 0, 0, 0, 0, 0, 0);
    SetEnvironmentVariableW(L"VT_XINPUT_SCRIPT", ScriptPath.c_str());
    ScriptedPad pad;
    if (!pad.Loaded) {
        printf("the scripted pad (build/tests/xinput1_4.dll) did not load\n");
        return 1;
    }
    srand(12345);
    if (wanted != GRAPHICS_API_D3D11) Graphics_D3D11_SetDeviceEnabled(0);
    Qelvar::RunStaticInitialisers();
    Qelvar::FrameRateType = 4;
    Qelvar::VSyncEnabled = 0;
    const int started = Qelvar::StartApplication();
    if (started != 0 || GraphicsApi != wanted) {
        printf("the tool did not start on the road asked for (%s): graphics %d\n", road, (int)GraphicsApi);
        return 1;
    }
    if (Vantrel::GetPadCount() < 1 || Vantrel::IsXInputPad(1) != 1) {
        printf("the scripted pad is not seen\n");
        return 1;
    }
    Qelvar::InputInjection_Sink = {DropInput, DropMouseEvent};
    SinkRelease = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    Qelvar::InputInjection_StartDelivery();
    printf("The tool on %s, the scripted pad, each action %d times (after 5 first ones), 144 frames a second\n", road,
           repeats);
    Frames(60);
    GoToRunPage();
    Qelvar::RunPage.ConversionOn = 1;
    ProcStatusPath = BenchProcessMemory::FindStatusPath();
    printf("the process's memory from %s\n", ProcStatusPath.empty() ? "(not found)" : ProcStatusPath.c_str());
    const Reading start = Read();
    const char* wantedPhases = argc > 3 ? argv[3] : "frames,padplay,pages,unplug,devicechange,unplug-untold";
    for (const PhaseRow& phase : Phases) {
        const std::string list = std::string(",") + wantedPhases + ",";
        if (list.find(std::string(",") + phase.Name + ",") != std::string::npos) Phase(phase.Name, phase.Action, repeats);
    }
    if (FullQueueFrames > 0)
        printf("frames at the injection queue's limit: %lld, the longest %.1f ms (a frame at 144 a second: 6.9 ms)\n",
               FullQueueFrames, LongestFullQueueFrameMs);
    const Reading end = Read();
    printf("in all: heap blocks %lld -> %lld, handles %lld -> %lld, anonymous memory %lld -> %lld kB\n",
           start.HeapBlocks, end.HeapBlocks, start.Handles, end.Handles, start.AnonymousKb, end.AnonymousKb);
    Qelvar::ReleaseAllHeld();
    Qelvar::InputInjection_StopDelivery();
    Qelvar::InputInjection_UseSystemSink();
    TerminateLibrary();
    return 0;
}
