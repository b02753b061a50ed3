/*
 * Builds a UTF-16 string from a format by scanning it left to right: each known directive takes
 * one argument or emits '%', and every other unit is copied; WideWriter drops units past the
 * capacity instead of stopping, so the scan and the arguments taken stay the same.
 */
#include "platform/linux/text/wide_format.h"

namespace {

// Appends units while room is left, keeping one unit for the terminator.
struct WideWriter {
    WCHAR* buffer;
    // One less than the capacity, so the terminator written after the loop always has a slot.
    size_t limit;  // capacity - 1
    size_t length;

    void Put(WCHAR unit) {
        if (length < limit) buffer[length++] = unit;
    }
    void PutNarrow(const char* text) {
        // Cast through unsigned char so a byte above 0x7F widens to 0x80-0xFF rather than a
        // negative value.
        for (; *text != '\0'; ++text) Put(static_cast<unsigned char>(*text));
    }
    void PutDecimal(uint32_t value) {
        WCHAR digits[10];  // 4294967295 has ten
        int count = 0;
        do {
            digits[count++] = static_cast<WCHAR>(u'0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0) Put(digits[--count]);
    }
};

bool StartsWith(const WCHAR* text, const char16_t* prefix) {
    for (; *prefix != u'\0'; ++text, ++prefix) {
        if (*text != *prefix) return false;
    }
    return true;
}

}  // namespace

int FormatWide(WCHAR* buffer, size_t capacity, const WCHAR* format, va_list arguments) {
    if (capacity == 0) return 0;
    WideWriter out{buffer, capacity - 1, 0};
    while (*format != u'\0') {
        if (StartsWith(format, u"%%")) {
            out.Put(u'%');
            format += 2;
        } else if (StartsWith(format, u"%hs")) {
            const char* text = va_arg(arguments, const char*);
            out.PutNarrow(text != nullptr ? text : "(null)");
            format += 3;
        } else if (StartsWith(format, u"%lu")) {
            out.PutDecimal(va_arg(arguments, uint32_t));  // 32 bits, as Windows' unsigned long
            format += 3;
        } else {
            out.Put(*format++);
        }
    }
    buffer[out.length] = u'\0';
    return static_cast<int>(out.length);
}
