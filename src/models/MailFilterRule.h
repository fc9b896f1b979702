// A rule applied to newly arrived inbox mail: a search that selects messages, a label to
// apply to them and whether to archive them too.
#pragma once

#include "platform/JsonCodec.h"

namespace pelmar {

struct MailFilterRule
{
    QUuid id;
    QString name;
    QString query;
    QString labelName;
    bool archivesMatches = false;
    bool isEnabled = true;

    static MailFilterRule fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const MailFilterRule &, const MailFilterRule &) = default;
};

} // namespace pelmar
