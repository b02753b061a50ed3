// Text from outside as a line on standard error shows it: nothing in it may start a line of its
// own or steer the terminal (a newline, an escape, DEL), and the environment's values are cut.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/text/printable.h"

namespace {

struct TextCase {
    const char* what;
    std::string from;
    std::string shown;
};

const std::string LIMIT(120, 'x');  // the longest value shown whole

const TextCase PRINTABLE_CASES[] = {
    {"plain", ":0", ":0"},
    {"the longest shown whole", LIMIT, LIMIT},
    {"one more, cut", LIMIT + "y", LIMIT + "..."},
    {"a newline, an escape, a tab", "a\nb\x1b[2Jc\td", "a?b?[2Jc?d"},
    {"DEL and bytes above ASCII", "a\x7f\xc3\xa9", "a???"},
    {"a space and a tilde stay", " ~", " ~"},
};

TEST(Printable, ShowsPrintableAsciiCutAfterTheLimit) {
    for (const TextCase& c : PRINTABLE_CASES) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Printable(c.from), c.shown);
    }
}

const TextCase WITHOUT_CONTROLS_CASES[] = {
    {"a newline, an escape, a tab", "a\nb\x1b[2Jc\td", "a?b?[2Jc?d"},
    {"DEL, as a memfd's name may hold", "memfd:a\x7f" "b", "memfd:a?b"},
    {"UTF-8 as it is", "caf\xc3\xa9", "caf\xc3\xa9"},
    {"a space and a tilde stay, however long", " ~" + LIMIT, " ~" + LIMIT},
};

TEST(Printable, WithoutControlsKeepsTheRest) {
    for (const TextCase& c : WITHOUT_CONTROLS_CASES) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WithoutControls(c.from), c.shown);
    }
}

}  // namespace
