// The LinkedIn companion sheet: describe a message, have the AI draft it, edit, copy and
// open LinkedIn's messaging page. All logic lives in LinkedInCompanionModel.
#pragma once

#include "views/ai/LinkedInCompanionModel.h"

#include <QDialog>

#include <memory>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace pelmar {

class MailStore;

// A window-modal sheet of fixed size; each presentation starts from empty fields.
class LinkedInCompanionView : public QDialog
{
    Q_OBJECT
public:
    static constexpr int sheetWidth = 700;
    static constexpr int sheetHeight = 650;

    // The sheet over the store: drafts come from its LinkedIn request, failures go to its
    // error message.
    explicit LinkedInCompanionView(MailStore &store, QWidget *parent = nullptr);
    // Takes the model for the sheet's life.
    LinkedInCompanionView(std::unique_ptr<LinkedInCompanionModel> model, QWidget *parent = nullptr);
    ~LinkedInCompanionView() override;

    LinkedInCompanionModel &model() { return *m_model; }

private:
    QWidget *header();
    QWidget *complianceNotice();
    QWidget *draftingForm();
    QWidget *setupStep(const QString &number, const QString &title);
    QWidget *draftPanel();
    void refresh();

    std::unique_ptr<LinkedInCompanionModel> m_model;
    QLineEdit *m_recipient = nullptr;
    QLineEdit *m_objective = nullptr;
    QButtonGroup *m_tones = nullptr;
    QPlainTextEdit *m_context = nullptr;
    QPushButton *m_generate = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_copied = nullptr;
    QPushButton *m_copy = nullptr;
    QPushButton *m_copyAndOpen = nullptr;
    QPlainTextEdit *m_draft = nullptr;
};

} // namespace pelmar
