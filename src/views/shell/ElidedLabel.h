// A one-line label that keeps its whole text and shows as much of it as fits, cut at the
// end with an ellipsis; the start of the text always shows.
#pragma once

#include <QLabel>

namespace pelmar {

class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    // The whole text; text() is what is drawn.
    const QString &fullText() const { return m_fullText; }
    void setFullText(const QString &text);

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void elide();

    QString m_fullText;
};

} // namespace pelmar
