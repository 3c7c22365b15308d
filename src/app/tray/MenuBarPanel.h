#pragma once

#include <QList>
#include <QTimer>
#include <QWidget>

class DownloadItem;
class DownloadManager;
class MenuBarItemRow;
class QLabel;
class QToolButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

// The panel that opens from the tray icon: the overall progress of the running downloads, the
// first eight of them, and buttons to paste links, open the main window and quit. Changes of
// the queue arrive in the manager's batches (at most 20 a second) and are drawn only while it shows.
class MenuBarPanel : public QWidget
{
    Q_OBJECT

public:
    static constexpr int panelWidth = 360;
    static constexpr int maxRows = 8;
    static constexpr int maxListHeight = 280;

    explicit MenuBarPanel(DownloadManager &manager, QWidget *parent = nullptr);

    // The header's summary for these active items: empty without any, the overall progress as
    // a whole percentage (truncated) when one of them knows its progress, otherwise "下载中".
    static QString summary(const QList<DownloadItem *> &active, double overallProgress);

    // Reads the queue and the texts again now.
    void refresh();
    // Splits the clipboard text at line breaks and queues every piece; nothing without text.
    void pasteFromClipboard();

    QString summaryText() const;
    QList<MenuBarItemRow *> rows() const { return m_rows; }
    bool showsEmptyState() const;

Q_SIGNALS:
    void openMainWindowRequested();
    void quitRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void scheduleRefresh();
    void rebuildRows(const QList<DownloadItem *> &items);
    void updateIcon();

    DownloadManager &m_manager;
    QLabel *m_title;
    QLabel *m_summary;
    QStackedWidget *m_body;
    QWidget *m_empty;
    QLabel *m_emptyIcon;
    QLabel *m_emptyText;
    QScrollArea *m_scroll;
    QVBoxLayout *m_rowsLayout;
    QList<MenuBarItemRow *> m_rows;
    QToolButton *m_paste;
    QToolButton *m_open;
    QToolButton *m_quit;
};
