"""Tests of the Python binding against the simulator.

Needs $SYNODS_SIM (the synods-sim program), a loadable library (for
instance $SYNODS_LIBRARY) and its version in $SYNODS_VERSION.
Run: python3 test_synods.py -v
"""

import contextlib
import hashlib
import inspect
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest
from unittest import mock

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
                    self.assertFalse(client.connected)
                    client.close()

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
        client = self.client()
        self.assertRaisesExactly(synods.NasError, client.connect, 403)
        client.close()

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

    def assertSharesAConnection(self, nas, port):
        ids = [t["id"] for t in nas.list_tasks()]
        kept = open_connections(port)
        self.assertEqual(len(kept), 1)
        self.assertEqual(nas.get_task(ids[0])["id"], ids[0])
        self.assertEqual(open_connections(port), kept)
        # Past the simulator's five requests per connection: one it ends is replaced.
        for n in range(self.CALLS):
            self.assertEqual([t["id"] for t in nas.list_tasks()], ids)
            nas.set_speed_limit(100 + n, 50)
            self.assertLessEqual(len(open_connections(port)), 1)

    def test_calls_of_a_client_share_a_connection_until_it_closes(self):
        pinned = {"pin": self.tls_sim.fingerprint}
        cases = [("plain", self.sim, {}), ("HTTPS", self.tls_sim, pinned)]
        for name, sim, options in cases:
            with self.subTest(name):
                with self.client(port=sim.port, keepalive=True, **options) as nas:
                    self.assertSharesAConnection(nas, sim.port)
                # Freeing the session ends the connection this thread kept for it.
                self.assertEqual(open_connections(sim.port), set())

    def test_turning_it_off_ends_the_kept_connection(self):
        synods.set_keepalive(True)
        synods.connect("127.0.0.1", self.sim.port, ACCOUNT, PASSWORD)
        self.assertSharesAConnection(synods, self.sim.port)
        synods.set_keepalive(False)
        self.assertIn("version_string", synods.info())
        self.assertEqual(open_connections(self.sim.port), set())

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
        # Each opens a session and gives what acts on it: the module or a Client.
        def relogin_then_login():
            synods.set_auto_relogin(True)
            self.login()
            return synods

        def login_then_relogin():
            self.login()
            synods.set_auto_relogin(True)
            return synods

        def relogin_turned_off():
            relogin_then_login()
            synods.set_auto_relogin(False)
            return synods

        def logged_in():
            self.login()
            return synods

        def client(**options):
            def open_client():
                nas = self.client(**options)
                nas.connect()
                self.addCleanup(nas.close)
                return nas
            return open_client

        # name, how the session opens, whether calls survive its end
        cases = [
            ("auto_relogin before the login", relogin_then_login, True),
            ("Client(auto_relogin=True)", client(auto_relogin=True), True),
            ("Client(auto_relogin=True, keepalive=True)",
             client(auto_relogin=True, keepalive=True), True),
            ("Client()", client(), False),
            ("auto_relogin off", logged_in, False),
            ("auto_relogin after the login: nothing kept", login_then_relogin, False),
            ("auto_relogin turned off again", relogin_turned_off, False),
        ]
        for name, open_session, survives in cases:
            with self.subTest(name):
                nas = open_session()
                ids = [t["id"] for t in nas.list_tasks()]
                for n in range(2):
                    invalidate_sessions(self.sim)
                    if survives:
                        # A read and an action, each after its own ending.
                        self.assertEqual([t["id"] for t in nas.list_tasks()], ids)
                        invalidate_sessions(self.sim)
                        nas.set_speed_limit(200 + n, -1)
                        self.assertEqual(nas.get_config()["bt_max_download"], 200 + n)
                    else:
                        self.assertRaisesExactly(synods.NasError, nas.list_tasks, 119)
                self.assertEqual(nas.is_connected() if nas is synods else nas.connected, True)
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

    def test_a_result_too_deep_for_python_is_a_protocol_error(self):
        # The library reads and writes any depth; Python's json recurses.
        depth = 100000
        body = (b'{"success":true,"data":{"sid":"S","did":"D","deep":' + b"[" * depth
                + b"]" * depth + b"}}")
        deep = FakeNas(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        self.addCleanup(deep.stop)
        synods.connect("127.0.0.1", deep.port, ACCOUNT, "x")
        with self.assertRaises(synods.ProtocolError) as caught:
            synods.info()
        self.assertEqual(caught.exception.kind, 4)
        self.assertIn("too deeply", caught.exception.message)

    def test_classes_extend_the_python_ones(self):
        self.assertTrue(issubclass(synods.ArgumentError, ValueError))
        self.assertTrue(issubclass(synods.TransportError, OSError))
        self.assertTrue(issubclass(synods.OutOfMemory, MemoryError))
        for kind in (synods.ArgumentError, synods.NotConnected, synods.TransportError,
                     synods.ProtocolError, synods.NasError, synods.OutOfMemory,
                     synods.InternalError):
            self.assertTrue(issubclass(kind, synods.SynodsError), kind)

    def test_each_kind_the_library_reports_has_its_class(self):
        # A real failure, reported with each kind in turn: the library's
        # internal faults cannot be caused from outside.
        classes = [(1, synods.ArgumentError), (2, synods.NotConnected),
                   (3, synods.TransportError), (4, synods.ProtocolError),
                   (5, synods.NasError), (6, synods.OutOfMemory), (7, synods.InternalError),
                   (0, synods.SynodsError), (8, synods.SynodsError), (-1, synods.SynodsError)]
        real = synods.lib.ds_last_error_kind
        self.addCleanup(setattr, synods.lib, "ds_last_error_kind", real)
        for number, kind in classes:
            with self.subTest(kind=number):
                synods.lib.ds_last_error_kind = lambda: number
                with self.assertRaises(synods.SynodsError) as caught:
                    synods.get_task("")
                self.assertIs(type(caught.exception), kind)
                self.assertEqual((caught.exception.message, caught.exception.kind),
                                 ("Task ID cannot be empty", number))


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

    def assertFreed(self, session):
        """session is no longer in the library, and this thread is back on
        session 0."""
        self.assertEqual(synods.lib.ds_session_current(), 0)
        self.assertEqual(synods.lib.ds_session_use(session), -1)
        self.assertEqual(synods.last_error(), "No session %d" % session)
        self.assertEqual(synods.lib.ds_session_current(), 0)

    def test_with_block_is_a_session_of_its_own(self):
        client = self.client(timeout=20)
        self.assertFalse(client.connected)
        self.assertIsNone(client.session)
        with client as nas:
            self.assertIs(nas, client)
            self.assertGreater(nas.session, 0)
            self.assertTrue(nas.connected)
            self.assertTrue(nas.ping())
            tasks = nas.list_tasks()
            self.assertEqual(len(tasks), 3)
            self.assertEqual(nas.get_task(tasks[0]["id"])["title"], tasks[0]["title"])
            # The module's functions stay on session 0, which is not logged in.
            self.assertFalse(synods.is_connected())
            self.assertRaises(synods.NotConnected, synods.list_tasks)
            self.assertEqual(len(nas.list_tasks()), 3)
            session = nas.session
        self.assertIsNone(client.session)
        self.assertFalse(client.connected)
        self.assertFalse(client.ping())
        self.assertFreed(session)
        with self.assertRaises(synods.NotConnected) as caught:
            client.list_tasks()
        self.assertEqual(caught.exception.message, "Not connected to NAS")

    def test_leaving_by_an_exception_frees_the_session(self):
        client = self.client()
        with self.assertRaises(KeyError):
            with client as nas:
                self.assertTrue(nas.connected)
                session = nas.session
                raise KeyError("from the block")
        self.assertFalse(client.connected)
        self.assertFreed(session)

    def test_refused_login_leaves_the_block_unentered(self):
        entered = False
        client = self.client(password="wrong")
        with self.assertRaises(synods.NasError) as caught:
            with client:
                entered = True
        self.assertFalse(entered)
        self.assertEqual(caught.exception.code, 400)
        self.assertIsNone(client.session)
        self.assertEqual(synods.lib.ds_session_current(), 0)

    def test_timeout_is_set_before_the_login(self):
        with self.assertRaises(synods.SynodsError) as caught:
            with self.client(timeout=301):
                self.fail("entered with a refused timeout")
        self.assertEqual(caught.exception.message,
                         "Invalid timeout: 301 (must be between 1 and 300 seconds)")

    def test_connect_disconnect_and_close_without_with(self):
        nas = self.client()
        nas.connect()
        session = nas.session
        self.assertTrue(nas.connected)
        self.assertEqual(len(nas.list_tasks("all")), 3)
        # Logged out, the session stays with its settings for the next login.
        nas.disconnect()
        self.assertFalse(nas.connected)
        self.assertEqual(nas.session, session)
        self.assertRaises(synods.NotConnected, nas.list_tasks)
        nas.connect()
        self.assertEqual((nas.session, len(nas.list_tasks())), (session, 3))
        nas.close()
        nas.close()
        self.assertFreed(session)
        # A closed Client logs in again on a new session.
        nas.connect()
        self.assertGreater(nas.session, session)
        self.assertEqual(len(nas.list_tasks()), 3)
        nas.close()

    def test_session_ids_are_never_handed_out_twice(self):
        seen = []
        for _ in range(4):
            with self.client() as nas:
                seen.append(nas.session)
            with self.client() as first, self.client() as second:
                seen += [first.session, second.session]
        self.assertEqual(seen, sorted(set(seen)))


class OlderLibraryTest(unittest.TestCase):
    """What the module does with a library that lacks later functions, each
    taken away in turn."""

    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator(*FROZEN, "--tasks", "2", "--seed", "22")

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def without(self, *names):
        for name in names:
            self.addCleanup(setattr, synods.lib, name, getattr(synods.lib, name))
            setattr(synods.lib, name, None)

    def client(self, **options):
        return synods.Client("127.0.0.1", port=self.sim.port, user=ACCOUNT,
                             password=PASSWORD, **options)

    def assertMissing(self, call, name):
        with self.assertRaises(synods.SynodsError) as caught:
            call()
        self.assertIs(type(caught.exception), synods.SynodsError)
        self.assertEqual(caught.exception.message,
                         "%s is not in the loaded synods library (version %s)" % (name, VERSION))

    def test_https_needs_a_library_with_it(self):
        self.without("ds_set_tls")
        client = self.client(https=True)
        self.assertMissing(client.connect, "ds_set_tls")
        self.assertFalse(client.connected)
        client.close()
        # Plain HTTP needs no ds_set_tls.
        with self.client() as nas:
            self.assertEqual(len(nas.list_tasks()), 2)

    def test_settings_a_library_lacks_are_off(self):
        self.without("ds_set_keepalive", "ds_set_auto_relogin", "ds_set_device_id")
        with self.client() as nas:
            self.assertEqual(len(nas.list_tasks()), 2)
        for options, name in ((dict(keepalive=True), "ds_set_keepalive"),
                              (dict(auto_relogin=True), "ds_set_auto_relogin"),
                              (dict(device_id="device"), "ds_set_device_id")):
            with self.subTest(name):
                client = self.client(**options)
                self.assertMissing(client.connect, name)
                client.close()

    def test_without_sessions_every_client_is_the_process_session(self):
        synods.disconnect()  # this thread on session 0, as the library sees it
        self.without("ds_session_new", "ds_session_use", "ds_session_current",
                     "ds_session_free")
        with self.client() as nas:
            self.assertEqual(nas.session, 0)
            self.assertTrue(synods.is_connected())
            self.assertEqual([t["id"] for t in synods.list_tasks()],
                             [t["id"] for t in nas.list_tasks()])
        self.assertEqual(nas.session, 0)
        self.assertFalse(synods.is_connected())

    def test_add_url_without_the_id(self):
        self.without("ds_create_task")
        with self.client() as nas:
            self.assertEqual(nas.add_url("https://example.com/older.iso"), "")
            added = [t["id"] for t in nas.list_tasks() if t["title"] == "older.iso"]
            self.assertEqual(len(added), 1)
            nas.delete(added)

    def test_calls_a_library_lacks_raise(self):
        cases = [
            ("ds_task_details", lambda nas: nas.task_details("dbid_1")),
            ("ds_set_destination", lambda nas: nas.set_destination("dbid_1", "video")),
            ("ds_schedule", lambda nas: nas.schedule()),
            ("ds_set_schedule", lambda nas: nas.set_schedule(True)),
            ("ds_search_start", lambda nas: nas.search("linux")),
            ("ds_search_modules", lambda nas: nas.search_engines()),
            ("ds_rss_sites", lambda nas: nas.rss_sites()),
            ("ds_rss_refresh", lambda nas: nas.rss_refresh(1)),
            ("ds_rss_items", lambda nas: nas.rss_items(1)),
        ]
        with self.client() as nas:
            for name, call in cases:
                with self.subTest(name):
                    function = getattr(synods.lib, name)
                    setattr(synods.lib, name, None)
                    try:
                        self.assertMissing(lambda: call(nas), name)
                    finally:
                        setattr(synods.lib, name, function)


def listed(nas):
    """What a listing shows of each task that a slow clock does not move."""
    return [(task["id"], task["title"]) for task in nas.list_tasks()]


class SessionsTest(unittest.TestCase):
    """Clients of two NASes at once, from one thread and from many; session 0
    beside them."""

    @classmethod
    def setUpClass(cls):
        cls.sims = [Simulator(*FROZEN, "--tasks", "4", "--seed", "31")]
        try:
            cls.sims.append(Simulator(*FROZEN, "--tasks", "6", "--seed", "32"))
        except BaseException:
            cls.sims[0].stop()
            raise

    @classmethod
    def tearDownClass(cls):
        for sim in cls.sims:
            sim.stop()

    def tearDown(self):
        reset_library()

    def client(self, sim, **options):
        """A Client logged in to sim, closed at the end of the test."""
        nas = synods.Client("127.0.0.1", port=sim.port, user=ACCOUNT, password=PASSWORD,
                            **options)
        nas.connect()
        self.addCleanup(nas.close)
        return nas

    def two_clients(self, **options):
        """A Client of each simulator, with the tasks each has."""
        clients = [self.client(sim, **options) for sim in self.sims]
        expected = [listed(nas) for nas in clients]
        self.assertEqual([len(tasks) for tasks in expected], [4, 6])
        return clients, expected

    def test_one_thread_alternates_between_two_nases(self):
        clients, expected = self.two_clients()
        synods.connect("127.0.0.1", self.sims[1].port, ACCOUNT, PASSWORD)
        self.assertNotEqual(clients[0].session, clients[1].session)
        for _ in range(5):
            for nas, tasks in zip(clients, expected):
                self.assertEqual(listed(nas), tasks)
                self.assertEqual(nas.get_task(tasks[-1][0])["title"], tasks[-1][1])
                # Session 0 is a third session, on the second NAS.
                self.assertEqual(listed(synods), expected[1])

    def test_threads_use_two_clients_at_once(self):
        clients, expected = self.two_clients(keepalive=True)
        start = threading.Barrier(8, timeout=60)
        problems = []

        def work(n):
            try:
                start.wait()
                for r in range(10):
                    which = (n + r) % 2
                    nas, tasks = clients[which], expected[which]
                    if (n + r) % 3:
                        if listed(nas) != tasks:
                            problems.append("thread %d: NAS %d listed other tasks" % (n, which))
                        continue
                    missing = "dbid_%d" % (800000 + n)
                    try:
                        nas.get_task(missing)
                        problems.append("thread %d: found %s" % (n, missing))
                    except synods.NasError as error:
                        wanted = "Task %s not found (code 404: Invalid task id)" % missing
                        if (error.message, synods.last_error()) != (wanted, wanted):
                            problems.append("thread %d: %r" % (n, error.message))
            except Exception as error:  # reported with the other threads' problems
                problems.append("thread %d: %r" % (n, error))

        threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(problems, [])
        # Each thread's kept connections ended with it, this one's with the sessions.
        for nas in clients:
            nas.close()
        for sim in self.sims:
            self.assertEqual(open_connections(sim.port), set())

    def test_session_0_keeps_its_settings_and_login(self):
        sim = self.sims[0]
        synods.connect("127.0.0.1", sim.port, ACCOUNT, PASSWORD)
        tasks = listed(synods)
        nas = self.client(sim, keepalive=True, auto_relogin=True, timeout=30)
        self.assertEqual(listed(nas), tasks)
        kept = open_connections(sim.port)
        self.assertEqual(len(kept), 1)
        # Session 0 keeps no connection: only the Client's stays open.
        self.assertEqual(listed(synods), tasks)
        self.assertEqual(open_connections(sim.port), kept)
        # The NAS ends both sessions: the Client logs in again, session 0 does not.
        invalidate_sessions(sim)
        self.assertEqual(listed(nas), tasks)
        with self.assertRaises(synods.NasError) as caught:
            synods.list_tasks()
        self.assertEqual(caught.exception.code, 119)
        synods.connect("127.0.0.1", sim.port, ACCOUNT, PASSWORD)
        nas.close()
        self.assertTrue(synods.is_connected())
        self.assertEqual(listed(synods), tasks)
        self.assertEqual(open_connections(sim.port), set())

    def test_a_client_closed_while_another_thread_is_on_its_session(self):
        synods.connect("127.0.0.1", self.sims[1].port, ACCOUNT, PASSWORD)
        nas = self.client(self.sims[0])
        session = nas.session
        on_it, closed = threading.Event(), threading.Event()
        seen = {}

        def work():
            try:
                seen["tasks"] = len(nas.list_tasks())
                on_it.set()
                closed.wait(30)
                # The thread is still on the freed session, as the library sees it.
                seen["current"] = synods.lib.ds_session_current()
                seen["raw"] = (synods.lib.ds_info(), synods.last_error(),
                               synods.lib.ds_last_error_kind())
                try:
                    nas.list_tasks()
                except synods.NotConnected as error:
                    seen["client"] = error.message
                # The module's functions go back to session 0.
                seen["module"] = len(synods.list_tasks())
            finally:
                on_it.set()

        thread = threading.Thread(target=work)
        thread.start()
        on_it.wait(30)
        nas.close()
        closed.set()
        thread.join()
        self.assertEqual(seen, {
            "tasks": 4, "current": session,
            "raw": (b"{}", "Session %d was freed" % session, 2),
            "client": "Not connected to NAS", "module": 6})


def bencode(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, str):
        value = value.encode()
    if isinstance(value, bytes):
        return b"%d:%s" % (len(value), value)
    if isinstance(value, list):
        return b"l" + b"".join(bencode(item) for item in value) + b"e"
    return b"d" + b"".join(bencode(key) + bencode(value[key]) for key in sorted(value)) + b"e"


FILE_KEYS = ["index", "name", "size", "size_downloaded", "progress", "priority"]
TRACKER_KEYS = ["url", "status", "seeds", "peers", "update_timer"]
PEER_KEYS = ["address", "agent", "progress", "speed_download", "speed_upload"]


class DetailsTest(SimulatorTest):
    OPTIONS = FROZEN + ["--tasks", "6", "--seed", "41"]

    def assertParts(self, details):
        """details has the record's members and three lists of the right shape."""
        self.assertEqual(list(details), RECORD_KEYS + ["files", "trackers", "peers"])
        files = details["files"]
        self.assertEqual([f["index"] for f in files], list(range(len(files))))
        for file in files:
            self.assertEqual(list(file), FILE_KEYS)
            self.assertIn(file["priority"], ("skip", "low", "normal", "high", ""))
            self.assertTrue(0 <= file["size_downloaded"] <= file["size"] or file["size"] == 0)
            wanted = file["size_downloaded"] / file["size"] if file["size"] else 0
            self.assertAlmostEqual(file["progress"], min(wanted, 1.0), places=6)
        for tracker in details["trackers"]:
            self.assertEqual(list(tracker), TRACKER_KEYS)
        for peer in details["peers"]:
            self.assertEqual(list(peer), PEER_KEYS)

    def test_every_listed_task_in_full(self):
        for task in synods.list_tasks():
            with self.subTest(task["id"]):
                details = synods.task_details(task["id"])
                self.assertParts(details)
                for key in ("id", "title", "type", "uri", "destination", "username",
                            "create_time", "size_total"):
                    self.assertEqual(details[key], task[key], key)
                if task["status"] == "paused":
                    self.assertEqual(details["peers"], [])

    def test_a_torrent_shows_its_files_and_trackers(self):
        torrent = bencode({
            "announce": "http://tracker.test/announce",
            "announce-list": [["http://tracker.test/announce"], ["udp://other.test:80"]],
            "info": {"name": "album", "piece length": 16384, "pieces": b"\x02" * 20,
                     "files": [{"length": 3000, "path": ["disc 1", "one.flac"]},
                               {"length": 5000, "path": ["two.flac"]}]}})
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "album.torrent")
            with open(path, "wb") as file:
                file.write(torrent)
            synods.add_torrent(path, "music")
        task = [t for t in synods.list_tasks() if t["title"] == "album"]
        self.assertEqual(len(task), 1)
        self.addCleanup(synods.delete, task[0]["id"])
        details = synods.task_details(task[0]["id"])
        self.assertParts(details)
        files = details["files"]
        self.assertEqual([f["size"] for f in files], [3000, 5000])
        self.assertTrue(files[0]["name"].endswith("one.flac"), files[0]["name"])
        self.assertTrue(files[1]["name"].endswith("two.flac"), files[1]["name"])
        self.assertEqual(sorted(t["url"] for t in details["trackers"]),
                         ["http://tracker.test/announce", "udp://other.test:80"])

    def test_a_url_is_one_file_named_after_it(self):
        task_id = synods.add_url("https://example.com/files/one%20file.iso")
        self.addCleanup(synods.delete, task_id)
        files = synods.task_details(task_id)["files"]
        self.assertEqual([f["name"] for f in files], ["one file.iso"])

    def test_refusals_are_those_of_get_task(self):
        self.assertFails(lambda: synods.task_details(UNKNOWN_ID),
                         "Task %s not found (code 404: Invalid task id)" % UNKNOWN_ID, 404)
        self.assertFails(lambda: synods.task_details(""), "Task ID cannot be empty")
        self.assertRaises(TypeError, synods.task_details, 7)


class MoveAndAddTest(SimulatorTest):
    OPTIONS = FROZEN + ["--tasks", "3", "--seed", "43"]

    def test_add_url_returns_the_new_id(self):
        task_id = synods.add_url("https://example.com/files/new%20one.iso", "video")
        self.assertRegex(task_id, r"^\S+$")
        task = synods.get_task(task_id)
        self.assertEqual((task["title"], task["destination"]), ("new one.iso", "video"))
        synods.delete(task_id)
        self.assertFails(lambda: synods.add_url("https://example.com/a.iso", "no-such-share"),
                         "Add URL failed (code 403: Destination denied)", 403)

    def test_tasks_move_to_another_folder(self):
        first, second = (synods.add_url("https://example.com/move/%d.iso" % n, "downloads")
                         for n in (1, 2))
        self.addCleanup(synods.delete, [first, second])
        synods.set_destination(first, "video")
        self.assertEqual(synods.get_task(first)["destination"], "video")
        self.assertEqual(synods.get_task(second)["destination"], "downloads")
        synods.set_destination([first, second], "//music")
        self.assertEqual([synods.get_task(i)["destination"] for i in (first, second)],
                         ["music", "music"])

    def test_refused_moves(self):
        task = synods.list_tasks()[0]
        cases = [
            ((task["id"], "nowhere"), "edit failed (code 403: Destination denied)", 403),
            ((UNKNOWN_ID, "video"),
             "Task %s edit failed (code 404: Invalid task id)" % UNKNOWN_ID, 404),
            ((task["id"], ""), "Destination cannot be empty", -1),
            ((task["id"], "/"), "Destination cannot be empty", -1),
            (([], "video"), "Task IDs cannot be empty", -1),
        ]
        for args, message, code in cases:
            with self.subTest(args=args):
                self.assertFails(lambda: synods.set_destination(*args), message, code)
        self.assertEqual(synods.get_task(task["id"])["destination"], task["destination"])


class OlderFirmwareTest(SimulatorTest):
    OPTIONS = FROZEN + ["--tasks", "2", "--seed", "44", "--firmware", "5"]

    def test_add_url_finds_the_new_id_in_the_listing(self):
        # A comma inside a URL travels encoded; the NAS keeps the URL as given.
        cases = [("https://example.com/files/old-firmware.iso",) * 2,
                 ("https://example.com/files/old,firmware.iso",) * 2]
        for url, stored in cases:
            with self.subTest(url):
                before = {t["id"] for t in synods.list_tasks()}
                task_id = synods.add_url(url, "video")
                self.assertNotIn(task_id, before)
                self.assertEqual({t["id"] for t in synods.list_tasks()}, before | {task_id})
                self.assertEqual(synods.get_task(task_id)["uri"], stored)


class ScheduleTest(SimulatorTest):
    def test_schedule_round_trip(self):
        self.addCleanup(synods.set_schedule, False)
        # enabled, emule_enabled as set, and as read back
        cases = [(True, False), (True, True), (False, True), (False, False)]
        for enabled, emule in cases:
            with self.subTest(enabled=enabled, emule=emule):
                synods.set_schedule(enabled, emule_enabled=emule)
                schedule = synods.schedule()
                self.assertEqual((schedule["enabled"], schedule["emule_enabled"]),
                                 (enabled, emule))
        synods.set_schedule(True)
        self.assertEqual(synods.schedule()["emule_enabled"], False)


class SearchTest(SimulatorTest):
    # A clock ten times as fast: the results arrive within a fifth of a second.
    OPTIONS = ["--seed", "45", "--tick-ms", "100"]
    KEYWORD = "debian"

    def client(self):
        """A Client of the simulator whose searches' ids are kept in a list."""
        nas = synods.Client("127.0.0.1", port=self.sim.port, user=ACCOUNT, password=PASSWORD)
        nas.connect()
        self.addCleanup(nas.close)
        started = []
        start = nas.search_start

        def recording_start(keyword):
            started.append(start(keyword))
            return started[-1]

        nas.search_start = recording_start
        return nas, started

    def assertForgotten(self, nas, search_id):
        """The NAS no longer knows the search."""
        with self.assertRaises(synods.NasError) as caught:
            nas.search_results(search_id)
        self.assertEqual(caught.exception.code, 501)
        self.assertEqual(caught.exception.message, "Search failed (code 501: Invalid parameter)")

    def test_results_arrive_and_the_search_is_cleaned(self):
        nas, started = self.client()
        items = nas.search(self.KEYWORD, timeout=30)
        self.assertTrue(items)
        seeds = [item["seeds"] for item in items]
        self.assertEqual(seeds, sorted(seeds, reverse=True))
        self.assertEqual(len(started), 1)
        self.assertForgotten(nas, started[0])
        self.assertEqual({item["module_id"] for item in items} <= {
            engine["id"] for engine in synods.search_engines() if engine["enabled"]}, True)
        # The results of a keyword are the same each time; limit keeps the best.
        self.assertEqual(synods.search(self.KEYWORD, limit=2), items[:2])
        # A result's link adds a task.
        task_id = synods.add_url(items[0]["dlurl"])
        self.assertEqual(synods.get_task(task_id)["uri"], items[0]["dlurl"])
        synods.delete(task_id)

    def test_the_search_is_cleaned_however_it_ends(self):
        def interrupted(seconds):
            raise KeyboardInterrupt

        real_start = synods.lib.ds_search_start
        on_the_nas = []

        def interrupted_start(keyword):
            # Ctrl-C arrives while the library waits for the NAS's reply: the
            # search is on the NAS once the call returns.
            search_id = real_start(keyword)
            on_the_nas.append(search_id.decode())
            os.kill(os.getpid(), signal.SIGINT)
            return search_id

        cases = [("timeout", dict(timeout=0), None, contextlib.nullcontext()),
                 ("Ctrl-C while waiting", dict(timeout=30), KeyboardInterrupt,
                  mock.patch.object(synods.time, "sleep", interrupted)),
                 ("Ctrl-C while it starts", dict(timeout=30), KeyboardInterrupt,
                  mock.patch.object(synods.lib, "ds_search_start", interrupted_start))]
        for name, options, raised, patch in cases:
            with self.subTest(name):
                nas, started = self.client()
                with patch:
                    if raised:
                        self.assertRaises(raised, nas.search, self.KEYWORD, **options)
                    else:
                        self.assertIsInstance(nas.search(self.KEYWORD, **options), list)
                self.assertEqual(len(started), 1)
                self.assertForgotten(nas, started[0])
        self.assertEqual(len(on_the_nas), 1)
        self.assertForgotten(nas, on_the_nas[0])
        self.assertIs(signal.getsignal(signal.SIGINT), signal.default_int_handler)

    def test_engines(self):
        engines = synods.search_engines()
        self.assertEqual(len(engines), 3)
        self.assertEqual(sorted(bool(e["enabled"]) for e in engines), [False, True, True])

    def test_refusals(self):
        self.assertFails(lambda: synods.search(""), "Keyword cannot be empty")
        self.assertFails(lambda: synods.search(None), "Keyword cannot be empty")
        self.assertFails(lambda: synods.search_results(""), "Search id cannot be empty")
        self.assertFails(lambda: synods.search_clean(""), "Search id cannot be empty")
        for call, kind in ((lambda: synods.search("x", timeout=-1), ValueError),
                           (lambda: synods.search("x", timeout="1"), TypeError),
                           (lambda: synods.search("x", limit=0), ValueError),
                           (lambda: synods.search(b"x"), TypeError)):
            with self.subTest(kind=kind):
                self.assertRaises(synods.SynodsError, synods.get_task, "")
                with self.assertRaises(kind) as caught:
                    call()
                self.assertNotIsInstance(caught.exception, synods.SynodsError)
                # Refused before anything was started or sent.
                self.assertEqual(synods.last_error(), "Task ID cannot be empty")


class RssTest(SimulatorTest):
    # Under the slow clock a site refreshed stays updating.
    OPTIONS = FROZEN

    def test_sites_items_and_refresh(self):
        sites = synods.rss_sites()
        self.assertEqual(len(sites), 2)
        self.assertEqual([site["is_updating"] for site in sites], [False, False])
        for site in sites:
            self.assertTrue(synods.rss_items(site["id"]), site)
        # Ids as the sites give them (numbers) or as text.
        synods.rss_refresh(sites[0]["id"])
        synods.rss_refresh(str(sites[1]["id"]))
        for before, after in zip(sites, synods.rss_sites()):
            self.assertEqual(after["id"], before["id"])
            self.assertTrue(after["is_updating"])
            self.assertGreater(after["last_update"], before["last_update"])
        link = synods.rss_items(sites[0]["id"])[0]["download_uri"]
        task_id = synods.add_url(link)
        self.assertEqual(synods.get_task(task_id)["uri"], link)
        synods.delete(task_id)

    def test_unknown_site(self):
        self.assertFails(lambda: synods.rss_items(999),
                         "RSS failed (code 101: Invalid parameter)", 101)

    def test_refusals(self):
        self.assertFails(lambda: synods.rss_refresh(""), "Site id cannot be empty")
        self.assertFails(lambda: synods.rss_items(""), "Site id cannot be empty")
        self.assertRaises(TypeError, synods.rss_items, None)
        self.assertRaises(TypeError, synods.rss_refresh, True)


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

    def test_copy_beside_before_the_search_path(self):
        beside = os.path.join(self.folder, "libsynods.so.2")
        os.symlink(self.library, beside)
        run = self.load(LD_LIBRARY_PATH=os.path.dirname(self.library))
        self.assertEqual(run.stdout.split(), [VERSION, beside], run.stderr)

    def test_library_from_the_environment(self):
        run = self.load(SYNODS_LIBRARY=self.library)
        self.assertEqual(run.stdout.split(), [VERSION, self.library], run.stderr)

    def test_unloadable_library_named_in_the_environment(self):
        os.symlink(self.library, os.path.join(self.folder, "libsynods.so.2"))
        run = self.load(SYNODS_LIBRARY=os.path.join(self.folder, "missing.so"))
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("OSError: SYNODS_LIBRARY names " + os.path.join(self.folder, "missing.so"),
                      run.stderr)

    def test_no_library_anywhere_says_how_to_get_one(self):
        # Whatever the machine has installed, this interpreter's loader finds nothing.
        hide = ("import ctypes, ctypes.util\n"
                "ctypes.util.find_library = lambda name: None\n"
                "def refuse(name, *args, **kwargs):\n"
                "    raise OSError(name + ': cannot open shared object file')\n"
                "ctypes.CDLL = refuse\n"
                "import synods\n")
        environment = {k: v for k, v in os.environ.items() if k != "SYNODS_LIBRARY"}
        run = subprocess.run([sys.executable, "-c", hide], cwd=self.folder, env=environment,
                             capture_output=True, text=True)
        self.assertNotEqual(run.returncode, 0)
        last = run.stderr.strip().splitlines()[-1]
        self.assertIn("OSError: synods library not found (libsynods.so.2: cannot open", last)
        self.assertIn("install libsynods2", last)
        self.assertIn("set SYNODS_LIBRARY", last)


if __name__ == "__main__":
    unittest.main()
