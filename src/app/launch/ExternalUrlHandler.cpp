/*
 * Sorts a "kestro:" URL into the first form it matches and fills an Outcome. Those forms are an
 * extension to connect, then a transfer id consumed from the inbox, then a plain download link;
 * anything else is invalid. Only the transfer branch adds a download by itself. The other branches
 * leave a message, a question or a link for the caller to show. Every recognised form sets
 * activate.
 */
#include "ExternalUrlHandler.h"

#include "queue/DownloadManager.h"
#include "shared/BrowserBridge.h"
#include "shared/L10n.h"

using namespace Qt::StringLiterals;

namespace ExternalUrlHandler {

QString connect(const QString &extensionID, const QString &bundlePath)
{
    // Any exception from registration selects the failure text, so the success text appears only
    // when registerHost returned normally.
    try {
        BrowserBridge::registerHost(extensionID, bundlePath);
        return L10n::tr(u"已连接。请回到扩展，点击下载。"_s);
    } catch (...) {
        return L10n::tr(u"无法注册浏览器连接，请检查浏览器安装目录权限。"_s);
    }
}

Outcome handle(const QString &url, DownloadManager &manager, const QString &bundlePath, const QString &inbox)
{
    Outcome outcome;
    if (const std::optional<QString> extension = BrowserBridge::extensionID(url)) {
        // The shipped extension is allowed anyway; a page could name any other one.
        if (extension == BrowserBridge::bundledExtensionID(bundlePath))
            outcome.connectionMessage = connect(*extension, bundlePath);
        else
            outcome.connectQuestion = *extension;
        outcome.activate = true;
        return outcome;
    }
    if (const std::optional<QUuid> id = BrowserBridge::transferID(url)) {
        std::optional<BrowserTransfer> transfer;
        try {
            // A throw while consuming marks the link invalid and queues nothing.
            transfer = BrowserBridge::consume(*id, inbox);
        } catch (...) {
            outcome.invalidLink = true;
            return outcome;
        }
        manager.add({transfer->url}, std::nullopt, std::nullopt, transfer->title, transfer->session);
        outcome.activate = true;
        return outcome;
    }
    const std::optional<BrowserDownloadLink::Request> request = BrowserDownloadLink::request(url);
    if (!request) {
        outcome.invalidLink = true;
        return outcome;
    }
    outcome.offeredLink = *request;
    outcome.activate = true;
    return outcome;
}

} // namespace ExternalUrlHandler
