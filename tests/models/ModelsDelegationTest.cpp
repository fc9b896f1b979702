// Tests of the delegation vocabulary: the four access levels and the owner's permission
// draft, in memory and in their JSON form.
#include "models/delegation/AdminMailboxAccess.h"
#include "models/delegation/AdminPermissionDraft.h"

#include <gtest/gtest.h>

namespace pelmar {
namespace {

TEST(ModelsDelegation, LevelsAreExactAndOrdered)
{
    // QList equality compares positions as well as members, so this pins the order from none up to
    // manageMail; inserting or moving a level in the enum breaks it.
    EXPECT_EQ(allCases<AdminMailboxAccess>(),
              (QList<AdminMailboxAccess>{AdminMailboxAccess::none, AdminMailboxAccess::readOnly,
                                         AdminMailboxAccess::readAndReply, AdminMailboxAccess::manageMail}));
    for (AdminMailboxAccess level : allCases<AdminMailboxAccess>())
        EXPECT_EQ(fromRawValue<AdminMailboxAccess>(rawValue(level)), level);
    // Matching is by exact text. Other letter case, an underscore or a leading space gives no
    // value instead of the nearest level.
    for (const char *other : {"ReadOnly", "NONE", "read_only", "", " manageMail", "admin"})
        EXPECT_FALSE(fromRawValue<AdminMailboxAccess>(QString::fromLatin1(other))) << other;
}

TEST(ModelsDelegation, DraftRoundTripsAndFailsWhole)
{
    AdminPermissionDraft draft;
    draft.email = QStringLiteral("Admin@Example.com ");
    // The email is stored as typed, capital and trailing space included, and an empty map is still
    // written as {}, because decoding requires the key.
    EXPECT_EQ(json::encode(draft), QByteArray(R"({"email":"Admin@Example.com ","mailboxAccess":{}})"));
    EXPECT_EQ(json::decode<AdminPermissionDraft>(json::encode(draft)), draft);

    draft.mailboxAccess.insert(QStringLiteral("acct-1"), AdminMailboxAccess::readOnly);
    const AdminPermissionDraft back = json::decode<AdminPermissionDraft>(json::encode(draft));
    EXPECT_EQ(back, draft);
    EXPECT_EQ(back.mailboxAccess.value(QStringLiteral("acct-1")), AdminMailboxAccess::readOnly);

    // In turn: no mailboxAccess, one unknown level inside the map, no email, and an array where an
    // object belongs. One bad entry rejects the draft instead of being dropped.
    for (const char *bad : {R"({"email":"a@b.c"})", R"({"email":"a@b.c","mailboxAccess":{"x":"ReadOnly"}})",
                            R"({"mailboxAccess":{}})", R"({"email":"a@b.c","mailboxAccess":[]})"})
        EXPECT_THROW(json::decode<AdminPermissionDraft>(QByteArray(bad)), json::DecodeError) << bad;
}

TEST(ModelsDelegation, DraftEqualityIsExact)
{
    AdminPermissionDraft a{QStringLiteral("a@example.com"), {}};
    AdminPermissionDraft b{QStringLiteral("A@example.com"), {}};
    EXPECT_NE(a, b);
    // An explicit none entry is not the same as no entry, so comparing drafts does not treat the
    // two as equal.
    AdminPermissionDraft withNone = a;
    withNone.mailboxAccess.insert(QStringLiteral("acct-1"), AdminMailboxAccess::none);
    EXPECT_NE(withNone, a);
}

} // namespace
} // namespace pelmar
