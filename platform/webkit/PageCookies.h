#pragma once

// document.cookie for the package's own pages. WebKit keeps no cookies for a
// custom scheme (its jar holds http and https only), so the browser control
// puts a stand-in into every frame of the package's origin: a document.cookie
// getter and setter that ask the host synchronously over the host scheme, as
// window.external does. The host answers from the app's cookie jar (see
// site/CookieJar.h), kept in a file of the app's data folder.
//
// Requests, the part of the host URL after "<scheme>://bridge":
//   /cookie?URL          reads document.cookie; answer {"value":"a=1; b=2"}
//   /cookie?URL&TEXT     document.cookie = TEXT; answer {}
// URL is the page's address (for a document without its own, such as an
// about:blank frame, its creator's), TEXT the assigned string, both
// percent-encoded as UTF-8.
//
// Which cookies a request reaches. The host of the cookies is the requesting
// document's own, as WebKit names it in the request's Origin header, which
// no script can set; a URL of another host or scheme is refused. WebKit does
// not say which frame or path asked, so the path comes from the URL the
// script sends. That is as safe as in a browser: paths keep no secrets
// between pages of one origin (any page can frame another of its origin and
// read that frame's document.cookie), and each app reads its own jar only.

#include <optional>
#include <string>
#include <string_view>

#include <glib.h>

#include "site/CookieJar.h"

namespace velmora::platform {

// The stand-in, put at document start into every frame; it acts in documents
// of the package's origin only (pages of the "vel" scheme and the about:blank
// and srcdoc documents they make); all others keep WebKit's own cookies.
[[nodiscard]] const std::string &PageCookieScriptSource();

// Whether a host request (the part after "<scheme>://bridge") is a cookie
// request.
[[nodiscard]] bool IsPageCookieRequest(std::string_view wire) noexcept;

// The cookies of the package's pages and the file they are kept in.
//
// The file (site/CookieJar.cpp describes its format) is read when the object
// is made; a damaged one is set aside as "<file>.damaged" and reported, and
// the app starts without cookies. The jar is written back, owner-only and
// atomically (a new file renamed over the old), a moment after each change
// and when the object goes; cookies of the session never reach it.
class TPageCookies {
public:
  explicit TPageCookies(std::string file);
  ~TPageCookies();
  TPageCookies(const TPageCookies &) = delete;
  TPageCookies &operator=(const TPageCookies &) = delete;

  // The cookies that the browser controls serve; nullptr (the default): no
  // stand-in, document.cookie of the package's pages stays empty.
  static void SetCurrent(TPageCookies *cookies) noexcept;
  [[nodiscard]] static TPageCookies *Current() noexcept;

  // Answers a cookie request of a document whose origin is origin
  // ("vel://host", from the request's Origin header): the JSON answer, or
  // nothing when the request is refused.
  [[nodiscard]] std::optional<std::string> Answer(std::string_view origin, std::string_view wire);

  // Writes the jar now when its file would change.
  void Save() noexcept;

  [[nodiscard]] const TCookieJar &Jar() const noexcept { return FJar; }
  [[nodiscard]] const std::string &File() const noexcept { return FFile; }

private:
  void Load();
  void ScheduleSave();
  static gboolean SaveLater(gpointer data) noexcept;

  TCookieJar FJar;
  std::string FFile;
  // What the file holds as far as this process knows; empty when unknown.
  std::string FWritten;
  guint FSaveSource = 0;
};

} // namespace velmora::platform
