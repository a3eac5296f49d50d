#pragma once

// The cookies of the package's own pages. The web engine keeps cookies for
// http and https only: a document of the package scheme reads an empty
// document.cookie and its writes are lost. The host keeps them here instead,
// one jar per app, and answers document.cookie from it.
//
// What a script assigns is read as a browser reads a Set-Cookie line from
// document.cookie (RFC 6265 section 5.2 with the later browser rules): the
// name-value pair up to the first ";" (without "=" the whole pair is the
// value of a cookie without a name), then the attributes Expires, Max-Age
// (which wins over Expires), Domain, Path, Secure, HttpOnly and SameSite.
//   - A pair with a control character (other than a tab), an empty name and
//     value, or a name and value longer than MaxCookieSize bytes together is
//     ignored whole; so is an attribute value longer than MaxAttributeSize.
//   - Domain may name only the page's own host (a leading dot is dropped);
//     any other domain makes the assignment be ignored. With it the cookie
//     also goes to the host's subdomains; without it to the host alone.
//   - The package's pages count as a secure origin (as a local one does), so
//     Secure cookies are kept and sent; the "__Secure-" and "__Host-" name
//     prefixes are checked as browsers check them.
//   - HttpOnly cannot be set from a script: such an assignment is ignored.
//   - SameSite is kept; every request of the package is same-site.
//   - A cookie lives at most MaxLifetimeSeconds; Max-Age=0 (or less) and an
//     Expires date in the past delete the cookie of that name, domain and
//     path.
//   - A host keeps at most MaxPerHost cookies, the jar at most MaxCookies:
//     the oldest go first.
// document.cookie lists the cookies whose domain and path match the page,
// longer paths first, then the older first, as "name=value; name=value".

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

using TCookieClock = std::chrono::system_clock;

enum class TSameSite : std::uint8_t { Unset, None, Lax, Strict };

struct TCookie {
  std::string Name;
  std::string Value;
  std::string Domain; // lower case, without a leading dot
  std::string Path;   // begins with "/"
  bool HostOnly = true;
  bool Secure = false;
  TSameSite SameSite = TSameSite::Unset;
  // Seconds since 1970-01-01 UTC; none for a cookie that ends with the session.
  std::optional<std::int64_t> Expiry;
  // Microseconds since 1970-01-01 UTC; no two cookies of a jar share one.
  std::int64_t Created = 0;

  friend bool operator==(const TCookie &, const TCookie &) = default;
};

// The host and path of a page's URL as cookies see them: the host in lower
// case without user, password or port; the path without query and fragment,
// "/" when empty.
struct TCookieUrl {
  std::string Host;
  std::string Path;
};

// Reads "scheme://host[:port]/path[?query][#fragment]"; nothing for a URL
// without a host.
[[nodiscard]] std::optional<TCookieUrl> CookieUrlOf(std::string_view url);

// An Expires date as browsers read one (RFC 6265 section 5.1.1): seconds
// since 1970-01-01 UTC; nothing for text that is no date.
[[nodiscard]] std::optional<std::int64_t> ParseCookieDate(std::string_view text);

// A request of the host channel for document.cookie, the part after
// "/cookie?": the page's URL, percent-encoded, then for a write "&" and the
// assigned text, percent-encoded. Nothing for anything else.
struct TCookieRequest {
  std::string PageUrl;
  std::optional<std::string> Assignment; // none: a read
};
[[nodiscard]] std::optional<TCookieRequest> ParseCookieRequest(std::string_view query);

class TCookieJar {
public:
  static constexpr std::size_t MaxCookieSize = 4096;
  static constexpr std::size_t MaxAttributeSize = 1024;
  static constexpr std::size_t MaxPerHost = 180;
  static constexpr std::size_t MaxCookies = 3000;
  static constexpr std::int64_t MaxLifetimeSeconds = std::int64_t{400} * 24 * 60 * 60;

  // What a script of the page at url assigned to document.cookie; whether
  // the jar changed.
  bool SetFromScript(const TCookieUrl &url, std::string_view assignment, TCookieClock::time_point now);
  // What document.cookie reads on the page at url.
  [[nodiscard]] std::string CookieString(const TCookieUrl &url, TCookieClock::time_point now) const;

  [[nodiscard]] const std::vector<TCookie> &Cookies() const noexcept { return FCookies; }

  // The jar as a file: the cookies with an expiry still to come, in the
  // format described in CookieJar.cpp. Cookies of the session are left out.
  [[nodiscard]] std::string Serialize(TCookieClock::time_point now) const;
  // A jar read from a file's text; the cookies expired by now are left out.
  // Nothing when the text is not such a file or is damaged anywhere
  // (problem then says what and where).
  [[nodiscard]] static std::optional<TCookieJar> Deserialize(std::string_view text, TCookieClock::time_point now,
                                                             std::string &problem);

private:
  void RemoveExpired(std::int64_t nowSeconds);
  // domain: the host whose count may have grown; nullptr: any.
  void Evict(const std::string *domain);
  [[nodiscard]] std::int64_t NextCreated(TCookieClock::time_point now);

  std::vector<TCookie> FCookies;
  std::int64_t FLastCreated = 0;
};

} // namespace velmora
