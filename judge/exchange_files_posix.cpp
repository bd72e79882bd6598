#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <istream>
#include <sstream>
#include <string>

#include "common/constants.h"
#include "common/runtime_exception.h"
#include "common/unique_fd.h"
#include "files/ai_input.h"
#include "files/answer_file.h"
#include "files/board_file.h"
#include "judge/descriptor_buffer.h"
#include "judge/exchange_files.h"

namespace tessor {
namespace {

// Every descriptor the judge opens is close-on-exec: the player's command gets only what the
// judge itself was given.
int openFile(const char* name, int flags, mode_t mode = 0666) {
  int fd = -1;
  do {
    fd = open(name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

mode_t typeOf(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

// O_NONBLOCK is only there so that opening a FIFO cannot wait for its other end; once the
// descriptor is known to be something else, a device among others, it writes as usual.
void clearNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Anything but a regular file (a FIFO, a directory, a device, a socket) is not an answer the judge
// can read, whether the player left it or it was there before. A name that cannot be looked up at
// all (a symbolic link loop) is none of these.
bool existsAsOtherThanRegularFile(const char* name) {
  struct stat info {};
  return stat(name, &info) == 0 && !S_ISREG(info.st_mode);
}

// vstup.txt opened for writing without following a link: a symbolic link that the player put in
// its place is removed and the file created anew, so that the judge never writes through it.
int openAiInputFile() {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK;
  int fd = openFile(kAiInputFileName, kFlags);
  if (fd < 0 && errno == ELOOP && unlink(kAiInputFileName) == 0) {
    fd = openFile(kAiInputFileName, kFlags | O_EXCL);
  }
  return fd;
}

}  // namespace

void loadBoardFile(GameBoard& board, const std::string& fileName) {
  // Only a regular file is a board file: a FIFO would hold the judge up before the match (it is
  // opened without waiting for a writer) and a device such as /dev/zero would be read without end.
  UniqueFd file(openFile(fileName.c_str(), O_RDONLY | O_NONBLOCK));
  if (file.get() < 0 || typeOf(file.get()) != S_IFREG) {
    throw RuntimeException(EndingKind::kBoardFileUnopenable, {fileName});
  }
  clearNonBlocking(file.get());
  // A read error stops the line reader as the end of the file would.
  DescriptorReadBuffer buffer(file.get());
  std::istream in(&buffer);
  readBoardRows(board, in);
  readRefillRows(board, in);
}

struct RecordFile::Parts {
  explicit Parts(int fd) : file(fd), buffer(fd), stream(&buffer) {}
  // A match ended by an error keeps every line written before it.
  ~Parts() { buffer.pubsync(); }
  UniqueFd file;
  DescriptorWriteBuffer buffer;
  std::ostream stream;
};

RecordFile::RecordFile() {
  const int fd = openFile(kRecordFileName, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK);
  if (fd < 0) throw RuntimeException(EndingKind::kRecordUnopenable);
  parts_ = std::make_unique<Parts>(fd);
  // Nobody may read the record as it is written: a FIFO would stall the match.
  if (typeOf(fd) == S_IFIFO) throw RuntimeException(EndingKind::kRecordUnopenable);
  clearNonBlocking(fd);
}

RecordFile::~RecordFile() = default;

std::ostream& RecordFile::stream() { return parts_->stream; }

void RecordFile::close() {
  parts_->stream.flush();
  const bool written = !parts_->stream.fail();
  if (!parts_->file.close() || !written) {
    throw RuntimeException(EndingKind::kRecordUnwritable);
  }
}

// vstup.txt is overwritten in place and then trimmed to its new length rather than opened
// truncated: truncating a file that holds data makes ext4 write it out first, which costs more
// than everything else the judge does in a turn.
void writeAiInputFile(std::int32_t movesLeft, const GameBoard& board) {
  UniqueFd input(openAiInputFile());
  if (input.get() < 0) throw RuntimeException(EndingKind::kAiInputUnopenable);
  const mode_t type = typeOf(input.get());
  if (type == S_IFIFO) throw RuntimeException(EndingKind::kAiInputUnopenable);
  clearNonBlocking(input.get());
  std::ostringstream text;
  writeAiInput(text, movesLeft, board);
  const std::string bytes = std::move(text).str();
  // A full disk must not hand the player half a board while the judge carries on. Only a regular
  // file has a length to trim; a device in its place takes the bytes as they come.
  const bool written =
      writeAll(input.get(), bytes) &&
      (type != S_IFREG || ftruncate(input.get(), static_cast<off_t>(bytes.size())) == 0);
  if (!input.close() || !written) throw RuntimeException(EndingKind::kAiInputUnwritable);
}

void removeOldAnswer() {
  std::remove(kAiAnswerFileName);
  bool stillThere = existsAsOtherThanRegularFile(kAiAnswerFileName);
  if (!stillThere) {
    UniqueFd probe(openFile(kAiAnswerFileName, O_RDONLY | O_NONBLOCK));
    stillThere = probe.get() >= 0;
  }
  if (stillThere) {
    throw RuntimeException(EndingKind::kOldAnswerInTheWay);
  }
}

// Opened without waiting (a FIFO swapped in at the last moment opens at once) and then checked:
// only a regular file is read.
Move readAnswer() {
  UniqueFd answer(openFile(kAiAnswerFileName, O_RDONLY | O_NONBLOCK));
  if (answer.get() < 0) {
    if (existsAsOtherThanRegularFile(kAiAnswerFileName)) {
      throw RuntimeException(EndingKind::kAnswerUnreadable);
    }
    throw RuntimeException(EndingKind::kNoAnswerFile);
  }
  if (typeOf(answer.get()) != S_IFREG) throw RuntimeException(EndingKind::kAnswerUnreadable);
  DescriptorReadBuffer buffer(answer.get());
  std::istream in(&buffer);
  Move move;
  readMove(move, in);
  return move;
}

}  // namespace tessor
