// Text from outside as a line on standard error shows it: nothing in it may start a line of its
// own or steer the terminal (a newline, an escape, DEL), and the environment's values are cut.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/text/printable.h"

namespace {

using namespace std::string_literals;  // "...\0..."s keeps the NUL

// Each case pairs the input bytes with the exact text expected; `what` is the label SCOPED_TRACE
// prints when that case fails.
struct TextCase {
    const char* what;
    std::string from;
    std::string shown;
};

// 120 'x' characters, the longest input expected back unchanged; with one more character only
// these 120 are kept, followed by "...".
const std::string LIMIT(120, 'x');  // the longest value shown whole

// The limit counts bytes, not characters, and each byte outside space..tilde becomes its own '?'.
// For example, with 119 'x' then the two bytes of é, byte 120 (0xc3) shows as '?' and byte 121 is
// cut, giving 119 'x', then "?", then "...". Likewise 121 newlines give 120 '?' then "...".
const TextCase PRINTABLE_CASES[] = {
    {"plain", ":0", ":0"},
    {"empty", "", ""},
    {"the longest shown whole", LIMIT, LIMIT},
    {"one more, cut", LIMIT + "y", LIMIT + "..."},
    {"long: its first 120 characters", std::string(100'000, 'z'), std::string(120, 'z') + "..."},
    {"a character of two bytes across the cut", std::string(119, 'x') + "\xc3\xa9",
     std::string(119, 'x') + "?..."},
    {"controls past the limit: cut, each shown", std::string(121, '\n'),
     std::string(120, '?') + "..."},
    {"a newline, an escape, a tab", "a\nb\x1b[2Jc\td", "a?b?[2Jc?d"},
    {"NUL, a carriage return, a backspace, the last control", "a\0b\rc\bd\x1f"s, "a?b?c?d?"},
    {"an escape sequence that colours", "\x1b[31mred\x1b[0m", "?[31mred?[0m"},
    {"an escape sequence that sets the title, ended by BEL", "\x1b]0;title\a", "?]0;title?"},
    {"DEL and bytes above ASCII", "a\x7f\xc3\xa9", "a???"},
    {"the 8-bit CSI, alone and as UTF-8", "\x9b" "2J\xc2\x9b" "2J", "?2J??2J"},
    {"invalid UTF-8: a lone continuation, a cut sequence, an overlong '/'",
     "\x80 \xe2\x82 \xc0\xaf", "? ?? ??"},
    {"a space and a tilde stay", " ~", " ~"},
};

// SCOPED_TRACE names the failing case, since every case runs inside one test.
TEST(Printable, ShowsPrintableAsciiCutAfterTheLimit) {
    for (const TextCase& c : PRINTABLE_CASES) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Printable(c.from), c.shown);
    }
}

// Here only bytes below space and DEL become '?'. Bytes above 0x7f pass through, even invalid
// UTF-8, and nothing is cut: the 100000-byte case still shows its final newline as '?'.
const TextCase WITHOUT_CONTROLS_CASES[] = {
    {"empty", "", ""},
    {"a newline, an escape, a tab", "a\nb\x1b[2Jc\td", "a?b?[2Jc?d"},
    {"NUL, a carriage return, a backspace, the last control", "a\0b\rc\bd\x1f"s, "a?b?c?d?"},
    {"an escape sequence that colours", "\x1b[31mred\x1b[0m", "?[31mred?[0m"},
    {"an escape sequence that sets the title, ended by BEL", "\x1b]0;title\a", "?]0;title?"},
    {"DEL, as a memfd's name may hold", "memfd:a\x7f" "b", "memfd:a?b"},
    {"UTF-8 as it is", "caf\xc3\xa9", "caf\xc3\xa9"},
    {"invalid UTF-8 as it is: bytes above ASCII are no controls", "\x80\xff\xe2\x82\xc0\xaf",
     "\x80\xff\xe2\x82\xc0\xaf"},
    {"a space and a tilde stay, however long", " ~" + LIMIT, " ~" + LIMIT},
    {"long, never cut: a control at its end shown too", std::string(100'000, 'a') + "\n",
     std::string(100'000, 'a') + "?"},
};

TEST(Printable, WithoutControlsKeepsTheRest) {
    for (const TextCase& c : WITHOUT_CONTROLS_CASES) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WithoutControls(c.from), c.shown);
    }
}

}  // namespace
