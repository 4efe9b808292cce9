// The cycle's paths, judged by the host's trusted-path rule
// (platform/trusted_path.h) with a reason a sysop can act on: which part of
// the way failed, and why. Files are opened relative to a judged directory,
// never through a symbolic link, and judged on the descriptor that was opened.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace dravolk
