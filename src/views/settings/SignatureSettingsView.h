// The Signatures tab: one target's signature text and logo, edited as a draft against the
// stored preference and saved from the bar at the foot of the pane.
#pragma once

#include "views/settings/SignatureSettingsModel.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QShowEvent;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;

namespace pelmar {

struct SettingsPaneContext;

class SignatureSettingsView : public QWidget
{
    Q_OBJECT
public:
    explicit SignatureSettingsView(const SettingsPaneContext &context, QWidget *parent = nullptr);

    const SignatureSettingsModel &model() const { return m_model; }
    // The open "Choose Signature Logo" dialog, if any (tests answer it through its widget).
    QFileDialog *logoDialog() const;

signals:
    // After every redraw from the pane's state; the end of a pane task redraws too.
    void refreshed();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void chooseLogo();
    void logoPicked(const QString &key, const QString &path);
    void save();
    void rebuildPicker();
    void refresh();

    MailStore &m_store;
    SignatureSettingsModel m_model;
    QComboBox *m_picker = nullptr;
    QGroupBox *m_signatureSection = nullptr;
    QGroupBox *m_logoSection = nullptr;
    QLabel *m_note = nullptr;
    QWidget *m_emptyState = nullptr;
    QCheckBox *m_enabled = nullptr;
    QPlainTextEdit *m_text = nullptr;
    QLabel *m_preview = nullptr;
    QPushButton *m_choose = nullptr;
    QPushButton *m_remove = nullptr;
    QWidget *m_logoDetails = nullptr;
    QSlider *m_width = nullptr;
    QLabel *m_widthValue = nullptr;
    QLineEdit *m_link = nullptr;
    QLabel *m_linkInvalid = nullptr;
    QLabel *m_logoMessage = nullptr;
    QWidget *m_saveBar = nullptr;
    QWidget *m_divider = nullptr;
    QLabel *m_saveCheck = nullptr;
    QPushButton *m_revert = nullptr;
    QLabel *m_saveStatus = nullptr;
    QPushButton *m_saveButton = nullptr;
    bool m_refreshing = false;
};

} // namespace pelmar
