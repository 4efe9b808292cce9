// dravolk-unsent's rule of where a tossed netmail goes: the header's net,
// node, zone and point, the INTL and TOPT kludges of its text, and the
// node's own addresses. Transit mail that passes for the node's would reach the robot;
// the node's mail that passes for transit would only wait, so every doubt
// must fall on the side of "not this node".
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "unsent/destination_address.h"

namespace dravolk::unsent {
namespace {

using namespace std::string_literals;

void setWord(MessageHeader& header, std::size_t offset, std::uint16_t value) {
  header.bytes[offset] = static_cast<unsigned char>(value & 0xFF);
  header.bytes[offset + 1] = static_cast<unsigned char>(value >> 8);
}

// A header as a writer that leaves the zone and point out writes it.
MessageHeader headerTo(std::uint16_t net, std::uint16_t node) {
  MessageHeader header;
  setWord(header, destinationNetOffset, net);
  setWord(header, destinationNodeOffset, node);
  return header;
}

// A header as crashmail stores it: the zone and point it decided too.
MessageHeader storedHeaderTo(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point = 0) {
  MessageHeader header = headerTo(net, node);
  setWord(header, destinationZoneOffset, zone);
  setWord(header, destinationPointOffset, point);
  return header;
}

NodeAddress address(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point = 0) {
  return {zone, net, node, point};
}

TEST(UnsentNodeAddress, ParsesOnlyTheWholeForm) {
  struct Case {
    const char* text;
    std::optional<NodeAddress> expected;
  };
  const Case cases[] = {
      {"2:999/1", address(2, 999, 1)},
      {"2:999/1.7", address(2, 999, 1, 7)},
      {"65535:65535/65535.65535", address(65535, 65535, 65535, 65535)},
      {"1:0/0", address(1, 0, 0)},
      {"02:0999/01", address(2, 999, 1)},
      {"0:999/1", std::nullopt},  // no zone 0
      {"65536:1/1", std::nullopt},
      {"2:999/65536", std::nullopt},
      {"2:999/1.65536", std::nullopt},
      {"2:999/99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"999/1", std::nullopt},
      {"2:999", std::nullopt},
      {"2:999/", std::nullopt},
      {"2:/1", std::nullopt},
      {":999/1", std::nullopt},
      {"2:999/1.", std::nullopt},
      {"2:999/1 ", std::nullopt},
      {" 2:999/1", std::nullopt},
      {"2:999/1@fidonet", std::nullopt},
      {"2:999/1.0.0", std::nullopt},
      {"+2:999/1", std::nullopt},
      {"2:-999/1", std::nullopt},
      {"2:999/1x", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseNodeAddress(c.text), c.expected) << "'" << c.text << "'";
  }
}

TEST(UnsentDestination, ComesFromTheHeaderThenIntlThenTopt) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<NodeAddress> expected;
  };
  // The header says 999/1 and nothing of zone and point.
  const std::string intl = "\x01INTL 1:999/1 2:999/2\r";
  const Case cases[] = {
      {"header only", "Hello robot.\r", address(0, 999, 1)},
      {"empty text", "", address(0, 999, 1)},
      {"INTL gives the zone", intl + "Hello.\r", address(1, 999, 1)},
      {"INTL as crashmail stores it", "\x01INTL 2:999/1 2:999/2\r\x01MSGID: 2:999/2.0 2e3dff00\rhello robot\r",
       address(2, 999, 1)},
      {"TOPT gives the point", "\x01TOPT 7\rHello.\r", address(0, 999, 1, 7)},
      {"TOPT with INTL", intl + "\x01TOPT 12\r", address(1, 999, 1, 12)},
      {"TOPT 0", "\x01TOPT 0\r", address(0, 999, 1, 0)},
      {"FMPT says nothing", "\x01" "FMPT 3\r", address(0, 999, 1)},
      {"a malformed FMPT says nothing either", "\x01" "FMPT three\r", address(0, 999, 1)},
      {"other kludges pass", "\x01MSGID: 2:999/2 1234abcd\r\x01PID: X\r" + intl, address(1, 999, 1)},
      {"the same INTL twice", intl + intl, address(1, 999, 1)},
      {"the same TOPT twice", "\x01TOPT 4\r\x01TOPT 4\r", address(0, 999, 1, 4)},
      {"lines ending in LF", "\x01INTL 1:999/1 2:999/2\n\x01TOPT 2\n", address(1, 999, 1, 2)},
      {"lines ending in CR LF", "\x01INTL 1:999/1 2:999/2\r\n\x01TOPT 2\r\n", address(1, 999, 1, 2)},
      {"last line without an end", "\x01INTL 1:999/1 2:999/2", address(1, 999, 1)},
      {"a kludge inside a line counts", "see \x01INTL 1:999/1 2:999/2\r", address(1, 999, 1)},
      {"a TOPT inside a line counts", std::string(198, 'x') + "\x01TOPT 5\r", address(0, 999, 1, 5)},
      {"INTL without its mark is text", "INTL 1:234/5 2:999/2\r", address(0, 999, 1)},
      {"TOPT without its mark is text", "TOPT 5\r", address(0, 999, 1)},
      {"after the NUL nothing counts", "Hi.\r\0\x01INTL 1:234/5 2:999/2\r"s, address(0, 999, 1)},
      {"8-bit text around the kludges", "\x8D\xE0\xA5\xE2\r\x01INTL 1:999/1 2:999/2\r\xFF\x81\x01TOPT 9\r\x8D\r",
       address(1, 999, 1, 9)},
      // Doubt: the destination cannot be told, so it is no address of ours.
      {"INTL to another net and node than the header's", "\x01INTL 1:234/5 2:999/2\r", std::nullopt},
      {"INTL to another node", "\x01INTL 1:999/2 2:999/2\r", std::nullopt},
      {"INTL to another net", "\x01INTL 1:998/1 2:999/2\r", std::nullopt},
      {"a disagreeing INTL inside a line", std::string(198, 'x') + "\x01INTL 3:280/1 2:999/2\r", std::nullopt},
      {"a second INTL inside a line", intl + std::string(198, 'x') + "\x01INTL 3:999/1 2:999/2\r", std::nullopt},
      {"a second TOPT inside a line", "\x01TOPT 1\rsee \x01TOPT 2\r", std::nullopt},
      {"a malformed INTL inside a line", "see \x01INTL 3:280/1\r", std::nullopt},
      {"a kludge run into the next", "x\x01TOPT 5\x01INTL 1:999/1 2:999/2\r", std::nullopt},
      {"INTL without addresses", "\x01INTL\r", std::nullopt},
      {"INTL with one address", "\x01INTL 1:999/1\r", std::nullopt},
      {"INTL with three addresses", "\x01INTL 1:999/1 2:999/2 3:1/1\r", std::nullopt},
      {"INTL with a point", "\x01INTL 1:999/1.1 2:999/2\r", std::nullopt},
      {"INTL with a domain", "\x01INTL 1:999/1@fidonet 2:999/2@fidonet\r", std::nullopt},
      {"INTL without a zone", "\x01INTL 999/1 999/2\r", std::nullopt},
      {"INTL to zone 0", "\x01INTL 0:999/1 2:999/2\r", std::nullopt},
      {"INTL with a number too big", "\x01INTL 1:999/65536 2:999/2\r", std::nullopt},
      {"INTL with two blanks", "\x01INTL  1:999/1 2:999/2\r", std::nullopt},
      {"INTL with a trailing blank", "\x01INTL 1:999/1 2:999/2 \r", std::nullopt},
      {"INTL with a tab", "\x01INTL\t1:999/1 2:999/2\r", std::nullopt},
      {"INTL with a colon", "\x01INTL: 1:999/1 2:999/2\r", std::nullopt},
      {"INTL run into its name", "\x01INTL1:999/1 2:999/2\r", std::nullopt},
      {"INTL with letters", "\x01INTL 1:9x9/1 2:999/2\r", std::nullopt},
      {"INTL with a negative net", "\x01INTL 1:-999/1 2:999/2\r", std::nullopt},
      {"INTL with an 8-bit byte", "\x01INTL 1:999/1\xA0 2:999/2\r", std::nullopt},
      {"INTL cut by the NUL", "\x01INTL 1:999/1\0 2:999/2\r"s, std::nullopt},
      {"two INTL that differ", intl + "\x01INTL 2:999/1 2:999/2\r", std::nullopt},
      {"TOPT without a point", "\x01TOPT\r", std::nullopt},
      {"TOPT with letters", "\x01TOPT seven\r", std::nullopt},
      {"TOPT too big", "\x01TOPT 65536\r", std::nullopt},
      {"TOPT with two numbers", "\x01TOPT 1 2\r", std::nullopt},
      {"two TOPT that differ", "\x01TOPT 1\r\x01TOPT 2\r", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(messageDestination(headerTo(999, 1), c.text, true), c.expected) << c.name;
  }
}

// What crashmail decided, in the header's zone and point, counts as much as
// the kludges: it names the destination where no kludge does, and a kludge
// that says otherwise means a tosser read the text otherwise than we do.
TEST(UnsentDestination, CountsTheZoneAndPointTheTosserStored) {
  struct Case {
    const char* name;
    MessageHeader header;
    std::string text;
    std::optional<NodeAddress> expected;
  };
  const std::string intl = "\x01INTL 2:999/1 2:999/2\r";
  const Case cases[] = {
      {"the zone without a kludge", storedHeaderTo(3, 999, 1), "Hello.\r", address(3, 999, 1)},
      {"the zone and point without a kludge", storedHeaderTo(2, 999, 1, 5), "Hello.\r", address(2, 999, 1, 5)},
      {"a point without a zone", storedHeaderTo(0, 999, 1, 5), "Hello.\r", address(0, 999, 1, 5)},
      {"an INTL that agrees", storedHeaderTo(2, 999, 1), intl, address(2, 999, 1)},
      {"a TOPT that agrees", storedHeaderTo(2, 999, 1, 5), intl + "\x01TOPT 5\r", address(2, 999, 1, 5)},
      {"a TOPT inside a line that agrees", storedHeaderTo(2, 999, 1, 5), intl + std::string(198, 'x') + "\x01TOPT 5\r",
       address(2, 999, 1, 5)},
      {"TOPT 0 and point 0", storedHeaderTo(2, 999, 1), "\x01TOPT 0\r", address(2, 999, 1)},
      {"an INTL of another zone", storedHeaderTo(3, 999, 1), intl, std::nullopt},
      {"an INTL of another net", storedHeaderTo(3, 280, 1), intl + std::string(198, 'x') + "\x01INTL 3:280/1 2:999/2\r",
       std::nullopt},
      {"a TOPT the tosser did not take", storedHeaderTo(2, 999, 1), intl + std::string(300, 'x') + "\x01TOPT 5\r",
       std::nullopt},
      {"a TOPT of another point", storedHeaderTo(2, 999, 1, 5), "\x01TOPT 6\r", std::nullopt},
      {"a point and a TOPT 0", storedHeaderTo(2, 999, 1, 5), "\x01TOPT 0\r", std::nullopt},
      {"a point without a zone and a TOPT of another", storedHeaderTo(0, 999, 1, 5), "\x01TOPT 6\r", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(messageDestination(c.header, c.text, true), c.expected) << c.name;
  }
}

TEST(UnsentDestination, ThisNodesAddressesAgainstWhatTheTosserStored) {
  // The three ways transit mail passed for the node's: a point, an INTL
  // after crashmail's first piece of text, a packet from another zone.
  const std::vector<NodeAddress> node{address(2, 999, 1)};
  const std::string intl = "\x01INTL 2:999/1 2:999/2\r";
  const auto verdict = [&](const MessageHeader& header, const std::string& text) {
    const auto destination = messageDestination(header, text, true);
    return destination && isForThisNode(*destination, node);
  };
  EXPECT_FALSE(verdict(storedHeaderTo(2, 999, 1, 5), intl + std::string(198, 'x') + "\x01TOPT 5\r"));
  EXPECT_FALSE(verdict(storedHeaderTo(3, 280, 1), intl + std::string(198, 'x') + "\x01INTL 3:280/1 2:999/2\r"));
  EXPECT_FALSE(verdict(storedHeaderTo(3, 999, 1), "\x01MSGID: 3:280/2 3b53cd00\rhello\r"));
  EXPECT_TRUE(verdict(storedHeaderTo(2, 999, 1), intl + "hello\r"));
  EXPECT_TRUE(verdict(headerTo(999, 1), "hello\r"));
}

TEST(UnsentDestination, HeaderWordsAreLittleEndianAndUnsigned) {
  EXPECT_EQ(messageDestination(headerTo(0x1234, 0xFFFF), "", true), address(0, 0x1234, 0xFFFF));
}

TEST(UnsentDestination, ReadsNoFurtherThanItsWindow) {
  const MessageHeader header = headerTo(999, 1);
  const std::string intl = "\x01INTL 1:999/1 2:999/2\r";
  std::string filler(kludgeWindow - intl.size() - 2, 'x');
  filler += '\r';
  // The INTL line and then the NUL end exactly at the window's last byte.
  const std::string fitting = filler + intl;
  ASSERT_EQ(fitting.size() + 1, kludgeWindow);
  EXPECT_EQ(messageDestination(header, fitting + '\0', false), address(1, 999, 1));
  // The same text with the file ending there, without a NUL.
  EXPECT_EQ(messageDestination(header, fitting, true), address(1, 999, 1));
  // A text that goes on past the window may hold an INTL further on.
  EXPECT_EQ(messageDestination(header, fitting + 'x', false), std::nullopt);
  EXPECT_EQ(messageDestination(header, std::string(kludgeWindow, 'x'), false), std::nullopt);
  // What a caller hands in beyond the window is not read: a NUL there does
  // not end the text within it.
  EXPECT_EQ(messageDestination(header, fitting + "x\0", false), std::nullopt);
  // A text without a NUL that the file ends is read to its end.
  EXPECT_EQ(messageDestination(header, "Hello.\r\x01TOPT 3", true), address(0, 999, 1, 3));
}

TEST(UnsentDestination, MatchesTheNodesAddresses) {
  const std::vector<NodeAddress> node{address(2, 999, 1), address(2, 999, 1, 5), address(21, 1, 100)};
  struct Case {
    NodeAddress destination;
    bool expected;
  };
  const Case cases[] = {
      {address(2, 999, 1), true},
      {address(2, 999, 1, 5), true},
      {address(21, 1, 100), true},
      {address(0, 999, 1), true},      // zone unknown: net and node decide
      {address(0, 1, 100), true},
      {address(3, 999, 1), false},     // zone mismatch
      {address(2, 1, 100), false},     // the net/node of another of our zones
      {address(2, 999, 3), false},     // transit
      {address(2, 998, 1), false},
      {address(2, 999, 1, 6), false},  // another point
      {address(21, 1, 100, 1), false}, // no point given: point 0 only
      {address(0, 999, 1, 6), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isForThisNode(c.destination, node), c.expected)
        << c.destination.zone << ":" << c.destination.net << "/" << c.destination.node << "."
        << c.destination.point;
  }
  EXPECT_FALSE(isForThisNode(address(2, 999, 1), {}));
}

}  // namespace
}  // namespace dravolk::unsent
