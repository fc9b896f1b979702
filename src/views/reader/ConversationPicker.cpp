// The conversation picker's title row, cards and highlight.
#include "views/reader/ConversationPicker.h"

#include "views/rows/MessageRowContent.h"
#include "views/shell/BusyIndicator.h"
#include "views/shell/ElidedLines.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>

#include <cmath>

namespace pelmar {

namespace {

constexpr int cardContentWidth = 210;
constexpr int cardInset = 10;

QFont scaledFont(const QFont &base, qreal factor, QFont::Weight weight)
{
    QFont font = base;
    // A font sized in pixels reports a point size of -1. Scaling that would be meaningless, so
    // such a font keeps its size and only takes the weight.
    if (base.pointSizeF() > 0)
        font.setPointSizeF(base.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

QColor secondaryOf(const QPalette &palette)
{
    QColor color = palette.color(QPalette::Text);
    // Secondary text is the palette's own text colour at 60% opacity, so it follows light and dark
    // palettes.
    color.setAlphaF(0.6f);
    return color;
}

} // namespace

QString ConversationPicker::cardDate(const QDateTime &receivedAt, const QLocale &locale)
{
    if (!receivedAt.isValid())
        return QString();
    // The day is taken after converting to local time, so a message received late in the evening
    // UTC can show the next day's date further east. The locale supplies the month name, while the
    // order of month and day is fixed.
    return locale.toString(receivedAt.toLocalTime().date(), QStringLiteral("MMM d")) + QLatin1Char(' ')
        + MessageRowContent::timeText(receivedAt, locale);
}

ConversationCard::ConversationCard(const MailMessage &message, QWidget *parent)
    : QAbstractButton(parent), m_message(message)
{
    setObjectName(QStringLiteral("conversationCard"));
    setAccessibleName(message.sender);
    setCursor(Qt::PointingHandCursor);
    // sizeHint() measures the font the card has here, including what it inherits from its parent,
    // so the parent has to be passed to the constructor.
    setFixedSize(sizeHint());
}

// The factors are relative to a 13 point base: at 13 points the sender is drawn at 10.5 and the
// small text at 10, and other base sizes scale in proportion.
QFont ConversationCard::senderFont() const { return scaledFont(font(), 10.5 / 13.0, QFont::DemiBold); }

QFont ConversationCard::smallFont() const { return scaledFont(font(), 10.0 / 13.0, QFont::Normal); }

void ConversationCard::setHighlighted(bool highlighted, const QColor &accent)
{
    m_highlighted = highlighted;
    m_accent = accent;
    update();
}

QString ConversationCard::senderText() const
{
    const QString date = ConversationPicker::cardDate(m_message.receivedAt.toQDateTime());
    const qreal dateWidth = QFontMetricsF(smallFont()).horizontalAdvance(date);
    // The sender gets what the date leaves, less a gap of 8: a date 70 wide leaves 210 - 70 - 8 =
    // 132. The lower bound keeps a very wide date from producing a negative width.
    return QFontMetricsF(senderFont()).elidedText(m_message.sender, Qt::ElideRight,
                                                  std::max<qreal>(0, cardContentWidth - dateWidth - 8));
}

QStringList ConversationCard::previewText() const
{
    // The limit of 2 goes with the two small lines sizeHint() reserves; change both together.
    return elidedLines(m_message.preview, smallFont(), cardContentWidth, 2);
}

QSize ConversationCard::sizeHint() const
{
    // Two preview lines are reserved even when the preview is shorter, so cards with the same font
    // are equally high. The gap of 4 is the one paintEvent() leaves under the first line. With
    // line heights of 13 and 12.5 this gives 13 + 4 + 25 = 42, and 62 with the insets.
    const qreal height = QFontMetricsF(senderFont()).height() + 4 + 2 * QFontMetricsF(smallFont()).height();
    return QSize(cardContentWidth + 2 * cardInset, int(std::ceil(height)) + 2 * cardInset);
}

void ConversationCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the outline, which is centred on the edge of the box, inside the
    // widget instead of being clipped.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor surface = palette().color(QPalette::Base);
    if (isDown())
        surface = surface.darker(106);
    QColor hairline = palette().color(QPalette::Text);
    hairline.setAlphaF(0.1f);
    painter.setPen(QPen(hairline, 0.75));
    painter.setBrush(surface);
    painter.drawRoundedRect(box, 11, 11);
    // The tint is a translucent second layer over the finished card, so the pressed shade still
    // shows through it.
    if (m_highlighted) {
        QColor tint = m_accent;
        tint.setAlphaF(0.16f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawRoundedRect(box, 11, 11);
    }

    const QRectF content = QRectF(rect()).adjusted(cardInset, cardInset, -cardInset, -cardInset);
    const QFontMetricsF senderMetrics(senderFont());
    const QFontMetricsF smallMetrics(smallFont());
    const QRectF firstLine(content.left(), content.top(), content.width(), senderMetrics.height());
    painter.setFont(senderFont());
    painter.setPen(palette().color(QPalette::Text));
    // Sender and date share one rectangle, aligned to opposite sides. They stay apart because
    // senderText() has already subtracted the date's width.
    painter.drawText(firstLine, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, senderText());
    painter.setFont(smallFont());
    painter.setPen(secondaryOf(palette()));
    painter.drawText(firstLine, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                     ConversationPicker::cardDate(m_message.receivedAt.toQDateTime()));
    qreal y = firstLine.bottom() + 4;
    for (const QString &line : previewText()) {
        painter.drawText(QRectF(content.left(), y, content.width(), smallMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += smallMetrics.height();
    }
}

ConversationPicker::ConversationPicker(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("conversationPicker"));
    // Vertically the picker never grows past its size hint, which leaves spare height to its
    // neighbours.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto *titleRow = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("Conversation"), this);
    title->setObjectName(QStringLiteral("conversationTitle"));
    title->setFont(scaledFont(font(), 10.5 / 13.0, QFont::DemiBold));
    QPalette secondary = title->palette();
    // A QLabel draws its text with WindowText, so that is the role to replace. The loading text
    // reuses this palette.
    secondary.setColor(QPalette::WindowText, secondaryOf(secondary));
    title->setPalette(secondary);
    titleRow->addWidget(title);
    m_loadingLine = new QWidget(this);
    m_loadingLine->setObjectName(QStringLiteral("conversationLoading"));
    auto *loading = new QHBoxLayout(m_loadingLine);
    loading->setContentsMargins(0, 0, 0, 0);
    loading->addWidget(new BusyIndicator(m_loadingLine));
    auto *loadingText = new QLabel(QStringLiteral("Loading complete thread\u2026"), m_loadingLine);
    loadingText->setFont(scaledFont(font(), 10.0 / 13.0, QFont::Normal));
    loadingText->setPalette(secondary);
    loading->addWidget(loadingText);
    m_loadingLine->hide();
    titleRow->addWidget(m_loadingLine);
    titleRow->addStretch(1);
    column->addLayout(titleRow);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("conversationCards"));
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
    // This trailing stretch keeps the cards to the left and stays the last item; rebuild() inserts
    // in front of it.
    m_row->addStretch(1);
    m_scroll->setWidget(strip);
    // A card's height depends on its font and not on its message, so a temporary empty card is
    // enough to measure the row before any messages arrive.
    m_scroll->setFixedHeight(ConversationCard(MailMessage{}, nullptr).sizeHint().height());
    column->addWidget(m_scroll);
}

void ConversationPicker::setMessages(const QList<MailMessage> &messages)
{
    // The reader hands the list over on every store change; rebuilding the same cards
    // would delete the one being clicked.
    if (messages == m_messages)
        return;
    m_messages = messages;
    rebuild();
}

void ConversationPicker::setSelectedMessageID(const std::optional<MessageKey> &message)
{
    m_selectedID = message;
    // With no selection every card loses its highlight. Until a valid accent is set, the palette's
    // highlight colour stands in.
    for (ConversationCard *card : m_cards)
        card->setHighlighted(m_selectedID && m_selectedID->matches(card->message()),
                             m_accent.isValid() ? m_accent : palette().color(QPalette::Highlight));
}

void ConversationPicker::setLoading(bool loading)
{
    m_loading = loading;
    // The flag is kept separately because a child's isVisible() is also false while the picker
    // itself is hidden.
    m_loadingLine->setVisible(loading);
}

void ConversationPicker::setAccentColor(const QColor &color)
{
    m_accent = color;
    // Cards hold their own copy of the accent, so the current selection is applied again to pass
    // the new colour on.
    setSelectedMessageID(m_selectedID);
}

void ConversationPicker::rebuild()
{
    // Deleting a card also takes it out of the layout, leaving just the stretch. Pointers obtained
    // from cards() are invalid from here on.
    qDeleteAll(m_cards);
    m_cards.clear();
    // In the order given: the picker never sorts.
    for (const MailMessage &message : m_messages) {
        auto *card = new ConversationCard(message, m_scroll->widget());
        connect(card, &QAbstractButton::clicked, this, [this, card] { emit messageChosen(card->message()); });
        // count() includes the stretch, so count() - 1 is the slot just before it: 0 for the first
        // card, 1 for the second.
        m_row->insertWidget(m_row->count() - 1, card, 0, Qt::AlignVCenter);
        // Shown now rather than on the layout's next pass, so the strip is whole at once.
        card->show();
        m_cards.append(card);
    }
    // New cards start without a highlight. Applying the stored selection here lets callers set
    // messages and selection in either order.
    setSelectedMessageID(m_selectedID);
}

} // namespace pelmar
