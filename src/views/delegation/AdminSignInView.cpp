// Sign-in screen widgets over the admin workspace model: fields write into the model, the
// model's change redraws everything; every outside text is shown as plain text.
#include "views/delegation/AdminSignInView.h"

#include "platform/Async.h"
#include "views/delegation/AdminWorkspaceModel.h"
#include "views/shell/PelmarIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace pelmar {

namespace {
// Builds both sign-in steps once in the constructor and afterwards only shows, hides and refills
// them. Typed text goes to the model, the model's changed signal leads to refresh(), and refresh()
// reads the values back from the model. Which step is visible depends only on whether the model
// holds workspace choices. The blocks of step 2 are the part rebuilt at run time, and this happens
// before refresh() sets the titles and enabled state of their buttons.
QLabel *plainLabel(const QString &text, QWidget *parent, const QString &name = {})
{
    auto *label = new QLabel(text, parent);
    // With QLabel's default automatic format, an owner name or service message that looks like
    // HTML would be drawn as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

QFont scaled(QFont font, qreal factor, QFont::Weight weight = QFont::Normal)
{
    // Expects a font sized in points, since pointSizeF() is -1 for one sized in pixels. A 10 point
    // font with factor 0.85 becomes 8.5, a fraction that the integer setter could not hold.
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}
} // namespace

AdminSignInView::AdminSignInView(AdminWorkspaceModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("adminSignInScreen"));
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(40, 40, 40, 40);
    auto *column = new QWidget(this);
    column->setMaximumWidth(480);
    // The column has stretch factor 1 and the sides 0, so it grows first, and past its maximum the
    // rest goes to both sides. In a view 1000 pixels wide the margins leave 920, the column takes
    // 480 and each side gets 220.
    outer->addStretch();
    outer->addWidget(column, 1);
    outer->addStretch();
    auto *box = new QVBoxLayout(column);
    box->setSpacing(18);
    box->setContentsMargins(0, 0, 0, 0);
    box->addStretch();

    auto *title = plainLabel(QStringLiteral("Pelmar Admin Sign-In"), column, QStringLiteral("adminSignInTitle"));
    title->setFont(scaled(font(), 2.0, QFont::Bold));
    title->setAlignment(Qt::AlignCenter);
    box->addWidget(title);

    // Step 1.
    m_stepOne = new QWidget(column);
    m_stepOne->setObjectName(QStringLiteral("adminSignInStepOne"));
    auto *one = new QVBoxLayout(m_stepOne);
    one->setContentsMargins(0, 0, 0, 0);
    one->setSpacing(10);
    one->addWidget(plainLabel(QStringLiteral("Step 1: Check your admin sign-in"), m_stepOne));
    one->addWidget(plainLabel(QStringLiteral("Use the admin password you created from your invitation."), m_stepOne));
    m_email = new QLineEdit(m_stepOne);
    m_email->setObjectName(QStringLiteral("adminEmailField"));
    m_email->setPlaceholderText(QStringLiteral("Admin email"));
    m_email->setAccessibleName(QStringLiteral("Admin email"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    one->addWidget(m_email);
    m_password = new QLineEdit(m_stepOne);
    m_password->setObjectName(QStringLiteral("adminPasswordField"));
    m_password->setPlaceholderText(QStringLiteral("Admin password"));
    m_password->setAccessibleName(QStringLiteral("Admin password"));
    m_password->setEchoMode(QLineEdit::Password);
    one->addWidget(m_password);
    m_find = new QPushButton(QStringLiteral("Find My Workspaces"), m_stepOne);
    m_find->setObjectName(QStringLiteral("findMyWorkspacesButton"));
    m_find->setDefault(true);
    one->addWidget(m_find);
    m_forgot = new QPushButton(QStringLiteral("Forgot password?"), m_stepOne);
    m_forgot->setObjectName(QStringLiteral("forgotPasswordButton"));
    m_forgot->setFlat(true);
    one->addWidget(m_forgot);
    m_recovery = plainLabel(QString(), m_stepOne, QStringLiteral("recoveryMessageLabel"));
    m_recovery->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_recovery->setFont(scaled(font(), 0.95));
    one->addWidget(m_recovery);
    box->addWidget(m_stepOne);

    // Step 2.
    m_stepTwo = new QWidget(column);
    m_stepTwo->setObjectName(QStringLiteral("adminSignInStepTwo"));
    auto *two = new QVBoxLayout(m_stepTwo);
    two->setContentsMargins(0, 0, 0, 0);
    two->setSpacing(10);
    auto *acceptedRow = new QHBoxLayout;
    auto *check = new QLabel(m_stepTwo);
    check->setPixmap(PelmarIcons::icon(QStringLiteral("checkmark.circle.fill")).pixmap(18, 18));
    auto *accepted = plainLabel(QStringLiteral("Email and password accepted"), m_stepTwo, QStringLiteral("acceptedLabel"));
    accepted->setFont(scaled(font(), 1.0, QFont::DemiBold));
    QPalette green = accepted->palette();
    green.setColor(QPalette::WindowText, QColor(0x2e, 0x9d, 0x4f));
    accepted->setPalette(green);
    acceptedRow->addWidget(check);
    acceptedRow->addWidget(accepted, 1);
    two->addLayout(acceptedRow);
    auto *stepTitle = plainLabel(QStringLiteral("Step 2: Open your workspace"), m_stepTwo);
    stepTitle->setFont(scaled(font(), 1.4));
    two->addWidget(stepTitle);
    m_prompt = plainLabel(QString(), m_stepTwo, QStringLiteral("stepTwoPrompt"));
    two->addWidget(m_prompt);
    // Made without a parent; the addLayout() call below hands it to step 2's layout, and it stays
    // empty until rebuildChoices() fills it.
    m_choiceBox = new QVBoxLayout;
    m_choiceBox->setSpacing(10);
    two->addLayout(m_choiceBox);
    m_different = new QPushButton(QStringLiteral("Use a different admin sign-in"), m_stepTwo);
    m_different->setObjectName(QStringLiteral("useDifferentSignInButton"));
    m_different->setFlat(true);
    two->addWidget(m_different, 0, Qt::AlignHCenter);
    box->addWidget(m_stepTwo);

    auto *caption = plainLabel(
        QStringLiteral("Admin access works only on the owner's shared mailboxes: it cannot add accounts or change the owner's password."),
        column, QStringLiteral("adminSignInCaption"));
    caption->setFont(scaled(font(), 0.85));
    caption->setForegroundRole(QPalette::PlaceholderText);
    box->addWidget(caption);
    box->addStretch();

    // textEdited fires for the user's typing but not for setText(), so refresh() can write into
    // the fields without calling the setters back.
    connect(m_email, &QLineEdit::textEdited, &m_model, &AdminWorkspaceModel::setEmail);
    connect(m_password, &QLineEdit::textEdited, &m_model, &AdminWorkspaceModel::setPassword);
    // findWorkspaces() does not test for empty fields or a search already running, so the test
    // belongs here.
    connect(m_find, &QPushButton::clicked, this, [this] {
        if (m_model.canFindWorkspaces())
            startTask(m_model.findWorkspaces());
    });
    // Enter goes through click(), which does nothing on a disabled button, so the key obeys the
    // same conditions as the mouse.
    connect(m_password, &QLineEdit::returnPressed, m_find, &QPushButton::click);
    connect(m_forgot, &QPushButton::clicked, this, [this] {
        if (m_model.canRequestPasswordReset())
            startTask(m_model.requestPasswordReset());
    });
    connect(m_different, &QPushButton::clicked, &m_model, &AdminWorkspaceModel::useDifferentSignIn);
    connect(&m_model, &AdminWorkspaceModel::changed, this, &AdminSignInView::refresh);
    // The first drawing needs a direct call: it hides one of the two steps and sets the enabled
    // states before the model has signalled a change.
    refresh();
}

// Runs within every refresh(), but replaces the blocks only if the choices differ from those
// shown. Rebuilding each time would take the focus from a button whenever the busy state or a
// message changed.
void AdminSignInView::rebuildChoices()
{
    QStringList ids;
    // Joins id and owner name, so a renamed owner or a changed order also counts as a difference.
    // Id 7 with owner Ann becomes 7, a newline and Ann.
    for (const AdminWorkspaceChoice &choice : m_model.choices())
        ids.append(choice.id + QLatin1Char('\n') + choice.ownerName);
    if (ids == m_shownChoices)
        return;
    m_shownChoices = ids;
    // takeAt() passes ownership of the layout item to this loop, but the item does not own its
    // widget, so both have to be released. deleteLater() keeps a block alive until control is back
    // in the event loop, in case a click on its own button led here.
    while (QLayoutItem *item = m_choiceBox->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    // These are raw pointers to buttons that are about to go, so they must leave the list before
    // refresh() walks it.
    m_openButtons.clear();
    int index = 0;
    for (const AdminWorkspaceChoice &choice : m_model.choices()) {
        auto *block = new QWidget(m_stepTwo);
        block->setObjectName(QStringLiteral("workspaceChoice%1").arg(index));
        auto *column = new QVBoxLayout(block);
        column->setSpacing(10);
        auto *owner = plainLabel(choice.ownerName, block, QStringLiteral("workspaceChoiceOwner"));
        owner->setAlignment(Qt::AlignCenter);
        owner->setFont(scaled(font(), 1.0, QFont::DemiBold));
        column->addWidget(owner);
        auto *open = new QPushButton(QStringLiteral("Open workspace"), block);
        open->setObjectName(QStringLiteral("openWorkspaceButton%1").arg(index));
        open->setDefault(true);
        // The handler needs its own copy of the id, as the loop's reference does not last until
        // the click.
        const QString membershipID = choice.id;
        connect(open, &QPushButton::clicked, this, [this, membershipID] {
            if (m_model.canOpenWorkspace())
                startTask(m_model.openWorkspace(membershipID));
        });
        column->addWidget(open, 0, Qt::AlignHCenter);
        m_choiceBox->addWidget(block);
        block->show();
        m_openButtons.append(open);
        ++index;
    }
}

void AdminSignInView::refresh()
{
    // Only the model's own changes are written back, so typing is never disturbed.
    if (m_email->text() != m_model.email())
        m_email->setText(m_model.email());
    // Also empties the visible field when the model drops the password, as after a workspace has
    // opened or on sign-out.
    if (m_password->text() != m_model.password())
        m_password->setText(m_model.password());
    // Editing either field clears the choices, so it leads back to step 1 as well.
    const bool stepTwo = !m_model.choices().isEmpty();
    m_stepOne->setVisible(!stepTwo);
    m_stepTwo->setVisible(stepTwo);
    m_find->setEnabled(m_model.canFindWorkspaces());
    m_forgot->setText(m_model.forgotPasswordTitle());
    m_forgot->setEnabled(m_model.canRequestPasswordReset());
    m_recovery->setText(m_model.recoveryMessage());
    m_recovery->setVisible(!m_model.recoveryMessage().isEmpty());
    rebuildChoices();
    m_prompt->setText(m_model.stepTwoPrompt());
    for (QPushButton *open : std::as_const(m_openButtons)) {
        open->setText(m_model.openWorkspaceTitle());
        open->setEnabled(m_model.canOpenWorkspace());
    }
    // Locked while the store is busy, so the choices cannot be dropped from here while a workspace
    // is being opened.
    m_different->setEnabled(m_model.canOpenWorkspace());
}

} // namespace pelmar
