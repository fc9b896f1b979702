// The Signatures pane's rules without widgets: its targets, the draft against the stored
// preference, the logo link and width rules, and the texts the pane shows.
#pragma once

#include "models/SignaturePreference.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace pelmar {

class MailStore;
struct ProcessedSignatureLogo;

class SignatureSettingsModel
{
public:
    struct Target
    {
        QString title;
        // The signature key: an account id, or a sending identity's address in lower case.
        QString key;
        friend bool operator==(const Target &, const Target &) = default;
    };

    static constexpr int defaultLogoWidth = 140;
    static constexpr int minimumLogoWidth = 60;
    static constexpr int maximumLogoWidth = 300;
    static constexpr int logoWidthStep = 10;
    static constexpr int maximumPreviewWidth = 210;

    explicit SignatureSettingsModel(MailStore &store) : m_store(store) {}

    // The accounts but the demo account, then the sending identities whose inbox is one
    // of the store's accounts. A key met before is not offered twice.
    static QList<Target> targets(const MailStore &store);
    // The target the pane opens on when none is selected yet.
    static std::optional<QString> initialTarget(const MailStore &store);

    // Trimmed, parsed, http or https, with a host; nothing otherwise.
    static std::optional<QUrl> validatedWebURL(const QString &text);
    static bool hasInvalidLogoLink(const SignaturePreference &preference);
    static int shownWidth(const SignaturePreference &preference);
    static QString widthText(const SignaturePreference &preference);
    static QString optimizedStatus(const ProcessedSignatureLogo &logo);

    // ---- The draft of the selected target ----
    const std::optional<QString> &selectedKey() const { return m_selectedKey; }
    const SignaturePreference &draft() const { return m_draft; }
    SignaturePreference stored() const;
    bool hasChanges() const;
    bool canSave() const;

    // Selecting a key (absent does nothing) loads its stored preference.
    void select(const std::optional<QString> &key);
    // What an appearance of the pane does: picks a target when none is selected, reloads.
    void appear();
    void load();
    void setDraft(const SignaturePreference &preference);
    void setText(const QString &text);
    void setEnabled(bool enabled);
    // From the slider: truncated toward zero.
    void setLogoWidth(double width);
    // As typed: an emptied field is an empty link, not an absent one.
    void setLogoLink(const QString &text);
    void removeLogo();
    // A processed logo for `key`; dropped when another target is selected by now.
    void applyLogo(const QString &key, const ProcessedSignatureLogo &logo);
    void logoFailed(const QString &description);
    // False, with the save failure set, when the store could not write.
    bool save();

    const std::optional<QString> &logoError() const { return m_logoError; }
    const std::optional<QString> &logoStatus() const { return m_logoStatus; }
    const std::optional<QString> &saveConfirmation() const { return m_saveConfirmation; }
    const std::optional<QString> &saveFailure() const { return m_saveFailure; }

private:
    void draftChanged();

    MailStore &m_store;
    std::optional<QString> m_selectedKey;
    SignaturePreference m_draft;
    std::optional<QString> m_logoError;
    std::optional<QString> m_logoStatus;
    std::optional<QString> m_saveConfirmation;
    std::optional<QString> m_saveFailure;
};

} // namespace pelmar
