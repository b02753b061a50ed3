#include <string>
#include <vector>

#include "report/report.h"
#include "tests/fake_platform.h"

namespace {

// CPUID leaf 0 as these processors answer it (vendor manuals: Intel SDM vol. 2A "CPUID";
// AMD APM vol. 3 "CPUID Fn0000_0000"; Hygon and Zhaoxin follow the same layout). EAX, the
// highest leaf, differs from model to model and is not used.
struct Vendor {
    CpuidRegisters leaf0;
    const char* name;
};
const Vendor VENDORS[] = {
    {{0x0000001B, 0x756E6547, 0x6C65746E, 0x49656E69}, "GenuineIntel"},
    {{0x00000010, 0x68747541, 0x444D4163, 0x69746E65}, "AuthenticAMD"},
    {{0x0000000D, 0x6F677948, 0x656E6975, 0x6E65476E}, "HygonGenuine"},
    {{0x00000001, 0x68532020, 0x20206961, 0x68676E61}, "  Shanghai  "},
};
const CpuidRegisters INTEL = VENDORS[0].leaf0;

constexpr uint64_t CYCLES_PER_MHZ_INTERVAL = 500'000;  // one 500 ms interval at 1 MHz

void ScriptRate(int64_t megahertz) {
    uint64_t cycles = static_cast<uint64_t>(megahertz * CYCLES_PER_MHZ_INTERVAL);
    fake::ScriptIntervals(1'000, std::vector<uint64_t>(5, cycles));
}

std::u16string Format(const WCHAR* format) {
    WCHAR buffer[REPORT_TEXT_CAPACITY];
    FormatCpuInfo(buffer, format);
    EXPECT_EQ(fake::State().formatBuffer, buffer) << "formatted somewhere else";
    EXPECT_EQ(fake::State().format, format) << "not the caller's format";
    return buffer;
}

using FormatCpuInfoTest = FakePlatformTest;

TEST_F(FormatCpuInfoTest, RaisesPrioritiesThenReadsTheVendorThenMeasures) {
    fake::State().cpuid = INTEL;
    ScriptRate(3000);
    Format(u"%hs at %lu MHz");

    const std::vector<Call>& calls = fake::State().calls;
    ASSERT_GE(calls.size(), 6u);
    const std::vector<Call> opening(calls.begin(), calls.begin() + 6);
    const std::vector<Call> expected = {
        {Op::GetCurrentProcess, nullptr, 0},
        {Op::SetPriorityClass, fake::PROCESS_HANDLE, REALTIME_PRIORITY_CLASS},
        {Op::GetCurrentThread, nullptr, 0},
        {Op::SetThreadPriority, fake::THREAD_HANDLE, THREAD_PRIORITY_TIME_CRITICAL},
        {Op::Cpuid, nullptr, 0},
        {Op::Sleep, nullptr, 0},
    };
    EXPECT_EQ(opening, expected);
    EXPECT_EQ(calls.back(), (Call{Op::Format, nullptr, 3000})) << "formatting comes last";
}

TEST_F(FormatCpuInfoTest, VendorStringIsEbxEdxEcxLowByteFirst) {
    for (const Vendor& vendor : VENDORS) {
        SCOPED_TRACE(vendor.name);
        fake::State().cpuid = vendor.leaf0;
        ScriptRate(2596);
        Format(u"%hs at %lu MHz");
        EXPECT_EQ(fake::State().formattedVendor, vendor.name);
        fake::NextCase();
    }
}

TEST_F(FormatCpuInfoTest, FillsTheCallersFormat) {
    struct Case {
        int64_t megahertz;
        const char16_t* format;
        std::u16string text;
    };
    const Case cases[] = {
        {3000, u"%hs at %lu MHz", u"GenuineIntel at 3000 MHz"},
        {0, u"%hs at %lu MHz", u"GenuineIntel at 0 MHz"},
        {-1, u"%hs at %lu MHz", u"GenuineIntel at 4294967295 MHz"},  // unsigned reading
        {2596, u"%hs: %lu", u"GenuineIntel: 2596"},  // whatever format the caller gives
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.megahertz);
        fake::State().cpuid = INTEL;
        ScriptRate(c.megahertz);
        EXPECT_EQ(Format(c.format), c.text);
        fake::NextCase();
    }
}

// The bound the entry's compile-time check rests on: the widest vendor and rate, formatted, fill
// exactly what LongestReportUnits counts; a conversion it does not know has no bound.
TEST_F(FormatCpuInfoTest, LongestReportIsTheWidestVendorAndRate) {
    fake::State().cpuid = INTEL;
    ScriptRate(-1);  // 4294967295, the widest "%lu"
    const std::u16string text = Format(u"%hs at %lu MHz");
    EXPECT_EQ(static_cast<int>(text.size()) + 1, LongestReportUnits(u"%hs at %lu MHz")) << "text "
        << std::string(text.begin(), text.end());
    EXPECT_EQ(LongestReportUnits(u""), 1);
    EXPECT_EQ(LongestReportUnits(u"%hs%lu"), CPU_VENDOR_LENGTH + RATE_DIGITS_MAX + 1);
    EXPECT_EQ(LongestReportUnits(u"%hs at %d MHz"), UNBOUNDED_REPORT_UNITS);
}

}  // namespace
