// Tests of the LinkedIn companion's logic: tones, enabling rules, a generation that the
// store answers later or refuses, copying and opening the messaging page.
#include "views/ai/LinkedInCompanionModel.h"

#include "common/TestWait.h"

#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>

#include <QSignalSpy>

using namespace pelmar;

namespace {

// A store stand-in whose answer the test releases.
struct ScriptedDrafter : QObject
{
    Q_OBJECT
public:
    struct Call {
        QString recipient, objective, context, tone;
    };
    std::vector<Call> calls;
    // Read only after released() fires, so a test can set it up to that moment. Left empty, it
    // plays a store that refused to write a draft.
    std::optional<QString> answer;

    LinkedInCompanionModel::Drafter drafter()
    {
        return [this](QString recipient, QString objective, QString context,
                      QString tone) -> QCoro::Task<std::optional<QString>> {
            // The call is recorded before the wait, so a test can inspect it right after
            // generateDraft(), while the answer is still pending. The texts are taken by value
            // because they have to last beyond the caller's statement.
            calls.push_back({recipient, objective, context, tone});
            co_await qCoro(this, &ScriptedDrafter::released);
            co_return answer;
        };
    }
signals:
    void released();
};

struct Fixture
{
    // The model comes last because its constructor uses the store and its callbacks write into the
    // lists above. Members are built in this order and destroyed in reverse, so the model never
    // outlives what it reports to.
    ScriptedDrafter store;
    QStringList errors;
    QStringList pasted;
    QList<QUrl> opened;
    // Looked up at each call, so a test can turn the browser off after the model has been built.
    bool browserWorks = true;
    LinkedInCompanionModel model{store.drafter(), [this](const QString &e) { errors << e; },
                                 [this](const QString &t) { pasted << t; },
                                 [this](const QUrl &u) { opened << u; return browserWorks; }};

    // Answers the pending request and waits, with a time-out, until the sheet took it.
    void release()
    {
        // The spy is set up before the signal goes out. If the model takes the answer during the
        // emit, it is no longer generating and there is nothing to wait for; otherwise the next
        // change is awaited.
        QSignalSpy changedSpy(&model, &LinkedInCompanionModel::changed);
        emit store.released();
        if (model.isGenerating()) {
            EXPECT_TRUE(changedSpy.wait(20000));
        }
    }
};

} // namespace

TEST(LinkedInMessageTone, CasesRawValuesAndTitles)
{
    EXPECT_EQ(allCases<LinkedInMessageTone>(),
              (QList<LinkedInMessageTone>{LinkedInMessageTone::warm, LinkedInMessageTone::concise,
                                          LinkedInMessageTone::professional, LinkedInMessageTone::conversational}));
    EXPECT_EQ(title(LinkedInMessageTone::professional), "Professional");
    EXPECT_EQ(title(LinkedInMessageTone::conversational), "Conversational");
    EXPECT_EQ(fromRawValue<LinkedInMessageTone>(u"concise"), LinkedInMessageTone::concise);
    // Raw values are lower case and matched exactly, so the capitalised form, which is how the
    // titles are written, is not accepted as one.
    EXPECT_EQ(fromRawValue<LinkedInMessageTone>(u"Concise"), std::nullopt);
}

TEST(LinkedInCompanionModel, GenerateNeedsAVisibleGoalAndCopyAnyDraft)
{
    Fixture f;
    EXPECT_EQ(f.model.tone(), LinkedInMessageTone::warm);
    EXPECT_FALSE(f.model.canGenerate());
    f.model.setObjective(" \n\t ");
    EXPECT_FALSE(f.model.canGenerate());
    // The model refuses by itself and does not rely on a disabled button: a goal made of blanks, a
    // newline and a tab sends no request.
    f.model.generateDraft();
    EXPECT_TRUE(f.store.calls.empty());
    f.model.setObjective(" x ");
    EXPECT_TRUE(f.model.canGenerate());

    EXPECT_FALSE(f.model.canCopy());
    f.model.copyDraft();
    EXPECT_TRUE(f.pasted.isEmpty());
    // A draft is treated differently from a goal: a single blank counts as something to copy, and
    // it is pasted unchanged.
    f.model.setDraft(" ");
    EXPECT_TRUE(f.model.canCopy());
    f.model.copyDraft();
    EXPECT_EQ(f.pasted, QStringList{" "});
    EXPECT_TRUE(f.model.didCopy());
}

TEST(LinkedInCompanionModel, AnAnswerReplacesTheDraftEvenAfterEdits)
{
    Fixture f;
    f.model.setRecipient(" Ana ");
    f.model.setObjective(" Ask for an intro ");
    f.model.setContext("ctx");
    f.model.setTone(LinkedInMessageTone::professional);
    f.model.setDraft("old");
    f.model.copyDraft();
    ASSERT_TRUE(f.model.didCopy());

    f.store.answer = QStringLiteral("Hi Ana, ...");
    f.model.generateDraft();
    EXPECT_TRUE(f.model.isGenerating());
    EXPECT_FALSE(f.model.didCopy()); // hidden at once, before the answer
    EXPECT_FALSE(f.model.canGenerate());
    EXPECT_EQ(f.model.draft(), "old"); // not cleared
    ASSERT_EQ(f.store.calls.size(), 1u);
    // Recipient and goal reach the store untrimmed, although blanks are disregarded when deciding
    // whether a goal is there. The tone is sent as its title, "Professional", not as the raw
    // value.
    EXPECT_EQ(f.store.calls[0].recipient, " Ana ");
    EXPECT_EQ(f.store.calls[0].objective, " Ask for an intro ");
    EXPECT_EQ(f.store.calls[0].tone, "Professional");

    f.model.generateDraft(); // a second press while running sends nothing
    EXPECT_EQ(f.store.calls.size(), 1u);
    // Editing stays possible during a generation, but the answer replaces the whole draft,
    // including what was typed in the meantime.
    f.model.setDraft("typed meanwhile");
    f.release();
    EXPECT_FALSE(f.model.isGenerating());
    EXPECT_EQ(f.model.draft(), "Hi Ana, ...");
}

TEST(LinkedInCompanionModel, ARefusedGenerationKeepsTheDraft)
{
    Fixture f;
    f.model.setObjective("goal");
    f.model.setDraft("earlier");
    f.model.generateDraft();
    // No answer was set, so the drafter returns nothing. The earlier draft must survive that, and
    // the goal still in place makes another try possible at once.
    f.release();
    EXPECT_FALSE(f.model.isGenerating());
    EXPECT_EQ(f.model.draft(), "earlier");
    EXPECT_FALSE(f.model.didCopy());
    EXPECT_TRUE(f.model.canGenerate());
}

TEST(LinkedInCompanionModel, ClosingDuringAGenerationIsSafe)
{
    ScriptedDrafter store;
    store.answer = QStringLiteral("late");
    auto model = std::make_unique<LinkedInCompanionModel>(store.drafter(), [](const QString &) {},
                                                          [](const QString &) {}, [](const QUrl &) { return true; });
    model->setObjective("goal");
    model->generateDraft();
    model.reset();
    emit store.released();
    SUCCEED();
}

TEST(LinkedInCompanionModel, OpeningTheMessagingPage)
{
    Fixture f;
    f.model.setDraft("text");
    // Opening alone copies nothing, even with a draft present; only the combined action further
    // down does both.
    f.model.openLinkedIn();
    EXPECT_EQ(f.opened, QList<QUrl>{QUrl("https://www.linkedin.com/messaging/")});
    EXPECT_TRUE(f.pasted.isEmpty());
    EXPECT_FALSE(f.model.didCopy());
    EXPECT_TRUE(f.errors.isEmpty());

    f.browserWorks = false;
    // Copying does not depend on the browser: the text is pasted and marked as copied although
    // opening fails, and the failure adds exactly one error.
    f.model.copyAndOpenLinkedIn();
    EXPECT_EQ(f.pasted, QStringList{"text"});
    EXPECT_TRUE(f.model.didCopy());
    EXPECT_EQ(f.errors, QStringList{"Pelmar could not open LinkedIn Messaging in your browser."});
}

#include "LinkedInCompanionModelTest.moc"
