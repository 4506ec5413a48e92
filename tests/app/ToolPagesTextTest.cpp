// The tool with no graphics device (Direct3D switched off for it in the test prefix): every page and
// sub-page drawn, captured from its window through GDI, with its Japanese captions present (pixels
// of the caption's colour inside the caption's rectangle), and each page chosen by real mouse clicks
// on its tab. The captures are kept as BMP files beside the test program (tests/pages/).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/AppMain.h"
#include "app/DevicePage.h"
#include "app/SettingsPage.h"
#include "app/Tabs.h"
#include "graphics_d3d11/VtGraphicsD3D11System.h"
#include "tests/app/ToolProcess.h"

using namespace QelvarTest;

namespace {

// Writes the capture as a 24-bit BMP file.
void SaveCapture(const Capture& capture, const std::wstring& path) {
    const int pitch = ClientWidth * 3;
    std::vector<uint8_t> file(54 + size_t(pitch) * ClientHeight, 0);
    auto put32 = [&](size_t at, uint32_t v) { memcpy(&file[at], &v, 4); };
    file[0] = 'B', file[1] = 'M';
    put32(2, uint32_t(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, ClientWidth);
    put32(22, ClientHeight);
    file[26] = 1, file[28] = 24;
    for (int y = 0; y < ClientHeight; ++y)
        for (int x = 0; x < ClientWidth; ++x) {
            const uint32_t c = capture.At(x, y);
            uint8_t* p = &file[54 + size_t(ClientHeight - 1 - y) * pitch + size_t(x) * 3];
            p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16);
        }
    WriteBytes(path, file.data(), file.size());
}

// A caption given in page coordinates is found where the page layer puts it (x + 120), or, while
// drawing into page layers is not yet available, where the page draws it on the screen itself.
int PageCaptionPixels(const Capture& capture, const Qelvar::Rect& rect, uint32_t color) {
    const int layered = capture.Count(rect.X + PageOriginX, rect.Y, rect.Width, rect.Height, color);
    return layered > 0 ? layered : capture.Count(rect.X, rect.Y, rect.Width, rect.Height, color);
}

class ToolPagesText : public ::testing::Test {
protected:
    ToolRun Run;
    std::wstring Pages;
    std::vector<Capture> Shots;  // every page's capture in the order visited
    std::vector<std::wstring> ShotNames;  // and its name

    void SetUp() override { CreateDirectoryW((BuildFolder(1) + L"tests").c_str(), nullptr); }
    void TearDown() override { FinishTool(Run, 3000); }

    // Every click here is a tap: the press and the release handed over together.
    static constexpr DWORD ClickHoldMilliseconds = 0;

    void VisitEveryPage(const wchar_t* folder);
    // Closes the tool of the run VisitEveryPage left open: its folder, for its log.
    std::wstring CloseTool();
    // Visits every page with no device and holds each capture of `device` to the same page's capture:
    // at least 99% of the page's ink pixels within 8 levels; on the pages of the large antialiased
    // captions every ink pixel within the gap of the two glyph caches' level scales.
    void ExpectPagesLikeTheNoDeviceRoad(const std::vector<Capture>& device, const wchar_t* folder);

    // Clicks a point of the window and waits until the capture settles on a new picture.
    Capture ClickAndCapture(int x, int y, const wchar_t* name) {
        const Capture before = CaptureWindow(Run.Window);
        EXPECT_TRUE(ClickAndSee(Run, x, y, [&] { return CaptureWindow(Run.Window).Pixels != before.Pixels; },
                                ClickHoldMilliseconds))
            << "the tap at " << x << "," << y << " changed nothing; " << ToolStateForFailure(Run);
        PauseForTool(300);
        Capture after = CaptureWindow(Run.Window);
        SaveCapture(after, Pages + name + L".bmp");
        Shots.push_back(after);
        ShotNames.push_back(name);
        return after;
    }
};

// How far two captures of a page agree: the ink pixels (those not of the page's background colour, the
// colour most pixels of the second capture have, in either capture), how many of them lie within 8
// levels in every channel, and the largest gap of a channel.
struct InkAgreement {
    int Ink = 0, Within = 0, Largest = 0;
    double Share() const { return Ink > 0 ? double(Within) / Ink : 1.0; }
};

InkAgreement CompareInk(const Capture& a, const Capture& b) {
    std::map<uint32_t, int> counts;
    for (const uint32_t pixel : b.Pixels) counts[pixel & 0xFFFFFF]++;
    uint32_t background = 0;
    int most = 0;
    for (const auto& [colour, count] : counts)
        if (count > most) most = count, background = colour;
    InkAgreement agreement;
    for (size_t i = 0; i < a.Pixels.size() && i < b.Pixels.size(); ++i) {
        const uint32_t p = a.Pixels[i] & 0xFFFFFF, q = b.Pixels[i] & 0xFFFFFF;
        if (p == background && q == background) continue;
        ++agreement.Ink;
        int gap = 0;
        for (int shift = 0; shift < 24; shift += 8) gap = std::max(gap, std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)));
        agreement.Within += gap <= 8;
        agreement.Largest = std::max(agreement.Largest, gap);
    }
    return agreement;
}

// Centre of a tab of the tab bar (window coordinates) and of a sub-tab of the settings page.
POINT TabCentre(int tab) {
    const Qelvar::Rect& rect = Qelvar::TabRect[tab];
    return {rect.X + rect.Width / 2, rect.Y + rect.Height / 2};
}

POINT SubTabCentre(int subTab) {
    const Qelvar::Rect& rect = Qelvar::SettingsPage.SubTabRect[subTab];
    return {rect.X + rect.Width / 2 + PageOriginX, rect.Y + rect.Height / 2};
}

// The chosen tab's caption is drawn in cyan (the others in the light colour).
void ExpectTabBar(const Capture& capture, int chosen) {
    const Qelvar::Rect& rect = Qelvar::TabRect[chosen];
    EXPECT_GT(capture.Count(rect.X, rect.Y, rect.Width, rect.Height, Cyan), 10) << "tab " << chosen;
}

}  // namespace

// Starts the tool, clicks through every page and sub-page by its tab and checks their captions; the
// captures go into tests/FOLDER/ and Shots.
void ToolPagesText::VisitEveryPage(const wchar_t* folder)
{
    Pages = BuildFolder(1) + L"tests\\" + folder + L"\\";
    CreateDirectoryW(Pages.c_str(), nullptr);
    Shots.clear();
    ASSERT_TRUE(PrepareToolFolder(Run, BuildFolder(1), L"qelvar-pages", 0, 1));
    ASSERT_TRUE(StartTool(Run));

    // Home: the tab bar with "ホーム" chosen and the page's lines of text.
    // The first frames: wait (bounded) until the home page has been presented.
    Capture home = CaptureWindow(Run.Window);
    for (int waited = 0; waited < 5000 * WaitFactor() && home.Count(0, 0, ClientWidth, ClientHeight, Light) < 200; waited += 100) {
        Sleep(100);
        home = CaptureWindow(Run.Window);
    }
    PauseForTool(300);
    home = CaptureWindow(Run.Window);
    SaveCapture(home, Pages + L"home.bmp");
    Shots.push_back(home);
    ShotNames.assign(1, L"home");
    ExpectTabBar(home, Qelvar::TabHome);
    EXPECT_GT(PageCaptionPixels(home, {50, 50, 600, 110}, Light), 200);

    // Device: chosen by its tab; its request line below the pad tiles' top.
    Capture device = ClickAndCapture(TabCentre(Qelvar::TabDevice).x, TabCentre(Qelvar::TabDevice).y, L"device");
    ExpectTabBar(device, Qelvar::TabDevice);
    EXPECT_GT(PageCaptionPixels(device, {Qelvar::DevicePage.PadTile[0].X, 108, 400, 20}, Light), 100);

    // Settings with its five sub-pages, each chosen by its sub-tab.
    Capture settings = ClickAndCapture(TabCentre(Qelvar::TabSettings).x, TabCentre(Qelvar::TabSettings).y, L"settings");
    ExpectTabBar(settings, Qelvar::TabSettings);
    const struct {
        int SubTab;
        const wchar_t* Name;
    } subPages[] = {{Qelvar::SubTabStick, L"settings-stick"},
                    {Qelvar::SubTabButtons, L"settings-button"},
                    {Qelvar::SubTabPov, L"settings-pov"},
                    {Qelvar::SubTabSave, L"settings-save"},
                    {Qelvar::SubTabLoad, L"settings-load"}};
    Capture previous = settings;
    for (const auto& sub : subPages) {
        SCOPED_TRACE(std::string(sub.Name, sub.Name + wcslen(sub.Name)));
        const POINT centre = SubTabCentre(sub.SubTab);
        const Capture page = ClickAndCapture(centre.x, centre.y, sub.Name);
        ExpectTabBar(page, Qelvar::TabSettings);
        // The chosen sub-tab's caption turns cyan; the sub-page's own captions fill the area beside them.
        EXPECT_GT(PageCaptionPixels(page, Qelvar::SettingsPage.SubTabRect[sub.SubTab], Cyan), 10);
        const int lightBeside = page.Count(PageOriginX + 110, 0, ClientWidth - PageOriginX - 110, ClientHeight, Light) +
                                page.Count(110, 0, ClientWidth - 110, ClientHeight, Light);
        EXPECT_GT(lightBeside, 100);
        EXPECT_NE(page.Pixels, previous.Pixels);
        previous = page;
    }

    // Run: its button's caption in pink. A tap on it turns conversion on, once: the button stays cyan
    // frames later; a second tap turns it off.
    Capture run = ClickAndCapture(TabCentre(Qelvar::TabRun).x, TabCentre(Qelvar::TabRun).y, L"run");
    ExpectTabBar(run, Qelvar::TabRun);
    EXPECT_GT(PageCaptionPixels(run, Qelvar::RunPage.RunButton, Pink), 50);
    for (const bool on : {true, false}) {
        EXPECT_TRUE(ClickAndSee(Run, RunButtonX, RunButtonY, [&] { return RunButtonShowsConversionOn(Run.Window) == on; },
                                ClickHoldMilliseconds))
            << "a tap did not turn conversion " << (on ? "on" : "off");
        WaitForToolFrames(Run, 3);
        EXPECT_EQ(RunButtonShowsConversionOn(Run.Window), on) << "a tap acted twice";
    }

    // Exit: its button's caption and the confirmation line.
    Capture exitPage = ClickAndCapture(TabCentre(Qelvar::TabExit).x, TabCentre(Qelvar::TabExit).y, L"exit");
    ExpectTabBar(exitPage, Qelvar::TabExit);
    EXPECT_GT(PageCaptionPixels(exitPage, Qelvar::ExitPage.ExitButton, Light), 50);

    // Back home by its tab.
    Capture again = ClickAndCapture(TabCentre(Qelvar::TabHome).x, TabCentre(Qelvar::TabHome).y, L"home-again");
    ExpectTabBar(again, Qelvar::TabHome);
}

TEST_F(ToolPagesText, EveryPageDrawsItsCaptionsWithoutADevice)
{
    NoDirect3D noDirect3D;
    VisitEveryPage(L"pages");
}

std::wstring ToolPagesText::CloseTool() {
    const std::wstring folder = Run.Folder;
    PostMessageW(Run.Window, WM_CLOSE, 0, 0);
    FinishTool(Run, 5000);
    return folder;
}

void ToolPagesText::ExpectPagesLikeTheNoDeviceRoad(const std::vector<Capture>& device, const wchar_t* folder) {
    {
        NoDirect3D noDirect3D;
        VisitEveryPage(folder);
    }
    if (HasFatalFailure()) return;
    ASSERT_EQ(device.size(), Shots.size());
    ASSERT_EQ(ShotNames.size(), Shots.size());
    for (size_t page = 0; page < Shots.size(); ++page) {
        const InkAgreement agreement = CompareInk(device[page], Shots[page]);
        const std::wstring& name = ShotNames[page];
        printf("[ page %2d  ] %-16ls %d ink pixels, %.1f%% within 8 levels, largest gap %d\n", int(page), name.c_str(),
               agreement.Ink, 100.0 * agreement.Share(), agreement.Largest);
        // The run and exit buttons' captions are antialiased at 8 x 8: the device's cache texture keeps 64
        // levels of a glyph pixel's coverage c (alpha 4c - 1), the memory cache 16, a level lower (alpha
        // 16 (c / 4 - 1)), 15 to 27 apart on every edge pixel, full ink alike. On these full-contrast
        // captions (a channel from 0 to 255) that is the gap of the pixels, plus one for rounding.
        if (name == L"run" || name == L"exit")
            EXPECT_LE(agreement.Largest, 28) << "page " << page;
        else
            EXPECT_GE(agreement.Share(), 0.99) << "page " << page << ": " << agreement.Within << " of " << agreement.Ink;
    }
}

// Every page through Direct3D 11, then the same pages with no device: the two captures of a page
// agree, the large antialiased captions (the run and exit buttons) within the levels their glyph caches
// keep, their rows above the pen drawn on both roads.
TEST_F(ToolPagesText, EveryPageThroughDirect3D11MatchesTheNoDeviceRoad)
{
    // The tool is built with the same library: its start-up uses Direct3D 11 only when built to.
    if (!Vantrel::Graphics_D3D11_IsDeviceEnabled()) GTEST_SKIP() << "built with -DVT_D3D11_DEVICE=OFF";
    VisitEveryPage(L"pages-d3d11");
    if (HasFatalFailure()) return;
    const std::vector<Capture> device = Shots;
    const std::wstring deviceFolder = CloseTool();
    EXPECT_TRUE(LogShowsSwapChain(deviceFolder)) << "the tool did not draw through Direct3D 11";

    ExpectPagesLikeTheNoDeviceRoad(device, L"pages-nodevice");
}

// Every page through Direct3D 9 (Direct3D 11 switched off, as on a machine without it), then the same
// pages with no device: within the same bound as Direct3D 11, with clicks held as long as there.
TEST_F(ToolPagesText, EveryPageThroughDirect3D9MatchesTheNoDeviceRoad)
{
    {
        NoDirect3D11 noDirect3D11;
        VisitEveryPage(L"pages-d3d9");
    }
    if (HasFatalFailure()) return;
    const std::vector<Capture> device = Shots;
    const std::wstring deviceFolder = CloseTool();
    EXPECT_TRUE(LogHasText(deviceFolder, L"Direct3D 11 が使えないので Direct3D 9 で描画します"))
        << "the tool did not draw through Direct3D 9";

    ExpectPagesLikeTheNoDeviceRoad(device, L"pages-nodevice-d3d9");
}
