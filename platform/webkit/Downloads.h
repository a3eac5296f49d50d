#pragma once

// Downloads of the web views. Whatever WebKit would write to the disk (a
// response sent as an attachment, a link with a download attribute to a
// blob:, data: or web URL) goes through the save dialog first: the user picks
// the file, an existing one is replaced only after the dialog's own question,
// and nothing is written before that choice. A link with a download attribute
// to a file of the package is saved from the package through the same dialog.
//
// How a file is written: WebKit writes into a private folder of ours (mode
// 0700) made beside the chosen file; once the download has ended complete,
// the file takes the permissions of the one it replaces and is renamed over
// it. A failed or cancelled download removes the private folder and leaves
// the old file as it was. Where the chosen folder takes no new entry but the
// chosen file exists and can be written, the private folder is made in the
// temporary folder instead and the finished bytes are written into the file
// in place (only then can a failure of that last write leave a part).
//
// Who may start one: a download that a user's click or key started, or one
// that a page of the package started on its own. A web page (any document
// that is not of the package) that starts one without the user is refused:
// no dialog, nothing written. A download from the package is served only to
// pages of the package.
//
// User-interface thread only.

#include <string>

#include <webkit2/webkit2.h>

namespace velmora::platform {

// What is known of the page action that started a download.
struct TDownloadOrigin {
  std::string RequestUri;
  // A user's click or key press started it.
  bool UserGesture = false;
  // The view showed a page of the package, none of whose frames had gone to
  // the web, when it started.
  bool FromPackagePage = false;
  // A frame's response (not the main frame's) turned into the download.
  bool FrameResponse = false;
  // The navigation was a redirect's.
  bool Redirect = false;
};

// Whether the download may be offered to the user at all.
[[nodiscard]] bool DownloadAllowed(const TDownloadOrigin &origin);

// The name the save dialog offers: the suggested name without folders, or
// else the last part of the URL's path, percent-decoded; "download" when both
// are empty. "/" and NUL never pass; a name of dots only becomes "download".
[[nodiscard]] std::string DownloadFileName(const std::string &suggested, const std::string &uri);

// The folder the save dialog opens in: the user's download folder, or the
// home folder when there is none.
[[nodiscard]] std::string DownloadFolder();

// Takes charge of the downloads of view's web context (once per context) and
// notes the navigation actions of view, which tell whether a download was the
// user's doing. Called once per view before any other decide-policy handler
// of the view is connected: the notes are taken before a handler decides.
void WatchDownloads(WebKitWebView *view);

} // namespace velmora::platform
