// Times the T, K and R passes of the built program on lists of 1,000, 8,000
// and 32,000 messages against list_passes_floor, which makes only the same
// system calls on the messages. Prints the time per entry, the ratio to the
// floor, and how the time per entry grows from the smallest list to the
// largest.
//
// usage: list_passes_bench [RUNS]   (median of RUNS runs each, default 5)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "child_run.h"

namespace fs = std::filesystem;

namespace {

const int sizes[] = {1000, 8000, 32000};

std::string messageBytes(int number) {
  std::string bytes(190, '\0');
  const std::string to = "Vorn";
  bytes.replace(36, to.size(), to);
  bytes[186] = 4 | 1;  // Received, Private: T has a bit to clear
  bytes += "Message " + std::to_string(number) + "\r";
  return bytes;
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void writeMessages(const fs::path& netmail, int count) {
  for (int number = 1; number <= count; ++number) {
    writeFile(netmail / (std::to_string(number) + ".msg"), messageBytes(number));
  }
}

// The list as Init writes it for "Init netmail", highest number first.
void writeList(const fs::path& work, int count) {
  std::string list;
  for (int number = count; number >= 1; --number) list += "NETMAIL\\" + std::to_string(number) + ".msg\r\n";
  writeFile(work / "DV.$$$", list);
}

struct Timing {
  double wall = 0;  // seconds
  double cpu = 0;   // user and system seconds of the process
};

// Runs a program in a directory with its output thrown away.
Timing timeRun(const std::vector<std::string>& command, const fs::path& directory, int expectedExit) {
  const dravolk::bench::ChildRun run = dravolk::bench::runChild(command, directory);
  Timing timing;
  timing.wall = run.seconds;
  timing.cpu = run.cpuSeconds;
  if (run.exitCode != expectedExit) {
    std::fprintf(stderr, "%s ended with exit code %d\n", command[0].c_str(), run.exitCode);
    std::exit(1);
  }
  return timing;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Pass {
  const char* name;
  const char* mode;
  const char* floorMode;
  // Puts back what the last run used up, outside the timing.
  std::function<void(const fs::path& work, const fs::path& netmail, int count)> prepare;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string program = DRAVOLK_BINARY;
  const std::string floorProgram = (fs::absolute(argv[0]).parent_path() / "list_passes_floor").string();
  const fs::path scratch = fs::temp_directory_path() / ("dravolk-bench-" + std::to_string(getpid()));

  const Pass passes[] = {
      {"T", "Tweek", "rewrite", [](const fs::path&, const fs::path&, int) {}},
      {"R", "R", "rewrite", [](const fs::path& work, const fs::path&, int count) { writeList(work, count); }},
      {"K", "K", "delete",
       [](const fs::path& work, const fs::path& netmail, int count) {
         writeMessages(netmail, count);
         writeList(work, count);
       }},
  };

  std::printf("List passes against the floor, median of %d runs; times per entry in microseconds,\n"
              "wall clock and, after the slash, the process's CPU time (user + system)\n\n", runs);
  std::printf("%-4s %7s %17s %17s %13s\n", "pass", "entries", "pass/entry", "floor/entry", "ratio");
  for (const Pass& pass : passes) {
    Timing firstPerEntry;
    for (const int count : sizes) {
      fs::remove_all(scratch);
      const fs::path netmail = scratch / "netmail";
      fs::create_directories(netmail);
      writeMessages(netmail, count);
      writeList(scratch, count);
      std::vector<double> passWall, passCpu, floorWall, floorCpu;
      for (int run = 0; run < runs; ++run) {
        // Alternating the two evens out what the rest of the machine does.
        pass.prepare(scratch, netmail, count);
        const Timing passRun = timeRun({program, pass.mode}, scratch, 1);
        pass.prepare(scratch, netmail, count);
        const Timing floorRun =
            timeRun({floorProgram, pass.floorMode, netmail.string(), std::to_string(count)}, scratch, 0);
        passWall.push_back(passRun.wall);
        passCpu.push_back(passRun.cpu);
        floorWall.push_back(floorRun.wall);
        floorCpu.push_back(floorRun.cpu);
      }
      const Timing perEntry{median(passWall) * 1e6 / count, median(passCpu) * 1e6 / count};
      const Timing floorPerEntry{median(floorWall) * 1e6 / count, median(floorCpu) * 1e6 / count};
      if (count == sizes[0]) firstPerEntry = perEntry;
      std::printf("%-4s %7d %8.2f /%7.2f %8.2f /%7.2f %6.2f /%5.2f\n", pass.name, count, perEntry.wall, perEntry.cpu,
                  floorPerEntry.wall, floorPerEntry.cpu, perEntry.wall / floorPerEntry.wall,
                  perEntry.cpu / floorPerEntry.cpu);
      if (count == sizes[std::size(sizes) - 1]) {
        std::printf("%-4s time per entry at %d entries over that at %d: %.2f /%5.2f\n\n", pass.name, count,
                    sizes[0], perEntry.wall / firstPerEntry.wall, perEntry.cpu / firstPerEntry.cpu);
      }
    }
  }
  fs::remove_all(scratch);
  return 0;
}
