// The provider router: the account-id prefix table, results and errors handed on
// unchanged, the Gmail-only operations, relay sending with the Gmail Sent copy, and the
// reconnect notices.
#include "services/provider/MailServiceRouter.h"

#include "platform/UserDefaults.h"
#include "services/gmail/GmailService.h"
#include "services/relay/IdentityError.h"
#include "services/provider/MailRelay.h"
#include "services/signin/OAuthError.h"

#include "common/FakeGmailServer.h"
#include "common/TestWait.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>

using namespace pelmar;
using namespace pelmar::test;

namespace {

// A provider's own failure; the router must hand it on as this very type.
class ProviderFailure : public Error
{
public:
    using Error::Error;
};

// Records every call as one line and answers with values made of the arguments, or fails
// with `failure` when it is set (the reconnect notices never fail).
class RecordingProvider final : public MailProviderService
{
public:
    // The name goes into the answers made here, so a test that gets "imap-m1" knows the IMAP
    // recorder produced it and not the Microsoft one.
    explicit RecordingProvider(QString name) : m_name(std::move(name)) {}

    // One line per call, operation first and then the recorded arguments, separated by spaces.
    // Tests compare the whole list, so an extra or repeated call shows up as well as a missing
    // one.
    QStringList calls;
    // Stays set until a test clears it, so it affects each later call that goes through record(),
    // not just the next one.
    std::optional<QString> failure;

    // The token is handed back as it came but is not recorded; the line holds only the temporary
    // account id.
    QCoro::Task<std::pair<QString, OAuthToken>> profile(OAuthToken token, QString temporaryAccountID,
                                                        StopToken) override
    {
        record({"profile", temporaryAccountID});
        co_return std::pair<QString, OAuthToken>{m_name + QStringLiteral("@example.com"), token};
    }
    QCoro::Task<MailPage> mailboxPage(QString accountID, MailboxKind mailbox, std::optional<QString> pageToken,
                                      int maxResults, StopToken) override
    {
        // An absent page token is written as "-", which keeps the number of words in the line
        // fixed. A call for the sent mailbox with token "tok" and 25 results gives "mailboxPage
        // <account> sent tok 25".
        record({"mailboxPage", accountID, rawValue(mailbox), pageToken.value_or("-"), QString::number(maxResults)});
        co_return MailPage{{message("page")}, m_name + QStringLiteral("-next")};
    }
    QCoro::Task<MailPage> labelPage(QString accountID, QString labelID, std::optional<QString> pageToken,
                                    int maxResults, StopToken) override
    {
        record({"labelPage", accountID, labelID, pageToken.value_or("-"), QString::number(maxResults)});
        co_return MailPage{{message("labelled")}, std::nullopt};
    }
    QCoro::Task<QList<GmailLabel>> labels(QString accountID, bool includeCounts, StopToken) override
    {
        // The flag is spelled as a word so that the expected line shows which value arrived:
        // "labels <account> counts" when counts were asked for.
        record({"labels", accountID, includeCounts ? "counts" : "plain"});
        co_return QList<GmailLabel>{label("Folder")};
    }
    QCoro::Task<QList<MailMessage>> search(QString accountID, std::optional<QString> labelID, QString query,
                                           int maxResults, StopToken) override
    {
        record({"search", accountID, labelID.value_or("-"), query, QString::number(maxResults)});
        co_return QList<MailMessage>{message("found")};
    }
    QCoro::Task<QList<MailMessage>> thread(QString accountID, QString threadID, StopToken) override
    {
        record({"thread", accountID, threadID});
        co_return QList<MailMessage>{message("first"), message("second")};
    }
    QCoro::Task<DeliveryReport> send(OutgoingMessage outgoing, MailAccount from, StopToken) override
    {
        // Only the subject and the account id are recorded. The account's provider field is left
        // out, so the expected line depends on the id alone.
        record({"send", outgoing.subject, from.id});
        co_return DeliveryReport{};
    }
    QCoro::Task<void> moveToTrash(QString messageID, QString accountID, StopToken) override
    {
        record({"moveToTrash", messageID, accountID});
        co_return;
    }
    // The origin argument is unnamed and does not appear in the record; expected lines for this
    // call hold just the message id and the account id.
    QCoro::Task<QString> restoreFromTrash(QString messageID, QString accountID, std::optional<MessageOrigin>,
                                          StopToken) override
    {
        record({"restoreFromTrash", messageID, accountID});
        // The answer differs from the argument on purpose: "m1" comes back as "imap-m1", so a
        // caller that returned the old identifier instead of the provider's would be noticed.
        co_return m_name + QStringLiteral("-") + messageID;
    }
    QCoro::Task<void> permanentlyDelete(QString messageID, QString accountID, StopToken) override
    {
        record({"permanentlyDelete", messageID, accountID});
        co_return;
    }
    QCoro::Task<void> markAsRead(QString messageID, QString accountID, StopToken) override
    {
        record({"markAsRead", messageID, accountID});
        co_return;
    }
    QCoro::Task<void> markAsUnread(QString messageID, QString accountID, StopToken) override
    {
        record({"markAsUnread", messageID, accountID});
        co_return;
    }
    QCoro::Task<void> archive(QString messageID, QString accountID, StopToken) override
    {
        record({"archive", messageID, accountID});
        co_return;
    }
    QCoro::Task<QString> restoreToInbox(QString messageID, QString accountID, StopToken) override
    {
        record({"restoreToInbox", messageID, accountID});
        co_return m_name + QStringLiteral("-") + messageID;
    }
    QCoro::Task<void> setStarred(bool starred, QString messageID, QString accountID, StopToken) override
    {
        record({"setStarred", starred ? "true" : "false", messageID, accountID});
        co_return;
    }
    QCoro::Task<void> applyLabel(QString labelID, QString messageID, QString accountID, StopToken) override
    {
        record({"applyLabel", labelID, messageID, accountID});
        co_return;
    }
    QCoro::Task<void> removeLabel(QString labelID, QString messageID, QString accountID, StopToken) override
    {
        record({"removeLabel", labelID, messageID, accountID});
        co_return;
    }
    QCoro::Task<GmailLabel> createLabel(QString name, QString accountID, StopToken) override
    {
        record({"createLabel", name, accountID});
        co_return label(name);
    }
    QCoro::Task<GmailLabel> renameLabel(QString labelID, QString newName, QString accountID, StopToken) override
    {
        record({"renameLabel", labelID, newName, accountID});
        co_return label(newName);
    }
    QCoro::Task<void> deleteLabel(QString labelID, QString accountID, StopToken) override
    {
        record({"deleteLabel", labelID, accountID});
        co_return;
    }
    QCoro::Task<void> moveToLabel(QString labelID, QString messageID, QString accountID, StopToken) override
    {
        record({"moveToLabel", labelID, messageID, accountID});
        co_return;
    }
    QCoro::Task<void> reportSpam(QString messageID, QString accountID, StopToken) override
    {
        record({"reportSpam", messageID, accountID});
        co_return;
    }
    QCoro::Task<QString> restoreFromSpam(QString messageID, QString accountID, StopToken) override
    {
        record({"restoreFromSpam", messageID, accountID});
        co_return m_name + QStringLiteral("-") + messageID;
    }
    QCoro::Task<QByteArray> attachmentData(QString messageID, IncomingAttachment attachment, QString accountID,
                                           StopToken) override
    {
        // Of the attachment only the file name is written, giving for example "attachmentData m1
        // plan.pdf <account>".
        record({"attachmentData", messageID, attachment.fileName, accountID});
        co_return (m_name + QStringLiteral(" bytes")).toUtf8();
    }
    QCoro::Task<void> willReconnect(QString accountID) override
    {
        // Appends directly instead of going through record(), because record() throws when
        // `failure` is set and the reconnect notices must finish regardless.
        calls.append(QStringLiteral("willReconnect ") + accountID);
        co_return;
    }
    QCoro::Task<void> didReconnect(QString accountID) override
    {
        calls.append(QStringLiteral("didReconnect ") + accountID);
        co_return;
    }
    QCoro::Task<void> didCancelReconnect(QString accountID) override
    {
        calls.append(QStringLiteral("didCancelReconnect ") + accountID);
        co_return;
    }

private:
    // Shared first step of the operations that may fail. It runs inside the coroutine body, so the
    // exception is kept in the returned task and reaches whoever awaits it.
    void record(const QStringList &parts)
    {
        // The line is added before the failure check, so a failing call still leaves its trace in
        // `calls`.
        calls.append(parts.join(QLatin1Char(' ')));
        if (failure)
            throw ProviderFailure(*failure);
    }
    // Only the id is filled in, which is all that messageIDs() reads later; the other fields keep
    // their defaults.
    MailMessage message(const QString &id) const
    {
        MailMessage made;
        made.id = m_name + QLatin1Char('-') + id;
        return made;
    }
    // The id carries the provider's name while the label name stays as requested: creating "Trips"
    // on the Microsoft recorder gives the id "microsoft-Trips" and the name "Trips".
    GmailLabel label(const QString &name) const
    {
        return GmailLabel{m_name + QLatin1Char('-') + name, name, QStringLiteral("USER"), std::nullopt, std::nullopt};
    }

    // Set once by the constructor; it is a prefix for ids and page tokens, and the first half of
    // the profile address.
    QString m_name;
};

// Stands in for the relay. A send is noted first, then optionally delayed, then announced through
// `onSend`, and only then does it succeed or throw, so a test can look at the rest of the system
// at the moment just before the relay's answer.
class RecordingRelay final : public MailRelay
{
public:
    // Filled at the very start of send(), so attempts that later fail are counted too.
    QList<std::pair<OutgoingMessage, MailAccount>> sends;
    // Holds the error object itself, so the kind and status chosen by the test are what the router
    // receives. It remains in force for later sends until it is reset.
    std::optional<IdentityError> failure;
    // Runs after the optional delay and before the failure is thrown. Tests use it to take a
    // snapshot of how many requests Gmail had received by then.
    std::function<void()> onSend;
    // When set, the relay answers only after a second on this clock, as a real one
    // answers after its request.
    Clock *answerLater = nullptr;

    QCoro::Task<void> send(OutgoingMessage message, MailAccount account, StopToken) override
    {
        sends.append({message, account});
        if (answerLater) {
            // The sleep task is kept in a local so that it lives in this coroutine's frame for as
            // long as the coroutine is suspended on it.
            QCoro::Task<void> waiting = answerLater->sleep(std::chrono::seconds(1));
            co_await waiting;
        }
        // Placed after the wait on purpose: a Gmail request sent while the relay was still
        // suspended would already be in the count that the callback takes.
        if (onSend)
            onSend();
        // Throws a copy typed as IdentityError, so the tests can catch exactly that type and read
        // its kind and status.
        if (failure)
            throw *failure;
    }
};

// The address and display name are the same for each account; only the id and the provider differ,
// and those are the two values the sending rules can depend on.
MailAccount account(const QString &id, MailProvider provider)
{
    return MailAccount{id, QStringLiteral("person@example.com"), QStringLiteral("Person"), 0, false, provider};
}

// Without an identity the message takes the account's own route; with one it goes to the relay.
// The other fields are constant, so two calls with the same arguments build matching messages that
// can be compared. The delivery id reappears in the settings key "resend-sent-copy-D1".
OutgoingMessage outgoing(std::optional<QString> senderIdentity = std::nullopt,
                         const QString &deliveryID = QStringLiteral("D1"))
{
    OutgoingMessage message;
    message.senderIdentity = std::move(senderIdentity);
    message.deliveryID = deliveryID;
    message.to = QStringLiteral("friend@example.org");
    message.subject = QStringLiteral("Hello");
    message.body = QStringLiteral("Hi there");
    return message;
}

// The tests need only that an identity is present; its value is compared just once, as part of the
// whole message the relay received.
const QString identity = QStringLiteral("sales@brand.example");
// Given to the fake server to pick out, or to fail, the requests that file the copy in Gmail's
// Sent mailbox.
const QString importPrefix = QStringLiteral("messages/import");

// Builds one router over a real GmailService that talks to a fake server, and over recorders for
// the other two providers and the relay. Gmail traffic is therefore judged by the requests the
// server saw, the rest by the recorded calls. GoogleTest makes a new fixture for each test, so no
// records, tokens or settings carry over.
class MailServiceRouterTest : public ::testing::Test
{
protected:
    // A token for `accountID` that the fake Gmail server accepts.
    void storeGmailToken(const QString &accountID, const QString &accessToken = QStringLiteral("gmail-token"))
    {
        // The token expires one hour (3600 seconds) after the virtual clock's present time, so it
        // is still valid when the test uses it. It is stored under the exact account id, which is
        // the key a later lookup has to use.
        tokens->stored.insert(accountID, ScriptedGmailTokens::token(accessToken, clock.now().addingSeconds(3600)));
        // Both halves are needed: the token source hands the token out for the account, and the
        // server has to recognise it when the request arrives.
        server.acceptAccessToken(accessToken);
    }

    // Covers only the Microsoft and IMAP recorders. Gmail and the relay are checked separately,
    // through the server's requests and `relay.sends`.
    bool providersUntouched() const { return microsoft.calls.isEmpty() && imap.calls.isEmpty(); }

    // Runs a task to its end and returns the message of the failure it ended with. Errors are
    // caught through the base class, so the text is available whatever the derived type; an
    // exception outside that hierarchy passes through and fails the test.
    template <class T>
    QString failureOf(QCoro::Task<T> task)
    {
        try {
            test::waitFor(std::move(task));
        } catch (const Error &error) {
            return error.message();
        }
        // A text that matches no expected message, so a task that wrongly succeeds gives a
        // readable mismatch.
        return QStringLiteral("<no failure>");
    }

    // Members are built in this order and destroyed in reverse, and later ones hold references or
    // pointers to earlier ones: the pacer to the clock, the Gmail service to the pacer, clock and
    // settings, the router to all its providers. Moving one above something it uses would hand out
    // an object that does not exist yet.
    QTemporaryDir folder;
    // The settings file lies in the temporary folder, so the marks for filed Sent copies start out
    // empty in each test and disappear with the folder.
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.conf"))};
    // One clock serves the pacer, the token source, the Gmail service and the relay's delayed
    // answer, so they agree on the time.
    VirtualTimeClock clock;
    GmailRequestPacer pacer{clock};
    FakeGmailServer server;
    QNetworkAccessManager network;
    // Shared with the Gmail service but also kept here, so storeGmailToken() can add tokens after
    // the service has been built.
    std::shared_ptr<ScriptedGmailTokens> tokens = std::make_shared<ScriptedGmailTokens>(&server, clock);
    // The base address points at the fake server, so the requests made by the real service can be
    // inspected by path.
    GmailService gmail{network, tokens, GmailServiceOptions{server.baseUrl(), &pacer, &clock, &defaults}};
    RecordingProvider microsoft{QStringLiteral("microsoft")};
    RecordingProvider imap{QStringLiteral("imap")};
    RecordingRelay relay;
    // Declared last because it is given the providers and the relay above; it is also the first to
    // be destroyed.
    MailServiceRouter router{gmail, microsoft, imap, relay};
};

// ---- Choosing the provider -----------------------------------------------------------------

enum class Destination { gmail, microsoft, imap };

// One row of the prefix table: an account id and the single place where a call for it must arrive.
struct PrefixCase
{
    // Becomes the suffix of the GoogleTest name, so it must be unique in the table and hold only
    // letters, digits or underscores.
    const char *name;
    QString accountID;
    Destination destination;
};

class MailServiceRouterPrefixTest : public MailServiceRouterTest, public ::testing::WithParamInterface<PrefixCase>
{
};

// Uses markAsRead as a sample operation and checks all three destinations for each id, so a call
// that reached two of them would fail too.
TEST_P(MailServiceRouterPrefixTest, AccountIdPicksTheProvider)
{
    const PrefixCase &route = GetParam();
    // A token is stored even for ids that belong to another provider. If such an id were sent to
    // Gmail by mistake, the request would get through and show up on the server.
    storeGmailToken(route.accountID);
    test::waitFor(router.markAsRead(QStringLiteral("m1"), route.accountID));

    const QString call = QStringLiteral("markAsRead m1 ") + route.accountID;
    // For the provider that was not chosen the expected list is empty, so this line and the next
    // check both the call that must happen and the ones that must not.
    EXPECT_EQ(microsoft.calls, route.destination == Destination::microsoft ? QStringList{call} : QStringList{});
    EXPECT_EQ(imap.calls, route.destination == Destination::imap ? QStringList{call} : QStringList{});
    const auto requests = server.apiRequests();
    if (route.destination == Destination::gmail) {
        // Stops the test here if there is no request, since the next line reads the first element.
        ASSERT_EQ(requests.size(), 1);
        // Gmail has no separate call for marking as read; the service changes the message's labels
        // through the modify path, and "m1" in that path shows that the message id arrived.
        EXPECT_EQ(requests[0].apiPath, "messages/m1/modify");
    } else {
        EXPECT_TRUE(requests.isEmpty());
    }
}

// The first four rows match a prefix; the rest must fall through to Gmail. They show that the
// comparison is case-sensitive ("IMAP:" is not "imap:"), needs the colon, and looks only at the
// start of the id, so a leading space or "person+imap:x" does not match. The empty id goes to
// Gmail as well.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, MailServiceRouterPrefixTest,
    ::testing::Values(
        PrefixCase{"Microsoft", "microsoft:person@example.com", Destination::microsoft},
        PrefixCase{"MicrosoftPending", "microsoft:pending:2B0E5F57-6B3C-4C43-9E61-0F4F1B0C9A11",
                   Destination::microsoft},
        PrefixCase{"Imap", "imap:person@example.com", Destination::imap},
        PrefixCase{"Yahoo", "yahoo:person@yahoo.com", Destination::imap},
        PrefixCase{"GmailAddress", "person@example.com", Destination::gmail},
        PrefixCase{"Empty", "", Destination::gmail},
        PrefixCase{"ImapInCapitals", "IMAP:person@example.com", Destination::gmail},
        PrefixCase{"ImapCapitalised", "Imap:person@example.com", Destination::gmail},
        PrefixCase{"MicrosoftCapitalised", "Microsoft:person@example.com", Destination::gmail},
        PrefixCase{"YahooInCapitals", "YAHOO:person@yahoo.com", Destination::gmail},
        PrefixCase{"ReconnectTemporary", "reconnect:2B0E5F57-6B3C-4C43-9E61-0F4F1B0C9A11", Destination::gmail},
        PrefixCase{"PrefixWithoutColon", "microsoftperson@example.com", Destination::gmail},
        PrefixCase{"LeadingSpace", " imap:person@example.com", Destination::gmail},
        PrefixCase{"PrefixInsideTheId", "person+imap:x@example.com", Destination::gmail}),
    [](const ::testing::TestParamInfo<PrefixCase> &info) { return std::string(info.param.name); });

// ---- Every routed operation, results and errors unchanged ------------------------------------

struct RoutedCase
{
    // Also the GoogleTest suffix, so it must be unique among the rows.
    const char *name;
    // Calls the operation and describes its result.
    std::function<QCoro::Task<QString>(MailProviderService &, QString accountID)> call;
    // The provider's record of the call and the described result; "%1" is the account id.
    QString expectedCall;
    // Here "%2" stands for the name of the recorder that answered, so "%2-m1" becomes "imap-m1".
    // Operations without a result expect plain "done".
    QString expectedResult;
    // False for the reconnect notices, which ignore `failure`; failingCases() leaves those rows
    // out.
    bool canFail = true;
};

// Turns a task of some type into a task of text, so operations with different results fit into one
// table. Both parameters are taken by value because they must live in the coroutine's frame while
// it waits. Callers name T explicitly, since it could not be deduced from a lambda passed as a
// std::function.
template <class T>
QCoro::Task<QString> described(QCoro::Task<T> task, std::function<QString(const T &)> describe)
{
    // If the awaited task fails, the exception leaves from here with its type intact, which the
    // error tests depend on.
    T value = co_await task;
    co_return describe(value);
}

// The counterpart for operations without a result. "done" is produced only after the task has
// completed without an exception.
QCoro::Task<QString> finished(QCoro::Task<void> task)
{
    co_await task;
    co_return QStringLiteral("done");
}

// A restore's answer: the identifier the message has afterwards.
QCoro::Task<QString> identifier(QCoro::Task<QString> task)
{
    QString id = co_await task;
    co_return id;
}

// Keeps the order of the messages, so "imap-first,imap-second" also shows that a thread was not
// reordered on its way through the router.
QString messageIDs(const QList<MailMessage> &messages)
{
    QStringList ids;
    for (const MailMessage &message : messages)
        ids.append(message.id);
    return ids.join(QLatin1Char(','));
}

// The ids are filled in as well, but the recorder writes only the file name, "plan.pdf", into the
// expected line.
IncomingAttachment attachment()
{
    IncomingAttachment made;
    made.id = QStringLiteral("a1");
    made.attachmentID = QStringLiteral("att-1");
    made.fileName = QStringLiteral("plan.pdf");
    return made;
}

// Holds one row per operation, with fixed arguments. The table is built on the first call and
// returned by reference, so separate calls give iterators into the same vector, which
// failingCases() needs.
const std::vector<RoutedCase> &routedCases()
{
    using P = MailProviderService;
    static const std::vector<RoutedCase> cases{
        {"mailboxPage",
         [](P &p, QString a) {
             return described<MailPage>(p.mailboxPage(a, MailboxKind::sent, QStringLiteral("tok"), 25),
                                        [](const MailPage &page) {
                                            // Joins the ids and the next page token, so both parts
                                            // of the page are checked. For the IMAP recorder this
                                            // gives "imap-page imap-next".
                                            return messageIDs(page.messages) + " " + page.nextPageToken.value_or("-");
                                        });
         },
         "mailboxPage %1 sent tok 25", "%2-page %2-next"},
        {"labelPage",
         [](P &p, QString a) {
             return described<MailPage>(p.labelPage(a, QStringLiteral("L9"), std::nullopt, 10),
                                        [](const MailPage &page) {
                                            // The recorder gives no next page here, which becomes
                                            // "-"; together with the row above, both a present and
                                            // an absent token are covered.
                                            return messageIDs(page.messages) + " " + page.nextPageToken.value_or("-");
                                        });
         },
         "labelPage %1 L9 - 10", "%2-labelled -"},
        {"labels",
         [](P &p, QString a) {
             return described<QList<GmailLabel>>(p.labels(a, true), [](const QList<GmailLabel> &labels) {
                 // value(0) returns an empty label if the list is empty, so a lost result shows as
                 // a text mismatch and not as an out-of-range access.
                 return labels.value(0).id;
             });
         },
         "labels %1 counts", "%2-Folder"},
        {"search",
         [](P &p, QString a) {
             return described<QList<MailMessage>>(p.search(a, QStringLiteral("L9"), QStringLiteral("from:x"), 30),
                                                  messageIDs);
         },
         "search %1 L9 from:x 30", "%2-found"},
        {"thread",
         [](P &p, QString a) { return described<QList<MailMessage>>(p.thread(a, QStringLiteral("t1")), messageIDs); },
         "thread %1 t1", "%2-first,%2-second"},
        {"send",
         [](P &p, QString a) {
             // The provider field says IMAP even when the row runs with a Microsoft id, and the
             // call is still expected at the Microsoft recorder: for plain mail the account id
             // decides, not this field. No identity is set, so the relay stays out of it.
             return described<DeliveryReport>(p.send(outgoing(), account(a, MailProvider::imap)),
                                              [](const DeliveryReport &) { return QStringLiteral("done"); });
         },
         "send Hello %1", "done"},
        {"moveToTrash", [](P &p, QString a) { return finished(p.moveToTrash("m1", a)); }, "moveToTrash m1 %1", "done"},
        {"restoreFromTrash", [](P &p, QString a) { return identifier(p.restoreFromTrash("m1", a)); },
         "restoreFromTrash m1 %1", "%2-m1"},
        {"permanentlyDelete", [](P &p, QString a) { return finished(p.permanentlyDelete("m1", a)); },
         "permanentlyDelete m1 %1", "done"},
        {"markAsRead", [](P &p, QString a) { return finished(p.markAsRead("m1", a)); }, "markAsRead m1 %1", "done"},
        {"markAsUnread", [](P &p, QString a) { return finished(p.markAsUnread("m1", a)); }, "markAsUnread m1 %1",
         "done"},
        {"archive", [](P &p, QString a) { return finished(p.archive("m1", a)); }, "archive m1 %1", "done"},
        {"restoreToInbox", [](P &p, QString a) { return identifier(p.restoreToInbox("m1", a)); },
         "restoreToInbox m1 %1", "%2-m1"},
        {"setStarred", [](P &p, QString a) { return finished(p.setStarred(false, "m1", a)); },
         "setStarred false m1 %1", "done"},
        {"applyLabel", [](P &p, QString a) { return finished(p.applyLabel("L9", "m1", a)); }, "applyLabel L9 m1 %1",
         "done"},
        {"removeLabel", [](P &p, QString a) { return finished(p.removeLabel("L9", "m1", a)); },
         "removeLabel L9 m1 %1", "done"},
        {"createLabel",
         [](P &p, QString a) {
             return described<GmailLabel>(p.createLabel("Trips", a), [](const GmailLabel &label) { return label.id; });
         },
         "createLabel Trips %1", "%2-Trips"},
        {"renameLabel",
         [](P &p, QString a) {
             return described<GmailLabel>(p.renameLabel("L9", "Travel", a),
                                          [](const GmailLabel &label) { return label.id; });
         },
         "renameLabel L9 Travel %1", "%2-Travel"},
        {"deleteLabel", [](P &p, QString a) { return finished(p.deleteLabel("L9", a)); }, "deleteLabel L9 %1", "done"},
        {"moveToLabel", [](P &p, QString a) { return finished(p.moveToLabel("L9", "m1", a)); },
         "moveToLabel L9 m1 %1", "done"},
        {"reportSpam", [](P &p, QString a) { return finished(p.reportSpam("m1", a)); }, "reportSpam m1 %1", "done"},
        {"restoreFromSpam", [](P &p, QString a) { return identifier(p.restoreFromSpam("m1", a)); },
         "restoreFromSpam m1 %1", "%2-m1"},
        {"attachmentData",
         [](P &p, QString a) {
             return described<QByteArray>(p.attachmentData("m1", attachment(), a),
                                          [](const QByteArray &bytes) { return QString::fromUtf8(bytes); });
         },
         "attachmentData m1 plan.pdf %1", "%2 bytes"},
        {"willReconnect", [](P &p, QString a) { return finished(p.willReconnect(a)); }, "willReconnect %1", "done",
         false},
        {"didReconnect", [](P &p, QString a) { return finished(p.didReconnect(a)); }, "didReconnect %1", "done",
         false},
        {"didCancelReconnect", [](P &p, QString a) { return finished(p.didCancelReconnect(a)); },
         "didCancelReconnect %1", "done", false},
    };
    return cases;
}

class MailServiceRouterRoutedTest : public MailServiceRouterTest, public ::testing::WithParamInterface<RoutedCase>
{
protected:
    // Pairs an account id with the recorder that must get the call and the name that recorder puts
    // into its answers.
    struct Target
    {
        QString accountID;
        RecordingProvider *provider;
        QString name;
    };
    // The Yahoo id points at the IMAP recorder and so expects the name "imap". The list is made
    // anew on each call because it holds pointers into the current fixture.
    std::vector<Target> targets()
    {
        return {{QStringLiteral("microsoft:person@example.com"), &microsoft, QStringLiteral("microsoft")},
                {QStringLiteral("imap:person@example.com"), &imap, QStringLiteral("imap")},
                {QStringLiteral("yahoo:person@yahoo.com"), &imap, QStringLiteral("imap")}};
    }
};

// Runs one table row against each target and compares both directions: the arguments as the
// provider saw them and the result as the caller got it.
TEST_P(MailServiceRouterRoutedTest, ReachesTheAccountsProviderAndReturnsItsResult)
{
    MailProviderService &asProvider = router;
    for (const Target &target : targets()) {
        // The recorders outlive the loop's turns. Without clearing them, the second target would
        // see the first one's call and the total below would be 2.
        microsoft.calls.clear();
        imap.calls.clear();
        const QString result = test::waitFor(GetParam().call(asProvider, target.accountID));
        // Uses replace() because results such as "done" have no marker, and arg() would print a
        // warning for those. For the Yahoo target "%2-page %2-next" becomes "imap-page imap-next".
        EXPECT_EQ(result, QString(GetParam().expectedResult).replace("%2", target.name))
            << target.accountID.toStdString();
        EXPECT_EQ(target.provider->calls, QStringList{GetParam().expectedCall.arg(target.accountID)});
        // The line above checks only the expected recorder; the total of 1 rules out a second call
        // to the other one.
        EXPECT_EQ(microsoft.calls.size() + imap.calls.size(), 1);
    }
    // Checked once after the loop, since neither list is cleared between targets: no row, sending
    // included, may touch the relay or Gmail for these accounts.
    EXPECT_TRUE(relay.sends.isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(EveryRequirement, MailServiceRouterRoutedTest, ::testing::ValuesIn(routedCases()),
                         [](const ::testing::TestParamInfo<RoutedCase> &info) { return std::string(info.param.name); });

using MailServiceRouterFailureTest = MailServiceRouterRoutedTest;

// The alias shares the fixture but gives GoogleTest a suite name of its own, so this test can run
// on the shorter list of rows that are able to fail.
TEST_P(MailServiceRouterFailureTest, ProviderErrorComesBackUnchanged)
{
    // Set on the Microsoft recorder only, which matches the account id used below.
    microsoft.failure = QStringLiteral("Microsoft Graph refused the request.");
    try {
        test::waitFor(GetParam().call(router, QStringLiteral("microsoft:person@example.com")));
        FAIL() << "expected a failure";
    } catch (const ProviderFailure &error) {
        // Reached only when the exception still has the provider's own type. Another type would
        // not be caught here and GoogleTest would report it as a failure.
        EXPECT_EQ(error.message(), "Microsoft Graph refused the request.");
    }
}

// The reconnect notices never fail.
std::vector<RoutedCase> failingCases()
{
    std::vector<RoutedCase> cases;
    // Copies the rows, because this shorter list is a separate vector and the full table must stay
    // as it is for the other suite.
    std::copy_if(routedCases().begin(), routedCases().end(), std::back_inserter(cases),
                 [](const RoutedCase &routed) { return routed.canFail; });
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryFailingRequirement, MailServiceRouterFailureTest, ::testing::ValuesIn(failingCases()),
                         [](const ::testing::TestParamInfo<RoutedCase> &info) { return std::string(info.param.name); });

// ---- Gmail-only operations -------------------------------------------------------------------

TEST_F(MailServiceRouterTest, GmailOnlyOperationsReachGmailWhateverTheAccountId)
{
    // These operations do not look at the prefix, so the Gmail service will ask for tokens under
    // Microsoft and IMAP ids; without these entries it would find none.
    storeGmailToken(QStringLiteral("microsoft:person@example.com"));
    storeGmailToken(QStringLiteral("imap:person@example.com"));
    // The two numbers return in the expected counts below: 7 unread in the inbox and 40 messages
    // in Sent.
    server.inboxUnread = 7;
    server.sentTotal = 40;

    const MailPage page = test::waitFor(router.unreadInboxPage(QStringLiteral("microsoft:person@example.com"),
                                                               std::nullopt));
    EXPECT_TRUE(page.messages.isEmpty());
    const MailboxCounts counts = test::waitFor(router.gmailMailboxCounts(QStringLiteral("imap:person@example.com")));
    // The expected value is made from two JSON replies, the inbox first and then Sent, holding the
    // numbers set on the server above.
    EXPECT_EQ(counts, MailboxCounts::gmail(R"({"messagesUnread":7})", R"({"messagesTotal":40})"));
    // profile() is given its token by the caller, so nothing is stored for the pending id. The
    // server already accepts "gmail-token" from the calls at the top of the test.
    const OAuthToken signIn =
        ScriptedGmailTokens::token(QStringLiteral("gmail-token"), clock.now().addingSeconds(3600));
    const auto [address, token] =
        test::waitFor(router.profile(signIn, QStringLiteral("microsoft:pending:2B0E5F57-6B3C-4C43-9E61-0F4F1B0C9A11")));
    EXPECT_EQ(address, server.profileEmail);
    EXPECT_EQ(token.accessToken, signIn.accessToken);

    QStringList paths;
    for (const auto &request : server.apiRequests())
        paths.append(request.apiPath);
    // The exact paths in the exact order. The unread page asks for 50 messages though the call
    // names no limit, the counts take two requests, and "is%3Aunread" is the encoded form of
    // "is:unread".
    EXPECT_EQ(paths, (QStringList{"messages?maxResults=50&labelIds=INBOX&q=is%3Aunread",
                                  "labels/INBOX?fields=messagesUnread", "labels/SENT?fields=messagesTotal",
                                  "profile"}));
    EXPECT_TRUE(providersUntouched());
}

// Between willReconnect and its closing notice, calls for the account are refused. This checks
// that a cancelled reconnect lifts the refusal.
TEST_F(MailServiceRouterTest, CancelledReconnectOfAGmailAccountEndsTheBracketLikeASuccess)
{
    const QString accountID = QStringLiteral("person@example.com");
    storeGmailToken(accountID);
    test::waitFor(router.willReconnect(accountID));
    // The stored token is valid, so the refusal comes from the open reconnect and not from a
    // missing sign-in.
    EXPECT_EQ(failureOf(router.archive(QStringLiteral("m1"), accountID)),
              "Google requires this account to be reconnected.");
    // The refusal is made locally, before a request goes out.
    EXPECT_TRUE(server.requests().isEmpty());

    test::waitFor(router.didCancelReconnect(accountID));
    test::waitFor(router.archive(QStringLiteral("m1"), accountID));
    // Exactly one request: the archive that was refused earlier is not repeated when the reconnect
    // ends.
    EXPECT_EQ(server.apiRequests().size(), 1);
    EXPECT_TRUE(providersUntouched());
}

// ---- Sending -----------------------------------------------------------------------------------

TEST_F(MailServiceRouterTest, MessageWithoutIdentityGoesToTheAccountsOwnProvider)
{
    const QString gmailID = QStringLiteral("person@example.com");
    storeGmailToken(gmailID);
    test::waitFor(router.send(outgoing(), account(gmailID, MailProvider::google)));
    // Plain mail of a Gmail account is sent by Gmail itself, in a single request.
    EXPECT_EQ(server.apiRequests(QStringLiteral("messages/send")).size(), 1);

    test::waitFor(router.send(outgoing(), account(QStringLiteral("microsoft:a@example.com"),
                                                  MailProvider::microsoft365)));
    test::waitFor(router.send(outgoing(), account(QStringLiteral("yahoo:a@yahoo.com"), MailProvider::yahoo)));
    EXPECT_EQ(microsoft.calls, QStringList{"send Hello microsoft:a@example.com"});
    EXPECT_EQ(imap.calls, QStringList{"send Hello yahoo:a@yahoo.com"});
    EXPECT_TRUE(relay.sends.isEmpty());
    // Still the one request from the first send, so the Microsoft and Yahoo messages did not reach
    // Gmail on the way.
    EXPECT_EQ(server.apiRequests().size(), 1);
}

TEST_F(MailServiceRouterTest, GmailSendFailureComesBackUnchanged)
{
    const MailAccount from = account(QStringLiteral("person@example.com"), MailProvider::google);
    storeGmailToken(from.id);
    // Makes the server answer the next send with status 400 and this text, which must turn up in
    // the message checked below.
    server.failNext(QStringLiteral("messages/send"),
                    FakeGmailServer::gmailError(400, QStringLiteral("Invalid To header")));
    try {
        test::waitFor(router.send(outgoing(), from));
        FAIL() << "expected a failure";
    } catch (const OAuthError &error) {
        EXPECT_EQ(error.kind(), OAuthError::Kind::server);
        // The prefix "Gmail request failed: " is put in front of the server's text; the router
        // adds nothing of its own.
        EXPECT_EQ(error.message(), "Gmail request failed: Invalid To header");
    }
    EXPECT_TRUE(relay.sends.isEmpty());
    EXPECT_TRUE(providersUntouched());
}

// A relay that answers after suspending, as the real one does: the copy waits for its
// success, and its failure still ends the send with no copy.
TEST_F(MailServiceRouterTest, RelayAnsweringLaterIsAwaitedBeforeTheCopy)
{
    const MailAccount from = account(QStringLiteral("person@example.com"), MailProvider::google);
    storeGmailToken(from.id);
    relay.answerLater = &clock;
    // A count cannot be -1, so finding 0 later proves both that the callback ran and that Gmail
    // had seen nothing by then.
    qsizetype requestsWhenRelayed = -1;
    relay.onSend = [&] { requestsWhenRelayed = server.requests().size(); };

    test::waitFor(router.send(outgoing(identity), from));
    // Taken after the relay's one-second wait, so a copy started alongside the relay instead of
    // after it would be visible here.
    EXPECT_EQ(requestsWhenRelayed, 0);
    EXPECT_EQ(server.apiRequests(importPrefix).size(), 1);

    relay.failure = IdentityError::rejected(500);
    try {
        // A new delivery id is needed: D1 is already marked as copied, so with it a missing second
        // copy would prove nothing about the relay's failure.
        test::waitFor(router.send(outgoing(identity, QStringLiteral("D2")), from));
        FAIL() << "expected a failure";
    } catch (const IdentityError &error) {
        EXPECT_EQ(error.kind(), IdentityError::Kind::rejected);
        EXPECT_EQ(error.status(), 500);
    }
    EXPECT_EQ(relay.sends.size(), 2);
    // Still only the copy of D1; the relay was called twice but the failed send left nothing in
    // Gmail.
    EXPECT_EQ(server.apiRequests(importPrefix).size(), 1);
    EXPECT_FALSE(defaults.contains(QStringLiteral("resend-sent-copy-D2")));
}

// An account of a provider other than Google, for which a relayed message gets no Sent copy.
struct RelayOnlyCase
{
    const char *name;
    QString accountID;
    MailProvider provider;
};

class MailServiceRouterRelayOnlyTest : public MailServiceRouterTest,
                                       public ::testing::WithParamInterface<RelayOnlyCase>
{
};

TEST_P(MailServiceRouterRelayOnlyTest, IdentityMailOfOtherProvidersGoesThroughTheRelayOnly)
{
    const MailAccount from = account(GetParam().accountID, GetParam().provider);
    test::waitFor(router.send(outgoing(identity), from));
    // Guards the two element reads that follow.
    ASSERT_EQ(relay.sends.size(), 1);
    // Compared with a newly built message, so a change made on the way to the relay, for instance
    // to the identity or the delivery id, would be seen.
    EXPECT_EQ(relay.sends[0].first, outgoing(identity));
    EXPECT_EQ(relay.sends[0].second, from);
    EXPECT_TRUE(providersUntouched());
    EXPECT_TRUE(server.requests().isEmpty());
    // The mark belongs to Gmail's Sent copy. No copy was made, so no mark may be left for D1, the
    // default delivery id.
    EXPECT_FALSE(defaults.contains(QStringLiteral("resend-sent-copy-D1")));
}

INSTANTIATE_TEST_SUITE_P(
    Providers, MailServiceRouterRelayOnlyTest,
    ::testing::Values(RelayOnlyCase{"Microsoft365", "microsoft:person@example.com", MailProvider::microsoft365},
                      RelayOnlyCase{"Imap", "imap:person@example.com", MailProvider::imap},
                      RelayOnlyCase{"Yahoo", "yahoo:person@yahoo.com", MailProvider::yahoo}),
    [](const ::testing::TestParamInfo<RelayOnlyCase> &info) { return std::string(info.param.name); });

// The normal case for a Google account: the relay delivers the message, then Gmail receives a
// copy, and the delivery is marked as filed.
TEST_F(MailServiceRouterTest, IdentityMailOfAGoogleAccountIsRelayedThenCopiedToSent)
{
    const MailAccount from = account(QStringLiteral("person@example.com"), MailProvider::google);
    storeGmailToken(from.id);
    qsizetype requestsWhenRelayed = -1;
    relay.onSend = [&] { requestsWhenRelayed = server.requests().size(); };

    test::waitFor(router.send(outgoing(identity), from));
    EXPECT_EQ(relay.sends.size(), 1);
    // Nothing had been sent to Gmail when the relay was called, so the copy follows the delivery
    // and does not precede it.
    EXPECT_EQ(requestsWhenRelayed, 0);
    const auto imports = server.apiRequests(importPrefix);
    ASSERT_EQ(imports.size(), 1);
    // With the single import above, a total of 1 means that messages/send was not used; otherwise
    // the recipient would get the message twice.
    EXPECT_EQ(server.apiRequests().size(), 1);
    // The key ends in the delivery id, which ties the mark to this delivery and not to the
    // account.
    EXPECT_EQ(defaults.boolean(QStringLiteral("resend-sent-copy-D1")), true);
    EXPECT_TRUE(providersUntouched());
}

TEST_F(MailServiceRouterTest, FailedSentCopyStillCountsAsSent)
{
    // No token: the account must be reconnected, so the copy fails.
    const MailAccount from = account(QStringLiteral("person@example.com"), MailProvider::google);
    // waitFor() would pass on a failure of the task, so getting past this line shows that the
    // failed copy was kept from the caller.
    test::waitFor(router.send(outgoing(identity), from));
    EXPECT_EQ(relay.sends.size(), 1);
    EXPECT_TRUE(server.requests().isEmpty());
    // The mark is set only for a copy that was really filed, which leaves a later retry free to
    // try again.
    EXPECT_FALSE(defaults.contains(QStringLiteral("resend-sent-copy-D1")));
}

TEST_F(MailServiceRouterTest, SentCopyIsMadeOnceAcrossRetriesOfOneDelivery)
{
    const MailAccount from = account(QStringLiteral("person@example.com"), MailProvider::google);
    storeGmailToken(from.id);
    // Applies to the first import only; the second one gets a normal answer.
    server.failNext(importPrefix, FakeGmailServer::gmailError(503, QStringLiteral("Backend Error")));

    // The first copy fails unseen; the retry of the same delivery files it; a further retry
    // finds it filed.
    test::waitFor(router.send(outgoing(identity), from));
    // The 503 left no mark, so the second send below still has a copy to make.
    EXPECT_FALSE(defaults.contains(QStringLiteral("resend-sent-copy-D1")));
    test::waitFor(router.send(outgoing(identity), from));
    test::waitFor(router.send(outgoing(identity), from));
    EXPECT_EQ(relay.sends.size(), 3);
    // Three sends give two imports: the one that failed and the one that succeeded. The third send
    // finds the mark and makes none, while the relay is called all three times.
    EXPECT_EQ(server.apiRequests(importPrefix).size(), 2);
    EXPECT_EQ(defaults.boolean(QStringLiteral("resend-sent-copy-D1")), true);

    // Another delivery gets its own copy.
    test::waitFor(router.send(outgoing(identity, QStringLiteral("D2")), from));
    // D2 has no mark of its own yet, so the number of imports rises from 2 to 3.
    EXPECT_EQ(server.apiRequests(importPrefix).size(), 3);
}

// One error for the relay to throw, with the kind and the sentence the caller must see.
struct RelayFailureCase
{
    const char *name;
    IdentityError error;
    IdentityError::Kind kind;
    // Stored as UTF-8 because one sentence contains an arrow; the test converts it with fromUtf8()
    // before comparing.
    const char *sentence;
};

class MailServiceRouterRelayFailureTest : public MailServiceRouterTest,
                                          public ::testing::WithParamInterface<RelayFailureCase>
{
};

// The router must hand the relay's error on without rewording it and must not go on to file a copy
// of a message that was not accepted.
TEST_P(MailServiceRouterRelayFailureTest, RelayFailureIsReportedAndNoCopyIsMade)
{
    const MailAccount from = account(QStringLiteral("person@example.com"), MailProvider::google);
    // With a usable token a copy would be possible, so its absence below is due to the relay's
    // failure and not to a missing sign-in.
    storeGmailToken(from.id);
    relay.failure = GetParam().error;
    try {
        test::waitFor(router.send(outgoing(identity), from));
        FAIL() << "expected a failure";
    } catch (const IdentityError &error) {
        EXPECT_EQ(error.kind(), GetParam().kind);
        EXPECT_EQ(error.message(), QString::fromUtf8(GetParam().sentence));
    }
    // Also rules out a fallback: the message is not sent through Gmail instead when the relay
    // refuses it.
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(providersUntouched());
}

// Covers the different kinds of error. The status 422 given to the first row must appear in its
// sentence as "(HTTP 422)"; the other sentences are fixed.
INSTANTIATE_TEST_SUITE_P(
    IdentityErrors, MailServiceRouterRelayFailureTest,
    ::testing::Values(
        RelayFailureCase{"Rejected", IdentityError::rejected(422), IdentityError::Kind::rejected,
                         "Resend did not accept this message (HTTP 422). Check its domain verification and sending "
                         "quota."},
        RelayFailureCase{"InvalidConfiguration", IdentityError::invalidConfiguration(),
                         IdentityError::Kind::invalidConfiguration, "Enter a valid sender address and Resend API key."},
        RelayFailureCase{"MissingKey", IdentityError::missingKey(), IdentityError::Kind::missingKey,
                         "The sender's Resend key is unavailable. Check Settings → Sending."},
        RelayFailureCase{"WrongAccount", IdentityError::wrongAccount(), IdentityError::Kind::wrongAccount,
                         "This sending identity is not configured for the selected inbox."},
        RelayFailureCase{"ExpiredRetry", IdentityError::expiredRetry(), IdentityError::Kind::expiredRetry,
                         "This send has an uncertain result older than 24 hours. Check Resend before sending again "
                         "to avoid a duplicate."}),
    [](const ::testing::TestParamInfo<RelayFailureCase> &info) { return std::string(info.param.name); });

// Only a rejection is built from an HTTP status. An error that has none, such as a wrong account,
// reports 0, so callers should look at the kind before using the number.
TEST(MailServiceRouterIdentityError, RejectedCarriesTheStatus)
{
    EXPECT_EQ(IdentityError::rejected(403).status(), 403);
    EXPECT_EQ(IdentityError::wrongAccount().status(), 0);
}

} // namespace
