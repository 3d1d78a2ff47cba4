#pragma once
// The command bridge between the page and the backend: the script message handler "quorrel"
// with reply. The page calls
//   window.webkit.messageHandlers.quorrel.postMessage({command: NAME, args: OBJECT})
// and the promise resolves with the answer's JSON text or rejects with the error text. Only the
// main window's web view, showing the application's own origin, is answered; the application's
// commands go to the dispatcher, the open and save dialogs are handled here when the permission
// table grants them, and every other name is refused without running anything.
//
// A get_snapshot message that carries "known" (the tag of the snapshot the page holds, 0 for
// none) is answered with an object instead of the text: {"tag": T, "text": TEXT} when the answer
// differs from the last one the page was given, or {"tag": T} alone when it is that same text and
// the page holds it already (T equal to "known"). The commands and their JSON are the same either
// way; an unchanged state then costs the page neither a 50 KB string nor its parse. A read that
// also carries "wait": true (the page's polling) is not answered while it would be {"tag": T}
// alone: the shell looks at the snapshot every 2500 ms in the page's stead and answers it at the
// first change or failure, after 65 s at the latest, or when the window is unmapped.
//
// No reply is answered after its message's handler has returned. The web engine makes each
// message's value in one script context of its own, which it drops after about ten seconds
// without messages and makes anew; a reply whose value is built later in the context taken from
// its message hands the engine a value of a dead context, and the process crashes or hangs. So
// the handler answers every reply before it returns: with the answer when it is known already (a
// refusal, a bad argument), else with undefined, which tells the page that the answer comes later
// (a command's work on the pool, a chooser the person has open, a kept read). That answer reaches
// the page through the view: a call of the page's quorrelAnswer(id, ok, value), with the "id" of
// the message. The bridge installs the page's half (kPageScript in bridge.cpp) at the start of
// every page of the application's origin: it names each message and keeps postMessage's promise,
// which settles as before either way (the answer's text or tagged object, or an Error holding the
// error text). Nothing of the engine's script contexts is kept beyond a handler or a call. An
// answer for a page that has gone (reloaded, or the bridge destroyed) is dropped; a message
// without an id is refused with "The message from the page has no id.".
//
// With QUORREL_LOG_COMMANDS set in the environment, each message's name is printed on standard
// error with the monotonic time in milliseconds ("quorrel: command get_snapshot at 1234 ms"), and
// each asset the page loads likewise ("quorrel: asset /index.html at 1200 ms"), so a driver of the
// real window or a benchmark can count the page's calls; off, it costs one test of a flag. A tagged
// snapshot answer is printed too ("quorrel: answer get_snapshot unchanged at 1240 ms", or "changed").

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/commands.hpp"
#include "desktop/context.hpp"
#include "nlohmann/json.hpp"

namespace desktop {

// Runs one application command; `done` is called exactly once, on any thread (CommandHost::dispatch).
using CommandDispatch = std::function<void(std::string_view name, const nlohmann::json& args, Reply done)>;

// The refusal of a command name that the page may not call.
std::string refused_command_text(std::string_view name);

// The last snapshot text the page was given and its tag, raised whenever that text changes.
// Main thread.
struct ShownSnapshot {
  std::string text;
  uint64_t tag = 0;  // 0: none given yet
};

class Bridge {
 public:
  // Registers the handler on the web view's user content manager. `window` is the main window
  // that holds `view`. Everything given must outlive the bridge. Main thread.
  Bridge(GtkWindow* window, WebKitWebView* view, WebKitUserContentManager* manager, const AppContext& context,
         CommandDispatch dispatch);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_unmap(GtkWidget* window, GdkEvent* event, gpointer self);
  void handle(JSCValue* value, const std::shared_ptr<class PageCall>& call);

  struct ScriptUnref {
    void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
  };

  GtkWindow* window_;
  WebKitWebView* view_;
  WebKitUserContentManager* manager_;
  const AppContext& context_;
  CommandDispatch dispatch_;
  std::unique_ptr<WebKitUserScript, ScriptUnref> script_;
  std::shared_ptr<class PageAnswers> answers_;
  std::shared_ptr<ShownSnapshot> shown_ = std::make_shared<ShownSnapshot>();
  std::shared_ptr<class HeldReads> held_;
  gulong handler_ = 0;
  gulong unmapped_ = 0;
  bool log_commands_ = false;
};

}  // namespace desktop
