// The rules of DOS names, kept once for every file system and the name
// check: a completed name and its DOS spelling, the a-to-z case folding,
// the 8.3 form, and the wildcard match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dravolk {

// A completed DOS name: a drive and the components below its root.
// The first `hostComponents` components are the drive's current directory as
// the host spelled it; they are used as they are. The others came from the
// program, upper-cased, and are matched without regard to case.
struct DosName {
  char drive = 'C';
  std::vector<std::string> components;
  std::size_t hostComponents = 0;
};

// The DOS spelling of a completed name: "C:\FD\NET\12.MSG"; with a
// count, of its drive and first `count` components only ("C:\FD\NET").
std::string dosText(const DosName& name);
std::string dosText(const DosName& name, std::size_t count);

// a to z as A to Z; every other byte stays, so that names in any code page
// compare as DOS compares them.
constexpr char upperCaseAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b);

bool hasWildcardCharacter(std::string_view text);

// A component as DOS keeps it: at most 8 characters of name and 3 of
// extension; a name that runs past 8 characters without a dot gets one
// after its 8th. False for a component DOS refuses: a dot after more than
// 8 characters, which would make a second one.
bool shortenToEightDotThree(std::string& component);

// The DOS wildcard match of one bare name. Pattern and name each split into
// a name part and an extension at their last dot (a long host name's
// extension is what follows its last dot). In each part, '*' matches the
// rest of the part and whatever follows it in the pattern's part is
// ignored; '?' matches any one character, or none once the name's part
// has ended; any other character matches itself, a to z without regard to
// case. So "*.MSG" takes every name whose extension is MSG, "A*B.MSG"
// takes AXYZ.MSG, and "*" takes only names without an extension.
bool matchesDosWildcard(std::string_view pattern, std::string_view name);

// The same with the pattern split once, for a directory of names.
struct DosPattern {
  std::string_view base;
  std::string_view extension;
};
DosPattern splitDosPattern(std::string_view pattern);
bool matchesDosPattern(const DosPattern& pattern, std::string_view name);

}  // namespace dravolk
