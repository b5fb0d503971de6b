#!/usr/bin/env python3
"""Two peers a gateway must not be held up by, for bench/gateway/fairness.sh. Loopback only.

  slow_peers.py trickle PORT ANSWER_FILE SECONDS
      answers every POST with the SOAP answer in ANSWER_FILE, one byte at a time, spread over
      SECONDS: a device that still answers, but slowly
  slow_peers.py blackhole PORT
      listens and never accepts: the kernel completes the connections and takes the requests
      in, nothing ever answers

Both run until killed.
"""
import socket
import sys
import threading
import time


def listener(port, backlog):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(backlog)
    return server


def read_request(connection, pending):
    """One request's head and body out of the stream; None once the peer closed."""
    while b"\r\n\r\n" not in pending:
        chunk = connection.recv(65536)
        if not chunk:
            return None, b""
        pending += chunk
    head, _, rest = pending.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        chunk = connection.recv(65536)
        if not chunk:
            return None, b""
        rest += chunk
    return head, rest[length:]


def trickle_connection(connection, answer, seconds):
    pause = seconds / len(answer)
    pending = b""
    with connection:
        while True:
            head, pending = read_request(connection, pending)
            if head is None:
                return
            for i in range(len(answer)):
                connection.sendall(answer[i:i + 1])
                time.sleep(pause)


def trickle(port, answer_file, seconds):
    with open(answer_file, "rb") as file:
        body = file.read()
    answer = (b"HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n"
              b"Content-Length: %d\r\n\r\n" % len(body)) + body
    server = listener(port, 128)
    while True:
        connection, _ = server.accept()
        threading.Thread(target=trickle_connection, args=(connection, answer, seconds),
                         daemon=True).start()


def blackhole(port):
    server = listener(port, 4096)
    while True:
        time.sleep(3600)
    server.close()


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "trickle":
        trickle(int(sys.argv[2]), sys.argv[3], float(sys.argv[4]))
    elif len(sys.argv) == 3 and sys.argv[1] == "blackhole":
        blackhole(int(sys.argv[2]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
