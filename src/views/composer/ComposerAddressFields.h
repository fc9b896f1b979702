// The composer's address block: the From picker, To with its contact suggestions, the
// Cc and Bcc rows behind their button, and the subject.
#pragma once

#include "models/MailContact.h"

#include <QList>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace pelmar {

class ComposerModel;
class MailStore;

class ComposerAddressFields : public QWidget
{
    Q_OBJECT

public:
    ComposerAddressFields(ComposerModel &model, MailStore &store, QWidget *parent = nullptr);

    // The contacts listed under To right now (empty while the list is hidden). The list
    // floats in the window just below the To field.
    const QList<MailContact> &shownSuggestions() const { return m_suggestions; }

public slots:
    void refresh();
    // Keeps the floating list under the To field; the window calls it when its column
    // scrolls, which moves the field without moving this widget in its parent.
    void placeSuggestions();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void refreshSuggestions();
    void refreshSenderOptions();

    ComposerModel &m_model;
    MailStore &m_store;
    QComboBox *m_from = nullptr;
    QLineEdit *m_to = nullptr;
    QPushButton *m_ccBccToggle = nullptr;
    QWidget *m_suggestionList = nullptr;
    QVBoxLayout *m_suggestionLayout = nullptr;
    QList<QWidget *> m_ccBccRow;
    QLineEdit *m_cc = nullptr;
    QLineEdit *m_bcc = nullptr;
    QLineEdit *m_subject = nullptr;
    QList<MailContact> m_suggestions;
};

} // namespace pelmar
