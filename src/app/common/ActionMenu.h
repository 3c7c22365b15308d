#pragma once

#include <QColor>
#include <QMenu>

class QAction;

// A context menu that draws destructive entries (those that throw work or records away) in
// red, so they stand apart from the harmless ones next to them.
class ActionMenu : public QMenu
{
    Q_OBJECT

public:
    explicit ActionMenu(QWidget *parent = nullptr);

    // Marks the entry as destructive; it is drawn red from then on.
    static void setDestructive(QAction *action);
    static bool isDestructive(const QAction *action);
    // The red for text on this palette: lighter on dark backgrounds so it stays readable.
    static QColor destructiveColor(const QPalette &palette);
    // The colour the entry's text is drawn in while not highlighted.
    QColor textColor(const QAction *action) const;

protected:
    void initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const override;
};
