/*
 * Checks how a Bundle is found from a program's path, where its helpers and resources lie and how
 * Info.json values are read. It also checks that the build tree's bundle carries its info,
 * language files and tools, and which folders count as an installed location.
 */
#include "platform/Bundle.h"
#include "TestEnvironment.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(Bundle, FoundFromTheProgramsOwnPath)
{
    // The space in the folder name makes every case below run on a bundle path that contains a
    // space.
    const QString root = TestEnvironment::root() + u"/opt/brisvane download"_s;
    TestEnvironment::writeFile(root + u"/Contents/Info.json"_s,
                               R"({"CFBundleShortVersionString":"1.0.0","CFBundleVersion":"12"})");
    // A program in Contents/Linux or Contents/Helpers yields the bundle folder; Contents/Other, a
    // missing Contents level and an unrelated system program yield an empty path.
    const struct
    {
        QString program;
        QString bundle;
    } cases[] = {
        {root + u"/Contents/Linux/Kestro"_s, root},
        {root + u"/Contents/Helpers/KestroBridge"_s, root},
        {root + u"/Contents/Other/Kestro"_s, QString()},
        {root + u"/Linux/Kestro"_s, QString()},
        {u"/usr/bin/yt-dlp"_s, QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Bundle::containing(c.program).path(), c.bundle) << c.program.toStdString();

    const Bundle bundle = Bundle::containing(root + u"/Contents/Linux/Kestro"_s);
    EXPECT_EQ(bundle.helpers(), root + u"/Contents/Helpers"_s);
    EXPECT_EQ(bundle.resources(), root + u"/Contents/Resources"_s);
    EXPECT_EQ(bundle.infoValue(u"CFBundleVersion"_s).toString(), u"12"_s);
    // A key absent from Info.json comes back as an undefined value.
    EXPECT_TRUE(bundle.infoValue(u"Missing"_s).isUndefined());
}

TEST(Bundle, BuildTreeBundleCarriesItsInfoAndTools)
{
    const Bundle bundle(QStringLiteral(KESTRO_BUILD_BUNDLE_DIR));
    EXPECT_EQ(bundle.infoValue(u"CFBundleShortVersionString"_s).toString(), u"1.0.0"_s);
    EXPECT_TRUE(bundle.infoValue(u"CFBundleVersion"_s).isString());
    EXPECT_TRUE(QFileInfo(bundle.resources() + u"/Language.json"_s).isFile());
    EXPECT_TRUE(QFileInfo(bundle.resources() + u"/en.lproj/Localizable.json"_s).isFile());
    // Debian's programs are linked; what comes from the build tree is copied, so that an
    // installed bundle never points into it.
    for (const QString &tool : {u"ffmpeg"_s, u"ffprobe"_s})
        EXPECT_TRUE(QFileInfo(bundle.helpers() + u'/' + tool).isSymLink()) << tool.toStdString();
    for (const QString &tool : {u"yt-dlp"_s, u"deno"_s}) {
        const QFileInfo file(bundle.helpers() + u'/' + tool);
        EXPECT_TRUE(!file.isSymLink() && file.isFile() && file.isExecutable()) << tool.toStdString();
    }
}

TEST(Bundle, InstalledOnlyBelowOptOrTheUsersLocalOpt)
{
    const QString home = u"/home/me"_s;
    // For home /home/me, the cases accept only paths below /opt/ or /home/me/.local/opt/ once ..
    // is resolved: the third climbs out and is refused, as are /opt itself, names that merely
    // begin with opt and another user's .local/opt.
    const struct
    {
        QString path;
        bool installed;
    } cases[] = {
        {u"/opt/brisvane-download"_s, true},
        {u"/home/me/.local/opt/brisvane-download"_s, true},
        {u"/home/me/.local/opt/../../Downloads/brisvane"_s, false},
        {u"/opt"_s, false},
        {u"/optional/brisvane"_s, false},
        {u"/home/me/.local/optional/brisvane"_s, false},
        {u"/home/other/.local/opt/brisvane"_s, false},
        {u"/home/me/build/brisvane-download"_s, false},
        {QString(), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Bundle::isInstalledLocation(c.path, home), c.installed) << c.path.toStdString();
    // With an empty home, /.local/opt is not taken for the user's local opt.
    EXPECT_FALSE(Bundle::isInstalledLocation(u"/.local/opt/x"_s, QString()));
}
