// The tool's settings and their files: defaults, reset, range checks, the 636-byte setting files
// and the 10-byte "system.data". Stands on the Win32 wide file functions; every write goes to a
// temporary file first and then replaces the target, so the old file survives a failed save.
#include "app/SettingFiles.h"

#include <windows.h>
#include <shlwapi.h>

#include <cstring>

namespace Qelvar {

// Holds the tool's settings in memory and moves them to and from disk. Settings starts with the
// same stick values that DefaultStickSettings builds, with buttons and POV zeroed; ResetSettings
// and InitDefaultSettings restore parts of it. A setting file is a 4-byte version followed by the
// raw bytes of a SettingBlock, and it is copied into Settings only after its size, version and
// every range check pass. "system.data" carries the four system values at fixed offsets, and each
// write goes through WriteFileReplacing.
SettingBlock Settings = {
    {
        {{{1, 0, 0, 0, 0, 0}, 0}, {{0, 1, 0, 0, 0, 0}, 0}, {{0, 0, 1, 0, 0, 0}, 0}, {{0, 0, 0, 0, 0, 1}, 0}},
        1, 1, 0, 0,  // LeftStickEnabled, RightStickEnabled, MoveKeyMode, padding
        500,         // MoveKeyDistance
        0, {0, 0, 0},
        0,    // DashKey
        900,  // DashDistance
        1, 0, 0, 0,  // FilterEnabled, SmoothEnabled, AccelEnabled, padding
        1,           // SpeedType
        10,          // CursorSpeed
        0, {0, 0, 0},
        50,  // DeadZone
        0, {0, 0, 0},
        0,   // SlowButton
        10,  // SlowPercent
    },
    {},
    {},
};

// VSyncChoice is copied from VSyncEnabled on load, and it is the value UpdateSystemFile writes for
// the VSync field.
uint8_t VSyncEnabled = 0;
int32_t FrameRateType = 0;
uint8_t NoExitConfirm = 0;
int32_t BackgroundHidden = 0;
uint8_t VSyncChoice = 0;

namespace {

constexpr size_t WidePathCount = MAX_PATH * 2;

// Gives the same values as the stick part of the Settings initialiser; AxisMap entries 0 to 3 take
// sources 0, 1, 2 and 5.
StickSettings DefaultStickSettings()
{
    StickSettings stick = {};
    stick.AxisMap[0].Source[0] = 1;  // X
    stick.AxisMap[1].Source[1] = 1;  // Y
    stick.AxisMap[2].Source[2] = 1;  // Z
    stick.AxisMap[3].Source[5] = 1;  // Rz
    stick.LeftStickEnabled = 1;
    stick.RightStickEnabled = 1;
    stick.MoveKeyDistance = 500;
    stick.DashDistance = 900;
    stick.FilterEnabled = 1;
    stick.SpeedType = 1;
    stick.CursorSpeed = 10;
    stick.DeadZone = 50;
    stick.SlowPercent = 10;
    return stick;
}

bool InRange(int32_t value, int32_t low, int32_t high)
{
    return value >= low && value <= high;
}

bool IsKeyCode(int32_t code)
{
    return InRange(code, 0, 255);
}

bool IsMouseCode(int32_t code)
{
    return InRange(code, 0, 3);
}

bool IsButtonIndex(int32_t index)
{
    return InRange(index, 0, PadButtonCount - 1);
}

// Reads at most `capacity` bytes of a whole file; returns the count read, -1 when it does not
// open or a read fails. Sets *opened to whether the open succeeded.
long ReadWholeFile(const wchar_t* path, uint8_t* buffer, size_t capacity, bool* opened)
{
    // Shared read lets other readers keep the file open; OPEN_EXISTING makes a missing file fail
    // as unopened.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    *opened = file != INVALID_HANDLE_VALUE;
    if (!*opened) {
        return -1;
    }
    size_t total = 0;
    bool failed = false;
    // ReadFile may return fewer bytes than asked, so reading loops until capacity is reached or a
    // read returns 0 bytes at end of file. A caller that passes size + 1 sees an over-long file as
    // size + 1 bytes.
    while (total < capacity) {
        DWORD got = 0;
        if (!ReadFile(file, buffer + total, static_cast<DWORD>(capacity - total), &got, nullptr)) {
            failed = true;
            break;
        }
        if (got == 0) {
            break;
        }
        total += got;
    }
    CloseHandle(file);
    return failed ? -1 : static_cast<long>(total);
}

// Writes `size` bytes to `<path>.tmp`, flushes it and moves it over `path`.
bool WriteFileReplacing(const wchar_t* path, const void* data, size_t size)
{
    // The buffer holds the path plus ".tmp" and its terminator; the length check keeps length + 5
    // wide characters within WidePathCount.
    wchar_t temporary[WidePathCount + 8];
    size_t length = wcslen(path);
    if (length + 5 > WidePathCount) {
        return false;
    }
    memcpy(temporary, path, length * sizeof(wchar_t));
    memcpy(temporary + length, L".tmp", 5 * sizeof(wchar_t));

    HANDLE file = CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    bool ok = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
    // The calls sit to the left of && so that flush and close run even after a failed write, and
    // the handle is always closed.
    ok = FlushFileBuffers(file) && ok;
    ok = CloseHandle(file) && ok;
    if (ok) {
        // Only a fully written and flushed temporary file replaces the target; write-through makes
        // the move wait until it is on disk.
        ok = MoveFileExW(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }
    if (!ok) {
        // On any failure the temporary file is removed and the target is left untouched.
        DeleteFileW(temporary);
    }
    return ok;
}

bool IsInSaveFolder(const char* path)
{
    // Both separators count, so "save/a.save" and "save\a.save" both match; only relative paths
    // that start with the folder match.
    return strncmp(path, "save/", 5) == 0 || strncmp(path, "save\\", 5) == 0;
}

// The struct has padding, so the file bytes are copied field by field rather than as one block.
struct SystemRecord {
    uint8_t VSync;
    int32_t FrameRate;
    uint8_t NoExitConfirm;
    int32_t BackgroundHidden;
};

// The file's four values into *record when it is sound (FileLoaded); else FileNotFound,
// FileOpenFailed, or FileDamaged for a file that is not 10 bytes or holds a frame rate out of range.
SettingFileResult ReadSystemFile(SystemRecord* record)
{
    if (!PathFileExistsA("system.data")) {
        return FileNotFound;
    }
    // One byte of slack: a longer file reads 11 bytes and is reported as damaged instead of being
    // cut to 10.
    uint8_t bytes[SystemFileSize + 1];
    bool opened = false;
    long count = ReadWholeFile(L"system.data", bytes, sizeof(bytes), &opened);
    if (count < 0) {
        return FileOpenFailed;
    }
    if (count != static_cast<long>(SystemFileSize)) {
        return FileDamaged;
    }
    SystemRecord read;
    read.VSync = bytes[0];
    memcpy(&read.FrameRate, bytes + 1, 4);
    read.NoExitConfirm = bytes[5];
    memcpy(&read.BackgroundHidden, bytes + 6, 4);
    // Frame rate types 0 to 4 are accepted; the other fields are taken as read.
    if (!InRange(read.FrameRate, 0, 4)) {
        return FileDamaged;
    }
    *record = read;
    return FileLoaded;
}

}  // namespace

// Converts from code page 932. MB_ERR_INVALID_CHARS makes a bad byte sequence fail, and so does an
// output too small for the text and its terminator, which the length -1 includes. On failure out
// holds an empty string.
bool SettingFiles_ToWide(const char* text, wchar_t* out, size_t outCount)
{
    if (text == nullptr || out == nullptr || outCount == 0) {
        return false;
    }
    int count = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, text, -1, out, static_cast<int>(outCount));
    if (count <= 0) {
        out[0] = 0;
        return false;
    }
    return true;
}

// Resets the axis map to sources 0, 1, 2 and 5 and zeroes buttons and POV, but leaves every other
// stick field as it is; ResetSettings also restores the stick scales. Both keep
// Pov.DiagonalEnabled.
void InitDefaultSettings()
{
    for (AxisSource& axis : Settings.Stick.AxisMap) {
        memset(&axis, 0, sizeof(axis));
    }
    Settings.Stick.AxisMap[0].Source[0] = 1;
    Settings.Stick.AxisMap[1].Source[1] = 1;
    Settings.Stick.AxisMap[2].Source[2] = 1;
    Settings.Stick.AxisMap[3].Source[5] = 1;
    memset(&Settings.Buttons, 0, sizeof(Settings.Buttons));
    uint8_t diagonal = Settings.Pov.DiagonalEnabled;
    memset(&Settings.Pov, 0, sizeof(Settings.Pov));
    Settings.Pov.DiagonalEnabled = diagonal;
}

void ResetSettings()
{
    uint8_t diagonal = Settings.Pov.DiagonalEnabled;
    Settings.Stick = DefaultStickSettings();
    memset(&Settings.Buttons, 0, sizeof(Settings.Buttons));
    memset(&Settings.Pov, 0, sizeof(Settings.Pov));
    Settings.Pov.DiagonalEnabled = diagonal;
}

// Checks every code a file can carry: key codes 0 to 255, mouse codes 0 to 3, pad buttons below
// PadButtonCount, and all twelve POV direction entries.
bool IsSettingBlockValid(const SettingBlock& block)
{
    const StickSettings& stick = block.Stick;
    if (!IsKeyCode(stick.DashKey) || !IsButtonIndex(stick.SlowButton)) {
        return false;
    }
    // Scales that enter the mouse arithmetic: bounded so that no product can overflow.
    const int32_t scales[] = {stick.MoveKeyDistance, stick.DashDistance, stick.CursorSpeed, stick.DeadZone,
                              stick.SlowPercent};
    for (int32_t scale : scales) {
        if (!InRange(scale, 0, 1000)) {
            return false;
        }
    }
    const ButtonSettings& buttons = block.Buttons;
    for (int i = 0; i < ConvertedButtonCount; ++i) {
        if (!IsKeyCode(buttons.FirstKey[i]) || !IsKeyCode(buttons.SecondKey[i]) ||
            !IsMouseCode(buttons.FirstMouse[i]) || !IsMouseCode(buttons.SecondMouse[i])) {
            return false;
        }
    }
    const PovSettings& pov = block.Pov;
    if (!IsButtonIndex(pov.Switch1Button) || !IsButtonIndex(pov.Switch2Button)) {
        return false;
    }
    for (int i = 0; i < 12; ++i) {
        if (!IsKeyCode(pov.DirKey[i]) || !IsMouseCode(pov.DirMouse[i])) {
            return false;
        }
    }
    return true;
}

// A name that cannot be converted counts as absent.
bool SettingFileExists(const char* path)
{
    wchar_t wide[WidePathCount];
    return SettingFiles_ToWide(path, wide, WidePathCount) && GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
}

bool RemoveSettingFile(const char* path)
{
    wchar_t wide[WidePathCount];
    return SettingFiles_ToWide(path, wide, WidePathCount) && DeleteFileW(wide) != 0;
}

// Checks in order: missing gives FileNotFound, a read error gives FileOpenFailed, and fewer than 4
// bytes gives FileDamaged. A different version gives FileVersionMismatch even when the size also
// differs, and a wrong size or an out-of-range value then gives FileDamaged.
SettingFileResult ReadSettingFile(const char* path)
{
    wchar_t wide[WidePathCount];
    if (!SettingFiles_ToWide(path, wide, WidePathCount) || GetFileAttributesW(wide) == INVALID_FILE_ATTRIBUTES) {
        return FileNotFound;
    }
    uint8_t bytes[SettingFileSize + 1];
    bool opened = false;
    long count = ReadWholeFile(wide, bytes, sizeof(bytes), &opened);
    if (count < 0) {
        return FileOpenFailed;
    }
    if (count < 4) {
        return FileDamaged;
    }
    int32_t version = 0;
    memcpy(&version, bytes, 4);
    if (version != SettingFileVersion) {
        return FileVersionMismatch;
    }
    if (count != static_cast<long>(SettingFileSize)) {
        return FileDamaged;
    }
    // The block is checked as a copy, so a damaged file leaves Settings unchanged.
    SettingBlock block;
    memcpy(&block, bytes + 4, sizeof(block));
    if (!IsSettingBlockValid(block)) {
        return FileDamaged;
    }
    Settings = block;
    return FileLoaded;
}

SettingFileResult WriteSettingFile(const char* path)
{
    wchar_t wide[WidePathCount];
    if (!SettingFiles_ToWide(path, wide, WidePathCount)) {
        return FileWriteFailed;
    }
    // Creates the folder for "save/" paths so that the temporary file beside the target can be
    // created.
    if (IsInSaveFolder(path) && !PathIsDirectoryA("save")) {
        CreateDirectoryA("save", nullptr);
    }
    uint8_t bytes[SettingFileSize];
    memcpy(bytes, &SettingFileVersion, 4);
    memcpy(bytes + 4, &Settings, sizeof(Settings));
    return WriteFileReplacing(wide, bytes, sizeof(bytes)) ? FileSaved : FileWriteFailed;
}

// The file's values are applied only when it is sound. VSyncChoice is reset to VSyncEnabled in
// every case, so a missing file leaves the pending choice equal to the current value.
SettingFileResult LoadSystemSettings()
{
    SystemRecord record;
    const SettingFileResult result = ReadSystemFile(&record);
    if (result == FileLoaded) {
        VSyncEnabled = record.VSync;
        FrameRateType = record.FrameRate;
        NoExitConfirm = record.NoExitConfirm;
        BackgroundHidden = record.BackgroundHidden;
    }
    VSyncChoice = VSyncEnabled;
    return result;
}

// Changes one field and keeps the others as stored: it starts from memory, lets a sound file
// override those values, then sets only the given field. Returns 0 on success and -1 when the
// write fails.
int UpdateSystemFile(SystemSettingsField field)
{
    SystemRecord record;
    // For the background field the fallback VSync is VSyncEnabled rather than the pending
    // VSyncChoice; with choice 1, enabled 0 and no file, 0 is written.
    record.VSync = field == SystemFieldBackgroundHidden ? VSyncEnabled : VSyncChoice;
    record.FrameRate = FrameRateType;
    record.NoExitConfirm = NoExitConfirm;
    record.BackgroundHidden = BackgroundHidden;
    ReadSystemFile(&record);  // the file's own values win where it is sound
    switch (field) {
    case SystemFieldVSync: record.VSync = VSyncChoice; break;
    case SystemFieldFrameRate: record.FrameRate = FrameRateType; break;
    case SystemFieldNoExitConfirm: record.NoExitConfirm = NoExitConfirm; break;
    case SystemFieldBackgroundHidden: record.BackgroundHidden = BackgroundHidden; break;
    }
    // Uses the layout ReadSystemFile expects: byte 0, bytes 1 to 4, byte 5, bytes 6 to 9.
    uint8_t bytes[SystemFileSize];
    bytes[0] = record.VSync;
    memcpy(bytes + 1, &record.FrameRate, 4);
    bytes[5] = record.NoExitConfirm;
    memcpy(bytes + 6, &record.BackgroundHidden, 4);
    return WriteFileReplacing(L"system.data", bytes, sizeof(bytes)) ? 0 : -1;
}

}  // namespace Qelvar
