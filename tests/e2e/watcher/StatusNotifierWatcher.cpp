// A StatusNotifierWatcher for the tests, as a desktop's panel runs one: it owns
// org.kde.StatusNotifierWatcher on the session bus (DBUS_SESSION_BUS_ADDRESS)
// and writes one line to standard output for each event:
//
//   ready                      the name is owned; items may register
//   registered <service>       an item registered under this bus name
//   unregistered <service>     that name has left the bus
//   icon <service> <name> <pixmaps>
//                              the item's picture as a panel reads it after
//                              the registration: its IconName ('' for none)
//                              and each IconPixmap as WxH:AARRGGBB, the colour
//                              that of the middle pixel
//
// It ends on SIGTERM or SIGINT, or when the bus goes.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <glib-unix.h>

namespace {

constexpr const char *WatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  </interface>
</node>)xml";

struct TWatcher {
  GMainLoop *Loop = nullptr;
  std::vector<std::string> Items;
};

void Say(const std::string &line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void OnItemVanished(GDBusConnection *, const gchar *name, gpointer) {
  Say(std::string("unregistered ") + name);
}

// The middle pixel of an ARGB32 (network byte order) pixmap, as 8 hex digits.
std::string MiddlePixel(int width, int height, GVariant *pixels) {
  gsize size = 0;
  const auto *bytes = static_cast<const guchar *>(g_variant_get_fixed_array(pixels, &size, 1));
  const gsize at = (static_cast<gsize>(height / 2) * static_cast<gsize>(width) + static_cast<gsize>(width / 2)) * 4;
  if (width <= 0 || height <= 0 || size != static_cast<gsize>(width) * static_cast<gsize>(height) * 4 ||
      at + 4 > size) {
    return "bad";
  }
  char text[9];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X", bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
  return text;
}

void OnIconRead(GObject *source, GAsyncResult *result, gpointer data) {
  // The item's name, a copy made for the call.
  const std::unique_ptr<gchar, decltype(&g_free)> service(static_cast<gchar *>(data), &g_free);
  GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  std::string line = std::string("icon ") + service.get();
  if (reply == nullptr) {
    line += " unreadable";
  } else {
    GVariant *all = nullptr;
    g_variant_get(reply, "(@a{sv})", &all);
    const gchar *name = "?";
    g_variant_lookup(all, "IconName", "&s", &name);
    line += std::string(" '") + name + "' ";
    GVariant *pixmaps = g_variant_lookup_value(all, "IconPixmap", G_VARIANT_TYPE("a(iiay)"));
    std::string list;
    if (pixmaps != nullptr) {
      GVariantIter iter;
      g_variant_iter_init(&iter, pixmaps);
      gint32 width = 0;
      gint32 height = 0;
      GVariant *pixels = nullptr;
      while (g_variant_iter_next(&iter, "(ii@ay)", &width, &height, &pixels)) {
        list += (list.empty() ? "" : ",") + std::to_string(width) + "x" + std::to_string(height) + ":" +
                MiddlePixel(width, height, pixels);
        g_variant_unref(pixels);
      }
      g_variant_unref(pixmaps);
    }
    line += list.empty() ? "none" : list;
    g_variant_unref(all);
    g_variant_unref(reply);
  }
  Say(line);
}

void OnMethodCall(GDBusConnection *connection, const gchar *sender, const gchar *, const gchar *, const gchar *method,
                  GVariant *parameters, GDBusMethodInvocation *invocation, gpointer data) {
  auto *watcher = static_cast<TWatcher *>(data);
  const gchar *service = nullptr;
  g_variant_get(parameters, "(&s)", &service);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    // An object path alone names an item of the caller.
    const std::string name = service[0] == '/' ? sender : service;
    watcher->Items.push_back(name);
    g_bus_watch_name_on_connection(connection, name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr, &OnItemVanished,
                                   nullptr, nullptr);
    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", name.c_str()), nullptr);
    Say("registered " + name);
    // A panel reads the item's picture next.
    g_dbus_connection_call(connection, name.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                           g_variant_new("(s)", "org.kde.StatusNotifierItem"), G_VARIANT_TYPE("(a{sv})"),
                           G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &OnIconRead, g_strdup(name.c_str()));
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant *OnGetProperty(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *property,
                        GError **error, gpointer data) {
  auto *watcher = static_cast<TWatcher *>(data);
  if (g_strcmp0(property, "RegisteredStatusNotifierItems") == 0) {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const std::string &item : watcher->Items) {
      g_variant_builder_add(&items, "s", item.c_str());
    }
    return g_variant_builder_end(&items);
  }
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) {
    return g_variant_new_boolean(TRUE);
  }
  if (g_strcmp0(property, "ProtocolVersion") == 0) {
    return g_variant_new_int32(0);
  }
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property: %s", property);
  return nullptr;
}

gboolean OnSignal(gpointer data) {
  g_main_loop_quit(static_cast<TWatcher *>(data)->Loop);
  return G_SOURCE_REMOVE;
}

} // namespace

int main() {
  GError *error = nullptr;
  GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "watcher: %s\n", error->message);
    return 1;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  TWatcher watcher;
  watcher.Loop = g_main_loop_new(nullptr, FALSE);
  GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(WatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable{&OnMethodCall, &OnGetProperty, nullptr, {}};
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, &watcher, nullptr,
                                    nullptr);
  g_bus_own_name_on_connection(
      bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection *, const gchar *, gpointer) { Say("ready"); },
      [](GDBusConnection *, const gchar *, gpointer data) { g_main_loop_quit(static_cast<TWatcher *>(data)->Loop); },
      &watcher, nullptr);
  g_unix_signal_add(SIGTERM, &OnSignal, &watcher);
  g_unix_signal_add(SIGINT, &OnSignal, &watcher);
  g_main_loop_run(watcher.Loop);
  g_dbus_node_info_unref(node);
  g_main_loop_unref(watcher.Loop);
  g_object_unref(bus);
  return 0;
}
