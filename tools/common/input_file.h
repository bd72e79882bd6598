// Reading a file that a user named as a tool's input, and refusing an output that is one.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace tessor {

// Bounds of what the tools read as inputs, far above any real one: a board file is about 500
// bytes (its refill lines have no upper bound, but only their first 256 stones are ever dealt), a
// record of 1000 moves about 260 kB, a players file a line per player.
inline constexpr std::size_t kMostBoardFileBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMostRecordFileBytes = std::size_t{1} << 30;
inline constexpr std::size_t kMostPlayersFileBytes = std::size_t{16} << 20;
// The sandbox's log of what a player printed is 4 MiB unless the organiser chose more
// (tessor_sandbox --log-size); its figures are a line of about 100 bytes per turn.
inline constexpr std::size_t kMostPlayerLogBytes = std::size_t{256} << 20;
inline constexpr std::size_t kMostSandboxMetaBytes = std::size_t{64} << 20;

// The whole of a regular file of at most mostBytes. A name may lead there through links (the
// user chose it), but what is opened must be a regular file: a FIFO would hold the tool up (it is
// opened without waiting for a writer) and a device such as /dev/zero would never end. Throws
// RuntimeException: cannotOpenMessage when it cannot be opened or read (a folder among them), else
// a message that names the file and what is wrong with it.
// With FinalLink::kRefuse a link in the last place of the name is refused too (O_NOFOLLOW): for
// a file that a program wrote on the user's behalf, where nobody chose a link.
enum class FinalLink { kFollow, kRefuse };
std::string readInputFile(const std::filesystem::path& path, std::size_t mostBytes,
                          const std::string& cannotOpenMessage,
                          FinalLink finalLink = FinalLink::kFollow);

// An input of a command, with how the messages call it ("soubor hracu").
struct NamedInput {
  std::filesystem::path path;
  std::string what;
};

// Whether output is one of the inputs, however either is named: the same file (device and inode)
// when the output exists, else the same resolved path. Returns the input it is, or nothing.
const NamedInput* inputAt(const std::filesystem::path& output,
                          const std::vector<NamedInput>& inputs);

// RuntimeException when output (given by option) is one of the inputs: writing it would replace
// that input.
void refuseOutputOverInput(const std::filesystem::path& output, const std::string& option,
                           const std::vector<NamedInput>& inputs);

}  // namespace tessor
