#include "control/name_check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "control/failure.h"
#include "control/run_context.h"
#include "control/texts.h"
#include "platform/dos_rules.h"

namespace dravolk {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// What a byte of a name is, for one table lookup per byte.
// A wildcard byte is an ordinary one to the check; it is told apart so
// that a name seen to hold none need not be searched again.
enum ByteClass : unsigned char { ordinary, separator, dot, forbidden, wildcard };

constexpr std::array<ByteClass, 256> byteClasses = [] {
  std::array<ByteClass, 256> table{};
  // Control characters and the bytes DOS keeps for its own syntax.
  for (int c = 0; c < 32; ++c) table[c] = forbidden;
  for (const char c : std::string_view("\"+,:;<=>[]|")) table[static_cast<unsigned char>(c)] = forbidden;
  table['\\'] = separator;
  table['/'] = separator;
  table['.'] = dot;
  table['*'] = wildcard;
  table['?'] = wildcard;
  return table;
}();

// The one length rule, in the one form every path of the check uses: the
// length of dosText for a name whose first `count` components take
// `length` (3, "C:\", for none) and that goes on with a part of `size`
// bytes. Counted, never built: every list entry is checked, some twice.
constexpr std::size_t lengthWithPart(std::size_t length, std::size_t count, std::size_t size) {
  return length + (count > 0 ? 1 : 0) + size;
}
constexpr std::size_t driveLength = 3;

std::size_t dosTextLength(const DosName& name, std::size_t count) {
  std::size_t length = driveLength;
  for (std::size_t i = 0; i < count; ++i) length = lengthWithPart(length, i, name.components[i].size());
  return length;
}

void refuseLongerThanAllowed(std::size_t length) {
  if (length > longestCompletedName) raiseFailure(failure::badFileName);
}

bool namesDrive(std::string_view name) { return name.size() >= 2 && name[1] == ':'; }

void askDrive(FileSystem& fileSystem, char drive) {
  if (const ErrorKind answer = fileSystem.queryDrive(drive); answer != ErrorKind::none) {
    raiseFailure(failureFor(HostOperation::driveQuery, answer));
  }
}

// The end of the part that begins at `start`, with the dots it holds; 64
// for a byte that no name may hold.
std::size_t scanPart(const char* text, std::size_t start, std::size_t size, std::size_t& dots) {
  dots = 0;
  std::size_t end = start;
  for (; end < size; ++end) {
    const ByteClass kind = byteClasses[static_cast<unsigned char>(text[end])];
    if (kind == ordinary || kind == wildcard) continue;
    if (kind == separator) break;
    if (kind == forbidden) raiseFailure(failure::badFileName);
    ++dots;
  }
  return end;
}

// Puts one part into the record after its first `count` components: "" and
// "." add nothing, ".." goes up one; 64 for a part DOS refuses.
void takePart(std::string_view part, std::size_t dots, bool shortens, DosName& completed, std::size_t& count) {
  if (part.empty() || part == ".") return;
  if (part == "..") {
    if (count == 0) raiseFailure(failure::badFileName);
    --count;
    if (completed.hostComponents > count) completed.hostComponents = count;
    return;
  }
  if (part.front() == '.' || dots > 1) raiseFailure(failure::badFileName);
  // Written over a component already there, so that a record used again
  // and again allocates nothing for a name of the usual length.
  if (count == completed.components.size()) completed.components.emplace_back();
  std::string& component = completed.components[count++];
  component.resize(part.size());
  char* const out = component.data();
  for (std::size_t i = 0; i < part.size(); ++i) out[i] = upperCaseAscii(part[i]);
  if (shortens && !shortenToEightDotThree(component)) raiseFailure(failure::badFileName);
}

void finishName(DosName& completed, std::size_t count) {
  completed.components.resize(count);
  refuseLongerThanAllowed(dosTextLength(completed, count));
}

using LastPartStart = OperationNameCheck::LastPartStart;

// finishName for a last part put after the components kept from the last
// name: their length is known, so only the new part is counted.
void finishLastPart(DosName& completed, std::size_t count, const LastPartStart& lastPart) {
  if (count != lastPart.count + 1) {
    finishName(completed, count);
    return;
  }
  completed.components.resize(count);
  refuseLongerThanAllowed(lengthWithPart(lastPart.textLength, lastPart.count, completed.components.back().size()));
}

// Completes the name into the record; tells where its last part began, as
// an offset into `name` and the record's state there.
void completeName(FileSystem& fileSystem, std::string_view name, DosName& completed, std::size_t& lastPartOffset,
                  LastPartStart& lastPart) {
  std::string_view rest = name;
  if (namesDrive(name)) {
    completed.drive = upperCase(name[0]);
    if (completed.drive < 'A' || completed.drive > 'Z') raiseFailure(failure::deviceUnavailable);
    rest = name.substr(2);
  } else {
    completed.drive = fileSystem.currentDrive();
  }
  askDrive(fileSystem, completed.drive);

  std::size_t count = 0;
  completed.hostComponents = 0;
  if (rest.empty() || !isSeparator(rest.front())) {
    if (!fileSystem.currentDirectory(completed.drive, completed.components)) {
      raiseFailure(failure::deviceUnavailable);
    }
    count = completed.hostComponents = completed.components.size();
  }

  const bool shortens = fileSystem.shortensNames();
  // Plain locals: the bytes written into components could alias a
  // string_view's fields, which would then be read again for every byte.
  const char* const text = rest.data();
  const std::size_t size = rest.size();
  std::size_t lastStart = size;
  while (lastStart > 0 && !isSeparator(text[lastStart - 1])) --lastStart;
  lastPartOffset = name.size() - size + lastStart;
  std::size_t start = 0;
  while (start <= size) {
    if (start == lastStart) lastPart = {count, completed.hostComponents};
    std::size_t dots = 0;
    const std::size_t end = scanPart(text, start, size, dots);
    takePart(std::string_view(text + start, end - start), dots, shortens, completed, count);
    start = end + 1;
  }
  finishName(completed, count);
}


// The last part of a name from `start` in one pass: false when it holds a
// separator after all (it is then no last part); its dots, and whether it
// holds a byte that no name may.
bool scanLastPart(const char* text, std::size_t start, std::size_t size, std::size_t& dots, bool& badByte) {
  dots = 0;
  badByte = false;
  for (std::size_t i = start; i < size; ++i) {
    const ByteClass kind = byteClasses[static_cast<unsigned char>(text[i])];
    if (kind == ordinary || kind == wildcard) continue;
    if (kind == separator) return false;
    if (kind == forbidden) {
      badByte = true;
    } else {
      ++dots;
    }
  }
  return true;
}

}  // namespace

DosName checkName(Run& run, std::string_view name) {
  DosName completed;
  std::size_t lastPartOffset = 0;
  LastPartStart lastPart;
  completeName(run.fileSystem, name, completed, lastPartOffset, lastPart);
  return completed;
}

bool hasWildcard(const DosName& name) {
  return !name.components.empty() && hasWildcardCharacter(name.components.back());
}

// The usual next name of a list: the same directory as the last, and a
// last part of ordinary bytes with at most one dot, not first, where no
// name is shortened. Checked and put into the record in one pass over its
// bytes; false leaves the name to the general check, which writes the
// record anew.
// Inlined: the check of every name of a list runs through here.
[[gnu::always_inline]] inline bool OperationNameCheck::takePlainLastPart(FileSystem& fileSystem,
                                                                         std::string_view name) {
  const std::size_t offset = lastPartOffset_;
  const std::size_t count = lastPart_.count;
  DosName& record = record_;
  if (name.size() <= offset || record.components.size() != count + 1 || fileSystem.shortensNames()) return false;
  const char* const text = name.data() + offset;
  const std::size_t size = name.size() - offset;
  if (text[0] == '.' || std::memcmp(name.data(), text_.data(), offset) != 0) return false;
  std::string& component = record.components[count];
  if (component.size() != size) component.resize(size);
  char* const out = component.data();
  bool unusual = false;
  bool wild = false;
  std::size_t dots = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = text[i];
    const ByteClass kind = byteClasses[static_cast<unsigned char>(c)];
    out[i] = upperCaseAscii(c);
    if (kind == dot) {
      ++dots;
    } else if (kind == wildcard) {
      wild = true;
    } else if (kind != ordinary) {
      unusual = true;
    }
  }
  if (unusual || dots > 1) return false;
  askDrive(fileSystem, record.drive);
  refuseLongerThanAllowed(lengthWithPart(lastPart_.textLength, count, size));
  wildcard_ = wild;
  record.hostComponents = lastPart_.hostComponents;
  if (text_.size() != name.size()) text_.resize(name.size());
  std::memcpy(text_.data() + offset, text, size);
  held_ = true;
  return true;
}

// The directory part of the record as one text: the drive, how many of its
// components are the host's spelling, the components.
void OperationNameCheck::keepDirectoryKey() {
  const std::size_t count = record_.components.empty() ? 0 : record_.components.size() - 1;
  directoryKey_.assign(1, record_.drive);
  directoryKey_ += static_cast<char>(std::min<std::size_t>(record_.hostComponents, count));
  for (std::size_t i = 0; i < count; ++i) {
    directoryKey_ += '\\';
    directoryKey_ += record_.components[i];
  }
}

[[gnu::always_inline]] inline CheckedName OperationNameCheck::result() const {
  return {record_, directoryKey_,
          record_.components.empty() ? std::string_view() : std::string_view(record_.components.back()), wildcard_};
}

CheckedName OperationNameCheck::check(FileSystem& fileSystem, std::string_view name) {
  // The working directory cannot change within a run; the current drive is
  // asked again, as for any name without one.
  const bool sameStart = held_ && namesDrive(name) == namesDrive(text_) &&
                         (namesDrive(name) || fileSystem.currentDrive() == record_.drive);
  if (sameStart && name == text_) {
    askDrive(fileSystem, record_.drive);
    return result();
  }
  held_ = false;  // a check that fails leaves nothing to reuse
  if (sameStart && takePlainLastPart(fileSystem, name)) return result();
  const std::size_t offset = lastPartOffset_;
  std::size_t dots = 0;
  bool forbiddenByte = false;
  const bool sameDirectory = sameStart && name.size() >= offset &&
                             std::memcmp(name.data(), text_.data(), offset) == 0 &&
                             scanLastPart(name.data(), offset, name.size(), dots, forbiddenByte);
  DosName& record = record_;
  if (sameDirectory) {
    // Only the last part differs: the components before it stay.
    askDrive(fileSystem, record.drive);
    if (forbiddenByte) raiseFailure(failure::badFileName);
    std::size_t count = lastPart_.count;
    record.hostComponents = lastPart_.hostComponents;
    takePart(name.substr(offset), dots, fileSystem.shortensNames(), record, count);
    finishLastPart(record, count, lastPart_);
  } else {
    completeName(fileSystem, name, record, lastPartOffset_, lastPart_);
  }
  // "", "." and ".." may leave another directory than the last part's.
  keepDirectoryKey();
  wildcard_ = hasWildcard(record);
  // A last part that went up one took a component the next name may need.
  if (record.components.size() < lastPart_.count) return result();
  if (!sameDirectory) lastPart_.textLength = dosTextLength(record, lastPart_.count);
  text_.assign(name);
  held_ = true;
  return result();
}

CheckedName checkOperationName(Run& run, std::string_view name) { return run.names.check(run.fileSystem, name); }

}  // namespace dravolk
