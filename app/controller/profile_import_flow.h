#pragma once
// ProfileImportFlow: adding a profile from a link (typed, pasted, a deep link or the automation
// runner), read top to bottom in profile_import_flow.cpp: the link checked, the dashboard brought
// forward, the home page awaited, then one import transaction (profile_import_transaction.h)
// whose steps download, apply the re-add rules, store, apply and report. The transaction's steps
// are bound to the flow; what they ask of the rest of the client goes through the application
// controller's public operations.
//
// Lifetime: built by the root with the controller's other services (ControllerServices) and
// destroyed with them, before the controller. Its coroutines stop at their next suspension once
// it is gone (its lifeline). Threading: main thread only.

#include <optional>
#include <string>

#include "app/models/collections.h"
#include "app/models/profile.h"
#include "app/services/profile_import_transaction.h"
#include "platform/async/future.h"
#include "platform/async/lifeline.h"

namespace vostrel {

class AppController;
class AppEnvironment;
class DialogHost;

namespace reactive {
class Container;
}

class ProfileImportFlow {
  public:
    explicit ProfileImportFlow(AppController& controller);
    ~ProfileImportFlow();
    ProfileImportFlow(const ProfileImportFlow&) = delete;
    ProfileImportFlow& operator=(const ProfileImportFlow&) = delete;

    // Imports the subscription at `url`: checks the link, brings the dashboard forward and runs
    // one import transaction. Failures end in the dialogs and sounds of the import and never
    // reach the caller.
    async::Future<void> addProfileFormURL(std::string url);
    // The import's steps for `url` (the parsed link written out); `listWasEmpty` decides the
    // first-import toast. addProfileFormURL runs them.
    ProfileImportTransaction<Profile>::Steps importSteps(std::string url, bool listWasEmpty);
    // The home page's dialog host once it is up; fails with UiNotReadyException after 5 seconds.
    async::Future<DialogHost*> waitForImportScaffold();
    // The profile an import commits: the download itself, or the download adopted under the id
    // of the known profile it replaces (same link, mirror or fallback link, or subscription id).
    async::Future<Profile> resolveReAddedProfile(std::optional<std::string> currentProfileId,
                                                 Profile downloaded, std::string url,
                                                 List<Profile> profiles);
    async::Future<std::optional<Profile>> findReAddTarget(
        std::optional<std::string> currentProfileId, std::optional<std::string> subId,
        std::string url, List<Profile> profiles);
    // The download merged over `existing` under its id; moves the file and the secrets there.
    async::Future<Profile> adoptDownloadedProfile(Profile downloaded, Profile existing,
                                                  std::string url);
    // `base` with the subscription's figures, dates, headers and links taken from `fetched`; the
    // user's choices (name, selections, work mode, switches) stay. No side effects.
    static Profile applyFetchedProfileFields(const Profile& fetched, const Profile& base);

    AppController& controller() const noexcept { return controller_; }
    AppEnvironment& environment() const;
    reactive::Container& ref() const;
    // Revoked first thing in the destructor.
    const async::Lifeline& lifeline() const noexcept { return lifeline_; }

  private:
    // Before the header settings of an imported profile: the realign budget, the subscription
    // theme, the setup hash, the delays and the foreground cache start afresh.
    void importProfileSideEffects();
    // After a successful import: fresh requests and logs, and a geodata refresh.
    void importSuccessCleanup();

    AppController& controller_;
    async::Lifeline lifeline_;
};

}  // namespace vostrel

VOSTREL_LIFELINE_COROUTINES(vostrel::ProfileImportFlow&, vostrel::ProfileImportFlow);
VOSTREL_LIFELINE_COROUTINES(vostrel::ProfileImportFlow*, vostrel::ProfileImportFlow);
