// Font data and image fonts: reading an "FNTF" block into a font handle (a kept copy, the unpacked
// header, a direct table of glyph records by code and a list of the wide ones), fetching one glyph's
// image for the glyph cache, attaching graphs as image glyphs, and the built-in 8 x 16 font whose
// glyph image the build draws from the misc-fixed face (VtFontBuiltin.inc, made by tools/vtfontimage).
// Stands on the font handles, the glyph cache, the LZ coder, the loader threads and graph handles.
#include "font/VtFontData.h"

#include <string.h>

#include "font/VtFontCache.h"
#include "font/VtFontWin.h"
#include "foundation/VtASyncLoad.h"
#include "foundation/VtArchiveDecode.h"
#include "foundation/VtCharCode.h"
#include "foundation/VtLog.h"
#include "foundation/VtMemory.h"
#include "foundation/VtString.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsImage.h"
#include "system/VtSystem.h"

#include "VtFontBuiltin.inc"  // FontBuiltin_FontData, FontBuiltin_ImageText

namespace Vantrel {

namespace {

inline uint16_t Read16(const uint8_t* at) { return (uint16_t)(at[0] | at[1] << 8); }
inline uint32_t Read32(const uint8_t* at) { return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24; }

// Header fields (offsets from the start of the plain header, version-1 layout).
enum : int {
    Header_Magic = 0,
    Header_Version = 4,
    Header_ImageOffset = 8,
    Header_DecodeSize = 12,
    Header_GlyphCount = 16,
    Header_WideCount = 20,
    Header_FaceName = 24,
    Header_Thickness = 280,
    Header_Size = 282,
    Header_Height = 284,
    Header_VerticalOffset = 286,
    Header_Italic = 288,
    Header_CellSize = 290,
    Header_CharSet = 292,
    Header_CodePage = 294,
    Header_Ascent = 296,
    Header_KerningCount = 300,
    Header_ImageKind = 344,
};


// Runs on a loader thread and reads the parameters back in the order Font_LoadFontData_PackParams
// wrote them: block, int, int64, int, int. Only the data pointer travels, not the bytes, so the
// caller's buffer must stay valid until this job runs. The result goes into the handle record
// before the load ends, a failed load deletes the handle, and the job itself always returns 0.
int Font_LoadFontData_ASyncJob(ASyncLoadEntry* entry)
{
    int offset = 0;
    const FontCreateParam* param = (const FontCreateParam*)ASyncLoad_Param_GetBlock(entry->Params, &offset);
    const int handle = ASyncLoad_Param_GetInt(entry->Params, &offset);
    const void* data = (const void*)(intptr_t)ASyncLoad_Param_GetInt64(entry->Params, &offset);
    const int size = ASyncLoad_Param_GetInt(entry->Params, &offset);
    const int edgeSize = ASyncLoad_Param_GetInt(entry->Params, &offset);
    const int result = Font_LoadFontData_Worker(param, handle, data, size, edgeSize, 1);
    HandleHeader* record = Handle_GetRecord(handle);
    if (record != nullptr) record->ASyncLoadResult = result;
    Handle_ASyncLoad_End(handle);
    if (result < 0) Handle_Delete(handle, 1, 0);
    return 0;
}

// Called twice by Font_LoadFontDataWithParam: first with a null area to get the byte count that
// the returned offset gives, then to fill the allocated entry. Changing the field order here means
// changing the reads in Font_LoadFontData_ASyncJob too.
int Font_LoadFontData_PackParams(void* area, const FontCreateParam* param, int handle, const void* data, int size,
                                 int edgeSize)
{
    int offset = 0;
    ASyncLoad_Param_PutBlock(area, &offset, param, sizeof(*param));
    ASyncLoad_Param_PutInt(area, &offset, handle);
    ASyncLoad_Param_PutInt64(area, &offset, (int64_t)(intptr_t)data);
    ASyncLoad_Param_PutInt(area, &offset, size);
    ASyncLoad_Param_PutInt(area, &offset, edgeSize);
    return offset;
}

// Bits per pixel of the glyph images of a source kind.
int Font_Data_BitsPerPixel(int sourceKind)
{
    // Nibble gives 4 and Level255 gives 8. Any other kind gives 1, including the 0 left by an
    // unknown image kind.
    return sourceKind == GlyphSource_Nibble ? 4 : sourceKind == GlyphSource_Level255 ? 8 : 1;
}

// Every glyph record must describe an image that lies inside the data (or unpacks into the decode
// buffer), rows wide enough for its width, and a size that fits the font's cell; -1 (logged) for the
// first that does not.
int Font_Data_CheckGlyphs(const FontHandleRecord* font, uint32_t glyphCount, int cellSize, int height)
{
    // The bound is the larger of the cell size rounded up to a multiple of 8 and the height
    // rounded up to an even number. For example, cellSize 13 and height 17 give 16 against 18, so
    // the bound is 18.
    const int cell = ((cellSize + 7) & ~7) > ((height + 1) & ~1) ? (cellSize + 7) & ~7 : (height + 1) & ~1;
    const int bits = Font_Data_BitsPerPixel(font->FontDataSourceKind);
    for (uint32_t i = 0; i < glyphCount; i++) {
        const FontDataGlyph& record = font->FontDataGlyphs[i];
        const int width = record.Width, rows = record.Height;
        // Glyphs with no width or no rows carry no image, so every other check is skipped for
        // them.
        if (width == 0 || rows == 0) continue;
        const uint64_t offset = record.ImageOffset, pitch = record.Pitch;
        const uint64_t bytes = pitch * (uint64_t)rows;
        const bool packed = record.Packed != 0;
        // A packed image unpacks into the decode buffer, so only its unpacked size is bounded
        // there. A plain image must fit between its offset and the end of the image bytes. The
        // offset is compared first, so the subtraction cannot wrap.
        const bool inside = offset <= font->FontDataImageBytes &&
                            (packed ? bytes <= font->FontDataDecodeSize : bytes <= font->FontDataImageBytes - offset);
        // Each row must hold width times bits per pixel. For example, width 10 at 4 bits needs 40
        // bits, so the pitch must be at least 5 bytes.
        if (pitch * 8 < (uint64_t)width * bits || !inside || width > cell || rows > cell) {
            Log_AddFormatShiftJIS("フォントデータの文字 0x%x の画像の情報が壊れています", record.Code);
            return -1;
        }
    }
    return 0;
}

}  // namespace

int Font_LoadFontData_Worker(const FontCreateParam* param, FontHandle handle, const void* data, int size,
                             int edgeSize, int asynchronous)
{
    FontHandleRecord* font = (FontHandleRecord*)Handle_GetRecord(handle);
    if (font == nullptr) return -1;
    // A synchronous load refuses a handle that still counts asynchronous loads unless
    // Font_GetRecord returns that handle.
    if (!asynchronous && font->Header.ASyncLoadCount != 0 && Font_GetRecord(handle) == nullptr) return -1;
    if (edgeSize < 0) edgeSize = 0;
    const uint8_t* bytes = (const uint8_t*)data;
    // The data must hold at least the plain header and begin with the "FNTF" magic.
    if (bytes == nullptr || size < FontData_PlainHeaderSize || memcmp(bytes, "FNTF", 4) != 0) return -1;
    const int version = Read16(bytes + Header_Version);
    // Only versions 0 and 1 are accepted.
    if (version > 1) return -1;
    font->IsFontFile = 1;

    // The unpacked header must hold the glyph records and kerning pairs; the tables must fit.
    const int64_t unpacked =
        Archive_LzDecompressChecked(bytes + FontData_PlainHeaderSize, (uint64_t)size - FontData_PlainHeaderSize, nullptr, 0);
    if (unpacked < 0) return -1;
    const uint32_t glyphCount = Read32(bytes + Header_GlyphCount), wideCount = Read32(bytes + Header_WideCount);
    const uint32_t decodeSize = Read32(bytes + Header_DecodeSize), imageOffset = Read32(bytes + Header_ImageOffset);
    // A version-0 header lacks the kerning block. Adding the gap gives the size the header will
    // have after the move below.
    const int64_t gap = version == 0 ? FontData_Version0Gap : 0;
    const int64_t headerSize = FontData_PlainHeaderSize + unpacked + gap;
    // The header must reach the glyph records, the image offset must lie inside the data, and the
    // wide records cannot outnumber all records.
    if (headerSize < FontData_GlyphRecordOffset || imageOffset > (uint32_t)size || wideCount > glyphCount) {
        Log_AddTextShiftJIS("フォントデータのヘッダーが壊れています\n");
        return -1;
    }
    // The header starts on an 8-byte boundary after the copy, and the glyph tables after the header,
    // so that the glyph records, kerning pairs and table pointers are read in place.
    const int64_t copySize = ((int64_t)size + 7) & ~(int64_t)7, tablesAt = (headerSize + 7) & ~(int64_t)7;
    const int64_t tables = (int64_t)GlyphCache_DirectCount * (int64_t)sizeof(void*) + (int64_t)wideCount * (int64_t)sizeof(void*);
    const int64_t total = copySize + tablesAt + tables + decodeSize;
    // The allocator takes a 32-bit size, so the total is capped here.
    if (total > 0x7FFFFFFF) return -1;
    uint8_t* image = (uint8_t*)Memory_Allocate((uint32_t)total, __FILE__, __LINE__);
    if (image == nullptr) return -1;
    memcpy(image, bytes, (size_t)size);
    uint8_t* header = image + copySize;
    // The header is zeroed first, so the version-0 gap and any unwritten tail read as zero.
    memset(header, 0, (size_t)headerSize);
    // The second decode must produce exactly the length measured by the first.
    if (Archive_LzDecompressChecked(bytes + FontData_PlainHeaderSize, (uint64_t)size - FontData_PlainHeaderSize,
                                    header + FontData_PlainHeaderSize, (uint64_t)unpacked) != unpacked) {
        Memory_Free(image);
        return -1;
    }
    // The decoder wrote only from the plain-header size onward, so the plain header is copied over
    // the front.
    memcpy(header, bytes, FontData_PlainHeaderSize);
    if (version == 0) {
        // Version 0 lacks bytes 300-343: move the rest up and leave them zero (no kerning pairs).
        memmove(header + Header_KerningCount + FontData_Version0Gap, header + Header_KerningCount,
                (size_t)(FontData_PlainHeaderSize + unpacked - Header_KerningCount));
        memset(header + Header_KerningCount, 0, FontData_Version0Gap);
    }
    // The kerning count is read after the move, so version-0 data reads it as 0.
    const uint32_t kerningCount = Read32(header + Header_KerningCount);
    // The glyph records and kerning pairs lie back to back, and both must end inside the unpacked
    // header.
    const int64_t needed = FontData_GlyphRecordOffset + (int64_t)FontData_GlyphRecordSize * glyphCount +
                           (int64_t)FontData_KerningPairSize * kerningCount;
    if (needed > headerSize) {
        Log_AddTextShiftJIS("フォントデータのヘッダーが壊れています\n");
        Memory_Free(image);
        return -1;
    }
    font->FontDataImage = image;
    font->FontDataSize = (uint32_t)size;
    font->FontDataHeader = header;
    font->FontDataGlyphs = (const FontDataGlyph*)(header + FontData_GlyphRecordOffset);
    // Glyph image offsets count from the image offset in the data, and the image bytes run from
    // there to the end of the data.
    font->FontDataImages = image + imageOffset;
    font->FontDataImageBytes = (uint64_t)size - imageOffset;
    // The direct table of GlyphCache_DirectCount pointers comes first, then wideCount wide
    // pointers, then decodeSize bytes of decode buffer, all inside the same allocation.
    font->FontDataDirect = (const FontDataGlyph**)(header + tablesAt);
    font->FontDataWide = font->FontDataDirect + GlyphCache_DirectCount;
    font->FontDataDecodeBuffer = (uint8_t*)(font->FontDataWide + wideCount);
    font->FontDataDecodeSize = decodeSize;
    // The kerning pairs start right after the last glyph record.
    font->KerningPairs = kerningCount > 0 ? (FontDataKerningPair*)(header + FontData_GlyphRecordOffset +
                                                                   (int64_t)FontData_GlyphRecordSize * glyphCount)
                                          : nullptr;

    // A nonzero edge size adds 1 to the font type, choosing the edged variant of each kind.
    const int edge = edgeSize > 0 ? 1 : 0;
    switch (header[Header_ImageKind]) {
    case 0: font->FontDataSourceKind = GlyphSource_Bit1, font->Type = VT_FONTTYPE_NORMAL + edge; break;
    case 1: font->FontDataSourceKind = GlyphSource_Nibble, font->Type = VT_FONTTYPE_ANTIALIASING_4X4 + edge; break;
    case 2: font->FontDataSourceKind = GlyphSource_Level255, font->Type = VT_FONTTYPE_ANTIALIASING_8X8 + edge; break;
    // An unknown image kind leaves both the source kind and the type at 0, and the bit count then
    // falls back to 1.
    default: font->FontDataSourceKind = 0, font->Type = 0; break;
    }

    // Codes without a record stay null, and Font_Data_RenderGlyph treats a null entry as a missing
    // glyph.
    memset(font->FontDataDirect, 0, (size_t)GlyphCache_DirectCount * sizeof(void*));
    uint32_t wide = 0;
    for (uint32_t i = 0; i < glyphCount; i++) {
        const FontDataGlyph* record = &font->FontDataGlyphs[i];
        const uint32_t code = record->Code;
        // Codes below 0x10000 are indexed directly, so a later record with the same code replaces
        // an earlier one. Wide codes beyond wideCount are dropped, and FontDataWideCount counts
        // only those stored.
        if (code < 0x10000)
            font->FontDataDirect[code] = record;
        else if (wide < wideCount)
            font->FontDataWide[wide++] = record;
    }
    font->FontDataWideCount = wide;

    // The glyph records are checked before any font metrics are copied from the header.
    if (Font_Data_CheckGlyphs(font, glyphCount, Read16(header + Header_CellSize), Read16(header + Header_Height)) < 0)
        return -1;

    font->Thickness = Read16(header + Header_Thickness);
    font->Size = Read16(header + Header_Size);
    font->Height = Read16(header + Header_Height);
    font->VerticalOffset = Read16(header + Header_VerticalOffset);
    font->Italic = header[Header_Italic];
    font->CellSize = Read16(header + Header_CellSize);
    font->CharSet = Read16(header + Header_CharSet);
    // The code page and ascent are read as signed 16-bit values.
    font->CodePage = (int16_t)Read16(header + Header_CodePage);
    font->Ascent = (int16_t)Read16(header + Header_Ascent);
    font->KerningPairCount = kerningCount;
    font->EdgeSize = edgeSize;
    font->CharSpacing = 0;
    font->LineSpacingSet = 0;
    font->LineSpacing = 0;
    font->CodeOverride = -1;

    wchar_t face[128];
    // The face name is read as 128 wide characters from the header. The last one is forced to 0,
    // so an unterminated name stops there.
    memcpy(face, header + Header_FaceName, sizeof(face));
    face[127] = 0;
    // The name is converted from UTF-16LE into the wide page, and from that into the narrow page.
    CharCode_ConvertString(face, -1, CodePage_Utf16LE, font->FaceName, sizeof(font->FaceName), CharCode_GetWidePage());
    CharCode_ConvertString(font->FaceName, -1, CharCode_GetWidePage(), font->FaceNameNarrow,
                           sizeof(font->FaceNameNarrow), CharCode_GetNarrowPage());
    font->DeleteFlag = nullptr;

    // The edge brush, the platform font and the glyph cache are set up in that order, and any
    // failure returns -1.
    if (Font_MakeEdgeBrush(font, edgeSize) < 0) return -1;
    if (FontWin_CreateFont(param, font, 0) < 0) return -1;
    return Font_GlyphCache_Setup(param, font, asynchronous) < 0 ? -1 : 0;
}

int Font_LoadFontDataWithParam(const FontCreateParam* param, const void* data, int size, int edgeSize,
                               int reuseHandle, int asynchronous)
{
    if (!FontManager.Initialised) return -1;
    Graphics_WaitWhileInactive();
    const FontHandle handle = Handle_New(HandleType_Font, 0, reuseHandle);
    if (handle < 0) return -1;
    if (asynchronous) {
        // The first pack only measures the entry size. A zero size or a failed allocation frees
        // the new handle.
        const int bytes = Font_LoadFontData_PackParams(nullptr, param, handle, data, size, edgeSize);
        ASyncLoadEntry* entry = bytes > 0 ? ASyncLoad_Entry_Allocate(bytes) : nullptr;
        if (entry == nullptr) {
            Handle_Delete(handle, 0, 0);
            return -1;
        }
        Font_LoadFontData_PackParams(entry->Params, param, handle, data, size, edgeSize);
        entry->Procedure = Font_LoadFontData_ASyncJob;
        int index = -1;
        if (ASyncLoad_Entry_Enqueue(entry, &index) < 0) {
            ASyncLoad_Entry_Free(entry);
            Handle_Delete(handle, 0, 0);
            return -1;
        }
        // The handle is marked as loading under its queue index and returned at once. The font is
        // only filled once the job has run.
        Handle_ASyncLoad_Begin(handle, index);
        return handle;
    }
    // A synchronous failure deletes the handle, so no half-loaded font is left behind.
    if (Font_LoadFontData_Worker(param, handle, data, size, edgeSize, 0) < 0) {
        Handle_Delete(handle, 0, 0);
        return -1;
    }
    return handle;
}

int LoadFontDataFromMemory(const void* data, int size, int edgeSize)
{
    FontCreateParam param;
    Font_CreateParam_Init(&param);
    // Default creation parameters are used, with asynchronous loading following the global
    // setting.
    return Font_LoadFontDataWithParam(&param, data, size, edgeSize, -1, IsAsyncLoadEnabled());
}

int Font_Data_RenderGlyph(FontHandleRecord* font, GlyphCacheEntry* entry, uint32_t code, uint32_t selector, int update)
{
    // Only selector 0 is served. A font not loaded from data has no direct table and renders
    // nothing here.
    if (selector != 0 || font->FontDataDirect == nullptr) return -1;
    const FontDataGlyph* record = nullptr;
    if (code < 0x10000) {
        record = font->FontDataDirect[code];
    } else {
        // Wide codes are found by a linear search over the stored wide records.
        for (uint32_t i = 0; i < font->FontDataWideCount && record == nullptr; i++)
            if (font->FontDataWide[i]->Code == code) record = font->FontDataWide[i];
    }
    if (record == nullptr) return -1;
    const int width = record->Width, height = record->Height;
    const uint32_t offset = record->ImageOffset, pitch = record->Pitch;
    const uint64_t rowsBytes = (uint64_t)pitch * (uint64_t)height;
    // When the offset lies past the image bytes, nothing is available.
    const uint64_t available = offset <= font->FontDataImageBytes ? font->FontDataImageBytes - offset : 0;
    const uint8_t* pixels = nullptr;
    // Blank glyphs are still stored, so the cache keeps their offsets and advance.
    const int blank = width == 0 || height == 0;
    if (!blank) {
        const int bits = Font_Data_BitsPerPixel(font->FontDataSourceKind);
        if ((uint64_t)pitch * 8 < (uint64_t)width * bits || offset > font->FontDataImageBytes) return -1;
        if (record->Packed != 0) {
            // A packed image is decoded into the font's single decode buffer, which the next
            // packed glyph overwrites. That is why the pixels are handed to the cache straight
            // away.
            if (rowsBytes > font->FontDataDecodeSize ||
                Archive_LzDecompressChecked(font->FontDataImages + offset, available, font->FontDataDecodeBuffer,
                                            font->FontDataDecodeSize) < (int64_t)rowsBytes)
                return -1;
            pixels = font->FontDataDecodeBuffer;
        } else {
            // A plain image is read in place and must end inside the image bytes.
            if (rowsBytes > available) return -1;
            pixels = font->FontDataImages + offset;
        }
    }
    return Font_GlyphCache_StoreGlyph(font, entry, code, 0, blank, font->FontDataSourceKind, pixels, width, height,
                                      (int)pitch, record->OffsetX, record->OffsetY, record->Advance, update);
}

// ---- Image glyphs --------------------------------------------------------------------------------

int Font_AddImageGlyphW(int fontHandle, const wchar_t* character, int graph, int offsetX, int offsetY, int advance)
{
    // Only the first character of the string is decoded and used as the glyph's code.
    FontHandleRecord* font = Font_GetRecord(fontHandle);
    if (font == nullptr || character == nullptr) return -1;
    int32_t bytes = 0;
    const uint32_t code = CharCode_DecodeChar(character, CharCode_GetWidePage(), &bytes);
    int index = 0;
    while (index < font->ImageGlyphCount && font->ImageGlyphs[index].Code != code) index++;
    if (index == font->ImageGlyphCount) {
        if (font->ImageGlyphCount >= Font_ImageGlyphMax) return -1;
        font->ImageGlyphCount++;
    }
    GlyphCacheEntry& entry = font->ImageGlyphs[index];
    // The entry is cleared before filling. Index holds the graph handle, and a size the graph
    // query leaves at 0 or negative is stored as 0.
    memset(&entry, 0, sizeof(entry));
    int width = 0, height = 0;
    QueryGraphSize(graph, &width, &height);
    entry.Code = code;
    entry.Used = 1;
    entry.Image = 1;
    // Offsets and advance are cast to 16-bit fields, so larger values do not survive.
    entry.OffsetX = (int16_t)offsetX;
    entry.OffsetY = (int16_t)offsetY;
    entry.Advance = (int16_t)advance;
    entry.Width = (uint16_t)(width > 0 ? width : 0);
    entry.Height = (uint16_t)(height > 0 ? height : 0);
    entry.Index = graph;
    return 0;
}

int Font_AddImageGlyph(int fontHandle, const char* character, int graph, int offsetX, int offsetY, int advance)
{
    // The string is in the font's character format and is converted to wide characters before the
    // call to Font_AddImageGlyphW.
    const int page = Font_GetCharCodeFormat(fontHandle);
    if (page < 0 || character == nullptr) return -1;
    const int length = CharCode_StringLength((CodePageId)page, character);
    wchar_t local[512];
    wchar_t* wide = local;
    int64_t room = sizeof(local);
    // Up to 504 characters use the stack buffer. Longer strings get length*2+32 bytes from the
    // heap; for example, 600 characters get 1232 bytes.
    if (length > 504) {
        room = (int64_t)length * 2 + 32;
        wide = (wchar_t*)Memory_Allocate((uint32_t)room, __FILE__, __LINE__);
        if (wide == nullptr) return -1;
    }
    // A failed conversion leaves an empty string.
    if (CharCode_ConvertString(character, length, (CodePageId)page, wide, (int32_t)room, CharCode_GetWidePage()) <= 0)
        wide[0] = 0;
    const int result = Font_AddImageGlyphW(fontHandle, wide, graph, offsetX, offsetY, advance);
    if (wide != local) Memory_Free(wide);
    return result;
}

// ---- The built-in font ---------------------------------------------------------------------------

int Font_Builtin_GlyphsAlive() { return FontManager.BuiltInGlyphs[0] > 0 && Graphics_Image_CheckGraphHandle(FontManager.BuiltInGlyphs[0]) != 0; }

int Font_Builtin_MakeDefault(const FontCreateParam* param)
{
    // The built-in data goes through the normal load path. The handle may be negative, and the
    // image glyphs are still attempted below.
    const int handle = Font_LoadFontDataWithParam(param, FontBuiltin_FontData, (int)sizeof(FontBuiltin_FontData), 0,
                                                  -1, IsAsyncLoadEnabled());
    FontManager.DefaultHandle = handle;
    // The image is decoded once, from Base64 and then LZ, and kept until Font_Builtin_Release. The
    // packed buffer is as long as the text, which holds the shorter decoded bytes.
    if (FontManager.BuiltInImage == nullptr) {
        uint8_t packed[sizeof(FontBuiltin_ImageText)];
        const uint32_t packedSize = Archive_DecodeBase64(FontBuiltin_ImageText, packed);
        const int64_t size = packedSize > 0 ? Archive_LzDecompressChecked(packed, packedSize, nullptr, 0) : -1;
        void* image = size > 0 ? Memory_AllocateZeroed((uint32_t)size, __FILE__, __LINE__) : nullptr;
        if (image == nullptr) return -1;
        if (Archive_LzDecompressChecked(packed, packedSize, image, (uint64_t)size) != size) {
            Memory_Free(image);
            return -1;
        }
        FontManager.BuiltInImage = image;
        FontManager.BuiltInImageSize = (uint32_t)size;
    }
    if (!Font_Builtin_GlyphsAlive()) {
        // The delete-on-mode-change setting and the transparent color are saved, set to 0 and
        // magenta for the split, then restored. Each slot's address is registered with its graph
        // handle.
        const int keepGraphs = GetDeleteGraphsOnModeChange();
        int red = 0, green = 0, blue = 0;
        QueryTransColor(&red, &green, &blue);
        SetTransparentColor(255, 0, 255);
        SetDeleteGraphsOnModeChange(0);
        // The image is split into 128 cells of 8 by 16 pixels, 16 across and 8 down.
        CreateDivGraphFromMemoryImage(FontManager.BuiltInImage, (int)FontManager.BuiltInImageSize, 128, 16, 8, 8, 16,
                                      FontManager.BuiltInGlyphs, 1, 0, nullptr, 0);
        SetTransparentColor(red, green, blue);
        for (int32_t& glyph : FontManager.BuiltInGlyphs)
            if (glyph > 0) Handle_SetDeleteNotify(glyph, &glyph);
        SetDeleteGraphsOnModeChange(keepGraphs);
    }
    // Each code from 0 to 127 is passed as a one-character narrow string, with no offset and an
    // advance of 8. Code 0 gives an empty string.
    for (int c = 0; c < 128; c++) {
        const char character[2] = {(char)c, 0};
        Font_AddImageGlyph(handle, character, FontManager.BuiltInGlyphs[c], 0, 0, 8);
    }
    FontManager.Defaults.BuiltIn = 1;
    // The default handle is registered for delete notification with the address of
    // FontManager.DefaultHandle.
    if (handle >= 0) Handle_SetDeleteNotify(handle, &FontManager.DefaultHandle);
    return 0;
}

void Font_Builtin_Release()
{
    // Live graphs are deleted and every slot is zeroed, so Font_Builtin_GlyphsAlive then fails and
    // Font_Builtin_MakeDefault splits the image again.
    for (int32_t& glyph : FontManager.BuiltInGlyphs) {
        if (glyph > 0 && Graphics_Image_CheckGraphHandle(glyph)) DeleteGraph(glyph);
        glyph = 0;
    }
    // The image is freed too, so the next Font_Builtin_MakeDefault decodes it from the text again.
    if (FontManager.BuiltInImage != nullptr) Memory_Free(FontManager.BuiltInImage);
    FontManager.BuiltInImage = nullptr;
    FontManager.BuiltInImageSize = 0;
    FontManager.Defaults.BuiltIn = 0;
}

}  // namespace Vantrel
