// Two-dimensional drawing on Wine's Direct3D 9 device: every case of a table of draw bodies (graphs at a
// position, stretched, mirrored, clamped, on a quadrangle, of two textures, with a blend graph; boxes,
// outlines, lines, circles, discs, rings, quadrangles, user vertices; blend modes) is read back from the
// back buffer and held to the reference picture the software road draws, within 2 per channel in every
// pixel, on the fixed-function road and on the built-in shader road. Also where the bodies put their
// vertices, the cheap path of the draw preparation and the state it leaves, batching, and the grid of
// tessellated quadrangles.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../graphics/Draw2DCases.h"
#include "D3D9TestSupport.h"
#include "foundation/VtHandle.h"
#include "graphics/VtGraphicsDraw.h"
#include "graphics/VtGraphicsDrawSetting.h"
#include "graphics/VtGraphicsImage.h"
#include "graphics_d3d9/VtGraphicsD3D9.h"
#include "graphics_d3d9/VtGraphicsD3D9Draw.h"
#include "graphics_d3d9/VtGraphicsD3D9DrawTarget.h"
#include "graphics_d3d9/VtGraphicsD3D9GraphDraw.h"
#include "graphics_d3d9/VtGraphicsD3D9NormalDraw.h"
#include "graphics_d3d9/VtGraphicsD3D9Present.h"
#include "graphics_d3d9/VtGraphicsD3D9Shader.h"
#include "graphics_d3d9/VtGraphicsD3D9Shape.h"
#include "graphics_d3d9/VtGraphicsD3D9Stage.h"
#include "graphics_d3d9/VtGraphicsD3D9SysMemPool.h"
#include "graphics_d3d9/VtGraphicsD3D9Texture.h"
#include "image/VtBaseImage.h"

using namespace Vantrel;
using namespace D3D9Test;
using namespace Draw2DCases;

namespace {

// The largest allowed gap per channel, shared with the other draw tests; the translucent disc
// check uses it.
constexpr int Tolerance = DeviceTolerance;

// A colour blended at 128 over the background once.
uint32_t HalfOver(uint32_t colour) {
    // The same per-channel formula as the inline alpha blended box case; shapes that blend a pixel
    // twice would miss it.
    return PerChannel(colour, Background, [](uint32_t s, uint32_t d) { return Mul(s, 128) + Mul(d, 127); });
}

// A graph the way the core lays one out on the device: a full image of `parts` texture parts side by
// side, each of its own A8R8G8B8 texture, and one division per part; pixel (x, y) is colour(x, y).
struct DeviceGraph {
    // The record the device textures hang from; Parts and Areas must not be resized once
    // Orig.parts and each division's part point into their storage, since a resize moves the
    // elements.
    GraphOrigRecord Orig = {};
    std::vector<GraphTexturePart> Parts;
    // One slot array per part, of the platform area slot count, each starting empty.
    std::vector<std::vector<void*>> Areas;
    // -1 until a handle is made; TearDown deletes whatever handle is here.
    int Handle = -1;
    GraphHandleRecord* Record = nullptr;
};

}  // namespace

// The back-end started as for every test here, without the base fixture's own stage states (written past
// the cache, which the derived set-up compares with).
class D3D9Draw : public ::testing::Test {
protected:
    // Every graph MakeGraph made, failed ones included; TearDown releases their textures and
    // handles and deletes them.
    std::vector<DeviceGraph*> Graphs;
    // True only when SetUp set up the graph handle type, so TearDown shuts down only what it set
    // up.
    bool OwnHandleType = false;
    GraphHandleRecord* TestGraph = nullptr;   // the shared table's 8 x 4 graph

    // Starts the back-end, sets up the graph handle type if needed, makes the shared graph with
    // its alpha and resets the draw settings over a background-coloured screen.
    void SetUp() override {
        ASSERT_EQ(StartBackEnd(), 0);
        D3D9Call_ResetDeviceCallCounts();
        if (!HandleManagerTable[HandleType_Graph].Initialized) {
            ASSERT_EQ(Handle_Type_Setup(HandleType_Graph, sizeof(GraphHandleRecord), 64, nullptr, nullptr, nullptr, L"Graph"), 0);
            OwnHandleType = true;
        }
        // The fixed-function road unless a test makes the built-in shaders.
        GraphicsSystemState.ShadersUsable = 0;
        // Each pixel puts its alpha in the top byte over its colour, so the transparent cases have
        // an alpha channel to use.
        TestGraph = MakeGraph(GraphWidth, GraphHeight, 1, [](int x, int y) { return GraphAlpha(x, y) << 24 | GraphColour(x, y); });
        ASSERT_NE(TestGraph, nullptr);
        Reset();
    }

    // Queued vertices are drawn and every texture and stage binding is dropped before the graphs'
    // textures are released, so nothing bound refers to a released texture; the shaders go before
    // the back-end ends.
    void TearDown() override {
        Graphics_D3D9_VertexBatch_Flush(0);
        Graphics_D3D9_StateCache_SetDrawTexture(nullptr);
        Graphics_D3D9_StateCache_SetBlendTexture(nullptr, 0, 0);
        Graphics_D3D9_StateCache_BuildStageSetup(nullptr, 0, 1, 0);
        for (DeviceGraph* graph : Graphs) {
            Graphics_D3D9_Texture_Release(&graph->Orig);
            Handle_DeleteNow(graph->Handle);
            delete graph;
        }
        Graphs.clear();
        Graphics_D3D9_SysMemPool_ReleaseAll();
        if (OwnHandleType) Handle_Type_Shutdown(HandleType_Graph);
        Graphics_D3D9_Shader_ReleaseAll();
        EndBackEnd();
        EXPECT_EQ(D3D9Call_GetTotalObjectCount(), 0);
    }

    // Splits the width into `parts` equal parts by integer division: 16 wide in 2 parts gives two
    // 8-wide textures. A remainder would be left out.
    GraphHandleRecord* MakeGraph(int width, int height, int parts, const std::function<uint32_t(int, int)>& colour) {
        DeviceGraph* graph = new DeviceGraph;
        // The graph is recorded before anything can fail, so TearDown cleans up after a failed one
        // too.
        Graphs.push_back(graph);
        const int partWidth = width / parts;
        graph->Parts.resize((size_t)parts);
        // Each part gets its own row of empty area slots.
        graph->Areas.assign((size_t)parts, std::vector<void*>(GraphOrig_PlatformAreaSlots, nullptr));
        GraphOrigRecord& orig = graph->Orig;
        orig.colorFormatIndex = 9;   // 32 bits with alpha
        orig.format.hardware = 1;
        orig.format.alpha = 1;
        orig.width = width, orig.height = height;
        orig.mipLevels = 1;
        orig.partCount = parts;
        orig.parts = graph->Parts.data();
        for (int i = 0; i < parts; ++i)
            graph->Parts[(size_t)i] = {graph->Areas[(size_t)i].data(), i * partWidth, 0, partWidth, height, partWidth, height};
        graph->Handle = Handle_New(HandleType_Graph, 0, -1);
        GraphHandleRecord* record = (GraphHandleRecord*)Handle_GetRecord(graph->Handle);
        // The handle must exist and the parts must fit the record's inline draw parts.
        if (record == nullptr || parts > GraphHandle_InlineDrawParts) return nullptr;
        record->Orig = &orig;
        record->Width = width, record->Height = height;
        record->widthF = (float)width, record->heightF = (float)height;
        record->drawPartCount = parts;
        // Each division is one part's quad: corners top-left, top-right, bottom-left,
        // bottom-right, with texture coordinates 0 to 1 over the part.
        for (int i = 0; i < parts; ++i) {
            GraphDrawPart& division = record->drawParts[i];
            const float left = (float)(i * partWidth), right = left + (float)partWidth, bottom = (float)height;
            division.width = partWidth, division.height = height;
            division.widthF = (float)partWidth, division.heightF = (float)height;
            division.vertices[0] = {left, 0, 0, 0};
            division.vertices[1] = {right, 0, 1, 0};
            division.vertices[2] = {left, bottom, 0, 1};
            division.vertices[3] = {right, bottom, 1, 1};
            division.part = &graph->Parts[(size_t)i];
        }
        // The device textures are made only after the parts and divisions are set.
        if (Graphics_D3D9_OrigTexture_Create(&orig, 0) < 0) return nullptr;
        BaseImage image;
        if (BaseImage_CreateARGB8(width, height, &image) < 0) return nullptr;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint32_t pixel = colour(x, y);
                // Pixels are copied into the image row by row, using its pitch, not its width
                // times 4.
                memcpy((uint8_t*)image.pixels + (size_t)y * image.pitch + (size_t)x * 4, &pixel, 4);
            }
        const RECT whole = {0, 0, width, height};
        // The whole image is sent to the graph at (0, 0), and the record is returned only when
        // that succeeds.
        const int sent = Graphics_D3D9_BltBmpOrBaseImageToGraph3(&whole, 0, 0, graph->Handle, &image, nullptr, 0, 0, 1, 0);
        BaseImage_Release(&image);
        return sent == 0 ? record : nullptr;
    }

    // The core's draw settings of a fresh start over the whole 64 x 64 screen, cleared to the background.
    void Reset() {
        // Queued vertices are drawn under the old settings before they are replaced.
        Graphics_D3D9_VertexBatch_Flush(0);
        DrawSettingsRecord& s = DrawSettings;
        // Everything starts from zero; only the fields whose fresh value is not zero are set after
        // it.
        s = {};
        // All 16 stages clamp in U, V and W.
        for (int i = 0; i < 16; ++i) s.AddressModeU[i] = s.AddressModeV[i] = s.AddressModeW[i] = D3DTADDRESS_CLAMP;
        s.BlendGraph = -1;
        s.DepthNormal[2] = s.Depth3D[2] = D3DCMP_LESSEQUAL;
        s.DrawZ2D = 0.2f;
        s.MaxAnisotropy = 1;
        s.CullMode = 3;
        s.AlphaTestMode = -1;
        s.BlendParam = 255;
        s.DrawBright = 0xFFFFFF;
        SetArea(0, 0, Size, Size);
        // The change flag makes the next draw prepare its state from these settings.
        s.StateChanged = 1;
        // Opaque white, as the diffuse refresh leaves it for blend mode 0.
        D3D9VertexBatch.Diffuse = 0xFFFFFFFF;
        // A scene must be open before the screen is cleared to the background.
        D3D9Call_Device_BeginSceneOnce();
        D3D9Call_Device_Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000 | Background, 1.0f, 0);
    }

    // Keeps the integer and float copies of the draw area in step.
    static void SetArea(int left, int top, int right, int bottom) {
        DrawSettings.DrawArea = {left, top, right, bottom};
        const float f[4] = {(float)left, (float)top, (float)right, (float)bottom};
        memcpy(DrawSettings.DrawAreaF, f, sizeof(f));
    }

    // The blend mode as the core sets it, with the diffuse alpha the diffuse refresh gives it.
    static void Blend(int mode, int param) {
        DrawSettings.BlendMode = mode;
        DrawSettings.BlendParam = param;
        DrawSettings.StateChanged = 1;
        // A blending mode carries its parameter in the diffuse alpha: Blend(1, 128) gives
        // 0x80FFFFFF, blend mode 0 gives 0xFFFFFFFF whatever the parameter.
        D3D9VertexBatch.Diffuse = (mode != 0 ? (uint32_t)param << 24 : 0xFF000000u) | 0xFFFFFF;
    }

    // Queued vertices are drawn first, then the Size x Size back buffer is read.
    std::vector<uint32_t> Screen() {
        Graphics_D3D9_VertexBatch_Flush(0);
        return ReadBackBuffer(Size, Size);
    }

    // The integer and float positions are passed the same, so the draw is pixel-exact.
    int DrawAt(GraphHandleRecord* graph, int x, int y, int transparent, GraphHandleRecord* blend = nullptr) {
        return Graphics_D3D9_DrawGraphAt(x, y, (float)x, (float)y, graph, blend, transparent, 1);
    }
    // Integer corners are passed as floats too.
    int Stretch(GraphHandleRecord* graph, int x1, int y1, int x2, int y2, int transparent) {
        return Graphics_D3D9_DrawGraphStretched(x1, y1, x2, y2, (float)x1, (float)y1, (float)x2, (float)y2, graph, nullptr,
                                                transparent, 1);
    }
};

// Every case is drawn from a fresh reset, read back and compared pixel by pixel with its reference
// picture, first on the fixed-function road, then with the built-in shaders.
TEST_F(D3D9Draw, EveryDrawMatchesTheSoftwareReferenceOnBothRoads) {
    // Two 8-wide textures side by side; column x shows GraphColour(x / 2, y), so the whole looks
    // like the 8 x 4 graph stretched twice across.
    GraphHandleRecord* wide = MakeGraph(16, 4, 2, [](int x, int y) { return 0xFF000000u | GraphColour(x / 2, y); });
    ASSERT_NE(wide, nullptr);
    GraphHandleRecord* g = TestGraph;
    // Maps graph pixel (i, j) to screen pixel (x0 + i, y0 + j).
    auto graphAt = [](int x0, int y0) { return [=](int i, int j, int* x, int* y) { *x = x0 + i, *y = y0 + j; }; };
    const std::vector<DrawCase> cases = {
        {"filled box", [](int) { return Graphics_D3D9_DrawFillRect(10, 12, 20, 15, Code(Red)); },
         [](Picture& p) { p.Box(10, 12, 20, 15, Red); }},
        {"box with swapped corners", [](int) { return Graphics_D3D9_DrawFillRect(20, 15, 10, 12, Code(Red)); },
         [](Picture& p) { p.Box(10, 12, 20, 15, Red); }},
        {"box partly off the screen", [](int) { return Graphics_D3D9_DrawFillRect(-5, 60, 3, 70, Code(Green)); },
         [](Picture& p) { p.Box(0, 60, 3, 64, Green); }},
        {"outline", [](int) { return Graphics_D3D9_DrawRectOutline(5, 5, 15, 10, Code(Green), 1); },
         [](Picture& p) { p.Art(5, 5, {"##########", "#........#", "#........#", "#........#", "##########"}, Green); }},
        {"outline two thick", [](int) { return Graphics_D3D9_DrawRectOutline(10, 10, 20, 20, Code(Green), 2); },
         [](Picture& p) { p.Box(10, 10, 20, 12, Green), p.Box(10, 18, 20, 20, Green), p.Box(10, 12, 12, 18, Green), p.Box(18, 12, 20, 18, Green); }},
        {"outline three thick", [](int) { return Graphics_D3D9_DrawRectOutline(10, 10, 20, 20, Code(Green), 3); },
         [](Picture& p) { p.Box(9, 9, 21, 12, Green), p.Box(9, 18, 21, 21, Green), p.Box(9, 12, 12, 18, Green), p.Box(18, 12, 21, 18, Green); }},
        {"horizontal line", [](int) { return Graphics_D3D9_DrawLineSegment(3, 3, 10, 3, Code(Red)); },
         [](Picture& p) { p.Box(3, 3, 10, 4, Red); }},
        {"line drawn right to left", [](int) { return Graphics_D3D9_DrawLineSegment(10, 3, 3, 3, Code(Red)); },
         [](Picture& p) { p.Box(4, 3, 11, 4, Red); }},
        {"vertical line", [](int) { return Graphics_D3D9_DrawLineSegment(3, 3, 3, 10, Code(Red)); },
         [](Picture& p) { p.Box(3, 3, 4, 10, Red); }},
        {"diagonal line", [](int) { return Graphics_D3D9_DrawLineSegment(0, 0, 5, 5, Code(Red)); },
         [](Picture& p) { for (int i = 0; i < 5; ++i) p.Put(i, i, Red); }},
        {"circle", [](int) { return G_D3D_DrawCircle(20, 20, 3, Code(White), 0, 0, 0); },
         [](Picture& p) { p.Art(17, 17, {"..###..", ".#...#.", "#.....#", "#.....#", "#.....#", ".#...#.", "..###.."}, White); }},
        {"disc", [](int) { return G_D3D_DrawCircle(42, 12, 2, Code(White), 1, 0, 0); },
         [](Picture& p) { p.Art(40, 10, {".###.", "#####", "#####", "#####", ".###."}, White); }},
        {"disc of even width and height", [](int) { return G_D3D_DrawCircle(42, 32, 2, Code(White), 1, 1, 1); },
         [](Picture& p) { p.Art(40, 30, {".##.", "####", "####", ".##."}, White); }},
        {"circle of radius 0", [](int) { return G_D3D_DrawCircle(30, 50, 0, Code(White), 0, 0, 0); },
         [](Picture& p) { p.Put(30, 50, White); }},
        {"disc over the whole screen", [](int) { return G_D3D_DrawCircle(32, 32, 2147483600, Code(White), 1, 0, 0); },
         [](Picture& p) { p.Box(0, 0, Size, Size, White); }},
        {"bottom of a large circle", [](int) { return G_D3D_DrawCircle(32, -99970, 100000, Code(White), 0, 0, 0); },
         [](Picture& p) { PaintCircle(p, 32, -99970, 100000, White, false); }},
        {"right edge of a large disc far above", [](int) { return G_D3D_DrawCircle(-99958, -1000, 100000, Code(White), 1, 0, 0); },
         [](Picture& p) { PaintCircle(p, -99958, -1000, 100000, White, true); }},
        {"ring", [](int) { return Graphics_D3D9_DrawCircleThick(32, 32, 10, Code(White), 3); },
         [](Picture& p) {
             // The rows of the ring as the core lays them out for every road.
             std::vector<int16_t> rows(Size * 5, 0);
             // A span table over the Size rows, five int16 entries per row, filled by the core.
             CircleSpanTable table = {(int16_t(*)[5])rows.data(), Size};
             // The same span layout the core uses for every road, so the reference follows the
             // core's rows.
             Graphics_Draw_SetCircleSpanPoint(32, 32, 10, 3, &table);
             for (int y = 0; y < Size; ++y) {
                 const int16_t* e = table.Rows[y];
                 // Rows whose two low flag bits are not both set draw nothing.
                 if ((e[4] & 3) != 3) continue;
                 // With either of the next two flag bits and e[2] < e[3], the pixels strictly
                 // between e[2] and e[3] are left out of the span e[0] to e[1].
                 const bool hole = (e[4] & 12) && e[2] < e[3];
                 for (int x = e[0]; x <= e[1]; ++x)
                     if (!hole || x <= e[2] || x >= e[3]) p.Put(x, y, White);
             }
         }},
        {"filled quadrangle", [](int) { return Graphics_D3D9_DrawQuadF(30, 40, 40, 40, 40, 48, 30, 48, Code(Green), 1); },
         [](Picture& p) { p.Box(30, 40, 40, 48, Green); }},
        {"filled quadrangle in the other winding", [](int) { return Graphics_D3D9_DrawQuadF(40, 40, 30, 40, 30, 48, 40, 48, Code(Green), 1); },
         [](Picture& p) { p.Box(30, 40, 40, 48, Green); }},
        {"graph without transparency", [g](int) { return Graphics_D3D9_DrawGraphAt(5, 40, 5.0f, 40.0f, g, nullptr, 0, 1); },
         [=](Picture& p) { PaintGraph(p, false, graphAt(5, 40)); }},
        {"graph with transparency", [g](int) { return Graphics_D3D9_DrawGraphAt(5, 40, 5.0f, 40.0f, g, nullptr, 1, 1); },
         [=](Picture& p) { PaintGraph(p, true, graphAt(5, 40)); }},
        {"graph partly off the screen", [g](int) { return Graphics_D3D9_DrawGraphAt(60, -2, 60.0f, -2.0f, g, nullptr, 0, 1); },
         [=](Picture& p) { PaintGraph(p, false, graphAt(60, -2)); }},
        {"graph clamped at the draw area's left", [g](int) {
             // The area starts at x = 8, so a graph at x = 5 loses its first three columns.
             SetArea(8, 0, Size, Size);
             return Graphics_D3D9_DrawGraphAt(5, 20, 5.0f, 20.0f, g, nullptr, 0, 1);
         },
         [=](Picture& p) {
             // Columns left of 8 go to x = -1, left of the screen.
             PaintGraph(p, false, [](int i, int j, int* x, int* y) { *x = 5 + i < 8 ? -1 : 5 + i, *y = 20 + j; });
         }},
        {"graph stretched twice", [g](int) { return Graphics_D3D9_DrawGraphStretched(20, 44, 36, 52, 20, 44, 36, 52, g, nullptr, 0, 1); },
         [](Picture& p) {
             // 16 x 8 over an 8 x 4 graph: each texel covers 2 x 2 pixels, so pixel (x, y) shows
             // GraphColour(x / 2, y / 2).
             for (int y = 0; y < 8; ++y)
                 for (int x = 0; x < 16; ++x) p.Put(20 + x, 44 + y, GraphColour(x / 2, y / 2));
         }},
        {"graph mirrored left to right", [g](int) { return Graphics_D3D9_DrawGraphStretched(38, 5, 30, 9, 38, 5, 30, 9, g, nullptr, 0, 1); },
         [](Picture& p) {
             // Drawn from x = 38 to 30, pixel column i lands at 30 + 7 - i: column 0 at x = 37.
             PaintGraph(p, false, [](int i, int j, int* x, int* y) { *x = 30 + GraphWidth - 1 - i, *y = 5 + j; });
         }},
        {"graph of two textures", [wide](int) { return Graphics_D3D9_DrawGraphAt(40, 50, 40.0f, 50.0f, wide, nullptr, 0, 1); },
         [](Picture& p) {
             // The two parts must join with no seam at x = 48.
             for (int y = 0; y < 4; ++y)
                 for (int x = 0; x < 16; ++x) p.Put(40 + x, 50 + y, GraphColour(x / 2, y));
         }},
        {"graph on a free quadrangle in place", [g](int) { return Graphics_D3D9_DrawGraphQuadF(10, 20, 18, 20, 10, 24, 18, 24, g, nullptr, 1, 0); },
         [=](Picture& p) { PaintGraph(p, true, graphAt(10, 20)); }},
        {"graph turned a quarter on a quadrangle", [g](int) { return Graphics_D3D9_DrawGraphQuadF(24, 20, 24, 28, 20, 20, 20, 28, g, nullptr, 0, 0); },
         [](Picture& p) { PaintGraph(p, false, [](int i, int j, int* x, int* y) { *x = 23 - j, *y = 20 + i; }); }},
        {"graph on an integer quadrangle", [g](int) { return Graphics_D3D9_DrawGraphQuad(10, 30, 18, 30, 10, 34, 18, 34, g, nullptr, 0, 0); },
         [=](Picture& p) { PaintGraph(p, false, graphAt(10, 30)); }},
        {"alpha blended box", [](int) {
             Blend(1, 128);
             return Graphics_D3D9_DrawFillRect(0, 0, 8, 8, Code(Red));
         },
         [](Picture& p) {
             p.Box(0, 0, 8, 8, PerChannel(Red, Background, [](uint32_t s, uint32_t d) { return Mul(s, 128) + Mul(d, 127); }));
         }},
        // Shapes that cover a pixel more than once would blend it more than once.
        {"blended outline one pixel wide", [](int) {
             // A box one pixel wide: its edges would overlap, yet each pixel must be blended only
             // once.
             Blend(1, 128);
             return Graphics_D3D9_DrawRectOutline(10, 10, 11, 20, Code(Red), 1);
         },
         [](Picture& p) { p.Box(10, 10, 11, 20, HalfOver(Red)); }},
        {"blended outline thicker than its box", [](int) {
             // Three thick grows one pixel outward, as in the unblended three-thick outline, so
             // the 3 x 3 box becomes 19 to 24, every pixel blended once.
             Blend(1, 128);
             return Graphics_D3D9_DrawRectOutline(20, 20, 23, 23, Code(Green), 3);
         },
         [](Picture& p) { p.Box(19, 19, 24, 24, HalfOver(Green)); }},
        {"outline of an empty box", [](int) { return Graphics_D3D9_DrawRectOutline(30, 30, 30, 40, Code(Green), 1); },
         [](Picture&) {}},
        {"blended circle of radius 0", [](int) {
             // A single pixel, blended once.
             Blend(1, 128);
             return G_D3D_DrawCircle(30, 50, 0, Code(White), 0, 0, 0);
         },
         [](Picture& p) { p.Put(30, 50, HalfOver(White)); }},
        {"added graph", [g](int) {
             // Blend mode 2 adds the graph at full parameter and caps at 255: 200 over 100 gives
             // 255.
             Blend(2, 255);
             return Graphics_D3D9_DrawGraphAt(5, 40, 5.0f, 40.0f, g, nullptr, 0, 1);
         },
         [](Picture& p) {
             for (int j = 0; j < GraphHeight; ++j)
                 for (int i = 0; i < GraphWidth; ++i)
                     p.At(5 + i, 40 + j) = PerChannel(GraphColour(i, j), Background,
                                                      [&](uint32_t s, uint32_t d) { return std::min<uint32_t>(255, Mul(s, 255) + d); });
         }},
        {"user triangles with their colours", [](int) {
             const uint32_t c = 0xFF405060;
             // 28 bytes a vertex: position, rhw, colour and one texture coordinate pair.
             struct V { float X, Y, Z, Rhw; uint32_t C; float U, V_; };
             static V v[6];
             // Corners at x.5 already sit on the pixel-centre grid, so 9.5 to 15.5 covers pixels
             // 10 to 15.
             const V corners[6] = {{9.5f, 29.5f, 0, 1, c, 0, 0}, {15.5f, 29.5f, 0, 1, c, 0, 0}, {9.5f, 33.5f, 0, 1, c, 0, 0},
                                   {15.5f, 33.5f, 0, 1, c, 0, 0}, {9.5f, 33.5f, 0, 1, c, 0, 0}, {15.5f, 29.5f, 0, 1, c, 0, 0}};
             memcpy(v, corners, sizeof(v));
             // No graph: the vertices' own colour is drawn as a triangle list.
             return Graphics_D3D9_DrawPrimitive2DUser(v, 6, PRIMITIVE_TRIANGLELIST, nullptr, 0, 0, 0, 0, 0);
         },
         [](Picture& p) { p.Box(10, 30, 16, 34, 0x405060); }},
        {"user vertices with a graph", [g](int) {
             struct V { float X, Y, Z, Rhw; uint32_t C; float U, V_; };
             static V v[4];
             const V corners[4] = {{29.5f, 9.5f, 0, 1, 0xFFFFFFFF, 0, 0}, {37.5f, 9.5f, 0, 1, 0xFFFFFFFF, 1, 0},
                                   {29.5f, 13.5f, 0, 1, 0xFFFFFFFF, 0, 1}, {37.5f, 13.5f, 0, 1, 0xFFFFFFFF, 1, 1}};
             memcpy(v, corners, sizeof(v));
             // Texture coordinates 0 to 1 over an 8 x 4 strip put the graph texel for texel at
             // (30, 10).
             return Graphics_D3D9_DrawPrimitive2DUser(v, 4, PRIMITIVE_TRIANGLESTRIP, g, 0, 0, 0, 0, 0);
         },
         [=](Picture& p) { PaintGraph(p, false, graphAt(30, 10)); }},
    };
    // The fixed-function road first, then the built-in shaders, made once and kept for the
    // remaining cases.
    for (const int shaders : {0, 1}) {
        SCOPED_TRACE(shaders ? "built-in shaders" : "fixed function");
        GraphicsSystemState.ShadersUsable = shaders;
        if (shaders) {
            ASSERT_EQ(Graphics_D3D9_Shader_Initialize(), 1);
            ASSERT_EQ(GraphicsSystemState.ShadersUsable, 1);
        }
        for (const DrawCase& c : cases) {
            // Each case starts from the fresh settings and background, so a case's state does not
            // leak into the next.
            Reset();
            EXPECT_EQ(c.Draw(0), 0) << c.Name;
            Picture reference;
            c.Paint(reference);
            const std::vector<uint32_t> screen = Screen();
            ASSERT_EQ(screen.size(), (size_t)(Size * Size)) << c.Name;
            // Differing pixels, where they are and the largest gap are reported with the case's
            // name.
            const PictureDifference difference = CompareWithReference(screen, reference);
            EXPECT_EQ(difference.Pixels, 0) << c.Name << ": differing pixels" << difference.Where << ", largest gap "
                                            << difference.Worst;
        }
    }
}

// The same graph drawn before and after the draw target was switched away and back: the switch took its
// texture off the device, and the second draw binds it again.
TEST_F(D3D9Draw, AGraphDrawnAgainAfterADrawTargetSwitchKeepsItsTexture) {
    ASSERT_EQ(DrawAt(TestGraph, 5, 40, 0), 0);
    // Switching the draw target to the back screen takes the graph's texture off the device.
    ASSERT_EQ(Graphics_D3D9_DrawScreen_Set(DRAW_SCREEN_BACK, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
    // Cleared again, so only the second draw's pixels are compared.
    ASSERT_EQ(D3D9Call_Device_Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000 | Background, 1.0f, 0), D3D_OK);
    ASSERT_EQ(DrawAt(TestGraph, 5, 40, 0), 0);
    Picture reference;
    PaintGraph(reference, false, [](int i, int j, int* x, int* y) { *x = 5 + i, *y = 40 + j; });
    const PictureDifference difference = CompareWithReference(Screen(), reference);
    EXPECT_EQ(difference.Pixels, 0) << "differing pixels" << difference.Where;
}

// The drawn transfer of the scaled full-screen modes draws with its own stages and no shader; the sprites
// drawn after it get their built-in shader back.
TEST_F(D3D9Draw, SpritesAfterTheDrawnTransferGetTheirShaderBack) {
    // The built-in shaders are made and a sprite is drawn first, so the cache holds a pixel shader
    // before the transfer.
    GraphicsSystemState.ShadersUsable = 1;
    ASSERT_EQ(Graphics_D3D9_Shader_Initialize(), 1);
    ASSERT_EQ(Graphics_D3D9_SubBackBuffer_Create(), 0);
    ASSERT_NE(D3D9PresentState.SubTexture, nullptr);
    ASSERT_EQ(DrawAt(TestGraph, 5, 40, 0), 0);
    Graphics_D3D9_VertexBatch_Flush(0);
    ASSERT_NE(D3D9DeviceStateCache.PixelShader, nullptr);
    const RECT whole = {0, 0, Size, Size};
    // The drawn transfer sets its own stages with no shader.
    ASSERT_EQ(Graphics_D3D9_SubBackBuffer_DrawTransfer(&whole), 0);
    ASSERT_EQ(DrawAt(TestGraph, 5, 40, 0), 0);
    Graphics_D3D9_VertexBatch_Flush(0);
    IDirect3DPixelShader9* bound = nullptr;
    // The device is asked directly, past the cache, so a stale cache entry cannot hide a missing
    // shader; GetPixelShader adds a reference, released below.
    ASSERT_EQ(D3D9CallState.Device->GetPixelShader(&bound), D3D_OK);
    EXPECT_NE(bound, nullptr);
    EXPECT_EQ(bound, D3D9DeviceStateCache.PixelShader);
    if (bound != nullptr) bound->Release();
}

// Checks the exact vertex values the bodies write, the clamping at the draw area's edge, and the
// inputs they refuse or skip.
TEST_F(D3D9Draw, BodiesPutTheirVerticesWhereTheRulesSay) {
    // A graph at (10, 20) starts half a pixel up and left of its place.
    ASSERT_EQ(DrawAt(TestGraph, 10, 20, 0), 0);
    // One graph quad is two triangles, six vertices.
    ASSERT_EQ(D3D9VertexBatch.Count, 6u);
    // Textured vertices are 28 bytes (X, Y, Z, rhw, colour, U, V), so Write minus six of them is
    // the quad's first vertex; v[2] is the 2D depth that Reset set to 0.2.
    const float* v = (const float*)(D3D9VertexBatch.Write - 6 * 28);
    EXPECT_FLOAT_EQ(v[0], 9.5f);
    EXPECT_FLOAT_EQ(v[1], 19.5f);
    EXPECT_FLOAT_EQ(v[2], 0.2f);
    // Half outside the left edge: clamped there, its texture coordinate starting at the matching texel.
    Graphics_D3D9_VertexBatch_Flush(0);
    ASSERT_EQ(DrawAt(TestGraph, -3, 10, 0), 0);
    v = (const float*)(D3D9VertexBatch.Write - 6 * 28);
    // Clamped at the screen's left edge, -0.5; three of the 8 columns are cut, so U starts at 3 /
    // 8 = 0.375.
    EXPECT_FLOAT_EQ(v[0], -0.5f);
    EXPECT_FLOAT_EQ(v[5], 3.0f / GraphWidth);
    // With the clamping switched off the graph keeps its corners.
    DrawSettings.DrawAreaClipOff = 1;
    ASSERT_EQ(DrawAt(TestGraph, -3, 10, 0), 0);
    v = (const float*)(D3D9VertexBatch.Write - 6 * 28);
    EXPECT_FLOAT_EQ(v[0], -3.5f);
    EXPECT_FLOAT_EQ(v[5], 0.0f);
    DrawSettings.DrawAreaClipOff = 0;
    // Wholly outside: nothing, and no failure.
    const uint32_t before = D3D9VertexBatch.Count;
    // At x = 70 the graph lies wholly right of the 64-wide screen: success with no vertices.
    EXPECT_EQ(DrawAt(TestGraph, 70, 10, 0), 0);
    EXPECT_EQ(D3D9VertexBatch.Count, before);

    // A vertical line ends 0.1 short of its end; a box outside the area writes nothing.
    ASSERT_EQ(Graphics_D3D9_DrawLineSegment(5, 5, 5, 10, Code(Red)), 0);
    // Lines use the 20-byte layout, so this is the last vertex of the line from y 5 to 10: 9.9,
    // 0.1 short of 10.
    v = (const float*)(D3D9VertexBatch.Write - 20);
    EXPECT_FLOAT_EQ(v[1], 9.9f);
    // A line from a point to itself still returns success.
    EXPECT_EQ(Graphics_D3D9_DrawLineSegment(7, 7, 7, 7, Code(Red)), 0);
    const uint32_t lines = D3D9VertexBatch.Count;
    EXPECT_EQ(Graphics_D3D9_DrawFillRect(-10, -10, -2, -2, Code(Red)), 0);
    EXPECT_EQ(D3D9VertexBatch.Count, lines);

    // What the bodies refuse or leave alone.
    EXPECT_EQ(Graphics_D3D9_DrawCircleThick(30, 30, 5, Code(Red), 1), -1);
    EXPECT_EQ(Graphics_D3D9_DrawGraphStretched(5, 5, 5, 9, 5, 5, 5, 9, TestGraph, nullptr, 0, 1), -1);
    EXPECT_EQ(Graphics_D3D9_DrawQuadF(0, 0, NAN, 0, 4, 4, 0, 4, Code(Green), 1), -1);
    EXPECT_EQ(Graphics_D3D9_DrawGridMesh(nullptr, 1, 8), -1);
    Graphics_D3D9_VertexBatch_Flush(0);
    D3D9Call_ResetDeviceCallCounts();
    const float user[7 * 3] = {};
    // Primitive type 7 is accepted with 0, yet no DrawPrimitiveUP call comes from it.
    EXPECT_EQ(Graphics_D3D9_DrawPrimitive2DUser(user, 3, 7, nullptr, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(DeviceCalls(D3D9CALL_DrawPrimitiveUP), 0u);
}

// A thousand identical sprites must share one prepared state and go out in as few batches as the
// batch size allows; a two-texture graph needs one call per texture.
TEST_F(D3D9Draw, RepeatedDrawsPrepareOnceAndShareBatches) {
    // The first sprite settles the state; its flush and the count reset leave only the repeated
    // draws counted.
    ASSERT_EQ(DrawAt(TestGraph, 0, 0, 1), 0);   // the state settles on the first sprite
    Graphics_D3D9_VertexBatch_Flush(0);
    D3D9Call_ResetDeviceCallCounts();
    // Positions wrap so every sprite stays on the screen: x up to 55, y up to 59.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(DrawAt(TestGraph, i % 56, (i / 56) % 60, 1), 0);
    Graphics_D3D9_VertexBatch_Flush(0);
    // 6,000 vertices in batches of at most 389 quads, and not one state call between them.
    EXPECT_EQ(DeviceCalls(D3D9CALL_DrawPrimitiveUP), (1000u + 388u) / 389u);
    EXPECT_EQ(DeviceCalls(D3D9CALL_SetRenderState), 0u);
    EXPECT_EQ(DeviceCalls(D3D9CALL_SetTexture), 0u);

    // A graph of two textures draws each texture's quad in its own call.
    GraphHandleRecord* wide = MakeGraph(16, 4, 2, [](int x, int y) { return 0xFF000000u | GraphColour(x / 2, y); });
    ASSERT_NE(wide, nullptr);
    // The first draw of the wide graph sets its state, so only the repeated draw is counted.
    ASSERT_EQ(DrawAt(wide, 0, 0, 0), 0);
    Graphics_D3D9_VertexBatch_Flush(0);
    D3D9Call_ResetDeviceCallCounts();
    ASSERT_EQ(DrawAt(wide, 4, 4, 0), 0);
    Graphics_D3D9_VertexBatch_Flush(0);
    EXPECT_EQ(DeviceCalls(D3D9CALL_DrawPrimitiveUP), 2u);
}

// The preparation flag word chooses culling, the alpha test or blend and the filter, and the
// settings fill in the rest; a draw that needs no preparation makes no device call.
TEST_F(D3D9Draw, ThePreparationFollowsTheFlagWordAndTheSettings) {
    D3D9DeviceStateCacheRecord& cache = D3D9DeviceStateCache;
    D3D9NormalDrawStateRecord& normal = D3D9NormalDrawState;
    // Without the culling flag culling stays off whatever the settings say; with it the settings hold.
    DrawSettings.CullMode = 2;
    Graphics_D3D9_PrepareDrawState(D3D9DRAWPREP_SHAPE_2D);
    EXPECT_EQ(cache.CullMode, 0);
    Graphics_D3D9_PrepareDrawState(D3D9DRAWPREP_SHAPE_2D | D3D9DRAWPREP_CULLING);
    EXPECT_EQ(cache.CullMode, 2);
    Graphics_D3D9_PrepareDrawState(D3D9DRAWPREP_SHAPE_2D);
    EXPECT_EQ(cache.CullMode, 0);

    // The alpha wishes of a graph with an alpha channel (T alpha test, B alpha blend).
    struct Case {
        uint32_t Flags;
        int BlendMode, DrawMode;
        int Test, Blend;
    };
    // Every row except the last is a transparent textured draw; which alpha wish it gets depends
    // on its remaining flags, the blend mode and the draw mode.
    const uint32_t graph = D3D9DRAWPREP_TEXTURED | D3D9DRAWPREP_TRANS;
    const Case cases[] = {
        {graph | D3D9DRAWPREP_ALPHA_CHANNEL, 0, 1, 0, 1},                                   // fractional, bilinear
        {graph | D3D9DRAWPREP_ALPHA_CHANNEL | D3D9DRAWPREP_PIXEL_EXACT, 0, 1, 0, 1},        // its own alpha
        {graph | D3D9DRAWPREP_CUT_OUT | D3D9DRAWPREP_PIXEL_EXACT, 0, 1, 1, 0},              // cut-out: a test
        {graph | D3D9DRAWPREP_CUT_OUT, 0, 0, 1, 0},
        {graph | D3D9DRAWPREP_CUT_OUT, 1, 0, 0, 1},                                         // blending modes blend
        {D3D9DRAWPREP_TEXTURED | D3D9DRAWPREP_ALPHA_CHANNEL, 1, 0, 0, 0},                   // no trans flag
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Flags);
        DrawSettings.BlendMode = c.BlendMode;
        DrawSettings.DrawMode = c.DrawMode;
        Graphics_D3D9_PrepareDrawState(c.Flags);
        EXPECT_EQ(normal.AlphaTestWanted, c.Test);
        EXPECT_EQ(normal.AlphaBlendWanted, c.Blend);
        // The filter follows the draw mode in every row.
        EXPECT_EQ(cache.FilterMode, c.DrawMode);
    }
    // Reset drops the settings the cases changed.
    Reset();

    // The same draw again prepares nothing and flushes nothing.
    ASSERT_EQ(Graphics_D3D9_DrawFillRect(0, 0, 4, 4, Code(Red)), 0);
    D3D9Call_ResetDeviceCallCounts();
    // The same shape again needs no preparation.
    EXPECT_FALSE(Graphics_D3D9_DrawStateNeedsPrepare(D3D9DRAWPREP_SHAPE_2D));
    ASSERT_EQ(Graphics_D3D9_DrawFillRect(4, 0, 8, 4, Code(Red)), 0);
    // No device call at all: the second box joins the batch, which then holds two boxes, 12
    // vertices.
    EXPECT_EQ(AllDeviceCalls(), 0u);
    EXPECT_EQ(D3D9VertexBatch.Count, 12u);

    // From a graph to a shape: the draw texture goes (the graph's quads first), the set-up runs again.
    ASSERT_EQ(DrawAt(TestGraph, 10, 10, 0), 0);
    // A graph draw sets the draw texture; the next shape draw clears it.
    EXPECT_NE(normal.DrawTexture, nullptr);
    ASSERT_EQ(Graphics_D3D9_DrawFillRect(0, 0, 4, 4, Code(Red)), 0);
    EXPECT_EQ(normal.DrawTexture, nullptr);
    EXPECT_EQ(D3D9VertexBatch.Layout, 0);
    // The graph's quads were flushed first, so the batch holds only the box, in layout 0.
    EXPECT_EQ(D3D9VertexBatch.Count, 6u);

    // A user pixel shader stays bound through a draw without the keep-shaders flag; the state refresh
    // (the force flag) drops it.
    IDirect3DPixelShader9* user = nullptr;
    static const DWORD code[] = {0xFFFF0200, 0x02000001, 0x800F0800, 0xA0E40000, 0x0000FFFF};   // ps_2_0: mov oC0, c0
    ASSERT_EQ(D3D9Call_Device_CreatePixelShader(code, &user), D3D_OK);
    // The user pixel shader is bound through the cache, which a preparation without the force flag
    // keeps.
    ASSERT_EQ(Graphics_D3D9_StateCache_SetPixelShader(user, 1), 0);
    Graphics_D3D9_PrepareDrawState(D3D9DRAWPREP_SHAPE_2D | D3D9DRAWPREP_FOG);
    EXPECT_EQ(cache.PixelShader, user);
    // The force flag makes the preparation refresh every state, which drops the user shader.
    cache.Force = 1;
    Graphics_D3D9_PrepareDrawState(D3D9DRAWPREP_SHAPE_2D);
    cache.Force = 0;
    EXPECT_EQ(cache.PixelShader, nullptr);
    D3D9Call_Object_Release(user);

    // The settings' specular switch, blend switch and texture transform reach the device.
    DrawSettings.SpecularOff = 1;
    // SpecularOff wins over the specular flag; cleared, the flag turns specular on.
    Graphics_D3D9_PrepareDrawState(D3D9DRAWPREP_SHAPE_2D | D3D9DRAWPREP_SPECULAR);
    EXPECT_EQ(cache.SpecularEnable, 0);
    DrawSettings.SpecularOff = 0;
    Graphics_D3D9_PrepareDrawState(D3D9DRAWPREP_SHAPE_2D | D3D9DRAWPREP_SPECULAR);
    EXPECT_EQ(cache.SpecularEnable, 1);
    Blend(1, 128);
    // With the blend switch, separate alpha blending takes zero of the source alpha and all of the
    // destination alpha, so the target's alpha stays as it was.
    DrawSettings.BlendSwitch = 1;
    Graphics_D3D9_PrepareDrawState(D3D9DRAWPREP_SHAPE_2D);
    EXPECT_EQ(normal.BlendSwitch, 1);
    EXPECT_EQ(cache.Applied.SeparateAlphaEnable, 1);
    EXPECT_EQ(cache.Applied.SrcBlendAlpha, D3DBLEND_ZERO);
    EXPECT_EQ(cache.Applied.DestBlendAlpha, D3DBLEND_ONE);
    DrawSettings.BlendSwitch = 0;
    Blend(0, 255);
    // An identity matrix with 0.25 in row 3, column 0, the translation slot read back below as
    // _41.
    for (int i = 0; i < 4; ++i) DrawSettings.TextureTransform.m[i][i] = 1.0f;
    DrawSettings.TextureTransform.m[3][0] = 0.25f;
    DrawSettings.TextureTransformEnable = 1;
    // The applied flag is cleared so the preparation writes the transform to the device.
    DrawSettings.TextureTransformApplied = 0;
    Graphics_D3D9_PrepareDrawState(D3D9DRAWPREP_SHAPE_2D);
    EXPECT_EQ(DrawSettings.TextureTransformApplied, 1);
    DWORD transformFlags = 0;
    D3DMATRIX transform = {};
    D3D9CallState.Device->GetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, &transformFlags);
    D3D9CallState.Device->GetTransform(D3DTS_TEXTURE0, &transform);
    // Enabled, stage 0 transforms with three coordinates; disabled, the flags go back to off.
    EXPECT_EQ(transformFlags, (DWORD)D3DTTFF_COUNT3);
    EXPECT_EQ(transform._41, 0.25f);
    DrawSettings.TextureTransformEnable = 0;
    DrawSettings.TextureTransformApplied = 0;
    Graphics_D3D9_PrepareDrawState(D3D9DRAWPREP_SHAPE_2D);
    D3D9CallState.Device->GetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, &transformFlags);
    EXPECT_EQ(transformFlags, (DWORD)D3DTTFF_DISABLE);

    // A draw target of its own alpha changes the blend row of blend mode 0: the next draw derives its
    // set-up again.
    const DrawTargetSlot screen = GraphicsScreenState.DrawTargets[0];
    GraphicsScreenState.DrawTargets[0] = {TestGraph->Header.Handle, 0, 0};
    // Cleared so only the refresh can set it again.
    normal.SetupNeeded = 0;
    // The target slot now names the graph, whose own alpha sets the target flag and forces a fresh
    // set-up.
    ASSERT_EQ(Graphics_D3D9_DrawScreen_RefreshTargetFlag(), 0);
    EXPECT_EQ(DrawSettings.DrawTargetFlag, 1);
    EXPECT_EQ(normal.SetupNeeded, 1);
    GraphicsScreenState.DrawTargets[0] = screen;
    ASSERT_EQ(Graphics_D3D9_DrawScreen_RefreshTargetFlag(), 0);

    // The scene end: its result with a scene open, 1 without one.
    D3D9Call_Device_BeginSceneOnce();
    // With a scene open the end returns the device's result and closes the cache's scene; with
    // none open it returns 1.
    EXPECT_EQ(Graphics_D3D9_EndSceneIfOpen(), D3D_OK);
    EXPECT_EQ(cache.Scene, 0);
    EXPECT_EQ(Graphics_D3D9_EndSceneIfOpen(), 1);
}

// A filled disc of radius 20 at 128 must blend each covered pixel exactly once: every
// non-background pixel within the tolerance of the once-blended white.
TEST_F(D3D9Draw, ATranslucentDiscCoversEachRowOnce) {
    Blend(1, 128);
    ASSERT_EQ(G_D3D_DrawCircle(32, 32, 20, Code(White), 1, 0, 0), 0);
    const std::vector<uint32_t> screen = Screen();
    ASSERT_EQ(screen.size(), (size_t)(Size * Size));
    const uint32_t once = PerChannel(White, Background, [](uint32_t s, uint32_t d) { return Mul(s, 128) + Mul(d, 127); });
    int inside = 0;
    for (uint32_t p : screen) {
        if (p == Background) continue;
        EXPECT_LE(ChannelGap(p, once), Tolerance);
        ++inside;
    }
    // A radius-20 disc covers about 3.14 x 400, some 1257 pixels, so over 1000 shows the disc was
    // drawn.
    EXPECT_GT(inside, 1000);
}

TEST_F(D3D9Draw, TrapezoidsAreGridsAndParallelogramsTwoTriangles) {
    D3D9Call_ResetDeviceCallCounts();
    // These corners form a parallelogram, drawn as two triangles with no indexed call.
    ASSERT_EQ(Graphics_D3D9_DrawGraphQuadF(10, 10, 18, 14, 10, 14, 18, 18, TestGraph, nullptr, 0, 0), 0);
    Graphics_D3D9_VertexBatch_Flush(0);
    EXPECT_EQ(DeviceCalls(D3D9CALL_DrawIndexedPrimitiveUP), 0u);
    // A trapezoid becomes a grid; its indexed call is counted with no flush here, so the grid goes
    // to the device at once.
    ASSERT_EQ(Graphics_D3D9_DrawGraphQuadF(20, 20, 40, 20, 10, 50, 50, 50, TestGraph, nullptr, 0, 0), 0);
    EXPECT_EQ(DeviceCalls(D3D9CALL_DrawIndexedPrimitiveUP), 1u);
    // A mirrored quadrangle is drawn all the same.
    ASSERT_EQ(Graphics_D3D9_DrawGraphQuadF(60, 2, 52, 2, 60, 6, 52, 6, TestGraph, nullptr, 0, 0), 0);
    const std::vector<uint32_t> screen = Screen();
    ASSERT_EQ(screen.size(), (size_t)(Size * Size));
    // Pixels inside the trapezoid are drawn, one left of its slanted edge is not, and one inside
    // the parallelogram is drawn.
    EXPECT_NE(screen[(size_t)35 * Size + 30], Background);
    EXPECT_EQ(screen[(size_t)22 * Size + 12], Background);
    EXPECT_NE(screen[(size_t)12 * Size + 14], Background);
    EXPECT_EQ(screen[(size_t)2 * Size + 59], GraphColour(0, 0));

    // Grids of many columns are drawn in pieces of whole row pairs below 1000 indices.
    struct Case {
        int Columns, Rows;
        uint32_t Draws;
    };
    // 8 x 8 goes in one piece, 400 columns over 3 rows (two row pairs) in two, 498 columns over 2
    // rows in one.
    for (const Case& c : {Case{8, 8, 1}, Case{400, 3, 2}, Case{498, 2, 1}}) {
        SCOPED_TRACE(c.Columns);
        // Zeroed vertices of 28 bytes each; only the number of draws is checked.
        std::vector<uint8_t> vertices((size_t)c.Columns * c.Rows * 28, 0);
        D3D9Call_ResetDeviceCallCounts();
        EXPECT_EQ(Graphics_D3D9_DrawGridMesh(vertices.data(), c.Columns, c.Rows), 0);
        EXPECT_EQ(DeviceCalls(D3D9CALL_DrawIndexedPrimitiveUP), c.Draws);
    }
}

// A blend graph of kind 0 at full ratio shows its own texels: position mode 0 reads it from the blend
// position on at the drawn graph's top-left, mode 1 lays its top-left on the screen at the blend
// position.
TEST_F(D3D9Draw, TheBlendGraphSitsWhereItsPositionAndModeSay) {
    // Opaque, red x * 15, green y * 20, blue 0x40: over 16 x 12 the largest values, 225 and 220,
    // stay within a byte, and every texel differs.
    auto pattern = [](int x, int y) { return 0xFF000000u | (uint32_t)(x * 15) << 16 | (uint32_t)(y * 20) << 8 | 0x40u; };
    GraphHandleRecord* blend = MakeGraph(16, 12, 1, pattern);
    GraphHandleRecord* drawn = MakeGraph(16, 12, 1, pattern);
    ASSERT_NE(blend, nullptr);
    ASSERT_NE(drawn, nullptr);
    // The full ratio for blend kind 0, so the screen shows the blend texels as they are.
    const int full[1] = {255};
    struct Case {
        int Mode, X, Y;
        int ShiftX, ShiftY;   // the blend texel under the drawn graph's pixel (0, 0)
    };
    // Mode 0 at (3, 2) reads from texel (3, 2); mode 1 at (7, 8) with the graph drawn at 10 starts
    // 10 - 7 = 3 and 10 - 8 = 2 in; mode 1 at (10, 10) starts at 0.
    const Case cases[] = {{0, 0, 0, 0, 0}, {0, 3, 2, 3, 2}, {1, 7, 8, 3, 2}, {1, 10, 10, 0, 0}};
    const int at = 10;
    for (const Case& c : cases) {
        // One number names the mode and position: mode 1 at (7, 8) gives 1078.
        SCOPED_TRACE(c.Mode * 1000 + c.X * 10 + c.Y);
        Reset();
        DrawSettings.BlendGraphPositionMode = c.Mode;
        DrawSettings.BlendGraphX = c.X, DrawSettings.BlendGraphY = c.Y;
        ASSERT_EQ(Graphics_D3D9_StateCache_SetBlendGraphParam(0, full), 0);
        ASSERT_EQ(DrawAt(drawn, at, at, 0, blend), 0);
        // A draw with a blend graph uses vertex layout 2.
        EXPECT_EQ(D3D9VertexBatch.Layout, 2);
        const std::vector<uint32_t> screen = Screen();
        ASSERT_EQ(screen.size(), (size_t)(Size * Size));
        int wrong = 0;
        // Only pixels with a blend texel under them are checked: the loops stop where the shifted
        // position leaves the 16 x 12 graph.
        for (int y = 0; y + c.ShiftY < 12; ++y)
            for (int x = 0; x + c.ShiftX < 16; ++x) {
                const uint32_t want = pattern(x + c.ShiftX, y + c.ShiftY) & 0xFFFFFF;
                const uint32_t got = screen[(size_t)(at + y) * Size + at + x];
                // At most four mismatches are reported, while every one is counted.
                if (ChannelGap(got, want) > 1 && wrong++ < 4) ADD_FAILURE() << x << ", " << y << std::hex << ": " << got << " for " << want;
            }
        EXPECT_EQ(wrong, 0);
        Graphics_D3D9_VertexBatch_Flush(0);
        // The blend texture is unbound before the next case resets.
        Graphics_D3D9_StateCache_SetBlendTexture(nullptr, 0, 0);
    }
}
