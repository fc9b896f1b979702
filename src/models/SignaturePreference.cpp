// The signature of one signature key (an account id, or a sending identity's address in
// lower case), with an optional processed logo.
#include "models/SignaturePreference.h"

namespace pelmar {

SignaturePreference SignaturePreference::fromJson(const json::ObjectReader &reader)
{
    SignaturePreference preference;
    preference.text = reader.required<QString>(u"text");
    preference.isEnabled = reader.required<bool>(u"isEnabled");
    preference.logoData = reader.optional<QByteArray>(u"logoData");
    preference.logoMimeType = reader.optional<QString>(u"logoMimeType");
    preference.logoFileName = reader.optional<QString>(u"logoFileName");
    preference.logoWidth = reader.optional<int>(u"logoWidth");
    preference.logoLinkURL = reader.optional<QString>(u"logoLinkURL");
    return preference;
}

QJsonObject SignaturePreference::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("text"), text)
        .set(QStringLiteral("isEnabled"), isEnabled)
        .setOptional(QStringLiteral("logoData"), logoData)
        .setOptional(QStringLiteral("logoMimeType"), logoMimeType)
        .setOptional(QStringLiteral("logoFileName"), logoFileName)
        .setOptional(QStringLiteral("logoWidth"), logoWidth)
        .setOptional(QStringLiteral("logoLinkURL"), logoLinkURL)
        .object();
}

} // namespace pelmar
