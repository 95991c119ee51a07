#include "app/controller/app_controller.h"

#include "app/services/connect_service.h"
#include "app/services/hwid_recovery.h"
#include "app/services/profile_service.h"

namespace vostrel {

AppController::AppController(AppControllerDeps deps) : deps_(deps) {}

AppController::~AppController() = default;

}  // namespace vostrel
