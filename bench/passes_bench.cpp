// Every pass of the built program against its floor in C (init_floor,
// list_passes_floor), at 1,000, 8,000 and 32,000 messages, as root and as
// an unprivileged user: each ratio is the median of paired runs, the two
// programs run one right after the other in alternating order so that both
// meet the same state of the machine and its caches. The program's peak
// resident memory is printed beside the ratios.
//
// usage: passes_bench [PAIRS] [BASE_DIRECTORY] [SIZES]
//   PAIRS: paired runs per figure after one warm-up pair (default 9), made
//   in rounds of one pair of every figure.
//   BASE_DIRECTORY: where the netmail directories are made (default $TMPDIR
//   or /tmp). SIZES: message counts, comma-separated (default
//   1000,8000,32000).
// The netmail directory holds a third of its messages to VORN, the rest to
// another user; the list passes work on the list that Init wrote for it.
// Run as root, the unprivileged runs are made as nobody (65534); run as
// anyone else, only the unprivileged runs are made. DRAVOLK_BENCH_PROGRAM
// names another build of the program to measure, for a before and after.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_run.h"

namespace fs = std::filesystem;

namespace {

constexpr long nobody = 65534;

struct Tools {
  std::string program;
  std::string runner;
  std::string initFloor;
  std::string listFloor;
};

std::string messageBytes(int number) {
  std::string header(190, '\0');
  const std::string from = "Some Sender";
  // A third to the robot, in changing case and spacing; the rest elsewhere.
  const char* const robotSpellings[] = {"VORN", "Vorn", " vorn "};
  const std::string to = number % 3 == 0 ? robotSpellings[(number / 3) % 3] : "Sysop";
  const std::string subject = "Message " + std::to_string(number);
  header.replace(0, from.size(), from);
  header.replace(36, to.size(), to);
  header.replace(72, subject.size(), subject);
  header[186] = 1;  // Private only
  return header + "A line or two of message text, as a netmail carries.\r\n--- tosser\r\n";
}

void writeFile(const fs::path& path, const std::string& bytes, long owner) {
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0 || write(file, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::perror(path.c_str());
    std::exit(1);
  }
  if (owner >= 0 && fchown(file, static_cast<uid_t>(owner), static_cast<gid_t>(owner)) != 0) {
    std::perror("fchown");
    std::exit(1);
  }
  close(file);
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The message numbers a list names, in list order.
std::vector<int> listedNumbers(const std::string& list) {
  std::vector<int> numbers;
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t end = list.find("\r\n", at);
    const std::string line = list.substr(at, end - at);
    numbers.push_back(std::atoi(line.c_str() + line.rfind('\\') + 1));
    at = end + 2;
  }
  return numbers;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// What the pairs of one pass, size and user gave.
struct Samples {
  std::vector<double> ratios, cpuRatios, programTimes, floorTimes;
  long peakKilobytes = 0;
};

struct Pass {
  const char* name;
  std::vector<std::string> program;
  std::vector<std::string> floor;
  int exitCode;
  bool restoresMessages;  // K: the listed messages are made again before each run
  bool restoresList;      // put back before each run: R and K delete it, Init replaces it
};

class Bench {
 public:
  Bench(Tools tools, fs::path work, int messages)
      : tools_(std::move(tools)), work_(std::move(work)), messages_(messages) {}

  void build() {
    fs::create_directories(work_ / "NET");
    for (int number = 1; number <= messages_; ++number) {
      writeFile(work_ / "NET" / (std::to_string(number) + ".msg"), messageBytes(number), owner_);
    }
    chownTree();
    // As the user who owns the tree: the program acts only in directories
    // of root's or the runner's.
    const dravolk::bench::ChildRun init =
        dravolk::bench::runChild(tools_.runner, {tools_.program, "Init", "NET"}, work_.string(), owner_);
    list_ = readFile(work_ / "DV.$$$");
    listed_ = listedNumbers(list_);
    if (init.exitCode != 1 || static_cast<int>(listed_.size()) != messages_ / 3) {
      std::fprintf(stderr, "Init listed %zu of %d messages (exit %d)\n", listed_.size(), messages_, init.exitCode);
      std::exit(1);
    }
  }

  // One pair: the floor first in even pairs, the program first in odd ones.
  void runPair(const Pass& pass, long user, int pair, Samples& samples) {
    dravolk::bench::ChildRun program, floor;
    if (pair % 2 == 0) {
      floor = run(pass, pass.floor, user);
      program = run(pass, pass.program, user);
    } else {
      program = run(pass, pass.program, user);
      floor = run(pass, pass.floor, user);
    }
    // The other passes of the round need the messages K deleted.
    if (pass.restoresMessages) restoreMessages();
    if (pair == 0) return;  // warm-up
    samples.ratios.push_back(program.seconds / floor.seconds);
    samples.cpuRatios.push_back(program.cpuSeconds / std::max(floor.cpuSeconds, 1e-6));
    samples.programTimes.push_back(program.seconds);
    samples.floorTimes.push_back(floor.seconds);
    samples.peakKilobytes = std::max(samples.peakKilobytes, program.peakKilobytes);
  }

  void setOwner(long owner) { owner_ = owner; }

 private:
  void chownTree() {
    if (owner_ < 0) return;
    for (const fs::path& path : {work_, work_ / "NET"}) {
      if (chown(path.c_str(), static_cast<uid_t>(owner_), static_cast<gid_t>(owner_)) != 0) {
        std::perror("chown");
        std::exit(1);
      }
    }
  }

  // Makes again the listed messages K deleted; those still there are left
  // alone, so that a message is never cut and written again right before a
  // run (ext4 then writes it out at once, and the run waits for that).
  void restoreMessages() {
    for (const int number : listed_) {
      const fs::path path = work_ / "NET" / (std::to_string(number) + ".msg");
      if (access(path.c_str(), F_OK) != 0) writeFile(path, messageBytes(number), owner_);
    }
  }

  // Puts back what the last run used up, outside the timing, then runs.
  dravolk::bench::ChildRun run(const Pass& pass, const std::vector<std::string>& command, long user) {
    if (pass.restoresMessages) restoreMessages();
    if (pass.restoresList) writeFile(work_ / "DV.$$$", list_, owner_);
    const dravolk::bench::ChildRun result = dravolk::bench::runChild(tools_.runner, command, work_.string(), user);
    if (result.exitCode != pass.exitCode) {
      std::fprintf(stderr, "%s: %s ended with exit code %d\n", pass.name, command[0].c_str(), result.exitCode);
      std::exit(1);
    }
    return result;
  }

  Tools tools_;
  fs::path work_;
  int messages_;
  long owner_ = -1;
  std::string list_;
  std::vector<int> listed_;
};

std::vector<int> parseSizes(const char* text) {
  std::vector<int> sizes;
  for (const char* at = text; *at != '\0';) {
    sizes.push_back(std::atoi(at));
    at = std::strchr(at, ',');
    if (at == nullptr) break;
    ++at;
  }
  return sizes;
}

std::string loadText() {
  std::string bytes = readFile("/proc/loadavg");
  return bytes.substr(0, bytes.find(' ', bytes.find(' ', bytes.find(' ') + 1) + 1));
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const char* tmp = std::getenv("TMPDIR");
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::path(tmp && *tmp ? tmp : "/tmp");
  const std::vector<int> sizes = parseSizes(argc > 3 ? argv[3] : "1000,8000,32000");
  const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
  const char* other = std::getenv("DRAVOLK_BENCH_PROGRAM");
  const Tools tools{other != nullptr && *other != '\0' ? other : DRAVOLK_BINARY, (here / "child_runner").string(),
                    (here / "init_floor").string(), (here / "list_passes_floor").string()};

  const bool root = geteuid() == 0;
  std::vector<long> users;
  if (root) users.push_back(-1);
  users.push_back(root ? nobody : -1);

  std::string scratch = (base / "dravolk-bench-XXXXXX").string();
  if (mkdtemp(scratch.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  if (root) chmod(scratch.c_str(), 0755);  // nobody must reach the work directories

  const Pass passes[] = {
      {"Init", {tools.program, "Init", "NET"}, {tools.initFloor, "NET", "NET\\"}, 1, false, true},
      {"Tweek", {tools.program, "Tweek"}, {tools.listFloor, "t", "NET"}, 1, false, true},
      {"R", {tools.program, "R"}, {tools.listFloor, "r", "NET"}, 1, false, true},
      {"K", {tools.program, "K"}, {tools.listFloor, "k", "NET"}, 1, true, true},
  };

  std::printf("Program: %s\n", tools.program.c_str());
  std::printf("Each pass against its floor in C; ratio = median over %d pairs of the pair's program/floor\n"
              "wall time (CPU-time ratio after the slash); peak = the program's peak resident memory, KB.\n"
              "Load average before: %s\n\n",
              pairs, loadText().c_str());
  std::printf("%-6s %7s", "pass", "msgs");
  if (root) std::printf(" | %13s %8s %8s %7s", "root ratio", "prog ms", "floor ms", "peak");
  std::printf(" | %13s %8s %8s %7s\n", "unpriv ratio", "prog ms", "floor ms", "peak");
  // One tree per size and user, each owned by the user who runs in it.
  std::vector<Bench> benches;
  for (const int messages : sizes) {
    for (const long user : users) {
      std::string name = std::to_string(messages);
      if (user >= 0) name += "-nobody";
      benches.emplace_back(tools, fs::path(scratch) / name, messages);
      benches.back().setOwner(user);
      benches.back().build();
    }
  }
  // Round after round, each round one pair of every figure: a burst of
  // load from the rest of the machine then touches one pair of many
  // figures, not every pair of one.
  const std::size_t passCount = std::size(passes);
  std::vector<Samples> samples(passCount * sizes.size() * users.size());
  const auto slot = [&](std::size_t pass, std::size_t size, std::size_t user) {
    return (pass * sizes.size() + size) * users.size() + user;
  };
  for (int pair = 0; pair <= pairs; ++pair) {
    for (std::size_t pass = 0; pass < passCount; ++pass) {
      for (std::size_t size = 0; size < sizes.size(); ++size) {
        for (std::size_t user = 0; user < users.size(); ++user) {
          benches[size * users.size() + user].runPair(passes[pass], users[user], pair, samples[slot(pass, size, user)]);
        }
      }
    }
  }
  for (std::size_t pass = 0; pass < passCount; ++pass) {
    for (std::size_t size = 0; size < sizes.size(); ++size) {
      std::printf("%-6s %7d", passes[pass].name, sizes[size]);
      for (std::size_t user = 0; user < users.size(); ++user) {
        const Samples& taken = samples[slot(pass, size, user)];
        std::printf(" | %6.2f /%5.2f %8.2f %8.2f %7ld", median(taken.ratios), median(taken.cpuRatios),
                    median(taken.programTimes) * 1e3, median(taken.floorTimes) * 1e3, taken.peakKilobytes);
      }
      std::printf("\n");
    }
  }
  std::printf("\nLoad average after: %s\n", loadText().c_str());
  fs::remove_all(scratch);
  return 0;
}
