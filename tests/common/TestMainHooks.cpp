// The list of hooks the shared test main runs before it makes the QApplication.
#include "TestMainHooks.h"

#include <vector>

namespace pelmar::test {

namespace {
std::vector<void (*)()> &hooks()
{
    static std::vector<void (*)()> list;
    return list;
}
} // namespace

BeforeApplication::BeforeApplication(void (*hook)()) { hooks().push_back(hook); }

void runBeforeApplicationHooks()
{
    for (auto hook : hooks())
        hook();
}

} // namespace pelmar::test
