/*
 * Connects a check box and a free-text language list to the subtitle preferences. Toggling the box
 * writes the preference and enables the field only while subtitles are on. Each keystroke in the
 * field writes the whole text to the store. refresh reads the store back with the box's signals
 * blocked, so loading a value does not write it again.
 */
#include "SubtitleSettingsTab.h"

#include "app/common/SettingsForm.h"
#include "shared/L10n.h"
#include "store/AppSettings.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

SubtitleSettingsTab::SubtitleSettingsTab(AppSettings &settings, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
{
    auto *column = new QVBoxLayout(this);
    QFormLayout *form = nullptr;
    QGroupBox *group = SettingsForm::addGroup(column, &form);
    m_subtitles = new QCheckBox(group);
    form->addRow(m_subtitles);
    m_languagesTitle = new QLabel(group);
    m_languages = new QLineEdit(group);
    form->addRow(m_languagesTitle, m_languages);
    m_caption = SettingsForm::caption(group);
    form->addRow(m_caption);
    column->addStretch();

    // This runs only for the user's own toggles, because refresh blocks the box's signals; refresh
    // therefore sets the field's enabled state itself.
    connect(m_subtitles, &QCheckBox::toggled, this, [this](bool on) {
        m_settings.setDownloadSubtitles(on);
        m_languages->setEnabled(on);
    });
    // textEdited, unlike textChanged, is not emitted for setText, so refresh cannot feed the field
    // back into the store.
    connect(m_languages, &QLineEdit::textEdited, this, [this](const QString &text) { m_settings.setSubtitleLangs(text); });
    retranslate();
}

void SubtitleSettingsTab::retranslate()
{
    m_subtitles->setText(L10n::tr(u"下载字幕（含自动生成）"_s));
    m_languagesTitle->setText(L10n::tr(u"字幕语言（逗号分隔）"_s));
    m_caption->setText(L10n::tr(u"例如：zh-Hans,zh-Hant,en — 会转换为 SRT 格式随视频保存"_s));
    refresh();
}

void SubtitleSettingsTab::refresh()
{
    const QSignalBlocker blocker(m_subtitles);
    const bool on = m_settings.downloadSubtitles();
    m_subtitles->setChecked(on);
    m_languages->setEnabled(on);
    // Rewriting the same text would move the cursor while the user types.
    if (m_languages->text() != m_settings.subtitleLangs())
        m_languages->setText(m_settings.subtitleLangs());
}
