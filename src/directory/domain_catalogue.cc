/*
 * Checks a domain against the directory's Domains list and selects it with the port found in the
 * DomainPorts list. Select converts the wide name and hands it to SelectListed, which calls
 * SelectDomain only after IsListed passes, with LookupPort's port. Each step leaves its outcome in
 * the shared context's status, so a failed conversion or lookup returns 0 with the reason already
 * recorded.
 */
#include "directory/domain_catalogue.h"

#include <string>
#include <string_view>
#include <vector>

#include "directory/directory_context.h"
#include "directory/filter.h"
#include "directory/narrow_text.h"

namespace zqgroups {

DomainCatalogue::DomainCatalogue(DirectoryContext* directory) : directory_(directory) {}

long DomainCatalogue::Select(const WString& domain, const char* parameterName,
                                 size_t checkLimit) {
  std::string narrow;
  if (!directory_->ConvertArgument(domain, parameterName, kStatusResultConversion, &narrow)) return 0;
  return SelectListed(domain, narrow, checkLimit);
}

long DomainCatalogue::SelectListed(const WString& domain, const std::string& narrow,
                                          size_t checkLimit) {
  // IsListed converts `domain` again under the name "InDomain", so `narrow` is used here only for
  // the selection.
  if (IsListed(domain, checkLimit) == 0) return 0;
  return directory_->SelectDomain(narrow.c_str(), LookupPort(narrow));
}

long DomainCatalogue::IsListed(const WString& domain, size_t narrowLimit) {
  std::string narrow;
  if (!directory_->ConvertArgument(domain, "InDomain", kStatusArgumentConversion, &narrow, domain.size())) {
    return 0;
  }
  // The cut keeps whole UTF-8 sequences, so the text searched for can be shorter than
  // `narrowLimit`.
  narrow = std::string(CutUtf8(narrow, narrowLimit));
  if (narrow.empty()) return 1;
  std::vector<std::string> values;
  const int result = directory_->ReadAttributeValues(
      filter::And({filter::OfClass("groupOfNames", "cn", "Domains"), filter::Equals("member", narrow)}),
      {"cn"}, &values);
  // A non-zero `result` becomes SetNotFound's `searchFailed`, which adds the directory's failure
  // text after the message.
  if (values.empty()) {
    directory_->SetNotFound(kStatusDomainNotValid, narrow + " is not a valid domain.", result);
    return 0;
  }
  directory_->ResetErrorStatus();
  return 1;
}

long DomainCatalogue::LookupPort(const std::string& domain) {
  if (domain.empty()) return kDefaultAdminPort;
  std::vector<std::string> values;
  directory_->ReadAttributeValues(filter::OfClass("groupOfNames", "cn", "DomainPorts"), {"member"}, &values);
  long port = kDefaultAdminPort;
  // Every listed value containing `domain` is parsed, so the last matching entry with a port token
  // wins; for example "x.org:636" gives 636.
  for (const std::string& value : values) {
    if (value.find(domain) == std::string::npos) continue;
    const std::vector<std::string_view> tokens = NonEmptyTokens(value, ':');
    if (tokens.size() < 2) continue;  // no port token: not a port entry
    port = LeadingInteger(tokens[1]);
  }
  return port;
}

}  // namespace zqgroups
