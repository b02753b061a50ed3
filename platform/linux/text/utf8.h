#pragma once

#include <string>

#include "platform/platform.h"

// UTF-16 (NUL-terminated) to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const WCHAR* text);
