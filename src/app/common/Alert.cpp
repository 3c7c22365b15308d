#include "Alert.h"

#include "shared/L10n.h"

#include <QLabel>
#include <QPushButton>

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

QPushButton *addConfirmation(QMessageBox *box, const QString &acceptText, const QString &acceptName)
{
    QPushButton *accept = box->addButton(acceptText, QMessageBox::AcceptRole);
    accept->setObjectName(acceptName);
    QPushButton *cancel = box->addButton(L10n::tr(u"取消"_s), QMessageBox::RejectRole);
    cancel->setObjectName(u"cancelButton"_s);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    return accept;
}

} // namespace Alert
