#pragma once

#include <QObject>

#include <memory>

class QTranslator;

// Qt's own texts (file dialogs, the text fields' context menus, standard buttons) in the
// application's language, from the translations the system's Qt ships.
class QtTranslations : public QObject
{
    Q_OBJECT

public:
    explicit QtTranslations(QObject *parent = nullptr);
    ~QtTranslations() override;

    // Installs Qt's translation for the language ("zh-Hans", "en", …) in place of the previous
    // one; English needs none. False when the system has no translation for it.
    bool apply(const QString &language);
    QString current() const { return m_language; }

private:
    std::unique_ptr<QTranslator> m_translator;
    QString m_language;
};
