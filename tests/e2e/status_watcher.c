/* A tray host's registry on the session bus (org.kde.StatusNotifierWatcher), as a desktop
 * with a tray has: the program's indicator then registers there instead of falling back to
 * an icon of the toolkit's own. It takes every item and host, and says a host is there.
 * Prints "ready" once it owns its name, then serves until killed.
 * Usage: e2e_status_watcher */
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>

/* main parses this at start and on_bus registers its first interface, so GDBus offers callers just
   the members written here. Neither method has an out argument, so the reply to both is an empty
   tuple. */
static const char kInterface[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

static void on_call(GDBusConnection *connection, const gchar *sender, const gchar *path, const gchar *interface,
                    const gchar *method, GVariant *parameters, GDBusMethodInvocation *invocation, gpointer data) {
  (void)sender, (void)data;
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar *item = NULL;
    /* "&s" borrows the string from parameters instead of copying it, so item is not freed and must
       not be kept after the call. */
    g_variant_get(parameters, "(&s)", &item);
    /* A NULL destination broadcasts the signal to every listener, from the same path and interface
       the call came in on. */
    g_dbus_connection_emit_signal(connection, NULL, path, interface, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", item), NULL);
  }
  /* Host registrations come straight here. Each call needs exactly one reply, or its sender waits
     until it times out. */
  g_dbus_method_invocation_return_value(invocation, NULL);
}

static GVariant *on_get(GDBusConnection *connection, const gchar *sender, const gchar *path, const gchar *interface,
                        const gchar *property, GError **error, gpointer data) {
  (void)connection, (void)sender, (void)path, (void)interface, (void)error, (void)data;
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  /* What remains is RegisteredStatusNotifierItems. It reads as an empty list even after
     registrations, since on_call announces items but keeps none. */
  return g_variant_new_strv(NULL, 0);
}

static void on_bus(GDBusConnection *connection, const gchar *name, gpointer data) {
  (void)name;
  static const GDBusInterfaceVTable vtable = {on_call, on_get, NULL, {0}};
  GDBusNodeInfo *node = data;
  /* The bus-acquired callback runs before the name is requested, so the object already answers
     when clients see the name appear. */
  g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", node->interfaces[0], &vtable, NULL, NULL,
                                    NULL);
}

static void on_name(GDBusConnection *connection, const gchar *name, gpointer data) {
  (void)connection, (void)name, (void)data;
  /* Standard output to a pipe is buffered in blocks, so without the flush a waiting reader would
     not see the line. */
  printf("ready\n");
  fflush(stdout);
}

/* GDBus calls this when there is no bus connection as well as when the name is taken or lost. */
static void on_lost(GDBusConnection *connection, const gchar *name, gpointer data) {
  (void)connection, (void)data;
  fprintf(stderr, "could not own %s\n", name);
  exit(1);
}

int main(void) {
  GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(kInterface, NULL);
  /* node goes to on_bus as its user data and is not freed, because the registered object uses it
     for as long as the program runs. */
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_lost, node, NULL);
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
