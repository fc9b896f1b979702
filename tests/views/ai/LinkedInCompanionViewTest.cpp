// Drives the LinkedIn companion sheet offscreen by object name: typing the goal enables
// Generate Draft, the tone picker, an answer landing in the editor, Copy, Escape; and a screenshot.
#include "views/ai/LinkedInCompanionView.h"

#include "stores/StoreTestSupport.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>

using namespace pelmar;

namespace {

// Holds back the drafter's reply until released() is emitted, so the sheet can be examined in its
// busy state. The answer is ready from the start, and the tones list shows what the sheet asked
// for.
struct Answerer : QObject
{
    Q_OBJECT
public:
    QStringList tones;
    std::optional<QString> answer = QStringLiteral("Hi Ana, would you introduce me to Bo?");
signals:
    void released();
};

// A wrong object name fails the test with that name in the message, but the null pointer is still
// returned to the caller.
template <class T>
T *child(QWidget &view, const char *name)
{
    T *found = view.findChild<T *>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

} // namespace

TEST(LinkedInCompanionView, GenerateCopyAndClose)
{
    Answerer store;
    QStringList pasted;
    auto model = std::make_unique<LinkedInCompanionModel>(
        [&store](QString, QString, QString, QString tone) -> QCoro::Task<std::optional<QString>> {
            // Noted before the wait, so the tone can be checked while the request is still open.
            store.tones << tone;
            co_await qCoro(&store, &Answerer::released);
            co_return store.answer;
        },
        [](const QString &) {}, [&pasted](const QString &text) { pasted << text; }, [](const QUrl &) { return true; });
    // The view takes over the model here. From now on the test reaches it through view.model(), as
    // the local pointer is empty after the move.
    LinkedInCompanionView view(std::move(model));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // 700 x 650, taller only where the platform's controls need it; nothing is squeezed.
    EXPECT_EQ(view.width(), 700);
    EXPECT_GE(view.height(), 650);

    auto *generate = child<QPushButton>(view, "generateButton");
    auto *copy = child<QPushButton>(view, "copyButton");
    auto *copied = child<QLabel>(view, "copiedLabel");
    auto *draft = child<QPlainTextEdit>(view, "draftEditor");
    EXPECT_FALSE(generate->isEnabled());
    EXPECT_FALSE(copy->isEnabled());
    EXPECT_TRUE(child<QToolButton>(view, "tone-warm")->isChecked());

    // Three blanks are no goal. The next keyClicks adds to them, so the field then holds the
    // blanks followed by the sentence, and that enables the button.
    QTest::keyClicks(child<QLineEdit>(view, "goalField"), "   ");
    EXPECT_FALSE(generate->isEnabled());
    QTest::keyClicks(child<QLineEdit>(view, "goalField"), "Ask for an intro");
    EXPECT_TRUE(generate->isEnabled());
    auto *pro = child<QToolButton>(view, "tone-professional");
    EXPECT_GT(pro->height(), 10);
    EXPECT_GE(child<QPlainTextEdit>(view, "draftEditor")->height(), 110);
    // The context editor has a fixed height of 76, while the draft editor only has a minimum of
    // 110 and may take up spare room.
    EXPECT_EQ(child<QPlainTextEdit>(view, "contextEditor")->height(), 76);
    QTest::mouseClick(pro, Qt::LeftButton);

    QTest::mouseClick(generate, Qt::LeftButton);
    EXPECT_FALSE(generate->isEnabled());
    EXPECT_TRUE(child<QProgressBar>(view, "generateProgress")->isVisible());
    // The click on the tone button has to reach the request: the default is warm, so
    // "Professional" can only come from that click.
    EXPECT_EQ(store.tones, QStringList{"Professional"});

    // Listening starts before the release. The wait is skipped when the answer has already landed
    // during the emit, because no further change might follow.
    QSignalSpy changed(&view.model(), &LinkedInCompanionModel::changed);
    emit store.released();
    if (view.model().isGenerating()) {
        ASSERT_TRUE(changed.wait(20000));
    }
    EXPECT_EQ(draft->toPlainText(), "Hi Ana, would you introduce me to Bo?");
    EXPECT_TRUE(generate->isEnabled());
    EXPECT_EQ(generate->text(), "Generate Draft");

    // The "copied" label must be hidden beforehand; otherwise its being visible after the click
    // would prove nothing.
    EXPECT_FALSE(copied->isVisible());
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(pasted, QStringList{"Hi Ana, would you introduce me to Bo?"});
    EXPECT_TRUE(copied->isVisible());

    const QString shots = QStringLiteral(PELMAR_BINARY_DIR) + QStringLiteral("/screenshots");
    // Saving an image does not create folders, so the directory is made first. An existing one is
    // no error.
    QDir().mkpath(shots);
    EXPECT_TRUE(view.grab().save(shots + QStringLiteral("/linkedin-companion.png")));

    // Escape goes to the dialog itself, not to a field. It closes the sheet with the result
    // Rejected, so a caller sees a cancel even though a draft was written and copied.
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(view.result(), QDialog::Rejected);
}

TEST(LinkedInCompanionView, OverTheStoreAFailureGoesToItsErrorMessage)
{
    pelmar::test::StoreHarness harness;
    auto store = harness.start(false);
    // Built straight on the store this time, so the view's own wiring of drafter and error
    // reporting is what runs, in place of the callbacks used in the test above.
    LinkedInCompanionView view(*store);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::keyClicks(child<QLineEdit>(view, "goalField"), "Ask for an intro");
    QTest::mouseClick(child<QPushButton>(view, "generateButton"), Qt::LeftButton);
    // The refusal may come before the click returns or a little later. Waiting only while a
    // generation is running covers both cases.
    if (view.model().isGenerating()) {
        QSignalSpy changed(&view.model(), &LinkedInCompanionModel::changed);
        ASSERT_TRUE(changed.wait(20000));
    }
    EXPECT_EQ(store->errorMessage(), QStringLiteral("Add your OpenAI API key in Pelmar Settings \u2192 AI."));
    // A failure leaves the editor empty and the goal in place, so Generate Draft is available
    // again.
    EXPECT_TRUE(child<QPlainTextEdit>(view, "draftEditor")->toPlainText().isEmpty());
    EXPECT_TRUE(child<QPushButton>(view, "generateButton")->isEnabled());
}

#include "LinkedInCompanionViewTest.moc"
