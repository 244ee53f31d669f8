/*
 * Builds the status text: Append joins with "; " unless replacing, and SetNotFound puts the
 * existing failure text after the new message.
 */
#include "directory/error_status.h"

namespace zqgroups {

void ErrorStatus::Append(std::string_view text, bool replace) {
  if (replace) text_.clear();
  if (!text_.empty()) text_ += "; ";
  text_ += text;
}

void ErrorStatus::SetNotFound(long code, const std::string& text, bool searchFailed) {
  std::string full = text;
  if (searchFailed && !text_.empty()) full += "; " + text_;
  Set(code, full);
}

}  // namespace zqgroups
