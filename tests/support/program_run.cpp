/*
 * Runs the program for tests and hands back its console bytes and exit code, either as a child
 * process or inside the test's own process. The process route builds a command line and passes it
 * to runChild. The in-process route constructs a Run whose console writer appends to the result
 * and whose end is an exception, so control returns to the test instead of leaving the process.
 * The remaining helpers prepare directories and files and spell out the console bytes a test
 * expects.
 */
#include "support/program_run.h"


#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "control/failure.h"
#include "control/program.h"
#include "control/run_context.h"
#ifndef _WIN32
#include "support/child_process.h"
#endif

namespace dravolk::testing {

namespace {

// Carries the exit code from the processEnd hook up to runAsProgram. It has no base class, so a
// handler for std::exception on the way does not swallow it.
struct ProgramEnded {
  int exitCode;
};

[[noreturn]] void throwProgramEnded(int exitCode) { throw ProgramEnded{exitCode}; }

#ifndef _WIN32
// Splits at whitespace only and knows no quoting: "qemu-arm -L /sys" gives three words, and a path
// holding a space would be cut in two.
std::vector<std::string> splitWords(const std::string& text) {
  std::istringstream words(text);
  std::vector<std::string> result;
  for (std::string word; words >> word;) result.push_back(word);
  return result;
}
#endif

}  // namespace

// The Windows build's TempDir constructor and runDravolk are in
// tests/windows/program_run_win32.cpp.
#ifndef _WIN32
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp replaces the six X characters in place, so the pattern must be a writable string, and
  // path_ is taken from it only afterwards.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/dravolk-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}
#endif

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests leave read-only files and directories behind; give them back first.
  for (auto entry = std::filesystem::recursive_directory_iterator(path_, ignored);
       entry != std::filesystem::recursive_directory_iterator(); entry.increment(ignored)) {
    // The entry is handled before increment steps into it, so a directory without rights can be
    // entered once it has them back. Links are passed over because permissions follows them and
    // would change a target that may lie outside the tree.
    if (!entry->is_symlink(ignored)) {
      std::filesystem::permissions(entry->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

#ifndef _WIN32
namespace {

RunResult runCommand(std::vector<std::string> command, const std::vector<std::string>& arguments,
                     const std::filesystem::path& directory, const std::map<std::string, std::string>& environment) {
  command.insert(command.end(), arguments.begin(), arguments.end());
  ChildSetup setup;
  setup.directory = directory;
  setup.environment = environmentWith(environment);
  const ChildRun run = runChild(command, setup);
  return RunResult{run.output, run.exitCode};
}

}  // namespace

std::vector<std::string> dravolkCommand() {
  // DRAVOLK_TEST_PROGRAM and DRAVOLK_TEST_LAUNCHER let the same cases run
  // against another build of the program, such as the Windows one under
  // Wine or a cross-built one under qemu-user.
  std::vector<std::string> command;
  // A variable set to nothing counts as unset. Launcher "wine" with program "dv.exe" gives the
  // command wine dv.exe.
  if (const char* launcher = std::getenv("DRAVOLK_TEST_LAUNCHER"); launcher && *launcher) {
    command = splitWords(launcher);
  }
  const char* program = std::getenv("DRAVOLK_TEST_PROGRAM");
  command.push_back(program && *program ? program : DRAVOLK_BINARY);
  return command;
}

RunResult runDravolk(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
                     const std::map<std::string, std::string>& environment) {
  return runCommand(dravolkCommand(), arguments, directory, environment);
}

RunResult runOwnDravolk(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
                        const std::map<std::string, std::string>& environment) {
  // Going round dravolkCommand leaves out the launcher as well as the program variable.
  return runCommand({DRAVOLK_BINARY}, arguments, directory, environment);
}
#endif

namespace {

// A run's console caught into the result, 80 columns wide, and its end
// thrown to runAsProgram.
RunOptions optionsFor(RunResult& result, std::size_t firstReadAhead) {
  RunOptions options;
  // The writer keeps a reference, so the result must outlive the Run; both callers declare it
  // first.
  options.consoleWriter = [&result](std::string_view bytes) { result.output.append(bytes); };
  options.consoleWidth = 80;
  options.processEnd = throwProgramEnded;
  options.firstReadAhead = firstReadAhead;
  return options;
}

void runAsProgram(Run& run, RunResult& result, const std::function<void(dravolk::Run&)>& body) {
  try {
    // Two nested blocks are needed: a ProgramEnded thrown while reportFatalFailure runs comes from
    // inside a handler, and handlers of the same try block would not catch it.
    try {
      body(run);
      result.exitCode = -1;  // the body returned without ending the run
    } catch (const Failure& raised) {
      reportFatalFailure(run, raised.number);
    }
  } catch (const ProgramEnded& ended) {
    result.exitCode = ended.exitCode;
  }
}

}  // namespace

RunResult runInProcess(FileSystem& fileSystem, const std::function<void(dravolk::Run&)>& body,
                       std::size_t firstReadAhead) {
  RunResult result;
  Run run(fileSystem, optionsFor(result, firstReadAhead));
  runAsProgram(run, result, body);
  return result;
}

RunResult runInProcess(const std::function<void(dravolk::Run&)>& body) {
  RunResult result;
  Run run(optionsFor(result, usualFirstReadAhead));
  runAsProgram(run, result, body);
  return result;
}

std::string readFileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFileBytes(const std::filesystem::path& file, const std::string& bytes) {
  // A bare file name has an empty parent path, for which there is no directory to create.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + file.string());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string consoleLines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

std::string trapLines(int failureNumber) {
  // The spelling "occured" is part of the bytes compared, so it must stay. Failure 76 gives four
  // lines, any other number three.
  std::vector<std::string> lines{"A Fatal error has occured please write down the number"};
  if (failureNumber == 76) lines.emplace_back("Invalid netmail directory supplied");
  lines.push_back("Error Number " + std::to_string(failureNumber) + " <------Write down this number");
  lines.emplace_back("Exiting with errorlevel 255");
  return consoleLines(lines);
}

}  // namespace dravolk::testing
