#include "webkit/Downloads.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib/gstdio.h>

#include "desktop/FileActions.h"
#include "gtk/CallbackGuard.h"
#include "gtk/GObjectPtr.h"
#include "gtk/GtkSaveDialog.h"
#include "protocol/AsyncPlugProto.h"
#include "site/GlobalMainForm.h"
#include "site/ResStrings.h"
#include "util/FileDescriptor.h"
#include "util/MessageBox.h"
#include "util/Stream.h"

namespace velmora::platform {

namespace {

constexpr const char *PackageScheme = "vel";
constexpr const char *ActionsKey = "velmora-download-actions";
constexpr const char *ContextKey = "velmora-downloads";
constexpr const char *JobKey = "velmora-download-job";
constexpr const char *DefaultName = "download";
// Enough for the navigations a page starts between a click and its download.
constexpr std::size_t KeptActions = 32;

bool SchemeIs(const char *uri, const char *scheme) {
  const char *found = uri != nullptr ? g_uri_peek_scheme(uri) : nullptr;
  return found != nullptr && g_ascii_strcasecmp(found, scheme) == 0;
}

// A blob URL carries the URL of the document that made it.
bool MadeByWebPage(const std::string &blobUri) {
  return !SchemeIs(blobUri.c_str() + std::strlen("blob:"), PackageScheme);
}

// A reference that a main-loop callback can hold in a copyable closure.
template <typename T> std::shared_ptr<T> ShareGObject(T *object) {
  g_object_ref(object);
  return std::shared_ptr<T>(object, [](T *held) { g_object_unref(held); });
}

std::string MessageTitle() {
  TGlobalMainForm *main = GlobalMainForm();
  const std::string caption = main != nullptr ? main->Caption() : std::string();
  return caption.empty() ? std::string("Error") : caption;
}

void ShowError(const std::string &text) {
  ShowMessageBox(text, MessageTitle(), TMsgDlgType::mtError, {TMsgDlgBtn::mbOK});
}

std::string ErrorText(int error) {
  return std::strerror(error);
}

GtkWindow *WindowOf(WebKitWebView *view) {
  if (view == nullptr) {
    return nullptr;
  }
  GtkWidget *toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return gtk_widget_is_toplevel(toplevel) != FALSE && GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

// ---------------------------------------------------------------------------
// The navigation actions of one view, newest last.

struct TViewActions {
  std::deque<TDownloadOrigin> Recent;
  // A frame of the page now shown has been sent to the web since the page
  // came. WebKit does not say which frame starts a navigation, so from then
  // on the page counts as the web for downloads: a web frame's script could
  // otherwise start one in the package page's name.
  bool WebFrames = false;

  void Note(TDownloadOrigin origin) {
    Recent.push_back(std::move(origin));
    if (Recent.size() > KeptActions) {
      Recent.pop_front();
    }
  }
  TDownloadOrigin *Find(const std::string &uri) {
    for (auto it = Recent.rbegin(); it != Recent.rend(); ++it) {
      if (it->RequestUri == uri) {
        return &*it;
      }
    }
    return nullptr;
  }
};

TViewActions &ActionsOf(WebKitWebView *view) {
  auto *actions = static_cast<TViewActions *>(g_object_get_data(G_OBJECT(view), ActionsKey));
  if (actions == nullptr) {
    auto owned = std::make_unique<TViewActions>();
    actions = owned.get();
    g_object_set_data_full(G_OBJECT(view), ActionsKey, owned.release(),
                           [](gpointer data) { std::unique_ptr<TViewActions>(static_cast<TViewActions *>(data)); });
  }
  return *actions;
}

// The view shows a page of the package and none of its frames went to the web.
bool ShowsOnlyPackage(WebKitWebView *view) {
  return SchemeIs(webkit_web_view_get_uri(view), PackageScheme) && !ActionsOf(view).WebFrames;
}

// A new main document: the frames of the page left are gone.
void NoteCommit(WebKitWebView *view, WebKitLoadEvent event, gpointer) {
  Guarded([&] {
    if (event == WEBKIT_LOAD_COMMITTED) {
      ActionsOf(view).WebFrames = false;
    }
  });
}

// Connected before the control's own handler; decides nothing.
gboolean NoteDecision(WebKitWebView *view, WebKitPolicyDecision *decision, WebKitPolicyDecisionType type, gpointer) {
  Guarded([&] {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto *response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const char *uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      TDownloadOrigin *noted = uri != nullptr ? ActionsOf(view).Find(uri) : nullptr;
      if (noted != nullptr) {
        noted->FrameResponse = webkit_response_policy_decision_is_main_frame_main_resource(response) == FALSE;
      }
      return;
    }
    WebKitNavigationAction *action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char *uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    TDownloadOrigin origin;
    origin.RequestUri = uri != nullptr ? uri : "";
    origin.UserGesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
    origin.Redirect = webkit_navigation_action_is_redirect(action) != FALSE;
    // Judged before this navigation counts: the package's page may itself
    // go to the web (a link, an attachment in its main frame).
    origin.FromPackagePage = ShowsOnlyPackage(view);
    TViewActions &actions = ActionsOf(view);
    if (uri != nullptr && !SchemeIs(uri, PackageScheme) && !SchemeIs(uri, "about") && !SchemeIs(uri, "blob") &&
        !SchemeIs(uri, "data")) {
      actions.WebFrames = true;
    }
    actions.Note(std::move(origin));
  });
  return FALSE;
}

// ---------------------------------------------------------------------------
// Writing the chosen file.

// A folder of ours (mode 0700) that holds the file while it is written; it
// goes with everything in it unless the file was moved out.
class TPrivateFolder {
public:
  TPrivateFolder() = default;
  TPrivateFolder(const TPrivateFolder &) = delete;
  TPrivateFolder &operator=(const TPrivateFolder &) = delete;
  ~TPrivateFolder() { Remove(); }

  // Makes the folder inside parent; errno tells why not.
  bool Make(const std::string &parent, const std::string &fileName) {
    std::string pattern = parent + "/.download-XXXXXX";
    if (g_mkdtemp_full(pattern.data(), 0700) == nullptr) {
      return false;
    }
    FFolder = pattern;
    FFile = FFolder + "/" + fileName;
    return true;
  }
  [[nodiscard]] bool Made() const noexcept { return !FFolder.empty(); }
  [[nodiscard]] const std::string &File() const noexcept { return FFile; }
  void Remove() noexcept {
    if (FFolder.empty()) {
      return;
    }
    ::unlink(FFile.c_str());
    ::rmdir(FFolder.c_str());
    FFolder.clear();
    FFile.clear();
  }

private:
  std::string FFolder;
  std::string FFile;
};

// Where a chosen target is written first: beside it, or (when its folder
// takes no new entry but the file itself can be written) in the temporary
// folder, to be copied in place at the end.
class TTargetWriter {
public:
  explicit TTargetWriter(std::string target) : FTarget(std::move(target)) {}

  // False after telling the user why not.
  bool Prepare() {
    const TGCharPtr folder(g_path_get_dirname(FTarget.c_str()));
    const TGCharPtr name(g_path_get_basename(FTarget.c_str()));
    // A file with other names, behind a link or of another owner stays the
    // same file: the finished download is written into it.
    FInPlace = MustKeepTheFile(FTarget);
    if (FPart.Make(folder.get(), name.get())) {
      return true;
    }
    const int error = errno;
    struct stat existing = {};
    if (::stat(FTarget.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) && ::access(FTarget.c_str(), W_OK) == 0 &&
        FPart.Make(g_get_tmp_dir(), name.get())) {
      FInPlace = true;
      return true;
    }
    ShowError("Cannot create file \"" + FTarget + "\". " + ErrorText(error));
    return false;
  }
  [[nodiscard]] const std::string &PartFile() const noexcept { return FPart.File(); }
  [[nodiscard]] const std::string &Target() const noexcept { return FTarget; }

  // Puts the finished part in the target's place; false after telling the
  // user. The part goes in every case.
  bool Commit() {
    // A folder that takes the part but no rename over a writable target:
    // the target is written in place.
    const bool inPlace = FInPlace || (!CanRenameOver() && ::access(FTarget.c_str(), W_OK) == 0);
    const bool done = inPlace ? CopyInPlace() : MoveOver();
    FPart.Remove();
    return done;
  }
  void Discard() noexcept { FPart.Remove(); }

private:
  // Whether the folder lets us replace its entry of the target.
  [[nodiscard]] bool CanRenameOver() const {
    struct stat info = {};
    if (::lstat(FTarget.c_str(), &info) != 0) {
      return true; // a new name: the rename makes it
    }
    const TGCharPtr folder(g_path_get_dirname(FTarget.c_str()));
    struct stat dir = {};
    if (::stat(folder.get(), &dir) != 0) {
      return false;
    }
    // A sticky folder lets only a file's owner (or the folder's) replace it.
    const bool sticky = (dir.st_mode & S_ISVTX) != 0;
    return ::access(folder.get(), W_OK) == 0 &&
           (!sticky || ::geteuid() == 0 || info.st_uid == ::geteuid() || dir.st_uid == ::geteuid());
  }
  bool MoveOver() {
    struct stat existing = {};
    const bool replaces = ::stat(FTarget.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    const TFileDescriptor part(::open(PartFile().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // A file that the download replaces passes its permissions on; a new
    // one keeps those it was made with (0666 less the umask).
    if (part.Get() < 0 || (replaces && ::fchmod(part.Get(), existing.st_mode & 0777) != 0) ||
        ::fsync(part.Get()) != 0 || ::rename(PartFile().c_str(), FTarget.c_str()) != 0) {
      ShowError("Cannot create file \"" + FTarget + "\". " + ErrorText(errno));
      return false;
    }
    return true;
  }
  bool CopyInPlace() {
    gchar *contents = nullptr;
    gsize length = 0;
    if (g_file_get_contents(PartFile().c_str(), &contents, &length, nullptr) == FALSE) {
      ShowError("Cannot read the downloaded file for \"" + FTarget + "\".");
      return false;
    }
    const TGCharPtr bytes(contents);
    TFileDescriptor file(::open(FTarget.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    const bool written = file.Get() >= 0 &&
                         WriteAll(file.Get(), std::as_bytes(std::span<const gchar>(bytes.get(), length))) &&
                         ::fsync(file.Get()) == 0;
    const int error = errno;
    if (!file.Close() || !written) {
      ShowError("Cannot write file \"" + FTarget + "\". " + ErrorText(error));
      return false;
    }
    return true;
  }

  std::string FTarget;
  TPrivateFolder FPart;
  bool FInPlace = false;
};

// Shows the save dialog for a file named name, owned by view's window; the
// chosen path, or empty when the user cancelled.
std::string ChooseTarget(WebKitWebView *view, const std::string &name) {
  TGtkSaveDialog dialog;
  dialog.SetOverwritePrompt(true);
  dialog.SetOwner(WindowOf(view));
  dialog.SetFileName(DownloadFolder() + "/" + name);
  return dialog.Execute() ? dialog.FileName() : std::string();
}

// Runs work from the main loop soon, outside the signal that asks for it (the
// dialog runs a loop of its own).
void Soon(std::function<void()> work) {
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        Guarded(*static_cast<std::function<void()> *>(data));
        return G_SOURCE_REMOVE;
      },
      owned.release(),
      [](gpointer data) { std::unique_ptr<std::function<void()>>(static_cast<std::function<void()> *>(data)); });
}

// ---------------------------------------------------------------------------
// One download of WebKit's, from the dialog to the file.

class TDownloadJob {
public:
  explicit TDownloadJob(bool refused) : FRefused(refused) {}

  static TDownloadJob *Of(WebKitDownload *download) {
    return static_cast<TDownloadJob *>(g_object_get_data(G_OBJECT(download), JobKey));
  }
  static void Attach(WebKitDownload *download, bool refused) {
    g_object_set_data_full(G_OBJECT(download), JobKey, std::make_unique<TDownloadJob>(refused).release(),
                           [](gpointer data) { std::unique_ptr<TDownloadJob>(static_cast<TDownloadJob *>(data)); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(&TDownloadJob::DecideDestination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(&TDownloadJob::Failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(&TDownloadJob::Finished), nullptr);
  }

private:
  static gboolean DecideDestination(WebKitDownload *download, gchar *suggested, gpointer) {
    Guarded([&] {
      TDownloadJob *job = Of(download);
      if (job == nullptr || job->FRefused) {
        webkit_download_cancel(download);
        return;
      }
      const char *uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
      const std::string name = DownloadFileName(suggested != nullptr ? suggested : "", uri != nullptr ? uri : "");
      // WebKit waits for the destination as long as the user takes.
      Soon([held = ShareGObject(download), name] { Of(held.get())->Choose(held.get(), name); });
    });
    return TRUE;
  }

  void Choose(WebKitDownload *download, const std::string &name) {
    if (FEnded) {
      return;
    }
    const std::string target = ChooseTarget(webkit_download_get_web_view(download), name);
    if (FEnded) {
      // It failed while the dialog was open: nothing was written.
      if (!target.empty()) {
        ShowError("\"" + target + "\" was not saved. " + (FError.empty() ? "The download was stopped." : FError));
      }
      return;
    }
    if (target.empty()) {
      FCancelled = true;
      webkit_download_cancel(download);
      return;
    }
    FWriter = std::make_unique<TTargetWriter>(target);
    if (!FWriter->Prepare()) {
      FWriter.reset();
      FCancelled = true;
      webkit_download_cancel(download);
      return;
    }
    webkit_download_set_destination(download, FWriter->PartFile().c_str());
  }

  static void Failed(WebKitDownload *download, GError *error, gpointer) {
    Guarded([&] {
      TDownloadJob *job = Of(download);
      if (job == nullptr) {
        return;
      }
      job->FFailed = true;
      if (error != nullptr && !g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
        job->FError = error->message;
      }
    });
  }

  static void Finished(WebKitDownload *download, gpointer) {
    Guarded([&] {
      TDownloadJob *job = Of(download);
      if (job != nullptr) {
        job->End(download);
      }
    });
  }

  void End(WebKitDownload *download) {
    FEnded = true;
    if (!FWriter) {
      return;
    }
    const std::unique_ptr<TTargetWriter> writer = std::move(FWriter);
    std::string problem = FFailed ? FError : Incomplete(download, writer->PartFile());
    if (FFailed && problem.empty() && !FCancelled && !FRefused) {
      problem = "The download was stopped.";
    }
    if (FFailed || !problem.empty()) {
      writer->Discard();
      if (!problem.empty()) {
        ShowError("\"" + writer->Target() + "\" was not saved. " + problem);
      }
      return;
    }
    writer->Commit();
  }

  // Why the part on the disk is not the whole answer; empty when it is. A
  // connection that ends early is reported by WebKit as a download that
  // finished: the announced length tells, unless the bytes were encoded on
  // the way (the length is then that of the encoded ones).
  static std::string Incomplete(WebKitDownload *download, const std::string &part) {
    struct stat written = {};
    if (::stat(part.c_str(), &written) != 0 || !S_ISREG(written.st_mode)) {
      return "The downloaded data was not written.";
    }
    WebKitURIResponse *response = webkit_download_get_response(download);
    if (response == nullptr) {
      return {};
    }
    const guint64 announced = webkit_uri_response_get_content_length(response);
    SoupMessageHeaders *headers = webkit_uri_response_get_http_headers(response);
    const char *encoding = headers != nullptr ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
    const bool encoded = encoding != nullptr && g_ascii_strcasecmp(encoding, "identity") != 0;
    if (announced > 0 && !encoded && static_cast<guint64>(written.st_size) != announced) {
      return "The connection ended after " + std::to_string(written.st_size) + " of " + std::to_string(announced) +
             " bytes.";
    }
    return {};
  }

  bool FRefused;
  bool FCancelled = false;
  bool FFailed = false;
  bool FEnded = false;
  std::string FError;
  std::unique_ptr<TTargetWriter> FWriter;
};

// ---------------------------------------------------------------------------
// A file of the package, saved from the package: WebKit cannot download the
// package's scheme itself.

void SavePackagedFile(WebKitWebView *view, const std::string &uri) {
  // The bytes that the page itself would get for the URL; a link to no file
  // of the package offers nothing to save.
  std::unique_ptr<TStream> stream;
  protocol::DispatchProtocolRequest(PackageScheme, uri.substr(std::strlen(PackageScheme) + 1), stream);
  if (!stream) {
    ShowMessageBox(FormatResString(SFileDoesNotExist.Text, {uri}), MessageTitle(), TMsgDlgType::mtCustom,
                   {TMsgDlgBtn::mbOK});
    return;
  }
  std::vector<std::byte> bytes;
  std::byte buffer[65536];
  for (std::size_t got; (got = stream->Read(buffer)) > 0;) {
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  stream.reset();
  const std::string target = ChooseTarget(view, DownloadFileName("", uri));
  if (target.empty()) {
    return;
  }
  TTargetWriter writer(target);
  if (!writer.Prepare()) {
    return;
  }
  TFileDescriptor file(::open(writer.PartFile().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  const bool written = file.Get() >= 0 && WriteAll(file.Get(), bytes);
  const int error = errno;
  if (!file.Close() || !written) {
    writer.Discard();
    ShowError("Cannot write file \"" + target + "\". " + ErrorText(error));
    return;
  }
  writer.Commit();
}

// ---------------------------------------------------------------------------

void DownloadStarted(WebKitWebContext *, WebKitDownload *download, gpointer) {
  Guarded([download] {
    WebKitWebView *view = webkit_download_get_web_view(download);
    const char *requested = webkit_uri_request_get_uri(webkit_download_get_request(download));
    const std::string uri = requested != nullptr ? requested : "";
    TDownloadOrigin origin;
    origin.RequestUri = uri;
    // A download that no navigation of the view announced (a redirect
    // followed inside the download, say) counts as the web's.
    if (view != nullptr) {
      if (const TDownloadOrigin *noted = ActionsOf(view).Find(uri)) {
        origin = *noted;
      }
    }
    if (SchemeIs(uri.c_str(), PackageScheme)) {
      // Only the package's own pages may take files out of it, and never
      // through a redirect (which only the web can answer with).
      TDownloadJob::Attach(download, true);
      webkit_download_cancel(download);
      if (view != nullptr && origin.FromPackagePage && !origin.Redirect) {
        Soon([held = ShareGObject(view), uri] { SavePackagedFile(held.get(), uri); });
      }
      return;
    }
    const bool refused = view == nullptr || !DownloadAllowed(origin);
    TDownloadJob::Attach(download, refused);
    if (refused) {
      webkit_download_cancel(download);
    }
  });
}

} // namespace

bool DownloadAllowed(const TDownloadOrigin &origin) {
  if (origin.UserGesture) {
    return true;
  }
  // Without the user only the package's page itself may: not a frame in it
  // (which may show the web) and not a blob that a web document made.
  if (!origin.FromPackagePage) {
    return false;
  }
  if (SchemeIs(origin.RequestUri.c_str(), "blob")) {
    return !MadeByWebPage(origin.RequestUri);
  }
  return !origin.FrameResponse;
}

std::string DownloadFileName(const std::string &suggested, const std::string &uri) {
  std::string name;
  if (!suggested.empty()) {
    const TGCharPtr base(g_path_get_basename(suggested.c_str()));
    name = base.get();
  }
  if (name.empty() || name == "/" || name == ".") {
    name.clear();
    const TGUriPtr parsed(g_uri_parse(uri.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (parsed && !SchemeIs(uri.c_str(), "data") && !SchemeIs(uri.c_str(), "blob")) {
      const std::string path = g_uri_get_path(parsed.get());
      const std::string last = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
      const TGCharPtr decoded(g_uri_unescape_string(last.c_str(), nullptr));
      name = decoded ? decoded.get() : last;
    }
  }
  for (char &c : name) {
    if (c == '/' || c == '\0') {
      c = '_';
    }
  }
  if (name.find_first_not_of('.') == std::string::npos) {
    name = DefaultName;
  }
  return name;
}

std::string DownloadFolder() {
  const char *downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return downloads != nullptr && *downloads != '\0' ? downloads : g_get_home_dir();
}

void WatchDownloads(WebKitWebView *view) {
  WebKitWebContext *context = webkit_web_view_get_context(view);
  if (g_object_get_data(G_OBJECT(context), ContextKey) == nullptr) {
    g_signal_connect(context, "download-started", G_CALLBACK(&DownloadStarted), nullptr);
    g_object_set_data(G_OBJECT(context), ContextKey, GINT_TO_POINTER(1));
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(&NoteDecision), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(&NoteCommit), nullptr);
}

} // namespace velmora::platform
