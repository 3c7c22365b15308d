#include "app/common/QtTranslations.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace Qt::StringLiterals;

// Qt's standard button texts follow the application's language, also when it changes while
// running, and English takes Qt's own texts back.
TEST(QtTranslations, FollowTheApplicationsLanguage)
{
    const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
    QtTranslations translations;
    ASSERT_EQ(cancel(), u"Cancel"_s);
    ASSERT_TRUE(translations.apply(u"zh-Hans"_s)) << "Debian's Qt translations (qt6-translations-l10n) are missing";
    EXPECT_EQ(cancel(), u"取消"_s);
    EXPECT_TRUE(translations.apply(u"en"_s));
    EXPECT_EQ(cancel(), u"Cancel"_s);
    EXPECT_TRUE(translations.apply(u"zh-Hans"_s));
    EXPECT_EQ(cancel(), u"取消"_s);
    EXPECT_FALSE(translations.apply(u"xx-Nowhere"_s));
    EXPECT_EQ(cancel(), u"Cancel"_s);
}
