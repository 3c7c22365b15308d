/*
 * Locates the application folder from a program path and reads Contents/Info.json once, at
 * construction, into the object that infoValue queries. containing accepts a program only when it
 * sits in Contents/Linux or Contents/Helpers. ofHelper resolves links and then strips three path
 * components without checking their names. The folder accessors build every subpath from the
 * cleaned bundle path.
 */
#include "Bundle.h"

#include "platform/Io.h"
#include "platform/Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>

using namespace Qt::StringLiterals;

namespace {
constexpr qint64 maxInfoBytes = 64 * 1024;
}

Bundle::Bundle(const QString &path)
    : m_path(path.isEmpty() ? QString() : QDir::cleanPath(path))
{
    if (m_path.isEmpty())
        return;
    // The read is capped at 64 KiB. A missing file is silent and other read failures are logged;
    // malformed JSON or a non-object document leaves m_info empty.
    const Io::Result<QByteArray> content = Io::readFile(contents() + u"/Info.json"_s, maxInfoBytes);
    if (content)
        m_info = QJsonDocument::fromJson(*content).object();
    else if (content.failure().errorNumber != ENOENT)
        qCWarning(logPlatform) << "bundle information not read:" << content.failure().description();
}

Bundle Bundle::main()
{
    // The helpers run without an application object; the kernel still knows the program.
    if (!QCoreApplication::instance())
        return containing(QFileInfo(u"/proc/self/exe"_s).canonicalFilePath());
    return containing(QCoreApplication::applicationFilePath());
}

Bundle Bundle::containing(const QString &programPath)
{
    const QDir programDir = QFileInfo(programPath).absoluteDir();
    const QString dirName = programDir.dirName();
    QDir contentsDir = programDir;
    // Example: /x/App/Contents/Helpers/tool gives the folder Helpers, then Contents one level up,
    // then /x/App; any other layout gives an invalid bundle.
    if ((dirName != u"Linux"_s && dirName != u"Helpers"_s) || !contentsDir.cdUp()
        || contentsDir.dirName() != u"Contents"_s || !contentsDir.cdUp())
        return Bundle(QString());
    return Bundle(contentsDir.absolutePath());
}

QString Bundle::ofHelper(const QString &programPath)
{
    // An empty path would otherwise stand for the working folder.
    if (programPath.isEmpty())
        return QString();
    // A bare name means the program was found through PATH, not in the working folder.
    const QString program = programPath.contains(u'/') ? programPath : u"/proc/self/exe"_s;
    // A path that does not exist has no canonical form and yields an empty string.
    const QString resolved = QFileInfo(QFileInfo(program).absoluteFilePath()).canonicalFilePath();
    if (resolved.isEmpty())
        return QString();
    QString bundle = resolved;
    // Example: /x/App/Contents/Helpers/mcp loses mcp, then Helpers, then Contents, leaving /x/App.
    // A slash at position 0 or none stops a path that is too short.
    for (int i = 0; i < 3; ++i) {
        const qsizetype slash = bundle.lastIndexOf(u'/');
        if (slash <= 0)
            return QString();
        bundle.truncate(slash);
    }
    return bundle;
}

bool Bundle::isInstalledLocation(const QString &bundlePath, const QString &home)
{
    if (bundlePath.isEmpty())
        return false;
    const QString path = QDir::cleanPath(QFileInfo(bundlePath).absoluteFilePath());
    const QString localOpt = QDir::cleanPath(home) + u"/.local/opt/"_s;
    // The trailing "/" keeps a sibling such as /opt2 from matching. An empty home is skipped,
    // since it would otherwise yield "/.local/opt/".
    return path.startsWith(u"/opt/"_s) || (!home.isEmpty() && path.startsWith(localOpt));
}

QString Bundle::contents() const
{
    return m_path + u"/Contents"_s;
}

QString Bundle::helpers() const
{
    return contents() + u"/Helpers"_s;
}

QString Bundle::resources() const
{
    return contents() + u"/Resources"_s;
}

QString Bundle::mainProgram() const
{
    return contents() + u"/Linux/Kestro"_s;
}

QJsonValue Bundle::infoValue(const QString &key) const
{
    return m_info.value(key);
}
