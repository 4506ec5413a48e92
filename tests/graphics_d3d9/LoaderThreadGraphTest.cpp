// Graphs made, loaded and filled inside asynchronous loading jobs on Direct3D 9, through the public calls:
// the device calls they need are made by the main thread alone, and each graph shows its picture.
#include <gtest/gtest.h>

#include <vector>

#include "../graphics/LoaderThreadGraphCases.h"
#include "D3D9LibrarySupport.h"
#include "graphics_d3d9/VtGraphicsD3D9Call.h"

using namespace Vantrel;

class D3D9LoaderThreadGraphs : public D3D9Test::D3D9LibraryTest {
protected:
    void SetUp() override {
        D3D9LibraryTest::SetUp();
        StartOnD3D9(LoaderThreadGraphs::Side, LoaderThreadGraphs::Side);
    }

    void TearDown() override {
        EnableAsyncLoad(0);
        D3D9LibraryTest::TearDown();
    }
};

TEST_F(D3D9LoaderThreadGraphs, GraphsMadeAndFilledInLoadingJobsLeaveTheDeviceToTheMainThread) {
    const uint32_t before = D3D9CallState.OtherThreadCalls;
    const std::vector<LoaderThreadGraphs::Made> made = LoaderThreadGraphs::MakeAll();
    EXPECT_EQ(D3D9CallState.OtherThreadCalls, before) << "device calls made on a loader thread";
    LoaderThreadGraphs::ExpectPictures(made);
}
