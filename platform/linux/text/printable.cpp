/*
 * Masks bytes that could break a line or steer a terminal with '?'; Printable also cuts long text
 * and marks the cut.
 */
#include "platform/linux/text/printable.h"

namespace {

constexpr size_t SHOWN_VALUE_LIMIT = 120;
constexpr char DELETE = '\x7f';

}  // namespace

std::string Printable(const std::string& value) {
    std::string shown = value.substr(0, SHOWN_VALUE_LIMIT);
    for (char& c : shown) {
        if (c < ' ' || c > '~') c = '?';
    }
    return value.size() > SHOWN_VALUE_LIMIT ? shown + "..." : shown;
}

std::string WithoutControls(const std::string& text) {
    std::string shown = text;
    for (char& c : shown) {
        // The >= '\0' test keeps bytes above 0x7F, which are negative where char is signed, so
        // UTF-8 passes through.
        if ((c >= '\0' && c < ' ') || c == DELETE) c = '?';
    }
    return shown;
}
