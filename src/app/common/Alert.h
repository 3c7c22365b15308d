#pragma once

#include <QMessageBox>

class QWidget;

// The application's alerts: window-modal over `parent`, deleted when closed, opened by the
// caller once its buttons are added.
namespace Alert {

QMessageBox *make(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
                  const QString &objectName = QString());

} // namespace Alert
