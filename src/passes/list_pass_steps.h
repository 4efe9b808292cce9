// Steps that the Tweek, Kill and Rewrite passes share.
#pragma once

#include <string>

#include "scan/message_header.h"

namespace dravolk {

// Without DV.$$$ there is no cycle to work on: ends the run (errorlevel 0).
void endUnlessPendingListExists();

// Reads the header of a listed message that exists, lets `change` act on
// it and writes all 190 bytes back. Nothing else of the file is touched.
void rewriteMessageHeader(const std::string& entry, void (*change)(MessageHeader& header));

}  // namespace dravolk
