/*
 * Parses "key = value" text line by line into a map, folding the keys and stripping blanks and
 * quotes. Read stops at the first malformed line and keeps a message naming it.
 */
#include "config/settings_file.h"

#include <cctype>

namespace zqgroups {
namespace {

std::string Trim(const std::string& text) {
  const size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string::npos) return std::string();
  const size_t end = text.find_last_not_of(" \t\r");
  std::string value = text.substr(start, end - start + 1);
  // Only a matching pair is removed: "a b" in quotes becomes a b, while a lone quote stays.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

std::string SettingsReader::KeyOf(const std::string& text) {
  std::string key;
  for (char c : text) {
    if (c != '-' && c != '_') key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return key;
}

bool SettingsReader::Read(std::istream& in, std::map<std::string, std::string>* values) {
  int lineNumber = 0;
  for (std::string line; std::getline(in, line);) {
    ++lineNumber;
    const std::string text = Trim(line);
    if (text.empty() || text.front() == '#') continue;
    const size_t equals = text.find('=');
    // Only the first '=' splits, so "a = b = c" gives key a and value "b = c".
    const std::string key = equals == std::string::npos ? "" : KeyOf(Trim(text.substr(0, equals)));
    // A line without '=', or with nothing but blanks before it, fails.
    if (key.empty()) {
      message_ = source_ + ":" + std::to_string(lineNumber) + ": expected key = value";
      return false;
    }
    (*values)[key] = Trim(text.substr(equals + 1));
  }
  return true;
}

}  // namespace zqgroups
