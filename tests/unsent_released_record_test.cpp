// dravolk-unsent's record of what it released: which stored messages are one
// netmail, what a record's bytes must be to be read as one, and the choices
// of a run over it. A copy taken for a new netmail is answered twice; a new
// netmail taken for a copy is never answered: the digest must see through
// what a tosser changes between two imports and nothing more, and a record
// that is not exactly one must never be read as one.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "unsent/released_record.h"

namespace dravolk::unsent {
namespace {

using namespace std::string_literals;
using Choice = ReleaseChoices::Choice;

// The word is stored low byte first: 280 is 0x0118, so 0x18 goes to the offset and 0x01 to the
// byte after it. Both bytes must lie inside the header, as nothing is checked here.
void setWord(MessageHeader& header, std::size_t offset, std::uint16_t value) {
  header.bytes[offset] = static_cast<unsigned char>(value & 0xFF);
  header.bytes[offset + 1] = static_cast<unsigned char>(value >> 8);
}

// Copies exactly the characters of the text and adds no NUL, so callers pass literals with "\0"
// and the s suffix, which keeps that NUL in the length. What stood behind stays: "Other\0" over
// "Request\0" leaves the old "t" after the new NUL.
void setField(MessageHeader& header, std::size_t offset, std::string_view text) {
  std::copy(text.begin(), text.end(), header.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

// A netmail to VORN at 2:280/1 from 2:280/2, as crashmail stores it.
MessageHeader tossedHeader() {
  MessageHeader header;
  setField(header, 0, "Sender\0"s);
  setField(header, 36, "VORN\0"s);
  setField(header, 72, "Request\0"s);
  // Nineteen characters and the NUL fill bytes 144 to 163 to the last, so the word at 164 follows
  // directly.
  setField(header, 144, "04 Jan 27  08:31:59\0"s);
  setWord(header, 166, 1);    // destination node
  setWord(header, 168, 2);    // origin node
  setWord(header, 172, 280);  // origin net
  setWord(header, 174, 280);  // destination net
  // The destination zone is at 176 and the origin zone at 178. The cases below also use the
  // points, destination at 180 and origin at 182.
  setWord(header, 176, 2);    // zones
  setWord(header, 178, 2);
  setWord(header, 186, 8 | 1);  // Sent, Private
  return header;
}

// The closing NUL is added as a character of the string, so that the text ends as a stored message
// does and a case can put bytes behind it.
const std::string withMsgid = "\x01INTL 2:280/1 2:280/2\r\x01MSGID: 2:280/2 3b58ff00\rsubscribe\r"s + '\0';
// The same text less its MSGID line, so that the digest has to tell netmails apart by their date
// and text instead.
const std::string withoutMsgid = "\x01INTL 2:280/1 2:280/2\rsubscribe\r"s + '\0';

ReleaseDigest digestOf(const MessageHeader& header, const std::string& text) { return releaseDigest(header, text); }

// Gives a different message for each number and the same digest whenever a number comes again. The
// low 16 bits become the origin node and the high 16 the origin point: 65537 gives node 1, point
// 1. The text has no MSGID, so the number in it counts too.
ReleaseDigest digestNumbered(unsigned number) {
  MessageHeader header = tossedHeader();
  setWord(header, 168, static_cast<std::uint16_t>(number));
  setWord(header, 182, static_cast<std::uint16_t>(number >> 16));
  return releaseDigest(header, "text " + std::to_string(number));
}

// Each case makes a second message from the first by one change and says if the digests must still
// agree. With a MSGID, the names, subject and origin address count beside it but the rest of the
// text does not; without one, the date and the text up to its NUL count as well.
TEST(ReleaseDigest, IsOneForTwoImportsOfANetmailAndTwoForTwoNetmails) {
  struct Case {
    const char* name;
    std::string text;  // of the first message; the second changes as below
    // A plain function pointer is enough because the lambdas capture nothing. Each edits the
    // second header and text in place.
    void (*change)(MessageHeader&, std::string&);
    bool same;
  };
  // The edits look up their place in the text with find, so the string sought must be there:
  // replace and insert throw when given npos. A replace of length 0 only inserts, as with the two
  // blanks put before the MSGID's value.
  const Case cases[] = {
      {"with a MSGID, stray bytes after each field's NUL", withMsgid,
       [](MessageHeader& h, std::string&) {
         // The first byte behind each NUL: "Sender" ends with its NUL at 6, "VORN" at 40 and
         // "Request" at 79. The date leaves no room in its field, so 164 is already the low byte
         // of the times read.
         for (std::size_t offset : {7, 41, 80, 164}) h.bytes[offset] = 0xA5;
       },
       true},
      {"with a MSGID, another attribute word, times read, cost and reply links", withMsgid,
       [](MessageHeader& h, std::string&) {
         // The attribute word goes from 9 to 1: Sent is gone and Private stays. A digest that took
         // this word in would change once a mark was cleared.
         setWord(h, 186, 1);
         setWord(h, 164, 3);
         setWord(h, 170, 9);
         setWord(h, 184, 12);
         setWord(h, 188, 13);
       },
       true},
      {"with the same MSGID, another text: one netmail by its MSGID", withMsgid,
       [](MessageHeader&, std::string& text) { text.replace(text.find("subscribe"), 9, "unsubscribe"); }, true},
      // crashwrite's MSGID is the second it was written: two netmails of
      // one second share it.
      {"the same MSGID to another name", withMsgid, [](MessageHeader& h, std::string&) { setField(h, 36, " vorn \0"s); },
       false},
      {"the same MSGID with another subject", withMsgid,
       [](MessageHeader& h, std::string&) { setField(h, 72, "Other\0"s); }, false},
      {"the same MSGID from another sender", withMsgid,
       [](MessageHeader& h, std::string&) { setField(h, 0, "Sendes\0"s); }, false},
      {"the same MSGID from another origin node", withMsgid, [](MessageHeader& h, std::string&) { setWord(h, 168, 3); },
       false},
      {"the same MSGID from another origin net", withMsgid, [](MessageHeader& h, std::string&) { setWord(h, 172, 281); },
       false},
      {"the same MSGID from another origin zone", withMsgid, [](MessageHeader& h, std::string&) { setWord(h, 178, 3); },
       false},
      {"the same MSGID from another origin point", withMsgid, [](MessageHeader& h, std::string&) { setWord(h, 182, 4); },
       false},
      {"another MSGID serial", withMsgid,
       [](MessageHeader&, std::string& text) { text.replace(text.find("3b58ff00"), 8, "3b58ff01"); }, false},
      {"the MSGID's blanks around its value", withMsgid,
       [](MessageHeader&, std::string& text) { text.replace(text.find("2:280/2 3b"), 0, "  "); }, true},
      {"without a MSGID, stray bytes after each field's NUL", withoutMsgid,
       [](MessageHeader& h, std::string&) {
         // The same places as in the case with a MSGID, tried again because the digest takes in
         // more of the message when there is none.
         for (std::size_t offset : {7, 41, 80, 164}) h.bytes[offset] = 0x5A;
       },
       true},
      {"without a MSGID, another attribute word", withoutMsgid, [](MessageHeader& h, std::string&) { setWord(h, 186, 0); },
       true},
      {"without a MSGID, bytes after the text's NUL", withoutMsgid,
       [](MessageHeader&, std::string& text) { text += "left over"; }, true},
      {"without a MSGID, another text", withoutMsgid,
       [](MessageHeader&, std::string& text) { text.replace(text.find("subscribe"), 9, "unsubscribe"); }, false},
      {"without a MSGID, another subject", withoutMsgid,
       [](MessageHeader& h, std::string&) { setField(h, 72, "Request 2\0"s); }, false},
      {"without a MSGID, another date", withoutMsgid,
       [](MessageHeader& h, std::string&) { setField(h, 144, "04 Jan 27  08:32:00\0"s); }, false},
      {"without a MSGID, another sender", withoutMsgid, [](MessageHeader& h, std::string&) { setField(h, 0, "Sendes\0"s); },
       false},
      {"without a MSGID, another origin", withoutMsgid, [](MessageHeader& h, std::string&) { setWord(h, 168, 3); }, false},
      {"without a MSGID, another destination point", withoutMsgid,
       [](MessageHeader& h, std::string&) { setWord(h, 180, 1); }, false},
      {"a name that runs into the next field is no other name", withoutMsgid,
       [](MessageHeader& h, std::string&) { setField(h, 0, "SenderVORN\0"s); }, false},
      {"a MSGID in the middle of a line is text: the texts differ", "x\x01MSGID: 2:280/2 1\rsubscribe\r"s,
       [](MessageHeader&, std::string& text) { text += "more"; }, false},
      {"a MSGID without a value is text: the texts differ", "\x01MSGID: \rsubscribe\r"s,
       [](MessageHeader&, std::string& text) { text += "more"; }, false},
      {"a MSGID at the end of a text without a line end", "\x01INTL 2:280/1 2:280/2\r\x01MSGID: 2:280/2 7"s,
       [](MessageHeader&, std::string& text) { text.insert(text.find("\x01MSGID"), "more\r"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MessageHeader first = tossedHeader();
    MessageHeader second = first;
    // The change works on a copy, since the first digest below still needs the text as the case
    // gives it.
    std::string text = c.text;
    c.change(second, text);
    // Comparing the two truths catches both errors: digests that differ where they must agree, and
    // digests that agree where they must differ.
    EXPECT_EQ(digestOf(first, c.text) == digestOf(second, text), c.same);
  }
}

// Writes the high half of each byte first, so 0xe3 becomes "e3" and 32 bytes become 64 lowercase
// digits, the form of the expected values below.
std::string hex(const std::array<unsigned char, 32>& digest) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : digest) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

TEST(ReleaseDigest, IsSha256) {
  // The standard's own examples, and lengths about the padding's edges.
  EXPECT_EQ(hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // 1000000 bytes are exactly 15625 blocks of 64, so this tries many blocks in a row and a bit
  // count of 8000000, which needs three bytes.
  EXPECT_EQ(hex(sha256(std::string(1000000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // Padding adds one byte and an eight-byte length. 55 + 1 + 8 is 64 and fits one block, 56 spills
  // into a second, and 64 fills a block and leaves the padding one of its own.
  EXPECT_EQ(hex(sha256(std::string(64, 'x'))), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c");
  EXPECT_EQ(hex(sha256(std::string(55, 'x'))), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072");
  EXPECT_EQ(hex(sha256(std::string(56, 'x'))), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e");
}

ReleasedRecord sampleRecord() {
  ReleasedRecord record;
  for (unsigned i = 0; i < 5; ++i) record.released.push_back(digestNumbered(i));
  record.pending.push_back({digestNumbered(10), "10.msg"});
  // A name of the greatest length allowed, so that the round trip also covers the upper edge of
  // the name's length byte.
  record.pending.push_back({digestNumbered(11), std::string(longestRecordedName, 'n')});
  return record;
}

TEST(ReleasedRecordBytes, ReadBackAsWritten) {
  // The empty record is tried too: no entries at all is a valid record, not a fault.
  for (const ReleasedRecord& record : {ReleasedRecord{}, sampleRecord()}) {
    std::string fault;
    const auto read = readReleasedRecord(releasedRecordBytes(record), fault);
    // This must stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(read) << fault;
    EXPECT_EQ(*read, record);
  }
}

// What a record must never be read as: anything but the bytes it wrote.
TEST(ReleasedRecordBytes, AnythingElseIsNoRecord) {
  const std::string good = releasedRecordBytes(sampleRecord());
  std::string countedTooMany = good;
  // Byte 8, right behind the eight-byte mark, is the low byte of the released count, so 5 becomes
  // 255. The checksum is left as it was, and the reader must report that before it trusts the
  // count.
  countedTooMany[8] = static_cast<char>(0xFF);
  struct Case {
    const char* name;
    std::string bytes;
    const char* fault;
  };
  // The faults expected show the order of the checks: a wrong mark is named though the checksum
  // would fail too, and so is too great a length. Byte 20 lies in the first released digest, and
  // flipping its lowest bit is sure to change it.
  const std::vector<Case> cases{
      {"empty", "", "not a record of released messages"},
      {"the mark alone", "DVUNSRC1", "not a record of released messages"},
      {"another version", "DVUNSRC2" + good.substr(8), "not a record of released messages"},
      {"text", "2:280/2 3b58ff00\n", "not a record of released messages"},
      {"a byte changed", good.substr(0, 20) + static_cast<char>(good[20] ^ 1) + good.substr(21),
       "its checksum does not match"},
      {"cut short by a byte", good.substr(0, good.size() - 1), "its checksum does not match"},
      {"a byte more", good + "x", "its checksum does not match"},
      {"a count of more than it holds", countedTooMany, "its checksum does not match"},
      {"longer than a record can be", "DVUNSRC1" + std::string(longestReleasedRecord(), '\0'),
       "longer than a record can be"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh string for each case, so that a fault left by the case before cannot pass for this
    // one's.
    std::string fault;
    EXPECT_FALSE(readReleasedRecord(c.bytes, fault));
    EXPECT_EQ(fault, c.fault);
  }
}

// A body with its checksum after it, as a writer with a fault, or a hand,
// could make it.
std::string sealed(std::string body) {
  // The checksum is the first 16 of the 32 bytes of SHA-256 over all that stands before it. With
  // it right, a bad body gets past that check and must be caught by the checks of counts and
  // entries.
  const auto sum = sha256(body);
  return body + std::string(reinterpret_cast<const char*>(sum.data()), 16);
}

// Builds the 16 bytes a record opens with: the mark, then the released and the pending count, four
// bytes each, low byte first. counts(1, 0) ends in 01 00 00 00 00 00 00 00.
std::string counts(std::uint32_t released, std::uint32_t pending) {
  std::string bytes = "DVUNSRC1";
  for (const std::uint32_t value : {released, pending}) {
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(value >> shift);
  }
  return bytes;
}

TEST(ReleasedRecordBytes, ABodyThatIsNoRecordFailsBehindAGoodChecksum) {
  // An entry's digest takes 16 bytes. Their values do not matter here, as the reader has nothing
  // to compare them with.
  const std::string digest(16, 'd');
  struct Case {
    const char* name;
    std::string bytes;
    // Null means that the bytes must be read as a record. That case shows that the others fail by
    // their own fault and not by the way they are built.
    const char* fault;
  };
  // A pending entry is a digest, a length byte and the name. The literals are split after \x06 and
  // \xFF because a hex escape would swallow the digits or letters that follow. 0x80000000 twice
  // adds up to 0 in 32 bits, so a sum taken in that width would let those counts through.
  const Case cases[] = {
      {"the bytes a writer makes", sealed(counts(1, 1) + digest + digest + "\x06" "10.msg"), nullptr},
      {"more released than a record holds", sealed(counts(releasedRecordCapacity + 1, 0)),
       "it counts more entries than a record holds"},
      {"more pending than a record holds", sealed(counts(0, 0xFFFFFFFF)), "it counts more entries than a record holds"},
      {"counts whose sum wraps", sealed(counts(0x80000000, 0x80000000)), "it counts more entries than a record holds"},
      {"more released and pending than a record holds",
       sealed(counts(releasedRecordCapacity / 2 + 1, releasedRecordCapacity / 2)),
       "it counts more entries than a record holds"},
      {"fewer released than counted", sealed(counts(2, 0) + digest), "it ends within its entries"},
      {"fewer pending than counted", sealed(counts(0, 2) + digest + "\x01" "x"), "it ends within its entries"},
      {"a pending entry cut in its digest", sealed(counts(0, 1) + digest.substr(0, 7)), "it ends within its entries"},
      {"a name of length 0", sealed(counts(0, 1) + digest + std::string(1, '\0')), "it holds a name that is none"},
      {"a name longer than what follows", sealed(counts(0, 1) + digest + "\xFF" "abc"),
       "it holds a name that is none"},
      {"bytes after the entries", sealed(counts(1, 0) + digest + "x"), "it holds more than its entries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string fault;
    const auto read = readReleasedRecord(c.bytes, fault);
    if (c.fault == nullptr) {
      EXPECT_TRUE(read) << fault;
    } else {
      EXPECT_FALSE(read);
      EXPECT_EQ(fault, c.fault);
    }
  }
}

TEST(ReleasedRecordBytes, RandomAndCutBytesNeverPass) {
  const std::string good = releasedRecordBytes(sampleRecord());
  std::string fault;
  // Tries every shorter length, from no bytes at all to one byte less than the whole.
  for (std::size_t length = 0; length < good.size(); ++length) {
    EXPECT_FALSE(readReleasedRecord(good.substr(0, length), fault)) << length;
  }
  // The seed is fixed, so a failing round comes out the same on every run.
  std::mt19937 random(27);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes = good;
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < changes; ++i) bytes[random() % bytes.size()] = static_cast<char>(random());
    // A random byte can equal the one it replaces, which may leave the record as it was. That one
    // is valid and must not count as a failure.
    if (bytes == good) continue;
    EXPECT_FALSE(readReleasedRecord(bytes, fault)) << round;
  }
}

TEST(ReleaseChoices, ReleaseEachNetmailOnce) {
  // At the start a is released, b and d are pending under their names, and c is unknown.
  const ReleaseDigest a = digestNumbered(1), b = digestNumbered(2), c = digestNumbered(3), d = digestNumbered(4);
  ReleasedRecord record;
  record.released = {a};
  record.pending = {{b, "5.msg"}, {d, "9.msg"}};
  ReleaseChoices choices(record);
  struct Step {
    const char* name;
    ReleaseDigest digest;
    const char* message;
    Choice choice;
  };
  // The steps share one object, so their order matters. Turning b away under 3.msg must not use it
  // up: 5.msg is still released after that, and only then is b a copy under its own name as well.
  const Step steps[] = {
      {"released by an earlier run", a, "2.msg", Choice::copy},
      {"a pending release under another name: a copy", b, "3.msg", Choice::copy},
      {"a pending release under its own name: not yet cleared", b, "5.msg", Choice::release},
      {"new", c, "6.msg", Choice::release},
      {"chosen in this run already", c, "7.msg", Choice::copy},
      {"chosen in this run already, under its own name again", b, "5.msg", Choice::copy},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(choices.choose(step.digest, step.message), step.choice);
  }
  // A message counts as chosen only by name and digest together: 6.msg was chosen with c, so
  // asking for it with b is false, and 3.msg was only ever a copy.
  EXPECT_TRUE(choices.chosen("5.msg", b));
  EXPECT_TRUE(choices.chosen("6.msg", c));
  EXPECT_FALSE(choices.chosen("6.msg", b));
  EXPECT_FALSE(choices.chosen("3.msg", b));
  ASSERT_TRUE(choices.mustWrite());
  // d was not found Sent under 9.msg: that run cleared it.
  const ReleasedRecord before = choices.beforeClearing();
  EXPECT_EQ(before.released, (std::vector<ReleaseDigest>{a, d}));
  // Pending now holds what this run chose, in the order chosen, with b kept under its old name and
  // c added.
  EXPECT_EQ(before.pending, (std::vector<PendingRelease>{{b, "5.msg"}, {c, "6.msg"}}));
  // 6.msg was gone or changed when its mark was to be cleared: forgotten.
  const ReleasedRecord after = choices.afterClearing({"5.msg"});
  // Only the names handed in move to released, behind those already there. c is then in neither
  // list, so a later run would take it as new.
  EXPECT_EQ(after.released, (std::vector<ReleaseDigest>{a, d, b}));
  EXPECT_TRUE(after.pending.empty());
}

TEST(ReleaseChoices, AFullRecordDropsItsOldest) {
  ReleasedRecord record;
  for (unsigned i = 0; i < 4; ++i) record.released.push_back(digestNumbered(i));
  ReleaseChoices choices(record, 4);
  // Digest 0 is still known while choosing, though it is dropped below. Being met again does not
  // make it any younger.
  EXPECT_EQ(choices.choose(digestNumbered(0), "1.msg"), Choice::copy);
  EXPECT_EQ(choices.choose(digestNumbered(7), "2.msg"), Choice::release);
  EXPECT_EQ(choices.choose(digestNumbered(8), "3.msg"), Choice::release);
  const ReleasedRecord before = choices.beforeClearing();
  // Pending entries count against the capacity: two of them leave room for two of the four
  // released, so 0 and 1 go from the front, where the oldest stand.
  EXPECT_EQ(before.released, (std::vector<ReleaseDigest>{digestNumbered(2), digestNumbered(3)}));
  EXPECT_EQ(before.pending.size(), 2u);
  const ReleasedRecord after = choices.afterClearing({"2.msg", "3.msg"});
  EXPECT_EQ(after.released, (std::vector<ReleaseDigest>{digestNumbered(2), digestNumbered(3), digestNumbered(7),
                                                         digestNumbered(8)}));
  std::string fault;
  // The reader is given the same capacity, and a record that fills it exactly must still be read.
  EXPECT_TRUE(readReleasedRecord(releasedRecordBytes(after), fault, 4)) << fault;
  // The full capacity, written and read back.
  ReleasedRecord full;
  for (unsigned i = 0; i < releasedRecordCapacity; ++i) full.released.push_back(digestNumbered(i));
  const std::string bytes = releasedRecordBytes(full);
  // The fixed 32 bytes are the mark (8), the two counts (8) and the checksum (16); each released
  // digest adds 16.
  EXPECT_EQ(bytes.size(), 32 + 16 * releasedRecordCapacity);
  const auto read = readReleasedRecord(bytes, fault);
  ASSERT_TRUE(read) << fault;
  ReleaseChoices fullChoices(*read);
  EXPECT_EQ(fullChoices.choose(digestNumbered(0), "1.msg"), Choice::copy);
  // The loop above stopped one short of this number, so its digest is new to the record.
  EXPECT_EQ(fullChoices.choose(digestNumbered(releasedRecordCapacity), "2.msg"), Choice::release);
  // Called here without beforeClearing, so its result must not depend on that call. One digest
  // comes in at the back and digest 0 falls off the front.
  const ReleasedRecord next = fullChoices.afterClearing({"2.msg"});
  EXPECT_EQ(next.released.size(), releasedRecordCapacity);
  EXPECT_EQ(next.released.front(), digestNumbered(1));
  EXPECT_EQ(next.released.back(), digestNumbered(releasedRecordCapacity));
}

TEST(ReleaseChoices, ARunChoosesNoMoreThanTheRecordHolds) {
  // Room stays for an earlier pending release not yet met: it is the one
  // message whose mark may still be set, and must never be dropped.
  ReleasedRecord record;
  record.pending = {{digestNumbered(1), "9.msg"}};
  // Of the two places one is held for digest 1, which leaves a single one for new netmails: 2
  // takes it, 3 is refused as full, and 1 still gets its own afterwards.
  ReleaseChoices choices(record, 2);
  EXPECT_EQ(choices.choose(digestNumbered(2), "2.msg"), Choice::release);
  EXPECT_EQ(choices.choose(digestNumbered(3), "3.msg"), Choice::full);
  EXPECT_EQ(choices.choose(digestNumbered(1), "9.msg"), Choice::release);
  // Both places are taken by now, yet the answer is unrecordable and not full: a name one
  // character too long is refused for its length first.
  EXPECT_EQ(choices.choose(digestNumbered(4), std::string(longestRecordedName + 1, 'n')), Choice::unrecordable);
  const ReleasedRecord before = choices.beforeClearing();
  EXPECT_TRUE(before.released.empty());
  EXPECT_EQ(before.pending.size(), 2u);
  ReleaseChoices untouched(ReleasedRecord{});
  // With nothing pending and nothing chosen the record would not change, so there is nothing to
  // write.
  EXPECT_FALSE(untouched.mustWrite());
}

}  // namespace
}  // namespace dravolk::unsent
