#include "changerequest/record_reader.h"

#include <algorithm>

namespace zqgroups {
namespace {

bool IsChangeKind(std::string_view kind) { return kind == "00001" || kind == "00003"; }
bool IsKnownKind(std::string_view kind) { return IsChangeKind(kind) || kind == "00002"; }

// Whether `start` may still grow into a known kind.
bool CouldBeKind(std::string_view start) {
  for (std::string_view kind : {"00001", "00002", "00003"}) {
    if (start.size() <= kind.size() && kind.substr(0, start.size()) == start) return true;
  }
  return false;
}

// Fields before the values: kind, requester, token, verb, object for a
// change; kind, verb, object for a query.
size_t HeaderFields(std::string_view kind) { return IsChangeKind(kind) ? 5 : 3; }

// The record without one trailing line end, which tools typing a record by
// hand add.
std::string_view WithoutLineEnd(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

// The comma-separated fields of `text`, at most `limit`; the last takes the
// rest.
std::vector<std::string_view> Split(std::string_view text, size_t limit) {
  std::vector<std::string_view> fields;
  while (fields.size() + 1 < limit) {
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos) break;
    fields.push_back(text.substr(0, comma));
    text.remove_prefix(comma + 1);
  }
  fields.push_back(text);
  return fields;
}

// The `count` values of a record whose middle values end in a blank
// (MODIFY: "GROUP,NAME ,DISPLAY ,COMPANY ,UNIT"; the display name and the
// unit may hold commas).
bool SplitBlankEndedValues(std::string_view rest, size_t count, std::vector<std::string>* values) {
  const size_t comma = rest.find(',');
  if (comma == std::string_view::npos || count < 2) return false;
  values->emplace_back(rest.substr(0, comma));
  rest.remove_prefix(comma + 1);
  for (size_t i = 2; i < count; ++i) {
    const size_t end = rest.find(" ,");
    if (end == std::string_view::npos) return false;
    values->emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + 2);
  }
  values->emplace_back(rest);
  return true;
}

}  // namespace

std::string ParsedRecord::WithoutToken() const {
  std::string out = kind;
  if (is_change()) out += "," + requester;
  out += "," + verb + "," + object;
  for (const std::string& value : values) out += "," + value;
  return out;
}

RecordReader::State RecordReader::Feed(std::string_view bytes) {
  if (state_ == State::kTooLong || state_ == State::kMalformed) return state_;
  text_.append(bytes.substr(0, kRecordLimit + 1 - std::min(text_.size(), kRecordLimit + 1)));
  state_ = text_.size() > kRecordLimit ? State::kTooLong : Evaluate();
  return state_;
}

RecordReader::State RecordReader::Evaluate() const {
  const std::string_view text = WithoutLineEnd(text_);
  if (text.find('\0') != std::string_view::npos) return State::kMalformed;
  const std::vector<std::string_view> fields = Split(text, SIZE_MAX);
  // The kind is known from its first bytes; the other fields are judged
  // once the comma after them has arrived.
  if (fields.size() < 2) {
    return CouldBeKind(fields[0]) ? State::kNeedMore : State::kMalformed;
  }
  if (!IsKnownKind(fields[0])) return State::kMalformed;
  const size_t header = HeaderFields(fields[0]);
  const size_t verbAt = header - 2;
  if (fields.size() > verbAt + 1 && !KnownWord(fields[0], fields[verbAt], false)) {
    return State::kMalformed;
  }
  if (fields.size() <= header) return State::kNeedMore;
  const RequestRow* row = FindRequest(fields[0], fields[verbAt], fields[verbAt + 1]);
  if (row == nullptr) return State::kMalformed;
  return fields.size() >= header + row->values ? State::kComplete : State::kNeedMore;
}

bool ParseRecord(std::string_view text, ParsedRecord* record, std::string* error) {
  text = WithoutLineEnd(text);
  *record = ParsedRecord();
  if (text.size() > kRecordLimit) {
    *error = "the record is longer than " + std::to_string(kRecordLimit) + " bytes";
    return false;
  }
  if (text.find('\0') != std::string_view::npos) {
    *error = "the record holds a NUL byte";
    return false;
  }
  const std::vector<std::string_view> head = Split(text, 2);
  if (!IsKnownKind(head[0]) || head.size() < 2) {
    *error = "unknown record kind";
    return false;
  }
  const size_t header = HeaderFields(head[0]);
  const std::vector<std::string_view> fields = Split(text, header + 1);
  if (fields.size() < header + 1) {
    *error = "the record has too few fields";
    return false;
  }
  record->kind = std::string(fields[0]);
  if (record->is_change()) {
    record->requester = std::string(fields[1]);
    record->token = std::string(fields[2]);
  }
  record->verb = std::string(fields[header - 2]);
  record->object = std::string(fields[header - 1]);
  record->row = FindRequest(record->kind, record->verb, record->object);
  if (record->row == nullptr) {
    *error = "unknown request " + record->verb + " " + record->object;
    return false;
  }
  bool split = true;
  if (record->row->blankEnded) {
    split = SplitBlankEndedValues(fields[header], record->row->values, &record->values);
  } else {
    for (std::string_view value : Split(fields[header], record->row->values)) {
      record->values.emplace_back(value);
    }
    split = record->values.size() == record->row->values;
  }
  if (!split) {
    *error = "the record has too few fields";
    return false;
  }
  if (record->is_change() && (record->requester.empty() || record->token.empty())) {
    *error = "the record names no requester or token";
    return false;
  }
  return true;
}

}  // namespace zqgroups
