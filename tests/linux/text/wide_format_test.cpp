/*
 * Checks FormatWide, wsprintfW and Utf16ToUtf8 on the formats the report uses. FormatInto prefills
 * a 64-unit buffer with '#' and formats into only its first `capacity` units. It then checks that
 * every unit past that still holds '#', and that the returned length matches the text up to the
 * terminator. The capacity tests show output cut to capacity - 1 units plus a terminator.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <iterator>
#include <string>

#include "platform/linux/text/utf8.h"
#include "platform/linux/text/wide_format.h"
#include "report/report.h"

namespace {

// '#' occurs in no expected output, so a unit still holding it was never written.
constexpr WCHAR UNTOUCHED = u'#';

// Formats into a buffer of `capacity` units inside a larger one, so writes past it show.
std::u16string FormatInto(size_t capacity, const WCHAR* format, ...) {
    WCHAR buffer[64];
    std::fill(std::begin(buffer), std::end(buffer), UNTOUCHED);
    va_list arguments;
    va_start(arguments, format);
    int length = FormatWide(buffer, capacity, format, arguments);
    va_end(arguments);
    for (size_t i = capacity; i < std::size(buffer); ++i) {
        EXPECT_EQ(buffer[i], UNTOUCHED) << "wrote past capacity at " << i;
    }
    // With capacity 0 not even a terminator is written, so the buffer holds no NUL for a string to
    // stop at.
    if (capacity == 0) return u"";
    std::u16string text(buffer);
    // The length counts units before the terminator: "Genu" at capacity 5 gives 4.
    EXPECT_EQ(static_cast<size_t>(length), text.size());
    return text;
}

TEST(FormatWide, FormatsTheConversionsTheReportUses) {
    EXPECT_EQ(FormatInto(64, u"%hs at %lu MHz", "GenuineIntel", 3000u),
              u"GenuineIntel at 3000 MHz");
    EXPECT_EQ(FormatInto(64, u"%lu|%lu|%lu", 0u, 7u, 4294967295u), u"0|7|4294967295");
    EXPECT_EQ(FormatInto(64, u"[%hs][%hs]", "", static_cast<const char*>(nullptr)), u"[][(null)]");
    // The byte 0xE9 becomes U+00E9, not a UTF-8 decode.
    EXPECT_EQ(FormatInto(64, u"100%% %hs", "\xE9"), u"100% \u00E9");  // bytes widen one to one
    // Only %hs, %lu and %% are converted here; no arguments are passed for the rest.
    EXPECT_EQ(FormatInto(64, u"%d %x %"), u"%d %x %");  // others are copied as they stand
}

TEST(FormatWide, NeverWritesPastCapacityAndAlwaysTerminates) {
    EXPECT_EQ(FormatInto(5, u"%hs", "GenuineIntel"), u"Genu");
    // "at " takes 3 units and "4294" 4, so the number is cut mid-way at 7 plus the terminator.
    EXPECT_EQ(FormatInto(8, u"at %lu", 4294967295u), u"at 4294");
    EXPECT_EQ(FormatInto(1, u"text"), u"");
    FormatInto(0, u"text");  // nothing at all, not even a terminator
}

TEST(FormatWide, WsprintfWStopsAtTheReportTextCapacity) {
    const std::string longVendor(300, 'x');
    // The 16 spare units catch writes past REPORT_TEXT_CAPACITY, because wsprintfW takes no
    // capacity argument.
    WCHAR buffer[REPORT_TEXT_CAPACITY + 16];
    std::fill(std::begin(buffer), std::end(buffer), UNTOUCHED);
    int length = wsprintfW(buffer, u"%hs at %lu MHz", longVendor.c_str(), 1u);
    EXPECT_EQ(length, REPORT_TEXT_CAPACITY - 1);
    EXPECT_EQ(buffer[REPORT_TEXT_CAPACITY - 1], u'\0');
    EXPECT_EQ(buffer[REPORT_TEXT_CAPACITY], UNTOUCHED);
}

TEST(Utf16ToUtf8, EncodesEveryPlaneAndReplacesLoneSurrogates) {
    struct Case {
        std::u16string utf16;
        std::string utf8;
    };
    // A lone surrogate, high or low, becomes U+FFFD (EF BF BD), and the 'a' after it is kept. The
    // pair for U+1F600 becomes four bytes.
    const Case cases[] = {
        {u"GenuineIntel at 3000 MHz", "GenuineIntel at 3000 MHz"},
        {u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {std::u16string(1, char16_t(0xD800)) + u"a", "\xEF\xBF\xBD" "a"},
        {std::u16string(1, char16_t(0xDC00)), "\xEF\xBF\xBD"},
        {u"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Utf16ToUtf8(c.utf16.c_str()), c.utf8);
}

}  // namespace
