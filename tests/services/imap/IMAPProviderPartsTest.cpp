// The provider's pure parts: message identifiers both ways, the folder map's rules, the
// mapping of server records into messages, and the recipient list of a send.
#include "services/imap/IMAPAccountError.h"
#include "services/imap/IMAPFolderMap.h"
#include "services/imap/IMAPMessageIdentifier.h"
#include "services/imap/IMAPMessageMapper.h"
#include "services/imap/IMAPSMTPService.h"
#include "services/imap/MailClientError.h"
#include "services/imap/MailResponseGuard.h"
#include "services/imap/ModifiedUTF7.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace pelmar;
using namespace Qt::StringLiterals;

namespace {

// Builds one entry of a server's folder list. Leaving out the roles stands for a server that sends
// no special-use attributes, so the map has to work from the name alone.
IMAPFolder folder(const char *name, QList<IMAPFolderRole> roles = {})
{
    return IMAPFolder{QString::fromUtf8(name), roles, true};
}

// Turns the outcome of a parse into a kind that can be compared. If parse accepts the text, the
// result is unsupported, which differs from the expected invalidMessageIdentifier, so a wrongly
// accepted identifier fails the test. Exceptions of another type are not caught here and fail the
// test on their own.
IMAPAccountError::Kind identifierError(const QString &text)
{
    try {
        IMAPMessageIdentifier::parse(text);
    } catch (const IMAPAccountError &error) {
        return error.kind();
    }
    return IMAPAccountError::Kind::unsupported;
}

} // namespace

// An identifier is the prefix "imapmsg", the folder name in URL-safe base64 without padding, and
// the UID, joined by colons. The five bytes of "INBOX" would encode to "SU5CT1g=" with padding,
// and here the "=" is dropped.
TEST(IMAPMessageIdentifierTest, RoundTripAndRejects)
{
    EXPECT_EQ(IMAPMessageIdentifier::parse("imapmsg:SU5CT1g:4211"), (IMAPMessageIdentifier{"INBOX", 4211}));
    EXPECT_EQ((IMAPMessageIdentifier{"INBOX", 4211}.text()), "imapmsg:SU5CT1g:4211");
    // The parser takes a leading plus sign on the UID, though text() writes the bare number. Two
    // different texts can therefore name the same message, so compare parsed identifiers and not
    // their strings.
    EXPECT_EQ(IMAPMessageIdentifier::parse("imapmsg:SU5CT1g:+7").uid, 7u);
    // 4294967295 is 2^32 - 1, the largest UID that fits 32 bits. The list of bad texts below holds
    // the next number up.
    EXPECT_EQ(IMAPMessageIdentifier::parse("imapmsg:SU5CT1g:4294967295").uid, 4294967295u);
    // Folder names must come back unit for unit. The slash and the dot are hierarchy separators on
    // some servers, the empty name leaves nothing between the two colons, and a text decoder that
    // drops a leading U+FEFF would turn the last two names into "Inbox" and an empty name.
    for (const QString &name : {QStringLiteral("Entwürfe/Ärger"), QStringLiteral("a/b.c"), QStringLiteral("日本語>?"),
                                QStringLiteral(""), QStringLiteral("\uFEFFInbox"), QStringLiteral("\uFEFF")}) {
        const IMAPMessageIdentifier id{name, 12};
        EXPECT_FALSE(id.text().contains(u'=')) << id.text().toStdString();
        EXPECT_EQ(IMAPMessageIdentifier::parse(id.text()), id);
    }
    // Each text breaks one rule: a missing or extra field, another prefix or letter case, a UID
    // that is empty, negative, zero, spaced or past 32 bits, or a folder that does not decode.
    // "_w" is valid base64 but gives the single byte 0xFF, which cannot occur in UTF-8.
    for (const char *bad : {"imapmsg:SU5CT1g", "imap:SU5CT1g:1", "imapmsg:SU5CT1g:", "imapmsg:SU5CT1g:-3",
                            "imapmsg:SU5CT1g:4294967296", "imapmsg:SU5CT1g:0", "imapmsg:SU5CT1g:+0", "imapmsg:SU5CT1g:1:2", "imapmsg:S*5CT1g:1",
                            "imapmsg:_w:1" /* not UTF-8 */, "IMAPMSG:SU5CT1g:1", "imapmsg:SU5CT1g: 1", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(identifierError(QString::fromUtf8(bad)), IMAPAccountError::Kind::invalidMessageIdentifier);
    }
}

// Walks down the order in which a role finds its folder: a special-use attribute, then a usual
// name, then a substring. Each stage leaves out what the earlier ones need, so the next one has to
// decide.
TEST(IMAPFolderMapTest, RolesNamesAndDefaults)
{
    // Special-use attributes first.
    IMAPFolderMap map = IMAPFolderMap::fromFolders(
        {folder("INBOX"), folder("Gesendet", {IMAPFolderRole::sent}), folder("Papierkorb", {IMAPFolderRole::trash}),
         folder("Sent"), folder("Starred", {IMAPFolderRole::flagged})});
    // "Sent" is a usual name and is in the list too, but the folder that carries the attribute
    // wins.
    EXPECT_EQ(map.sent, "Gesendet");
    EXPECT_EQ(map.trash, "Papierkorb");
    EXPECT_EQ(map.flagged, QStringLiteral("Starred"));
    EXPECT_EQ(map.folder(MailboxKind::starred), "Starred");

    // Without attributes: the usual names, then the defaults.
    map = IMAPFolderMap::fromFolders(
        {folder("INBOX"), folder("Sent Items"), folder("Deleted Items"), folder("Junk E-mail")});
    EXPECT_EQ(map.sent, "Sent Items");
    EXPECT_EQ(map.trash, "Deleted Items");
    EXPECT_EQ(map.junk, "Junk E-mail");
    // The roles come in a fixed order, archive, sent, drafts, trash, junk, whatever order the
    // server lists its folders in. The sentence for the user is built from such a list.
    EXPECT_EQ(map.missing, (QList<IMAPFolderRole>{IMAPFolderRole::archive, IMAPFolderRole::drafts}));
    // The flagged folder is optional: without one the field stays empty, the role is not reported
    // as missing, and the starred mailbox reads from the inbox instead.
    EXPECT_FALSE(map.flagged);
    EXPECT_EQ(map.folder(MailboxKind::starred), "INBOX");
    // No archive folder: the archive is nowhere, never the inbox.
    EXPECT_EQ(map.folder(MailboxKind::allMail), "");

    // Names match without regard to letter case and below a parent such as "INBOX." or "[Gmail]/".
    // The map keeps the server's own spelling, "inbox" here, and not the usual one.
    map = IMAPFolderMap::fromFolders({folder("inbox"), folder("INBOX.Sent Items"), folder("[Gmail]/All Mail")});
    EXPECT_EQ(map.inbox, "inbox");
    EXPECT_EQ(map.sent, "INBOX.Sent Items");
    EXPECT_EQ(map.archive, "[Gmail]/All Mail");

    // Our own substring rules in list order, when the client finds nothing.
    map = IMAPFolderMap::fromFolders({folder("INBOX"), folder("Spam Archive"), folder("My Archive"),
                                      folder("Old/sent stuff"), folder("Recycle trash")});
    // "Spam Archive" comes before "My Archive" in the list, so it takes the archive role. Being
    // taken does not remove it from the search, so it serves as the junk folder as well.
    EXPECT_EQ(map.archive, "Spam Archive");
    EXPECT_EQ(map.junk, "Spam Archive");
    EXPECT_EQ(map.sent, "Old/sent stuff");
    EXPECT_EQ(map.trash, "Recycle trash");

    // Nothing found: the roles are missing, never the inbox in their place.
    map = IMAPFolderMap::fromFolders({});
    // An empty list still leaves "INBOX" as the inbox, so that role is not among the missing ones.
    // The five others are.
    EXPECT_EQ(map.missing, (QList<IMAPFolderRole>{IMAPFolderRole::archive, IMAPFolderRole::sent, IMAPFolderRole::drafts,
                                                  IMAPFolderRole::trash, IMAPFolderRole::junk}));
    // The first three kinds are views of the inbox and resolve without any folder list. The others
    // need a folder of their own, and an empty name tells the caller there is none.
    const std::pair<MailboxKind, QString> kinds[] = {
        {MailboxKind::inbox, "INBOX"}, {MailboxKind::primary, "INBOX"}, {MailboxKind::snoozed, "INBOX"},
        {MailboxKind::spam, ""},       {MailboxKind::trash, ""},        {MailboxKind::sent, ""},
        {MailboxKind::drafts, ""},     {MailboxKind::archive, ""},      {MailboxKind::allMail, ""}};
    for (const auto &[kind, name] : kinds)
        EXPECT_EQ(map.folder(kind), name) << rawValue(kind).toStdString();
    EXPECT_EQ(map.folderFor(IMAPFolderRole::inbox), "INBOX");
    // Where folder() answers a missing role with an empty name, folderFor() throws. A move
    // therefore stops with a message for the user before it has a target.
    try {
        map.folderFor(IMAPFolderRole::archive);
        // Reached when nothing was thrown. Without this line the test would pass if folderFor()
        // returned quietly.
        ADD_FAILURE() << "an archive without a folder";
    } catch (const IMAPAccountError &error) {
        EXPECT_EQ(error.message(), "Pelmar found no Archive folder on this account's mail server, so nothing was moved.");
    }
    // No missing roles give an empty sentence. One role takes "it exists", several take "they
    // exist" and an "or" before the last, and the junk role is shown to the user as "Spam".
    EXPECT_EQ(missingFoldersSentence({}), "");
    EXPECT_EQ(missingFoldersSentence({IMAPFolderRole::archive}),
              "Pelmar found no Archive folder on this mail server, so what needs it will not work until it exists "
              "there.");
    EXPECT_EQ(missingFoldersSentence({IMAPFolderRole::archive, IMAPFolderRole::sent, IMAPFolderRole::junk}),
              "Pelmar found no Archive, Sent or Spam folder on this mail server, so what needs them will not work "
              "until they exist there.");
}

TEST(IMAPFolderMapTest, LocalisedNamesAsServersListThem)
{
    // Each server's folders as it lists them, without special-use attributes: Outlook and
    // Exchange in several languages, hosted servers with "INBOX." and "/" hierarchies.
    struct Case
    {
        const char *language;
        // The order matters: the array of found folders below is compared with this list index by
        // index.
        QStringList names; // sent, trash, junk, archive, drafts
    };
    const Case cases[] = {
        {"German (Outlook)", {"Gesendete Objekte", "Gelöschte Elemente", "Junk-E-Mail", "Archiv", "Entwürfe"}},
        {"German", {"INBOX.Gesendet", "INBOX.Papierkorb", "INBOX.Spamverdacht", "INBOX.Archiv", "INBOX.Entwürfe"}},
        {"French", {"Éléments envoyés", "Éléments supprimés", "Courrier indésirable", "Archives", "Brouillons"}},
        {"Spanish", {"INBOX/Elementos enviados", "INBOX/Papelera", "INBOX/Correo no deseado", "INBOX/Archivo",
                     "INBOX/Borradores"}},
        {"Italian", {"Posta inviata", "Posta eliminata", "Posta indesiderata", "Archivio", "Bozze"}},
        {"Portuguese (Brazil)", {"Itens Enviados", "Itens Excluídos", "Lixo Eletrônico", "Arquivo Morto", "Rascunhos"}},
        {"Portuguese", {"Enviadas", "Lixo", "Spam", "Arquivo", "Rascunhos"}},
        {"Dutch", {"Verzonden items", "Verwijderde items", "Ongewenste e-mail", "Archief", "Concepten"}},
        {"Swedish", {"Skickat", "Papperskorgen", "Skräppost", "Arkiv", "Utkast"}},
        {"Polish", {"Wysłane", "Kosz", "Wiadomości-śmieci", "Archiwum", "Kopie robocze"}},
        {"Russian", {"Отправленные", "Удаленные", "Спам", "Архив", "Черновики"}},
        {"Japanese", {"送信済みアイテム", "削除済みアイテム", "迷惑メール", "アーカイブ", "下書き"}},
        {"Chinese", {"已发送", "已删除", "垃圾邮件", "归档", "草稿箱"}},
        {"Chinese (Outlook, Taiwan)", {"寄件備份", "刪除的郵件", "垃圾郵件", "封存", "草稿"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        // "Projekte 2024" fits none of the roles. It stands before the real folders, so a rule
        // that matches too loosely would pick it first.
        QList<IMAPFolder> listed{folder("INBOX"), folder("Projekte 2024")};
        // Servers send folder names in modified UTF-7, so the names are encoded before they go
        // into the map, which has to decode them to recognise them.
        for (const QString &name : c.names)
            listed.append(IMAPFolder{encodeModifiedUTF7(name), {}, true});
        const IMAPFolderMap map = IMAPFolderMap::fromFolders(listed);
        EXPECT_TRUE(map.missing.isEmpty());
        const QString found[] = {map.sent, map.trash, map.junk, map.archive, map.drafts};
        // The map holds the names as they were on the wire, since those are what later commands
        // must send. They are decoded here just for the comparison.
        for (qsizetype i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(decodeModifiedUTF7(found[i]), c.names[i]);
    }
    // Letter case does not matter, and a name that is no valid modified UTF-7 is read as it is.
    IMAPFolderMap map = IMAPFolderMap::fromFolders({folder("INBOX"), folder("GESENDETE OBJEKTE"), folder("Junk &AOk")});
    EXPECT_EQ(map.sent, "GESENDETE OBJEKTE");
    EXPECT_EQ(map.junk, "Junk &AOk");
}

TEST(ModifiedUTF7Test, DecodesWhatServersSendAndRefusesTheRest)
{
    // Each pair is checked in both directions, so the left side must be the exact form the encoder
    // writes. A plain ampersand is "&-", a comma stands where ordinary base64 has a slash, and
    // U+1F600 travels as its surrogates D83D DE00.
    const std::pair<const char *, const char *> valid[] = {
        {"INBOX", "INBOX"},
        {"Gel&APY-schte Elemente", "Gelöschte Elemente"},
        {"&AMk-l&AOk-ments envoy&AOk-s", "Éléments envoyés"},
        {"&BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-", "Отправленные"},
        {"&kAFP4W4IMH8wojCkMMYw4A-", "送信済みアイテム"},
        {"Tom &- Jerry", "Tom & Jerry"},
        {"&2D3eAA-", "\U0001F600"}, // a pair of surrogates
    };
    for (const auto &[wire, text] : valid) {
        SCOPED_TRACE(wire);
        const QString expected = QString::fromUtf8(text);
        EXPECT_EQ(decodeModifiedUTF7(QString::fromLatin1(wire)), expected);
        EXPECT_EQ(encodeModifiedUTF7(expected), QString::fromLatin1(wire));
    }
    // Besides unclosed runs, the list has a printable letter that should have been sent as itself,
    // a high surrogate without its partner, base64 padding, and "&A-", whose one digit carries 6
    // bits where a UTF-16 unit needs 16.
    for (const char *bad : {"&", "&AOk", "&-A&", "&AGE-" /* "a" shifted */, "&2D0-" /* lone surrogate */, "&AOk=-",
                            "&A-", "Grüße" /* 8-bit on the wire */}) {
        SCOPED_TRACE(bad);
        // The decoder refuses with an empty result and not with a partly decoded text, so that a
        // caller can fall back to the raw name.
        EXPECT_FALSE(decodeModifiedUTF7(QString::fromUtf8(bad)));
    }
}

TEST(IMAPMessageMapperTest, ListFormFromEnvelopeData)
{
    IMAPMessageInfo info;
    // The sequence number and the UID differ on purpose, so that mixing them up shows in the
    // identifier.
    info.sequence = 3;
    info.uid = 9;
    // The blanks around the name and the capitals in the address are there to be cleaned: the
    // sender is trimmed and the address is put in lower case.
    info.fromAddresses = {{"  Ann Example ", "Ann@Example.com"}};
    info.fromText = "\"Ann Example\" <Ann@Example.com>";
    // The first recipient's name is a base64 encoded word in UTF-8, which must be decoded while
    // the address behind it stays as it is.
    info.to = {"=?UTF-8?B?SsO8cmdlbg==?= <j@x.com>", "b@x.com"};
    // Unread means that "\Seen" is absent, so a message with other flags still counts as unread.
    // "\Flagged" makes it starred.
    info.flags = {"\\Flagged", "$Label"};
    const Date now = Date::fromUnixSeconds(1'700'000'000);
    MailMessage m = IMAPMessageMapper::listMessage(info, "INBOX", "imap:me@x.com", now);
    EXPECT_EQ(m.id, "imapmsg:SU5CT1g:9") << "the UID, never the sequence number";
    EXPECT_EQ(m.threadID, m.id);
    EXPECT_EQ(m.sender, "Ann Example");
    EXPECT_EQ(m.senderEmail, "ann@example.com");
    EXPECT_EQ(m.recipients.first(), "Jürgen <j@x.com>");
    EXPECT_EQ(m.subject, "(No subject)");
    // With neither a Date header nor an internal date, the time passed in by the caller is used.
    EXPECT_EQ(m.receivedAt, now);
    EXPECT_TRUE(m.isUnread);
    EXPECT_TRUE(m.isStarred);
    // The envelope says nothing of the body: the copy says its body is elsewhere.
    EXPECT_TRUE(m.body.isEmpty());
    EXPECT_TRUE(m.bodyDeferred);

    info.uid = 77;
    // After the charset is decoded, HTML entities are resolved in one pass: "&amp;lt;" becomes
    // "&lt;" and stays so. A second pass would turn it into "<" and change what the sender wrote.
    info.subject = "=?ISO-8859-1?Q?Caf=E9?= &amp;lt;ok&gt;";
    // The Date header goes before the internal date, which is set to 2020 to tell them apart.
    // 10:00 at +0100 is 09:00 UTC.
    info.date = "Tue, 5 Mar 2024 10:00:00 +0100";
    info.internalDate = QDateTime(QDate(2020, 1, 1), QTime(0, 0), QTimeZone::utc());
    info.flags = {"\\Seen"};
    // An empty display name falls back to the address, so that the list has something to show.
    info.fromAddresses = {{"", "bob@x.com"}};
    m = IMAPMessageMapper::listMessage(info, "INBOX", "imap:me@x.com", now);
    EXPECT_EQ(m.id, "imapmsg:SU5CT1g:77");
    EXPECT_EQ(m.subject, "Café &lt;ok>");
    EXPECT_EQ(m.sender, "bob@x.com");
    EXPECT_EQ(m.receivedAt, Date::fromQDateTime(QDateTime(QDate(2024, 3, 5), QTime(9, 0), QTimeZone::utc())));
    EXPECT_FALSE(m.isUnread);

    // A Date header that cannot be parsed counts as absent, and the internal date is next in line
    // before the caller's time.
    info.date = "not a date";
    EXPECT_EQ(IMAPMessageMapper::listMessage(info, "INBOX", "", now).receivedAt,
              Date::fromQDateTime(*info.internalDate));

    // A From without any address: the text itself, normalised for the name.
    info.fromAddresses.clear();
    info.fromText = "Undisclosed &amp; friends";
    m = IMAPMessageMapper::listMessage(info, "INBOX", "", now);
    EXPECT_EQ(m.senderEmail, "Undisclosed &amp; friends");
    EXPECT_EQ(m.sender, "Undisclosed & friends");
}

TEST(IMAPMessageMapperTest, FullFormBodiesPreviewAndAttachments)
{
    // Makes a part with no data and the size left at its default. The cases that need either one
    // set it afterwards.
    const auto part = [](const char *section, const char *type, const char *disposition = "",
                         std::optional<QString> name = std::nullopt, std::optional<QString> cid = std::nullopt) {
        IMAPBodyPart p;
        p.section = section;
        p.contentType = type;
        p.disposition = disposition;
        p.encoding = "7bit";
        p.fileName = name;
        p.contentID = cid;
        return p;
    };
    IMAPMessageInfo info;
    info.uid = 5;
    // 200 characters, so that the preview has to cut at 180.
    const QString longText(200, u'x');
    IMAPBodyPart html = part("1", "text/html");
    html.data = QByteArray("<div>") + longText.toUtf8() + "</div>";
    // This is the one text/plain part, but its disposition makes it an attachment. The body must
    // therefore come from the HTML part and not from the notes.
    IMAPBodyPart plainAttachment = part("2", "text/plain", "attachment", QStringLiteral("notes.txt"));
    IMAPBodyPart calendar = part("3", "text/calendar");
    // This image is inline and has a file name but no content ID, and it does not appear among the
    // attachments below. The next one has a content ID and no name, and it does appear, under a
    // made-up name.
    IMAPBodyPart inlineImage = part("4", "image/png", "inline", QStringLiteral("pic.png"));
    IMAPBodyPart cidImage = part("5", "image/png", "inline", std::nullopt, QStringLiteral("<c@x>"));
    // A file name from a message is cut to its last path component, with backslashes counted as
    // separators, and control characters are removed, which leaves "evil.exe". In the next part
    // the last component is "..", which cannot name a file, so the name is made from the section
    // and the type.
    IMAPBodyPart hostileName = part("6.1", "application/octet-stream", "attachment", QStringLiteral("..\\..\\evil\x01.exe"));
    IMAPBodyPart dotName = part("7", "application/pdf", "attachment", QStringLiteral("/tmp/.."));
    hostileName.size = 1234;
    info.parts = {html, plainAttachment, calendar, inlineImage, cidImage, hostileName, dotName};

    const MailMessage m = IMAPMessageMapper::fullMessage(info, "INBOX", "a", Date());
    EXPECT_FALSE(m.bodyDeferred);
    EXPECT_EQ(m.bodyHTML, QString::fromUtf8(*html.data));
    EXPECT_EQ(m.body, QStringLiteral(" ") + longText + QStringLiteral(" ")) << "tags become spaces";
    // The preview is taken from the trimmed text: the blank that "<div>" left at the start of the
    // body is not among the 180 characters.
    EXPECT_EQ(m.preview, longText.first(180) + "...");
    QStringList names;
    for (const IncomingAttachment &a : m.attachments)
        names.append(a.id + "=" + a.fileName);
    // The calendar part's made-up name takes the system's preferred extension.
    ASSERT_EQ(names.size(), 5);
    // The extension for a calendar part depends on the MIME database of the machine, so the part
    // before it is compared and the entry is then taken out of the exact comparison.
    EXPECT_TRUE(names[1].startsWith("3=part_3.")) << names[1].toStdString();
    names.removeAt(1);
    EXPECT_EQ(names, (QStringList{"2=notes.txt", "5=part_5.png", "6.1=evil.exe", "7=part_7.pdf"}));
    // The indexes here are those of m.attachments, from which nothing was removed: 0 is section 2,
    // 1 the calendar, 2 the image with a content ID, and 3 section 6.1.
    EXPECT_EQ(m.attachments[3].size, 1234);
    EXPECT_EQ(m.attachments[2].contentID, "<c@x>");

    IMAPMessageInfo empty;
    const MailMessage none = IMAPMessageMapper::fullMessage(empty, "INBOX", "a", Date());
    EXPECT_EQ(none.body, "");
    EXPECT_FALSE(none.bodyHTML);
    EXPECT_EQ(none.preview, "No preview available");
    EXPECT_FALSE(none.bodyDeferred) << "a message without text has an empty body, not one still to come";

    IMAPBodyPart qp = part("1", "text/plain");
    qp.encoding = "quoted-printable";
    qp.charset = "koi8-r";
    // The "=" before the line end is a soft break and vanishes with it, while the blank before it
    // stays. The six bytes are KOI8-R, so both the transfer encoding and the charset must be
    // undone, in that order.
    qp.data = QByteArray("=F0=D2=C9=D7=C5=D4 =\r\nworld");
    IMAPMessageInfo russian;
    russian.parts = {qp};
    EXPECT_EQ(IMAPMessageMapper::fullMessage(russian, "INBOX", "a", Date()).body, QStringLiteral("Привет world"));
}

// The limit counts characters as a reader sees them, not UTF-16 units. With 179 letters and an
// emoji the text has 180 characters in 181 units, and a cut at unit 180 would split the surrogate
// pair.
TEST(IMAPMessageMapperTest, PreviewIsCutAfter180Characters)
{
    const QString smile = u"\U0001F600"_s;
    const QString accented = u"e\u0301"_s; // e and a combining accent: one character
    // One letter with 2000 accents is a single character of 2001 units. It uses up one of the 180,
    // so 179 more letters follow it in the preview.
    const QString zalgo = u"Z"_s + QString(2000, QChar(0x0301));
    const struct
    {
        const char *name;
        QString text;
        QString preview;
    } cases[] = {
        {"ascii", QString(181, u'a'), QString(180, u'a') + u"..."_s},
        {"exactly_180", QString(180, u'a'), QString(180, u'a')},
        {"pair_at_the_cut", QString(179, u'a') + smile + u"bb"_s, QString(179, u'a') + smile + u"..."_s},
        {"pair_last", QString(179, u'a') + smile, QString(179, u'a') + smile},
        {"decomposed", accented.repeated(181), accented.repeated(180) + u"..."_s},
        {"decomposed_exactly_180", accented.repeated(180), accented.repeated(180)},
        {"long_cluster_first", zalgo + QString(200, u'x'), zalgo + QString(179, u'x') + u"..."_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        IMAPBodyPart plain;
        plain.section = u"1"_s;
        plain.contentType = u"text/plain"_s;
        plain.charset = u"utf-8"_s;
        plain.data = c.text.toUtf8();
        IMAPMessageInfo info;
        info.uid = 5;
        info.parts = {plain};
        const QString preview = IMAPMessageMapper::fullMessage(info, u"INBOX"_s, u"a"_s, Date()).preview;
        EXPECT_EQ(preview, c.preview);
        // U+FFFD is what a lone surrogate turns into when text is converted, so its presence would
        // show that a pair had been split.
        EXPECT_FALSE(preview.contains(QChar(0xFFFD)));
    }
}

// Zones count up to 14 hours either way with minutes below 60. At -1400, 10:00 on 5 March becomes
// midnight UTC on 6 March, while +1401 is one minute too far and +0099 has too many minutes. The
// longest number has no positive counterpart in 32 bits, so it must be refused before any
// arithmetic on it.
TEST(IMAPMessageMapperTest, DateZonesOutOfRangeFallBackToTheInternalDate)
{
    const QDateTime internal(QDate(2024, 3, 1), QTime(8, 0), QTimeZone::utc());
    const struct
    {
        const char *date;
        std::optional<QDateTime> expected; // none: the internal date
    } cases[] = {
        {"Tue, 5 Mar 2024 10:00:00 +0130", QDateTime(QDate(2024, 3, 5), QTime(8, 30), QTimeZone::utc())},
        {"Tue, 5 Mar 2024 10:00:00 -1400", QDateTime(QDate(2024, 3, 6), QTime(0, 0), QTimeZone::utc())},
        {"Tue, 5 Mar 2024 10:00:00 -2147483648", std::nullopt},
        {"Tue, 5 Mar 2024 10:00:00 +1401", std::nullopt},
        {"Tue, 5 Mar 2024 10:00:00 -2400", std::nullopt},
        {"Tue, 5 Mar 2024 10:00:00 +0099", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.date);
        IMAPMessageInfo info;
        info.uid = 5;
        info.date = QString::fromLatin1(c.date);
        info.internalDate = internal;
        const MailMessage m = IMAPMessageMapper::listMessage(info, u"INBOX"_s, u"a"_s, Date());
        EXPECT_EQ(m.receivedAt, Date::fromQDateTime(c.expected.value_or(internal)));
        // Checks the parser on its own too, so that the fallback is known to come from an empty
        // parse result and not from a date that happens to match.
        EXPECT_EQ(IMAPMessageMapper::parseDate(info.date.value()).has_value(), c.expected.has_value());
    }
}

TEST(IMAPSendRecipientsTest, QuoteAwareSplitAndStrictAddresses)
{
    // The comma inside the quoted name does not separate, blank entries are skipped, and the
    // addresses come out bare, in the order they were typed.
    EXPECT_EQ(IMAPSMTPService::addresses("\"Doe, Ann\" <ann@x.com>, ,bob@y.org ,  Carol <c@z.net>"),
              (QList<QString>{"ann@x.com", "bob@y.org", "c@z.net"}));
    EXPECT_TRUE(IMAPSMTPService::addresses(" , ").isEmpty());
    // Semicolons separate recipients as commas do, outside quoted display names only.
    EXPECT_EQ(IMAPSMTPService::addresses("a@x.com; b@y.com"), (QList<QString>{"a@x.com", "b@y.com"}));
    EXPECT_EQ(IMAPSMTPService::addresses("\"Doe; Ann\" <ann@x.com>;bob@y.org, ;"),
              (QList<QString>{"ann@x.com", "bob@y.org"}));
    // One bad entry rejects the whole list, even after a good one, so a message is not sent to
    // just some of its recipients. Line breaks matter most, since a line break ends an SMTP
    // command and what follows would be read as the next one. Unicode blanks are refused like the
    // ordinary one.
    for (const char *bad : {"not an address", "a@b.com\r\nRCPT TO:<evil@x.com>", "<a@b.com\r\n>", "\"open <a@b.com>",
                            "a@b.com, Name <x@y.com> trailing", "a b@c.com", "a@b@c.com", "<>",
                            "a@b.com RCPT TO:<x@y.com>", "a\u00a0b@x.com", "x@exa\u2003mple.com",
                            "Ann <a\u2028b@x.com>"}) {
        SCOPED_TRACE(bad);
        try {
            IMAPSMTPService::addresses(QString::fromUtf8(bad));
            ADD_FAILURE() << "accepted";
        } catch (const MailClientError &error) {
            // Two wordings are possible because line breaks have a message of their own.
            EXPECT_TRUE(error.message().endsWith(u"is not a valid e-mail address."_s)
                        || error.message().contains(u"line break"_s))
                << error.message().toStdString();
        }
    }
}

TEST(MailResponseGuardTest, IMAPLiteralsAndLinesWithinTheAnswersBudget)
{
    constexpr std::uint64_t budget = MailResponseGuard::imapLargestAnswer;
    // Announces a literal as large as the whole budget. The line that announces it has already
    // used some of that, so the size is more than what is left.
    const QByteArray tooLarge = "* 1 FETCH (BODY[1] {" + QByteArray::number(budget) + "}\r\n";
    // The announcing line's own words count too.
    const QByteArray fine = "* 1 FETCH (BODY[1] {" + QByteArray::number(budget - 4096) + "}\r\n";
    struct Case
    {
        const char *name;
        QList<QByteArray> chunks;
        bool accepted;
    };
    // The size starts after 20 bytes, so the cut at 23 falls after its third digit, and the guard
    // has to keep a half-read number between calls. The line over the limit has no line end at
    // all: it must be refused while it is still growing.
    const Case cases[] = {
        {"over what is left of the budget", {tooLarge}, false},
        {"split anywhere", {tooLarge.left(23), tooLarge.mid(23, 4), tooLarge.mid(27)}, false},
        {"within the budget", {fine}, true},
        {"not at a line end", {"* OK {99999999999} text\r\n"}, true},
        {"inside a quoted string", {"* OK \"{99999999999}\" x\r\n"}, true},
        // A literal's own bytes may look like syntax; they are skipped.
        {"inside a literal", {"* 1 FETCH (BODY[1] {19}\r\n{99999999999}\r\nab)\r\n"}, true},
        {"after a literal", {"* 1 FETCH (BODY[1] {2}\r\nab {99999999999}\r\n"}, false},
        {"a line over the response limit", {"* OK " + QByteArray(MailResponseGuard::imapLongestLine, 'x')}, false},
        {"many lines at the limit", {QByteArray(MailResponseGuard::imapLongestLine - 1, 'x') + "\r\n" +
                                     QByteArray(MailResponseGuard::imapLongestLine - 1, 'y') + "\n"}, true},
        {"a long literal is no long line",
         {"* 1 FETCH (BODY[1] {3000000}\r\n" + QByteArray(3000000, 'z') + ")\r\n"}, true},
    };
    for (const Case &c : cases) {
        MailResponseGuard guard;
        bool accepted = true;
        // accept() stands on the left of && so that it runs for each chunk. The other way round,
        // the first refusal would stop the feeding.
        for (const QByteArray &chunk : c.chunks)
            accepted = guard.accept(chunk.constData(), size_t(chunk.size())) && accepted;
        EXPECT_EQ(accepted, c.accepted) << c.name;
    }
}

TEST(MailResponseGuardTest, EveryFormOfLiteralLibetpanReadsIsCounted)
{
    // libetpan reserves a literal's announced size as soon as it reads the announcement,
    // in whichever of its forms: each must be counted against the 64 MiB left.
    struct Case
    {
        const char *name;
        QByteArray bytes;
        bool accepted;
    };
    // 4294967297 is 2^32 + 1 and would be 1 in 32 bits, so the guard must not wrap. In the two
    // cases with "{40}", a guard that took it for a literal would skip 40 bytes and with them the
    // real announcement: after the quoted string those are 29 bytes up to the end of the
    // announcing line and 11 letters.
    const Case cases[] = {
        {"a bare LF", "* LIST () \"/\" {2147483648}\n", false},
        {"CR CR LF", "* LIST () \"/\" {2147483648}\r\r\n", false},
        {"a blank before the line end", "* LIST () \"/\" {2147483648} \r\n", false},
        {"the largest size, bare LF", "* LIST () \"/\" {4294967295}\n", false},
        {"blanks inside the braces", "* LIST () \"/\" { 2147483648\t}\r\n", false},
        {"data right after the brace", "* LIST () \"/\" {2147483648}INBOX\r\n", false},
        {"a size that wraps to 1", "* LIST () \"/\" {4294967297}\r\n", false},
        {"inside a response code", "* NO [BADCHARSET ({2147483648}\r\n", false},
        // libetpan carries the quoted string on, and "{40}" is text inside it.
        {"after a quoted string that runs past its line",
         "* 1 FETCH (ENVELOPE (NIL \"a\r\n{40}\r\n\" NIL) BODY[1] {2147483648}\r\nabcdefghijk)\r\n", false},
        // A status text is text to its line end: "{40}" there announces nothing.
        {"after a status text", "* OK \"x\" {40}\r\n* 1 FETCH (BODY[1] {2147483648}\r\nabcdefghijk)\r\n", false},
        {"a negative size is none", "* LIST () \"/\" {-2147483648}\r\n", true},
        {"a bare LF literal's data is skipped", "* 1 FETCH (BODY[1] {19}\n{99999999999}\r\nabcd)\r\n", true},
        {"text after a response code", "* OK [ALERT] {99999999999} \"x\r\n", true},
    };
    for (const Case &c : cases) {
        MailResponseGuard whole;
        // Gets the same bytes one at a time. The verdict must not depend on how the network cuts
        // the stream.
        MailResponseGuard split;
        bool splitAccepted = true;
        for (const char b : c.bytes)
            splitAccepted = split.accept(&b, 1) && splitAccepted;
        EXPECT_EQ(whole.accept(c.bytes.constData(), size_t(c.bytes.size())), c.accepted) << c.name;
        EXPECT_EQ(splitAccepted, c.accepted) << c.name << " (byte by byte)";
        if (!c.accepted) {
            // Asks for the reason as well, since a refusal on other grounds would hide that the
            // literal was not counted.
            EXPECT_EQ(whole.refusal(), MailResponseGuard::Refusal::tooLarge) << c.name;
        }
    }
}

TEST(MailResponseGuardTest, OneCommandsAnswersTogetherStayWithinTheBudget)
{
    const QByteArray line = "* 1 FETCH (FLAGS (\\Seen))\r\n";
    // Feeds the same line until the guard refuses and returns how many were taken. The refused
    // call has then already happened, so the guard is left in its refused state. The cap of 1000
    // ends the loop if nothing is ever refused.
    const auto linesAccepted = [&](MailResponseGuard &guard) {
        int count = 0;
        while (count < 1000 && guard.accept(line.constData(), size_t(line.size())))
            ++count;
        return count;
    };
    MailResponseGuard first;
    first.setAnswerBudget(10000);
    const int fitting = linesAccepted(first);
    EXPECT_GT(fitting, 10);
    // The line is 27 bytes long, so bytes alone would let 370 of them into a budget of 10000.
    EXPECT_LT(fitting, 10000 / line.size()) << "each line costs its words besides its bytes";
    EXPECT_EQ(first.refusal(), MailResponseGuard::Refusal::tooLarge);
    first.commandSent();
    EXPECT_FALSE(first.accept("* OK\r\n", 6)) << "a refused connection stays refused";

    // A new command starts a new answer with the whole budget again.
    MailResponseGuard again;
    again.setAnswerBudget(10000);
    // Fills the budget to the last line that fits. One more would be refused, as the first guard
    // showed, so the full count after commandSent() proves that the budget was renewed.
    for (int i = 0; i < fitting; ++i)
        ASSERT_TRUE(again.accept(line.constData(), size_t(line.size())));
    again.commandSent();
    EXPECT_EQ(linesAccepted(again), fitting);

    // What a literal may announce is what is left of the answer's budget.
    const QByteArray head = "* 1 FETCH (BODY[1] {900}\r\n";
    const QByteArray second = "* 2 FETCH (BODY[1] {";
    // In the refused case the bytes come to 1953 of 2500: 26 and 900 for the first literal, 27 and
    // 1000 for the second. The refusal thus rests on charges beyond the plain bytes, and raising
    // the budget or changing those charges can turn this case round.
    for (const auto &[size, accepted] : {std::pair{300, true}, std::pair{1000, false}}) {
        MailResponseGuard literal;
        literal.setAnswerBudget(2500);
        EXPECT_TRUE(literal.accept(head.constData(), size_t(head.size())));
        EXPECT_TRUE(literal.accept(QByteArray(900, 'a').constData(), 900));
        const QByteArray announcement = second + QByteArray::number(size) + "}\r\n";
        EXPECT_EQ(literal.accept(announcement.constData(), size_t(announcement.size())), accepted) << size;
    }
}

TEST(MailResponseGuardTest, UIDsMustFit32Bits)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        bool accepted;
    };
    // A UID past 32 bits would wrap and name another message: 4294967297 would become 1. The check
    // follows where a number stands, so the same digits pass in a size, a quoted string, a literal
    // or a status text. In the literal case the 15 bytes are exactly "UID 99999999999".
    const Case cases[] = {
        {"the largest UID", "* 1 FETCH (UID 4294967295 FLAGS ())\r\n", true},
        {"one past it", "* 1 FETCH (UID 4294967296 FLAGS ())\r\n", false},
        {"a UID that would wrap to 1", "* 1 FETCH (FLAGS () uid 4294967297)\r\n", false},
        {"UIDVALIDITY", "* OK [UIDVALIDITY 4294967303] ok\r\n", false},
        {"UIDNEXT", "* OK [UIDNEXT 99999999999] ok\r\n", false},
        {"a search answer", "* SEARCH 1 5 4294967297\r\n", false},
        {"a search answer within range", "* SEARCH 1 5 4294967295\r\n", true},
        {"a COPYUID set", "a1 OK [COPYUID 7 5:6 4294967290:4294967296] done\r\n", false},
        {"an APPENDUID", "a1 OK [APPENDUID 7 4294967296] done\r\n", false},
        // Numbers that are not UIDs keep whatever size the server gives them.
        {"HIGHESTMODSEQ", "* OK [HIGHESTMODSEQ 98765432109876] ok\r\n", true},
        {"a size", "* 1 FETCH (RFC822.SIZE 99999999999)\r\n", true},
        {"text after a COPYUID", "a1 OK [COPYUID 7 5 9] moved 99999999999 bytes\r\n", true},
        {"a quoted subject", "* 1 FETCH (ENVELOPE (NIL \"UID 99999999999\" NIL))\r\n", true},
        {"a number in a literal", "* 1 FETCH (UID 5 BODY[1] {15}\r\nUID 99999999999)\r\n", true},
        {"the UID after a literal", "* 1 FETCH (BODY[1] {3}\r\nabc UID 99999999999)\r\n", false},
        {"a word after a search line ends", "* SEARCH 1\r\n* OK 99999999999\r\n", true},
    };
    for (const Case &c : cases) {
        MailResponseGuard guard;
        bool accepted = true;
        // Byte by byte too: tokens may be split across reads.
        MailResponseGuard split;
        bool splitAccepted = true;
        accepted = guard.accept(c.bytes.constData(), size_t(c.bytes.size()));
        for (const char b : c.bytes)
            splitAccepted = split.accept(&b, 1) && splitAccepted;
        EXPECT_EQ(accepted, c.accepted) << c.name;
        EXPECT_EQ(splitAccepted, c.accepted) << c.name << " (byte by byte)";
        // The wrapped number has its own reason, apart from sizes and nesting.
        if (!c.accepted) {
            EXPECT_EQ(guard.refusal(), MailResponseGuard::Refusal::numberOutOfRange) << c.name;
        }
    }
}

// What counts is two such codes within one command's answer, in any letter case and whether the
// line is tagged or not. The bare word in a status text, in another code or in a quoted string
// does not count.
TEST(MailResponseGuardTest, ASecondBADCHARSETCodeInOneAnswerIsRefused)
{
    // libetpan frees the second code's list and keeps a pointer to it.
    struct Case
    {
        const char *name;
        QList<QByteArray> answers; // one command's answer each
        bool accepted;
    };
    const Case cases[] = {
        {"two in one answer", {"* NO [BADCHARSET (UTF-8)] a\r\nA1 NO [badcharset] b\r\n"}, false},
        {"one in each of two answers", {"A1 NO [BADCHARSET (UTF-8)] a\r\n", "A2 NO [BADCHARSET (UTF-8)] b\r\n"}, true},
        {"the word elsewhere", {"* NO [BADCHARSET (UTF-8)] BADCHARSET\r\n* OK [ALERT BADCHARSET] x\r\n"
                                "* 1 FETCH (ENVELOPE (NIL \"[BADCHARSET\" NIL))\r\nA1 OK done\r\n"}, true},
    };
    for (const Case &c : cases) {
        MailResponseGuard guard;
        bool accepted = true;
        for (const QByteArray &answer : c.answers) {
            // Marks where one answer ends and the next begins. Without it the two answers of the
            // second case would run together and be refused.
            guard.commandSent();
            accepted = guard.accept(answer.constData(), size_t(answer.size())) && accepted;
        }
        EXPECT_EQ(accepted, c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(guard.refusal(), MailResponseGuard::Refusal::unreadable) << c.name;
        }
    }
}

// Only the parentheses libetpan parses count: not those in quoted strings, literals or a
// status text, and each line starts again from none open.
TEST(MailResponseGuardTest, ListsNestedPastTheBoundAreRefused)
{
    const int bound = MailResponseGuard::imapDeepestNesting;
    // Gives depth opening parentheses followed by as many closing ones. The FETCH line adds one
    // around them, so nested(bound - 1) reaches the bound exactly.
    const auto nested = [](int depth) { return QByteArray(depth, '(') + QByteArray(depth, ')'); };
    struct Case
    {
        const char *name;
        QByteArray bytes;
        bool accepted;
    };
    // Depth is what is limited, not the number of lists: fifty lists side by side each return to
    // the level they started from. In the unclosed case each line opens bound parentheses, so the
    // second one passes because the count starts again at the line end.
    const Case cases[] = {
        {"at the bound", "* 1 FETCH (BODY " + nested(bound - 1) + ")\r\n", true},
        {"one past the bound", "* 1 FETCH (BODY " + nested(bound) + ")\r\n", false},
        {"20,000 deep", "* 1 FETCH (BODY " + nested(20000) + ")\r\n", false},
        {"in a response code", "* OK [BADCHARSET " + nested(bound + 1) + "] x\r\n", false},
        {"many lists side by side", "* 1 FETCH (BODY (" + nested(bound - 2).repeated(50) + "))\r\n", true},
        {"deep over several lines", ("* 1 FETCH (BODY " + nested(bound - 1) + ")\r\n").repeated(3), true},
        {"in a quoted string", "* 1 FETCH (ENVELOPE (NIL \"" + QByteArray(300, '(') + "\" NIL))\r\n", true},
        {"in a literal", "* 1 FETCH (BODY[1] {300}\r\n" + QByteArray(300, '(') + ")\r\n", true},
        {"in a status text", "* OK " + QByteArray(300, '(') + "\r\n", true},
        {"unclosed at a line end", "* 1 FETCH (" + QByteArray(bound - 1, '(') + "\r\n* 2 FETCH (" +
                                       QByteArray(bound - 1, '(') + "\r\n", true},
    };
    for (const Case &c : cases) {
        MailResponseGuard guard;
        MailResponseGuard split;
        bool splitAccepted = true;
        const bool accepted = guard.accept(c.bytes.constData(), size_t(c.bytes.size()));
        for (const char b : c.bytes)
            splitAccepted = split.accept(&b, 1) && splitAccepted;
        EXPECT_EQ(accepted, c.accepted) << c.name;
        EXPECT_EQ(splitAccepted, c.accepted) << c.name << " (byte by byte)";
        if (!c.accepted) {
            EXPECT_EQ(guard.refusal(), MailResponseGuard::Refusal::tooDeep) << c.name;
        }
    }
}

TEST(MailResponseGuardTest, SMTPRepliesAreBoundedPerLineAndInAll)
{
    MailResponseGuard lines(MailResponseGuard::Protocol::smtp);
    // The "220 " in front takes the line over the limit by itself, before the line end is counted.
    const QByteArray longLine = "220 " + QByteArray(MailResponseGuard::smtpLongestLine, 'x') + "\r\n";
    EXPECT_FALSE(lines.accept(longLine.constData(), size_t(longLine.size())));

    MailResponseGuard reply(MailResponseGuard::Protocol::smtp);
    // The hyphen after the code marks a reply that goes on, so these lines all add up to one
    // reply. Each is 1006 bytes long.
    const QByteArray line = "250-" + QByteArray(1000, 'x') + "\r\n";
    qsizetype received = 0;
    bool accepted = true;
    // Ends at the first refusal, or once more than the limit has been received. The two checks
    // below then need both: the guard did refuse, and not before the total had passed the limit.
    while (accepted && received <= qsizetype(MailResponseGuard::smtpLargestReply)) {
        accepted = reply.accept(line.constData(), size_t(line.size()));
        received += line.size();
    }
    EXPECT_FALSE(accepted);
    EXPECT_GT(received, qsizetype(MailResponseGuard::smtpLargestReply));
    // SMTP has no literals: braces are text.
    MailResponseGuard braces(MailResponseGuard::Protocol::smtp);
    EXPECT_TRUE(braces.accept("250 ok {999999999999}\r\n", 23));
}
