/*
 * Keeps the cookies of a package's pages in FCookies and turns them to and from text.
 * SetFromScript splits an assignment into its pair and attributes and checks the result against
 * the page's host and the name prefixes. It then drops expired cookies, replaces or adds the
 * cookie by name, domain and path, and lets Evict enforce the limits. CookieString filters by
 * expiry, domain and path and orders the matches; Serialize writes the cookies with a future
 * expiry oldest first, and Deserialize reads such text all or nothing and then evicts. Creation
 * stamps come from NextCreated through FLastCreated, which keeps them strictly increasing so that
 * no two cookies share one.
 */
#include "site/CookieJar.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>
#include <system_error>
#include <tuple>
#include <utility>

#include "bridge/BridgeWire.h"
#include "util/Ascii.h"

namespace velmora {

namespace {

// The expiry a Max-Age of zero or less gives: no nowSeconds is smaller, so the cookie counts as
// expired at once, and taking the min with the lifetime cap keeps it.
constexpr std::int64_t Earliest = std::numeric_limits<std::int64_t>::min();

std::int64_t SecondsOf(TCookieClock::time_point time) {
  // floor rather than a cast, so a time before 1970 rounds down: half a second before it gives -1,
  // not 0.
  return std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
}

std::int64_t MicrosecondsOf(TCookieClock::time_point time) {
  return std::chrono::floor<std::chrono::microseconds>(time.time_since_epoch()).count();
}

bool IsDigit(char c) noexcept {
  return c >= '0' && c <= '9';
}

// A control character other than the tab: such text never becomes a cookie.
bool IsControl(char c) noexcept {
  // The cast comes first so that bytes of 0x80 and above, as in UTF-8 text, compare as large
  // values and are not taken for controls.
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && byte != '\t') || byte == 0x7F;
}

// Only spaces and tabs count as blanks here; other whitespace stays.
std::string_view TrimBlanks(std::string_view text) noexcept {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

bool StartsWithText(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// The path a cookie without a Path attribute gets: the page's folder
// (RFC 6265 section 5.1.4).
std::string DefaultPath(std::string_view requestPath) {
  // For example, "/docs/page.html" has its last "/" at 5 and gives "/docs", and "/index.html" has
  // it at 0 and gives "/"; a path not starting with "/" gives "/".
  if (requestPath.empty() || requestPath.front() != '/') {
    return "/";
  }
  const std::size_t last = requestPath.rfind('/');
  return last == 0 ? std::string("/") : std::string(requestPath.substr(0, last));
}

// A prefix match on a segment boundary: cookie path "/docs" matches "/docs/a" but not "/docsx",
// and "/docs/" matches "/docs/a" through its own trailing "/". Cookie paths are never empty, and a
// request path that starts with a different path is longer, so both indexings stay in range.
bool PathMatches(std::string_view requestPath, std::string_view cookiePath) noexcept {
  if (requestPath == cookiePath) {
    return true;
  }
  return requestPath.starts_with(cookiePath) && (cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/');
}

// The exact host always matches, whether host-only or not. A domain cookie also matches a
// subdomain, and the check for a "." before the suffix keeps "example.org" from matching
// "badexample.org".
bool DomainMatches(const TCookie &cookie, std::string_view host) noexcept {
  if (host == cookie.Domain) {
    return true;
  }
  return !cookie.HostOnly && host.size() > cookie.Domain.size() && host.ends_with(cookie.Domain) &&
         host[host.size() - cookie.Domain.size() - 1] == '.';
}

// A host name as URLs carry one: not empty, no blank or control character.
bool UsableHost(std::string_view host) noexcept {
  return !host.empty() &&
         std::none_of(host.begin(), host.end(), [](char c) { return IsControl(c) || c == ' ' || c == '\t'; });
}

// The identity of a cookie in the jar: a new cookie with the same three values replaces the old
// one. SetFromScript always stores the page's host as Domain, so a host-only cookie and a domain
// cookie of one name and path share a key.
bool SameKey(const TCookie &a, const TCookie &b) noexcept {
  return a.Name == b.Name && a.Domain == b.Domain && a.Path == b.Path;
}

// A Max-Age value: an optional "-" and digits only; large values saturate.
std::optional<std::int64_t> ParseMaxAge(std::string_view text) {
  // Only an optional "-" followed by digits is read: "-5" gives -5, while "+5", "-" and "5s" give
  // nothing.
  if (text.empty() || (!IsDigit(text.front()) && text.front() != '-')) {
    return std::nullopt;
  }
  const bool negative = text.front() == '-';
  const std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDigit)) {
    return std::nullopt;
  }
  // Capping each step at 2^40 keeps value * 10 + 9 far inside int64, so twenty nines give 2^40
  // instead of overflowing.
  constexpr std::int64_t Saturated = std::int64_t{1} << 40;
  std::int64_t value = 0;
  for (const char c : digits) {
    value = std::min(Saturated, value * 10 + (c - '0'));
  }
  return negative ? -value : value;
}

// ---- dates (RFC 6265 section 5.1.1) ----------------------------------------

bool IsDateDelimiter(char c) noexcept {
  // Digits, letters and ":" are not delimiters, and neither are other controls or bytes 0x7F and
  // up, so all of these stay inside tokens.
  const auto byte = static_cast<unsigned char>(c);
  return byte == 0x09 || (byte >= 0x20 && byte <= 0x2F) || (byte >= 0x3B && byte <= 0x40) ||
         (byte >= 0x5B && byte <= 0x60) || (byte >= 0x7B && byte <= 0x7E);
}

// 1*max DIGIT at the token's start followed by the end or a non-digit.
std::optional<int> LeadingNumber(std::string_view token, std::size_t minDigits, std::size_t maxDigits,
                                 std::size_t &used) {
  // All leading digits are counted before the range check, so "2015" asked for at most two digits
  // gives nothing rather than 20, and "12th" gives 12 with used = 2. At most four digits are ever
  // allowed, so value cannot overflow.
  std::size_t n = 0;
  while (n < token.size() && IsDigit(token[n])) {
    ++n;
  }
  if (n < minDigits || n > maxDigits) {
    return std::nullopt;
  }
  int value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    value = value * 10 + (token[i] - '0');
  }
  used = n;
  return value;
}

// hms-time: three fields of one or two digits separated by ":", then
// anything that does not begin with a digit.
bool ParseTime(std::string_view token, int &hour, int &minute, int &second) {
  // For example, "07:28:00" gives 7, 28 and 0, and "7:5:3" gives 7, 5 and 3; ranges are checked by
  // the caller. The fields may be partly written when the parse fails, which is why
  // ParseCookieDate passes scratch variables.
  int *fields[] = {&hour, &minute, &second};
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t used = 0;
    const std::optional<int> value = LeadingNumber(token, 1, 2, used);
    if (!value) {
      return false;
    }
    *fields[i] = *value;
    token.remove_prefix(used);
    if (i < 2) {
      if (token.empty() || token.front() != ':') {
        return false;
      }
      token.remove_prefix(1);
    }
  }
  return true;
}

int MonthOf(std::string_view token) {
  constexpr std::string_view Months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
  // Only the first three letters count, compared through SameText: "January" and "Janxyz" both
  // give 1, and 0 means no month.
  if (token.size() < 3) {
    return 0;
  }
  for (int i = 0; i < 12; ++i) {
    if (SameText(token.substr(0, 3), Months[i])) {
      return i + 1;
    }
  }
  return 0;
}

// ---- the file ---------------------------------------------------------------
//
// The jar's file is UTF-8 text, each line ending in "\n":
//   velmora-cookies 1
//   one line for each cookie, eight fields separated by a tab:
//     created   microseconds since 1970-01-01 UTC, decimal
//     expiry    seconds since 1970-01-01 UTC, decimal
//     flags     "-", or letters: H the cookie goes to its host alone,
//               S Secure
//     same-site "-", "none", "lax" or "strict"
//     domain, path, name, value
//               the bytes as they are, but "%", tab, CR and LF written as
//               %25, %09, %0D and %0A
//   end N       N: the number of cookie lines, so that a file cut short
//               reads as damaged
// Cookies of the session are never written. The file is read whole or not
// at all: any line that is not as described, or a cookie that a script could
// not have set, makes the whole file count as damaged.

constexpr std::string_view FileHeader = "velmora-cookies 1";
// Ends in a space, so the count follows directly after it.
constexpr std::string_view FileEnd = "end ";

// Escaping "%" as well keeps the text reversible by percent-decoding; tab, CR and LF are escaped
// so that no field can split another field or a line.
std::string EscapeField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
    case '%':
      out += "%25";
      break;
    case '\t':
      out += "%09";
      break;
    case '\r':
      out += "%0D";
      break;
    case '\n':
      out += "%0A";
      break;
    default:
      out += c;
    }
  }
  return out;
}

// The whole text must be one number: from_chars refuses leading blanks and "+", an unsigned TInt
// also refuses "-", and empty text gives nothing.
template <typename TInt> std::optional<TInt> ParseDecimal(std::string_view text) {
  TInt value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Unset is written as "-", which SameSiteOf reads back as Unset.
std::string_view SameSiteName(TSameSite sameSite) noexcept {
  switch (sameSite) {
  case TSameSite::None:
    return "none";
  case TSameSite::Lax:
    return "lax";
  case TSameSite::Strict:
    return "strict";
  case TSameSite::Unset:
    break;
  }
  return "-";
}

std::optional<TSameSite> SameSiteOf(std::string_view name) {
  // Reverses SameSiteName by trying all four values; any other text, including "Lax" in capitals,
  // is refused.
  for (const TSameSite s : {TSameSite::Unset, TSameSite::None, TSameSite::Lax, TSameSite::Strict}) {
    if (name == SameSiteName(s)) {
      return s;
    }
  }
  return std::nullopt;
}

// Whether a cookie read from a file is one that SetFromScript could have
// stored.
bool Plausible(const TCookie &cookie) {
  // The checks mirror what SetFromScript lets through. The domain must be lower case without a
  // leading dot, and the path must start with "/". Name and value must not both be empty and must
  // fit MaxCookieSize together. The name may hold no "=" or ";", the value no ";", and neither may
  // hold a control or blanks at either end. Prefix rules and expiry are not checked here.
  const auto blankAtEnds = [](std::string_view text) { return TrimBlanks(text).size() != text.size(); };
  const auto hasControl = [](std::string_view text) { return std::any_of(text.begin(), text.end(), IsControl); };
  return UsableHost(cookie.Domain) && AsciiLower(cookie.Domain) == cookie.Domain && cookie.Domain.front() != '.' &&
         !cookie.Path.empty() && cookie.Path.front() == '/' && !hasControl(cookie.Path) &&
         (!cookie.Name.empty() || !cookie.Value.empty()) &&
         cookie.Name.size() + cookie.Value.size() <= TCookieJar::MaxCookieSize &&
         cookie.Name.find_first_of("=;") == std::string::npos && cookie.Value.find(';') == std::string::npos &&
         !hasControl(cookie.Name) && !hasControl(cookie.Value) && !blankAtEnds(cookie.Name) &&
         !blankAtEnds(cookie.Value);
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  // There is always at least one field: "" gives one empty field, and "a\tb\t" gives "a", "b" and
  // "".
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) {
      return fields;
    }
    line.remove_prefix(tab + 1);
  }
}

std::optional<TCookie> ReadCookieLine(std::string_view line) {
  // All eight fields must be there. Every field is parsed before any is judged, and any failure,
  // including a negative creation time, refuses the line.
  const std::vector<std::string_view> fields = SplitFields(line);
  if (fields.size() != 8) {
    return std::nullopt;
  }
  TCookie cookie;
  const auto created = ParseDecimal<std::int64_t>(fields[0]);
  const auto expiry = ParseDecimal<std::int64_t>(fields[1]);
  const auto sameSite = SameSiteOf(fields[3]);
  auto domain = bridge::PercentDecode(fields[4]);
  auto path = bridge::PercentDecode(fields[5]);
  auto name = bridge::PercentDecode(fields[6]);
  auto value = bridge::PercentDecode(fields[7]);
  if (!created || *created < 0 || !expiry || !sameSite || !domain || !path || !name || !value) {
    return std::nullopt;
  }
  const std::string_view flags = fields[2];
  // TCookie defaults to host-only, so without this a line lacking the H flag would read back as
  // host-only.
  cookie.HostOnly = false;
  if (flags.empty()) {
    return std::nullopt;
  }
  // "-" means no flags. Otherwise H and S may each appear once, in any order: "SH" is read, while
  // "HH", "HX" and an empty field are refused.
  if (flags != "-") {
    for (const char flag : flags) {
      // target is the flag the letter would set. A letter other than H aims at Secure, but the
      // next line refuses it before anything is set.
      bool &target = flag == 'H' ? cookie.HostOnly : cookie.Secure;
      if ((flag != 'H' && flag != 'S') || target) {
        return std::nullopt;
      }
      target = true;
    }
  }
  cookie.Created = *created;
  // Every cookie read from a file has an expiry, so none comes back as a session cookie.
  cookie.Expiry = expiry;
  cookie.SameSite = *sameSite;
  cookie.Domain = std::move(*domain);
  cookie.Path = std::move(*path);
  cookie.Name = std::move(*name);
  cookie.Value = std::move(*value);
  if (!Plausible(cookie)) {
    return std::nullopt;
  }
  return cookie;
}

} // namespace

// ---------------------------------------------------------------------------

std::optional<TCookieUrl> CookieUrlOf(std::string_view url) {
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0 ||
      url.substr(0, schemeEnd).find_first_of("/?#") != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view rest = url.substr(schemeEnd + 3);
  const std::size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  // The last "@" ends any user and password, so an "@" inside them does not cut the host short.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  // A bracketed IPv6 host keeps its brackets and skips the ":" split. A "[" without a "]" leaves
  // an empty host, which is refused.
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    host = close == std::string_view::npos ? std::string_view() : host.substr(0, close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (!UsableHost(host)) {
    return std::nullopt;
  }
  std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  return TCookieUrl{AsciiLower(host), path.empty() ? std::string("/") : std::string(path)};
}

std::optional<std::int64_t> ParseCookieDate(std::string_view text) {
  std::optional<int> hour, minute, second, day, month, year;
  std::size_t i = 0;
  // Each token is tried as a time, then a day, then a month, then a year, and each kind is taken
  // only until one is found. For "Wed, 21 Oct 2015 07:28:00 GMT", "Wed" and "GMT" match nothing,
  // "21" is the day, "Oct" is month 10, "2015" is the year because the day is already set, and
  // "07:28:00" is the time.
  while (i < text.size()) {
    while (i < text.size() && IsDateDelimiter(text[i])) {
      ++i;
    }
    const std::size_t start = i;
    while (i < text.size() && !IsDateDelimiter(text[i])) {
      ++i;
    }
    const std::string_view token = text.substr(start, i - start);
    // An empty token only arises when delimiters run to the end of the text, so continue then ends
    // the loop.
    if (token.empty()) {
      continue;
    }
    std::size_t used = 0;
    int h = 0, m = 0, s = 0;
    if (!hour && ParseTime(token, h, m, s)) {
      hour = h;
      minute = m;
      second = s;
    } else if (const auto d = !day ? LeadingNumber(token, 1, 2, used) : std::nullopt; d) {
      day = d;
    } else if (const int mo = !month ? MonthOf(token) : 0; mo != 0) {
      month = mo;
    } else if (const auto y = !year ? LeadingNumber(token, 2, 4, used) : std::nullopt; y) {
      year = y;
    }
  }
  if (!hour || !day || !month || !year) {
    return std::nullopt;
  }
  // Two-digit years are mapped: 70 to 99 become 1970 to 1999, and 0 to 69 become 2000 to 2069;
  // three- and four-digit years stay as they are.
  int fullYear = *year;
  if (fullYear >= 70 && fullYear <= 99) {
    fullYear += 1900;
  } else if (fullYear >= 0 && fullYear <= 69) {
    fullYear += 2000;
  }
  // The month needs no check here, since MonthOf only returns 1 to 12 and 0 never sets it.
  if (*day < 1 || *day > 31 || fullYear < 1601 || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(fullYear), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // ok() refuses days the month lacks, such as 31 Feb or 29 Feb 2015.
  if (!date.ok()) {
    return std::nullopt;
  }
  // sys_days counts days from 1970-01-01, negative before it. For 21 Oct 2015 07:28:00 this gives
  // 16729 * 86400 + 26880 = 1445412480.
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  return days * 86400 + *hour * 3600 + *minute * 60 + *second;
}

std::optional<TCookieRequest> ParseCookieRequest(std::string_view query) {
  // Only the first "&" separates the two parts, so any later "&" stays part of the assignment.
  const std::size_t amp = query.find('&');
  std::optional<std::string> url = bridge::PercentDecode(query.substr(0, amp));
  if (!url || url->empty()) {
    return std::nullopt;
  }
  TCookieRequest request{std::move(*url), std::nullopt};
  if (amp != std::string_view::npos) {
    request.Assignment = bridge::PercentDecode(query.substr(amp + 1));
    if (!request.Assignment) {
      return std::nullopt;
    }
  }
  return request;
}

// ---------------------------------------------------------------------------

std::int64_t TCookieJar::NextCreated(TCookieClock::time_point now) {
  // Two cookies set in the same microsecond T get T and T+1, and a clock set back still gives a
  // larger stamp. This keeps Created unique and ordered, as Deserialize requires.
  FLastCreated = std::max(MicrosecondsOf(now), FLastCreated + 1);
  return FLastCreated;
}

bool TCookieJar::SetFromScript(const TCookieUrl &url, std::string_view assignment, TCookieClock::time_point now) {
  // A control character anywhere in the assignment, attributes included, or an unusable host or
  // control in the URL refuses the whole write.
  if (std::any_of(assignment.begin(), assignment.end(), IsControl) || !UsableHost(url.Host) ||
      std::any_of(url.Path.begin(), url.Path.end(), IsControl)) {
    return false;
  }
  const std::string host = AsciiLower(url.Host);
  const std::size_t pairEnd = assignment.find(';');
  const std::string_view pair = assignment.substr(0, pairEnd);
  std::string_view attributes = pairEnd == std::string_view::npos ? std::string_view() : assignment.substr(pairEnd);
  // Without "=" the name is empty and the whole trimmed pair is the value. For example, " a = b ;
  // Path=/x" gives name "a", value "b" and attributes "; Path=/x".
  const std::size_t equals = pair.find('=');
  const std::string_view name =
      equals == std::string_view::npos ? std::string_view() : TrimBlanks(pair.substr(0, equals));
  const std::string_view value = TrimBlanks(equals == std::string_view::npos ? pair : pair.substr(equals + 1));
  if ((name.empty() && value.empty()) || name.size() + value.size() > MaxCookieSize) {
    return false;
  }

  const std::int64_t nowSeconds = SecondsOf(now);
  std::optional<std::int64_t> expires, maxAge;
  std::optional<std::string> domain, path;
  bool secure = false, httpOnly = false;
  TSameSite sameSite = TSameSite::Unset;
  // attributes keeps its leading ";", which each round drops before taking the item up to the next
  // ";". A later attribute of one kind overrides an earlier one; for Expires and Max-Age this
  // happens only when the later value parses.
  while (!attributes.empty()) {
    attributes.remove_prefix(1); // the ";"
    const std::size_t end = attributes.find(';');
    const std::string_view item = attributes.substr(0, end);
    attributes = end == std::string_view::npos ? std::string_view() : attributes.substr(end);
    const std::size_t itemEquals = item.find('=');
    const std::string_view attribute = TrimBlanks(item.substr(0, itemEquals));
    const std::string_view attributeValue =
        itemEquals == std::string_view::npos ? std::string_view() : TrimBlanks(item.substr(itemEquals + 1));
    // An over-long value drops just that attribute; the cookie is still set.
    if (attributeValue.size() > MaxAttributeSize) {
      continue;
    }
    if (SameText(attribute, "expires")) {
      if (const auto date = ParseCookieDate(attributeValue)) {
        expires = date;
      }
    } else if (SameText(attribute, "max-age")) {
      if (const auto delta = ParseMaxAge(attributeValue)) {
        maxAge = *delta <= 0 ? Earliest : nowSeconds + *delta;
      }
    } else if (SameText(attribute, "domain")) {
      // An empty Domain value is ignored as if absent. One leading dot is dropped before lowering.
      if (!attributeValue.empty()) {
        std::string_view bare = attributeValue;
        if (bare.front() == '.') {
          bare.remove_prefix(1);
        }
        domain = AsciiLower(bare);
      }
    } else if (SameText(attribute, "path")) {
      // A Path value that is empty or does not start with "/" falls back to the page's folder, but
      // path is still set, and that matters to the "__Host-" check below.
      path =
          attributeValue.empty() || attributeValue.front() != '/' ? DefaultPath(url.Path) : std::string(attributeValue);
    } else if (SameText(attribute, "secure")) {
      secure = true;
    } else if (SameText(attribute, "httponly")) {
      httpOnly = true;
    } else if (SameText(attribute, "samesite")) {
      // An unknown value leaves SameSite as Unset.
      sameSite = SameText(attributeValue, "none")     ? TSameSite::None
                 : SameText(attributeValue, "lax")    ? TSameSite::Lax
                 : SameText(attributeValue, "strict") ? TSameSite::Strict
                                                      : TSameSite::Unset;
    }
  }

  // A script cannot make a cookie that scripts may not read, nor one for
  // another host.
  if (httpOnly || (domain && *domain != host)) {
    return false;
  }
  TCookie cookie;
  cookie.Name = std::string(name);
  cookie.Value = std::string(value);
  cookie.Domain = host;
  cookie.HostOnly = !domain.has_value();
  cookie.Path = path ? *path : DefaultPath(url.Path);
  cookie.Secure = secure;
  cookie.SameSite = sameSite;
  // Max-Age wins whenever it is present. Either value is capped at MaxLifetimeSeconds from now,
  // and Earliest stays Earliest under the min.
  if (maxAge || expires) {
    cookie.Expiry = std::min(maxAge ? *maxAge : *expires, nowSeconds + MaxLifetimeSeconds);
  }
  // The name prefixes that promise how a cookie was set.
  const bool securePrefix = StartsWithText(cookie.Name, "__Secure-");
  const bool hostPrefix = StartsWithText(cookie.Name, "__Host-");
  // "__Host-" also needs no Domain attribute and a Path attribute of exactly "/"; a cookie whose
  // path is "/" only by default is refused.
  if ((securePrefix && !cookie.Secure) ||
      (hostPrefix && (!cookie.Secure || !cookie.HostOnly || !path || *path != "/"))) {
    return false;
  }
  // A nameless cookie is read back as its value alone, so such a value would look like a prefixed
  // name in document.cookie.
  if (cookie.Name.empty() && (StartsWithText(cookie.Value, "__Secure-") || StartsWithText(cookie.Value, "__Host-"))) {
    return false;
  }

  // Dropping expired cookies first keeps them out of the key search and out of the counts Evict
  // uses.
  RemoveExpired(nowSeconds);
  const auto old = std::find_if(FCookies.begin(), FCookies.end(), [&](const TCookie &c) { return SameKey(c, cookie); });
  const bool expired = cookie.Expiry && *cookie.Expiry <= nowSeconds;
  if (old != FCookies.end()) {
    // An update keeps the old creation stamp, so its place in CookieString's order and its age for
    // eviction do not change. Copying the stamp first also lets the comparison below detect an
    // assignment that changes nothing.
    cookie.Created = old->Created;
    if (!expired && *old == cookie) {
      return false;
    }
    FCookies.erase(old);
    // An expired assignment only deletes: the old cookie goes and nothing is added. With no old
    // cookie, it changes nothing.
    if (expired) {
      return true;
    }
  } else if (expired) {
    return false;
  } else {
    cookie.Created = NextCreated(now);
  }
  FCookies.push_back(std::move(cookie));
  // Only this host's count can have grown, so Evict checks just this host and then the jar's
  // total.
  Evict(&host);
  return true;
}

void TCookieJar::RemoveExpired(std::int64_t nowSeconds) {
  // Session cookies have no Expiry and are never removed here.
  std::erase_if(FCookies, [nowSeconds](const TCookie &c) { return c.Expiry && *c.Expiry <= nowSeconds; });
}

// Over a limit, the oldest cookies go: first those of a host that has too
// many, then those of the whole jar.
void TCookieJar::Evict(const std::string *domain) {
  // Erases the matching cookie with the smallest Created, scanning the whole vector for each
  // removal. It is only called while more cookies match than a limit allows, so one is always
  // found.
  const auto removeOldest = [this](const auto &among) {
    auto oldest = FCookies.end();
    for (auto it = FCookies.begin(); it != FCookies.end(); ++it) {
      if (among(*it) && (oldest == FCookies.end() || it->Created < oldest->Created)) {
        oldest = it;
      }
    }
    FCookies.erase(oldest);
  };
  std::vector<std::string> domains;
  if (domain != nullptr) {
    domains.push_back(*domain);
  } else {
    // With no domain given, every distinct domain in the jar is checked, as after reading a file.
    for (const TCookie &c : FCookies) {
      domains.push_back(c.Domain);
    }
    std::sort(domains.begin(), domains.end());
    domains.erase(std::unique(domains.begin(), domains.end()), domains.end());
  }
  for (const std::string &d : domains) {
    const auto ofDomain = [&d](const TCookie &c) { return c.Domain == d; };
    // count is taken once and lowered by one per removal, which stays true because each removal
    // takes exactly one cookie of d.
    for (auto count = static_cast<std::size_t>(std::count_if(FCookies.begin(), FCookies.end(), ofDomain));
         count > MaxPerHost; --count) {
      removeOldest(ofDomain);
    }
  }
  while (FCookies.size() > MaxCookies) {
    removeOldest([](const TCookie &) { return true; });
  }
}

std::string TCookieJar::CookieString(const TCookieUrl &url, TCookieClock::time_point now) const {
  const std::int64_t nowSeconds = SecondsOf(now);
  const std::string host = AsciiLower(url.Host);
  std::vector<const TCookie *> matching;
  for (const TCookie &c : FCookies) {
    // Expired cookies are skipped, not removed, since the method is const.
    if ((!c.Expiry || *c.Expiry > nowSeconds) && DomainMatches(c, host) && PathMatches(url.Path, c.Path)) {
      matching.push_back(&c);
    }
  }
  std::sort(matching.begin(), matching.end(), [](const TCookie *a, const TCookie *b) {
    // The tuple order puts a before b when a's path is longer, or equally long and a is older;
    // unique Created values make the order total. For example, "/a" created at 5 comes before "/"
    // created at 1.
    return std::make_tuple(b->Path.size(), a->Created) < std::make_tuple(a->Path.size(), b->Created);
  });
  std::string text;
  for (const TCookie *c : matching) {
    if (!text.empty()) {
      text += "; ";
    }
    // A nameless cookie adds its value alone, without "=".
    if (!c->Name.empty()) {
      text += c->Name;
      text += '=';
    }
    text += c->Value;
  }
  return text;
}

std::string TCookieJar::Serialize(TCookieClock::time_point now) const {
  const std::int64_t nowSeconds = SecondsOf(now);
  std::vector<const TCookie *> kept;
  for (const TCookie &c : FCookies) {
    // Session cookies and cookies expired by now are left out, so every written cookie has an
    // Expiry to dereference.
    if (c.Expiry && *c.Expiry > nowSeconds) {
      kept.push_back(&c);
    }
  }
  // Oldest first; the end line's count equals the number of cookie lines written.
  std::sort(kept.begin(), kept.end(), [](const TCookie *a, const TCookie *b) { return a->Created < b->Created; });
  std::string text(FileHeader);
  text += '\n';
  for (const TCookie *c : kept) {
    std::string flags = std::string(c->HostOnly ? "H" : "") + (c->Secure ? "S" : "");
    text += std::to_string(c->Created) + '\t' + std::to_string(*c->Expiry) + '\t' + (flags.empty() ? "-" : flags) +
            '\t' + std::string(SameSiteName(c->SameSite)) + '\t' + EscapeField(c->Domain) + '\t' +
            EscapeField(c->Path) + '\t' + EscapeField(c->Name) + '\t' + EscapeField(c->Value) + '\n';
  }
  text += std::string(FileEnd) + std::to_string(kept.size()) + '\n';
  return text;
}

std::optional<TCookieJar> TCookieJar::Deserialize(std::string_view text, TCookieClock::time_point now,
                                                  std::string &problem) {
  // Text is read line by line. The header, then cookie lines, then one end line must come in that
  // order, and the first fault fills problem and gives nothing.
  const std::int64_t nowSeconds = SecondsOf(now);
  TCookieJar jar;
  // keys and created catch repeats across all lines, including those of cookies dropped as
  // expired.
  std::set<std::tuple<std::string, std::string, std::string>> keys;
  std::set<std::int64_t> created;
  std::size_t lineNumber = 0;
  std::size_t records = 0;
  bool ended = false;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    // Every line, the last one included, must end in "\n", so text cut inside a line is refused.
    if (newline == std::string_view::npos) {
      problem = "line " + std::to_string(lineNumber + 1) + " does not end";
      return std::nullopt;
    }
    const std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline + 1);
    ++lineNumber;
    const std::string where = "line " + std::to_string(lineNumber);
    if (ended) {
      problem = where + ": text after the end line";
      return std::nullopt;
    }
    if (lineNumber == 1) {
      if (line != FileHeader) {
        problem = "not a cookie file of this program";
        return std::nullopt;
      }
      continue;
    }
    // A cookie line starts with a decimal stamp, so it cannot be mistaken for the end line.
    if (line.starts_with(FileEnd)) {
      const auto count = ParseDecimal<std::size_t>(line.substr(FileEnd.size()));
      // records counts every cookie line read, including expired ones, which matches what
      // Serialize counted when it wrote them.
      if (!count || *count != records) {
        problem = where + ": the file is not complete";
        return std::nullopt;
      }
      ended = true;
      continue;
    }
    std::optional<TCookie> cookie = ReadCookieLine(line);
    if (!cookie) {
      problem = where + ": not a cookie";
      return std::nullopt;
    }
    ++records;
    if (!keys.emplace(cookie->Name, cookie->Domain, cookie->Path).second || !created.insert(cookie->Created).second) {
      problem = where + ": a second cookie of the same name, domain and path or time";
      return std::nullopt;
    }
    // FLastCreated also takes the stamps of dropped expired cookies, so NextCreated never hands
    // one of them out again.
    jar.FLastCreated = std::max(jar.FLastCreated, cookie->Created);
    if (*cookie->Expiry > nowSeconds) {
      jar.FCookies.push_back(std::move(*cookie));
    }
  }
  if (!ended) {
    // Text with no lines at all gets its own message.
    problem = lineNumber == 0 ? "the file is empty" : "the file is not complete";
    return std::nullopt;
  }
  // The file may hold more cookies than the limits allow, so the limits are applied over every
  // domain.
  jar.Evict(nullptr);
  return jar;
}

} // namespace velmora
