// The attachment row (caption, sizes, busy marks from job keys, click and menu actions)
// and the conversation picker (loading line, order, highlight, choice), offscreen.
#include "views/reader/AttachmentRow.h"
#include "views/reader/AttachmentRowContent.h"
#include "views/reader/ConversationPicker.h"

#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace pelmar;

namespace {

IncomingAttachment attachment(const QString &id, const QString &name, qint64 size)
{
    IncomingAttachment a;
    a.id = id;
    a.fileName = name;
    a.mimeType = QStringLiteral("application/octet-stream");
    a.size = size;
    return a;
}

MailMessage messageWith(QList<IncomingAttachment> attachments)
{
    MailMessage m;
    m.id = QStringLiteral("msg-1");
    m.accountID = QStringLiteral("acct@example.com");
    m.sender = QStringLiteral("Ann");
    m.attachments = std::move(attachments);
    return m;
}

// Only the day varies; the time is 9:30 local time. The account must equal the one in the
// MessageKey values used for selection, or no card would match.
MailMessage conversationMessage(const QString &id, const QString &sender, const QString &preview, int day)
{
    MailMessage m;
    m.id = id;
    m.accountID = QStringLiteral("acct");
    m.sender = sender;
    m.preview = preview;
    m.receivedAt = Date::fromQDateTime(QDateTime(QDate(2026, 4, day), QTime(9, 30)));
    return m;
}

// Creates the folder first, since saving an image does not create missing directories. mkpath also
// succeeds when the folder already exists. PELMAR_BINARY_DIR has to be a string literal, because
// it is joined to the next one at compile time.
QString screenshotPath(const QString &name)
{
    const QString folder = QStringLiteral(PELMAR_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name;
}

} // namespace

TEST(AttachmentRowContent, CaptionKeySizeAndTooltip)
{
    EXPECT_EQ(AttachmentRowContent::caption(1), QStringLiteral("1 Attachment"));
    EXPECT_EQ(AttachmentRowContent::caption(3), QStringLiteral("3 Attachments"));
    const MailMessage message = messageWith({attachment(QStringLiteral("a1"), QStringLiteral("x.pdf"), 1)});
    // The key joins account, message id and attachment id, so the same attachment id in another
    // message gives a different key.
    EXPECT_EQ(AttachmentRowContent::jobKey(message, message.attachments[0]), QStringLiteral("acct@example.com|msg-1|a1"));
    // A size of zero or less counts as unknown and gives no text, rather than "0 bytes" or a
    // negative number.
    EXPECT_TRUE(AttachmentRowContent::sizeText(0).isEmpty());
    EXPECT_TRUE(AttachmentRowContent::sizeText(-4).isEmpty());
    // 1,234,567 bytes round to 1.2 at one decimal. Passing the C locale fixes the decimal point
    // whatever the machine uses.
    EXPECT_EQ(AttachmentRowContent::sizeText(1234567, QLocale::c()), QStringLiteral("1.2 MB"));
    // The file name contains a "%1" of its own, which must come through unchanged instead of being
    // taken for a placeholder.
    EXPECT_EQ(AttachmentRowContent::toolTip(QStringLiteral("Plan %1.pdf")),
              QStringLiteral("Click to open Plan %1.pdf. Right-click to save it to a folder."));
}

TEST(AttachmentRow, BusyMarksFollowTheJobKeysAndClicksAskTheStore)
{
    // One attachment with a size, one with size zero that shows none, and one whose name is too
    // wide for its button.
    const MailMessage message = messageWith(
        {attachment(QStringLiteral("a1"), QStringLiteral("Quarterly report.pdf"), 1234567),
         attachment(QStringLiteral("a2"), QStringLiteral("empty.txt"), 0),
         attachment(QStringLiteral("a3"),
                    QStringLiteral("A very long attachment name that goes on and on and on past any sensible width.zip"),
                    42000)});
    AttachmentRow row;
    QSignalSpy opened(&row, &AttachmentRow::openRequested);
    QSignalSpy saved(&row, &AttachmentRow::saveRequested);
    row.setMessage(message);
    // The fixed width of 520 decides which names are shortened, so the ellipsis check below
    // depends on it.
    row.resize(520, row.sizeHint().height());
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));

    EXPECT_EQ(row.findChild<QLabel *>(QStringLiteral("attachmentCaption"))->text(), QStringLiteral("3 Attachments"));
    // These pointers are used again after both setBusyKeys calls, so a busy change must update the
    // existing buttons and not replace them. Only after the later setMessage are the buttons
    // fetched anew.
    const auto buttons = row.buttons();
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_FALSE(buttons[0]->sizeText().isEmpty());
    EXPECT_TRUE(buttons[1]->sizeText().isEmpty());
    // The shown name ends in an ellipsis (U+2026) once it does not fit.
    EXPECT_TRUE(buttons[2]->nameText().endsWith(QChar(0x2026)));
    EXPECT_EQ(buttons[0]->toolTip(), AttachmentRowContent::toolTip(QStringLiteral("Quarterly report.pdf")));

    // Only the key of the second attachment is busy; its neighbours must remain enabled.
    row.setBusyKeys({AttachmentRowContent::jobKey(message, message.attachments[1])});
    EXPECT_FALSE(buttons[0]->isBusy());
    EXPECT_TRUE(buttons[1]->isBusy());
    EXPECT_FALSE(buttons[1]->isEnabled());
    EXPECT_TRUE(buttons[2]->isEnabled());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&row));
    EXPECT_TRUE(row.grab().save(screenshotPath(QStringLiteral("attachment-row.png"))));

    // A busy button is disabled, so a click on it must ask for nothing.
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    EXPECT_EQ(opened.size(), 0);
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    // The signal carries both the attachment and its message, in that order, since an attachment
    // id alone does not say which mail it belongs to.
    EXPECT_EQ(opened.first().at(0).value<IncomingAttachment>().id, QStringLiteral("a1"));
    EXPECT_EQ(opened.first().at(1).value<MailMessage>().id, QStringLiteral("msg-1"));

    // The set passed replaces the previous one: an empty set ends the busy state of every button.
    row.setBusyKeys({});
    EXPECT_TRUE(buttons[1]->isEnabled());
    EXPECT_FALSE(buttons[1]->isBusy());

    // Made without a parent, so the test owns the menu and the unique_ptr deletes it. Index 2 is
    // the attachment "a3".
    std::unique_ptr<QMenu> menu(row.contextMenuFor(2, nullptr));
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Open Attachment"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("Save Attachment As\u2026"));
    // The actions are triggered directly, because running the menu would block until somebody
    // closed it.
    actions[1]->trigger();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first().at(0).value<IncomingAttachment>().id, QStringLiteral("a3"));
    actions[0]->trigger();
    // The earlier click and this action make two: the menu entry and the click share one signal.
    EXPECT_EQ(opened.size(), 2);

    // Names are text, never markup.
    row.setMessage(messageWith({attachment(QStringLiteral("only"), QStringLiteral("<b>bold</b><img src=x>.png"), 10)}));
    EXPECT_EQ(row.findChild<QLabel *>(QStringLiteral("attachmentCaption"))->text(), QStringLiteral("1 Attachment"));
    // A new message replaces the three old buttons instead of adding to them.
    ASSERT_EQ(row.buttons().size(), 1);
    EXPECT_EQ(row.buttons().first()->nameText(), QStringLiteral("<b>bold</b><img src=x>.png"));
    // A QLabel left at its default format guesses whether its text is markup and would render the
    // tags of this name, so plain text must be set explicitly.
    EXPECT_EQ(row.buttons().first()->findChildren<QLabel *>().first()->textFormat(), Qt::PlainText);
}

TEST(ConversationPicker, LoadingLineOrderHighlightAndChoice)
{
    ConversationPicker picker;
    picker.resize(600, picker.sizeHint().height());
    QSignalSpy chosen(&picker, &ConversationPicker::messageChosen);
    // Loading is set before the picker is first shown, so the line must be there with no cards
    // yet.
    picker.setLoading(true);
    picker.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
    auto *loading = picker.findChild<QWidget *>(QStringLiteral("conversationLoading"));
    ASSERT_NE(loading, nullptr);
    EXPECT_TRUE(loading->isVisible());
    EXPECT_TRUE(picker.cards().isEmpty());

    // The days run 3, 1, 2, which is neither ascending nor descending, so a picker that sorted its
    // messages would fail the order checks below. The second message has an overlong sender and
    // preview to force shortening.
    const QList<MailMessage> messages{
        conversationMessage(QStringLiteral("m3"), QStringLiteral("Carol"), QStringLiteral("Latest reply"), 3),
        conversationMessage(QStringLiteral("m1"),
                            QStringLiteral("Somebody With An Extraordinarily Long Display Name Indeed"),
                            QString(QStringLiteral("A preview long enough to need more than two lines in the card. ")).repeated(3), 1),
        conversationMessage(QStringLiteral("m2"), QStringLiteral("Bob"), QStringLiteral("Middle"), 2)};
    picker.setMessages(messages);
    // The selection is a pair of account and message id, and it is set here while the picker is
    // still loading.
    picker.setSelectedMessageID(MessageKey{QStringLiteral("acct"), QStringLiteral("m1")});
    picker.setLoading(false);
    EXPECT_FALSE(loading->isVisible());

    const auto cards = picker.cards();
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards[0]->message().id, QStringLiteral("m3"));
    EXPECT_EQ(cards[1]->message().id, QStringLiteral("m1"));
    EXPECT_EQ(cards[2]->message().id, QStringLiteral("m2"));
    EXPECT_FALSE(cards[0]->isHighlighted());
    EXPECT_TRUE(cards[1]->isHighlighted());
    EXPECT_TRUE(cards[1]->senderText().endsWith(QChar(0x2026)));
    // The preview is held to two lines, and the ellipsis ends the second one when text is left
    // over.
    EXPECT_EQ(cards[1]->previewText().size(), 2);
    EXPECT_TRUE(cards[1]->previewText().last().endsWith(QChar(0x2026)));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&picker));
    // Lay out what the new cards asked for, as the next event loop pass would.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_TRUE(picker.grab().save(screenshotPath(QStringLiteral("conversation-picker.png"))));

    // The highlighted card can be chosen again.
    QTest::mouseClick(cards[1], Qt::LeftButton);
    QTest::mouseClick(cards[1], Qt::LeftButton);
    QTest::mouseClick(cards[2], Qt::LeftButton);
    // Three clicks give three signals, including the repeated click on the highlighted card.
    ASSERT_EQ(chosen.size(), 3);
    EXPECT_EQ(chosen[0].first().value<MailMessage>().id, QStringLiteral("m1"));
    EXPECT_EQ(chosen[1].first().value<MailMessage>().id, QStringLiteral("m1"));
    EXPECT_EQ(chosen[2].first().value<MailMessage>().id, QStringLiteral("m2"));
    // Choosing does not move the highlight: that is the reader's call.
    EXPECT_TRUE(cards[1]->isHighlighted());

    // An id that matches no card must clear the previous highlight on "m1" and not leave it
    // standing.
    picker.setSelectedMessageID(MessageKey{QStringLiteral("acct"), QStringLiteral("not-in-thread")});
    for (ConversationCard *card : picker.cards())
        EXPECT_FALSE(card->isHighlighted());
}

TEST(ConversationPicker, CardDateHasNoYear)
{
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    // The locale is passed in, so the result does not follow the machine's settings; 16:45 must
    // appear as 4:45 PM.
    const QDateTime when(QDate(2024, 11, 5), QTime(16, 45));
    const QString text = ConversationPicker::cardDate(when, us);
    EXPECT_EQ(text, QStringLiteral("Nov 5 4:45 PM"));
    EXPECT_FALSE(text.contains(u"2024"));
}
