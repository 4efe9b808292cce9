// What the name check's tests share: a memory file system with drive C
// current at C:\FD\NET and drive D at D:\MAIL, in a fresh run, and the
// outcome of a check as a text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "control/failure.h"
#include "control/name_check.h"
#include "support/memory_run_fixture.h"

namespace dravolk::testing {

class NameCheckFixture : public MemoryRunFixture {
 protected:
  void SetUp() override {
    fs.setCurrentDirectory('C', "\\FD\\NET");
    fs.addDrive('D');
    fs.setCurrentDirectory('D', "\\MAIL");
    startFreshRun();
  }
};

// The completed name in DOS spelling, with how many of its components came
// from the host's current directory when `withHostPart`, or the failure
// number the check raised.
template <typename Check>
std::string checkOutcome(Check check, bool withHostPart = false) {
  try {
    const DosName name = check();
    if (!withHostPart) return dosText(name);
    return dosText(name) + " (" + std::to_string(name.hostComponents) + " host)";
  } catch (const Failure& raised) {
    return std::to_string(raised.number);
  }
}

}  // namespace dravolk::testing
