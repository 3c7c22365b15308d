/*
 * Checks that the package's bundle folder and command link fit the bundle code: the packaged
 * folder counts as installed whatever the home, and a link laid out as the package lays it
 * resolves to the bundle's helper program, from which the bundle is found again.
 */
#include "platform/Bundle.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(PackageLayout, PackagedBundleCountsAsInstalled)
{
    const QString packaged = QStringLiteral(KESTRO_PACKAGE_BUNDLE_DIR);
    EXPECT_EQ(packaged, u"/opt/brisvane-download"_s);
    // Whoever the user is: the features that need an installed copy must be available.
    for (const QString &home : {u"/home/me"_s, u"/root"_s, QString()})
        EXPECT_TRUE(Bundle::isInstalledLocation(packaged, home)) << home.toStdString();
}

TEST(PackageLayout, CommandLinkLeadsToTheBundle)
{
    // The package's /usr/bin/kestro-dl, rebuilt below a test root.
    const QString root = TestEnvironment::root();
    // The bundle is rebuilt below the test root at its packaged path; the link target is an
    // absolute path inside that folder, as checked below, so prefixing it with the root points
    // into the rebuilt bundle.
    const QString bundle = root + QStringLiteral(KESTRO_PACKAGE_BUNDLE_DIR);
    const QString program = TestEnvironment::writeFile(bundle + u"/Contents/Helpers/kestro-dl"_s, "program");
    TestEnvironment::writeFile(bundle + u"/Contents/Info.json"_s, R"({"CFBundleShortVersionString":"1.0.0"})");
    const QString target = QStringLiteral(KESTRO_PACKAGE_COMMAND_LINK);
    ASSERT_TRUE(target.startsWith(QStringLiteral(KESTRO_PACKAGE_BUNDLE_DIR) + u'/'));
    ASSERT_TRUE(QDir().mkpath(root + u"/usr/bin"_s));
    const QString link = root + u"/usr/bin/kestro-dl"_s;
    ASSERT_TRUE(QFile::link(root + target, link));

    // Both sides are compared in canonical form, so the link must end at the very file written as
    // the helper.
    EXPECT_EQ(QFileInfo(link).canonicalFilePath(), QFileInfo(program).canonicalFilePath());
    EXPECT_EQ(Bundle::ofHelper(link), QFileInfo(bundle).canonicalFilePath());
}
