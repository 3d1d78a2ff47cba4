#include "desktop/bridge.hpp"

#include <jsc/jsc.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

#include "desktop/dialogs.hpp"
#include "desktop/scheme.hpp"
#include "fmt/format.h"

namespace desktop {

namespace {

using nlohmann::json;

constexpr const char* kHandlerName = "quorrel";

// Runs `work` on the main thread, from any thread.
void on_main_thread(std::function<void()> work) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void log_snapshot_answer(bool log, bool sent) {
  if (!log) return;
  std::fprintf(stderr, "quorrel: answer get_snapshot %s at %lld ms\n", sent ? "changed" : "unchanged",
               static_cast<long long>(g_get_monotonic_time() / 1000));
}

// One pending reply: answered exactly once, on the main thread, then released.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    if (reply_) {
      webkit_script_message_reply_return_error_message(reply_, "The command ended without an answer.");
      webkit_script_message_reply_unref(reply_);
    }
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const Answer& answer) {
    if (!reply_) return;
    if (answer.ok) {
      JSCValue* value = jsc_value_new_string(context_, answer.text.c_str());
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply_, answer.text.c_str());
    }
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
  }

  // A snapshot answer for a page that holds the snapshot tagged `known`: the text goes only when
  // it is not the one the page was last given under that tag. Returns whether it went.
  bool answer_tagged(const Answer& answer, ShownSnapshot& shown, uint64_t known) {
    if (!answer.ok) {
      this->answer(answer);
      return true;
    }
    if (shown.tag == 0 || shown.text != answer.text) {
      shown.text = answer.text;
      ++shown.tag;
    }
    if (!reply_) return false;
    const bool send_text = known != shown.tag;
    JSCValue* value = jsc_value_new_object(context_, nullptr, nullptr);
    JSCValue* tag = jsc_value_new_number(context_, static_cast<double>(shown.tag));
    jsc_value_object_set_property(value, "tag", tag);
    g_object_unref(tag);
    if (send_text) {
      JSCValue* text = jsc_value_new_string(context_, answer.text.c_str());
      jsc_value_object_set_property(value, "text", text);
      g_object_unref(text);
    }
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
    return send_text;
  }

  // Answers from any thread: the answer goes to the main thread first, where `deliver` gives it.
  using Deliver = std::function<void(std::shared_ptr<PendingReply>, const Answer&)>;
  static void post(std::shared_ptr<PendingReply> reply, Answer answer, Deliver deliver = nullptr) {
    on_main_thread([reply = std::move(reply), answer = std::move(answer), deliver = std::move(deliver)]() mutable {
      if (deliver) {
        deliver(std::move(reply), answer);
      } else {
        reply->answer(answer);
      }
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace

// The polling's snapshot reads ("wait": true) that would only tell the page what it holds already.
// Instead of the page asking every 2500 ms, which wakes its script engine and collector each time
// for nothing, the shell keeps such a read and looks at the snapshot itself at the same pace (a
// kept text, so a look costs a comparison), and answers the read once the snapshot changed or a
// read failed, after kLongestHold at the latest, and at once when the window is unmapped (hidden
// or minimised), so that no answer wakes a page nobody sees. Main thread.
class HeldReads : public std::enable_shared_from_this<HeldReads> {
 public:
  HeldReads(CommandDispatch dispatch, std::shared_ptr<ShownSnapshot> shown, bool log)
      : dispatch_(std::move(dispatch)), shown_(std::move(shown)), log_(log) {}
  ~HeldReads() { stop(); }
  HeldReads(const HeldReads&) = delete;
  HeldReads& operator=(const HeldReads&) = delete;

  static constexpr guint kLookMilliseconds = 2500;
  // Longer than the engine's reconciliation interval, whose pass changes the snapshot (its time),
  // so that an idle window is woken once a minute by news rather than twice.
  static constexpr gint64 kLongestHold = 65 * G_USEC_PER_SEC;

  // Gives the answer of a read from a page holding the snapshot tagged `known`, or keeps the read
  // when `wait` is set and the answer is that very snapshot.
  void deliver(std::shared_ptr<PendingReply> reply, uint64_t known, bool wait, const Answer& answer) {
    if (wait && answer.ok && holds(known, answer)) {
      reads_.push_back({std::move(reply), known, g_get_monotonic_time()});
      if (timer_ == 0) timer_ = g_timeout_add(kLookMilliseconds, on_timer, this);
      return;
    }
    give(*reply, known, answer);
  }

  // The window was unmapped: every kept read is answered with what its page holds.
  void release() {
    for (Held& read : std::exchange(reads_, {})) give(*read.reply, read.known, {true, shown_->text});
    stop_timer();
  }

  // The bridge goes: kept reads end without an answer (their replies say so).
  void stop() {
    stop_timer();
    reads_.clear();
  }

 private:
  struct Held {
    std::shared_ptr<PendingReply> reply;
    uint64_t known = 0;
    gint64 since = 0;
  };

  // True when `answer` is the snapshot the page holding `known` was last given.
  bool holds(uint64_t known, const Answer& answer) const {
    return shown_->tag != 0 && known == shown_->tag && shown_->text == answer.text;
  }

  void give(PendingReply& reply, uint64_t known, const Answer& answer) {
    bool sent = reply.answer_tagged(answer, *shown_, known);
    if (answer.ok) log_snapshot_answer(log_, sent);
  }

  static gboolean on_timer(gpointer self) {
    static_cast<HeldReads*>(self)->look();
    return G_SOURCE_CONTINUE;
  }

  void look() {
    if (looking_) return;
    looking_ = true;
    dispatch_("get_snapshot", nlohmann::json::object(), [weak = weak_from_this()](Answer answer) {
      on_main_thread([weak, answer = std::move(answer)] {
        if (auto self = weak.lock()) self->looked(answer);
      });
    });
  }

  void looked(const Answer& answer) {
    looking_ = false;
    const gint64 now = g_get_monotonic_time();
    std::vector<Held> kept;
    for (Held& read : std::exchange(reads_, {})) {
      if (answer.ok && holds(read.known, answer) && now - read.since < kLongestHold) {
        kept.push_back(std::move(read));
      } else {
        give(*read.reply, read.known, answer);
      }
    }
    reads_ = std::move(kept);
    if (reads_.empty()) stop_timer();
  }

  void stop_timer() {
    if (timer_ != 0) g_source_remove(timer_);
    timer_ = 0;
  }

  CommandDispatch dispatch_;
  std::shared_ptr<ShownSnapshot> shown_;
  bool log_;
  std::vector<Held> reads_;
  guint timer_ = 0;
  bool looking_ = false;
};

std::string refused_command_text(std::string_view name) {
  return fmt::format("The command {} is not available to the Quorrel window; nothing was run.",
                     json(std::string(name)).dump(-1, ' ', false, json::error_handler_t::replace));
}

Bridge::Bridge(GtkWindow* window, WebKitWebView* view, WebKitUserContentManager* manager, const AppContext& context,
               CommandDispatch dispatch)
    : window_(window), view_(view), manager_(manager), context_(context), dispatch_(std::move(dispatch)) {
  log_commands_ = g_getenv("QUORREL_LOG_COMMANDS") != nullptr;
  held_ = std::make_shared<HeldReads>(dispatch_, shown_, log_commands_);
  handler_ = g_signal_connect(manager_, "script-message-with-reply-received::quorrel", G_CALLBACK(on_message), this);
  unmapped_ = g_signal_connect(window_, "unmap-event", G_CALLBACK(on_unmap), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_, kHandlerName, nullptr);
}

Bridge::~Bridge() {
  webkit_user_content_manager_unregister_script_message_handler(manager_, kHandlerName);
  g_signal_handler_disconnect(manager_, handler_);
  g_signal_handler_disconnect(window_, unmapped_);
  held_->stop();
}

gboolean Bridge::on_unmap(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<Bridge*>(self)->held_->release();
  return FALSE;
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
  static_cast<Bridge*>(self)->handle(value, reply);
  return TRUE;
}

void Bridge::handle(JSCValue* value, WebKitScriptMessageReply* webkit_reply) {
  auto reply = std::make_shared<PendingReply>(webkit_reply, jsc_value_get_context(value));
  // The manager belongs to the main window's view alone; its page must be the application's.
  if (!is_app_uri(webkit_web_view_get_uri(view_))) {
    return reply->answer({false, "Quorrel answers only its own page."});
  }
  char* text = jsc_value_to_json(value, 0);
  if (!text) return reply->answer({false, "The message from the page is not a JSON value."});
  auto request = parse_request(text);
  g_free(text);
  if (!request) return reply->answer({false, request.error()});

  const std::string& name = request->command;
  if (log_commands_) {
    std::fprintf(stderr, "quorrel: command %s at %lld ms\n", name.c_str(),
                 static_cast<long long>(g_get_monotonic_time() / 1000));
  }
  if (CommandHost::is_command(name)) {
    PendingReply::Deliver deliver;
    if (name == "get_snapshot" && request->known) {
      deliver = [held = std::weak_ptr<HeldReads>(held_), known = *request->known, wait = request->wait](
                    std::shared_ptr<PendingReply> to, const Answer& answer) {
        if (auto reads = held.lock()) reads->deliver(std::move(to), known, wait, answer);
      };
    }
    // The callback gives its reference away, so the reply is released on the main thread.
    dispatch_(name, request->args, [reply, deliver = std::move(deliver)](Answer answer) mutable {
      PendingReply::post(std::move(reply), std::move(answer), std::move(deliver));
    });
    return;
  }
  bool open = name == "dialog_open";
  if ((open || name == "dialog_save") && context_.permissions.allows(name, context_.window.label, true)) {
    auto options = read_dialog_options(name, request->args);
    if (!options) return reply->answer({false, options.error().chain()});
    run_file_dialog(window_, !open, std::move(*options), [reply](json answer) {
      reply->answer({true, answer.dump(-1, ' ', false, json::error_handler_t::replace)});
    });
    return;
  }
  reply->answer({false, refused_command_text(name)});
}

}  // namespace desktop
