// Tests of the delegation service's records: strict where the service's format is strict,
// lenient about extra keys, and the attachment names made safe for the file system.
#include "models/delegation/AdminMessagePage.h"
#include "models/delegation/AdminSession.h"
#include "models/delegation/AdminWorkspace.h"
#include "models/delegation/AdminWorkspaceChoice.h"

#include <gtest/gtest.h>

namespace pelmar {
namespace {

// The tests below build their variants by replacing pieces of this text. QByteArray::replace
// leaves the text alone when nothing matches, so a change of spacing or values here must be
// repeated in those search strings.
const QByteArray messageJson = R"({"id":"m1","threadID":"t1","subject":"Hi","from":"a@b.c","to":"d@e.f",
    "receivedAt":"yesterday-ish","snippet":"s","text":"body","unread":true,
    "attachments":[{"id":"a1","name":"report.pdf","size":1234}]})";

TEST(ModelsDelegationWire, PagesDecodeWithOrWithoutANextToken)
{
    // The unknown key "total" is ignored, and receivedAt stays plain text: a value that is no date
    // at all still decodes.
    const AdminMessagePage page =
        json::decode<AdminMessagePage>("{\"messages\":[" + messageJson + "],\"nextPageToken\":\"a+b/c==\",\"total\":9}");
    ASSERT_EQ(page.messages.size(), 1);
    EXPECT_EQ(page.messages[0].receivedAt, QStringLiteral("yesterday-ish"));
    EXPECT_EQ(page.messages[0].attachments,
              (QList<AdminAttachment>{{QStringLiteral("a1"), QStringLiteral("report.pdf"), 1234}}));
    // The token comes back character for character; its +, / and = are neither escaped nor
    // trimmed.
    EXPECT_EQ(page.nextPageToken, QStringLiteral("a+b/c=="));
    // A null token and an absent one both read as nullopt, so callers have a single way to see
    // that no token was given.
    EXPECT_EQ(json::decode<AdminMessagePage>(R"({"messages":[],"nextPageToken":null})").nextPageToken, std::nullopt);
    EXPECT_EQ(json::decode<AdminMessagePage>(R"({"messages":[]})").nextPageToken, std::nullopt);
    EXPECT_EQ(json::decode<AdminMessagePage>(json::encode(page)), page);
}

TEST(ModelsDelegationWire, AnyFaultInAMessageFailsTheWholePage)
{
    // Swapping the whole attachments entry for another key keeps the JSON well formed, so the
    // later failure comes from the missing key and not from a syntax error.
    QByteArray withoutAttachments = messageJson;
    withoutAttachments.replace(R"("attachments":[{"id":"a1","name":"report.pdf","size":1234}])", R"("extra":1)");
    // The control case: an empty attachments array is valid, which the check below proves before
    // this message is used as the good neighbour of a broken one.
    QByteArray emptyAttachments = messageJson;
    emptyAttachments.replace(R"([{"id":"a1","name":"report.pdf","size":1234}])", "[]");
    EXPECT_TRUE(json::decode<AdminMessagePage>("{\"messages\":[" + emptyAttachments + "]}").messages[0].attachments.isEmpty());

    // The first text puts a valid message before one without attachments. A decoder that skipped
    // bad elements would return one message; here the page must throw. The others each spoil one
    // value or key, such as a size of 12.5 where a whole number is needed.
    const QList<QByteArray> broken = {
        "{\"messages\":[" + emptyAttachments + "," + withoutAttachments + "]}",
        "{\"messages\":[" + QByteArray(messageJson).replace("\"unread\":true", "\"unread\":\"yes\"") + "]}",
        "{\"messages\":[" + QByteArray(messageJson).replace("\"unread\":true", "\"unread\":null") + "]}",
        "{\"messages\":[" + QByteArray(messageJson).replace("1234", "12.5") + "]}",
        "{\"messages\":[" + QByteArray(messageJson).replace("\"subject\":\"Hi\",", "") + "]}",
        "{\"messages\":[" + QByteArray(messageJson).replace("\"nextPageToken\"", "") + "],\"nextPageToken\":7}",
        R"({"nextPageToken":"x"})",
        R"({"messages":null})",
    };
    for (const QByteArray &text : broken)
        EXPECT_THROW(json::decode<AdminMessagePage>(text), json::DecodeError) << text.toStdString();
}

TEST(ModelsDelegationWire, WorkspacesAcceptOnlyTheFourLevels)
{
    // The extra key "plan" is ignored, while the level text must name one of the known levels.
    const AdminWorkspace workspace = json::decode<AdminWorkspace>(
        R"({"membershipID":"m","ownerID":"o","ownerName":"Owner","mailboxes":[{"id":"x","email":"x@o.com","level":"readAndReply"}],"plan":"pro"})");
    EXPECT_EQ(workspace.mailboxes,
              (QList<AdminMailbox>{{QStringLiteral("x"), QStringLiteral("x@o.com"), AdminMailboxAccess::readAndReply}}));
    // Lookup is by mailbox id, and the result tests false for an id the workspace does not hold,
    // so check it before dereferencing.
    EXPECT_EQ(workspace.mailbox(QStringLiteral("x"))->level, AdminMailboxAccess::readAndReply);
    EXPECT_FALSE(workspace.mailbox(QStringLiteral("y")));
    EXPECT_TRUE(json::decode<AdminWorkspace>(R"({"membershipID":"m","ownerID":"o","ownerName":"O","mailboxes":[]})")
                    .mailboxes.isEmpty());
    // The mailbox with the bad level follows one with the valid level none. The throw therefore
    // shows that the whole workspace is refused, not just the entry.
    for (const char *level : {"ReadOnly", "owner", "", "MANAGEMAIL"}) {
        const QByteArray text = QByteArray(R"({"membershipID":"m","ownerID":"o","ownerName":"O","mailboxes":[)")
                                + R"({"id":"a","email":"a@o.com","level":"none"},{"id":"x","email":"x@o.com","level":")" + level
                                + R"("}]})";
        EXPECT_THROW(json::decode<AdminWorkspace>(text), json::DecodeError) << level;
    }
    // An empty mailbox list is accepted above, but leaving the key out is an error.
    EXPECT_THROW(json::decode<AdminWorkspace>(R"({"membershipID":"m","ownerID":"o","ownerName":"O"})"), json::DecodeError);
}

TEST(ModelsDelegationWire, SessionsAndChoicesKeepTheServiceTexts)
{
    // expiresAt is kept as the service's text and not parsed as a date; only its presence as a
    // string is required.
    const AdminSession session = json::decode<AdminSession>(R"({"token":"t","membershipID":"m","expiresAt":""})");
    EXPECT_EQ(session, (AdminSession{QStringLiteral("t"), QStringLiteral("m"), QString()}));
    EXPECT_THROW(json::decode<AdminSession>(R"({"token":"t","membershipID":"m"})"), json::DecodeError);
    EXPECT_THROW(json::decode<AdminSession>(R"({"token":null,"membershipID":"m","expiresAt":"x"})"), json::DecodeError);
    // The unknown key "x" does no harm, but a numeric id is refused below instead of being turned
    // into text.
    EXPECT_EQ(json::decode<AdminWorkspaceChoice>(R"({"id":"m-1","ownerName":"Ada","x":[]})"),
              (AdminWorkspaceChoice{QStringLiteral("m-1"), QStringLiteral("Ada")}));
    EXPECT_THROW(json::decode<AdminWorkspaceChoice>(R"({"id":1,"ownerName":"Ada"})"), json::DecodeError);
}

TEST(ModelsDelegationWire, AttachmentNamesBecomeSafeBaseNames)
{
    // The name is cut after the last slash or backslash, whatever the platform. If what remains is
    // nothing, "." or "..", the fallback "attachment" is used: "a/.." leaves ".." and so falls
    // back. A control character such as a newline or tab replaces the whole name instead of being
    // stripped out. Accented letters, spaces and apostrophes pass unchanged.
    const QList<std::pair<QString, QString>> cases = {
        {QStringLiteral("report.pdf"), QStringLiteral("report.pdf")},
        {QStringLiteral("../../.bashrc"), QStringLiteral(".bashrc")},
        {QStringLiteral("/etc/passwd"), QStringLiteral("passwd")},
        {QStringLiteral("C:\\Users\\x\\invoice.xlsx"), QStringLiteral("invoice.xlsx")},
        {QStringLiteral("folder/"), QStringLiteral("attachment")},
        {QString(), QStringLiteral("attachment")},
        {QStringLiteral("."), QStringLiteral("attachment")},
        {QStringLiteral("a/.."), QStringLiteral("attachment")},
        {QStringLiteral("bad\nname.txt"), QStringLiteral("attachment")},
        {QStringLiteral("tab\tname"), QStringLiteral("attachment")},
        {QString::fromUtf8("Ang\xc3\xa9lique's notes.txt"), QString::fromUtf8("Ang\xc3\xa9lique's notes.txt")},
    };
    for (const auto &[given, expected] : cases)
        EXPECT_EQ(AdminAttachment::safeName(given), expected) << given.toStdString();
    // Decoding applies the same rule, so code that reads a decoded attachment sees "x.sh" and
    // never the path the service sent. A size of zero is valid.
    EXPECT_EQ(json::decode<AdminAttachment>(R"({"id":"a","name":"../x.sh","size":0})").name, QStringLiteral("x.sh"));
}

} // namespace
} // namespace pelmar
