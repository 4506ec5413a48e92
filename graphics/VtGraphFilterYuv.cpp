// YUV-to-RGB conversion of a luminance graph and its chrominance graph (plain and with the alpha
// picture in the right half) in 15-bit fixed point over ARGB8 work images, and the screen-space
// ambient occlusion filter, which only a Direct3D 11 device draws. Stands on the filter framework.
#include "graphics/VtGraphFilter.h"
#include "graphics/VtGraphFilterPixel.h"
#include "graphics/VtGraphicsDispatch.h"

namespace Vantrel {

// Sums are 15-bit fixed point, so 8355840 is 255 << 15, the largest sum that still maps into a
// byte. Negative sums give 0, larger ones 255, and the rest are shifted down; for example, 1000000
// >> 15 gives 30.
int GraphFilter_YuvClamp(int32_t sum)
{
    if (sum < 0) return 0;
    if (sum > 8355840) return 255;
    return sum >> 15;
}

// One pixel: Y from the source's blue byte, U and V from the UV pixel's blue and green bytes; alpha
// 255, or for the alpha layout the red conversion of the right half's Y and V.
static inline void GraphFilter_YuvPixel(const uint8_t* y, const uint8_t* uv, const uint8_t* alphaY,
                                        const uint8_t* alphaUv, uint8_t* out)
{
    // Y is scaled by 32768 to match the coefficients: 58064/32768 ≈ 1.772 on U for blue,
    // 45940/32768 ≈ 1.402 on V for red, and green subtracts both. With Y=128 and U=V=128, every
    // channel is 4194304 >> 15 = 128. The bytes are written as B, G, R, A.
    const int32_t luma = y[0] * 32768;
    const int32_t u = uv[0] - 128, v = uv[1] - 128;
    out[0] = (uint8_t)GraphFilter_YuvClamp(luma + 58064 * u);
    out[1] = (uint8_t)GraphFilter_YuvClamp(luma - 11272 * u - 23396 * v);
    out[2] = (uint8_t)GraphFilter_YuvClamp(luma + 45940 * v);
    // For the alpha layout, the alpha byte is the red result of the right half's Y and V, so a
    // grey alpha picture comes through as its luminance.
    out[3] = alphaY == nullptr ? 255 : (uint8_t)GraphFilter_YuvClamp(alphaY[0] * 32768 + 45940 * (alphaUv[1] - 128));
}

int GraphFilter_YuvToRgb(GraphFilterContext* context, int uvGraph)
{
    // With a device, the whole conversion is handed to the back-end and the software path below is
    // skipped.
    if (GraphFilter_UseDevice()) {
        return Graphics_Dispatch_GraphFilter_YuvToRgb(context, uvGraph) < 0 ? -1 : 0;
    }
    const bool alphaLayout = context->Kind == YuvToRgbRra || context->Kind == YuvToRgbUvRra;
    int sourceWidth = 0, sourceHeight = 0;
    GraphHandleRecord* record = nullptr;
    // The source must answer through the handle seam; otherwise nothing is begun and -1 is
    // returned.
    if (GraphFilter_Seams.QueryHandle == nullptr ||
        GraphFilter_Seams.QueryHandle(context->PassSource, &sourceWidth, &sourceHeight, &record) ==
            GraphFilter_HandleNone)
        return -1;
    if (alphaLayout) {
        // The alpha layout requires the filtered rectangle to be exactly the left half of the
        // source. For example, with a 256x128 source it must be (0,0)-(128,128).
        if (context->X1 != 0 || context->Y1 != 0 || context->X2 != sourceWidth / 2 || context->Y2 != sourceHeight)
            return -1;
        const BaseImageRect whole = {0, 0, sourceWidth, sourceHeight};
        // The whole source rectangle is passed so that SourceImage also holds the right half,
        // where the alpha picture lies.
        if (GraphFilter_Software_Begin(context, 1, -1, -1, &whole) != 0) return -1;
    } else if (GraphFilter_Software_Begin(context, 1, -1, -1, nullptr) != 0) {
        return -1;
    }
    BaseImage uvImage;
    // When the UV graph cannot be read, the destination is released and its pointer cleared before
    // the software pass is closed.
    if (GraphFilter_ReadGraphToImage(uvGraph, &uvImage, nullptr) != 0) {
        BaseImage_Release(&context->DestImage);
        context->DestImage.pixels = nullptr;
        GraphFilter_Software_End(context);
        return -1;
    }
    const int w = context->X2 - context->X1, h = context->Y2 - context->Y1;
    const int uw = uvImage.width, uh = uvImage.height;
    int blockW = 0, blockH = 0;
    // The UV size picks how many Y pixels share one UV pixel. For example, a 640x480 source with
    // 320x240 UV gives 2x2 blocks. Any other size leaves blockW at 0, so no pixel is converted but
    // the pass is still ended.
    if (uw == sourceWidth && uh == sourceHeight) blockW = 1, blockH = 1;
    else if (uw == sourceWidth / 2 && uh == sourceHeight / 2) blockW = 2, blockH = 2;
    else if (uw == sourceWidth / 2 && uh == sourceHeight) blockW = 2, blockH = 1;
    else if (uw == sourceWidth && uh == sourceHeight / 2) blockW = 1, blockH = 2;
    else if (uw == sourceWidth / 4 && uh == sourceHeight) blockW = 4, blockH = 1;
    if (blockW != 0) {
        const int alphaShiftY = context->SourceImage.width / 2;
        const int alphaShiftUv = uw / 2;
        const BaseImage* source = &context->SourceImage;
        // Integer division drops a trailing partial block, and the loops also stop at the UV
        // image's size.
        const int blocksX = w / blockW, blocksY = h / blockH;
        for (int j = 0; j < blocksY && j < uh; j++) {
            const uint8_t* uvRow = GraphFilter_Row(&uvImage, j);
            for (int i = 0; i < blocksX && i < uw; i++) {
                const uint8_t* uv = uvRow + i * 4;
                // The right-half UV pixel sits half the UV width further on. It is null once it
                // would fall past the UV image.
                const uint8_t* alphaUv = alphaLayout && i + alphaShiftUv < uw ? uv + alphaShiftUv * 4 : nullptr;
                for (int dy = 0; dy < blockH; dy++) {
                    const int y = j * blockH + dy;
                    const uint8_t* yRow = GraphFilter_Row(source, y);
                    uint8_t* outRow = GraphFilter_Row(&context->DestImage, y);
                    for (int dx = 0; dx < blockW; dx++) {
                        const int x = i * blockW + dx;
                        const uint8_t* alphaY = alphaUv && x + alphaShiftY < source->width ? yRow + (x + alphaShiftY) * 4
                                                                                         : nullptr;
                        // In the alpha layout, a pixel with no right-half counterpart is skipped
                        // and keeps whatever the destination already held.
                        if (alphaLayout && alphaY == nullptr) continue;
                        GraphFilter_YuvPixel(yRow + x * 4, uv, alphaY, alphaUv, outRow + x * 4);
                    }
                }
            }
        }
    }
    BaseImage_Release(&uvImage);
    return GraphFilter_Software_End(context);
}

int GraphFilter_Ssao(GraphFilterContext* context, int depthGraph, float p1, float p2, float p3, float p4, int color,
                     float mix, int mixGraph)
{
    // Without a device, the filter does nothing and still reports success.
    if (!GraphFilter_UseDevice()) return 0;
    return Graphics_Dispatch_GraphFilter_Ssao(context, depthGraph, p1, p2, p3, p4, color, mix, mixGraph) < 0 ? -1 : 0;
}

}  // namespace Vantrel
