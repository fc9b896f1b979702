// Shared pieces of the delegation sheets. Fonts are relative to the sheet's own, so the
// window's text size reaches them.
#include "views/delegation/AdminInvitationWidgets.h"

#include "views/shell/PelmarIcons.h"
#include "views/shell/SettingsForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace pelmar {

namespace AdminSheetText {

namespace {
// Builds the text, button and popover widgets that delegation sheets share. Each helper creates
// its widget under the parent it is given, so Qt deletes it with that parent. Scaled sizes are
// worked out once, at creation, from the parent's font, which has to be sized in points because
// pointSizeF() gives -1 for a pixel-sized font. The secondary, error and symbol texts are built on
// body(), so a change there reaches them too. The popover places itself under its anchor and
// reports its closing through a callback.
QFont scaled(const QWidget *widget, qreal factor, QFont::Weight weight)
{
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}
} // namespace

QLabel *title(const QString &text, qreal factor, QWidget *parent, const QString &objectName)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(scaled(parent, factor, QFont::Bold));
    return label;
}

QLabel *body(const QString &text, QWidget *parent, const QString &objectName)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QLabel *secondary(const QString &text, qreal factor, QWidget *parent, const QString &objectName)
{
    QLabel *label = body(text, parent, objectName);
    label->setFont(scaled(parent, factor, QFont::Normal));
    // A palette role instead of a fixed colour lets the text follow later palette changes.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QLabel *errorLine(QWidget *parent, const QString &objectName)
{
    auto *label = body(QString(), parent, objectName);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette palette = label->palette();
    // Without a colour group this sets the active, inactive and disabled colours alike.
    palette.setColor(QPalette::WindowText, QColor(0xD7, 0x26, 0x2B));
    label->setPalette(palette);
    return label;
}

QPushButton *link(const QString &title, QWidget *parent, const QString &objectName)
{
    auto *button = new QPushButton(title, parent);
    button->setObjectName(objectName.isEmpty() ? QString() : objectName);
    button->setFlat(true);
    // A push button in a QDialog is auto-default, so Enter could press it; turning this off
    // prevents that.
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; color: palette(link); text-align: left; padding: 2px 0; }"
                                         "QPushButton:disabled { color: palette(mid); }"
                                         "QPushButton:hover { text-decoration: underline; }"));
    button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return button;
}

QPushButton *primary(const QString &title, QWidget *parent, const QString &objectName)
{
    auto *button = new QPushButton(title, parent);
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    button->setMinimumHeight(32);
    button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setProminentStyle(button);
    return button;
}

QWidget *symbolLabel(const QString &symbol, const QString &text, qreal factor, QWidget *parent, const QString &objectName)
{
    auto *row = new QWidget(parent);
    row->setObjectName(objectName);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *icon = new QLabel(row);
    // The icon is as tall as one text line, and its top alignment keeps it beside the first line
    // when the text wraps.
    const int size = QFontMetrics(scaled(parent, factor, QFont::Normal)).height();
    icon->setPixmap(PelmarIcons::icon(symbol).pixmap(size, size));
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto *label = body(text, row, objectName.isEmpty() ? QString() : objectName + QStringLiteral("Text"));
    // A factor above 1.1 counts as a heading: 1.2 gives bold, 1.1 and 1.0 stay normal.
    label->setFont(scaled(parent, factor, factor > 1.1 ? QFont::Bold : QFont::Normal));
    layout->addWidget(label, 1);
    return row;
}

} // namespace AdminSheetText

AdminHelpPopover::AdminHelpPopover(const QString &text, QWidget *anchor, std::function<void()> closed)
    : QFrame(anchor, Qt::Popup)
    , m_closed(std::move(closed))
{
    setObjectName(QStringLiteral("adminHelpPopover"));
    // The popover deletes itself once closed, so callers must not keep the pointer beyond that.
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    auto *label = AdminSheetText::body(text, this, QStringLiteral("adminHelpText"));
    column->addWidget(label);
    // The width is fixed before adjustSize() so the height fits the text as wrapped at that width.
    setFixedWidth(320);
    adjustSize();
    // A popup is a window of its own and needs screen coordinates, here the anchor's bottom left
    // corner.
    move(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

void AdminHelpPopover::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    if (m_closed) {
        // The callback is moved out and the member cleared before the call, so a second hide finds
        // nothing to run and nothing here touches the object after the callback.
        auto closed = std::move(m_closed);
        m_closed = nullptr;
        closed();
    }
}

} // namespace pelmar
