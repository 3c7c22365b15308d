#include "Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace Clipboard {

void setText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Cleared first, so no richer format of an earlier copy stays beside the text.
    clipboard->clear();
    clipboard->setText(text);
}

std::optional<QString> text()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text();
}

} // namespace Clipboard
