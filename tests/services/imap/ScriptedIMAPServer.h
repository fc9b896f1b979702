// A one-connection IMAP (or SMTP) server on loopback that plays a script of "C:" and "S:"
// lines, for what a real server will not do: hostile answers, missing features, bad TLS.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace pelmar::test {

// The certificates the fake can present, made fresh per test run: a CA the client is
// told to trust, a server certificate for 127.0.0.1 from it, one for another host name
// from it, and a self-signed one for 127.0.0.1.
struct FakeCertificates
{
    QString directory;
    QString caFile() const { return directory + "/ca.pem"; }
    static const FakeCertificates &shared();
};

// Script lines:
//   "S: text"   send text and CRLF; "$tag" is the tag of the last client line, "$next"
//               that tag plus one (libetpan numbers its tags)
//   "C: PREFIX" read one client line and check that what follows its tag starts with PREFIX
//               (case-insensitive); the tag is remembered. Like a strict server (Cyrus),
//               a line that RFC 3501's grammar does not allow (a space at the end, two
//               spaces, arguments to CAPABILITY …) is answered BAD and ends the script.
//               A line that announces a literal makes the next "C:" line start with it.
//   "C* PREFIX" the same for a whole line without a tag (SMTP)
//   "MESSAGE"   read an SMTP message up to its "." line, kept as one entry "MESSAGE:…"
//   "TLS good" | "TLS wronghost" | "TLS selfsigned"   server side of a TLS handshake
//   "CLOSE"     close the connection at once
//   "HOLD"      answer nothing more and wait (up to 10 minutes) until the client leaves
//   "DRIP ms text"  send text and CRLF one byte at a time, ms apart (a server that keeps
//               every read alive yet never finishes)
//   "FLOOD n text"  send text and CRLF n times, or until the client leaves
//   "RAW text"  send text as it stands, without a line end added; "\r", "\n", "\t" and
//               "\\" in it stand for those bytes (line ends other than CRLF)
//   "FILL n c"  send n bytes of the character c, no line end (a literal's content)
//   "PAUSE ms"  wait that long before the next step
//   "WAIT"      wait until the client leaves (at most the 10 s receive limit)
// Every line the client sent is kept, whatever happened.
// Why a client's IMAP command line breaks RFC 3501's grammar, or empty when it does not
// (the checks a strict server makes: tag, single spaces, quoting, no trailing space, no
// arguments where none are allowed). `literal` gets the size of a literal the line ends by
// announcing, else -1. argumentsProblem checks what follows the command name, or a
// literal's continuation.
QString commandLineProblem(const QByteArray &line, qint64 *literal);
QString argumentsProblem(const QByteArray &rest, qint64 *literal);

class ScriptedIMAPServer
{
public:
    explicit ScriptedIMAPServer(QStringList script);
    ~ScriptedIMAPServer();

    quint16 port() const { return m_port; }
    // Waits (bounded) until the script has ended or the client left.
    void waitUntilDone();
    QStringList received() const;
    // Waits (bounded) until a received entry starts with `prefix`; false when none came.
    bool waitUntilReceived(const QString &prefix, std::chrono::milliseconds timeout);
    // The same for a command, whatever its tag: `command` begins what follows the tag.
    bool waitUntilCommand(const QString &command, std::chrono::milliseconds timeout);
    // Empty when every "C:" line matched and the script ran to its end.
    QString failure() const;
    // When the server last sent anything (a stall's start).
    std::chrono::steady_clock::time_point lastSentAt() const
    {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_lastSent.load()));
    }

private:
    void run();
    void finish();
    void keep(const QString &line);

    QStringList m_script;
    int m_listener = -1;
    std::atomic<int> m_connection{-1}; // shut down by the destructor so a held script ends
    std::atomic<std::chrono::steady_clock::rep> m_lastSent{0};
    quint16 m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    QStringList m_received;
    QString m_failure;
    bool m_done = false; // guarded by m_mutex
    std::condition_variable m_doneChanged;
};

} // namespace pelmar::test
