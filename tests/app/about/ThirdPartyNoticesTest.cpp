/*
 * Checks the third-party notices dialog and its text view. Notices are shown only when the file
 * decodes as UTF-8; every other case shows one failure message. The sources button appears only
 * when a Sources/qt6-base folder exists. Only https addresses that start within linkSearchLength
 * characters of the beginning become links. A changed text returns to the top. The font is the
 * first candidate accepted by an injectable fixed-pitch check. A final test reads the notices file
 * the build produces and requires each shipped component and its licence text.
 */
#include "TestEnvironment.h"

#include "app/about/LicenseDocumentText.h"
#include "app/about/ThirdPartyNoticesDialog.h"
#include "platform/Preferences.h"
#include "shared/L10n.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QUuid>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QString noticesFolder(const std::optional<QByteArray> &content, bool withSources = false)
{
    // A UUID folder per call keeps cases from sharing files.
    const QString folder = TestEnvironment::makeDirectory(QUuid::createUuid().toString(QUuid::WithoutBraces) + u"/ThirdParty"_s);
    // With nullopt no notices file is written, which gives the missing-file case.
    if (content)
        TestEnvironment::writeFile(folder + u"/THIRD_PARTY_NOTICES.txt"_s, *content);
    if (withSources)
        QDir().mkpath(folder + u"/Sources/qt6-base"_s);
    return folder;
}

QStringList linkTargets(const QList<LicenseDocumentText::Link> &links)
{
    QStringList urls;
    for (const LicenseDocumentText::Link &link : links)
        urls.append(link.url.toString());
    return urls;
}

} // namespace

TEST(ThirdPartyNotices, OnlyReadableUtf8IsShown)
{
    EXPECT_TRUE(Preferences().set(u"uiLanguage"_s, u"en"_s));
    // The expected failure text goes through L10n::tr in the same language, so it matches what the
    // dialog shows.
    const QString failure = L10n::tr(u"无法读取第三方许可文本。"_s);
    const struct
    {
        const char *name;
        QString folder;
        QString shown;
    } cases[] = {
        {"valid", noticesFolder(QByteArray("Qt — LGPL-3\n\xe4\xb8\xad\xe6\x96\x87\n")), u"Qt — LGPL-3\n中文\n"_s},
        {"invalid UTF-8", noticesFolder(QByteArray("Copyright \xff\xfe (c)\n")), failure},
        {"truncated sequence", noticesFolder(QByteArray("ends in \xe4\xb8")), failure},
        {"missing file", noticesFolder(std::nullopt), failure},
        {"no resource folder", QString(), failure},
    };
    for (const auto &c : cases) {
        ThirdPartyNoticesDialog dialog(c.folder);
        QSignalSpy loaded(&dialog, &ThirdPartyNoticesDialog::loaded);
        dialog.show();
        // The text is compared only after loaded, which may come up to 20 s after show.
        ASSERT_TRUE(loaded.wait(20000)) << c.name;
        EXPECT_EQ(dialog.textView()->toPlainText(), c.shown) << c.name;
        EXPECT_TRUE(dialog.textView()->isReadOnly());
    }
}

TEST(ThirdPartyNotices, SourcesButtonOnlyWhenThisVersionShipsSources)
{
    const struct
    {
        bool sources;
    } cases[] = {{true}, {false}};
    for (const auto &c : cases) {
        ThirdPartyNoticesDialog dialog(noticesFolder(QByteArray("notices\n"), c.sources));
        // The button shows exactly when the Sources folder exists.
        EXPECT_EQ(dialog.sourcesButton()->isVisibleTo(&dialog), c.sources);
        EXPECT_GE(dialog.minimumWidth(), 680);
        EXPECT_GE(dialog.minimumHeight(), 520);
        EXPECT_EQ(dialog.windowModality(), Qt::WindowModal);
    }
    // With no folder at all, there is no sources button.
    EXPECT_FALSE(ThirdPartyNoticesDialog(QString()).hasSourcesButton());
}

TEST(ThirdPartyNotices, OnlySecureAddressesNearTheTopAreLinks)
{
    // The filler is exactly linkSearchLength characters long, so an address after it starts beyond
    // the search range.
    const QString filler(LicenseDocumentText::linkSearchLength, u'x');
    const struct
    {
        const char *name;
        QString text;
        QStringList links;
    } cases[] = {
        {"https", u"See https://www.qt.io/licensing/ for details."_s, {u"https://www.qt.io/licensing/"_s}},
        {"sentence end", u"Source: https://ffmpeg.org."_s, {u"https://ffmpeg.org"_s}},
        {"in brackets", u"(https://deno.land) and https://en.wikipedia.org/wiki/Foo_(bar)"_s,
         {u"https://deno.land"_s, u"https://en.wikipedia.org/wiki/Foo_(bar)"_s}},
        {"http stays plain", u"http://www.gnu.org/licenses/ and ftp://ftp.example/"_s, {}},
        {"http then https", u"http://a.example/https://b.example"_s, {}},
        {"after the limit", filler + u" https://late.example/"_s, {}},
        {"before the limit", u"https://early.example/ "_s + filler + u" https://late.example/"_s, {u"https://early.example/"_s}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(linkTargets(LicenseDocumentText::secureLinks(c.text)), c.links) << c.name;
        LicenseDocumentText view;
        view.setDocumentText(c.text);
        // Setting the text keeps it unchanged, and the view's links equal secureLinks of that
        // text.
        EXPECT_EQ(view.toPlainText(), c.text) << c.name;
        EXPECT_EQ(view.documentLinks(), LicenseDocumentText::secureLinks(c.text)) << c.name;
    }
}

TEST(ThirdPartyNotices, NewTextScrollsToTheTop)
{
    LicenseDocumentText view;
    // A 300×200 view cannot hold 400 lines, so the scroll bar gets a maximum above zero.
    view.resize(300, 200);
    view.show();
    QString text;
    for (int i = 0; i < 400; ++i)
        text += u"line %1\n"_s.arg(i);
    view.setDocumentText(text);
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    ASSERT_GT(view.verticalScrollBar()->value(), 0);
    // The same text again changes nothing, a new text starts at the top.
    view.setDocumentText(text);
    EXPECT_GT(view.verticalScrollBar()->value(), 0);
    view.setDocumentText(text + u"more\n"_s);
    // A changed text puts both the scroll bar and the cursor back at the start.
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);
    EXPECT_EQ(view.textCursor().position(), 0);
    EXPECT_FALSE(view.textInteractionFlags() & Qt::TextEditable);
    // By default the view uses fixedPitchFont at 12 points.
    EXPECT_EQ(view.font().family(), LicenseDocumentText::fixedPitchFont(12).family());
    EXPECT_EQ(view.font().pointSize(), 12);
}

// Whatever the machine maps "monospace" to, the view takes the first font that really is
// fixed-pitch; which fonts count as fixed is decided here, not by the fonts installed.
TEST(ThirdPartyNotices, FontIsTheFirstReallyFixedPitchCandidate)
{
    // The desktop's fixed font is always the first candidate asked.
    const QString desktops = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    const struct
    {
        const char *name;
        QStringList fixed; // families the check accepts
        QString expected;
    } cases[] = {
        {"the desktop's fixed font is fixed", {desktops, u"DejaVu Sans Mono"_s}, desktops},
        {"it is not: the next monospace family", {u"Liberation Mono"_s}, u"Liberation Mono"_s},
        {"only the generic family", {u"monospace"_s}, u"monospace"_s},
        {"none at all: the desktop's", {}, desktops},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList asked;
        // The injected check records each family it is asked about and accepts only the families
        // listed in the case.
        const QFont font = LicenseDocumentText::fixedPitchFont(11, [&](const QFont &candidate) {
            asked.append(candidate.family());
            return c.fixed.contains(candidate.family());
        });
        EXPECT_EQ(font.family(), c.expected);
        EXPECT_EQ(font.pointSize(), 11);
        EXPECT_EQ(asked.first(), desktops);
    }
}

// The build writes the notices from the copyright files of everything the bundle ships.
TEST(ThirdPartyNotices, BuildNoticesNameEveryShippedComponent)
{
    // KESTRO_NOTICES_FILE is the path to the notices file that the build writes.
    QFile file(QString::fromUtf8(KESTRO_NOTICES_FILE));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << KESTRO_NOTICES_FILE;
    const QString text = QString::fromUtf8(file.readAll());
    for (const QString &component : {u"Qt 6 (libqt6core6, libqt6gui6, libqt6widgets6, libqt6network6, libqt6dbus6"_s,
                                     u"Qt 6 SVG (libqt6svg6)"_s, u"OpenSSL (libssl3)"_s, u"yt-dlp"_s,
                                     u"FFmpeg (ffmpeg, libavcodec59"_s, u"Deno"_s, u"pybind11 (pybind11-dev)"_s})
        EXPECT_TRUE(text.contains(u"\n"_s + component)) << component.toStdString();
    // Each section carries the licence itself, not only a name.
    for (const QString &licence : {u"License: LGPL-3"_s, u"Apache License"_s, u"Unlicense"_s,
                                   u"Permission is hereby granted"_s})
        EXPECT_TRUE(text.contains(licence, Qt::CaseInsensitive)) << licence.toStdString();
    // A test-only dependency must not appear among the shipped components.
    EXPECT_FALSE(text.contains(u"googletest"_s, Qt::CaseInsensitive));
    // readNotices on the file's folder returns exactly this text, so the dialog shows the same
    // file the build wrote.
    EXPECT_EQ(ThirdPartyNoticesDialog::readNotices(QFileInfo(file).absolutePath()), text);
}
