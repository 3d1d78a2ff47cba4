// Reading a large stored configuration: the strict text reader against the command bridge's
// path (parsing into a value, then reading the value).

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "model/config.hpp"

namespace {

// Builds one folder and the given number of rules, each with the same four conditions and three
// actions, so the written text grows about linearly with the argument. Rule ids differ only in
// their last group: 100000000000 + i stays twelve digits at the sizes run here, so i = 7 gives
// "…-100000000007".
model::Config large_config(int rules) {
  model::Config config;
  config.folders.push_back({"6f1c2b9e-0d4a-4c3e-9a51-2f7d8e6b1a20", "Downloads", "/home/u/Downloads", true});
  for (int i = 0; i < rules; ++i) {
    model::Rule rule;
    rule.id = "0b8d7c62-54e1-4f0a-8c2d-" + std::to_string(100000000000 + i);
    rule.folder_id = config.folders[0].id;
    rule.name = "Rule number " + std::to_string(i);
    rule.conditions = {{model::Condition::Name{model::TextOperator::Matches, "^inv[0-9]+", false}},
                       {model::Condition::Extension{"pdf, jpg, png"}},
                       {model::Condition::Size{model::NumberOperator::GreaterThan, 10485760}},
                       {model::Condition::ModifiedAge{model::NumberOperator::LessThan, 30.5}}};
    rule.actions = {{model::Action::Rename{"{name}-{date}"}},
                    {model::Action::Copy{"/home/u/Backup"}},
                    {model::Action::Move{"/home/u/Invoices"}}};
    config.rules.push_back(rule);
  }
  return config;
}

void BM_ReadText(benchmark::State& state) {
  // The text is written once, outside the timed loop, so only the reading is measured.
  const std::string text = large_config(static_cast<int>(state.range(0))).to_json();
  for (auto _ : state) {
    // Reads the text directly, with no separate parse step.
    auto config = model::Config::read_text(text);
    benchmark::DoNotOptimize(config);
  }
  // Throughput in bytes is iterations times the text length; both benchmarks read the same text
  // for the same argument, so their rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadText)->Arg(10)->Arg(1000);

void BM_ParseThenReadValue(benchmark::State& state) {
  const std::string text = large_config(static_cast<int>(state.range(0))).to_json();
  for (auto _ : state) {
    // The parse into nlohmann::json sits inside the loop, so this path's time covers parsing and
    // reading the value together.
    auto config = model::Config::read_value(nlohmann::json::parse(text));
    benchmark::DoNotOptimize(config);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
// Both paths run at 10 and 1,000 rules.
BENCHMARK(BM_ParseThenReadValue)->Arg(10)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
