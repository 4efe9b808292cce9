// The cycle's lock on Linux: flock on the whole file and an open file
// description lock (F_OFD_SETLK) for writing on its first byte.
#include "platform/cycle_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace dravolk {

namespace {

// Holds the cycle's lock as two locks on one open file, taken without blocking in a fixed order:
// the whole file, then its first byte. A try that is refused the byte gives the whole file back,
// so a caller ends up with both or neither, and which of the two was refused tells a running cycle
// from another holder. Waiting repeats that try, and release undoes both. Apart from this, the
// holders can be described in text from what /proc shows.
struct flock firstByte(short type) {
  // The braces also zero l_pid, which the F_OFD_ commands require; anything else there is refused
  // with EINVAL.
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 1;
  return range;
}

bool takeWholeFile(int handle) {
  while (flock(handle, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool takeFirstByte(int handle) {
  struct flock range = firstByte(F_WRLCK);
  while (fcntl(handle, F_OFD_SETLK, &range) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Whether anyone holds a write lock on the first byte: a running cycle.
bool cycleHoldsFirstByte(int handle) {
  struct flock range = firstByte(F_WRLCK);
  // The kernel overwrites range with a conflicting lock, or sets l_type to F_UNLCK when there is
  // none. A lock held through this same open file never conflicts, so a holder asking about itself
  // gets false.
  if (fcntl(handle, F_OFD_GETLK, &range) != 0) return false;
  return range.l_type == F_WRLCK;
}

}  // namespace

CycleLockState tryCycleLock(int handle) {
  if (takeWholeFile(handle)) {
    if (takeFirstByte(handle)) return CycleLockState::taken;
    // Saved first, as the unlock below may overwrite errno.
    const int error = errno;
    // A cycle that has let go of the whole file and not yet of the byte is
    // ending: it takes up notes after it lets go.
    flock(handle, LOCK_UN);
    if (error == EWOULDBLOCK || error == EAGAIN || error == EACCES) return CycleLockState::heldByCycle;
    return CycleLockState::failed;
  }
  if (errno != EWOULDBLOCK) return CycleLockState::failed;
  return cycleHoldsFirstByte(handle) ? CycleLockState::heldByCycle : CycleLockState::heldByOther;
}

bool cycleRuns(int handle) { return cycleHoldsFirstByte(handle); }

// Tries at least once, even with 0 seconds, and then about every 50 ms. A failed try is repeated
// like a held one, so false does not tell them apart.
bool waitForCycleLock(int handle, long seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    if (tryCycleLock(handle) == CycleLockState::taken) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The whole file goes first: a try that falls between the two steps is refused at the byte and
// answers heldByCycle. The other way round it would answer heldByOther.
void releaseCycleLock(int handle) {
  flock(handle, LOCK_UN);
  struct flock range = firstByte(F_UNLCK);
  fcntl(handle, F_OFD_SETLK, &range);
}

std::string describeLockHolders(const std::string& path, int handle) {
  std::vector<long> pids;
  const long self = getpid();
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* entry = readdir(proc)) {
      const std::string name = entry->d_name;
      if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
      const long pid = std::stol(name);
      if (pid == self) continue;
      const std::string fdDirectory = "/proc/" + name + "/fd";
      DIR* fds = opendir(fdDirectory.c_str());
      if (fds == nullptr) continue;
      while (const dirent* fd = readdir(fds)) {
        char target[4096];
        const std::string link = fdDirectory + "/" + fd->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target);
        // readlink adds no NUL, hence the length. The match is exact, so path must be absolute and
        // free of symbolic links; it finds processes that have the file open, whether or not they
        // hold a lock.
        if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == path) {
          pids.push_back(pid);
          break;
        }
      }
      closedir(fds);
    }
    closedir(proc);
  }
  std::sort(pids.begin(), pids.end());
  if (pids.size() > 3) pids.resize(3);
  if (pids.empty()) {
    // Where the holders cannot be seen, the kernel's list of locks names one.
    struct stat status {};
    if (fstat(handle, &status) == 0) {
      char key[64];
      // Device numbers in hex, inode in decimal: device 8:1 with inode 1234 gives "08:01:1234".
      std::snprintf(key, sizeof key, "%02x:%02x:%llu", major(status.st_dev), minor(status.st_dev),
                    static_cast<unsigned long long>(status.st_ino));
      std::ifstream locks("/proc/locks");
      for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::string number, kind, mode, access, pid, id;
        words >> number >> kind >> mode >> access >> pid >> id;
        // A waiter's line has "->" before the kind, which shifts the words, so it never matches
        // here.
        if (kind == "FLOCK" && id == key && pid != std::to_string(self)) {
          pids.push_back(std::stol(pid));
          break;
        }
      }
    }
  }
  if (pids.empty()) return {};
  std::string text = " by pid";
  for (long pid : pids) text += " " + std::to_string(pid);
  // Only the lowest pid's command line is quoted, as in " by pid 41 97 (name args)".
  std::ifstream commandLine("/proc/" + std::to_string(pids.front()) + "/cmdline", std::ios::binary);
  std::string words((std::istreambuf_iterator<char>(commandLine)), std::istreambuf_iterator<char>());
  std::replace(words.begin(), words.end(), '\0', ' ');
  if (words.size() > 80) words.resize(80);
  while (!words.empty() && words.back() == ' ') words.pop_back();
  for (char& c : words) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  }
  if (!words.empty()) text += " (" + words + ")";
  return text;
}

}  // namespace dravolk
