// Where a stored netmail goes, and whether that is this node: the rule that
// keeps transit mail away from the robot. Plain procedures over bytes the
// caller has read, so that the rule knows nothing of files or hosts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "scan/message_header.h"

namespace dravolk::unsent {

// ZONE:NET/NODE.POINT; zone 0 stands for a zone that is not known.
struct NodeAddress {
  std::uint16_t zone = 0;
  std::uint16_t net = 0;
  std::uint16_t node = 0;
  std::uint16_t point = 0;
  bool operator==(const NodeAddress&) const = default;
};

// ZONE:NET/NODE or ZONE:NET/NODE.POINT, decimal digits only, each part at
// most 65535 and the zone at least 1; nothing before or after it.
std::optional<NodeAddress> parseNodeAddress(std::string_view text);

// How much of the text behind the header is read for its kludges. A
// text that does not end within it (a NUL or the end of the file) may hold
// a kludge further on, so its destination is not known.
inline constexpr std::size_t kludgeWindow = 64 * 1024;

inline constexpr std::size_t destinationNodeOffset = 166;
inline constexpr std::size_t destinationNetOffset = 174;
// Where a tosser such as crashmail stores the zone and point it decided;
// zero where the writer left them out.
inline constexpr std::size_t destinationZoneOffset = 176;
inline constexpr std::size_t destinationPointOffset = 180;

// The destination the header records (net, node, and the zone and point a
// tosser stored), with the zone of the INTL kludge and the point of the
// TOPT kludge where the header has none. Nothing when the kludges and the
// header disagree, when an INTL or TOPT kludge anywhere in the text (not
// only at a line start) is malformed or differs from another of its kind,
// or when the text runs past the window.
// `text` is what was read from byte 190 on, at most kludgeWindow bytes;
// `textEnded` tells that the file ended within those bytes.
std::optional<NodeAddress> messageDestination(const MessageHeader& header, std::string_view text,
                                              bool textEnded);

// One of the node's addresses, point included; a destination of unknown
// zone matches on net, node and point alone.
bool isForThisNode(const NodeAddress& destination, const std::vector<NodeAddress>& addresses);

}  // namespace dravolk::unsent
