// The window in which one message is written, presented as a sheet for the store's compose
// mode: header, hints, formatting toolbar, addresses, attachments, editor and signature.
#pragma once

#include "models/ComposeMode.h"
#include "models/MailDraft.h"
#include "models/MailTemplate.h"
#include "models/OutgoingMessage.h"

#include <QDialog>
#include <qcoro/qcorotask.h>

#include <memory>

class QLabel;
class QScrollArea;

namespace pelmar {

class ComposerAddressFields;
class ComposerAttachmentPanel;
class ComposerFormattingToolbar;
class ComposerHeader;
class ComposerLinkSheet;
class ComposerModel;
class ComposerScheduleSheet;
class ComposerSignaturePreview;
class ComposerTemplateSheet;
class MailStore;
class PelmarBackdrop;
class RichTextEditor;
class SerialWorker;

class ComposerView : public QDialog
{
    Q_OBJECT

public:
    // Reads nothing of the store's mail yet: the fields fill when the window first shows.
    // The sending account is the store's selected account at this moment, for good.
    ComposerView(MailStore &store, ComposeMode mode, QWidget *parent = nullptr);
    ~ComposerView() override;

    ComposerModel &model() { return *m_model; }
    ComposerHeader *header() const { return m_header; }
    ComposerAddressFields *addressFields() const { return m_addressFields; }
    ComposerAttachmentPanel *attachmentPanel() const { return m_attachmentPanel; }
    // Reads attached files off the GUI thread. Outlives the window while it still reads.
    SerialWorker &attachmentWorker() const { return *m_worker; }

    // The header's and sheets' actions; each starts at most one store operation and
    // returns, the store's flags and error text being the only feedback.
    void sendMessage();
    void saveForLater();
    void apply(const MailTemplate &mailTemplate);
    void scheduleMessage();
    void saveTemplate();
    void confirmDraftDeletion();
    // True from a click on Send until the store has answered.
    bool isSending() const { return m_isSending; }
    void setVisible(bool visible) override;

signals:
    // The toolbar's Edit Signature: the application opens its settings.
    void editSignatureRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void dismiss();
    void setBusy(bool sending, bool saving);
    // The store sends, schedules and shows drafts for its selected account: it is set back
    // to the composer's own account first, or the call is refused when that account is gone.
    bool selectComposerAccount();
    QCoro::Task<void> sendTask(OutgoingMessage message);
    QCoro::Task<void> saveDraftTask(MailDraft draft);
    QCoro::Task<void> deleteDraftTask(MailDraft draft);

    MailStore &m_store;
    std::unique_ptr<SerialWorker> m_worker;
    std::unique_ptr<ComposerModel> m_model;
    bool m_hasAppeared = false;
    bool m_isSending = false;
    bool m_isSaving = false;

    QScrollArea *m_scrollArea = nullptr;
    PelmarBackdrop *m_backdrop = nullptr;
    ComposerHeader *m_header = nullptr;
    ComposerFormattingToolbar *m_toolbar = nullptr;
    ComposerAddressFields *m_addressFields = nullptr;
    QLabel *m_gmailNote = nullptr;
    QWidget *m_attachmentArea = nullptr;
    ComposerAttachmentPanel *m_attachmentPanel = nullptr;
    RichTextEditor *m_editor = nullptr;
    QWidget *m_signatureDivider = nullptr;
    ComposerSignaturePreview *m_signaturePreview = nullptr;
    ComposerLinkSheet *m_linkSheet = nullptr;
    ComposerScheduleSheet *m_scheduleSheet = nullptr;
    ComposerTemplateSheet *m_templateSheet = nullptr;
};

} // namespace pelmar
