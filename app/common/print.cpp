#include "app/common/print.h"

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "app/common/file_logger.h"
#include "app/common/log_redaction.h"
#include "app/models/core_reports.h"

namespace vostrel {

namespace {
void writeToStdout(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
}  // namespace

CommonPrint::CommonPrint(FileLogger& fileLogger, ConsoleWriter console)
    : fileLogger_(fileLogger), console_(console ? std::move(console) : writeToStdout) {}

void CommonPrint::log(std::string_view message) {
    try {
        std::string text = "[vostrel] ";
        text += message;
        text = redactUrls(text);
        console_(text);
        if (!inAppLog_) {
            fileLogger_.logRedacted(std::move(text));
            return;
        }
        fileLogger_.logRedacted(text);
        inAppLog_(Log::app(std::move(text)));
    } catch (const std::exception&) {
        // Logging must never take its caller down; a line that cannot be built is dropped.
    }
}

void CommonPrint::setInAppLog(InAppLog addLog) {
    inAppLog_ = std::move(addLog);
}

CommonPrint& commonPrint() {
    static CommonPrint instance(fileLogger());
    return instance;
}

}  // namespace vostrel
