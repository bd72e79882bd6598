/*
 * Packs bytes into gzip form and unpacks them again in memory, using zlib's streaming calls. Both
 * directions run the same loop: refill the input when zlib has used it up, offer an empty chunk
 * for output, and append what was produced. In both, consumed counts the bytes handed to zlib, not
 * those it has processed; avail_in tells how many of them are still waiting. The zlib state is
 * released by hand, so it is ended before the throws that follow a successful init.
 */
#include "files/compressed_file.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "common/runtime_exception.h"

namespace tessor {
namespace {

// zlib's window of 2^15 bytes; adding 16 asks for the gzip wrapper instead of the zlib one.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemoryLevel = 8;
constexpr std::size_t kChunk = 64 * 1024;

// zlib counts in unsigned int; larger inputs go through in slices of this size.
constexpr std::size_t kMostPerCall = std::numeric_limits<unsigned int>::max() / 2;

unsigned int sliceOf(std::size_t left) {
  return static_cast<unsigned int>(std::min(left, kMostPerCall));
}

RuntimeException notGzip(const std::string& fileName) {
  return RuntimeException("Soubor '" + fileName + "' neni platny soubor gzip!");
}

}  // namespace

bool looksCompressed(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
         static_cast<unsigned char>(bytes[1]) == 0x8b;
}

std::string compressBytes(std::string_view bytes) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw RuntimeException("Nelze pripravit kompresi zaznamu!");
  }
  std::string out;
  std::size_t consumed = 0;
  int status = Z_OK;
  char chunk[kChunk];
  while (status != Z_STREAM_END) {
    if (stream.avail_in == 0 && consumed < bytes.size()) {
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + consumed));
      stream.avail_in = sliceOf(bytes.size() - consumed);
      consumed += stream.avail_in;
    }
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = kChunk;
    // Z_FINISH may be asked for only once the last slice is handed over, and is then repeated
    // until deflate reports Z_STREAM_END. Empty input asks for it on the first call and still
    // gives a complete gzip member.
    status = deflate(&stream, consumed == bytes.size() ? Z_FINISH : Z_NO_FLUSH);
    // Without this exit the loop would never end, because a stream error does not turn into
    // Z_STREAM_END on a later call.
    if (status == Z_STREAM_ERROR) break;
    out.append(chunk, kChunk - stream.avail_out);
  }
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw RuntimeException("Kompresi zaznamu nelze dokoncit!");
  return out;
}

std::string decompressBytes(std::string_view bytes, std::size_t mostBytes,
                            const std::string& fileName) {
  if (!looksCompressed(bytes)) throw notGzip(fileName);
  z_stream stream{};
  if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) {
    throw RuntimeException("Nelze pripravit cteni souboru '" + fileName + "'!");
  }
  std::string out;
  std::size_t consumed = 0;
  char chunk[kChunk];
  bool ok = true;
  for (;;) {
    if (stream.avail_in == 0 && consumed < bytes.size()) {
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + consumed));
      stream.avail_in = sliceOf(bytes.size() - consumed);
      consumed += stream.avail_in;
    }
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = kChunk;
    const int status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = kChunk - stream.avail_out;
    // Checked before the append, so the result never grows past mostBytes; content of exactly that
    // size is accepted.
    if (out.size() + produced > mostBytes) {
      inflateEnd(&stream);
      throw RuntimeException("Soubor '" + fileName + "' se rozbaluje na vic nez " +
                             std::to_string(mostBytes) + " bajtu!");
    }
    out.append(chunk, produced);
    if (status == Z_STREAM_END) {
      // Another member may follow; nothing else may.
      if (stream.avail_in == 0 && consumed == bytes.size()) break;
      // Where the next member would begin: with 300 bytes handed over and 120 still unread, the
      // finished member ended at offset 180.
      const std::size_t at = consumed - stream.avail_in;
      // The reset readies the state for a new header but leaves next_in and avail_in alone, so
      // reading goes on right behind the finished member. The output collected so far stays, which
      // joins the members' contents.
      if (!looksCompressed(bytes.substr(at)) || inflateReset(&stream) != Z_OK) {
        ok = false;
        break;
      }
      continue;
    }
    // Z_BUF_ERROR with input left over cannot happen while output space is there; with no input
    // left it means the file ends inside a member.
    if (status != Z_OK && !(status == Z_BUF_ERROR && stream.avail_out == 0)) {
      ok = false;
      break;
    }
  }
  inflateEnd(&stream);
  if (!ok) throw notGzip(fileName);
  return out;
}

}  // namespace tessor
