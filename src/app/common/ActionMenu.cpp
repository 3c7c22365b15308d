/*
 * Marks actions as destructive through a dynamic property. When the menu builds each item's style
 * option, it recolours the text roles of enabled destructive items to a red chosen from the
 * palette's lightness. textColor reads back the colour that style option carries, so it goes
 * through the same override.
 */
#include "ActionMenu.h"

#include <QAction>
#include <QStyleOptionMenuItem>

ActionMenu::ActionMenu(QWidget *parent)
    : QMenu(parent)
{
}

void ActionMenu::setDestructive(QAction *action)
{
    action->setProperty("destructive", true);
}

bool ActionMenu::isDestructive(const QAction *action)
{
    // A null action counts as not destructive.
    return action && action->property("destructive").toBool();
}

QColor ActionMenu::destructiveColor(const QPalette &palette)
{
    // Lightness below 128 on the 0–255 scale counts as dark; for example, a window colour of
    // lightness 40 gets the lighter red.
    const bool dark = palette.color(QPalette::Window).lightness() < 128;
    return dark ? QColor(255, 105, 97) : QColor(215, 0, 21);
}

QColor ActionMenu::textColor(const QAction *action) const
{
    QStyleOptionMenuItem option;
    initStyleOption(&option, action);
    return option.palette.color(QPalette::Active, QPalette::Text);
}

void ActionMenu::initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const
{
    QMenu::initStyleOption(option, action);
    // The highlighted entry keeps the highlight's own text colour; a disabled one stays grey.
    if (!isDestructive(action) || !action->isEnabled())
        return;
    const QColor red = destructiveColor(option->palette);
    // All three text roles are set in both the Active and Inactive groups, so the red holds
    // whichever role and focus state the style draws with.
    for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
        option->palette.setColor(QPalette::Active, role, red);
        option->palette.setColor(QPalette::Inactive, role, red);
    }
}
