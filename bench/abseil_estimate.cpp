// A peer figure: Abseil's own short estimate of the processor's nominal clock, in MHz.
#include <absl/base/internal/sysinfo.h>
#include <stdio.h>

int main() {
    printf("%.3f\n", absl::base_internal::NominalCPUFrequency() / 1e6);
}
