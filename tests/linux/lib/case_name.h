// A table case's name as GoogleTest and ctest show it, for INSTANTIATE_TEST_SUITE_P.
#pragma once

#include <gtest/gtest.h>

#include <string>

// `name` in letters, digits and underscores, each run of anything else one underscore.
std::string AsTestName(const char* name);

// For a case that holds its name in `name`.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
    return AsTestName(info.param.name);
}
