// The selected contact of the Contacts mailbox.
#include "views/contacts/ContactDetailView.h"

#include "stores/MailStore.h"
#include "views/contacts/ContactsListModel.h"
#include "views/outbox/LocalListRows.h"
#include "views/shell/Shell.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace pelmar {

// Shows one of two stacked pages, a placeholder or the contact's name and address with a button.
// The constructor builds both pages once, and refresh then fills the labels and picks the page
// whenever the store reports a change. No contact is kept here: refresh and newMessage each ask
// the store for the selected one.
ContactDetailView::ContactDetailView(MailStore &store, QWidget *parent) : QWidget(parent), m_store(store)
{
    setObjectName(QStringLiteral("contactDetailView"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    outer->addWidget(m_pages);

    m_empty = new ContentUnavailableView(QStringLiteral("Choose a Contact"), QStringLiteral("person.2"),
                                         QStringLiteral("Select someone to view their email address or start a message."),
                                         m_pages);
    m_empty->setObjectName(QStringLiteral("contactDetailEmpty"));
    m_pages->addWidget(m_empty);

    m_detail = new QWidget(m_pages);
    auto *column = new QVBoxLayout(m_detail);
    column->setContentsMargins(30, 30, 30, 30);
    column->setSpacing(18);
    // This stretch and the one after the button share the spare height, which keeps the column
    // vertically centred.
    column->addStretch();
    auto *symbol = new QLabel(m_detail);
    symbol->setPixmap(PelmarIcons::icon(QStringLiteral("person.crop.circle.fill")).pixmap(72, 72));
    symbol->setAlignment(Qt::AlignCenter);
    column->addWidget(symbol);
    auto *lines = new QVBoxLayout();
    lines->setSpacing(5);
    m_name = new QLabel(m_detail);
    m_name->setObjectName(QStringLiteral("contactDetailName"));
    QFont nameFont = LocalRowFonts::from(font()).title2;
    nameFont.setWeight(QFont::DemiBold);
    m_name->setFont(nameFont);
    m_name->setAlignment(Qt::AlignCenter);
    // Plain text stops a name that contains markup from being rendered as rich text, which QLabel
    // would otherwise detect by itself.
    m_name->setTextFormat(Qt::PlainText);
    m_email = new QLabel(m_detail);
    m_email->setObjectName(QStringLiteral("contactDetailEmail"));
    m_email->setAlignment(Qt::AlignCenter);
    m_email->setTextFormat(Qt::PlainText);
    // Lets the address be selected and copied with the mouse or the keyboard.
    m_email->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPalette secondary = m_email->palette();
    secondary.setColor(QPalette::WindowText, secondaryTextColor(palette()));
    m_email->setPalette(secondary);
    lines->addWidget(m_name);
    lines->addWidget(m_email);
    column->addLayout(lines);
    m_newMessage = new QPushButton(PelmarIcons::icon(QStringLiteral("square.and.pencil")), QStringLiteral("New Message"),
                                   m_detail);
    m_newMessage->setObjectName(QStringLiteral("contactNewMessage"));
    // Keeps Return from triggering this button as an automatic default if the view sits inside a
    // dialog.
    m_newMessage->setAutoDefault(false);
    connect(m_newMessage, &QPushButton::clicked, this, &ContactDetailView::newMessage);
    column->addWidget(m_newMessage, 0, Qt::AlignHCenter);
    column->addStretch();
    m_pages->addWidget(m_detail);

    // The shown contact can change by a new selection, by an update to the contact book or by a
    // switch of account, so all three lead to refresh.
    for (auto signal : {&MailStore::selectedContactIDChanged, &MailStore::contactsByAccountChanged,
                        &MailStore::selectedAccountIDChanged})
        connect(&store, signal, this, &ContactDetailView::refresh);
    // The signals report later changes only, so the first state is drawn by hand. It comes last
    // because refresh uses the pages and labels built above.
    refresh();
}

void ContactDetailView::refresh()
{
    const std::optional<MailContact> contact = m_store.selectedContact();
    if (!contact) {
        // The labels keep their previous text here; that does no harm while their page is hidden,
        // as they are refilled before it is shown again.
        m_pages->setCurrentWidget(m_empty);
        return;
    }
    // Uses the same fallback as the contacts list, so a contact with a blank name shows the
    // address on both lines.
    m_name->setText(ContactsListModel::shownName(*contact));
    m_email->setText(contact->email);
    m_pages->setCurrentWidget(m_detail);
}

void ContactDetailView::newMessage()
{
    // The selection is read at the moment of the click, and without one the click does nothing.
    if (const std::optional<MailContact> contact = m_store.selectedContact())
        m_store.setComposeMode(ComposeMode::newTo(*contact));
}

} // namespace pelmar
