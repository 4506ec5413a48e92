// Library start-up and shut-down behind the call gate, the library's core state record (initialised
// flag, end request, last error) and the per-frame message pump. Stands on every module it starts.
#pragma once

#include <cstdint>

namespace Vantrel {

struct LibraryCoreState {
    int32_t Initialised;
    int32_t Initialising;
    int32_t NoWindow;
    int32_t NoGraphics;
    int32_t NoSound;
    int32_t NoInput;
    int32_t EndRequested;
    int32_t AsyncLoad;
    int32_t LastErrorCode;
    wchar_t LastErrorText[4096];
};

extern LibraryCoreState LibraryCore;

// Public entry points (each runs inside the library call gate).
int InitializeLibrary();
int TerminateLibrary();
int PollMessages();

int System_InitBody();
int System_EndBody();
int System_RequestEnd();
int System_ClearEndRequest();
int System_IsEndRequested();
int EnableAsyncLoad(int flag);
int IsAsyncLoadEnabled();
int System_SetLastError(int code, const wchar_t* text);
// Memory blocks still allocated when the last shut-down ended the memory layer (every module had
// ended by then, so anything counted is a leak; Memory_DumpAll has logged each block).
int32_t System_GetLeftoverBlockCount();

// The pump's body without the gate (shut-down, window end, waiting loops of other modules).
int System_PollMessagesNoLock();

// 1 while the pump runs the key-input per-frame processing (a pump call made from there returns 0).
extern int32_t KeyInputPumpGuard;

// Where the time of the last InitializeLibrary went: the performance counter at the end of each step
// (0 for a step it did not reach, or that another road skips) and, while the Direct3D 11 call timing is
// on, the time summed inside Direct3D 11 and DXGI calls by then; read by the start-up benchmark.
enum StartupStep : int32_t {
    StartupStep_Begin,          // the start-up body entered
    StartupStep_Foundation,     // foundation, log file, display checks, system information
    StartupStep_Com,
    StartupStep_Window,         // the main window, without the loader threads
    StartupStep_LoaderThreads,
    StartupStep_Input,
    StartupStep_Sound,
    StartupStep_ImagesMovies,
    StartupStep_Device,         // Direct3D 11: module loads, factory, adapters, device, swap chain
    StartupStep_ShaderPacks,    // Direct3D 11: packs expanded, shader objects made
    StartupStep_DeviceObjects,  // Direct3D 11: vertex batch, constant buffers, input layouts, transfer objects
    StartupStep_DepthBuffer,    // Direct3D 11: the depth buffer, made and cleared
    StartupStep_GraphicsState,  // the rest of the device start, the state cache and the draw settings
    StartupStep_Fonts,
    StartupStep_MaskAndPost,    // the mask module and the device's post-initialisation
    StartupStep_FirstPresent,
    StartupStep_Presents,       // the other five presents that empty the swap chain
    StartupStep_KeyInput,
    StartupStep_ScreenLog,      // on-screen log and draw-screen selection
    StartupStep_Live2D,
    StartupStep_Count
};
struct StartupClockRecord {
    int64_t Frequency;
    int64_t Ticks[StartupStep_Count];
    int64_t Direct3DTicks[StartupStep_Count];
};
extern StartupClockRecord StartupClock;
// Notes the end of a step, only while the library starts.
void System_StartupClock_Mark(StartupStep step);

}  // namespace Vantrel
