// The invitation sheet's frame and the screen of each stage. A screen is rebuilt only when
// what it lists changes (stage, kept request, next mailbox); otherwise its controls follow
// the flow in place, so typing never loses focus.
#include "views/delegation/AdminPermissionsView.h"

#include "stores/account/AccountStore.h"
#include "views/delegation/AdminAccessManagementView.h"
#include "views/delegation/AdminInvitationWidgets.h"
#include "views/delegation/AdminMailboxPermissionPicker.h"
#include "views/shell/BusyIndicator.h"
#include "views/shell/PelmarIcons.h"
#include "views/shell/SettingsForm.h"
#include "views/shell/WindowSheet.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pelmar {

using AdminInvitation::Stage;
namespace T = AdminSheetText;

namespace {
// Each factor is a size divided by a base of 13: 26 gives 2.0, 17 about 1.31 and 12 about 0.92.
constexpr qreal largeTitle = 26.0 / 13.0;
constexpr qreal title2 = 17.0 / 13.0;
constexpr qreal callout = 12.0 / 13.0;
} // namespace

// Builds the parts that stay for the sheet's whole life: header, signed-in line, scroll area,
// progress row and footer note. Only the widget at the top of m_screenLayout is exchanged from
// stage to stage. The flow is a child of the dialog, while the draft and the store belong to the
// caller and must outlive it, because the management sheet's factory keeps references to both.
AdminPermissionsView::AdminPermissionsView(QList<MailAccount> accounts, AdminPermissionDraft &draft,
                                           AccountStore &store, QWidget *parent)
    : QDialog(parent)
    , m_flow(new AdminInvitationFlow(std::move(accounts), draft, store, this))
{
    setObjectName(QStringLiteral("adminPermissionsView"));
    setWindowTitle(QStringLiteral("Assign an admin"));
    setFixedSize(sheetWidth, sheetHeight);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(30, 30, 30, 30);
    column->setSpacing(20);

    auto *header = new QHBoxLayout;
    m_title = T::title(QString(), largeTitle, this, QStringLiteral("invitationTitle"));
    header->addWidget(m_title, 1, Qt::AlignVCenter);
    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_close->setObjectName(QStringLiteral("closeInvitationButton"));
    // Push buttons in a dialog are auto-default, so Return in a text field could otherwise press
    // Close.
    m_close->setAutoDefault(false);
    header->addWidget(m_close, 0, Qt::AlignVCenter);
    column->addLayout(header);

    m_signedIn = T::symbolLabel(QStringLiteral("checkmark.circle"), QString(), callout, this,
                                QStringLiteral("invitationSignedInLine"));
    // Found by object name, so this string has to match the one given to the text label inside the
    // symbol label. redraw() writes the owner's address through this pointer.
    m_signedInText = m_signedIn->findChild<QLabel *>(QStringLiteral("invitationSignedInLineText"));
    column->addWidget(m_signedIn);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("invitationScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_screenHost = new QWidget(scroll);
    m_screenLayout = new QVBoxLayout(m_screenHost);
    // Room between the rows and the scroll bar.
    m_screenLayout->setContentsMargins(0, 0, 10, 0);
    m_screenLayout->setSpacing(18);
    // The error line and the stretch stay in the layout for good. Screens are inserted at index 0,
    // which puts them above the error, and the stretch keeps short screens at the top.
    m_error = T::errorLine(m_screenHost, QStringLiteral("admin-invitation-status"));
    m_screenLayout->addWidget(m_error);
    m_screenLayout->addStretch(1);
    scroll->setWidget(m_screenHost);
    column->addWidget(scroll, 1);

    // Placed outside the scroll area, so it stays in view however far the screen is scrolled.
    m_progress = new QWidget(this);
    m_progress->setObjectName(QStringLiteral("invitationProgress"));
    auto *progressRow = new QHBoxLayout(m_progress);
    progressRow->setContentsMargins(0, 0, 0, 0);
    progressRow->addWidget(new BusyIndicator(m_progress));
    m_progressText = T::body(QString(), m_progress, QStringLiteral("invitationProgressText"));
    progressRow->addWidget(m_progressText, 1);
    column->addWidget(m_progress);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);
    column->addWidget(T::secondary(QStringLiteral("You stay in control: admins cannot add or delete accounts or change "
                                                  "your password."),
                                   callout, this, QStringLiteral("invitationControlNote")));

    // The flow's managing flag decides whether the management sheet is up. The first function
    // yields a key while the flag is set and nothing otherwise, the second builds the dialog, and
    // the third clears the flag. redraw() calls sync() to bring the sheet in line.
    m_managementSheet = new WindowSheet(
        this, [this]() -> std::optional<QString> {
            return m_flow->managing() ? std::optional<QString>(QStringLiteral("managing")) : std::nullopt;
        },
        [this, &draft, &store](QWidget *anchor) -> QDialog * {
            return new AdminAccessManagementView(m_flow->accounts(), draft, store, anchor);
        },
        [this] { m_flow->setManaging(false); });

    connect(m_close, &QPushButton::clicked, this, &AdminPermissionsView::close);
    connect(m_flow, &AdminInvitationFlow::changed, this, &AdminPermissionsView::redraw);
    // The owner's address appears in the signed-in line and is part of one stage's screen key, so
    // a change in the store needs a redraw even when the flow itself has not changed.
    connect(&store, &AccountStore::accountEmailChanged, this, &AdminPermissionsView::redraw);
    // Nothing has been built for the current stage yet; this first pass finds an empty key and
    // creates the screen.
    redraw();
}

AdminPermissionsView::~AdminPermissionsView() = default;

// Goes by the button's state, which redraw() last set from closeEnabled(), so a call from
// elsewhere is refused while the button is disabled. The running operation is cancelled before the
// dialog ends with Rejected.
void AdminPermissionsView::close()
{
    if (!m_close->isEnabled())
        return;
    m_flow->cancelOperation();
    done(QDialog::Rejected);
}

// QDialog sends both Escape and the window's own close request through here. Returning without
// calling the base class keeps the sheet open.
void AdminPermissionsView::reject()
{
    // Escape follows Close's rule: not while a step runs, except the wait for Google.
    if (!AdminInvitation::closeEnabled(m_flow->stage(), m_flow->busy()))
        return;
    m_flow->cancelOperation();
    QDialog::reject();
}

// Names everything whose change needs new widgets; redraw() compares it with the key of the screen
// on show. Most stages use just their number, so typing an address or choosing a level leaves the
// key as it is. Anything a screen bakes into its texts, and which can change within the stage,
// belongs in this key.
QString AdminPermissionsView::screenKey() const
{
    QString key = QString::number(int(m_flow->stage()));
    // A kept attempt changes the send button's title and removes Back, so the first try and a
    // retry are different screens.
    if (m_flow->stage() == Stage::send)
        key += m_flow->attempt() ? QStringLiteral("/retry") : QStringLiteral("/first");
    // The texts name the mailbox awaiting approval. With mailboxes a and b to approve, the key
    // ends in "/a" and then in "/b", which brings up a fresh screen for the second; "/-" stands
    // for none left.
    if (m_flow->stage() == Stage::connection) {
        const std::optional<MailAccount> next = m_flow->nextConnection();
        key += QStringLiteral("/") + (next ? next->id : QStringLiteral("-"));
    }
    // The owner's address is written into this screen's explanation and password headline.
    if (m_flow->stage() == Stage::returnFromSecurity)
        key += QStringLiteral("/") + m_flow->accountStore().accountEmail().value_or(QString());
    return key;
}

// Brings the whole sheet in line with the flow and may run at any time. The order matters: the
// frame's texts first, then a new screen if the key differs, and only then the updates through
// m_primary, m_back, m_field and m_pickers, which must point into the screen now on show.
void AdminPermissionsView::redraw()
{
    const AdminInvitationFlow &flow = *m_flow;
    m_title->setText(AdminInvitation::sheetTitle(flow.stage()));
    m_close->setEnabled(AdminInvitation::closeEnabled(flow.stage(), flow.busy()));
    const std::optional<QString> owner = flow.accountStore().accountEmail();
    // Without an owner address the line is hidden and its old text left untouched.
    m_signedIn->setVisible(owner.has_value());
    if (owner)
        m_signedInText->setText(QStringLiteral("You\u2019re signed in as ") + *owner);
    if (screenKey() != m_screenKey)
        rebuildScreen();
    m_error->setText(flow.error());
    m_error->setVisible(!flow.error().isEmpty());
    m_progress->setVisible(flow.busy());
    m_progressText->setText(AdminInvitation::progressText(flow.stage()));

    // Both are empty when a screen has no main button, as in the connection stage once no mailbox
    // is left.
    if (m_primary && m_primaryEnabled)
        m_primary->setEnabled(m_primaryEnabled());
    // Null on the screens without Back: person, the return from the browser, a retry of send, and
    // done.
    if (m_back)
        m_back->setEnabled(AdminInvitation::backEnabled(flow.stage(), flow.busy()));
    // Written only when it differs, because setText() moves the cursor to the end and would
    // disturb typing in the middle of the password. A password changed by the flow itself still
    // reaches the field this way.
    if (m_field && flow.stage() == Stage::returnFromSecurity && m_field->text() != flow.password())
        m_field->setText(flow.password());
    for (const QPointer<AdminMailboxPermissionPicker> &picker : m_pickers) {
        if (picker)
            picker->refresh();
    }
    // The one help popover follows `help`.
    if (m_popover && flow.help() != m_popoverTitle) {
        // Reached when help was cleared or another title was chosen. Setting the pointer to null
        // lets the block below open the new popover in the same pass.
        m_popover->close();
        m_popover = nullptr;
    }
    if (flow.help() && !m_popover) {
        // The flow stores only a title, so the button to anchor to is looked up among those of the
        // current screen. If none carries the title, no popover opens.
        for (const auto &entry : m_helpButtons) {
            const QString title = entry.first;
            const QPointer<QPushButton> button = entry.second;
            if (title == *flow.help() && button) {
                m_popoverTitle = title;
                const QString text = button->property("helpText").toString();
                QPointer<AdminInvitationFlow> guard(m_flow);
                // Clears help only while it still names this popover. If the user goes from help A
                // to help B, closing A finds B in the flow and leaves it there. The guard covers a
                // popover that closes after the flow is gone.
                m_popover = new AdminHelpPopover(text, button, [guard, title] {
                    if (guard && guard->help() == title)
                        guard->setHelp(std::nullopt);
                });
                m_popover->show();
            }
        }
    }
    // Comes after the rest of the redraw, so the sheet is shown or removed over a frame that is
    // already up to date.
    m_managementSheet->sync();
}

// Replaces the stage's widget and forgets everything that pointed into the old one. Text typed
// into a field survives only as far as the flow holds it, since the new fields are filled from
// there.
void AdminPermissionsView::rebuildScreen()
{
    if (m_popover) {
        // The popover is anchored to a help button of the screen about to go.
        m_popover->close();
        m_popover = nullptr;
    }
    // Cleared before building, because buildScreen() sets only what its stage has. A pointer left
    // over from the previous stage would lead redraw() to a widget due for deletion.
    m_primary = nullptr;
    m_back = nullptr;
    m_field = nullptr;
    m_pickers.clear();
    m_helpButtons.clear();
    m_primaryEnabled = nullptr;
    if (m_screen) {
        // This often runs inside a click or Return handled by a widget of this very screen, so the
        // screen may not be deleted on the spot. Hiding it keeps it from showing beside its
        // successor until the event loop removes it.
        m_screenLayout->removeWidget(m_screen);
        m_screen->deleteLater();
        m_screen->hide();
    }
    m_screen = buildScreen(m_screenHost);
    m_screenLayout->insertWidget(0, m_screen);
    m_screen->show();
    // Recorded once the screen stands, so the next redraw() with the same key only updates it in
    // place.
    m_screenKey = screenKey();
}

// Registers the link in m_back; redraw() then enables or disables it by the stage's rule.
QPushButton *AdminPermissionsView::addBack(QVBoxLayout *column, QWidget *parent)
{
    QPushButton *back = T::link(QStringLiteral("Back"), parent, QStringLiteral("backButton"));
    column->addWidget(back);
    connect(back, &QPushButton::clicked, m_flow, &AdminInvitationFlow::back);
    m_back = back;
    return back;
}

// The click only records the title in the flow, and redraw() opens the popover, reading the text
// back from the button's "helpText" property. The title doubles as the lookup key, so two help
// links on one screen need different titles.
QPushButton *AdminPermissionsView::addHelp(QVBoxLayout *column, QWidget *parent, const QString &title,
                                           const QString &text)
{
    QPushButton *help = T::link(title, parent, QStringLiteral("helpButton"));
    help->setIcon(PelmarIcons::icon(QStringLiteral("questionmark.circle")));
    help->setProperty("helpText", text);
    column->addWidget(help);
    connect(help, &QPushButton::clicked, m_flow, [this, title] { m_flow->setHelp(title); });
    m_helpButtons.append({title, help});
    return help;
}

// Used by both the review and the send screen. It reads the draft once while being built, and
// redraw() does not update it, so a changed draft shows only after the screen is rebuilt.
QWidget *AdminPermissionsView::summaryBox(QWidget *parent)
{
    auto *box = new QFrame(parent);
    box->setObjectName(QStringLiteral("invitationSummary"));
    // The selector names this one frame, so the background and rounded corners are not passed on
    // to the labels inside it.
    box->setStyleSheet(QStringLiteral("#invitationSummary { background: palette(alternate-base); border-radius: 12px; }"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);
    QLabel *invite = T::body(QStringLiteral("Invite: ") + m_flow->draft().email, box, QStringLiteral("summaryInvite"));
    // Changes a copy of the label's own font, which keeps the size it was given and alters only
    // the weight.
    QFont headline = invite->font();
    headline.setWeight(QFont::DemiBold);
    invite->setFont(headline);
    column->addWidget(invite);
    // Lists the accounts the flow counts as selected; title and description both come from the
    // draft's level, so they cannot disagree.
    for (const MailAccount &account : m_flow->selectedAccounts()) {
        const AdminMailboxAccess level = AdminInvitation::levelOf(m_flow->draft(), account.id);
        auto *entry = new QWidget(box);
        entry->setObjectName(QStringLiteral("summaryRow_") + account.id);
        auto *lines = new QVBoxLayout(entry);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(4);
        lines->addWidget(T::body(account.email + QStringLiteral(" \u2014 ") + AdminInvitation::levelTitle(level), entry,
                                 QStringLiteral("summaryLevel")));
        lines->addWidget(T::secondary(AdminInvitation::levelDescription(level), callout, entry,
                                      QStringLiteral("summaryDescription")));
        column->addWidget(entry);
    }
    return box;
}

// Creates the widget for the current stage and registers its live controls in m_primary, m_back,
// m_field, m_pickers and m_helpButtons. rebuildScreen() must have emptied those first. The enabled
// states are not settled here: the redraw() that asked for the screen sets them right afterwards.
QWidget *AdminPermissionsView::buildScreen(QWidget *parent)
{
    auto *screen = new QWidget(parent);
    const Stage stage = m_flow->stage();
    // A general name that each stage below replaces with its own.
    screen->setObjectName(QStringLiteral("invitationScreen"));
    auto *column = new QVBoxLayout(screen);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    AdminInvitationFlow *flow = m_flow;
    // This helper and the next two capture locals by reference and are valid only during this
    // call. Slots and predicates that outlive it must capture copies, such as `flow` or an
    // account's id.
    auto title = [&](const QString &text) {
        column->addWidget(T::title(text, title2, screen, QStringLiteral("stageTitle")));
    };
    auto text = [&](const QString &words, const QString &name = {}) { column->addWidget(T::body(words, screen, name)); };
    // Adds the stage's one main button. Its predicate goes into m_primaryEnabled, where redraw()
    // evaluates it again on each change; a second call on the same screen would take over both
    // members.
    auto primary = [&](const QString &words, const QString &name, std::function<bool()> enabled,
                       std::function<void()> action) {
        QPushButton *button = T::primary(words, screen, name);
        column->addWidget(button);
        m_primary = button;
        m_primaryEnabled = std::move(enabled);
        // The predicate is asked again at the click, because the button's look dates from the last
        // redraw() and the flow may have moved on since.
        connect(button, &QPushButton::clicked, flow, [button, action = std::move(action), this] {
            if (m_primaryEnabled && !m_primaryEnabled())
                return;
            // The action may change the stage and rebuild the screen while this slot is still
            // running. The button survives until control returns to the event loop, as
            // rebuildScreen() only schedules the deletion.
            action();
            (void)button;
        });
    };
    auto notBusy = [flow] { return !flow->busy(); };

    switch (stage) {
    case Stage::person: {
        screen->setObjectName(QStringLiteral("personScreen"));
        title(QStringLiteral("Who would you like to help with your mail?"));
        text(QStringLiteral("We\u2019ll help you choose their access, then send an invitation. Nothing is shared until you "
                            "finish."));
        // Not stored in m_field: it takes its text from the draft once, here, and afterwards only
        // the user changes it. Coming back to this stage shows the address entered before.
        auto *field = new QLineEdit(screen);
        field->setObjectName(QStringLiteral("adminEmailField"));
        field->setPlaceholderText(QStringLiteral("Admin\u2019s email address"));
        field->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
        field->setToolTip(QStringLiteral("The person receiving your invitation. They use their own sign-in and never "
                                         "need your password."));
        field->setText(flow->draft().email);
        // textEdited fires for the user's typing but not for setText().
        connect(field, &QLineEdit::textEdited, flow, &AdminInvitationFlow::setAdminEmail);
        connect(field, &QLineEdit::returnPressed, flow, &AdminInvitationFlow::chooseMailboxAccess);
        column->addWidget(field);
        addHelp(column, screen, QStringLiteral("What will my admin receive?"),
                QStringLiteral("An email invitation to accept access using their own admin sign-in. They see your name "
                               "and only the mailboxes you choose."));
        primary(QStringLiteral("Choose mailbox access"), QStringLiteral("chooseMailboxAccessButton"),
                [flow] { return flow->canChooseMailboxAccess(); }, [flow] { flow->chooseMailboxAccess(); });
        QPushButton *manage = T::link(QStringLiteral("Manage existing admins"), screen, QStringLiteral("manageExistingAdminsButton"));
        // Sets only the flag; the sheet itself is shown through m_managementSheet.
        connect(manage, &QPushButton::clicked, flow, [flow] { flow->setManaging(true); });
        column->addWidget(manage);
        break;
    }
    case Stage::permissions: {
        screen->setObjectName(QStringLiteral("permissionsScreen"));
        title(QStringLiteral("Choose what ") + flow->draft().email + QStringLiteral(" can do"));
        text(QStringLiteral("Leave any mailbox on No access to keep it private. You can change these permissions later."));
        const QList<MailAccount> listed = AdminInvitation::listedAccounts(flow->accounts());
        for (const MailAccount &account : listed) {
            // Copied for the two functions below, which the picker keeps long after the loop
            // variable is gone.
            const QString id = account.id;
            // The picker holds no level itself. It reads the draft through the first function and
            // writes through the flow with the second, so the draft stays the one place where
            // levels are kept.
            auto *picker = new AdminMailboxPermissionPicker(
                account.email, [flow, id] { return AdminInvitation::levelOf(flow->draft(), id); },
                [flow, id](AdminMailboxAccess level) { flow->setLevel(id, level); }, screen);
            picker->setObjectName(QStringLiteral("mailboxPicker_") + id);
            // A mailbox that cannot be shared stays in the list, disabled and with a line saying
            // why, instead of silently missing.
            picker->setEnabled(AdminInvitation::isShareable(account));
            column->addWidget(picker);
            // Registered so that redraw() can move its mark when the draft's level changes.
            m_pickers.append(picker);
            if (!AdminInvitation::isShareable(account))
                column->addWidget(T::secondary(QStringLiteral("Admin sharing currently supports Google mailboxes."),
                                               callout, screen, QStringLiteral("googleOnlyLine_") + id));
        }
        // Tests the list of shown mailboxes, not of shareable ones: a list with only unsupported
        // mailboxes still shows its disabled pickers and not this line.
        if (listed.isEmpty())
            text(QStringLiteral("Add a Google mailbox in Pelmar first, then return here."), QStringLiteral("noMailboxesLine"));
        primary(QStringLiteral("Review invitation"), QStringLiteral("reviewInvitationButton"),
                [flow] { return flow->canReviewInvitation(); }, [flow] { flow->reviewInvitation(); });
        addBack(column, screen);
        break;
    }
    case Stage::review:
        screen->setObjectName(QStringLiteral("reviewScreen"));
        title(QStringLiteral("Here\u2019s what you\u2019re about to share"));
        column->addWidget(summaryBox(screen));
        text(QStringLiteral("Next, we\u2019ll check whether owner protection and Google approval are already set up. We "
                            "only ask for anything missing. No invitation is sent yet."));
        // There is nothing to fill in here, so the button waits only for a running step to end.
        primary(QStringLiteral("Continue"), QStringLiteral("continueButton"), notBusy, [flow] { flow->checkRequirements(); });
        addBack(column, screen);
        break;
    case Stage::security:
        screen->setObjectName(QStringLiteral("securityScreen"));
        title(QStringLiteral("Protect your account before sharing"));
        text(QStringLiteral("Your invitation is ready to prepare. First, save a passkey so only you can approve owner "
                            "password recovery. Your admin never receives it."));
        text(QStringLiteral("This happens once. Your device or password manager, including NordPass, will guide you. You "
                            "can leave now and continue using Pelmar without sharing anything."));
        addHelp(column, screen, QStringLiteral("What is a passkey?"),
                QStringLiteral("A secure credential saved by your device or password manager. You may approve it with "
                               "Touch ID. It does not replace the admin\u2019s password or give the admin access to your "
                               "account settings."));
        primary(QStringLiteral("Save my passkey"), QStringLiteral("saveMyPasskeyButton"), notBusy,
                [flow] { flow->saveMyPasskey(); });
        addBack(column, screen);
        break;
    case Stage::returnFromSecurity: {
        screen->setObjectName(QStringLiteral("returnFromSecurityScreen"));
        // Read once for the texts below. A later change of address alters the screen key and
        // builds the screen anew. Without an address, neutral wording takes its place.
        const std::optional<QString> owner = flow->accountStore().accountEmail();
        title(QStringLiteral("Finish in your browser, then return here"));
        text(QStringLiteral("Use ") + owner.value_or(QStringLiteral("your owner email")) + QStringLiteral(" and your ")
                 + QStringLiteral("Pelmar")
                 + QStringLiteral(" password in the browser. After it confirms your passkey is saved, sign in once below "
                                  "to refresh your protected session. Your invitation choices are kept."),
             QStringLiteral("returnExplanation"));
        QLabel *headline = T::body(QStringLiteral("Password for ") + owner.value_or(QStringLiteral("your account"))
                                       + QStringLiteral(" in ") + QStringLiteral("Pelmar"),
                                   screen, QStringLiteral("passwordHeadline"));
        QFont bold = headline->font();
        bold.setWeight(QFont::DemiBold);
        headline->setFont(bold);
        column->addWidget(headline);
        auto *field = new QLineEdit(screen);
        field->setObjectName(QStringLiteral("ownerPasswordField"));
        field->setEchoMode(QLineEdit::Password);
        field->setPlaceholderText(QStringLiteral("Password for this Pelmar account"));
        // The flow holds the password, so a rebuild of this screen, for instance after a change of
        // the owner's address, does not lose what was typed.
        field->setText(flow->password());
        connect(field, &QLineEdit::textEdited, flow, &AdminInvitationFlow::setPassword);
        connect(field, &QLineEdit::returnPressed, flow, &AdminInvitationFlow::continueWithInvitation);
        column->addWidget(field);
        // Registered so that redraw() can carry a password changed by the flow into the field.
        m_field = field;
        primary(QStringLiteral("Continue with my invitation"), QStringLiteral("continueWithInvitationButton"),
                [flow] { return flow->canContinueWithInvitation(); }, [flow] { flow->continueWithInvitation(); });
        QPushButton *reopen = T::link(QStringLiteral("Reopen browser setup"), screen, QStringLiteral("reopenBrowserSetupButton"));
        connect(reopen, &QPushButton::clicked, flow, &AdminInvitationFlow::reopenBrowserSetup);
        column->addWidget(reopen);
        break;
    }
    case Stage::connection: {
        screen->setObjectName(QStringLiteral("connectionScreen"));
        // When no mailbox is waiting, the screen consists of Back alone and m_primary stays null.
        if (const std::optional<MailAccount> account = flow->nextConnection()) {
            title(QStringLiteral("Allow sharing for ") + account->email);
            text(QStringLiteral("Google needs your approval so this admin can work while your computer is off. Choose ")
                     + account->email
                     + QStringLiteral(" in Google\u2019s window. Your admin never receives your Google password."),
                 QStringLiteral("connectionExplanation"));
            text(QStringLiteral("This connects real mail. Actions allowed by your selected permissions will affect this "
                                "mailbox."));
            // Handles one mailbox at a time. When the flow moves to the next, its id changes the
            // screen key and this stage is built again with the new address.
            primary(QStringLiteral("Continue to Google"), QStringLiteral("continueToGoogleButton"), notBusy,
                    [flow] { flow->continueToGoogle(); });
        }
        addBack(column, screen);
        break;
    }
    case Stage::send:
        screen->setObjectName(QStringLiteral("sendScreen"));
        title(QStringLiteral("Ready to invite your admin"));
        column->addWidget(summaryBox(screen));
        column->addWidget(T::symbolLabel(QStringLiteral("checkmark.shield"),
                                         QStringLiteral("Owner protection and mailbox connection are ready"), 1.0, screen,
                                         QStringLiteral("readyLine")));
        primary(AdminInvitation::sendButtonTitle(flow->attempt().has_value()), QStringLiteral("sendInvitationButton"),
                notBusy, [flow] { flow->send(); });
        // Once an attempt is kept, Back is left out and only the retry or Close remains. The
        // "/retry" part of the screen key makes sure the screen is rebuilt when that happens.
        if (!flow->attempt())
            addBack(column, screen);
        break;
    case Stage::done:
        screen->setObjectName(QStringLiteral("doneScreen"));
        column->addWidget(T::symbolLabel(QStringLiteral("checkmark.circle.fill"),
                                         QStringLiteral("Invitation accepted for delivery to ") + flow->draft().email,
                                         title2, screen, QStringLiteral("doneLabel")));
        text(QStringLiteral("They\u2019ll receive a link to accept your invitation and sign in. They should check their "
                            "inbox and Junk folder. You can keep using Pelmar now."));
        text(QStringLiteral("You can change permissions or revoke access under Assign an admin \u2192 Manage existing "
                            "admins."));
        // Ends the dialog with Accepted, whereas Close and Escape end it with Rejected, so the
        // caller can tell a finished invitation from an abandoned one.
        primary(QStringLiteral("Done"), QStringLiteral("doneButton"), notBusy, [this] { done(QDialog::Accepted); });
        break;
    }
    return screen;
}

} // namespace pelmar
