// The glyph cache: cell geometry and set-up, the direct table (characters up to U+FFFF without a
// selector) and the extended list (all others), text preparation that caches a whole text's missing
// glyphs in one GDI run, and the conversion of one rasterised glyph into cell pixels for every font
// type, in the memory cache or in the CPU image behind a cache texture.
// Stands on the font records, base images, the graphics core's state and VtFontWin.
#include "font/VtFontCache.h"

#include <string.h>

#include "font/VtFontData.h"
#include "font/VtFontWin.h"
#include "foundation/VtCharCode.h"
#include "foundation/VtLog.h"
#include "foundation/VtMemory.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsDispatch.h"
#include "graphics/VtGraphicsImage.h"

namespace Vantrel {

// ---- UTF-16 --------------------------------------------------------------------------------------

static inline uint32_t Font_Utf16Unit(const wchar_t* text, int at, int page)
{
    // Takes the low 16 bits of the wide character and, for the big-endian page only, swaps its two
    // bytes, so that a unit stored as 0x4230 reads as 0x3042; every other page returns the unit as
    // it stands.
    const uint32_t unit = (uint16_t)text[at];
    return page == CodePage_Utf16BE ? ((unit >> 8) | (unit << 8)) & 0xFFFF : unit;
}

// Returns how many units the character took (0, 1 or 2) and writes the code point, or 0 when
// nothing was read. Callers advance by the return value and treat 0 as the end of the text.
int String_DecodeUtf16Char(const wchar_t* text, int units, int page, uint32_t* code)
{
    *code = 0;
    // No units left means nothing is read, and the code stays 0.
    if (units <= 0) return 0;
    const uint32_t high = Font_Utf16Unit(text, 0, page);
    // A zero unit ends the text the same way an exhausted length does, so a NUL inside the given
    // length stops decoding there.
    if (high == 0) return 0;
    // A high surrogate needs a second unit inside the text; at the end it stands alone.
    if ((high & 0xFC00) != 0xD800 || units < 2) {
        *code = high;
        return 1;
    }
    // The second unit's low ten bits join the first's. For D83D DE00 the sum is (0x03D << 10 |
    // 0x200) + 0x10000 = 0xF600 + 0x10000 = U+1F600.
    const uint32_t low = Font_Utf16Unit(text, 1, page);
    *code = (((high & 0x3FF) << 10) | (low & 0x3FF)) + 0x10000;
    return 2;
}

// ---- Geometry and set-up -------------------------------------------------------------------------

static inline int Font_FloorDiv(int value, int divisor)
{
    // Rounds toward negative infinity rather than toward zero, so glyph offsets above the baseline
    // shrink consistently. For example, -5 / 4 gives -((5 + 3) / 4) = -2 where plain division
    // gives -1. The divisor must be positive.
    return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
}

// Forgets every cached glyph. It clears both indexes and renumbers the cells in column order. With
// four cells per column, cell 5 gets column 1 and row 1. The memory cache sets CellsPerColumn to
// the cell count, so its cells all stay in column 0 and the row is the index.
void Font_GlyphCache_Reset(FontHandleRecord* font)
{
    memset(font->Direct, 0, sizeof(font->Direct));
    memset(font->Entries, 0, sizeof(font->Entries));
    font->ExtendedCount = 0;
    // Guards the division and modulo when the cells per column have not been set.
    const int perColumn = font->CellsPerColumn > 0 ? font->CellsPerColumn : 1;
    for (int i = 0; i < font->CellCount; i++) {
        font->Entries[i].Index = i;
        font->Entries[i].Column = i / perColumn;
        font->Entries[i].Row = i % perColumn;
    }
    // Marks the end of the entries, so the array must hold CellCount + 1 records.
    font->Entries[font->CellCount].Index = -1;
    // Font_GlyphCache_AddGlyphs hands out cells round-robin from here, so after a reset the first
    // cell is reused first.
    font->NextCell = 0;
}

// The cache graph: an empty graph of the whole cache image (both halves for edge fonts) that every
// screen-mode sweep keeps, the edge graph derived from its right half, and the resources-lost flag
// registered as its lost flag so that a device loss asks for a new texture.
int Font_GlyphCache_CreateCacheGraph(FontHandleRecord* font, int asynchronous)
{
    // Antialiased fonts use the colour depth chosen at set-up. Other fonts always get a 16-bit
    // graph, and the two flags passed after the depth differ by that same test.
    const int antialiased = Font_TypeIsAntialiased(font->Type);
    const int edge = Font_TypeHasEdge(font->Type);
    GraphCreateParam param;
    Graphics_Image_InitGraphFormatParam(&param, antialiased ? font->TextureColorBits : 16, antialiased, !antialiased);
    param.keepAlways = 1;
    // The mode-change deletion setting is switched off only while the graph is made, and is put
    // back below on success and failure alike.
    const int keepGraphs = GetDeleteGraphsOnModeChange();
    SetDeleteGraphsOnModeChange(0);
    const int width = font->CacheImageWidth, height = font->CacheImageHeight;
    // Edge fonts get an image twice as wide: body levels on the left half, edge levels on the
    // right.
    font->CacheGraph =
        Graphics_Image_MakeEmptyGraph_GParam(&param, edge ? width * 2 : width, height, 0, 0, 0, 0, asynchronous);
    font->EdgeGraph = -1;
    if (font->CacheGraph >= 0 && edge) {
        // The derived graph starts at x = width, the right half, and has the same size as one
        // half.
        font->EdgeGraph = Graphics_Image_DeriveGraphRect_GParam(0, width, (float)width, 0, 0.0f, width, (float)width,
                                                                height, (float)height, font->CacheGraph, asynchronous);
        // Without its edge graph an edge font cannot draw. The whole cache graph goes, CacheGraph
        // becomes -1 and the check below reports the failure.
        if (font->EdgeGraph < 0) Font_GlyphCache_DeleteCacheGraph(font);
    }
    SetDeleteGraphsOnModeChange(keepGraphs);
    if (font->CacheGraph < 0) return -1;
    // From here a device loss sets ResourcesLost, which Font_GlyphCache_RefreshTexture later acts
    // on.
    SetGraphLostNotifyFlag(font->CacheGraph, &font->ResourcesLost);
    int textureWidth = 0, textureHeight = 0;
    // Reads back the texture size that was really made, which can differ from the image size asked
    // for. The texture coordinates are computed from it and its inverses.
    QueryGraphTextureSize(font->CacheGraph, &textureWidth, &textureHeight);
    font->TextureWidth = (float)textureWidth;
    font->TextureHeight = (float)textureHeight;
    // A zero size leaves the inverses at 0 instead of dividing by zero.
    font->TextureWidthInverse = textureWidth > 0 ? 1.0f / textureWidth : 0.0f;
    font->TextureHeightInverse = textureHeight > 0 ? 1.0f / textureHeight : 0.0f;
    return 0;
}

// The edge graph is derived from the cache graph, so it is deleted first. Both handles end at -1,
// so later calls and the checks in other methods see no graph.
void Font_GlyphCache_DeleteCacheGraph(FontHandleRecord* font)
{
    if (font->EdgeGraph >= 0 && Graphics_Image_CheckGraphHandle(font->EdgeGraph)) DeleteGraph(font->EdgeGraph);
    if (font->CacheGraph >= 0 && Graphics_Image_CheckGraphHandle(font->CacheGraph)) {
        // Unregisters the lost flag before the graph goes, so the deleted graph no longer refers
        // to this font's field.
        SetGraphLostNotifyFlag(font->CacheGraph, nullptr);
        DeleteGraph(font->CacheGraph);
    }
    font->CacheGraph = -1;
    font->EdgeGraph = -1;
}

// Copies a rectangle (right and bottom exclusive) of the cache image into the cache graph.
int Font_GlyphCache_UploadRect(FontHandleRecord* font, int left, int top, int right, int bottom)
{
    // Without a graph or a CPU image there is nothing to copy, and -1 is returned. The rectangle
    // lands at the same position in the graph as in the image.
    if (font->CacheGraph < 0 || font->CacheImage.pixels == nullptr) return -1;
    const BaseImageRect rect = {left, top, right, bottom};
    return Graphics_Image_BltImageRectToGraph(&font->CacheImage, nullptr, &rect, left, top, font->CacheGraph, 0, 0);
}

// Does nothing unless the lost flag is set. Font_GlyphCache_SetupTexture sets the flag itself to
// get the first graph made through this same path.
int Font_GlyphCache_RefreshTexture(FontHandleRecord* font, int asynchronous)
{
    if (!font->ResourcesLost) return 0;
    font->ResourcesLost = 0;
    Font_GlyphCache_DeleteCacheGraph(font);
    if (Font_GlyphCache_CreateCacheGraph(font, asynchronous) < 0) return -1;
    // A new texture holds none of the old pixels, so every cell and index entry is forgotten and
    // glyphs are rendered again when next asked for.
    Font_GlyphCache_Reset(font);
    return 0;
}

// Frees everything either cache kind owns and zeroes the cell count, so Font_GlyphCache_AddGlyphs
// then returns null at once.
void Font_GlyphCache_Release(FontHandleRecord* font)
{
    if (font->MemCachePixels != nullptr) Memory_Free(font->MemCachePixels);
    font->MemCachePixels = nullptr;
    // The spans live inside the pixel block, so they are only nulled and not freed separately.
    font->MemCacheSpans = nullptr;
    if (font->WorkBuffer != nullptr) Memory_Free(font->WorkBuffer);
    font->WorkBuffer = nullptr;
    font->WorkBufferSize = 0;
    Font_GlyphCache_DeleteCacheGraph(font);
    if (font->CacheImage.pixels != nullptr) BaseImage_Release(&font->CacheImage);
    memset(&font->CacheImage, 0, sizeof(font->CacheImage));
    font->CellCount = 0;
    font->TextureCache = 0;
}

// Returns 0 on success. It returns -2 when image memory cannot be had, which the caller treats as
// fatal, and -1 for any other failure, after which the caller falls back to the memory cache.
static int Font_GlyphCache_SetupTexture(const FontCreateParam* param, FontHandleRecord* font, int asynchronous)
{
    const int cell = font->CellSize;
    const int edge = Font_TypeHasEdge(font->Type);
    // The device's limit is used when known, with 8192 otherwise, and no side may exceed 8192.
    int limitW = GraphicsSystemState.MaxTextureWidth > 0 ? GraphicsSystemState.MaxTextureWidth : 8192;
    int limitH = GraphicsSystemState.MaxTextureHeight > 0 ? GraphicsSystemState.MaxTextureHeight : 8192;
    // An edge image is two halves side by side, so each half may use only half the width limit.
    if (edge) limitW /= 2;
    if (limitW > 8192) limitW = 8192;
    if (limitH > 8192) limitH = 8192;
    int width = 8, height = 8;
    int cells = (width / cell) * (height / cell);
    // Without a requested cell count, the image grows until its area reaches 85% of the screen's
    // pixels and holds at least ten cells.
    const int64_t screenPixels = (int64_t)GraphicsScreenState.ScreenWidth * GraphicsScreenState.ScreenHeight * 85 / 100;
    // Starting at 8x8, each step doubles the height when the image is wider than tall, and the
    // width otherwise. For a 32-pixel cell on a 1920x1080 screen it grows 16x8, 16x16, 32x16 and
    // so on until 2048x1024 (2,097,152 pixels, 2048 cells), unless the cell cap stops it sooner.
    while (cells < GlyphCache_MaxCells &&
           (param->CacheCellCount > 0 ? cells < param->CacheCellCount
                                      : ((int64_t)width * height < screenPixels || cells < 10))) {
        if (width < limitW) {
            if (height < limitH && width > height)
                height *= 2;
            else
                width *= 2;
        } else if (height < limitH) {
            height *= 2;
        } else {
            // Both limits reached: the image keeps whatever cells it has.
            break;
        }
        cells = (width / cell) * (height / cell);
    }
    if (cells > GlyphCache_MaxCells) cells = GlyphCache_MaxCells;
    // A cell wider or taller than the largest image yields no cells. That returns -1, so the
    // memory cache is used instead.
    if (cells <= 0) return -1;
    font->CellCount = cells;
    // Cells are numbered down each column first, matching Font_GlyphCache_Reset.
    font->CellsPerColumn = height / cell;
    font->CacheImageWidth = width;
    font->CacheImageHeight = height;
    const int imageWidth = edge ? width * 2 : width;
    // Only the 32-bit format comes from the image library; the 16-bit image is built by hand
    // below.
    const int created = font->TextureColorBits == 32 ? BaseImage_CreateARGB8(imageWidth, height, &font->CacheImage) : -1;
    if (created < 0 && font->TextureColorBits == 32) {
        Log_AddTextShiftJIS("文字キャッシュ基本イメージ用のメモリの確保に失敗しました\n");
        return -2;
    }
    if (font->TextureColorBits == 16) {
        // 16 bits: four bits of alpha, white colour.
        BaseImage& image = font->CacheImage;
        memset(&image, 0, sizeof(image));
        // Four bits per channel, with alpha in the top nibble and red, green and blue below it.
        BaseImage_ColorFormat_InitFromMasks(&image.format, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, 0, 0, 0);
        image.width = imageWidth;
        image.height = height;
        image.pitch = imageWidth * 2;
        // The size is computed in 64 bits and then narrowed for the allocator.
        image.pixels = Memory_Allocate((uint32_t)(image.pitch * (int64_t)height), __FILE__, __LINE__);
        if (image.pixels == nullptr) {
            Log_AddTextShiftJIS("文字キャッシュ基本イメージ用のメモリの確保に失敗しました\n");
            return -2;
        }
    }
    // The clear value matches Font_TexturePixel. Premultiplied pixels start as transparent black;
    // straight-alpha ones start as white with zero alpha, since only their alpha ever changes.
    if (font->Premultiplied)
        BaseImage_Fill(&font->CacheImage, 0, 0, 0, 0);
    else
        BaseImage_Fill(&font->CacheImage, 255, 255, 255, 0);
    // Forces the refresh below to make the graph and number the cells.
    font->ResourcesLost = 1;
    if (Font_GlyphCache_RefreshTexture(font, asynchronous) < 0) {
        Log_AddTextShiftJIS("テクスチャ文字キャッシュの作成に失敗しました\n");
        // Frees the CPU image again, so the memory-cache fallback starts without it.
        BaseImage_Release(&font->CacheImage);
        memset(&font->CacheImage, 0, sizeof(font->CacheImage));
        return -1;
    }
    return 0;
}

// Sizes the cells, picks the texture or memory cache, and allocates the work buffer and the GDI
// bitmap. Any failure after the cache memory exists releases everything through
// Font_GlyphCache_Release.
int Font_GlyphCache_Setup(const FontCreateParam* param, FontHandleRecord* font, int asynchronous)
{
    const int edge = Font_TypeHasEdge(font->Type) ? font->EdgeSize : 0;
    int64_t cellSide = font->CellSize + 2 * (int64_t)edge;
    // The cell side is the glyph cell plus the edge on both sides, rounded up to a multiple of 8;
    // the height is rounded up to an even number. With a cell of 20, a height of 22 and an edge of
    // 2, they become 24 and 26, and the larger value, 26, is used as the cell.
    cellSide = (cellSide + 7) & ~(int64_t)7;
    int64_t heightSide = font->Height + 2 * (int64_t)edge;
    heightSide = (heightSide + 1) & ~(int64_t)1;
    if (cellSide < heightSide) cellSide = heightSide;
    // A cell of no pixels holds no glyph (and divides by zero below); one beyond the largest cache
    // texture cannot be stored at all.
    if (cellSide <= 0 || cellSide > GlyphCache_MaxCellSize) {
        Log_AddFormatShiftJIS("文字キャッシュのセルの大きさ %d は扱えません ( 1 から %d まで )",
                              (int)(cellSide > 0x7FFFFFFF ? 0x7FFFFFFF : cellSide), GlyphCache_MaxCellSize);
        return -1;
    }
    // The rounded sizes are written back, so later code sees the cell and height including both
    // edges.
    const int cell = (int)cellSide;
    font->CellSize = (uint16_t)cell;
    font->Height = (uint16_t)heightSide;

    // A texture cache needs a valid device and no request for the in-memory image. Only
    // antialiased fonts without the 16-bit request get 32 bits per pixel.
    font->TextureCache = GraphicsSystemState.DeviceValid && !param->CacheInMemoryImage ? 1 : 0;
    font->TextureColorBits = font->TextureCache && Font_TypeIsAntialiased(font->Type) && !param->Cache16BitTexture ? 32 : 16;
    font->Premultiplied = param->CachePremultipliedAlpha;
    font->UpdatePending = 0;
    if (font->TextureCache) {
        const int result = Font_GlyphCache_SetupTexture(param, font, asynchronous);
        // Memory failure ends set-up; a texture that could not be made switches to the memory
        // cache.
        if (result == -2) return -1;
        if (result < 0) font->TextureCache = 0;
    }
    if (!font->TextureCache) {
        // Plain fonts keep one bit per pixel; the other types keep one byte per pixel.
        const int bits = font->Type == VT_FONTTYPE_NORMAL ? 1 : 8;
        int count = param->CacheCellCount;
        if (count <= 0) {
            // The default fills about 0x50000 pixels. A 32-pixel cell gets 327680 / 1024 = 320
            // cells, and very large cells still get at least 20.
            count = 0x50000 / (cell * cell);
            if (count < 20) count = 20;
        }
        if (count > GlyphCache_MaxCells) count = GlyphCache_MaxCells;
        font->MemCacheBits = bits;
        font->CellCount = count;
        // The memory cache is one column of cells stacked downward, one cell wide.
        font->CellsPerColumn = count;
        font->CacheImageWidth = cell;
        font->CacheImageHeight = count * cell;
        // Bytes per cell row rounded up: a 26-pixel cell at one bit takes (26 + 7) / 8 = 4 bytes.
        font->MemCachePitch = (bits * cell + 7) / 8;
        // The cells, then the ink span of every cell row in the same block.
        const int64_t bytes = ((int64_t)font->MemCachePitch * count * cell + 3) & ~(int64_t)3;
        const int64_t spanBytes = (int64_t)count * cell * 2 * (int64_t)sizeof(uint16_t);
        // A block that does not fit the allocator's 32-bit size counts as a failed allocation.
        font->MemCachePixels = bytes + spanBytes <= 0x7FFFFFFF
                                   ? (uint8_t*)Memory_AllocateZeroed((uint32_t)(bytes + spanBytes), __FILE__, __LINE__)
                                   : nullptr;
        font->MemCacheSpans = font->MemCachePixels != nullptr ? (uint16_t*)(font->MemCachePixels + bytes) : nullptr;
        if (font->MemCachePixels == nullptr) {
            Log_AddTextShiftJIS("フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle");
            return -1;
        }
    }
    // Edge fonts keep a second plane for the edge levels beside the body levels.
    const int64_t side = cell + 4;
    const int64_t workBytes = side * side * (edge > 0 ? 2 : 1);
    // Starts empty, as the memory cache does: the blends read whole cell rows, also columns no glyph wrote.
    font->WorkBuffer = (uint8_t*)Memory_AllocateZeroed((uint32_t)workBytes, __FILE__, __LINE__);
    // Frees whichever cache was already made, so a failed set-up leaves no memory behind.
    if (font->WorkBuffer == nullptr) {
        Log_AddTextShiftJIS("フォントの作業用バッファの作成に失敗しました\n");
        Font_GlyphCache_Release(font);
        return -1;
    }
    font->WorkBufferSize = (int32_t)workBytes;
    // The bitmap the GDI path rasterises into is set up only after the cell sizes are final.
    if (FontWin_SetupTextOutBitmap(param, font, asynchronous) < 0) {
        Font_GlyphCache_Release(font);
        return -1;
    }
    // Numbering the cells needs CellCount and CellsPerColumn, which both cache kinds have set by
    // now.
    Font_GlyphCache_Reset(font);
    return 0;
}

// ---- Storing one glyph ---------------------------------------------------------------------------

static void Font_GlyphCache_Detach(FontHandleRecord* font, GlyphCacheEntry* entry)
{
    // Unlinks the entry from the index that holds it: the direct slot, reached through its back
    // pointer, or the extended list.
    if (!entry->Used) return;
    if (entry->Slot != nullptr) {
        entry->Slot->Used = 0;
        entry->Slot->Entry = nullptr;
        entry->Slot = nullptr;
    } else {
        // The extended list is searched linearly and closed up by shifting, which keeps its
        // oldest-first order for Font_GlyphCache_Register's eviction.
        for (int i = 0; i < font->ExtendedCount; i++) {
            if (font->Extended[i] != entry) continue;
            memmove(font->Extended + i, font->Extended + i + 1, (size_t)(font->ExtendedCount - i - 1) * sizeof(void*));
            font->ExtendedCount--;
            break;
        }
    }
    entry->Used = 0;
}

static void Font_GlyphCache_Register(FontHandleRecord* font, GlyphCacheEntry* entry)
{
    // Codes up to U+FFFF without a selector go into the direct table, indexed by code. All others
    // go into the extended list.
    if (entry->Code <= 0xFFFF && entry->Selector == 0) {
        GlyphCacheSlot& slot = font->Direct[entry->Code];
        // A different entry already holding this code loses its slot and is marked unused. The
        // slot then points to the new entry.
        if (slot.Used && slot.Entry != nullptr && slot.Entry != entry) {
            slot.Entry->Slot = nullptr;
            slot.Entry->Used = 0;
        }
        slot.Used = 1;
        slot.Entry = entry;
        entry->Slot = &slot;
    } else {
        // When the list is full, its oldest entry (index 0) is dropped, or the next one when the
        // oldest is this entry itself.
        if (font->ExtendedCount >= GlyphCache_ExtendedMax) {
            const int drop = font->Extended[0] != entry ? 0 : 1;
            font->Extended[drop]->Used = 0;
            memmove(font->Extended + drop, font->Extended + drop + 1,
                    (size_t)(font->ExtendedCount - drop - 1) * sizeof(void*));
            font->ExtendedCount--;
        }
        font->Extended[font->ExtendedCount++] = entry;
        entry->Slot = nullptr;
    }
    entry->Used = 1;
    // Marks the entry as a rendered glyph, not one of the font's image glyphs.
    entry->Image = 0;
}

// Finds the entry's kerning pairs by binary search for the first pair whose First is not below the
// code. This needs the pairs sorted by First. The entry keeps a pointer into the font's array, not
// a copy.
static void Font_GlyphCache_SetKerning(FontHandleRecord* font, GlyphCacheEntry* entry)
{
    entry->Kerning = nullptr;
    entry->KerningCount = 0;
    const FontDataKerningPair* pairs = font->KerningPairs;
    uint32_t low = 0, high = font->KerningPairCount;
    if (pairs == nullptr) return;
    while (low < high) {
        const uint32_t middle = (low + high) / 2;
        if (pairs[middle].First < entry->Code)
            low = middle + 1;
        else
            high = middle;
    }
    // Counts the run of pairs with this first code. With Firsts [65, 65, 66, 70] and code 66, low
    // is 2 and end is 3, giving one pair.
    uint32_t end = low;
    while (end < font->KerningPairCount && pairs[end].First == entry->Code) end++;
    if (end > low) {
        entry->Kerning = pairs + low;
        entry->KerningCount = end - low;
    }
}

// One source row of a rasterised glyph, or null above the glyph.
static inline const uint8_t* Font_SourceRow(const void* pixels, int pitch, int rows, int y)
{
    // Rows below the glyph also give null, so callers read rows outside 0 to rows - 1 as empty.
    return y >= 0 && y < rows ? (const uint8_t*)pixels + (int64_t)y * pitch : nullptr;
}

// Normalises the source into `levels` (stride `stride`, outWidth x outHeight) and returns the top of
// the level scale: 1 for ink/no ink, 16, 64 or 255.
static int Font_GlyphCache_Normalise(const FontHandleRecord* font, int kind, const void* pixels, int width, int rows,
                                     int pitch, int offsetY, int outWidth, int outHeight, uint8_t* levels, int stride)
{
    // The memory cache and 16-bit textures share a 16-step scale; only 32-bit textures keep the
    // finer 64 or 255 steps.
    const int memory = !font->TextureCache;
    const int wide = font->TextureCache && font->TextureColorBits == 32;
    // The Bit1xN sources are oversampled by N. Each output pixel counts the set bits of an N-by-N
    // block: 4 bits per row for N = 4, one byte for 8, two bytes for 16.
    const int f = kind == GlyphSource_Bit1x4 ? 4 : kind == GlyphSource_Bit1x8 ? 8 : kind == GlyphSource_Bit1x16 ? 16 : 1;
    int top = 1;
    for (int y = 0; y < outHeight; y++) {
        uint8_t* out = levels + (int64_t)y * stride;
        if (f > 1) {
            // Aligns the blocks to the glyph's vertical phase. For offsetY = -5 and f = 4, the
            // phase is 3, so output row 0 covers source rows -3 to 0, the first three of them
            // empty. This matches the floor of -5 / 4 = -2 taken for OffsetY.
            const int startRow = y * f - (((offsetY % f) + f) % f);
            for (int x = 0; x < outWidth; x++) {
                int count = 0;
                for (int r = 0; r < f; r++) {
                    const uint8_t* row = Font_SourceRow(pixels, pitch, rows, startRow + r);
                    if (row == nullptr) continue;
                    if (f == 4) {
                        const int byte = row[x / 2];
                        count += FontManager.BitCount[(x & 1) ? byte & 0x0F : byte >> 4];
                    } else {
                        for (int b = 0; b < f / 8; b++) count += FontManager.BitCount[row[x * (f / 8) + b]];
                    }
                }
                int level;
                if (memory || !wide) {
                    // On the 16-step scale, a 4x4 block's 0 to 16 bits are used as they are, while
                    // 64 and 256 bits are divided by 4 and by 16.
                    level = f == 4 ? count : f == 8 ? count / 4 : count / 16;
                    top = 16;
                } else if (f == 16) {
                    // A full 16x16 block has 256 bits, one more than a byte holds, so it is
                    // clamped to 255.
                    level = count > 255 ? 255 : count;
                    top = 255;
                } else {
                    // A 4x4 block is multiplied by 4 to reach the same 0 to 64 range as an 8x8
                    // block.
                    level = f == 4 ? count * 4 : count;
                    top = 64;
                }
                out[x] = (uint8_t)level;
            }
            continue;
        }
        const uint8_t* row = Font_SourceRow(pixels, pitch, rows, y);
        for (int x = 0; x < outWidth; x++) {
            int level = 0;
            if (row != nullptr && x < width) {
                switch (kind) {
                // Bits are read most significant first, so x = 0 is bit 7 of byte 0.
                case GlyphSource_Bit1: level = (row[x >> 3] >> (7 - (x & 7))) & 1; break;
                case GlyphSource_Byte: level = row[x] != 0; break;
                case GlyphSource_Nibble: {
                    // The high nibble holds the even pixel. Its value is mapped through the
                    // FontManager table for the target scale.
                    const int v = (x & 1) ? row[x / 2] & 0x0F : row[x / 2] >> 4;
                    level = memory || !wide ? FontManager.Level16To17[v] : FontManager.Level15To64[v];
                    break;
                }
                // Values from 0 to 64 are divided by 4 for the memory cache, giving 0 to 16.
                case GlyphSource_Level64: level = memory ? row[x] / 4 : row[x]; break;
                case GlyphSource_Level255: level = memory ? FontManager.Level255To16[row[x]] : row[x]; break;
                default: level = row[x] > 16 ? 16 : row[x]; break;
                }
            }
            out[x] = (uint8_t)level;
        }
        // The top of the scale depends only on the kind and cache, so setting it on every row
        // gives the same result.
        switch (kind) {
        case GlyphSource_Bit1: case GlyphSource_Byte: top = 1; break;
        case GlyphSource_Level64: top = memory ? 16 : 64; break;
        case GlyphSource_Level255: top = memory ? 16 : 255; break;
        default: top = memory || !wide ? 16 : 64; break;
        }
    }
    return top;
}

// Offsets of the brush of edge sizes 1 to 4: does (u, v) belong to the brush of size e?
static int Font_EdgePattern(int e, int u, int v)
{
    u = u < 0 ? -u : u;
    v = v < 0 ? -v : v;
    switch (e) {
    case 1: return u + v <= 1;
    case 2: return (v <= 1 && u <= 2) || (v == 2 && u <= 1);
    case 3: return (v == 0 && u <= 3) || ((v == 1 || v == 2) && u <= 2) || (v == 3 && u == 0);
    case 4: return (v <= 2 && u <= 4) || (v == 3 && u <= 3) || (v == 4 && u <= 2);
    default: return 0;
    }
}

static int Font_InBrush(const FontHandleRecord* font, int u, int v)
{
    const int e = font->EdgeSize;
    // Sizes above 4 read the font's brush image. Its pixel (u + e, v + e) is part of the brush
    // when it is not zero, so the image must be at least 2e + 1 pixels square.
    if (e <= 4) return Font_EdgePattern(e, u, v);
    const BaseImage& brush = font->EdgeBrush;
    if (brush.pixels == nullptr) return 0;
    return ((const uint8_t*)brush.pixels)[(int64_t)(v + e) * brush.pitch + (u + e)] != 0;
}

// Alpha (or channel) value of a level on a channel of `bits` bits.
static inline uint32_t Font_ScaleLevel(int level, int top, int bits)
{
    // Maps a level from 0 to top onto 0 to 2^bits - 1. Level 0 gives 0 and the top, or any ink on
    // a one-step scale, gives the full value.
    const uint32_t full = (1u << bits) - 1;
    if (level <= 0) return 0;
    if (top == 1 || level >= top) return full;
    // On the 255 scale, level 128 with 8 bits gives 128 * 256 / 256 = 128.
    if (top == 255) return (uint32_t)(((uint64_t)level << bits) / 256);
    // On the 16 and 64 scales, level 8 of 16 on 4 bits gives 128 / 16 - 1 = 7, and level 1 gives
    // 0.
    return (uint32_t)(((uint64_t)level << bits) / (uint32_t)top - 1);
}

static uint32_t Font_TexturePixel(const FontHandleRecord* font, int level, int top)
{
    const ColorFormatDesc& format = font->CacheImage.format;
    // Premultiplied pixels scale every colour channel with the alpha. Straight-alpha pixels keep
    // full colour and vary only the alpha.
    if (font->Premultiplied)
        return Font_ScaleLevel(level, top, format.redWidth) << format.redShift |
               Font_ScaleLevel(level, top, format.greenWidth) << format.greenShift |
               Font_ScaleLevel(level, top, format.blueWidth) << format.blueShift |
               Font_ScaleLevel(level, top, format.alphaWidth) << format.alphaShift;
    return (format.redMask | format.greenMask | format.blueMask) |
           Font_ScaleLevel(level, top, format.alphaWidth) << format.alphaShift;
}

static void Font_TextureWrite(FontHandleRecord* font, int x, int y, uint32_t value)
{
    BaseImage& image = font->CacheImage;
    // Writes one pixel of 4 or 2 bytes. The coordinates must lie inside the cache image, as
    // nothing checks them here.
    uint8_t* at = (uint8_t*)image.pixels + (int64_t)y * image.pitch + (int64_t)x * image.format.bytesPerPixel;
    if (image.format.bytesPerPixel == 4)
        *(uint32_t*)at = value;
    else
        *(uint16_t*)at = (uint16_t)value;
}

// Turns one rasterised glyph into the given cell and registers it. The entry is unlinked first,
// because the cell's previous glyph may live in the other index. It then converts the source to
// levels, grows the edge plane from them, and writes either the memory cell with its spans or both
// texture halves, marking the area for upload.
int Font_GlyphCache_StoreGlyph(FontHandleRecord* font, GlyphCacheEntry* entry, uint32_t code, uint32_t selector,
                               int blank, int sourceKind, const void* pixels, int width, int rows, int pitch,
                               int originX, int offsetY, int advance, int update)
{
    // The same oversampling factor Font_GlyphCache_Normalise derives from the source kind.
    const int f = sourceKind == GlyphSource_Bit1x4 ? 4 : sourceKind == GlyphSource_Bit1x8 ? 8 : sourceKind == GlyphSource_Bit1x16 ? 16 : 1;
    const int e = Font_TypeHasEdge(font->Type) ? font->EdgeSize : 0;
    Font_GlyphCache_Detach(font, entry);
    entry->Code = code;
    entry->Selector = selector;
    Font_GlyphCache_SetKerning(font, entry);
    // A glyph with no pixels still gets an entry, with a zero box and its advance, so lookups find
    // it and it is not rendered again.
    if (blank || pixels == nullptr || width <= 0 || rows <= 0) {
        entry->OffsetX = entry->OffsetY = 0;
        entry->Width = entry->Height = 0;
        // The advance is rounded to the nearest output pixel; for f = 4 an advance of 37 gives
        // floor(38 / 4) = 9. The edge widens the glyph by e on each side.
        entry->Advance = (int16_t)(Font_FloorDiv(advance + f / 4, f) + 2 * e);
        Font_GlyphCache_Register(font, entry);
        return 0;
    }
    entry->OffsetX = (int16_t)Font_FloorDiv(originX + f / 4, f);
    entry->Advance = (int16_t)(Font_FloorDiv(advance + f / 4, f) + 2 * e);
    // The vertical offset is floored, which pairs with the phase Font_GlyphCache_Normalise adds at
    // the top.
    entry->OffsetY = (int16_t)Font_FloorDiv(offsetY, f);
    const int bodyWidth = (width + f - 1) / f;
    // The height includes the phase rows. Ten source rows at offsetY -5 with f = 4 give (10 + 3 +
    // 3) / 4 = 4 output rows.
    const int bodyHeight = (rows + ((offsetY % f) + f) % f + f - 1) / f;

    // The area the glyph and its edge take, clipped to the cell (a texture cell keeps a 1-pixel border).
    const int cell = font->CellSize;
    // Texture glyphs are written one pixel in from the cell's top-left corner, so they have one
    // pixel less room.
    const int room = font->TextureCache ? cell - 1 : cell;
    int boxWidth = bodyWidth + 2 * e, boxHeight = bodyHeight + 2 * e;
    if (boxWidth > room) boxWidth = room;
    if (boxHeight > room) boxHeight = room;
    entry->Width = (uint16_t)boxWidth;
    entry->Height = (uint16_t)boxHeight;

    // Body levels at (e, e) of the box; edge levels in the second plane.
    const int stride = cell + 4;
    uint8_t* body = font->WorkBuffer;
    uint8_t* edgePlane = e > 0 ? font->WorkBuffer + (int64_t)stride * stride : nullptr;
    // The whole plane is cleared because Font_GlyphCache_Normalise writes only the inner area, and
    // the later loops read the full box.
    memset(body, 0, (size_t)stride * stride);
    // The body sits at (e, e), so a box clipped by the cell leaves less body than the source gave.
    int innerWidth = boxWidth - e, innerHeight = boxHeight - e;
    if (innerWidth > bodyWidth) innerWidth = bodyWidth;
    if (innerHeight > bodyHeight) innerHeight = bodyHeight;
    const int top = Font_GlyphCache_Normalise(font, sourceKind, pixels, width, rows, pitch, offsetY,
                                              innerWidth > 0 ? innerWidth : 0, innerHeight > 0 ? innerHeight : 0,
                                              body + (int64_t)e * stride + e, stride);
    if (edgePlane != nullptr) {
        memset(edgePlane, 0, (size_t)stride * stride);
        for (int y = e; y < e + innerHeight; y++)
            for (int x = e; x < e + innerWidth; x++) {
                // Offsets reach back at most e from y and x, both at least e, so indexes never go
                // negative; the breaks bound only the far side of the box.
                const int level = body[y * stride + x];
                if (level == 0) continue;
                // The edge reaches no further than the box: what lies beyond the cell is never stored.
                for (int v = -e; v <= e; v++) {
                    if (y + v >= boxHeight) break;
                    for (int u = -e; u <= e; u++) {
                        if (x + u >= boxWidth) break;
                        if (!Font_InBrush(font, u, v)) continue;
                        uint8_t& target = edgePlane[(y + v) * stride + (x + u)];
                        if (font->TextureCache) {
                            // Texture levels accumulate toward the top in proportion to each
                            // stamp. With a top of 64, two stamps of level 32 give 32, then 32 +
                            // 32 * 32 / 64 = 48.
                            target = (uint8_t)(target + (top - target) * level / top);
                        } else {
                            // The memory cache keeps the strongest stamp, one step down so that 16
                            // fits a nibble, or 1 for ink on a one-step scale.
                            const int value = top == 1 ? 1 : level - 1;
                            if (value > target) target = (uint8_t)value;
                        }
                    }
                }
            }
    }

    if (!font->TextureCache) {
        // The whole cell is cleared first, as the box may be smaller than the previous glyph in
        // this cell.
        for (int y = 0; y < cell; y++) memset(Font_GlyphCache_CellRow(font, entry, y), 0, (size_t)font->MemCachePitch);
        for (int y = 0; y < boxHeight; y++) {
            uint8_t* out = Font_GlyphCache_CellRow(font, entry, y);
            for (int x = 0; x < boxWidth; x++) {
                const int level = body[y * stride + x];
                // One-bit cells set bits most significant first, like the Bit1 source.
                if (font->MemCacheBits == 1) {
                    if (level > 0) out[x >> 3] |= (uint8_t)(0x80 >> (x & 7));
                } else if (e > 0 && font->Type == VT_FONTTYPE_EDGE) {
                    // Plain edge fonts keep three values: 1 for body, 2 for edge only, 0 for
                    // empty.
                    out[x] = level > 0 ? 1 : (edgePlane[y * stride + x] ? 2 : 0);
                } else if (e > 0) {
                    // Other edge fonts keep the body level minus one in the low nibble and the
                    // edge level in the high nibble, each from 0 to 15.
                    out[x] = (uint8_t)((level > 0 ? level - 1 : 0) | (edgePlane[y * stride + x] << 4));
                } else {
                    // Without an edge, a one-step glyph becomes 15 and graded levels from 1 to 16
                    // become 0 to 15.
                    out[x] = (uint8_t)(top == 1 ? (level > 0 ? 15 : 0) : (level > 0 ? level - 1 : 0));
                }
            }
        }
        // The ink span of every row, so that drawing skips the empty columns and rows.
        for (int y = 0; y < cell; y++) {
            const uint8_t* row = Font_GlyphCache_CellRow(font, entry, y);
            // The span is the first inked column and one past the last. Rows below the box start
            // with an empty range.
            int first = 0, end = y < boxHeight ? boxWidth : 0;
            auto inked = [&](int x) {
                return font->MemCacheBits == 1 ? (row[x >> 3] >> (7 - (x & 7))) & 1 : row[x] != 0;
            };
            while (first < end && !inked(first)) first++;
            while (end > first && !inked(end - 1)) end--;
            // A row without ink stores 0, 0.
            if (first == end) first = end = 0;
            uint16_t* span = Font_GlyphCache_CellSpan(font, entry, y);
            span[0] = (uint16_t)first, span[1] = (uint16_t)end;
        }
    } else {
        const int left = entry->Column * cell, topRow = entry->Row * cell;
        // Premultiplied and edge cells clear to zero. Straight-alpha cells clear to white with
        // zero alpha, the same value the set-up fill used.
        const uint32_t clear = font->Premultiplied || e > 0 ? 0 : Font_TexturePixel(font, 0, top);
        const int halves = e > 0 ? 2 : 1;
        for (int half = 0; half < halves; half++)
            for (int y = 0; y < cell; y++)
                for (int x = 0; x < cell; x++)
                    Font_TextureWrite(font, left + x + half * font->CacheImageWidth, topRow + y, clear);
        // Both halves of an edge cell were cleared above; here the box is written into both, with
        // the edge half offset by one image width.
        for (int y = 0; y < boxHeight; y++)
            for (int x = 0; x < boxWidth; x++) {
                Font_TextureWrite(font, left + 1 + x, topRow + 1 + y, Font_TexturePixel(font, body[y * stride + x], top));
                if (e > 0)
                    Font_TextureWrite(font, left + 1 + x + font->CacheImageWidth, topRow + 1 + y,
                                      Font_TexturePixel(font, edgePlane[y * stride + x], top));
            }
        if (update) {
            // The dirty area grows to the union of whole cells, with right and bottom exclusive.
            // Font_GlyphCache_FlushUpdate uploads it once, so storing many glyphs costs one copy.
            int* rect = font->UpdateRect;
            if (!font->UpdatePending) {
                rect[0] = left, rect[1] = topRow, rect[2] = left + cell, rect[3] = topRow + cell;
            } else {
                if (left < rect[0]) rect[0] = left;
                if (topRow < rect[1]) rect[1] = topRow;
                if (left + cell > rect[2]) rect[2] = left + cell;
                if (topRow + cell > rect[3]) rect[3] = topRow + cell;
            }
            font->UpdatePending = 1;
        }
    }
    Font_GlyphCache_Register(font, entry);
    return 0;
}

// Copies the dirty rectangle, and its twin in the edge half, to the cache graph and clears the
// mark. Without a pending update it does nothing.
int Font_GlyphCache_FlushUpdate(FontHandleRecord* font)
{
    if (!font->UpdatePending) return 0;
    font->UpdatePending = 0;
    const int* rect = font->UpdateRect;
    Font_GlyphCache_UploadRect(font, rect[0], rect[1], rect[2], rect[3]);
    if (Font_TypeHasEdge(font->Type))
        Font_GlyphCache_UploadRect(font, rect[0] + font->CacheImageWidth, rect[1], rect[2] + font->CacheImageWidth, rect[3]);
    return 0;
}

// ---- Adding and finding glyphs -------------------------------------------------------------------

GlyphCacheEntry* Font_GlyphCache_AddGlyphs(int count, const uint32_t* codes, const uint32_t* selectors,
                                           FontHandleRecord* font, int update)
{
    // Renders each code into the next cell in turn, so the oldest cell's glyph is replaced once
    // the cache has wrapped. Returns the entry of the last code, or null when that code failed.
    if (font->CellCount <= 0) return nullptr;
    if (font->TextureCache && !Graphics_Dispatch_Device_IsValid()) return nullptr;
    // GDI rendering runs inside one begin and end pair for the whole batch; glyphs from font data
    // need neither.
    if (!font->IsFontFile && FontWin_BeginGlyphBatch(font) < 0) return nullptr;
    GlyphCacheEntry* result = nullptr;
    for (int i = 0; i < count; i++) {
        GlyphCacheEntry* entry = &font->Entries[font->NextCell];
        const uint32_t selector = selectors != nullptr ? selectors[i] : 0;
        const int rendered = font->IsFontFile ? Font_Data_RenderGlyph(font, entry, codes[i], selector, update)
                                              : FontWin_RenderGlyph(font, entry, codes[i], selector, update);
        // A failed glyph does not take its cell, so the next code reuses it.
        if (rendered < 0) {
            result = nullptr;
            continue;
        }
        font->NextCell = font->NextCell + 1 >= font->CellCount ? 0 : font->NextCell + 1;
        result = entry;
    }
    // One upload covers every glyph stored in this call.
    Font_GlyphCache_FlushUpdate(font);
    if (!font->IsFontFile && FontWin_EndGlyphBatch(font) < 0) return nullptr;
    return result;
}

GlyphCacheEntry* Font_GlyphCache_Lookup(FontHandleRecord* font, uint32_t code, uint32_t selector,
                                        FontHandleRecord** fontOut, int* offsetX, int* offsetY, int imageGlyphs)
{
    // Results come from this font itself, so the outputs are this font with no offset.
    if (fontOut != nullptr) *fontOut = font;
    if (offsetX != nullptr) *offsetX = 0;
    if (offsetY != nullptr) *offsetY = 0;
    // Image glyphs, when included, take precedence over rendered ones with the same code and
    // selector.
    if (imageGlyphs)
        for (int i = 0; i < font->ImageGlyphCount; i++)
            if (font->ImageGlyphs[i].Code == code && font->ImageGlyphs[i].Selector == selector) return &font->ImageGlyphs[i];
    // Codes above U+FFFF and selector pairs are found only in the extended list, by a linear
    // search.
    if (code > 0xFFFF || selector != 0) {
        for (int i = 0; i < font->ExtendedCount; i++)
            if (font->Extended[i]->Code == code && font->Extended[i]->Selector == selector) return font->Extended[i];
    } else if (font->Direct[code].Used && font->Direct[code].Entry != nullptr) {
        // The entry must also be set, as Font_GlyphCache_PrepareText briefly marks slots used
        // without one.
        return font->Direct[code].Entry;
    }
    // On a miss the glyph is rendered at once and uploaded.
    return Font_GlyphCache_AddGlyphs(1, &code, &selector, font, 1);
}

// Module buffers of text preparation; longer texts get their own.
constexpr int PrepareText_FixedUnits = 1024;
// Shared by every call, so outputs written here hold only until the next call.
static uint32_t PrepareCodes[PrepareText_FixedUnits], PrepareSelectors[PrepareText_FixedUnits];
static uint32_t CollectCodes[PrepareText_FixedUnits], CollectSelectors[PrepareText_FixedUnits];

// Decodes the text into codes and selectors, collects the glyphs not yet cached, and renders them
// in one Font_GlyphCache_AddGlyphs batch. Returns -1 only when the buffers for a long text cannot
// be allocated.
int Font_GlyphCache_PrepareText(FontHandleRecord* font, const wchar_t* text, int length, uint32_t* codes,
                                uint32_t* selectors, int* count)
{
    // A negative length means the text runs to its terminating zero.
    if (length < 0) {
        length = 0;
        while (text[length] != 0) length++;
    }
    uint32_t* block = nullptr;
    uint32_t *outCodes = PrepareCodes, *outSelectors = PrepareSelectors;
    uint32_t *collectCodes = CollectCodes, *collectSelectors = CollectSelectors;
    if (length > PrepareText_FixedUnits) {
        // One block of 16 bytes per unit holds the four arrays of `length` entries: output codes,
        // output selectors, and the collected codes and selectors.
        if ((int64_t)length * 16 > 0x7FFFFFFF) return -1;
        block = (uint32_t*)Memory_Allocate((uint32_t)((int64_t)length * 16), __FILE__, __LINE__);
        if (block == nullptr) return -1;
        outCodes = block;
        outSelectors = block + length;
        collectCodes = block + 2 * (int64_t)length;
        collectSelectors = block + 3 * (int64_t)length;
    }
    // Caller arrays must hold as many entries as the text has units.
    if (codes != nullptr) outCodes = codes;
    if (selectors != nullptr) outSelectors = selectors;
    const int page = CharCode_GetWidePage();
    int characters = 0, collected = 0;
    for (int at = 0; at < length;) {
        uint32_t code = 0, selector = 0;
        // A unit that is no surrogate followed by one that is none either stands alone: selectors
        // take two units.
        const uint32_t unit = (uint16_t)text[at];
        // The fast path takes a non-surrogate unit as a code with no selector; only the
        // little-endian page qualifies, as its units need no byte swap.
        if (page == CodePage_Utf16LE && unit != 0 && (unit & 0xF800) != 0xD800 &&
            (at + 1 >= length || ((uint16_t)text[at + 1] & 0xF800) != 0xD800)) {
            code = unit;
            at++;
        } else {
            const int used = String_DecodeUtf16Char(text + at, length - at, page, &code);
            // A zero unit ends the text early.
            if (used == 0) break;
            at += used;
            uint32_t next = 0;
            const int nextUsed = String_DecodeUtf16Char(text + at, length - at, page, &next);
            // A variation selector from U+E0100 to U+E01EF after a character is joined to it. It
            // does not count as a character of its own.
            if (nextUsed > 0 && next >= 0xE0100 && next <= 0xE01EF) {
                selector = next;
                at += nextUsed;
            }
        }
        outCodes[characters] = code;
        outSelectors[characters] = selector;
        characters++;
        // No more glyphs are collected than there are cells; more would push the text's own
        // earlier glyphs out of the cache. Decoding continues for the output.
        if (collected >= font->CellCount) continue;
        int image = 0;
        for (int i = 0; i < font->ImageGlyphCount && !image; i++)
            image = font->ImageGlyphs[i].Code == code && font->ImageGlyphs[i].Selector == selector;
        if (image) continue;
        // Extended codes are checked against those already collected and those cached, so each is
        // rendered at most once.
        if (code > 0xFFFF || selector != 0) {
            int known = 0;
            for (int i = 0; i < collected && !known; i++) known = collectCodes[i] == code && collectSelectors[i] == selector;
            for (int i = 0; i < font->ExtendedCount && !known; i++)
                known = font->Extended[i]->Code == code && font->Extended[i]->Selector == selector;
            if (known) continue;
        } else {
            // Direct codes use the slot's Used field as the mark. Already set means cached or
            // already collected.
            if (font->Direct[code].Used) continue;
            font->Direct[code].Used = 1;  // tag: collected in this call
        }
        collectCodes[collected] = code;
        collectSelectors[collected] = selector;
        collected++;
    }
    // Clears the marks of the collected codes, leaving the slots as they were before the call,
    // with Used unset.
    for (int i = 0; i < collected; i++)
        if (collectCodes[i] <= 0xFFFF && collectSelectors[i] == 0) font->Direct[collectCodes[i]].Used = 0;
    // All missing glyphs render in one batch with one upload.
    if (collected > 0) Font_GlyphCache_AddGlyphs(collected, collectCodes, collectSelectors, font, 1);
    // Reports decoded characters, not units: a surrogate pair with a selector counts once.
    if (count != nullptr) *count = characters;
    if (block != nullptr) Memory_Free(block);
    return 0;
}

}  // namespace Vantrel
