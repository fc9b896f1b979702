// A window-modal sheet kept alive by an optional value: shown while the value is set,
// closed when it empties, and closing it by hand empties the value.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

#include <QDialog>
class QWidget;

namespace pelmar {

// The owner publishes the presenting value (a store's optional field, a controller's flag)
// and calls sync() whenever it changes. `identity` gives the value's identity (nothing
// while unset): a new identity replaces the sheet, the same identity keeps it. `make`
// builds the dialog parented to `anchor` (a widget inside the window, so the sheet sits in
// its accent and text-size scope); `clear` empties the
// value when the user or the dialog itself closes the sheet.
class WindowSheet : public QObject
{
    Q_OBJECT
public:
    using Identity = std::function<std::optional<QString>()>;
    using Factory = std::function<QDialog *(QWidget *anchor)>;
    using Clear = std::function<void()>;

    WindowSheet(QWidget *anchor, Identity identity, Factory make, Clear clear);
    ~WindowSheet() override;

    // Opens, replaces or closes the dialog to match the value.
    void sync();
    // The open dialog, or null.
    QDialog *dialog() const { return m_dialog; }
    bool isPresented() const { return m_dialog != nullptr; }

signals:
    void presentedChanged(bool presented);

private:
    void closeDialog();

    QPointer<QWidget> m_window;
    Identity m_identity;
    Factory m_make;
    Clear m_clear;
    QPointer<QDialog> m_dialog;
    std::optional<QString> m_shownIdentity;
    bool m_closingByValue = false;
};

// Makes `dialog` a sheet of its parent window: window-modal, deleted on close, and given
// the window's palette and font so the accent and text size reach it.
void prepareSheet(QDialog *dialog);

} // namespace pelmar
