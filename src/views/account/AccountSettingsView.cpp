// Account pane: five sections by sign-in state, the two delegation sheets over one draft,
// and the referral link, which is shown, copied or mailed only as an https address.
#include "views/account/AccountSettingsView.h"

#include "platform/Async.h"
#include "services/account/AccountServiceError.h"
#include "stores/account/AccountStore.h"
#include "views/delegation/AdminAccessManagementView.h"
#include "views/delegation/AdminPermissionsView.h"
#include "views/shell/BusyIndicator.h"
#include "views/shell/PelmarIcons.h"
#include "views/shell/SettingsForm.h"
#include "views/shell/WindowSheet.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace pelmar {

namespace {

// Decides whether a link may leave the pane. It is applied three times: to the service's answer,
// before copying and before mailing. QUrl stores the scheme in lower case, so "HTTPS" passes as
// well, while "http", a missing host or an empty URL is refused.
bool isShareableLink(const QUrl &link)
{
    // User info is refused because text before an "@" is easily read as the host, although the
    // browser goes to the host after it.
    return link.isValid() && link.scheme() == QLatin1String("https") && !link.host().isEmpty()
        && link.userInfo().isEmpty();
}

// Asks the account service for the link as a coroutine. Failures are thrown and kept in the
// returned task, so the caller meets them in its failure handler and not at the call itself.
QCoro::Task<QUrl> requestReferral(AccountStore &store)
{
    // This check runs before any request is made. Its sentence ends up in the status line through
    // the failure path of createReferral().
    if (!store.credentials())
        throw AccountServiceError::server(AccountSettingsView::referralSignInSentence);
    // Credentials and service are copied into the coroutine's own frame, and the store is not
    // touched after the co_await. A sign-out while the request is under way therefore cannot pull
    // the credentials from under it.
    const PelmarCredentials credentials = *store.credentials();
    const AccountService service = store.service();
    QCoro::Task<QUrl> asking = service.referralURL(credentials);
    QUrl link = co_await asking;
    // The answer is checked before anyone can store it, so a link of the wrong form counts as a
    // failed request and m_referralURL stays empty.
    if (!isShareableLink(link))
        throw AccountServiceError::invalidResponse();
    co_return link;
}

} // namespace

// Builds every widget once, visible or not. Later changes of state only show, hide or relabel them
// in redraw(), so nothing here needs to be rebuilt after a sign-in or sign-out.
AccountSettingsView::AccountSettingsView(AccountStore &store, QList<MailAccount> accounts, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_accounts(std::move(accounts))
{
    setObjectName(QStringLiteral("accountSettingsView"));
    QVBoxLayout *form = makeSettingsForm(this);

    QGroupBox *account = addSettingsSection(form, QStringLiteral("Pelmar account"), QStringLiteral("pelmarAccountSection"));
    auto *accountColumn = new QVBoxLayout(account);
    // Label and value share one container, so redraw() can swap the whole row for the sign-in hint
    // with a single call.
    m_signedInRow = new QWidget(account);
    auto *signedInLayout = new QHBoxLayout(m_signedInRow);
    signedInLayout->setContentsMargins(0, 0, 0, 0);
    auto *signedInLabel = new QLabel(QStringLiteral("Signed in as"), m_signedInRow);
    signedInLayout->addWidget(signedInLabel);
    signedInLayout->addStretch(1);
    m_signedInValue = new QLabel(m_signedInRow);
    m_signedInValue->setObjectName(QStringLiteral("signedInAsValue"));
    // QLabel guesses the format by default. Plain text keeps an address containing markup
    // characters from being rendered as rich text.
    m_signedInValue->setTextFormat(Qt::PlainText);
    m_signedInValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    signedInLayout->addWidget(m_signedInValue);
    accountColumn->addWidget(m_signedInRow);
    m_signInHint = new QLabel(QStringLiteral("Sign in from the main Pelmar window with your email and password."), account);
    m_signInHint->setObjectName(QStringLiteral("signInHint"));
    m_signInHint->setTextFormat(Qt::PlainText);
    m_signInHint->setWordWrap(true);
    setSecondaryStyle(m_signInHint);
    accountColumn->addWidget(m_signInHint);

    m_adminSection = addSettingsSection(form, QStringLiteral("Admin access"), QStringLiteral("adminAccessSection"));
    auto *adminColumn = new QVBoxLayout(m_adminSection);
    auto *adminButtons = new QHBoxLayout;
    auto *assign = new QPushButton(QStringLiteral("Assign an Admin"), m_adminSection);
    assign->setObjectName(QStringLiteral("assignAdminButton"));
    // Push buttons inside a dialog are auto-default unless told otherwise, and Return could then
    // press one of them unasked. The other buttons of this pane are set the same way.
    assign->setAutoDefault(false);
    auto *manage = new QPushButton(QStringLiteral("Manage admins / Revoke access"), m_adminSection);
    manage->setObjectName(QStringLiteral("manageAdminsButton"));
    manage->setAutoDefault(false);
    adminButtons->addWidget(assign);
    adminButtons->addWidget(manage);
    adminButtons->addStretch(1);
    adminColumn->addLayout(adminButtons);
    adminColumn->addWidget(makeSettingsNote(
        QStringLiteral("Choose an admin and the mailboxes they may use. You can revoke their access here at any time."),
        m_adminSection, QStringLiteral("adminAccessCaption")));

    m_referralSection = addSettingsSection(form, QStringLiteral("Refer a friend"), QStringLiteral("referralSection"));
    auto *referralColumn = new QVBoxLayout(m_referralSection);
    referralColumn->addWidget(makeSettingsNote(
        QStringLiteral("Share Pelmar with someone who manages multiple Gmail accounts. Your personal link records the "
                       "referral without exposing your email address or password."),
        m_referralSection, QStringLiteral("referralCaption")));
    m_createReferral = new QPushButton(PelmarIcons::icon(QStringLiteral("person.2.badge.plus")),
                                       QStringLiteral("Create My Referral Link"), m_referralSection);
    m_createReferral->setObjectName(QStringLiteral("createReferralLinkButton"));
    m_createReferral->setAutoDefault(false);
    referralColumn->addWidget(m_createReferral, 0, Qt::AlignLeft);
    // The width is pinned while label and icon are still in place. redraw() removes both during a
    // request, and the button would otherwise be free to shrink around the indicator.
    m_createReferral->setMinimumWidth(m_createReferral->sizeHint().width());
    m_referralProgress = new BusyIndicator(m_createReferral);
    m_referralProgress->setObjectName(QStringLiteral("referralProgress"));
    // The layout sits on the button itself, which centres the indicator where the label normally
    // stands.
    auto *progressLayout = new QHBoxLayout(m_createReferral);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->addWidget(m_referralProgress, 0, Qt::AlignCenter);
    // The link and its two buttons form one block that redraw() shows in place of the create
    // button once a link exists.
    m_linkRows = new QWidget(m_referralSection);
    auto *linkColumn = new QVBoxLayout(m_linkRows);
    linkColumn->setContentsMargins(0, 0, 0, 0);
    m_linkText = new QLineEdit(m_linkRows);
    m_linkText->setObjectName(QStringLiteral("referralLinkText"));
    m_linkText->setReadOnly(true);
    m_linkText->setFrame(false);
    linkColumn->addWidget(m_linkText);
    auto *linkButtons = new QHBoxLayout;
    auto *copy = new QPushButton(QStringLiteral("Copy Referral Link"), m_linkRows);
    copy->setObjectName(QStringLiteral("copyReferralLinkButton"));
    copy->setAutoDefault(false);
    // No share control on this desktop: the link goes by e-mail instead.
    auto *email = new QPushButton(PelmarIcons::icon(QStringLiteral("envelope")), QStringLiteral("Email Link\u2026"),
                                  m_linkRows);
    email->setObjectName(QStringLiteral("emailReferralLinkButton"));
    email->setAutoDefault(false);
    linkButtons->addWidget(copy);
    linkButtons->addWidget(email);
    linkButtons->addStretch(1);
    linkColumn->addLayout(linkButtons);
    referralColumn->addWidget(m_linkRows);
    m_referralStatusLine = makeSettingsNote(QString(), m_referralSection, QStringLiteral("referralStatusLine"));
    referralColumn->addWidget(m_referralStatusLine);

    m_signOutSection = addSettingsSection(form, QString(), QStringLiteral("signOutSection"));
    auto *signOutColumn = new QVBoxLayout(m_signOutSection);
    auto *signOut = new QPushButton(QStringLiteral("Sign Out of Pelmar"), m_signOutSection);
    signOut->setObjectName(QStringLiteral("signOutOfPelmarButton"));
    signOut->setAutoDefault(false);
    signOut->setStyleSheet(QStringLiteral("QPushButton { color: #D7262B; }"));
    signOutColumn->addWidget(signOut, 0, Qt::AlignLeft);

    QGroupBox *security = addSettingsSection(form, QStringLiteral("Sign-in security"), QStringLiteral("signInSecuritySection"));
    auto *securityColumn = new QVBoxLayout(security);
    securityColumn->addWidget(makeSettingsNote(
        QStringLiteral("Your email address and password stay in this computer\u2019s keyring. You remain signed in until "
                       "you choose Sign Out or remove the keyring item."),
        security, QStringLiteral("signInSecurityCaption")));
    form->addStretch(1);

    // The first function yields an id while the flag is set and nothing otherwise, the second
    // builds the dialog, and the third clears the flag. Without that reset the first would go on
    // asking for the sheet at every later sync().
    m_permissionsSheet = new WindowSheet(
        this,
        [this]() -> std::optional<QString> {
            return m_showsAdminPermissions ? std::optional<QString>(QStringLiteral("invite")) : std::nullopt;
        },
        [this](QWidget *anchor) -> QDialog * { return new AdminPermissionsView(m_accounts, m_adminDraft, m_store, anchor); },
        [this] {
            m_showsAdminPermissions = false;
            redraw();
        });
    // Built like the invitation sheet but with its own flag and id. Both dialogs are given the
    // same m_adminDraft.
    m_managementSheet = new WindowSheet(
        this,
        [this]() -> std::optional<QString> {
            return m_showsAdminManagement ? std::optional<QString>(QStringLiteral("manage")) : std::nullopt;
        },
        [this](QWidget *anchor) -> QDialog * {
            return new AdminAccessManagementView(m_accounts, m_adminDraft, m_store, anchor);
        },
        [this] {
            m_showsAdminManagement = false;
            redraw();
        });

    // A click only sets the flag. The sheet itself is brought up to date by the sync() calls at
    // the end of redraw().
    connect(assign, &QPushButton::clicked, this, [this] {
        m_showsAdminPermissions = true;
        redraw();
    });
    connect(manage, &QPushButton::clicked, this, [this] {
        m_showsAdminManagement = true;
        redraw();
    });
    connect(m_createReferral, &QPushButton::clicked, this, &AccountSettingsView::createReferral);
    connect(copy, &QPushButton::clicked, this, &AccountSettingsView::copyReferral);
    connect(email, &QPushButton::clicked, this, &AccountSettingsView::emailReferral);
    // Nothing is redrawn here: the sections follow when the store reports the change through its
    // changed() signal.
    connect(signOut, &QPushButton::clicked, this, [this] { startTask(m_store.signOut()); });
    connect(&m_store, &AccountStore::changed, this, &AccountSettingsView::redraw);
    followRelativeFonts(this);
    // Must stay last. redraw() dereferences the widgets and both sheets, and those pointers have
    // no initial value before the constructor assigns them.
    redraw();
}

void AccountSettingsView::setAccounts(const QList<MailAccount> &accounts)
{
    // No redraw is needed, since the pane itself displays nothing from the list. The sheet
    // factories read m_accounts when they run, so the next dialog opened gets the new list.
    m_accounts = accounts;
}

// Builds a "mailto:" URL without a recipient, leaving the address to be filled in by the user.
QUrl AccountSettingsView::emailLinkURL(const QUrl &link)
{
    QUrl mail(QStringLiteral("mailto:"));
    QUrlQuery query;
    // The link is already encoded and is encoded once more as a value. "?a=1&b=2" becomes
    // "%3Fa%3D1%26b%3D2", so its "&" cannot end the body, and a "%20" becomes "%2520", which
    // decodes back to "%20" in the mail.
    query.addQueryItem(QStringLiteral("body"), QString::fromUtf8(QUrl::toPercentEncoding(link.toString(QUrl::FullyEncoded))));
    // The query is handed over in encoded form, and StrictMode takes it without the repairs of the
    // tolerant mode.
    mail.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return mail;
}

// Derives the whole display from the store and the pane's own members. Code that changes one of
// those members calls this afterwards; the store's changed() signal leads here too.
void AccountSettingsView::redraw()
{
    const std::optional<QString> &email = m_store.accountEmail();
    m_signedInRow->setVisible(email.has_value());
    m_signInHint->setVisible(!email.has_value());
    m_signedInValue->setText(email.value_or(QString()));
    // The account row follows the address, but these three sections follow the credentials. With
    // an address and no credentials, the row is shown while admin access, referral and sign-out
    // stay hidden.
    const bool signedIn = m_store.credentials().has_value();
    m_adminSection->setVisible(signedIn);
    m_referralSection->setVisible(signedIn);
    m_signOutSection->setVisible(signedIn);

    m_createReferral->setVisible(!m_referralURL);
    m_createReferral->setEnabled(!m_isCreatingReferral);
    // While the request runs the label gives way to the progress indicator.
    m_createReferral->setText(m_isCreatingReferral ? QString() : QStringLiteral("Create My Referral Link"));
    m_createReferral->setIcon(m_isCreatingReferral ? QIcon() : PelmarIcons::icon(QStringLiteral("person.2.badge.plus")));
    m_referralProgress->setVisible(m_isCreatingReferral);
    m_linkRows->setVisible(m_referralURL.has_value());
    if (m_referralURL) {
        m_linkText->setText(m_referralURL->toString(QUrl::FullyEncoded));
        // Setting the text leaves the cursor at the end, so a long link would show its tail.
        // Position 0 brings its beginning into view.
        m_linkText->setCursorPosition(0);
    }
    m_referralStatusLine->setText(m_referralStatus.value_or(QString()));
    m_referralStatusLine->setVisible(m_referralStatus.has_value());
    m_permissionsSheet->sync();
    m_managementSheet->sync();
    // Emitted last, so that listeners find widgets and sheets already updated.
    emit stateChanged();
}

void AccountSettingsView::createReferral()
{
    // Allows one request at a time and none once a link is there.
    if (m_isCreatingReferral || m_referralURL)
        return;
    // Set before the task is created, because requestReferral() can fail without ever suspending.
    // Set afterwards, the flag could overwrite the outcome and leave the button busy.
    m_isCreatingReferral = true;
    redraw();
    // Closing the settings window does not stop the request; its answer is then dropped.
    runPaneTask<QUrl>(
        this, requestReferral(m_store),
        [this](QUrl link) {
            m_referralURL = std::move(link);
            // Removes the message of an earlier failed attempt, which stays visible until a new
            // outcome arrives.
            m_referralStatus.reset();
            m_isCreatingReferral = false;
            redraw();
        },
        [this](std::exception_ptr failure) {
            // m_referralURL is still empty here, so the redraw brings the create button back,
            // enabled for another attempt.
            m_referralStatus = userMessage(failure);
            m_isCreatingReferral = false;
            redraw();
        });
}

void AccountSettingsView::copyReferral()
{
    if (!m_referralURL || !isShareableLink(*m_referralURL))
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // Uses the same encoded form as the text field, so the copied link matches the one on display.
    clipboard->setText(m_referralURL->toString(QUrl::FullyEncoded));
    m_referralStatus = copiedSentence;
    redraw();
}

void AccountSettingsView::emailReferral()
{
    if (!m_referralURL || !isShareableLink(*m_referralURL))
        return;
    // Opens the "mailto:" URL with the desktop's handler. The status line is left as it was,
    // unlike after copying.
    QDesktopServices::openUrl(emailLinkURL(*m_referralURL));
}

} // namespace pelmar
