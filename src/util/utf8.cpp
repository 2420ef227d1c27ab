#include "util/utf8.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

namespace kelv::util {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one code point at `i`. On success returns its length; on failure returns the length
// of the maximal ill-formed subpart (at least 1) and sets `ok` false.
size_t decode(std::string_view s, size_t i, char32_t& cp, bool& ok) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  ok = false;
  if (c < 0x80) {
    cp = c;
    ok = true;
    return 1;
  }
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  char32_t v = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return k;
    const unsigned char t = b(i + k);
    const unsigned char tlo = k == 1 ? lo : 0x80, thi = k == 1 ? hi : 0xBF;
    if (t < tlo || t > thi) return k;
    v = (v << 6) | (t & 0x3F);
  }
  cp = v;
  ok = true;
  return len;
}

locale_t utf8_locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    bool ok = false;
    const size_t n = decode(bytes, i, cp, ok);
    if (ok)
      out.append(bytes.substr(i, n));
    else
      out += kReplacement;
    i += n;
  }
  return out;
}

std::string truncate_utf8(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  size_t cut = 0;
  while (cut < text.size()) {
    char32_t cp = 0;
    bool ok = false;
    const size_t n = decode(text, cut, cp, ok);
    if (cut + n > max_bytes) break;
    cut += n;
  }
  return std::string(text.substr(0, cut));
}

std::string lower_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const locale_t loc = utf8_locale();
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    bool ok = false;
    const size_t n = decode(text, i, cp, ok);
    i += n;
    if (!ok) {
      out += kReplacement;
      continue;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
    } else if (cp == 0x130) {
      // The one unconditional lower-case mapping to two code points: "i" and a combining dot.
      out += "i\xCC\x87";
    } else {
      const wint_t lower = loc ? towlower_l(static_cast<wint_t>(cp), loc) : cp;
      encode(static_cast<char32_t>(lower), out);
    }
  }
  return out;
}

}  // namespace kelv::util
