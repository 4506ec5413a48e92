// A clear while the mask screen is in use, run the same way on every road (no device, Direct3D 9,
// Direct3D 11) by the programs that start the library on them: the clear fills the draw target itself,
// not the surface masked drawing lands on, so that the picture is the background colour whole, and a
// masked box drawn after it reaches the cleared target only where the mask byte is 0.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Draw2DCases.h"
#include "graphics/VtGraphicsDrawTarget.h"
#include "graphics/VtMask.h"
#include "graphics/VtGraphics.h"

namespace MaskClearCase {

using namespace Vantrel;
using Draw2DCases::Size;

constexpr uint32_t FirstBackground = 0x102030, SecondBackground = 0x30A050;
constexpr uint32_t FirstBox = 0xFA0A0A, SecondBox = 0x0A0AFA;

inline void SetBackground(uint32_t colour) {
    int32_t* background = GraphicsScreenState.BackgroundColor;
    background[0] = (int32_t)(colour >> 16 & 0xFF), background[1] = (int32_t)(colour >> 8 & 0xFF);
    background[2] = (int32_t)(colour & 0xFF), background[3] = 255;
}

inline bool MaskSet(int x, int y) { return MaskScreenState.MaskData[(size_t)y * MaskScreenState.MaskPitch + x] != 0; }

// What the target holds after the clear (no box) or after the box drawn over (8, 8)-(58, 58) since.
inline std::vector<uint32_t> Expected(bool box) {
    std::vector<uint32_t> pixels((size_t)Size * Size, SecondBackground);
    if (box)
        for (int y = 8; y < 58; ++y)
            for (int x = 8; x < 58; ++x)
                if (!MaskSet(x, y)) pixels[(size_t)y * Size + x] = SecondBox;
    return pixels;
}

inline void ExpectPicture(const char* step, const std::vector<uint32_t>& screen, const std::vector<uint32_t>& expected) {
    SCOPED_TRACE(step);
    ASSERT_EQ(screen.size(), expected.size());
    int wrong = 0;
    for (size_t i = 0; i < screen.size(); ++i)
        if (screen[i] != expected[i] && wrong++ < 5)
            ADD_FAILURE() << "pixel " << i % Size << ", " << i / Size << ": " << std::hex << screen[i] << " for "
                          << expected[i];
    EXPECT_EQ(wrong, 0);
}

// On the library started on some road with a Size x Size back screen as the draw target and a mask
// screen made: a frame of set mask bytes with an open hole and a striped column; with the mask in use
// a clear, a masked box, a clear to another colour (read back), a second masked box (read back).
// `read` gives the draw target's Size x Size pixels as 0x00RRGGBB words; the pictures are returned
// for the caller to hold the roads to one another.
inline void Run(const std::function<std::vector<uint32_t>()>& read, std::vector<uint32_t>* cleared,
                std::vector<uint32_t>* drawn) {
    ASSERT_EQ(FillMaskScreenRect(10, 10, 40, 40, 1), 0);
    ASSERT_EQ(FillMaskScreenRect(20, 20, 30, 30, 0), 0);
    for (int y = 0; y < Size; y += 2) ASSERT_EQ(FillMaskScreenRect(50, y, 52, y + 1, 255), 0);
    ASSERT_EQ(SetMaskScreenUse(1), 0);
    ASSERT_EQ(MaskScreenState.MaskActive, 1);
    SetBackground(FirstBackground);
    ASSERT_EQ(ClearDrawTarget(nullptr), 0);
    ASSERT_EQ(DrawFilledRectangle(5, 5, 60, 60, Draw2DCases::Code(FirstBox)), 0);
    SetBackground(SecondBackground);
    ASSERT_EQ(ClearDrawTarget(nullptr), 0);
    *cleared = read();
    ExpectPicture("after the clear", *cleared, Expected(false));
    ASSERT_EQ(DrawFilledRectangle(8, 8, 58, 58, Draw2DCases::Code(SecondBox)), 0);
    *drawn = read();
    ExpectPicture("after the masked box", *drawn, Expected(true));
    ASSERT_EQ(MaskScreenState.MaskActive, 1);
}

}  // namespace MaskClearCase
