#include "tools/tournament/player_files.h"

#include "tools/tournament/folder_layout.h"

namespace tessor::tournament {

namespace {

// find's test for "a regular file named one of these".
std::string keptTest(const std::vector<std::string>& kept) {
  std::string test = "-type f \\(";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    test += (i == 0 ? " -name " : " -o -name ") + kept[i];
  }
  return test + " \\)";
}

}  // namespace

std::string tidyStep(const std::vector<std::string>& kept, bool pack) {
  const std::string archive = folder::kPlayerFilesArchive;
  std::vector<std::string> keptWithArchive = kept;
  keptWithArchive.push_back(archive);
  const std::string top = "find . -mindepth 1 -maxdepth 1 ";
  // An archive of the player's making would be kept as ours, or written through if a link.
  std::string step = "{ rm -rf " + archive + "; " + top + "-type d -exec chmod -R u+rwX -- {} +; ";
  if (pack) {
    // Listed while tar writes the archive, which must not pack itself.
    step += top + "! \\( " + keptTest(kept) + " \\) ! -name " + archive + " -print0 | tar -czf " +
            archive + " --null -T -; ";
  }
  step += top + "! \\( " + keptTest(keptWithArchive) + " \\) -exec rm -rf -- {} +; } 2>/dev/null";
  return step;
}

}  // namespace tessor::tournament
