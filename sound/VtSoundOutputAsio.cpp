// VtSoundOutputAsio: the ASIO output: the installed drivers found in the registry, the chosen one
// created as an in-process COM object, its first two output channels double-buffered, and the
// driver's buffer switch answered by the software mixer.
// Stands on the platform half of the sound state, the mixer, the log, the main window handle and
// the system function table.
#include <string.h>

#include "foundation/VtLog.h"
#include "foundation/VtMemory.h"
#include "foundation/VtThread.h"
#include "foundation/VtWinAPI.h"
#include "sound/VtSound.h"
#include "sound/VtSoundMixer.h"
#include "sound/VtSoundWin.h"
#include "system/VtWindow.h"

namespace Vantrel {

// Indexed by the sample type the driver reports for output channel 0, so the slot position must
// match that value. Each entry gives the name, container bits, valid bits, float flag and
// MSB-first flag as Open reads them. A slot left empty has no name, and Open rejects it just as it
// rejects the 8-bit stream types.
const SoundAsioSampleType SoundWin_AsioSampleTypes[SOUND_ASIO_SAMPLE_TYPE_COUNT] = {
    /* 0 */ {L"ASIOSTInt16MSB", 16, 16, 0, 1},
    /* 1 */ {L"ASIOSTInt24MSB", 24, 24, 0, 1},
    /* 2 */ {L"ASIOSTInt32MSB", 32, 32, 0, 1},
    /* 3 */ {L"ASIOSTFloat32MSB", 32, 32, 1, 1},
    /* 4 */ {L"ASIOSTFloat64MSB", 64, 64, 1, 1},
    {}, {}, {},
    /* 8 */ {L"ASIOSTInt32MSB16", 32, 16, 0, 1},
    /* 9 */ {L"ASIOSTInt32MSB18", 32, 18, 0, 1},
    /* 10 */ {L"ASIOSTInt32MSB20", 32, 20, 0, 1},
    /* 11 */ {L"ASIOSTInt32MSB24", 32, 24, 0, 1},
    {}, {}, {}, {},
    /* 16 */ {L"ASIOSTInt16LSB", 16, 16, 0, 0},
    /* 17 */ {L"ASIOSTInt24LSB", 24, 24, 0, 0},
    /* 18 */ {L"ASIOSTInt32LSB", 32, 32, 0, 0},
    /* 19 */ {L"ASIOSTFloat32LSB", 32, 32, 1, 0},
    /* 20 */ {L"ASIOSTFloat64LSB", 64, 64, 1, 0},
    {}, {}, {},
    /* 24 */ {L"ASIOSTInt32LSB16", 32, 16, 0, 0},
    /* 25 */ {L"ASIOSTInt32LSB18", 32, 18, 0, 0},
    /* 26 */ {L"ASIOSTInt32LSB20", 32, 20, 0, 0},
    /* 27 */ {L"ASIOSTInt32LSB24", 32, 24, 0, 0},
    {}, {}, {}, {},
    /* 32 */ {L"ASIOSTDSDInt8LSB1", 8, 8, 0, 0},
    /* 33 */ {L"ASIOSTDSDInt8MSB1", 8, 8, 0, 1},
    {}, {}, {}, {}, {}, {},
    /* 40 */ {L"ASIOSTDSDInt8NER8", 8, 8, 0, 0},
    {}, {}, {},
};

namespace {

// Each name or path buffer is declared one unit longer than the size passed to the registry, so
// the last unit can be forced to a terminator.
constexpr int ASIO_KEY_NAME_UNITS = 256;
constexpr int ASIO_CLASS_NAME_UNITS = 1024;
constexpr int ASIO_PATH_UNITS = 1024;

// SubFormat written into the published format for integer sample types, with the float one for
// types whose float flag is set.
const GUID Asio_SubtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID Asio_SubtypeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// Registry keys are closed straight through advapi32: closing needs no fake.
void Asio_CloseKey(HKEY key)
{
    // Skips null keys, so cleanup paths can close every key they declared whether or not its open
    // succeeded.
    if (key != nullptr) RegCloseKey(key);
}

// A string value (REG_SZ or REG_EXPAND_SZ) of at most units - 1 units, always terminated.
int Asio_ReadString(HKEY key, const wchar_t* valueName, wchar_t* out, int units)
{
    DWORD type = 0;
    // Asks for one unit fewer than the buffer holds, leaving room for the terminator. For example,
    // 128 units allow 254 bytes, which is at most 127 characters.
    DWORD bytes = (DWORD)((units - 1) * sizeof(wchar_t));
    out[0] = 0;
    if (WinAPITable.RegQueryValueExW(key, valueName, nullptr, &type, (LPBYTE)out, &bytes) != ERROR_SUCCESS) return -1;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return -1;
    // The stored value may lack a terminator, so one is written just past the bytes returned. This
    // index is at most units - 1.
    out[bytes / sizeof(wchar_t)] = 0;
    return 0;
}

// Lower-cases in place. Both the CLSID read from the driver key and every class key name pass
// through here, which makes the comparison case-insensitive.
void Asio_Lower(wchar_t* text) { WinAPITable.CharLowerBuffW(text, (DWORD)wcslen(text)); }

// Finds the class key of the lower-case CLSID text and reads its in-process server's path.
// -1 when the class is unknown or a key cannot be read.
int Asio_FindServerPath(int number, const wchar_t* clsidText, wchar_t* path, int pathUnits)
{
    HKEY classes = nullptr;
    if (WinAPITable.RegOpenKeyW(HKEY_CLASSES_ROOT, L"clsid", &classes) != ERROR_SUCCESS) return -1;
    wchar_t className[ASIO_CLASS_NAME_UNITS + 1];
    int result = -1;
    // Scans the class keys in order with a plain string comparison until the registry reports no
    // more keys.
    for (DWORD index = 0;; index++) {
        if (WinAPITable.RegEnumKeyW(classes, index, className, ASIO_CLASS_NAME_UNITS) != ERROR_SUCCESS) break;
        // Guarantees termination even when a key name fills the whole buffer.
        className[ASIO_CLASS_NAME_UNITS] = 0;
        Asio_Lower(className);
        if (wcscmp(className, clsidText) != 0) continue;
        Log_AddFormatUTF16(L"ASIOドライバNo.%d のCLSIDの情報を発見しました", number);
        HKEY classKey = nullptr;
        HKEY serverKey = nullptr;
        if (WinAPITable.RegOpenKeyExW(classes, className, 0, KEY_READ, &classKey) == ERROR_SUCCESS) {
            Log_AddFormatUTF16(L"ASIOドライバNo.%d のCLSIDの情報階層の取得に成功しました", number);
            if (WinAPITable.RegOpenKeyExW(classKey, L"InprocServer32", 0, KEY_READ, &serverKey) == ERROR_SUCCESS) {
                Log_AddFormatUTF16(L"ASIOドライバNo.%d のドライバのパスキーの取得に成功しました", number);
                if (Asio_ReadString(serverKey, nullptr, path, pathUnits) == 0) {
                    Log_AddFormatUTF16(L"ASIOドライバNo.%d のドライバのパスは %s です", number, path);
                    result = 0;
                }
            }
        }
        Asio_CloseKey(serverKey);
        Asio_CloseKey(classKey);
        // Stops at the first matching class, whether or not its server path could be read. The
        // result stays -1 if any step failed.
        break;
    }
    Asio_CloseKey(classes);
    return result;
}

// Looks at sub-key number of the driver list: 1 listed, 0 skipped (its DLL is missing), -1 ends
// the enumeration.
int Asio_ListDriver(HKEY asioKey, int number)
{
    SoundWinStateRecord& win = SoundWinState;
    wchar_t keyName[ASIO_KEY_NAME_UNITS + 1];
    // No sub-key at this index means the list is exhausted.
    if (WinAPITable.RegEnumKeyW(asioKey, (DWORD)number, keyName, ASIO_KEY_NAME_UNITS) != ERROR_SUCCESS) return -1;
    keyName[ASIO_KEY_NAME_UNITS] = 0;
    Log_AddFormatUTF16(L"ASIOドライバNo.%d のドライバキー名は %s です", number, keyName);
    HKEY driverKey = nullptr;
    // From here on, every failure before the DLL check leaves the result at -1. This covers an
    // unopenable key, an unreadable CLSID, a missing class or server path, and a failed CLSID
    // parse. The enumeration then ends at this entry rather than skipping it.
    if (WinAPITable.RegOpenKeyExW(asioKey, keyName, 0, KEY_READ, &driverKey) != ERROR_SUCCESS) return -1;
    Log_AddFormatUTF16(L"ASIOドライバNo.%d のドライバキー階層の取得に成功しました", number);

    int result = -1;
    wchar_t clsidText[128];
    wchar_t path[ASIO_PATH_UNITS + 1];
    if (Asio_ReadString(driverKey, L"clsid", clsidText, 128) == 0) {
        Asio_Lower(clsidText);
        Log_AddFormatUTF16(L"ASIOドライバNo.%d のCLSIDは %s です", number, clsidText);
        if (Asio_FindServerPath(number, clsidText, path, ASIO_PATH_UNITS + 1) == 0) {
            WIN32_FIND_DATAW found;
            // Only existence is checked. A missing file or a path that names a directory makes the
            // entry skipped (0), not fatal.
            HANDLE find = WinAPITable.FindFirstFileW(path, &found);
            if (find == INVALID_HANDLE_VALUE) {
                Log_AddFormatUTF16(L"ASIOドライバNo.%d のドライバDllの存在が確認できませんでした", number);
                result = 0;
            } else {
                WinAPITable.FindClose(find);
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    result = 0;
                } else {
                    Log_AddFormatUTF16(L"ASIOドライバNo.%d のドライバDllの存在が確認できました", number);
                    // Filled in place at the next free slot. The count only moves if the CLSID
                    // parses, so a failed entry is overwritten by the next one listed.
                    SoundAsioDriver& entry = win.AsioDrivers[win.AsioDriverCount];
                    if (SUCCEEDED(WinAPITable.CLSIDFromString(clsidText, &entry.Clsid))) {
                        // Falls back to the registry key name when the driver has no description.
                        if (Asio_ReadString(driverKey, L"description", entry.Name, ASIO_KEY_NAME_UNITS) != 0)
                            wcscpy(entry.Name, keyName);
                        // No COM object exists until Open creates one for the selected entry.
                        entry.Driver = nullptr;
                        win.AsioDriverCount++;
                        Log_AddFormatUTF16(L"ASIOドライバNo.%d のドライバをリストに追加しました", number);
                        result = 1;
                    }
                }
            }
        }
    }
    Asio_CloseKey(driverKey);
    return result;
}

// Null when the selection is out of range or the selected driver has not been created. Close and
// the buffer switch rely on this to do nothing without a driver.
IASIO* Asio_SelectedDriver()
{
    const SoundWinStateRecord& win = SoundWinState;
    if (win.AsioSelected < 0 || win.AsioSelected >= win.AsioDriverCount) return nullptr;
    return win.AsioDrivers[win.AsioSelected].Driver;
}

// Undoes the indent Open began with and tears down whatever stage was reached, through Close. It
// returns -1 so each failing step in Open can simply return its result.
int Asio_Fail(const wchar_t* message)
{
    Log_Indent_Decrease();
    Log_AddTextUTF16(message);
    SoundWin_Asio_Close();
    return -1;
}

// A device of 64-bit floats: the mixer writes 32-bit floats (in the device's byte order) into the
// float block, which are then widened into the driver's half-buffers.
void Asio_RenderFloat64(uint8_t* left, uint8_t* right, int frames)
{
    // The block holds `frames` left floats followed by `frames` right floats, sized at Open as 8
    // bytes per frame.
    float* block = SoundWinState.AsioFloatBlock;
    const bool msbFirst = SoundSystemState.Output.BigEndianFlag != 0;
    Sound_Mixer_Render(block, block + frames, 4, frames);
    uint8_t* const outputs[2] = {left, right};
    for (int side = 0; side < 2; side++) {
        const uint8_t* in = (const uint8_t*)(block + (size_t)side * frames);
        uint8_t* out = outputs[side];
        for (int k = 0; k < frames; k++) {
            uint8_t bytes[4];
            // The mixer wrote each float in the device's byte order. For an MSB-first device the
            // four bytes are reversed to get the host order memcpy needs.
            for (int i = 0; i < 4; i++) bytes[i] = in[4 * k + (msbFirst ? 3 - i : i)];
            float single;
            memcpy(&single, bytes, 4);
            const double wide = single;
            uint8_t wideBytes[8];
            memcpy(wideBytes, &wide, 8);
            // The widened double goes out in the device's byte order, reversed again for MSB-first
            // devices, 8 bytes per frame per channel.
            for (int i = 0; i < 8; i++) out[8 * k + i] = wideBytes[msbFirst ? 7 - i : i];
        }
    }
}

// A half must hold how late the driver's thread may come with a buffer switch and 5 ms for the
// mixing itself. The card plays one half while the host fills the other, so the host has one half's
// time.
constexpr int ASIO_MIXING_MS = 5;

// The size used when none is configured: the driver's preferred size while one half holds the
// lateness and the mixing; else the next size the driver allows (its granularity: -1 powers of two,
// above 0 steps from the minimum, 0 the preferred size only) that does, at most its maximum.
long Asio_LeadBufferSize(long minimum, long maximum, long preferred, long granularity, double rate)
{
    // Frames that pass during the lateness plus mixing time. If those came to 20 ms, 44,100 Hz
    // would give 882 frames.
    const long need = (long)((int64_t)rate * (SOUND_THREAD_LATENESS_MS + ASIO_MIXING_MS) / 1000);
    // The preferred size is kept when it is already enough, when the driver allows no other size,
    // or when nothing larger is allowed.
    if (preferred >= need || granularity == 0 || maximum <= preferred) return preferred;
    long size = preferred;
    if (granularity < 0) {
        // Doubles from the minimum until the need is met or another doubling would pass the
        // maximum. For example, minimum 64, need 882 and maximum 2048 run 64, 128, 256, 512, 1024.
        size = minimum > 0 ? minimum : 1;
        while (size < need && size <= maximum / 2) size *= 2;
    } else {
        // Rounds the need up to the next whole step above the minimum. With minimum 64,
        // granularity 32 and need 882, this gives steps = 849 / 32 = 26 and a size of 64 + 832 =
        // 896, capped at the maximum.
        const int64_t steps = ((int64_t)need - minimum + granularity - 1) / granularity;
        const int64_t wanted = (int64_t)minimum + steps * granularity;
        size = wanted > maximum ? maximum : (long)wanted;
    }
    // Never smaller than the driver's preferred size.
    return size > preferred ? size : preferred;
}

}  // namespace

int SoundWin_Asio_EnumerateDrivers()
{
    SoundWinStateRecord& win = SoundWinState;
    // The list is rebuilt from scratch on every call.
    win.AsioDriverCount = 0;
    Log_AddFormatUTF16(L"ASIOドライバの列挙を開始します");
    HKEY asioKey = nullptr;
    if (WinAPITable.RegOpenKeyW(HKEY_LOCAL_MACHINE, L"software\\asio", &asioKey) == ERROR_SUCCESS) {
        Log_AddFormatUTF16(L"ASIOドライバのレジストリ階層を取得しました");
        // Stops when the fixed table is full or when an entry ends the enumeration. Skipped
        // entries only move the index on.
        for (int number = 0; win.AsioDriverCount < SOUND_ASIO_DRIVER_MAX; number++) {
            if (Asio_ListDriver(asioKey, number) < 0) break;
        }
        Asio_CloseKey(asioKey);
    }
    Log_AddFormatUTF16(L"ASIOドライバの列挙が完了しました");
    return win.AsioDriverCount;
}

int SoundWin_Asio_Open()
{
    WinAPI_EnsureLoaded();
    SoundWinStateRecord& win = SoundWinState;
    Log_AddTextUTF16(L"ASIO の初期化を行います\n");
    Log_Indent_Increase();
    // Each table entry is checked because the loader may leave any of them unresolved. A missing
    // one fails before any registry access.
    if (WinAPITable.CharLowerBuffW == nullptr || WinAPITable.RegOpenKeyW == nullptr || WinAPITable.RegEnumKeyW == nullptr ||
        WinAPITable.RegOpenKeyExW == nullptr || WinAPITable.RegQueryValueExW == nullptr ||
        WinAPITable.FindFirstFileW == nullptr || WinAPITable.FindClose == nullptr || WinAPITable.CLSIDFromString == nullptr ||
        WinAPITable.CoCreateInstance == nullptr)
        return Asio_Fail(L"ASIO の使用に必要な API が使用できませんでした\n");

    if (SoundWin_Asio_EnumerateDrivers() == 0) return Asio_Fail(L"ASIOドライバがみつかりませんでした\n");

    // Clamps a stale selection into the freshly built list, which holds at least one driver at
    // this point.
    if (win.AsioSelected < 0) win.AsioSelected = 0;
    if (win.AsioSelected >= win.AsioDriverCount) win.AsioSelected = win.AsioDriverCount - 1;
    SoundAsioDriver& entry = win.AsioDrivers[win.AsioSelected];
    Log_AddFormatUTF16(L"ASIOドライバをロードします");
    IASIO* driver = nullptr;
    // The driver's CLSID serves as both the class and the interface identifier of the in-process
    // object.
    if (FAILED(WinAPITable.CoCreateInstance(entry.Clsid, nullptr, CLSCTX_INPROC_SERVER, entry.Clsid, (void**)&driver)) ||
        driver == nullptr)
        return Asio_Fail(L"ASIOドライバのロードに失敗しました\n");
    entry.Driver = driver;
    Log_AddFormatUTF16(L"ASIOドライバをロードに成功しました");
    Log_AddFormatUTF16(L"ASIOを初期化します");

    // The main window handle is handed to the driver. An ASIOFalse reply aborts and releases the
    // driver through Close.
    if (driver->init((void*)Window_GetMainHandle()) == ASIOFalse) return Asio_Fail(L"ASIOの初期化に失敗しました\n");
    Log_AddFormatUTF16(L"ASIOを初期化に成功しました");
    Log_AddFormatUTF16(L"ASIOのバッファサイズを取得します");

    long minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    if (driver->getBufferSize(&minimum, &maximum, &preferred, &granularity) != ASE_OK)
        return Asio_Fail(L"ASIOの作成可能なバッファサイズの取得に失敗しました\n");
    win.AsioBufferMinimum = (int32_t)minimum;
    win.AsioBufferMaximum = (int32_t)maximum;
    win.AsioBufferPreferred = (int32_t)preferred;
    win.AsioBufferGranularity = (int32_t)granularity;
    // The rate step 8 asks the driver for.
    const double leadRate = win.AsioConfigured && win.AsioConfigRate > 0 ? (double)win.AsioConfigRate : 44100.0;
    // A configured size below overrides this, clamped into the driver's range. The check below
    // then rejects zero, negative or huge results.
    long size = Asio_LeadBufferSize(minimum, maximum, preferred, granularity, leadRate);
    if (win.AsioConfigured && win.AsioConfigBufferSize >= 0) {
        size = win.AsioConfigBufferSize;
        if (size < minimum) size = minimum;
        if (size > maximum) size = maximum;
    }
    // A driver that offers no usable size cannot be double-buffered.
    if (size <= 0 || size > 0x1000000) return Asio_Fail(L"ASIOの作成可能なバッファサイズの取得に失敗しました\n");
    win.AsioBufferSize = (int32_t)size;
    Log_AddFormatUTF16(L"ASIOのバッファサイズの取得に成功しました");
    Log_AddFormatUTF16(L"\t最小バッファサイズ   : %d", (int)minimum);
    Log_AddFormatUTF16(L"\t最大バッファサイズ   : %d", (int)maximum);
    Log_AddFormatUTF16(L"\t優先バッファサイズ   : %d", (int)preferred);
    Log_AddFormatUTF16(L"\tバッファサイズの粒度 : %d", (int)granularity);
    Log_AddFormatUTF16(L"\t使用するバッファサイズ : %d", (int)size);

    // Describes output channels 0 and 1. Their buffer pointers are filled in by createBuffers.
    memset(win.AsioBuffers, 0, sizeof(win.AsioBuffers));
    for (int channel = 0; channel < 2; channel++) {
        win.AsioBuffers[channel].isInput = ASIOFalse;
        win.AsioBuffers[channel].channelNum = channel;
    }
    Log_AddFormatUTF16(L"ASIOのチャンネル情報を取得します");
    ASIOChannelInfo info;
    memset(&info, 0, sizeof(info));
    // Only channel 0's sample type is queried, and that type is used for both channels.
    info.channel = 0;
    info.isInput = ASIOFalse;
    if (driver->getChannelInfo(&info) != ASE_OK) return Asio_Fail(L"ASIOのチャンネル情報の取得に失敗しました\n");
    Log_AddFormatUTF16(L"ASIOのチャンネル情報の取得に成功しました");
    const SoundAsioSampleType* type =
        info.type >= 0 && info.type < SOUND_ASIO_SAMPLE_TYPE_COUNT ? &SoundWin_AsioSampleTypes[info.type] : nullptr;
    Log_AddFormatUTF16(L"\tフォーマットタイプ : %s", type != nullptr && type->Name != nullptr ? type->Name : L"不明");
    // The mixer writes PCM and floats only: an unknown type or a DSD stream would get no samples.
    if (type == nullptr || type->Name == nullptr || type->Bits == 8) {
        Log_AddFormatUTF16(L"ASIOのサンプル形式 %d には対応していません", (int)info.type);
        return Asio_Fail(L"ASIOのチャンネル情報の取得に失敗しました\n");
    }
    win.AsioSampleType = (int32_t)info.type;

    // A failed set is only logged. The rate actually used is the one read back next, which must
    // lie between 1 Hz and 16 MHz.
    ASIOSampleRate rate = win.AsioConfigured && win.AsioConfigRate > 0 ? (ASIOSampleRate)win.AsioConfigRate : 44100.0;
    Log_AddFormatUTF16(L"ASIOのサンプルレートを %dHz に設定します", (int)rate);
    Log_AddFormatUTF16(driver->setSampleRate(rate) != ASE_OK ? L"ASIOのサンプルレートの設定に失敗しました"
                                                            : L"ASIOのサンプルレートの設定に成功しました");
    Log_AddFormatUTF16(L"ASIOのサンプルレートを取得します");
    if (driver->getSampleRate(&rate) != ASE_OK || !(rate >= 1.0 && rate <= 16000000.0))
        return Asio_Fail(L"ASIOのサンプルレートの取得に失敗しました\n");
    Log_AddFormatUTF16(L"ASIOのサンプルレートの取得に成功しました");
    Log_AddFormatUTF16(L"\tサンプルレート : %.3f", rate);

    WAVEFORMATEXTENSIBLE format;
    memset(&format, 0, sizeof(format));
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = 2;
    // A fractional rate is truncated to whole hertz.
    format.Format.nSamplesPerSec = (DWORD)rate;
    format.Format.wBitsPerSample = (WORD)type->Bits;
    // For example, a 24-bit container gives 2 × 24 / 8 = 6 bytes per stereo frame.
    format.Format.nBlockAlign = (WORD)(2 * type->Bits / 8);
    format.Format.nAvgBytesPerSec = (DWORD)format.Format.nBlockAlign * format.Format.nSamplesPerSec;
    // 22 is the size of the extensible part that follows the base format, and mask 3 is front left
    // plus front right.
    format.Format.cbSize = 22;
    format.Samples.wValidBitsPerSample = (WORD)type->ValidBits;
    format.dwChannelMask = 3;
    format.SubFormat = type->Float ? Asio_SubtypeFloat : Asio_SubtypePcm;
    win.OutputFormat = format;
    // Fewer valid bits than a 32-bit container holds sit at its low end, sign-extended.
    const int lowJustified = type->Bits == 32 && type->ValidBits < 32 ? 1 : 0;
    // The type's MSB-first flag becomes the mixer's big-endian flag, so the mixer writes bytes in
    // the driver's order.
    Sound_Mixer_SetOutputFormat(&format, type->MsbFirst, lowJustified);

    Log_AddFormatUTF16(L"ASIOのバッファを作成します");
    win.AsioCallbacks.bufferSwitch = SoundWin_Asio_BufferSwitchCallback;
    win.AsioCallbacks.sampleRateDidChange = SoundWin_Asio_SampleRateCallback;
    win.AsioCallbacks.asioMessage = SoundWin_Asio_MessageCallback;
    // With no time-info callback, the driver calls the plain buffer switch.
    win.AsioCallbacks.bufferSwitchTimeInfo = nullptr;
    if (driver->createBuffers(win.AsioBuffers, 2, size, &win.AsioCallbacks) != ASE_OK)
        return Asio_Fail(L"ASIOのバッファー作成に失敗しました\n");
    // Set before the pointers are checked, so a failure below still makes Close dispose of the
    // buffers.
    win.AsioBuffersCreated = 1;
    for (int channel = 0; channel < 2; channel++) {
        if (win.AsioBuffers[channel].buffers[0] == nullptr || win.AsioBuffers[channel].buffers[1] == nullptr)
            return Asio_Fail(L"ASIOのバッファー作成に失敗しました\n");
    }
    Log_AddFormatUTF16(L"ASIOのバッファの作成に成功しました");

    // The work buffer is sized to one half-buffer of frames, which is what each buffer switch
    // mixes.
    if (Sound_SetupMixingWorkBuffer(SoundSystemState.Output.FloatFlag, (int)size) != 0)
        return Asio_Fail(L"自前ミキシング作業用バッファの確保に失敗しました\n");
    if (type->Bits == 64) {
        // Two channels of `size` 32-bit floats each are mixed here before widening, so only 64-bit
        // types need it.
        win.AsioFloatBlock = (float*)Memory_Allocate((uint32_t)size * 8, "VtSoundOutputAsio", __LINE__);
        if (win.AsioFloatBlock == nullptr) return Asio_Fail(L"自前ミキシング作業用バッファの確保に失敗しました\n");
    }

    // Marked as the output before start, so a callback during start already finds it set. Close
    // clears it again on failure.
    win.OutputDevice = 1;
    Log_AddFormatUTF16(L"ASIOのサウンドの再生を開始します");
    if (driver->start() != ASE_OK) return Asio_Fail(L"ASIOのサウンドの再生の開始に失敗しました\n");
    win.AsioStarted = 1;
    Log_Indent_Decrease();
    Log_AddTextUTF16(L"ASIO の初期化に成功しました\n");
    return 0;
}

int SoundWin_Asio_Close()
{
    SoundWinStateRecord& win = SoundWinState;
    // Only the selected entry can hold a created driver, because Open creates no other.
    IASIO* driver = Asio_SelectedDriver();
    if (driver != nullptr) {
        // A driver calls back no more once stop has returned; only then do its buffers go.
        if (win.AsioStarted) driver->stop();
        if (win.AsioBuffersCreated) driver->disposeBuffers();
        driver->Release();
    }
    for (int i = 0; i < SOUND_ASIO_DRIVER_MAX; i++) win.AsioDrivers[i].Driver = nullptr;
    // The output device is cleared only if this output had got that far, so closing an unused ASIO
    // output leaves another output's device marker alone.
    if (win.AsioStarted || win.AsioBuffersCreated || driver != nullptr) win.OutputDevice = 0;
    win.AsioStarted = 0;
    win.AsioBuffersCreated = 0;
    memset(win.AsioBuffers, 0, sizeof(win.AsioBuffers));
    Memory_Free(win.AsioFloatBlock);
    win.AsioFloatBlock = nullptr;
    return 0;
}

// Called by the driver's thread each time a half-buffer is due. The index names the half to fill
// while the card plays the other.
void SoundWin_Asio_BufferSwitchCallback(long doubleBufferIndex, ASIOBool directProcess)
{
    (void)directProcess;
    SoundWinStateRecord& win = SoundWinState;
    // An index other than 0 or 1 mixes nothing, but the driver is still told the output is ready.
    if (doubleBufferIndex == 0 || doubleBufferIndex == 1) {
        uint8_t* left = (uint8_t*)win.AsioBuffers[0].buffers[doubleBufferIndex];
        uint8_t* right = (uint8_t*)win.AsioBuffers[1].buffers[doubleBufferIndex];
        const int frames = win.AsioBufferSize;
        if (left != nullptr && right != nullptr && frames > 0) {
            if (win.AsioFloatBlock != nullptr) Asio_RenderFloat64(left, right, frames);
            else Sound_Mixer_Render(left, right, SoundWin_AsioSampleTypes[win.AsioSampleType].Bits / 8, frames);
        }
    }
    IASIO* driver = Asio_SelectedDriver();
    // Signals after every switch that the half is filled.
    if (driver != nullptr) driver->outputReady();
}

void SoundWin_Asio_SampleRateCallback(ASIOSampleRate sampleRate)
{
    SoundWinStateRecord& win = SoundWinState;
    SoundSystemStateRecord& state = SoundSystemState;
    // Uses the same range Open accepts, and leaves the format untouched otherwise.
    if (!(sampleRate >= 1.0 && sampleRate <= 16000000.0)) {
        Log_AddFormatUTF16(L"ASIOドライバから不正なサンプルレートが通知されました");
        return;
    }
    // Under the mixer lock, so that no block is mixed half at the old rate.
    if (state.MixerLockCreated) CriticalSection_Enter(&state.SoundMixerListLock, "VtSoundOutputAsio", __LINE__);
    const DWORD rate = (DWORD)sampleRate;
    win.OutputFormat.Format.nSamplesPerSec = rate;
    // Computed from the unrounded rate before being truncated to bytes per second.
    win.OutputFormat.Format.nAvgBytesPerSec = (DWORD)(sampleRate * win.OutputFormat.Format.nBlockAlign);
    const SoundOutputFormat& current = state.Output;
    // Republishes the format with the current byte-order and justification flags, which also
    // resets the limiter. The buffer sizes stay as Open set them.
    Sound_Mixer_SetOutputFormat(&win.OutputFormat, current.BigEndianFlag, current.LowJustified);
    if (state.MixerLockCreated) CriticalSection_Leave(&state.SoundMixerListLock);
}

long SoundWin_Asio_MessageCallback(long selector, long value, void* message, double* optional)
{
    (void)selector;
    (void)value;
    (void)message;
    (void)optional;
    // Every message and selector gets 0.
    return 0;
}

}  // namespace Vantrel
