#include "DesktopIntegration.h"

#include "platform/Io.h"
#include "platform/Logging.h"
#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <algorithm>
#include <cerrno>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QByteArray defaultGroup = "[Default Applications]";

QByteArray handlerLine()
{
    return QString(QString::fromUtf16(DesktopIntegration::schemeType) + u'=' + QString::fromUtf16(DesktopIntegration::entryName)).toUtf8();
}

QByteArray keyOf(const QByteArray &line)
{
    const QByteArray trimmed = line.trimmed();
    if (trimmed.startsWith('#'))
        return {};
    const qsizetype equals = trimmed.indexOf('=');
    return equals < 0 ? QByteArray() : trimmed.first(equals).trimmed();
}

// One line of a file and the break that ends it ("\n", "\r\n", or nothing at the end of the file),
// so that lines we do not own go back exactly as they came.
struct Line
{
    QByteArray text;
    QByteArray end;
};

QList<Line> linesOf(const QByteArray &content)
{
    QList<Line> lines;
    qsizetype start = 0;
    while (start < content.size()) {
        const qsizetype newline = content.indexOf('\n', start);
        if (newline < 0) {
            lines.append({content.sliced(start), {}});
            break;
        }
        const bool crlf = newline > start && content.at(newline - 1) == '\r';
        const qsizetype textEnd = crlf ? newline - 1 : newline;
        lines.append({content.sliced(start, textEnd - start), content.sliced(textEnd, newline + 1 - textEnd)});
        start = newline + 1;
    }
    return lines;
}

// The old content, empty for a missing file; nothing when it cannot be read whole.
std::optional<QByteArray> readExisting(const QString &path)
{
    const Io::Result<QByteArray> content = Io::readFile(path, DesktopIntegration::maxFileBytes);
    if (content)
        return *content;
    if (content.failure().errorNumber == ENOENT)
        return QByteArray();
    qCWarning(logApp) << "not read:" << content.failure().description();
    return std::nullopt;
}

} // namespace

namespace DesktopIntegration {

QString entryPath()
{
    return Paths::dataHome() + u"/applications/"_s + QString::fromUtf16(entryName);
}

QString iconPath()
{
    return Paths::dataHome() + u"/icons/hicolor/scalable/apps/brisvane-download.svg"_s;
}

QString mimeAppsPath()
{
    return Paths::configHome() + u"/mimeapps.list"_s;
}

QString quotedArgument(const QString &program)
{
    static const QString reserved = u" \t\"'\\><~|&;$*?#()`"_s;
    QString argument = program;
    if (std::any_of(program.cbegin(), program.cend(), [](QChar c) { return reserved.contains(c); })) {
        argument.clear();
        for (const QChar c : program) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                argument += u'\\';
            argument += c;
        }
        argument = u'"' + argument + u'"';
    }
    // The key file's own escaping of backslashes comes on top of the quoting.
    return argument.replace(u'\\', u"\\\\"_s);
}

QString execArgument(const QString &program)
{
    // "%" starts a field code in a desktop entry.
    return quotedArgument(program).replace(u'%', u"%%"_s);
}

namespace {

bool hasControlCharacter(const QString &program)
{
    return std::any_of(program.cbegin(), program.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

} // namespace

QString servicePath()
{
    return Paths::dataHome() + u"/dbus-1/services/"_s + QString::fromUtf16(busName) + u".service"_s;
}

QByteArray busService(const QString &program)
{
    if (hasControlCharacter(program))
        return {};
    const QString text = QStringList{
        u"[D-BUS Service]"_s,
        u"Name="_s + QString::fromUtf16(busName),
        u"Exec="_s + quotedArgument(program) + u" --bus-activated"_s,
    }.join(u'\n') + u'\n';
    return text.toUtf8();
}

QByteArray desktopEntry(const QString &program)
{
    if (hasControlCharacter(program))
        return {};
    const QString text = QStringList{
        u"[Desktop Entry]"_s,
        u"Type=Application"_s,
        u"Name=Brisvane Download"_s,
        u"Exec="_s + execArgument(program) + u" %u"_s,
        u"Icon=brisvane-download"_s,
        u"Terminal=false"_s,
        u"Categories=Network;AudioVideo;"_s,
        u"MimeType="_s + QString::fromUtf16(schemeType) + u';',
        u"StartupNotify=true"_s,
    }.join(u'\n') + u'\n';
    return text.toUtf8();
}

QByteArray withDefaultHandler(const QByteArray &mimeApps)
{
    const QByteArray ours = handlerLine();
    const QByteArray key = QString::fromUtf16(schemeType).toUtf8();
    QList<Line> lines = linesOf(mimeApps);
    // Our line ends the way the file's lines do.
    const qsizetype firstBreak = mimeApps.indexOf('\n');
    const QByteArray lineBreak = firstBreak > 0 && mimeApps.at(firstBreak - 1) == '\r' ? "\r\n" : "\n";
    // A line we put after the file's last line: that line needs its break now.
    const auto endOf = [&](qsizetype index) {
        if (lines[index].end.isEmpty())
            lines[index].end = lineBreak;
    };

    const auto group = std::find_if(lines.begin(), lines.end(), [](const Line &line) { return line.text.trimmed() == defaultGroup; });
    if (group == lines.end()) {
        if (!lines.isEmpty()) {
            endOf(lines.size() - 1);
            if (!lines.last().text.trimmed().isEmpty())
                lines.append({{}, lineBreak});
        }
        lines.append({defaultGroup, lineBreak});
        lines.append({ours, lineBreak});
    } else {
        qsizetype insertAfter = group - lines.begin();
        bool placed = false;
        for (qsizetype i = insertAfter + 1; i < lines.size() && !lines.at(i).text.trimmed().startsWith('[');) {
            if (keyOf(lines.at(i).text) == key) {
                if (placed) {
                    // A repeated key would leave the answer to whichever reader comes next.
                    lines.removeAt(i);
                    continue;
                }
                lines[i].text = ours;
                placed = true;
            }
            if (!lines.at(i).text.trimmed().isEmpty())
                insertAfter = i;
            ++i;
        }
        if (!placed) {
            endOf(insertAfter);
            lines.insert(insertAfter + 1, {ours, lineBreak});
        }
    }
    QByteArray result;
    for (const Line &line : std::as_const(lines))
        result += line.text + line.end;
    return result;
}

bool writeIfChanged(const QString &path, const QByteArray &content)
{
    const std::optional<QByteArray> existing = readExisting(path);
    if (!existing)
        return false;
    if (QFileInfo::exists(path) && *existing == content)
        return true;
    Io::Result<void> written = Io::makePath(QFileInfo(path).absolutePath());
    if (written)
        written = Io::saveToFile(path, content);
    if (!written)
        qCWarning(logApp) << "not written:" << written.failure().description();
    return written.ok();
}

bool install(const QString &program)
{
    bool ok = true;
    QFile icon(u":/icons/brisvane-download.svg"_s);
    if (icon.open(QIODevice::ReadOnly))
        ok = writeIfChanged(iconPath(), icon.readAll()) && ok;
    else
        ok = false;
    const QByteArray entry = desktopEntry(program);
    if (entry.isEmpty())
        return false;
    ok = writeIfChanged(entryPath(), entry) && ok;
    // The bus starts the program for a call to its name, with the session's environment; the
    // entry and its handler do not depend on it.
    const bool service = writeIfChanged(servicePath(), busService(program));
    // The handler is only claimed once its entry is in place.
    if (!ok)
        return false;
    const std::optional<QByteArray> mimeApps = readExisting(mimeAppsPath());
    return mimeApps && writeIfChanged(mimeAppsPath(), withDefaultHandler(*mimeApps)) && service;
}

} // namespace DesktopIntegration
