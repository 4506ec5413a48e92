// Key-input text fields: the table of 256 fields, the character buffer, the per-frame editing of the
// active field and its drawing with the default font.
// Stands on memory, the log, code pages, the pump, the clipboard, keyboard queries, fonts, drawing
// and the IME module.
#include "system/VtKeyInput.h"

#include <cstring>
#include <utility>

#include "font/VtFont.h"
#include "foundation/VtCharCode.h"
#include "foundation/VtLog.h"
#include "foundation/VtMemory.h"
#include "foundation/VtString.h"
#include "foundation/VtWinAPI.h"
#include "graphics/VtGraphicsDraw.h"
#include "graphics/VtGraphicsScreen.h"
#include "image/VtBaseImageStart.h"
#include "system/VtIme.h"
#include "system/VtInput.h"
#include "system/VtSystem.h"
#include "system/VtTime.h"
#include "system/VtWindow.h"

namespace Vantrel {

// Shared by every function below: the field table, the active handle, the cursor blink state, the
// colours and the ring of typed units that the window procedure and the IME fill through
// KeyInput_StockChar and the frame step drains.
KeyInputStateRecord KeyInputState;

namespace {

const wchar_t LineFeed = 0x0A;

// A UTF-16 high surrogate, the first half of a pair; together with KeyInput_IsLow it lets the
// editing code move and delete by whole characters.
bool KeyInput_IsHigh(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool KeyInput_IsLow(wchar_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The nine editing codes of key-down messages are never surrogate halves (they lie below 0x20).
int KeyInput_BufferCount() {
    // Adding the buffer size before the modulo keeps the count non-negative after WriteIndex
    // wraps. For example, WriteIndex 2 and ReadIndex 1020 give (2 - 1020 + 1025) % 1025 = 7. One
    // slot always stays empty, so at most 1024 units wait.
    return (KeyInputState.WriteIndex - KeyInputState.ReadIndex + KeyInputCharBufferUnits) % KeyInputCharBufferUnits;
}

// Units of the character that ends at pos (1, or 2 for a surrogate pair).
int KeyInput_UnitsBefore(const KeyInputRecord* field, int pos) {
    // A lone low surrogate, or one at the very start of the text, counts as a single unit, so the
    // cursor can never land inside a pair that is well formed.
    if (pos >= 2 && KeyInput_IsLow(field->Text[pos - 1]) && KeyInput_IsHigh(field->Text[pos - 2])) return 2;
    return 1;
}

// Units of the character that starts at pos.
int KeyInput_UnitsAt(const KeyInputRecord* field, int pos) {
    // The pos + 1 < Length test keeps a high surrogate at the end of the text from reading its
    // terminator as a partner.
    if (pos + 1 < field->Length && KeyInput_IsHigh(field->Text[pos]) && KeyInput_IsLow(field->Text[pos + 1])) return 2;
    return 1;
}

// Code units of `units` UTF-16 units in the current character code.
int KeyInput_CodeUnits(const wchar_t* text, int units) {
    // No output buffer is passed, so the call is used only for its size. One code unit is taken
    // off that size, and a failed conversion or an unknown unit size counts as 0.
    if (units <= 0) return 0;
    const CodePageId page = CharCode_GetNarrowPage();
    const int bytes = CharCode_ConvertString(text, units, CodePage_Utf16LE, nullptr, 0x7FFFFFFF, page);
    const int unitSize = CharCode_GetUnitSize(page);
    if (bytes <= 0 || unitSize <= 0) return 0;
    return bytes / unitSize - 1;
}

// A selection exists only while both ends are set; -1 in either end means there is none.
bool KeyInput_HasSelection(const KeyInputRecord* field) { return field->SelectAnchor != -1 && field->SelectEnd != -1; }

void KeyInput_ClearSelection(KeyInputRecord* field) {
    field->SelectAnchor = -1;
    field->SelectEnd = -1;
}

// With Shift the selection runs from the anchor (set to the position before the move when missing)
// to the cursor; without Shift it is cleared.
void KeyInput_FollowSelection(KeyInputRecord* field, int before, bool shift) {
    if (shift) {
        // The anchor is fixed on the first shifted move only, so later shifted moves grow or
        // shrink the same selection.
        if (field->SelectAnchor == -1) field->SelectAnchor = before;
        field->SelectEnd = field->Cursor;
    } else {
        KeyInput_ClearSelection(field);
    }
}

int KeyInput_LineStart(const KeyInputRecord* field, int pos) {
    while (pos > 0 && field->Text[pos - 1] != LineFeed) --pos;
    return pos;
}

int KeyInput_LineEnd(const KeyInputRecord* field, int pos) {
    while (pos < field->Length && field->Text[pos] != LineFeed) ++pos;
    return pos;
}

// Characters between two positions.
int KeyInput_CharsBetween(const KeyInputRecord* field, int from, int to) {
    int count = 0;
    while (from < to) {
        // Steps a whole surrogate pair at once, so the count is in characters, not UTF-16 units.
        from += KeyInput_UnitsAt(field, from);
        ++count;
    }
    return count;
}

// From pos forward by up to count characters, stopping at a line feed or the end.
int KeyInput_ForwardInLine(const KeyInputRecord* field, int pos, int count) {
    // The column is kept in characters. A shorter target line clamps the cursor to that line's end
    // and does not spill into the next line.
    while (count > 0 && pos < field->Length && field->Text[pos] != LineFeed) {
        pos += KeyInput_UnitsAt(field, pos);
        --count;
    }
    return pos;
}

void KeyInput_RemoveUnits(KeyInputRecord* field, int pos, int units) {
    // The + 1 also moves the terminator, so Text stays null-terminated. The caller must keep pos +
    // units within Length.
    memmove(field->Text + pos, field->Text + pos + units, (field->Length - pos - units + 1) * sizeof(wchar_t));
    field->Length -= units;
}

// Puts the units from..to on the clipboard; false when the temporary block cannot be had.
bool KeyInput_CopyRange(const KeyInputRecord* field, int from, int to) {
    const int units = to - from;
    // The clipboard gets its own terminated copy, because the range lies inside the field's text
    // and is not terminated where it ends.
    wchar_t* block = static_cast<wchar_t*>(Memory_Allocate((uint32_t)(units + 1) * sizeof(wchar_t), "VtKeyInput", __LINE__));
    if (block == nullptr) return false;
    memcpy(block, field->Text + from, units * sizeof(wchar_t));
    block[units] = 0;
    Clipboard_WriteText(block);
    Memory_Free(block);
    return true;
}

void KeyInput_CopySelection(const KeyInputRecord* field) {
    if (!KeyInput_HasSelection(field)) return;
    int lo = field->SelectAnchor, hi = field->SelectEnd;
    // The anchor may lie after the end when the selection was made backwards, so the two ends are
    // ordered before copying.
    if (lo > hi) std::swap(lo, hi);
    KeyInput_CopyRange(field, lo, hi);
}

void KeyInput_Cut(KeyInputRecord* field) {
    // The selection is copied before it is deleted, because deleting clears the selection and
    // would leave nothing to copy.
    KeyInput_CopySelection(field);
    KeyInput_DeleteSelection(field);
}

// Insertion rules: selection first, then the digit, byte-width and length limits.
void KeyInput_Insert(KeyInputRecord* field, const wchar_t* character, int units) {
    // A typed character replaces the selection. This happens even when the character is rejected
    // by the rules below.
    KeyInput_DeleteSelection(field);
    const wchar_t first = character[0];
    if (field->DigitsOnly) {
        bool pass = first >= L'0' && first <= L'9';
        // A minus passes only at the very start of the field, and a point passes only while the
        // text has none, so "-12.5" can be typed but a second point cannot.
        if (first == L'-') pass = field->Cursor == 0;
        if (first == L'.') pass = wcschr(field->Text, L'.') == nullptr;
        if (!pass) return;
    }
    // Widths are measured in the current narrow code page. This lets SingleByteOnly and
    // DoubleByteOnly sort characters by their encoded size.
    const int cb = KeyInput_CodeUnits(character, units);
    int tb = KeyInput_CodeUnits(field->Text, field->Length);
    if (field->SingleByteOnly && cb != 1) return;
    if (field->DoubleByteOnly && cb == 1) return;
    // A full field gives up its last character for the new one. The text buffer holds Maximum units,
    // so the units are checked too (a character without a code in the current page counts 0 bytes).
    while (tb + cb > field->Maximum || field->Cursor + units > field->Maximum || field->Length + units > field->Maximum) {
        // An empty field that still cannot fit the character means it is wider than Maximum on its
        // own, so the loop stops here rather than running for ever.
        if (field->Length == 0) return;  // cannot fit even alone: dropped
        // The field trims from its end, not at the cursor. With Maximum 4 and one code unit per
        // character, typing 'e' after "abcd" drops 'd' and gives "abce".
        const int lastUnits = KeyInput_UnitsBefore(field, field->Length);
        const int start = field->Length - lastUnits;
        tb -= KeyInput_CodeUnits(field->Text + start, lastUnits);
        field->Length = start;
        field->Text[start] = 0;
        if (field->Cursor > field->Length) field->Cursor = field->Length;
    }
    // Opens a gap of `units` at the cursor, moving the tail and its terminator up. The loop above
    // has already made sure the result fits in Maximum.
    memmove(field->Text + field->Cursor + units, field->Text + field->Cursor,
            (field->Length - field->Cursor + 1) * sizeof(wchar_t));
    memcpy(field->Text + field->Cursor, character, units * sizeof(wchar_t));
    field->Cursor += units;
    field->Length += units;
}

// Pasted text only ever inserts: it goes into the field by the insertion rules right away and never
// passes through the character buffer, where its control units would act as commands (a pasted 0x16
// would paste again for ever, a pasted 0x08 or 0x1B would edit or cancel). A line end becomes a line
// feed in a multi-line field and is left out of a single-line one; other control units are dropped.
// A paste takes at most as many units as the character buffer holds.
void KeyInput_Paste(KeyInputRecord* field) {
    // The first call only asks for the size in bytes. The block gets room for one more wchar_t as
    // the terminator, and the second call must return 0 before anything is inserted.
    const int bytes = Clipboard_ReadText(nullptr, 0);
    if (bytes <= 0) return;
    wchar_t* text = static_cast<wchar_t*>(Memory_Allocate((uint32_t)bytes + sizeof(wchar_t), "VtKeyInput", __LINE__));
    if (text == nullptr) return;
    if (Clipboard_ReadText(text, bytes + (int)sizeof(wchar_t)) == 0) {
        int taken = 0;
        // `taken` counts every unit looked at, including dropped ones. This caps a paste at 1024
        // units whatever the clipboard holds.
        for (int i = 0; text[i] != 0 && taken < KeyInputCharBufferUnits - 1; ++i, ++taken) {
            wchar_t unit = text[i];
            // CR, LF and a CR LF pair each turn into its own line feed, so a CR LF pair gives two
            // line feeds in a multi-line field.
            if (unit == 0x0D || unit == 0x0A) {
                if (!field->MultiLine) continue;
                unit = LineFeed;
            } else if (unit < 0x20 || unit == 0x7F) {
                continue;
            }
            // A valid pair goes in as one character, so the width and length rules see the whole
            // character. A lone surrogate goes in as a single unit.
            if (KeyInput_IsHigh(unit) && KeyInput_IsLow(text[i + 1])) {
                KeyInput_Insert(field, text + i, 2);
                ++i;
                ++taken;
                continue;
            }
            KeyInput_Insert(field, &unit, 1);
        }
    }
    Memory_Free(text);
}

void KeyInput_Finish(KeyInputRecord* field) {
    // Clearing the active handle here makes GetKeyInputStatus report the end, and the frame loop
    // stops at Finished.
    field->Finished = 1;
    KeyInputState.ActiveHandle = -1;
}

// One character of the buffer acting on the active field.
void KeyInput_Act(KeyInputRecord* field, const wchar_t* character, int units) {
    // The two key codes tested for each modifier are read at the moment the unit is acted on, not
    // when it was typed.
    const bool shift = IsKeyDown(0x2A) || IsKeyDown(0x36);
    const bool ctrl = IsKeyDown(0x1D) || IsKeyDown(0x9D);
    const int before = field->Cursor;
    // Control units choose the edit. Any other unit, surrogate pairs included, falls to default
    // and is inserted as text.
    switch (character[0]) {
        // A tab is swallowed and never enters the text.
        case 0x09:
            return;
        case 0x03:
            KeyInput_CopySelection(field);
            return;
        case 0x18:
            // Cut does nothing without a selection, so nothing is put on the clipboard.
            if (KeyInput_HasSelection(field)) KeyInput_Cut(field);
            return;
        case 0x16:
            KeyInput_Paste(field);
            return;
        case 0x0D:
            // Enter inserts a line feed in a multi-line field and ends input in a single-line one.
            if (field->MultiLine) {
                const wchar_t lf = LineFeed;
                KeyInput_Insert(field, &lf, 1);
            } else {
                KeyInput_Finish(field);
            }
            return;
        case 0x1B:
            // Escape does nothing unless the field was created with cancelling allowed.
            if (field->CancelAllowed) {
                field->Cancelled = 1;
                KeyInput_Finish(field);
            }
            return;
        case 0x08: {
            // With a selection, backspace removes only the selected text, not the character before
            // it.
            if (KeyInput_HasSelection(field)) {
                KeyInput_DeleteSelection(field);
                return;
            }
            if (field->Cursor == 0) return;
            const int back = KeyInput_UnitsBefore(field, field->Cursor);
            // The removed unit is checked before removal. This is so that deleting a line feed at
            // or above the first shown position can scroll back to show the joined line.
            const bool lineFeed = field->Text[field->Cursor - back] == LineFeed;
            field->Cursor -= back;
            KeyInput_RemoveUnits(field, field->Cursor, back);
            if (lineFeed && field->FirstShown > 0 && field->Cursor <= field->FirstShown)
                field->FirstShown = KeyInput_LineStart(field, field->Cursor);
            return;
        }
        case 0x10:
            // Without a selection the unit code 0x10 removes the character after the cursor. With
            // one, Shift makes it a cut, and otherwise it only deletes.
            if (!KeyInput_HasSelection(field)) {
                if (field->Cursor < field->Length)
                    KeyInput_RemoveUnits(field, field->Cursor, KeyInput_UnitsAt(field, field->Cursor));
            } else if (shift) {
                KeyInput_Cut(field);
            } else {
                KeyInput_DeleteSelection(field);
            }
            return;
        case 0x1D: {
            // The unit code 0x1D moves back one character, so the cursor never lands inside a
            // surrogate pair.
            if (field->Cursor == 0) return;
            const int back = KeyInput_UnitsBefore(field, field->Cursor);
            field->Cursor -= back;
            // Moving back over a line feed at or above the first shown position scrolls back to
            // the start of that line.
            if (field->Text[field->Cursor] == LineFeed && field->Cursor <= field->FirstShown)
                field->FirstShown = KeyInput_LineStart(field, field->Cursor);
            KeyInput_FollowSelection(field, before, shift);
            return;
        }
        case 0x1C:
            if (field->Cursor >= field->Length) return;
            field->Cursor += KeyInput_UnitsAt(field, field->Cursor);
            KeyInput_FollowSelection(field, before, shift);
            return;
        case 0x1A:
        case 0x19: {
            // The unit codes 0x1A and 0x19 share one path; 0x1A goes to a start and 0x19 to an
            // end.
            const bool home = character[0] == 0x1A;
            // With Ctrl they go to the start or end of the whole text, instead of the current
            // line.
            if (ctrl) {
                field->Cursor = home ? 0 : field->Length;
                if (shift) {
                    if (field->SelectAnchor == -1) field->SelectAnchor = before;
                    field->SelectEnd = field->Cursor;
                } else {
                    KeyInput_ClearSelection(field);
                }
                return;
            }
            if (home) {
                // At position 0 the move returns early, so the selection is kept unchanged even
                // without Shift.
                if (field->Cursor == 0) return;
                field->Cursor = KeyInput_LineStart(field, field->Cursor);
            } else {
                field->Cursor = KeyInput_LineEnd(field, field->Cursor);
            }
            KeyInput_FollowSelection(field, before, shift);
            return;
        }
        // The unit code 0x1E moves up a line, keeping the column in characters. For "ab\ncdef"
        // with the cursor at 6 (column 3), the cursor goes to 2, the end of "ab".
        case 0x1E: {
            if (field->Cursor == 0) return;
            // A cursor right after a line feed is at column 0, so it goes to the start of the line
            // above.
            if (field->Text[field->Cursor - 1] == LineFeed) {
                field->Cursor = KeyInput_LineStart(field, field->Cursor - 1);
            } else {
                const int lineStart = KeyInput_LineStart(field, field->Cursor);
                // On the first line there is no line to move to, so the cursor stays where it is.
                if (lineStart == 0) {
                    if (!shift) KeyInput_ClearSelection(field);
                    return;
                }
                const int column = KeyInput_CharsBetween(field, lineStart, field->Cursor);
                // lineStart - 1 is the line feed that ends the line above, so its LineStart is the
                // start of that line.
                field->Cursor = KeyInput_ForwardInLine(field, KeyInput_LineStart(field, lineStart - 1), column);
            }
            // Moving up above the first shown position scrolls the view to the cursor.
            if (field->FirstShown > field->Cursor) field->FirstShown = field->Cursor;
            KeyInput_FollowSelection(field, before, shift);
            return;
        }
        // The unit code 0x1F moves down a line. Its column is counted in characters, like the
        // upward move, and is clamped to the lower line's length.
        case 0x1F: {
            if (field->Cursor >= field->Length) return;
            const int column = KeyInput_CharsBetween(field, KeyInput_LineStart(field, field->Cursor), field->Cursor);
            const int lineEnd = KeyInput_LineEnd(field, field->Cursor);
            // On the last line there is no line feed ahead, so the cursor stays where it is.
            if (lineEnd >= field->Length) {
                if (!shift) KeyInput_ClearSelection(field);
                return;
            }
            field->Cursor = KeyInput_ForwardInLine(field, lineEnd + 1, column);
            KeyInput_FollowSelection(field, before, shift);
            return;
        }
        default:
            KeyInput_Insert(field, character, units);
            return;
    }
}

bool KeyInput_IsValid(int handle) { return KeyInput_GetRecord(handle) != nullptr; }

}  // namespace

KeyInputRecord* KeyInput_GetRecord(int handle) {
    // A handle holds the field index in bits 0–17, the serial in bits 18–25 and the tag 9 in bits
    // 26–30. A negative or mistagged value never matches.
    if (handle < 0) return nullptr;
    if (((handle >> 26) & 0x1F) != 9) return nullptr;
    const int index = handle & 0x3FFFF;
    if (index >= KeyInputFieldCount) return nullptr;
    KeyInputRecord* field = &KeyInputState.Fields[index];
    // A serial that does not match means the slot was freed and reused since the handle was made,
    // so the old handle is refused.
    if (!field->InUse || field->Serial != ((handle >> 18) & 0xFF)) return nullptr;
    return field;
}

KeyInputRecord* KeyInput_GetActiveRecord() { return KeyInput_GetRecord(KeyInputState.ActiveHandle); }

void KeyInput_SetCursorVisible() {
    KeyInputState.CursorVisible = 1;
    // Restarts the blink timing, so the cursor shows at once after each key.
    KeyInputState.CursorTime = GetMillisecondCount();
}

int KeyInput_DeleteSelection(KeyInputRecord* field) {
    if (!KeyInput_HasSelection(field)) return 0;
    int lo = field->SelectAnchor, hi = field->SelectEnd;
    if (lo > hi) std::swap(lo, hi);
    // The ends are clamped into 0..Length, so a selection left over from longer text still removes
    // only units that exist.
    if (lo < 0) lo = 0;
    if (hi > field->Length) hi = field->Length;
    if (lo > hi) lo = hi;
    field->Cursor = lo;
    KeyInput_RemoveUnits(field, lo, hi - lo);
    KeyInput_ClearSelection(field);
    // Keeps the first shown position within the shortened text.
    if (field->Length < field->FirstShown) field->FirstShown = field->Length;
    return 0;
}

int KeyInput_StockChar(wchar_t character) {
    const int next = (KeyInputState.WriteIndex + 1) % KeyInputCharBufferUnits;
    // Refuses the unit when the ring is full (one slot always kept empty), so waiting units are
    // never overwritten. The caller gets -1.
    if (next == KeyInputState.ReadIndex) return -1;
    KeyInputState.CharBuffer[KeyInputState.WriteIndex] = character;
    KeyInputState.WriteIndex = next;
    return 0;
}

int KeyInput_IsCharBufferFull() {
    // Full is the same test KeyInput_StockChar uses to refuse a unit.
    return (KeyInputState.WriteIndex + 1) % KeyInputCharBufferUnits == KeyInputState.ReadIndex ? 1 : 0;
}

// With consume 0 the unit is only looked at. The return is the number of units written to out, 0
// when nothing can be taken yet.
int KeyInput_TakeChar(wchar_t* out, int consume) {
    const int count = KeyInput_BufferCount();
    if (count == 0) return 0;
    const int read = KeyInputState.ReadIndex;
    const wchar_t unit = KeyInputState.CharBuffer[read];
    int units = 1;
    out[0] = unit;
    if (KeyInput_IsHigh(unit)) {
        // A high surrogate is given out only together with its second half, so callers always get
        // a whole character.
        if (count < 2) return 0;  // its second half has not arrived yet
        out[1] = KeyInputState.CharBuffer[(read + 1) % KeyInputCharBufferUnits];
        units = 2;
    }
    if (consume) KeyInputState.ReadIndex = (read + units) % KeyInputCharBufferUnits;
    return units;
}

int KeyInput_FlushChars() {
    // Messages are pumped between removals, so units that arrive while flushing are also thrown
    // away. The loop stops as soon as the pump returns non-zero.
    int result = System_PollMessagesNoLock();
    wchar_t discarded[2];
    while (result == 0 && KeyInput_BufferCount() > 0) {
        if (KeyInput_TakeChar(discarded, 1) == 0) break;  // a lone high surrogate: emptied below
        result = System_PollMessagesNoLock();
    }
    // Both indices go back to 0, which also drops a lone high surrogate that KeyInput_TakeChar
    // would never give out.
    KeyInputState.ReadIndex = 0;
    KeyInputState.WriteIndex = 0;
    HWND window = Window.MainWindow;
    // An open composition is cancelled through the IME, and the local copy is cleared, so text
    // half-typed for another field does not carry over.
    if (window != nullptr && ImeState.Attached && ImeState.OpenStatus && WinAPITable.ImmGetContext != nullptr) {
        ImeState.Composition[0] = 0;
        HIMC context = WinAPITable.ImmGetContext(window);
        if (context != nullptr) {
            if (WinAPITable.ImmNotifyIME != nullptr) WinAPITable.ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
            WinAPITable.ImmReleaseContext(window, context);
        }
    }
    return 0;
}

int CreateKeyInput(int maximum, int cancelAllowed, int singleByteOnly, int digitsOnly, int doubleByteOnly,
                   int multiLine) {
    WinAPI_EnsureLoaded();
    // Also keeps (maximum + 1) * 4 within range for the allocation size.
    if (maximum <= 0 || maximum > 0x0FFFFFFE) return -1;
    int index = 0;
    while (index < KeyInputFieldCount && KeyInputState.Fields[index].InUse) ++index;
    if (index == KeyInputFieldCount) return -1;
    KeyInputRecord* field = &KeyInputState.Fields[index];
    memset(field, 0, sizeof(*field));
    wchar_t* block = static_cast<wchar_t*>(
        Memory_AllocateZeroed((uint32_t)(maximum + 1) * 4, "VtKeyInput", __LINE__));
    if (block == nullptr) return -1;
    field->Text = block;
    field->ConvertArea = block + maximum + 1;
    field->ConvertAreaSize = maximum * 2 + 2;
    field->Maximum = maximum;
    field->CancelAllowed = cancelAllowed;
    field->SingleByteOnly = singleByteOnly;
    field->DigitsOnly = digitsOnly;
    field->DoubleByteOnly = doubleByteOnly;
    field->MultiLine = multiLine;
    field->InUse = 1;
    field->Serial = KeyInputState.SerialCounter;
    // Serials go round 0..254, so a handle goes stale only after its slot is freed and taken again
    // with another serial.
    KeyInputState.SerialCounter = KeyInputState.SerialCounter >= 254 ? 0 : KeyInputState.SerialCounter + 1;
    KeyInput_ClearSelection(field);
    const int serial = field->Serial;
    // A field limited to one-byte characters turns the IME off.
    ImeState.Permitted = singleByteOnly ? 0 : 1;
    Ime_RefreshEnabled(0);
    KeyInput_FlushChars();
    // For index 3 and serial 5 the handle is 0x24140003. 0x905 shifted left by 18 puts the tag 9
    // in bits 26–30 and the serial in bits 18–25.
    return index | ((serial | 0x900) << 18);
}

int ActivateKeyInput(int handle) {
    WinAPI_EnsureLoaded();
    // A negative handle is allowed and means that no field is to be active; any other invalid
    // handle fails.
    if (handle >= 0 && !KeyInput_IsValid(handle)) return -1;
    KeyInput_SetCursorVisible();
    KeyInputRecord* field = KeyInput_GetRecord(handle);
    // Activating the field that is already active and unfinished only restarts the cursor blink,
    // keeping its typed units and selection.
    if (handle == KeyInputState.ActiveHandle && field != nullptr && !field->Finished) return 0;
    if (KeyInputState.ActiveHandle != -1) {
        KeyInputRecord* active = KeyInput_GetActiveRecord();
        // A stale active handle stops the switch with -1, before any state has changed.
        if (active == nullptr) return -1;
        KeyInput_ClearSelection(active);
    }
    if (handle < 0) {
        KeyInputState.ActiveHandle = -1;
        ImeState.Permitted = 0;
    } else {
        // Units typed before the switch are discarded, so they do not land in the newly active
        // field.
        KeyInput_FlushChars();
        KeyInputState.ActiveHandle = handle;
        field->Finished = 0;
        field->Cancelled = 0;
        // A field activated again starts unfinished, and the IME follows that field's byte rule.
        ImeState.Permitted = field->SingleByteOnly ? 0 : 1;
    }
    Ime_RefreshEnabled(0);
    return 0;
}

int GetKeyInputStatus(int handle) {
    const KeyInputRecord* field = KeyInput_GetRecord(handle);
    if (field == nullptr) return -1;
    if (field->Cancelled) return 2;
    return field->Finished ? 1 : 0;
}

int CopyKeyInputText(char* buffer, int handle) {
    const KeyInputRecord* field = KeyInput_GetRecord(handle);
    if (field == nullptr || buffer == nullptr) return -1;
    const CodePageId page = CharCode_GetNarrowPage();
    // The caller's buffer holds Maximum + 1 code units: the text and its terminator.
    CharCode_ConvertString(field->Text, -1, CodePage_Utf16LE, buffer, (field->Maximum + 1) * CharCode_GetUnitSize(page), page);
    return 0;
}

int SetKeyInputColor(int kind, unsigned int color) {
    if (kind < 0 || kind >= KeyInputColorKindCount) return -1;
    KeyInputState.Colors[kind] = color;
    // These three kinds are flagged once set. Until then, their drawing uses the fallbacks listed
    // with the colour kinds.
    if (kind == KeyInputColor_ImeTextEdge || kind == KeyInputColor_ConvertingTextEdge ||
        kind == KeyInputColor_SelectedCandidateBack)
        KeyInputState.ColorSet[kind] = 1;
    return 0;
}

int KeyInput_ProcessFrame() {
    WinAPI_EnsureLoaded();
    // The IME reopen steps run each frame even when no field is active.
    if (ImeState.ReopenStep != 0) Ime_RunReopenSteps();
    if (KeyInputState.ActiveHandle == -1) return 0;
    KeyInputRecord* field = KeyInput_GetActiveRecord();
    if (field == nullptr) return -1;
    // Ending the field with Enter or Escape stops the loop. Units still waiting stay in the buffer
    // until the next flush.
    while (!field->Finished) {
        wchar_t character[2];
        const int units = KeyInput_TakeChar(character, 1);
        if (units == 0) break;
        KeyInput_SetCursorVisible();
        KeyInput_Act(field, character, units);
    }
    return 0;
}

int KeyInput_DeleteAll() {
    for (KeyInputRecord& field : KeyInputState.Fields) {
        if (!field.InUse) continue;
        // The text block also holds ConvertArea, so this one free gives back both.
        if (field.Text != nullptr) Memory_Free(field.Text);
        memset(&field, 0, sizeof(field));
    }
    KeyInputState.ActiveHandle = -1;
    return 0;
}

int KeyInput_InitializeCharBuffer() {
    WinAPI_EnsureLoaded();
    Log_AddTextUTF16(L"文字コードバッファの初期化を行います... ");
    // Fields left from an earlier run of the library give their text blocks back first.
    KeyInput_DeleteAll();
    // After the fields are freed the whole state is zeroed, including the ring indices and the
    // serial counter.
    memset(&KeyInputState, 0, sizeof(KeyInputState));
    Ime_ResetState();
    static const unsigned char defaults[KeyInputColorKindCount][3] = {
        {255, 255, 255}, {0, 0, 0},     {255, 255, 255}, {0, 0, 0},     {128, 128, 128}, {255, 255, 255},
        {0, 0, 0},       {0, 0, 0},     {255, 255, 0},   {0, 255, 255}, {255, 255, 255}, {0, 0, 0},
        {0, 0, 0},       {255, 0, 0},   {255, 255, 255}, {0, 0, 0},     {255, 0, 0},     {0, 0, 0},
        {0, 0, 0},       {255, 255, 0}, {0, 0, 0},       {255, 255, 20}, {0, 0, 0},
    };
    // Each default is a red, green and blue triple in the order of the colour kinds.
    for (int kind = 0; kind < KeyInputColorKindCount; ++kind)
        KeyInputState.Colors[kind] = MakeColorCode(defaults[kind][0], defaults[kind][1], defaults[kind][2]);
    Ime_TextServices_Setup();
    KeyInputState.ActiveHandle = -1;
    KeyInput_SetCursorVisible();
    Log_AddTextUTF16(L"完了しました\n");
    return 0;
}

int KeyInput_TerminateCharBuffer() {
    Ime_TextServices_Remove();
    // The memory layer ends with the library: a candidate list still held would be left behind.
    Ime_FreeCandidateList();
    return 0;
}

// ---- drawing ----

int KeyInput_LayoutBase(int x, int y, KeyInputLayoutBase* out) {
    out->FontHandle = Font_GetDefaultHandle();
    out->FontSize = GetFontCreateSizeToHandle(out->FontHandle);
    if (out->FontSize <= 0) return -1;  // no font to lay out with
    // The line gap is three tenths of the size, rounded down in steps of ten. A size of 16 gives
    // 16 + 3 = 19.
    out->LineHeight = out->FontSize + (out->FontSize / 10) * 3;
    RECT area{};
    GetDrawAreaRect(&area);
    if (area.right - area.left <= 0 || area.bottom - area.top <= 0) return -1;
    out->AreaLeft = area.left;
    out->AreaTop = area.top;
    out->AreaRight = area.right;
    out->AreaBottom = area.bottom;
    // A start point above or to the left of the draw area is moved inside it.
    out->X0 = x > area.left ? x : area.left;
    out->Y0 = y > area.top ? y : area.top;
    const int width = area.right - area.left;
    // A start point past the right edge wraps back by whole area widths, one line down for each
    // wrap.
    while (out->X0 > area.right) {
        out->X0 -= width;
        out->Y0 += out->LineHeight;
    }
    // For example, an area 480 high with Y0 10 and a line height of 19 gives 470 / 19 = 24 rows.
    // At least one row is always counted.
    out->Rows = (area.bottom - out->Y0) / out->LineHeight;
    if (out->Rows < 1) out->Rows = 1;
    return 0;
}

namespace {

int KeyInput_CharWidth(const KeyInputLayoutBase& base, const wchar_t* character, int units) {
    // A failed or negative width counts as 0, so the layout never moves backwards.
    const int width = GetTextWidthToHandleW(character, units, -1, base.FontHandle, 0);
    return width > 0 ? width : 0;
}

// Lays the text from..to out from the start point; visit(pos, units, x, y, width) sees each character
// that is not a line feed. Returns the place after the last character in (x, y) and the top of the
// line of the last character laid out in lastLineTop.
template <typename Visit>
void KeyInput_DrawWrappedText(const KeyInputLayoutBase& base, const KeyInputRecord* field, int from, int to, int* x,
                              int* y, Visit visit) {
    // Every layout begins at the base start point, whatever `from` is, so FirstShown is always
    // drawn at the top left.
    int cx = base.X0, cy = base.Y0;
    for (int pos = from; pos < to;) {
        const int units = KeyInput_UnitsAt(field, pos);
        if (field->Text[pos] == LineFeed) {
            cx = base.X0;
            cy += base.LineHeight;
            pos += units;
            continue;
        }
        const int width = KeyInput_CharWidth(base, field->Text + pos, units);
        // A character that would cross the right edge wraps to the next line unless it is already
        // at the line start. A character wider than the area still moves on.
        if (cx + width > base.AreaRight && cx > base.X0) {
            cx = base.X0;
            cy += base.LineHeight;
        }
        visit(pos, units, cx, cy, width);
        cx += width;
        pos += units;
    }
    *x = cx;
    *y = cy;
}

void KeyInput_DrawWrappedBox(const KeyInputLayoutBase& base, int x, int y, int width, unsigned int color) {
    while (width > 0) {
        const int room = base.AreaRight - x;
        // Without room left on the line, the whole width is drawn there and not split.
        const int part = room < width ? (room > 0 ? room : width) : width;
        DrawRectangle(x, y, x + part, y + base.FontSize, color, 1, 1);
        width -= part;
        x = base.X0;
        y += base.LineHeight;
    }
}

}  // namespace

int DrawKeyInputText(int x, int y, int handle, int drawCandidates) {
    KeyInputRecord* field = KeyInput_GetRecord(handle);
    if (field == nullptr || field->Finished) return -1;
    KeyInputLayoutBase base{};
    if (KeyInput_LayoutBase(x, y, &base) != 0) return -1;
    // Passes for laying out only, to find end points without drawing.
    const auto none = [](int, int, int, int, int) {};
    int endX = 0, endY = 0;
    KeyInput_DrawWrappedText(base, field, 0, field->Length, &endX, &endY, none);
    // Text that ends above the last line fits entirely, so the view starts from the top.
    if (endY < base.AreaBottom - base.LineHeight) {
        field->FirstShown = 0;
    } else if (field->Cursor < field->FirstShown) {
        field->FirstShown = field->Cursor;
    } else {
        for (;;) {
            int cx = 0, cy = 0;
            KeyInput_DrawWrappedText(base, field, field->FirstShown, field->Cursor, &cx, &cy, none);
            // With one row the cursor must stay on the start line. With more rows it must stay
            // above the bottom line, or the view moves on by one character.
            const bool visible = base.Rows == 1 ? cy == base.Y0 : cy <= base.AreaBottom - base.LineHeight;
            if (visible || field->FirstShown >= field->Cursor) break;
            field->FirstShown += KeyInput_UnitsAt(field, field->FirstShown);
        }
    }
    const bool active = handle == KeyInputState.ActiveHandle;
    int cx = 0, cy = 0;
    KeyInput_DrawWrappedText(base, field, field->FirstShown, field->Cursor, &cx, &cy, none);
    // The cursor is a box two pixels wide at the end of the text laid out up to it, drawn only in
    // the active field and only while blink state shows it.
    if (active && KeyInputState.CursorVisible)
        KeyInput_DrawWrappedBox(base, cx, cy, 2, KeyInputState.Colors[KeyInputColor_Cursor]);
    // With lo and hi at -1, no position falls inside the range, so no text is drawn as selected.
    int lo = -1, hi = -1;
    if (KeyInput_HasSelection(field)) {
        lo = field->SelectAnchor < field->SelectEnd ? field->SelectAnchor : field->SelectEnd;
        hi = field->SelectAnchor < field->SelectEnd ? field->SelectEnd : field->SelectAnchor;
    }
    const uint32_t* colors = KeyInputState.Colors;
    int textX = 0, textY = 0;
    KeyInput_DrawWrappedText(base, field, field->FirstShown, field->Length, &textX, &textY,
                             [&](int pos, int units, int px, int py, int width) {
                                 // Characters below the draw area are skipped, but the layout
                                 // still runs to the end of the text.
                                 if (py > base.AreaBottom) return;
                                 if (pos >= lo && pos < hi) {
                                     DrawRectangle(px, py, px + width, py + base.FontSize,
                                                   colors[KeyInputColor_SelectionBack], 1, 1);
                                     DrawTextToHandleW(px, py, field->Text + pos, units,
                                                       colors[KeyInputColor_SelectedText], base.FontHandle,
                                                       colors[KeyInputColor_SelectedTextEdge], 0);
                                 } else {
                                     DrawTextToHandleW(px, py, field->Text + pos, units, colors[KeyInputColor_Text],
                                                       base.FontHandle, colors[KeyInputColor_TextEdge], 0);
                                 }
                             });
    // The composition is drawn at the cursor, so text typed into the IME appears where it will go.
    if (active) Ime_DrawComposition(cx, cy, 5, drawCandidates);
    return 0;
}

}  // namespace Vantrel
