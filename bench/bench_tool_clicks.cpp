// The tool taking a user's clicks whatever the machine's load: qelvar.exe is started again and again, each
// time with setting files whose bytes were changed at random (the frame rate, the vertical-blank wait, the
// background and the exit confirmation of "system.data", any field of "option.data"), and clicked through
// every page as a user does: each tab, each settings sub-page, the run button on and off, then the exit tab
// and its button. Every click is made once, as a user makes it: the pointer moved, the button held for the
// time given (60 ms by default; 0 hands the press and the release over together, as a touchpad's tap does)
// whatever the tool's frames do meanwhile, and never repeated. Prints, for each start, the
// clicks whose effect did not show and whether the start ended by its exit button, with the tool's
// frames over two frame times and its longest frame (its frame-timing record); then the totals.
// Run after scripts/test.sh built everything, for example beside busy loops on every processor:
//   scripts/wine-run.sh build/bench_tool_clicks.exe [starts [hold-ms [nodevice|d3d9|d3d11]]]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench/BenchBuild.h"
#include "app/SettingsPage.h"
#include "app/Tabs.h"
#include "tests/app/ToolProcess.h"

using namespace QelvarTest;

namespace {

POINT TabPoint(int tab)
{
    const Qelvar::Rect& rect = Qelvar::TabRect[tab];
    return {rect.X + rect.Width / 2, rect.Y + rect.Height / 2};
}

POINT SubTabPoint(int subTab)
{
    const Qelvar::Rect& rect = Qelvar::SettingsPage.SubTabRect[subTab];
    return {rect.X + rect.Width / 2 + PageOriginX, rect.Y + rect.Height / 2};
}

// Changes `count` random bytes of the file from byte `from` on (the version of "option.data" is kept,
// so that the file is read).
void MutateFile(const std::wstring& path, size_t from, int count)
{
    std::string bytes = ReadBytes(path);
    if (bytes.size() <= from) return;
    for (int i = 0; i < count; ++i) bytes[from + size_t(rand()) % (bytes.size() - from)] = char(rand() & 0xFF);
    WriteBytes(path, bytes.data(), bytes.size());
}

struct StartResult {
    bool Started = false, EndedByExit = false;
    int Missed = 0;  // clicks whose effect never showed
    uint64_t Frames = 0, OverTwo = 0;
    double LongestMs = 0;
};

// A user's click: the pointer moved there, then the button pressed and let go `hold` milliseconds later.
void UserClick(const ToolRun& run, int x, int y, DWORD hold)
{
    INPUT input = MouseAt(run.Window, x, y, 0);
    SendInput(1, &input, sizeof(INPUT));
    Sleep(30);
    if (hold == 0) {
        INPUT tap[2] = {MouseAt(run.Window, x, y, MOUSEEVENTF_LEFTDOWN), MouseAt(run.Window, x, y, MOUSEEVENTF_LEFTUP)};
        SendInput(2, tap, sizeof(INPUT));
        return;
    }
    input = MouseAt(run.Window, x, y, MOUSEEVENTF_LEFTDOWN);
    SendInput(1, &input, sizeof(INPUT));
    Sleep(hold);
    input = MouseAt(run.Window, x, y, MOUSEEVENTF_LEFTUP);
    SendInput(1, &input, sizeof(INPUT));
}

// A user's click and the wait for its effect.
template <typename Seen>
bool UserClickAndSee(const ToolRun& run, POINT at, DWORD hold, Seen seen)
{
    UserClick(run, at.x, at.y, hold);
    return WaitUntilSeen(seen);
}

// One click whose effect shows in the window; counted as missed where it does not.
void ClickSeen(const ToolRun& run, POINT at, DWORD hold, const char* what, StartResult& result)
{
    const Capture before = CaptureWindow(run.Window);
    if (UserClickAndSee(run, at, hold, [&] { return CaptureWindow(run.Window).Pixels != before.Pixels; })) return;
    ++result.Missed;
    printf("    the click on %s changed nothing\n", what);
}

StartResult RunOnce(const std::wstring& build, int index, DWORD hold)
{
    StartResult result;
    ToolRun run;
    wchar_t name[64];
    swprintf(name, 64, L"qelvar-bench-clicks-%d", index);
    if (!PrepareToolFolder(run, build, name, rand() % 6, uint8_t(rand() % 2))) return result;
    // "system.data": the vertical-blank flag, the frame rate (a value beyond 4 takes the default), the
    // exit confirmation and the background. "option.data": any byte of the settings.
    std::string system = ReadBytes(run.Folder + L"system.data");
    if (system.size() == Qelvar::SystemFileSize) {
        system[0] = char(rand() % 4 == 0);
        system[6] = char(rand() % 3);
        WriteBytes(run.Folder + L"system.data", system.data(), system.size());
    }
    MutateFile(run.Folder + L"option.data", 4, 1 + rand() % 24);
    result.Started = StartTool(run);
    if (!result.Started) {
        printf("    did not start: %s\n", ToolStateForFailure(run).c_str());
        FinishTool(run, 0);
        return result;
    }
    ClickSeen(run, TabPoint(Qelvar::TabDevice), hold, "the device tab", result);
    ClickSeen(run, TabPoint(Qelvar::TabSettings), hold, "the settings tab", result);
    const struct {
        int SubTab;
        const char* Name;
    } subPages[] = {{Qelvar::SubTabStick, "the stick sub-tab"},
                    {Qelvar::SubTabButtons, "the button sub-tab"},
                    {Qelvar::SubTabPov, "the POV sub-tab"},
                    {Qelvar::SubTabSave, "the save sub-tab"},
                    {Qelvar::SubTabLoad, "the load sub-tab"}};
    for (const auto& sub : subPages) ClickSeen(run, SubTabPoint(sub.SubTab), hold, sub.Name, result);
    ClickSeen(run, TabPoint(Qelvar::TabRun), hold, "the run tab", result);
    for (const bool on : {true, false}) {
        if (!UserClickAndSee(run, {RunButtonX, RunButtonY}, hold, [&] { return RunButtonShowsConversionOn(run.Window) == on; })) {
            ++result.Missed;
            printf("    the run button did not turn conversion %s\n", on ? "on" : "off");
        }
    }
    ClickSeen(run, TabPoint(Qelvar::TabHome), hold, "the home tab", result);
    ClickSeen(run, TabPoint(Qelvar::TabExit), hold, "the exit tab", result);
    if (run.Frames != nullptr) {
        result.Frames = run.Frames->Frames;
        result.OverTwo = run.Frames->FramesOverTwo;
        result.LongestMs = run.Frames->Frequency > 0 ? run.Frames->Longest * 1000.0 / run.Frames->Frequency : 0;
    }
    UserClick(run, ExitButtonX, ExitButtonY, hold);
    const HANDLE process = run.Process.hProcess;
    result.EndedByExit = WaitForSingleObject(process, 20000 * WaitFactor()) == WAIT_OBJECT_0;
    if (!result.EndedByExit) printf("    the exit button did not end it: %s\n", ToolStateForFailure(run).c_str());
    const DWORD code = FinishTool(run, 0);
    if (result.EndedByExit && code != 0) {
        printf("    ended with code %lu\n", static_cast<unsigned long>(code));
        result.EndedByExit = false;
    }
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    Bench_PrintBuild("bench_tool_clicks");
    const int starts = argc > 1 && atoi(argv[1]) > 0 ? atoi(argv[1]) : 20;
    const DWORD hold = argc > 2 ? static_cast<DWORD>(atoi(argv[2])) : 60;
    const char* road = argc > 3 ? argv[3] : "nodevice";
    std::unique_ptr<NoDirect3D> noDirect3D;
    std::unique_ptr<NoDirect3D11> noDirect3D11;
    if (strcmp(road, "nodevice") == 0) noDirect3D = std::make_unique<NoDirect3D>();
    if (strcmp(road, "d3d9") == 0) noDirect3D11 = std::make_unique<NoDirect3D11>();
    const std::wstring build = BuildFolder(0);
    srand(static_cast<unsigned>(GetTickCount()));
    printf("%d starts on the road %s, every click once, %s\n", starts, road,
           hold == 0 ? "handed over as taps" : (std::to_string(hold) + " ms holds").c_str());
    int ended = 0, started = 0, missed = 0;
    for (int index = 1; index <= starts; ++index) {
        const DWORD begin = GetTickCount();
        const StartResult result = RunOnce(build, index, hold);
        started += result.Started;
        ended += result.EndedByExit;
        missed += result.Missed;
        printf("start %2d: %s, %d clicks without effect, %.1f s; frames %llu, over two frame times %llu, longest %.0f ms\n",
               index, result.EndedByExit ? "ended by its exit button" : "DID NOT END by its exit button", result.Missed,
               (GetTickCount() - begin) / 1000.0, static_cast<unsigned long long>(result.Frames),
               static_cast<unsigned long long>(result.OverTwo), result.LongestMs);
        fflush(stdout);
    }
    printf("in all: %d of %d starts ended by their exit button (%d started), %d clicks without effect\n", ended, starts,
           started, missed);
    return ended == starts && missed == 0 ? 0 : 1;
}
