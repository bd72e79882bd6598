// Removing a folder that a player may have filled: links, FIFOs, folders it closed, any depth.
#pragma once

#include <filesystem>

namespace tessor {

// Removes path and, when it is a folder, everything in it. Nothing is followed: a link is
// removed, never what it names. A folder whose modes were taken away is opened up again (its
// owner may always do so), and the walk never holds more than two folders open, however deep the
// tree: the entries of a folder that is not empty are moved up into the top one before it goes.
// True when nothing is left at path (it was not there at all, too).
bool removeTree(const std::filesystem::path& path);

}  // namespace tessor
