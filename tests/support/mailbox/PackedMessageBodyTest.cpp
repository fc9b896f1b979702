// Bodies of conversations kept in memory are compressed: they must come back exactly,
// and a block that does not read back must leave the message alone.
#include "support/mailbox/PackedMessageBody.h"

#include <gtest/gtest.h>

namespace pelmar {
namespace {

// Packs message bodies into compressed blocks with PackedMessageBody::pack, restores them with
// unpack and compares the text. Both the plain body and the optional HTML must survive, including
// the difference between empty and absent HTML. Messages that cannot be packed exactly give no
// block, and damaged blocks must make unpack return false with its target untouched.
QString newsletterHTML()
{
    QString html = QStringLiteral("<html><body><table>");
    // A single arg call replaces both places marked %1, so each row repeats its number. Four
    // hundred nearly equal rows give the compressor plenty to save.
    for (int i = 0; i < 400; ++i)
        html += QStringLiteral("<tr><td style=\"padding:24px;color:#333\">Story %1 <a href=\"https://x.example/%1\">read</a></td></tr>").arg(i);
    return html + QStringLiteral("</table></body></html>");
}

TEST(PackedMessageBody, BodiesComeBackExactly)
{
    struct Case
    {
        const char *name;
        QString body;
        std::optional<QString> html;
    };
    // Half of a surrogate pair has no valid UTF-8 form, so packing it could only lose or replace
    // it.
    const QString lone = QStringLiteral("before ") + QChar(0xD800) + QStringLiteral(" after");
    const QList<Case> cases = {
        {"newsletter", QStringLiteral("Five stories worth your time.\n"), newsletterHTML()},
        {"plain text in many scripts, no HTML", QStringLiteral("Grüße 東京 😀\r\n\tZeile zwei\0drei"), std::nullopt},
        {"empty HTML is kept apart from no HTML", QStringLiteral("text"), QString(QLatin1String(""))},
        {"HTML alone", QString(), QStringLiteral("<p>Only markup</p>")},
    };
    for (const Case &c : cases) {
        MailMessage message;
        message.id = QStringLiteral("m");
        message.body = c.body;
        message.bodyHTML = c.html;
        const std::optional<QByteArray> packed = PackedMessageBody::pack(message);
        ASSERT_TRUE(packed.has_value()) << c.name;
        MailMessage back;
        back.id = message.id;
        // The target starts with old HTML, so a block without HTML must clear it and not merely
        // leave it unset.
        back.bodyHTML = QStringLiteral("stale");
        ASSERT_TRUE(PackedMessageBody::unpack(*packed, back)) << c.name;
        EXPECT_EQ(back.body, c.body) << c.name;
        EXPECT_EQ(back.bodyHTML.has_value(), c.html.has_value()) << c.name;
        if (c.html && back.bodyHTML) {
            EXPECT_EQ(*back.bodyHTML, *c.html) << c.name;
        }
    }
    MailMessage markup;
    markup.bodyHTML = newsletterHTML();
    const std::optional<QByteArray> newsletter = PackedMessageBody::pack(markup);
    ASSERT_TRUE(newsletter.has_value());
    // Capacity is compared because it is the memory really held. A QString character takes two
    // bytes, hence the doubled size on the other side.
    EXPECT_LT(newsletter->capacity() * 5, newsletterHTML().size() * 2) << "markup is held at a fifth of its text or less";

    // Nothing to gain, or no exact UTF-8 form: the message stays as it is.
    EXPECT_FALSE(PackedMessageBody::pack(MailMessage{}).has_value());
    MailMessage broken;
    broken.body = lone;
    EXPECT_FALSE(PackedMessageBody::pack(broken).has_value());
    broken.body = QStringLiteral("fine");
    broken.bodyHTML = lone;
    EXPECT_FALSE(PackedMessageBody::pack(broken).has_value());
}

TEST(PackedMessageBody, ABlockThatDoesNotReadBackLeavesTheMessageAlone)
{
    MailMessage message;
    message.body = QStringLiteral("body");
    message.bodyHTML = QStringLiteral("<p>html</p>");
    const QByteArray good = *PackedMessageBody::pack(message);
    // Wrapping hand-made contents in valid compression gets them past decompression, so the checks
    // on the layout inside are what must refuse them.
    const auto compressed = [](QByteArray plain) { return qCompress(plain, 1); };
    // The hand-made blocks hold a four-byte body length, low byte first, then the body and a
    // marker byte. The third case claims 255 bytes where four follow; the fifth has a valid marker
    // but one byte too many.
    const QList<std::pair<const char *, QByteArray>> bad = {
        {"not compressed", QByteArray("\x00\x00\x00\x10" "garbage!", 12)},
        {"cut short", good.left(good.size() / 2)},
        {"body longer than the block", compressed(QByteArray("\xff\x00\x00\x00" "abc\x01", 8))},
        {"unknown marker", compressed(QByteArray("\x01\x00\x00\x00" "a\x07" "b", 7))},
        {"trailing bytes without HTML", compressed(QByteArray("\x01\x00\x00\x00" "a\x00" "b", 7))},
        {"empty", QByteArray()},
    };
    for (const auto &[name, block] : bad) {
        // Each block gets a fresh copy, and the comparison of the whole message would also reveal
        // a body written before the failure was noticed.
        MailMessage target = message;
        EXPECT_FALSE(PackedMessageBody::unpack(block, target)) << name;
        EXPECT_EQ(target, message) << name;
    }
}

} // namespace
} // namespace pelmar
