#include "ExtensionOnboarding.h"

#include "platform/Preferences.h"
#include "shared/BrowserBridge.h"

namespace ExtensionOnboarding {

bool shouldOffer(bool updateFound, bool alreadyShown, bool appIsInstalled,
                 const std::optional<QStringList> &registeredExtensions)
{
    // An update found at launch has the user's attention; the sheet waits for a later launch.
    if (updateFound || alreadyShown || !appIsInstalled)
        return false;
    return !registeredExtensions || registeredExtensions->isEmpty();
}

bool claim(bool updateFound, bool appIsInstalled)
{
    Preferences preferences;
    const QString key = QString::fromUtf16(shownKey);
    const bool shown = preferences.boolean(key).value_or(false);
    const std::optional<QStringList> ids = preferences.stringList(QString::fromUtf16(BrowserBridge::extensionIDsKey));
    if (!shouldOffer(updateFound, shown, appIsInstalled, ids))
        return false;
    // A flag that cannot be stored would bring the sheet back at every launch.
    return preferences.set(key, true);
}

} // namespace ExtensionOnboarding
