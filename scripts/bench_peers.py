"""The servers a caller's memory is set beside: OpenSSH's sshd, Dropbear, GNU inetutils'
telnetd under a small inetd of our own, and ttyd, each serving the same echo program (it
says "ready" and then echoes what it reads, as `cat`).

Each peer runs as its own process on a loopback port the kernel gave, as an unprivileged
account, with its configuration and keys in a temporary directory that is removed after;
the machine's own services are never touched. A peer that is not installed is reported as
such. With `install`, a missing peer is fetched with `apt-get download` and unpacked into
build/peers/ (never installed into the machine's packages, so no service is configured or
started); ttyd has no Debian package before trixie.

PSS per session is that of every process the peer made for its sessions, over the
sessions; the listener's is the peer's own process with no session yet.
"""
import os
import pwd
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time

ACCOUNT = "board-bench"
ECHO = "#!/bin/sh\necho ready\nexec cat\n"
PEER_PACKAGES = {"sshd": ["openssh-server", "libwrap0"], "dropbear": ["dropbear-bin", "libtomcrypt1", "libtommath1"],
                 "telnetd": ["inetutils-telnetd"], "ttyd": ["ttyd"]}
DEADLINE = 20  # seconds for a session to say "ready"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return float(line.split()[1])
    except OSError:
        pass
    return 0.0


def listening(port, server):
    """Whether the server listens on the port within the deadline (from /proc/net/tcp, so that
    no probe connection makes a session)."""
    wanted = f":{port:04X} "
    deadline = time.monotonic() + DEADLINE
    while time.monotonic() < deadline and server.poll() is None:
        with open("/proc/net/tcp") as table:
            if any(wanted in line and line.split()[3] == "0A" for line in table):
                return True
        time.sleep(0.02)  # the kernel's table is all there is to watch for a listen
    return False


def descendants(parent):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                ppid = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, queue = [], [parent]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


class Peers:
    def __init__(self, root, install):
        self.cache = os.path.join(root, "build", "peers")
        self.install = install
        self.notes = []

    def find(self, name):
        for folder in ("/usr/sbin", "/usr/bin", "/sbin", "/bin"):
            if os.access(os.path.join(folder, name), os.X_OK):
                return os.path.join(folder, name), {}
        unpacked = os.path.join(self.cache, "root")
        libraries = {"LD_LIBRARY_PATH": os.path.join(unpacked, "usr", "lib", "x86_64-linux-gnu")}
        for folder in ("usr/sbin", "usr/bin"):
            if os.access(os.path.join(unpacked, folder, name), os.X_OK):
                return os.path.join(unpacked, folder, name), libraries
        if not self.install:
            return None, {}
        os.makedirs(self.cache, exist_ok=True)
        for package in PEER_PACKAGES[name]:
            fetched = subprocess.run(["apt-get", "download", package], cwd=self.cache, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            if fetched.returncode != 0:
                self.notes.append(f"{name}: no package {package} to download")
                return None, {}
        for deb in os.listdir(self.cache):
            if deb.endswith(".deb"):
                subprocess.run(["dpkg", "-x", os.path.join(self.cache, deb), unpacked], check=True)
        for folder in ("usr/sbin", "usr/bin"):
            if os.access(os.path.join(unpacked, folder, name), os.X_OK):
                return os.path.join(unpacked, folder, name), libraries
        return None, {}


class Account:
    """The unprivileged account the peers run as (made when the bench runs as root), with a
    home of its own in the run's temporary directory (Dropbear reads its keys from there)."""

    def __init__(self, temporary):
        self.home = os.path.join(temporary, "home")
        os.makedirs(os.path.join(self.home, ".ssh"))
        if os.geteuid() != 0:
            self.uid, self.gid, self.name = os.getuid(), os.getgid(), pwd.getpwuid(os.getuid()).pw_name
            self.own_home = False
            return
        try:
            pwd.getpwnam(ACCOUNT)
        except KeyError:
            subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/bin/sh", "--home-dir", self.home,
                            ACCOUNT], check=True)
        subprocess.run(["usermod", "--home", self.home, ACCOUNT], check=True, stderr=subprocess.DEVNULL)
        entry = pwd.getpwnam(ACCOUNT)
        self.uid, self.gid, self.name, self.own_home = entry.pw_uid, entry.pw_gid, ACCOUNT, True
        os.chmod(temporary, 0o711)
        for folder in (self.home, os.path.join(self.home, ".ssh")):
            os.chown(folder, self.uid, self.gid)
            os.chmod(folder, 0o700)

    def give(self, path, mode):
        if self.own_home:
            os.chown(path, self.uid, self.gid)
        os.chmod(path, mode)

    def start(self, command, environment):
        kwargs = {}
        if os.geteuid() == 0:
            kwargs = {"user": self.uid, "group": self.gid, "extra_groups": []}
        env = {"PATH": "/usr/bin:/bin:/usr/sbin:/sbin", "HOME": self.home, **environment}
        return subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                env=env, start_new_session=True, **kwargs)


def wait_ready(read, deadline):
    seen = b""
    while time.monotonic() < deadline:
        chunk = read(max(0.0, deadline - time.monotonic()))
        if chunk is None:
            continue
        if chunk == b"":
            return False
        seen += chunk
        if b"ready" in seen:
            return True
    return False


class SshSession:
    def __init__(self, port, key, user):
        self.process = subprocess.Popen(
            ["ssh", "-T", "-i", key, "-p", str(port), "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
             "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", f"{user}@127.0.0.1"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def read(self, timeout):
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        return os.read(self.process.stdout.fileno(), 4096) if ready else None

    def close(self):
        self.process.kill()
        self.process.wait()


class TelnetSession:
    """A telnet client that says no to every option but the server's echo and SGA."""

    def __init__(self, port):
        self.socket = socket.create_connection(("127.0.0.1", port))
        self.held = b""

    def read(self, timeout):
        ready, _, _ = select.select([self.socket], [], [], timeout)
        if not ready:
            return None
        received = self.socket.recv(4096)
        if not received:
            return b""
        data = self.held + received
        self.held, text, i = b"", b"", 0
        while i < len(data):
            if data[i] != 255:
                text += data[i:i + 1]
                i += 1
                continue
            if i + 2 >= len(data) and (i + 1 >= len(data) or data[i + 1] in (251, 252, 253, 254)):
                self.held = data[i:]
                break
            command = data[i + 1]
            if command in (251, 252, 253, 254):
                option = data[i + 2]
                if command == 251:  # WILL
                    self.socket.sendall(bytes([255, 253 if option in (1, 3) else 254, option]))
                elif command == 253:  # DO
                    self.socket.sendall(bytes([255, 252, option]))
                i += 3
            elif command == 250:  # a subnegotiation: skipped to its end
                end = data.find(bytes([255, 240]), i)
                if end < 0:
                    self.held = data[i:]
                    break
                i = end + 2
            else:
                i += 2
        return text or None

    def close(self):
        self.socket.close()


INETD = r"""
import os, socket, sys
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(64)
sys.stdout.write(str(listener.getsockname()[1]) + "\n")
sys.stdout.flush()
import signal
signal.signal(signal.SIGCHLD, signal.SIG_IGN)
while True:
    connection, _ = listener.accept()
    if os.fork() == 0:
        listener.close()
        for fd in (0, 1, 2):
            os.dup2(connection.fileno(), fd)
        os.execv(sys.argv[1], sys.argv[1:])
    connection.close()
"""


def measure(peers, name, counts):
    """{count: pss MiB per session}, the listener's PSS alone, and a note (None when run)."""
    binary, environment = peers.find(name)
    if binary is None:
        if name == "ttyd":
            return None, None, "not installed (Debian 12 has no package of it)"
        return None, None, "not installed" + ("" if peers.install else " (scripts/bench --install-peers fetches it)")
    temporary = tempfile.mkdtemp(prefix="bench_peers_")
    server = None
    sessions = []
    try:
        account = Account(temporary)
        echo = os.path.join(temporary, "echo.sh")
        with open(echo, "w") as out:
            out.write(ECHO)
        account.give(echo, 0o755)
        client_key = os.path.join(temporary, "client_key")
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", client_key], check=True)
        authorized = os.path.join(account.home, ".ssh", "authorized_keys")
        shutil.copy(client_key + ".pub", authorized)
        account.give(authorized, 0o600)
        if name == "sshd":
            host_key = os.path.join(temporary, "ssh_host_ed25519_key")
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", host_key], check=True)
            account.give(host_key, 0o600)
            port = free_port()
            config = os.path.join(temporary, "sshd_config")
            with open(config, "w") as out:
                out.write(f"Port {port}\nListenAddress 127.0.0.1\nHostKey {host_key}\nPidFile none\n"
                          f"AuthorizedKeysFile {authorized}\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                          f"KbdInteractiveAuthentication no\nForceCommand {echo}\nPrintMotd no\nPrintLastLog no\n"
                          f"UseDNS no\nLogLevel ERROR\n")
            account.give(config, 0o644)
            server = account.start([binary, "-D", "-e", "-f", config], environment)
            connect = lambda: SshSession(port, client_key, account.name)
        elif name == "dropbear":
            host_key = os.path.join(temporary, "dropbear_ed25519_host_key")
            keygen = os.path.join(os.path.dirname(binary).replace("sbin", "bin"), "dropbearkey")
            subprocess.run([keygen, "-t", "ed25519", "-f", host_key], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, env={**os.environ, **environment})
            account.give(host_key, 0o600)
            port = free_port()
            server = account.start([binary, "-F", "-E", "-s", "-m", "-p", f"127.0.0.1:{port}", "-r", host_key,
                                    "-c", echo, "-P", os.path.join(temporary, "dropbear.pid")], environment)
            connect = lambda: SshSession(port, client_key, account.name)
        elif name == "telnetd":
            inetd = os.path.join(temporary, "inetd.py")
            with open(inetd, "w") as out:
                out.write(INETD)
            account.give(inetd, 0o644)
            server = subprocess.Popen(
                ["python3", inetd, binary, "-E", echo],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                env={"PATH": "/usr/bin:/bin", **environment}, start_new_session=True,
                **({"user": account.uid, "group": account.gid, "extra_groups": []} if os.geteuid() == 0 else {}))
            port = int(server.stdout.readline())
            connect = lambda: TelnetSession(port)
        else:  # ttyd
            port = free_port()
            server = account.start([binary, "-i", "127.0.0.1", "-p", str(port), echo], environment)
            return None, None, "installed, but the bench has no WebSocket client for it yet"
        if not listening(port, server):
            return None, None, "did not start: " + (server.stderr.read().decode(errors="replace").strip()
                                                    if server.stderr and server.poll() is not None else "no listener")[:200]
        alone = pss_kib(server.pid) / 1024
        figures = {}
        for count in counts:
            # One after another, each ready before the next: Dropbear, as sshd, takes only a
            # few unauthenticated connections from one address at a time.
            while len(sessions) < count:
                sessions.append(connect())
                if not wait_ready(sessions[-1].read, time.monotonic() + DEADLINE):
                    return figures or None, alone, f"a session did not say ready within {DEADLINE} s"
            serving = descendants(server.pid)
            figures[count] = sum(pss_kib(pid) for pid in serving) / 1024 / count
        return figures, alone, None
    finally:
        for session in sessions:
            session.close()
        if server is not None:
            try:
                os.killpg(server.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                server.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(server.pid, signal.SIGKILL)
                server.wait()
        shutil.rmtree(temporary, ignore_errors=True)


def run(root, counts, install=False):
    """{peer: (figures, listener alone MiB, note)} for sshd, dropbear, telnetd and ttyd."""
    peers = Peers(root, install)
    return {name: measure(peers, name, counts) for name in ("sshd", "dropbear", "telnetd", "ttyd")}


if __name__ == "__main__":
    import json
    import sys
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    print(json.dumps(run(here, [1, 10], "--install" in sys.argv), indent=1))
