/*
 * Turns the administration server's reply bytes into fields. OneLineReply::Read gathers bytes
 * until Complete sees the third field closed, parsing again on each pass so that once three fields
 * exist the wait shrinks to the settle time. ListReply::Feed splits each chunk on '*', holding an
 * entry without ']' in pending_ until a later piece closes it.
 */
#include "changerequest/reply_reader.h"

#include "directory/narrow_text.h"

namespace zqgroups {
namespace {

constexpr std::string_view kEndOfData = "End-Of-Data";

bool Complete(std::string_view text) {
  // Any line end closes the reply, whatever fields it holds.
  if (text.find_first_of("\r\n") != std::string_view::npos) return true;
  // A comma after the third field closes it.
  const std::vector<std::string_view> tokens = NonEmptyTokens(text, ',');
  // "1,0,done" is not complete because the text could still grow, but "1,0,done," is. The comma
  // search starts at the third token.
  return tokens.size() > 3 ||
         (tokens.size() == 3 && text.find(',', tokens[2].data() - text.data()) != text.npos);
}

}  // namespace

int OneLineReply::Read(ReplyStream& stream, long timeoutMs, long settleMs) {
  std::string text;
  char buffer[kReceiveSize];
  // Each receive asks only for the room left under kReceiveSize.
  while (text.size() < kReceiveSize && !Complete(text)) {
    Parse(text);
    size_t received = 0;
    const int error = stream.Receive(buffer, kReceiveSize - text.size(),
                                     has_three_fields() ? settleMs : timeoutMs, &received);
    // A time-out after three fields is the normal end of a reply whose text has no closing comma.
    if (error == kWsaTimedOut && has_three_fields()) break;
    if (error != 0) return error;
    if (received == 0) break;
    text.append(buffer, received);
  }
  Parse(text);
  return 0;
}

void OneLineReply::Parse(std::string_view text) {
  text = text.substr(0, text.find_first_of("\r\n"));
  fields_.clear();
  for (std::string_view token : NonEmptyTokens(text, ',')) {
    if (fields_.size() == 3) break;
    fields_.emplace_back(token);
  }
}

long OneLineReply::result() const { return has_three_fields() ? LeadingInteger(fields_[0]) : 0; }

long OneLineReply::status() const { return has_three_fields() ? LeadingInteger(fields_[1]) : 0; }

const std::string& OneLineReply::text() const {
  static const std::string kEmpty;
  return has_three_fields() ? fields_[2] : kEmpty;
}

bool ListReply::Feed(std::string_view chunk) {
  // A chunk that does not start with a separator continues the entry that
  // the previous chunk left open.
  const bool continuesPending = !pending_.empty() && !chunk.empty() && chunk.front() != '*';
  bool first = true;
  for (std::string_view token : NonEmptyTokens(chunk, '*')) {
    std::string piece(token);
    if (first && continuesPending) {
      piece = pending_ + piece;
      pending_.clear();
    }
    first = false;
    if (piece.find(']') == std::string::npos) {
      pending_ = std::move(piece);
      continue;
    }
    piece.pop_back();
    // The terminator is not stored as an entry, and the loop goes on, so entries after it in the
    // same chunk are kept.
    if (piece == kEndOfData) {
      finished_ = true;
      continue;
    }
    entries_.push_back(pending_ + piece);
    pending_.clear();
  }
  return finished_;
}

}  // namespace zqgroups
