// The application icon beside the product name and, in the regular form, its tagline.
#pragma once

#include <QWidget>

namespace pelmar {

class PelmarBrandMark : public QWidget
{
    Q_OBJECT
public:
    explicit PelmarBrandMark(bool compact, QWidget *parent = nullptr);
    bool isCompact() const { return m_compact; }

private:
    bool m_compact;
};

} // namespace pelmar
