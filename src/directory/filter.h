// Every LDAP search filter of the system is built here, so that no value can
// change the shape of the filter it is put into.
#ifndef ZQGROUPS_DIRECTORY_FILTER_H_
#define ZQGROUPS_DIRECTORY_FILTER_H_

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace zqgroups::filter {

// `value` made literal (RFC 4515): `*`, `(`, `)`, `\` and NUL are written as
// `\2a`, `\28`, `\29`, `\5c` and `\00`.
std::string Escape(std::string_view value);

// A search string: `*` stays a wildcard, every other special character is
// made literal. A run of `*` counts as one.
std::string EscapePattern(std::string_view pattern);

// "(attribute=value)" with `value` made literal.
std::string Equals(std::string_view attribute, std::string_view value);
// "(attribute=pattern)" with `pattern` a search string (see EscapePattern).
std::string Matches(std::string_view attribute, std::string_view pattern);
// "(attribute=*)".
std::string Present(std::string_view attribute);

// "(&...)", "(|...)" and "(!...)" of filters built here. And/Or of a single
// filter is that filter.
std::string And(std::initializer_list<std::string> filters);
std::string Or(const std::vector<std::string>& filters);
std::string Not(const std::string& filter);

// The group whose cn is `name`.
std::string Group(std::string_view name);
// The entries of object class `objectClass` whose `attribute` is `value`.
std::string OfClass(std::string_view objectClass, std::string_view attribute,
                    std::string_view value);

}  // namespace zqgroups::filter

#endif  // ZQGROUPS_DIRECTORY_FILTER_H_
