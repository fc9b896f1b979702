// The shared objects a settings pane is made with, over private files: a real mail store,
// the appearance and onboarding objects on the same user defaults, and an update
// controller whose updater keeps its settings there too. Panes live under a themed root.
#pragma once

#include "platform/SoftwareUpdater.h"
#include "stores/StoreTestSupport.h"
#include "views/settings/SettingsPaneContext.h"
#include "views/shell/OnboardingController.h"
#include "views/shell/PelmarAppearance.h"
#include "views/shell/UpdateController.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <memory>

namespace pelmar::test {

class SettingsHarness
{
public:
    // Runs before the store starts: stores accounts, swaps in a provider.
    using Prepare = std::function<void(StoreHarness &files, MailStoreServices &services)>;

    explicit SettingsHarness(bool previewBuild = false, std::optional<QString> updatesURL = std::nullopt,
                             const Prepare &prepare = {})
        : appearance(*files.defaults)
        , onboarding(*files.defaults)
        , updatesURLText(std::move(updatesURL))
    {
        MailStoreServices services = files.services();
        if (prepare)
            prepare(files, services);
        store = files.start(true, services);
        SoftwareUpdater::Options options;
        // Loopback port 9: a check fails at once, without leaving the machine.
        options.feedUrl = QUrl(QStringLiteral("https://127.0.0.1:9/feed.json"));
        options.currentVersion = QStringLiteral("0.1.0");
        options.verifier = [](const QByteArray &, const QByteArray &) { return false; };
        UpdateController::BuildInfo build;
        build.isPreviewBuild = previewBuild;
        build.shortVersion = QStringLiteral("0.1.0");
        build.buildVersion = QStringLiteral("57");
        updates = std::make_unique<UpdateController>(
            std::make_unique<SoftwareUpdater>(files.network, *files.defaults, files.clock, std::move(options)), build);
        root = std::make_unique<QWidget>();
        root->resize(720, 540);
        new QVBoxLayout(root.get());
        appearance.applyTo(root.get());
    }
    ~SettingsHarness()
    {
        root.reset();
        updates.reset();
        store.reset();
    }

    SettingsPaneContext context()
    {
        return SettingsPaneContext{*store, *updates, onboarding, appearance, *files.defaults, files.clock, updatesURLText};
    }

    // Puts `pane` under the themed root and shows it.
    template <typename Pane>
    Pane *show(Pane *pane)
    {
        root->layout()->addWidget(pane);
        root->show();
        return pane;
    }

    UserDefaults &defaults() { return *files.defaults; }

    StoreHarness files;
    PelmarAppearance appearance;
    OnboardingController onboarding;
    std::optional<QString> updatesURLText;
    std::unique_ptr<MailStore> store;
    std::unique_ptr<UpdateController> updates;
    std::unique_ptr<QWidget> root;
};

// Clicks a toggle on its box, where a user clicks; the middle of a wide row is not the box.
inline void clickToggle(QAbstractButton *toggle)
{
    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(8, toggle->height() / 2));
}

// Pending layout requests run now, as they do before the user sees a newly shown part.
inline void flushLayouts()
{
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

} // namespace pelmar::test
