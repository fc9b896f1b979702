// The store operations of the action bar that have not landed in the store yet (trash and
// archive; restoring from Spam and Trash and deleting for good). While a flag is false its
// controls stay disabled and nothing calls the operation, rather than pretending to work.
#pragma once

#include "stores/MailStore.h"

#include <qcoro/qcorotask.h>

#include <optional>

class QUndoStack;

namespace pelmar::pending {

template <typename S = MailStore>
constexpr bool trashAndArchive = false;
template <typename S = MailStore>
constexpr bool restoreAndPermanentDelete = false;

template <typename S = MailStore>
std::optional<QCoro::Task<void>> deleteSelectedMessage(S &store, QUndoStack *undo)
{
    if constexpr (trashAndArchive<S>)
        return store.deleteSelectedMessage(undo);
    else
        return std::nullopt;
}

template <typename S = MailStore>
std::optional<QCoro::Task<void>> archiveSelectedMessage(S &store, QUndoStack *undo)
{
    if constexpr (trashAndArchive<S>)
        return store.archiveSelectedMessage(undo);
    else
        return std::nullopt;
}

template <typename S = MailStore>
std::optional<QCoro::Task<void>> restoreSelectedFromSpam(S &store)
{
    if constexpr (restoreAndPermanentDelete<S>)
        return store.restoreSelectedFromSpam();
    else
        return std::nullopt;
}

template <typename S = MailStore>
std::optional<QCoro::Task<void>> restoreSelectedFromTrash(S &store)
{
    if constexpr (restoreAndPermanentDelete<S>)
        return store.restoreSelectedFromTrash();
    else
        return std::nullopt;
}

template <typename S = MailStore>
std::optional<QCoro::Task<void>> permanentlyDeleteSelected(S &store)
{
    if constexpr (restoreAndPermanentDelete<S>)
        return store.permanentlyDeleteSelected();
    else
        return std::nullopt;
}

inline void start(std::optional<QCoro::Task<void>> task)
{
    if (task)
        startTask(std::move(*task));
}

} // namespace pelmar::pending
