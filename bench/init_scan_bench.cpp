// Init at the largest netmail directories: the time per message of
// `dravolk Init` next to init_floor, which makes only the system calls the
// scan cannot do without, and the program's peak memory.
//
// usage: init_scan_bench [REPETITIONS] [BASE_DIRECTORY]
//   Builds directories of 1,000, 8,000 and 32,000 messages under
//   BASE_DIRECTORY (default $TMPDIR or /tmp), a third of them to VORN, names
//   in upper and lower case, runs each program REPETITIONS times (default 7)
//   after one warm-up run and prints the medians.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_run.h"

namespace fs = std::filesystem;

namespace {

using Run = dravolk::bench::ChildRun;

Run runProgram(const std::vector<std::string>& command, const fs::path& directory) {
  return dravolk::bench::runChild(command, directory);
}

std::string messageFile(int number) {
  std::string header(190, '\0');
  const std::string from = "Some Sender";
  // A third to the robot, in changing case; the rest to someone else.
  const std::string to = number % 3 == 0 ? (number % 2 ? "Vorn" : "VORN") : "Sysop";
  const std::string subject = "Message " + std::to_string(number);
  header.replace(0, from.size(), from);
  header.replace(36, to.size(), to);
  header.replace(72, subject.size(), subject);
  header[186] = 1;  // Private only
  return header + "A line or two of message text, as a netmail carries.\r\n--- tosser\r\n";
}

void buildNetmail(const fs::path& directory, int messages) {
  fs::create_directories(directory);
  for (int number = 1; number <= messages; ++number) {
    const std::string name = std::to_string(number) + (number % 2 ? ".msg" : ".MSG");
    std::ofstream(directory / name, std::ios::binary) << messageFile(number);
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Figures {
  int messages = 0;
  double initSeconds = 0;
  double floorSeconds = 0;
  double initCpuSeconds = 0;
  double floorCpuSeconds = 0;
  long initPeakKilobytes = 0;
};

// Alternates the two programs, so that both see the same state of the caches.
Figures measure(const fs::path& work, int messages, int repetitions, const std::string& floorProgram) {
  const fs::path net = work / "NET";
  const std::vector<std::string> init = {DRAVOLK_BINARY, "Init", "NET"};
  const std::vector<std::string> floor = {floorProgram, net.string()};
  std::vector<double> initTimes;
  std::vector<double> floorTimes;
  std::vector<double> initCpuTimes;
  std::vector<double> floorCpuTimes;
  Figures figures;
  figures.messages = messages;
  for (int repetition = 0; repetition <= repetitions; ++repetition) {
    const Run floorRun = runProgram(floor, work);
    const Run initRun = runProgram(init, work);
    const int expectedExit = messages >= 3 ? 1 : 0;
    if (initRun.exitCode != expectedExit || floorRun.exitCode != 0) {
      std::fprintf(stderr, "unexpected exit codes: Init %d, floor %d\n", initRun.exitCode, floorRun.exitCode);
      std::exit(1);
    }
    if (repetition == 0) continue;  // warm-up
    initTimes.push_back(initRun.seconds);
    floorTimes.push_back(floorRun.seconds);
    initCpuTimes.push_back(initRun.cpuSeconds);
    floorCpuTimes.push_back(floorRun.cpuSeconds);
    figures.initPeakKilobytes = std::max(figures.initPeakKilobytes, initRun.peakKilobytes);
  }
  figures.initSeconds = median(initTimes);
  figures.floorSeconds = median(floorTimes);
  figures.initCpuSeconds = median(initCpuTimes);
  figures.floorCpuSeconds = median(floorCpuTimes);
  return figures;
}

long countLines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const char* tmp = std::getenv("TMPDIR");
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::path(tmp && *tmp ? tmp : "/tmp");
  const std::string floorProgram = (fs::read_symlink("/proc/self/exe").parent_path() / "init_floor").string();

  std::string pattern = (base / "dravolk-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = pattern;

  // Process start-up, measured on an empty directory, is taken off the
  // per-message figures so that they show what each message costs.
  fs::create_directories(root / "empty" / "NET");
  const Figures startUp = measure(root / "empty", 0, repetitions, floorProgram);

  std::printf("Init scan, median of %d runs (start-up on an empty directory: Init %.2f ms, floor %.2f ms)\n",
              repetitions, startUp.initSeconds * 1e3, startUp.floorSeconds * 1e3);
  std::printf("%9s %10s %10s %12s %12s %7s %10s %10s\n", "messages", "Init ms", "floor ms", "Init us/msg",
              "floor us/msg", "ratio", "CPU ratio", "peak KB");
  std::vector<Figures> all;
  for (int messages : {1000, 8000, 32000}) {
    const fs::path work = root / std::to_string(messages);
    buildNetmail(work / "NET", messages);
    const Figures figures = measure(work, messages, repetitions, floorProgram);
    if (countLines(work / "DV.$$$") != messages / 3) {
      std::fprintf(stderr, "DV.$$$ does not list the %d messages to VORN\n", messages / 3);
      return 1;
    }
    const double initPerMessage = (figures.initSeconds - startUp.initSeconds) / messages * 1e6;
    const double floorPerMessage = (figures.floorSeconds - startUp.floorSeconds) / messages * 1e6;
    std::printf("%9d %10.2f %10.2f %12.3f %12.3f %7.2f %10.2f %10ld\n", messages, figures.initSeconds * 1e3,
                figures.floorSeconds * 1e3, initPerMessage, floorPerMessage, figures.initSeconds / figures.floorSeconds,
                figures.initCpuSeconds / figures.floorCpuSeconds, figures.initPeakKilobytes);
    all.push_back(figures);
    fs::remove_all(work);
  }
  fs::remove_all(root);

  const auto perMessage = [&](const Figures& figures) {
    return (figures.initSeconds - startUp.initSeconds) / figures.messages;
  };
  const Figures& smallest = all.front();
  const Figures& largest = all.back();
  std::printf("At 32,000: Init %.2fx the floor in time, %.2fx in CPU time (target at most 1.25x); per message "
              "%.2fx the time at 1,000 (target at most 1.3x); peak memory %.1f MB (target at most 16 MB)\n",
              largest.initSeconds / largest.floorSeconds, largest.initCpuSeconds / largest.floorCpuSeconds,
              perMessage(largest) / perMessage(smallest), largest.initPeakKilobytes / 1024.0);
  return 0;
}
