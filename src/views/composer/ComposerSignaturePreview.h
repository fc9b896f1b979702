// The signature shown under the composer's editor while the signature is included: its
// text as stored and its logo at the size the message will ask for.
#pragma once

#include <QWidget>

class QLabel;

namespace pelmar {

class ComposerModel;

class ComposerSignaturePreview : public QWidget
{
    Q_OBJECT

public:
    explicit ComposerSignaturePreview(ComposerModel &model, QWidget *parent = nullptr);

    // Whether the composer shows the preview at all: signature included and not empty.
    static bool isShown(const ComposerModel &model);

public slots:
    // Also call when the signature settings change.
    void refresh();

private:
    ComposerModel &m_model;
    QLabel *m_text = nullptr;
    QLabel *m_logo = nullptr;
};

} // namespace pelmar
