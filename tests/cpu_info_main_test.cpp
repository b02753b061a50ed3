/*
 * Drives the entry through the fake platform with a scripted vendor, rate and box result, then
 * checks the box it shows and that the process ends, after formatting and the box, with whatever
 * status the box returned.
 */
#include <vector>

#include "tests/fake_platform.h"

namespace {

const CpuidRegisters AMD = {0x00000010, 0x68747541, 0x444D4163, 0x69746E65};

class CpuInfoMainTest : public FakePlatformTest {
protected:
    void ScriptRun(int boxResult) {
        fake::State().cpuid = AMD;
        // Five intervals of 1,298,000,000 cycles sum to 6,490,000,000, and 6,490,000,000 /
        // 2,500,000 gives exactly 2596, so no rounding is involved.
        fake::ScriptIntervals(0, std::vector<uint64_t>(5, 1'298'000'000));  // 2596 MHz
        fake::State().messageBoxResult = boxResult;
    }
};

TEST_F(CpuInfoMainTest, ShowsTheReportInAnOwnerlessOkBoxCaptionedCpuInfo) {
    ScriptRun(IDOK);
    fake::RunEntry();

    EXPECT_EQ(fake::State().boxText, u"AuthenticAMD at 2596 MHz");
    EXPECT_EQ(fake::State().boxCaption, u"CPU info");
    EXPECT_EQ(fake::State().boxStyle, MB_OK);
    EXPECT_EQ(fake::State().boxOwner, nullptr);
}

TEST_F(CpuInfoMainTest, EndsWithTheBoxResultUnchanged) {
    // The cast turns -1 into 4294967295, and 0 and 7 show that any status is passed on as it came.
    for (int boxResult : {IDOK, 0, 7, -1}) {
        SCOPED_TRACE(testing::Message() << "box result " << boxResult);
        ScriptRun(boxResult);
        EXPECT_EQ(fake::RunEntry(), static_cast<UINT>(boxResult));

        const std::vector<Call>& calls = fake::State().calls;
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(calls[calls.size() - 3].op, Op::Format);
        EXPECT_EQ(calls[calls.size() - 2].op, Op::MessageBox);
        EXPECT_EQ(calls.back(), (Call{Op::ExitProcess, nullptr, static_cast<UINT>(boxResult)}));
        fake::NextCase();
    }
}

}  // namespace
