/*
 * Shared builders for the settings look. makeForm gives each form the same left-aligned, unwrapped
 * label column and spacing, and addGroup puts such a form inside a new group box appended to the
 * column. secondary makes placeholder-coloured plain-text labels, and caption makes them one point
 * smaller and wrapped.
 */
#include "SettingsForm.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace SettingsForm {

QFormLayout *makeForm(QWidget *parent)
{
    auto *form = new QFormLayout(parent);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->setHorizontalSpacing(10);
    form->setVerticalSpacing(8);
    return form;
}

QGroupBox *addGroup(QVBoxLayout *column, QFormLayout **form)
{
    auto *group = new QGroupBox(column->parentWidget());
    *form = makeForm(group);
    column->addWidget(group);
    return group;
}

QLabel *secondary(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *caption(QWidget *parent)
{
    QLabel *label = secondary(parent);
    QFont font = label->font();
    // pointSizeF is -1 when the font was set in pixels, so 8 points is used then; a 10-point font
    // becomes 9.
    font.setPointSizeF(font.pointSizeF() > 0 ? font.pointSizeF() - 1 : 8);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

} // namespace SettingsForm
