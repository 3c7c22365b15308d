/*
 * Tests SettingsFile, which edits INI bytes in memory. Each edit must change only its key's lines
 * and keep comments, order, blanks, line breaks and foreign bytes. New stores must match what
 * QSettings writes, byte for byte. Hand-written values must decode as the file has them, with
 * invalid UTF-8 reading as absent. Every result is cross-checked by QSettings itself, through
 * helpers that write or read bytes in freshly numbered files.
 */
#include "platform/SettingsFile.h"
#include "platform/Io.h"
#include "TestEnvironment.h"

#include <QPoint>
#include <QSettings>
#include <QtNumeric>

#include <gtest/gtest.h>

#include <variant>

using namespace Qt::StringLiterals;

namespace {

// What QSettings reads from these bytes, from a file no QSettings in this process has seen.
QVariant readByQSettings(const QByteArray &content, const QString &key)
{
    // The counter gives each call its own file under the test root.
    static int serial = 0;
    const QString path = TestEnvironment::root() + u"/qsettings-"_s + QString::number(++serial) + u".ini"_s;
    EXPECT_TRUE(Io::saveToFile(path, content));
    return QSettings(path, QSettings::IniFormat).value(key);
}

// The file QSettings writes for one value.
QByteArray writtenByQSettings(const QString &key, const QVariant &value)
{
    static int serial = 0;
    const QString path = TestEnvironment::root() + u"/qsettings-written-"_s + QString::number(++serial) + u".ini"_s;
    {
        // The inner scope destroys the QSettings, which flushes it to disk, before the file is
        // read back.
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(key, value);
    }
    const Io::Result<QByteArray> content = Io::readFile(path, 1 << 20);
    EXPECT_TRUE(content);
    return content ? *content : QByteArray();
}

// Tags a case that removes the key instead of setting a value.
struct Remove
{
};

} // namespace

TEST(SettingsFile, AnEditChangesOnlyTheValueOfItsKey)
{
    const QByteArray player = u"/opt/café/player"_s.toUtf8();
    struct Case
    {
        const char *name;
        QByteArray before;
        QString key;
        std::variant<QVariant, Remove> change;
        QByteArray after;
    } cases[] = {
        {"comments, unknown keys and their order stay",
         "; my settings\n# not a key\n[General]\nzeta=1\nmaxConcurrent=3 ; fast\nunknown=\"a, b\"\n\n[Other]\nk=v\n",
         u"maxConcurrent"_s, QVariant(5),
         "; my settings\n# not a key\n[General]\nzeta=1\nmaxConcurrent=5 ; fast\nunknown=\"a, b\"\n\n[Other]\nk=v\n"},
        {"blanks around the value stay", "[general]\n  maxConcurrent =  3  \n", u"maxConcurrent"_s, QVariant(6),
         "[general]\n  maxConcurrent =  6  \n"},
        {"a new key follows the file's line breaks", "[General]\r\nuiLanguage=en\r\n", u"preferredPlayerPath"_s,
         QVariant(u"/opt/café/player"_s), "[General]\r\nuiLanguage=en\r\npreferredPlayerPath=" + player + "\r\n"},
        {"a byte that is not UTF-8 elsewhere stays", "[General]\r\nnote=caf\xe9\r\nuiLanguage=en\r\n", u"uiLanguage"_s,
         QVariant(u"de"_s), "[General]\r\nnote=caf\xe9\r\nuiLanguage=de\r\n"},
        {"last line without a break, replaced", "[General]\nuiLanguage=en", u"uiLanguage"_s, QVariant(u"de"_s),
         "[General]\nuiLanguage=de"},
        {"last line without a break, followed", "[General]\nuiLanguage=en", u"maxConcurrent"_s, QVariant(4),
         "[General]\nuiLanguage=en\nmaxConcurrent=4\n"},
        {"keys before any section are top-level", "a=1\n[Other]\nk=v\n", u"b"_s, QVariant(2), "a=1\nb=2\n[Other]\nk=v\n"},
        {"the same key in another section is not ours", "[Other]\nmaxConcurrent=1\n[General]\nx=1\n",
         u"maxConcurrent"_s, QVariant(5), "[Other]\nmaxConcurrent=1\n[General]\nx=1\nmaxConcurrent=5\n"},
        {"no top-level section yet", "; mine\n[Other]\nk=v", u"maxConcurrent"_s, QVariant(4),
         "; mine\n[Other]\nk=v\n\n[General]\nmaxConcurrent=4\n"},
        {"empty file", "", u"maxConcurrent"_s, QVariant(4), "[General]\nmaxConcurrent=4\n"},
        {"a value over two lines is replaced whole", "[General]\nsubtitleLangs=\"en,\nde\"\nx=1\n", u"subtitleLangs"_s,
         QVariant(u"fr"_s), "[General]\nsubtitleLangs=fr\nx=1\n"},
        {"of repeated keys the last one counts", "[General]\nk=1\nk=2\n", u"k"_s, QVariant(u"3"_s), "[General]\nk=1\nk=3\n"},
        {"byte order mark", "\xef\xbb\xbf[General]\nk=1\n", u"k"_s, QVariant(u"2"_s), "\xef\xbb\xbf[General]\nk=2\n"},
        {"removal takes the key's lines, every one", "[General]\n; keep\nk=1\r\nx=1\n[General]\n  k=2 ; old\n",
         u"k"_s, Remove{}, "[General]\n; keep\nx=1\n[General]\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // For example, in "no top-level section yet" the unterminated last line gets a break, then
        // a blank line, then a new [General] section. In "removal", both k lines are dropped,
        // including the CRLF one and the one in the second [General].
        SettingsFile file(c.before);
        if (const QVariant *value = std::get_if<QVariant>(&c.change)) {
            ASSERT_TRUE(file.setValue(c.key, *value));
            // The expected value is the set value sent through encode and then decode. The check
            // therefore allows for any type change the text form makes, rather than demanding the
            // exact QVariant back.
            EXPECT_EQ(file.value(c.key), SettingsFile::decode(*SettingsFile::encode(*value)));
        } else {
            file.remove(c.key);
            EXPECT_FALSE(file.contains(c.key));
        }
        EXPECT_EQ(file.content(), c.after);
        // QSettings reads the edited file the same way.
        const QVariant expected = file.value(c.key);
        // QSettings must read the edited bytes to the same value, or to an empty value after a
        // removal.
        EXPECT_EQ(readByQSettings(file.content(), c.key), expected);
    }

    // Keys that would land in a section, and values the file cannot hold, change nothing.
    SettingsFile file("[General]\nk=1\n");
    // A slash would place the key in a section, and a space is refused. A QPoint and infinity
    // cannot be encoded. Each case returns false and leaves the bytes unchanged.
    EXPECT_FALSE(file.setValue(u"a/b"_s, 1));
    EXPECT_FALSE(file.setValue(u"a b"_s, 1));
    EXPECT_FALSE(file.setValue(u"k"_s, QVariant::fromValue(QPoint(1, 2))));
    EXPECT_FALSE(file.setValue(u"k"_s, qInf()));
    EXPECT_EQ(file.content(), "[General]\nk=1\n");
}

TEST(SettingsFile, ValuesAreWrittenAndReadAsQSettingsDoes)
{
    // The values cover escapes, a leading @, control characters including NUL, non-ASCII text, an
    // empty string, empty and one-element lists, integers, a bool, a real and a nested map.
    const QVariant values[] = {
        u"hello, world"_s,
        u"  blanks around  "_s,
        u"a\tb\nc\"d\\e;f=g #h"_s,
        u"@at the start"_s,
        QString(QString(QChar(1)) + u"1"_s + QChar(0) + u"2"_s),
        u"/opt/café/player 北京 😀"_s,
        QString(),
        QStringList{u"a"_s, u"b, c"_s, u"@d"_s},
        QStringList{u"only"_s},
        QStringList{},
        3,
        -1,
        true,
        1733843200.25,
        QVariantMap{{u"signature"_s, QStringList{u"x"_s, u"y=1"_s}}, {u"version"_s, u"2024.1"_s}, {u"impersonate"_s, true}},
    };
    for (const QVariant &value : values) {
        SCOPED_TRACE(value.toString().toStdString());
        const QByteArray theirs = writtenByQSettings(u"key"_s, value);
        // A default SettingsFile starts with no bytes, matching the fresh file QSettings writes
        // for one value.
        SettingsFile ours;
        ASSERT_TRUE(ours.setValue(u"key"_s, value));
        // Byte for byte the file QSettings writes for a new store.
        EXPECT_EQ(ours.content(), theirs);
        // The reverse direction: the QSettings bytes must decode as QSettings itself reads them.
        EXPECT_EQ(SettingsFile(theirs).value(u"key"_s), readByQSettings(theirs, u"key"_s));
    }
}

TEST(SettingsFile, HandWrittenValuesReadAsTheFileHasThem)
{
    const struct
    {
        QByteArray line;
        QVariant expected;
    } cases[] = {
        {"v=/opt/caf\xc3\xa9/player", u"/opt/café/player"_s},
        {"v=  \"quoted, kept \"  ", u"quoted, kept "_s},
        {"v=a , b,c", QStringList{u"a"_s, u"b"_s, u"c"_s}},
        {"v=tab\\tand\\x41\\101\\\\", u"tab\tandAA\\"_s},
        {"v=one\\\ntwo", u"onetwo"_s},
        {"v=@@x", u"@x"_s},
        {"v=@Invalid()", QVariant()},
        {"v=", QString()},
        // Not UTF-8: unreadable, never a replacement character.
        {"v=/opt/caf\xe9/player", QVariant()},
        {"v=\xc3", QVariant()},
        {"v=\xed\xa0\x80", QVariant()},
        // Only dictionaries are taken from "@Variant".
        {"v=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1)", QVariant()},
        {"v=@Variant(\\0\\0\\0\\b\\0\\0\\0\\x5)", QVariant()},
    };
    // Examples: "a , b,c" splits at unquoted commas into a trimmed list. \x41 and \101 both give
    // 'A'. "@@x" unescapes to "@x". "@Invalid()" is an empty QVariant.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        // Each line sits under [General], so its key is top-level.
        const SettingsFile file("[General]\n" + c.line + "\n");
        EXPECT_EQ(file.value(u"v"_s), c.expected);
        // Bytes that are not UTF-8 must never be turned into replacement characters.
        EXPECT_FALSE(file.value(u"v"_s).toString().contains(QChar::ReplacementCharacter));
    }
}
