// The reader over a real store and a fake Gmail server: what it shows for the selection,
// the opening rule that marks an unread conversation read, the conversation focus, the
// action bars calling the store, the body panel's banner and sender actions, the AI card's
// states, and screenshots of the list beside the reader.
#include "views/list/ListTestSupport.h"
#include "ReaderTestSupport.h"

#include "views/list/InboxView.h"
#include "views/reader/AIInsightsContent.h"
#include "views/reader/AIInsightsPanel.h"
#include "views/reader/AttachmentRow.h"
#include "views/reader/ConversationPicker.h"
#include "views/reader/EmailHTMLView.h"
#include "views/reader/LinkedMessageTextView.h"
#include "views/reader/MessageActionButtons.h"
#include "views/reader/MessageActionsState.h"
#include "views/reader/MessageBodyContent.h"
#include "views/reader/MessageBodyPage.h"
#include "views/reader/MessageBodyPanel.h"
#include "views/reader/MessageDetailView.h"
#include "views/reader/RemoteImagesSetting.h"
#include "views/shell/ContentUnavailableView.h"
#include "views/shell/Screenshot.h"
#include "views/shell/ViewEnvironment.h"

#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUndoStack>
#include <QWebEnginePage>

#include <csignal>
#include <sys/types.h>

namespace pelmar::test {
namespace {

// The tests follow one pattern: fill the inbox, show the view, select a message, then compare the
// child widgets with the store and with the requests the fake server received.
class MessageDetailViewTest : public ListStoreTest
{
protected:
    void SetUp() override
    {
        // The base class goes first because the view is built on a reference to its store.
        ListStoreTest::SetUp();
        view = std::make_unique<MessageDetailView>(*store);
        view->resize(760, 900);
    }
    void show()
    {
        view->show();
        // A fatal assertion in a helper leaves only the helper; the failure is recorded, but the
        // calling test goes on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    template <typename T = QWidget>
    T *child(const QString &name) const
    {
        // The search goes through all descendants by object name, so renaming a widget breaks the
        // tests that look for it. A missing one is reported by name here, before the caller uses
        // the pointer.
        T *found = view->findChild<T *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    qsizetype modifies(const QString &id) const
    {
        // Counts the modify calls sent for one message. Read state and star both go through this
        // endpoint, so the number covers both kinds of change.
        return server.apiRequests(QStringLiteral("messages/") + id + QStringLiteral("/modify")).size();
    }
    bool waitForRequest(const std::function<bool()> &done)
    {
        // `seen` starts at the number of requests already received, and each round waits for one
        // more: with four on record it waits for the fifth, then the sixth, testing `done` before
        // each wait. When no further request comes, `done` is asked a last time, so a condition
        // that became true meanwhile still counts.
        for (qsizetype seen = server.requests().size(); !done(); ++seen) {
            if (!server.waitForRequests(seen + 1))
                return done();
        }
        return true;
    }
    void select(const QString &id)
    {
        // The set of selected messages and the single opened message are separate states in the
        // store, and a click in the list would involve both. Setting them together keeps them
        // consistent for actions that use the set and for the reader, which shows the single one.
        store->setSelectedMessageIDs(keysOf(google, {id}));
        store->setSelectedMessageID(MessageKey{google, id});
        settle();
    }
    // As a member of the derived class it is destroyed before the members of ListStoreTest.
    std::unique_ptr<MessageDetailView> view;
};

TEST_F(MessageDetailViewTest, NothingSelectedShowsOnlyThePlaceholder)
{
    show();
    settle();
    EXPECT_TRUE(view->placeholder()->isVisible());
    EXPECT_EQ(view->placeholder()->title(), "Choose a conversation");
    EXPECT_EQ(view->placeholder()->description(), "Select a conversation from the message list to read it here.");
    EXPECT_FALSE(view->conversation()->isVisible());
}

TEST_F(MessageDetailViewTest, OpeningAnUnreadMessageMarksItReadOnceAndAReadOneNotAtAll)
{
    // The third argument of row() marks a message unread, so "u" starts unread and "r" read.
    setInbox({row("u", 30, true), row("r", 20)});
    show();
    select(QStringLiteral("u"));
    ASSERT_TRUE(view->conversation()->isVisible());
    EXPECT_EQ(child<QLabel>(QStringLiteral("conversationSubject"))->text(), "Subject u");
    EXPECT_EQ(child<QLabel>(QStringLiteral("conversationCount"))->text(), "1 message");
    EXPECT_FALSE(view->picker()->isVisible());
    EXPECT_FALSE(child(QStringLiteral("accountBadge"))->isVisible());
    // The change is sent asynchronously, so the test waits for the request instead of counting at
    // once.
    ASSERT_TRUE(waitForRequest([&] { return modifies("u") == 1; }));

    select(QStringLiteral("r"));
    EXPECT_EQ(child<QLabel>(QStringLiteral("conversationSubject"))->text(), "Subject r");
    // Time for a stray request to be sent; without it, the zero below could be true merely because
    // the check came too early.
    settle();
    EXPECT_EQ(modifies("r"), 0);
    // Leaving the message for another one does not send its change again.
    EXPECT_EQ(modifies("u"), 1);

    // In the unified inbox the header names the account.
    store->setIsUnifiedInboxSelected(true);
    settle();
    EXPECT_TRUE(child(QStringLiteral("accountBadge"))->isVisible());
    EXPECT_EQ(child<QLabel>(QStringLiteral("accountBadgeText"))->text(), "Name of g@example.com");
}

TEST_F(MessageDetailViewTest, ThePickerMovesTheDisplayedMessageButNotTheHeaderAndMarksNothing)
{
    // This message is unread and shares the thread "t" with the opened one, but it is not in the
    // inbox list. It enters through the conversation set further down.
    const MailMessage first = row("first", 10, true, google, QStringLiteral("t"));
    const MailMessage opened = row("opened", 30, false, google, QStringLiteral("t"));
    setInbox({opened});
    show();
    select(QStringLiteral("opened"));
    store->setConversationMessages({first, opened});
    settle();
    ASSERT_TRUE(view->picker()->isVisible());
    EXPECT_EQ(child<QLabel>(QStringLiteral("conversationCount"))->text(), "2 messages in this conversation");
    ASSERT_EQ(view->picker()->cards().size(), 2);
    // The cards follow the order of the conversation, so index 1 is the opened message and starts
    // as the highlighted one.
    EXPECT_TRUE(view->picker()->cards().at(1)->isHighlighted());
    EXPECT_EQ(view->bodyPanel()->message().id, "opened");

    QTest::mouseClick(view->picker()->cards().at(0), Qt::LeftButton);
    settle();
    // The body, its action bar and the AI card follow the focused message, while the header's
    // actions and subject below stay with the opened one.
    EXPECT_EQ(view->bodyPanel()->message().id, "first");
    EXPECT_EQ(view->bodyActions()->message().id, "first");
    EXPECT_EQ(view->insightsPanel()->message().id, "first");
    EXPECT_EQ(view->headerActions()->message().id, "opened");
    EXPECT_EQ(child<QLabel>(QStringLiteral("conversationSubject"))->text(), "Subject opened");
    EXPECT_TRUE(view->picker()->cards().at(0)->isHighlighted());
    // "first" is unread, yet focusing it in the picker sends nothing: marking as read belongs to
    // opening a conversation from the list.
    EXPECT_EQ(modifies("first"), 0);

    // A fetched thread without the focused message moves the focus to its last message.
    const MailMessage x1 = row("x1", 5, false, google, QStringLiteral("t"));
    const MailMessage x2 = row("x2", 6, false, google, QStringLiteral("t"));
    // Neither of these is the focused "first", so the focus cannot stay where it was and falls to
    // x2, the last in the list.
    store->setConversationMessages({x1, x2});
    settle();
    EXPECT_EQ(view->model().focusedMessageID(), (MessageKey{google, QStringLiteral("x2")}));
    EXPECT_EQ(view->bodyPanel()->message().id, "x2");
}

// A mailbox with the two flags, followed by the controls expected for that combination.
struct ActionCase
{
    const char *name;
    MailboxKind kind;
    bool loading;
    bool composerOpen;
    bool showsNotSpam, archive, trash, more, recover;
    MessageActionsState::MenuTail tail;
};

TEST(MessageActionsStateTest, ControlsFollowTheMailboxTheLoadingFlagAndTheComposer)
{
    using Tail = MessageActionsState::MenuTail;
    // The rows differ from the plain inbox in one respect at a time. Loading disables archive,
    // trash and the more menu but leaves recover; an open composer disables recover alone. Starred
    // has no archive, and Trash has neither archive nor trash, while its menu ends with its own
    // set of entries.
    const QList<ActionCase> cases = {
        {"inbox", MailboxKind::inbox, false, false, false, true, true, true, true, Tail::moveToTrash},
        {"archive elsewhere", MailboxKind::starred, false, false, false, false, true, true, true, Tail::moveToTrash},
        {"spam", MailboxKind::spam, false, false, true, false, true, true, true, Tail::notSpam},
        {"trash", MailboxKind::trash, false, false, false, false, false, true, true, Tail::trash},
        {"loading", MailboxKind::inbox, true, false, false, false, false, false, true, Tail::moveToTrash},
        {"composer open", MailboxKind::inbox, false, true, false, true, true, true, false, Tail::moveToTrash},
    };
    MailMessage message = row("m", 1, true);
    for (const ActionCase &c : cases) {
        SCOPED_TRACE(c.name);
        const MessageActionsState s = MessageActionsState::make(c.kind, c.loading, c.composerOpen, message);
        EXPECT_EQ(s.showsNotSpam, c.showsNotSpam);
        // Where Not Spam is shown, the archive flag is not compared, so the false in the spam row
        // carries no expectation.
        if (!c.showsNotSpam)
            EXPECT_EQ(s.archiveEnabled, c.archive);
        EXPECT_EQ(s.trashEnabled, c.trash);
        EXPECT_EQ(s.moreEnabled, c.more);
        EXPECT_EQ(s.recoverEnabled, c.recover);
        EXPECT_EQ(s.menuTail, c.tail);
    }
    // The titles name what a click will do, not the present state: an unread message offers "Mark
    // Read", and a starred one offers "Remove Star".
    EXPECT_EQ(MessageActionsState::make(MailboxKind::inbox, false, false, message).readTitle, "Mark Read");
    message.isUnread = false;
    message.isStarred = true;
    const MessageActionsState read = MessageActionsState::make(MailboxKind::inbox, false, false, message);
    EXPECT_EQ(read.readTitle, "Mark Unread");
    EXPECT_EQ(read.readSymbol, "envelope.badge");
    EXPECT_EQ(read.starTitle, "Remove Star");
    EXPECT_EQ(read.starSymbol, "star.slash");
}

TEST_F(MessageDetailViewTest, ActionButtonsCallTheStore)
{
    QUndoStack undo;
    // The undo stack is handed to the view through its environment before anything is clicked, so
    // the step that archiving leaves can be counted here.
    setEnvironmentObject(view.get(), &undo);
    setInbox({row("a", 30), row("b", 20)});
    show();
    select(QStringLiteral("a"));
    MessageActionButtons *bar = view->bodyActions();

    QTest::mouseClick(bar->findChild<QToolButton *>(QStringLiteral("replyButton")), Qt::LeftButton);
    ASSERT_TRUE(store->composeMode());
    EXPECT_EQ(store->composeMode()->kind(), ComposeMode::Kind::reply);
    EXPECT_EQ(store->composeMode()->message()->id, "a");
    // Clears the reply, so the following steps run without an open composer, which would change
    // the state of the bar.
    store->setComposeMode(std::nullopt);

    auto *readState = bar->findChild<QToolButton *>(QStringLiteral("readStateButton"));
    EXPECT_EQ(readState->text(), "Mark Unread");
    QTest::mouseClick(readState, Qt::LeftButton);
    // "a" was already read when it was opened, so opening it sent nothing and this click accounts
    // for the first modify call.
    ASSERT_TRUE(waitForRequest([&] { return modifies("a") == 1; }));
    settle();
    EXPECT_EQ(readState->text(), "Mark Read");

    // The action is triggered directly, so no popup has to be opened and handled by the test.
    bar->moreMenu()->findChild<QAction *>(QStringLiteral("starAction"))->trigger();
    // The star goes through the same endpoint as the read state, which raises the count from one
    // to two.
    ASSERT_TRUE(waitForRequest([&] { return modifies("a") == 2; }));
    settle();
    EXPECT_EQ(bar->moreMenu()->findChild<QAction *>(QStringLiteral("starAction"))->text(), "Remove Star");

    // Archive acts on the list's selection and leaves one undo step.
    QTest::mouseClick(bar->findChild<QToolButton *>(QStringLiteral("archiveButton")), Qt::LeftButton);
    // Both parts matter: the undo step shows that the archive was recorded, and the end of loading
    // that the store is ready, since the bar's buttons are disabled while it loads.
    ASSERT_TRUE(waitFor(store.get(), &MailStore::isLoadingChanged, [&] { return undo.count() == 1 && !store->isLoading(); }));
    EXPECT_FALSE(store->messagesByAccount().value(google).contains(row("a", 30)));

    // In Trash, permanent deletion waits for the confirmation; Cancel deletes nothing.
    store->setSelectedMailbox(MailboxKind::trash);
    settle();
    EXPECT_FALSE(bar->findChild<QToolButton *>(QStringLiteral("trashButton"))->isEnabled());
    // trigger() returns with the confirmation still open, so the test can read its text and press
    // its buttons afterwards.
    bar->moreMenu()->findChild<QAction *>(QStringLiteral("deletePermanentlyAction"))->trigger();
    ASSERT_TRUE(bar->isConfirmingPermanentDelete());
    EXPECT_EQ(bar->confirmation()->text() + bar->confirmation()->informativeText(),
              "Delete permanently?This cannot be undone.");
    // Taken while the question is open, so an unchanged number after Cancel shows that no deletion
    // was sent.
    const qsizetype before = server.requests().size();
    bar->confirmation()->findChild<QAbstractButton *>(QStringLiteral("cancelButton"))->click();
    EXPECT_FALSE(bar->isConfirmingPermanentDelete());
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(MessageDetailViewTest, AWebPageProcessThatEndsLeavesTheMessageAsTextWithTheReasonAndTheReaderWorking)
{
    MailMessage first = row("h1", 30);
    first.bodyHTML = QStringLiteral("<h2>Release notes</h2><p>The new compiler is <b>ready</b> for review.</p>");
    MailMessage second = row("h2", 20);
    second.bodyHTML = QStringLiteral("<p>Second body</p>");
    setInbox({first, second});
    show();
    select(QStringLiteral("h1"));
    EmailHTMLView *html = view->bodyPanel()->htmlView();
    ASSERT_NE(html, nullptr);
    ASSERT_NE(html->page(), nullptr);
    // Once the body has loaded, its page has a process.
    ASSERT_TRUE(waitUntil(html, &EmailHTMLView::loadFinished, [&] { return html->page()->renderProcessPid() > 0; }));
    const qint64 pid = html->page()->renderProcessPid();
    // SIGKILL cannot be caught, so the renderer ends at once and without any cleanup. A result of
    // 0 means that the signal was sent, not that the process is already gone.
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);

    // The view emits loadFinished again when the text replacement is in place, so the same signal
    // serves to wait for it.
    ASSERT_TRUE(waitUntil(html, &EmailHTMLView::loadFinished, [&] { return html->fallbackView() != nullptr; }));
    settle();
    // The panel keeps the same EmailHTMLView; what goes away is the web view inside it, replaced
    // by the text and a line with the reason.
    EXPECT_EQ(view->bodyPanel()->htmlView(), html);
    EXPECT_EQ(html->webView(), nullptr);
    ASSERT_NE(html->fallbackReasonLine(), nullptr);
    EXPECT_TRUE(html->fallbackReasonLine()->isVisible());
    EXPECT_EQ(html->fallbackReasonLine()->text(),
              QStringLiteral("Shown as plain text: the web page process for this message was stopped."));
    EXPECT_TRUE(html->fallbackView()->isVisible());
    const QString text = html->fallbackView()->text();
    EXPECT_TRUE(text.contains(u"Release notes")) << text.toStdString();
    // The bold tag in the middle of the sentence must vanish without splitting it or adding
    // spaces.
    EXPECT_TRUE(text.contains(u"The new compiler is ready for review.")) << text.toStdString();

    // The reader goes on: the next HTML message gets a web page of its own.
    select(QStringLiteral("h2"));
    EmailHTMLView *next = view->bodyPanel()->htmlView();
    ASSERT_NE(next, nullptr);
    ASSERT_NE(next->page(), nullptr);
    // The spy is set up before the first look at the page, so a load that finishes in between is
    // still recorded.
    QSignalSpy loaded(next, &EmailHTMLView::loadFinished);
    const auto shown = [&] {
        // Compares the text the page really displays. A page that yields no text counts as empty,
        // hence as not shown yet.
        return pagePlainText(*next->page()).value_or(QString()).trimmed() == QLatin1String("Second body");
    };
    // Waiting is skipped when the text is already there; the signal would have passed by then, and
    // the wait would run into its 30 seconds.
    if (!shown()) {
        ASSERT_TRUE(loaded.wait(30000));
    }
    EXPECT_TRUE(shown());
}

TEST_F(MessageDetailViewTest, TheBodyPanelShowsHtmlOrTextTheRemoteImageBannerAndSenderActions)
{
    // Remote images are switched off before the message is shown, as the banner appears only while
    // they are blocked.
    harness.defaults->setBoolean(RemoteImagesSetting::key(), false);
    MailMessage html = row("h", 30);
    // The spaces around the address are deliberate input: the tooltip, the clipboard and the new
    // message below all expect it trimmed.
    html.senderEmail = QStringLiteral("  person@example.com ");
    // The image has a srcset and no src, so the detection of remote content has to look at both
    // attributes.
    html.bodyHTML = QStringLiteral("<p>Hi</p><img srcset=\"https://tracker.example/p.png 1x\">");
    MailMessage plain = row("p", 20);
    // A web address in plain text loads nothing, so this message must not bring up the banner.
    plain.body = QStringLiteral("See https://tracker.example/p.png");
    setInbox({html, plain});
    show();
    select(QStringLiteral("h"));
    MessageBodyPanel *body = view->bodyPanel();
    ASSERT_NE(body->htmlView(), nullptr);
    EXPECT_EQ(body->textView(), nullptr);
    EXPECT_TRUE(body->remoteImagesBanner()->isVisible());
    // Kept to compare with the view after the click. The pointer is only compared, as the old view
    // may be gone by then.
    EmailHTMLView *blocked = body->htmlView();
    QTest::mouseClick(body->findChild<QPushButton *>(QStringLiteral("loadImagesButton")), Qt::LeftButton);
    EXPECT_FALSE(body->remoteImagesBanner()->isVisible());
    EXPECT_NE(body->htmlView(), blocked); // a new view for the new remote-image choice

    EXPECT_EQ(body->senderButton()->toolTip(), "Start a new message or copy person@example.com");
    body->senderButton()->menu()->findChild<QAction *>(QStringLiteral("senderCopyAction"))->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "person@example.com");
    body->senderButton()->menu()->findChild<QAction *>(QStringLiteral("senderNewMessageAction"))->trigger();
    ASSERT_TRUE(store->composeMode());
    EXPECT_EQ(store->composeMode()->kind(), ComposeMode::Kind::newTo);
    EXPECT_EQ(store->composeMode()->contact()->email, "person@example.com");
    store->setComposeMode(std::nullopt);

    // Another message and back: the banner is there again; plain text never has one.
    select(QStringLiteral("p"));
    EXPECT_NE(body->textView(), nullptr);
    EXPECT_EQ(body->htmlView(), nullptr);
    EXPECT_FALSE(body->remoteImagesBanner()->isVisible());
    // Loading the images was a choice for that one visit: coming back to the message blocks them
    // again and the banner returns.
    select(QStringLiteral("h"));
    EXPECT_TRUE(body->remoteImagesBanner()->isVisible());

    // The banner reacts to the changed setting at once, without a new selection.
    harness.defaults->setBoolean(RemoteImagesSetting::key(), true);
    EXPECT_FALSE(body->remoteImagesBanner()->isVisible());

    MailMessage empty = row("e", 1);
    // The HTML body is present but empty here, which differs from having no HTML body, and it must
    // still count as free of remote content.
    empty.bodyHTML = QString();
    EXPECT_FALSE(MessageBodyContent::remoteContentPresent(empty));
    // The identity joins the message id and the state of remote images. Changing either gives
    // another string, which matches the new view seen after the images were loaded.
    EXPECT_EQ(MessageBodyContent::htmlViewIdentity(empty, false), "e|remote-images:false");
}

TEST_F(MessageDetailViewTest, AListCopyAwaitingItsBodyShowsNoBodyUntilTheBodyComes)
{
    MailMessage html = row("h", 30);
    html.bodyHTML = QStringLiteral("<p>Hello</p>");
    MailMessage other = row("o", 20);
    other.bodyHTML = QStringLiteral("<p>Other</p>");
    setInbox({html, other});
    show();
    // Another HTML message is opened first, so that there is a web page on display which the next
    // step has to remove.
    select(QStringLiteral("o"));
    MessageBodyPanel *body = view->bodyPanel();
    ASSERT_NE(body->htmlView(), nullptr);

    // As a list read from the cache hands it over: no body yet, the HTML on its way. The
    // previous message's page goes, and no text view is made for the moment between.
    MailMessage awaiting = html;
    // Without the deferred mark, a message lacking HTML would be taken for a plain text one and
    // get a text view.
    awaiting.bodyHTML.reset();
    awaiting.bodyDeferred = true;
    // The message is handed straight to the panel, so the state between the list copy and the full
    // one can be held still and examined.
    body->setMessage(awaiting);
    EXPECT_EQ(body->htmlView(), nullptr);
    EXPECT_EQ(body->textView(), nullptr);

    body->setMessage(html);
    EXPECT_NE(body->htmlView(), nullptr);
    EXPECT_EQ(body->textView(), nullptr);
}

TEST_F(MessageDetailViewTest, AttachmentBusyMarksFollowTheStoresJobKeys)
{
    MailMessage message = row("att", 30);
    IncomingAttachment report;
    report.id = QStringLiteral("part-1");
    // The markup in the name is there to show that file names are displayed literally.
    report.fileName = QStringLiteral("<b>report</b>.pdf");
    report.mimeType = QStringLiteral("application/pdf");
    report.size = 1200;
    // A copy of the first attachment that differs in id and name, so the busy state has to be
    // matched by the id.
    IncomingAttachment photo = report;
    photo.id = QStringLiteral("part-2");
    photo.fileName = QStringLiteral("photo.jpg");
    message.attachments = {report, photo};
    setInbox({message, row("none", 20)});
    show();
    select(QStringLiteral("att"));
    AttachmentRow *attachments = view->bodyPanel()->attachmentRow();
    ASSERT_TRUE(attachments->isVisible());
    ASSERT_EQ(attachments->buttons().size(), 2);
    EXPECT_EQ(attachments->buttons().at(0)->nameText(), "<b>report</b>.pdf");

    // The key is made of account, message id and attachment id joined by bars. With part-2 in the
    // set, the second button alone turns busy, and clearing the set ends it.
    store->setOpeningAttachmentKeys({google + QStringLiteral("|att|part-2")});
    EXPECT_FALSE(attachments->buttons().at(0)->isBusy());
    EXPECT_TRUE(attachments->buttons().at(1)->isBusy());
    store->setOpeningAttachmentKeys({});
    EXPECT_FALSE(attachments->buttons().at(1)->isBusy());

    select(QStringLiteral("none"));
    EXPECT_FALSE(attachments->isVisible());
}

TEST_F(MessageDetailViewTest, TheAICardFollowsTheStoresKeyInsightsAndBusyState)
{
    // The thread id "t" matters: the AI state further down is stored under the account and this
    // thread, not under the message id.
    setInbox({row("a", 30, false, google, QStringLiteral("t"))});
    show();
    select(QStringLiteral("a"));
    AIInsightsPanel *panel = view->insightsPanel();
    auto *analyze = panel->findChild<QPushButton *>(QStringLiteral("analyzeButton"));
    auto *draft = panel->findChild<QPushButton *>(QStringLiteral("draftReplyButton"));
    // Without a configured key the card shows the set-up row, and both buttons stay disabled.
    EXPECT_TRUE(panel->findChild<QWidget *>(QStringLiteral("aiSetUpRow"))->isVisible());
    EXPECT_FALSE(analyze->isEnabled());
    EXPECT_FALSE(draft->isEnabled());
    EXPECT_EQ(analyze->text(), "Analyze");

    store->setAiKeyIsConfigured(true);
    EXPECT_TRUE(panel->findChild<QWidget *>(QStringLiteral("aiOnDemand"))->isVisible());
    EXPECT_TRUE(analyze->isEnabled());

    AIMessageInsights insights;
    insights.summary = QStringLiteral("<b>Budget</b> review");
    insights.actionItems = {QStringLiteral("Reply by Friday")};
    insights.priority = AIPriority::high;
    insights.priorityReason = QStringLiteral("Deadline");
    // Publishing insights under the account and thread key fills the card without another
    // selection and turns the button into "Analyze Again".
    store->setAiInsightsByConversation({{google + QStringLiteral("|t"), insights}});
    EXPECT_EQ(panel->findChild<QLabel *>(QStringLiteral("aiPriorityBadge"))->text(), "High priority");
    EXPECT_EQ(panel->findChild<QLabel *>(QStringLiteral("aiSummary"))->text(), "<b>Budget</b> review");
    // QLabel guesses the format of its text by default and would draw the bold tag as formatting.
    // Plain text keeps what the model returned literal.
    EXPECT_EQ(panel->findChild<QLabel *>(QStringLiteral("aiSummary"))->textFormat(), Qt::PlainText);
    EXPECT_EQ(panel->findChild<QLabel *>(QStringLiteral("aiActionItem"))->text(), "Reply by Friday");
    EXPECT_EQ(analyze->text(), "Analyze Again");

    // While the conversation is being processed, a progress widget takes the place of the analyze
    // button and drafting is disabled, although the key is configured.
    store->setAiProcessingConversationIDs({google + QStringLiteral("|t")});
    EXPECT_FALSE(analyze->isVisible());
    EXPECT_TRUE(panel->findChild<QWidget *>(QStringLiteral("analyzeProgress"))->isVisible());
    EXPECT_FALSE(draft->isEnabled());

    // The content type is checked on its own, without a panel. For low priority the badge uses the
    // neutral colour passed in, here gray.
    AIInsightsContent low;
    low.insights = insights;
    low.insights->priority = AIPriority::low;
    EXPECT_EQ(*low.badgeText(), "Low priority");
    EXPECT_EQ(low.badgeColor(Qt::gray), QColor(Qt::gray));
    // Insights without action items still count as insights, so the middle part must not fall back
    // to another state.
    low.insights->actionItems.clear();
    EXPECT_EQ(low.middle(), AIInsightsContent::Middle::insights);
}

TEST_F(MessageDetailViewTest, ScreenshotsOfTheListBesideTheReader)
{
    MailMessage plain = row("plain", 40, true, google, QStringLiteral("t1"));
    plain.sender = QStringLiteral("Ada Lovelace");
    plain.senderEmail = QStringLiteral("ada@example.com");
    plain.subject = QStringLiteral("Notes on the engine");
    plain.preview = QStringLiteral("I have attached the notes on the analytical engine, see https://example.com/notes");
    plain.body = QStringLiteral("Hello,\n\nI have attached the notes: https://example.com/notes\n\nAda");
    MailMessage html = row("html", 30, false, google, QStringLiteral("t2"));
    html.sender = QStringLiteral("Grace Hopper");
    html.senderEmail = QStringLiteral("grace@example.com");
    html.subject = QStringLiteral("Compiler release");
    html.preview = QStringLiteral("The new compiler is ready for review.");
    html.bodyHTML = QStringLiteral("<h2>Compiler release</h2><p>The new compiler is <b>ready</b> for review.</p>"
                                   "<ul><li>Faster builds</li><li>Better errors</li></ul>");
    setInbox({plain, html, row("c", 20), row("d", 10, true)});

    QWidget window;
    window.resize(1200, 820);
    auto *layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *list = new InboxView(*store, &window);
    // The list keeps 440 pixels, and the stretch factor gives the reader the rest of the 1200.
    list->setFixedWidth(440);
    layout->addWidget(list);
    // The window becomes the view's parent for the picture, although the fixture's unique_ptr
    // still owns it. The last line of this test undoes that.
    view->setParent(&window);
    layout->addWidget(view.get(), 1);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const QString folder = QStringLiteral(PELMAR_BINARY_DIR "/screenshots");
    select(QStringLiteral("plain"));
    settle(); // the layout requests the new texts posted
    EXPECT_FALSE(saveScreenshot(&window, folder, QStringLiteral("list-reader-plain")).isEmpty());
    select(QStringLiteral("html"));
    // The spy is attached to the view made for the new selection. The result of the wait is not
    // checked, so after 10 seconds the picture is taken in whatever state the page has reached.
    QSignalSpy loaded(view->bodyPanel()->htmlView(), &EmailHTMLView::loadFinished);
    loaded.wait(10000);
    settle();
    EXPECT_FALSE(saveScreenshot(&window, folder, QStringLiteral("list-reader-html")).isEmpty());
    // Without this, the window would delete the view as its child at the end of the test, and the
    // unique_ptr would delete it a second time.
    view->setParent(nullptr);
}

} // namespace
} // namespace pelmar::test
