// Grouped-form building blocks of the settings panes.
// Relative fonts are re-applied from the pane, because a child with a font of its own
// no longer follows its parent's size.
#include "views/shell/SettingsForm.h"

#include "views/shell/PelmarTheme.h"
#include "views/shell/Shortcuts.h"

#include <QEvent>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pelmar {

namespace {
// Builds the widgets of settings panes and keeps their text sizes and accent buttons in step with
// the pane. Relative sizes and the prominent look are recorded as dynamic properties on each
// widget, and an event filter on the pane reads them back whenever the pane's font or palette
// changes. A relative size applies at once only if the widget already sits below a marked pane;
// otherwise it waits for the follower's next refresh.
constexpr const char *kFactorProperty = "pelmarRelativeFontFactor";
constexpr const char *kWeightProperty = "pelmarRelativeFontWeight";
constexpr const char *kProminentProperty = "pelmarProminent";

// The search starts at the parent, so a widget is never its own pane. Null means that no ancestor
// is marked yet.
QWidget *paneOf(QWidget *widget)
{
    for (QWidget *w = widget->parentWidget(); w; w = w->parentWidget()) {
        if (w->property("pelmarSettingsPane").toBool())
            return w;
    }
    return nullptr;
}

void applyRelativeFont(QWidget *widget, const QFont &base)
{
    const qreal factor = widget->property(kFactorProperty).toReal();
    QFont font = base;
    // A font sized in pixels reports a point size of -1; it keeps its size and takes only the
    // weight. With a 13-point pane, the caption factor 10/13 gives 10 points.
    if (base.pointSizeF() > 0)
        font.setPointSizeF(base.pointSizeF() * factor);
    font.setWeight(QFont::Weight(widget->property(kWeightProperty).toInt()));
    widget->setFont(font);
}

void applyProminent(QPushButton *button)
{
    const QColor accent = accentColor(button);
    QPalette palette = button->palette();
    // The Disabled group keeps its own colours, so a disabled button does not look like an active
    // accent button.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Button, accent);
        palette.setColor(group, QPalette::ButtonText, Qt::white);
    }
    button->setPalette(palette);
}

class RelativeFontFollower : public QObject
{
public:
    explicit RelativeFontFollower(QWidget *pane) : QObject(pane), m_pane(pane) { refresh(); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only the pane's own events count. The fonts and palettes set in refresh() go to its
        // children, so they do not start another round.
        if (watched == m_pane && (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange))
            refresh();
        return false;
    }

    void refresh()
    {
        const QFont base = m_pane->font();
        for (QWidget *child : m_pane->findChildren<QWidget *>()) {
            if (child->property(kFactorProperty).isValid())
                applyRelativeFont(child, base);
            // The cast relies on setProminentStyle being what sets this property, since it accepts
            // only a QPushButton.
            if (child->property(kProminentProperty).toBool())
                applyProminent(static_cast<QPushButton *>(child));
        }
    }

private:
    QWidget *m_pane;
};
} // namespace

QVBoxLayout *makeSettingsForm(QWidget *pane)
{
    pane->setProperty("pelmarSettingsPane", true);
    auto *outer = new QVBoxLayout(pane);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(pane);
    scroll->setObjectName(QStringLiteral("settingsFormScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("settingsFormContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 14, 16, 16);
    column->setSpacing(14);
    // The column is installed on the content before this call, as QScrollArea expects. The content
    // then moves under the viewport, which is why paneOf climbs several levels.
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    return column;
}

QGroupBox *addSettingsSection(QVBoxLayout *form, const QString &title, const QString &objectName)
{
    // A layout's parentWidget() is the widget it is installed on, here the scrolled content and
    // not the pane.
    auto *section = new QGroupBox(title, form->parentWidget());
    section->setObjectName(objectName);
    form->addWidget(section);
    return section;
}

void setRelativeFont(QWidget *widget, qreal factor, QFont::Weight weight)
{
    widget->setProperty(kFactorProperty, factor);
    widget->setProperty(kWeightProperty, int(weight));
    if (QWidget *pane = paneOf(widget))
        applyRelativeFont(widget, pane->font());
}

void followRelativeFonts(QWidget *pane)
{
    pane->setProperty("pelmarSettingsPane", true);
    // The follower is a child of the pane and dies with it. Its constructor refreshes once, which
    // catches widgets styled before the pane was marked.
    pane->installEventFilter(new RelativeFontFollower(pane));
}

void setSecondaryStyle(QLabel *label)
{
    label->setForegroundRole(QPalette::PlaceholderText);
}

QLabel *makeSettingsNote(const QString &text, QWidget *parent, const QString &objectName)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setSecondaryStyle(label);
    setRelativeFont(label, SettingsText::caption);
    return label;
}

void setProminentStyle(QPushButton *button)
{
    button->setProperty(kProminentProperty, true);
    applyProminent(button);
}

QWidget *makeSettingsPlaceholderPane(const QString &title, const QString &objectName, QWidget *parent)
{
    auto *pane = new QWidget(parent);
    pane->setObjectName(objectName);
    auto *column = new QVBoxLayout(pane);
    auto *label = new QLabel(title, pane);
    label->setObjectName(objectName + QStringLiteral("Title"));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    setSecondaryStyle(label);
    column->addWidget(label, 1);
    // This marks the pane first, so that the setRelativeFont call below finds it and sizes the
    // title straight away.
    followRelativeFonts(pane);
    setRelativeFont(label, SettingsText::title3, QFont::DemiBold);
    return pane;
}

QString platformShortcutWords(const QString &text)
{
    // The modifier's own word as the platform writes it in a shortcut ("Ctrl", "Alt").
    const auto word = [](Qt::Modifier modifier) {
        // The K only completes the sequence: "Ctrl+K" cut at the first plus leaves "Ctrl".
        // "Command-Option-K" thus becomes "Ctrl-Alt-K", as the dashes are put back below.
        return nativeShortcutText(QKeySequence(modifier | Qt::Key_K)).section(QLatin1Char('+'), 0, 0);
    };
    QString result = text;
    result.replace(QStringLiteral("Command-"), word(Qt::CTRL) + QLatin1Char('-'));
    result.replace(QStringLiteral("Option-"), word(Qt::ALT) + QLatin1Char('-'));
    return result;
}

} // namespace pelmar
