# An SMTP submission server for tests: implicit TLS on one port, STARTTLS on another (both
# with 8BITMIME and SMTPUTF8), implicit TLS without either on a third, AUTH required over
# TLS, and every accepted message written with its envelope and MAIL FROM parameters.
import argparse
import json
import os
import signal
import ssl
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Recorder:
    counter = 0
    lock = threading.Lock()

    def __init__(self, folder, implicit_tls):
        self.folder = folder
        self.implicit_tls = implicit_tls

    async def handle_DATA(self, server, session, envelope):
        with Recorder.lock:
            Recorder.counter += 1
            number = Recorder.counter
        auth = getattr(session, "auth_data", None)
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "mail_options": envelope.mail_options,
            "data": envelope.original_content.decode("utf-8", "surrogateescape"),
            "tls": self.implicit_tls or session.ssl is not None,
            "auth_user": auth.login.decode() if isinstance(auth, LoginPassword) else None,
        }
        path = os.path.join(self.folder, "%04d.json" % number)
        with open(path + ".tmp", "w", encoding="utf-8", errors="surrogateescape") as f:
            json.dump(record, f)
        os.replace(path + ".tmp", path)
        return "250 Message accepted for delivery"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--starttls-port", type=int, required=True)
    parser.add_argument("--implicit-port", type=int, required=True)
    parser.add_argument("--seven-bit-port", type=int, required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password-file", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()
    with open(args.password_file, encoding="utf-8") as f:
        password = f.read().strip().encode()
    user = args.user.encode()

    def authenticator(server, session, envelope, mechanism, auth_data):
        if isinstance(auth_data, LoginPassword) and auth_data.login == user and auth_data.password == password:
            return AuthResult(success=True, auth_data=auth_data)
        # handled=False lets the server send its 535 reply; otherwise the client waits forever.
        return AuthResult(success=False, handled=False)

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(args.cert, args.key)
    starttls = Controller(Recorder(args.folder, False), hostname="127.0.0.1", port=args.starttls_port,
                          tls_context=context, require_starttls=True, authenticator=authenticator,
                          auth_required=True, auth_require_tls=True)
    # The whole connection is TLS here, which aiosmtpd's own TLS check does not see.
    implicit = Controller(Recorder(args.folder, True), hostname="127.0.0.1", port=args.implicit_port,
                          ssl_context=context, server_hostname="127.0.0.1", authenticator=authenticator,
                          auth_required=True, auth_require_tls=False)
    # Without 8BITMIME and SMTPUTF8 aiosmtpd refuses any 8-bit byte of the message, a BODY
    # parameter and SMTPUTF8, as a strict 7-bit server would.
    seven_bit = Controller(Recorder(args.folder, True), hostname="127.0.0.1", port=args.seven_bit_port,
                           ssl_context=context, server_hostname="127.0.0.1", authenticator=authenticator,
                           auth_required=True, auth_require_tls=False, decode_data=True, enable_SMTPUTF8=False)
    controllers = [starttls, implicit, seven_bit]
    for controller in controllers:
        controller.start()
    print("ready", flush=True)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    stop.wait()
    for controller in reversed(controllers):
        controller.stop()


if __name__ == "__main__":
    main()
