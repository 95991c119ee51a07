#pragma once
// The save dialog: the desktop's file chooser (GtkFileChooserNative, a portal where the desktop
// offers one) opened in the downloads directory with a suggested name. The chosen file is written
// with any missing parent folders; a cancelled dialog writes nothing.
//
// Main thread only. The screens make it over the environment's downloads directory
// (AppPath::downloadDirPath).

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/future.h"

namespace vostrel {

// Creates the missing parent folders of `path` and writes `bytes` into it atomically. Throws
// std::system_error naming the path and the failed step.
void writeSavedFile(const std::string& path, std::string_view bytes);

class Picker {
  public:
    // `startFolder` completes with the folder the dialog opens in; when it fails the dialog opens
    // wherever the file chooser starts by itself.
    explicit Picker(std::function<async::Future<std::string>()> startFolder);

    // The chosen path once the bytes are in it, or nothing when the user cancels. A write that
    // fails fails the future.
    async::Future<std::optional<std::string>> saveFile(std::string fileName, std::string bytes);

  private:
    static async::Future<std::optional<std::string>> run(Picker* self, std::string fileName,
                                                         std::string bytes);
    std::function<async::Future<std::string>()> startFolder_;
};

// Asks the user for a place to save `fileName`, starting in `folder` (empty: the chooser's own
// choice); nothing when cancelled.
async::Future<std::optional<std::string>> chooseSavePath(std::string fileName, std::string folder);

}  // namespace vostrel
