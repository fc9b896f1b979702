// Tests of the filter rule grammar: a table of rule text against messages that must and
// must not match.
#include "support/ai/MailFilterQuery.h"

#include <gtest/gtest.h>

using namespace pelmar;

namespace {

// Builds a message in which only the fields that vary between cases are passed in. The id, body
// and recipients are the same for every message, and a call that gives no last two arguments
// yields a read message without attachments.
MailMessage message(const QString &sender, const QString &address, const QString &subject,
                    const QString &preview, bool unread = false, int attachments = 0)
{
    MailMessage m;
    m.id = "m1";
    m.sender = sender;
    m.senderEmail = address;
    m.subject = subject;
    m.preview = preview;
    // This body and the recipient below both contain "billing" in every message. That is what
    // gives the case "billing" against billingNoFile its meaning: it would match if either field
    // were searched.
    m.body = "body mentions billing and invoice";
    m.recipients = {"billing@me.example"};
    m.isUnread = unread;
    // Only the number of attachments matters to the cases; ids count up from "0", and the default
    // of 0 leaves the list empty.
    for (int i = 0; i < attachments; ++i) {
        IncomingAttachment attachment;
        attachment.id = QString::number(i);
        m.attachments.append(attachment);
    }
    return m;
}

} // namespace

TEST(MailFilterQuery, SplitsAtBlanksOnly)
{
    // Leading, trailing and repeated blanks must not yield empty terms.
    EXPECT_EQ(MailFilterQuery("  urgent   invoice ").terms(), (QStringList{"urgent", "invoice"}));
    // A tab does not separate terms, so both letters stay in one.
    EXPECT_EQ(MailFilterQuery("a\tb").terms(), (QStringList{"a\tb"}));
    EXPECT_TRUE(MailFilterQuery("   ").terms().isEmpty());
}

TEST(MailFilterQuery, RuleTextAgainstMessages)
{
    // The capitals in this address show that the value after from: is compared without regard to
    // case, although the prefix itself is not.
    const MailMessage billingWithFile = message("Accounts", "BILLING@Shop.example", "Your receipt", "Thanks", false, 1);
    const MailMessage billingNoFile = message("Accounts", "billing@shop.example", "Your receipt", "Thanks");
    const MailMessage namedBilling = message("Billing Team", "team@shop.example", "Hello", "Hi there", true);
    // The subject holds the rule text "From:billing" literally, so it can match only as free text.
    const MailMessage freeTextPrefix = message("Ann", "ann@x.example", "Re: From:billing notes", "p");
    const MailMessage urgentInvoice = message("Bob", "bob@x.example", "URGENT", "see the Invoice attached");
    const MailMessage starredWord = message("Cy", "cy@x.example", "is:starred newer_than:7d", "");

    struct Case {
        const char *query;
        const MailMessage *message;
        bool matches;
    };
    const Case cases[] = {
        {"from:billing has:attachment", &billingWithFile, true},
        {"from:billing has:attachment", &billingNoFile, false},
        {"from:billing", &namedBilling, false},        // the name is not searched by from:
        {"billing", &namedBilling, true},              // free text searches the name
        {"billing", &billingNoFile, false},            // nor the address, body or recipients
        {"From:billing", &billingWithFile, false},     // prefixes are case-sensitive: free text
        {"From:billing", &freeTextPrefix, true},
        {"subject:RECEIPT", &billingNoFile, true},
        {"subject:", &billingNoFile, false},           // nothing after the prefix never matches
        {"from:", &billingNoFile, false},
        {"is:unread", &namedBilling, true},
        {"is:unread", &billingNoFile, false},
        {"IS:UNREAD", &namedBilling, false},
        {"is:starred", &starredWord, true},            // not a keyword here: free text
        {"newer_than:7d", &billingNoFile, false},
        {"  urgent   invoice ", &urgentInvoice, true},
        {"urgent missing", &urgentInvoice, false},
        {"", &billingNoFile, true},
        {"   ", &urgentInvoice, true},
    };
    // Terms are joined by "and": "urgent missing" fails although URGENT is in the subject, while
    // "urgent invoice" finds one word in the subject and the other in the preview. A rule without
    // terms matches, as the last two cases show.
    for (const Case &c : cases)
        EXPECT_EQ(MailFilterQuery(QString::fromUtf8(c.query)).matches(*c.message), c.matches)
            << c.query << " / " << c.message->subject.toStdString();
}
