"""Prints a UDP port that tshark takes for a traceroute's (it notes a
datagram to 33435-33464 as "Possible traceroute: hop #N, attempt #M") and
that is free on 127.0.0.1 now, from a place in the range that differs
between runs, so that two runs at once seldom ask for the same one."""
import random
import socket
import sys

ports = list(range(33435, 33465))
random.shuffle(ports)
for port in ports:
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        probe.bind(("127.0.0.1", port))
    except OSError:
        continue
    finally:
        probe.close()
    print(port)
    sys.exit(0)
sys.exit("no free port in 33435-33464")
