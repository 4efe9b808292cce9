// The stored header on real files: zero-filled short reads, a write that
// replaces exactly 190 bytes, and the two fields the program reads.
#include <gtest/gtest.h>

#include "control/files.h"
#include "control/run_context.h"
#include "scan/message_header.h"
#include "support/netmail_files.h"
#include "support/program_run.h"

namespace dravolk {
namespace {

using testing::readFileBytes;
using testing::writeFileBytes;

// Bytes that differ from their neighbours, so that a shifted or partial
// copy shows.
std::string patternBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // The values run from 1 to 251 and are never zero, so a zero in a header read back can only come
  // from the filling. Seed 3 gives 4, 11, 18 and so on; different seeds keep header bytes and file
  // bytes apart.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed) % 251 + 1);
  return bytes;
}

class MessageHeaderTest : public ::testing::Test {
 protected:
  // Puts the bytes on disk as 1.MSG and reads the header back through the program's own open, read
  // and close.
  MessageHeader readFile(const std::string& bytes) {
    writeFileBytes(directory_ / "1.MSG", bytes);
    const FileNumber file = openFileChecked(host_.run(), "1.MSG", OpenMode::reading);
    MessageHeader header = readMessageHeader(host_.run(), file);
    closeFileChecked(host_.run(), file);
    return header;
  }

  // Returns the whole file after the header is written over it, read only once the file is closed.
  // Update mode is needed because the old bytes past the header must survive the opening.
  std::string writeOver(const std::string& bytes, const MessageHeader& header) {
    writeFileBytes(directory_ / "1.MSG", bytes);
    const FileNumber file = openFileChecked(host_.run(), "1.MSG", OpenMode::update);
    writeMessageHeader(host_.run(), file, header);
    closeFileChecked(host_.run(), file);
    return readFileBytes(directory_ / "1.MSG");
  }

  // The order of these members matters: the directory must exist before it is entered, and it is
  // left again before it is removed. The tests open 1.MSG by its bare name and so depend on being
  // inside it.
  testing::TempDir directory_;
  testing::WorkingDirectory inDirectory_{directory_.path()};
  testing::FreshHostFileSystem host_;
};

TEST_F(MessageHeaderTest, ReadsTheFirst190BytesAndZeroFillsAShortFile) {
  // The sizes lie on both sides of 190, with the empty file as the extreme case.
  for (std::size_t size : {0, 1, 100, 189, 190, 191, 4000}) {
    SCOPED_TRACE(size);
    const std::string file = patternBytes(size, 3);
    std::string expected = file.substr(0, std::min<std::size_t>(size, 190));
    expected.resize(190, '\0');
    const MessageHeader header = readFile(file);
    EXPECT_EQ(std::string(header.bytes.begin(), header.bytes.end()), expected);
  }
}

TEST_F(MessageHeaderTest, AHundredByteFileKeepsItsNameAndReadsAttributeZero) {
  // The attribute word 0xFFFF sits at bytes 186 and 187, which the cut to 100 bytes removes, so a
  // result of 0 shows the filling. The name field ends at byte 71 and survives.
  const MessageHeader header = readFile(testing::messageHeaderBytes("VORN", 0xFFFF).substr(0, 100));
  EXPECT_EQ(toNameField(header).substr(0, 5), std::string_view("VORN\0", 5));
  EXPECT_EQ(attributeWord(header), 0);
}

TEST_F(MessageHeaderTest, WritesExactly190BytesAtTheStart) {
  MessageHeader header;
  const std::string headerBytes = patternBytes(190, 11);
  std::copy(headerBytes.begin(), headerBytes.end(), header.bytes.begin());
  // A short file grows to 190 bytes; the text of a longer one is never touched.
  for (std::size_t size : {0, 100, 189, 190, 191, 600}) {
    SCOPED_TRACE(size);
    const std::string file = patternBytes(size, 5);
    // A file of 191 bytes keeps its one byte of text, while one of 0, 100 or 189 bytes ends up
    // exactly 190 long.
    const std::string expected = headerBytes + (size > 190 ? file.substr(190) : "");
    EXPECT_EQ(writeOver(file, header), expected);
  }
}

TEST_F(MessageHeaderTest, ReadAndWriteBackLeavesTheFileAsItWas) {
  // The explicit length 12 keeps the bytes after the zero, which a plain literal would lose. They
  // must survive the round trip as well.
  const std::string file = testing::messageHeaderBytes(std::string("VORN\0\x7f\x01stray", 12), 0x0111) +
                           "The text.\r\n\x1a";
  writeFileBytes(directory_ / "1.MSG", file);
  const FileNumber input = openFileChecked(host_.run(), "1.MSG", OpenMode::update);
  // The inner read finishes before the write begins and has already gone through the header, so
  // the write must return to the start of the file by itself.
  writeMessageHeader(host_.run(), input, readMessageHeader(host_.run(), input));
  closeFileChecked(host_.run(), input);
  EXPECT_EQ(readFileBytes(directory_ / "1.MSG"), file);
}

TEST(MessageHeaderFields, AttributeWordIsLittleEndianAndTouchesOnlyItsTwoBytes) {
  MessageHeader header;
  for (std::size_t i = 0; i < header.bytes.size(); ++i) header.bytes[i] = static_cast<unsigned char>(i);
  // Each byte holds its own index, so the low byte is 186 and the high byte 187, which gives
  // 48058. Swapped bytes would give another number.
  EXPECT_EQ(attributeWord(header), 186 + 187 * 256);
  const MessageHeader before = header;
  setAttributeWord(header, 0x8115);
  EXPECT_EQ(header.bytes[186], 0x15);
  EXPECT_EQ(header.bytes[187], 0x81);
  EXPECT_EQ(attributeWord(header), 0x8115);
  for (std::size_t i = 0; i < header.bytes.size(); ++i) {
    if (i != 186 && i != 187) {
      EXPECT_EQ(header.bytes[i], before.bytes[i]) << "byte " << i;
    }
  }
}

TEST(MessageHeaderFields, ToNameFieldIsTheWhole36ByteField) {
  const std::string bytes = testing::messageHeaderBytes(std::string("VORN\0junk", 9), 0);
  MessageHeader header;
  std::copy(bytes.begin(), bytes.end(), header.bytes.begin());
  // The field is bytes 36 to 71, and the view does not stop at the zero: the junk after VORN
  // belongs to it.
  EXPECT_EQ(toNameField(header), std::string_view(bytes).substr(36, 36));
}

}  // namespace
}  // namespace dravolk
