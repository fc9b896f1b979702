// The folders that play a role on one IMAP account (inbox, archive, sent …), found from
// the server's list, and the folder each mailbox kind is read from.
#include "services/imap/IMAPFolderMap.h"

#include "services/imap/IMAPAccountError.h"
#include "services/imap/ModifiedUTF7.h"

#include <QRegularExpression>
#include <QStringList>

namespace pelmar {

namespace {

// Lower-cased, as servers and their localised web mail name the folders: English and the
// Gmail names first, then German, French, Spanish, Italian, Portuguese, Dutch, Swedish,
// Polish, Russian, Japanese and Chinese, with Outlook/Exchange's names in each.
QStringList namesOf(IMAPFolderRole role)
{
    // Each list is matched against a lower-cased name, so an entry with a capital letter would
    // never match.
    switch (role) {
    case IMAPFolderRole::archive:
        return {"archive", "archives", "all mail", "[gmail]/all mail", "[google mail]/all mail",
                "archiv", "archivo", "archivio", "arquivo", "arquivo morto", "archief", "arkiv", "archiwum",
                "архив", "アーカイブ", "存档", "归档", "封存", "歸檔", "封存檔案"};
    case IMAPFolderRole::sent:
        return {"sent", "sent messages", "sent items", "sent mail", "[gmail]/sent mail", "[google mail]/sent mail",
                "gesendet", "gesendete objekte", "gesendete elemente", "gesendete nachrichten",
                "envoyés", "éléments envoyés", "messages envoyés", "envoyes", "elements envoyes",
                "enviados", "elementos enviados", "mensajes enviados", "correo enviado",
                "inviati", "posta inviata", "elementi inviati", "messaggi inviati",
                "itens enviados", "mensagens enviadas", "enviadas",
                "verzonden", "verzonden items", "verzonden berichten",
                "skickat", "skickade objekt", "skickade meddelanden", "skickade",
                "wysłane", "elementy wysłane", "wysłane elementy",
                "отправленные", "отправленные элементы", "отправленные письма",
                "送信済み", "送信済みアイテム", "送信済みメール",
                "已发送", "已发送邮件", "已发邮件", "已傳送", "寄件備份", "已傳送郵件"};
    case IMAPFolderRole::drafts:
        return {"drafts", "draft", "[gmail]/drafts", "[google mail]/drafts",
                "entwürfe", "brouillons", "borradores", "bozze", "rascunhos", "concepten", "utkast",
                "kopie robocze", "szkice", "черновики", "下書き", "草稿", "草稿箱", "草稿夹"};
    case IMAPFolderRole::trash:
        return {"trash", "deleted messages", "deleted items", "deleted", "bin", "[gmail]/trash", "[gmail]/bin",
                "[google mail]/trash", "[google mail]/bin",
                "papierkorb", "gelöschte elemente", "gelöschte objekte", "gelöscht",
                "corbeille", "éléments supprimés", "messages supprimés", "elements supprimes",
                "papelera", "elementos eliminados", "eliminados", "mensajes eliminados",
                "cestino", "posta eliminata", "elementi eliminati",
                "lixeira", "lixo", "itens excluídos", "itens eliminados",
                "prullenbak", "verwijderde items", "verwijderde berichten",
                "papperskorgen", "borttagna objekt", "borttagna meddelanden",
                "kosz", "elementy usunięte", "usunięte",
                "корзина", "удаленные", "удалённые", "удаленные элементы", "удалённые элементы",
                "ゴミ箱", "ごみ箱", "削除済みアイテム",
                "已删除", "已删除邮件", "刪除的郵件", "已刪除郵件"};
    case IMAPFolderRole::junk:
        return {"junk", "spam", "junk e-mail", "junk email", "junk mail", "bulk mail", "[gmail]/spam",
                "[google mail]/spam",
                "junk-e-mail", "spamverdacht", "unerwünscht",
                "courrier indésirable", "indésirables", "pourriel", "courrier indesirable",
                "correo no deseado", "no deseado",
                "posta indesiderata", "indesiderata",
                "lixo eletrônico", "lixo eletrónico", "e-mail de lixo", "email de lixo",
                "ongewenste e-mail", "ongewenst",
                "skräppost",
                "wiadomości-śmieci", "wiadomosci-smieci",
                "нежелательная почта", "спам",
                "迷惑メール",
                "垃圾邮件", "垃圾郵件"};
    case IMAPFolderRole::flagged:
        return {"starred", "flagged", "[gmail]/starred", "[google mail]/starred"};
    case IMAPFolderRole::inbox:
        // No list is needed here: folderWithRole finds the inbox by its fixed name and returns
        // before it asks for names.
        return {};
    }
    return {};
}

// The name a person reads: servers send non-ASCII names in modified UTF-7.
QString readableName(const QString &name) { return decodeModifiedUTF7(name).value_or(name); }

// The lower-cased full name, its last component split at "/" and ".", and all components
// but the first joined with one space.
bool hasUsualName(const QString &name, const QStringList &names)
{
    // Decoding comes before lower-casing, because modified UTF-7 carries non-ASCII letters in a
    // base64 form whose letter case matters.
    const QString lower = readableName(name).toLower();
    if (names.contains(lower))
        return true;
    static const QRegularExpression separators(QStringLiteral("[/.]"));
    const QStringList parts = lower.split(separators);
    if (parts.size() > 1) {
        // Catches a folder nested under a prefix: "INBOX.Trash" splits into "inbox" and "trash",
        // and the last part is a usual name.
        if (names.contains(parts.last()))
            return true;
        // Catches a usual name that is itself split by a separator: "INBOX.Sent.Items" ends in
        // "items", which matches nothing, but the parts after the first join to "sent items".
        if (names.contains(parts.mid(1).join(u' ')))
            return true;
    }
    return false;
}

// The loosest match: a word anywhere in the readable name is enough. The server's folder order
// decides, not the order of the words, so with "spam" and "junk" a folder "Old Junk" listed before
// "Spam 2020" wins. An empty word list matches nothing, which is how a role opts out of this step.
std::optional<QString> firstContaining(const QList<IMAPFolder> &folders, const QStringList &words)
{
    for (const IMAPFolder &folder : folders) {
        if (!folder.selectable)
            continue;
        for (const QString &word : words) {
            // The decoded name is only for comparing; the name as the server listed it is
            // returned, since that is what later commands must send.
            if (readableName(folder.name).contains(word, Qt::CaseInsensitive))
                return folder.name;
        }
    }
    return std::nullopt;
}

} // namespace

// Goes from the strongest evidence to the weakest, each pass over the whole list: a folder with
// the role's attribute wins even when one with a usual name is listed earlier. Within a pass the
// first match wins.
std::optional<QString> folderWithRole(const QList<IMAPFolder> &folders, IMAPFolderRole role)
{
    for (const IMAPFolder &folder : folders) {
        if (folder.specialUse.contains(role))
            return folder.name;
    }
    if (role == IMAPFolderRole::inbox) {
        for (const IMAPFolder &folder : folders) {
            // IMAP treats INBOX as a reserved name in any letter case, so "Inbox" matches too. The
            // server's own spelling is returned.
            if (folder.name.compare(QStringLiteral("INBOX"), Qt::CaseInsensitive) == 0)
                return folder.name;
        }
        return std::nullopt;
    }
    const QStringList names = namesOf(role);
    for (const IMAPFolder &folder : folders) {
        // A folder that cannot be selected may exist only as a parent in the hierarchy, so its
        // name alone does not give it the role.
        if (folder.selectable && hasUsualName(folder.name, names))
            return folder.name;
    }
    return std::nullopt;
}

IMAPFolderMap IMAPFolderMap::fromFolders(const QList<IMAPFolder> &folders)
{
    IMAPFolderMap map;
    // Resolves one role and, when nothing matches, records it in map.missing before handing back
    // the fallback name. The two belong together: has() reads only that list, so a fallback
    // without its entry would pass for a real folder.
    const auto pick = [&](IMAPFolderRole role, const QStringList &words, const char *fallback) {
        if (auto found = folderWithRole(folders, role))
            return *found;
        if (auto byName = firstContaining(folders, words))
            return *byName;
        // The inbox is never recorded as missing, because IMAP reserves the name INBOX for the
        // user's primary mailbox and the fallback can stand in for it.
        if (role != IMAPFolderRole::inbox)
            map.missing.append(role);
        return QString::fromLatin1(fallback);
    };
    // The order of these calls is also the order of the roles in map.missing, and so of the titles
    // in missingFoldersSentence.
    map.inbox = pick(IMAPFolderRole::inbox, {}, "INBOX");
    map.archive = pick(IMAPFolderRole::archive, {QStringLiteral("archive")}, "Archive");
    map.sent = pick(IMAPFolderRole::sent, {QStringLiteral("sent")}, "Sent");
    // With no words given, drafts are found by attribute or usual name only; a folder called "Old
    // drafts" is not taken.
    map.drafts = pick(IMAPFolderRole::drafts, {}, "Drafts");
    map.trash = pick(IMAPFolderRole::trash, {QStringLiteral("trash")}, "Trash");
    map.junk = pick(IMAPFolderRole::junk, {QStringLiteral("spam"), QStringLiteral("junk")}, "Spam");
    // Skips pick, so a server without such a folder leaves this empty and adds nothing to missing.
    // has() then stays true for the role, and field() answers with the inbox.
    map.flagged = folderWithRole(folders, IMAPFolderRole::flagged);
    return map;
}

QString IMAPFolderMap::field(IMAPFolderRole role) const
{
    switch (role) {
    case IMAPFolderRole::inbox:
        return inbox;
    case IMAPFolderRole::archive:
        return archive;
    case IMAPFolderRole::sent:
        return sent;
    case IMAPFolderRole::drafts:
        return drafts;
    case IMAPFolderRole::trash:
        return trash;
    case IMAPFolderRole::junk:
        return junk;
    case IMAPFolderRole::flagged:
        return flagged.value_or(inbox);
    }
    return inbox;
}

// Maps a mailbox kind to a role, then to a folder name. All mail and the archive share one folder,
// and kinds not named in the switch read the inbox.
QString IMAPFolderMap::folder(MailboxKind kind) const
{
    IMAPFolderRole role = IMAPFolderRole::inbox;
    switch (kind) {
    case MailboxKind::allMail:
    case MailboxKind::archive:
        role = IMAPFolderRole::archive;
        break;
    case MailboxKind::starred:
        role = IMAPFolderRole::flagged;
        break;
    case MailboxKind::spam:
        role = IMAPFolderRole::junk;
        break;
    case MailboxKind::trash:
        role = IMAPFolderRole::trash;
        break;
    case MailboxKind::sent:
        role = IMAPFolderRole::sent;
        break;
    case MailboxKind::drafts:
        role = IMAPFolderRole::drafts;
        break;
    default:
        break;
    }
    // Without this check a missing role would give out its fallback name, such as "Archive", which
    // the server does not have.
    return has(role) ? field(role) : QString();
}

QString IMAPFolderMap::folderFor(IMAPFolderRole role) const
{
    // The message promises that nothing was moved, so a caller has to resolve the destination here
    // before it changes anything on the server.
    if (!has(role))
        throw IMAPAccountError::unsupported(
            QStringLiteral("Pelmar found no %1 folder on this account's mail server, so nothing was moved.")
                .arg(roleTitle(role)));
    return field(role);
}

QString roleTitle(IMAPFolderRole role)
{
    switch (role) {
    case IMAPFolderRole::inbox:
        return QStringLiteral("Inbox");
    case IMAPFolderRole::archive:
        return QStringLiteral("Archive");
    case IMAPFolderRole::sent:
        return QStringLiteral("Sent");
    case IMAPFolderRole::drafts:
        return QStringLiteral("Drafts");
    case IMAPFolderRole::trash:
        return QStringLiteral("Trash");
    case IMAPFolderRole::junk:
        return QStringLiteral("Spam");
    case IMAPFolderRole::flagged:
        return QStringLiteral("Starred");
    }
    return {};
}

QString missingFoldersSentence(const QList<IMAPFolderRole> &missing)
{
    // Must come first: takeLast() below needs at least one title.
    if (missing.isEmpty())
        return {};
    QStringList titles;
    for (const IMAPFolderRole role : missing)
        titles.append(roleTitle(role));
    // "Sent, Trash or Archive": "no" reads over the whole list.
    const QString last = titles.takeLast();
    // With a single missing role, takeLast() has emptied the list and the title stands alone. With
    // sent and junk missing this gives "Sent or Spam".
    const QString names = titles.isEmpty() ? last : titles.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
    // Counts the roles passed in, since titles is already one entry short.
    const bool one = missing.size() == 1;
    // For junk alone it reads "found no Spam folder on this mail server, so what needs it will not
    // work until it exists there."
    return QStringLiteral("Pelmar found no %1 folder on this mail server, so what needs %2 will not work until %3 "
                          "there.")
        .arg(names, one ? QStringLiteral("it") : QStringLiteral("them"),
             one ? QStringLiteral("it exists") : QStringLiteral("they exist"));
}

} // namespace pelmar
