// An alert with buttons of its own bound to an optional value, as a sheet is: shown while
// the value is set (keyed by its identity), closed when it empties, and any way of closing
// it empties the value.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace pelmar {

class BoundAlert : public QObject
{
    Q_OBJECT
public:
    using Identity = std::function<std::optional<QString>()>;
    using Make = std::function<QMessageBox *(QWidget *anchor)>;

    BoundAlert(QWidget *anchor, Identity identity, Make make, std::function<void()> clear);

    void sync();
    QMessageBox *box() const { return m_box; }

private:
    QPointer<QWidget> m_anchor;
    Identity m_identity;
    Make m_make;
    std::function<void()> m_clear;
    QPointer<QMessageBox> m_box;
    std::optional<QString> m_shown;
    bool m_closingBySource = false;
};

} // namespace pelmar
