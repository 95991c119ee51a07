/*
 * Asks for the current language at each call, storing no text.
 */
#include "app/l10n/group_texts.h"

#include "app/l10n/l10n.h"

namespace vostrel {

std::string LocalizedGroupTexts::smartAuto() const {
    return AppLocalizations::current().smartAuto();
}

}  // namespace vostrel
