// Symbol table of the icon registry and the glyph engine that draws its fallbacks.
// The glyphs are characters of the interface font, so the fallback needs no bundled files.
#include "views/shell/PelmarIcons.h"

#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QStandardPaths>
#include <QHash>
#include <QIconEngine>
#include <QLoggingCategory>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

namespace pelmar::PelmarIcons {

namespace {
// Resolves a symbol name to an icon in three steps: the first listed desktop theme icon that
// exists, else the entry's character drawn by a glyph engine, else a hollow square for an
// unregistered name. All lookups share one constant table built on first use. Before the first
// theme lookup the icon theme is set up once for the process, because theme queries depend on it.
// The application icon takes neither path: its own engine draws it as vector shapes at whatever
// size is asked for.
Q_LOGGING_CATEGORY(lcIcons, "com.example.Pelmar.Icons")

struct Entry
{
    // Candidates in order of preference; the first one the current theme has is used. An empty
    // list means the symbol is always drawn from its glyph, as for "circle".
    QStringList themeNames;
    // The text drawn when no theme name matches. It is needed even where themes usually have the
    // icon, since an empty glyph would leave a blank icon.
    QString glyph;
};

// Built on the first call and not changed after that, so references and iterators into it stay
// valid for the rest of the run. The hash keeps one entry per name: if a name is listed twice, the
// later row counts.
const QHash<QString, Entry> &table()
{
    static const QHash<QString, Entry> entries = {
        // Application and window
        {"envelope.fill", {{"mail-read", "mail-message-new"}, QStringLiteral("\u2709")}},
        {"envelope.badge.fill", {{"mail-unread", "mail-mark-unread"}, QStringLiteral("\u2709")}},
        {"envelope.open", {{"mail-read", "mail-read-symbolic"}, QStringLiteral("\u2709")}},
        {"envelope.circle.fill", {{"mail-unread", "internet-mail"}, QStringLiteral("\u2709")}},
        {"building.2.crop.circle.fill", {{"network-workgroup", "x-office-address-book"}, QStringLiteral("\u25A6")}},
        {"y.circle.fill", {{}, QStringLiteral("Y")}},
        {"server.rack", {{"network-server", "network-server-symbolic"}, QStringLiteral("\u2261")}},
        {"minus", {{"window-minimize", "window-minimize-symbolic", "list-remove"}, QStringLiteral("\u2212")}},
        {"xmark", {{"window-close", "window-close-symbolic"}, QStringLiteral("\u2715")}},
        {"hammer", {{"applications-engineering", "applications-development"}, QStringLiteral("\u2692")}},
        {"arrow.down.circle", {{"system-software-update", "software-update-available", "go-down"}, QStringLiteral("\u2193")}},
        {"lightbulb.fill", {{"dialog-information", "help-hint"}, QStringLiteral("\u2600")}},
        {"lightbulb.max.fill", {{"dialog-information", "help-hint"}, QStringLiteral("\u2600")}},
        {"rectangle.on.rectangle.angled", {{"view-paged", "window-new"}, QStringLiteral("\u29C9")}},
        // Tour and hints
        {"tray.2.fill", {{"mail-unread", "folder-mail"}, QStringLiteral("\u2709")}},
        {"checkmark.square.stack.fill", {{"edit-select-all", "object-select"}, QStringLiteral("\u2611")}},
        {"checkmark.square.stack", {{"edit-select-all", "object-select"}, QStringLiteral("\u2611")}},
        {"magnifyingglass", {{"edit-find", "system-search"}, QStringLiteral("\u2315")}},
        {"square.and.pencil", {{"mail-message-new", "document-edit"}, QStringLiteral("\u270E")}},
        {"link.circle.fill", {{"insert-link", "emblem-web"}, QStringLiteral("\u221E")}},
        {"textformat.size", {{"preferences-desktop-font", "format-text-larger"}, QStringLiteral("A")}},
        {"textformat", {{"format-text-bold", "preferences-desktop-font"}, QStringLiteral("A")}},
        {"person.crop.circle.badge.checkmark", {{"avatar-default", "system-users"}, QStringLiteral("\u263A")}},
        {"sidebar.left", {{"view-sidebar", "sidebar-show", "view-list"}, QStringLiteral("\u25E7")}},
        {"arrow.up.arrow.down", {{"view-sort-ascending", "go-up"}, QStringLiteral("\u21C5")}},
        {"ellipsis.circle", {{"view-more", "open-menu"}, QStringLiteral("\u22EF")}},
        {"paperclip", {{"mail-attachment", "document-attach"}, QStringLiteral("\u2702")}},
        {"paperclip.badge.plus", {{"mail-attachment", "list-add"}, QStringLiteral("+")}},
        {"sparkles", {{"starred", "emblem-favorite"}, QStringLiteral("\u2728")}},
        {"tray.and.arrow.down", {{"document-save", "document-save-as"}, QStringLiteral("\u2B73")}},
        {"doc.text", {{"text-x-generic", "x-office-document"}, QStringLiteral("\u2630")}},
        {"clock.badge", {{"alarm", "appointment-soon"}, QStringLiteral("\u231A")}},
        {"clock", {{"alarm", "appointment-soon"}, QStringLiteral("\u231A")}},
        {"person.2", {{"system-users", "x-office-address-book"}, QStringLiteral("\u263A")}},
        {"person.crop.circle", {{"avatar-default", "user-info"}, QStringLiteral("\u263A")}},
        {"person.crop.circle.fill", {{"avatar-default", "user-info"}, QStringLiteral("\u263A")}},
        {"person.crop.circle.badge.questionmark", {{"avatar-default", "dialog-question"}, QStringLiteral("?")}},
        {"person.badge.plus", {{"contact-new", "list-add-user", "list-add"}, QStringLiteral("+")}},
        {"xmark.circle.fill", {{"edit-clear", "window-close"}, QStringLiteral("\u2715")}},
        // Mailboxes
        {"tray.full", {{"mail-inbox", "folder-mail", "mail-unread"}, QStringLiteral("\u2709")}},
        {"archivebox", {{"mail-archive", "folder"}, QStringLiteral("\u25A4")}},
        {"archivebox.fill", {{"mail-archive", "folder"}, QStringLiteral("\u25A4")}},
        {"star.fill", {{"starred", "emblem-favorite"}, QStringLiteral("\u2605")}},
        {"tag", {{"tag", "bookmark-new"}, QStringLiteral("\u2302")}},
        {"bell", {{"preferences-system-notifications", "notification"}, QStringLiteral("\u266A")}},
        {"bubble.left.and.bubble.right", {{"user-available", "internet-group-chat"}, QStringLiteral("\u2637")}},
        {"exclamationmark.shield", {{"mail-mark-junk", "security-low"}, QStringLiteral("!")}},
        {"info.circle", {{"dialog-information", "help-about"}, QStringLiteral("i")}},
        {"trash", {{"user-trash", "edit-delete"}, QStringLiteral("\u2716")}},
        {"paperplane", {{"mail-send", "document-send"}, QStringLiteral("\u27A4")}},
        // Main window: command bar, sidebar and Command Center
        {"arrow.clockwise", {{"view-refresh"}, QStringLiteral("\u21BB")}},
        {"checkmark.shield", {{"mail-mark-notjunk", "security-high"}, QStringLiteral("\u2713")}},
        {"command", {{"system-run", "utilities-terminal"}, QStringLiteral("\u2318")}},
        {"gearshape", {{"preferences-system", "configure"}, QStringLiteral("\u2699")}},
        {"arrowshape.turn.up.left", {{"mail-reply-sender"}, QStringLiteral("\u21A9")}},
        {"arrowshape.turn.up.left.2", {{"mail-reply-all"}, QStringLiteral("\u21A9")}},
        {"arrowshape.turn.up.right", {{"mail-forward"}, QStringLiteral("\u21AA")}},
        {"envelope.badge", {{"mail-mark-unread", "mail-unread"}, QStringLiteral("\u2709")}},
        {"envelope", {{"mail-message", "mail-read"}, QStringLiteral("\u2709")}},
        {"envelope.circle", {{"mail-read", "mail-message"}, QStringLiteral("\u2709")}},
        {"star", {{"non-starred", "emblem-favorite"}, QStringLiteral("\u2606")}},
        {"star.slash", {{"non-starred"}, QStringLiteral("\u2606")}},
        {"arrow.uturn.backward", {{"edit-undo"}, QStringLiteral("\u21B6")}},
        {"trash.slash", {{"edit-delete-shred", "edit-delete"}, QStringLiteral("\u2716")}},
        {"pencil", {{"document-edit", "edit-rename"}, QStringLiteral("\u270E")}},
        {"arrow.triangle.2.circlepath", {{"view-refresh", "system-reboot"}, QStringLiteral("\u21BB")}},
        {"plus", {{"list-add"}, QStringLiteral("+")}},
        {"plus.circle", {{"list-add"}, QStringLiteral("+")}},
        {"tag.fill", {{"tag", "bookmark-new"}, QStringLiteral("\u2302")}},
        {"folder.badge.gearshape", {{"folder-saved-search", "folder"}, QStringLiteral("\u2637")}},
        {"calendar", {{"x-office-calendar", "office-calendar"}, QStringLiteral("\u25A6")}},
        {"bell.badge", {{"preferences-system-notifications", "notification"}, QStringLiteral("\u266A")}},
        {"arrow.up.right", {{"go-next", "external-link"}, QStringLiteral("\u2197")}},
        {"building.2", {{"network-workgroup", "system-users"}, QStringLiteral("\u25A5")}},
        {"folder", {{"folder"}, QStringLiteral("\u25A4")}},
        // Message list
        {"tray", {{"mail-inbox", "folder-mail", "mail-read"}, QStringLiteral("\u2709")}},
        {"slider.horizontal.3", {{"view-filter", "preferences-other"}, QStringLiteral("\u2261")}},
        {"exclamationmark.circle.fill", {{"emblem-important", "dialog-warning"}, QStringLiteral("!")}},
        // Reader
        {"doc.on.doc", {{"edit-copy"}, QStringLiteral("\u2750")}},
        {"wand.and.stars", {{"tools-wizard", "starred"}, QStringLiteral("\u2727")}},
        {"checkmark.circle", {{"emblem-ok", "emblem-default", "object-select"}, QStringLiteral("\u2713")}},
        {"eye.slash.fill", {{"view-conceal", "view-hidden"}, QStringLiteral("\u2298")}},
        // Admin workspace
        {"person.badge.shield.checkmark", {{"security-high", "user-identity"}, QStringLiteral("\u2713")}},
        {"checkmark.circle.fill", {{"emblem-ok", "emblem-default", "object-select"}, QStringLiteral("\u2714")}},
        // Composer
        {"arrowshape.turn.up.left.fill", {{"mail-reply-sender"}, QStringLiteral("\u21A9")}},
        {"arrowshape.turn.up.right.fill", {{"mail-forward"}, QStringLiteral("\u21AA")}},
        {"paperplane.circle.fill", {{"mail-send", "document-send"}, QStringLiteral("\u27A4")}},
        // Settings
        {"paintpalette", {{"preferences-desktop-color", "preferences-desktop-theme"}, QStringLiteral("\u25D0")}},
        {"lightbulb", {{"help-hint", "dialog-information"}, QStringLiteral("\u2600")}},
        {"signature", {{"document-sign", "document-edit"}, QStringLiteral("\u270D")}},
        {"gearshape.2", {{"preferences-other", "preferences-system"}, QStringLiteral("\u2699")}},
        {"questionmark.bubble", {{"help-browser", "help-contents"}, QStringLiteral("?")}},
        {"textformat.size.smaller", {{"format-font-size-less", "zoom-out"}, QStringLiteral("a")}},
        {"textformat.size.larger", {{"format-font-size-more", "zoom-in"}, QStringLiteral("A")}},
        {"bell.badge.fill", {{"preferences-system-notifications", "notification"}, QStringLiteral("\u266A")}},
        {"checkmark.circle.fill", {{"emblem-ok", "emblem-default", "object-select"}, QStringLiteral("\u2714")}},
        {"arrow.counterclockwise", {{"edit-undo", "view-refresh"}, QStringLiteral("\u21BA")}},
        {"person.2.badge.plus", {{"list-add-user", "contact-new", "system-users"}, QStringLiteral("+")}},
        {"questionmark.circle", {{"help-contents", "help-about", "dialog-question"}, QStringLiteral("?")}},
        {"lock.shield", {{"security-high", "changes-prevent"}, QStringLiteral("\u26BF")}},
        {"largecircle.fill.circle", {{}, QStringLiteral("\u25C9")}},
        {"circle", {{}, QStringLiteral("\u25CB")}},
        {"wrench.and.screwdriver", {{"applications-engineering", "preferences-other"}, QStringLiteral("\u2692")}},
    };
    return entries;
}

// Draws one character of the interface font in the palette's text colour, so a missing
// theme icon still reads as a symbol and follows light, dark and disabled states.
class GlyphIconEngine : public QIconEngine
{
public:
    explicit GlyphIconEngine(QString glyph) : m_glyph(std::move(glyph)) {}

    // Draws straight into the rectangle at the size requested, so no bitmap is scaled. Normal and
    // Active share the plain text colour; Disabled and Selected have their own. The on/off state
    // makes no difference to the drawing.
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        // Read on each paint rather than stored in the engine, so an icon created under a light
        // palette is drawn in the right colour after a switch to a dark one.
        const QPalette palette = QApplication::palette();
        QColor color = palette.color(QPalette::WindowText);
        if (mode == QIcon::Disabled)
            color = palette.color(QPalette::Disabled, QPalette::WindowText);
        else if (mode == QIcon::Selected)
            color = palette.color(QPalette::HighlightedText);
        QFont font = QApplication::font();
        // The character takes four fifths of the height: a rectangle 20 pixels high gives a
        // 16-pixel font. A height of 1 would truncate to 0, which Qt does not accept as a pixel
        // size, hence the lower bound of 1.
        font.setPixelSize(std::max(1, int(rect.height() * 0.8)));
        // The painter belongs to the caller, which may go on drawing with it; save and restore
        // keep the font, pen and render hint set here from leaking out.
        painter->save();
        painter->setRenderHint(QPainter::TextAntialiasing);
        painter->setFont(font);
        painter->setPen(color);
        painter->drawText(rect, Qt::AlignCenter, m_glyph);
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        // A new pixmap holds undefined pixels, and the glyph covers only some of them. Filling
        // must come before the painter is opened, since a pixmap cannot be filled while it is
        // being painted on.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    // Qt calls this when a shared icon is about to be modified; the caller owns the new engine.
    // The glyph is the only state to carry over, and a field added later must be passed on here
    // too.
    QIconEngine *clone() const override { return new GlyphIconEngine(m_glyph); }
    QString key() const override { return QStringLiteral("PelmarGlyph"); }

private:
    QString m_glyph;
};

// A violet-to-gold tile with a white envelope: the same drawing as the installed
// "com.quillmere.Pelmar.svg", so the window, tray and desktop entry agree.
class ApplicationIconEngine : public QIconEngine
{
public:
    // Every measure is a fraction of the rectangle, so the proportions hold at any size. In a 100
    // by 100 rectangle the tile runs from 4 to 96, making it 92 wide, and its corner radius is
    // 20.24. Mode and state are ignored, so a disabled or selected icon looks the same as a normal
    // one.
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF tile = QRectF(rect).adjusted(rect.width() * 0.04, rect.height() * 0.04,
                                                  -rect.width() * 0.04, -rect.height() * 0.04);
        // Runs from corner to corner of the tile and not of the full rectangle, so both end
        // colours are reached exactly at the tile's edge.
        QLinearGradient gradient(tile.topLeft(), tile.bottomRight());
        gradient.setColorAt(0, QColor(0x6B, 0x40, 0xAD));
        gradient.setColorAt(1, QColor(0xC0, 0x7A, 0x5A));
        painter->setPen(Qt::NoPen);
        painter->setBrush(gradient);
        const qreal radius = tile.width() * 0.22;
        painter->drawRoundedRect(tile, radius, radius);
        // For the 92-wide tile the envelope starts at 22.4 across and 31.6 down and measures 55.2
        // by 38.64. Being placed relative to the tile, it moves along if the tile's inset changes.
        const QRectF envelope(tile.left() + tile.width() * 0.2, tile.top() + tile.height() * 0.3,
                              tile.width() * 0.6, tile.height() * 0.42);
        // Six percent of the tile gives 5.52 for the 92-wide tile, but at 16 pixels the tile is
        // 14.72 wide and the result would be 0.88. The floor of 1 keeps the outline from fading at
        // small sizes.
        QPen pen(Qt::white, std::max<qreal>(1.0, tile.width() * 0.06));
        pen.setJoinStyle(Qt::RoundJoin);
        pen.setCapStyle(Qt::RoundCap);
        painter->setPen(pen);
        // The gradient brush is still set from the tile; without this the envelope and the flap
        // would be filled with it.
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(envelope, tile.width() * 0.04, tile.width() * 0.04);
        QPainterPath flap;
        flap.moveTo(envelope.topLeft());
        // The flap's tip lies 55 percent down the envelope, a little below its middle. The path is
        // left open, because the envelope's top edge already closes the triangle.
        flap.lineTo(envelope.center().x(), envelope.top() + envelope.height() * 0.55);
        flap.lineTo(envelope.topRight());
        painter->drawPath(flap);
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        // Clears the undefined pixels first, so the margin around the tile and its rounded corners
        // stay transparent.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    // The engine has no fields, so a fresh one is a full copy.
    QIconEngine *clone() const override { return new ApplicationIconEngine; }
    QString key() const override { return QStringLiteral("PelmarApplicationIcon"); }
};

// Without a desktop's platform theme (offscreen, a bare X server) Qt knows neither a theme
// nor where themes live: point it at the XDG icon folders and a freedesktop theme.
void ensureIconTheme()
{
    // One attempt per process. The flag is a plain static without a lock, so this relies on icons
    // being requested from a single thread, as Qt expects for GUI work.
    static bool done = false;
    if (done)
        return;
    // Set before the work, so the early returns below count as done too, and a system without any
    // of the themes is not searched again on every icon.
    done = true;
    const QString current = QIcon::themeName();
    // A real theme chosen by the desktop is left alone. "hicolor" is just the common fallback
    // theme with few icons of its own, so it is treated like having no theme.
    if (!current.isEmpty() && current != QLatin1String("hicolor"))
        return;
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString &folder :
         QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"), QStandardPaths::LocateDirectory)) {
        // Folders Qt already knows keep their place at the front, and duplicates are skipped so
        // that no folder is searched twice.
        if (!paths.contains(folder))
            paths.append(folder);
    }
    // The added folders have to be made known to Qt as well; otherwise a theme found in one of
    // them below could be named but not loaded.
    QIcon::setThemeSearchPaths(paths);
    // Themes form the outer loop, so preference for a theme wins over folder order: Adwaita in the
    // last folder is chosen before breeze in the first. If none is found, the theme name stays as
    // it was and symbols without a theme icon fall back to glyphs.
    for (const QString &theme : {QStringLiteral("Adwaita"), QStringLiteral("breeze"), QStringLiteral("hicolor")}) {
        for (const QString &folder : paths) {
            // A theme folder may exist merely because an application put a few icons there; the
            // index file is what makes it a theme Qt can load.
            if (QFileInfo::exists(folder + QLatin1Char('/') + theme + QStringLiteral("/index.theme"))) {
                // Applies to the whole application, including icons that other code takes from the
                // theme.
                QIcon::setThemeName(theme);
                return;
            }
        }
    }
}

QIcon themeIcon(const Entry &entry)
{
    // Must run before the first query below, which looks in whatever theme is set at that moment.
    ensureIconTheme();
    for (const QString &name : entry.themeNames) {
        // Each name is tested first, so a missing one leads on to the next: "minus" tries
        // window-minimize, then its symbolic form, then list-remove. With no match, or an empty
        // list, the null icon returned tells the caller to use the glyph.
        if (QIcon::hasThemeIcon(name))
            return QIcon::fromTheme(name);
    }
    return {};
}
} // namespace

// The result is never a null icon, so callers can put it on a button without checking.
QIcon icon(const QString &symbolName)
{
    const auto it = table().constFind(symbolName);
    if (it == table().constEnd()) {
        // A misspelt or unregistered name shows up in the log and as a square on screen instead of
        // failing. The warning is repeated for each request.
        qCWarning(lcIcons) << "No icon registered for symbol" << symbolName;
        return QIcon(new GlyphIconEngine(QStringLiteral("\u25A1")));
    }
    QIcon fromTheme = themeIcon(*it);
    if (!fromTheme.isNull())
        return fromTheme;
    // The icon takes ownership of the engine. The choice between theme and glyph is made here,
    // once, so an icon that got the glyph keeps it even if the theme changes later; a new call is
    // needed to look again.
    return QIcon(new GlyphIconEngine(it->glyph));
}

QIcon applicationIcon()
{
    // Skips the table and the theme, so the mark looks the same on every desktop. Each call gives
    // an icon with its own engine.
    return QIcon(new ApplicationIconEngine);
}

QStringList themeNames(const QString &symbolName)
{
    // An unknown symbol gives an empty list, just like a registered one that has only a glyph;
    // contains tells the two apart.
    return table().value(symbolName).themeNames;
}

bool contains(const QString &symbolName)
{
    return table().contains(symbolName);
}

QStringList symbolNames()
{
    // A hash returns its keys in no fixed order, possibly a different one in each run; sorting
    // makes the list stable for display and comparison.
    QStringList names = table().keys();
    names.sort();
    return names;
}

// Tells whether icon would take this symbol from the theme. It is false for a symbol that would be
// drawn from its glyph and for an unknown one, which is not logged here. Like icon, it may set up
// the theme on first use.
bool hasThemeIcon(const QString &symbolName)
{
    const auto it = table().constFind(symbolName);
    return it != table().constEnd() && !themeIcon(*it).isNull();
}

} // namespace pelmar::PelmarIcons
