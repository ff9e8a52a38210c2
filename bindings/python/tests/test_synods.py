"""Tests of the Python binding against the simulator.

Needs $SYNODS_SIM (the synods-sim program), a loadable library (for
instance $SYNODS_LIBRARY) and its version in $SYNODS_VERSION.
Run: python3 test_synods.py -v
"""

import hashlib
import inspect
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest

BINDING_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, BINDING_DIR)

import synods  # noqa: E402

VERSION = os.environ["SYNODS_VERSION"]
ACCOUNT = "pyhost"
PASSWORD = "py s3cret&=%"
UNKNOWN_ID = "dbid_999999"
# A clock this slow keeps every task where it is for the length of a test.
FROZEN = ["--tick-ms", "1000000000"]

RECORD_KEYS = [
    "id", "title", "status", "type", "size_total", "size_downloaded", "size_uploaded",
    "speed_download", "speed_upload", "destination", "username", "create_time",
    "started_time", "completed_time", "progress", "eta_seconds", "seed_ratio",
    "error_detail", "uri", "connected_peers", "connected_seeders", "connected_leechers",
    "total_peers",
]


LISTENING = re.compile(r"synods-sim listening on 127\.0\.0\.1:(\d+)"
                       r"(?: \(TLS, fingerprint ((?:[0-9A-F]{2}:){31}[0-9A-F]{2})\))?\n")


class Simulator:
    """A synods-sim on a free port, for one test class; fingerprint is its
    certificate's with --tls, else None."""

    def __init__(self, *options):
        env = dict(os.environ, SYNODS_SIM_PASSWORD=PASSWORD)
        self.process = subprocess.Popen(
            [os.environ["SYNODS_SIM"], "--port", "0", "--account", ACCOUNT, *options],
            stdout=subprocess.PIPE, env=env, text=True)
        line = self.process.stdout.readline()
        listening = LISTENING.fullmatch(line)
        if not listening:
            self.stop()
            raise RuntimeError("synods-sim did not start: %r" % line)
        self.port = int(listening.group(1))
        self.fingerprint = listening.group(2)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        self.process.stdout.close()


class SimulatorTest(unittest.TestCase):
    """Starts a simulator with OPTIONS and logs in to it once: the session is
    process-wide."""

    OPTIONS = FROZEN

    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator(*cls.OPTIONS)
        try:
            synods.connect("127.0.0.1", cls.sim.port, ACCOUNT, PASSWORD)
        except BaseException:
            cls.sim.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        synods.disconnect()
        cls.sim.stop()

    def assertFails(self, call, message, code=-1):
        with self.assertRaises(synods.SynodsError) as caught:
            call()
        self.assertEqual(caught.exception.message, message)
        self.assertEqual(str(caught.exception), message)
        self.assertEqual(caught.exception.code, code)
        self.assertEqual(synods.last_error(), message)


class SessionTest(SimulatorTest):
    def tearDown(self):
        # Leave the session as setUpClass made it, whatever a test did to it.
        synods.set_timeout(10)
        synods.connect("127.0.0.1", self.sim.port, ACCOUNT, PASSWORD)

    def test_library_state(self):
        self.assertEqual(synods.version(), VERSION)
        self.assertTrue(synods.is_connected())
        self.assertTrue(synods.ping())
        self.assertEqual(synods.last_error(), "")

    def test_refused_login_carries_the_status_code(self):
        self.assertFails(lambda: synods.connect("127.0.0.1", self.sim.port, ACCOUNT, "wrong"),
                         "Login failed (code 400: No such account or incorrect password)", 400)
        self.assertFalse(synods.is_connected())

    def test_argument_checks(self):
        self.assertFails(lambda: synods.connect("", self.sim.port, ACCOUNT, PASSWORD),
                         "Host cannot be empty")
        self.assertFails(lambda: synods.set_timeout(301),
                         "Invalid timeout: 301 (must be between 1 and 300 seconds)")
        self.assertTrue(synods.is_connected())

    def test_calls_after_disconnect(self):
        synods.disconnect()
        self.assertFalse(synods.is_connected())
        self.assertFalse(synods.ping())
        self.assertEqual(synods.last_error(), "Not connected to NAS")
        self.assertFails(synods.list_tasks, "Not connected to NAS")
        self.assertFails(synods.pause_all, "Not connected to NAS")
        self.assertFails(synods.get_default_destination, "Not connected to NAS")


class TasksTest(SimulatorTest):
    OPTIONS = FROZEN + ["--tasks", "8", "--seed", "5"]

    def test_listing_gives_task_records(self):
        tasks = synods.list_tasks()
        self.assertEqual(len(tasks), 8)
        for task in tasks:
            self.assertEqual(list(task), RECORD_KEYS)
            self.assertEqual(task["username"], ACCOUNT)
        self.assertEqual(len({task["id"] for task in tasks}), 8)

    def test_filter_by_status(self):
        tasks = synods.list_tasks()
        statuses = sorted({task["status"] for task in tasks})
        for status in statuses:
            self.assertEqual(synods.list_tasks(status.upper()),
                             [task for task in tasks if task["status"] == status])
        chosen = statuses[:2]
        self.assertEqual(synods.list_tasks(chosen),
                         [task for task in tasks if task["status"] in chosen])
        self.assertEqual(synods.list_tasks("all"), tasks)
        self.assertEqual(synods.list_tasks(","), [])

    def test_lookup(self):
        listed = synods.list_tasks()[3]
        task = synods.get_task(listed["id"])
        self.assertEqual((task["id"], task["title"], task["uri"]),
                         (listed["id"], listed["title"], listed["uri"]))
        self.assertFails(lambda: synods.get_task(UNKNOWN_ID),
                         "Task %s not found (code 404: Invalid task id)" % UNKNOWN_ID, 404)
        self.assertFails(lambda: synods.get_task(""), "Task ID cannot be empty")

    def test_add_pause_resume_delete(self):
        synods.add_url("https://example.com/files/python%20binding.iso", "video")
        added = [t for t in synods.list_tasks() if t["title"] == "python binding.iso"]
        self.assertEqual(len(added), 1)
        task = added[0]
        self.assertEqual((task["type"], task["destination"]), ("http", "video"))
        synods.pause(task["id"])
        self.assertEqual(synods.get_task(task["id"])["status"], "paused")
        synods.resume([task["id"]])
        self.assertEqual(synods.get_task(task["id"])["status"], "waiting")
        synods.delete(task["id"], force_complete=True)
        self.assertFails(lambda: synods.get_task(task["id"]),
                         "Task %s not found (code 404: Invalid task id)" % task["id"], 404)

    def test_refused_actions_carry_the_status_code(self):
        with self.assertRaises(synods.SynodsError) as caught:
            synods.pause(UNKNOWN_ID)
        self.assertEqual(caught.exception.code, 404)
        self.assertIn("404", caught.exception.message)
        self.assertFails(lambda: synods.add_url("https://example.com/a.iso", "no-such-share"),
                         "Add URL failed (code 403: Destination denied)", 403)

    def test_add_several_urls(self):
        before = {t["id"] for t in synods.list_tasks()}
        urls = ["https://example.com/caf%C3%A9.iso", "ftp://example.com/two.iso"]
        self.assertEqual(synods.add_urls(urls), 2)
        added = [t for t in synods.list_tasks() if t["id"] not in before]
        self.assertEqual(sorted(t["title"] for t in added), ["caf\u00e9.iso", "two.iso"])
        synods.delete([t["id"] for t in added])
        self.assertEqual({t["id"] for t in synods.list_tasks()}, before)
        self.assertFails(lambda: synods.add_urls("\n \n"), "No valid URLs found in batch")

    def test_add_torrent(self):
        torrent = (b"d8:announce20:http://tracker.test/4:infod6:lengthi12345e"
                   b"4:name11:from-py.bin12:piece lengthi16384e6:pieces20:"
                   + b"\x01" * 20 + b"ee")
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "from-py.torrent")
            with open(path, "wb") as file:
                file.write(torrent)
            synods.add_torrent(path, "downloads")
            missing = os.path.join(folder, "missing.torrent")
            self.assertFails(lambda: synods.add_torrent(missing),
                             "Failed to open torrent file: %s" % missing)
        added = [t for t in synods.list_tasks() if t["title"] == "from-py.bin"]
        self.assertEqual([(t["type"], t["size_total"]) for t in added], [("bt", 12345)])
        synods.delete(added[0]["id"])


class BulkTest(SimulatorTest):
    OPTIONS = FROZEN + ["--tasks", "12", "--seed", "9"]

    def test_bulk_actions_return_counts(self):
        tasks = synods.list_tasks()
        pausable = [t for t in tasks if t["status"] not in ("paused", "finished", "error")]
        done = [t for t in tasks if t["status"] in ("finished", "error")]
        self.assertTrue(pausable and done, "the seed should give both kinds of task")
        self.assertEqual(synods.pause_all(), len(pausable))
        self.assertEqual(synods.pause_all(), 0)
        paused = synods.list_tasks("paused")
        self.assertEqual(synods.resume_all(), len(paused))
        self.assertEqual(synods.delete_completed(), len(done))
        left = {t["id"] for t in synods.list_tasks()}
        self.assertEqual(left, {t["id"] for t in tasks} - {t["id"] for t in done})


class ServerTest(SimulatorTest):
    OPTIONS = FROZEN + ["--share", "media", "--share", "backup", "--folder", "media/tv",
                        "--folder", "media/films"]

    def test_information(self):
        self.assertIn("version_string", synods.info())
        self.assertEqual(set(synods.stats()), {"speed_download", "speed_upload"})
        self.assertIn("bt_max_download", synods.get_config())

    def test_settings(self):
        synods.set_speed_limit(300, 40)
        synods.set_speed_limit(upload_limit=50)
        config = synods.get_config()
        self.assertEqual((config["bt_max_download"], config["bt_max_upload"]), (300, 50))
        self.assertEqual(synods.get_default_destination(), "media")
        synods.set_default_destination("/media/tv")
        self.assertEqual(synods.get_default_destination(), "media/tv")
        with self.assertRaises(synods.SynodsError) as caught:
            synods.set_default_destination("nowhere")
        self.assertEqual(caught.exception.code, 403)
        self.assertEqual(synods.get_default_destination(), "media/tv")

    def test_folders(self):
        self.assertEqual([(s["name"], s["path"]) for s in synods.list_shares()],
                         [("media", "/media"), ("backup", "/backup")])
        self.assertEqual(synods.list_folders("media"), [
            {"name": "films", "path": "/media/films", "isdir": True},
            {"name": "tv", "path": "/media/tv", "isdir": True},
        ])
        self.assertEqual(synods.list_folders("backup"), [])
        with self.assertRaises(synods.SynodsError) as caught:
            synods.list_folders("nowhere")
        self.assertIn("408", caught.exception.message)


class ThreadsTest(SimulatorTest):
    OPTIONS = FROZEN + ["--tasks", "10", "--seed", "13"]
    THREADS = 12
    ROUNDS = 15

    def test_threads_keep_their_own_results_and_errors(self):
        tasks = synods.list_tasks()
        self.assertEqual(len(tasks), 10)
        start = threading.Barrier(self.THREADS, timeout=60)
        problems = []

        def expect(what, got, wanted):
            if got != wanted:
                problems.append("%s: got %r, wanted %r" % (what, got, wanted))

        def one_round(n, mine, missing):
            if n % 3 == 0:
                # Other threads succeed meanwhile; this one's error stays its own.
                wanted = "Task %s not found (code 404: Invalid task id)" % missing
                try:
                    synods.get_task(missing)
                    problems.append("get_task(%s) succeeded" % missing)
                except synods.SynodsError as error:
                    expect(missing, error.message, wanted)
                    expect(missing + " last_error", synods.last_error(), wanted)
            else:
                expect("get_task", synods.get_task(mine["id"])["title"], mine["title"])
                expect("list_tasks", [t["id"] for t in synods.list_tasks()],
                       [t["id"] for t in tasks])
                expect("info", synods.info()["version_string"], "3.8.16-3543")
                expect("last_error", synods.last_error(), "")

        def work(n):
            try:
                start.wait()
                for _ in range(self.ROUNDS):
                    one_round(n, tasks[n % len(tasks)], "dbid_%d" % (900000 + n))
            except Exception as error:  # reported with the other threads' problems
                problems.append("thread %d: %r" % (n, error))

        threads = [threading.Thread(target=work, args=(n,)) for n in range(self.THREADS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(problems, [])


def reset_library():
    """Logs out and puts back every process-wide setting these tests change."""
    synods.disconnect()
    synods.set_tls(synods.TLS_PLAIN)
    synods.set_keepalive(False)
    synods.set_auto_relogin(False)
    synods.set_device_id(None)
    synods.set_device_name("synods")


def open_connections(port):
    """The local ports of this process's established TCP connections to
    127.0.0.1:port."""
    sockets = set()
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink("/proc/self/fd/" + fd)
        except OSError:  # the listing's own descriptor, closed by now
            continue
        if target.startswith("socket:["):
            sockets.add(target[len("socket:["):-1])
    ports = set()
    with open("/proc/self/net/tcp") as table:
        next(table)
        for row in table:
            fields = row.split()
            local, remote, state, inode = fields[1], fields[2], fields[3], fields[9]
            if (state == "01" and remote == "0100007F:%04X" % port and inode in sockets):
                ports.add(int(local.split(":")[1], 16))
    return ports


def invalidate_sessions(sim):
    """Has the simulator end every session, as a NAS restart does."""
    reply = synods.http_request("GET", "127.0.0.1", sim.port, "/sim/invalidate-sessions")
    if reply.status_code != 200 or not json.loads(reply.body)["success"]:
        raise RuntimeError("the simulator refused to end its sessions: %r" % (reply,))


class SettingsTest(unittest.TestCase):
    """Each test leaves the library as it found it."""

    SIM_OPTIONS = FROZEN

    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator(*cls.SIM_OPTIONS)

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def setUp(self):
        self.trust_store = os.environ.get("SSL_CERT_FILE")

    def tearDown(self):
        if self.trust_store is None:
            os.environ.pop("SSL_CERT_FILE", None)
        else:
            os.environ["SSL_CERT_FILE"] = self.trust_store
        reset_library()

    def client(self, **options):
        host = options.pop("host", "127.0.0.1")
        settings = dict(port=self.sim.port, user=ACCOUNT, password=PASSWORD)
        settings.update(options)
        return synods.Client(host, **settings)

    def assertRaisesExactly(self, kind, call, code=-1):
        """call raises kind (not a subclass) with code; the error."""
        with self.assertRaises(synods.SynodsError) as caught:
            call()
        self.assertIs(type(caught.exception), kind, caught.exception)
        self.assertEqual(caught.exception.code, code, caught.exception)
        self.assertEqual(synods.last_error(), caught.exception.message)
        return caught.exception


class HttpsTest(SettingsTest):
    SIM_OPTIONS = FROZEN + ["--tasks", "2", "--seed", "6", "--tls", "--cert-out"]

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp()
        cls.certificate = os.path.join(cls.folder, "sim.pem")
        cls.SIM_OPTIONS = HttpsTest.SIM_OPTIONS + [cls.certificate]
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.folder)

    def test_fingerprint_is_that_of_the_served_certificate(self):
        with open(self.certificate) as file:
            der = ssl.PEM_cert_to_DER_cert(file.read())
        digest = hashlib.sha256(der).hexdigest().upper()
        computed = ":".join(digest[i:i + 2] for i in range(0, 64, 2))
        self.assertEqual(self.sim.fingerprint, computed)
        self.assertEqual(synods.server_fingerprint("127.0.0.1", self.sim.port), computed)
        self.assertFalse(synods.is_connected())

    def test_fingerprint_of_nothing_listening(self):
        with socket.socket() as closed:
            closed.bind(("127.0.0.1", 0))
            port = closed.getsockname()[1]
            self.assertRaisesExactly(synods.TransportError,
                                     lambda: synods.server_fingerprint("127.0.0.1", port))

    def test_logins(self):
        pin = self.sim.fingerprint
        wrong = ":".join(["00"] * 32)
        mismatch = "Certificate fingerprint mismatch for 127.0.0.1:%d (got %s)" % (
            self.sim.port, pin)
        # name, Client options, SSL_CERT_FILE, the error's class and words (None: logged in)
        cases = [
            ("pinned", dict(pin=pin), None, None, None),
            ("pinned, written loosely", dict(pin=pin.replace(":", " ").lower()), None, None,
             None),
            ("pinned to another certificate", dict(pin=wrong), None, synods.TransportError,
             mismatch),
            ("verified, self-signed", dict(https=True), None, synods.TransportError,
             "Certificate of 127.0.0.1 not trusted: "),
            ("verified, trusted through SSL_CERT_FILE", dict(https=True), self.certificate,
             None, None),
            ("verified by its DNS name", dict(https=True, host="localhost"), self.certificate,
             None, None),
            ("pin wins over the trust store", dict(https=True, pin=wrong), self.certificate,
             synods.TransportError, mismatch),
            ("plain HTTP at the HTTPS port", dict(), None, synods.TransportError, ""),
        ]
        for name, options, trust_store, kind, words in cases:
            with self.subTest(name):
                os.environ.pop("SSL_CERT_FILE", None)
                if trust_store:
                    os.environ["SSL_CERT_FILE"] = trust_store
                client = self.client(**options)
                if kind is None:
                    with client as nas:
                        self.assertEqual(len(nas.list_tasks()), 2)
                        self.assertIn("version_string", nas.info())
                else:
                    error = self.assertRaisesExactly(kind, client.connect)
                    self.assertIn(words, error.message)
                    self.assertFalse(synods.is_connected())

    def test_refused_settings_leave_the_pin(self):
        synods.set_tls(synods.TLS_PINNED, self.sim.fingerprint)
        bad_pin = "Invalid certificate fingerprint (expected 64 hex digits)"
        cases = [
            ((3, None), "Invalid TLS mode: 3 (must be 0, 1 or 2)"),
            ((-1, self.sim.fingerprint), "Invalid TLS mode: -1 (must be 0, 1 or 2)"),
            ((synods.TLS_PINNED, None), bad_pin),
            ((synods.TLS_PINNED, self.sim.fingerprint[:-3]), bad_pin),
            ((synods.TLS_PINNED, self.sim.fingerprint[:-1] + "G"), bad_pin),
            ((synods.TLS_PINNED, self.sim.fingerprint + ":00"), bad_pin),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                error = self.assertRaisesExactly(synods.ArgumentError,
                                                 lambda: synods.set_tls(*args))
                self.assertEqual(error.message, message)
        synods.connect("127.0.0.1", self.sim.port, ACCOUNT, PASSWORD)
        self.assertEqual(len(synods.list_tasks()), 2)


class TwoStepTest(SettingsTest):
    CODE = "246810"
    SIM_OPTIONS = FROZEN + ["--tasks", "2", "--seed", "8", "--otp", CODE]

    def login(self, otp_code=None):
        synods.connect("127.0.0.1", self.sim.port, ACCOUNT, PASSWORD, otp_code)

    def test_refused_logins(self):
        required = "Login failed (code 403: 2-step verification code required)"
        wrong = "Login failed (code 404: Failed to authenticate 2-step verification code)"
        # device id set, code, NAS code, message
        cases = [
            (None, None, 403, required),
            (None, "", 403, required),
            (None, "135790", 404, wrong),
            ("not-a-device-it-gave", None, 403, required),
        ]
        for device, code, status, message in cases:
            with self.subTest(device=device, code=code):
                synods.set_device_id(device)
                error = self.assertRaisesExactly(synods.NasError, lambda: self.login(code),
                                                 status)
                self.assertEqual(error.message, message)
                self.assertFalse(synods.is_connected())
                self.assertEqual(synods.device_id(), "")

    def test_trusted_device_round_trip(self):
        synods.set_device_name("py-tests")
        self.login(self.CODE)
        device = synods.device_id()
        self.assertRegex(device, r"^\S{8,}$")
        self.assertEqual(len(synods.list_tasks()), 2)
        synods.disconnect()
        self.assertEqual(synods.device_id(), "")
        synods.set_device_id(device)
        self.login()
        self.assertEqual(synods.device_id(), device)
        self.assertEqual(len(synods.list_tasks()), 2)
        # Cleared, the device is no longer named and the code is asked for again.
        synods.set_device_id("")
        self.assertRaisesExactly(synods.NasError, self.login, 403)
        with self.client(device_id=device) as nas:
            self.assertEqual(nas.device_id, device)
            self.assertEqual(len(nas.list_tasks()), 2)

    def test_client_logs_in_with_its_code_then_as_the_trusted_device(self):
        client = self.client(otp_code=self.CODE)
        with client as nas:
            device = nas.device_id
            self.assertNotEqual(device, "")
        # A code is good once: this login needs the device the first one made.
        with client as nas:
            self.assertEqual(nas.device_id, device)
            self.assertEqual(len(nas.list_tasks()), 2)
        # A Client without a device id leaves none behind for the next login.
        self.assertRaisesExactly(synods.NasError, self.client().connect, 403)

    def test_relogin_after_a_code_uses_the_device(self):
        with self.client(otp_code=self.CODE, auto_relogin=True) as nas:
            tasks = nas.list_tasks()
            invalidate_sessions(self.sim)
            self.assertEqual([t["id"] for t in nas.list_tasks()], [t["id"] for t in tasks])

    def test_refused_device_settings(self):
        cases = [
            (lambda: synods.set_device_id("d" * 512), "Device id too long (512 bytes, limit 511)"),
            (lambda: synods.set_device_name(""), "Invalid device name"),
            (lambda: synods.set_device_name("n" * 64), "Invalid device name"),
            (lambda: synods.set_device_name("caf\u00e9"), "Invalid device name"),
            (lambda: synods.set_device_name("two\nlines"), "Invalid device name"),
        ]
        for call, message in cases:
            with self.subTest(message):
                error = self.assertRaisesExactly(synods.ArgumentError, call)
                self.assertEqual(error.message, message)
        synods.set_device_id("d" * 511)
        synods.set_device_name("n" * 63)
        # The longest id is still only an id the NAS does not know.
        self.assertRaisesExactly(synods.NasError, self.login, 403)


class KeepaliveTest(SettingsTest):
    SIM_OPTIONS = FROZEN + ["--tasks", "3", "--seed", "10"]
    CALLS = 6

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tls_sim = Simulator(*cls.SIM_OPTIONS, "--tls")

    @classmethod
    def tearDownClass(cls):
        cls.tls_sim.stop()
        super().tearDownClass()

    def test_calls_share_a_connection(self):
        pinned = {"pin": self.tls_sim.fingerprint}
        cases = [("plain", self.sim, {}), ("HTTPS", self.tls_sim, pinned)]
        for name, sim, options in cases:
            with self.subTest(name), self.client(port=sim.port, keepalive=True,
                                                 **options) as nas:
                ids = [t["id"] for t in nas.list_tasks()]
                kept = open_connections(sim.port)
                self.assertEqual(len(kept), 1)
                self.assertEqual(nas.get_task(ids[0])["id"], ids[0])
                self.assertEqual(open_connections(sim.port), kept)
                # Past the simulator's five requests per connection: one it ends is replaced.
                for n in range(self.CALLS):
                    self.assertEqual([t["id"] for t in nas.list_tasks()], ids)
                    nas.set_speed_limit(100 + n, 50)
                    self.assertLessEqual(len(open_connections(sim.port)), 1)
                synods.set_keepalive(False)
                self.assertIn("version_string", nas.info())
                self.assertEqual(open_connections(sim.port), set())

    def test_off_unless_asked(self):
        with self.client(keepalive=True):
            pass
        with self.client() as nas:
            for _ in range(3):
                self.assertEqual(len(nas.list_tasks()), 3)
                self.assertEqual(open_connections(self.sim.port), set())


class ReloginTest(SettingsTest):
    SIM_OPTIONS = FROZEN + ["--tasks", "3", "--seed", "12"]

    def login(self):
        synods.connect("127.0.0.1", self.sim.port, ACCOUNT, PASSWORD)

    def test_sessions_ended_by_the_nas(self):
        def relogin_then_login():
            synods.set_auto_relogin(True)
            self.login()

        def login_then_relogin():
            self.login()
            synods.set_auto_relogin(True)

        def relogin_turned_off():
            relogin_then_login()
            synods.set_auto_relogin(False)

        # name, how the session opens, whether calls survive its end
        cases = [
            ("auto_relogin before the login", relogin_then_login, True),
            ("Client(auto_relogin=True)", self.client(auto_relogin=True).connect, True),
            ("Client(auto_relogin=True, keepalive=True)",
             self.client(auto_relogin=True, keepalive=True).connect, True),
            ("auto_relogin off", self.login, False),
            ("auto_relogin after the login: nothing kept", login_then_relogin, False),
            ("auto_relogin turned off again", relogin_turned_off, False),
        ]
        for name, open_session, survives in cases:
            with self.subTest(name):
                open_session()
                ids = [t["id"] for t in synods.list_tasks()]
                for n in range(2):
                    invalidate_sessions(self.sim)
                    if survives:
                        # A read and an action, each after its own ending.
                        self.assertEqual([t["id"] for t in synods.list_tasks()], ids)
                        invalidate_sessions(self.sim)
                        synods.set_speed_limit(200 + n, -1)
                        self.assertEqual(synods.get_config()["bt_max_download"], 200 + n)
                    else:
                        self.assertRaisesExactly(synods.NasError, synods.list_tasks, 119)
                self.assertEqual(synods.is_connected(), True)
                reset_library()


class FakeNas:
    """Answers each connection on a free loopback port with REPLY once the
    request has arrived, then closes it; serves a bounded number of them."""

    def __init__(self, reply, connections=8):
        self.reply = reply
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.serve, args=(connections,), daemon=True)
        self.thread.start()

    def serve(self, connections):
        while connections > 0 and not self.stopping.is_set():
            try:
                connection, _ = self.listener.accept()
            except socket.timeout:
                continue
            connections -= 1
            with connection:
                connection.settimeout(10)
                self.read_request(connection)
                connection.sendall(self.reply)

    @staticmethod
    def read_request(connection):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = connection.recv(65536)
            if not chunk:
                return
            data += chunk
        head, body = data.split(b"\r\n\r\n", 1)
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        while len(body) < length:
            chunk = connection.recv(65536)
            if not chunk:
                return
            body += chunk

    def stop(self):
        self.stopping.set()
        self.thread.join(timeout=30)
        self.listener.close()


class ErrorKindsTest(SimulatorTest):
    """Each kind of failure raises its own class, with the library's text."""

    OPTIONS = FROZEN + ["--tasks", "2", "--seed", "3"]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.not_json = FakeNas(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                               b"Content-Length: 8\r\n\r\nnot json")
        # Bound but not listening: a connection to it is refused.
        cls.closed = socket.socket()
        cls.closed.bind(("127.0.0.1", 0))

    @classmethod
    def tearDownClass(cls):
        cls.not_json.stop()
        cls.closed.close()
        super().tearDownClass()

    def tearDown(self):
        synods.set_timeout(10)
        synods.connect("127.0.0.1", self.sim.port, ACCOUNT, PASSWORD)

    def test_limits_in_range_are_taken(self):
        synods.set_deadline(3600)
        synods.set_reply_limit(2**32)
        synods.set_reply_limit(2**20)
        self.assertEqual(len(synods.list_tasks()), 2)
        synods.set_deadline(300)
        synods.set_reply_limit(256 * 2**20)

    def test_each_kind_raises_its_class(self):
        port = self.sim.port
        denied = "Add URL failed (code 403: Destination denied)"
        unknown = "Task %s not found (code 404: Invalid task id)" % UNKNOWN_ID
        # name, call, class, message (None: any), code
        cases = [
            ("empty id", lambda: synods.get_task(""), synods.ArgumentError,
             "Task ID cannot be empty", -1),
            ("timeout out of range", lambda: synods.set_timeout(301), synods.ArgumentError,
             "Invalid timeout: 301 (must be between 1 and 300 seconds)", -1),
            ("deadline out of range", lambda: synods.set_deadline(3601), synods.ArgumentError,
             "Invalid deadline: 3601 (must be between 1 and 3600 seconds)", -1),
            # Beyond a C int: passed whole, as the long long it is.
            ("reply limit out of range", lambda: synods.set_reply_limit(2**32 + 1),
             synods.ArgumentError, "Invalid reply limit: 4294967297", -1),
            ("empty host", lambda: synods.connect("", port, ACCOUNT, PASSWORD),
             synods.ArgumentError, "Host cannot be empty", -1),
            ("unknown task", lambda: synods.get_task(UNKNOWN_ID), synods.NasError, unknown,
             404),
            ("refused pause", lambda: synods.pause(UNKNOWN_ID), synods.NasError, None, 404),
            ("denied destination", lambda: synods.add_url("https://example.com/a.iso", "nope"),
             synods.NasError, denied, 403),
            ("every URL refused",
             lambda: synods.add_urls(["https://example.com/a.iso", "https://example.com/b.iso"],
                                     "nope"),
             synods.NasError, denied, 403),
            ("refused login", lambda: synods.connect("127.0.0.1", port, ACCOUNT, "wrong"),
             synods.NasError, "Login failed (code 400: No such account or incorrect password)",
             400),
            ("nothing listening",
             lambda: synods.connect("127.0.0.1", self.closed.getsockname()[1], ACCOUNT, "x"),
             synods.TransportError, None, -1),
            ("reply not JSON",
             lambda: synods.connect("127.0.0.1", self.not_json.port, ACCOUNT, "x"),
             synods.ProtocolError, None, -1),
            ("after disconnect", lambda: (synods.disconnect(), synods.list_tasks()),
             synods.NotConnected, "Not connected to NAS", -1),
        ]
        for name, call, kind, message, code in cases:
            with self.subTest(name):
                with self.assertRaises(synods.SynodsError) as caught:
                    call()
                error = caught.exception
                self.assertIs(type(error), kind)
                if message is not None:
                    self.assertEqual(error.message, message)
                self.assertNotEqual(error.message, "")
                self.assertEqual(str(error), error.message)
                self.assertEqual(synods.last_error(), error.message)
                self.assertEqual(error.code, code)
                self.tearDown()

    def test_classes_extend_the_python_ones(self):
        self.assertTrue(issubclass(synods.ArgumentError, ValueError))
        self.assertTrue(issubclass(synods.TransportError, OSError))
        self.assertTrue(issubclass(synods.OutOfMemory, MemoryError))
        for kind in (synods.ArgumentError, synods.NotConnected, synods.TransportError,
                     synods.ProtocolError, synods.NasError, synods.OutOfMemory):
            self.assertTrue(issubclass(kind, synods.SynodsError), kind)


class ArgumentTypesTest(SimulatorTest):
    """Wrong argument types fail in Python, before the library is called."""

    def test_wrong_types_raise_before_the_call(self):
        port = self.sim.port
        cases = [
            (lambda: synods.connect(b"127.0.0.1", port, ACCOUNT, PASSWORD), TypeError,
             "host must be str, not bytes"),
            (lambda: synods.connect(None, port, ACCOUNT, PASSWORD), TypeError,
             "host must be str, not NoneType"),
            (lambda: synods.connect("127.0.0.1", str(port), ACCOUNT), TypeError,
             "port must be int, not str"),
            (lambda: synods.Client(b"nas"), TypeError, "host must be str, not bytes"),
            (lambda: synods.Client("nas", port=5000.0), TypeError, "port must be int, not float"),
            (lambda: synods.Client("nas", password=b"x"), TypeError,
             "password must be str, not bytes"),
            (lambda: synods.connect("127.0.0.1", port, ACCOUNT, PASSWORD, 246810), TypeError,
             "otp_code must be str, not int"),
            (lambda: synods.Client("nas", otp_code=246810), TypeError,
             "otp_code must be str, not int"),
            (lambda: synods.Client("nas", device_id=b"id"), TypeError,
             "device_id must be str, not bytes"),
            (lambda: synods.set_tls("2"), TypeError, "mode must be int, not str"),
            (lambda: synods.set_tls(2, b"AB"), TypeError, "pin must be str, not bytes"),
            (lambda: synods.server_fingerprint(None), TypeError,
             "host must be str, not NoneType"),
            (lambda: synods.set_device_id(7), TypeError, "device_id must be str, not int"),
            (lambda: synods.set_device_name(None), TypeError, "name must be str, not NoneType"),
            (lambda: synods.get_task(12), TypeError, "task_id must be str, not int"),
            (lambda: synods.pause(12), TypeError, "ids must be str or a list of str, not int"),
            (lambda: synods.resume(["dbid_1", 2]), TypeError, "task id must be str, not int"),
            (lambda: synods.delete(b"dbid_1"), TypeError,
             "ids must be str or a list of str, not bytes"),
            (lambda: synods.list_tasks(3), TypeError,
             "status must be str or a list of str, not int"),
            (lambda: synods.add_url(b"https://example.com/a.iso"), TypeError,
             "url must be str, not bytes"),
            (lambda: synods.add_urls(["https://example.com/a.iso", None]), TypeError,
             "url must be str, not NoneType"),
            (lambda: synods.add_torrent(7), TypeError,
             "torrent_path must be str or a path, not int"),
            (lambda: synods.set_timeout("10"), TypeError, "seconds must be int, not str"),
            (lambda: synods.set_timeout(True), TypeError, "seconds must be int, not bool"),
            (lambda: synods.set_reply_limit(1e9), TypeError, "size must be int, not float"),
            (lambda: synods.set_speed_limit(1.5), TypeError,
             "download_limit must be int, not float"),
            (lambda: synods.http_request("GET", "127.0.0.1", port, "/", body="text"), TypeError,
             "body must be bytes, not str"),
            # ctypes would pass the low 32 bits: 10, a valid timeout.
            (lambda: synods.set_timeout(2**32 + 10), OverflowError,
             "seconds out of range: 4294967306"),
            (lambda: synods.get_task("dbid_1\0dbid_2"), ValueError,
             "task_id must not contain a NUL character"),
        ]
        for call, kind, message in cases:
            with self.subTest(message):
                # The library's error text stays that of the call before.
                self.assertRaises(synods.SynodsError, synods.get_task, "")
                with self.assertRaises(kind) as caught:
                    call()
                self.assertIs(type(caught.exception), kind)
                self.assertEqual(str(caught.exception), message)
                self.assertEqual(synods.last_error(), "Task ID cannot be empty")
        self.assertTrue(synods.is_connected())


class ClientTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator(*FROZEN, "--tasks", "3", "--seed", "21")

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def setUp(self):
        synods.disconnect()

    def client(self, **options):
        settings = dict(port=self.sim.port, user=ACCOUNT, password=PASSWORD)
        settings.update(options)
        return synods.Client("127.0.0.1", **settings)

    def test_with_block_is_the_session(self):
        client = self.client(timeout=20)
        self.assertFalse(client.connected)
        with client as nas:
            self.assertIs(nas, client)
            self.assertTrue(nas.connected)
            self.assertTrue(nas.ping())
            tasks = nas.list_tasks()
            self.assertEqual(len(tasks), 3)
            self.assertEqual(nas.get_task(tasks[0]["id"])["title"], tasks[0]["title"])
            # The module's functions act on the same session (sizes may still
            # creep by a byte under the slow clock).
            self.assertEqual([(t["id"], t["title"]) for t in synods.list_tasks()],
                             [(t["id"], t["title"]) for t in tasks])
        self.assertFalse(client.connected)
        self.assertFalse(synods.ping())
        self.assertEqual(synods.last_error(), "Not connected to NAS")

    def test_leaving_by_an_exception_logs_out(self):
        with self.assertRaises(KeyError):
            with self.client() as nas:
                self.assertTrue(nas.connected)
                raise KeyError("from the block")
        self.assertFalse(synods.is_connected())

    def test_refused_login_leaves_the_block_unentered(self):
        entered = False
        with self.assertRaises(synods.NasError) as caught:
            with self.client(password="wrong"):
                entered = True
        self.assertFalse(entered)
        self.assertEqual(caught.exception.code, 400)
        self.assertFalse(synods.is_connected())

    def test_timeout_is_set_before_the_login(self):
        with self.assertRaises(synods.SynodsError) as caught:
            with self.client(timeout=301):
                self.fail("entered with a refused timeout")
        self.assertEqual(caught.exception.message,
                         "Invalid timeout: 301 (must be between 1 and 300 seconds)")
        self.assertFalse(synods.is_connected())

    def test_connect_and_disconnect_without_with(self):
        nas = self.client()
        nas.connect()
        try:
            self.assertTrue(synods.is_connected())
            self.assertEqual(len(nas.list_tasks("all")), 3)
        finally:
            nas.disconnect()
        self.assertFalse(synods.is_connected())

    @unittest.skipIf(synods.lib.ds_set_tls is not None, "the library has HTTPS")
    def test_https_needs_a_library_with_it(self):
        with self.assertRaises(synods.SynodsError) as caught:
            with self.client(https=True):
                self.fail("entered without HTTPS")
        self.assertEqual(caught.exception.message,
                         "ds_set_tls is not in the loaded synods library (version %s)" % VERSION)


class InterfaceTest(unittest.TestCase):
    """help(synods) documents every call, with its types."""

    def public_callables(self):
        for name in synods.__all__:
            value = getattr(synods, name)
            if inspect.isfunction(value):
                yield name, value
        for name, value in vars(synods.Client).items():
            if isinstance(value, staticmethod):
                value = value.__func__
            if isinstance(value, property):
                value = value.fget
            if inspect.isfunction(value) and (not name.startswith("_") or name == "__init__"):
                yield "Client." + name, value

    def test_every_call_has_a_docstring_and_type_hints(self):
        callables = list(self.public_callables())
        self.assertIn("Client.list_tasks", [name for name, _ in callables])
        for name, function in callables:
            with self.subTest(name):
                if name != "Client.__init__":
                    self.assertTrue(inspect.getdoc(function), "no docstring")
                signature = inspect.signature(function)
                self.assertIsNot(signature.return_annotation, inspect.Signature.empty)
                for parameter in signature.parameters.values():
                    if parameter.name != "self" and parameter.kind not in (
                            parameter.VAR_POSITIONAL, parameter.VAR_KEYWORD):
                        self.assertIsNot(parameter.annotation, parameter.empty, parameter.name)
        for name in synods.__all__:
            value = getattr(synods, name)
            if inspect.isclass(value):
                self.assertTrue(inspect.getdoc(value), name)


class PipTest(unittest.TestCase):
    def test_pip_installs_the_module(self):
        with tempfile.TemporaryDirectory() as folder:
            # A copy, so that the build leaves nothing in the source tree.
            source = os.path.join(folder, "source")
            target = os.path.join(folder, "target")
            shutil.copytree(BINDING_DIR, source, ignore=shutil.ignore_patterns(
                "tests", "build", "*.egg-info", "__pycache__"))
            environment = dict(os.environ, PIP_ROOT_USER_ACTION="ignore",
                               PIP_DISABLE_PIP_VERSION_CHECK="1")
            run = subprocess.run(
                [sys.executable, "-m", "pip", "install", "--quiet", "--no-build-isolation",
                 "--no-deps", "--no-index", "--target", target, source],
                env=environment, capture_output=True, text=True, timeout=120)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            environment["PYTHONPATH"] = target
            run = subprocess.run(
                [sys.executable, "-c",
                 "import importlib.metadata, synods\n"
                 "print(synods.__file__, synods.__version__, "
                 "importlib.metadata.version('synods'), synods.version())"],
                cwd=folder, env=environment, capture_output=True, text=True, timeout=60)
            self.assertEqual(run.stdout.split(),
                             [os.path.join(target, "synods.py"), VERSION, VERSION, VERSION],
                             run.stderr)


class TransportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator(*FROZEN)

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def test_request(self):
        body = b"api=SYNO.API.Auth&version=3&method=login&account=nobody&passwd=x"
        reply = synods.http_request("POST", "127.0.0.1", self.sim.port, "/webapi/entry.cgi",
                                    content_type="application/x-www-form-urlencoded",
                                    body=body)
        self.assertEqual(reply.status_code, 200)
        self.assertTrue(reply.headers.startswith("HTTP/1.1 200"))
        self.assertEqual(reply.body, b'{"error":{"code":400},"success":false}')

    def test_failure_raises_with_the_transport_message(self):
        with self.assertRaises(synods.SynodsError) as caught:
            synods.http_request("GET\r\n", "127.0.0.1", self.sim.port, "/")
        self.assertNotEqual(caught.exception.message, "")
        self.assertEqual(caught.exception.code, -1)

    def test_url_encode(self):
        self.assertEqual(synods.url_encode("a b/\u00e9~"), "a%20b%2F%C3%A9~")
        self.assertEqual(synods.url_encode(None), "")


class LoadingTest(unittest.TestCase):
    """Where the module finds the library, each in a fresh interpreter."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        shutil.copy(os.path.join(BINDING_DIR, "synods.py"), self.folder)
        self.library = os.path.realpath(os.environ["SYNODS_LIBRARY"])

    def tearDown(self):
        shutil.rmtree(self.folder)

    def load(self, **env):
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("SYNODS_LIBRARY", "LD_LIBRARY_PATH")}
        environment.update(env)
        return subprocess.run(
            [sys.executable, "-c", "import synods; print(synods.version(), synods.lib._name)"],
            cwd=self.folder, env=environment, capture_output=True, text=True)

    def test_library_beside_the_module(self):
        beside = os.path.join(self.folder, "libsynods.so.2")
        os.symlink(self.library, beside)
        run = self.load()
        self.assertEqual(run.stdout.split(), [VERSION, beside], run.stderr)

    def test_library_on_the_search_path(self):
        run = self.load(LD_LIBRARY_PATH=os.path.dirname(self.library))
        self.assertEqual(run.stdout.split(), [VERSION, "libsynods.so.2"], run.stderr)

    def test_search_path_before_the_copy_beside(self):
        os.symlink(self.library, os.path.join(self.folder, "libsynods.so.2"))
        run = self.load(LD_LIBRARY_PATH=os.path.dirname(self.library))
        self.assertEqual(run.stdout.split(), [VERSION, "libsynods.so.2"], run.stderr)

    def test_library_from_the_environment(self):
        run = self.load(SYNODS_LIBRARY=self.library)
        self.assertEqual(run.stdout.split(), [VERSION, self.library], run.stderr)

    def test_unloadable_library_named_in_the_environment(self):
        os.symlink(self.library, os.path.join(self.folder, "libsynods.so.2"))
        run = self.load(SYNODS_LIBRARY=os.path.join(self.folder, "missing.so"))
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("OSError", run.stderr)


if __name__ == "__main__":
    unittest.main()
