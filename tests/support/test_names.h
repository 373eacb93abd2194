// Names for the cases of value-parameterised tests. CTest lists exactly these names (the discovery
// leaves the printed parameter out), so every INSTANTIATE_TEST_SUITE_P names its cases.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace cardroll::testing {

// A case name as gtest accepts it: letters and digits stay, each run of anything else becomes one '_'
// ("stdin and stdout closed" is "stdin_and_stdout_closed"). Empty or duplicate results are refused by
// gtest itself when the suite is instantiated.
inline std::string MakeTestName(std::string_view caseName) {
  std::string out;
  bool gap = false;
  for (unsigned char c : caseName) {
    if (std::isalnum(c) == 0) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += '_';
    gap = false;
    out += static_cast<char>(c);
  }
  return out;
}

// The fourth argument of INSTANTIATE_TEST_SUITE_P for a case type with a `name` field.
struct NameAfterCase {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return MakeTestName(info.param.name);
  }
};

}  // namespace cardroll::testing
