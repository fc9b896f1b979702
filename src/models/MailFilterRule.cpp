// A rule applied to newly arrived inbox mail: a search that selects messages, a label to
// apply to them and whether to archive them too.
#include "models/MailFilterRule.h"

namespace pelmar {

MailFilterRule MailFilterRule::fromJson(const json::ObjectReader &reader)
{
    MailFilterRule rule;
    rule.id = reader.required<QUuid>(u"id");
    rule.name = reader.required<QString>(u"name");
    rule.query = reader.required<QString>(u"query");
    rule.labelName = reader.required<QString>(u"labelName");
    rule.archivesMatches = reader.required<bool>(u"archivesMatches");
    rule.isEnabled = reader.required<bool>(u"isEnabled");
    return rule;
}

QJsonObject MailFilterRule::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("name"), name)
        .set(QStringLiteral("query"), query)
        .set(QStringLiteral("labelName"), labelName)
        .set(QStringLiteral("archivesMatches"), archivesMatches)
        .set(QStringLiteral("isEnabled"), isEnabled)
        .object();
}

} // namespace pelmar
