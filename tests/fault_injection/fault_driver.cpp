/*
 * Starts the program with the fault shim preloaded and turns what the shim recorded into data that
 * tests can compare. A run collects the shim's settings as NAME=value strings, adds them to a
 * filtered copy of the caller's environment, waits for the child's result and then parses the
 * trace file, one TracedCall per line. The settings reach the shim through the child's environment
 * alone; the caller's own is read here and not changed.
 */
#include "fault_injection/fault_driver.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/child_process.h"

extern char** environ;

namespace dravolk::testing {

namespace {

#ifdef DRAVOLK_FAULT_SHIM
constexpr const char* shimPath = DRAVOLK_FAULT_SHIM;
#else
constexpr const char* shimPath = "";
#endif

bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The caller's environment without anything that would steer the shim or
// put another library in front of the program, plus the settings given.
std::vector<std::string> childEnvironment(const std::vector<std::string>& settings) {
  std::vector<std::string> result;
  std::string asanOptions;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    if (startsWith(entry, "DRAVOLK_FAULT_") || startsWith(entry, "LD_PRELOAD=")) continue;
    if (startsWith(entry, "ASAN_OPTIONS=")) {
      // The colon separates the caller's options from the one added after the loop: "a=1" becomes
      // "a=1:verify_asan_link_order=0". Without such an entry the added option stands alone.
      asanOptions = entry.substr(std::strlen("ASAN_OPTIONS=")) + ":";
      continue;
    }
    result.push_back(entry);
  }
  // A sanitizer build wants its runtime first; the shim must come first to
  // see the program's calls, and it calls on into the sanitizer's.
  result.push_back("ASAN_OPTIONS=" + asanOptions + "verify_asan_link_order=0");
  result.insert(result.end(), settings.begin(), settings.end());
  return result;
}

}  // namespace

std::vector<TracedCall> readTrace(const std::filesystem::path& file, const std::string& root) {
  std::vector<TracedCall> calls;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', start);
      // On the last field tab is npos, and npos - start still exceeds what is left, so substr
      // takes the rest of the line. Two tabs in a row give an empty field, so a call without
      // detail still has five.
      fields.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (fields.size() != 5) throw std::runtime_error("malformed trace line: " + line);
    TracedCall call{fields[0], std::stol(fields[1]), fields[2], fields[3], fields[4]};
    if (!root.empty() && startsWith(call.target, root.c_str())) call.target = "<root>" + call.target.substr(root.size());
    calls.push_back(std::move(call));
  }
  return calls;
}

bool faultShimAvailable() { return shimPath[0] != '\0'; }

ShimRun runUnderShim(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
                     const std::optional<Fault>& fault, const std::vector<std::string>& moreSettings,
                     int output, const std::filesystem::path& givenTraceFile) {
  if (!faultShimAvailable()) throw std::runtime_error("the fault shim is not built here");
  TempDir traceDirectory;
  const std::filesystem::path traceFile = givenTraceFile.empty() ? traceDirectory / "trace" : givenTraceFile;

  std::vector<std::string> settings{std::string("LD_PRELOAD=") + shimPath,
                                    "DRAVOLK_FAULT_TRACE=" + traceFile.string()};
  // The shim arms a fault when all three of these are set, so leaving them out gives a run that
  // only records.
  if (fault) {
    settings.push_back("DRAVOLK_FAULT_CALL=" + fault->call);
    settings.push_back("DRAVOLK_FAULT_AT=" + std::to_string(fault->at));
    settings.push_back("DRAVOLK_FAULT_ERRNO=" + fault->error);
  }
  settings.insert(settings.end(), moreSettings.begin(), moreSettings.end());
  std::vector<std::string> command{DRAVOLK_BINARY};
  command.insert(command.end(), arguments.begin(), arguments.end());
  ChildSetup setup;
  setup.directory = directory;
  setup.environment = childEnvironment(settings);
  setup.output = output;
  ShimRun run;
  const ChildRun child = runChild(command, setup);
  run.result = RunResult{child.output, child.exitCode};
  // getcwd reports a path with symbolic links resolved, so the root is resolved too; otherwise the
  // prefix would not match such paths. canonical throws if the directory no longer exists.
  run.trace = readTrace(traceFile, std::filesystem::canonical(directory).string());
  return run;
}

}  // namespace dravolk::testing
