/*
 * Decides, from a DownloadItem's status, what a card shows: the buttons in its header and status
 * row, the context menu for one or several selected items, the symbol and colours for each status,
 * and its summary and error texts. itemsFor reuses the single-item menus to decide which items of
 * a selection an action applies to, so menu entries and actions stay in step. The functions only
 * read the items.
 */
#include "DownloadCard.h"

#include "queue/DownloadItem.h"
#include "queue/DownloadManager.h"
#include "shared/L10n.h"

using namespace Qt::StringLiterals;

namespace DownloadCard {

namespace {

// The cancel button shared by the active, paused, pending and canceled headers.
Button cancelButton()
{
    return {Action::cancel, u"xmark.circle.fill"_s, L10n::tr(u"取消并移除，清理临时文件"_s), 0.8};
}

// A finished item with a recorded output file; only such items get play and reveal.
bool hasOutput(const DownloadItem &item)
{
    return item.status() == DownloadStatus::finished && item.outputFile().has_value();
}

} // namespace

QList<Button> headerButtons(const DownloadItem &item)
{
    switch (item.status()) {
    case DownloadStatus::analyzing:
    case DownloadStatus::downloading:
    case DownloadStatus::processing:
        return {{Action::pause, u"pause.fill"_s, L10n::tr(u"暂停"_s), 1.0}, cancelButton()};
    case DownloadStatus::paused:
        return {{Action::resume, u"play.fill"_s, L10n::tr(u"继续"_s), 1.0}, cancelButton()};
    case DownloadStatus::failed:
        return {{Action::retry, u"arrow.clockwise"_s, L10n::tr(u"重试"_s), 1.0},
                {Action::remove, u"trash"_s, L10n::tr(u"移除并清理临时文件"_s), 0.8}};
    case DownloadStatus::finished:
        return {{Action::remove, u"trash"_s, L10n::tr(u"从列表移除"_s), 0.7}};
    case DownloadStatus::pending:
    case DownloadStatus::canceled:
        return {cancelButton()};
    }
    // Reached only when the status holds a value outside the listed enumerators; the header then
    // has no buttons.
    return {};
}

QList<Button> statusButtons(const DownloadItem &item)
{
    if (item.status() == DownloadStatus::failed)
        return {{Action::showDetails, QString(), L10n::tr(u"错误详情"_s), 1.0}};
    if (hasOutput(item)) {
        return {{Action::play, u"play.fill"_s, L10n::tr(u"播放"_s), 1.0},
                {Action::reveal, u"folder"_s, L10n::tr(u"在文件管理器中显示"_s), 1.0}};
    }
    return {};
}

QList<MenuEntry> menuEntries(const DownloadItem &item)
{
    const DownloadStatus status = item.status();
    QList<MenuEntry> entries{{Action::copyLink, L10n::tr(u"复制链接"_s)}};
    if (hasOutput(item)) {
        entries.append({Action::reveal, L10n::tr(u"在文件管理器中显示"_s)});
        entries.append({Action::play, L10n::tr(u"播放"_s)});
    }
    // separate is true only for the first of resume, pause and retry that gets added, so only that
    // entry carries it; copy link, reveal and play stay in the first group.
    bool separate = true;
    if (isActive(status) || status == DownloadStatus::paused) {
        if (status == DownloadStatus::paused)
            entries.append({Action::resume, L10n::tr(u"继续"_s), false, separate});
        else
            entries.append({Action::pause, L10n::tr(u"暂停"_s), false, separate});
        separate = false;
    }
    if (status == DownloadStatus::failed || status == DownloadStatus::canceled) {
        entries.append({Action::retry, L10n::tr(u"重试"_s), false, separate});
        separate = false;
    }
    const QString removeText = status == DownloadStatus::finished ? L10n::tr(u"从列表移除"_s)
                                                                  : L10n::tr(u"移除并清理临时文件"_s);
    // Remove ends every menu with true for both flags; only its text depends on whether the item
    // has finished.
    entries.append({Action::remove, removeText, true, true});
    return entries;
}

QList<MenuEntry> menuEntries(const QList<DownloadItem *> &items)
{
    // One item gets its own menu, which can also offer reveal and play. Several items get only
    // actions, each shown when at least one item allows it. An empty list yields copy link plus
    // remove with the finished wording.
    if (items.size() == 1)
        return menuEntries(*items.first());
    bool paused = false;
    bool active = false;
    bool retryable = false;
    bool unfinished = false;
    for (const DownloadItem *item : items) {
        const DownloadStatus status = item->status();
        paused = paused || status == DownloadStatus::paused;
        active = active || isActive(status);
        retryable = retryable || status == DownloadStatus::failed || status == DownloadStatus::canceled;
        unfinished = unfinished || status != DownloadStatus::finished;
    }
    QList<MenuEntry> entries{{Action::copyLink, L10n::tr(u"复制链接"_s)}};
    bool separate = true;
    if (paused) {
        entries.append({Action::resume, L10n::tr(u"继续"_s), false, separate});
        separate = false;
    }
    if (active) {
        entries.append({Action::pause, L10n::tr(u"暂停"_s), false, separate});
        separate = false;
    }
    if (retryable)
        entries.append({Action::retry, L10n::tr(u"重试"_s), false, separate});
    // The cleanup wording is used as soon as any selected item is unfinished.
    const QString removeText = unfinished ? L10n::tr(u"移除并清理临时文件"_s) : L10n::tr(u"从列表移除"_s);
    entries.append({Action::remove, removeText, true, true});
    return entries;
}

QList<DownloadItem *> itemsFor(Action action, const QList<DownloadItem *> &items)
{
    // Every single-item menu ends with remove, so cancel and remove choose all items. Other
    // actions choose only the items whose menu offers them: pause picks just the active items of a
    // mixed selection, and showDetails, which no menu offers, picks none.
    const bool removal = action == Action::cancel || action == Action::remove;
    QList<DownloadItem *> chosen;
    for (DownloadItem *item : items) {
        for (const MenuEntry &entry : menuEntries(*item)) {
            if (entry.action == action || (removal && entry.action == Action::remove)) {
                chosen.append(item);
                break;
            }
        }
    }
    return chosen;
}

QString siteLabel(const DownloadItem &item)
{
    // "Generic" is the engine's catch-all extractor: it tells the user nothing, the host does.
    const QString site = item.site();
    // An empty site falls back to DownloadManager::siteName of the item's URL.
    if (site.isEmpty() || site.compare(u"generic"_s, Qt::CaseInsensitive) == 0)
        return DownloadManager::siteName(item.url());
    return site;
}

QString summaryLine(const DownloadItem &item)
{
    QStringList parts;
    parts.append(siteLabel(item));
    // Audio-only items show the uppercased audio format in place of the extension. Resolution,
    // size and playlist appear only when known, the playlist part only with both title and index,
    // and all parts are joined by " - ".
    parts.append(item.audioOnly() ? item.audioFormat().toUpper() : item.ext());
    if (!item.resolution().isEmpty())
        parts.append(item.resolution());
    if (item.fileSize())
        parts.append(DownloadItem::fmtBytes(*item.fileSize()));
    if (item.playlistTitle() && item.playlistIndex())
        parts.append(L10n::tr(u"列表 %@ #%ld"_s, *item.playlistTitle(), *item.playlistIndex()));
    return parts.join(u" - "_s);
}

QString statusSymbol(DownloadStatus status)
{
    switch (status) {
    case DownloadStatus::analyzing:
    case DownloadStatus::processing:
        return QString();
    case DownloadStatus::downloading:
        return u"arrow.down.circle.fill"_s;
    case DownloadStatus::paused:
        return u"pause.circle.fill"_s;
    case DownloadStatus::finished:
        return u"checkmark.circle.fill"_s;
    case DownloadStatus::failed:
        return u"xmark.octagon.fill"_s;
    case DownloadStatus::pending:
    case DownloadStatus::canceled:
        return u"clock"_s;
    }
    return QString();
}

QString statusSymbol(const DownloadItem &item)
{
    // An analyzing item still waiting for its turn shows the pending clock and does not animate;
    // analyzing otherwise has no symbol.
    if (item.status() == DownloadStatus::analyzing && item.waitingForAnalysis())
        return statusSymbol(DownloadStatus::pending);
    return statusSymbol(item.status());
}

QColor statusColor(DownloadStatus status)
{
    switch (status) {
    case DownloadStatus::paused:
        return QColor(255, 159, 10);
    case DownloadStatus::finished:
        return QColor(48, 209, 88);
    case DownloadStatus::failed:
        return QColor(255, 69, 58);
    case DownloadStatus::downloading:
        return QColor(255, 255, 255, 230);
    default:
        // Analyzing, processing, pending and canceled use white at alpha 178 of 255, about 70 %;
        // downloading is brighter at 230.
        return QColor(255, 255, 255, 178);
    }
}

QColor progressTint(DownloadStatus status, const QColor &accent)
{
    switch (status) {
    case DownloadStatus::failed:
    case DownloadStatus::canceled:
        return QColor(255, 69, 58);
    case DownloadStatus::paused:
        return QColor(255, 159, 10);
    case DownloadStatus::finished:
        return QColor(48, 209, 88);
    default:
        // Analyzing, downloading, processing and pending take the caller's accent.
        return accent;
    }
}

bool progressIndeterminate(const DownloadItem &item)
{
    return item.status() == DownloadStatus::downloading && !item.progressKnown();
}

bool animates(const DownloadItem &item)
{
    const DownloadStatus status = item.status();
    // Animates while work goes on without measurable progress: analyzing that has started,
    // processing, or downloading with unknown progress.
    return (status == DownloadStatus::analyzing && !item.waitingForAnalysis()) || status == DownloadStatus::processing
           || progressIndeterminate(item);
}

QString detailsText(const DownloadItem &item)
{
    if (item.errorDetails())
        return *item.errorDetails();
    if (item.errorMessage())
        return *item.errorMessage();
    return L10n::tr(u"未知错误"_s);
}

QString detailsToCopy(const DownloadItem &item)
{
    // Unlike detailsText, this adds no placeholder: with neither details nor a message, the copied
    // text is empty.
    return item.errorDetails().value_or(item.errorMessage().value_or(QString()));
}

} // namespace DownloadCard
