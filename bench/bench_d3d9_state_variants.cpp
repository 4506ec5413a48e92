// The platform's side of the Direct3D 9 road's memory, without the library: a bare program makes a windowed
// Direct3D 9 device (as the library does: hardware vertex processing, a copy swap chain), one texture, and
// draws a textured quad per frame through the fixed-function stages, each frame in one of many combinations
// of texture-stage operations, blending and alpha test (the kinds of state the library's pages switch
// between), and presents. First it goes through combinations it has not drawn before, then round the same
// ones again and again; after each step it prints the process's anonymous memory (RssAnon of its /proc
// entry: the Linux process under Wine) and the busy blocks of its system heaps. Under Wine each new
// combination costs memory once (wined3d and Mesa build a program for it); last, as many frames as a pass,
// all in one combination.
// Run after the build: scripts/wine-run.sh build/bench_d3d9_state_variants.exe [combinations]
#include <windows.h>

#include <d3d9.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "BenchProcessMemory.h"

namespace {

std::string ProcStatusPath;

long long AnonymousKb() { return BenchProcessMemory::AnonymousKb(ProcStatusPath); }

long long SystemHeapBytes() {
    long long blocks = 0, bytes = 0;
    BenchProcessMemory::SystemHeaps(&blocks, &bytes);
    return bytes;
}

struct Vertex {
    float X, Y, Z, Rhw;
    DWORD Color;
    float U, V;
};

const DWORD ColorOps[] = {D3DTOP_SELECTARG1, D3DTOP_SELECTARG2, D3DTOP_MODULATE, D3DTOP_ADD, D3DTOP_SUBTRACT,
                          D3DTOP_MODULATE2X, D3DTOP_ADDSIGNED, D3DTOP_BLENDDIFFUSEALPHA};
const DWORD AlphaOps[] = {D3DTOP_SELECTARG1, D3DTOP_SELECTARG2, D3DTOP_MODULATE, D3DTOP_ADD};
const DWORD Blends[][2] = {{D3DBLEND_ONE, D3DBLEND_ZERO},
                           {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
                           {D3DBLEND_SRCALPHA, D3DBLEND_ONE},
                           {D3DBLEND_ZERO, D3DBLEND_SRCCOLOR},
                           {D3DBLEND_INVDESTCOLOR, D3DBLEND_ZERO}};
constexpr int CombinationCount =
    (int)(sizeof(ColorOps) / sizeof(ColorOps[0]) * sizeof(AlphaOps) / sizeof(AlphaOps[0]) *
          sizeof(Blends) / sizeof(Blends[0]) * 2 /* alpha test */ * 2 /* texture filter */);

// Sets the state of combination `index`.
void SetCombination(IDirect3DDevice9* device, int index) {
    const int colorOp = index % 8, alphaOp = index / 8 % 4, blend = index / 32 % 5, alphaTest = index / 160 % 2,
              filter = index / 320 % 2;
    device->SetTextureStageState(0, D3DTSS_COLOROP, ColorOps[colorOp]);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, AlphaOps[alphaOp]);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, blend != 0);
    device->SetRenderState(D3DRS_SRCBLEND, Blends[blend][0]);
    device->SetRenderState(D3DRS_DESTBLEND, Blends[blend][1]);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, alphaTest);
    device->SetRenderState(D3DRS_ALPHAREF, 0x10);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    const DWORD textureFilter = filter ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    device->SetSamplerState(0, D3DSAMP_MINFILTER, textureFilter);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, textureFilter);
}

void DrawFrame(IDirect3DDevice9* device, IDirect3DTexture9* texture, int combination) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF202020, 1.0f, 0);
    device->BeginScene();
    SetCombination(device, combination);
    device->SetTexture(0, texture);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    const Vertex quad[4] = {{10, 10, 0, 1, 0x80FF8040, 0, 0},
                            {400, 10, 0, 1, 0x80FF8040, 1, 0},
                            {10, 300, 0, 1, 0x80FF8040, 0, 1},
                            {400, 300, 0, 1, 0x80FF8040, 1, 1}};
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
    device->EndScene();
    device->Present(nullptr, nullptr, nullptr, nullptr);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

void Print(const char* step, long long anonymousStart, long long heapStart) {
    const long long anonymous = AnonymousKb(), heap = SystemHeapBytes();
    printf("%-44s anonymous memory %lld kB (%+lld kB), system heaps %+lld bytes\n", step, anonymous,
           anonymous - anonymousStart, heap - heapStart);
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int asked = argc > 1 ? atoi(argv[1]) : CombinationCount;
    const int combinations = asked > 0 && asked <= CombinationCount ? asked : CombinationCount;
    ProcStatusPath = BenchProcessMemory::FindStatusPath();
    HMODULE library = LoadLibraryW(L"d3d9.dll");
    typedef IDirect3D9*(WINAPI * Create)(UINT);
    Create create = library != nullptr ? (Create)(void*)GetProcAddress(library, "Direct3DCreate9") : nullptr;
    IDirect3D9* d3d = create != nullptr ? create(D3D_SDK_VERSION) : nullptr;
    if (d3d == nullptr) {
        printf("no Direct3D 9\n");
        return 1;
    }
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"BenchD3D9StateVariants";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowW(L"BenchD3D9StateVariants", L"variants", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 876,
                                599, nullptr, nullptr, windowClass.hInstance, nullptr);
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.Windowed = TRUE;
    parameters.SwapEffect = D3DSWAPEFFECT_COPY;
    parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
    parameters.BackBufferWidth = 860;
    parameters.BackBufferHeight = 560;
    parameters.hDeviceWindow = window;
    parameters.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    IDirect3DDevice9* device = nullptr;
    if (FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                 &parameters, &device))) {
        printf("no device\n");
        return 1;
    }
    IDirect3DTexture9* texture = nullptr;
    device->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
    D3DLOCKED_RECT locked;
    if (texture != nullptr && SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0))) {
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) ((DWORD*)((BYTE*)locked.pBits + y * locked.Pitch))[x] = (x * 4) << 24 | y * 4 << 8 | 0x40;
        texture->UnlockRect(0);
    }
    printf("bench_d3d9_state_variants: %d combinations of texture stage, blending, alpha test and filter (of %d); %s\n",
           combinations, CombinationCount, ProcStatusPath.empty() ? "no /proc entry found" : ProcStatusPath.c_str());
    for (int i = 0; i < 60; ++i) DrawFrame(device, texture, 0);   // the device's own start
    const long long anonymousStart = AnonymousKb(), heapStart = SystemHeapBytes();
    Print("after 60 frames of one combination", anonymousStart, heapStart);
    for (int pass = 0; pass < 4; ++pass) {
        for (int quarter = 1; quarter <= 4; ++quarter) {
            for (int i = combinations * (quarter - 1) / 4; i < combinations * quarter / 4; ++i)
                for (int frame = 0; frame < 3; ++frame) DrawFrame(device, texture, i);
            char step[64];
            snprintf(step, sizeof(step), "pass %d: %d combinations %s", pass + 1, combinations * quarter / 4,
                     pass == 0 ? "(new)" : "(drawn before)");
            Print(step, anonymousStart, heapStart);
        }
    }
    // The same number of frames as one pass, all of them in one combination (no state changes).
    for (int quarter = 1; quarter <= 4; ++quarter) {
        for (int i = combinations * (quarter - 1) / 4; i < combinations * quarter / 4; ++i)
            for (int frame = 0; frame < 3; ++frame) DrawFrame(device, texture, 0);
        char step[64];
        snprintf(step, sizeof(step), "one combination: %d frames", 3 * combinations * quarter / 4);
        Print(step, anonymousStart, heapStart);
    }
    texture->Release();
    device->Release();
    d3d->Release();
    DestroyWindow(window);
    return 0;
}
