// The library started on Direct3D 9 for the tests that go through the public calls (Direct3D 11 switched
// off in the process, as on a machine without it), and the draw screen read back pixel by pixel.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "../system/WindowTestSupport.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsDrawTarget.h"
#include "graphics_d3d11/VtGraphicsD3D11System.h"
#include "system/VtSystem.h"

namespace D3D9Test {

class D3D9LibraryTest : public WindowTest::LibraryTest {
protected:
    // Starts the library on Direct3D 9 with a screen of width x height.
    void StartOnD3D9(int width, int height) {
        using namespace Vantrel;
        Graphics_D3D11_SetDeviceEnabled(0);
        SetScreenResolution(width, height, 32, 60);
        ASSERT_EQ(SetHardwareGraphicsEnable(1), 0);
        ASSERT_EQ(InitializeLibrary(), 0);
        ASSERT_EQ(GraphicsApi, GRAPHICS_API_D3D9);
    }

    void TearDown() override {
        LibraryTest::TearDown();
        Vantrel::Graphics_D3D11_SetDeviceEnabled(Vantrel::D3D11DeviceEnabledByDefault);
    }
};

// The draw screen's pixels over (0, 0)-(width, height), rows packed, as 0x00RRGGBB.
inline std::vector<uint32_t> ReadDrawScreen(int width, int height) {
    std::vector<uint32_t> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels.push_back((uint32_t)Vantrel::ReadDrawScreenPixel(x, y) & 0xFFFFFF);
    return pixels;
}

}  // namespace D3D9Test
