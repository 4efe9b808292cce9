/*
 * Joins the record's byte format to the file that holds it: a load opens, reads and parses, a
 * store serialises and replaces the whole. The store is given no path, so it needs the same file
 * object that a load has opened.
 */
#include "unsent/released_record_file.h"

namespace dravolk::unsent {

namespace {

// The host's answer in the words of unsent's report line.
FileStatus statusOf(const ReplacedFileStatus& answer) {
  switch (answer.refusal) {
    case FileRefusal::none: break;
    case FileRefusal::noName: return {answer.kind, "names no file"};
    case FileRefusal::notADirectory: return {answer.kind, "Not a directory"};
    case FileRefusal::throughLink: return {answer.kind, "a symbolic link on the way to it, refused"};
    case FileRefusal::notRegular: return {answer.kind, "not a regular file, refused"};
    case FileRefusal::notTheRunners: return {answer.kind, "not a file of the user who runs this, refused"};
    case FileRefusal::hardLinked: return {answer.kind, "the file has another name too (a hard link), refused"};
  }
  return {answer.kind, {}};
}

}  // namespace

FileStatus loadReleasedRecord(ReleasedRecordFile& file, std::string_view path, ReleasedRecord& record,
                              std::string& fault) {
  // Emptied first, so that a failure below, or a file that does not exist yet, leaves no entries
  // of an earlier load.
  record = {};
  if (const FileStatus opened = statusOf(file.open(path)); opened.failed()) return opened;
  std::string bytes;
  bool exists = false;
  const std::size_t limit = longestReleasedRecord();
  if (const FileStatus read = statusOf(file.read(bytes, exists, limit)); read.failed() || !exists) return read;
  auto parsed = readReleasedRecord(bytes, fault);
  // The kind must be a failure, since failed() looks at nothing else; describe() then prefers the
  // fault's words.
  if (!parsed) return {ErrorKind::otherIo, fault};
  record = std::move(*parsed);
  return {};
}

FileStatus storeReleasedRecord(ReleasedRecordFile& file, const ReleasedRecord& record) {
  return statusOf(file.replace(releasedRecordBytes(record)));
}

}  // namespace dravolk::unsent
