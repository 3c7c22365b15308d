#include "AppClipboard.h"

#include "app/common/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

AppClipboard::AppClipboard(QObject *parent)
    : QObject(parent)
{
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { ++m_changes; });
}

std::optional<QString> AppClipboard::text() const
{
    return Clipboard::text();
}
