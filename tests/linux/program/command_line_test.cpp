// What each command line asks of the program, read before anything else is done: the help or
// the version alone (each said once or twice), the report with --print and --verbose in any
// number, or a refusal naming the first argument the program does not take. "--" ends the
// options, and the program takes no operand. The program's answers to these (its output,
// status and line on standard error) are command_line_test.sh's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/program/command_line.h"

namespace {

// The table below takes LONG_ARGUMENT.c_str() during its own initialization. That is valid only
// because this string is defined, and so constructed, earlier in the same file. Its 100,000 bytes
// check that a refused argument is named whole.
const std::string LONG_ARGUMENT(100'000, 'x');

struct CommandLineCase {
    const char* what;
    std::vector<std::string> argv;  // argv[0], the program's name, included
    // Only one of the fields below matters per case: unexpected for REFUSED, print and verbose for
    // REPORT. The others are left null or false and are not checked.
    Request request;
    const char* unexpected;  // for REFUSED
    bool print;              // for REPORT
    bool verbose;            // for REPORT
};

// These name the true values so table rows read as which options were seen. False is written
// plainly.
constexpr bool PRINT = true;
constexpr bool VERBOSE = true;

// The rules the rows fix: an unknown argument is named wherever it stands, even beside --help.
// Otherwise --help beside anything other than itself or a trailing "--" is named. --version beside
// a report option is named. After "--" every argument, even "--" or an option, is an operand and
// is refused.
const CommandLineCase COMMAND_LINE_CASES[] = {
    {"nothing: the box", {"cpureport"}, Request::REPORT, nullptr, false, false},
    {"not even the program's name (argc 0)", {}, Request::REPORT, nullptr, false, false},
    {"--print", {"cpureport", "--print"}, Request::REPORT, nullptr, PRINT, false},
    {"--verbose", {"cpureport", "--verbose"}, Request::REPORT, nullptr, false, VERBOSE},
    {"--verbose --print", {"cpureport", "--verbose", "--print"}, Request::REPORT, nullptr, PRINT,
     VERBOSE},
    {"each said twice, counted once",
     {"cpureport", "--print", "--verbose", "--print", "--verbose"}, Request::REPORT, nullptr,
     PRINT, VERBOSE},
    {"--help", {"cpureport", "--help"}, Request::HELP, nullptr, false, false},
    {"--version", {"cpureport", "--version"}, Request::VERSION, nullptr, false, false},
    {"--help twice", {"cpureport", "--help", "--help"}, Request::HELP, nullptr, false, false},
    {"--version twice", {"cpureport", "--version", "--version"}, Request::VERSION, nullptr, false,
     false},
    {"--help --version: the help named", {"cpureport", "--help", "--version"}, Request::REFUSED,
     "--help", false, false},
    {"--version --help: the help named", {"cpureport", "--version", "--help"}, Request::REFUSED,
     "--help", false, false},
    {"--print --help", {"cpureport", "--print", "--help"}, Request::REFUSED, "--help", false,
     false},
    {"--version --verbose", {"cpureport", "--version", "--verbose"}, Request::REFUSED,
     "--version", false, false},
    {"--help twice beside --print", {"cpureport", "--help", "--help", "--print"},
     Request::REFUSED, "--help", false, false},
    {"a lone \"--\"", {"cpureport", "--"}, Request::REPORT, nullptr, false, false},
    {"--print --", {"cpureport", "--print", "--"}, Request::REPORT, nullptr, PRINT, false},
    {"--help --", {"cpureport", "--help", "--"}, Request::HELP, nullptr, false, false},
    {"an operand after \"--\"", {"cpureport", "--", "report"}, Request::REFUSED, "report", false,
     false},
    {"an option after \"--\" is an operand", {"cpureport", "--", "--print"}, Request::REFUSED,
     "--print", false, false},
    {"\"--\" after \"--\"", {"cpureport", "--", "--"}, Request::REFUSED, "--", false, false},
    {"--print, then an operand after \"--\"", {"cpureport", "--print", "--", "extra"},
     Request::REFUSED, "extra", false, false},
    {"an unknown option", {"cpureport", "--bogus"}, Request::REFUSED, "--bogus", false, false},
    {"a short option", {"cpureport", "-h"}, Request::REFUSED, "-h", false, false},
    {"an abbreviation, which getopt_long would take", {"cpureport", "--pri"}, Request::REFUSED,
     "--pri", false, false},
    {"another case", {"cpureport", "--Help"}, Request::REFUSED, "--Help", false, false},
    {"an option with a value", {"cpureport", "--print=yes"}, Request::REFUSED, "--print=yes",
     false, false},
    {"an operand", {"cpureport", "report"}, Request::REFUSED, "report", false, false},
    {"an empty argument", {"cpureport", ""}, Request::REFUSED, "", false, false},
    {"an empty argument after --print", {"cpureport", "--print", ""}, Request::REFUSED, "",
     false, false},
    {"an unknown option before --help: the unknown one named", {"cpureport", "--bogus", "--help"},
     Request::REFUSED, "--bogus", false, false},
    {"an unknown option after --help: the unknown one named", {"cpureport", "--help", "--bogus"},
     Request::REFUSED, "--bogus", false, false},
    {"an escape sequence, named as given (main shows it printable)",
     {"cpureport", "\x1b]0;pwned\a"}, Request::REFUSED, "\x1b]0;pwned\a", false, false},
    {"an option with a carriage return in it", {"cpureport", "--print", "--\r--verbose"},
     Request::REFUSED, "--\r--verbose", false, false},
    {"a long argument", {"cpureport", LONG_ARGUMENT}, Request::REFUSED, LONG_ARGUMENT.c_str(),
     false, false},
};

// Gives the request as text so a failed EXPECT_STREQ shows readable names. A value outside the
// four cases reads "?".
const char* RequestName(Request request) {
    switch (request) {
    case Request::HELP: return "HELP";
    case Request::VERSION: return "VERSION";
    case Request::REPORT: return "REPORT";
    case Request::REFUSED: return "REFUSED";
    }
    return "?";
}

TEST(CommandLine, EachCommandLineAsksForOneThing) {
    for (const CommandLineCase& c : COMMAND_LINE_CASES) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> words = c.argv;  // main's argv may be written to
        std::vector<char*> argv;
        // A non-const std::string's data() yields char*, as main's argv entries are.
        for (std::string& word : words) argv.push_back(word.data());
        // argv[argc] is null, as for main. With argc 0 (the empty case) the array holds only this
        // null.
        argv.push_back(nullptr);
        // argc is the word count, so the "not even the program's name" case passes 0.
        CommandLine read = ReadCommandLine(static_cast<int>(words.size()), argv.data());
        EXPECT_STREQ(RequestName(read.request), RequestName(c.request));
        if (c.request == Request::REFUSED) {
            // Building a std::string from a null pointer is undefined. The case is failed and
            // skipped instead.
            if (read.unexpected == nullptr) {
                ADD_FAILURE() << "nothing named as refused";
                continue;
            }
            EXPECT_EQ(std::string(read.unexpected), c.unexpected);
        } else {
            EXPECT_EQ(read.unexpected, nullptr) << read.unexpected;
        }
        // print and verbose are only compared for REPORT. For any other request their values are
        // left unchecked.
        if (c.request == Request::REPORT) {
            EXPECT_EQ(read.print, c.print) << "--print";
            EXPECT_EQ(read.verbose, c.verbose) << "--verbose";
        }
    }
}

}  // namespace
