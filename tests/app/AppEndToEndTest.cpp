// The tool end to end, as a user runs it: qelvar.exe with a scripted pad, clicked with the real
// mouse input stream; a low-level hook in another process sees the keys it types; the close box
// ends it or opens the exit page as "system.data" says.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>
#include <string>

#include "tests/app/ToolProcess.h"

namespace QelvarTest {
namespace {

bool IsRunning(const ToolRun& run)
{
    return WaitForSingleObject(run.Process.hProcess, 0) == WAIT_TIMEOUT;
}

// After the tool's window went away, Wine needs a moment before a new low-level hook sees every
// injected key; the tests after these ones rely on that.
class ToolEndToEnd : public ::testing::Test {
protected:
    void TearDown() override { Sleep(2000); }
};

// Starts the program, turns conversion on (the run tab, then the run button) and starts the hook
// helper for four key events.
::testing::AssertionResult StartConverting(ToolRun& run, HookHelper& helper)
{
    if (!StartTool(run)) return ::testing::AssertionFailure() << "qelvar.exe did not show its window and first frame";
    PauseForTool(300);
    if (!TurnConversionOn(run)) return ::testing::AssertionFailure() << "the run button never showed conversion on";
    if (!StartHookHelper(helper, BuildFolder(1), 4, 10000))
        return ::testing::AssertionFailure() << "the hook helper did not install its hook";
    return ::testing::AssertionSuccess();
}

TEST_F(ToolEndToEnd, PadButtonTypesWUntilReleasedOrConversionStopsAndCloseBoxEnds)
{
    ToolRun run;
    ASSERT_TRUE(PrepareToolFolder(run, BuildFolder(1), L"qelvar-e2e-run", 1, 1));
    HookHelper helper;
    ASSERT_TRUE(StartConverting(run, helper));
    // Button 0 (wButtons bit 0) pressed and released: W down, W up.
    ASSERT_TRUE(WriteText(run.Script, PadScript(0x0001)));
    PauseForTool(400);
    ASSERT_TRUE(WriteText(run.Script, "# released\n" + PadScript(0)));
    PauseForTool(400);
    // Pressed again and held while the run tab is clicked: the click stops conversion and W goes up.
    ASSERT_TRUE(WriteText(run.Script, PadScript(0x0001)));
    PauseForTool(400);
    ClickAt(run, RunTabX, RunTabY);
    const std::string recorded = HookText(FinishHookHelper(helper, 15000));
    // vkCode, scanCode and hook flags: LLKHF_INJECTED 0x10, LLKHF_UP 0x80 (sent with KEYEVENTF_SCANCODE).
    EXPECT_EQ(recorded,
              "57 11 10\n"
              "57 11 90\n"
              "57 11 10\n"
              "57 11 90\n");
    EXPECT_TRUE(IsRunning(run));

    // NoExitConfirm 1: the close box ends the program at once, successfully.
    PostMessageW(run.Window, WM_CLOSE, 0, 0);
    EXPECT_EQ(FinishTool(run, 10000), 0u);
    // The "save" folder is made at start when missing.
    EXPECT_NE(GetFileAttributesW((run.Folder + L"save").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(ToolEndToEnd, CloseBoxOpensTheExitPageWhenConfirmationIsOn)
{
    ToolRun run;
    ASSERT_TRUE(PrepareToolFolder(run, BuildFolder(1), L"qelvar-e2e-exit", 1, 0));
    ASSERT_TRUE(StartTool(run)) << "qelvar.exe did not show its window and first frame";
    PauseForTool(300);

    // On the home page a click where the exit button would be does nothing.
    ClickAt(run, ExitButtonX, ExitButtonY);
    EXPECT_TRUE(IsRunning(run));
    // The close box only opens the exit page...
    PostMessageW(run.Window, WM_CLOSE, 0, 0);
    WaitForToolFrames(run, 2);
    ASSERT_TRUE(IsRunning(run)) << "the close box ended the program although confirmation is on";
    // ...whose button ends the program.
    ClickAt(run, ExitButtonX, ExitButtonY);
    EXPECT_EQ(FinishTool(run, 10000), 0u);
}

// The hat and the left stick through the scripted pad: the hat pointing down and the stick pushed
// right type their keys while held.
TEST_F(ToolEndToEnd, HatAndLeftStickTypeThroughTheTestPad)
{
    ToolRun run;
    ASSERT_TRUE(PrepareToolFolder(run, BuildFolder(1), L"qelvar-e2e-sticks", 1, 1));
    // The hat's down direction of the normal set types S (DirectInput code 0x1F).
    std::string option = ReadBytes(run.Folder + L"option.data");
    ASSERT_EQ(option.size(), Qelvar::SettingFileSize);
    const size_t pov = 4 + offsetof(Qelvar::SettingBlock, Pov);
    option[pov + offsetof(Qelvar::PovSettings, DirAssigned) + 2] = 1;
    option[pov + offsetof(Qelvar::PovSettings, DirKey) + 2 * 4] = 0x1F;
    ASSERT_TRUE(WriteBytes(run.Folder + L"option.data", option.data(), option.size()));
    HookHelper helper;
    ASSERT_TRUE(StartConverting(run, helper));
    const char* const states[] = {
        "0 0 0x0002 0 0 0 0 0 0\n",      // d-pad down: the hat at 18000
        "0 0 0 0 0 0 0 0 0\n",           // centred
        "0 0 0 0 0 32767 0 0 0\n",       // left stick fully right
        "0 0 0 0 0 0 0 0 0\n",
    };
    for (const char* state : states) {
        ASSERT_TRUE(WriteText(run.Script, std::string("# state\n") + state));
        PauseForTool(400);
    }
    EXPECT_EQ(HookText(FinishHookHelper(helper, 15000)),
              "53 1f 10\n"
              "53 1f 90\n"
              "44 20 10\n"
              "44 20 90\n");

    PostMessageW(run.Window, WM_CLOSE, 0, 0);
    EXPECT_EQ(FinishTool(run, 10000), 0u);
}

// Window points strictly inside the settings controls (page controls lie at the page origin 120, 0).
constexpr int SettingsTabX = 60, SettingsTabY = 280;     // tab 2: 10, 230, 100, 100
constexpr int LoadSubTabX = 170, LoadSubTabY = 60;       // 0, 10, 100, 100
constexpr int SaveSubTabX = 170, SaveSubTabY = 500;      // 0, 450, 100, 100
constexpr int SaveButtonX = 407, SaveButtonY = 465;      // "保存" 160, 440, 255, 50
constexpr int StartupSaveX = 672, StartupSaveY = 465;    // "起動時の設定にする" 425, 440, 255, 50
constexpr int StartupLoadX = 680, StartupLoadY = 455;    // "初期設定" "ロード" 510, 430, 100, 50
constexpr int NameBoxX = 540, NameBoxY = 415;            // the name field 160, 400, 520, 30

// Keys typed with the real input stream (virtual-key codes, down and up), each held a few frames.
void TypeKeys(const char* keys)
{
    for (const char* key = keys; *key != 0; ++key) {
        INPUT input = {};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = static_cast<WORD>(*key);
        SendInput(1, &input, sizeof(INPUT));
        PauseForTool(60);
        input.ki.dwFlags = KEYEVENTF_KEYUP;
        SendInput(1, &input, sizeof(INPUT));
        PauseForTool(60);
    }
}

// A name typed into the save page's field (ended with Enter) gets ".save" and names the saved file.
TEST_F(ToolEndToEnd, TypedNameNamesTheSavedFile)
{
    ToolRun run;
    ASSERT_TRUE(PrepareToolFolder(run, BuildFolder(1), L"qelvar-e2e-name", 1, 1));
    ASSERT_TRUE(StartTool(run)) << "qelvar.exe did not show its window and first frame";
    PauseForTool(300);
    ASSERT_TRUE(ClickTab(run, SettingsTabX, SettingsTabY)) << ToolStateForFailure(run);
    ASSERT_TRUE(ClickTab(run, SaveSubTabX, SaveSubTabY)) << ToolStateForFailure(run);
    ASSERT_TRUE(ClickAt(run, NameBoxX, NameBoxY));
    TypeKeys("ABC\r");
    ClickAndSee(run, SaveButtonX, SaveButtonY,
                [&] { return ReadBytes(run.Folder + L"save\\abc.save").size() == Qelvar::SettingFileSize; });
    EXPECT_EQ(ReadBytes(run.Folder + L"save\\abc.save").size(), Qelvar::SettingFileSize);
    EXPECT_TRUE(LogHasText(run.Folder, L"abc.saveをセーブしました。"));
    PostMessageW(run.Window, WM_CLOSE, 0, 0);
    EXPECT_EQ(FinishTool(run, 10000), 0u);
}

// Refused setting files are named in the log and left as they were; saving and loading through the
// settings pages write whole files and say so in the log.
TEST_F(ToolEndToEnd, SettingFilesSavedLoadedAndDamagedOnesRefusedWithALogLine)
{
    ToolRun run;
    ASSERT_TRUE(PrepareToolFolder(run, BuildFolder(1), L"qelvar-e2e-files", 1, 0));
    const std::wstring optionPath = run.Folder + L"option.data", systemPath = run.Folder + L"system.data";
    std::string option = ReadBytes(optionPath);
    ASSERT_EQ(option.size(), Qelvar::SettingFileSize);
    option[0] = 2;  // another version
    const std::string system(Qelvar::SystemFileSize + 1, '\1');  // one byte too long
    ASSERT_TRUE(WriteBytes(optionPath, option.data(), option.size()));
    ASSERT_TRUE(WriteBytes(systemPath, system.data(), system.size()));
    ASSERT_TRUE(StartTool(run)) << "qelvar.exe did not show its window and first frame";
    PauseForTool(300);
    EXPECT_TRUE(LogHasText(run.Folder, L"option.dataはファイルのバージョンが合わないため読み込めません。"));
    EXPECT_TRUE(LogHasText(run.Folder, L"system.dataのロードに失敗しました。"));
    EXPECT_EQ(ReadBytes(optionPath), option);
    EXPECT_EQ(ReadBytes(systemPath), system);

    // "保存" without a typed name: the default name in "save", 636 bytes of version 1.
    ASSERT_TRUE(ClickTab(run, SettingsTabX, SettingsTabY)) << ToolStateForFailure(run);
    ASSERT_TRUE(ClickTab(run, SaveSubTabX, SaveSubTabY)) << ToolStateForFailure(run);
    const std::wstring savedPath = run.Folder + L"save\\新規セーブデータ.save";
    ClickAndSee(run, SaveButtonX, SaveButtonY, [&] { return ReadBytes(savedPath).size() == Qelvar::SettingFileSize; });
    const std::string saved = ReadBytes(savedPath);
    ASSERT_EQ(saved.size(), Qelvar::SettingFileSize) << ToolStateForFailure(run);
    EXPECT_EQ(saved.substr(0, 4), std::string("\1\0\0\0", 4));
    EXPECT_TRUE(LogHasText(run.Folder, L"新規セーブデータ.saveをセーブしました。"));
    // "起動時の設定にする" replaces the refused start-up file with the settings in force.
    ClickAt(run, StartupSaveX, StartupSaveY);
    EXPECT_EQ(ReadBytes(optionPath), saved);
    EXPECT_TRUE(LogHasText(run.Folder, L"option.dataをセーブしました。"));

    // The load page's "初期設定" "ロード": loaded; once cut short, refused and left as it is.
    ClickAt(run, LoadSubTabX, LoadSubTabY);
    ClickAt(run, StartupLoadX, StartupLoadY);
    EXPECT_TRUE(LogHasText(run.Folder, L"option.dataをロードしました。"));
    ASSERT_TRUE(WriteBytes(optionPath, saved.data(), 100));
    ClickAt(run, StartupLoadX, StartupLoadY);
    EXPECT_TRUE(LogHasText(run.Folder, L"option.dataのロードに失敗しました。"));
    EXPECT_EQ(ReadBytes(optionPath), saved.substr(0, 100));

    // Exit confirmation is on (the refused "system.data" left the default): close box, then "終了する".
    PostMessageW(run.Window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitForToolFrames(run, 2)) << ToolStateForFailure(run);
    ClickAt(run, ExitButtonX, ExitButtonY);
    EXPECT_EQ(FinishTool(run, 10000), 0u);
}

}  // namespace
}  // namespace QelvarTest
