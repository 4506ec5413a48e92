// The delivery thread of the injection: a sender never waits for a sink that waits (SendInput waits
// for the low-level hooks of the system), the events reach the sink in the order sent, the stop hands
// on everything queued, and a full queue holds a sender at most its bound before it delivers itself.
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

TEST_F(InjectionDeliveryTest, AFullQueueHoldsTheSenderBoundedThenItDeliversItself)
{
    ASSERT_EQ(InputInjection_StartDelivery(), 0);
    // The thread takes the first move and waits in the sink with it; 1,024 more fill the queue.
    SendMouseMove(1, 0);
    for (int wait = 0; wait < 1000 && HeldSink::Entered == 0; ++wait) Sleep(5);
    ASSERT_EQ(HeldSink::Entered, 1);
    for (int i = 0; i < 1024; ++i) SendMouseMove(2, 0);
    EXPECT_EQ(Take(), "");
    // No room: this one waits for its bound and then goes from here; the next does not wait again.
    SendMouseMove(3, 0);
    SendMouseMove(4, 0);
    EXPECT_EQ(Take(), "m3,0 m4,0");
    SetEvent(HeldSink::Release);
    EXPECT_EQ(InputInjection_StopDelivery(), 0);
    EXPECT_EQ(HeldSink::TimedOut, 0);
    std::string expected = "m1,0";
    for (int i = 0; i < 1024; ++i) expected += " m2,0";
    EXPECT_EQ(Take(), expected);
}

}  // namespace
}  // namespace QelvarTest
