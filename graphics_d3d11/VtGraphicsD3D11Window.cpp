// Direct3D 11 target windows, swap chains and screen flip: attaching and detaching windows, swap-chain
// creation (DXGI 1.2 factory first), the back buffer's views, resizing and re-creating, the full-screen
// state, the sub back buffer and the flip.
// Stands on the call layer, the state cache, the vertex batch, the simple-transfer blit, the graphics
// core's screen state and the window module.
#include "graphics_d3d11/VtGraphicsD3D11Window.h"

#include <string.h>

#include "foundation/VtLog.h"
#include "foundation/VtWinAPI.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsDispatch.h"
#include "graphics/VtGraphicsDrawTarget.h"
#include "graphics/VtGraphicsScreen.h"
#include "graphics_d3d11/VtGraphicsD3D11Batch.h"
#include "graphics_d3d11/VtGraphicsD3D11ShaderBlit.h"
#include "graphics_d3d11/VtGraphicsD3D11State.h"
#include "graphics_d3d11/VtGraphicsD3D11System.h"
#include "system/VtWindow.h"
#include "system/VtWindowSettings.h"

namespace Vantrel {

// The single record of every target window's swap chain, back buffer and views, plus the sub back
// buffer, the full-screen flag and present counters; the functions below read and write it through
// State.
D3D11WindowStateRecord D3D11WindowState;

namespace {

D3D11WindowStateRecord& State = D3D11WindowState;

// Bounds check used before any Targets[index] access; an index equal to D3D11TargetWindowMax or
// negative is refused with -1 by the callers.
bool ValidIndex(int index) { return index >= 0 && index < D3D11TargetWindowMax; }

// Output1 was obtained by QueryInterface on Output, so both references are released, and both
// fields are nulled so a second call releases nothing.
void ReleaseOutputs(D3D11TargetWindow& target) {
    D3D11Call_Object_Release(target.Output1);
    D3D11Call_Object_Release(target.Output);
    target.Output1 = nullptr;
    target.Output = nullptr;
}

// Views, back buffer, outputs and swap chain of a record.
void ReleaseRecord(int index) {
    // The order is views and back buffer first, then the outputs, and the swap chain last, since
    // the back buffer and outputs were obtained from the swap chain.
    D3D11TargetWindow& target = State.Targets[index];
    Graphics_D3D11_TargetWindow_ReleaseBuffer(index);
    ReleaseOutputs(target);
    D3D11Call_Object_Release(target.SwapChain);
    target.SwapChain = nullptr;
}

// The render-target slot of the state cache holding the record's back buffer, unbound; -1 when none held it.
int UnbindBackBuffer(const D3D11TargetWindow& target) {
    // Only the first cache slot found holding this back buffer is unbound, and its number is
    // returned so the caller can put the new views back in the same slot.
    if (target.BackBuffer == nullptr) return -1;
    for (int slot = 0; slot < 8; ++slot) {
        if (D3D11StateCache.RenderTargetTexture[slot] != target.BackBuffer) continue;
        Graphics_D3D11_StateCache_SetRenderTarget(nullptr, nullptr, slot);
        return slot;
    }
    return -1;
}

void RebindBackBuffer(const D3D11TargetWindow& target, int slot) {
    // A slot of -1 (the buffer was not bound) leaves the state cache untouched.
    if (slot >= 0) Graphics_D3D11_StateCache_SetRenderTarget(target.BackBuffer, target.BackBufferRTV, slot);
}

void ClearView(ID3D11RenderTargetView* view, float r, float g, float b, float a) {
    // Components are in the 0 to 1 range of ClearRenderTargetView, not 0 to 255.
    const FLOAT colour[4] = {r, g, b, a};
    D3D11Call_DeviceContext_ClearRenderTargetView(view, colour);
}

// The picture's place in the back buffer when windowed: scaled by the window's rates; centred in a
// maximised window the picture is fitted to; with a tool bar, at the bottom of the client area while the
// picture is fitted, else just below the bar.
RECT WindowedDestination(int screenWidth, int screenHeight, RECT* source) {
    // Rates default to 1 in case the window module leaves them unset.
    double rateX = 1.0, rateY = 1.0;
    Window_GetScaleRate(&rateX, &rateY);
    // Low-resolution emulation takes a 320x240 source and doubles it to 640x480 before scaling;
    // for example rates of 1.5 give a 960x720 destination at the top-left.
    if (GraphicsScreenState.LowResolutionEmulation) {
        *source = {0, 0, 320, 240};
        return {0, 0, (LONG)(640 * rateX), (LONG)(480 * rateY)};
    }
    // Example: a 640x480 screen at rates 1.5 gives 960x720; in a fitted 1920x1080 client it is
    // placed at left (1920-960)/2 = 480 and top (1080-720)/2 = 180.
    const int width = (int)(screenWidth * rateX), height = (int)(screenHeight * rateY);
    RECT destination = {0, 0, width, height};
    const int clientWidth = Window.ClientRect.right - Window.ClientRect.left;
    const int clientHeight = Window.ClientRect.bottom - Window.ClientRect.top;
    const bool fitted = Window_IsFitToMaximised() != 0;
    if (fitted) {
        destination.left = (clientWidth - width) / 2;
        destination.top = (clientHeight - height) / 2;
        destination.right = destination.left + width;
        destination.bottom = destination.top + height;
    }
    // The tool bar case overrides only the vertical position: with either no-fit flag set the top
    // sits at the bar's height, otherwise at clientHeight - height, e.g. 1080 - 720 = 360, flush
    // with the bottom.
    if (Window.ToolBarPresent) {
        const bool fitOff = Window.NoFitToMaximised[0] || Window.NoFitToMaximised[1];
        destination.top = fitOff ? Window_ToolBar_GetHeight() : clientHeight - height;
        destination.bottom = destination.top + height;
    }
    return destination;
}

// The layered window is shown from the back screen instead of a present.
int PresentLayered(const D3D11TargetWindow& main) {
    // The vertical-blank wait happens only with vsync on and an output known; the layered picture
    // itself comes from the screen module.
    if (GetWaitVSyncEnable() && main.Output != nullptr) D3D11Call_Output_WaitForVBlank(main.Output);
    return Graphics_Screen_PresentLayered();
}

}  // namespace

// ---- Attaching ----

int Graphics_D3D11_TargetWindow_Attach(HWND window, int mainTarget) {
    // A window already attached returns its existing index, so attaching twice makes no second
    // swap chain.
    WinAPI_EnsureLoaded();
    int freeIndex = -1;
    for (int i = 0; i < D3D11TargetWindowMax; ++i) {
        if (State.Targets[i].Used && State.Targets[i].Window == window) return i;
        if (!State.Targets[i].Used && freeIndex < 0) freeIndex = i;
    }
    // Records whose window no longer exists are detached before a slot is taken, which can free
    // slots the first search saw as used.
    for (int i = 0; i < D3D11TargetWindowMax; ++i)
        if (State.Targets[i].Used && !IsWindow(State.Targets[i].Window)) Graphics_D3D11_TargetWindow_Detach(nullptr, i);
    // The free slot is searched again only when the first pass found none, now over the slots the
    // pruning freed.
    if (freeIndex < 0)
        for (int i = 0; i < D3D11TargetWindowMax && freeIndex < 0; ++i)
            if (!State.Targets[i].Used) freeIndex = i;
    if (freeIndex < 0) return -1;
    D3D11TargetWindow& target = State.Targets[freeIndex];
    // The record is zeroed so no pointer from an earlier window survives into the new swap chain.
    memset(&target, 0, sizeof(target));
    target.Window = window;
    target.MainTarget = mainTarget;
    // On failure whatever the two steps made is released and the record zeroed again; Used stays
    // 0, so the slot stays free and UsedCount unchanged.
    if (Graphics_D3D11_TargetWindow_CreateSwapChain(freeIndex) < 0 || Graphics_D3D11_TargetWindow_SetupBuffer(freeIndex) < 0) {
        ReleaseRecord(freeIndex);
        memset(&target, 0, sizeof(target));
        return -1;
    }
    // Used and UsedCount change only after both the swap chain and the buffer views exist.
    target.Used = 1;
    ++State.UsedCount;
    return freeIndex;
}

int Graphics_D3D11_TargetWindow_Detach(HWND window, int index) {
    // A non-null window wins over the index argument: the index is replaced by that window's slot,
    // or -1 when the window is not attached.
    if (window != nullptr) {
        index = -1;
        for (int i = 0; i < D3D11TargetWindowMax && index < 0; ++i)
            if (State.Targets[i].Used && State.Targets[i].Window == window) index = i;
    }
    // An unused or out-of-range record is refused, so detaching twice decrements UsedCount once.
    if (!ValidIndex(index) || !State.Targets[index].Used) return -1;
    ReleaseRecord(index);
    memset(&State.Targets[index], 0, sizeof(State.Targets[index]));
    --State.UsedCount;
    return 0;
}

int Graphics_D3D11_TargetWindow_DetachAll() {
    for (int i = 0; i < D3D11TargetWindowMax; ++i)
        if (State.Targets[i].Used) Graphics_D3D11_TargetWindow_Detach(nullptr, i);
    // The count is reset to 0 after the loop regardless of what the per-record detaches left in
    // it.
    State.UsedCount = 0;
    return 0;
}

// ---- Swap chain ----

int Graphics_D3D11_TargetWindow_CreateSwapChain(int index) {
    if (!ValidIndex(index)) return -1;
    D3D11TargetWindow& target = State.Targets[index];
    // Windowed swap chains take the screen size; full screen replaces it with the chosen display
    // mode's size.
    int width = GraphicsScreenState.ScreenWidth, height = GraphicsScreenState.ScreenHeight;
    // Only the main target can go full screen, and only when not windowed and the full-screen
    // resolution mode is non-zero.
    target.FullScreen = target.MainTarget && !Window_IsWindowed() && Graphics_Screen_GetFullScreenResolutionMode() != 0;
    if (target.FullScreen) {
        Graphics_Screen_ChooseFullScreenDisplayMode();
        width = GraphicsScreenState.FullScreenDisplayMode.Width;
        height = GraphicsScreenState.FullScreenDisplayMode.Height;
        Log_AddFormatShiftJIS("[フルスクリーンモード %dx%d]", width, height);
        State.FullScreenState = 1;
    } else {
        const RECT& client = Window.ClientRect;
        Log_AddFormatShiftJIS("[ウインドウモード %dx%d ( %d, %d )-( %d, %d )]", width, height, (int)client.left,
                              (int)client.top, (int)client.right, (int)client.bottom);
        State.FullScreenState = 0;
    }
    // The screen is recorded as single-sampled to match the SampleDesc of 1, 0 given below in both
    // paths.
    GraphicsSystemState.ScreenMultiSampleCount = 1;
    GraphicsSystemState.ScreenMultiSampleQuality = 0;
    // A refresh rate of 0 in the screen state is sent to DXGI as 60 Hz.
    const UINT refresh = GraphicsScreenState.RefreshRate != 0 ? (UINT)GraphicsScreenState.RefreshRate : 60;
    const UINT flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
    HRESULT result = E_FAIL;
    // The DXGI 1.2 factory path is tried only when Factory2 exists; otherwise the older
    // CreateSwapChain path builds an equivalent description.
    if (D3D11CallState.Factory2 != nullptr) {
        Log_AddTextShiftJIS("IDXGISwapChain2 を作成します.... ");
        DXGI_SWAP_CHAIN_DESC1 desc = {};
        desc.Width = (UINT)width;
        desc.Height = (UINT)height;
        desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.SampleDesc = {1, 0};
        desc.BufferUsage = DXGI_USAGE_SHADER_INPUT | DXGI_USAGE_RENDER_TARGET_OUTPUT;
        desc.BufferCount = 2;
        desc.Scaling = DXGI_SCALING_STRETCH;
        desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
        desc.Flags = flags;
        DXGI_SWAP_CHAIN_FULLSCREEN_DESC full = {};
        full.RefreshRate = {refresh, 1};
        full.Windowed = target.FullScreen ? FALSE : TRUE;
        IDXGISwapChain1* chain = nullptr;
        result = D3D11Call_DXGIFactory_CreateSwapChainForHwnd(D3D11CallState.Device, target.Window, &desc, &full, nullptr,
                                                              &chain);
        // The chain is kept only when the call returned exactly S_OK; any other code leaves
        // SwapChain null and falls to the failure path.
        target.SwapChain = result == S_OK ? chain : nullptr;
        if (target.SwapChain != nullptr) {
            // With these association flags DXGI neither watches the window's messages nor toggles
            // full screen on Alt+Enter, so the program alone drives mode changes.
            D3D11Call_DXGIFactory_MakeWindowAssociation(target.Window, DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER);
            Log_AddTextShiftJIS("成功\n");
            Log_AddFormatShiftJIS("IDXGIFactory2->CreateSwapChainForHwnd の戻り値：0x%08x", (unsigned)result);
        }
    } else {
        Log_AddTextShiftJIS("IDXGISwapChain を作成します.... ");
        DXGI_SWAP_CHAIN_DESC desc = {};
        desc.BufferDesc.Width = (UINT)width;
        desc.BufferDesc.Height = (UINT)height;
        desc.BufferDesc.RefreshRate = {refresh, 1};
        desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.SampleDesc = {1, 0};
        desc.BufferUsage = DXGI_USAGE_SHADER_INPUT | DXGI_USAGE_RENDER_TARGET_OUTPUT;
        desc.BufferCount = 2;
        desc.OutputWindow = target.Window;
        desc.Windowed = target.FullScreen ? FALSE : TRUE;
        desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
        desc.Flags = flags;
        result = D3D11Call_DXGIFactory_CreateSwapChain(&desc, &target.SwapChain);
        if (result != S_OK) target.SwapChain = nullptr;
        if (target.SwapChain != nullptr) {
            D3D11Call_DXGIFactory_MakeWindowAssociation(target.Window, DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER);
            Log_AddTextShiftJIS("成功\n");
            Log_AddFormatShiftJIS("IDXGIFactory->CreateSwapChain の戻り値：0x%08x", (unsigned)result);
        }
    }
    if (target.SwapChain != nullptr) {
        // The stored description supplies OutputWindow, which Flip queries for the client size of
        // non-main targets.
        D3D11Call_SwapChain_GetDesc(target.SwapChain, &target.SwapChainDesc);
        Log_AddTextShiftJIS("IDXGIOutput を取得します.... ");
        result = D3D11Call_SwapChain_GetContainingOutput(target.SwapChain, &target.Output);
        if (result == S_OK) {
            // Output1 is optional: when the interface is unsupported it stays null and creation
            // still succeeds.
            if (target.Output->QueryInterface(__uuidof(IDXGIOutput1), (void**)&target.Output1) != S_OK)
                target.Output1 = nullptr;
            Log_AddTextShiftJIS("成功\n");
            return 0;
        }
        // Without a containing output the creation counts as failed: the error is logged and the
        // whole record released.
        target.Output = nullptr;
    }
    Log_AddFormatShiftJIS("失敗 エラーコード：0x%08x", (unsigned)result);
    ReleaseRecord(index);
    return -1;
}

int Graphics_D3D11_TargetWindow_SetupBuffer(int index) {
    if (!ValidIndex(index)) return -1;
    D3D11TargetWindow& target = State.Targets[index];
    // A missing swap chain or failed GetBuffer both report -1; views made before a later failure
    // stay for the caller's release.
    if (target.SwapChain == nullptr ||
        D3D11Call_SwapChain_GetBuffer(target.SwapChain, 0, __uuidof(ID3D11Texture2D), (void**)&target.BackBuffer) != S_OK) {
        target.BackBuffer = nullptr;
        Log_AddTextShiftJIS("スワップチェインのバッファの ID3D11Texture2D の取得に失敗しました\n");
        return -1;
    }
    // The description's Width and Height are what Flip compares with the client size to decide on
    // a resize.
    D3D11Call_Texture2D_GetDesc(target.BackBuffer, &target.BackBufferDesc);
    if (D3D11Call_Device_CreateShaderResourceView(target.BackBuffer, nullptr, &target.BackBufferSRV) != S_OK) {
        target.BackBufferSRV = nullptr;
        Log_AddTextShiftJIS("スワップチェインのバッファの ID3D11ShaderResourceView の作成に失敗しました\n");
        return -1;
    }
    if (D3D11Call_Device_CreateRenderTargetView(target.BackBuffer, nullptr, &target.BackBufferRTV) != S_OK) {
        target.BackBufferRTV = nullptr;
        Log_AddTextShiftJIS("スワップチェインのバッファの ID3D11RenderTargetView の作成に失敗しました\n");
        return -1;
    }
    return 0;
}

int Graphics_D3D11_TargetWindow_ReleaseBuffer(int index) {
    if (!ValidIndex(index)) return -1;
    D3D11TargetWindow& target = State.Targets[index];
    D3D11Call_ShaderResourceView_Release(target.BackBufferSRV);
    D3D11Call_RenderTargetView_Release(target.BackBufferRTV);
    D3D11Call_Texture2D_Release(target.BackBuffer);
    target.BackBufferSRV = nullptr;
    target.BackBufferRTV = nullptr;
    target.BackBuffer = nullptr;
    return 0;
}

int Graphics_D3D11_TargetWindow_ResizeBuffer(int index, int width, int height) {
    // Zero or negative sizes are refused, which keeps a minimised window from shrinking the
    // buffers.
    if (width <= 0 || height <= 0 || !ValidIndex(index)) return -1;
    D3D11TargetWindow& target = State.Targets[index];
    if (target.SwapChain == nullptr) return -1;
    // The back buffer is unbound from the state cache and its views released first, because DXGI
    // rejects ResizeBuffers while references to the buffers remain.
    const int slot = UnbindBackBuffer(target);
    Graphics_D3D11_TargetWindow_ReleaseBuffer(index);
    // Two buffers and the same format as at creation are kept; only the size changes.
    if (D3D11Call_SwapChain_ResizeBuffers(target.SwapChain, 2, (UINT)width, (UINT)height, DXGI_FORMAT_R8G8B8A8_UNORM, 0) != S_OK) {
        Log_AddTextShiftJIS("バックバッファのサイズ変更に失敗しました\n");
        return -1;
    }
    if (Graphics_D3D11_TargetWindow_SetupBuffer(index) < 0) return -1;
    // The new views go back into the slot the old ones were unbound from, so drawing continues
    // where it targeted before.
    RebindBackBuffer(target, slot);
    return 0;
}

int Graphics_D3D11_TargetWindow_ReCreate(int index) {
    if (!ValidIndex(index)) return -1;
    D3D11TargetWindow& target = State.Targets[index];
    const int slot = UnbindBackBuffer(target);
    // A full-screen swap chain is returned to windowed before release, since DXGI does not allow
    // releasing a swap chain in full-screen state.
    if (target.FullScreen && target.SwapChain != nullptr) D3D11Call_SwapChain_SetFullscreenState(target.SwapChain, FALSE, nullptr);
    ReleaseRecord(index);
    if (Graphics_D3D11_TargetWindow_CreateSwapChain(index) < 0 || Graphics_D3D11_TargetWindow_SetupBuffer(index) < 0) {
        ReleaseRecord(index);
        return -1;
    }
    RebindBackBuffer(target, slot);
    return 0;
}

int Graphics_D3D11_TargetWindow_SetFullscreenState(int flag) {
    D3D11TargetWindow& target = State.Targets[0];
    // Only target 0 is switched, and a request matching the current flag, or a missing swap chain,
    // is a successful no-op.
    if (target.SwapChain == nullptr || (flag != 0) == (State.FullScreenState != 0)) return 0;
    // The state follows the swap chain: a switch it refuses leaves the flag as it was.
    const HRESULT result = flag ? D3D11Call_SwapChain_SetFullscreenState(target.SwapChain, TRUE, target.Output)
                                : D3D11Call_SwapChain_SetFullscreenState(target.SwapChain, FALSE, nullptr);
    if (FAILED(result)) {
        Log_AddFormatShiftJIS("フルスクリーン状態の切り替えに失敗しました HRESULT:0x%08x", (unsigned int)result);
        return -1;
    }
    State.FullScreenState = flag != 0;
    return 0;
}

// ---- Sub back buffer ----

int Graphics_D3D11_SubBackBuffer_Create() {
    // Already existing means success, so Flip and Setup may call this every frame.
    if (State.SubTexture != nullptr) return 0;
    if (!D3D11Call_Device_Exists()) return -1;
    // Pending vertices are drawn first so they land in the current target before its picture is
    // copied and the target switched.
    Graphics_D3D11_VertexBatch_Flush(-1, 0);
    const int width = GraphicsScreenState.ScreenWidth, height = GraphicsScreenState.ScreenHeight;
    const DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_UNORM;
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = (UINT)width;
    desc.Height = (UINT)height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    const char* failure = nullptr;
    if (D3D11Call_Device_CreateTexture2D(&desc, nullptr, &State.SubTexture) != S_OK) {
        State.SubTexture = nullptr;
        failure = "サブバックバッファ用テクスチャの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ";
    } else {
        D3D11_RENDER_TARGET_VIEW_DESC rtv = {};
        rtv.Format = format;
        rtv.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
        D3D11_SHADER_RESOURCE_VIEW_DESC srv = {};
        srv.Format = format;
        srv.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        srv.Texture2D.MipLevels = 1;
        if (D3D11Call_Device_CreateRenderTargetView(State.SubTexture, &rtv, &State.SubRTV) != S_OK) {
            State.SubRTV = nullptr;
            failure = "サブバックバッファ用レンダーターゲットビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ";
        } else if (D3D11Call_Device_CreateShaderResourceView(State.SubTexture, &srv, &State.SubSRV) != S_OK) {
            State.SubSRV = nullptr;
            failure = "サブバックバッファ用シェーダーリソースビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ";
        }
    }
    if (failure != nullptr) {
        Log_AddFormatShiftJIS(failure, (int)format, width, height);
        Graphics_D3D11_SubBackBuffer_Release();
        return -1;
    }
    State.SubWidth = width;
    State.SubHeight = height;
    State.SubFormat = format;

    // What the back buffer shows so far moves into the sub back buffer, and drawing goes there from now on.
    D3D11TargetWindow& main = State.Targets[State.MainTarget];
    if (main.BackBuffer != nullptr) {
        // The copied area is the smaller of back buffer and screen in each direction, e.g. a
        // 1280x720 back buffer and 640x480 screen copy 640x480.
        const LONG w = (LONG)(main.BackBufferDesc.Width < (UINT)width ? main.BackBufferDesc.Width : (UINT)width);
        const LONG h = (LONG)(main.BackBufferDesc.Height < (UINT)height ? main.BackBufferDesc.Height : (UINT)height);
        const RECT rect = {0, 0, w, h};
        Graphics_D3D11_ShaderBlit(main.BackBuffer, main.BackBufferSRV, &rect, State.SubTexture, State.SubRTV, &rect, 0, 0,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        // After the copy the back buffer is cleared to transparent black, since drawing no longer
        // goes there.
        ClearView(main.BackBufferRTV, 0, 0, 0, 0);
    }
    // Force is raised only around this one bind and lowered right after, so later cache calls
    // behave as before.
    D3D11StateCache.Force = 1;
    Graphics_D3D11_StateCache_SetRenderTarget(State.SubTexture, State.SubRTV, 0);
    D3D11StateCache.Force = 0;
    return 0;
}

int Graphics_D3D11_SubBackBuffer_Release() {
    // Every cache slot holding the sub texture is unbound before the release, so no slot keeps a
    // pointer to the released texture.
    for (int slot = 0; slot < 8; ++slot)
        if (State.SubTexture != nullptr && D3D11StateCache.RenderTargetTexture[slot] == State.SubTexture)
            Graphics_D3D11_StateCache_SetRenderTarget(nullptr, nullptr, slot);
    D3D11Call_RenderTargetView_Release(State.SubRTV);
    D3D11Call_ShaderResourceView_Release(State.SubSRV);
    D3D11Call_Texture2D_Release(State.SubTexture);
    // Nulling SubTexture is what lets Create make it again on the next call.
    State.SubRTV = nullptr;
    State.SubSRV = nullptr;
    State.SubTexture = nullptr;
    return 0;
}

int Graphics_D3D11_SubBackBuffer_Setup(int flag) {
    // The flag is not read; the sub back buffer is made only for full screen with a non-zero
    // resolution mode.
    if (!Window_IsWindowed() && Graphics_Screen_GetFullScreenResolutionMode() != 0) Graphics_D3D11_SubBackBuffer_Create();
    return 0;
}

// ---- Flip ----

int Graphics_D3D11_Screen_Flip() {
    WinAPI_EnsureLoaded();
    if (!D3D11Call_Device_Exists()) return -1;
    // An inactive window shows its own picture: nothing is presented meanwhile.
    if (!Window.ActiveFlag && Window.InactivePicture != nullptr && !Window.InactivePictureDrawing) return 0;
    // In resolution mode 2 full screen the sub back buffer is not made here, and is then used only
    // if a resize below has made it.
    if (Window_IsWindowed() || Graphics_Screen_GetFullScreenResolutionMode() != 2) Graphics_D3D11_SubBackBuffer_Create();
    Graphics_D3D11_VertexBatch_Flush(-1, 0);
    const int index = State.MainTarget;
    D3D11TargetWindow& target = State.Targets[index];
    if (!target.Used || !IsWindow(target.Window) || target.SwapChain == nullptr) return 0;

    int clientWidth = 0, clientHeight = 0;
    // For target 0 on the main window the window module's client rectangle is used; other targets
    // ask the OS about the swap chain's output window.
    if (index == 0 && Window_GetOutputWindow() == Window_GetMainHandle()) {
        clientWidth = Window.ClientRect.right - Window.ClientRect.left;
        clientHeight = Window.ClientRect.bottom - Window.ClientRect.top;
    } else {
        RECT client = {};
        GetClientRect(target.SwapChainDesc.OutputWindow, &client);
        clientWidth = client.right - client.left;
        clientHeight = client.bottom - client.top;
    }
    // A resize happens only for a non-empty client size that differs from the back buffer; the sub
    // back buffer is made first so the picture survives the back buffer's release.
    if (clientWidth > 0 && clientHeight > 0 &&
        ((UINT)clientWidth != target.BackBufferDesc.Width || (UINT)clientHeight != target.BackBufferDesc.Height)) {
        Graphics_D3D11_SubBackBuffer_Create();
        Graphics_D3D11_TargetWindow_ResizeBuffer(index, clientWidth, clientHeight);
    }
    // A failed resize leaves no back buffer, so the flip fails here.
    if (target.BackBuffer == nullptr) return -1;

    if (State.SubTexture != nullptr) {
        const int screenWidth = GraphicsScreenState.ScreenWidth, screenHeight = GraphicsScreenState.ScreenHeight;
        RECT source = {0, 0, screenWidth, screenHeight};
        RECT destination;
        if (Window_IsWindowed()) {
            destination = WindowedDestination(screenWidth, screenHeight, &source);
        } else if (Graphics_Screen_GetFullScreenResolutionMode() == 2) {
            destination = {0, 0, screenWidth, screenHeight};
        } else {
            Graphics_Screen_CalcFullScreenOutputSize();
            destination = GraphicsScreenState.FullScreenOutputRect;
        }
        const UINT backWidth = target.BackBufferDesc.Width, backHeight = target.BackBufferDesc.Height;
        // Overshoot is cut from source and destination in proportion: source right 640 to
        // destination 1280 with a 1000-wide back buffer removes 280*640/1280 = 140, giving 500 to
        // 1000, the same 1:2 scale.
        if (destination.right > (LONG)backWidth) {
            source.right -= (LONG)((uint32_t)(destination.right - (LONG)backWidth) * (uint32_t)source.right /
                                   (uint32_t)destination.right);
            destination.right = (LONG)backWidth;
        }
        if (destination.bottom > (LONG)backHeight) {
            source.bottom -= (LONG)((uint32_t)(destination.bottom - (LONG)backHeight) * (uint32_t)source.bottom /
                                    (uint32_t)destination.bottom);
            destination.bottom = (LONG)backHeight;
        }
        // When the back buffer and sub back buffer differ in size the blit may not cover
        // everything, so the back buffer is first cleared with the background colour, given as 0
        // to 255 and divided by 255.
        if (backWidth != (UINT)State.SubWidth || backHeight != (UINT)State.SubHeight) {
            const int32_t* colour = GraphicsScreenState.BackgroundColor;
            ClearView(target.BackBufferRTV, colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f, colour[3] / 255.0f);
        }
        // The emulation filter chooses point sampling (0); otherwise the stretch is linear (1).
        const int linear = GraphicsScreenState.EmulationFilter ? 0 : 1;
        Graphics_D3D11_ShaderBlit(State.SubTexture, State.SubSRV, &source, target.BackBuffer, target.BackBufferRTV,
                                  &destination, linear, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, 0);
    }

    // Layered windows skip Present entirely; the state cache is still reapplied afterwards.
    if (Window_IsLayered()) {
        if (PresentLayered(target) < 0) return -1;
        Graphics_Dispatch_StateCache_Reapply();
        return 0;
    }

    // The sync interval is 1 with vsync wait enabled and 0 otherwise, and is remembered for later
    // reads.
    const UINT sync = GetWaitVSyncEnable() ? 1 : 0;
    State.LastSyncInterval = sync;
    // A present hook, when set, replaces the swap chain's Present with the same arguments.
    const HRESULT presented = State.PresentHook != nullptr ? State.PresentHook(target.SwapChain, sync, 0)
                                                           : D3D11Call_SwapChain_Present(target.SwapChain, sync, 0);
    if (presented == DXGI_ERROR_DEVICE_REMOVED || presented == DXGI_ERROR_DEVICE_RESET) {
        // The device is gone: everything is made again and every graph reloaded; the next frame draws anew.
        return Graphics_D3D11_Device_RecoverFromLoss() < 0 ? -1 : 0;
    }
    // Any other failing HRESULT returns -1 without counting a present or reapplying the state
    // cache.
    if (FAILED(presented)) return -1;
    ++State.Presents;
    // The extra vertical-blank wait is added only when running while inactive, vsync is on, the
    // window is minimised and an output is known.
    if (GetRunWhileInactive() && sync && Window.MinimisedFlag && target.Output != nullptr)
        D3D11Call_Output_WaitForVBlank(target.Output);
    // The state cache is reapplied after each successful present and after the layered path.
    Graphics_Dispatch_StateCache_Reapply();
    return 0;
}

}  // namespace Vantrel
