// The LinkedIn companion sheet: describe a message, have the AI draft it, edit, copy and
// open LinkedIn's messaging page. All logic lives in LinkedInCompanionModel.
#include "views/ai/LinkedInCompanionView.h"

#include "stores/MailStore.h"

#include <QButtonGroup>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace pelmar {

namespace {

// The inset is the card's layout margin.
QFrame *card(const char *objectName)
{
    // Created without a parent; the dialog takes ownership when the constructor adds the card to
    // its column.
    auto *frame = new QFrame;
    frame->setObjectName(QLatin1String(objectName));
    frame->setFrameShape(QFrame::StyledPanel);
    // Without this the frame would not paint its background role, which complianceNotice relies on
    // for its tint.
    frame->setAutoFillBackground(true);
    return frame;
}

QLabel *secondaryLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A font sized in pixels reports a point size of -1, so it keeps its size and takes only the
// weight. A 10 point base with factor 1.4 gives 14 points.
QFont scaledFont(const QFont &base, double factor, bool bold)
{
    QFont font = base;
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

} // namespace

namespace {

// Binds a model to the store through a guarded pointer, since the callbacks could outlive the
// store: a draft request then yields nothing and an error sentence is dropped.
std::unique_ptr<LinkedInCompanionModel> storeModel(MailStore &store)
{
    QPointer<MailStore> owner(&store);
    return std::make_unique<LinkedInCompanionModel>(
        [owner](QString recipient, QString objective, QString context,
                QString tone) -> QCoro::Task<std::optional<QString>> {
            if (!owner)
                co_return std::nullopt;
            // The captured pointer belongs to the lambda object, which the model holds and which
            // goes away with it. It is therefore read only before the await; afterwards the
            // coroutine uses nothing but its own locals.
            auto drafting = owner->generateLinkedInDraft(recipient, objective, context, tone);
            const std::optional<QString> draft = co_await drafting;
            co_return draft;
        },
        [owner](const QString &sentence) {
            if (owner)
                owner->setErrorMessage(sentence);
        });
}

} // namespace

LinkedInCompanionView::LinkedInCompanionView(MailStore &store, QWidget *parent)
    : LinkedInCompanionView(storeModel(store), parent)
{
}

// The order matters: the panels connect their widgets to m_model, so it must be set first, and
// refresh() reads widgets that draftingForm and draftPanel create, so it comes last.
LinkedInCompanionView::LinkedInCompanionView(std::unique_ptr<LinkedInCompanionModel> model, QWidget *parent)
    : QDialog(parent)
    , m_model(std::move(model))
{
    setObjectName(QStringLiteral("linkedInCompanion"));
    setWindowTitle(QStringLiteral("LinkedIn Messaging Companion"));
    setWindowModality(Qt::WindowModal);

    auto *column = new QVBoxLayout(this);
    column->setSpacing(14);
    column->setContentsMargins(18, 18, 18, 18);
    column->addWidget(header());
    column->addWidget(complianceNotice());
    column->addWidget(draftingForm());
    // The only stretch in the column, so spare height goes to the draft panel.
    column->addWidget(draftPanel(), 1);

    // 700 x 650 unless the platform's controls are taller than those the size was chosen
    // for: then the sheet grows rather than squeezing a field to nothing.
    column->activate();
    // The height is asked for at the sheet's width because the wrapped notice needs more lines
    // when narrower. A minimum of 610 gives 650, one of 690 gives 690.
    setFixedSize(sheetWidth, std::max(sheetHeight, column->minimumHeightForWidth(sheetWidth)));

    // The model's one signal drives the whole redraw; the call below it sets the first state, for
    // which no signal is sent.
    connect(m_model.get(), &LinkedInCompanionModel::changed, this, &LinkedInCompanionView::refresh);
    refresh();
}

// The model is destroyed with the sheet, so a generation still waiting for the store finds its
// guarded pointer null and ends without touching anything.
LinkedInCompanionView::~LinkedInCompanionView() = default;

QWidget *LinkedInCompanionView::header()
{
    QFrame *frame = card("header");
    auto *row = new QHBoxLayout(frame);
    row->setSpacing(12);
    row->setContentsMargins(14, 14, 14, 14);

    auto *symbol = new QLabel(QStringLiteral("in"));
    symbol->setObjectName(QStringLiteral("headerSymbol"));
    symbol->setFixedSize(44, 44);
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setFont(scaledFont(font(), 1.4, true));
    symbol->setForegroundRole(QPalette::Highlight);
    row->addWidget(symbol);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto *title = new QLabel(QStringLiteral("LinkedIn Messaging Companion"));
    title->setFont(scaledFont(font(), 1.35, true));
    titles->addWidget(title);
    titles->addWidget(secondaryLabel(QStringLiteral("Write in Pelmar. Review and send on LinkedIn.")));
    row->addLayout(titles);
    row->addStretch(1);

    auto *close = new QPushButton(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("closeButton"));
    // Push buttons in a dialog are auto-default unless told otherwise, and would take the Enter
    // key from Generate Draft when focused.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(close);

    auto *open = new QPushButton(QStringLiteral("Open LinkedIn"));
    open->setObjectName(QStringLiteral("openLinkedInButton"));
    open->setAutoDefault(false);
    // Opens the page without touching the clipboard or the draft, so it needs no enabling rule in
    // refresh().
    connect(open, &QPushButton::clicked, m_model.get(), &LinkedInCompanionModel::openLinkedIn);
    row->addWidget(open);
    return frame;
}

QWidget *LinkedInCompanionView::complianceNotice()
{
    QFrame *frame = card("complianceNotice");
    // Replaces the outline that card() set; the notice stands out by its background alone.
    frame->setFrameShape(QFrame::NoFrame);
    frame->setBackgroundRole(QPalette::AlternateBase);
    auto *row = new QHBoxLayout(frame);
    row->setSpacing(10);
    row->setContentsMargins(12, 12, 12, 12);
    auto *hand = new QLabel;
    hand->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
    row->addWidget(hand, 0, Qt::AlignTop);
    auto *text = secondaryLabel(QStringLiteral(
        "Pelmar never reads, scrapes, or sends LinkedIn messages automatically. You remain in control of the "
        "final review and Send action on LinkedIn."));
    // Wrapping makes the height depend on the width, which the constructor takes into account when
    // it fixes the sheet's size.
    text->setWordWrap(true);
    text->setFont(scaledFont(font(), 0.92, false));
    row->addWidget(text, 1, Qt::AlignTop);
    return frame;
}

// Purely a caption: the badge and title show the order of work and do not follow the model's
// state.
QWidget *LinkedInCompanionView::setupStep(const QString &number, const QString &title)
{
    auto *step = new QWidget;
    auto *row = new QHBoxLayout(step);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    auto *badge = new QLabel(number);
    badge->setFixedSize(19, 19);
    badge->setAlignment(Qt::AlignCenter);
    badge->setFont(scaledFont(font(), 0.8, true));
    badge->setForegroundRole(QPalette::Highlight);
    row->addWidget(badge);
    auto *label = new QLabel(title);
    label->setFont(scaledFont(font(), 0.9, true));
    label->setForegroundRole(QPalette::Highlight);
    row->addWidget(label);
    return step;
}

// Builds the input half of the sheet and sets m_recipient, m_objective, m_tones, m_context,
// m_generate and m_progress. Input flows one way from the text fields to the model; refresh()
// writes back only the tone and the button's state.
QWidget *LinkedInCompanionView::draftingForm()
{
    QFrame *frame = card("draftingForm");
    auto *column = new QVBoxLayout(frame);
    column->setSpacing(12);
    column->setContentsMargins(16, 16, 16, 16);

    auto *steps = new QHBoxLayout;
    steps->setSpacing(8);
    steps->addWidget(setupStep(QStringLiteral("1"), QStringLiteral("Describe")));
    steps->addWidget(secondaryLabel(QStringLiteral("\u203A")));
    steps->addWidget(setupStep(QStringLiteral("2"), QStringLiteral("Generate & edit")));
    steps->addWidget(secondaryLabel(QStringLiteral("\u203A")));
    steps->addWidget(setupStep(QStringLiteral("3"), QStringLiteral("Copy & send")));
    steps->addStretch(1);
    column->addLayout(steps);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    m_recipient = new QLineEdit;
    m_recipient->setObjectName(QStringLiteral("recipientField"));
    m_recipient->setPlaceholderText(QStringLiteral("Name and relationship (optional)"));
    // textEdited fires for the user's edits only, not for setText, so the model hears just what
    // was typed.
    connect(m_recipient, &QLineEdit::textEdited, m_model.get(), &LinkedInCompanionModel::setRecipient);
    m_objective = new QLineEdit;
    m_objective->setObjectName(QStringLiteral("goalField"));
    m_objective->setPlaceholderText(QStringLiteral("What should this message accomplish?"));
    connect(m_objective, &QLineEdit::textEdited, m_model.get(), &LinkedInCompanionModel::setObjective);

    auto *tones = new QWidget;
    tones->setObjectName(QStringLiteral("tonePicker"));
    auto *toneRow = new QHBoxLayout(tones);
    toneRow->setContentsMargins(0, 0, 0, 0);
    toneRow->setSpacing(0);
    // The group only tracks which segment is checked; the buttons belong to the tonePicker widget
    // through its layout.
    m_tones = new QButtonGroup(this);
    m_tones->setExclusive(true);
    for (LinkedInMessageTone tone : allCases<LinkedInMessageTone>()) {
        // Tool buttons: a segment is as tall as its text, which keeps the fixed-height
        // sheet from squeezing the form.
        auto *segment = new QToolButton;
        segment->setText(title(tone));
        // Gives names such as "tone-warm", built from the raw value so they do not depend on the
        // capitalised label.
        segment->setObjectName(QStringLiteral("tone-") + rawValue(tone));
        segment->setCheckable(true);
        segment->setAutoRaise(false);
        // The enum's number serves as the button id: warm is 0, conversational is 3. The click
        // handler casts it back and refresh() finds the segment by it, so all three must agree.
        m_tones->addButton(segment, int(tone));
        toneRow->addWidget(segment);
    }
    toneRow->addStretch(1);
    // idClicked comes from a click and not from setChecked, so the selection made in refresh()
    // does not return here.
    connect(m_tones, &QButtonGroup::idClicked, this,
            [this](int id) { m_model->setTone(static_cast<LinkedInMessageTone>(id)); });

    grid->addWidget(secondaryLabel(QStringLiteral("Recipient")), 0, 0);
    grid->addWidget(m_recipient, 0, 1);
    grid->addWidget(secondaryLabel(QStringLiteral("Goal")), 1, 0);
    grid->addWidget(m_objective, 1, 1);
    grid->addWidget(secondaryLabel(QStringLiteral("Tone")), 2, 0);
    grid->addWidget(tones, 2, 1);
    column->addLayout(grid);

    column->addWidget(secondaryLabel(QStringLiteral("Useful context")));
    m_context = new QPlainTextEdit;
    m_context->setObjectName(QStringLiteral("contextEditor"));
    m_context->setFixedHeight(76);
    // Tab moves on to the next control instead of inserting a tab character, as in the single-line
    // fields.
    m_context->setTabChangesFocus(true);
    // A plain text editor has no signal for user edits alone, so this one also fires for changes
    // made in code; setContext ignores an unchanged text.
    connect(m_context, &QPlainTextEdit::textChanged, this,
            [this] { m_model->setContext(m_context->toPlainText()); });
    column->addWidget(m_context);

    auto *footer = new QHBoxLayout;
    auto *note = secondaryLabel(
        QStringLiteral("AI uses your configured OpenAI key and does not send anything to LinkedIn."));
    note->setFont(scaledFont(font(), 0.85, false));
    footer->addWidget(note);
    footer->addStretch(1);
    m_generate = new QPushButton(QStringLiteral("Generate Draft"));
    m_generate->setObjectName(QStringLiteral("generateButton"));
    // Makes Enter in the single-line fields start a generation; the other push buttons give up
    // auto-default for this.
    m_generate->setDefault(true);
    // Taken while the label is still set. refresh() empties the label during a generation, and
    // without this minimum the button could shrink around the progress bar.
    m_generate->setMinimumWidth(m_generate->sizeHint().width());
    // The progress bar lives inside the button, in the place where the label is otherwise drawn.
    auto *inside = new QHBoxLayout(m_generate);
    inside->setContentsMargins(10, 4, 10, 4);
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("generateProgress"));
    // An equal minimum and maximum of 0 turns the bar into a busy indicator, as the progress of a
    // request is unknown.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(8);
    m_progress->hide();
    inside->addWidget(m_progress);
    connect(m_generate, &QPushButton::clicked, m_model.get(), &LinkedInCompanionModel::generateDraft);
    footer->addWidget(m_generate);
    column->addLayout(footer);
    return frame;
}

// Builds the output half and sets m_copied, m_copy, m_copyAndOpen and m_draft. The editor is bound
// both ways: typing goes to the model through setDraft, and a generated answer comes back through
// refresh().
QWidget *LinkedInCompanionView::draftPanel()
{
    QFrame *frame = card("draftPanel");
    auto *column = new QVBoxLayout(frame);
    column->setSpacing(10);
    column->setContentsMargins(16, 16, 16, 16);

    auto *row = new QHBoxLayout;
    auto *heading = new QLabel(QStringLiteral("Message draft"));
    heading->setFont(scaledFont(font(), 1.0, true));
    row->addWidget(heading);
    row->addStretch(1);
    m_copied = new QLabel(QStringLiteral("\u2714 Copied"));
    m_copied->setObjectName(QStringLiteral("copiedLabel"));
    QPalette green = m_copied->palette();
    // A label draws its text in the WindowText colour, so only that role is changed.
    green.setColor(QPalette::WindowText, QColor(0x1e, 0x8e, 0x3e));
    m_copied->setPalette(green);
    m_copied->setFont(scaledFont(font(), 0.85, false));
    row->addWidget(m_copied);
    m_copy = new QPushButton(QStringLiteral("Copy"));
    m_copy->setObjectName(QStringLiteral("copyButton"));
    m_copy->setAutoDefault(false);
    connect(m_copy, &QPushButton::clicked, m_model.get(), &LinkedInCompanionModel::copyDraft);
    row->addWidget(m_copy);
    // The doubled ampersand shows as one; a single one would mark a keyboard shortcut.
    m_copyAndOpen = new QPushButton(QStringLiteral("Copy && Open LinkedIn"));
    m_copyAndOpen->setObjectName(QStringLiteral("copyAndOpenButton"));
    m_copyAndOpen->setAutoDefault(false);
    connect(m_copyAndOpen, &QPushButton::clicked, m_model.get(), &LinkedInCompanionModel::copyAndOpenLinkedIn);
    row->addWidget(m_copyAndOpen);
    column->addLayout(row);

    m_draft = new QPlainTextEdit;
    m_draft->setObjectName(QStringLiteral("draftEditor"));
    m_draft->setMinimumHeight(110);
    m_draft->setTabChangesFocus(true);
    // Also fires when refresh() puts an answer into the editor. setDraft then sees the text it
    // already holds and stops the round.
    connect(m_draft, &QPlainTextEdit::textChanged, this, [this] { m_model->setDraft(m_draft->toPlainText()); });
    column->addWidget(m_draft, 1);
    return frame;
}

// Runs after each change of the model and must bear being entered again: setting the draft text
// can lead through setDraft back to here.
void LinkedInCompanionView::refresh()
{
    // Only texts the model changed on its own (an answer) are written back, so typing
    // never has its cursor reset.
    if (m_draft->toPlainText() != m_model->draft())
        m_draft->setPlainText(m_model->draft());
    // The group is exclusive, so checking this segment unchecks the one before it.
    if (QAbstractButton *segment = m_tones->button(int(m_model->tone())); segment && !segment->isChecked())
        segment->setChecked(true);

    const bool generating = m_model->isGenerating();
    // Label and bar take turns: the text is emptied while the bar shows, as both occupy the same
    // space.
    m_generate->setText(generating ? QString() : QStringLiteral("Generate Draft"));
    m_progress->setVisible(generating);
    // False during a generation as well as for a blank goal, so the button showing the bar cannot
    // be clicked.
    m_generate->setEnabled(m_model->canGenerate());
    m_copied->setVisible(m_model->didCopy());
    m_copy->setEnabled(m_model->canCopy());
    m_copyAndOpen->setEnabled(m_model->canCopy());
}

} // namespace pelmar
