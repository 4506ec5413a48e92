// The delivery thread of the injection: a sender never waits for a sink that waits (SendInput waits
// for the low-level hooks of the system), the events reach the sink in the order sent, the stop hands
// on everything queued, consecutive moves join, a full queue lets nothing overtake, and a stop that
// gives up on a held thread leaves the order to it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "app/InputInjection.h"
#include "tests/app/ConverterTestSupport.h"

namespace QelvarTest {
namespace {

using namespace Qelvar;

// A sink that, on the delivery thread, waits for the test to let it go (bounded: a sender held up
// by it would otherwise hold the test for ever); events from any other thread pass at once.
struct HeldSink {
    static inline HANDLE Release = nullptr;
    static inline DWORD TestThread = 0;
    static inline volatile LONG TimedOut = 0;
    static inline volatile LONG Entered = 0;

    static void Hold()
    {
        if (GetCurrentThreadId() == TestThread) return;
        InterlockedIncrement(&Entered);
        if (WaitForSingleObject(Release, 10000) != WAIT_OBJECT_0) InterlockedExchange(&TimedOut, 1);
    }
    static UINT WINAPI SendInput(UINT count, LPINPUT inputs, int size)
    {
        Hold();
        return RecordSendInput(count, inputs, size);
    }
    static void WINAPI MouseEvent(DWORD flags, DWORD dx, DWORD dy, DWORD data, ULONG_PTR extra)
    {
        Hold();
        RecordMouseEvent(flags, dx, dy, data, extra);
    }
};

class InjectionDeliveryTest : public ConverterTest {
protected:
    void SetUp() override
    {
        ConverterTest::SetUp();
        HeldSink::Release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HeldSink::TestThread = GetCurrentThreadId();
        HeldSink::TimedOut = 0;
        HeldSink::Entered = 0;
        InputInjection_Sink = {HeldSink::SendInput, HeldSink::MouseEvent};
    }
    void TearDown() override
    {
        SetEvent(HeldSink::Release);
        InputInjection_StopDelivery();
        CloseHandle(HeldSink::Release);
        HeldSink::Release = nullptr;
        ConverterTest::TearDown();
    }
};

TEST_F(InjectionDeliveryTest, SenderGoesOnWhileTheSinkWaitsAndTheOrderHolds)
{
    ASSERT_EQ(InputInjection_StartDelivery(), 0);
    SendKeyDown(0x11);
    SendMouseButton(1, true);
    SendKeyUp(0x11);
    SendMouseMove(15, -3);
    SendMouseButton(1, false);
    // All five were sent while the sink still holds the first: nothing went through yet.
    EXPECT_EQ(HeldSink::TimedOut, 0);
    EXPECT_EQ(InputInjection_PendingCount(), 5);
    FakeNow += 1000;  // long after the key-up was sent
    EXPECT_TRUE(InputInjection_IsInjectedKey(0x11)) << "its key-up has not reached the system yet";
    SetEvent(HeldSink::Release);
    EXPECT_EQ(InputInjection_StopDelivery(), 0);
    EXPECT_EQ(InputInjection_PendingCount(), 0);
    EXPECT_EQ(HeldSink::TimedOut, 0);
    EXPECT_EQ(Take(), "+11 +L -11 m15,-3 -L");
    EXPECT_FALSE(InputInjection_IsInjectedKey(0x11));
}

TEST_F(InjectionDeliveryTest, WithoutTheThreadEventsGoAtOnce)
{
    InputInjection_Sink = {RecordSendInput, RecordMouseEvent};
    SendKeyDown(0x1E);
    EXPECT_EQ(Take(), "+1E");
    ASSERT_EQ(InputInjection_StartDelivery(), 0);
    SendKeyUp(0x1E);
    EXPECT_EQ(InputInjection_StopDelivery(), 0);
    EXPECT_EQ(Take(), "-1E");
    SendKeyDown(0x1E);
    EXPECT_EQ(Take(), "+1E");
    SendKeyUp(0x1E);
    EXPECT_EQ(Take(), "-1E");
}

// Until the thread sits in the sink with the first event it took (the system takes nothing).
void WaitUntilTheSinkHoldsAnEvent()
{
    for (int wait = 0; wait < 1000 && HeldSink::Entered == 0; ++wait) Sleep(5);
    ASSERT_EQ(HeldSink::Entered, 1);
}

// Lets the sink go and ends delivery: what is queued goes through, and no event waited past its bound.
void LetTheSinkGoAndStop()
{
    SetEvent(HeldSink::Release);
    EXPECT_EQ(InputInjection_StopDelivery(), 0);
    EXPECT_EQ(HeldSink::TimedOut, 0);
}

TEST_F(InjectionDeliveryTest, ConsecutiveMovesJoinWhileTheSystemTakesNothing)
{
    ASSERT_EQ(InputInjection_StartDelivery(), 0);
    SendKeyDown(0x11);
    WaitUntilTheSinkHoldsAnEvent();
    for (int i = 0; i < 3000; ++i) SendMouseMove(1, -1);
    SendMouseButton(1, true);
    SendMouseMove(2, 0);
    SendMouseMove(-5, 7);
    SendMouseButton(1, false);
    SendKeyUp(0x11);
    EXPECT_EQ(Take(), "");
    EXPECT_EQ(InputInjection_PendingCount(), 6);
    LetTheSinkGoAndStop();
    EXPECT_EQ(Take(), "+11 m3000,-3000 +L m-3,7 -L -11");
}

// The queue at its limit (the system has taken nothing for a while): nothing sent then goes ahead of
// what waits. A key-up or button-up whose press is queued takes its place behind it without waiting;
// moves join; a press waits its bound for room, then is left out with its release, so the system
// never sees it and nothing stays down.
TEST_F(InjectionDeliveryTest, AFullQueueLetsNothingOvertakeAndLeavesNothingDown)
{
    ASSERT_EQ(InputInjection_StartDelivery(), 0);
    SendMouseMove(1, 0);
    WaitUntilTheSinkHoldsAnEvent();
    std::string expected = "m1,0";
    for (int i = 0; i < 511; ++i) {
        SendKeyDown(0x1E);
        SendKeyUp(0x1E);
        expected += " +1E -1E";
    }
    SendKeyDown(0x11);
    SendMouseButton(1, true);
    SendKeyUp(0x11);
    SendMouseButton(1, false);
    SendMouseMove(2, 0);
    SendMouseMove(3, -1);
    expected += " +11 +L -11 -L m5,-1";
    EXPECT_EQ(Take(), "");
    SendKeyDown(0x20);
    SendMouseButton(3, true);
    SendKeyUp(0x20);
    SendMouseButton(3, false);
    EXPECT_EQ(Take(), "");
    LetTheSinkGoAndStop();
    EXPECT_EQ(Take(), expected);
    // The presses left out go down and up as usual once there is room.
    SendKeyDown(0x20);
    SendMouseButton(3, true);
    SendKeyUp(0x20);
    SendMouseButton(3, false);
    EXPECT_EQ(Take(), "+20 +R -20 -R");
}

// The stop gives up waiting for a thread that the system holds with a key-down: the key-up that
// ReleaseAllHeld queued behind it must not reach the system first. The thread keeps the queue (and
// what is sent after the stop) and delivers it in order once the system lets go; a later stop ends it.
TEST_F(InjectionDeliveryTest, AStopThatGivesUpLeavesTheQueueToTheThreadInOrder)
{
    ASSERT_EQ(InputInjection_StartDelivery(), 0);
    SendKeyDown(0x11);
    WaitUntilTheSinkHoldsAnEvent();
    ReleaseAllHeld();
    EXPECT_EQ(InputInjection_StopDelivery(), -1);
    EXPECT_EQ(Take(), "") << "nothing went ahead of the key-down the system holds";
    SendKeyDown(0x1E);
    SendKeyUp(0x1E);
    EXPECT_EQ(Take(), "");
    EXPECT_EQ(InputInjection_PendingCount(), 4);
    LetTheSinkGoAndStop();
    EXPECT_EQ(Take(), "+11 -11 +1E -1E");
}

}  // namespace
}  // namespace QelvarTest
