// What WebKitGTK does to a script message answered late, with nothing of Quorrel in it.
//
// WebKitGTK makes the value of every script message in one script context of its own, which it
// drops after a while without messages and makes anew. A reply whose value is built later in the
// context taken from its message hands the engine a value of a dead context, and the process
// crashes or hangs in the script engine. The shell therefore answers every message's reply before
// its handler returns (the page is told that the answer comes later) and brings a later answer to
// the page through the view, as a call of a function the page registered, with the answer as an
// argument; no script context or value outlives the handler or the call.
//
//   late_reply              the shell's way: a page asks twice and stays quiet for
//                           kQuietSeconds, longer than the engine's idle time; its answers then
//                           come through the view, and it asks once more, answered at once. That
//                           last message shows whether the engine made a new context meanwhile
//                           (the first messages marked theirs). Exits 0 when every answer arrived
//                           and the context was new, 1 when an answer did not arrive, and 77
//                           (skipped) when the engine still used the first messages' context: it
//                           then no longer drops an idle context as WebKitGTK 2.50 does (after
//                           about 10 s), and what this program shows needs a new look.
//   late_reply --kept-context
//                           the way the shell answered before: the two messages' replies and their
//                           message's context are kept, and after kKeptSeconds the replies are
//                           answered with values built in that context, once the page has sent a
//                           message in the engine's new one. The real window crashed or hung in
//                           most runs of this (a chooser left open); the small program alone may
//                           survive, so it is a reproduction to run by hand, not a test.
//
// Needs a display (scripts/desktop-session).

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// Longer than the engine's idle time (WebKitGTK 2.50: about 10 s, looked at every second).
constexpr guint kQuietSeconds = 14;
constexpr guint kKeptSeconds = 21;
constexpr guint kGiveUpSeconds = 90;
// A global of the engine's context that the first messages set, to recognise that context later.
constexpr const char* kMark = "lateReplyMark";

// The page's half, injected as the shell injects its own: a call whose reply says "later" waits
// for the answer the program sends through the view.
constexpr const char* kPageScript = R"js(
(() => {
  const probe = window.webkit.messageHandlers.probe;
  const waiting = new Map();
  window.probeAnswer = (id, value) => {
    const resolve = waiting.get(id);
    waiting.delete(id);
    if (resolve) resolve(value);
  };
  const call = (kind, id) => new Promise((resolve, reject) => {
    waiting.set(id, resolve);
    probe.postMessage({ kind, id }).then((answer) => {
      if (answer === undefined) return;  // it comes through the view
      waiting.delete(id);
      resolve(answer);
    }, reject);
  });
  (async () => {
    try {
      const answers = (await Promise.all([call("ask", 1), call("ask", 2)])).map((text) => text.trimEnd());
      answers.push(await call("check", 3));
      probe.postMessage({ kind: "done", answers });
    } catch (error) {
      probe.postMessage({ kind: "done", error: String(error) });
    }
  })();
})();
)js";

// A page whose own policy refuses every script: the injected script and the calls through the
// view are the browser's own, which a page's policy does not govern.
constexpr const char* kPage =
    "<!doctype html><meta http-equiv='Content-Security-Policy' content=\"default-src 'none'\">"
    "<title>late reply</title><p>late reply</p>";

struct Probe {
  bool kept_context = false;
  WebKitWebView* view = nullptr;
  std::vector<int> waiting;  // the shell's way: the ids whose answer comes through the view
  // The way that crashed: replies and their message's context, kept.
  std::vector<WebKitScriptMessageReply*> kept_replies;
  JSCContext* kept = nullptr;
  bool quiet = false;                // the quiet spell has begun
  std::optional<bool> same_context;  // whether the last message came in the first messages' context
  int status = 1;
};

// An answer as large as the shell's snapshot of a full activity log (about 40 KB).
std::string late_answer(int id) { return "late answer " + std::to_string(id) + std::string(40'000, ' '); }

JSCValue* property(JSCValue* object, const char* name) { return jsc_value_object_get_property(object, name); }

void answer_through_view(Probe& probe) {
  for (int id : probe.waiting) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "id", "i", id);
    g_variant_dict_insert(&arguments, "value", "s", late_answer(id).c_str());
    webkit_web_view_call_async_javascript_function(
        probe.view, "window.probeAnswer(id, value);", -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (value) g_object_unref(value);  // made in the engine's context of now; released at once
          if (error) {
            std::fprintf(stderr, "late_reply: the answer did not reach the page: %s\n", error->message);
            g_error_free(error);
          }
        },
        nullptr);
  }
  probe.waiting.clear();
}

gboolean answer_later(gpointer data) {
  auto& probe = *static_cast<Probe*>(data);
  std::printf("late_reply: answering %zu messages after %u s without one\n", probe.waiting.size(), kQuietSeconds);
  std::fflush(stdout);
  answer_through_view(probe);
  return G_SOURCE_REMOVE;
}

// The page sends a message of its own, in the engine's new context, as a page does when a person
// goes on after a dialog.
gboolean nudge(gpointer data) {
  auto& probe = *static_cast<Probe*>(data);
  webkit_web_view_call_async_javascript_function(probe.view,
                                                 "window.webkit.messageHandlers.probe.postMessage({kind: 'nudge'});",
                                                 -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

void answer_kept(Probe& probe) {
  std::printf("late_reply: answering %zu kept replies in a context %u s old\n", probe.kept_replies.size(),
              kKeptSeconds);
  std::fflush(stdout);
  int n = 0;
  for (auto* reply : probe.kept_replies) {
    JSCValue* value = jsc_value_new_string(probe.kept, late_answer(++n).c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
  }
  probe.kept_replies.clear();
  g_object_unref(probe.kept);
  probe.kept = nullptr;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& probe = *static_cast<Probe*>(data);
  JSCContext* context = jsc_value_get_context(message);
  JSCValue* kind_value = property(message, "kind");
  char* kind_text = jsc_value_to_string(kind_value);
  const std::string kind = kind_text;
  g_free(kind_text);
  g_object_unref(kind_value);

  if (kind == "ask") {
    // No reference: the mark alone says later whether a message came in this context.
    JSCValue* mark = jsc_value_new_boolean(context, TRUE);
    jsc_context_set_value(context, kMark, mark);
    g_object_unref(mark);
    if (!probe.quiet) {
      probe.quiet = true;
      if (probe.kept_context) {
        g_timeout_add_seconds(kKeptSeconds, nudge, &probe);
      } else {
        g_timeout_add_seconds(kQuietSeconds, answer_later, &probe);
      }
    }
  }
  if (kind == "ask" && probe.kept_context) {
    probe.kept_replies.push_back(webkit_script_message_reply_ref(reply));
    if (probe.kept == nullptr) probe.kept = JSC_CONTEXT(g_object_ref(context));
    return TRUE;
  }
  if (kind == "ask") {
    JSCValue* id = property(message, "id");
    probe.waiting.push_back(jsc_value_to_int32(id));
    g_object_unref(id);
    // Answered now, in the context of this very message: the page learns that the answer comes later.
    JSCValue* later = jsc_value_new_undefined(context);
    webkit_script_message_reply_return_value(reply, later);
    g_object_unref(later);
    return TRUE;
  }
  if (kind == "nudge") {
    answer_kept(probe);
    webkit_script_message_reply_return_error_message(reply, "nudged");
    return TRUE;
  }
  if (kind == "check") {
    JSCValue* mark = jsc_context_get_value(context, kMark);
    probe.same_context = !jsc_value_is_undefined(mark);
    g_object_unref(mark);
    JSCValue* now = jsc_value_new_string(context, "prompt answer");
    webkit_script_message_reply_return_value(reply, now);
    g_object_unref(now);
    return TRUE;
  }
  // "done": what the page got.
  char* text = jsc_value_to_json(message, 0);
  std::printf("late_reply: the page got %s\n", text);
  const std::string got = text;
  g_free(text);
  const std::string expected = R"("answers":["late answer 1","late answer 2","prompt answer"])";
  if (got.find(expected) == std::string::npos) {
    probe.status = 1;
  } else if (probe.same_context.value_or(true)) {
    std::printf(
        "late_reply: the engine still used the first messages' context after %u s without a message "
        "(WebKitGTK %u.%u.%u); it no longer drops an idle context as this program expects\n",
        kQuietSeconds, webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
    probe.status = 77;
  } else {
    std::printf("late_reply: every answer arrived; the engine had made a new context meanwhile (WebKitGTK %u.%u.%u)\n",
                webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
    probe.status = 0;
  }
  webkit_script_message_reply_return_error_message(reply, "done");
  gtk_main_quit();
  return TRUE;
}

gboolean give_up(gpointer data) {
  std::printf("late_reply: the page got no answer within %u s\n", kGiveUpSeconds);
  static_cast<Probe*>(data)->status = 1;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

// Built with the address sanitizer, the leaks at exit would be GTK's, WebKit's and fontconfig's own
// caches, as in the shell's real-window tests, which turn leak detection off too.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() { return 1; }

int main(int argc, char** argv) {
  Probe probe;
  probe.kept_context = argc == 2 && std::strcmp(argv[1], "--kept-context") == 0;
  if (argc > 2 || (argc == 2 && !probe.kept_context)) {
    std::fprintf(stderr, "usage: late_reply [--kept-context]\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::probe", G_CALLBACK(on_message), &probe);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "probe", nullptr);
  WebKitUserScript* script = webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);
  probe.view = WEBKIT_WEB_VIEW(view);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(probe.view, kPage, "https://late-reply.invalid/");
  g_timeout_add_seconds(kGiveUpSeconds, give_up, &probe);
  gtk_main();
  gtk_widget_destroy(window);
  return probe.status;
}
