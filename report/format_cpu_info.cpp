#include "report/report.h"

#include "report/cpu_clock.h"

static void StoreLittleEndian(uint32_t value, char* bytes) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
}

// Fills `vendor` with the twelve-character vendor identification of CPUID leaf 0 and a NUL.
static void ReadCpuVendor(char* vendor) {
    vendor[CPU_VENDOR_LENGTH] = '\0';
    CpuidRegisters leaf0 = ExecuteCpuid(0);  // EAX, the highest leaf, is not needed
    StoreLittleEndian(leaf0.ebx, vendor);
    StoreLittleEndian(leaf0.edx, vendor + 4);
    StoreLittleEndian(leaf0.ecx, vendor + 8);
}

void FormatCpuInfo(WCHAR* buffer, const WCHAR* format) {
    // Raised for the rest of the run so that the sleeps end on time; never lowered again.
    SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);

    char CpuVendorString[CPU_VENDOR_LENGTH + 1];
    ReadCpuVendor(CpuVendorString);
    int32_t megahertz = MeasureCpuClock();

    // A negative rate shows as its unsigned 32-bit reading, as "%lu" takes it.
    wsprintfW(buffer, format, CpuVendorString, static_cast<DWORD>(megahertz));
}
