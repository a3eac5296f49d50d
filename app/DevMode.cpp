#include "DevMode.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gdk/gdkkeysyms.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "EventTrace.h"
#include "ExeResources.h"
#include "gtk/CallbackGuard.h"
#include "gtk/GObjectPtr.h"
#include "gtk/SourceHandle.h"
#include "site/ElfResources.h"
#include "site/ExeHtmlSite.h"

namespace velmora::app {

namespace {

constexpr const char *AdoptedKey = "velmora-developer-tools";
// Editors write a file in several steps (and often through a temporary
// file renamed over it): the pages reload once the folder has been quiet
// this long.
constexpr guint QuietMilliseconds = 50;

// The views that developer tools were given, in the order they were made;
// each leaves the list when it is finalised.
std::vector<WebKitWebView *> &Views() {
  static std::vector<WebKitWebView *> views;
  return views;
}
bool ReloadKey = false;

void ForgetView(gpointer, GObject *view) noexcept {
  std::erase(Views(), reinterpret_cast<WebKitWebView *>(view));
}

gboolean OnInspectorOpenWindow(WebKitWebInspector *, gpointer) noexcept {
  Trace("inspector", "window");
  return FALSE; // WebKit opens its own window
}

gboolean OnInspectorAttach(WebKitWebInspector *, gpointer) noexcept {
  Trace("inspector", "attached");
  return FALSE;
}

// The view of the developer tools in window, if any.
WebKitWebView *ViewIn(GtkWidget *window) {
  for (WebKitWebView *view : Views()) {
    if (gtk_widget_get_toplevel(GTK_WIDGET(view)) == window) {
      return view;
    }
  }
  return nullptr;
}

// Every widget's "key-press-event": a key comes to the window first, whatever
// has the focus inside it (and whatever the window's own handlers do with it).
gboolean OnKeyPress(GSignalInvocationHint *, guint count, const GValue *values, gpointer) noexcept {
  platform::Guarded([&] {
    if (count < 2) {
      return;
    }
    auto *widget = static_cast<GtkWidget *>(g_value_get_object(&values[0]));
    const auto *event = static_cast<const GdkEventKey *>(g_value_get_boxed(&values[1]));
    if (!GTK_IS_WINDOW(widget) || event == nullptr) {
      return;
    }
    WebKitWebView *view = ViewIn(widget);
    // A key the window's contents leave unhandled comes to the window a
    // second time: the first time counts.
    static guint32 lastTime = 0;
    static guint lastKey = 0;
    if (view == nullptr || (event->time == lastTime && event->keyval == lastKey)) {
      return;
    }
    lastTime = event->time;
    lastKey = event->keyval;
    const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    const bool inspectorKey = (event->keyval == GDK_KEY_F12 && modifiers == 0) ||
                              ((event->keyval == GDK_KEY_I || event->keyval == GDK_KEY_i) &&
                               modifiers == (GDK_CONTROL_MASK | GDK_SHIFT_MASK));
    if (inspectorKey) {
      Trace("inspector", "show");
      webkit_web_inspector_show(webkit_web_view_get_inspector(view));
    } else if (ReloadKey && event->keyval == GDK_KEY_F5 && modifiers == 0) {
      Trace("reload", "F5");
      webkit_web_view_reload(view);
    }
  });
  return TRUE; // stay for the keys to come
}

void Adopt(WebKitWebView *view) {
  if (g_object_get_data(G_OBJECT(view), AdoptedKey) != nullptr) {
    return;
  }
  g_object_set_data(G_OBJECT(view), AdoptedKey, GINT_TO_POINTER(1));
  WebKitSettings *settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  // The web process writes them to its standard output, which the
  // development tool joins to standard error.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  WebKitWebInspector *inspector = webkit_web_view_get_inspector(view);
  g_signal_connect(inspector, "open-window", G_CALLBACK(&OnInspectorOpenWindow), nullptr);
  g_signal_connect(inspector, "attach", G_CALLBACK(&OnInspectorAttach), nullptr);
  Views().push_back(view);
  g_object_weak_ref(G_OBJECT(view), &ForgetView, nullptr);
}

// Every widget's "parent-set": a web view gets its tools when it is put into
// its window, before its first page.
gboolean OnParentSet(GSignalInvocationHint *, guint count, const GValue *values, gpointer) noexcept {
  platform::Guarded([&] {
    if (count > 0) {
      GObject *instance = G_OBJECT(g_value_get_object(&values[0]));
      if (WEBKIT_IS_WEB_VIEW(instance)) {
        Adopt(WEBKIT_WEB_VIEW(instance));
      }
    }
  });
  return TRUE; // stay for the views to come
}

} // namespace

std::shared_ptr<TFolderSite> DevelopmentSite() {
  const char *folder = std::getenv(DevSiteVariable);
  if (folder == nullptr || *folder == '\0') {
    return nullptr;
  }
  // An app carries a package: it is what the author shipped, and no
  // variable turns it into something else.
  try {
    if (sys::OpenExeResource(PackageResourceType, PackageResourceName)->Size() > 0) {
      return nullptr;
    }
  } catch (const EResNotFound &) {
    // The bare runtime: the folder it is.
  }
  const char *root = std::getenv(DevRootVariable);
  const char *config = std::getenv(DevConfigVariable);
  // The build's rules for what it leaves out, so that what is served is what
  // would be packed.
  TSiteExclusions exclusions;
  const char *includeHidden = std::getenv(DevIncludeHiddenVariable);
  exclusions.IncludeHidden = includeHidden != nullptr && std::string_view(includeHidden) == "1";
  if (const char *patterns = std::getenv(DevExcludeVariable); patterns != nullptr) {
    std::string_view rest = patterns;
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find('\n'), rest.size());
      if (end > 0) {
        exclusions.Patterns.emplace_back(rest.substr(0, end));
      }
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
  }
  return std::make_shared<TFolderSite>(folder, root != nullptr ? root : "", config != nullptr ? config : "",
                                       std::move(exclusions));
}

TDeveloperTools::TDeveloperTools(bool reloadKey) {
  ReloadKey = reloadKey;
  FSignal = g_signal_lookup("parent-set", GTK_TYPE_WIDGET);
  FHook = g_signal_add_emission_hook(FSignal, 0, &OnParentSet, nullptr, nullptr);
  FKeySignal = g_signal_lookup("key-press-event", GTK_TYPE_WIDGET);
  FKeyHook = g_signal_add_emission_hook(FKeySignal, 0, &OnKeyPress, nullptr, nullptr);
  Trace("devtools", reloadKey ? "development" : "app");
}

TDeveloperTools::~TDeveloperTools() {
  g_signal_remove_emission_hook(FSignal, FHook);
  g_signal_remove_emission_hook(FKeySignal, FKeyHook);
  for (WebKitWebView *view : Views()) {
    g_object_weak_unref(G_OBJECT(view), &ForgetView, nullptr);
  }
  Views().clear();
}

void TDeveloperTools::ReloadAll() {
  // A copy: a reload may end a view's life (a page that closes itself).
  const std::vector<WebKitWebView *> views = Views();
  for (WebKitWebView *view : views) {
    if (std::find(Views().begin(), Views().end(), view) != Views().end()) {
      webkit_web_view_reload(view);
    }
  }
}

// ---- the folder -------------------------------------------------------------

struct TFolderWatch::TState {
  std::string Folder;
  TSiteExclusions Exclusions;
  std::map<std::string, platform::TGObjectPtr<GFileMonitor>> Monitors;
  platform::TGSourceHandle Timer;
  std::string LastChange;

  // A path of the folder as a path inside it.
  [[nodiscard]] std::string Relative(std::string path) const {
    if (path.starts_with(Folder + "/")) {
      path.erase(0, Folder.size() + 1);
    }
    return path;
  }

  void Watch(GFile *folder);
  static void OnChanged(GFileMonitor *, GFile *file, GFile *other, GFileMonitorEvent event, gpointer data) noexcept;
  static gboolean OnQuiet(gpointer data) noexcept;
};

void TFolderWatch::TState::Watch(GFile *folder) {
  platform::TGCharPtr path(g_file_get_path(folder));
  if (!path || Monitors.contains(path.get())) {
    return;
  }
  GError *error = nullptr;
  platform::TGObjectPtr<GFileMonitor> monitor(
      g_file_monitor_directory(folder, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error));
  if (!monitor) {
    std::fprintf(stderr, "velmora: cannot watch %s: %s\n", path.get(), error != nullptr ? error->message : "");
    g_clear_error(&error);
    return;
  }
  g_file_monitor_set_rate_limit(monitor.get(), QuietMilliseconds);
  g_signal_connect(monitor.get(), "changed", G_CALLBACK(&TState::OnChanged), this);
  Monitors.emplace(path.get(), std::move(monitor));

  platform::TGObjectPtr<GFileEnumerator> children(
      g_file_enumerate_children(folder, G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
                                G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  if (!children) {
    return;
  }
  while (GFileInfo *info = g_file_enumerator_next_file(children.get(), nullptr, nullptr)) {
    platform::TGObjectPtr<GFileInfo> owned(info);
    if (g_file_info_get_file_type(info) == G_FILE_TYPE_DIRECTORY) {
      platform::TGObjectPtr<GFile> child(g_file_get_child(folder, g_file_info_get_name(info)));
      const platform::TGCharPtr childPath(g_file_get_path(child.get()));
      if (childPath && !Exclusions.LeftOut(Relative(childPath.get()), true)) {
        Watch(child.get());
      }
    }
  }
}

void TFolderWatch::TState::OnChanged(GFileMonitor *, GFile *file, GFile *other, GFileMonitorEvent event,
                                     gpointer data) noexcept {
  auto *self = static_cast<TState *>(data);
  platform::Guarded([&] {
    if (event == G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED || event == G_FILE_MONITOR_EVENT_PRE_UNMOUNT ||
        event == G_FILE_MONITOR_EVENT_UNMOUNTED) {
      return;
    }
    // A rename names its new file second.
    GFile *subject = event == G_FILE_MONITOR_EVENT_RENAMED && other != nullptr ? other : file;
    platform::TGCharPtr path(g_file_get_path(subject));
    if (!path) {
      return;
    }
    const std::string relative = self->Relative(path.get());
    const bool folder = g_file_query_file_type(subject, G_FILE_QUERY_INFO_NONE, nullptr) == G_FILE_TYPE_DIRECTORY;
    if (self->Exclusions.LeftOut(relative, folder)) {
      return; // an editor's hidden swap file, a tool's folder, what the build leaves out
    }
    if (folder && (event == G_FILE_MONITOR_EVENT_CREATED || event == G_FILE_MONITOR_EVENT_MOVED_IN ||
                   event == G_FILE_MONITOR_EVENT_RENAMED)) {
      self->Watch(subject);
    }
    self->LastChange = relative;
    self->Timer = platform::AddTimeout(QuietMilliseconds, &TState::OnQuiet, self);
  });
}

gboolean TFolderWatch::TState::OnQuiet(gpointer data) noexcept {
  auto *self = static_cast<TState *>(data);
  platform::Guarded([&] {
    Trace("reload", self->LastChange);
    TDeveloperTools::ReloadAll();
  });
  return G_SOURCE_REMOVE;
}

TFolderWatch::TFolderWatch(const TFolderSite &site) : FState(std::make_unique<TState>()) {
  platform::TGObjectPtr<GFile> folder(g_file_new_for_path(site.Folder().c_str()));
  platform::TGCharPtr path(g_file_get_path(folder.get()));
  FState->Folder = path ? path.get() : site.Folder().string();
  FState->Exclusions = site.Exclusions();
  FState->Watch(folder.get());
  Trace("watching", std::to_string(FState->Monitors.size()) + " folders");
}

TFolderWatch::~TFolderWatch() {
  FState->Timer.reset();
  for (auto &[path, monitor] : FState->Monitors) {
    g_signal_handlers_disconnect_by_data(monitor.get(), FState.get());
    g_file_monitor_cancel(monitor.get());
  }
}

} // namespace velmora::app
