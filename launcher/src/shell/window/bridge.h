#pragma once
// Page-to-native calls and native-to-page events for the window.
//
// Calls: the page posts {cmd, args} to the script message handler "ipc" and gets a Promise of
// {ok: value} or {error: text}. "main" commands run on the GTK main thread, the others on the
// worker pool; every reply is given on the main thread.
// Events: any thread emits; events queue here and one idle callback per main-loop drain hands
// the whole batch to the page's window.__ecEvents([{name, payload}, ...]); the next batch
// waits until the page has taken the last one.
// WebKit and JSC objects are touched on the main thread only.

#include <webkit2/webkit2.h>

#include <atomic>
#include <mutex>
#include <string>

#include "core/app.h"
#include "shell/worker_pool.h"

namespace ec {

class Bridge {
 public:
  Bridge(App& app, WebKitWebView* view);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Stops taking events and calls, runs the calls already started, and gives their replies.
  // Call on the main thread once the main loop has ended.
  void shut_down();

  // When the page's first call arrived (CLOCK_BOOTTIME seconds, 0 before any) and its command.
  struct FirstCall {
    double boot_seconds = 0;      // CLOCK_BOOTTIME when its message came
    double answered_seconds = 0;  // and when its answer was given
    std::string command;
  };
  FirstCall first_call() const { return first_call_; }  // main thread only

 private:
  struct Call;
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  void start(Call* call);
  static gboolean run_on_main(gpointer call);
  static gboolean give_reply(gpointer call);
  static void drop_call(gpointer call);

  void queue_event(const std::string& name, const Value& payload);
  static gboolean drain_events(gpointer self);
  static void drain_done(GObject* view, GAsyncResult* result, gpointer self);

  App& app_;
  WebKitWebView* view_;
  WebKitUserContentManager* content_;
  gulong message_handler_ = 0;
  int events_subscription_ = 0;
  WorkerPool workers_;

  std::mutex events_mutex_;
  std::string events_;  // the JSON objects of the queued events, comma separated
  bool drain_scheduled_ = false;
  // One evaluation at a time: while the page works through a batch, the next one grows.
  bool drain_in_flight_ = false;
  GCancellable* drains_ = g_cancellable_new();  // cancelled on shut-down
  std::atomic<bool> closed_ = false;
  FirstCall first_call_;
};

}  // namespace ec
