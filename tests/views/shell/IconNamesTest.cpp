// Every symbol name the views ask the icon registry for is registered, so none of them
// shows the neutral stand-in glyph: the names passed through models and tables, the
// mailbox and hint symbols, and every literal name at a call site in the sources.
#include "models/MailboxKind.h"
#include "views/shell/PelmarHints.h"
#include "views/shell/PelmarIcons.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace pelmar;

namespace {

void expectRegistered(const QString &name, const std::string &where)
{
    EXPECT_TRUE(PelmarIcons::contains(name)) << name.toStdString() << " (" << where << ")";
    const QIcon icon = PelmarIcons::icon(name);
    EXPECT_FALSE(icon.isNull()) << name.toStdString();
    EXPECT_FALSE(icon.pixmap(16, 16).isNull()) << name.toStdString();
}

// The literal symbol names at the places the views name a symbol in the code itself:
// icon lookups, the composer's lookups with their stand-ins, and assignments to a
// symbol member of a row or state. Names that reach the registry through data are in the table below.
QMap<QString, QString> literalNamesInSources()
{
    const QString literal = QStringLiteral(R"re((?:QStringLiteral\(|u)"([^"]+)")re");
    const QRegularExpression lookups(QStringLiteral(R"re((?:PelmarIcons::icon|composerIcon)\()re") + literal);
    const QRegularExpression standIns(QStringLiteral(R"re(composerIcon\()re") + literal + QStringLiteral(R"re([^,]*,\s*)re") + literal);
    const QRegularExpression symbolField(QStringLiteral(R"re((?:\.|->)\w*[sS]ymbol\s*=[^=])re"));
    const QRegularExpression anyLiteral(literal);
    QMap<QString, QString> names; // name → first file naming it
    for (const QString &folder : {QStringLiteral("src/views"), QStringLiteral("src/app")}) {
        QDirIterator files(QStringLiteral(PELMAR_SOURCE_DIR "/") + folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                           QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            if (path.endsWith(QStringLiteral("/PelmarIcons.cpp")) || path.endsWith(QStringLiteral("/PelmarIcons.h")))
                continue;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            const QString where = QFileInfo(path).fileName();
            for (const QRegularExpression *pattern : {&lookups, &standIns}) {
                for (auto it = pattern->globalMatch(text); it.hasNext();) {
                    const QRegularExpressionMatch match = it.next();
                    for (int group = 1; group <= match.lastCapturedIndex(); ++group)
                        names.insert(match.captured(group), where);
                }
            }
            for (const QString &line : text.split(QLatin1Char('\n'))) {
                if (!symbolField.match(line).hasMatch())
                    continue;
                for (auto it = anyLiteral.globalMatch(line); it.hasNext();)
                    names.insert(it.next().captured(1), where);
            }
        }
    }
    return names;
}

} // namespace

TEST(IconNames, EveryLiteralNameAtACallSiteIsRegistered)
{
    const QMap<QString, QString> names = literalNamesInSources();
    // The scan itself still finds the call sites it is meant to find.
    ASSERT_TRUE(names.contains(QStringLiteral("doc.on.doc")));
    ASSERT_TRUE(names.contains(QStringLiteral("star.slash")));
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        expectRegistered(it.key(), it.value().toStdString());
}

TEST(IconNames, MailboxAndHintSymbolsAreRegistered)
{
    for (MailboxKind kind : allCases<MailboxKind>())
        expectRegistered(systemImage(kind), rawValue(kind).toStdString());
    for (PelmarHint hint : PelmarHints::allCases())
        expectRegistered(PelmarHints::symbol(hint), PelmarHints::rawValue(hint).toStdString());
}

TEST(IconNames, NamesPassedThroughModelsAndTablesAreRegistered)
{
    const struct
    {
        const char *area;
        std::vector<const char *> names;
    } cases[] = {
        {"message list", {"tray", "tray.full", "envelope.open", "envelope.badge", "magnifyingglass",
                          "slider.horizontal.3", "xmark.circle.fill", "exclamationmark.circle.fill", "sparkles"}},
        {"reader", {"envelope.open", "arrowshape.turn.up.left", "arrowshape.turn.up.left.2", "arrowshape.turn.up.right",
                    "envelope.badge", "checkmark.shield", "archivebox", "trash", "ellipsis.circle", "star", "star.slash",
                    "arrow.uturn.backward", "trash.slash", "envelope", "bubble.left.and.bubble.right",
                    "person.crop.circle", "person.crop.circle.fill", "square.and.pencil", "doc.on.doc",
                    "eye.slash.fill", "wand.and.stars", "checkmark.circle"}},
        {"command bar and palette", {"sidebar.left", "arrow.clockwise", "command", "gearshape", "clock", "bell", "tag",
                                     "folder", "exclamationmark.shield", "tray.2.fill", "link.circle.fill",
                                     "bell.badge", "envelope.circle"}},
        {"sidebar", {"envelope.circle.fill", "building.2.crop.circle.fill", "y.circle.fill", "server.rack", "tag.fill",
                     "folder.badge.gearshape", "calendar", "pencil", "arrow.triangle.2.circlepath", "building.2",
                     "plus"}},
        {"shell", {"envelope.fill", "envelope.badge.fill", "hammer", "arrow.down.circle", "lightbulb.fill",
                   "lightbulb.max.fill", "checkmark.square.stack.fill", "textformat.size", "xmark", "minus"}},
        {"composer and lists", {"arrowshape.turn.up.left.fill", "arrowshape.turn.up.right.fill", "paperplane",
                                "paperplane.circle.fill", "tray.and.arrow.down", "clock.badge", "doc.text", "paperclip",
                                "person.badge.plus", "person.2", "person.crop.circle.badge.questionmark", "info.circle"}},
    };
    for (const auto &c : cases) {
        for (const char *name : c.names)
            expectRegistered(QString::fromLatin1(name), c.area);
    }
}
