// The file that holds dravolk-unsent's record of released messages (given
// with --record, in the cycle's WORK_DIR): a file that the host layer reads
// and replaces whole (platform/replaced_file.h), so that a power cut leaves
// the old record or the new one, never a mix.
#pragma once

#include <string>
#include <string_view>

#include "platform/replaced_file.h"
#include "unsent/released_record.h"
#include "unsent/unsent_files.h"

namespace dravolk::unsent {

// Held from the load to the last store of the run.
using ReleasedRecordFile = ReplacedFile;

// Opens the record at `path` and reads it: none there is an empty record.
// Bytes that are no record fail with `fault` (which the status then views)
// saying why: the program cannot tell what it released, so it releases
// nothing until the file is mended or moved away.
FileStatus loadReleasedRecord(ReleasedRecordFile& file, std::string_view path, ReleasedRecord& record,
                              std::string& fault);
FileStatus storeReleasedRecord(ReleasedRecordFile& file, const ReleasedRecord& record);

}  // namespace dravolk::unsent
