// A fixture for the rules in process: a memory file system and a fresh run
// over it, which TearDown ends before the file system goes.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "control/run_context.h"
#include "support/memory_file_system.h"
#include "support/program_run.h"

namespace dravolk::testing {

class MemoryRunFixture : public ::testing::Test {
 protected:
  void TearDown() override { current.reset(); }
  // A new run over the same file system: nothing of the last one is kept.
  void startFreshRun() {
    current.reset();
    current.emplace(fs);
  }

  dravolk::Run& run() { return current->run(); }

  MemoryFileSystem fs;
  std::optional<CurrentRun> current;
};

}  // namespace dravolk::testing
