// The notification-area icon: a StatusNotifierItem of our own on the session bus, its menu
// served by libdbusmenu-glib; where no StatusNotifierWatcher runs, an XEmbed GtkStatusIcon.
// The watcher is followed for the life of the icon, so a panel that starts, stops or restarts
// later still ends up showing exactly one icon.

// GtkStatusIcon is deprecated, and it is still the only way to reach an XEmbed tray.
#define GDK_DISABLE_DEPRECATION_WARNINGS

#include "platform/tray.h"

#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <string>

namespace vellumark::platform {
namespace {

// kItemPath and kMenuPath are the object paths this process exports; the Menu property hands
// kMenuPath to the host, and the watcher is reached under its well-known name kWatcherName.
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";

// Introspection data for the exported item: on_get_property answers each property listed here by
// name and on_method receives the methods; the signals are declared, but nothing in this file
// emits them.
constexpr char kItemInterface[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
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

// Button 2 is middle and 3 is right; 1 or any other number, such as 8 from a side button, counts
// as left.
MouseButton button_of(guint number) {
  switch (number) {
    case 2:
      return MouseButton::middle;
    case 3:
      return MouseButton::right;
    default:
      return MouseButton::left;
  }
}

// dbusmenu labels take "_" as a mnemonic marker; the menu has no accelerators.
std::string without_mnemonics(const std::string& text) {
  // Each underscore is doubled so dbusmenu shows it literally: "Save_As" becomes "Save__As", and
  // text without underscores is copied unchanged.
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// Owns both forms of one icon, the exported item with its dbusmenu tree and the lazily made
// GtkStatusIcon, and passes itself as user data to every D-Bus and GTK callback, which the
// destructor detaches before the object goes.
class LinuxTrayIcon final : public TrayIcon {
 public:
  explicit LinuxTrayIcon(TrayIconSpec spec);
  ~LinuxTrayIcon() override;
  LinuxTrayIcon(const LinuxTrayIcon&) = delete;
  LinuxTrayIcon& operator=(const LinuxTrayIcon&) = delete;

 private:
  void build_menus();
  void start_status_notifier_item();
  void show_fallback(bool visible);
  void report(TrayEventKind kind, MouseButton button, ButtonState state) {
    if (spec_.on_icon_event) spec_.on_icon_event(TrayIconEvent{kind, button, state});
  }
  void choose(const std::string& id) {
    if (spec_.on_menu_item) spec_.on_menu_item(id);
  }
  GVariant* icon_pixmaps() const;
  GVariant* property(const gchar* name) const;

  static void on_method(GDBusConnection*, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar* sender, const gchar* path,
                                   const gchar* interface, const gchar* name, GError** error,
                                   gpointer self);
  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer self);
  static void on_name_lost(GDBusConnection*, const gchar*, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
  static void on_registered(GObject* bus, GAsyncResult* result, gpointer self);
  static gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static void on_popup_menu(GtkStatusIcon*, guint button, guint time, gpointer self);

  TrayIconSpec spec_;
  // The name owned on the session bus and sent to the watcher on each registration; set in
  // start_status_notifier_item.
  std::string bus_name_;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* interface_info_ = nullptr;
  // Each GDBus id stays zero until its step succeeds, which is what the destructor tests before
  // releasing it.
  guint object_id_ = 0;
  guint name_id_ = 0;
  guint watch_id_ = 0;
  // Given to every RegisterStatusNotifierItem call, so destroying the icon can cut off the replies
  // those calls would deliver.
  GCancellable* cancellable_ = nullptr;
  DbusmenuServer* menu_server_ = nullptr;
  DbusmenuMenuitem* menu_root_ = nullptr;
  // One GtkMenu serves both the fallback icon's popup and a host's ContextMenu request.
  GtkWidget* menu_ = nullptr;
  // Null until a fallback is first needed; once made it is only shown or hidden, never rebuilt.
  GtkStatusIcon* status_icon_ = nullptr;
};

// The cancellable and both menus must exist before start_status_notifier_item, which hands
// menu_root_ to the menu server and may show the fallback at once; registration itself finishes
// later, in callbacks run from the main loop.
LinuxTrayIcon::LinuxTrayIcon(TrayIconSpec spec) : spec_(std::move(spec)) {
  cancellable_ = g_cancellable_new();
  build_menus();
  start_status_notifier_item();
}

LinuxTrayIcon::~LinuxTrayIcon() {
  // Cancelling first makes a registration call still in flight finish as cancelled, and
  // on_registered returns on that error without using this object.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  // Watch and name ownership are dropped and the object unregistered before the bus reference is
  // released below, since each of these calls uses the connection.
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (name_id_) g_bus_unown_name(name_id_);
  if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
  if (interface_info_) g_dbus_node_info_unref(interface_info_);
  if (menu_server_) g_object_unref(menu_server_);
  if (menu_root_) g_object_unref(menu_root_);
  if (bus_) g_object_unref(bus_);
  if (status_icon_) {
    gtk_status_icon_set_visible(status_icon_, FALSE);
    g_object_unref(status_icon_);
  }
  if (menu_) gtk_widget_destroy(menu_);
}

// Builds two parallel menus from spec_.menu in the same order: a GtkMenu for the fallback and
// ContextMenu, and a dbusmenu tree for hosts that draw the menu. Each entry keeps its item id as
// object data, freed with the entry, and activating either form calls choose with that id.
void LinuxTrayIcon::build_menus() {
  menu_ = gtk_menu_new();
  // Sinking the floating reference makes this object the menu's owner, since the menu is never
  // packed into a container that would hold it.
  g_object_ref_sink(menu_);
  menu_root_ = dbusmenu_menuitem_new();
  for (const TrayMenuItem& item : spec_.menu) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(entry, item.enabled);
    g_object_set_data_full(G_OBJECT(entry), "item-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
                       static_cast<LinuxTrayIcon*>(self)->choose(
                           static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "item-id")));
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), entry);

    DbusmenuMenuitem* remote = dbusmenu_menuitem_new();
    // The GTK label is made without mnemonic parsing, so only the dbusmenu label needs its
    // underscores escaped.
    dbusmenu_menuitem_property_set(remote, DBUSMENU_MENUITEM_PROP_LABEL,
                                   without_mnemonics(item.text).c_str());
    dbusmenu_menuitem_property_set_bool(remote, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
    g_object_set_data_full(G_OBJECT(remote), "item-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(remote, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                     G_CALLBACK(+[](DbusmenuMenuitem* mi, guint, gpointer self) {
                       static_cast<LinuxTrayIcon*>(self)->choose(
                           static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "item-id")));
                     }),
                     this);
    dbusmenu_menuitem_child_append(menu_root_, remote);
    // The parent now holds the child, so the reference from dbusmenu_menuitem_new is released.
    g_object_unref(remote);
  }
  gtk_widget_show_all(menu_);
}

// Starts the chain that ends in registration: take the session bus, export the item, export the
// menu, then own a per-process name, after which on_name_acquired continues. If the bus or the
// object registration fails, the fallback is shown at once and nothing further is set up.
void LinuxTrayIcon::start_status_notifier_item() {
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus_) return show_fallback(true);
  interface_info_ = g_dbus_node_info_new_for_xml(kItemInterface, nullptr);
  // Method calls and property reads go to the two static handlers, each given this object as user
  // data; no property setter is given.
  static const GDBusInterfaceVTable vtable = {on_method, on_get_property, nullptr, {}};
  object_id_ = g_dbus_connection_register_object(bus_, kItemPath, interface_info_->interfaces[0],
                                                 &vtable, this, nullptr, nullptr);
  if (!object_id_) return show_fallback(true);
  menu_server_ = dbusmenu_server_new(kMenuPath);
  dbusmenu_server_set_root(menu_server_, menu_root_);
  // A name unique to the process: pid 4242 gives org.kde.StatusNotifierItem-4242-1, which the
  // watcher later receives to find this item.
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  name_id_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                          on_name_acquired, on_name_lost, this, nullptr);
}

// A request to hide before any icon exists does nothing, so an item that registers at the first
// try never creates one; the icon is built on the first request to show it.
void LinuxTrayIcon::show_fallback(bool visible) {
  if (!status_icon_) {
    if (!visible) return;
    // The spec's RGBA bytes become a pixbuf with alpha, 8 bits per channel and a row stride of
    // width * 4, e.g. 88 bytes per row for a 22-pixel icon; create_tray_icon already checked the
    // byte count.
    GBytes* bytes = g_bytes_new(spec_.image.rgba.data(), spec_.image.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(spec_.image.width),
        static_cast<int>(spec_.image.height), static_cast<int>(spec_.image.width * 4));
    // The pixbuf keeps its own reference to the bytes and the status icon to the pixbuf, so both
    // local references are dropped.
    g_bytes_unref(bytes);
    status_icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    gtk_status_icon_set_tooltip_text(status_icon_, spec_.tooltip.c_str());
    g_signal_connect(status_icon_, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(status_icon_, "button-release-event", G_CALLBACK(on_button_release), this);
    g_signal_connect(status_icon_, "popup-menu", G_CALLBACK(on_popup_menu), this);
  }
  gtk_status_icon_set_visible(status_icon_, visible);
}

// Builds the single-size IconPixmap value by moving each pixel's alpha to the front: an opaque
// pixel 10,20,30,255 becomes 255,10,20,30. The loop would stop before a partial last pixel, which
// create_tray_icon rules out.
GVariant* LinuxTrayIcon::icon_pixmaps() const {
  // StatusNotifierItem pixmaps are ARGB32 in network byte order.
  const Image& image = spec_.image;
  std::string argb(image.rgba.size(), '\0');
  for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    argb[i] = static_cast<char>(image.rgba[i + 3]);
    argb[i + 1] = static_cast<char>(image.rgba[i]);
    argb[i + 2] = static_cast<char>(image.rgba[i + 1]);
    argb[i + 3] = static_cast<char>(image.rgba[i + 2]);
  }
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add_value(
      &builder,
      g_variant_new("(ii@ay)", static_cast<gint32>(image.width), static_cast<gint32>(image.height),
                    g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1)));
  return g_variant_builder_end(&builder);
}

// Answers each read with a new value: fixed Category and Status, the program name or an empty
// string as Id, the spec's tooltip as Title and as tooltip text, empty pixmap arrays for overlay
// and attention, and kMenuPath as the menu.
GVariant* LinuxTrayIcon::property(const gchar* name) const {
  const std::string_view n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(g_get_prgname() ? g_get_prgname() : "");
  if (n == "Title") return g_variant_new_string(spec_.tooltip.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconPixmap") return icon_pixmaps();
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap")
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
  if (n == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "",
                         g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                         spec_.tooltip.c_str(), "");
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path(kMenuPath);
  return g_variant_new_string("");  // the names of icons and movies we do not use
}

// Every method is acknowledged with an empty reply before anything else, Scroll included, which
// has no effect here. Activate reports a released left click and SecondaryActivate a released
// middle click; the coordinates are ignored.
void LinuxTrayIcon::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                              gpointer data) {
  auto* self = static_cast<LinuxTrayIcon*>(data);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  const std::string_view m = method;
  if (m == "Activate") {
    self->report(TrayEventKind::click, MouseButton::left, ButtonState::released);
  } else if (m == "SecondaryActivate") {
    self->report(TrayEventKind::click, MouseButton::middle, ButtonState::released);
  } else if (m == "ContextMenu") {
    // Hosts that do not read the menu themselves ask us to show it.
    gtk_menu_popup(GTK_MENU(self->menu_), nullptr, nullptr, nullptr, nullptr, 0,
                   gtk_get_current_event_time());
  }
}

// Never sets the error, so every listed property gets a value; a name not matched in property
// falls through to its empty string.
GVariant* LinuxTrayIcon::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                         const gchar* name, GError**, gpointer self) {
  return static_cast<LinuxTrayIcon*>(self)->property(name);
}

// Starts watching for the watcher only on the first acquisition; a later re-acquisition keeps the
// existing watch.
void LinuxTrayIcon::on_name_acquired(GDBusConnection* bus, const gchar*, gpointer data) {
  auto* self = static_cast<LinuxTrayIcon*>(data);
  if (self->watch_id_) return;
  self->watch_id_ =
      g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     on_watcher_appeared, on_watcher_vanished, self, nullptr);
}

// Called when the name cannot be owned at all as well as when it is lost; the fallback is shown in
// both cases.
void LinuxTrayIcon::on_name_lost(GDBusConnection*, const gchar*, gpointer self) {
  static_cast<LinuxTrayIcon*>(self)->show_fallback(true);
}

// Runs on the first sighting and again each time a watcher restarts, so every new watcher learns
// the item's name; on_registered then decides whether the fallback stays.
void LinuxTrayIcon::on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*,
                                        gpointer data) {
  auto* self = static_cast<LinuxTrayIcon*>(data);
  g_dbus_connection_call(bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                         "RegisterStatusNotifierItem",
                         g_variant_new("(s)", self->bus_name_.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, self->cancellable_, on_registered, self);
}

// With no watcher running, the fallback appears and stays until a later watcher accepts a new
// registration.
void LinuxTrayIcon::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
  static_cast<LinuxTrayIcon*>(self)->show_fallback(true);
}

// A cancelled call means the destructor has run, so data is left alone. Any other failure leaves
// reply null and shows the fallback; success hides it, which does nothing if it was never made.
void LinuxTrayIcon::on_registered(GObject* bus, GAsyncResult* result, gpointer data) {
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &err);
  if (err && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(err);
    return;  // the icon is gone
  }
  auto* self = static_cast<LinuxTrayIcon*>(data);
  self->show_fallback(reply == nullptr);
  if (reply) g_variant_unref(reply);
  if (err) g_error_free(err);
}

// Reports presses only: GDK_BUTTON_PRESS as a click and GDK_2BUTTON_PRESS as a double click, with
// triple presses ignored; with the release handler, a double click reports press, release, press,
// double-click press, release.
gboolean LinuxTrayIcon::on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  const auto kind =
      event->type == GDK_2BUTTON_PRESS ? TrayEventKind::double_click : TrayEventKind::click;
  if (event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS)
    static_cast<LinuxTrayIcon*>(self)->report(kind, button_of(event->button), ButtonState::pressed);
  return FALSE;  // the status icon still opens its menu on the desktop's menu button
}

gboolean LinuxTrayIcon::on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  static_cast<LinuxTrayIcon*>(self)->report(TrayEventKind::click, button_of(event->button),
                                            ButtonState::released);
  return FALSE;
}

void LinuxTrayIcon::on_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer self) {
  gtk_menu_popup(GTK_MENU(static_cast<LinuxTrayIcon*>(self)->menu_), nullptr, nullptr,
                 gtk_status_icon_position_menu, icon, button, time);
}

}  // namespace

// Rejects an image with a zero side or a byte count other than width * height * 4, computed in
// size_t; a 16 by 16 icon needs exactly 1024 bytes. Only a checked image reaches LinuxTrayIcon,
// whose pixbuf and pixmap code rely on that size.
Result<std::unique_ptr<TrayIcon>> create_tray_icon(TrayIconSpec spec) {
  const Image& image = spec.image;
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != size_t{image.width} * image.height * 4)
    return error("invalid tray icon image");
  return std::unique_ptr<TrayIcon>(std::make_unique<LinuxTrayIcon>(std::move(spec)));
}

}  // namespace vellumark::platform
