// The Live2D module: start and end, the model handle type, the core library's loading and entry-point
// look-up, and the shader pack of the back-end in use.
// Stands on the handle manager, the allocator, the log, archives, the system function table and the
// framework part.
#include "graphics/VtLive2DCubism4.h"

#include <string.h>

#include "VtLive2DShaderPack.h"
#include "foundation/VtArchiveDecode.h"
#include "foundation/VtLog.h"
#include "foundation/VtMemory.h"
#include "foundation/VtWinAPI.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsImage.h"
#include "graphics_d3d11/VtGraphicsD3D11Live2D.h"

namespace Vantrel {

// Module-wide state shared by every function below: the loaded core library and its entry points,
// the opened shader pack and its image, the id manager and the started flag.
Live2DModuleStateRecord Live2DModuleState;

namespace {

// The most model handles the handle type is set up with.
constexpr int Live2DModel_MaxCount = 32768;

// Each entry point with the name its missing-entry message shows (tabs included).
struct CoreEntry {
    // The export name passed to GetProcAddress.
    const char* Name;
    // Only ever put into the missing-entry log message, never looked up.
    const char* Shown;
};

// Entry<F>(index) reads CoreEntries[index] of the module state, which the load fills from this
// table's entry at the same position, so each Live2DCore_ index constant must equal the position
// of its name here.
const CoreEntry CoreEntries[Live2D_CoreEntryCount] = {
    {"csmGetVersion", "_csmGetVersion@0\t\t\t\t\t"},
    {"csmGetLatestMocVersion", "_csmGetLatestMocVersion@0\t\t\t"},
    {"csmGetMocVersion", "_csmGetMocVersion@8\t\t\t\t"},
    {"csmHasMocConsistency", "csmHasMocConsistency\t\t\t\t"},
    {"csmGetLogFunction", "_csmGetLogFunction@0\t\t\t\t"},
    {"csmSetLogFunction", "_csmSetLogFunction@4\t\t\t\t"},
    {"csmReviveMocInPlace", "_csmReviveMocInPlace@8\t\t\t\t"},
    {"csmGetSizeofModel", "_csmGetSizeofModel@4\t\t\t\t"},
    {"csmInitializeModelInPlace", "_csmInitializeModelInPlace@12\t\t"},
    {"csmUpdateModel", "_csmUpdateModel@4\t\t\t\t\t"},
    {"csmReadCanvasInfo", "_csmReadCanvasInfo@16\t\t\t\t"},
    {"csmGetParameterCount", "_csmGetParameterCount@4\t\t\t"},
    {"csmGetParameterIds", "_csmGetParameterIds@4\t\t\t\t"},
    {"csmGetParameterTypes", "csmGetParameterTypes\t\t\t\t"},
    {"csmGetParameterMinimumValues", "_csmGetParameterMinimumValues@4\t"},
    {"csmGetParameterMaximumValues", "_csmGetParameterMaximumValues@4\t"},
    {"csmGetParameterDefaultValues", "_csmGetParameterDefaultValues@4\t"},
    {"csmGetParameterValues", "_csmGetParameterValues@4\t\t\t"},
    {"csmGetParameterKeyCounts", "csmGetParameterKeyCounts\t\t\t"},
    {"csmGetParameterKeyValues", "csmGetParameterKeyValues\t\t\t"},
    {"csmGetPartCount", "_csmGetPartCount@4\t\t\t\t\t"},
    {"csmGetPartIds", "_csmGetPartIds@4\t\t\t\t\t"},
    {"csmGetPartOpacities", "_csmGetPartOpacities@4\t\t\t\t"},
    {"csmGetPartParentPartIndices", "_csmGetPartParentPartIndices@4\t\t"},
    {"csmGetDrawableCount", "_csmGetDrawableCount@4\t\t\t\t"},
    {"csmGetDrawableIds", "_csmGetDrawableIds@4\t\t\t\t"},
    {"csmGetDrawableConstantFlags", "_csmGetDrawableConstantFlags@4\t\t"},
    {"csmGetDrawableDynamicFlags", "_csmGetDrawableDynamicFlags@4\t\t"},
    {"csmGetDrawableTextureIndices", "_csmGetDrawableTextureIndices@4\t"},
    {"csmGetDrawableDrawOrders", "_csmGetDrawableDrawOrders@4\t\t"},
    {"csmGetDrawableRenderOrders", "_csmGetDrawableRenderOrders@4\t\t"},
    {"csmGetDrawableOpacities", "_csmGetDrawableOpacities@4\t\t\t"},
    {"csmGetDrawableMaskCounts", "_csmGetDrawableMaskCounts@4\t\t"},
    {"csmGetDrawableMasks", "_csmGetDrawableMasks@4\t\t\t\t"},
    {"csmGetDrawableVertexCounts", "_csmGetDrawableVertexCounts@4\t\t"},
    {"csmGetDrawableVertexPositions", "_csmGetDrawableVertexPositions@4\t"},
    {"csmGetDrawableVertexUvs", "_csmGetDrawableVertexUvs@4\t\t\t"},
    {"csmGetDrawableIndexCounts", "_csmGetDrawableIndexCounts@4\t\t"},
    {"csmGetDrawableIndices", "_csmGetDrawableIndices@4\t\t\t"},
    {"csmGetDrawableMultiplyColors", "csmGetDrawableMultiplyColors\t\t\t"},
    {"csmGetDrawableScreenColors", "csmGetDrawableScreenColors\t\t\t"},
    {"csmGetDrawableParentPartIndices", "csmGetDrawableParentPartIndices\t\t\t"},
    {"csmResetDrawableDynamicFlags", "_csmResetDrawableDynamicFlags@4\t"},
};

// The built-in Live2D shader packs of the two back-ends (size-prefixed Base64 of an LZ-packed
// archive). The Direct3D 11 one is made at build time from graphics_d3d11/shaders/live2d; the
// Direct3D 9 back-end has no Live2D shaders in this build, so its pack is empty and opening it fails.
const char* const Live2DShaderPackD3D11 = VtShaderPackText_Live2D;
// Its length of 0 is under the six characters Live2D_ShaderPack_Open requires, so opening stops at
// the length check.
const char Live2DShaderPackD3D9[] = "";

}  // namespace

// Gives null for any index outside the table.
const char* Live2D_CoreEntryName(int index) {
    return index >= 0 && index < Live2D_CoreEntryCount ? CoreEntries[index].Name : nullptr;
}

// Runs on each new model handle: position at the origin, scale 1 on both axes. The core model is
// attached only after the handle is made.
void Live2D_ModelHandleRecord_Initialize(HandleHeader* record) {
    Live2DModelRecord* model = reinterpret_cast<Live2DModelRecord*>(record);
    model->Position[0] = model->Position[1] = 0;
    model->Scale[0] = model->Scale[1] = 1.0f;
    model->Flag = 0;
    model->Handle = -1;
}

// Runs on each model handle as it is deleted, one by one or through Handle_DeleteAll, and drops
// the core model the handle owns.
int Live2D_ModelHandleRecord_Terminate(HandleHeader* record) {
    Live2DModelRecord* model = reinterpret_cast<Live2DModelRecord*>(record);
    Live2D_Model_Release(model->Model);
    model->Model = nullptr;
    return 0;
}

// Returns 0 and does nothing when the handle type was never set up or has already been shut down.
int Live2D_DeleteAllModels() {
    if (!HandleManagerTable[HandleType_Live2DModel].Initialized) return 0;
    return Handle_DeleteAll(HandleType_Live2DModel, nullptr);
}

// Returns at once once the library is held, so a second call looks nothing up again.
int Live2D_Platform_LoadCore() {
    Live2DModuleStateRecord& state = Live2DModuleState;
    if (state.Core != nullptr) return 0;
    WinAPI_EnsureLoaded();
    // The system function table may lack these functions; without them the library cannot be
    // loaded.
    if (WinAPITable.LoadLibraryW == nullptr || WinAPITable.GetProcAddress == nullptr) return -1;
    state.Core = WinAPITable.LoadLibraryW(L"Live2DCubismCore.dll");
    if (state.Core == nullptr) return -1;
    Log_AddTextShiftJIS("Live2DCubismCore.dll の読み込みに成功しました\n");
    // First pass: every entry by its plain name; a missing export leaves null.
    for (int i = 0; i < Live2D_CoreEntryCount; ++i)
        state.CoreEntries[i] = reinterpret_cast<void*>(WinAPITable.GetProcAddress(state.Core, CoreEntries[i].Name));
    // The two key-count entries may be exported only under their stdcall names.
    for (int i = 0; i < Live2D_CoreEntryCount; ++i) {
        if (state.CoreEntries[i] != nullptr) continue;
        // Only these two entries get a second name; any other entry still null stays null and
        // fails below.
        if (strcmp(CoreEntries[i].Name, "csmGetParameterKeyCounts") == 0)
            state.CoreEntries[i] = reinterpret_cast<void*>(WinAPITable.GetProcAddress(state.Core, "_csmGetParameterKeyCounts@4"));
        else if (strcmp(CoreEntries[i].Name, "csmGetParameterKeyValues") == 0)
            state.CoreEntries[i] = reinterpret_cast<void*>(WinAPITable.GetProcAddress(state.Core, "_csmGetParameterKeyValues@4"));
    }
    // Each entry must be found; the first missing one is named in the log and loading reports
    // failure.
    for (int i = 0; i < Live2D_CoreEntryCount; ++i) {
        if (state.CoreEntries[i] == nullptr) {
            Log_AddFormatShiftJIS("Error : Live2D API %sを取得できませんでした", CoreEntries[i].Shown);
            return -1;
        }
    }
    return 0;
}

// The library is freed only if FreeLibrary is available, but the handle and every entry are
// cleared either way; Update and Draw test Core before calling any entry.
int Live2D_Platform_Terminate() {
    Live2DModuleStateRecord& state = Live2DModuleState;
    if (state.Core != nullptr && WinAPITable.FreeLibrary != nullptr) WinAPITable.FreeLibrary(state.Core);
    state.Core = nullptr;
    for (void*& entry : state.CoreEntries) entry = nullptr;
    return 0;
}

// Decodes a size-prefixed Base64 text, decompresses it and opens the result as an in-memory
// archive in the module state; -1 on any failure, 0 once the pack is open.
int Live2D_ShaderPack_Open(int32_t* decodedSwitch, const char* text) {
    Live2DModuleStateRecord& state = Live2DModuleState;
    if (text == nullptr) return -1;
    // The text is decoded into a block of its own (the built-in text stays as it is, read-only) and
    // the block is dropped once the pack is expanded; the switch records that it has been read.
    *decodedSwitch = 1;
    // Texts shorter than six characters are rejected before decoding.
    const uint64_t textLength = strlen(text);
    if (textLength < 6) return -1;
    // A first decode with no output only measures the decoded size.
    const uint32_t packedSize = Archive_DecodeBase64(text, nullptr);
    // The size may not exceed three bytes per four characters after the first six, plus three: a
    // 46-character text allows at most 40 / 4 * 3 + 3 = 33 bytes.
    if (packedSize == 0 || packedSize > (textLength - 6) / 4 * 3 + 3) return -1;
    void* packed = Memory_Allocate(packedSize, __FILE__, __LINE__);
    if (packed == nullptr) return -1;
    Archive_DecodeBase64(text, packed);
    // Called first with no output to learn the unpacked size, then again into the image; the
    // second call must give back exactly that size.
    const int64_t size = Archive_LzDecompressChecked(packed, packedSize, nullptr, 0);
    // Sizes of 0, negative sizes and sizes beyond 0x7FFFFFFF get no image, which fails the check
    // below.
    void* image = size > 0 && size <= 0x7FFFFFFF
                      ? Memory_Allocate(static_cast<uint32_t>(size), __FILE__, __LINE__)
                      : nullptr;
    if (image == nullptr || Archive_LzDecompressChecked(packed, packedSize, image, static_cast<uint64_t>(size)) != size) {
        Memory_Free(image);
        Memory_Free(packed);
        return -1;
    }
    // The packed copy is no longer needed once the image is unpacked.
    Memory_Free(packed);
    // The archive context is reset before it is opened from the image.
    Archive_ResetContext(&state.ShaderPack);
    if (Archive_OpenFromMemory(&state.ShaderPack, image, static_cast<uint64_t>(size), 0, 0, nullptr, nullptr) < 0) {
        Memory_Free(image);
        return -1;
    }
    // The image stays with the module state until the module ends, where it is freed after
    // Archive_CloseAndReset.
    state.ShaderPackImage = image;
    state.ShaderPackImageSize = static_cast<uint32_t>(size);
    return 0;
}

// The core library must load before either back-end's shader pack is opened; each back-end has its
// own decoded switch, index 1 for Direct3D 9 and index 0 for Direct3D 11.
int Live2D_Platform_Initialize() {
    if (Live2D_Platform_LoadCore() < 0) return -1;
    Live2DModuleStateRecord& state = Live2DModuleState;
    switch (GraphicsApi) {
        case GRAPHICS_API_D3D9: return Live2D_ShaderPack_Open(&state.ShaderPackDecoded[1], Live2DShaderPackD3D9);
        case GRAPHICS_API_D3D11:
            // The shaders are made on the device at once (and again after a device re-creation, on
            // the first draw).
            if (Live2D_ShaderPack_Open(&state.ShaderPackDecoded[0], Live2DShaderPackD3D11) < 0) return -1;
            // The Direct3D 11 side is created only after its pack opened.
            return Graphics_D3D11_Live2D_Create();
        default: return -1;
    }
}

// Set-up order: the handle type, the JSON statics, the id manager, then the core and shaders. If
// the last step fails, the module is torn down before -1 is returned and Started stays 0, so a
// later call tries again.
int Live2D_ModuleInitialize() {
    Live2DModuleStateRecord& state = Live2DModuleState;
    if (state.Started) return 0;
    if (Handle_Type_Setup(HandleType_Live2DModel, sizeof(Live2DModelRecord), Live2DModel_MaxCount,
                          Live2D_ModelHandleRecord_Initialize, Live2D_ModelHandleRecord_Terminate, nullptr,
                          L"Live2DModel") < 0)
        return -1;
    Live2D_Json_CreateStatics();
    state.IdManager = Live2D_IdManager_Create();
    if (Live2D_Platform_Initialize() < 0) {
        Live2D_ModuleTerminate();
        return -1;
    }
    state.Started = 1;
    return 0;
}

// Also serves as the unwinding of a failed start: the handles are deleted and their type shut down
// only when the type was set up, and each later step runs whatever state was reached.
int Live2D_ModuleTerminate() {
    Live2DModuleStateRecord& state = Live2DModuleState;
    if (HandleManagerTable[HandleType_Live2DModel].Initialized) {
        Handle_DeleteAll(HandleType_Live2DModel, nullptr);
        Handle_Type_Shutdown(HandleType_Live2DModel);
    }
    Live2D_Platform_Terminate();
    Live2D_Json_ReleaseStatics();
    Live2D_IdManager_Delete(state.IdManager);
    state.IdManager = nullptr;
    Live2D_Framework_ReleaseRenderer();
    Graphics_D3D11_Live2D_Release();
    Archive_CloseAndReset(&state.ShaderPack);
    Memory_Free(state.ShaderPackImage);
    state.ShaderPackImage = nullptr;
    state.ShaderPackImageSize = 0;
    state.Started = 0;
    return 0;
}

// ---- Models ----

namespace {

// The core library's calling convention (stdcall on 32-bit Windows).
typedef int(WINAPI* HasMocConsistencyFunction)(void* address, unsigned int size);
typedef void*(WINAPI* ReviveMocFunction)(void* address, unsigned int size);
typedef unsigned int(WINAPI* SizeofModelFunction)(const void* moc);
typedef void*(WINAPI* InitializeModelFunction)(const void* moc, void* address, unsigned int size);
typedef void(WINAPI* ModelFunction)(void* model);
typedef void(WINAPI* CanvasInfoFunction)(const void* model, float* size, float* origin, float* pixelsPerUnit);
// Counts, such as the drawable count, read from a model.
typedef int(WINAPI* CountFunction)(const void* model);
// Per-drawable arrays; ReadDrawables casts each one to its element type.
typedef const void*(WINAPI* ArrayFunction)(const void* model);

// Casts the stored entry to F with no check; F must match the entry at that index, and it is
// callable only after the core has loaded.
template <typename F>
F Entry(int index) {
    return reinterpret_cast<F>(Live2DModuleState.CoreEntries[index]);
}

// Calls the array entry at the given index for this model.
const void* DrawableArray(int index, const void* model) { return Entry<ArrayFunction>(index)(model); }

// A block of `size` bytes whose address is a multiple of `alignment` (a power of two) inside a heap
// block of its own; null when the size does not fit.
void* AllocateAligned(uint32_t size, uint32_t alignment, void** block) {
    // The extra alignment bytes leave room to round up: 1000 bytes at alignment 64 ask for 1064.
    const uint64_t total = (uint64_t)size + alignment;
    if (total > 0x7FFFFFFFu) return *block = nullptr;
    *block = Memory_Allocate(static_cast<uint32_t>(total), __FILE__, __LINE__);
    if (*block == nullptr) return nullptr;
    // Rounds the block start up to the next multiple: a block at 0x1010 with alignment 64 gives
    // 0x1040, 48 bytes in, so the 1000 bytes still fit.
    const uintptr_t at = (reinterpret_cast<uintptr_t>(*block) + alignment - 1) & ~static_cast<uintptr_t>(alignment - 1);
    return reinterpret_cast<void*>(at);
}

// Null unless the handle type is set up, the handle is non-negative with this type's bits, a
// record exists, and a core model is attached.
Live2DModelRecord* ModelRecord(int handle) {
    if (!HandleManagerTable[HandleType_Live2DModel].Initialized) return nullptr;
    if (handle < 0 || (handle & HandleValue_TypeMask) != HandleManagerTable[HandleType_Live2DModel].TypeMask) return nullptr;
    Live2DModelRecord* record = reinterpret_cast<Live2DModelRecord*>(Handle_GetRecord(handle));
    return record != nullptr && record->Model != nullptr ? record : nullptr;
}

// The record's model pointer as the core model it holds.
Live2DCoreModel* CoreModel(Live2DModelRecord* record) { return static_cast<Live2DCoreModel*>(record->Model); }

// The drawing side of the core's drawables, read once a draw.
struct Drawables {
    int Count;
    const uint8_t* ConstantFlags;
    const uint8_t* DynamicFlags;
    const int32_t* TextureIndices;
    const int32_t* RenderOrders;
    const float* Opacities;
    const int32_t* MaskCounts;
    const int32_t* const* Masks;
    const int32_t* VertexCounts;
    const float* const* Positions;
    const float* const* Uvs;
    const int32_t* IndexCounts;
    const uint16_t* const* Indices;
    const float* MultiplyColors;        // four floats a drawable
    const float* ScreenColors;
};

// Bit values tested in the flag bytes the core returns per drawable.
enum : uint8_t {
    ConstantFlag_Additive = 1,
    ConstantFlag_Multiplicative = 2,
    ConstantFlag_InvertedMask = 8,
    DynamicFlag_Visible = 1,
};

// True for a count of 0 even with null arrays; otherwise a negative count or any null array fails,
// and no array is read past this check.
bool ReadDrawables(const void* model, Drawables* d) {
    d->Count = Entry<CountFunction>(Live2DCore_GetDrawableCount)(model);
    d->ConstantFlags = static_cast<const uint8_t*>(DrawableArray(Live2DCore_GetDrawableConstantFlags, model));
    d->DynamicFlags = static_cast<const uint8_t*>(DrawableArray(Live2DCore_GetDrawableDynamicFlags, model));
    d->TextureIndices = static_cast<const int32_t*>(DrawableArray(Live2DCore_GetDrawableTextureIndices, model));
    d->RenderOrders = static_cast<const int32_t*>(DrawableArray(Live2DCore_GetDrawableRenderOrders, model));
    d->Opacities = static_cast<const float*>(DrawableArray(Live2DCore_GetDrawableOpacities, model));
    d->MaskCounts = static_cast<const int32_t*>(DrawableArray(Live2DCore_GetDrawableMaskCounts, model));
    d->Masks = static_cast<const int32_t* const*>(DrawableArray(Live2DCore_GetDrawableMasks, model));
    d->VertexCounts = static_cast<const int32_t*>(DrawableArray(Live2DCore_GetDrawableVertexCounts, model));
    d->Positions = static_cast<const float* const*>(DrawableArray(Live2DCore_GetDrawableVertexPositions, model));
    d->Uvs = static_cast<const float* const*>(DrawableArray(Live2DCore_GetDrawableVertexUvs, model));
    d->IndexCounts = static_cast<const int32_t*>(DrawableArray(Live2DCore_GetDrawableIndexCounts, model));
    d->Indices = static_cast<const uint16_t* const*>(DrawableArray(Live2DCore_GetDrawableIndices, model));
    d->MultiplyColors = static_cast<const float*>(DrawableArray(Live2DCore_GetDrawableMultiplyColors, model));
    d->ScreenColors = static_cast<const float*>(DrawableArray(Live2DCore_GetDrawableScreenColors, model));
    return d->Count >= 0 && (d->Count == 0 || (d->ConstantFlags && d->DynamicFlags && d->TextureIndices && d->RenderOrders &&
                                               d->Opacities && d->MaskCounts && d->Masks && d->VertexCounts && d->Positions &&
                                               d->Uvs && d->IndexCounts && d->Indices && d->MultiplyColors && d->ScreenColors));
}

// One drawable as the renderer's mesh, its texture coordinates taken to the part of the graph's
// texture the picture covers (into `uvs`, 2 x vertex count floats). False when it cannot be drawn.
bool MakeMesh(const Drawables& d, int i, const Live2DCoreModel* model, float* uvs, uint32_t uvCapacity,
              D3D11Live2DMesh* mesh) {
    // The texture index must name one of the model's texture slots, the drawable needs vertices
    // and indices, and its vertices must fit the scratch block.
    const int texture = d.TextureIndices[i];
    if (texture < 0 || texture >= Live2DCoreModel::TextureCount || d.VertexCounts[i] <= 0 || d.IndexCounts[i] <= 0 ||
        static_cast<uint32_t>(d.VertexCounts[i]) > uvCapacity)
        return false;
    // The graph must be a single undivided part whose platform data holds, in element 2, the
    // shader resource view taken below.
    GraphHandleRecord* graph = Graphics_Image_GetGraphRecord(model->Texture[texture], 0);
    if (graph == nullptr || graph->drawPartCount != 1 || graph->drawParts[0].part == nullptr ||
        graph->drawParts[0].part->platformArea == nullptr || graph->drawParts[0].part->platformArea[2] == nullptr)
        return false;
    const GraphDrawPart& division = graph->drawParts[0];
    // The share of the texture the picture covers; a texture size of 0 counts as full cover.
    const float width = division.part->textureWidth > 0 ? (float)division.width / division.part->textureWidth : 1.0f;
    const float height = division.part->textureHeight > 0 ? (float)division.height / division.part->textureHeight : 1.0f;
    const float* source = d.Uvs[i];
    for (int v = 0; v < d.VertexCounts[i]; ++v) {
        uvs[2 * v] = source[2 * v] * width;
        // u is scaled from 0 and v is scaled toward 1: with a height share of 0.5, v = 0 becomes
        // 0.5 and v = 1 stays 1.
        uvs[2 * v + 1] = 1.0f - (1.0f - source[2 * v + 1]) * height;
    }
    mesh->Positions = d.Positions[i];
    mesh->Uvs = uvs;
    mesh->VertexCount = static_cast<uint32_t>(d.VertexCounts[i]);
    mesh->Indices = d.Indices[i];
    mesh->IndexCount = static_cast<uint32_t>(d.IndexCounts[i]);
    mesh->Texture = static_cast<ID3D11ShaderResourceView*>(division.part->platformArea[2]);
    const uint8_t flags = d.ConstantFlags[i];
    // A drawable flagged both additive and multiplicative draws as additive.
    mesh->Blend = (flags & ConstantFlag_Additive)         ? D3D11LIVE2D_BLEND_ADDITIVE
                  : (flags & ConstantFlag_Multiplicative) ? D3D11LIVE2D_BLEND_MULTIPLICATIVE
                                                          : D3D11LIVE2D_BLEND_NORMAL;
    mesh->Premultiplied = model->Premultiplied[texture];
    // White at the drawable's opacity; the colour comes from the multiply and screen colours.
    for (int c = 0; c < 3; ++c) mesh->BaseColor[c] = 1.0f;
    mesh->BaseColor[3] = d.Opacities[i];
    // Four floats per drawable, so drawable i starts at float 4 * i.
    memcpy(mesh->MultiplyColor, d.MultiplyColors + 4 * i, sizeof(mesh->MultiplyColor));
    memcpy(mesh->ScreenColor, d.ScreenColors + 4 * i, sizeof(mesh->ScreenColor));
    return true;
}

}  // namespace

// No texture slot is set (-1) until Live2D_Model_SetTexture is called.
Live2DCoreModel::Live2DCoreModel() : MocBlock(nullptr), Moc(nullptr), ModelBlock(nullptr), Model(nullptr) {
    for (int i = 0; i < TextureCount; ++i) {
        Texture[i] = -1;
        Premultiplied[i] = 0;
    }
}

// Moc and Model point into these two blocks, so freeing the blocks is all the clean-up they need.
Live2DCoreModel::~Live2DCoreModel() {
    Memory_Free(ModelBlock);
    Memory_Free(MocBlock);
}

// Copies the data, checks and revives it in place, builds the model in a block of its own, updates
// it once and only then makes the handle; every failure drops the half-made model and returns -1.
int Live2D_Model_LoadFromMemory(const void* moc, uint32_t size) {
    const Live2DModuleStateRecord& state = Live2DModuleState;
    if (!state.Started || state.Core == nullptr) {
        Log_AddTextShiftJIS("Live2D は使えない状態なのでモデルを読み込めません\n");
        return -1;
    }
    // Null data or a size of 0 is refused before anything is allocated.
    if (moc == nullptr || size == 0) {
        Log_AddTextShiftJIS("Live2D のモデルデータがありません\n");
        return -1;
    }
    Live2DCoreModel* model = Live2D_New<Live2DCoreModel>();
    // The copy sits on a 64-byte boundary in a block the model owns, so the caller's buffer is not
    // needed after the call.
    void* mocCopy = model != nullptr ? AllocateAligned(size, 64, &model->MocBlock) : nullptr;
    if (mocCopy == nullptr) {
        Log_AddTextShiftJIS("Live2D のモデルデータを置くメモリの確保に失敗しました\n");
        Live2D_Delete(model);
        return -1;
    }
    // The consistency check and the revival both work on this copy, not on the caller's data.
    memcpy(mocCopy, moc, size);
    if (!Entry<HasMocConsistencyFunction>(Live2DCore_HasMocConsistency)(mocCopy, size) ||
        (model->Moc = Entry<ReviveMocFunction>(Live2DCore_ReviveMocInPlace)(mocCopy, size)) == nullptr) {
        Log_AddTextShiftJIS("Live2D のモデルデータが正しくありません\n");
        Live2D_Delete(model);
        return -1;
    }
    // A size of 0 from the core counts as failure.
    const unsigned int modelSize = Entry<SizeofModelFunction>(Live2DCore_GetSizeofModel)(model->Moc);
    void* modelMemory = modelSize != 0 ? AllocateAligned(modelSize, 16, &model->ModelBlock) : nullptr;
    if (modelMemory == nullptr ||
        (model->Model = Entry<InitializeModelFunction>(Live2DCore_InitializeModelInPlace)(model->Moc, modelMemory, modelSize)) ==
            nullptr) {
        Log_AddTextShiftJIS("Live2D のモデルの作成に失敗しました\n");
        Live2D_Delete(model);
        return -1;
    }
    // One update before the handle is made, so drawables can be read even if Update is never
    // called before a draw.
    Entry<ModelFunction>(Live2DCore_UpdateModel)(model->Model);
    // If no handle can be made, the already-built model is dropped.
    const HandleValue handle = Handle_New(HandleType_Live2DModel, 0, -1);
    Live2DModelRecord* record = handle >= 0 ? reinterpret_cast<Live2DModelRecord*>(Handle_GetRecord(handle)) : nullptr;
    if (record == nullptr) {
        Live2D_Delete(model);
        return -1;
    }
    // Until this assignment ModelRecord rejects the handle, since it needs a model attached.
    record->Model = model;
    return handle;
}

// Only handles with a model attached are deleted; the terminate callback then releases the model.
int Live2D_Model_Delete(int model) {
    if (ModelRecord(model) == nullptr) return -1;
    return Handle_Delete(model, 0, 0) < 0 ? -1 : 0;
}

// The graph is not checked here; MakeMesh rejects an unusable one when drawing.
int Live2D_Model_SetTexture(int model, int index, int graph, int premultiplied) {
    Live2DModelRecord* record = ModelRecord(model);
    if (record == nullptr || index < 0 || index >= Live2DCoreModel::TextureCount) return -1;
    CoreModel(record)->Texture[index] = graph;
    CoreModel(record)->Premultiplied[index] = premultiplied ? 1 : 0;
    return 0;
}

int Live2D_Model_SetPosition(int model, int x, int y) {
    Live2DModelRecord* record = ModelRecord(model);
    if (record == nullptr) return -1;
    record->Position[0] = x;
    record->Position[1] = y;
    return 0;
}

int Live2D_Model_SetScale(int model, float x, float y) {
    Live2DModelRecord* record = ModelRecord(model);
    if (record == nullptr) return -1;
    record->Scale[0] = x;
    record->Scale[1] = y;
    return 0;
}

// Recomputes the core's drawables from its current parameters.
int Live2D_Model_Update(int model) {
    Live2DModelRecord* record = ModelRecord(model);
    if (record == nullptr || Live2DModuleState.Core == nullptr) return -1;
    Entry<ModelFunction>(Live2DCore_UpdateModel)(CoreModel(record)->Model);
    return 0;
}

// Draws only on the Direct3D 11 back-end; any failed drawable ends the draw with -1.
int Live2D_Model_Draw(int model) {
    Live2DModelRecord* record = ModelRecord(model);
    if (record == nullptr || Live2DModuleState.Core == nullptr || GraphicsApi != GRAPHICS_API_D3D11) return -1;
    Live2DCoreModel* core = CoreModel(record);
    Drawables d = {};
    if (!ReadDrawables(core->Model, &d)) return -1;
    // Defaults stay in place for whatever the canvas read does not fill.
    float canvas[2] = {}, origin[2] = {}, pixelsPerUnit = 1.0f;
    Entry<CanvasInfoFunction>(Live2DCore_ReadCanvasInfo)(core->Model, canvas, origin, &pixelsPerUnit);

    // Drawables by render order; each one's texture coordinates go into a scratch block.
    uint32_t largest = 0;
    // The largest vertex count sizes the shared coordinate scratch space.
    for (int i = 0; i < d.Count; ++i)
        if (d.VertexCounts[i] > 0 && static_cast<uint32_t>(d.VertexCounts[i]) > largest) largest = d.VertexCounts[i];
    // One block holds the order table then the coordinates: 100 drawables and at most 500 vertices
    // take 100 * 4 + 500 * 2 * 4 = 4400 bytes.
    const uint64_t bytes = (uint64_t)d.Count * sizeof(int32_t) + (uint64_t)largest * 2 * sizeof(float);
    // The size check comes before the empty case, so a model with no drawables returns 0 without
    // allocating.
    if (bytes > 0x7FFFFFFFu) return -1;
    if (d.Count == 0) return 0;
    int32_t* order = static_cast<int32_t*>(Memory_Allocate(static_cast<uint32_t>(bytes), __FILE__, __LINE__));
    if (order == nullptr) return -1;
    float* uvs = reinterpret_cast<float*>(order + d.Count);
    // Position in render order to drawable index; the first drawable claiming a position keeps it,
    // and out-of-range or repeated positions leave their slot -1, skipped below.
    for (int i = 0; i < d.Count; ++i) order[i] = -1;
    for (int i = 0; i < d.Count; ++i) {
        const int at = d.RenderOrders[i];
        if (at >= 0 && at < d.Count && order[at] < 0) order[at] = i;
    }

    int result = 0;
    float projection[16] = {};
    // Each axis scale is pixels per unit times the model's scale; the offset is the position plus
    // the scaled canvas origin, so position 100, origin 400 and scale 0.5 give 300.
    if (Graphics_D3D11_Live2D_Begin() < 0 ||
        Graphics_D3D11_Live2D_PixelProjection(projection, pixelsPerUnit * record->Scale[0], pixelsPerUnit * record->Scale[1],
                                              record->Position[0] + origin[0] * record->Scale[0],
                                              record->Position[1] + origin[1] * record->Scale[1]) < 0) {
        Memory_Free(order);
        Graphics_D3D11_Live2D_End();
        return -1;
    }
    // Reused for every drawable; MakeMesh rewrites each field it sets.
    D3D11Live2DMesh mesh = {};
    // The loop stops at the first failure.
    for (int at = 0; at < d.Count && result == 0; ++at) {
        const int i = order[at];
        // Drawables the core reports as not visible this frame are not drawn.
        if (i < 0 || !(d.DynamicFlags[i] & DynamicFlag_Visible)) continue;
        if (!MakeMesh(d, i, core, uvs, largest, &mesh)) {
            result = -1;
            break;
        }
        // 0 draws without a mask; 1 and 2 are chosen below.
        int mask = 0;
        if (d.MaskCounts[i] > 0) {
            // Each masked drawable starts from an empty mask.
            if (Graphics_D3D11_Live2D_ClearMask() < 0) {
                result = -1;
                break;
            }
            D3D11Live2DMesh maskMesh = {};
            // Mask sources outside the drawable range are skipped.
            float* maskUvs = uvs;   // the drawable's mesh keeps its own coordinates: remake it after
            for (int m = 0; m < d.MaskCounts[i] && result == 0; ++m) {
                const int source = d.Masks[i][m];
                if (source < 0 || source >= d.Count) continue;
                if (!MakeMesh(d, source, core, maskUvs, largest, &maskMesh) ||
                    Graphics_D3D11_Live2D_DrawMaskMesh(&maskMesh, projection) < 0)
                    result = -1;
            }
            // The masks overwrote the shared coordinates, so the drawable's own mesh is remade
            // before it is drawn.
            if (result != 0 || !MakeMesh(d, i, core, uvs, largest, &mesh)) {
                result = -1;
                break;
            }
            // Drawables flagged with the inverted mask draw with 2, others with 1.
            mask = (d.ConstantFlags[i] & ConstantFlag_InvertedMask) ? 2 : 1;
        }
        if (Graphics_D3D11_Live2D_DrawMesh(&mesh, projection, mask) < 0) result = -1;
    }
    // End and the free run whether the loop finished or stopped on a failure.
    Graphics_D3D11_Live2D_End();
    Memory_Free(order);
    return result;
}

}  // namespace Vantrel
