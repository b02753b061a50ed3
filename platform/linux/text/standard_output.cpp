#include "platform/linux/text/standard_output.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "platform/linux/exit_status.h"

int PrintOnStandardOutput(const char* text, const char* failure) {
    if (fputs(text, stdout) >= 0 && fflush(stdout) == 0) return STATUS_PRINTED;
    fprintf(stderr, "cpureport: %s: %s\n", failure, strerror(errno));
    return STATUS_OUTPUT_LOST;
}
