// Divided graphs: one image cut into a grid of cells that share one full image, created at once or
// as one job on the loader threads, refreshed in place, with integer or float cell positions and
// the cells numbered from the right when mirrored.
// Stands on the graph records, derivation, the load worker's source images and the asynchronous loader.
#include <string.h>

#include "foundation/VtLog.h"
#include "foundation/VtMemory.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsImage.h"
#include "system/VtSystem.h"

namespace Vantrel {

namespace {

// The place of cell `index` in the image (integer and float), counted from the right when mirrored.
void CellPlace(const GraphLoadParam* param, int index, int64_t* x, float* xF, int64_t* y, float* yF) {
    // Column and row come from the index; with 4 columns, index 6 is column 2, row 1, and when
    // mirrored it is placed at column 4 - 1 - 2 = 1, so x = stepX and y = stepY.
    const int64_t column = index % param->columns, row = index / param->columns;
    const int64_t placed = param->mirror ? param->columns - 1 - column : column;
    *x = placed * param->stepX, *y = row * param->stepY;
    *xF = static_cast<float>(placed) * param->stepXF, *yF = static_cast<float>(row) * param->stepYF;
}

// A zero step means the cells lie edge to edge, so the step becomes the cell size: a 32-wide cell
// with stepX 0 gets stepX 32. Each step is filled on its own, for the integer and float values
// alike.
void TakeDefaultSteps(GraphLoadParam* param) {
    if (param->stepX == 0) param->stepX = param->cellWidth;
    if (param->stepY == 0) param->stepY = param->cellHeight;
    if (param->stepXF == 0.0f) param->stepXF = param->cellWidthF;
    if (param->stepYF == 0.0f) param->stepYF = param->cellHeightF;
}

// Only positive handles are deleted. Each deleted entry becomes -1, so a second pass over the same
// array deletes nothing again.
void DeleteHandles(int32_t* handles, int count, int inJob) {
    for (int i = 0; i < count; ++i)
        if (handles[i] > 0) Handle_Delete(handles[i], inJob, 0), handles[i] = -1;
}

// The cells and the hidden whole graph of one job: cells first, the whole graph last.
int Graphics_Image_CreateDivGraph_ASyncJob(ASyncLoadEntry* entry) {
    GraphLoadParam* param = nullptr;
    int count = 0;
    // The unpacked array is the one the queue received: `count` includes the whole graph, so the
    // cells are entries 0 to count - 2.
    int32_t* handles = Graphics_Image_UnpackLoadJob(entry, &param, &count);
    param->handles = handles;
    // The worker derives every cell from this graph, so it must be set before the load.
    param->wholeGraph = handles[count - 1];
    int result = Graphics_Image_LoadDivGraphWorker(param, 1);
    // The whole graph has done its work: the cells keep the full image alive.
    Graphics_Image_FinishLoadJob(&handles[count - 1], 1, -1);
    // The cells take the worker's result. The job itself always returns 0, because success or
    // failure reaches the caller through the handles.
    Graphics_Image_FinishLoadJob(handles, count - 1, result);
    return 0;
}

}  // namespace

int CreateDivGraphFromGraphImage(GraphLoadParam* param, const BaseImage* image, const BaseImage* alphaImage,
                                 int inJob) {
    // The product is 64-bit so that a large grid such as 65536 x 65536 cannot overflow before it
    // is compared with `count`.
    if (param->count > static_cast<int64_t>(param->columns) * param->rows) return -1;
    // This must come before both branches, since each one measures positions and bounds in steps.
    TakeDefaultSteps(param);
    // A refresh keeps the existing cells. The image must cover columns x stepX by rows x stepY,
    // and an alpha image must match the colour image's size exactly.
    if (param->refresh) {
        const int64_t width = static_cast<int64_t>(param->stepX) * param->columns;
        const int64_t height = static_cast<int64_t>(param->stepY) * param->rows;
        if (Graphics_Image_GetGraphRecord(param->handles[0], inJob) == nullptr || image->width < width ||
            image->height < height ||
            (alphaImage && (alphaImage->width != image->width || alphaImage->height != image->height)))
            return -1;
        // The colour key is the top-left pixel with its alpha byte masked off, keeping the low 24
        // bits.
        if (param->leftTopIsTransColor)
            param->create.transColor = static_cast<int32_t>(BaseImage_GetPixelARGB8(image, 0, 0) & 0xFFFFFF);
        return Graphics_Image_BltImageToDivGraphs(param, image, alphaImage, inJob);
    }
    // The full image goes into the hidden whole graph first; each cell below is derived from it
    // rather than holding pixels of its own.
    if (Graphics_Image_MakeGraphFromBaseImage_GParam(param, param->wholeGraph, image, alphaImage, inJob) < 0) return -1;
    for (int i = 0; i < param->count; ++i) {
        int64_t x, y;
        float xF, yF;
        CellPlace(param, i, &x, &xF, &y, &yF);
        const int64_t row = i / param->columns;
        // The check uses the placed column, so a mirrored grid is bounded by the same rightmost
        // cell. It measures with steps, not cell sizes: x + stepX and (row + 1) x stepY must fit.
        if (image->width < x + param->stepX || image->height < (row + 1) * param->stepY) {
            Log_AddTextShiftJIS("グラフィックの分割に失敗しました。分割後の総サイズが分割元の画像よりも大きい指定になってしまっています。 in CreateDivGraphFromGraphImage\n");
            return -1;
        }
        // The cell refers to the whole graph at its place, with the cell's own size. The integer
        // position is narrowed to int here.
        if (Graphics_Image_DeriveGraphBase(param->handles[i], param->floatCoords, static_cast<int>(x), xF,
                                           static_cast<int>(y), yF, param->cellWidth, param->cellWidthF,
                                           param->cellHeight, param->cellHeightF, param->wholeGraph, inJob) < 0) {
            Log_AddTextShiftJIS("グラフィックの分割に失敗しました in CreateDivGraphFromGraphImage\n");
            return -1;
        }
    }
    return 0;
}

int Graphics_Image_BltImageToDivGraphs(GraphLoadParam* param, const BaseImage* image, const BaseImage* alphaImage,
                                       int inJob) {
    // The first cell's full image is the reference that decides whether the cells share one image.
    const GraphHandleRecord* first = Graphics_Image_GetGraphRecord(param->handles[0], inJob);
    if (first == nullptr) return -1;
    bool shared = true;
    for (int i = 0; i < param->count; ++i) {
        GraphHandleRecord* cell = Graphics_Image_GetGraphRecord(param->handles[i], inJob);
        if (cell == nullptr) return -1;
        int64_t x, y;
        float xF, yF;
        CellPlace(param, i, &x, &xF, &y, &yF);
        // The source positions are rewritten on every refresh, so a changed mirror flag or changed
        // steps move the cells.
        cell->sourceX = static_cast<int32_t>(x), cell->sourceY = static_cast<int32_t>(y);
        cell->sourceXF = xF, cell->sourceYF = yF;
        // This stays true only if every cell points at the same full image as the first.
        shared = shared && cell->Orig == first->Orig;
    }
    const int trans = param->noTransColor ? 0 : 1;
    // With one shared image, a single transfer of the whole picture into the first cell's image
    // updates every cell at once.
    if (shared) {
        const BaseImageRect whole = {0, 0, image->width, image->height};
        return Graphics_Image_BltImageToGraph(&whole, 0, 0, param->handles[0], image, alphaImage,
                                              first->Orig->format.blendImage, trans, 1, inJob);
    }
    // Otherwise each cell is filled from its own rectangle: its source position plus its width and
    // height.
    for (int i = 0; i < param->count; ++i) {
        const GraphHandleRecord* cell = Graphics_Image_GetGraphRecord(param->handles[i], inJob);
        const BaseImageRect rect = {cell->sourceX, cell->sourceY, cell->sourceX + cell->Width,
                                    cell->sourceY + cell->Height};
        if (Graphics_Image_BltImageToGraph(&rect, 0, 0, param->handles[i], image, alphaImage,
                                           cell->Orig->format.blendImage, trans, 0, inJob) < 0)
            return -1;
    }
    return 0;
}

int Graphics_Image_LoadDivGraphWorker(GraphLoadParam* param, int inJob) {
    GraphSourceImages images;
    // The load failure is logged only when there is a file name; memory and bitmap sources fail
    // silently.
    if (Graphics_Image_LoadSourceImage(param, &images) < 0) {
        if (param->fileName) Log_AddFormatUTF16(L"画像ファイル %s のロードに失敗しました", param->fileName);
        return -1;
    }
    int result = CreateDivGraphFromGraphImage(param, images.use, images.useAlpha, inJob);
    if (result < 0) {
        if (param->fileName) Log_AddFormatUTF16(L"画像ファイル %s の分割読み込みに失敗しました", param->fileName);
    } else if (!param->refresh) {
        // The first cell keeps the source, the others share its record.
        Graphics_Image_RecordSource(param, param->handles[0], &images, -1, inJob);
        // These cells point at the first cell's source record instead of each keeping a copy.
        for (int i = 1; i < param->count; ++i)
            Graphics_Image_ShareSourceInfo(param->handles[i], param->handles[0], inJob);
    }
    // The source images are released on both the success and the failure path.
    Graphics_Image_ReleaseSourceImage(&images);
    return result;
}

int Graphics_Image_CreateDivGraph_GParam(GraphLoadParam* param, int async, int inJob) {
    if (!GraphicsSystemState.Initialised) return -1;
    const int count = param->count;
    int32_t* handles = param->handles;
    if (count <= 0 || handles == nullptr || param->columns <= 0 || param->rows <= 0 || param->cellWidth <= 0 ||
        param->cellHeight <= 0 || param->stepX < 0 || param->stepY < 0)
        return -1;
    // A grid too small for `count` is refused here, before any handle is made.
    if (count > static_cast<int64_t>(param->columns) * param->rows) return -1;
    // A refresh makes no new handles and is refused while any cell still has a pending load, so it
    // cannot race a loader job.
    if (param->refresh) {
        for (int i = 0; i < count; ++i)
            if (Handle_IsASyncLoading(handles[i]) > 0) return -1;
        return Graphics_Image_LoadDivGraphWorker(param, inJob) < 0 ? -1 : 0;
    }
    if (!inJob) Graphics_WaitWhileInactive();

    // The cells (under the handle values the creation parameters carry, when they carry enough),
    // then the hidden whole graph; for a job they travel as one array with the whole graph last.
    const int64_t bytes = (static_cast<int64_t>(count) + 1) * 4;
    // The array size (count + 1) x 4 bytes is capped so that it fits the 32-bit allocation size.
    if (bytes > 0x7FFF0000) return -1;
    int32_t* created = static_cast<int32_t*>(Memory_Allocate(static_cast<uint32_t>(bytes), __FILE__, __LINE__));
    if (created == nullptr) return -1;
    // Zeroed entries mark cells that were never made, which DeleteHandles then skips.
    memset(handles, 0, static_cast<size_t>(count) * 4);
    GraphCreateParam& create = param->create;
    // Caller-chosen handle values are used only when the array covers every cell; otherwise all
    // values are fresh.
    const bool reuse = create.handleArray != nullptr && create.handleArrayCount >= count;
    int result = 0;
    for (int i = 0; i < count && result == 0; ++i) {
        handles[i] = Handle_New(HandleType_Graph, inJob, reuse ? create.handleArray[i] : -1);
        // The failed entry is set to 0 so the cleanup skips it, and the loop ends at the first
        // failure.
        if (handles[i] < 0) handles[i] = 0, result = -1;
    }
    // The create parameters are released once the handles are taken, whether or not every handle
    // was made.
    Graphics_Image_ReleaseCreateParam(&create);
    // The whole graph is made only after every cell exists.
    param->wholeGraph = result == 0 ? Handle_New(HandleType_Graph, inJob, -1) : -1;
    if (param->wholeGraph < 0) result = -1;
    if (result == 0) {
        memcpy(created, handles, static_cast<size_t>(count) * 4);
        created[count] = param->wholeGraph;
        // A bitmap is read where it lies: its load runs at once.
        if (async && !inJob && param->bitmapInfo == nullptr) {
            // On success the whole graph is not deleted here; the job finishes it after the load.
            result = Graphics_Image_QueueLoadJob(param, created, count + 1, Graphics_Image_CreateDivGraph_ASyncJob);
            if (result == 0) {
                Memory_Free(created);
                return 0;
            }
        } else {
            // Inside a job the handles are marked as loading around the synchronous load, so other
            // threads wait on them.
            if (inJob)
                for (int i = 0; i <= count; ++i) Handle_ASyncLoad_Begin(created[i], -1);
            result = Graphics_Image_LoadDivGraphWorker(param, inJob);
            if (inJob)
                for (int i = 0; i <= count; ++i) Handle_ASyncLoad_End(created[i]);
        }
    }
    // After a synchronous load the whole graph is deleted at once; the cells derived from it keep
    // the full image.
    if (param->wholeGraph > 0) Handle_Delete(param->wholeGraph, inJob, 0);
    param->wholeGraph = -1;
    Memory_Free(created);
    if (result < 0) {
        // On failure every cell is deleted, and the caller's array then holds -1 everywhere,
        // including the entries left at 0.
        DeleteHandles(handles, count, inJob);
        for (int i = 0; i < count; ++i) handles[i] = -1;
        return -1;
    }
    return 0;
}

// The steps are not set here, so TakeDefaultSteps fills any that are zero from the cell sizes. The
// float cell sizes are copied from the integer ones.
int Graphics_Image_CreateDivGraphFromMemory_GParam(GraphLoadParam* param, const void* image, int size, int count,
                                                   int columns, int rows, int cellWidth, int cellHeight,
                                                   int* handles, int async, int inJob) {
    if (image == nullptr || size <= 0) return -1;
    param->memImage = image;
    param->memSize = size;
    param->count = count, param->columns = columns, param->rows = rows;
    param->cellWidth = cellWidth, param->cellHeight = cellHeight;
    param->cellWidthF = static_cast<float>(cellWidth), param->cellHeightF = static_cast<float>(cellHeight);
    // The caller's array is filled in place with the new handle values.
    param->handles = reinterpret_cast<int32_t*>(handles);
    return Graphics_Image_CreateDivGraph_GParam(param, async, inJob);
}

int CreateDivGraphFromMemoryImage(const void* image, int size, int count, int columns, int rows, int cellWidth,
                                  int cellHeight, int* handles, int option, int mirror, const void* alphaImage,
                                  int alphaSize) {
    GraphLoadParam param;
    Graphics_Image_InitLoadParam(&param);
    param.alphaMemImage = alphaImage;
    // The alpha size is taken as 0 whenever there is no alpha image, so a stray size is ignored.
    param.alphaMemSize = alphaImage ? alphaSize : 0;
    param.option = option;
    param.mirror = mirror;
    // The division frees the handle-array copy once it took its handles; a call refused before that
    // leaves it here.
    const int result = Graphics_Image_CreateDivGraphFromMemory_GParam(&param, image, size, count, columns, rows,
                                                                      cellWidth, cellHeight, handles,
                                                                      IsAsyncLoadEnabled(), 0);
    Graphics_Image_ReleaseCreateParam(&param.create);
    return result;
}

}  // namespace Vantrel
