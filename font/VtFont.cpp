// Font handles and the font manager: creation from a face name (at once or as a loader job), the
// per-handle getters and setters, the default font and its settings, the level tables of glyph
// storage, and every font handle's life across start-up, device loss, mode changes and shut-down.
// Stands on the handle manager, loader threads, character codes, base images, the graphics core's
// state, VtFontWin and VtFontCache.
#include "font/VtFont.h"

#include <string.h>
#include <wchar.h>

#include "font/VtFontCache.h"
#include "font/VtFontData.h"
#include "font/VtFontWin.h"
#include "foundation/VtASyncLoad.h"
#include "foundation/VtCharCode.h"
#include "foundation/VtLog.h"
#include "foundation/VtMemory.h"
#include "graphics/VtGraphics.h"

namespace Vantrel {

// Shared state of the font manager: the initialised flag, the default font's handle and settings,
// and the level tables built at start-up.
FontManagerState FontManager;

static const FontCreateParam Font_CurrentParam = {0, 0, 0, 0, 0};

// Pairs each font type with the printable name that Font_TypeName returns for logs and dumps.
static const struct {
    FontType Type;
    const wchar_t* Name;
} FontTypeNames[] = {
    {VT_FONTTYPE_NORMAL, L"VT_FONTTYPE_NORMAL"},
    {VT_FONTTYPE_EDGE, L"VT_FONTTYPE_EDGE"},
    {VT_FONTTYPE_ANTIALIASING, L"VT_FONTTYPE_ANTIALIASING"},
    {VT_FONTTYPE_ANTIALIASING_EDGE, L"VT_FONTTYPE_ANTIALIASING_EDGE"},
    {VT_FONTTYPE_ANTIALIASING_4X4, L"VT_FONTTYPE_ANTIALIASING_4X4"},
    {VT_FONTTYPE_ANTIALIASING_EDGE_4X4, L"VT_FONTTYPE_ANTIALIASING_EDGE_4X4"},
    {VT_FONTTYPE_ANTIALIASING_8X8, L"VT_FONTTYPE_ANTIALIASING_8X8"},
    {VT_FONTTYPE_ANTIALIASING_EDGE_8X8, L"VT_FONTTYPE_ANTIALIASING_EDGE_8X8"},
    {VT_FONTTYPE_ANTIALIASING_16X16, L"VT_FONTTYPE_ANTIALIASING_16X16"},
    {VT_FONTTYPE_ANTIALIASING_EDGE_16X16, L"VT_FONTTYPE_ANTIALIASING_EDGE_16X16"},
};

// Finds the name by a linear search of the table; a type not listed gives L"Null".
const wchar_t* Font_TypeName(FontType type)
{
    for (const auto& entry : FontTypeNames)
        if (entry.Type == type) return entry.Name;
    return L"Null";
}

// The cases come in pairs that differ only in bit 0, the bit that SetDefaultFontParamsW and
// Font_RefreshDefaultFont set when the edge size exceeds 1. The factor therefore ignores that bit:
// 0x12 and 0x13 both give 4, and any type not listed gives 1.
int Font_TypeFactor(FontType type)
{
    switch (type) {
    case 0x12: case 0x13: return 4;
    case 0x22: case 0x23: return 8;
    case 0x32: case 0x33: return 16;
    default: return 1;
    }
}

// Fills the caller's parameter block with the fixed starting values; every internal creation path
// calls this before creating a font.
void Font_CreateParam_Init(FontCreateParam* param) { *param = Font_CurrentParam; }

// ---- Handle callbacks ----------------------------------------------------------------------------

static void Font_HandleRecord_Initialize(HandleHeader* header)
{
    // Runs when the handle manager makes a record. The platform pointer is aimed at the record's
    // own Win member, and -1 marks both graph handles as not yet made.
    FontHandleRecord* font = (FontHandleRecord*)header;
    font->Platform = &font->Win;
    font->CacheGraph = -1;
    font->EdgeGraph = -1;
}

// Releases everything the font owns but the record: GDI objects, cache, kerning pairs, edge brush.
static void Font_ReleaseParts(FontHandleRecord* font)
{
    // Also called by the re-creation paths, so it leaves the record in a state that
    // Font_Create_Worker or Font_LoadFontData_Worker can fill again.
    FontWin_TerminateFont(font);
    Font_GlyphCache_Release(font);
    // For a font-data font the kerning pointer is only cleared, never freed here.
    if (!font->IsFontFile && font->KerningPairs != nullptr) Memory_Free(font->KerningPairs);
    font->KerningPairs = nullptr;
    font->KerningPairCount = 0;
    if (font->FontDataImage != nullptr) Memory_Free(font->FontDataImage);
    font->FontDataImage = nullptr;
    font->FontDataSize = 0;
    // Every font-data pointer is cleared together with the image, so a record that is filled again
    // starts with none of them set.
    font->FontDataHeader = nullptr;
    font->FontDataGlyphs = nullptr;
    font->FontDataImages = nullptr;
    font->FontDataDirect = font->FontDataWide = nullptr;
    font->FontDataWideCount = 0;
    font->FontDataDecodeBuffer = nullptr;
    font->FontDataDecodeSize = 0;
    if (font->EdgeBrush.pixels != nullptr) BaseImage_Release(&font->EdgeBrush);
    memset(&font->EdgeBrush, 0, sizeof(font->EdgeBrush));
}

static int Font_HandleRecord_Terminate(HandleHeader* header)
{
    FontHandleRecord* font = (FontHandleRecord*)header;
    Font_ReleaseParts(font);
    // Releasing the parts comes first; the flag registered by SetFontDeleteFlagToHandle is then
    // set to 1.
    if (font->DeleteFlag != nullptr) *font->DeleteFlag = 1;
    return 0;
}

static int Font_HandleRecord_Dump(HandleHeader* header)
{
    const FontHandleRecord* font = (const FontHandleRecord*)header;
    // The two format strings differ only in "true " against "false", which keeps the later columns
    // aligned in the log.
    Log_AddFormatUTF16(font->IsFontFile
                           ? L"Handle:0x%08x IsFontFile:true  FontName:%s FontType:%s Size:%d Thickness:%d Height:%d"
                           : L"Handle:0x%08x IsFontFile:false FontName:%s FontType:%s Size:%d Thickness:%d Height:%d",
                       (unsigned)font->Header.Handle, font->FaceName, Font_TypeName(font->Type), (int)font->Size,
                       (int)font->Thickness, (int)font->Height);
    return 0;
}

// ---- Handle lookup -------------------------------------------------------------------------------

FontHandleRecord* Font_GetRecord(int fontHandle)
{
    // DefaultFontHandle goes through Font_GetDefaultHandle, which may rebuild the default font if
    // its settings changed. Any getter or setter given that value can therefore create a font.
    if (fontHandle == DefaultFontHandle) fontHandle = Font_GetDefaultHandle();
    if (fontHandle < 0 || Handle_TypeOf(fontHandle) != HandleType_Font) return nullptr;
    FontHandleRecord* font = (FontHandleRecord*)Handle_GetRecord(fontHandle);
    if (font == nullptr) return nullptr;
    // A font still being created by a loader job is finished before it is handed out. On the main
    // thread, with exactly one pending load and a known job index, the job runs at once;
    // otherwise, or if that fails, the call waits for the load.
    if (font->Header.ASyncLoadCount != 0) {
        int done = -1;
        if (font->Header.ASyncLoadCount == 1 && font->Header.JobIndex >= 0 && ASyncLoad_IsMainThread())
            done = ASyncLoad_Entry_RunNow(font->Header.JobIndex);
        if (done < 0) done = Handle_ASyncLoad_Wait(fontHandle);
        if (done < 0) return nullptr;
        // The record is fetched again because the job deletes the handle when creation fails. A
        // deleted or still-pending handle yields null.
        font = (FontHandleRecord*)Handle_GetRecord(fontHandle);
        if (font == nullptr || font->Header.ASyncLoadCount != 0) return nullptr;
    }
    return font;
}

int IsFontHandleValid(int fontHandle) { return Font_GetRecord(fontHandle) != nullptr ? 1 : 0; }

int GetFontCreateSizeToHandle(int fontHandle)
{
    const FontHandleRecord* font = Font_GetRecord(fontHandle);
    return font != nullptr ? font->Size : -1;
}

int GetFontCharSpacingToHandle(int fontHandle)
{
    const FontHandleRecord* font = Font_GetRecord(fontHandle);
    return font != nullptr ? font->CharSpacing : -1;
}

// Returns -1 for an unknown handle, and each null out-pointer is skipped. faceName is filled by
// wcscpy, so it must hold Font_FaceNameLength wide characters.
int GetFontParamsToHandleW(wchar_t* faceName, int* size, int* thickness, int fontHandle, int* fontType,
                           int* charSet, int* edgeSize, int* italic)
{
    const FontHandleRecord* font = Font_GetRecord(fontHandle);
    if (font == nullptr) return -1;
    if (faceName != nullptr) wcscpy(faceName, font->FaceName);
    if (size != nullptr) *size = font->Size;
    if (thickness != nullptr) *thickness = font->Thickness;
    if (fontType != nullptr) *fontType = font->Type;
    if (charSet != nullptr) *charSet = font->CharSet;
    if (edgeSize != nullptr) *edgeSize = font->EdgeSize;
    if (italic != nullptr) *italic = font->Italic;
    return 0;
}

int SetFontCharSpacingToHandle(int spacing, int fontHandle)
{
    FontHandleRecord* font = Font_GetRecord(fontHandle);
    if (font == nullptr) return -1;
    font->CharSpacing = spacing;
    return 0;
}

// The flag is set to 0 here and to 1 by the terminate callback when the font is deleted. Passing
// null removes the registration.
int SetFontDeleteFlagToHandle(int fontHandle, int* flag)
{
    FontHandleRecord* font = Font_GetRecord(fontHandle);
    if (font == nullptr) return -1;
    font->DeleteFlag = flag;
    if (flag != nullptr) *flag = 0;
    return 0;
}

// Priority: a format set by Font_SetCharCodeFormat, then the code page of the font's character
// set, then the current narrow page. CodePage is stored in 16 signed bits, so the cast to uint16_t
// brings large pages back; for example 65001 is stored as -535 and read back as 65001.
int Font_GetCharCodeFormat(int fontHandle)
{
    const FontHandleRecord* font = Font_GetRecord(fontHandle);
    if (font == nullptr) return -1;
    if (font->CodeOverride >= 0) return font->CodeOverride;
    if (font->CodePage != -1) return (uint16_t)font->CodePage;
    return CharCode_GetNarrowPage();
}

int Font_SetCharCodeFormat(int format, int fontHandle)
{
    FontHandleRecord* font = Font_GetRecord(fontHandle);
    if (font == nullptr) return -1;
    font->CodeOverride = format;
    return 0;
}

// LineSpacingSet records that the spacing was chosen explicitly, which Font_RecreateAllHandles
// uses to decide whether to carry it over.
int Font_SetLineSpacing(int spacing, int fontHandle)
{
    FontHandleRecord* font = Font_GetRecord(fontHandle);
    if (font == nullptr) return -1;
    font->LineSpacing = spacing;
    font->LineSpacingSet = 1;
    return 0;
}

// ---- Creation ------------------------------------------------------------------------------------

int Font_MakeEdgeBrush(FontHandleRecord* font, int edgeSize)
{
    // Edges of 4 or less make no brush and count as success. Example: an edge of 6 gives a 13 by
    // 13 palette image, cleared to 0, with a radius-6 circle at its centre (6, 6) drawn in 255.
    if (edgeSize <= 4) return 0;
    // An edge wider than half the largest cell leaves no room for any glyph.
    if (edgeSize > GlyphCache_MaxCellSize / 2) {
        Log_AddFormatShiftJIS("縁の太さ %d は扱えません ( %d まで )", edgeSize, GlyphCache_MaxCellSize / 2);
        return -1;
    }
    const int side = edgeSize * 2 + 1;
    if (BaseImage_CreatePal8(side, side, &font->EdgeBrush, 0) < 0) return -1;
    BaseImage_Fill(&font->EdgeBrush, 0, 0, 0, 0);
    BaseImage_DrawCircle(&font->EdgeBrush, edgeSize, edgeSize, edgeSize, 255, 255, 255, 255, 1);
    return 0;
}

// Fills a record that already exists under the handle. The caller owns the handle and deletes it
// when this returns -1. Negative size, thickness, type and edge take 16, 6, normal and 1.
int Font_Create_Worker(const FontCreateParam* param, FontHandle handle, const wchar_t* faceName, int size,
                       int thickness, int fontType, int charSet, int edgeSize, int italic, int asynchronous)
{
    if (fontType < 0) fontType = VT_FONTTYPE_NORMAL;
    if (size < 0) size = 16;
    if (thickness < 0) thickness = 6;
    if (edgeSize < 0) edgeSize = 1;
    int verifyFace = 0;
    int codePage = -1;
    // The unsigned cast sends negative character sets to this branch as well. Such a set is
    // replaced by the default one, and the face is checked when the platform font is made.
    if ((unsigned)charSet > 7) {
        charSet = CharCode_GetDefaultCharSet();
        verifyFace = 1;
    } else if (charSet != CharSet_Default) {
        codePage = CharSetCodePageTable[charSet];
    }
    // A type without an edge stores an edge size of 0, so no brush is made for it.
    if (!Font_TypeHasEdge(fontType)) edgeSize = 0;

    FontHandleRecord* font = (FontHandleRecord*)Handle_GetRecord(handle);
    if (font == nullptr) return -1;
    // A synchronous call on a handle that still has a pending load waits for that load first.
    if (!asynchronous && font->Header.ASyncLoadCount != 0) {
        if (Font_GetRecord(handle) == nullptr) return -1;
    }
    // On an 8-bit screen the antialiased types fall back to edge or normal, keeping only whether
    // the type has an edge.
    if (GetScreenColorBitDepth() == 8 && Font_TypeIsAntialiased(fontType))
        fontType = Font_TypeHasEdge(fontType) ? VT_FONTTYPE_EDGE : VT_FONTTYPE_NORMAL;

    font->Size = (uint16_t)size;
    font->Thickness = (uint16_t)thickness;
    font->Italic = (uint8_t)(italic != 0);
    font->CharSet = (uint16_t)charSet;
    font->CodePage = (int16_t)codePage;
    font->Type = fontType;
    font->EdgeSize = edgeSize;
    // Spacing, line spacing, format override and delete flag are reset here. The re-creation paths
    // restore them after this call.
    font->CharSpacing = 0;
    font->LineSpacingSet = 0;
    font->LineSpacing = 0;
    font->CodeOverride = -1;
    font->DeleteFlag = nullptr;
    font->IsFontFile = 0;
    font->FaceName[0] = 0;
    if (faceName != nullptr) {
        wcsncpy(font->FaceName, faceName, Font_FaceNameLength - 1);
        font->FaceName[Font_FaceNameLength - 1] = 0;
    }

    if (Font_MakeEdgeBrush(font, edgeSize) < 0) return -1;
    if (FontWin_CreateFont(param, font, verifyFace) < 0) return -1;
    // The narrow copy of the face name is made only after the platform font has been created.
    CharCode_ConvertString(font->FaceName, -1, CharCode_GetWidePage(), font->FaceNameNarrow,
                           sizeof(font->FaceNameNarrow), CharCode_GetNarrowPage());
    if (Font_GlyphCache_Setup(param, font, asynchronous) < 0) {
        FontWin_ReleaseFont(font);
        return -1;
    }
    return 0;
}

// The loader job: the parameters as CreateFontToHandleWithParam packed them.
static int Font_Create_ASyncJob(ASyncLoadEntry* entry)
{
    // Reads the values in exactly the order Font_Create_PackParams wrote them: block, handle,
    // name, then six ints.
    int offset = 0;
    const FontCreateParam* param = (const FontCreateParam*)ASyncLoad_Param_GetBlock(entry->Params, &offset);
    const int handle = ASyncLoad_Param_GetInt(entry->Params, &offset);
    const wchar_t* name = ASyncLoad_Param_GetString(entry->Params, &offset);
    int values[6];
    for (int& value : values) value = ASyncLoad_Param_GetInt(entry->Params, &offset);
    const int result = Font_Create_Worker(param, handle, name, values[0], values[1], values[2], values[3], values[4],
                                          values[5], 1);
    HandleHeader* record = Handle_GetRecord(handle);
    // The result goes on the record before the load is ended. The failed handle is deleted only
    // afterwards, so a waiting Font_GetRecord finds it gone and returns null.
    if (record != nullptr) record->ASyncLoadResult = result;
    Handle_ASyncLoad_End(handle);
    if (result < 0) Handle_Delete(handle, 1, 0);
    return 0;
}

// Packs the creation parameters (a null area only measures).
static int Font_Create_PackParams(void* area, const FontCreateParam* param, int handle, const wchar_t* name,
                                  const int (&values)[6])
{
    // Called twice by CreateFontToHandleWithParam: once with a null area to get the byte count,
    // then to write. Both calls and the reading job must keep the same order.
    int offset = 0;
    ASyncLoad_Param_PutBlock(area, &offset, param, sizeof(*param));
    ASyncLoad_Param_PutInt(area, &offset, handle);
    ASyncLoad_Param_PutString(area, &offset, name);
    for (int value : values) ASyncLoad_Param_PutInt(area, &offset, value);
    return offset;
}

// Returns -1 before the manager is initialised. With asynchronous set, the handle is returned
// before the font exists, and a later creation failure shows only as Font_GetRecord returning
// null.
int CreateFontToHandleWithParam(const FontCreateParam* param, const wchar_t* faceName, int size, int thickness,
                                int fontType, int charSet, int edgeSize, int italic, int reuseHandle,
                                int asynchronous)
{
    if (!FontManager.Initialised) return -1;
    Graphics_WaitWhileInactive();
    const FontHandle handle = Handle_New(HandleType_Font, 0, reuseHandle);
    if (handle < 0) return -1;
    if (asynchronous) {
        const int values[6] = {size, thickness, fontType, charSet, edgeSize, italic};
        const int bytes = Font_Create_PackParams(nullptr, param, handle, faceName, values);
        // A measured size of 0 is treated like a failed allocation.
        ASyncLoadEntry* entry = bytes > 0 ? ASyncLoad_Entry_Allocate(bytes) : nullptr;
        if (entry == nullptr) {
            // Each failure before the job is queued deletes the new handle, so no handle stays
            // behind without a job.
            Handle_Delete(handle, 0, 0);
            return -1;
        }
        Font_Create_PackParams(entry->Params, param, handle, faceName, values);
        entry->Procedure = Font_Create_ASyncJob;
        int index = -1;
        if (ASyncLoad_Entry_Enqueue(entry, &index) < 0) {
            ASyncLoad_Entry_Free(entry);
            Handle_Delete(handle, 0, 0);
            return -1;
        }
        // The job index stored here is what lets Font_GetRecord run the job at once on the main
        // thread.
        Handle_ASyncLoad_Begin(handle, index);
        return handle;
    }
    if (Font_Create_Worker(param, handle, faceName, size, thickness, fontType, charSet, edgeSize, italic, 0) < 0) {
        Handle_Delete(handle, 0, 0);
        return -1;
    }
    return handle;
}

// ---- Default font --------------------------------------------------------------------------------

int Font_RefreshDefaultFont()
{
    DefaultFontSettings& defaults = FontManager.Defaults;
    // Unset values fall back to 16 for size and 6 for thickness. Example: an edge type with an
    // edge size of 3 gets bit 0 set, matching what SetDefaultFontParamsW stores.
    int type = defaults.Type < 0 ? 0 : defaults.Type;
    const int size = defaults.Size == -1 ? 16 : defaults.Size;
    const int thickness = defaults.Thickness == -1 ? 6 : defaults.Thickness;
    int edgeSize = Font_TypeHasEdge(type) ? defaults.EdgeSize : 1;
    if (edgeSize == -1) edgeSize = 1;
    if (edgeSize > 1) type |= 1;

    if (FontManager.DefaultHandle >= 0) {
        const FontHandleRecord* font = (const FontHandleRecord*)Handle_GetRecord(FontManager.DefaultHandle);
        // The built-in font stays the default while its glyph graphs exist.
        if (font != nullptr && defaults.BuiltIn && font->IsFontFile && Font_Builtin_GlyphsAlive()) return 0;
        if (font != nullptr) {
            // An empty face name matches any face. The edge size is compared only for edge types,
            // and a pending character-set change always forces a new font.
            const int current = (defaults.FaceName[0] == 0 || wcscmp(defaults.FaceName, font->FaceName) == 0) &&
                                font->Type == type && font->Size == size && font->Thickness == thickness &&
                                !defaults.CharSetChanged && (!Font_TypeHasEdge(type) || font->EdgeSize == edgeSize) &&
                                font->Italic == (defaults.Italic != 0);
            if (current) return 0;
            Handle_Delete(FontManager.DefaultHandle, 0, 0);
        }
        FontManager.DefaultHandle = -1;
    }
    Graphics_WaitWhileInactive();
    FontCreateParam param;
    Font_CreateParam_Init(&param);
    FontHandle handle = Handle_New(HandleType_Font, 0, -1);
    // Created synchronously with fresh parameters; a failed worker deletes its handle before the
    // fallback.
    if (handle >= 0 && Font_Create_Worker(&param, handle, defaults.FaceName, size, thickness, type, defaults.CharSet,
                                          edgeSize, defaults.Italic, 0) < 0) {
        Handle_Delete(handle, 0, 0);
        handle = -1;
    }
    FontManager.DefaultHandle = handle;
    defaults.CharSetChanged = 0;
    // When no font can be made, the built-in font becomes the default. BuiltIn is cleared only on
    // the success path.
    if (handle < 0) return Font_Builtin_MakeDefault(&param);
    defaults.BuiltIn = 0;
    // Spacing is reapplied from the defaults, and the handle is registered with the handle manager
    // against the DefaultHandle field.
    SetFontCharSpacingToHandle(defaults.CharSpacing, handle);
    Handle_SetDeleteNotify(handle, &FontManager.DefaultHandle);
    return 0;
}

// Each call checks the default settings again, so SetDefaultFontParamsW changes take effect at the
// next use of the default font.
int Font_GetDefaultHandle()
{
    if (!FontManager.Initialised) return -1;
    Font_RefreshDefaultFont();
    return FontManager.DefaultHandle;
}

int SetDefaultFontParamsW(const wchar_t* faceName, int size, int thickness, int fontType, int charSet, int edgeSize,
                          int italic)
{
    DefaultFontSettings& defaults = FontManager.Defaults;
    if (fontType < 0) fontType = 0;
    defaults.FaceName[0] = 0;
    if (faceName != nullptr) {
        wcsncpy(defaults.FaceName, faceName, Font_FaceNameLength - 1);
        defaults.FaceName[Font_FaceNameLength - 1] = 0;
    }
    // An edge wider than 1 sets bit 0 of the stored type, as Font_RefreshDefaultFont also does.
    defaults.Type = edgeSize > 1 ? (fontType | 1) : fontType;
    defaults.Size = size < 0 ? 16 : size;
    defaults.Thickness = thickness < 0 ? 6 : thickness;
    // CharSetChanged is raised only when the set actually differs, so repeating the same set does
    // not force a new font.
    if (charSet != defaults.CharSet) {
        defaults.CharSet = charSet;
        defaults.CharSetChanged = 1;
    }
    defaults.EdgeSize = edgeSize < 0 ? 1 : edgeSize;
    defaults.Italic = italic;
    if (FontManager.Initialised) {
        Font_RefreshDefaultFont();
    } else {
        // Before initialisation the values are only kept; these flags stop Font_Manager_Initialize
        // from overwriting them.
        defaults.FaceNameSet = defaults.TypeSet = defaults.SizeSet = defaults.ThicknessSet = 1;
        defaults.CharSetSet = defaults.EdgeSizeSet = defaults.ItalicSet = 1;
    }
    return 0;
}

int SetFontCharSpacing(int spacing)
{
    FontManager.Defaults.CharSpacing = spacing;
    if (FontManager.Initialised) {
        Font_RefreshDefaultFont();
        // Applied again here because the refresh returns early, without touching spacing, when the
        // default font already matches.
        if (FontManager.DefaultHandle >= 0) SetFontCharSpacingToHandle(spacing, FontManager.DefaultHandle);
    } else {
        FontManager.Defaults.CharSpacingSet = 1;
    }
    return 0;
}

// ---- Manager -------------------------------------------------------------------------------------

static void Font_Manager_BuildLevelTables()
{
    // BitCount holds the number of set bits (13 gives 3). The divisions truncate: 128 maps to 8 in
    // the 16-level table and to 32 in the 64-level table.
    for (int i = 0; i < 256; i++) {
        int bits = 0;
        for (int b = i; b != 0; b >>= 1) bits += b & 1;
        FontManager.BitCount[i] = (uint8_t)bits;
        FontManager.Level255To16[i] = (uint8_t)(i * 16 / 255);
        FontManager.Level255To64[i] = (uint8_t)(i * 64 / 255);
    }
    for (int i = 0; i < 16; i++) {
        // Level 0 stays 0 and every other level moves up by one, so 1 becomes 2 and 15 becomes 16;
        // no entry is 1. In Level15To64, 15 maps to 64 and 7 to 29.
        FontManager.Level16To17[i] = (uint8_t)(i == 0 ? 0 : i + 1);
        FontManager.Level15To64[i] = (uint8_t)(i * 64 / 15);
    }
}

int Font_Manager_Initialize()
{
    // A second initialisation is refused.
    if (FontManager.Initialised) return -1;
    if (Handle_Type_Setup(HandleType_Font, sizeof(FontHandleRecord), Font_MaxHandleCount, Font_HandleRecord_Initialize,
                          Font_HandleRecord_Terminate, Font_HandleRecord_Dump, L"Font") < 0)
        return -1;
    // The flag is set before the default font is made, because CreateFontToHandleWithParam refuses
    // to run while it is clear.
    FontManager.Initialised = 1;
    // Code point 0x3000 is converted from UTF-16LE into the current wide page.
    FontManager.FullWidthSpace = CharCode_ConvertChar(0x3000, CodePage_Utf16LE, CharCode_GetWidePage());

    DefaultFontSettings& defaults = FontManager.Defaults;
    if (!defaults.FaceNameSet) defaults.FaceName[0] = 0;
    if (!defaults.TypeSet) defaults.Type = 0;
    if (!defaults.SizeSet) defaults.Size = 16;
    if (!defaults.ThicknessSet) defaults.Thickness = 6;
    // A character set left at its default still marks a change, so the first default font is built
    // for it.
    if (!defaults.CharSetSet) {
        defaults.CharSet = CharCode_GetDefaultCharSet();
        defaults.CharSetChanged = 1;
    }
    if (!defaults.EdgeSizeSet) defaults.EdgeSize = 1;
    if (!defaults.ItalicSet) defaults.Italic = 0;
    if (!defaults.CharSpacingSet) defaults.CharSpacing = 0;
    // The flags are cleared so that a later Terminate and Initialize pair falls back to the fixed
    // values for anything not set again.
    defaults.FaceNameSet = defaults.TypeSet = defaults.SizeSet = defaults.ThicknessSet = 0;
    defaults.CharSetSet = defaults.EdgeSizeSet = defaults.ItalicSet = defaults.CharSpacingSet = 0;

    Font_Manager_BuildLevelTables();
    Font_Manager_ResetHandles(0);
    return 0;
}

int Font_Manager_ResetHandles(int terminating)
{
    Log_AddTextShiftJIS("フォントの初期化を行います\n");
    Log_Indent_Increase();
    DefaultFontSettings& defaults = FontManager.Defaults;
    wchar_t name[Font_FaceNameLength];
    wcscpy(name, defaults.FaceName);
    int size = defaults.Size, thickness = defaults.Thickness, charSet = defaults.CharSet;
    int italic = defaults.Italic, edgeSize = defaults.EdgeSize, type = defaults.Type;
    // The live default font's settings take precedence over the stored defaults. Its type already
    // carries the edge bit.
    const FontHandleRecord* old =
        FontManager.DefaultHandle >= 0 ? (const FontHandleRecord*)Handle_GetRecord(FontManager.DefaultHandle) : nullptr;
    if (old != nullptr) {
        wcscpy(name, old->FaceName);
        size = old->Size;
        thickness = old->Thickness;
        charSet = old->CharSet;
        italic = old->Italic;
        edgeSize = old->EdgeSize;
        type = old->Type;
    }
    // Every font handle is deleted, not only the default one. When not terminating, only the
    // default font is made again, synchronously.
    Handle_DeleteAll(HandleType_Font, nullptr);
    FontManager.DefaultHandle = -1;
    if (!terminating) {
        FontCreateParam param;
        Font_CreateParam_Init(&param);
        const FontHandle handle =
            CreateFontToHandleWithParam(&param, name, size, thickness, type, charSet, edgeSize, italic, -1, 0);
        FontManager.DefaultHandle = handle;
        if (handle >= 0) {
            defaults.CharSetChanged = 0;
            defaults.BuiltIn = 0;
            SetFontCharSpacingToHandle(defaults.CharSpacing, handle);
            Handle_SetDeleteNotify(handle, &FontManager.DefaultHandle);
        }
    }
    Log_Indent_Decrease();
    Log_AddTextShiftJIS("フォントの初期化は正常に終了しました\n");
    return 0;
}

int ResetFontHandles() { return Font_Manager_ResetHandles(0); }

// The handles are released first, then the built-in font, then the handle type. The initialised
// flag is cleared last.
int Font_Manager_Terminate()
{
    if (!FontManager.Initialised) return -1;
    Font_Manager_ResetHandles(1);
    Font_Builtin_Release();
    Handle_Type_Shutdown(HandleType_Font);
    FontManager.Initialised = 0;
    return 0;
}

// A font-data font is made again from its kept copy of the data, with its settings.
static void Font_RecreateFromFontData(const FontCreateParam* param, FontHandleRecord* font)
{
    const FontHandle handle = font->Header.Handle;
    // The data is copied because Font_ReleaseParts frees the image the worker would read.
    const uint32_t size = font->FontDataSize;
    if (font->FontDataImage == nullptr) return;
    // The font keeps its handle and its data when the copy cannot be made; the next font goes on.
    void* copy = Memory_Allocate(size, __FILE__, __LINE__);
    if (copy == nullptr) {
        Log_AddTextShiftJIS("フォントファイルイメージを一時的に保存するメモリ領域の確保に失敗しました\n");
        return;
    }
    memcpy(copy, font->FontDataImage, size);
    const int edgeSize = font->EdgeSize, spacing = font->CharSpacing, codeOverride = font->CodeOverride;
    const int lineSpacingSet = font->LineSpacingSet, lineSpacing = font->LineSpacing;
    int* deleteFlag = font->DeleteFlag;
    // Settings that the worker does not keep are saved first and restored after it.
    Font_ReleaseParts(font);
    const int result = Font_LoadFontData_Worker(param, handle, copy, (int)size, edgeSize, 0);
    Memory_Free(copy);
    // The delete flag is restored before the result is checked, so the Handle_Delete of a failed
    // font still reaches it through the terminate callback.
    font->DeleteFlag = deleteFlag;
    if (result < 0) {
        Log_AddFormatUTF16(L"フォントハンドル 0x%08x の再作成に失敗しました", (unsigned)handle);
        Handle_Delete(handle, 0, 0);
        return;
    }
    font->CharSpacing = spacing;
    font->LineSpacingSet = lineSpacingSet;
    font->LineSpacing = lineSpacing;
    font->CodeOverride = codeOverride;
}

// After the device was re-created every font keeps its handle and its settings: its GDI part and
// cache are released and made again in place, so that no handle is re-numbered, the default font
// stays the default, and delete flags registered on the fonts do not fire.
int Font_RecreateAllHandles()
{
    if (!FontManager.Initialised) return -1;
    HandleManager& manager = HandleManagerTable[HandleType_Font];
    FontCreateParam param;
    Font_CreateParam_Init(&param);
    // Walks the slots directly so each font keeps its handle number. Font_GetRecord first finishes
    // any pending load and skips a font whose load failed.
    for (int slot = 0; slot < manager.MaxCount; slot++) {
        FontHandleRecord* font = (FontHandleRecord*)manager.Slots[slot];
        if (font == nullptr) continue;
        const FontHandle handle = font->Header.Handle;
        if (Font_GetRecord(handle) == nullptr) continue;
        if (font->IsFontFile) {
            Font_RecreateFromFontData(&param, font);
            continue;
        }
        wchar_t name[Font_FaceNameLength];
        wcscpy(name, font->FaceName);
        const int size = font->Size, thickness = font->Thickness, type = font->Type, charSet = font->CharSet;
        const int italic = font->Italic, edgeSize = font->EdgeSize, spacing = font->CharSpacing;
        const int lineSpacingSet = font->LineSpacingSet, lineSpacing = font->LineSpacing;
        const int codeOverride = font->CodeOverride;
        // These values are saved before the release because Font_Create_Worker resets spacing,
        // line spacing, format override and delete flag.
        int* deleteFlag = font->DeleteFlag;
        Font_ReleaseParts(font);
        if (Font_Create_Worker(&param, handle, name, size, thickness, type, charSet, edgeSize, italic, 0) < 0) {
            Log_AddFormatUTF16(L"フォントハンドル 0x%08x の再作成に失敗しました", (unsigned)handle);
            // On failure the flag is restored before the delete so the terminate callback sets it
            // to 1.
            font->DeleteFlag = deleteFlag;
            Handle_Delete(handle, 0, 0);
            continue;
        }
        font->DeleteFlag = deleteFlag;
        font->CharSpacing = spacing;
        // Line spacing is restored only when it was set explicitly; otherwise the worker's value
        // of 0 stays.
        if (lineSpacingSet) {
            font->LineSpacing = lineSpacing;
            font->LineSpacingSet = 1;
        }
        font->CodeOverride = codeOverride;
    }
    return 0;
}

}  // namespace Vantrel
