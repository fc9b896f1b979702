// A composer closed while a chosen file is still being read: the window goes at once, the
// read ends later and its result is dropped without touching the closed composer.
#include "ComposerViewSupport.h"

#include "platform/SerialWorker.h"
#include "views/composer/ComposerAttachmentPanel.h"
#include "views/composer/ComposerModel.h"

#include <QFileDialog>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace pelmar::test {
namespace {

using namespace Qt::StringLiterals;

// The far end of a named pipe: the composer's read of it lasts until release() is called
// (or, should the test hang on the other side, until a long timeout).
class PipeWriter
{
public:
    explicit PipeWriter(const QString &path)
        : m_thread([this, name = path.toStdString()] {
              const int fd = ::open(name.c_str(), O_WRONLY); // waits for the reader
              m_readerAttached.set_value();
              m_timedOut = m_release.get_future().wait_for(20s) == std::future_status::timeout;
              if (fd >= 0) {
                  const char words[] = "piped words";
                  [[maybe_unused]] const ssize_t written = ::write(fd, words, sizeof words - 1);
                  ::close(fd);
              }
          })
    {
    }
    ~PipeWriter()
    {
        release();
        m_thread.join();
    }

    bool waitForReader() { return m_attached.wait_for(20s) == std::future_status::ready; }
    void release()
    {
        if (!m_released.exchange(true))
            m_release.set_value();
    }
    // True when the read was ended by the timeout rather than by release().
    bool timedOut() const { return m_timedOut; }

private:
    std::promise<void> m_readerAttached;
    std::future<void> m_attached = m_readerAttached.get_future();
    std::promise<void> m_release;
    std::atomic<bool> m_released = false;
    std::atomic<bool> m_timedOut = false;
    std::thread m_thread;
};

TEST_F(ComposerViewTest, ClosingWhileAFileIsReadNeitherWaitsForItNorUsesTheClosedComposer)
{
    QTemporaryDir dir;
    const QString pipe = dir.filePath(u"slow-file.txt"_s);
    ASSERT_EQ(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
    PipeWriter writer(pipe);

    QPointer<ComposerView> composer = open(ComposeMode::new_());
    ASSERT_TRUE(composer);
    QPointer<SerialWorker> worker = &composer->attachmentWorker();
    composer->attachmentPanel()->chooseAttachments();
    QFileDialog *panel = composer->attachmentPanel()->filePanel();
    ASSERT_NE(panel, nullptr);
    emit panel->filesSelected({pipe});
    ASSERT_TRUE(writer.waitForReader());
    ASSERT_TRUE(composer->model().isImportingAttachments());

    composer->reject();
    // The sheet's deferred deletion, as the event loop would run it next.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(composer.isNull());
    waitForComposeMode(false);
    EXPECT_FALSE(writer.timedOut()) << "closing the window waited for the file";

    // The read ends after the window: its result lands nowhere, and the worker goes after it.
    ASSERT_TRUE(worker);
    QSignalSpy workerGone(worker.data(), &QObject::destroyed);
    writer.release();
    ASSERT_TRUE(workerGone.wait(20000));
    EXPECT_FALSE(writer.timedOut());
    EXPECT_FALSE(store->composeMode());
}

} // namespace
} // namespace pelmar::test
