#include "unsent/destination_address.h"

namespace dravolk::unsent {

namespace {

constexpr char kludgeMark = '\x01';

std::uint16_t headerWord(const MessageHeader& header, std::size_t offset) {
  return static_cast<std::uint16_t>(header.bytes[offset] | (header.bytes[offset + 1] << 8));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A run of decimal digits at `at`, at most 65535; `at` moves past it.
std::optional<std::uint16_t> takeNumber(std::string_view text, std::size_t& at) {
  const std::size_t start = at;
  std::uint32_t value = 0;
  while (at < text.size() && isDigit(text[at])) {
    value = value * 10 + static_cast<std::uint32_t>(text[at] - '0');
    if (value > 0xFFFF) return std::nullopt;
    ++at;
  }
  if (at == start) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

bool takeByte(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// ZONE:NET/NODE at `at`, without a point; `at` moves past it.
std::optional<NodeAddress> takeZoneNetNode(std::string_view text, std::size_t& at) {
  NodeAddress address;
  const auto zone = takeNumber(text, at);
  if (!zone || *zone == 0 || !takeByte(text, at, ':')) return std::nullopt;
  const auto net = takeNumber(text, at);
  if (!net || !takeByte(text, at, '/')) return std::nullopt;
  const auto node = takeNumber(text, at);
  if (!node) return std::nullopt;
  address.zone = *zone;
  address.net = *net;
  address.node = *node;
  return address;
}

// What the kludges of a text say about where it goes.
struct Kludges {
  std::optional<NodeAddress> intl;  // zone, net and node
  std::optional<std::uint16_t> point;
  bool doubtful = false;
};

// "INTL <destination> <origin>", each ZONE:NET/NODE, one blank between.
std::optional<NodeAddress> parseIntl(std::string_view rest) {
  std::size_t at = 0;
  if (!takeByte(rest, at, ' ')) return std::nullopt;
  const auto destination = takeZoneNetNode(rest, at);
  if (!destination || !takeByte(rest, at, ' ') || !takeZoneNetNode(rest, at) || at != rest.size()) {
    return std::nullopt;
  }
  return destination;
}

// "TOPT <point>".
std::optional<std::uint16_t> parseTopt(std::string_view rest) {
  std::size_t at = 0;
  if (!takeByte(rest, at, ' ')) return std::nullopt;
  const auto point = takeNumber(rest, at);
  if (!point || at != rest.size()) return std::nullopt;
  return point;
}

template <typename Value>
void keep(std::optional<Value>& slot, const std::optional<Value>& value, bool& doubtful) {
  if (!value || (slot && !(*slot == *value))) {
    doubtful = true;
    return;
  }
  slot = value;
}

// Every kludge mark in the text, not only one at a line start: a tosser
// that reads the text in pieces (crashmail's are 198 bytes) takes a mark
// at the start of a piece, in the middle of a long line, for a kludge. A
// kludge runs to the line end. One that begins like INTL or TOPT is read
// as that kludge and must have its exact form: a tosser may read more into
// it than we do.
Kludges readKludges(std::string_view text) {
  constexpr std::string_view intl = "INTL";
  constexpr std::string_view topt = "TOPT";
  Kludges kludges;
  for (std::size_t mark = text.find(kludgeMark); mark != std::string_view::npos && !kludges.doubtful;
       mark = text.find(kludgeMark, mark + 1)) {
    std::string_view kludge = text.substr(mark + 1);
    kludge = kludge.substr(0, kludge.find_first_of("\r\n"));
    if (kludge.starts_with(intl)) {
      keep(kludges.intl, parseIntl(kludge.substr(intl.size())), kludges.doubtful);
    } else if (kludge.starts_with(topt)) {
      keep(kludges.point, parseTopt(kludge.substr(topt.size())), kludges.doubtful);
    }
    // FMPT and every other kludge say nothing of the destination.
  }
  return kludges;
}

}  // namespace

std::optional<NodeAddress> parseNodeAddress(std::string_view text) {
  std::size_t at = 0;
  auto address = takeZoneNetNode(text, at);
  if (!address) return std::nullopt;
  if (takeByte(text, at, '.')) {
    const auto point = takeNumber(text, at);
    if (!point) return std::nullopt;
    address->point = *point;
  }
  if (at != text.size()) return std::nullopt;
  return address;
}

std::optional<NodeAddress> messageDestination(const MessageHeader& header, std::string_view text,
                                              bool textEnded) {
  if (text.size() > kludgeWindow) text = text.substr(0, kludgeWindow);
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) {
    text = text.substr(0, nul);
  } else if (!textEnded) {
    return std::nullopt;
  }
  const Kludges kludges = readKludges(text);
  if (kludges.doubtful) return std::nullopt;

  // What the tosser decided, where it stored it; a header without a zone
  // records no point either, unless it names one.
  NodeAddress destination;
  destination.net = headerWord(header, destinationNetOffset);
  destination.node = headerWord(header, destinationNodeOffset);
  destination.zone = headerWord(header, destinationZoneOffset);
  destination.point = headerWord(header, destinationPointOffset);
  const bool pointRecorded = destination.zone != 0 || destination.point != 0;
  // The header and the kludges must tell the same: where they differ, a
  // tosser read the message otherwise than we would.
  if (kludges.intl) {
    const NodeAddress& intl = *kludges.intl;
    if (intl.net != destination.net || intl.node != destination.node) return std::nullopt;
    if (destination.zone != 0 && intl.zone != destination.zone) return std::nullopt;
    destination.zone = intl.zone;
  }
  if (kludges.point) {
    if (pointRecorded && *kludges.point != destination.point) return std::nullopt;
    destination.point = *kludges.point;
  }
  return destination;
}

bool isForThisNode(const NodeAddress& destination, const std::vector<NodeAddress>& addresses) {
  for (const NodeAddress& address : addresses) {
    if (destination.zone != 0 && destination.zone != address.zone) continue;
    if (destination.net == address.net && destination.node == address.node && destination.point == address.point) {
      return true;
    }
  }
  return false;
}

}  // namespace dravolk::unsent
