// The message body scheme must be known before the test main makes the QApplication.
#include "common/TestMainHooks.h"

#include "views/reader/MessageBodyScheme.h"

namespace {
const pelmar::test::BeforeApplication registerScheme(&pelmar::registerMessageBodyScheme);
}
