// The selected account's scheduled sends and follow-up reminders as one list of two
// sections: each section's header, then its items or its empty text.
#pragma once

#include "models/FollowUpReminder.h"
#include "models/ScheduledMessage.h"

#include <QAbstractListModel>
#include <QLocale>
#include <QTimeZone>

namespace pelmar {

class MailStore;

class ScheduledListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum class RowKind { header, emptyText, scheduled, reminder };
    enum Role { KindRole = Qt::UserRole + 1, TitleRole, LinesRole };

    explicit ScheduledListModel(MailStore &store, QObject *parent = nullptr);

    static QList<ScheduledMessage> scheduledOf(const MailStore &store);
    static QList<FollowUpReminder> remindersOf(const MailStore &store);
    // The abbreviated date (month name, day, year) and the short time of the locale.
    static QString formatDate(const Date &date, const QLocale &locale = QLocale(),
                              const QTimeZone &zone = QTimeZone::systemTimeZone());

    struct Row
    {
        RowKind kind = RowKind::header;
        QString title;        // header, empty text or first line
        QStringList lines;    // the secondary lines of an item
        std::optional<ScheduledMessage> scheduled;
        std::optional<FollowUpReminder> reminder;
    };
    const QList<Row> &rows() const { return m_rows; }
    std::optional<Row> rowAt(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void reload();

private:
    MailStore &m_store;
    QList<Row> m_rows;
};

} // namespace pelmar
