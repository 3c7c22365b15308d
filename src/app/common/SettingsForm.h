#pragma once

class QFormLayout;
class QGroupBox;
class QLabel;
class QVBoxLayout;
class QWidget;

// The look shared by the settings tabs and the About window: titled groups holding a form,
// and small secondary captions.
namespace SettingsForm {

// A group box (title set later) added to the column, with a form inside.
QGroupBox *addGroup(QVBoxLayout *column, QFormLayout **form);
QFormLayout *makeForm(QWidget *parent);
// Small, secondary, wrapped text.
QLabel *caption(QWidget *parent);
// Secondary text at the normal size.
QLabel *secondary(QWidget *parent);

} // namespace SettingsForm
