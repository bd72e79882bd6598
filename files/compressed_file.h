#pragma once

// The gzip form of a kept match record: compressing, recognising and reading it.

#include <cstddef>
#include <string>
#include <string_view>

namespace tessor {

// A kept match record may be stored compressed, as a gzip file beside where the plain one would
// be ("zaznam.txt.gz"): records are mostly repeated board lines and shrink several times over, and
// gzip -d, zcat or zless open them without any tool of ours.
inline constexpr char kCompressedSuffix[] = ".gz";

// Whether the bytes start like a gzip file (its two magic bytes).
bool looksCompressed(std::string_view bytes);

// The bytes as one gzip member (no file name, no time stamp), so the same bytes compress to the
// same file.
std::string compressBytes(std::string_view bytes);

// The content of a gzip file, one member or several in a row (as "cat a.gz b.gz" makes). Throws
// RuntimeException, naming the file, when the bytes are not gzip or are cut short, and when the
// content would exceed mostBytes: a small file can claim a huge content.
std::string decompressBytes(std::string_view bytes, std::size_t mostBytes,
                            const std::string& fileName);

}  // namespace tessor
