// The rules of the Windows host that need no Win32 call: the system's error
// codes as error kinds, where the program's name ends on the command line,
// and device names. Kept apart from the calls so that they can be checked
// on any host; the DOS rules themselves are in platform/dos_rules.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/file_system.h"

namespace dravolk::windows_host {

// The system error codes this host tells apart, by their numbers in
// winerror.h (the Windows build checks them against the real header).
namespace error_code {
inline constexpr std::uint32_t fileNotFound = 2;
inline constexpr std::uint32_t pathNotFound = 3;
inline constexpr std::uint32_t tooManyOpenFiles = 4;
inline constexpr std::uint32_t accessDenied = 5;
inline constexpr std::uint32_t invalidHandle = 6;
inline constexpr std::uint32_t notEnoughMemory = 8;
inline constexpr std::uint32_t outOfMemory = 14;
inline constexpr std::uint32_t invalidDrive = 15;
inline constexpr std::uint32_t writeProtect = 19;
inline constexpr std::uint32_t badUnit = 20;
inline constexpr std::uint32_t notReady = 21;
inline constexpr std::uint32_t badCommand = 22;
inline constexpr std::uint32_t crc = 23;
inline constexpr std::uint32_t seek = 25;
inline constexpr std::uint32_t notDosDisk = 26;
inline constexpr std::uint32_t sectorNotFound = 27;
inline constexpr std::uint32_t writeFault = 29;
inline constexpr std::uint32_t readFault = 30;
inline constexpr std::uint32_t genFailure = 31;
inline constexpr std::uint32_t sharingViolation = 32;
inline constexpr std::uint32_t lockViolation = 33;
inline constexpr std::uint32_t handleEof = 38;
inline constexpr std::uint32_t handleDiskFull = 39;
inline constexpr std::uint32_t fileExists = 80;
inline constexpr std::uint32_t cannotMake = 82;
inline constexpr std::uint32_t diskFull = 112;
inline constexpr std::uint32_t invalidName = 123;
inline constexpr std::uint32_t badPathname = 161;
inline constexpr std::uint32_t alreadyExists = 183;
inline constexpr std::uint32_t filenameExcedRange = 206;
inline constexpr std::uint32_t directory = 267;
inline constexpr std::uint32_t noMediaInDrive = 1112;
inline constexpr std::uint32_t diskQuotaExceeded = 1295;  // newer than MinGW's winerror.h
inline constexpr std::uint32_t unrecognizedMedia = 1785;
}  // namespace error_code

// The one table from a system error code to the seam's error kinds.
inline ErrorKind errorKindForCode(std::uint32_t code) {
  namespace e = error_code;
  switch (code) {
    case 0:
      return ErrorKind::none;
    case e::fileNotFound:
      return ErrorKind::fileNotFound;
    case e::pathNotFound:
    case e::directory:  // a file where a directory of the path should be
    // A name the checks let through but this system cannot spell (a
    // wildcard in a directory, a component too long): nothing is there.
    case e::invalidName:
    case e::badPathname:
    case e::filenameExcedRange:
      return ErrorKind::pathNotFound;
    case e::tooManyOpenFiles:
      return ErrorKind::noFreeHandle;
    case e::accessDenied:
    case e::invalidHandle:  // a handle used against the way it was opened
    case e::fileExists:     // a new file whose name is taken
    case e::alreadyExists:
      return ErrorKind::accessDenied;
    case e::sharingViolation:
    case e::lockViolation:
      return ErrorKind::sharingViolation;
    case e::writeProtect:
      return ErrorKind::writeProtected;
    case e::invalidDrive:
    case e::badUnit:
      return ErrorKind::unknownUnit;
    case e::notReady:
    case e::noMediaInDrive:
      return ErrorKind::driveNotReady;
    case e::notDosDisk:
    case e::unrecognizedMedia:
      return ErrorKind::unknownMedia;
    case e::writeFault:
      return ErrorKind::writeFault;
    case e::handleDiskFull:
    case e::diskFull:
    case e::diskQuotaExceeded:
      return ErrorKind::diskFull;
    case e::cannotMake:  // a full root directory
      return ErrorKind::noDirectoryEntry;
    case e::notEnoughMemory:
    case e::outOfMemory:
      return ErrorKind::outOfMemory;
    default:  // bad command, CRC, seek, sector not found, read fault, general failure, ...
      return ErrorKind::otherIo;
  }
}

// The tail behind the program's name in a raw command line. The name ends
// at the first blank or tab outside double quotes, by the rule the C
// runtime uses for the program's name (no backslash escapes there); every
// character after it stays, the separating blanks and tabs included.
inline std::string_view commandTailOf(std::string_view commandLine) {
  bool quoted = false;
  std::size_t position = 0;
  for (; position < commandLine.size(); ++position) {
    const char c = commandLine[position];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      break;
    }
  }
  return commandLine.substr(position);
}

// The names that the system takes for a device in every directory, with or
// without an extension: CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9.
inline bool isDeviceName(std::string_view component) {
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  if (equalIgnoringCase(base, "CON") || equalIgnoringCase(base, "PRN") ||
      equalIgnoringCase(base, "AUX") || equalIgnoringCase(base, "NUL")) {
    return true;
  }
  return base.size() == 4 && (equalIgnoringCase(base.substr(0, 3), "COM") ||
                              equalIgnoringCase(base.substr(0, 3), "LPT")) &&
         base[3] >= '1' && base[3] <= '9';
}

}  // namespace dravolk::windows_host
