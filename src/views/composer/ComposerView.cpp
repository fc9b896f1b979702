// The composer window: builds its panels over one ComposerModel, fills it from the store
// when first shown, and turns the header's and sheets' commands into store operations.
#include "views/composer/ComposerView.h"

#include "models/SendingIdentity.h"
#include "platform/Async.h"
#include "platform/SerialWorker.h"
#include "stores/MailStore.h"
#include "views/composer/ComposerAddressFields.h"
#include "views/composer/ComposerAttachmentPanel.h"
#include "views/composer/ComposerFormattingToolbar.h"
#include "views/composer/ComposerHeader.h"
#include "views/composer/ComposerLinkSheet.h"
#include "views/composer/ComposerModel.h"
#include "views/composer/ComposerScheduleSheet.h"
#include "views/composer/ComposerSignaturePreview.h"
#include "views/composer/ComposerTemplateSheet.h"
#include "views/composer/NormalizingPasteTextView.h"
#include "views/composer/RichTextEditor.h"
#include "views/shell/Alerts.h"
#include "views/shell/ContextualHintBanner.h"
#include "views/shell/PelmarBackdrop.h"
#include "views/shell/PelmarGlass.h"
#include "views/shell/PelmarTheme.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace pelmar {

using namespace Qt::StringLiterals;

namespace {

// The editor and the signature preview share one rounded shape on the text background.
class EditorArea : public QWidget
{
public:
    explicit EditorArea(QWidget *parent) : QWidget(parent) { setObjectName(u"composer.editorArea"_s); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
        painter.fillPath(shape, PelmarTheme::withOpacity(palette().color(QPalette::Base), 0.78));
        painter.setPen(QPen(PelmarTheme::hairline(this), 0.75));
        painter.drawPath(shape);
    }
};

// A store operation whose answer nobody waits for.
QCoro::Task<void> ignoringAnswer(QCoro::Task<bool> operation)
{
    co_await operation;
}

ComposerContext contextFrom(MailStore &store)
{
    ComposerContext context;
    context.account = store.selectedAccount();
    context.selectedSendingIdentity = store.selectedSendingIdentity();
    context.sendingIdentities = SendingIdentity::all(store.defaults());
    QPointer<MailStore> source(&store);
    // Read from the published map on every call: exactly the key, else the enabled
    // empty default.
    context.signaturePreference = [source](const QString &key) {
        return source ? source->signaturePreferences().value(key, SignaturePreference{}) : SignaturePreference{};
    };
    context.clock = &store.clock();
    return context;
}

} // namespace

ComposerView::ComposerView(MailStore &store, ComposeMode mode, QWidget *parent)
    : QDialog(parent),
      m_store(store),
      m_worker(std::make_unique<SerialWorker>(u"ComposerAttachments"_s)),
      m_model(std::make_unique<ComposerModel>(std::move(mode), contextFrom(store)))
{
    setObjectName(u"composer"_s);
    setWindowTitle(m_model->composerTitle());
    setMinimumSize(800, 620);
    resize(800, 620);

    m_backdrop = new PelmarBackdrop(this);
    m_backdrop->lower();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    m_header = new ComposerHeader(*m_model, store, this);
    column->addWidget(pelmarGlass(m_header, 18));

    column->addWidget(new ContextualHintBanner(
        {PelmarHint::composerFormatting, PelmarHint::composerDrafts, PelmarHint::composerAttachments},
        store.defaults(), this));

    m_toolbar = new ComposerFormattingToolbar(*m_model, this);
    column->addWidget(pelmarGlass(m_toolbar, 14));

    m_addressFields = new ComposerAddressFields(*m_model, store, this);
    column->addWidget(pelmarGlass(m_addressFields, 16));

    m_gmailNote = new QLabel(
        u"Gmail: 25 MB total attachment limit. For larger files, upload to Google Drive and paste a sharing link."_s,
        this);
    m_gmailNote->setObjectName(u"composer.gmailNote"_s);
    m_gmailNote->setWordWrap(true);
    m_gmailNote->setForegroundRole(QPalette::PlaceholderText);
    QFont caption = m_gmailNote->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_gmailNote->setFont(caption);
    column->addWidget(m_gmailNote);

    m_attachmentPanel = new ComposerAttachmentPanel(*m_model, *m_worker, this);
    m_attachmentArea = pelmarGlass(m_attachmentPanel, 14);
    column->addWidget(m_attachmentArea);

    auto *editorArea = new EditorArea(this);
    auto *editorColumn = new QVBoxLayout(editorArea);
    editorColumn->setContentsMargins(0, 0, 0, 0);
    editorColumn->setSpacing(0);
    ComposerModel *model = m_model.get();
    m_editor = new RichTextEditor({[model] { return model->richBody(); },
                                   [model](const RichText &text) { model->setRichBody(text); }},
                                  &m_model->editorController(), editorArea);
    editorColumn->addWidget(m_editor, 1);
    auto *divider = new QFrame(editorArea);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    m_signatureDivider = divider;
    editorColumn->addWidget(divider);
    m_signaturePreview = new ComposerSignaturePreview(*m_model, editorArea);
    editorColumn->addWidget(m_signaturePreview);
    column->addWidget(editorArea, 1);

    m_column = column;
    m_editorArea = editorArea;
    // The editor gives up its room first: its frame asks no more than a few lines.
    editorColumn->setSizeConstraint(QLayout::SetNoConstraint);
    editorArea->setMinimumHeight(72);

    m_linkSheet = new ComposerLinkSheet(*m_model, this);
    m_scheduleSheet = new ComposerScheduleSheet(*m_model, this);
    m_templateSheet = new ComposerTemplateSheet(*m_model, this);

    // The editor leaves the window's commands to the window.
    QList<QKeySequence> reserved = m_toolbar->shortcuts();
    reserved.append(QKeySequence(Qt::CTRL | Qt::Key_S));
    m_editor->textView()->setReservedShortcuts(reserved);

    connect(m_model.get(), &ComposerModel::richBodyChanged, m_editor, &RichTextEditor::updateFromBinding);
    connect(m_model.get(), &ComposerModel::changed, this, &ComposerView::refresh);
    connect(m_toolbar, &ComposerFormattingToolbar::attachRequested, m_attachmentPanel,
            &ComposerAttachmentPanel::chooseAttachments);
    connect(m_toolbar, &ComposerFormattingToolbar::editSignatureRequested, this, &ComposerView::editSignatureRequested);
    connect(m_header, &ComposerHeader::cancelRequested, this, &QDialog::reject);
    connect(m_header, &ComposerHeader::deleteDraftRequested, this, &ComposerView::confirmDraftDeletion);
    connect(m_header, &ComposerHeader::saveDraftRequested, this, &ComposerView::saveForLater);
    connect(m_header, &ComposerHeader::templateChosen, this, &ComposerView::apply);
    connect(m_header, &ComposerHeader::sendRequested, this, &ComposerView::sendMessage);
    connect(m_scheduleSheet, &ComposerScheduleSheet::scheduleRequested, this, &ComposerView::scheduleMessage);
    connect(m_templateSheet, &ComposerTemplateSheet::saveRequested, this, &ComposerView::saveTemplate);
    // A signature edited in the settings while the window is open shows at once.
    connect(&m_store, &MailStore::signaturePreferencesChanged, this, [this] {
        m_toolbar->refresh();
        m_signaturePreview->refresh();
        refresh();
    });
    refresh();
}

ComposerView::~ComposerView()
{
    // The panels hold the model and the worker by reference: they go first.
    const QList<QWidget *> children = findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    qDeleteAll(children);
}

void ComposerView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (m_hasAppeared)
        return;
    m_hasAppeared = true;
    m_model->prefill();
    m_editor->updateFromBinding();
    m_toolbar->refresh();
    m_signaturePreview->refresh();
    refresh();
}

void ComposerView::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    m_backdrop->setGeometry(rect());
}

bool ComposerView::event(QEvent *event)
{
    const bool handled = QDialog::event(event);
    // 800 by 620 at least, taller when the shown rows need it (Cc and Bcc over the
    // signature), so no field is ever squeezed.
    if (event->type() == QEvent::LayoutRequest && layout()) {
        const QSize minimum = QSize(800, 620).expandedTo(layout()->minimumSize());
        if (minimumSize() != minimum)
            setMinimumSize(minimum);
    }
    return handled;
}

void ComposerView::refresh()
{
    setWindowTitle(m_model->composerTitle());
    m_gmailNote->setVisible(m_model->usesGmail());
    m_attachmentArea->setVisible(m_model->showsAttachmentPanel());
    const bool showsSignature = ComposerSignaturePreview::isShown(*m_model);
    m_signatureDivider->setVisible(showsSignature);
    m_signaturePreview->setVisible(showsSignature);
}

void ComposerView::dismiss()
{
    done(QDialog::Accepted);
}

void ComposerView::setBusy(bool sending, bool saving)
{
    m_isSending = sending;
    m_isSaving = saving;
    m_header->setBusy(sending || saving);
}

bool ComposerView::selectComposerAccount()
{
    const std::optional<MailAccount> &account = m_model->account();
    if (!account)
        return false;
    if (m_store.selectedAccountID() == account->id)
        return true;
    const QList<MailAccount> &accounts = m_store.accounts();
    const bool exists = std::any_of(accounts.cbegin(), accounts.cend(),
                                    [&account](const MailAccount &a) { return a.id == account->id; });
    if (!exists) {
        m_store.setErrorMessage(u"The email account for this message is no longer available."_s);
        return false;
    }
    m_store.setSelectedAccountID(account->id);
    return true;
}

// ---- Send ---------------------------------------------------------------------------------

void ComposerView::sendMessage()
{
    if (m_isSending || !m_model->canSend())
        return;
    // The message is what the window held at the click, whatever is typed afterwards.
    const OutgoingMessage message = m_model->outgoingMessage();
    if (!selectComposerAccount())
        return;
    setBusy(true, m_isSaving);
    startTask(sendTask(message));
}

QCoro::Task<void> ComposerView::sendTask(OutgoingMessage message)
{
    QPointer<ComposerView> self(this);
    QPointer<MailStore> store(&m_store);
    const std::optional<MailDraft> opened =
        m_model->openedDraft() ? std::optional<MailDraft>(*m_model->openedDraft()) : std::nullopt;
    bool sent = false;
    try {
        auto sending = m_store.send(message);
        sent = co_await sending;
    } catch (...) {
        sent = false;
    }
    if (self)
        self->setBusy(false, self->m_isSaving);
    if (!sent || !store)
        co_return;
    // The queued message replaces the draft it came from; whether the draft was still
    // there does not keep the window open.
    if (opened)
        startTask(ignoringAnswer(store->deleteDraft(*opened)));
    if (self)
        self->dismiss();
}

// ---- Drafts -------------------------------------------------------------------------------

void ComposerView::saveForLater()
{
    if (m_isSaving || !m_model->hasDraftContent())
        return;
    if (!m_model->account()) {
        m_store.setErrorMessage(ComposerModel::noAccountForDraftText);
        return;
    }
    std::optional<MailDraft> draft = m_model->draftForSaving(m_model->account()->id, m_store.clock().now());
    if (!draft) {
        m_store.setErrorMessage(ComposerModel::formattingNotPreservedText);
        return;
    }
    setBusy(m_isSending, true);
    startTask(saveDraftTask(*draft));
}

QCoro::Task<void> ComposerView::saveDraftTask(MailDraft draft)
{
    QPointer<ComposerView> self(this);
    QPointer<MailStore> store(&m_store);
    auto saving = m_store.saveDraft(draft);
    const bool saved = co_await saving;
    if (self)
        self->setBusy(self->m_isSending, false);
    if (!saved || !store)
        co_return;
    // The Drafts list of the account the draft belongs to, where it can be reopened.
    const bool accountExists = std::any_of(store->accounts().cbegin(), store->accounts().cend(),
                                           [&draft](const MailAccount &a) { return a.id == draft.accountID; });
    if (accountExists)
        store->setSelectedAccountID(draft.accountID);
    store->setSelectedMailbox(MailboxKind::drafts);
    store->setSelectedMessageID(std::nullopt);
    store->setSelectedMessageIDs({});
    if (self)
        self->dismiss();
}

void ComposerView::confirmDraftDeletion()
{
    const MailDraft *opened = m_model->openedDraft();
    if (!opened)
        return;
    const MailDraft draft = *opened;
    m_model->setConfirmingDraftDeletion(true);
    QPointer<ComposerView> self(this);
    const auto close = [self] {
        if (self)
            self->m_model->setConfirmingDraftDeletion(false);
    };
    QMessageBox *box = showAlert(
        this, u"Delete this saved draft?"_s,
        u"This removes the saved draft and discards any edits in this window. It does not delete the original email."_s,
        {AlertButton{u"Delete Draft"_s, AlertButton::Role::destructive,
                     [self, close, draft] {
                         close();
                         if (self)
                             startTask(self->deleteDraftTask(draft));
                     },
                     u"composer.confirmDeleteDraft"_s},
         AlertButton{u"Cancel"_s, AlertButton::Role::cancel, close, u"composer.cancelDeleteDraft"_s}});
    box->setObjectName(u"composer.deleteDraftConfirmation"_s);
    // Closed any other way, the confirmation is over as well.
    connect(box, &QObject::destroyed, this, close);
}

QCoro::Task<void> ComposerView::deleteDraftTask(MailDraft draft)
{
    QPointer<ComposerView> self(this);
    auto deleting = m_store.deleteDraft(draft);
    const bool deleted = co_await deleting;
    if (deleted && self)
        self->dismiss();
}

// ---- Templates and scheduling ----------------------------------------------------------------

void ComposerView::apply(const MailTemplate &mailTemplate)
{
    m_model->apply(mailTemplate);
}

void ComposerView::saveTemplate()
{
    if (!m_model->canSaveTemplate())
        return;
    const std::optional<MailTemplate> made = m_model->templateForSaving(m_store.clock().now());
    if (!made) {
        // Not silent: the user would believe the template saved.
        m_store.setErrorMessage(ComposerModel::formattingNotPreservedText);
        return;
    }
    QList<MailTemplate> templates = m_store.templates();
    templates.append(*made);
    m_store.setTemplates(ComposerModel::sortedByName(templates));
    m_store.savePowerUserData();
    m_model->setShowingTemplateName(false);
}

void ComposerView::scheduleMessage()
{
    if (m_isSending)
        return;
    const OutgoingMessage message = m_model->outgoingMessage();
    if (!selectComposerAccount())
        return;
    const std::optional<MailDraft> opened =
        m_model->openedDraft() ? std::optional<MailDraft>(*m_model->openedDraft()) : std::nullopt;
    QPointer<ComposerView> self(this);
    if (!m_store.schedule(message, m_model->scheduledDate()))
        return;
    if (opened)
        startTask(ignoringAnswer(m_store.deleteDraft(*opened)));
    if (!self)
        return;
    m_model->setShowingSchedule(false);
    dismiss();
}

} // namespace pelmar
