/*
 * Builds the settings window as a QTabWidget with its own tab bar hidden, and a row of checkable
 * icon buttons above it that switch the pages. A static table gives each tab's translation key and
 * symbol name and is read by index, so its order must match the order in which the six tab widgets
 * are added. Store changes arrive queued and lead either to a full retranslate, when the language
 * differs from the one last applied, or to a refresh of the tabs built on AppSettings. Icons are
 * redrawn from the palette whenever it changes.
 */
#include "SettingsWindow.h"

#include "app/settings/AdvancedSettingsTab.h"
#include "app/settings/AgentSettingsTab.h"
#include "app/settings/GeneralSettingsTab.h"
#include "app/settings/PostprocessingTab.h"
#include "app/settings/SubtitleSettingsTab.h"
#include "app/common/SymbolIcon.h"
#include "app/settings/UpdatesSettingsTab.h"
#include "platform/Bundle.h"
#include "shared/L10n.h"
#include "store/AppSettings.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QTabBar>
#include <QToolButton>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// One row of the tab table: the translation key of a page's label and the symbol name used for its
// icon.
struct Tab
{
    const char16_t *label;
    const char16_t *symbol;
};

// In the order the tabs are shown.
constexpr Tab tabTable[] = {
    {u"通用", u"gearshape"},
    {u"智能体", u"sparkles.rectangle.stack"},
    {u"更新", u"arrow.triangle.2.circlepath"},
    {u"后处理", u"wand.and.stars"},
    {u"字幕", u"captions.bubble"},
    {u"高级", u"wrench.and.screwdriver"},
};

} // namespace

SettingsWindow::SettingsWindow(AppSettings &settings, DownloadManager &manager, UpdateManager &updates,
                               const QString &bundle, const QString &home, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_settings(settings)
    , m_tabs(new QTabWidget(this))
{
    setFixedSize(width, height);
    // Without a bundle path there is no notices folder, and the general tab gets an empty string.
    const QString notices = bundle.isEmpty() ? QString() : Bundle(bundle).resources() + u"/ThirdParty"_s;
    m_general = new GeneralSettingsTab(settings, notices, m_tabs);
    m_agent = new AgentSettingsTab(bundle, home, m_tabs);
    m_updatesTab = new UpdatesSettingsTab(updates, m_tabs);
    m_postprocessing = new PostprocessingTab(settings, m_tabs);
    m_subtitles = new SubtitleSettingsTab(settings, m_tabs);
    m_advanced = new AdvancedSettingsTab(settings, manager, m_tabs);
    // Each tab's text starts empty; retranslate fills it now and on every language change.
    for (QWidget *tab : std::initializer_list<QWidget *>{m_general, m_agent, m_updatesTab, m_postprocessing, m_subtitles, m_advanced})
        m_tabs->addTab(tab, QString());
    m_tabs->setDocumentMode(true);
    // Six labelled tabs do not fit a 560-wide tab bar in every language: a row of icon buttons
    // with the label below, as settings windows on the desktop often have, switches instead.
    m_tabs->tabBar()->hide();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 8);
    layout->setSpacing(0);
    auto *switcher = new QHBoxLayout;
    switcher->setSpacing(2);
    switcher->addStretch();
    // One button per page; i is captured by value, so each button selects its own index.
    for (int i = 0; i < m_tabs->count(); ++i) {
        auto *button = new QToolButton(this);
        button->setCheckable(true);
        // Auto-exclusive buttons with the same parent act as one group, so checking one unchecks
        // the others.
        button->setAutoExclusive(true);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIconSize(QSize(22, 22));
        button->setMinimumWidth(72);
        connect(button, &QToolButton::clicked, m_tabs, [this, i] { m_tabs->setCurrentIndex(i); });
        switcher->addWidget(button);
        m_tabButtons.append(button);
    }
    switcher->addStretch();
    layout->addLayout(switcher);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    layout->addWidget(m_tabs);
    // Keeps the buttons in step when the page changes by other means; the range check skips -1,
    // which QTabWidget reports when it has no current page.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (index >= 0 && index < m_tabButtons.size())
            m_tabButtons[index]->setChecked(true);
    });
    // currentChanged for the first page fired when that page was added, before the buttons and
    // this connection existed, so the first button is checked by hand.
    m_tabButtons.first()->setChecked(true);

    connect(m_advanced, &AdvancedSettingsTab::extensionSetupRequested, this, &SettingsWindow::extensionSetupRequested);
    // Queued: observers hear of a change before the store holds the new value.
    connect(&m_settings, &AppSettings::changed, this, [this] {
        // Comparing with the language last applied by retranslate tells a language switch apart
        // from any other change.
        if (m_settings.language() != m_language)
            retranslate();
        else
            refresh();
    }, Qt::QueuedConnection);
    retranslate();
    updateIcons();
}

void SettingsWindow::retranslate()
{
    // Recorded first, so the next queued change is compared with the language being applied now.
    m_language = m_settings.language();
    setWindowTitle(L10n::tr(u"设置"_s));
    for (int i = 0; i < m_tabs->count(); ++i) {
        // Reads tabTable by tab index, so the table needs at least as many rows as there are tabs;
        // both have six here.
        m_tabs->setTabText(i, L10n::tr(QString::fromUtf16(tabTable[i].label)));
        m_tabButtons[i]->setText(m_tabs->tabText(i));
    }
    m_general->retranslate();
    m_agent->retranslate();
    m_updatesTab->retranslate();
    m_postprocessing->retranslate();
    m_subtitles->retranslate();
    m_advanced->retranslate();
}

void SettingsWindow::refresh()
{
    // Only the four tabs built on AppSettings are refreshed; the updates tab follows
    // UpdateManager::changed on its own.
    m_general->refresh();
    m_postprocessing->refresh();
    m_subtitles->refresh();
    m_advanced->refresh();
}

void SettingsWindow::updateIcons()
{
    for (int i = 0; i < m_tabs->count(); ++i) {
        // Icons are drawn from the current palette, so they have to be rebuilt whenever it
        // changes.
        m_tabs->setTabIcon(i, SymbolIcon::icon(QString::fromUtf16(tabTable[i].symbol), palette()));
        m_tabButtons[i]->setIcon(m_tabs->tabIcon(i));
    }
}

void SettingsWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A theme switch arrives as a palette change; the base handler runs first.
    if (event->type() == QEvent::PaletteChange)
        updateIcons();
}
