# The installed client updating itself from the local HTTPS server, driven through its window like a user.
"""Lays out a self-updatable installation of the freshly built client, serves a signed newer build, and clicks
"账户设置" → "检查更新" → "下载并安装" with real pointer events (found through the accessibility bus). Then:
the old process exits, a new one runs from versions/<new>/ and holds the single-instance lock, `current`
points at it and the previous version is kept. A second run serves a build whose bytes differ from the
manifest's hash: the update row says so ("更新失败：…") and "下载并安装" comes back, the client keeps running,
the installation is unchanged and nothing downloaded stays.

Usage: update_run.py PROGRAM VERSION (the build and its version); needs the HTTPS test server
(OSTRA_TESTENV_DIR), an X display with a window manager and a private D-Bus session.
"""
import base64
import hashlib
import json
import os
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
import traceback

import screen
from accessibility import Desktop

WAIT = 60  # seconds for any one step; the run ends well before unless something hangs


STARTED = time.monotonic()


class Failure(Exception):
    pass


def step(text):
    """Says where the run is, so that a failure's output shows the steps before it."""
    print(f"[ {time.monotonic() - STARTED:6.1f}s ] {text}", flush=True)


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, probe, timeout=WAIT):
    """Polls probe until it returns something truthy and returns that."""
    end = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise Failure(f"gave up waiting for {what}")
        time.sleep(0.1)


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def snapshot(root):
    """Every entry under root: links with their targets, files with their mode and hash."""
    tree = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                tree[rel] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                tree[rel] = ("dir", os.stat(path).st_mode)
            else:
                tree[rel] = ("file", os.stat(path).st_mode, sha256(path))
    return tree


def files_under(root):
    return [os.path.join(d, f) for d, _, names in os.walk(root) for f in names]


def next_version(version):
    parts = version.split(".")
    parts[-1] = str(int(parts[-1]) + 1)
    return ".".join(parts)


def processes_running(executable):
    """Pids of the processes whose program is the file at executable."""
    target = os.path.realpath(executable)
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/exe") == target:
                pids.append(int(entry))
        except OSError:
            continue  # gone, or a kernel thread
    return pids


def command_line(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return [a.decode() for a in f.read().split(b"\0") if a]


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


def lock_holder(user_data):
    """The pid that the client's instance lock in user_data names, or None."""
    try:
        with open(os.path.join(user_data, "instance.lock")) as f:
            first = f.readline().strip()
    except FileNotFoundError:
        return None
    return int(first) if first.isdigit() else None


class TestEnv:
    """The HTTPS test server: where it listens, its CA, and the folder it serves as updates.test."""

    def __init__(self):
        self.dir = os.environ.get("OSTRA_TESTENV_DIR") or f"/tmp/ostra-testenv-{os.getuid()}"
        settings = {}
        with open(os.path.join(self.dir, "env")) as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                settings[key] = value
        check("OSTRA_TEST_HTTPS_PORT" in settings, f"no HTTPS test server in {self.dir}: run the start scripts")
        self.https_port = int(settings["OSTRA_TEST_HTTPS_PORT"])
        self.ca_file = os.path.join(self.dir, "ca.crt")
        self.updates = os.path.join(self.dir, "updates")


class Signer:
    """A throw-away Ed25519 key pair (openssl); only this run trusts it."""

    def __init__(self, work):
        self.key = os.path.join(work, "signing.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", self.key], check=True)
        der = subprocess.run(["openssl", "pkey", "-in", self.key, "-pubout", "-outform", "DER"], check=True,
                             capture_output=True).stdout
        self.public_base64 = base64.b64encode(der[-32:]).decode()

    def sign(self, path):
        sig = subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", self.key, "-rawin", "-in", path], check=True,
                             capture_output=True).stdout
        check(len(sig) == 64, "openssl did not make an Ed25519 signature")
        return sig


class Run:
    """One installation, its user data and the update served for it; everything it started ends with it."""

    def __init__(self, name, program, version, env, signer, work):
        self.name = name
        self.version = version
        self.new_version = next_version(version)
        self.work = os.path.join(work, name)
        self.root = os.path.join(self.work, "app")
        self.data_home = os.path.join(self.work, "data")
        self.served = os.path.join(env.updates, f"{name}-{os.getpid()}")
        self.env = env
        self.signer = signer
        self.children = []
        self.client_env = None
        os.makedirs(os.path.join(self.root, "versions", version, "bin"))
        os.makedirs(self.data_home)
        os.makedirs(self.served)
        step(f"{name}: install {version}")
        installed = os.path.join(self.root, "versions", version, "bin", "ostra-mail")
        # Debug sections only make the copies and the download slow; the code is the build's own.
        if subprocess.run(["objcopy", "--strip-debug", program, installed]).returncode != 0:
            subprocess.run(["cp", program, installed], check=True)
        os.chmod(installed, 0o755)
        os.symlink(f"versions/{version}", os.path.join(self.root, "current"))
        self.installed = installed

    def url(self, mode, file):
        return f"https://updates.test/{mode}/{os.path.basename(self.served)}/{file}"

    def user_data(self):
        return os.path.join(self.data_home, "Ostra Mail")

    def serve_update(self, tamper):
        """Serves a tar.gz of the installed program as the next version with its signed manifest, and points
        the client at them. With tamper, the served bytes differ from the manifest's hash. The build is held
        back by the server until release()."""
        step(f"serve {self.new_version}")
        build = os.path.join(self.served, "build.tar.gz")
        with tarfile.open(build, "w:gz", format=tarfile.USTAR_FORMAT, compresslevel=1) as tar:
            info = tar.gettarinfo(self.installed, arcname="bin/ostra-mail")
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            with open(self.installed, "rb") as f:
                tar.addfile(info, f)
        size, digest = os.path.getsize(build), sha256(build)
        if tamper:
            with open(build, "r+b") as f:
                f.seek(size // 2)
                byte = f.read(1)
                f.seek(size // 2)
                f.write(bytes([byte[0] ^ 0xFF]))
        manifest = {
            "product": "ostra-mail",
            "channel": "stable",
            "version": self.new_version,
            "artifacts": {"linux-x86_64": {"url": self.url("held", "build.tar.gz"), "size": size, "sha256": digest,
                                           "format": "tar.gz"}},
        }
        path = os.path.join(self.served, "manifest.json")
        with open(path, "w") as f:
            json.dump(manifest, f, indent=2)
        with open(path + ".sig", "wb") as f:
            f.write(self.signer.sign(path))
        source = os.path.join(self.work, "update-source.json")
        with open(source, "w") as f:
            json.dump({"manifestURL": self.url("f", "manifest.json"), "publicKeys": [self.signer.public_base64],
                       "caFile": self.env.ca_file,
                       "connectTo": [{"host": "updates.test", "port": 443, "toHost": "127.0.0.1",
                                      "toPort": self.env.https_port}]}, f)
        self.client_env = dict(os.environ)
        self.client_env.update({
            "OSTRA_DEMO": "1", "OSTRA_UPDATE_SOURCE": source, "XDG_DATA_HOME": self.data_home,
            "XDG_CONFIG_HOME": os.path.join(self.work, "config"), "XDG_CACHE_HOME": os.path.join(self.work, "cache"),
            "QT_QPA_PLATFORM": "xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})
        return build

    @staticmethod
    def release(build):
        """Lets the server send the held build."""
        open(build + ".go", "w").close()

    def start(self):
        """Starts the installed client the way a launcher does: through the `current` link."""
        child = subprocess.Popen([os.path.join(self.root, "current", "bin", "ostra-mail")], env=self.client_env,
                                 stdin=subprocess.DEVNULL)
        self.children.append(child)
        return child

    def clients(self):
        """Pids of the clients of this run: those started here and any running from its installation."""
        pids = {c.pid for c in self.children if c.poll() is None}
        for dirpath, _, names in os.walk(os.path.join(self.root, "versions")):
            for name in names:
                pids.update(processes_running(os.path.join(dirpath, name)))
        return pids

    def stop_everything(self):
        """Ends every client this run started, the relaunched ones included (they are not our children); a
        client that was relaunching meanwhile is caught by the next round."""
        for _ in range(3):
            pids = self.clients()
            if not pids:
                break
            for pid in pids:
                _kill(pid, signal.SIGTERM)
            end = time.monotonic() + 5
            while pids and time.monotonic() < end:
                pids = {p for p in pids if os.path.exists(f"/proc/{p}") and not _zombie(p)}
                time.sleep(0.05)
            for pid in pids:
                _kill(pid, signal.SIGKILL)
            for c in self.children:
                try:
                    c.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    pass
        subprocess.run(["rm", "-rf", self.served])


def _kill(pid, sig):
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        pass


def _zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


class Window:
    """The client's window as the accessibility bus shows it, clicked with real pointer events."""

    def __init__(self, desktop, pid):
        step(f"find process {pid}'s window")
        self.desktop = desktop
        self.app = wait_for(f"process {pid} on the accessibility bus", lambda: desktop.application(pid))

    def one(self, role, label):
        found = self.desktop.find(self.app, role, label)
        return found[0] if len(found) == 1 else None

    def shows(self, label):
        return self.one("push button", label) is not None

    def update_status(self):
        """The text of the update row, which the accessibility bus carries as the line's description."""
        line = self.one("label", "更新状态")
        return line.description() if line else None

    def click(self, label):
        """Scrolls the button into view with the mouse wheel, as a user would, and clicks its middle."""
        step(f"click {label}")
        button = wait_for(f"the button {label!r}", lambda: self.one("push button", label))
        for _ in range(50):
            area = button.visible_area()
            _, top, _, bottom = button.extents()
            if area and area[1] == top and area[3] == bottom:
                break
            # The wheel turns over the nearest view around the button that has something on the screen.
            view = button.parent()
            while view.visible_area() is None:
                view = view.parent()
            left, view_top, right, view_bottom = view.visible_area()
            xdotool("mousemove", str((left + right) // 2), str((view_top + view_bottom) // 2),
                    "click", "5" if bottom > view_bottom else "4")
        else:
            raise Failure(f"the button {label!r} did not scroll into view")
        left, top, right, bottom = area
        xdotool("mousemove", str((left + right) // 2), str((top + bottom) // 2), "click", "1")

    def find_update(self, run):
        """"账户设置" → "检查更新" until "下载并安装" offers the served build."""
        wait_for("the main window", lambda: self.shows("账户设置"))
        window_shot(run, "1-main")
        self.click("账户设置")
        check(not self.shows("下载并安装"), "the install button shows before any check")
        self.click("检查更新")
        wait_for("the install button after the check", lambda: self.shows("下载并安装"))
        check(self.update_status() == f"发现新版本 {run.new_version}", f"the update row says {self.update_status()!r}")
        window_shot(run, "2-update-found")

    def start_install(self, run):
        """Presses "下载并安装" and waits until the client is downloading; the server holds the build back,
        so nothing can be installed yet."""
        self.click("下载并安装")
        wait_for("the install button to go while installing", lambda: not self.shows("下载并安装"))
        window_shot(run, "3-downloading")
        check(os.readlink(os.path.join(run.root, "current")) == f"versions/{run.version}",
              "current moved before the download ended")


def window_shot(run, name):
    directory = os.environ.get("OSTRA_ARTEFACTS_DIR")
    if not directory:
        return
    os.makedirs(directory, exist_ok=True)
    try:
        screen.screenshot(os.path.join(directory, f"{run.name}-{name}.png"))
    except OSError as e:
        print(f"update_run: no screenshot {name}: {e}")


def install_through_window(run, desktop, tamper):
    """Serves the next build, starts the installed client and takes it through "账户设置" → "检查更新" →
    "下载并安装"; the server lets the build go once the client is downloading."""
    build = run.serve_update(tamper)
    client = run.start()
    window = Window(desktop, client.pid)
    window.find_update(run)
    window.start_install(run)
    step("release the build")
    run.release(build)
    return client, window


def update_installs(run, desktop):
    before = snapshot(os.path.join(run.root, "versions", run.version))
    old, _ = install_through_window(run, desktop, tamper=False)
    check(old.wait(timeout=WAIT) == 0, f"the old client ended with status {old.returncode}")
    new_program = os.path.join(run.root, "versions", run.new_version, "bin", "ostra-mail")
    pids = wait_for("the relaunched client", lambda: processes_running(new_program))
    check(len(pids) == 1, f"{len(pids)} clients run from the new version")
    new = pids[0]
    check(command_line(new)[:1] == [os.path.join(run.root, "current", "bin", "ostra-mail")],
          f"the new client was started as {command_line(new)}")
    check(os.readlink(os.path.join(run.root, "current")) == f"versions/{run.new_version}",
          f"current points at {os.readlink(os.path.join(run.root, 'current'))}")
    check(snapshot(os.path.join(run.root, "versions", run.version)) == before, "the previous version was changed")
    check(sha256(new_program) == sha256(run.installed), "the installed build is not the one served")
    wait_for("the new client to take the instance lock", lambda: lock_holder(run.user_data()) == new)
    relaunched = Window(desktop, new)
    wait_for("the relaunched client's window", lambda: relaunched.shows("账户设置"))
    window_shot(run, "4-relaunched")

    # A third start finds the lock taken, hands over to the running client and ends.
    third = run.start()
    try:
        code = third.wait(timeout=WAIT)
    except subprocess.TimeoutExpired:
        raise Failure("a start beside the new client kept running: the new client does not hold the lock")
    check(code == 0, f"the third start ended with status {code}")
    check(processes_running(new_program) == [new], "the new client did not keep running")
    check(lock_holder(run.user_data()) == new, "the lock changed hands")


def tampered_build_is_refused(run, desktop):
    before = snapshot(run.root)
    client, window = install_through_window(run, desktop, tamper=True)
    # The install button comes back only when the installation failed; a success would relaunch.
    wait_for("the install button after the refused build", lambda: window.shows("下载并安装"))
    check(window.update_status() == "更新失败：下载的文件与发布的不符，已删除",
          f"the update row says {window.update_status()!r}")
    window_shot(run, "4-refused")
    check(client.poll() is None, "the client ended after the failed update")
    check(snapshot(run.root) == before, "the installation changed after a refused build")
    downloads = os.path.join(run.user_data(), "updates")
    check(os.path.isdir(downloads), "the client did not download into its data directory")
    check(not files_under(downloads), f"the refused download stayed: {files_under(downloads)}")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    program, version = sys.argv[1], sys.argv[2]
    # Stopped from outside (a time limit, a user): every client still ends on the way out. Were this driver
    # killed outright, a relaunched client (in a session of its own) ends with the X display it runs on.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("update_run: terminated"))
    env = TestEnv()
    desktop = Desktop()
    failures = 0
    with tempfile.TemporaryDirectory(prefix="ostra-update-window-") as work:
        signer = Signer(work)
        for name, scenario in [("installs", update_installs), ("tampered", tampered_build_is_refused)]:
            run = None
            try:
                run = Run(name, program, version, env, signer, work)
                scenario(run, desktop)
                print(f"[  PASSED  ] {name}")
            except Failure as e:
                failures += 1
                print(f"[  FAILED  ] {name}: {e}")
            except Exception:  # a broken bus or tool: report it and still run the next scenario
                failures += 1
                traceback.print_exc()
                print(f"[  FAILED  ] {name}")
            finally:
                if run:
                    run.stop_everything()
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
