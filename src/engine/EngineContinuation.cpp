#include "EngineContinuation.h"

#include "engine/EngineProcess.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// Runs the engine's main() for the probe; after a successful one it writes the token line and
// waits for one request line: {"arguments": [...]} runs main() again in the same process,
// end of input ends it. An engine it cannot import from the given file is executed as it is.
constexpr auto driverSource = R"(import os, sys
engine, token, arguments = sys.argv[1], sys.argv[2], sys.argv[3:]
if sys.path and sys.path[0] == '':
    del sys.path[0]
sys.path.insert(0, engine)
import importlib.util
try:
    spec = importlib.util.find_spec('yt_dlp')
except Exception:
    spec = None
if spec is None or not (spec.origin or '').startswith(os.path.join(engine, '')):
    os.execv(engine, [engine] + arguments)
import json
import yt_dlp

def run(argv):
    sys.argv = [engine] + argv
    try:
        yt_dlp.main(argv)
    except SystemExit as end:
        if end.code is None or isinstance(end.code, int):
            return end.code or 0
        sys.stderr.write('%s\n' % end.code)
        return 1
    return 0

status = run(arguments)
if status:
    sys.exit(status)
sys.stdout.flush()
sys.stdout.write(token + '\n')
sys.stdout.flush()
line = sys.stdin.buffer.readline(1 << 20)
if not line.endswith(b'\n'):
    sys.exit(0)
request = json.loads(line)
arguments = request.get('arguments') if isinstance(request, dict) else None
if not isinstance(arguments, list) or not all(isinstance(a, str) for a in arguments):
    sys.exit('ERROR: the continuation request is not an argument list')
sys.exit(run(arguments))
)";

// A request line larger than the driver reads is never sent.
constexpr qsizetype requestLimit = 1 << 20;

// The kernel reads at most this much of a "#!" line.
constexpr qint64 interpreterLineLimit = 256;

bool namesPython(const QString &path)
{
    static const QRegularExpression python(u"^python[0-9.]*$"_s);
    return python.match(path.section(u'/', -1)).hasMatch();
}

} // namespace

EngineContinuation::EngineContinuation(std::unique_ptr<EngineProcess> process)
    : m_process(std::move(process))
{
    m_expiry.setSingleShot(true);
    connect(&m_expiry, &QTimer::timeout, this, [this] { discard(std::move(m_process)); });
    m_expiry.start(patience);
}

EngineContinuation::~EngineContinuation()
{
    discard(std::move(m_process));
}

bool EngineContinuation::isAvailable() const
{
    return m_process && m_process->isParked() && m_process->isRunning();
}

EngineProcess *EngineContinuation::resume(const QStringList &arguments)
{
    const QByteArray line = request(arguments);
    if (!isAvailable() || line.size() > requestLimit)
        return nullptr;
    m_expiry.stop();
    if (!m_process->resume(line)) {
        discard(std::move(m_process));
        return nullptr;
    }
    return m_process.release();
}

void EngineContinuation::discard(std::unique_ptr<EngineProcess> process)
{
    if (!process)
        return;
    EngineProcess *ending = process.release();
    // Outlives whoever held it; the application's end kills it at the latest.
    ending->setParent(QCoreApplication::instance());
    if (ending->hasExited()) {
        ending->deleteLater();
        return;
    }
    connect(ending, &EngineProcess::exited, ending, &QObject::deleteLater);
    EngineProcess::stop(ending);
}

std::optional<QStringList> EngineContinuation::pythonInterpreter(const QString &enginePath)
{
    QFile file(enginePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray head = file.read(interpreterLineLimit);
    const qsizetype end = head.indexOf('\n');
    if (!head.startsWith("#!") || end < 0)
        return std::nullopt;
    const QString line = QString::fromUtf8(head.mid(2, end - 2)).trimmed();
    // The kernel passes the interpreter and at most one argument: the rest of the line.
    const qsizetype gap = line.indexOf(QRegularExpression(u"[ \t]"_s));
    const QString interpreter = gap < 0 ? line : line.left(gap);
    const QString argument = gap < 0 ? QString() : line.mid(gap).trimmed();
    if (!interpreter.startsWith(u'/'))
        return std::nullopt;
    if (namesPython(interpreter))
        return argument.isEmpty() ? QStringList{interpreter} : QStringList{interpreter, argument};
    if (interpreter == u"/usr/bin/env"_s && namesPython(argument))
        return QStringList{interpreter, argument};
    return std::nullopt;
}

EngineContinuation::Command EngineContinuation::command(const QStringList &interpreter, const QString &enginePath,
                                                        const QStringList &engineArguments)
{
    Command command;
    command.token = "kestro-continue-" + QByteArray::number(QRandomGenerator::system()->generate64(), 16)
                    + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    command.program = interpreter.first();
    command.arguments = interpreter.mid(1);
    command.arguments << u"-c"_s << QString::fromUtf8(driverSource) << enginePath << QString::fromLatin1(command.token)
                      << engineArguments;
    return command;
}

QByteArray EngineContinuation::request(const QStringList &arguments)
{
    const QJsonObject object{{u"arguments"_s, QJsonArray::fromStringList(arguments)}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}
