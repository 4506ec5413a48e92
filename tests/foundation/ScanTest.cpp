// Scan engine: the library's cases in the narrow and the wide flavour, strings between the pages,
// every code page, and inputs that must end quickly (huge exponents, long digit runs).
#include "foundation/VtCharCode.h"
#include "foundation/VtScan.h"
#include "tests/foundation/PageText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

using namespace Vantrel;

namespace {

using FoundationTest::Flavour;
using FoundationTest::Flavours;

using FoundationTest::KeptTexts;
using FoundationTest::TextIn;

// Tells CheckOut which kind of value a conversion should have stored, and so at what width it
// reads and compares the buffer. Out_None means the buffer must stay untouched.
enum OutKind { Out_None, Out_Int32, Out_Int16, Out_Int64, Out_Float, Out_Double, Out_String, Out_OtherString, Out_Chars };
// One expected output. CheckOut reads only the field its kind uses: integer for the three integer
// kinds, real for Float and Double, and text for the three string kinds, where a null text stands
// for the single %C character.
struct Out {
    OutKind kind;
    int64_t integer;
    double real;
    const char* text;
};
// Shorthands that fill only the field their kind uses, so each table row fits on one line. The
// integer field is 64 bits wide so I64 rows fit; CheckOut casts it down to the stored width.
Out NoOut() { return {Out_None, 0, 0, nullptr}; }
Out I32(int64_t v) { return {Out_Int32, v, 0, nullptr}; }
Out I16(int64_t v) { return {Out_Int16, v, 0, nullptr}; }
Out I64(int64_t v) { return {Out_Int64, v, 0, nullptr}; }
Out F(double v) { return {Out_Float, 0, v, nullptr}; }
Out F64(double v) { return {Out_Double, 0, v, nullptr}; }
Out Str(const char* t) { return {Out_String, 0, 0, t}; }
Out StrOther(const char* t) { return {Out_OtherString, 0, 0, t}; }
Out Chars(const char* t) { return {Out_Chars, 0, 0, t}; }

// One table row. Format and input are written as Shift-JIS text and converted into the flavour's
// page by TextIn before the scan. Expected is the count CharCode_Scan must return, and out0 and
// out1 are checked against the first two argument buffers.
struct ScanCase {
    const char* format;
    const char* input;
    int expected;
    Out out0, out1;
};

// Rows pin down edge rules. %i takes its base from the prefix ("0x1f" is 31, "017" is octal 15).
// %x on "0x1f" stops at the 'x' after storing 0. A leading '+' fails %d and %f. A width of 1 on
// "-5" leaves no digit and fails. "99999999999" under %d keeps only the low 32 bits. Rows with
// NoOut() prove that a conversion that is not counted writes nothing.
const ScanCase ScanCases[] = {
    {"VID_%4X", "VID_045E&PID_028E", 1, I32(0x045E), NoOut()},
    {"PID_%4X", "PID_028E", 1, I32(0x028E), NoOut()},
    {"%d %s", "12 abc", 2, I32(12), Str("abc")},
    {"%3d%d", "12345", 2, I32(123), I32(45)},
    {"%i", "0x1f", 1, I32(31), NoOut()},
    {"%i", "017", 1, I32(15), NoOut()},
    {"%i", "10", 1, I32(10), NoOut()},
    {"%i", "0", 0, NoOut(), NoOut()},
    {"%i", "09", 0, NoOut(), NoOut()},
    {"%i", "-0x10", 1, I32(-16), NoOut()},
    {"%I", "0x10", 1, I32(16), NoOut()},
    {"%x", "0x1f", 1, I32(0), NoOut()},
    {"%X", "fF", 1, I32(255), NoOut()},
    {"%d", "+5", 0, NoOut(), NoOut()},
    {"%d", "-5", 1, I32(-5), NoOut()},
    {"%1d", "-5", 0, NoOut(), NoOut()},
    {"%d", "-", 0, NoOut(), NoOut()},
    {"%d", "", 0, NoOut(), NoOut()},
    {"%d", " \t\r\n", 0, NoOut(), NoOut()},
    {"%u", "4294967295", 1, I32(-1), NoOut()},
    {"%D|%U", "1|2", 2, I32(1), I32(2)},
    {"%O", "17", 1, I32(15), NoOut()},
    {"%o", "778", 1, I32(63), NoOut()},
    {"%f", "1.5e2", 1, F(150.0), NoOut()},
    {"%lf", "1.5e2", 1, F64(150.0), NoOut()},
    {"%f", "-.5", 1, F(-0.5), NoOut()},
    {"%f", "1e", 1, F(1.0), NoOut()},
    {"%lf", "3.14159", 1, F64(3.14159), NoOut()},
    {"%Lf", "0.1", 1, F64(0.1), NoOut()},
    {"%lf", "-2.5E-3x", 1, F64(-0.0025), NoOut()},
    {"%lf", "1e+2", 1, F64(100.0), NoOut()},
    {"%lf", "1.2.3", 1, F64(1.2), NoOut()},
    {"%3lf", "12345", 1, F64(123.0), NoOut()},
    {"%lf", "1e400", 1, F64(std::numeric_limits<double>::infinity()), NoOut()},
    {"%lf", "-1e400", 1, F64(-std::numeric_limits<double>::infinity()), NoOut()},
    {"%lf", "1e-400", 1, F64(0.0), NoOut()},
    {"%lf", "1e-99999999999999999999", 1, F64(0.0), NoOut()},
    {"%lf", "7e99999999999999999999", 1, F64(std::numeric_limits<double>::infinity()), NoOut()},
    {"%lf", ".", 0, NoOut(), NoOut()},
    {"%f", "+1", 0, NoOut(), NoOut()},
    {"%[a-c]", "abcd", 1, Str("abc"), NoOut()},
    {"%[^,]", "ab,cd", 1, Str("ab"), NoOut()},
    {"%[ab]", "  ab", 1, Str("ab"), NoOut()},
    {"%[a]", "xyz", 1, Str(""), NoOut()},
    {"%[c-a]", "abcd", 1, Str("abc"), NoOut()},
    {"%[a-]", "a-b", 1, Str("a-"), NoOut()},
    {"%2[a-z]", "abc", 1, Str("ab"), NoOut()},
    {"%[a-c]%d", "cab7", 2, Str("cab"), I32(7)},
    {"%[abc", "abc", 0, NoOut(), NoOut()},
    {"%h[a]", "a", 0, NoOut(), NoOut()},
    {"%s", "  hello world", 1, Str("hello"), NoOut()},
    {"%2s", "abcdef", 1, Str("ab"), NoOut()},
    {"%S", "text", 1, StrOther("text"), NoOut()},
    {"%c", " x", 1, Chars(" "), NoOut()},
    {"%3c", "abcdef", 1, Chars("abc"), NoOut()},
    {"%C", "z", 1, StrOther(nullptr), NoOut()},
    {"%*d %d", "1 2", 1, I32(2), NoOut()},
    {"%*s %s", "ab cd", 1, Str("cd"), NoOut()},
    {"%*[a-z]%d", "abc5", 1, I32(5), NoOut()},
    {"%*c%c", "xy", 1, Chars("y"), NoOut()},
    {"%*lf|%I64u", "2.5|7", 1, I64(7), NoOut()},
    {"a%d", "b5", 1, I32(5), NoOut()},
    {"ab%d", "ax5", 1, I32(5), NoOut()},
    {"x = %d", "x=3", 1, I32(3), NoOut()},
    {"%d%%%d", "1%2", 2, I32(1), I32(2)},
    {"%q", "q", 1, NoOut(), NoOut()},
    {"%*q", "q", 0, NoOut(), NoOut()},
    {"%0d", "5", 0, NoOut(), NoOut()},
    {"%5", "5", 0, NoOut(), NoOut()},
    {"%l", "5", 0, NoOut(), NoOut()},
    {"%*", "5", 0, NoOut(), NoOut()},
    {"%hd", "-2", 1, I16(-2), NoOut()},
    {"%I64d", "-9223372036854775807", 1, I64(-9223372036854775807ll), NoOut()},
    {"%I64x", "ffffffffffffffff", 1, I64(-1), NoOut()},
    {"%d", "99999999999", 1, I32((int32_t)(uint32_t)99999999999ull), NoOut()},
};

// Copies the stored value out at its expected width with memcpy, since the buffer is plain bytes.
// It then checks that the byte just past the value still holds the 0xCC fill, so a store that is
// too wide is caught.
void CheckOut(const Out& out, const uint8_t* stored, const Flavour& flavour) {
    switch (out.kind) {
    case Out_None:
        // ASSERT_EQ returns from CheckOut at the first changed byte, so an unwanted store is
        // reported once rather than up to 16 times.
        for (int i = 0; i < 16; ++i) ASSERT_EQ(stored[i], 0xCC) << "nothing is stored";
        break;
    case Out_Int32: {
        int32_t v;
        std::memcpy(&v, stored, 4);
        EXPECT_EQ(v, (int32_t)out.integer);
        EXPECT_EQ(stored[4], 0xCC);
        break;
    }
    case Out_Int16: {
        int16_t v;
        std::memcpy(&v, stored, 2);
        EXPECT_EQ(v, (int16_t)out.integer);
        EXPECT_EQ(stored[2], 0xCC);
        break;
    }
    case Out_Int64: {
        int64_t v;
        std::memcpy(&v, stored, 8);
        EXPECT_EQ(v, out.integer);
        EXPECT_EQ(stored[8], 0xCC);
        break;
    }
    case Out_Float: {
        float v;
        std::memcpy(&v, stored, 4);
        // The expected double is narrowed to float first, so the comparison is exact at the width
        // %f stores; F(150.0) is compared as 150.0f.
        EXPECT_EQ(v, (float)out.real);
        EXPECT_EQ(stored[4], 0xCC);
        break;
    }
    case Out_Double: {
        double v;
        std::memcpy(&v, stored, 8);
        EXPECT_EQ(v, out.real);
        EXPECT_EQ(stored[8], 0xCC);
        break;
    }
    case Out_String:
    case Out_OtherString:
    case Out_Chars: {
        // %S and %C store in the flavour's other page, while %s, %c and scan sets store in its own
        // page. In the wide flavour, Str("abc") is compared as UTF-16 and StrOther("text") as
        // Shift-JIS.
        CodePageId page = out.kind == Out_OtherString ? flavour.OtherPage() : flavour.page;
        // Lengths are scaled to bytes by the unit size. Str("abc") in UTF-16 compares (3 + 1) * 2
        // = 8 bytes, and byte 8 must still be fill.
        int unit = CharCode_GetUnitSize(page);
        if (out.text == nullptr) {
            // %C: one character of the other page, no terminator.
            EXPECT_EQ(CharCode_DecodeChar(stored, page, nullptr), (uint32_t)'z');
            EXPECT_EQ(stored[unit], 0xCC);
            break;
        }
        // The expected text goes through TextIn into the same page, so one table string serves
        // both flavours. It stays alive in KeptTexts until the test clears it.
        const uint8_t* expected = (const uint8_t*)TextIn(out.text, page);
        size_t length = std::strlen(out.text);
        // %c writes no terminator, so a Chars row compares only the characters. In the narrow
        // flavour, Chars("abc") compares 3 bytes and needs byte 3 to be fill.
        bool terminated = out.kind != Out_Chars;
        EXPECT_EQ(0, std::memcmp(stored, expected, (length + (terminated ? 1 : 0)) * unit));
        EXPECT_EQ(stored[(length + (terminated ? 1 : 0)) * unit], 0xCC);
        break;
    }
    }
}

// Runs every row once per flavour with fresh 0xCC-filled buffers. The narrow page passed is always
// Shift-JIS and the wide page UTF-16LE, which matches Flavour::OtherPage.
TEST(Scan, CasesInBothFlavours) {
    for (const Flavour& flavour : Flavours) {
        for (const ScanCase& c : ScanCases) {
            SCOPED_TRACE(std::string(flavour.name) + " \"" + c.format + "\" on \"" + c.input + "\"");
            uint8_t stored0[64], stored1[64];
            std::memset(stored0, 0xCC, sizeof(stored0));
            std::memset(stored1, 0xCC, sizeof(stored1));
            // Input and format are both converted into the flavour's page. Rows with a single
            // output leave stored1 as fill, and their NoOut() second output checks that.
            int count = CharCode_Scan(flavour.page, flavour.wideFlag, CodePage_ShiftJis, CodePage_Utf16LE,
                                      TextIn(c.input, flavour.page), TextIn(c.format, flavour.page), stored0,
                                      stored1);
            EXPECT_EQ(count, c.expected);
            CheckOut(c.out0, stored0, flavour);
            CheckOut(c.out1, stored1, flavour);
        }
        // Frees the converted texts after each flavour; no pointer from TextIn may be used after
        // this.
        KeptTexts.clear();
    }
}

TEST(Scan, StringsBetweenThePages) {
    // Wide flavour: %s stays UTF-16, %S is stored in Shift_JIS; characters without a mapping are
    // left out, never stored as code 0.
    wchar_t wide[16];
    char narrow[16];
    // The wide flavour takes UTF-16 literals for input and format; %s fills wide and %S fills
    // narrow.
    EXPECT_EQ(CharCode_Scan(CodePage_Utf16LE, 1, CodePage_ShiftJis, CodePage_Utf16LE, L"日本 日本", L"%s %S", wide,
                            narrow), 2);
    EXPECT_STREQ(wide, L"日本");
    EXPECT_STREQ(narrow, "日本");
    EXPECT_EQ(CharCode_Scan(CodePage_Utf16LE, 1, CodePage_ShiftJis, CodePage_Utf16LE, L"a\u0101b", L"%S", narrow), 1);
    EXPECT_STREQ(narrow, "ab");
    // Narrow flavour: %S stores UTF-16; the width counts units written, so one double-byte character
    // of Shift_JIS fills a width of 2.
    EXPECT_EQ(CharCode_Scan(CodePage_ShiftJis, 0, CodePage_ShiftJis, CodePage_Utf16LE, "語x", "%S", wide), 1);
    EXPECT_STREQ(wide, L"語x");
    // %2s in the narrow flavour counts bytes, so the two-byte character alone uses up the width
    // and the 'x' stays unread.
    EXPECT_EQ(CharCode_Scan(CodePage_ShiftJis, 0, CodePage_ShiftJis, CodePage_Utf16LE, "語x", "%2s", narrow), 1);
    EXPECT_STREQ(narrow, "語");
    // A scan set stores in the input's own page.
    EXPECT_EQ(CharCode_Scan(CodePage_ShiftJis, 0, CodePage_ShiftJis, CodePage_Utf16LE, "日本,x", "%[^,]", narrow), 1);
    EXPECT_STREQ(narrow, "日本");
}

// Each page serves as both the input page and the narrow page, so %i, %lf and the scan set must
// all read through that page's unit size and byte order.
TEST(Scan, EveryCodePage) {
    const CodePageId pages[] = {CodePage_ShiftJis, CodePage_Gbk, CodePage_Korean, CodePage_Big5,
                                CodePage_Western, CodePage_Utf16LE, CodePage_Utf16BE, CodePage_Latin9,
                                CodePage_Ascii, CodePage_Utf32LE, CodePage_Utf32BE, CodePage_Utf8};
    for (CodePageId page : pages) {
        SCOPED_TRACE(page);
        int value = 0;
        double real = 0;
        uint8_t set[64];
        std::memset(set, 0xCC, sizeof(set));
        EXPECT_EQ(CharCode_Scan(page, 0, page, CodePage_Utf16LE, TextIn("id=0x2A; 2.5e1 word!", page),
                                TextIn("id=%i; %lf %[a-z]", page), &value, &real, set), 3);
        EXPECT_EQ(value, 42);
        EXPECT_EQ(real, 25.0);
        int unit = CharCode_GetUnitSize(page);
        // Five units, four letters plus the terminator, times the unit size: 20 bytes in a 32-bit
        // page.
        EXPECT_EQ(0, std::memcmp(set, TextIn("word", page), 5 * (size_t)unit));
    }
    KeptTexts.clear();
}

TEST(Scan, LongInputsEndQuickly) {
    // An exponent of hundreds of digits, the digit limits of each part, and an input beyond the
    // stack work area.
    std::string huge = "1e" + std::string(250, '9');
    double value = 0;
    // "1e" followed by 250 nines overflows to infinity, yet it still counts as one conversion.
    EXPECT_EQ(CharCode_Scan(CodePage_ShiftJis, 0, CodePage_ShiftJis, CodePage_Utf16LE, huge.c_str(), "%lf", &value), 1);
    EXPECT_TRUE(std::isinf(value));
    huge = "1e-" + std::string(250, '9');
    EXPECT_EQ(CharCode_Scan(CodePage_ShiftJis, 0, CodePage_ShiftJis, CodePage_Utf16LE, huge.c_str(), "%lf", &value), 1);
    EXPECT_EQ(value, 0.0);
    // 260 integer digits: 255 are taken, the rest is left in the input for the next conversion.
    std::string digits(260, '1');
    int rest = 0;
    EXPECT_EQ(CharCode_Scan(CodePage_ShiftJis, 0, CodePage_ShiftJis, CodePage_Utf16LE, digits.c_str(), "%lf%d", &value,
                            &rest), 2);
    EXPECT_EQ(rest, 11111);
    // 255 ones read as a double give about 1.111e254. The 5 digits left over become 11111 for %d,
    // and the ratio check allows for rounding of the long mantissa.
    EXPECT_NEAR(value / 1.1111111111111111e254, 1.0, 1e-15);
    std::string longInput(5000, ' ');
    longInput += "77";
    int seven = 0;
    // However many blanks there are, %d skips them all before reading "77".
    EXPECT_EQ(CharCode_Scan(CodePage_ShiftJis, 0, CodePage_ShiftJis, CodePage_Utf16LE, longInput.c_str(), "%d", &seven), 1);
    EXPECT_EQ(seven, 77);
    // Counts blanks up to the first one not taken. Space, tab, CR and LF count, and code 11 ends
    // the count here, so the result is 4.
    const uint32_t blanks[] = {' ', '\t', '\r', '\n', 11, 'x', 0};
    EXPECT_EQ(CharCode_CountLeadingBlanks(blanks), 4);
}

} // namespace
