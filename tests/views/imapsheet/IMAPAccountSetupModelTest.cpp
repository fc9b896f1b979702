// The set-up form without widgets: starting values per opener, the address rule, the
// missing-requirements sentence and the values handed to the store.
#include "views/settings/IMAPAccountSetupModel.h"

#include <gtest/gtest.h>

using namespace pelmar;

namespace {

// The incoming and outgoing usernames differ, so a model that mixed up the two servers would fail
// the comparison. Both ports and both security modes also differ from those in generic(), so
// falling back to the defaults would show.
IMAPAccountConfiguration storedSettings()
{
    IMAPAccountConfiguration c;
    c.email = QStringLiteral("ann@example.com");
    c.displayName = QStringLiteral("Ann");
    c.imapHost = QStringLiteral("imap.example.com");
    c.imapPort = 143;
    c.imapUsername = QStringLiteral("ann-in");
    c.imapSecurity = MailServerSecurity::startTLS;
    c.smtpHost = QStringLiteral("smtp.example.com");
    c.smtpPort = 465;
    c.smtpUsername = QStringLiteral("ann-out");
    c.smtpSecurity = MailServerSecurity::implicitTLS;
    return c;
}

struct Start
{
    const char *name;
    // The provider is given separately from the stored settings, and the password phrase follows
    // it: the same settings ask for "an incoming-mail password" under imap and "a Yahoo app
    // password" under yahoo.
    MailProvider provider;
    bool reconnect;
    // Independent of reconnect, because an account may be reconnected although no settings were
    // found for it.
    bool stored;
    IMAPAccountConfiguration expected;
    // Compared as an ordered list, so both the wording and the sequence of the phrases are fixed
    // here.
    QStringList missing;
};

class IMAPAccountSetupStart : public ::testing::TestWithParam<Start>
{
};

TEST_P(IMAPAccountSetupStart, StartsFromTheOpenersValuesWithEmptyPasswordsAndTheSwitchOn)
{
    const Start &start = GetParam();
    // Having an account id is what makes this a reconnect. The Yahoo row passes the same "imap:"
    // id and still expects Yahoo's password phrase, so the provider argument decides the wording
    // and not the id's prefix.
    IMAPAccountSetupModel model(start.provider,
                                start.reconnect ? std::optional<QString>(QStringLiteral("imap:ann@example.com")) : std::nullopt,
                                start.stored ? std::optional(storedSettings()) : std::nullopt);
    // configuration() is compared as a whole, so a new field in the struct's comparison also needs
    // its value in generic(), yahoo() and storedSettings().
    EXPECT_EQ(model.configuration(), start.expected);
    EXPECT_EQ(model.imapPassword(), QString());
    EXPECT_EQ(model.smtpPassword(), QString());
    EXPECT_TRUE(model.usesSamePassword());
    EXPECT_EQ(model.missingRequirements(), start.missing);
}

// Hosts, names and address stay empty, which is why the rows using this value list both servers
// among the missing entries. Ports and security are set, so no port phrase appears.
IMAPAccountConfiguration generic()
{
    IMAPAccountConfiguration c;
    c.imapPort = 993;
    c.imapSecurity = MailServerSecurity::implicitTLS;
    c.smtpPort = 587;
    c.smtpSecurity = MailServerSecurity::startTLS;
    return c;
}

// Both hosts are preset, so the new Yahoo row misses five entries where the generic one misses
// seven. Outgoing mail uses 465 with implicit TLS here, against 587 with STARTTLS in generic().
IMAPAccountConfiguration yahoo()
{
    IMAPAccountConfiguration c;
    c.imapHost = QStringLiteral("imap.mail.yahoo.com");
    c.imapPort = 993;
    c.imapSecurity = MailServerSecurity::implicitTLS;
    c.smtpHost = QStringLiteral("smtp.mail.yahoo.com");
    c.smtpPort = 465;
    c.smtpSecurity = MailServerSecurity::implicitTLS;
    return c;
}

// The last two rows hold the less obvious rules. With stored settings, Yahoo's own hosts are not
// applied: imap.example.com stays. A reconnect without stored settings starts exactly like a new
// account, down to the same seven missing entries. The lambda turns each row's name into the
// test's suffix, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Openers, IMAPAccountSetupStart,
    ::testing::Values(
        Start{"NewGeneric", MailProvider::imap, false, false, generic(),
              {QStringLiteral("a valid email address"), QStringLiteral("a display name"), QStringLiteral("an IMAP server"),
               QStringLiteral("an SMTP server"), QStringLiteral("an IMAP username"), QStringLiteral("an SMTP username"),
               QStringLiteral("an incoming-mail password")}},
        Start{"NewYahoo", MailProvider::yahoo, false, false, yahoo(),
              {QStringLiteral("a valid email address"), QStringLiteral("a display name"),
               QStringLiteral("an IMAP username"), QStringLiteral("an SMTP username"),
               QStringLiteral("a Yahoo app password")}},
        Start{"ReconnectStored", MailProvider::imap, true, true, storedSettings(),
              {QStringLiteral("an incoming-mail password")}},
        Start{"ReconnectYahooStored", MailProvider::yahoo, true, true, storedSettings(),
              {QStringLiteral("a Yahoo app password")}},
        Start{"ReconnectWithoutSettings", MailProvider::imap, true, false, generic(),
              {QStringLiteral("a valid email address"), QStringLiteral("a display name"), QStringLiteral("an IMAP server"),
               QStringLiteral("an SMTP server"), QStringLiteral("an IMAP username"), QStringLiteral("an SMTP username"),
               QStringLiteral("an incoming-mail password")}}),
    [](const ::testing::TestParamInfo<Start> &info) { return std::string(info.param.name); });

// The id passed to the second model matters only by being there: it turns "Add" into "Reconnect",
// while the provider supplies the rest of the title, the password label and the checklist.
TEST(IMAPAccountSetupModel, TitlesAndChecklistFollowTheProviderAndTheOpener)
{
    IMAPAccountSetupModel add(MailProvider::imap, std::nullopt, std::nullopt);
    IMAPAccountSetupModel reconnect(MailProvider::yahoo, QStringLiteral("yahoo:a@yahoo.com"), std::nullopt);
    EXPECT_EQ(add.title(), QStringLiteral("Add IMAP / SMTP"));
    EXPECT_EQ(reconnect.title(), QStringLiteral("Reconnect Yahoo Mail"));
    EXPECT_EQ(add.passwordLabel(), QStringLiteral("Password or app password"));
    EXPECT_EQ(reconnect.passwordLabel(), QStringLiteral("Yahoo app password"));
    EXPECT_EQ(add.checklist().size(), 3);
    // The expected text has a typographic apostrophe, U+2019; a plain one would not match.
    EXPECT_TRUE(reconnect.checklist().first().startsWith(QStringLiteral("Open Yahoo\u2019s app-password page")));
}

TEST(IMAPAccountSetupModel, APastedAddressFillsBothUsernamesAndTheDisplayName)
{
    IMAPAccountSetupModel model(MailProvider::imap, std::nullopt, std::nullopt);
    // The leading space and the capitals are deliberate: the getters return the text as typed, so
    // the form does not rewrite what the user is editing. Trimming and lower-casing show up only
    // in configuration(), which the FilledModel tests check.
    model.setEmail(QStringLiteral(" Ann.Lee@Example.com"));
    EXPECT_EQ(model.imapUsername(), QStringLiteral(" Ann.Lee@Example.com"));
    EXPECT_EQ(model.smtpUsername(), QStringLiteral(" Ann.Lee@Example.com"));
    EXPECT_EQ(model.displayName(), QStringLiteral(" Ann.Lee"));
    // A display name the user wrote stays.
    model.setDisplayName(QStringLiteral("Ann Lee"));
    // The usernames were not edited, so they still follow the address although the display name
    // has stopped doing so.
    model.setEmail(QStringLiteral("bob@example.com"));
    EXPECT_EQ(model.displayName(), QStringLiteral("Ann Lee"));
    EXPECT_EQ(model.imapUsername(), QStringLiteral("bob@example.com"));
}

TEST(IMAPAccountSetupModel, AnAddressTypedKeyByKeyGivesTheWholeNameBeforeTheAt)
{
    IMAPAccountSetupModel model(MailProvider::imap, std::nullopt, std::nullopt);
    QString typed;
    // Each round passes the whole text so far, as a line edit does: "s", "sa", "sam" and so on. A
    // model that filled the display name only while it was empty would stop at "s"; one that
    // copied everything would end with the domain included.
    for (const QChar c : QStringLiteral("sam.lee@example.com")) {
        typed += c;
        model.setEmail(typed);
    }
    EXPECT_EQ(model.displayName(), QStringLiteral("sam.lee"));
    EXPECT_EQ(model.imapUsername(), QStringLiteral("sam.lee@example.com"));
}

TEST(IMAPAccountSetupModel, AnEditedUsernameStaysForGenericIMAPAndFollowsTheAddressForYahoo)
{
    for (MailProvider provider : {MailProvider::imap, MailProvider::yahoo}) {
        SCOPED_TRACE(rawValue(provider).toStdString());
        IMAPAccountSetupModel model(provider, std::nullopt, std::nullopt);
        model.setEmail(QStringLiteral("a@example.com"));
        model.setImapUsername(QStringLiteral("own-login"));
        model.setEmail(QStringLiteral("ab@example.com"));
        EXPECT_EQ(model.imapUsername(),
                  provider == MailProvider::yahoo ? QStringLiteral("ab@example.com") : QStringLiteral("own-login"));
        // Each username is tracked by itself: editing the incoming one does not stop the outgoing
        // one from following the address.
        EXPECT_EQ(model.smtpUsername(), QStringLiteral("ab@example.com"));
    }
}

TEST(IMAPAccountSetupModel, ReconnectingNeverFillsNamesFromTheAddressAndSpacesAreNoDisplayName)
{
    IMAPAccountSetupModel reconnect(MailProvider::yahoo, QStringLiteral("yahoo:a@yahoo.com"), std::nullopt);
    reconnect.setEmail(QStringLiteral("a@yahoo.com"));
    // Without stored settings these fields start empty, so a value here could only have come from
    // setEmail.
    EXPECT_EQ(reconnect.imapUsername(), QString());
    EXPECT_EQ(reconnect.displayName(), QString());

    IMAPAccountSetupModel spaces(MailProvider::imap, std::nullopt, std::nullopt);
    spaces.setDisplayName(QStringLiteral("   "));
    spaces.setEmail(QStringLiteral("a@example.com"));
    // Two rules meet here. Blanks count as text the user wrote, so the address does not replace
    // them, yet they do not satisfy the requirement, so the phrase still appears.
    EXPECT_EQ(spaces.displayName(), QStringLiteral("   "));
    EXPECT_TRUE(spaces.missingRequirements().contains(QStringLiteral("a display name")));
}

class FilledModel : public ::testing::Test
{
protected:
    // The smallest set of entries that makes a generic form valid. Display name and SMTP username
    // are left to setEmail, ports and security to the defaults. The stray blanks, tab and newline
    // give the trimming something to remove.
    FilledModel() : model(MailProvider::imap, std::nullopt, std::nullopt)
    {
        model.setEmail(QStringLiteral("  Ann@Example.COM \n"));
        model.setImapHost(QStringLiteral(" imap.example.com "));
        model.setSmtpHost(QStringLiteral("smtp.example.com\t"));
        model.setImapUsername(QStringLiteral(" Ann "));
        model.setImapPassword(QStringLiteral(" secret "));
    }
    IMAPAccountSetupModel model;
};

TEST_F(FilledModel, IsValidAndHandsTrimmedSettingsAndUntouchedPasswords)
{
    ASSERT_TRUE(model.isValid()) << model.missingRequirementsDescription().toStdString();
    const IMAPAccountConfiguration c = model.configuration();
    // The address is trimmed and lower-cased, but the SMTP username derived from the same text
    // keeps its capitals and only loses the surrounding blanks.
    EXPECT_EQ(c.email, QStringLiteral("ann@example.com"));
    EXPECT_EQ(c.displayName, QStringLiteral("Ann"));
    EXPECT_EQ(c.imapHost, QStringLiteral("imap.example.com"));
    EXPECT_EQ(c.smtpHost, QStringLiteral("smtp.example.com"));
    EXPECT_EQ(c.imapUsername, QStringLiteral("Ann"));
    EXPECT_EQ(c.smtpUsername, QStringLiteral("Ann@Example.COM"));
    // With the switch on, whatever the hidden SMTP field holds is ignored.
    model.setSmtpPassword(QStringLiteral("other"));
    // Passwords keep their blanks, since those may be part of the secret. The extra parentheses
    // around the braced value stop the macro from splitting it at its comma.
    EXPECT_EQ(model.credentials(), (IMAPAccountCredentials{QStringLiteral(" secret "), QStringLiteral(" secret ")}));
    // Turning the switch off brings back "other", which was set while the switch was on, so the
    // model stores the outgoing password even when it does not use it.
    model.setUsesSamePassword(false);
    EXPECT_EQ(model.credentials(), (IMAPAccountCredentials{QStringLiteral(" secret "), QStringLiteral("other")}));
}

TEST_F(FilledModel, NamesWhatIsMissingInOrderInOneSentence)
{
    struct Case
    {
        std::function<void(IMAPAccountSetupModel &)> change;
        QString sentence;
    };
    // 0 and 65536 lie just outside the valid range 1 to 65535. One bad port and two bad ports give
    // the same single phrase. The cases with two faults show that the phrases keep the form's
    // order and are joined by a comma without "and".
    const QList<Case> cases = {
        {[](auto &m) { m.setImapPort(0); }, QStringLiteral("To continue, enter valid server ports.")},
        {[](auto &m) { m.setSmtpPort(65536); }, QStringLiteral("To continue, enter valid server ports.")},
        {[](auto &m) { m.setImapPort(0), m.setSmtpPort(-1); }, QStringLiteral("To continue, enter valid server ports.")},
        {[](auto &m) { m.setUsesSamePassword(false); }, QStringLiteral("To continue, enter an outgoing-mail password.")},
        {[](auto &m) { m.setEmail(QStringLiteral("ann")), m.setImapPassword(QString()); },
         QStringLiteral("To continue, enter a valid email address, an incoming-mail password.")},
        {[](auto &m) { m.setImapHost(QStringLiteral(" ")), m.setSmtpUsername(QStringLiteral("\n")); },
         QStringLiteral("To continue, enter an IMAP server, an SMTP username.")},
    };
    for (const Case &c : cases) {
        // A fresh model for each case keeps one change from leaking into the next. The
        // configuration carries no passwords, so the incoming one has to be set again by hand.
        IMAPAccountSetupModel copy(MailProvider::imap, std::nullopt, model.configuration());
        copy.setEmail(model.email());
        copy.setImapPassword(model.imapPassword());
        copy.setSmtpUsername(model.smtpUsername());
        // Proves that the form was complete before the change, so the sentence below results from
        // that change alone.
        ASSERT_TRUE(copy.isValid());
        c.change(copy);
        EXPECT_FALSE(copy.isValid());
        EXPECT_EQ(copy.missingRequirementsDescription(), c.sentence);
    }
    // Turning the switch on again removes the phrase.
    model.setUsesSamePassword(false);
    // Invalid because no outgoing password was ever entered in the fixture; with the switch on,
    // the incoming one serves for both.
    EXPECT_FALSE(model.isValid());
    model.setUsesSamePassword(true);
    EXPECT_TRUE(model.isValid());
}

TEST_F(FilledModel, ClearingPasswordsEmptiesBothAndInvalidatesTheForm)
{
    // With the switch off the two passwords are separate values, so the checks below show that
    // each was emptied.
    model.setUsesSamePassword(false);
    model.setSmtpPassword(QStringLiteral("out"));
    model.clearPasswords();
    EXPECT_EQ(model.imapPassword(), QString());
    EXPECT_EQ(model.smtpPassword(), QString());
    EXPECT_FALSE(model.isValid());
}

} // namespace
