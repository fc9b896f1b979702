// Admin access management's sheet: the admin and invitation lists (rebuilt only when their
// content changes), the status line, the Permissions sheet and the revoke-all confirmation.
#include "views/delegation/AdminAccessManagementView.h"

#include "platform/Async.h"
#include "views/delegation/AdminInvitationFlow.h"
#include "views/delegation/AdminInvitationWidgets.h"
#include "views/delegation/AdminMailboxPermissionPicker.h"
#include "views/shell/Alerts.h"
#include "views/shell/WindowSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pelmar {

namespace T = AdminSheetText;

namespace {
// Shows the state of AdminAccessManagement as a dialog, a nested Permissions sheet and a
// confirmation alert. Clicks only call the management object; its changed() signal leads back to
// redraw(), which updates the status line, the lists, the sheet and the alert from the current
// state. Because that signal is frequent, the lists are rebuilt only when a key made from their
// content differs, and sheet and alert are opened or closed only when state and screen disagree.
// While an operation is busy, the management dialog refuses to close.
constexpr qreal title2 = 17.0 / 13.0;
// These are factors on a body size of 13: a 13 point font times 12/13 gives 12 points, and a
// larger base font scales along.
constexpr qreal callout = 12.0 / 13.0;
constexpr qreal caption = 10.0 / 13.0;

// Changes only the weight, so a headline keeps the size of body text.
QLabel *headline(const QString &text, QWidget *parent, const QString &name)
{
    QLabel *label = T::body(text, parent, name);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}
} // namespace

// The management object is a child of the dialog and goes away with it. Operations still waiting
// for a reply then find their QPointer null and stop.
AdminAccessManagementView::AdminAccessManagementView(QList<MailAccount>, AdminPermissionDraft &, AccountStore &store,
                                                     QWidget *parent)
    : QDialog(parent)
    , m_management(new AdminAccessManagement(store, this))
{
    setObjectName(QStringLiteral("adminAccessManagementView"));
    setWindowTitle(QStringLiteral("Manage existing admins"));
    setFixedSize(sheetWidth, sheetHeight);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    column->addWidget(T::title(QStringLiteral("Manage existing admins"), title2, this, QStringLiteral("managementTitle")));
    column->addWidget(T::secondary(QStringLiteral("Stop an admin\u2019s access to every shared mailbox in one action."), 1.0,
                                   this));
    auto *scroll = new QScrollArea(this);
    // The content follows the viewport's width, so with the horizontal bar off the rows only
    // scroll vertically.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_lists = new QWidget(scroll);
    m_lists->setObjectName(QStringLiteral("managementLists"));
    m_listLayout = new QVBoxLayout(m_lists);
    m_listLayout->setContentsMargins(0, 0, 10, 0);
    m_listLayout->setSpacing(12);
    scroll->setWidget(m_lists);
    column->addWidget(scroll, 1);
    column->addWidget(T::symbolLabel(QStringLiteral("lock.shield"),
                                     QStringLiteral("Admins cannot add or remove accounts or change your password."),
                                     callout, this, QStringLiteral("managementLockNote")));
    m_status = T::body(QString(), this, QStringLiteral("admin-invitation-status"));
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont statusFont = m_status->font();
    statusFont.setPointSizeF(statusFont.pointSizeF() * callout);
    m_status->setFont(statusFont);
    column->addWidget(m_status);
    auto *buttons = new QHBoxLayout;
    m_check = new QPushButton(QStringLiteral("Check setup"), this);
    m_check->setObjectName(QStringLiteral("checkSetupButton"));
    m_check->setAutoDefault(false);
    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_close->setObjectName(QStringLiteral("closeManagementButton"));
    m_close->setAutoDefault(false);
    buttons->addWidget(m_check);
    buttons->addStretch(1);
    buttons->addWidget(m_close);
    column->addLayout(buttons);

    // The sheet follows editingMember(): openPermissions sets it, and a cancel or a successful
    // save resets it. The last function turns a dismissal of the sheet back into that state, so
    // the two do not drift apart.
    m_permissionsSheet = new WindowSheet(
        this,
        [this]() -> std::optional<QString> {
            if (const auto &member = m_management->editingMember())
                return member->id;
            return std::nullopt;
        },
        [this](QWidget *anchor) -> QDialog * { return new AdminMemberPermissionsSheet(*m_management, anchor); },
        [this] { m_management->cancelPermissions(); });

    connect(m_check, &QPushButton::clicked, m_management, &AdminAccessManagement::startRefresh);
    connect(m_close, &QPushButton::clicked, this, [this] {
        if (!m_management->busy())
            done(QDialog::Rejected);
    });
    // Connected before startRefresh(), which raises busy and emits changed() before its first
    // await. The redraw() in between shows the initial state.
    connect(m_management, &AdminAccessManagement::changed, this, &AdminAccessManagementView::redraw);
    redraw();
    m_management->startRefresh();
}

// Escape and the window's close button arrive here too, not just the "Close" button's path, so the
// busy check has to be repeated in this override.
void AdminAccessManagementView::reject()
{
    if (m_management->busy())
        return;
    QDialog::reject();
}

// Runs on every changed(), including each level picked in the Permissions sheet, so its steps must
// be cheap to repeat when nothing they show has changed.
void AdminAccessManagementView::redraw()
{
    const AdminAccessManagement &state = *m_management;
    m_status->setText(state.status());
    m_check->setEnabled(!state.busy());
    m_close->setEnabled(!state.busy());
    rebuildLists();
    m_permissionsSheet->sync();
    syncConfirmation();
}

// Compares a key of the rows' content with the one last drawn and rebuilds on a difference. The
// enabled states are set afterwards in either case.
void AdminAccessManagementView::rebuildLists()
{
    const AdminAccessManagement &state = *m_management;
    // Empty before the first read, and "M" after a membership read without active admins. The two
    // differ, which is what brings in the line saying that nobody has access.
    QString key;
    if (state.members()) {
        key += QStringLiteral("M");
        // The control characters mark the end of a field and of a record. Without them, id "1"
        // with text "23" and id "12" with text "3" would both add "123".
        for (const AdminMembership &member : state.activeMembers())
            key += member.id + QLatin1Char('\x1f') + member.email + QLatin1Char('\x1e');
    }
    if (state.setup()) {
        key += QStringLiteral("I");
        for (const AdminInvitationStatus &invitation : state.setup()->invitations)
            key += invitation.id + QLatin1Char('\x1f') + invitation.email + QLatin1Char('\x1f') + invitation.status
                + QLatin1Char('\x1e');
    }
    // An unconditional rebuild would replace the rows at every busy change and every edited level,
    // including the button whose click is just being handled.
    if (key != m_listsKey) {
        m_listsKey = key;
        // takeAt hands over the layout item, which must be deleted here; deleting it does not
        // delete its widget.
        while (QLayoutItem *item = m_listLayout->takeAt(0)) {
            if (QWidget *widget = item->widget()) {
                // The widget may be the sender of the signal now running, so it is deleted later
                // from the event loop. Until then it is hidden, or the old row would show beside
                // the new ones.
                widget->hide();
                widget->deleteLater();
            }
            delete item;
        }
        // The heading waits for a finished read, so a list that is still loading is not presented
        // as an empty one.
        if (state.members()) {
            m_listLayout->addWidget(headline(QStringLiteral("Assigned admins"), m_lists, QStringLiteral("assignedAdminsHeading")));
            const QList<AdminMembership> active = state.activeMembers();
            if (active.isEmpty())
                m_listLayout->addWidget(T::secondary(QStringLiteral("No admins currently have access."), 1.0, m_lists,
                                                     QStringLiteral("noAdminsLine")));
            for (const AdminMembership &member : active) {
                auto *row = new QWidget(m_lists);
                row->setObjectName(QStringLiteral("adminRow_") + member.id);
                // Marks the row for the enabling pass at the end, which tells admin rows from
                // invitation rows by this property.
                row->setProperty("adminRow", true);
                auto *layout = new QHBoxLayout(row);
                layout->setContentsMargins(0, 0, 0, 0);
                layout->addWidget(T::body(member.email, row, QStringLiteral("adminEmail")));
                layout->addStretch(1);
                auto *permissions = new QPushButton(QStringLiteral("Permissions"), row);
                permissions->setObjectName(QStringLiteral("permissionsButton"));
                permissions->setAutoDefault(false);
                auto *revokeAll = new QPushButton(QStringLiteral("Revoke all access"), row);
                revokeAll->setObjectName(QStringLiteral("revokeAllAccessButton"));
                revokeAll->setAutoDefault(false);
                revokeAll->setStyleSheet(QStringLiteral("QPushButton { color: #D7262B; }"));
                layout->addWidget(permissions);
                layout->addWidget(revokeAll);
                // The member is captured by value: a later refresh replaces the list that the
                // loop's reference points into.
                connect(permissions, &QPushButton::clicked, m_management,
                        [this, member] { m_management->openPermissions(member); });
                connect(revokeAll, &QPushButton::clicked, m_management,
                        [this, member] { m_management->askToRevokeAll(member); });
                m_listLayout->addWidget(row);
            }
        }
        // Unlike the admins, an empty invitation list gets neither a heading nor a line of its
        // own.
        if (state.setup() && !state.setup()->invitations.isEmpty()) {
            m_listLayout->addWidget(headline(QStringLiteral("Invitations"), m_lists, QStringLiteral("invitationsHeading")));
            for (const AdminInvitationStatus &invitation : state.setup()->invitations) {
                auto *row = new QWidget(m_lists);
                row->setObjectName(QStringLiteral("invitationRow_") + invitation.id);
                auto *layout = new QHBoxLayout(row);
                layout->setContentsMargins(0, 0, 0, 0);
                auto *lines = new QVBoxLayout;
                lines->setSpacing(2);
                lines->addWidget(T::body(invitation.email, row, QStringLiteral("invitationEmail")));
                lines->addWidget(T::secondary(invitation.title(), caption, row, QStringLiteral("invitationTitle")));
                layout->addLayout(lines);
                layout->addStretch(1);
                // Rows without this button are still visited by the enabling pass, which therefore
                // tests for its presence.
                if (AdminAccessManagement::canRevoke(invitation)) {
                    auto *revoke = new QPushButton(QStringLiteral("Revoke"), row);
                    revoke->setObjectName(QStringLiteral("revokeInvitationButton"));
                    revoke->setAutoDefault(false);
                    layout->addWidget(revoke);
                    const QString id = invitation.id;
                    connect(revoke, &QPushButton::clicked, m_management, [this, id] { m_management->startRevoke(id); });
                }
                m_listLayout->addWidget(row);
            }
        }
        m_listLayout->addStretch(1);
        // Shown now rather than on the layout's later pass, so the list is complete at once.
        for (int index = 0; index < m_listLayout->count(); ++index) {
            if (QWidget *widget = m_listLayout->itemAt(index)->widget())
                widget->show();
        }
    }
    // Stays outside the key comparison because busy changes without any change of content. Admin
    // rows are disabled as a whole; in invitation rows only the button is, so the text keeps its
    // normal look.
    for (QWidget *row : m_lists->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (row->property("adminRow").toBool())
            row->setEnabled(!state.busy());
        if (auto *revoke = row->findChild<QPushButton *>(QStringLiteral("revokeInvitationButton")))
            revoke->setEnabled(!state.busy());
    }
}

// Acts only when state and screen disagree: a raised flag without an alert opens one, and a
// lowered flag with an alert closes it. The other two combinations do nothing, so repeated redraws
// do not stack alerts.
void AdminAccessManagementView::syncConfirmation()
{
    const AdminAccessManagement &state = *m_management;
    if (state.confirmRevocation() && !m_confirmation) {
        // The alert's callbacks can run while the dialog is being torn down, when the management
        // object may already be gone; the QPointer is null then.
        QPointer<AdminAccessManagement> management(m_management);
        m_confirmation = showAlert(
            this, state.revocationTitle(),
            QStringLiteral("This stops new mailbox access immediately, signs out all of this admin\u2019s sessions, and "
                           "cancels their pending invitations for your account. Your mail is not deleted, and your own "
                           "Pelmar account is not changed. Previously downloaded information cannot be recalled."),
            {AlertButton{QStringLiteral("Revoke all access"), AlertButton::Role::destructive,
                         [management] {
                             if (management)
                                 management->confirmRevokeAll();
                         },
                         QStringLiteral("confirmRevokeAllButton")},
             AlertButton{QStringLiteral("Cancel"), AlertButton::Role::cancel, {}, QStringLiteral("cancelRevokeAllButton")}});
        // "Cancel" has no action of its own; the flag is lowered when the alert is destroyed,
        // however it was dismissed. After a confirmation the flag is already down, and
        // setConfirmRevocation returns without another signal.
        connect(m_confirmation, &QObject::destroyed, m_management, [management] {
            if (management)
                management->setConfirmRevocation(false);
        });
    } else if (!state.confirmRevocation() && m_confirmation) {
        // Reached when the flag was lowered with the alert still up, as confirmRevokeAll does.
        // Dropping the pointer lets the next request build a new alert with the new member's
        // title.
        m_confirmation->close();
        m_confirmation = nullptr;
    }
}

// Builds one picker for each hosted mailbox known at this moment; mailboxes that a later refresh
// brings in appear only when the sheet is opened again. The management object is held by reference
// and has to outlive the sheet.
AdminMemberPermissionsSheet::AdminMemberPermissionsSheet(AdminAccessManagement &management, QWidget *parent)
    : QDialog(parent)
    , m_management(management)
{
    setObjectName(QStringLiteral("adminMemberPermissionsSheet"));
    setWindowTitle(QStringLiteral("Permissions"));
    setFixedWidth(580);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    const QString email = management.editingMember() ? management.editingMember()->email : QString();
    column->addWidget(headline(QStringLiteral("Permissions for ") + email, this, QStringLiteral("permissionsTitle")));
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMaximumHeight(440);
    auto *pickers = new QWidget(scroll);
    auto *pickerColumn = new QVBoxLayout(pickers);
    pickerColumn->setContentsMargins(0, 0, 10, 0);
    pickerColumn->setSpacing(20);
    AdminAccessManagement *state = &m_management;
    if (management.setup()) {
        for (const AdminHostedMailbox &mailbox : management.setup()->mailboxes) {
            const QString id = mailbox.id;
            // The picker gets a reader and a writer instead of a level, so the edited values stay
            // in the management object and saving needs nothing from the widgets. The id is
            // captured by value because the loop's reference ends with the iteration.
            auto *picker = new AdminMailboxPermissionPicker(
                mailbox.email, [state, id] { return state->editedLevel(id); },
                [state, id](AdminMailboxAccess level) { state->setEditedLevel(id, level); }, pickers);
            picker->setObjectName(QStringLiteral("hostedPicker_") + id);
            pickerColumn->addWidget(picker);
            m_pickers.append(picker);
        }
    }
    pickerColumn->addStretch(1);
    scroll->setWidget(pickers);
    // Measured once all pickers are in place. Content 300 high gets a 300 high area without
    // scrolling; content 700 high is held at 440, the maximum set above, and scrolls.
    scroll->setMinimumHeight(std::min(440, pickers->sizeHint().height()));
    column->addWidget(scroll, 1);
    column->addWidget(T::secondary(
        QStringLiteral("Changes take effect at the service immediately and require the admin to sign in again."), caption,
        this, QStringLiteral("permissionsNote")));
    m_error = T::errorLine(this, QStringLiteral("permissionsError"));
    column->addWidget(m_error);
    auto *buttons = new QHBoxLayout;
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelPermissionsButton"));
    cancel->setAutoDefault(false);
    m_save = new QPushButton(QStringLiteral("Save"), this);
    m_save->setObjectName(QStringLiteral("savePermissionsButton"));
    m_save->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, state, &AdminAccessManagement::cancelPermissions);
    connect(m_save, &QPushButton::clicked, state, &AdminAccessManagement::save);
    connect(state, &AdminAccessManagement::changed, this, &AdminMemberPermissionsSheet::redraw);
    redraw();
}

// Picking a level calls setEditedLevel, whose changed() comes back here, so the pickers are
// re-read from the shared map after each edit.
void AdminMemberPermissionsSheet::redraw()
{
    m_save->setEnabled(!m_management.busy());
    const std::optional<QString> &error = m_management.permissionsError();
    m_error->setText(error.value_or(QString()));
    // Hidden without an error, so the empty line takes no space in the column.
    m_error->setVisible(error.has_value());
    // The constructor fills m_pickers with AdminMailboxPermissionPicker objects, which is what
    // makes the static cast valid; a widget of another type must not be appended.
    for (QWidget *picker : m_pickers)
        static_cast<AdminMailboxPermissionPicker *>(picker)->refresh();
}

} // namespace pelmar
