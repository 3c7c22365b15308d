#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The browsers the extension setup knows, in the order they are detected and listed. Firefox
// is detected only to tell the user that the bundled (Chromium) extension does not load there.
enum class SupportedBrowser { firefox, chrome, egoLite, edge, brave, chromium };

namespace SupportedBrowsers {

QList<SupportedBrowser> allCases();
// "firefox", "chrome", "egoLite", …
QString rawValue(SupportedBrowser kind);
// The name shown to the user ("Google Chrome").
QString name(SupportedBrowser kind);
// The browser's extension-management page; none for Firefox.
std::optional<QString> extensionsURL(SupportedBrowser kind);
bool supportsBundledExtension(SupportedBrowser kind);
// The desktop entry file names that stand for the browser, the preferred one first.
QStringList desktopEntries(SupportedBrowser kind);

} // namespace SupportedBrowsers
