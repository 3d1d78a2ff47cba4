#include "desktop/bridge.hpp"

#include <jsc/jsc.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "desktop/dialogs.hpp"
#include "desktop/gobject.hpp"
#include "desktop/scheme.hpp"
#include "fmt/format.h"
#include "model/assert.hpp"
#include "platform/main_thread.hpp"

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

// The page's half of the bridge, installed at the start of every page of the application's
// origin. postMessage keeps its promise whichever way the answer comes: a reply of undefined means
// that it comes later, through quorrelAnswer. The ids are the page's own (a reload starts anew), so
// an answer meant for a page that has gone finds no call and is dropped.
constexpr const char* kPageScript = R"js((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorrel;
  if (!handler) return;
  // quorrelAnswer, which the window holds, holds this scope and so `post` and the handler object:
  // the wrapped postMessage below lives as long as the page.
  const post = handler.postMessage.bind(handler);
  const waiting = new Map();
  const page = Math.random().toString(36).slice(2) + Date.now().toString(36);
  let calls = 0;
  Object.defineProperty(window, "quorrelAnswer", {
    value: (id, ok, value) => {
      const call = waiting.get(id);
      if (!call) return;
      waiting.delete(id);
      if (ok) call.resolve(value);
      else call.reject(new Error(value));
    },
  });
  Object.defineProperty(handler, "postMessage", {
    value: (message) => {
      if (typeof message !== "object" || message === null || Array.isArray(message)) return post(message);
      const id = page + "-" + ++calls;
      return new Promise((resolve, reject) => {
        waiting.set(id, { resolve, reject });
        post(Object.assign({}, message, { id })).then((answer) => {
          if (answer === undefined) return;
          waiting.delete(id);
          resolve(answer);
        }, (error) => {
          waiting.delete(id);
          reject(error);
        });
      });
    },
  });
})();
)js";

// Where the page's script is installed: the application's own origin.
const char* const kPageScriptAllow[] = {"quorrel://localhost/*", nullptr};

// The call through the view that settles a call of the page.
constexpr const char* kAnswerCall = "quorrelAnswer(id, ok, value);";

// A text for the view's call, which takes UTF-8 only.
GVariant* text_variant(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return g_variant_new_string(text.c_str());
  }
  char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  GVariant* variant = g_variant_new_string(valid);
  g_free(valid);
  return variant;
}

}  // namespace

// Brings answers that come after their message's handler to the page, through the view: a call of
// the page's quorrelAnswer with the answer as its arguments. Nothing of the web engine's script
// contexts is kept: the call's result is released as it arrives. Main thread.
class PageAnswers {
 public:
  PageAnswers(WebKitWebView* view, bool log) : view_(retain(view)), log_(log) {}

  // `value` (floating) is the answer's text, its tagged object, or the error text when !ok.
  // Dropped when the view shows a page of another origin.
  void send(const std::string& id, bool ok, GVariant* value) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "id", "s", id.c_str());
    g_variant_dict_insert(&arguments, "ok", "i", ok ? 1 : 0);  // the call takes no booleans
    g_variant_dict_insert_value(&arguments, "value", value);
    GVariant* call = g_variant_ref_sink(g_variant_dict_end(&arguments));
    if (is_app_uri(webkit_web_view_get_uri(view_.get()))) {
      webkit_web_view_call_async_javascript_function(view_.get(), kAnswerCall, -1, call, nullptr, nullptr, nullptr,
                                                     on_called, GINT_TO_POINTER(log_ ? 1 : 0));
    }
    g_variant_unref(call);
  }

 private:
  static void on_called(GObject* view, GAsyncResult* result, gpointer log) {
    GError* error = nullptr;
    auto value = adopt(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error));
    if (error != nullptr) {
      if (GPOINTER_TO_INT(log) != 0)
        std::fprintf(stderr, "quorrel: an answer did not reach the page: %s\n", error->message);
      g_error_free(error);
    }
  }

  GRef<WebKitWebView> view_;
  bool log_;
};

// One call of the page, answered exactly once: while its message is handled, through the
// message's own reply (the web engine's script context is alive then); afterwards through the
// view. Unanswered when it goes, it answers with an error. Main thread.
class PageCall {
 public:
  explicit PageCall(std::weak_ptr<PageAnswers> answers) : answers_(std::move(answers)) {}
  ~PageCall() {
    if (!answered_) answer({false, "The command ended without an answer."});
  }
  PageCall(const PageCall&) = delete;
  PageCall& operator=(const PageCall&) = delete;

  // The message's reply and its script context, borrowed for the handler's duration only.
  void attach(WebKitScriptMessageReply* reply, JSCContext* context) {
    reply_ = reply;
    context_ = context;
  }
  // The handler returns: a reply not answered yet tells the page that the answer comes later.
  void detach() {
    if (reply_ != nullptr && !answered_) {
      auto later = adopt(jsc_value_new_undefined(context_));
      webkit_script_message_reply_return_value(reply_, later.get());
    }
    reply_ = nullptr;
    context_ = nullptr;
  }
  // The page's name for the call, which an answer through the view carries back.
  void name(std::string id) { id_ = std::move(id); }

  void answer(const Answer& answer) { give(answer.ok, std::nullopt, answer.text); }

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
    if (answered_) return false;
    const bool send_text = known != shown.tag;
    give(true, shown.tag, send_text ? &answer.text : nullptr);
    return send_text;
  }

 private:
  // The text alone (no tag), or the tagged object {tag, text} ({tag} alone without a text);
  // when !ok, `text` is the error.
  void give(bool ok, std::optional<uint64_t> tag, const std::string& text) { give(ok, tag, &text); }
  void give(bool ok, std::optional<uint64_t> tag, const std::string* text) {
    if (answered_) return;
    answered_ = true;
    if (reply_ != nullptr) {
      if (!ok) return webkit_script_message_reply_return_error_message(reply_, text->c_str());
      GRef<JSCValue> value;
      if (!tag) {
        value = adopt(jsc_value_new_string(context_, text->c_str()));
      } else {
        value = adopt(jsc_value_new_object(context_, nullptr, nullptr));
        auto number = adopt(jsc_value_new_number(context_, static_cast<double>(*tag)));
        jsc_value_object_set_property(value.get(), "tag", number.get());
        if (text != nullptr) {
          auto string = adopt(jsc_value_new_string(context_, text->c_str()));
          jsc_value_object_set_property(value.get(), "text", string.get());
        }
      }
      return webkit_script_message_reply_return_value(reply_, value.get());
    }
    auto answers = answers_.lock();
    if (!answers || !id_) return;  // the page has gone
    GVariant* value = nullptr;
    if (!ok || !tag) {
      value = text_variant(*text);
    } else {
      GVariantDict object;
      g_variant_dict_init(&object, nullptr);
      g_variant_dict_insert(&object, "tag", "d", static_cast<double>(*tag));
      if (text != nullptr) g_variant_dict_insert_value(&object, "text", text_variant(*text));
      value = g_variant_dict_end(&object);
    }
    answers->send(*id_, ok, value);
  }

  std::weak_ptr<PageAnswers> answers_;
  std::optional<std::string> id_;
  WebKitScriptMessageReply* reply_ = nullptr;
  JSCContext* context_ = nullptr;
  bool answered_ = false;
};

namespace {

// Answers from any thread: the answer goes to the main thread first, where `deliver` gives it.
using Deliver = std::function<void(std::shared_ptr<PageCall>, const Answer&)>;
void post_answer(std::shared_ptr<PageCall> call, Answer answer, Deliver deliver = nullptr) {
  on_main_thread([call = std::move(call), answer = std::move(answer), deliver = std::move(deliver)]() mutable {
    if (deliver) {
      deliver(std::move(call), answer);
    } else {
      call->answer(answer);
    }
  });
}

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
  void deliver(std::shared_ptr<PageCall> reply, uint64_t known, bool wait, const Answer& answer) {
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
    std::shared_ptr<PageCall> reply;
    uint64_t known = 0;
    gint64 since = 0;
  };

  // True when `answer` is the snapshot the page holding `known` was last given.
  bool holds(uint64_t known, const Answer& answer) const {
    return shown_->tag != 0 && known == shown_->tag && shown_->text == answer.text;
  }

  void give(PageCall& reply, uint64_t known, const Answer& answer) {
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
  QUORREL_ASSERT(platform::on_main_thread());
  log_commands_ = g_getenv("QUORREL_LOG_COMMANDS") != nullptr;
  answers_ = std::make_shared<PageAnswers>(view_, log_commands_);
  held_ = std::make_shared<HeldReads>(dispatch_, shown_, log_commands_);
  script_.reset(webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kPageScriptAllow, nullptr));
  webkit_user_content_manager_add_script(manager_, script_.get());
  handler_ = g_signal_connect(manager_, "script-message-with-reply-received::quorrel", G_CALLBACK(on_message), this);
  unmapped_ = g_signal_connect(window_, "unmap-event", G_CALLBACK(on_unmap), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_, kHandlerName, nullptr);
}

Bridge::~Bridge() {
  webkit_user_content_manager_unregister_script_message_handler(manager_, kHandlerName);
  webkit_user_content_manager_remove_script(manager_, script_.get());
  g_signal_handler_disconnect(manager_, handler_);
  g_signal_handler_disconnect(window_, unmapped_);
  // Answers still on their way, and the kept reads' own, go nowhere now.
  answers_.reset();
  held_->stop();
}

gboolean Bridge::on_unmap(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<Bridge*>(self)->held_->release();
  return FALSE;
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
  auto call = std::make_shared<PageCall>(static_cast<Bridge*>(self)->answers_);
  call->attach(reply, jsc_value_get_context(value));
  static_cast<Bridge*>(self)->handle(value, call);
  // Nothing of the message outlives its handler: its reply is answered now.
  call->detach();
  return TRUE;
}

void Bridge::handle(JSCValue* value, const std::shared_ptr<PageCall>& call) {
  // The manager belongs to the main window's view alone; its page must be the application's.
  if (!is_app_uri(webkit_web_view_get_uri(view_))) {
    return call->answer({false, "Quorrel answers only its own page."});
  }
  char* text = jsc_value_to_json(value, 0);
  if (!text) return call->answer({false, "The message from the page is not a JSON value."});
  auto request = parse_request(text);
  g_free(text);
  if (!request) return call->answer({false, request.error()});
  // Without its name the call could be answered only now, and nothing is answered now but a refusal.
  if (!request->id) return call->answer({false, "The message from the page has no id."});
  call->name(*request->id);

  const std::string& name = request->command;
  if (log_commands_) {
    std::fprintf(stderr, "quorrel: command %s at %lld ms\n", name.c_str(),
                 static_cast<long long>(g_get_monotonic_time() / 1000));
  }
  if (CommandHost::is_command(name)) {
    Deliver deliver;
    if (name == "get_snapshot" && request->known) {
      deliver = [held = std::weak_ptr<HeldReads>(held_), known = *request->known, wait = request->wait](
                    std::shared_ptr<PageCall> to, const Answer& answer) {
        if (auto reads = held.lock()) reads->deliver(std::move(to), known, wait, answer);
      };
    }
    // The callback gives its reference away, so the call is released on the main thread.
    dispatch_(name, request->args, [call, deliver = std::move(deliver)](Answer answer) mutable {
      post_answer(std::move(call), std::move(answer), std::move(deliver));
    });
    return;
  }
  bool open = name == "dialog_open";
  if ((open || name == "dialog_save") && context_.permissions.allows(name, context_.window.label, true)) {
    auto options = read_dialog_options(name, request->args);
    if (!options) return call->answer({false, options.error().chain()});
    run_file_dialog(window_, !open, std::move(*options), [call](json answer) {
      call->answer({true, answer.dump(-1, ' ', false, json::error_handler_t::replace)});
    });
    return;
  }
  call->answer({false, refused_command_text(name)});
}

}  // namespace desktop
