// RTF output for exactly what the composer's text can hold. Each run is a group of its
// own, so no formatting leaks from one run into the next and readers need no \plain.
#include "support/richtext/RtfWriter.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QList>
#include <QTextBlock>
#include <QTextDocument>

#include <cmath>

namespace pelmar {

namespace {

void appendEscaped(QByteArray &out, QStringView text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\\':
            out += "\\\\";
            break;
        case u'{':
            out += "\\{";
            break;
        case u'}':
            out += "\\}";
            break;
        case u'\t':
            out += "\\tab ";
            break;
        case QChar::LineSeparator:
            out += "\\line ";
            break;
        case QChar::ObjectReplacementCharacter:
        case 0xFDD0: // frame markers carry no text
        case 0xFDD1:
            break;
        default:
            if (u < 0x20)
                break;
            if (u < 0x80) {
                out += char(u);
            } else {
                // \u takes a signed 16-bit number; a surrogate pair is written as its two
                // units. The "?" fallback goes as \'3f: some readers otherwise take the
                // letters after a literal fallback for part of the control word.
                out += "\\u";
                out += QByteArray::number(u < 0x8000 ? int(u) : int(u) - 0x10000);
                out += "\\'3f";
            }
        }
    }
}

class Writer
{
public:
    explicit Writer(const QTextDocument &text) : m_text(text) {}

    QByteArray write()
    {
        QByteArray body;
        bool firstBlock = true;
        for (QTextBlock block = m_text.begin(); block.isValid(); block = block.next()) {
            if (!firstBlock)
                body += "\\par\n";
            firstBlock = false;
            writeBlock(body, block);
        }

        QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fnil ";
        appendEscaped(out, m_text.defaultFont().family());
        out += ";}}\n{\\colortbl;";
        for (const QColor &color : m_colors) {
            out += "\\red" + QByteArray::number(color.red()) + "\\green" + QByteArray::number(color.green()) + "\\blue"
                + QByteArray::number(color.blue()) + ';';
        }
        out += "}\n\\pard\\plain\\f0 ";
        out += body;
        out += "}\n";
        return out;
    }

private:
    void writeBlock(QByteArray &out, const QTextBlock &block)
    {
        QString openHref;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const QString href = format.isAnchor() ? format.anchorHref() : QString();
            if (href != openHref) {
                if (!openHref.isEmpty())
                    out += "}}";
                if (!href.isEmpty()) {
                    out += "{\\field{\\*\\fldinst{HYPERLINK \"";
                    // A quote would end the field's argument early.
                    QString argument = href;
                    argument.replace(u'"', QStringLiteral("%22"));
                    appendEscaped(out, argument);
                    out += "\"}}{\\fldrslt ";
                }
                openHref = href;
            }
            writeRun(out, format, fragment.text());
        }
        if (!openHref.isEmpty())
            out += "}}";
    }

    void writeRun(QByteArray &out, const QTextCharFormat &format, QStringView text)
    {
        QByteArray controls;
        if (format.hasProperty(QTextFormat::FontWeight) && format.fontWeight() > QFont::Medium)
            controls += "\\b";
        if (format.fontItalic())
            controls += "\\i";
        if (format.fontUnderline())
            controls += "\\ul";
        if (format.fontStrikeOut())
            controls += "\\strike";
        if (format.hasProperty(QTextFormat::FontPointSize) && format.fontPointSize() > 0)
            controls += "\\fs" + QByteArray::number(qRound(format.fontPointSize() * 2));
        if (format.hasProperty(QTextFormat::ForegroundBrush) && format.foreground().style() != Qt::NoBrush)
            controls += "\\cf" + QByteArray::number(colorIndex(format.foreground().color()));
        if (controls.isEmpty()) {
            // A bare run directly after a control word needs its delimiter.
            out += '{';
            appendEscaped(out, text);
            out += '}';
            return;
        }
        out += '{';
        out += controls;
        out += ' ';
        appendEscaped(out, text);
        out += '}';
    }

    int colorIndex(const QColor &color)
    {
        const QRgb rgb = color.toRgb().rgb() | 0xFF000000u;
        const auto found = m_colorIndexes.constFind(rgb);
        if (found != m_colorIndexes.cend())
            return *found;
        m_colors.append(QColor::fromRgb(rgb));
        m_colorIndexes.insert(rgb, int(m_colors.size()));
        return int(m_colors.size());
    }

    const QTextDocument &m_text;
    QList<QColor> m_colors;
    QHash<QRgb, int> m_colorIndexes;
};

} // namespace

QByteArray RtfWriter::write(const QTextDocument &text) { return Writer(text).write(); }

} // namespace pelmar
