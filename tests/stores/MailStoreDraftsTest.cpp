// Tests of drafts: rich text through "Drafts.json" and a restart, replacing and ordering,
// a failed delete put back, opening, and recovering a fetched message with its attachments.
#include "ScriptedWriteProvider.h"
#include "StoreTestSupport.h"

#include "support/richtext/RtfReader.h"
#include "support/richtext/RtfWriter.h"

#include <QDir>
#include <QTextCursor>
#include <QTextDocument>

using namespace pelmar;
using namespace pelmar::test;

namespace {

// SetUp stores this id as an IMAP account and draft() uses it by default, so a draft belongs to a
// known account unless a test passes another id.
const QString accountID = QStringLiteral("imap:me@x.example");

// Creation and update times come from the same number, so a test sets the sort order with plain
// values: 300 sorts before 100. Each call makes a new UUID, so two drafts never replace one
// another by id; to save a second version, a test must change and save the same object, or a copy
// of it.
MailDraft draft(const QString &subject, double updated, const QString &account = accountID)
{
    MailDraft d;
    d.id = QUuid::createUuid();
    d.accountID = account;
    d.to = QStringLiteral("ann@example.com");
    d.subject = subject;
    d.createdAt = Date::fromSecondsSinceReferenceDate(updated);
    d.updatedAt = Date::fromSecondsSinceReferenceDate(updated);
    return d;
}

// The store gets raw access to the provider and works on the harness's storage, so both are
// declared before it. Members are destroyed in reverse order, which ends the store first; moving
// store above them would leave it with a dangling provider pointer during teardown.
class MailStoreDraftsTest : public ::testing::Test
{
protected:
    StoreHarness harness;
    ScriptedWriteProvider provider;
    std::unique_ptr<MailStore> store;

    void SetUp() override
    {
        harness.storeAccounts({sampleAccount(accountID, MailProvider::imap)});
        restart();
    }
    // Also makes the first store, called from SetUp. The old store is destroyed before the new one
    // starts, so the two never use the harness's storage at once. Harness and provider live on, so
    // whatever the new store knows about drafts must come from what the old one saved.
    void restart()
    {
        store.reset();
        MailStoreServices s = harness.services();
        s.imap = &provider;
        store = harness.start(true, s);
    }
    // Loads again through the persistence object instead of returning the store's list, so a test
    // can compare memory with the file.
    QList<MailDraft> onDisk() const { return store->draftPersistence().load(); }
};

TEST_F(MailStoreDraftsTest, RichTextSurvivesTheFileAndARestart)
{
    QTextDocument document;
    QTextCursor cursor(&document);
    cursor.insertText(QStringLiteral("Plain, "));
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.insertText(QStringLiteral("bold"), bold);
    // The explicit empty format ends the bold run. Without it insertText would go on with the
    // cursor's current format and the rest of the sentence would be bold too.
    cursor.insertText(QStringLiteral(" and ünïcode"), QTextCharFormat());
    MailDraft rich = draft(QStringLiteral("Rich"), 100);
    rich.bodyRTF = RtfWriter::write(document);
    rich.bodyPreview = document.toPlainText();
    rich.cc = QString();
    rich.attachments = {MailAttachment{QUuid::createUuid(), QStringLiteral("a.txt"), QStringLiteral("text/plain"),
                                       QByteArrayLiteral("abc"), std::nullopt}};

    ASSERT_TRUE(pelmar::test::waitFor(store->saveDraft(rich)));
    // From here on the draft can only come from the file, because the store that held it in memory
    // is gone.
    restart();
    ASSERT_EQ(store->drafts().size(), 1);
    EXPECT_EQ(store->drafts().first(), rich);
    const auto read = RtfReader::read(store->drafts().first().bodyRTF);
    // The non-ASCII letters check the RTF escaping in both directions; trimmed() keeps whitespace
    // at the ends of the text out of the comparison.
    EXPECT_EQ(read->toPlainText().trimmed(), QStringLiteral("Plain, bold and ünïcode"));
    QTextCursor probe(read.get());
    // charFormat() describes the character before the cursor. "Plain, " has 7 characters, so
    // position 8 lies just after the "b" and reports bold, while position 7 would still report the
    // plain space.
    probe.setPosition(QStringLiteral("Plain, b").size());
    EXPECT_EQ(probe.charFormat().fontWeight(), QFont::Bold);
}

TEST_F(MailStoreDraftsTest, SavingReplacesByIdAndKeepsTheNewestFirstWithTiesInOrder)
{
    // A and B share the time 100 to make a tie, and B is saved after A. The third draft is newer
    // but belongs to another account, so it also tests the filter by account.
    MailDraft a = draft(QStringLiteral("A"), 100);
    const MailDraft b = draft(QStringLiteral("B"), 100);
    const MailDraft other = draft(QStringLiteral("Other"), 300, QStringLiteral("imap:other@x.example"));
    for (const MailDraft &d : {a, b, other})
        ASSERT_TRUE(pelmar::test::waitFor(store->saveDraft(d)));
    // The newer foreign draft is left out, and the tie keeps the order of saving: A, then B.
    EXPECT_EQ(store->drafts(accountID), (QList<MailDraft>{a, b}));
    EXPECT_TRUE(store->drafts(QStringLiteral("imap:none@x.example")).isEmpty());

    a.subject = QStringLiteral("A2");
    a.updatedAt = Date::fromSecondsSinceReferenceDate(200);
    ASSERT_TRUE(pelmar::test::waitFor(store->saveDraft(a)));
    // The changed draft keeps its id, so the list still has three entries. The times are now 300,
    // 200 and 100, which gives other, a, b.
    EXPECT_EQ(store->drafts(), (QList<MailDraft>{other, a, b}));
    EXPECT_EQ(onDisk(), store->drafts());
}

TEST_F(MailStoreDraftsTest, AFailedWriteKeepsASavedDraftAndPutsADeletedOneBack)
{
    const MailDraft kept = draft(QStringLiteral("Kept"), 100);
    ASSERT_TRUE(pelmar::test::waitFor(store->saveDraft(kept)));
    // A folder in the file's place makes every write fail.
    const QString path = store->draftPersistence().fileURL.toLocalFile();
    // The remove must succeed, which also shows that the first save really created the file.
    // mkpath then makes a directory under the same name.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path));

    const MailDraft fresh = draft(QStringLiteral("Fresh"), 200);
    // The save reports false, but the new draft stays in the list, so the user's text is not lost
    // from memory when the disk refuses it.
    EXPECT_FALSE(pelmar::test::waitFor(store->saveDraft(fresh)));
    EXPECT_TRUE(store->errorMessage()->startsWith(QStringLiteral("Could not save the draft: ")));
    EXPECT_EQ(store->drafts(), (QList<MailDraft>{fresh, kept}));

    // Deletion goes the other way: the draft is still listed after the failed write, and in its
    // old place behind the newer one.
    EXPECT_FALSE(pelmar::test::waitFor(store->deleteDraft(kept)));
    EXPECT_EQ(store->drafts(), (QList<MailDraft>{fresh, kept}));
}

TEST_F(MailStoreDraftsTest, OpeningSelectsTheDraftsMailboxOrSaysTheAccountIsGone)
{
    // A message is selected first so that the empty selection checked below is the work of
    // openDraft and not the starting state.
    store->setSelectedMessageID(MessageKey{accountID, QStringLiteral("m1")});
    const MailDraft mine = draft(QStringLiteral("Mine"), 100);
    // This draft was never saved; the composer is filled from the object passed in, without a
    // lookup in the stored list.
    store->openDraft(mine);
    EXPECT_EQ(store->selectedAccountID(), accountID);
    EXPECT_EQ(store->selectedMailbox(), MailboxKind::drafts);
    EXPECT_FALSE(idOf(store->selectedMessageID()));
    ASSERT_TRUE(store->composeMode());
    EXPECT_EQ(*store->composeMode()->savedDraft(), mine);

    // Closes the first composer, so the last check shows that the orphaned draft did not open one
    // of its own.
    store->setComposeMode(std::nullopt);
    store->openDraft(draft(QStringLiteral("Orphan"), 100, QStringLiteral("imap:gone@x.example")));
    EXPECT_EQ(store->errorMessage(), QStringLiteral("The email account for this draft is no longer available."));
    EXPECT_FALSE(store->composeMode());
}

// Adds a message to recover to the drafts fixture. Each test scripts what the provider returns for
// thread "t1" and for the attachments, so it decides at which step the recovery succeeds or stops.
class RecoverTest : public MailStoreDraftsTest
{
protected:
    // The attachments carry only ids, names and types here; their bytes must be fetched one by one
    // from the provider. The two differ in id and content ID, so a swapped order or a lost field
    // shows up.
    MailMessage fetched()
    {
        MailMessage m = sampleMessage(accountID, QStringLiteral("m1"), 7.9e8, QStringLiteral("t1"));
        m.recipients = {QStringLiteral("ann@example.com"), QStringLiteral("bob@example.com")};
        m.body = QStringLiteral("Full body");
        for (const QString &id : {QStringLiteral("a1"), QStringLiteral("a2")}) {
            IncomingAttachment a;
            a.id = id;
            a.fileName = id + QStringLiteral(".pdf");
            a.mimeType = QStringLiteral("application/pdf");
            a.contentID = id == QStringLiteral("a2") ? std::optional<QString>(QStringLiteral("<c2>")) : std::nullopt;
            m.attachments.append(a);
        }
        return m;
    }
};

TEST_F(RecoverTest, AMessageBecomesANewDraftWithItsAttachmentsInOrder)
{
    const MailMessage message = fetched();
    provider.threads.insert(QStringLiteral("t1"), {message});
    provider.attachments.insert(QStringLiteral("a1"), QByteArrayLiteral("one"));
    provider.attachments.insert(QStringLiteral("a2"), QByteArrayLiteral("two"));
    pelmar::test::waitFor(store->recoverAsDraft(message));
    // The whole thread is fetched again first, then each attachment in list order under the
    // message id "m1". Comparing the complete list also rules out extra or repeated calls.
    EXPECT_EQ(provider.calls, (QStringList{QStringLiteral("thread t1 ") + accountID,
                                           QStringLiteral("attachment m1 a1 ") + accountID,
                                           QStringLiteral("attachment m1 a2 ") + accountID}));
    ASSERT_EQ(store->drafts().size(), 1);
    const MailDraft d = store->drafts().first();
    EXPECT_EQ(d.kind, MailDraftKind::new_);
    // Recipients become one line joined by a comma and a space. Although the message belongs to
    // thread "t1", the draft is of the new kind and carries no thread id.
    EXPECT_EQ(d.to, QStringLiteral("ann@example.com, bob@example.com"));
    EXPECT_EQ(d.cc, QString());
    EXPECT_FALSE(d.bcc);
    EXPECT_FALSE(d.threadID);
    EXPECT_FALSE(d.includeSignature);
    ASSERT_EQ(d.attachments.size(), 2);
    // Index 1 must hold the bytes and the content ID of "a2", which ties the data to the right
    // attachment.
    EXPECT_EQ(d.attachments.at(1).data, QByteArrayLiteral("two"));
    EXPECT_EQ(d.attachments.at(1).contentID, QStringLiteral("<c2>"));
    EXPECT_EQ(RtfReader::read(d.bodyRTF)->toPlainText().trimmed(), QStringLiteral("Full body"));
    EXPECT_EQ(store->composeMode()->kind(), ComposeMode::Kind::draft);
    EXPECT_FALSE(store->isLoading());
}

TEST_F(RecoverTest, AFailingSecondAttachmentOrAMissingMessageLeavesNoDraft)
{
    const MailMessage message = fetched();
    provider.threads.insert(QStringLiteral("t1"), {message});
    // Only "a1" has bytes, so the recovery fails after one attachment has already arrived. It is
    // all or nothing: no draft with a single attachment may remain, and the loading flag must
    // still be cleared.
    provider.attachments.insert(QStringLiteral("a1"), QByteArrayLiteral("one"));
    pelmar::test::waitFor(store->recoverAsDraft(message));
    EXPECT_TRUE(store->drafts().isEmpty());
    EXPECT_FALSE(store->composeMode());
    EXPECT_EQ(store->errorMessage(), QStringLiteral("Could not recover the complete draft: The attachment is gone."));
    EXPECT_FALSE(store->isLoading());

    // Here the thread request itself succeeds but returns no messages, so "m1" cannot be found in
    // it. That case has its own sentence after the same prefix.
    provider.threads.insert(QStringLiteral("t1"), {});
    pelmar::test::waitFor(store->recoverAsDraft(message));
    EXPECT_EQ(store->errorMessage(),
              QStringLiteral("Could not recover the complete draft: The original message could not be loaded."));

    // Busy or with a composer open, nothing starts.
    provider.calls.clear();
    // Each guard is tried alone: the loading flag is cleared again before the composer is opened.
    // The call list was emptied above, so a single request from either attempt would show.
    store->setIsLoading(true);
    pelmar::test::waitFor(store->recoverAsDraft(message));
    store->setIsLoading(false);
    store->setComposeMode(ComposeMode::new_());
    pelmar::test::waitFor(store->recoverAsDraft(message));
    EXPECT_TRUE(provider.calls.isEmpty());
}

} // namespace
