// The address grid writes every edit to the model and redraws from it; the suggestion list
// is asked of the store's contact book on every change while the To field has the focus.
#include "views/composer/ComposerAddressFields.h"

#include "stores/MailStore.h"
#include "views/composer/ComposerIcons.h"
#include "views/composer/ComposerModel.h"
#include "views/shell/PelmarTheme.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace pelmar {

using namespace Qt::StringLiterals;

namespace {

// Lays out the sender, recipient and subject rows and keeps them in step with the composer model.
// Edits go to the model's setters, and its changed signal leads to refresh(), which writes back
// only the values that differ. Focus on the To field is passed to the model by an event filter and
// decides whether contacts are looked up. The matching contacts appear in a list that is moved
// into the window and positioned by hand, so it must be placed again when the block moves or
// resizes.
QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

QLabel *rowLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QLineEdit *plainField(const QString &objectName, const QString &placeholder, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(objectName);
    field->setPlaceholderText(placeholder);
    // Drops the line edit's own border; the dividers between the rows separate the fields instead.
    field->setFrame(false);
    return field;
}

// The rounded list under the To field, outlined with the hairline.
class SuggestionList : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The half-pixel inset keeps the outline inside the widget, where a stroke centred on the
        // edge would be cut off. A 200 by 100 list gets a 199 by 99 shape.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        painter.fillPath(shape, palette().color(QPalette::Base)); // opaque: it floats over the rows below
        painter.setPen(QPen(PelmarTheme::hairline(this), 0.75));
        painter.drawPath(shape);
    }
};

// Builds one clickable contact: a flat button with an icon and two lines of text laid over it. The
// caller connects the click, and the index only goes into the object name.
QPushButton *suggestionRow(const MailContact &contact, int index, QWidget *parent)
{
    auto *row = new QPushButton(parent);
    row->setObjectName(u"composer.suggestion.%1"_s.arg(index));
    row->setFlat(true);
    row->setAutoDefault(false);
    // The To field keeps the focus while a row is clicked, or the list would go first.
    row->setFocusPolicy(Qt::NoFocus);
    row->setCursor(Qt::PointingHandCursor);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(8, 5, 8, 5);
    line->setSpacing(9);
    auto *icon = new QLabel(row);
    icon->setPixmap(composerIcon(u"person.crop.circle.fill"_s, u"person.crop.circle"_s).pixmap(QSize(20, 20)));
    line->addWidget(icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto *name = new QLabel(MailStore::contactDisplayName(contact), row);
    // A label guesses the format by default and would render a name that looks like markup; here
    // the name and the address are shown literally.
    name->setTextFormat(Qt::PlainText);
    auto *email = new QLabel(contact.email, row);
    email->setTextFormat(Qt::PlainText);
    email->setForegroundRole(QPalette::PlaceholderText);
    QFont caption = email->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    email->setFont(caption);
    texts->addWidget(name);
    texts->addWidget(email);
    line->addLayout(texts);
    line->addStretch(1);
    // Clicks on the icon or the texts must fall through to the button, which would otherwise react
    // only in the gaps between them.
    for (QLabel *label : {icon, name, email})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A button measures only its own text: the row's height is set from its two lines
    // at once, so the list has its final height when it appears.
    line->setSizeConstraint(QLayout::SetNoConstraint);
    // Adds the margins, both text lines and the 1 pixel gap: heights of 16 and 14 give 5 + 16 + 1
    // + 14 + 5 = 41. The floor of 30 is the 20 pixel icon with its margins. placeSuggestions reads
    // this fixed height back as the row's maximum.
    row->setFixedHeight(std::max(5 + QFontMetrics(name->font()).height() + 1 + QFontMetrics(caption).height() + 5, 30));
    return row;
}

} // namespace

// Creates all widgets before connecting them, and calls refresh() last because it touches every
// one of them.
ComposerAddressFields::ComposerAddressFields(ComposerModel &model, MailStore &store, QWidget *parent)
    : QWidget(parent), m_model(model), m_store(store)
{
    setObjectName(u"composer.addressFields"_s);
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(14, 12, 14, 12);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(11);
    grid->setColumnStretch(1, 1);
    // Counts grid rows: the label uses the current number and the last widget of a row advances
    // it, so rows can be inserted without renumbering.
    int row = 0;

    m_from = new QComboBox(this);
    m_from->setObjectName(u"composer.from"_s);
    m_from->setAccessibleName(u"Sending address"_s);
    m_from->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    grid->addWidget(rowLabel(u"From"_s, this), row, 0);
    grid->addWidget(m_from, row++, 1, Qt::AlignLeft);
    grid->addWidget(divider(this), row++, 0, 1, 2);

    auto *toColumn = new QVBoxLayout;
    toColumn->setSpacing(7);
    auto *toLine = new QHBoxLayout;
    m_to = plainField(u"composer.to"_s, u"Start typing a name or email address"_s, this);
    // Focus changes of the field reach eventFilter through this; they decide whether suggestions
    // are shown.
    m_to->installEventFilter(this);
    toLine->addWidget(m_to, 1);
    m_ccBccToggle = new QPushButton(this);
    m_ccBccToggle->setObjectName(u"composer.ccBccToggle"_s);
    m_ccBccToggle->setFlat(true);
    m_ccBccToggle->setAutoDefault(false);
    // Clicking the toggle leaves the focus where it is, so the To field does not lose it and close
    // the list.
    m_ccBccToggle->setFocusPolicy(Qt::NoFocus);
    QFont caption = m_ccBccToggle->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_ccBccToggle->setFont(caption);
    QPalette accent = m_ccBccToggle->palette();
    accent.setColor(QPalette::ButtonText, accentColor(this));
    m_ccBccToggle->setPalette(accent);
    toLine->addWidget(m_ccBccToggle);
    toColumn->addLayout(toLine);
    // Deliberately kept out of the grid. It starts as a child of this block, and placeSuggestions
    // moves it to the window.
    m_suggestionList = new SuggestionList(this);
    m_suggestionList->setObjectName(u"composer.suggestions"_s);
    m_suggestionLayout = new QVBoxLayout(m_suggestionList);
    m_suggestionLayout->setContentsMargins(5, 5, 5, 5);
    m_suggestionLayout->setSpacing(2);
    m_suggestionList->hide();
    // Pinned to the top of its cell so that the label stays beside the input line.
    grid->addWidget(rowLabel(u"To"_s, this), row, 0, Qt::AlignTop);
    grid->addLayout(toColumn, row++, 1);

    m_cc = plainField(u"composer.cc"_s, u"Carbon copy recipients"_s, this);
    m_bcc = plainField(u"composer.bcc"_s, u"Blind carbon copy recipients"_s, this);
    for (auto [label, field] : {std::pair{u"Cc"_s, m_cc}, std::pair{u"Bcc"_s, m_bcc}}) {
        QFrame *line = divider(this);
        QLabel *name = rowLabel(label, this);
        grid->addWidget(line, row++, 0, 1, 2);
        grid->addWidget(name, row, 0);
        grid->addWidget(field, row++, 1);
        // Collects the divider, label and field of both rows, six widgets in all, so refresh() can
        // show or hide them together.
        m_ccBccRow << line << name << field;
    }
    grid->addWidget(divider(this), row++, 0, 1, 2);
    m_subject = plainField(u"composer.subject"_s, u"Subject"_s, this);
    grid->addWidget(rowLabel(u"Subject"_s, this), row, 0);
    grid->addWidget(m_subject, row++, 1);

    // activated reports the user's choice only. The identity is read from the item's data, since
    // the visible text may be the account's address standing in for an empty value.
    connect(m_from, &QComboBox::activated, this, [this](int index) {
        m_model.setSenderIdentity(m_from->itemData(index).toString());
    });
    // As with the fields below, textEdited ignores setText, so refresh() can write values without
    // sending them back to the model.
    connect(m_to, &QLineEdit::textEdited, this, [this](const QString &text) { m_model.setTo(text); });
    connect(m_cc, &QLineEdit::textEdited, this, [this](const QString &text) { m_model.setCc(text); });
    connect(m_bcc, &QLineEdit::textEdited, this, [this](const QString &text) { m_model.setBcc(text); });
    connect(m_subject, &QLineEdit::textEdited, this, [this](const QString &text) { m_model.setSubject(text); });
    connect(m_ccBccToggle, &QPushButton::clicked, this, [this] { m_model.setShowsCcBcc(!m_model.showsCcBcc()); });
    connect(&m_model, &ComposerModel::changed, this, &ComposerAddressFields::refresh);
    // Contacts can change while the list is open; only the suggestions depend on them, so the
    // other fields are left alone.
    connect(&m_store, &MailStore::contactsByAccountChanged, this, &ComposerAddressFields::refreshSuggestions);
    refresh();
}

void ComposerAddressFields::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeSuggestions();
}

// The list is positioned in window coordinates, so it does not follow this block by itself.
void ComposerAddressFields::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    placeSuggestions();
}

void ComposerAddressFields::placeSuggestions()
{
    // The list floats over the rows below the To field, in the window, so it never
    // changes the height of the block while the user types.
    QWidget *host = window();
    // The window can change when the block is put into another one. setParent hides a widget, so
    // its state is noted first and restored afterwards; isHidden is used because it does not
    // depend on whether the ancestors are visible.
    if (m_suggestionList->parentWidget() != host) {
        const bool shown = !m_suggestionList->isHidden();
        m_suggestionList->setParent(host);
        m_suggestionList->setVisible(shown);
    }
    // Top and bottom margin of the list, to which each row adds its fixed height and, from the
    // second row on, the spacing of 2. Three rows of 41 give 10 + 41 + 43 + 43 = 137.
    int height = 5 + 5;
    for (int i = 0; i < m_suggestionLayout->count(); ++i) {
        if (QWidget *row = m_suggestionLayout->itemAt(i)->widget())
            height += row->maximumHeight() + (i > 0 ? m_suggestionLayout->spacing() : 0);
    }
    // Starts 7 pixels below the field and takes its width, leaving out the Cc/Bcc button beside
    // it.
    const QPoint topLeft = m_to->mapTo(host, QPoint(0, m_to->height() + 7));
    m_suggestionList->setGeometry(QRect(topLeft, QSize(m_to->width(), height)));
    m_suggestionList->raise();
}

// Only observes: the event goes on to the base class, so the field still handles its own focus.
bool ComposerAddressFields::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_to && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        m_model.setToFocused(event->type() == QEvent::FocusIn);
    return QWidget::eventFilter(watched, event);
}

// Brings every widget in line with the model. It runs on each change, including those caused by
// typing here, so each step first checks whether there is anything to do.
void ComposerAddressFields::refresh()
{
    refreshSenderOptions();
    for (auto [field, value] : {std::pair{m_to, &m_model.to()}, std::pair{m_cc, &m_model.cc()},
                                std::pair{m_bcc, &m_model.bcc()}, std::pair{m_subject, &m_model.subject()}}) {
        // Writing an equal text again would move the cursor to the end while the user types in the
        // middle.
        if (field->text() != *value)
            field->setText(*value);
    }
    m_ccBccToggle->setText(m_model.showsCcBcc() ? u"Hide Cc/Bcc"_s : u"Cc/Bcc"_s);
    // Equal values mean the rows are out of step: hidden though they should show, or shown though
    // they should be hidden. The first widget speaks for all six.
    if (m_ccBccRow.first()->isHidden() == m_model.showsCcBcc()) {
        for (QWidget *widget : std::as_const(m_ccBccRow))
            widget->setVisible(m_model.showsCcBcc());
    }
    // The model can ask for the focus; once the field has it, this does nothing.
    if (m_model.isToFocused() && !m_to->hasFocus())
        m_to->setFocus();
    refreshSuggestions();
}

void ComposerAddressFields::refreshSenderOptions()
{
    QList<QString> values = m_model.senderIdentityOptions();
    // A reopened draft may name an identity removed since: it stays shown as chosen.
    if (!values.contains(m_model.senderIdentity()))
        values.append(m_model.senderIdentity());
    QList<QString> shown;
    for (int i = 0; i < m_from->count(); ++i)
        shown.append(m_from->itemData(i).toString());
    // Rebuilt only when the identities differ, so ordinary typing does not clear and refill the
    // box.
    if (shown != values) {
        const QSignalBlocker blocker(m_from);
        m_from->clear();
        // An empty identity is displayed as the account's address while its item data stays empty,
        // so choosing it hands the empty value back. Without an account the text is empty too.
        const QString accountEmail = m_model.account() ? m_model.account()->email : QString();
        for (const QString &value : std::as_const(values))
            m_from->addItem(value.isEmpty() ? accountEmail : value, value);
    }
    // Always found, because a missing identity was appended to the list above.
    const int current = int(values.indexOf(m_model.senderIdentity()));
    if (m_from->currentIndex() != current) {
        const QSignalBlocker blocker(m_from);
        m_from->setCurrentIndex(current);
    }
}

// Without focus or without an account the result stays empty, which closes the list by the same
// path as a query with no matches.
void ComposerAddressFields::refreshSuggestions()
{
    QList<MailContact> found;
    if (m_model.isToFocused() && m_model.account())
        found = m_store.contactSuggestions(m_model.activeRecipientQuery(), m_model.account()->id,
                                           ComposerModel::suggestionLimit);
    // Skips the rebuild when the contacts are the same and the list's visibility already fits
    // them, so rows under the pointer are not replaced needlessly.
    if (found == m_suggestions && m_suggestionList->isHidden() == found.isEmpty())
        return;
    m_suggestions = found;
    while (QLayoutItem *item = m_suggestionLayout->takeAt(0)) {
        // Later: the row being clicked may be the one that asked for this redraw.
        if (QWidget *row = item->widget()) {
            // The old row lives on until the event loop deletes it; without its name, a lookup for
            // "composer.suggestion.0" finds the new row.
            row->setObjectName(QString());
            row->hide();
            row->deleteLater();
        }
        // takeAt hands over the layout item, which must be deleted here; that does not delete the
        // row widget.
        delete item;
    }
    for (qsizetype i = 0; i < m_suggestions.size(); ++i) {
        const MailContact contact = m_suggestions.at(i);
        QPushButton *row = suggestionRow(contact, int(i), m_suggestionList);
        // The contact is captured by value, so the click does not depend on m_suggestions, which
        // may be replaced in the meantime.
        connect(row, &QPushButton::clicked, this, [this, contact] { m_model.selectRecipient(contact); });
        m_suggestionLayout->addWidget(row);
    }
    m_suggestionList->setVisible(!m_suggestions.isEmpty());
    // Comes after the rows are added, since the height is summed from them.
    placeSuggestions();
}

} // namespace pelmar
