#include "BrowserBridge.h"

#include "platform/Bundle.h"
#include "platform/Io.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "shared/BrowserSession.h"
#include "shared/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>


using namespace Qt::StringLiterals;

namespace BrowserBridge {

QStringList browserDirectories()
{
    return {u"google-chrome"_s, u"Citro Labs/ego lite"_s, u"microsoft-edge"_s, u"BraveSoftware/Brave-Browser"_s,
            u"chromium"_s};
}

std::optional<QString> bundledExtensionID(const QString &bundlePath)
{
    if (bundlePath.isEmpty())
        return std::nullopt;
    QFile file(bundlePath + u"/Contents/Resources/BrowserExtension/EXTENSION_ID"_s);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // 32 letters and a line break; anything much longer is not an identifier.
    const QString id = QString::fromLatin1(file.read(64).trimmed());
    return isExtensionID(id) ? std::optional(id) : std::nullopt;
}

namespace {

// The bundle's own extension first, whatever else was allowed, then the newest others up to
// the limit: the shipped extension can never be pushed out.
QStringList allowedIDs(const QString &bundlePath, const QStringList &extensionIDs)
{
    const std::optional<QString> own = bundledExtensionID(bundlePath);
    QStringList others = extensionIDs;
    if (own)
        others.removeAll(*own);
    const qsizetype room = maxRememberedExtensions - (own ? 1 : 0);
    others = others.mid(qMax<qsizetype>(0, others.size() - room));
    if (own)
        others.prepend(*own);
    return others;
}

} // namespace

QByteArray manifest(const QString &bundlePath, const QStringList &extensionIDs)
{
    QJsonArray origins;
    for (const QString &id : allowedIDs(bundlePath, extensionIDs))
        origins.append(QString(u"chrome-extension://"_s + id + u'/'));
    const QJsonObject object{
        {u"name"_s, QString::fromUtf16(hostName)},
        {u"description"_s, u"Kestro browser session bridge"_s},
        {u"type"_s, u"stdio"_s},
        {u"path"_s, QString(QDir::cleanPath(QFileInfo(bundlePath).absoluteFilePath()) + u"/Contents/Helpers/KestroBridge"_s)},
        {u"allowed_origins"_s, origins},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void registerHost(const std::optional<QString> &extensionID, const QString &bundlePath)
{
    if (extensionID && !isExtensionID(*extensionID))
        throw BrowserSession::SessionError::invalid();
    const QString key = QString::fromUtf16(extensionIDsKey);
    Preferences preferences;
    // An entry that is not an extension ID (a hand-edited store) would make a bogus origin.
    QStringList ids;
    for (const QString &id : preferences.stringList(key).value_or(QStringList()))
        if (isExtensionID(id) && !ids.contains(id))
            ids.append(id);
    if (extensionID && !ids.contains(*extensionID))
        ids.append(*extensionID);
    if (ids.isEmpty())
        return;
    // Without a bundle the manifest would name a program that does not exist.
    if (bundlePath.isEmpty())
        throw BrowserSession::SessionError::invalid();
    ids = allowedIDs(bundlePath, ids);
    const QByteArray content = manifest(bundlePath, ids);

    bool anyBrowser = false;
    const QString config = Paths::configHome();
    for (const QString &browser : browserDirectories()) {
        const QString base = config + u'/' + browser;
        if (!QFileInfo(base).isDir())
            continue;
        anyBrowser = true;
        const QString hosts = base + u"/NativeMessagingHosts"_s;
        if (const Io::Result<void> made = Io::makePath(hosts); !made)
            throw FileError(made.failure());
        const QString path = hosts + u'/' + QString::fromUtf16(manifestFileName);
        // Written beside and renamed over the old manifest: a browser never reads half a file,
        // and a full disk leaves the old one in place.
        if (const Io::Result<void> saved = Io::saveToFile(path, content); !saved)
            throw FileError(saved.failure());
    }
    if (!anyBrowser)
        throw BrowserSession::SessionError::invalid();
    // Not stored (Preferences logs why), the IDs still hold for this run, and the manifests
    // that carry them are in place.
    static_cast<void>(preferences.set(key, ids));
}

void registerHost(const std::optional<QString> &extensionID)
{
    registerHost(extensionID, Bundle::main().path());
}

} // namespace BrowserBridge
