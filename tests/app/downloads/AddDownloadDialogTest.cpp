/*
 * Tests for the add-download sheet, opened over a main window built from the fixture's manager,
 * settings and history. They cover how it counts likely links, when it fills its field from the
 * clipboard, how the quality picker writes the default quality back to settings, and which keys
 * type and which start. Starting turns each counted line into a manager item and accepts the
 * sheet, while cancelling leaves both settings and the manager unchanged.
 */
#include "WindowFixture.h"

#include "app/downloads/AddDownloadDialog.h"
#include "app/MainWindow.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

using namespace Qt::StringLiterals;

// urlCount is static, so these cases need no window.
TEST(AddDownloadDialogCount, CountsLinesThatStartWithHttp)
{
    const struct
    {
        QString text;
        int count;
    } cases[] = {
        {u""_s, 0},
        {u"  https://a.example/1"_s, 1},
        {u"\thttp://a.example/1\t"_s, 1},
        {u"HTTPS://a.example/1"_s, 0},
        {u"https://a.example/1\n\nhttps://b.example/2\nnot a link"_s, 2},
        {u"\u00a0https://a.example/1"_s, 0}, // only spaces and tabs are trimmed
        {u"httpfoo"_s, 1},                   // the start button only needs a likely link
    };
    // A line counts when, after leading and trailing spaces and tabs are cut, it starts with
    // lower-case "http": upper-case schemes and plain text fail, empty lines are skipped, and
    // "httpfoo" passes.
    for (const auto &c : cases)
        EXPECT_EQ(AddDownloadDialog::urlCount(c.text), c.count) << c.text.toStdString();
}

TEST_F(WindowFixture, AddSheetPrefillsFromTheClipboardOnlyWithALink)
{
    MainWindow window(*manager, *settings, *history);
    // The clipboard is set before each sheet is built, because the sheet reads it while it is
    // constructed.
    QGuiApplication::clipboard()->setText(u"  https://a.example/1\nhttps://b.example/2"_s);
    {
        AddDownloadDialog sheet(*manager, *settings, &window);
        EXPECT_EQ(sheet.text(), u"  https://a.example/1\nhttps://b.example/2"_s) << "taken untrimmed";
        EXPECT_TRUE(sheet.canStart());
        EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    }
    QGuiApplication::clipboard()->setText(u"just some words"_s);
    AddDownloadDialog sheet(*manager, *settings, &window);
    EXPECT_EQ(sheet.text(), QString());
    EXPECT_FALSE(sheet.canStart());
    // Text that is not a link is left out at construction, but the fill button copies it anyway;
    // canStart still judges the text, so plain words cannot start.
    QTest::mouseClick(sheet.findChild<QWidget *>(u"fillFromClipboardButton"_s), Qt::LeftButton);
    EXPECT_EQ(sheet.text(), u"just some words"_s);
    EXPECT_FALSE(sheet.canStart());
    sheet.setText(u"  https://a.example/1"_s);
    EXPECT_TRUE(sheet.canStart());
}

TEST_F(WindowFixture, StartingStoresTheQualityBeforeTheLinksAreAdded)
{
    settings->setDefaultQuality(1080);
    MainWindow window(*manager, *settings, *history);
    AddDownloadDialog sheet(*manager, *settings, &window);
    auto *picker = sheet.findChild<QComboBox *>(u"qualityPicker"_s);
    EXPECT_EQ(picker->currentData().toInt(), 1080);
    // findData returns -1 when no entry holds that data, so this assert makes sure the picker
    // offers the -1 entry.
    const int audio = picker->findData(-1);
    ASSERT_GE(audio, 0);
    // setCurrentIndex does not emit activated, which Qt emits only for a user's choice, so the
    // test emits it itself to act as that choice.
    picker->setCurrentIndex(audio);
    Q_EMIT picker->activated(audio);
    // Three lines give two links: the indented second line counts after trimming, and "nonsense"
    // is skipped, which is why two items follow.
    sheet.setText(u"https://a.example/1\n  https://b.example/2  \nnonsense"_s);
    QTest::mouseClick(sheet.findChild<QWidget *>(u"startButton"_s), Qt::LeftButton);
    // Settings already hold -1 after the click, and each new item carries the audio-only format
    // selector, so the chosen quality reaches both.
    EXPECT_EQ(settings->defaultQuality(), -1);
    ASSERT_EQ(manager->items().size(), 2);
    for (const DownloadItem *item : manager->items()) {
        EXPECT_TRUE(item->audioOnly()) << "the new items use the chosen quality";
        EXPECT_EQ(item->formatSelector(), AppSettings::formatSelector(-1));
    }
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
}

TEST_F(WindowFixture, CancelLeavesTheDefaultQuality)
{
    settings->setDefaultQuality(720);
    MainWindow window(*manager, *settings, *history);
    AddDownloadDialog sheet(*manager, *settings, &window);
    EXPECT_EQ(sheet.quality(), 720);
    auto *picker = sheet.findChild<QComboBox *>(u"qualityPicker"_s);
    // Another entry is chosen and then cancelled; settings must keep 720 and no link may become an
    // item.
    picker->setCurrentIndex(0);
    Q_EMIT picker->activated(0);
    sheet.setText(u"https://a.example/1"_s);
    QTest::mouseClick(sheet.findChild<QWidget *>(u"cancelButton"_s), Qt::LeftButton);
    EXPECT_EQ(settings->defaultQuality(), 720);
    EXPECT_TRUE(manager->items().isEmpty());
}

// Return is a new line in the field, after the pre-filled links; Ctrl+Return starts, and the
// start button says so.
TEST_F(WindowFixture, AddSheetKeysTypeAfterTheLinksAndCtrlReturnStarts)
{
    MainWindow window(*manager, *settings, *history);
    window.show();
    QGuiApplication::clipboard()->setText(u"https://a.example/1"_s);
    // Built on the heap with the window as its parent, because a sheet that starts may close or be
    // deleted; the QPointer below covers both outcomes.
    auto *sheet = new AddDownloadDialog(*manager, *settings, &window);
    // open() shows the sheet window-modal and returns at once, so the test can drive it with keys.
    sheet->open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    auto *editor = sheet->findChild<QPlainTextEdit *>(u"linksEditor"_s);
    editor->setFocus();
    // The cursor starts at the end of the pre-filled text, so typing continues after the links.
    EXPECT_EQ(editor->textCursor().position(), editor->toPlainText().size());
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, u"https://b.example/2"_s);
    EXPECT_EQ(sheet->text(), u"https://a.example/1\nhttps://b.example/2"_s);
    EXPECT_TRUE(manager->items().isEmpty());
    EXPECT_TRUE(sheet->findChild<QWidget *>(u"startButton"_s)->toolTip().contains(QKeySequence(u"Ctrl+Return"_s).toString(QKeySequence::NativeText)));
    QPointer<AddDownloadDialog> open(sheet);
    // Ctrl+Return starts the two links and hides or deletes the sheet, which the QPointer check
    // accepts either way.
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(manager->items().size(), 2);
    EXPECT_TRUE(open.isNull() || !open->isVisible());
}
