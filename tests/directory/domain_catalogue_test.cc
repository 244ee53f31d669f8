/*
 * Tests DomainCatalogue, which checks domain names against the directory's list of domains through
 * a DirectoryContext it shares with the fixture. LookupPort gives a domain's administration port.
 * IsListed checks a name, and Select checks a name and then stores it with its port in the
 * context. Status codes and texts from both land in that shared context.
 */
#include "directory/domain_catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "directory/directory_context.h"
#include "directory_environment.h"
#include "platform/env.h"

namespace zqgroups {
namespace {

class DomainCatalogueTest : public testing::Test {
 protected:
  DirectoryContext context_{zqgroups::Env::Default()};
  DomainCatalogue catalogue_{&context_};
};

TEST_F(DomainCatalogueTest, LookupDomainPort) {
  struct Case {
    std::string domain;
    long port;
  } cases[] = {
      {"", 60660},      {"kes", 60661},    {"ziz9", 60662},
      {"LOCAL", 60663}, {"ab", 200},  // ab:100 and cab:200 both contain "ab": the last match wins
      {"flaky", 60660},               // listed without a port
      {"busy", 7},      {"nosuch", 60660},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    EXPECT_EQ(catalogue_.LookupPort(c.domain), c.port);
  }
}

TEST_F(DomainCatalogueTest, IsValidDomain) {
  // The empty domain is accepted without touching the status, so "kept" survives. A listed name
  // resets the status to 1 with empty text.
  context_.SetErrorStatus(30004, "kept");
  EXPECT_EQ(catalogue_.IsListed(u"", 255), 1);
  EXPECT_EQ(context_.GetErrorStatusCode(), 30004);
  EXPECT_EQ(context_.error_status_text(), "kept");

  EXPECT_EQ(catalogue_.IsListed(u"kes", 255), 1);
  EXPECT_EQ(context_.GetErrorStatusCode(), 1);
  EXPECT_EQ(context_.error_status_text(), "");

  struct Case {
    std::u16string domain;
    std::string text;
  } invalid[] = {
      {u"nosuch", "nosuch is not a valid domain."},
      {u"*", "* is not a valid domain."},
      {u"kes)(cn=*", "kes)(cn=* is not a valid domain."},
  };
  for (const Case& c : invalid) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(catalogue_.IsListed(c.domain, 255), 0);
    EXPECT_EQ(context_.GetErrorStatusCode(), 30044);
    EXPECT_EQ(context_.error_status_text(), c.text);
  }
  // The check keeps only the first bytes the caller allows.
  EXPECT_EQ(catalogue_.IsListed(u"kesXYZ", 3), 1);
}

TEST_F(DomainCatalogueTest, SetDomainSelectsListedDomainsOnly) {
  EXPECT_EQ(catalogue_.Select(u"kes", "InDomainName", 51), 1);
  EXPECT_EQ(context_.domain_name(), "kes");
  EXPECT_EQ(context_.admin_port(), 60661);
  EXPECT_EQ(context_.GetDomain(), u"kes");

  // A rejected name leaves the earlier selection, name and port, in place.
  EXPECT_EQ(catalogue_.Select(u"nosuch", "InDomainName", 51), 0);
  EXPECT_EQ(context_.GetErrorStatusCode(), 30044);
  EXPECT_EQ(context_.domain_name(), "kes");
  EXPECT_EQ(context_.admin_port(), 60661);

  // LOCAL is listed with port 60663 but, as with the context's own selection, leaves the domain
  // name empty.
  EXPECT_EQ(catalogue_.Select(u"LOCAL", "InDomainName", 51), 1);
  EXPECT_EQ(context_.GetDomain(), u"");
  EXPECT_EQ(context_.admin_port(), 60663);

  EXPECT_EQ(catalogue_.Select(u"", "InDomainName", 51), 1);
  EXPECT_EQ(context_.admin_port(), 60660);

  const std::u16string bad(1, char16_t(0xD800));
  // An unpaired surrogate fails the conversion and gives 30047; the text names the argument.
  EXPECT_EQ(catalogue_.Select(bad, "InDomainName", 51), 0);
  EXPECT_EQ(context_.GetErrorStatusCode(), 30047);
  EXPECT_THAT(
      context_.error_status_text(),
      testing::StartsWith(
          "Error encountered in wide-character conversion: WCtoMB Sizing Failed: InDomainName; "));
}

}  // namespace
}  // namespace zqgroups
