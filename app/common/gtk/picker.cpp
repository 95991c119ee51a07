/*
 * Asks for a place to save a file and writes the bytes there. A coroutine first awaits the start
 * folder, then the dialog's answer, and writes only when a path came back. The dialog reports
 * through a signal, so its state lives on the heap until the response handler completes the future
 * and frees it.
 */
#include "app/common/gtk/picker.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/services/store/atomic_file.h"

namespace vostrel {

namespace {

// Lives from the dialog's show to its response.
struct PendingChoice {
    // An owned reference, released in onResponse.
    GtkFileChooserNative* dialog;
    async::Completer<std::optional<std::string>> chosen;
};

// The application's active window, so the dialog stays above it; null without one.
GtkWindow* activeWindow() {
    GApplication* application = g_application_get_default();
    return application != nullptr && GTK_IS_APPLICATION(application)
               ? gtk_application_get_active_window(GTK_APPLICATION(application))
               : nullptr;
}

// Ends the choice: a response other than accept leaves `path` empty, which the waiting coroutine
// reads as a cancel.
void onResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<PendingChoice*>(data);
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
        // Null when the choice has no local file name; the result is then the same as for a
        // cancel.
        if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            path = file;
            g_free(file);
        }
    }
    pending->chosen.complete(std::move(path));
    g_object_unref(pending->dialog);
    delete pending;
}

}  // namespace

// Folders that already exist are no error, so repeated saves into one place work.
void writeSavedFile(const std::string& path, std::string_view bytes) {
    const std::filesystem::path target(path);
    std::error_code error;
    // A bare name such as "a.txt" has no parent, and there is nothing to create.
    if (target.has_parent_path()) {
        std::filesystem::create_directories(target.parent_path(), error);
        if (error) {
            throw std::system_error(error, "cannot create the folder of " + path);
        }
    }
    // The mode lets the owner write and everyone else read.
    services::writeFileAtomically(path, bytes, 0644);
}

async::Future<std::optional<std::string>> chooseSavePath(std::string fileName, std::string folder) {
    auto* pending = new PendingChoice{
        gtk_file_chooser_native_new(nullptr, activeWindow(), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr,
                                    nullptr),
        {}};
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(pending->dialog);
    // The later write replaces an existing file, so the dialog asks the user first.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!folder.empty()) {
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    }
    gtk_file_chooser_set_current_name(chooser, fileName.c_str());
    // Taken before the dialog shows, because the response handler deletes `pending`.
    auto chosen = pending->chosen.future();
    g_signal_connect(pending->dialog, "response", G_CALLBACK(onResponse), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(pending->dialog));
    return chosen;
}

Picker::Picker(std::function<async::Future<std::string>()> startFolder)
    : startFolder_(std::move(startFolder)) {}

async::Future<std::optional<std::string>> Picker::saveFile(std::string fileName,
                                                           std::string bytes) {
    return run(this, std::move(fileName), std::move(bytes));
}

// The name and the bytes are held by value in the coroutine, so they outlast the caller while the
// dialog is open. `self` is not used again after the folder has been asked for.
async::Future<std::optional<std::string>> Picker::run(Picker* self, std::string fileName,
                                                      std::string bytes) {
    // Stays empty when the lookup fails, and chooseSavePath then sets no folder.
    std::string folder;
    try {
        folder = co_await self->startFolder_();
    } catch (const std::exception&) {
        // No downloads folder: the chooser starts where it likes.
    }
    const std::optional<std::string> path = co_await chooseSavePath(fileName, folder);
    if (path) {
        writeSavedFile(*path, bytes);
    }
    co_return path;
}

}  // namespace vostrel
