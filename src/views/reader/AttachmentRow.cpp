// The attachment row's buttons, busy marks and menus.
#include "views/reader/AttachmentRow.h"

#include "views/reader/AttachmentRowContent.h"
#include "views/shell/BusyIndicator.h"
#include "views/shell/PlainToolTip.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>

namespace pelmar {

namespace {

// Shows a message's attachments as a strip of custom-painted buttons under a caption.
// AttachmentRow rebuilds the buttons when the message changes and keeps the set of busy keys apart
// from them, so it can mark new buttons as well as existing ones. Clicks and menu choices leave
// the row as openRequested or saveRequested with the attachment and its message; the row opens and
// saves nothing itself. Buttons are matched to attachments by position, so both lists have to stay
// in the same order.
constexpr int maximumNameWidth = 260;

QFont scaledFont(const QFont &base, qreal factor, QFont::Weight weight)
{
    QFont font = base;
    // A font sized in pixels reports a point size of -1; it keeps its size and gets only the
    // weight. A 13 point base with the factor 10 / 13 gives 10 points.
    if (base.pointSizeF() > 0)
        font.setPointSizeF(base.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

void setSecondary(QLabel *label)
{
    QPalette palette = label->palette();
    QColor color = palette.color(QPalette::WindowText);
    // Sets the alpha instead of multiplying it, so a second call does not fade the label further.
    color.setAlphaF(0.6f);
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

AttachmentButton::AttachmentButton(const IncomingAttachment &attachment, QWidget *parent)
    : QAbstractButton(parent), m_attachment(attachment)
{
    setObjectName(QStringLiteral("attachmentButton"));
    setToolTip(plainToolTip(AttachmentRowContent::toolTip(attachment.fileName)));
    // The visible label may be shortened, so the full file name is kept here.
    setAccessibleName(attachment.fileName);
    setCursor(Qt::PointingHandCursor);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(8);
    const int icon = fontMetrics().height();
    // A fixed square as high as the text line, shared by the painted paperclip and the busy
    // indicator, so that switching between them does not move the texts.
    m_iconSlot = new QWidget(this);
    m_iconSlot->setFixedSize(icon, icon);
    // The slot and labels cover most of the button; letting the mouse through makes presses and
    // hovering reach the button itself.
    m_iconSlot->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_busyIndicator = new BusyIndicator(m_iconSlot);
    m_busyIndicator->setGeometry(0, 0, icon, icon);
    m_busyIndicator->hide();
    layout->addWidget(m_iconSlot, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_name = new QLabel(this);
    m_name->setTextFormat(Qt::PlainText);
    m_name->setFont(scaledFont(font(), 1.0, QFont::Medium));
    // Measured with the label's own font, so the font has to be set first: the medium weight can
    // run wider than the button's font.
    m_name->setText(QFontMetrics(m_name->font()).elidedText(attachment.fileName, Qt::ElideRight, maximumNameWidth));
    m_name->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(m_name);
    const QString size = AttachmentRowContent::sizeText(attachment.size);
    // Without a size text no label is made, and sizeText() then returns an empty string.
    if (!size.isEmpty()) {
        m_size = new QLabel(size, this);
        m_size->setTextFormat(Qt::PlainText);
        m_size->setFont(scaledFont(font(), 10.0 / 13.0, QFont::Normal));
        m_size->setAttribute(Qt::WA_TransparentForMouseEvents);
        setSecondary(m_size);
        texts->addWidget(m_size);
    }
    layout->addLayout(texts);
}

// The text as displayed, so a long name comes back with its ellipsis.
QString AttachmentButton::nameText() const { return m_name->text(); }

QString AttachmentButton::sizeText() const { return m_size ? m_size->text() : QString(); }

void AttachmentButton::setBusy(bool busy)
{
    m_busy = busy;
    // A busy attachment takes no clicks; the store would refuse them anyway.
    setEnabled(!busy);
    m_busyIndicator->setVisible(busy);
    // The paperclip is painted by paintEvent(), not by a child, so it needs a repaint to vanish or
    // return.
    update();
}

QSize AttachmentButton::sizeHint() const
{
    return layout()->sizeHint();
}

void AttachmentButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Base);
    if (isDown())
        fill = palette().color(QPalette::Midlight);
    else if (underMouse() && isEnabled())
        fill = fill.darker(104);
    QColor hairline = palette().color(QPalette::Text);
    hairline.setAlphaF(0.1f);
    painter.setPen(QPen(hairline, 0.75));
    painter.setBrush(fill);
    // The half-pixel inset keeps the outline inside the widget, where its outer edge would
    // otherwise be clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 11, 11);
    // The indicator occupies the same slot, so the paperclip is left out.
    if (m_busy)
        return;
    // The paperclip.
    const QRectF slot = QRectF(m_iconSlot->geometry()).adjusted(3, 1, -3, -1);
    const qreal w = slot.width();
    QPainterPath clip;
    // One continuous stroke: down the inner side, round the bottom, up the left, over the top and
    // down the right. Angles start at the right and negative sweeps run clockwise, so 0, -180
    // passes the bottom and 180, -180 the top. With w = 10 the bottom arc spans x 0.5 to 7.5 and
    // the top one 0.5 to 9.5.
    clip.moveTo(slot.left() + w * 0.75, slot.top() + slot.height() * 0.35);
    clip.lineTo(slot.left() + w * 0.75, slot.bottom() - w * 0.4);
    clip.arcTo(QRectF(slot.left() + w * 0.05, slot.bottom() - w * 0.7, w * 0.7, w * 0.7), 0, -180);
    clip.lineTo(slot.left() + w * 0.05, slot.top() + w * 0.45);
    clip.arcTo(QRectF(slot.left() + w * 0.05, slot.top(), w * 0.9, w * 0.9), 180, -180);
    clip.lineTo(slot.left() + w * 0.95, slot.bottom() - w * 0.6);
    QColor ink = palette().color(QPalette::Text);
    ink.setAlphaF(isEnabled() ? 0.75f : 0.35f);
    painter.setPen(QPen(ink, 1.3, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(clip);
}

AttachmentRow::AttachmentRow(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("attachmentRow"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_caption = new QLabel(this);
    m_caption->setObjectName(QStringLiteral("attachmentCaption"));
    m_caption->setFont(scaledFont(font(), 10.5 / 13.0, QFont::DemiBold));
    setSecondary(m_caption);
    column->addWidget(m_caption);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("attachmentScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *strip = new QWidget;
    strip->setAutoFillBackground(false);
    m_row = new QHBoxLayout(strip);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(8);
    // The stretch stays last and pushes the buttons to the left; rebuild() relies on it when
    // inserting at count() - 1.
    m_row->addStretch(1);
    m_scroll->setWidget(strip);
    column->addWidget(m_scroll);
}

void AttachmentRow::setMessage(const MailMessage &message)
{
    // An equal message is skipped only while the number of buttons also fits its attachments;
    // otherwise the row is rebuilt.
    if (message == m_message && m_buttons.size() == message.attachments.size())
        return;
    m_message = message;
    rebuild();
}

void AttachmentRow::setBusyKeys(const QSet<QString> &keys)
{
    // Kept as well as applied, so setMessage() and setBusyKeys() can be called in either order.
    m_busyKeys = keys;
    applyBusyKeys();
}

void AttachmentRow::rebuild()
{
    // Deleting a button also takes it out of the layout and ends its connections, so only the
    // stretch is left in the strip.
    qDeleteAll(m_buttons);
    m_buttons.clear();
    m_caption->setText(AttachmentRowContent::caption(m_message.attachments.size()));
    for (int i = 0; i < m_message.attachments.size(); ++i) {
        const IncomingAttachment &attachment = m_message.attachments[i];
        auto *button = new AttachmentButton(attachment, m_scroll->widget());
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        // Captures the position and looks the attachment up at the click; the check covers a list
        // that has become shorter.
        connect(button, &QAbstractButton::clicked, this, [this, i] {
            if (i < m_message.attachments.size())
                emit openRequested(m_message.attachments[i], m_message);
        });
        connect(button, &QWidget::customContextMenuRequested, this, [this, i, button](const QPoint &at) {
            QMenu *menu = contextMenuFor(i, this);
            // contextMenuFor() leaves the menu's lifetime to its caller; without this, closed
            // menus would pile up as children of the row.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(button->mapToGlobal(at));
        });
        m_row->insertWidget(m_row->count() - 1, button);
        button->show();
        m_buttons.append(button);
    }
    // The tallest button sets the height, since one without a size line is lower: 44 and 30 give
    // 44. With no attachments the strip collapses to 0.
    int height = 0;
    for (AttachmentButton *button : m_buttons)
        height = std::max(height, button->sizeHint().height());
    m_scroll->setFixedHeight(height);
    // New buttons start out idle, so the stored keys have to be applied again.
    applyBusyKeys();
}

void AttachmentRow::applyBusyKeys()
{
    for (int i = 0; i < m_buttons.size() && i < m_message.attachments.size(); ++i)
        m_buttons[i]->setBusy(AttachmentRowContent::isBusy(m_busyKeys, m_message, m_message.attachments[i]));
}

// A position out of range gives an empty menu, not null, so the caller can use the result
// unchecked.
QMenu *AttachmentRow::contextMenuFor(int position, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    if (position < 0 || position >= m_message.attachments.size())
        return menu;
    // Copies, unlike the position used for a click: the menu can stay open while the row moves to
    // another message, and its actions must still name the attachment it was opened for.
    const IncomingAttachment attachment = m_message.attachments[position];
    const MailMessage message = m_message;
    menu->addAction(QStringLiteral("Open Attachment"), this,
                    [this, attachment, message] { emit openRequested(attachment, message); });
    menu->addAction(QStringLiteral("Save Attachment As\u2026"), this,
                    [this, attachment, message] { emit saveRequested(attachment, message); });
    return menu;
}

} // namespace pelmar
