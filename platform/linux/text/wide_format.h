// The formatter behind wsprintfW on Linux, kept apart so the test fake can format alike.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#include "platform/platform.h"

// Formats into `buffer`, writing at most `capacity` units including the terminator, which is
// always written when capacity > 0. Knows what the report needs: literal text, "%%", "%hs" (a
// single-byte string, widened) and "%lu" (an unsigned 32-bit integer in decimal); any other
// conversion is copied as it stands. Returns the units written, not counting the terminator.
int FormatWide(WCHAR* buffer, size_t capacity, const WCHAR* format, va_list arguments);
