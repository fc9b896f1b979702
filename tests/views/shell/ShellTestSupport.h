// Small fixtures shared by the shell view tests: private user defaults per test.
#pragma once

#include "platform/UserDefaults.h"

#include <QTemporaryDir>

#include <memory>

namespace pelmar::test {

class ScratchDefaults
{
public:
    ScratchDefaults() : m_defaults(std::make_unique<UserDefaults>(m_dir.filePath(QStringLiteral("defaults.conf")))) {}
    UserDefaults &operator*() { return *m_defaults; }
    UserDefaults *operator->() { return m_defaults.get(); }
    UserDefaults &get() { return *m_defaults; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
};

} // namespace pelmar::test
