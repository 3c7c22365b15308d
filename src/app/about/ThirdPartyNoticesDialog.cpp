/*
 * Shows the bundled third-party notices in a window-modal dialog. Each showing retranslates the
 * labels, checks whether the Sources folder exists to decide on its button, and starts load. load
 * reads the notices file on a worker thread through readNotices. Back on the dialog's thread it
 * puts the text, or a translated failure message, into the text view and emits loaded. m_loading
 * stops a second show from starting another read while one is running.
 */
#include "ThirdPartyNoticesDialog.h"

#include "app/about/LicenseDocumentText.h"
#include "platform/Workspace.h"
#include "shared/L10n.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStringDecoder>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace {

QString sourcesFolder(const QString &folder)
{
    // An empty folder gives an empty path, not "/Sources" at the filesystem root.
    return folder.isEmpty() ? QString() : folder + u"/Sources"_s;
}

} // namespace

ThirdPartyNoticesDialog::ThirdPartyNoticesDialog(const QString &folder, QWidget *parent)
    : QDialog(parent)
    , m_folder(folder)
    , m_title(new QLabel(this))
    , m_sources(new QPushButton(this))
    , m_close(new QPushButton(this))
    , m_text(new LicenseDocumentText(this))
{
    setWindowModality(Qt::WindowModal);
    setMinimumSize(680, 520);
    // Wide enough for the 80 columns of the copyright files.
    resize(860, 600);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto *header = new QHBoxLayout;
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    header->addWidget(m_title);
    header->addStretch();
    header->addWidget(m_sources);
    header->addWidget(m_close);
    column->addLayout(header);
    // Stretch factor 1 gives the text view all of the dialog's spare height.
    column->addWidget(m_text, 1);

    m_close->setDefault(true);
    retranslate();
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_sources, &QPushButton::clicked, this, [this] {
        const QString sources = sourcesFolder(m_folder);
        // The callback ignores its result, so a failed open shows nothing to the user.
        Workspace::openWithDefault(sources, this, [](std::optional<QString>) {});
    });
}

bool ThirdPartyNoticesDialog::hasSourcesButton() const
{
    const QString sources = sourcesFolder(m_folder);
    // The button is shown only when the path is non-empty and names an existing directory.
    return !sources.isEmpty() && QFileInfo(sources).isDir();
}

std::optional<QString> ThirdPartyNoticesDialog::readNotices(const QString &folder)
{
    const std::optional<QString> failure;
    if (folder.isEmpty())
        return failure;
    QFile file(folder + u"/THIRD_PARTY_NOTICES.txt"_s);
    if (!file.open(QIODevice::ReadOnly))
        return failure;
    // Reading one byte past the limit tells a file of exactly readLimit bytes, which is accepted,
    // from a larger one, which is rejected, without reading the whole file.
    const QByteArray bytes = file.read(readLimit + 1);
    if (bytes.size() > readLimit || file.error() != QFileDevice::NoError)
        return failure;
    // Invalid UTF-8 sets hasError, so a file that is not UTF-8 is rejected rather than shown with
    // replacement characters.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return failure;
    return text;
}

void ThirdPartyNoticesDialog::load()
{
    // A show during a running read starts no second read; the running one delivers the text.
    if (m_loading)
        return;
    m_loading = true;
    // Parented to the dialog and deleted with deleteLater once its result has been used.
    auto *watcher = new QFutureWatcher<std::optional<QString>>(this);
    connect(watcher, &QFutureWatcher<std::optional<QString>>::finished, this, [this, watcher] {
        m_loading = false;
        const std::optional<QString> text = watcher->result();
        m_text->setDocumentText(text ? *text : L10n::tr(u"无法读取第三方许可文本。"_s));
        watcher->deleteLater();
        Q_EMIT loaded();
    });
    // The folder is copied into the task, so the worker thread never touches the dialog's members.
    const QString folder = m_folder;
    watcher->setFuture(QtConcurrent::run([folder] { return readNotices(folder); }));
}

void ThirdPartyNoticesDialog::retranslate()
{
    setWindowTitle(L10n::tr(u"第三方许可声明与源码获取"_s));
    m_title->setText(L10n::tr(u"第三方许可声明与源码获取"_s));
    m_sources->setText(L10n::tr(u"打开本版第三方源码"_s));
    m_close->setText(L10n::tr(u"关闭"_s));
    // Recomputed on every showing, so the button follows the Sources folder appearing or
    // disappearing between showings.
    m_sources->setVisible(hasSourcesButton());
}

void ThirdPartyNoticesDialog::showEvent(QShowEvent *event)
{
    // The sheet is kept between showings; the language may have changed meanwhile.
    retranslate();
    QDialog::showEvent(event);
    // Every showing reloads; setDocumentText does nothing when the text read is the one already
    // shown.
    load();
}
