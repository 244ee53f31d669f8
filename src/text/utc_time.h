// Times of day in UTC as the system writes them: ISO 8601 for people
// ("2026-12-31T23:59:59Z") and generalized time for records and the
// directory ("20261231235959Z").
#ifndef ZQGROUPS_TEXT_UTC_TIME_H_
#define ZQGROUPS_TEXT_UTC_TIME_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace zqgroups {

// Reads the end of a period: "YYYY-MM-DD" (the end of that day, 23:59:59
// UTC), "YYYY-MM-DDTHH:MM[:SS]Z" or "...+00:00", or generalized time
// "YYYYMMDDHHMMSSZ". False for anything else, or a date that does not
// exist.
bool ParseEndTime(std::string_view text, int64_t* seconds);

// "20261231235959Z".
std::string GeneralizedTime(int64_t seconds);
// "2026-12-31T23:59:59Z".
std::string IsoTime(int64_t seconds);

}  // namespace zqgroups

#endif  // ZQGROUPS_TEXT_UTC_TIME_H_
