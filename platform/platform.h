// The boundary between the program and the machine: the eight operating-system operations
// and the two processor instructions that the report and the entry rest on, the counter's read
// through ReadTimeStampCounter. Nothing else of the platform is used.
#pragma once

#include <stdint.h>

// The two instructions (platform/x86/instructions.cpp), as functions rather than inline
// intrinsics so that a test build can put its own in their place.
struct CpuidRegisters {
    uint32_t eax, ebx, ecx, edx;
};
CpuidRegisters ExecuteCpuid(uint32_t leaf);
uint64_t ExecuteRdtsc();

#if defined(CPUREPORT_WINDOWS_API)

// The Windows program calls the system's own functions, declared by the toolchain's headers,
// all but one: Windows' own Sleep ends on a clock tick, up to 15.6 ms after the time asked for,
// and the measurement would count that as cycles. A wait of the program's own, which keeps its
// length by the performance counter, takes its place (platform/win32/sleep.cpp).
#include <windows.h>

void SleepFullLength(DWORD milliseconds);
#define Sleep SleepFullLength

// The counter, read as it is: nothing is timed beside it.
inline uint64_t ReadTimeStampCounter() {
    return ExecuteRdtsc();
}

#define WIDE_TEXT(text) L##text

#else

// The Linux program, and the tests on either target, supply the same operations themselves:
// same names, types and values as on Windows, so the code above this boundary reads alike.
typedef void* HANDLE;
typedef void* HWND;
typedef int BOOL;
typedef uint32_t DWORD;
typedef unsigned int UINT;
typedef char16_t WCHAR;  // UTF-16 code unit, as Windows' WCHAR

#define WINAPI
#define WIDE_TEXT(text) u##text

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;
constexpr DWORD REALTIME_PRIORITY_CLASS = 0x100;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr UINT MB_OK = 0;
constexpr int IDOK = 1;

HANDLE GetCurrentProcess();
BOOL SetPriorityClass(HANDLE process, DWORD priorityClass);
HANDLE GetCurrentThread();
BOOL SetThreadPriority(HANDLE thread, int priority);
void Sleep(DWORD milliseconds);
// "%hs" takes a single-byte string, "%lu" an unsigned 32-bit integer, as on Windows
// (where long is 32 bits wide).
int wsprintfW(WCHAR* buffer, const WCHAR* format, ...);
int MessageBoxW(HWND owner, const WCHAR* text, const WCHAR* caption, UINT style);
[[noreturn]] void ExitProcess(UINT exitCode);
// The counter's reading, which the Linux program times with a clock read beside it.
uint64_t ReadTimeStampCounter();

#endif
