/*
 * Moves bytes between a file descriptor and a C++ stream in blocks, retrying calls that a signal
 * interrupts. Reading refills the buffer once it is used up; writing collects bytes until the
 * buffer is full or the stream is flushed. Destruction writes nothing out, so the owner must flush
 * first.
 */
#include "judge/descriptor_buffer.h"

#include <errno.h>
#include <unistd.h>

#include <cstddef>
#include <ios>

namespace tessor {
namespace {

constexpr std::size_t kReadBufferSize = 64 * 1024;
constexpr std::size_t kWriteBufferSize = 8 * 1024;

}  // namespace

DescriptorReadBuffer::DescriptorReadBuffer(int fd)
    : fd_(fd), buffer_(std::make_unique_for_overwrite<char[]>(kReadBufferSize)) {
  // An empty get area sends the first read to underflow.
  setg(buffer_.get(), buffer_.get(), buffer_.get());
}

DescriptorReadBuffer::int_type DescriptorReadBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  ssize_t n = 0;
  do {
    n = read(fd_, buffer_.get(), kReadBufferSize);
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw std::ios_base::failure("read error");
  if (n == 0) return traits_type::eof();
  setg(buffer_.get(), buffer_.get(), buffer_.get() + n);
  return traits_type::to_int_type(*gptr());
}

DescriptorWriteBuffer::DescriptorWriteBuffer(int fd) : fd_(fd), buffer_(kWriteBufferSize) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

bool DescriptorWriteBuffer::writeOut() {
  const char* at = pbase();
  while (at < pptr()) {
    const ssize_t n = write(fd_, at, static_cast<std::size_t>(pptr() - at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // write may take only part of the bytes; the loop resumes after them.
    at += n;
  }
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return true;
}

DescriptorWriteBuffer::int_type DescriptorWriteBuffer::overflow(int_type ch) {
  if (!writeOut()) return traits_type::eof();
  // An eof here means there is no character to store; otherwise writeOut has just made room for
  // it.
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

int DescriptorWriteBuffer::sync() { return writeOut() ? 0 : -1; }

}  // namespace tessor
