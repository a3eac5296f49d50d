/*
 * Serves document.cookie for the package's own pages from a TCookieJar held in this process.
 * PageCookieScriptSource builds the page script once, with the host bridge's URL inserted. The
 * host passes each cookie request to Answer, which checks that the page address belongs to the
 * requesting origin, then reads the jar or assigns to it. A change schedules one delayed Save, and
 * the destructor cancels that timer and saves at once. FWritten holds the text last known to be in
 * the file, so Save writes only when the serialized jar differs.
 */
#include "webkit/PageCookies.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include <glib/gstdio.h>

#include "bridge/BridgeWire.h"
#include "bridge/Variant.h"
#include "desktop/SysUtils.h"
#include "gtk/CallbackGuard.h"
#include "gtk/GObjectPtr.h"
#include "util/Ascii.h"
#include "webkit/ExternalScript.h"

namespace velmora::platform {

namespace {

// The prefix of a cookie request; Answer strips it and parses the rest as URL or URL&TEXT.
constexpr std::string_view CookiePath = "/cookie?";
// Changes within this time go to the file together.
constexpr guint SaveDelayMilliseconds = 500;
// Far above what a jar at its limits writes; a larger file is no jar of ours.
constexpr std::uintmax_t MaxFileSize = std::uintmax_t{64} << 20;

// Not owned; set by SetCurrent and cleared by the destructor of the instance it points to.
TPageCookies *CurrentCookies = nullptr;

void Report(std::string_view text) noexcept {
  std::fprintf(stderr, "velmora: %.*s\n", static_cast<int>(text.size()), text.data());
  TSysUtils::Trace("cookies", text);
}

std::string SchemeOf(std::string_view url) {
  const std::size_t end = url.find("://");
  return end == std::string_view::npos ? std::string() : AsciiLower(url.substr(0, end));
}

} // namespace

// The stand-in keeps the functions it uses from before the page's scripts
// run, which may replace any of them later. A document with an address of the
// package uses that; one that has none of its own (about:blank, srcdoc) uses
// its creator's, as a browser does. A failed request reads as no cookies.
const std::string &PageCookieScriptSource() {
  // Built once on first use and kept for the life of the process, so every frame gets the same
  // text.
  static const std::string source = [] {
    std::string text = R"JS((function () {
  'use strict';
  if (location.protocol !== 'vel:' && String(self.origin).slice(0, 6) !== 'vel://') {
    return;
  }
  var XHR = XMLHttpRequest;
  var xhrOpen = XHR.prototype.open;
  var xhrSend = XHR.prototype.send;
  var xhrText = Object.getOwnPropertyDescriptor(XHR.prototype, 'responseText').get;
  var parse = JSON.parse;
  var encode = encodeURIComponent;
  var StringType = String;
  var ownLocation = location;
  var ownWindow = window;

  function creatorAddress(other) {
    try {
      if (other && other !== ownWindow && other.location.protocol === 'vel:') {
        return other.location.href;
      }
    } catch (e) {
      // another origin's window
    }
    return null;
  }
  function pageAddress() {
    if (ownLocation.protocol === 'vel:') {
      return ownLocation.href;
    }
    return creatorAddress(ownWindow.parent) || creatorAddress(ownWindow.opener) || self.origin + '/';
  }
  function ask(query) {
    try {
      var request = new XHR();
      xhrOpen.call(request, 'GET', '@HOST@/cookie?' + query(), false);
      xhrSend.call(request);
      return parse(xhrText.call(request));
    } catch (e) {
      return {};
    }
  }
  Object.defineProperty(document, 'cookie', {
    get: function () {
      var answer = ask(function () {
        return encode(pageAddress());
      });
      return typeof answer.value === 'string' ? answer.value : '';
    },
    set: function (value) {
      ask(function () {
        return encode(pageAddress()) + '&' + encode(StringType(value));
      });
    },
    enumerable: true,
    configurable: true
  });
})();
)JS";
    // Only the first occurrence is replaced; the script names the host once, in ask().
    const std::string token = "@HOST@";
    text.replace(text.find(token), token.size(), HostBridgeUrl);
    return text;
  }();
  return source;
}

bool IsPageCookieRequest(std::string_view wire) noexcept {
  return wire.starts_with(CookiePath);
}

// ---------------------------------------------------------------------------

TPageCookies::TPageCookies(std::string file) : FFile(std::move(file)) {
  Load();
}

TPageCookies::~TPageCookies() {
  if (CurrentCookies == this) {
    CurrentCookies = nullptr;
  }
  // The pending timer is removed before the final Save, so SaveLater cannot run on a destroyed
  // object, and the changes it was waiting for are written now.
  if (FSaveSource != 0) {
    g_source_remove(FSaveSource);
  }
  Save();
}

void TPageCookies::SetCurrent(TPageCookies *cookies) noexcept {
  CurrentCookies = cookies;
}

TPageCookies *TPageCookies::Current() noexcept {
  return CurrentCookies;
}

void TPageCookies::Load() {
  const TCookieClock::time_point now = TCookieClock::now();
  // FWritten starts as the serialized empty jar; after a successful read below it becomes the
  // file's own text instead.
  FWritten = TCookieJar().Serialize(now);
  std::error_code ec;
  if (!std::filesystem::exists(FFile, ec)) {
    return; // nothing kept yet: an empty jar, and no file until a cookie lasts
  }
  std::string problem;
  const std::uintmax_t size = std::filesystem::file_size(FFile, ec);
  // A failed size query (ec set) or a file over MaxFileSize is never read and takes the damaged
  // path below.
  if (ec || size > MaxFileSize) {
    problem = ec ? ec.message() : "the file is too large";
  } else {
    TGError error;
    gchar *contents = nullptr;
    gsize length = 0;
    if (g_file_get_contents(FFile.c_str(), &contents, &length, error.Out()) == FALSE) {
      problem = error.Get() != nullptr ? error.Get()->message : "cannot be read";
    } else {
      const TGCharPtr owned(contents);
      const std::string_view text(contents, length);
      // Deserialize fills problem when it refuses the text; on success FWritten is the file's
      // exact text, so an unchanged jar is not written back.
      if (std::optional<TCookieJar> jar = TCookieJar::Deserialize(text, now, problem)) {
        FJar = std::move(*jar);
        FWritten = std::string(text);
        return;
      }
    }
  }
  // Set aside rather than overwritten: whoever looks into it still can.
  const std::string aside = FFile + ".damaged";
  // If the rename fails, ec keeps its error, the file stays where it is, and the report leaves out
  // the "kept as" part.
  std::filesystem::rename(FFile, aside, ec);
  // Cleared, since what lies at FFile is now unknown to this process.
  FWritten.clear();
  Report("the cookies in " + FFile + " are ignored (" + problem + ")" + (ec ? "" : "; kept as " + aside));
}

std::optional<std::string> TPageCookies::Answer(std::string_view origin, std::string_view wire) {
  if (!IsPageCookieRequest(wire)) {
    return std::nullopt;
  }
  const std::optional<TCookieRequest> request = ParseCookieRequest(wire.substr(CookiePath.size()));
  if (!request) {
    return std::nullopt;
  }
  // The page's address must be of the requesting document's own origin.
  const std::optional<TCookieUrl> page = CookieUrlOf(request->PageUrl);
  const std::optional<TCookieUrl> requester = CookieUrlOf(std::string(origin) + "/");
  if (!page || !requester || page->Host != requester->Host || SchemeOf(request->PageUrl) != SchemeOf(origin)) {
    return std::nullopt;
  }
  const TCookieClock::time_point now = TCookieClock::now();
  // No assignment means a read, answered with the jar's cookie string for the page's host and path
  // at this moment.
  if (!request->Assignment) {
    return bridge::EncodeCallAnswer(bridge::TVariant::FromString(FJar.CookieString(*page, now)));
  }
  // A save is scheduled only when SetFromScript reports a change; an assignment that changes
  // nothing still gets the empty answer.
  if (FJar.SetFromScript(*page, *request->Assignment, now)) {
    ScheduleSave();
  }
  return bridge::EncodeCallAnswer(bridge::TVariant());
}

void TPageCookies::ScheduleSave() {
  // At most one timer waits: later changes within SaveDelayMilliseconds (500 ms) are written by
  // the first one's Save.
  if (FSaveSource == 0) {
    FSaveSource = g_timeout_add(SaveDelayMilliseconds, &TPageCookies::SaveLater, this);
  }
}

gboolean TPageCookies::SaveLater(gpointer data) noexcept {
  auto *self = static_cast<TPageCookies *>(data);
  Guarded([self] {
    // Cleared before saving, so a change made from here on schedules a new timer.
    self->FSaveSource = 0;
    self->Save();
  });
  return G_SOURCE_REMOVE;
}

void TPageCookies::Save() noexcept {
  try {
    std::string text = FJar.Serialize(TCookieClock::now());
    // Identical text means nothing changed since the last successful write or load, so the file is
    // left alone.
    if (text == FWritten) {
      return;
    }
    const std::filesystem::path folder = std::filesystem::path(FFile).parent_path();
    if (!folder.empty()) {
      // Missing parent folders are made, owner-only.
      g_mkdir_with_parents(folder.c_str(), 0700);
    }
    TGError error;
    if (g_file_set_contents_full(FFile.c_str(), text.data(), static_cast<gssize>(text.size()),
                                 G_FILE_SET_CONTENTS_CONSISTENT, 0600, error.Out()) == FALSE) {
      Report("cannot keep the cookies in " + FFile + ": " +
             (error.Get() != nullptr ? error.Get()->message : std::string("failed")));
      return;
    }
    // FWritten moves only after a successful write, so a failed write is tried again at the next
    // Save.
    FWritten = std::move(text);
  } catch (...) {
    Report("cannot keep the cookies");
  }
}

} // namespace velmora::platform
