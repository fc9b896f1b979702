// The reader.
#include "views/reader/MessageDetailView.h"

#include "views/reader/AIInsightsPanel.h"
#include "views/reader/ConversationPicker.h"
#include "views/reader/MessageActionButtons.h"
#include "views/reader/MessageBodyPanel.h"
#include "views/shell/ContextualHintBanner.h"
#include "views/shell/ElidedLabel.h"
#include "views/shell/PlainToolTip.h"
#include "views/shell/Shell.h"

#include "stores/MailStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace pelmar {

// Builds the reader's widgets once and refills them from the model afterwards. The constructor
// stacks a placeholder page and a conversation page, gives the message-bound children an empty
// message and finishes with a first refresh(). From then on the model's changed() runs refresh(),
// which fills the header from the selected message and the lower part from the displayed one.
// Picker choices travel the other way, into the model, and come back through the same signal. Show
// and hide events switch the model on and off, and that decides when a message is opened.
MessageDetailView::MessageDetailView(MailStore &store, QWidget *parent)
    : QWidget(parent), m_store(store), m_model(store)
{
    setObjectName(QStringLiteral("messageDetailView"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);

    m_placeholder = new ContentUnavailableView(QStringLiteral("Choose a conversation"), QStringLiteral("envelope.open"),
                                               QStringLiteral("Select a conversation from the message list to read it here."),
                                               m_stack);
    m_placeholder->setObjectName(QStringLiteral("chooseConversationView"));
    m_stack->addWidget(m_placeholder);

    m_conversation = new QWidget(m_stack);
    m_conversation->setObjectName(QStringLiteral("conversationColumn"));
    auto *column = new QVBoxLayout(m_conversation);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);

    // Header card.
    auto *header = new QWidget();
    auto *headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(18, 18, 18, 18);
    headerColumn->setSpacing(12);
    auto *firstRow = new QHBoxLayout();
    m_subject = new ElidedLabel(header);
    m_subject->setObjectName(QStringLiteral("conversationSubject"));
    QFont subjectFont = m_subject->font();
    subjectFont.setPixelSize(27);
    subjectFont.setBold(true);
    m_subject->setFont(subjectFont);
    m_subject->setMinimumWidth(40);
    // Ignored takes the label's width hint out of the layout, so a long subject cannot widen the
    // column; the minimum width above keeps a little of it visible.
    m_subject->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    firstRow->addWidget(m_subject, 1, Qt::AlignBaseline);
    m_accountBadge = new QWidget(header);
    m_accountBadge->setObjectName(QStringLiteral("accountBadge"));
    auto *badge = new QHBoxLayout(m_accountBadge);
    badge->setContentsMargins(10, 6, 10, 6);
    badge->setSpacing(5);
    auto *badgeIcon = new QLabel(m_accountBadge);
    badgeIcon->setPixmap(PelmarIcons::icon(QStringLiteral("person.crop.circle")).pixmap(14, 14));
    m_accountBadgeText = new QLabel(m_accountBadge);
    m_accountBadgeText->setObjectName(QStringLiteral("accountBadgeText"));
    // The account name is free text. With the label's default format, a name that looks like
    // markup, such as "<b>Work</b>", would be rendered instead of shown as written.
    m_accountBadgeText->setTextFormat(Qt::PlainText);
    QFont caption = m_accountBadgeText->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    // A separate copy, because the plain caption font is used again for the message count.
    QFont captionSemibold = caption;
    captionSemibold.setWeight(QFont::DemiBold);
    m_accountBadgeText->setFont(captionSemibold);
    m_accountBadgeText->setForegroundRole(QPalette::PlaceholderText);
    badge->addWidget(badgeIcon);
    badge->addWidget(m_accountBadgeText);
    // The selector names the object, so the background does not spread to the icon and text inside
    // the badge. HexArgb keeps the alpha in the colour string; the default form of name() would
    // drop it and paint the badge opaque.
    m_accountBadge->setStyleSheet(QStringLiteral("QWidget#accountBadge { background-color: %1; border-radius: 12px; }")
                                      .arg(PelmarTheme::withOpacity(palette().color(QPalette::WindowText), 0.08)
                                               .name(QColor::HexArgb)));
    firstRow->addWidget(m_accountBadge, 0, Qt::AlignVCenter);
    headerColumn->addLayout(firstRow);
    auto *second = new QVBoxLayout();
    second->setSpacing(8);
    auto *countRow = new QHBoxLayout();
    countRow->setSpacing(5);
    m_countIcon = new QLabel(header);
    m_count = new QLabel(header);
    m_count->setObjectName(QStringLiteral("conversationCount"));
    m_count->setTextFormat(Qt::PlainText);
    m_count->setFont(caption);
    m_count->setForegroundRole(QPalette::PlaceholderText);
    countRow->addWidget(m_countIcon);
    countRow->addWidget(m_count);
    countRow->addStretch();
    second->addLayout(countRow);
    // The empty message is a placeholder that refresh() replaces before the conversation page is
    // put on show.
    m_headerActions = new MessageActionButtons(store, MailMessage(), header);
    m_headerActions->setObjectName(QStringLiteral("headerActions"));
    second->addWidget(m_headerActions);
    headerColumn->addLayout(second);
    // The column receives the widget pelmarGlass returns, not the header itself, so later layout
    // changes to the card have to go through that widget.
    column->addWidget(pelmarGlass(header, 20, false));

    column->addWidget(new ContextualHintBanner(
        {PelmarHint::messageActions, PelmarHint::attachmentsAndLinks, PelmarHint::artificialIntelligence},
        store.defaults(), m_conversation));

    m_picker = new ConversationPicker(m_conversation);
    m_picker->setObjectName(QStringLiteral("conversationPicker"));
    // The choice goes to the model alone. The picker's highlight is then set by refresh(), so it
    // follows the model's focus and not the click.
    connect(m_picker, &ConversationPicker::messageChosen, this,
            [this](const MailMessage &message) { m_model.choose(message); });
    column->addWidget(m_picker);

    // One container for the displayed message's widgets, so that refresh() can show or hide them
    // with a single call.
    m_displayed = new QWidget(m_conversation);
    auto *displayed = new QVBoxLayout(m_displayed);
    displayed->setContentsMargins(0, 0, 0, 0);
    displayed->setSpacing(12);
    m_insights = new AIInsightsPanel(store, MailMessage(), m_displayed);
    connect(m_insights, &AIInsightsPanel::setUpAIRequested, this, &MessageDetailView::setUpAIRequested);
    displayed->addWidget(m_insights);
    m_body = new MessageBodyPanel(store, MailMessage(), m_displayed);
    // The stretch gives the body the spare height, while the insights card and the action bar keep
    // their own.
    displayed->addWidget(m_body, 1);
    m_bodyActions = new MessageActionButtons(store, MailMessage(), m_displayed);
    m_bodyActions->setObjectName(QStringLiteral("bodyActions"));
    displayed->addWidget(m_bodyActions);
    column->addWidget(m_displayed, 1);
    m_stack->addWidget(m_conversation);

    connect(&m_model, &MessageDetailModel::changed, this, &MessageDetailView::refresh);
    // Fills the page from whatever the store already holds. It marks nothing read, because the
    // model stays inactive until the first show event.
    refresh();
}

MessageDetailView::~MessageDetailView() = default;

void MessageDetailView::refresh()
{
    const auto selected = m_model.selectedMessage();
    // Without a selection the conversation page is left as it was and merely covered; the next
    // selected message overwrites its contents.
    if (!selected) {
        m_stack->setCurrentWidget(m_placeholder);
        return;
    }
    m_stack->setCurrentWidget(m_conversation);
    m_subject->setFullText(selected->subject);
    m_subject->setToolTip(plainToolTip(selected->subject));
    const auto badge = m_model.accountBadge();
    // Visibility is set on each pass, since the badge comes and goes with the unified inbox. The
    // text is written only when there is a badge to show.
    m_accountBadge->setVisible(badge.has_value());
    if (badge) {
        m_accountBadgeText->setText(badge->displayName);
        m_accountBadge->setToolTip(plainToolTip(badge->email));
    }
    m_countIcon->setPixmap(PelmarIcons::icon(m_model.conversationCountSymbol()).pixmap(14, 14));
    m_count->setText(m_model.conversationCountText());
    // This bar acts on the selected message and the lower bar on the displayed one: with A
    // selected and B chosen in the picker, the header stays on A while the lower bar works on B.
    m_headerActions->setMessage(*selected);

    m_picker->setVisible(m_model.showsPicker());
    // Read again on each refresh, so the picker takes up a changed accent colour at the next one.
    m_picker->setAccentColor(accentColor(this));
    m_picker->setMessages(m_store.conversationMessages());
    m_picker->setSelectedMessageID(m_model.pickerSelectedID());
    m_picker->setLoading(m_store.isLoadingConversation());

    // With a message selected there is a result here, because displayedMessage() ends by falling
    // back to the selected message, even before the conversation has loaded.
    const auto displayed = m_model.displayedMessage();
    m_displayed->setVisible(displayed.has_value());
    if (displayed) {
        m_insights->setMessage(*displayed);
        m_body->setMessage(*displayed);
        m_bodyActions->setMessage(*displayed);
    }
}

void MessageDetailView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Opens the selected message and triggers a refresh() within this call. Qt can send further
    // show events, for instance when a window is restored; setActive() ignores those that change
    // nothing.
    m_model.setActive(true);
}

void MessageDetailView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Cancels a running open. No changed() follows, so no refresh() happens while the widget is
    // being hidden.
    m_model.setActive(false);
}

} // namespace pelmar
