/*
 * A settings page with a checkbox bound to the browser-session-reuse setting, a button that only
 * re-emits its click as extensionSetupRequested, and a label showing the download engine's state.
 * refresh() rereads the setting and the manager. It runs on every manager change and at the end of
 * retranslate(), which sets the fixed texts first.
 */
#include "AdvancedSettingsTab.h"

#include "app/common/SettingsForm.h"
#include "queue/DownloadManager.h"
#include "shared/L10n.h"
#include "store/AppSettings.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

AdvancedSettingsTab::AdvancedSettingsTab(AppSettings &settings, DownloadManager &manager, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_manager(manager)
{
    auto *column = new QVBoxLayout(this);
    column->setSpacing(10);
    QFormLayout *browserForm = nullptr;
    QGroupBox *browser = SettingsForm::addGroup(column, &browserForm);
    m_session = new QCheckBox(browser);
    browserForm->addRow(m_session);
    m_extension = new QPushButton(browser);
    auto *extensionRow = new QHBoxLayout;
    extensionRow->addWidget(m_extension);
    extensionRow->addStretch();
    browserForm->addRow(extensionRow);
    m_extensionCaption = SettingsForm::caption(browser);
    browserForm->addRow(m_extensionCaption);

    QFormLayout *engineForm = nullptr;
    QGroupBox *engine = SettingsForm::addGroup(column, &engineForm);
    m_engineTitle = new QLabel(engine);
    m_engine = SettingsForm::secondary(engine);
    m_engine->setWordWrap(true);
    m_engine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    engineForm->addRow(m_engineTitle, m_engine);
    column->addStretch();

    // The toggle writes straight to the settings; refresh() blocks this signal while it sets the
    // box, so rereading never writes the value back.
    connect(m_session, &QCheckBox::toggled, this, [this](bool on) { m_settings.setReuseBrowserSession(on); });
    connect(m_extension, &QPushButton::clicked, this, &AdvancedSettingsTab::extensionSetupRequested);
    // Any manager change rereads both the engine row and the checkbox.
    connect(&m_manager, &DownloadManager::changed, this, &AdvancedSettingsTab::refresh);
    retranslate();
}

void AdvancedSettingsTab::retranslate()
{
    m_session->setText(L10n::tr(u"复用扩展发送的浏览器会话"_s));
    m_extension->setText(L10n::tr(u"安装浏览器扩展…"_s));
    m_extensionCaption->setText(L10n::tr(u"检测已安装的浏览器，显示扩展位置和逐步安装说明。"_s));
    m_engineTitle->setText(L10n::tr(u"引擎状态"_s));
    refresh();
}

QString AdvancedSettingsTab::engineState(const DownloadManager &manager)
{
    // The manager's states are checked in order. Ready shows the translated built-in word and the
    // engine version in the format's two placeholders. Otherwise the manager's error text is shown
    // as it is, without translation. With neither, the engine is taken to still be checking.
    if (manager.engineReady())
        return L10n::tr(u"%@ yt-dlp %@ 就绪"_s, L10n::tr(u"内置"_s), manager.engineVersion());
    if (const std::optional<QString> error = manager.engineError())
        return *error;
    return L10n::tr(u"正在检查内置组件…"_s);
}

void AdvancedSettingsTab::refresh()
{
    // Blocking only for this call's scope keeps the setChecked below from firing toggled and
    // rewriting the same setting.
    const QSignalBlocker blocker(m_session);
    m_session->setChecked(m_settings.reuseBrowserSession());
    m_engine->setText(engineState(m_manager));
}
