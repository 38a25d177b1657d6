#include "shell/window/bridge.h"

#include <fmt/format.h>

#include <time.h>

#include <memory>

#include "shell/dispatch.h"
#include "shell/window/js_value.h"

namespace ec {
using nlohmann::json;

namespace {

constexpr unsigned kWorkerThreads = 4;
// Must equal the detail after "::" in the signal name connected in the constructor, or messages
// would not reach on_message.
constexpr const char* kHandlerName = "ipc";

// Compact output; invalid UTF-8 is replaced instead of making dump throw.
std::string dump(const Value& v) { return v.dump(-1, ' ', false, Value::error_handler_t::replace); }

// The message as {cmd, args}: the command name and its arguments ({} when absent).
Result<std::pair<std::string, json>> read_message(JSCValue* message) {
  constexpr const char* kShape = "the message must be {cmd: text, args: object}";
  if (!jsc_value_is_object(message)) return fail(kShape);
  char* text = jsc_value_to_json(message, 0);
  if (!text) return fail(kShape);
  // With exceptions off, a parse failure gives a discarded value, which the is_object test below
  // rejects.
  json body = json::parse(text, nullptr, false);
  g_free(text);
  if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string()) return fail(kShape);
  // The default covers only an absent key, so an explicit null needs the next line: {"cmd":"x"}
  // and {"cmd":"x","args":null} both end with {}. Other types pass through unchanged.
  json args = body.value("args", json::object());
  if (args.is_null()) args = json::object();
  return std::pair{body["cmd"].get<std::string>(), std::move(args)};
}

// CLOCK_BOOTTIME also counts time spent suspended and is the same clock for every process, so
// readings from different processes can be compared.
double boot_seconds() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Reads the name straight from the script value, so it works before the message is validated; a
// non-object message or a non-text cmd gives "".
std::string message_command(JSCValue* message) {
  if (!jsc_value_is_object(message)) return "";
  JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
  std::string name;
  if (jsc_value_is_string(cmd)) {
    char* text = jsc_value_to_string(cmd);
    name = text;
    g_free(text);
  }
  g_object_unref(cmd);
  return name;
}

}  // namespace

// One call from the page, from its message until its reply is given.
struct Bridge::Call {
  // The call holds its own references to the reply and the context because it outlives the signal
  // handler that received them. One thread at a time uses it: main, perhaps a worker, then main
  // again.
  Bridge* bridge;
  WebKitScriptMessageReply* reply;
  JSCContext* context;  // the message's own context: replies are built in it
  const Command* command = nullptr;
  json args;
  CallResult result{Outcome::Ok, Value()};
  bool first = false;  // the page's first call

  Call(Bridge* b, WebKitScriptMessageReply* r, JSCContext* c)
      : bridge(b),
        reply(webkit_script_message_reply_ref(r)),
        context(JSC_CONTEXT(g_object_ref(c))) {}
  ~Call() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  void answer() {
    Value body = result.outcome == Outcome::Ok ? Value{{"ok", std::move(result.value)}}
                                               : Value{{"error", std::move(result.value)}};
    // Built as a value here rather than sent as JSON text to be parsed: a status with its art
    // is megabytes, and its text would be written and read again on this thread.
    JSCValue* value = to_js(context, body);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    if (first) bridge->first_call_.answered_seconds = boot_seconds();
  }
};

Bridge::Bridge(App& app, WebKitWebView* view)
    : app_(app),
      view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
      content_(WEBKIT_USER_CONTENT_MANAGER(
          g_object_ref(webkit_web_view_get_user_content_manager(view)))),
      workers_(kWorkerThreads) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName,
                                                                         nullptr);
  message_handler_ = g_signal_connect(content_, "script-message-with-reply-received::ipc",
                                      G_CALLBACK(on_message), this);
  events_subscription_ =
      app_.events.subscribe([this](const std::string& n, const Value& p) { queue_event(n, p); });
}

Bridge::~Bridge() {
  shut_down();
  g_object_unref(drains_);
  g_object_unref(content_);
  g_object_unref(view_);
}

// Safe to repeat: the exchange lets only the first caller through, so the destructor may follow an
// explicit call. Events and messages are cut off before the workers finish, and the loop below
// runs last because queued callbacks hold raw pointers to this bridge.
void Bridge::shut_down() {
  if (closed_.exchange(true)) return;
  app_.events.unsubscribe(events_subscription_);
  g_cancellable_cancel(drains_);
  g_signal_handler_disconnect(content_, message_handler_);
  webkit_user_content_manager_unregister_script_message_handler(content_, kHandlerName);
  workers_.finish();
  // Deliver what the workers handed back (replies, a last event drain) before this goes away.
  // Bounded, since WebKit may keep sources of its own ready.
  for (int i = 0; i < 10000 && g_main_context_pending(nullptr); ++i)
    g_main_context_iteration(nullptr, FALSE);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self) {
  auto* bridge = static_cast<Bridge*>(self);
  auto call = std::make_unique<Call>(bridge, reply, jsc_value_get_context(message));
  // Zero marks that no call has arrived yet; the first one is recorded even if it is then
  // rejected.
  if (bridge->first_call_.boot_seconds == 0) {
    bridge->first_call_ = {boot_seconds(), 0, message_command(message)};
    call->first = true;
  }
  auto parsed = read_message(message);
  if (!parsed) {
    call->result = {Outcome::BadRequest, Value(parsed.error())};
    call->answer();
    return TRUE;
  }
  auto command = check_call(bridge->app_, parsed->first, parsed->second);
  if (!command) {
    call->result = {Outcome::BadRequest, Value(command.error())};
    call->answer();
    return TRUE;
  }
  call->command = *command;
  call->args = std::move(parsed->second);
  // Ownership passes to the main loop source, whose destroy notify, drop_call, deletes the call.
  // The early returns above leave that to the unique_ptr.
  bridge->start(call.release());
  return TRUE;
}

void Bridge::start(Call* call) {
  if (call->command->runs == Runs::Main) {
    // Outside the signal emission, so a command may run a modal dialog.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_on_main, call, drop_call);
    return;
  }
  workers_.post([call] {
    call->result = run_checked(call->bridge->app_, *call->command, call->args);
    // Script objects belong to the main thread, so the worker only stores the result and lets the
    // main loop answer.
    g_idle_add_full(G_PRIORITY_DEFAULT, give_reply, call, drop_call);
  });
}

gboolean Bridge::run_on_main(gpointer data) {
  auto* call = static_cast<Call*>(data);
  call->result = run_checked(call->bridge->app_, *call->command, call->args);
  call->answer();
  return G_SOURCE_REMOVE;
}

gboolean Bridge::give_reply(gpointer data) {
  static_cast<Call*>(data)->answer();
  return G_SOURCE_REMOVE;
}

void Bridge::drop_call(gpointer data) { delete static_cast<Call*>(data); }

// Two events leave the buffer as {"name":"a","payload":1},{"name":"b","payload":2}, without
// brackets. Payloads are serialized before the lock is taken, so threads wait only for the
// appending.
void Bridge::queue_event(const std::string& name, const Value& payload) {
  // Names repeat (a child's lines come as a run of one event), so keep the last one's JSON.
  thread_local std::string last_name, last_name_json;
  if (name != last_name || last_name_json.empty()) {
    last_name = name;
    last_name_json = dump(Value(name));
  }
  const std::string payload_json = dump(payload);
  std::lock_guard lock(events_mutex_);
  if (!events_.empty()) events_ += ',';
  events_ += "{\"name\":";
  events_ += last_name_json;
  events_ += ",\"payload\":";
  events_ += payload_json;
  events_ += '}';
  // One drain at a time: events arriving meanwhile gather in the buffer, and drain_done schedules
  // the next batch.
  if (drain_scheduled_ || drain_in_flight_) return;
  drain_scheduled_ = true;
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, drain_events, this, nullptr);
}

gboolean Bridge::drain_events(gpointer self) {
  auto* bridge = static_cast<Bridge*>(self);
  std::string batch;
  {
    std::lock_guard lock(bridge->events_mutex_);
    batch.swap(bridge->events_);
    bridge->drain_scheduled_ = false;
    // Once closed, the batch is dropped rather than sent to the page.
    bridge->drain_in_flight_ = !batch.empty() && !bridge->closed_;
    if (!bridge->drain_in_flight_) return G_SOURCE_REMOVE;
  }
  // The batch goes over as one JSON text: JSON.parse takes a large batch far faster than the
  // script parser takes the same array as a literal. Events that arrive before the page has
  // defined its hook are dropped, as for a browser that has not opened its event stream yet.
  static constexpr char kDeliver[] =
      "if (typeof window.__ecEvents === 'function') window.__ecEvents(JSON.parse(events));";
  batch.insert(0, 1, '[');
  batch += ']';
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  // The key becomes the variable `events` inside the script. The variant takes over the g_strndup
  // copy and frees it.
  g_variant_dict_insert_value(&arguments, "events",
                              g_variant_new_take_string(g_strndup(batch.data(), batch.size())));
  webkit_web_view_call_async_javascript_function(
      bridge->view_, kDeliver, gssize(sizeof kDeliver - 1), g_variant_dict_end(&arguments), nullptr,
      nullptr, bridge->drains_, drain_done, bridge);
  return G_SOURCE_REMOVE;
}

void Bridge::drain_done(GObject* view, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                              result, &error))
    g_object_unref(value);
  // Must come before any use of self, which may already be dangling after a cancel.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;  // shut down: the bridge may be gone
  }
  auto* bridge = static_cast<Bridge*>(self);
  if (error) {
    fmt::print(stderr, "[launcher] events not delivered to the page: {}\n", error->message);
    g_error_free(error);
  }
  std::lock_guard lock(bridge->events_mutex_);
  // A failed batch is not sent again; delivery goes on with whatever has gathered since.
  bridge->drain_in_flight_ = false;
  if (bridge->events_.empty() || bridge->drain_scheduled_) return;
  bridge->drain_scheduled_ = true;
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, drain_events, bridge, nullptr);
}

}  // namespace ec
