// The controller's apply operations: the steps are the apply pipeline's
// (profile_apply_pipeline.cpp), which the root built with the controller's services.

#include <utility>

#include "app/controller/app_controller.h"
#include "app/controller/profile_apply_pipeline.h"

namespace vostrel {

using async::Future;

// Hands each apply operation to the pipeline that applyPipeline() returns, with the arguments
// unchanged and no state, check or error handling of its own. Where the pipeline answers with a
// Future, that same Future goes back to the caller, so awaiting it shows when the work ended and
// how it failed. The debounced calls and the startup theme return nothing, so a caller has no
// completion or error to wait for there.
Future<void> AppController::applyProfile(bool silence) {
    return applyPipeline().applyProfile(silence);
}

void AppController::applyProfileDebounce(bool silence) {
    applyPipeline().applyProfileDebounce(silence);
}

Future<void> AppController::updateClashConfig() {
    return applyPipeline().updateClashConfig();
}

void AppController::updateClashConfigDebounce() {
    applyPipeline().updateClashConfigDebounce();
}

Future<void> AppController::updateGroups() {
    return applyPipeline().updateGroups();
}

void AppController::updateGroupsDebounce() {
    applyPipeline().updateGroupsDebounce();
}

Future<void> AppController::updateProviders() {
    return applyPipeline().updateProviders();
}

Future<void> AppController::handleChangeProfile() {
    return applyPipeline().handleChangeProfile();
}

void AppController::applyCurrentProfileThemeOnStartup() {
    applyPipeline().applyCurrentProfileThemeOnStartup();
}

Future<void> AppController::restartCore() {
    return applyPipeline().restartCore();
}

Future<void> AppController::_updateGeoFilesAfterProfileUpdate(bool forceUpdate) {
    return applyPipeline()._updateGeoFilesAfterProfileUpdate(forceUpdate);
}

}  // namespace vostrel
