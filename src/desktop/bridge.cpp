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
  using Deliver = std::function<void(PendingReply&, const Answer&)>;
  static void post(std::shared_ptr<PendingReply> reply, Answer answer, Deliver deliver = nullptr) {
    struct Task {
      std::shared_ptr<PendingReply> reply;
      Answer answer;
      Deliver deliver;
    };
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* task = static_cast<Task*>(data);
          if (task->deliver) {
            task->deliver(*task->reply, task->answer);
          } else {
            task->reply->answer(task->answer);
          }
          return G_SOURCE_REMOVE;
        },
        new Task{std::move(reply), std::move(answer), std::move(deliver)},
        [](gpointer data) { delete static_cast<Task*>(data); });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace

std::string refused_command_text(std::string_view name) {
  return fmt::format("The command {} is not available to the Quorrel window; nothing was run.",
                     json(std::string(name)).dump(-1, ' ', false, json::error_handler_t::replace));
}

Bridge::Bridge(GtkWindow* window, WebKitWebView* view, WebKitUserContentManager* manager, const AppContext& context,
               CommandDispatch dispatch)
    : window_(window), view_(view), manager_(manager), context_(context), dispatch_(std::move(dispatch)) {
  log_commands_ = g_getenv("QUORREL_LOG_COMMANDS") != nullptr;
  handler_ = g_signal_connect(manager_, "script-message-with-reply-received::quorrel", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_, kHandlerName, nullptr);
}

Bridge::~Bridge() {
  webkit_user_content_manager_unregister_script_message_handler(manager_, kHandlerName);
  g_signal_handler_disconnect(manager_, handler_);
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
      deliver = [shown = shown_, known = *request->known, log = log_commands_](PendingReply& to, const Answer& answer) {
        bool sent = to.answer_tagged(answer, *shown, known);
        if (log && answer.ok) {
          std::fprintf(stderr, "quorrel: answer get_snapshot %s at %lld ms\n", sent ? "changed" : "unchanged",
                       static_cast<long long>(g_get_monotonic_time() / 1000));
        }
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
