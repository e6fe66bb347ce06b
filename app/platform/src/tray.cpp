/*
 * Shows a tray icon by exporting a StatusNotifierItem object, with its menu, on the D-Bus session
 * bus. create_tray_icon() decodes the PNG, builds the item and starts it; start() exports the
 * object, claims a bus name and watches for the watcher service, with which the item registers
 * whenever it appears. From then on the panel reads properties and calls methods through the
 * static callbacks, which find the item through the raw pointer they were given. Clicks on the
 * icon go to the on_icon callback, and menu choices are posted to the App.
 */
#include "tressavo/app/platform/tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>

#include "tressavo/app/platform/app.hpp"
#include "tressavo/common/log.hpp"

namespace tressavo::app::platform {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

constexpr const char* kItemXml = R"XML(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)XML";

struct Pixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;  // ARGB32, network byte order, as the item's pixmaps travel
};

// Decodes the whole image in one write. Closing the loader is part of the check, because a
// truncated file may only be noticed there.
common::Result<Pixmap, std::string> decode_png(std::span<const std::uint8_t> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  const bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
                  gdk_pixbuf_loader_close(loader, &error);
  if (!ok) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return std::unexpected("the tray icon image is unreadable: " + text);
  }
  // The pixbuf belongs to the loader, so the loader must stay alive until the last pixel has been
  // copied.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    g_object_unref(loader);
    return std::unexpected(std::string("the tray icon image is unreadable: not an 8-bit image"));
  }
  Pixmap out;
  out.width = gdk_pixbuf_get_width(pixbuf);
  out.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  // Rows may be padded, so the stride has to come from the pixbuf and not from width times
  // channels. With 3 channels and a stride of 12, the pixel at x 1, y 1 starts at byte 15.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  out.argb.reserve(static_cast<std::size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      // The pixbuf stores red, green, blue and then alpha, while the item wants alpha first: 10,
      // 20, 30, 255 becomes 255, 10, 20, 30. An image without alpha is made opaque.
      out.argb.push_back(alpha ? p[3] : 0xff);
      out.argb.push_back(p[0]);
      out.argb.push_back(p[1]);
      out.argb.push_back(p[2]);
    }
  }
  g_object_unref(loader);
  return out;
}

// Its address is handed to the bus and to the menu items as callback data, so the object must stay
// where it is once started. It refers to the App without owning it, so the App must outlive it.
class StatusNotifierItem final : public TrayIcon {
 public:
  StatusNotifierItem(App& app, TrayOptions options, Pixmap pixmap,
                     std::function<void(App&, TrayIconEvent)> on_icon)
      : app_(app),
        options_(std::move(options)),
        pixmap_(std::move(pixmap)),
        on_icon_(std::move(on_icon)) {}

  // The watch, the name and the exported object are given up first, while the connection they
  // depend on is still held. Zero ids and null pointers mark steps that start() did not reach, so
  // a partly started item can be destroyed too.
  ~StatusNotifierItem() override {
    if (watch_) g_bus_unwatch_name(watch_);
    if (owner_) g_bus_unown_name(owner_);
    if (connection_ && registration_)
      g_dbus_connection_unregister_object(connection_, registration_);
    if (server_) g_object_unref(server_);
    if (root_) g_object_unref(root_);
    if (node_) g_dbus_node_info_unref(node_);
    if (connection_) g_object_unref(connection_);
  }

  // The menu is built before the bus is tried. Having no session bus counts as success: the item
  // exists, keeps its tooltip and menu, and is simply not shown.
  common::Result<void, std::string> start() {
    TRY_VOID(set_menu(options_.menu));
    GError* error = nullptr;
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!connection_) {
      common::log_warn("no session bus: the tray icon is not shown",
                       {{"error", error ? error->message : ""}});
      if (error) g_error_free(error);
      return {};
    }
    node_ = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    // The empty setter slot fits the XML, in which all properties are read-only.
    static const GDBusInterfaceVTable vtable = {on_method, on_get_property, nullptr, {}};
    // The object is exported before the name is claimed and the watcher is told, so a panel that
    // asks at once finds something to answer it.
    registration_ = g_dbus_connection_register_object(connection_, kItemPath, node_->interfaces[0],
                                                      &vtable, this, nullptr, &error);
    if (!registration_) {
      std::string text = error ? error->message : "";
      if (error) g_error_free(error);
      return std::unexpected("the tray icon cannot be exported: " + text);
    }
    static std::atomic<int> counter{0};
    // The process id keeps names apart between processes and the counter within one: the second
    // item of process 4242 ends in "-4242-2".
    bus_name_ =
        "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    owner_ =
        g_bus_own_name_on_connection(connection_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                     nullptr, nullptr, this, nullptr);
    // The watch outlasts the first answer. When a panel restarts and the watcher's name gets a new
    // owner, on_watcher() runs again and the icon comes back.
    watch_ =
        g_bus_watch_name_on_connection(connection_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       on_watcher, on_no_watcher, this, nullptr);
    return {};
  }

  void set_tooltip(std::string_view text) override {
    options_.tooltip = text;
    // The signal carries no text; a panel that hears it reads the ToolTip property again, so the
    // new text must be stored first.
    signal("NewToolTip", nullptr);
  }
  std::string tooltip() const override { return options_.tooltip; }

  // Builds a complete new tree and swaps it in at the end. An error return leaves the server, the
  // old root and the stored items as they were.
  common::Result<void, std::string> set_menu(const std::vector<TrayMenuItem>& items) override {
    DbusmenuMenuitem* root = dbusmenu_menuitem_new_with_id(0);
    if (!root) return std::unexpected(std::string("the tray menu cannot be built"));
    // The root has id 0 and the entries count up from 1 in list order, separators included. These
    // numbers are unrelated to the text id the app uses for an entry.
    int next_id = 1;
    for (const auto& item : items) {
      DbusmenuMenuitem* child = dbusmenu_menuitem_new_with_id(next_id++);
      if (!child) {
        g_object_unref(root);
        return std::unexpected(std::string("the tray menu item cannot be built"));
      }
      if (item.separator) {
        dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_TYPE,
                                       DBUSMENU_CLIENT_TYPES_SEPARATOR);
      } else {
        dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_LABEL, item.text.c_str());
        dbusmenu_menuitem_property_set_bool(child, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
        // The item owns this copy of the id and frees it with itself, so the caller's list need
        // not live on.
        g_object_set_data_full(G_OBJECT(child), "tressavo-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(child, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                         G_CALLBACK(on_item_activated), this);
      }
      dbusmenu_menuitem_child_append(root, child);
      // The root took its own reference when the child was appended, so the one from creation is
      // dropped here.
      g_object_unref(child);
    }
    // The server is created for the first menu and reused, so later menus appear at the same
    // object path.
    if (!server_) server_ = dbusmenu_server_new(kMenuPath);
    dbusmenu_server_set_root(server_, root);
    // The old root is released after the server has been given the new one, so the server is not
    // left with a root that has gone.
    if (root_) g_object_unref(root_);
    root_ = root;
    // start() passes options_.menu itself, which makes this a self-assignment; std::vector keeps
    // its contents then.
    options_.menu = items;
    return {};
  }

 private:
  void signal(const char* name, GVariant* args) {
    // Without a bus there is nobody to tell, so changes to the tooltip are just stored.
    if (!connection_) return;
    g_dbus_connection_emit_signal(connection_, nullptr, kItemPath, "org.kde.StatusNotifierItem",
                                  name, args, nullptr);
  }

  static void on_item_activated(DbusmenuMenuitem* item, guint, gpointer self_ptr) {
    auto* self = static_cast<StatusNotifierItem*>(self_ptr);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tressavo-id"));
    if (!id) return;
    // Handlers may replace this very menu; run them after dbusmenu has finished with the item.
    std::string copy(id);
    // The posted task captures the App and a copy of the id, not the menu item or this object, as
    // either may be gone when it runs.
    App* app = &self->app_;
    app->post([app, copy] { app->menu_event(copy); });
  }

  static void on_watcher(GDBusConnection* connection, const gchar*, const gchar*,
                         gpointer self_ptr) {
    auto* self = static_cast<StatusNotifierItem*>(self_ptr);
    // Passes the bus name alone, and the panel then looks for the item at the customary path,
    // which is why kItemPath has that value. The reply is not awaited, and a failure goes
    // unreported.
    g_dbus_connection_call(connection, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                           "RegisterStatusNotifierItem",
                           g_variant_new("(s)", self->bus_name_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
  }
  static void on_no_watcher(GDBusConnection*, const gchar*, gpointer) {
    common::log_info("no StatusNotifierWatcher: the tray icon waits for a panel");
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                        gpointer self_ptr) {
    auto* self = static_cast<StatusNotifierItem*>(self_ptr);
    const std::string_view m(method);
    // Answering first means the panel does not wait for the handler. The call also takes over the
    // invocation, which must not be used afterwards. ContextMenu and Scroll get this empty answer
    // and nothing more.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (!self->on_icon_) return;
    if (m == "Activate") self->on_icon_(self->app_, TrayIconEvent::activate);
    if (m == "SecondaryActivate") self->on_icon_(self->app_, TrayIconEvent::secondary_activate);
  }

  // Builds a list with one image size. The result is a new floating variant on each call, which
  // the property reply or the enclosing tuple takes over. A 32 by 32 icon carries 4096 bytes.
  GVariant* pixmaps() const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    // The pixels are copied into the variant, so it does not depend on pixmap_ afterwards. The
    // "@ay" below inserts this finished array as it is.
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap_.argb.data(), pixmap_.argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", pixmap_.width, pixmap_.height, bytes);
    return g_variant_builder_end(&b);
  }

  // The types returned here must match those declared in kItemXml, so a property changed in one
  // place has to be changed in the other.
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* name, GError**, gpointer self_ptr) {
    auto* self = static_cast<StatusNotifierItem*>(self_ptr);
    const std::string_view p(name);
    if (p == "Category") return g_variant_new_string("Communications");
    if (p == "Id") return g_variant_new_string(self->options_.id.c_str());
    if (p == "Title") return g_variant_new_string(self->options_.title.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName") return g_variant_new_string("");
    if (p == "IconPixmap") return self->pixmaps();
    if (p == "ToolTip") {
      // The tuple is icon name, images, title and description. The tooltip text goes in as the
      // title, next to the same image as the icon.
      return g_variant_new("(s@a(iiay)ss)", "", self->pixmaps(), self->options_.tooltip.c_str(),
                           "");
    }
    // Tells the panel that the item does more than open its menu, so that a plain click can arrive
    // as Activate.
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  App& app_;
  TrayOptions options_;
  Pixmap pixmap_;
  std::function<void(App&, TrayIconEvent)> on_icon_;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
  guint watch_ = 0;
  std::string bus_name_;
  DbusmenuServer* server_ = nullptr;
  DbusmenuMenuitem* root_ = nullptr;
};

}  // namespace

common::Result<std::unique_ptr<TrayIcon>, std::string> create_tray_icon(
    App& app, TrayOptions options, std::function<void(App&, TrayIconEvent)> on_icon) {
  // Decoding comes before options is moved from, and the pixels end up in a buffer of their own.
  // An unreadable image therefore fails before anything is exported on the bus.
  auto pixmap = TRY(decode_png(options.png));
  auto item = std::make_unique<StatusNotifierItem>(app, std::move(options), std::move(pixmap),
                                                   std::move(on_icon));
  // If starting fails, the unique_ptr destroys the item, and its destructor undoes the steps
  // already taken.
  TRY_VOID(item->start());
  return item;
}

}  // namespace tressavo::app::platform
