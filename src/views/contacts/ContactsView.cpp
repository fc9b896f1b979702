// The Contacts mailbox's list column and its add sheet.
#include "views/contacts/ContactsView.h"

#include "stores/MailStore.h"
#include "views/outbox/LocalListRows.h"
#include "views/shell/ContextualHintBanner.h"
#include "views/shell/PelmarHints.h"
#include "views/shell/Shell.h"

#include <QApplication>
#include <QClipboard>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace pelmar {

namespace {

// Builds the contacts column: a search row, a hint, and a stack that shows either the contact list
// or one of three empty states. Search text goes from the field into ContactsListModel, whose
// contentChanged picks the page and whose modelReset puts the selection back. The selected contact
// lives in the MailStore: a row made current by the user is written to the store, and a store
// change is mapped back to a row, with m_syncingSelection keeping the second path from feeding the
// first. Adding a contact runs through m_isAddingContact, which the sheet is synchronised against,
// and ends in AddContactModel::add.
QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    QColor color = palette.color(QPalette::WindowText);
    // Gives an alpha of 0.125, so the line is the text colour at one eighth opacity and follows
    // light and dark palettes.
    color.setAlphaF(0.5 * 0.25);
    palette.setColor(QPalette::WindowText, color);
    line->setPalette(palette);
    return line;
}

} // namespace

// Asks only for something other than white space: three blanks give false, a single letter gives
// true. Whether the text is a usable address is left to the store's addContact.
bool AddContactModel::canAdd(const QString &email)
{
    return !email.trimmed().isEmpty();
}

// Reads the selected account when "Add" is pressed, not when the sheet opens, so the contact goes
// to whichever account is selected at that moment. Name and address are handed over exactly as
// typed, and the store's answer decides whether the sheet closes.
bool AddContactModel::add(MailStore &store, const QString &name, const QString &email)
{
    const std::optional<QString> accountID = store.selectedAccountID();
    if (!accountID)
        return false;
    return store.addContact(name, email, *accountID);
}

// Lets the style draw the row's panel, so selection looks native, and then places the icon and the
// two text lines by hand. The margins and the 2 pixel gap used here are also counted in sizeHint,
// so both must change together.
void ContactRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The option arrives const and initStyleOption writes into it, hence the copy. Text and icon
    // are emptied because the row's own are painted further down.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    // The option may carry no widget; the application's style then stands in.
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

    const LocalRowFonts fonts = LocalRowFonts::from(option.font);
    const bool selected = option.state & QStyle::State_Selected;
    const QColor primary = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    QColor secondary = selected ? primary : secondaryTextColor(option.palette);
    const QRect inner = option.rect.adjusted(8, 4, -8, -4);

    const int iconSize = QFontMetrics(fonts.title2).height();
    const QRect iconRect(inner.left(), inner.center().y() - iconSize / 2, iconSize, iconSize);
    // The painter is shared with the view's other rows, so whatever is changed from here on is
    // undone by the restore at the end.
    painter->save();
    PelmarIcons::icon(QStringLiteral("person.crop.circle.fill"))
        .paint(painter, iconRect, Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal);
    // QRect::right() is the last pixel inside the rectangle, so 1 steps past it and 10 is the gap.
    // An icon at left 8 with width 20 has right() 27, and the text starts at 38.
    const int textLeft = iconRect.right() + 1 + 10;
    const QRect textRect(textLeft, inner.top(), inner.right() - textLeft, inner.height());
    const int nameHeight = QFontMetrics(fonts.body).height();
    // Name, gap and address are centred as one block: with line heights of 16 and 13 the total is
    // 31, and in a text area 40 high the block starts 4 pixels down.
    const int total = nameHeight + 2 + QFontMetrics(fonts.caption).height();
    int y = textRect.top() + (textRect.height() - total) / 2;
    y += drawLine(*painter, QRect(textRect.left(), y, textRect.width(), nameHeight), fonts.body, primary,
                  index.data(ContactsListModel::ShownNameRole).toString());
    y += 2;
    drawLine(*painter, QRect(textRect.left(), y, textRect.width(), 0), fonts.caption, secondary,
             index.data(ContactsListModel::EmailRole).toString());
    painter->restore();
}

// Takes the taller of the two text lines and the icon, then adds 8 for paint's top and bottom
// margins and 4 of extra air. With line heights of 16 and 13 and an icon of 20 that is 31 + 12 =
// 43. The index is ignored, so rows in one font share one height; the list's uniform item sizes
// depend on this.
QSize ContactRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const LocalRowFonts fonts = LocalRowFonts::from(option.font);
    const int text = QFontMetrics(fonts.body).height() + 2 + QFontMetrics(fonts.caption).height();
    return QSize(200, qMax(text, QFontMetrics(fonts.title2).height()) + 8 + 4);
}

// Builds a fixed-size form whose "Add" button follows the e-mail field alone; the name may stay
// empty.
AddContactView::AddContactView(MailStore &store, QWidget *parent) : QDialog(parent), m_store(store)
{
    setObjectName(QStringLiteral("addContactSheet"));
    setWindowTitle(QStringLiteral("New Contact"));
    setFixedSize(430, 250);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    auto *title = new QLabel(QStringLiteral("New Contact"), this);
    QFont titleFont = LocalRowFonts::from(font()).title2;
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    column->addWidget(title);

    auto *form = new QFormLayout();
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("contactNameField"));
    m_name->setPlaceholderText(QStringLiteral("Name"));
    m_email = new QLineEdit(this);
    m_email->setObjectName(QStringLiteral("contactEmailField"));
    m_email->setPlaceholderText(QStringLiteral("Email"));
    form->addRow(QStringLiteral("Name"), m_name);
    form->addRow(QStringLiteral("Email"), m_email);
    column->addLayout(form);
    column->addStretch();

    auto *buttons = new QHBoxLayout();
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelAddContact"));
    // An auto-default button in a dialog takes over the default role while it has focus; switching
    // this off keeps Enter with "Add".
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_add = new QPushButton(QStringLiteral("Add"), this);
    m_add->setObjectName(QStringLiteral("addContactButton"));
    m_add->setDefault(true);
    // textChanged does not fire for the initial empty text, so the starting state has to be set by
    // hand.
    m_add->setEnabled(false);
    connect(m_add, &QPushButton::clicked, this, &AddContactView::add);
    connect(m_email, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_add->setEnabled(AddContactModel::canAdd(text)); });
    buttons->addWidget(cancel);
    buttons->addWidget(m_add);
    column->addLayout(buttons);
}

// Checks the text again rather than relying on the button's state. When the store does not take
// the contact, the sheet stays open with the typed text still in its fields.
void AddContactView::add()
{
    if (!AddContactModel::canAdd(m_email->text()))
        return;
    if (AddContactModel::add(m_store, m_name->text(), m_email->text()))
        accept();
}

// Wires the widgets, the model and the store together, then brings page and selection up to date
// once. The order matters: the list needs its model before its selection model can be connected.
ContactsView::ContactsView(MailStore &store, QWidget *parent) : QWidget(parent), m_store(store), m_model(store)
{
    setObjectName(QStringLiteral("contactsView"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(8);
    auto *glass = new QLabel(header);
    const int iconSize = fontMetrics().height();
    // The icon's Disabled mode gives a muted glyph, while the label itself stays enabled.
    glass->setPixmap(PelmarIcons::icon(QStringLiteral("magnifyingglass")).pixmap(iconSize, iconSize, QIcon::Disabled));
    row->addWidget(glass);
    m_search = new QLineEdit(header);
    m_search->setObjectName(QStringLiteral("contactsSearchField"));
    m_search->setPlaceholderText(QStringLiteral("Search contacts"));
    m_search->setFrame(false);
    row->addWidget(m_search, 1);
    m_clear = new QToolButton(header);
    m_clear->setObjectName(QStringLiteral("contactsClearSearch"));
    m_clear->setAutoRaise(true);
    m_clear->setIcon(PelmarIcons::icon(QStringLiteral("xmark.circle.fill")));
    m_clear->setToolTip(QStringLiteral("Clear search"));
    m_clear->setVisible(false);
    // Clearing goes through the field, so the textChanged handler below also hides this button and
    // resets the model's filter.
    connect(m_clear, &QToolButton::clicked, m_search, [this] { m_search->setText(QString()); });
    row->addWidget(m_clear);
    m_newContact = new QPushButton(PelmarIcons::icon(QStringLiteral("person.badge.plus")), QStringLiteral("New Contact"),
                                   header);
    m_newContact->setObjectName(QStringLiteral("newContactButton"));
    m_newContact->setDefault(false);
    m_newContact->setAutoDefault(false);
    connect(m_newContact, &QPushButton::clicked, this, [this] { setAddingContact(true); });
    row->addWidget(m_newContact);
    column->addWidget(header);

    auto *hintBox = new QWidget(this);
    auto *hintLayout = new QVBoxLayout(hintBox);
    hintLayout->setContentsMargins(14, 0, 14, 10);
    hintLayout->addWidget(new ContextualHintBanner(PelmarHint::contacts, store.defaults(), hintBox));
    column->addWidget(hintBox);
    column->addWidget(divider(this));

    m_content = new QStackedWidget(this);
    m_noAccount = new ContentUnavailableView(QStringLiteral("No Account Selected"), QStringLiteral("person.2"), QString(),
                                             m_content);
    m_noAccount->setObjectName(QStringLiteral("contactsNoAccount"));
    m_noContacts = new ContentUnavailableView(
        QStringLiteral("No Contacts Yet"), QStringLiteral("person.crop.circle.badge.questionmark"),
        QStringLiteral("Contacts appear automatically from this account\u2019s recent correspondence."), m_content);
    m_noContacts->setObjectName(QStringLiteral("contactsEmpty"));
    m_noMatches = new ContentUnavailableView(QStringLiteral("No Matching Contacts"),
                                             QStringLiteral("person.crop.circle.badge.questionmark"),
                                             QStringLiteral("Try searching for a different name or email address."),
                                             m_content);
    m_noMatches->setObjectName(QStringLiteral("contactsNoMatches"));
    m_list = new QListView(m_content);
    m_list->setObjectName(QStringLiteral("contactsList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setModel(&m_model);
    // setItemDelegate does not take ownership; the list as parent is what deletes the delegate.
    m_list->setItemDelegate(new ContactRowDelegate(m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setUniformItemSizes(true);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->viewport()->setAutoFillBackground(false);
    // The casts give the braced list one element type, which the loop needs. The order of the
    // pages has no meaning, since refresh() selects them by pointer.
    for (QWidget *page : {static_cast<QWidget *>(m_noAccount), static_cast<QWidget *>(m_noContacts),
                          static_cast<QWidget *>(m_noMatches), static_cast<QWidget *>(m_list)})
        m_content->addWidget(page);
    column->addWidget(m_content, 1);

    // The button looks at the raw text, so a single blank already makes it visible.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_clear->setVisible(!text.isEmpty());
        m_model.setSearchText(text);
    });
    connect(&m_model, &ContactsListModel::contentChanged, this, &ContactsView::refresh);
    // A model reset makes the view drop its selection, so it is restored from the store's id. Qt
    // calls slots in the order of connection, and the view connected itself in setModel, so its
    // own reset is over by then.
    connect(&m_model, &QAbstractItemModel::modelReset, this, &ContactsView::selectFromStore);
    connect(&store, &MailStore::selectedContactIDChanged, this, &ContactsView::selectFromStore);
    // setModel installs a new selection model, so this connection must come after it. An invalid
    // current index is ignored: when a search hides the selected contact, the store keeps its id,
    // and the row can be selected again once the filter lets it through.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &current) {
        if (m_syncingSelection || !current.isValid())
            return;
        const std::optional<MailContact> contact = m_model.contactAt(current.row());
        if (contact && m_store.selectedContactID() != contact->id())
            m_store.setSelectedContactID(contact->id());
    });
    // The position is in viewport coordinates, which is why both indexAt and the mapping to the
    // screen go through the viewport. A click below the last row has no index and opens no menu.
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        const QModelIndex index = m_list->indexAt(pos);
        if (!index.isValid())
            return;
        if (QMenu *menu = contextMenuForRow(index.row()))
            menu->popup(m_list->viewport()->mapToGlobal(pos));
    });
    for (auto signal : {&MailStore::selectedAccountIDChanged, &MailStore::accountsChanged})
        connect(&store, signal, this, [this] { emit navigationTitleChanged(navigationTitle()); });

    // The sheet is driven by state: the first function names it while the flag is up, the second
    // builds the dialog, and the last lowers the flag. Were the flag left up,
    // setAddingContact(true) would return early and the button could not open the sheet again.
    m_addSheet = new WindowSheet(
        this,
        [this]() -> std::optional<QString> {
            return m_isAddingContact ? std::optional<QString>(QStringLiteral("addContact")) : std::nullopt;
        },
        [this](QWidget *anchor) -> QDialog * { return new AddContactView(m_store, anchor); },
        [this] { m_isAddingContact = false; });

    // The signals connected above report later changes only, so the state found at construction is
    // applied here.
    refresh();
    selectFromStore();
}

ContactsView::~ContactsView() = default;

QString ContactsView::navigationTitle() const
{
    return ContactsListModel::navigationTitle(m_store);
}

// The flag is written before sync(), because the sheet learns from that flag whether it should be
// open.
void ContactsView::setAddingContact(bool adding)
{
    if (m_isAddingContact == adding)
        return;
    m_isAddingContact = adding;
    m_addSheet->sync();
}

// Returns null for a row without a contact, which callers have to check.
QMenu *ContactsView::contextMenuForRow(int row)
{
    const std::optional<MailContact> contact = m_model.contactAt(row);
    if (!contact)
        return nullptr;
    // The menu outlives this call and the list may be reloaded while it is open. Its actions
    // therefore hold their own copy of the contact, not a row number or a pointer into the model.
    const MailContact shown = *contact;
    return makeRowMenu(m_list, {
                                   {QStringLiteral("Copy Email"), false, [this, shown] { copyEmail(shown); }},
                                   {},
                                   {QStringLiteral("Remove Contact"), true, [this, shown] { m_store.removeContact(shown); }},
                               });
}

void ContactsView::copyEmail(const MailContact &contact)
{
    // A fresh MIME payload replaces everything on the clipboard, so only plain text remains.
    auto *data = new QMimeData();
    data->setText(contact.email);
    // The clipboard takes ownership of the payload, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
}

// Maps the model's content state to a page. The switch has no default, so compilers that check
// enum switches can point out a new state without a page.
void ContactsView::refresh()
{
    switch (m_model.content()) {
    case ContactsListModel::Content::noAccount:
        m_content->setCurrentWidget(m_noAccount);
        break;
    case ContactsListModel::Content::list:
        m_content->setCurrentWidget(m_list);
        break;
    case ContactsListModel::Content::noContacts:
        m_content->setCurrentWidget(m_noContacts);
        break;
    case ContactsListModel::Content::noMatches:
        m_content->setCurrentWidget(m_noMatches);
        break;
    }
}

// Brings the list in line with the store's selected contact; a negative row, for instance when the
// search hides that contact, clears the selection. The selection model signals synchronously, so
// the flag must be up during the change, or the currentChanged handler would treat it as the
// user's choice.
void ContactsView::selectFromStore()
{
    const int row = m_model.rowOf(m_store.selectedContactID());
    m_syncingSelection = true;
    if (row < 0)
        m_list->selectionModel()->clear();
    else
        m_list->selectionModel()->setCurrentIndex(m_model.index(row), QItemSelectionModel::ClearAndSelect);
    m_syncingSelection = false;
}

} // namespace pelmar
