#pragma once

#include "queue/DownloadItem.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;

// One running download in the tray panel: its title on one line, and a progress bar beside
// its status line. The panel tells it when to redraw, so engine lines cost nothing here.
class MenuBarItemRow : public QWidget
{
    Q_OBJECT

public:
    explicit MenuBarItemRow(DownloadItem *item, QWidget *parent = nullptr);

    DownloadItem *item() const { return m_item; }
    // Takes the item's current title, progress and status.
    void refresh();

    QString title() const { return m_title; }
    QString status() const { return m_status; }
    QProgressBar *progressBar() const { return m_progress; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();

    QPointer<DownloadItem> m_item;
    QLabel *m_titleLabel;
    QProgressBar *m_progress;
    QLabel *m_statusLabel;
    QString m_title;
    QString m_status;
};
