/*
 * Turns symbol names into icons: a fixed table maps each name to a freedesktop theme name, and
 * bundled SVGs under ":/symbols/" are the fallback. svgSource reads and keeps each SVG's bytes,
 * and pixmap recolours them by text replacement, renders them at the requested device pixels and
 * keeps the result per symbol, size, colours and ratio. icon prefers the desktop theme; otherwise
 * it wraps the symbol in a SymbolIconEngine, so drawing waits until a size is asked for. Both
 * caches are function statics that are never emptied.
 */
#include "SymbolIcon.h"

#include "app/common/SymbolIconEngine.h"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

using namespace Qt::StringLiterals;

namespace {

struct Symbol
{
    const char16_t *name;
    const char16_t *theme;
};

// Freedesktop icon naming specification names; the closest standard meaning for each symbol.
constexpr Symbol symbols[] = {
    {u"arrow.down.circle", u"folder-download"},
    {u"arrow.down.circle.fill", u"go-down"},
    {u"doc.on.clipboard", u"edit-paste"},
    {u"plus", u"list-add"},
    {u"play.fill", u"media-playback-start"},
    {u"pause.fill", u"media-playback-pause"},
    {u"trash", u"edit-delete"},
    {u"clock.arrow.circlepath", u"document-open-recent"},
    {u"exclamationmark.triangle.fill", u"dialog-warning"},
    {u"xmark.circle.fill", u"process-stop"},
    {u"arrow.clockwise", u"view-refresh"},
    {u"pause.circle.fill", u"media-playback-pause"},
    {u"checkmark.circle.fill", u"emblem-ok"},
    {u"checkmark.circle", u"emblem-ok"},
    {u"xmark.octagon.fill", u"dialog-error"},
    {u"clock", u"appointment-soon"},
    {u"folder", u"folder-open"},
    {u"doc.on.doc", u"edit-copy"},
    {u"film", u"video-x-generic"},
    {u"magnifyingglass", u"edit-find"},
    {u"exclamationmark.triangle", u"dialog-warning"},
    {u"folder.badge.questionmark", u"folder"},
    {u"puzzlepiece.extension", u"application-x-addon"},
    // A neutral browser: the browser that cannot load the bundled extension has no symbol of its own.
    {u"globe", u"web-browser"},
    {u"gearshape", u"preferences-system"},
    {u"sparkles.rectangle.stack", u"applications-science"},
    {u"arrow.triangle.2.circlepath", u"system-software-update"},
    {u"wand.and.stars", u"applications-graphics"},
    {u"captions.bubble", u"media-view-subtitles"},
    {u"wrench.and.screwdriver", u"applications-engineering"},
};

// Empty bytes are stored too, so a symbol without a bundled file is looked up in the resources
// only once, and hasFallback stays false for it.
QByteArray svgSource(const QString &symbol)
{
    static QHash<QString, QByteArray> sources;
    const auto found = sources.constFind(symbol);
    if (found != sources.cend())
        return *found;
    QFile file(u":/symbols/"_s + symbol + u".svg"_s);
    const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    sources.insert(symbol, content);
    return content;
}

} // namespace

QString SymbolIcon::themeName(const QString &symbol)
{
    // Linear search in which the first matching row wins; an unknown name gives an empty string,
    // which icon() treats as having no theme icon.
    for (const Symbol &entry : symbols) {
        if (symbol == QStringView(entry.name))
            return QString::fromUtf16(entry.theme);
    }
    return QString();
}

bool SymbolIcon::hasFallback(const QString &symbol)
{
    return !svgSource(symbol).isEmpty();
}

QPixmap SymbolIcon::pixmap(const QString &symbol, int size, const QColor &color, const QColor &inner,
                           qreal devicePixelRatio)
{
    static QHash<QString, QPixmap> rendered;
    // The key holds every input that changes the pixels. Colours use HexArgb here, so colours
    // differing only in alpha get separate entries, although the SVG itself receives only the RGB
    // part.
    const QString key = symbol % u"|" % QString::number(size) % u"|" % color.name(QColor::HexArgb) % u"|"
                        % inner.name(QColor::HexArgb) % u"|" % QString::number(devicePixelRatio);
    const auto found = rendered.constFind(key);
    if (found != rendered.cend())
        return *found;

    QByteArray source = svgSource(symbol);
    // The drawings use pure black for ink and pure white for cut-outs; SVG Tiny has no masks.
    // Through markers: a colour such as #ffffff must not be caught by the second replacement.
    source.replace("#000", "@ink@").replace("#fff", "@cut@");
    source.replace("@ink@", color.name(QColor::HexRgb).toLatin1());
    source.replace("@cut@", inner.name(QColor::HexRgb).toLatin1());
    // Logical size times ratio, rounded and at least 1: 16 at a ratio of 1.5 gives a 24-pixel
    // square.
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(source);
    // A missing or unparsable SVG leaves the image transparent, and that blank pixmap is still
    // cached.
    if (renderer.isValid()) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The colour's alpha reaches the drawing as painter opacity, because the replacement wrote
        // only #rrggbb.
        painter.setOpacity(color.alphaF());
        renderer.render(&painter);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    rendered.insert(key, pixmap);
    return pixmap;
}

QIcon SymbolIcon::icon(const QString &symbol, const QPalette &palette)
{
    const QString name = themeName(symbol);
    // A theme icon is used only when the symbol has a theme name and the current theme provides
    // that name.
    if (!name.isEmpty() && QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name);
    // Fallback colours: active ButtonText for the normal modes, disabled ButtonText for the
    // disabled mode, and the Window colour for the cut-outs.
    return QIcon(new SymbolIconEngine(symbol, palette.color(QPalette::Active, QPalette::ButtonText),
                                      palette.color(QPalette::Disabled, QPalette::ButtonText),
                                      palette.color(QPalette::Window)));
}
