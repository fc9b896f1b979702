// One message of a delegated mailbox as a folder listing returns it. The time stays the
// service's text: nothing here reads it as a date.
#pragma once

#include "models/delegation/AdminAttachment.h"

#include <QList>

namespace pelmar {

struct AdminMessage
{
    QString id;
    QString threadID;
    QString subject;
    QString from;
    QString to;
    QString receivedAt;
    QString snippet;
    QString text;
    bool unread = false;
    // The key must be present, even when the list is empty.
    QList<AdminAttachment> attachments;

    static AdminMessage fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const AdminMessage &, const AdminMessage &) = default;
};

} // namespace pelmar
