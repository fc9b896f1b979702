// The displayed message's body panel.
#include "views/reader/MessageBodyPanel.h"

#include "views/reader/AttachmentRow.h"
#include "views/reader/AttachmentRowContent.h"
#include "views/reader/EmailHTMLView.h"
#include "views/reader/LinkedMessageTextView.h"
#include "views/reader/MessageBodyContent.h"
#include "views/reader/MessageBodyEngine.h"
#include "views/reader/MessageBodyScheme.h"
#include "views/reader/RemoteImagesSetting.h"
#include "views/shell/PelmarAppearance.h"
#include "views/shell/PlainToolTip.h"
#include "views/shell/Shell.h"

#include "platform/UserDefaults.h"
#include "stores/MailStore.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace pelmar {

// Lays out one message as a column of sender block, attachments, remote-images banner and body,
// then keeps it current through refresh(). Construction, a new message, a show, "Load Images" and
// two watched settings lead to refresh(), which starts the inline image load when one is due and
// ends in updateBody(). That step picks between a web view, a text view and an emptied body. The
// image load runs as a coroutine and comes back through updateBody(), unless a newer load, a hide
// or destruction has stopped it. Web views come from takeHTMLView(), which prefers a prepared
// standby, and leave through retire().
MessageBodyPanel::MessageBodyPanel(MailStore &store, const MailMessage &message, QWidget *parent)
    : QWidget(parent), m_store(store), m_message(message)
{
    setObjectName(QStringLiteral("messageBodyPanel"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(12);

    // Sender block.
    auto *senderRow = new QHBoxLayout();
    senderRow->setSpacing(10);
    auto *avatar = new QLabel(this);
    avatar->setPixmap(PelmarIcons::icon(QStringLiteral("person.crop.circle.fill")).pixmap(34, 34));
    senderRow->addWidget(avatar);
    m_sender = new QToolButton(this);
    m_sender->setObjectName(QStringLiteral("senderMenuButton"));
    m_sender->setAutoRaise(true);
    m_sender->setPopupMode(QToolButton::InstantPopup);
    m_sender->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_sender->setMinimumWidth(80);
    // The two labels sit in a layout inside the button, which has no text of its own;
    // updateSenderTexts() therefore derives the button's minimum height from this layout.
    auto *senderColumn = new QVBoxLayout(m_sender);
    senderColumn->setContentsMargins(4, 2, 4, 2);
    senderColumn->setSpacing(3);
    m_senderName = new QLabel(m_sender);
    m_senderName->setObjectName(QStringLiteral("senderName"));
    // The name comes from the message, and a QLabel left to detect the format could render markup
    // in it.
    m_senderName->setTextFormat(Qt::PlainText);
    QFont semibold = m_senderName->font();
    semibold.setWeight(QFont::DemiBold);
    m_senderName->setFont(semibold);
    m_senderAddress = new QLabel(m_sender);
    m_senderAddress->setObjectName(QStringLiteral("senderAddress"));
    m_senderAddress->setTextFormat(Qt::PlainText);
    QFont caption = m_senderAddress->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_senderAddress->setFont(caption);
    m_senderAddress->setForegroundRole(QPalette::PlaceholderText);
    for (QLabel *label : {m_senderName, m_senderAddress}) {
        // Clicks must fall through the labels to the button below, or its menu would not open over
        // the text.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        senderColumn->addWidget(label);
    }
    auto *menu = new QMenu(m_sender);
    menu->setObjectName(QStringLiteral("senderMenu"));
    QAction *newMessage = menu->addAction(PelmarIcons::icon(QStringLiteral("square.and.pencil")), QStringLiteral("New Message"));
    newMessage->setObjectName(QStringLiteral("senderNewMessageAction"));
    // The menu is built once while messages change under it, so both actions read m_message when
    // triggered and check it again.
    connect(newMessage, &QAction::triggered, this, [this] {
        if (!MessageBodyContent::senderMenuEnabled(m_message))
            return;
        m_store.setSelectedAccountID(m_message.accountID);
        m_store.setComposeMode(ComposeMode::newTo(MessageBodyContent::newMessageContact(m_message)));
    });
    QAction *copy = menu->addAction(PelmarIcons::icon(QStringLiteral("doc.on.doc")), QStringLiteral("Copy Email Address"));
    copy->setObjectName(QStringLiteral("senderCopyAction"));
    connect(copy, &QAction::triggered, this, [this] {
        if (!MessageBodyContent::senderMenuEnabled(m_message))
            return;
        QGuiApplication::clipboard()->clear();
        QGuiApplication::clipboard()->setText(MessageBodyContent::trimmedSenderAddress(m_message));
    });
    m_sender->setMenu(menu);
    m_sender->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_sender, &QToolButton::customContextMenuRequested, this,
            [this, menu](const QPoint &at) { menu->popup(m_sender->mapToGlobal(at)); });
    senderRow->addWidget(m_sender, 1);
    m_date = new QLabel(this);
    m_date->setObjectName(QStringLiteral("receivedDate"));
    m_date->setTextFormat(Qt::PlainText);
    m_date->setFont(caption);
    m_date->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    m_date->setForegroundRole(QPalette::PlaceholderText);
    senderRow->addWidget(m_date);
    m_column->addLayout(senderRow);

    // Attachments.
    m_attachments = new AttachmentRow(this);
    m_attachments->setObjectName(QStringLiteral("attachmentRow"));
    // The signal carries the message along with the attachment, so the store gets the pair the row
    // sent, even if m_message has changed.
    connect(m_attachments, &AttachmentRow::openRequested, this,
            [this](const IncomingAttachment &attachment, const MailMessage &message) {
                startTask(m_store.openAttachment(attachment, message));
            });
    connect(m_attachments, &AttachmentRow::saveRequested, this,
            [this](const IncomingAttachment &attachment, const MailMessage &message) {
                startTask(m_store.saveAttachmentAs(attachment, message));
            });
    connect(&store, &MailStore::openingAttachmentKeysChanged, this,
            [this] { m_attachments->setBusyKeys(m_store.openingAttachmentKeys()); });
    m_column->addWidget(m_attachments);

    // Remote-images banner.
    m_banner = new QFrame(this);
    m_banner->setObjectName(QStringLiteral("remoteImagesBanner"));
    // HexArgb keeps the 0.8 opacity, which the default colour name would drop. The id selector
    // keeps the rule off the labels inside, because a QLabel is a QFrame too.
    m_banner->setStyleSheet(QStringLiteral("QFrame#remoteImagesBanner { background-color: %1; border-radius: 12px; }")
                                .arg(PelmarTheme::withOpacity(palette().color(QPalette::Window), 0.8).name(QColor::HexArgb)));
    auto *banner = new QHBoxLayout(m_banner);
    banner->setContentsMargins(10, 10, 10, 10);
    banner->setSpacing(10);
    auto *eye = new QLabel(m_banner);
    eye->setPixmap(PelmarIcons::icon(QStringLiteral("eye.slash.fill")).pixmap(16, 16, QIcon::Disabled));
    auto *bannerText = new QLabel(QStringLiteral("Remote images are hidden to protect your privacy."), m_banner);
    bannerText->setForegroundRole(QPalette::PlaceholderText);
    auto *loadImagesButton = new QPushButton(QStringLiteral("Load Images"), m_banner);
    loadImagesButton->setObjectName(QStringLiteral("loadImagesButton"));
    loadImagesButton->setDefault(false);
    connect(loadImagesButton, &QPushButton::clicked, this, &MessageBodyPanel::loadImages);
    banner->addWidget(eye);
    banner->addWidget(bannerText);
    banner->addStretch();
    banner->addWidget(loadImagesButton);
    m_column->addWidget(m_banner);

    // Body.
    m_bodyFrame = new QFrame(this);
    m_bodyFrame->setObjectName(QStringLiteral("messageBodyFrame"));
    m_bodyLayout = new QVBoxLayout(m_bodyFrame);
    m_bodyLayout->setContentsMargins(6, 6, 6, 6);
    m_column->addWidget(m_bodyFrame, 1);

    // The setting and the text size are read live: a change elsewhere applies at once.
    connect(&store.defaults(), &UserDefaults::changed, this, [this](const QString &key) {
        if (key == RemoteImagesSetting::key() || key == QLatin1String(PelmarAppearance::textSizeStepKey))
            refresh();
    });
    // The panel is not visible yet, so this fills the widgets without starting an image load; the
    // first showEvent() does that.
    refresh();
}

// An image load can outlive the panel. The stop request tells it to give up, and its QPointer
// keeps it from touching a destroyed panel.
MessageBodyPanel::~MessageBodyPanel()
{
    if (m_loadStop)
        m_loadStop->requestStop();
}

// An unset step counts as 0. The percentage becomes a factor, so 110 percent gives 1.1.
double MessageBodyPanel::textScale() const
{
    const qint64 step = m_store.defaults().integer(QLatin1String(PelmarAppearance::textSizeStepKey)).value_or(0);
    return PelmarTextSize::percentage(step) / 100.0;
}

bool MessageBodyPanel::remoteImagesAllowed() const
{
    return RemoteImagesSetting::allowed(m_store.defaults(), m_loadsRemoteImagesForMessage);
}

void MessageBodyPanel::setMessage(const MailMessage &message)
{
    if (message == m_message)
        return;
    m_message = message;
    refresh();
}

// The choice lasts until startInlineImageLoad() clears it, which happens when the load key changes
// or when the panel is shown again after a hide.
void MessageBodyPanel::loadImages()
{
    m_loadsRemoteImagesForMessage = true;
    refresh();
}

void MessageBodyPanel::refresh()
{
    // This has to come first: starting a load resets the "Load Images" choice and the inline
    // images, which the banner and the body below depend on. Run later, the previous message's
    // choice would decide this message's banner.
    if (isVisible() && m_message.inlineImageLoadKey() != m_loadKey)
        startInlineImageLoad();
    const QString address = MessageBodyContent::trimmedSenderAddress(m_message);
    updateSenderTexts();
    m_sender->setToolTip(plainToolTip(MessageBodyContent::senderToolTip(m_message)));
    m_sender->setAccessibleName(MessageBodyContent::senderAccessibleName(m_message));
    m_sender->setEnabled(!address.isEmpty());
    m_date->setText(MessageBodyContent::receivedText(m_message.receivedAt));

    m_attachments->setVisible(!m_message.attachments.isEmpty());
    m_attachments->setMessage(m_message);
    m_attachments->setBusyKeys(m_store.openingAttachmentKeys());

    m_banner->setVisible(MessageBodyContent::showsRemoteImagesBanner(m_message, remoteImagesAllowed()));
    const QColor hairline = PelmarTheme::hairline(this);
    const QColor background = PelmarTheme::withOpacity(palette().color(QPalette::Base), 0.7);
    const QString frameStyle = QStringLiteral("QFrame#messageBodyFrame { background-color: %1; border: 1px solid %2;"
                                              " border-radius: 18px; }")
                                   .arg(background.name(QColor::HexArgb), hairline.name(QColor::HexArgb));
    // Restyling re-polishes the frame and the body in it: only when the look changes.
    if (frameStyle != m_frameStyle) {
        m_bodyFrame->setStyleSheet(frameStyle);
        m_frameStyle = frameStyle;
    }
    updateBody();
}

// The 8 pixels are the left and right margins of the label column, 4 each. A 200 pixel button
// leaves 192 for text, while a 30 pixel one still gets the floor of 40.
void MessageBodyPanel::updateSenderTexts()
{
    // One line each, cut in the middle to the width the row leaves the sender.
    const int width = std::max(40, m_sender->width() - 8);
    // The cut starts from the message's full text, not the label's, so a widened row gets back
    // what a narrow one had lost.
    m_senderName->setText(QFontMetrics(m_senderName->font()).elidedText(m_message.sender, Qt::ElideMiddle, width));
    m_senderAddress->setText(
        QFontMetrics(m_senderAddress->font()).elidedText(m_message.senderEmail, Qt::ElideMiddle, width));
    m_sender->setMinimumHeight(m_sender->layout()->sizeHint().height());
}

// A plain QLabel does not shorten its own text, so each new width needs a new cut.
void MessageBodyPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateSenderTexts();
}

// Chooses among three cases: body still deferred, no HTML, or HTML. Each path drops the view kind
// it does not use, so m_html and m_text are never both set on return. It is safe to call
// repeatedly, since a view that still fits is kept and only given its content again.
void MessageBodyPanel::updateBody()
{
    const bool allowed = remoteImagesAllowed();
    // A list copy whose body the cache is still reading: the previous message's body goes,
    // and no text view is made for a body that may well be HTML a moment later.
    if (m_message.bodyDeferred) {
        if (m_html) {
            retire(m_html);
            m_html = nullptr;
            m_htmlIdentity.clear();
        }
        // An existing text view is emptied rather than removed, ready for reuse if the body turns
        // out to be plain text.
        if (m_text)
            m_text->setText(QString());
        return;
    }
    // The test is whether HTML is present, not whether it has content; the dereference of bodyHTML
    // further down relies on this early return.
    if (!m_message.bodyHTML) {
        if (m_html) {
            retire(m_html);
            m_html = nullptr;
            m_htmlIdentity.clear();
        }
        if (!m_text) {
            m_text = new LinkedMessageTextView(m_bodyFrame);
            m_text->setObjectName(QStringLiteral("plainTextBody"));
            m_text->setFrameShape(QFrame::NoFrame);
            m_bodyLayout->addWidget(m_text);
        }
        m_text->setTextScale(textScale());
        m_text->setText(m_message.body);
        return;
    }
    if (m_text) {
        m_text->deleteLater();
        m_text = nullptr;
    }
    // A new message or a change of the remote-image choice makes a new web view, so no
    // state of the previous body survives into the next.
    const QString identity = MessageBodyContent::htmlViewIdentity(m_message, allowed);
    // With an unchanged identity the view stays, so a new text scale or newly loaded inline images
    // reach the same page through setContent().
    if (!m_html || identity != m_htmlIdentity) {
        if (m_html)
            retire(m_html);
        m_html = takeHTMLView();
        m_html->setObjectName(QStringLiteral("htmlBody"));
        // A standby view arrives hidden and outside the layout, so it has to be both added and
        // shown.
        m_bodyLayout->addWidget(m_html);
        m_html->show();
        m_htmlIdentity = identity;
    }
    // On a message's first pass the inline sources may still be empty; the finished load calls
    // this method again with them filled in.
    EmailHTMLInputs inputs;
    inputs.html = *m_message.bodyHTML;
    inputs.inlineImageSources = m_inlineImageSources;
    inputs.allowsRemoteImages = allowed;
    inputs.textScale = textScale();
    m_html->setContent(inputs);
}

namespace {

// Set once the window has painted its first list: from then on the engine is started and
// body panels keep a view ready.
bool standbyViewsKept = false;

// A pause after an open before the next view is made, so that making it does not compete
// with the page being shown.
constexpr int standbyDelayMs = 600;

} // namespace

// Covers the panels that exist now inside top-level windows. A panel created later schedules its
// standby when it takes its first HTML view.
void MessageBodyPanel::keepStandbyViews()
{
    standbyViewsKept = true;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        for (MessageBodyPanel *panel : window->findChildren<MessageBodyPanel *>())
            panel->prepareStandbyView();
    }
}

EmailHTMLView *MessageBodyPanel::standbyView() const { return m_standby; }

// Opening several messages quickly leads to one pending timer, not one per message. The timer is
// bound to the panel and dies with it.
void MessageBodyPanel::scheduleStandbyView()
{
    if (!standbyViewsKept || m_standbyScheduled || m_standby)
        return;
    m_standbyScheduled = true;
    QTimer::singleShot(standbyDelayMs, this, [this] {
        // Cleared before the attempt, so an attempt that makes no view does not block later ones.
        m_standbyScheduled = false;
        prepareStandbyView();
    });
}

void MessageBodyPanel::prepareStandbyView()
{
    // These checks come before the view is built because warming it up would start the engine.
    if (m_standby || !isMessageBodySchemeRegistered() || MessageBodyEngine::unavailableReason())
        return;
    // Hidden and outside the layout until a body needs it; sized as the body will be, so
    // the first frame of the body needs no new layout of the page.
    m_standby = new EmailHTMLView(m_bodyFrame);
    m_standby->setObjectName(QStringLiteral("standbyHTMLBody"));
    m_standby->hide();
    m_standby->resize(m_html ? m_html->size() : m_bodyFrame->contentsRect().size());
    m_standby->warmUp();
}

// Hands over the standby only if it is warm, otherwise retires it and builds a new view. Ownership
// stays with m_bodyFrame as parent; the caller has to name the view, add it to the layout and show
// it.
EmailHTMLView *MessageBodyPanel::takeHTMLView()
{
    EmailHTMLView *view = nullptr;
    if (m_standby && m_standby->isWarm()) {
        view = m_standby;
    } else if (m_standby) {
        // Not ready yet, or its page's process ended: a view of its own is quicker or sound.
        retire(m_standby);
    }
    // Cleared in both cases, so the same view is not handed out twice, and before scheduling,
    // which does nothing while a standby is set.
    m_standby = nullptr;
    if (!view)
        view = new EmailHTMLView(m_bodyFrame);
    scheduleStandbyView();
    return view;
}

// The caller must drop or replace its own pointer, since the view is deleted 600 ms later. The
// view is the timer's context, so if the panel destroys it earlier the deletion is not run. A
// standby was never in the layout, and removing it there has no effect.
void MessageBodyPanel::retire(EmailHTMLView *view)
{
    // Out of sight at once; destroyed a moment later, once the next body has had its turn.
    view->hide();
    m_bodyLayout->removeWidget(view);
    QTimer::singleShot(standbyDelayMs, view, &QObject::deleteLater);
}

// Resets what belongs to one message's time on screen and starts its lookup. Recording the key
// keeps later refreshes of the same message from restarting the load.
void MessageBodyPanel::startInlineImageLoad()
{
    // The older load is stopped through its own source before that is replaced, so the new token
    // starts out unstopped.
    if (m_loadStop)
        m_loadStop->requestStop();
    m_loadStop = std::make_unique<StopSource>();
    m_loadKey = m_message.inlineImageLoadKey();
    m_inlineImageSources.clear();
    m_loadsRemoteImagesForMessage = false;
    // The lambda captures nothing on purpose: it is gone when this method returns, while the
    // suspended coroutine lives on. Parameters are copied into the coroutine's frame and stay
    // valid.
    auto load = [](QPointer<MessageBodyPanel> self, MailStore *store, MailMessage message,
                   StopToken stop) -> QCoro::Task<void> {
        auto lookup = store->inlineImageSources(message, stop);
        QHash<QString, QString> sources = co_await lookup;
        // A cancelled load writes nothing: another message is on screen by now.
        if (!self || stop.stopRequested())
            co_return;
        self->m_inlineImageSources = sources;
        // Only the body uses these images, so a full refresh is not needed.
        self->updateBody();
    };
    startTask(load(QPointer<MessageBodyPanel>(this), &m_store, m_message, m_loadStop->token()));
}

// The panel already counts as visible here, so refresh() can start the load that hideEvent() or
// construction left undone.
void MessageBodyPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refresh();
}

// Stops the running load and forgets its key, so the next show sees a different key, loads the
// images again and drops the "Load Images" choice.
void MessageBodyPanel::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_loadStop)
        m_loadStop->requestStop();
    m_loadStop.reset();
    m_loadKey.clear();
}

} // namespace pelmar
