// The signature of one signature key (an account id, or a sending identity's address in
// lower case), with an optional processed logo.
#pragma once

#include "platform/JsonCodec.h"

namespace pelmar {

struct SignaturePreference
{
    QString text;
    bool isEnabled = true;
    std::optional<QByteArray> logoData;
    std::optional<QString> logoMimeType;
    std::optional<QString> logoFileName;
    std::optional<int> logoWidth;
    std::optional<QString> logoLinkURL;

    static SignaturePreference fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const SignaturePreference &, const SignaturePreference &) = default;
};

} // namespace pelmar
