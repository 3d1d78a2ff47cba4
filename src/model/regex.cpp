#include "model/regex.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "model/plain_mutex.hpp"

namespace model {

namespace {

// RE2 gives two thirds of max_mem to the forward program; from that it subtracts its program
// header and divides the rest into 8-byte instructions. This budget admits a forward program of
// exactly kNameExpressionMaxBytes bytes (131,072 instructions) and refuses one instruction more,
// as measured against the installed RE2 (see the regex tests). What is left over, for a small
// expression, is the DFA cache; a DFA that runs out falls back to the NFA, which is slower but
// gives the same answers.
constexpr int64_t kMaxMem = 1'573'512;

using Outcome = Result<std::shared_ptr<const re2::RE2>>;

Outcome compile(std::string_view pattern, bool case_sensitive) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_case_sensitive(case_sensitive);
  options.set_log_errors(false);
  options.set_max_mem(kMaxMem);
  auto expression = std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (expression->ok()) return expression;
  if (expression->error_code() == RE2::ErrorPatternTooLarge)
    return fail(fmt::format("{} (compiled size limit {} bytes)", expression->error(), kNameExpressionMaxBytes));
  return fail(expression->error());
}

// The outcomes kept, most recently used first. A refusal weighs nothing against the byte bound.
class OutcomeCache {
 public:
  std::optional<Outcome> find(const std::string& key) {
    MutexHold hold(mutex_);
    auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, found->second);
    return found->second->outcome;
  }

  void keep(std::string key, const Outcome& outcome) {
    const int64_t bytes = outcome ? static_cast<int64_t>((*outcome)->ProgramSize()) * 8 : 0;
    MutexHold hold(mutex_);
    if (index_.contains(key)) return;  // another thread compiled it meanwhile
    order_.push_front(Entry{key, outcome, bytes});
    index_.emplace(std::move(key), order_.begin());
    bytes_ += bytes;
    while (order_.size() > kNameExpressionCacheEntries || (bytes_ > kNameExpressionCacheBytes && order_.size() > 1)) {
      bytes_ -= order_.back().bytes;
      index_.erase(order_.back().key);
      order_.pop_back();
    }
  }

 private:
  struct Entry {
    std::string key;
    Outcome outcome;
    int64_t bytes;
  };
  PlainMutex mutex_;
  std::list<Entry> order_ QUORREL_GUARDED_BY(mutex_);
  std::unordered_map<std::string, std::list<Entry>::iterator> index_ QUORREL_GUARDED_BY(mutex_);
  int64_t bytes_ QUORREL_GUARDED_BY(mutex_) = 0;
};

OutcomeCache& cache() {
  static OutcomeCache* kept = new OutcomeCache();  // never destroyed: threads may compile during exit
  return *kept;
}

}  // namespace

Result<std::shared_ptr<const re2::RE2>> compile_name_expression(std::string_view pattern, bool case_sensitive) {
  std::string key = (case_sensitive ? "s:" : "i:") + std::string(pattern);
  if (auto kept = cache().find(key)) return std::move(*kept);
  // Compiled outside the lock, so one slow expression does not hold up every other caller.
  Outcome outcome = compile(pattern, case_sensitive);
  cache().keep(std::move(key), outcome);
  return outcome;
}

}  // namespace model
