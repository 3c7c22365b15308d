/*
 * A settings page for the language, the licence notices, the download folder, the player, the
 * default quality, the two concurrency steppers and two checkboxes. Each control writes its
 * setting as soon as the user changes it. refresh() copies every value back into the controls with
 * their signals blocked or not connected, so refreshing never writes. Folder and player are chosen
 * through one window-modal file dialog at a time. A player that is a desktop entry is shown by its
 * Name.
 */
#include "GeneralSettingsTab.h"

#include "app/common/ElidedLabel.h"
#include "app/common/SettingsForm.h"
#include "app/settings/SettingsStepper.h"
#include "app/about/ThirdPartyNoticesDialog.h"
#include "shared/L10n.h"
#include "store/AppSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Desktop entries are a few kilobytes; anything far larger is not one worth reading.
constexpr qint64 desktopEntryLimit = 256 * 1024;

// The untranslated Name of the [Desktop Entry] group, when the file has one.
QString desktopEntryName(const QString &path)
{
    // Files over desktopEntryLimit (256 × 1024 = 262144 bytes) or that cannot be opened give an
    // empty name; at most that many bytes are read.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > desktopEntryLimit)
        return QString();
    const QStringList lines = QString::fromUtf8(file.read(desktopEntryLimit)).split(u'\n');
    bool inEntry = false;
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        // Each group header switches the search on only for [Desktop Entry], so Name keys of
        // action groups, or lines before any header, are never used.
        if (line.startsWith(u'[')) {
            inEntry = line == u"[Desktop Entry]"_s;
            continue;
        }
        // This is a quick prefix test. The key test below then rejects "Name[de]=…" or "NameX=…",
        // whose part before "=" is not exactly "Name"; "Name = Player" still passes, because the
        // key is trimmed, and gives "Player".
        if (!inEntry || !line.startsWith(u"Name"_s))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0 || line.left(equals).trimmed() != u"Name"_s)
            continue;
        // The first plain Name wins; an empty value returns empty, which playerName treats as no
        // name.
        return line.mid(equals + 1).trimmed();
    }
    return QString();
}

} // namespace

GeneralSettingsTab::GeneralSettingsTab(AppSettings &settings, const QString &noticesFolder, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_noticesFolder(noticesFolder)
{
    auto *column = new QVBoxLayout(this);
    column->setSpacing(10);

    m_languageGroup = SettingsForm::addGroup(column, &m_languageForm);
    m_language = new QComboBox(m_languageGroup);
    // Each item carries the language id as its data, so the handler stores the id and refresh
    // finds the item by it.
    for (const L10n::AppLanguage &language : L10n::languages())
        m_language->addItem(language.name, language.id);
    m_languageTitle = new QLabel(m_languageGroup);
    m_languageForm->addRow(m_languageTitle, m_language);
    m_licenses = new QPushButton(m_languageGroup);
    auto *licenseRow = new QHBoxLayout;
    licenseRow->addWidget(m_licenses);
    licenseRow->addStretch();
    // The empty label puts the notices button in the field column, under the language box.
    m_languageForm->addRow(QString(), licenseRow);

    m_filesGroup = SettingsForm::addGroup(column, &m_filesForm);
    m_folder = new ElidedLabel(m_filesGroup);
    m_folder->setForegroundRole(QPalette::PlaceholderText);
    m_chooseFolder = new QPushButton(m_filesGroup);
    auto *folderRow = new QHBoxLayout;
    folderRow->addWidget(m_folder, 1);
    folderRow->addWidget(m_chooseFolder);
    m_folderTitle = new QLabel(m_filesGroup);
    m_filesForm->addRow(m_folderTitle, folderRow);
    m_player = new QLabel(m_filesGroup);
    m_player->setTextFormat(Qt::PlainText);
    m_choosePlayer = new QPushButton(m_filesGroup);
    m_resetPlayer = new QPushButton(m_filesGroup);
    auto *playerRow = new QHBoxLayout;
    playerRow->setSpacing(6);
    playerRow->addWidget(m_player, 1);
    playerRow->addWidget(m_choosePlayer);
    playerRow->addWidget(m_resetPlayer);
    m_playerTitle = new QLabel(m_filesGroup);
    m_filesForm->addRow(m_playerTitle, playerRow);
    m_playerCaption = SettingsForm::caption(m_filesGroup);
    m_filesForm->addRow(m_playerCaption);

    m_downloadsGroup = SettingsForm::addGroup(column, &m_downloadsForm);
    m_quality = new QComboBox(m_downloadsGroup);
    m_qualityTitle = new QLabel(m_downloadsGroup);
    m_downloadsForm->addRow(m_qualityTitle, m_quality);
    // The steppers are built with bounds of 1 to 6 downloads at once and 1 to 16 fragments per
    // task.
    m_concurrent = new SettingsStepper(1, 6, m_downloadsGroup);
    m_concurrent->setFormat(u"同时下载数：%ld"_s);
    m_downloadsForm->addRow(m_concurrent);
    m_fragments = new SettingsStepper(1, 16, m_downloadsGroup);
    m_fragments->setFormat(u"每个任务并行分片：%ld"_s);
    m_downloadsForm->addRow(m_fragments);
    m_fragmentsCaption = SettingsForm::caption(m_downloadsGroup);
    m_downloadsForm->addRow(m_fragmentsCaption);
    m_clipboard = new QCheckBox(m_downloadsGroup);
    m_downloadsForm->addRow(m_clipboard);
    m_notifications = new QCheckBox(m_downloadsGroup);
    m_downloadsForm->addRow(m_notifications);
    column->addStretch();

    // activated comes only from a user's choice, so the setCurrentIndex in refresh cannot write
    // the language back.
    connect(m_language, &QComboBox::activated, this, [this](int index) {
        m_settings.setLanguage(m_language->itemData(index).toString());
    });
    connect(m_licenses, &QPushButton::clicked, this, &GeneralSettingsTab::showNotices);
    connect(m_chooseFolder, &QPushButton::clicked, this, &GeneralSettingsTab::chooseFolder);
    connect(m_choosePlayer, &QPushButton::clicked, this, &GeneralSettingsTab::choosePlayer);
    // An empty path stands for the system default, and refresh then hides this reset button again.
    connect(m_resetPlayer, &QPushButton::clicked, this, [this] {
        m_settings.setPreferredPlayerPath(QString());
        refresh();
    });
    connect(m_quality, &QComboBox::activated, this, [this](int index) {
        m_settings.setDefaultQuality(m_quality->itemData(index).toInt());
    });
    connect(m_concurrent, &SettingsStepper::valueEdited, this, [this](int value) { m_settings.setMaxConcurrent(value); });
    connect(m_fragments, &SettingsStepper::valueEdited, this, [this](int value) { m_settings.setConcurrentFragments(value); });
    // toggled also fires on a setChecked from code, which is why refresh blocks both checkboxes
    // while setting them.
    connect(m_clipboard, &QCheckBox::toggled, this, [this](bool on) { m_settings.setWatchClipboard(on); });
    connect(m_notifications, &QCheckBox::toggled, this, [this](bool on) { m_settings.setShowNotifications(on); });

    retranslate();
}

void GeneralSettingsTab::retranslate()
{
    m_languageTitle->setText(L10n::tr(u"语言 / Language"_s));
    m_licenses->setText(L10n::tr(u"开源许可"_s));
    m_folderTitle->setText(L10n::tr(u"下载位置"_s));
    m_playerTitle->setText(L10n::tr(u"播放器"_s));
    m_chooseFolder->setText(L10n::tr(u"选择…"_s));
    m_choosePlayer->setText(L10n::tr(u"选择…"_s));
    m_resetPlayer->setText(L10n::tr(u"恢复系统默认"_s));
    m_playerCaption->setText(L10n::tr(u"仅影响 Brisvane Download 的播放按钮，不修改系统的默认打开方式。"_s));
    m_qualityTitle->setText(L10n::tr(u"默认画质"_s));
    m_concurrent->setFormat(u"同时下载数：%ld"_s);
    m_fragments->setFormat(u"每个任务并行分片：%ld"_s);
    m_fragmentsCaption->setText(L10n::tr(u"用于 HLS / DASH 视频；普通 MP4 直链仍按单连接下载。"_s));
    m_clipboard->setText(L10n::tr(u"自动检测剪贴板中的链接"_s));
    m_notifications->setText(L10n::tr(u"下载完成后通知"_s));
    // The quality list is rebuilt before refresh, so refresh selects the stored quality among the
    // new items.
    fillQualities();
    refresh();
}

void GeneralSettingsTab::fillQualities()
{
    // Blocked while the list is cleared and refilled, so the combo's signals do not fire on the
    // way.
    const QSignalBlocker blocker(m_quality);
    m_quality->clear();
    for (const auto &[label, value] : AppSettings::qualityOptions())
        m_quality->addItem(label, value);
}

void GeneralSettingsTab::refresh()
{
    {
        const QSignalBlocker blocker(m_language);
        // For an unknown id, findData gives -1, and the combo then shows no selection instead of a
        // wrong language.
        m_language->setCurrentIndex(m_language->findData(m_settings.language()));
    }
    m_folder->setFullText(m_settings.downloadDir());
    const QString player = m_settings.preferredPlayerPath();
    m_player->setText(playerName(player));
    m_player->setToolTip(player);
    // The reset button appears only when a player has been chosen.
    m_resetPlayer->setVisible(!player.isEmpty());
    {
        const QSignalBlocker blocker(m_quality);
        m_quality->setCurrentIndex(m_quality->findData(m_settings.defaultQuality()));
    }
    m_concurrent->setValue(m_settings.maxConcurrent());
    m_fragments->setValue(m_settings.concurrentFragments());
    const QSignalBlocker clipboard(m_clipboard);
    m_clipboard->setChecked(m_settings.watchClipboard());
    const QSignalBlocker notifications(m_notifications);
    m_notifications->setChecked(m_settings.showNotifications());
}

QString GeneralSettingsTab::playerName(const QString &path)
{
    // Empty means the system default player. A .desktop file shows its Name when it has one.
    // Anything else shows its name without the last suffix: "/usr/bin/mpv" gives "mpv", and
    // "firefox.desktop" without a Name gives "firefox".
    if (path.isEmpty())
        return L10n::tr(u"系统默认播放器"_s);
    const QFileInfo info(path);
    if (info.suffix() == u"desktop"_s) {
        const QString name = desktopEntryName(path);
        if (!name.isEmpty())
            return name;
    }
    // A name that is only a suffix, such as ".player", has an empty base name, so the whole file
    // name is shown.
    return info.completeBaseName().isEmpty() ? info.fileName() : info.completeBaseName();
}

bool GeneralSettingsTab::isPlayer(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    // Only regular files count, and a desktop entry counts even when it is not executable.
    return info.suffix() == u"desktop"_s || info.isExecutable();
}

QFileDialog *GeneralSettingsTab::makeDialog()
{
    // Any earlier dialog is deleted first, so at most one exists and its fileSelected handler
    // cannot fire next to the new one's.
    delete m_dialog;
    m_dialog = new QFileDialog(window());
    // Deletes itself when closed; it blocks only the settings window, not the whole application.
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog->setWindowModality(Qt::WindowModal);
    m_dialog->setAcceptMode(QFileDialog::AcceptOpen);
    return m_dialog;
}

void GeneralSettingsTab::chooseFolder()
{
    QFileDialog *dialog = makeDialog();
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setDirectory(m_settings.downloadDir());
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) {
        // An empty selection leaves the folder unchanged.
        if (path.isEmpty())
            return;
        m_settings.setDownloadDir(path);
        refresh();
    });
    dialog->open();
}

void GeneralSettingsTab::choosePlayer()
{
    QFileDialog *dialog = makeDialog();
    dialog->setFileMode(QFileDialog::ExistingFile);
    // Starts where desktop entries are usually kept, since a .desktop file is one of the two kinds
    // accepted.
    dialog->setDirectory(u"/usr/share/applications"_s);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) {
        // A choice that is neither a .desktop file nor an executable regular file is ignored
        // without a message.
        if (!isPlayer(path))
            return;
        m_settings.setPreferredPlayerPath(path);
        refresh();
    });
    dialog->open();
}

void GeneralSettingsTab::showNotices()
{
    // Kept after closing: a closed sheet reopens at once and reads the file again.
    if (!m_notices)
        m_notices = new ThirdPartyNoticesDialog(m_noticesFolder, window());
    m_notices->open();
}
