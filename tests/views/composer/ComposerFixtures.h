// Shared values of the composer tests: one Google account with two sending identities,
// signatures per key, and a message addressed to the account.
#pragma once

#include "models/ComposeMode.h"
#include "models/MailAccount.h"
#include "platform/FakeClock.h"
#include "views/composer/ComposerModel.h"

#include <QHash>

#include <memory>

namespace pelmar::test {

// The id and address here are repeated in receivedMessage() and in the sending identities below,
// so a change has to be made in all of them.
inline MailAccount googleAccount()
{
    MailAccount account;
    account.id = QStringLiteral("acct-1");
    account.email = QStringLiteral("me@example.com");
    account.displayName = QStringLiteral("Me");
    account.provider = MailProvider::google;
    return account;
}

inline MailMessage receivedMessage()
{
    MailMessage message;
    message.id = QStringLiteral("m1");
    message.threadID = QStringLiteral("thread-1");
    message.accountID = QStringLiteral("acct-1");
    message.sender = QStringLiteral("Colleague");
    message.senderEmail = QStringLiteral("colleague@work.example");
    message.recipients = {QStringLiteral("me@example.com"), QStringLiteral("Ann Other <ann.other@work.example>")};
    // One string holds two addresses, and the first repeats a To recipient in other letter case. A
    // reply to all thus has to split the list and compare addresses without regard to case.
    message.ccRecipients = {QStringLiteral("ANN.OTHER@work.example, Ben <ben@work.example>")};
    message.subject = QStringLiteral("Lunch");
    message.body = QStringLiteral("Shall we meet at noon?\nC.");
    message.receivedAt = Date::fromSecondsSinceReferenceDate(7.5e8);
    message.messageIDHeader = QStringLiteral("<abc@mail.work.example>");
    return message;
}

// Signatures by key; keys not in the table get the enabled empty default.
struct SignatureBook
{
    QHash<QString, SignaturePreference> byKey;
    SignaturePreference operator()(const QString &key) const { return byKey.value(key, SignaturePreference{}); }
};

struct ComposerFixture
{
    // The clock stands at 8e8 seconds and the message at 7.5e8, so the message is 50,000,000
    // seconds old, roughly 579 days.
    FakeClock clock{Date::fromSecondsSinceReferenceDate(8e8)};
    std::shared_ptr<SignatureBook> signatures = std::make_shared<SignatureBook>();
    ComposerContext context;

    ComposerFixture()
    {
        context.account = googleAccount();
        context.sendingIdentities = {
            SendingIdentity{QStringLiteral("ann@x.example"), QStringLiteral("acct-1")},
            SendingIdentity{QStringLiteral("Sales@Shop.example"), QStringLiteral("acct-1")},
            SendingIdentity{QStringLiteral("other@x.example"), QStringLiteral("acct-2")},
        };
        // The context holds a bare pointer to this fixture's clock, so the fixture has to outlive
        // the models it makes.
        context.clock = &clock;
        // The function shares ownership of the book and looks a key up at each call, so signatures
        // a test adds after construction are found too.
        auto book = signatures;
        context.signaturePreference = [book](const QString &key) { return (*book)(key); };
    }

    // Pass false to get a model on which prefill() has not run yet, for tests that look at the
    // state before it or call it themselves.
    std::unique_ptr<ComposerModel> make(const ComposeMode &mode, bool prefill = true) const
    {
        auto model = std::make_unique<ComposerModel>(mode, context);
        if (prefill)
            model->prefill();
        return model;
    }
};

} // namespace pelmar::test
