// Escaping of outside text for tool tips: whatever the text, the tip draws it as written;
// text Qt would show as plain anyway is left exactly as it was.
#include "common/ToolTipReading.h"

#include "views/shell/PlainToolTip.h"

#include <gtest/gtest.h>

using namespace pelmar;

namespace {

TEST(PlainToolTip, EveryTextIsDrawnAsWritten)
{
    const QString cases[] = {
        QStringLiteral("Quarterly report"),
        QStringLiteral("<b>Quarterly</b><br><font color=red>Password expired</font>"),
        QStringLiteral("<!DOCTYPE html><p>hello</p>"),
        QStringLiteral("Tom & Jerry <tom@example.com>"),
        QStringLiteral("<i>x</i> &amp; &lt;y&gt;"),
        QStringLiteral("<b>two</b>  spaces and\na second line"),
        QStringLiteral("<qt>names</qt>"),
        QString(),
    };
    for (const QString &text : cases) {
        const QString tip = plainToolTip(text);
        EXPECT_EQ(test::drawnToolTipText(tip), text) << text.toStdString();
        if (!Qt::mightBeRichText(text))
            EXPECT_EQ(tip, text) << "plain text stays as it was: " << text.toStdString();
    }
}

} // namespace
