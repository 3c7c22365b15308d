#pragma once

#include "app/launch/DesktopIntegration.h"
#include "app/launch/InstanceRequest.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

// The running instance on the session bus: it owns the name below and answers the desktop's
// org.freedesktop.Application calls there, so the bus can start it with the session's
// environment and later starts reach it. Calls become the same requests the socket takes.
// Main thread only.
class ApplicationService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    static constexpr const char16_t *busName = DesktopIntegration::busName;
    static constexpr char16_t objectPath[] = u"/dev/kestro/Download";
    static constexpr char16_t interfaceName[] = u"org.freedesktop.Application";
    // Our own platform-data key: true asks to stay in the background, as "--background" does.
    static constexpr char16_t backgroundKey[] = u"kestro-background";

    explicit ApplicationService(QObject *parent = nullptr);

    // Exports the object on `bus` and asks for the name (queued behind an instance that is
    // still leaving); false when the object cannot be exported.
    bool publish(const QDBusConnection &bus);

    // The request of an Open call; nothing when its platform data or size is not acceptable.
    static std::optional<InstanceRequest> openRequest(const QStringList &uris, const QVariantMap &platformData);

public Q_SLOTS:
    void Activate(const QVariantMap &platformData);
    void Open(const QStringList &uris, const QVariantMap &platformData);
    void ActivateAction(const QString &name, const QVariantList &parameter, const QVariantMap &platformData);

Q_SIGNALS:
    // Connected handlers run before the caller gets its reply.
    void received(const InstanceRequest &request);
    // The bus answered the request for the name (whatever it said): a call that started this
    // process follows at once if it is coming at all.
    void nameRequested();
};
