// DomainCatalogue: the organisation's lists of domains (the Domains entry)
// and of their administration ports (DomainPorts), and selecting a domain of
// a directory context once it is found listed.
#ifndef ZQGROUPS_DIRECTORY_DOMAIN_CATALOGUE_H_
#define ZQGROUPS_DIRECTORY_DOMAIN_CATALOGUE_H_

#include <zqgroups/types.h>

#include <cstddef>
#include <string>

namespace zqgroups {

class DirectoryContext;

// Reads through `directory` (not owned; outlives the catalogue) and leaves
// its outcomes in that context's status.
class DomainCatalogue {
 public:
  explicit DomainCatalogue(DirectoryContext* directory);

  // Selects `domain` and its administration port once it is listed (or
  // empty); `parameterName` names it in a conversion failure. 1 or 0.
  long Select(const WString& domain, const char* parameterName, size_t checkLimit);
  // Selects `narrow` (the text of `domain`) once `domain` is found listed.
  long SelectListed(const WString& domain, const std::string& narrow, size_t checkLimit);
  // 1 when the first `narrowLimit` bytes of `domain` are listed (or empty);
  // otherwise 0 with 30044 "X is not a valid domain." (and the directory's
  // failure after "; " when the search failed).
  long IsListed(const WString& domain, size_t narrowLimit);
  // The administration port of `domain`; the default when none is listed.
  long LookupPort(const std::string& domain);

 private:
  DirectoryContext* directory_;
};

}  // namespace zqgroups

#endif  // ZQGROUPS_DIRECTORY_DOMAIN_CATALOGUE_H_
