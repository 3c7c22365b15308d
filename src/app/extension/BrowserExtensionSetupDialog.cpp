/*
 * Builds a fixed-width sheet with the detected browsers, the extension folder with copy and reveal
 * buttons, the manual steps, a message line, and refresh, later and prepare buttons. The sheet
 * takes ownership of the installer and uses it for detection, folder lookup and the prepare run.
 * refresh rescans and preselects every browser that can load the bundled extension.
 * buildBrowserList rebuilds the rows from m_browsers and m_selected, and setSelected keeps the
 * list and the checkboxes in step. prepare blocks re-entry with m_busy until the installer's
 * callback or a thrown error clears it. The height is refitted whenever the rows or the message
 * change.
 */
#include "BrowserExtensionSetupDialog.h"

#include "app/extension/BrowserExtensionSetupError.h"
#include "app/common/SymbolIcon.h"
#include "shared/L10n.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QColor orange(230, 126, 0);
const QColor red(215, 40, 40);

// Takes the font by value and returns the changed copy; factor 1.4 on a 10 pt font gives 14 pt.
// Bold is always set to the given flag, so a bold font passed with the default comes back regular.
QFont scaled(QFont font, qreal factor, bool bold = false)
{
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

// Returns a word-wrapped label in the placeholder colour, its font scaled by scale; 1.0 keeps the
// size.
QLabel *secondaryText(const QString &text, QWidget *parent, qreal scale = 1.0)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setFont(scaled(label->font(), scale));
    return label;
}

// A symbol and a text side by side, both in one colour.
QWidget *symbolLabel(const QString &symbol, const QString &text, const QColor &color, QWidget *parent,
                     const QFont *font = nullptr)
{
    auto *holder = new QWidget(parent);
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *icon = new QLabel(holder);
    auto *label = new QLabel(text, holder);
    if (font)
        label->setFont(*font);
    // The icon is as tall as one line of the label's text, measured after the optional font is
    // applied, so the larger title font gives a larger symbol.
    const int size = label->fontMetrics().height();
    // The pixmap is rendered against parent's window colour and at parent's device pixel ratio.
    icon->setPixmap(SymbolIcon::pixmap(symbol, size, color, parent->palette().color(QPalette::Window),
                                       parent->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignTop);
    label->setWordWrap(true);
    // Colouring the WindowText role gives the label's text the same colour as the symbol.
    QPalette colors = label->palette();
    colors.setColor(QPalette::WindowText, color);
    label->setPalette(colors);
    // The icon is aligned to the top, so a wrapped, multi-line text keeps the symbol beside its
    // first line.
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(label, 1);
    return holder;
}

} // namespace

BrowserExtensionSetupDialog::BrowserExtensionSetupDialog(BrowserExtensionInstaller *installer, QWidget *parent)
    : QDialog(parent)
    , m_installer(installer)
{
    // Reparenting makes the sheet own the installer, so the installer is deleted with the sheet,
    // which deletes itself on close.
    m_installer->setParent(this);
    setObjectName(u"browserExtensionSetupSheet"_s);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(L10n::tr(u"安装浏览器扩展"_s));
    setFixedWidth(sheetWidth);

    const QColor text = palette().color(QPalette::WindowText);
    const QFont title2 = scaled(font(), 1.4, true);
    const QFont headline = scaled(font(), 1.0, true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(16);

    column->addWidget(symbolLabel(u"puzzlepiece.extension"_s, L10n::tr(u"安装浏览器扩展"_s), text, this, &title2));
    column->addWidget(secondaryText(
        L10n::tr(u"已检测到的浏览器如下。当前内置扩展适用于 Chromium 浏览器；安装仍需在浏览器中确认。"_s), this));
    // This notice is decided once at construction; refresh does not check it again.
    if (!m_installer->appIsInstalled()) {
        QWidget *notice = symbolLabel(u"folder.badge.questionmark"_s,
                                      L10n::tr(u"请先将 Brisvane Download 安装到 /opt 或 ~/.local/opt，再重新打开软件。"_s),
                                      orange, this);
        notice->setObjectName(u"notInstalledNotice"_s);
        column->addWidget(notice);
    }

    m_browserBox = new QWidget(this);
    m_browserBox->setObjectName(u"browserList"_s);
    // WA_StyledBackground lets the style sheet paint the background of this plain QWidget.
    m_browserBox->setAttribute(Qt::WA_StyledBackground);
    QColor boxColor = palette().color(QPalette::Mid);
    // Uses the Mid colour at 35% opacity, written as #AARRGGBB because name(HexArgb) puts alpha
    // first.
    boxColor.setAlphaF(0.35f);
    m_browserBox->setStyleSheet(u"#browserList { background: %1; border-radius: 10px; }"_s.arg(boxColor.name(QColor::HexArgb)));
    m_browserRows = new QVBoxLayout(m_browserBox);
    m_browserRows->setContentsMargins(12, 12, 12, 12);
    m_browserRows->setSpacing(8);
    column->addWidget(m_browserBox);
    m_noBrowsers = secondaryText(L10n::tr(u"未检测到支持的浏览器。安装浏览器后可点击“重新检测”。"_s), this);
    m_noBrowsers->setObjectName(u"noBrowsersText"_s);
    column->addWidget(m_noBrowsers);
    m_firefoxNote = secondaryText(
        L10n::tr(u"Firefox 无法加载当前 Chromium 扩展。Firefox 需要单独打包 Web Extension；目前可复制 Firefox 网页地址到 Brisvane Download 下载。"_s),
        this, 0.85);
    m_firefoxNote->setObjectName(u"firefoxNote"_s);
    column->addWidget(m_firefoxNote);

    // The folder is looked up once here. Without it, a warning takes the place of the path
    // section, and updateEnablement keeps prepare disabled.
    if (const std::optional<QString> folder = m_installer->extensionFolder()) {
        auto *section = new QVBoxLayout;
        section->setSpacing(5);
        auto *heading = new QLabel(L10n::tr(u"扩展文件夹（包含 manifest.json）"_s), this);
        heading->setFont(headline);
        auto *path = new QLabel(*folder, this);
        path->setObjectName(u"extensionFolderPath"_s);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSizeF(font().pointSizeF() * 0.85);
        path->setFont(mono);
        path->setWordWrap(true);
        path->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto *copy = new QPushButton(L10n::tr(u"复制文件夹路径"_s), this);
        copy->setObjectName(u"copyPathButton"_s);
        copy->setAutoDefault(false);
        auto *reveal = new QPushButton(L10n::tr(u"在文件管理器中显示文件夹"_s), this);
        reveal->setObjectName(u"revealFolderButton"_s);
        reveal->setAutoDefault(false);
        auto *buttons = new QHBoxLayout;
        buttons->addWidget(copy);
        buttons->addWidget(reveal);
        buttons->addStretch();
        section->addWidget(heading);
        section->addWidget(path);
        section->addLayout(buttons);
        column->addLayout(section);
        connect(copy, &QPushButton::clicked, this, &BrowserExtensionSetupDialog::copyFolderPath);
        connect(reveal, &QPushButton::clicked, this, &BrowserExtensionSetupDialog::revealFolder);
    } else {
        QWidget *notice = symbolLabel(u"exclamationmark.triangle"_s,
                                      L10n::tr(u"安装包中缺少浏览器扩展，请重新安装 Brisvane Download。"_s), red, this);
        notice->setObjectName(u"missingFolderNotice"_s);
        column->addWidget(notice);
    }

    auto *steps = new QVBoxLayout;
    steps->setSpacing(5);
    auto *stepsHeading = new QLabel(L10n::tr(u"安装步骤"_s), this);
    stepsHeading->setFont(headline);
    steps->addWidget(stepsHeading);
    for (const QString &step : {
             L10n::tr(u"1. 勾选浏览器，点击下方按钮打开扩展管理页。"_s),
             L10n::tr(u"2. 在浏览器中打开“开发者模式”，点击“加载已解压的扩展程序”。"_s),
             L10n::tr(u"3. 选择上面的 BrowserExtension 文件夹；如看不到它，按 Ctrl+L 并粘贴已复制的路径。"_s),
             L10n::tr(u"4. 确认浏览器权限，打开 Send to Brisvane Download 扩展，首次使用点击“连接 Brisvane Download”。"_s),
         }) {
        auto *line = new QLabel(step, this);
        line->setWordWrap(true);
        steps->addWidget(line);
    }
    column->addLayout(steps);
    column->addWidget(secondaryText(
        L10n::tr(u"浏览器不允许本地 App 静默安装扩展；发布到浏览器扩展商店后，才能提供商店确认安装流程。"_s), this, 0.85));

    m_messageLabel = new QLabel(this);
    m_messageLabel->setObjectName(u"messageLabel"_s);
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setFont(scaled(font(), 0.85));
    m_messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_messageLabel->hide();
    column->addWidget(m_messageLabel);

    auto *refreshButton = new QPushButton(L10n::tr(u"重新检测"_s), this);
    refreshButton->setObjectName(u"refreshButton"_s);
    refreshButton->setAutoDefault(false);
    auto *later = new QPushButton(L10n::tr(u"稍后"_s), this);
    later->setObjectName(u"laterButton"_s);
    later->setAutoDefault(false);
    m_prepareButton = new QPushButton(L10n::tr(u"打开安装页并显示扩展文件夹"_s), this);
    m_prepareButton->setObjectName(u"prepareButton"_s);
    // This is the only default button, and the others are not auto-default, so Return runs prepare
    // while it is enabled.
    m_prepareButton->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(refreshButton);
    buttons->addWidget(later);
    buttons->addWidget(m_prepareButton);
    column->addLayout(buttons);

    connect(refreshButton, &QPushButton::clicked, this, &BrowserExtensionSetupDialog::refresh);
    connect(later, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_prepareButton, &QPushButton::clicked, this, &BrowserExtensionSetupDialog::prepare);

    // The first scan also builds the list and sets the initial enablement.
    refresh();
}

void BrowserExtensionSetupDialog::refresh()
{
    // Rescans the default folders. The selection restarts from every kind that can load the
    // bundled extension, so earlier unticks are lost.
    m_browsers = BrowserExtensionInstaller::installedBrowsers();
    m_selected.clear();
    for (const InstalledBrowser &browser : std::as_const(m_browsers))
        if (SupportedBrowsers::supportsBundledExtension(browser.kind))
            m_selected.append(browser.kind);
    buildBrowserList();
    updateEnablement();
}

void BrowserExtensionSetupDialog::buildBrowserList()
{
    // Deletes each row widget with its children and any nested layout, then the item itself;
    // takeAt returns null once the layout is empty, which ends the loop.
    while (QLayoutItem *entry = m_browserRows->takeAt(0)) {
        delete entry->widget();
        delete entry->layout();
        delete entry;
    }
    // The old boxes were deleted above, so only their pointers remain to drop.
    m_checkBoxes.clear();
    bool firefox = false;
    for (const InstalledBrowser &browser : std::as_const(m_browsers)) {
        const SupportedBrowser kind = browser.kind;
        const QString name = SupportedBrowsers::name(kind);
        // A browser that can load the extension gets a checkbox named browser-<raw value>, which
        // setSelected uses to find it. Any other browser gets a plain row and turns on the note.
        if (SupportedBrowsers::supportsBundledExtension(kind)) {
            auto *box = new QCheckBox(name, m_browserBox);
            box->setObjectName(u"browser-"_s + SupportedBrowsers::rawValue(kind));
            box->setChecked(m_selected.contains(kind));
            // toggled fires for clicks and for setChecked alike, which is why setSelected checks
            // the state before setting it again.
            connect(box, &QCheckBox::toggled, this, [this, kind](bool on) { setSelected(kind, on); });
            m_checkBoxes.append(box);
            m_browserRows->addWidget(box);
            continue;
        }
        firefox = true;
        auto *row = new QWidget(m_browserBox);
        row->setObjectName(u"browser-"_s + SupportedBrowsers::rawValue(kind));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto *icon = new QLabel(row);
        icon->setFixedWidth(16);
        icon->setPixmap(SymbolIcon::pixmap(u"globe"_s, 16, palette().color(QPalette::WindowText),
                                           palette().color(QPalette::Window), devicePixelRatioF()));
        line->addWidget(icon);
        line->addWidget(new QLabel(name, row));
        auto *caption = new QLabel(L10n::tr(u"已检测到 · 需专用 Firefox 扩展"_s), row);
        caption->setForegroundRole(QPalette::PlaceholderText);
        line->addWidget(caption);
        line->addStretch();
        m_browserRows->addWidget(row);
    }
    // With no browser found, the box is hidden and the empty hint is shown instead.
    m_browserBox->setVisible(!m_browsers.isEmpty());
    m_noBrowsers->setVisible(m_browsers.isEmpty());
    m_firefoxNote->setVisible(firefox);
    fitHeight();
}

void BrowserExtensionSetupDialog::setSelected(SupportedBrowser kind, bool on)
{
    // A kind is added only when absent, so m_selected holds no duplicates.
    if (on && !m_selected.contains(kind))
        m_selected.append(kind);
    else if (!on)
        m_selected.removeAll(kind);
    // Matching checkboxes are brought into line. Only a box whose state differs is changed, so the
    // toggled signal it raises ends on the next call without looping.
    for (QCheckBox *box : std::as_const(m_checkBoxes))
        if (box->objectName() == u"browser-"_s + SupportedBrowsers::rawValue(kind) && box->isChecked() != on)
            box->setChecked(on);
    updateEnablement();
}

void BrowserExtensionSetupDialog::copyFolderPath()
{
    // The folder is read again at click time. If it is gone, nothing happens and no message is
    // shown.
    const std::optional<QString> folder = m_installer->extensionFolder();
    if (!folder)
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(*folder);
    setMessage(L10n::tr(u"已复制扩展文件夹路径。"_s));
}

void BrowserExtensionSetupDialog::revealFolder()
{
    if (!m_installer->openExtensionFolder())
        setMessage(L10n::tr(u"无法找到内置扩展文件夹，请重新安装 Brisvane Download。"_s));
}

void BrowserExtensionSetupDialog::prepare()
{
    // A run in progress ignores further clicks; m_busy also disables the button through
    // updateEnablement.
    if (m_busy)
        return;
    m_busy = true;
    updateEnablement();
    // The chosen browsers keep the detection order of m_browsers, not the order in which they were
    // ticked.
    QList<InstalledBrowser> chosen;
    for (const InstalledBrowser &browser : std::as_const(m_browsers))
        if (m_selected.contains(browser.kind))
            chosen.append(browser);
    // The callback can arrive after the sheet has closed and been deleted; the QPointer turns that
    // case into a no-op.
    QPointer<BrowserExtensionSetupDialog> self(this);
    try {
        m_installer->prepare(chosen, [self](const QStringList &failed) {
            if (self)
                self->finishPrepare(failed);
        });
    } catch (const Error &error) {
        // A thrown Error shows its description and unlocks the sheet at once. Without a throw, the
        // sheet stays busy until finishPrepare runs.
        setMessage(error.description());
        m_busy = false;
        updateEnablement();
    }
}

void BrowserExtensionSetupDialog::finishPrepare(const QStringList &failed)
{
    // An empty list means no chosen browser failed to open. Otherwise the failed names are joined
    // with commas into the message.
    if (failed.isEmpty())
        setMessage(L10n::tr(u"已打开安装页、在文件管理器中选中扩展文件夹并复制路径。请按步骤 2–4 完成安装。"_s));
    else
        setMessage(L10n::tr(u"以下浏览器未能打开：%@。请手动打开其扩展管理页；扩展文件夹已在文件管理器中选中。"_s,
                            failed.join(u", "_s)));
    m_busy = false;
    updateEnablement();
}

void BrowserExtensionSetupDialog::setMessage(const QString &message)
{
    m_message = message;
    m_messageLabel->setText(message);
    // An empty message hides the label, and fitHeight then gives its space back.
    m_messageLabel->setVisible(!message.isEmpty());
    fitHeight();
}

void BrowserExtensionSetupDialog::updateEnablement()
{
    // Enabled only when at least one browser is ticked, the application is installed, the
    // extension folder exists and no run is in progress. The folder check reads the disk on each
    // call.
    m_prepareButton->setEnabled(!m_selected.isEmpty() && m_installer->appIsInstalled()
                                && m_installer->extensionFolder().has_value() && !m_busy);
}

void BrowserExtensionSetupDialog::fitHeight()
{
    // Wrapped texts need the height they take at the sheet's width, not at their preferred one.
    layout()->activate();
    // Falls back to the size hint when no part of the layout has a height that depends on its
    // width.
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(sheetWidth) : sizeHint().height();
    // The height is fixed, so the sheet cannot be resized by hand and is refitted each time its
    // content changes.
    setFixedHeight(height);
}
