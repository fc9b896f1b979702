// The selected account's saved drafts as the drafts list shows them.
#include "views/outbox/DraftsListModel.h"

#include "stores/MailStore.h"

#include <cmath>
#include <iterator>

namespace pelmar {

DraftsListModel::DraftsListModel(MailStore &store, QObject *parent) : QAbstractListModel(parent), m_store(store)
{
    for (auto signal : {&MailStore::draftsChanged, &MailStore::selectedAccountIDChanged})
        connect(&store, signal, this, &DraftsListModel::reload);
    reload();
}

QList<MailDraft> DraftsListModel::draftsOf(const MailStore &store)
{
    const std::optional<QString> accountID = store.selectedAccountID();
    return accountID ? store.drafts(*accountID) : QList<MailDraft>();
}

QString DraftsListModel::navigationTitle(const MailStore &store)
{
    const std::optional<MailAccount> account = store.selectedAccount();
    return account ? QStringLiteral("Drafts \u2014 ") + account->email : QStringLiteral("Drafts");
}

QString DraftsListModel::toLine(const MailDraft &draft)
{
    return draft.to.isEmpty() ? QStringLiteral("No recipients") : QStringLiteral("To: ") + draft.to;
}

QString DraftsListModel::subjectLine(const MailDraft &draft)
{
    return draft.subject.isEmpty() ? QStringLiteral("No subject") : draft.subject;
}

QString DraftsListModel::previewLine(const MailDraft &draft)
{
    return draft.bodyPreview.isEmpty() ? QStringLiteral("Empty message") : draft.bodyPreview;
}

QString DraftsListModel::attachmentText(qsizetype count, const QLocale &locale)
{
    if (count <= 0)
        return QString();
    return locale.toString(qint64(count)) + QStringLiteral(" attachment") + (count == 1 ? QString() : QStringLiteral("s"));
}

QString DraftsListModel::relativeText(const Date &date, const Date &now, const QLocale &locale)
{
    struct Unit
    {
        qint64 seconds;
        const char *singular;
        const char *plural;
    };
    static constexpr Unit units[] = {
        {365 * 86400, "year", "years"}, {30 * 86400, "month", "months"}, {7 * 86400, "week", "weeks"},
        {86400, "day", "days"},         {3600, "hour", "hours"},         {60, "minute", "minutes"},
        {1, "second", "seconds"},
    };
    // A date a moment ahead (a clock set back) reads like one just past.
    qint64 remaining = qint64(std::floor(std::abs(now.secondsSinceReferenceDate - date.secondsSinceReferenceDate)));
    const auto words = [&locale](qint64 count, const Unit &unit) {
        return locale.toString(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? unit.singular : unit.plural);
    };
    constexpr size_t last = std::size(units) - 1;
    size_t first = 0;
    while (first < last && remaining < units[first].seconds)
        ++first;
    const qint64 leading = remaining / units[first].seconds;
    QStringList parts{words(leading, units[first])};
    remaining -= leading * units[first].seconds;
    if (first < last) {
        const qint64 next = remaining / units[first + 1].seconds;
        if (next > 0)
            parts.append(words(next, units[first + 1]));
    }
    return parts.join(QStringLiteral(", "));
}

std::optional<MailDraft> DraftsListModel::draftAt(int row) const
{
    if (row < 0 || row >= m_drafts.size())
        return std::nullopt;
    return m_drafts.at(row);
}

int DraftsListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_drafts.size());
}

QVariant DraftsListModel::data(const QModelIndex &index, int role) const
{
    const std::optional<MailDraft> draft = draftAt(index.row());
    if (!draft)
        return {};
    switch (role) {
    case DraftIDRole:
        return draft->id;
    case ToLineRole:
        return toLine(*draft);
    case Qt::DisplayRole:
    case SubjectRole:
        return subjectLine(*draft);
    case PreviewRole:
        return previewLine(*draft);
    case DateRole:
        return relativeText(draft->updatedAt, m_store.clock().now());
    case AttachmentsRole:
        return attachmentText(draft->attachments.size());
    default:
        return {};
    }
}

void DraftsListModel::reload()
{
    QList<MailDraft> next = draftsOf(m_store);
    if (next == m_drafts)
        return;
    beginResetModel();
    m_drafts = std::move(next);
    endResetModel();
}

void DraftsListModel::tick()
{
    if (!m_drafts.isEmpty())
        emit dataChanged(index(0), index(int(m_drafts.size()) - 1), {DateRole});
}

} // namespace pelmar
