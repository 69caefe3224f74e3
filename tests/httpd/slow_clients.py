"""slow_clients.py <host> <port> <count> <path>: opens <count> connections
that each send half a request header line and then nothing, and checks that
a normal GET of <path> is still answered (status 200) within 2 s."""
import socket
import sys
import time

host, port, count, path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
held = []
for _ in range(count):
    s = socket.create_connection((host, port), timeout=5)
    s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: slo")
    held.append(s)
# The server has seen every one of them before the normal request comes.
time.sleep(0.5)
start = time.monotonic()
normal = socket.create_connection((host, port), timeout=2)
normal.settimeout(2)
normal.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" % path).encode())
answer = b""
try:
    while b"\r\n" not in answer:
        chunk = normal.recv(4096)
        if not chunk:
            break
        answer += chunk
except socket.timeout:
    pass
elapsed = time.monotonic() - start
status = answer.split(b"\r\n", 1)[0].decode(errors="replace")
for s in held:
    s.close()
if not status.startswith("HTTP/1.1 200") or elapsed > 2.0:
    print("the normal request answered %r after %.2f s" % (status, elapsed))
    sys.exit(1)
print("answered %s in %.2f s beside %d slow clients" % (status, elapsed, count))
