// The receiving side of the records: how many fields each kind of record
// has, a reader that tells when a record sent without a terminator is
// complete, and the parse of a complete record into its fields.
#ifndef ZQGROUPS_CHANGEREQUEST_RECORD_READER_H_
#define ZQGROUPS_CHANGEREQUEST_RECORD_READER_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "changerequest/request_table.h"

namespace zqgroups {

// Every record fits in this many bytes.
inline constexpr size_t kRecordLimit = 2048;

// A record split into its fields. Change records (kinds 00001 and 00003)
// carry the requester and the token; queries (00002) do not.
struct ParsedRecord {
  // The request's row; set by ParseRecord, nullptr in a record not parsed.
  const RequestRow* row = nullptr;
  std::string kind;
  std::string requester;
  std::string token;
  std::string verb;    // ADD, DELETE, REMOVE, CREATE, MODIFY, SET, CLEAR, GET
  std::string object;  // MEMBER, OWNER, CONTACT, GROUP, MAIL_ALIASED, ...
  // The fields after the object, as many as the kind and verb have. The
  // last one takes the rest of the record, commas included: values go into
  // records as they are. The middle values of a MODIFY record lose the
  // blank that follows each of them.
  std::vector<std::string> values;

  bool is_change() const { return kind != "00002"; }
  // The record as logged: every field but the token, joined by commas.
  std::string WithoutToken() const;
};

// Feeds a record arriving in pieces.
class RecordReader {
 public:
  enum class State {
    kNeedMore,   // fields are missing
    kComplete,   // every field is there; more bytes may still extend the last
    kTooLong,    // more than kRecordLimit bytes
    kMalformed,  // the kind, verb or object is not one the server knows
  };

  State Feed(std::string_view bytes);
  State state() const { return state_; }
  const std::string& text() const { return text_; }

 private:
  State Evaluate() const;

  std::string text_;
  State state_ = State::kNeedMore;
};

// Splits a complete record. False, with `error` saying why, when the record
// is not one of the known layouts.
bool ParseRecord(std::string_view text, ParsedRecord* record, std::string* error);

}  // namespace zqgroups

#endif  // ZQGROUPS_CHANGEREQUEST_RECORD_READER_H_
