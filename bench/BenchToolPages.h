// What the benchmarks that run the tool's pages share: where the tabs and sub-tabs are clicked, marking the
// tab bar and the page shown for redrawing, and a scratch folder for the tool's files.
#pragma once

#include <windows.h>

#include <string>

#include "app/DevicePage.h"
#include "app/SettingsPage.h"
#include "app/Tabs.h"

namespace BenchToolPages {

constexpr int PageOriginX = 120;   // the page layer's place in the window

inline POINT TabCentre(int tab) {
    const Qelvar::Rect& rect = Qelvar::TabRect[tab];
    return {rect.X + rect.Width / 2, rect.Y + rect.Height / 2};
}

inline POINT SubTabCentre(int subTab) {
    const Qelvar::Rect& rect = Qelvar::SettingsPage.SubTabRect[subTab];
    return {rect.X + rect.Width / 2 + PageOriginX, rect.Y + rect.Height / 2};
}

// The tab bar and the page shown marked for redrawing (the settings page draws its sub-tab column and marks
// its sub-page in turn).
inline void MarkForRedrawing() {
    Qelvar::TabBarRedraw = 1;
    switch (Qelvar::CurrentTab) {
    case Qelvar::TabHome: Qelvar::HomePage.Redraw = 1; break;
    case Qelvar::TabDevice: Qelvar::DevicePage.Redraw = 1; break;
    case Qelvar::TabSettings: Qelvar::SettingsPage.Redraw = 1; break;
    case Qelvar::TabRun: Qelvar::RunPage.Redraw = 1; break;
    default: Qelvar::ExitPage.Redraw = 1; break;
    }
}

// Every page of the tool: its tab and, on the settings page, its sub-tab.
struct Page {
    int Tab;
    int SubTab;   // -1: none
};
constexpr Page Pages[] = {
    {Qelvar::TabHome, -1},
    {Qelvar::TabDevice, -1},
    {Qelvar::TabSettings, Qelvar::SubTabLoad},
    {Qelvar::TabSettings, Qelvar::SubTabStick},
    {Qelvar::TabSettings, Qelvar::SubTabButtons},
    {Qelvar::TabSettings, Qelvar::SubTabPov},
    {Qelvar::TabSettings, Qelvar::SubTabSave},
    {Qelvar::TabRun, -1},
};
constexpr int PageCount = sizeof(Pages) / sizeof(Pages[0]);

// The tool's files (setting files, "save") go into a scratch folder of the benchmark's own.
inline bool EnterScratchFolder(const wchar_t* name) {
    wchar_t temporary[MAX_PATH];
    GetTempPathW(MAX_PATH, temporary);
    const std::wstring folder =
        std::wstring(temporary) + name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    return SetCurrentDirectoryW(folder.c_str()) != 0;
}

}  // namespace BenchToolPages
