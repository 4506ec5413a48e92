// The main loop's pieces without a window: the click state, the pacing rows and the loop rate they
// give over real time, and the tab column and run page driven by scripted clicks with the injected
// keys recorded (conversion starts, and every way of stopping it releases what the converters hold).
#include <gtest/gtest.h>
#include <windows.h>

#include "app/AppMain.h"
#include "app/DevicePage.h"
#include "app/Tabs.h"
#include "system/VtTime.h"
#include "tests/app/ConverterTestSupport.h"
#include "tests/app/ToolProcess.h"

namespace QelvarTest {
namespace {

using namespace Qelvar;

TEST(ClickState, PressAndReleaseRaiseOneEventEach)
{
    MouseClickState = {};
    struct Step {
        uint8_t Down;
        int32_t X;
        uint8_t PressEvent, ReleaseEvent, Pressed;
        int32_t PressX, ReleaseX;
    };
    const Step steps[] = {
        {0, 5, 0, 0, 0, 0, 0},   {1, 10, 1, 0, 1, 10, 0}, {1, 20, 0, 0, 1, 10, 0}, {1, 30, 0, 0, 1, 10, 0},
        {0, 40, 0, 1, 0, 10, 40}, {0, 50, 0, 0, 0, 10, 40}, {1, 60, 1, 0, 1, 60, 40}, {0, 70, 0, 1, 0, 60, 70},
    };
    int index = 0;
    for (const Step& step : steps) {
        UpdateClickState(step.Down, step.X, step.X + 1);
        SCOPED_TRACE(index++);
        EXPECT_EQ(MouseClickState.X, step.X);
        EXPECT_EQ(MouseClickState.PressEvent, step.PressEvent);
        EXPECT_EQ(MouseClickState.ReleaseEvent, step.ReleaseEvent);
        EXPECT_EQ(MouseClickState.Pressed, step.Pressed);
        EXPECT_EQ(MouseClickState.PressX, step.PressX);
        EXPECT_EQ(MouseClickState.ReleaseX, step.ReleaseX);
    }
}

// Presses the window saw since the last frame (the library's click log): a tap (press and release in one
// pump, the level reading up) still makes one press, at the place pressed, and its release in the next
// frame; a press logged while one is held releases that one first, but for the press the level showed
// before the window logged it; a logged press is taken once.
TEST(ClickState, LoggedPressesMakeOnePressEachEvenWhereTheLevelReadsUp)
{
    MouseClickState = {};
    struct Step {
        uint8_t Down;
        int32_t X;
        int32_t Logged;  // x of a logged press, 0 none
        int Taken;
        uint8_t PressEvent, ReleaseEvent, Pressed;
        int32_t PressX;
    };
    const Step steps[] = {
        {0, 5, 12, 1, 1, 0, 1, 12},   // a tap: pressed at 12, the level already up
        {0, 6, 0, 0, 0, 1, 0, 12},    // its release in the next frame
        {0, 7, 0, 0, 0, 0, 0, 12},
        {1, 30, 25, 1, 1, 0, 1, 25},  // an ordinary press, logged too: one press
        {1, 31, 0, 0, 0, 0, 1, 25},   // held
        {1, 32, 40, 0, 0, 1, 0, 25},  // up and down again within a frame: the held press ends first...
        {1, 33, 40, 1, 1, 0, 1, 40},  // ...and the new one is pressed in the next frame
        {0, 34, 50, 0, 0, 1, 0, 40},  // released, and a tap came meanwhile
        {0, 35, 50, 1, 1, 0, 1, 50},
        {0, 36, 0, 0, 0, 1, 0, 50},
        {1, -60, 0, 0, 1, 0, 1, -60}, // a press begun outside the window, which never logs it
        {0, -61, 0, 0, 0, 1, 0, -60},
        {1, 70, 0, 0, 1, 0, 1, 70},   // a press the level shows before the window logged it...
        {1, 71, 69, 1, 0, 0, 1, 70},  // ...and its own logged press, still held: one press
        {1, 72, 0, 0, 0, 0, 1, 70},
        {0, 73, 0, 0, 0, 1, 0, 70},
        {1, 80, 0, 0, 1, 0, 1, 80},   // the same, released before the window logged it
        {0, 81, 0, 0, 0, 1, 0, 80},
        {0, 82, 79, 1, 0, 0, 0, 80},
        {1, 90, 0, 0, 1, 0, 1, 90},   // a level's press, and a tap logged behind its own entry
        {1, 91, 89, 1, 0, 0, 1, 90},
        {1, 92, 95, 0, 0, 1, 0, 90},  // the tap while the press is held: up and down again
        {1, 93, 95, 1, 1, 0, 1, 95},
        {0, 94, 0, 0, 0, 1, 0, 95},
    };
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(index++);
        const LoggedPress logged = {step.Logged, 100};
        EXPECT_EQ(UpdateClickState(step.Down, step.X, 0, step.Logged != 0 ? &logged : nullptr), step.Taken);
        EXPECT_EQ(MouseClickState.PressEvent, step.PressEvent);
        EXPECT_EQ(MouseClickState.ReleaseEvent, step.ReleaseEvent);
        EXPECT_EQ(MouseClickState.Pressed, step.Pressed);
        EXPECT_EQ(MouseClickState.PressX, step.PressX);
        if (step.PressEvent) EXPECT_EQ(MouseClickState.PressY, step.Logged != 0 ? 100 : 0);
        if (step.ReleaseEvent) EXPECT_EQ(MouseClickState.ReleaseX, step.X);
    }
    // A level's press whose entry never comes (a press the window did not take) is waited for a while
    // only: a press logged long after it is a click of its own.
    EXPECT_EQ(UpdateClickState(1, 300, 200), 0);
    EXPECT_EQ(UpdateClickState(0, 300, 200), 0);
    for (int frame = 0; frame < 100; ++frame) UpdateClickState(0, 300, 200);
    const LoggedPress late = {310, 210};
    EXPECT_EQ(UpdateClickState(0, 300, 200, &late), 1);
    EXPECT_EQ(MouseClickState.PressEvent, 1);
    EXPECT_EQ(MouseClickState.PressX, 310);
    MouseClickState = {};
}

TEST(ClickState, HitTestsAreStrictOnEverySide)
{
    const Rect rect = {200, 210, 300, 100};
    struct Case {
        int32_t X, Y;
        bool Inside;
    } cases[] = {{320, 260, false}, {321, 260, true}, {619, 260, true}, {620, 260, false},
                 {470, 210, false}, {470, 211, true}, {470, 309, true}, {470, 310, false}};
    for (const Case& c : cases) {
        MouseClickState.PressEvent = 1;
        MouseClickState.PressX = c.X;
        MouseClickState.PressY = c.Y;
        EXPECT_EQ(IsPressInPageRect(rect), c.Inside) << c.X << "," << c.Y;
    }
    MouseClickState.PressEvent = 0;
    EXPECT_FALSE(IsPressInPageRect(rect));
}

TEST(FramePacing, RowsByRateAndDamagedValuesTakeTheDefault)
{
    struct Case {
        int32_t Type;
        int32_t Sleep, Frame;
        uint8_t EverySecond;
    } cases[] = {{0, 33, 33333, 0}, {1, 16, 16667, 0}, {2, 13, 13333, 0}, {3, 8, 8333, 1},     {4, 6, 6944, 1},
                 {5, 33, 33333, 0}, {-1, 33, 33333, 0}, {0x7FFFFFFF, 33, 33333, 0}};
    for (const Case& c : cases) {
        const FramePacingRow row = FramePacing_ForRate(c.Type);
        EXPECT_EQ(row.SleepMilliseconds, c.Sleep) << c.Type;
        EXPECT_EQ(row.FrameMicroseconds, c.Frame) << c.Type;
        EXPECT_EQ(row.EverySecondFrame, c.EverySecond) << c.Type;
    }
    // Vertical-blank mode where the wait returns at once: paced at the refresh rate.
    const FramePacingRow at60 = FramePacing_ForRefreshRate(60);
    EXPECT_EQ(at60.FrameMicroseconds, 16667);
    EXPECT_EQ(at60.SleepMilliseconds, 16);
    EXPECT_EQ(at60.EverySecondFrame, 1);
    EXPECT_EQ(FramePacing_ForRefreshRate(144).FrameMicroseconds, 6944);
    EXPECT_EQ(FramePacing_ForRefreshRate(0).FrameMicroseconds, 16667);
}

int CountedPumps = 0;
int CountingPump()
{
    ++CountedPumps;
    return 0;
}
int NoPresent() { return 0; }

struct LoopFigures {
    double PassesPerSecond;
    double PresentsPerPass;
    double CpuShare;
    double PumpsPerPass;  // looks at the messages while a pass waits
};

// Runs EndFrame for the given time and counts passes and presents.
LoopFigures RunPacedLoop(int32_t frameRateType, uint8_t vsync, DWORD milliseconds, int (*present)() = NoPresent)
{
    AppMain_Pump = CountingPump;
    AppMain_Present = present;
    FrameRateType = frameRateType;
    VSyncEnabled = vsync;
    ScreenLayers.LayersChanged = 0;
    ScreenLayers.FlipToggle = 0;
    // One frame first: the first frame of a process in the vertical-blank mode asks the display for
    // its refresh rate, which takes seconds under emulation; the loop's pace is measured after it.
    EndFrame();
    ScreenLayers.FlipToggle = 0;
    const uint64_t frames0 = AppMain_FrameCount, presents0 = AppMain_PresentCount;
    CountedPumps = 0;
    FILETIME created, exited, kernel0, user0, kernel1, user1;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel0, &user0);
    const uint64_t start = Vantrel::GetMicrosecondCount();
    ScreenLayers.LastFlipTime = start;
    while (Vantrel::GetMicrosecondCount() - start < milliseconds * 1000ULL) EndFrame();
    const double seconds = (Vantrel::GetMicrosecondCount() - start) / 1e6;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel1, &user1);
    auto ticks = [](FILETIME t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    const double cpu = (ticks(kernel1) - ticks(kernel0) + ticks(user1) - ticks(user0)) / 1e7;
    AppMain_Pump = [] { return 0; };
    const double frames = static_cast<double>(AppMain_FrameCount - frames0);
    return {frames / seconds, (AppMain_PresentCount - presents0) / frames, cpu / seconds, CountedPumps / frames};
}

TEST(FramePacing, LoopRateFollowsTheFrameRateType)
{
    struct Case {
        int32_t Type;
        double Rate;
        double PresentsPerPass;
    } cases[] = {{0, 30, 1.0}, {1, 60, 1.0}, {2, 75, 1.0}, {3, 120, 0.5}, {4, 144, 0.5}, {9, 30, 1.0}};
    // Under emulation on a busy machine a frame's work may outlast the shorter frames now and then.
    const double least = WaitFactor() > 1 ? 0.6 : 0.8;
    for (const Case& c : cases) {
        const LoopFigures figures = RunPacedLoop(c.Type, 0, 1000);
        SCOPED_TRACE(c.Type);
        EXPECT_GT(figures.PassesPerSecond, c.Rate * least);
        EXPECT_LT(figures.PassesPerSecond, c.Rate * 1.05);
        EXPECT_NEAR(figures.PresentsPerPass, c.PresentsPerPass, 0.05);
    }
}

// A present that takes 8 ms (as through Direct3D 11 on a software rasteriser) still leaves 60 frames
// a second: the first sleep counts it.
TEST(FramePacing, ASlowPresentDoesNotStretchTheFrame)
{
    const LoopFigures figures = RunPacedLoop(1, 0, 1000, [] {
        Sleep(8);
        return 0;
    });
    AppMain_Present = NoPresent;
    EXPECT_GT(figures.PassesPerSecond, 60 * 0.85);
    EXPECT_LT(figures.PassesPerSecond, 60 * 1.05);
}

TEST(FramePacing, TheWaitSleepsInsteadOfSpinning)
{
    // 144 a second leaves under a millisecond after the whole-millisecond sleep: polling through it
    // kept a tenth of a core busy with nothing to do.
    // A pass that sleeps looks at its messages once or twice after its first sleep; one that polls,
    // hundreds of times. Under emulation every wake from a sleep costs the emulator's own work too, so
    // there the processor time only has to stay far from a core.
    const LoopFigures figures = RunPacedLoop(4, 0, 2000);
    EXPECT_GT(figures.PassesPerSecond, 144 * 0.85);
    EXPECT_LT(figures.PassesPerSecond, 144 * 1.05);
    EXPECT_LT(figures.PumpsPerPass, 3.0);
    EXPECT_LT(figures.CpuShare, WaitFactor() > 1 ? 0.25 : 0.05);
}

TEST(FramePacing, VerticalBlankModeWithoutDevicePacesAtTheRefreshRateWithoutSpinning)
{
    const LoopFigures figures = RunPacedLoop(0, 1, 1000);
    // The display's refresh rate (Xvfb reports 60 or nothing, which counts as 60); never a spin.
    EXPECT_GT(figures.PassesPerSecond, 20.0);
    EXPECT_LT(figures.PassesPerSecond, 250.0);
    EXPECT_NEAR(figures.PresentsPerPass, 0.5, 0.05);
    EXPECT_LT(figures.CpuShare, 0.5);
    VSyncEnabled = 0;
}

// The tab column and run page by scripted clicks; what the converters send is recorded.
class TabsTest : public ConverterTest {
protected:
    void SetUp() override
    {
        ConverterTest::SetUp();
        Tabs_Reset();
        MouseClickState = {};
        Settings.Buttons.FirstAssigned[0] = 1;
        Settings.Buttons.FirstType[0] = 0;
        Settings.Buttons.FirstKey[0] = 0x11;
        Pad.Buttons[0] = 0x80;
        Settings.Stick.RightStickEnabled = 0;  // its moves would fill the record
    }

    // One frame with the left button in the given state at (x, y); returns UpdateTabs' result.
    static int Frame(uint8_t down, int32_t x, int32_t y)
    {
        UpdateClickState(down, x, y);
        return UpdateTabs();
    }
    static void Click(int32_t x, int32_t y)
    {
        Frame(1, x, y);
        Frame(0, x, y);
    }
    void StartConversion()
    {
        Click(60, 390);  // run tab
        Click(470, 260); // run button
        Frame(0, 470, 260);
        ASSERT_EQ(RunPage.ConversionOn, 1);
        ASSERT_EQ(Take(), "+11");
    }
};

TEST_F(TabsTest, RunTabThenRunButtonStartsConversionFromTheNextFrame)
{
    Frame(1, 60, 390);
    EXPECT_EQ(CurrentTab, TabRun);
    EXPECT_EQ(MouseClickState.PressEvent, 0) << "the tab bar consumes the press";
    Frame(0, 60, 390);
    Frame(1, 470, 260);
    EXPECT_EQ(RunPage.ConversionOn, 1);
    EXPECT_EQ(Take(), "") << "this frame's converters ran with conversion still off";
    Frame(1, 470, 260);
    EXPECT_EQ(Take(), "+11");
    Pad.Buttons[0] = 0;
    Frame(0, 470, 260);
    EXPECT_EQ(Take(), "-11");
}

TEST_F(TabsTest, EveryWayOfStoppingConversionReleasesHeldKeys)
{
    struct Case {
        const char* Name;
        int32_t X, Y;
        int32_t Tab;
    } cases[] = {{"run button", 470, 260, TabRun}, {"run tab", 60, 390, TabRun}, {"home tab", 60, 60, TabHome},
                 {"settings tab", 60, 280, TabSettings}, {"exit tab", 60, 500, TabExit}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Tabs_Reset();
        Pad.Buttons[0] = 0x80;
        StartConversion();
        Frame(1, c.X, c.Y);
        EXPECT_EQ(Take(), "-11");
        EXPECT_EQ(CurrentTab, c.Tab);
        EXPECT_EQ(PressedKeyTable[0x11], 0);
        Frame(0, c.X, c.Y);
        EXPECT_EQ(Take(), "") << "no converter runs once stopped";
    }
}

TEST_F(TabsTest, ExitButtonEndsAndOtherPressesDoNot)
{
    Click(60, 500);
    EXPECT_EQ(CurrentTab, TabExit);
    EXPECT_EQ(Frame(1, 320, 260), 0) << "on the button's outline";
    Frame(0, 320, 260);
    EXPECT_EQ(Frame(1, 470, 260), -1);
}

TEST_F(TabsTest, DeviceTilesBeyondThePadCountCannotBeChosen)
{
    // Chosen without the tab, whose redraw would start the library's input in this process.
    CurrentTab = TabDevice;
    SelectedPad = 1;
    PadCount = 2;
    DevicePage.Redraw = 0;
    UpdateClickState(1, 120 + 420, 210);  // tile 3
    UpdateDevicePage();
    EXPECT_EQ(SelectedPad, 1);
    EXPECT_EQ(MouseClickState.PressEvent, 1);
    UpdateClickState(0, 0, 0);
    PadCount = 2;
    DevicePage.Redraw = 0;
    UpdateClickState(1, 120 + 310, 210);  // tile 2
    UpdateDevicePage();
    EXPECT_EQ(SelectedPad, 2);
    EXPECT_EQ(MouseClickState.PressEvent, 0);
    SelectedPad = 0;
}

}  // namespace
}  // namespace QelvarTest
