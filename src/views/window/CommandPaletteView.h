// The Command Center sheet: a search field over the filtered commands, run from the keyboard.
// Arrow keys and Return work while the field has focus; Escape closes without running.
#pragma once

#include "views/window/CommandPaletteModel.h"

#include <QDialog>

class QLineEdit;
class QListView;
class QStackedWidget;

namespace pelmar {

class CommandPaletteView : public QDialog
{
    Q_OBJECT
public:
    static constexpr int sheetWidth = 570;
    static constexpr int sheetHeight = 470;

    CommandPaletteView(MailStore &store, QUndoStack *undoStack, QWidget *parent = nullptr);

    CommandPaletteModel &model() { return *m_model; }
    QLineEdit *searchField() const { return m_search; }
    QListView *list() const { return m_list; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void updatePlaceholder();

    CommandPaletteModel *m_model;
    QLineEdit *m_search;
    QListView *m_list;
    QStackedWidget *m_body;
};

} // namespace pelmar
