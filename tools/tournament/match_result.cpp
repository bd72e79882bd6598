#include "tools/tournament/match_result.h"

namespace tessor::tournament {

std::string_view endingCode(Ending ending) { return csvCodeOf(ending); }

Ending classifyEndMessage(std::string_view endMessage) {
  return endingEntry(kindOfEndMessage(endMessage)).endingClass;
}

}  // namespace tessor::tournament
