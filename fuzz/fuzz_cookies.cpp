// Arbitrary bytes as what pages assign to document.cookie and as the jar's
// file. Read as lines, the first a page URL and the rest assignments made a
// second apart: every jar that assignments make is written to a file that
// reads back to the same cookies and the same file. Read whole, the bytes
// are a file, a host-channel request and a date: each is read or refused,
// and a file that is read writes back into one that reads the same.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "site/CookieJar.h"

namespace {

using velmora::TCookie;
using velmora::TCookieClock;
using velmora::TCookieJar;
using velmora::TCookieUrl;

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

const TCookieClock::time_point Start = TCookieClock::time_point(std::chrono::seconds(1'800'000'000));

// The persistent cookies of a jar: what its file keeps.
std::vector<TCookie> Persistent(const TCookieJar &jar, TCookieClock::time_point now) {
  const std::int64_t seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  std::vector<TCookie> kept;
  for (const TCookie &c : jar.Cookies()) {
    if (c.Expiry && *c.Expiry > seconds) {
      kept.push_back(c);
    }
  }
  return kept;
}

void CheckRoundTrip(const TCookieJar &jar, TCookieClock::time_point now) {
  const std::string text = jar.Serialize(now);
  std::string problem;
  const std::optional<TCookieJar> read = TCookieJar::Deserialize(text, now, problem);
  Check(read.has_value());
  Check(read->Serialize(now) == text);
  std::vector<TCookie> expected = Persistent(jar, now);
  std::vector<TCookie> got = read->Cookies();
  const auto byCreation = [](const TCookie &a, const TCookie &b) { return a.Created < b.Created; };
  std::sort(expected.begin(), expected.end(), byCreation);
  std::sort(got.begin(), got.end(), byCreation);
  Check(got == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);

  static_cast<void>(velmora::ParseCookieDate(input));
  static_cast<void>(velmora::ParseCookieRequest(input));
  std::string problem;
  if (const std::optional<TCookieJar> file = TCookieJar::Deserialize(input, Start, problem)) {
    Check(file->Cookies().size() <= TCookieJar::MaxCookies);
    CheckRoundTrip(*file, Start);
  } else {
    Check(!problem.empty());
  }

  std::string_view rest = input;
  const std::size_t firstEnd = rest.find('\n');
  const std::optional<TCookieUrl> parsed = velmora::CookieUrlOf(rest.substr(0, firstEnd));
  const TCookieUrl page = parsed.value_or(TCookieUrl{"site", "/docs/page.html"});
  rest = firstEnd == std::string_view::npos ? std::string_view() : rest.substr(firstEnd + 1);
  TCookieJar jar;
  TCookieClock::time_point now = Start;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view assignment = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    now += std::chrono::seconds(1);
    static_cast<void>(jar.SetFromScript(page, assignment, now));
    const std::string seen = jar.CookieString(page, now);
    Check(seen.size() <= jar.Cookies().size() * (TCookieJar::MaxCookieSize + 3));
  }
  Check(jar.Cookies().size() <= TCookieJar::MaxPerHost);
  CheckRoundTrip(jar, now);
  return 0;
}
