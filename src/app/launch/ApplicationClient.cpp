/*
 * Sends one blocking Open call to the application's bus name over a private, named session-bus
 * connection and maps the reply to a Result. The connection is made and used inside an inner
 * block, then dropped by name, so every call starts from a fresh connection. No reply or a timeout
 * becomes timedOut. Errors meaning nothing owns or can start the name become unavailable, so the
 * caller may still use the socket. Any other error is refused.
 */
#include "ApplicationClient.h"

#include "app/launch/ApplicationService.h"
#include "platform/SessionBus.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>

using namespace Qt::StringLiterals;

namespace ApplicationClient {

namespace {

// Errors that mean the call reached no instance, so another way may still deliver it.
bool undelivered(const QString &errorName)
{
    // The Spawn.* family covers the bus failing to start a program for the name, which leaves
    // delivery open just like a missing owner.
    return errorName == u"org.freedesktop.DBus.Error.ServiceUnknown"_s
           || errorName == u"org.freedesktop.DBus.Error.NameHasNoOwner"_s
           || errorName == u"org.freedesktop.DBus.Error.Disconnected"_s
           || errorName == u"org.freedesktop.DBus.Error.NoServer"_s
           || errorName.startsWith(u"org.freedesktop.DBus.Error.Spawn."_s);
}

} // namespace

Result open(const InstanceRequest &request, int timeoutMs, QString *reason)
{
    const QString connectionName = u"kestro-client"_s;
    Result result = Result::unavailable;
    {
        // Held inside the block so this handle is destroyed before disconnectFromBus removes the
        // named connection below.
        QDBusConnection bus = SessionBus::connect(connectionName);
        if (bus.isConnected()) {
            QDBusMessage call = QDBusMessage::createMethodCall(QString::fromUtf16(ApplicationService::busName),
                                                               QString::fromUtf16(ApplicationService::objectPath),
                                                               QString::fromUtf16(ApplicationService::interfaceName),
                                                               u"Open"_s);
            // The arguments follow Open's signature: the URL list, then platform data whose only
            // key carries the background flag.
            call << request.urls << QVariantMap{{QString::fromUtf16(ApplicationService::backgroundKey), request.background}};
            const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
            if (reply.type() == QDBusMessage::ReplyMessage) {
                result = Result::taken;
            } else {
                const QString name = reply.errorName();
                if (name == u"org.freedesktop.DBus.Error.NoReply"_s || name == u"org.freedesktop.DBus.Error.Timeout"_s)
                    result = Result::timedOut;
                else
                    result = undelivered(name) ? Result::unavailable : Result::refused;
                // The reason is filled only for error replies; success and an unconnected bus
                // leave it untouched.
                if (reason)
                    *reason = reply.errorMessage();
            }
        }
    }
    QDBusConnection::disconnectFromBus(connectionName);
    return result;
}

} // namespace ApplicationClient
