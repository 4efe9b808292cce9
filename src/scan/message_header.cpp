/*
 * Moves the header between file and memory as raw bytes; the attribute word is decoded and patched
 * in place, so reading, changing and writing back keeps the other bytes as read.
 */
#include "scan/message_header.h"

namespace dravolk {

// The view points into header.bytes and must not outlive the header.
std::string_view toNameField(const MessageHeader& header) {
  return {reinterpret_cast<const char*>(header.bytes.data() + toNameOffset), toNameFieldSize};
}

std::uint16_t attributeWord(const MessageHeader& header) {
  // Bytes 4 and 1 at offsets 186 and 187 give 4 + 256 = 260: received and local.
  return static_cast<std::uint16_t>(header.bytes[attributeOffset] |
                                    (header.bytes[attributeOffset + 1] << 8));
}

void setAttributeWord(MessageHeader& header, std::uint16_t word) {
  header.bytes[attributeOffset] = static_cast<unsigned char>(word & 0xFF);
  header.bytes[attributeOffset + 1] = static_cast<unsigned char>(word >> 8);
}

MessageHeader readMessageHeader(Run& run, FileNumber file) {
  MessageHeader header;
  readRecord(run, file, 0, header.bytes.data(), header.bytes.size());
  return header;
}

void writeMessageHeader(Run& run, FileNumber file, const MessageHeader& header) {
  writeRecord(run, file, 0, header.bytes.data(), header.bytes.size());
}

}  // namespace dravolk
