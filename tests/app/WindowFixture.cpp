#include "WindowFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QUuid>
#include <QWidget>

using namespace Qt::StringLiterals;

void WindowFixture::SetUp()
{
    // Each test its own history file, also when the tests share one process.
    openWorld(TestEnvironment::makeDirectory(u"no-engine"_s), TestEnvironment::makeDirectory(u"home/Downloads/out"_s),
              TestEnvironment::makeDirectory(QUuid::createUuid().toString(QUuid::WithoutBraces)) + u"/history.json"_s);
    makeQueue();
    ASSERT_TRUE(TestEnvironment::waitFor([this] { return !service->isChecking() && manager->engineError(); }));
    QGuiApplication::clipboard()->clear();
}

void WindowFixture::TearDown()
{
    // Sheets and alerts opened without a parent that outlives the test.
    for (QWidget *widget : QApplication::topLevelWidgets())
        widget->close();
    stopQueue();
}

DownloadItem *WindowFixture::addItem(const QString &url, DownloadStatus status, const QString &title)
{
    manager->add({url});
    DownloadItem *item = manager->items().first();
    EXPECT_TRUE(TestEnvironment::waitFor([&] { return !manager->hasJob(item->id()); }));
    item->setStatus(status);
    if (!title.isEmpty())
        item->setTitle(title);
    return item;
}
