#pragma once

#include <QMessageBox>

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

} // namespace Alert
