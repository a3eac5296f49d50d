// Downloads of the web views, under a real X server: pages from a local HTTP
// server and from "vel://" start downloads in a real WebKit view, and the
// real GTK save dialog is answered as a user would.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include "BrowserTestHost.h"
#include "GtkTestUtil.h"
#include "support/DownloadHttpServer.h"
#include "util/FileDescriptor.h"
#include "webkit/Downloads.h"
#include "webkit/WebBrowser.h"

namespace {

using namespace std::chrono_literals;
using velmora::platform::DownloadAllowed;
using velmora::platform::DownloadFileName;
using velmora::platform::DownloadFolder;
using velmora::platform::TDownloadOrigin;
using velmora::platform::TGCharPtr;
using velmora::platform::TWebBrowser;
using velmora::testing::Eval;
using velmora::testing::FindToplevel;
using velmora::testing::LoadAndWait;
using velmora::testing::SpinFor;
using velmora::testing::SpinUntil;
using velmora::testing::TAnsweringMessageBoxes;
using velmora::testing::TDownloadHttpServer;
using velmora::testing::TScriptedSteps;
using velmora::testing::TVelPages;

namespace fs = std::filesystem;

// ---- Rules ---------------------------------------------------------------

TEST(DownloadRules, WhoMayStartADownload) {
  struct TCase {
    TDownloadOrigin Origin;
    bool Allowed;
  } const cases[] = {
      {{"http://127.0.0.1/a.zip", true, false, false}, true},
      {{"http://127.0.0.1/a.zip", true, false, true}, true},
      {{"http://127.0.0.1/a.zip", false, false, false}, false},
      {{"http://127.0.0.1/a.zip", false, false, true}, false},
      {{"blob:http://127.0.0.1/0-1", false, false, false}, false},
      {{"data:text/plain,x", false, false, false}, false},
      // The package's page on its own: its main frame, its blobs, data.
      {{"http://127.0.0.1/a.zip", false, true, false}, true},
      {{"blob:vel://site/0-1", false, true, false}, true},
      {{"data:text/plain,x", false, true, false}, true},
      // ...but not a frame in it, nor a blob made by a web document in it.
      {{"http://127.0.0.1/a.zip", false, true, true}, false},
      {{"blob:http://127.0.0.1/0-1", false, true, false}, false},
      {{"blob:http://127.0.0.1/0-1", false, true, true}, false},
  };
  for (const TCase &c : cases) {
    // The message prints every field of the origin, so a failing row can be told from the others
    // that share its URI.
    EXPECT_EQ(DownloadAllowed(c.Origin), c.Allowed)
        << c.Origin.RequestUri << " gesture " << c.Origin.UserGesture << " package " << c.Origin.FromPackagePage
        << " frame " << c.Origin.FrameResponse;
  }
}

// Each row gives the suggested name, the request URI and the expected name. A suggested name keeps
// only its last path part ("../../.bashrc" gives ".bashrc"). An empty one falls back to the URI's
// last segment, percent-decoded, with an encoded slash turned into "_" ("a%2Fb.pdf" gives
// "a_b.pdf"). "download" is used when nothing usable is left: a trailing slash, data: or blob:
// URIs, "..", or "/".
TEST(DownloadRules, TheNameOffered) {
  struct TCase {
    const char *Suggested;
    const char *Uri;
    const char *Name;
  } const cases[] = {
      {"report.txt", "http://h/x", "report.txt"},
      {"../../.bashrc", "http://h/x", ".bashrc"},
      {"a/b/c.txt", "http://h/x", "c.txt"},
      {"", "vel://site/docs/my%20file.pdf", "my file.pdf"},
      {"", "vel://site/docs/a%2Fb.pdf", "a_b.pdf"},
      {"", "vel://site/docs/", "download"},
      {"", "data:text/plain,x", "download"},
      {"", "blob:vel://site/0-1", "download"},
      {"..", "http://h/", "download"},
      {"/", "http://h/", "download"},
  };
  for (const TCase &c : cases) {
    EXPECT_EQ(DownloadFileName(c.Suggested, c.Uri), c.Name) << c.Suggested << " " << c.Uri;
  }
  // Only checks that a folder is named; the view tests compare the dialog's starting folder
  // against it.
  EXPECT_FALSE(DownloadFolder().empty());
}

// ---- Downloads in a view -------------------------------------------------

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string("<none>");
}

void WriteFile(const std::string &path, const std::string &bytes) {
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete once the call returns.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every name in folder, hidden ones included.
std::set<std::string> Listing(const std::string &folder) {
  // A std::set, so listings compare equal whatever order the directory yields; directory_iterator
  // skips only "." and "..", and throws if the folder cannot be read.
  std::set<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

GtkFileChooserDialog *OpenSaveDialog() {
  // Any toplevel file chooser dialog counts; callers treat nullptr as "no dialog is open".
  return GTK_FILE_CHOOSER_DIALOG(
      FindToplevel([](GtkWindow *window) { return GTK_IS_FILE_CHOOSER_DIALOG(window) != FALSE; }));
}

// The chooser's question before it replaces a file.
GtkDialog *ReplaceQuestion() {
  GtkWindow *found = FindToplevel([](GtkWindow *window) {
    GtkWindow *parent = gtk_window_get_transient_for(window);
    // Requiring a message dialog that is transient for a file chooser keeps other message boxes
    // from being taken for the replace question.
    return GTK_IS_MESSAGE_DIALOG(window) != FALSE && parent != nullptr && GTK_IS_FILE_CHOOSER_DIALOG(parent) != FALSE;
  });
  return found != nullptr ? GTK_DIALOG(found) : nullptr;
}

// Served by the HTTP server. Each function returns 1 so that Click's Eval can check for "1".
// attach, moved and broken point the iframe at server paths; link() clicks a temporary anchor with
// a download name.
const char *const HttpLinks = R"(<!DOCTYPE html><html><body>
<iframe id="f" src="about:blank"></iframe>
<script>
function attach() { document.getElementById('f').src = '/attachment'; return 1; }
function moved() { document.getElementById('f').src = '/moved'; return 1; }
function broken() { document.getElementById('f').src = '/broken'; return 1; }
function link(href, name) {
  var a = document.createElement('a'); a.href = href; a.download = name;
  document.body.appendChild(a); a.click(); return 1;
}
function blob() { return link(URL.createObjectURL(new Blob(['blob bytes'])), 'made.txt'); }
function data() { return link('data:text/plain,data%20bytes', 'inline.txt'); }
</script></body></html>)";

const char *const PackageLinks = R"(<!DOCTYPE html><html><body><script>
function link(href, name) {
  var a = document.createElement('a'); a.href = href; a.download = name;
  document.body.appendChild(a); a.click(); return 1;
}
function packaged() { return link('vel://site/docs/manual.bin', ''); }
function missing() { return link('vel://site/docs/none.bin', ''); }
function blob() { return link(URL.createObjectURL(new Blob(['app blob'])), 'app.txt'); }
</script></body></html>)";

// A page that starts a download on its own once it has loaded.
std::string OnItsOwn(const std::string &page, const std::string &call) {
  // The call runs from a timer after the load event rather than from a script the host runs, so
  // the download starts without a user gesture. call is a function name or a function expression,
  // as for site/leave.html.
  return page + "<script>window.addEventListener('load', function () { setTimeout(" + call + ", 0); });</script>";
}

class Downloads : public ::testing::Test {
protected:
  // The window, browser, HTTP server and pages are built once and shared by every test of the
  // suite; each test only gets its own folder.
  static void SetUpTestSuite() {
    // The chooser keeps its view settings through GSettings: in memory.
    ::setenv("GSETTINGS_BACKEND", "memory", 0);
    // Files saved here stay out of the user's recent files.
    g_object_get(gtk_settings_get_default(), "gtk-recent-files-enabled", &RecentFiles, nullptr);
    // The previous value, read just above, is written back in TearDownTestSuite.
    g_object_set(gtk_settings_get_default(), "gtk-recent-files-enabled", FALSE, nullptr);
    Pages = std::make_unique<TVelPages>();
    Pages->Pages["site/links.html"] = PackageLinks;
    Pages->Pages["site/docs/manual.bin"] = "packaged bytes";
    Pages->Pages["site/auto.html"] = OnItsOwn(PackageLinks, "packaged");
    Pages->Pages["site/auto-blob.html"] = OnItsOwn(PackageLinks, "blob");
    Server = std::make_unique<TDownloadHttpServer>();
    // Each answer holds the content type, extra header lines and the body; "/moved" also gives a
    // status line.
    Server->Answers["/links.html"] = {"text/html", "", HttpLinks, 0};
    Server->Answers["/auto-frame.html"] = {"text/html", "", OnItsOwn(HttpLinks, "attach"), 0};
    Server->Answers["/auto-moved.html"] = {"text/html", "", OnItsOwn(HttpLinks, "moved"), 0};
    Server->Answers["/auto-blob.html"] = {"text/html", "", OnItsOwn(HttpLinks, "blob"), 0};
    Server->Answers["/attachment"] = {"application/octet-stream",
                                      "Content-Disposition: attachment; filename=\"report.txt\"\r\n", "attached bytes",
                                      0};
    // A 302 to /attachment, so the redirect case ends with the same name, report.txt, and the same
    // bytes as the direct one.
    Server->Answers["/moved"] = {"text/plain", "Location: /attachment\r\n", "", 0, "302 Found"};
    Server->Answers["/broken"] = {"application/octet-stream",
                                  "Content-Disposition: attachment; filename=\"report.txt\"\r\n", "the first part",
                                  100000};
    // The pages that embed the server's address are built after Start().
    Server->Start();
    const std::string attachment = Server->Url("/attachment");
    // A package page whose iframe loads the HTTP attachment: a frame response, which WithoutAClick
    // expects to be refused.
    Pages->Pages["site/web-frame.html"] =
        "<!DOCTYPE html><html><body><iframe src=\"" + attachment + "\"></iframe></body></html>";
    // A package page that moves its own main frame to the attachment on load; this is expected to
    // reach the dialog.
    Pages->Pages["site/leave.html"] = OnItsOwn(PackageLinks, "function () { location.href = '" + attachment + "'; }");
    Window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(Window), 400, 300);
    Browser = std::make_unique<TWebBrowser>();
    gtk_container_add(GTK_CONTAINER(Window), Browser->Widget());
    gtk_widget_show_all(Window);
    // Started counts downloads as WebKit begins them and Ended counts their "finished" signals.
    // Both only grow, so tests take a snapshot and wait for the counts to pass it, refused and
    // cancelled downloads included.
    g_signal_connect(TWebBrowser::WebContext(), "download-started",
                     G_CALLBACK(+[](WebKitWebContext *, WebKitDownload *download, gpointer) {
                       ++Started;
                       g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload *, gpointer) { ++Ended; }),
                                        nullptr);
                     }),
                     nullptr);
  }
  static void TearDownTestSuite() {
    // Undoes SetUpTestSuite: handlers first, then the browser, window, server and pages, and
    // finally the recent-files setting.
    g_signal_handlers_disconnect_matched(TWebBrowser::WebContext(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         nullptr);
    Browser.reset();
    gtk_widget_destroy(Window);
    Server.reset();
    Pages.reset();
    g_object_set(gtk_settings_get_default(), "gtk-recent-files-enabled", RecentFiles, nullptr);
  }

  void SetUp() override {
    // g_dir_make_tmp replaces the XXXXXX, so every test gets a fresh folder.
    TGCharPtr made(g_dir_make_tmp("velmora-downloads-XXXXXX", nullptr));
    ASSERT_TRUE(made);
    FFolder = made.get();
    FKept = FFolder + "/kept.txt";
    // kept.txt has known contents and mode 0640, so the tests can check that a replaced file takes
    // the new bytes and keeps its permissions.
    WriteFile(FKept, "old contents");
    ::chmod(FKept.c_str(), 0640);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(FFolder, ec);
  }

  // Loads the page with the link: "vel://..." or a path of the HTTP server.
  void Open(const std::string &page) {
    // rfind(prefix, 0) == 0 tests for a "vel:" prefix; anything else is a server path, so
    // "/links.html" becomes Server->Url("/links.html").
    ASSERT_TRUE(LoadAndWait(*Browser, page.rfind("vel:", 0) == 0 ? page : Server->Url(page)));
  }
  // Runs the click's script; a script run by the host counts as the user's.
  void Click(const std::string &call) { EXPECT_EQ(Eval(Browser->View(), call + "()"), "1"); }

  // What the dialog showed when it opened.
  struct TShown {
    std::string Name;
    std::string Folder;
    // Compared with the suite's Window to prove that the dialog belongs to the browser's window.
    GtkWindow *Owner = nullptr;
    bool Modal = false;
  };
  // Waits for the dialog and notes what it shows.
  static bool Note(TShown &shown) {
    GtkFileChooserDialog *dialog = OpenSaveDialog();
    if (dialog == nullptr) {
      return false;
    }
    const TGCharPtr folder(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog)));
    if (!folder) {
      return false; // still being read
    }
    const TGCharPtr name(gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog)));
    shown.Name = name ? name.get() : "";
    shown.Folder = folder.get();
    shown.Owner = gtk_window_get_transient_for(GTK_WINDOW(dialog));
    shown.Modal = gtk_window_get_modal(GTK_WINDOW(dialog)) != FALSE;
    return true;
  }
  // Cleanup for the scripted steps: the replace question is cancelled before the chooser it
  // belongs to, so no window of either kind is left for the next test.
  static void CloseAny() {
    if (GtkDialog *question = ReplaceQuestion()) {
      gtk_dialog_response(question, GTK_RESPONSE_CANCEL);
    }
    if (GtkFileChooserDialog *dialog = OpenSaveDialog()) {
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    }
  }

  // Clicks, and cancels the dialog that comes.
  TShown ClickAndCancel(const std::string &call) {
    TShown shown;
    const int ended = Ended;
    const TScriptedSteps script({[&] {
                                  if (!Note(shown)) {
                                    return false;
                                  }
                                  FListingWhileOpen = Listing(FFolder);
                                  gtk_dialog_response(GTK_DIALOG(OpenSaveDialog()), GTK_RESPONSE_CANCEL);
                                  return true;
                                }},
                                &CloseAny);
    Click(call);
    EXPECT_TRUE(SpinUntil([&] { return script.Finished() && OpenSaveDialog() == nullptr && Ended > ended; }));
    EXPECT_FALSE(script.TimedOut());
    SpinFor(100ms);
    return shown;
  }

  // Clicks, chooses name in the test's folder and presses Save until the
  // dialog is gone, answering Replace when the chooser asks first.
  void ClickAndChoose(const std::string &call, const std::string &name = "kept.txt") {
    const TScriptedSteps script({[&] {
                                   GtkFileChooserDialog *dialog = OpenSaveDialog();
                                   if (dialog == nullptr) {
                                     return false;
                                   }
                                   gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), FFolder.c_str());
                                   gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name.c_str());
                                   return true;
                                 },
                                 // The chooser takes Save once it has read the folder.
                                 [&, ticks = 0]() mutable {
                                   if (GtkDialog *question = ReplaceQuestion()) {
                                     FListingWhileAsked = Listing(FFolder);
                                     FKeptWhileAsked = ReadFile(FKept);
                                     gtk_dialog_response(question, GTK_RESPONSE_ACCEPT);
                                     // Returns false so the step keeps polling until the chooser
                                     // has closed after the answer.
                                     return false;
                                   }
                                   GtkFileChooserDialog *dialog = OpenSaveDialog();
                                   if (dialog == nullptr) {
                                     return true;
                                   }
                                   // Save is pressed only on ticks 10, 20, 30 and so on, until the
                                   // dialog closes.
                                   if (++ticks % 10 == 0) {
                                     gtk_button_clicked(GTK_BUTTON(
                                         gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT)));
                                   }
                                   return false;
                                 }},
                                &CloseAny);
    Click(call);
    EXPECT_TRUE(SpinUntil([&] { return script.Finished(); }));
    EXPECT_FALSE(script.TimedOut());
  }

  // Static, so the members from here to RecentFiles live for the whole suite and are shared by
  // every test in it.
  static inline std::unique_ptr<TVelPages> Pages;
  static inline std::unique_ptr<TDownloadHttpServer> Server;
  static inline std::unique_ptr<TWebBrowser> Browser;
  static inline GtkWidget *Window = nullptr;
  static inline int Started = 0;
  static inline int Ended = 0;
  static inline gboolean RecentFiles = TRUE;

  // Per-test state: the temporary folder, its kept.txt, and what the scripted steps saw while the
  // dialog or the question was open.
  std::string FFolder;
  std::string FKept;
  std::set<std::string> FListingWhileOpen;
  std::set<std::string> FListingWhileAsked;
  std::string FKeptWhileAsked;
};

struct TDownloadCase {
  const char *Name;
  const char *Page;
  const char *Call;    // the click's script function
  const char *Offered; // the name the dialog offers
  const char *Bytes;   // what the chosen file holds afterwards
};

// Every case starts its download with Click, so each one carries a user gesture; Offered is the
// name the chooser must show first.
const TDownloadCase DownloadCases[] = {
    {"AttachmentInAWebFrame", "/links.html", "attach", "report.txt", "attached bytes"},
    {"RedirectedAttachment", "/links.html", "moved", "report.txt", "attached bytes"},
    {"BlobLinkOfAWebPage", "/links.html", "blob", "made.txt", "blob bytes"},
    {"DataLinkOfAWebPage", "/links.html", "data", "inline.txt", "data bytes"},
    {"PackagedFile", "vel://site/links.html", "packaged", "manual.bin", "packaged bytes"},
    {"BlobLinkOfThePackage", "vel://site/links.html", "blob", "app.txt", "app blob"},
};

class Download : public Downloads, public ::testing::WithParamInterface<TDownloadCase> {};

// The same link is run twice: first cancelled, to prove nothing is written, then saved over
// kept.txt, to prove the replace happens only after the question.
TEST_P(Download, GoesThroughTheDialogAndReplacesOnlyAfterTheQuestion) {
  const TDownloadCase &c = GetParam();
  const std::set<std::string> before{"kept.txt"};
  Open(c.Page);

  // Nothing is written while the dialog is open, and nothing after Cancel.
  const TShown shown = ClickAndCancel(c.Call);
  EXPECT_EQ(shown.Name, c.Offered);
  EXPECT_EQ(shown.Folder, DownloadFolder());
  EXPECT_EQ(shown.Owner, GTK_WINDOW(Window));
  EXPECT_TRUE(shown.Modal);
  EXPECT_EQ(FListingWhileOpen, before);
  EXPECT_EQ(Listing(FFolder), before);
  EXPECT_EQ(ReadFile(FKept), "old contents");
  // The dialog's starting folder must not receive a file either.
  EXPECT_EQ(ReadFile(DownloadFolder() + "/" + c.Offered), "<none>") << "written where the dialog started";

  // An existing file: untouched while the chooser asks, replaced after.
  ClickAndChoose(c.Call);
  // Snapshots taken by ClickAndChoose while the replace question was open: the old file was still
  // whole and no extra entry existed.
  EXPECT_EQ(FKeptWhileAsked, "old contents");
  EXPECT_EQ(FListingWhileAsked, before);
  EXPECT_TRUE(SpinUntil([&] { return ReadFile(FKept) == c.Bytes; })) << ReadFile(FKept);
  SpinFor(50ms);
  // After a 50 ms settle, the listing must still hold only kept.txt.
  EXPECT_EQ(Listing(FFolder), before) << "a part left behind";
  struct stat info = {};
  ASSERT_EQ(::stat(FKept.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640U) << "the replaced file's permissions";
}

// The row names become test names, so each must be unique and made only of letters and digits.
INSTANTIATE_TEST_SUITE_P(Downloads, Download, ::testing::ValuesIn(DownloadCases),
                         [](const ::testing::TestParamInfo<TDownloadCase> &row) { return row.param.Name; });

TEST_F(Downloads, AConnectionThatBreaksOffLeavesTheOldFile) {
  // Answers the error box with OK; the box must say mtError and name the chosen path, while the
  // old file and the listing stay unchanged.
  TAnsweringMessageBoxes boxes;
  boxes.Answer = velmora::TModalResult::mrOk;
  Open("/links.html");
  ClickAndChoose("broken");
  ASSERT_TRUE(SpinUntil([&] { return !boxes.Shown.empty(); }));
  EXPECT_EQ(boxes.Shown[0].Type, velmora::TMsgDlgType::mtError);
  EXPECT_NE(boxes.Shown[0].Text.find(FKept), std::string::npos) << boxes.Shown[0].Text;
  EXPECT_EQ(ReadFile(FKept), "old contents");
  EXPECT_EQ(Listing(FFolder), std::set<std::string>{"kept.txt"});
}

// A file with another name, and one reached through a link, stay the same
// file: the download is written into it, and both names show it.
TEST_F(Downloads, AFileWithOtherNamesStaysOneFile) {
  // A hard link first: after the download both names show the new bytes and the link count is
  // still 2, so the bytes went into the same inode. Then kept.txt becomes a symlink to real.txt:
  // the bytes land in real.txt and kept.txt is still a link.
  const std::string other = FFolder + "/other-name.txt";
  ASSERT_EQ(::link(FKept.c_str(), other.c_str()), 0);
  Open("/links.html");
  ClickAndChoose("attach");
  ASSERT_TRUE(SpinUntil([&] { return ReadFile(FKept) == "attached bytes"; }));
  EXPECT_EQ(ReadFile(other), "attached bytes");
  struct stat info = {};
  ASSERT_EQ(::stat(FKept.c_str(), &info), 0);
  EXPECT_EQ(info.st_nlink, 2U);

  const std::string real = FFolder + "/real.txt";
  WriteFile(real, "old contents");
  ASSERT_EQ(::unlink(FKept.c_str()), 0);
  ASSERT_EQ(::symlink(real.c_str(), FKept.c_str()), 0);
  ClickAndChoose("attach");
  ASSERT_TRUE(SpinUntil([&] { return ReadFile(real) == "attached bytes"; }));
  struct stat link = {};
  ASSERT_EQ(::lstat(FKept.c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
}

// Makes a folder immutable for its life: no entry can be made, removed or
// renamed in it, while the files in it stay writable. Needs the right to set
// the flag and a file system that keeps it; Set() tells.
class TImmutableFolder {
public:
  // Set() is false if the folder cannot be opened, its flags cannot be read, or the immutable flag
  // cannot be set; in each case the destructor changes nothing.
  explicit TImmutableFolder(const std::string &folder)
      : FFolder(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    int flags = 0;
    if (FFolder.Get() >= 0 && ::ioctl(FFolder.Get(), FS_IOC_GETFLAGS, &flags) == 0) {
      // The flags as they were, before FS_IMMUTABLE_FL is added; the destructor writes them back.
      FFlags = flags;
      flags |= FS_IMMUTABLE_FL;
      FSet = ::ioctl(FFolder.Get(), FS_IOC_SETFLAGS, &flags) == 0;
    }
  }
  TImmutableFolder(const TImmutableFolder &) = delete;
  TImmutableFolder &operator=(const TImmutableFolder &) = delete;
  ~TImmutableFolder() {
    if (FSet) {
      ::ioctl(FFolder.Get(), FS_IOC_SETFLAGS, &FFlags);
    }
  }
  [[nodiscard]] bool Set() const noexcept { return FSet; }

private:
  velmora::TFileDescriptor FFolder;
  int FFlags = 0;
  bool FSet = false;
};

// Names in the temporary folder that a download's private folder would have.
std::set<std::string> PrivateFoldersInTemp() {
  // Entries of the system temporary folder that start with ".download-"; tests compare a snapshot
  // taken before with one taken after.
  std::set<std::string> names;
  for (const std::string &name : Listing(g_get_tmp_dir())) {
    if (name.rfind(".download-", 0) == 0) {
      names.insert(name);
    }
  }
  return names;
}

// A folder that takes no new entry: an existing file in it is written in
// place once the download is whole; a new one cannot be made.
struct TInPlaceCase {
  const char *Name;
  const char *Call;
  const char *Chosen;
  const char *Kept; // what kept.txt holds afterwards
  // True when exactly one error box is expected and kept.txt must keep "old contents".
  bool Error;
};

// In NewFileCannotBeMade the chosen name, new.txt, does not exist, and the immutable folder cannot
// take a new entry, so the save must fail.
const TInPlaceCase InPlaceCases[] = {
    {"ExistingFileWrittenInPlace", "attach", "kept.txt", "attached bytes", false},
    {"BrokenOffLeavesTheOldFile", "broken", "kept.txt", "old contents", true},
    {"NewFileCannotBeMade", "attach", "new.txt", "old contents", true},
    {"PackagedFileWrittenInPlace", "packaged", "kept.txt", "packaged bytes", false},
};

class FolderWithoutRoom : public Downloads, public ::testing::WithParamInterface<TInPlaceCase> {};

TEST_P(FolderWithoutRoom, WritesOnlyAWholeDownloadIntoTheExistingFile) {
  const TInPlaceCase &c = GetParam();
  // Declared first in the test body, so the folder's flags are restored before TearDown tries to
  // remove it.
  const TImmutableFolder immutable(FFolder);
  if (!immutable.Set()) {
    GTEST_SKIP() << "the folder cannot be made immutable here";
  }
  TAnsweringMessageBoxes boxes;
  boxes.Answer = velmora::TModalResult::mrOk;
  const std::set<std::string> before = PrivateFoldersInTemp();
  // Only "packaged" needs the package page; every other call is served by the HTTP page.
  Open(std::string(c.Call) == "packaged" ? "vel://site/links.html" : "/links.html");
  ClickAndChoose(c.Call, c.Chosen);
  if (c.Error) {
    ASSERT_TRUE(SpinUntil([&] { return !boxes.Shown.empty(); }));
    EXPECT_EQ(boxes.Shown[0].Type, velmora::TMsgDlgType::mtError);
  } else {
    EXPECT_TRUE(SpinUntil([&] { return ReadFile(FKept) == c.Kept; })) << ReadFile(FKept);
  }
  SpinFor(50ms);
  EXPECT_EQ(ReadFile(FKept), c.Kept);
  // Exactly one box when an error is expected, and none otherwise.
  EXPECT_EQ(boxes.Shown.size(), c.Error ? 1U : 0U);
  EXPECT_EQ(Listing(FFolder), std::set<std::string>{"kept.txt"});
  // A failed or in-place download must not leave a private folder behind in the system temporary
  // folder.
  EXPECT_EQ(PrivateFoldersInTemp(), before) << "a private folder left behind";
  struct stat info = {};
  ASSERT_EQ(::stat(FKept.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640U);
}

INSTANTIATE_TEST_SUITE_P(Downloads, FolderWithoutRoom, ::testing::ValuesIn(InPlaceCases),
                         [](const ::testing::TestParamInfo<TInPlaceCase> &row) { return row.param.Name; });

TEST_F(Downloads, ALinkToNoFileOfThePackageOffersNothing) {
  TAnsweringMessageBoxes boxes;
  boxes.Answer = velmora::TModalResult::mrOk;
  bool dialog = false;
  // The step never returns true: it only watches on every tick, in case a save dialog appears.
  const TScriptedSteps script({[&] {
                                dialog = dialog || OpenSaveDialog() != nullptr;
                                return false;
                              }},
                              &CloseAny);
  Open("vel://site/links.html");
  Click("missing");
  ASSERT_TRUE(SpinUntil([&] { return !boxes.Shown.empty(); }));
  // The whole text is compared, so the message must name the link's full URI.
  EXPECT_EQ(boxes.Shown[0].Text, "File \"vel://site/docs/none.bin\" do not exists.");
  EXPECT_FALSE(dialog);
  EXPECT_EQ(Listing(FFolder), std::set<std::string>{"kept.txt"});
}

// Downloads that pages start on their own: a web page's are refused without
// a word; the package's own still reach the dialog.
struct TOwnCase {
  const char *Name;
  const char *Page;
  bool Dialog;
};

// Web pages, including a web frame inside a package page, must get no dialog; the package's own
// main frame and blobs must reach it.
const TOwnCase OwnCases[] = {
    {"WebFrameAttachment", "/auto-frame.html", false},  {"WebFrameRedirectedAttachment", "/auto-moved.html", false},
    {"WebPageBlob", "/auto-blob.html", false},          {"WebFrameInAPackagePage", "vel://site/web-frame.html", false},
    {"PackagedFile", "vel://site/auto.html", true},     {"PackagePageLoadsAnAttachment", "vel://site/leave.html", true},
    {"PackageBlob", "vel://site/auto-blob.html", true},
};

class WithoutAClick : public Downloads, public ::testing::WithParamInterface<TOwnCase> {};

// Even a refused download starts and ends, so the test waits for both counters to move before
// looking for a dialog.
TEST_P(WithoutAClick, OnlyThePackagesPagesReachTheDialog) {
  const TOwnCase &c = GetParam();
  TAnsweringMessageBoxes boxes;
  bool dialog = false;
  const int started = Started;
  const int ended = Ended;
  const TScriptedSteps script({[&] {
                                if (OpenSaveDialog() == nullptr) {
                                  return false;
                                }
                                dialog = true;
                                gtk_dialog_response(GTK_DIALOG(OpenSaveDialog()), GTK_RESPONSE_CANCEL);
                                return true;
                              }},
                              &CloseAny);
  Open(c.Page);
  ASSERT_TRUE(SpinUntil([&] { return Started > started && Ended > ended; }));
  if (c.Dialog) {
    EXPECT_TRUE(SpinUntil([&] { return dialog && OpenSaveDialog() == nullptr; }));
  } else {
    // A refusal has no event to wait for; 300 ms gives a dialog time to show before its absence is
    // checked.
    SpinFor(300ms);
    EXPECT_FALSE(dialog);
  }
  // The refusal is silent, and nothing arrives under the names the web cases would have offered.
  EXPECT_TRUE(boxes.Shown.empty());
  EXPECT_EQ(ReadFile(DownloadFolder() + "/report.txt"), "<none>");
  EXPECT_EQ(ReadFile(DownloadFolder() + "/made.txt"), "<none>");
}

// Row names become test names, as in the suites above.
INSTANTIATE_TEST_SUITE_P(Downloads, WithoutAClick, ::testing::ValuesIn(OwnCases),
                         [](const ::testing::TestParamInfo<TOwnCase> &row) { return row.param.Name; });

} // namespace
