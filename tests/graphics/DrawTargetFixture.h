// Shared by the draw-target, screen-mode and software-screen tests: the library started without a device
// (nothing left allocated at its end), filling rectangles of the current draw target through the clear,
// the main software screen's pixels and the number of live graphs.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include "../system/WindowTestSupport.h"
#include "foundation/VtHandle.h"
#include "foundation/VtMemory.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsDrawTarget.h"

namespace DrawTargetTesting {

// The main software screen's pixel at (x, y), 0x00RRGGBB.
inline uint32_t ScreenPixel(int x, int y) {
    return static_cast<uint32_t>(Vantrel::Graphics_SoftScreen_GetPixel(&Vantrel::GraphicsSystemState.SoftScreenMain, x, y)) &
           0x00FFFFFF;
}

inline int LiveGraphs() { return Vantrel::HandleManagerTable[Vantrel::HandleType_Graph].Count; }

inline void SetBackground(int red, int green, int blue) {
    Vantrel::GraphicsScreenState.BackgroundColor[0] = red;
    Vantrel::GraphicsScreenState.BackgroundColor[1] = green;
    Vantrel::GraphicsScreenState.BackgroundColor[2] = blue;
}

// Fills a rectangle of the current draw target with a colour.
inline int Fill(int left, int top, int right, int bottom, int red, int green, int blue) {
    SetBackground(red, green, blue);
    const RECT rect = {left, top, right, bottom};
    return Vantrel::ClearDrawTarget(&rect);
}

class NoDeviceTest : public WindowTest::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_EQ(Vantrel::SetHardwareGraphicsEnable(0), 0);
        ASSERT_EQ(Vantrel::InitializeLibrary(), 0);
        ASSERT_EQ(Vantrel::GraphicsSystemState.DeviceValid, 0);
    }
    void TearDown() override {
        SetBackground(0, 0, 0);
        LibraryTest::TearDown();
        Vantrel::SetHardwareGraphicsEnable(1);
        EXPECT_EQ(Vantrel::MemoryState.AllocBlockCount, 0);
    }
};

}  // namespace DrawTargetTesting
