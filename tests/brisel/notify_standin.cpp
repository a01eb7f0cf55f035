// A stand-in desktop notification service for the window tests: owns
// org.freedesktop.Notifications on the session bus, answers Notify with the
// ids 1, 2, ... and prints one line per notice, then "ready" once it owns
// the name. It ends when its standard input closes.
#include <gio/gio.h>

#include <cstdio>

namespace {

// Introspection data for the single interface this process serves. Registration uses
// interfaces[0], so Notify's eight inputs and one u output must match what on_call reads and
// returns.
const char kXml[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "</interface></node>";

// Id for the next Notify reply. It grows by one per call and is never reset, so the first reply is
// 1 and the third is 3, whatever replaces_id asks for.
guint32 next_id = 1;

// Dispatches on the method name only. Any name other than Notify or GetCapabilities gets the
// four-string server information reply; the XML offers only GetServerInformation besides those
// two.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "Notify") == 0) {
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    // "&s" borrows the string inside params without a copy. That stays valid while params lives,
    // which covers the printf below.
    g_variant_get_child(params, 0, "&s", &app);
    g_variant_get_child(params, 1, "u", &replaces);
    g_variant_get_child(params, 2, "&s", &icon);
    g_variant_get_child(params, 3, "&s", &summary);
    g_variant_get_child(params, 4, "&s", &body);
    std::printf("NOTIFY app=%s summary=%s body=%s\n", app, summary, body);
    // Flushing after each line lets a reader on a pipe see it at once, because stdout to a pipe is
    // otherwise fully buffered.
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", next_id++));
  } else if (g_strcmp0(method, "GetCapabilities") == 0) {
    // The ^as format needs a null-terminated array of strings.
    const gchar* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "standin", "veltrane", "1", "1.2"));
  }
}

void on_acquired(GDBusConnection*, const gchar*, gpointer) {
  // Printed only after the name is owned, so a reader that waits for this line knows Notify calls
  // to the name will reach this process.
  std::printf("ready\n");
  std::fflush(stdout);
}

void on_lost(GDBusConnection*, const gchar*, gpointer loop) {
  std::printf("name lost\n");
  std::fflush(stdout);
  // Losing the name, or failing to get it, stops the loop, and main then returns 0.
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

// Any hang-up, readable data or error on descriptor 0 stops the loop. The input is never read, so
// even a written line ends the process.
gboolean on_stdin(GIOChannel*, GIOCondition, gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  // Static because the connection keeps this pointer while the object is registered. Only method
  // calls are handled; there are no property getters or setters.
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The name is owned on the same connection that registered the object, so calls addressed to the
  // name arrive at on_call.
  g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, on_acquired,
                               on_lost, loop, nullptr);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_HUP | G_IO_IN | G_IO_ERR), on_stdin, loop);
  // Runs until on_lost or on_stdin quits the loop.
  g_main_loop_run(loop);
  return 0;
}
