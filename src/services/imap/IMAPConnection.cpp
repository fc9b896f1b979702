// One IMAP session over libetpan, blocking, for one worker thread: connect (implicit TLS or
// STARTTLS), log in, and the few commands the provider needs, with plain C++ results.
#include "services/imap/IMAPConnection.h"

#include "platform/SerialWorker.h"
#include "services/imap/MailClientError.h"
#include "support/mime/MIMEParameters.h"
#include "support/mime/MailDate.h"

#include <libetpan/libetpan.h>

#include <QSet>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace pelmar {

namespace {

// Bounds nothing but the size of each read from the stream: libetpan reads literals
// whole, so a 3 MB attachment is not cut at the response-line limit.
constexpr size_t kStreamBufferSize = 1048576;

// The free function is a template argument instead of a stored pointer, so the deleter holds no
// state and each libetpan type gets an owner type of its own. Passing one kind of structure to
// another's owner then fails to compile.
template <typename T, void (*Free)(T *)>
struct Deleter
{
    void operator()(T *p) const
    {
        if (p)
            Free(p);
    }
};
// Owns one libetpan structure on every way out, exceptions included. Use get() to lend it for a
// call, and release() when a libetpan constructor or list takes it over; after get() in such a
// place it would be freed twice.
template <typename T, void (*Free)(T *)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

using OwnedSet = Owned<mailimap_set, mailimap_set_free>;
using OwnedFetchType = Owned<mailimap_fetch_type, mailimap_fetch_type_free>;
using OwnedSearchKey = Owned<mailimap_search_key, mailimap_search_key_free>;
using OwnedFlagList = Owned<mailimap_flag_list, mailimap_flag_list_free>;
using OwnedDateTime = Owned<mailimap_date_time, mailimap_date_time_free>;

// A fetch, a search and a folder list all arrive as a plain clist, yet their entries differ:
// message records, numbers and mailbox entries. Each needs its own free function, and the compiler
// cannot notice a mix-up, so choose the deleter by the command that filled the list.
struct FetchListDeleter
{
    void operator()(clist *list) const
    {
        if (list)
            mailimap_fetch_list_free(list);
    }
};
struct SearchResultDeleter
{
    void operator()(clist *list) const
    {
        if (list)
            mailimap_search_result_free(list);
    }
};
struct ListResultDeleter
{
    void operator()(clist *list) const
    {
        if (list)
            mailimap_list_result_free(list);
    }
};

// A null pointer becomes a null QString, so a missing value and an empty one look alike through
// isEmpty(). Bytes that are not valid UTF-8 turn into replacement characters instead of failing.
QString text(const char *value) { return value ? QString::fromUtf8(value) : QString(); }

// Keeps a value the server left out (NIL) apart from one it sent as an empty string, which text()
// would merge.
std::optional<QString> optionalText(const char *value)
{
    if (!value)
        return std::nullopt;
    return QString::fromUtf8(value);
}

// Server texts reach the user: control characters go, and the length is bounded.
QString serverText(const char *value)
{
    // The limit counts kept characters, not received ones, and is tested after each append, so the
    // result holds at most 300 UTF-16 units. Trimming comes last: an answer of blanks alone ends
    // up empty, and fail() then uses its sentence without a reason.
    QString result;
    for (const QChar c : text(value)) {
        if (c.unicode() >= 0x20 && c.unicode() != 0x7f)
            result.append(c);
        if (result.size() >= 300)
            break;
    }
    return result.trimmed();
}

// Makes a zero-terminated copy with malloc, because libetpan releases the strings inside its
// structures with free(). The caller must hand the result to such a structure or free it; memory
// from new or a QByteArray's own buffer would not do.
char *copy(const QByteArray &bytes)
{
    char *result = static_cast<char *>(malloc(size_t(bytes.size()) + 1));
    if (!result)
        throw std::bad_alloc();
    memcpy(result, bytes.constData(), size_t(bytes.size()));
    result[bytes.size()] = 0;
    return result;
}

// libetpan writes every string argument as an atom or a quoted string, and puts a CR or
// LF into a quoted string as it is: the rest of the line would reach the server as a
// command of its own. Such text never goes to libetpan.
bool isSendable(const QByteArray &bytes)
{
    // A zero byte is refused too, since the bytes travel on as C strings and would end there:
    // "ab", a zero and "c" would go out as "ab", naming another folder or user.
    return !bytes.contains('\r') && !bytes.contains('\n') && !bytes.contains('\0');
}

// Turns a value into the UTF-8 bytes of a command argument, or throws before anything is sent. The
// sentence names only the kind of value given in `what`, so a refused password does not end up in
// an error text.
QByteArray wire(const QString &value, const QString &what)
{
    QByteArray bytes = value.toUtf8();
    if (!isSendable(bytes))
        throw MailClientError(MailClientError::Kind::refused,
                              QStringLiteral("The %1 contains a line break, which cannot be sent to an IMAP server.")
                                  .arg(what));
    return bytes;
}

// A keyword we may send as an atom: "$Forwarded" and the like.
bool isKeyword(const QString &flag)
{
    // The ranges below are plain ASCII, which lets storeFlag() convert a keyword to Latin-1
    // without loss. A backslash is not among them, so a system flag such as "\Draft" does not pass
    // as a keyword.
    if (flag.isEmpty() || flag.size() > 64)
        return false;
    return std::all_of(flag.cbegin(), flag.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'$'
            || c == u'_' || c == u'-';
    });
}

// Search text: a line break becomes a space, so the whole text is still one search key.
QByteArray searchWire(const QString &value)
{
    // Replacing single bytes after the conversion cannot damage a character, because UTF-8 uses no
    // byte below 0x80 inside a longer sequence. The length stays the same: "a", CR, LF, "b"
    // becomes "a", two spaces, "b".
    QByteArray bytes = value.toUtf8();
    for (char &c : bytes) {
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    }
    return bytes;
}

// Makes a display name fit for an address list joined with commas: "Jane Doe" stays as it is,
// while "Doe, Jane" gets quotes, or its comma would read as the end of an address. Letters and
// digits of any script count as plain.
QString quoteIfNeeded(const QString &name)
{
    bool plain = true;
    for (const QChar c : name) {
        if (!(c.isLetterOrNumber() || c == u' ' || c == u'-' || c == u'_' || c == u'.' || c == u'=' || c == u'?'
              || c == u'\'' || c.unicode() > 127)) {
            plain = false;
            break;
        }
    }
    if (plain)
        return name;
    QString quoted = name;
    // Backslashes must be doubled before the quotes are escaped. For a"b this gives a\"b; in the
    // other order the backslash just added would be doubled as well and the quote would end the
    // string.
    quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return u'"' + quoted + u'"';
}

// Keeps the server's order and takes only entries with both a mailbox and a host, since the
// address is built as mailbox, "@", host. The name is empty when the server gave none.
QList<IMAPAddress> structuredAddresses(clist *list)
{
    QList<IMAPAddress> result;
    if (!list)
        return result;
    for (clistiter *it = clist_begin(list); it; it = clist_next(it)) {
        const auto *address = static_cast<mailimap_address *>(clist_content(it));
        if (!address || !address->ad_mailbox_name || !address->ad_host_name)
            continue; // group markers, or an address the server could not parse
        result.append({text(address->ad_personal_name).trimmed(),
                       text(address->ad_mailbox_name) + u'@' + text(address->ad_host_name)});
    }
    return result;
}

// "Name <box@host>" (or the bare address) per envelope address; group markers skipped.
QList<QString> addresses(clist *list)
{
    QList<QString> result;
    for (const IMAPAddress &address : structuredAddresses(list)) {
        result.append(address.name.isEmpty() ? address.email
                                             : quoteIfNeeded(address.name) + QStringLiteral(" <") + address.email
                    + u'>');
    }
    return result;
}

// Whatever a From entry holds when it has no usable address (a bare name, a group).
QString rawAddressText(clist *list)
{
    // Joins whatever pieces exist, in the order name, mailbox, host: a name "Support" with mailbox
    // "help" and no host gives "Support help". readStatic() uses it when structuredAddresses()
    // found nothing, so the sender line still shows something.
    QStringList pieces;
    if (!list)
        return {};
    for (clistiter *it = clist_begin(list); it; it = clist_next(it)) {
        const auto *address = static_cast<mailimap_address *>(clist_content(it));
        if (!address)
            continue;
        for (const char *piece : {address->ad_personal_name, address->ad_mailbox_name, address->ad_host_name}) {
            if (piece && *piece)
                pieces.append(text(piece));
        }
    }
    return pieces.join(u' ');
}

// Both a missing date and one MailDate cannot convert come out as an invalid QDateTime. Callers
// have to test isValid() before they store it, as readStatic() does.
QDateTime dateTime(const mailimap_date_time *value)
{
    if (!value)
        return {};
    return MailDate::dateTime(value->dt_year, value->dt_month, value->dt_day, value->dt_hour, value->dt_min,
                              value->dt_sec, value->dt_zone)
        .value_or(QDateTime());
}

// Gives system and extension flags a leading backslash and leaves keywords bare, the same spelling
// storeFlag() compares with. An unknown type yields an empty text, which messageInfo() drops.
QString flagText(const mailimap_flag *flag)
{
    if (!flag)
        return {};
    switch (flag->fl_type) {
    case MAILIMAP_FLAG_ANSWERED:
        return QStringLiteral("\\Answered");
    case MAILIMAP_FLAG_FLAGGED:
        return QStringLiteral("\\Flagged");
    case MAILIMAP_FLAG_DELETED:
        return QStringLiteral("\\Deleted");
    case MAILIMAP_FLAG_SEEN:
        return QStringLiteral("\\Seen");
    case MAILIMAP_FLAG_DRAFT:
        return QStringLiteral("\\Draft");
    case MAILIMAP_FLAG_KEYWORD:
        return text(flag->fl_data.fl_keyword);
    case MAILIMAP_FLAG_EXTENSION:
        return u'\\' + text(flag->fl_data.fl_extension);
    default:
        return {};
    }
}

// Names and values as the server sent them, so RFC 2231 pieces ("filename*0*") reach the
// one reader of them whole.
std::optional<QString> parameter(const mailimap_body_fld_param *parameters, const char *name)
{
    if (!parameters || !parameters->pa_list)
        return std::nullopt;
    QList<MIMEParameter> raw;
    for (clistiter *it = clist_begin(parameters->pa_list); it; it = clist_next(it)) {
        const auto *p = static_cast<mailimap_single_body_fld_param *>(clist_content(it));
        if (p && p->pa_name && p->pa_value)
            raw.append({QByteArray(p->pa_name), QByteArray(p->pa_value)});
    }
    return MIMEParameters::value(raw, name);
}

// A missing or unknown encoding counts as "7bit", the MIME default for a part that names none. A
// name outside the fixed set is passed on in lower case, so later comparisons need not care about
// its spelling.
QString encodingText(const mailimap_body_fld_enc *encoding)
{
    if (!encoding)
        return QStringLiteral("7bit");
    switch (encoding->enc_type) {
    case MAILIMAP_BODY_FLD_ENC_8BIT:
        return QStringLiteral("8bit");
    case MAILIMAP_BODY_FLD_ENC_BINARY:
        return QStringLiteral("binary");
    case MAILIMAP_BODY_FLD_ENC_BASE64:
        return QStringLiteral("base64");
    case MAILIMAP_BODY_FLD_ENC_QUOTED_PRINTABLE:
        return QStringLiteral("quoted-printable");
    case MAILIMAP_BODY_FLD_ENC_OTHER:
        return text(encoding->enc_value).toLower();
    default:
        return QStringLiteral("7bit");
    }
}

// Builds the lower-case "type/subtype" from libetpan's split form: an image entry with subtype
// "PNG" gives "image/png". A type libetpan has no constant for is taken from its text, and a part
// without media information counts as unspecified binary data.
QString basicType(const mailimap_media_basic *media)
{
    if (!media)
        return QStringLiteral("application/octet-stream");
    QString type;
    switch (media->med_type) {
    case MAILIMAP_MEDIA_BASIC_APPLICATION:
        type = QStringLiteral("application");
        break;
    case MAILIMAP_MEDIA_BASIC_AUDIO:
        type = QStringLiteral("audio");
        break;
    case MAILIMAP_MEDIA_BASIC_IMAGE:
        type = QStringLiteral("image");
        break;
    case MAILIMAP_MEDIA_BASIC_MESSAGE:
        type = QStringLiteral("message");
        break;
    case MAILIMAP_MEDIA_BASIC_VIDEO:
        type = QStringLiteral("video");
        break;
    default:
        type = text(media->med_basic_type).toLower();
    }
    return type + u'/' + text(media->med_subtype).toLower();
}

// Walks the structure depth first and appends the leaves, each with the section number that
// fetchSection() later asks for. A multipart holding an alternative of plain and HTML text, then a
// PDF, gives sections 1.1, 1.2 and 2; the multiparts themselves add no entry. An attached message
// counts as one leaf, and its inner parts are not entered.
void collectParts(const mailimap_body *body, const QString &section, QList<IMAPBodyPart> &parts, int depth)
{
    // A hostile structure can nest without end; real mail stays far below this.
    if (!body || depth > 64)
        return;
    if (body->bd_type == MAILIMAP_BODY_MPART) {
        const mailimap_body_type_mpart *multipart = body->bd_data.bd_body_mpart;
        if (!multipart || !multipart->bd_list)
            return;
        // IMAP numbers children from 1. The index moves on in the loop header even when a child is
        // null or yields no part, so the siblings after it keep the numbers the server knows them
        // by.
        int index = 1;
        for (clistiter *it = clist_begin(multipart->bd_list); it; it = clist_next(it), ++index) {
            const QString child = section.isEmpty() ? QString::number(index) : section + u'.' + QString::number(index);
            collectParts(static_cast<mailimap_body *>(clist_content(it)), child, parts, depth + 1);
        }
        return;
    }
    const mailimap_body_type_1part *single = body->bd_data.bd_body_1part;
    if (!single)
        return;
    IMAPBodyPart part;
    // The section is empty here only when the whole message is a single part. IMAP addresses that
    // body as part 1, so the fallback gives fetchSection() a section it can request.
    part.section = section.isEmpty() ? QStringLiteral("1") : section;
    const mailimap_body_fields *fields = nullptr;
    // Each branch finds the content type and the common fields in a different member of the union,
    // so bd_type has to be tested before any of them is read. A leaf whose details are missing is
    // left out, as no content type could be given for it.
    switch (single->bd_type) {
    case MAILIMAP_BODY_TYPE_1PART_BASIC:
        if (!single->bd_data.bd_type_basic)
            return;
        part.contentType = basicType(single->bd_data.bd_type_basic->bd_media_basic);
        fields = single->bd_data.bd_type_basic->bd_fields;
        break;
    case MAILIMAP_BODY_TYPE_1PART_MSG:
        if (!single->bd_data.bd_type_msg)
            return;
        part.contentType = QStringLiteral("message/rfc822");
        fields = single->bd_data.bd_type_msg->bd_fields;
        break;
    case MAILIMAP_BODY_TYPE_1PART_TEXT:
        if (!single->bd_data.bd_type_text)
            return;
        part.contentType = QStringLiteral("text/") + text(single->bd_data.bd_type_text->bd_media_text).toLower();
        fields = single->bd_data.bd_type_text->bd_fields;
        break;
    default:
        return;
    }
    // A part without these fields is still listed, with the defaults of IMAPBodyPart. The size is
    // that of the encoded data on the wire: for base64 it is about a third more than the decoded
    // file.
    if (fields) {
        part.charset = parameter(fields->bd_parameter, "charset").value_or(QString());
        part.contentID = optionalText(fields->bd_id);
        part.encoding = encodingText(fields->bd_encoding);
        part.size = fields->bd_size;
        part.fileName = parameter(fields->bd_parameter, "name");
    }
    // Runs after the fields were read because the disposition's "filename" takes precedence over
    // the content type's "name". When the disposition has none, the earlier name stays.
    if (single->bd_ext_1part && single->bd_ext_1part->bd_disposition) {
        const mailimap_body_fld_dsp *disposition = single->bd_ext_1part->bd_disposition;
        part.disposition = text(disposition->dsp_type);
        if (auto name = parameter(disposition->dsp_attributes, "filename"))
            part.fileName = name;
    }
    parts.append(std::move(part));
}

// Copies one item of a FETCH answer into the record. Items may come in any order, and a flag
// change reported by the server may carry only some of them, so each case writes only its own
// fields and what was not sent keeps its default.
void readStatic(const mailimap_msg_att_static *item, IMAPMessageInfo &info)
{
    if (!item)
        return;
    switch (item->att_type) {
    case MAILIMAP_MSG_ATT_ENVELOPE:
        if (const mailimap_envelope *envelope = item->att_data.att_env) {
            info.subject = optionalText(envelope->env_subject);
            info.date = optionalText(envelope->env_date);
            info.messageID = optionalText(envelope->env_message_id);
            if (envelope->env_from) {
                info.fromAddresses = structuredAddresses(envelope->env_from->frm_list);
                // addresses() skips entries without a mailbox or host, so with no usable sender
                // its joined text would be empty; the raw pieces are shown instead. fromAddresses
                // stays empty in that case and tells the two apart.
                info.fromText = info.fromAddresses.isEmpty() ? rawAddressText(envelope->env_from->frm_list)
                                                             : addresses(envelope->env_from->frm_list).join(u", ");
            }
            if (envelope->env_to)
                info.to = addresses(envelope->env_to->to_list);
            if (envelope->env_cc)
                info.cc = addresses(envelope->env_cc->cc_list);
        }
        break;
    case MAILIMAP_MSG_ATT_INTERNALDATE:
        if (const QDateTime value = dateTime(item->att_data.att_internal_date); value.isValid())
            info.internalDate = value;
        break;
    case MAILIMAP_MSG_ATT_RFC822_SIZE:
        info.size = item->att_data.att_rfc822_size;
        break;
    case MAILIMAP_MSG_ATT_UID:
        // UIDs start at 1; a 0 is no UID at all (and would be sent back as "*").
        if (item->att_data.att_uid != 0)
            info.uid = item->att_data.att_uid;
        break;
    case MAILIMAP_MSG_ATT_BODYSTRUCTURE:
        // Set even when collectParts() then adds nothing, so an empty part list of a fetched
        // structure can be told from a structure that was not fetched.
        info.hasBodyStructure = true;
        collectParts(item->att_data.att_bodystructure, QString(), info.parts, 0);
        break;
    default:
        break;
    }
}

// Copies one FETCH record into plain C++ values, so the result does not depend on libetpan's list,
// which is freed later. Static items go to readStatic(), dynamic ones hold the flags. `att` must
// not be null; the wrapper in imapdetail and fetchSet() check that first.
IMAPMessageInfo messageInfo(const mailimap_msg_att *att)
{
    IMAPMessageInfo info;
    info.sequence = att->att_number;
    if (!att->att_list)
        return info;
    for (clistiter *it = clist_begin(att->att_list); it; it = clist_next(it)) {
        const auto *item = static_cast<mailimap_msg_att_item *>(clist_content(it));
        if (!item)
            continue;
        if (item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC) {
            readStatic(item->att_data.att_static, info);
        } else if (item->att_type == MAILIMAP_MSG_ATT_ITEM_DYNAMIC && item->att_data.att_dyn
                   && item->att_data.att_dyn->att_list) {
            for (clistiter *f = clist_begin(item->att_data.att_dyn->att_list); f; f = clist_next(f)) {
                const auto *fetched = static_cast<mailimap_flag_fetch *>(clist_content(f));
                // libetpan reports \Recent as a fetch type of its own, so it does not get into the
                // flags. It describes the session rather than the message and no client can set
                // it.
                if (fetched && fetched->fl_type == MAILIMAP_FLAG_FETCH_OTHER) {
                    const QString flag = flagText(fetched->fl_flag);
                    if (!flag.isEmpty())
                        info.flags.append(flag);
                }
            }
        }
    }
    return info;
}

// Nothing means the record holds no body section at all, such as a mere flag update; an empty
// array means the server answered the section with no data. fetchSection() goes on searching after
// the first and accepts the second.
std::optional<QByteArray> sectionData(const mailimap_msg_att *att)
{
    if (!att || !att->att_list)
        return std::nullopt;
    for (clistiter *it = clist_begin(att->att_list); it; it = clist_next(it)) {
        const auto *item = static_cast<mailimap_msg_att_item *>(clist_content(it));
        if (!item || item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC || !item->att_data.att_static)
            continue;
        const mailimap_msg_att_static *value = item->att_data.att_static;
        if (value->att_type == MAILIMAP_MSG_ATT_BODY_SECTION && value->att_data.att_body_section) {
            const mailimap_msg_att_body_section *body = value->att_data.att_body_section;
            if (!body->sec_body_part)
                return QByteArray();
            // The length is passed on because a part may contain zero bytes, at which a C string
            // would end. This constructor copies the bytes, so the result outlives the parsed
            // list.
            return QByteArray(body->sec_body_part, qsizetype(body->sec_length));
        }
    }
    return std::nullopt;
}

// Returns the first UID item as the server sent it, even a 0. Its caller compares it with a UID
// that singleUID() has already checked, so neither a 0 nor a missing UID can match there.
std::optional<std::uint32_t> uidOf(const mailimap_msg_att *att)
{
    if (!att || !att->att_list)
        return std::nullopt;
    for (clistiter *it = clist_begin(att->att_list); it; it = clist_next(it)) {
        const auto *item = static_cast<mailimap_msg_att_item *>(clist_content(it));
        if (item && item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC && item->att_data.att_static
            && item->att_data.att_static->att_type == MAILIMAP_MSG_ATT_UID)
            return item->att_data.att_static->att_data.att_uid;
    }
    return std::nullopt;
}

// Accepts an attribute with or without its backslash and in any letter case: "\Sent" and "sent"
// both give the sent role. "All" yields no role, just like an unknown attribute, so a folder
// showing every message is not taken for the archive.
std::optional<IMAPFolderRole> roleOfAttribute(QString attribute)
{
    if (attribute.startsWith(u'\\'))
        attribute.remove(0, 1);
    attribute = attribute.toLower();
    if (attribute == u"archive" || attribute == u"all")
        return attribute == u"archive" ? std::optional(IMAPFolderRole::archive) : std::nullopt;
    if (attribute == u"sent")
        return IMAPFolderRole::sent;
    if (attribute == u"drafts")
        return IMAPFolderRole::drafts;
    if (attribute == u"trash")
        return IMAPFolderRole::trash;
    if (attribute == u"junk")
        return IMAPFolderRole::junk;
    if (attribute == u"flagged")
        return IMAPFolderRole::flagged;
    if (attribute == u"inbox")
        return IMAPFolderRole::inbox;
    return std::nullopt;
}

// libetpan writes a 0 in a set as "*", the highest message of the folder: a command built
// from a message's number must never say that.
void checkMessageNumber(std::uint32_t number)
{
    if (number == 0)
        throw MailClientError(MailClientError::Kind::protocol,
                              QStringLiteral("Pelmar could not identify this IMAP message. Refresh the mailbox and "
                                             "try again."));
}

// The caller owns the returned set and should wrap it in an OwnedSet. A 0 throws before anything
// is allocated or sent.
mailimap_set *singleUID(std::uint32_t uid)
{
    checkMessageNumber(uid);
    mailimap_set *set = mailimap_set_new_single(uid);
    if (!set)
        throw std::bad_alloc();
    return set;
}

// Copies the numbers out and leaves the list to its owner. Servers may answer in any order, and
// std::unique removes only neighbours, hence the sort first; callers can rely on ascending UIDs
// without duplicates or zeros.
QList<std::uint32_t> uidList(clist *result)
{
    QList<std::uint32_t> uids;
    if (!result)
        return uids;
    for (clistiter *it = clist_begin(result); it; it = clist_next(it)) {
        const auto *uid = static_cast<std::uint32_t *>(clist_content(it));
        if (uid && *uid != 0)
            uids.append(*uid);
    }
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    return uids;
}

// libetpan has one constructor with a slot for every kind of search argument. This fits only keys
// that need none, such as FLAGGED and UNDELETED; a key with an argument would be built with a null
// in its place. The caller owns the result.
mailimap_search_key *simpleKey(int type)
{
    mailimap_search_key *key = mailimap_search_key_new(type, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                       nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                       nullptr, 0, nullptr, nullptr, nullptr);
    if (!key)
        throw std::bad_alloc();
    return key;
}

// Sets of at most this many UIDs per command keep every command line short, however
// scattered the UIDs are (servers refuse lines of more than a few ten thousand bytes).
constexpr qsizetype kUIDsPerCommand = 1000;

// The UIDs as ranges of consecutive numbers, in commands of bounded length.
std::vector<OwnedSet> uidSets(QList<std::uint32_t> uids)
{
    // Zeros go because libetpan would write them as "*"; sorting brings neighbours together so
    // that they merge into ranges. The input 7, 3, 4, 5, 4 becomes 3, 4, 5, 7 and is sent as
    // 3:5,7. An empty input gives no sets, so the callers send no command.
    uids.removeAll(0u);
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    std::vector<OwnedSet> sets;
    // The bound counts UIDs rather than ranges, which covers the worst case of every UID standing
    // alone. 2500 UIDs make three sets of 1000, 1000 and 500, and a run of consecutive numbers is
    // cut where a set ends.
    for (qsizetype start = 0; start < uids.size(); start += kUIDsPerCommand) {
        OwnedSet set(mailimap_set_new_empty());
        if (!set)
            throw std::bad_alloc();
        const qsizetype end = std::min(uids.size(), start + kUIDsPerCommand);
        qsizetype i = start;
        while (i < end) {
            qsizetype j = i;
            while (j + 1 < end && uids[j + 1] == uids[j] + 1)
                ++j;
            if (mailimap_set_add_interval(set.get(), uids[i], uids[j]) != MAILIMAP_NO_ERROR)
                throw std::bad_alloc();
            i = j + 1;
        }
        sets.push_back(std::move(set));
    }
    return sets;
}

// Unsolicited FETCH answers (another client changing flags) may name other messages.
QList<IMAPMessageInfo> onlyUIDs(QList<IMAPMessageInfo> records, const QList<std::uint32_t> &uids)
{
    // The hash set avoids scanning the UID list once for each record. A record without a UID
    // cannot be matched to a request and is dropped with the strangers.
    const QSet<std::uint32_t> wanted(uids.cbegin(), uids.cend());
    records.removeIf([&](const IMAPMessageInfo &info) { return !info.uid || !wanted.contains(*info.uid); });
    return records;
}

} // namespace

namespace imapdetail {

// The functions of this namespace take untyped pointers, which keeps libetpan's types out of their
// signatures. The cast checks nothing: the argument must really point to a mailimap_body, or be
// null, which gives an empty list.
QList<IMAPBodyPart> bodyParts(const void *mailimapBody)
{
    QList<IMAPBodyPart> parts;
    collectParts(static_cast<const mailimap_body *>(mailimapBody), QString(), parts, 0);
    return parts;
}

IMAPMessageInfo messageInfo(const void *mailimapMsgAtt)
{
    if (!mailimapMsgAtt)
        return {};
    // The namespace must be spelled out. A bare messageInfo() would find the function of the same
    // name in imapdetail first, which accepts any pointer, and would call itself without end;
    // sectionData() below needs it for the same reason.
    return pelmar::messageInfo(static_cast<const mailimap_msg_att *>(mailimapMsgAtt));
}

std::optional<QByteArray> sectionData(const void *mailimapMsgAtt)
{
    return pelmar::sectionData(static_cast<const mailimap_msg_att *>(mailimapMsgAtt));
}

// Translates one LIST entry, or gives nothing when it has no name. A folder is unselectable when
// the server says so in either place libetpan may put it: the single selectability flag or the
// list of extension flags. Roles are collected in the server's order, so one folder can have
// several.
std::optional<IMAPFolder> folder(const void *mailimapMailboxList)
{
    const auto *entry = static_cast<const mailimap_mailbox_list *>(mailimapMailboxList);
    if (!entry || !entry->mb_name)
        return std::nullopt;
    IMAPFolder folder;
    folder.name = text(entry->mb_name);
    if (const mailimap_mbx_list_flags *flags = entry->mb_flag) {
        if (flags->mbf_type == MAILIMAP_MBX_LIST_FLAGS_SFLAG && flags->mbf_sflag == MAILIMAP_MBX_LIST_SFLAG_NOSELECT)
            folder.selectable = false;
        if (flags->mbf_oflags) {
            for (clistiter *f = clist_begin(flags->mbf_oflags); f; f = clist_next(f)) {
                const auto *flag = static_cast<mailimap_mbx_list_oflag *>(clist_content(f));
                if (!flag || flag->of_type != MAILIMAP_MBX_LIST_OFLAG_FLAG_EXT || !flag->of_flag_ext)
                    continue;
                const QString attribute = text(flag->of_flag_ext);
                if (attribute.compare(QStringLiteral("Noselect"), Qt::CaseInsensitive) == 0
                    || attribute.compare(QStringLiteral("NonExistent"), Qt::CaseInsensitive) == 0)
                    folder.selectable = false;
                if (auto role = roleOfAttribute(attribute))
                    folder.specialUse.append(*role);
            }
        }
    }
    return folder;
}

QList<std::uint32_t> uids(void *clistOfUIDs) { return uidList(static_cast<clist *>(clistOfUIDs)); }

} // namespace imapdetail

// Only stores the settings; nothing touches the network until connect(). The cancel flag is shared
// with the transport and is also read by fail() and sayLogout().
IMAPConnection::IMAPConnection(QString host, int port, MailServerSecurity security, MailTransportOptions options,
                               CancelFlag cancel)
    : m_host(std::move(host))
    , m_port(port)
    , m_security(security)
    , m_options(std::move(options))
    , m_cancel(std::move(cancel))
{
}

// Covers a connection that never reached disconnect(), for instance because its owner was
// destroyed after an error. disconnect() sets m_session to null, so the session is not freed
// twice.
IMAPConnection::~IMAPConnection()
{
    if (m_session)
        mailimap_free(m_session);
}

// Turns a libetpan code into an exception and does not return on any path. The causes are tested
// from the most specific to the most general: a stop by the user, a refusal by the response guard,
// a time-out, a lost connection, an unreadable answer, and last the server's own refusal.
void IMAPConnection::fail(int code, const QString &what) const
{
    using Kind = MailClientError::Kind;
    // Must come first: an operation that was stopped usually shows up as a broken stream, and the
    // user would otherwise read that the connection was lost.
    if (m_cancel && m_cancel->load())
        throw CancelledError();
    // libetpan knows nothing of the guard and sees just a stream that ended or an answer it cannot
    // parse. The real reason is in the transport's status, so it is looked up before the general
    // sentences. Without a status, before the transport exists, no refusal is assumed.
    if (code == MAILIMAP_ERROR_STREAM || code == MAILIMAP_ERROR_CONNECTION_REFUSED || code == MAILIMAP_ERROR_PARSE) {
        switch (m_status ? m_status->refusal : MailResponseGuard::Refusal::none) {
        case MailResponseGuard::Refusal::tooLarge:
            throw MailClientError(Kind::protocol,
                                  QStringLiteral("The IMAP server %1 sent a response larger than Pelmar accepts, so "
                                                 "Pelmar closed the connection.")
                                      .arg(m_host));
        case MailResponseGuard::Refusal::numberOutOfRange:
            throw MailClientError(Kind::protocol,
                                  QStringLiteral("The IMAP server %1 sent a message number outside the range IMAP "
                                                 "allows, so Pelmar closed the connection.")
                                      .arg(m_host));
        case MailResponseGuard::Refusal::unreadable:
            throw MailClientError(Kind::protocol,
                                  QStringLiteral("The IMAP server %1 sent an answer that could not be read.")
                                      .arg(m_host));
        case MailResponseGuard::Refusal::tooDeep:
            throw MailClientError(Kind::protocol,
                                  QStringLiteral("The IMAP server %1 sent an answer nested deeper than Pelmar reads, "
                                                 "so Pelmar closed the connection.")
                                      .arg(m_host));
        case MailResponseGuard::Refusal::none:
            break;
        }
    }
    if (code == MAILIMAP_ERROR_STREAM || code == MAILIMAP_ERROR_CONNECTION_REFUSED) {
        if (m_status && m_status->timedOut)
            throw MailClientError(Kind::timeout, QStringLiteral("The IMAP server %1 did not answer in time.").arg(m_host));
        throw MailClientError(Kind::connection,
                              QStringLiteral("The connection to the IMAP server %1 was lost.").arg(m_host));
    }
    if (code == MAILIMAP_ERROR_PARSE)
        throw MailClientError(Kind::protocol,
                              QStringLiteral("The IMAP server %1 sent an answer that could not be read.").arg(m_host));
    if (code == MAILIMAP_ERROR_MEMORY)
        throw std::bad_alloc();
    // What remains is mostly the server saying no, so its own text is added when there is one.
    // `what` has to be a verb phrase that fits after "refused to": with "create the folder" and
    // the answer "Over quota" the user reads "The IMAP server refused to create the folder: Over
    // quota".
    const QString reason = m_session ? serverText(m_session->imap_response) : QString();
    if (code == MAILIMAP_ERROR_LOGIN)
        throw MailClientError(Kind::refused, reason.isEmpty()
                                                 ? QStringLiteral("The IMAP server refused the login.")
                                                 : QStringLiteral("The IMAP server refused the login: %1").arg(reason));
    throw MailClientError(Kind::refused, reason.isEmpty()
                                             ? QStringLiteral("The IMAP server refused to %1.").arg(what)
                                             : QStringLiteral("The IMAP server refused to %1: %2").arg(what, reason));
}

// libetpan has three codes for success; the two about authentication report the state a greeting
// left the session in. Comparing with MAILIMAP_NO_ERROR alone would turn such a success into an
// error.
void IMAPConnection::check(int code, const QString &what) const
{
    if (code != MAILIMAP_NO_ERROR && code != MAILIMAP_NO_ERROR_AUTHENTICATED
        && code != MAILIMAP_NO_ERROR_NON_AUTHENTICATED)
        fail(code, what);
}

// The old list is dropped before asking, so an OK that comes without a CAPABILITY line leaves no
// list at all, and hasCapability() then answers false instead of repeating outdated names.
void IMAPConnection::refreshCapabilities()
{
    // A plain CAPABILITY command: the untagged answer lands in the session's list through
    // libetpan's response parser. libetpan's own capability call then copies that list
    // without checking its entries, and a server's answer can crash it.
    forgetCapabilities();
    check(commandWithoutArguments("CAPABILITY"), QStringLiteral("list its capabilities"));
}

// Sends one tagged command and reads its whole answer, returning a libetpan code for check().
// `command` is the bare name, without tag, arguments or line end. Data in the untagged lines is
// not returned but ends up in the session, where the caller looks for it.
int IMAPConnection::commandWithoutArguments(const char *command)
{
    // Written here rather than by libetpan's custom command, which puts a space after the
    // name ("1 CAPABILITY \r\n"): strict servers refuse that line, Cyrus among them.
    mailstream *stream = m_session ? m_session->imap_stream : nullptr;
    if (!stream)
        return MAILIMAP_ERROR_STREAM;
    if (const int tagged = mailimap_send_current_tag(m_session); tagged != MAILIMAP_NO_ERROR)
        return tagged;
    const QByteArray line = QByteArray(command) + "\r\n";
    // The stream buffers writes, so without the flush the server would never see the command and
    // the read would wait in vain. The parser starts from a line already in the session's buffer,
    // hence the read before it.
    if (mailstream_write(stream, line.constData(), size_t(line.size())) != line.size()
        || mailstream_flush(stream) == -1 || !mailimap_read_line(m_session))
        return MAILIMAP_ERROR_STREAM;
    mailimap_response *raw = nullptr;
    if (const int parsed = mailimap_parse_response(m_session, &raw); parsed != MAILIMAP_NO_ERROR)
        return parsed;
    const Owned<mailimap_response, mailimap_response_free> response(raw);
    const mailimap_response_done *done = response ? response->rsp_resp_done : nullptr;
    // The answer may also end with an untagged BYE, when the server closes the session, and then
    // there is no tagged state to read. The union member is valid only after the type was tested.
    if (!done || done->rsp_type != MAILIMAP_RESP_DONE_TYPE_TAGGED || !done->rsp_data.rsp_tagged
        || !done->rsp_data.rsp_tagged->rsp_cond_state)
        return MAILIMAP_ERROR_PROTOCOL;
    // NO and BAD both become the custom-command error. fail() has no branch of its own for it, so
    // the user gets the refusal sentence with the server's text.
    return done->rsp_data.rsp_tagged->rsp_cond_state->rsp_type == MAILIMAP_RESP_COND_STATE_OK
               ? MAILIMAP_NO_ERROR
               : MAILIMAP_ERROR_CUSTOM_COMMAND;
}

// The pointer has to be cleared along with the data: knowsCapabilities() tests it, and libetpan
// would otherwise use or free the old list again.
void IMAPConnection::forgetCapabilities()
{
    if (m_session && m_session->imap_connection_info && m_session->imap_connection_info->imap_capability) {
        mailimap_capability_data_free(m_session->imap_connection_info->imap_capability);
        m_session->imap_connection_info->imap_capability = nullptr;
    }
}

// Tells whether the server has named its capabilities since they were last forgotten, not whether
// a certain one is among them. connect() and login() use it to save a CAPABILITY command.
bool IMAPConnection::knowsCapabilities() const
{
    return m_session && m_session->imap_connection_info && m_session->imap_connection_info->imap_capability;
}

// Compares plain names without regard to letter case. Entries of the AUTH= kind have another type
// and are not matched. With no list the answer is false, so callers then do without the extension.
bool IMAPConnection::hasCapability(const char *name) const
{
    // Read here rather than through libetpan, whose lookup trusts every entry of a
    // list the server wrote.
    if (!m_session || !m_session->imap_connection_info || !m_session->imap_connection_info->imap_capability
        || !m_session->imap_connection_info->imap_capability->cap_list)
        return false;
    clist *list = m_session->imap_connection_info->imap_capability->cap_list;
    for (clistiter *it = clist_begin(list); it; it = clist_next(it)) {
        const auto *capability = static_cast<struct mailimap_capability *>(clist_content(it));
        if (capability && capability->cap_type == MAILIMAP_CAPABILITY_NAME && capability->cap_data.cap_name
            && qstricmp(capability->cap_data.cap_name, name) == 0)
            return true;
    }
    return false;
}

// Opens the connection up to the point where login() can follow. The order counts: implicit TLS
// starts before the first byte is read, the guard is in place before libetpan parses anything, and
// with STARTTLS the capabilities are asked once in the clear and again after the switch.
void IMAPConnection::connect()
{
    auto transport = std::make_unique<MailTransport>(m_host, m_port, m_options, m_cancel);
    transport->connect();
    if (m_security == MailServerSecurity::implicitTLS)
        transport->startTLS();
    transport->guardResponses(MailResponseGuard::Protocol::imap);
    // Borrowed, not owned: adopt() below moves the transport into the low-level stream, which from
    // then on decides its lifetime. Wherever that stream is freed, m_transport has to become null
    // as well.
    m_transport = transport.get();
    m_status = transport->status();

    m_session = mailimap_new(0, nullptr);
    if (!m_session)
        throw std::bad_alloc();
    mailstream_low *low = MailTransport::adopt(std::move(transport));
    mailstream *stream = mailstream_new(low, kStreamBufferSize);
    if (!stream) {
        // The low-level stream already owns the transport, and no mailstream exists to close it,
        // so it is freed here by hand.
        mailstream_low_free(low);
        m_transport = nullptr;
        throw std::bad_alloc();
    }
    // On failure libetpan closes and frees the stream itself.
    const int connected = mailimap_connect(m_session, stream);
    // A greeting may already announce an authenticated session (PREAUTH), so both states count as
    // connected.
    if (connected != MAILIMAP_NO_ERROR_NON_AUTHENTICATED && connected != MAILIMAP_NO_ERROR_AUTHENTICATED) {
        // A null stream means libetpan closed it, and the transport went with it. When the stream
        // is still there, the transport is too, and the pointer stays valid.
        if (!m_session->imap_stream)
            m_transport = nullptr;
        // A server that turns the connection away is reported like a refused connection, so that
        // fail() also considers a guard refusal or a time-out as the cause.
        fail(connected == MAILIMAP_ERROR_DONT_ACCEPT_CONNECTION ? MAILIMAP_ERROR_CONNECTION_REFUSED : connected,
             QStringLiteral("accept the connection"));
    }
    if (m_security == MailServerSecurity::startTLS) {
        // A server need not list its capabilities in the greeting, so they are asked for before
        // STARTTLS is looked up.
        refreshCapabilities();
        if (!hasCapability("STARTTLS"))
            throw MailClientError(MailClientError::Kind::tls,
                                  QStringLiteral("The IMAP server %1 does not offer STARTTLS, so Pelmar did not sign "
                                                 "in over the unencrypted connection.")
                                      .arg(m_host));
        // The result is kept and checked only after the buffer test: leftover bytes also make
        // libetpan return an error, and checking at once would hide the precise sentence behind a
        // general one.
        const int started = mailimap_starttls(m_session);
        // Response injection: bytes placed after the STARTTLS answer would be read as if
        // they had come over TLS. libetpan refuses the switch when any are buffered; say
        // what happened, and never go on with them.
        if (m_session->imap_stream && m_session->imap_stream->read_buffer_len > 0) {
            // Emptied before the throw, so nothing that still uses this session reads those bytes
            // as answers.
            m_session->imap_stream->read_buffer_len = 0;
            throw MailClientError(MailClientError::Kind::tls,
                                  QStringLiteral("The IMAP server %1 sent data before the secure connection was set "
                                                 "up, so Pelmar closed the connection.")
                                      .arg(m_host));
        }
        // The transport may switch to TLS only after the server has agreed: a handshake started
        // after a NO would meet a server still speaking plain IMAP.
        check(started, QStringLiteral("start TLS"));
        m_transport->startTLS();
    }
    // What the server announced before TLS is not trusted. A greeting that came over TLS
    // from the first byte may carry the capabilities itself (RFC 3501), which saves a
    // round trip, as it does for other clients.
    if (m_security == MailServerSecurity::startTLS || !knowsCapabilities())
        refreshCapabilities();
}

// Both values are converted before the session is touched, so a name or password that cannot be
// sent leaves the connection as it was. connect() must have succeeded first.
void IMAPConnection::login(const QString &user, const QString &password)
{
    const QByteArray userBytes = wire(user, QStringLiteral("user name"));
    const QByteArray passwordBytes = wire(password, QStringLiteral("password"));
    // Capabilities may grow after authentication (MOVE, UIDPLUS): only those the server
    // names in its answer to LOGIN (RFC 3501 allows it) or to a CAPABILITY after it count.
    forgetCapabilities();
    check(mailimap_login(m_session, userBytes.constData(), passwordBytes.constData()), QStringLiteral("sign in"));
    if (!knowsCapabilities())
        refreshCapabilities();
}

QList<IMAPFolder> IMAPConnection::listFolders()
{
    clist *raw = nullptr;
    // An empty reference with the pattern "*" asks for every folder at all levels; "%" would stop
    // at the first level.
    check(mailimap_list(m_session, "", "*", &raw), QStringLiteral("list the folders"));
    std::unique_ptr<clist, ListResultDeleter> list(raw);
    QList<IMAPFolder> folders;
    if (!list)
        return folders;
    for (clistiter *it = clist_begin(list.get()); it; it = clist_next(it)) {
        if (std::optional<IMAPFolder> folder = imapdetail::folder(clist_content(it)))
            folders.append(std::move(*folder));
    }
    return folders;
}

// Opens a folder and reports its state. The later fetch, search, store and move calls name only
// messages, so they act on whichever folder was selected last; select again before working on
// another.
IMAPSelection IMAPConnection::select(const QString &folder, bool withModSeq)
{
    const QByteArray name = wire(folder, QStringLiteral("folder name"));
    IMAPSelection selection;
    // Without a request for mod-sequences, or on a server that does not offer CONDSTORE, the plain
    // SELECT is used and highestModSeq stays unset, the same as for a folder that keeps none.
    if (withModSeq && hasCapability("CONDSTORE")) {
        std::uint64_t modSeq = 0;
        check(mailimap_select_condstore(m_session, name.constData(), &modSeq),
              QStringLiteral("open the folder \"%1\"").arg(folder));
        // 0: the folder keeps no mod-sequences (NOMODSEQ).
        if (modSeq != 0)
            selection.highestModSeq = modSeq;
    } else {
        check(mailimap_select(m_session, name.constData()), QStringLiteral("open the folder \"%1\"").arg(folder));
    }
    // The selection information belongs to the session, so what is needed is copied out now.
    // Without a message count from the server, the folder counts as empty.
    if (const mailimap_selection_info *info = m_session->imap_selection_info) {
        selection.exists = info->sel_has_exists ? info->sel_exists : 0;
        selection.uidValidity = info->sel_uidvalidity;
        if (info->sel_perm_flags) {
            for (clistiter *it = clist_begin(info->sel_perm_flags); it; it = clist_next(it)) {
                const auto *permanent = static_cast<const mailimap_flag_perm *>(clist_content(it));
                if (!permanent)
                    continue;
                // "\*" means that clients may create keywords of their own. Only it and named
                // keywords are kept: from \Seen, $Forwarded and \* the list gets "$Forwarded" and
                // "\*".
                if (permanent->fl_type == MAILIMAP_FLAG_PERM_ALL)
                    selection.permanentFlags.append(QStringLiteral("\\*"));
                else if (permanent->fl_flag && permanent->fl_flag->fl_type == MAILIMAP_FLAG_KEYWORD
                         && permanent->fl_flag->fl_data.fl_keyword)
                    selection.permanentFlags.append(text(permanent->fl_flag->fl_data.fl_keyword));
            }
        }
    }
    return selection;
}

// Reads one interval, as UIDs or as sequence numbers depending on `byUID`. It returns every record
// that arrived, including unrequested ones, so fetchRange() and fetchUID() filter the result. Both
// ends are checked, since a 0 at either would stand for the highest message.
QList<IMAPMessageInfo> IMAPConnection::fetch(bool byUID, std::uint32_t first, std::uint32_t last, Depth depth)
{
    checkMessageNumber(first);
    checkMessageNumber(last);
    OwnedSet set(mailimap_set_new_interval(first, last));
    if (!set)
        throw std::bad_alloc();
    return fetchSet(byUID, set.get(), depth);
}

// The common path of all record fetches; the set is only borrowed. When `changedSince` is given
// the numbers are taken as UIDs whatever `byUID` says, because only the UID form of that command
// is used here.
QList<IMAPMessageInfo> IMAPConnection::fetchSet(bool byUID, mailimap_set *set, Depth depth,
                                                std::optional<std::uint64_t> changedSince)
{
    OwnedFetchType type(mailimap_fetch_type_new_fetch_att_list_empty());
    if (!type)
        throw std::bad_alloc();
    // UID and flags are requested at every depth: the filters of the callers depend on the UID.
    // Depths other than flags add envelope, date and size, and the full depth adds the body
    // structure on top.
    mailimap_fetch_type_new_fetch_att_list_add(type.get(), mailimap_fetch_att_new_uid());
    mailimap_fetch_type_new_fetch_att_list_add(type.get(), mailimap_fetch_att_new_flags());
    if (depth != Depth::flags) {
        mailimap_fetch_type_new_fetch_att_list_add(type.get(), mailimap_fetch_att_new_envelope());
        mailimap_fetch_type_new_fetch_att_list_add(type.get(), mailimap_fetch_att_new_internaldate());
        mailimap_fetch_type_new_fetch_att_list_add(type.get(), mailimap_fetch_att_new_rfc822_size());
    }
    if (depth == Depth::full)
        mailimap_fetch_type_new_fetch_att_list_add(type.get(), mailimap_fetch_att_new_bodystructure());
    clist *raw = nullptr;
    int code = MAILIMAP_NO_ERROR;
    if (changedSince)
        code = mailimap_uid_fetch_changedsince(m_session, set, type.get(), *changedSince, &raw);
    else
        code = byUID ? mailimap_uid_fetch(m_session, set, type.get(), &raw)
                     : mailimap_fetch(m_session, set, type.get(), &raw);
    // Owned before the check, so records that arrived ahead of an error are freed when check()
    // throws.
    std::unique_ptr<clist, FetchListDeleter> list(raw);
    check(code, QStringLiteral("read the messages"));
    QList<IMAPMessageInfo> result;
    if (!list)
        return result;
    result.reserve(clist_count(list.get()));
    for (clistiter *it = clist_begin(list.get()); it; it = clist_next(it)) {
        if (const auto *att = static_cast<mailimap_msg_att *>(clist_content(it)))
            result.append(messageInfo(att));
    }
    // libetpan's parsed answer is thousands of small blocks: they are freed once the
    // result is on its way to the caller.
    std::function<void()> freeing = [parsed = list.get()] { mailimap_fetch_list_free(parsed); };
    SerialWorker::afterResult(std::move(freeing));
    // Given up only after the clean-up has been handed over. Until then the pointer still frees
    // the list should building the function throw; without the release the list would be freed
    // twice.
    list.release();
    return result;
}

// Works on sequence numbers, both ends included: for 10 to 12, a record about message 40 is
// dropped. Records without a UID stay in, unlike in fetchUIDs(), so the caller can notice a server
// that sends none.
QList<IMAPMessageInfo> IMAPConnection::fetchRange(std::uint32_t first, std::uint32_t last, Depth depth)
{
    QList<IMAPMessageInfo> records = fetch(false, first, last, depth);
    // Unsolicited FETCH answers (another client changing flags) may name other messages.
    records.removeIf([&](const IMAPMessageInfo &info) { return info.sequence < first || info.sequence > last; });
    return records;
}

// Nothing means the message is no longer in the folder: a server answers a UID it does not have
// with success and no record. The result is compared once more because the answer may include
// records about other messages.
std::optional<IMAPMessageInfo> IMAPConnection::fetchUID(std::uint32_t uid, Depth depth)
{
    const QList<IMAPMessageInfo> records = fetch(true, uid, uid, depth);
    for (const IMAPMessageInfo &info : records) {
        if (info.uid == uid)
            return info;
    }
    return std::nullopt;
}

// Sends one command for each set of uidSets(). The records follow the server's order rather than
// that of `uids`, and UIDs no longer in the folder are missing, so match the result by UID and not
// by position.
QList<IMAPMessageInfo> IMAPConnection::fetchUIDs(const QList<std::uint32_t> &uids, Depth depth)
{
    QList<IMAPMessageInfo> records;
    for (const OwnedSet &set : uidSets(uids))
        records.append(fetchSet(true, set.get(), depth));
    return onlyUIDs(std::move(records), uids);
}

// Returns only messages changed after `modSeq`; with 100, one whose mod-sequence is 100 is not
// reported. A UID missing from the result is either unchanged or gone, which this call cannot tell
// apart. It needs a server with CONDSTORE.
QList<IMAPMessageInfo> IMAPConnection::fetchFlagsChangedSince(const QList<std::uint32_t> &uids, std::uint64_t modSeq)
{
    QList<IMAPMessageInfo> records;
    for (const OwnedSet &set : uidSets(uids))
        records.append(fetchSet(true, set.get(), Depth::flags, modSeq));
    return onlyUIDs(std::move(records), uids);
}

// Downloads one part, still in its transfer encoding, for a section number as collectParts()
// builds it. `largest` bounds the answer on the wire, not the decoded data.
QByteArray IMAPConnection::fetchSection(std::uint32_t uid, const QString &section, qint64 largest)
{
    // The answer may hold the part and the few lines around it, and nothing more.
    struct Budget
    {
        MailTransport *transport;
        std::uint64_t previous;
        // Puts the earlier budget back on every way out, the throwing ones included. Otherwise the
        // small limit of one part would also apply to later commands, such as a long message
        // listing.
        ~Budget()
        {
            if (transport)
                transport->setAnswerBudget(previous);
        }
    } budget{m_transport, m_transport ? m_transport->answerBudget() : 0};
    // A negative bound counts as 0; converted directly to the unsigned type, -1 would become an
    // enormous budget. The slack leaves room for the lines around the data.
    if (m_transport)
        m_transport->setAnswerBudget(std::uint64_t(std::max<qint64>(largest, 0)) + partAnswerSlack);
    clist *path = clist_new();
    if (!path)
        throw std::bad_alloc();
    // "2.1" becomes the path 2, 1. An empty section yields one empty piece, and "TEXT" or "1.0"
    // holds a piece that is no positive number; these are refused before a command is sent. The
    // numbers are allocated with malloc because libetpan frees them.
    for (const QString &piece : section.split(u'.')) {
        bool ok = false;
        const uint number = piece.toUInt(&ok);
        auto *value = static_cast<std::uint32_t *>(malloc(sizeof(std::uint32_t)));
        if (!ok || number == 0 || !value) {
            free(value);
            // Up to here no libetpan structure owns the path, so the numbers already added and the
            // list itself are freed by hand.
            for (clistiter *it = clist_begin(path); it; it = clist_next(it))
                free(clist_content(it));
            clist_free(path);
            throw MailClientError(MailClientError::Kind::protocol,
                                  QStringLiteral("The message part \"%1\" does not exist.").arg(section));
        }
        *value = number;
        clist_append(path, value);
    }
    // The section takes over the path, and the fetch type takes over the section. `type` then owns
    // all of it, so a throw from singleUID() below leaks nothing.
    mailimap_section *sectionSpec = mailimap_section_new_part(mailimap_section_part_new(path));
    OwnedFetchType type(mailimap_fetch_type_new_fetch_att_list_empty());
    mailimap_fetch_type_new_fetch_att_list_add(type.get(), mailimap_fetch_att_new_uid());
    // PEEK: reading an attachment or a body never marks the message read.
    mailimap_fetch_type_new_fetch_att_list_add(type.get(), mailimap_fetch_att_new_body_peek_section(sectionSpec));
    OwnedSet set(singleUID(uid));
    clist *raw = nullptr;
    const int code = mailimap_uid_fetch(m_session, set.get(), type.get(), &raw);
    std::unique_ptr<clist, FetchListDeleter> list(raw);
    check(code, QStringLiteral("read the message part"));
    if (list) {
        for (clistiter *it = clist_begin(list.get()); it; it = clist_next(it)) {
            const auto *att = static_cast<mailimap_msg_att *>(clist_content(it));
            // The answer may include flag updates about other messages. A record without a UID
            // compares as different too and is skipped.
            if (uidOf(att) != uid)
                continue;
            // A flag update about this very message carries its UID but no data, so the search
            // goes on to the next record instead of giving up.
            if (auto data = sectionData(att))
                return *data;
        }
    }
    throw MailClientError(MailClientError::Kind::protocol,
                          QStringLiteral("The IMAP server did not send the message part \"%1\".").arg(section));
}

// Runs a UID SEARCH for messages that match `criteria` and are not marked \Deleted; keys in one
// group are joined by AND. The mark matters because move() may leave such messages behind, and
// they would otherwise turn up again. Takes ownership of `criteria`.
QList<std::uint32_t> IMAPConnection::searchUndeleted(mailimap_search_key *criteria)
{
    OwnedSearchKey key(mailimap_search_key_new_multiple_empty());
    if (!key)
        throw std::bad_alloc();
    if (mailimap_search_key_multiple_add(key.get(), criteria) != MAILIMAP_NO_ERROR) {
        // A failed add leaves the key with the caller, and this function has promised to take it
        // over, so it is freed here.
        mailimap_search_key_free(criteria);
        throw std::bad_alloc();
    }
    if (mailimap_search_key_multiple_add(key.get(), simpleKey(MAILIMAP_SEARCH_KEY_UNDELETED)) != MAILIMAP_NO_ERROR)
        throw std::bad_alloc();
    clist *raw = nullptr;
    // The character set is named because searchWire() produces UTF-8. As with a fetch, the result
    // is owned before the check can throw.
    const int code = mailimap_uid_search(m_session, "UTF-8", key.get(), &raw);
    std::unique_ptr<clist, SearchResultDeleter> result(raw);
    check(code, QStringLiteral("search the folder"));
    return uidList(result.get());
}

QList<std::uint32_t> IMAPConnection::searchFlagged()
{
    return searchUndeleted(simpleKey(MAILIMAP_SEARCH_KEY_FLAGGED));
}

QList<std::uint32_t> IMAPConnection::searchText(const QString &query)
{
    return searchUndeleted(mailimap_search_key_new_text(copy(searchWire(query))));
}

// Finds the UIDs within a range of sequence numbers, optionally only those below a UID, which is
// itself excluded. For 50 to 80 and belowUID 500, the search asks for messages 50:80 with a UID in
// 1:499 that are not marked \Deleted.
QList<std::uint32_t> IMAPConnection::searchSequences(std::uint32_t first, std::uint32_t last,
                                                     std::optional<std::uint32_t> belowUID)
{
    checkMessageNumber(first);
    checkMessageNumber(last);
    // No UID lies below 1, so the answer is known without asking. Going on would build the
    // interval 1:0 for a 1, and for a 0 the subtraction would wrap round to the largest number.
    if (belowUID && *belowUID <= 1)
        return {};
    OwnedSearchKey key(mailimap_search_key_new_multiple_empty());
    if (!key)
        throw std::bad_alloc();
    mailimap_set *sequences = mailimap_set_new_interval(first, last);
    if (!sequences)
        throw std::bad_alloc();
    mailimap_search_key_multiple_add(key.get(), mailimap_search_key_new_set(sequences));
    if (belowUID) {
        mailimap_set *below = mailimap_set_new_interval(1, *belowUID - 1);
        if (!below)
            throw std::bad_alloc();
        mailimap_search_key_multiple_add(key.get(), mailimap_search_key_new_uid(below));
    }
    // Released, not lent, because searchUndeleted() makes the key part of its own group and frees
    // it there.
    return searchUndeleted(key.release());
}

// Tells which of the given UIDs are still in the folder and not marked \Deleted. Each set passes
// into its search key, hence the release; an empty list sends nothing and finds nothing.
QList<std::uint32_t> IMAPConnection::searchUIDs(const QList<std::uint32_t> &uids)
{
    QList<std::uint32_t> found;
    for (OwnedSet &set : uidSets(uids))
        found.append(searchUndeleted(mailimap_search_key_new_uid(set.release())));
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

// Unlike the other searches, this one does not leave out messages marked \Deleted. A line break in
// the field name is an error, while one in the value becomes a space.
QList<std::uint32_t> IMAPConnection::searchHeader(const QString &field, const QString &value)
{
    OwnedSearchKey key(mailimap_search_key_new_header(copy(wire(field, QStringLiteral("header name"))), copy(searchWire(value))));
    clist *raw = nullptr;
    const int code = mailimap_uid_search(m_session, "UTF-8", key.get(), &raw);
    std::unique_ptr<clist, SearchResultDeleter> result(raw);
    check(code, QStringLiteral("search the folder"));
    return uidList(result.get());
}

// Adds or removes one flag of one message in the selected folder. The silent form spares the
// server from echoing the new flags, so the caller has to update its own copy. An unsupported flag
// throws before anything is sent.
void IMAPConnection::storeFlag(std::uint32_t uid, const QString &flag, bool add)
{
    OwnedFlagList flags(mailimap_flag_list_new_empty());
    mailimap_flag *value = nullptr;
    if (flag == u"\\Seen")
        value = mailimap_flag_new_seen();
    else if (flag == u"\\Flagged")
        value = mailimap_flag_new_flagged();
    else if (flag == u"\\Deleted")
        value = mailimap_flag_new_deleted();
    else if (flag == u"\\Answered")
        value = mailimap_flag_new_answered();
    else if (isKeyword(flag))
        value = mailimap_flag_new_flag_keyword(strdup(flag.toLatin1().constData()));
    else
        throw MailClientError(MailClientError::Kind::protocol, QStringLiteral("Unknown flag."));
    if (!value)
        throw std::bad_alloc();
    mailimap_flag_list_add(flags.get(), value);
    // The change takes over the flag list, so the list is released here and then freed together
    // with the change.
    mailimap_store_att_flags *change = add ? mailimap_store_att_flags_new_add_flags_silent(flags.release())
                                           : mailimap_store_att_flags_new_remove_flags_silent(flags.release());
    Owned<mailimap_store_att_flags, mailimap_store_att_flags_free> ownedChange(change);
    OwnedSet set(singleUID(uid));
    check(mailimap_uid_store(m_session, set.get(), change), QStringLiteral("change the message's flags"));
}

// Uses the best the server offers: MOVE in one command, else copy, mark \Deleted and expunge. The
// copy is checked before the original is marked, so a failed copy leaves the message untouched; a
// failure after it leaves the message in both folders. The new UID is known only with UIDPLUS.
IMAPMoveResult IMAPConnection::move(std::uint32_t uid, const QString &destination)
{
    const QByteArray target = wire(destination, QStringLiteral("folder name"));
    OwnedSet set(singleUID(uid));
    IMAPMoveResult result;
    const bool uidplus = hasCapability("UIDPLUS");
    const auto takeNewUID = [&](uint32_t validity, mailimap_set *source, mailimap_set *dest) {
        (void)validity;
        // Only a single number can be the new UID of a single message: a destination set of 3956
        // gives newUID 3956, while 3956:3958 or several items leave it unset. Both sets belong to
        // this function and are freed in either case.
        if (dest && dest->set_list && clist_count(dest->set_list) == 1) {
            const auto *item = static_cast<mailimap_set_item *>(clist_content(clist_begin(dest->set_list)));
            if (item && item->set_first == item->set_last && item->set_first != 0)
                result.newUID = item->set_first;
        }
        if (source)
            mailimap_set_free(source);
        if (dest)
            mailimap_set_free(dest);
    };
    if (hasCapability("MOVE")) {
        if (uidplus) {
            uint32_t validity = 0;
            mailimap_set *source = nullptr, *dest = nullptr;
            check(mailimap_uidplus_uid_move(m_session, set.get(), target.constData(), &validity, &source, &dest),
                  QStringLiteral("move the message"));
            takeNewUID(validity, source, dest);
        } else {
            check(mailimap_uid_move(m_session, set.get(), target.constData()), QStringLiteral("move the message"));
        }
        return result;
    }
    if (uidplus) {
        uint32_t validity = 0;
        mailimap_set *source = nullptr, *dest = nullptr;
        check(mailimap_uidplus_uid_copy(m_session, set.get(), target.constData(), &validity, &source, &dest),
              QStringLiteral("copy the message"));
        takeNewUID(validity, source, dest);
    } else {
        check(mailimap_uid_copy(m_session, set.get(), target.constData()), QStringLiteral("copy the message"));
    }
    storeFlag(uid, QStringLiteral("\\Deleted"), true);
    // Without UIDPLUS only a plain EXPUNGE could remove it, and that would also remove
    // every other message marked \Deleted in the folder: leave it marked instead.
    if (uidplus)
        expungeUID(uid);
    return result;
}

// The server must offer UIDPLUS, which is not checked here, and it removes the message only if it
// is already marked \Deleted. move() takes care of both.
void IMAPConnection::expungeUID(std::uint32_t uid)
{
    OwnedSet set(singleUID(uid));
    check(mailimap_uid_expunge(m_session, set.get()), QStringLiteral("remove the message"));
}

void IMAPConnection::createFolder(const QString &folder)
{
    const QByteArray name = wire(folder, QStringLiteral("folder name"));
    check(mailimap_create(m_session, name.constData()), QStringLiteral("create the folder \"%1\"").arg(folder));
}

// Stores a complete message in a folder, which need not be the selected one. Of the given flags
// only \Seen and \Flagged are passed on; others are skipped without an error.
void IMAPConnection::append(const QString &folder, const QByteArray &message, const QList<QString> &flags,
                            const QDateTime &internalDate)
{
    OwnedFlagList flagList(mailimap_flag_list_new_empty());
    for (const QString &flag : flags) {
        if (flag == u"\\Seen")
            mailimap_flag_list_add(flagList.get(), mailimap_flag_new_seen());
        else if (flag == u"\\Flagged")
            mailimap_flag_list_add(flagList.get(), mailimap_flag_new_flagged());
    }
    // Sent in UTC so that the zone can be a plain 0: 14:30 at two hours east goes out as 12:30
    // +0000, the same moment. The day may change with it, so every field is taken from the
    // converted value.
    const QDateTime utc = internalDate.toUTC();
    OwnedDateTime date(mailimap_date_time_new(utc.date().day(), utc.date().month(), utc.date().year(),
                                              utc.time().hour(), utc.time().minute(), utc.time().second(), 0));
    const QByteArray name = wire(folder, QStringLiteral("folder name"));
    // The message goes out with its length as a literal, so its line breaks are data and need no
    // check like that of wire(); the folder name above does.
    check(mailimap_append(m_session, name.constData(), flagList.get(), date.get(), message.constData(),
                          size_t(message.size())),
          QStringLiteral("save the message in \"%1\"").arg(folder));
}

void IMAPConnection::sayLogout() noexcept
{
    if (!m_session || m_saidLogout)
        return;
    // Set before writing, so a failed attempt is not repeated and disconnect() adds no second
    // LOGOUT after an earlier call.
    m_saidLogout = true;
    // LOGOUT is said but its answer not awaited: nothing in it changes the operation's
    // outcome, and a server may take a while over it (Dovecot closes the mailbox first),
    // which every operation would wait for. A stopped operation says nothing.
    if (mailstream *stream = m_session->imap_stream) {
        // The conditions run from left to right, so after a stop not even the tag is written. 8 is
        // the length of "LOGOUT" plus CR and LF.
        if (!(m_cancel && m_cancel->load()) && mailimap_send_current_tag(m_session) == MAILIMAP_NO_ERROR
            && mailstream_write(stream, "LOGOUT\r\n", 8) == 8)
            mailstream_flush(stream);
    }
}

// Ends the session without waiting for the server. The order matters: the farewell needs the open
// stream, the stream has to be detached before the session is freed, and a second call returns at
// once because m_session is null.
void IMAPConnection::disconnect() noexcept
{
    if (!m_session)
        return;
    sayLogout();
    if (mailstream *stream = m_session->imap_stream) {
        // Closed here, or libetpan would log out again and wait for the answer.
        mailstream_close(stream);
        // Cleared because the stream was just freed; mailimap_free() below would otherwise use it
        // again.
        m_session->imap_stream = nullptr;
        m_session->imap_state = MAILIMAP_STATE_DISCONNECTED;
    }
    mailimap_free(m_session);
    m_session = nullptr;
    // The transport belonged to the stream closed above, so the borrowed pointer must not outlive
    // it.
    m_transport = nullptr;
}

} // namespace pelmar
