// Races the judge for one of its file names, as a process out of the judge's reach could (one
// that escaped it, or another program sharing the folder). It swaps a FIFO and a regular file
// into the name's place over and over, each by an atomic rename, and never opens the FIFO, so a
// judge that checks the name and then opens it can be caught opening a FIFO and wait for ever.
//
//   test_player_hostile_racer NAME always|on-go [LINK_TARGET]
//
// With LINK_TARGET it swaps in a symbolic link to that path instead of a FIFO, so a judge that
// follows the name writes through the link.
// "always" races until it is killed. "on-go" waits for a file named "go" (which the player makes
// once it has written its answer), removes it, and then races for 5 ms, the regular file holding
// what NAME held when "go" appeared. It ends by itself after two minutes in any case.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::string linkTarget;

// Everything is made first, so that the FIFO holds the name only between two renames, a few
// microseconds, and the regular file the rest of the time: a judge that checks the name sees a
// regular file, and now and then opens the FIFO.
void swapIn(const std::string& name, const std::string& content) {
  unlink("race.fifo");
  const int made =
      linkTarget.empty() ? mkfifo("race.fifo", 0644) : symlink(linkTarget.c_str(), "race.fifo");
  {
    std::ofstream file("race.file", std::ios::binary | std::ios::trunc);
    file << content;
  }
  if (made == 0) rename("race.fifo", name.c_str());
  rename("race.file", name.c_str());
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) return 2;
  const std::string name = argv[1];
  const bool onGo = std::string(argv[2]) == "on-go";
  if (argc > 3) linkTarget = argv[3];
  const auto end = Clock::now() + std::chrono::minutes(2);
  std::string content = "1 1 2 1\r\n";
  while (Clock::now() < end) {
    if (!onGo) {
      swapIn(name, content);
      continue;
    }
    if (unlink("go") != 0) {
      std::this_thread::yield();
      continue;
    }
    {
      std::ifstream answer(name, std::ios::binary);
      content.assign(std::istreambuf_iterator<char>(answer), std::istreambuf_iterator<char>());
    }
    const auto raceEnd = Clock::now() + std::chrono::milliseconds(5);
    while (Clock::now() < raceEnd) swapIn(name, content);
  }
  return 0;
}
