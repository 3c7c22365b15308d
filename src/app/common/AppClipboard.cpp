/*
 * Counts the clipboard's dataChanged signals and reads its text on demand.
 */
#include "AppClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

AppClipboard::AppClipboard(QObject *parent)
    : QObject(parent)
{
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { ++m_changes; });
}

std::optional<QString> AppClipboard::text() const
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    // With no data or no text, the result is nullopt, which keeps it distinct from an empty text.
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text();
}
