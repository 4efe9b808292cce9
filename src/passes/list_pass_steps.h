// Steps that the Tweek, Kill and Rewrite passes share.
#pragma once

#include <string>

#include "control/path_list.h"
#include "scan/message_header.h"

namespace dravolk {

struct Run;  // control/run_context.h

// Without DV.$$$ there is no cycle to work on: ends the run (errorlevel 0).
void endUnlessPendingListExists(Run& run);

// Reads the header of a listed message that exists, lets `change` act on
// it and writes all 190 bytes back. Nothing else of the file is touched.
void rewriteMessageHeader(Run& run, const std::string& entry, void (*change)(MessageHeader& header));

// rewriteMessageHeader for every entry of slots 1..entryCount, in order,
// that names an ordinary file; an empty entry and one found as no file
// (gone since Init, a directory, a device) are passed over, and the open
// never creates one.
void rewriteListedHeaders(Run& run, const PathList& paths, int entryCount, void (*change)(MessageHeader& header));

}  // namespace dravolk
