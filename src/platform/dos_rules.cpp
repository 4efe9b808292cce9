// The DOS rules every file system shares: spelling, case, 8.3 and wildcards.
#include "platform/dos_rules.h"

#include <cstdint>
#include <cstring>

namespace dravolk {

std::string dosText(const DosName& name) { return dosText(name, name.components.size()); }

std::string dosText(const DosName& name, std::size_t count) {
  std::string text{name.drive, ':', '\\'};
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += '\\';
    text += name.components[i];
  }
  return text;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upperCaseAscii(a[i]) != upperCaseAscii(b[i])) return false;
  }
  return true;
}

bool hasWildcardCharacter(std::string_view text) {
  // Eight bytes at a time: every name a list pass opens is asked this
  // twice, and two library searches cost more than the name's bytes.
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  const auto holdsByte = [](std::uint64_t word, unsigned char byte) {
    const std::uint64_t x = word ^ (ones * byte);
    return ((x - ones) & ~x & highs) != 0;
  };
  const auto holdsWildcard = [&holdsByte](const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    return holdsByte(word, '*') || holdsByte(word, '?');
  };
  const std::size_t size = text.size();
  if (size < 8) {
    for (std::size_t i = 0; i < size; ++i) {
      if (text[i] == '*' || text[i] == '?') return true;
    }
    return false;
  }
  // The last word may overlap the one before: no byte-by-byte tail.
  for (std::size_t i = 0; i + 8 < size; i += 8) {
    if (holdsWildcard(text.data() + i)) return true;
  }
  return holdsWildcard(text.data() + size - 8);
}

bool shortenToEightDotThree(std::string& component) {
  const std::size_t dot = component.find('.');
  const std::size_t baseLength = dot == std::string::npos ? component.size() : dot;
  if (baseLength > 8) {
    if (dot != std::string::npos) return false;
    // The 9th character on becomes the extension, of which 3 stay.
    std::string extension = component.substr(8, 3);
    component.resize(8);
    component += '.';
    component += extension;
    return true;
  }
  if (dot != std::string::npos && component.size() - dot - 1 > 3) component.resize(dot + 4);
  return true;
}

namespace {

bool matchesPart(std::string_view pattern, std::string_view name) {
  std::size_t i = 0;
  for (; i < pattern.size(); ++i) {
    const char p = pattern[i];
    if (p == '*') return true;
    if (i >= name.size()) {
      if (p != '?') return false;  // past the name's end only '?' stands, for nothing
      continue;
    }
    if (p != '?' && upperCaseAscii(p) != upperCaseAscii(name[i])) return false;
  }
  return i >= name.size();
}

void splitAtLastDot(std::string_view text, std::string_view& base, std::string_view& extension) {
  std::size_t dot = text.size();
  while (dot > 0 && text[dot - 1] != '.') --dot;
  if (dot == 0) {
    base = text;
    extension = {};
  } else {
    base = text.substr(0, dot - 1);
    extension = text.substr(dot);
  }
}

}  // namespace

DosPattern splitDosPattern(std::string_view pattern) {
  DosPattern split;
  splitAtLastDot(pattern, split.base, split.extension);
  return split;
}

bool matchesDosPattern(const DosPattern& pattern, std::string_view name) {
  std::string_view nameBase, nameExtension;
  splitAtLastDot(name, nameBase, nameExtension);
  return matchesPart(pattern.base, nameBase) && matchesPart(pattern.extension, nameExtension);
}

bool matchesDosWildcard(std::string_view pattern, std::string_view name) {
  return matchesDosPattern(splitDosPattern(pattern), name);
}

}  // namespace dravolk
