// A file system that hands every call to another one: the base of a test
// decorator, which overrides only the calls it watches or changes.
#pragma once

#include "platform/file_system.h"

namespace dravolk::testing {

// Stands in front of another file system and passes arguments, out parameters and answers through
// unchanged, so a derived class meets the same behaviour in the calls it leaves alone. An override
// does its own work and reaches the wrapped object through `inner()` or the base method. Calls
// that the wrapped object makes on itself don't come back through the decorator, so an override
// sees just the calls made on the decorator.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& inner) : inner_(inner) {}

  char currentDrive() override { return inner_.currentDrive(); }
  ErrorKind queryDrive(char drive) override { return inner_.queryDrive(drive); }
  bool currentDirectory(char drive, std::vector<std::string>& components) override {
    return inner_.currentDirectory(drive, components);
  }
  bool shortensNames() const override { return inner_.shortensNames(); }
  ErrorKind resolveDirectory(const DosName& name, DirectoryHandle& directory) override {
    return inner_.resolveDirectory(name, directory);
  }
  ErrorKind findFileNames(DirectoryHandle directory, std::string_view pattern, std::string& names) override {
    return inner_.findFileNames(directory, pattern, names);
  }
  ErrorKind lookUpFile(DirectoryHandle directory, std::string_view name, bool& found) override {
    return inner_.lookUpFile(directory, name, found);
  }
  ErrorKind openFile(DirectoryHandle directory, std::string_view name, OpenAccess access,
                     FileHandle& handle) override {
    return inner_.openFile(directory, name, access, handle);
  }
  ErrorKind createFile(DirectoryHandle directory, std::string_view name, FileHandle& handle) override {
    return inner_.createFile(directory, name, handle);
  }
  ErrorKind readAt(FileHandle handle, std::uint64_t offset, void* buffer, std::size_t size,
                   std::size_t& got) override {
    return inner_.readAt(handle, offset, buffer, size, got);
  }
  ErrorKind writeAt(FileHandle handle, std::uint64_t offset, const void* data, std::size_t size,
                    std::size_t& put) override {
    return inner_.writeAt(handle, offset, data, size, put);
  }
  ErrorKind truncateFile(FileHandle handle, std::uint64_t size) override {
    return inner_.truncateFile(handle, size);
  }
  ErrorKind closeFile(FileHandle handle) override { return inner_.closeFile(handle); }
  ErrorKind deleteFile(DirectoryHandle directory, std::string_view name) override {
    return inner_.deleteFile(directory, name);
  }
  ErrorKind lockWorkingDirectory() override { return inner_.lockWorkingDirectory(); }

 protected:
  // Gives an override the wrapped object, so that it can also make a different call there than the
  // one it was asked for.
  FileSystem& inner() { return inner_; }

 private:
  // A reference, not owned: the wrapped file system must outlive this object. It also rules out
  // assigning one decorator to another.
  FileSystem& inner_;
};

}  // namespace dravolk::testing
