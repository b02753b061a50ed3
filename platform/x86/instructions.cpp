// CPUID and RDTSC through the compiler's intrinsics; shared by the Linux and Windows programs,
// both of which run on x86.
#include "platform/platform.h"

#include <cpuid.h>
#include <x86intrin.h>

CpuidRegisters ExecuteCpuid(uint32_t leaf) {
    CpuidRegisters registers;
    __cpuid(leaf, registers.eax, registers.ebx, registers.ecx, registers.edx);
    return registers;
}

uint64_t ExecuteRdtsc() {
    return __rdtsc();
}
