/*
 * Builds GTK dialogs from the JSON arguments of a page call, runs them modally over the parent
 * window and turns the user's response into the call's value. Both file dialogs check their
 * filters first, then set up a native chooser and leave running and releasing it to run_chooser;
 * the message dialog answers true or false. A dismissed dialog is an ordinary answer, not an
 * error. Test builds can make the message dialog answer itself.
 */
#include "shell/window/dialogs.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "util/text.h"

namespace ec {
using nlohmann::json;

namespace {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// The optional text argument; an empty text counts as absent.
std::optional<std::string> text_arg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// A missing key or a value of another type counts as false, not as an error.
bool bool_arg(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Absent or null filters give an empty list. One malformed entry refuses the whole argument, so a
// dialog never opens with only part of its filters; the command's name is there for the error
// text.
Result<std::vector<FileFilter>> filters_arg(const std::string& command, const json& args) {
  std::vector<FileFilter> filters;
  auto it = args.find("filters");
  if (it == args.end() || it->is_null()) return filters;
  // The doubled braces are fmt's escape: the page reads {name, extensions}.
  const auto refuse = [&] {
    return fail(
        fmt::format("{}: argument \"filters\" must be a list of {{name, extensions}}", command));
  };
  if (!it->is_array()) return refuse();
  for (const auto& f : *it) {
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string() ||
        !f.contains("extensions") || !f["extensions"].is_array())
      return refuse();
    FileFilter filter{f["name"].get<std::string>(), {}};
    for (const auto& ext : f["extensions"]) {
      if (!ext.is_string()) return refuse();
      filter.extensions.push_back(ext.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// "*.iso" matching ISO, iso and Iso alike; "*" for an extension "*".
std::string pattern_for(const std::string& extension) {
  // Each ASCII letter becomes a two-letter class and other characters stay: "iso" gives
  // "*.[iI][sS][oO]" and "7z" gives "*.7[zZ]".
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    const bool letter = g_ascii_isalpha(c);
    if (letter) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      pattern += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\') {
      // A backslash makes a character that is special in a pattern stand for itself.
      pattern += '\\';
      pattern += c;
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// An empty list adds no filter, which leaves the chooser showing files of every kind.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, pattern_for(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// The chosen path, or null when the dialog was dismissed.
Value run_chooser(GtkFileChooserNative* dialog) {
  Value chosen = nullptr;
  // Blocks here in a nested main loop, so other main-thread callbacks can run before the user has
  // answered.
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    // GTK allocates the name and the caller frees it. Without a local path it is null, and the
    // answer then equals a dismissal.
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = s(std::string_view(name));
      g_free(name);
    }
  }
  // Destroying only closes the dialog; the reference from gtk_file_chooser_native_new still has to
  // be dropped. The caller must not use the dialog after this.
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
  g_object_unref(dialog);
  return chosen;
}

Result<Value> dialog_open(GtkWindow* parent, const json& args) {
  // Checked before the dialog exists, so the early return has nothing to release.
  auto filters = filters_arg("dialog_open", args);
  if (!filters) return fail(filters.error());
  const bool directory = bool_arg(args, "directory");
  const auto title = text_arg(args, "title");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title ? title->c_str() : (directory ? "Choose a folder" : "Open"), parent,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Limits the choice to local files, because the answer is a file system path.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // Filters for a folder choice have been checked all the same, but are not shown.
  if (!directory) add_filters(chooser, *filters);
  if (auto start = text_arg(args, "defaultPath")) {
    // With an error code the check does not throw; a path that cannot be examined counts as no
    // folder and is tried as a file to preselect.
    std::error_code ec;
    if (std::filesystem::is_directory(*start, ec))
      gtk_file_chooser_set_current_folder(chooser, start->c_str());
    else
      gtk_file_chooser_set_filename(chooser, start->c_str());
  }
  return run_chooser(dialog);
}

Result<Value> dialog_save(GtkWindow* parent, const json& args) {
  auto filters = filters_arg("dialog_save", args);
  if (!filters) return fail(filters.error());
  const auto title = text_arg(args, "title");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title ? title->c_str() : "Save", parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // GTK itself asks before an existing file is accepted, so the page gets the path only once the
  // user has agreed to replace it.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, *filters);
  if (auto start = text_arg(args, "defaultPath")) {
    // A bare file name is only a suggestion; a path also picks the folder.
    std::filesystem::path path(*start);
    // "/home/me/a.iso" sets the folder "/home/me" and the name "a.iso"; "a.iso" sets only the
    // name; "/tmp/" has no file name and sets only the folder.
    if (path.has_parent_path())
      gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    if (path.has_filename()) gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
  }
  return run_chooser(dialog);
}

// A button label shown exactly as the page wrote it: GTK reads "_" as the mark of a mnemonic.
std::string literal_label(const std::string& text) {
  std::string label;
  for (char c : text) {
    // Doubling makes GTK draw one plain underscore: "a_b" becomes "a__b" and is shown as "a_b".
    if (c == '_') label += '_';
    label += c;
  }
  return label;
}

#ifdef EC_TEST_HOOKS
// What a button of the dialog shows (its label without the mnemonic mark).
std::string shown_label(GtkDialog* dialog, int response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
  GtkWidget* child = button ? gtk_bin_get_child(GTK_BIN(button)) : nullptr;
  // A missing button, or one whose child is not a plain label, gives an empty text.
  return child && GTK_IS_LABEL(child) ? gtk_label_get_text(GTK_LABEL(child)) : "";
}

// Tests under Xvfb cannot click: with EC_DIALOG_ANSWER ("ok" or "cancel") set, the dialog, once
// shown, writes what it shows as one JSON line to EC_DIALOG_LOG and answers by itself. The answer
// waits for an idle turn: gtk_dialog_run listens for it only after showing the dialog.
gboolean log_and_answer(gpointer data) {
  GtkDialog* dialog = GTK_DIALOG(data);
  if (const char* log = std::getenv("EC_DIALOG_LOG")) {
    const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
    json line{{"title", title ? title : ""},
              {"ok", shown_label(dialog, GTK_RESPONSE_OK)},
              {"cancel", shown_label(dialog, GTK_RESPONSE_CANCEL)}};
    // Appends, so several dialogs of one run leave one line each.
    std::ofstream(log, std::ios::app) << line.dump() << '\n';
  }
  const char* answer = std::getenv("EC_DIALOG_ANSWER");
  // Any answer other than "ok" cancels.
  gtk_dialog_response(
      dialog, answer && std::string_view(answer) == "ok" ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
  return G_SOURCE_REMOVE;
}

void answer_for_tests(GtkWidget* dialog) {
  const char* answer = std::getenv("EC_DIALOG_ANSWER");
  // Unset or empty leaves the dialog waiting for a real user.
  if (!answer || !*answer) return;
  g_signal_connect(
      dialog, "map",
      G_CALLBACK(+[](GtkWidget* shown, gpointer) { g_idle_add(log_and_answer, shown); }), nullptr);
}
#endif

Result<Value> dialog_message(GtkWindow* parent, const json& args) {
  // The kind and the message are read without a check for presence or type: the registration below
  // declares both as text and not as optional.
  const std::string kind = args["kind"].get<std::string>();
  if (kind != "info" && kind != "warning")
    return fail("dialog_message: argument \"kind\" must be \"info\" or \"warning\"");
  const std::string message = args["message"].get<std::string>();
  // The "%s" keeps percent signs in the page's message from being read as a format. GTK adds no
  // buttons of its own, since both are added below with their labels.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
      message.c_str());
  if (auto title = text_arg(args, "title"))
    gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
  // The page passes its own words for both buttons, in its language; GTK's own (translated)
  // Cancel and OK otherwise.
  const auto cancel_text = text_arg(args, "cancelLabel");
  const auto ok_text = text_arg(args, "okLabel");
  // The default labels skip literal_label on purpose: their underscore is meant as a mnemonic.
  const std::string cancel = cancel_text ? literal_label(*cancel_text) : "_Cancel";
  const std::string ok = ok_text ? literal_label(*ok_text) : "_OK";
  gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), ok.c_str(), GTK_RESPONSE_OK);
#ifdef EC_TEST_HOOKS
  answer_for_tests(dialog);
#endif
  // Closing the window or pressing Escape gives another response than OK and so counts as false,
  // like Cancel.
  const bool chosen = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
  gtk_widget_destroy(dialog);
  return Value(chosen);
}

}  // namespace

// The handlers keep the bare parent pointer, so the window must exist whenever one of them runs.
// They run on the main thread because GTK may be used only there.
void add_dialog_commands(Registry& registry, GtkWindow* parent) {
  using T = ArgType;
  registry.add({"dialog_open",
                {{"directory", T::Bool, true},
                 {"filters", T::Any, true},
                 {"defaultPath", T::Text, true},
                 {"title", T::Text, true}},
                Runs::Main,
                [parent](App&, const json& args) { return dialog_open(parent, args); }});
  registry.add(
      {"dialog_save",
       {{"defaultPath", T::Text, true}, {"filters", T::Any, true}, {"title", T::Text, true}},
       Runs::Main,
       [parent](App&, const json& args) { return dialog_save(parent, args); }});
  registry.add({"dialog_message",
                {{"message", T::Text},
                 {"title", T::Text, true},
                 {"kind", T::Text},
                 {"okLabel", T::Text, true},
                 {"cancelLabel", T::Text, true}},
                Runs::Main,
                [parent](App&, const json& args) { return dialog_message(parent, args); }});
}

}  // namespace ec
