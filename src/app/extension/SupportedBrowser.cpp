/*
 * Maps each supported browser to a fixed row of facts: its stored identifier, its shown name, its
 * extension-page scheme and its desktop entry names. Every lookup indexes that row by the
 * enumeration value, so the answers depend only on the table.
 */
#include "SupportedBrowser.h"

using namespace Qt::StringLiterals;

namespace SupportedBrowsers {

namespace {

struct Facts
{
    SupportedBrowser kind;
    const char16_t *rawValue;
    const char16_t *name;
    const char16_t *scheme; // of the extension page; null when the browser has none
    const char16_t *entries[2]; // the second may be null
};

// of() indexes this array by the enum's integer value, so the rows must stay in the enumeration's
// order; allCases() also lists browsers in this order. Rows with one desktop entry leave the
// second pointer null by aggregate initialization.
const Facts facts[] = {
    {SupportedBrowser::firefox, u"firefox", u"Firefox", nullptr, {u"firefox.desktop", u"firefox-esr.desktop"}},
    {SupportedBrowser::chrome, u"chrome", u"Google Chrome", u"chrome", {u"google-chrome.desktop"}},
    {SupportedBrowser::egoLite, u"egoLite", u"ego(lite)", u"chrome", {u"ego-lite.desktop"}},
    {SupportedBrowser::edge, u"edge", u"Microsoft Edge", u"edge", {u"microsoft-edge.desktop"}},
    {SupportedBrowser::brave, u"brave", u"Brave", u"brave", {u"brave-browser.desktop"}},
    {SupportedBrowser::chromium, u"chromium", u"Chromium", u"chrome", {u"chromium.desktop", u"chromium-browser.desktop"}},
};

const Facts &of(SupportedBrowser kind)
{
    return facts[static_cast<int>(kind)];
}

} // namespace

QList<SupportedBrowser> allCases()
{
    QList<SupportedBrowser> cases;
    for (const Facts &entry : facts)
        cases.append(entry.kind);
    return cases;
}

QString rawValue(SupportedBrowser kind)
{
    return QString::fromUtf16(of(kind).rawValue);
}

QString name(SupportedBrowser kind)
{
    return QString::fromUtf16(of(kind).name);
}

std::optional<QString> extensionsURL(SupportedBrowser kind)
{
    if (!of(kind).scheme)
        return std::nullopt;
    return QString::fromUtf16(of(kind).scheme) + u"://extensions"_s;
}

// Having an extension page is taken to mean the bundled extension can be loaded there.
bool supportsBundledExtension(SupportedBrowser kind)
{
    return of(kind).scheme != nullptr;
}

// Null slots are skipped, so Chrome yields one name and Chromium yields two, the preferred one
// first.
QStringList desktopEntries(SupportedBrowser kind)
{
    QStringList names;
    for (const char16_t *entry : of(kind).entries)
        if (entry)
            names.append(QString::fromUtf16(entry));
    return names;
}

} // namespace SupportedBrowsers
