// Benchmarks of the message list with 10,000 conversations: filling the list model from
// empty, bringing it in line after one changed conversation, and painting one screen of
// rows with the list's own delegate at the size the list has in a default-sized window;
// and one store change, or opening a row, with the whole list on screen.
#include "platform/InMemorySecretStore.h"
#include "platform/UserDefaults.h"
#include "stores/MailStore.h"
#include "stores/NewMailNotifier.h"
#include "views/list/InboxModel.h"
#include "views/list/InboxView.h"
#include "views/list/MessageListModel.h"
#include "views/shell/OnboardingController.h"
#include "views/window/MainWindowContent.h"

#include "BenchRatio.h"

#include "CachedMailSeed.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QListView>
#include <QMainWindow>
#include <QMenuBar>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QTemporaryDir>
#include <QUndoStack>

#include <memory>

namespace {

using namespace pelmar;

constexpr int conversationCount = 10'000;
// The size of the main window when it first opens.
constexpr QSize defaultWindowSize(1240, 760);

const QString account = QStringLiteral("person@example.com");

// One message per conversation: a fifth unread, some starred, every tenth with an AI priority.
MailMessage conversation(int i)
{
    MailMessage m;
    m.id = QStringLiteral("msg-%1").arg(i);
    m.threadID = QStringLiteral("thread-%1").arg(i);
    m.accountID = account;
    m.sender = QStringLiteral("Sender with a longer display name %1").arg(i % 97);
    m.senderEmail = QStringLiteral("sender%1@example.org").arg(i % 97);
    m.recipients = {account};
    m.subject = QStringLiteral("Quarterly planning notes and the follow-up from Tuesday, part %1").arg(i);
    m.preview = QStringLiteral("Here are the figures we talked about, with the changes from the review and a few "
                               "open questions for the next meeting. Conversation %1.")
                    .arg(i);
    m.receivedAt = Date::fromSecondsSinceReferenceDate(790'000'000 - i * 60.0);
    m.isUnread = i % 5 == 0;
    m.isStarred = i % 7 == 0;
    m.labelIDs = {QStringLiteral("INBOX")};
    return m;
}

QList<MailMessage> conversations(int generation = 0)
{
    QList<MailMessage> messages;
    messages.reserve(conversationCount);
    for (int i = 0; i < conversationCount; ++i) {
        MailMessage m = conversation(i);
        if (generation && i == 42) // one conversation changed its read state
            m.isUnread = generation % 2 == 1;
        messages.append(m);
    }
    return messages;
}

QMap<QString, AIMessageInsights> insights()
{
    QMap<QString, AIMessageInsights> byConversation;
    for (int i = 0; i < conversationCount; i += 10) {
        AIMessageInsights value;
        value.summary = QStringLiteral("Summary");
        value.priority = i % 30 == 0 ? AIPriority::high : i % 20 == 0 ? AIPriority::medium : AIPriority::low;
        byConversation.insert(account + QLatin1Char('|') + QStringLiteral("thread-%1").arg(i), value);
    }
    return byConversation;
}

using bench::SilentNotifier;

// A store with one account selected. The account is the demo account, so nothing the
// list or reader does on screen reaches a provider.
struct ListStore
{
    ListStore()
    {
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("Pelmar.conf")));
        MailStoreServices services;
        services.secrets = &secrets;
        services.network = &network;
        services.notifier = &notifier;
        services.appFolder = AppFolder(dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("tmp")));
        store = std::make_unique<MailStore>(*defaults, false, MailStore::ReadStateWriter(), services);
        store->setAccounts({MailAccount{account, account, QStringLiteral("Work"), 0, true, MailProvider::google}});
        store->setSelectedAccountID(account);
        store->setAiInsightsByConversation(insights());
    }

    void publish(const QList<MailMessage> &messages)
    {
        MailStore::MessageLists lists;
        lists.insert(account, messages);
        store->setMessagesByAccount(lists);
    }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    InMemorySecretStore secrets;
    QNetworkAccessManager network;
    SilentNotifier notifier;
    std::unique_ptr<MailStore> store;
};

// From an empty list to 10,000 rows: the store's derived rows, the filter and the model's
// rows (one insertion), as when the list first shows a large mailbox.
void BM_MessageListReset10000(benchmark::State &state)
{
    ListStore fixture;
    InboxModel inbox(*fixture.store);
    MessageListModel model(inbox);
    // Timed directly, not through the model's deferred change notice.
    QObject::disconnect(&inbox, &InboxModel::changed, &model, &MessageListModel::sync);
    const QList<MailMessage> messages = conversations();
    for (auto _ : state) {
        fixture.publish({});
        model.sync();
        QElapsedTimer timer;
        timer.start();
        fixture.publish(messages);
        model.sync();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (model.rowCount() != conversationCount)
            state.SkipWithError("the list does not hold every conversation");
    }
    state.counters["rows"] = model.rowCount();
}
BENCHMARK(BM_MessageListReset10000)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

// One conversation of 10,000 changes: the cost every store change has while the list shows
// a large mailbox (it ends in one data change).
void BM_MessageListSyncOneChange10000(benchmark::State &state)
{
    ListStore fixture;
    InboxModel inbox(*fixture.store);
    MessageListModel model(inbox);
    QObject::disconnect(&inbox, &InboxModel::changed, &model, &MessageListModel::sync);
    const QList<MailMessage> lists[] = {conversations(1), conversations(2)};
    fixture.publish(lists[1]);
    model.sync();
    int changes = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&changes] { ++changes; });
    int generation = 0;
    for (auto _ : state) {
        fixture.publish(lists[generation++ % 2]);
        model.sync();
    }
    if (changes != generation)
        state.SkipWithError("a change was not a single data change");
}
BENCHMARK(BM_MessageListSyncOneChange10000)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// The main window's content at its default size, framed as the program frames it (a menu
// bar above), with the store's 10,000 conversations in the list.
struct ListWindow
{
    ListWindow()
    {
        onboarding = std::make_unique<OnboardingController>(*store.defaults);
        onboarding->completeTour();
        window.menuBar()->addMenu(QStringLiteral("&File"));
        content = new MainWindowContent(*store.store, *onboarding, standardMainWindowPanes({}), &undo);
        window.setCentralWidget(content);
        window.resize(defaultWindowSize);
        store.publish(conversations());
        window.show();
        list = content->findChild<InboxView *>();
        if (list) {
            // The list's rows arrive with the store's deferred change notice, its layout later.
            QApplication::sendPostedEvents();
            QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            list->listView()->doItemsLayout();
        }
    }

    ListStore store;
    std::unique_ptr<OnboardingController> onboarding;
    QUndoStack undo;
    QMainWindow window;
    MainWindowContent *content = nullptr;
    InboxView *list = nullptr;
};

// One screen of rows, top of the list, painted by the list's own delegate into an image
// of the viewport's size: the rows the user sees when the list opens or scrolls a page.
void BM_MessageListPaintOneScreen(benchmark::State &state)
{
    ListWindow fixture;
    if (!fixture.list) {
        state.SkipWithError("no message list in the window");
        return;
    }
    QListView *view = fixture.list->listView();
    QAbstractItemDelegate *delegate = view->itemDelegate();
    QAbstractItemModel *model = view->model();
    const QSize viewport = view->viewport()->size();
    const qreal ratio = view->devicePixelRatioF();
    if (model->rowCount() != conversationCount) {
        state.SkipWithError("the list does not hold every conversation");
        return;
    }
    QImage image(viewport * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    QStyleOptionViewItem base;
    base.initFrom(view->viewport());
    base.font = view->font();
    base.state |= QStyle::State_Enabled;
    int painted = 0;
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painted = 0;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            QStyleOptionViewItem option = base;
            option.rect = view->visualRect(index);
            if (option.rect.top() >= viewport.height())
                break;
            if (row == 1)
                option.state |= QStyle::State_Selected;
            delegate->paint(&painter, option, index);
            ++painted;
        }
    }
    state.counters["rows"] = painted;
    state.counters["width"] = viewport.width();
    state.counters["height"] = viewport.height();
}
BENCHMARK(BM_MessageListPaintOneScreen)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

// The whole cost of one store change on the GUI thread with the list on screen: the store's
// rows, the list's filter, the model's edits and the list's controls, as the change notice
// delivers them. Also opening a row (focus and its read mark). Medians of processor time;
// the target is at most 16 ms for each ("meets").
void BM_MessageListOneChangeOnScreen10000(benchmark::State &state)
{
    ListWindow fixture;
    if (!fixture.list || fixture.list->listModel().rowCount() != conversationCount) {
        state.SkipWithError("the list does not hold every conversation");
        return;
    }
    const QList<MailMessage> lists[] = {conversations(1), conversations(2)};
    pelmar::bench::MedianTime change, open;
    int generation = 0;
    int row = 100;
    for (auto _ : state) {
        change.measure([&] {
            fixture.store.publish(lists[generation++ % 2]);
            QApplication::sendPostedEvents();
        });
        const std::optional<MessageKey> id = fixture.list->listModel().messageKey(row++);
        open.measure([&] {
            fixture.store.store->focusMessage(id);
            QApplication::sendPostedEvents();
        });
    }
    if (fixture.list->listModel().rowCount() != conversationCount)
        state.SkipWithError("rows were lost");
    state.counters["change_ms"] = change.seconds() * 1000;
    state.counters["open_ms"] = open.seconds() * 1000;
    state.counters["meets"] = change.seconds() <= 0.016 && open.seconds() <= 0.016 ? 1 : 0;
}
BENCHMARK(BM_MessageListOneChangeOnScreen10000)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace
