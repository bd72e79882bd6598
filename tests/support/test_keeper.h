#pragma once

// The sandbox's keeper for the tests of the box: with TESSOR_TEST_SANDBOX_KEEPER set (to the path
// of tessor_sandbox), every program a test runs is a job of one match slot with a keeper, as the
// tournament's runner runs its job lines, so that the same tests play the box through the keeper
// path too. Unset, nothing changes.

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

// The environment a program about to run gets: `environment` with the keeper's name, when there
// is a keeper (started now if it is not there yet).
std::vector<std::string> withTestKeeper(std::vector<std::string> environment);
// The program runs as the slot's job from now on, or none runs.
void testKeeperJobStarted(pid_t pid);
void testKeeperJobEnded(pid_t pid);

}  // namespace testing_support
