#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

// A number with − and + buttons; its label is a format holding the value ("%ld"). The buttons
// stop at the bounds.
class SettingsStepper : public QWidget
{
    Q_OBJECT

public:
    SettingsStepper(int minimum, int maximum, QWidget *parent = nullptr);

    // The zh-Hans key of the label; translated with the value at every change.
    void setFormat(const QString &key);
    void setValue(int value);
    int value() const { return m_value; }
    void stepUp();
    void stepDown();

    QLabel *label() const { return m_label; }
    QToolButton *downButton() const { return m_down; }
    QToolButton *upButton() const { return m_up; }

Q_SIGNALS:
    // Only for changes made with the buttons.
    void valueEdited(int value);

private:
    void refresh();

    int m_minimum;
    int m_maximum;
    int m_value;
    QString m_format;
    QLabel *m_label;
    QToolButton *m_down;
    QToolButton *m_up;
};
