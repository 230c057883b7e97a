#include "front/text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/utf16.h"

namespace text {

namespace {

icu::UnicodeString u(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

icu::UnicodeString nfd(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString src = u(s);
  if (U_FAILURE(status)) return src;
  icu::UnicodeString out = n->normalize(src, status);
  return U_FAILURE(status) ? src : out;
}

std::unique_ptr<icu::BreakIterator> clusters(const icu::UnicodeString& s) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return nullptr;
  it->setText(s);
  return it;
}

// Finds `needle` in `hay` (both NFD) at a position whose both ends are cluster boundaries.
bool findAligned(const icu::UnicodeString& hay, const icu::UnicodeString& needle, bool prefixOnly) {
  if (needle.isEmpty()) return true;
  // Most texts do not hold the needle at all; the cluster boundaries are found only for one
  // that does.
  std::unique_ptr<icu::BreakIterator> it;
  bool segmented = false;
  int32_t from = 0;
  while (true) {
    int32_t at = hay.indexOf(needle, from);
    if (at < 0 || (prefixOnly && at != 0)) return false;
    if (!segmented) {
      it = clusters(hay);
      segmented = true;
    }
    int32_t end = at + needle.length();
    if (!it || (it->isBoundary(at) && it->isBoundary(end))) return true;
    from = at + 1;
  }
}

}  // namespace

std::string lower(std::string_view s) {
  icu::UnicodeString x = u(s);
  x.toLower(icu::Locale::getRoot());
  return utf8(x);
}

bool equal(std::string_view a, std::string_view b) {
  return a == b || nfd(a) == nfd(b);
}

bool startsWith(std::string_view haystack, std::string_view prefix) {
  return findAligned(nfd(haystack), nfd(prefix), /*prefixOnly=*/true);
}

bool contains(std::string_view haystack, std::string_view needle) {
  return findAligned(nfd(haystack), nfd(needle), /*prefixOnly=*/false);
}

std::string prefixClusters(std::string_view s, size_t count) {
  icu::UnicodeString x = u(s);
  std::unique_ptr<icu::BreakIterator> it = clusters(x);
  if (!it) return std::string(s);
  int32_t end = 0;
  for (size_t i = 0; i < count; ++i) {
    int32_t next = it->next();
    if (next == icu::BreakIterator::DONE) return std::string(s);
    end = next;
  }
  return utf8(x.tempSubString(0, end));
}

namespace {

// Whether a reader of the reply must see this code point written out rather than have it act.
bool mustEscape(UChar32 c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
         u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL);
}

// More bytes than any 120 or 200 clusters of real text take: a longer text (a window title of a
// megabyte) is cut before it is converted at all.
constexpr size_t kBytesPerCluster = 64;

}  // namespace

std::string shown(std::string_view s, size_t maxClusters, bool keepLineBreaks) {
  if (maxClusters < SIZE_MAX / kBytesPerCluster && s.size() > maxClusters * kBytesPerCluster) {
    s = s.substr(0, maxClusters * kBytesPerCluster);
  }
  icu::UnicodeString x = u(s);
  // A text of no more code units than the cap has no more clusters either.
  std::unique_ptr<icu::BreakIterator> it;
  if (static_cast<size_t>(x.length()) > maxClusters) it = clusters(x);
  if (it) {
    int32_t end = 0;
    size_t n = 0;
    for (; n < maxClusters; ++n) {
      int32_t next = it->next();
      if (next == icu::BreakIterator::DONE) break;
      end = next;
    }
    if (n == maxClusters) x.truncate(end);
  }
  std::string out;
  out.reserve(static_cast<size_t>(x.length()));
  int32_t run = 0;  // the start of the code units not yet written
  for (int32_t i = 0; i < x.length(); i = x.moveIndex32(i, 1)) {
    UChar32 c = x.char32At(i);
    if (!mustEscape(c) || (keepLineBreaks && (c == '\n' || c == '\r' || c == '\t'))) continue;
    x.tempSubString(run, i - run).toUTF8String(out);
    run = x.moveIndex32(i, 1);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    }
  }
  x.tempSubString(run).toUTF8String(out);
  return out;
}

size_t clusterCount(std::string_view s) {
  icu::UnicodeString x = u(s);
  std::unique_ptr<icu::BreakIterator> it = clusters(x);
  if (!it) return static_cast<size_t>(x.countChar32());
  size_t n = 0;
  while (it->next() != icu::BreakIterator::DONE) ++n;
  return n;
}

std::string trim(std::string_view s) {
  icu::UnicodeString x = u(s);
  int32_t begin = 0, end = x.length();
  while (begin < end && u_isUWhiteSpace(x.char32At(begin))) begin = x.moveIndex32(begin, 1);
  while (end > begin) {
    int32_t prev = x.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(x.char32At(prev))) break;
    end = prev;
  }
  if (begin == 0 && end == x.length()) return std::string(s);
  return utf8(x.tempSubString(begin, end - begin));
}

std::u16string toUtf16(std::string_view s) {
  icu::UnicodeString x = u(s);
  return std::u16string(x.getBuffer(), x.getBuffer() + x.length());
}

std::string fromUtf16(std::u16string_view s) {
  return platform::utf8FromUtf16(s);
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t at = s.find(from, pos);
    if (at == std::string_view::npos) break;
    out.append(s.substr(pos, at - pos)).append(to);
    pos = at + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

}  // namespace text
