// The report as one line on standard output, where no box shows it. Async-signal-safe: the
// dialog writes it from inside GDK's and Xlib's failure paths, which may hold their locks.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <unistd.h>

#include "platform/linux/exit_status.h"

// Writes `length` bytes of `line` (its newline included) to standard output. Where that fails,
// one line on standard error says why.
inline int WriteReportLine(const char* line, size_t length) {
    while (length > 0) {
        ssize_t written = write(STDOUT_FILENO, line, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // strerrordesc_np reads a constant table: no locale, no buffer, unlike strerror.
            const char* reason = written < 0 ? strerrordesc_np(errno) : nullptr;
            if (reason == nullptr) reason = "nothing was written";
            static const char PREFIX[] =
                "cpureport: could not write the report to standard output: ";
            char message[256];
            size_t reasonLength = strnlen(reason, sizeof message - sizeof PREFIX - 1);
            memcpy(message, PREFIX, sizeof PREFIX - 1);
            memcpy(message + sizeof PREFIX - 1, reason, reasonLength);
            message[sizeof PREFIX - 1 + reasonLength] = '\n';
            ssize_t ignored = write(STDERR_FILENO, message, sizeof PREFIX + reasonLength);
            (void)ignored;  // nowhere left to say it
            return STATUS_OUTPUT_LOST;
        }
        line += written;
        length -= static_cast<size_t>(written);
    }
    return STATUS_PRINTED;
}
