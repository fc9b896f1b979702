// The one surface style of floating bars and panels: content on a translucent rounded
// panel with a faint light outline drawn over it and a soft shadow around it.
#pragma once

#include <QWidget>

namespace pelmar {

// A panel that holds one content widget edge to edge (the style adds no inset: callers
// give the content its own margins). Desktops that composite translucent windows show what
// lies behind through the panel; elsewhere it is a plain near-opaque panel.
class GlassPanel : public QWidget
{
    Q_OBJECT
public:
    GlassPanel(QWidget *content, qreal cornerRadius, bool interactive, QWidget *parent = nullptr);

    QWidget *content() const { return m_content; }
    qreal cornerRadius() const { return m_cornerRadius; }
    // Kept for callers that mark pointer-reactive panels; without a system glass effect it
    // changes nothing in the drawing.
    bool isInteractive() const { return m_interactive; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    class Outline;
    QWidget *m_content;
    Outline *m_outline;
    qreal m_cornerRadius;
    bool m_interactive;
};

// Wraps `content` in a GlassPanel (the content is reparented into it) and returns the panel
// for the caller to place where the content was meant to go.
GlassPanel *pelmarGlass(QWidget *content, qreal cornerRadius, bool interactive = false);

} // namespace pelmar
