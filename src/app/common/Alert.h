#pragma once

#include <QMessageBox>

class QPushButton;
class QWidget;

// The application's alerts: window-modal over `parent`, deleted when closed, opened by the
// caller once its buttons are added.
namespace Alert {

// Narrower than this, a short Chinese text makes the box so small that its title is cut and
// words break in the middle.
constexpr int minimumTextWidth = 300;
constexpr int maximumTextWidth = 480;

QMessageBox *make(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
                  const QString &objectName = QString());

// A question's two buttons: the one that goes ahead and "取消", which is the default and the
// Escape button, so that Return alone never goes ahead. Returns the first.
QPushButton *addConfirmation(QMessageBox *box, const QString &acceptText, const QString &acceptName);

} // namespace Alert
