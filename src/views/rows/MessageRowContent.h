// What one message row shows, derived from the list model's roles without a widget: the
// name line, the headline colour, the marks, the time, the account line and the menu item.
// The reader's conversation cards show their time the same way.
#pragma once

#include "models/AIMessageInsights.h"

#include <QColor>
#include <QDateTime>
#include <QLocale>
#include <QModelIndex>
#include <QString>
#include <QStringList>

#include <optional>

namespace pelmar {

struct MessageRowContent
{
    QString name;      // sender, or the recipient summary in Sent
    QString subject;
    QString preview;
    QString time;      // time of day only
    bool isUnread = false;
    bool isStarred = false;
    bool isSelected = false;
    std::optional<AIPriority> priority;
    std::optional<QString> accountLine; // only in the unified inbox

    static MessageRowContent fromIndex(const QModelIndex &index, bool isSelected,
                                       const QLocale &locale = QLocale());

    // Non-empty entries joined with ", " after "To: ", or "Unknown recipient".
    static QString recipientSummary(const QStringList &recipients);
    // Hours and minutes in the locale's short time format, whatever the day.
    static QString timeText(const QDateTime &receivedAt, const QLocale &locale = QLocale());

    // Unread and not selected: blue (lighter in the dark scheme); otherwise `primary`.
    QColor headlineColor(bool darkScheme, const QColor &primary) const;
    bool isBold() const { return isUnread; }
    bool showsUnreadDot() const { return isUnread; }
    bool showsMarkReadButton() const { return isUnread; }

    struct PriorityMark
    {
        QString symbol;   // "exclamationmark.circle.fill" or "sparkles"
        bool isAlarm = false; // red; otherwise the secondary colour
        QString helpText; // "AI priority: High"
    };
    std::optional<PriorityMark> priorityMark() const;

    struct MenuItem
    {
        QString title;
        QString symbol;
        bool marksRead = false;
    };
    // The context menu's one item: "Mark as Read" or "Mark as Unread".
    MenuItem contextMenuItem() const;

    static QString markReadHelp() { return QStringLiteral("Mark as read without opening"); }
    static QString markReadAccessibleName() { return QStringLiteral("Mark as read"); }
};

} // namespace pelmar
