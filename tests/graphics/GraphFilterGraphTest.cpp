// Graph filters on real graph handles without a device: every kind run on graphs made from base
// images (in place, into another graph, a rectangle at an offset, onto the back screen, the blend
// form) gives exactly what the software body gives on the same images behind stand-in seams;
// derived graphs filter only their rectangle of the full image, 16-bit graphs keep their format,
// pending loads finish first, and dead handles are refused.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "GraphFilterFixture.h"
#include "GraphHandleSupport.h"
#include "graphics/VtGraphicsDrawSetting.h"
#include "graphics/VtGraphicsDrawTarget.h"
#include "graphics/VtGraphicsImage.h"

using namespace Vantrel;
using GraphFilterTest::Graphs;
using GraphFilterTest::PixelAt;

namespace {

// An ARGB8 base image whose pixel (x, y) is fill(x, y).
BaseImage MakeImage(int width, int height, const std::function<uint32_t(int, int)>& fill) {
    BaseImage image = {};
    // EXPECT rather than ASSERT because a gtest ASSERT can only sit in a function returning void;
    // a failed create is recorded and the loop still runs on whatever the call left in the image.
    EXPECT_EQ(0, BaseImage_CreateARGB8(width, height, &image));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) *PixelAt(image, x, y) = fill(x, y);
    return image;
}

// Wraps a base image in a new graph handle; a negative handle is reported but still returned, so
// later calls on it fail instead of the test stopping here.
int GraphOf(const BaseImage& image) {
    const int graph = MakeGraphFromBaseImage(&image, nullptr, 0);
    EXPECT_GE(graph, 0);
    return graph;
}

// The caller owns the returned image and must release it; each call makes a fresh copy, so two
// reads of one graph can be compared after the graph changes.
BaseImage ReadBack(int graph) {
    BaseImage image = {};
    EXPECT_EQ(0, GraphFilter_ReadGraphToImage(graph, &image, nullptr));
    return image;
}

// Pixels that differ between two images of one size, compared under `mask`.
int Differences(const BaseImage& a, const BaseImage& b, uint32_t mask = 0xFFFFFFFFu) {
    // Returns -1 on a size mismatch, which fails both EXPECT_EQ(0, ...) and EXPECT_GT(..., 0) at
    // the call sites.
    if (a.width != b.width || a.height != b.height) return -1;
    int count = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if ((*PixelAt(a, x, y) ^ *PixelAt(b, x, y)) & mask) ++count;
    return count;
}

uint32_t Pattern(int x, int y) { return GraphFilterTest::Varied(x, y); }
// A second pattern, unlike Pattern, so that to-graph and blend cases start from a destination and
// a blend graph that differ from the source; the XOR flips bytes 0 and 2 of each pixel.
uint32_t Other(int x, int y) { return GraphFilterTest::Varied(y + 7, x * 3 + 1) ^ 0x00FF00FFu; }

}  // namespace

// Every test here leaves the real seams installed when it ends, whatever path it took, and frees
// any fake graph images still held.
class GraphFilterGraphTest : public GraphHandleSupport::GraphHandleTest {
protected:
    void SetUp() override {
        GraphHandleTest::SetUp();
        BaseImage_EnsureTables();
    }
    void TearDown() override {
        // Fake images go first because they belong to the map; restoring the real seams afterwards
        // means a test that stops early cannot leave the fake seams in place for the next test.
        ReleaseStandIns();
        GraphFilter_Seams = GraphFilter_GraphSeams;
        GraphHandleTest::TearDown();
    }

    static void ReleaseStandIns() {
        // Each fake graph owns its image copy, so it is released before the map forgets it.
        for (auto& entry : Graphs()) BaseImage_Release(&entry.second.image);
        Graphs().clear();
    }

    // Runs `call` twice on the same pixels: once behind stand-in seams that hold copies of the
    // graphs (the software body alone), once on the real graphs. Returns the result codes and
    // leaves the stand-in result of `watched` in `expected`.
    void RunBoth(const std::vector<int>& graphs, int watched, const std::function<int()>& call, int* standInResult,
                 int* realResult, BaseImage* expected) {
        // Clears entries from an earlier call so the fake seams know only this call's graphs.
        ReleaseStandIns();
        // Copies are taken through the real read before any call runs, so both runs start from the
        // same pixels; running the fake pass first keeps the real pass from changing what was
        // copied.
        for (int graph : graphs) Graphs()[graph] = GraphFilterTest::FakeGraph{ReadBack(graph), 0};
        // Resetting the whole struct leaves every seam not set below empty, so only query, read
        // and write take the fake path.
        GraphFilter_Seams = GraphFilterSeams{};
        GraphFilter_Seams.QueryHandle = GraphFilterTest::FakeQuery;
        GraphFilter_Seams.ReadGraph = GraphFilterTest::FakeRead;
        GraphFilter_Seams.WriteGraph = GraphFilterTest::FakeWrite;
        *standInResult = call();
        GraphFilter_Seams = GraphFilter_GraphSeams;
        *expected = Graphs()[watched].image;
        Graphs().erase(watched);
        ReleaseStandIns();
        *realResult = call();
    }
};

TEST_F(GraphFilterGraphTest, EveryKindOnRealGraphsMatchesTheSoftwareBody) {
    // Source and other share the 12 x 10 size that the in-place, to-graph and blend cases all
    // need.
    BaseImage sourceImage = MakeImage(12, 10, Pattern), otherImage = MakeImage(12, 10, Other);
    BaseImage gradientImage = MakeImage(16, 2, [](int x, int y) { return GraphFilterTest::Bgra(x * 16, 255 - x * 9, y * 90, 255); });
    // 6 x 5 is half of 12 x 10 in each direction, the 2 x 2-block UV layout that YuvLayouts checks
    // on an 8 x 6 source.
    BaseImage uvImage = MakeImage(6, 5, [](int x, int y) { return GraphFilterTest::Bgra(x * 40, y * 50, 0, 255); });
    // The colour of pixel (0, 0), handed to Replacement so that at least one pixel matches and the
    // result differs from the input.
    const uint32_t first = Pattern(0, 0);

    // inPlace chooses the watched graph: the source when the filter writes back into it, otherwise
    // the destination.
    struct Case {
        const char* name;
        bool inPlace;
        std::function<int(int source, int destination, int gradient, int uv, int other)> call;
    };
    const std::vector<Case> cases = {
        {"Mono", true, [](int s, int, int, int, int) { return FilterGraph(s, Mono, 30, 200); }},
        {"Gauss", false, [](int s, int d, int, int, int) { return FilterGraphToGraph(s, d, Gauss, 16, 150); }},
        {"DownScale", true, [](int s, int, int, int, int) { return FilterGraph(s, DownScale, 2); }},
        {"BrightClip", false, [](int s, int d, int, int, int) {
             return FilterGraphToGraph(s, d, BrightClip, 5, 128, 1, (int)MakeColorCode(10, 20, 30), 200); }},
        {"BrightScale", true, [](int s, int, int, int, int) { return FilterGraph(s, BrightScale, 30, 200); }},
        {"Hsb", false, [](int s, int d, int, int, int) { return FilterGraphToGraph(s, d, Hsb, 0, 40, 100, 50); }},
        {"Invert", true, [](int s, int, int, int, int) { return FilterGraph(s, Invert); }},
        {"Level", false, [](int s, int d, int, int, int) { return FilterGraphToGraph(s, d, Level, 20, 230, 150, 10, 240); }},
        {"TwoColor", true, [](int s, int, int, int, int) {
             return FilterGraph(s, TwoColor, 128, (int)MakeColorCode(200, 0, 0), 255, (int)MakeColorCode(0, 0, 90), 100); }},
        {"GradientMap", false, [](int s, int d, int g, int, int) { return FilterGraphToGraph(s, d, GradientMap, g, 1); }},
        {"Replacement", true, [first](int s, int, int, int, int) {
             // Passes the bytes of `first` in the order byte 2, byte 1, byte 0, byte 3.
             return FilterGraph(s, Replacement, (int)(first >> 16 & 255), (int)(first >> 8 & 255),
                                (int)(first & 255), (int)(first >> 24), 1, 2, 3, 4); }},
        {"PremultipliedAlpha", true, [](int s, int, int, int, int) { return FilterGraph(s, PremultipliedAlpha); }},
        {"InterpolatedAlpha", false, [](int s, int d, int, int, int) { return FilterGraphToGraph(s, d, InterpolatedAlpha); }},
        {"YuvToRgbUv", false, [](int s, int d, int, int uv, int) { return FilterGraphToGraph(s, d, YuvToRgbUv, uv); }},
        {"YuvToRgbUvRra", false, [](int s, int d, int, int uv, int) {
             // The rectangle is the left 6 of 12 columns; the alpha form takes alpha from the
             // right half, as YuvAlphaInTheRightHalf traces.
             return FilterGraphRectToGraph(s, d, 0, 0, 6, 10, 0, 0, YuvToRgbUvRra, uv); }},
        {"LevelPma", true, [](int s, int, int, int, int) { return FilterGraph(s, LevelPma, 0, 200, 80, 30, 255); }},
        {"HsbPma", false, [](int s, int d, int, int, int) { return FilterGraphToGraph(s, d, HsbPma, 1, 90, 0, -60); }},
        {"GradientMapPma", true, [](int s, int, int g, int, int) { return FilterGraph(s, GradientMapPma, g, 0); }},
        {"RectAtOffset", false, [](int s, int d, int, int, int) {
             // Source corner (-2, 3) lies left of the graph and destination offset (4, -1) lies
             // above it, so both ends are clipped.
             return FilterGraphRectToGraph(s, d, -2, 3, 9, 8, 4, -1, Invert); }},
        {"BlendOverlay", false, [](int s, int d, int, int, int o) {
             return GraphFilter_Execute(1, s, o, d, 200, BlendOverlay, 0, 0, 12, 10, 0, 0, 0, 0, 0, 0, 0, 0); }},
        {"BlendAlphaComposite", true, [](int s, int, int, int, int o) {
             // In place: the source is also the destination, and only the inner rectangle from (1,
             // 1) to (11, 9) is given.
             return GraphFilter_Execute(1, s, o, s, 255, BlendNormalAlphaCh, 1, 1, 11, 9, 0, 0, 0, 0, 0, 0, 2, 0); }},
        {"BlendRgbaMix", false, [](int s, int d, int, int, int o) {
             // Channel selectors 6, 1, 0, 7; selectors 4 to 7 read the blend graph, as
             // BlendEdgesAndChannelMix checks.
             return GraphFilter_Execute(1, s, o, d, 255, BlendRgbaMix, 0, 0, 12, 10, 0, 0, 0, 0, 0, 0, 0, 0, 6, 1, 0, 7); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh handles for every case, so one case's writes never feed the next; destination and
        // other are separate graphs made from the same image.
        const int source = GraphOf(sourceImage), destination = GraphOf(otherImage), other = GraphOf(otherImage);
        const int gradient = GraphOf(gradientImage), uv = GraphOf(uvImage);
        const int watched = c.inPlace ? source : destination;
        BaseImage before = ReadBack(watched), expected = {};
        int standIn = 0, real = 0;
        RunBoth({source, destination, gradient, uv, other}, watched,
                [&] { return c.call(source, destination, gradient, uv, other); }, &standIn, &real, &expected);
        EXPECT_EQ(0, standIn);
        EXPECT_EQ(0, real);
        BaseImage after = ReadBack(watched);
        EXPECT_EQ(0, Differences(expected, after));
        EXPECT_GT(Differences(before, after), 0) << "the filter changed nothing";
        for (BaseImage* image : {&before, &expected, &after}) BaseImage_Release(image);
        // Each handle is still live, so every delete returns 0.
        for (int graph : {source, destination, gradient, uv, other}) EXPECT_EQ(0, DeleteGraph(graph));
    }
    for (BaseImage* image : {&sourceImage, &otherImage, &gradientImage, &uvImage}) BaseImage_Release(image);
}

TEST_F(GraphFilterGraphTest, TheBackScreenTakesTheResultInsideTheDrawArea) {
    BaseImage image = MakeImage(12, 10, Pattern);
    const int source = GraphOf(image);
    ASSERT_EQ(0, ClearDrawTarget(nullptr));
    Graphics_DrawSetting_SetDrawAreaRect(0, 0, 20, 20);

    BaseImage expected = {};
    int standIn = 0, real = 0;
    // The stand-in back screen is a copy of the real one: graph -2 of the same map.
    ReleaseStandIns();
    BaseImage screen = {};
    const BaseImageRect whole = {0, 0, 860, 560};
    // Read twice: `screen` stays as the untouched reference for pixels outside the draw area, and
    // `screenCopy` goes into the fake map, which owns it from here.
    ASSERT_EQ(0, GraphFilter_ReadGraphToImage(DRAW_SCREEN_BACK, &screen, &whole));
    BaseImage screenCopy = {};
    ASSERT_EQ(0, GraphFilter_ReadGraphToImage(DRAW_SCREEN_BACK, &screenCopy, &whole));
    Graphs()[DRAW_SCREEN_BACK] = GraphFilterTest::FakeGraph{screenCopy, 0};
    Graphs()[source] = GraphFilterTest::FakeGraph{ReadBack(source), 0};
    GraphFilter_Seams = GraphFilterSeams{};
    GraphFilter_Seams.QueryHandle = GraphFilterTest::FakeQuery;
    GraphFilter_Seams.ReadGraph = GraphFilterTest::FakeRead;
    GraphFilter_Seams.WriteGraph = GraphFilterTest::FakeWrite;
    // A 12 x 10 rectangle placed at (14, 15) covers x 14..25 and y 15..24; the draw area ends at
    // 20, so only x 14..19 with y 15..19 may change.
    standIn = FilterGraphRectToGraph(source, DRAW_SCREEN_BACK, 0, 0, 12, 10, 14, 15, Invert);
    GraphFilter_Seams = GraphFilter_GraphSeams;
    // The same ownership handover as in RunBoth: the fake back screen's image is freed later
    // through `expected`.
    expected = Graphs()[DRAW_SCREEN_BACK].image;
    Graphs().erase(DRAW_SCREEN_BACK);
    ReleaseStandIns();
    real = FilterGraphRectToGraph(source, DRAW_SCREEN_BACK, 0, 0, 12, 10, 14, 15, Invert);
    EXPECT_EQ(0, standIn);
    EXPECT_EQ(0, real);

    BaseImage after = {};
    ASSERT_EQ(0, GraphFilter_ReadGraphToImage(DRAW_SCREEN_BACK, &after, &whole));
    // The screen has no alpha; inside the draw area (to 20, 20) the colours are the body's, beyond
    // it the screen keeps its background.
    int inside = 0, outside = 0;
    // The loops span exactly the placed rectangle, splitting it into the parts inside and outside
    // the draw area.
    for (int y = 15; y < 25; ++y)
        for (int x = 14; x < 26; ++x) {
            const uint32_t got = *PixelAt(after, x, y) & 0xFFFFFF;
            if (x < 20 && y < 20) inside += got != (*PixelAt(expected, x, y) & 0xFFFFFF);
            else outside += got != (*PixelAt(screen, x, y) & 0xFFFFFF);
        }
    EXPECT_EQ(0, inside);
    EXPECT_EQ(0, outside);
    for (BaseImage* i : {&image, &expected, &after, &screen}) BaseImage_Release(i);
    EXPECT_EQ(0, DeleteGraph(source));
}

TEST_F(GraphFilterGraphTest, DerivedSixteenBitPendingAndDeadGraphs) {
    BaseImage image = MakeImage(12, 10, Pattern);

    // A derived graph filters its own rectangle of the full image and nothing else.
    const int whole = GraphOf(image);
    const int part = DeriveGraphRect(3, 2, 5, 4, whole);
    ASSERT_GE(part, 0);
    ASSERT_EQ(0, FilterGraph(part, Invert));
    BaseImage after = ReadBack(whole);
    int wrong = 0;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
            const bool inside = x >= 3 && x < 8 && y >= 2 && y < 6;
            // Invert flips the three low bytes of a pixel and keeps the top byte.
            const uint32_t want = inside ? (Pattern(x, y) ^ 0x00FFFFFFu) : Pattern(x, y);
            wrong += *PixelAt(after, x, y) != want;
        }
    EXPECT_EQ(0, wrong);
    BaseImage_Release(&after);

    // A 16-bit graph gives the body 16-bit colours and keeps them 16-bit.
    GraphCreateParam param;
    Graphics_Image_InitCreateParam(&param);
    param.bitDepth = 16;
    const int narrow = Graphics_Image_MakeEmptyGraph_GParam(&param, 12, 10, 0, 0, 0, 0, 0);
    ASSERT_GE(narrow, 0);
    // The real write narrows the 32-bit pattern into the 16-bit store; reading it back gives the
    // narrowed colours the filter actually sees.
    ASSERT_EQ(0, GraphFilter_Seams.WriteGraph(narrow, 0, 0, &image));
    BaseImage before = ReadBack(narrow);
    ASSERT_EQ(0, FilterGraph(narrow, Invert));
    after = ReadBack(narrow);
    // What the body gives on the 16-bit colours, stored in a second 16-bit graph the same way.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) *PixelAt(before, x, y) ^= 0x00FFFFFFu;
    // The expected result goes through the same narrowing as the filtered graph, so any rounding
    // in storage matches on both sides.
    const int stored = Graphics_Image_MakeEmptyGraph_GParam(&param, 12, 10, 0, 0, 0, 0, 0);
    ASSERT_EQ(0, GraphFilter_Seams.WriteGraph(stored, 0, 0, &before));
    BaseImage expected = ReadBack(stored);
    EXPECT_EQ(0, Differences(expected, after));
    // Narrowed colours have their dropped low bits at zero; inverting turns them to ones and
    // storing drops them again, so a graph that kept them would make the two images equal.
    EXPECT_GT(Differences(before, after), 0) << "the graph holds more than 16 bits";
    BaseImage_Release(&expected);
    EXPECT_EQ(0, DeleteGraph(stored));
    BaseImage_Release(&before);
    BaseImage_Release(&after);

    // A graph still loading on the loader threads is finished first, then filtered.
    EnableAsyncLoad(1);
    const int pending = MakeGraphFromBaseImage(&image, nullptr, 0);
    ASSERT_GE(pending, 0);
    EXPECT_EQ(0, FilterGraph(pending, Invert));
    // Loading is switched off again before the read-back and the handles made after it.
    EnableAsyncLoad(0);
    after = ReadBack(pending);
    wrong = 0;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) wrong += *PixelAt(after, x, y) != (Pattern(x, y) ^ 0x00FFFFFFu);
    EXPECT_EQ(0, wrong);
    BaseImage_Release(&after);

    // Dead handles: the call fails and the live graph is untouched.
    const int dead = GraphOf(image);
    ASSERT_EQ(0, DeleteGraph(dead));
    EXPECT_EQ(-1, FilterGraph(dead, Invert));
    EXPECT_EQ(-1, FilterGraphToGraph(whole, dead, Invert));
    // `pending` serves as a live target; the two calls below name it and must fail on the dead
    // gradient or blend graph before writing anything.
    before = ReadBack(pending);
    EXPECT_EQ(-1, FilterGraphToGraph(whole, pending, GradientMap, dead, 0));
    EXPECT_EQ(-1, GraphFilter_Execute(1, whole, dead, pending, 255, BlendNormal, 0, 0, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0));
    after = ReadBack(pending);
    EXPECT_EQ(0, Differences(before, after));
    BaseImage_Release(&before);
    BaseImage_Release(&after);

    // `dead` and `stored` are already deleted, so they are left out here.
    for (int graph : {whole, part, narrow, pending}) EXPECT_EQ(0, DeleteGraph(graph));
    BaseImage_Release(&image);
}
