#pragma once

// Copies of programs for a test that runs them as another user (nobody). The build folder may lie
// in a folder that no one else may enter (a clone in a folder of mode 0700, or in root's home),
// and then that user cannot run what is built there: it runs these copies, in a fresh folder of
// mode 0755 under /tmp that goes with them.

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace testing_support {

class ReachableCopies {
 public:
  ReachableCopies();

  // Copies the program in with mode 0755 and returns the copy's path; throws when that fails,
  // also for a second program of the same name.
  std::string add(const std::string& program);

  const std::filesystem::path& folder() const { return dir_.path(); }

 private:
  TempDir dir_;
};

}  // namespace testing_support
