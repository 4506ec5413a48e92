// CPU access to draw targets: locking a rectangle of a target's pixels, copying a rectangle of the
// current target into a graph, reading single pixels back, and the layered window's present from the
// locked back screen. Without a device these work on the target's memory image in place; with one they
// go to the back-end through the switch layer.
// Stands on the graphics state records, the switch layer, graph records, memory images and the window
// module.
#include <string.h>

#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsDispatch.h"
#include "graphics/VtGraphicsDrawTarget.h"
#include "graphics/VtGraphicsImage.h"
#include "image/VtBaseImage.h"
#include "system/VtWindow.h"

namespace Vantrel {

namespace {

// The memory image software drawing of a target goes to: the graph's, else the main screen's.
MEMIMG* TargetMemImg(GraphHandleRecord* graph) {
    // A null record means the target is a screen code, so software drawing goes to the main
    // software screen.
    return graph != nullptr ? &graph->memImage : &GraphicsSystemState.SoftScreenMain;
}

// One channel of a channel-format pixel as 0.0 to 1.0 (floats as they are).
float ChannelValue(const uint8_t* pixel, int channel, int bits, int isFloat) {
    // Float channels are half floats when 16 bits wide and 32-bit floats otherwise. The byte
    // offset is the channel times the channel width: channel 2 of a 16-bit format starts at byte
    // 4.
    if (isFloat) {
        if (bits == 16) {
            uint16_t half;
            memcpy(&half, pixel + channel * 2, 2);
            return BaseImage_HalfToFloat(half);
        }
        float value;
        memcpy(&value, pixel + channel * 4, 4);
        return value;
    }
    if (bits == 16) {
        uint16_t value;
        memcpy(&value, pixel + channel * 2, 2);
        return value / 65535.0f;
    }
    // An 8-bit integer channel is scaled by 255, so 128 becomes about 0.502.
    return pixel[channel] / 255.0f;
}

// Negative values and NaN give 0, since !(value > 0) holds for both; 1.0 and above give 255.
// Anything else is truncated, so 0.5 becomes 127.
int ToByte(float value) {
    if (!(value > 0.0f)) return 0;
    if (value >= 1.0f) return 255;
    return (int)(value * 255.0f);
}

// Right and bottom are exclusive, and the rectangle must not be empty. {0,0,640,480} fits a
// 640x480 target; {10,0,10,5} fails because it has no width.
bool RectInside(const RECT& rect, int width, int height) {
    return rect.left >= 0 && rect.left < rect.right && rect.right <= width && rect.top >= 0 &&
           rect.top < rect.bottom && rect.bottom <= height;
}

}  // namespace

int Graphics_Screen_LockDrawTarget(const RECT* rect, BaseImage* out, int target, int surface, int mipLevel,
                                   int readOnly, int partIndex) {
    if (rect == nullptr || out == nullptr) return -1;
    // Handle, surface and mip level all come from slot 0 as stored, so the -1 defaults below apply
    // only to an explicit target.
    if (target == -1) {
        const DrawTargetSlot& slot = GraphicsScreenState.DrawTargets[0];
        target = slot.Handle, surface = slot.Surface, mipLevel = slot.MipLevel;
    } else {
        if (surface == -1) surface = 0;
        if (mipLevel == -1) mipLevel = 0;
    }
    // A graph is bounded by the size of the chosen mip level, so a 256x128 graph at level 2 allows
    // 64x32. Screen codes give no record and keep the draw-target size.
    GraphHandleRecord* graph = Graphics_Screen_GetTargetGraphRecord(target);
    int width = GraphicsScreenState.DrawTargetWidth, height = GraphicsScreenState.DrawTargetHeight;
    if (graph != nullptr) Graphics_Image_ComputeMipLevelSize(graph->Width, graph->Height, mipLevel, &width, &height);
    if (!RectInside(*rect, width, height)) return -1;

    // If the back-end lock fails, the function returns before the locked flag is set, so a later
    // unlock makes no back-end call.
    if (GraphicsSystemState.DeviceValid) {
        if (Graphics_Dispatch_DrawScreen_Lock(rect, out, target, graph, surface, mipLevel, readOnly, partIndex) < 0)
            return -1;
    } else {
        const MEMIMG* image = TargetMemImg(graph);
        // The draw-target size may differ from the memory image, so the rectangle is checked
        // against the image itself.
        if (!MemImg_IsValid(image) || rect->right > image->width || rect->bottom > image->height) return -1;
        const MemImgBody* body = image->body;
        *out = {};
        out->format = *body->format;
        out->pitch = body->pitch;
        // The pointer starts at the rectangle's top-left corner and the pitch stays the full row
        // pitch. With top 2, left 3, pitch 2560 and 4 bytes per pixel, the offset is 5132. The
        // 64-bit product keeps top times pitch from overflowing.
        out->pixels = static_cast<uint8_t*>(image->pixels) + static_cast<int64_t>(rect->top) * body->pitch +
                      static_cast<int64_t>(rect->left) * body->format->bytesPerPixel;
        out->width = rect->right - rect->left;
        out->height = rect->bottom - rect->top;
    }
    // Set on both paths; Unlock reads it to decide whether the back-end must be called.
    GraphicsSystemState.DrawTargetLocked = 1;
    return 0;
}

int Graphics_Screen_PresentLayered() {
    DrawTargetSlot& slot = GraphicsScreenState.DrawTargets[0];
    const DrawTargetSlot saved = slot;
    // Both the slot and the size are overwritten below: locking with -1 reads slot 0, and a screen
    // code is bounded by the draw-target size.
    const int savedWidth = GraphicsScreenState.DrawTargetWidth, savedHeight = GraphicsScreenState.DrawTargetHeight;
    int width = 0, height = 0;
    GetMainScreenSize(&width, &height);
    slot = {DRAW_SCREEN_BACK, 0, 0};
    GraphicsScreenState.DrawTargetWidth = width;
    GraphicsScreenState.DrawTargetHeight = height;
    const RECT whole = {0, 0, width, height};
    BaseImage image = {};
    // -1 picks the back screen just placed in slot 0, with surface and mip 0; the lock is
    // read-only.
    const int locked = Graphics_Screen_LockDrawTarget(&whole, &image, -1, 0, 0, 1, 0);
    if (locked == 0) {
        Window_UpdateLayeredFromBackBuffer(&image, nullptr, nullptr, 0, 0);
        Graphics_Screen_UnlockDrawTarget();
    }
    // Restored whether or not the lock worked.
    slot = saved;
    GraphicsScreenState.DrawTargetWidth = savedWidth;
    GraphicsScreenState.DrawTargetHeight = savedHeight;
    return locked < 0 ? -1 : 0;
}

int Graphics_Screen_LockedPixelColour(const BaseImage* image, uint32_t* colour) {
    const ColorFormatDesc& format = image->format;
    const uint8_t* pixel = (const uint8_t*)image->pixels;
    if (pixel == nullptr) return -1;
    int r = 0, g = 0, b = 0;
    // A channel the format lacks counts as full. A one-channel 8-bit pixel of 64 gives 0xFF40FFFF.
    if (format.channelCount != 0) {
        // Channels the format lacks count as full.
        float channels[3] = {1.0f, 1.0f, 1.0f};
        for (int c = 0; c < 3 && c < format.channelCount; ++c)
            channels[c] = ChannelValue(pixel, c, format.channelBits, format.isFloat);
        r = ToByte(channels[0]), g = ToByte(channels[1]), b = ToByte(channels[2]);
    } else if (format.bitDepth == 16 || format.bitDepth == 32) {
        uint32_t value = 0;
        // Copies 2 or 4 bytes into the start of the zeroed value before unpacking.
        memcpy(&value, pixel, (size_t)format.bitDepth / 8);
        BaseImage_ColorFormat_UnpackColor(&format, value, &r, &g, &b, nullptr);
    } else {
        return -1;
    }
    *colour = 0xFF000000u | (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b;
    return 0;
}

int Graphics_Screen_UnlockDrawTarget() {
    // Only a back-end lock needs releasing. The flag is cleared in every case, so a second call
    // does nothing.
    if (GraphicsSystemState.DrawTargetLocked && GraphicsSystemState.DeviceValid) Graphics_Dispatch_DrawScreen_Unlock();
    GraphicsSystemState.DrawTargetLocked = 0;
    return 0;
}

int CopyDrawScreenToGraph(int x1, int y1, int x2, int y2, int graph) {
    const GraphHandleRecord* destination = Graphics_Image_GetGraphRecord(graph, 0);
    if (destination == nullptr) return -1;
    // The sizes are taken in 64 bits so x2 - x1 cannot overflow. (10,20)-(74,84) needs a graph of
    // exactly 64x64; the copy lands at (0,0) of the graph, from slot 0's surface and mip level.
    const int64_t width = static_cast<int64_t>(x2) - x1, height = static_cast<int64_t>(y2) - y1;
    if (destination->Width != width || destination->Height != height) return -1;
    const DrawTargetSlot& slot = GraphicsScreenState.DrawTargets[0];
    return Graphics_Image_CopyDrawTargetToGraph(slot.Handle, slot.Surface, slot.MipLevel, x1, y1, x2, y2, 0, 0, graph);
}

int ReadDrawScreenPixelWithStatus(int x, int y, int* status) {
    // Starting at -1 makes every early return report failure.
    if (status) *status = -1;
    if (x < 0 || y < 0 || x >= GraphicsScreenState.DrawTargetWidth || y >= GraphicsScreenState.DrawTargetHeight)
        return -1;
    if (GraphicsSystemState.DeviceValid) return Graphics_Dispatch_DrawScreen_GetPixelWithStatus(x, y, status);
    const int target = GraphicsScreenState.DrawTargets[0].Handle;
    GraphHandleRecord* graph = Graphics_Screen_GetTargetGraphRecord(target);
    // A non-negative handle with no record is a dead graph. Negative codes read the main software
    // screen.
    if (graph == nullptr && target >= 0) return -1;
    const MEMIMG* image = TargetMemImg(graph);
    const int bits = Graphics_SoftScreen_BitsPerPixel(image);
    if (bits != 16 && bits != 32) return -1;
    const int64_t pixel = Graphics_SoftScreen_GetPixel(image, x, y);
    if (pixel < 0) return -1;
    if (status) *status = 0;
    // Keeps the low 32 bits, so a white 32-bit pixel 0xFFFFFFFF comes back as -1 and only `status`
    // tells it from a failure.
    return static_cast<int>(static_cast<uint32_t>(pixel));
}

int ReadDrawScreenPixel(int x, int y) { return ReadDrawScreenPixelWithStatus(x, y, nullptr); }

}  // namespace Vantrel
