// What dravolk-unsent has released to the robot, so that a netmail that the
// tosser imports a second time (a toss redone after a power cut or a full
// disk, crashmail keeping its packet) reaches the robot once: the second
// copy is left Sent. Plain procedures over bytes the caller has read; the
// file that holds the record is released_record_file.h's.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "scan/message_header.h"

namespace dravolk::unsent {

// 128 bits of a SHA-256: a sender cannot make one message pass for another.
using ReleaseDigest = std::array<unsigned char, 16>;

// SHA-256 (FIPS 180-4) of the bytes.
std::array<unsigned char, 32> sha256(std::string_view bytes);

// What makes two stored messages one netmail: its MSGID kludge (a line of
// the text that begins with ^AMSGID:) with the origin address of the
// header; without one, the header's names, subject, date and addresses and
// the text up to its NUL. The bytes a tosser leaves after a field's NUL,
// the attribute word, the times read, the cost and the reply links play no
// part: they differ between two imports of one netmail, or change later.
// `text` is what was read from byte 190 on.
ReleaseDigest releaseDigest(const MessageHeader& header, std::string_view text);

// The entries the record holds. A redone toss brings back at most what one
// toss imported, and one cycle hands the robot at most the 32,767 messages
// that Init lists: twice that keeps every release of the interrupted cycle
// while the redone one adds its own. The oldest are dropped first.
inline constexpr std::size_t releasedRecordCapacity = 65536;

// A release chosen by a run that had not yet cleared the mark when the
// record was written: under its name the message may still be Sent.
struct PendingRelease {
  ReleaseDigest digest{};
  std::string name;
  bool operator==(const PendingRelease&) const = default;
};

struct ReleasedRecord {
  std::vector<ReleaseDigest> released;  // oldest first
  std::vector<PendingRelease> pending;
  bool operator==(const ReleasedRecord&) const = default;
};

// The longest file a record of the capacity makes.
std::size_t longestReleasedRecord(std::size_t capacity = releasedRecordCapacity);

// The record's bytes: a mark and its version, the counts, the entries, and
// a checksum of all before it.
std::string releasedRecordBytes(const ReleasedRecord& record);
// The record those bytes hold, or nothing, with `fault` saying what is
// wrong, for anything else: bytes of any length and content are safe here.
std::optional<ReleasedRecord> readReleasedRecord(std::string_view bytes, std::string& fault,
                                                 std::size_t capacity = releasedRecordCapacity);

// The longest message name a record keeps.
inline constexpr std::size_t longestRecordedName = 255;

// One run's choices over the record it read. A message is released once:
// a digest that an earlier run released, or this run chose already, is a
// copy. A pending release is taken again only under its own name: that is
// the message whose mark the interrupted run may not have cleared.
class ReleaseChoices {
 public:
  explicit ReleaseChoices(ReleasedRecord record, std::size_t capacity = releasedRecordCapacity);

  enum class Choice {
    release,
    copy,
    full,          // this run has chosen as many as the record holds; the next run takes it
    unrecordable,  // a name longer than any Init lists
  };
  Choice choose(const ReleaseDigest& digest, std::string_view name);

  // Whether a record must be written before any mark is cleared.
  bool mustWrite() const;
  // Before the marks are cleared: what earlier runs released, and this
  // run's choices as pending. An earlier pending release that this run did
  // not find Sent under its name was cleared.
  ReleasedRecord beforeClearing() const;
  // Once the marks are cleared: the choices whose marks this run cleared
  // are released; one it found changed or gone is forgotten.
  ReleasedRecord afterClearing(const std::vector<std::string>& cleared) const;
  // Whether this run chose the message of that name and digest to release.
  bool chosen(std::string_view name, const ReleaseDigest& digest) const;

 private:
  struct DigestHash {
    std::size_t operator()(const ReleaseDigest& digest) const;
  };
  void keepWithin(ReleasedRecord& record) const;

  ReleasedRecord read_;
  std::size_t capacity_;
  std::unordered_set<ReleaseDigest, DigestHash> released_;
  std::unordered_multimap<ReleaseDigest, std::size_t, DigestHash> earlierPending_;  // to its place in read_
  std::vector<bool> earlierPendingTaken_;
  std::size_t earlierPendingLeft_ = 0;  // not taken yet: room is kept for them
  std::unordered_set<ReleaseDigest, DigestHash> chosenDigests_;
  std::vector<PendingRelease> chosen_;
  std::unordered_map<std::string, std::size_t> chosenByName_;  // to its place in chosen_
};

}  // namespace dravolk::unsent
