// The link sheet's logic: its opening from the editor's selection, the check of a typed
// address and the insertion through the editor's controller.
#include "views/composer/ComposerModel.h"

namespace pelmar {

using namespace Qt::StringLiterals;

const QString ComposerModel::linkErrorText = u"Enter a valid web or email link."_s;

void ComposerModel::openLinkEditor()
{
    m_linkText = m_editorController.selectedText();
    m_linkURL.clear();
    m_linkError.reset();
    m_isShowingLinkEditor = true;
    emit changed();
}

bool ComposerModel::canInsertLink() const { return !m_linkURL.trimmed().isEmpty(); }

std::optional<QUrl> ComposerModel::linkURLForInsertion(const QString &text)
{
    QString address = text.trimmed();
    if (address.isEmpty())
        return std::nullopt;
    if (!address.contains(u"://"_s) && !address.startsWith(u"mailto:"_s, Qt::CaseInsensitive))
        address.prepend(u"https://"_s);
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http"_s && scheme != u"https"_s && scheme != u"mailto"_s)
        return std::nullopt;
    return url;
}

void ComposerModel::insertLink()
{
    const std::optional<QUrl> url = linkURLForInsertion(m_linkURL);
    if (!url) {
        // Stays shown, also while the address is corrected, until the sheet opens again.
        m_linkError = linkErrorText;
        emit changed();
        return;
    }
    m_editorController.insertLink(*url, m_linkText.trimmed());
    m_isShowingLinkEditor = false;
    emit changed();
}

} // namespace pelmar
