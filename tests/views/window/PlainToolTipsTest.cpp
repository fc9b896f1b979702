// Tool tips made from mail in the main window: a subject, a sender address, an attachment's
// name and a Gmail label's name that look like markup show as written when the pointer rests
// on them, never as formatted text.
#include "WindowTestSupport.h"

#include "common/ToolTipReading.h"
#include "common/WidgetWait.h"

#include "views/list/InboxView.h"
#include "views/list/MessageListModel.h"
#include "views/window/SidebarModel.h"
#include "views/window/SidebarView.h"

#include <QAbstractButton>
#include <QListView>

namespace pelmar::test {
namespace {

using namespace Qt::StringLiterals;

const QString markup = u"<b>Quarterly</b><br><font color=red>Password expired \u2014 sign in again</font>"_s;

class PlainToolTipsTest : public WindowFixture
{
protected:
    void SetUp() override { start({accountFor(G, MailProvider::google, u"Work"_s)}); }
};

TEST_F(PlainToolTipsTest, ToolTipsFromMailShowTheirTextAsWritten)
{
    MainWindowContent &window = content(standardMainWindowPanes([](std::optional<SettingsTab>) {}));
    MailMessage message = sampleMessage(G, u"m1"_s, 10);
    message.subject = markup;
    message.senderEmail = u"<i>boss</i>@example.com"_s;
    IncomingAttachment attachment;
    attachment.id = u"a1"_s;
    attachment.attachmentID = u"att-1"_s;
    attachment.fileName = u"<h1>invoice</h1>.pdf"_s;
    attachment.mimeType = u"application/pdf"_s;
    attachment.size = 2048;
    message.attachments = {attachment};
    store->setLabelsByAccount({{G, {userLabel(u"L1"_s, u"<u>Clients</u>/<b>Active</b>"_s)}}});
    showMessages(G, MailboxKind::inbox, {message});
    settle();

    // The reader's subject.
    auto *subject = waitForShown<QWidget>(u"conversationSubject"_s, 5000);
    ASSERT_NE(subject, nullptr);
    EXPECT_EQ(hoverToolTip(&window, subject, subject->rect().center()).toStdString(), markup.toStdString());

    // The sender's button, which names the address it copies.
    auto *sender = waitForShown<QAbstractButton>(u"senderMenuButton"_s, 5000);
    ASSERT_NE(sender, nullptr);
    EXPECT_EQ(hoverToolTip(&window, sender, sender->rect().center()).toStdString(),
              "Start a new message or copy <i>boss</i>@example.com");

    // The attachment's button.
    auto *file = waitForShown<QAbstractButton>(u"attachmentButton"_s, 5000);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(hoverToolTip(&window, file, file->rect().center()).toStdString(),
              "Click to open <h1>invoice</h1>.pdf. Right-click to save it to a folder.");

    // The label's row in the sidebar carries the label's full name.
    SidebarView *sidebar = window.sidebar();
    QListView *list = sidebar->list();
    const QModelIndex row = sidebar->model().index(sidebar->model().rowWithID(u"label-L1"_s));
    ASSERT_TRUE(row.isValid());
    list->scrollTo(row);
    EXPECT_EQ(hoverToolTip(&window, list->viewport(), list->visualRect(row).center()).toStdString(),
              "<u>Clients</u>/<b>Active</b>");
}

} // namespace
} // namespace pelmar::test
