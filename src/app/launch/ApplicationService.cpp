/*
 * Exports this object's slots as the org.freedesktop.Application methods and asks for the
 * well-known name without waiting. Incoming Activate and Open calls become InstanceRequests
 * emitted through received. publish must succeed before any call can reach the object.
 * nameRequested fires once the bus answers RequestName, whether or not the name was granted. Open
 * checks its arguments through openRequest and replies InvalidArgs when they are rejected.
 * ActivateAction answers NotSupported for any name.
 */
#include "ApplicationService.h"

#include "platform/Logging.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

using namespace Qt::StringLiterals;

namespace {

const QString invalidArgs = u"org.freedesktop.DBus.Error.InvalidArgs"_s;

} // namespace

ApplicationService::ApplicationService(QObject *parent)
    : QObject(parent)
{
}

bool ApplicationService::publish(const QDBusConnection &bus)
{
    QDBusConnection connection = bus;
    if (!connection.isConnected())
        return false;
    if (!connection.registerObject(QString::fromUtf16(objectPath), this, QDBusConnection::ExportAllSlots))
        return false;
    // Not waited for. Queued behind an instance that is still leaving, the name comes to us
    // once that one lets go of it.
    QDBusMessage request = QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                                          u"org.freedesktop.DBus"_s, u"RequestName"_s);
    // Flags 0 set neither replace nor do-not-queue, so a name that is still owned puts this
    // connection in the queue instead of failing.
    request << QString::fromUtf16(busName) << uint(0);
    auto *watcher = new QDBusPendingCallWatcher(connection.asyncCall(request), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        if (call->isError())
            qCWarning(logApp) << "bus name not requested:" << call->error().message();
        // The watcher is still inside its own finished signal, so it is deleted later rather than
        // at once.
        call->deleteLater();
        Q_EMIT nameRequested();
    });
    return true;
}

std::optional<InstanceRequest> ApplicationService::openRequest(const QStringList &uris, const QVariantMap &platformData)
{
    InstanceRequest request;
    request.urls = uris;
    const QVariant background = platformData.value(QString::fromUtf16(backgroundKey));
    if (background.isValid()) {
        // A background value of any other type, for example the string "true", rejects the whole
        // call instead of being converted.
        if (background.metaType() != QMetaType::fromType<bool>())
            return std::nullopt;
        request.background = background.toBool();
    }
    // The socket's limit holds here too.
    if (request.encode().size() > InstanceRequest::maxBytes)
        return std::nullopt;
    return request;
}

void ApplicationService::Activate(const QVariantMap &platformData)
{
    Q_UNUSED(platformData);
    // Activate carries no links, so a default-constructed request goes out.
    Q_EMIT received(InstanceRequest{});
}

void ApplicationService::Open(const QStringList &uris, const QVariantMap &platformData)
{
    const std::optional<InstanceRequest> request = openRequest(uris, platformData);
    if (!request) {
        // The QDBusContext error reply replaces the normal empty reply, and nothing is emitted.
        sendErrorReply(invalidArgs, u"The links or the platform data are not acceptable."_s);
        return;
    }
    Q_EMIT received(*request);
}

void ApplicationService::ActivateAction(const QString &name, const QVariantList &parameter, const QVariantMap &platformData)
{
    Q_UNUSED(parameter);
    Q_UNUSED(platformData);
    sendErrorReply(u"org.freedesktop.DBus.Error.NotSupported"_s, u"No action named "_s + name + u'.');
}
