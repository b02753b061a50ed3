// The program's command line, read before anything else is done. The report itself takes no
// input: --print and --verbose change only where it goes and what is said beside it.
#pragma once

// What the command line asks for: the help or the version text, the report, or nothing the
// program knows.
enum class Request { HELP, VERSION, REPORT, REFUSED };

struct CommandLine {
    Request request = Request::REPORT;
    const char* unexpected = nullptr;  // for REFUSED: the argument refused, as given
    bool print = false;    // --print: the line on standard output, no display opened
    bool verbose = false;  // --verbose: how this run measured, on standard error
};

// --help and --version are answered at once, without measuring, and anything else is refused
// before the measurement starts. --print and --verbose may come together; an option said twice
// counts once, as in GNU programs. As there too, "--" ends the options; what follows it is an
// operand, and the program takes none. Only decides: main does what it says.
CommandLine ReadCommandLine(int argc, char** argv);
