// Fakes at the platform edge for the input tests and the set-up that restarts input over them.
#include "InputTestSupport.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace InputTest {

using namespace Vantrel;

DWORD FakeTime = 1000;
FakeDirectInput* CurrentDirectInput = nullptr;
std::vector<FakeJoystick> Joysticks;
std::vector<UINT> JoystickCapsQueries;

namespace {

WinAPITableRecord SavedTable;
bool TableSaved = false;
std::string ScriptPath;
std::string RecordPath;

// Builds "<temp folder>vt_input_<process id>_<name>", so two test processes running at once keep
// apart files; with process 4242 and "xinput_script.txt" the name ends in
// "vt_input_4242_xinput_script.txt".
std::string TempPath(const char* name)
{
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    char path[MAX_PATH * 2];
    snprintf(path, sizeof(path), "%svt_input_%lu_%s", folder, static_cast<unsigned long>(GetCurrentProcessId()), name);
    return path;
}

// Only the DirectInput8 class is faked; every other class goes on to the function saved before the
// fakes were installed.
HRESULT WINAPI FakeCoCreateInstance(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID interfaceId, LPVOID* object)
{
    if (IsEqualCLSID(classId, CLSID_DirectInput8)) {
        *object = nullptr;
        if (CurrentDirectInput == nullptr) return REGDB_E_CLASSNOTREG;
        // The caller receives its own reference and later releases it, so the count is raised
        // first.
        CurrentDirectInput->AddRef();
        *object = static_cast<IDirectInput8W*>(CurrentDirectInput);
        return S_OK;
    }
    return SavedTable.CoCreateInstance(classId, outer, context, interfaceId, object);
}

MMRESULT WINAPI FakeJoyGetDevCapsW(UINT_PTR id, LPJOYCAPSW caps, UINT size)
{
    JoystickCapsQueries.push_back(static_cast<UINT>(id));
    // A caller passing another structure size gets the same answer as for an id with no joystick.
    if (id >= Joysticks.size() || size != sizeof(JOYCAPSW)) return JOYERR_UNPLUGGED;
    *caps = Joysticks[id].Caps;
    return JOYERR_NOERROR;
}

MMRESULT WINAPI FakeJoyGetPosEx(UINT id, LPJOYINFOEX info)
{
    if (id >= Joysticks.size() || info->dwSize != sizeof(JOYINFOEX)) return JOYERR_UNPLUGGED;
    // The scripted position replaces the whole structure, but the caller's dwFlags, which select
    // the fields it asked for, and dwSize are put back afterwards.
    DWORD flags = info->dwFlags;
    *info = Joysticks[id].Info;
    info->dwSize = sizeof(JOYINFOEX);
    info->dwFlags = flags;
    return JOYERR_NOERROR;
}

void InstallFakes()
{
    // Loading first means the copy saved below holds the real entries.
    WinAPI_EnsureLoaded();
    // Only the first install saves the table; a later one would otherwise save the fakes over the
    // originals.
    if (!TableSaved) {
        SavedTable = WinAPITable;
        TableSaved = true;
    }
    // These four entries are the only ones replaced, and RestoreSystem puts back exactly these
    // four.
    WinAPITable.timeGetTime = FakeTimeGetTime;
    WinAPITable.CoCreateInstance = FakeCoCreateInstance;
    WinAPITable.joyGetDevCapsW = FakeJoyGetDevCapsW;
    WinAPITable.joyGetPosEx = FakeJoyGetPosEx;
}

// Wine takes its builtin xinput1_4 unless told to prefer the one beside the program. The override is
// set while this test program runs, before anything loads an XInput library (other tests keep the
// library loaded for the whole run); a child of this program finds it set and leaves it alone.
class XInputOverride {
public:
    // As a global object this runs before any test, and so before any XInput library is loaded.
    XInputOverride()
    {
        if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\DllOverrides", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key_, nullptr) != ERROR_SUCCESS) {
            key_ = nullptr;
            return;
        }
        // A value that is already there is left as it is; owner_ stays false, so the destructor
        // does not delete it.
        if (RegQueryValueExW(key_, L"xinput1_4", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) return;
        // sizeof of the wide literal counts its terminating null, which REG_SZ data must include.
        owner_ = RegSetValueExW(key_, L"xinput1_4", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"native"),
                                sizeof(L"native")) == ERROR_SUCCESS;
    }
    ~XInputOverride()
    {
        if (owner_) RegDeleteValueW(key_, L"xinput1_4");
        if (key_ != nullptr) RegCloseKey(key_);
    }

private:
    HKEY key_ = nullptr;
    bool owner_ = false;
};
XInputOverride TheXInputOverride;

// The library keeps the XInput library it loaded to the end of the process. The scripted one has no
// thread of its own and is safe to free: each restart below gives it back, so that the next start loads
// it afresh, as a new process would.
void ReleaseKeptXInputLibrary()
{
    // Each caller runs Input_Terminate first, so the library is no longer in use when it is freed
    // here.
    if (InputSystem.XInputLibrary != nullptr) FreeLibrary(InputSystem.XInputLibrary);
    InputSystem.XInputLibrary = nullptr;
}

} // namespace

DWORD WINAPI FakeTimeGetTime()
{
    return FakeTime;
}

// ----- FakeEffect -----

HRESULT FakeEffect::SetParameters(LPCDIEFFECT effect, DWORD flags)
{
    // -1 is recorded when no type-specific block of at least one LONG is given; otherwise the
    // block's first LONG is taken as the magnitude.
    LONG magnitude = -1;
    if (effect != nullptr && effect->lpvTypeSpecificParams != nullptr && effect->cbTypeSpecificParams >= sizeof(LONG))
        magnitude = *static_cast<const LONG*>(effect->lpvTypeSpecificParams);
    Calls.push_back({"SetParameters", magnitude, flags});
    return DI_OK;
}

// ----- FakeDevice -----

HRESULT FakeDevice::GetCapabilities(LPDIDEVCAPS caps)
{
    if (caps->dwSize != sizeof(DIDEVCAPS)) return DIERR_INVALIDPARAM;
    caps->dwFlags = DIDC_ATTACHED;
    caps->dwDevType = DI8DEVTYPE_GAMEPAD;
    caps->dwAxes = 4;
    caps->dwButtons = Buttons;
    caps->dwPOVs = 1;
    return DI_OK;
}

HRESULT FakeDevice::SetProperty(REFGUID property, LPCDIPROPHEADER header)
{
    // The axes of DIJOYSTATE lie 4 bytes apart from offset 0, so offsets 0 to 20 map to axes 0 to
    // 5; for example, offset 8 gives axis 2. Other objects or ways of addressing are accepted and
    // ignored.
    int axis = static_cast<int>(header->dwObj / 4);
    if (header->dwHow != DIPH_BYOFFSET || axis < 0 || axis > 5) return DI_OK;
    // The DIPROP_ values are special pointers rather than GUIDs to read, so the property is told
    // by its address.
    if (&property == &DIPROP_RANGE) {
        const DIPROPRANGE* range = reinterpret_cast<const DIPROPRANGE*>(header);
        RangeMin[axis] = range->lMin;
        RangeMax[axis] = range->lMax;
    } else if (&property == &DIPROP_DEADZONE) {
        DeadZone[axis] = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
    }
    return DI_OK;
}

HRESULT FakeDevice::GetDeviceState(DWORD size, LPVOID data)
{
    // Every call is counted, the failed ones included.
    ++StateReads;
    // While failures are queued, each read uses one up and reports lost input before the size is
    // even checked.
    if (DeviceStateFailures > 0) {
        --DeviceStateFailures;
        return DIERR_INPUTLOST;
    }
    if (size != sizeof(DIJOYSTATE)) return DIERR_INVALIDPARAM;
    memcpy(data, &State, sizeof(State));
    return DI_OK;
}

HRESULT FakeDevice::GetDeviceInfo(LPDIDEVICEINSTANCEW instance)
{
    if (FailGetDeviceInfo) return DIERR_GENERIC;
    if (instance->dwSize != sizeof(DIDEVICEINSTANCEW)) return DIERR_INVALIDPARAM;
    instance->guidInstance = InstanceGuid;
    instance->guidProduct = ProductGuid;
    instance->dwDevType = DI8DEVTYPE_GAMEPAD;
    // wcsncpy fills the rest of the array with nulls when the name is shorter.
    wcsncpy(instance->tszInstanceName, InstanceName.c_str(), MAX_PATH - 1);
    wcsncpy(instance->tszProductName, ProductName.c_str(), MAX_PATH - 1);
    return DI_OK;
}

HRESULT FakeDevice::CreateEffect(REFGUID kind, LPCDIEFFECT, LPDIRECTINPUTEFFECT* effect, LPUNKNOWN)
{
    *effect = nullptr;
    if (FailCreateEffects) return DIERR_UNSUPPORTED;
    FakeEffect* created = new FakeEffect(kind);
    // A sine effect goes to slot 0 and any other kind goes to slot 1, so only the latest effect of
    // each kind is kept.
    FakeEffect*& slot = Effects[IsEqualGUID(kind, GUID_Sine) ? 0 : 1];
    delete slot;  // a set-up again after a device change creates the effects anew
    slot = created;
    *effect = created;
    return DI_OK;
}

// ----- FakeDirectInput -----

HRESULT FakeDirectInput::CreateDevice(REFGUID guid, LPDIRECTINPUTDEVICE8W* device, LPUNKNOWN)
{
    *device = nullptr;
    // The first device whose instance GUID matches is handed out, with its count raised for the
    // caller.
    for (FakeDevice* candidate : Devices)
        if (IsEqualGUID(candidate->InstanceGuid, guid)) {
            candidate->AddRef();
            *device = candidate;
            return DI_OK;
        }
    return DIERR_DEVICENOTREG;
}

HRESULT FakeDirectInput::EnumDevices(DWORD type, LPDIENUMDEVICESCALLBACKW callback, LPVOID context, DWORD)
{
    // Calls for every device class are counted, even the ones that list nothing.
    ++Enumerations;
    if (type != DI8DEVCLASS_GAMECTRL) return DI_OK;
    // The loop runs over a copy, so a callback that changes Devices does not upset it.
    for (FakeDevice* device : std::vector<FakeDevice*>(Devices)) {
        DIDEVICEINSTANCEW instance = {};
        instance.dwSize = sizeof(instance);
        instance.guidInstance = device->InstanceGuid;
        instance.guidProduct = device->ProductGuid;
        wcsncpy(instance.tszInstanceName, device->InstanceName.c_str(), MAX_PATH - 1);
        wcsncpy(instance.tszProductName, device->ProductName.c_str(), MAX_PATH - 1);
        if (callback(&instance, context) == DIENUM_STOP) break;
    }
    return DI_OK;
}

// ----- set-up -----

void PrepareWindowState(int osVersionCode)
{
    Window.ActiveFlag = 1;
    Window.InActivate = 0;
    Window.DestroyRequested = 0;
    Window.EndFlag = 0;
    Window.MainWindow = nullptr;
    Window.WindowThreadId = GetCurrentThreadId();
    Window.OsVersionCode = osVersionCode;
    Window.RunWhileInactive = 0;
    Window.WheelV = 0;
}

void WriteScript(const std::string& script)
{
    std::ofstream file(ScriptPath, std::ios::binary | std::ios::trunc);
    file << script;
}

std::vector<std::string> ReadXInputRecord()
{
    std::vector<std::string> lines;
    std::ifstream file(RecordPath, std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
        // A carriage return is stripped, so lines ending in CRLF read the same as LF lines; empty
        // lines are skipped.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// Input is stopped and its library freed before the fakes go in, so the next start sees the fakes
// and loads the library afresh.
void RestartInputWithFakes(FakeDirectInput* directInput)
{
    Input_Terminate();
    ReleaseKeptXInputLibrary();
    InstallFakes();
    if (ScriptPath.empty()) {
        ScriptPath = TempPath("xinput_script.txt");
        RecordPath = TempPath("xinput_record.txt");
    }
    // Both files are removed, so this start runs with no script and the record holds only what
    // this start writes.
    DeleteFileA(ScriptPath.c_str());
    DeleteFileA(RecordPath.c_str());
    SetEnvironmentVariableA("VT_XINPUT_SCRIPT", ScriptPath.c_str());
    SetEnvironmentVariableA("VT_XINPUT_LOG", RecordPath.c_str());
    // This is set before Input_Initialize, which obtains DirectInput through CoCreateInstance.
    CurrentDirectInput = directInput;
    // Only the capability queries made by this start remain to be checked.
    JoystickCapsQueries.clear();
    Input_Initialize();
}

bool RestartInputWithScript(const std::string& script, FakeDirectInput* directInput)
{
    Input_Terminate();
    ReleaseKeptXInputLibrary();
    InstallFakes();
    if (ScriptPath.empty()) {
        ScriptPath = TempPath("xinput_script.txt");
        RecordPath = TempPath("xinput_record.txt");
    }
    // Unlike RestartInputWithFakes, the script is written anew instead of being deleted.
    DeleteFileA(RecordPath.c_str());
    WriteScript(script);
    SetEnvironmentVariableA("VT_XINPUT_SCRIPT", ScriptPath.c_str());
    SetEnvironmentVariableA("VT_XINPUT_LOG", RecordPath.c_str());
    // When no object is given, a default FakeDirectInput shared by every call stands in, so that
    // DirectInput creation still succeeds.
    static FakeDirectInput noControllers;
    CurrentDirectInput = directInput != nullptr ? directInput : &noControllers;
    Input_Initialize();
    // True only if the loaded XInput library exports the scripted marker; any other library yields
    // false.
    return InputSystem.XInputLibrary != nullptr &&
           GetProcAddress(InputSystem.XInputLibrary, "ScriptedXInput_IsScripted") != nullptr;
}

void RestoreSystem()
{
    Input_Terminate();
    ReleaseKeptXInputLibrary();
    // If no install ever happened there is nothing saved, and the table is left as it is.
    if (TableSaved) {
        WinAPITable.timeGetTime = SavedTable.timeGetTime;
        WinAPITable.CoCreateInstance = SavedTable.CoCreateInstance;
        WinAPITable.joyGetDevCapsW = SavedTable.joyGetDevCapsW;
        WinAPITable.joyGetPosEx = SavedTable.joyGetPosEx;
    }
    CurrentDirectInput = nullptr;
    if (!ScriptPath.empty()) {
        DeleteFileA(ScriptPath.c_str());
        DeleteFileA(RecordPath.c_str());
    }
    // A null value removes the variables from the environment.
    SetEnvironmentVariableA("VT_XINPUT_SCRIPT", nullptr);
    SetEnvironmentVariableA("VT_XINPUT_LOG", nullptr);
}

} // namespace InputTest
