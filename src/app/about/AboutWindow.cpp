/*
 * Builds the About window's fixed-size column once in the constructor and keeps it current along
 * two paths. retranslate resets the fixed translated labels, records the language and then calls
 * refresh. refresh reads the update manager's version, busy flag, compatible release and status
 * into the labels and buttons. The manager's changed signal calls refresh directly, while a
 * settings change reaches retranslate only when the language differs from the one recorded.
 * Showing the window asks the manager to check if one is due, and a palette change redraws the
 * update icon through refresh.
 */
#include "AboutWindow.h"

#include "app/common/BusyIndicator.h"
#include "app/common/SettingsForm.h"
#include "app/common/SymbolIcon.h"
#include "shared/L10n.h"
#include "store/AppSettings.h"
#include "updates/UpdateManager.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

AboutWindow::AboutWindow(UpdateManager &updates, AppSettings &settings, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_updates(updates)
    , m_settings(settings)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(14);
    // The window is as large as what it shows, and follows it.
    column->setSizeConstraint(QLayout::SetFixedSize);

    m_icon = new QLabel(this);
    // The pixmap is requested at 72×72 and the label is fixed to that same size, so the icon takes
    // exactly that square in the column.
    m_icon->setPixmap(QIcon(u":/icons/brisvane-download.svg"_s).pixmap(72, 72));
    m_icon->setFixedSize(72, 72);
    column->addWidget(m_icon, 0, Qt::AlignHCenter);

    m_name = new QLabel(u"Brisvane Download"_s, this);
    QFont nameFont = m_name->font();
    // The name is 1.6 times the label's default point size; for example, 13 pt becomes 20.8 pt.
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.6);
    nameFont.setBold(true);
    m_name->setFont(nameFont);
    column->addWidget(m_name, 0, Qt::AlignHCenter);

    auto *versionRow = new QHBoxLayout;
    m_versionTitle = SettingsForm::secondary(this);
    m_version = new QLabel(this);
    m_version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Caps the version text at 230 pixels so a long version string cannot widen the fixed-size
    // window. It stays selectable so it can be copied.
    m_version->setMaximumWidth(230);
    versionRow->addStretch();
    versionRow->addWidget(m_versionTitle);
    versionRow->addWidget(m_version);
    versionRow->addStretch();
    column->addLayout(versionRow);

    m_updateRow = new QWidget(this);
    auto *updateLine = new QHBoxLayout(m_updateRow);
    updateLine->setContentsMargins(0, 0, 0, 0);
    m_updateIcon = new QLabel(m_updateRow);
    m_update = new QLabel(m_updateRow);
    updateLine->addStretch();
    updateLine->addWidget(m_updateIcon);
    updateLine->addWidget(m_update);
    updateLine->addStretch();
    column->addWidget(m_updateRow);
    m_download = new QPushButton(this);
    // Making download the default button lets Return start it whenever it is visible and enabled.
    m_download->setDefault(true);
    column->addWidget(m_download, 0, Qt::AlignHCenter);

    m_status = SettingsForm::caption(this);
    m_status->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_status);

    auto *checkRow = new QHBoxLayout;
    m_check = new QPushButton(this);
    m_busy = new BusyIndicator(this);
    checkRow->addStretch();
    checkRow->addWidget(m_check);
    checkRow->addWidget(m_busy);
    checkRow->addStretch();
    column->addLayout(checkRow);

    // The content is 400 wide; the margins come on top.
    for (QWidget *widget : std::initializer_list<QWidget *>{m_updateRow, m_status})
        widget->setFixedWidth(400 - 2 * 28);
    // The update row and status are fixed at 400 − 2 × 28 = 344 pixels, which fills the width
    // between the two 28-pixel margins, so 400 is the window's width floor.
    setMinimumWidth(400);

    // The check's outcome is not read here; it comes back through the manager's changed signal and
    // refresh.
    connect(m_check, &QPushButton::clicked, this, [this] { m_updates.check(false); });
    connect(m_download, &QPushButton::clicked, this, [this] { m_updates.downloadCompatible(); });
    connect(&m_updates, &UpdateManager::changed, this, &AboutWindow::refresh);
    // Queued, so the comparison runs later from the event loop. retranslate follows only when
    // language() differs from m_language, which retranslate itself updates.
    connect(&m_settings, &AppSettings::changed, this, [this] {
        if (m_settings.language() != m_language)
            retranslate();
    }, Qt::QueuedConnection);
    // retranslate ends in refresh, so every text and every visibility is set before the window is
    // first shown.
    retranslate();
}

void AboutWindow::retranslate()
{
    // Recorded first, so later settings changes are compared against the language the texts are
    // now in.
    m_language = m_settings.language();
    setWindowTitle(L10n::tr(u"关于 Brisvane Download"_s));
    m_versionTitle->setText(L10n::tr(u"当前版本"_s));
    m_check->setText(L10n::tr(u"检查更新"_s));
    refresh();
}

void AboutWindow::refresh()
{
    m_version->setText(m_updates.currentVersion());
    const bool busy = m_updates.busy();
    const std::optional<UpdateRelease> release = m_updates.compatible();
    // The update row and download button appear only with a compatible release. With none, their
    // old texts and icon stay set but hidden.
    m_updateRow->setVisible(release.has_value());
    m_download->setVisible(release.has_value());
    if (release) {
        m_update->setText(L10n::tr(u"Brisvane Download %@ 更新可用"_s, release->version));
        m_download->setText(L10n::tr(u"下载并显示 %@ 安装包"_s, release->version));
        // The icon is drawn in the palette's Highlight colour over its Window colour at the
        // screen's pixel ratio, which is why a palette change must redraw it.
        m_updateIcon->setPixmap(SymbolIcon::pixmap(u"arrow.down.circle.fill"_s, 18, palette().color(QPalette::Highlight),
                                                   palette().color(QPalette::Window), devicePixelRatioF()));
    }
    // While busy, both buttons are disabled and the spinner is shown, so no second check or
    // download can start until the manager reports it is done.
    m_download->setEnabled(!busy);
    m_status->setText(m_updates.status());
    // An empty status hides the caption, so it adds no blank line or spacing to the fixed-size
    // window.
    m_status->setVisible(!m_updates.status().isEmpty());
    m_check->setEnabled(!busy);
    m_busy->setVisible(busy);
}

void AboutWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Runs after the base handler; whether a check actually starts is left to the manager.
    m_updates.checkIfDue();
}

void AboutWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Only palette changes matter here, because the update icon's colours come from the palette.
    if (event->type() == QEvent::PaletteChange && m_update)
        refresh();
}
