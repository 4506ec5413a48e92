// Test helpers of the formatting and scanning tests: their two flavours, and Shift-JIS test text
// converted into any code page, kept alive until the caller clears KeptTexts.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "foundation/VtCharCode.h"

namespace FoundationTest {

inline std::deque<std::vector<uint8_t>> KeptTexts;

// The two flavours of the formatting and scanning functions: narrow (Shift-JIS) and wide (UTF-16)
// formats, each with the other kind of string as its "other" string argument.
struct Flavour {
    const char* name;
    Vantrel::CodePageId page;
    int wideFlag;
    Vantrel::CodePageId OwnPage() const { return wideFlag ? Vantrel::CodePage_Utf16LE : Vantrel::CodePage_ShiftJis; }
    Vantrel::CodePageId OtherPage() const { return wideFlag ? Vantrel::CodePage_ShiftJis : Vantrel::CodePage_Utf16LE; }
};
inline const Flavour Flavours[] = {{"narrow", Vantrel::CodePage_ShiftJis, 0}, {"wide", Vantrel::CodePage_Utf16LE, 1}};

inline const void* TextIn(const char* narrowText, Vantrel::CodePageId page) {
    using namespace Vantrel;
    int bytes = CharCode_ConvertString(narrowText, -1, CodePage_ShiftJis, nullptr, 0x7FFFFFFF, page);
    KeptTexts.emplace_back((size_t)(bytes > 0 ? bytes : 0) + 8, 0);
    CharCode_ConvertString(narrowText, -1, CodePage_ShiftJis, KeptTexts.back().data(), bytes, page);
    return KeptTexts.back().data();
}

}  // namespace FoundationTest
