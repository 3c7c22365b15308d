/*
 * Implements the bounded stepper: the value is kept within minimum and maximum, and each change
 * redraws the label and enables a button only while a step in its direction is still possible.
 * Button clicks go through stepUp and stepDown, which are the only paths that emit valueEdited;
 * setValue updates without a signal.
 */
#include "SettingsStepper.h"

#include "shared/L10n.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

using namespace Qt::StringLiterals;

SettingsStepper::SettingsStepper(int minimum, int maximum, QWidget *parent)
    : QWidget(parent)
    , m_minimum(minimum)
    , m_maximum(maximum)
    , m_value(minimum)
    , m_label(new QLabel(this))
    , m_down(new QToolButton(this))
    , m_up(new QToolButton(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_label, 1);
    m_down->setText(u"−"_s);
    m_up->setText(u"+"_s);
    m_down->setAutoRepeat(true);
    m_up->setAutoRepeat(true);
    for (QToolButton *button : {m_down, m_up}) {
        button->setFixedWidth(28);
        layout->addWidget(button);
    }
    layout->setSpacing(4);
    connect(m_down, &QToolButton::clicked, this, &SettingsStepper::stepDown);
    connect(m_up, &QToolButton::clicked, this, &SettingsStepper::stepUp);
    refresh();
}

void SettingsStepper::setFormat(const QString &key)
{
    m_format = key;
    refresh();
}

void SettingsStepper::setValue(int value)
{
    // Out-of-range input is clamped: with bounds 1 and 8, setValue(12) stores 8 and setValue(0)
    // stores 1.
    m_value = qBound(m_minimum, value, m_maximum);
    refresh();
}

void SettingsStepper::stepUp()
{
    // At the bound nothing changes and no signal is sent, which covers auto-repeat clicks and
    // direct calls alike.
    if (m_value >= m_maximum)
        return;
    ++m_value;
    refresh();
    Q_EMIT valueEdited(m_value);
}

void SettingsStepper::stepDown()
{
    if (m_value <= m_minimum)
        return;
    --m_value;
    refresh();
    Q_EMIT valueEdited(m_value);
}

void SettingsStepper::refresh()
{
    // With no format key the bare number is shown; with one, L10n::tr fills the value into the
    // translated text.
    m_label->setText(m_format.isEmpty() ? QString::number(m_value) : L10n::tr(m_format, m_value));
    m_down->setEnabled(m_value > m_minimum);
    m_up->setEnabled(m_value < m_maximum);
}
