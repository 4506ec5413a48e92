// Graphics state and module lifecycle: the three module records, the start and end of the graphics
// module (handle types, back-end choice, software screens, draw defaults, the first clears), the
// scratch buffers, the rebuild after a device loss and the small queries.
// Stands on the handle manager, the allocator, the switch layer, draw settings, the font manager,
// the mask module and the window and system modules.
#include "graphics/VtGraphics.h"

#include <stddef.h>
#include <string.h>

#include "font/VtFont.h"
#include "foundation/VtHandle.h"
#include "foundation/VtLog.h"
#include "foundation/VtMemory.h"
#include "foundation/VtWinAPI.h"
#include "graphics/VtGraphicsDispatch.h"
#include "graphics/VtGraphicsDraw.h"
#include "graphics/VtGraphicsDrawSetting.h"
#include "graphics/VtGraphicsDrawTarget.h"
#include "graphics/VtGraphicsImage.h"
#include "graphics/VtGraphicsLight.h"
#include "graphics/VtGraphicsShader.h"
#include "graphics/VtGraphicsShadowMap.h"
#include "graphics/VtLive2DCubism4.h"
#include "image/VtMemImg.h"
#include "graphics/VtMask.h"
#include "graphics/VtMatrix.h"
#include "system/VtSystem.h"
#include "system/VtWindow.h"

namespace Vantrel {

int GraphicsApi = GRAPHICS_API_NONE;
GraphicsSystemStateRecord GraphicsSystemState;
GraphicsScreenStateRecord GraphicsScreenState;

namespace {

// Each row holds what one handle type needs at setup: its record size, its maximum handle count
// and its callbacks.
struct GraphicsHandleType {
    int Type;
    const wchar_t* Name;
    int RecordSize;
    int MaxCount;
    HandleInitCallback Initialize;
    HandleTerminateCallback Terminate;
    HandleDumpCallback Dump;
};

// Graphs use a no-op initialiser, and only graphs get a dump callback.
const GraphicsHandleType GraphicsHandleTypes[] = {
    {HandleType_Graph, L"Graph", sizeof(GraphHandleRecord), 262144, Common_ReturnZero,
     Graphics_Image_HandleRecord_Terminate,
     Graphics_Image_HandleRecord_Dump},
    {HandleType_Shader, L"Shader", sizeof(ShaderHandleRecord), 4096, Graphics_Shader_HandleRecord_Initialize,
     Graphics_Shader_HandleRecord_Terminate, nullptr},
    {HandleType_ShaderConstantBuffer, L"ShaderConstantBuffer", sizeof(ConstantBufferHandleRecord), 32768,
     Graphics_ConstantBuffer_HandleRecord_Initialize, Graphics_ConstantBuffer_HandleRecord_Terminate, nullptr},
    {HandleType_VertexBuffer, L"VertexBuffer", sizeof(BufferHandleRecord), 16384, Graphics_Buffer_HandleRecord_Initialize,
     Graphics_Buffer_HandleRecord_Terminate, nullptr},
    {HandleType_IndexBuffer, L"IndexBuffer", sizeof(BufferHandleRecord), 16384, Graphics_Buffer_HandleRecord_Initialize,
     Graphics_Buffer_HandleRecord_Terminate, nullptr},
    {HandleType_ShadowMap, L"ShadowMap", sizeof(ShadowMapRecord), 8192, Graphics_ShadowMap_HandleRecord_Initialize,
     Graphics_ShadowMap_HandleRecord_Terminate, nullptr},
};

// The order in which the module end shuts the handle types down.
const int GraphicsHandleTypeShutdownOrder[] = {HandleType_ShadowMap,  HandleType_VertexBuffer,
                                               HandleType_IndexBuffer, HandleType_Shader,
                                               HandleType_ShaderConstantBuffer, HandleType_Graph};

// Only types whose manager entry is marked initialised are shut down. This lets the routine run
// after a start that registered only some types.
void Graphics_ShutdownHandleTypes() {
    for (int type : GraphicsHandleTypeShutdownOrder)
        if (HandleManagerTable[type].Initialized) Handle_Type_Shutdown(type);
}

// A start that fails before the module counts as initialised leaves nothing registered.
int Graphics_Module_InitializeFailed() {
    // Terminate returns early while Initialised is still 0, so the handle types registered so far
    // must be shut down here as well.
    Graphics_Module_Terminate();
    Graphics_ShutdownHandleTypes();
    return -1;
}

// The size is zeroed with the pointer, so a later reserve starts again from an empty buffer.
void Graphics_FreeBlock(void*& block, uint32_t& size) {
    Memory_Free(block);
    block = nullptr;
    size = 0;
}

}  // namespace

// The call returns at once while the window is active or activating. Only otherwise does it wait
// on the window module.
int Graphics_WaitWhileInactive() {
    if (Window.ActiveFlag || Window.InActivate) return 0;
    return Window_WaitWhileInactive();
}

int Graphics_Module_Initialize() {
    // A second start is a no-op while the module is up.
    if (GraphicsSystemState.Initialised) return 0;
    GraphicsScreenStateRecord& screen = GraphicsScreenState;
    // If either dimension is 0, both the screen and the main screen fall back to 640x480, and the
    // aspect size is set to match.
    if (screen.ScreenWidth == 0 || screen.ScreenHeight == 0) {
        screen.ScreenWidth = screen.MainScreenWidth = 640;
        screen.ScreenHeight = screen.MainScreenHeight = 480;
        Graphics_Math_SetAspectScreenSize(640, 480);
    }
    if (screen.ColourBits == 0) screen.ColourBits = 16;

    for (const GraphicsHandleType& type : GraphicsHandleTypes) {
        if (Handle_Type_Setup(type.Type, type.RecordSize, type.MaxCount, type.Initialize, type.Terminate, type.Dump,
                              type.Name) < 0)
            return Graphics_Module_InitializeFailed();
    }
    if (Graphics_Dispatch_Device_Initialize() < 0) return Graphics_Module_InitializeFailed();
    // Initialised is set here so that a post-initialise failure below goes through Terminate's
    // full teardown, which also shuts the handle types down.
    GraphicsSystemState.Initialised = 1;

    if (GraphicsSystemState.DeviceValid) {
        Graphics_Dispatch_StateCache_SetDefaults();
    } else {
        // Memory-image drawing needs its tables before the first software screen exists.
        MemImg_Initialize();
        // 16 colour bits select R5G6B5; any other depth, such as 32, selects XRGB8.
        MemImg_SetDefaultColorType(screen.ColourBits == 16 ? MemImgColorType_R5G6B5 : MemImgColorType_XRGB8);
        Graphics_Screen_CreateSoftScreens();
    }
    Graphics_DrawSetting_ResetDefaults();
    System_StartupClock_Mark(StartupStep_GraphicsState);
    Font_Manager_Initialize();
    System_StartupClock_Mark(StartupStep_Fonts);
    Mask_ModuleInitialize();
    if (Graphics_Dispatch_Device_PostInitialize() < 0) {
        Graphics_Module_Terminate();
        return -1;
    }
    System_StartupClock_Mark(StartupStep_MaskAndPost);

    // Empty every buffer of the swap chain before the first frame.
    for (int i = 0; i < 6; ++i) {
        ClearDrawTarget(nullptr);
        GraphicsSystemState.PresentInProgress = 1;
        Graphics_Dispatch_Screen_Flip();
        GraphicsSystemState.PresentInProgress = 0;
        System_StartupClock_Mark(i == 0 ? StartupStep_FirstPresent : StartupStep_Presents);
    }
    return 0;
}

int Graphics_Module_Terminate() {
    // The font manager is terminated even when the module never started, because this runs before
    // the early return.
    Font_Manager_Terminate();
    if (!GraphicsSystemState.Initialised) return 0;
    // Terminating stays set for the whole teardown and is cleared just before Initialised.
    GraphicsSystemState.Terminating = 1;
    const HWND window = Window_GetMainHandle();
    // The front-screen timer is killed only when both a main window and the KillTimer entry exist.
    if (window != nullptr && WinAPITable.KillTimer != nullptr) WinAPITable.KillTimer(window, FrontScreenTimerId);

    Mask_ModuleTerminate();
    Live2D_DeleteAllModels();
    // Graphs are deleted through the mode-change filter. Graphs and shadow maps go before the
    // system-memory pool is released, and the vertex and index buffers after it.
    Handle_DeleteAll(HandleType_Graph, Graphics_Image_HandleFilter_ModeChange);
    Handle_DeleteAll(HandleType_ShadowMap, nullptr);
    Graphics_Dispatch_SysMemPool_ReleaseAll();
    Handle_DeleteAll(HandleType_VertexBuffer, nullptr);
    Handle_DeleteAll(HandleType_IndexBuffer, nullptr);
    if (GraphicsSystemState.Initialised) {
        Handle_DeleteAll(HandleType_ShaderConstantBuffer, nullptr);
        Handle_DeleteAll(HandleType_Shader, nullptr);
    }
    Graphics_Light_DeleteAll();
    // The default light is deleted on its own and marked -1 so that no stale handle is kept.
    Graphics_Light_Delete(DrawSettings.DefaultLight);
    DrawSettings.DefaultLight = -1;

    Graphics_Screen_ReleaseSoftScreens();
    Graphics_Soft_ReleaseBuffers();
    Graphics_Dispatch_Device_Terminate();
    // The device's capabilities go with it: a later start with another device or none must not see them.
    char* const state = reinterpret_cast<char*>(&GraphicsSystemState);
    // The cleared span runs from ScreenMultiSampleCount up to, but not including,
    // PresentInProgress. This depends on the field order in the record: moving a field across
    // either end changes what a restart keeps.
    const size_t capsStart = offsetof(GraphicsSystemStateRecord, ScreenMultiSampleCount);
    memset(state + capsStart, 0, offsetof(GraphicsSystemStateRecord, PresentInProgress) - capsStart);
    Graphics_FreeBlock(GraphicsSystemState.VertexConvertBuffer, GraphicsSystemState.VertexConvertBufferSize);
    Graphics_FreeBlock(GraphicsSystemState.GraphCreateWorkBuffer, GraphicsSystemState.GraphCreateWorkBufferSize);
    // Handle types are shut down only after every handle of theirs has been deleted above.
    Graphics_ShutdownHandleTypes();
    for (int i = 0; i < 3; ++i) Graphics_FreeBlock(GraphicsSystemState.Scratch.Buffer[i], GraphicsSystemState.Scratch.Size[i]);

    GraphicsSystemState.Terminating = 0;
    // Initialised is cleared last, so the next start runs its full setup.
    GraphicsSystemState.Initialised = 0;
    return 0;
}

// Only indices 0 to 2 are accepted, and buffers only grow. For example, a buffer holding 4096
// bytes answers a request for 1000 without change, while a request for 8192 reallocates it. If
// reallocation fails, the old pointer and size are left in place.
int Graphics_Other_ReserveScratchBuffer(int index, uint32_t size) {
    if (index < 0 || index > 2) return -1;
    ScratchBuffers& scratch = GraphicsSystemState.Scratch;
    if (scratch.Size[index] >= size) return 0;
    void* grown = Memory_Reallocate(scratch.Buffer[index], size, __FILE__, __LINE__);
    if (grown == nullptr) return -1;
    scratch.Buffer[index] = grown;
    scratch.Size[index] = size;
    return 0;
}

int Graphics_Screen_CreateSoftScreens() {
    const GraphicsScreenStateRecord& screen = GraphicsScreenState;
    const int colorType = screen.ColourBits != 16 ? SOFTSCREEN_COLOR_XRGB8 : SOFTSCREEN_COLOR_R5G6B5;
    const int width = screen.ScreenWidth, height = screen.ScreenHeight;
    // If the main or auxiliary screen fails, a message is logged and 0 is returned, and the
    // screens after it are not created. The two work screens' results are not checked.
    if (Graphics_SoftScreen_Setup(&GraphicsSystemState.SoftScreenMain, width, height, colorType, 0) < 0) {
        Log_AddTextShiftJIS("仮画面用の MEMIMG の作成に失敗しました\n");
        return 0;
    }
    if (Graphics_SoftScreen_Setup(&GraphicsSystemState.SoftScreenAux, width, height, colorType, 0) < 0) {
        Log_AddTextShiftJIS("補助用の MEMIMG の作成に失敗しました\n");
        return 0;
    }
    Graphics_SoftScreen_Setup(&GraphicsSystemState.SoftScreenWork, width, height, colorType, 0);
    // The alpha work screen is the only one set up with the final argument 1.
    Graphics_SoftScreen_Setup(&GraphicsSystemState.SoftScreenWorkAlpha, width, height, colorType, 1);
    MEMIMG* main = &GraphicsSystemState.SoftScreenMain;
    const int32_t* colour = screen.BackgroundColor;
    // The main screen is filled with the background colour packed into its own pixel format, and
    // then becomes the memory-image draw target.
    Graphics_SoftScreen_FillRect(main, nullptr, Graphics_SoftScreen_PackColor(main, colour[0], colour[1], colour[2]));
    GraphicsSystemState.MemImgDrawTarget = main;
    return 0;
}

int Graphics_Screen_ReleaseSoftScreens() {
    Graphics_SoftScreen_Release(&GraphicsSystemState.SoftScreenMain);
    Graphics_SoftScreen_Release(&GraphicsSystemState.SoftScreenAux);
    Graphics_SoftScreen_Release(&GraphicsSystemState.SoftScreenWork);
    Graphics_SoftScreen_Release(&GraphicsSystemState.SoftScreenWorkAlpha);
    // The draw-target and blend-graph pointers are cleared because they may point into the screens
    // just released.
    GraphicsSystemState.MemImgDrawTarget = nullptr;
    GraphicsSystemState.BlendGraphMemImg = nullptr;
    return 0;
}

int Graphics_Screen_RestoreOnActivate() {
    Graphics_Dispatch_Device_RestoreOrChange(0, -1, -1, -1, -1);
    return 0;
}

int Graphics_Image_RestoreAllAfterLoss() {
    // Asynchronous loading is held off while graphs and fonts are rebuilt, and the caller's
    // setting is put back afterwards.
    const int asyncLoad = IsAsyncLoadEnabled();
    EnableAsyncLoad(0);
    if (GraphicsSystemState.GraphRestoreCallback != nullptr)
        GraphicsSystemState.GraphRestoreCallback();
    else
        Graphics_Image_RestoreFromSourceInfo();
    Font_RecreateAllHandles();
    EnableAsyncLoad(asyncLoad);
    return 0;
}

int SetGraphRestoreHandler(GraphRestoreHandler handler) {
    // A null handler installs the source-info restore, so HasRestoreCallback reports 1 after any
    // call to this setter.
    GraphicsSystemState.GraphRestoreCallback = handler != nullptr ? handler : Graphics_Image_RestoreFromSourceInfo;
    return 0;
}

int SetDeviceReCreateHandler(DeviceReCreateHandler handler, void* param) {
    GraphicsSystemState.BeforeReCreateCallback = handler;
    // The parameter is kept only together with a handler, so clearing the handler also clears it.
    GraphicsSystemState.BeforeReCreateParam = handler != nullptr ? param : nullptr;
    return 0;
}

const wchar_t* GetGraphicsApiName() { return GraphicsSystemState.GraphicsApiName; }

int Graphics_Image_HasRestoreCallback() { return GraphicsSystemState.GraphRestoreCallback != nullptr ? 1 : 0; }

int SetHardwareGraphicsEnable(int flag) {
    // This can be changed only before the library starts. A flag of 0 requests software-only
    // drawing.
    if (LibraryCore.Initialised) return -1;
    GraphicsSystemState.SoftwareOnly = flag == 0 ? 1 : 0;
    return 0;
}

int IsHardwareRenderingActive() {
    // Before the library starts, this reports the requested mode; afterwards, whether a device
    // actually exists.
    if (!LibraryCore.Initialised) return GraphicsSystemState.SoftwareOnly ? 0 : 1;
    return GraphicsSystemState.DeviceValid ? 1 : 0;
}

int GetCurrentDrawScreen() { return GraphicsScreenState.DrawTargets[0].Handle; }

// A colour depth that has not been set is reported as 16, the same default the start applies.
int GetScreenColorBitDepth() { return GraphicsScreenState.ColourBits != 0 ? GraphicsScreenState.ColourBits : 16; }

int GetScreenModeSettings(int* width, int* height, int* colorBits) {
    if (width) *width = GraphicsScreenState.ScreenWidth;
    if (height) *height = GraphicsScreenState.ScreenHeight;
    if (colorBits) *colorBits = GraphicsScreenState.ColourBits;
    return 0;
}

int GetMainScreenSize(int* width, int* height) {
    // Each dimension that is still 0 is reported as 640 or 480, the start's defaults.
    if (width) *width = GraphicsScreenState.ScreenWidth != 0 ? GraphicsScreenState.ScreenWidth : 640;
    if (height) *height = GraphicsScreenState.ScreenHeight != 0 ? GraphicsScreenState.ScreenHeight : 480;
    return 0;
}

int Graphics_Screen_GetFullScreenResolutionMode() { return GraphicsScreenState.FullScreenResolutionMode; }

int Graphics_Screen_IsFullScreenResolutionModeSet() {
    // This reports 1 only in full-screen mode with a nonzero resolution mode.
    return !Window_IsWindowed() && GraphicsScreenState.FullScreenResolutionMode != 0 ? 1 : 0;
}

// This returns 1 when waiting for vertical sync is on, that is, when NoVSyncWait is clear.
int GetWaitVSyncEnable() { return GraphicsScreenState.NoVSyncWait ? 0 : 1; }

int Graphics_Caps_GetNoHalfPixelOffset() { return GraphicsSystemState.NoHalfPixelOffset; }

int GetShaderModelVersion() { return Graphics_Dispatch_Shader_GetSupportVersion(); }

int GetDeleteGraphsOnModeChange() { return GraphicsSystemState.DeleteGraphsOnModeChange ? 0 : 1; }

}  // namespace Vantrel
