// The message body scheme must be known before the test main makes the QApplication, as
// the program's main registers it: the window's reader then shows HTML in the web engine.
#include "common/TestMainHooks.h"

#include "views/reader/MessageBodyScheme.h"

namespace {
const pelmar::test::BeforeApplication registerScheme(&pelmar::registerMessageBodyScheme);
}
