// Direct3D 9 present and sub back buffer: creating the buffer drawing goes to (or a user's screen image is
// uploaded to), the flip with its destination geometry, the transfer into the back buffer (StretchRect, or a
// drawn quad in the scaled full-screen modes), the present, the layered window's present, the border
// painting of a maximised window and the pacing.
// Stands on the call layer, the device set-up, the vertical-blank wait, the state cache, the vertex batch,
// the system-memory surface pool, the graphics core's screen state and the window module.
#include "graphics_d3d9/VtGraphicsD3D9Present.h"

#include <stdlib.h>

#include "foundation/VtBaseFunc.h"
#include "foundation/VtLog.h"
#include "foundation/VtWinAPI.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsDispatch.h"
#include "graphics/VtGraphicsDrawTarget.h"
#include "graphics/VtGraphicsScreen.h"
#include "graphics_d3d9/VtGraphicsD3D9Batch.h"
#include "graphics_d3d9/VtGraphicsD3D9Device.h"
#include "graphics_d3d9/VtGraphicsD3D9Draw.h"
#include "graphics_d3d9/VtGraphicsD3D9Stage.h"
#include "graphics_d3d9/VtGraphicsD3D9State.h"
#include "graphics_d3d9/VtGraphicsD3D9SysMemPool.h"
#include "graphics_d3d9/VtGraphicsD3D9Texture.h"
#include "graphics_d3d9/VtGraphicsD3D9VBlank.h"
#include "image/VtBaseImage.h"
#include "system/VtWindow.h"
#include "system/VtWindowSettings.h"

namespace Vantrel {

D3D9PresentStateRecord D3D9PresentState;

namespace {

D3D9PresentStateRecord& State = D3D9PresentState;

int PowerOfTwoAtLeast(int value) {
    int result = 1;
    while (result < value && result < (1 << 30)) result <<= 1;
    return result;
}

void FlushAndEndScene() {
    Graphics_Dispatch_VertexBatch_Flush(0);
    Graphics_D3D9_EndSceneIfOpen();
}

bool ExclusiveFullScreen() { return !D3D9DeviceState.PresentParams.Windowed; }

bool UserImageInUse() { return GraphicsScreenState.UserScreenImage != nullptr; }

// The window the picture is presented to.
HWND PresentWindow() {
    return Window.PresentTargetWindow != nullptr ? Window.PresentTargetWindow : Window_GetOutputWindow();
}

// The sub back buffer's format for a user screen image of screen colour format `code`: the first candidate
// the device makes as a texture, else a row of the texture-format table. The candidates of each 16-bit
// layout start with the format of that very layout where Direct3D has one.
D3DFORMAT UserImageFormat(int code) {
    struct Choice {
        D3DFORMAT Candidates[3];
        int Row;
    };
    static const Choice choices[5] = {
        {{D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5}, 6},
        {{D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_R5G6B5}, 6},
        {{D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_R5G6B5}, 10},
        {{D3DFMT_X8B8G8R8, D3DFMT_UNKNOWN, D3DFMT_UNKNOWN}, 7},
        {{D3DFMT_UNKNOWN, D3DFMT_UNKNOWN, D3DFMT_UNKNOWN}, 7},
    };
    const Choice& choice = choices[code >= 0 && code < 5 ? code : 4];
    for (D3DFORMAT candidate : choice.Candidates)
        if (candidate != D3DFMT_UNKNOWN &&
            D3D9Call_Direct3D9_CheckDeviceFormat(D3D9DeviceState.Adapter, D3DDEVTYPE_HAL, D3D9DeviceState.ScreenFormat, 0,
                                                 D3DRTYPE_TEXTURE, candidate) == D3D_OK)
            return candidate;
    return D3D9TextureFormatTable[choice.Row];
}

// The copy rectangle of the user screen image converted into a pooled system-memory surface and copied into
// the sub back buffer at the same place; 0 or -1.
int UploadUserImage(const RECT& copy) {
    const ColorFormatDesc* from = Graphics_Screen_GetScreenColorFormat(GraphicsScreenState.UserScreenImageFormat);
    const ColorFormatDesc* to = Graphics_D3D9_GetColorDataOfFormat(State.SubFormat);
    if (from == nullptr || to == nullptr) return -1;
    const int index = Graphics_D3D9_SysMemSurfacePool_Wait(State.SubWidth, State.SubHeight, State.SubFormat, nullptr);
    if (index < 0) return -1;
    IDirect3DSurface9* const pooled = Graphics_D3D9_SysMemSurfacePool_Surface(index);
    D3DLOCKED_RECT locked = {};
    int result = -1;
    if (pooled != nullptr && D3D9Call_Surface_LockRect(pooled, &locked, nullptr, D3DLOCK_DISCARD) == D3D_OK) {
        const int64_t pitch = (int64_t)GraphicsScreenState.MainScreenWidth * from->bytesPerPixel;
        const BaseImageRect area = {copy.left, copy.top, copy.right, copy.bottom};
        const int converted = pitch > 0 && pitch <= INT32_MAX
                                  ? BaseImage_ColorConvertBlt(locked.pBits, locked.Pitch, to, GraphicsScreenState.UserScreenImage,
                                                              (int)pitch, from, nullptr, 0, nullptr, copy.left, copy.top,
                                                              &area, 0, 0, 0, 0, 0, 0, 0, 0)
                                  : -1;
        D3D9Call_Surface_UnlockRect(pooled);
        const POINT at = {copy.left, copy.top};
        if (converted >= 0 &&
            D3D9Call_Device_UpdateSurfaceASync(pooled, &copy, State.SubBackBuffer, &at, 0) == D3D_OK)
            result = 0;
    }
    Graphics_D3D9_SysMemSurfacePool_ClearUseFlag(index, nullptr);
    return result;
}

// The part of the screen shown: the visible area clipped to the screen while that switch is on, else the
// whole screen. false when the visible area leaves nothing.
bool CopyRect(RECT* copy) {
    const int width = GraphicsScreenState.MainScreenWidth, height = GraphicsScreenState.MainScreenHeight;
    *copy = {0, 0, width, height};
    if (!GraphicsScreenState.VisibleAreaEnable) return true;
    const RECT& area = GraphicsScreenState.VisibleArea;
    int32_t rect[4] = {(int32_t)area.left, (int32_t)area.top, (int32_t)area.right, (int32_t)area.bottom};
    const int32_t screen[4] = {0, 0, width, height};
    Math_Rect_Clip(rect, screen);
    *copy = {rect[0], rect[1], rect[2], rect[3]};
    return copy->right > copy->left && copy->bottom > copy->top;
}

D3DCOLOR BackgroundColour() {
    const int32_t* c = GraphicsScreenState.BackgroundColor;
    return D3DCOLOR_ARGB(c[3] & 0xFF, c[0] & 0xFF, c[1] & 0xFF, c[2] & 0xFF);
}

// Render targets 0 to 7 and the viewport, saved around the transfer into the back buffer.
struct SavedTargets {
    IDirect3DSurface9* Targets[D3D9RenderTargetCount];
    D3DVIEWPORT9 Viewport;
};

void SaveTargetsAndBindBackBuffer(SavedTargets& saved) {
    D3D9DeviceStateCacheRecord& cache = D3D9DeviceStateCache;
    for (int i = 0; i < D3D9RenderTargetCount; ++i) saved.Targets[i] = cache.RenderTarget[i];
    saved.Viewport = cache.Viewport;
    Graphics_D3D9_StateCache_SetRenderTarget(D3D9DeviceState.BackBuffer, 0);
    for (int i = 1; i < D3D9RenderTargetCount && i < GraphicsSystemState.MaxRenderTargets; ++i)
        Graphics_D3D9_StateCache_SetRenderTarget(nullptr, i);
}

void RestoreTargets(const SavedTargets& saved) {
    for (int i = 0; i < D3D9RenderTargetCount; ++i)
        if (i == 0 || i < GraphicsSystemState.MaxRenderTargets)
            Graphics_D3D9_StateCache_SetRenderTarget(saved.Targets[i], i);
    D3D9DeviceStateCacheRecord& cache = D3D9DeviceStateCache;
    const int32_t force = cache.Force;
    cache.Force = 1;
    Graphics_D3D9_StateCache_SetViewport(&saved.Viewport);
    cache.Force = force;
}

// The transfer's blend and stage set-up: no alpha test, no blending, stage 0 the texture with its colour
// and alpha as they are, stage 1 off. Applied through the stage builder, which asks the next normal draw
// to derive its own set-up (its shader included) again.
void ApplyTransferStages(IDirect3DTexture9* texture) {
    const D3D9StageSetup& applied = D3D9DeviceStateCache.Applied;
    D3D9StageSetup setup = {};
    setup.AlphaRef = applied.AlphaRef;
    setup.AlphaFunc = applied.AlphaFunc;
    setup.TextureFactor = 0xFFFFFFFF;
    setup.SrcBlend = setup.DestBlend = setup.BlendOp = -1;
    setup.SrcBlendAlpha = setup.DestBlendAlpha = setup.BlendOpAlpha = -1;
    setup.StageCount = 2;
    setup.Stages[0] = {(uintptr_t)texture, 0, 0, D3DTA_TEXTURE, -1, D3DTOP_SELECTARG1, D3DTA_TEXTURE, -1, D3DTOP_SELECTARG1};
    setup.Stages[1] = {0, -1, -1, -1, -1, D3DTOP_DISABLE, -1, -1, D3DTOP_DISABLE};
    Graphics_D3D9_StateCache_ApplyStageSetup(&setup, 0, 0, 0);
}

// The uncovered strips of the client area around the picture, painted with the background colour (or
// black), on the presents after a change of the window.
void RepaintBorders(HWND window, const RECT& destination) {
    if (Window.PresentTargetWindow != nullptr || Window_ToolBar_GetHeight() > 0 || !Window_IsFitToMaximised()) return;
    const bool changed = State.LastMaximised != Window.Maximised ||
                         !EqualRect(&State.LastClientRect, &Window.ClientRect) ||
                         !EqualRect(&State.LastDestination, &destination);
    State.LastMaximised = Window.Maximised;
    State.LastClientRect = Window.ClientRect;
    State.LastDestination = destination;
    if (changed || State.BorderChanged) {
        State.BorderChanged = 0;
        State.BorderRepaintCount = D3D9BorderRepaintPresents;
    } else if (State.BorderRepaintCount <= 0) {
        return;
    }
    State.BorderRepaintCount--;
    RECT client = {};
    if (!GetClientRect(window, &client) || EqualRect(&client, &destination)) return;
    const RECT strips[4] = {{client.left, client.top, client.right, destination.top},
                            {client.left, destination.bottom, client.right, client.bottom},
                            {client.left, destination.top, destination.left, destination.bottom},
                            {destination.right, destination.top, client.right, destination.bottom}};
    const HDC dc = GetDC(window);
    if (dc == nullptr) return;
    const int32_t* c = GraphicsScreenState.BackgroundColor;
    const bool own = GraphicsScreenState.BackgroundColorSet != 0;
    const HBRUSH brush = own ? CreateSolidBrush(RGB(c[0], c[1], c[2])) : (HBRUSH)GetStockObject(BLACK_BRUSH);
    for (const RECT& strip : strips)
        if (strip.right > strip.left && strip.bottom > strip.top) FillRect(dc, &strip, brush);
    if (own) DeleteObject(brush);
    ReleaseDC(window, dc);
    State.BorderPaints++;
}

}  // namespace

// ---- Sub back buffer ----

int Graphics_D3D9_SubBackBuffer_Create() {
    if (State.SubBackBuffer != nullptr) return 0;
    if (!D3D9Call_Device_Exists()) return -1;
    FlushAndEndScene();
    // A user's screen image is uploaded into the sub back buffer instead of drawn: no multisampling, and a
    // plain texture that is no render target.
    const bool userImage = UserImageInUse();
    if (userImage) {
        GraphicsSystemState.ScreenMultiSampleCount = 0;
        GraphicsSystemState.ScreenMultiSampleQuality = 0;
    }
    const int width = GraphicsScreenState.MainScreenWidth, height = GraphicsScreenState.MainScreenHeight;
    const D3DFORMAT format = userImage ? UserImageFormat(GraphicsScreenState.UserScreenImageFormat) : D3D9DeviceState.ScreenFormat;
    IDirect3DSurface9* const back = D3D9DeviceState.BackBuffer;
    const RECT whole = {0, 0, width, height};

    // A plain texture is a StretchRect source only on a device that says so: elsewhere a user's image goes into
    // a plain off-screen surface of the device's memory, which every device copies and stretches from.
    const bool textureSource = (D3D9DeviceState.Caps.DevCaps2 & D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES) != 0;
    if (userImage && !textureSource) {
        IDirect3DSurface9* surface = nullptr;
        if (D3D9Call_Device_CreateOffscreenPlainSurface((UINT)width, (UINT)height, format, D3DPOOL_DEFAULT, &surface, nullptr) !=
            D3D_OK) {
            Log_AddFormatUTF16(L"サブバックバッファ用サーフェスの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ", (int)format,
                               width, height);
        } else {
            State.SubBackBuffer = surface;
            State.SubWidth = width;
            State.SubHeight = height;
        }
    } else if (GraphicsSystemState.ScreenMultiSampleCount == 0 && GraphicsSystemState.ScreenMultiSampleQuality == 0) {
        const int textureWidth = GraphicsSystemState.TexturePowerOfTwoOnly ? PowerOfTwoAtLeast(width) : width;
        const int textureHeight = GraphicsSystemState.TexturePowerOfTwoOnly ? PowerOfTwoAtLeast(height) : height;
        IDirect3DTexture9* texture = nullptr;
        if (D3D9Call_Device_CreateTexture((UINT)textureWidth, (UINT)textureHeight, 1, userImage ? 0 : D3DUSAGE_RENDERTARGET,
                                          format, D3DPOOL_DEFAULT, &texture, nullptr) != D3D_OK) {
            texture = nullptr;
            Log_AddFormatUTF16(L"サブバックバッファ用テクスチャの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ",
                               (int)format, textureWidth, textureHeight);
        } else {
            IDirect3DSurface9* level = nullptr;
            if (D3D9Call_Texture_GetSurfaceLevel(texture, 0, &level) != D3D_OK || level == nullptr) {
                D3D9Call_Object_Release(texture);
                Log_AddTextUTF16(L"サブバックバッファ用テクスチャのサーフェスアドレスの取得に失敗しました\n");
                return -1;
            }
            State.SubTexture = texture;
            State.SubBackBuffer = level;
            State.SubWidth = textureWidth;
            State.SubHeight = textureHeight;
        }
    }
    State.SubFormat = format;
    State.UserImage = userImage ? 1 : 0;
    // With a user's image nothing drawn moves along, and drawing stays on the back buffer.
    if (userImage) {
        if (back != nullptr) D3D9Call_Device_ColorFill(back, nullptr, 0);
        return 0;
    }
    if (State.SubBackBuffer == nullptr) {
        IDirect3DSurface9* surface = nullptr;
        if (D3D9Call_Device_CreateRenderTarget((UINT)width, (UINT)height, format,
                                               (D3DMULTISAMPLE_TYPE)GraphicsSystemState.ScreenMultiSampleCount,
                                               (DWORD)GraphicsSystemState.ScreenMultiSampleQuality, FALSE, &surface,
                                               nullptr) != D3D_OK) {
            Log_AddTextUTF16(L"サブバックバッファの作成に失敗しました\n");
            return -1;
        }
        State.SubBackBuffer = surface;
        State.SubWidth = width;
        State.SubHeight = height;
    }
    // What was drawn so far moves along; a power-of-two texture keeps it unscaled in its top-left corner.
    if (back != nullptr) {
        D3D9Call_Device_StretchRect(back, &whole, State.SubBackBuffer, &whole, D3DTEXF_NONE);
        D3D9Call_Device_ColorFill(back, nullptr, 0);
    }
    D3D9DeviceStateCacheRecord& cache = D3D9DeviceStateCache;
    const int32_t force = cache.Force;
    cache.Force = 1;
    Graphics_D3D9_StateCache_SetRenderTarget(State.SubBackBuffer, 0);
    cache.Force = force;
    return 0;
}

int Graphics_D3D9_SubBackBuffer_Release() {
    if (State.SubBackBuffer == nullptr && State.SubTexture == nullptr) return 0;
    if (D3D9DeviceStateCache.RenderTarget[0] == State.SubBackBuffer && D3D9Call_Device_Exists()) {
        FlushAndEndScene();
        Graphics_D3D9_StateCache_SetRenderTarget(D3D9DeviceState.BackBuffer, 0);
    }
    if (State.SubBackBuffer != nullptr) D3D9Call_Object_Release(State.SubBackBuffer);
    if (State.SubTexture != nullptr) D3D9Call_Object_Release(State.SubTexture);
    State.SubBackBuffer = nullptr;
    State.SubTexture = nullptr;
    State.SubWidth = State.SubHeight = 0;
    State.UserImage = 0;
    return 0;
}

int Graphics_D3D9_SubBackBuffer_Setup(int flag) {
    if (!D3D9Call_Device_Exists()) return -1;
    if (!Window_IsWindowed() && Graphics_Screen_GetFullScreenResolutionMode() != 0) Graphics_D3D9_SubBackBuffer_Create();
    return 0;
}

int Graphics_D3D9_SubBackBuffer_DrawTransfer(const RECT* source) {
    if (!D3D9Call_Device_Exists() || State.SubBackBuffer == nullptr || source == nullptr) return -1;
    Graphics_Screen_CalcFullScreenOutputSize();
    const RECT output = GraphicsScreenState.FullScreenOutputRect;
    const int outputWidth = output.right - output.left, outputHeight = output.bottom - output.top;
    const bool sizeDiffers = outputWidth != State.SubWidth || outputHeight != State.SubHeight;
    const bool point = GraphicsScreenState.EmulationFilter == 1;
    IDirect3DSurface9* const back = D3D9DeviceState.BackBuffer;

    if (State.SubTexture == nullptr) {
        D3DTEXTUREFILTERTYPE filter = D3DTEXF_POINT;
        if (!point && (D3D9DeviceState.Caps.StretchRectFilterCaps & D3DPTFILTERCAPS_MAGFLINEAR)) filter = D3DTEXF_LINEAR;
        if (sizeDiffers) {
            SavedTargets saved;
            SaveTargetsAndBindBackBuffer(saved);
            D3D9Call_Device_Clear(0, nullptr, D3DCLEAR_TARGET, BackgroundColour(), 1.0f, 0);
            RestoreTargets(saved);
        }
        const HRESULT result = D3D9Call_Device_StretchRect(State.SubBackBuffer, source, back, &output, filter);
        if (result != D3D_OK) {
            Log_AddFormatUTF16(L"Direct3DDevice9 StretchRect 失敗 箇所３ 戻り値 0x%08x", (unsigned)result);
            return -1;
        }
        return 0;
    }

    D3D9DeviceStateCacheRecord& cache = D3D9DeviceStateCache;
    SavedTargets saved;
    SaveTargetsAndBindBackBuffer(saved);
    if (sizeDiffers) D3D9Call_Device_Clear(0, nullptr, D3DCLEAR_TARGET, BackgroundColour(), 1.0f, 0);
    D3D9Call_Device_BeginSceneOnce();
    const DWORD filter = point ? D3DTEXF_POINT : D3DTEXF_LINEAR;
    D3D9Call_Device_SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
    D3D9Call_Device_SetSamplerState(0, D3DSAMP_MINFILTER, filter);
    D3D9Call_Device_SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    Graphics_D3D9_StateCache_ResetVertexShader(0);
    Graphics_D3D9_StateCache_ResetPixelShader(0);
    Graphics_D3D9_StateCache_SetVertexBuffer(nullptr, 0);
    Graphics_D3D9_StateCache_SetIndexBuffer(nullptr);
    ApplyTransferStages(State.SubTexture);
    struct Vertex {
        float X, Y, Z, Rhw;
        D3DCOLOR Colour;
        float U, V;
    };
    static_assert(sizeof(Vertex) == 28, "pre-transformed, coloured, one texture");
    const float l = output.left - 0.5f, t = output.top - 0.5f, r = output.right - 0.5f, b = output.bottom - 0.5f;
    const float u0 = (float)source->left / State.SubWidth, v0 = (float)source->top / State.SubHeight;
    const float u1 = (float)source->right / State.SubWidth, v1 = (float)source->bottom / State.SubHeight;
    const Vertex strip[4] = {{l, t, 0, 1, 0xFFFFFFFF, u0, v0},
                             {r, t, 0, 1, 0xFFFFFFFF, u1, v0},
                             {l, b, 0, 1, 0xFFFFFFFF, u0, v1},
                             {r, b, 0, 1, 0xFFFFFFFF, u1, v1}};
    Graphics_D3D9_StateCache_SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    const HRESULT drawn = D3D9Call_Device_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof(Vertex));
    D3D9Call_Device_EndScene();
    cache.Scene = 0;
    RestoreTargets(saved);
    D3D9Call_Device_SetSamplerState(0, D3DSAMP_MAGFILTER, cache.MagFilter[0]);
    D3D9Call_Device_SetSamplerState(0, D3DSAMP_MINFILTER, cache.MinFilter[0]);
    D3D9Call_Device_SetRenderState(D3DRS_ZENABLE, cache.ZEnable == 1 ? D3DZB_TRUE : D3DZB_FALSE);
    return drawn == D3D_OK ? 0 : -1;
}

// ---- Flip ----

RECT Graphics_D3D9_Screen_GetDestinationRect() {
    const int width = GraphicsScreenState.MainScreenWidth, height = GraphicsScreenState.MainScreenHeight;
    if (ExclusiveFullScreen()) return {0, 0, width, height};
    double rateX = 1.0, rateY = 1.0;
    Window_GetScaleRate(&rateX, &rateY);
    if (Window.PresentTargetWindow != nullptr) {
        // The window's scale and the target's own on top of it.
        const double targetX = Window.PresentTargetScaleX > 0 ? Window.PresentTargetScaleX : 1.0;
        const double targetY = Window.PresentTargetScaleY > 0 ? Window.PresentTargetScaleY : 1.0;
        return {0, 0, (LONG)(width * rateX * targetX), (LONG)(height * rateY * targetY)};
    }
    const int scaledWidth = (int)(width * rateX), scaledHeight = (int)(height * rateY);
    RECT destination = {0, 0, scaledWidth, scaledHeight};
    const RECT& client = Window.ClientRect;
    const int clientWidth = client.right - client.left, clientHeight = client.bottom - client.top;
    if (Window_IsFitToMaximised()) {
        // Centred in the client area; an edge within a pixel of the client's edge goes onto it.
        destination.left = (client.right - scaledWidth - client.left) / 2;
        destination.right = destination.left + scaledWidth;
        destination.top = (client.bottom - scaledHeight - client.top) / 2;
        destination.bottom = destination.top + scaledHeight;
        if (abs(destination.left) <= 1) destination.left = 0;
        if (abs(destination.top) <= 1) destination.top = 0;
        if (abs(destination.right - clientWidth) <= 1) destination.right = clientWidth;
        if (abs(destination.bottom - clientHeight) <= 1) destination.bottom = clientHeight;
    }
    if (Window_ToolBar_GetHeight() > 0) {
        // Just below the bar while a fitting switch is off, else at the bottom of the client area.
        const bool fitOff = Window.NoFitToMaximised[0] || Window.NoFitToMaximised[1];
        destination.top = fitOff ? Window_ToolBar_GetHeight() : clientHeight - scaledHeight;
        destination.bottom = destination.top + scaledHeight;
    }
    return destination;
}

int Graphics_D3D9_Screen_Present() {
    if (!D3D9Call_Device_Exists()) return -1;
    const int width = GraphicsScreenState.MainScreenWidth, height = GraphicsScreenState.MainScreenHeight;
    RECT source = {0, 0, width, height};
    RECT destination = Graphics_D3D9_Screen_GetDestinationRect();
    FlushAndEndScene();

    // A layered window is shown from the locked back screen instead of a present.
    if (Window_IsLayered()) {
        if (!GraphicsScreenState.NoVSyncWait) D3D9Call_DDraw_SleepUntilVBlank();
        return Graphics_Screen_PresentLayered();
    }

    const bool windowed = Window_IsWindowed() != 0;
    const int resolutionMode = Graphics_Screen_GetFullScreenResolutionMode();
    if ((windowed || resolutionMode == 0) && GraphicsScreenState.LowResolutionEmulation) {
        double rateX = 1.0, rateY = 1.0;
        Window_GetScaleRate(&rateX, &rateY);
        source = {0, 0, 320, 240};
        destination = {0, 0, (LONG)(640 * rateX), (LONG)(480 * rateY)};
    }

    const HWND window = PresentWindow();
    if (State.SubBackBuffer != nullptr) {
        RECT copy;
        if (!CopyRect(&copy)) return -1;
        if (State.UserImage && UploadUserImage(copy) < 0) return -1;
        IDirect3DSurface9* const back = D3D9DeviceState.BackBuffer;
        if (windowed || resolutionMode == 2) {
            const D3DTEXTUREFILTERTYPE filter = GraphicsScreenState.VisibleAreaEnable ? D3DTEXF_POINT : D3DTEXF_NONE;
            const HRESULT result = D3D9Call_Device_StretchRect(State.SubBackBuffer, &copy, back, nullptr, filter);
            if (result != D3D_OK) {
                Log_AddFormatUTF16(windowed ? L"Direct3DDevice9 StretchRect 失敗 箇所１ 戻り値 0x%08x"
                                            : L"Direct3DDevice9 StretchRect 失敗 箇所２ 戻り値 0x%08x",
                                   (unsigned)result);
                return -1;
            }
        } else if (Graphics_D3D9_SubBackBuffer_DrawTransfer(&copy) < 0) {
            Log_AddTextUTF16(L"サブバックバッファの内容をバックバッファへ転送する処理が失敗しました\n");
            return -1;
        }
    }

    IDirect3DSwapChain9* const swapChain = D3D9CallState.SwapChain;
    if (swapChain == nullptr) return 0;
    if (!Window.MinimisedFlag) {
        HRESULT result;
        if (windowed) {
            result = D3D9Call_SwapChain_Present(swapChain, &source, &destination, window, nullptr, 0);
            if (result != D3D_OK) return -1;
            RepaintBorders(window, destination);
        } else {
            result = D3D9Call_SwapChain_Present(swapChain, nullptr, nullptr, Window_GetOutputWindow(), nullptr, 0);
            if (result != D3D_OK) return -1;
        }
        State.Presents++;
    }
    // A minimised window presents nothing: the frame is paced by the blank instead.
    if (GetRunWhileInactive() && !GraphicsScreenState.NoVSyncWait && Window.MinimisedFlag)
        D3D9Call_DDraw_SleepUntilVBlank();
    return 0;
}

int Graphics_D3D9_Screen_Flip() {
    if (!D3D9Call_Device_Exists()) return -1;
    // An inactive window shows its own picture: nothing is presented meanwhile.
    if (!Window.ActiveFlag && Window.InactivePicture != nullptr && !Window.InactivePictureDrawing) return 0;
    // A sub back buffer made for the other kind of screen (drawn, or a user's image) is made anew.
    if (State.SubBackBuffer != nullptr && State.UserImage != (UserImageInUse() ? 1 : 0)) Graphics_D3D9_SubBackBuffer_Release();
    if (Window_IsWindowed() || Graphics_Screen_GetFullScreenResolutionMode() != 2 || GraphicsScreenState.VisibleAreaEnable ||
        UserImageInUse())
        Graphics_D3D9_SubBackBuffer_Create();
    return Graphics_D3D9_Screen_Present();
}

int Graphics_D3D9_FrontScreen_ArmFlipTimer(int flag) {
    if (flag == 0) return 0;
    WinAPI_EnsureLoaded();
    Graphics_FrontScreen_ArmTimer();
    return 0;
}

}  // namespace Vantrel
