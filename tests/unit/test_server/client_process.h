// Runs a real MySQL client program as a black box against the test server.
#pragma once

#include <string>
#include <vector>

namespace cardroll::testing {

struct ProcessResult {
  int exitStatus = -1;  // -1: did not exit normally (killed after the time limit)
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up in PATH) with a time limit of a few seconds.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});

bool ProgramExists(const std::string& path);

}  // namespace cardroll::testing
