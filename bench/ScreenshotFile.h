#pragma once

#include <QString>

class QWidget;

// Writes the widget as it looks once pending layout and language changes have settled, as
// directory/name.png, and says so on standard output.
bool saveScreenshot(QWidget &widget, const QString &directory, const QString &name);
