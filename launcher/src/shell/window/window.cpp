#include "shell/window/window.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/app.h"
#include "shell/assets.h"
#include "shell/dispatch.h"
#include "shell/window/bridge.h"
#include "shell/window/debug_commands.h"
#include "shell/window/dialogs.h"
#include "shell/window/scheme.h"

// The embedded launcher icons (window_icons.c, made by glib-compile-resources).
extern "C" GResource* ec_window_icons_get_resource(void);

namespace ec {
namespace {

constexpr const char* kTitle = "Ember Crown recomp";
constexpr int kWidth = 1100, kHeight = 740, kMinWidth = 880, kMinHeight = 600;

// Only the page's own origin is ever shown; links elsewhere do nothing.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_address(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

WebKitWebView* create_web_view_for_automation(WebKitAutomationSession*, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "ember-crown-launcher");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_web_view_for_automation), view);
}

void close_window(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

// The window then stays blank; standard error says why.
void web_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                        ? "went past its memory limit"
                        : "was ended";
  fmt::print(stderr, "the page's web process {}\n", why);
}

// Jobs for the main thread from other threads, run by its event loop; once the loop has ended
// they run on the thread that asks, so no one waits for a loop that will not come back.
class MainThread {
 public:
  void post(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    if (!running_) {
      lock.unlock();
      return job();
    }
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(job)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
  // After the loop: what was posted runs now, what comes later runs where it is posted.
  void loop_ended() {
    {
      std::lock_guard lock(mutex_);
      running_ = false;
    }
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  }

 private:
  std::mutex mutex_;
  bool running_ = true;
};

GdkPixbuf* read_png(const void* data, size_t size) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool read = gdk_pixbuf_loader_write(loader, static_cast<const guchar*>(data), size, nullptr) &&
              gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) g_object_ref(pixbuf);
  if (!read) gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
  return pixbuf;
}

// The launcher's own icon at every size it is embedded in (launcher/icons).
void show_launcher_icon(GtkWindow* window) {
  GList* sizes = nullptr;
  for (const char* name : {"/icons/32x32.png", "/icons/128x128.png", "/icons/128x128@2x.png"}) {
    GBytes* png = g_resource_lookup_data(ec_window_icons_get_resource(), name,
                                         G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!png) continue;
    gsize size = 0;
    const void* data = g_bytes_get_data(png, &size);
    if (GdkPixbuf* pixbuf = read_png(data, size)) sizes = g_list_append(sizes, pixbuf);
    g_bytes_unref(png);
  }
  gtk_window_set_icon_list(window, sizes);
  g_list_free_full(sizes, g_object_unref);
}

// The window's icon stands for the Dock icon: the PNG, or the launcher's own icon without one.
bool set_window_icon(GtkWindow* window, const std::optional<std::string>& png) {
  if (!png) {
    show_launcher_icon(window);
    return true;
  }
  GdkPixbuf* pixbuf = read_png(png->data(), png->size());
  if (!pixbuf) return false;
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
  return true;
}

// Without a GPU render node (/dev/dri/renderD*: a virtual machine, Xvfb) GL is software only.
// WebKit's DMA-BUF renderer then draws with software GL and hands every frame over between the
// processes: under Xvfb that more than half again the web process's CPU time up to Home drawn.
// Its other renderer is asked for instead, unless the variable is set already (either way).
constexpr const char* kDmabufRendererVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";

bool has_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir))
    found = found || g_str_has_prefix(name, "renderD");
  g_dir_close(dir);
  return found;
}

// True when it set the variable. It is only for the web processes' start: it goes again once
// the page has loaded, so that the programs this one starts (builds, the game) do not get it.
// Nothing else in this program sets a variable, so it is the environment's last entry and
// taking it off moves no other entry under a thread that reads one.
bool ask_for_plain_renderer_without_gpu() {
  if (g_getenv(kDmabufRendererVariable) || has_render_node()) return false;
  return g_setenv(kDmabufRendererVariable, "1", FALSE);
}

void forget_renderer_variable(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_unsetenv(kDmabufRendererVariable);
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(forget_renderer_variable),
                                       nullptr);
}

struct Shell {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<Bridge> bridge;
  MainThread main_thread;

  ~Shell() {
    bridge.reset();
    if (view) g_object_unref(view);
  }
};

WebKitWebView* make_view(bool automation) {
  WebKitWebContext* context = webkit_web_context_new();
  register_app_scheme(context);
  webkit_web_context_set_automation_allowed(context, automation);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "is-controlled-by-automation", automation, nullptr));
  g_object_unref(context);  // the view holds it
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, automation);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(web_process_ended), nullptr);
  if (automation)
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), view);
  return view;
}

// The page starts loading before the window is built and shown, so that the web process starts
// while this one is still busy. No message of the page is handled before the main loop runs, by
// which time every command is bound and the start-up values are set.
Result<std::unique_ptr<Shell>> build_shell(App& app, bool automation) {
  // Before GTK has threads of its own.
  const bool renderer_variable_set = ask_for_plain_renderer_without_gpu();
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  if (!asset("index.html")) return fail("the page (index.html) is not embedded in this build");
  auto shell = std::make_unique<Shell>();
  shell->view = WEBKIT_WEB_VIEW(g_object_ref_sink(make_view(automation)));
  if (renderer_variable_set)
    g_signal_connect(shell->view, "load-changed", G_CALLBACK(forget_renderer_variable), nullptr);
  shell->bridge = std::make_unique<Bridge>(app, shell->view);
  webkit_web_view_load_uri(shell->view, kStartPage);

  shell->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(shell->window);
  gtk_window_set_title(window, kTitle);
  set_window_icon(window, std::nullopt);
  gtk_window_set_default_size(window, kWidth, kHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  g_signal_connect(shell->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  g_signal_connect(shell->view, "close", G_CALLBACK(close_window), shell->window);
  gtk_container_add(GTK_CONTAINER(shell->window), GTK_WIDGET(shell->view));

  app.services.on_main = [main = &shell->main_thread](std::function<void()> job) {
    main->post(std::move(job));
  };
  app.services.set_dock_icon = [window](const std::optional<std::string>& png) {
    return set_window_icon(window, png);
  };
  app.services.quit = [main = &shell->main_thread] { main->post([] { gtk_main_quit(); }); };
  add_dialog_commands(app.registry, window);
  if (automation) add_debug_commands(app.registry, *shell->bridge);
  gtk_widget_show_all(shell->window);
  return shell;
}

}  // namespace

int window_runner(const Args& args, const std::optional<std::string>& game) {
  App app;
  assemble(app);
  const bool game_ok = window_game(app, game, has_flag(args, "--play"));
  auto shell = build_shell(app, has_flag(args, "--automation"));
  if (!shell) {
    fmt::print(stderr, "error while running the launcher: {}\n", shell.error());
    return 1;
  }
  start_up(app, args, game_ok);
  gtk_main();
  (*shell)->main_thread.loop_ended();
  end_of_run(app);
  (*shell)->bridge->shut_down();
  return 0;
}

}  // namespace ec
