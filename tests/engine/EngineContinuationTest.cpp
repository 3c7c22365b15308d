// The probe's engine process continuing into the download, on a small engine packed the way
// the real one is (a Python zip application with a yt_dlp package).
#include "engine/EngineContinuation.h"
#include "engine/EngineProcess.h"
#include "engine/MetadataProbe.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

// Prints its process id and arguments. "-J" answers as a single video (or fails with
// "--fail"); any other run logs a line and exits with the status after "--exit".
const QByteArray fakeModule = R"(import json, os, sys
def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if '-J' in argv:
        if '--fail' in argv:
            sys.stderr.write('ERROR: no video here\n')
            sys.exit(1)
        print(json.dumps({'id': 'x', 'title': 'Fake', 'url': 'http://127.0.0.1/x.mp4', 'pid': os.getpid()}))
        sys.exit(0)
    print('[download] pid %d args %s' % (os.getpid(), ' '.join(argv)))
    sys.stdout.flush()
    sys.exit(int(argv[argv.index('--exit') + 1]) if '--exit' in argv else 0)
)";

QString makeExecutable(const QString &path, const QByteArray &content)
{
    TestEnvironment::writeFile(path, content);
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
    return path;
}

// A zip application like the bundled engine.
QString makePackedEngine(const QString &name)
{
    const QString source = TestEnvironment::makeDirectory(name + u"-source/yt_dlp"_s);
    TestEnvironment::writeFile(source + u"/__init__.py"_s, fakeModule);
    TestEnvironment::writeFile(source + u"/../__main__.py"_s, "import yt_dlp\nyt_dlp.main()\n");
    const QString engine = TestEnvironment::root() + u'/' + name;
    QProcess pack;
    pack.start(u"/usr/bin/python3"_s, {u"-m"_s, u"zipapp"_s, source + u"/.."_s, u"-p"_s, u"/usr/bin/python3"_s,
                                       u"-o"_s, engine});
    EXPECT_TRUE(pack.waitForFinished(30000) && pack.exitCode() == 0) << pack.readAllStandardError().toStdString();
    return engine;
}

struct Probed
{
    std::unique_ptr<MetadataProbe> probe;
    qint64 probePid = 0; // as the engine reported it
};

Probed probe(const QString &engine, const QString &url = u"http://127.0.0.1/x"_s)
{
    Probed probed{std::make_unique<MetadataProbe>(MetadataProbe::Query{url}), 0};
    probed.probe->begin({engine, EngineContinuation::pythonInterpreter(engine), QProcessEnvironment::systemEnvironment(),
                         CommandBuilder(TestEnvironment::root(), TestEnvironment::root(), false),
                         std::chrono::milliseconds(60000), 1024 * 1024});
    EXPECT_TRUE(TestEnvironment::waitFor([&] { return probed.probe->isFinished(); }, 60000));
    probed.probePid = QJsonDocument::fromJson(probed.probe->document()).object().value(u"pid"_s).toInteger();
    return probed;
}

// Runs a continued process to its end; returns its log.
QStringList runToEnd(EngineProcess *process)
{
    QStringList log;
    process->setHandlers({}, [&log](const QString &line) { log.append(line); });
    EXPECT_TRUE(TestEnvironment::waitFor([&] { return process->hasExited(); }, 30000));
    return log;
}

} // namespace

TEST(EngineContinuation, InterpreterLineOfTheEngineFile)
{
    struct Case
    {
        const char *name;
        QByteArray head;
        std::optional<QStringList> interpreter;
    };
    const Case cases[] = {
        {"python", "#!/usr/bin/python3\nPK", QStringList{u"/usr/bin/python3"_s}},
        {"versioned python with a flag", "#! /usr/bin/python3.11  -u \n", QStringList{u"/usr/bin/python3.11"_s, u"-u"_s}},
        {"through env", "#!/usr/bin/env python3\n", QStringList{u"/usr/bin/env"_s, u"python3"_s}},
        {"shell script", "#!/bin/sh\nexec yt-dlp \"$@\"\n", std::nullopt},
        {"env of something else", "#!/usr/bin/env -S python3 -u\n", std::nullopt},
        {"relative interpreter", "#!python3\n", std::nullopt},
        {"python lookalike", "#!/usr/bin/pythonista\n", std::nullopt},
        {"no end of line within the kernel's limit", "#!/usr/bin/python3 " + QByteArray(300, 'x'), std::nullopt},
        {"compiled program", QByteArray("\x7f" "ELF\x02\x01\x01", 7), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = TestEnvironment::writeFile(TestEnvironment::root() + u"/head"_s, c.head);
        EXPECT_EQ(EngineContinuation::pythonInterpreter(path), c.interpreter);
    }
    EXPECT_EQ(EngineContinuation::pythonInterpreter(TestEnvironment::root() + u"/missing"_s), std::nullopt);
}

// The download runs in the very process that answered the probe, with its own arguments, and
// its output and exit status are the download's.
TEST(EngineContinuation, ProbeProcessRunsTheDownload)
{
    const QString engine = makePackedEngine(u"packed-engine"_s);
    const Probed probed = probe(engine);
    ASSERT_TRUE(probed.probe->metadata()) << probed.probe->error().toStdString();
    EXPECT_EQ(probed.probe->metadata()->title, u"Fake"_s);
    ASSERT_GT(probed.probePid, 0);
    const std::shared_ptr<EngineContinuation> continuation = probed.probe->continuation();
    ASSERT_TRUE(continuation);
    EXPECT_TRUE(continuation->isAvailable());

    std::unique_ptr<EngineProcess> process(continuation->resume({u"--load-info-json"_s, u"doc.json"_s, u"--exit"_s, u"3"_s}));
    ASSERT_TRUE(process);
    EXPECT_FALSE(continuation->isAvailable());
    EXPECT_EQ(continuation->resume({u"again"_s}), nullptr);
    const QStringList log = runToEnd(process.get());
    EXPECT_EQ(log, QStringList{u"[download] pid %1 args --load-info-json doc.json --exit 3"_s.arg(probed.probePid)});
    EXPECT_EQ(process->pid(), probed.probePid);
    EXPECT_EQ(process->exitCode(), 3);
}

// A parked engine that nobody continues goes, and one that died is never handed out.
TEST(EngineContinuation, UnusedOrDeadEngineIsNotLeftOrResumed)
{
    const QString engine = makePackedEngine(u"packed-engine"_s);
    Probed unused = probe(engine);
    ASSERT_TRUE(unused.probe->continuation());
    ASSERT_TRUE(TestEnvironment::isAlive(unused.probePid));
    unused.probe.reset();
    EXPECT_TRUE(TestEnvironment::waitFor([&] { return !TestEnvironment::isAlive(unused.probePid); }, 10000));

    const Probed killed = probe(engine);
    const std::shared_ptr<EngineContinuation> continuation = killed.probe->continuation();
    ASSERT_TRUE(continuation);
    ::kill(static_cast<pid_t>(killed.probePid), SIGKILL);
    EXPECT_TRUE(TestEnvironment::waitFor([&] { return !continuation->isAvailable(); }, 10000));
    EXPECT_EQ(continuation->resume({u"--exit"_s, u"0"_s}), nullptr);
}

// Without a document to continue with, or with an engine the driver cannot import, the probe
// is what it always was: one run to its end.
TEST(EngineContinuation, OtherEnginesAndFailedProbesRunAsBefore)
{
    const QString packed = makePackedEngine(u"packed-engine"_s);
    const QString script = makeExecutable(
        TestEnvironment::root() + u"/script-engine"_s,
        "#!/usr/bin/python3\nimport json, os\nprint(json.dumps({'id': 'x', 'title': 'Script', "
        "'url': 'http://127.0.0.1/x.mp4', 'pid': os.getpid()}))\n");
    const QString shell = makeExecutable(
        TestEnvironment::root() + u"/shell-engine"_s,
        "#!/bin/sh\necho '{\"id\": \"x\", \"title\": \"Shell\", \"url\": \"http://127.0.0.1/x.mp4\"}'\n");
    struct Case
    {
        const char *name;
        QString engine;
        QString url; // the fake fails a probe of "--fail"
        QString title; // empty: the probe fails
    };
    const Case cases[] = {
        {"failing probe", packed, u"--fail"_s, QString()},
        {"python program without the engine's package", script, u"http://127.0.0.1/x"_s, u"Script"_s},
        {"shell program", shell, u"http://127.0.0.1/x"_s, u"Shell"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Probed probed = probe(c.engine, c.url);
        EXPECT_FALSE(probed.probe->continuation());
        if (c.title.isEmpty()) {
            EXPECT_FALSE(probed.probe->metadata());
            EXPECT_TRUE(probed.probe->error().contains(u"no video here"_s)) << probed.probe->error().toStdString();
            continue;
        }
        ASSERT_TRUE(probed.probe->metadata()) << probed.probe->error().toStdString();
        EXPECT_EQ(probed.probe->metadata()->title, c.title);
        EXPECT_FALSE(probed.probe->document().isEmpty());
    }
}
