// A PelmarApp over private files: its own user defaults, an in-memory secret store, a fake
// clock, and a mail store with the demo account, ready once its start-up task has ended.
#pragma once

#include "app/PelmarApp.h"
#include "stores/StoreTestSupport.h"

#include <functional>
#include <memory>

namespace pelmar::test {

class AppHarness
{
public:
    explicit AppHarness(PelmarApp::Dependencies extra = {}, std::function<void(UserDefaults &)> prepare = {})
    {
        if (prepare)
            prepare(*store.defaults);
        extra.defaults = store.defaults.get();
        extra.clock = &store.clock;
        extra.network = &store.network;
        extra.storeServices = store.services();
        app = std::make_unique<PelmarApp>(std::move(extra));
        StoreHarness::waitForStartup(app->store());
    }
    ~AppHarness() { app.reset(); }

    UserDefaults &defaults() { return *store.defaults; }

    StoreHarness store;
    std::unique_ptr<PelmarApp> app;
};

} // namespace pelmar::test
