/*
 * The sheet for adding links. The constructor builds the editor, quality picker and buttons,
 * preselects the stored default quality, and prefills the editor from the clipboard when it holds
 * a link. Every text change recounts the lines starting with "http" to enable or disable start.
 * startDownload saves the chosen quality as the new default, hands the lines to DownloadManager
 * with the referer, user agent and title of links that came through offerLink, and then accepts.
 */
#include "AddDownloadDialog.h"

#include "app/common/Clipboard.h"
#include "queue/DownloadManager.h"
#include "shared/L10n.h"
#include "store/AppSettings.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextCursor>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

AddDownloadDialog::AddDownloadDialog(DownloadManager &manager, AppSettings &settings, QWidget *parent)
    : QDialog(parent)
    , m_manager(manager)
    , m_settings(settings)
    , m_editor(new QPlainTextEdit(this))
    , m_qualities(new QComboBox(this))
    , m_start(new QPushButton(this))
{
    setObjectName(u"addDownloadSheet"_s);
    setWindowModality(Qt::WindowModal);
    // Closing deletes the dialog, so callers must not keep its pointer after it closes.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(L10n::tr(u"添加下载"_s));
    setFixedWidth(580);

    auto *title = new QLabel(L10n::tr(u"添加下载"_s), this);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    title->setFont(titleFont);
    auto *hint = new QLabel(L10n::tr(u"每行一个链接，支持视频页与播放列表："_s), this);
    hint->setForegroundRole(QPalette::PlaceholderText);

    m_editor->setObjectName(u"linksEditor"_s);
    m_editor->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_editor->setMinimumHeight(140);
    m_editor->setTabChangesFocus(true);
    m_editor->setAccessibleName(L10n::tr(u"每行一个链接，支持视频页与播放列表："_s));

    auto *qualityLabel = new QLabel(L10n::tr(u"画质"_s), this);
    qualityLabel->setBuddy(m_qualities);
    m_qualities->setObjectName(u"qualityPicker"_s);
    // The label and the picker together take 220 pixels; the picker gets whatever width the label
    // leaves.
    m_qualities->setFixedWidth(220 - qualityLabel->sizeHint().width());
    for (const auto &[label, value] : AppSettings::qualityOptions())
        m_qualities->addItem(label, value);
    auto *fill = new QPushButton(L10n::tr(u"从剪贴板填入"_s), this);
    fill->setObjectName(u"fillFromClipboardButton"_s);
    // Not auto-default, so focusing this button does not make it the default in place of start.
    fill->setAutoDefault(false);

    auto *cancel = new QPushButton(L10n::tr(u"取消"_s), this);
    cancel->setObjectName(u"cancelButton"_s);
    cancel->setAutoDefault(false);
    m_start->setObjectName(u"startButton"_s);
    m_start->setText(L10n::tr(u"开始下载"_s));
    m_start->setDefault(true);
    // Return belongs to the multi-line field; Ctrl+Return starts, from anywhere in the sheet.
    auto *startKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    auto *startKeypad = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), this);
    connect(startKey, &QShortcut::activated, this, &AddDownloadDialog::startDownload);
    connect(startKeypad, &QShortcut::activated, this, &AddDownloadDialog::startDownload);
    m_start->setToolTip(L10n::tr(u"开始下载"_s) + u" ("_s + startKey->key().toString(QKeySequence::NativeText) + u')');

    auto *options = new QHBoxLayout;
    options->addWidget(qualityLabel);
    options->addWidget(m_qualities);
    options->addWidget(fill);
    options->addStretch();
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(m_start);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    column->addWidget(title);
    column->addWidget(hint);
    column->addWidget(m_editor, 1);
    column->addLayout(options);
    column->addLayout(buttons);

    connect(m_editor, &QPlainTextEdit::textChanged, this, &AddDownloadDialog::updateEnabled);
    // activated fires only on a user's choice, so setQuality's programmatic index change does not
    // pass through here; setQuality sets m_quality itself.
    connect(m_qualities, &QComboBox::activated, this, [this](int index) { m_quality = m_qualities->itemData(index).toInt(); });
    connect(fill, &QPushButton::clicked, this, &AddDownloadDialog::fillFromClipboard);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_start, &QPushButton::clicked, this, &AddDownloadDialog::startDownload);

    // What the sheet shows when it opens: the stored quality, and the clipboard when it holds a link.
    setQuality(m_settings.defaultQuality());
    // When the clipboard's first non-space text starts with "http", the whole clipboard text goes
    // in, not only its link lines.
    if (const std::optional<QString> text = Clipboard::text(); text && text->trimmed().startsWith(u"http"_s))
        fillEditor(*text);
    // Sets the start button for the text as it stands now, including when nothing was prefilled.
    updateEnabled();
}

int AddDownloadDialog::urlCount(const QString &text)
{
    int count = 0;
    for (const QString &line : text.split(u'\n')) {
        qsizetype start = 0;
        qsizetype end = line.size();
        while (start < end && (line[start] == u' ' || line[start] == u'\t'))
            ++start;
        while (end > start && (line[end - 1] == u' ' || line[end - 1] == u'\t'))
            --end;
        if (QStringView(line).sliced(start, end - start).startsWith(u"http"_s))
            ++count;
    }
    return count;
}

QString AddDownloadDialog::text() const
{
    return m_editor->toPlainText();
}

void AddDownloadDialog::setText(const QString &text)
{
    fillEditor(text);
}

void AddDownloadDialog::fillEditor(const QString &text)
{
    m_editor->setPlainText(text);
    // Typing goes after what is there, not before the first link.
    m_editor->moveCursor(QTextCursor::End);
}

void AddDownloadDialog::setQuality(int quality)
{
    m_quality = quality;
    const int index = m_qualities->findData(quality);
    // An unknown quality gives index -1, which leaves the picker with no selection while m_quality
    // still holds the value.
    m_qualities->setCurrentIndex(index);
}

bool AddDownloadDialog::canStart() const
{
    return m_start->isEnabled();
}

void AddDownloadDialog::updateEnabled()
{
    m_start->setEnabled(urlCount(text()) > 0);
}

void AddDownloadDialog::fillFromClipboard()
{
    if (const std::optional<QString> text = Clipboard::text())
        fillEditor(*text);
}

void AddDownloadDialog::startDownload()
{
    // The shortcuts call this even while the button is disabled, so the same rule is checked here.
    if (!canStart())
        return;
    // Stored first, so the new items take the chosen quality.
    m_settings.setDefaultQuality(m_quality);
    const QStringList lines = text().split(u'\n');
    if (m_offered.isEmpty()) {
        // Without offered links, every line, blank ones included, goes to the manager in a single
        // call.
        m_manager.add(lines);
    } else {
        // Line by line, in order, so that each offered link takes what it came with.
        for (const QString &line : lines) {
            // Looked up by the trimmed line, because offered links are keyed by their exact URL
            // text; a line the user edited no longer matches and is started without the extra
            // data.
            const auto offered = m_offered.constFind(line.trimmed());
            if (offered == m_offered.cend())
                m_manager.add({line});
            else
                m_manager.add({line}, offered->referer, offered->userAgent, offered->title);
        }
    }
    accept();
}

void AddDownloadDialog::offerLink(const BrowserDownloadLink::Request &link)
{
    const QString line = link.url.toString(QUrl::FullyEncoded);
    // The same link twice is one line, with what it first came with.
    if (m_offered.contains(line) && text().split(u'\n').contains(line))
        return;
    m_offered.insert(line, link);
    QString current = text();
    // Trailing newlines are dropped so the new link goes on the very next line: "a\n\n" plus a
    // link becomes "a\n" followed by the link.
    while (current.endsWith(u'\n'))
        current.chop(1);
    fillEditor(current.isEmpty() ? line : current + u'\n' + line);
}
