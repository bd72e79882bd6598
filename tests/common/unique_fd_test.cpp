#include "common/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace tessor {
namespace {

// A pipe's write end, owned; the test keeps the read end, which sees the end of the pipe exactly
// when every write end has been closed.
struct Pipe {
  Pipe() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);
  }
  // True once the write end is closed: a read sees the end instead of nothing to read yet.
  bool writeEndClosed() const {
    char byte = 0;
    return read(readEnd.get(), &byte, 1) == 0;
  }
  UniqueFd readEnd;
  UniqueFd writeEnd;
};

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesWhatItOwnsWhenItGoesAndNotBefore) {
  Pipe pipe;
  {
    const UniqueFd owner(std::move(pipe.writeEnd));
    EXPECT_FALSE(pipe.writeEnd.valid());
    EXPECT_FALSE(pipe.writeEndClosed()) << "a move closed the descriptor";
  }
  EXPECT_TRUE(pipe.writeEndClosed());
}

TEST(UniqueFd, AssignmentClosesTheOldDescriptorAndKeepsTheNew) {
  Pipe first;
  Pipe second;
  UniqueFd owner(first.writeEnd.release());
  owner = std::move(second.writeEnd);
  EXPECT_TRUE(first.writeEndClosed());
  EXPECT_FALSE(second.writeEndClosed());
  owner.reset();
  EXPECT_TRUE(second.writeEndClosed());
  owner.reset();  // owning nothing, it closes nothing
  EXPECT_TRUE(isOpen(second.readEnd.get()));
}

TEST(UniqueFd, ReleaseGivesTheDescriptorUpOpen) {
  Pipe pipe;
  const int fd = pipe.writeEnd.release();
  EXPECT_FALSE(pipe.writeEnd.valid());
  EXPECT_TRUE(isOpen(fd));
  EXPECT_FALSE(pipe.writeEndClosed());
  ::close(fd);
  EXPECT_TRUE(pipe.writeEndClosed());
}

TEST(UniqueFd, CloseSaysWhetherADescriptorWasClosed) {
  Pipe pipe;
  EXPECT_TRUE(pipe.writeEnd.close());
  EXPECT_TRUE(pipe.writeEndClosed());
  EXPECT_FALSE(pipe.writeEnd.close()) << "closing nothing is no success";
}

TEST(UniqueFd, OwnersInAVectorCloseEachOnce) {
  std::vector<Pipe> pipes(3);
  {
    std::vector<UniqueFd> owners;
    for (Pipe& pipe : pipes) owners.push_back(std::move(pipe.writeEnd));
    owners.reserve(100);  // moves every owner again
    for (const Pipe& pipe : pipes) EXPECT_FALSE(pipe.writeEndClosed());
  }
  for (const Pipe& pipe : pipes) EXPECT_TRUE(pipe.writeEndClosed());
}

}  // namespace
}  // namespace tessor
