#include "tools/tournament/match_result.h"

namespace tessor::tournament {

EndingClass classifyEndMessage(std::string_view endMessage) {
  return endingEntry(kindOfEndMessage(endMessage)).endingClass;
}

}  // namespace tessor::tournament
