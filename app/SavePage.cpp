// The save sub-page: the name field, the save and start-up buttons and the log panel.
// Stands on SettingFiles, the library's key-input fields, LoadPage's log, TextWrap and the drawing helpers.
#include "app/SavePage.h"

#include <windows.h>
#include <shlwapi.h>

#include <cstring>
#include <string>

#include "app/TextWrap.h"
#include "font/VtFontDraw.h"
#include "graphics/VtGraphicsDraw.h"
#include "graphics/VtGraphicsScreen.h"
#include "image/VtBaseImageStart.h"
#include "system/VtKeyInput.h"

namespace Qelvar {

using namespace Vantrel;

// Runs the save sub-page. The name field is a library key-input; when typing ends, MakeSaveName
// turns its text into a name that ends in ".save" and passes the refusal checks. The two buttons
// write the current settings either to "save/<name>" or to "option.data", and each outcome goes on
// top of the page's own log panel. SavePage_StaticInit sets the layout and marks the handles -1;
// InitSavePage later creates the graphs, font and key-input that DrawSavePage and UpdateSavePage
// use. UpdateSavePage runs once a frame and draws only when Redraw is set.
const char* const DefaultSaveName = "新規セーブデータ.save";
SavePageRecord SavePage;

namespace {

// True when the name holds a control byte, a path or wildcard character, or ".." anywhere; for
// example "a/b.save" and "x..save" are refused, so a typed name cannot reach outside the save
// folder.
bool SavePage_IsRefusedName(const char* name)
{
    // Bytes are read unsigned so that lead bytes above 0x7F pass IsLeadByte and are not caught by
    // the below-0x20 test.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
        // A lead byte at the very end has no trail byte, so it falls through to the ordinary
        // checks.
        if (IsLeadByte(*p) && p[1] != 0) {
            ++p;  // the trail byte of a two-byte character may be 0x5C or 0x7C; it is no separator
            continue;
        }
        if (*p < 0x20 || std::strchr("/\\:*?\"<>|", *p) != nullptr) return true;
        if (*p == '.' && p[1] == '.') return true;
    }
    return false;
}

// While idle the stored name is shown; while typing, the live key-input field is shown at the same
// offset inside the box.
void SavePage_DrawNameBox()
{
    const SavePageRecord& page = SavePage;
    if (page.InputActive == 0)
        DrawFormattedText(page.NameBox.X + 20, page.NameBox.Y + 7, ColorLight, "%s", page.Name);
    else
        DrawKeyInputText(page.NameBox.X + 20, page.NameBox.Y + 7, page.NameInput, 1);
}

// The name box is in page coordinates, so the release point is tested with the page rectangle's
// origin passed as the offset.
bool SavePage_ReleaseInNameBox()
{
    const MouseClickStateRecord& click = MouseClickState;
    return click.ReleaseEvent &&
           IsInsideRect(SavePage.NameBox, click.ReleaseX, click.ReleaseY, ScreenLayers.PageRect.X, ScreenLayers.PageRect.Y);
}

}  // namespace

// Rewrites name in place, so name must hold SaveNameBytes bytes. An empty name, one starting with
// ".save", or a refused one becomes DefaultSaveName.
void MakeSaveName(char* name)
{
    const char* extension = std::strstr(name, ".save");
    if (name[0] == '\0' || extension == name || SavePage_IsRefusedName(name)) {
        std::strcpy(name, DefaultSaveName);
        return;
    }
    // Only names ending in ".save" are found by the load page.
    const size_t length = std::strlen(name);
    // "pad.save" is kept as it is, while "a.save.txt" does not end in ".save" and becomes
    // "a.save.txt.save".
    if (length >= 5 && std::strcmp(name + length - 5, ".save") == 0) return;
    size_t keep = length;
    // At most 250 bytes are kept, so 250 bytes plus 5 for ".save" plus 1 for the terminator fill
    // the 256-byte buffer exactly.
    if (keep > SaveNameBytes - 6) keep = SaveNameBytes - 6;
    if (keep > 0 && keep < length) {
        // Never split a two-byte character.
        size_t at = 0;
        while (at < keep) at += IsLeadByte(static_cast<unsigned char>(name[at])) ? 2 : 1;
        // The walk overshoots when a two-byte character straddles the cut: with keep 250 and a
        // lead byte at 249, at ends at 251 and keep drops to 249.
        if (at > keep) keep = at - 2;
    }
    std::strcpy(name + keep, ".save");
}

// Sets the state before any graphics exist: no key-input or graphs yet (-1), the default name, an
// empty log and a fixed layout in page coordinates.
void SavePage_StaticInit()
{
    SavePageRecord& page = SavePage;
    page.NameInput = -1;
    page.InputActive = 0;
    std::strcpy(page.Name, DefaultSaveName);
    page.LogBackground = page.LogLayer = -1;
    page.Log.Log.clear();
    page.Log.WrappedLog.clear();
    page.Log.LogFont = DefaultFontHandle;
    page.Frame = {110, 10, 620, 540};
    page.NameBox = {160, 400, 520, 30};
    page.SaveButton = {160, 440, 255, 50};
    page.StartupButton = {425, 440, 255, 50};
    page.LogCaption = {160, 60, 520, 30};
    page.LogRect = {160, 90, 520, 300};
    page.Log.Width = page.LogRect.Width;
    page.Redraw = 1;
}

// Copies the part of the page background that lies under LogRect, then dims it with a black
// rectangle at DimAlpha; the blend mode is reset afterwards so later drawing is not dimmed.
// LogBackground must already exist.
void PrepareSaveLogBackground()
{
    const SavePageRecord& page = SavePage;
    const ScreenLayersRecord& layers = ScreenLayers;
    SelectDrawScreen(page.LogBackground);
    DrawGraphPart(0, 0, page.LogRect.X, page.LogRect.Y, page.LogRect.Width, page.LogRect.Height, layers.PageBackground,
                  0, 0, 0);
    SetBlendModeAndParam(1, layers.DimAlpha);
    DrawRectangle(0, 0, page.LogRect.Width, page.LogRect.Height, ColorBlack, 1, 1);
    SetBlendModeAndParam(0, 255);
}

// Creates the page's graphs, its font and the 96-byte name key-input. The backdrop is prepared
// right away, because DrawSavePage copies it under every log redraw.
void InitSavePage()
{
    SavePageRecord& page = SavePage;
    page.LogBackground = CreateDrawableGraph(page.LogRect.Width, page.LogRect.Height, 1);
    PrepareSaveLogBackground();
    page.LogLayer = CreateDrawableGraph(page.LogRect.Width, page.LogRect.Height, 1);
    page.Log.LogFont = CreateFontToHandle(PageFontFace, 16, 5, -1, -1, -1, 0, -1);
    page.NameInput = CreateKeyInput(96, 1, 0, 0, 0, 0);
    std::strcpy(page.Name, DefaultSaveName);
    // Sets every key-input colour kind from 0 to 22: light by default, black for kinds 1, 5, 8 and
    // 20, and colour code 0, 0, 100 for kinds 13 and 18.
    for (int kind = 0; kind <= 22; ++kind) {
        unsigned int color = ColorLight;
        if (kind == 1 || kind == 5 || kind == 8 || kind == 20) color = ColorBlack;
        if (kind == 13 || kind == 18) color = MakeColorCode(0, 0, 100);
        SetKeyInputColor(kind, color);
    }
}

// Ends typing. If the copy fails, Name is emptied so MakeSaveName falls back to the default; the
// forced terminator bounds the string before MakeSaveName scans it.
void FinishNameInput()
{
    SavePageRecord& page = SavePage;
    // The field holds at most 96 bytes and its terminator; Name has room for that and ".save".
    if (CopyKeyInputText(page.Name, page.NameInput) != 0) page.Name[0] = '\0';
    page.Name[SaveNameBytes - 1] = '\0';
    MakeSaveName(page.Name);
    ActivateKeyInput(-1);
    page.InputActive = 0;
}

// Draws the page layer first, then renders the log into its own layer over the dimmed backdrop and
// copies that layer to LogRect. The log caption and border come last so they sit on top of the
// copied log.
void DrawSavePage()
{
    const SavePageRecord& page = SavePage;
    const ScreenLayersRecord& layers = ScreenLayers;
    SelectDrawScreen(layers.PageLayer);
    DrawGraphAt(page.Frame.X, page.Frame.Y, layers.SubPanel, 0);
    DrawRectangle(page.Frame.X, page.Frame.Y, page.Frame.X + page.Frame.Width, page.Frame.Y + page.Frame.Height,
                  ColorCyan, 0, 1);
    DrawRectangle(page.NameBox.X, page.NameBox.Y, page.NameBox.X + page.NameBox.Width,
                  page.NameBox.Y + page.NameBox.Height, ColorCyan, 0, 1);
    DrawCaptionBox(page.SaveButton.X, page.SaveButton.Y, page.SaveButton.Width, page.SaveButton.Height, "保存",
                   ColorCyan);
    DrawCaptionBox(page.StartupButton.X, page.StartupButton.Y, page.StartupButton.Width, page.StartupButton.Height,
                   "起動時の設定にする", ColorPink);
    SavePage_DrawNameBox();
    SelectDrawScreen(page.LogLayer);
    DrawGraphAt(0, 0, page.LogBackground, 0);
    DrawTextLines(10, page.Log.LogFont, ColorLight, page.Log.WrappedLog);
    SelectDrawScreen(layers.PageLayer);
    DrawGraphAt(page.LogRect.X, page.LogRect.Y, page.LogLayer, 0);
    DrawCaptionBox(page.LogCaption.X, page.LogCaption.Y, page.LogCaption.Width, page.LogCaption.Height, "ログ",
                   ColorLight);
    DrawRectangle(page.LogRect.X, page.LogRect.Y, page.LogRect.X + page.LogRect.Width,
                  page.LogRect.Y + page.LogRect.Height, ColorLight, 0, 1);
}

// Handles one frame and always returns 0.
int UpdateSavePage()
{
    SavePageRecord& page = SavePage;
    MouseClickStateRecord& click = MouseClickState;
    // 1. A click in the name field starts typing.
    if (page.InputActive == 0 && SavePage_ReleaseInNameBox()) {
        // Typing starts only when the key-input exists and activating it reports 0.
        if (page.NameInput != -1 && ActivateKeyInput(page.NameInput) == 0) page.InputActive = 1;
    }
    // 2. Typing: a click elsewhere, Enter or Esc ends it; Esc keeps the typed text too.
    if (page.InputActive == 1) {
        // A release outside the box ends typing only while the field is still open, that is, while
        // its status is 0.
        if (GetKeyInputStatus(page.NameInput) == 0 && click.ReleaseEvent && !SavePage_ReleaseInNameBox())
            FinishNameInput();
        // While typing, the page is redrawn every frame so the field shows each keystroke.
        page.Redraw = 1;
        const int status = GetKeyInputStatus(page.NameInput);
        // InputActive is checked again because the release above may already have ended typing; a
        // status of 1 or 2 means the field closed by itself.
        if (page.InputActive == 1 && (status == 2 || status == 1)) {
            FinishNameInput();
            page.Redraw = 1;
        }
    }
    // 3. Save under the name.
    if (IsPressInPageRect(page.SaveButton)) {
        // Clearing the press keeps the same click from reaching other controls in this frame.
        click.PressEvent = 0;
        // An open field is finished first, so the save uses the text still being typed.
        if (page.InputActive == 1 && GetKeyInputStatus(page.NameInput) == 0) FinishNameInput();
        MakeSaveName(page.Name);
        if (!PathIsDirectoryA("save")) CreateDirectoryA("save", nullptr);
        const std::string path = std::string("save/") + page.Name;
        const SettingFileResult result = WriteSettingFile(path.c_str());
        AppendLog(page.Log, page.Name, SettingFileResultText(result));
        page.Redraw = 1;
    }
    // 4. Save as the start-up settings.
    if (IsPressInPageRect(page.StartupButton)) {
        click.PressEvent = 0;
        const SettingFileResult result = WriteSettingFile("option.data");
        AppendLog(page.Log, "option.data", SettingFileResultText(result));
        page.Redraw = 1;
    }
    // The page is drawn only on frames that marked it.
    RedrawIfMarked(page.Redraw, DrawSavePage);
    return 0;
}

}  // namespace Qelvar
