/*
 * Shows a notification-area icon either as a StatusNotifierItem exported on a D-Bus connection or
 * as a GtkStatusIcon for X11 trays, and tracks which one is in use. SetVisible(true) runs Publish:
 * it gets the bus on first use, registers the item object, requests a name unique to the process,
 * and watches the watcher's name. The watcher's appearance triggers RegisterStatusNotifierItem,
 * whose reply, like the watcher's disappearance, moves the icon between the item and the X11 icon.
 * Withdraw undoes all of this and swaps the cancellable, so pending replies are dropped. Host
 * changes pass through SetHost to onHost. The noexcept static callbacks recover the object from
 * their user data and run inside Guarded.
 */
#include "gtk/TrayIcon.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "gtk/CallbackGuard.h"
#include "util/Captions.h"

namespace velmora::platform {

namespace {

// The item's interface as hosts read it. No menu is offered: a click is the
// icon's one action.
constexpr const char *ItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The node is never freed, so the interface info stays valid for every registration. interfaces[0]
// is the only interface in ItemXml.
GDBusInterfaceInfo *ItemInterfaceInfo() {
  // Parsed once for the process; the text above is fixed, so it cannot fail.
  static GDBusNodeInfo *const node = g_dbus_node_info_new_for_xml(ItemXml, nullptr);
  return node->interfaces[0];
}

// GtkStatusIcon only works with an X11 tray host; on other displays GTK
// cannot even make its window.
bool IsX11Display() {
  GdkDisplay *display = gdk_display_get_default();
  const GType x11 = g_type_from_name("GdkX11Display");
  // The X11 type is looked up by name at run time. g_type_from_name returns 0 when it is not
  // registered, which counts as not X11.
  return display != nullptr && x11 != 0 && g_type_is_a(G_OBJECT_TYPE(display), x11) != FALSE;
}

GVariant *EmptyPixmaps() {
  // Floating, so it can be returned directly as a property value or consumed by @ in
  // g_variant_new.
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// The sizes panels draw item icons at; each is offered, so that none has to
// scale a picture of another size.
constexpr std::array<int, 5> PixmapSizes{16, 22, 32, 48, 64};

// One IconPixmap entry: picture scaled so that its longer side is size, as
// (width, height, pixels), the pixels ARGB32 in network byte order (the
// bytes A, R, G, B of each pixel, row after row).
GVariant *Pixmap(GdkPixbuf *picture, int size) {
  const int width = gdk_pixbuf_get_width(picture);
  const int height = gdk_pixbuf_get_height(picture);
  // Scales by the longer side. Example: 100×50 at size 22 gives a scale of 0.22 and 22×11. For
  // 1000×1 at 16, the height rounds to 0 and std::max raises it to 1.
  const double scale = static_cast<double>(size) / std::max(width, height);
  const int w = std::max(1, static_cast<int>(std::lround(width * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(height * scale)));
  const TGObjectPtr<GdkPixbuf> scaled = AdoptGObject(gdk_pixbuf_scale_simple(picture, w, h, GDK_INTERP_BILINEAR));
  // A null result from gdk_pixbuf_scale_simple is treated as out of memory. It throws before the
  // caller has changed any state.
  if (!scaled) {
    throw std::bad_alloc();
  }
  const int channels = gdk_pixbuf_get_n_channels(scaled.get());
  const bool alpha = gdk_pixbuf_get_has_alpha(scaled.get()) != FALSE;
  // Rows may be padded, so each row starts at y * stride, not at y * w * channels.
  const int stride = gdk_pixbuf_get_rowstride(scaled.get());
  const guchar *pixels = gdk_pixbuf_read_pixels(scaled.get());
  std::vector<guchar> argb;
  argb.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  for (int y = 0; y < h; ++y) {
    const guchar *row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < w; ++x) {
      const guchar *p = row + static_cast<std::ptrdiff_t>(x) * channels;
      // Without an alpha channel, every pixel is written as fully opaque (0xFF).
      argb.insert(argb.end(), {alpha ? p[3] : guchar{0xFF}, p[0], p[1], p[2]});
    }
  }
  // The bytes are copied into the variant, so argb may go at return. The floating array is
  // consumed by @ay.
  GVariant *bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  return g_variant_new("(ii@ay)", w, h, bytes);
}

GVariant *Pixmaps(GdkPixbuf *picture) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  // One entry per size, in PixmapSizes order. The builder takes each floating entry.
  for (const int size : PixmapSizes) {
    g_variant_builder_add_value(&builder, Pixmap(picture, size));
  }
  return g_variant_builder_end(&builder);
}

// Deprecation warnings are silenced only around these wrappers. The rest of the file holds the
// icon as a plain GObject.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
GObject *NewStatusIcon(const std::string &iconName, GdkPixbuf *picture) {
  return picture != nullptr ? G_OBJECT(gtk_status_icon_new_from_pixbuf(picture))
                            : G_OBJECT(gtk_status_icon_new_from_icon_name(iconName.c_str()));
}
void SetStatusIconPicture(GObject *icon, const std::string &iconName, GdkPixbuf *picture) {
  if (picture != nullptr) {
    gtk_status_icon_set_from_pixbuf(GTK_STATUS_ICON(icon), picture);
  } else {
    gtk_status_icon_set_from_icon_name(GTK_STATUS_ICON(icon), iconName.c_str());
  }
}
GdkPixbuf *StatusIconPixbuf(GObject *icon) {
  // Returns null while the icon shows a theme name. The pixbuf belongs to the icon.
  return gtk_status_icon_get_storage_type(GTK_STATUS_ICON(icon)) == GTK_IMAGE_PIXBUF
             ? gtk_status_icon_get_pixbuf(GTK_STATUS_ICON(icon))
             : nullptr;
}
void SetStatusIconHint(GObject *icon, const std::string &text) {
  gtk_status_icon_set_tooltip_text(GTK_STATUS_ICON(icon), text.c_str());
  // The same text serves as tooltip and title.
  gtk_status_icon_set_title(GTK_STATUS_ICON(icon), text.c_str());
}
void SetStatusIconVisible(GObject *icon, bool visible) {
  gtk_status_icon_set_visible(GTK_STATUS_ICON(icon), visible ? TRUE : FALSE);
}
bool StatusIconVisible(GObject *icon) {
  return gtk_status_icon_get_visible(GTK_STATUS_ICON(icon)) != FALSE;
}
bool StatusIconEmbedded(GObject *icon) {
  return gtk_status_icon_is_embedded(GTK_STATUS_ICON(icon)) != FALSE;
}
G_GNUC_END_IGNORE_DEPRECATIONS

} // namespace

const char *TrayHostName(TTrayHost host) noexcept {
  switch (host) {
  case TTrayHost::StatusNotifier:
    return "status-notifier";
  case TTrayHost::XEmbed:
    return "xembed";
  case TTrayHost::None:
  // Covers values outside the enum as well.
  default:
    return "none";
  }
}

// A given bus sets FBusTried, so Publish never fetches the session bus. The cancellable exists
// from the start, for Withdraw and RegisterWithWatcher.
TTrayIcon::TTrayIcon(std::string id, std::string iconName, std::function<void()> onClick,
                     std::function<void(TTrayHost)> onHost, GDBusConnection *bus)
    : FId(std::move(id)), FIconName(std::move(iconName)), FOnClick(std::move(onClick)), FOnHost(std::move(onHost)),
      FBus(RetainGObject(bus)), FBusTried(bus != nullptr), FCancellable(AdoptGObject(g_cancellable_new())) {}

TTrayIcon::~TTrayIcon() {
  FOnHost = nullptr; // nobody to tell while the icon goes
  // Withdraw ends with SetHost(None), which would otherwise call the owner during destruction.
  Withdraw();
  if (FStatusIcon) {
    // The handlers were connected with this as data, and FStatusIcon outlives this body until
    // member destruction.
    g_signal_handlers_disconnect_by_data(FStatusIcon.get(), this);
  }
}

void TTrayIcon::SetHint(const std::string &text) {
  // Stored first, so hosts that re-read Title and ToolTip after the signals get the new text.
  FHint = CutCaption(text);
  if (FStatusIcon) {
    SetStatusIconHint(FStatusIcon.get(), FHint);
  }
  // A nonzero registration means the object is exported. The signals carry no values; hosts read
  // the properties again.
  if (FRegistration != 0) {
    EmitItemSignal("NewTitle", nullptr);
    EmitItemSignal("NewToolTip", nullptr);
  }
}

void TTrayIcon::SetPicture(GdkPixbuf *picture) {
  TGVariantPtr pixmaps;
  if (picture != nullptr) {
    // Built before any field changes, so a throw from Pixmaps keeps the old picture and pixmaps.
    // ref_sink takes the floating reference. With a null picture, the name and empty pixmaps are
    // shown again.
    pixmaps.reset(g_variant_ref_sink(Pixmaps(picture)));
  }
  FPicture = RetainGObject(picture);
  FPixmaps = std::move(pixmaps);
  if (FStatusIcon) {
    SetStatusIconPicture(FStatusIcon.get(), FIconName, FPicture.get());
  }
  if (FRegistration != 0) {
    EmitItemSignal("NewIcon", nullptr);
  }
}

GdkPixbuf *TTrayIcon::StatusIconPicture() const noexcept {
  return FStatusIcon ? StatusIconPixbuf(FStatusIcon.get()) : nullptr;
}

void TTrayIcon::SetVisible(bool visible) {
  // Repeated calls are ignored, so Publish and Withdraw alternate.
  if (visible == FVisible) {
    return;
  }
  FVisible = visible;
  if (visible) {
    Publish();
  } else {
    Withdraw();
  }
}

// ---------------------------------------------------------------------------
// Where the icon goes

void TTrayIcon::Publish() {
  if (!FBusTried) {
    // Tried once. A failure leaves FBus null, and later Publish calls do not retry.
    FBusTried = true;
    TGError error;
    FBus = AdoptGObject(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.Out()));
  }
  // A connection that has closed is treated like no bus.
  if (!FBus || g_dbus_connection_is_closed(FBus.get()) != FALSE) {
    // No session bus: only an X11 tray can show the icon.
    if (IsX11Display()) {
      ShowStatusIcon(true);
    } else {
      SetHost(TTrayHost::None);
    }
    return;
  }
  // The item is on the bus from the start; the watcher's presence decides
  // whether it is announced or the X11 icon is used.
  if (!ExportItem()) {
    ShowStatusIcon(true); // the path is taken by another item of the process
    return;
  }
  // The first appeared or vanished callback decides between the item and the X11 icon.
  StartWatching();
}

void TTrayIcon::Withdraw() {
  // Watching stops first, so no watcher callback registers again. The cancellable is cancelled and
  // replaced, so a pending registration reply ends cancelled and is ignored, while a later Publish
  // gets a fresh one.
  StopWatching();
  g_cancellable_cancel(FCancellable.get());
  FCancellable = AdoptGObject(g_cancellable_new());
  UnexportItem();
  ShowStatusIcon(false);
  SetHost(TTrayHost::None);
}

void TTrayIcon::StartWatching() {
  // GIO calls exactly one of the two handlers after the watch starts, from the main loop.
  if (FWatch == 0) {
    FWatch =
        g_bus_watch_name_on_connection(FBus.get(), WatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       &TTrayIcon::OnWatcherAppeared, &TTrayIcon::OnWatcherVanished, this, nullptr);
  }
}

void TTrayIcon::StopWatching() {
  if (FWatch != 0) {
    g_bus_unwatch_name(FWatch);
    FWatch = 0;
  }
  // Reset so that, after a later Publish, OnNameAcquired does not register before the watcher is
  // seen again.
  FWatcherPresent = false;
}

bool TTrayIcon::ExportItem() {
  if (FRegistration == 0) {
    TGError error;
    // ItemPath is fixed, so a second TTrayIcon on the same connection fails here.
    FRegistration = g_dbus_connection_register_object(FBus.get(), ItemPath, ItemInterfaceInfo(), ItemVTable(), this,
                                                      nullptr, error.Out());
    if (FRegistration == 0) {
      return false;
    }
  }
  if (FOwnName == 0) {
    // The well-known name hosts find the item by: one per item of the process.
    static std::atomic<unsigned> counter{0};
    // Example: in process 4321, the second name made is "org.kde.StatusNotifierItem-4321-2". The
    // counter never resets, so each export takes a new name.
    FServiceName = std::string(ItemInterface) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    // Owning is asynchronous. OnNameAcquired is told when the name is granted; a lost name has no
    // handler.
    FOwnName = g_bus_own_name_on_connection(FBus.get(), FServiceName.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                            &TTrayIcon::OnNameAcquired, nullptr, this, nullptr);
  }
  return true;
}

void TTrayIcon::UnexportItem() {
  if (FOwnName != 0) {
    g_bus_unown_name(FOwnName);
    FOwnName = 0;
  }
  // Cleared so that RegisterWithWatcher skips and ServiceName reports "".
  FServiceName.clear();
  if (FRegistration != 0) {
    g_dbus_connection_unregister_object(FBus.get(), FRegistration);
    FRegistration = 0;
  }
}

void TTrayIcon::RegisterWithWatcher() {
  if (FServiceName.empty()) {
    return;
  }
  // Times out after 10 000 ms. The reply goes to OnRegistered and is tied to the current
  // cancellable.
  g_dbus_connection_call(FBus.get(), WatcherName, WatcherPath, WatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", FServiceName.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 10'000,
                         FCancellable.get(), &TTrayIcon::OnRegistered, this);
}

void TTrayIcon::ShowStatusIcon(bool visible) {
  // Hiding keeps the GtkStatusIcon for reuse. Callers set the host themselves.
  if (!visible) {
    if (FStatusIcon) {
      SetStatusIconVisible(FStatusIcon.get(), false);
    }
    return;
  }
  if (!IsX11Display()) {
    SetHost(TTrayHost::None);
    return;
  }
  if (!FStatusIcon) {
    FStatusIcon = AdoptGObject(NewStatusIcon(FIconName, FPicture.get()));
    g_signal_connect(FStatusIcon.get(), "activate", G_CALLBACK(&TTrayIcon::OnStatusIconActivate), this);
    g_signal_connect(FStatusIcon.get(), "notify::embedded", G_CALLBACK(&TTrayIcon::OnStatusIconEmbedded), this);
    SetStatusIconHint(FStatusIcon.get(), FHint);
  }
  SetStatusIconVisible(FStatusIcon.get(), true);
  // An icon not yet embedded reports None. Its later embedding reaches SetHost through
  // OnStatusIconEmbedded.
  SetHost(StatusIconEmbedded(FStatusIcon.get()) ? TTrayHost::XEmbed : TTrayHost::None);
}

void TTrayIcon::SetHost(TTrayHost host) {
  // Reported at every change and once for the first decision, so that an
  // icon shown nowhere is said too.
  const bool report = host != FHost || (FVisible && !FHostReported);
  FHost = host;
  if (report && FOnHost) {
    FHostReported = true;
    FOnHost(host);
  }
}

GVariant *TTrayIcon::IconPixmaps() const {
  // The cached value gets a new reference; the empty array is floating. A caller owns either kind.
  return FPixmaps ? g_variant_ref(FPixmaps.get()) : EmptyPixmaps();
}

void TTrayIcon::EmitItemSignal(const char *name, GVariant *parameters) {
  // A null destination broadcasts the signal. parameters is null for signals without arguments.
  g_dbus_connection_emit_signal(FBus.get(), nullptr, ItemPath, ItemInterface, name, parameters, nullptr);
}

// ---------------------------------------------------------------------------
// Callbacks

void TTrayIcon::OnWatcherAppeared(GDBusConnection *, const gchar *, const gchar *, gpointer self) noexcept {
  Guarded([&] {
    auto *icon = static_cast<TTrayIcon *>(self);
    // Also read by OnNameAcquired. The X11 icon is hidden at once, but the host changes only when
    // OnRegistered succeeds.
    icon->FWatcherPresent = true;
    icon->ShowStatusIcon(false);
    icon->RegisterWithWatcher();
  });
}

void TTrayIcon::OnWatcherVanished(GDBusConnection *, const gchar *, gpointer self) noexcept {
  Guarded([&] {
    auto *icon = static_cast<TTrayIcon *>(self);
    // Also the first callback when no watcher runs at watch start: the X11 fallback.
    icon->FWatcherPresent = false;
    // The item stays on the bus for a watcher that comes back.
    icon->ShowStatusIcon(true);
  });
}

void TTrayIcon::OnNameAcquired(GDBusConnection *, const gchar *, gpointer self) noexcept {
  Guarded([&] {
    auto *icon = static_cast<TTrayIcon *>(self);
    if (icon->FWatcherPresent) {
      icon->RegisterWithWatcher();
    }
  });
}

void TTrayIcon::OnRegistered(GObject *source, GAsyncResult *result, gpointer self) noexcept {
  TGError error;
  // Finished in every case, so the reply and the error are released.
  GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.Out());
  if (reply != nullptr) {
    g_variant_unref(reply);
  }
  // A cancelled call belongs to an icon that was withdrawn, perhaps freed.
  if (error && g_error_matches(error.Get(), G_IO_ERROR, G_IO_ERROR_CANCELLED) != FALSE) {
    return;
  }
  // self is used only after the cancelled case is ruled out.
  Guarded([&] {
    auto *icon = static_cast<TTrayIcon *>(self);
    if (!error) {
      icon->ShowStatusIcon(false);
      icon->SetHost(TTrayHost::StatusNotifier);
    } else {
      icon->ShowStatusIcon(true); // a watcher that refuses the item: X11 only
    }
  });
}

void TTrayIcon::OnMethodCall(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *method,
                             GVariant *, GDBusMethodInvocation *invocation, gpointer self) noexcept {
  // Answered first: the caller (the panel) does not wait for what a click
  // does.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // ContextMenu, SecondaryActivate and Scroll get the empty reply and nothing else.
  if (g_strcmp0(method, "Activate") == 0) {
    Guarded([&] {
      auto *icon = static_cast<TTrayIcon *>(self);
      if (icon->FOnClick) {
        icon->FOnClick();
      }
    });
  }
}

GVariant *TTrayIcon::OnGetProperty(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                                   const gchar *property, GError **error, gpointer self) noexcept {
  // Stays null for an unknown name, or when the work inside Guarded produces no value, and the
  // caller then gets UnknownProperty.
  GVariant *value = nullptr;
  Guarded([&] {
    auto *icon = static_cast<TTrayIcon *>(self);
    const std::string_view name = property;
    if (name == "Category") {
      value = g_variant_new_string("ApplicationStatus");
    } else if (name == "Id") {
      value = g_variant_new_string(icon->FId.c_str());
    } else if (name == "Title") {
      value = g_variant_new_string(icon->FHint.c_str());
    } else if (name == "Status") {
      value = g_variant_new_string("Active");
    } else if (name == "WindowId") {
      value = g_variant_new_int32(0);
    } else if (name == "IconName") {
      // Hosts take a name before pixmaps: a picture goes with none.
      value = g_variant_new_string(icon->ShownIconName());
    } else if (name == "IconThemePath" || name == "OverlayIconName" || name == "AttentionIconName" ||
               name == "AttentionMovieName") {
      value = g_variant_new_string("");
    } else if (name == "IconPixmap") {
      value = icon->IconPixmaps();
    } else if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
      value = EmptyPixmaps();
    } else if (name == "ToolTip") {
      // g_variant_take_ref adopts either kind of reference from IconPixmaps. The @ in
      // g_variant_new adds its own reference, and pixmaps drops this one.
      const TGVariantPtr pixmaps(g_variant_take_ref(icon->IconPixmaps()));
      value = g_variant_new("(s@a(iiay)ss)", icon->ShownIconName(), pixmaps.get(), icon->FHint.c_str(), "");
    } else if (name == "ItemIsMenu") {
      value = g_variant_new_boolean(FALSE);
    }
  });
  if (value == nullptr) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property: %s", property);
  }
  return value;
}

void TTrayIcon::OnStatusIconActivate(GObject *, gpointer self) noexcept {
  Guarded([&] {
    auto *icon = static_cast<TTrayIcon *>(self);
    if (icon->FOnClick) {
      icon->FOnClick();
    }
  });
}

void TTrayIcon::OnStatusIconEmbedded(GObject *, GParamSpec *, gpointer self) noexcept {
  Guarded([&] {
    auto *icon = static_cast<TTrayIcon *>(self);
    // A hidden icon leaves its tray too; that is not news.
    if (icon->FStatusIcon && icon->FHost != TTrayHost::StatusNotifier && StatusIconVisible(icon->FStatusIcon.get())) {
      // Skipped while the item is registered, so an embedding change does not override
      // StatusNotifier.
      icon->SetHost(StatusIconEmbedded(icon->FStatusIcon.get()) ? TTrayHost::XEmbed : TTrayHost::None);
    }
  });
}

const GDBusInterfaceVTable *TTrayIcon::ItemVTable() noexcept {
  // No set_property handler, since every property in ItemXml is read-only.
  static const GDBusInterfaceVTable vtable{&TTrayIcon::OnMethodCall, &TTrayIcon::OnGetProperty, nullptr, {}};
  return &vtable;
}

} // namespace velmora::platform
