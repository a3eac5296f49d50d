// A StatusNotifierWatcher for the tests, as a desktop's panel runs one: it owns
// org.kde.StatusNotifierWatcher on the session bus (DBUS_SESSION_BUS_ADDRESS)
// and writes one line to standard output for each event:
//
//   ready                      the name is owned; items may register
//   registered <service>       an item registered under this bus name
//   unregistered <service>     that name has left the bus
//
// It ends on SIGTERM or SIGINT, or when the bus goes.
#include <cstdio>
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
