// Platform half of the sound conversion: loads the Audio Compression Manager functions from
// msacm32.dll at module start-up and tries the platform converters in their order. Stands on the
// front end (VtSoundConvert), the ACM, DirectShow MP3 and Media Foundation converters, and the platform
// calls' limits and record of inputs given up (VtMediaCall).
#include "sound/VtSoundConvert.h"

#include "foundation/VtLog.h"
#include "movie/VtMediaCall.h"

namespace Vantrel {

SoundConvertWinState SoundConvertWin;

int SoundConvertWin_Initialize()
{
    if (SoundConvertWin.Msacm32DLL != nullptr) return 0;
    HMODULE module = LoadLibraryW(L"msacm32.dll");
    if (module == nullptr) return -1;
    SoundConvertWinState loaded = {};
    loaded.Msacm32DLL = module;
#define VT_ACM_LOAD(name)                                                                                              \
    loaded.name = reinterpret_cast<decltype(loaded.name)>(reinterpret_cast<void*>(GetProcAddress(module, #name)));      \
    if (loaded.name == nullptr) {                                                                                      \
        FreeLibrary(module);                                                                                           \
        return -1;                                                                                                     \
    }
    VT_ACM_LOAD(acmFormatSuggest)
    VT_ACM_LOAD(acmStreamOpen)
    VT_ACM_LOAD(acmStreamClose)
    VT_ACM_LOAD(acmMetrics)
    VT_ACM_LOAD(acmStreamPrepareHeader)
    VT_ACM_LOAD(acmStreamConvert)
    VT_ACM_LOAD(acmStreamUnprepareHeader)
    VT_ACM_LOAD(acmStreamSize)
#undef VT_ACM_LOAD
    SoundConvertWin = loaded;
    return 0;
}

int SoundConvertWin_Terminate()
{
    if (SoundConvertWin.Msacm32DLL == nullptr) return -1;
    FreeLibrary(SoundConvertWin.Msacm32DLL);
    SoundConvertWin = SoundConvertWinState{};
    return 0;
}

namespace {

// What identifies the stream's bytes (for the inputs given up), the stream left at 0; false when it
// cannot be read.
uint32_t SoundConvertWin_ReadAt(void* context, uint64_t offset, void* buffer, uint32_t count)
{
    SoundConvertRecord* record = static_cast<SoundConvertRecord*>(context);
    record->Source.ops.Seek(record->Source.data, int64_t(offset), SeekOrigin_Start);
    return SoundConvert_ReadBytes(record, buffer, count);
}

bool SoundConvertWin_IdentifyInput(SoundConvertRecord* record, MediaCallInput* input)
{
    const int64_t size = SoundConvert_StreamLength(record);
    const bool read = size > 0 && MediaCall_Input_Identify(input, uint64_t(size), SoundConvertWin_ReadAt, record);
    record->Source.ops.Seek(record->Source.data, 0, SeekOrigin_Start);
    return read;
}

}  // namespace

int SoundConvertWin_Setup(SoundConvertRecord* record, int32_t disableFlags)
{
    if (!(disableFlags & SoundConvertDisable_AcmWave)) {
        if (SoundConvertWin_Acm_SetupWave(record) == 0) return 0;
        record->Source.ops.Seek(record->Source.data, 0, SeekOrigin_Start);
    }
    if (!(disableFlags & SoundConvertDisable_Mp3Acm)) {
        if (SoundConvertWin_Acm_SetupMp3(record) == 0) return 0;
    }
    const bool directShow = !(disableFlags & SoundConvertDisable_Mp3DirectShow);
    const bool mediaFoundation = !(disableFlags & SoundConvertDisable_MediaFoundation);
    if (!directShow && !mediaFoundation) return -1;
    // The platform's decoders: bytes they got stuck on once are not handed to them again (each time
    // would cost a thread), and all their calls for this sound have one time limit.
    MediaCallInput input;
    const bool identified = SoundConvertWin_IdentifyInput(record, &input);
    if (MediaCall_Input_Refuse(&input, identified, L"以前にプラットフォームのデコーダーが応答しなかった音声のため読み込みません\n",
                               L"途中で切れているファイルのためプラットフォームのデコーダーでは読み込みません\n"))
        return -1;
    MediaCallBudget budget;
    if (MediaCall_Budget_Begin(&budget) != 0) return -1;
    int result = -1;
    if (directShow) {
        record->Source.ops.Seek(record->Source.data, 0, SeekOrigin_Start);
        result = SoundConvert_DSMP3_Setup(record, &budget);
        if (result == 0) return 0;
    }
    // A converter given up refuses the sound for the others: they stand on the same decoders.
    if (mediaFoundation && result != SOUND_CONVERT_GIVEN_UP) {
        record->Source.ops.Seek(record->Source.data, 0, SeekOrigin_Start);
        result = SoundConvertWin_MF_Setup(record, &budget, identified ? &input : nullptr);
        if (result == 0) return 0;
        record->Source.ops.Seek(record->Source.data, 0, SeekOrigin_Start);
    }
    if (result == SOUND_CONVERT_GIVEN_UP) {
        Log_AddTextUTF16(L"プラットフォームのデコーダーが応答しなかったため、この音声はほかの変換方法でも読み込みません\n");
        if (identified) MediaCall_Input_NoteGivenUp(&input);
    }
    return -1;
}

}  // namespace Vantrel
