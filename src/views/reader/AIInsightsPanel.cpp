// The AI card.
#include "views/reader/AIInsightsPanel.h"

#include "views/reader/AIInsightsContent.h"
#include "views/shell/BusyIndicator.h"
#include "views/shell/Shell.h"

#include "stores/MailStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace pelmar {

namespace {

// Builds the AI card once and then only updates it. The constructor creates the widgets of all
// three middle rows and connects the store's AI signals to refresh(), which takes a new
// AIInsightsContent and sets texts, colours, visibility and enabled state from it. A click starts
// a coroutine on the store; its outcome returns through those signals, or for a draft through the
// store's compose mode, not through the panel. The panel therefore keeps no AI state besides the
// message it shows.
QLabel *plainLabel(QWidget *parent, const QString &objectName, qreal scale = 1.0, bool semibold = false)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    // The default format guesses, and would render a summary or action item that looks like HTML
    // as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    if (semibold)
        font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

QColor secondary(const QWidget *widget) { return widget->palette().color(QPalette::PlaceholderText); }

// Changes a copy of the label's own palette, so its other colour roles stay as they were.
void setTextColor(QLabel *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

AIInsightsPanel::AIInsightsPanel(MailStore &store, const MailMessage &message, QWidget *parent)
    : QWidget(parent), m_store(store), m_message(message)
{
    setObjectName(QStringLiteral("aiInsightsPanel"));
    // The card may shrink but does not grow past its size hint, so spare height goes to its
    // neighbours.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // Created without a parent, because it is passed to pelmarGlass() at the end and enters the
    // layout inside the result.
    m_content = new QWidget();
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    auto *titleRow = new QHBoxLayout();
    auto *sparkles = new QLabel(m_content);
    sparkles->setPixmap(PelmarIcons::icon(QStringLiteral("sparkles")).pixmap(16, 16));
    m_title = plainLabel(m_content, QStringLiteral("aiTitle"), 1.0, true);
    // Title and badge share one row with a stretch between them; without wrapping each keeps to a
    // single line.
    m_title->setWordWrap(false);
    m_title->setText(QStringLiteral("Pelmar AI"));
    m_badge = plainLabel(m_content, QStringLiteral("aiPriorityBadge"), 0.85, true);
    m_badge->setWordWrap(false);
    titleRow->addWidget(sparkles);
    titleRow->addWidget(m_title);
    titleRow->addStretch();
    titleRow->addWidget(m_badge);
    column->addLayout(titleRow);

    m_insights = new QWidget(m_content);
    auto *insights = new QVBoxLayout(m_insights);
    insights->setContentsMargins(0, 0, 0, 0);
    insights->setSpacing(8);
    m_summary = plainLabel(m_insights, QStringLiteral("aiSummary"));
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    insights->addWidget(m_summary);
    m_actionItems = new QWidget(m_insights);
    m_actionItems->setObjectName(QStringLiteral("aiActionItems"));
    m_actionItemsLayout = new QVBoxLayout(m_actionItems);
    m_actionItemsLayout->setContentsMargins(0, 0, 0, 0);
    m_actionItemsLayout->setSpacing(5);
    insights->addWidget(m_actionItems);
    m_reason = plainLabel(m_insights, QStringLiteral("aiPriorityReason"), 0.85);
    insights->addWidget(m_reason);
    column->addWidget(m_insights);

    m_onDemand = plainLabel(m_content, QStringLiteral("aiOnDemand"), 0.85);
    m_onDemand->setText(AIInsightsContent::onDemandText());
    column->addWidget(m_onDemand);
    m_setUp = new QWidget(m_content);
    m_setUp->setObjectName(QStringLiteral("aiSetUpRow"));
    auto *setUp = new QHBoxLayout(m_setUp);
    setUp->setContentsMargins(0, 0, 0, 0);
    QLabel *setUpText = plainLabel(m_setUp, QStringLiteral("aiSetUpText"), 0.85);
    setUpText->setText(AIInsightsContent::setUpText());
    auto *setUpLink = new QPushButton(QStringLiteral("Set Up AI"), m_setUp);
    setUpLink->setObjectName(QStringLiteral("setUpAIButton"));
    setUpLink->setFlat(true);
    setUpLink->setCursor(Qt::PointingHandCursor);
    connect(setUpLink, &QPushButton::clicked, this, &AIInsightsPanel::setUpAIRequested);
    setUp->addWidget(setUpText, 1);
    setUp->addWidget(setUpLink);
    column->addWidget(m_setUp);

    auto *buttons = new QHBoxLayout();
    m_analyze = new QPushButton(m_content);
    m_analyze->setObjectName(QStringLiteral("analyzeButton"));
    m_analyzeProgress = new BusyIndicator(m_content);
    m_analyzeProgress->setObjectName(QStringLiteral("analyzeProgress"));
    m_draftReply = new QPushButton(PelmarIcons::icon(QStringLiteral("wand.and.stars")), QStringLiteral("Draft Reply"),
                                   m_content);
    m_draftReply->setObjectName(QStringLiteral("draftReplyButton"));
    buttons->addWidget(m_analyze);
    buttons->addWidget(m_analyzeProgress);
    buttons->addWidget(m_draftReply);
    buttons->addStretch();
    column->addLayout(buttons);

    connect(m_analyze, &QPushButton::clicked, this, [this] {
        // The store and message are parameters, not captures: a coroutine copies its parameters
        // into its frame, while captures live in the lambda object, which is gone once the click
        // handler returns and the task is still suspended.
        auto run = [](MailStore *store, MailMessage message) -> QCoro::Task<void> {
            auto analysis = store->analyzeMessage(message, true, true);
            co_await analysis;
        };
        startTask(run(&m_store, m_message));
    });
    connect(m_draftReply, &QPushButton::clicked, this, [this] { startTask(draftReply(&m_store, m_message)); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pelmarGlass(m_content, 16, false));

    // These signals do not say which conversation changed, so refresh() also runs for others and
    // simply reads its own message's state again.
    for (auto signal : {&MailStore::aiInsightsByConversationChanged, &MailStore::aiProcessingConversationIDsChanged,
                        &MailStore::aiKeyIsConfiguredChanged})
        connect(&store, signal, this, &AIInsightsPanel::refresh);
    // Needed before the first show: until now "Analyze" has no text and none of the three middle
    // rows has been hidden.
    refresh();
}

// Static, with the message taken by value, so nothing here touches the panel: it may be deleted or
// switched to another message while the draft is being generated.
QCoro::Task<void> AIInsightsPanel::draftReply(MailStore *store, MailMessage message)
{
    // The store outlives every view, so the draft still opens after the reader moved on.
    auto drafting = store->generateDraftReply(message);
    const std::optional<QString> text = co_await drafting;
    // Only a missing result is ignored; an empty but present text still opens the composer.
    if (text)
        store->setComposeMode(ComposeMode::aiReply(message, *text));
}

void AIInsightsPanel::setMessage(const MailMessage &message)
{
    // Skipping an equal message loses nothing, since changes to its insights arrive through the
    // store's signals.
    if (message == m_message)
        return;
    m_message = message;
    refresh();
}

// Can be called at any time and repeatedly: it derives everything from one fresh snapshot, so the
// parts of the card cannot disagree with each other.
void AIInsightsPanel::refresh()
{
    const AIInsightsContent content = AIInsightsContent::from(m_store, m_message);
    setTextColor(m_title, accentColor(this));
    const auto badge = content.badgeText();
    m_badge->setVisible(badge.has_value());
    if (badge) {
        const QColor color = content.badgeColor(secondary(this));
        m_badge->setText(*badge);
        // HexArgb keeps the alpha, which the default name() drops; the background would otherwise
        // be as solid as the text. Medium priority gives #ffff9500 on about #29ff9500, as 0.16 *
        // 255 is roughly 41, or 0x29.
        m_badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: %2; border-radius: 9px;"
                                              " padding: 4px 9px; }")
                                   .arg(color.name(QColor::HexArgb),
                                        PelmarTheme::withOpacity(color, 0.16).name(QColor::HexArgb)));
    }
    // Exactly one of the three rows is visible, as each is compared with the same value.
    const AIInsightsContent::Middle middle = content.middle();
    m_insights->setVisible(middle == AIInsightsContent::Middle::insights);
    m_onDemand->setVisible(middle == AIInsightsContent::Middle::onDemand);
    m_setUp->setVisible(middle == AIInsightsContent::Middle::setUp);
    setTextColor(m_onDemand, secondary(this));
    // Without insights the labels keep their previous texts, which stay unseen because their
    // container was hidden above.
    if (content.insights) {
        m_summary->setText(content.insights->summary);
        // takeAt() only detaches the layout item and leaves the widget as a child, so both are
        // deleted. Without this, each refresh would add another heading and another set of rows
        // below the old ones.
        while (QLayoutItem *item = m_actionItemsLayout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        m_actionItems->setVisible(!content.insights->actionItems.isEmpty());
        if (!content.insights->actionItems.isEmpty()) {
            QLabel *heading = plainLabel(m_actionItems, QStringLiteral("aiActionItemsHeading"), 0.85, true);
            heading->setText(QStringLiteral("Action Items"));
            setTextColor(heading, secondary(this));
            m_actionItemsLayout->addWidget(heading);
            for (const QString &item : content.insights->actionItems) {
                auto *row = new QWidget(m_actionItems);
                auto *rowLayout = new QHBoxLayout(row);
                rowLayout->setContentsMargins(0, 0, 0, 0);
                auto *check = new QLabel(row);
                check->setPixmap(PelmarIcons::icon(QStringLiteral("checkmark.circle")).pixmap(14, 14));
                QLabel *text = plainLabel(row, QStringLiteral("aiActionItem"), 0.92);
                text->setText(item);
                // Top alignment keeps the mark beside the first line when a long item wraps.
                rowLayout->addWidget(check, 0, Qt::AlignTop);
                rowLayout->addWidget(text, 1);
                m_actionItemsLayout->addWidget(row);
            }
        }
        m_reason->setText(content.insights->priorityReason);
        setTextColor(m_reason, secondary(this));
    }
    // The indicator takes the button's place while the message is analyzed. buttonsEnabled() is
    // false then too, so "Draft Reply" stays visible but disabled until the analysis ends.
    m_analyze->setVisible(!content.busy);
    m_analyzeProgress->setVisible(content.busy);
    m_analyze->setIcon(PelmarIcons::icon(QStringLiteral("sparkles")));
    m_analyze->setText(content.analyzeTitle());
    m_analyze->setEnabled(content.buttonsEnabled());
    m_draftReply->setEnabled(content.buttonsEnabled());
}

} // namespace pelmar
