// The toolbar's controls call the editor's controller or the composer model; the window
// scope of the shortcuts lets them act while the editor or a field has the focus.
#include "views/composer/ComposerFormattingToolbar.h"

#include "views/composer/ComposerModel.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace pelmar {

using namespace Qt::StringLiterals;

namespace {

// Lays out the formatting controls in one row and turns each into a call on the editor's
// controller, a call on the model or a signal to the host. The tool buttons come from addButton,
// which wraps each around a QAction and appends it to the layout at once, so the order of calls in
// the constructor is the order on screen. Actions with a shortcut also join the toolbar's own
// action list, which shortcuts() reads back. In the other direction, refresh copies the signature
// state from the model into the checkbox.
QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setFixedHeight(18);
    return line;
}

} // namespace

ComposerFormattingToolbar::ComposerFormattingToolbar(ComposerModel &model, QWidget *parent)
    : QWidget(parent), m_model(model)
{
    setObjectName(u"composer.formattingToolbar"_s);
    // The layout has to be in place before the first addButton call, which appends through
    // layout().
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(7);

    RichTextEditorController *editor = &m_model.editorController();
    auto *bold = addButton(u"composer.bold"_s, u"Bold"_s, u"Bold"_s, QKeySequence(Qt::CTRL | Qt::Key_B));
    connect(bold->defaultAction(), &QAction::triggered, editor, &RichTextEditorController::toggleBold);
    auto *italic = addButton(u"composer.italic"_s, u"Italic"_s, u"Italic"_s, QKeySequence(Qt::CTRL | Qt::Key_I));
    connect(italic->defaultAction(), &QAction::triggered, editor, &RichTextEditorController::toggleItalic);
    auto *underline =
        addButton(u"composer.underline"_s, u"Underline"_s, u"Underline"_s, QKeySequence(Qt::CTRL | Qt::Key_U));
    connect(underline->defaultAction(), &QAction::triggered, editor, &RichTextEditorController::toggleUnderline);
    layout->addWidget(divider(this));
    auto *link = addButton(u"composer.link"_s, u"Link"_s, u"Insert Link"_s, QKeySequence(Qt::CTRL | Qt::Key_K));
    connect(link->defaultAction(), &QAction::triggered, this, [this] { m_model.openLinkEditor(); });
    layout->addWidget(divider(this));
    // With an empty key sequence the help text is not used and the action stays out of
    // shortcuts().
    auto *attach = addButton(u"composer.attach"_s, u"Attach"_s, QString(), QKeySequence());
    connect(attach->defaultAction(), &QAction::triggered, this, &ComposerFormattingToolbar::attachRequested);

    m_signature = new QCheckBox(u"Signature"_s, this);
    m_signature->setObjectName(u"composer.signature"_s);
    layout->addWidget(m_signature);
    // toggled also fires when code changes the box, not just on a click, which is why refresh
    // blocks signals first.
    connect(m_signature, &QCheckBox::toggled, this, [this](bool on) { m_model.setIncludeSignature(on); });

    auto *editSignature = addButton(u"composer.editSignature"_s, u"Edit Signature"_s, QString(), QKeySequence());
    connect(editSignature->defaultAction(), &QAction::triggered, this, &ComposerFormattingToolbar::editSignatureRequested);

    layout->addStretch(1);
    auto *hint = new QLabel(u"Format selected text or continue typing"_s, this);
    hint->setObjectName(u"composer.formattingHint"_s);
    QFont caption = hint->font();
    // Scaled from the inherited font, so it follows the application's size: 10 points become 8.5.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    hint->setFont(caption);
    hint->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(hint);

    connect(&m_model, &ComposerModel::changed, this, &ComposerFormattingToolbar::refresh);
    refresh();
}

// Callers connect to the returned button's defaultAction(), whose triggered signal covers both the
// click and the shortcut. The toolbar owns the action and the button alike.
QToolButton *ComposerFormattingToolbar::addButton(const QString &objectName, const QString &text,
                                                      const QString &help, const QKeySequence &shortcut)
{
    // An action rather than a button shortcut: a button's shortcut only animates a click
    // that lands a moment later, an action triggers at once.
    auto *action = new QAction(text, this);
    action->setObjectName(objectName + u".action"_s);
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        action->setShortcutContext(Qt::WindowShortcut);
        // Gives for example "Bold (Ctrl+B)", with the keys written in the platform's own style.
        action->setToolTip(help + u" ("_s + shortcut.toString(QKeySequence::NativeText) + u")"_s);
        addAction(action);
    }
    auto *button = new QToolButton(this);
    button->setObjectName(objectName);
    button->setDefaultAction(action);
    button->setFocusPolicy(Qt::NoFocus); // the editor keeps the focus and its selection
    layout()->addWidget(button);
    return button;
}

// Lists the sequences in the order the buttons were made: B, I, U and K, each with Ctrl. Attach
// and Edit Signature have none and never join actions(), so no empty sequence turns up here.
QList<QKeySequence> ComposerFormattingToolbar::shortcuts() const
{
    QList<QKeySequence> sequences;
    for (const QAction *action : actions())
        sequences.append(action->shortcut());
    return sequences;
}

void ComposerFormattingToolbar::refresh()
{
    // Without the blocker, setChecked would emit toggled and write the value back to the model as
    // if the user had chosen it.
    const QSignalBlocker blocker(m_signature);
    m_signature->setChecked(m_model.includeSignature());
    // Enabled and checked are independent: with no signature content the box is greyed out but
    // still shows the model's choice.
    m_signature->setEnabled(m_model.hasSignatureContent());
}

} // namespace pelmar
