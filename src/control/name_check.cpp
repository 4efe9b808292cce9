#include "control/name_check.h"

#include <array>
#include <cstring>
#include <string>

#include "control/failure.h"
#include "control/run_context.h"
#include "control/texts.h"

namespace dravolk {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

char upperCaseLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Control characters and the bytes DOS keeps for its own syntax.
constexpr std::array<bool, 256> forbiddenBytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 32; ++c) table[c] = true;
  for (const char c : std::string_view("\"+,:;<=>[]|")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

// DOS keeps 8 characters of a name and 3 of an extension; a name that runs
// past 8 characters gets its dot there, so a dot of its own is a second one.
std::string shortenComponent(const std::string& component) {
  const std::size_t dot = component.find('.');
  std::string base = component.substr(0, dot);
  std::string extension = dot == std::string::npos ? std::string() : component.substr(dot + 1);
  if (base.size() > 8) {
    if (dot != std::string::npos) raiseFailure(failure::badFileName);
    extension = base.substr(8);
    base.resize(8);
  }
  if (extension.size() > 3) extension.resize(3);
  if (extension.empty() && dot == std::string::npos) return base;
  return base + '.' + extension;
}

// The length of dosText(name) without building it: every list entry is
// checked, some twice.
std::size_t dosTextLength(const DosName& name) {
  std::size_t length = 3;  // "C:\"
  for (std::size_t i = 0; i < name.components.size(); ++i) {
    length += name.components[i].size() + (i > 0 ? 1 : 0);
  }
  return length;
}

bool namesDrive(std::string_view name) { return name.size() >= 2 && name[1] == ':'; }

void askDrive(FileSystem& fileSystem, char drive) {
  if (const ErrorKind answer = fileSystem.queryDrive(drive); answer != ErrorKind::none) {
    raiseFailure(answer == ErrorKind::unknownUnit ? failure::deviceUnavailable : failureForKind(answer));
  }
}

// The components are written over those already in the record, so that a
// record used again and again allocates nothing for a name of usual length.
void completeName(std::string_view name, DosName& completed) {
  FileSystem& fileSystem = activeFileSystem();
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
  // Plain locals: the bytes written below could alias a string_view's
  // fields, which would be read again for every character.
  const char* const text = rest.data();
  const std::size_t size = rest.size();
  std::size_t start = 0;
  while (start <= size) {
    std::size_t end = start;
    std::size_t dots = 0;
    for (; end < size && !isSeparator(text[end]); ++end) {
      if (forbiddenBytes[static_cast<unsigned char>(text[end])]) raiseFailure(failure::badFileName);
      dots += text[end] == '.';
    }
    const std::string_view part(text + start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (count == 0) raiseFailure(failure::badFileName);
      --count;
      if (completed.hostComponents > count) completed.hostComponents = count;
      continue;
    }
    if (part.front() == '.' || dots > 1) raiseFailure(failure::badFileName);
    if (count == completed.components.size()) completed.components.emplace_back();
    std::string& component = completed.components[count++];
    component.resize(part.size());
    char* const out = component.data();
    for (std::size_t i = 0; i < part.size(); ++i) out[i] = upperCaseLetter(part[i]);
    if (shortens) component = shortenComponent(component);
  }
  completed.components.resize(count);

  if (dosTextLength(completed) > longestCompletedName) raiseFailure(failure::badFileName);
}

struct OperationName {
  DosName record;
  std::string text;
  const FileSystem* fileSystem = nullptr;  // nullptr: nothing kept
};
OperationName operationName;

}  // namespace

DosName checkName(std::string_view name) {
  DosName completed;
  completeName(name, completed);
  return completed;
}

const DosName& checkOperationName(std::string_view name) {
  OperationName& kept = operationName;
  FileSystem& fileSystem = activeFileSystem();
  // The working directory cannot change within a run; the current drive is
  // asked again, as for any name without one.
  if (kept.fileSystem == &fileSystem && name == kept.text &&
      (namesDrive(name) || fileSystem.currentDrive() == kept.record.drive)) {
    askDrive(fileSystem, kept.record.drive);
    return kept.record;
  }
  kept.fileSystem = nullptr;  // a check that fails leaves nothing to reuse
  completeName(name, kept.record);
  kept.text.assign(name);
  kept.fileSystem = &fileSystem;
  return kept.record;
}

void forgetOperationName() { operationName.fileSystem = nullptr; }

bool hasWildcard(const DosName& name) {
  if (name.components.empty()) return false;
  const std::string& last = name.components.back();
  return std::memchr(last.data(), '*', last.size()) != nullptr || std::memchr(last.data(), '?', last.size()) != nullptr;
}

}  // namespace dravolk
