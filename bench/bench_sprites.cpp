// Sprites on both device roads, one after the other in one run: a frame is 10,000 draws of one 16 x 16
// graph with alpha at scattered places of an 860 x 560 screen, then the present. The library starts on
// Direct3D 11, is ended, and starts again with Direct3D 11 switched off, which lands on Direct3D 9 as on
// a machine without it. Prints per road the draw calls per frame that reached the device (Direct3D 11:
// Draw/DrawIndexed, one per batch of the vertex buffer, 389 quads; Direct3D 9: DrawPrimitiveUP, one per
// batch of the system-memory vertex buffer), the time of the draw calls (our code with the buffer writes
// and the batched draws) and of the present per frame, and the ratio of the two roads.
// bench_sprites [sprites]: another number of sprites a frame (0: the present of a cleared screen alone, to
// hold against the platform's floor; the present's time grows with what the device still has to draw).
#include <windows.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "bench/BenchBuild.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsDraw.h"
#include "graphics/VtGraphicsDrawTarget.h"
#include "graphics/VtGraphicsImage.h"
#include "graphics/VtGraphicsScreen.h"
#include "graphics_d3d11/VtGraphicsD3D11Call.h"
#include "graphics_d3d11/VtGraphicsD3D11System.h"
#include "graphics_d3d9/VtGraphicsD3D9Batch.h"
#include "graphics_d3d9/VtGraphicsD3D9Call.h"
#include "image/VtBaseImage.h"
#include "system/VtSystem.h"
#include "system/VtWindowSettings.h"

using namespace Vantrel;

namespace {

constexpr int ScreenWidth = 860, ScreenHeight = 560;
constexpr int Sprite = 16;
int DrawsPerFrame = 10000;
constexpr int Frames = 120;

double Now() {
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Draw calls that reached the device so far on the road in use.
uint32_t DeviceDrawCalls(int api) {
    if (api == GRAPHICS_API_D3D11)
        return D3D11CallState.ContextCalls[D3D11CALL_Draw] + D3D11CallState.ContextCalls[D3D11CALL_DrawIndexed];
    return D3D9CallState.DeviceCalls[D3D9CALL_DrawPrimitiveUP] + D3D9CallState.DeviceCalls[D3D9CALL_DrawIndexedPrimitiveUP];
}

struct RoadFigures {
    bool Measured;
    double DrawCallsPerFrame, DrawMs, PresentMs;
};

RoadFigures MeasureRoad(int api) {
    RoadFigures figures = {};
    Graphics_D3D11_SetDeviceEnabled(api == GRAPHICS_API_D3D11 ? 1 : 0);
    SetScreenResolution(ScreenWidth, ScreenHeight, 32, 60);
    ChangeWindowMode(1);
    SetWaitVSyncEnable(0);
    SetRunWhileInactive(1);
    if (InitializeLibrary() != 0 || GraphicsApi != api) {
        printf("the library did not start on %s\n", api == GRAPHICS_API_D3D11 ? "Direct3D 11" : "Direct3D 9");
        TerminateLibrary();
        return figures;
    }
    SelectDrawScreen(DRAW_SCREEN_BACK);
    BaseImage image;
    BaseImage_CreateARGB8(Sprite, Sprite, &image);
    for (int y = 0; y < Sprite; ++y)
        for (int x = 0; x < Sprite; ++x)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(image.pixels) + y * image.pitch)[x] =
                (x == 0 || y == 0 ? 0x80u : 0xFFu) << 24 | static_cast<uint32_t>(x * 16) << 16 | static_cast<uint32_t>(y * 16) << 8;
    const int graph = MakeGraphFromBaseImage(&image, nullptr, 0);
    BaseImage_Release(&image);
    if (graph < 0) {
        printf("the sprite graph could not be made\n");
        TerminateLibrary();
        return figures;
    }
    std::vector<POINT> places(DrawsPerFrame);
    uint32_t seed = 12345;
    for (POINT& p : places) {
        seed = seed * 1103515245u + 12345u;
        p.x = static_cast<LONG>((seed >> 8) % (ScreenWidth - Sprite));
        seed = seed * 1103515245u + 12345u;
        p.y = static_cast<LONG>((seed >> 8) % (ScreenHeight - Sprite));
    }

    double drawing = 0, flipping = 0;
    uint32_t draws = 0;
    for (int frame = 0; frame <= Frames; ++frame) {
        const uint32_t drawsBefore = DeviceDrawCalls(api);
        const double start = Now();
        ClearDrawScreen();
        for (const POINT& p : places) DrawGraphAt(p.x, p.y, graph, 1);
        const double drawn = Now();
        PresentScreen();
        const double flipped = Now();
        if (frame == 0) continue;   // the first frame makes the state objects
        drawing += drawn - start;
        flipping += flipped - drawn;
        draws += DeviceDrawCalls(api) - drawsBefore;
    }
    TerminateLibrary();
    figures.Measured = true;
    figures.DrawCallsPerFrame = static_cast<double>(draws) / Frames;
    figures.DrawMs = drawing * 1000.0 / Frames;
    figures.PresentMs = flipping * 1000.0 / Frames;
    return figures;
}

// presentDraws: draw calls the present itself makes (Direct3D 11 copies the draw screen with one).
void PrintRoad(const char* name, const RoadFigures& figures, int quadsPerBatch, int presentDraws) {
    if (!figures.Measured) return;
    printf("%s:\n", name);
    printf("  draw calls per frame:        %.1f (one per batch of %d quads: %d, and the present's %d)\n",
           figures.DrawCallsPerFrame, quadsPerBatch, (DrawsPerFrame + quadsPerBatch - 1) / quadsPerBatch, presentDraws);
    printf("  draw calls, ms per frame:    %.3f (%.3f us per sprite)\n", figures.DrawMs,
           DrawsPerFrame > 0 ? figures.DrawMs * 1000.0 / DrawsPerFrame : 0.0);
    printf("  present, ms per frame:       %.3f\n", figures.PresentMs);
}

}  // namespace

int main(int argc, char** argv) {
    Bench_PrintBuild("bench_sprites");
    if (argc > 1) DrawsPerFrame = atoi(argv[1]) > 0 ? atoi(argv[1]) : 0;
    const int enabledBefore = Graphics_D3D11_IsDeviceEnabled();
    const RoadFigures d3d11 = MeasureRoad(GRAPHICS_API_D3D11);
    const RoadFigures d3d9 = MeasureRoad(GRAPHICS_API_D3D9);
    Graphics_D3D11_SetDeviceEnabled(enabledBefore);
    printf("%d sprites of one texture a frame, %d frames per road\n", DrawsPerFrame, Frames);
    PrintRoad("Direct3D 11", d3d11, 389, 1);
    // A quad is two triangles of six vertices in the batch's layout with one texture coordinate pair.
    PrintRoad("Direct3D 9", d3d9, static_cast<int>(D3D9VertexBatchCapacity[1] / 6), 0);
    if (d3d11.Measured && d3d9.Measured)
        printf("Direct3D 9 against Direct3D 11: draw calls %.2f x, our drawing time %.2f x, present %.2f x\n",
               d3d9.DrawCallsPerFrame / d3d11.DrawCallsPerFrame, d3d9.DrawMs / d3d11.DrawMs,
               d3d9.PresentMs / d3d11.PresentMs);
    return d3d11.Measured && d3d9.Measured ? 0 : 1;
}
