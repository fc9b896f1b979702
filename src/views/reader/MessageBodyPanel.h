// The displayed message's body panel: the sender block with its two actions, the
// attachment row, the remote-images banner and the body, as HTML in the locked-down web
// view or as linked plain text. Keeps only what a body needs while on screen: the
// inline images loaded for it and whether "Load Images" was chosen for it.
#pragma once

#include "models/MailMessage.h"
#include "platform/Async.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace pelmar {

class AttachmentRow;
class EmailHTMLView;
class LinkedMessageTextView;
class MailStore;

class MessageBodyPanel : public QWidget
{
    Q_OBJECT
public:
    MessageBodyPanel(MailStore &store, const MailMessage &message, QWidget *parent = nullptr);
    ~MessageBodyPanel() override;

    void setMessage(const MailMessage &message);
    const MailMessage &message() const { return m_message; }
    void refresh();

    bool loadsRemoteImagesForMessage() const { return m_loadsRemoteImagesForMessage; }
    bool remoteImagesAllowed() const;
    const QHash<QString, QString> &inlineImageSources() const { return m_inlineImageSources; }
    EmailHTMLView *htmlView() const { return m_html; }
    LinkedMessageTextView *textView() const { return m_text; }
    AttachmentRow *attachmentRow() const { return m_attachments; }
    QWidget *remoteImagesBanner() const { return m_banner; }
    QToolButton *senderButton() const { return m_sender; }
    // The text-size step's body scale.
    double textScale() const;
    // Runs when "Load Images" is chosen.
    void loadImages();

    // From now on, in this process, every body panel keeps a fresh web view with its page
    // started for the next HTML body, so opening a message neither starts the engine nor
    // waits for a new page; the first is made at once. Each body still gets a view no other
    // body was shown in.
    static void keepStandbyViews();
    // The view the next HTML body will be shown in; null when none is ready.
    EmailHTMLView *standbyView() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateSenderTexts();
    void startInlineImageLoad();
    void updateBody();
    void prepareStandbyView();
    void scheduleStandbyView();
    EmailHTMLView *takeHTMLView();
    void retire(EmailHTMLView *view);

    MailStore &m_store;
    MailMessage m_message;
    QHash<QString, QString> m_inlineImageSources;
    bool m_loadsRemoteImagesForMessage = false;
    QString m_loadKey;
    std::unique_ptr<StopSource> m_loadStop;
    QString m_htmlIdentity;

    QVBoxLayout *m_column = nullptr;
    QToolButton *m_sender = nullptr;
    QLabel *m_senderName = nullptr;
    QLabel *m_senderAddress = nullptr;
    QLabel *m_date = nullptr;
    AttachmentRow *m_attachments = nullptr;
    QWidget *m_banner = nullptr;
    QWidget *m_bodyFrame = nullptr;
    QVBoxLayout *m_bodyLayout = nullptr;
    EmailHTMLView *m_html = nullptr;
    QPointer<EmailHTMLView> m_standby;
    bool m_standbyScheduled = false;
    QString m_frameStyle;
    LinkedMessageTextView *m_text = nullptr;
};

} // namespace pelmar
