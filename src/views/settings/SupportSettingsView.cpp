// Support pane over the account store: one request at a time, its answer shown as plain
// text whatever the service sends.
#include "views/settings/SupportSettingsView.h"

#include "stores/account/AccountStore.h"
#include "views/settings/SettingsPaneContext.h"
#include "views/shell/SettingsForm.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace pelmar {

// Checks and sends a support request from the settings pane. Each edit of the subject or message
// and each change of credentials leads to refresh(), which enables the button only when the user
// is signed in, no request is running and both texts are long enough. send() tests the same
// conditions again, sets m_isSending and starts the request; its answer or failure goes to
// setResult(), and the flag is cleared before the last redraw. The length rules are free of
// widgets and shared by the button and the sending step.
const QStringList &SupportRequestForm::categories()
{
    // Built at the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const QStringList list = {QStringLiteral("Account"),          QStringLiteral("Billing"),
                                     QStringLiteral("Email connection"), QStringLiteral("LinkedIn companion"),
                                     QStringLiteral("Bug report"),       QStringLiteral("Feature request"),
                                     QStringLiteral("Other")};
    return list;
}

// Counts characters as a reader sees them, not UTF-16 units: a letter followed by a combining
// accent counts as one.
int SupportRequestForm::perceivedLength(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // The finder starts at 0 and returns -1 past the end. For "abc" it gives 1, 2, 3 and then -1,
    // so the count is 3; empty text gives -1 at once and counts 0.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// Surrounding blanks do not count towards the minimum. send() trims in the same way, so the text
// measured here is the text submitted.
bool SupportRequestForm::canSend(const QString &subject, const QString &message)
{
    return perceivedLength(subject.trimmed()) >= minimumSubjectLength
        && perceivedLength(message.trimmed()) >= minimumMessageLength;
}

namespace {

QString describe(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Error &error) {
        return error.message();
    } catch (...) {
    }
    return QStringLiteral("The support request could not be sent.");
}

} // namespace

SupportSettingsView::SupportSettingsView(const SettingsPaneContext &context, QWidget *parent)
    : QWidget(parent)
    , m_accountStore(context.accountStore)
{
    setObjectName(QStringLiteral("supportSettingsView"));
    QVBoxLayout *form = makeSettingsForm(this);
    QGroupBox *contact = addSettingsSection(form, QStringLiteral("Contact Pelmar Support"), QStringLiteral("supportContactSection"));
    auto *column = new QVBoxLayout(contact);
    column->addWidget(makeSettingsNote(
        QStringLiteral("Send a private support request from inside Pelmar. The message is tied to your verified Pelmar "
                       "account, and a confirmation will be emailed to you."),
        contact));
    auto *fields = new QFormLayout;
    m_category = new QComboBox(contact);
    m_category->setObjectName(QStringLiteral("supportCategoryPicker"));
    m_category->addItems(SupportRequestForm::categories());
    m_category->setCurrentText(SupportRequestForm::defaultCategory);
    fields->addRow(QStringLiteral("Category"), m_category);
    m_subject = new QLineEdit(contact);
    m_subject->setObjectName(QStringLiteral("supportSubjectField"));
    fields->addRow(QStringLiteral("Subject"), m_subject);
    column->addLayout(fields);
    m_message = new QPlainTextEdit(contact);
    m_message->setObjectName(QStringLiteral("supportMessageEditor"));
    m_message->setMinimumHeight(160);
    // Tab moves on to the next control instead of inserting a tab character into the message.
    m_message->setTabChangesFocus(true);
    column->addWidget(m_message);
    auto *sendRow = new QHBoxLayout;
    // Created without a label, because refresh() sets it according to whether a request is
    // running.
    m_send = new QPushButton(contact);
    m_send->setObjectName(QStringLiteral("sendToSupportButton"));
    setProminentStyle(m_send);
    m_signInNote = new QLabel(QStringLiteral("Sign in to Pelmar to contact support."), contact);
    m_signInNote->setObjectName(QStringLiteral("supportSignInNote"));
    setSecondaryStyle(m_signInNote);
    setRelativeFont(m_signInNote, SettingsText::caption);
    sendRow->addWidget(m_send);
    sendRow->addWidget(m_signInNote);
    sendRow->addStretch(1);
    column->addLayout(sendRow);
    m_result = new QLabel(contact);
    m_result->setObjectName(QStringLiteral("supportResultLine"));
    // The service's words are shown as they are, never as markup.
    m_result->setTextFormat(Qt::PlainText);
    m_result->setWordWrap(true);
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setRelativeFont(m_result, SettingsText::callout, QFont::Medium);
    m_result->setVisible(false);
    column->addWidget(m_result);

    QGroupBox *expect = addSettingsSection(form, QStringLiteral("What to expect"), QStringLiteral("supportExpectSection"));
    auto *expectColumn = new QVBoxLayout(expect);
    for (const QString &line : {QStringLiteral("You will receive a request number by email."),
                                QStringLiteral("Reply to the confirmation email to add details."),
                                QStringLiteral("Never include passwords, API keys, or Gmail authorization codes.")})
        expectColumn->addWidget(makeSettingsNote(line, expect));
    form->addStretch(1);

    followRelativeFonts(this);
    // The category needs no such connection, as it plays no part in whether the request can be
    // sent.
    connect(m_subject, &QLineEdit::textChanged, this, &SupportSettingsView::refresh);
    connect(m_message, &QPlainTextEdit::textChanged, this, &SupportSettingsView::refresh);
    connect(m_send, &QPushButton::clicked, this, &SupportSettingsView::send);
    // The account store may be absent. The pane then counts as signed out and sending stays
    // disabled.
    if (m_accountStore)
        connect(m_accountStore, &AccountStore::credentialsChanged, this, &SupportSettingsView::refresh);
    refresh();
}

bool SupportSettingsView::isSignedIn() const
{
    return m_accountStore && m_accountStore->credentials().has_value();
}

// No text hides the line. The colour follows the text itself, not the way it arrived: an answer
// that is not recognized as a success is red, even though the request returned normally.
void SupportSettingsView::setResult(const std::optional<QString> &text)
{
    m_result->setText(text.value_or(QString()));
    m_result->setVisible(text.has_value());
    if (text)
        m_result->setStyleSheet(SupportRequestForm::isSuccessAnswer(*text) ? QStringLiteral("color: #1f9d3a;")
                                                                         : QStringLiteral("color: #d70015;"));
}

void SupportSettingsView::send()
{
    if (m_isSending || !m_accountStore || !isSignedIn()
        || !SupportRequestForm::canSend(m_subject->text(), m_message->toPlainText()))
        return;
    // Set before the redraw, so the button is disabled and reads "Sending…" by the time the
    // request starts. It also turns away a second call until one of the handlers clears it.
    m_isSending = true;
    setResult(std::nullopt);
    refresh();
    runPaneTask(
        this,
        m_accountStore->submitSupportRequest(m_category->currentText(), m_subject->text().trimmed(),
                                             m_message->toPlainText().trimmed()),
        [this](QString answer) {
            setResult(answer);
            // Clearing the fields fires textChanged and so redraws at once. The flag is still set
            // then, and the final state is drawn by the refresh() below.
            m_subject->clear();
            m_message->clear();
            m_isSending = false;
            refresh();
        },
        [this](std::exception_ptr failure) {
            // The subject and message stay in their fields, so the user can send them again
            // without retyping.
            setResult(describe(failure));
            m_isSending = false;
            refresh();
        });
}

// Leaves the result line alone, so the last answer stays readable while a new request is typed;
// send() hides it.
void SupportSettingsView::refresh()
{
    const bool signedIn = isSignedIn();
    m_send->setText(m_isSending ? QStringLiteral("Sending…") : QStringLiteral("Send to Support"));
    m_send->setEnabled(!m_isSending && signedIn
                       && SupportRequestForm::canSend(m_subject->text(), m_message->toPlainText()));
    m_signInNote->setVisible(!signedIn);
    emit refreshed();
}

} // namespace pelmar
