// Tests of the account records in their JSON form: the stored credentials and the owner's
// delegation records the account service sends and receives.
#include "models/account/PelmarCredentials.h"
#include "models/delegation/AdminInvitationRequest.h"
#include "models/delegation/AdminMembershipList.h"
#include "models/delegation/AdminSetupStatus.h"

#include <gtest/gtest.h>

namespace pelmar {
namespace {

// Pins down the JSON form of the credentials and delegation records by encoding to exact bytes and
// decoding hand-written text. Encoded objects list their keys in alphabetical order, which is why
// whole byte strings can be compared. Tables of bad input then show which departures raise
// DecodeError: a missing required member, a wrong type or an unknown enum value. Absent or null
// optional members are accepted.
TEST(ModelsAccountCredentials, TokenKeyOnlyWhenPresent)
{
    const PelmarCredentials signedOut{QStringLiteral("a@b.c"), QStringLiteral("pw"), std::nullopt};
    // A missing token leaves its key out altogether instead of writing null.
    EXPECT_EQ(json::encode(signedOut), QByteArray(R"({"email":"a@b.c","password":"pw"})"));
    // An empty password is legal and must survive the round trip; a null and an empty QString
    // compare equal here.
    const PelmarCredentials withToken{QStringLiteral("a@b.c"), QString(), QStringLiteral("t1")};
    const PelmarCredentials back = json::decode<PelmarCredentials>(json::encode(withToken));
    EXPECT_EQ(back.sessionToken, QStringLiteral("t1"));
    EXPECT_EQ(back.password, QString());

    // An explicit null counts as no token, and the unknown member x is ignored.
    EXPECT_FALSE(json::decode<PelmarCredentials>(R"({"email":"a","password":"p","sessionToken":null,"x":1})").sessionToken);
    // In turn: password missing, email missing, a number where text belongs, and text that is not
    // JSON at all.
    for (const char *bad : {R"({"email":"a"})", R"({"password":"p"})", R"({"email":"a","password":3})", "not json"})
        EXPECT_THROW(json::decode<PelmarCredentials>(QByteArray(bad)), json::DecodeError) << bad;
}

TEST(ModelsOwnerDelegation, SetupStatusRequiredAndOptionalMembers)
{
    const auto setup = json::decode<AdminSetupStatus>(
        R"({"ready":true,"message":"m","mailboxes":[{"id":"b1","email":"o@gmail.com"}],)"
        R"("invitations":[{"id":"i","email":"a@x","expiresAt":"2027-01-01T00:00:00.123Z","status":"Accepted"}]})");
    EXPECT_TRUE(setup.ready);
    // The member is absent from the text above, which must decode all the same.
    EXPECT_FALSE(setup.securityReady);
    EXPECT_EQ(setup.mailboxes.front().id, QStringLiteral("b1"));
    // The time stays text, so its milliseconds and the Z come back exactly as sent.
    EXPECT_EQ(setup.invitations.front().expiresAt, QStringLiteral("2027-01-01T00:00:00.123Z"));
    // The status "Accepted" has a capital, so it is not taken for "accepted" and gets the fallback
    // title.
    EXPECT_EQ(setup.invitations.front().title(), QStringLiteral("Email delivery unconfirmed"));
    EXPECT_FALSE(json::decode<AdminSetupStatus>(
                     R"({"ready":false,"securityReady":null,"message":"","mailboxes":[],"invitations":[]})")
                     .securityReady);
    // The first three rows each leave out one required member (message, mailboxes, invitations);
    // the last gives text for a boolean.
    for (const char *bad : {R"({"ready":true,"mailboxes":[],"invitations":[]})",
                            R"({"ready":true,"message":"m","invitations":[]})",
                            R"({"ready":true,"message":"m","mailboxes":[]})",
                            R"({"ready":"yes","message":"m","mailboxes":[],"invitations":[]})"})
        EXPECT_THROW(json::decode<AdminSetupStatus>(QByteArray(bad)), json::DecodeError) << bad;
}

TEST(ModelsOwnerDelegation, InvitationTitles)
{
    // Four known statuses have titles of their own; anything else, such as the capitalised or the
    // empty one, falls back to "Email delivery unconfirmed" and raises no error.
    const std::pair<const char *, const char *> rows[] = {
        {"accepted_by_email_provider", "Email accepted for delivery"}, {"accepted", "Admin accepted invitation"},
        {"revoked", "Invitation revoked"}, {"expired", "Invitation expired"}, {"Accepted", "Email delivery unconfirmed"},
        {"", "Email delivery unconfirmed"}};
    for (const auto &[status, title] : rows) {
        AdminInvitationStatus invitation;
        invitation.status = QString::fromLatin1(status);
        EXPECT_EQ(invitation.title(), QString::fromLatin1(title)) << status;
    }
}

TEST(ModelsOwnerDelegation, InvitationRequestAndGrants)
{
    AdminInvitationRequest request{QStringLiteral("r1"), QStringLiteral("a@x"), {}};
    // The initialiser starts with the request ID, yet adminEmail comes first in the output because
    // keys are sorted. An empty permission list is written as [] and not dropped.
    EXPECT_EQ(json::encode(request), QByteArray(R"({"adminEmail":"a@x","permissions":[],"requestID":"r1"})"));
    request.permissions.append({QStringLiteral("b1"), AdminMailboxAccess::manageMail});
    EXPECT_EQ(json::encode(request.permissions.front()), QByteArray(R"({"level":"manageMail","mailboxID":"b1"})"));
    // Decoding does not depend on key order: mailboxID comes first here, while the encoder writes
    // level first.
    EXPECT_EQ(json::decode<AdminInvitationGrant>(R"({"mailboxID":"b1","level":"manageMail"})"), request.permissions.front());
    // Unlike an invitation's status, an unknown access level is an error, so no grant is made from
    // a level the program does not know.
    EXPECT_THROW(json::decode<AdminInvitationGrant>(R"({"mailboxID":"b1","level":"owner"})"), json::DecodeError);
    EXPECT_THROW(json::decode<AdminInvitationReceipt>(R"({"invitationID":"i","status":"s","recipient":"r"})"),
                 json::DecodeError);
}

TEST(ModelsOwnerDelegation, MembershipListIsSnakeCaseAndFailsWhole)
{
    // Two rows name the same membership and mailbox with different levels. Both are kept, in the
    // order received; decoding does not merge them.
    const auto list = json::decode<AdminMembershipList>(
        R"({"memberships":[{"id":"m1","email":"a@x","status":"active"}],"permissions":[)"
        R"({"membership_id":"m1","mailbox_id":"b1","access_level":"readOnly"},)"
        R"({"membership_id":"m1","mailbox_id":"b1","access_level":"manageMail"}]})");
    ASSERT_EQ(list.permissions.size(), 2);
    EXPECT_EQ(list.permissions.at(1).access_level, AdminMailboxAccess::manageMail);
    // One unknown level rejects the whole list, camel-case keys do not stand in for the snake-case
    // ones, and a missing permissions array is an error even when memberships is empty.
    for (const char *bad :
         {R"({"memberships":[],"permissions":[{"membership_id":"m1","mailbox_id":"b1","access_level":"owner"}]})",
          R"({"memberships":[],"permissions":[{"membershipID":"m1","mailboxID":"b1","access_level":"none"}]})",
          R"({"memberships":[]})"})
        EXPECT_THROW(json::decode<AdminMembershipList>(QByteArray(bad)), json::DecodeError) << bad;
}

} // namespace
} // namespace pelmar
