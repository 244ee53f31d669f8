// ErrorStatus: the outcome of a handle's last operation, as callers read it
// (a code, 1 for success, and a text), with the rules every operation uses
// to set it.
#ifndef ZQGROUPS_DIRECTORY_ERROR_STATUS_H_
#define ZQGROUPS_DIRECTORY_ERROR_STATUS_H_

#include <string>
#include <string_view>

#include "directory/status_codes.h"

namespace zqgroups {

class ErrorStatus {
 public:
  long code() const { return code_; }
  const std::string& text() const { return text_; }

  // Only the code; the text stays.
  void set_code(long code) { code_ = code; }
  // Both halves, the text replaced.
  void Set(long code, std::string_view text) {
    code_ = code;
    Append(text, true);
  }
  // With `replace` the text becomes `text`; otherwise `text` is joined to a
  // non-empty text with "; ".
  void Append(std::string_view text, bool replace);
  // Code 1 and an empty text.
  void Reset() { Set(kStatusSuccess, ""); }
  // A "no" answer. When the search that should have answered failed, the
  // directory's own failure, as the text holds it, follows `text` after
  // "; ": the code stays the one callers test, and the text says why.
  void SetNotFound(long code, const std::string& text, bool searchFailed);

 private:
  long code_ = kStatusSuccess;
  std::string text_;
};

}  // namespace zqgroups

#endif  // ZQGROUPS_DIRECTORY_ERROR_STATUS_H_
