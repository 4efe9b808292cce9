// The stored header at byte 0 of every message file: 190 bytes carried as
// they are, with meaning given only to the to-name and the attribute word.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "control/files.h"

namespace dravolk {

struct Run;  // control/run_context.h

inline constexpr std::size_t messageHeaderSize = 190;
inline constexpr std::size_t toNameOffset = 36;
inline constexpr std::size_t toNameFieldSize = 36;
inline constexpr std::size_t attributeOffset = 186;

namespace attribute {
inline constexpr std::uint16_t received = 4;
inline constexpr std::uint16_t sent = 8;
inline constexpr std::uint16_t local = 256;
}  // namespace attribute

struct MessageHeader {
  std::array<unsigned char, messageHeaderSize> bytes{};
};

// The whole 36-byte field, NUL and whatever follows it included.
std::string_view toNameField(const MessageHeader& header);

// Little-endian on every host.
std::uint16_t attributeWord(const MessageHeader& header);
void setAttributeWord(MessageHeader& header, std::uint16_t word);

// Bytes 0 to 189 of the file; a shorter file leaves the rest zero.
MessageHeader readMessageHeader(Run& run, FileNumber file);
// Replaces bytes 0 to 189 and nothing behind them.
void writeMessageHeader(Run& run, FileNumber file, const MessageHeader& header);

}  // namespace dravolk
