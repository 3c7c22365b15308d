#pragma once

#include <QStringList>

#include <optional>

// Whether the browser-extension sheet is offered by itself after the launch update check: once
// per installation, only to an installed application, and only while no extension has
// connected.
namespace ExtensionOnboarding {

inline constexpr char16_t shownKey[] = u"browserExtensionOnboardingShown";

bool shouldOffer(bool updateFound, bool alreadyShown, bool appIsInstalled,
                 const std::optional<QStringList> &registeredExtensions);

// Decides with the stored flag and extension identifiers; when the answer is yes, stores the
// flag before returning, so however the sheet is closed it does not come back; no when the flag
// cannot be stored.
bool claim(bool updateFound, bool appIsInstalled);

} // namespace ExtensionOnboarding
