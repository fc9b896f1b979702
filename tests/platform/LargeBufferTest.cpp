// Reserving body-sized strings: room without copies, blocks reused between steps and
// between renderings, and never a block that someone else still holds.
#include "platform/LargeBuffer.h"

#include <gtest/gtest.h>

using namespace pelmar;
using namespace Qt::StringLiterals;

namespace {

// Above glibc's 32 MB mapping threshold: the huge-page path.
constexpr qsizetype kLarge = 20 * 1024 * 1024;

void fill(QString &text, qsizetype characters, QChar c)
{
    // Appends in pieces of 4096 and a shorter last one: 100000 characters make 24 full pieces and
    // one of 1696. Appending takes QString's growth path, so too small a reservation shows up as a
    // moved block.
    for (qsizetype i = 0; i < characters; i += 4096)
        text.append(QString(std::min<qsizetype>(4096, characters - i), c));
}

TEST(LargeBuffer, ReservationLeavesAnEmptyStringWithRoomThatIsNeverMovedByFilling)
{
    // Sizes on both sides of the threshold: a QChar takes two bytes, so 17 * 1024 * 1024
    // characters need 34 MB and kLarge needs 40 MB, while the first two stay far below.
    for (const qsizetype characters : {qsizetype(1), qsizetype(100000), qsizetype(17 * 1024 * 1024), kLarge}) {
        QString text = u"held before"_s;
        reserveLargeString(text, characters);
        EXPECT_TRUE(text.isEmpty()) << characters;
        EXPECT_GE(text.capacity(), characters);
        // constData() never detaches, so taking the address cannot itself move the text.
        const QChar *block = text.constData();
        fill(text, characters, u'x');
        EXPECT_EQ(text.constData(), block) << characters;
        EXPECT_EQ(text.size(), characters);
        EXPECT_EQ(text.count(u'x'), characters);
    }
}

TEST(LargeBuffer, AStringsOwnBlockIsReusedButASharedOneIsNeverWrittenThrough)
{
    QString own;
    reserveLargeString(own, kLarge);
    fill(own, kLarge, u'a');
    const QChar *block = own.constData();
    reserveLargeString(own, kLarge / 2);
    EXPECT_EQ(own.constData(), block);
    EXPECT_TRUE(own.isEmpty());

    fill(own, 1000, u'a');
    // The copy shares own's block by implicit sharing, so the next reservation must find another
    // block. Writing into this one would turn other's text into b's.
    const QString other = own;
    reserveLargeString(own, kLarge);
    fill(own, kLarge, u'b');
    EXPECT_EQ(other, QString(1000, u'a'));
}

TEST(LargeBuffer, AKeptBlockServesTheNextLargeReservationOnly)
{
    QString first;
    reserveLargeString(first, kLarge);
    fill(first, kLarge, u'a');
    const QChar *block = first.constData();
    keepLargeString(std::move(first));
    EXPECT_TRUE(first.isEmpty());

    // Heap-sized reservations leave it for a later large one.
    QString small;
    reserveLargeString(small, 1000);
    EXPECT_NE(small.constData(), block);

    QString second;
    reserveLargeString(second, kLarge);
    EXPECT_EQ(second.constData(), block);
    EXPECT_TRUE(second.isEmpty());
    // Seven characters short of the earlier fill, so a length or text left over from first would
    // show in the size or the count.
    fill(second, kLarge - 7, u'b');
    EXPECT_EQ(second.size(), kLarge - 7);
    EXPECT_EQ(second.count(u'b'), kLarge - 7);

    // Handed out once only.
    QString third;
    reserveLargeString(third, kLarge);
    // second is still alive and holds the block, so an equal address could only mean two strings
    // writing to the same memory.
    EXPECT_NE(third.constData(), block);
}

TEST(LargeBuffer, AStringStillSharedIsNotKept)
{
    QString text;
    reserveLargeString(text, kLarge);
    fill(text, kLarge, u'a');
    // This second reference outlives the move below, so keeping the block would hand holder's text
    // to next.
    const QString holder = text;
    const QChar *block = text.constData();
    keepLargeString(std::move(text));

    QString next;
    reserveLargeString(next, kLarge);
    EXPECT_NE(next.constData(), block);
    fill(next, kLarge, u'b');
    EXPECT_EQ(holder.size(), kLarge);
    EXPECT_EQ(holder.count(u'a'), kLarge);
}

} // namespace
