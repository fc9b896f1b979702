/*
 * Keeps one message box in step with an optional value: sync() compares identities, replaces or
 * drops the box, and a box that finishes by itself clears the value.
 */
#include "views/window/BoundAlert.h"

namespace pelmar {

BoundAlert::BoundAlert(QWidget *anchor, Identity identity, Make make, std::function<void()> clear)
    : QObject(anchor)
    , m_anchor(anchor)
    , m_identity(std::move(identity))
    , m_make(std::move(make))
    , m_clear(std::move(clear))
{
}

void BoundAlert::sync()
{
    const std::optional<QString> wanted = m_identity();
    if (m_box && wanted == m_shown)
        return;
    if (m_box) {
        QMessageBox *old = m_box;
        // Emptied before done(), whose finished signal runs the handler below at once; together
        // with the flag this keeps a replaced box from clearing the new value.
        m_box = nullptr;
        m_closingBySource = true;
        old->done(QDialog::Rejected);
        m_closingBySource = false;
    }
    m_shown.reset();
    if (!wanted || !m_anchor)
        return;
    QMessageBox *box = m_make(m_anchor);
    if (!box)
        return;
    m_box = box;
    m_shown = wanted;
    connect(box, &QDialog::finished, this, [this, box] {
        if (m_closingBySource || m_box != box)
            return;
        m_box = nullptr;
        const std::optional<QString> shown = m_shown;
        m_shown.reset();
        if (m_clear && m_identity() == shown)
            m_clear();
    });
}

} // namespace pelmar
