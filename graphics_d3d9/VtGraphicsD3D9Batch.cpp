// Direct3D 9 vertex batch: the five system-memory buffers, their preparation, the room check the draw
// operations make before they write, the flush (posted to the main thread from loader threads), and the
// vertex-format table with the vertex-input setter.
// Stands on the call layer, the state cache, the main-thread request service and the system's end flag.
#include "graphics_d3d9/VtGraphicsD3D9Batch.h"

#include <string.h>

#include "foundation/VtASyncLoad.h"
#include "graphics/VtGraphics.h"
#include "graphics_d3d9/VtGraphicsD3D9State.h"
#include "system/VtSystem.h"

namespace Vantrel {

// These are indexed by buffer index, and entry 5 is all zero for an index without a buffer. Stride
// times capacity fits each block: 3225×20 = 64500, 2340×28 = 65520, 1638×40 = 65520, 4096×16 =
// 65536, 2730×24 = 65520.
const uint32_t D3D9VertexBatchStride[6] = {20, 28, 40, 16, 24, 0};
const uint32_t D3D9VertexBatchCapacity[6] = {3225, 2340, 1638, 4096, 2730, 0};
// Each code selects the table entry whose vertex size equals the buffer's stride: code 1 is 20
// bytes, 2 is 28, 3 is 40, 5 is 16 and 6 is 24.
const int32_t D3D9VertexBatchFormatCode[6] = {1, 2, 3, 5, 6, 0};

// Codes 0 and 2, 3 and 4, and 7 and 8 carry the same FVF; only FixedFunctionOnly separates the
// pre-transformed entries from the untransformed ones.
const D3D9VertexFormat D3D9VertexFormatTable[D3D9VertexFormatCount] = {
    {D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, 0},                       // 0: 28 bytes
    {D3DFVF_XYZRHW | D3DFVF_DIFFUSE, 0},                                     // 1: 20
    {D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, 0},                       // 2: 28
    {D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2, 0},     // 3: 40
    {D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2, 0},     // 4: 40
    {D3DFVF_XYZ | D3DFVF_DIFFUSE, 1},                                        // 5: 16
    {D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1, 1},                          // 6: 24
    {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2, 1},   // 7: 48
    {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2, 1},   // 8: 48
    {D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX8, 0},                       // 9: 84
};

namespace {

// The buffers of the five layouts; 3 and 4 (the untransformed ones) share one block.
alignas(16) uint8_t Buffer0[64512];
alignas(16) uint8_t Buffer1[65536];
alignas(16) uint8_t Buffer2[65536];
// Buffers 3 and 4 can share this block because Reserve flushes before switching layout or space,
// so only one of them holds pending vertices at a time.
alignas(16) uint8_t Buffer34[65536];

static_assert(sizeof(Buffer0) >= 3225 * 20 && sizeof(Buffer1) >= 2340 * 28 && sizeof(Buffer2) >= 1638 * 40 &&
                  sizeof(Buffer34) >= 4096 * 16 && sizeof(Buffer34) >= 2730 * 24,
              "each buffer holds its capacity");

// For example, layout 1 in space 1 gives 4. Out-of-range values give 5, and so does layout 2 in
// space 1, since 2 + 3 = 5; index 5 has a null buffer and zero stride and capacity.
int BufferIndex(int layout, int space) {
    if (layout < 0 || layout > 2 || space < 0 || space > 1) return 5;
    return layout + 3 * space;
}

int CurrentIndex() { return BufferIndex(D3D9VertexBatch.Layout, D3D9VertexBatch.Space); }

}  // namespace

// Leftover vertices make no primitive. A triangle list of 7 vertices gives 2, a strip of 5 gives
// 3, and a strip or fan of 1 vertex gives 0.
UINT Graphics_D3D9_PrimitiveCount(D3DPRIMITIVETYPE type, uint32_t vertices) {
    switch (type) {
        case D3DPT_POINTLIST: return vertices;
        case D3DPT_LINELIST: return vertices / 2;
        case D3DPT_LINESTRIP: return vertices > 0 ? vertices - 1 : 0;
        case D3DPT_TRIANGLELIST: return vertices / 3;
        case D3DPT_TRIANGLESTRIP:
        case D3DPT_TRIANGLEFAN: return vertices > 1 ? vertices - 2 : 0;
        default: return 0;
    }
}

// Starts as layout 1, space 0 and an empty triangle list, so Write points at Buffer1 and the
// diffuse colour is white.
D3D9VertexBatchRecord D3D9VertexBatch = {
    {Buffer0, Buffer1, Buffer2, Buffer34, Buffer34, nullptr}, 1, 0, 0, Buffer1, D3DPT_TRIANGLELIST, 0, 0xFFFFFFFF};

int Graphics_D3D9_SetVertexTypeInput(int type) {
    if (type < 0 || type >= D3D9VertexFormatCount) return -1;
    return Graphics_D3D9_StateCache_SetFVF(D3D9VertexFormatTable[type].FVF);
}

// The request is ignored; on the main thread this simply runs the direct flush.
int Graphics_D3D9_VertexBatch_FlushMainThreadProc(MainThreadRequest* request) { return Graphics_D3D9_VertexBatch_Flush(0); }

int Graphics_D3D9_VertexBatch_Flush(int post) {
    // With `post` set, the flush is only queued and the result of posting is returned; nothing is
    // drawn on this thread.
    if (post) {
        MainThreadRequest request = {};
        request.Procedure = Graphics_D3D9_VertexBatch_FlushMainThreadProc;
        return ASyncLoad_MainThreadRequest_Post(&request);
    }
    // Without a device the batch is neither drawn nor reset, so Count and Write stay as they were.
    if (!D3D9Call_Device_Exists()) return -1;
    D3D9VertexBatchRecord& batch = D3D9VertexBatch;
    const int index = CurrentIndex();
    // An empty batch, index 5, or a pending end request draws nothing. Even then the reset below
    // empties the batch.
    if (batch.Count > 0 && index < 5 && !System_IsEndRequested()) {
        // A scene is begun only when the state cache does not record one as open.
        if (D3D9DeviceStateCache.Scene != 1) D3D9Call_Device_BeginSceneOnce();
        const UINT primitives = Graphics_D3D9_PrimitiveCount(batch.PrimitiveType, batch.Count);
        // With SkipDraw set or no whole primitive, the vertices are dropped by the reset and never
        // sent.
        if (!batch.SkipDraw && primitives > 0) {
            // The vertices go out with the state they were written for: nothing below flushes again.
            batch.Count = 0;
            Graphics_D3D9_SetVertexTypeInput(D3D9VertexBatchFormatCode[index]);
            D3D9Call_Device_DrawPrimitiveUP(batch.PrimitiveType, primitives, batch.Buffers[index],
                                            D3D9VertexBatchStride[index]);
            // Counts one draw call per DrawPrimitiveUP.
            GraphicsSystemState.DrawCallCount++;
        }
    }
    Graphics_D3D9_VertexBatch_Reset();
    return 0;
}

void Graphics_D3D9_VertexBatch_Reset() {
    D3D9VertexBatch.Count = 0;
    // At index 5 this sets Write to null.
    D3D9VertexBatch.Write = D3D9VertexBatch.Buffers[CurrentIndex()];
}

void Graphics_D3D9_VertexBatch_SetLayout(int layout) {
    D3D9VertexBatch.Layout = layout;
    // Count drops to 0 without a flush, so vertices written before the layout change are not
    // drawn.
    Graphics_D3D9_VertexBatch_Reset();
}

int Graphics_D3D9_VertexBatch_Prepare() {
    D3D9VertexBatchRecord& batch = D3D9VertexBatch;
    const float z = 0.0f, rhw = 1.0f;
    const uint32_t white = 0xFFFFFFFF;
    // Only the three pre-transformed buffers are filled. For example, vertex 3 of buffer 1 starts
    // at byte 84, so z goes at 92 and rhw at 96.
    for (int index = 0; index < 3; ++index) {
        const uint32_t stride = D3D9VertexBatchStride[index];
        for (uint32_t i = 0; i < D3D9VertexBatchCapacity[index]; ++i) {
            uint8_t* vertex = batch.Buffers[index] + (uint64_t)i * stride;
            memcpy(vertex + 8, &z, 4);
            memcpy(vertex + 12, &rhw, 4);
            // Only the 40-byte layout has a second colour, at byte offset 20.
            if (index == 2) memcpy(vertex + 20, &white, 4);
        }
    }
    batch.Diffuse = 0xFFFFFFFF;
    batch.SkipDraw = 0;
    batch.Layout = 1;
    batch.Space = 0;
    batch.PrimitiveType = D3DPT_TRIANGLELIST;
    // The batch starts empty: nothing is drawn that no draw operation wrote.
    Graphics_D3D9_VertexBatch_Reset();
    return 0;
}

uint8_t* Graphics_D3D9_VertexBatch_Reserve(int layout, int space, D3DPRIMITIVETYPE type, uint32_t count) {
    if (!D3D9Call_Device_Exists()) return nullptr;
    const int index = BufferIndex(layout, space);
    // A request larger than a whole buffer can never fit, so null is returned rather than flushing
    // in a loop.
    if (index == 5 || count > D3D9VertexBatchCapacity[index]) return nullptr;
    D3D9VertexBatchRecord& batch = D3D9VertexBatch;
    // The `>=` flushes even when the batch would be exactly full. For example, 3000 vertices in
    // buffer 0 plus 225 more is 3225, so the batch is flushed first. A single request equal to the
    // capacity still passes when the batch is empty.
    if (batch.Count > 0 && (layout != batch.Layout || space != batch.Space || type != batch.PrimitiveType ||
                            (uint64_t)batch.Count + count >= D3D9VertexBatchCapacity[index]))
        Graphics_D3D9_VertexBatch_Flush(0);
    // A device exists by this point, so any flush above has emptied the batch; the new kind is
    // adopted and writing restarts at its buffer.
    if (batch.Count == 0) {
        batch.Layout = layout;
        batch.Space = space;
        batch.PrimitiveType = type;
        batch.Write = batch.Buffers[index];
    }
    // Count does not change here; the vertices count only once they are committed.
    return batch.Write;
}

void Graphics_D3D9_VertexBatch_Commit(uint32_t count) {
    D3D9VertexBatchRecord& batch = D3D9VertexBatch;
    // Advances by the current buffer's stride, so the commit must follow a Reserve of the same
    // kind. The count is not checked against what was reserved.
    batch.Write += (uint64_t)count * D3D9VertexBatchStride[CurrentIndex()];
    batch.Count += count;
}

}  // namespace Vantrel
