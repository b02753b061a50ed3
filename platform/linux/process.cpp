#include <stdlib.h>

#include "app/cpu_info_main.h"

// The program's own work starts at CpuInfoMain, as on Windows; main only hands over.
int main() {
    CpuInfoMain();
}

// exit() flushes standard output before the process ends.
void ExitProcess(UINT exitCode) {
    exit(static_cast<int>(exitCode));
}
