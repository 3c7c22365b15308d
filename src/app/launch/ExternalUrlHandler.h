#pragma once

#include "shared/BrowserDownloadLink.h"

#include <QString>

#include <optional>

class DownloadManager;

// What the application does with a "kestro:" URL that another program opened: connect the
// browser extension, import a browser transfer from the inbox, or offer one plain link.
namespace ExternalUrlHandler {

struct Outcome
{
    // The invalid-link alert is due.
    bool invalidLink = false;
    // The text of the browser-connection alert, when one is due.
    std::optional<QString> connectionMessage;
    // An extension other than the bundled one asks to connect: the user decides first.
    std::optional<QString> connectQuestion;
    // A link to show in the add sheet; nothing is queued until the user starts it there.
    std::optional<BrowserDownloadLink::Request> offeredLink;
    // The application should come to the front.
    bool activate = false;
    bool operator==(const Outcome &) const = default;
};

// The first matching form wins: connect, import, then download; anything else is an invalid
// link. Registration uses the bundle at `bundlePath`, imports the inbox folder `inbox`.
// Any web page that the user lets open "kestro:" links can open these, so only the import
// (which names a private inbox file) queues anything by itself.
Outcome handle(const QString &url, DownloadManager &manager, const QString &bundlePath, const QString &inbox);

// Registers the extension and returns the text of the browser-connection alert.
QString connect(const QString &extensionID, const QString &bundlePath);

} // namespace ExternalUrlHandler
