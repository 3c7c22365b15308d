#include "app/common/Alert.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;

// Short texts, Chinese above all, used to open boxes so narrow that the title was cut: every
// alert is at least the minimum wide and wide enough for its title.
TEST(Alert, IsWideEnoughForItsTitle)
{
    const struct
    {
        const char *name;
        QString title;
        QString text;
        QString informative;
    } cases[] = {
        {"Chinese title and text", u"无法添加浏览器链接"_s, u"无法添加浏览器链接"_s, u"请从扩展发送有效的 HTTP 或 HTTPS 网页链接。"_s},
        {"one word", u"好"_s, u"好"_s, QString()},
        {"English", u"The browser link could not be added"_s, u"Browser link"_s, u"Send a valid link."_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QMessageBox *box = Alert::make(nullptr, QMessageBox::Warning, c.title, c.text);
        if (!c.informative.isEmpty())
            box->setInformativeText(c.informative);
        box->addButton(u"OK"_s, QMessageBox::AcceptRole);
        box->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        EXPECT_GE(box->width(), Alert::minimumTextWidth);
        EXPECT_GT(box->width(), box->fontMetrics().horizontalAdvance(c.title));
        box->close();
    }
}
