// Direct3D 11 shape drawing: boxes, outlines, lines and quadrangles as untextured vertices of the
// batch; circles and rings as points or spans through the generic vertex buffer; caller-supplied 2D
// vertices; the generic-draw buffers and their draws.
// Stands on the call layer, the vertex batch, the state cache, the draw preparation, the built-in
// shader objects and the core's draw settings and scratch buffers.
#include "graphics_d3d11/VtGraphicsD3D11Shape.h"

#include <string.h>

#include "foundation/VtLog.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsDraw.h"
#include "graphics/VtGraphicsDrawSetting.h"
#include "graphics/VtGraphicsImage.h"
#include "image/VtMemImgDraw.h"
#include "graphics_d3d11/VtGraphicsD3D11.h"
#include "graphics_d3d11/VtGraphicsD3D11Batch.h"
#include "graphics_d3d11/VtGraphicsD3D11Device.h"
#include "graphics_d3d11/VtGraphicsD3D11Lit3D.h"
#include "graphics_d3d11/VtGraphicsD3D11NormalDraw.h"
#include "graphics_d3d11/VtGraphicsD3D11ShaderBlit.h"
#include "graphics_d3d11/VtGraphicsD3D11State.h"
#include "image/VtBaseImage.h"

namespace Vantrel {

// Records the two generic-draw index buffers and their sizes. Slot 0 holds 16-bit indices and slot
// 1 holds 32-bit ones, as Graphics_D3D11_GenericDrawIndexBuffer_Reserve and _Release pick them by
// format.
D3D11GenericDrawRecord D3D11GenericDraw;
// Per-channel multiplier for shape colours, kept in the device's byte order.
// Graphics_D3D11_ShapeColor scales each channel of a shape colour by the matching byte and takes
// alpha from it unchanged. The default of all ones leaves colours as given, fully opaque.
uint32_t D3D11DrawColor = 0xFFFFFFFF;

namespace {

constexpr uint32_t ShapeBatchCapacity = 3276;        // type-0 vertices in the batch
constexpr int CircleVertexChunk = 2000;              // generic-draw vertices per circle draw

// Position, reciprocal W and packed colour. The byte layout matches standard vertex type 0, which
// is what the batch and the circle draws send.
struct ShapeVertex {
    float X, Y, Z, Rhw;
    uint32_t Colour;
};
static_assert(sizeof(ShapeVertex) == 20, "standard vertex type 0");

// True when the back end reports that vertex colours are read blue first. It decides both the
// channel order in Graphics_D3D11_ShapeColor and the byte swap of caller vertices in
// Graphics_D3D11_DrawPrimitive2DUser.
bool ColorOrderBgra() { return GraphicsSystemState.BackEndCaps[D3D11CAPS_VERTEX_COLOR_BGRA] != 0; }

// A buffer grows to the size needed plus 16 KB, rounded up to 16 bytes; none above 2 GB.
bool GrownSize(uint32_t bytes, uint32_t* out) {
    // Worked example: 100 bytes becomes 100 + 16384 = 16484, rounded up to 16496. The sum is done
    // in 64 bits, so a request near 4 GB cannot wrap round to a small size.
    const uint64_t size = ((uint64_t)bytes + 16384 + 15) & ~(uint64_t)15;
    if (size > 0x7FFFFFF0u) return false;
    *out = (uint32_t)size;
    return true;
}

bool MapCopy(ID3D11Buffer* buffer, const void* data, uint32_t bytes) {
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    // D3D11_MAP_WRITE_DISCARD gives fresh memory, so the earlier contents are lost. The caller
    // must copy the whole range it will draw from in this one call.
    if (D3D11Call_DeviceContext_Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped) != S_OK) return false;
    memcpy(mapped.pData, data, bytes);
    D3D11Call_DeviceContext_UnmapASync(buffer, 0, 0);
    return true;
}

// Binds the generic vertex buffer and the vertex type's layout and shader; 0 / -1.
int BindGenericVertices(int vertexType, D3D11_PRIMITIVE_TOPOLOGY topology, const void* vertices, int count,
                        int setShader) {
    // Rejects a vertex type outside the standard table and a negative count. The byte size is then
    // worked out in 64 bits and must fit in 31 bits before the buffer is grown to it.
    if (vertexType < 0 || vertexType >= D3D11StandardVertexTypeCount || count < 0) return -1;
    const uint32_t stride = D3D11StandardVertexStride[vertexType];
    const uint64_t bytes = (uint64_t)count * stride;
    if (bytes > 0x7FFFFFFFu) return -1;
    if (Graphics_D3D11_GenericDrawVertexBuffer_Reserve((uint32_t)bytes) < 0) return -1;
    ID3D11Buffer* buffer = D3D11GenericVertexBuffer.Buffer;
    if (!MapCopy(buffer, vertices, (uint32_t)bytes)) return -1;
    D3D11StateCacheRecord& cache = D3D11StateCache;
    // The cache's Force flag makes topology and layout be set again even when the cached values
    // match.
    if (cache.Topology != topology || cache.Force) Graphics_D3D11_StateCache_SetPrimitiveTopology(topology);
    ID3D11InputLayout* layout = D3D11StandardVertex.InputLayout[vertexType];
    if (layout != nullptr && (cache.InputLayout != layout || cache.Force)) Graphics_D3D11_StateCache_SetInputLayout(layout);
    if (setShader) {
        // Vertex type 5 takes its shaders from the normal 3D draw set-up instead of the per-type
        // slot. The other types use the type's own vertex shader and drop any bound geometry
        // shader, so none is left over from an earlier draw.
        if (vertexType == 5) {
            if (Graphics_D3D11_Shader_Normal3DDraw_Setup() < 0) return -1;
        } else {
            ID3D11VertexShader* shader = D3D11StandardVertex.VertexShader[vertexType];
            if (shader != nullptr && shader != cache.VertexShader) Graphics_D3D11_StateCache_SetVertexShader(shader, 1);
            if (cache.GeometryShader != nullptr) Graphics_D3D11_StateCache_ClearGeometryShader();
        }
    }
    // The generic buffer is bound at the type's stride. A change of either buffer or stride
    // rebinds it.
    if (cache.VertexBuffer != buffer || cache.VertexStride != stride) Graphics_D3D11_StateCache_SetVertexBuffer(buffer, stride);
    return 0;
}

// Every 2D shape vertex takes its depth from the draw settings' 2D Z and has reciprocal W 1.
ShapeVertex Vertex(float x, float y, uint32_t colour) { return {x, y, DrawSettings.DrawZ2D, 1.0f, colour}; }

// Writes axis-aligned boxes (left, top, right, bottom each) as two triangles apiece into the batch.
int AddBoxes(const float (*boxes)[4], int count, uint32_t colour) {
    // Each box needs six vertices: two triangles of top-left, top-right, bottom-left and
    // bottom-right, bottom-left, top-right. The room is asked for all boxes at once, so one
    // failure leaves nothing committed.
    uint8_t* at = Graphics_D3D11_VertexBatch_Room2D(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, (uint32_t)count * 6);
    if (at == nullptr) return -1;
    ShapeVertex* v = (ShapeVertex*)at;
    for (int i = 0; i < count; ++i) {
        const float* b = boxes[i];
        const ShapeVertex tl = Vertex(b[0], b[1], colour), tr = Vertex(b[2], b[1], colour);
        const ShapeVertex bl = Vertex(b[0], b[3], colour), br = Vertex(b[2], b[3], colour);
        *v++ = tl, *v++ = tr, *v++ = bl, *v++ = br, *v++ = bl, *v++ = tr;
    }
    Graphics_D3D11_VertexBatch_Commit((uint32_t)count * 6);
    return 0;
}

int AddLine(float x1, float y1, float x2, float y2, uint32_t colour) {
    // Asking for a line-list topology flushes the batch whenever it currently holds triangles or
    // 3D vertices.
    uint8_t* at = Graphics_D3D11_VertexBatch_Room2D(D3D11_PRIMITIVE_TOPOLOGY_LINELIST, 2);
    if (at == nullptr) return -1;
    ShapeVertex* v = (ShapeVertex*)at;
    v[0] = Vertex(x1, y1, colour);
    v[1] = Vertex(x2, y2, colour);
    Graphics_D3D11_VertexBatch_Commit(2);
    return 0;
}

// Vertices of a circle or ring collected in scratch buffer 0 and drawn 2000 at a time.
struct CircleWriter {
    // Points into scratch buffer 0, which CircleScratch sizes for exactly CircleVertexChunk
    // vertices.
    ShapeVertex* Vertices;
    int Count;
    D3D11_PRIMITIVE_TOPOLOGY Topology;
    uint32_t Colour;
    // Set to -1 when any chunk's draw fails. Later chunks are still drawn.
    int Result;

    void Add(float x, float y) {
        Vertices[Count++] = Vertex(x, y, Colour);
        // Drains as soon as the chunk is full, so the scratch buffer is never overrun.
        if (Count >= CircleVertexChunk) Drain();
    }
    void Drain() {
        // Drawn through the generic vertex buffer as vertex type 0, with the type's own shader
        // set.
        if (Count > 0 && Graphics_D3D11_GenericDraw_DrawVertices(0, Topology, Vertices, Count, 1) < 0) Result = -1;
        Count = 0;
    }
    // One scan line from left to right inclusive, clipped to the draw area.
    void Span(int64_t left, int64_t right, int64_t y, float offsetY) {
        const RECT& area = DrawSettings.DrawArea;
        // The draw area's right edge is exclusive, so the last drawable column is right - 1.
        if (left < area.left) left = area.left;
        if (right > area.right - 1) right = area.right - 1;
        if (left > right) return;
        // Line ends are whole vertices: keep them in pairs.
        if (Count + 2 > CircleVertexChunk) Drain();
        // A line list needs both ends of a span in the same draw. Example: left 5 and right 9 give
        // a line from x 5.1 to 10.1, which covers pixels 5 to 9. The y offset is 0.2 for filled
        // circles and 0.1 for rings.
        Add((float)left + 0.1f, (float)y + offsetY);
        Add((float)right + 1.1f, (float)y + offsetY);
    }
};

bool CircleScratch(CircleWriter* writer, D3D11_PRIMITIVE_TOPOLOGY topology, unsigned int color) {
    // Scratch buffer 0 is reserved for one full chunk of 2000 vertices, that is 40000 bytes.
    if (Graphics_Other_ReserveScratchBuffer(0, CircleVertexChunk * sizeof(ShapeVertex)) < 0) return false;
    writer->Vertices = (ShapeVertex*)GraphicsSystemState.Scratch.Buffer[0];
    writer->Count = 0;
    writer->Topology = topology;
    writer->Colour = Graphics_D3D11_ShapeColor(color);
    writer->Result = 0;
    return true;
}

}  // namespace

// ---- Shared steps ----

uint32_t Graphics_D3D11_ShapeColor(unsigned int color) {
    int red = 0, green = 0, blue = 0;
    SplitColorCode(color, &red, &green, &blue);
    const uint32_t d = D3D11DrawColor;
    // The channel that sits in the low byte depends on the device's colour order. Example on a
    // device that reads red first: draw colour 0xFFFFFFFF and colour (255, 128, 0) give c0 255, c1
    // 128 and c2 0, so the result is 0xFF0080FF. Each product is divided by 255, so a draw-colour
    // byte of 255 keeps the channel as it is.
    const uint32_t first = ColorOrderBgra() ? (uint32_t)blue : (uint32_t)red;
    const uint32_t third = ColorOrderBgra() ? (uint32_t)red : (uint32_t)blue;
    const uint32_t c0 = (d & 0xFF) * first / 255, c1 = ((d >> 8) & 0xFF) * (uint32_t)green / 255;
    const uint32_t c2 = ((d >> 16) & 0xFF) * third / 255;
    return (d & 0xFF000000u) | c2 << 16 | c1 << 8 | c0;
}

void Graphics_D3D11_PrepareShapeDraw() {
    // Shapes are untextured, so any bound draw texture is unbound first. The shared draw state is
    // then prepared for 2D shapes only when it differs.
    if (D3D11NormalDrawState.DrawTexture != nullptr) Graphics_D3D11_StateCache_SetDrawTexture(nullptr, nullptr);
    if (Graphics_D3D11_DrawStateNeedsPrepare(DRAWPREP_SHAPE_2D)) Graphics_D3D11_PrepareDrawState(DRAWPREP_SHAPE_2D);
}

uint8_t* Graphics_D3D11_VertexBatch_Room2D(D3D11_PRIMITIVE_TOPOLOGY topology, uint32_t count) {
    D3D11VertexBatchRecord& batch = D3D11VertexBatch;
    // The batch holds one topology at a time and only 2D or only 3D vertices. A change of either
    // flushes what is pending before the new topology is recorded. The result is null when the
    // flush fails, and otherwise whatever Graphics_D3D11_VertexBatch_Reserve returns.
    if (batch.Is3D || batch.Topology != topology) {
        if (Graphics_D3D11_VertexBatch_Flush(0, 0) < 0) return nullptr;
        batch.Topology = topology;
    }
    return Graphics_D3D11_VertexBatch_Reserve(count);
}

// ---- Generic-draw buffers ----

int Graphics_D3D11_GenericDrawVertexBuffer_Reserve(uint32_t bytes) {
    D3D11GenericVertexBufferRecord& generic = D3D11GenericVertexBuffer;
    // An existing buffer that is already large enough is kept. Otherwise the old buffer is
    // released and a larger one is created, and the old contents are not carried over.
    if (generic.Buffer != nullptr && generic.Size >= bytes) return 0;
    uint32_t size = 0;
    const bool sized = GrownSize(bytes, &size);
    if (generic.Buffer != nullptr) {
        // The state cache forgets the released buffer. A new buffer created at the same address
        // would otherwise match the cache and never be bound.
        if (D3D11StateCache.VertexBuffer == generic.Buffer) D3D11StateCache.VertexBuffer = nullptr;
        D3D11Call_Buffer_Release(generic.Buffer);
        generic.Buffer = nullptr;
        generic.Size = 0;
    }
    // On failure the record is left with no buffer and size 0, so the next call tries again. When
    // the size would pass the limit, the logged size is 0.
    if (!sized || Graphics_D3D11_DynamicVertexBuffer_Create(size, &generic.Buffer) < 0) {
        Log_AddFormatShiftJIS("汎用描画用の頂点バッファの作成に失敗しました( サイズ %d byte )", (int)size);
        return -1;
    }
    generic.Size = size;
    return 0;
}

int Graphics_D3D11_GenericDrawIndexBuffer_Release(DXGI_FORMAT format) {
    // Any format other than 32-bit indices is treated as 16-bit.
    const int which = format == DXGI_FORMAT_R32_UINT ? 1 : 0;
    ID3D11Buffer*& buffer = D3D11GenericDraw.IndexBuffer[which];
    if (buffer == nullptr) return 0;
    // A buffer that is still bound is unbound through the cache before release, so the context
    // never keeps a freed index buffer.
    if (D3D11StateCache.IndexBuffer == buffer) Graphics_D3D11_StateCache_SetIndexBuffer(nullptr, DXGI_FORMAT_R16_UINT);
    D3D11Call_Buffer_Release(buffer);
    buffer = nullptr;
    D3D11GenericDraw.IndexBufferSize[which] = 0;
    return 0;
}

int Graphics_D3D11_GenericDrawIndexBuffer_Reserve(uint32_t bytes, DXGI_FORMAT format) {
    const int which = format == DXGI_FORMAT_R32_UINT ? 1 : 0;
    D3D11GenericDrawRecord& generic = D3D11GenericDraw;
    if (generic.IndexBuffer[which] != nullptr && generic.IndexBufferSize[which] >= bytes) return 0;
    Graphics_D3D11_GenericDrawIndexBuffer_Release(format);
    uint32_t size = 0;
    bool made = GrownSize(bytes, &size);
    if (made) {
        D3D11_BUFFER_DESC desc = {};
        desc.ByteWidth = size;
        desc.Usage = D3D11_USAGE_DYNAMIC;
        desc.BindFlags = D3D11_BIND_INDEX_BUFFER;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
        // Dynamic with CPU write access, so that MapCopy can fill it with a discard map on every
        // draw.
        made = D3D11Call_Device_CreateBuffer(&desc, nullptr, &generic.IndexBuffer[which]) == S_OK;
    }
    if (!made) {
        generic.IndexBuffer[which] = nullptr;
        Log_AddFormatShiftJIS("汎用描画用のインデックスバッファの作成に失敗しました( サイズ %d byte )", (int)size);
        return -1;
    }
    generic.IndexBufferSize[which] = size;
    return 0;
}

int Graphics_D3D11_GenericDraw_ReleaseAll() {
    Graphics_D3D11_GenericDrawIndexBuffer_Release(DXGI_FORMAT_R16_UINT);
    Graphics_D3D11_GenericDrawIndexBuffer_Release(DXGI_FORMAT_R32_UINT);
    return 0;
}

int Graphics_D3D11_GenericDraw_DrawVertices(int vertexType, D3D11_PRIMITIVE_TOPOLOGY topology, const void* vertices,
                                            int count, int setShader) {
    if (!D3D11Call_Device_Exists()) return -1;
    // A count of zero or less draws nothing and counts as success.
    if (count <= 0) return 0;
    if (BindGenericVertices(vertexType, topology, vertices, count, setShader) < 0) return -1;
    // The cache's pending changes are sent to the context just before the draw, so everything
    // bound above takes effect.
    Graphics_D3D11_StateCache_ApplyPending();
    D3D11Call_DeviceContext_Draw((UINT)count, 0);
    D3D11VertexBatch.DrawCalls++;
    return 0;
}

int Graphics_D3D11_GenericDraw_DrawIndexed(int vertexType, D3D11_PRIMITIVE_TOPOLOGY topology, const void* vertices,
                                           int vertexCount, const void* indices, int indexCount, DXGI_FORMAT format,
                                           int setShader) {
    if (!D3D11Call_Device_Exists()) return -1;
    if (vertexCount <= 0 || indexCount <= 0) return 0;
    // Any format other than 32-bit becomes 16-bit, matching the buffer slot that is reserved and
    // bound.
    if (format != DXGI_FORMAT_R32_UINT) format = DXGI_FORMAT_R16_UINT;
    const uint64_t bytes = (uint64_t)indexCount * (format == DXGI_FORMAT_R32_UINT ? 4 : 2);
    if (bytes > 0x7FFFFFFFu) return -1;
    // The vertices are bound before the index buffer is reserved. A failure of either returns -1
    // without drawing.
    if (BindGenericVertices(vertexType, topology, vertices, vertexCount, setShader) < 0) return -1;
    if (Graphics_D3D11_GenericDrawIndexBuffer_Reserve((uint32_t)bytes, format) < 0) return -1;
    ID3D11Buffer* buffer = D3D11GenericDraw.IndexBuffer[format == DXGI_FORMAT_R32_UINT ? 1 : 0];
    if (!MapCopy(buffer, indices, (uint32_t)bytes)) return -1;
    if (D3D11StateCache.IndexBuffer != buffer || D3D11StateCache.IndexFormat != format)
        Graphics_D3D11_StateCache_SetIndexBuffer(buffer, format);
    Graphics_D3D11_StateCache_ApplyPending();
    D3D11Call_DeviceContext_DrawIndexed((UINT)indexCount, 0, 0);
    D3D11VertexBatch.DrawCalls++;
    return 0;
}

int Graphics_D3D11_GenericDraw_DrawGrid(const void* vertices, int columns, int rows) {
    // The grid must be between 2 and 1000 on each side, and every vertex index must fit in 16
    // bits. Example: 300 x 300 = 90000 vertices is rejected.
    if (columns < 2 || rows < 2 || columns > 1000 || rows > 1000) return -1;
    const uint64_t vertexCount = (uint64_t)columns * rows;
    if (vertexCount > 0xFFFF) return -1;
    // Each strip piece holds whole row pairs and stays within 1000 indices, unless one row pair alone
    // needs more (up to 2 x 1000): that pair is a piece of its own.
    uint16_t indices[2 * 1000 + 2];
    int count = 0, result = 0;
    for (int row = 0; row + 1 < rows; ++row) {
        // Joining a row pair to a piece costs two extra indices, for the degenerate triangles that
        // link the strips.
        const int needed = columns * 2 + (count > 0 ? 2 : 0);
        if (count > 0 && count + needed > 1000) {
            // The piece drawn so far is sent as a strip of vertex type 1. All grid vertices are
            // uploaded again with each piece.
            if (Graphics_D3D11_GenericDraw_DrawIndexed(1, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, vertices,
                                                       (int)vertexCount, indices, count, DXGI_FORMAT_R16_UINT, 1) < 0)
                result = -1;
            count = 0;
        }
        // Example with 3 columns: row 0 gives 3,0,4,1,5,2. Row 1 repeats the 2 and adds 6, then
        // gives 6,3,7,4,8,5, which makes 14 indices in one piece.
        const uint16_t first = (uint16_t)((row + 1) * columns);
        if (count > 0) {
            indices[count] = indices[count - 1];
            ++count;
            indices[count++] = first;
        }
        for (int column = 0; column < columns; ++column) {
            indices[count++] = (uint16_t)((row + 1) * columns + column);
            indices[count++] = (uint16_t)(row * columns + column);
        }
    }
    if (count > 0 &&
        Graphics_D3D11_GenericDraw_DrawIndexed(1, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, vertices, (int)vertexCount,
                                               indices, count, DXGI_FORMAT_R16_UINT, 1) < 0)
        result = -1;
    return result;
}

// ---- Shapes ----

int Graphics_D3D11_DrawFillRect(int x1, int y1, int x2, int y2, unsigned int color) {
    if (!D3D11Call_Device_Exists()) return -1;
    // Corners are ordered first and then each one is clamped to the draw area. Example: area 0-640
    // and x from -10 to 50 give a box from 0 to 50. A box left with no width or height draws
    // nothing.
    int32_t rect[4] = {x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1};
    const RECT& area = DrawSettings.DrawArea;
    for (int i = 0; i < 4; ++i) {
        const int32_t low = i % 2 == 0 ? area.left : area.top, high = i % 2 == 0 ? area.right : area.bottom;
        rect[i] = rect[i] < low ? low : rect[i] > high ? high : rect[i];
    }
    if (rect[0] >= rect[2] || rect[1] >= rect[3]) return 0;
    Graphics_D3D11_PrepareShapeDraw();
    const float box[1][4] = {{(float)rect[0], (float)rect[1], (float)rect[2], (float)rect[3]}};
    return AddBoxes(box, 1, Graphics_D3D11_ShapeColor(color));
}

int Graphics_D3D11_DrawRectOutline(int x1, int y1, int x2, int y2, unsigned int color, int thickness) {
    if (!D3D11Call_Device_Exists()) return -1;
    Graphics_D3D11_PrepareShapeDraw();
    const float X0 = (float)(x1 < x2 ? x1 : x2), X1 = (float)(x1 < x2 ? x2 : x1);
    const float Y0 = (float)(y1 < y2 ? y1 : y2), Y1 = (float)(y1 < y2 ? y2 : y1);
    float bands[4][4];
    // Thin outlines use four one-pixel bands: the full top row, the right column below it, the
    // left column below it, and the bottom row between the two columns. The bands never overlap,
    // so no pixel is blended twice, and X1 and Y1 are exclusive.
    if (thickness <= 1) {
        const float b[4][4] = {{X0, Y0, X1, Y0 + 1},
                               {X1 - 1, Y0 + 1, X1, Y1},
                               {X0, Y0 + 1, X0 + 1, Y1},
                               {X0 + 1, Y1 - 1, X1 - 1, Y1}};
        memcpy(bands, b, sizeof(bands));
    } else {
        // Thick bands spread B pixels outward and E pixels inward from each corner. Example:
        // thickness 4 gives B 1 and E 3, and thickness 3 gives B 1 and E 2.
        const float B = (float)(thickness / 2 - (thickness % 2 == 0 ? 1 : 0)), E = (float)(thickness / 2 + 1);
        const float b[4][4] = {{X0 - B, Y0 - B, X1 + B, Y0 + E},
                               {X1 - E, Y0 + E, X1 + B, Y1 + B},
                               {X0 - B, Y0 + E, X0 + E, Y1 + B},
                               {X0 + E, Y1 - E, X1 - E, Y1 + B}};
        memcpy(bands, b, sizeof(bands));
    }
    return AddBoxes(bands, 4, Graphics_D3D11_ShapeColor(color));
}

int Graphics_D3D11_DrawLineSegment(int x1, int y1, int x2, int y2, unsigned int color) {
    if (!D3D11Call_Device_Exists()) return -1;
    // A zero-length segment draws nothing.
    if (x1 == x2 && y1 == y2) return 0;
    Graphics_D3D11_PrepareShapeDraw();
    // Ends are moved to pixel centres. Horizontal and vertical lines are then moved a further
    // tenth of a pixel back toward their start.
    float fx1 = (float)x1 + 0.5f, fy1 = (float)y1 + 0.5f, fx2 = (float)x2 + 0.5f, fy2 = (float)y2 + 0.5f;
    if (x1 == x2) {
        const float shift = y1 < y2 ? -0.1f : 0.1f;
        fy1 += shift, fy2 += shift;
    } else if (y1 == y2) {
        const float shift = x1 < x2 ? -0.1f : 0.1f;
        fx1 += shift, fx2 += shift;
    }
    return AddLine(fx1, fy1, fx2, fy2, Graphics_D3D11_ShapeColor(color));
}

int Graphics_D3D11_DrawQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                             unsigned int color, int fill) {
    if (!D3D11Call_Device_Exists()) return -1;
    const float xy[8] = {x1, y1, x2, y2, x3, y3, x4, y4};
    for (float v : xy)
        if (!(v == v) || v > 1e30f || v < -1e30f) return -1;   // no NaN or endless vertices reach the device
    Graphics_D3D11_PrepareShapeDraw();
    const uint32_t colour = Graphics_D3D11_ShapeColor(color);
    if (fill) {
        uint8_t* at = Graphics_D3D11_VertexBatch_Room2D(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 6);
        if (at == nullptr) return -1;
        ShapeVertex* v = (ShapeVertex*)at;
        // The quad is split into triangles (1, 2, 4) and (3, 4, 2). The corners are expected in
        // order around the quad.
        v[0] = Vertex(x1, y1, colour), v[1] = Vertex(x2, y2, colour), v[2] = Vertex(x4, y4, colour);
        v[3] = Vertex(x3, y3, colour), v[4] = Vertex(x4, y4, colour), v[5] = Vertex(x2, y2, colour);
        Graphics_D3D11_VertexBatch_Commit(6);
        return 0;
    }
    // An outline is four separate line-list segments closing from corner 4 back to corner 1.
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        if (AddLine(xy[i * 2], xy[i * 2 + 1], xy[j * 2], xy[j * 2 + 1], colour) < 0) return -1;
    }
    return 0;
}

int Graphics_D3D11_DrawCircle(int x, int y, int r, unsigned int color, int fill, int narrowRight, int shortBottom) {
    if (!D3D11Call_Device_Exists()) return -1;
    if (r < 0) return 0;
    Graphics_D3D11_PrepareShapeDraw();
    // Circles go through the generic buffer and not through the batch. Pending batched shapes are
    // flushed first so they are drawn before the circle.
    Graphics_D3D11_VertexBatch_Flush(-1, 0);
    CircleWriter writer;
    if (!CircleScratch(&writer, fill ? D3D11_PRIMITIVE_TOPOLOGY_LINELIST : D3D11_PRIMITIVE_TOPOLOGY_POINTLIST, color))
        return -1;
    const RECT& area = DrawSettings.DrawArea;
    // narrowRight pulls the right half in by one pixel, and shortBottom pulls the bottom half up
    // by one pixel.
    const int64_t n = narrowRight ? 1 : 0, m = shortBottom ? 1 : 0;
    const int64_t cx = x, cy = y, radius = r;
    // The walk over the draw area's rows, one more on each side for the shortened bottom half.
    MemImgCircleWalk walk;
    // The walk is limited to the draw area's rows, with one extra row on each side for the
    // shortened bottom half.
    MemImg_CircleWalk_Start(&walk, radius, cy, (int64_t)area.top - 1, (int64_t)area.bottom + 1);

    if (!fill) {
        // Points outside the draw area are dropped one by one. Each kept point is drawn at the
        // pixel's corner plus a tenth of a pixel.
        auto point = [&](int64_t at, int64_t row) {
            if (at >= area.left && at < area.right && row >= area.top && row < area.bottom)
                writer.Add((float)at + 0.1f, (float)row + 0.1f);
        };
        if (!shortBottom) point(cx - radius, cy), point(cx + radius - n, cy);
        if (!narrowRight) point(cx, cy - radius), point(cx, cy + radius - m);
        MemImg_CircleWalk_Step(&walk);
        while (MemImg_CircleWalk_Seek(&walk)) {
            const int64_t px = walk.X, py = walk.Y;
            // Eight-way symmetry: each walk position (px, py) gives the point in each of the eight
            // octants.
            point(cx - px, cy - py), point(cx + px - n, cy - py), point(cx - px, cy + py - m), point(cx + px - n, cy + py - m);
            point(cx - py, cy - px), point(cx + py - n, cy - px), point(cx - py, cy + px - m), point(cx + py - n, cy + px - m);
            MemImg_CircleWalk_Step(&walk);
        }
        writer.Drain();
        return writer.Result;
    }

    // Filled: one byte per scan line of the draw area marks the lines already drawn.
    const int lines = area.bottom - area.top;
    // An empty draw area has no lines to fill, so nothing is drawn.
    if (lines <= 0) return 0;
    if (Graphics_Other_ReserveScratchBuffer(1, (uint32_t)lines) < 0) {
        Log_AddTextShiftJIS("メモリの確保に失敗しました in G_D3D_DrawCircle");
        return -1;
    }
    uint8_t* marked = (uint8_t*)GraphicsSystemState.Scratch.Buffer[1];
    memset(marked, 0, (size_t)lines);
    auto span = [&](int64_t left, int64_t right, int64_t row) {
        // Each scan line is drawn only once, with the first span that reaches it. Later and
        // narrower spans for the same row are skipped, so no pixel is blended twice.
        if (row < area.top || row >= area.bottom || marked[row - area.top]) return;
        marked[row - area.top] = 1;
        writer.Span(left, right, row, 0.2f);
    };
    if (!shortBottom) span(cx - radius, cx + radius - n, cy);
    // A scan line at distance py gets its widest span on the last step before py shrinks.
    if (walk.D >= 0) span(cx, cx - n, cy - walk.Y), span(cx, cx - n, cy + walk.Y - m);
    MemImg_CircleWalk_Step(&walk);
    int64_t lastX = 0, lastY = radius;
    while (MemImg_CircleWalk_Seek(&walk)) {
        const int64_t px = walk.X, py = walk.Y;
        span(cx - py, cx + py - n, cy - px), span(cx - py, cx + py - n, cy + px - m);
        lastX = px, lastY = py;
        if (walk.D >= 0) span(cx - px, cx + px - n, cy - py), span(cx - px, cx + px - n, cy + py - m);
        MemImg_CircleWalk_Step(&walk);
    }
    // The walk's last step (it ended with x beyond y; one that ended before reaches no line).
    if (walk.X > walk.Y) span(cx - lastX, cx + lastX - n, cy - lastY), span(cx - lastX, cx + lastX - n, cy + lastY - m);
    writer.Drain();
    return writer.Result;
}

int Graphics_D3D11_DrawCircleThick(int x, int y, int r, unsigned int color, int thickness) {
    if (!D3D11Call_Device_Exists()) return -1;
    if (thickness <= 1) return -1;
    const RECT& area = DrawSettings.DrawArea;
    if (area.bottom <= area.top) return 0;
    Graphics_D3D11_PrepareShapeDraw();
    Graphics_D3D11_VertexBatch_Flush(-1, 0);
    CircleWriter writer;
    if (!CircleScratch(&writer, D3D11_PRIMITIVE_TOPOLOGY_LINELIST, color)) return -1;
    // The span table has five 16-bit entries per row and is sized to the draw area's bottom,
    // because rows are looked up by their absolute number.
    const uint64_t bytes = (uint64_t)area.bottom * sizeof(int16_t[5]);
    if (bytes > 0x7FFFFFFFu || Graphics_Other_ReserveScratchBuffer(1, (uint32_t)bytes) < 0) return -1;
    CircleSpanTable table = {(int16_t(*)[5])GraphicsSystemState.Scratch.Buffer[1], area.bottom};
    memset(table.Rows, 0, (size_t)bytes);
    // Fills each row with its outer ends in entries 0 and 1, its inner ends in entries 2 and 3,
    // and which of them are set in entry 4.
    Graphics_Draw_SetCircleSpanPoint(x, y, r, thickness, &table);
    for (int row = area.top; row < area.bottom; ++row) {
        const int16_t* e = table.Rows[row];
        const int flags = e[4];
        // A line the ring does not reach holds no span.
        if ((flags & (CIRCLESPAN_OUTER_LEFT | CIRCLESPAN_OUTER_RIGHT)) != (CIRCLESPAN_OUTER_LEFT | CIRCLESPAN_OUTER_RIGHT))
            continue;
        // Where the ring has a hole on this row, the outer left to inner left and inner right to
        // outer right parts are drawn as two spans. Otherwise the whole outer span is drawn.
        if ((flags & (CIRCLESPAN_INNER_LEFT | CIRCLESPAN_INNER_RIGHT)) && e[2] < e[3]) {
            writer.Span(e[0], e[2], row, 0.1f);
            writer.Span(e[3], e[1], row, 0.1f);
        } else {
            writer.Span(e[0], e[1], row, 0.1f);
        }
    }
    writer.Drain();
    return writer.Result;
}

int Graphics_D3D11_DrawPrimitive2DUser(const void* vertices, int count, int primitiveType, GraphHandleRecord* graph,
                                       int transparent, int depthFlag, int reserved1, int reserved2,
                                       int divisionIndex) {
    if (!D3D11Call_Device_Exists()) return -1;
    // A positive count needs vertices. A count of zero returns after the primitive type is
    // checked, without flushing or drawing.
    if (count < 0 || (count > 0 && vertices == nullptr)) return -1;
    if (primitiveType < PRIMITIVE_POINTLIST || primitiveType > PRIMITIVE_TRIANGLESTRIP) {
        Log_AddFormatShiftJIS("Direct3D 11 では描画できないプリミティブタイプです( %d )", primitiveType);
        return -1;
    }
    if (count == 0) return 0;
    Graphics_D3D11_VertexBatch_Flush(-1, 0);
    // Transparency, culling and address modes come from the arguments. Depth also turns on fog and
    // the 3D depth state, and a texture adds the texture flags from the image format's alpha and
    // alpha-test settings.
    uint32_t flags = (transparent ? DRAWPREP_TRANS : 0) | DRAWPREP_CULLING | DRAWPREP_ADDRESS_MODES;
    if (depthFlag) flags |= DRAWPREP_FOG | DRAWPREP_DEPTH_3D;
    if (graph != nullptr) {
        // The division index must name one of the image's draw parts, and that part's platform
        // data must be present. Entry 1 of that data is the texture and entry 2 its shader view.
        if (divisionIndex < 0 || divisionIndex >= graph->drawPartCount || graph->Orig == nullptr) return -1;
        const GraphTexturePart* part = graph->drawParts[divisionIndex].part;
        if (part == nullptr || part->platformArea == nullptr) return -1;
        flags |= DRAWPREP_TEXTURED;
        if (graph->Orig->format.alpha) flags |= DRAWPREP_ALPHA_CHANNEL;
        if (graph->Orig->format.alphaTest) flags |= DRAWPREP_CUT_OUT;
        Graphics_D3D11_StateCache_SetDrawTexture((ID3D11Texture2D*)part->platformArea[1],
                                                 (ID3D11ShaderResourceView*)part->platformArea[2]);
    } else {
        Graphics_D3D11_StateCache_SetDrawTexture(nullptr, nullptr);
    }
    if (Graphics_D3D11_DrawStateNeedsPrepare(flags)) Graphics_D3D11_PrepareDrawState(flags);
    // The caller's colours are blue, green, red, alpha; a device reading red first gets them swapped
    // for the draw and the caller's array back as it was.
    const bool swap = !ColorOrderBgra();
    uint8_t* bytes = (uint8_t*)const_cast<void*>(vertices);
    auto swapColours = [&]() {
        for (int i = 0; i < count; ++i) {
            // The vertices are 28 bytes apiece with the colour at byte 16. Bytes 0 and 2 of each
            // colour are exchanged.
            uint8_t* colour = bytes + (size_t)i * 28 + 16;
            const uint8_t keep = colour[0];
            colour[0] = colour[2];
            colour[2] = keep;
        }
    };
    if (swap) swapColours();
    // Drawn as vertex type 1 with its own shader. The primitive type is passed as the topology
    // value unchanged.
    const int result = Graphics_D3D11_GenericDraw_DrawVertices(1, (D3D11_PRIMITIVE_TOPOLOGY)primitiveType, vertices,
                                                               count, 1);
    if (swap) swapColours();
    return result;
}

}  // namespace Vantrel
