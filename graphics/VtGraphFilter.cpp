// Graph filter framework: the three public entry points, the dispatcher (handle checks, clipping,
// parameter parsing, the pass loop), the software road's image set-up and write-back, and the
// filter shader cache. Stands on the graph-handle seams, the graphics state and the base images.
#include "graphics/VtGraphFilter.h"

#include <cstring>
#include <initializer_list>

#include "foundation/VtLog.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsDispatch.h"
#include "graphics/VtGraphicsImage.h"
#include "movie/VtMovie.h"
#include "image/VtBaseImageStart.h"

namespace Vantrel {

// The default seam table, built from the graph-handle query, read, write and multisample-target
// functions; it is only a starting value and is never called directly.
const GraphFilterSeams GraphFilter_GraphSeams = {
    GraphFilter_Graph_QueryHandle, GraphFilter_Graph_Read, GraphFilter_Graph_Write, GraphFilter_Graph_MsaaDrawTarget,
};
// The seam table that every query, read, write and multisample-target lookup in this file goes
// through; each of the four is checked for null before it is called, so a caller can blank or
// replace a seam to reroute or disable that step.
GraphFilterSeams GraphFilter_Seams = GraphFilter_GraphSeams;
// Shader handle cache, one entry per slot; after a reset every entry holds -1.
int32_t GraphFilter_ShaderHandles[GraphFilter_ShaderSlotCount];

// Empties every shader slot and drops the level gamma graph in the same call, so neither cache
// outlives the other; it always returns 0.
int GraphFilter_ResetShaderHandles()
{
    for (int i = 0; i < GraphFilter_ShaderSlotCount; i++) GraphFilter_ShaderHandles[i] = -1;
    GraphFilter_LevelGammaGraph_Forget();
    return 0;
}

// Only an exact ShadersUsable value of 1 selects the device road; any other value means the
// software road, and the pass loop uses this to decide whether a pass counts as drawn.
int GraphFilter_UseDevice() { return GraphicsSystemState.ShadersUsable == 1 ? 1 : 0; }

// A source or blend graph that shows a movie brings its frame up to date first.
static void GraphFilter_UpdateMovie(const GraphHandleRecord* record)
{
    // A null record, a record without an Orig, or a movie handle of -1 means there is no movie and
    // nothing is updated.
    if (record != nullptr && record->Orig != nullptr && record->Orig->movie != -1) Movie_Update(record->Orig->movie, 0);
}

// Zeroes the outputs before the seam is asked, so on any failure the caller sees 0×0 and a null
// record. A missing seam reports HandleNone. When the caller wants no record, a local dummy is
// passed instead, so the seam always gets a writable record pointer.
static int GraphFilter_QueryHandle(int handle, int* width, int* height, GraphHandleRecord** record)
{
    *width = 0;
    *height = 0;
    if (record) *record = nullptr;
    if (GraphFilter_Seams.QueryHandle == nullptr) return GraphFilter_HandleNone;
    GraphHandleRecord* dummy = nullptr;
    return GraphFilter_Seams.QueryHandle(handle, width, height, record ? record : &dummy);
}

// Snaps a requested divisor to 1, 2, 4 or 8 by rounding up: 0 or negative gives 1, 3 gives 4, 5
// and 100 both give 8.
int GraphFilter_DownScaleDivisor(int value)
{
    if (value <= 1) return 1;
    if (value == 2) return 2;
    if (value <= 4) return 4;
    return 8;
}

// ---------------------------------------------------------------------------------------------
// Reading and writing graphs
// ---------------------------------------------------------------------------------------------

int GraphFilter_ReadGraphToImage(int graph, BaseImage* out, const BaseImageRect* rect)
{
    // Nulled first so that every early failure leaves the caller with no buffer to release.
    out->pixels = nullptr;
    int width = 0, height = 0;
    // The back screen has no handle, so its size comes from the main screen; every other handle
    // must be a true graph, not merely any known handle kind.
    if (graph == DRAW_SCREEN_BACK) {
        GetMainScreenSize(&width, &height);
    } else if (GraphFilter_QueryHandle(graph, &width, &height, nullptr) != GraphFilter_HandleGraph) {
        return -1;
    }
    BaseImageRect whole = {0, 0, width, height};
    if (rect == nullptr) rect = &whole;
    if (rect->right < rect->left || rect->bottom < rect->top) return -1;
    if (BaseImage_CreateARGB8(rect->right - rect->left, rect->bottom - rect->top, out) != 0) return -1;
    // A read that fails, or a missing read seam, releases the new image and nulls it, so the
    // caller never holds a freed buffer.
    if (GraphFilter_Seams.ReadGraph == nullptr || GraphFilter_Seams.ReadGraph(graph, rect, out) != 0) {
        BaseImage_Release(out);
        out->pixels = nullptr;
        return -1;
    }
    return 0;
}

// Accepts an image that was never created, which lets the failure paths release all three context
// images no matter how far set-up got.
static void GraphFilter_ReleaseImage(BaseImage* image)
{
    if (image->pixels != nullptr) BaseImage_Release(image);
    image->pixels = nullptr;
}

// Clears row by row through the pitch, so only width×4 bytes per row are zeroed and any padding
// past them is left alone.
static void GraphFilter_ClearImage(BaseImage* image)
{
    for (int y = 0; y < image->height; y++)
        memset(static_cast<uint8_t*>(image->pixels) + (int64_t)y * image->pitch, 0, (size_t)image->width * 4);
}

// The source rectangle of a DownScale run that filters a graph into itself is left transparent black.
static int GraphFilter_ClearSourceRect(GraphFilterContext* context)
{
    // The cleared image is the source rectangle's size and is written at X1,Y1 of the pass source;
    // a failed create or a missing write seam makes this return -1.
    BaseImage clear;
    if (BaseImage_CreateARGB8(context->X2 - context->X1, context->Y2 - context->Y1, &clear) != 0) return -1;
    GraphFilter_ClearImage(&clear);
    int result = GraphFilter_Seams.WriteGraph ? GraphFilter_Seams.WriteGraph(context->PassSource, context->X1,
                                                                               context->Y1, &clear)
                                              : -1;
    BaseImage_Release(&clear);
    return result;
}

// Reads the source rectangle, optionally the blend image, and a destination image into the context
// for a software body. By default the destination is as large as the source rectangle; when width
// and height are both non-negative they set it instead. For example, a 100×60 rectangle with width
// 50 and height 30 still reads the full 100×60 source but makes a 50×30 destination.
int GraphFilter_Software_Begin(GraphFilterContext* context, int newDestination, int width, int height,
                               const BaseImageRect* rect)
{
    BaseImageRect sourceRect = {context->X1, context->Y1, context->X2, context->Y2};
    if (rect != nullptr) sourceRect = *rect;
    int w = sourceRect.right - sourceRect.left;
    int h = sourceRect.bottom - sourceRect.top;
    if (width >= 0 && height >= 0) {
        w = width;
        h = height;
    }
    context->SoftWidth = w;
    context->SoftHeight = h;
    // Nulled before any read so that the failed label can release all three images safely.
    context->SourceImage.pixels = nullptr;
    context->BlendImage.pixels = nullptr;
    context->DestImage.pixels = nullptr;

    if (GraphFilter_ReadGraphToImage(context->PassSource, &context->SourceImage, &sourceRect) != 0) goto failed;
    // The blend image is read at the source rectangle's coordinates, not at BlendX and BlendY.
    if (context->BlendFlag &&
        GraphFilter_ReadGraphToImage(context->BlendGraph, &context->BlendImage, &sourceRect) != 0)
        goto failed;
    if (newDestination) {
        // Cleared, so that no pixel a body leaves alone carries old memory into the graph.
        if (BaseImage_CreateARGB8(w, h, &context->DestImage) != 0) goto failed;
        GraphFilter_ClearImage(&context->DestImage);
    } else {
        BaseImageRect destRect = {context->DestX, context->DestY, context->DestX + w, context->DestY + h};
        if (GraphFilter_ReadGraphToImage(context->PassOutput, &context->DestImage, &destRect) != 0) goto failed;
    }
    return 0;

failed:
    GraphFilter_ReleaseImage(&context->SourceImage);
    GraphFilter_ReleaseImage(&context->BlendImage);
    GraphFilter_ReleaseImage(&context->DestImage);
    return -1;
}

// Releases the source and blend images and writes the destination image back to the pass output at
// DestX,DestY. A null destination means Begin failed or End already ran, and that counts as
// success. The destination image is released whether or not the write succeeds.
int GraphFilter_Software_End(GraphFilterContext* context)
{
    GraphFilter_ReleaseImage(&context->SourceImage);
    GraphFilter_ReleaseImage(&context->BlendImage);
    if (context->DestImage.pixels == nullptr) return 0;
    int result = 0;
    // An in-place DownScale clears the whole source rectangle before the smaller result is
    // written, so the order matters: writing first would let the clear wipe the result. The
    // clear's own result is not checked.
    if (context->PassOutput != DRAW_SCREEN_BACK && context->BlendFlag == 0 &&
        context->Kind == DownScale && context->PassOutput == context->PassSource &&
        context->PassIndex == 0)
        GraphFilter_ClearSourceRect(context);
    if (GraphFilter_Seams.WriteGraph == nullptr ||
        GraphFilter_Seams.WriteGraph(context->PassOutput, context->DestX, context->DestY, &context->DestImage) != 0)
        result = -1;
    GraphFilter_ReleaseImage(&context->DestImage);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------------------------

static FloatColor GraphFilter_ColorFromCode(int code, int alpha)
{
    // Splits the colour code into 0–255 channels and scales each, and the alpha, to 0..1; for
    // example an alpha of 255 becomes 1.0.
    int r = 0, g = 0, b = 0;
    SplitColorCode((unsigned int)code, &r, &g, &b);
    return FloatColor{r / 255.0f, g / 255.0f, b / 255.0f, alpha / 255.0f};
}

// The parameters of kinds 3 to 10 and their premultiplied forms 21 to 28.
static int GraphFilter_BaseKind(int kind) { return kind >= BrightClipPma ? kind - 18 : kind; }

// Reads each kind's variadic arguments in the order the caller must pass them: integers as int,
// fractional values as double, since float arguments are promoted. Reading more arguments than the
// caller passed is undefined, so the argument lists per kind must stay in step with every caller.
// The function always returns 0.
static int GraphFilter_ParseParams(int kind, GraphFilterParams* p, va_list args)
{
    switch (GraphFilter_BaseKind(kind)) {
    case Mono:
        // Maps 0–255 to 0–100: 255 gives 100 and 128 gives about 50.2; the same scaling is used
        // for saturation and brightness below.
        p->MonoCb = va_arg(args, int) * 100 / 255.0f;
        p->MonoCr = va_arg(args, int) * 100 / 255.0f;
        break;
    case Gauss:
        p->GaussWidth = va_arg(args, int);
        // Strength is in hundredths: 100 gives 1.0.
        p->GaussStrength = va_arg(args, int) / 100.0f;
        break;
    case BrightClip: {
        p->BrightClipCompare = va_arg(args, int);
        p->BrightClipThreshold = (float)va_arg(args, int);
        p->BrightClipFill = va_arg(args, int);
        // Colour and alpha are always read even when fill is off, so the argument list stays
        // aligned; with fill off the fill colour keeps its zeroed value.
        const int color = va_arg(args, int);
        const int alpha = va_arg(args, int);
        if (p->BrightClipFill != 0) p->BrightClipFillColor = GraphFilter_ColorFromCode(color, alpha);
        break;
    }
    case BrightScale:
        p->BrightScaleMin = va_arg(args, int);
        p->BrightScaleMax = va_arg(args, int);
        break;
    case Hsb:
        p->HsbType = va_arg(args, int);
        p->HsbHue = (float)va_arg(args, int);
        p->HsbSaturation = va_arg(args, int) * 100 / 255.0f;
        p->HsbBrightness = va_arg(args, int) * 100 / 255.0f;
        break;
    case Level:
        p->LevelMin = (float)va_arg(args, int);
        p->LevelMax = (float)va_arg(args, int);
        // Gamma is in hundredths: 100 gives 1.0 and 250 gives 2.5.
        p->LevelGamma = va_arg(args, int) / 100.0f;
        p->LevelOutMin = (float)va_arg(args, int);
        p->LevelOutMax = (float)va_arg(args, int);
        break;
    case TwoColor: {
        p->TwoColorThreshold = (float)va_arg(args, int);
        const int color1 = va_arg(args, int);
        const int alpha1 = va_arg(args, int);
        const int color2 = va_arg(args, int);
        const int alpha2 = va_arg(args, int);
        p->TwoColor1 = GraphFilter_ColorFromCode(color1, alpha1);
        p->TwoColor2 = GraphFilter_ColorFromCode(color2, alpha2);
        break;
    }
    case GradientMap:
        p->GradientGraph = va_arg(args, int);
        p->GradientReverse = va_arg(args, int);
        break;
    case Replacement: {
        uint32_t bytes[8];
        // Only the low byte of each argument is kept, so 256 becomes 0. With r=0x10, g=0x20,
        // b=0x30 and a=0xFF the target packs to 0xFF102030.
        for (int i = 0; i < 8; i++) bytes[i] = (uint32_t)va_arg(args, int) & 0xFF;
        // r, g, b, a stored as the bytes B, G, R, A in memory order.
        p->ReplaceTarget = bytes[2] | bytes[1] << 8 | bytes[0] << 16 | bytes[3] << 24;
        // Arguments five to eight build the replacement colour in the same layout as the target.
        p->ReplaceColor = bytes[6] | bytes[5] << 8 | bytes[4] << 16 | bytes[7] << 24;
        break;
    }
    case YuvToRgb:
    case YuvToRgbRra:
        // Plain YUV kinds take no argument; -1 marks the absent UV graph, and the sampled-graph
        // lookup then reports none.
        p->UvGraph = -1;
        break;
    case YuvToRgbUv:
    case YuvToRgbUvRra:
        p->UvGraph = va_arg(args, int);
        break;
    case Bicubic:
    case Lanczos3:
        p->ScaleWidth = va_arg(args, int);
        p->ScaleHeight = va_arg(args, int);
        break;
    case Ssao:
        p->SsaoDepthGraph = va_arg(args, int);
        for (int i = 0; i < 4; i++) p->SsaoParam[i] = (float)va_arg(args, double);
        p->SsaoColor = va_arg(args, int);
        p->SsaoMix = (float)va_arg(args, double);
        // No separate mix graph is read; the depth graph is used for both roles.
        p->SsaoMixGraph = p->SsaoDepthGraph;
        break;
    case FloatColorScale:
        for (int i = 0; i < 8; i++) p->FloatColorScale[i] = (float)va_arg(args, double);
        break;
    // Every other kind reads nothing here.
    default:
        break;
    }
    return 0;
}

// The UV graph of kinds 14 and 16 must be the source's size, half or a quarter of it in each axis.
static int GraphFilter_CheckUvSize(int uvGraph, int sourceWidth, int sourceHeight)
{
    int uvWidth = 0, uvHeight = 0;
    // The UV graph must be a true graph. The axes are checked independently with integer division:
    // a 1920×1080 source accepts widths 1920, 960 or 480 and heights 1080, 540 or 270, so 960×1080
    // passes, and a 101-wide source accepts 101, 50 or 25.
    if (GraphFilter_QueryHandle(uvGraph, &uvWidth, &uvHeight, nullptr) != GraphFilter_HandleGraph) return -1;
    const bool widthFits = uvWidth == sourceWidth || uvWidth == sourceWidth / 2 || uvWidth == sourceWidth / 4;
    const bool heightFits = uvHeight == sourceHeight || uvHeight == sourceHeight / 2 || uvHeight == sourceHeight / 4;
    return widthFits && heightFits ? 0 : -1;
}

// The image a run's passes sample beside its source, -1 for none.
static int GraphFilter_SampledGraph(int blendFlag, int kind, int blendGraph, const GraphFilterParams* p)
{
    // A blend run always samples its blend graph. Otherwise the premultiplied forms map to their
    // base kind and share its sampled graph.
    if (blendFlag) return blendGraph;
    switch (GraphFilter_BaseKind(kind)) {
    case GradientMap: return p->GradientGraph;
    case YuvToRgbUv:
    case YuvToRgbUvRra: return p->UvGraph;
    case Ssao: return p->SsaoDepthGraph;
    default: return -1;
    }
}

// Whether the run's destination is an image its passes sample (the source or the sampled graph), or a
// graph showing the same full image as one of them (one derived from it, or the one it was derived from).
static int GraphFilter_DestinationIsSampled(const GraphFilterContext* context)
{
    const int destination = context->Destination;
    // The back screen never counts as sampled.
    if (destination == DRAW_SCREEN_BACK) return 0;
    // Without a destination record only direct handle equality can match; negative handles are
    // skipped, and a handle whose query fails never matches through the Orig.
    const GraphOrigRecord* shown = context->DestRecord != nullptr ? context->DestRecord->Orig : nullptr;
    for (const int image : {context->Source, context->SampledGraph}) {
        if (image < 0) continue;
        if (image == destination) return 1;
        int width = 0, height = 0;
        GraphHandleRecord* record = nullptr;
        if (shown != nullptr && GraphFilter_QueryHandle(image, &width, &height, &record) == GraphFilter_HandleGraph &&
            record != nullptr && record->Orig == shown)
            return 1;
    }
    return 0;
}

static int GraphFilter_RunBody(GraphFilterContext* context, const GraphFilterParams* p)
{
    // Blend kinds are dispatched on the kind itself, not its base kind. RGBA mix takes the four
    // selectors parsed earlier, and every other blend kind gets a premultiplied flag of 1 inside
    // the BlendNormalPma..BlendMultipleAOnlyPma range.
    const int kind = context->Kind;
    if (context->BlendFlag) {
        if (kind == BlendRgbaMix || kind == BlendRgbaMixPma)
            return GraphFilter_BlendRGBAMix(context, p->RgbaMixSelector[0], p->RgbaMixSelector[1],
                                            p->RgbaMixSelector[2], p->RgbaMixSelector[3],
                                            kind == BlendRgbaMixPma ? 1 : 0);
        return GraphFilter_Blend(context, kind >= BlendNormalPma && kind <= BlendMultipleAOnlyPma ? 1 : 0);
    }
    // Filter kinds from BrightClipPma upward are the premultiplied forms, but only the bodies that
    // take a flag receive it.
    const int pma = kind >= BrightClipPma ? 1 : 0;
    switch (GraphFilter_BaseKind(kind)) {
    case Mono: return GraphFilter_Mono(context, p->MonoCb, p->MonoCr);
    case Gauss: return GraphFilter_Gauss(context, p->GaussWidth, p->GaussStrength);
    case DownScale: return GraphFilter_DownScale(context, context->Divisor);
    case BrightClip:
        return GraphFilter_BrightClip(context, p->BrightClipCompare, p->BrightClipThreshold, p->BrightClipFill,
                                      &p->BrightClipFillColor, pma);
    case BrightScale: return GraphFilter_BrightScale(context, p->BrightScaleMin, p->BrightScaleMax, pma);
    case Hsb:
        return GraphFilter_Hsb(context, p->HsbType, p->HsbHue, p->HsbSaturation, p->HsbBrightness, pma);
    case Invert: return GraphFilter_Invert(context, pma);
    case Level:
        return GraphFilter_Level(context, p->LevelMin, p->LevelMax, p->LevelGamma, p->LevelOutMin, p->LevelOutMax,
                                 pma);
    case TwoColor:
        return GraphFilter_TwoColor(context, p->TwoColorThreshold, &p->TwoColor1, &p->TwoColor2, pma);
    case GradientMap:
        return GraphFilter_GradientMap(context, p->GradientGraph, p->GradientReverse, pma);
    case Replacement: return GraphFilter_Replacement(context, p->ReplaceTarget, p->ReplaceColor, pma);
    case PremultipliedAlpha: return GraphFilter_PremultipliedAlpha(context);
    case InterpolatedAlpha: return GraphFilter_InterpolatedAlpha(context);
    case YuvToRgb:
    case YuvToRgbUv:
    case YuvToRgbRra:
    case YuvToRgbUvRra: return GraphFilter_YuvToRgb(context, p->UvGraph);
    case Bicubic: return GraphFilter_Bicubic(context, p->ScaleWidth, p->ScaleHeight);
    case Lanczos3: return GraphFilter_Lanczos3(context, p->ScaleWidth, p->ScaleHeight);
    case Ssao:
        return GraphFilter_Ssao(context, p->SsaoDepthGraph, p->SsaoParam[0], p->SsaoParam[1], p->SsaoParam[2],
                                p->SsaoParam[3], p->SsaoColor, p->SsaoMix, p->SsaoMixGraph);
    case FloatColorScale: return GraphFilter_FloatColorScale(context, p->FloatColorScale);
    // A kind with no body fails the pass with -1.
    default: return -1;
    }
}

// ---------------------------------------------------------------------------------------------
// Dispatcher
// ---------------------------------------------------------------------------------------------

int GraphFilter_ExecuteV(int blendFlag, int source, int blendGraph, int destination, int blendRatio, int kind, int x1,
                         int y1, int x2, int y2, int blendX, int blendY, int blendRectFlag, int blendX2, int blendY2,
                         int blendScaleFlag, int destX, int destY, va_list args)
{
    // Zeroing both structures means every field not set below, such as DrawnPasses, the record
    // pointers and the image buffers, starts at zero or null.
    GraphFilterContext context;
    memset(&context, 0, sizeof(context));
    GraphFilterParams params;
    memset(&params, 0, sizeof(params));

    // 1-3: the handles.
    int sourceWidth = 0, sourceHeight = 0;
    // The source may be any known handle kind, while the blend graph below must be a true graph;
    // the records filled here serve the movie update and the sampled-destination check.
    if (GraphFilter_QueryHandle(source, &sourceWidth, &sourceHeight, &context.SourceRecord) ==
        GraphFilter_HandleNone)
        return -1;
    GraphFilter_UpdateMovie(context.SourceRecord);
    int destWidth = 0, destHeight = 0;
    if (destination == DRAW_SCREEN_BACK) {
        GetMainScreenSize(&destWidth, &destHeight);
    } else if (GraphFilter_QueryHandle(destination, &destWidth, &destHeight, &context.DestRecord) ==
               GraphFilter_HandleNone) {
        return -1;
    }
    // The multisample draw target is looked up once per run, before any pass.
    if (GraphFilter_Seams.MsaaDrawTarget) context.MsaaTargetRecord = GraphFilter_Seams.MsaaDrawTarget();

    // 4-5: the rectangle and the kind.
    if (x1 >= x2 || y1 >= y2) return -1;
    double scaleX = 1.0, scaleY = 1.0;
    // The blend scale is the blend rectangle's size over the source rectangle's size, taken before
    // clipping. For example, a 100-wide source with a 200-wide blend rectangle gives scaleX 2, and
    // without both flags the scale stays 1.
    if (blendFlag) {
        int blendWidth = 0, blendHeight = 0;
        if (GraphFilter_QueryHandle(blendGraph, &blendWidth, &blendHeight, &context.BlendRecord) !=
            GraphFilter_HandleGraph)
            return -1;
        GraphFilter_UpdateMovie(context.BlendRecord);
        if (kind < 0 || kind >= GraphBlend_KindCount) return -1;
        if (blendRectFlag && blendScaleFlag) {
            scaleX = (double)(blendX2 - blendX) / (x2 - x1);
            scaleY = (double)(blendY2 - blendY) / (y2 - y1);
        }
    } else if (kind < 0 || kind >= GraphFilter_KindCount) {
        return -1;
    }

    // 6: the ratio.
    const int ratio = blendRatio < 0 ? 0 : blendRatio > 255 ? 255 : blendRatio;
    // The ratio is clamped to 0..255 and then normalised: 300 gives 1.0 and -5 gives 0.
    context.BlendRatio = (float)ratio / 255.0f;

    // 7: clipping; the blend rectangle follows the source's own cuts.
    const bool moveBlend = blendFlag && blendRectFlag;
    // Each cut on one side moves the other side by the same amount, and the blend rectangle by
    // that amount times the scale. For example, x1=-10, destX=5 and scale 2 give x1=0, destX=15
    // and blendX raised by 20.
    if (x1 < 0) {
        if (moveBlend) blendX -= (int)(x1 * scaleX);
        destX -= x1;
        x1 = 0;
    }
    if (y1 < 0) {
        if (moveBlend) blendY -= (int)(y1 * scaleY);
        destY -= y1;
        y1 = 0;
    }
    if (destX < 0) {
        if (moveBlend) blendX -= (int)(destX * scaleX);
        x1 -= destX;
        destX = 0;
    }
    if (destY < 0) {
        if (moveBlend) blendY -= (int)(destY * scaleY);
        y1 -= destY;
        destY = 0;
    }
    // The right and bottom edges clip against the source size, and blendX2 and blendY2 shrink by
    // the overhang times the scale.
    if (x2 > sourceWidth) {
        if (moveBlend) blendX2 -= (int)((x2 - sourceWidth) * scaleX);
        x2 = sourceWidth;
    }
    if (y2 > sourceHeight) {
        if (moveBlend) blendY2 -= (int)((y2 - sourceHeight) * scaleY);
        y2 = sourceHeight;
    }
    // A rectangle that clipping leaves empty or off the destination returns 0, which means success
    // with nothing drawn, whereas bad input above returns -1.
    if (x2 <= x1 || y2 <= y1 || x1 >= sourceWidth || y1 >= sourceHeight || x2 <= 0 || y2 <= 0 ||
        destX >= destWidth || destY >= destHeight)
        return 0;
    int w = x2 - x1, h = y2 - y1;
    int divisor = 1;
    const bool downScale = !blendFlag && kind == DownScale;
    // For DownScale the divisor is the first variadic argument, read before any other parameter.
    // The clip keeps the reduced result inside the destination: with destWidth 100, destX 90, w 64
    // and divisor 4, 90+16 overflows, so w becomes 10×4=40.
    if (downScale) {
        divisor = GraphFilter_DownScaleDivisor(va_arg(args, int));
        params.DownScaleDivisor = divisor;
        if (destX + w / divisor > destWidth) {
            w = (destWidth - destX) * divisor;
            x2 = x1 + w;
        }
        if (destY + h / divisor > destHeight) {
            h = (destHeight - destY) * divisor;
            y2 = y1 + h;
        }
    } else {
        // Without a reduction the rectangle itself must fit: destWidth 100, destX 70 and w 50 give
        // w 30.
        if (destX + w > destWidth) {
            w = destWidth - destX;
            x2 = x1 + w;
        }
        if (destY + h > destHeight) {
            h = destHeight - destY;
            y2 = y1 + h;
        }
    }
    if (w <= 0 || h <= 0) return 0;
    // A rectangle narrower or lower than the divisor reduces to nothing: nothing is written, on the
    // device (whose in-place run would clear the source) as in software.
    if (downScale && (w / divisor == 0 || h / divisor == 0)) return 0;

    // 8: the parameters.
    if (blendFlag) {
        // Only RGBA mix reads arguments for a blend run: its four selectors.
        if (kind == BlendRgbaMix || kind == BlendRgbaMixPma)
            for (int i = 0; i < 4; i++) params.RgbaMixSelector[i] = va_arg(args, int);
    } else if (!downScale) {
        // The list is passed by value, so after ParseParams has read from it, args must not be
        // read again here; nothing below does. Only the two UV kinds get the size check.
        GraphFilter_ParseParams(kind, &params, args);
        if ((kind == YuvToRgbUv || kind == YuvToRgbUvRra) &&
            GraphFilter_CheckUvSize(params.UvGraph, sourceWidth, sourceHeight) != 0)
            return -1;
    }

    // 9: the context.
    context.BlendSampling = 1;
    context.OutputBlendMode = 0;
    context.BlendFlag = blendFlag ? 1 : 0;
    context.Kind = kind;
    // Non-blend runs carry -1 as the blend graph.
    context.BlendGraph = blendFlag ? blendGraph : -1;
    context.DownScaleFlag = downScale ? 1 : 0;
    context.X1 = x1;
    context.Y1 = y1;
    context.X2 = x2;
    context.Y2 = y2;
    context.Divisor = divisor;
    context.BlendX = blendX;
    context.BlendY = blendY;
    context.BlendRectFlag = blendRectFlag;
    context.BlendX2 = blendX2;
    context.BlendY2 = blendY2;
    context.BlendScaleFlag = blendScaleFlag;
    context.DestX = destX;
    context.DestY = destY;
    context.Source = source;
    context.Destination = destination;
    // The sampled graph needs the parsed params, and the destination check needs Source,
    // Destination, SampledGraph and DestRecord, so these two lines must follow everything above.
    context.SampledGraph = GraphFilter_SampledGraph(blendFlag, kind, blendGraph, &params);
    context.DestinationSampled = GraphFilter_DestinationIsSampled(&context);

    // 10: pass planning (without a device one pass into the destination).
    context.PassCount = 1;
    context.WorkTextureFlag = 0;
    Graphics_Dispatch_GraphFilter_RectBltSetup(&context, &params);
    // An offset between the source origin and the destination position sets the work texture flag
    // after set-up, so set-up cannot leave it clear in that case.
    if (x1 != destX || y1 != destY) context.WorkTextureFlag = 1;

    // 11: the pass loop. A body that fails makes the run fail and ends it: a later pass would read what
    // the failed one did not write, and no final copy is made.
    int result = 0;
    int lastResult = 0;
    // Passes chain: each pass's output becomes the next pass's source. If set-up routes pass 0
    // into a work graph, pass 1 reads that graph.
    int passSource = source;
    int lastOutput = destination;
    // A device pass that drew nothing (a kind without a body on the back-end in use) leaves its output
    // as an earlier run left it: no final copy may take that into the destination.
    bool undrawn = false;
    for (int pass = 0; pass < context.PassCount; pass++) {
        context.PassIndex = pass;
        // Before set-up the context shows the run's own ends; afterwards it shows what set-up
        // chose for this pass.
        context.PassSource = source;
        context.PassOutput = destination;
        int passOutput = destination;
        if (Graphics_Dispatch_GraphFilter_RectBltPassSetup(&context, &passSource, &passOutput) < 0) {
            result = -1;
            break;
        }
        int outWidth, outHeight;
        // A pass output other than the back screen must be a known handle, or the run fails before
        // the body runs.
        if (passOutput != DRAW_SCREEN_BACK &&
            GraphFilter_QueryHandle(passOutput, &outWidth, &outHeight, nullptr) == GraphFilter_HandleNone) {
            result = -1;
            break;
        }
        context.PassSource = passSource;
        context.PassOutput = passOutput;
        const int drawnBefore = context.DrawnPasses;
        const int bodyResult = GraphFilter_RunBody(&context, &params);
        // The software road always counts as drawn. On the device a pass counts only if the body
        // raised DrawnPasses.
        const bool drew = !GraphFilter_UseDevice() || context.DrawnPasses != drawnBefore;
        if (!drew) undrawn = true;
        if (bodyResult < 0) {
            lastResult = bodyResult;
            result = -1;
            lastOutput = passOutput;
            break;
        }
        // On the device an in-place DownScale clears the source rectangle once, after the first
        // pass has drawn; the software road does this inside Software_End instead.
        if (GraphFilter_UseDevice() && drew && downScale && source == destination && pass == 0)
            GraphFilter_ClearSourceRect(&context);
        lastOutput = passOutput;
        passSource = passOutput;
    }

    // 12: restore and the final copy.
    Graphics_Dispatch_GraphFilter_RestoreDrawState();
    // Finish sees the run's own source and destination again. It is given -1 when any pass drew
    // nothing, otherwise the last body result.
    context.PassSource = source;
    context.PassOutput = destination;
    // A final copy that fails loses the run's result: the call fails too.
    if (Graphics_Dispatch_GraphFilter_RectBltFinish(&context, lastOutput, undrawn ? -1 : lastResult) < 0)
        result = -1;
    return result;
}

// Variadic front end for ExecuteV; the kind's arguments follow destY.
int GraphFilter_Execute(int blendFlag, int source, int blendGraph, int destination, int blendRatio, int kind, int x1,
                        int y1, int x2, int y2, int blendX, int blendY, int blendRectFlag, int blendX2, int blendY2,
                        int blendScaleFlag, int destX, int destY, ...)
{
    va_list args;
    va_start(args, destY);
    const int result = GraphFilter_ExecuteV(blendFlag, source, blendGraph, destination, blendRatio, kind, x1, y1, x2,
                                            y2, blendX, blendY, blendRectFlag, blendX2, blendY2, blendScaleFlag, destX,
                                            destY, args);
    va_end(args);
    return result;
}

// Filters the whole graph in place, with the result at 0,0. The size query here only supplies the
// rectangle; ExecuteV repeats the handle checks.
int FilterGraph(int graph, int kind, ...)
{
    int width = 0, height = 0;
    if (GraphFilter_QueryHandle(graph, &width, &height, nullptr) == GraphFilter_HandleNone) return -1;
    va_list args;
    va_start(args, kind);
    const int result = GraphFilter_ExecuteV(0, graph, -1, graph, 0, kind, 0, 0, width, height, 0, 0, 0, 0, 0, 0, 0, 0,
                                            args);
    va_end(args);
    return result;
}

// Filters the whole source into the destination at 0,0; the destination itself is checked only
// inside ExecuteV.
int FilterGraphToGraph(int source, int destination, int kind, ...)
{
    int width = 0, height = 0;
    if (GraphFilter_QueryHandle(source, &width, &height, nullptr) == GraphFilter_HandleNone) return -1;
    va_list args;
    va_start(args, kind);
    const int result = GraphFilter_ExecuteV(0, source, -1, destination, 0, kind, 0, 0, width, height, 0, 0, 0, 0, 0, 0,
                                            0, 0, args);
    va_end(args);
    return result;
}

// Passes the rectangle and destination position through unchanged; all validation and clipping
// happen in ExecuteV.
int FilterGraphRectToGraph(int source, int destination, int x1, int y1, int x2, int y2, int destX, int destY,
                           int kind, ...)
{
    va_list args;
    va_start(args, kind);
    const int result = GraphFilter_ExecuteV(0, source, -1, destination, 0, kind, x1, y1, x2, y2, 0, 0, 0, 0, 0, 0,
                                            destX, destY, args);
    va_end(args);
    return result;
}

}  // namespace Vantrel
