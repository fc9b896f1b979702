// The message list widget: binds the list's logic and row model to real widgets.
#include "views/list/InboxView.h"

#include "views/list/MessageListModel.h"
#include "views/list/MessageRowDelegate.h"
#include "views/rows/MessageListRoles.h"
#include "views/rows/MessageRowContent.h"
#include "views/shell/BusyIndicator.h"
#include "views/shell/ContextualHintBanner.h"
#include "views/shell/Shell.h"
#include "views/shell/PelmarPill.h"

#include "stores/MailStore.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace pelmar {

namespace {

// Builds the message list column and keeps its widgets in step with InboxModel and MailStore. The
// constructor creates the widgets once and wires them. User input goes to the model as method
// calls, and change signals come back to refresh(), which reads the whole state again and sets
// visibility, text and the current page. Selection runs on its own two-way path between the list
// view and the store, with m_applyingStoreSelection stopping one direction from echoing into the
// other. Showing and hiding the widget switches the model active and inactive, and resizing
// chooses between wide and compact filter pills.
QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    QPalette palette = line->palette();
    QColor color = palette.color(QPalette::WindowText);
    // The product is 0.075, which comes out as 19 of 255. The name must be HexArgb, because the
    // plain form would drop the alpha and draw a solid line.
    color.setAlphaF(0.5 * 0.15);
    line->setStyleSheet(QStringLiteral("background-color: %1; border: none;").arg(color.name(QColor::HexArgb)));
    return line;
}

// The size is relative to the inherited font, so 10 points become 8.5. Plain text matters because
// one of these labels shows an error string from the store, and any markup in it must appear
// literally.
QLabel *captionLabel(QWidget *parent, const QString &objectName)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    return label;
}

// The stretches on both sides keep the indicator and its text centred. A caller that changes the
// text later passes label to receive the inner QLabel; with fixed text it can stay null.
QWidget *progressLine(QWidget *parent, const QString &text, const QString &objectName, QLabel **label = nullptr)
{
    auto *box = new QWidget(parent);
    box->setObjectName(objectName);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);
    row->addStretch();
    row->addWidget(new BusyIndicator(box));
    auto *title = new QLabel(text, box);
    title->setTextFormat(Qt::PlainText);
    row->addWidget(title);
    row->addStretch();
    if (label)
        *label = title;
    return box;
}

} // namespace

// ---- NavigationButton -----------------------------------------------------------------

NavigationButton::NavigationButton(const QString &symbol, QWidget *parent) : QAbstractButton(parent), m_symbol(symbol)
{
    setCursor(Qt::PointingHandCursor);
    // Clicking an arrow leaves the keyboard focus where it was, for example in the search field or
    // the list.
    setFocusPolicy(Qt::NoFocus);
}

// updateControlsForm() adds this width twice when it measures the row, so a different size here
// also moves the point where the pills turn compact.
QSize NavigationButton::sizeHint() const { return {27, 28}; }

// QAbstractButton draws nothing itself, so the whole look is made here. A disabled button differs
// only in opacity: the tile drops to 0.55 and the arrow to 0.4.
void NavigationButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal fillOpacity = isEnabled() ? 1.0 : 0.55;
    const qreal symbolOpacity = isEnabled() ? 1.0 : 0.4;
    QPainterPath tile;
    tile.addRoundedRect(QRectF(rect()), 7, 7);
    painter.fillPath(tile, PelmarTheme::withOpacity(QColor::fromRgbF(0.65, 0.84, 1.0), fillOpacity));
    // The arrow is drawn as text in the 14-point bold face so it takes the tile's colour.
    QFont font = this->font();
    // A pixel size keeps the arrow in proportion to the tile, whose size hint is in pixels too,
    // whatever the system font size is.
    font.setPixelSize(14);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(PelmarTheme::withOpacity(QColor::fromRgbF(0.08, 0.25, 0.43), symbolOpacity));
    // Only the exact string "arrow.up" gives the up arrow; any other symbol is drawn as the down
    // arrow.
    painter.drawText(rect(), Qt::AlignCenter,
                     m_symbol == QLatin1String("arrow.up") ? QStringLiteral("\u2191") : QStringLiteral("\u2193"));
}

// ---- InboxView ------------------------------------------------------------------------

InboxView::InboxView(MailStore &store, QWidget *parent) : QWidget(parent), m_store(store), m_model(store)
{
    setObjectName(QStringLiteral("inboxView"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget(this);
    auto *headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(14, 14, 14, 14);
    headerColumn->setSpacing(10);
    headerColumn->addWidget(buildSearchRow());
    // This row is created without a parent; adding it to the header's layout gives it one, and
    // with it an owner.
    headerColumn->addWidget(buildControlsRow());
    auto *counts = new QHBoxLayout();
    counts->setSpacing(8);
    m_selectedCount = captionLabel(header, QStringLiteral("selectedCountLabel"));
    // The font is taken from the finished caption label, so the heavier weight is added to the
    // reduced size instead of replacing it.
    QFont semibold = m_selectedCount->font();
    semibold.setWeight(QFont::DemiBold);
    m_selectedCount->setFont(semibold);
    m_count = captionLabel(header, QStringLiteral("countLabel"));
    counts->addWidget(m_selectedCount);
    counts->addWidget(m_count);
    counts->addStretch();
    headerColumn->addLayout(counts);
    column->addWidget(header);

    auto *hintBox = new QWidget(this);
    hintBox->setObjectName(QStringLiteral("listHint"));
    auto *hintLayout = new QVBoxLayout(hintBox);
    hintLayout->setContentsMargins(14, 0, 14, 10);
    hintLayout->addWidget(new ContextualHintBanner(
        {PelmarHint::messageSelection, PelmarHint::search, PelmarHint::messageNavigation}, store.defaults(), hintBox));
    m_hint = hintBox;
    column->addWidget(m_hint);
    column->addWidget(divider(this));

    // One page shows at a time, chosen by refresh(). Three pages are added here; the page for an
    // empty list is created the first time it is needed.
    m_content = new QStackedWidget(this);
    m_noAccount = new ContentUnavailableView(QStringLiteral("No Account Selected"), QStringLiteral("tray"), QString(),
                                             m_content);
    m_noAccount->setObjectName(QStringLiteral("noAccountView"));
    // The text starts empty and is filled through m_loadingLabel each time refresh() shows this
    // page.
    m_loading = progressLine(m_content, QString(), QStringLiteral("mailboxLoading"), &m_loadingLabel);
    m_listView = new QListView(m_content);
    m_listView->setObjectName(QStringLiteral("messageList"));
    m_listView->setFrameShape(QFrame::NoFrame);
    m_listView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Every row of one list is equally tall (the account line shows on all rows or none),
    // so the view need not measure ten thousand rows after each change.
    m_listView->setUniformItemSizes(true);
    m_listView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_listView->setMouseTracking(true);
    // With this policy the view emits customContextMenuRequested instead of handling the menu
    // itself, and showContextMenu() answers it.
    m_listView->setContextMenuPolicy(Qt::CustomContextMenu);
    m_listView->viewport()->setAutoFillBackground(false);
    m_list = new MessageListModel(m_model, this);
    // setModel() gives the view a new selection model, so the selectionChanged connection further
    // down has to be made after this line. It also links the view to the model's row signals
    // before this class does, so the view has handled a row change by the time the selection is
    // synced.
    m_listView->setModel(m_list);
    // The view does not take ownership in setItemDelegate(); the parent passed here is what frees
    // the delegate.
    m_delegate = new MessageRowDelegate(m_listView);
    m_listView->setItemDelegate(m_delegate);
    m_content->addWidget(m_noAccount);
    m_content->addWidget(m_loading);
    m_content->addWidget(m_listView);
    // The stretch factor gives spare height to the content area, so the blocks under it keep their
    // natural height.
    column->addWidget(m_content, 1);

    m_unreadFailure = new QWidget(this);
    m_unreadFailure->setObjectName(QStringLiteral("unreadFailure"));
    auto *failure = new QVBoxLayout(m_unreadFailure);
    failure->setContentsMargins(8, 8, 8, 8);
    m_unreadError = captionLabel(m_unreadFailure, QStringLiteral("unreadErrorLabel"));
    m_unreadError->setWordWrap(true);
    auto *retry = new QPushButton(QStringLiteral("Retry unread messages"), m_unreadFailure);
    retry->setObjectName(QStringLiteral("retryUnreadButton"));
    connect(retry, &QPushButton::clicked, this, [this] { m_model.retryUnread(); });
    failure->addWidget(m_unreadError);
    failure->addWidget(retry, 0, Qt::AlignLeft);
    column->addWidget(m_unreadFailure);
    m_unreadProgress = progressLine(this, QStringLiteral("Loading unread messages…"), QStringLiteral("unreadProgress"));
    column->addWidget(m_unreadProgress);
    m_paging = buildPagingBlock();
    column->addWidget(m_paging);

    // Both directions of the selection: the view's clicks go to the store; the store's
    // set is mirrored into the view whenever it or the rows change.
    connect(m_listView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selectionChangedByUser(); });
    // The selected set and the focused message change through separate signals, and
    // syncSelectionFromStore() reads both, so either one has to trigger it.
    connect(&store, &MailStore::selectedMessageIDsChanged, this, [this] { syncSelectionFromStore(); });
    connect(&store, &MailStore::selectedMessageIDChanged, this, [this] { syncSelectionFromStore(); });
    // A message can be selected in the store before it has a row. Syncing after an insertion
    // highlights it as soon as the row exists.
    connect(m_list, &QAbstractItemModel::rowsInserted, this, [this] { syncSelectionFromStore(); });
    connect(m_list, &QAbstractItemModel::rowsMoved, this, [this] { syncSelectionFromStore(); });
    connect(m_list, &QAbstractItemModel::rowsRemoved, this, [this] { syncSelectionFromStore(); });
    connect(m_delegate, &MessageRowDelegate::markReadRequested, this, [this](const QModelIndex &index) {
        m_model.markRead(index.data(MessageRole).value<MailMessage>());
    });
    connect(m_listView, &QListView::customContextMenuRequested, this, &InboxView::showContextMenu);

    // These shortcuts make the same model calls as the arrow buttons. The key sequences are
    // written out again in the button tooltips, so change both together.
    addWindowShortcut(this, QKeySequence(Qt::ALT | Qt::Key_Up), [this] { m_model.moveSelection(-1); });
    addWindowShortcut(this, QKeySequence(Qt::ALT | Qt::Key_Down), [this] { m_model.moveSelection(1); });
    // The shortcut sets only the model's focus state; the searchFocusChanged handler below moves
    // the real keyboard focus.
    addWindowShortcut(this, QKeySequence(Qt::CTRL | Qt::Key_F), [this] { m_model.setSearchFocused(true); });

    connect(&m_model, &InboxModel::changed, this, &InboxView::refresh);
    connect(&m_model, &InboxModel::filterChanged, this, &InboxView::refresh);
    // While the user types, the field already holds the model's text. The comparison avoids a
    // needless setText(), which would send the cursor to the end in the middle of an edit.
    connect(&m_model, &InboxModel::searchTextChanged, this, [this] {
        if (m_searchField->text() != m_model.searchText())
            m_searchField->setText(m_model.searchText());
        refresh();
    });
    // Focus is given up only if the search field holds it, so leaving search never takes the focus
    // from another widget.
    connect(&m_model, &InboxModel::searchFocusChanged, this, [this] {
        if (m_model.isSearchFocused())
            m_searchField->setFocus(Qt::ShortcutFocusReason);
        else if (m_searchField->hasFocus())
            m_searchField->clearFocus();
    });
    // The title comes from the store's inboxTitle(), so each of these changes announces it again,
    // even if the text turns out the same. The signals can share one list because their member
    // pointers have the same type.
    for (auto signal : {&MailStore::isUnifiedInboxSelectedChanged, &MailStore::selectedAccountIDChanged,
                        &MailStore::selectedMailboxChanged, &MailStore::selectedUserLabelNameChanged,
                        &MailStore::selectedSendingIdentityChanged, &MailStore::accountsChanged})
        connect(&store, signal, this, [this] { emit navigationTitleChanged(navigationTitle()); });
    // No change signal has arrived yet, so the first state is pulled by hand. The selection
    // follows separately because refresh() does not touch it.
    refresh();
    syncSelectionFromStore();
}

InboxView::~InboxView() = default;

QString InboxView::navigationTitle() const { return m_store.inboxTitle(); }

// The controls here only call into m_model. Whether the clear button, the search button and the
// progress indicator show is left to refresh().
QWidget *InboxView::buildSearchRow()
{
    auto *content = new QWidget();
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(11, 9, 11, 9);
    row->setSpacing(7);
    auto *glass = new QLabel(content);
    glass->setPixmap(PelmarIcons::icon(QStringLiteral("magnifyingglass")).pixmap(16, 16, QIcon::Disabled));
    row->addWidget(glass);

    m_searchField = new QLineEdit(content);
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setFrame(false);
    m_searchField->setAttribute(Qt::WA_MacShowFocusRect, false);
    // textEdited fires for the user's edits but not for setText(), so text that refresh() writes
    // into the field is not sent back to the model.
    connect(m_searchField, &QLineEdit::textEdited, this, [this](const QString &text) { m_model.setSearchText(text); });
    connect(m_searchField, &QLineEdit::returnPressed, this, [this] { m_model.performSearch(); });
    m_searchField->installEventFilter(this);
    row->addWidget(m_searchField, 1);

    m_operatorMenu = new QToolButton(content);
    m_operatorMenu->setObjectName(QStringLiteral("searchOperatorsButton"));
    m_operatorMenu->setAutoRaise(true);
    m_operatorMenu->setIcon(PelmarIcons::icon(QStringLiteral("slider.horizontal.3")));
    m_operatorMenu->setToolTip(QStringLiteral("Add mail search operators"));
    m_operatorMenu->setPopupMode(QToolButton::InstantPopup);
    // QToolButton::setMenu() does not take ownership, so the menu gets the button as its parent.
    auto *menu = new QMenu(m_operatorMenu);
    menu->setObjectName(QStringLiteral("searchOperatorsMenu"));
    // An entry with an empty title stands for a separator. The handler captures a copy of text,
    // because it runs long after the loop variable is gone.
    for (const auto &[title, text] : InboxModel::searchOperators()) {
        if (title.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(title);
        connect(action, &QAction::triggered, this, [this, text] { m_model.appendSearchOperator(text); });
    }
    m_operatorMenu->setMenu(menu);
    row->addWidget(m_operatorMenu);

    m_clearButton = new QToolButton(content);
    m_clearButton->setObjectName(QStringLiteral("clearSearchButton"));
    m_clearButton->setAutoRaise(true);
    m_clearButton->setIcon(PelmarIcons::icon(QStringLiteral("xmark.circle.fill")));
    m_clearButton->setToolTip(QStringLiteral("Clear search"));
    connect(m_clearButton, &QToolButton::clicked, this, [this] { m_model.clearSearchField(); });
    row->addWidget(m_clearButton);

    m_searchButton = new QPushButton(QStringLiteral("Search"), content);
    m_searchButton->setObjectName(QStringLiteral("searchButton"));
    QFont semibold = m_searchButton->font();
    semibold.setWeight(QFont::DemiBold);
    m_searchButton->setFont(semibold);
    connect(m_searchButton, &QPushButton::clicked, this, [this] { m_model.performSearch(); });
    row->addWidget(m_searchButton);
    m_searchProgress = new BusyIndicator(content);
    m_searchProgress->setObjectName(QStringLiteral("searchProgress"));
    row->addWidget(m_searchProgress);
    return pelmarGlass(content, 12, true);
}

// The pills start with symbols, the wide form, which matches m_compact being false. m_controls is
// kept as a member because updateControlsForm() later swaps pills inside its layout.
QWidget *InboxView::buildControlsRow()
{
    m_controls = new QWidget();
    auto *row = new QHBoxLayout(m_controls);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_allPill = new PelmarPill(QStringLiteral("All Mail"), QStringLiteral("tray.full"), true, m_controls);
    m_allPill->setObjectName(QStringLiteral("allMailPill"));
    // The direct refresh() puts both pills back to the model's filter even when the click did not
    // change it. updateControlsForm() repeats this handler for the pills it creates, so edit both
    // places.
    connect(m_allPill, &QAbstractButton::clicked, this, [this] {
        m_model.chooseAllMail();
        refresh();
    });
    m_unreadPill = new PelmarPill(QStringLiteral("Unread"), QStringLiteral("envelope.badge"), false, m_controls);
    m_unreadPill->setObjectName(QStringLiteral("unreadPill"));
    m_unreadPill->setToolTip(QStringLiteral("Show all unread messages in this inbox"));
    connect(m_unreadPill, &QAbstractButton::clicked, this, [this] {
        m_model.chooseUnread();
        refresh();
    });
    row->addWidget(m_allPill);
    row->addWidget(m_unreadPill);

    auto *navigation = new QHBoxLayout();
    // This gap of 3 and the row's spacing of 6 appear again as plain numbers in the width sum of
    // updateControlsForm(); they have to stay equal.
    navigation->setSpacing(3);
    m_previous = new NavigationButton(QStringLiteral("arrow.up"), m_controls);
    m_previous->setObjectName(QStringLiteral("previousEmailButton"));
    m_previous->setToolTip(QStringLiteral("Previous email (%1)").arg(nativeShortcutText(QKeySequence(Qt::ALT | Qt::Key_Up))));
    m_previous->setAccessibleName(QStringLiteral("Previous email"));
    connect(m_previous, &QAbstractButton::clicked, this, [this] { m_model.moveSelection(-1); });
    m_next = new NavigationButton(QStringLiteral("arrow.down"), m_controls);
    m_next->setObjectName(QStringLiteral("nextEmailButton"));
    m_next->setToolTip(QStringLiteral("Next email (%1)").arg(nativeShortcutText(QKeySequence(Qt::ALT | Qt::Key_Down))));
    m_next->setAccessibleName(QStringLiteral("Next email"));
    connect(m_next, &QAbstractButton::clicked, this, [this] { m_model.moveSelection(1); });
    navigation->addWidget(m_previous);
    navigation->addWidget(m_next);
    row->addLayout(navigation);

    m_compose = new QPushButton(QStringLiteral("Compose"), m_controls);
    m_compose->setObjectName(QStringLiteral("composeButton"));
    m_compose->setCursor(Qt::PointingHandCursor);
    // The tooltip only names the shortcut. The constructor of this class binds Alt+Up, Alt+Down
    // and Ctrl+F, not this one.
    m_compose->setToolTip(QStringLiteral("Compose a new message (%1)")
                              .arg(nativeShortcutText(QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_N))));
    connect(m_compose, &QPushButton::clicked, this, [this] { m_model.compose(); });
    row->addWidget(m_compose);
    row->addStretch();
    return m_controls;
}

// The button has no text of its own: a layout inside it holds the indicator and a label, so both
// can be shown side by side and centred.
QWidget *InboxView::buildPagingBlock()
{
    auto *block = new QWidget(this);
    block->setObjectName(QStringLiteral("pagingBlock"));
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(divider(block));
    m_pagingButton = new QPushButton(block);
    m_pagingButton->setObjectName(QStringLiteral("loadOlderMailButton"));
    m_pagingButton->setFlat(true);
    m_pagingButton->setCursor(Qt::PointingHandCursor);
    auto *label = new QHBoxLayout(m_pagingButton);
    label->setContentsMargins(0, 9, 0, 9);
    label->setSpacing(8);
    label->addStretch();
    m_pagingProgress = new BusyIndicator(m_pagingButton);
    label->addWidget(m_pagingProgress);
    auto *title = new QLabel(m_pagingButton);
    title->setObjectName(QStringLiteral("loadOlderMailLabel"));
    // The label lies on top of the button and would otherwise take the mouse events; this lets
    // them reach the button.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont semibold = title->font();
    semibold.setWeight(QFont::DemiBold);
    title->setFont(semibold);
    label->addWidget(title);
    label->addStretch();
    // QPushButton works out its size from its own text and icon and ignores the inner layout. The
    // 18 is the two vertical margins of 9, so a label 17 high gives a button at least 35 high.
    m_pagingButton->setMinimumHeight(title->sizeHint().height() + 18);
    connect(m_pagingButton, &QPushButton::clicked, this, [this] { m_model.loadOlderMail(); });
    column->addWidget(m_pagingButton);
    return block;
}

// Everything is read again on each call, so any signal or handler may call this without saying
// what changed. The parts that are costly or disruptive to set again, namely the search text, the
// compose style and the empty page, are compared first.
void InboxView::refresh()
{
    const QColor accent = accentColor(this);
    m_delegate->setAccentColor(accent);

    // Search row.
    m_searchField->setPlaceholderText(m_model.searchPlaceholder());
    if (m_searchField->text() != m_model.searchText())
        m_searchField->setText(m_model.searchText());
    m_clearButton->setVisible(!m_model.searchText().isEmpty());
    const bool searching = m_store.isSearching();
    // The button and the indicator take turns: exactly one of them is set visible, depending on
    // whether a search is running.
    m_searchButton->setVisible(!searching);
    m_searchProgress->setVisible(searching);
    m_searchButton->setEnabled(m_model.canSearch());

    // Controls row.
    m_allPill->setSelected(m_model.filter() == InboxFilter::all);
    m_unreadPill->setSelected(m_model.filter() == InboxFilter::unread);
    m_unreadPill->setVisible(m_model.showsUnreadPill());
    m_previous->setEnabled(m_model.canMoveSelection(-1));
    m_next->setEnabled(m_model.canMoveSelection(1));
    const bool canCompose = m_model.canCompose();
    m_compose->setEnabled(canCompose);
    const QColor green = QColor::fromRgbF(0.10, 0.43, 0.23, canCompose ? 1.0 : 0.45);
    const QColor white = QColor::fromRgbF(1, 1, 1, canCompose ? 1.0 : 0.45);
    const QString composeStyle = QStringLiteral("QPushButton { background-color: %1; color: %2; border: none;"
                                                " border-radius: 12px; padding: 6px 10px; font-weight: 600; }")
                                     .arg(green.name(QColor::HexArgb), white.name(QColor::HexArgb));
    // Restyling re-polishes the button; do it only when the look changes.
    if (m_compose->styleSheet() != composeStyle)
        m_compose->setStyleSheet(composeStyle);

    // Counts line.
    const auto selected = m_model.selectedCountText();
    // Having no count text hides the label altogether, so the total count moves to the left edge
    // of the line.
    m_selectedCount->setVisible(selected.has_value());
    m_selectedCount->setText(selected.value_or(QString()));
    // The accent colour is read on each refresh, so the palette is written again here to follow a
    // change of it.
    QPalette accentPalette = m_selectedCount->palette();
    accentPalette.setColor(QPalette::WindowText, accent);
    m_selectedCount->setPalette(accentPalette);
    m_count->setText(m_model.countText());
    m_count->setForegroundRole(QPalette::PlaceholderText);

    // Content area.
    const InboxModel::Content content = m_model.content();
    m_hint->setVisible(content == InboxModel::Content::list);
    switch (content) {
    case InboxModel::Content::noAccount:
        m_content->setCurrentWidget(m_noAccount);
        break;
    case InboxModel::Content::loading:
        m_loadingLabel->setText(m_model.loadingText());
        m_content->setCurrentWidget(m_loading);
        break;
    case InboxModel::Content::list:
        m_content->setCurrentWidget(m_listView);
        break;
    case InboxModel::Content::empty: {
        // Title and symbol together identify the page. While both stay the same the existing
        // widget is reused, so repeated refreshes do not rebuild it.
        const QString key = m_model.emptyTitle() + QLatin1Char('|') + m_model.emptySymbol();
        if (!m_empty || key != m_emptyKey) {
            auto *replacement = new ContentUnavailableView(m_model.emptyTitle(), m_model.emptySymbol(), QString(), m_content);
            replacement->setObjectName(QStringLiteral("emptyListView"));
            m_content->addWidget(replacement);
            if (m_empty) {
                // deleteLater() leaves the old page alive until the event loop runs. Clearing its
                // name makes a lookup of "emptyListView" find the replacement and not the page on
                // its way out.
                m_empty->setObjectName(QString());
                // removeWidget() only takes the page out of the stack; it does not delete it,
                // hence the separate deleteLater().
                m_content->removeWidget(m_empty);
                m_empty->deleteLater();
            }
            m_empty = replacement;
            m_emptyKey = key;
        }
        m_content->setCurrentWidget(m_empty);
        break;
    }
    }

    // Blocks under the rows.
    m_unreadFailure->setVisible(m_model.showsUnreadFailure());
    m_unreadError->setText(m_store.unreadLoadError().value_or(QString()));
    m_unreadProgress->setVisible(m_model.showsUnreadProgress());
    m_paging->setVisible(m_model.showsPagingBlock());
    const bool loadingMore = m_store.isLoadingMore();
    m_pagingProgress->setVisible(loadingMore);
    // While a page of older mail is loading the button cannot be clicked, so it cannot start a
    // second request.
    m_pagingButton->setEnabled(!loadingMore);
    // The label is not a member and is found by its object name, which must match the one set in
    // buildPagingBlock(). After a rename on one side the text would silently stay empty.
    if (auto *title = m_pagingButton->findChild<QLabel *>(QStringLiteral("loadOlderMailLabel"))) {
        title->setText(loadingMore ? QStringLiteral("Loading older mail…") : QStringLiteral("Load Older Mail"));
        QPalette palette = title->palette();
        palette.setColor(QPalette::WindowText, accent);
        title->setPalette(palette);
    }
    // The delegate may have a new accent colour, which no model signal reports, so the visible
    // rows are repainted explicitly.
    m_listView->viewport()->update();
}

void InboxView::syncSelectionFromStore()
{
    const QSet<MessageKey> &selected = m_store.selectedMessageIDs();
    QItemSelection selection;
    for (const MessageKey &id : selected) {
        // A selected message without a row gives a negative number and is skipped here; the
        // store's own set is left as it is.
        const int row = m_list->rowOf(id);
        if (row >= 0)
            selection.select(m_list->index(row), m_list->index(row));
    }
    // select() emits selectionChanged at once. Without the flag, a store set of three messages
    // with only two rows would come back through selectionChangedByUser() as two, and the third
    // would be lost.
    m_applyingStoreSelection = true;
    m_listView->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    // The store changes the selected set before it moves the focus: a focus outside the
    // new set is the one being left, and making it current would scroll the list to it.
    const auto &focused = m_store.selectedMessageID();
    // With focus A, a selected set of {B} gives -1 and the current row is left alone, while {A, B}
    // or an empty set gives the row of A.
    const int row = focused && (selected.isEmpty() || selected.contains(*focused)) ? m_list->rowOf(*focused) : -1;
    if (row >= 0) {
        const QModelIndex index = m_list->index(row);
        // NoUpdate moves only the current index. Other flags could alter the selection that was
        // just applied.
        if (m_listView->currentIndex() != index)
            m_listView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        // Brought into view once when it becomes the focus (or first shows up), never again
        // on later changes: the list stays where the user scrolled it.
        if (*focused != m_revealedMessageID) {
            m_listView->scrollTo(index, QAbstractItemView::EnsureVisible);
            // This is stored only after a scroll. A focused message that has no row yet therefore
            // stays unrevealed and is scrolled to when a later insertion brings its row.
            m_revealedMessageID = *focused;
        }
    }
    // The flag has to cover the change of the current index as well as select(), so it is cleared
    // last. An early return added above would leave it set and user selections would be ignored
    // from then on.
    m_applyingStoreSelection = false;
}

void InboxView::selectionChangedByUser()
{
    // Rows that leave take their selection with them; what the store selected stays its own.
    if (m_applyingStoreSelection || m_list->isApplyingStoreChange())
        return;
    // The set is rebuilt from the rows selected in the view, and rows without a message key are
    // left out.
    QSet<MessageKey> ids;
    for (const QModelIndex &index : m_listView->selectionModel()->selectedIndexes()) {
        if (const std::optional<MessageKey> key = m_list->messageKey(index.row()))
            ids.insert(*key);
    }
    // Rows the filter hides keep no part in the selection the user just made.
    if (ids == m_store.selectedMessageIDs())
        return;
    // This hands over the whole set, not a difference. If the store holds A, B and C, C has no row
    // and the user adds D, the model receives A, B and D.
    m_model.updateSelection(ids);
}

// The position is in viewport coordinates, which is what indexAt() expects and why the viewport
// maps it to the screen below. A click outside the rows opens no menu.
void InboxView::showContextMenu(const QPoint &position)
{
    const QModelIndex index = m_listView->indexAt(position);
    if (!index.isValid())
        return;
    const MessageRowContent row = MessageRowContent::fromIndex(index, false);
    const MessageRowContent::MenuItem item = row.contextMenuItem();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("messageRowMenu"));
    // popup() returns at once, so the menu must outlive this function; the attribute deletes it
    // when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *action = menu->addAction(PelmarIcons::icon(item.symbol), item.title);
    // The message is copied out now and captured by value, since rows may move or vanish while the
    // menu is open and the index would no longer fit.
    const MailMessage message = index.data(MessageRole).value<MailMessage>();
    connect(action, &QAction::triggered, this, [this, message, marksRead = item.marksRead] {
        if (marksRead)
            m_model.markRead(message);
        else
            m_model.markUnread(message);
    });
    menu->popup(m_listView->viewport()->mapToGlobal(position));
}

// Decides by the width the wide form would need, even when the compact one is showing. Measuring
// the present pills would give the compact width and could make the form flip back and forth.
void InboxView::updateControlsForm()
{
    // The wide form (pills with symbols) when it fits the column, else the compact one.
    auto *allWide = m_allPill;
    const bool wasCompact = m_compact;
    // The 28 is the header's left and right margins of 14 each.
    const int available = width() - 28;
    m_compact = false;
    int wide = 0;
    {
        PelmarPill probeAll(QStringLiteral("All Mail"), QStringLiteral("tray.full"), false);
        PelmarPill probeUnread(QStringLiteral("Unread"), QStringLiteral("envelope.badge"), false);
        // The width depends on the font, so the probes must use the one the real pills have.
        probeAll.setFont(allWide->font());
        probeUnread.setFont(allWide->font());
        // With pills 90 and 80 wide and a compose button of 88, the sum is 90 + 86 + 6 + 54 + 3 +
        // 6 + 88 = 333, so the column must be at least 361 wide. With the unread pill out of
        // sight, its 80 and one gap of 6 drop out.
        wide = probeAll.sizeHint().width() + (m_unreadPill->isVisible() ? probeUnread.sizeHint().width() + 6 : 0) + 6
               + m_previous->sizeHint().width() * 2 + 3 + 6 + m_compose->sizeHint().width();
    }
    m_compact = wide > available;
    // Resizing sends many events and this ends most of them early. The second test checks the form
    // the pill really has, not just the remembered flag.
    if (m_compact == wasCompact && m_allPill->symbol().isEmpty() == m_compact)
        return;
    // The cast relies on buildControlsRow() having installed a QHBoxLayout on m_controls.
    auto *row = static_cast<QHBoxLayout *>(m_controls->layout());
    // The pill is passed as a reference to the pointer, so m_allPill and m_unreadPill themselves
    // end up pointing to the new widgets.
    const auto replace = [&](PelmarPill *&pill, const QString &title, const QString &symbol) {
        auto *next = new PelmarPill(title, m_compact ? QString() : symbol, pill->isSelected(), m_controls);
        next->setObjectName(pill->objectName());
        next->setToolTip(pill->toolTip());
        // isHidden() reports the pill's own state. isVisible() would also be false when only a
        // parent is hidden, and the new pill would then start out hidden by mistake.
        next->setVisible(!pill->isHidden());
        row->replaceWidget(pill, next);
        pill->deleteLater();
        pill = next;
    };
    replace(m_allPill, QStringLiteral("All Mail"), QStringLiteral("tray.full"));
    replace(m_unreadPill, QStringLiteral("Unread"), QStringLiteral("envelope.badge"));
    // The click connections belonged to the replaced pills and go away with them, so the new ones
    // need their own.
    connect(m_allPill, &QAbstractButton::clicked, this, [this] {
        m_model.chooseAllMail();
        refresh();
    });
    connect(m_unreadPill, &QAbstractButton::clicked, this, [this] {
        m_model.chooseUnread();
        refresh();
    });
    refresh();
}

void InboxView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The model is made active first, so that the refresh below already shows its active state.
    m_model.setActive(true);
    refresh();
}

void InboxView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // No refresh is needed here, because showEvent() brings the widgets up to date before they are
    // seen again.
    m_model.setActive(false);
}

void InboxView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // width() already returns the new size at this point, so the form is chosen for the width the
    // column now has.
    updateControlsForm();
}

} // namespace pelmar
