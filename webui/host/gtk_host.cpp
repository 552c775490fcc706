// The only unit that includes GTK or WebKit.
#include "webui/gtk_host.hpp"

#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace webui {

namespace {

// Idle work, wake-ups and timers on the GLib default main context.
class GlibScheduler final : public Scheduler {
 public:
  void post_idle(std::function<void()> f) override {
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_once, new std::function<void()>(std::move(f)),
                    destroy_fn);
  }

  // g_idle_add is safe from any thread and wakes the main context.
  void post_from_any_thread(std::function<void()> f) override {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(f)),
                    destroy_fn);
  }

  TimerId add_interval(std::chrono::milliseconds period, std::function<void()> f) override {
    const guint source =
        g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(period.count()), run_repeating,
                           new std::function<void()>(std::move(f)), destroy_fn);
    const TimerId id = next_id_++;
    timers_.emplace(id, source);
    return id;
  }

  void cancel_interval(TimerId id) override {
    if (auto it = timers_.find(id); it != timers_.end()) {
      g_source_remove(it->second);
      timers_.erase(it);
    }
  }

 private:
  static gboolean run_once(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
  }
  static gboolean run_repeating(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_CONTINUE;
  }
  static void destroy_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }

  std::map<TimerId, guint> timers_;
  TimerId next_id_ = 1;
};

// One for the process and never destroyed: background threads may still hold channel senders
// that post through it while the program exits.
GlibScheduler& glib_scheduler() {
  static auto* scheduler = new GlibScheduler();
  return *scheduler;
}

std::string take_string(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

bool external_scheme(std::string_view uri) {
  for (std::string_view scheme : {"http:", "https:", "mailto:"}) {
    if (uri.size() >= scheme.size() &&
        g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) == 0) {
      return true;
    }
  }
  return false;
}

constexpr const char* kPageUri = "about:blank";

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xffffffffu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) {
      c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
  }
  return c ^ 0xffffffffu;
}

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The image loader takes a PNG cut off after its header for a whole one, so check the file's
// structure first: the signature, IHDR first, every chunk whole with a matching checksum, and
// IEND at the end. Each chunk is a 4-byte length, a 4-byte type, the data and a CRC-32 of type
// and data.
std::optional<std::string> png_structure_error(std::span<const std::uint8_t> png) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) {
    return "not a PNG file";
  }
  std::size_t at = 8;
  bool first = true;
  while (at + 12 <= png.size()) {
    const std::uint32_t len = be32(png.data() + at);
    if (len > png.size() - at - 12) {
      return "a chunk runs past the end of the data";
    }
    const std::uint8_t* type = png.data() + at + 4;
    if (first && std::memcmp(type, "IHDR", 4) != 0) {
      return "the header chunk is missing";
    }
    if (crc32(type, len + 4) != be32(type + 4 + len)) {
      return "a chunk checksum does not match";
    }
    if (std::memcmp(type, "IEND", 4) == 0) {
      return std::nullopt;
    }
    first = false;
    at += 12 + len;
  }
  return "the data ends before the image does";
}

}  // namespace

struct Host::Impl {
  Host* host = nullptr;
  Runtime runtime{glib_scheduler()};
  WindowOptions options;
  GtkWidget* window = nullptr;
  // The user agreed to close; the window goes once the guarded work has ended.
  bool closing = false;
  WebKitWebContext* context = nullptr;
  WebKitWebView* view = nullptr;
  bool page_ready = false;  // the bridge reported in
  int own_loads = 0;        // loads of our page the navigation guard lets through
  std::string stylesheet;
  // Drops: GTK hands over the URIs before the page reports the DOM drop; pair them.
  std::optional<std::vector<std::filesystem::path>> dropped;
  guint drop_fallback = 0;  // hit-tests the drop point if the page reports no drop
  int drop_x = 0, drop_y = 0;

  ~Impl() {
    cancel_drop_fallback();
    if (window) {
      g_signal_handlers_disconnect_by_data(window, this);
      gtk_widget_destroy(window);
    }
  }

  void cancel_drop_fallback() {
    if (drop_fallback) {
      g_source_remove(drop_fallback);
      drop_fallback = 0;
    }
  }

  void run_script(const std::string& script) {
    if (!view || !page_ready) {
      return;  // the bridge's ready message resends everything
    }
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void send_styles() { run_script(set_style_script("app", stylesheet)); }

  void load_page() {
    page_ready = false;
    ++own_loads;
    const std::string html = page_html();
    webkit_web_view_load_html(view, html.c_str(), kPageUri);
  }

  WebKitWebView* make_view(bool automation) {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    g_signal_connect(ucm, "script-message-received::webui", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler(ucm, kMessageHandler.data());
    const std::string js(bridge_script());
    WebKitUserScript* script =
        webkit_user_script_new(js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", ucm, "is-controlled-by-automation",
                                        automation, nullptr));
    g_object_unref(ucm);  // the view holds it
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    // The keys reach the page from the start, not only after a first click into it.
    gtk_widget_grab_focus(GTK_WIDGET(view));
    load_page();
    return view;
  }

  void on_bridge_message(const std::string& text) {
    auto m = parse_bridge_message(text);
    if (!m) {
      return;
    }
    if (m->event.type == "ready" && m->id == 0) {
      page_ready = true;
      send_styles();
      // Patches sent before this ready may have reached the page after it emptied itself:
      // the whole tree goes onto an empty page.
      run_script("window.__webui.clear();");
      runtime.reset_page();  // the page is empty: the next render sends everything
      runtime.render_now();
      return;
    }
    if (m->id == -1 && m->event.type == "error") {
      // The bridge empties the page and reports ready next; the whole page is sent again.
      std::fprintf(stderr, "webui: a page patch failed (%s); drawing the whole page again\n",
                   m->event.value.c_str());
      return;
    }
    if (m->id <= 0) {
      return;  // bridge diagnostics
    }
    if (m->event.type == "drop") {
      cancel_drop_fallback();
      m->event.paths = dropped.value_or(std::vector<std::filesystem::path>{});
      dropped.reset();
    }
    runtime.dispatch(m->id, m->event);
  }

  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (jsc_value_is_string(value)) {
      static_cast<Impl*>(self)->on_bridge_message(take_string(jsc_value_to_string(value)));
    }
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      WebKitURIRequest* req =
          webkit_response_policy_decision_get_request(WEBKIT_RESPONSE_POLICY_DECISION(decision));
      if (std::strcmp(webkit_uri_request_get_uri(req), kPageUri) == 0) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && target == kPageUri &&
        self->own_loads > 0) {
      --self->own_loads;
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Everything else stays out of the view; a link the user clicked opens in the browser.
    webkit_policy_decision_ignore(decision);
    if (webkit_navigation_action_is_user_gesture(action) &&
        webkit_navigation_action_get_navigation_type(action) ==
            WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        external_scheme(target)) {
      self->host->open_uri(target);
    }
    return TRUE;
  }

  // Keeps the editing and clipboard entries; drops those that navigate, download or inspect.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) {
    std::vector<WebKitContextMenuItem*> drop;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(l->data);
      switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
        case WEBKIT_CONTEXT_MENU_ACTION_STOP:
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
          drop.push_back(item);
          break;
        default:
          break;
      }
    }
    for (WebKitContextMenuItem* item : drop) {
      webkit_context_menu_remove(menu, item);
    }
    return webkit_context_menu_get_n_items(menu) == 0;  // TRUE: show no menu
  }

  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                        gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data,
                                    guint, guint, gpointer self) {
    std::vector<std::filesystem::path> paths;
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
      for (gchar** u = uris; *u; ++u) {
        if (auto p = path_from_file_uri(*u)) {
          paths.push_back(std::move(*p));
        }
      }
      g_strfreev(uris);
    }
    static_cast<Impl*>(self)->dropped = std::move(paths);
  }

  // If the page reports no DOM drop soon after the native one, find the drop zone under the
  // drop point ourselves.
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->drop_x = x;
    self->drop_y = y;
    self->cancel_drop_fallback();
    self->drop_fallback = g_timeout_add(400, on_drop_fallback, self);
    return FALSE;  // WebKit handles the drop and tells the page
  }

  static gboolean on_drop_fallback(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->drop_fallback = 0;
    if (self->dropped && !self->dropped->empty()) {
      self->run_script("window.__webui.dropAt(" + std::to_string(self->drop_x) + "," +
                       std::to_string(self->drop_y) + ");");
    }
    return G_SOURCE_REMOVE;
  }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer self) {
    static_cast<Impl*>(self)->load_page();
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, g_get_prgname() ? g_get_prgname() : "webui");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
  }

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    return self->view ? self->view : self->make_view(true);
  }

  // Asks first while guarded work goes on, and then closes only once it has ended.
  static gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const auto& guard = self->options.close_guard;
    if (!guard || self->closing) {
      return self->closing;
    }
    std::optional<std::string> question = guard->question ? guard->question() : std::nullopt;
    if (!question) {
      return FALSE;
    }
    GtkWidget* dialog =
        gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                               GTK_BUTTONS_NONE, "%s", question->c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Keep working", GTK_RESPONSE_CANCEL,
                           "Finish and close", GTK_RESPONSE_ACCEPT, nullptr);
    const gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    if (answer != GTK_RESPONSE_ACCEPT) {
      return TRUE;
    }
    self->closing = true;
    if (guard->stop) {
      guard->stop();
    }
    gtk_widget_set_sensitive(window, FALSE);
    g_timeout_add(50, close_when_finished, self);
    return TRUE;
  }

  static gboolean close_when_finished(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const auto& guard = self->options.close_guard;
    if (guard && guard->finished && !guard->finished()) {
      return G_SOURCE_CONTINUE;
    }
    if (self->window) {
      gtk_widget_destroy(self->window);
    }
    return G_SOURCE_REMOVE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->window = nullptr;
    self->view = nullptr;
    gtk_main_quit();
  }
};

void prepare_engine_environment() {
  // A page of a few hundred elements paints quickly enough on the CPU; painted on the GPU (or
  // on the software OpenGL rasteriser where there is none) the web process holds about
  // 70 MB more. Without a GPU, compositing on two of the rasteriser's threads instead of one
  // per core leaves the cores to the program's own work.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  g_setenv("LP_NUM_THREADS", "2", FALSE);
}

bool automation_requested(int argc, char** argv) {
  return argc == 2 && std::strcmp(argv[1], "--automation") == 0;
}

tl::expected<Icon, HostError> Icon::from_png(std::span<const std::uint8_t> png) {
  if (auto why = png_structure_error(png)) {
    return tl::unexpected(HostError::bad_icon(*why));
  }
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  bool ok = loader && gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error);
  ok = loader && gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf) {
    std::string why = error ? error->message : "no image in the data";
    if (error) {
      g_error_free(error);
    }
    if (loader) {
      g_object_unref(loader);
    }
    return tl::unexpected(HostError::bad_icon(why));
  }
  g_object_ref(pixbuf);
  g_object_unref(loader);
  Icon icon;
  icon.pixbuf_ = std::shared_ptr<void>(pixbuf, [](void* p) { g_object_unref(p); });
  return icon;
}

int Icon::width() const {
  return gdk_pixbuf_get_width(static_cast<GdkPixbuf*>(pixbuf_.get()));
}

int Icon::height() const {
  return gdk_pixbuf_get_height(static_cast<GdkPixbuf*>(pixbuf_.get()));
}

Host::Host() : impl_(std::make_unique<Impl>()) {
  impl_->host = this;
}

Host::~Host() = default;

tl::expected<std::unique_ptr<Host>, HostError> Host::create(WindowOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return tl::unexpected(HostError::no_display());
  }
  std::unique_ptr<Host> host(new Host());
  Impl& d = *host->impl_;
  d.options = std::move(options);
  d.runtime.set_platform(host.get());
  // About 30 frames a second at most: a burst of state changes costs the page one repaint.
  d.runtime.set_frame_interval(std::chrono::milliseconds(33));
  d.runtime.set_patch_sink(
      [&d](const std::string& patch) { d.run_script(apply_patch_script(patch)); });

  d.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(d.window), d.options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(d.window), d.options.width, d.options.height);
  if (d.options.min_width > 0 || d.options.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = d.options.min_width;
    hints.min_height = d.options.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(d.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (d.options.icon) {
    gtk_window_set_icon(GTK_WINDOW(d.window),
                        static_cast<GdkPixbuf*>(d.options.icon->pixbuf_.get()));
  }
  g_signal_connect(d.window, "destroy", G_CALLBACK(Impl::on_destroy), &d);
  g_signal_connect(d.window, "delete-event", G_CALLBACK(Impl::on_delete), &d);

  d.context = webkit_web_context_get_default();
  if (d.options.automation) {
    webkit_web_context_set_automation_allowed(d.context, TRUE);
    g_signal_connect(d.context, "automation-started", G_CALLBACK(Impl::on_automation_started), &d);
    gtk_widget_show_all(d.window);
  } else {
    d.make_view(false);
  }
  return host;
}

Runtime& Host::runtime() {
  return impl_->runtime;
}

void Host::set_stylesheet(std::string css) {
  impl_->stylesheet = std::move(css);
  impl_->run_script(set_style_script("app", impl_->stylesheet));
}

void Host::mount(Node root) {
  impl_->runtime.mount(std::move(root));
}

int Host::run() {
  if (impl_->window) {
    gtk_main();
  }
  return 0;
}

namespace {

struct PickerRequest {
  GtkFileChooserNative* dialog;
  Runtime* runtime;
  std::function<void(std::vector<std::filesystem::path>)> done;
};

void on_picker_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* req = static_cast<PickerRequest*>(data);
  std::vector<std::filesystem::path> folders;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* l = names; l; l = l->next) {
      folders.emplace_back(static_cast<const char*>(l->data));
    }
    g_slist_free_full(names, g_free);
  }
  auto done = std::move(req->done);
  Runtime* runtime = req->runtime;
  g_signal_handlers_disconnect_by_data(dialog, data);
  // The dialog goes away once its own signal has returned.
  g_idle_add(
      [](gpointer d) -> gboolean {
        g_object_unref(d);
        return G_SOURCE_REMOVE;
      },
      dialog);
  delete req;
  runtime->run_guarded([&] { done(std::move(folders)); });
}

}  // namespace

void Host::pick_folders(bool multiple,
                        std::function<void(std::vector<std::filesystem::path>)> done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, impl_->window ? GTK_WINDOW(impl_->window) : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* req = new PickerRequest{dialog, &impl_->runtime, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_picker_response), req);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void Host::open_folder(const std::filesystem::path& folder) {
  // GIO makes the file URI (escaping the path) and hands it to the desktop's file manager,
  // through the portal when the program runs sandboxed.
  GFile* file = g_file_new_for_path(folder.c_str());
  gchar* uri = g_file_get_uri(file);
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(impl_->window ? GTK_WINDOW(impl_->window) : nullptr, uri,
                              GDK_CURRENT_TIME, &error)) {
    g_error_free(error);  // no file manager to hand it to: nothing else to do
  }
  g_free(uri);
  g_object_unref(file);
}

void Host::open_uri(const std::string& uri) {
  if (!external_scheme(uri)) {
    return;  // only web and mail links leave the program
  }
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(impl_->window ? GTK_WINDOW(impl_->window) : nullptr, uri.c_str(),
                              GDK_CURRENT_TIME, &error)) {
    g_error_free(error);  // no browser to hand it to: nothing else to do
  }
}

}  // namespace webui
