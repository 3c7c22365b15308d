/*
 * Builds one form group whose two combo boxes and check box write the post-processing mode,
 * audio-extraction format and metadata embedding to AppSettings as soon as the user acts. Each
 * combo box keeps the stored value as item data and shows separate text, so the store never
 * receives a translated label. retranslate rebuilds the post-processing items in the current
 * language and then calls refresh. refresh selects the entries that match the store with signals
 * blocked, so showing a stored value never writes it back.
 */
#include "PostprocessingTab.h"

#include "app/common/SettingsForm.h"
#include "shared/L10n.h"
#include "store/AppSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

PostprocessingTab::PostprocessingTab(AppSettings &settings, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
{
    auto *column = new QVBoxLayout(this);
    QFormLayout *form = nullptr;
    QGroupBox *group = SettingsForm::addGroup(column, &form);
    m_postprocessingTitle = new QLabel(group);
    m_postprocessing = new QComboBox(group);
    form->addRow(m_postprocessingTitle, m_postprocessing);
    m_audioFormatTitle = new QLabel(group);
    m_audioFormat = new QComboBox(group);
    // Format names are shown as they are, in every language.
    for (const char16_t *format : {u"mp3", u"m4a", u"flac", u"opus"})
        m_audioFormat->addItem(QString::fromUtf16(format).toUpper(), QString::fromUtf16(format));
    form->addRow(m_audioFormatTitle, m_audioFormat);
    m_metadata = new QCheckBox(group);
    form->addRow(m_metadata);
    column->addStretch();

    // activated fires only on a user's choice, not on setCurrentIndex, so refresh never echoes
    // into the store; the item data, "none" or "mp4", is what gets stored.
    connect(m_postprocessing, &QComboBox::activated, this, [this](int index) {
        m_settings.setPostprocessing(m_postprocessing->itemData(index).toString());
    });
    connect(m_audioFormat, &QComboBox::activated, this, [this](int index) {
        m_settings.setAudioFormat(m_audioFormat->itemData(index).toString());
    });
    connect(m_metadata, &QCheckBox::toggled, this, [this](bool on) { m_settings.setEmbedMetadata(on); });
    retranslate();
}

void PostprocessingTab::retranslate()
{
    m_postprocessingTitle->setText(L10n::tr(u"下载完成后"_s));
    m_audioFormatTitle->setText(L10n::tr(u"音频提取格式"_s));
    const QString help = L10n::tr(u"在添加下载时选择「仅音频」后生效"_s);
    m_audioFormat->setToolTip(help);
    m_audioFormatTitle->setToolTip(help);
    m_metadata->setText(L10n::tr(u"嵌入元数据（标题/封面）"_s));
    {
        // Signals stay blocked while the items are replaced; clear drops the selection, and the
        // refresh call right after this block picks the stored entry again.
        const QSignalBlocker blocker(m_postprocessing);
        m_postprocessing->clear();
        m_postprocessing->addItem(L10n::tr(u"不处理"_s), u"none"_s);
        m_postprocessing->addItem(L10n::tr(u"封装为 MP4"_s), u"mp4"_s);
    }
    refresh();
}

void PostprocessingTab::refresh()
{
    const QSignalBlocker post(m_postprocessing);
    // findData returns -1 when the stored value matches no item, which leaves the box with no
    // selection instead of a wrong one.
    m_postprocessing->setCurrentIndex(m_postprocessing->findData(m_settings.postprocessing()));
    const QSignalBlocker audio(m_audioFormat);
    m_audioFormat->setCurrentIndex(m_audioFormat->findData(m_settings.audioFormat()));
    // toggled, unlike activated, also fires for setChecked, so without this blocker refresh would
    // write the stored value back through setEmbedMetadata.
    const QSignalBlocker metadata(m_metadata);
    m_metadata->setChecked(m_settings.embedMetadata());
}
