/*
 * Lays out the Command Center dialog and joins its search field and list to a CommandPaletteModel.
 * Typed text goes to the model, which filters and highlights; the view then scrolls to the
 * highlight or shows a placeholder for an empty result. Keyboard focus stays in the search field,
 * where an event filter turns the arrow and Enter keys into model calls.
 */
#include "views/window/CommandPaletteView.h"

#include "views/shell/ContentUnavailableView.h"
#include "views/shell/PelmarIcons.h"
#include "views/shell/PelmarTheme.h"
#include "views/shell/Shortcuts.h"
#include "views/window/NavigationRowDelegate.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace pelmar {

namespace {
QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}
} // namespace

CommandPaletteView::CommandPaletteView(MailStore &store, QUndoStack *undoStack, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("commandPalette"));
    setWindowTitle(QStringLiteral("Command Center"));
    setFixedSize(sheetWidth, sheetHeight);
    // The model closes the dialog through this callback before it runs a command. As a child of
    // the dialog it is destroyed with it.
    m_model = new CommandPaletteModel(store, undoStack, [this] { reject(); }, this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(18, 18, 18, 18);
    header->setSpacing(12);
    auto *symbol = new QLabel(this);
    symbol->setPixmap(PelmarIcons::icon(QStringLiteral("command")).pixmap(24, 24));
    header->addWidget(symbol);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("commandPaletteSearchField"));
    m_search->setPlaceholderText(QStringLiteral("Type a command or destination"));
    m_search->setFrame(false);
    QFont large = m_search->font();
    large.setPointSizeF(large.pointSizeF() * 1.25);
    m_search->setFont(large);
    header->addWidget(m_search, 1);
    auto *hint = new QLabel(nativeShortcutText(QKeySequence(Qt::CTRL | Qt::Key_K)), this);
    hint->setTextFormat(Qt::PlainText);
    hint->setContentsMargins(8, 5, 8, 5);
    header->addWidget(hint);
    column->addLayout(header);
    column->addWidget(divider(this));

    // Page 0 is the list and stays for good; page 1 exists only while nothing matches.
    m_body = new QStackedWidget(this);
    m_list = new QListView(m_body);
    m_list->setObjectName(QStringLiteral("commandPaletteList"));
    m_list->setModel(m_model);
    // The view does not take ownership of a delegate, so the list is made its parent.
    m_list->setItemDelegate(new NavigationRowDelegate(m_list));
    // Without mouse tracking the entered signal would fire only while a button is held down.
    m_list->setMouseTracking(true);
    m_list->setFrameShape(QFrame::NoFrame);
    // The highlight comes from the model's Highlighted role, so the list's own selection is
    // switched off to avoid a second marker. Refusing focus keeps typing in the search field after
    // a click on a row.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setSpacing(2);
    m_list->setContentsMargins(10, 10, 10, 10);
    m_body->addWidget(m_list);
    column->addWidget(m_body, 1);
    column->addWidget(divider(this));

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(18, 10, 18, 10);
    footer->setSpacing(16);
    for (const QString &text : {QStringLiteral("\u2191\u2193 Navigate"), QStringLiteral("\u21A9 Run"),
                                QStringLiteral("esc Close")}) {
        auto *label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        footer->addWidget(label);
    }
    footer->addStretch(1);
    auto *name = new QLabel(QStringLiteral("Pelmar Command Center"), this);
    name->setTextFormat(Qt::PlainText);
    footer->addWidget(name);
    column->addLayout(footer);

    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        // The model must filter first, because the placeholder depends on the filtered list and
        // the stored query.
        m_model->setQuery(text);
        updatePlaceholder();
    });
    connect(m_model, &CommandPaletteModel::selectionChanged, this, [this] {
        const auto &rows = m_model->filteredCommands();
        for (int i = 0; i < rows.size(); ++i) {
            // An empty highlight equals no id, so nothing scrolls then.
            if (m_model->selectedCommandID() == rows[i].id)
                m_list->scrollTo(m_model->index(i));
        }
    });
    // Hovering moves the same highlight as the arrow keys, so Enter runs the row last reached by
    // either.
    connect(m_list, &QListView::entered, this,
            [this](const QModelIndex &index) { m_model->setSelectedCommandID(index.data(NavigationRole::Id).toString()); });
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) { m_model->runAt(index.row()); });
    m_search->installEventFilter(this);
    // The field is still empty and has sent no textChanged, so this call sets the first highlight.
    m_model->setQuery(QString());
    updatePlaceholder();
}

void CommandPaletteView::updatePlaceholder()
{
    // removeWidget only takes the page out of the stack and does not delete it, so deletion is
    // requested separately. The placeholder is made anew each time because it is built with the
    // current query.
    while (m_body->count() > 1) {
        QWidget *old = m_body->widget(1);
        m_body->removeWidget(old);
        old->deleteLater();
    }
    if (m_model->filteredCommands().isEmpty()) {
        auto *empty = ContentUnavailableView::search(m_model->query().trimmed(), m_body);
        empty->setObjectName(QStringLiteral("commandPaletteNoResults"));
        m_body->addWidget(empty);
        m_body->setCurrentIndex(1);
    } else {
        m_body->setCurrentIndex(0);
    }
}

void CommandPaletteView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    m_search->setFocus();
}

bool CommandPaletteView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Enter on the numeric keypad carries KeypadModifier, so it has to be let through. With
        // Shift, Ctrl or Alt held, the keys keep their normal effect in the text field.
        if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) {
            switch (key->key()) {
            // Returning true consumes the key, so neither the line edit nor the dialog acts on it
            // as well.
            case Qt::Key_Up: m_model->moveSelection(-1); return true;
            case Qt::Key_Down: m_model->moveSelection(1); return true;
            case Qt::Key_Return:
            case Qt::Key_Enter: m_model->runSelected(); return true;
            default: break;
            }
        }
    }
    // Other keys go on as usual, including Escape, which QDialog itself answers by rejecting.
    return QDialog::eventFilter(watched, event);
}

} // namespace pelmar
