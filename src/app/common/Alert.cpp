#include "Alert.h"

#include <QLabel>

using namespace Qt::StringLiterals;

namespace Alert {

QMessageBox *make(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
                  const QString &objectName)
{
    auto *box = new QMessageBox(icon, title, text, QMessageBox::NoButton, parent);
    if (!objectName.isEmpty())
        box->setObjectName(objectName);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The box sizes itself from its text column; a floor there keeps the title whole (with room
    // for the window's buttons) without making long texts any wider than before.
    if (auto *label = box->findChild<QLabel *>(u"qt_msgbox_label"_s)) {
        constexpr int titleButtons = 96;
        const int titleWidth = box->fontMetrics().horizontalAdvance(title) + titleButtons;
        label->setMinimumWidth(qBound(minimumTextWidth, titleWidth, maximumTextWidth));
    }
    return box;
}

} // namespace Alert
