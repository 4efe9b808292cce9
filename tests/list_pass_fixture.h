// What the T, K and R pass tests share: messages whose every header byte
// shows when it moves, a file system that watches how the passes treat the
// message files, and a way to run one pass in this process.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "control/path_list.h"
#include "control/run_context.h"
#include "support/forwarding_file_system.h"
#include "support/memory_file_system.h"
#include "support/netmail_files.h"
#include "support/program_run.h"

namespace dravolk::testing {

inline constexpr std::size_t headerBytes = 190;
inline constexpr std::size_t attributeAt = 186;

// A message with no zero byte in its header but the attribute word's, so
// that a pass moving any byte other than the Received bit shows.
inline std::string messageFile(std::uint16_t attributes, std::string_view text = "Hello Vorn\r") {
  return messageHeaderBytes(unendedToNameField, attributes) + std::string(text);
}

inline std::uint16_t attributesOf(const std::string& bytes) {
  if (bytes.size() < attributeAt + 2) return 0;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[attributeAt]) |
                                    static_cast<unsigned char>(bytes[attributeAt + 1]) << 8);
}

inline std::string withAttributes(std::string bytes, std::uint16_t attributes) {
  bytes[attributeAt] = static_cast<char>(attributes & 0xFF);
  bytes[attributeAt + 1] = static_cast<char>(attributes >> 8);
  return bytes;
}

// The DV.$$$ bytes the Init pass writes for these paths.
inline std::string listFile(const std::vector<std::string>& paths) {
  std::string bytes;
  for (const std::string& path : paths) bytes += path + "\r\n";
  return bytes;
}

// Forwards to a memory file system and notes every breach of the rules for
// message files: DV.$$$ closed before any message is touched, one message
// open at a time, opened only right after a lookup found it, never created,
// and nothing read or written past its header.
class WatchedFileSystem : public ForwardingFileSystem {
 public:
  explicit WatchedFileSystem(FileSystem& inner) : ForwardingFileSystem(inner) {}

  std::vector<std::string> breaches;
  std::vector<std::string> messagesOpened;

  ErrorKind resolveDirectory(const DosName& name, DirectoryHandle& directory) override {
    const ErrorKind kind = inner().resolveDirectory(name, directory);
    if (kind == ErrorKind::none) {
      std::string text = dosText(name, name.components.size() - 1);
      if (text.back() != '\\') text += '\\';
      directories_[directory] = std::move(text);
    }
    return kind;
  }
  ErrorKind lookUpFile(DirectoryHandle directory, std::string_view name, bool& found) override {
    const ErrorKind kind = inner().lookUpFile(directory, name, found);
    lastFound_ = kind == ErrorKind::none && found ? textOf(directory, name) : std::string();
    return kind;
  }
  ErrorKind openFile(DirectoryHandle directory, std::string_view name, OpenAccess access,
                     FileHandle& handle) override {
    const std::string text = textOf(directory, name);
    if (isMessage(text)) {
      if (listOpen_ > 0) breaches.push_back(text + " opened while DV.$$$ was open");
      if (!messageHandles_.empty()) breaches.push_back(text + " opened beside another message");
      if (lastFound_ != text) breaches.push_back(text + " opened without a lookup that found it");
    }
    const ErrorKind kind = inner().openFile(directory, name, access, handle);
    if (kind == ErrorKind::none) noteOpen(text, handle);
    return kind;
  }
  ErrorKind createFile(DirectoryHandle directory, std::string_view name, FileHandle& handle) override {
    const std::string text = textOf(directory, name);
    if (isMessage(text)) breaches.push_back(text + " created");
    const ErrorKind kind = inner().createFile(directory, name, handle);
    if (kind == ErrorKind::none) noteOpen(text, handle);
    return kind;
  }
  ErrorKind readAt(FileHandle handle, std::uint64_t offset, void* buffer, std::size_t size,
                   std::size_t& got) override {
    checkWithinHeader(handle, offset, size, "read");
    return inner().readAt(handle, offset, buffer, size, got);
  }
  ErrorKind writeAt(FileHandle handle, std::uint64_t offset, const void* data, std::size_t size,
                    std::size_t& put) override {
    checkWithinHeader(handle, offset, size, "written");
    return inner().writeAt(handle, offset, data, size, put);
  }
  ErrorKind truncateFile(FileHandle handle, std::uint64_t size) override {
    if (messageHandles_.count(handle) > 0) breaches.push_back(messageHandles_[handle] + " cut");
    return inner().truncateFile(handle, size);
  }
  ErrorKind closeFile(FileHandle handle) override {
    const ErrorKind kind = inner().closeFile(handle);
    if (listHandles_.erase(handle) > 0) --listOpen_;
    messageHandles_.erase(handle);
    return kind;
  }
  ErrorKind deleteFile(DirectoryHandle directory, std::string_view name) override {
    const std::string text = textOf(directory, name);
    if (isMessage(text) && listOpen_ > 0) breaches.push_back(text + " deleted while DV.$$$ was open");
    return inner().deleteFile(directory, name);
  }

 private:
  // The DOS spelling of a name in a directory resolved through here.
  std::string textOf(DirectoryHandle directory, std::string_view name) {
    return directories_[directory] + std::string(name);
  }

  static bool isMessage(const std::string& dosName) {
    return dosName.size() < 6 || dosName.compare(dosName.size() - 6, 6, "DV.$$$") != 0;
  }
  void noteOpen(const std::string& text, FileHandle handle) {
    if (isMessage(text)) {
      messageHandles_[handle] = text;
      messagesOpened.push_back(text);
    } else {
      listHandles_[handle] = text;
      ++listOpen_;
    }
  }
  void checkWithinHeader(FileHandle handle, std::uint64_t offset, std::size_t size, const char* how) {
    const auto message = messageHandles_.find(handle);
    if (message != messageHandles_.end() && offset + size > headerBytes) {
      breaches.push_back(message->second + " " + how + " past its header");
    }
  }

  std::string lastFound_;
  std::map<DirectoryHandle, std::string> directories_;
  std::map<FileHandle, std::string> messageHandles_;
  std::map<FileHandle, std::string> listHandles_;
  int listOpen_ = 0;
};

// Runs one list pass in this process over the file system, with the path
// list runMain would hand it.
inline RunResult runListPass(void (*pass)(Run&, PathList&), FileSystem& fileSystem) {
  return runInProcess(fileSystem, [pass](dravolk::Run& run) {
    PathList paths = createPathList();
    pass(run, paths);
  });
}

// A fresh memory file system and the watch on it, for one pass's case.
struct WatchedFiles {
  // A file's bytes, or "<absent>", so that a missing file fails the
  // comparison rather than the test.
  std::string bytesOf(const std::string& path) {
    MemoryFile* found = fileSystem.file(path);
    return found ? found->bytes : "<absent>";
  }

  MemoryFileSystem fileSystem;
  WatchedFileSystem watched{fileSystem};
};

// The fixture of one pass's own cases: `using KPassTest = ListPassTest<runKPass>;`.
template <void (*Pass)(Run&, PathList&)>
class ListPassTest : public ::testing::Test, protected WatchedFiles {
 protected:
  RunResult runPass() { return runListPass(Pass, watched); }
};

}  // namespace dravolk::testing
