// The "key = value" settings files of the system (the site file every
// program reads, zqadmind's --config file).
#ifndef ZQGROUPS_CONFIG_SETTINGS_FILE_H_
#define ZQGROUPS_CONFIG_SETTINGS_FILE_H_

#include <istream>
#include <map>
#include <string>
#include <utility>

namespace zqgroups {

// Reads lines of "key = value" from a stream. Blank lines and lines starting
// with '#' are skipped; surrounding blanks and one pair of double quotes
// around a value are dropped. Keys are folded: case, '-' and '_' do not
// count ("ca_file", "CA-File" and "cafile" are one key). A later line
// replaces an earlier one with the same key.
class SettingsReader {
 public:
  // `source` names the stream in messages ("/etc/zqgroups/zqgroups.conf").
  explicit SettingsReader(std::string source) : source_(std::move(source)) {}

  // False, with `message()` naming the source and line, at the first line
  // that is not "key = value"; `values` then holds the lines before it.
  bool Read(std::istream& in, std::map<std::string, std::string>* values);
  const std::string& message() const { return message_; }

  // `text` as a key of `values`.
  static std::string KeyOf(const std::string& text);

 private:
  std::string source_;
  std::string message_;
};

}  // namespace zqgroups

#endif  // ZQGROUPS_CONFIG_SETTINGS_FILE_H_
