#include "control/name_check.h"

#include <cstring>
#include <string>

#include "control/failure.h"
#include "control/run_context.h"
#include "control/texts.h"

namespace dravolk {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isForbidden(unsigned char c) {
  return c < 32 || (c != 0 && std::strchr("\"+,:;<=>[]|", c) != nullptr);
}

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

}  // namespace

DosName checkName(std::string_view name) {
  FileSystem& fileSystem = activeFileSystem();
  DosName completed;
  std::string_view rest = name;
  if (name.size() >= 2 && name[1] == ':') {
    completed.drive = upperCase(name[0]);
    if (completed.drive < 'A' || completed.drive > 'Z') raiseFailure(failure::deviceUnavailable);
    rest = name.substr(2);
  } else {
    completed.drive = fileSystem.currentDrive();
  }
  if (const ErrorKind answer = fileSystem.queryDrive(completed.drive); answer != ErrorKind::none) {
    raiseFailure(answer == ErrorKind::unknownUnit ? failure::deviceUnavailable : failureForKind(answer));
  }

  if (rest.empty() || !isSeparator(rest.front())) {
    if (!fileSystem.currentDirectory(completed.drive, completed.components)) {
      raiseFailure(failure::deviceUnavailable);
    }
    completed.hostComponents = completed.components.size();
  }

  const std::string supplied = upperCase(rest);
  for (const char c : supplied) {
    if (isForbidden(static_cast<unsigned char>(c))) raiseFailure(failure::badFileName);
  }

  std::size_t start = 0;
  while (start <= supplied.size()) {
    std::size_t end = start;
    while (end < supplied.size() && !isSeparator(supplied[end])) ++end;
    std::string component = supplied.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (completed.components.empty()) raiseFailure(failure::badFileName);
      completed.components.pop_back();
      if (completed.hostComponents > completed.components.size()) {
        completed.hostComponents = completed.components.size();
      }
      continue;
    }
    if (component.front() == '.') raiseFailure(failure::badFileName);
    const std::size_t dot = component.find('.');
    if (dot != std::string::npos && component.find('.', dot + 1) != std::string::npos) {
      raiseFailure(failure::badFileName);
    }
    if (fileSystem.shortensNames()) component = shortenComponent(component);
    completed.components.push_back(std::move(component));
  }

  if (dosTextLength(completed) > longestCompletedName) raiseFailure(failure::badFileName);
  return completed;
}

bool hasWildcard(const DosName& name) {
  return !name.components.empty() &&
         name.components.back().find_first_of("*?") != std::string::npos;
}

}  // namespace dravolk
