// The shared view conventions: sheets bound to values, plain-text alerts with their default
// and Escape buttons, window-scoped commands, the icon registry, the window chrome, and the
// shared surfaces letting clicks through to the controls they hold.
#include "views/shell/Alerts.h"
#include "views/shell/ContentUnavailableView.h"
#include "views/shell/PelmarBackdrop.h"
#include "views/shell/PelmarGlass.h"
#include "views/shell/PelmarIcons.h"
#include "views/shell/PelmarWindowChrome.h"
#include "views/shell/Shortcuts.h"
#include "views/shell/WindowSheet.h"

#include "../reader/DesktopUrlRecorder.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPaintEvent>
#include <QVBoxLayout>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <gtest/gtest.h>

using namespace pelmar;

namespace {

// A sheet bound to an optional string, with a count of the dialogs made for it. The callbacks
// capture this, so the fixture must stay where it was built. The sheet is declared last, so it is
// destroyed while the window and value it refers to still exist.
struct SheetFixture
{
    QWidget window;
    std::optional<QString> value;
    int made = 0;
    // The callbacks read the value, build a dialog for it and clear it, in that order. The dialog
    // takes the value as its object name, which lets a test see which value it was made for.
    WindowSheet sheet{&window, [this] { return value; },
                      [this](QWidget *anchor) {
                          ++made;
                          auto *dialog = new QDialog(anchor);
                          dialog->setObjectName(value.value_or(QString()));
                          return dialog;
                      },
                      [this] { value.reset(); }};
};

TEST(WindowSheet, FollowsItsValueAndClosingEmptiesIt)
{
    SheetFixture f;
    f.window.show();
    f.value = QStringLiteral("first");
    // The sheet does not watch the value by itself here: the test calls sync() after each change
    // that the sheet should follow.
    f.sheet.sync();
    ASSERT_TRUE(f.sheet.isPresented());
    EXPECT_EQ(f.sheet.dialog()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(f.sheet.dialog()->objectName(), QStringLiteral("first"));

    f.sheet.sync(); // same identity: the same sheet stays
    EXPECT_EQ(f.made, 1);

    f.value = QStringLiteral("second"); // a new identity replaces the sheet
    f.sheet.sync();
    EXPECT_EQ(f.made, 2);
    EXPECT_EQ(f.sheet.dialog()->objectName(), QStringLiteral("second"));
    // Replacing the first dialog closes it too, but that closing must not count as the user's. If
    // it ran the clearing callback, the new value would be lost.
    EXPECT_EQ(f.value, QStringLiteral("second"));

    f.sheet.dialog()->reject(); // closed by the user: the value empties
    // No sync() comes between: rejecting the dialog clears the value and drops the sheet at once.
    EXPECT_FALSE(f.value.has_value());
    EXPECT_FALSE(f.sheet.isPresented());

    f.value = QStringLiteral("third");
    f.sheet.sync();
    f.value.reset(); // emptied elsewhere: the sheet closes
    f.sheet.sync();
    EXPECT_FALSE(f.sheet.isPresented());
}

TEST(Alerts, TextIsPlainConfirmIsDefaultAndEscapeCancels)
{
    QWidget window;
    window.show();
    bool confirmed = false;
    bool cancelled = false;
    // Each entry gives a button's text, its role and what it does. The role, not the position in
    // the list, decides which button is the default and which one Escape stands for.
    QMessageBox *box = showAlert(&window, QStringLiteral("Delete permanently?"), QStringLiteral("<b>not bold</b>"),
                                 {{QStringLiteral("Delete"), AlertButton::Role::confirm, [&] { confirmed = true; }, {}},
                                  {QStringLiteral("Cancel"), AlertButton::Role::cancel, [&] { cancelled = true; }, {}}});
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    // The object name is made from the button's text, its first letter lowered, so "Delete" gives
    // deleteButton. A later test finds "OK" as oKButton by the same rule, and changing a text
    // changes the name.
    auto *deleteButton = box->findChild<QPushButton *>(QStringLiteral("deleteButton"));
    ASSERT_NE(deleteButton, nullptr);
    EXPECT_EQ(box->defaultButton(), deleteButton);
    // Escape has to run the cancel button's action, not just close the box, while the default
    // button's action stays untouched.
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(confirmed);
}

TEST(Alerts, BindingShowsTheTextVerbatimFollowsItAndClearsWhenClosed)
{
    QWidget window;
    window.show();
    std::optional<QString> error = QStringLiteral("Server said <script>");
    // The binding reads the text through the first callback and empties it through the second. No
    // buttons are given, so the OK button clicked below is the binding's own.
    AlertBinding binding(&window, QStringLiteral("Pelmar"), [&] { return error; }, [&] { error.reset(); });
    binding.sync();
    ASSERT_NE(binding.box(), nullptr);
    EXPECT_EQ(binding.box()->informativeText(), QStringLiteral("Server said <script>"));
    // The alert is still open, so sync() has to carry the new text into it instead of leaving the
    // old one standing.
    error = QStringLiteral("Another failure");
    binding.sync();
    EXPECT_EQ(binding.box()->informativeText(), QStringLiteral("Another failure"));
    QTest::mouseClick(binding.box()->findChild<QPushButton *>(QStringLiteral("oKButton")), Qt::LeftButton);
    // The click alone clears the error and lets go of the box, so the next sync() does not bring
    // the same alert back.
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(binding.box(), nullptr);
}

// A server's refusal carrying markup, as an IMAP server may answer LOGIN: shown as the
// characters it is made of, its link no link, whichever way the alert came up.
TEST(Alerts, ServerMarkupIsShownAsTextAndItsLinkOpensNothing)
{
    // Read as markup, this would be a bold sentence, a line break and a link at the start of a new
    // line. Read as text, every tag stays visible.
    const QString markup = QStringLiteral("The IMAP server refused the login: <b>Your password has expired.</b><br>"
                                          "<a href=\"https://renew.example/\">Click here to renew your password</a>");
    struct Case
    {
        // Each case brings up its alert and returns the box. The text and the binding belong to
        // the caller, because the binding goes on reading the text after show has returned.
        const char *name;
        std::function<QMessageBox *(QWidget *, std::optional<QString> &, std::unique_ptr<AlertBinding> &)> show;
    };
    const auto bound = [](QWidget *window, std::optional<QString> &text, std::unique_ptr<AlertBinding> &binding) {
        binding = std::make_unique<AlertBinding>(window, QStringLiteral("Pelmar"), [&text] { return text; },
                                                 [&text] { text.reset(); });
        binding->sync();
        return binding->box();
    };
    // The markup reaches the label by four routes: directly, through a binding, as a replacement
    // for other text, and after an empty text. The plain format has to hold on each, so setting it
    // for one of them is not enough.
    const Case cases[] = {
        {"an alert", [&](QWidget *window, std::optional<QString> &, std::unique_ptr<AlertBinding> &) {
             return showAlert(window, QStringLiteral("Pelmar"), markup);
         }},
        {"a bound alert", [&](QWidget *window, std::optional<QString> &text, std::unique_ptr<AlertBinding> &b) {
             text = markup;
             return bound(window, text, b);
         }},
        {"a bound alert whose text changes", [&](QWidget *window, std::optional<QString> &text,
                                                 std::unique_ptr<AlertBinding> &b) {
             text = QStringLiteral("Could not refresh.");
             // The first sync() puts up a harmless text, so the markup arrives in an alert that is
             // already showing.
             bound(window, text, b);
             text = markup;
             b->sync();
             return b->box();
         }},
        {"a bound alert shown empty first", [&](QWidget *window, std::optional<QString> &text,
                                                std::unique_ptr<AlertBinding> &b) {
             text = QString();
             bound(window, text, b);
             text = markup;
             b->sync();
             return b->box();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::DesktopUrlRecorder desktop({QStringLiteral("https"), QStringLiteral("http")});
        QWidget window;
        window.resize(800, 600);
        window.show();
        // Declared before the binding, whose callbacks refer to it, so it is still there while the
        // binding is destroyed.
        std::optional<QString> text;
        std::unique_ptr<AlertBinding> binding;
        QMessageBox *box = c.show(&window, text, binding);
        ASSERT_NE(box, nullptr);
        // The clicks below go to the native window, so it has to be on screen first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        // This is the name Qt itself gives the label for the informative text inside a
        // QMessageBox. The box offers no accessor for the label, so the lookup depends on that
        // name.
        auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), markup);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_FALSE(label->openExternalLinks());
        // A click at the start of every line, the link's line, read as markup, among them.
        const QRect area = label->contentsRect();
        // Starting half a line down and moving one line at a time puts each click at the middle
        // height of a text line. Twelve pixels in from the left edge is far enough to land on the
        // text. The clicks go through the window, so Qt picks the widget under the point as it
        // does for a real mouse.
        const int line = label->fontMetrics().lineSpacing();
        for (int y = area.top() + line / 2; y < area.bottom(); y += line)
            QTest::mouseClick(box->windowHandle(), Qt::LeftButton, {}, label->mapTo(box, QPoint(area.left() + 12, y)));
        EXPECT_TRUE(desktop.urls.isEmpty()) << desktop.urls.value(0).toString().toStdString();
        delete box;
    }
}

TEST(Shortcuts, CommandsAreWindowScopedWithNativeText)
{
    QWidget window;
    QAction *action = makeCommand(&window, QStringLiteral("New Message"), QStringLiteral("newMessageCommand"),
                                  QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    // The shortcut works only while its own window is active, so the same keys can serve another
    // window's command.
    EXPECT_EQ(action->shortcutContext(), Qt::WindowShortcut);
    EXPECT_EQ(nativeShortcutText(action->shortcut()), QStringLiteral("Ctrl+Shift+N"));
    // The plus key keeps its own sign after the separator, hence two plus signs in a row.
    EXPECT_EQ(nativeShortcutText(QKeySequence(Qt::CTRL | Qt::Key_Plus)), QStringLiteral("Ctrl++"));
}

TEST(Icons, EverySymbolResolvesAndUnknownNamesStillDraw)
{
    for (const QString &name : PelmarIcons::symbolNames()) {
        const QIcon icon = PelmarIcons::icon(name);
        EXPECT_FALSE(icon.isNull()) << name.toStdString();
        // An icon can be non-null and still have nothing to draw, so a pixmap is asked for as
        // well.
        EXPECT_FALSE(icon.pixmap(16, 16).isNull()) << name.toStdString();
    }
    // An unknown name gives a drawable icon, so a misspelt symbol does not show up as an empty
    // one. Code that needs to know the difference has to ask contains().
    EXPECT_FALSE(PelmarIcons::icon(QStringLiteral("no.such.symbol")).pixmap(16, 16).isNull());
    EXPECT_FALSE(PelmarIcons::contains(QStringLiteral("no.such.symbol")));
    EXPECT_FALSE(PelmarIcons::applicationIcon().pixmap(64, 64).isNull());
}

TEST(WindowChrome, ConfiguresEachWindowOnceAndAddsTheMinimizeButton)
{
    // The hints ask for a title and nothing more, so the window starts without a minimize button
    // and the flag checked below must come from the probe.
    QWidget window(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto *probe = new PelmarWindowChrome(&window);
    window.show();
    // Several updates are asked for before the event loop runs. Together with showing the window
    // they may configure it just once, since changing window flags again and again would disturb a
    // window already on screen.
    for (int i = 0; i < 5; ++i)
        probe->update();
    QTest::qWait(0);
    EXPECT_EQ(probe->configureCount(), 1);
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));

    QWidget other;
    // Moving the probe to another window makes that one its target and configures it straight
    // away, without a turn of the event loop. The count is the probe's own total over both
    // windows, so it goes to 2.
    probe->setParent(&other);
    EXPECT_EQ(probe->configuredWindow(), &other);
    EXPECT_EQ(probe->configureCount(), 2);
}

TEST(WindowChrome, MinimizeButtonCarriesItsTextsAndMinimizes)
{
    QWidget window;
    auto *button = new PelmarMinimizeButton(&window);
    window.show();
    EXPECT_EQ(button->text(), QStringLiteral("Minimize"));
    EXPECT_EQ(button->accessibleName(), QStringLiteral("Minimize Pelmar"));
    EXPECT_TRUE(button->toolTip().contains(QStringLiteral("Ctrl+M")));
    QTest::mouseClick(button, Qt::LeftButton);
    // From a normal window the click minimizes at once. The waiting state is for full screen,
    // which a later test covers.
    EXPECT_TRUE(window.windowState().testFlag(Qt::WindowMinimized));
    EXPECT_FALSE(button->isWaitingForFullScreenExit());
}

} // namespace

namespace {

TEST(WindowChrome, DragRegionMovesTheWindowWithTheGrabbedPointUnderThePointer)
{
    QWidget window;
    window.resize(400, 200);
    auto *region = new PelmarWindowDragRegion(&window);
    // The region covers the top 60 rows, so the press at (20, 20) and the drag point at (70, 50)
    // both lie inside it.
    region->setGeometry(0, 0, 400, 60);
    window.move(100, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QPoint start = window.pos();
    QTest::mousePress(region, Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_TRUE(region->grabOffset().has_value());
    // A drag reports no newly pressed button but the left one as held, which this event spells
    // out. The pointer goes from (20, 20) to (70, 50), so the window has to move by (50, 30) to
    // keep the grabbed point under it.
    QMouseEvent move(QEvent::MouseMove, QPointF(70, 50), region->mapToGlobal(QPointF(70, 50)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(region, &move);
    EXPECT_EQ(window.pos(), start + QPoint(50, 30));
    QTest::mouseRelease(region, Qt::LeftButton, {}, QPoint(70, 50));
    EXPECT_FALSE(region->grabOffset().has_value());

    window.showFullScreen();
    // A full-screen window has no place to be dragged to, so the press must not start a grab.
    QTest::mousePress(region, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_FALSE(region->grabOffset().has_value());
}

TEST(WindowChrome, MinimizingInFullScreenLeavesFullScreenFirst)
{
    QWidget window;
    auto *button = new PelmarMinimizeButton(&window);
    window.showFullScreen();
    ASSERT_TRUE(window.isFullScreen());
    QTest::mouseClick(button, Qt::LeftButton);
    // Leaving full screen can take the window system some time, and the minimizing comes after it,
    // so the test waits up to two seconds instead of checking right after the click.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isMinimized(); }, 2000));
    EXPECT_FALSE(window.isFullScreen());
    // The pending state must be cleared once the window is minimized, or the button would go on
    // waiting for an exit that has already happened.
    EXPECT_FALSE(button->isWaitingForFullScreenExit());
}

} // namespace

namespace {

TEST(ContentUnavailable, ShowsItsTextsPlainAndTheSearchForm)
{
    ContentUnavailableView drafts(QStringLiteral("Drafts"), QStringLiteral("doc.text"),
                                  QStringLiteral("Open a saved draft from the list to continue writing."));
    EXPECT_EQ(drafts.title(), QStringLiteral("Drafts"));
    // The search form is made without a parent, so the test owns it.
    std::unique_ptr<ContentUnavailableView> search(ContentUnavailableView::search(QStringLiteral("<b>x</b>")));
    EXPECT_EQ(search->title(), QStringLiteral("No Results for \u201C<b>x</b>\u201D"));
    EXPECT_EQ(search->findChild<QLabel *>(QStringLiteral("contentUnavailableTitle"))->textFormat(), Qt::PlainText);
}

} // namespace

namespace {

// A surface holding a button and a field, in each way the views use the shared surfaces.
struct SurfaceCase
{
    const char *name;
    std::function<QWidget *(QWidget *window)> holder; // where the controls are laid out
};

} // namespace

TEST(Surfaces, ControlsInsideTakeClicksSentToTheWindowAtTheirPlace)
{
    // Each holder adds its surface to the window and returns the widget in which the test then
    // lays out a field and a button. Holders rely on the window already having a QVBoxLayout.
    const SurfaceCase cases[] = {
        {"inside the backdrop",
         [](QWidget *window) {
             auto *backdrop = new PelmarBackdrop(window);
             window->layout()->addWidget(backdrop);
             return static_cast<QWidget *>(backdrop);
         }},
        {"over a lowered backdrop",
         [](QWidget *window) {
             auto *backdrop = new PelmarBackdrop(window);
             // A backdrop outside the layout is not sized by it, so it gets the window's 400 by
             // 300 by hand. Lowering it puts it behind the content, which fills the same area.
             backdrop->setGeometry(0, 0, 400, 300);
             backdrop->lower();
             auto *content = new QWidget(window);
             window->layout()->addWidget(content);
             return content;
         }},
        {"inside a glass panel",
         [](QWidget *window) {
             auto *content = new QWidget(window);
             window->layout()->addWidget(pelmarGlass(content, 18));
             return content;
         }},
        {"just below a glass panel, under its shadow",
         [](QWidget *window) {
             auto *below = new QWidget(window);
             auto *column = static_cast<QVBoxLayout *>(window->layout());
             // Without spacing the holder begins right at the panel's lower edge, where the shadow
             // falls over it.
             column->setSpacing(0);
             column->addWidget(pelmarGlass(new QLabel(QStringLiteral("Header")), 18));
             column->addWidget(below);
             column->addStretch(1);
             return below;
         }},
    };
    for (const SurfaceCase &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.resize(400, 300);
        // Constructing the layout with the window as parent installs it there, so the holders find
        // it through window->layout().
        new QVBoxLayout(&window);
        QWidget *holder = c.holder(&window);
        auto *column = new QVBoxLayout(holder);
        auto *field = new QLineEdit(holder);
        auto *button = new QPushButton(QStringLiteral("Press"), holder);
        column->addWidget(field);
        column->addWidget(button);
        int pressed = 0;
        QObject::connect(button, &QPushButton::clicked, [&] { ++pressed; });
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

        // The click is sent to the native window and not to the button, so Qt has to find the
        // target itself. A surface lying over the button and taking mouse events would swallow the
        // click and leave pressed at 0.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, button->mapTo(&window, button->rect().center()));
        EXPECT_EQ(pressed, 1);
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, field->mapTo(&window, field->rect().center()));
        // A line edit has no click signal to count, so the focus shows that the click arrived.
        EXPECT_EQ(window.focusWidget(), field);
    }
}

namespace {

// The regions a widget was asked to paint.
class PaintRecorder : public QObject
{
public:
    QRegion painted;
    int paints = 0;

protected:
    // Returning false passes each event on, so the widget still paints as usual while its regions
    // are added up.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent *>(event)->region();
            ++paints;
        }
        return false;
    }
};

TEST(GlassPanel, AControlRepaintingInsideRepaintsOnlyItsOwnPlace)
{
    QWidget window;
    window.resize(400, 300);
    auto *column = new QVBoxLayout(&window);
    auto *content = new QWidget;
    auto *row = new QVBoxLayout(content);
    row->setContentsMargins(16, 14, 16, 14);
    auto *status = new QLabel(QStringLiteral("Sending in 5 seconds"), content);
    row->addWidget(status);
    column->addWidget(pelmarGlass(content, 20));
    column->addStretch(1);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A graphics effect draws its whole source through an off-screen picture, so with one on the
    // panel a small change in a child would repaint everything. The panel therefore has to draw
    // its look without one.
    for (GlassPanel *panel : window.findChildren<GlassPanel *>())
        EXPECT_EQ(panel->graphicsEffect(), nullptr);

    auto *panel = window.findChild<GlassPanel *>();
    // Gets outstanding painting out of the way before the recorder goes in, so that it sees only
    // what the label's update causes.
    window.repaint();
    PaintRecorder recorder;
    panel->installEventFilter(&recorder);
    const QRect changed(2, 2, 6, 6);
    status->update(changed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.paints > 0; }, 5000));
    // The six by six patch is mapped from the label to the panel, since the recorder collects
    // regions in the panel's coordinates. The panel may paint less than the patch but nothing
    // outside it.
    const QRect place(status->mapTo(panel, changed.topLeft()), changed.size());
    EXPECT_TRUE(place.contains(recorder.painted.boundingRect()))
        << recorder.painted.boundingRect().width() << "x" << recorder.painted.boundingRect().height();
}

// From 0 for black to 255 for white. The point must lie inside the image.
int lightness(const QImage &image, QPoint at)
{
    return QColor(image.pixel(at)).lightness();
}

TEST(GlassPanel, CastsItsShadowBelowItWhereverItIsAndNotAboveIt)
{
    QWidget window;
    QPalette light = window.palette();
    // A plain white ground gives the shadow one even colour to be compared with.
    light.setColor(QPalette::Window, Qt::white);
    window.setPalette(light);
    window.setAutoFillBackground(true);
    window.resize(400, 300);
    auto *column = new QVBoxLayout(&window);
    // The shadow reaches past the panel, and the checks read up to 40 pixels outside it, so 60 on
    // each side keeps those points inside the image.
    column->setContentsMargins(60, 60, 60, 60);
    auto *content = new QLabel(QStringLiteral("Header"));
    content->setContentsMargins(16, 14, 16, 14);
    GlassPanel *panel = pelmarGlass(content, 20);
    column->addWidget(panel);
    column->addStretch(1);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const auto expectShadowBelowOnly = [&](const char *when) {
        SCOPED_TRACE(when);
        const QImage image = window.grab().toImage();
        // Widget coordinates are used directly as pixel positions, which works only when the image
        // has one pixel per point.
        ASSERT_EQ(image.size(), window.size());
        const QRect p = panel->geometry();
        // The corner at (5, 5) is outside the reach of the shadow, so its lightness is the
        // reference for bare background.
        const int far = lightness(image, QPoint(5, 5));
        EXPECT_LT(lightness(image, QPoint(p.center().x(), p.bottom() + 4)), far);
        EXPECT_LT(lightness(image, QPoint(p.right() - 30, p.bottom() + 4)), far);
        // The straight stretch of the shadow is even, and its two ends mirror each other.
        const int y = p.bottom() + 4;
        // The loop leaves out the corner radius of 20 and another 32 at each end, where the shadow
        // fades. In the first window the panel spans x 60 to 339, so columns 112 to 287 have to
        // match the middle exactly. The mirror check then covers the ends and allows one step for
        // rounding.
        const int edge = lightness(image, QPoint(p.center().x(), y));
        for (int x = p.left() + 20 + 32; x <= p.right() - 20 - 32; ++x)
            ASSERT_EQ(lightness(image, QPoint(x, y)), edge) << x;
        for (int dx = 0; dx < 40; ++dx)
            ASSERT_NEAR(lightness(image, QPoint(p.left() + dx, y)), lightness(image, QPoint(p.right() - dx, y)), 1)
                << dx;
        // Nothing up and to the left, beyond the blur less the 7 points it falls down.
        for (int y = p.top() - 40; y <= p.top() - 12; ++y) {
            for (int x = p.left() - 40; x <= p.right() + 40; ++x)
                ASSERT_EQ(lightness(image, QPoint(x, y)), far) << x << "," << y;
        }
        for (int y = p.top(); y <= p.bottom(); ++y)
            ASSERT_EQ(lightness(image, QPoint(p.left() - 20, y)), far) << y;
    };
    expectShadowBelowOnly("first shown");
    // The layout widens the panel with its window, so the same checks now ask whether the shadow
    // has followed the new size.
    window.resize(600, 360);
    expectShadowBelowOnly("widened");

    // Lowering the panel leaves its shadow under it, not over its fill.
    const QPoint inside(panel->width() - 30, panel->height() - 4);
    // The point lies four pixels above the panel's lower edge, where the shadow would darken the
    // fill if it were stacked over it. The same pixel is read before and after lowering the panel.
    const QRgb fill = window.grab().toImage().pixel(panel->mapTo(&window, inside));
    panel->lower();
    EXPECT_EQ(window.grab().toImage().pixel(panel->mapTo(&window, inside)), fill);

    // A control just below, under the shadow, still takes its clicks.
    auto *below = new QPushButton(QStringLiteral("Below"), &window);
    below->setGeometry(panel->x(), panel->geometry().bottom() + 1, 120, 30);
    // Lowering puts the button underneath the shadow, so the shadow really is the first widget the
    // click meets.
    below->lower();
    below->show();
    int pressed = 0;
    QObject::connect(below, &QPushButton::clicked, [&] { ++pressed; });
    const QPoint inShadow(panel->x() + 60, panel->geometry().bottom() + 4);
    auto *shadow = window.findChild<QWidget *>(QStringLiteral("glassPanelShadow"));
    ASSERT_NE(shadow, nullptr);
    // Without this the click might miss the shadow altogether and prove nothing about it.
    ASSERT_TRUE(shadow->geometry().contains(inShadow));
    // The shadow is decoration, so it reports itself as invisible to assistive technology.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(shadow)->state().invisible);
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, inShadow);
    EXPECT_EQ(pressed, 1);
    // The next checks read the pixels just below the panel, where the button would be taken for a
    // shadow or hide one.
    below->hide();

    // A hidden panel casts nothing, whether hidden on screen or while its window was away.
    const auto expectNoShadow = [&](const char *when) {
        SCOPED_TRACE(when);
        const QImage image = window.grab().toImage();
        EXPECT_EQ(lightness(image, QPoint(panel->geometry().center().x(), panel->geometry().bottom() + 4)),
                  lightness(image, QPoint(5, 5)));
    };
    panel->hide();
    expectNoShadow("hidden");
    panel->show();
    expectShadowBelowOnly("shown again");
    window.hide();
    // The window is already off screen, so hiding the panel changes nothing visible at that
    // moment. When the window returns, the shadow still has to go by the panel's own hidden state.
    panel->hide();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    expectNoShadow("hidden with its window away");
    panel->show();
    expectShadowBelowOnly("shown once more");

    delete panel;
    // The shadow is looked up straight after the delete, with no turn of the event loop, so it has
    // to be gone together with its panel.
    EXPECT_EQ(window.findChild<QWidget *>(QStringLiteral("glassPanelShadow")), nullptr);
}

} // namespace
