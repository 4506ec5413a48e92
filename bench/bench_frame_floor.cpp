// The platform's floor under the tool's frame: a bare program (no library) runs the loop the tool runs,
// with nothing of ours in it, on the three roads the tool draws by, and times the same steps. Each
// frame drains the window's messages (PeekMessage as the pump does: look, then take), reads the
// keyboard state and the cursor, presents an 860 x 560 picture (GDI: SetDIBitsToDevice; Direct3D 11: a
// cleared swap chain, Present(0); Direct3D 9: a cleared back buffer, Present) and waits for the frame's
// time as the tool does (a sleep up to the due time, then 1 ms sleeps with a message drain between).
// Prints per road and rate the frames, the share longer than two frame times and the three longest,
// split into peek, keyboard and cursor, present, wait and the rest; and then the time of SendInput of a
// key (F24, which nothing uses) with no low-level hook in the system and with the benchmarks' hook
// helper (tests/ToolHookHelper.exe) watching, as in bench_latency.
// Run (a display is needed): scripts/wine-run.sh build/bench_frame_floor.exe [seconds per run, default 10]
#include <windows.h>
#include <d3d11.h>
#include <d3d9.h>
#include <dxgi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchBuild.h"

namespace {

// This is both the client area of every window and the size of the picture each road presents.
constexpr int Width = 860, Height = 560;

// Starting at 1 keeps Ms from dividing by zero before main stores the real counter frequency.
int64_t Frequency = 1;
int64_t Now()
{
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}
double Ms(int64_t ticks) { return ticks * 1000.0 / Frequency; }

std::string LoadAverage()
{
    char text[128] = {};
    // The host's /proc/loadavg is read through the Z: drive; when it cannot be opened, "unknown"
    // is printed in place of the load.
    const HANDLE file = CreateFileW(L"Z:\\proc\\loadavg", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "unknown";
    DWORD read = 0;
    // At most 127 bytes are read, and the string is built from the count actually read.
    ReadFile(file, text, sizeof(text) - 1, &read, nullptr);
    CloseHandle(file);
    std::string line(text, read);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // WM_PAINT is answered by validating the region without drawing, since the presenters draw
    // outside of paint messages.
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// These are the buckets each frame's time is charged to; PartCount sizes the per-frame array and
// the names table.
enum Part { PartPeek, PartInput, PartPresent, PartWait, PartRest, PartCount };
const char* const PartNames[PartCount] = {"peek message", "keyboard and cursor", "present", "frame wait", "the rest"};

// Total runs from one frame's end to the next, and Parts splits that span by the step it was spent
// in.
struct Frame {
    int64_t Total;
    int64_t Parts[PartCount];
};

// The pump's drain: look for a message, take it, dispatch it; until none is there.
void Drain()
{
    MSG message;
    // Look first, then take. If the take finds nothing, the loop ends instead of spinning on the
    // look.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE)) {
        if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) break;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Present is called only after Ready has returned true; a presenter whose device could not be made
// reports false.
struct Presenter {
    virtual ~Presenter() = default;
    virtual bool Ready() const = 0;
    virtual void Present(int frame) = 0;
};

struct GdiPresenter : Presenter {
    HWND Window;
    std::vector<uint32_t> Pixels;
    BITMAPINFO Info = {};
    explicit GdiPresenter(HWND window) : Window(window), Pixels(size_t(Width) * Height)
    {
        Info.bmiHeader.biSize = sizeof(Info.bmiHeader);
        Info.bmiHeader.biWidth = Width;
        // A negative height makes the DIB top-down, so row 0 of Pixels is the top of the window.
        Info.bmiHeader.biHeight = -Height;
        Info.bmiHeader.biPlanes = 1;
        Info.bmiHeader.biBitCount = 32;
    }
    bool Ready() const override { return true; }
    void Present(int frame) override
    {
        // The low six bits of the frame index change the colour, so consecutive presents differ.
        std::fill(Pixels.begin(), Pixels.end(), 0x00203040u + static_cast<uint32_t>(frame & 0x3F));
        const HDC dc = GetDC(Window);
        SetDIBitsToDevice(dc, 0, 0, Width, Height, 0, 0, 0, Height, Pixels.data(), &Info, DIB_RGB_COLORS);
        ReleaseDC(Window, dc);
    }
};

struct D3D11Presenter : Presenter {
    ID3D11Device* Device = nullptr;
    ID3D11DeviceContext* Context = nullptr;
    IDXGISwapChain* SwapChain = nullptr;
    ID3D11RenderTargetView* Target = nullptr;
    explicit D3D11Presenter(HWND window)
    {
        // d3d11.dll is loaded at run time. Any failure along the way leaves Target null, and Ready
        // then reports false.
        const HMODULE module = LoadLibraryW(L"d3d11.dll");
        auto create = module != nullptr ? reinterpret_cast<PFN_D3D11_CREATE_DEVICE_AND_SWAP_CHAIN>(
                                              reinterpret_cast<void*>(GetProcAddress(module, "D3D11CreateDeviceAndSwapChain")))
                                        : nullptr;
        if (create == nullptr) return;
        DXGI_SWAP_CHAIN_DESC desc = {};
        desc.BufferDesc.Width = Width;
        desc.BufferDesc.Height = Height;
        desc.BufferDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        desc.SampleDesc.Count = 1;
        desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
        desc.BufferCount = 1;
        desc.OutputWindow = window;
        desc.Windowed = TRUE;
        desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
        // This asks for a hardware device with default feature levels and no creation flags.
        if (FAILED(create(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &desc, &SwapChain,
                          &Device, nullptr, &Context)))
            return;
        ID3D11Texture2D* back = nullptr;
        if (SUCCEEDED(SwapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&back)))) {
            // If GetBuffer or CreateRenderTargetView fails, Target stays null.
            Device->CreateRenderTargetView(back, nullptr, &Target);
            back->Release();
        }
    }
    ~D3D11Presenter() override
    {
        if (Target) Target->Release();
        if (SwapChain) SwapChain->Release();
        if (Context) Context->Release();
        if (Device) Device->Release();
    }
    bool Ready() const override { return Target != nullptr; }
    void Present(int frame) override
    {
        const float colour[4] = {0.1f, 0.2f, (frame & 0x3F) / 64.0f, 1.0f};
        Context->OMSetRenderTargets(1, &Target, nullptr);
        Context->ClearRenderTargetView(Target, colour);
        // A sync interval of 0 presents without waiting for the vertical blank, so the frame wait
        // alone paces the loop.
        SwapChain->Present(0, 0);
    }
};

struct D3D9Presenter : Presenter {
    IDirect3D9* Direct3D = nullptr;
    IDirect3DDevice9* Device = nullptr;
    explicit D3D9Presenter(HWND window)
    {
        const HMODULE module = LoadLibraryW(L"d3d9.dll");
        using CreateFunction = IDirect3D9*(WINAPI*)(UINT);
        auto create = module != nullptr ? reinterpret_cast<CreateFunction>(
                                              reinterpret_cast<void*>(GetProcAddress(module, "Direct3DCreate9")))
                                        : nullptr;
        // Direct3D is assigned inside the condition; if it is null, Device stays null and Ready
        // reports false.
        if (create == nullptr || (Direct3D = create(D3D_SDK_VERSION)) == nullptr) return;
        D3DPRESENT_PARAMETERS parameters = {};
        parameters.Windowed = TRUE;
        parameters.SwapEffect = D3DSWAPEFFECT_COPY;
        parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
        parameters.BackBufferWidth = Width;
        parameters.BackBufferHeight = Height;
        parameters.hDeviceWindow = window;
        // The immediate interval keeps Present from waiting for the vertical blank.
        parameters.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        if (FAILED(Direct3D->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters,
                                          &Device)))
            Device = nullptr;
    }
    ~D3D9Presenter() override
    {
        if (Device) Device->Release();
        if (Direct3D) Direct3D->Release();
    }
    bool Ready() const override { return Device != nullptr; }
    void Present(int frame) override
    {
        Device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(16, 32, frame & 0x3F), 1.0f, 0);
        Device->BeginScene();
        Device->EndScene();
        Device->Present(nullptr, nullptr, nullptr, nullptr);
    }
};

HWND MakeWindow()
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"bench_frame_floor";
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    RegisterClassW(&windowClass);
    RECT rect = {0, 0, Width, Height};
    AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
    // AdjustWindowRect grew rect so that the client area, not the outer frame, is Width x Height.
    const HWND window = CreateWindowW(L"bench_frame_floor", L"bench_frame_floor", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40,
                                      rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                                      windowClass.hInstance, nullptr);
    // About 300 ms of drains let the creation and showing messages pass before any timing starts.
    for (int i = 0; i < 30; ++i) {
        Drain();
        Sleep(10);
    }
    return window;
}

// The tool's loop with nothing of ours: frameMicroseconds per frame, presenting every second frame
// when everySecond (as the tool at 120 and 144).
void RunLoop(const char* road, Presenter& presenter, int frameMicroseconds, bool everySecond, double seconds)
{
    std::vector<Frame> frames;
    // Frame time in counter ticks; with a 10 MHz counter, 16667 us gives 166,670 ticks.
    const int64_t frameTicks = frameMicroseconds * Frequency / 1000000;
    int64_t lastFlip = Now();
    int64_t frameStart = Now();
    const int64_t end = frameStart + static_cast<int64_t>(seconds * Frequency);
    Frame frame = {};
    // mark is where the last charge ended; each charge adds the time since mark to one part and
    // moves mark up to now.
    int64_t mark = frameStart;
    auto charge = [&](Part part) {
        const int64_t now = Now();
        frame.Parts[part] += now - mark;
        mark = now;
    };
    bool toggle = false;
    for (int index = 0; Now() < end; ++index) {
        Drain();
        charge(PartPeek);
        BYTE keys[256];
        GetKeyboardState(keys);
        POINT cursor;
        GetCursorPos(&cursor);
        charge(PartInput);
        // The wait as the tool's: a sleep up to the due time, then 1 ms sleeps with a drain between.
        const int64_t due = lastFlip + frameTicks;
        // The first sleep is capped at the whole milliseconds of one frame and of the time left
        // before due. For a 16,667 us frame with 12.3 ms left, it sleeps min(16, 12) = 12 ms.
        const int64_t firstSleep = std::min<int64_t>(frameMicroseconds / 1000, (due - Now()) * 1000 / Frequency);
        if (firstSleep > 0) Sleep(static_cast<DWORD>(firstSleep));
        charge(PartWait);
        while (Now() < due) {
            Drain();
            charge(PartPeek);
            // The time is checked again after the drain, so no 1 ms sleep starts once due has
            // passed.
            if (Now() < due) Sleep(1);
            charge(PartWait);
        }
        const int64_t now = Now();
        // If the flip lands a whole frame time or more past due, the next frame counts from now,
        // so the loop does not hurry through missed frames. Otherwise it counts from due, keeping
        // the cadence. With frameTicks 166,670 and due 1,000,000: now 1,000,500 gives lastFlip =
        // due, and now 1,200,000 gives lastFlip = now.
        lastFlip = now - due >= frameTicks || now < due ? now : due;
        // toggle flips every frame, and the frame is skipped when it flips back to false, so at
        // 6944 us (144 fps) 72 presents are made a second.
        const bool skip = everySecond && (toggle = !toggle) == false;
        if (!skip) presenter.Present(index);
        charge(PartPresent);
        const int64_t frameEnd = Now();
        // Charged after frameEnd is taken, so this part holds only the last bookkeeping sliver.
        charge(PartRest);
        frame.Total = frameEnd - frameStart;
        frames.push_back(frame);
        frame = {};
        frameStart = frameEnd;
        mark = frameEnd;
    }
    std::vector<int64_t> totals;
    int over = 0;
    for (const Frame& f : frames) {
        totals.push_back(f.Total);
        // A frame counts as over when it took longer than two frame times.
        if (f.Total > 2 * frameTicks) ++over;
    }
    std::sort(totals.begin(), totals.end());
    // The rate is shown as 1000000 / frameMicroseconds in integers: 16667 prints 59 and 6944
    // prints 144.
    printf("%-11s %3d fps (load average %s)\n", road, 1000000 / frameMicroseconds, LoadAverage().c_str());
    if (frames.empty()) return;
    // Percentiles are read from the sorted totals; with 600 frames, the 99th percentile is index
    // 594.
    printf("         frames %zu, median %.2f ms, 99th percentile %.2f ms, longest %.1f ms, over two frame times "
           "(%.1f ms) %d (%.2f%%)\n",
           frames.size(), Ms(totals[totals.size() / 2]), Ms(totals[totals.size() * 99 / 100]), Ms(totals.back()),
           2 * frameMicroseconds / 1000.0, over, over * 100.0 / frames.size());
    {
        std::string parts;
        for (int part = 0; part < PartCount; ++part) {
            int64_t sum = 0;
            for (const Frame& f : frames) sum += f.Parts[part];
            char text[64];
            snprintf(text, sizeof(text), "%s%.2f %s", part ? ", " : "", Ms(sum) / frames.size(), PartNames[part]);
            parts += text;
        }
        printf("         a frame on average (ms): %s\n", parts.c_str());
    }
    // Sorting frames by Total, longest first, lists the three slowest frames with their parts.
    std::sort(frames.begin(), frames.end(), [](const Frame& a, const Frame& b) { return a.Total > b.Total; });
    for (size_t i = 0; i < 3 && i < frames.size(); ++i) {
        std::string parts;
        for (int part = 0; part < PartCount; ++part) {
            char text[64];
            snprintf(text, sizeof(text), "%s%.1f %s", part ? ", " : "", Ms(frames[i].Parts[part]), PartNames[part]);
            parts += text;
        }
        printf("         longest %zu: %.1f ms: %s\n", i + 1, Ms(frames[i].Total), parts.c_str());
    }
}

// SendInput of F24 down and up, count times, 20 ms apart: median, 99th percentile and longest call.
void TimeSendInput(const char* label, int count)
{
    std::vector<int64_t> calls;
    for (int i = 0; i < count; ++i) {
        INPUT input = {};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = VK_F24;
        // Odd calls send key up and even calls key down, so an even count leaves F24 released.
        input.ki.dwFlags = (i & 1) ? KEYEVENTF_KEYUP : 0;
        const int64_t start = Now();
        SendInput(1, &input, sizeof(INPUT));
        // Only the SendInput call itself is timed; the drain and the 20 ms gap are left out.
        calls.push_back(Now() - start);
        Drain();
        Sleep(20);
    }
    std::sort(calls.begin(), calls.end());
    printf("SendInput %s (load average %s): median %.3f ms, 99th percentile %.2f ms, longest %.1f ms over %d calls\n",
           label, LoadAverage().c_str(), Ms(calls[calls.size() / 2]), Ms(calls[calls.size() * 99 / 100]), Ms(calls.back()),
           count);
}

}  // namespace

int main(int argc, char** argv)
{
    Bench_PrintBuild("bench_frame_floor");
    // The first argument sets the seconds per run; 10 is the default.
    const double seconds = argc > 1 ? atof(argv[1]) : 10.0;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    Frequency = frequency.QuadPart;
    printf("bench_frame_floor: the tool's frame loop with nothing of ours, %.0f s a run\n", seconds);
    // Each road gets a window of its own, destroyed after its runs.
    for (int road = 0; road < 3; ++road) {
        const HWND window = MakeWindow();
        Presenter* presenter = road == 0   ? static_cast<Presenter*>(new GdiPresenter(window))
                               : road == 1 ? static_cast<Presenter*>(new D3D11Presenter(window))
                                           : static_cast<Presenter*>(new D3D9Presenter(window));
        const char* name = road == 0 ? "GDI" : road == 1 ? "Direct3D 11" : "Direct3D 9";
        if (presenter->Ready()) {
            // The first presents make the device's contexts and shaders: not part of a frame's floor.
            for (int i = 0; i < 30; ++i) {
                presenter->Present(i);
                Drain();
            }
            // The first run presents every frame at 60 fps; the second runs at 144 fps and
            // presents every second frame.
            RunLoop(name, *presenter, 16667, false, seconds);
            RunLoop(name, *presenter, 6944, true, seconds);
        } else {
            printf("%-11s: no device\n", name);
        }
        delete presenter;
        DestroyWindow(window);
        // The drain handles the messages that destroying the window leaves.
        Drain();
    }

    const HWND window = MakeWindow();
    // Injected keyboard input goes to the foreground window, so this window is brought forward
    // first.
    SetForegroundWindow(window);
    TimeSendInput("with no low-level hook", 200);
    // The hook helper of the benchmarks, in another process, as bench_latency runs it.
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    folder.resize(folder.find_last_of(L"\\/") + 1);
    wchar_t eventName[64];
    // The process id makes the event name unique to this run.
    swprintf(eventName, 64, L"FrameFloorHookReady%lu", GetCurrentProcessId());
    // Manual-reset and initially unsignalled; it is waited on below together with the helper's
    // process handle.
    const HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, eventName);
    wchar_t temporary[MAX_PATH];
    GetTempPathW(MAX_PATH, temporary);
    const std::wstring result = std::wstring(temporary) + L"frame-floor-hook.txt";
    const std::wstring program = folder + L"tests\\ToolHookHelper.exe";
    std::wstring command = L"\"" + program + L"\" " + eventName + L" \"" + result + L"\" 100000 60000";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process)) {
        const HANDLE waits[2] = {ready, process.hProcess};
        // The hooked timing runs only when the ready event fires first. If the helper exits first,
        // or 15 s pass, it is skipped.
        if (WaitForMultipleObjects(2, waits, FALSE, 15000) == WAIT_OBJECT_0) TimeSendInput("with the hook helper", 200);
        // WM_QUIT is posted to the helper's main thread, and the helper is then given up to 5 s to
        // exit.
        PostThreadMessageW(process.dwThreadId, WM_QUIT, 0, 0);
        WaitForSingleObject(process.hProcess, 5000);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        // The helper's result file is deleted; nothing in this run reads it.
        DeleteFileW(result.c_str());
    } else {
        printf("SendInput with the hook helper: tests\\ToolHookHelper.exe did not start\n");
    }
    CloseHandle(ready);
    DestroyWindow(window);
    return 0;
}
