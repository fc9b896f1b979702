// Tests of the formatting toolbar and the link sheet on real widgets offscreen: the
// window-wide shortcuts, the link check and insertion, and the signature checkbox.
#include "views/composer/ComposerFormattingToolbar.h"
#include "views/composer/ComposerLinkSheet.h"
#include "views/composer/NormalizingPasteTextView.h"
#include "views/composer/RichTextEditor.h"

#include "ComposerFixtures.h"
#include "support/richtext/RichTextAttributes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

using namespace pelmar;
using namespace pelmar::test;
using namespace Qt::StringLiterals;

namespace {

// Runs the toolbar, editor and link sheet as real widgets over one shared model. Key presses and
// clicks go in at the widgets, and the results are read mostly from the model's body, so a passing
// test covers the way from shortcut to stored text. The window must be exposed and active with the
// text view focused before keys are sent. A separate table checks, without widgets, which typed
// addresses become links.
QTextCharFormat formatAt(const QTextDocument &document, int position)
{
    const QTextBlock block = document.findBlock(position);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        if (it.fragment().contains(position))
            return it.fragment().charFormat();
    }
    return {};
}

// The toolbar, the editor and the link sheet over one model, as the composer lays them out.
class ComposerWindow : public ::testing::Test
{
protected:
    // Stores a signature text before making the model, so the signature checkbox starts enabled
    // and ticked. Then it wires the editor to the model in both directions, through the getter and
    // setter pair and the richBodyChanged connection.
    void SetUp() override
    {
        fixture.signatures->byKey[u"acct-1"_s].text = u"Me"_s;
        model = fixture.make(ComposeMode::new_());
        window = std::make_unique<QWidget>();
        auto *column = new QVBoxLayout(window.get());
        toolbar = new ComposerFormattingToolbar(*model, window.get());
        column->addWidget(toolbar);
        auto *editor = new RichTextEditor({[this] { return model->richBody(); },
                                           [this](const RichText &text) { model->setRichBody(text); }},
                                          &model->editorController(), window.get());
        QObject::connect(model.get(), &ComposerModel::richBodyChanged, editor, &RichTextEditor::updateFromBinding);
        // Hands the toolbar's shortcuts to the text view, which has the focus and would otherwise
        // get first say over keys such as Ctrl+B.
        editor->textView()->setReservedShortcuts(toolbar->shortcuts());
        column->addWidget(editor);
        sheet = new ComposerLinkSheet(*model, window.get());
        window->resize(900, 500);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        text = window->findChild<QTextEdit *>(u"richTextEditor.textView"_s);
        ASSERT_NE(text, nullptr);
        // Shortcuts are matched only in the active window, so the tests wait for activation before
        // typing.
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        text->setFocus();
    }

    // Ctrl+Shift+Left extends the selection back from the end to the start of the last word, so
    // the typed text should not end in a blank.
    void typeAndSelectLastWord(const QString &typed)
    {
        QTest::keyClicks(text, typed);
        QTest::keyClick(text, Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
    }

    // A missing widget is recorded as a failure but null is still returned, because ASSERT cannot
    // be used in a function that returns a value.
    template <typename T>
    T *child(const QString &name)
    {
        T *found = window->findChild<T *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    // Members are destroyed in reverse order, so the window and the widgets that refer to the
    // model go first, then the model, then the fixture it was made from. Keep this order.
    ComposerFixture fixture;
    std::unique_ptr<ComposerModel> model;
    std::unique_ptr<QWidget> window;
    // These three belong to the window through Qt's parent links and must not be deleted here.
    ComposerFormattingToolbar *toolbar = nullptr;
    ComposerLinkSheet *sheet = nullptr;
    QTextEdit *text = nullptr;
};

TEST_F(ComposerWindow, ShortcutsFormatTheSelection)
{
    typeAndSelectLastWord(u"hello world"_s);
    ASSERT_EQ(text->textCursor().selectedText(), u"world"_s);
    QTest::keyClick(text, Qt::Key_B, Qt::ControlModifier);
    QTest::keyClick(text, Qt::Key_I, Qt::ControlModifier);
    QTest::keyClick(text, Qt::Key_U, Qt::ControlModifier);
    const QTextDocument &body = model->richBody().document();
    // In "hello world" position 8 lies inside the selected "world" and position 2 inside "hello",
    // which must stay plain.
    EXPECT_EQ(formatAt(body, 8).fontWeight(), QFont::Bold);
    EXPECT_TRUE(formatAt(body, 8).fontItalic());
    EXPECT_EQ(formatAt(body, 8).underlineStyle(), QTextCharFormat::SingleUnderline);
    EXPECT_NE(formatAt(body, 2).fontWeight(), QFont::Bold);
    EXPECT_EQ(model->richBody().plainText(), u"hello world"_s);
    EXPECT_TRUE(text->hasFocus());
}

TEST_F(ComposerWindow, ShortcutWithoutSelectionStylesWhatIsTypedNext)
{
    QTest::keyClicks(text, u"plain "_s);
    QTest::keyClick(text, Qt::Key_B, Qt::ControlModifier);
    QTest::keyClicks(text, u"loud"_s);
    EXPECT_NE(formatAt(model->richBody().document(), 2).fontWeight(), QFont::Bold);
    // "plain " fills positions 0 to 5, so 7 falls in "loud", typed after Ctrl+B.
    EXPECT_EQ(formatAt(model->richBody().document(), 7).fontWeight(), QFont::Bold);
}

TEST_F(ComposerWindow, ButtonsShowTheirShortcutInTheHelpText)
{
    EXPECT_EQ(child<QToolButton>(u"composer.bold"_s)->toolTip(),
              u"Bold ("_s + QKeySequence(Qt::CTRL | Qt::Key_B).toString(QKeySequence::NativeText) + u")"_s);
    EXPECT_EQ(child<QToolButton>(u"composer.link"_s)->toolTip(),
              u"Insert Link ("_s + QKeySequence(Qt::CTRL | Qt::Key_K).toString(QKeySequence::NativeText) + u")"_s);
    QTest::mouseClick(child<QToolButton>(u"composer.italic"_s), Qt::LeftButton);
    EXPECT_TRUE(text->currentCharFormat().fontItalic());
}

TEST_F(ComposerWindow, CtrlKOpensTheSheetWithTheSelectionAndInsertsTheLink)
{
    // "site" starts at position 8, so the link is looked for at 9 below, and position 2, in "see",
    // must have none.
    typeAndSelectLastWord(u"see the site"_s);
    QTest::keyClick(text, Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(model->isShowingLinkEditor());
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_EQ(child<QLineEdit>(u"linkEditor.text"_s)->text(), u"site"_s);
    auto *url = child<QLineEdit>(u"linkEditor.url"_s);
    auto *insert = child<QPushButton>(u"linkEditor.insert"_s);
    EXPECT_EQ(url->text(), QString());
    EXPECT_FALSE(insert->isEnabled());
    QTest::keyClicks(url, u"   "_s);
    EXPECT_FALSE(insert->isEnabled()) << "an address of spaces keeps Insert disabled";
    url->clear();
    QTest::keyClicks(url, u"ftp://files.example/x"_s);
    QTest::mouseClick(insert, Qt::LeftButton);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(child<QLabel>(u"linkEditor.error"_s)->text(), u"Enter a valid web or email link."_s);
    EXPECT_EQ(model->richBody().plainText(), u"see the site"_s) << "nothing inserted";

    // Selecting everything makes the next keys replace the rejected address.
    url->selectAll();
    QTest::keyClicks(url, u"example.com/page"_s);
    EXPECT_EQ(child<QLabel>(u"linkEditor.error"_s)->text(), u"Enter a valid web or email link."_s)
        << "the error stays while the address is corrected";
    QTest::keyClick(url, Qt::Key_Return);
    EXPECT_FALSE(model->isShowingLinkEditor());
    EXPECT_FALSE(sheet->isVisible());
    // The link takes the place of the selected word, so the plain text reads as before.
    EXPECT_EQ(model->richBody().plainText(), u"see the site"_s);
    EXPECT_EQ(RichTextAttributes::linkAt(model->richBody().document(), 9), u"https://example.com/page"_s);
    EXPECT_TRUE(RichTextAttributes::linkAt(model->richBody().document(), 2).isEmpty());

    QTest::keyClick(text, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(model->linkError(), std::nullopt) << "a new opening clears the error";
    EXPECT_EQ(model->linkText(), QString()) << "no selection now";
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(model->isShowingLinkEditor());
}

TEST_F(ComposerWindow, SignatureCheckboxFollowsTheSignatureContent)
{
    auto *box = child<QCheckBox>(u"composer.signature"_s);
    EXPECT_TRUE(box->isEnabled());
    EXPECT_TRUE(box->isChecked());
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_FALSE(model->includeSignature());
    // Blank text counts as no content. The preference is edited directly, so the toolbar is
    // refreshed by hand on the next line.
    fixture.signatures->byKey[u"acct-1"_s].text = u"  "_s;
    toolbar->refresh();
    EXPECT_FALSE(box->isEnabled()) << "disabled, whatever its value, without text or logo";
}

struct LinkCase
{
    const char *name;
    QString typed;
    // No value means the address must be refused.
    std::optional<QString> inserted;
};

class ComposerLinkAddress : public ::testing::TestWithParam<LinkCase>
{
};

TEST_P(ComposerLinkAddress, WebPrefixAddedAndOnlyWebOrMailLinks)
{
    const LinkCase &c = GetParam();
    const std::optional<QUrl> url = ComposerModel::linkURLForInsertion(c.typed);
    // Stops here on a mismatch, so the expected value read below is there whenever a URL was
    // returned.
    ASSERT_EQ(url.has_value(), c.inserted.has_value()) << c.typed.toStdString();
    if (url) {
        EXPECT_EQ(url->toString(QUrl::FullyEncoded), *c.inserted);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComposerLinkAddress,
    ::testing::Values(LinkCase{"BareHost", u"example.com"_s, u"https://example.com"_s},
                      LinkCase{"Trimmed", u"  example.com/a?b=c \n"_s, u"https://example.com/a?b=c"_s},
                      LinkCase{"Http", u"http://example.com"_s, u"http://example.com"_s},
                      LinkCase{"MailtoAnyCase", u"MailTo:me@example.com"_s, u"mailto:me@example.com"_s},
                      LinkCase{"Ftp", u"ftp://example.com"_s, std::nullopt},
                      LinkCase{"JavascriptWithSlashes", u"javascript://%0aalert(1)"_s, std::nullopt},
                      LinkCase{"JavascriptBecomesABadHost", u"javascript:alert(1)"_s, std::nullopt},
                      LinkCase{"FileURL", u"file:///etc/passwd"_s, std::nullopt},
                      LinkCase{"Spaces", u"   "_s, std::nullopt},
                      LinkCase{"Unparsable", u"http://exa mple.com"_s, std::nullopt}),
    [](const ::testing::TestParamInfo<LinkCase> &info) { return info.param.name; });

} // namespace
