// The cycle's paths, judged by the host's trusted-path rule
// (platform/trusted_path.h) with a reason a sysop can act on: which part of
// the way failed, and why. Files are opened relative to a judged directory,
// never through a symbolic link, and judged on the descriptor that was opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dravolk {

// A directory opened part by part from "/" (a relative path from `base`,
// itself absolute), each part judged on the way and the last as one that is
// acted in, then its real place judged by the host's walk up. On success
// `handle` is open (O_PATH); otherwise `refusal` is "PATH: why".
struct JudgedDirectory {
  int handle = -1;
  std::string physicalPath;  // where it really is, for messages and for relative paths
  std::string refusal;
};
JudgedDirectory openJudgedDirectory(const std::string& path, const std::string& base);

enum class FileVerdict { opened, missing, symbolicLink, notRegular, foreignOwner, writableByOthers, cannotOpen };

struct JudgedFile {
  int handle = -1;
  FileVerdict verdict = FileVerdict::cannotOpen;
  std::uint32_t owner = 0;
  std::uint32_t mode = 0;
};

enum class FileUse { read, append, readWriteCreate };

// `name` in `directory`: a regular file, never followed through a link,
// never a FIFO or device (nothing blocks the open); owned by the runner (or
// root, where `rootMayOwn`); with `noOthersWrite`, writable by no one else.
// append and readWriteCreate make a missing file with mode 0600. Where the
// open failed, errno is its reason.
JudgedFile openJudgedFile(int directory, const std::string& name, FileUse use, bool rootMayOwn, bool noOthersWrite);

// "/a/b" -> ("/a", "b"); a name without a slash has "." as its directory.
std::pair<std::string, std::string> splitPath(const std::string& path);
// A path that names its place from the root (on Windows with its drive).
bool isAbsolutePath(const std::string& path);
// The settings file when DRAVOLK_CYCLE_CONF names none.
std::string defaultSettingsFile();

// The runner's user id (0 is the superuser) and a user's name ("" unknown).
std::uint32_t runnerId();
std::string userName(std::uint32_t id);

// An entry as it is, a link never followed.
struct EntryFacts {
  bool exists = false;
  bool symbolicLink = false;
  bool regular = false;
  std::uint32_t owner = 0;
  long long size = 0;
  long long modified = 0;  // seconds since the epoch
  // Not found out: the lookup failed for another reason than the entry's
  // absence (a directory on the way that the runner may not search).
  bool unknown = false;
};
EntryFacts lookAtEntry(int directory, const std::string& name);
EntryFacts lookAtPath(const std::string& path);
EntryFacts lookAtHandle(int handle);
// The entry a path leads to, links followed (for a message's advice only).
EntryFacts lookAtTarget(const std::string& path);
// `name` in `directory` opened for reading when it is a regular file, never
// through a link and whoever owns it (a message in the netmail directory);
// -1 otherwise.
int openRegularForReading(int directory, const std::string& name);

struct ListedEntry {
  std::string name;
  bool regular = false;
  long long size = 0;
};
std::vector<ListedEntry> listDirectory(int directory);
// Free room for an unprivileged writer, or nothing when unknown.
std::optional<unsigned long long> freeKilobytes(int directory);

bool removeEntry(int directory, const std::string& name);
// An empty directory `name` in `directory` removed; false when it holds anything.
bool removeEmptyDirectory(int directory, const std::string& name);
// A file removed only where the host refuses to remove a file that a
// process holds open (Windows, without shared deletion): so `removed` also
// tells that no one held it. Where the host cannot tell (Linux), nothing is
// removed.
enum class UnheldRemoval { removed, held, failed, cannotTell };
UnheldRemoval removeUnheldFile(int directory, const std::string& name);
// `from` takes the place of `to` in one step.
bool replaceEntry(int directory, const std::string& from, const std::string& to);
bool enterDirectory(int directory);
// The file's bytes are on the disk.
bool syncFile(int handle);
// The directory's entries (a replacement above all) are on the disk.
bool syncDirectory(int directory);
// Readable and writable by the runner alone.
bool makeRunnersAlone(int handle);
// The whole file becomes `bytes`.
bool replaceContents(int handle, const std::string& bytes);
// Standard output as a handle of its own, for the log, or -1.
int duplicateStandardOutput();
// `size` bytes at `offset` of an open file; false when fewer were there.
bool readAt(int handle, long long offset, void* bytes, unsigned size);
// Whether the runner may write `name` in `directory` ("." the directory itself).
bool mayWrite(int directory, const std::string& name);
// Whether `path` is a program the host can start (a regular file it may run).
bool isRunnableFile(const std::string& path);
// The first word of a step's command found as the host would start it:
// the word itself where it names a directory, else by the host's search
// (PATH); nothing when it is not there or cannot be run.
std::optional<std::string> findProgram(const std::string& word);

}  // namespace dravolk
