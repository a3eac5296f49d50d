// The host's cookie jar for the package's pages: what scripts assign and what
// document.cookie then reads, dates, limits, the file and its damage, and the
// requests of the host channel.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "site/CookieJar.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// A fixed clock reading, so every expiry below is an exact offset from it and no test depends on
// the real time.
const TCookieClock::time_point Now = std::chrono::sys_days{std::chrono::year(2026) / 1 / 1} + 12h;
// Now in whole seconds since the epoch, the unit in which the tests compare TCookie::Expiry.
const std::int64_t NowSeconds = std::chrono::floor<std::chrono::seconds>(Now.time_since_epoch()).count();

// A URL that does not parse fails the calling test through EXPECT_TRUE and yields a default
// TCookieUrl, so the test still runs to the end.
TCookieUrl Url(const std::string &url) {
  const std::optional<TCookieUrl> parsed = CookieUrlOf(url);
  EXPECT_TRUE(parsed.has_value()) << url;
  return parsed.value_or(TCookieUrl{});
}

// ---- assignments and what document.cookie reads ------------------------------

struct TAssignmentCase {
  const char *Name;
  const char *Page; // where the scripts assign
  std::vector<std::string> Assignments;
  const char *ReadAt; // where document.cookie is read
  std::string Expected;
};

// A 100-byte name: with 3996 bytes of value it makes 4096 bytes of name and value, the largest
// size kept, while 3997 bytes make 4097 and the assignment is ignored; the equals sign is not
// counted.
const std::string LongName(100, 'n');

// Each case makes the assignments in order from Page, as scripts assigning document.cookie would,
// then reads at ReadAt. Expected is the cookie string: name=value pairs joined by "; ", longer
// paths first and then by creation, with a nameless cookie shown as its bare value. An empty
// Expected means every assignment was refused, deleted or not sent to ReadAt.
const std::vector<TAssignmentCase> AssignmentCases = {
    {"one", "vel://site/index.html", {"a=1"}, "vel://site/index.html", "a=1"},
    {"in the order set", "vel://site/index.html", {"b=2", "a=1"}, "vel://site/index.html", "b=2; a=1"},
    {"a new value keeps its place", "vel://site/", {"a=1", "b=2", "a=3"}, "vel://site/", "a=3; b=2"},
    {"blanks around name and value go", "vel://site/", {"  a \t=  1 2  "}, "vel://site/", "a=1 2"},
    {"no equals sign: a value without a name", "vel://site/", {"token"}, "vel://site/", "token"},
    {"an empty name", "vel://site/", {"=bare", "a=1"}, "vel://site/", "bare; a=1"},
    {"the value keeps further equals signs", "vel://site/", {"a=b=c"}, "vel://site/", "a=b=c"},
    {"nothing at all is ignored", "vel://site/", {"", "=", " ; path=/"}, "vel://site/", ""},
    {"a control character voids the assignment", "vel://site/", {"a=1\x01", "b=\x7f"}, "vel://site/", ""},
    {"a tab inside the value is kept", "vel://site/", {"a=1\t2"}, "vel://site/", "a=1\t2"},
    {"4096 bytes of name and value",
     "vel://site/",
     {LongName + "=" + std::string(3996, 'v')},
     "vel://site/",
     LongName + "=" + std::string(3996, 'v')},
    {"one byte more is ignored", "vel://site/", {LongName + "=" + std::string(3997, 'v')}, "vel://site/", ""},
    {"an over-long attribute is skipped",
     "vel://site/",
     {"a=1; domain=" + std::string(1025, 'x')},
     "vel://site/",
     "a=1"},
    {"unknown attributes are ignored", "vel://site/", {"a=1; Partitioned; foo=bar"}, "vel://site/", "a=1"},
    {"another host reads nothing", "vel://site/", {"a=1"}, "vel://other/", ""},
    {"the host's letter case does not count", "vel://Site/", {"a=1"}, "vel://SITE/x.html", "a=1"},
    {"user, password and port do not count", "vel://u:p@site:81/", {"a=1"}, "vel://site/", "a=1"},
    // Paths
    {"the default path is the page's folder",
     "vel://site/docs/page.html",
     {"a=1"},
     "vel://site/docs/other.html",
     "a=1"},
    {"and not beyond it", "vel://site/docs/page.html", {"a=1"}, "vel://site/index.html", ""},
    {"the folder itself", "vel://site/docs/page.html", {"a=1"}, "vel://site/docs", "a=1"},
    {"a semicolon in the page's path", "vel://site/a;b/p.html", {"a=1"}, "vel://site/a;b/q.html", "a=1"},
    {"query and fragment play no part", "vel://site/docs/p.html?x=/y/z#/q/r", {"a=1"}, "vel://site/docs/?q#f", "a=1"},
    {"longer paths come first",
     "vel://site/index.html",
     {"a=1", "b=2; Path=/docs", "c=3; path=/docs/deep"},
     "vel://site/docs/deep/x.html",
     "c=3; b=2; a=1"},
    {"a path matches whole segments only", "vel://site/", {"a=1; path=/doc"}, "vel://site/docs/x.html", ""},
    {"a path ending in a slash", "vel://site/", {"a=1; path=/docs/"}, "vel://site/docs/x.html", "a=1"},
    {"a path not beginning with a slash is the default",
     "vel://site/docs/p.html",
     {"a=1; path=x"},
     "vel://site/docs/q.html",
     "a=1"},
    {"same name, other path: two cookies",
     "vel://site/docs/p.html",
     {"a=1; path=/", "a=2"},
     "vel://site/docs/q.html",
     "a=2; a=1"},
    // Deleting and expiring
    {"Max-Age=0 deletes", "vel://site/", {"a=1", "b=2", "a=; Max-Age=0"}, "vel://site/", "b=2"},
    {"a negative Max-Age deletes", "vel://site/", {"a=1", "a=1; max-age=-5"}, "vel://site/", ""},
    {"an Expires date past deletes",
     "vel://site/",
     {"a=1", "a=x; expires=Thu, 01 Jan 1970 00:00:00 GMT"},
     "vel://site/",
     ""},
    {"deleting takes the cookie's own path",
     "vel://site/docs/p.html",
     {"a=1; path=/", "a=; max-age=0"},
     "vel://site/docs/p.html",
     "a=1"},
    {"an expired cookie that was never there", "vel://site/", {"a=1; max-age=0"}, "vel://site/", ""},
    {"Max-Age wins over Expires",
     "vel://site/",
     {"a=1; max-age=100; expires=Thu, 01 Jan 1970 00:00:00 GMT",
      "b=2; expires=Fri, 01 Jan 2100 00:00:00 GMT; max-age=0"},
     "vel://site/",
     "a=1"},
    {"an unreadable Max-Age is ignored",
     "vel://site/",
     {"a=1; max-age=1x", "b=2; max-age="},
     "vel://site/",
     "a=1; b=2"},
    // Domain
    {"the page's own host as domain", "vel://site/", {"a=1; domain=site"}, "vel://site/", "a=1"},
    {"with a leading dot and capitals", "vel://site/", {"a=1; Domain=.SITE"}, "vel://site/", "a=1"},
    {"a domain cookie goes to subdomains", "vel://site/", {"a=1; domain=site"}, "vel://sub.site/", "a=1"},
    {"a host cookie does not", "vel://site/", {"a=1"}, "vel://sub.site/", ""},
    {"another domain voids the assignment", "vel://site/", {"a=1; domain=other"}, "vel://other/", ""},
    {"so does a subdomain", "vel://site/", {"a=1; domain=sub.site"}, "vel://sub.site/", ""},
    {"and the parent of the page's host", "vel://sub.site/", {"a=1; domain=site"}, "vel://sub.site/", ""},
    {"an empty domain is ignored", "vel://site/", {"a=1; domain="}, "vel://site/", "a=1"},
    // Flags
    {"Secure is kept and sent", "vel://site/", {"a=1; Secure"}, "vel://site/", "a=1"},
    {"HttpOnly cannot come from a script",
     "vel://site/",
     {"a=1; HttpOnly", "b=2", "b=3; httponly"},
     "vel://site/",
     "b=2"},
    {"SameSite does not hide a cookie",
     "vel://site/",
     {"a=1; SameSite=Strict", "b=2; samesite=none"},
     "vel://site/",
     "a=1; b=2"},
    {"__Secure- needs Secure", "vel://site/", {"__Secure-a=1", "__Secure-b=2; Secure"}, "vel://site/", "__Secure-b=2"},
    {"__Host- needs Secure, no domain and Path=/",
     "vel://site/docs/p.html",
     {"__Host-a=1; Secure", "__Host-b=2; Secure; Path=/; Domain=site", "__host-c=3; secure; path=/",
      "__Host-d=4; Path=/"},
     "vel://site/docs/p.html",
     "__host-c=3"},
    {"a nameless value cannot pose as a prefixed name", "vel://site/", {"=__Host-x", "__Secure-y"}, "vel://site/", ""},
};

// Parameterized over AssignmentCases, so each row runs as its own test, named by CaseName.
class CookieAssignment : public ::testing::TestWithParam<TAssignmentCase> {};

TEST_P(CookieAssignment, ReadsAsBrowsersRead) {
  const TAssignmentCase &c = GetParam();
  TCookieJar jar;
  for (const std::string &assignment : c.Assignments) {
    // The result is dropped; a refused or ignored assignment shows only in what the jar reads
    // afterwards.
    static_cast<void>(jar.SetFromScript(Url(c.Page), assignment, Now));
  }
  EXPECT_EQ(jar.CookieString(Url(c.ReadAt), Now), c.Expected);
}

// The case's name with every character but letters and digits as "_".
std::string CaseName(const ::testing::TestParamInfo<TAssignmentCase> &testInfo) {
  // gtest allows only letters, digits and underscores in test names, so every other character
  // becomes "_"; the index prefix keeps names unique even if two rows map to the same text, e.g.
  // "in the order set" becomes 1_in_the_order_set.
  std::string name = std::to_string(testInfo.index) + "_";
  for (const char *p = testInfo.param.Name; *p != '\0'; ++p) {
    const bool plain = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9');
    name += plain ? *p : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Table, CookieAssignment, ::testing::ValuesIn(AssignmentCases), CaseName);

TEST(CookieJar, TellsWhetherAnAssignmentChangedIt) {
  TCookieJar jar;
  const TCookieUrl page = Url("vel://site/");
  EXPECT_TRUE(jar.SetFromScript(page, "a=1", Now));
  // The same value again a second later reports no change, even though the clock moved.
  EXPECT_FALSE(jar.SetFromScript(page, "a=1", Now + 1s));
  // Adding an expiry is a change even when the value stays the same.
  EXPECT_TRUE(jar.SetFromScript(page, "a=1; max-age=60", Now));
  // A script may not set HttpOnly, so this assignment is refused and nothing changes.
  EXPECT_FALSE(jar.SetFromScript(page, "a=1; HttpOnly", Now));
  // Deleting a cookie that is not there changes nothing.
  EXPECT_FALSE(jar.SetFromScript(page, "b=1; max-age=0", Now));
  // Deleting a removes the last cookie, so the jar ends empty.
  EXPECT_TRUE(jar.SetFromScript(page, "a=; max-age=0", Now));
  EXPECT_TRUE(jar.Cookies().empty());
}

TEST(CookieJar, KeepsTheAttributesOfACookie) {
  TCookieJar jar;
  ASSERT_TRUE(
      jar.SetFromScript(Url("vel://site/docs/p.html"), "a=1; Secure; SameSite=Lax; Domain=site; Max-Age=90", Now));
  ASSERT_EQ(jar.Cookies().size(), 1U);
  const TCookie &c = jar.Cookies()[0];
  EXPECT_EQ(c.Name, "a");
  EXPECT_EQ(c.Value, "1");
  // Domain=site makes a domain cookie, so HostOnly is false.
  EXPECT_EQ(c.Domain, "site");
  EXPECT_FALSE(c.HostOnly);
  // Without a Path attribute the path is the folder of /docs/p.html, kept without its trailing
  // slash.
  EXPECT_EQ(c.Path, "/docs");
  EXPECT_TRUE(c.Secure);
  EXPECT_EQ(c.SameSite, TSameSite::Lax);
  // Max-Age counts from Now: 90 seconds gives NowSeconds + 90.
  EXPECT_EQ(c.Expiry, NowSeconds + 90);
}

TEST(CookieJar, CookiesExpireWithTime) {
  TCookieJar jar;
  const TCookieUrl page = Url("vel://site/");
  ASSERT_TRUE(jar.SetFromScript(page, "a=1; max-age=10", Now));
  ASSERT_TRUE(jar.SetFromScript(page, "b=2", Now));
  EXPECT_EQ(jar.CookieString(page, Now + 9s), "a=1; b=2");
  // A cookie with max-age 10 set at Now is still sent at 9 s and gone at 10 s, so it counts as
  // expired as soon as the clock reaches its expiry.
  EXPECT_EQ(jar.CookieString(page, Now + 10s), "b=2");
}

TEST(CookieJar, LivesAtMostFourHundredDays) {
  TCookieJar jar;
  ASSERT_TRUE(jar.SetFromScript(Url("vel://site/"), "a=1; expires=Fri, 01 Jan 2100 00:00:00 GMT", Now));
  // A Max-Age too large for 64 bits is clamped like the far Expires date, not refused; both end at
  // MaxLifetimeSeconds from Now.
  ASSERT_TRUE(jar.SetFromScript(Url("vel://site/"), "b=1; max-age=999999999999999999999", Now));
  for (const TCookie &c : jar.Cookies()) {
    EXPECT_EQ(c.Expiry, NowSeconds + TCookieJar::MaxLifetimeSeconds) << c.Name;
  }
}

TEST(CookieJar, OrdersCookiesMadeInTheSameInstantByCreation) {
  TCookieJar jar;
  const TCookieUrl page = Url("vel://site/");
  for (const char *name : {"z", "y", "x", "w"}) {
    ASSERT_TRUE(jar.SetFromScript(page, std::string(name) + "=1", Now));
  }
  // All four share one instant, so the order is the order of creation; ordering by name would put
  // w first.
  EXPECT_EQ(jar.CookieString(page, Now), "z=1; y=1; x=1; w=1");
}

TEST(CookieJar, AHostKeepsItsNewestCookies) {
  TCookieJar jar;
  const TCookieUrl page = Url("vel://site/");
  for (std::size_t i = 0; i <= TCookieJar::MaxPerHost; ++i) {
    ASSERT_TRUE(jar.SetFromScript(page, "c" + std::to_string(i) + "=1", Now));
  }
  ASSERT_TRUE(jar.SetFromScript(Url("vel://other/"), "other=1", Now));
  // MaxPerHost cookies on site plus the one on other shows the limit was applied to site alone.
  EXPECT_EQ(jar.Cookies().size(), TCookieJar::MaxPerHost + 1);
  const std::string seen = jar.CookieString(page, Now);
  EXPECT_EQ(seen.find("c0=1"), std::string::npos);
  // rfind from position 0 tests that the string begins with c1: the oldest, c0, was dropped, and
  // the rest keep their creation order.
  EXPECT_EQ(seen.rfind("c1=1; ", 0), 0U);
  EXPECT_NE(seen.find("c180=1"), std::string::npos);
  EXPECT_EQ(jar.CookieString(Url("vel://other/"), Now), "other=1");
}

TEST(CookieJar, TheJarKeepsItsNewestCookies) {
  TCookieJar jar;
  // One host more than MaxCookies / MaxPerHost hosts can hold pushes the jar past MaxCookies, so
  // the oldest cookies across all hosts must go.
  const std::size_t hosts = TCookieJar::MaxCookies / TCookieJar::MaxPerHost + 1;
  for (std::size_t h = 0; h < hosts; ++h) {
    for (std::size_t i = 0; i < TCookieJar::MaxPerHost; ++i) {
      ASSERT_TRUE(jar.SetFromScript(Url("vel://h" + std::to_string(h) + "/"), "c" + std::to_string(i) + "=1", Now));
    }
  }
  EXPECT_EQ(jar.Cookies().size(), TCookieJar::MaxCookies);
  // The first host's oldest went.
  EXPECT_EQ(jar.CookieString(Url("vel://h0/"), Now).rfind("c60=1; ", 0), 0U);
  // The last host made still has its cookies.
  EXPECT_NE(jar.CookieString(Url("vel://h16/"), Now), "");
}

// ---- dates ---------------------------------------------------------------------

struct TDateCase {
  const char *Text;
  std::optional<std::int64_t> Seconds;
};

constexpr std::int64_t October21 = 1445412480; // 2015-10-21 07:28:00 UTC

// Expected values are seconds since the epoch, or nullopt when the text is refused. Several forms
// of one moment give the same number, and the +0200 row gives the same seconds as GMT, so the zone
// is ignored. Two-digit years split between 69 and 70. The row just before the 1601 one shows that
// one second earlier is refused. A missing time or year, an unknown month, a five-digit year, an
// impossible day, and an hour of 24 or a minute of 60 are refused too.
const TDateCase DateCases[] = {
    {"Wed, 21 Oct 2015 07:28:00 GMT", October21},
    {"Wednesday, 21-Oct-15 07:28:00 GMT", October21},
    {"Wed Oct 21 07:28:00 2015", October21},
    {"21 october 2015 7:28:0", October21},
    {"2015 Oct 21 07:28:00 +0200", October21},
    {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
    {"1 jan 70 0:0:0", 0},
    {"1 jan 69 0:0:0", std::int64_t{3124224000}}, // 2069
    {"Mon, 01 Jan 1601 00:00:00 GMT", std::int64_t{-11644473600}},
    {"Sun, 31 Dec 1600 23:59:59 GMT", std::nullopt},
    {"Mon, 30 Feb 2015 00:00:00 GMT", std::nullopt},
    {"Wed, 21 Oct 2015 24:00:00 GMT", std::nullopt},
    {"Wed, 21 Oct 2015 07:60:00 GMT", std::nullopt},
    {"Wed, 32 Oct 2015 07:28:00 GMT", std::nullopt},
    {"Wed, 21 Oct 2015", std::nullopt},
    {"Wed, 21 Oct 07:28:00", std::nullopt},
    {"Wed, 21 Xyz 2015 07:28:00", std::nullopt},
    {"Wed, 21 Oct 20155 07:28:00", std::nullopt},
    {"", std::nullopt},
    {"tomorrow", std::nullopt},
};

TEST(CookieDate, ReadsAsBrowsersRead) {
  for (const TDateCase &c : DateCases) {
    // Comparing optionals checks both whether a value is there and, if so, the value itself.
    EXPECT_EQ(ParseCookieDate(c.Text), c.Seconds) << c.Text;
  }
}

// ---- URLs and requests -------------------------------------------------------

TEST(CookieUrl, TakesHostAndPath) {
  struct TCase {
    const char *Url;
    std::optional<std::string> Host;
    std::string Path;
  };
  // The host comes lower-cased and without user, password or port, and an IPv6 host keeps its
  // brackets. The path drops query and fragment and is "/" when there is none. A URL with no host,
  // with a space or a control character in it, or whose scheme holds a slash gives nullopt; the
  // Path of those rows is not used.
  const TCase cases[] = {
      {"vel://site/index.html", "site", "/index.html"},
      {"vel://Site", "site", "/"},
      {"vel://site?x#y", "site", "/"},
      {"vel://user:pw@site:8080/a/b?c/d#e/f", "site", "/a/b"},
      {"http://[::1]:8080/x", "[::1]", "/x"},
      {"vel:///path", std::nullopt, ""},
      {"vel://a b/", std::nullopt, ""},
      {"vel://a%01\x01/", std::nullopt, ""},
      {"about:blank", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"a/b://host/", std::nullopt, ""},
  };
  for (const TCase &c : cases) {
    const std::optional<TCookieUrl> url = CookieUrlOf(c.Url);
    // ASSERT stops the test before *c.Host would be read from an empty optional when a URL parses
    // against expectation.
    ASSERT_EQ(url.has_value(), c.Host.has_value()) << c.Url;
    if (url) {
      EXPECT_EQ(url->Host, *c.Host) << c.Url;
      EXPECT_EQ(url->Path, c.Path) << c.Url;
    }
  }
}

TEST(CookieRequest, ReadsTheHostChannelsForm) {
  // A request is a percent-encoded page URL, on its own for a read.
  const std::optional<TCookieRequest> read = ParseCookieRequest("vel%3A%2F%2Fsite%2Fa.html");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->PageUrl, "vel://site/a.html");
  EXPECT_FALSE(read->Assignment.has_value());

  const std::optional<TCookieRequest> write = ParseCookieRequest("vel%3A%2F%2Fsite%2F&a%3D1%3B%20path%3D%2F%26");
  ASSERT_TRUE(write.has_value());
  EXPECT_EQ(write->PageUrl, "vel://site/");
  // Only the first raw & splits the request; the %26 inside the assignment decodes to a literal &
  // in the value.
  EXPECT_EQ(write->Assignment, "a=1; path=/&");

  // An & with nothing after it is an empty assignment, not a read.
  const std::optional<TCookieRequest> empty = ParseCookieRequest("vel%3A%2F%2Fsite%2F&");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->Assignment, "");

  // Refused: an empty request, an empty page URL before the &, an invalid escape and an escape cut
  // short.
  for (const char *bad : {"", "&a=1", "%zz", "vel%3A%2F%2Fsite%2F&%4"}) {
    EXPECT_FALSE(ParseCookieRequest(bad).has_value()) << bad;
  }
}

// ---- the file ----------------------------------------------------------------

TEST(CookieFile, KeepsPersistentCookiesOnly) {
  TCookieJar jar;
  const TCookieUrl page = Url("vel://site/docs/p.html");
  // No expiry makes this a session cookie, which Serialize leaves out.
  ASSERT_TRUE(jar.SetFromScript(page, "session=1", Now));
  // The value holds a % and a tab, the file's escape character and its field separator, so it must
  // come back through the escapes unchanged.
  ASSERT_TRUE(jar.SetFromScript(page, "kept=a%b\tc; max-age=3600; secure; samesite=strict", Now));
  ASSERT_TRUE(jar.SetFromScript(page, "=nameless; max-age=60; path=/", Now));
  // This page's folder is /a;b, so the path holds a semicolon.
  ASSERT_TRUE(jar.SetFromScript(Url("vel://site/a;b/p.html"), "semi=1; max-age=60", Now));
  ASSERT_TRUE(jar.SetFromScript(page, "wide=1; domain=site; max-age=7200; samesite=none", Now));
  ASSERT_TRUE(
      jar.SetFromScript(Url("vel://other/x/y"), "elsewhere=\xC3\xA9; expires=Fri, 01 Jan 2027 00:00:00 GMT", Now));

  const std::string text = jar.Serialize(Now);
  std::string problem;
  // problem is filled only on failure; the ASSERT shows it if reading fails.
  const std::optional<TCookieJar> read = TCookieJar::Deserialize(text, Now, problem);
  ASSERT_TRUE(read.has_value()) << problem;
  std::vector<TCookie> persistent;
  for (const TCookie &c : jar.Cookies()) {
    if (c.Name != "session") {
      persistent.push_back(c);
    }
  }
  EXPECT_EQ(read->Cookies(), persistent);
  EXPECT_EQ(read->Serialize(Now), text);
  // kept and wide both have the path /docs and come in creation order; nameless has / and so comes
  // last.
  EXPECT_EQ(read->CookieString(page, Now), "kept=a%b\tc; wide=1; nameless");
  EXPECT_EQ(read->CookieString(Url("vel://other/x/z"), Now), "elsewhere=\xC3\xA9");

  // What has expired by the time the file is read stays behind.
  const std::optional<TCookieJar> later = TCookieJar::Deserialize(text, Now + 2h, problem);
  ASSERT_TRUE(later.has_value()) << problem;
  EXPECT_EQ(later->CookieString(page, Now + 2h), "");
  // Two hours on, only elsewhere is left: kept (3600 s), nameless and semi (60 s) are gone, and
  // wide (7200 s) expires exactly at Now + 2h.
  EXPECT_EQ(later->Cookies().size(), 1U);

  // Cookies set after reading come after the ones read, even at an earlier
  // clock.
  TCookieJar again = *read;
  ASSERT_TRUE(again.SetFromScript(page, "newer=1", Now - 1h));
  // newer is set an hour before Now yet comes after kept and wide of the same path: creation order
  // goes on from the cookies read, not from the clock.
  EXPECT_EQ(again.CookieString(page, Now), "kept=a%b\tc; wide=1; newer=1; nameless");
}

TEST(CookieFile, AnEmptyJarIsAFileToo) {
  const std::string text = TCookieJar().Serialize(Now);
  // A file is a header line, one line per cookie and an end line with the cookie count, so an
  // empty jar leaves only the first and the last.
  EXPECT_EQ(text, "velmora-cookies 1\nend 0\n");
  std::string problem;
  const std::optional<TCookieJar> read = TCookieJar::Deserialize(text, Now, problem);
  ASSERT_TRUE(read.has_value()) << problem;
  EXPECT_TRUE(read->Cookies().empty());
}

struct TDamagedCase {
  const char *Name;
  std::string Text;
};

const std::string Header = "velmora-cookies 1\n";
// A valid line; the tab-separated fields are creation time, expiry in seconds, flags, same-site
// ("-" here), domain, path, name and value.
const std::string Good = "1\t1800000000\tH\t-\tsite\t/\ta\t1\n";

// Each case breaks one rule of the format and must lose the whole file. The two last cookie cases
// show that the same cookie may not appear twice and that no two cookies may share a creation
// time. The cookie that is too large holds 4097 bytes of name and value. The NUL case gives its
// length, 34, so the string goes on past the NUL byte.
const TDamagedCase DamagedCases[] = {
    {"empty", ""},
    {"another format", "velmora-cookies 2\nend 0\n"},
    {"another program's", "# Netscape HTTP Cookie File\n"},
    {"no end line", Header + Good},
    {"cut inside a line", Header + Good.substr(0, 10)},
    {"no line end after the end", Header + Good + "end 1"},
    {"a wrong count", Header + Good + "end 2\n"},
    {"text after the end", Header + Good + "end 1\n" + Good},
    {"a field missing", Header + "1\t1800000000\tH\t-\tsite\t/\ta\nend 1\n"},
    {"a field too many", Header + "1\t1800000000\tH\t-\tsite\t/\ta\t1\tx\nend 1\n"},
    {"a creation time that is no number", Header + "x\t1800000000\tH\t-\tsite\t/\ta\t1\nend 1\n"},
    {"a negative creation time", Header + "-1\t1800000000\tH\t-\tsite\t/\ta\t1\nend 1\n"},
    {"an expiry that is no number", Header + "1\t18e8\tH\t-\tsite\t/\ta\t1\nend 1\n"},
    {"an unknown flag", Header + "1\t1800000000\tX\t-\tsite\t/\ta\t1\nend 1\n"},
    {"a flag twice", Header + "1\t1800000000\tHH\t-\tsite\t/\ta\t1\nend 1\n"},
    {"no flags", Header + "1\t1800000000\t\t-\tsite\t/\ta\t1\nend 1\n"},
    {"an unknown same-site value", Header + "1\t1800000000\tH\tLax\tsite\t/\ta\t1\nend 1\n"},
    {"a broken escape", Header + "1\t1800000000\tH\t-\tsite\t/\ta\t%zz\nend 1\n"},
    {"an escape cut short", Header + "1\t1800000000\tH\t-\tsite\t/\ta\t1%2\nend 1\n"},
    {"an empty domain", Header + "1\t1800000000\tH\t-\t\t/\ta\t1\nend 1\n"},
    {"a domain in capitals", Header + "1\t1800000000\tH\t-\tSite\t/\ta\t1\nend 1\n"},
    {"a relative path", Header + "1\t1800000000\tH\t-\tsite\tx\ta\t1\nend 1\n"},
    {"a name with an equals sign", Header + "1\t1800000000\tH\t-\tsite\t/\ta=b\t1\nend 1\n"},
    {"a value with a semicolon", Header + "1\t1800000000\tH\t-\tsite\t/\ta\t1;2\nend 1\n"},
    {"a control character", Header + "1\t1800000000\tH\t-\tsite\t/\ta\t%0A\nend 1\n"},
    {"no name and no value", Header + "1\t1800000000\tH\t-\tsite\t/\t\t\nend 1\n"},
    {"a cookie too large", Header + "1\t1800000000\tH\t-\tsite\t/\ta\t" + std::string(4096, 'v') + "\nend 1\n"},
    {"the same cookie twice", Header + Good + "2\t1800000000\tH\t-\tsite\t/\ta\t2\nend 2\n"},
    {"two cookies of one instant", Header + Good + "1\t1800000000\tH\t-\tsite\t/\tb\t2\nend 2\n"},
    {"carriage returns", "velmora-cookies 1\r\nend 0\r\n"},
    {"a NUL byte", Header + std::string("1\t1800000000\tH\t-\tsite\t/\ta\t\0\nend 1\n", 34)},
};

TEST(CookieFile, ADamagedFileIsRefusedWhole) {
  {
    std::string problem;
    // The valid file must be accepted first, so each refusal below comes from the change the case
    // makes and not from Header or Good.
    ASSERT_TRUE(TCookieJar::Deserialize(Header + Good + "end 1\n", Now, problem).has_value()) << problem;
  }
  for (const TDamagedCase &c : DamagedCases) {
    std::string problem;
    EXPECT_FALSE(TCookieJar::Deserialize(c.Text, Now, problem).has_value()) << c.Name;
    // Every refusal also puts its reason in problem.
    EXPECT_FALSE(problem.empty()) << c.Name;
  }
}

TEST(CookieFile, AFileOverTheLimitsKeepsTheNewest) {
  std::string text = Header;
  const std::size_t count = TCookieJar::MaxPerHost + 5;
  // Creation times run from 1 to count, so c1 is the oldest cookie.
  for (std::size_t i = 1; i <= count; ++i) {
    text += std::to_string(i) + "\t1800000000\tH\t-\tsite\t/\tc" + std::to_string(i) + "\t1\n";
  }
  text += "end " + std::to_string(count) + "\n";
  std::string problem;
  const std::optional<TCookieJar> read = TCookieJar::Deserialize(text, Now, problem);
  ASSERT_TRUE(read.has_value()) << problem;
  EXPECT_EQ(read->Cookies().size(), TCookieJar::MaxPerHost);
  // Reading keeps the MaxPerHost newest, so c1 to c5 are dropped and c6 comes first; all share the
  // path /, so creation sets the order.
  EXPECT_EQ(read->CookieString(Url("vel://site/"), Now).rfind("c6=1; ", 0), 0U);
}

} // namespace
} // namespace velmora
