// Runs the built program with the fault shim under it: once to record every
// host call it makes, then with the k-th call of one kind made to fail.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/program_run.h"

namespace dravolk::testing {

struct Fault {
  std::string call;   // a kind the shim counts: open, read, write, ...
  long at = 0;        // counted from 1
  std::string error;  // an errno name, or "short"
};

// One line of the shim's trace. Paths under the run's directory read
// "<root>/..." so that the traces of different runs compare.
struct TracedCall {
  std::string kind;
  long number = 0;
  std::string target;
  std::string detail;
  std::string result;  // the value, "fail N", "entry", "end", or "FAULT"
};

struct ShimRun {
  RunResult result;
  std::vector<TracedCall> trace;
};

// The calls of a trace file the shim wrote; with `root`, paths below it
// read "<root>/...". Throws on a line that is not the shim's.
std::vector<TracedCall> readTrace(const std::filesystem::path& file, const std::string& root = {});

// False where the shim is not built (not a Linux build).
bool faultShimAvailable();

// Runs the program in `directory` with the shim and, when given, the fault.
// Safe to call from several threads at once.
// `settings`: more of the shim's NAME=value settings (DRAVOLK_FAULT_UNKNOWN_TYPES=1).
// `output`: a descriptor to give the program as its standard output, which
// is then not caught.
// `traceFile`: where the shim writes its trace, for a caller that watches
// the calls as they are made; a file of its own when empty.
ShimRun runUnderShim(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
                     const std::optional<Fault>& fault = std::nullopt,
                     const std::vector<std::string>& settings = {}, int output = -1,
                     const std::filesystem::path& traceFile = {});

}  // namespace dravolk::testing
