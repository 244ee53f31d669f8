/*
 * Turns end-of-period timestamps in three forms into Unix seconds, and writes seconds back as
 * generalized or ISO time, all in UTC. Parsing reads fixed-width fields with Digits and Literal,
 * which move one shared cursor. Valid then checks the calendar before timegm converts. Formatting
 * goes through gmtime_r and strftime.
 */
#include "text/utc_time.h"

#include <ctime>

namespace zqgroups {
namespace {

// Reads `count` digits at `*at`, moving past them.
bool Digits(std::string_view text, size_t* at, size_t count, int* value) {
  // On a non-digit, `value` holds a partial number and the cursor does not move.
  if (*at + count > text.size()) return false;
  *value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[*at + i];
    if (c < '0' || c > '9') return false;
    *value = *value * 10 + (c - '0');
  }
  *at += count;
  return true;
}

bool Literal(std::string_view text, size_t* at, char c) {
  if (*at >= text.size() || text[*at] != c) return false;
  ++*at;
  return true;
}

bool Valid(const std::tm& t) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int year = t.tm_year + 1900;
  // Gregorian rule: 2000 is a leap year, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // Years outside 1970..9999 are rejected. Second 60 fails below, so leap seconds are not
  // accepted.
  if (year < 1970 || year > 9999 || t.tm_mon < 0 || t.tm_mon > 11) return false;
  const int days = kDays[t.tm_mon] + (t.tm_mon == 1 && leap ? 1 : 0);
  return t.tm_mday >= 1 && t.tm_mday <= days && t.tm_hour >= 0 && t.tm_hour <= 23 &&
         t.tm_min >= 0 && t.tm_min <= 59 && t.tm_sec >= 0 && t.tm_sec <= 59;
}

// 32 bytes hold either format for years up to 9999.
std::string Format(int64_t seconds, const char* format) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof(text), format, &utc);
  return text;
}

}  // namespace

bool ParseEndTime(std::string_view text, int64_t* seconds) {
  std::tm t{};
  size_t at = 0;
  int year = 0, month = 0;
  bool ok = false;
  // A length of exactly 15 selects generalized time; any other length is tried as ISO.
  if (text.size() == 15) {  // YYYYMMDDHHMMSSZ
    ok = Digits(text, &at, 4, &year) && Digits(text, &at, 2, &month) && Digits(text, &at, 2, &t.tm_mday) &&
         Digits(text, &at, 2, &t.tm_hour) && Digits(text, &at, 2, &t.tm_min) &&
         Digits(text, &at, 2, &t.tm_sec) && Literal(text, &at, 'Z');
  } else {
    ok = Digits(text, &at, 4, &year) && Literal(text, &at, '-') && Digits(text, &at, 2, &month) &&
         Literal(text, &at, '-') && Digits(text, &at, 2, &t.tm_mday);
    if (ok && at == text.size()) {
      t.tm_hour = 23, t.tm_min = 59, t.tm_sec = 59;  // the end of that day
    } else if (ok) {
      ok = Literal(text, &at, 'T') && Digits(text, &at, 2, &t.tm_hour) && Literal(text, &at, ':') &&
           Digits(text, &at, 2, &t.tm_min);
      // Seconds are optional and stay 0 from the zeroed tm when absent.
      if (ok && at < text.size() && text[at] == ':') ok = Literal(text, &at, ':') && Digits(text, &at, 2, &t.tm_sec);
      // Only UTC offsets are accepted, so "2026-12-31T10:00+01:00" fails.
      if (ok) ok = text.substr(at) == "Z" || text.substr(at) == "+00:00";
      at = text.size();
    }
  }
  if (!ok || at != text.size()) return false;
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  // timegm reads the checked fields as UTC, whatever the process time zone.
  if (!Valid(t)) return false;
  *seconds = static_cast<int64_t>(timegm(&t));
  return true;
}

std::string GeneralizedTime(int64_t seconds) { return Format(seconds, "%Y%m%d%H%M%SZ"); }

std::string IsoTime(int64_t seconds) { return Format(seconds, "%Y-%m-%dT%H:%M:%SZ"); }

}  // namespace zqgroups
