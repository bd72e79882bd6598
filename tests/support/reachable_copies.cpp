#include "tests/support/reachable_copies.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

constexpr fs::perms kOpenToAll = fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec;

}  // namespace

// Under /tmp itself rather than TMPDIR, which may name a folder as closed as the build's.
ReachableCopies::ReachableCopies() : dir_("tessor-copies", "/tmp") {
  fs::permissions(dir_.path(), kOpenToAll);
}

std::string ReachableCopies::add(const std::string& program) {
  const fs::path copy = dir_.path() / fs::path(program).filename();
  fs::copy_file(program, copy);
  fs::permissions(copy, kOpenToAll);
  return copy.string();
}

}  // namespace testing_support
