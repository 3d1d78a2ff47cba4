/*
 * Reads the page's chooser options from JSON, decides where a chooser opens, runs the GTK native
 * file chooser and posts error dialogs. run_file_dialog builds the chooser from DialogOptions and
 * chooser_place. It then hands a heap Chooser, owning the dialog, the multiple flag and the
 * callback, to the "response" signal. on_response takes that ownership back, collects local paths,
 * frees the state and only then calls `done`, once. show_error_dialog passes a heap string to
 * present_error on the default main context, and present_error frees it.
 */
#include "desktop/dialogs.hpp"

#include <memory>
#include <utility>

#include "desktop/gobject.hpp"
#include "fmt/format.h"
#include "model/assert.hpp"
#include "model/text.hpp"
#include "platform/main_thread.hpp"

namespace desktop {

namespace {

using nlohmann::json;

model::Error bad(std::string_view command, std::string_view key, std::string_view what) {
  return model::Error(fmt::format("Invalid argument {} for command {}: {}", key, command, what));
}

}  // namespace

// Null arguments give all defaults, and `member` treats a member that is null like an absent one.
// For example, {"title": null, "multiple": true} leaves the title empty and sets multiple.
model::Result<DialogOptions> read_dialog_options(std::string_view command, const json& args) {
  DialogOptions options;
  if (args.is_null()) return options;
  if (!args.is_object()) return std::unexpected(bad(command, "options", "expected an object."));
  auto member = [&](const char* key) -> const json* {
    auto it = args.find(key);
    return it == args.end() || it->is_null() ? nullptr : &*it;
  };
  if (auto* title = member("title")) {
    if (!title->is_string()) return std::unexpected(bad(command, "title", "expected a string."));
    options.title = title->get<std::string>();
  }
  // One loop checks both boolean flags, and the key string names the member in the error message.
  for (auto [key, flag] : {std::pair{"directory", &options.directory}, std::pair{"multiple", &options.multiple}}) {
    if (auto* value = member(key)) {
      if (!value->is_boolean()) return std::unexpected(bad(command, key, "expected true or false."));
      *flag = value->get<bool>();
    }
  }
  if (auto* filters = member("filters")) {
    if (!filters->is_array()) return std::unexpected(bad(command, "filters", "expected an array."));
    for (const auto& filter : *filters) {
      // The default iterator for a non-object is never compared, because the !filter.is_object()
      // test short-circuits first.
      auto name = filter.is_object() ? filter.find("name") : json::const_iterator();
      auto extensions = filter.is_object() ? filter.find("extensions") : json::const_iterator();
      if (!filter.is_object() || name == filter.end() || !name->is_string() || extensions == filter.end() ||
          !extensions->is_array()) {
        return std::unexpected(bad(command, "filters", "each filter needs a name and a list of extensions."));
      }
      // An empty extensions array is accepted and yields a filter with no patterns.
      FileFilter read{name->get<std::string>(), {}};
      for (const auto& extension : *extensions) {
        if (!extension.is_string()) return std::unexpected(bad(command, "filters", "extensions must be strings."));
        read.extensions.push_back(extension.get<std::string>());
      }
      options.filters.push_back(std::move(read));
    }
  }
  if (auto* path = member("defaultPath")) {
    if (!path->is_string()) return std::unexpected(bad(command, "defaultPath", "expected a string."));
    options.default_path = path->get<std::string>();
  }
  return options;
}

namespace {

struct Chooser {
  GRef<GtkFileChooserNative> dialog;
  bool multiple = false;
  std::function<void(json)> done;
};

// Gives null when the file has no local path.
json path_of(GFile* file) {
  char* path = g_file_get_path(file);
  json text = path ? json(model::lossy_utf8(path)) : json();
  g_free(path);
  return text;
}

void on_response(GtkNativeDialog* native, int response, gpointer data) {
  // `data` is the Chooser allocated in run_file_dialog; the unique_ptr frees it on every path out
  // of this handler.
  std::unique_ptr<Chooser> chooser(static_cast<Chooser*>(data));
  json answer;  // null: cancelled
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(native));
    json paths = json::array();
    for (GSList* item = files; item; item = item->next) {
      json path = path_of(G_FILE(item->data));
      // Files without a local path are dropped rather than answered as null.
      if (!path.is_null()) paths.push_back(std::move(path));
    }
    g_slist_free_full(files, g_object_unref);
    // In single mode the first path is the answer; with none the answer stays null, the same as a
    // cancel.
    if (chooser->multiple) {
      answer = std::move(paths);
    } else if (!paths.empty()) {
      answer = std::move(paths.front());
    }
  }
  // The callback is moved out first so it can still run after the chooser and its dialog are
  // released.
  auto done = std::move(chooser->done);
  chooser.reset();  // the dialog too: its signal holds it until the handler returns
  done(std::move(answer));
}

// The user's documents folder: the desktop's own setting, else ~/Documents; empty when neither is
// known (chooser_place then falls back to the home folder).
std::string documents_folder() {
  // g_get_user_special_dir returns null when the desktop sets no documents folder.
  if (const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); documents != nullptr) {
    return documents;
  }
  const char* home = g_get_home_dir();
  return home != nullptr ? std::string(home) + "/Documents" : std::string();
}

// An empty path never counts as a folder, so an absent default_path falls through.
bool is_folder(const std::string& path) { return !path.empty() && g_file_test(path.c_str(), G_FILE_TEST_IS_DIR); }

}  // namespace

// For a save of "/tmp/out.json" that is not a folder, the result is folder "/tmp" and name
// "out.json". A save of "rules.json" gives the documents folder (or home) with that name. An open
// of an existing file selects it, and an open of a missing path gives home.
ChooserPlace chooser_place(bool save, const std::optional<std::string>& default_path, const std::string& documents,
                           const std::string& home) {
  const std::string path = default_path.value_or(std::string());
  if (is_folder(path)) return {path, "", ""};
  // Only a save splits a path; an open of a missing "/x/y" falls through to home.
  if (save && path.find('/') != std::string::npos) {
    char* folder = g_path_get_dirname(path.c_str());
    char* name = g_path_get_basename(path.c_str());
    ChooserPlace place{folder, name, ""};
    g_free(folder);
    g_free(name);
    return place;
  }
  if (save) return {is_folder(documents) ? documents : home, path, ""};
  // Existing folders were taken above, so this case selects an existing non-folder path.
  if (!path.empty() && g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return {"", "", path};
  return {home, "", ""};
}

void run_file_dialog(GtkWindow* parent, bool save, DialogOptions options, std::function<void(json)> done) {
  QUORREL_ASSERT(platform::on_main_thread());
  GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = !options.title.empty() ? options.title : save ? "Save" : "Open";
  auto dialog = adopt(gtk_file_chooser_native_new(title.c_str(), parent, action, save ? "_Save" : "_Open", "_Cancel"));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // Several selections are allowed only when opening, the same condition stored in the Chooser
  // below.
  gtk_file_chooser_set_select_multiple(chooser, !save && options.multiple);
  // Quorrel never replaces a file: an export to a taken name fails with its own message.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
  for (const auto& filter : options.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
  const ChooserPlace place = chooser_place(save, options.default_path, documents_folder(), g_get_home_dir());
  // chooser_place never sets both file and folder, so at most one of these two calls runs.
  if (!place.file.empty()) gtk_file_chooser_set_filename(chooser, place.file.c_str());
  if (!place.folder.empty()) gtk_file_chooser_set_current_folder(chooser, place.folder.c_str());
  if (save && !place.name.empty()) gtk_file_chooser_set_current_name(chooser, place.name.c_str());
  GtkNativeDialog* native = GTK_NATIVE_DIALOG(dialog.get());
  // Released in on_response, with the dialog, once the person has answered.
  auto* state = new Chooser{std::move(dialog), !save && options.multiple, std::move(done)};
  g_signal_connect(native, "response", G_CALLBACK(on_response), state);
  gtk_native_dialog_show(native);
}

namespace {

// The message is passed as the "%s" argument, so percent signs in it are not read as format
// directives. The response signal destroys the dialog, and G_SOURCE_REMOVE makes this run once.
gboolean present_error(gpointer data) {
  std::unique_ptr<std::string> message(static_cast<std::string*>(data));
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                             "%s", message->c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Quorrel");
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
  return G_SOURCE_REMOVE;
}

}  // namespace

void show_error_dialog(std::string message) {
  // With a null context GLib uses the default main context. It runs present_error at once when the
  // calling thread can own that context, and queues it otherwise. No destroy notify is given, so
  // only present_error frees the string.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, present_error, new std::string(std::move(message)), nullptr);
}

}  // namespace desktop
