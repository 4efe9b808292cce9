// The messages addressed to the robot that no mail program has handled yet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "control/path_list.h"
#include "scan/message_header.h"

namespace dravolk {

struct Run;  // control/run_context.h

inline constexpr std::string_view robotName = "VORN";

// The directory prefix, the number in plain decimal, ".msg": 12.msg, -5.msg.
std::string messagePath(std::string_view directoryPrefix, std::int16_t number);
// The same put behind what `path` holds.
void appendMessagePath(std::string& path, std::string_view directoryPrefix, std::int16_t number);
// The longest name of a message, "-32768.msg".
inline constexpr std::size_t longestMessageName = 10;
// The name alone written at `out`, which has room for the longest; its length.
std::size_t writeMessageName(char* out, std::int16_t number);

// The to-name is the robot's, case and surrounding blanks aside. A to-name
// field without a NUL raises 5.
bool isAddressedToRobot(const MessageHeader& header);

// Unhandled (no Received, Local or Sent) and addressed to the robot.
bool isRobotMessage(const MessageHeader& header);

// Visits the listed numbers from the highest down and puts the path of each
// selected message into `paths` in that order, cut to their number; `paths`
// stays as it was when none is selected. The listing count when something
// was selected, else 0.
std::int16_t selectRobotMessages(Run& run, std::string_view pattern, std::string_view directoryPrefix,
                                 PathList& paths);

}  // namespace dravolk
