/*
 * Shows the update state held by UpdateManager and starts its actions; the tab keeps no update
 * state of its own. Every UpdateManager::changed signal redraws the whole tab through refresh,
 * which derives the button states, the status line and the release notes from the manager alone.
 * The check button asks the manager for a check and the download button asks for the compatible
 * release. Both buttons are disabled while the manager is busy.
 */
#include "UpdatesSettingsTab.h"

#include "app/common/BusyIndicator.h"
#include "app/common/SettingsForm.h"
#include "shared/L10n.h"
#include "updates/UpdateManager.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

UpdatesSettingsTab::UpdatesSettingsTab(UpdateManager &updates, QWidget *parent)
    : QWidget(parent)
    , m_updates(updates)
{
    auto *column = new QVBoxLayout(this);
    column->setSpacing(10);
    QFormLayout *form = nullptr;
    QGroupBox *group = SettingsForm::addGroup(column, &form);

    m_versionTitle = new QLabel(group);
    m_version = new QLabel(group);
    m_version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(m_versionTitle, m_version);

    m_check = new QPushButton(group);
    m_busy = new BusyIndicator(group);
    auto *checkRow = new QHBoxLayout;
    checkRow->addWidget(m_check);
    checkRow->addWidget(m_busy);
    checkRow->addStretch();
    form->addRow(checkRow);

    m_status = SettingsForm::secondary(group);
    m_status->setWordWrap(true);
    form->addRow(m_status);

    m_notes = new QLabel(group);
    // Release notes are shown literally, never interpreted as rich text.
    m_notes->setTextFormat(Qt::PlainText);
    m_notes->setWordWrap(true);
    m_notes->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    form->addRow(m_notes);
    m_download = new QPushButton(group);
    auto *downloadRow = new QHBoxLayout;
    downloadRow->addWidget(m_download);
    downloadRow->addStretch();
    form->addRow(downloadRow);

    m_caption = SettingsForm::caption(group);
    form->addRow(m_caption);
    column->addStretch();

    connect(m_check, &QPushButton::clicked, this, [this] { m_updates.check(false); });
    connect(m_download, &QPushButton::clicked, this, [this] { m_updates.downloadCompatible(); });
    connect(&m_updates, &UpdateManager::changed, this, &UpdatesSettingsTab::refresh);
    retranslate();
}

void UpdatesSettingsTab::retranslate()
{
    m_versionTitle->setText(L10n::tr(u"当前版本"_s));
    m_check->setText(L10n::tr(u"检查更新"_s));
    m_caption->setText(L10n::tr(u"AppImage 安装包会按签名的更新信息及其 SHA-256 摘要校验，通过后才会保存。"_s));
    refresh();
}

void UpdatesSettingsTab::refresh()
{
    m_version->setText(m_updates.currentVersion());
    const bool busy = m_updates.busy();
    m_check->setEnabled(!busy);
    m_busy->setVisible(busy);
    m_status->setText(m_updates.status());
    // An empty status hides the label, so the form shows no blank row.
    m_status->setVisible(!m_updates.status().isEmpty());
    // With no compatible release the notes and the download button are hidden; otherwise the
    // button names the release's version, filled into the %@ slot of the translated text.
    const std::optional<UpdateRelease> release = m_updates.compatible();
    m_notes->setVisible(release.has_value());
    m_download->setVisible(release.has_value());
    if (release) {
        m_notes->setText(release->notes);
        m_download->setText(L10n::tr(u"下载并显示 %@ 安装包"_s, release->version));
    }
    // Set outside the if, so a hidden button already has the right state when a release appears.
    m_download->setEnabled(!busy);
}
