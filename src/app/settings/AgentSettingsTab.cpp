/*
 * A settings page that shows the bundle's MCP program path, runs AgentInstaller::install on a
 * worker thread and copies setup instructions to the clipboard. m_installing allows one install at
 * a time. Together with AgentInstaller::isInstalled it decides whether the install button is
 * enabled. Both actions report through setResult, which shows its label only when there is text.
 */
#include "AgentSettingsTab.h"

#include "app/common/SettingsForm.h"
#include "agents/AgentInstaller.h"
#include "shared/L10n.h"

#include <QClipboard>
#include <QDir>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

AgentSettingsTab::AgentSettingsTab(const QString &bundle, const QString &home, QWidget *parent)
    : QWidget(parent)
    , m_bundle(bundle)
    , m_home(home)
{
    auto *column = new QVBoxLayout(this);
    column->setSpacing(10);
    QFormLayout *form = nullptr;
    QGroupBox *group = SettingsForm::addGroup(column, &form);

    m_intro = new QLabel(group);
    m_intro->setWordWrap(true);
    form->addRow(m_intro);

    m_programTitle = new QLabel(group);
    m_program = new QLineEdit(group);
    m_program->setReadOnly(true);
    m_program->setFrame(false);
    m_program->setForegroundRole(QPalette::PlaceholderText);
    m_program->setStyleSheet(u"QLineEdit { background: transparent; }"_s);
    // With an empty bundle the field stays empty. Otherwise the cleaned bundle path is joined with
    // the installer's relative program path; cleanPath drops a trailing slash, so "/opt/app/"
    // becomes "/opt/app/" plus that path, not "/opt/app//".
    const QString program = bundle.isEmpty() ? QString()
                                             : QDir::cleanPath(bundle) + u'/' + QString::fromUtf16(AgentInstaller::executablePath);
    m_program->setText(program);
    m_program->setToolTip(program);
    // Scrolls the field back to the start, so a path wider than the field shows its beginning.
    m_program->setCursorPosition(0);
    form->addRow(m_programTitle, m_program);

    m_install = new QPushButton(group);
    m_copy = new QPushButton(group);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(m_install);
    buttons->addWidget(m_copy);
    buttons->addStretch();
    form->addRow(buttons);

    m_caption = SettingsForm::caption(group);
    form->addRow(m_caption);

    m_resultLabel = SettingsForm::caption(group);
    m_resultLabel->setForegroundRole(QPalette::WindowText);
    m_resultLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Hidden until setResult gets non-empty text.
    m_resultLabel->hide();
    form->addRow(m_resultLabel);
    column->addStretch();

    connect(m_install, &QPushButton::clicked, this, &AgentSettingsTab::install);
    connect(m_copy, &QPushButton::clicked, this, &AgentSettingsTab::copyInstructions);
    // Enabling depends on where the bundle lies, not on the language, so it is set here;
    // retranslate() only sets texts.
    updateInstallButton();
    retranslate();
}

void AgentSettingsTab::retranslate()
{
    m_intro->setText(L10n::tr(u"Brisvane Download 内置本地 MCP 服务和下载技能。接入后，Agent 可以添加下载并查询进度。"_s));
    m_programTitle->setText(L10n::tr(u"MCP 程序"_s));
    m_install->setText(L10n::tr(u"接入常见 Agent"_s));
    m_copy->setText(L10n::tr(u"复制给 Agent 的接入说明"_s));
    m_caption->setText(L10n::tr(
        u"请先将 Brisvane Download 安装到 /opt 或 ~/.local/opt，再接入 Agent；接入后重启 Agent。不同客户端仍需允许使用 MCP 工具。"_s));
}

void AgentSettingsTab::updateInstallButton()
{
    // isInstalled is asked again on every update, so the button follows the bundle's location at
    // that moment and stays off for as long as an install runs.
    m_install->setEnabled(!m_installing && AgentInstaller::isInstalled(m_bundle, m_home));
}

void AgentSettingsTab::setResult(const QString &result)
{
    m_result = result;
    m_resultLabel->setText(result);
    m_resultLabel->setVisible(!result.isEmpty());
}

void AgentSettingsTab::install()
{
    // install() is public and may be called while the button is disabled, so the same checks run
    // here too.
    if (m_installing || !AgentInstaller::isInstalled(m_bundle, m_home))
        return;
    m_installing = true;
    updateInstallButton();
    // Other programs' settings files may sit on slow or network storage.
    auto *watcher = new QFutureWatcher<QStringList>(this);
    // Runs on this thread when the task ends. The flag is cleared before updateInstallButton so
    // the button can come back, and each line the installer returned is shown on its own line. The
    // watcher is a child of the tab, so if the tab is destroyed first this handler never runs.
    connect(watcher, &QFutureWatcher<QStringList>::finished, this, [this, watcher] {
        m_installing = false;
        setResult(watcher->result().join(u'\n'));
        watcher->deleteLater();
        updateInstallButton();
        Q_EMIT installFinished();
    });
    // Copies are captured instead of this, so the worker thread touches no member of the tab while
    // it may change or be destroyed.
    const QString bundle = m_bundle;
    const QString home = m_home;
    watcher->setFuture(QtConcurrent::run([bundle, home] { return AgentInstaller::install(bundle, home); }));
}

void AgentSettingsTab::copyInstructions()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // The instructions use the language in effect when the button is pressed; a later language
    // change does not alter what was copied.
    clipboard->setText(AgentInstaller::setupInstructions(m_bundle, L10n::language()));
    setResult(L10n::tr(u"已复制接入说明，请粘贴给要使用 Brisvane Download 的 Agent。"_s));
}
