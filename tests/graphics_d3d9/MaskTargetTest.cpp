// Render target 0 while the mask screen is in use, through the public calls on Direct3D 9: the mask draw
// surface is bound then, a clear must still fill the draw target itself (held to the software road, both
// roads to the shared case's picture), and binding the draw screen again keeps the mask draw surface first.
#include <gtest/gtest.h>

#include <vector>

#include "../graphics/MaskClearCase.h"
#include "D3D9LibrarySupport.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsDrawSetting.h"
#include "graphics/VtGraphicsDrawTarget.h"
#include "graphics/VtMask.h"
#include "graphics_d3d9/VtGraphicsD3D9.h"
#include "graphics_d3d9/VtGraphicsD3D9DrawTarget.h"
#include "graphics_d3d9/VtGraphicsD3D9Mask.h"
#include "graphics_d3d9/VtGraphicsD3D9State.h"

using namespace Vantrel;

namespace {

using MaskClearCase::Size;

std::vector<uint32_t> ReadScreen() { return D3D9Test::ReadDrawScreen(Size, Size); }

class D3D9MaskTarget : public D3D9Test::D3D9LibraryTest {
protected:
    void TearDown() override {
        D3D9LibraryTest::TearDown();
        SetHardwareGraphicsEnable(1);
    }

    // The library on the road (0 software, 1 Direct3D 9) with the back screen as target, the whole
    // screen as draw area and a mask screen made.
    void Start(int device) {
        if (device) {
            StartOnD3D9(Size, Size);
        } else {
            SetScreenResolution(Size, Size, 32, 60);
            ASSERT_EQ(SetHardwareGraphicsEnable(0), 0);
            ASSERT_EQ(InitializeLibrary(), 0);
            ASSERT_EQ(GraphicsSystemState.DeviceValid, 0);
        }
        if (HasFatalFailure()) return;
        ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_BACK), 0);
        ASSERT_EQ(CreateMaskScreen(), 0);
        Graphics_DrawSetting_SetDrawAreaRect(0, 0, Size, Size);
    }
};

TEST_F(D3D9MaskTarget, AClearWhileTheMaskIsInUseFillsTheTargetItselfAsTheSoftwareRoadDoes) {
    std::vector<uint32_t> cleared[2], drawn[2];
    for (int device = 0; device < 2; ++device) {
        SCOPED_TRACE(device ? "Direct3D 9" : "software");
        if (device) TerminateLibrary();
        Start(device);
        if (HasFatalFailure()) return;
        MaskClearCase::Run(ReadScreen, &cleared[device], &drawn[device]);
        if (device) {
            // The mask draw surface is render target 0 again after a clear.
            ASSERT_EQ(ClearDrawTarget(nullptr), 0);
            ASSERT_NE(D3D9MaskState.DrawSurface, nullptr);
            EXPECT_EQ(D3D9DeviceStateCache.RenderTarget[0], D3D9MaskState.DrawSurface);
        }
    }
    EXPECT_EQ(cleared[0], cleared[1]);
    EXPECT_EQ(drawn[0], drawn[1]);
}

// Binding the draw screen again while the mask is in use (as a shadow map's selection or a restore
// does) keeps the mask draw surface as render target 0, so the following draws are still masked.
TEST_F(D3D9MaskTarget, BindingTheDrawScreenWhileTheMaskIsInUseKeepsTheMaskDrawSurfaceFirst) {
    Start(1);
    std::vector<uint32_t> cleared, drawn;
    MaskClearCase::Run(ReadScreen, &cleared, &drawn);
    if (HasFatalFailure()) return;
    auto rebind = [] {
        const DrawTargetSlot& slot = GraphicsScreenState.DrawTargets[0];
        ASSERT_EQ(Graphics_D3D9_DrawScreen_Set(slot.Handle, slot.Surface, slot.MipLevel, nullptr, nullptr, nullptr, nullptr), 0);
    };
    rebind();
    ASSERT_NE(D3D9MaskState.DrawSurface, nullptr);
    EXPECT_EQ(D3D9DeviceStateCache.RenderTarget[0], D3D9MaskState.DrawSurface);
    ASSERT_EQ(ClearDrawTarget(nullptr), 0);
    rebind();
    ASSERT_EQ(DrawFilledRectangle(8, 8, 58, 58, Draw2DCases::Code(MaskClearCase::SecondBox)), 0);
    MaskClearCase::ExpectPicture("a masked box after a re-binding", ReadScreen(), MaskClearCase::Expected(true));
    ASSERT_EQ(SetMaskScreenUse(0), 0);
    rebind();
    EXPECT_EQ(D3D9DeviceStateCache.RenderTarget[0], Graphics_D3D9_DrawScreen_ScreenSurface());
}

}  // namespace
