// Mailbox permission picker: rows painted with the window's highlight as the accent, an
// exclusive button group that writes the caller's level on every click, and the rows' own
// accessibility interface.
#include "views/delegation/AdminMailboxPermissionPicker.h"

#include "views/delegation/AdminInvitationFlow.h"
#include "views/shell/PelmarIcons.h"
#include "views/shell/PelmarTheme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace pelmar {

namespace {

// Shows one mailbox's access levels as a list of radio-style rows and passes the user's choice
// back to the caller. The picker stores no level itself: a click writes through one callback, then
// refresh() reads the level through the other and sets the rows to match. Rows paint themselves,
// and their height depends on how the description wraps, so measuring and painting must keep using
// the same constants and fonts. An accessibility factory, installed before the first row is
// created, describes the painted rows to assistive technology.
constexpr int rowPadding = 12;
constexpr int symbolSize = 16;
constexpr int symbolGap = 10;
constexpr int lineGap = 5;

QFont headlineFont(const QWidget *widget)
{
    QFont font = widget->font();
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont calloutFont(const QWidget *widget)
{
    QFont font = widget->font();
    // Keeps a 12 to 13 ratio to the widget's font: 13 points give 12, 26 give 24.
    font.setPointSizeF(font.pointSizeF() * 12.0 / 13.0);
    return font;
}

// Recolours a symbol by using its opacity as a mask: the glyph is drawn on a transparent pixmap,
// then SourceIn replaces its colour while keeping its alpha, soft edges included.
QPixmap tintedSymbol(const QString &name, const QColor &color, int size, qreal ratio)
{
    QPixmap glyph = PelmarIcons::icon(name).pixmap(QSize(size, size), ratio);
    QPixmap tinted(glyph.size());
    // The pixmap's size is in device pixels, so a 16-point symbol at ratio 2 is 32 pixels wide.
    // The ratio must be set before the painter opens, or the glyph would cover only part of it.
    tinted.setDevicePixelRatio(glyph.devicePixelRatio());
    tinted.fill(Qt::transparent);
    QPainter painter(&tinted);
    painter.drawPixmap(0, 0, glyph);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), color);
    return tinted;
}

class MailboxPermissionRowAccessible : public QAccessibleWidget
{
public:
    explicit MailboxPermissionRowAccessible(MailboxPermissionRow *row)
        : QAccessibleWidget(row, QAccessible::RadioButton)
    {
        // Objects connected to this signal are reported as controlled by the row.
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }

    QString text(QAccessible::Text kind) const override
    {
        auto *row = static_cast<MailboxPermissionRow *>(widget());
        // Name and value are asked from the row at each query, so they follow its current state;
        // other kinds of text fall back to Qt's answer.
        if (kind == QAccessible::Name)
            return row->accessibleText();
        if (kind == QAccessible::Value)
            return row->accessibleValue();
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // The base class reports general widget state such as focus, but not that this widget can
        // be checked.
        state.checkable = true;
        state.checked = static_cast<MailboxPermissionRow *>(widget())->isChecked();
        return state;
    }

    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        // click() emits the same clicked signal as the mouse, so a choice made through assistive
        // technology also reaches the caller's setter. A disabled row ignores it.
        if (name == pressAction())
            static_cast<MailboxPermissionRow *>(widget())->click();
    }
};

// Qt passes the meta-object's class name, namespace included, so the string must change along with
// the class's name or namespace. Null leaves other objects to the remaining factories.
QAccessibleInterface *rowAccessibilityFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("pelmar::MailboxPermissionRow") && object && object->isWidgetType())
        return new MailboxPermissionRowAccessible(static_cast<MailboxPermissionRow *>(object));
    return nullptr;
}

} // namespace

MailboxPermissionRow::MailboxPermissionRow(AdminMailboxAccess level, QWidget *parent)
    : QAbstractButton(parent)
    , m_level(level)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Without this flag layouts would not ask heightForWidth(), and a wrapped description could be
    // cut off.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setObjectName(QStringLiteral("permissionRow_") + rawValue(level));
    setText(AdminInvitation::levelTitle(level));
}

// The description is only painted, not held in a label, so it is joined to the title here to be
// read aloud.
QString MailboxPermissionRow::accessibleText() const
{
    return AdminInvitation::levelTitle(m_level) + QStringLiteral(". ") + AdminInvitation::levelDescription(m_level);
}

QString MailboxPermissionRow::accessibleValue() const
{
    return isChecked() ? QStringLiteral("Selected") : QStringLiteral("Not selected");
}

int MailboxPermissionRow::heightForWidth(int width) const
{
    // This must equal the text width used in paintEvent(): at width 480 both give 430, that is 480
    // - 24 - 16 - 10. The floor of 40 applies below width 90 and keeps the wrapping rectangle from
    // becoming empty or negative.
    const int textWidth = std::max(40, width - 2 * rowPadding - symbolSize - symbolGap);
    const QFontMetrics title(headlineFont(this));
    const QFontMetrics description(calloutFont(this));
    // The very tall rectangle leaves the height open, so the result is the full height of the
    // wrapped text.
    const QRect described = description.boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap,
                                                     AdminInvitation::levelDescription(m_level));
    return 2 * rowPadding + title.height() + lineGap + described.height();
}

QSize MailboxPermissionRow::sizeHint() const
{
    const int width = 480;
    return QSize(width, heightForWidth(width));
}

QSize MailboxPermissionRow::minimumSizeHint() const
{
    return QSize(160, heightForWidth(160));
}

void MailboxPermissionRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Taking the active group's colour keeps the accent unchanged when the window loses focus.
    const QColor accent = palette().color(QPalette::Active, QPalette::Highlight);
    const bool selected = isChecked();
    // The half-pixel inset puts the one-pixel outline on whole pixels and inside the widget; at
    // width 480 the frame runs from 0.5 to 479.5.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, 8, 8);
    if (selected)
        painter.fillPath(shape, PelmarTheme::withOpacity(accent, 0.08));
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    painter.setPen(QPen(selected ? accent : PelmarTheme::withOpacity(secondary, 0.3), 1));
    painter.drawPath(shape);

    const QString symbol = selected ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle");
    const QPixmap mark = tintedSymbol(symbol, selected ? accent : secondary, symbolSize, devicePixelRatioF());
    const QFontMetrics titleMetrics(headlineFont(this));
    // Centres the symbol on the title line: a title 20 high puts it at 12 + (20 - 16) / 2 = 14.
    painter.drawPixmap(rowPadding, rowPadding + (titleMetrics.height() - symbolSize) / 2, mark);

    const int textLeft = rowPadding + symbolSize + symbolGap;
    const int textWidth = width() - textLeft - rowPadding;
    painter.setFont(headlineFont(this));
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(QRect(textLeft, rowPadding, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     AdminInvitation::levelTitle(m_level));
    painter.setFont(calloutFont(this));
    painter.setPen(secondary);
    painter.drawText(QRect(textLeft, rowPadding + titleMetrics.height() + lineGap, textWidth,
                           height() - rowPadding * 2 - titleMetrics.height() - lineGap),
                     Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, AdminInvitation::levelDescription(m_level));
    // Painting is fully custom here, so the keyboard focus mark has to be drawn too. Its radius of
    // 6 is the outer 8 less the inset of 2, which keeps the corners parallel.
    if (hasFocus()) {
        painter.setPen(QPen(PelmarTheme::withOpacity(accent, 0.6), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(frame.adjusted(2, 2, -2, -2), 6, 6);
    }
}

// Registers the factory once per process. Qt caches the interface it creates for an object, so
// this has to run before any row is first queried.
void AdminMailboxPermissionPicker::installAccessibility()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(rowAccessibilityFactory);
}

AdminMailboxPermissionPicker::AdminMailboxPermissionPicker(const QString &email, Read selection, Write setSelection,
                                                           QWidget *parent)
    : QWidget(parent)
    , m_read(std::move(selection))
    , m_write(std::move(setSelection))
    , m_group(new QButtonGroup(this))
{
    installAccessibility();
    setObjectName(QStringLiteral("mailboxPermissionPicker"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto *heading = new QLabel(email, this);
    heading->setObjectName(QStringLiteral("mailboxPermissionEmail"));
    heading->setTextFormat(Qt::PlainText);
    heading->setTextInteractionFlags(Qt::TextSelectableByMouse);
    heading->setFont(headlineFont(this));
    column->addWidget(heading);
    // Checking one row unchecks the others, and a click on the checked row leaves it checked.
    m_group->setExclusive(true);
    for (AdminMailboxAccess level : allCases<AdminMailboxAccess>()) {
        auto *row = new MailboxPermissionRow(level, this);
        m_group->addButton(row);
        m_rows.append(row);
        column->addWidget(row);
        // Every click writes, also on the row already chosen: a caller's setter may record it.
        connect(row, &QAbstractButton::clicked, this, [this, level] {
            if (m_write)
                m_write(level);
            // The level is read back instead of assumed: if the setter keeps the old level, the
            // old row is checked again.
            refresh();
        });
    }
    refresh();
}

void AdminMailboxPermissionPicker::refresh()
{
    // Without a reader the picker shows the none level.
    const AdminMailboxAccess current = m_read ? m_read() : AdminMailboxAccess::none;
    for (MailboxPermissionRow *row : m_rows) {
        if (row->isChecked() != (row->level() == current)) {
            // setChecked() emits toggled but not clicked, so refreshing never writes back to the
            // caller. An exclusive group refuses to uncheck its checked button directly; checking
            // the new row is what clears the old one.
            row->setChecked(row->level() == current);
            QAccessibleValueChangeEvent event(row, row->accessibleValue());
            QAccessible::updateAccessibility(&event);
        }
        row->update();
    }
}

// Gives null when no row has the level; the returned row still belongs to the picker.
MailboxPermissionRow *AdminMailboxPermissionPicker::row(AdminMailboxAccess level) const
{
    for (MailboxPermissionRow *row : m_rows) {
        if (row->level() == level)
            return row;
    }
    return nullptr;
}

} // namespace pelmar
