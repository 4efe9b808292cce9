// The file that holds dravolk-unsent's record of released messages (given
// with --record, in the cycle's WORK_DIR). Its directory is reached without
// following a symbolic link and must pass the program's trust rule as a
// directory acted in; the record is read only as a regular file of the
// runner's with one name, and replaced whole: a new file beside it, written
// and flushed to the disk, renamed over it, and the directory flushed, so
// that a power cut leaves the old record or the new one, never a mix.
#pragma once

#include <string>
#include <string_view>

#include "unsent/released_record.h"
#include "unsent/unsent_files.h"

namespace dravolk::unsent {

class ReleasedRecordFile {
 public:
  ReleasedRecordFile() = default;
  ~ReleasedRecordFile();
  ReleasedRecordFile(const ReleasedRecordFile&) = delete;
  ReleasedRecordFile& operator=(const ReleasedRecordFile&) = delete;

  // Finds the record's directory and holds it for the run.
  FileStatus open(std::string_view path);
  // The record's bytes, at most `limit` + 1 of them; `exists` false where
  // there is no record yet.
  FileStatus read(std::string& bytes, bool& exists, std::size_t limit);
  FileStatus replace(std::string_view bytes);

 private:
  std::string name_;  // the last part of the path
#ifdef _WIN32
  std::string path_;
#else
  int directory_ = -1;
#endif
};

// Opens the record at `path` and reads it: none there is an empty record.
// Bytes that are no record fail with `fault` (which the status then views)
// saying why: the program cannot tell what it released, so it releases
// nothing until the file is mended or moved away.
FileStatus loadReleasedRecord(ReleasedRecordFile& file, std::string_view path, ReleasedRecord& record,
                              std::string& fault);
FileStatus storeReleasedRecord(ReleasedRecordFile& file, const ReleasedRecord& record);

}  // namespace dravolk::unsent
