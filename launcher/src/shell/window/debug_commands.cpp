/*
 * Registers commands that let automation drive the window's paths from the page: a burst of
 * events, a long-lived child process, a value echoed through the reply conversion, and the timing
 * of the first call. Each handler returns a Value or a failure, which the bridge turns into the
 * page's ok or error reply. The bridge is captured by reference, so it must outlive the registered
 * commands.
 */
#include "shell/window/debug_commands.h"

#include "core/app.h"
#include "util/process.h"

namespace ec {
using nlohmann::json;

void add_debug_commands(Registry& registry, const Bridge& bridge) {
  using T = ArgType;
  registry.add({"dev_emit",
                {{"name", T::Text}, {"payload", T::Any, true}, {"count", T::Int, true}},
                Runs::Worker,
                [](App& app, const json& args) -> Result<Value> {
                  const std::string name = args["name"];
                  // Arguments and events use different JSON types, so the payload crosses as text,
                  // once before the loop; an absent payload becomes null.
                  const Value payload = Value::parse(args.value("payload", json()).dump());
                  const auto count = args.contains("count") && !args["count"].is_null()
                                         ? args["count"].get<uint64_t>()
                                         : uint64_t{1};
                  // A count of 0 emits nothing yet still succeeds.
                  for (uint64_t i = 0; i < count; ++i) app.events.emit(name, payload);
                  return Value(nullptr);
                }});
  registry.add(
      {"dev_start_build_child", {}, Runs::Main, [](App& app, const json&) -> Result<Value> {
         // setsid, started as a fresh child, makes itself the group leader and then
         // becomes sleep, so the id is the group's.
         auto pid = spawn_detached({"setsid", "sleep", "600"});
         // A failed start returns before build_pid is touched, so the earlier id stays.
         if (!pid) return fail(pid.error());
         app.state.build_pid.set(*pid);
         return Value(*pid);
       }});
  registry.add({"dev_echo",
                {{"value", T::Any, true}, {"bytes", T::Any, true}},
                Runs::Main,
                [](App&, const json& args) -> Result<Value> {
                  // The value back as the page sent it; `bytes` (numbers 0-255) back as the text
                  // of exactly those bytes, UTF-8 or not.
                  if (!args.contains("bytes") || args["bytes"].is_null())
                    return Value::parse(args.value("value", json()).dump());
                  std::string text;
                  for (const json& byte : args["bytes"]) {
                    if (!byte.is_number_unsigned() || byte.get<unsigned>() > 255)
                      return fail("dev_echo: bytes must be numbers from 0 to 255");
                    // Bytes are appended unchecked, so [72, 255] gives "H" and a byte that is not
                    // UTF-8, which to_js mends when the reply is built.
                    text += char(byte.get<unsigned>());
                  }
                  return Value(text);
                }});
  // Runs on the main thread because first_call() may only be read there. If this is itself the
  // first call, answeredSeconds is still 0, as it is set after the reply is given.
  registry.add({"dev_first_call", {}, Runs::Main, [&bridge](App&, const json&) -> Result<Value> {
                  auto first = bridge.first_call();
                  return Value{{"bootSeconds", first.boot_seconds},
                               {"answeredSeconds", first.answered_seconds},
                               {"command", first.command}};
                }});
}

}  // namespace ec
