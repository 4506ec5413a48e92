// The delivery thread of the injection: a sender never waits for a sink that waits (SendInput waits
// for the low-level hooks of the system), the events reach the sink in the order sent, the stop hands
// on everything queued, consecutive moves join, a full queue lets nothing overtake and costs the sender
// no wait, a stop that gives up on a held thread leaves the order to it, and the program's end leaves no
// key down whose press reached the system and sends no release twice.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "app/InputInjection.h"
#include "tests/app/ConverterTestSupport.h"

namespace QelvarTest {
namespace {

using namespace Qelvar;

// A sink that, on the delivery thread (the first other thread to call it), waits for the test to let it
// go (bounded: a sender held up by it would otherwise hold the test for ever), after letting the first
// PassFirst events through; events from any other thread pass at once.
struct HeldSink {
    static inline HANDLE Release = nullptr;
    static inline DWORD TestThread = 0;
    static inline volatile LONG HeldThread = 0;
    static inline volatile LONG TimedOut = 0;
    static inline volatile LONG Entered = 0;
    static inline volatile LONG PassFirst = 0;

    static void Hold()
    {
        const LONG self = static_cast<LONG>(GetCurrentThreadId());
        if (self == static_cast<LONG>(TestThread)) return;
        if (InterlockedCompareExchange(&HeldThread, self, 0) != 0 && HeldThread != self) return;
        if (InterlockedDecrement(&PassFirst) >= 0) return;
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
        HeldSink::PassFirst = 0;
        HeldSink::HeldThread = 0;
        InputInjection_Sink = {HeldSink::SendInput, HeldSink::MouseEvent};
    }
    void TearDown() override
    {
        SetEvent(HeldSink::Release);
        EXPECT_EQ(InputInjection_StopDelivery(), 0);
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

// Fills the queue to its limit while the sink holds the event it took (the system takes nothing): a
// move, then key presses and releases; returns what the sink will get of them.
std::string FillTheQueue()
{
    SendMouseMove(1, 0);
    WaitUntilTheSinkHoldsAnEvent();
    std::string expected = "m1,0";
    for (int i = 0; i < 511; ++i) {
        SendKeyDown(0x1E);
        SendKeyUp(0x1E);
        expected += " +1E -1E";
    }
    return expected;
}

// The queue at its limit (the system has taken nothing for a while): nothing sent then goes ahead of
// what waits. A key-up or button-up whose press is queued takes its place behind it; moves join; a
// press is left out at once with its release, so the system never sees it and nothing stays down.
TEST_F(InjectionDeliveryTest, AFullQueueLetsNothingOvertakeAndLeavesNothingDown)
{
    ASSERT_EQ(InputInjection_StartDelivery(), 0);
    std::string expected = FillTheQueue();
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

// The senders run in the frame: a press at the full queue is left out at once, however often the system
// lets one event through meanwhile, and the release of a mouse button whose press was left out sends
// nothing, also once there is room again.
TEST_F(InjectionDeliveryTest, APressAtAFullQueueCostsTheSenderNoWait)
{
    ASSERT_EQ(InputInjection_StartDelivery(), 0);
    const std::string expected = FillTheQueue() + " +11 +12";
    SendKeyDown(0x11);
    SendKeyDown(0x12);  // the 1,024th event waiting
    EXPECT_EQ(InputInjection_PendingCount(), 1025);
    const DWORD start = GetTickCount();
    SendMouseButton(1, true);
    SendKeyDown(0x20);
    SendMouseButton(3, true);
    const DWORD pressesAtTheLimit = GetTickCount() - start;
    // The old wait for room ran two seconds; a call that takes none is far below a second.
    EXPECT_LT(pressesAtTheLimit, 1000u) << "a press at the full queue held the sender";
    EXPECT_EQ(InputInjection_PendingCount(), 1025) << "nothing was queued beyond the limit";
    LetTheSinkGoAndStop();
    EXPECT_EQ(Take(), expected);
    SendMouseButton(1, false);
    SendKeyUp(0x20);
    SendMouseButton(3, false);
    EXPECT_EQ(Take(), "") << "a release whose press the system never got";
    SendKeyUp(0x11);
    SendKeyUp(0x12);
    EXPECT_EQ(Take(), "-11 -12");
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

// The program's end while the system holds the thread with a key-down past the stop's wait: every key
// and button whose press reached the system goes up, sent by another thread; the key-down the system
// holds is all that may still reach it, and nothing queued behind it goes any more.
TEST_F(InjectionDeliveryTest, TheEndReleasesWhatReachedTheSystemWhileTheThreadIsHeld)
{
    HeldSink::PassFirst = 2;
    ASSERT_EQ(InputInjection_StartDelivery(), 0);
    SendKeyDown(0x1E);
    SendMouseButton(3, true);
    for (int wait = 0; wait < 1000 && InputInjection_PendingCount() > 0; ++wait) Sleep(5);
    EXPECT_EQ(Take(), "+1E +R");
    SendKeyDown(0x11);
    WaitUntilTheSinkHoldsAnEvent();
    SendKeyDown(0x20);
    ReleaseAllHeld();
    EXPECT_EQ(InputInjection_EndDelivery(), -1);
    EXPECT_EQ(Take(), "-1E -R") << "the keys the system had down from the tool";
    SetEvent(HeldSink::Release);
    EXPECT_EQ(InputInjection_StopDelivery(), 0);
    EXPECT_EQ(Take(), "+11") << "the event the system held, and nothing queued behind it";
    EXPECT_EQ(HeldSink::TimedOut, 0);
}

// The end while the system holds the thread inside a key-up: that key-up is on its way and the end does
// not send it again (the program with the focus would get a stray key-up once the system lets go); what
// is still down from the tool goes up once.
TEST_F(InjectionDeliveryTest, TheEndSendsNoReleaseTheSystemAlreadyHolds)
{
    HeldSink::PassFirst = 3;
    ASSERT_EQ(InputInjection_StartDelivery(), 0);
    SendKeyDown(0x1E);
    SendKeyDown(0x11);
    SendMouseButton(1, true);
    for (int wait = 0; wait < 1000 && InputInjection_PendingCount() > 0; ++wait) Sleep(5);
    EXPECT_EQ(Take(), "+1E +11 +L");
    SendKeyUp(0x1E);
    WaitUntilTheSinkHoldsAnEvent();
    ReleaseAllHeld();
    EXPECT_EQ(InputInjection_EndDelivery(), -1);
    EXPECT_EQ(Take(), "-11 -L") << "the end's releases";
    SetEvent(HeldSink::Release);
    EXPECT_EQ(InputInjection_StopDelivery(), 0);
    EXPECT_EQ(Take(), "-1E") << "the key-up the system held, once";
    EXPECT_EQ(HeldSink::TimedOut, 0);
}

}  // namespace
}  // namespace QelvarTest
