// The composer window: builds its panels over one ComposerModel, fills it from the store
// when first shown, and turns the header's and sheets' commands into store operations.
#include "views/composer/ComposerView.h"

#include "models/SendingIdentity.h"
#include "platform/Async.h"
#include "platform/SerialWorker.h"
#include "stores/MailStore.h"
#include "views/shell/FormWheelGuard.h"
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
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <optional>

namespace pelmar {

using namespace Qt::StringLiterals;

namespace {

// The least height of a vertical layout's shown items at `width`: an item whose lines wrap
// counts at the height they take at that width, as the box layout will give it.
int neededHeight(const QLayout *layout, int width, const std::function<std::optional<int>(const QLayoutItem *)> &special)
{
    if (!layout)
        return 0;
    const QMargins margins = layout->contentsMargins();
    const int inner = std::max(0, width - margins.left() - margins.right());
    int total = margins.top() + margins.bottom();
    int shown = 0;
    for (int i = 0; i < layout->count(); ++i) {
        const QLayoutItem *item = layout->itemAt(i);
        if (!item || item->isEmpty())
            continue;
        if (const std::optional<int> height = special(item))
            total += *height;
        else if (item->hasHeightForWidth())
            total += item->heightForWidth(inner);
        else
            total += item->minimumSize().height();
        ++shown;
    }
    return total + std::max(0, layout->spacing()) * std::max(0, shown - 1);
}

// The editor and the signature preview share one rounded shape on the text background.
// The editor gives up its room first, down to a few lines; the signature below it keeps
// the height its lines need.
class EditorArea : public QWidget
{
public:
    static constexpr int editorMinimumHeight = 72;

    explicit EditorArea(QWidget *parent) : QWidget(parent) { setObjectName(u"composer.editorArea"_s); }

    void setEditor(QWidget *editor) { m_editor = editor; }

    int neededHeight(int width) const
    {
        return pelmar::neededHeight(layout(), width, [this](const QLayoutItem *item) -> std::optional<int> {
            if (item->widget() != m_editor)
                return std::nullopt;
            return std::max(editorMinimumHeight, item->minimumSize().height());
        });
    }

    // Measured by neededHeight() instead: the layout's own height for a width would ask
    // the editor's full preferred height as the least it can live with.
    bool hasHeightForWidth() const override { return false; }
    QSize minimumSizeHint() const override { return {QWidget::minimumSizeHint().width(), neededHeight(width())}; }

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

private:
    QWidget *m_editor = nullptr;
};

// The window's column inside its scroll area: as tall as the window, or as tall as its rows
// need at the window's width when that is more, so a row is never squeezed below its text
// and the editor takes whatever is left.
class ComposerColumn : public QWidget
{
public:
    explicit ComposerColumn(QScrollArea *scrollArea) : QWidget(scrollArea), m_scrollArea(scrollArea)
    {
        setObjectName(u"composer.column"_s);
    }

    void setEditorArea(EditorArea *area) { m_editorArea = area; }

    // The scroll area sizes a resizable widget by its height for the viewport's width.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        return neededHeight(layout(), width, [this, width](const QLayoutItem *item) -> std::optional<int> {
            if (!m_editorArea || item->widget() != m_editorArea)
                return std::nullopt;
            const QMargins margins = layout()->contentsMargins();
            return m_editorArea->neededHeight(width - margins.left() - margins.right());
        });
    }

protected:
    bool event(QEvent *event) override
    {
        const bool handled = QWidget::event(event);
        // A row shown or hidden changes the height needed; the scroll area measures again.
        if (event->type() == QEvent::LayoutRequest && m_scrollArea)
            QCoreApplication::postEvent(m_scrollArea, new QEvent(QEvent::LayoutRequest));
        return handled;
    }

private:
    QPointer<QScrollArea> m_scrollArea;
    EditorArea *m_editorArea = nullptr;
};

// A store operation whose answer nobody waits for.
QCoro::Task<void> ignoringAnswer(QCoro::Task<bool> operation)
{
    co_await operation;
}

QCoro::Task<void> retireWorker(std::unique_ptr<SerialWorker> worker)
{
    auto drained = worker->run([] {});
    co_await drained;
    // Resumed from the worker's own queued call: it is deleted once that call is over.
    worker.release()->deleteLater();
}

// A list row's copy has no body yet: the forward block gets the original's once the
// store has it, as the reader would show it.
QCoro::Task<void> completeForward(QPointer<ComposerView> composer, QPointer<MailStore> store, MailMessage message)
{
    if (!store)
        co_return;
    auto fetching = store->messageWithBody(std::move(message));
    const MailMessage full = co_await fetching;
    if (composer)
        composer->model().completeForwardedBody(full);
}

ComposerContext contextFrom(MailStore &store)
{
    ComposerContext context;
    context.account = store.selectedAccount();
    context.selectedSendingIdentity = store.selectedSendingIdentity();
    context.sendingIdentities = SendingIdentity::all(store.defaults());
    QPointer<MailStore> source(&store);
    context.signaturePreference = [source](const QString &key) {
        return source ? source->signaturePreference(key) : SignaturePreference{};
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

    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName(u"composer.scrollArea"_s);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setFocusPolicy(Qt::NoFocus);
    m_scrollArea->setWidgetResizable(true);
    // The backdrop shows through.
    m_scrollArea->viewport()->setAutoFillBackground(false);
    auto *content = new ComposerColumn(m_scrollArea);
    content->setAutoFillBackground(false);
    frame->addWidget(m_scrollArea);

    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    m_header = new ComposerHeader(*m_model, store, content);
    column->addWidget(pelmarGlass(m_header, 18));

    column->addWidget(new ContextualHintBanner(
        {PelmarHint::composerFormatting, PelmarHint::composerDrafts, PelmarHint::composerAttachments},
        store.defaults(), content));

    m_toolbar = new ComposerFormattingToolbar(*m_model, content);
    column->addWidget(pelmarGlass(m_toolbar, 14));

    m_addressFields = new ComposerAddressFields(*m_model, store, content);
    column->addWidget(pelmarGlass(m_addressFields, 16));

    m_gmailNote = new QLabel(
        u"Gmail: 25 MB total attachment limit. For larger files, upload to Google Drive and paste a sharing link."_s,
        content);
    m_gmailNote->setObjectName(u"composer.gmailNote"_s);
    m_gmailNote->setWordWrap(true);
    m_gmailNote->setForegroundRole(QPalette::PlaceholderText);
    QFont caption = m_gmailNote->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_gmailNote->setFont(caption);
    column->addWidget(m_gmailNote);

    m_attachmentPanel = new ComposerAttachmentPanel(*m_model, *m_worker, content);
    m_attachmentArea = pelmarGlass(m_attachmentPanel, 14);
    column->addWidget(m_attachmentArea);

    auto *editorArea = new EditorArea(content);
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
    editorArea->setEditor(m_editor);
    // The area's least height is its own measure, not the layout's sum of minimums.
    editorColumn->setSizeConstraint(QLayout::SetNoConstraint);
    content->setEditorArea(editorArea);
    m_scrollArea->setWidget(content);

    m_linkSheet = new ComposerLinkSheet(*m_model, this);
    m_scheduleSheet = new ComposerScheduleSheet(*m_model, this);
    m_templateSheet = new ComposerTemplateSheet(*m_model, this);
    takeWheelOnlyWhenFocused(this);

    // The editor leaves the window's commands to the window.
    QList<QKeySequence> reserved = m_toolbar->shortcuts();
    reserved.append(QKeySequence(Qt::CTRL | Qt::Key_S));
    m_editor->textView()->setReservedShortcuts(reserved);

    connect(m_scrollArea->verticalScrollBar(), &QScrollBar::valueChanged, m_addressFields,
            &ComposerAddressFields::placeSuggestions);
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
    // A file still being read (a slow disk, a pipe) must not hold the closing window: the
    // worker is let go once its queue has run, after the import's own continuation has
    // found the model gone.
    if (m_model->isImportingAttachments())
        startTask(retireWorker(std::move(m_worker)));
}

void ComposerView::setVisible(bool visible)
{
    // The fields fill as the window is first shown, just before it lays itself out, so
    // the rows the prefill opens (Cc and Bcc) are measured with the rest.
    if (visible && !m_hasAppeared) {
        m_hasAppeared = true;
        m_model->prefill();
        if (const MailMessage *source = m_model->sourceMessage(); source && m_model->isForward() && source->body.isEmpty())
            startTask(completeForward(QPointer<ComposerView>(this), QPointer<MailStore>(&m_store), *source));
        m_editor->updateFromBinding();
        m_toolbar->refresh();
        m_signaturePreview->refresh();
        refresh();
    }
    QDialog::setVisible(visible);
}

void ComposerView::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    m_backdrop->setGeometry(rect());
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
    store->selectMailbox(MailboxKind::drafts);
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
