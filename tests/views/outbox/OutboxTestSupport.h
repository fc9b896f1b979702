// A real store over private files and the fake clock, with an IMAP and a Google account,
// for the contacts, drafts and scheduled lists.
#pragma once

#include "stores/StoreTestSupport.h"

#include "common/TestWait.h"
#include "models/MailboxKind.h"
#include "views/outbox/LocalListRows.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>

namespace pelmar::test {

inline const QString imapID = QStringLiteral("imap:me@x.example");
inline const QString googleID = QStringLiteral("g@example.com");

class OutboxFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        store = harness.start(false);
        MailAccount imap = sampleAccount(imapID, MailProvider::imap);
        imap.email = QStringLiteral("me@x.example");
        store->setAccounts({imap, sampleAccount(googleID)});
        store->setSelectedAccountID(imapID);
    }
    void TearDown() override { store.reset(); }

    Date at(double secondsFromNow) const { return harness.clock.now().addingSeconds(secondsFromNow); }

    // The texts of a context menu, dividers as "-", destructive items marked with "!".
    static QStringList menuTexts(QMenu *menu)
    {
        QStringList texts;
        for (QAction *action : menu->actions())
            texts.append(action->isSeparator() ? QStringLiteral("-")
                                               : (action->property("destructive").toBool() ? QStringLiteral("!") : QString())
                                                     + action->text());
        return texts;
    }
    // Triggers the item of `menu` with `text` and disposes of the menu.
    static void choose(QMenu *menu, const QString &text)
    {
        ASSERT_NE(menu, nullptr);
        bool found = false;
        for (QAction *action : menu->actions()) {
            if (action->text() == text) {
                action->trigger();
                found = true;
                break;
            }
        }
        delete menu;
        ASSERT_TRUE(found) << text.toStdString();
    }

    StoreHarness harness;
    std::unique_ptr<MailStore> store;
};

} // namespace pelmar::test
