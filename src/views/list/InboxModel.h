// The message list's logic without widgets: its view state (filter, search text, search
// focus), the rows it shows, the texts and states of its controls, keyboard stepping,
// the selection it keeps visible, the reactions to scope changes and the unread refresh
// loop that runs while the list is on screen.
#pragma once

#include "models/MailMessage.h"
#include "models/MessageKey.h"
#include "platform/Async.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace pelmar {

class MailStore;

enum class InboxFilter { all, unread };

class InboxModel : public QObject
{
    Q_OBJECT
public:
    enum class Content { noAccount, loading, list, empty };

    explicit InboxModel(MailStore &store, QObject *parent = nullptr);
    ~InboxModel() override;

    MailStore &store() const { return m_store; }

    // ---- View state ----
    InboxFilter filter() const { return m_filter; }
    void setFilter(InboxFilter filter);
    const QString &searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    bool isSearchFocused() const { return m_searchFocused; }
    void setSearchFocused(bool focused);

    // ---- Derived values ----
    QList<MailMessage> filteredMessages() const;
    // Changes whenever filteredMessages() hands out other rows than before, or the same
    // rows changed in place.
    quint64 filteredGeneration() const;
    static QList<MailMessage> filtered(const QList<MailMessage> &messages, InboxFilter filter,
                                       const QString &searchText, bool searchResultsShown);
    QString unreadFetchKey() const;
    QString searchPlaceholder() const;
    Content content() const;
    QString loadingText() const;
    QString emptyTitle() const;
    QString emptySymbol() const;
    std::optional<QString> selectedCountText() const;
    QString countText() const;
    bool showsUnreadPill() const;
    bool showsUnreadFailure() const;
    bool showsUnreadProgress() const;
    bool showsPagingBlock() const;
    bool canCompose() const;
    bool canSearch() const;

    // ---- Operations ----
    bool canMoveSelection(int step) const;
    void moveSelection(int step);
    void preserveVisibleSelection();
    void appendSearchOperator(const QString &text);
    void performSearch();
    void clearSearchField();
    void chooseAllMail();
    void chooseUnread();
    void compose();
    void loadOlderMail();
    void retryUnread();
    void markRead(const MailMessage &message);
    void markUnread(const MailMessage &message);
    // The list hands the whole new set of selected rows to the store.
    void updateSelection(const QSet<MessageKey> &messages);

    // While the list is on screen the unread refresh loop runs for the current key.
    void setActive(bool active);
    bool isActive() const { return m_active; }
    // The key of the running unread loop; empty when none runs.
    QString runningUnreadKey() const { return m_runningKey; }

    // The search operators of the menu: (title, inserted text); empty titles are dividers.
    static QList<std::pair<QString, QString>> searchOperators();

signals:
    // Anything the list shows may have changed: the rows, their roles or the controls.
    void changed();
    void filterChanged();
    void searchTextChanged();
    void searchFocusChanged();

private:
    void storeChanged();
    void scopeChanged();
    void restartUnreadLoop();
    static QCoro::Task<void> unreadLoop(QPointer<InboxModel> self, StopToken stop);

    MailStore &m_store;
    InboxFilter m_filter = InboxFilter::all;
    QString m_searchText;
    bool m_searchFocused = false;
    bool m_active = false;
    bool m_changePending = false;
    QString m_runningKey;
    std::unique_ptr<StopSource> m_unreadStop;

    struct Scope
    {
        std::optional<QString> accountID;
        bool unified = false;
        int mailbox = 0;
        std::optional<QString> labelID;
    };
    Scope m_scope;

    // The last filtering, kept while the store's memoised rows and the view state are the
    // same: the list reads the rows several times per change, and each pass over ten
    // thousand conversations costs more than a frame.
    // Remembers the store's rows by their generation, buffer and length without holding
    // them, so the store's rows stay its own to change in place.
    struct FilterMemo
    {
        quint64 sourceGeneration = 0;
        const MailMessage *sourceData = nullptr;
        qsizetype sourceSize = 0;
        InboxFilter filter = InboxFilter::all;
        QString searchText;
        bool searchResultsShown = false;
        // Absent when the filter keeps every row: the store's rows are the result.
        std::optional<QList<MailMessage>> result;
    };
    mutable std::optional<FilterMemo> m_filterMemo;
    mutable quint64 m_filterGeneration = 0;
};

QString rawValue(InboxFilter filter);

} // namespace pelmar
