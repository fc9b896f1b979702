// Work a test binary needs done before the QApplication exists (a web engine scheme
// registration, for one). A binary registers it with a namespace-scope object in one of
// its own files; the shared main runs every registered hook; other binaries have none.
#pragma once

namespace pelmar::test {

struct BeforeApplication
{
    explicit BeforeApplication(void (*hook)());
};

void runBeforeApplicationHooks();

} // namespace pelmar::test
