/*
 * Produces pictures of every settings tab, the third-party notices dialog and the About window, in
 * zh-Hans and English. A local TCP server answers every request with one feed wrapped by a
 * TestSigner envelope and listing a 1.2.0 release, and two update managers read it: one at 1.1.0,
 * which sees a newer release, and one at 1.2.0, which does not. Each check is waited out before
 * the pictures it feeds, and the preferred player and language are reset at the end. The result is
 * false if the server cannot listen or any picture fails.
 */
#include "SettingsScreenshots.h"

#include "ScreenshotFile.h"
#include "UpdateTestSupport.h"
#include "app/about/AboutWindow.h"
#include "app/settings/GeneralSettingsTab.h"
#include "app/about/LicenseDocumentText.h"
#include "app/settings/SettingsWindow.h"
#include "app/about/ThirdPartyNoticesDialog.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "store/AppSettings.h"
#include "updates/UpdateManager.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Answers every request with one signed feed (plain HTTP on 127.0.0.1; only the pictures use it).
class FeedServer : public QTcpServer
{
public:
    explicit FeedServer(QByteArray body) : m_body(std::move(body)) {}

protected:
    // Each connection gets a socket owned by the server; once a blank line ends the request
    // headers, the fixed response is written and the connection closed, and the socket deletes
    // itself when it disconnects.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            if (!socket->readAll().contains("\r\n\r\n"))
                return;
            // Content-Length matches the body and the connection closes after writing, so a client
            // reads exactly one whole response per connection.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
                          + QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body);
            socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    QByteArray m_body;
};

bool save(QWidget &widget, const QString &directory, const QString &name)
{
    return saveScreenshot(widget, directory, name);
}

void waitUntilIdle(UpdateManager &updates)
{
    // Polls in 100 ms slices while a check is in flight, then runs one more pass, so the final
    // state's events are handled before a picture.
    while (updates.busy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    QCoreApplication::processEvents();
}

// Picture names by tab index, so the order has to follow the window's tab order.
const char *const tabNames[] = {"general", "agents", "updates", "postprocessing", "subtitles", "advanced"};

} // namespace

bool saveSettingsScreenshots(DownloadManager &manager, AppSettings &settings, const QString &directory)
{
    const QString bundle = Bundle::main().path();
    bool ok = true;
    TestSigner signer;
    // One release entry; its hash is 64 'a' characters, the length of a hex SHA-256.
    const QJsonObject release{{u"version"_s, u"1.2.0"_s},
                              {u"url"_s, u"https://127.0.0.1/files/brisvane-download_1.2.0_amd64.deb"_s},
                              {u"sha256"_s, QString(64, u'a')},
                              {u"notes"_s, u"Faster playlist analysis; subtitles are kept with every video."_s},
                              {u"detailsURL"_s, u"https://127.0.0.1/releases/1.2.0"_s}};
    FeedServer server(signer.envelope(QJsonObject{{u"v"_s, 1}, {u"releases"_s, QJsonArray{release}}}).encode());
    // Port 0 lets the system choose a free port, which is read back below to build the feed URL.
    if (!server.listen(QHostAddress::LocalHost, 0))
        return false;
    const UpdateConfiguration configuration{QUrl(u"http://127.0.0.1:"_s + QString::number(server.serverPort()) + u"/"_s),
                                            signer.publicKey()};
    // The same feed against two installed versions: only the 1.1.0 manager finds 1.2.0 newer.
    UpdateManager current(configuration, u"1.2.0"_s);
    UpdateManager behind(configuration, u"1.1.0"_s);

    settings.setPreferredPlayerPath(u"/usr/share/applications/vlc.desktop"_s);
    settings.setDownloadSubtitles(true);
    SettingsWindow window(settings, manager, behind, bundle, Paths::home());
    window.show();
    for (const QString &language : {u"zh-Hans"_s, u"en"_s}) {
        settings.setLanguage(language);
        // The status is kept as the text of the language it was made in.
        behind.check(false);
        waitUntilIdle(behind);
        // Each tab is saved as settings-<tab>-<language>.
        for (int tab = 0; tab < window.tabs()->count(); ++tab) {
            window.tabs()->setCurrentIndex(tab);
            ok &= save(window, directory, u"settings-"_s + QString::fromLatin1(tabNames[tab]) + u"-"_s + language);
        }
    }

    for (const QString &language : {u"en"_s, u"zh-Hans"_s}) {
        settings.setLanguage(language);
        window.tabs()->setCurrentIndex(0);
        window.generalTab()->showNotices();
        ThirdPartyNoticesDialog *notices = window.generalTab()->noticesDialog();
        // Waits until the notices view holds some text; when there is no dialog, no picture is
        // taken and the result is unchanged.
        while (notices && notices->textView()->toPlainText().isEmpty())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        if (notices) {
            ok &= save(*notices, directory, u"notices-"_s + language);
            notices->close();
        }
    }

    for (const QString &language : {u"en"_s, u"zh-Hans"_s}) {
        settings.setLanguage(language);
        {
            behind.check(false);
            waitUntilIdle(behind);
            AboutWindow about(behind, settings);
            about.show();
            waitUntilIdle(behind);
            ok &= save(about, directory, u"about-update-"_s + language);
        }
        current.check(false);
        waitUntilIdle(current);
        AboutWindow about(current, settings);
        about.show();
        ok &= save(about, directory, u"about-"_s + language);
    }
    // Clears the player path set above and returns the language to English.
    settings.setPreferredPlayerPath(QString());
    settings.setLanguage(u"en"_s);
    return ok;
}
