// Running qelvar.exe as a user would, for the end-to-end tests and the latency benchmark: a working
// folder with the program, the scripted xinput1_4.dll and the setting files, the program started
// as a process, its window found, and real mouse clicks at window coordinates (SendInput), each state
// held until the tool's own frames have read it (its frame-timing record counts them), or handed over
// as a tap. A click is never repeated: a click the tool did not take is a fault to find.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/FrameTiming.h"
#include "app/SettingFiles.h"
#include "tests/system/WindowReadBack.h"

namespace QelvarTest {

// The build folder: where qelvar.exe was built. levelsUp: how far the running program lies below it.
inline std::wstring BuildFolder(int levelsUp)
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    for (int i = 0; i <= levelsUp; ++i) folder.resize(folder.find_last_of(L"\\/"));
    return folder + L"\\";
}

inline bool WriteBytes(const std::wstring& path, const void* data, size_t size)
{
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (file == nullptr) return false;
    const bool written = fwrite(data, 1, size, file) == size;
    return fclose(file) == 0 && written;
}

// The whole file (at most 64 KiB); empty when it does not open.
inline std::string ReadBytes(const std::wstring& path)
{
    std::string bytes;
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr) return bytes;
    char block[65536];
    bytes.assign(block, fread(block, 1, sizeof(block), file));
    fclose(file);
    return bytes;
}

inline bool WriteText(const std::wstring& path, const std::string& text)
{
    return WriteBytes(path, text.data(), text.size());
}

// The pad script of user 0: connected, with these buttons held (wButtons, hexadecimal).
inline std::string PadScript(unsigned buttons)
{
    char line[96];
    snprintf(line, sizeof(line), "# pad\n0 0 0x%04x 0 0 0 0 0 0\n", buttons);
    return line;
}

struct ToolRun {
    std::wstring Folder;
    std::wstring Script;
    PROCESS_INFORMATION Process = {};
    HWND Window = nullptr;
    // The tool's frame-timing record (app/FrameTiming.h) in a file mapping it opens by the name its
    // environment gives: its Sequence goes up by two each frame, right after the frame read the mouse.
    HANDLE FrameMapping = nullptr;
    const volatile Qelvar::FrameTimingRecord* Frames = nullptr;

    ToolRun() = default;
    ToolRun(const ToolRun&) = delete;
    ToolRun& operator=(const ToolRun&) = delete;
    ~ToolRun()
    {
        if (Frames != nullptr) UnmapViewOfFile(const_cast<Qelvar::FrameTimingRecord*>(Frames));
        if (FrameMapping != nullptr) CloseHandle(FrameMapping);
    }
};

// A fresh working folder with the program, the scripted pad and the setting files: pad button 0
// types W (DirectInput code 0x11); "system.data" with the frame rate and exit confirmation given.
inline bool PrepareToolFolder(ToolRun& run, const std::wstring& buildFolder, const wchar_t* name,
                              int32_t frameRateType, uint8_t noExitConfirm)
{
    wchar_t temporary[MAX_PATH];
    GetTempPathW(MAX_PATH, temporary);
    run.Folder = std::wstring(temporary) + name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(run.Folder.c_str(), nullptr);
    if (!CopyFileW((buildFolder + L"qelvar.exe").c_str(), (run.Folder + L"qelvar.exe").c_str(), FALSE)) return false;
    if (!CopyFileW((buildFolder + L"tests\\xinput1_4.dll").c_str(), (run.Folder + L"xinput1_4.dll").c_str(),
                   FALSE))
        return false;

    // The settings a tool starts with, whatever this process's own settings are now; button 1 types W.
    const Qelvar::SettingBlock kept = Qelvar::Settings;
    Qelvar::ResetSettings();
    Qelvar::Settings.Pov.DiagonalEnabled = 0;
    Qelvar::Settings.Buttons.FirstAssigned[0] = 1;
    Qelvar::Settings.Buttons.FirstType[0] = 0;
    Qelvar::Settings.Buttons.FirstKey[0] = 0x11;
    unsigned char option[Qelvar::SettingFileSize];
    const int32_t version = Qelvar::SettingFileVersion;
    memcpy(option, &version, 4);
    memcpy(option + 4, &Qelvar::Settings, sizeof(Qelvar::SettingBlock));
    Qelvar::Settings = kept;
    if (!WriteBytes(run.Folder + L"option.data", option, sizeof(option))) return false;

    unsigned char systemFile[Qelvar::SystemFileSize] = {};
    memcpy(systemFile + 1, &frameRateType, 4);
    systemFile[5] = noExitConfirm;
    if (!WriteBytes(run.Folder + L"system.data", systemFile, sizeof(systemFile))) return false;

    run.Script = run.Folder + L"pad.txt";
    return WriteText(run.Script, PadScript(0));
}

// Direct3D 11 and 9 switched off for the tool in the prefix (while the record lives), so that it
// runs with no device: the software screen through GDI.
struct NoDirect3D {
    HKEY Key = nullptr;
    NoDirect3D()
    {
        if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\qelvar.exe\\DllOverrides", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &Key, nullptr) != ERROR_SUCCESS)
            return;
        for (const wchar_t* dll : {L"d3d11", L"d3d9", L"dxgi"})
            RegSetValueExW(Key, dll, 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
    }
    ~NoDirect3D()
    {
        if (Key == nullptr) return;
        for (const wchar_t* dll : {L"d3d11", L"d3d9", L"dxgi"}) RegDeleteValueW(Key, dll);
        RegCloseKey(Key);
    }
    NoDirect3D(const NoDirect3D&) = delete;
    NoDirect3D& operator=(const NoDirect3D&) = delete;
};

// Direct3D 11 alone switched off for the tool in the test prefix, as on a machine without it: the tool
// then draws through Direct3D 9.
struct NoDirect3D11 {
    HKEY Key = nullptr;
    NoDirect3D11()
    {
        if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\qelvar.exe\\DllOverrides", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &Key, nullptr) != ERROR_SUCCESS)
            return;
        RegSetValueExW(Key, L"d3d11", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
    }
    ~NoDirect3D11()
    {
        if (Key == nullptr) return;
        RegDeleteValueW(Key, L"d3d11");
        RegCloseKey(Key);
    }
    NoDirect3D11(const NoDirect3D11&) = delete;
    NoDirect3D11& operator=(const NoDirect3D11&) = delete;
};

// The first megabyte of the tool's log (Log.txt in its folder, Shift-JIS); empty when there is none.
inline std::string ReadToolLog(const std::wstring& folder)
{
    const HANDLE file = CreateFileW((folder + L"Log.txt").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string();
    std::string text(1 << 20, '\0');
    DWORD read = 0;
    ReadFile(file, &text[0], DWORD(text.size()), &read, nullptr);
    CloseHandle(file);
    text.resize(read);
    return text;
}

// The tool's log (UTF-8) holds the text.
inline bool LogHasText(const std::wstring& folder, const wchar_t* wanted)
{
    const std::string text = ReadToolLog(folder);
    char bytes[512] = {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, wanted, -1, bytes, sizeof(bytes), nullptr, nullptr);
    return length > 1 && text.find(std::string(bytes, size_t(length - 1))) != std::string::npos;
}

// The tool's log (Log.txt in its folder) names the swap chain made for its window when it draws
// through Direct3D 11.
inline bool LogShowsSwapChain(const std::wstring& folder)
{
    const std::string text = ReadToolLog(folder);
    const size_t at = text.find("CreateSwapChainForHwnd");
    return at != std::string::npos && text.substr(at, text.find('\n', at) - at).find("0x00000000") != std::string::npos;
}

// The tool's client area and the page layer's place in it.
constexpr int ClientWidth = 860, ClientHeight = 560;
constexpr int PageOriginX = 120;

// Caption colours of the pages (0x00RRGGBB).
constexpr uint32_t Light = 0xE6E6E6, Cyan = 0x00F5F5, Pink = 0xFFC8C8;

struct Capture {
    std::vector<uint32_t> Pixels;  // 0x00RRGGBB, top row first

    uint32_t At(int x, int y) const { return Pixels[size_t(y) * ClientWidth + x]; }

    // Pixels of the colour inside the rectangle (window coordinates).
    int Count(int left, int top, int width, int height, uint32_t color) const
    {
        int count = 0;
        for (int y = top < 0 ? 0 : top; y < top + height && y < ClientHeight; ++y)
            for (int x = left < 0 ? 0 : left; x < left + width && x < ClientWidth; ++x) count += At(x, y) == color;
        return count;
    }
};

// The client area read from the window's device context with BitBlt into a 32-bit DIB section.
inline Capture CaptureWindow(HWND window)
{
    Capture capture;
    capture.Pixels.assign(size_t(ClientWidth) * ClientHeight, 0);
    const HDC windowDC = GetDC(window);
    const HDC memoryDC = CreateCompatibleDC(windowDC);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = ClientWidth;
    info.bmiHeader.biHeight = -ClientHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    const HBITMAP bitmap = CreateDIBSection(memoryDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ old = SelectObject(memoryDC, bitmap);
    BitBlt(memoryDC, 0, 0, ClientWidth, ClientHeight, windowDC, 0, 0, SRCCOPY);
    GdiFlush();
    const uint32_t* source = static_cast<const uint32_t*>(bits);
    for (size_t i = 0; i < capture.Pixels.size(); ++i) capture.Pixels[i] = source[i] & 0xFFFFFF;
    SelectObject(memoryDC, old);
    DeleteObject(bitmap);
    DeleteDC(memoryDC);
    ReleaseDC(window, windowDC);
    return capture;
}

struct WindowSearch {
    DWORD ProcessId;
    HWND Found;
};

inline BOOL CALLBACK FindToolWindowProc(HWND window, LPARAM data)
{
    WindowSearch* search = reinterpret_cast<WindowSearch*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char title[64] = {};
    GetWindowTextA(window, title, sizeof(title));
    if (owner == search->ProcessId && IsWindowVisible(window) && strncmp(title, "Qelvar", 6) == 0) {
        search->Found = window;
        return FALSE;
    }
    return TRUE;
}

// The home tab's outline, drawn in cyan while it is the chosen tab (0x00RRGGBB).
constexpr uint32_t FirstFrameOutline = 0x0000F5F5;

// Under user-mode emulation of the 32-bit build (scripts/test.sh sets VT_EMULATED=1) the tool runs
// several times slower, a frame there can take a few hundred milliseconds on two cores: every wait
// for the tool (its window, its first frame, a page change, a pad change, its end) and every click's
// hold is five times as long there. Nothing else changes: the same clicks, the same checks.
inline int WaitFactor()
{
    wchar_t value[8] = {};
    return GetEnvironmentVariableW(L"VT_EMULATED", value, 8) != 0 && value[0] == L'1' ? 5 : 1;
}

// A pause for the tool to take something in: `milliseconds` natively, longer under emulation.
inline void PauseForTool(DWORD milliseconds) { Sleep(milliseconds * WaitFactor()); }

// The file mapping of the run's frame-timing record: the one the environment already names (the latency
// benchmark makes its own), else a new one, named in the environment for the program about to start.
// True when the variable must be taken back once the program started.
inline bool OpenFrameRecord(ToolRun& run)
{
    wchar_t name[128] = {};
    const DWORD length = GetEnvironmentVariableW(Qelvar::FrameTimingVariable, name, 128);
    const bool own = length == 0 || length >= 128;
    if (own) {
        static LONG runs = 0;
        swprintf(name, 128, L"QelvarToolFrames-%lu-%ld", GetCurrentProcessId(), InterlockedIncrement(&runs));
        run.FrameMapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                              sizeof(Qelvar::FrameTimingRecord), name);
        SetEnvironmentVariableW(Qelvar::FrameTimingVariable, name);
    } else {
        run.FrameMapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name);
    }
    if (run.FrameMapping != nullptr)
        run.Frames = static_cast<const Qelvar::FrameTimingRecord*>(
            MapViewOfFile(run.FrameMapping, FILE_MAP_READ, 0, 0, sizeof(Qelvar::FrameTimingRecord)));
    return own;
}

// The frames the tool has finished since it opened its record, each just after its read of the mouse;
// -1 while it keeps no record.
inline int64_t ToolFrameCount(const ToolRun& run)
{
    if (run.Frames == nullptr || run.Frames->Size != sizeof(Qelvar::FrameTimingRecord)) return -1;
    return (run.Frames->Sequence + 1) / 2;
}

// Waits until frames that began after now have read the mouse `frames` times: the count that comes
// first may be of a frame whose read came just before now, so one more is waited for. Bounded (ten
// seconds, longer under emulation); false when the tool ended, keeps no record or took longer.
inline bool WaitForToolFrames(const ToolRun& run, int frames = 1)
{
    const int64_t start = ToolFrameCount(run);
    if (start < 0) return false;
    for (int waited = 0; waited < 10000 * WaitFactor(); ++waited) {
        if (ToolFrameCount(run) >= start + frames + 1) return true;
        if (WaitForSingleObject(run.Process.hProcess, 1) == WAIT_OBJECT_0) return false;
    }
    return false;
}

// Starts the program in its folder with the scripted pad (Wine is told to take the DLL beside the
// program) and its frame-timing record, and waits, at most ten seconds, for its window and then twenty
// for its first frame (natively; see WaitFactor).
inline bool StartTool(ToolRun& run)
{
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\qelvar.exe\\DllOverrides", 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS) {
        RegSetValueExW(key, L"xinput1_4", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"native"), sizeof(L"native"));
        RegCloseKey(key);
    }
    SetEnvironmentVariableW(L"VT_XINPUT_SCRIPT", run.Script.c_str());
    std::wstring program = run.Folder + L"qelvar.exe";
    std::wstring command = L"\"" + program + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    const bool ownRecord = OpenFrameRecord(run);
    const bool started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                        run.Folder.c_str(), &startup, &run.Process) != FALSE;
    if (ownRecord) SetEnvironmentVariableW(Qelvar::FrameTimingVariable, nullptr);
    if (!started || run.Frames == nullptr) return false;
    WindowSearch search = {run.Process.dwProcessId, nullptr};
    for (int waited = 0; waited < 10000 * WaitFactor() && search.Found == nullptr; waited += 50) {
        if (WaitForSingleObject(run.Process.hProcess, 50) == WAIT_OBJECT_0) return false;
        EnumWindows(FindToolWindowProc, reinterpret_cast<LPARAM>(&search));
    }
    run.Window = search.Found;
    if (run.Window == nullptr) return false;
    // The window shows long before the loop's first frame (the graphics device, the fonts and the
    // layers are made in between: seconds with Direct3D 11 on a loaded machine), and a click before
    // it is lost. The user waits for the tool to appear: the chosen tab's cyan outline at (10, 10).
    bool shown = false;
    for (int waited = 0; waited < 20000 * WaitFactor() && !shown; waited += 50) {
        shown = WindowTest::ReadWindowPixels(run.Window, 11, 11)[10 * 11 + 10] == FirstFrameOutline;
        if (!shown && WaitForSingleObject(run.Process.hProcess, 50) == WAIT_OBJECT_0) return false;
    }
    // Its loop reads the mouse before the first click.
    return shown && WaitForToolFrames(run, 2);
}

// Ends the program if it still runs (bounded) and closes the handles. Returns its exit code.
inline DWORD FinishTool(ToolRun& run, DWORD waitMilliseconds)
{
    DWORD code = STILL_ACTIVE;
    if (run.Process.hProcess == nullptr) return code;
    if (WaitForSingleObject(run.Process.hProcess, waitMilliseconds * WaitFactor()) != WAIT_OBJECT_0) {
        TerminateProcess(run.Process.hProcess, 99);
        WaitForSingleObject(run.Process.hProcess, 5000);
    } else {
        GetExitCodeProcess(run.Process.hProcess, &code);
    }
    CloseHandle(run.Process.hThread);
    CloseHandle(run.Process.hProcess);
    run.Process = {};
    return code;
}

// Mouse input at a point of the window's client area: a move, with the given buttons.
inline INPUT MouseAt(HWND window, int x, int y, DWORD buttons)
{
    POINT point = {x, y};
    ClientToScreen(window, &point);
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    INPUT input = {};
    input.type = INPUT_MOUSE;
    // Normalised coordinates rounded up: the system's way back (times the size, over 65,536) gives the point.
    input.mi.dx = static_cast<LONG>((point.x * 65536LL + width - 1) / width);
    input.mi.dy = static_cast<LONG>((point.y * 65536LL + height - 1) / height);
    input.mi.dwFlags = buttons | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    return input;
}

// A left click with the real input stream at a point of the window's client area, as a user makes it:
// the pointer moved there, the button pressed and held `holdMilliseconds` and until a frame of the tool
// has read it, then released until a frame has read that. True when every state was read; the click is
// made once, whatever the tool did with it. A hold of 0 is a tap instead: the press and the release
// handed over together (a touchpad's tap-to-click), then two frames waited for.
inline bool ClickAt(const ToolRun& run, int x, int y, DWORD holdMilliseconds = 60)
{
    INPUT input = MouseAt(run.Window, x, y, 0);
    SendInput(1, &input, sizeof(INPUT));
    if (!WaitForToolFrames(run)) return false;
    if (holdMilliseconds == 0) {
        INPUT tap[2] = {MouseAt(run.Window, x, y, MOUSEEVENTF_LEFTDOWN), MouseAt(run.Window, x, y, MOUSEEVENTF_LEFTUP)};
        SendInput(2, tap, sizeof(INPUT));
        return WaitForToolFrames(run, 2);
    }
    input = MouseAt(run.Window, x, y, MOUSEEVENTF_LEFTDOWN);
    SendInput(1, &input, sizeof(INPUT));
    Sleep(holdMilliseconds);
    // The button goes up also when the press ended the tool: it must not stay down for what follows.
    const bool pressRead = WaitForToolFrames(run);
    input = MouseAt(run.Window, x, y, MOUSEEVENTF_LEFTUP);
    SendInput(1, &input, sizeof(INPUT));
    return pressRead && WaitForToolFrames(run);
}

// What a failed check of the tool's window says about the tool: whether it still runs (else its exit
// code), whether its window still exists, and the end of its log.
inline std::string ToolStateForFailure(const ToolRun& run)
{
    DWORD code = STILL_ACTIVE;
    if (run.Process.hProcess != nullptr) GetExitCodeProcess(run.Process.hProcess, &code);
    std::string state = code == STILL_ACTIVE ? "the tool still runs" : "the tool ended with code " + std::to_string(code);
    state += IsWindow(run.Window) ? ", its window is there" : ", its window is gone";
    const std::string log = ReadToolLog(run.Folder);
    state += "; the end of its log:\n" + log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    return state;
}

// Waits (bounded: three seconds, longer under emulation) until what a click did shows.
template <typename Seen>
inline bool WaitUntilSeen(Seen seen)
{
    for (int waited = 0; waited < 3000 * WaitFactor(); waited += 50) {
        if (seen()) return true;
        Sleep(50);
    }
    return seen();
}

// One click and the wait for its effect: true once `seen` holds.
template <typename Seen>
inline bool ClickAndSee(const ToolRun& run, int x, int y, Seen seen, DWORD holdMilliseconds = 60)
{
    ClickAt(run, x, y, holdMilliseconds);
    return WaitUntilSeen(seen);
}

// A click on a tab or sub-tab: true once the window changed.
inline bool ClickTab(const ToolRun& run, int x, int y, DWORD holdMilliseconds = 60)
{
    const Capture before = CaptureWindow(run.Window);
    return ClickAndSee(run, x, y, [&] { return CaptureWindow(run.Window).Pixels != before.Pixels; }, holdMilliseconds);
}

// The hook helper (ToolHookHelper.exe beside the test programs) recording key events.
struct HookHelper {
    PROCESS_INFORMATION Process = {};
    HANDLE Ready = nullptr;
    std::wstring Result;
};

struct HookRecord {
    unsigned VirtualKey, Scan, Flags;
    long long Microseconds;  // QueryPerformanceCounter time when the hook saw it
};

// Starts the helper to record count key events within the time limit; true once its hook is in.
inline bool StartHookHelper(HookHelper& helper, const std::wstring& buildFolder, int count, int limitMilliseconds)
{
    wchar_t eventName[64];
    swprintf(eventName, 64, L"QelvarToolHookReady%lu", GetCurrentProcessId());
    helper.Ready = CreateEventW(nullptr, TRUE, FALSE, eventName);
    wchar_t temporary[MAX_PATH];
    GetTempPathW(MAX_PATH, temporary);
    helper.Result = std::wstring(temporary) + L"qelvar-tool-hook-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    DeleteFileW(helper.Result.c_str());
    std::wstring program = buildFolder + L"tests\\ToolHookHelper.exe";
    std::wstring command = L"\"" + program + L"\" " + eventName + L" \"" + helper.Result + L"\" " +
                           std::to_wstring(count) + L" " + std::to_wstring(limitMilliseconds * WaitFactor());
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &helper.Process))
        return false;
    HANDLE waits[2] = {helper.Ready, helper.Process.hProcess};
    return WaitForMultipleObjects(2, waits, FALSE, 15000 * WaitFactor()) == WAIT_OBJECT_0;
}

// Waits (bounded) for the helper to end and returns what it recorded. A helper that has not seen its
// count of events by then is asked to stop (a quit message to its loop), so that what it did see is
// still written; only one that does not answer is ended by force, losing its records.
inline std::vector<HookRecord> FinishHookHelper(HookHelper& helper, DWORD waitMilliseconds)
{
    if (helper.Process.hProcess != nullptr) {
        if (WaitForSingleObject(helper.Process.hProcess, waitMilliseconds * WaitFactor()) != WAIT_OBJECT_0) {
            PostThreadMessageW(helper.Process.dwThreadId, WM_QUIT, 0, 0);
            if (WaitForSingleObject(helper.Process.hProcess, 5000) != WAIT_OBJECT_0)
                TerminateProcess(helper.Process.hProcess, 9);
        }
        WaitForSingleObject(helper.Process.hProcess, 5000);
        CloseHandle(helper.Process.hThread);
        CloseHandle(helper.Process.hProcess);
        helper.Process = {};
    }
    if (helper.Ready != nullptr) CloseHandle(helper.Ready);
    helper.Ready = nullptr;
    std::vector<HookRecord> records;
    FILE* file = _wfopen(helper.Result.c_str(), L"rb");
    if (file != nullptr) {
        HookRecord record;
        while (fscanf(file, "%x %x %x %lld", &record.VirtualKey, &record.Scan, &record.Flags, &record.Microseconds) == 4)
            records.push_back(record);
        fclose(file);
    }
    DeleteFileW(helper.Result.c_str());
    return records;
}

// "vk scan flags" of each record, one line each.
inline std::string HookText(const std::vector<HookRecord>& records)
{
    std::string text;
    for (const HookRecord& record : records) {
        char line[32];
        snprintf(line, sizeof(line), "%02x %02x %02x\n", record.VirtualKey, record.Scan, record.Flags);
        text += line;
    }
    return text;
}

// Window coordinates of the tool's controls (strictly inside their rectangles).
constexpr int RunTabX = 60, RunTabY = 390;      // tab 3: 10, 340, 100, 100
constexpr int RunButtonX = 470, RunButtonY = 260;  // run page 200, 210, 300, 100 at the page origin 120, 0

// Whether the run page shows conversion on: its button is drawn in cyan then, in pink while off.
inline bool RunButtonShowsConversionOn(HWND window)
{
    constexpr int left = 320, top = 210, right = 620, bottom = 310;
    const std::vector<uint32_t> pixels = WindowTest::ReadWindowPixels(window, right, bottom);
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            if (pixels[static_cast<size_t>(y) * right + x] == FirstFrameOutline) return true;
    return false;
}

// The run tab, then the run button, as a user clicks them: true once the button shows conversion on.
inline bool TurnConversionOn(const ToolRun& run, DWORD holdMilliseconds = 60)
{
    ClickAt(run, RunTabX, RunTabY, holdMilliseconds);
    return ClickAndSee(run, RunButtonX, RunButtonY, [&] { return RunButtonShowsConversionOn(run.Window); },
                       holdMilliseconds);
}
constexpr int ExitButtonX = 470, ExitButtonY = 260;

}  // namespace QelvarTest
