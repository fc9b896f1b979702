// The banner keeps nothing of its own: each tick and each change of the queue redraws it
// from the store, and its buttons call the store's undo, retry and discard.
#include "views/composer/PendingSendBanner.h"

#include "stores/MailStore.h"
#include "views/composer/ComposerIcons.h"
#include "views/shell/PelmarGlass.h"
#include "views/shell/PelmarTheme.h"
#include "views/shell/PlainToolTip.h"
#include "views/shell/Shortcuts.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

using namespace std::chrono_literals;

namespace pelmar {

using namespace Qt::StringLiterals;

namespace {

// A label that shows one line and cuts what does not fit, or, wrapped, the whole text over
// as many lines as it takes.
class BannerLabel : public QLabel
{
public:
    using QLabel::QLabel;
    // The whole text is kept beside what is drawn, since the drawn text may be cut and could not
    // be widened again from itself. The wrap mode is touched only when it changes, because this
    // runs on every refresh.
    void setFullText(const QString &text, bool wrapped = false)
    {
        m_full = text;
        setToolTip(plainToolTip(text));
        if (wordWrap() != wrapped)
            setWordWrap(wrapped);
        updateShown();
    }
    const QString &fullText() const { return m_full; }
    // A single line reports no minimum width, so the layout may squeeze the label below its text
    // and the cut takes over; QLabel's own hint would hold the banner as wide as the full text.
    QSize minimumSizeHint() const override
    {
        if (wordWrap())
            return QLabel::minimumSizeHint();
        return QSize(0, QLabel::minimumSizeHint().height());
    }

protected:
    // Cuts again from the whole text at the new width, so widening the banner brings back words
    // that were hidden.
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        updateShown();
    }

private:
    // Line breaks become spaces first, as a single line has no room for them. The text is set only
    // when it differs: setting it asks for a new layout, which may resize the label and lead back
    // here.
    void updateShown()
    {
        QString shown = m_full;
        if (!wordWrap()) {
            shown.replace(u'\n', u' ');
            shown = fontMetrics().elidedText(shown, Qt::ElideRight, std::max(width(), 1));
        }
        if (text() != shown)
            setText(shown);
    }
    QString m_full;
};

// SourceIn keeps the icon's transparency and replaces its colours. The fill rectangle is in device
// pixels while the painter counts logical ones, so at ratio 2 it overshoots and is clipped, still
// covering the icon.
QPixmap tinted(const QIcon &icon, const QColor &color, int size, qreal ratio)
{
    QPixmap pixmap = icon.pixmap(QSize(size, size), ratio);
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    return pixmap;
}

QPushButton *bannerButton(const QString &title, const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setObjectName(objectName);
    // Inside a dialog, Enter could otherwise press one of these buttons.
    button->setAutoDefault(false);
    return button;
}

} // namespace

// A failure comes before the countdown, whatever its send time. The remaining time is rounded up:
// 4.2 seconds left reads 5, 0.3 reads "1 second", and zero or a time already past reads
// "Sending…".
QString PendingSendBanner::statusTitle(const PendingSend &pending, Date now)
{
    if (pending.deliveryError)
        return u"Message not sent"_s;
    const double seconds = std::ceil(pending.sendAt.secondsSince(now));
    if (seconds < 1)
        return u"Sending…"_s;
    const qint64 n = qint64(seconds);
    return u"Sending in %1 second%2"_s.arg(n).arg(n == 1 ? QString() : u"s"_s);
}

// A failure shows its error text alone, without recipient or queue. Otherwise the count includes
// the message on show, so three queued sends read "+2 queued" and a single one adds nothing.
QString PendingSendBanner::statusDetail(const PendingSend &pending, qsizetype queuedCount)
{
    if (pending.deliveryError)
        return *pending.deliveryError;
    QString detail = u"To: "_s + pending.message.to + u" · "_s
        + (pending.message.subject.isEmpty() ? u"(No subject)"_s : pending.message.subject);
    if (queuedCount >= 2)
        detail += u" · +%1 queued"_s.arg(queuedCount - 1);
    return detail;
}

PendingSendBanner::PendingSendBanner(MailStore &store, QWidget *parent) : QWidget(parent), m_store(store)
{
    setObjectName(u"pendingSendBanner"_s);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(24, 0, 24, 20);

    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    m_symbol = new QLabel(content);
    m_symbol->setObjectName(u"pendingSendBanner.symbol"_s);
    row->addWidget(m_symbol);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new BannerLabel(content);
    m_title->setObjectName(u"pendingSendBanner.title"_s);
    // Plain text is forced on both labels; a subject or address containing markup would otherwise
    // be detected and drawn as rich text.
    m_title->setTextFormat(Qt::PlainText);
    QFont headline = m_title->font();
    headline.setBold(true);
    m_title->setFont(headline);
    m_detail = new BannerLabel(content);
    m_detail->setObjectName(u"pendingSendBanner.detail"_s);
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setForegroundRole(QPalette::PlaceholderText);
    QFont caption = m_detail->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_detail->setFont(caption);
    texts->addWidget(m_title);
    texts->addWidget(m_detail);
    row->addLayout(texts, 1);
    row->addSpacing(16);

    m_undo = bannerButton(u"Undo"_s, u"pendingSendBanner.undo"_s, content);
    m_sendNow = bannerButton(u"Send Now"_s, u"pendingSendBanner.sendNow"_s, content);
    m_discard = bannerButton(u"Discard"_s, u"pendingSendBanner.discard"_s, content);
    m_edit = bannerButton(u"Edit"_s, u"pendingSendBanner.edit"_s, content);
    m_retry = bannerButton(u"Retry"_s, u"pendingSendBanner.retry"_s, content);
    for (QPushButton *button : {m_undo, m_sendNow, m_discard, m_edit, m_retry})
        row->addWidget(button);

    GlassPanel *glass = pelmarGlass(content, 18, true);
    glass->setMaximumWidth(680);
    glass->setShadow(QColor(0, 0, 0, int(0.14 * 255)), 18, QPoint(0, 8));
    outer->addWidget(glass);

    // Bound only while Undo is on show and enabled, so a failed send leaves Ctrl+Z alone.
    m_undoCommand = makeCommand(this, u"Undo"_s, u"pendingSendBanner.undo.action"_s, QKeySequence(Qt::CTRL | Qt::Key_Z));
    addAction(m_undoCommand);
    m_undo->setToolTip(u"Undo ("_s + nativeShortcutText(m_undoCommand->shortcut()) + u")"_s);

    // Each handler looks up the front of the queue when it runs, not when it was connected, and
    // does nothing if the queue has emptied meanwhile.
    const auto undo = [this] {
        if (const std::optional<PendingSend> shown = shownSend())
            startTask(m_store.undoPendingSend(*shown));
    };
    const auto retry = [this] {
        if (const std::optional<PendingSend> shown = shownSend())
            startTask(m_store.retryPendingSend(*shown));
    };
    const auto discard = [this] {
        if (const std::optional<PendingSend> shown = shownSend())
            startTask(m_store.discardPendingSend(*shown));
    };
    // The click goes through the command, so button and shortcut share one path, and a disabled
    // command ignores both.
    connect(m_undo, &QPushButton::clicked, m_undoCommand, &QAction::trigger);
    connect(m_undoCommand, &QAction::triggered, this, undo);
    // Edit on a failed send is the same store call as Undo. It is connected directly because the
    // command is disabled after a failure and would swallow the click.
    connect(m_edit, &QPushButton::clicked, this, undo);
    connect(m_sendNow, &QPushButton::clicked, this, retry);
    connect(m_retry, &QPushButton::clicked, this, retry);
    connect(m_discard, &QPushButton::clicked, this, discard);
    connect(&m_store, &MailStore::pendingSendsChanged, this, &PendingSendBanner::refresh);

    // Refresh uses the labels, buttons and command, so it has to come after all of them are built.
    refresh();
    startTask(tick(m_ticking.token()));
}

PendingSendBanner::~PendingSendBanner()
{
    m_ticking.requestStop();
}

// Returns a copy of the oldest entry, which stays valid if the store's queue changes while the
// caller uses it.
std::optional<PendingSend> PendingSendBanner::shownSend() const
{
    if (m_store.pendingSends().isEmpty())
        return std::nullopt;
    return m_store.pendingSends().constFirst();
}

// Ticks only trigger a redraw; the seconds are worked out from the send time, so a late tick
// cannot make the countdown drift.
QCoro::Task<void> PendingSendBanner::tick(StopToken stop)
{
    QPointer<PendingSendBanner> self(this);
    Clock &clock = m_store.clock();
    while (true) {
        auto sleeping = clock.sleep(1s, stop);
        co_await sleeping;
        // The banner may have been destroyed during the sleep, so the guarded pointer is tested
        // before any member is touched.
        if (!self || stop.stopRequested())
            co_return;
        self->refresh();
    }
}

void PendingSendBanner::refresh()
{
    const std::optional<PendingSend> shown = shownSend();
    setVisible(shown.has_value());
    if (!shown) {
        m_undoCommand->setEnabled(false);
        return;
    }
    const bool failed = shown->deliveryError.has_value();
    // One reading of the clock serves both title and Undo, so Undo is enabled exactly while the
    // title still counts seconds.
    const Date now = m_store.clock().now();
    const QColor accent = accentColor(this);
    m_symbol->setPixmap(failed ? tinted(composerIcon(u"exclamationmark.circle.fill"_s, u"exclamationmark.shield"_s),
                                        QColor(Qt::red), 26, devicePixelRatioF())
                               : tinted(composerIcon(u"paperplane.circle.fill"_s, u"paperplane"_s), accent, 26,
                                        devicePixelRatioF()));
    static_cast<BannerLabel *>(m_title)->setFullText(statusTitle(*shown, now));
    // A failure's sentence says what to do next, so none of it may be cut.
    static_cast<BannerLabel *>(m_detail)->setFullText(statusDetail(*shown, m_store.pendingSends().size()), failed);
    m_undo->setVisible(!failed);
    m_sendNow->setVisible(!failed);
    m_discard->setVisible(failed);
    m_edit->setVisible(failed);
    m_retry->setVisible(failed);
    // Once the send time is reached Undo stays in place but disabled, while Send Now remains
    // usable.
    const bool canUndo = !failed && now < shown->sendAt;
    m_undo->setEnabled(canUndo);
    m_undoCommand->setEnabled(canUndo);
    // The colours are applied on each refresh, so a changed accent shows by the next tick.
    for (QPushButton *prominent : {m_sendNow, m_retry}) {
        QPalette tint = prominent->palette();
        tint.setColor(QPalette::Button, accent);
        tint.setColor(QPalette::ButtonText, Qt::white);
        prominent->setPalette(tint);
    }
    QPalette destructive = m_discard->palette();
    // Darkened from plain red, not from the palette's present colour, so repeated refreshes do not
    // make it ever darker.
    destructive.setColor(QPalette::ButtonText, QColor(Qt::red).darker(120));
    m_discard->setPalette(destructive);
}

} // namespace pelmar
