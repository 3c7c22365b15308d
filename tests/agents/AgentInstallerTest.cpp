// Connecting agent clients and linking the skill: what is written, what is left alone.
#include "FileSizeLimit.h"
#include "TestEnvironment.h"
#include "agents/AgentInstaller.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUuid>

#include <cerrno>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The only line install returns when either the server executable or the skill file is unusable.
const QString missingBundle = u"Brisvane Download MCP or skill is missing from this app bundle."_s;
const QString notAnObject = u"Existing agent configuration is not a JSON object; edit it manually."_s;

QByteArray read(const QString &path)
{
    QFile file(path);
    // "<unreadable>" on failure makes a comparison with real content fail instead of matching an
    // empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

int mode(const QString &path)
{
    struct stat info;
    // lstat reports a link's own mode rather than its target's; -1 means the path could not be
    // examined.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

bool isLink(const QString &path)
{
    return QFileInfo(path).isSymLink();
}

QString linkTarget(const QString &path)
{
    char buffer[4096];
    // readlink does not add a terminating NUL, so the returned size bounds the bytes used. An
    // error or a non-link gives an empty string.
    const ssize_t size = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return size < 0 ? QString() : QFile::decodeName(QByteArray(buffer, size));
}

void makeLink(const QString &target, const QString &path)
{
    // Parent folders are made first. The target need not exist, which is how dangling links are
    // built.
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
}

QStringList entries(const QString &directory)
{
    // Hidden entries are included so that leftover dot-named temporary files show up.
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QString fileError(int number, const QString &path)
{
    // The expected text comes from the same FileError class, so the tests compare exact messages
    // for an errno and a path.
    return FileError(number, path).description();
}

// The file as Python's tomllib reads it (as JSON), or nothing when it does not parse.
std::optional<QJsonObject> tomllibRead(const QString &path)
{
    // The script prints the parsed file as JSON, or the word "invalid" on a TOML error. "invalid"
    // is not a JSON object, so it gives nullopt, as does empty output from any other failure.
    // default=str turns TOML dates into strings.
    QProcess python;
    python.start(u"/usr/bin/python3"_s, {u"-c"_s,
                                         u"import json, sys, tomllib\n"
                                         u"try:\n"
                                         u"    print(json.dumps(tomllib.load(open(sys.argv[1], 'rb')), default=str))\n"
                                         u"except tomllib.TOMLDecodeError:\n"
                                         u"    print('invalid')\n"_s,
                                         path});
    EXPECT_TRUE(python.waitForFinished(60000));
    const QJsonDocument document = QJsonDocument::fromJson(python.readAllStandardOutput());
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

// A bundle with the server and the skill, and an empty home, fresh for every test. The bundle
// name holds a quote so that every configuration must escape the path.
class AgentInstallerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A UUID in the name gives each test, and each repeated SetUp call, its own folder.
        base = TestEnvironment::makeDirectory(u"case-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces));
        // The embedded double quotes force every written configuration to escape the path.
        bundle = base + u"/Brisvane \"Download\""_s;
        home = base + u"/home"_s;
        QDir().mkpath(home);
        TestEnvironment::writeFile(executable(), "#!/bin/sh\n");
        // The server file is owner read, write and execute, as the bundle check expects.
        ASSERT_TRUE(QFile::setPermissions(executable(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // A minimal skill file with front matter and nothing else.
        TestEnvironment::writeFile(skill() + u"/SKILL.md"_s, "---\nname: kestro\n---\n");
    }

    QString executable() const { return bundle + u"/Contents/Helpers/KestroMCP"_s; }
    QString skill() const { return bundle + u"/Contents/Resources/AgentSkills/kestro"_s; }
    // The executable as a TOML/JSON string literal.
    QString quotedExecutable() const
    {
        // Each double quote becomes backslash-quote, so the bundle folder name appears inside the
        // literal as \"Download\".
        return u'"' + QString(executable()).replace(u"\""_s, u"\\\""_s) + u'"';
    }
    QByteArray codexTable() const
    {
        // The exact table the installer writes, ending in one line feed.
        return (u"[mcp_servers.kestro]\ncommand = "_s + quotedExecutable() + u'\n').toUtf8();
    }
    QString codexConfig() const { return home + u"/.codex/config.toml"_s; }
    QString cursorConfig() const { return home + u"/.cursor/mcp.json"_s; }

    QStringList install() const { return AgentInstaller::install(bundle, home); }

    QString base;
    QString bundle;
    QString home;
};

} // namespace

TEST_F(AgentInstallerTest, FreshHomeConnectsThenRefreshes)
{
    // Linking the skill makes .cursor, so Cursor is configured too; Claude Code always is.
    EXPECT_EQ(install(), (QStringList{u"Codex: connected"_s, u"Cursor: connected"_s, u"Claude Code: connected"_s}));
    // A new file holds the table and nothing else.
    EXPECT_EQ(read(codexConfig()), codexTable());
    EXPECT_EQ(mode(codexConfig()), 0600);
    // Each of the three skill folders gets a link to the bundle's skill folder.
    for (const QString &folder : {u".agents/skills"_s, u".claude/skills"_s, u".cursor/skills"_s}) {
        const QString link = home + u'/' + folder + u"/kestro"_s;
        EXPECT_TRUE(isLink(link)) << link.toStdString();
        EXPECT_EQ(linkTarget(link), skill());
    }

    // A second run reports "refreshed" and writes the same bytes.
    EXPECT_EQ(install(), (QStringList{u"Codex: refreshed"_s, u"Cursor: refreshed"_s, u"Claude Code: refreshed"_s}));
    EXPECT_EQ(read(codexConfig()), codexTable());
    // This client's entry also carries type "stdio".
    EXPECT_EQ(QJsonDocument::fromJson(read(home + u"/.claude.json"_s)).object(),
              (QJsonObject{{u"mcpServers"_s,
                            QJsonObject{{u"kestro"_s, QJsonObject{{u"command"_s, executable()}, {u"type"_s, u"stdio"_s}}}}}}));
    // Nothing half-written stays behind.
    for (const QString &directory : QStringList{home, home + u"/.codex"_s, home + u"/.cursor"_s})
        for (const QString &name : entries(directory))
            EXPECT_FALSE(name.startsWith(u".kestro-"_s)) << name.toStdString();
}

TEST_F(AgentInstallerTest, RelativeBundleIsWrittenAbsolute)
{
    const QString previous = QDir::currentPath();
    // The bundle is given relative to the working directory, with a trailing slash.
    ASSERT_TRUE(QDir::setCurrent(base));
    const QStringList lines = AgentInstaller::install(u"./Brisvane \"Download\"/"_s, home);
    // The directory is restored before any check can end the test.
    QDir::setCurrent(previous);
    EXPECT_EQ(lines.value(0), u"Codex: connected"_s);
    // The written path is absolute and has no trailing slash.
    EXPECT_EQ(read(codexConfig()), codexTable());
    EXPECT_EQ(linkTarget(home + u"/.agents/skills/kestro"_s), skill());
}

TEST_F(AgentInstallerTest, CodexKeepsEverythingButTheServerTables)
{
    struct Case
    {
        const char *name;
        QByteArray before;
        QByteArray keptText; // what precedes the new table
        bool refreshed;
        bool crlf = false; // the new table's lines end in CRLF, as the file's do
    };
    // A table with its own comment line, reused below to show that comments above another table
    // stay with it.
    const QByteArray otherTables = "# the fast profile\n[profiles.fast]\nmodel = \"x\"\n";
    // All kept content is followed by exactly one blank line before the new table. For example,
    // "model = \"o3\"" gains "\n\n", and three final line feeds shrink to two. An all-blank file
    // keeps its bytes plus one line feed. Lone carriage returns at the end become line feeds.
    // Every removed server table and sub-table also takes the comments directly above the next
    // table it owned.
    const Case cases[] = {
        {"empty file", "", "", false},
        {"blank lines only", "\n\r\n\n", "\n\r\n\n\n", false},
        {"trailing line feeds", "model = \"o3\"\n\n\n", "model = \"o3\"\n\n", false},
        {"no final line break", "model = \"o3\"", "model = \"o3\"\n\n", false},
        {"line feed then carriage return", "a = 1\n\r", "a = 1\n\n", false},
        {"lone carriage returns", "a = 1\r\r", "a = 1\n\n", false},
        // A file of CRLF lines gets CRLF lines.
        {"final CRLF", "a = 1\r\n", "a = 1\r\n\r\n", false, true},
        {"CRLF then line feeds", "a = 1\r\n\n\n", "a = 1\r\n\r\n", false, true},
        // In a file of line feeds, a final CRLF is one unit and stays.
        {"line feeds with a final CRLF", "a = 1\nb = 2\r\n\n", "a = 1\nb = 2\r\n\n\n", false},
        {"similar names stay",
         "[mcp_servers.kestro2]\ncommand = \"x\"\n# [mcp_servers.kestro]\n[mcp_servers.other.kestro]\n",
         "[mcp_servers.kestro2]\ncommand = \"x\"\n# [mcp_servers.kestro]\n[mcp_servers.other.kestro]\n\n", false},
        {"table and sub-table before other tables",
         "model = \"o3\"\n\n[mcp_servers.kestro]\ncommand = \"/old\"\nargs = [\"--x\"]\n\n"
         "[mcp_servers.kestro.env]\nTOKEN = \"1\"\n\n[mcp_servers.other]\ncommand = \"/other\"\n\n[profiles.fast]\nmodel = \"x\"\n",
         "model = \"o3\"\n\n[mcp_servers.other]\ncommand = \"/other\"\n\n[profiles.fast]\nmodel = \"x\"\n\n", true},
        {"tables scattered",
         "[mcp_servers.kestro.env]\nA = \"1\"\n[a]\nx = 1\n[mcp_servers.kestro]\ncommand = \"/old\"\n[b]\ny = 2\n",
         "[a]\nx = 1\n[b]\ny = 2\n\n", true},
        {"spaced header with CRLF", "  [ mcp_servers.kestro.env ]\t\r\nA = 1\r\n\t[z]\r\n", "\t[z]\r\n\r\n", true, true},
        {"header at the very end", "x = 1\n[mcp_servers.kestro]", "x = 1\n\n", true},
        // Comments right above the next table are that table's; ours go with ours.
        {"comments of the next table stay",
         "[mcp_servers.kestro]\ncommand = \"/old\"\n# ours, goes\n\n" + otherTables, otherTables + "\n", true},
        {"comment block without a blank line",
         "[mcp_servers.kestro]\ncommand = \"/old\"\n# one\n  # two\n[profiles.fast]\n",
         "# one\n  # two\n[profiles.fast]\n\n", true},
        {"comments above our sub-table go with it",
         "[mcp_servers.kestro]\ncommand = \"/old\"\n# its environment\n[mcp_servers.kestro.env]\nA = \"1\"\n\n"
             + otherTables,
         otherTables + "\n", true},
        {"CRLF file with comments",
         "# top\r\n[mcp_servers.kestro]\r\ncommand = \"/old\"\r\n\r\n# the fast profile\r\n[profiles.fast]\r\n",
         "# top\r\n# the fast profile\r\n[profiles.fast]\r\n\r\n", true, true},
    };
    // Each case overwrites the file with its own starting text, so cases do not build on one
    // another.
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        TestEnvironment::writeFile(codexConfig(), test.before);
        const QStringList lines = install();
        EXPECT_EQ(lines.value(0), test.refreshed ? u"Codex: refreshed"_s : u"Codex: connected"_s);
        QByteArray table = codexTable();
        // When the file's lines end in CRLF, the expected table is converted to match.
        if (test.crlf)
            table.replace("\n", "\r\n");
        EXPECT_EQ(read(codexConfig()), test.keptText + table);
    }
}

TEST_F(AgentInstallerTest, CodexFileIsNeverLeftUnreadable)
{
    // The single message for every file the installer declines to rewrite.
    const QString manual =
        u"Codex: Existing agent configuration is not valid TOML or defines the server in a way that cannot be "
        u"replaced safely; edit it manually."_s;
    struct Case
    {
        const char *name;
        QByteArray before;
        QString line;
        // Kept as JSON text; an empty value means the case has no "other" table to check.
        QByteArray otherValue; // other.x as tomllib reads it afterwards, when there is a table "other"
    };
    // Headers with trailing comments and quoted or spaced keys are still recognized. Header-like
    // lines inside multi-line strings are not headers. A fake header in another table's literal
    // string leaves the file counted as "connected". Dotted keys, inline tables and arrays of
    // tables are left for manual editing.
    const Case cases[] = {
        {"header with a comment", "[mcp_servers.kestro] # ours\ncommand = \"/old\"\n\n[other]\nx = 1\n",
         u"Codex: refreshed"_s, "1"},
        {"quoted keys", "[mcp_servers.\"kestro\"]\ncommand = \"/old\"\n[ 'mcp_servers' . kestro . env ]\nA = \"1\"\n",
         u"Codex: refreshed"_s, {}},
        {"multi-line string holding a header line",
         "[mcp_servers.kestro]\ncommand = \"/old\"\nnote = \"\"\"\n[not a table]\n\"\"\"\n\n[other]\nx = 2\n",
         u"Codex: refreshed"_s, "2"},
        {"fake header inside another table's string", "[other]\nx = '''\n[mcp_servers.kestro]\n'''\n",
         u"Codex: connected"_s, "\"[mcp_servers.kestro]\\n\""},
        {"dotted key", "mcp_servers.kestro.command = \"/old\"\n", manual, {}},
        {"dotted key below the servers table", "[mcp_servers]\nkestro.command = \"/old\"\n", manual, {}},
        {"inline table", "mcp_servers = { kestro = { command = \"/old\" } }\n", manual, {}},
        {"inline table of other servers", "mcp_servers = { other = { command = \"/x\" } }\n", manual, {}},
        {"array of tables", "[[mcp_servers]]\nname = \"x\"\n", manual, {}},
        {"already broken", "[other\nx = 1\n", manual, {}},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        TestEnvironment::writeFile(codexConfig(), test.before);
        EXPECT_EQ(install().value(0), test.line);
        // A declined file must keep its exact bytes.
        if (test.line == manual) {
            EXPECT_EQ(read(codexConfig()), test.before);
            continue;
        }
        // The result must still parse as TOML; on failure the file's text is printed.
        const std::optional<QJsonObject> written = tomllibRead(codexConfig());
        ASSERT_TRUE(written) << read(codexConfig()).toStdString();
        const QJsonObject servers = written->value(u"mcp_servers"_s).toObject();
        // The server's table holds only the command, so earlier keys and sub-tables are gone.
        EXPECT_EQ(servers.value(u"kestro"_s).toObject(), (QJsonObject{{u"command"_s, executable()}}));
        if (!test.otherValue.isEmpty()) {
            EXPECT_EQ(written->value(u"other"_s).toObject().value(u"x"_s),
                      QJsonDocument::fromJson("[" + test.otherValue + "]").array().first());
        }
    }
}

TEST_F(AgentInstallerTest, FailedWritesKeepTheOldFiles)
{
    const QByteArray codex = "model = \"o3\"\n";
    const QByteArray cursor = R"({"mcpServers":{"other":{"command":"/x"}}})";
    TestEnvironment::writeFile(codexConfig(), codex);
    TestEnvironment::writeFile(cursorConfig(), cursor);
    QStringList lines;
    {
        // Every new file is larger than this, as on a disk that is full.
        const FileSizeLimit limit(16);
        lines = install();
    }
    // Each client reports the size error with its own path, and install carries on to the next
    // client.
    EXPECT_EQ(lines, (QStringList{u"Codex: "_s + fileError(EFBIG, codexConfig()),
                                  u"Cursor: "_s + fileError(EFBIG, cursorConfig()),
                                  u"Claude Code: "_s + fileError(EFBIG, home + u"/.claude.json"_s)}));
    EXPECT_EQ(read(codexConfig()), codex);
    EXPECT_EQ(read(cursorConfig()), cursor);
    // A file that did not exist before is not created by a failed write.
    EXPECT_FALSE(QFileInfo::exists(home + u"/.claude.json"_s));
    for (const QString &directory : QStringList{home, home + u"/.codex"_s, home + u"/.cursor"_s})
        for (const QString &name : entries(directory))
            EXPECT_FALSE(name.startsWith(u".kestro-"_s)) << name.toStdString();
}

TEST_F(AgentInstallerTest, UnreadableCodexConfigIsLeftAlone)
{
    struct Case
    {
        const char *name;
        std::function<void(const QString &)> make;
        QString line;
    };
    const QString path = codexConfig();
    const Case cases[] = {
        {"a folder", [](const QString &p) { QDir().mkpath(p); }, u"Codex: "_s + fileError(EISDIR, path)},
        {"not UTF-8", [](const QString &p) { TestEnvironment::writeFile(p, "model = \"\xff\"\n"); },
         u"Codex: "_s + fileError(EILSEQ, path)},
        {"too large",
         [](const QString &p) { TestEnvironment::writeFile(p, QByteArray(AgentInstaller::configReadLimit + 1, '#')); },
         u"Codex: "_s + fileError(EFBIG, path)},
        {"a dangling link", [](const QString &p) { makeLink(p + u".gone"_s, p); }, u"Codex: "_s + fileError(ENOENT, path)},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // The config folder is removed each time so the previous case's file cannot remain.
        QDir(home + u"/.codex"_s).removeRecursively();
        test.make(path);
        const bool wasLink = isLink(path);
        const QByteArray before = read(path);
        EXPECT_EQ(install().value(0), test.line);
        // A link stays a link; it is not replaced by a file.
        EXPECT_EQ(isLink(path), wasLink);
        EXPECT_EQ(read(path), before);
    }
}

TEST_F(AgentInstallerTest, CursorKeepsOtherServersAndSettings)
{
    // Keys are deliberately out of order, and there is another server.
    TestEnvironment::writeFile(cursorConfig(),
                               R"({"zeta": true, "mcpServers": {"other": {"command": "/x", "args": ["a"]}}, "alpha": 1})");
    // A mode of 0604, wider than owner-only.
    ASSERT_TRUE(QFile::setPermissions(cursorConfig(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    EXPECT_TRUE(install().contains(u"Cursor: connected"_s));

    // Keys come back sorted at every level, indented four spaces, with a final line feed.
    const QByteArray expected = "{\n"
                                "    \"alpha\": 1,\n"
                                "    \"mcpServers\": {\n"
                                "        \"kestro\": {\n"
                                "            \"command\": "
                                + quotedExecutable().toUtf8()
                                + "\n"
                                  "        },\n"
                                  "        \"other\": {\n"
                                  "            \"args\": [\n"
                                  "                \"a\"\n"
                                  "            ],\n"
                                  "            \"command\": \"/x\"\n"
                                  "        }\n"
                                  "    },\n"
                                  "    \"zeta\": true\n"
                                  "}\n";
    EXPECT_EQ(read(cursorConfig()), expected);
    // The wider mode is narrowed to owner read and write.
    EXPECT_EQ(mode(cursorConfig()), 0600);
}

TEST_F(AgentInstallerTest, OldEntryIsReplacedWhole)
{
    TestEnvironment::writeFile(home + u"/.claude.json"_s,
                               R"({"mcpServers": {"kestro": {"command": "/old", "args": ["x"], "env": {"A": "1"}}}})");
    EXPECT_TRUE(install().contains(u"Claude Code: refreshed"_s));
    // The old args and env are dropped; the entry is replaced whole, not merged.
    EXPECT_EQ(QJsonDocument::fromJson(read(home + u"/.claude.json"_s)).object().value(u"mcpServers"_s).toObject().value(u"kestro"_s),
              (QJsonObject{{u"command"_s, executable()}, {u"type"_s, u"stdio"_s}}));
}

TEST_F(AgentInstallerTest, EachClientGetsItsOwnEntry)
{
    struct Case
    {
        const char *client;
        QString file;
        QString key;
        QJsonObject entry;
    };
    // Some clients take a bare command and others also take type "stdio".
    const QJsonObject plain{{u"command"_s, executable()}};
    const QJsonObject typed{{u"command"_s, executable()}, {u"type"_s, u"stdio"_s}};
    const Case cases[] = {
        {"Cursor", u".cursor/mcp.json"_s, u"mcpServers"_s, plain},
        {"Claude Code", u".claude.json"_s, u"mcpServers"_s, typed},
        {"Claude Desktop", u".config/Claude/claude_desktop_config.json"_s, u"mcpServers"_s, plain},
        {"VS Code", u".config/Code/User/mcp.json"_s, u"servers"_s, typed},
    };
    // These two folders are what enable the last two clients.
    QDir().mkpath(home + u"/.config/Claude"_s);
    QDir().mkpath(home + u"/.config/Code/User"_s);
    const QStringList lines = install();
    // Lines come in a fixed client order.
    EXPECT_EQ(lines,
              (QStringList{u"Codex: connected"_s, u"Cursor: connected"_s, u"Claude Code: connected"_s,
                           u"Claude Desktop: connected"_s, u"VS Code: connected"_s}));
    for (const Case &test : cases) {
        SCOPED_TRACE(test.client);
        const QString path = home + u'/' + test.file;
        EXPECT_EQ(QJsonDocument::fromJson(read(path)).object(),
                  (QJsonObject{{test.key, QJsonObject{{u"kestro"_s, test.entry}}}}));
        EXPECT_EQ(mode(path), 0600);
    }
}

TEST_F(AgentInstallerTest, ClientsWithoutTheirFolderAreSkipped)
{
    // ~/.config exists but neither client's own folder does.
    QDir().mkpath(home + u"/.config/Code"_s);
    const QStringList lines = install();
    for (const QString &line : lines) {
        EXPECT_FALSE(line.startsWith(u"Claude Desktop"_s)) << line.toStdString();
        EXPECT_FALSE(line.startsWith(u"VS Code"_s)) << line.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(home + u"/.config/Claude"_s));
    // Nothing is created inside the parent folder.
    EXPECT_EQ(entries(home + u"/.config/Code"_s), QStringList());
}

TEST_F(AgentInstallerTest, ConfigThatIsNotAnObjectIsNeverRewritten)
{
    // Arrays, non-JSON, empty, truncated, invalid UTF-8, bare strings, and an mcpServers that is
    // an array, a string or null all count as not an object.
    const QByteArray cases[] = {
        "[1, 2]",
        "garbage",
        "",
        "{\"mcpServers\": {}",
        "{\"a\": \"\xff\"}",
        "\"text\"",
        "{\"mcpServers\": [\"kestro\"]}",
        "{\"mcpServers\": \"kestro\"}",
        "{\"mcpServers\": null}",
    };
    for (const QByteArray &content : cases) {
        SCOPED_TRACE(content.toStdString());
        TestEnvironment::writeFile(cursorConfig(), content);
        const QStringList lines = install();
        EXPECT_TRUE(lines.contains(u"Cursor: "_s + notAnObject)) << lines.join(u" | "_s).toStdString();
        // One broken client does not stop the next one.
        EXPECT_TRUE(lines.contains(u"Claude Code: connected"_s) || lines.contains(u"Claude Code: refreshed"_s));
        // The broken file keeps its exact bytes.
        EXPECT_EQ(read(cursorConfig()), content);
    }
}

TEST_F(AgentInstallerTest, UnreadableClientConfigIsNeverRewritten)
{
    const QString path = cursorConfig();
    // A folder where the file should be gives EISDIR, and the folder stays.
    QDir().mkpath(path);
    EXPECT_TRUE(install().contains(u"Cursor: "_s + fileError(EISDIR, path)));
    EXPECT_TRUE(QFileInfo(path).isDir());
    QDir(path).removeRecursively();

    // One byte over the read limit gives EFBIG, and the size is unchanged.
    TestEnvironment::writeFile(path, QByteArray(AgentInstaller::configReadLimit + 1, ' '));
    EXPECT_TRUE(install().contains(u"Cursor: "_s + fileError(EFBIG, path)));
    EXPECT_EQ(QFileInfo(path).size(), AgentInstaller::configReadLimit + 1);

    // The owner can read anything as root, so this part only shows for an ordinary user.
    if (::geteuid() != 0) {
        TestEnvironment::writeFile(path, "{}");
        // Mode 0 makes the file unreadable to its owner.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
        EXPECT_TRUE(install().contains(u"Cursor: "_s + fileError(EACCES, path)));
        ::chmod(QFile::encodeName(path).constData(), 0600);
        EXPECT_EQ(read(path), "{}");
    }
}

TEST_F(AgentInstallerTest, IncompleteBundleTouchesNothing)
{
    struct Case
    {
        const char *name;
        std::function<void(const QString &program, const QString &skillFile)> breakBundle;
    };
    const Case cases[] = {
        {"no skill file", [](const QString &, const QString &file) { QFile::remove(file); }},
        {"skill file is a folder",
         [](const QString &, const QString &file) {
             QFile::remove(file);
             QDir().mkpath(file);
         }},
        {"server not executable",
         [](const QString &program, const QString &) {
             QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner);
         }},
        {"server missing", [](const QString &program, const QString &) { QFile::remove(program); }},
        {"server is a folder",
         [](const QString &program, const QString &) {
             QFile::remove(program);
             QDir().mkpath(program);
         }},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // SetUp runs again so each case breaks a new bundle in a new folder.
        SetUp();
        test.breakBundle(executable(), skill() + u"/SKILL.md"_s);
        // Only the missing-bundle line, with no client lines.
        EXPECT_EQ(install(), QStringList{missingBundle});
        // Home stays empty: the bundle is checked before anything is written.
        EXPECT_EQ(entries(home), QStringList());
    }
    // An empty bundle path is treated as missing.
    EXPECT_EQ(AgentInstaller::install(QString(), home), QStringList{missingBundle});
}

TEST_F(AgentInstallerTest, SkillLinks)
{
    // The user's own skill of the same name stays, folder or file.
    const QString ownFolder = home + u"/.claude/skills/kestro"_s;
    TestEnvironment::writeFile(ownFolder + u"/SKILL.md"_s, "mine");
    // A regular file with the skill's name also counts as the user's own.
    const QString ownFile = TestEnvironment::writeFile(home + u"/.cursor/skills/kestro"_s, "my notes");
    // A link from an earlier install is renewed, even when it dangles.
    const QString link = home + u"/.agents/skills/kestro"_s;
    // The link points at a path that does not exist.
    makeLink(base + u"/moved-away"_s, link);

    // The skip lines come before the first client line. Renewing the old link adds no line.
    EXPECT_EQ(install().mid(0, 3),
              (QStringList{u"Skipped existing skill: "_s + ownFolder, u"Skipped existing skill: "_s + ownFile,
                           u"Codex: connected"_s}));
    EXPECT_FALSE(isLink(ownFolder));
    EXPECT_EQ(read(ownFolder + u"/SKILL.md"_s), "mine");
    EXPECT_FALSE(isLink(ownFile));
    EXPECT_EQ(read(ownFile), "my notes");
    EXPECT_EQ(linkTarget(link), skill());

    // A link to another bundle is pointed here; what it pointed at is not touched.
    const QString elsewhere = TestEnvironment::makeDirectory(QFileInfo(base).fileName() + u"-old-bundle"_s);
    TestEnvironment::writeFile(elsewhere + u"/SKILL.md"_s, "old");
    // The old link is removed first, since symlink refuses an existing path.
    ASSERT_TRUE(QFile::remove(link));
    makeLink(elsewhere, link);
    install();
    EXPECT_EQ(linkTarget(link), skill());
    // Only the link is repointed; the old target's file is untouched.
    EXPECT_EQ(read(elsewhere + u"/SKILL.md"_s), "old");
}

TEST_F(AgentInstallerTest, BlockedSkillFolderIsReportedAndTheRestGoesOn)
{
    // A file where the Cursor folder should be.
    TestEnvironment::writeFile(home + u"/.cursor"_s, "not a folder");
    const QStringList lines = install();
    // The skill error names the blocked parent. The client at that folder is still tried and fails
    // with ENOTDIR, and the other clients continue.
    EXPECT_EQ(lines,
              (QStringList{u"Skill "_s + home + u"/.cursor/skills: "_s + fileError(ENOTDIR, home + u"/.cursor"_s),
                           u"Codex: connected"_s,
                           u"Cursor: "_s + fileError(ENOTDIR, cursorConfig()),
                           u"Claude Code: connected"_s}));
    // The blocking file is not touched.
    EXPECT_EQ(read(home + u"/.cursor"_s), "not a folder");
    EXPECT_EQ(linkTarget(home + u"/.agents/skills/kestro"_s), skill());
    EXPECT_EQ(linkTarget(home + u"/.claude/skills/kestro"_s), skill());
}

TEST_F(AgentInstallerTest, WritePrivateReplacesInOneStep)
{
    // Neither parent folder exists yet; writePrivate creates both.
    const QString path = base + u"/new/folder/config.json"_s;
    AgentInstaller::writePrivate("first", path);
    EXPECT_EQ(read(path), "first");
    EXPECT_EQ(mode(path), 0600);

    // A wider file becomes owner-only; a link is replaced, not written through.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    AgentInstaller::writePrivate("second", path);
    EXPECT_EQ(read(path), "second");
    EXPECT_EQ(mode(path), 0600);
    const QString target = TestEnvironment::writeFile(base + u"/target"_s, "keep");
    const QString link = base + u"/new/link.json"_s;
    makeLink(target, link);
    // The link itself is replaced by a regular file, and its target keeps its content.
    AgentInstaller::writePrivate("third", link);
    EXPECT_FALSE(isLink(link));
    EXPECT_EQ(read(link), "third");
    EXPECT_EQ(read(target), "keep");
    // No temporary file is left in either folder.
    EXPECT_EQ(entries(base + u"/new"_s), (QStringList{u"folder"_s, u"link.json"_s}));
    EXPECT_EQ(entries(base + u"/new/folder"_s), QStringList{u"config.json"_s});
}

TEST_F(AgentInstallerTest, WritePrivateFailuresLeaveNoTemporaryFile)
{
    const QString folder = base + u"/occupied"_s;
    // A non-empty folder at the destination makes the final rename fail.
    QDir().mkpath(folder + u"/config.json/inside"_s);
    try {
        AgentInstaller::writePrivate("x", folder + u"/config.json"_s);
        ADD_FAILURE() << "renaming over a folder succeeded";
    } catch (const AgentInstaller::InstallError &error) {
        // The rename failure is an InstallError with the cannotWrite code and a generic text.
        EXPECT_EQ(error.code(), AgentInstaller::InstallError::Code::cannotWrite);
        EXPECT_EQ(error.description(), u"Could not update agent configuration."_s);
    }
    // The temporary file is removed after the failed rename.
    EXPECT_EQ(entries(folder), QStringList{u"config.json"_s});

    const QString blocker = TestEnvironment::writeFile(base + u"/blocker"_s, "file");
    // A regular file as parent folder fails earlier, as a FileError.
    EXPECT_THROW(AgentInstaller::writePrivate("x", blocker + u"/config.json"_s), FileError);

    if (::geteuid() != 0) {
        const QString closed = base + u"/closed"_s;
        QDir().mkpath(closed);
        // Mode 0500 lets the folder be read but not written, so the temporary file cannot be
        // created.
        ASSERT_EQ(::chmod(QFile::encodeName(closed).constData(), 0500), 0);
        EXPECT_THROW(AgentInstaller::writePrivate("x", closed + u"/config.json"_s), AgentInstaller::InstallError);
        ::chmod(QFile::encodeName(closed).constData(), 0700);
        // The failed attempt leaves nothing behind.
        EXPECT_EQ(entries(closed), QStringList());
    }
}

TEST(AgentSetupInstructions, NamesTheInstalledBundleOrTheDefaultLocation)
{
    struct Case
    {
        QString bundle;
        QString app;
    };
    const QString home = Paths::home();
    // A bundle directly under /opt or under ~/.local/opt is used as given, with a trailing slash
    // trimmed. Anything else falls back to the default location: /opt itself, a prefix without a
    // separator such as /optical, a path with "..", a temporary build path, or an empty path.
    const Case cases[] = {
        {u"/tmp/build/brisvane-download"_s, u"/opt/brisvane-download"_s},
        {u"/opt/x"_s, u"/opt/x"_s},
        {u"/opt/x/"_s, u"/opt/x"_s},
        {u"/opt"_s, u"/opt/brisvane-download"_s},
        {u"/optical/x"_s, u"/opt/brisvane-download"_s},
        {u"/opt/../tmp/x"_s, u"/opt/brisvane-download"_s},
        {home + u"/.local/opt/bd"_s, home + u"/.local/opt/bd"_s},
        {home + u"/.local/optional/bd"_s, u"/opt/brisvane-download"_s},
        {QString(), u"/opt/brisvane-download"_s},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.bundle.toStdString());
        // Both languages must name the same paths.
        for (const QString &language : {u"en"_s, u"zh-Hans"_s}) {
            const QString text = AgentInstaller::setupInstructions(test.bundle, language);
            // Each path stands alone on its own line.
            EXPECT_TRUE(text.contains(u"\n"_s + test.app + u"/Contents/Helpers/KestroMCP\n"_s)) << text.toStdString();
            EXPECT_TRUE(text.contains(u"\n"_s + test.app + u"/Contents/Resources/AgentSkills/kestro/SKILL.md\n"_s));
        }
    }
}

TEST(AgentSetupInstructions, FullTexts)
{
    // The English text with a bundle that is used as given.
    EXPECT_EQ(AgentInstaller::setupInstructions(u"/opt/x"_s, u"en"_s),
              u"Please connect Brisvane Download to the agent you are currently running.\n\n"
              "1. Confirm Brisvane Download is installed at /opt/x. If it is missing, ask me to install it first; "
              "do not save a temporary build path in permanent settings.\n"
              "2. Register a local stdio MCP server named kestro using this client's configuration format. "
              "Its executable needs no arguments:\n/opt/x/Contents/Helpers/KestroMCP\n"
              "3. If this client supports agent skills, install or reference this skill file according to its rules:\n"
              "/opt/x/Contents/Resources/AgentSkills/kestro/SKILL.md\n"
              "4. Preserve existing MCP servers and skills. Verify that download_url, list_downloads, and get_download "
              "are available, but do not start a real download just for setup. Tell me if I need to restart the agent "
              "or approve tool access."_s);
    // A temporary bundle is replaced by the default location, here in the Simplified Chinese text.
    EXPECT_EQ(AgentInstaller::setupInstructions(u"/tmp/b"_s, u"zh-Hans"_s),
              u"请帮我在你当前使用的 Agent 中接入 Brisvane Download。\n\n"
              "1. 先确认 Brisvane Download 已安装在 /opt/brisvane-download。如果没有，请告诉我先安装，不要把临时构建目录写进永久配置。\n"
              "2. 按你当前客户端的配置格式，注册名为 kestro 的本地 stdio MCP 服务。执行文件路径如下，无需参数：\n"
              "/opt/brisvane-download/Contents/Helpers/KestroMCP\n"
              "3. 如果客户端支持 Agent 技能，请按其规则安装或引用这个技能文件：\n"
              "/opt/brisvane-download/Contents/Resources/AgentSkills/kestro/SKILL.md\n"
              "4. 保留已有的 MCP 服务和技能，不要覆盖其他配置。完成后确认能发现 download_url、list_downloads、get_download；"
              "不要为了测试发起真实下载。若需要重启 Agent 或批准工具访问，请告诉我。"_s);
    // Any other language gets the English text.
    EXPECT_TRUE(AgentInstaller::setupInstructions(u"/opt/x"_s, u"de"_s).startsWith(u"Please connect"_s));
}
