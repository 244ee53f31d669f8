/*
 * Checks ParseEndTime against dates and timestamps, and the GeneralizedTime and IsoTime
 * formatters. A date alone ends at 23:59:59 that day, a time must carry Z or +00:00, and
 * impossible dates, short years, dates before 1970 and trailing text are refused.
 */
#include "text/utc_time.h"

#include <gtest/gtest.h>

namespace {

TEST(UtcTimeTest, EndsAsPeopleAndRecordsWriteThem) {
  struct Case {
    const char* text;
    bool valid;
    const char* generalized;  // when valid
  } cases[] = {
      {"2026-12-31", true, "20261231235959Z"},
      {"2026-12-31T08:30Z", true, "20261231083000Z"},
      {"2026-12-31T08:30:15Z", true, "20261231083015Z"},
      {"2026-12-31T08:30:15+00:00", true, "20261231083015Z"},
      {"20261231083015Z", true, "20261231083015Z"},
      {"2028-02-29", true, "20280229235959Z"},
      {"2027-02-29", false, ""},
      {"2026-13-01", false, ""},
      {"2026-12-31T24:00:00Z", false, ""},
      {"2026-12-31T08:30:15", false, ""},
      {"2026-12-31T08:30:15+01:00", false, ""},
      {"2026-12-31 ", false, ""},
      {"26-12-31", false, ""},
      {"1969-12-31", false, ""},
      {"2026-1a-01", false, ""},
      {"", false, ""},
      {"20261231083015", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t seconds = 0;
    // Only accepted inputs are formatted back; the seconds left by a refused one are not checked.
    ASSERT_EQ(zqgroups::ParseEndTime(c.text, &seconds), c.valid);
    if (c.valid) {
      EXPECT_EQ(zqgroups::GeneralizedTime(seconds), c.generalized);
    }
  }
  EXPECT_EQ(zqgroups::IsoTime(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(zqgroups::IsoTime(1798761599), "2026-12-31T23:59:59Z");
}

}  // namespace
