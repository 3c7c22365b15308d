#include "Alert.h"

namespace Alert {

QMessageBox *make(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
                  const QString &objectName)
{
    auto *box = new QMessageBox(icon, title, text, QMessageBox::NoButton, parent);
    if (!objectName.isEmpty())
        box->setObjectName(objectName);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

} // namespace Alert
