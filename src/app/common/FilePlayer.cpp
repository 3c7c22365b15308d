/*
 * Hands the path to the settings' play. When the callback reports an error and the parent still
 * exists, it opens a warning alert with that error and a single close button.
 */
#include "FilePlayer.h"

#include "app/common/Alert.h"
#include "shared/L10n.h"
#include "store/AppSettings.h"

#include <QPointer>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace FilePlayer {

void play(AppSettings &settings, const QString &path, QWidget *parent)
{
    // The callback may run after the parent is gone; the QPointer turns null then, and no alert is
    // shown.
    QPointer<QWidget> owner(parent);
    settings.play(path, parent, [owner](std::optional<QString> error) {
        if (!owner || !error)
            return;
        QMessageBox *alert = Alert::make(owner, QMessageBox::Warning, L10n::tr(u"无法播放文件"_s), *error, u"playErrorAlert"_s);
        alert->addButton(L10n::tr(u"关闭"_s), QMessageBox::RejectRole);
        alert->open();
    });
}

} // namespace FilePlayer
