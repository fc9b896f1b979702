// The compose mode presents the composer through a WindowSheet keyed by the mode's
// identity; the banner is a child of the anchor, kept at its foot as the anchor resizes.
#include "views/composer/ComposerPresenter.h"

#include "stores/MailStore.h"
#include "views/composer/ComposerView.h"
#include "views/composer/PendingSendBanner.h"
#include "views/shell/WindowSheet.h"

#include <QEvent>

#include <algorithm>

namespace pelmar {

ComposerPresenter::ComposerPresenter(MailStore &store, QWidget *anchor)
    : QObject(anchor), m_store(store), m_anchor(anchor)
{
    m_sheet = new WindowSheet(
        anchor,
        [this]() -> std::optional<QString> {
            if (!m_store.composeMode())
                return std::nullopt;
            return m_store.composeMode()->id();
        },
        [this](QWidget *parent) -> QDialog * {
            auto *composer = new ComposerView(m_store, *m_store.composeMode(), parent);
            connect(composer, &ComposerView::editSignatureRequested, this, &ComposerPresenter::editSignatureRequested);
            return composer;
        },
        [this] { m_store.setComposeMode(std::nullopt); });
    connect(&m_store, &MailStore::composeModeChanged, m_sheet, &WindowSheet::sync);

    m_banner = new PendingSendBanner(store, anchor);
    connect(&m_store, &MailStore::pendingSendsChanged, this, &ComposerPresenter::placeBanner);
    anchor->installEventFilter(this);
    placeBanner();
    m_sheet->sync();
}

ComposerPresenter::~ComposerPresenter()
{
    if (m_anchor)
        m_anchor->removeEventFilter(this);
}

ComposerView *ComposerPresenter::composer() const
{
    return qobject_cast<ComposerView *>(m_sheet->dialog());
}

bool ComposerPresenter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_anchor && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        placeBanner();
    return QObject::eventFilter(watched, event);
}

void ComposerPresenter::placeBanner()
{
    if (!m_anchor || !m_banner)
        return;
    // At most the banner's own width, centred, so the window beside it stays clickable.
    const int width = std::min(m_anchor->width(), PendingSendBanner::maximumBannerWidth);
    // A failure's sentence wraps, so the height depends on the width the banner gets.
    const int height =
        m_banner->hasHeightForWidth() ? m_banner->heightForWidth(width) : m_banner->sizeHint().height();
    m_banner->setGeometry((m_anchor->width() - width) / 2, m_anchor->height() - height, width, height);
    m_banner->raise();
}

} // namespace pelmar
