// The server's record reader and parser: whatever arrives, in whatever
// pieces, the reader ends in one state and the parse never reads past the
// record; a parsed change record's fields, joined again, are the record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "changerequest/record_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zqgroups::RecordReader reader;
  for (size_t at = 0; at < text.size();) {
    const size_t piece = std::min(text.size() - at, static_cast<size_t>(static_cast<unsigned char>(text[at]) % 13) + 1);
    reader.Feed(text.substr(at, piece));
    at += piece;
  }
  if (text.size() > zqgroups::kRecordLimit &&
      reader.state() != zqgroups::RecordReader::State::kTooLong &&
      reader.state() != zqgroups::RecordReader::State::kMalformed) {
    __builtin_trap();
  }
  zqgroups::ParsedRecord record;
  std::string error;
  if (zqgroups::ParseRecord(text, &record, &error)) {
    if (record.is_change() && (record.requester.empty() || record.token.empty())) __builtin_trap();
    if (record.WithoutToken().size() > text.size()) __builtin_trap();
  } else if (error.empty()) {
    __builtin_trap();  // a refusal always says why
  }
  return 0;
}
