#include "platform/linux/text/wide_format.h"
#include "report/report.h"

// The callers' buffers are report text buffers; the Windows function has no size argument,
// so the capacity is that of the only buffer the program formats into.
int wsprintfW(WCHAR* buffer, const WCHAR* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int length = FormatWide(buffer, REPORT_TEXT_CAPACITY, format, arguments);
    va_end(arguments);
    return length;
}
