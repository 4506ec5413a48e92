// Graphs made and filled inside asynchronous loading jobs on a device, shared by the Direct3D 11 and the
// Direct3D 9 tests: a picture loaded from memory, a base image, a divided picture and an empty drawable
// graph made on the loader threads, then a fill made inside a job into the drawable graph (the device
// fills it) and into the loaded one (which takes its fill as a transfer). A loader thread never calls the
// device itself: each back-end's call layer counts the device calls made on another thread than the
// device's, and the tests hold that count to 0 and every graph to its picture.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../image/ImageLoadFixtures.h"
#include "foundation/VtASyncLoad.h"
#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsDraw.h"
#include "graphics/VtGraphicsDrawSetting.h"
#include "graphics/VtGraphicsDrawTarget.h"
#include "graphics/VtGraphicsImage.h"
#include "system/VtSystem.h"

namespace LoaderThreadGraphs {

using namespace Vantrel;

constexpr int Side = 64;   // the screen the graphs are drawn on

inline uint32_t Pattern(int x, int y) {
    return (uint32_t)((x * 7 + 20) & 0xFF) << 16 | (uint32_t)((y * 13 + 10) & 0xFF) << 8 | (uint32_t)((x * 5 + y * 3) & 0xFF);
}

// A 24-bit BMP file of the pattern, width x height.
inline ImageFixtures::Bytes PatternBmp(int width, int height) {
    ImageFixtures::Bytes data;
    const int pad = (4 - width * 3 % 4) % 4;
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t c = Pattern(x, y);
            data.push_back((uint8_t)c), data.push_back((uint8_t)(c >> 8)), data.push_back((uint8_t)(c >> 16));
        }
        data.insert(data.end(), (size_t)pad, 0);
    }
    return ImageFixtures::Bmp(width, height, 24, 0, {}, data);
}

// One graph and what it must show: pixel (x, y) of the graph, 0x00RRGGBB.
struct Made {
    std::string Name;
    int Graph;
    int Width, Height;
    std::function<uint32_t(int, int)> Expected;
};

// Runs `work` inside a loading job on a loader thread while this (main) thread serves the requests the job
// hands over; the work's result, or -2 when the job did not end within ten seconds (its record is then
// left to it).
inline int RunInJob(std::function<int()> work) {
    struct Job {
        std::function<int()> Work;
        volatile LONG Done;
        int Result;
    };
    Job* job = new Job{std::move(work), 0, -2};
    int size = 0;
    ASyncLoad_Param_PutPointer(nullptr, &size, job);
    ASyncLoadEntry* entry = ASyncLoad_Entry_Allocate(size);
    if (entry == nullptr) {
        delete job;
        return -2;
    }
    entry->Procedure = [](ASyncLoadEntry* e) {
        int offset = 0;
        Job* running = (Job*)ASyncLoad_Param_GetPointer(e->Params, &offset);
        running->Result = running->Work();
        InterlockedExchange(&running->Done, 1);
        return 0;
    };
    int offset = 0;
    ASyncLoad_Param_PutPointer(entry->Params, &offset, job);
    if (ASyncLoad_Entry_Enqueue(entry) < 0) {
        ASyncLoad_Entry_Free(entry);
        delete job;
        return -2;
    }
    const DWORD start = GetTickCount();
    while (!job->Done && GetTickCount() - start < 10000) {
        ASyncLoad_ServeMainThreadRequests();
        Sleep(1);
    }
    if (!job->Done) return -2;
    const int result = job->Result;
    delete job;
    return result;
}

// Every graph made with asynchronous loading on, then the two fills made inside a job; the graphs are
// finished loading when this returns.
inline std::vector<Made> MakeAll() {
    std::vector<Made> made;
    const ImageFixtures::Bytes file = PatternBmp(24, 16), cells = PatternBmp(32, 16);
    BaseImage image = {};
    if (BaseImage_CreateXRGB8(20, 12, &image) < 0) return made;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x) {
            const uint32_t c = Pattern(x + 3, y + 1);
            BaseImage_SetPixelRGBA(&image, x, y, c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF, 255);
        }
    int divided[4] = {-1, -1, -1, -1};
    EnableAsyncLoad(1);
    const int loaded = CreateGraphFromMemoryImage(file.data(), (int)file.size(), nullptr, 0, 0);
    const int fromImage = MakeGraphFromBaseImage(&image, nullptr, 0);
    const int cut = CreateDivGraphFromMemoryImage(cells.data(), (int)cells.size(), 4, 2, 2, 16, 8, divided, 0, 0, nullptr, 0);
    const int drawable = CreateDrawableGraph(24, 16, 0);
    const int plain = CreateGraphFromMemoryImage(file.data(), (int)file.size(), nullptr, 0, 0);
    EnableAsyncLoad(0);
    BaseImage_Release(&image);
    EXPECT_EQ(cut, 0);
    made.push_back({"loaded from memory", loaded, 24, 16, Pattern});
    made.push_back({"from a base image", fromImage, 20, 12, [](int x, int y) { return Pattern(x + 3, y + 1); }});
    for (int i = 0; i < 4; ++i)
        made.push_back({"cell " + std::to_string(i), divided[i], 16, 8,
                        [i](int x, int y) { return Pattern(i % 2 * 16 + x, i / 2 * 8 + y); }});
    // The fills, inside a job, once the graphs are loaded (the first use of each finishes its load).
    for (const int graph : {drawable, plain}) EXPECT_EQ(Graphics_Image_CheckGraphHandle(graph), 1);
    EXPECT_EQ(RunInJob([=] { return Graphics_Image_FillGraph_GParam(drawable, 0x30, 0x60, 0x90, 255, 1); }), 0);
    EXPECT_EQ(RunInJob([=] { return Graphics_Image_FillGraph_GParam(plain, 0xC0, 0x40, 0x20, 255, 1); }), 0);
    made.push_back({"drawable, filled in a job", drawable, 24, 16, [](int, int) { return 0x306090u; }});
    made.push_back({"loaded, filled in a job", plain, 24, 16, [](int, int) { return 0xC04020u; }});
    return made;
}

// Each graph drawn at (0, 0) of the back screen and read back: the pixels that differ from its picture.
inline void ExpectPictures(const std::vector<Made>& made) {
    for (const Made& m : made) {
        SCOPED_TRACE(m.Name);
        ASSERT_GE(m.Graph, 0);
        ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_BACK), 0);
        Graphics_DrawSetting_SetDrawAreaRect(0, 0, Side, Side);
        ASSERT_EQ(ClearDrawScreen(), 0);
        ASSERT_EQ(DrawGraphAt(0, 0, m.Graph, 0), 0);
        const RECT whole = {0, 0, Side, Side};
        BaseImage screen = {};
        ASSERT_EQ(Graphics_Screen_LockDrawTarget(&whole, &screen, -1, 0, 0, 1, 0), 0);
        int wrong = 0;
        for (int y = 0; y < m.Height; ++y)
            for (int x = 0; x < m.Width; ++x) {
                const uint32_t pixel = BaseImage_GetPixelARGB8(&screen, x, y) & 0xFFFFFF;
                if (pixel != m.Expected(x, y) && wrong++ < 3)
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << pixel << ", not " << m.Expected(x, y);
            }
        Graphics_Screen_UnlockDrawTarget();
        EXPECT_EQ(wrong, 0);
    }
    for (const Made& m : made) DeleteGraph(m.Graph);
}

}  // namespace LoaderThreadGraphs
