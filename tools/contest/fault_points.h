#pragma once

// Named points in the worker where a test stops it, to prove what a crash at that very moment
// leaves behind, or to change the world under it. Set TESSOR_CONTEST_PAUSE=POINT:FILE and the
// worker, on reaching POINT, writes its pid to FILE and waits until FILE is removed (or it is
// killed); without the variable a point costs one getenv.

#include <string_view>

namespace tessor::contest {

namespace fault_point {
// A job is claimed, nothing of it written yet.
inline constexpr char kJobClaimed[] = "job-claimed";
// The job's files (records, replay pages) are written, its rows not yet.
inline constexpr char kResultFiles[] = "result-files";
// Inside the transaction that writes the job's result, after its first row.
inline constexpr char kResultRows[] = "result-rows";
}  // namespace fault_point

void pauseAtFaultPoint(std::string_view point);

}  // namespace tessor::contest
