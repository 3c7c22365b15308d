/*
 * Produces pictures of the app shell's dialogs and menus in zh-Hans and English: the quit and
 * extension-connect questions, the menus of a failed and a finished card, a three-card selection
 * menu drawn over the main window, an alert, and the tray panel on a mock screen. A KestroApp is
 * built over the given queue, settings and history, and each language pass sets the language, lets
 * the texts settle, and takes every picture in turn. Card menus use items already in the queue; a
 * missing question dialog or fewer than three rows makes the result false.
 */
#include "ShellScreenshots.h"

#include "ScreenshotFile.h"

#include "app/common/Alert.h"
#include "app/KestroApp.h"
#include "app/MainWindow.h"
#include "app/downloads/DownloadListView.h"
#include "app/tray/MenuBarPanel.h"
#include "app/tray/TrayIcon.h"
#include "queue/DownloadItem.h"
#include "queue/DownloadManager.h"
#include "queue/DownloadStatus.h"
#include "shared/L10n.h"
#include "store/AppSettings.h"

#include <QCoreApplication>
#include <QAbstractItemModel>
#include <QImage>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

void settleTexts()
{
    // Three rounds of event processing with a flush of posted layout requests, so queued language
    // changes and the relayout after them are both done.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
}

// A mock screen with a top panel whose tray sits at the right edge, and the panel where it opens.
bool saveTrayPanel(MenuBarPanel &panel, const QString &directory, const QString &name)
{
    panel.refresh();
    panel.show();
    settleTexts();
    panel.adjustSize();
    // A 1000x600 screen with a 28 px top bar: the available area is 1000x572 from y 28, and the
    // 24x24 icon sits at x 974, y 2, against the right edge.
    const QSize screen(1000, 600);
    const QRect available(0, 28, screen.width(), screen.height() - 28);
    const QRect icon(screen.width() - 26, 2, 24, 24);
    // The panel goes wherever TrayIcon::panelPosition places it for this size, icon and available
    // area.
    const QPoint at = TrayIcon::panelPosition(panel.size(), icon, available);
    QImage image(screen, QImage::Format_RGB32);
    image.fill(QColor(58, 74, 96));
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, screen.width(), 28), QColor(30, 30, 34));
    painter.setBrush(QColor(230, 230, 235));
    painter.setPen(Qt::NoPen);
    // The icon is drawn as a 16x16 circle, its 24x24 box shrunk by 4 px on each side.
    painter.drawEllipse(icon.adjusted(4, 4, -4, -4));
    painter.drawPixmap(at, panel.grab());
    painter.end();
    const QString path = directory + u'/' + name + u".png"_s;
    const bool ok = image.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

bool saveMenu(QMenu &menu, const QString &directory, const QString &name)
{
    // Popped up at a fixed point so it is shown and laid out before the grab, and hidden again
    // after it.
    menu.popup(QPoint(40, 40));
    settleTexts();
    const bool ok = saveScreenshot(menu, directory, name);
    menu.hide();
    return ok;
}

// Three selected cards and the menu they share, drawn where a right click on the last one opens it.
bool saveSelectionMenu(MainWindow &window, const QString &directory, const QString &name)
{
    DownloadListView *list = window.listView();
    QAbstractItemModel *model = list->model();
    // Three rows are needed; otherwise no picture is taken and the result is false.
    if (model->rowCount() < 3)
        return false;
    list->selectionModel()->clearSelection();
    for (int row = 0; row < 3; ++row)
        list->selectionModel()->select(model->index(row, 0), QItemSelectionModel::Select);
    // Makes the third card current without changing the selection, as a right click on it would.
    list->selectionModel()->setCurrentIndex(model->index(2, 0), QItemSelectionModel::NoUpdate);
    std::unique_ptr<QMenu> menu(window.contextMenuFor(list->selectedItems()));
    menu->popup(QPoint(40, 40));
    settleTexts();
    QImage image = window.grab().toImage();
    QPainter painter(&image);
    const QRect card = list->visualRect(model->index(2, 0));
    // The menu's top-left corner goes to the centre of the third card, mapped from viewport into
    // window coordinates: a 400x100 card at (0,200) puts it at (200,250) before mapping.
    const QPoint at = list->viewport()->mapTo(&window, card.topLeft() + QPoint(card.width() / 2, card.height() / 2));
    painter.drawPixmap(at, menu->grab());
    painter.end();
    menu->hide();
    list->selectionModel()->clearSelection();
    const QString path = directory + u'/' + name + u".png"_s;
    const bool ok = image.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

} // namespace

bool saveShellScreenshots(DownloadManager &manager, AppSettings &settings, HistoryStore &history, MainWindow &window,
                          const QString &directory)
{
    bool ok = true;
    KestroApp shell(manager, settings, history);
    shell.showMainWindow(true);
    for (const QString &language : {u"zh-Hans"_s, u"en"_s}) {
        settings.setLanguage(language);
        settleTexts();

        // Without a quit question the pass counts as failed; Cancel keeps the app from quitting.
        shell.requestQuit();
        if (QMessageBox *question = shell.quitQuestion()) {
            ok &= saveScreenshot(*question, directory, u"quit-question-"_s + language);
            question->done(QMessageBox::Cancel);
        } else {
            ok = false;
        }

        // An extension other than the bundled one asks to connect (an identifier made up here).
        shell.openURL(u"kestro://connect?extension=pkcdmgoaoamhbbnhfljjfobklnbpkfba"_s, true);
        // Cancelled, so the connection request is not accepted.
        if (QMessageBox *question = shell.connectQuestion()) {
            ok &= saveScreenshot(*question, directory, u"connect-question-"_s + language);
            question->done(QMessageBox::Cancel);
        } else {
            ok = false;
        }

        // A failed card (a key for retry, the destructive entry in red) and a finished one.
        for (const DownloadStatus status : {DownloadStatus::failed, DownloadStatus::finished}) {
            // Only the first item with each status is used, and a status no item has gives no
            // picture.
            for (DownloadItem *item : manager.items()) {
                if (item->status() != status)
                    continue;
                std::unique_ptr<QMenu> menu(window.contextMenuFor(item));
                // Saved as card-menu-<raw status>-<language>.
                ok &= saveMenu(*menu, directory, u"card-menu-"_s + rawString(status) + u'-' + language);
                break;
            }
        }

        ok &= saveSelectionMenu(window, directory, u"queue-selection-"_s + language);

        // Title and text are the same source string, passed through L10n::tr so they follow the
        // current language.
        QMessageBox *alert = Alert::make(&window, QMessageBox::NoIcon, L10n::tr(u"无法添加浏览器链接"_s),
                                         L10n::tr(u"无法添加浏览器链接"_s));
        alert->setInformativeText(L10n::tr(u"请从扩展发送有效的 HTTP 或 HTTPS 网页链接。"_s));
        alert->addButton(L10n::tr(u"好"_s), QMessageBox::RejectRole);
        alert->show();
        ok &= saveScreenshot(*alert, directory, u"alert-"_s + language);
        alert->close();

        // The shell's own tray panel, hidden again so it does not carry over into the next pass.
        ok &= saveTrayPanel(*shell.menuBarPanel(), directory, u"tray-panel-right-"_s + language);
        shell.menuBarPanel()->hide();
    }
    // Leaves the shared settings in English for whatever runs next.
    settings.setLanguage(u"en"_s);
    return ok;
}
