/*
 * Converts text between UTF-16 and UTF-8 with strict checking, and computes MD5 digests as hex
 * through OpenSSL. Utf16ToUtf8 makes two passes over the source. The first decodes every code
 * point to check it and add up the bytes, plus one for the NUL. The second encodes. With a null
 * destination it stops after the first pass and reports `requiredSize`, which ToUtf8 uses to size
 * its buffer before its second call. Utf8ToUtf16 works in one pass and checks for room before each
 * write. Every failure fills the optional ConversionStatus through Fail.
 */
#include "text/conversion.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

namespace zqgroups {
namespace unicode {
namespace {

// Each format gets two longs; formats with one %ld ignore `b`. snprintf cuts the text to the
// status buffer and always ends it with a NUL.
void Fail(ConversionStatus* status, int32_t code, const char* format, long a, long b = 0) {
  if (status == nullptr) return;
  status->code = code;
  std::snprintf(status->text, sizeof(status->text), format, a, b);
}

void Succeed(ConversionStatus* status) {
  if (status == nullptr) return;
  status->code = 0;
  status->text[0] = '\0';
}

constexpr int32_t kInvalidArgument = 1;
constexpr int32_t kInvalidSequence = 2;
constexpr int32_t kTooSmall = 3;

// High surrogates lead a pair and low surrogates end it; neither is a code point alone.
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Decodes one code point at `i`; returns false on an unpaired surrogate.
bool NextUtf16(const char16_t* s, int32_t n, int32_t* i, char32_t* cp) {
  char16_t c = s[*i];
  if (IsHighSurrogate(c)) {
    // The pair must be complete within `n`. Example: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600.
    if (*i + 1 >= n || !IsLowSurrogate(s[*i + 1])) return false;
    *cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(s[*i + 1]) - 0xDC00);
    *i += 2;
    return true;
  }
  // A low surrogate with no high one before it is rejected.
  if (IsLowSurrogate(c)) return false;
  *cp = c;
  *i += 1;
  return true;
}

// Bytes the UTF-8 form takes. Callers pass only values up to 0x10FFFF, so 4 is the largest.
int Utf8Length(char32_t cp) {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  return 4;
}

// Decodes one code point at `i`; returns false on malformed, overlong,
// surrogate or out-of-range sequences.
bool NextUtf8(const unsigned char* s, int32_t n, int32_t* i, char32_t* cp) {
  unsigned char c = s[*i];
  int len;
  char32_t value;
  // The lead byte's high bits give the length: 110xxxxx means 2, 1110xxxx means 3, 11110xxx means
  // 4. A continuation byte (10xxxxxx) or F8..FF in lead position falls to the final else and is
  // rejected.
  if (c < 0x80) {
    *cp = c;
    *i += 1;
    return true;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2;
    value = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    value = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    value = c & 0x07;
  } else {
    return false;
  }
  // A sequence cut off by the end of the input is rejected.
  if (*i + len > n) return false;
  for (int k = 1; k < len; ++k) {
    unsigned char cc = s[*i + k];
    if ((cc & 0xC0) != 0x80) return false;
    value = (value << 6) | (cc & 0x3F);
  }
  // Rejects overlong forms: C0 80 decodes to 0, which needs 1 byte, not 2. Also rejects values
  // above 0x10FFFF, such as F4 90 80 80 giving 0x110000, and surrogates, such as ED A0 80 giving
  // 0xD800.
  if (Utf8Length(value) != len || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return false;
  }
  *cp = value;
  *i += len;
  return true;
}

}  // namespace

int32_t Utf16ToUtf8(const char16_t* source, int32_t sourceLength, char* destination,
                    int32_t destinationSize, ConversionStatus* status) {
  // Zeroed first so that a failing call never leaves an old size behind.
  if (status != nullptr) status->requiredSize = 0;
  if ((source == nullptr && sourceLength != 0) || sourceLength < 0 || destinationSize < 0) {
    Fail(status, kInvalidArgument, "Invalid argument to wide-to-multibyte conversion", 0);
    return -1;
  }
  // 64-bit so the sum cannot wrap before the INT32_MAX check. Each unit adds at most 3 bytes.
  int64_t needed = 0;
  for (int32_t i = 0; i < sourceLength;) {
    int32_t at = i;
    char32_t cp = 0;
    if (!NextUtf16(source, sourceLength, &i, &cp)) {
      Fail(status, kInvalidSequence, "Unpaired UTF-16 surrogate at position %ld", at);
      return -1;
    }
    needed += Utf8Length(cp);
  }
  needed += 1;
  if (needed > INT32_MAX) {
    Fail(status, kTooSmall, "Text too long to convert (%ld units)", sourceLength);
    return -1;
  }
  // The sizing call returns -1 even on success, so callers tell it apart by `code` 0. Example:
  // u"é" (U+00E9) gives `needed` 2 + 1 = 3.
  if (destination == nullptr) {
    Succeed(status);
    if (status != nullptr) status->requiredSize = static_cast<int32_t>(needed);
    return -1;
  }
  // Checked before any write, so a destination that is too small is left untouched.
  if (needed > destinationSize) {
    Fail(status, kTooSmall, "Destination too small: %ld bytes needed, %ld available", long(needed),
         destinationSize);
    return -1;
  }
  int32_t out = 0;
  for (int32_t i = 0; i < sourceLength;) {
    char32_t cp = 0;
    // The result is not checked here because the first pass already accepted the whole source.
    NextUtf16(source, sourceLength, &i, &cp);
    if (cp < 0x80) {
      destination[out++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
      destination[out++] = static_cast<char>(0xC0 | (cp >> 6));
      destination[out++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      destination[out++] = static_cast<char>(0xE0 | (cp >> 12));
      destination[out++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      destination[out++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      destination[out++] = static_cast<char>(0xF0 | (cp >> 18));
      destination[out++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      destination[out++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      destination[out++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  destination[out] = '\0';
  Succeed(status);
  return out;
}

int32_t Utf8ToUtf16(const char* source, int32_t sourceLength, char16_t* destination,
                    int32_t destinationSize, ConversionStatus* status) {
  // There is no sizing call here: a null destination is an argument error.
  if ((source == nullptr && sourceLength != 0) || sourceLength < 0 || destination == nullptr ||
      destinationSize < 0) {
    Fail(status, kInvalidArgument, "Invalid argument to multibyte-to-wide conversion", 0);
    return -1;
  }
  const auto* s = reinterpret_cast<const unsigned char*>(source);
  // `destinationSize` counts bytes, so an odd byte is unused. Example: 7 bytes give 3 units, room
  // for 2 units of text and the NUL.
  const int32_t capacity = destinationSize / 2;  // units, the NUL included
  int32_t out = 0;
  for (int32_t i = 0; i < sourceLength;) {
    int32_t at = i;
    char32_t cp = 0;
    if (!NextUtf8(s, sourceLength, &i, &cp)) {
      Fail(status, kInvalidSequence, "Invalid UTF-8 sequence at byte %ld", at);
      return -1;
    }
    int units = cp >= 0x10000 ? 2 : 1;
    // One unit is always kept for the NUL. On failure the units already written stay in the
    // destination.
    if (out + units + 1 > capacity) {
      Fail(status, kTooSmall, "Destination too small: more than %ld bytes needed", destinationSize);
      return -1;
    }
    if (units == 2) {
      destination[out++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      destination[out++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      destination[out++] = static_cast<char16_t>(cp);
    }
  }
  // Needed as well for an empty source, where the loop never runs: a capacity of 0 fails here.
  if (out + 1 > capacity) {
    Fail(status, kTooSmall, "Destination too small: more than %ld bytes needed", destinationSize);
    return -1;
  }
  destination[out] = u'\0';
  Succeed(status);
  return out;
}

bool ToUtf8(std::u16string_view text, std::string* out) {
  ConversionStatus status;
  const int32_t length = static_cast<int32_t>(text.size());
  // The bound keeps the int32 cast exact. The sizing call must return -1 with code 0; anything
  // else means the text is not valid or too long.
  if (text.size() > INT32_MAX / 4 || Utf16ToUtf8(text.data(), length, nullptr, 0, &status) != -1 ||
      status.code != 0) {
    return false;
  }
  std::string buffer(static_cast<size_t>(status.requiredSize), '\0');
  if (Utf16ToUtf8(text.data(), length, buffer.data(), status.requiredSize, &status) == -1) {
    return false;
  }
  // Drops the NUL that `requiredSize` counted. The std::string keeps its own terminator.
  buffer.pop_back();
  *out = std::move(buffer);
  return true;
}

bool ToUtf16(std::string_view text, std::u16string* out) {
  // Bounded so that (size + 1) units of 2 bytes fit in int32. Each UTF-8 byte yields at most one
  // UTF-16 unit (4 bytes give 2 units), so size + 1 units always suffice.
  if (text.size() > INT32_MAX / 2 - 1) return false;
  std::u16string buffer(text.size() + 1, u'\0');
  ConversionStatus status;
  const int32_t units = Utf8ToUtf16(text.data(), static_cast<int32_t>(text.size()), buffer.data(),
                                    static_cast<int32_t>(buffer.size() * 2), &status);
  if (units < 0) return false;
  buffer.resize(static_cast<size_t>(units));
  *out = std::move(buffer);
  return true;
}

}  // namespace unicode

char* Md5Hex(const char* text, int32_t length, char* output) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  static const char kHex[] = "0123456789abcdef";
  // A null text or a negative length is hashed as empty input.
  if (text == nullptr || length < 0) length = 0;
  // On failure, or a digest that is not 16 bytes, the output is 32 '0' digits.
  if (EVP_Digest(length > 0 ? text : "", static_cast<size_t>(length), digest, &digestLength,
                 EVP_md5(), nullptr) != 1 ||
      digestLength != 16) {
    std::memset(output, '0', 32);
    output[32] = '\0';
    return output;
  }
  for (unsigned int i = 0; i < 16; ++i) {
    output[2 * i] = kHex[digest[i] >> 4];
    output[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  output[32] = '\0';
  return output;
}

}  // namespace zqgroups
