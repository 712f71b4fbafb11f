// The two update steps bound to the update server of this build's settings.
// Kept apart from the steps themselves so that only the executable carries
// the setting.
#include "LauncherSettings.h"
#include "win32/GameLaunch.h"
#include "win32/SelfUpdate.h"

namespace {

const TrustedKeys& ConfiguredUpdateKeys()
{
    static const TrustedKeys keys = trustedKeysFromSetting(WEXMOOR_UPDATE_PUBLIC_KEYS);
    return keys;
}

}  // namespace

StepResult UpdateLauncher()
{
    return UpdateLauncherFrom(WEXMOOR_UPDATE_SERVER_ORIGIN, HttpTimeLimits{}, ConfiguredUpdateKeys());
}

StepResult UpdateAndLaunchGame()
{
    return UpdateAndLaunchGameFrom(WEXMOOR_UPDATE_SERVER_ORIGIN, GameLaunchSystem{}, HttpTimeLimits{},
                                   ConfiguredUpdateKeys());
}
