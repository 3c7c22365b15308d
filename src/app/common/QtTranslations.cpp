/*
 * Keeps at most one Qt base translator installed for the chosen language, replacing it when the
 * language changes and removing it on destruction.
 */
#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

using namespace Qt::StringLiterals;

QtTranslations::QtTranslations(QObject *parent)
    : QObject(parent)
{
}

QtTranslations::~QtTranslations()
{
    if (m_translator)
        QCoreApplication::removeTranslator(m_translator.get());
}

bool QtTranslations::apply(const QString &language)
{
    // Asking again for the installed language changes nothing.
    if (m_translator && language == m_language)
        return true;
    if (m_translator) {
        QCoreApplication::removeTranslator(m_translator.get());
        m_translator.reset();
    }
    m_language = language;
    // English and an empty language need no translator; the old one is already removed, and the
    // call succeeds.
    if (language.isEmpty() || language == u"en"_s || language.startsWith(u"en-"_s))
        return true;
    // "zh-Hans" and the like: the locale finds qtbase_zh_CN.qm and its relatives.
    const QLocale locale(language);
    // A language QLocale cannot parse resolves to C, and the call fails with no translator
    // installed.
    if (locale.language() == QLocale::C)
        return false;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(locale, u"qtbase"_s, u"_"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    if (!QCoreApplication::installTranslator(translator.get()))
        return false;
    // Kept only once it is loaded and installed, so the destructor removes only a translator that
    // was actually added.
    m_translator = std::move(translator);
    return true;
}
