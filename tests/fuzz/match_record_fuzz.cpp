// Feeds arbitrary bytes to the match record reader (tessor_replay reads any file it is given): it
// must either read the record or refuse it with a message. What it reads, the whole record or the
// turns before a refused line, is itself a record the judge could write: written out, it reads
// back as the same turns, and writing those again gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "files/match_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const tessor::RecordReading reading = tessor::readMatchRecord(bytes, "zaznam.txt");
  if (reading.record.turns.empty()) return 0;
  std::ostringstream written;
  tessor::writeMatchRecord(written, reading.record);
  const tessor::RecordReading again = tessor::readMatchRecord(written.str(), "zaznam.txt");
  if (!again.refusal.empty() || !(again.record == reading.record)) std::abort();
  std::ostringstream rewritten;
  tessor::writeMatchRecord(rewritten, again.record);
  if (rewritten.str() != written.str()) std::abort();
  return 0;
}
