/*
 * Identifies stored messages by a digest of their header and text, and decides from a checksummed
 * record whether a message is released or only copied. A record read by readReleasedRecord goes
 * into ReleaseChoices, and choose is then asked about one message at a time. beforeClearing gives
 * the record with the chosen messages still pending, and afterClearing gives the one in which
 * those actually cleared count as released. Both build on what choose has gathered, so the
 * choosing must be finished first. A pending entry left by a run that got no further lets the next
 * run release that message again under the same name. Nothing here reads or writes a file: records
 * go in and out as bytes.
 */
#include "unsent/released_record.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace dravolk::unsent {

namespace {

// SHA-256 (FIPS 180-4), for a digest no sender can aim at another message.
class Sha256 {
 public:
  // Between calls filled_ stays below 64, because a full block is compressed at once. How the
  // input is cut into calls does not change the digest, so callers must mark the borders between
  // fields themselves.
  void add(std::string_view bytes) {
    for (const char c : bytes) {
      block_[filled_++] = static_cast<unsigned char>(c);
      if (filled_ == block_.size()) {
        compress();
        filled_ = 0;
      }
    }
    length_ += bytes.size();
  }
  // Ends the hash and uses the object up: filled_ is left at 64, so nothing may be added
  // afterwards.
  std::array<unsigned char, 32> finish() {
    // Taken before the padding, since add counts the padding bytes into length_ too.
    const std::uint64_t bits = length_ * 8;
    // The explicit length 1 matters for the NUL below: without it the view would be empty and the
    // loop would never end. After 3 bytes of input the mark lands at index 3 and zeros fill up to
    // 55; after 60 bytes the zeros complete that block and run on to 56 in another.
    add(std::string_view("\x80", 1));
    while (filled_ != 56) add(std::string_view("\0", 1));
    // The bit count goes in big-endian and straight into the block, not through add, which would
    // compress the full block itself before the call below does. For 3 bytes of input the last
    // byte is 24.
    for (int shift = 56; shift >= 0; shift -= 8) {
      block_[filled_++] = static_cast<unsigned char>(bits >> shift);
    }
    compress();
    std::array<unsigned char, 32> digest{};
    for (std::size_t i = 0; i < 8; ++i) {
      for (std::size_t j = 0; j < 4; ++j) digest[i * 4 + j] = static_cast<unsigned char>(state_[i] >> (24 - 8 * j));
    }
    return digest;
  }

 private:
  static std::uint32_t rotate(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
  void compress() {
    static constexpr std::uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    std::uint32_t w[64];
    for (std::size_t i = 0; i < 16; ++i) {
      w[i] = static_cast<std::uint32_t>(block_[i * 4]) << 24 | static_cast<std::uint32_t>(block_[i * 4 + 1]) << 16 |
             static_cast<std::uint32_t>(block_[i * 4 + 2]) << 8 | block_[i * 4 + 3];
    }
    // Sums here and in the rounds are meant to wrap at 32 bits, so the words must stay
    // std::uint32_t.
    for (std::size_t i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotate(w[i - 15], 7) ^ rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotate(w[i - 2], 17) ^ rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t v[8];
    std::copy(std::begin(state_), std::end(state_), v);
    for (std::size_t i = 0; i < 64; ++i) {
      const std::uint32_t s1 = rotate(v[4], 6) ^ rotate(v[4], 11) ^ rotate(v[4], 25);
      const std::uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
      const std::uint32_t t1 = v[7] + s1 + choice + k[i] + w[i];
      const std::uint32_t s0 = rotate(v[0], 2) ^ rotate(v[0], 13) ^ rotate(v[0], 22);
      const std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
      // Moves seven words up by one, from the back because the ranges overlap. The old v[7] is
      // lost, which is why t1, s0 and majority are worked out first; v[4] then holds the old v[3],
      // to which t1 is added.
      std::copy_backward(v, v + 7, v + 8);
      v[4] += t1;
      v[0] = t1 + s0 + majority;
    }
    for (std::size_t i = 0; i < 8; ++i) state_[i] += v[i];
  }

  std::uint32_t state_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::array<unsigned char, 64> block_{};
  std::size_t filled_ = 0;
  std::uint64_t length_ = 0;
};

ReleaseDigest shortened(const std::array<unsigned char, 32>& full) {
  ReleaseDigest digest{};
  std::copy_n(full.begin(), digest.size(), digest.begin());
  return digest;
}

// The view points into the header, which must outlive it; offset plus size must stay within the
// 190 bytes.
std::string_view bytesOf(const MessageHeader& header, std::size_t offset, std::size_t size) {
  return {reinterpret_cast<const char*>(header.bytes.data()) + offset, size};
}

// A name, subject or date field up to its NUL, with a NUL after it so that
// no field runs into the next.
void addField(Sha256& sha, const MessageHeader& header, std::size_t offset, std::size_t size) {
  // Bytes behind the NUL are left out, so leftovers in a field do not change the digest. A field
  // without a NUL is taken whole, as find then gives npos.
  const std::string_view field = bytesOf(header, offset, size);
  sha.add(field.substr(0, field.find('\0')));
  // Without it "AB" followed by "C" would hash like "A" followed by "BC".
  sha.add(std::string_view("\0", 1));
}

// The value of the first ^AMSGID: kludge that begins a line of the text
// (its blanks around trimmed), or nothing.
std::optional<std::string_view> msgid(std::string_view text) {
  constexpr std::string_view mark = "\x01MSGID:";
  for (std::size_t at = 0; at < text.size();) {
    if (text.compare(at, mark.size(), mark) == 0) {
      std::size_t start = at + mark.size();
      std::size_t end = text.find_first_of(std::string_view("\r\n", 2), start);
      if (end == std::string_view::npos) end = text.size();
      while (start < end && text[start] == ' ') ++start;
      while (end > start && text[end - 1] == ' ') --end;
      // A kludge with nothing but blanks after the colon does not count, and the search goes on
      // with the next line.
      if (end > start) return text.substr(start, end - start);
    }
    const std::size_t line = text.find_first_of(std::string_view("\r\n", 2), at);
    if (line == std::string_view::npos) break;
    // After a CR LF pair this stands on the LF, which is passed as an empty line in the next
    // round.
    at = line + 1;
  }
  return std::nullopt;
}

// Least significant byte first, whatever the host: 258 is stored as 2, 1, 0, 0.
void putNumber(std::string& bytes, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(value >> shift);
}

// Reverses putNumber. The caller must have made sure that four bytes are there; the cast keeps a
// byte above 127 from being sign-extended over the others.
std::uint32_t numberAt(std::string_view bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

constexpr std::string_view recordMark = "DVUNSRC1";  // the version is its last byte
constexpr std::size_t countsSize = 8;
// Must equal the size of ReleaseDigest, as the reader cuts off this many bytes and compares them
// with a whole digest.
constexpr std::size_t checksumSize = 16;
constexpr std::size_t longestName = longestRecordedName;

ReleaseDigest checksumOf(std::string_view bytes) {
  Sha256 sha;
  sha.add(bytes);
  return shortened(sha.finish());
}

}  // namespace

std::array<unsigned char, 32> sha256(std::string_view bytes) {
  Sha256 sha;
  sha.add(bytes);
  return sha.finish();
}

// The two forms start with different tags, so a message with a MSGID never feeds the hash the same
// bytes as one without. With a MSGID neither the body nor the destination counts.
ReleaseDigest releaseDigest(const MessageHeader& header, std::string_view text) {
  text = text.substr(0, text.find('\0'));
  Sha256 sha;
  if (const auto id = msgid(text)) {
    sha.add(std::string_view("MSGID\0", 6));
    // Origin node, net, zone and point as the tosser stored them.
    sha.add(bytesOf(header, 168, 2));
    sha.add(bytesOf(header, 172, 2));
    sha.add(bytesOf(header, 178, 2));
    sha.add(bytesOf(header, 182, 2));
    sha.add(*id);
    // A MSGID made from the time alone repeats within a second (crashwrite's
    // does): the names, subject and date, which two imports of one netmail
    // share, keep two messages of that second apart.
    addField(sha, header, 0, 36);
    addField(sha, header, 36, 36);
    addField(sha, header, 72, 72);
    addField(sha, header, 144, 20);
    return shortened(sha.finish());
  }
  sha.add(std::string_view("TEXT\0", 5));
  addField(sha, header, 0, 36);    // from
  addField(sha, header, 36, 36);   // to
  addField(sha, header, 72, 72);   // subject
  addField(sha, header, 144, 20);  // date
  // Destination and origin node, then (after the cost) the nets, zones and
  // points.
  sha.add(bytesOf(header, 166, 4));
  // Bytes 172 to 183. The cost at 170 and everything from 184 on, the attribute word included,
  // stay out, so a changed flag leaves the digest as it was.
  sha.add(bytesOf(header, 172, 12));
  sha.add(text);
  return shortened(sha.finish());
}

// Reckons every entry as a pending one with the longest name, the larger of the two kinds.
std::size_t longestReleasedRecord(std::size_t capacity) {
  return recordMark.size() + countsSize + capacity * (std::tuple_size_v<ReleaseDigest> + 1 + longestName) +
         checksumSize;
}

std::string releasedRecordBytes(const ReleasedRecord& record) {
  std::string bytes(recordMark);
  putNumber(bytes, static_cast<std::uint32_t>(record.released.size()));
  putNumber(bytes, static_cast<std::uint32_t>(record.pending.size()));
  for (const ReleaseDigest& digest : record.released) bytes.append(digest.begin(), digest.end());
  for (const PendingRelease& pending : record.pending) {
    bytes.append(pending.digest.begin(), pending.digest.end());
    const std::string_view name = std::string_view(pending.name).substr(0, longestName);
    // The length has a single byte, so longestName must not exceed 255.
    bytes += static_cast<char>(name.size());
    bytes += name;
  }
  const ReleaseDigest checksum = checksumOf(bytes);
  bytes.append(checksum.begin(), checksum.end());
  return bytes;
}

// On failure `fault` tells why; on success it is left untouched. The sizes are checked before
// anything is hashed or allocated, and the checksum before the counts are believed.
std::optional<ReleasedRecord> readReleasedRecord(std::string_view bytes, std::string& fault, std::size_t capacity) {
  constexpr std::size_t digestSize = std::tuple_size_v<ReleaseDigest>;
  const auto bad = [&fault](const char* why) {
    fault = why;
    return std::nullopt;
  };
  if (bytes.size() < recordMark.size() + countsSize + checksumSize || bytes.substr(0, recordMark.size()) != recordMark) {
    return bad("not a record of released messages");
  }
  if (bytes.size() > longestReleasedRecord(capacity)) return bad("longer than a record can be");
  const std::string_view body = bytes.substr(0, bytes.size() - checksumSize);
  const ReleaseDigest checksum = checksumOf(body);
  if (bytes.substr(body.size()) != std::string_view(reinterpret_cast<const char*>(checksum.data()), checksum.size())) {
    return bad("its checksum does not match");
  }
  const std::uint32_t releasedCount = numberAt(bytes, recordMark.size());
  const std::uint32_t pendingCount = numberAt(bytes, recordMark.size() + 4);
  // Each count is tested alone first because the sum is 32 bits wide: 0xFFFFFFFF and 2 would add
  // up to 1.
  if (releasedCount > capacity || pendingCount > capacity || releasedCount + pendingCount > capacity) {
    return bad("it counts more entries than a record holds");
  }
  ReleasedRecord record;
  std::size_t at = recordMark.size() + countsSize;
  // Divides instead of multiplying, so that a large count cannot overflow, and comes before the
  // resize and the copying that rely on it.
  if ((body.size() - at) / digestSize < releasedCount) return bad("it ends within its entries");
  record.released.resize(releasedCount);
  for (ReleaseDigest& digest : record.released) {
    std::memcpy(digest.data(), body.data() + at, digestSize);
    at += digestSize;
  }
  record.pending.resize(pendingCount);
  for (PendingRelease& pending : record.pending) {
    if (body.size() - at < digestSize + 1) return bad("it ends within its entries");
    std::memcpy(pending.digest.data(), body.data() + at, digestSize);
    at += digestSize;
    const std::size_t length = static_cast<unsigned char>(body[at++]);
    if (length == 0 || body.size() - at < length) return bad("it holds a name that is none");
    pending.name = body.substr(at, length);
    at += length;
  }
  if (at != body.size()) return bad("it holds more than its entries");
  return record;
}

std::size_t ReleaseChoices::DigestHash::operator()(const ReleaseDigest& digest) const {
  std::size_t hash = 0;
  std::memcpy(&hash, digest.data(), sizeof hash);  // a digest is evenly spread already
  return hash;
}

// The loops use read_, since `record` has been moved from. earlierPending_ holds indexes into
// read_.pending, so that list must not change afterwards.
ReleaseChoices::ReleaseChoices(ReleasedRecord record, std::size_t capacity)
    : read_(std::move(record)), capacity_(capacity) {
  released_.insert(read_.released.begin(), read_.released.end());
  for (std::size_t i = 0; i < read_.pending.size(); ++i) earlierPending_.emplace(read_.pending[i].digest, i);
  earlierPendingTaken_.assign(read_.pending.size(), false);
  earlierPendingLeft_ = read_.pending.size();
}

// A digest already chosen in this run or released before is copied, so a second message with the
// same digest is not released.
ReleaseChoices::Choice ReleaseChoices::choose(const ReleaseDigest& digest, std::string_view name) {
  if (chosenDigests_.contains(digest) || released_.contains(digest)) return Choice::copy;
  const auto [first, last] = earlierPending_.equal_range(digest);
  if (first != last) {
    // Only the message under the pending name is the one chosen before.
    const auto same = std::find_if(first, last, [&](const auto& entry) { return read_.pending[entry.second].name == name; });
    if (same == last) return Choice::copy;
    earlierPendingTaken_[same->second] = true;
    // The entry passes from the left-over count to chosen_, so their sum stays the same and no
    // test for room is needed. With a capacity of 100 and 2 entries left over, new messages are
    // refused once 98 are chosen.
    --earlierPendingLeft_;
  } else if (name.size() > longestName) {
    return Choice::unrecordable;
  } else if (chosen_.size() + earlierPendingLeft_ >= capacity_) {
    return Choice::full;
  }
  chosenDigests_.insert(digest);
  chosenByName_.emplace(std::string(name), chosen_.size());
  chosen_.push_back({digest, std::string(name)});
  return Choice::release;
}

// The digest is compared too, so another message that now has the chosen name is not taken for the
// chosen one.
bool ReleaseChoices::chosen(std::string_view name, const ReleaseDigest& digest) const {
  const auto found = chosenByName_.find(std::string(name));
  return found != chosenByName_.end() && chosen_[found->second].digest == digest;
}

// Earlier pending entries call for a write even when nothing was chosen, because they have to be
// turned into released ones.
bool ReleaseChoices::mustWrite() const { return !chosen_.empty() || !read_.pending.empty(); }

// Drops from the front, where the oldest digests are, as new ones are appended. With capacity 5, 2
// pending and 4 released, the room is 3 and the first digest goes.
void ReleaseChoices::keepWithin(ReleasedRecord& record) const {
  const std::size_t room = capacity_ > record.pending.size() ? capacity_ - record.pending.size() : 0;
  if (record.released.size() > room) {
    record.released.erase(record.released.begin(),
                          record.released.begin() + static_cast<std::ptrdiff_t>(record.released.size() - room));
  }
}

ReleasedRecord ReleaseChoices::beforeClearing() const {
  ReleasedRecord record;
  record.released = read_.released;
  for (std::size_t i = 0; i < read_.pending.size(); ++i) {
    // An earlier pending message not chosen again counts as released from now on. These go last,
    // and the room choose kept for them saves them from the trimming.
    if (!earlierPendingTaken_[i]) record.released.push_back(read_.pending[i].digest);
  }
  record.pending = chosen_;
  keepWithin(record);
  return record;
}

ReleasedRecord ReleaseChoices::afterClearing(const std::vector<std::string>& cleared) const {
  ReleasedRecord record = beforeClearing();
  const std::unordered_set<std::string> names(cleared.begin(), cleared.end());
  for (const PendingRelease& pending : record.pending) {
    // A chosen message that was not cleared leaves the record with the pending list, so a later
    // run may choose it afresh.
    if (names.contains(pending.name)) record.released.push_back(pending.digest);
  }
  record.pending.clear();
  keepWithin(record);
  return record;
}

}  // namespace dravolk::unsent
