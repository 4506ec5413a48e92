// The DirectDraw vertical-blank wait. On Wine, whose WaitForVerticalBlank returns at once, the refresh
// interval measurement ends in bounded time and leaves the interval unmeasured, and the counted waits end
// (a quit ends them with -1). With a scripted display whose wait blocks until the next blank of a time
// grid: ten agreeing intervals give the measured interval, jittering ones leave it unmeasured; the local
// wait calls the display's wait 3 ms before the expected blank, 4 ms after the last one when no interval
// is known, and at once when called late. A DirectDraw object that cannot be made leaves the device
// starting, the local wait doing nothing and the counted waits of more than one blank returning -1. The
// object is tied to no window: a DirectDraw given the window a Direct3D 9 swap chain presents to makes
// every present of it ten times as slow under Wine.
#include <gtest/gtest.h>

#include "D3D9TestSupport.h"
#include "FakeDirectDraw.h"
#include "foundation/VtWinAPI.h"
#include "system/VtSystem.h"

using namespace Vantrel;
using namespace D3D9Test;

namespace {

double Seconds(int64_t ticks) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return (double)ticks / (double)frequency.QuadPart;
}

int64_t Now() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

double IntervalSeconds() { return Seconds(D3D9VBlankState.RefreshInterval); }

int64_t Milliseconds(int64_t milliseconds) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return milliseconds * frequency.QuadPart / 1000;
}

HRESULT WINAPI RefuseCreation(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID* out) {
    *out = nullptr;
    return REGDB_E_CLASSNOTREG;
}

class D3D9VBlank : public ::testing::Test {
protected:
    void SetUp() override {
        PrepareCore();
        GraphicsScreenState.RefreshRate = 60;
        // The counted waits pump messages; without a main window the pump returns at once.
        Window.MainWindow = nullptr;
        Window.EndFlag = 0;
    }
    void TearDown() override {
        D3D9Call_DDraw_Release();
        Window.EndFlag = 0;
        GraphicsScreenState.RefreshRate = 0;
        EndBackEnd();
    }
};

}  // namespace

TEST_F(D3D9VBlank, TheObjectIsTiedToNoWindow) {
    Window.MainWindow = TestWindow();
    const auto real = PutScriptedDirectDraw({});
    const int created = D3D9Call_DDraw_Create();
    WinAPITable.CoCreateInstance = real;
    Window.MainWindow = nullptr;
    ASSERT_EQ(created, 0);
    EXPECT_EQ(FakeDirectDraw.Initialized, 1);
    EXPECT_EQ(FakeDirectDraw.CooperativeCalls, 1);
    EXPECT_EQ(FakeDirectDraw.CooperativeWindow, nullptr);
    EXPECT_EQ(FakeDirectDraw.CooperativeFlags, (DWORD)DDSCL_NORMAL);
}

TEST_F(D3D9VBlank, AWaitThatReturnsAtOnceShowsNoBlankAndIsGivenUpQuickly) {
    ASSERT_EQ(D3D9Call_DDraw_Create(), 0);
    EXPECT_NE(D3D9Call_DDraw_Get(), nullptr);
    const int64_t start = Now();
    D3D9Call_DDraw_MeasureRefreshInterval();
    EXPECT_LT(Seconds(Now() - start), 2.0);
    EXPECT_GT(D3D9VBlankState.MeasureWaits, 0);
    EXPECT_LE(D3D9VBlankState.MeasureWaits, 60);
    if (!D3D9VBlankState.WaitBlocks) {
        EXPECT_EQ(D3D9VBlankState.RefreshInterval, -1);
        EXPECT_LE(D3D9VBlankState.MeasureWaits, 4);
    }
    GraphicsScreenState.RefreshRate = 50;
    EXPECT_NEAR(Seconds(D3D9Call_DDraw_RefreshRateInterval()), 1.0 / 50, 1e-6);
    EXPECT_TRUE(LogHasLines(ReadLog(), u8"DirectDraw オブジェクトの取得を行います....  成功\n"));
}

TEST_F(D3D9VBlank, TenAgreeingIntervalsOfABlockingWaitAreTheRefreshInterval) {
    struct Case {
        int Blocking;
        double JitterMs;
        bool Measured;
    };
    // A display of 40 Hz: the measurement sleeps 5 ms after each blank, and a sleep that a busy machine
    // stretches by up to 20 ms still meets the next blank.
    const Case cases[] = {
        {1, 0.0, true},    // blanks every 25 ms
        {1, 2.0, false},   // intervals of 27 and 23 ms never agree within 1 ms: 60 waits, no interval
        {0, 0.0, false},   // a wait that returns at once: given up after three waits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Blocking * 10 + (int)c.JitterMs);
        FakeDirectDrawSettings settings;
        settings.BlockingWait = c.Blocking;
        settings.JitterMs = c.JitterMs;
        settings.IntervalMs = 25.0;
        const auto real = PutScriptedDirectDraw(settings);
        const int created = D3D9Call_DDraw_Create();
        WinAPITable.CoCreateInstance = real;
        ASSERT_EQ(created, 0);
        D3D9Call_DDraw_MeasureRefreshInterval();
        // Ten intervals must agree within 1 ms: on a busy machine a late wake-up of the waiting thread now
        // and then breaks a run of them: the measurement is taken again, up to five times.
        for (int attempt = 1; c.Measured && attempt < 5 && D3D9VBlankState.RefreshInterval < 0; ++attempt)
            D3D9Call_DDraw_MeasureRefreshInterval();
        if (c.Measured) {
            EXPECT_NEAR(IntervalSeconds(), 0.025, 0.0005);
            // The first interval is never accepted: at least eleven waits.
            EXPECT_GE(D3D9VBlankState.MeasureWaits, 11);
        } else {
            EXPECT_EQ(D3D9VBlankState.RefreshInterval, -1);
            EXPECT_EQ(D3D9VBlankState.MeasureWaits, c.Blocking ? 60 : 3);
        }
        D3D9Call_DDraw_Release();
    }
}

TEST_F(D3D9VBlank, TheLocalWaitCallsTheDisplaysWaitShortlyBeforeTheExpectedBlank) {
    const auto real = PutScriptedDirectDraw({});
    const int created = D3D9Call_DDraw_Create();
    WinAPITable.CoCreateInstance = real;
    ASSERT_EQ(created, 0);
    const int64_t ms = Milliseconds(1);
    struct Case {
        int64_t Interval;      // -1 unmeasured
        int64_t SinceBlank;    // how long ago the last blank was when the wait is called
        int64_t Earliest;      // the display's wait is called this long after the last blank at the earliest
    };
    const Case cases[] = {
        {20 * ms, 0, 17 * ms},          // 3 ms before the next blank
        {-1, 0, 4 * ms},                // 4 ms after the last one
        {20 * ms, 50 * ms, 50 * ms},    // called late: waits at once
        {-1, 10 * ms, 10 * ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Earliest / ms);
        D3D9VBlankState.RefreshInterval = c.Interval;
        const int64_t last = Now() - c.SinceBlank;
        D3D9VBlankState.LastVBlank = last;
        const int waits = FakeDirectDraw.Waits;
        D3D9Call_DDraw_SleepUntilVBlank();
        EXPECT_EQ(FakeDirectDraw.Waits, waits + 1);
        const int64_t called = FakeDirectDraw.LastWaitCalled - last;
        EXPECT_GE(called, c.Earliest);
        EXPECT_LT(called, c.Earliest + 10 * ms);
        EXPECT_GE(D3D9VBlankState.LastVBlank, FakeDirectDraw.LastWaitCalled);
    }
}

TEST_F(D3D9VBlank, CountedWaitsFollowTheBlankStatus) {
    FakeDirectDrawSettings settings;
    settings.BlockingWait = 1;
    const auto real = PutScriptedDirectDraw(settings);
    const int created = D3D9Call_DDraw_Create();
    WinAPITable.CoCreateInstance = real;
    ASSERT_EQ(created, 0);
    D3D9VBlankState.RefreshInterval = -1;
    // Two blanks of a 10 ms grid: the second begins at least one interval after the wait started.
    const int64_t start = Now();
    EXPECT_EQ(D3D9Call_DDraw_WaitVBlankCount(2), 0);
    const double elapsed = Seconds(Now() - start);
    EXPECT_GE(elapsed, 0.009);
    EXPECT_LT(elapsed, 0.5);
    Window.EndFlag = 1;
    EXPECT_EQ(D3D9Call_DDraw_WaitVBlankCount(3), -1);
}

TEST_F(D3D9VBlank, CountedWaitsEndAndAQuitEndsThemWithMinusOne) {
    ASSERT_EQ(D3D9Call_DDraw_Create(), 0);
    D3D9Call_DDraw_MeasureRefreshInterval();
    const int64_t start = Now();
    EXPECT_EQ(D3D9Call_DDraw_WaitVBlankCount(1), 0);
    EXPECT_EQ(D3D9Call_DDraw_WaitVBlankCount(0), 0);
    EXPECT_EQ(D3D9Call_DDraw_WaitVBlankCount(3), 0);
    EXPECT_EQ(D3D9Call_DDraw_WaitVBlankCount(-2), 0);
    EXPECT_EQ(Graphics_D3D9_WaitVSync(2), 0);
    // At most two intervals a blank even where the status never changes, plus generous slack.
    EXPECT_LT(Seconds(Now() - start), 14 * 2 * Seconds(D3D9Call_DDraw_RefreshRateInterval()) + 2.0);
    Window.EndFlag = 1;
    EXPECT_EQ(D3D9Call_DDraw_WaitVBlankCount(2), -1);
}

TEST_F(D3D9VBlank, WithoutDirectDrawTheDeviceStartsAndOnlyACountOfOneWaits) {
    WinAPI_EnsureLoaded();
    const auto realCreate = WinAPITable.CoCreateInstance;
    WinAPITable.CoCreateInstance = RefuseCreation;
    EXPECT_EQ(D3D9Call_DDraw_Create(), -1);
    ASSERT_EQ(StartBackEnd(), 0);
    WinAPITable.CoCreateInstance = realCreate;
    Window.MainWindow = nullptr;
    EXPECT_EQ(D3D9Call_Device_Exists(), 1);
    EXPECT_EQ(D3D9Call_DDraw_Get(), nullptr);
    EXPECT_EQ(D3D9VBlankState.RefreshInterval, -1);
    EXPECT_TRUE(LogHasLines(ReadLog(), u8"DirectDraw オブジェクトの取得を行います....  オブジェクトの取得に失敗しました\n"));

    const int64_t start = Now();
    D3D9VBlankState.LastVBlank = start;
    D3D9Call_DDraw_SleepUntilVBlank();
    EXPECT_EQ(D3D9VBlankState.LastVBlank, start);
    EXPECT_EQ(D3D9Call_DDraw_WaitVBlankCount(1), 0);
    EXPECT_EQ(D3D9Call_DDraw_WaitVBlankCount(2), -1);
    EXPECT_EQ(D3D9Call_DDraw_WaitVBlankCount(0), -1);
    EXPECT_EQ(Graphics_D3D9_WaitVSync(3), -1);
    EXPECT_LT(Seconds(Now() - start), 0.2);
}
