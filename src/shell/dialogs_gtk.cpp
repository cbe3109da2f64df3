// The native dialogs of the pages ("plugin:dialog|…"): a message box and the open and save choosers. They
// run on the event loop without blocking it, and answer the page when the user has chosen.
#include <filesystem>

#include "shell/shell_gtk.hpp"
#include "shell/window_gtk.hpp"

namespace zorv::shell {
namespace {

namespace fs = std::filesystem;

// Looks the calling window up by its label; when it is gone the dialog opens with no parent window
// rather than failing the call.
GtkWindow* parent_of(Shell& shell, std::string_view label) {
    WebWindow* window = shell.impl().window(label);
    return window == nullptr ? nullptr : window->gtk_window();
}

// An absent kind means an info box. Any other unknown text fails with bare text, which message
// wraps into the invalid-argument text for "kind".
Result<GtkMessageType> message_type(const std::optional<std::string>& kind) {
    if (!kind || *kind == "info") return GTK_MESSAGE_INFO;
    if (*kind == "warning") return GTK_MESSAGE_WARNING;
    if (*kind == "error") return GTK_MESSAGE_ERROR;
    return fail("unknown message kind: " + *kind);
}

// "*.jpg" matching any case of the extension ("*.[jJ][pP][gG]"), since the choosers compare exactly.
std::string extension_pattern(std::string_view extension) {
    // "*" is passed through so a filter can accept every file. Otherwise each letter becomes a
    // bracket pair and anything else is copied as is, e.g. "mp3" becomes "*.[mM][pP]3".
    if (extension == "*") return "*";
    std::string pattern = "*.";
    for (const char c : extension) {
        if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += g_ascii_tolower(c);
            pattern += g_ascii_toupper(c);
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

// Null filters add nothing. Any entry of the wrong shape fails the whole call with one text.
// Filters added before it stay on a chooser that choose then drops without showing it.
Result<void> add_filters(GtkFileChooser* chooser, const Json& filters, std::string_view command) {
    if (filters.is_null()) return {};
    const auto bad = [&] {
        return fail(invalid_arg_text(command, "filters", "expected a list of {name, extensions}"));
    };
    if (!filters.is_array()) return bad();
    for (const Json& filter : filters) {
        if (!filter.is_object() || !filter.contains("name") || !filter["name"].is_string() ||
            !filter.contains("extensions") || !filter["extensions"].is_array()) {
            return bad();
        }
        // Sinking the floating reference leaves this pointer holding exactly one. The chooser
        // keeps its own reference once the filter is added, so releasing this one at the end of
        // the iteration leaves the filter with the chooser.
        const GObjectPtr<GtkFileFilter> gtk_filter(GTK_FILE_FILTER(g_object_ref_sink(gtk_file_filter_new())));
        gtk_file_filter_set_name(gtk_filter.get(), filter["name"].get<std::string>().c_str());
        for (const Json& extension : filter["extensions"]) {
            if (!extension.is_string()) return bad();
            gtk_file_filter_add_pattern(gtk_filter.get(),
                                        extension_pattern(extension.get<std::string>()).c_str());
        }
        gtk_file_chooser_add_filter(chooser, gtk_filter.get());
    }
    return {};
}

// A default path names a folder to start in, a file to preselect, or (for saving) just a file name.
void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
    // The error_code overloads make a missing or unreadable path count as "not a folder" instead
    // of throwing.
    std::error_code error;
    const fs::path given(path);
    if (fs::is_directory(given, error)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    // A file path starts the chooser in its parent folder when that folder exists; e.g.
    // "/home/a/x.txt" opens in /home/a. When saving, "x.txt" becomes the proposed name. When
    // opening, only an absolute path is preselected.
    if (given.has_parent_path() && fs::is_directory(given.parent_path(), error)) {
        gtk_file_chooser_set_current_folder(chooser, given.parent_path().c_str());
    }
    if (saving) {
        gtk_file_chooser_set_current_name(chooser, given.filename().c_str());
    } else if (given.is_absolute()) {
        gtk_file_chooser_set_filename(chooser, path.c_str());
    }
}

// Lives on the heap from show to answer, carried by the "response" signal's user data.
struct PendingChoice {
    Reply reply;
    bool multiple;
};

void free_file_names(GSList* files) {
    g_slist_free_full(files, g_free);
}

// The dialog and the choice it was shown for end here.
void on_chosen(GtkNativeDialog* shown, gint response, PendingChoice* choice) {
    // Adopts the reference that choose released and the pending choice, so both are freed when
    // this handler returns, whatever the response.
    const GObjectPtr<GtkNativeDialog> dialog(shown);
    const std::unique_ptr<PendingChoice> pending(choice);
    // Every response but accept (cancel, closing the dialog) answers null.
    Json answer(nullptr);
    if (response == GTK_RESPONSE_ACCEPT) {
        const GOwned<GSList, free_file_names> files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(shown)));
        Json paths = Json::array();
        for (GSList* file = files.get(); file != nullptr; file = file->next) {
            paths.push_back(path_text(static_cast<const char*>(file->data)));
        }
        // With multiple the page gets the list. Otherwise it gets the first path, or null when the
        // chooser returned none.
        if (pending->multiple) {
            answer = std::move(paths);
        } else if (!paths.empty()) {
            answer = std::move(paths[0]);
        }
    }
    pending->reply.send(std::move(answer));
}

void choose(Shell& shell, const PluginCall& call, Reply reply, bool saving) {
    // The dialog's settings sit in "options"; absent or null gives an empty object, so every
    // setting takes its default. The inner call keeps the command name, so errors still name it.
    auto options = PluginArgs(call).object("options");
    if (!options) return reply.send(fail(options.error()));
    const PluginCall inner{call.command, call.window, *options};
    const PluginArgs args(inner);
    auto multiple = args.flag_or("multiple", false);
    if (!multiple) return reply.send(fail(multiple.error()));
    auto directory = args.flag_or("directory", false);
    if (!directory) return reply.send(fail(directory.error()));
    auto title = args.optional_text("title");
    if (!title) return reply.send(fail(title.error()));
    auto default_path = args.optional_text("defaultPath");
    if (!default_path) return reply.send(fail(default_path.error()));

    // Saving takes precedence over "directory", which only switches an open dialog to choosing
    // folders.
    const GtkFileChooserAction action = saving       ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : *directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                     : GTK_FILE_CHOOSER_ACTION_OPEN;
    GObjectPtr<GtkFileChooserNative> dialog(gtk_file_chooser_native_new(
        title->value_or("").c_str(), parent_of(shell, call.window), action, nullptr, nullptr));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
    // Returning here releases the unshown dialog through its GObjectPtr, and the page gets the
    // filter error.
    if (auto added = add_filters(chooser, args.value("filters"), call.command); !added)
        return reply.send(fail(added.error()));
    // Several files can only be chosen when opening; a save dialog ignores "multiple".
    gtk_file_chooser_set_select_multiple(chooser, !saving && *multiple);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, saving);
    if (*default_path) apply_default_path(chooser, **default_path, saving);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);

    // Records the same condition, so on_chosen answers a list exactly when the chooser allowed
    // several.
    auto* pending = new PendingChoice{std::move(reply), !saving && *multiple};
    g_signal_connect(dialog.get(), "response", G_CALLBACK(on_chosen), pending);
    // From here on the dialog and the choice belong to the answer (on_chosen).
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog.release()));
}

struct PendingMessage {
    Reply reply;
    bool cancellable;
};

// With only an Ok button, every response, closing included, answers "Ok". With OkCancel, only the
// OK response answers "Ok"; anything else answers "Cancel".
void on_answered(GtkDialog* dialog, gint response, PendingMessage* message) {
    const std::unique_ptr<PendingMessage> pending(message);
    const bool ok = !pending->cancellable || response == GTK_RESPONSE_OK;
    pending->reply.send(Json(ok ? "Ok" : "Cancel"));
    // Destroyed only after the answer is sent; the pending message was already taken over by the
    // unique_ptr.
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void message(Shell& shell, const PluginCall& call, Reply reply) {
    const PluginArgs args(call);
    auto text = args.text("message");
    if (!text) return reply.send(fail(text.error()));
    auto title = args.optional_text("title");
    if (!title) return reply.send(fail(title.error()));
    auto kind = args.optional_text("kind");
    if (!kind) return reply.send(fail(kind.error()));
    auto type = message_type(*kind);
    if (!type) return reply.send(fail(invalid_arg_text(call.command, "kind", type.error())));
    auto buttons = args.optional_text("buttons");
    if (!buttons) return reply.send(fail(buttons.error()));
    // Absent buttons mean a single Ok button; any value besides the two names is refused below.
    const std::string which = buttons->value_or("Ok");
    if (which != "Ok" && which != "OkCancel") {
        return reply.send(fail(invalid_arg_text(call.command, "buttons", "expected \"Ok\" or \"OkCancel\"")));
    }

    GtkWidget* dialog = gtk_message_dialog_new(
        parent_of(shell, call.window),
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), *type,
        which == "OkCancel" ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text->c_str());
    if (*title) gtk_window_set_title(GTK_WINDOW(dialog), (*title)->c_str());
    // Makes OK the default, so pressing Enter confirms.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    auto* pending = new PendingMessage{std::move(reply), which == "OkCancel"};
    g_signal_connect(dialog, "response", G_CALLBACK(on_answered), pending);
    gtk_widget_show(dialog);
}

}  // namespace

// Each command captures the shell by reference, so the shell must outlive the commands it
// registers.
Plugin dialog_plugin() {
    return [](Shell& shell) {
        shell.add_plugin_command("plugin:dialog|message", [&shell](const PluginCall& call, Reply reply) {
            message(shell, call, std::move(reply));
        });
        shell.add_plugin_command("plugin:dialog|open", [&shell](const PluginCall& call, Reply reply) {
            choose(shell, call, std::move(reply), false);
        });
        shell.add_plugin_command("plugin:dialog|save", [&shell](const PluginCall& call, Reply reply) {
            choose(shell, call, std::move(reply), true);
        });
    };
}

}  // namespace zorv::shell
