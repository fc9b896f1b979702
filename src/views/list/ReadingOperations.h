// The store's reading operations as the list and the reader call them. Each call reports
// whether the store offers the operation, so a control whose operation is missing stays
// disabled instead of pretending to work.
#pragma once

#include "stores/MailStore.h"

#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace pelmar::reading {

template <typename S = MailStore>
constexpr bool hasSelection = requires(S &s, const QSet<QString> &ids, const std::optional<QString> &id) {
    s.updateMessageSelection(ids);
    s.focusMessage(id);
    s.previewMessage(id);
};
template <typename S = MailStore>
constexpr bool hasSearch = requires(S &s, QString text) {
    s.searchSelectedMailbox(text);
    s.clearSearch();
};
template <typename S = MailStore>
constexpr bool hasUnread = requires(S &s, const S &c) {
    s.refreshUnreadInbox(StopToken());
    c.unreadAccountIDs();
    c.isLoadingUnread();
    c.unreadLoadError();
};
template <typename S = MailStore>
constexpr bool hasPaging = requires(S &s, const S &c) {
    s.loadMoreSelectedMailbox();
    c.isLoadingMore();
};
template <typename S = MailStore>
constexpr bool hasReadState = requires(S &s, MailMessage m) {
    s.markAsRead(m, StopToken());
    s.markAsUnread(m);
};
template <typename S = MailStore>
constexpr bool hasStar = requires(S &s, std::optional<MailMessage> m) { s.toggleStar(m); };
template <typename S = MailStore>
constexpr bool hasTrashAndArchive = requires(S &s, QUndoStack *undo) {
    s.deleteSelectedMessage(undo);
    s.archiveSelectedMessage(undo);
};

template <typename S = MailStore>
void updateMessageSelection(S &store, const QSet<QString> &ids)
{
    if constexpr (hasSelection<S>)
        store.updateMessageSelection(ids);
}
template <typename S = MailStore>
void focusMessage(S &store, const std::optional<QString> &id)
{
    if constexpr (hasSelection<S>)
        store.focusMessage(id);
}
template <typename S = MailStore>
void previewMessage(S &store, const std::optional<QString> &id)
{
    if constexpr (hasSelection<S>)
        store.previewMessage(id);
}
template <typename S = MailStore>
void clearSearch(S &store)
{
    if constexpr (hasSearch<S>)
        store.clearSearch();
}
template <typename S = MailStore>
std::optional<QCoro::Task<void>> searchSelectedMailbox(S &store, const QString &text)
{
    if constexpr (hasSearch<S>)
        return store.searchSelectedMailbox(text);
    else
        return std::nullopt;
}
template <typename S = MailStore>
std::optional<QCoro::Task<void>> refreshUnreadInbox(S &store, StopToken stop)
{
    if constexpr (hasUnread<S>)
        return store.refreshUnreadInbox(stop);
    else
        return std::nullopt;
}
template <typename S = MailStore>
QList<QString> unreadAccountIDs(const S &store)
{
    if constexpr (hasUnread<S>)
        return store.unreadAccountIDs();
    else
        return {};
}
template <typename S = MailStore>
bool isLoadingUnread(const S &store)
{
    if constexpr (hasUnread<S>)
        return store.isLoadingUnread();
    else
        return false;
}
template <typename S = MailStore>
std::optional<QString> unreadLoadError(const S &store)
{
    if constexpr (hasUnread<S>)
        return store.unreadLoadError();
    else
        return std::nullopt;
}
template <typename S = MailStore>
std::optional<QCoro::Task<void>> loadMoreSelectedMailbox(S &store)
{
    if constexpr (hasPaging<S>)
        return store.loadMoreSelectedMailbox();
    else
        return std::nullopt;
}
template <typename S = MailStore>
bool isLoadingMore(const S &store)
{
    if constexpr (hasPaging<S>)
        return store.isLoadingMore();
    else
        return false;
}
template <typename S = MailStore>
std::optional<QCoro::Task<void>> markAsRead(S &store, const MailMessage &message, StopToken stop = {})
{
    if constexpr (hasReadState<S>)
        return store.markAsRead(message, stop);
    else
        return std::nullopt;
}
template <typename S = MailStore>
std::optional<QCoro::Task<void>> markAsUnread(S &store, const MailMessage &message)
{
    if constexpr (hasReadState<S>)
        return store.markAsUnread(message);
    else
        return std::nullopt;
}
template <typename S = MailStore>
std::optional<QCoro::Task<void>> toggleStar(S &store, const std::optional<MailMessage> &message)
{
    if constexpr (hasStar<S>)
        return store.toggleStar(message);
    else
        return std::nullopt;
}
template <typename S = MailStore>
std::optional<QCoro::Task<void>> deleteSelectedMessage(S &store, QUndoStack *undo)
{
    if constexpr (hasTrashAndArchive<S>)
        return store.deleteSelectedMessage(undo);
    else
        return std::nullopt;
}
template <typename S = MailStore>
std::optional<QCoro::Task<void>> archiveSelectedMessage(S &store, QUndoStack *undo)
{
    if constexpr (hasTrashAndArchive<S>)
        return store.archiveSelectedMessage(undo);
    else
        return std::nullopt;
}

// Starts the task when the store offered it; the view neither waits nor shows progress.
inline void start(std::optional<QCoro::Task<void>> task)
{
    if (task)
        startTask(std::move(*task));
}

} // namespace pelmar::reading
