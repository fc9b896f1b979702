// What the main window creates once: the composer sheet bound to the store's compose mode
// (a new mode opens a new composer, closing it empties the mode) and the undo-send banner
// laid over the foot of the window.
#pragma once

#include <QObject>
#include <QPointer>

namespace pelmar {

class ComposerView;
class MailStore;
class PendingSendBanner;
class WindowSheet;

class ComposerPresenter : public QObject
{
    Q_OBJECT

public:
    // `anchor` is a widget of the main window (its root view); the composer is a sheet of
    // that window and the banner floats over `anchor`, aligned to its bottom edge.
    ComposerPresenter(MailStore &store, QWidget *anchor);
    ~ComposerPresenter() override;

    // The composer on show, or null.
    ComposerView *composer() const;
    PendingSendBanner *banner() const { return m_banner; }

signals:
    // The composer's Edit Signature: the application opens its settings window.
    void editSignatureRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeBanner();

    MailStore &m_store;
    QPointer<QWidget> m_anchor;
    WindowSheet *m_sheet = nullptr;
    QPointer<PendingSendBanner> m_banner;
};

} // namespace pelmar
