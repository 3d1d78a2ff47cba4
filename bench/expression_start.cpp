// Start-up with a configuration of many heavy filename expressions: 100 rules, each with 20
// "matches" conditions of .{1,1000} (valid, and within the compiled-size limit, but tens of
// milliseconds to compile). The time from opening the profile to the engine's first pass is
// printed beside the same start with the conditions as "contains", in the same run. The profile
// is written in a child process, so no expression compiled there is kept in this one.
//
// Usage: expression_start

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench_engine.hpp"

namespace {

using namespace std::chrono_literals;
constexpr int kRules = 100;
constexpr int kConditions = 20;

model::Config heavy_config(const bench::Setup& setup, model::TextOperator op) {
  model::Config config = setup.config();
  config.rules.clear();
  for (int r = 0; r < kRules; ++r) {
    model::Rule rule = setup.rule;
    rule.id = model::random_uuid();
    rule.name = "Heavy " + std::to_string(r);
    rule.match_mode = model::MatchMode::Any;
    rule.conditions.clear();
    for (int c = 0; c < kConditions; ++c) {
      rule.conditions.push_back(model::Condition{model::Condition::Name{.op = op, .value = ".{1,1000}"}});
    }
    config.rules.push_back(std::move(rule));
  }
  return config;
}

// Seconds from opening the profile until the worker has published its first pass.
double start_seconds(model::TextOperator op) {
  bench::Scratch scratch;
  const bench::Setup setup(scratch);
  const pid_t child = ::fork();
  if (child < 0) std::abort();
  if (child == 0) {
    auto store = store::Store::open(scratch.profile());
    if (!store) bench::check(std::unexpected(store.error()));
    bench::check(store->save(heavy_config(setup, op)));
    std::_Exit(0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();

  const auto began = std::chrono::steady_clock::now();
  auto started = engine::AppState::start(scratch.profile(), false);
  if (!started) bench::check(std::unexpected(started.error()));
  auto state = *started;
  for (;;) {
    auto snapshot = state->snapshot();
    if (!snapshot) bench::check(std::unexpected(snapshot.error()));
    if (snapshot->status.last_scan) break;
    if (std::chrono::steady_clock::now() - began > 600s) std::abort();
    std::this_thread::sleep_for(5ms);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  bench::check(state->shutdown());
  return seconds;
}

}  // namespace

int main() {
  const double contains = start_seconds(model::TextOperator::Contains);
  const double matches = start_seconds(model::TextOperator::Matches);
  std::printf(
      "start to the first pass, %d rules x %d \"matches\" conditions of .{1,1000}: %.3f s; the same rules with "
      "\"contains\": %.3f s; %.1f x (goal within 2 s)\n",
      kRules, kConditions, matches, contains, matches / contains);
  return 0;
}
