// The sign-in form of the Pelmar account: e-mail and password handed to the account store,
// the password-reset page, and the way into the admin workspace for invited admins.
#include "views/account/AccountSignInView.h"

#include "platform/Async.h"
#include "stores/account/AccountStore.h"
#include "views/shell/BusyIndicator.h"
#include "views/shell/PelmarBackdrop.h"
#include "views/shell/PelmarBrandMark.h"
#include "views/shell/PelmarTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace pelmar {

namespace {

// A push button styled as a link. The colour comes from the palette, so it follows the theme, and
// auto-default is off so that Return stays with "Log in".
QPushButton *linkButton(const QString &title, const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; color: palette(link); }"
                                         "QPushButton:hover { text-decoration: underline; }"));
    return button;
}

// Centred, wrapping text in the palette's dimmer placeholder colour, used for the explanations and
// the rejection line.
QLabel *secondaryLine(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

// Lays out the form once and leaves everything that changes to sync(). The admin workspace
// callback may be empty.
AccountSignInView::AccountSignInView(AccountStore &store, std::function<void()> openAdminWorkspace, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_openAdminWorkspace(std::move(openAdminWorkspace))
{
    setObjectName(QStringLiteral("accountSignInView"));
    auto *backdrop = new PelmarBackdrop(this);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    // The backdrop fills the view without margins, and the form is laid out inside it as its
    // child.
    stack->addWidget(backdrop);

    auto *column = new QVBoxLayout(backdrop);
    column->setContentsMargins(46, 46, 46, 46);
    column->setSpacing(22);
    column->addStretch(1);

    auto *brand = new PelmarBrandMark(false, backdrop);
    column->addWidget(brand, 0, Qt::AlignHCenter);

    auto *heading = new QVBoxLayout;
    heading->setSpacing(8);
    auto *title = new QLabel(QStringLiteral("Log in to Pelmar"), backdrop);
    title->setObjectName(QStringLiteral("accountSignInTitle"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(24);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignHCenter);
    heading->addWidget(title);
    heading->addWidget(secondaryLine(
        QStringLiteral("Use the email address and password you chose when creating your Pelmar account."), backdrop));
    column->addLayout(heading);

    // Created with its final text. sync() only switches its visibility, according to whether the
    // store reports rejected credentials.
    m_rejection = secondaryLine(QStringLiteral("Please log in again with your Pelmar account email and password."), backdrop);
    m_rejection->setObjectName(QStringLiteral("accountRejectionLine"));
    column->addWidget(m_rejection);

    auto *fields = new QWidget(backdrop);
    fields->setFixedWidth(fieldColumnWidth);
    auto *fieldColumn = new QVBoxLayout(fields);
    fieldColumn->setContentsMargins(0, 0, 0, 0);
    fieldColumn->setSpacing(14);
    m_email = new QLineEdit(fields);
    m_email->setObjectName(QStringLiteral("accountEmailField"));
    m_email->setPlaceholderText(QStringLiteral("Pelmar account email"));
    // These hints steer input methods such as on-screen keyboards. They do not check what is
    // typed.
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    fieldColumn->addWidget(m_email);
    m_password = new QLineEdit(fields);
    m_password->setObjectName(QStringLiteral("accountPasswordField"));
    m_password->setPlaceholderText(QStringLiteral("Pelmar password"));
    m_password->setEchoMode(QLineEdit::Password);
    fieldColumn->addWidget(m_password);

    m_logIn = new QPushButton(QStringLiteral("Log in"), fields);
    m_logIn->setObjectName(QStringLiteral("logInButton"));
    m_logIn->setDefault(true);
    m_logIn->setMinimumHeight(32);
    m_busy = new BusyIndicator(m_logIn);
    m_busy->setObjectName(QStringLiteral("logInProgress"));
    // The indicator is centred inside the button, where sync() shows it while the label is blank.
    auto *busyLayout = new QHBoxLayout(m_logIn);
    busyLayout->setContentsMargins(0, 0, 0, 0);
    busyLayout->addWidget(m_busy, 0, Qt::AlignCenter);
    fieldColumn->addWidget(m_logIn);
    auto *forgot = linkButton(QStringLiteral("Forgot your password?"), QStringLiteral("forgotPasswordButton"), fields);
    fieldColumn->addWidget(forgot, 0, Qt::AlignHCenter);
    column->addWidget(fields, 0, Qt::AlignHCenter);

    auto *invited = linkButton(QStringLiteral("Sign in as an invited admin"), QStringLiteral("invitedAdminButton"), backdrop);
    column->addWidget(invited, 0, Qt::AlignHCenter);

    auto *footnote = secondaryLine(QStringLiteral("Your sign-in is stored securely in this computer\u2019s keyring."), backdrop);
    footnote->setObjectName(QStringLiteral("accountSignInFootnote"));
    footnote->setFixedWidth(470);
    QFont small = footnote->font();
    // Scaled from the current font instead of set outright: 10 pt becomes 8.5 pt.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    footnote->setFont(small);
    column->addWidget(footnote, 0, Qt::AlignHCenter);
    column->addStretch(1);

    // Return in either field presses "Log in" only while it is enabled.
    connect(m_email, &QLineEdit::returnPressed, this, [this] {
        if (m_logIn->isEnabled())
            logIn();
    });
    connect(m_password, &QLineEdit::returnPressed, this, [this] {
        if (m_logIn->isEnabled())
            logIn();
    });
    connect(m_logIn, &QPushButton::clicked, this, &AccountSignInView::logIn);
    // The address is passed as it stands in the field, which may be empty.
    connect(forgot, &QPushButton::clicked, this, [this] { m_store.openPasswordResetPage(m_email->text()); });
    connect(invited, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so without a callback the click does nothing.
        if (m_openAdminWorkspace)
            m_openAdminWorkspace();
    });
    // Each edit re-evaluates the button, so it becomes available as soon as both fields hold text.
    connect(m_email, &QLineEdit::textChanged, this, &AccountSignInView::sync);
    connect(m_password, &QLineEdit::textChanged, this, &AccountSignInView::sync);
    connect(&m_store, &AccountStore::changed, this, &AccountSignInView::sync);
    // Runs after all widgets exist, since sync() uses the button, the indicator, both fields and
    // the rejection line.
    sync();
}

void AccountSignInView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Fills in the known address only when the field is empty, so text already typed survives
    // hiding and showing the view.
    if (m_email->text().isEmpty() && m_store.accountEmail())
        m_email->setText(*m_store.accountEmail());
    // The tint is applied at every showing, which picks up the accent colour of that moment.
    // Starting from the button's own palette keeps its other colours.
    QPalette tinted = m_logIn->palette();
    tinted.setColor(QPalette::Button, accentColor(this));
    tinted.setColor(QPalette::ButtonText, Qt::white);
    m_logIn->setPalette(tinted);
    sync();
}

// Brings button, indicator and rejection line in step with the store and the two fields. It only
// reads the store, so it can run at any time after construction.
void AccountSignInView::sync()
{
    const bool checking = m_store.isChecking();
    // An address with an empty password leaves the button disabled, as does a running check. The
    // text is not trimmed, so a single space counts as filled in.
    m_logIn->setEnabled(!checking && !m_email->text().isEmpty() && !m_password->text().isEmpty());
    m_logIn->setText(checking ? QString() : QStringLiteral("Log in"));
    m_busy->setVisible(checking);
    m_rejection->setVisible(m_store.credentialsRejected());
}

void AccountSignInView::logIn()
{
    // Asks the store directly, because the button's state is only as recent as the last sync().
    if (m_store.isChecking())
        return;
    // Both texts are handed over unchanged. The form does not wait for the result; progress and
    // rejection show up when the store's changed() signal runs sync().
    startTask(m_store.signIn(m_email->text(), m_password->text()));
}

} // namespace pelmar
