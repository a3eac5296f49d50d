#pragma once

// The notification-area icon. Desktops show such icons in one of two ways:
//
// - a StatusNotifierItem on the session bus, listed by the bus's
//   org.kde.StatusNotifierWatcher (KDE, GNOME with its AppIndicator
//   extension, most Wayland panels);
// - an XEmbed tray window (GtkStatusIcon), which only X11 tray hosts embed.
//
// The icon is published as an item wherever a watcher is on the bus; without
// one, on X11 it becomes a GtkStatusIcon (which embeds itself whenever a tray
// host runs); elsewhere there is no icon. A watcher that comes or goes later
// moves the icon between the two.
//
// The picture is a theme icon by name, or the app's own picture once one is
// given: the item then offers it as pixmaps (IconPixmap) and no name, and
// the X11 icon shows it as it is.

#include <functional>
#include <string>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "gtk/GObjectPtr.h"

namespace velmora::platform {

// Where the icon is shown.
enum class TTrayHost {
  None,           // nowhere (yet): no watcher and no X11 display
  StatusNotifier, // registered with the bus's StatusNotifierWatcher
  XEmbed,         // a GtkStatusIcon, for an X11 tray host
};

[[nodiscard]] const char *TrayHostName(TTrayHost host) noexcept;

class TTrayIcon {
public:
  // The names of the StatusNotifierItem protocol.
  static constexpr const char *WatcherName = "org.kde.StatusNotifierWatcher";
  static constexpr const char *WatcherPath = "/StatusNotifierWatcher";
  static constexpr const char *ItemInterface = "org.kde.StatusNotifierItem";
  static constexpr const char *ItemPath = "/StatusNotifierItem";

  // onClick runs for a click on the icon (Activate of the item); onHost
  // after every change of where the icon is shown. bus: the connection the
  // item is published on; null for the session bus.
  TTrayIcon(std::string id, std::string iconName, std::function<void()> onClick,
            std::function<void(TTrayHost)> onHost = {}, GDBusConnection *bus = nullptr);
  TTrayIcon(const TTrayIcon &) = delete;
  TTrayIcon &operator=(const TTrayIcon &) = delete;
  // Removes the icon from wherever it is shown.
  ~TTrayIcon();

  // The tooltip and the title of the icon.
  void SetHint(const std::string &text);
  // Shows picture instead of the named theme icon (null: the named icon
  // again). The icon keeps a reference of its own.
  void SetPicture(GdkPixbuf *picture);
  // What the X11 icon shows, when it shows a picture (for the tests; null
  // before the X11 icon is made or while it shows the named icon).
  [[nodiscard]] GdkPixbuf *StatusIconPicture() const noexcept;
  void SetVisible(bool visible);
  [[nodiscard]] bool Visible() const noexcept { return FVisible; }
  [[nodiscard]] TTrayHost Host() const noexcept { return FHost; }
  // The bus name the item is published under ("" when it is not).
  [[nodiscard]] const std::string &ServiceName() const noexcept { return FServiceName; }

private:
  void Publish();
  void Withdraw();
  void StartWatching();
  void StopWatching();
  // Puts the item on the bus; false when the process has one there already.
  bool ExportItem();
  void UnexportItem();
  void RegisterWithWatcher();
  void ShowStatusIcon(bool visible);
  void SetHost(TTrayHost host);
  void EmitItemSignal(const char *name, GVariant *parameters);
  // The item's IconName: none while a picture is shown.
  [[nodiscard]] const char *ShownIconName() const noexcept { return FPicture ? "" : FIconName.c_str(); }
  // The item's IconPixmap value (a new floating or added reference).
  [[nodiscard]] GVariant *IconPixmaps() const;

  static const GDBusInterfaceVTable *ItemVTable() noexcept;
  static void OnWatcherAppeared(GDBusConnection *, const gchar *, const gchar *, gpointer self) noexcept;
  static void OnWatcherVanished(GDBusConnection *, const gchar *, gpointer self) noexcept;
  static void OnNameAcquired(GDBusConnection *, const gchar *, gpointer self) noexcept;
  static void OnRegistered(GObject *source, GAsyncResult *result, gpointer self) noexcept;
  static void OnMethodCall(GDBusConnection *, const gchar *sender, const gchar *path, const gchar *interface,
                           const gchar *method, GVariant *parameters, GDBusMethodInvocation *invocation,
                           gpointer self) noexcept;
  static GVariant *OnGetProperty(GDBusConnection *, const gchar *sender, const gchar *path, const gchar *interface,
                                 const gchar *property, GError **error, gpointer self) noexcept;
  static void OnStatusIconActivate(GObject *, gpointer self) noexcept;
  static void OnStatusIconEmbedded(GObject *, GParamSpec *, gpointer self) noexcept;

  std::string FId;
  std::string FIconName;
  std::string FHint;
  TGObjectPtr<GdkPixbuf> FPicture;
  // The item's IconPixmap value for FPicture (a(iiay)), made once per picture.
  TGVariantPtr FPixmaps;
  std::function<void()> FOnClick;
  std::function<void(TTrayHost)> FOnHost;
  bool FVisible = false;
  TTrayHost FHost = TTrayHost::None;
  bool FHostReported = false;

  TGObjectPtr<GDBusConnection> FBus;
  bool FBusTried = false;
  TGObjectPtr<GCancellable> FCancellable;
  guint FWatch = 0;
  bool FWatcherPresent = false;
  guint FRegistration = 0;
  guint FOwnName = 0;
  std::string FServiceName;
  TGObjectPtr<GObject> FStatusIcon; // GtkStatusIcon
};

} // namespace velmora::platform
