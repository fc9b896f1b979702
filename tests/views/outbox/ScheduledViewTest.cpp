// The scheduled list over a real store: its two sections for the selected account in the
// store's order, their empty texts, the rows' lines and date format in the locale, and
// cancelling from the context menu with the saved lists afterwards.
#include "OutboxTestSupport.h"

#include "views/outbox/ScheduledView.h"

#include <QListView>
#include <QTest>
#include <QTimeZone>

namespace pelmar::test {
namespace {

using Kind = ScheduledListModel::RowKind;

// Fixture for the scheduled list, built on a store that holds mail of two accounts. The two makers
// fill in records whose times all come from at(), and a test hands them to the store and opens a
// ScheduledView on it. rows() and rowOf() then read the view's model, while saved() reads the
// harness defaults directly, so what the view shows, what the store holds and what was written can
// be checked apart from each other.
class ScheduledTest : public OutboxFixture
{
protected:
    // Each call draws a new id, so two messages with the same time, such as the two ties at 300
    // seconds, remain separate records. The account defaults to imapID; pass googleID for mail
    // that must be filtered out.
    ScheduledMessage scheduled(const QString &subject, double inSeconds, const QString &account = imapID)
    {
        ScheduledMessage s;
        s.id = QUuid::createUuid();
        s.accountID = account;
        s.message.to = QStringLiteral("ann@example.com");
        s.message.subject = subject;
        s.sendAt = at(inSeconds);
        s.createdAt = at(0);
        return s;
    }
    // The sample message is assigned whole before its subject is replaced; the other way round the
    // sample would overwrite the subject.
    FollowUpReminder reminder(const QString &messageID, const QString &subject, double inSeconds,
                              const QString &account = imapID)
    {
        FollowUpReminder r;
        r.message = sampleMessage(account, messageID, 1'000'000);
        r.message.subject = subject;
        r.remindAt = at(inSeconds);
        return r;
    }
    // Each row as "kind:title", items' lines after " / ".
    static QStringList rows(const ScheduledView &view)
    {
        QStringList result;
        for (const ScheduledListModel::Row &row : view.model().rows()) {
            // Indexed by the numeric value of the row kind, so the order here must match the order
            // of RowKind. A new kind needs an entry as well, or the index runs past the end.
            static const char *names[] = {"header", "empty", "send", "remind"};
            QString text = QLatin1String(names[int(row.kind)]) + QLatin1Char(':') + row.title;
            // Only the first line of a scheduled message is added. Its date line and the lines of
            // a reminder stay out of the text and are compared separately.
            if (row.kind == Kind::scheduled)
                text += QStringLiteral(" / ") + row.lines.first();
            result.append(text);
        }
        return result;
    }
    // Decodes the stored bytes instead of asking the store, so a change that was made in memory
    // but not written shows up. A missing key gives an empty list. The caller must name T, since
    // it appears only in the return type.
    template <typename T>
    QList<T> saved(const QString &key) const
    {
        const auto data = harness.defaults->data(key);
        return data ? json::decode<QList<T>>(*data) : QList<T>();
    }
    // Looks at item rows only, so a header or an empty text with the same words cannot match. The
    // first hit wins, which means titles must be unique within a test. The result -1 also serves
    // as the check that a row has gone.
    int rowOf(const ScheduledView &view, const QString &title) const
    {
        const auto &all = view.model().rows();
        for (int i = 0; i < all.size(); ++i) {
            if ((all[i].kind == Kind::scheduled || all[i].kind == Kind::reminder) && all[i].title == title)
                return i;
        }
        return -1;
    }
};

TEST_F(ScheduledTest, TwoSectionsOfTheSelectedAccountInTheStoresOrder)
{
    // With neither subject nor recipient, this row must show the "(No subject)" text and a bare
    // "To: ".
    ScheduledMessage untitled = scheduled(QString(), 600);
    untitled.message.to.clear();
    // The two ties share a time and must come out in the order given here. "Elsewhere" belongs to
    // the other account and must be missing from the first listing.
    store->setScheduledMessages({scheduled(QStringLiteral("First"), 60), scheduled(QStringLiteral("Tie 1"), 300),
                                 scheduled(QStringLiteral("Tie 2"), 300),
                                 scheduled(QStringLiteral("Elsewhere"), 120, googleID), untitled});
    // The first reminder has no subject. Unlike a scheduled message it gets no replacement text,
    // so its row is just "remind:".
    store->setFollowUpReminders({reminder(QStringLiteral("m1"), QString(), 30),
                                 reminder(QStringLiteral("m2"), QStringLiteral("Check in"), 90),
                                 reminder(QStringLiteral("m3"), QStringLiteral("Theirs"), 100, googleID)});
    ScheduledView view(*store);
    view.resize(390, 600);
    view.show();
    EXPECT_EQ(view.navigationTitle(), QStringLiteral("Scheduled"));
    EXPECT_EQ(rows(view), (QStringList{
                              QStringLiteral("header:Scheduled Send"),
                              QStringLiteral("send:First / To: ann@example.com"),
                              QStringLiteral("send:Tie 1 / To: ann@example.com"),
                              QStringLiteral("send:Tie 2 / To: ann@example.com"),
                              QStringLiteral("send:(No subject) / To: "),
                              QStringLiteral("header:Follow-up Reminders"),
                              QStringLiteral("remind:"),
                              QStringLiteral("remind:Check in"),
                          }));
    const ScheduledListModel::Row first = view.model().rows().at(1);
    EXPECT_EQ(first.lines.at(1), QStringLiteral("Sends ") + ScheduledListModel::formatDate(at(60)));
    EXPECT_EQ(view.model().rows().at(7).lines, QStringList{QStringLiteral("Remind ") + ScheduledListModel::formatDate(at(90))});

    // A primary click selects and does nothing.
    QListView *list = view.listView();
    // visualRect is in viewport coordinates, so the click goes to the viewport and not to the list
    // itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 0)).center());
    // Five counts the other account's message too, since the store keeps all accounts together.
    EXPECT_EQ(store->scheduledMessages().size(), 5);
    EXPECT_FALSE(store->composeMode().has_value());

    // The rows are read straight after the switch without running the event loop, so the model
    // must already be rebuilt when the setter returns.
    store->setSelectedAccountID(googleID);
    EXPECT_EQ(rows(view), (QStringList{QStringLiteral("header:Scheduled Send"),
                                       QStringLiteral("send:Elsewhere / To: ann@example.com"),
                                       QStringLiteral("header:Follow-up Reminders"), QStringLiteral("remind:Theirs")}));

    // With no account selected each section keeps its header and gets one empty text, although the
    // store still holds every item.
    store->setSelectedAccountID(std::nullopt);
    EXPECT_EQ(rows(view), (QStringList{QStringLiteral("header:Scheduled Send"),
                                       QStringLiteral("empty:No messages are scheduled for this account."),
                                       QStringLiteral("header:Follow-up Reminders"),
                                       QStringLiteral("empty:No follow-up reminders are scheduled.")}));
    EXPECT_EQ(view.navigationTitle(), QStringLiteral("Scheduled"));
    EXPECT_EQ(view.contextMenuForRow(0), nullptr);
    EXPECT_EQ(view.contextMenuForRow(1), nullptr);
}

TEST_F(ScheduledTest, DatesUseTheLocalesAbbreviatedDateAndShortTime)
{
    // An afternoon time tells a 12-hour clock from a 24-hour one: 14:05 is 2:05 PM.
    const Date date = Date::fromQDateTime(QDateTime(QDate(2026, 12, 16), QTime(14, 5), Qt::UTC));
    const QTimeZone utc = QTimeZone::utc();
    // Locale data may put a narrow no-break space (U+202F) before PM; turning it into a plain
    // space lets either form pass. The text is taken by value because replace edits it in place.
    auto normalized = [](QString text) { return text.replace(QChar(0x202F), QLatin1Char(' ')); };
    EXPECT_EQ(normalized(ScheduledListModel::formatDate(date, QLocale(QLocale::English, QLocale::UnitedStates), utc)),
              QStringLiteral("Dec 16, 2026 2:05 PM"));
    EXPECT_EQ(ScheduledListModel::formatDate(date, QLocale(QLocale::German, QLocale::Germany), utc),
              QStringLiteral("16. Dez. 2026 14:05"));
    EXPECT_EQ(ScheduledListModel::formatDate(date, QLocale::c(), utc), QStringLiteral("16 Dec 2026 14:05"));
    // Tokyo is nine hours ahead, so 14:05 UTC is 23:05 there, still on the 16th. The first 12
    // characters are exactly "Dec 16, 2026"; the time is left out of the comparison.
    EXPECT_EQ(ScheduledListModel::formatDate(date, QLocale(QLocale::English, QLocale::UnitedStates),
                                             QTimeZone(QByteArrayLiteral("Asia/Tokyo")))
                  .left(12),
              QStringLiteral("Dec 16, 2026"));
}

TEST_F(ScheduledTest, CancellingRemovesAtOnceAndSavesTheLists)
{
    const ScheduledMessage keep = scheduled(QStringLiteral("Keep"), 60);
    const ScheduledMessage drop = scheduled(QStringLiteral("Drop"), 120);
    const ScheduledMessage theirs = scheduled(QStringLiteral("Theirs"), 30, googleID);
    const FollowUpReminder stays = reminder(QStringLiteral("m1"), QStringLiteral("Stays"), 60);
    const FollowUpReminder goes = reminder(QStringLiteral("m2"), QStringLiteral("Goes"), 90);
    const FollowUpReminder other = reminder(QStringLiteral("m2"), QStringLiteral("Other account"), 95, googleID);
    // The lists compared below must keep this order, with the other account's message first.
    store->setScheduledMessages({theirs, keep, drop});
    store->setFollowUpReminders({stays, goes, other});
    ScheduledView view(*store);

    QMenu *menu = view.contextMenuForRow(rowOf(view, QStringLiteral("Drop")));
    ASSERT_NE(menu, nullptr);
    // The whole list is compared, so a second menu entry would fail here.
    EXPECT_EQ(menuTexts(menu), QStringList{QStringLiteral("!Cancel Scheduled Send")});
    choose(menu, QStringLiteral("Cancel Scheduled Send"));
    EXPECT_EQ(rowOf(view, QStringLiteral("Drop")), -1);
    EXPECT_EQ(store->scheduledMessages(), (QList<ScheduledMessage>{theirs, keep}));
    // The saved list covers all accounts: cancelling in one must write the other's message back
    // unchanged.
    EXPECT_EQ(saved<ScheduledMessage>(QStringLiteral("scheduledMessages.v1")), (QList<ScheduledMessage>{theirs, keep}));

    menu = view.contextMenuForRow(rowOf(view, QStringLiteral("Goes")));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menuTexts(menu), QStringList{QStringLiteral("!Cancel Reminder")});
    choose(menu, QStringLiteral("Cancel Reminder"));
    EXPECT_EQ(rowOf(view, QStringLiteral("Goes")), -1);
    // The same message id in another account is another reminder and stays.
    EXPECT_EQ(store->followUpReminders(), (QList<FollowUpReminder>{stays, other}));
    EXPECT_EQ(saved<FollowUpReminder>(QStringLiteral("followUpReminders.v1")),
              (QList<FollowUpReminder>{stays, other}));

    // Cancelling what the store no longer holds changes nothing.
    menu = view.contextMenuForRow(rowOf(view, QStringLiteral("Keep")));
    // The menu is built while "Keep" is still listed and used only after the store has dropped it,
    // so its action refers to a message that is gone.
    store->setScheduledMessages({theirs});
    choose(menu, QStringLiteral("Cancel Scheduled Send"));
    EXPECT_EQ(store->scheduledMessages(), QList<ScheduledMessage>{theirs});
}

} // namespace
} // namespace pelmar::test
