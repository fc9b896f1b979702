// The drafts list over a real store: the account's drafts newest first with equal times in
// stored order, the card texts and their substitutes, relative dates and attachment counts
// in the locale, opening and deleting through the store, and the empty state and title.
#include "OutboxTestSupport.h"

#include "views/outbox/DraftsView.h"

#include <QFile>
#include <QDir>
#include <QListView>
#include <QStackedWidget>
#include <QTest>

namespace pelmar::test {
namespace {

// Checks the drafts list against a real store whose time comes from a fake clock. Tests put drafts
// in with setDrafts, then read the rows back from the view's model or act on them by click and
// context menu, and look at the composer mode, the error message and the saved file. The card
// texts are checked directly on the model's static functions, without a view. Deleting is the one
// action that ends in the background, so that test has to wait for writes.
class DraftsTest : public OutboxFixture
{
protected:
    // The age is turned into seconds before the fake clock's now: 90 minutes gives at(-5400). Both
    // dates start equal, and each draft gets a fresh id, so drafts with the same subject stay
    // distinct.
    MailDraft draft(const QString &subject, double minutesAgo, const QString &account = imapID)
    {
        MailDraft d;
        d.id = QUuid::createUuid();
        d.accountID = account;
        d.to = QStringLiteral("ann@example.com, bo@example.com");
        d.subject = subject;
        d.bodyPreview = QStringLiteral("Preview of ") + subject;
        d.createdAt = at(-minutesAgo * 60);
        d.updatedAt = d.createdAt;
        return d;
    }
    // Subjects in the model's row order, which is what the ordering checks compare.
    QStringList subjects(const DraftsView &view) const
    {
        QStringList result;
        for (const MailDraft &d : view.model().rows())
            result.append(d.subject);
        return result;
    }
    QString page(const DraftsView &view) const
    {
        return view.findChild<QStackedWidget *>()->currentWidget()->objectName();
    }
};

TEST_F(DraftsTest, ListsTheAccountsDraftsNewestFirstAndFollowsTheStore)
{
    const MailDraft older = draft(QStringLiteral("Older"), 90);
    const MailDraft tieA = draft(QStringLiteral("Tie A"), 5);
    const MailDraft tieB = draft(QStringLiteral("Tie B"), 5);
    // The newest of the four, so it would lead the list if the account filter let it through.
    const MailDraft elsewhere = draft(QStringLiteral("Elsewhere"), 1, googleID);
    // The two ties stand in stored order with another account's draft between them, so the sort
    // has to keep equal times in the order they were given.
    store->setDrafts({older, tieA, elsewhere, tieB});

    DraftsView view(*store);
    view.resize(390, 600);
    view.show();
    EXPECT_EQ(subjects(view), (QStringList{QStringLiteral("Tie A"), QStringLiteral("Tie B"), QStringLiteral("Older")}));
    EXPECT_EQ(view.navigationTitle(), QStringLiteral("Drafts \u2014 me@x.example"));
    EXPECT_EQ(page(view), QStringLiteral("draftsList"));

    // A draft saved again takes the top.
    MailDraft resaved = older;
    // Only updatedAt moves, while createdAt stays 90 minutes back. Reaching the top therefore
    // proves that the list sorts by the last save.
    resaved.updatedAt = at(0);
    store->setDrafts({resaved, tieA, elsewhere, tieB});
    EXPECT_EQ(subjects(view).first(), QStringLiteral("Older"));

    store->setSelectedAccountID(googleID);
    EXPECT_EQ(subjects(view), QStringList{QStringLiteral("Elsewhere")});

    // No selection: empty even though other accounts have drafts.
    store->setSelectedAccountID(std::nullopt);
    EXPECT_EQ(page(view), QStringLiteral("draftsEmpty"));
    EXPECT_EQ(view.navigationTitle(), QStringLiteral("Drafts"));

    // An id that names no account: plain title, its drafts listed, opening one reports.
    const MailDraft orphan = draft(QStringLiteral("Orphan"), 1, QStringLiteral("imap:gone@x.example"));
    store->setDrafts({orphan});
    store->setSelectedAccountID(orphan.accountID);
    EXPECT_EQ(view.navigationTitle(), QStringLiteral("Drafts"));
    // Must hold before the click below, which aims at row 0.
    ASSERT_EQ(subjects(view), QStringList{QStringLiteral("Orphan")});
    QListView *list = view.listView();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
    EXPECT_EQ(store->errorMessage(), QStringLiteral("The email account for this draft is no longer available."));
    // The failed opening leaves no composer behind and does not drop the draft from the list.
    EXPECT_FALSE(store->composeMode().has_value());
    EXPECT_EQ(subjects(view), QStringList{QStringLiteral("Orphan")});
}

TEST_F(DraftsTest, CardTextsAndTheirSubstitutes)
{
    MailDraft blank = draft(QString(), 0);
    blank.to.clear();
    // The helper builds the preview from the subject, so even an empty subject leaves "Preview of
    // " there until it is cleared.
    blank.bodyPreview.clear();
    EXPECT_EQ(DraftsListModel::toLine(blank), QStringLiteral("No recipients"));
    EXPECT_EQ(DraftsListModel::subjectLine(blank), QStringLiteral("No subject"));
    EXPECT_EQ(DraftsListModel::previewLine(blank), QStringLiteral("Empty message"));
    EXPECT_EQ(DraftsListModel::toLine(draft(QStringLiteral("S"), 0)),
              QStringLiteral("To: ann@example.com, bo@example.com"));

    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    // No attachments gives an empty text rather than "0 attachments".
    EXPECT_EQ(DraftsListModel::attachmentText(0, english), QString());
    EXPECT_EQ(DraftsListModel::attachmentText(1, english), QStringLiteral("1 attachment"));
    EXPECT_EQ(DraftsListModel::attachmentText(2, english), QStringLiteral("2 attachments"));
    // The locale decides the digit grouping alone: 1200 becomes "1,200" or "1.200", while the word
    // stays English.
    EXPECT_EQ(DraftsListModel::attachmentText(1200, english), QStringLiteral("1,200 attachments"));
    EXPECT_EQ(DraftsListModel::attachmentText(1200, german), QStringLiteral("1.200 attachments"));

    // A fixed instant passed in as now keeps these cases independent of any clock.
    const Date now = Date::fromSecondsSinceReferenceDate(800'000'000);
    struct Case
    {
        double secondsAgo;
        const char *text;
    };
    // At most two units appear and the rest is cut off: 2 * 3600 + 5 * 60 + 9 seconds reads "2
    // hours, 5 minutes" without the 9. Units of zero are left out, so 3600 is just "1 hour". A
    // time 30 seconds ahead reads like one 30 seconds back, because the text gives the distance
    // without a direction.
    const Case cases[] = {
        {0, "0 seconds"},           {1, "1 second"},           {59, "59 seconds"},
        {61, "1 minute, 1 second"}, {3600, "1 hour"},          {2 * 3600 + 5 * 60 + 9, "2 hours, 5 minutes"},
        {86400 + 3600, "1 day, 1 hour"}, {3 * 86400, "3 days"}, {-30, "30 seconds"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DraftsListModel::relativeText(now.addingSeconds(-c.secondsAgo), now, english),
                  QString::fromUtf8(c.text))
            << c.secondsAgo;
}

TEST_F(DraftsTest, RelativeDatesKeepCountingOnTheStoresClock)
{
    store->setDrafts({draft(QStringLiteral("Counting"), 2)});
    DraftsView view(*store);
    const QModelIndex first = view.model().index(0, 0);
    const QString before = first.data(DraftsListModel::DateRole).toString();
    EXPECT_TRUE(before.startsWith(QStringLiteral("2 minutes"))) << before.toStdString();
    // 2 minutes plus 60 give 62, so "1 hour, 2 minutes". The drafts are not set again in between,
    // so the same index must give a new text from the clock alone.
    harness.clock.advance(std::chrono::minutes(60));
    EXPECT_TRUE(first.data(DraftsListModel::DateRole).toString().startsWith(QStringLiteral("1 hour, 2 minutes")));
}

TEST_F(DraftsTest, ClickAndOpenDraftOpenTheComposerOnTheDraft)
{
    const MailDraft mine = draft(QStringLiteral("Mine"), 3);
    store->setDrafts({mine});
    // Starts from another mailbox, so that finding drafts selected after the click proves that
    // opening a draft switches to it.
    store->setSelectedMailbox(MailboxKind::inbox);
    DraftsView view(*store);
    view.resize(390, 600);
    view.show();

    QListView *list = view.listView();
    const QRect card = list->visualRect(list->model()->index(0, 0));
    // The empty right part of the card takes the click as well as its text.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(card.right() - 20, card.bottom() - 12));
    ASSERT_TRUE(store->composeMode().has_value());
    EXPECT_EQ(store->composeMode()->kind(), ComposeMode::Kind::draft);
    EXPECT_EQ(store->composeMode()->savedDraft()->id, mine.id);
    EXPECT_EQ(store->selectedMailbox(), MailboxKind::drafts);

    // Cleared first, since the mode left by the click would otherwise satisfy the checks after the
    // menu choice.
    store->setComposeMode(std::nullopt);
    QMenu *menu = view.contextMenuForRow(0);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menuTexts(menu),
              (QStringList{QStringLiteral("Open Draft"), QStringLiteral("-"), QStringLiteral("!Delete Draft")}));
    choose(menu, QStringLiteral("Open Draft"));
    ASSERT_TRUE(store->composeMode().has_value());
    EXPECT_EQ(store->composeMode()->savedDraft()->subject, QStringLiteral("Mine"));
}

TEST_F(DraftsTest, DeleteDraftRemovesTheRowAndAFailedWriteKeepsIt)
{
    const MailDraft first = draft(QStringLiteral("First"), 1);
    const MailDraft second = draft(QStringLiteral("Second"), 2);
    store->setDrafts({first, second});
    DraftsView view(*store);

    // Row 0 is the newer draft, "First". It leaves the list at once, before its write is known to
    // have finished.
    choose(view.contextMenuForRow(0), QStringLiteral("Delete Draft"));
    EXPECT_EQ(subjects(view), QStringList{QStringLiteral("Second")});
    // Writes run one after another: once a later write is done, the delete's is on disk.
    MailDraft unknown = first;
    // With a new id the copy matches no stored draft, so deleting it changes nothing but still
    // gives a write to wait for.
    unknown.id = QUuid::createUuid();
    EXPECT_TRUE(pelmar::test::waitFor(store->deleteDraft(unknown)));
    EXPECT_FALSE(store->errorMessage().has_value());
    EXPECT_EQ(store->draftPersistence().load(), QList<MailDraft>{second});

    // A folder in the file's place makes the write fail: the row comes back, the error is set.
    const QString path = store->draftPersistence().fileURL.toLocalFile();
    // The file has to go first, because mkpath cannot create a folder where a file of that name
    // exists.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path));
    // Created before the delete, so that no change signal is missed.
    QSignalSpy changed(store.get(), &MailStore::draftsChanged);
    choose(view.contextMenuForRow(0), QStringLiteral("Delete Draft"));
    // Right after the choice the row may be gone with no error set yet, so both conditions are
    // needed: the error, and one draft back in the store. They are checked again after each
    // signal, and 20 seconds without one fails the test instead of hanging it.
    while (!(store->errorMessage() && store->drafts().size() == 1))
        ASSERT_TRUE(changed.wait(20000));
    // Only the start is compared, since the rest carries the reason for the failure.
    EXPECT_TRUE(store->errorMessage()->startsWith(QStringLiteral("Could not save the draft: ")));
    EXPECT_EQ(subjects(view), QStringList{QStringLiteral("Second")});
}

} // namespace
} // namespace pelmar::test
