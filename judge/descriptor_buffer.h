#pragma once

// Stream buffers over descriptors the judge opened itself.

#include <memory>
#include <streambuf>
#include <vector>

namespace tessor {

// Stream buffers over a file descriptor that the judge opened itself, so that it can choose how
// the file is opened (close-on-exec, no links, no blocking) and check what it opened. Neither owns
// the descriptor.

// Reads through a buffer. A failed read throws std::ios_base::failure, as the standard file buffer
// does: a formatted input operation turns it into badbit, a reader that works on the buffer
// itself sees the exception.
class DescriptorReadBuffer : public std::streambuf {
 public:
  explicit DescriptorReadBuffer(int fd);

 protected:
  int_type underflow() override;

 private:
  int fd_;
  // Left uninitialised: it is only ever read after read() has filled it.
  std::unique_ptr<char[]> buffer_;
};

// Writes through a buffer. A failed write makes the stream's next flush (or overflow) fail, so the
// stream's state shows it.
class DescriptorWriteBuffer : public std::streambuf {
 public:
  explicit DescriptorWriteBuffer(int fd);

 protected:
  int_type overflow(int_type ch) override;
  int sync() override;

 private:
  bool writeOut();

  int fd_;
  std::vector<char> buffer_;
};

}  // namespace tessor
