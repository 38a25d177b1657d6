// The calls the settings and controls pages make on every change, warm, through the command
// registry: launch_preview (port folder set, and found by the search) and get_input_map, beside
// get_settings, the cheapest call the page makes. Aim: instant (well under a frame, 16 ms).
#include <benchmark/benchmark.h>

#include <memory>

#include "core/app.h"
#include "core/paths.h"
#include "input/input_file.h"
#include "play/commands_play.h"
#include "support/standin_host.h"
#include "support/standin_port.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A HOME with written settings and controls file, a stand-in Mac with ffmpeg, a built port.
struct World {
  ec::test::TempDir dir;
  ec::test::EnvVar home{"HOME", (dir / "home").string()};
  ec::test::StandinHost host{dir / "mac", ec::test::StandinOptions{true, true, {"ffmpeg"}}};
  ec::test::EnvVar root{"EC_HOST_ROOT", host.root().string()};
  ec::test::EnvVar port_var{"EC_ROOT", (dir / "port").string()};
  std::unique_ptr<ec::App> app;

  World() {
    ec::test::write_standin_builds(dir / "port");
    ec::Settings st;
    st.mouseSens = 1.5f;
    st.extraEnv = "PS3_AA=smaa\nexport PS3_NOTE=\"a b\"\n";
    (void)ec::write_settings(st);
    (void)ec::sync_input_map(ec::input_map_path(), st);
    app = std::make_unique<ec::App>();
    ec::bind_core_commands(app->registry);
    ec::bind_launch_commands(*app);
  }

  json settings_arg(bool port_set) const {
    ec::Settings st = ec::load_settings_file();
    if (port_set) st.portDir = (dir / "port").string();
    return json{{"settings", json::parse(ec::settings_to_json(st).dump())}};
  }

  void call(benchmark::State& state, const std::string& name, const json& args) {
    for (auto _ : state) {
      auto result = app->registry.call(*app, name, args);
      if (!result) state.SkipWithError(result.error().c_str());
      benchmark::DoNotOptimize(result);
    }
  }
};

World& world() {
  static World w;
  return w;
}

void BM_GetSettings(benchmark::State& state) {
  world().call(state, "get_settings", json::object());
}
BENCHMARK(BM_GetSettings)->Unit(benchmark::kMicrosecond);

void BM_LaunchPreviewPortSet(benchmark::State& state) {
  world().call(state, "launch_preview", world().settings_arg(true));
}
BENCHMARK(BM_LaunchPreviewPortSet)->Unit(benchmark::kMicrosecond);

void BM_LaunchPreviewPortSearched(benchmark::State& state) {
  world().call(state, "launch_preview", world().settings_arg(false));
}
BENCHMARK(BM_LaunchPreviewPortSearched)->Unit(benchmark::kMicrosecond);

void BM_GetInputMap(benchmark::State& state) {
  world().call(state, "get_input_map", json::object());
}
BENCHMARK(BM_GetInputMap)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
