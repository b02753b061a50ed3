/*
 * Keeps a case name's letters and digits and turns each run of anything else into one underscore,
 * none at either end: "RLIMIT_NICE 25: nice -5" becomes RLIMIT_NICE_25_nice_5.
 */
#include "tests/linux/lib/case_name.h"

std::string AsTestName(const char* name) {
    std::string out;
    for (const char* c = name; *c != '\0'; ++c) {
        bool word =
            (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9');
        if (word) {
            out += *c;
        } else if (!out.empty() && out.back() != '_') {
            out += '_';
        }
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out;
}
