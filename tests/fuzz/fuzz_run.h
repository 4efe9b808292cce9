// What the fuzz targets share: a piece of the program run over a file
// system in memory, the console dropped, and the end of the run and every
// failure caught here rather than ending the process.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "control/failure.h"
#include "control/run_context.h"
#include "support/memory_file_system.h"

namespace dravolk::fuzz {

struct PieceEnded {
  int exitCode;
};

struct PieceResult {
  int failure = 0;     // the number raised, 0 for none
  int exitCode = -1;   // endProgram's code, -1 when the piece returned
  std::string console;
};

[[noreturn]] inline void throwPieceEnded(int exitCode) { throw PieceEnded{exitCode}; }

inline PieceResult runPiece(FileSystem& fileSystem, const std::function<void(Run&)>& piece,
                           std::size_t firstReadAhead = usualFirstReadAhead) {
  PieceResult result;
  // A fresh run for every piece; what a failure left open is closed on the
  // same file system when it goes, as endProgram would.
  RunOptions options;
  options.consoleWriter = [&result](std::string_view bytes) { result.console.append(bytes); };
  options.consoleWidth = 80;
  options.processEnd = throwPieceEnded;
  options.firstReadAhead = firstReadAhead;
  Run run(fileSystem, std::move(options));
  try {
    piece(run);
  } catch (const Failure& raised) {
    result.failure = raised.number;
  } catch (const PieceEnded& ended) {
    result.exitCode = ended.exitCode;
  }
  return result;
}

// A broken rule is a crash, so that libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                          \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (false)

}  // namespace dravolk::fuzz
