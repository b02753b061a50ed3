#include "app/cpu_info_main.h"

#include "report/report.h"

static constexpr WCHAR REPORT_FORMAT[] = WIDE_TEXT("%hs at %lu MHz");
// wsprintfW knows no buffer size, so a buffer too small would be overrun on the stack.
static_assert(LongestReportUnits(REPORT_FORMAT) <= REPORT_TEXT_CAPACITY,
              "the report buffer cannot hold the longest report");
static const WCHAR CAPTION[] = WIDE_TEXT("CPU info");

extern "C" void WINAPI CpuInfoMain() {
    WCHAR reportText[REPORT_TEXT_CAPACITY];  // written whole by FormatCpuInfo, terminator included
    FormatCpuInfo(reportText, REPORT_FORMAT);
    int result = MessageBoxW(nullptr, reportText, CAPTION, MB_OK);
    ExitProcess(static_cast<UINT>(result));
}
