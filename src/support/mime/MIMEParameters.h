// Content-Type and Content-Disposition parameters as servers hand them over raw: the
// RFC 2231 forms (charset'language'%XX values, numbered continuations) read back into text.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace pelmar {

struct MIMEParameter
{
    QByteArray name;  // as sent: "filename", "filename*", "filename*0*" …
    QByteArray value; // unquoted, otherwise as sent
};

class MIMEParameters
{
public:
    MIMEParameters() = delete;

    // The parameter's text, names compared without case. The extended form ("name*", or the
    // continuations "name*0", "name*0*", "name*1*" … from 0 up to the first gap) wins over
    // the plain one, which stays the answer when the extended form names a charset no
    // converter knows or whose bytes it cannot read. Nothing when neither is present.
    static std::optional<QString> value(const QList<MIMEParameter> &parameters, QByteArrayView name);
};

} // namespace pelmar
