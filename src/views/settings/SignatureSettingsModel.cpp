// The Signatures pane's rules: the target list, the draft and its save, the link and
// width rules.
#include "views/settings/SignatureSettingsModel.h"

#include "models/SendingIdentity.h"
#include "stores/MailStore.h"
#include "support/images/SignatureLogoProcessor.h"
#include "views/composer/ComposerModel.h"

#include <QLocale>
#include <QSet>

namespace pelmar {

// Keeps an editable draft of one target's signature apart from the stored preference, so edits
// reach the store only through save(). A key comes from select() or appear(); load() then copies
// the stored preference into the draft and clears the messages of the previous one. Setters change
// the draft and end in draftChanged(), which retires save messages that no longer fit. Logo
// processing happens elsewhere and reports back through applyLogo() or logoFailed(). Saving needs
// a selected key and a logo link that is blank or valid.
QList<SignatureSettingsModel::Target> SignatureSettingsModel::targets(const MailStore &store)
{
    QList<Target> result;
    QSet<QString> keys;
    QSet<QString> accountIDs;
    for (const MailAccount &account : store.accounts()) {
        // Recorded before the demo check, so an identity whose inbox is the demo account still
        // passes the filter below.
        accountIDs.insert(account.id);
        if (account.isDemo || keys.contains(account.id))
            continue;
        keys.insert(account.id);
        result.append(Target{account.email, account.id});
    }
    for (const SendingIdentity &identity : SendingIdentity::all(store.defaults())) {
        const QString key = identity.email.toLower();
        // An identity whose address is also an account's id would edit the same stored
        // signature from two entries.
        if (!accountIDs.contains(identity.accountID) || keys.contains(key))
            continue;
        keys.insert(key);
        result.append(Target{identity.email, key});
    }
    return result;
}

// Prefers what the main store has selected: first the sending identity, then the account, then the
// first account that is not a demo. A selected demo account falls through to that last step.
std::optional<QString> SignatureSettingsModel::initialTarget(const MailStore &store)
{
    if (store.selectedSendingIdentity())
        return store.selectedSendingIdentity()->email.toLower();
    if (const std::optional<MailAccount> selected = store.selectedAccount(); selected && !selected->isDemo)
        return selected->id;
    for (const MailAccount &account : store.accounts()) {
        if (!account.isDemo)
            return account.id;
    }
    return std::nullopt;
}

std::optional<QUrl> SignatureSettingsModel::validatedWebURL(const QString &text)
{
    // The composer applies the same rule when it writes the link into mail.
    return ComposerModel::validatedSignatureURL(text);
}

bool SignatureSettingsModel::hasInvalidLogoLink(const SignaturePreference &preference)
{
    // The link is optional, so an absent or blank one counts as valid and does not block saving.
    if (!preference.logoLinkURL || preference.logoLinkURL->trimmed().isEmpty())
        return false;
    return !validatedWebURL(*preference.logoLinkURL);
}

// The default is only shown, not written: a preference without a width reads 140 while the draft
// stays as it was and hasChanges() is unaffected.
int SignatureSettingsModel::shownWidth(const SignaturePreference &preference)
{
    return preference.logoWidth.value_or(defaultLogoWidth);
}

QString SignatureSettingsModel::widthText(const SignaturePreference &preference)
{
    return QString::number(shownWidth(preference)) + QStringLiteral(" px");
}

QString SignatureSettingsModel::optimizedStatus(const ProcessedSignatureLogo &logo)
{
    const QLocale locale;
    return QStringLiteral("Optimized ") + locale.formattedDataSize(logo.originalByteCount, 1, QLocale::DataSizeSIFormat)
        + QStringLiteral(" to ") + locale.formattedDataSize(logo.data.size(), 1, QLocale::DataSizeSIFormat)
        + QStringLiteral(". Click Save Signature to keep it.");
}

// Asks the store on each call instead of keeping a copy, so hasChanges() compares against the
// present state. Without a selected key it is an empty preference.
SignaturePreference SignatureSettingsModel::stored() const
{
    return m_selectedKey ? m_store.signaturePreference(*m_selectedKey) : SignaturePreference{};
}

bool SignatureSettingsModel::hasChanges() const
{
    return m_selectedKey && !(m_draft == stored());
}

// A bad link blocks saving only; hasChanges() stays true, so the edits can still be reverted.
bool SignatureSettingsModel::canSave() const
{
    return hasChanges() && !hasInvalidLogoLink(m_draft);
}

// Choosing the key that is already selected loads it again too, which drops unsaved edits.
void SignatureSettingsModel::select(const std::optional<QString> &key)
{
    if (!key)
        return;
    m_selectedKey = key;
    load();
}

void SignatureSettingsModel::appear()
{
    if (!m_selectedKey)
        m_selectedKey = initialTarget(m_store);
    if (m_selectedKey)
        load();
}

void SignatureSettingsModel::load()
{
    m_draft = stored();
    m_logoError.reset();
    m_logoStatus.reset();
    m_saveConfirmation.reset();
    m_saveFailure.reset();
}

// Must run after the draft is changed, since hasChanges() reads it. A failure message goes at any
// edit, a confirmation only once the draft differs from the store.
void SignatureSettingsModel::draftChanged()
{
    m_saveFailure.reset();
    if (hasChanges())
        m_saveConfirmation.reset();
}

void SignatureSettingsModel::setDraft(const SignaturePreference &preference)
{
    m_draft = preference;
    draftChanged();
}

void SignatureSettingsModel::setText(const QString &text)
{
    m_draft.text = text;
    draftChanged();
}

void SignatureSettingsModel::setEnabled(bool enabled)
{
    m_draft.isEnabled = enabled;
    draftChanged();
}

// No range is enforced here; the caller's slider keeps the limits.
void SignatureSettingsModel::setLogoWidth(double width)
{
    m_draft.logoWidth = int(width);
    m_saveConfirmation.reset();
    draftChanged();
}

void SignatureSettingsModel::setLogoLink(const QString &text)
{
    m_draft.logoLinkURL = text;
    m_saveConfirmation.reset();
    draftChanged();
}

// The width is left in the draft, so a logo chosen afterwards takes it over, as applyLogo() fills
// in a width only when there is none.
void SignatureSettingsModel::removeLogo()
{
    m_draft.logoData.reset();
    m_draft.logoMimeType.reset();
    m_draft.logoFileName.reset();
    m_draft.logoLinkURL.reset();
    m_logoError.reset();
    m_logoStatus.reset();
    m_saveConfirmation.reset();
    draftChanged();
}

void SignatureSettingsModel::applyLogo(const QString &key, const ProcessedSignatureLogo &logo)
{
    // With nothing selected the comparison fails too, so the result is dropped.
    if (m_selectedKey != key)
        return;
    m_draft.logoData = logo.data;
    m_draft.logoMimeType = logo.mimeType;
    m_draft.logoFileName = logo.fileName;
    if (!m_draft.logoWidth)
        m_draft.logoWidth = defaultLogoWidth;
    m_logoError.reset();
    m_logoStatus = optimizedStatus(logo);
    m_saveConfirmation.reset();
    draftChanged();
}

// Only the messages change; a logo already in the draft stays.
void SignatureSettingsModel::logoFailed(const QString &description)
{
    m_logoError = QStringLiteral("Could not load that logo: ") + description;
    m_logoStatus.reset();
}

bool SignatureSettingsModel::save()
{
    // This refusal sets no message, unlike a failed write below.
    if (!m_selectedKey || hasInvalidLogoLink(m_draft))
        return false;
    // A failed write leaves the draft untouched, so the user can try again without retyping.
    if (!m_store.setSignaturePreference(m_draft, *m_selectedKey)) {
        m_saveConfirmation.reset();
        m_saveFailure = QStringLiteral("Could not save the signature.");
        return false;
    }
    m_logoError.reset();
    m_logoStatus.reset();
    m_saveFailure.reset();
    m_saveConfirmation = QStringLiteral("Signature saved");
    return true;
}

} // namespace pelmar
