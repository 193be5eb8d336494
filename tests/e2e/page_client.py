"""Raw HTTP requests to the site page, sent from inside the PC namespace
(run with ip netns exec): the requests on standard input as one JSON list
of {"send": TEXT, "body_bytes": N, "trickle": SECONDS}; on standard output
one JSON list of what came back, {"status", "headers", "body", "closed_after"}.

"send" goes as it is, its body and all; "body_bytes" adds that many bytes
of "x" behind it; "trickle" sends it a byte a tenth of a second for that
long, never ending it, and tells when the server closed.

With --stall TEXT instead, it sends TEXT and then reads nothing until its
standard input ends: an event stream that is never read."""

import json
import socket
import sys
import time


def exchange(port, request):
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=30) as connection:
        data = request["send"].encode("latin-1") + b"x" * request.get("body_bytes", 0)
        if "trickle" in request:
            try:
                for byte in data:
                    connection.sendall(bytes([byte]))
                    time.sleep(0.1)
                    if time.monotonic() - started > request["trickle"]:
                        break
                # Nothing more is sent: the server must end it.
                while connection.recv(4096):
                    pass
            except OSError:
                pass
            return {"status": None, "headers": {}, "body": "",
                    "closed_after": time.monotonic() - started}
        try:
            connection.sendall(data)
        except OSError:
            pass  # closed before the body was taken: what came back is read
        answer = b""
        try:
            while chunk := connection.recv(65536):
                answer += chunk
        except OSError:
            pass
    head, _, body = answer.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1]) if lines and lines[0].startswith("HTTP/") else None
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.setdefault(name.strip().lower(), value.strip())
    return {"status": status, "headers": headers, "body": body.decode("utf-8", "replace"),
            "closed_after": time.monotonic() - started}


def stall(port, text):
    """Sends `text` and reads nothing until standard input ends."""
    connection = socket.socket()
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    connection.connect(("127.0.0.1", port))
    connection.sendall(text.encode("latin-1"))
    print("sent", flush=True)
    sys.stdin.read()
    connection.close()


def main():
    port = int(sys.argv[1])
    if len(sys.argv) > 3 and sys.argv[2] == "--stall":
        stall(port, sys.argv[3])
        return
    requests = json.load(sys.stdin)
    print(json.dumps([exchange(port, request) for request in requests]))


if __name__ == "__main__":
    main()
